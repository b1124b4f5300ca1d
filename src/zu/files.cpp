/*
 * Descriptor I/O, whole-file reads and writes, lexical and symbolic-link path resolution, globbing
 * and path splitting for the zu namespace. The public functions route their writes through
 * writeAll and their reads through readUpTo or ReadAt, which loop over short transfers and EINTR.
 * File wraps an Fd and, when not owned, detaches the number instead of closing it, so the standard
 * streams stay open. Path functions first reject strings holding a NUL byte through NamesNoFile.
 * Glob validates the whole pattern once, then lists folders through ListFolder and matches each
 * name against one component with matchName.
 */
#include "zu/files.h"
#include "zu/internal.h"  // DecodeUtf8
#include "zu/places.h"    // OpenRetry
#include "zu/retry.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zu {

namespace {

// Reads errno at the call, so it must run before any other call can overwrite errno.
std::error_code lastError() { return {errno, std::system_category()}; }

std::span<const std::uint8_t> asBytes(std::string_view s) {
  // A view over the same bytes, valid only while the string's storage lives.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string errnoText(int e) {
  // strerror is not thread safe; the GNU strerror_r returns its text.
  char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU variant returns a char* that may point to a static string rather than buf, so that
  // pointer is returned, not buf.
  return strerror_r(e, buf, sizeof buf);
#else
  // The XSI variant returns an int; on failure the text falls back to "error N".
  if (strerror_r(e, buf, sizeof buf) != 0) return "error " + std::to_string(e);
  return buf;
#endif
}

// Writes all bytes to fd, looping over partial writes and EINTR.
WriteResult writeAll(int fd, std::span<const std::uint8_t> data) {
  std::int64_t done = 0;
  while (!data.empty()) {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking descriptor (a console handed over that way): wait for room.
        pollfd p{fd, POLLOUT, 0};
        // poll waits with no timeout for POLLOUT; on success or EINTR the write is tried again,
        // and any other poll failure falls through with poll's errno.
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return {done, lastError()};
    }
    // A zero-byte write of a non-empty span would loop forever, so it is reported as an I/O error.
    if (n == 0) return {done, std::make_error_code(std::errc::io_error)};
    done += n;
    // For example, with 10 bytes and a write of 4, done becomes 4 and the span keeps the last 6.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {done, {}};
}

// Up to maxBytes (all when negative) from fd: by position from the start, or by read
// from the descriptor's offset (a pipe or a terminal has no positions). nullopt on an
// error.
std::optional<std::string> readUpTo(int fd, std::int64_t maxBytes, bool fromStart) {
  if (fd < 0) return std::nullopt;
  std::string out;
  // The size is a hint only (a file may grow or show 0), but spares the regrowth.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(maxBytes >= 0 ? std::min<std::int64_t>(st.st_size, maxBytes) : st.st_size));
  char buf[65536];
  // A negative maxBytes sets no cap, so the loop ends only at end of file or on an error.
  while (maxBytes < 0 || std::int64_t(out.size()) < maxBytes) {
    std::size_t want = sizeof buf;
    // want is the smaller of the buffer and what is left: with maxBytes 100000 and 65536 bytes
    // read, want is 34464.
    if (maxBytes >= 0 && std::int64_t(want) > maxBytes - std::int64_t(out.size()))
      want = static_cast<std::size_t>(maxBytes - std::int64_t(out.size()));
    const ssize_t r = RetryOnEintr([&] {
      // pread's position is the byte count read so far, so the descriptor's offset neither matters
      // nor moves; read advances it.
      return fromStart ? ::pread(fd, buf, want, static_cast<off_t>(out.size())) : ::read(fd, buf, want);
    });
    // An error discards whatever was already read.
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

// O_CLOEXEC is always added, so these descriptors are not inherited across exec.
int openRetry(const char* path, int flags, mode_t mode = 0) { return OpenRetry(AT_FDCWD, path, flags | O_CLOEXEC, mode); }

}  // namespace

// ---- descriptors ----

std::int64_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t off) {
  if (fd < 0 || off < 0) return -1;
  std::size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    const ssize_t r = RetryOnEintr(
        [&] { return ::pread(fd, p + done, n - done, static_cast<off_t>(off) + static_cast<off_t>(done)); });
    if (r < 0) return -1;
    // End of file: the short count is returned, not an error.
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(done);
}

bool WriteAll(int fd, const void* buf, std::size_t n) {
  if (fd < 0) {
    // Sets errno like a failed write would, so callers read one contract for every failure.
    errno = EBADF;
    return false;
  }
  const WriteResult r = writeAll(fd, {static_cast<const std::uint8_t*>(buf), n});
  // The error code's value is an errno number from writeAll, put back into errno.
  if (r.err) errno = r.err.value();
  return !r.err;
}

std::optional<std::string> ReadFromStart(int fd, std::int64_t maxBytes) { return readUpTo(fd, maxBytes, true); }

std::int64_t DescriptorLimit() {
  struct rlimit lim {};
  // Both an unlimited soft limit and one beyond int64 give INT64_MAX.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY ||
      lim.rlim_cur > static_cast<rlim_t>(INT64_MAX))
    return INT64_MAX;
  return static_cast<std::int64_t>(lim.rlim_cur);
}

