#pragma once
// Helpers shared by the files of the builder library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarnel/db_layout.h"  // FolderAndName, IsSubDbFileName
#include "zu/bytes.h"
#include "zu/init.h"
#include "zu/places.h"  // FileId

namespace quarnel {

// Line end of console and message text.
inline std::string_view LineEnd() { return zu::Newline; }

// True when path names <db>, <db>.ver or a data file of <db> or <db>-k, by its file
// name and the identity of its folder (dbDir: that of the database's folder), so that
// a link, a bind mount or another spelling of the folder hides nothing; or a staging
// folder of <db> or a file in one (IsStagingFolderOf).
bool IsOwnOutputFile(std::string_view path, const std::optional<zu::FileId>& dbDir, std::string_view dbBase);

// Bytes below 0x20 and 0x7F shown as \xNN, so a message naming a path never carries
// control bytes to the console.
std::string PrintablePath(std::string_view path);

// A buffered output file that remembers its first failure. Nothing is written when
// opening failed; every later call is then a no-op and ok() stays false.
class OutFile {
 public:
  OutFile() = default;
  explicit OutFile(std::string path);  // creates or truncates, permission 0644
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void Write(const void* data, std::size_t n);
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  void Write(const zu::Bytes& b) { Write(b.data(), b.size()); }
  void Flush();
  // Flushes and closes; false when anything failed since opening.
  bool Close();

  bool ok() const { return error_.empty(); }
  const std::string& path() const { return path_; }
  // "Failed to create the database file: <path> (<reason>)" or "... write ...".
  const std::string& error() const { return error_; }

 private:
  void fail(std::string_view what, int err);
  std::string path_;
  int fd_ = -1;
  std::string buf_;
  std::string error_;
};

// gzip (one member, header with modification time 0, no name, operating system 255)
// over an OutFile.
class GzOutFile {
 public:
  GzOutFile(OutFile& out, int level);
  ~GzOutFile();
  GzOutFile(const GzOutFile&) = delete;
  GzOutFile& operator=(const GzOutFile&) = delete;

  void Write(const void* data, std::size_t n);
  void Write(const zu::Bytes& b) { Write(b.data(), b.size()); }
  void SyncFlush();
  // Ends the member; false when the compressor failed.
  bool Finish();
  bool ok() const { return ok_; }

 private:
  void pump(int flush);
  OutFile& out_;
  void* strm_ = nullptr;  // z_stream
  bool ok_ = false;
  bool initialised_ = false;
  bool finished_ = false;
  std::string chunk_;
};

}  // namespace quarnel
