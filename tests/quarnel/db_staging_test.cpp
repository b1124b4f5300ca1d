#include "quarnel/db_staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "test_util.h"

namespace quarnel {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::TreeSums;
using testing::WriteAll;

// A rebuild removes what a search reads as part of the database: the builder's list
// must be the search reader's, on every layout.
TEST(SearchedSubDbs, SameAsTheSearchReader) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> want;  // beside "pdb"
  };
  std::vector<std::string> twelve;
  for (int k = 1; k <= 12; ++k) twelve.push_back("pdb-" + std::to_string(k) + ".ent");
  std::vector<std::string> twelveWant;
  for (int k = 1; k <= 9; ++k) twelveWant.push_back("pdb-" + std::to_string(k));
  for (int k = 10; k <= 12; ++k) twelveWant.push_back("pdb-" + std::to_string(k));
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"one database", {"pdb.ent"}, {}},
      {"split, beside a year-named database", {"pdb.ent", "pdb-1.ent", "pdb-2.ent", "pdb-2024.ent"}, {"pdb-1", "pdb-2"}},
      {"not split: no suffix ends in 1", {"pdb.ent", "pdb-2.ent", "pdb-2024.ent"}, {}},
      {"a suffix ending in 1 splits", {"pdb.ent", "pdb-2021.ent"}, {}},
      {"three digits after two", with(twelve, {"pdb.ent", "pdb-123.ent", "pdb-2024.ent"}),
       with(twelveWant, {"pdb-123", "pdb-2024"})},
      {"a gap in the digit counts stops", {"pdb.ent", "pdb-1.ent", "pdb-123.ent"}, {"pdb-1"}},
      {"leading zeros", {"pdb.ent", "pdb-1.ent", "pdb-01.ent"}, {"pdb-1", "pdb-01"}},
      {"look-alikes", {"pdb.ent", "pdb-x1.ent", "pdb-1.caf", "pdb-1a.ent", "pdbx-1.ent"}, {}},
      // Only both files together mark a database of its own.
      {"databases of their own", {"pdb.ent", "pdb-1.ent", "pdb-2.ent", "pdb-2", "pdb-2.ver"}, {"pdb-1"}},
      {"a time stamp or a version file alone", {"pdb.ent", "pdb-1.ent", "pdb-1", "pdb-2.ent", "pdb-2.ver"},
       {"pdb-1", "pdb-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    for (const auto& f : c.files) WriteAll(tmp / f, "x");
    // A folder of a part's name (a result folder, say) marks nothing.
    std::filesystem::create_directory(tmp / "pdb-1.ver");
    const std::string db = tmp / "pdb";
    std::vector<std::string> want{db};
    for (const auto& w : c.want) want.push_back(tmp / w);
    EXPECT_EQ(SearchedSubDbs(db), want);
  }
}

TEST(StagingPrefix, FitsTheLongestBaseName) {
  TempDir tmp;
  const std::string base(246, 'b');
  EXPECT_LE(StagingPrefix(std::string(NAME_MAX, 'b')).size() + 6, std::size_t{NAME_MAX});
  DbStaging st;
  ASSERT_TRUE(st.Begin(tmp / base, "2026-01-01 00:00:00", "2.3"));
  EXPECT_EQ(ReadAll(st.StagedDb() + ".ver"), "2.3");
  st.Abort();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// ---- moving a staged database into place, through a seam that fails on request ----

const std::string kQuarnel = std::string(KORVU_BIN_DIR) + "/apps/quarnel/quarnel";
const std::string kKorvu2 = std::string(KORVU_BIN_DIR) + "/apps/korvu2/korvu2";
const char* const kExts[] = {".dat", ".ent", ".seq", ".srt", ".caf", ".clr"};

struct Seam {
  int calls = 0;
  std::set<int> fail;  // calls that fail with ENOSPC
  int signalAt = 0;    // a call during which SIGTERM comes
  int strayAt = 0;     // a call after which a part nobody wrote appears
  std::string stray;
};
Seam g_seam;

int seamMove(const char* from, const char* to) {
  const int call = ++g_seam.calls;
  if (g_seam.fail.count(call)) {
    errno = ENOSPC;
    return -1;
  }
  if (call == g_seam.signalAt) std::raise(SIGTERM);
  const int rc = std::rename(from, to);
  if (call == g_seam.strayAt) WriteAll(g_seam.stray, "x");
  return rc;
}

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kQuarnel.c_str(), X_OK) != 0 || ::access(kKorvu2.c_str(), X_OK) != 0)
      GTEST_SKIP() << "programs not built";
    for (const char* d : {"in", "db", "src"}) std::filesystem::create_directory(tmp / d);
    for (const char* f : {"1A8O.pdb", "1LCD.pdb", "1lzh.pdb.gz"})
      std::filesystem::copy_file(std::string(KORVU_TEST_DATA) + "/" + f, tmp / ("in/" + std::string(f)));
    // The old database in two sub-databases, the new one in three.
    ASSERT_EQ(run("'" + kQuarnel + "' in -db db/pdb -split 2 >/dev/null"), 0);
    ASSERT_EQ(run("'" + kQuarnel + "' in -db src/pdb -split 1 >/dev/null"), 0);
    before = TreeSums(tmp / "db");
    oldReport = report("db/pdb");
  }

  int run(const std::string& cmd) { return std::system(("cd '" + tmp.path() + "' && " + cmd).c_str()); }
  std::string report(const std::string& db) {
    const auto r = testing::Run("cd '" + tmp.path() + "' && '" + kKorvu2 + "' in/1A8O.pdb -db " + db + " -t 1", tmp.path());
    const std::string text = korvu_test::MaskRunningTime(r.out) + r.err;
    return std::to_string(r.status) + std::regex_replace(text, std::regex("Database     = [^\n]*\n"), "");
  }
  // Stages the new database as a build would have written it.
  void stage(DbStaging& st) {
    ASSERT_TRUE(st.Begin(tmp / "db/pdb", "2026-01-01 00:00:00", "2.3"));
    for (const char* b : {"pdb", "pdb-1", "pdb-2"})
      for (const char* ext : kExts)
        std::filesystem::copy_file(tmp / ("src/" + std::string(b) + ext), st.StagedDb() + (std::string(b) + ext).substr(3));
  }
  bool holdsStaging() {
    for (const auto& e : std::filesystem::directory_iterator(tmp / "db"))
      if (e.path().filename().string().find(".building-") != std::string::npos) return true;
    return false;
  }

  TempDir tmp;
  std::map<std::string, std::string> before;
  std::string oldReport;
};

