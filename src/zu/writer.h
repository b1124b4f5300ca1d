#pragma once
// The buffered Writer and the byte-sink interface it writes to.
//
// A Writer holds up to its buffer size (WriterBufSize unless given) and hands them to its sink in one call per
// Flush. The first error the sink reports sticks: afterwards nothing more is taken.
// A Writer never closes its file; whoever made it flushes and closes.
// A Writer has no lock: use each one from one thread at a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace zu {

inline constexpr std::size_t WriterBufSize = 9216;

// Result of a write: bytes taken and the error, if any (empty error_code = none).
struct WriteResult {
  std::int64_t n = 0;
  std::error_code err;
};

// Error raised by Flush when a sink takes fewer bytes than offered without an error.
std::error_code ShortWriteError();

// A destination of bytes. Write may take fewer bytes than offered; it then either
// reports an error or the caller treats the shortfall as a short write.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual WriteResult Write(std::span<const std::uint8_t> data) = 0;
};

class File;

class Writer final : public Sink {
 public:
  // A Writer on a sink; fp is the file kept for the owner (may be null). A null sink
  // fails with std::errc::invalid_argument at the first flush or direct write. A buffer
  // size of 0 counts as 1.
  explicit Writer(Sink* sink, File* fp = nullptr, std::size_t bufSize = WriterBufSize);
  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) noexcept = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Buffered write; an input longer than the free space tops up and flushes the
  // buffer, and once the buffer is empty a long input goes to the sink directly.
  WriteResult Write(std::span<const std::uint8_t> data) override;
  WriteResult Write(std::string_view data);
  // Always goes through the buffer, in buffer-sized pieces.
  WriteResult WriteString(std::string_view text);
  // Hands the buffered bytes to the sink; a no-op once failed or when empty.
  void Flush();

  std::size_t Buffered() const { return count_; }
  std::span<const std::uint8_t> BufferedBytes() const { return {buf_.data(), count_}; }
  const std::error_code& Err() const { return err_; }
  File* Fp() const { return fp_; }

 private:
  WriteResult sinkWrite(std::span<const std::uint8_t> data);

  std::size_t count_ = 0;
  std::vector<std::uint8_t> buf_;
  Sink* wr_ = nullptr;
  std::error_code err_;
  File* fp_ = nullptr;
};

// A Writer on a file (possibly null: a failed FOpen). The file is not owned.
Writer NewWriter(File* fp);

// The Writer on standard output. Its contents reach the console only on Flush.
extern Writer StdoutWriter;

}  // namespace zu
