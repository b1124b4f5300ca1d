#pragma once
// The builder entry: expands subject patterns into a queue of distinct paths and
// writes them, in batches of the sub-database size, as the sub-databases of a target
// database (<db>, <db>-1, <db>-2, ...).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "prot/point.h"
#include "tdb/errlog.h"
#include "zu/bytes.h"
#include "zu/settings.h"

namespace zu {
class Writer;
}

namespace quarnel {

class SyncPool;

// The sub-database record: what the builder needs of it.
struct tdbData {
  std::string targetDb;  // base path <db>
  std::string writeDb;   // where the files are written, when not at <db> (a staging base)
  SyncPool* stagedFiles = nullptr;  // takes each finished file written under writeDb
};

// The builder's run state.
struct KorvuData {
  std::shared_ptr<quarnel::tdbData> tdbData = std::make_shared<quarnel::tdbData>();
  zu::Writer* ProcMsgs = nullptr;  // kept for the caller; the build prints to stdout
  std::int64_t numThreads = 1;
  std::int64_t numTotalSbjs = 0;   // paths handed to the sub-database writer so far
  std::int64_t numSkippedSbjs = 0;  // of those, the ones that could not be stored
  std::int64_t numMissingInputs = 0;  // patterns that matched no file
  tdb::ErrLog errMsg;              // empty on success
  // True when the run failed (settings, no input, no entry in any sub-database, a
  // database file that could not be written). errMsg may be non-empty on a complete
  // build too: it then lists the subject files that were skipped.
  bool failed = false;

  std::string ErrMsg() const { return errMsg.Text(); }
};

// How the coordinates of the whole database are stored.
struct CoordEncoding {
  zu::Bytes (*encode)(const prot::Point&);
  bool (*fits)(std::span<const prot::Point>);
  bool rounded;
};
const CoordEncoding& PreciseEncoding();
const CoordEncoding& RoundedEncoding();

// Settings (type checked exactly): targetDb text, numThreads int64 (below 1 counts as
// 1), subDbSize int64 (-1, or any value below 1, gives 5000000), savingDisk and
// keepingOrder bool; optional stagingDb text, the base path the files are written
// under instead of targetDb (the caller moves them into place). patterns: paths,
// folders or glob patterns; folder entries become "<folder>/*" and entries that match
// nothing become the one-byte NUL text, each named in a line of its own. A folder that
// holds only subfolders matches nothing (subfolders are not searched). Matches are
// queued in pattern order whatever the thread count, duplicates (by exact path) and
// the database's own files dropped. A batch that yields no structure adds no
// sub-database; the build fails when no batch yields one. Always returns a record.
// stagedFiles, when given, takes each finished file (written under stagingDb) to
// sync and close it.
KorvuData Quarnel(std::vector<std::string>& patterns, const zu::SettingsMap& settings,
                  zu::Writer* procMsgs, SyncPool* stagedFiles = nullptr);

// The most descriptors a build on threads threads (below 1 counts as 1) opens at once
// while it writes: the four files a sub-database writes side by side, a subject file
// per reader, a folder per pattern thread, and the owner file of a path that looks
// like a staging folder.
std::int64_t WritingDescriptors(std::int64_t threads, bool keepingOrder);

enum class SaveResult : std::uint8_t {
  Stored,      // at least one entry stored
  NoneStored,  // the six files are written but hold no entry
  Failed,      // a database file could not be created or written (message in errMsg)
};

// Writes one sub-database (index k) from a batch of paths; the paths are cleared as
// they are read. Entries keep the batch order whatever the thread count.
SaveResult saveSbjs(KorvuData& korvu, std::vector<std::string>& paths, std::int32_t k,
                    const CoordEncoding& encoding);

}  // namespace quarnel
