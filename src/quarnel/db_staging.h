#pragma once
// A build writes its files into a staging folder beside the database and moves them
// into place only once it is complete, so a failed or interrupted build leaves the
// previous database as it was and a failed first build leaves nothing.
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// Base names of the sub-databases a search of <db> reads, by the search reader's own
// rule: <db> first; then, when <db>-1.ent exists or some <db>-<digits>.ent has a suffix
// ending in 1, every <db>-<digits> of such a .ent name, one digit count after another
// (1 and 2 digits always, more while the previous count had any), less those that are
// a database of their own (IsOwnDatabase). Names only: their files may be incomplete.
std::vector<std::string> SearchedSubDbs(const std::string& db);

// True when base is a database of its own: a build left its time-stamp file <base> or
// its version file <base>.ver. A sub-database never has either.
bool IsOwnDatabase(const std::string& base);

// True when base holds the five files the search requires of a sub-database.
bool HoldsSubDbFiles(const std::string& base);

// Name prefix of staging folders of the database named base (".<base>.building-"), so
// the build never takes a staging folder for a subject.
std::string StagingPrefix(std::string_view base);

// One build's staging folder. Only one may be active per process: a SIGINT, SIGTERM or
// SIGHUP removes the folder with all it holds and then ends the process as the signal
// would have; while the files are moved into place the signal waits until they are.
class DbStaging {
 public:
  DbStaging() = default;
  ~DbStaging() { Abort(); }
  DbStaging(const DbStaging&) = delete;
  DbStaging& operator=(const DbStaging&) = delete;

  // Creates the staging folder beside <db> and writes the time-stamp and version files
  // into it; false (nothing left behind) when either cannot be written.
  bool Begin(const std::string& db, std::string_view stamp, std::string_view version);
  // Base path under which the build writes its sub-databases.
  const std::string& StagedDb() const { return stagedDb_; }
  bool active() const { return !dir_.empty(); }

  // Moves the staged database into place and removes the sub-databases of the older
  // database that the new one no longer has. Returns an empty text on success; on
  // refusal (a new sub-database would replace a database of its own) nothing has
  // changed. The staging folder is gone afterwards either way.
  std::string Commit();
  // Removes the staging folder and all it holds.
  void Abort();

 private:
  std::string db_, folder_, base_, dir_, stagedDb_;
};

}  // namespace quarnel
