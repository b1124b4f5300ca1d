#pragma once
// Line-by-line reading of a list file on a reader thread.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zu/fd.h"  // Fd, File
#include "zu/parallel.h"

namespace quarnel {

struct LineRead {
  std::string line;  // with its LF; at the end of the file the rest (maybe empty)
  bool eof = false;  // true with the last, LF-less piece
  int err = 0;       // with eof: the system's error when a read failed, else 0
};

// The next line of an open file, read in blocks of 384 bytes; the file position is
// moved back to just after the LF. Lines of any length come back whole, NUL
// bytes included. A read that fails ends the file with its error.
LineRead FGetLine(zu::File& file);

// Test seam: every block read of FGetLine goes through this function (read(2)'s
// contract); null restores the system's.
using BlockReadFunction = ssize_t (*)(int fd, void* buf, std::size_t n);
void SetBlockReadFunction(BlockReadFunction read);

// Lines of a file, fed by a reader thread into a queue of 4096 lines. A file that
// cannot be opened gives a queue that is closed at once; Error then says why, as it
// does for a read that fails part way. Destroying the object stops and joins the
// reader.
class FileLinesQueue {
 public:
  explicit FileLinesQueue(const std::string& path);
  // The lines of the file open as fd, which path names.
  FileLinesQueue(zu::Fd fd, const std::string& path);
  ~FileLinesQueue();
  FileLinesQueue(const FileLinesQueue&) = delete;
  FileLinesQueue& operator=(const FileLinesQueue&) = delete;

  // The next line (LF included), or nothing once the file is done.
  std::optional<std::string> Recv() { return lines_.Recv(); }
  // The system's error that kept the file from being opened or read to its end, 0 when
  // it was read whole; final once Recv has given nothing.
  int Error() const { return err_.load(std::memory_order_acquire); }

 private:
  void start(zu::Fd fd, const std::string& path);

  zu::BlockingQueue<std::string> lines_{4096};
  std::atomic<int> err_{0};
  std::jthread reader_;
};

std::unique_ptr<FileLinesQueue> FileLines(const std::string& path);
std::unique_ptr<FileLinesQueue> FileLines(zu::Fd fd, const std::string& path);

}  // namespace quarnel