// The old files are moved aside, never removed, until every new file is in place: a
// move that fails at any point of the plan puts the previous database back whole.
TEST_F(CommitTest, AMoveThatFailsAnywhereLeavesThePreviousDatabase) {
  int k = 1;
  for (;; ++k) {
    SCOPED_TRACE(k);
    DbStaging st;
    stage(st);
    g_seam = Seam{};
    g_seam.fail = {k};
    SetMoveFunction(seamMove);
    const std::string err = st.Commit();
    SetMoveFunction(nullptr);
    if (g_seam.calls < k) {  // the plan had fewer moves: this commit went through
      EXPECT_EQ(err, "");
      break;
    }
    EXPECT_NE(err.find("Failed to move the database file into place: "), std::string::npos) << err;
    EXPECT_NE(err.find("(No space left on device)"), std::string::npos) << err;
    EXPECT_TRUE(TreeSums(tmp / "db") == before);
    EXPECT_EQ(report("db/pdb"), oldReport);
    if (HasFailure()) return;
  }
  // Old: 14 files aside (the stub and 13 data files); new: 20 files in.
  EXPECT_EQ(k, 35);
  EXPECT_FALSE(holdsStaging());
  EXPECT_EQ(report("db/pdb"), report("src/pdb"));
}

TEST_F(CommitTest, ASignalOrAStrayPartUndoesTheMovesAndAFailedMoveBackKeepsTheOldFiles) {
  // A signal during the moves: they are undone, then the run ends as the signal says.
  EXPECT_EXIT(
      {
        DbStaging st;
        stage(st);
        g_seam = Seam{};
        g_seam.signalAt = 17;
        SetMoveFunction(seamMove);
        st.Commit();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(TreeSums(tmp / "db") == before);
  EXPECT_EQ(report("db/pdb"), oldReport);

  // A part that nobody wrote appears meanwhile: the database would not read as written.
  {
    DbStaging st;
    stage(st);
    g_seam = Seam{};
    g_seam.strayAt = 34;
    g_seam.stray = tmp / "db/pdb-9.ent";
    SetMoveFunction(seamMove);
    EXPECT_EQ(st.Commit(), "The database " + (tmp / "db/pdb") + " does not read as it was written.");
    SetMoveFunction(nullptr);
    std::filesystem::remove(g_seam.stray);
    EXPECT_TRUE(TreeSums(tmp / "db") == before);
  }

  // A move back that fails too: nothing is removed, and the message says where the
  // old files are.
  DbStaging st;
  stage(st);
  g_seam = Seam{};
  g_seam.fail = {20, 21};  // the 20th move, and the first move back (the 19th's)
  SetMoveFunction(seamMove);
  const std::string err = st.Commit();
  SetMoveFunction(nullptr);
  const std::size_t at = err.find("its files are kept in ");
  ASSERT_NE(at, std::string::npos) << err;
  const std::string kept = err.substr(at + 22);
  for (const auto& [name, sum] : before) {
    SCOPED_TRACE(name);
    const auto here = TreeSums(tmp / "db");
    const bool inPlace = here.count(name) && here.at(name) == sum;
    const bool aside = std::filesystem::exists(kept + name) && TreeSums(kept).at(name) == sum;
    EXPECT_TRUE(inPlace || aside);
  }
}

}  // namespace
}  // namespace quarnel
