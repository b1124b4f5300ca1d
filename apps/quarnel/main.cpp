// quarnel: builds a target database of protein structures for the search program.
#include "quarnel/cli.h"

int main(int argc, char** argv) { return quarnel::QuarnelMain(argc, argv, KORVU_VERSION, KORVU_BUILD_DATE); }
