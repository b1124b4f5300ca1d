/*
 * Reads a file line by line on a background thread. FGetLine pulls 384-byte blocks through
 * readBlock and seeks back over the bytes after the first LF, so each call starts where the last
 * line ended. FileLinesQueue opens a path or takes a descriptor, then start runs a jthread that
 * sends each line into the bounded queue lines_, stores a read error in err_ and closes the queue.
 * The destructor closes the queue and joins the reader before the members it uses go away.
 */
#include "quarnel/filelines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "zu/fd.h"
#include "zu/paths.h"  // NamesNoFile
#include "zu/retry.h"

namespace quarnel {
namespace {

// Null means blocks come from the file's own Read; SetBlockReadFunction may swap it at any time.
std::atomic<BlockReadFunction> g_read{nullptr};

std::int64_t readBlock(zu::File& file, char* buf, std::size_t n) {
  const BlockReadFunction f = g_read.load();
  if (f == nullptr) return file.Read(buf, n);
  return zu::RetryOnEintr([&] { return f(file.Fd(), buf, n); });
}

}  // namespace

void SetBlockReadFunction(BlockReadFunction read) { g_read.store(read); }

LineRead FGetLine(zu::File& file) {
  constexpr std::size_t kBlock = 384;
  LineRead out;
  char block[kBlock];
  for (;;) {
    const std::int64_t n = readBlock(file, block, kBlock);
    if (n <= 0) {
      // A failed read whose errno is 0 still reports EIO, so err is nonzero whenever a read
      // failed.
      if (n < 0) out.err = errno != 0 ? errno : EIO;
      out.eof = true;
      return out;
    }
    // The text is the bytes read, NUL bytes included: cutting trailing NULs off the
    // block would make the seek below land inside the data and lose what follows.
    const std::string_view text(block, static_cast<std::size_t>(n));
    const std::size_t lf = text.find('\n');
    if (lf != std::string_view::npos) {
      out.line.append(text.substr(0, lf + 1));
      // Example: a full 384-byte block with its LF at index 99 appends 100 bytes and seeks back
      // 284, so the next call starts just after the LF; an LF in the last byte needs no seek.
      const std::int64_t back = n - static_cast<std::int64_t>(lf + 1);
      if (back > 0) file.Seek(-back, SEEK_CUR);
      return out;
    }
    out.line.append(text);
  }
}

FileLinesQueue::FileLinesQueue(const std::string& path) {
  const int fd = zu::NamesNoFile(path) ? -1 : zu::OpenRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err_.store(zu::NamesNoFile(path) ? EINVAL : errno, std::memory_order_release);
    lines_.Close();
    return;
  }
  start(zu::Fd(fd), path);
}

FileLinesQueue::FileLinesQueue(zu::Fd fd, const std::string& path) { start(std::move(fd), path); }

void FileLinesQueue::start(zu::Fd fd, const std::string& path) {
  auto f = std::make_shared<zu::File>(fd.release(), path);
  reader_ = std::jthread([this, f] {
    for (;;) {
      LineRead r = FGetLine(*f);
      if (r.eof) {
        // The lines before a failed read are sent all the same: the caller decides.
        if (!r.line.empty()) lines_.Send(std::move(r.line));
        // Stored before the queue is closed, so a consumer whose Recv has given nothing reads the
        // final error.
        if (r.err != 0) err_.store(r.err, std::memory_order_release);
        break;
      }
      if (!lines_.Send(std::move(r.line))) break;  // reader side gone
    }
    f->Close();
    lines_.Close();
  });
}

FileLinesQueue::~FileLinesQueue() {
  lines_.Close();
  if (reader_.joinable()) reader_.join();
}

std::unique_ptr<FileLinesQueue> FileLines(const std::string& path) {
  return std::make_unique<FileLinesQueue>(path);
}

std::unique_ptr<FileLinesQueue> FileLines(zu::Fd fd, const std::string& path) {
  return std::make_unique<FileLinesQueue>(std::move(fd), path);
}

}  // namespace quarnel
