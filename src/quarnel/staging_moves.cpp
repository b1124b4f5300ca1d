/*
 * Carries out and records the swap of a database's files: PlanMoves orders moves of old files
 * aside and staged files in, JournalText and ParseJournal write and read that plan, UndoMoves
 * reverses it, and WhatStaysWhere with LeftOverText report what could not be put back. Each
 * file-system step calls an installed test function when one is set, else the system call,
 * retrying on EINTR. SyncPool keeps written descriptors, then syncs and closes them in parallel in
 * Wait.
 */
#include "quarnel/staging_moves.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "quarnel/internal.h"
#include "zu/fd.h"
#include "zu/paths.h"
#include "zu/parallel.h"
#include "zu/retry.h"

namespace quarnel {
namespace {

// Each stays null until a Set function installs a replacement; every step loads the current one
// per call.
std::atomic<MoveFunction> g_move{nullptr};
std::atomic<SyncFunction> g_sync{nullptr};
std::atomic<RemoveFunction> g_remove{nullptr};
std::atomic<LockFunction> g_lock{nullptr};
std::atomic<MakeFolderFunction> g_makeFolder{nullptr};
std::atomic<ListFunction> g_list{nullptr};

constexpr std::string_view kJournalHead = "quarnel moves 1\n";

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
  // The rotation moves .dat from front to back: .dat e1 e2 becomes e1 e2 .dat.
  std::rotate(v.begin(), v.begin() + 1, v.end());
  return v;
}

// Names joined by ", ": at most limit of them, then how many more.
std::string someNames(const std::vector<std::string>& names, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < limit; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > limit) out += fmt::format(" and {} more", names.size() - limit);
  return out;
}

}  // namespace

// ---- the seam ----

void SetMoveFunction(MoveFunction move) { g_move.store(move); }
void SetSyncFunction(SyncFunction sync) { g_sync.store(sync); }
void SetRemoveFunction(RemoveFunction remove) { g_remove.store(remove); }
void SetLockFunction(LockFunction lock) { g_lock.store(lock); }
void SetMakeFolderFunction(MakeFolderFunction make) { g_makeFolder.store(make); }
void SetListFunction(ListFunction list) { g_list.store(list); }

int MoveStep(const std::string& from, const std::string& to) {
  const MoveFunction f = g_move.load();
  // Returns rename's result and leaves errno as the failing call set it; UndoMoves reads that
  // errno.
  return zu::RetryOnEintr([&] { return f ? f(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str()); });
}

int LockStep(int fd, int operation) {
  const LockFunction f = g_lock.load();
  return zu::RetryOnEintr([&] { return f ? f(fd, operation) : ::flock(fd, operation); });
}

int MakeFolderStep(const std::string& path, mode_t mode) {
  const MakeFolderFunction f = g_makeFolder.load();
  return zu::RetryOnEintr([&] { return f ? f(path.c_str(), mode) : ::mkdir(path.c_str(), mode); });
}

int ListStep(const std::string& dir, std::vector<std::string>& names) {
  const ListFunction f = g_list.load();
  return f ? f(dir, names) : zu::ListFolder(dir, names);
}

int SyncFd(int fd, const std::string& path) {
  const SyncFunction f = g_sync.load();
  // EINVAL and ENOTSUP are taken as nothing to sync and give 0; any other failure returns its
  // errno.
  if (zu::RetryOnEintr([&] { return f ? f(fd, path.c_str()) : ::fsync(fd); }) == 0 || errno == EINVAL ||
      errno == ENOTSUP)
    return 0;
  return errno;
}

int SyncPath(const std::string& path) {
  // O_NOFOLLOW keeps a link at path from being followed; an open failure returns its errno, ENOENT
  // included.
  const zu::Fd fd(zu::OpenRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return errno;
  return SyncFd(fd.get(), path);
}

SyncPool::SyncPool(std::size_t threads, std::size_t maxKept) : threads_(threads < 1 ? 1 : threads), maxKept_(maxKept) {}

SyncPool::~SyncPool() { Wait(); }

int SyncPool::finish(Job& job) {
  const int err = SyncFd(job.fd.get(), job.path);
  // A delayed write error shows at close (NFS, quota).
  const int closeErr = zu::CloseFd(job.fd.release());
  // The sync error wins over the close error; the close runs in both cases.
  return err != 0 ? err : closeErr;
}

void SyncPool::Add(zu::Fd fd, std::string path) {
  // Starts writeback now so the later fsync has less to write; its result is ignored.
  zu::RetryOnEintr([&] { return ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE); });
  {
    const std::lock_guard lock(mu_);
    // Before Wait a job is kept while under maxKept, and past that budget nothing is recorded for
    // it; after Wait the file is synced and closed here and its result recorded.
    if (!waited_ && kept_.size() < maxKept_) {
      kept_.push_back(Job{std::move(fd), std::move(path)});
      return;
    }
    if (!waited_) return;  // over the budget: closed here, the commit syncs it by its path
  }
  Job late{std::move(fd), path};
  const int err = finish(late);
  const std::lock_guard lock(mu_);
  results_[std::move(path)] = err;
}

