#include "quarnel/db_staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>

#include "quarnel/builder.h"
#include "quarnel/internal.h"
#include "zu/files.h"
#include "zu/signals.h"

namespace quarnel {
namespace {

// The random part mkdtemp fills in, and the room one folder entry has for a name.
constexpr std::string_view kStagingTail = "XXXXXX";
constexpr std::size_t kNameMax = NAME_MAX;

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
// A name that a data file may be moved from or over: anything but a folder.
bool isMovable(const std::string& path) {
  struct stat sb;
  return ::lstat(path.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode);
}

// The search reader's rule over the names a folder holds (see SearchedSubDbs).
std::vector<std::string> searchedAmong(const std::string& db, const std::vector<std::string>& names) {
  std::vector<std::string> out{db};
  const std::string base = FolderAndName(db).second;
  if (base.empty()) return out;
  const std::string prefix = base + "-";
  std::vector<std::string> suffixes;
  for (const std::string& e : names) {
    if (e.size() <= prefix.size() + 4 || e.compare(0, prefix.size(), prefix) != 0) continue;
    if (e.compare(e.size() - 4, 4, ".ent") != 0) continue;
    std::string mid = e.substr(prefix.size(), e.size() - prefix.size() - 4);
    if (allDigits(mid)) suffixes.push_back(std::move(mid));
  }
  std::sort(suffixes.begin(), suffixes.end());
  suffixes.erase(std::unique(suffixes.begin(), suffixes.end()), suffixes.end());
  if (std::none_of(suffixes.begin(), suffixes.end(), [](const std::string& s) { return s.back() == '1'; })) return out;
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

// ---- signal guard ----
// The handler touches only what is stored here before it is installed, with calls
// that are safe in a handler (open, openat, getdents64, unlinkat, rmdir, close,
// sigaction, raise).

enum : int { kIdle = 0, kStaging = 1, kRemoving = 2, kCommitting = 3, kCommitted = 4 };

std::atomic<int> g_state{kIdle};
std::atomic<int> g_pending{0};  // a signal that came while the files were moved
char g_dir[PATH_MAX] = {};
zu::EndingSignalActions g_actions;
std::atomic<MoveFunction> g_move{nullptr};

// Empties the folder open as fd, and its subfolders down to depth levels. An entry
// another thread creates meanwhile is taken by the next pass.
void emptyFolder(int fd, int depth) {
  alignas(8) char buf[2048];
  for (int pass = 0; pass < 64; ++pass) {
    bool any = false;
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (n <= 0) break;
      // linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
      for (long off = 0; off + 19 < n;) {
        std::uint16_t reclen = 0;
        std::memcpy(&reclen, buf + off + 16, sizeof reclen);
        const char* name = buf + off + 19;
        const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dots) {
          any = true;
          if (::unlinkat(fd, name, 0) != 0 && errno == EISDIR && depth > 0) {
            const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
              emptyFolder(sub, depth - 1);
              ::close(sub);
            }
            ::unlinkat(fd, name, AT_REMOVEDIR);
          }
        }
        if (reclen == 0) break;
        off += reclen;
      }
    }
    if (!any) return;
  }
}

// Removes a staging folder with all it holds (its two subfolders included).
void removeFolder(const char* dir) {
  for (int pass = 0; pass < 8; ++pass) {
    if (::rmdir(dir) == 0 || errno == ENOENT || errno == ENOTDIR) return;
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    emptyFolder(fd, 2);
    ::close(fd);
  }
}

