/*
 * Wraps POSIX descriptors. Fd owns one and closes it through CloseFd, and File builds reads,
 * writes, seeks and sizes on an Fd. Free functions read and write whole buffers, open only regular
 * files, and count open descriptors. The read, pread and write loops retry EINTR through
 * RetryOnEintr, and writeAll is the one write loop behind both WriteAll and File::Write.
 */
#include "zu/fd.h"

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

#include "zu/internal.h"  // ReadUpTo
#include "zu/paths.h"     // NamesNoFile
#include "zu/places.h"    // PlaceSystemCalls: the calls a test counts
#include "zu/retry.h"
#include "zu/writer.h"

namespace zu {

namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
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
        // poll waits with no timeout, and a poll broken by a signal also loops back to retry the
        // write. Any other poll failure returns its errno with the bytes written so far.
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return {done, lastError()};
    }
    // A write that accepts 0 bytes of a non-empty buffer would spin forever, so it ends as an I/O
    // error.
    if (n == 0) return {done, std::make_error_code(std::errc::io_error)};
    done += n;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {done, {}};
}

}  // namespace

namespace internal {

std::optional<std::string> ReadUpTo(int fd, std::int64_t maxBytes, bool fromStart, std::int64_t sizeHint) {
  if (fd < 0) return std::nullopt;
  std::string out;
  // The size is a hint only (a file may grow or show 0), but spares the regrowth.
  if (sizeHint < 0) {
    struct stat st {};
    // Only a regular file's st_size is taken as the hint. Other kinds of descriptor keep no hint,
    // and the buffer grows as bytes arrive.
    if (PlaceSystemCalls().fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) sizeHint = st.st_size;
  }
  if (sizeHint > 0)
    out.reserve(static_cast<std::size_t>(maxBytes >= 0 ? std::min<std::int64_t>(sizeHint, maxBytes) : sizeHint));
  char buf[65536];
  // A negative maxBytes reads to end of file. Otherwise want is cut so the total never exceeds
  // maxBytes; for example, maxBytes 100000 reads 65536 and then 34464.
  while (maxBytes < 0 || std::int64_t(out.size()) < maxBytes) {
    std::size_t want = sizeof buf;
    if (maxBytes >= 0 && std::int64_t(want) > maxBytes - std::int64_t(out.size()))
      want = static_cast<std::size_t>(maxBytes - std::int64_t(out.size()));
    const ssize_t r = RetryOnEintr([&] {
      // pread at the count read so far walks the file from offset 0 without moving the
      // descriptor's own offset.
      return fromStart ? ::pread(fd, buf, want, static_cast<off_t>(out.size())) : ::read(fd, buf, want);
    });
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

}  // namespace internal

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check, a self-move would close the descriptor through reset and then store -1.
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) {
  (void)close();
  fd_ = fd;
}

int CloseFd(int fd) {
  if (fd < 0) return EBADF;
  // The error is returned rather than left in errno alone, so callers can hold it while other
  // calls change errno.
  if (PlaceSystemCalls().close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

bool Fd::close() {
  if (fd_ < 0) return false;
  const int err = CloseFd(release());
  // CloseFd reports the error by value, so it is copied back into errno for callers of close.
  if (err != 0) errno = err;
  return err == 0;
}

int OpenRetry(int at, const char* path, int flags, mode_t mode) {
  return RetryOnEintr([&] { return PlaceSystemCalls().openat(at, path, flags, mode); });
}

RegularFile OpenRegularFile(const std::string& path, bool blockingReads) {
  using Fault = RegularFile::Fault;
  RegularFile out;
  const auto fail = [&out](Fault fault, int err) {
    out.fault = fault;
    out.err = err;
  };
  // False, with the fault, for anything but a regular file.
  const auto regular = [&fail](const struct stat& st) {
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode))
      fail(Fault::Folder, EISDIR);
    else
      fail(Fault::NotRegular, 0);
    return false;
  };
  struct stat st {};
  // This check runs before c_str(), which would otherwise end the path at its first NUL and name a
  // different file.
  if (NamesNoFile(path)) {
    fail(Fault::Failed, ENOENT);
    return out;
  }
  if (PlaceSystemCalls().fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0) {
    fail(Fault::Failed, errno);
    return out;
  }
  if (!regular(st)) return out;
  Fd fd(OpenRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || PlaceSystemCalls().fstat(fd.get(), &st) != 0) {
    fail(Fault::Failed, errno);
    return out;
  }
  if (!regular(st)) return out;
  if (blockingReads) {
    // These fcntl calls go straight to the system, not through PlaceSystemCalls().
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      fail(Fault::Failed, errno);
      return out;
    }
  }
  out.fd = std::move(fd);
  out.size = static_cast<std::int64_t>(st.st_size);
  return out;
}

