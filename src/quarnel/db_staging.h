#pragma once
// A build writes its files into a staging folder beside the database and moves them
// into place only once it is complete, so a failed or interrupted build leaves the
// previous database as it was and a failed first build leaves nothing. Builds in one
// folder take turns: each holds a lock on the folder from its checks to its end, so two
// builds never stage or move files there at the same time.
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// Base names of the sub-databases a search of <db> reads, by the search reader's own
// rule: <db> first; then, when some <db>-<digits>.ent has a suffix ending in 1, every
// <db>-<digits> of such a .ent name, one digit count after another (1 and 2 digits
// always, more while the previous count had any), less those that are a database of
// their own (IsOwnDatabase). Names only: their files may be incomplete.
std::vector<std::string> SearchedSubDbs(const std::string& db);

// True when base is a database of its own: a regular time-stamp file <base> together
// with a regular version file <base>.ver, as every build leaves. A sub-database never
// has them; any other file or folder of that name marks nothing.
bool IsOwnDatabase(const std::string& base);

// True when base holds the five files the search requires of a sub-database.
bool HoldsSubDbFiles(const std::string& base);

// When <db> is NAME-k and some file of it is part of the database NAME as a search of
// NAME reads it: NAME. Otherwise empty.
std::string ParentDatabase(const std::string& db);

// Name prefix of staging folders of the database named base (".<base>.building-", the
// base cut short where the whole name would not fit in a folder entry), so the build
// never takes a staging folder for a subject.
std::string StagingPrefix(std::string_view base);

// Every move of DbStaging::Commit, and every move back, goes through this function
// (rename by default); tests make it fail. Null restores the default.
using MoveFunction = int (*)(const char* from, const char* to);
void SetMoveFunction(MoveFunction move);

// One build's staging folder. Only one may be active per process: a SIGINT, SIGTERM or
// SIGHUP removes the folder with all it holds and then ends the process as the signal
// would have; one that comes while the files are moved into place undoes the moves
// first.
class DbStaging {
 public:
  DbStaging() = default;
  ~DbStaging();
  DbStaging(const DbStaging&) = delete;
  DbStaging& operator=(const DbStaging&) = delete;

  // Takes the build lock of <db>'s folder, held until Commit, Abort or the end of the
  // object. While another build holds it, says so once on standard error and waits.
  // False when the folder cannot be opened. A file system without locks is used as it
  // is.
  bool Lock(const std::string& db);
  // Takes the lock (when not yet held), removes the staging folders that ended builds
  // of <db> left, creates this build's staging folder beside <db> and writes the
  // time-stamp and version files into it; false (nothing left behind) when either
  // cannot be written.
  bool Begin(const std::string& db, std::string_view stamp, std::string_view version);
  // Base path under which the build writes its sub-databases.
  const std::string& StagedDb() const { return stagedDb_; }
  bool active() const { return !dir_.empty(); }

  // Moves the old database's files aside, the staged database into place, and checks
  // that a search of <db> then reads exactly the new sub-databases; only then are the
  // old files removed. Returns an empty text on success. On refusal (a new sub-database
  // would replace a database of its own), on a move that fails, or on a check that
  // fails, every move made is undone and the previous database stands as it was. The
  // staging folder is gone afterwards, unless a move back failed: it then keeps the
  // old files and the message says where.
  std::string Commit();
  // Removes the staging folder and all it holds.
  void Abort();

 private:
  void unlock();

  std::string db_, folder_, base_, dir_, stagedDb_;
  int lockFd_ = -1;
};

}  // namespace quarnel
