#include "zu/gzip.h"

#include <zlib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "zu/fd.h"
#include "zu/wholefile.h"

namespace zu {

namespace {

std::string_view asText(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool allZero(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == 0; });
}

// zlib inflate over every member, handing the decoded bytes to put(data, n), which
// returns false to stop (then the result is TooLarge). Otherwise the status of the
// input: Ok, or where decoding stopped (put has had what came before).
template <class Put>
GzStatus inflateInto(std::string_view in, Put&& put) {
  if (!IsGzip(in)) return GzStatus::NotGzip;
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return GzStatus::Corrupt;
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};
  std::size_t pos = 0;
  char out[65536];
  // zlib counts in uInt; feed at most 1 GiB per call.
  constexpr std::size_t kMaxIn = std::size_t(1) << 30;
  for (;;) {
    const std::size_t give = std::min(in.size() - pos, kMaxIn);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
    zs.avail_in = static_cast<uInt>(give);
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = sizeof out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (!put(static_cast<const char*>(out), sizeof out - zs.avail_out)) return GzStatus::TooLarge;
    pos += give - zs.avail_in;
    if (rc == Z_STREAM_END) {
      const std::string_view rest = in.substr(pos);
      if (rest.empty() || allZero(rest)) return GzStatus::Ok;
      if (!IsGzip(rest)) return GzStatus::TrailingData;
      inflateReset(&zs);
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      if (pos >= in.size() && zs.avail_out != 0) return GzStatus::Truncated;
      continue;
    }
    return GzStatus::Corrupt;  // Z_DATA_ERROR, Z_MEM_ERROR, Z_NEED_DICT
  }
}

std::size_t heldAtMost(std::size_t maxContent, std::size_t heldBeforeCounting = kGzipHeldBeforeCounting) {
  return maxContent == SIZE_MAX ? SIZE_MAX : std::min(maxContent, heldBeforeCounting);
}

// zlib over every member; keeps what was decoded before a problem.
GzResult inflateAll(std::string_view in, std::size_t maxContent,
                    std::size_t heldBeforeCounting = kGzipHeldBeforeCounting) {
  GzResult res;
  const std::size_t held = heldAtMost(maxContent, heldBeforeCounting);
  auto store = [&res](std::size_t most) {
    return [&res, most](const char* p, std::size_t n) {
      if (n > most - res.data.size()) return false;
      res.data.append(p, n);
      return true;
    };
  };
  res.status = inflateInto(in, store(held));
  if (res.status != GzStatus::TooLarge || held == maxContent) {
    if (res.status == GzStatus::TooLarge) res.data = std::string();
    return res;
  }
  res.data = std::string();
  std::size_t total = 0;
  const GzStatus counted = inflateInto(in, [&total, maxContent](const char*, std::size_t n) {
    if (n > maxContent - total) return false;
    total += n;
    return true;
  });
  if (counted == GzStatus::TooLarge) return {std::string(), GzStatus::TooLarge};
  res.data.reserve(total);
  res.status = inflateInto(in, store(total));
  return res;
}

// A content that does not fit in memory (a few bytes of gzip can claim gigabytes):
// nothing of it is kept, and the input counts as corrupt.
GzResult tooBig() { return {std::string(), GzStatus::Corrupt}; }

