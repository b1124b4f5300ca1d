#include "korvu2/output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zu/paths.h"  // NamesNoFile
#include "zu/retry.h"

namespace korvu2 {

bool StreamType(unsigned type) { return type != S_IFDIR && !zu::ReplaceableType(type); }

std::string_view OutputRefusalText(OutputRefusal why) {
  switch (why) {
    case OutputRefusal::None:
      return "";
    case OutputRefusal::Input:
      return "an input file of the run";
    case OutputRefusal::Swap:
      return "the swap file of the run";
    case OutputRefusal::StdOut:
      return "the standard output of the run";
    case OutputRefusal::StdErr:
      return "the standard error of the run";
    case OutputRefusal::Output:
      return "another output of the run";
    case OutputRefusal::Locked:
      return "locked by a running search";
  }
  return "";
}

std::string OutputRefusalNoun(OutputRefusal why) {
  const std::string text(OutputRefusalText(why));
  return why == OutputRefusal::Locked ? "a file " + text : text;
}

OutputGuard::OutputGuard() { SetStreams(1, 2); }

void OutputGuard::AddInputs(const std::vector<zu::FileId>& ids) {
  inputs_.insert(inputs_.end(), ids.begin(), ids.end());
  std::sort(inputs_.begin(), inputs_.end());
}

void OutputGuard::AddInputFd(int fd) {
  if (const auto id = zu::IdOfFd(fd)) AddInputs({*id});
}

void OutputGuard::SetSwapFd(int fd) {
  if (const auto id = zu::IdOfFd(fd)) swap_ = *id;
}

void OutputGuard::SetStreams(int out, int err) {
  out_ = zu::IdOfFd(out);
  err_ = zu::IdOfFd(err);
}

bool OutputGuard::IsInput(const zu::FileId& id) const {
  return std::binary_search(inputs_.begin(), inputs_.end(), id);
}

OutputRefusal OutputGuard::Judge(const zu::FileId& id, unsigned type) const {
  if (!zu::ReplaceableType(type)) return OutputRefusal::None;
  if (IsInput(id)) return OutputRefusal::Input;
  if (swap_ == id) return OutputRefusal::Swap;
  if (out_ == id) return OutputRefusal::StdOut;
  if (err_ == id) return OutputRefusal::StdErr;
  if (std::find(written_.begin(), written_.end(), id) != written_.end()) return OutputRefusal::Output;
  return OutputRefusal::None;
}

std::unique_ptr<zu::File> OutputGuard::Open(const std::string& path, OutputRefusal& why, int* err) {
  return open(path, true, why, err);
}

std::unique_ptr<zu::File> OutputGuard::open(const std::string& path, bool create, OutputRefusal& why, int* err) {
  why = OutputRefusal::None;
  if (err) *err = 0;
  auto failed = [err] {
    if (err) *err = errno;
    return nullptr;
  };
  if (path.empty() || zu::NamesNoFile(path)) {
    errno = EINVAL;
    return failed();
  }
  // Not emptied on opening: what the file is is known only once it is open, and a
  // file another search holds as its swap file keeps its records. The lock is tested,
  // never taken: a lock another program holds for its own reasons is no search. The
  // test comes right before the emptying; a search takes a file as its swap file only
  // while the file is empty, so what is left is a search that takes this very empty
  // file in between.
  // Opened without waiting: a FIFO with no reader fails at once instead of holding the
  // run; one with a reader takes the text, written then as to any pipe.
  const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  zu::Fd fd(zu::OpenRetry(AT_FDCWD, path.c_str(), flags, 0644));
  if (fd.get() < 0) return failed();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed();
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return failed();
  why = Judge(zu::IdOf(st), st.st_mode & S_IFMT);
  if (why == OutputRefusal::None && S_ISREG(st.st_mode) && zu::RunLockHeld(fd.get())) why = OutputRefusal::Locked;
  if (why != OutputRefusal::None) return nullptr;
  if (S_ISREG(st.st_mode) && zu::RetryOnEintr([&] { return ::ftruncate(fd.get(), 0); }) != 0) return failed();
  if (zu::ReplaceableType(st.st_mode & S_IFMT)) written_.push_back(zu::IdOf(st));
  return std::make_unique<zu::File>(fd.release(), path);
}

bool OutputGuard::WriteFile(const std::string& path, std::string_view text, OutputRefusal& why, int* err) {
  const std::unique_ptr<zu::File> f = Open(path, why, err);
  if (!f) return false;
  const zu::WriteResult r = f->Write(text);
  const bool closed = f->Close();
  const int closeErr = errno;
  if (err && r.err) *err = SystemError(r.err);
  else if (err && !closed) *err = closeErr;
  return !r.err && closed;
}

bool OutputGuard::Empty(const std::string& path, OutputRefusal& why) {
  why = OutputRefusal::None;
  int err = 0;
  const std::unique_ptr<zu::File> f = open(path, false, why, &err);
  // No file there (a missing name, a link that leads to none): nothing to empty.
  if (!f) return why == OutputRefusal::None && err == ENOENT;
  return f->Close();
}

int SystemError(const std::error_code& e) {
  return e && (e.category() == std::generic_category() || e.category() == std::system_category()) ? e.value() : 0;
}

}  // namespace korvu2
