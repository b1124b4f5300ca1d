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

#include "zu/fd.h"  // CloseFd, OpenRetry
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
  std::size_t dotdot = out.size();  // where ".." can no longer back up
  std::size_t r = rooted ? 1 : 0;
  const std::size_t n = path.size();
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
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

std::string RealPath(const std::string& path) {
  if (path.empty() || NamesNoFile(path)) return "";
  std::string p;
  if (path[0] == '/') {
    p = path;
  } else {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return "";
    p = JoinPath(buf, path);
  }
  std::size_t s = 1, v = 1;
  int links = 0;
  while (s < p.size()) {
    std::size_t e = p.find('/', s);
    if (e == std::string::npos) e = p.size();
    const std::string_view comp(p.data() + s, e - s);
    if (comp.empty()) {
      p.erase(s, 1);
      continue;
    }
    if (comp == ".") {
      // A final "." takes the separator before it along.
      if (s + 2 < p.size()) {
        p.erase(s, 2);
      } else {
        p.resize(p.size() - 2);
      }
      continue;
    }
    if (comp == "..") {
      p.erase(v, s + 2 - v);
      s = v = 1;
      continue;
    }
    const std::string prefix = p.substr(0, e);
    struct stat st{};
    if (::lstat(prefix.c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode)) {
      if (++links > 16) return "";
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(prefix.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return "";
      target.resize(static_cast<std::size_t>(n));
      const std::string tail = p.substr(e);
      if (!target.empty() && target[0] == '/') {
        p = JoinPath(target, tail);
      } else {
        p = JoinPath(JoinPath(p.substr(0, s), target), tail);
      }
      s = v = 1;
      continue;
    }
    v = s;
    s = e + 1;
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // An absolute path that folds away entirely is the root.
  if (p.empty()) return "/";
  return p;
}

bool NamesNoFile(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool Exists(const std::string& path) {
  struct stat st{};
  return !NamesNoFile(path) && ::lstat(path.c_str(), &st) == 0;
}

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

bool Is_WritableDir(const std::string& path) {
  MkDir(path);
  return Is_Dir(path);
}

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
