#pragma once
// The swap file: hits kept by finalization hand their alignment details to one drain
// thread, which writes each as a fixed 192-byte record and drops them from memory;
// the front end reads a hit's record back just before it prints that hit.
//
// Record n (at byte 192 n) belongs to the hit whose swpId is n, little-endian:
//   0    float32 x4   tmSbj, tmAvg, tmUsr_nl, tmUsr_d0
//   16   64 bytes     first 64 bytes of the query bitset (zero-filled)
//   80   64 bytes     first 64 bytes of the subject bitset (zero-filled)
//   144  float32 x3   T
//   156  float32 x9   R, row-major
// So a record keeps the alignment of residues 0..511 of each chain. A hit that has an
// aligned residue from 512 on keeps both bitsets in memory (its record is written all
// the same, and restoring leaves those bitsets as they are); every other hit gives its
// bitsets up, and a restored bitset loses only zero bytes at its end.
//
// The file is this run's own: a path that exists and is not empty is refused, a new
// file is created exclusively, and Close deletes it only when this run created it and
// only while the path still names that file (a run whose file was removed meanwhile
// never removes the file another run made there since); a user's empty file is emptied
// again instead. A run ended by SIGINT, SIGTERM or SIGHUP does the same from a signal
// handler, installed only while a swap file is in use. The run lock (zu::TakeRunLock),
// taken on the descriptor that opened or created the file and held until Close, keeps
// a second run off the same path: that run is refused before its search, and so is a
// run whose lock the system refuses (no locks there, an I/O error). Output checks
// test for that lock without taking it, and no other lock looks like it. A front end
// takes the file before the search (SwapReservation) and the search takes it over.
// Records are read back through the same open file, never by opening the path again,
// so a run only ever reads what it wrote.
// When the file cannot be created, or a write fails, the hits concerned keep their
// details in memory (swpId kNoSwapRecord), so every hit still has them; a failed write
// is still an error of the run (SwapChannel::writeFailed, with its message). A record that
// cannot be read back whole is an error: RestoreSwapData answers -1 with a message.
// A file that Close cannot remove, or a user's file it cannot empty, is left as it is and
// is an error of the run too (SwapChannel::letGoFailed, with its message): a later run
// on the path would find it not empty.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "engine/records.h"
#include "zu/fd.h"
#include "zu/parallel.h"

namespace algos {

inline constexpr std::size_t kSwapRecordSize = 192;
inline constexpr std::size_t kSwapQueueSlots = 4096;
inline constexpr std::size_t kSwapBitsetBytes = 64;

using SwapRecord = std::array<std::uint8_t, kSwapRecordSize>;

// The record of a hit (a null detail gives zero scores and superposition).
SwapRecord makeSwapData(const SbjData& hit);
// True when a record holds every aligned residue of both of the hit's bitsets, so the
// drain may drop them (no set bit beyond the first kSwapBitsetBytes bytes).
bool swapRecordHoldsBitsets(const SbjData& hit);
// Gives the hit a new detail from the record, and the record's bitsets (trailing zero
// bytes cut) unless the hit kept its own because the record cannot hold them.
void restoreFromSwapRecord(const SwapRecord& rec, SbjData& hit);

// Hits bound for the swap file and the drain thread that writes them.
struct SwapChannel {
  zu::BlockingQueue<SbjData*> queue{kSwapQueueSlots};
  std::jthread drain;
  zu::Fd holdFd;          // holds the lock from the open until the path is released
  zu::Fd dirFd;           // the folder of a file the run created (O_PATH), and its name
  std::string name;
  bool refused = false;   // another run holds the path: the search must not run
  std::atomic<bool> readFailed{false};  // a record could not be read back (reported once)
  std::atomic<bool> writeFailed{false};  // a record or the file's close failed (reported)
  bool letGoFailed = false;  // Close could not remove the run's file or empty the user's (reported)
};

// What a swap path is to a run that wants it.
enum class SwapPathState {
  Usable,      // held by this run now: made by it, or an empty regular file nobody held
  NotEmpty,    // a regular file with content
  NotRegular,  // something else that exists: a folder, a pipe, a device
  InUse,       // held by another run
  LockFailed,  // the system refused the lock (a file system without locks, an I/O
               // error): the run is refused, the path left as it was
  Unusable,    // no folder, no permission, a link that leads to no file
};

struct HeldSwap;  // a swap file held open and locked, with its cleanup armed

// A swap file taken by a front end's check, before the search, so that the run makes
// it once and keeps it: made exclusively and locked before it has its name, or an empty
// regular file of the user's opened and locked; from then on cleaned up on SIGINT,
// SIGTERM and SIGHUP as the search's own file is. A search whose swpFile is the same
// text takes it over (PipingSwap then opens nothing), and that search's Close lets it
// go. One no search took is let go when the reservation ends: a file it made is
// removed while the path still names it, a user's file is emptied. Nothing is taken
// when Take answers anything but Usable.
class SwapReservation {
 public:
  SwapReservation() = default;
  ~SwapReservation() { Release(); }
  SwapReservation(const SwapReservation&) = delete;
  SwapReservation& operator=(const SwapReservation&) = delete;
  SwapPathState Take(const std::string& path);
  // The file while this reservation holds it (-1 otherwise, and once a search has it).
  int Fd() const;
  // Why the system refused the lock when Take answered LockFailed (errno), else 0.
  int LockError() const { return lockErr_; }
  // Why the file could not be opened or made when Take answered Unusable (errno), else 0.
  int OpenError() const { return openErr_; }
  // Lets the file go unless a search has it: "" when done, else the error that names the
  // file left ("Error: Failed to remove the swap file (<reason>) - <path>").
  std::string Release();

 private:
  std::shared_ptr<HeldSwap> held_;
  int lockErr_ = 0;
  int openErr_ = 0;
};

inline constexpr std::string_view kSwapNotEmptyText = "Error: The swap file already exists and is not empty - ";
inline constexpr std::string_view kSwapInUseText = "Error: The swap file is in use by another run - ";
// "Error: The swap file cannot be locked (<the system's reason>) - <path>".
std::string SwapLockFailedText(const std::string& path, int err);

}  // namespace algos
