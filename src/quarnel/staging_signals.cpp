#include "quarnel/staging_signals.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "quarnel/staging_moves.h"  // RemoveStep
#include "zu/fd.h"
#include "zu/retry.h"
#include "zu/signals.h"

namespace quarnel {
namespace {

// The handler touches only what is stored here before it is installed, with calls
// that are safe in a handler (open, openat, getdents64, unlinkat, close, sigaction,
// raise, pthread_sigmask, nanosleep). One handler acts at a time
// (zu::EndingSignalActions::Claim), and the build's own phase changes and removals
// hold that clean-up too: a second signal, on this thread or another, never removes
// beside the first handler nor ends the run while it removes.
zu::EndingSignalActions g_actions;
SignalPhases g_phases(&g_actions);
char g_dir[PATH_MAX] = {};

bool isMarkName(const char* name) {
  return std::strcmp(name, kOwnerFile) == 0 || std::strcmp(name, kJournalFile) == 0 ||
         std::strcmp(name, kCompleteFile) == 0;
}

bool removeEntry(int fd, const char* name, int depth);

// Empties the folder open as fd, and its subfolders down to depth levels (at its own
// level the owner, journal and complete files stay when keepMarks); false at the first
// entry that cannot be removed. An entry another thread creates meanwhile is taken by
// the next pass.
bool emptyFolder(int fd, int depth, bool keepMarks) {
  alignas(8) char buf[2048];
  for (int pass = 0; pass < 64; ++pass) {
    bool any = false;
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    for (;;) {
      const long n = zu::RetryOnEintr([&] { return ::syscall(SYS_getdents64, fd, buf, sizeof buf); });
      if (n < 0) return false;
      if (n == 0) break;
      // linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
      for (long off = 0; off + 19 < n;) {
        std::uint16_t reclen = 0;
        std::memcpy(&reclen, buf + off + 16, sizeof reclen);
        const char* name = buf + off + 19;
        const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dots && !(keepMarks && isMarkName(name))) {
          any = true;
          if (!removeEntry(fd, name, depth)) return false;
        }
        if (reclen == 0) break;
        off += reclen;
      }
    }
    if (!any) return true;
  }
  return false;
}

// Removes one entry of the folder open as fd, a folder with what it holds down to
// depth levels; true when it is gone.
bool removeEntry(int fd, const char* name, int depth) {
  if (RemoveStep(fd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR || depth <= 0) return false;
  const zu::Fd sub(zu::RetryOnEintr([&] { return ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (sub.get() < 0) return errno == ENOENT;
  const bool emptied = emptyFolder(sub.get(), depth - 1, false);
  return emptied && (RemoveStep(fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

bool RemoveStagingFolder(const char* dir) {
  zu::Fd folder(zu::RetryOnEintr([&] { return ::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  const int fd = folder.get();
  if (fd < 0) return errno == ENOENT;
  bool gone = removeEntry(fd, kOldFolder, 2) && removeEntry(fd, kNewFolder, 2) && emptyFolder(fd, 2, true);
  for (const char* mark : {kJournalFile, kCompleteFile, kOwnerFile})
    gone = gone && (RemoveStep(fd, mark, 0) == 0 || errno == ENOENT);
  folder.reset();
  return gone && RemoveStep(AT_FDCWD, dir, AT_REMOVEDIR) == 0;
}

namespace {

extern "C" void stagingGuardHandler(int sig) {
  const int savedErrno = errno;
  // One handler at a time acts: a later signal, here or on another thread, waits while
  // the first removes the folder, and the run ends by the first.
  g_actions.Claim();
  const SignalPhases::Act act = g_phases.OnSignal(sig);
  if (act == SignalPhases::Act::Note) {
    // The moves undo themselves and the caller ends the run; once they are complete
    // and checked, the build finishes.
    g_actions.Release();
    errno = savedErrno;
    return;
  }
  if (act == SignalPhases::Act::Remove) RemoveStagingFolder(g_dir);
  g_actions.EndBy(sig);
  g_actions.Release();
  errno = savedErrno;
}

}  // namespace

SignalPhases& StagingPhases() { return g_phases; }

void GuardStaging(const std::string& dir, bool installed) {
  std::memcpy(g_dir, dir.c_str(), dir.size() + 1);
  g_phases.Set(SignalPhases::kStaging);
  if (!installed) g_actions.Install(stagingGuardHandler);
}

void UnguardStaging() {
  g_phases.Set(SignalPhases::kIdle);
  g_actions.Restore();
}

bool RemoveGuardedFolder() {
  bool gone = false;
  int err = 0;
  {
    const zu::EndingCleanupHold hold(g_actions);
    gone = RemoveStagingFolder(g_dir);
    err = errno;
  }
  errno = err;  // why it is not gone
  return gone;
}

void EndStagingBySignal(int sig) {
  const zu::EndingCleanupHold hold(g_actions);
  g_actions.EndBy(sig);
}

}  // namespace quarnel
