#include "zu/writer.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zu {

namespace {
class ZuErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zu"; }
  std::string message(int ev) const override { return ev == 1 ? "short write" : "zu error"; }
};
}  // namespace

std::error_code ShortWriteError() {
  static const ZuErrorCategory cat;
  return {1, cat};
}

// WriteString makes no progress on a buffer without room.
Writer::Writer(Sink* sink, File* fp, std::size_t bufSize)
    : buf_(std::max<std::size_t>(bufSize, 1)), wr_(sink), fp_(fp) {}

WriteResult Writer::sinkWrite(std::span<const std::uint8_t> data) {
  if (wr_ == nullptr) return {0, std::make_error_code(std::errc::invalid_argument)};
  WriteResult r = wr_->Write(data);
  // A sink may not claim more than it was given, nor a negative count.
  r.n = std::clamp<std::int64_t>(r.n, 0, static_cast<std::int64_t>(data.size()));
  return r;
}

WriteResult Writer::Write(std::span<const std::uint8_t> data) {
  std::int64_t total = 0;
  while (!err_ && data.size() > buf_.size() - count_) {
    std::size_t chunk;
    if (count_ == 0) {
      // Empty buffer: a long input goes to the sink directly, without a copy.
      WriteResult r = sinkWrite(data);
      chunk = static_cast<std::size_t>(r.n);
      if (r.err) {
        err_ = r.err;
      } else if (chunk == 0) {
        // A sink that takes nothing and reports nothing would be offered the same
        // bytes forever; a part taken is progress, and the rest is offered again.
        err_ = ShortWriteError();
      }
    } else {
      chunk = buf_.size() - count_;
      std::memcpy(buf_.data() + count_, data.data(), chunk);
      count_ += chunk;
      Flush();
    }
    total += static_cast<std::int64_t>(chunk);
    data = data.subspan(chunk);
  }
  if (err_) return {total, err_};
  if (!data.empty()) std::memcpy(buf_.data() + count_, data.data(), data.size());
  count_ += data.size();
  return {total + static_cast<std::int64_t>(data.size()), {}};
}

WriteResult Writer::Write(std::string_view data) {
  return Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

WriteResult Writer::WriteString(std::string_view text) {
  std::int64_t total = 0;
  while (!err_ && text.size() > buf_.size() - count_) {
    const std::size_t n = buf_.size() - count_;
    std::memcpy(buf_.data() + count_, text.data(), n);
    count_ += n;
    total += static_cast<std::int64_t>(n);
    text.remove_prefix(n);
    Flush();
  }
  if (err_) return {total, err_};
  if (!text.empty()) std::memcpy(buf_.data() + count_, text.data(), text.size());
  count_ += text.size();
  return {total + static_cast<std::int64_t>(text.size()), {}};
}

void Writer::Flush() {
  if (err_ || count_ == 0) return;
  WriteResult r = sinkWrite({buf_.data(), count_});
  const auto n = static_cast<std::size_t>(r.n);
  std::error_code e = r.err;
  if (n < count_ && !e) e = ShortWriteError();
  if (e) {
    if (n > 0 && n < count_) std::memmove(buf_.data(), buf_.data() + n, count_ - n);
    count_ -= n;
    err_ = e;
    return;
  }
  count_ = 0;
}

}  // namespace zu
