#include "zu/places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

#include "zu/fd.h"
#include "zu/internal.h"  // the link step and its limit
#include "zu/paths.h"  // NamesNoFile
#include "zu/retry.h"

namespace zu {
namespace {

PlaceCalls g_calls = {
    [](int at, const char* path, int flags, mode_t mode) { return ::openat(at, path, flags, mode); },
    [](int at, const char* path, struct stat* st, int flags) { return ::fstatat(at, path, st, flags); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int at, const char* path, char* buf, std::size_t size) { return ::readlinkat(at, path, buf, size); },
    [](int fd, struct flock* lock) { return ::fcntl(fd, F_OFD_GETLK, lock); },
    [](int fd, struct flock* lock) { return ::fcntl(fd, F_OFD_SETLK, lock); },
    [](int fd) { return ::close(fd); },
};

int openFolder(int at, const char* name) { return OpenRetry(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC); }

OutputPlace existing(const struct stat& st) {
  OutputPlace p;
  p.exists = true;
  p.id = IdOf(st);
  p.type = st.st_mode & S_IFMT;
  return p;
}

// The reserved byte of the run lock: far beyond any file's data, and within the range
// every file system that has these locks accepts.
constexpr off_t kRunLockByte = off_t{1} << 62;

struct flock runLockRange(short type) {
  struct flock lk {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = kRunLockByte;
  lk.l_len = 1;
  return lk;
}

// The lock fd's open file would meet is a run lock of another open file.
bool runLockOfAnother(int fd) {
  struct flock lk = runLockRange(F_WRLCK);
  if (g_calls.getlk(fd, &lk) != 0) return false;
  // Only a run lock covers exactly the reserved byte with an open-file lock (l_pid -1).
  return lk.l_type == F_WRLCK && lk.l_start == kRunLockByte && lk.l_len == 1 && lk.l_pid == -1;
}

}  // namespace

PlaceCalls& PlaceSystemCalls() { return g_calls; }

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> IdOfPath(const std::string& path) {
  struct stat st {};
  if (path.empty() || NamesNoFile(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return IdOf(st);
}

std::optional<FileId> IdOfFd(int fd) {
  struct stat st {};
  if (fd < 0 || g_calls.fstat(fd, &st) != 0) return std::nullopt;
  return IdOf(st);
}


bool ReplaceableType(unsigned type) { return type == S_IFREG || type == S_IFBLK; }

bool OutputPlace::Replaceable() const { return exists ? ReplaceableType(type) : !folderOnly; }

std::optional<OutputPlace> ResolveOutputPlace(const std::string& path, Fd* folder, int* err) {
  return ResolveOutputPlaceAt(AT_FDCWD, path, folder, err);
}

namespace {

// The walk of ResolveOutputPlaceAt: the parts in todo from the folder open as at (the
// root with fromRoot, the working folder with AT_FDCWD), counting the links it meets in
// links. why: the system's error of a failure.
std::optional<OutputPlace> walk(int at, bool fromRoot, std::vector<std::string> todo, Fd* folder, int& why,
                                int& links);

// Counts in links the link name in the folder dir, which the system followed to the file
// to, with the links on its way: as many as a walk of its text meets when that text
// leads to to, else one (a link of /proc/self/fd, which the system follows to the open
// file rather than by the text it shows). 0, or ELOOP when the count goes beyond the
// system's limit.
int countFollowedLink(int dir, const char* name, const struct stat& to, int& links) {
  std::vector<std::string> text;
  int counted = links;
  const internal::LinkStep step = internal::FollowLink(dir, name, counted, text, g_calls.readlinkat);
  if (step.err == ELOOP) return ELOOP;
  if (step.err == 0) {
    int err = 0, onTheWay = counted;
    const std::optional<OutputPlace> p = walk(dir, step.fromRoot, std::move(text), nullptr, err, onTheWay);
    if (!p && err == ELOOP) return ELOOP;
    if (p && p->exists && p->id == IdOf(to)) counted = onTheWay;
  }
  links = counted;
  return 0;
}

std::optional<OutputPlace> walk(int at, bool fromRoot, std::vector<std::string> todo, Fd* folder, int& why,
                                int& links) {
  // The failure with the system's error e.
  auto fail = [&why](int e) -> std::optional<OutputPlace> {
    why = e;
    return std::nullopt;
  };
  // The folder reached so far, held open (owned once the walk leaves at): the walk
  // never needs its path as text.
  Fd owned;
  int dir = at;
  auto enter = [&](int fd) {
    if (fd < 0) return false;
    owned.reset(fd);
    dir = fd;
    return true;
  };
  if (fromRoot || at == AT_FDCWD) {
    if (!enter(openFolder(AT_FDCWD, fromRoot ? "/" : "."))) return fail(errno);
  }
  // The place that exists, with the folder handed over when asked for and it is one.
  auto found = [&](int from, const char* name, const struct stat& st) -> std::optional<OutputPlace> {
    if (folder && S_ISDIR(st.st_mode)) {
      Fd f(openFolder(from, name));
      if (f.get() < 0) return fail(errno);
      *folder = std::move(f);
    }
    return existing(st);
  };
  std::vector<std::string> rest;  // the parts below dir once one is missing
  bool folderOnly = false;         // the last of them is named as a folder ("m/", "m/.")
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (!rest.empty()) {
      // Below a missing folder nothing is a link yet: "a/.." cancels "a".
      folderOnly = part == "." || part == "..";
      if (part == "..") rest.pop_back();
      else if (part != ".") rest.push_back(part);
      continue;
    }
    if (part == ".") continue;
    if (part == "..") {
      if (!enter(openFolder(dir, ".."))) return fail(errno);
      continue;
    }
    struct stat st {};
    if (g_calls.fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(errno);
      rest.push_back(part);
      folderOnly = false;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link that leads to a file is that file, as the system opens it (so a link of
      // /proc/self/fd is the open file, not the text it shows); a dangling one is
      // followed by its text to the place a new file would get. One the system refuses
      // to follow as too long a chain is refused: its text would start the count again.
      struct stat to {};
      if (g_calls.fstatat(dir, part.c_str(), &to, 0) == 0) {
        if (const int e = countFollowedLink(dir, part.c_str(), to, links); e != 0) return fail(e);
        if (todo.empty()) return found(dir, part.c_str(), to);
        if (!S_ISDIR(to.st_mode)) return fail(ENOTDIR);
        if (!enter(openFolder(dir, part.c_str()))) return fail(errno);
        continue;
      }
      if (errno == ELOOP) return fail(ELOOP);
      const internal::LinkStep step = internal::FollowLink(dir, part.c_str(), links, todo, g_calls.readlinkat);
      if (step.err != 0) return fail(step.err);
      if (step.fromRoot && !enter(openFolder(AT_FDCWD, "/"))) return fail(errno);
      continue;
    }
    if (todo.empty()) return found(dir, part.c_str(), st);
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    if (!enter(OpenRetry(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))) return fail(errno);
  }
  // Ended on a folder (".", "..", a trailing separator) or below a missing part.
  struct stat ds {};
  if (g_calls.fstat(dir, &ds) != 0) return fail(errno);
  if (rest.empty()) return found(dir, ".", ds);
  OutputPlace p;
  p.id = IdOf(ds);
  for (const std::string& r : rest) p.rest += (p.rest.empty() ? "" : "/") + r;
  p.folderOnly = folderOnly;
  return p;
}

}  // namespace

std::optional<OutputPlace> ResolveOutputPlaceAt(int at, const std::string& path, Fd* folder, int* err) {
  int ignored = 0;
  int& why = err != nullptr ? *err : ignored;
  why = 0;
  if (path.empty()) {
    why = ENOENT;
    return std::nullopt;
  }
  if (NamesNoFile(path)) {
    why = EINVAL;
    return std::nullopt;
  }
  // The system takes no path of PATH_MAX bytes or more, whatever its parts.
  if (path.size() >= PATH_MAX) {
    why = ENAMETOOLONG;
    return std::nullopt;
  }
  // A trailing separator becomes a "." after the last part, which must then be a folder.
  std::vector<std::string> todo;
  internal::PushPathParts(todo, path);
  int links = 0;
  return walk(at, path[0] == '/', std::move(todo), folder, why, links);
}

std::optional<std::string> NewNameIn(const OutputPlace& place, const OutputPlace& folder) {
  if (place.exists || place.id != folder.id) return std::nullopt;
  std::string_view name = place.rest;
  if (!folder.exists) {
    if (!name.starts_with(folder.rest) || name.size() <= folder.rest.size() + 1 || name[folder.rest.size()] != '/')
      return std::nullopt;
    name.remove_prefix(folder.rest.size() + 1);
  }
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

RunLock TakeRunLock(int fd) {
  struct flock lk = runLockRange(F_WRLCK);
  const int r = RetryOnEintr([&] { return g_calls.setlk(fd, &lk); });
  if (r == 0) return RunLock::Taken;
  if (errno != EAGAIN && errno != EACCES) return RunLock::Failed;
  // Refused because of a lock: a run's, or another program's over the whole file,
  // which is no run and so leaves the file unlocked rather than unusable.
  return runLockOfAnother(fd) ? RunLock::Held : RunLock::Foreign;
}

bool RunLockHeld(int fd) { return fd >= 0 && runLockOfAnother(fd); }

bool RunLockHeldAt(int at, const std::string& path) {
  if (path.empty() || NamesNoFile(path)) return false;
  // Opened without waiting (a FIFO put there meanwhile) and for reading only: the probe
  // needs no more, and takes nothing.
  const Fd fd(OpenRetry(at, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return RunLockHeld(fd.get());
}

}  // namespace zu
