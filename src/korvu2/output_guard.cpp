#include "korvu2/output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace korvu2 {
namespace {

// An open descriptor, closed at the end.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

int openRetry(int at, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(at, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int openFolder(int at, const char* name) { return openRetry(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC); }

FileId idOf(const struct stat& st) { return FileId(st.st_dev, st.st_ino); }

std::optional<FileId> idOfFd(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return idOf(st);
}

bool replaceableType(unsigned type) { return type == S_IFREG || type == S_IFBLK; }

// The parts of p, the first last (so the next one is at the back); empty ones dropped.
void pushParts(std::vector<std::string>& todo, std::string_view p) {
  std::vector<std::string> parts;
  for (std::size_t pos = 0; pos <= p.size();) {
    const std::size_t slash = std::min(p.find('/', pos), p.size());
    if (slash > pos) parts.emplace_back(p.substr(pos, slash - pos));
    pos = slash + 1;
  }
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

OutputPlace existing(const struct stat& st) {
  OutputPlace p;
  p.exists = true;
  p.id = idOf(st);
  p.type = st.st_mode & S_IFMT;
  return p;
}

bool contains(const std::vector<FileId>& ids, const FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool OutputPlace::Replaceable() const { return !exists || replaceableType(type); }

std::optional<OutputPlace> ResolveOutputPlace(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // As many links as the system follows on one path.
  constexpr int kMaxLinks = 40;
  // The folder reached so far, held open: the walk never needs its path as text.
  Fd dir(openFolder(AT_FDCWD, path[0] == '/' ? "/" : "."));
  if (dir.get() < 0) return std::nullopt;
  std::vector<std::string> todo;
  pushParts(todo, path);
  std::vector<std::string> rest;  // the parts below dir once one is missing
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (!rest.empty()) {
      // Below a missing folder nothing is a link yet: "a/.." cancels "a".
      if (part == "..") rest.pop_back();
      else rest.push_back(part);
      continue;
    }
    if (part == "..") {
      Fd up(openFolder(dir.get(), ".."));
      if (up.get() < 0) return std::nullopt;
      dir = std::move(up);
      continue;
    }
    struct stat st {};
    if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return std::nullopt;
      rest.push_back(part);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link that leads to a file is that file, as the system opens it (so a link of
      // /proc/self/fd is the open file, not the text it shows); a dangling one is
      // followed by its text to the place a new file would get.
      struct stat to {};
      if (::fstatat(dir.get(), part.c_str(), &to, 0) == 0) {
        if (todo.empty()) return existing(to);
        if (!S_ISDIR(to.st_mode)) return std::nullopt;
        Fd sub(openFolder(dir.get(), part.c_str()));
        if (sub.get() < 0) return std::nullopt;
        dir = std::move(sub);
        continue;
      }
      if (++links > kMaxLinks) return std::nullopt;
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(dir.get(), part.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
      target.resize(static_cast<std::size_t>(n));
      if (target[0] == '/') {
        Fd root(openFolder(AT_FDCWD, "/"));
        if (root.get() < 0) return std::nullopt;
        dir = std::move(root);
      }
      pushParts(todo, target);
      continue;
    }
    if (todo.empty()) return existing(st);
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    Fd sub(openRetry(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return std::nullopt;
    dir = std::move(sub);
  }
  // Ended on a folder (".", "..", a trailing separator) or below a missing part.
  struct stat ds {};
  if (::fstat(dir.get(), &ds) != 0) return std::nullopt;
  if (rest.empty()) return existing(ds);
  OutputPlace p;
  p.id = idOf(ds);
  for (const std::string& r : rest) p.rest += (p.rest.empty() ? "" : "/") + r;
  return p;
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

bool LockedByARun(const std::string& path) { return zu::LockHeldElsewhere(path); }

std::string_view OutputRefusalText(OutputRefusal why) {
  switch (why) {
    case OutputRefusal::None:
      return "";
    case OutputRefusal::Input:
      return "an input file of the run";
    case OutputRefusal::Swap:
      return "the swap file of the run";
    case OutputRefusal::StdOut:
      return "the standard output of the run";
    case OutputRefusal::StdErr:
      return "the standard error of the run";
    case OutputRefusal::Output:
      return "another output of the run";
    case OutputRefusal::Locked:
      return "locked by a running search";
  }
  return "";
}

void OutputGuard::AddInputs(const std::vector<FileId>& ids) { inputs_.insert(inputs_.end(), ids.begin(), ids.end()); }

void OutputGuard::AddInputFd(int fd) {
  if (const auto id = idOfFd(fd)) inputs_.push_back(*id);
}

void OutputGuard::SetSwapFd(int fd) {
  if (const auto id = idOfFd(fd)) swap_ = *id;
}

void OutputGuard::SetStreams(int out, int err) {
  out_ = out;
  err_ = err;
}

OutputRefusal OutputGuard::check(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !replaceableType(st.st_mode & S_IFMT)) return OutputRefusal::None;
  const FileId id = idOf(st);
  if (contains(inputs_, id)) return OutputRefusal::Input;
  if (swap_ == id) return OutputRefusal::Swap;
  if (idOfFd(out_) == id) return OutputRefusal::StdOut;
  if (idOfFd(err_) == id) return OutputRefusal::StdErr;
  if (contains(written_, id)) return OutputRefusal::Output;
  if (zu::LockHeldElsewhere(fd)) return OutputRefusal::Locked;
  return OutputRefusal::None;
}

std::unique_ptr<zu::File> OutputGuard::Open(const std::string& path, OutputRefusal& why) {
  why = OutputRefusal::None;
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  // Not emptied on opening: what the file is is known only once it is open.
  Fd fd(openRetry(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return nullptr;
  why = check(fd.get());
  if (why != OutputRefusal::None) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return nullptr;
  if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) return nullptr;
  if (replaceableType(st.st_mode & S_IFMT)) written_.push_back(idOf(st));
  return std::make_unique<zu::File>(fd.release(), path);
}

bool OutputGuard::WriteFile(const std::string& path, std::string_view text, OutputRefusal& why) {
  const std::unique_ptr<zu::File> f = Open(path, why);
  if (!f) return false;
  const zu::WriteResult r = f->Write(text);
  const bool closed = f->Close();
  return !r.err && closed;
}

}  // namespace korvu2
