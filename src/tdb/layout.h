#pragma once
// How a database lies in its folder: the names of its sub-databases and files, and
// which of them a search reads. The builder and the search's reader share these rules,
// so that a rebuild replaces exactly what a search reads.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tdb/file_table.h"  // kSubDbExts
#include "zu/paths.h"

namespace tdb {

// Base name of sub-database k: <db> for 0, <db>-k otherwise.
std::string SubDbName(const std::string& db, std::int32_t k);

// True for "<base>" followed by "-<k>" (k a positive decimal number) or nothing, then
// one of the six data-file extensions.
bool IsSubDbFileName(std::string_view name, std::string_view base);

// True for a file name that a build of the database <base> writes in its folder: the
// time-stamp file <base>, the version file <base>.ver, or a data file of <base> or of
// one of its sub-databases (IsSubDbFileName).
bool IsDatabaseFileName(std::string_view name, std::string_view base);

// Base names of the sub-databases a search of <db> reads, by the search reader's own
// rule: <db> first; then, when some <db>-<digits>.ent or <db>-<digits>.dat (any kind
// of file under that name) has a suffix ending in 1, every <db>-<digits> of such a
// .ent or .dat name, one digit count after another (1 and 2 digits always, more while
// the previous count had any), less those that are a database of their own
// (IsOwnDatabase). Names only: their files may be incomplete, and the numbers may have
// gaps; the search reader refuses both. A folder that cannot be listed gives <db> alone
// (ListSubDbs tells that apart).
std::vector<std::string> SearchedSubDbs(const std::string& db);
// The same rule over the names given for <db>'s folder (the folder is not read, but
// IsOwnDatabase looks at the files).
std::vector<std::string> SearchedSubDbsAmong(const std::string& db, const std::vector<std::string>& names);

// What the listing of a database's folder showed of its parts, told apart by its kind.
enum class ListingFault {
  None,
  FolderUnlisted,  // the folder cannot be listed (path: the folder as zu::FolderPart gives it; err)
  PartUnlisted,    // the first part's file, or the next one's after the parts listed, is there by
                   // its name, but the listing has no such name, and a listing taken again
                   // shows the same names (a file system blind to case lists it in another
                   // spelling; path: that file)
  Changed,         // such a file, where the listing taken again shows other names or cannot
                   // be taken: the folder changed in between (a rebuild moved the part;
                   // path: that file)
};

struct SubDbListing {
  std::vector<std::string> bases;  // SearchedSubDbs by the names listed
  ListingFault fault = ListingFault::None;
  std::string path;
  int err = 0;  // errno of the listing
  bool ok() const { return fault == ListingFault::None; }
};

// SearchedSubDbs, with what keeps the list from being whole: a listing that fails (but
// for a folder that is not there), one without <db>-1.ent or <db>-1.dat while that name
// leads to a file, or one that shows parts 1 .. n without <db>-(n+1).ent or .dat (or
// leaves out a number between them) while that name leads to a file that is no database
// of its own. A search must not go on with any of these, or it reads the database in
// part. One listing and at most four lookups of part files by name when the listing
// shows the parts. A listing that disagrees with a lookup is taken again and compared
// with the first as a set of names: the same names are PartUnlisted; others mean the
// folder changed in between (a rebuild moved the part), and the parts are found once
// more from the new listing, which a third listing checks the same way if it disagrees
// too; a folder that changes again, or whose listing fails then, is Changed. At most
// three listings, with those lookups after each of the first two.
SubDbListing ListSubDbs(const std::string& db);

// The names the listing of <db>'s folder shows, as the rules above list it; empty when
// it cannot be listed.
std::vector<std::string> FolderNamesOf(const std::string& db);

// True when a file named name in <db>'s folder, whose listing shows names, is a data file
// of <db> or of one of its parts as a search finds the parts once that file is there
// (SearchedSubDbsAmong with name among names): any of the six data files of <db> or of
// a part, and a .ent or .dat (any kind of file) that makes its <db>-<digits> a part. Also
// the time-stamp file <db>-k and the version file <db>-k.ver of a part k, or of the part
// after the last one (<db>-1 for a database not split), whether the other file of the
// pair is there or not: together they make <db>-k a database of its own (IsOwnDatabase,
// by the same names), which the search leaves out. A file written there changes the
// database searched, or leaves it unsearchable.
bool IsSearchedFileName(const std::string& db, const std::vector<std::string>& names, std::string_view name);
// True when name is a time-stamp or version file name of a part of <db> by the rule
// above (<db>-<digits> or <db>-<digits>.ver, whichever part it names): as a regular file
// it marks the part a database of its own, but a folder of that name marks nothing, so
// an output folder there changes nothing.
bool IsPartOwnFileName(const std::string& db, std::string_view name);
// The names among names that are such files now (IsSearchedFileName of each, by one
// finding of the parts).
std::vector<std::string> SearchedFileNames(const std::string& db, const std::vector<std::string>& names);

// Test seam: every listing of a database's folder here goes through this function
// (zu::ListFolder by default): 0 or the error. Null restores the default.
using FolderListFunction = int (*)(const std::string& dir, std::vector<std::string>& names);
void SetFolderListFunction(FolderListFunction list);

// True when base is a database of its own: a regular time-stamp file <base> together
// with a regular version file <base>.ver, as every build leaves. A sub-database never
// has them; any other file or folder of that name marks nothing. IsSearchedFileName
// refuses outputs by the same two names, so that no output makes a part its own.
bool IsOwnDatabase(const std::string& base);

// True when base holds the files the search requires of a sub-database (the table's
// required ones).
bool HoldsSubDbFiles(const std::string& base);

// When <db> is NAME-k and some file of it is part of the database NAME as a search of
// NAME reads it: NAME. Otherwise empty.
std::string ParentDatabase(const std::string& db);

// The files of the database <db> as a search reads them: the six data files that
// exist of <db> and of each further sub-database the search reader takes as part of
// <db> (SearchedSubDbs), for each of them that holds the files a search requires
// (HoldsSubDbFiles). Names are taken literally (no pattern expansion).
std::vector<std::string> OldDatabaseFiles(const std::string& db);

}  // namespace tdb
