// korvu2: searches and aligns protein structures against one structure, many files or
// a target database.
#include "korvu2/run.h"

int main(int argc, char** argv) { return korvu2::Korvu2Main(argc, argv, KORVU_VERSION, KORVU_BUILD_DATE); }
