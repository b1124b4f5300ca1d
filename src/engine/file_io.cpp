#include "engine/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zu/places.h"  // OpenRetry

namespace algos {

FileStat StatPath(const std::string& path) {
  FileStat st;
  struct stat sb {};
  if (path.empty() || ::stat(path.c_str(), &sb) != 0) return st;
  st.exists = true;
  st.regular = S_ISREG(sb.st_mode);
  st.size = st.regular ? static_cast<std::int64_t>(sb.st_size) : 0;
  return st;
}

int OpenRead(const std::string& path) {
  if (path.empty()) return -1;
  return zu::OpenRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
}

std::size_t PreadFull(int fd, void* buf, std::size_t n, std::int64_t off) {
  if (fd < 0 || off < 0) return 0;
  auto* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(off + std::int64_t(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

bool WriteFull(int fd, const void* buf, std::size_t n) {
  if (fd < 0) return false;
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::int64_t maxBytes) {
  const int fd = OpenRead(path);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  bool ok = true;
  while (maxBytes < 0 || std::int64_t(out.size()) < maxBytes) {
    std::size_t want = sizeof buf;
    if (maxBytes >= 0 && std::int64_t(want) > maxBytes - std::int64_t(out.size()))
      want = static_cast<std::size_t>(maxBytes - std::int64_t(out.size()));
    const ssize_t r = ::read(fd, buf, want);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace algos
