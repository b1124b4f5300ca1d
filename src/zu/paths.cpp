#include "zu/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zu/fd.h"  // CloseFd, OpenRetry
#include "zu/internal.h"  // the link step and its limit
#include "zu/reason.h"
#include "zu/retry.h"

namespace zu {

namespace {

int openRetry(const char* path, int flags, mode_t mode = 0) { return OpenRetry(AT_FDCWD, path, flags | O_CLOEXEC, mode); }

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  const std::size_t n = path.size();
  for (std::size_t r = 0; r < n;) {
    const std::size_t e = std::min(path.find('/', r), n);
    const std::string_view comp = path.substr(r, e - r);
    r = e + 1;
    // ".." stays: the component before it may be a link, whose parent is elsewhere.
    // Only the root's parent is the root itself.
    if (comp.empty() || comp == "." || (comp == ".." && out == "/")) continue;
    if (!out.empty() && out != "/") out.push_back('/');
    out += comp;
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return CleanPath(s);
}

namespace internal {

void PushPathParts(std::vector<std::string>& todo, std::string_view p) {
  std::vector<std::string> parts;
  for (std::size_t pos = 0; pos < p.size();) {
    const std::size_t e = std::min(p.find('/', pos), p.size());
    if (e > pos) parts.emplace_back(p.substr(pos, e - pos));
    pos = e + 1;
  }
  if (!p.empty() && p.back() == '/' && !parts.empty()) parts.emplace_back(".");
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

LinkStep FollowLink(int dir, const char* name, int& links, std::vector<std::string>& todo, ReadLinkAtCall readLink) {
  LinkStep step;
  if (++links > kMaxLinks) {
    step.err = ELOOP;
    return step;
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t n = readLink(dir, name, target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
    step.err = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
    return step;
  }
  target.resize(static_cast<std::size_t>(n));
  // The text takes the link's place, in front of the rest.
  step.fromRoot = target[0] == '/';
  PushPathParts(todo, target);
  return step;
}

}  // namespace internal

int WorkingFolder(std::string& path) {
  path.clear();
  // Past PATH_MAX the system still names it (the C library walks up the folders then),
  // given room enough.
  std::string buf(PATH_MAX, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return errno;
    if (buf.size() >= (std::size_t{1} << 26)) return ENAMETOOLONG;
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  // A folder outside this process's root shows no path from "/".
  if (buf.empty() || buf[0] != '/') return ENOENT;
  path = CleanPath(buf);
  return 0;
}

namespace {

int openFolderAt(int at, const char* name) {
  return OpenRetry(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// RealPath, or with missingTail AbsolutePath.
AbsolutePathResult resolvePath(const std::string& path, bool missingTail) {
  AbsolutePathResult r;
  auto fail = [&r](int err) {
    r.path.clear();
    r.err = err;
    return r;
  };
  if (path.empty()) return fail(ENOENT);
  if (NamesNoFile(path)) return fail(EINVAL);
  // The system takes no path of PATH_MAX bytes or more, whatever its parts.
  if (path.size() >= PATH_MAX) return fail(ENAMETOOLONG);
  // Resolved as the system does: one component after the other, from the root or the
  // working folder (whose path has no link). done holds the resolved path, link-free,
  // so ".." takes its last component away; dir is the folder it names, held open, so
  // that no lookup needs its text.
  std::string done;
  Fd dir;
  if (path[0] != '/') {
    if (const int err = WorkingFolder(done); err != 0) {
      r.workingFolder = true;
      return fail(err);
    }
    if (done == "/") done.clear();
    dir.reset(openRetry(".", O_PATH | O_DIRECTORY));
  } else {
    dir.reset(openRetry("/", O_PATH | O_DIRECTORY));
  }
  if (dir.get() < 0) return fail(errno);
  std::vector<std::string> todo;
  internal::PushPathParts(todo, path);
  std::vector<std::string> rest;  // below the first component that is not there
  int links = 0;
  bool folder = true;  // what done names is a folder
  while (!todo.empty()) {
    const std::string comp = std::move(todo.back());
    todo.pop_back();
    if (!rest.empty()) {
      if (comp == "..") rest.pop_back();
      else if (comp != ".") rest.push_back(comp);
      continue;
    }
    // Anything after a component needs it to be a folder ("file/." or "file/.." fail).
    if (!folder) return fail(ENOTDIR);
    if (comp == ".") continue;
    if (comp == "..") {
      Fd up(openFolderAt(dir.get(), ".."));
      if (up.get() < 0) return fail(errno);
      dir = std::move(up);
      done.resize(std::min(done.rfind('/'), done.size()));  // at the root, the root
      continue;
    }
    struct stat st{};
    if (::fstatat(dir.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err != ENOENT || !missingTail) return fail(err);
      rest.push_back(comp);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      const internal::LinkStep step = internal::FollowLink(dir.get(), comp.c_str(), links, todo, ::readlinkat);
      if (step.err != 0) return fail(step.err);
      // An absolute text starts again at the root.
      if (step.fromRoot) {
        Fd root(openRetry("/", O_PATH | O_DIRECTORY));
        if (root.get() < 0) return fail(errno);
        dir = std::move(root);
        done.clear();
      }
      continue;
    }
    folder = S_ISDIR(st.st_mode);
    // The folder is entered only when something below it is still to be looked up.
    if (folder && !todo.empty()) {
      Fd next(openFolderAt(dir.get(), comp.c_str()));
      if (next.get() < 0) return fail(errno);
      dir = std::move(next);
    }
    done += "/" + comp;
  }
  for (const std::string& c : rest) done += "/" + c;
  r.path = done.empty() ? "/" : done;
  return r;
}

}  // namespace

std::string RealPath(const std::string& path) { return resolvePath(path, false).path; }

AbsolutePathResult AbsolutePath(const std::string& path) { return resolvePath(path, true); }

bool NamesNoFile(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool Exists(const std::string& path) {
  struct stat st{};
  return !NamesNoFile(path) && ::lstat(path.c_str(), &st) == 0;
}

int LookupError(const std::string& path, bool followLinks) {
  if (NamesNoFile(path)) return ENOENT;
  struct stat st{};
  return (followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 ? 0 : errno;
}

bool IsAbsence(int err) { return err == ENOENT || err == ENOTDIR; }

std::string NotFoundReason(int err) { return err == 0 || IsAbsence(err) ? std::string() : InParens(err); }

std::int64_t FileSize(const std::string& path) {
  struct stat st{};
  if (NamesNoFile(path) || ::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size;
}

bool Is_File(const std::string& path) {
  struct stat st{};
  return !NamesNoFile(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Is_Dir(const std::string& path) {
  struct stat st{};
  return !NamesNoFile(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MkDir(const std::string& path) {
  struct stat st{};
  if (NamesNoFile(path)) return false;
  if (::stat(path.c_str(), &st) == 0) return false;
  if (errno != ENOENT) return false;
  return RetryOnEintr([&] { return ::mkdir(path.c_str(), 0755); }) == 0;
}

bool Is_WritableDir(const std::string& path) { return MakeFolder(path) == 0; }

int MakeFolder(const std::string& path) {
  if (NamesNoFile(path)) return EINVAL;
  if (RetryOnEintr([&] { return ::mkdir(path.c_str(), 0755); }) == 0) return 0;
  const int err = errno;
  // A folder there already, or one made meanwhile, is what was asked for.
  return Is_Dir(path) ? 0 : err;
}

void Remove(const std::string& path) {
  if (!NamesNoFile(path)) RetryOnEintr([&] { return ::unlink(path.c_str()); });
}

std::string Basename(std::string_view path, std::string_view suffix) {
  if (path.empty()) return "";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string base;
  if (path == "/") {
    base = "/";
  } else {
    const std::size_t i = path.rfind('/');
    base = std::string(i == std::string_view::npos ? path : path.substr(i + 1));
  }
  if (!suffix.empty() && base.size() >= suffix.size() &&
      std::string_view(base).substr(base.size() - suffix.size()) == suffix) {
    base.resize(base.size() - suffix.size());
  }
  return base;
}

std::string Ext(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/') break;
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::tuple<std::string, std::string, std::string> SplitPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string folder, rest;
  if (slash == std::string_view::npos) {
    rest = std::string(path);
  } else {
    folder = std::string(path.substr(0, slash + 1));
    rest = std::string(path.substr(slash + 1));
  }
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string::npos) return {folder, rest, ""};
  return {folder, rest.substr(0, dot), rest.substr(dot)};
}

std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  (void)ListFolder(dir, names);
  return names;
}

int ListFolder(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  if (NamesNoFile(dir)) return EINVAL;
  const int fd = openRetry(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  DIR* d = nullptr;
  while ((d = ::fdopendir(fd)) == nullptr && errno == EINTR) {
  }
  if (d == nullptr) {
    const int err = errno;
    (void)CloseFd(fd);
    return err;
  }
  // readdir tells an error from the end only by errno; after EINTR it reads the same
  // entries again.
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  if (err != 0) {
    names.clear();
    return err;
  }
  std::sort(names.begin(), names.end());  // byte order
  return 0;
}

std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string FolderPart(const std::string& path) {
  std::string dir = FolderAndName(path).first;
  return dir.empty() ? "." : dir;
}

}  // namespace zu
