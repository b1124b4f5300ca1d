#include "engine/swap_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "zu/fd.h"
#include "zu/paths.h"
#include "zu/reason.h"
#include "zu/places.h"
#include "zu/retry.h"
#include "zu/signals.h"
#include "zu/text.h"

namespace algos {

namespace {

// ---- signal guard ----
// A run ended by SIGINT, SIGTERM or SIGHUP leaves the swap path as it found it: the handler
// deletes a file the run created and empties a user's file, then lets the signal take
// its previous course. The handler touches only what is stored here before it is
// installed, with calls that are safe in a handler (unlink, ftruncate, sigaction,
// raise, pthread_sigmask, nanosleep); it is installed while at least one swap file is
// in use, on any thread.

enum : int { kGuardFree = 0, kGuardUnlink = 1, kGuardTruncate = 2 };

struct GuardSlot {
  std::atomic<int> state{kGuardFree};
  int fd = -1;                     // the run's file: emptied (kGuardTruncate) or the one removed
  int dirFd = -1;                  // the folder of the file the run created
  int nullFd = -1;                 // /dev/null, put in place of the drain's descriptor
  zu::Fd nullFile;                 // owns nullFd; touched outside the handler only
  std::atomic<int> writeFd{-1};    // the drain's descriptor while it is open
  char path[PATH_MAX] = {};
};

constexpr int kGuardSlots = 16;  // searches with a swap file at once in one process

GuardSlot g_slots[kGuardSlots];
zu::EndingSignalActions g_actions;
int g_inUse = 0;
std::mutex g_guardMutex;  // taken outside the handler only

// Removes name in the folder dirFd (or the path name when dirFd < 0) only while it
// still names the open file fd: a run that finds its file removed and another run's
// file there leaves that one alone. The system has no call that removes a name only if
// it names a given file; the two are compared just before the removal, through the
// folder opened when the file was made, so only a file put there in the instant
// between the two calls could still be removed. 0 once it is removed, or when the name
// is gone or names another file (nothing of the run's is left there); else the system's
// reason why the run's file may still be there. Safe in a signal handler without the
// test seam (withSeam false).
int removeIfOwn(int dirFd, const char* name, int fd, bool withSeam = false) {
  struct stat at {}, own {};
  const int dir = dirFd >= 0 ? dirFd : AT_FDCWD;
  if (fd < 0) return 0;
  if (::fstat(fd, &own) != 0) return errno;
  if (zu::RetryOnEintr([&] { return ::fstatat(dir, name, &at, AT_SYMLINK_NOFOLLOW); }) != 0)
    return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (zu::IdOf(at) != zu::IdOf(own)) return 0;
  const int removed = zu::RetryOnEintr([&] {
    if (const int fault = withSeam && swapCleanUpFault ? swapCleanUpFault() : 0) {
      errno = fault;
      return -1;
    }
    return ::unlinkat(dir, name, 0);
  });
  return removed == 0 || errno == ENOENT ? 0 : errno;
}

extern "C" void swapGuardHandler(int sig) {
  const int savedErrno = errno;
  // One handler cleans up at a time: a later signal, on this thread or another, waits
  // until the first ends the run, which then ends by the first.
  g_actions.Claim();
  if (void (*hook)() = swapSignalHook.load()) hook();
  // The previous action is the default one: the process ends.
  const struct sigaction* previous = g_actions.Previous(sig);
  const bool ending = previous && previous->sa_handler == SIG_DFL && !(previous->sa_flags & SA_SIGINFO);
  for (GuardSlot& s : g_slots) {
    const int state = s.state.load(std::memory_order_acquire);
    if (state == kGuardUnlink) {
      removeIfOwn(s.dirFd, s.path, s.fd);
    } else if (state == kGuardTruncate && s.fd >= 0) {
      // When the signal ends the process, the drain's later writes go nowhere, so
      // none lands after the file is emptied.
      const int w = s.writeFd.load(std::memory_order_acquire);
      if (ending && w >= 0 && s.nullFd >= 0) ::dup2(s.nullFd, w);
      zu::RetryOnEintr([&] { return ::ftruncate(s.fd, 0); });
    }
  }
  g_actions.EndBy(sig);
  g_actions.Release();
  errno = savedErrno;
}

// The slot of a swap file in use, or -1 when the path does not fit (the file is then
// still cleaned up by Close, only not on a signal). name: the path as removeIfOwn takes
// it with dirFd (the file the run created), or the path.
int swapGuardAdd(const std::string& name, int holdFd, int dirFd, bool created, int writeFd) {
  if (name.empty() || name.size() >= PATH_MAX || zu::NamesNoFile(name)) return -1;
  const std::lock_guard lock(g_guardMutex);
  for (int k = 0; k < kGuardSlots; ++k) {
    GuardSlot& s = g_slots[k];
    if (s.state.load(std::memory_order_relaxed) != kGuardFree) continue;
    std::memcpy(s.path, name.c_str(), name.size() + 1);
    s.fd = holdFd;
    s.dirFd = dirFd;
    s.nullFile.reset(created ? -1 : zu::OpenRetry(AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC));
    s.nullFd = s.nullFile.get();
    s.writeFd.store(writeFd, std::memory_order_relaxed);
    s.state.store(created ? kGuardUnlink : kGuardTruncate, std::memory_order_release);
    if (g_inUse++ == 0) g_actions.Install(swapGuardHandler);
    return k;
  }
  return -1;
}

void swapGuardRemove(int slot) {
  if (slot < 0 || slot >= kGuardSlots) return;
  const std::lock_guard lock(g_guardMutex);
  GuardSlot& s = g_slots[slot];
  if (s.state.exchange(kGuardFree, std::memory_order_acq_rel) == kGuardFree) return;
  s.fd = -1;
  s.dirFd = -1;
  s.writeFd.store(-1, std::memory_order_relaxed);
  s.nullFd = -1;
  s.nullFile.reset();
  if (--g_inUse == 0) g_actions.Restore();
}


}  // namespace

// The drain's descriptor is about to close: its number may soon name another file.
void swapGuardDrainClosing(int slot) {
  if (slot >= 0 && slot < kGuardSlots) g_slots[slot].writeFd.store(-1, std::memory_order_release);
}

std::string SwapLockFailedText(const std::string& path, int err) {
  return "Error: The swap file cannot be locked" + zu::InParens(err) + " - " + zu::ConsoleText(path);
}

std::string SwapLetGoFailedText(const std::string& path, bool created, int err) {
  return std::string(created ? "Error: Failed to remove the swap file" : "Error: Failed to empty the swap file") +
         zu::InParens(err) + " - " + zu::ConsoleText(path);
}


int dupCloexec(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

namespace {



// A new file at path, locked before it has its name, so that no other run can open it
// and take its lock first: made unnamed in its folder, locked, then linked to path. -1
// with errno EEXIST when path exists by then, and -1 with lockErr (and errno) set when
// the system refuses the lock; nothing is left at path then. Where the folder cannot
// hold an unnamed file, the plain exclusive creation (the caller then takes the lock).
zu::Fd createLocked(const std::string& path, int& lockErr) {
  lockErr = 0;
  zu::Fd fd(zu::OpenRetry(AT_FDCWD, zu::FolderPart(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
  if (fd.get() >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    const zu::RunLock lock = zu::TakeRunLock(fd.get());
    if (lock == zu::RunLock::Failed) {
      lockErr = errno;
      fd.reset();
      errno = lockErr;
      return zu::Fd();
    }
    if (lock == zu::RunLock::Taken && zu::RetryOnEintr([&] {
          return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        }) == 0)
      return fd;
    const int linkErrno = errno;
    fd.reset();
    if (linkErrno == EEXIST) {
      errno = EEXIST;
      return zu::Fd();
    }
  }
  return zu::Fd(zu::OpenRetry(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

// Opens and locks the swap file at path: a new file made by this run, or an empty
// regular file nobody holds. Another run's file appears there at its start and goes at
// its end, so a path that changes between the test and the open is tested again. A
// lock the system refuses leaves the path as it was found (lockErr: why).
SwapPathState openSwapPath(const std::string& path, zu::Fd& fd, bool& created, int& lockErr) {
  fd.reset();
  created = false;
  lockErr = 0;
  constexpr int kTries = 16;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return SwapPathState::Unusable;
      // A link that leads to no file; anything else there is new since the test.
      if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return SwapPathState::Unusable;
        continue;
      }
      fd = createLocked(path, lockErr);
      if (fd.get() < 0) {
        if (lockErr != 0) return SwapPathState::LockFailed;
        if (errno == EEXIST) continue;
        return SwapPathState::Unusable;
      }
      created = true;
      // Locked already where the file was made unnamed; after a plain creation only
      // another run that opened the new file in the instant before this lock can hold
      // it, and the file is then that run's, and stays.
      const zu::RunLock lock = zu::TakeRunLock(fd.get());
      if (lock == zu::RunLock::Failed) {
        lockErr = errno;
        removeIfOwn(-1, path.c_str(), fd.get());
      }
      if (lock == zu::RunLock::Held || lock == zu::RunLock::Failed) {
        fd.reset();
        created = false;
        return lock == zu::RunLock::Held ? SwapPathState::InUse : SwapPathState::LockFailed;
      }
      return SwapPathState::Usable;
    }
    if (!S_ISREG(st.st_mode)) return SwapPathState::NotRegular;
    if (zu::RunLockHeldAt(AT_FDCWD, path)) return SwapPathState::InUse;
    if (st.st_size > 0) {
      // Content with no lock on it: a file of the user's, unless it was a run's file
      // that the run removed just before the lock test.
      struct stat again {};
      if (::stat(path.c_str(), &again) != 0 || zu::IdOf(again) != zu::IdOf(st)) continue;
      return SwapPathState::NotEmpty;
    }
    // An empty file of the user's: used, but left in place at the end. Opened without
    // truncation, locked, and checked again, so content written since the test above
    // survives.
    fd.reset(zu::OpenRetry(AT_FDCWD, path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) continue;
      return SwapPathState::Unusable;
    }
    struct stat sb {}, now {};
    SwapPathState state = SwapPathState::Usable;
    const zu::RunLock lock = zu::TakeRunLock(fd.get());
    if (lock == zu::RunLock::Held) {
      state = SwapPathState::InUse;
    } else if (lock == zu::RunLock::Failed) {
      lockErr = errno;
      state = SwapPathState::LockFailed;
    } else if (::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
      state = SwapPathState::NotRegular;
    } else if (sb.st_size != 0) {
      state = SwapPathState::NotEmpty;
    } else if (::stat(path.c_str(), &now) != 0 || zu::IdOf(now) != zu::IdOf(sb)) {
      // Removed meanwhile (the end of the run that held it): the file opened has no
      // name any more, and the path may name another one by now.
      fd.reset();
      continue;
    }
    if (state != SwapPathState::Usable) fd.reset();
    return state;
  }
  return SwapPathState::Unusable;
}


}  // namespace


// Opens, locks and arms the cleanup of the swap file at path. The signals that end a
// run wait from the creation until the cleanup is armed, so none leaves the file behind.
SwapPathState holdSwapPath(const std::string& path, HeldSwap& held) {
  held = HeldSwap();
  held.path = path;
  if (path.empty() || zu::NamesNoFile(path)) return SwapPathState::Unusable;
  const zu::EndingSignalsWait wait;
  zu::Fd fd;
  bool created = false;
  const SwapPathState state = openSwapPath(path, fd, created, held.lockErr);
  if (state == SwapPathState::Unusable) held.openErr = errno;
  if (state != SwapPathState::Usable) return state;
  // The descriptor that holds the lock for the whole run; the drain writes through fd.
  zu::Fd holdFd(dupCloexec(fd.get()));
  if (holdFd.get() < 0) {
    held.openErr = errno;
    if (created) removeIfOwn(-1, path.c_str(), fd.get());
    return SwapPathState::Unusable;
  }
  held.fd = std::move(fd);
  held.holdFd = std::move(holdFd);
  held.created = created;
  // The folder of a file the run made, held open so that its removal at the end finds
  // the name where the file was made.
  std::string guardName = path;
  if (created) {
    held.dirFd.reset(zu::OpenRetry(AT_FDCWD, zu::FolderPart(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (held.dirFd.get() >= 0) guardName = held.name = zu::FolderAndName(path).second;
  }
  held.guard = swapGuardAdd(guardName, held.holdFd.get(), held.dirFd.get(), created, held.fd.get());
  return SwapPathState::Usable;
}

// Lets the path go: a file the run made is removed, only while its path still names it,
// and a user's file is emptied, both while the lock is still held, so no other run takes
// the path half-way; only then is the guard disarmed, so an ending signal at any instant
// finds the path cleaned or still guarded. A handler that runs after the removal finds
// the name gone or another run's file there, and leaves it; one that empties the user's
// file again, under the same lock, changes nothing. A removal or an emptying that fails
// is answered with its reason: the file is left, and the run must say so. The
// descriptors stay open.
int letGoOf(int guard, bool created, const std::string& path, int holdFd, int dirFd, const std::string& name) {
  int err = 0;
  if (created && !path.empty()) {
    err = removeIfOwn(dirFd, dirFd >= 0 ? name.c_str() : path.c_str(), holdFd, true);
  } else if (holdFd >= 0) {
    const int emptied = zu::RetryOnEintr([&] {
      if (const int fault = swapCleanUpFault ? swapCleanUpFault() : 0) {
        errno = fault;
        return -1;
      }
      return ::ftruncate(holdFd, 0);
    });
    if (emptied != 0) err = errno;
  }
  if (swapLetGoHook) swapLetGoHook();
  swapGuardRemove(guard);
  return err;
}


namespace {

// Swap files reserved before their search, until a search takes one over.
std::mutex g_reservedMutex;
std::vector<std::shared_ptr<HeldSwap>> g_reserved;


}  // namespace

std::shared_ptr<HeldSwap> takeReserved(const std::string& path) {
  const std::lock_guard lock(g_reservedMutex);
  const auto it = std::find_if(g_reserved.begin(), g_reserved.end(),
                               [&](const std::shared_ptr<HeldSwap>& h) { return h->path == path; });
  if (it == g_reserved.end()) return nullptr;
  std::shared_ptr<HeldSwap> h = std::move(*it);
  g_reserved.erase(it);
  return h;
}


SwapPathState SwapReservation::Take(const std::string& path) {
  Release();
  auto held = std::make_shared<HeldSwap>();
  const SwapPathState state = holdSwapPath(path, *held);
  lockErr_ = held->lockErr;
  openErr_ = held->openErr;
  if (state != SwapPathState::Usable) return state;
  const std::lock_guard lock(g_reservedMutex);
  g_reserved.push_back(held);
  held_ = std::move(held);
  return state;
}

int SwapReservation::Fd() const {
  if (!held_) return -1;
  const std::lock_guard lock(g_reservedMutex);
  return std::find(g_reserved.begin(), g_reserved.end(), held_) != g_reserved.end() ? held_->holdFd.get() : -1;
}

std::string SwapReservation::Release() {
  if (!held_) return {};
  const std::shared_ptr<HeldSwap> held = std::move(held_);
  {
    const std::lock_guard lock(g_reservedMutex);
    const auto it = std::find(g_reserved.begin(), g_reserved.end(), held);
    if (it == g_reserved.end()) return {};  // a search has it
    g_reserved.erase(it);
  }
  const int err = letGoOf(held->guard, held->created, held->path, held->holdFd.get(), held->dirFd.get(), held->name);
  // Its descriptors close as the last reference to it goes.
  return err != 0 ? SwapLetGoFailedText(held->path, held->created, err) : std::string();
}


}  // namespace algos
