#pragma once
// Where the search program's result files land, and the guard that opens them.
//
// The settings check compares the places its outputs would be written to
// (zu::OutputPlace) before the search, judging each file that exists as the guard does;
// the guard checks each file again once it is open, by what the opened file is, and
// only then empties it:
//
//   OutputGuard guard;
//   guard.AddInputs(InputFileIds(opts));      // and AddInputFd / SetSwapFd
//   OutputRefusal why;
//   if (guard.WriteFile(path, text, why)) ... // else why says whether it was refused
//
// Character devices, pipes and sockets (/dev/null, a terminal) are written as they are:
// nothing written there replaces a file. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zu/fd.h"
#include "zu/console.h"
#include "zu/wholefile.h"
#include "zu/places.h"

namespace korvu2 {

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

// A file that exists and takes what is written to it as it comes, leaving nothing that a
// write replaces (not zu::ReplaceableType) and being no folder: a terminal, /dev/null, a
// pipe, a socket; by its S_IFMT type. Any number of outputs may go there.
bool StreamType(unsigned type);

// The errno of an error code of the system's (0 for any other kind, such as a short
// write).
int SystemError(const std::error_code& e);

// The refusal as the end of "the file, which is ..." ("" for None).
std::string_view OutputRefusalText(OutputRefusal why);
// The refusal as what an output "names" ("a file locked by a running search").
std::string OutputRefusalNoun(OutputRefusal why);

class OutputGuard {
 public:
  OutputGuard();
  // The identities of the files the run reads.
  void AddInputs(const std::vector<zu::FileId>& ids);
  // The identity of a file the run holds open for reading (ignored when fd < 0).
  void AddInputFd(int fd);
  // The identity of the run's swap file, by a descriptor open on it (ignored when < 0).
  void SetSwapFd(int fd);
  // The descriptors of the run's standard output and error (1 and 2 unless set); their
  // files are found when set.
  void SetStreams(int out, int err);

  // What a file that exists is to the run, by its identity and S_IFMT type: an input,
  // the swap file, a standard stream, an output written already; None for anything
  // else, and for a file whose content no write replaces (a terminal, a pipe). The lock
  // of a running search is not looked at here (it needs the open file).
  OutputRefusal Judge(const zu::FileId& id, unsigned type) const;
  // Whatever its type: the file is one the run reads.
  bool IsInput(const zu::FileId& id) const;

  // Opens path for writing, creating it (0644) but not emptying it, without waiting for
  // a FIFO's reader; checks what the opened file is, and empties it only when it passes. Refused: null, why says why,
  // and the file is as it was. null with why None: the open or the emptying failed,
  // and err (when given) holds the system's error.
  // A file that passes counts as an output of the run from then on.
  std::unique_ptr<zu::File> Open(const std::string& path, OutputRefusal& why, int* err = nullptr);
  // Open, then the whole text written and the file closed; false when refused or when
  // any of it failed (err: the system's error, 0 when it gave none).
  bool WriteFile(const std::string& path, std::string_view text, OutputRefusal& why, int* err = nullptr);
  // A file of the run's that exists is emptied as Open would empty it, after the same
  // checks; a missing one is not made. False when refused (why says why, the file is as
  // it was) or when the open or the emptying failed.
  bool Empty(const std::string& path, OutputRefusal& why);

 private:
  std::unique_ptr<zu::File> open(const std::string& path, bool create, OutputRefusal& why, int* err);

  std::vector<zu::FileId> inputs_;  // sorted
  std::vector<zu::FileId> written_;
  std::optional<zu::FileId> swap_;
  std::optional<zu::FileId> out_, err_;
};

}  // namespace korvu2
