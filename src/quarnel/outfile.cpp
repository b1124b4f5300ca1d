#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "quarnel/db_staging.h"  // HandOverStagedFile
#include "quarnel/internal.h"
#include "zu/files.h"
#include "zu/retry.h"
#include "zu/text.h"

namespace quarnel {
namespace {

constexpr std::size_t kBufSize = 1 << 16;

}  // namespace

std::string PrintablePath(std::string_view path) { return zu::ConsoleText(path); }

OutFile::OutFile(std::string path) : path_(std::move(path)) {
  fd_ = zu::RetryOnEintr([&] { return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); });
  if (fd_ < 0) fail("create", errno);
  buf_.reserve(kBufSize);
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutFile::fail(std::string_view what, int err) {
  if (!error_.empty()) return;
  error_ = "Failed to ";
  error_.append(what).append(" the database file: ").append(PrintablePath(path_));
  error_.append(zu::InParens(err));
}

void OutFile::Write(const void* data, std::size_t n) {
  if (fd_ < 0 || !ok()) return;
  const char* p = static_cast<const char*>(data);
  if (buf_.size() + n > kBufSize) {
    Flush();
    if (!ok()) return;
    if (n >= kBufSize) {
      if (!zu::WriteAll(fd_, p, n)) fail("write", errno);
      return;
    }
  }
  buf_.append(p, n);
}

void OutFile::Flush() {
  if (fd_ < 0 || !ok() || buf_.empty()) return;
  if (!zu::WriteAll(fd_, buf_.data(), buf_.size())) fail("write", errno);
  buf_.clear();
}

bool OutFile::Close() {
  Flush();
  if (fd_ >= 0) {
    // A staged file is synced from this descriptor and closed beside the build; its
    // errors are the commit's.
    if (!(ok() && HandOverStagedFile(fd_, path_)) && ::close(fd_) != 0)
      fail("write", errno);  // delayed write errors (NFS, quota)
    fd_ = -1;
  }
  return ok();
}

namespace {
// zlib keeps a pointer to the header until the header is written.
struct GzState {
  z_stream strm{};
  gz_header header{};  // zeroed: no name, comment or extra field; time 0
};
}  // namespace

GzOutFile::GzOutFile(OutFile& out, int level) : out_(out), chunk_(1 << 15, '\0') {
  auto* st = new GzState;
  strm_ = &st->strm;
  st->header.os = 255;
  // 15 + 16: gzip wrapper; memory level 8 is zlib's default.
  if (deflateInit2(&st->strm, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  initialised_ = true;
  if (deflateSetHeader(&st->strm, &st->header) != Z_OK) return;
  ok_ = true;
}

GzOutFile::~GzOutFile() {
  auto* st = reinterpret_cast<GzState*>(strm_);  // strm is the first member
  if (initialised_) deflateEnd(&st->strm);
  delete st;
}

void GzOutFile::pump(int flush) {
  auto* s = static_cast<z_stream*>(strm_);
  do {
    s->next_out = reinterpret_cast<Bytef*>(chunk_.data());
    s->avail_out = static_cast<uInt>(chunk_.size());
    const int rc = deflate(s, flush);
    if (rc == Z_STREAM_ERROR) {
      ok_ = false;
      return;
    }
    out_.Write(chunk_.data(), chunk_.size() - s->avail_out);
    if (rc == Z_STREAM_END) return;
  } while (s->avail_out == 0 || (flush != Z_NO_FLUSH && s->avail_in > 0));
}

void GzOutFile::Write(const void* data, std::size_t n) {
  if (!ok_ || finished_ || n == 0) return;
  auto* s = static_cast<z_stream*>(strm_);
  s->next_in = static_cast<Bytef*>(const_cast<void*>(data));
  s->avail_in = static_cast<uInt>(n);  // entry names are far below 4 GiB
  pump(Z_NO_FLUSH);
}

void GzOutFile::SyncFlush() {
  if (!ok_ || finished_) return;
  pump(Z_SYNC_FLUSH);
}

bool GzOutFile::Finish() {
  if (ok_ && !finished_) {
    pump(Z_FINISH);
    finished_ = true;
  }
  return ok_;
}

}  // namespace quarnel
