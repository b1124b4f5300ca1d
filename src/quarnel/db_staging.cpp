#include "quarnel/db_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>

#include "quarnel/builder.h"
#include "quarnel/internal.h"
#include "zu/files.h"
#include "zu/signals.h"

namespace quarnel {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isRegular(const std::string& path) {
  struct stat sb;
  return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}
bool exists(const std::string& path) {
  struct stat sb;
  return ::lstat(path.c_str(), &sb) == 0;
}

// ---- signal guard ----
// The handler touches only what is stored here before it is installed, with calls
// that are safe in a handler (open, getdents64, unlinkat, rmdir, close, sigaction,
// nanosleep, raise).

enum : int { kIdle = 0, kStaging = 1, kRemoving = 2, kCommitting = 3 };

std::atomic<int> g_state{kIdle};
std::atomic<int> g_pending{0};  // a signal that came while the files were moved
char g_dir[PATH_MAX] = {};
zu::EndingSignalActions g_actions;

// Removes every entry of the folder and then the folder. An entry another thread
// creates meanwhile makes rmdir fail, and the next pass takes it.
void removeFolder(const char* dir) {
  alignas(8) char buf[4096];
  for (int pass = 0; pass < 64; ++pass) {
    if (::rmdir(dir) == 0 || errno == ENOENT || errno == ENOTDIR) return;
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (n <= 0) break;
      // linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
      for (long off = 0; off + 19 < n;) {
        std::uint16_t reclen = 0;
        std::memcpy(&reclen, buf + off + 16, sizeof reclen);
        const char* name = buf + off + 19;
        const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dots) ::unlinkat(fd, name, 0);
        if (reclen == 0) break;
        off += reclen;
      }
    }
    ::close(fd);
  }
}

extern "C" void stagingGuardHandler(int sig) {
  const int savedErrno = errno;
  int s = kStaging;
  if (!g_state.compare_exchange_strong(s, kRemoving) && s == kCommitting) {
    g_pending.store(sig);
    errno = savedErrno;
    return;
  }
  if (s == kStaging || s == kRemoving) removeFolder(g_dir);
  g_actions.RestoreOne(sig);
  errno = savedErrno;
  // Blocked until the handler returns, then delivered with the previous action.
  ::raise(sig);
}

void installGuard() { g_actions.Install(stagingGuardHandler); }
void removeGuard() { g_actions.Restore(); }

// Removes the six data files of a sub-database, .dat first: a search that starts
// meanwhile finds no .dat and says so instead of reading half a set.
void removeSubDb(const std::string& base) {
  const std::string dat = base + ".dat";
  struct stat sb;
  if (::lstat(dat.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode)) ::unlink(dat.c_str());
  for (std::string_view ext : kSubDbExts) {
    const std::string f = base + std::string(ext);
    // Only files: a folder that happens to carry such a name is left alone.
    if (::lstat(f.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode)) ::unlink(f.c_str());
  }
}

}  // namespace

std::vector<std::string> SearchedSubDbs(const std::string& db) {
  std::vector<std::string> out{db};
  const std::size_t slash = db.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : db.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? db : db.substr(slash + 1);
  if (base.empty()) return out;
  const std::string prefix = base + "-";
  std::vector<std::string> suffixes;
  for (const std::string& e : zu::FolderNames(dir)) {
    if (e.size() <= prefix.size() + 4 || e.compare(0, prefix.size(), prefix) != 0) continue;
    if (e.compare(e.size() - 4, 4, ".ent") != 0) continue;
    std::string mid = e.substr(prefix.size(), e.size() - prefix.size() - 4);
    if (allDigits(mid)) suffixes.push_back(std::move(mid));
  }
  const bool split = isRegular(db + "-1.ent") ||
                     std::any_of(suffixes.begin(), suffixes.end(), [](const std::string& s) { return s.back() == '1'; });
  if (!split) return out;
  bool foundBefore = true;
  for (std::size_t digits = 1; digits <= 2 || foundBefore; ++digits) {
    bool found = false;
    for (const std::string& s : suffixes) {
      if (s.size() != digits) continue;
      found = true;
      // A database of its own (pdb-2 built by itself) is never a part of another.
      if (!IsOwnDatabase(db + "-" + s)) out.push_back(db + "-" + s);
    }
    foundBefore = found;
    if (digits > 20) break;
  }
  return out;
}

bool IsOwnDatabase(const std::string& base) { return exists(base) || exists(base + ".ver"); }

bool HoldsSubDbFiles(const std::string& base) {
  for (std::string_view ext : {".dat", ".ent", ".seq", ".srt", ".caf"})
    if (!isRegular(base + std::string(ext))) return false;
  return true;
}

std::string StagingPrefix(std::string_view base) {
  std::string p(1, '.');
  p.append(base).append(".building-");
  return p;
}