std::int64_t OpenDescriptors() {
  const std::int64_t limit = DescriptorLimit();
  // The system lists them, the listing's own descriptor among them.
  if (const int fd = OpenRetry(AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    // On success fdopendir takes over fd and closedir closes it; on failure fd is closed here.
    if (DIR* d = ::fdopendir(fd)) {
      std::int64_t n = 0;
      // readdir signals both the end and an error with null, so errno is cleared to tell them
      // apart.
      errno = 0;
      while (const dirent* e = ::readdir(d)) {
        std::int64_t number = 0;
        const std::string_view name(e->d_name);
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
        // Only all-digit names count, which skips "." and "..", and only those below the limit
        // other than the listing's own descriptor.
        if (ec == std::errc() && end == name.data() + name.size() && number < limit && number != fd) ++n;
      }
      // errno is read before closedir can change it; a failed listing falls through to probing.
      const bool whole = errno == 0;
      ::closedir(d);
      if (whole) return n;
    } else {
      (void)CloseFd(fd);
    }
  }
  // No /proc, or no descriptor left to list it: each number below the limit asked.
  const std::int64_t probed = std::min<std::int64_t>(limit, 1 << 20);
  std::int64_t n = 0;
  for (std::int64_t fd = 0; fd < probed; ++fd)
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++n;
  return n;
}

// ---- File ----

File::~File() {
  // For a non-owned descriptor, release detaches the number so the Fd member does not close it.
  if (!owned_) (void)fd_.release();
}

WriteResult File::Write(std::span<const std::uint8_t> data) {
  // A closed File writes nothing and reports bad_file_descriptor.
  if (fd_.get() < 0) return {0, std::make_error_code(std::errc::bad_file_descriptor)};
  return writeAll(fd_.get(), data);
}

WriteResult File::Write(std::string_view data) { return Write(asBytes(data)); }

std::int64_t File::Read(void* buf, std::size_t n) {
  if (fd_.get() < 0) return -1;
  // A single read, which may return fewer than n bytes.
  return RetryOnEintr([&] { return ::read(fd_.get(), buf, n); });
}

std::int64_t File::ReadAt(void* buf, std::size_t n, std::int64_t off) { return zu::ReadAt(fd_.get(), buf, n, off); }

std::int64_t File::Seek(std::int64_t off, int whence) {
  if (fd_.get() < 0) return -1;
  return ::lseek(fd_.get(), static_cast<off_t>(off), whence);
}

std::int64_t File::Size() const {
  struct stat st{};
  if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0) return -1;
  return st.st_size;
}

bool File::Close() {
  // A second Close reports false.
  if (fd_.get() < 0) return false;
  if (!owned_) {
    (void)fd_.release();
    return true;
  }
  return fd_.close();
}

File& Stdout() {
  // A function-local static, built once on the first call, with owned false so neither Close nor
  // destruction closes descriptor 1.
  static File f(1, "/dev/stdout", false);
  return f;
}
File& Stderr() {
  static File f(2, "/dev/stderr", false);
  return f;
}

void WriteStdout(std::string_view text) {
  // Empty text makes no write, and write errors are ignored.
  if (!text.empty()) (void)writeAll(1, asBytes(text));
}
void WriteStderr(std::string_view text) {
  if (!text.empty()) (void)writeAll(2, asBytes(text));
}

Writer NewWriter(File* fp) { return Writer(fp, fp); }

void WriteTo(Sink& w, std::string_view text) { (void)w.Write(asBytes(text)); }

// ---- whole files ----