// Fast path: libdeflate on whole members whose trailer gives the size. Falls back to
// zlib (which also keeps partial output) on anything unusual.
bool fastGunzip(std::string_view in, std::string& out, std::size_t maxContent) {
  struct Holder {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Holder() {
      if (d) libdeflate_free_decompressor(d);
    }
  };
  static thread_local Holder holder;
  libdeflate_decompressor* d = holder.d;
  if (d == nullptr) return false;
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::string_view rest = in.substr(pos);
    if (!IsGzip(rest)) return allZero(rest);
    if (rest.size() < 18) return false;
    // libdeflate skips a header checksum (FHCRC) without testing it; zlib tests it, so
    // such members go to zlib and both paths give the same status.
    if ((static_cast<std::uint8_t>(rest[3]) & 0x02) != 0) return false;
    // ISIZE of the last member is exact for a single member below 4 GiB; for several
    // members it is only a hint, so grow and retry when it is too small.
    std::uint32_t isize;
    std::memcpy(&isize, in.data() + in.size() - 4, 4);
    // Deflate cannot expand more than about 1032:1; a larger size is no hint (a cut
    // or forged trailer), and then zlib decodes what is there.
    // Past what may be held under the caller's bound, zlib takes over.
    const std::size_t most = std::min(rest.size() * 1032 + 64, heldAtMost(maxContent) - out.size());
    if (isize > most) return false;
    std::size_t cap = std::min(std::max<std::size_t>(isize, 64), most);
    for (;;) {  // the room grows 4-fold up to `most`, so this ends
      // The room is left uninitialised, so only the pages the decoder writes are ever
      // touched: a cut file whose last four bytes read as a size of gigabytes costs no
      // more memory than its content. When the room cannot be had, zlib decodes.
      std::unique_ptr<char[]> room(new (std::nothrow) char[cap]);
      if (!room) return false;
      std::size_t inUsed = 0, outUsed = 0;
      const libdeflate_result r =
          libdeflate_gzip_decompress_ex(d, rest.data(), rest.size(), room.get(), cap, &inUsed, &outUsed);
      if (r == LIBDEFLATE_SUCCESS) {
        out.append(room.get(), outUsed);
        pos += inUsed;
        break;
      }
      if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return false;
      if (cap >= most) return false;
      cap = std::min(cap * 4, most);
    }
  }
  return true;
}

}  // namespace

bool IsGzip(std::span<const std::uint8_t> data) { return data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B; }
bool IsGzip(std::string_view data) { return IsGzip(asBytes(data)); }

GzResult Gunzip(std::string_view data) { return Gunzip(data, SIZE_MAX); }

GzResult Gunzip(std::string_view data, std::size_t maxContent) {
  GzResult res;
  if (!IsGzip(data)) {
    res.status = GzStatus::NotGzip;
    return res;
  }
  try {
    if (fastGunzip(data, res.data, maxContent)) return res;
    res.data = std::string();
    return inflateAll(data, maxContent);
  } catch (const std::bad_alloc&) {
    return tooBig();
  }
}

GzResult Gunzip(std::span<const std::uint8_t> data) { return Gunzip(asText(data)); }

GzResult GunzipStreaming(std::string_view data, std::size_t maxContent, std::size_t heldBeforeCounting) {
  try {
    return inflateAll(data, maxContent, heldBeforeCounting);
  } catch (const std::bad_alloc&) {
    return tooBig();
  }
}

