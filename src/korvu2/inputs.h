#pragma once
// The files a run reads, as the engine finds them.
#include <string>
#include <vector>

#include "korvu2/options.h"
#include "zu/places.h"

namespace korvu2 {

struct InputFile {
  zu::FileId id;
  std::string path;  // the path it is read by
};

// Every file the run reads that exists: the query, the files of each subject pattern
// (a folder stands for its files) and the files of the target database and its
// sub-databases; sorted by identity.
std::vector<InputFile> InputFiles(const Options& opts);

// The identities of those files; sorted.
std::vector<zu::FileId> InputFileIds(const Options& opts);

}  // namespace korvu2
