/*
 * Reads, writes and opens files by path, one call each. A path that NamesNoFile rejects is never
 * opened. ReadFile, WriteFile and FOpen print an error line only while ErrMsgLevel is above 0, and
 * ReadSmallFile fails with no message. Every descriptor opened here is close-on-exec.
 */
#include "zu/wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

#include "zu/console.h"   // StdErr
#include "zu/init.h"      // ErrMsgLevel
#include "zu/internal.h"  // ReadUpTo, ErrnoText
#include "zu/paths.h"     // NamesNoFile

namespace zu {

namespace {

// AT_FDCWD resolves a relative path against the current directory.
int openRetry(const char* path, int flags, mode_t mode = 0) { return OpenRetry(AT_FDCWD, path, flags | O_CLOEXEC, mode); }

}  // namespace

std::string ReadFile(const std::string& path) {
  auto fail = [&] {
    if (ErrMsgLevel.load() > 0) StdErr("Error: Failed to read the file - ", path, Newline);
    return std::string();
  };
  const Fd fd(NamesNoFile(path) ? -1 : openRetry(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return fail();
  std::optional<std::string> out = internal::ReadUpTo(fd.get(), -1, false);
  if (!out) return fail();
  return std::move(*out);
}

std::int64_t WriteFile(const std::string& path, std::string_view content, std::string_view mode) {
  // Only substrings of "wa" pass: "w", "a" and "wa", while "aw" gives npos. The empty check is
  // needed because find of an empty view returns 0.
  if (mode.empty() || std::string_view("wa").find(mode) == std::string_view::npos) return -1;
  const bool truncate = mode == "w";
  auto fail = [&](const char* op, int e) -> std::int64_t {
    if (ErrMsgLevel.load() > 0) {
      StdErr("Error: Failed to write the file (", op, " ", path, ": ", internal::ErrnoText(e), ").", Newline);
    }
    return -1;
  };
  const int flags = O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND);
  if (NamesNoFile(path)) return fail("open", EINVAL);
  const int fd = openRetry(path.c_str(), flags, 0644);
  // errno is passed by value, so the message shows the open's own error.
  if (fd < 0) return fail("open", errno);
  File f(fd, path);
  WriteResult r = f.Write(content);
  if (r.err) return fail("write", r.err.value());
  // A failed close gives -1 even though the write reported no error.
  if (!f.Close()) return fail("close", errno);
  // Success counts the whole content, not r.n.
  return static_cast<std::int64_t>(content.size());
}

std::unique_ptr<File> FOpen(const std::string& path, std::string_view mode) {
  int flags;
  if (mode == "r") {
    flags = O_RDONLY;
  } else if (mode == "w") {
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  } else if (mode == "a") {
    flags = O_WRONLY | O_CREAT | O_APPEND;
  } else {
    // Unlike WriteFile, this does not accept "wa".
    return nullptr;
  }
  const int fd = NamesNoFile(path) ? -1 : openRetry(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (ErrMsgLevel.load() > 0) StdErr("Error: Failed to open the file - ", path, Newline);
    return nullptr;
  }
  return std::make_unique<File>(fd, path);
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
  // O_NOFOLLOW fails on a link as the last part of the path. O_NONBLOCK keeps the open of a FIFO
  // from waiting for a writer, and the S_ISREG check then rejects the FIFO.
  const Fd fd(NamesNoFile(path) ? -1 : openRetry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  struct stat sb;
  if (fd.get() < 0 || ::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(sb.st_size) > limit) return std::nullopt;
  // The size is no promise (a file that grows, a /proc file that shows 0): read to the
  // end, one byte past the limit at most, to see that it holds more.
  const std::int64_t cap =
      limit >= static_cast<std::size_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(limit) + 1;
  // With limit 100, the read stops at 101 bytes, and a 101-byte result is rejected below.
  std::optional<std::string> out = ReadFromStart(fd.get(), cap);
  if (out && out->size() > limit) return std::nullopt;
  return out;
}

}  // namespace zu
