/*
 * Gives the engine a message-free stat of a path, plus thin forwards to the zu positioned read and
 * whole-file write.
 */
#include "engine/file_io.h"

#include <sys/stat.h>

#include "zu/files.h"  // ReadAt, WriteAll

namespace algos {

FileStat StatPath(const std::string& path) {
  FileStat st;
  struct stat sb {};
  // An empty path or a failed stat returns the default record: not existing, not regular, size
  // zero.
  if (path.empty() || ::stat(path.c_str(), &sb) != 0) return st;
  st.exists = true;
  st.regular = S_ISREG(sb.st_mode);
  st.size = st.regular ? static_cast<std::int64_t>(sb.st_size) : 0;
  return st;
}

std::size_t PreadFull(int fd, void* buf, std::size_t n, std::int64_t off) {
  const std::int64_t got = zu::ReadAt(fd, buf, n, off);
  // A negative result from zu::ReadAt, an error, is reported as zero bytes read.
  return got < 0 ? 0 : static_cast<std::size_t>(got);
}

bool WriteFull(int fd, const void* buf, std::size_t n) { return zu::WriteAll(fd, buf, n); }

}  // namespace algos
