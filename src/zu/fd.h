#pragma once
// Descriptors: the owner every open descriptor has, the one close rule, and the reads
// and writes that loop until done.
//
// Everything here may be called from any thread.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zu/writer.h"  // Sink, WriteResult

namespace zu {

// Closes fd once, through PlaceSystemCalls().close: 0, or the error close reported
// (EBADF for fd < 0). Never retried, and a close that a signal interrupts counts as
// done: the descriptor is gone by then (Linux releases it first), and a second close
// could hit a descriptor another thread has just been given. The one close rule of
// the project. Async-signal-safe.
int CloseFd(int fd);

// An open descriptor, closed at the end (never a negative one). Every descriptor the
// foundation owns is closed here, by CloseFd.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes now; false when close reported an error (errno says which) or nothing was
  // open.
  bool close();

 private:
  int fd_;
};

// openat, tried again while a signal interrupts it; -1 with errno on failure.
int OpenRetry(int at, const char* path, int flags, mode_t mode = 0);

// A regular file open for reading, or why none was opened.
struct RegularFile {
  enum class Fault : std::uint8_t {
    None,        // fd is open, on a file of size bytes
    Failed,      // the look, the open or the look at the opened file failed: err
    Folder,      // a folder (err EISDIR)
    NotRegular,  // a FIFO, a device or a socket (err 0)
  };
  Fd fd;
  std::int64_t size = 0;
  Fault fault = Fault::None;
  int err = 0;
};
// Opens path (links followed) for reading when it is a regular file. It looks first,
// so that no device is opened (a device may act on its opening); the open does not
// wait and takes no terminal for the process's own, and the file judged is the one
// opened, so a FIFO put in its place after the look is refused too and never holds the
// run. A path holding a NUL byte names no file (ENOENT). It costs one look, one open
// (tried again while a signal interrupts it) and one look at the opened file, all
// through PlaceSystemCalls(). The descriptor keeps O_NONBLOCK, which the reads of a
// regular file do not heed, unless blockingReads asks for reads that wait as usual
// (two calls more).
RegularFile OpenRegularFile(const std::string& path, bool blockingReads = false);

// Reads n bytes at offset off, looping over short reads and EINTR until n bytes or the
// end of the file; the bytes read, or -1 on an error (what was read before it stays in
// buf). -1 also for fd < 0 or off < 0.
std::int64_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t off);
// Writes all n bytes, looping over partial writes and EINTR (and waiting for room on a
// non-blocking descriptor); false on an error, with errno saying which.
bool WriteAll(int fd, const void* buf, std::size_t n);
// The first maxBytes bytes of the open file (all of it when maxBytes < 0), read by
// position from its start, so the descriptor's offset plays no part; fewer when the
// file is shorter. nullopt on a read error or fd < 0. sizeHint: the file's size when the
// caller has just looked (it only sizes the buffer), else -1.
std::optional<std::string> ReadFromStart(int fd, std::int64_t maxBytes, std::int64_t sizeHint = -1);

// The soft limit of open descriptors (RLIMIT_NOFILE); INT64_MAX when there is none.
std::int64_t DescriptorLimit();
// How many descriptors below that limit the process has open now: the limit bounds the
// numbers a new descriptor may take, so those above it (handed down by a parent) take
// none of its room. A moment's count while other threads open and close theirs. Under
// a sanitizer whose runtime opens descriptors of its own unseen (UBSan's), those it may
// hold at once count as open too, so that every budget leaves them free.
std::int64_t OpenDescriptors();

// An open POSIX file descriptor, owned through a Fd (the one close path). The
// destructor closes it if Close was not called; the standard streams are never closed.
class File final : public Sink {
 public:
  File(int fd, std::string path, bool owned = true) : fd_(fd), owned_(owned), path_(std::move(path)) {}
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Writes everything, looping over partial writes and EINTR; stops at the first error.
  WriteResult Write(std::span<const std::uint8_t> data) override;
  WriteResult Write(std::string_view data);
  // Reads up to n bytes (retrying EINTR); 0 at end of file, -1 on error.
  std::int64_t Read(void* buf, std::size_t n);
  // Reads up to n bytes at offset off, looping until n bytes or end of file; -1 on error.
  std::int64_t ReadAt(void* buf, std::size_t n, std::int64_t off);
  // lseek; -1 on error.
  std::int64_t Seek(std::int64_t off, int whence);
  // Size by fstat; -1 on error.
  std::int64_t Size() const;
  // Closes the descriptor; false when close reported an error (or already closed).
  bool Close();

  int Fd() const { return fd_.get(); }
  // Gives the descriptor up to a new owner; the File is closed then.
  zu::Fd Release() { return zu::Fd(fd_.release()); }
  const std::string& Path() const { return path_; }

 private:
  zu::Fd fd_;
  bool owned_ = true;
  std::string path_;
};

// The process's standard output and standard error (not owned, never closed).
File& Stdout();
File& Stderr();

}  // namespace zu
