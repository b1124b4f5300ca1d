#include "quarnel/db_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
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
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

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

// ---- the staging folder's own files ----

constexpr char kOwnerFile[] = "owner";
constexpr char kJournalFile[] = "moves";
constexpr char kCompleteFile[] = "complete";
constexpr std::string_view kOwnerText = "quarnel staging folder of the database named\n";
constexpr std::string_view kJournalHead = "quarnel moves 1\n";

// The system's error text, lower case first, for "(...)" in a message.
std::string reasonOf(int err) {
  std::string r = std::strerror(err);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

// Syncs a file or folder to the disk; 0 or the error. A file system that cannot sync
// counts as synced.
int syncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  int err = 0;
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) err = errno;
  ::close(fd);
  return err;
}

// Creates path (which must not exist yet) holding content, synced when asked; 0 or the
// error, the file removed again on failure.
int createFile(const std::string& path, std::string_view content, bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  zu::File file(fd, path);
  int err = file.Write(content).err.value();
  if (err == 0 && sync && ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) err = errno;
  if (!file.Close() && err == 0 && errno != EINTR) err = errno;
  if (err != 0) ::unlink(path.c_str());
  return err;
}

// What identifies a new file across its moves: a rename keeps all of it.
struct FileId {
  std::uint64_t dev = 0, ino = 0;
  std::int64_t size = 0, sec = 0, nsec = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> idOf(const std::string& path) {
  struct stat sb;
  if (::lstat(path.c_str(), &sb) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino),
                static_cast<std::int64_t>(sb.st_size), static_cast<std::int64_t>(sb.st_mtim.tv_sec),
                static_cast<std::int64_t>(sb.st_mtim.tv_nsec)};
}

// One move of a commit, by the file's name in the database's folder: aside moves
// <folder>/name to old/name, in moves new/name (the file id) to <folder>/name.
struct Move {
  bool in = false;
  std::string name;
  FileId id;
};

// The journal: its head, then one record per move ("A name" or "I dev ino size sec
// nsec name", each ended by a NUL byte, as a name holds any byte but NUL and "/"), then
// "end <count>" and a line end. A journal cut short by a kill has no end line: no move
// was made then, as the moves start only once it is synced whole.
std::string journalText(const std::vector<Move>& plan) {
  std::string t(kJournalHead);
  for (const Move& m : plan) {
    if (m.in) {
      t += fmt::format("I {} {} {} {} {} ", m.id.dev, m.id.ino, m.id.size, m.id.sec, m.id.nsec);
    } else {
      t += "A ";
    }
    t += m.name;
    t.push_back('\0');
  }
  return t + "end " + std::to_string(plan.size()) + "\n";
}

std::optional<std::vector<Move>> parseJournal(std::string_view t) {
  if (t.substr(0, kJournalHead.size()) != kJournalHead) return std::nullopt;
  std::vector<Move> plan;
  std::size_t at = kJournalHead.size();
  while (at < t.size()) {
    if (t.substr(at, 4) == "end ") {
      if (t.substr(at) != "end " + std::to_string(plan.size()) + "\n") return std::nullopt;
      return plan;
    }
    const std::size_t nul = t.find('\0', at);
    if (nul == std::string_view::npos) return std::nullopt;
    std::string_view rec = t.substr(at, nul - at);
    at = nul + 1;
    Move m;
    if (rec.substr(0, 2) == "A ") {
      rec.remove_prefix(2);
    } else if (rec.substr(0, 2) == "I ") {
      rec.remove_prefix(2);
      m.in = true;
      std::int64_t* const fields[] = {nullptr, nullptr, &m.id.size, &m.id.sec, &m.id.nsec};
      for (int f = 0; f < 5; ++f) {
        const std::size_t sp = rec.find(' ');
        if (sp == std::string_view::npos || sp == 0) return std::nullopt;
        const std::string num(rec.substr(0, sp));
        if (num.find_first_not_of("0123456789-") != std::string::npos) return std::nullopt;
        if (f == 0) m.id.dev = std::strtoull(num.c_str(), nullptr, 10);
        else if (f == 1) m.id.ino = std::strtoull(num.c_str(), nullptr, 10);
        else *fields[f] = std::strtoll(num.c_str(), nullptr, 10);
        rec.remove_prefix(sp + 1);
      }
    } else {
      return std::nullopt;
    }
    if (rec.empty() || rec.find('/') != std::string_view::npos || rec == "." || rec == "..") return std::nullopt;
    m.name = std::string(rec);
    plan.push_back(std::move(m));
  }
  return std::nullopt;
}

