#pragma once
// A build writes its files into a staging folder beside the database and moves them
// into place only once it is complete, so a failed or interrupted build leaves the
// previous database as it was and a failed first build leaves nothing. Builds in one
// folder take turns: each holds a lock on the folder from its first check to its end,
// so two builds never check, stage or move files there at the same time.
//
// The staging folder .<base>.building-XXXXXX holds, in this order of writing:
//   owner     written and synced first: names the database in full; only a folder that
//             holds it is ever taken for a staging folder (and recovered)
//   new/      the new files; old/ receives the old ones while the new ones move in
//   moves     the journal: every move of the commit, written and synced (with the new
//             files, the staging folder and the database's folder) before the first one
//   complete  written and synced once the moves are done, checked and synced
// The clean-up removes them the other way round, the owner file last and only once
// everything else is gone, so what a kill or a failed removal leaves is still known by
// its owner file, or is empty. An empty folder of a staging folder's name, or one that
// holds only the beginning of its owner file (a build killed while it made the folder),
// holds nothing of a database and is removed too.
// A build that finds a staging folder of its database whose moves are not marked
// complete (a build killed or whose moves back failed) first puts the previous
// database back by the journal; one marked complete is only removed. Nothing the
// journal says belongs to the old database is removed before it is back in place or
// replaced by a complete build.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "quarnel/staging_status.h"
#include "zu/fd.h"
#include "zu/places.h"  // Fd

namespace quarnel {

// Name prefix of staging folders of the database named base (".<base>.building-", the
// base cut short where the whole name would not fit in a folder entry). A prefix alone
// proves nothing: two long names may share it, and a user's folder may carry it.
std::string StagingPrefix(std::string_view base);

// True when path is a staging folder of the database named base: a folder (not a
// link) whose name starts with StagingPrefix(base) and that holds the owner file naming
// base in full.
bool IsStagingFolderOf(const std::string& path, std::string_view base);

// Called (when set) once the moves are checked and marked complete, before the old
// files are removed; tests end the process there. Null: none. The moves, syncs and
// removals go through the seam of quarnel/staging_moves.h.
void SetCommitPointHook(void (*hook)());

class SyncPool;

// Descriptors a staging may open at once beside the build's while it writes: the
// removal of its folder when an ending signal comes (the folder, new/ or old/, and one
// below), which covers its own small files too.
inline constexpr std::int64_t kStagingDescriptors = 3;


// One build's staging folder, of the database named when it is made. Only one may be
// active per process. A SIGINT, SIGTERM or SIGHUP while the build stages removes the
// folder with all it holds and then ends the process as the signal would have. One
// that comes during the moves stops them: Commit undoes them and reports it
// (EndingSignal), and the caller says where the files are before it ends the run by
// that signal (EndBySignal). Once the moves are checked the build finishes: from then
// on to the end of the object the ending signals are held back and do nothing.
//
// Its states, by the phase an ending signal meets (quarnel/staging_signals.h):
//   made      idle, no lock; Lock and Recover take the lock and clear what ended
//             builds left
//   Begin     -> staging: the folder made and guarded (a signal removes it)
//   Abort     staging -> idle: the folder removed, the handlers back
//   Commit    staging -> moving (a signal stops and undoes the moves) -> holding once
//             the moves are checked, or when they failed and were undone
//   EndBySignal, or the end of the object: -> idle, the handlers back
class DbStaging {
 public:
  explicit DbStaging(std::string db);
  ~DbStaging();
  DbStaging(const DbStaging&) = delete;
  DbStaging& operator=(const DbStaging&) = delete;