std::string ReadFile(const std::string& path) {
  // Failure returns "", the same as an empty file, and prints only while ErrMsgLevel is above 0.
  auto fail = [&] {
    if (ErrMsgLevel.load() > 0) StdErr("Error: Failed to read the file - ", path, Newline);
    return std::string();
  };
  // A path with NUL gets -1 and so takes the failure path; Fd closes the descriptor on every
  // return.
  const Fd fd(NamesNoFile(path) ? -1 : openRetry(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return fail();
  std::optional<std::string> out = readUpTo(fd.get(), -1, false);
  if (!out) return fail();
  return std::move(*out);
}

std::int64_t WriteFile(const std::string& path, std::string_view content, std::string_view mode) {
  // mode is searched as a substring of "wa", so only "w", "a" and "wa" pass; "aw" or "r" gives -1
  // with no message.
  if (mode.empty() || std::string_view("wa").find(mode) == std::string_view::npos) return -1;
  // Only "w" truncates; "a" and "wa" append.
  const bool truncate = mode == "w";
  auto fail = [&](const char* op, int e) -> std::int64_t {
    if (ErrMsgLevel.load() > 0) {
      StdErr("Error: Failed to write the file (", op, " ", path, ": ", errnoText(e), ").", Newline);
    }
    return -1;
  };
  const int flags = O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND);
  if (NamesNoFile(path)) return fail("open", EINVAL);
  const int fd = openRetry(path.c_str(), flags, 0644);
  if (fd < 0) return fail("open", errno);
  // From here on File owns fd, so an early return closes it in the destructor.
  File f(fd, path);
  WriteResult r = f.Write(content);
  if (r.err) return fail("write", r.err.value());
  // An error reported by close also counts as a failed write.
  if (!f.Close()) return fail("close", errno);
  return static_cast<std::int64_t>(content.size());
}

std::unique_ptr<File> FOpen(const std::string& path, std::string_view mode) {
  int flags;
  // Only the exact strings "r", "w" and "a" are accepted; "rb" or "r+" give null without a
  // message.
  if (mode == "r") {
    flags = O_RDONLY;
  } else if (mode == "w") {
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  } else if (mode == "a") {
    flags = O_WRONLY | O_CREAT | O_APPEND;
  } else {
    return nullptr;
  }
  const int fd = NamesNoFile(path) ? -1 : openRetry(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (ErrMsgLevel.load() > 0) StdErr("Error: Failed to open the file - ", path, Newline);
    return nullptr;
  }
  return std::make_unique<File>(fd, path);
}

// ---- paths ----

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // dotdot is the length ".." cannot back up past: 1 after a leading "/", and just past the last
  // ".." kept at the front of a relative path.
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
      // Backs up to the previous '/' or to dotdot: "a/b/.." becomes "a", "/a/.." becomes "/", and
      // "a/.." becomes "" and then ".".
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
      // Puts a separator before every name except directly after the root or at the start.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Two empty parts give "", not the "." that CleanPath would return.
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  // The joined text is cleaned, so JoinPath("a/b", "../c") is "a/c".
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
  // s is where the component under scan starts, and v is where the last kept component starts;
  // both begin just after the leading '/'.
  std::size_t s = 1, v = 1;
  int links = 0;
  while (s < p.size()) {
    std::size_t e = p.find('/', s);
    if (e == std::string::npos) e = p.size();
    const std::string_view comp(p.data() + s, e - s);
    // Removes one separator of a doubled "//" and rescans from the same place.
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
      // Erases the previous component together with the ".." that follows it: "/a/b/../c" becomes
      // "/a//c", and the scan restarts from the root, so earlier components are checked again.
      p.erase(v, s + 2 - v);
      s = v = 1;
      continue;
    }
    // lstat on the prefix ending at this component sees a link itself instead of its target.
    const std::string prefix = p.substr(0, e);
    struct stat st{};
    if (::lstat(prefix.c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode)) {
      // After 16 links the walk gives up and returns "".
      if (++links > 16) return "";
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(prefix.c_str(), target.data(), target.size());
      // A result filling the whole buffer may have been cut short, so it fails too.
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return "";
      target.resize(static_cast<std::size_t>(n));
      const std::string tail = p.substr(e);
      // An absolute target replaces the prefix; a relative one is joined to the folder holding the
      // link, and the rest of the path follows: "/x/l/y" with l pointing to "../z" becomes "/z/y".
      if (!target.empty() && target[0] == '/') {
        p = JoinPath(target, tail);
      } else {
        p = JoinPath(JoinPath(p.substr(0, s), target), tail);
      }
      s = v = 1;
      continue;
    }
    // A kept component: v marks it and s moves past its separator.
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
  // 0 both for an empty file and for a failed stat, so callers cannot tell them apart.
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
  // An existing path of any kind, a directory included, makes this return false.
  if (::stat(path.c_str(), &st) == 0) return false;
  // stat failed; only a missing path lets mkdir be tried.
  if (errno != ENOENT) return false;
  return RetryOnEintr([&] { return ::mkdir(path.c_str(), 0755); }) == 0;
}

