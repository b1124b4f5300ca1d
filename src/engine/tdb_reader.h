#pragma once
// The search side of the target database: finding the sub-databases of a name,
// checking their files (sizes, counts, ids, encoding) before the search starts,
// loading one sub-database's subject list on a loader thread, and reading a subject's
// codes and coordinates on demand. The KorvuData and SbjData methods that do this are
// declared in engine/records.h.
//
// Nothing read from a database file is trusted: every size, count, id and index is
// checked, and a bad file gives "Error: Invalid database file - " and its path. A read
// that fails or gets fewer bytes than asked ends the search, naming the file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/records.h"
#include "zu/bytes.h"

namespace algos {

inline constexpr std::int64_t kCodeStatsBytes = 6 * 256 * 8;  // 12288

// What the database check found wrong with a file, told apart by its kind.
enum class TdbFileFault {
  None,
  NotFound,     // missing
  Invalid,      // there, but its size or content is not that of a database file (a folder:
                // err EISDIR)
  NotRegular,   // there, but no regular file nor a folder (a FIFO, a device, a socket)
  TooManyOpen,  // the process or the system has no descriptor left
  Changed,      // a rebuild moved files while the check opened them, or while the parts were
                // listed and looked up by name: none is at fault; or a read of an open file
                // got fewer bytes than the file held (it was cut or replaced in place)
  ReadFailed,   // there and open, but a read of it failed (err)
  // The parts cannot all be found, so the search would read the database in part:
  FolderUnlisted,  // the database's folder cannot be listed (path: the folder)
  PartUnlisted,    // the folder's listing does not show a part's file that its name leads to,
                   // listed again the same: the first part's, or the next one's after those
                   // listed (path: that file)
};

struct TdbFileStatus {
  TdbFileFault fault = TdbFileFault::None;
  std::string path;  // the file it failed on (empty: no database at all)
  int err = 0;       // errno of a failed open or listing, else 0
  bool ok() const { return fault == TdbFileFault::None; }
};

// "Error: Database file not found - <path>", "Error: Invalid database file - <path>",
// "Error: Invalid database file (not a regular file) - <path>", "Error: Too many open files - <path>", "Error: The database changed while it was
// read - <path>", "Error: Failed to read the database file (<reason>) - <path>",
// "Error: Cannot list the database's folder <folder> (<reason>)" or
// "Error: The database's folder <folder> does not list its part under the name given -
// <path>"; empty for None. A file that is there but could not be opened, or that is
// not found for a reason other than its absence (a path too long, no permission to
// look), has the system's reason after the first words: "Error: Invalid database file
// (permission denied) - <path>". Paths are shown as console text (zu::ConsoleText).
std::string TdbFileFailureText(const TdbFileStatus& status);

// Base names of the sub-databases of a database: the name itself first, then
// <name>-<digits> in rounds of one, two, three ... digits (a round of three or more
// runs only when the round before found one), each round in byte order. Only names
// whose suffix is all decimal digits count, found by their .ent or their .dat file
// (either is enough). Without "<name>-1.ent" or "<name>-1.dat" (or another such name
// whose digits end in 1) the list is the name alone. A database of its own
// (tdb::IsOwnDatabase) is never listed.
//
// The list may name parts whose files are incomplete, or leave a number out; checkTdb
// refuses both: parts 1 .. n must be <name>-1 .. <name>-n, each with its required files,
// and a missing one is named by the first file missing, ".dat" of a part wholly absent.
std::vector<std::string> getSubDBList(const std::string& name);
// getSubDBList into bases, and what keeps the list from being whole (tdb::ListSubDbs):
// a folder that cannot be listed (FolderUnlisted), or a listing that does not show the
// first part, or the part after those it shows, under the name given although the name
// leads to it: PartUnlisted while the folder lists the same names again, Changed (that
// file) when it changed in between, as during a rebuild. The search is refused on each.
TdbFileStatus listSubDBs(const std::string& name, std::vector<std::string>& bases);

// The path that the entry-name codec encoded; never fails.
std::string decodeSbjFile(std::span<const std::uint8_t> name);

// Entry number k in place of an entry name: little-endian bytes, as few as hold it
// (one byte below 256), as zu::Int2Bytes gives them; read back with zu::Bytes2Int.
SbjFileBytes EntryNumberBytes(std::uint64_t k);

// The whole (still gzip) entry-name file of a sub-database, read through the
// descriptor that the database check opened; nullopt when it cannot be read whole (the
// read failed, or got fewer bytes than the file held when it began), which is kept in
// tdb.dbFps (DbReadFailure).
std::optional<std::string> ReadEntFile(const tdbData& tdb);

// n bytes at off of one of the open files fps, into buf. False when the read failed or
// got fewer bytes; that is kept in fps (dbFilePointers::NoteReadFailure), and the rest
// of buf is left as it was. Beside the read it costs the look at its result.
bool ReadDbBytes(dbFilePointers& fps, tdb::FileKind k, std::uint8_t* buf, std::size_t n, std::int64_t off);

// The read failure kept for a sub-database's files: ReadFailed with the file and the
// system's error, or Changed for a read that came short; ok when none failed.
TdbFileStatus DbReadFailure(const tdbData& tdb);
inline bool DbReadFailed(const tdbData& tdb) {
  return tdb.dbFps && tdb.dbFps->readFailed.load(std::memory_order_acquire);
}

// Test seam, empty outside tests: called by the database check with i once the files
// of sub-database i are open and checked, and with the number of sub-databases once
// the whole check has passed, before anything is loaded. A test moves files there.
inline std::function<void(std::size_t)> tdbCheckHook;

// Test seam, empty outside tests: called after every read of a database file with the
// file's kind, its descriptor and what the read gave (bytes, or -1 with errno); its
// answer is taken instead. A test fails a read there (errno set, -1) or cuts it short.
inline std::function<std::int64_t(tdb::FileKind, int, std::int64_t)> tdbReadHook;

}  // namespace algos
