/*
 * Writes one database file through a buffered zu::Writer and turns its first failure into a
 * message, after which Write and Flush do nothing. Close flushes, then hands the descriptor to the
 * staging SyncPool or closes it, recording a close failure.
 */
#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "quarnel/staging_moves.h"  // SyncPool
#include "quarnel/internal.h"
#include "zu/fd.h"
#include "zu/reason.h"  // InParens
#include "zu/text.h"

namespace quarnel {

std::string PrintablePath(std::string_view path) { return zu::ConsoleText(path); }

// path_ is declared before file_ and file_ before writer_, so the open reads a built path and the
// writer gets a built file.
OutFile::OutFile(std::string path, SyncPool* staged)
    : path_(std::move(path)),
      staged_(staged),
      file_(zu::OpenRetry(AT_FDCWD, path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), path_),
      writer_(&file_, &file_, kDbFileBufSize) {
  if (file_.Fd() < 0) fail("create", std::error_code(errno, std::generic_category()));
}

void OutFile::fail(std::string_view what, const std::error_code& err) {
  if (!error_.empty()) return;
  error_ = "Failed to ";
  error_.append(what).append(" the database file: ").append(PrintablePath(path_));
  const std::error_category& cat = err.category();
  // System error numbers go through InParens; other categories show their message.
  if (cat == std::generic_category() || cat == std::system_category())
    error_.append(zu::InParens(err.value()));
  else
    error_.append(" (").append(err.message()).append(")");
}

void OutFile::noteWriteError() {
  if (writer_.Err()) fail("write", writer_.Err());
}

void OutFile::Write(std::span<const std::uint8_t> data) {
  if (!ok()) return;
  if (writer_.Write(data).err) noteWriteError();
}

void OutFile::Flush() {
  if (!ok()) return;
  writer_.Flush();
  noteWriteError();
}

bool OutFile::Close() {
  Flush();
  if (file_.Fd() >= 0) {
    // A staged file is synced from this descriptor and closed beside the build; its
    // errors are the commit's.
    zu::Fd fd = file_.Release();
    // A file with an earlier failure is never staged; it is closed here and its close error is
    // dropped, since only the first failure is kept.
    if (ok() && staged_ != nullptr)
      staged_->Add(std::move(fd), path_);
    else if (!fd.close())
      fail("write", std::error_code(errno, std::generic_category()));  // delayed write errors (NFS, quota)
  }
  return ok();
}

}  // namespace quarnel
