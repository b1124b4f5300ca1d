#pragma once
// Line-by-line reading of a list file on a reader thread.
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zu/parallel.h"

namespace zu {
class File;
}

namespace quarnel {

struct LineRead {
  std::string line;  // with its LF; at the end of the file the rest (maybe empty)
  bool eof = false;  // true with the last, LF-less piece
};

// The next line of an open file, read in blocks of 384 bytes; the file position is
// moved back to just after the LF. Lines of any length come back whole, NUL
// bytes included.
LineRead FGetLine(zu::File& file);

// Lines of a file, fed by a reader thread into a queue of 4096 lines. A file that
// cannot be opened gives a queue that is closed at once. Destroying the object stops
// and joins the reader.
class FileLinesQueue {
 public:
  explicit FileLinesQueue(const std::string& path);
  ~FileLinesQueue();
  FileLinesQueue(const FileLinesQueue&) = delete;
  FileLinesQueue& operator=(const FileLinesQueue&) = delete;

  // The next line (LF included), or nothing once the file is done.
  std::optional<std::string> Recv() { return lines_.Recv(); }

 private:
  zu::BlockingQueue<std::string> lines_{4096};
  std::jthread reader_;
};

std::unique_ptr<FileLinesQueue> FileLines(const std::string& path);

}  // namespace quarnel
