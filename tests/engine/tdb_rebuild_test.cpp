// A search while the database is rebuilt under it: the builder moves the new files in
// by rename, one sub-database after another. The search must report the database it
// checked, or fail with the reader's message; it never mixes the two.
#include <gtest/gtest.h>

#include <filesystem>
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
  const srch::SearchView viewA = srch::RunView(qry, "", built / "A" / "db", settings);
  const srch::SearchView viewB = srch::RunView(qry, "", built / "B" / "db", settings);
  const srch::SearchView viewC = srch::RunView(qry, "", built / "C" / "db", settings);
  ASSERT_FALSE(viewA.hits.empty()) << srch::Describe(viewA);
  ASSERT_NE(viewA, viewB);
  ASSERT_NE(viewA, viewC);

  struct Case {
    const char* name;
    const char* newDb;   // the database moved in
    std::size_t swapAt;  // the check's call of the seam at which the files move
    bool reportsA;       // else a clear failure
  };
  const Case cases[] = {
      {"B after the whole check", "B", 3, true},
      {"C after the whole check", "C", 3, true},
      {"B after the first sub-database is open", "B", 0, false},
      {"B after the last sub-database is open", "B", 2, false},
      {"C after the last sub-database is open", "C", 2, false},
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
    const srch::SearchView got = srch::RunView(qry, "", dir / "T" / "db", settings);
    tdbCheckHook = nullptr;
    ASSERT_TRUE(swapped);
    if (c.reportsA) {
      srch::ExpectSameView(got, viewA);
    } else {
      EXPECT_TRUE(got.errMsg.starts_with("Error: Database file not found - " + (dir / "T").string()) ||
                  got.errMsg.starts_with("Error: Invalid database file - " + (dir / "T").string()))
          << got.errMsg;
      EXPECT_FALSE(got.searchRan);
      EXPECT_TRUE(got.hits.empty());
    }
    // The next search reads the new database.
    srch::ExpectSameView(srch::RunView(qry, "", dir / "T" / "db", settings), c.newDb[0] == 'B' ? viewB : viewC);
  }
}

}  // namespace
}  // namespace algos
