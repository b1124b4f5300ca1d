#pragma once
// gzip (RFC 1952) in memory and from files, the gzip compressor, and CRC-32.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zu/bytes.h"
#include "zu/writer.h"

namespace zu {

// True when the data begins with the gzip magic bytes 1F 8B.
bool IsGzip(std::span<const std::uint8_t> data);
bool IsGzip(std::string_view data);

enum class GzStatus : std::uint8_t {
  Ok,         // every member decoded to its end, trailers checked
  NotGzip,    // no gzip header at the start
  Truncated,  // the input ended inside a member
  Corrupt,    // bad deflate data, bad CRC or length trailer, a bad member header, or a
              // content too big to hold in memory (then nothing of it is kept)
  TooLarge,   // the content goes past the bound the caller gave (nothing of it is kept)
  TrailingData,  // complete members followed by bytes that are not another member
};

// Bound on the decoded size of gzip input from outside (structure files): the largest
// real entries are a few hundred MB uncompressed, and 2 GiB is also what a 32-bit
// signed offset reaches. Anything bigger is a damaged file or a bomb.
inline constexpr std::size_t kMaxGzipInputContent = std::size_t{2} << 30;

struct GzResult {
  std::string data;  // the bytes decoded before any problem
  GzStatus status = GzStatus::Ok;
  bool ok() const { return status == GzStatus::Ok; }
};

// Decodes a whole gzip buffer of one or more members. Data after a member that does
// not start with the magic bytes is TrailingData (a run of zero bytes, padding, is Ok);
// data that starts with them is decoded as the next member.
GzResult Gunzip(std::string_view data);
GzResult Gunzip(std::span<const std::uint8_t> data);
// The same with a bound on the decoded size: more gives TooLarge and no data.
GzResult Gunzip(std::string_view data, std::size_t maxContent);
// The plain streaming decoder alone; Gunzip takes a faster whole-member path when it
// can and gives the same result. For comparison in tests and benchmarks.
// Under a bound, a content is held only up to kGzipHeldBeforeCounting bytes while it is
// decoded; past that, it is first counted and then decoded once more into a buffer of
// its exact size. So a bomb costs decoding time but never more memory than that, and
// only real entries of hundreds of MB are decoded twice. (The last parameter is there
// for tests.)
inline constexpr std::size_t kGzipHeldBeforeCounting = std::size_t{256} << 20;
GzResult GunzipStreaming(std::string_view data, std::size_t maxContent = SIZE_MAX,
                         std::size_t heldBeforeCounting = kGzipHeldBeforeCounting);

// The decoded bytes up to the end or the first error (no gzip header: empty).
Bytes BytesGzUncompress(std::span<const std::uint8_t> data);
Bytes BytesGzUncompress(std::string_view data);

// Opens with FOpen(path, "r") and decodes the whole gzip file (read in 4096-byte
// pieces); empty when it cannot be opened or is not gzip.
Bytes BytesGzReadFile(const std::string& path);

// gzip compressor writing to a sink (for example a Writer): one member whose header
// has modification time 0, no name and OS byte 255. Close writes the rest and the
// trailer; the sink is not closed.
class GzCompressor final : public Sink {
 public:
  ~GzCompressor() override;
  WriteResult Write(std::span<const std::uint8_t> data) override;
  WriteResult Write(std::string_view data);
  // Sync flush: everything taken so far reaches the sink, ending on a byte boundary
  // (the compressed bytes depend on where the flushes are). Gives the first error met.
  std::error_code Flush();
  // Finishes the stream; gives the first error met (by a write or by the sink).
  std::error_code Close();
  // The first error met so far (by the compressor or by the sink), or none.
  const std::error_code& Err() const;

 private:
  friend std::unique_ptr<GzCompressor> NewGzCompressor(Sink* w, int level);
  GzCompressor() = default;
  struct State;
  std::unique_ptr<State> st_;
};

// level -1: the default level; 0..9 as given; any other level gives null.
std::unique_ptr<GzCompressor> NewGzCompressor(Sink* w, int level);

// Whole-buffer gzip at a level (for tests and tools); empty on a bad level.
Bytes GzCompress(std::string_view data, int level = -1);

// CRC-32 of the IEEE polynomial, continuing from crc.
std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);
std::uint32_t Crc32(std::string_view data, std::uint32_t crc = 0);

}  // namespace zu
