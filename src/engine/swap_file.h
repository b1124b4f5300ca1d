#pragma once
// The swap file's path as a run holds it: the lock, the cleanup a signal still does,
// the reservation a check takes before its search. For swap.cpp's writer.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "engine/swap.h"
#include "zu/fd.h"

namespace algos {

// A swap file this run holds: the drain's descriptor, the one that holds the lock until
// the path is let go, the folder of a file the run made and its name there, and its
// slot in the signal guard.
struct HeldSwap {
  std::string path;  // as given: the key a search takes a reservation over by
  zu::Fd fd;      // the drain writes through it
  zu::Fd holdFd;  // holds the lock until the path is let go
  zu::Fd dirFd;
  std::string name;
  bool created = false;
  int guard = -1;
  int lockErr = 0;  // why the system refused the lock (LockFailed)
  int openErr = 0;  // why the file could not be opened or made (Unusable), when the system said
};

int dupCloexec(int fd);
// Opens, locks and arms the cleanup of the swap file at path.
SwapPathState holdSwapPath(const std::string& path, HeldSwap& held);
// Lets the path go (see swap_file.cpp); the descriptors stay open. 0, or the system's
// reason (errno) why the run's file could not be removed or the user's emptied.
int letGoOf(int guard, bool created, const std::string& path, int holdFd, int dirFd, const std::string& name);
// The message of a let-go that failed with err: "Failed to remove" a file the run made,
// "Failed to empty" the user's.
std::string SwapLetGoFailedText(const std::string& path, bool created, int err);
// Test seam, empty outside tests: asked before each try of letGoOf's clean-up call (the
// removal of the run's file, the emptying of the user's): an errno the call then fails
// with, or 0 for the call itself.
inline std::function<int()> swapCleanUpFault;
// Test seam, empty outside tests: called by letGoOf once the file is removed or emptied,
// before its signal guard is disarmed. A test raises an ending signal there.
inline std::function<void()> swapLetGoHook;
// Test seam, null outside tests: called by the signal guard's handler once it holds the
// clean-up, before it cleans up. A test sends a second signal there.
inline std::atomic<void (*)()> swapSignalHook{nullptr};
// The reservation of path, taken over by a search; null when there is none.
std::shared_ptr<HeldSwap> takeReserved(const std::string& path);
// The drain's descriptor is about to close: its number may soon name another file.
void swapGuardDrainClosing(int slot);

}  // namespace algos