extern "C" void stagingGuardHandler(int sig) {
  const int savedErrno = errno;
  int s = kStaging;
  if (!g_state.compare_exchange_strong(s, kRemoving) && (s == kCommitting || s == kCommitted)) {
    // The moves undo themselves and then end the run; once they are complete and
    // checked, the build finishes.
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

int moveFile(const std::string& from, const std::string& to) {
  const MoveFunction f = g_move.load();
  return f ? f(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
}

// Data files of one sub-database, .dat first: a search that starts meanwhile finds no
// .dat and says so instead of reading half a set.
std::vector<std::string> datFirst(const std::string& base) {
  std::vector<std::string> v{base + ".dat"};
  for (std::string_view ext : kSubDbExts)
    if (ext != ".dat") v.push_back(base + std::string(ext));
  return v;
}
// The same files with .dat last, for the moves in: the new set is whole once its .dat
// arrives.
std::vector<std::string> datLast(const std::string& base) {
  std::vector<std::string> v = datFirst(base);
  std::rotate(v.begin(), v.begin() + 1, v.end());
  return v;
}

std::string nameOf(const std::string& path) { return FolderAndName(path).second; }

}  // namespace

void SetMoveFunction(MoveFunction move) { g_move.store(move); }

std::vector<std::string> SearchedSubDbs(const std::string& db) {
  return searchedAmong(db, zu::FolderNames(FolderAndName(db).first));
}

bool IsOwnDatabase(const std::string& base) { return isRegular(base) && isRegular(base + ".ver"); }

bool HoldsSubDbFiles(const std::string& base) {
  for (std::string_view ext : {".dat", ".ent", ".seq", ".srt", ".caf"})
    if (!isRegular(base + std::string(ext))) return false;
  return true;
}

std::string ParentDatabase(const std::string& db) {
  const std::size_t dash = db.rfind('-');
  if (dash == std::string::npos || dash == 0 || db[dash - 1] == '/' || !allDigits(db.substr(dash + 1))) return {};
  const std::string parent = db.substr(0, dash);
  const std::vector<std::string> parts = SearchedSubDbs(parent);
  if (std::find(parts.begin() + 1, parts.end(), db) == parts.end()) return {};
  const bool holdsData = std::any_of(std::begin(kSubDbExts), std::end(kSubDbExts),
                                     [&db](std::string_view ext) { return exists(db + std::string(ext)); });
  return holdsData ? parent : std::string();
}

std::string StagingPrefix(std::string_view base) {
  constexpr std::string_view kMark = ".building-";
  const std::size_t room = kNameMax - 1 - kMark.size() - kStagingTail.size();
  std::string p(1, '.');
  p.append(base.substr(0, room)).append(kMark);
  return p;
}

DbStaging::~DbStaging() {
  Abort();
  unlock();
}

void DbStaging::unlock() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing the folder releases its lock
  lockFd_ = -1;
}

bool DbStaging::Lock(const std::string& db) {
  if (lockFd_ >= 0) return true;
  const std::string folder = FolderAndName(db).first;
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    zu::WriteStderr(PrintablePath("Another build is writing in the folder of " + db + "; waiting for it to end.") +
                    std::string(LineEnd()));
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  lockFd_ = fd;
  return true;
}

bool DbStaging::Begin(const std::string& db, std::string_view stamp, std::string_view version) {
  Abort();
  std::tie(folder_, base_) = FolderAndName(db);
  db_ = db;
  if (!Lock(db)) return false;
  // With the lock held no other build stages here: what carries this database's
  // staging name was left by a build that was killed.
  const std::string prefix = StagingPrefix(base_);
  for (const std::string& name : zu::FolderNames(folder_)) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat sb;
    const std::string path = folder_ + name;
    if (::lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) removeFolder(path.c_str());
  }
  std::string dir = folder_ + prefix + std::string(kStagingTail);
  if (dir.size() + 5 + base_.size() + 16 >= PATH_MAX) return false;
  if (::mkdtemp(dir.data()) == nullptr) return false;
  std::memcpy(g_dir, dir.c_str(), dir.size() + 1);
  dir_ = dir;
  g_pending.store(0);
  g_state.store(kStaging);
  installGuard();
  // New files are staged in new/, the old ones moved aside into old/ while the new ones
  // move in.
  stagedDb_ = dir_ + "/new/" + base_;
  if (::mkdir((dir_ + "/new").c_str(), 0755) != 0 || ::mkdir((dir_ + "/old").c_str(), 0755) != 0 ||
      zu::WriteFile(stagedDb_, stamp) < 0 || zu::WriteFile(stagedDb_ + ".ver", version) < 0) {
    Abort();
    return false;
  }
  return true;
}

void DbStaging::Abort() {
  if (!dir_.empty()) {
    int s = kStaging;
    if (g_state.compare_exchange_strong(s, kRemoving)) {
      removeFolder(g_dir);
      g_state.store(kIdle);
      removeGuard();
    }
    dir_.clear();
    stagedDb_.clear();
  }
  unlock();
}

