#pragma once
// Helpers shared by the files of the builder library.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tdb/layout.h"
#include "zu/bytes.h"
#include "zu/fd.h"
#include "zu/init.h"
#include "zu/places.h"  // FileId, Fd
#include "zu/writer.h"

namespace quarnel {

class SyncPool;

// Line end of console and message text.
inline std::string_view LineEnd() { return zu::Newline; }

// The layout rules of the database format, which the builder's files use throughout.
using tdb::HoldsSubDbFiles;
using tdb::IsOwnDatabase;
using tdb::IsSubDbFileName;
using tdb::kSubDbExts;
using tdb::SearchedSubDbs;
using tdb::SearchedSubDbsAmong;
using tdb::SubDbName;
using zu::FolderAndName;

// Bytes below 0x20 and 0x7F shown as \xNN, so a message naming a path never carries
// control bytes to the console.
std::string PrintablePath(std::string_view path);

// Buffer of each database file's writer.
inline constexpr std::size_t kDbFileBufSize = std::size_t{1} << 16;

// A database file: a zu::Writer on a zu::File, remembering its first failure. Nothing
// is written when opening failed; every later call is then a no-op and ok() stays
// false. Close hands a staged file's descriptor to the staging instead of closing it.
class OutFile {
 public:
  // Creates or truncates, permission 0644. staged, when given, takes the file at a
  // Close that found no failure, instead of it being closed here.
  explicit OutFile(std::string path, SyncPool* staged = nullptr);
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void Write(std::span<const std::uint8_t> data);
  void Write(std::string_view s) { Write({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }
  void Write(const zu::Bytes& b) { Write(std::span<const std::uint8_t>(b)); }
  void Flush();
  // Flushes and closes; false when anything failed since opening.
  bool Close();
  // The buffered writer, for a compressor on top; its failures show in ok() from the
  // next Flush or Close on.
  zu::Sink& sink() { return writer_; }

  bool ok() const { return error_.empty(); }
  const std::string& path() const { return path_; }
  // "Failed to create the database file: <path> (<reason>)" or "... write ...".
  const std::string& error() const { return error_; }

 private:
  void fail(std::string_view what, const std::error_code& err);
  void noteWriteError();

  std::string path_;
  SyncPool* staged_ = nullptr;
  zu::File file_;
  zu::Writer writer_;
  std::string error_;
};

}  // namespace quarnel