Bytes BytesGzUncompress(std::span<const std::uint8_t> data) {
  GzResult r = Gunzip(data);
  try {
    return Bytes(r.data.begin(), r.data.end());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

Bytes BytesGzUncompress(std::string_view data) { return BytesGzUncompress(asBytes(data)); }

Bytes BytesGzReadFile(const std::string& path) {
  std::unique_ptr<File> f = FOpen(path, "r");
  if (!f) return {};
  std::string raw;
  char buf[4096];
  try {
    for (;;) {
      const std::int64_t n = f->Read(buf, sizeof buf);
      if (n <= 0) break;  // a read error keeps what came before, as a cut stream would
      raw.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return {};  // a file larger than memory
  }
  f->Close();
  return BytesGzUncompress(raw);
}

// ---- compressor ----

struct GzCompressor::State {
  z_stream zs{};
  gz_header header{};
  Sink* sink = nullptr;
  std::error_code err;
  bool closed = false;
  std::uint8_t out[32768];

  // Runs deflate until it has taken the input (or finished); writes all output.
  void pump(int flush) {
    for (;;) {
      zs.next_out = out;
      zs.avail_out = sizeof out;
      const int rc = deflate(&zs, flush);
      const std::size_t have = sizeof out - zs.avail_out;
      if (have > 0 && !err) {
        const WriteResult r = sink->Write({out, have});
        if (r.err) {
          err = r.err;
        } else if (r.n < static_cast<std::int64_t>(have)) {
          err = ShortWriteError();
        }
      }
      if (rc == Z_STREAM_ERROR) {
        if (!err) err = std::make_error_code(std::errc::io_error);
        return;
      }
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return;
        continue;
      }
      if (zs.avail_in == 0 && zs.avail_out != 0) return;
    }
  }
};

GzCompressor::~GzCompressor() {
  if (st_) deflateEnd(&st_->zs);
}

WriteResult GzCompressor::Write(std::span<const std::uint8_t> data) {
  if (st_->closed) return {0, std::make_error_code(std::errc::bad_file_descriptor)};
  if (st_->err) return {0, st_->err};
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t give = std::min<std::size_t>(data.size() - done, std::size_t(1) << 30);
    st_->zs.next_in = const_cast<Bytef*>(data.data() + done);
    st_->zs.avail_in = static_cast<uInt>(give);
    st_->pump(Z_NO_FLUSH);
    done += give - st_->zs.avail_in;
    if (st_->err) return {static_cast<std::int64_t>(done), st_->err};
  }
  return {static_cast<std::int64_t>(data.size()), {}};
}

WriteResult GzCompressor::Write(std::string_view data) { return Write(asBytes(data)); }

std::error_code GzCompressor::Flush() {
  if (st_->closed) return std::make_error_code(std::errc::bad_file_descriptor);
  if (st_->err) return st_->err;
  st_->zs.next_in = nullptr;
  st_->zs.avail_in = 0;
  st_->pump(Z_SYNC_FLUSH);
  return st_->err;
}

const std::error_code& GzCompressor::Err() const { return st_->err; }

std::error_code GzCompressor::Close() {
  if (st_->closed) return st_->err;
  st_->zs.next_in = nullptr;
  st_->zs.avail_in = 0;
  st_->pump(Z_FINISH);
  st_->closed = true;
  return st_->err;
}

std::unique_ptr<GzCompressor> NewGzCompressor(Sink* w, int level) {
  if (w == nullptr || level < -2 || level > 9) return nullptr;
  auto st = std::make_unique<GzCompressor::State>();
  st->sink = w;
  const int zlevel = level == -1 ? Z_DEFAULT_COMPRESSION : (level == -2 ? Z_DEFAULT_COMPRESSION : level);
  const int strategy = level == -2 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
  if (deflateInit2(&st->zs, zlevel, Z_DEFLATED, 16 + MAX_WBITS, 8, strategy) != Z_OK) return nullptr;
  st->header.os = 255;  // unknown system: the file does not depend on where it was made
  st->header.time = 0;
  if (deflateSetHeader(&st->zs, &st->header) != Z_OK) {
    deflateEnd(&st->zs);
    return nullptr;
  }
  std::unique_ptr<GzCompressor> c(new GzCompressor());
  c->st_ = std::move(st);
  return c;
}

namespace {
class StringSink final : public Sink {
 public:
  Bytes data;
  WriteResult Write(std::span<const std::uint8_t> d) override {
    data.insert(data.end(), d.begin(), d.end());
    return {static_cast<std::int64_t>(d.size()), {}};
  }
};
}  // namespace

Bytes GzCompress(std::string_view data, int level) {
  StringSink sink;
  auto c = NewGzCompressor(&sink, level);
  if (!c) return {};
  c->Write(data);
  if (c->Close()) return {};
  return std::move(sink.data);
}

std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
  return libdeflate_crc32(crc, data.data(), data.size());
}
std::uint32_t Crc32(std::string_view data, std::uint32_t crc) { return Crc32(asBytes(data), crc); }

}  // namespace zu