std::string DbStaging::Commit() {
  if (dir_.empty()) return "The database was not staged.";
  const std::string newDir = dir_ + "/new/", oldDir = dir_ + "/old/";
  // The new sub-databases, by the staged files' names.
  std::vector<std::int64_t> ks;
  std::vector<std::string> stagedNames;
  for (const std::string& name : zu::FolderNames(newDir)) {
    if (!IsSubDbFileName(name, base_)) continue;
    stagedNames.push_back(name);
    std::int64_t k = 0;
    const std::string_view rest = std::string_view(name).substr(base_.size());
    if (rest.front() == '-') k = std::strtoll(std::string(rest.substr(1, rest.find('.') - 1)).c_str(), nullptr, 10);
    if (std::find(ks.begin(), ks.end(), k) == ks.end()) ks.push_back(k);
  }
  std::sort(ks.begin(), ks.end());
  if (ks.empty() || ks.front() != 0) {
    Abort();
    return "Failed to save some subject structures.";
  }
  std::vector<std::string> newBases;
  for (std::int64_t k : ks) newBases.push_back(SubDbName(db_, static_cast<std::int32_t>(k)));
  for (std::size_t i = 1; i < newBases.size(); ++i) {
    if (IsOwnDatabase(newBases[i])) {
      Abort();
      return "Error: The sub-database " + PrintablePath(newBases[i]) + " would replace a database of that name.";
    }
  }
  // Old sub-databases, whole or partial, that a search would read beside the new ones:
  // those it reads now, and those the new names would bring in.
  std::vector<std::string> names = zu::FolderNames(folder_);
  names.insert(names.end(), stagedNames.begin(), stagedNames.end());
  std::set<std::string> stale;
  for (const auto& list : {SearchedSubDbs(db_), searchedAmong(db_, names)})
    for (const std::string& b : list)
      if (std::find(newBases.begin(), newBases.end(), b) == newBases.end()) stale.insert(b);

  // The plan: every old file aside first (<db>.dat leading, so a search that starts
  // meanwhile finds no database rather than a mix), then the new files in, each
  // sub-database's .dat last and <db>.dat last of the data files.
  std::vector<std::pair<std::string, std::string>> plan;
  auto aside = [&](const std::string& path) {
    if (isMovable(path)) plan.emplace_back(path, oldDir + nameOf(path));
  };
  aside(db_ + ".dat");
  std::vector<std::string> oldBases(newBases.begin() + 1, newBases.end());
  oldBases.insert(oldBases.end(), stale.begin(), stale.end());
  for (const std::string& b : oldBases)
    for (const std::string& f : datFirst(b)) aside(f);
  for (const std::string& f : datFirst(db_))
    if (f != db_ + ".dat") aside(f);
  aside(db_);
  aside(db_ + ".ver");
  auto in = [&](const std::string& path) {
    if (isMovable(newDir + nameOf(path))) plan.emplace_back(newDir + nameOf(path), path);
  };
  for (std::size_t i = 1; i < newBases.size(); ++i)
    for (const std::string& f : datLast(newBases[i])) in(f);
  for (const std::string& f : datLast(db_)) in(f);
  in(db_);
  in(db_ + ".ver");

  int s = kStaging;
  if (!g_state.compare_exchange_strong(s, kCommitting)) return "The build was interrupted.";
  std::string err;
  std::size_t done = 0;
  for (; done < plan.size() && g_pending.load() == 0; ++done) {
    const auto& [from, to] = plan[done];
    if (moveFile(from, to) != 0) {
      err = "Failed to move the database file into place: " + PrintablePath(to) + " (" + std::strerror(errno) + ")";
      break;
    }
  }
  if (err.empty() && g_pending.load() == 0) {
    // The database as a search lists it must be the one just written.
    const std::vector<std::string> listed = SearchedSubDbs(db_);
    const bool same = std::set<std::string>(listed.begin(), listed.end()) ==
                          std::set<std::string>(newBases.begin(), newBases.end()) &&
                      std::all_of(listed.begin(), listed.end(), HoldsSubDbFiles);
    if (!same) err = "The database " + PrintablePath(db_) + " does not read as it was written.";
  }
  int expected = kCommitting;
  const bool committed = err.empty() && g_pending.load() == 0 && g_state.compare_exchange_strong(expected, kCommitted);
  bool keptOld = false;
  if (!committed) {
    // Back the way it came: the new files to staging, the old ones to their names.
    while (done > 0) {
      --done;
      if (moveFile(plan[done].second, plan[done].first) != 0) keptOld = true;
    }
  }
  if (keptOld) {
    err += " The previous database could not be put back whole; its files are kept in " + PrintablePath(oldDir);
  } else {
    removeFolder(g_dir);
  }
  dir_.clear();
  stagedDb_.clear();
  g_state.store(kIdle);
  removeGuard();
  unlock();
  // A signal during the moves ends the run once they are undone; one after the check
  // lets the complete build finish.
  if (const int sig = g_pending.exchange(0); sig != 0 && !committed) {
    ::raise(sig);
    if (err.empty()) err = "The build was interrupted.";
  }
  return err;
}

}  // namespace quarnel