bool DbStaging::Begin(const std::string& db, std::string_view stamp, std::string_view version) {
  Abort();
  const std::size_t slash = db.rfind('/');
  folder_ = slash == std::string::npos ? std::string() : db.substr(0, slash + 1);
  base_ = slash == std::string::npos ? db : db.substr(slash + 1);
  db_ = db;
  std::string dir = folder_ + StagingPrefix(base_) + std::to_string(::getpid());
  if (dir.size() >= PATH_MAX) return false;
  // One left by a killed run of the same process id goes first.
  std::memcpy(g_dir, dir.c_str(), dir.size() + 1);
  if (exists(dir)) removeFolder(g_dir);
  if (::mkdir(dir.c_str(), 0755) != 0) return false;
  dir_ = dir;
  stagedDb_ = dir_ + "/" + base_;
  g_pending.store(0);
  g_state.store(kStaging);
  installGuard();
  if (zu::WriteFile(stagedDb_, stamp) < 0 || zu::WriteFile(stagedDb_ + ".ver", version) < 0) {
    Abort();
    return false;
  }
  return true;
}

void DbStaging::Abort() {
  if (dir_.empty()) return;
  int s = kStaging;
  if (g_state.compare_exchange_strong(s, kRemoving)) {
    removeFolder(g_dir);
    g_state.store(kIdle);
    removeGuard();
  }
  dir_.clear();
  stagedDb_.clear();
}

std::string DbStaging::Commit() {
  if (dir_.empty()) return "The database was not staged.";
  // The new sub-databases, by the staged files' names.
  std::vector<std::int64_t> ks;
  for (const std::string& name : zu::FolderNames(dir_ + "/")) {
    if (!IsSubDbFileName(name, base_)) continue;
    std::int64_t k = 0;
    const std::string_view rest = std::string_view(name).substr(base_.size());
    if (rest.front() == '-') k = std::stoll(std::string(rest.substr(1, rest.find('.') - 1)));
    if (std::find(ks.begin(), ks.end(), k) == ks.end()) ks.push_back(k);
  }
  std::sort(ks.begin(), ks.end());
  if (ks.empty() || ks.front() != 0) {
    Abort();
    return "Failed to save some subject structures.";
  }
  for (std::int64_t k : ks) {
    const std::string b = SubDbName(db_, static_cast<std::int32_t>(k));
    const bool holdsData = std::any_of(std::begin(kSubDbExts), std::end(kSubDbExts),
                                       [&b](std::string_view ext) { return exists(b + std::string(ext)); });
    if (k > 0 && IsOwnDatabase(b) && holdsData) {
      Abort();
      return "Error: The sub-database " + PrintablePath(b) + " would replace a database of that name.";
    }
  }
  // Old sub-databases the search would still read beside the new ones, taken before
  // anything moves (the rule depends on the folder's names).
  std::vector<std::string> stale;
  for (const std::string& b : SearchedSubDbs(db_)) {
    if (b == db_ || !HoldsSubDbFiles(b) || IsOwnDatabase(b)) continue;
    const std::string tail = b.substr(db_.size() + 1);
    const std::int64_t k = tail.size() > 18 ? -1 : std::stoll(tail);
    if (std::to_string(k) == tail && std::binary_search(ks.begin(), ks.end(), k)) continue;  // replaced below
    stale.push_back(b);
  }

  int s = kStaging;
  if (!g_state.compare_exchange_strong(s, kCommitting)) return "The build was interrupted.";
  std::string err;
  auto move = [&](const std::string& from, const std::string& to) {
    if (!err.empty()) return;
    if (::rename(from.c_str(), to.c_str()) != 0)
      err = "Failed to move the database file into place: " + PrintablePath(to) + " (" + std::strerror(errno) + ")";
  };
  // The order keeps a search that starts meanwhile from mixing old and new files: the
  // old <db>.dat leaves first, so such a search finds no database until the new
  // <db>.dat arrives last of the data files.
  const std::string oldDat = db_ + ".dat", keptDat = dir_ + "/.old.dat";
  const bool hadDat = exists(oldDat);
  if (hadDat) move(oldDat, keptDat);
  if (err.empty())
    for (const std::string& b : stale) removeSubDb(b);
  auto moveSubDb = [&](std::int64_t k) {
    if (!err.empty()) return;
    const std::string from = SubDbName(stagedDb_, static_cast<std::int32_t>(k));
    const std::string to = SubDbName(db_, static_cast<std::int32_t>(k));
    if (k > 0) {
      struct stat sb;
      const std::string dat = to + ".dat";
      if (::lstat(dat.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode)) ::unlink(dat.c_str());
    }
    for (std::string_view ext : kSubDbExts)
      if (ext != ".dat") move(from + std::string(ext), to + std::string(ext));
    move(from + ".dat", to + ".dat");
  };
  for (std::int64_t k : ks)
    if (k > 0) moveSubDb(k);
  moveSubDb(0);
  move(stagedDb_, db_);
  move(stagedDb_ + ".ver", db_ + ".ver");
  // A move that failed before the new <db>.dat arrived: the old one goes back, so at
  // least an unsplit old database is whole again.
  if (!err.empty() && hadDat && !exists(oldDat)) ::rename(keptDat.c_str(), oldDat.c_str());

  removeFolder(g_dir);
  dir_.clear();
  stagedDb_.clear();
  g_state.store(kIdle);
  removeGuard();
  if (const int sig = g_pending.exchange(0); sig != 0) ::raise(sig);
  return err;
}

}  // namespace quarnel
