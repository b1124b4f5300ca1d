// A search while the database is rebuilt under it: the builder moves the new files in
// by rename, one sub-database after another. The search must report the database it
// checked, or fail saying that the database changed while it was read; it never mixes
// the two. A file that is really missing or bad keeps its own message.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/tdb_reader.h"
#include "search_helpers.h"

namespace algos {
namespace {

namespace fs = std::filesystem;

// Copies every file of folder from into folder to.
void copyFiles(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
}

// Moves the database in staged (built as "db") over the one in dir, in the builder's
// order: the old db.dat goes first, then the sub-databases the new one lacks (.dat
// first), then each new db-k and at last db itself, each with .dat last.
void swapIn(const fs::path& staged, const fs::path& dir) {
  fs::remove(dir / "db.dat");
  for (int k = 1; fs::exists(dir / ("db-" + std::to_string(k) + ".ent")); ++k) {
    const std::string b = "db-" + std::to_string(k);
    if (fs::exists(staged / (b + ".ent"))) continue;
    for (const char* ext : fx::kSubDbExts) fs::remove(dir / (b + ext));
  }
  auto moveIn = [&](const std::string& b) {
    for (const char* ext : {".ent", ".seq", ".srt", ".caf", ".clr", ".dat"})
      if (fs::exists(staged / (b + ext))) fs::rename(staged / (b + ext), dir / (b + ext));
  };
  for (int k = 1; fs::exists(staged / ("db-" + std::to_string(k) + ".ent")); ++k) moveIn("db-" + std::to_string(k));
  moveIn("db");
}

TEST(TdbRebuild, SearchReadsTheCheckedDatabaseOrFailsClearly) {
  // A: the five globins in three sub-databases. B: other folds in two, so a swap
  // also removes A's db-2; C: the same folds in three, so the names stay the same.
  fx::TempDir tmp;
  const fs::path built = tmp.path();
  const std::vector<std::string> pathsA = fx::GlobinPaths();
  const std::vector<std::string> pathsB = {srch::Data("distant/1gl2_C.pdb.gz"), srch::Data("distant/2x5p_A.pdb.gz"),
                                           srch::Data("distant/4zqa_A.pdb.gz"), srch::Data("tmref/1hel_A.pdb"),
                                           srch::Data("tmref/3znf_A.pdb")};
  for (const char* d : {"A", "B", "C"}) fs::create_directories(built / d);
  ASSERT_EQ(fx::BuildDb(built / "A" / "db", pathsA, 2, false), "");
  ASSERT_EQ(fx::BuildDb(built / "B" / "db", pathsB, 3, false), "");
  ASSERT_EQ(fx::BuildDb(built / "C" / "db", pathsB, 2, false), "");
  ASSERT_EQ(getSubDBList(built / "A" / "db").size(), 3u);
  ASSERT_EQ(getSubDBList(built / "B" / "db").size(), 2u);
  ASSERT_EQ(getSubDBList(built / "C" / "db").size(), 3u);
  const std::string qry = pathsA[1];
  const zu::SettingsMap settings = srch::FrontSettings(true, 2);
  const srch::SearchView viewA = srch::RunView(qry, {}, built / "A" / "db", settings);
  const srch::SearchView viewB = srch::RunView(qry, {}, built / "B" / "db", settings);
  const srch::SearchView viewC = srch::RunView(qry, {}, built / "C" / "db", settings);
  ASSERT_FALSE(viewA.hits.empty()) << srch::Describe(viewA);
  ASSERT_NE(viewA, viewB);
  ASSERT_NE(viewA, viewC);

  struct Case {
    const char* name;
    const char* newDb;        // the database moved in
    std::size_t swapAt;       // the check's call of the seam at which the files move
    const char* changedFile;  // named by the failure, in T; null: A is reported
  };
  const Case cases[] = {
      {"B after the whole check", "B", 3, nullptr},
      {"C after the whole check", "C", 3, nullptr},
      {"B after the first sub-database is open: db-2 is gone", "B", 0, "db-2.dat"},
      {"B after the last sub-database is open: db-2 is gone", "B", 2, "db-2.ent"},
      {"C after the last sub-database is open: db.dat is another file", "C", 2, "db.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir caseDir;
    const fs::path dir = caseDir.path();
    copyFiles(built / "A", dir / "T");
    copyFiles(built / c.newDb, dir / "T" / ".stage");
    bool swapped = false;
    tdbCheckHook = [&](std::size_t i) {
      if (i != c.swapAt || swapped) return;
      swapIn(dir / "T" / ".stage", dir / "T");
      swapped = true;
    };
    const srch::SearchView got = srch::RunView(qry, {}, dir / "T" / "db", settings);
    tdbCheckHook = nullptr;
    ASSERT_TRUE(swapped);
    if (!c.changedFile) {
      srch::ExpectSameView(got, viewA);
    } else {
      EXPECT_EQ(got.errMsg, "Error: The database changed while it was read - " + (dir / "T" / c.changedFile).string());
      EXPECT_FALSE(got.searchRan);
      EXPECT_TRUE(got.hits.empty());
    }
    // The next search reads the new database.
    srch::ExpectSameView(srch::RunView(qry, {}, dir / "T" / "db", settings), c.newDb[0] == 'B' ? viewB : viewC);
  }
}

// What the check meets between opening the first sub-database and the next ones: the
// failure says the database changed only where the files show it (a new time-stamp
// file, a file opened earlier no longer under its name, another list of sub-databases).
TEST(TdbRebuild, ChangeIsToldFromABadFile) {
  fx::TempDir tmp;
  const fs::path built = fs::path(tmp.path()) / "A";
  fs::create_directories(built);
  ASSERT_EQ(fx::BuildDb(built / "db", fx::GlobinPaths(), 2, false), "");
  // The time-stamp and version files the builder program adds.
  fx::WriteBytes(built / "db", std::string("2026-01-02 03:04:05"));
  fx::WriteBytes(built / "db.ver", std::string("1"));
  ASSERT_EQ(getSubDBList(built / "db").size(), 3u);
  const std::string qry = fx::GlobinPaths()[1];
  const zu::SettingsMap settings = srch::FrontSettings(true, 2);
  const srch::SearchView viewA = srch::RunView(qry, {}, built / "db", settings);
  ASSERT_FALSE(viewA.hits.empty()) << srch::Describe(viewA);

  // A new version of a file under its name, as a build moves it in.
  auto replace = [](const fs::path& p) {
    fx::WriteBytes(p.string() + ".new", fx::ReadBytes(p));
    fs::rename(p.string() + ".new", p);
  };
  const std::string kNotFound = "Error: Database file not found - ";
  const std::string kInvalid = "Error: Invalid database file - ";
  const std::string kChanged = "Error: The database changed while it was read - ";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;  // made once db is open and checked
    std::string want;                              // message prefix; empty: A is reported
    const char* file;                              // the file it names
  };
  const Case cases[] = {
      {"db-1.dat missing", [](const fs::path& d) { fs::remove(d / "db-1.dat"); }, kNotFound, "db-1.dat"},
      {"db-1.dat missing and a new time stamp",
       [&](const fs::path& d) {
         fs::remove(d / "db-1.dat");
         replace(d / "db");
       },
       kChanged, "db-1.dat"},
      {"db-1.seq cut short in place", [](const fs::path& d) { fs::resize_file(d / "db-1.seq", 1); }, kInvalid,
       "db-1.seq"},
      {"db-1.seq cut short and the time stamp moved aside",
       [](const fs::path& d) {
         fs::resize_file(d / "db-1.seq", 1);
         fs::rename(d / "db", d / "db.aside");
       },
       kChanged, "db-1.seq"},
      {"db-1.dat missing and the opened db.dat moved aside",
       [](const fs::path& d) {
         fs::remove(d / "db-1.dat");
         fs::rename(d / "db.dat", d / "db.dat.aside");
       },
       kChanged, "db-1.dat"},
      {"a new db-3 beside the checked ones",
       [](const fs::path& d) {
         for (const std::string ext : fx::kSubDbExts)
           if (fs::exists(d / ("db-2" + ext))) fs::copy_file(d / ("db-2" + ext), d / ("db-3" + ext));
       },
       kChanged, "db-3.ent"},
      {"only the time stamp replaced", [&](const fs::path& d) { replace(d / "db"); }, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir caseDir;
    const fs::path dir = caseDir.path();
    copyFiles(built, dir);
    bool changed = false;
    tdbCheckHook = [&](std::size_t i) {
      if (i != 0 || changed) return;
      c.change(dir);
      changed = true;
    };
    const srch::SearchView got = srch::RunView(qry, {}, dir / "db", settings);
    tdbCheckHook = nullptr;
    ASSERT_TRUE(changed);
    if (c.want.empty()) {
      srch::ExpectSameView(got, viewA);
    } else {
      EXPECT_EQ(got.errMsg, c.want + (dir / c.file).string());
      EXPECT_FALSE(got.searchRan);
    }
  }
}

}  // namespace
}  // namespace algos
