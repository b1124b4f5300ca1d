#include "quarnel/db_staging.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "quarnel/internal.h"
#include "quarnel/staging_moves.h"
#include "quarnel/staging_signals.h"
#include "zu/fd.h"
#include "zu/console.h"
#include "zu/wholefile.h"
#include "zu/paths.h"
#include "zu/reason.h"
#include "zu/parallel.h"
#include "zu/retry.h"
#include "zu/signals.h"

namespace quarnel {
namespace {

// The random part mkdtemp fills in, and the room one folder entry has for a name.
constexpr std::string_view kStagingTail = "XXXXXX";
constexpr std::size_t kNameMax = NAME_MAX;

// ---- the staging folder's own files ----

constexpr std::string_view kOwnerText = "quarnel staging folder of the database named\n";

std::string ownerText(std::string_view base) { return std::string(kOwnerText).append(base); }

bool isMovable(const std::string& path) {
  struct stat sb;
  return ::lstat(path.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode);
}
std::string nameOf(const std::string& path) { return FolderAndName(path).second; }

bool folderIsEmpty(const std::string& dir) {
  std::vector<std::string> names;
  if (const int err = ListStep(dir, names); err != 0) return err == ENOENT;
  return names.empty();
}

int openNew(const std::string& path) {
  return zu::OpenRetry(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Creates path (which must not exist yet) holding content, synced when asked; 0 or the
// error. made tells whether the file was created (it stays on failure).
int writeNew(const std::string& path, std::string_view content, bool sync, bool& made) {
  const int fd = openNew(path);
  made = fd >= 0;
  if (fd < 0) return errno;
  zu::File file(fd, path);
  int err = file.Write(content).err.value();
  if (err == 0 && sync) err = SyncFd(fd, path);
  if (!file.Close() && err == 0) err = errno;
  return err;
}

// The same, the file removed again on failure.
int createFile(const std::string& path, std::string_view content, bool sync) {
  bool made = false;
  const int err = writeNew(path, content, sync, made);
  if (err != 0 && made) RemoveStep(AT_FDCWD, path.c_str(), 0);
  return err;
}

// The same, handed over to syncs to be synced and closed there.
int createFile(const std::string& path, std::string_view content, SyncPool& syncs) {
  zu::Fd fd(openNew(path));
  if (fd.get() < 0) return errno;
  if (!zu::WriteAll(fd.get(), content.data(), content.size())) {
    const int err = errno;
    fd.reset();
    RemoveStep(AT_FDCWD, path.c_str(), 0);
    return err;
  }
  syncs.Add(std::move(fd), path);
  return 0;
}

// Makes the folder dir, whose name ends in kStagingTail, as mkdtemp does (a name no
// entry has yet, 0700), through the seam: 0 or the error.
int makeStagingFolder(std::string& dir) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t at = dir.size() - kStagingTail.size();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::uint8_t bytes[kStagingTail.size()];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
      // No randomness yet (early boot): the clock, the process and the attempt.
      timespec ts {};
      ::clock_gettime(CLOCK_REALTIME, &ts);
      std::uint64_t x = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                        static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
      for (std::uint8_t& b : bytes) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9u;
        b = static_cast<std::uint8_t>(x >> 56);
      }
    }
    for (std::size_t i = 0; i < sizeof bytes; ++i) dir[at + i] = kChars[bytes[i] % kChars.size()];
    if (MakeFolderStep(dir, 0700) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// The active staging's syncs of its new files, and the folder they are in.

std::atomic<void (*)()> g_commitHook{nullptr};

// What a build killed while it made its staging folder leaves there: nothing, or only
// the beginning of its owner file. It holds nothing of a database.
bool isHalfMade(const std::string& dir, std::string_view base) {
  struct stat sb;
  if (::lstat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
  const std::vector<std::string> names = zu::FolderNames(dir);
  if (names.empty()) return true;  // rmdir removes it only when it is
  if (names.size() != 1 || names[0] != kOwnerFile) return false;
  const std::string want = ownerText(base);
  const std::optional<std::string> owner = zu::ReadSmallFile(StagingPaths(dir).owner, want.size());
  return owner && owner->size() < want.size() && want.compare(0, owner->size(), *owner) == 0;
}

// ---- the steps of a commit ----

// The new sub-databases by the staged files' names (staged: new/'s names), <db> first;
// empty when <db> has none.
std::vector<std::string> newPartsOf(const std::string& db, const std::string& base,
                                    const std::vector<std::string>& staged) {
  std::vector<std::int64_t> ks;
  for (const std::string& name : staged) {
    if (!IsSubDbFileName(name, base)) continue;
    std::int64_t k = 0;
    const std::string_view rest = std::string_view(name).substr(base.size());
    if (rest.front() == '-') k = std::strtoll(std::string(rest.substr(1, rest.find('.') - 1)).c_str(), nullptr, 10);
    if (std::find(ks.begin(), ks.end(), k) == ks.end()) ks.push_back(k);
  }
  std::sort(ks.begin(), ks.end());
  std::vector<std::string> parts;
  if (ks.empty() || ks.front() != 0) return parts;
  for (std::int64_t k : ks) parts.push_back(SubDbName(db, static_cast<std::int32_t>(k)));
  return parts;
}

// The plan of the moves, by what the folders hold now, with the stamps of the new
// files; nullopt with err set when a folder cannot be listed (failed: which).
std::optional<std::vector<Move>> planFor(const std::string& db, const std::vector<std::string>& newBases,
                                         const StagingPaths& paths, std::string& failed, int& err) {
  const std::string base = nameOf(db);
  MovePlanInput input;
  input.base = base;
  for (const std::string& b : newBases) input.newParts.push_back(nameOf(b));
  std::vector<std::string> here, staged;
  failed = zu::FolderPart(db);
  if ((err = ListStep(failed, here)) != 0) return std::nullopt;
  failed = paths.newDir;
  if ((err = ListStep(failed, staged)) != 0) return std::nullopt;
  for (const std::string& n : here)
    if (n.compare(0, base.size(), base) == 0 && isMovable(paths.folder + n)) input.movable.insert(n);
  for (const std::string& n : staged)
    if (isMovable(paths.newDir + n)) input.staged.insert(n);
  // Old sub-databases, whole or partial, that a search would read beside the new ones:
  // those it reads now, and those the new names would bring in.
  std::vector<std::string> names = here;
  names.insert(names.end(), input.staged.begin(), input.staged.end());
  std::set<std::string> stale;
  for (const auto& list : {SearchedSubDbsAmong(db, here), SearchedSubDbsAmong(db, names)})
    for (const std::string& b : list)
      if (std::find(newBases.begin(), newBases.end(), b) == newBases.end()) stale.insert(nameOf(b));
  input.staleParts.assign(stale.begin(), stale.end());
  std::vector<Move> plan = PlanMoves(input);
  std::erase_if(plan, [&paths](Move& m) {
    if (!m.in) return false;
    const std::optional<StagedFileStamp> stamp = tdb::VersionOfName(paths.newDir + m.name);
    if (stamp) m.stamp = *stamp;
    return !stamp;
  });
  return plan;
}

// Starts writing the file out to the disk, without waiting: a hint, so that the syncs
// that follow find its data on the way.
void startWriteOut(const std::string& path) {
  const zu::Fd fd(zu::OpenRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return;
  zu::RetryOnEintr([&] { return ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE); });
}

constexpr std::int64_t kSyncThreads = 32;  // they wait on the disk, not the processors

// Threads that open files by their paths at once, one each: as many as there are
// descriptors left, one spared.
std::int64_t pathSyncThreads() {
  const std::int64_t left = zu::DescriptorLimit() - zu::OpenDescriptors() - 1;
  return std::clamp<std::int64_t>(left, 1, kSyncThreads);
}

// The new files reach the disk before the journal that names them, and the journal,
// the staging folder and the database folder's entry of it before the first move.
// Those the pool kept open and synced (synced: each one's result) are not opened again;
// any others are all started first and then synced side by side, so that the file
// system writes them out together rather than one commit per file.
StagingStatus recordMoves(const std::vector<Move>& plan, const StagingPaths& paths,
                          const std::map<std::string, int>& synced) {
  std::vector<std::string> all, files;
  std::vector<int> allErrs;
  for (const Move& m : plan) {
    if (!m.in) continue;
    all.push_back(paths.newDir + m.name);
    const auto it = synced.find(all.back());
    allErrs.push_back(it == synced.end() ? -1 : it->second);
    if (it == synced.end()) files.push_back(all.back());
  }
  std::vector<int> errs(files.size(), 0);
  const std::int64_t threads = files.empty() ? 1 : pathSyncThreads();
  try {
    zu::ParallelFor(files.size(), threads, [&](std::size_t i, std::size_t) { startWriteOut(files[i]); });
    zu::ParallelFor(files.size(), threads, [&](std::size_t i, std::size_t) { errs[i] = SyncPath(files[i]); });
  } catch (const std::exception&) {  // no threads to be had: one after another
    for (std::size_t i = 0; i < files.size(); ++i) errs[i] = SyncPath(files[i]);
  }
  for (std::size_t i = 0, j = 0; i < all.size(); ++i) {
    if (allErrs[i] < 0) allErrs[i] = errs[j++];
    if (allErrs[i] != 0) return StagingStatus::Of(StagingFault::FileNotWritten, all[i], allErrs[i]);
  }
  int e = SyncPath(paths.newDir);
  if (e == 0) e = createFile(paths.journal, JournalText(plan), true);
  if (e == 0) e = SyncPath(paths.dir);
  if (e == 0) e = SyncPath(zu::FolderPart(paths.folder));
  if (e != 0) return StagingStatus::Of(StagingFault::MovesNotRecorded, paths.journal, e);
  return {};
}

// Makes the moves until one fails or an ending signal comes; done counts those made.
StagingStatus makeMoves(const std::vector<Move>& plan, const StagingPaths& paths, std::size_t& done) {
  for (done = 0; done < plan.size() && StagingPhases().Noted() == 0; ++done) {
    const Move& m = plan[done];
    const std::string from = m.in ? paths.newDir + m.name : paths.folder + m.name;
    const std::string to = m.in ? paths.folder + m.name : paths.oldDir + m.name;
    if (MoveStep(from, to) != 0)
      return m.in ? StagingStatus::Of(StagingFault::NotMovedIn, to, errno)
                  : StagingStatus::Of(StagingFault::NotMovedAside, from, errno);
  }
  return {};
}

// The database as a search lists it must be the one just written.
StagingStatus checkReads(const std::string& db, const std::vector<std::string>& newBases) {
  std::vector<std::string> names;
  if (const int err = ListStep(zu::FolderPart(db), names); err != 0)
    return StagingStatus::Of(StagingFault::Unreadable, zu::FolderPart(db), err);
  const std::vector<std::string> listed = SearchedSubDbsAmong(db, names);
  const bool same =
      std::set<std::string>(listed.begin(), listed.end()) == std::set<std::string>(newBases.begin(), newBases.end()) &&
      std::all_of(listed.begin(), listed.end(), HoldsSubDbFiles) && IsOwnDatabase(db);
  return same ? StagingStatus() : StagingStatus::Of(StagingFault::NotAsWritten);
}

// The moves reach the disk, then the mark that they are complete. A mark that fails
// is taken back, and that reaches the disk before any move is undone. A mark that
// cannot be taken back misleads no later build: it counts only while the new files are
// in place (markHolds), and the undo moves them out.
StagingStatus markComplete(const StagingPaths& paths) {
  const std::string& mark = paths.complete;
  for (const std::string& d : {zu::FolderPart(paths.folder), paths.oldDir, paths.newDir})
    if (const int e = SyncPath(d); e != 0) return StagingStatus::Of(StagingFault::NotMarked, d, e);
  bool made = false;
  int e = writeNew(mark, "", true, made);
  if (e == 0) e = SyncPath(paths.dir);
  if (e == 0) return {};
  StagingStatus err = StagingStatus::Of(StagingFault::NotMarked, mark, e);
  if (made && RemoveStep(AT_FDCWD, mark.c_str(), 0) != 0 && errno != ENOENT) err.detailErr = errno;
  SyncPath(paths.dir);
  return err;
}

// A complete mark stands for a commit only while every new file its journal names is
// in place (the file moved in, by its identity): a mark whose build failed and undid
// its moves, and could not take the mark back, is then no commit.
bool markHolds(const std::vector<Move>& plan, const StagingPaths& paths) {
  return std::all_of(plan.begin(), plan.end(), [&](const Move& m) {
    if (!m.in) return true;
    const std::optional<StagedFileStamp> here = tdb::VersionOfName(paths.folder + m.name);
    return here && here->id == m.stamp.id;
  });
}

}  // namespace

void SetCommitPointHook(void (*hook)()) { g_commitHook.store(hook); }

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
  const std::string want = ownerText(base);
  const std::optional<std::string> owner = zu::ReadSmallFile(StagingPaths(dir).owner, want.size());
  return owner && *owner == want;
}

DbStaging::DbStaging(std::string db)
    : db_(std::move(db)), folder_(FolderAndName(db_).first), base_(FolderAndName(db_).second) {}

DbStaging::~DbStaging() {
  Abort();
  unguard();
  unlock();
}

void DbStaging::unguard() {
  if (!guarded_) return;
  UnguardStaging();
  guarded_ = false;
}

void DbStaging::unlock() { lockFd_.reset(); }  // closing the folder releases its lock

StagingStatus DbStaging::Lock() {
  if (lockFd_.get() >= 0) return {};
  const std::string folder = zu::FolderPart(db_);
  zu::Fd fd(zu::OpenRetry(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return StagingStatus::Of(StagingFault::FolderUnopened, folder, errno);
  int r = LockStep(fd.get(), LOCK_EX | LOCK_NB);
  if (r != 0 && errno == EWOULDBLOCK) {
    zu::WriteStderr(PrintablePath("Another build is writing in the folder of " + db_ + "; waiting for it to end.") +
                    std::string(LineEnd()));
    r = LockStep(fd.get(), LOCK_EX);
  }
  // Without the lock another build could stage and move files here at the same time.
  if (r != 0) return StagingStatus::Of(StagingFault::LockRefused, folder, errno);
  lockFd_ = std::move(fd);
  return {};
}

StagingStatus DbStaging::Recover() {
  if (StagingStatus err = Lock(); !err.ok()) return err;
  if (recovered_) return {};
  recovered_ = true;
  if (base_.empty()) return {};
  // With the lock held no other build stages here: a staging folder of this database
  // was left by a build that ended before its own cleanup.
  const std::string prefix = StagingPrefix(base_);
  std::vector<std::string> names;
  // A staging folder missed would keep the previous database's files from it.
  if (const int err = ListStep(zu::FolderPart(db_), names); err != 0)
    return StagingStatus::Of(StagingFault::FolderUnlisted, zu::FolderPart(db_), err);
  for (const std::string& name : names) {
    if (name.size() != prefix.size() + kStagingTail.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string dir = folder_ + name;
    if (IsStagingFolderOf(dir, base_)) {
      if (StagingStatus err = recoverFolder(dir); !err.ok()) return err;
    } else if (isHalfMade(dir, base_)) {
      RemoveStagingFolder(dir.c_str());
    }
  }
  return {};
}

// Puts back what the build that left dir had moved, by its journal, and removes dir.
StagingStatus DbStaging::recoverFolder(const std::string& dir) {
  const StagingPaths paths(folder_, dir);
  auto refuse = [&](const std::string& what, int err) {
    StagingStatus s = StagingStatus::Of(StagingFault::NotPutBack, dir, err);
    s.detail = what;
    return s;
  };
  const std::optional<std::string> text = zu::ReadSmallFile(paths.journal, std::size_t{64} << 20);
  const std::optional<std::vector<Move>> plan = text ? ParseJournal(*text) : std::nullopt;
  if (plan && zu::Exists(paths.complete) && markHolds(*plan, paths)) {
    // The moves were checked: the files in old/ are those the new database replaced.
    RemoveStagingFolder(dir.c_str());
    return {};
  }
  if (!plan) {
    // No whole journal: no move was made. Old files without one are no build's.
    if (!folderIsEmpty(paths.oldDir)) return refuse(paths.oldDir + " holds files that no journal names", 0);
    RemoveStagingFolder(dir.c_str());
    return {};
  }
  const UndoResult undo = UndoMoves(*plan, paths);
  if (!undo.whole()) return refuse(undo.failed, undo.err);
  if (!undo.synced()) return refuse(undo.notSynced, undo.syncErr);
  if (!folderIsEmpty(paths.oldDir)) return refuse(paths.oldDir + " holds files that its journal does not name", 0);
  RemoveStagingFolder(dir.c_str());
  if (undo.moved > 0)
    zu::WriteStderr(PrintablePath("The previous database " + db_ + " was put back from " + dir +
                                  "/, where a build that ended early had left it.") +
                    std::string(LineEnd()));
  return {};
}

StagingStatus DbStaging::Begin(std::string_view stamp, std::string_view version) {
  Abort();
  if (StagingStatus err = Recover(); !err.ok()) return err;
  auto cannot = [this](int err) { return StagingStatus::Of(StagingFault::NotCreated, folder_, err); };
  if (base_.empty()) return StagingStatus::Of(StagingFault::NameIsFolder);
  std::string dir = folder_ + StagingPrefix(base_) + std::string(kStagingTail);
  // The longest path the build writes there, <dir>/new/<base>-<k>.<ext> with k of up
  // to ten digits, and its NUL.
  constexpr std::size_t kPartSuffix = std::string_view("-2147483647.ent").size() + 1;
  if (dir.size() + kNewFolderPart + base_.size() + kPartSuffix >= PATH_MAX)
    return StagingStatus::Of(StagingFault::PathTooLong, dir);
  {
    // The folder, its owner file and the handler that removes it on a signal come
    // together: the ending signals wait meanwhile.
    const zu::EndingSignalsWait wait;
    if (const int e = makeStagingFolder(dir); e != 0) return cannot(e);
    int err = createFile(StagingPaths(dir).owner, ownerText(base_), true);
    if (err == 0) err = SyncPath(dir);
    if (err != 0) {
      RemoveStagingFolder(dir.c_str());
      return cannot(err);
    }
    dir_ = dir;
    GuardStaging(dir_, guarded_);
    guarded_ = true;
  }
  // New files are staged in new/, the old ones moved aside into old/ while the new ones
  // move in.
  const StagingPaths paths(folder_, dir_);
  stagedDb_ = paths.newDir + base_;
  int err = 0;
  if (MakeFolderStep(paths.NewFolder(), 0755) != 0 || MakeFolderStep(paths.OldFolder(), 0755) != 0) err = errno;
  if (err == 0) {
    // The finished files kept open: a quarter of the limit at most, and no more than
    // fit beside those open now, the build's writing and the staging's own.
    const std::int64_t limit = zu::DescriptorLimit();
    const std::int64_t share = limit == INT64_MAX ? 4096 : limit / 4;
    const std::int64_t left = limit - zu::OpenDescriptors() - writingFds_ - kStagingDescriptors;
    syncs_ = std::make_unique<SyncPool>(kSyncThreads, static_cast<std::size_t>(std::clamp<std::int64_t>(left, 0, share)));
  }
  if (err == 0) err = createFile(stagedDb_, stamp, *syncs_);
  if (err == 0) err = createFile(stagedDb_ + ".ver", version, *syncs_);
  if (err != 0) {
    Abort();
    return cannot(err);
  }
  return {};
}

std::map<std::string, int> DbStaging::waitForSyncs() {
  std::map<std::string, int> synced;
  if (syncs_) synced = syncs_->Wait();
  syncs_.reset();
  return synced;
}

void DbStaging::Abort() {
  if (dir_.empty()) return;
  waitForSyncs();
  if (StagingPhases().Advance(SignalPhases::kStaging, SignalPhases::kRemoving)) {
    RemoveGuardedFolder();
    unguard();
  }
  dir_.clear();
  stagedDb_.clear();
}

void DbStaging::EndBySignal() {
  const int sig = endSignal_;
  if (sig == 0) return;
  // With the handlers in place till the end: a later signal waits, and the run ends by
  // this one.
  EndStagingBySignal(sig);
  unguard();
}

StagingStatus DbStaging::Commit() {
  if (dir_.empty()) return StagingStatus::Of(StagingFault::NotStaged);
  endSignal_ = 0;
  warning_.clear();
  const StagingPaths paths(folder_, dir_);
  std::vector<std::string> staged;
  if (const int e = ListStep(paths.newDir, staged); e != 0) {
    Abort();
    return StagingStatus::Of(StagingFault::Unreadable, paths.newDir, e);
  }
  const std::vector<std::string> newBases = newPartsOf(db_, base_, staged);
  if (newBases.empty()) {
    Abort();
    return StagingStatus::Of(StagingFault::NothingStaged);
  }
  for (std::size_t i = 1; i < newBases.size(); ++i) {
    if (IsOwnDatabase(newBases[i])) {
      Abort();
      return StagingStatus::Of(StagingFault::ReplacesDatabase, newBases[i]);
    }
  }
  const std::map<std::string, int> synced = waitForSyncs();
  std::string unlisted;
  int listErr = 0;
  const std::optional<std::vector<Move>> planned = planFor(db_, newBases, paths, unlisted, listErr);
  if (!planned) {
    Abort();
    return StagingStatus::Of(StagingFault::Unreadable, unlisted, listErr);
  }
  const std::vector<Move>& plan = *planned;
  if (!StagingPhases().Advance(SignalPhases::kStaging, SignalPhases::kMoving))
    return StagingStatus::Of(StagingFault::Interrupted);

  StagingStatus err = recordMoves(plan, paths, synced);
  std::size_t done = 0;
  if (err.ok()) err = makeMoves(plan, paths, done);
  if (err.ok() && StagingPhases().Noted() == 0) err = checkReads(db_, newBases);
  // The check passed: from here the build finishes whatever signal comes.
  bool committed = err.ok() && StagingPhases().Advance(SignalPhases::kMoving, SignalPhases::kHolding);
  if (committed) {
    err = markComplete(paths);
    committed = err.ok();
  }
  if (committed) {
    if (void (*hook)() = g_commitHook.load()) hook();
    if (!RemoveGuardedFolder()) {
      const int e = errno;
      warning_ = "Warning: The staging folder " + dir_ + "/ could not be removed" +
                 (e != 0 ? zu::InParens(e) : std::string()) + "; it holds the files of the previous database, and the " +
                 "next build of " + db_ + " removes it.";
    }
  } else {
    // Back the way it came, by what the journal says and the files are.
    const std::span<const Move> made(plan.data(), done);
    const UndoResult undo = UndoMoves(made, paths);
    endSignal_ = StagingPhases().TakeNoted();
    if (err.ok()) err = StagingStatus::Of(StagingFault::Interrupted);
    if (std::string left = LeftOverText(WhatStaysWhere(made, paths), paths, db_); !left.empty()) {
      err.undo = StagingUndo::LeftOver;
      err.leftOver = std::move(left);
    } else if (!undo.synced()) {
      err.undo = StagingUndo::Unsynced;
      err.undoPath = undo.notSynced;
      err.undoErr = undo.syncErr;
    } else {
      if (endSignal_ != 0) err.undo = StagingUndo::Stood;
      RemoveGuardedFolder();
    }
  }
  dir_.clear();
  stagedDb_.clear();
  // Until the object ends (or EndBySignal), an ending signal is held back: the caller
  // says what happened first.
  StagingPhases().Set(SignalPhases::kHolding);
  return err;
}

}  // namespace quarnel