// ---- descriptors ----

std::int64_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t off) {
  if (fd < 0 || off < 0) return -1;
  std::size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    const ssize_t r = RetryOnEintr(
        [&] { return ::pread(fd, p + done, n - done, static_cast<off_t>(off) + static_cast<off_t>(done)); });
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(done);
}

bool WriteAll(int fd, const void* buf, std::size_t n) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  const WriteResult r = writeAll(fd, {static_cast<const std::uint8_t*>(buf), n});
  if (r.err) errno = r.err.value();
  return !r.err;
}

std::optional<std::string> ReadFromStart(int fd, std::int64_t maxBytes, std::int64_t sizeHint) {
  return internal::ReadUpTo(fd, maxBytes, true, sizeHint);
}

std::int64_t DescriptorLimit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY ||
      lim.rlim_cur > static_cast<rlim_t>(INT64_MAX))
    return INT64_MAX;
  return static_cast<std::int64_t>(lim.rlim_cur);
}

#ifndef KORVU_RUNTIME_DESCRIPTORS
#define KORVU_RUNTIME_DESCRIPTORS 0  // a plain build's runtime opens none behind its back
#endif

std::int64_t OpenDescriptors() {
  constexpr std::int64_t runtime = KORVU_RUNTIME_DESCRIPTORS;
  const std::int64_t limit = DescriptorLimit();
  // The system lists them, the listing's own descriptor among them.
  if (const int fd = OpenRetry(AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    if (DIR* d = ::fdopendir(fd)) {
      std::int64_t n = 0;
      // readdir tells an error from the end only by errno; after EINTR it reads on.
      for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr && errno == EINTR) continue;
        if (e == nullptr) break;
        std::int64_t number = 0;
        const std::string_view name(e->d_name);
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
        // Only names that parse wholly as a number below the limit count, and the listing's own
        // descriptor is left out. "." and ".." fail the parse.
        if (ec == std::errc() && end == name.data() + name.size() && number < limit && number != fd) ++n;
      }
      // errno still 0 here means readdir reached the end rather than failing. A failed listing
      // falls through to probing each number.
      const bool whole = errno == 0;
      ::closedir(d);
      if (whole) return n + runtime;
    } else {
      (void)CloseFd(fd);
    }
  }
  // No /proc, or no descriptor left to list it: each number below the limit asked.
  const std::int64_t probed = std::min<std::int64_t>(limit, 1 << 20);
  std::int64_t n = 0;
  for (std::int64_t fd = 0; fd < probed; ++fd)
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++n;
  return n + runtime;
}

// ---- File ----

File::~File() {
  // A File that does not own its descriptor, such as standard output, releases it here so the Fd
  // destructor leaves it open.
  if (!owned_) (void)fd_.release();
}

WriteResult File::Write(std::span<const std::uint8_t> data) {
  if (fd_.get() < 0) return {0, std::make_error_code(std::errc::bad_file_descriptor)};
  return writeAll(fd_.get(), data);
}

WriteResult File::Write(std::string_view data) { return Write(asBytes(data)); }

std::int64_t File::Read(void* buf, std::size_t n) {
  if (fd_.get() < 0) return -1;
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
  if (fd_.get() < 0) return false;
  if (!owned_) {
    (void)fd_.release();
    return true;
  }
  return fd_.close();
}

File& Stdout() {
  // Built once on first use. Passing false for owned keeps descriptors 1 and 2 open through Close
  // and destruction.
  static File f(1, "/dev/stdout", false);
  return f;
}
File& Stderr() {
  static File f(2, "/dev/stderr", false);
  return f;
}

Writer NewWriter(File* fp) { return Writer(fp, fp); }

// Any error the sink reports is dropped.
void WriteTo(Sink& w, std::string_view text) { (void)w.Write(asBytes(text)); }

}  // namespace zu
