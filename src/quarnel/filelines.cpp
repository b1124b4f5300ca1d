#include "quarnel/filelines.h"

#include <unistd.h>

#include <cstdio>

#include "zu/fd.h"
#include "zu/wholefile.h"

namespace quarnel {

LineRead FGetLine(zu::File& file) {
  constexpr std::size_t kBlock = 384;
  LineRead out;
  char block[kBlock];
  for (;;) {
    const std::int64_t n = file.Read(block, kBlock);
    if (n <= 0) {
      out.eof = true;
      return out;
    }
    // The text is the bytes read, NUL bytes included: cutting trailing NULs off the
    // block would make the seek below land inside the data and lose what follows.
    const std::string_view text(block, static_cast<std::size_t>(n));
    const std::size_t lf = text.find('\n');
    if (lf != std::string_view::npos) {
      out.line.append(text.substr(0, lf + 1));
      const std::int64_t back = n - static_cast<std::int64_t>(lf + 1);
      if (back > 0) file.Seek(-back, SEEK_CUR);
      return out;
    }
    out.line.append(text);
  }
}

FileLinesQueue::FileLinesQueue(const std::string& path) {
  std::shared_ptr<zu::File> f(zu::FOpen(path, "r"));
  if (!f) {
    lines_.Close();
    return;
  }
  reader_ = std::jthread([this, f] {
    for (;;) {
      LineRead r = FGetLine(*f);
      if (r.eof) {
        if (!r.line.empty()) lines_.Send(std::move(r.line));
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

}  // namespace quarnel