std::map<std::string, int> SyncPool::Wait() {
  std::vector<Job> jobs;
  {
    const std::lock_guard lock(mu_);
    // From here on Add syncs inline; kept_ is swapped out so the syncs run without holding mu_.
    waited_ = true;
    jobs.swap(kept_);
  }
  std::vector<int> errs(jobs.size(), 0);
  // char rather than bool: threads write separate elements, which vector<bool> would pack into
  // shared bytes.
  std::vector<char> done(jobs.size(), 0);  // a descriptor is closed once only
  const auto syncOne = [&](std::size_t i) {
    done[i] = 1;
    errs[i] = finish(jobs[i]);
  };
  try {
    zu::ParallelFor(jobs.size(), static_cast<std::int64_t>(threads_), [&](std::size_t i, std::size_t) { syncOne(i); });
  } catch (const std::exception&) {  // no more threads to be had: the rest one after another
    for (std::size_t i = 0; i < jobs.size(); ++i)
      if (!done[i]) syncOne(i);
  }
  const std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < jobs.size(); ++i) results_[jobs[i].path] = errs[i];
  // results_ also holds entries from earlier calls and late Adds; the caller gets its own copy of
  // the map.
  return results_;
}

int RemoveStep(int dirfd, const char* name, int flags) {
  const RemoveFunction f = g_remove.load();
  return zu::RetryOnEintr([&] { return f ? f(dirfd, name, flags) : ::unlinkat(dirfd, name, flags); });
}

// ---- the plan ----

std::vector<Move> PlanMoves(const MovePlanInput& input) {
  const std::string& db = input.base;
  std::vector<Move> plan;
  // Only names among the movable files go aside and only names among the staged files come in; any
  // other name gives no move.
  auto aside = [&](const std::string& name) {
    if (input.movable.count(name)) plan.push_back(Move{false, name, {}});
  };
  auto in = [&](const std::string& name) {
    if (input.staged.count(name)) plan.push_back(Move{true, name, {}});
  };
  // db.dat goes aside first and, through datLast, comes in last, so the database's own .dat is
  // away for the whole swap.
  aside(db + ".dat");
  // Old parts are newParts from its second entry on plus staleParts; the first entry of newParts
  // is skipped here and in the moves in.
  std::vector<std::string> oldParts(input.newParts.begin() + (input.newParts.empty() ? 0 : 1), input.newParts.end());
  oldParts.insert(oldParts.end(), input.staleParts.begin(), input.staleParts.end());
  for (const std::string& b : oldParts)
    for (const std::string& f : datFirst(b)) aside(f);
  for (const std::string& f : datFirst(db))
    if (f != db + ".dat") aside(f);
  aside(db);
  aside(db + ".ver");
  // Example: base D, newParts {X, P}, staleParts {S}: aside D.dat, P's and S's files .dat first,
  // D's other data files, D, D.ver; in D, D.ver, P's files .dat last, then D's with D.dat last.
  in(db);
  in(db + ".ver");
  for (std::size_t i = 1; i < input.newParts.size(); ++i)
    for (const std::string& f : datLast(input.newParts[i])) in(f);
  for (const std::string& f : datLast(db)) in(f);
  return plan;
}

// ---- the journal ----

std::string JournalText(const std::vector<Move>& plan) {
  std::string t(kJournalHead);
  for (const Move& m : plan) {
    if (m.in) {
      t += fmt::format("I {} {} {} {} {} ", m.stamp.id.dev, m.stamp.id.ino, m.stamp.size, m.stamp.sec, m.stamp.nsec);
    } else {
      t += "A ";
    }
    t += m.name;
    t.push_back('\0');
  }
  return t + "end " + std::to_string(plan.size()) + "\n";
}

