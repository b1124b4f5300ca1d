#pragma once
// Subjects given as structure files rather than a database: the loader that reads
// every file on worker threads into the single file-mode sub-database, the loader of
// the one subject of a pairwise alignment, and the in-place compaction of a subject
// list. The methods are declared on KorvuData in engine/records.h:
//   setDiskSbjs, setDiskSbj, compactValidSbjs, getSbjFileData.
#include "engine/records.h"

namespace algos {

// Progress of the file loader on standard error: every 500th file, then the total.
inline constexpr std::size_t kSbjFilesProgressStep = 500;

}  // namespace algos
