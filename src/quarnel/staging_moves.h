#pragma once
// The moves that put a staged database into place, as steps of their own: the plan (a
// function of names alone), the stamps that prove a new file is the one moved, the
// journal, the undo by the journal (shared by a commit that fails and by the recovery
// of a build that ended early) and what stays where when an undo cannot finish. Every
// move, sync and removal goes through one seam, which tests make fail.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnel/staging_paths.h"
#include "tdb/file_version.h"
#include "zu/fd.h"
#include "zu/places.h"    // FileId

namespace quarnel {

// ---- the seam ----

// Every move of a commit, of its undo and of a recovery goes through this function
// (rename by default): 0, or -1 with errno set.
using MoveFunction = int (*)(const char* from, const char* to);
// Every sync the build's safety rests on goes through this function (fsync by
// default), with the path of the file or folder open as fd: 0, or -1 with errno set.
// Files are synced from several threads at once.
using SyncFunction = int (*)(int fd, const char* path);
// Every removal of a staging folder's entry and of the folder itself, and of the files
// an empty last batch wrote, goes through this function (unlinkat by default; dirfd
// AT_FDCWD for a path): 0, or -1 with errno set. It runs in the signal handler too.
using RemoveFunction = int (*)(int dirfd, const char* name, int flags);
// The build lock of the database's folder is taken through this function (flock by
// default): 0, or -1 with errno set.
using LockFunction = int (*)(int fd, int operation);
// Every folder of a staging (the staging folder, new/ and old/) is made through this
// function (mkdir by default): 0, or -1 with errno set.
using MakeFolderFunction = int (*)(const char* path, mode_t mode);
// The database's folder, a staging folder and its new/ are listed through this
// function (zu::ListFolder by default): 0 or the error.
using ListFunction = int (*)(const std::string& dir, std::vector<std::string>& names);
// Null restores the default.
void SetMoveFunction(MoveFunction move);
void SetSyncFunction(SyncFunction sync);
void SetRemoveFunction(RemoveFunction remove);
void SetLockFunction(LockFunction lock);
void SetMakeFolderFunction(MakeFolderFunction make);
void SetListFunction(ListFunction list);

// The steps through the seam. Each one is tried again while a signal interrupts it.
int MoveStep(const std::string& from, const std::string& to);
// Opens path and syncs it: 0 or the error. A file system that cannot sync counts as
// synced.
int SyncPath(const std::string& path);
int SyncFd(int fd, const std::string& path);
int RemoveStep(int dirfd, const char* name, int flags);  // safe in a signal handler
int LockStep(int fd, int operation);
int MakeFolderStep(const std::string& path, mode_t mode);
// 0 or the error; names in byte order.
int ListStep(const std::string& dir, std::vector<std::string>& names);

// The staged files, kept open as the build finishes them so that none is opened
// again for its sync. Each one is started on its way to the disk when it is added (a
// hint that does not wait); Wait then syncs them all side by side, on threads of their
// own (they wait on the disk, not the processors), once the build has written
// everything, so that the syncs never compete with the writing. Past the maxKept
// descriptors it may keep a file is closed at once and left out of Wait's results, and
// the commit syncs it by its path. Add and Wait may be called from any thread.
class SyncPool {
 public:
  SyncPool(std::size_t threads, std::size_t maxKept);
  ~SyncPool();  // waits
  SyncPool(const SyncPool&) = delete;
  SyncPool& operator=(const SyncPool&) = delete;
  // Takes fd, open on the file at path with all its writes done.
  void Add(zu::Fd fd, std::string path);
  // Syncs and closes every file kept: each one's result by path, 0 or the error of
  // its sync or its close. A file added later is synced and closed in Add.
  std::map<std::string, int> Wait();

 private:
  struct Job {
    zu::Fd fd;
    std::string path;
  };
  static int finish(Job& job);
  const std::size_t threads_;
  const std::size_t maxKept_;
  std::mutex mu_;
  std::vector<Job> kept_;
  std::map<std::string, int> results_;
  bool waited_ = false;
};

// ---- the plan ----

// What proves a file is the new one across its moves: a rename keeps all of it. Taken
// of the name itself (tdb::VersionOfName), as a move renames it.
using StagedFileStamp = tdb::FileVersion;

// One move, by the file's name in the database's folder: aside moves <folder>/name to
// old/name, in moves new/name (the file of the stamp) to <folder>/name.
struct Move {
  bool in = false;
  std::string name;
  StagedFileStamp stamp;
  bool operator==(const Move&) const = default;
};

// What the plan is made of: names in the database's folder, none of them read here.
struct MovePlanInput {
  std::string base;                     // the database's name
  std::vector<std::string> newParts;    // the new sub-databases, base first
  std::vector<std::string> staleParts;  // old ones a search would read beside them
  std::set<std::string> movable;        // entries of the folder that may be moved (no folders)
  std::set<std::string> staged;         // entries of new/ that may be moved in
};

// Every old file aside first (<db>.dat leading, so a search that starts meanwhile finds
// no database rather than a mix; the time-stamp and version files last), then the new
// files in: the time-stamp and version files first, so that a database of its own
// never holds data without them (a search of a split NAME would take a NAME-k without
// them for a part), then each further sub-database's files with its .dat last, and
// <db>'s own with <db>.dat last of all. Stamps are left to the caller.
std::vector<Move> PlanMoves(const MovePlanInput& input);

// ---- the journal ----

// Its head, then one record per move ("A name" or "I dev ino size sec nsec name", each
// ended by a NUL byte, as a name holds any byte but NUL and "/"), then "end <count>"
// and a line end. A journal cut short by a kill has no end line: no move was made then,
// as the moves start only once it is synced whole.
std::string JournalText(const std::vector<Move>& plan);
std::optional<std::vector<Move>> ParseJournal(std::string_view text);

// ---- the undo, and what stays where ----

struct UndoResult {
  std::size_t moved = 0;   // files put back
  std::string failed;      // the first file that could not be put back, or why not
  int err = 0;             // its system error, or 0
  std::string notSynced;   // the first folder whose moves back could not be synced
  int syncErr = 0;
  bool whole() const { return failed.empty(); }
  bool synced() const { return notSynced.empty(); }
};

// Puts back what moves made, last move first, by what each file is found to be: the
// new file goes back to new/ only where it is provably the one moved (its stamp) and
// new/ lacks it; the old file back to its name only where that is free or held by the
// new file. A move back that fails does not stop the others. Then the folders are
// synced, so that the moves back reach the disk before anything of the staging folder
// is removed.
UndoResult UndoMoves(std::span<const Move> moves, const StagingPaths& paths);

// What an undo that could not finish leaves: old files kept in old/ (names), and new
// files under the database's name (paths), in the order of the plan.
struct LeftOver {
  std::vector<std::string> keptOld, strayNew;
  bool empty() const { return keptOld.empty() && strayNew.empty(); }
};
LeftOver WhatStaysWhere(std::span<const Move> moves, const StagingPaths& paths);
// The sentence that says it (empty when nothing stays), for the message of db; the
// paths as they are (the console escapes them).
std::string LeftOverText(const LeftOver& left, const StagingPaths& paths, const std::string& db);

}  // namespace quarnel