std::optional<std::vector<Move>> ParseJournal(std::string_view t) {
  if (t.substr(0, kJournalHead.size()) != kJournalHead) return std::nullopt;
  std::vector<Move> plan;
  std::size_t at = kJournalHead.size();
  while (at < t.size()) {
    if (t.substr(at, 4) == "end ") {
      // The end line must carry the exact count and be the last bytes; anything after it rejects
      // the journal.
      if (t.substr(at) != "end " + std::to_string(plan.size()) + "\n") return std::nullopt;
      return plan;
    }
    const std::size_t nul = t.find('\0', at);
    // A record without its NUL rejects the whole journal, as does text that ends before its end
    // line.
    if (nul == std::string_view::npos) return std::nullopt;
    std::string_view rec = t.substr(at, nul - at);
    at = nul + 1;
    Move m;
    if (rec.substr(0, 2) == "A ") {
      rec.remove_prefix(2);
    } else if (rec.substr(0, 2) == "I ") {
      rec.remove_prefix(2);
      m.in = true;
      // Each number whole and in range, then one space.
      auto take = [&rec](auto& value) {
        const std::size_t sp = rec.find(' ');
        if (sp == std::string_view::npos) return false;
        const char* end = rec.data() + sp;
        // from_chars must consume the whole token and fit the field's type, so trailing characters
        // or an out-of-range number reject the record.
        const auto [ptr, ec] = std::from_chars(rec.data(), end, value);
        if (ec != std::errc() || ptr != end) return false;
        rec.remove_prefix(sp + 1);
        return true;
      };
      if (!(take(m.stamp.id.dev) && take(m.stamp.id.ino) && take(m.stamp.size) && take(m.stamp.sec) &&
            take(m.stamp.nsec)))
        return std::nullopt;
    } else {
      return std::nullopt;
    }
    // A name must be one entry of the folder: empty names, names with a slash, . and .. are
    // refused.
    if (rec.empty() || rec.find('/') != std::string_view::npos || rec == "." || rec == "..") return std::nullopt;
    m.name = std::string(rec);
    plan.push_back(std::move(m));
  }
  return std::nullopt;
}

// ---- the undo, and what stays where ----

UndoResult UndoMoves(std::span<const Move> moves, const StagingPaths& paths) {
  UndoResult r;
  if (moves.empty()) return r;
  // Only the first failure is kept; the loop still goes on with the remaining moves.
  auto fail = [&r](const std::string& what, int err) {
    if (r.failed.empty()) {
      r.failed = what;
      r.err = err;
    }
  };
  auto isNewFile = [&moves](const std::string& name, const std::optional<StagedFileStamp>& here) {
    return here && std::any_of(moves.begin(), moves.end(),
                               [&](const Move& m) { return m.in && m.name == name && m.stamp == *here; });
  };
  // Its result is ignored: a folder that already exists does, and a failure shows in the moves
  // below.
  MakeFolderStep(paths.newDir, 0755);  // where the new files go back (made anew if gone)
  // Reversed, the plan's moves in are undone first, so new files leave before old ones return.
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    const std::string here = paths.folder + it->name;
    if (it->in) {
      // A new file goes back only while it still has its journaled stamp and newDir holds no file
      // of that name; otherwise it is skipped without a failure.
      if (tdb::VersionOfName(here) != std::optional<StagedFileStamp>(it->stamp) || zu::Exists(paths.newDir + it->name))
        continue;
      if (MoveStep(here, paths.newDir + it->name) != 0) {
        fail(here, errno);
        continue;
      }
    } else {
      const std::string kept = paths.oldDir + it->name;
      if (!zu::Exists(kept)) continue;
      // The new file whose move back failed gives way to the old one; nothing else does.
      if (zu::Exists(here) && !isNewFile(it->name, tdb::VersionOfName(here))) {
        fail(here + " is taken by a file that this build did not move", 0);
        continue;
      }
      if (MoveStep(kept, here) != 0) {
        fail(kept, errno);
        continue;
      }
    }
    ++r.moved;
  }
  // A folder that is gone (old/ removed by a clean-up that stopped) holds no move.
  for (const std::string& d : {paths.folder.empty() ? std::string(".") : paths.folder, paths.oldDir, paths.newDir}) {
    // Only the first sync failure other than ENOENT is reported.
    if (const int e = SyncPath(d); e != 0 && e != ENOENT && r.notSynced.empty()) {
      r.notSynced = d;
      r.syncErr = e;
    }
  }
  return r;
}

LeftOver WhatStaysWhere(std::span<const Move> moves, const StagingPaths& paths) {
  LeftOver left;
  for (const Move& m : moves) {
    if (!m.in) {
      // Old files still in oldDir are listed by name; new files still in the folder with their
      // journaled stamp are listed by path.
      if (zu::Exists(paths.oldDir + m.name)) left.keptOld.push_back(m.name);
    } else if (tdb::VersionOfName(paths.folder + m.name) == std::optional<StagedFileStamp>(m.stamp)) {
      left.strayNew.push_back(paths.folder + m.name);
    }
  }
  if (left.empty()) left.keptOld = zu::FolderNames(paths.oldDir);  // none expected: kept all the same
  return left;
}

std::string LeftOverText(const LeftOver& left, const StagingPaths& paths, const std::string& db) {
  if (left.empty()) return {};
  std::string t = " The previous database could not be put back whole:";
  if (!left.keptOld.empty())
    t += fmt::format(" {} of its files are kept in {} ({})", left.keptOld.size(), paths.oldDir,
                     someNames(left.keptOld, 12));
  if (!left.keptOld.empty() && !left.strayNew.empty()) t += ", and";
  const std::size_t n = left.strayNew.size();
  if (n > 0)
    t += fmt::format(" {} new file{} stay{} under its name: {}", n, n == 1 ? "" : "s", n == 1 ? "s" : "",
                     someNames(left.strayNew, n));
  return t + ". The next build of " + db + " puts the previous database back first.";
}

}  // namespace quarnel