bool Is_WritableDir(const std::string& path) {
  // MkDir's result is ignored; the answer is whether a directory is there afterwards, with no test
  // of write permission.
  MkDir(path);
  return Is_Dir(path);
}

void Remove(const std::string& path) {
  // unlink's result is discarded.
  if (!NamesNoFile(path)) RetryOnEintr([&] { return ::unlink(path.c_str()); });
}

// ---- Glob ----

namespace {

bool isMeta(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

using internal::DecodeUtf8;

// Matches one class "[...]" at pattern position i against character c. Sets i past
// the class. nullopt when the class is malformed.
std::optional<bool> matchClass(std::string_view pat, std::size_t& i, char32_t c) {
  ++i;  // '['
  bool negate = false;
  if (i < pat.size() && pat[i] == '^') {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  for (;;) {
    if (i >= pat.size()) return std::nullopt;
    // A ']' directly after '[' or '[^' does not close the class; readChar then refuses it, so "[]"
    // is malformed and a literal ']' is written "\]".
    if (pat[i] == ']' && !first) {
      ++i;
      break;
    }
    first = false;
    auto readChar = [&](char32_t& out) -> bool {
      // An unescaped '-' or ']' cannot start or end a range; a backslash takes the next character
      // literally.
      if (i >= pat.size() || pat[i] == '-' || pat[i] == ']') return false;
      if (pat[i] == '\\') {
        ++i;
        if (i >= pat.size()) return false;
      }
      auto [cp, n] = DecodeUtf8(pat, i);
      out = cp;
      i += n;
      return true;
    };
    char32_t lo, hi;
    if (!readChar(lo)) return std::nullopt;
    hi = lo;
    // "[a-c]" gives lo 'a' and hi 'c'; a range with lo above hi matches nothing.
    if (i < pat.size() && pat[i] == '-') {
      ++i;
      if (!readChar(hi)) return std::nullopt;
    }
    if (lo <= c && c <= hi) matched = true;
  }
  return matched != negate;
}

// Checks that the pattern is well formed (classes closed, no trailing escape).
bool validPattern(std::string_view pat) {
  for (std::size_t i = 0; i < pat.size();) {
    if (pat[i] == '\\') {
      if (i + 1 >= pat.size()) return false;
      i += 2;
    } else if (pat[i] == '[') {
      // Called with character 0 only to check that the class closes; i is moved past it.
      if (!matchClass(pat, i, 0).has_value()) return false;
    } else {
      ++i;
    }
  }
  return true;
}

// Whole-name match of one path component: "*" any run of characters, "?" one
// character (UTF-8), "[...]" a class of characters, "\\" escapes.
bool matchName(std::string_view pat, std::string_view name) {
  std::size_t p = 0, n = 0;
  // starP is the pattern position just after the last '*', and starN is the name position where
  // that star's run ends.
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size()) {
      const char pc = pat[p];
      if (pc == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      // The name is decoded as UTF-8, so '?' and a class take a whole character, not one byte.
      const auto [cp, len] = DecodeUtf8(name, n);
      if (pc == '?') {
        ++p;
        n += len;
        continue;
      }
      if (pc == '[') {
        std::size_t q = p;
        // A malformed class counts as no match.
        if (matchClass(pat, q, cp).value_or(false)) {
          p = q;
          n += len;
          continue;
        }
      } else {
        char lit = pc;
        std::size_t q = p + 1;
        // A trailing backslash with nothing after it is compared as a literal backslash.
        if (pc == '\\' && p + 1 < pat.size()) {
          lit = pat[p + 1];
          q = p + 2;
        }
        if (lit == name[n]) {
          p = q;
          ++n;
          continue;
        }
      }
    }
    // On a mismatch the last star takes one more character and matching resumes: "*.c" against
    // "a.c" fails at 'a', then the star takes "a" and ".c" matches.
    if (starP != std::string_view::npos) {
      p = starP;
      starN += DecodeUtf8(name, starN).second;
      n = starN;
      continue;
    }
    return false;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

void globDir(const std::string& dir, std::string_view pat, std::vector<std::string>& out) {
  if (!Is_Dir(dir)) return;
  for (const std::string& name : FolderNames(dir)) {
    // JoinPath cleans the result, so with dir "." a match is stored as "x", not "./x".
    if (matchName(pat, name)) out.push_back(JoinPath(dir, name));
  }
}

std::vector<std::string> globImpl(const std::string& pattern) {
  std::vector<std::string> out;
  if (!HasGlobMeta(pattern)) {
    if (Exists(pattern)) out.push_back(pattern);
    return out;
  }
  // Only the last component is matched here; a folder part with wildcards is globbed by recursion.
  const std::size_t slash = pattern.rfind('/');
  const std::string file = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  // The folder part without its trailing separators ("." when empty).
  std::string_view dv = slash == std::string::npos ? std::string_view(".") : std::string_view(pattern).substr(0, slash + 1);
  while (dv.size() > 1 && dv.back() == '/') dv.remove_suffix(1);
  const std::string dir(dv);
  if (!HasGlobMeta(dir) || Is_Dir(dir)) {  // a folder that exists is itself, as above
    globDir(dir, file, out);
    return out;
  }
  // Each matching folder is listed in turn, so names are in byte order within each folder.
  for (const std::string& d : globImpl(dir)) globDir(d, file, out);
  return out;
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view name) {
  return validPattern(pattern) && matchName(pattern, name);
}

bool HasGlobMeta(std::string_view pattern) {
  return std::any_of(pattern.begin(), pattern.end(), isMeta);
}

std::vector<std::string> Glob(const std::string& pattern) {
  if (NamesNoFile(pattern)) return {};
  // A path that exists is itself, even when its name holds pattern bytes ("x[1].pdb").
  if (Exists(pattern)) return {pattern};
  // The whole pattern is validated once, before any recursion.
  if (!validPattern(pattern)) return {};
  return globImpl(pattern);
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
  // Basename("x/a.txt", ".txt") is "a"; a name equal to the suffix becomes "".
  if (!suffix.empty() && base.size() >= suffix.size() &&
      std::string_view(base).substr(base.size() - suffix.size()) == suffix) {
    base.resize(base.size() - suffix.size());
  }
  return base;
}

std::string Ext(std::string_view path) {
  // The scan stops at a '/', so "a.b/c" has no extension, while ".bashrc" is all extension.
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
  // "a/b.tar.gz" splits into "a/", "b.tar" and ".gz".
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string::npos) return {folder, rest, ""};
  return {folder, rest.substr(0, dot), rest.substr(dot)};
}

[[noreturn]] void ExitStatus(std::string_view text, int status) {
  WriteStdout(text);
  // _Exit does not flush C stdio buffers, so every stream is flushed first.
  std::fflush(nullptr);
  // Static destructors must not run while worker threads may still be alive.
  std::_Exit(status);
}

std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  (void)ListFolder(dir, names);
  return names;
}

int ListFolder(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  if (NamesNoFile(dir)) return EINVAL;
  // An empty folder name opens the working folder.
  const int fd = openRetry(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  DIR* d = nullptr;
  // fdopendir is retried while it fails with EINTR.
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
    // A listing that fails part-way returns no names at all.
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

// ---- small files and the system's reason ----

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
  // O_NOFOLLOW makes a link in the last component fail to open, and O_NONBLOCK keeps a FIFO from
  // blocking the open; fstat then accepts only regular files.
  const Fd fd(NamesNoFile(path) ? -1 : openRetry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  struct stat sb;
  if (fd.get() < 0 || ::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(sb.st_size) > limit) return std::nullopt;
  // The size is no promise (a file that grows, a /proc file that shows 0): read to the
  // end, one byte past the limit at most, to see that it holds more.
  const std::int64_t cap =
      limit >= static_cast<std::size_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(limit) + 1;
  std::optional<std::string> out = ReadFromStart(fd.get(), cap);
  if (out && out->size() > limit) return std::nullopt;
  return out;
}

std::string ReasonOf(int err) {
  std::string r = errnoText(err);
  // The first letter is lowered only when the second is not a capital: "No such file" becomes "no
  // such file", while "RFS..." keeps its capitals.
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

std::string InParens(int err) { return " (" + ReasonOf(err) + ")"; }

}  // namespace zu
