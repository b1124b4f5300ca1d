#include "tdb/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/temp_dir.h"

namespace tdb {
namespace {

using korvu_test::TempDir;
using korvu_test::WriteAll;

TEST(IsDatabaseFileName, TheFilesABuildWritesInItsFolder) {
  struct Case {
    const char* name;
    bool ours;
  };
  const Case cases[] = {
      {"pdb", true},         {"pdb.ver", true},      {"pdb.ent", true},     {"pdb.clr", true},
      {"pdb-1.dat", true},   {"pdb-12.caf", true},   {"pdb-0.dat", false},  {"pdb-01.seq", true},
      {"pdb-x.dat", false},  {"pdb-1", false},       {"pdb-1.ver", false},  {"pdb.verx", false},
      {"pdbx.ent", false},   {"pd.ent", false},      {"pdb.pdb", false},    {"xpdb.ent", false},
      {"pdb.ent.gz", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDatabaseFileName(c.name, "pdb"), c.ours);
  }
  EXPECT_FALSE(IsDatabaseFileName("", ""));
  EXPECT_FALSE(IsDatabaseFileName(".ent", ""));
}

TEST(FileTable, TheSearchRequiresAllButTheGroupIds) {
  TempDir tmp;
  const std::string base = tmp / "pdb";
  for (const FileSpec& f : kFileTable) WriteAll(base + std::string(f.ext), "x");
  EXPECT_TRUE(HoldsSubDbFiles(base));
  for (const FileSpec& f : kFileTable) {
    SCOPED_TRACE(std::string(f.ext));
    std::filesystem::remove(FilePath(base, f.kind));
    EXPECT_EQ(HoldsSubDbFiles(base), !f.required);
    WriteAll(FilePath(base, f.kind), "x");
  }
}

TEST(OldDatabaseFiles, OnlyTheSubDatabasesASearchReads) {
  // The base name holds glob characters: only its literal files are taken.
  const std::string base = "my[1]";
  auto fullSet = [&](const std::string& b) {
    std::vector<std::string> v;
    for (const char* ext : {".dat", ".ent", ".srt", ".seq", ".caf", ".clr"}) v.push_back(b + ext);
    return v;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Files a user may keep beside a database: look-alike names, and sub-database files
  // without the rest of their set.
  const std::vector<std::string> strays = {
      "my[1]",       "my[1].ver",         "my[1]-9.ver", "my[1]-0.dat",  "my[1]-x.dat",  "my[1]-1a.dat",
      "my[1]-.dat",  "my[1]-other.ent",   "my1.dat",     "my[1].pdb",    "my[1].dat.gz", "my[1]x.ent",
      "my[1]-5.caf", "my[1]-other-1.ent", "my[1]-7.ent", "my[1]-7.dat",  "my[1]-7.seq",  "my[1]-7.srt"};
  struct Case {
    const char* what;
    std::vector<std::string> present, listed;
  };
  const Case cases[] = {
      {"no database: look-alikes only", join(strays, {"my[1]-1.ent", "my[1]-12.clr", "my[1].caf"}), {}},
      // Left over by an older build: a search of my[1] would read them.
      {"only sub-databases", strays, fullSet("my[1]-1")},
      {"database of three sub-databases", strays,
       join(join(fullSet(base), fullSet("my[1]-1")), fullSet("my[1]-12"))},
      // A search of my[1] does not read my[1]-007 (no sub-database name has a leading zero).
      {"database without .clr files",
       join(strays, {"my[1]-007.dat", "my[1]-007.ent", "my[1]-007.srt", "my[1]-007.seq", "my[1]-007.caf"}),
       {"my[1].dat", "my[1].ent", "my[1].srt", "my[1].seq", "my[1].caf"}},
      // Databases of their own (time stamp and version file): not read with my[1].
      {"independent databases named like sub-databases",
       join(join(strays, join(fullSet("my[1]-1"), {"my[1]-1", "my[1]-1.ver", "my[1]-2024", "my[1]-2024.ver"})),
            fullSet("my[1]-2024")),
       fullSet(base)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string db = tmp / base;
    for (const auto& n : c.present) WriteAll(tmp / n, "x");
    for (const auto& n : c.listed) WriteAll(tmp / n, "x");
    std::filesystem::create_directory(tmp / "my[1]-2.ent");  // a folder holds no data
    for (const char* ext : {".dat", ".seq", ".srt", ".caf"}) WriteAll(tmp / (std::string("my[1]-2") + ext), "x");
    std::vector<std::string> listed = OldDatabaseFiles(db);
    std::vector<std::string> expect;
    for (const auto& n : c.listed) expect.push_back(tmp / n);
    std::sort(listed.begin(), listed.end());
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(listed, expect);
  }
}

// The listing seam: listing i of the folder (from 0) is taken as listings[i], the last one
// for every listing after; each fails with err when that is set, or else leaves out the
// names in hidden, as a file system that lists them in another case does, or as the
// folder was before a rebuild moved them in. No listings: the folder as it is.
struct Listing {
  int err = 0;
  std::vector<std::string> hidden;
};
struct SeamState {
  std::vector<Listing> listings;
  std::vector<std::string> dirs;  // the folders listed, in order
};
SeamState g_seam;

int seamList(const std::string& dir, std::vector<std::string>& names) {
  const std::size_t i = g_seam.dirs.size();
  g_seam.dirs.push_back(dir);
  names.clear();
  if (g_seam.listings.empty()) return zu::ListFolder(dir, names);
  const Listing& l = g_seam.listings[std::min(i, g_seam.listings.size() - 1)];
  if (l.err != 0) return l.err;
  const int err = zu::ListFolder(dir, names);
  std::erase_if(names, [&l](const std::string& n) {
    return std::find(l.hidden.begin(), l.hidden.end(), n) != l.hidden.end();
  });
  return err;
}

struct ListingSeam {
  explicit ListingSeam(std::vector<Listing> listings) {
    g_seam = {std::move(listings), {}};
    SetFolderListFunction(seamList);
  }
  ~ListingSeam() { SetFolderListFunction(nullptr); }
};

// A split database whose parts the listing does not show is told apart from one it
// shows whole, with one listing of the folder when nothing is amiss, and from one whose
// folder changed between the listing and the look by name.
TEST(ListSubDbs, APartTheListingDoesNotShowIsNamed) {
  TempDir tmp;
  for (const char* n : {"db.ent", "db.dat", "db-1.ent", "db-1.dat", "db-2.ent", "db-2.dat", "db-3.ent", "db-3.dat"})
    WriteAll(tmp / n, "x");
  // db-4 is a database of its own, never a part, listed or not.
  for (const char* n : {"db-4", "db-4.ver", "db-4.ent", "db-4.dat"}) WriteAll(tmp / n, "x");
  const std::string db = tmp / "db";
  const std::vector<std::string> whole = {db, db + "-1", db + "-2", db + "-3"};
  const std::vector<std::string> first = {"db-1.ent", "db-1.dat"}, last = {"db-3.ent", "db-3.dat"};
  struct Case {
    const char* what;
    std::vector<Listing> listings;
    ListingFault fault;
    std::string path;
    int err;
    std::vector<std::string> bases;
    std::size_t listed;  // listings taken
  };
  const Case cases[] = {
      {"listed whole", {}, ListingFault::None, "", 0, whole, 1},
      {"a folder that cannot be listed", {{EACCES, {}}}, ListingFault::FolderUnlisted, tmp.path() + "/", EACCES,
       {db}, 1},
      {"a listing that fails part-way", {{EIO, {}}}, ListingFault::FolderUnlisted, tmp.path() + "/", EIO, {db}, 1},
      // The search then names the first file missing, as for any database not there.
      {"a folder that is not there", {{ENOENT, {}}}, ListingFault::None, "", 0, {db}, 1},
      {"a file in the folder's place", {{ENOTDIR, {}}}, ListingFault::None, "", 0, {db}, 1},
      // On a file system blind to case, -db s/S opens S-1.ent, listed as s-1.ent: the
      // listing taken again is the same.
      {"the first part left out", {{0, first}}, ListingFault::PartUnlisted, db + "-1.ent", 0, {db}, 2},
      {"its .dat left out", {{0, {"db-1.dat"}}}, ListingFault::PartUnlisted, db + "-1.dat", 0, whole, 2},
      // A rebuild moved the part in between the listing and the look by name.
      {"left out once, then listed", {{0, first}, {}}, ListingFault::None, "", 0, whole, 2},
      // The rest would read as the whole database: the part past them is looked for by name.
      {"the last part left out", {{0, last}}, ListingFault::PartUnlisted, db + "-3.ent", 0,
       {db, db + "-1", db + "-2"}, 2},
      {"the last part left out once, then listed", {{0, last}, {}}, ListingFault::None, "", 0, whole, 2},
      {"a middle part left out", {{0, {"db-2.ent", "db-2.dat"}}}, ListingFault::PartUnlisted, db + "-2.ent", 0,
       {db, db + "-1", db + "-3"}, 2},
      // The search opens db-3.ent by its name: the parts are whole.
      {"the last part's .ent left out", {{0, {"db-3.ent"}}}, ListingFault::None, "", 0, whole, 1},
      {"a database of its own next, left out", {{0, {"db-4.ent", "db-4.dat"}}}, ListingFault::None, "", 0, whole,
       1},
      // A folder that changes again between the second listing and its look by name.
      {"changed twice", {{0, first}, {0, last}, {}}, ListingFault::Changed, db + "-3.ent", 0,
       {db, db + "-1", db + "-2"}, 3},
      {"changed once, then left out the same", {{0, first}, {0, last}}, ListingFault::PartUnlisted, db + "-3.ent",
       0, {db, db + "-1", db + "-2"}, 3},
      {"a listing taken again that fails", {{0, first}, {EIO, {}}}, ListingFault::Changed, db + "-1.ent", 0, {db},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ListingSeam seam(c.listings);
    const SubDbListing got = ListSubDbs(db);
    EXPECT_EQ(got.fault, c.fault);
    EXPECT_EQ(got.ok(), c.fault == ListingFault::None);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.bases, c.bases);
    EXPECT_EQ(g_seam.dirs, std::vector<std::string>(c.listed, tmp.path() + "/"));
  }
  // The working folder is named ".", as the builder names it.
  const ListingSeam seam(std::vector<Listing>{{EACCES, {}}});
  const SubDbListing here = ListSubDbs("db");
  EXPECT_EQ(here.fault, ListingFault::FolderUnlisted);
  EXPECT_EQ(here.path, ".");
  EXPECT_EQ(here.bases, std::vector<std::string>{"db"});
}

// An output is judged by the rule the search finds the parts by: a file is the
// database's when, once it is there, a search of db reads it as a file of db or a part.
TEST(IsSearchedFileName, TheFilesASearchWouldReadAsTheDatabases) {
  TempDir tmp;
  const std::string all[] = {".dat", ".ent", ".seq", ".srt", ".caf"};
  // split: sp, sp-1, sp-2 (no .clr), a database of its own sp-5, and strays (among them
  // one file of a pair that would make a part its own: sp-2.ver, sp-3).
  // whole: one, not split, beside a stray one-7.ent.
  for (const char* b : {"sp", "sp-1", "sp-2", "one"})
    for (const std::string& e : all) WriteAll(tmp / (b + e), "x");
  for (const char* n : {"sp", "sp.ver", "sp-5", "sp-5.ver", "sp-5.ent", "sp-5.dat", "sp-7.seq", "sp-2.ver", "sp-3",
                        "one", "one.ver", "one-7.ent", "notes.txt"})
    WriteAll(tmp / n, "x");
  std::vector<std::string> names;
  ASSERT_EQ(zu::ListFolder(tmp.path(), names), 0);
  struct Case {
    const char* db;
    const char* name;
    bool ours;
  };
  const Case cases[] = {
      {"sp", "sp-3.ent", true},     // the next part
      {"sp", "sp-3.dat", true},
      {"sp", "sp-3.seq", false},    // its other files alone make no part
      {"sp", "sp-7.ent", true},     // a part past a gap leaves the database unsearchable
      {"sp", "sp-0.dat", true},
      {"sp", "sp-10.ent", true},    // two digits are always looked for
      {"sp", "sp-100.ent", false},  // three only after a part of two
      {"sp", "sp-01.ent", true},
      {"sp", "sp-1.clr", true},     // a file a part does not have yet
      {"sp", "sp-2.caf", true},     // one it has
      {"sp", "sp.clr", true},
      {"sp", "sp-5.ent", false},    // a database of its own
      {"sp", "sp-5.clr", false},
      // A part's time-stamp or version file, or the next part's, with the other file of
      // the pair there or not, makes it a database of its own, which the search leaves out.
      {"sp", "sp-1", true},
      {"sp", "sp-1.ver", true},
      {"sp", "sp-2", true},
      {"sp", "sp-2.ver", true},
      {"sp", "sp-3", true},
      {"sp", "sp-3.ver", true},
      {"sp", "sp-4", false},  // past the next part
      {"sp", "sp-4.ver", false},
      {"sp", "sp-5.ver", false},  // its own already
      {"sp", "sp-01", false},     // no part by that name
      {"sp", "sp-1.verx", false},
      {"sp", "sp-.ver", false},
      {"sp", "sp", false},  // the database's own: an input of the search
      {"sp", "sp.ver", false},
      {"sp", "sp-3.pdb", false},
      {"sp", "sp-x.ent", false},
      {"sp", "sp-1a.ent", false},
      {"sp", "spx-1.ent", false},
      {"sp", "notes.txt", false},
      {"one", "one-1.ent", true},  // splits it, with one-7 as a part after a gap
      {"one", "one-11.dat", true},
      {"one", "one-2.dat", false},  // no part ends in 1: not split
      {"one", "one-7.dat", false},
      {"one", "one.clr", true},
      {"one", "one-1", true},  // the part a split would add first
      {"one", "one-1.ver", true},
      {"one", "one-7", false},
      {"one", "one-2.ver", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.db) + ": " + c.name);
    EXPECT_EQ(IsSearchedFileName(tmp / c.db, names, c.name), c.ours);
  }
  EXPECT_FALSE(IsSearchedFileName(tmp.path() + "/", names, "-1.ent"));  // no database name

  // Those of the names that are such files now: the data files of sp, sp-1 and sp-2, and
  // sp-2.ver and sp-3.
  std::vector<std::string> want = {"sp-2.ver", "sp-3"};
  for (const char* b : {"sp", "sp-1", "sp-2"})
    for (const std::string& e : all) want.push_back(b + e);
  std::vector<std::string> got = SearchedFileNames(tmp / "sp", names);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tdb