  // Takes the build lock of the database's folder, held until the end of the object
  // (never let go in between). While another build holds it, says so once on standard
  // error and waits. Returns ok, or a refusal: the folder cannot be opened
  // (FolderUnopened), or the system refuses the lock (LockRefused: a file system without
  // locks, an I/O error), with the system's reason.
  StagingStatus Lock();
  // With the lock held (it takes it when not yet held): finishes what ended builds of
  // the database left. A staging folder of it whose moves are marked complete, or that
  // holds no journal and no old file, is removed; one with moves not marked complete is
  // first undone by its journal (the old files back to their names, the new files the
  // journal names back into the folder where they are provably the new ones), synced,
  // then removed. A folder of a staging folder's name that holds nothing, or only the
  // beginning of its owner file, is what a build killed while it made it left, and is
  // removed too. Folders that only look like one are left alone. Returns ok, or a
  // refusal: a folder whose files cannot be put back (NotPutBack, naming it), or a
  // database folder that cannot be listed (FolderUnlisted); nothing is removed then.
  // Runs once per object.
  StagingStatus Recover();
  // Takes the lock and recovers (when not yet done), creates this build's staging
  // folder beside the database (its owner file first, both synced) and writes the
  // time-stamp and version files into it. Returns ok, or why not (nothing left behind):
  // NotCreated with the database's folder and the system's error, NameIsFolder, or
  // PathTooLong.
  StagingStatus Begin(std::string_view stamp, std::string_view version);
  // The most descriptors the build opens at once while it writes, beside those open
  // when Begin is called and the staging's own: Begin keeps no more finished files open
  // than fit beside them. 0 until set.
  void ReserveDescriptors(std::int64_t writing) { writingFds_ = writing; }
  // The database it stages, as named.
  const std::string& db() const { return db_; }
  // Base path under which the build writes its sub-databases.
  const std::string& StagedDb() const { return stagedDb_; }
  // Takes each finished file of new/ with its writes done: it is synced there (through
  // the seam) and closed, and Commit then needs no sync of its own for it. Null before
  // Begin.
  SyncPool* StagedFiles() const { return syncs_.get(); }
  bool active() const { return !dir_.empty(); }

  // Syncs the new files (those handed over: their syncs' results), writes the journal and syncs it with the staging folder and
  // the database's folder, moves the old database's files aside and the staged
  // database into place (the time-stamp and version files first, so a <db>-k of its
  // own never shows data without them), and checks that a search of the database then
  // reads exactly the new sub-databases; then syncs the moves and marks them complete,
  // and only then are the old files removed. Returns ok on success. On
  // refusal (a new sub-database would replace a database of its own), on a sync, a
  // move, a listing (named with the system's reason) or a check that fails, or an
  // ending signal during the moves, every move made is undone and synced, and the
  // previous database stands as it was. The files not kept open are synced by their
  // paths on as many threads as there are descriptors left. The staging
  // folder is gone afterwards, unless a move back (or its sync) failed: it then keeps
  // the journal and the old files, and the status says which files stay where; the
  // next build puts them back.
  StagingStatus Commit();
  // What a Commit that succeeded could not finish (the staging folder it could not
  // remove, which the next build removes), or empty; its paths as they are (the console
  // escapes it).
  const std::string& Warning() const { return warning_; }
  // The ending signal that came during Commit's moves (they were undone), or 0.
  int EndingSignal() const { return endSignal_; }
  // When EndingSignal() is set: ends the process as that signal would have.
  void EndBySignal();
  // Removes the staging folder and all it holds (before Commit); the lock stays held.
  void Abort();

 private:
  void unlock();
  // Back to no staging, when this object's handler is in: phase idle, handlers back.
  void unguard();
  StagingStatus recoverFolder(const std::string& dir);
  // Waits for the syncs of the files handed over; each one's result by path.
  std::map<std::string, int> waitForSyncs();

  const std::string db_, folder_, base_;
  std::string dir_, stagedDb_;
  zu::Fd lockFd_;  // the database folder, open while its lock is held
  std::int64_t writingFds_ = 0;
  bool recovered_ = false;
  bool guarded_ = false;  // this object's signal handler is installed
  int endSignal_ = 0;
  std::unique_ptr<SyncPool> syncs_;
  std::string warning_;
};

}  // namespace quarnel