// Reads a small regular file (not through a link) of at most limit bytes; nullopt when
// it is none.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat sb;
  std::optional<std::string> out;
  if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && static_cast<std::size_t>(sb.st_size) <= limit) {
    std::string t(static_cast<std::size_t>(sb.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, t.data() + got, t.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got == t.size()) break;
    }
    if (got <= limit) {
      t.resize(got);
      out = std::move(t);
    }
  }
  ::close(fd);
  return out;
}

bool folderIsEmpty(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return errno == ENOENT;
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

// ---- signal guard ----
// The handler touches only what is stored here before it is installed, with calls
// that are safe in a handler (open, openat, getdents64, unlinkat, rmdir, close,
// sigaction, raise).

enum : int {
  kIdle = 0,
  kStaging = 1,     // a signal removes the staging folder and ends the run
  kRemoving = 2,    // the folder is being removed
  kCommitting = 3,  // a signal stops the moves; Commit undoes them and reports it
  kHolding = 4,     // checked (or reported): a signal is held back and does nothing
};

std::atomic<int> g_state{kIdle};
std::atomic<int> g_pending{0};  // a signal that came while the files were moved
char g_dir[PATH_MAX] = {};
zu::EndingSignalActions g_actions;
std::atomic<MoveFunction> g_move{nullptr};
std::atomic<void (*)()> g_commitHook{nullptr};

bool isMarkName(const char* name) {
  return std::strcmp(name, kOwnerFile) == 0 || std::strcmp(name, kJournalFile) == 0 ||
         std::strcmp(name, kCompleteFile) == 0;
}

// Empties the folder open as fd, and its subfolders down to depth levels (at its own
// level the owner, journal and complete files stay when keepMarks). An entry another
// thread creates meanwhile is taken by the next pass.
void emptyFolder(int fd, int depth, bool keepMarks) {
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
        if (!dots && !(keepMarks && isMarkName(name))) {
          any = true;
          if (::unlinkat(fd, name, 0) != 0 && errno == EISDIR && depth > 0) {
            const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
              emptyFolder(sub, depth - 1, false);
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

// Removes a staging folder with all it holds, in an order that a kill at any point
// leaves it as sound as before: old/ and new/ first, then anything else, then the
// journal, the complete mark and the owner file, then the folder. Callers remove only
// a folder whose moves are complete or whose old/ holds nothing.
void removeStagingFolder(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  for (const char* sub : {"old", "new"}) {
    const int s = ::openat(fd, sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (s >= 0) {
      emptyFolder(s, 1, false);
      ::close(s);
    }
    ::unlinkat(fd, sub, AT_REMOVEDIR);
  }
  emptyFolder(fd, 2, true);
  for (const char* mark : {kJournalFile, kCompleteFile, kOwnerFile}) ::unlinkat(fd, mark, 0);
  ::close(fd);
  ::rmdir(dir);
}

extern "C" void stagingGuardHandler(int sig) {
  const int savedErrno = errno;
  int s = kStaging;
  if (!g_state.compare_exchange_strong(s, kRemoving) && (s == kCommitting || s == kHolding)) {
    // The moves undo themselves and the caller ends the run; once they are complete
    // and checked, the build finishes.
    g_pending.store(sig);
    errno = savedErrno;
    return;
  }
  if (s == kStaging || s == kRemoving) removeStagingFolder(g_dir);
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

// Names joined by ", ": at most limit of them, then how many more.
std::string someNames(const std::vector<std::string>& names, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < limit; ++i) out += (i ? ", " : "") + PrintablePath(names[i]);
  if (names.size() > limit) out += fmt::format(" and {} more", names.size() - limit);
  return out;
}

}  // namespace

void SetMoveFunction(MoveFunction move) { g_move.store(move); }
void SetCommitPointHook(void (*hook)()) { g_commitHook.store(hook); }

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

bool IsStagingFolderOf(const std::string& path, std::string_view base) {
  if (base.empty()) return false;
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (nameOf(dir).rfind(StagingPrefix(base), 0) != 0) return false;
  struct stat sb;
  if (::lstat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
  const std::string want = std::string(kOwnerText).append(base);
  const std::optional<std::string> owner = readSmallFile(dir + "/" + kOwnerFile, want.size());
  return owner && *owner == want;
}

DbStaging::~DbStaging() {
  Abort();
  if (guarded_) {
    g_state.store(kIdle);
    removeGuard();
    guarded_ = false;
  }
  unlock();
}

void DbStaging::unlock() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing the folder releases its lock
  lockFd_ = -1;
}

std::string DbStaging::Lock(const std::string& db) {
  if (lockFd_ >= 0) return {};
  db_ = db;
  std::tie(folder_, base_) = FolderAndName(db);
  const int fd = ::open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "Error: Cannot create the database (" + reasonOf(errno) + ").";
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    zu::WriteStderr(PrintablePath("Another build is writing in the folder of " + db + "; waiting for it to end.") +
                    std::string(LineEnd()));
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  lockFd_ = fd;
  return {};
}

std::string DbStaging::Recover(const std::string& db) {
  if (std::string err = Lock(db); !err.empty()) return err;
  if (recovered_) return {};
  recovered_ = true;
  if (base_.empty()) return {};
  // With the lock held no other build stages here: a staging folder of this database
  // was left by a build that ended before its own cleanup.
  const std::string prefix = StagingPrefix(base_);
  for (const std::string& name : zu::FolderNames(folder_)) {
    if (name.size() != prefix.size() + kStagingTail.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string dir = folder_ + name;
    if (!IsStagingFolderOf(dir, base_)) continue;
    const std::string oldDir = dir + "/old/", newDir = dir + "/new/";
    auto refuse = [&](const std::string& what, int err) {
      return "Error: A build of " + PrintablePath(db_) + " that ended early left files of the previous database in " +
             PrintablePath(dir) + "/, and they could not be put back (" + PrintablePath(what) +
             (err ? ": " + reasonOf(err) : std::string()) + "). Nothing was removed.";
    };
    if (exists(dir + "/" + kCompleteFile)) {
      // The moves were checked: the files in old/ are those the new database replaced.
      removeStagingFolder(dir.c_str());
      continue;
    }
    const std::optional<std::string> text = readSmallFile(dir + "/" + kJournalFile, std::size_t{64} << 20);
    const std::optional<std::vector<Move>> plan = text ? parseJournal(*text) : std::nullopt;
    if (!plan) {
      // No whole journal: no move was made. Old files without one are no build's.
      if (!folderIsEmpty(oldDir)) return refuse(oldDir + " holds files that no journal names", 0);
      removeStagingFolder(dir.c_str());
      continue;
    }
    // Back by the record, last move first: each file is at its source or its target.
    ::mkdir(newDir.c_str(), 0755);  // where the new files go back (made anew if gone)
    std::size_t moved = 0;
    for (auto it = plan->rbegin(); it != plan->rend(); ++it) {
      const std::string here = folder_ + it->name;
      if (it->in) {
        // A new file leaves the database's name only when it is provably the one moved.
        if (idOf(here) != std::optional<FileId>(it->id) || exists(newDir + it->name)) continue;
        if (moveFile(here, newDir + it->name) != 0) return refuse(here, errno);
        ++moved;
      } else {
        const std::string kept = oldDir + it->name;
        if (!exists(kept)) continue;
        if (exists(here)) return refuse(here + " is taken by a file that this build did not move", 0);
        if (moveFile(kept, here) != 0) return refuse(kept, errno);
        ++moved;
      }
    }
    // The moves back reach the disk before anything of the folder is removed.
    for (const std::string& d : {folder_.empty() ? std::string(".") : folder_, oldDir, newDir}) syncPath(d);
    if (!folderIsEmpty(oldDir)) return refuse(oldDir + " holds files that its journal does not name", 0);
    removeStagingFolder(dir.c_str());
    if (moved > 0)
      zu::WriteStderr("The previous database " + PrintablePath(db_) + " was put back from " + PrintablePath(dir) +
                      "/, where a build that ended early had left it." + std::string(LineEnd()));
  }
  return {};
}

std::string DbStaging::Begin(const std::string& db, std::string_view stamp, std::string_view version) {
  Abort();
  if (std::string err = Recover(db); !err.empty()) return err;
  db_ = db;
  std::tie(folder_, base_) = FolderAndName(db);
  auto cannot = [](const std::string& why) { return "Error: Cannot create the database (" + why + ")."; };
  if (base_.empty()) return cannot("the name is a folder");
  std::string dir = folder_ + StagingPrefix(base_) + std::string(kStagingTail);
  if (dir.size() + 5 + base_.size() + 16 >= PATH_MAX)
    return cannot("the path of its staging folder would be longer than the system allows");
  {
    // The folder, its owner file and the handler that removes it on a signal come
    // together: the ending signals wait meanwhile.
    const zu::EndingSignalsWait wait;
    if (::mkdtemp(dir.data()) == nullptr) return cannot(reasonOf(errno));
    int err = createFile(dir + "/" + kOwnerFile, std::string(kOwnerText).append(base_), true);
    if (err == 0) err = syncPath(dir);
    if (err != 0) {
      ::unlink((dir + "/" + kOwnerFile).c_str());
      ::rmdir(dir.c_str());
      return cannot(reasonOf(err));
    }
    std::memcpy(g_dir, dir.c_str(), dir.size() + 1);
    dir_ = dir;
    g_pending.store(0);
    g_state.store(kStaging);
    if (!guarded_) installGuard();
    guarded_ = true;
  }
  // New files are staged in new/, the old ones moved aside into old/ while the new ones
  // move in.
  stagedDb_ = dir_ + "/new/" + base_;
  int err = 0;
  if (::mkdir((dir_ + "/new").c_str(), 0755) != 0 || ::mkdir((dir_ + "/old").c_str(), 0755) != 0) err = errno;
  if (err == 0) err = createFile(stagedDb_, stamp, false);
  if (err == 0) err = createFile(stagedDb_ + ".ver", version, false);
  if (err != 0) {
    Abort();
    return cannot(reasonOf(err));
  }
  return {};
}

void DbStaging::Abort() {
  if (dir_.empty()) return;
  int s = kStaging;
  if (g_state.compare_exchange_strong(s, kRemoving)) {
    removeStagingFolder(g_dir);
    g_state.store(kIdle);
    removeGuard();
    guarded_ = false;
  }
  dir_.clear();
  stagedDb_.clear();
}

void DbStaging::EndBySignal() {
  const int sig = endSignal_;
  if (sig == 0) return;
  g_state.store(kIdle);
  if (guarded_) removeGuard();
  guarded_ = false;
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
}

std::string DbStaging::Commit() {
  if (dir_.empty()) return "The database was not staged.";
  endSignal_ = 0;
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
  // meanwhile finds no database rather than a mix; the time-stamp and version files
  // last), then the new files in: the time-stamp and version files first, so that a
  // database of its own never holds data without them (a search of a split NAME would
  // take a NAME-k without them for a part), then each sub-database's files with its
  // .dat last, and <db>.dat last of all.
  std::vector<Move> plan;
  auto aside = [&](const std::string& path) {
    if (isMovable(path)) plan.push_back(Move{false, nameOf(path), {}});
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
    const std::string staged = newDir + nameOf(path);
    if (!isMovable(staged)) return;
    if (const std::optional<FileId> id = idOf(staged)) plan.push_back(Move{true, nameOf(path), *id});
  };
  in(db_);
  in(db_ + ".ver");
  for (std::size_t i = 1; i < newBases.size(); ++i)
    for (const std::string& f : datLast(newBases[i])) in(f);
  for (const std::string& f : datLast(db_)) in(f);
  auto fromOf = [&](const Move& m) { return m.in ? newDir + m.name : folder_ + m.name; };
  auto toOf = [&](const Move& m) { return m.in ? folder_ + m.name : oldDir + m.name; };

  int s = kStaging;
  if (!g_state.compare_exchange_strong(s, kCommitting)) return "The build was interrupted.";
  std::string err;
  // The new files reach the disk before the journal that names them, and the journal
  // before the first move.
  for (const Move& m : plan) {
    if (!m.in) continue;
    if (const int e = syncPath(newDir + m.name); e != 0) {
      err = "Failed to write the database file: " + PrintablePath(newDir + m.name) + " (" + std::strerror(e) + ")";
      break;
    }
  }
  if (err.empty()) {
    int e = syncPath(newDir);
    if (e == 0) e = createFile(dir_ + "/" + kJournalFile, journalText(plan), true);
    if (e == 0) e = syncPath(dir_);
    if (e != 0)
      err = "Failed to record the moves of the database files: " + PrintablePath(dir_ + "/" + kJournalFile) + " (" +
            std::strerror(e) + ")";
  }
  std::size_t done = 0;
  if (err.empty()) {
    for (; done < plan.size() && g_pending.load() == 0; ++done) {
      const Move& m = plan[done];
      if (moveFile(fromOf(m), toOf(m)) != 0) {
        const std::string why = std::string(" (") + std::strerror(errno) + ")";
        err = m.in ? "Failed to move the database file into place: " + PrintablePath(toOf(m)) + why
                   : "Failed to move the old database file aside: " + PrintablePath(fromOf(m)) + why;
        break;
      }
    }
  }
  if (err.empty() && g_pending.load() == 0) {
    // The database as a search lists it must be the one just written.
    const std::vector<std::string> listed = SearchedSubDbs(db_);
    const bool same = std::set<std::string>(listed.begin(), listed.end()) ==
                          std::set<std::string>(newBases.begin(), newBases.end()) &&
                      std::all_of(listed.begin(), listed.end(), HoldsSubDbFiles) && IsOwnDatabase(db_);
    if (!same) err = "The database " + PrintablePath(db_) + " does not read as it was written.";
  }
  int expected = kCommitting;
  // The check passed: from here the build finishes whatever signal comes.
  bool committed = err.empty() && g_pending.load() == 0 && g_state.compare_exchange_strong(expected, kHolding);
  if (committed) {
    // The moves reach the disk, then the mark that they are complete.
    for (const std::string& d : {folder_.empty() ? std::string(".") : folder_, oldDir, newDir}) syncPath(d);
    int e = createFile(dir_ + "/" + kCompleteFile, "", true);
    if (e == 0) e = syncPath(dir_);
    if (e != 0) {
      ::unlink((dir_ + "/" + kCompleteFile).c_str());
      err = "Failed to mark the moves of the database files complete: " + PrintablePath(dir_ + "/" + kCompleteFile) +
            " (" + std::strerror(e) + ")";
      committed = false;
    }
  }
  if (committed) {
    if (void (*hook)() = g_commitHook.load()) hook();
  }
  std::vector<std::size_t> notBack;
  if (!committed) {
    // Back the way it came: the new files to staging, the old ones to their names.
    while (done > 0) {
      --done;
      if (moveFile(toOf(plan[done]), fromOf(plan[done])) != 0) notBack.push_back(done);
    }
  }
  // What a failed move back leaves where: old files in old/, and new files under the
  // database's name unless their old file went back over them.
  std::vector<std::string> keptOld, strayNew;
  for (std::size_t i : notBack) {
    const Move& m = plan[i];
    if (!m.in) {
      keptOld.push_back(m.name);
    } else if (idOf(folder_ + m.name) == std::optional<FileId>(m.id)) {
      strayNew.push_back(folder_ + m.name);
    }
  }
  std::reverse(keptOld.begin(), keptOld.end());
  std::reverse(strayNew.begin(), strayNew.end());
  if (!committed && keptOld.empty() && strayNew.empty() && !folderIsEmpty(oldDir))
    keptOld = zu::FolderNames(oldDir);  // none expected: kept all the same
  if (!committed) {
    endSignal_ = g_pending.exchange(0);
    if (err.empty()) err = "The build was interrupted.";
  }
  if (!keptOld.empty() || !strayNew.empty()) {
    err += " The previous database could not be put back whole:";
    if (!keptOld.empty())
      err += fmt::format(" {} of its files are kept in {} ({})", keptOld.size(), PrintablePath(oldDir),
                         someNames(keptOld, 12));
    if (!keptOld.empty() && !strayNew.empty()) err += ", and";
    if (!strayNew.empty())
      err += fmt::format(" {} new file{} stay{} under its name: {}", strayNew.size(), strayNew.size() == 1 ? "" : "s",
                         strayNew.size() == 1 ? "s" : "", someNames(strayNew, strayNew.size()));
    err += ". The next build of " + PrintablePath(db_) + " puts the previous database back first.";
  } else {
    if (endSignal_ != 0) err += " The previous database stands as it was.";
    removeStagingFolder(g_dir);
  }
  dir_.clear();
  stagedDb_.clear();
  // Until the object ends (or EndBySignal), an ending signal is held back: the caller
  // says what happened first.
  g_state.store(kHolding);
  return err;
}

}  // namespace quarnel
