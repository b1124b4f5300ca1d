#pragma once
// Where the search program's result files land, and the guard that opens them.
//
// The settings check compares the places its outputs would be written to (OutputPlace)
// before the search; the guard checks each file again once it is open, by what the
// opened file is, and only then empties it:
//
//   OutputGuard guard;
//   guard.AddInputs(InputFileIds(opts));      // and AddInputFd / SetSwapFd
//   OutputRefusal why;
//   if (guard.WriteFile(path, text, why)) ... // else why says whether it was refused
//
// Character devices, pipes and sockets (/dev/null, a terminal) are written as they are:
// nothing written there replaces a file. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zu/files.h"

namespace korvu2 {

// A file's identity: device and inode.
using FileId = std::pair<std::uint64_t, std::uint64_t>;

// Where a write to a path lands, as the system resolves the path now. A file that
// exists (links followed) is its identity; a path that leads to no file yet (a dangling
// link too) is the identity of the nearest existing folder on its way and the rest of
// the path below it ("sup/Qry.pdb"). Two spellings of one place (links, "..", repeated
// separators, a bind mount of a folder, a hard link) give equal places, and the text of
// the working folder is never needed, so its length does not matter.
struct OutputPlace {
  bool exists = false;
  FileId id;            // the file, or the nearest existing folder
  unsigned type = 0;    // S_IFMT bits of the file that exists
  std::string rest;     // below that folder ("" when the file exists)
  bool operator==(const OutputPlace& other) const {
    return exists == other.exists && id == other.id && rest == other.rest;
  }
  // A write there can replace content: a regular file or a block device, or a file
  // that does not exist yet (it is made as a regular file).
  bool Replaceable() const;
};

// The place of path; nullopt when the path cannot be resolved: a loop of links, a part
// on the way that is no folder, a folder that may not be searched, a name that is too
// long, a working folder that cannot be opened.
std::optional<OutputPlace> ResolveOutputPlace(const std::string& path);

// The name of place when it is a file that does not exist yet, directly inside folder
// (a folder place that exists or not); nullopt otherwise.
std::optional<std::string> NewNameIn(const OutputPlace& place, const OutputPlace& folder);

// True when another open file holds the flock lock of the regular file at path (a
// running search's swap file). Takes the lock for an instant to find out.
bool LockedByARun(const std::string& path);

// Why the guard did not write a file.
enum class OutputRefusal {
  None,      // not refused: the open, the emptying or the write failed, or it was written
  Input,     // a file the run reads: the query, a subject file, a database file
  Swap,      // the run's swap file
  StdOut,    // the file the run's standard output goes to
  StdErr,    // the file the run's standard error goes to
  Output,    // a file this run has written as another of its outputs
  Locked,    // a file locked by a running search (another run's swap file)
};

// The refusal as the end of "the file, which is ..." ("" for None).
std::string_view OutputRefusalText(OutputRefusal why);

class OutputGuard {
 public:
  // The identities of the files the run reads.
  void AddInputs(const std::vector<FileId>& ids);
  // The identity of a file the run holds open for reading (ignored when fd < 0).
  void AddInputFd(int fd);
  // The identity of the run's swap file, by a descriptor open on it (ignored when < 0).
  void SetSwapFd(int fd);
  // The descriptors of the run's standard output and error (1 and 2 unless set).
  void SetStreams(int out, int err);

  // Opens path for writing, creating it (0644) but not emptying it; checks what the
  // opened file is, and empties it only when it passes. Refused: null, why says why,
  // and the file is as it was. null with why None: the open or the emptying failed.
  // A file that passes counts as an output of the run from then on.
  std::unique_ptr<zu::File> Open(const std::string& path, OutputRefusal& why);
  // Open, then the whole text written and the file closed; false when refused or when
  // any of it failed.
  bool WriteFile(const std::string& path, std::string_view text, OutputRefusal& why);

 private:
  OutputRefusal check(int fd);

  std::vector<FileId> inputs_;
  std::vector<FileId> written_;
  std::optional<FileId> swap_;
  int out_ = 1, err_ = 2;
};

}  // namespace korvu2
