#include "quarnel/db_staging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "common/programs.h"
#include "common/waits.h"
#include "quarnel/cli.h"
#include "quarnel/staging_moves.h"
#include "quarnel/staging_paths.h"
#include "quarnel/staging_signals.h"
#include "tdb/layout.h"
#include "test_util.h"
#include "zu/fd.h"
#include "zu/paths.h"
#include "zu/signals.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::TempDir;
using testing::TreeSums;
using testing::WriteAll;

// A step's message, as the builder prints it before the console escapes it.
std::string said(const DbStaging& st, const StagingStatus& s) { return StagingFailureText(s, st.db()); }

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
    fs::create_directory(tmp / "pdb-1.ver");
    const std::string db = tmp / "pdb";
    std::vector<std::string> want{db};
    for (const auto& w : c.want) want.push_back(tmp / w);
    EXPECT_EQ(tdb::SearchedSubDbs(db), want);
  }
}

TEST(StagingPrefix, FitsTheLongestBaseName) {
  TempDir tmp;
  const std::string base(246, 'b');
  EXPECT_LE(StagingPrefix(std::string(NAME_MAX, 'b')).size() + 6, std::size_t{NAME_MAX});
  DbStaging st(tmp / base);
  ASSERT_TRUE(st.Begin("2026-01-01 00:00:00", "2.3").ok());
  EXPECT_EQ(ReadAll(st.StagedDb() + ".ver"), "2.3");
  // The folder is known by its owner file, which names the database in full.
  const std::string dir = fs::path(st.StagedDb()).parent_path().parent_path().string();
  EXPECT_TRUE(IsStagingFolderOf(dir, base));
  EXPECT_FALSE(IsStagingFolderOf(dir, base + "c"));        // shares the cut prefix
  EXPECT_FALSE(IsStagingFolderOf(dir, base.substr(1)));  // a shorter name
  st.Abort();
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// ---- the plan of the moves and the journal, without files ----

TEST(PlanMoves, OldFilesAsideDataFirstThenNewOnesInDataLast) {
  const std::vector<std::string> exts = {".ent", ".srt", ".seq", ".caf", ".clr"};
  auto set = [&](const std::string& b, bool datFirst) {
    std::vector<std::string> v;
    if (datFirst) v.push_back(b + ".dat");
    for (const auto& e : exts) v.push_back(b + e);
    if (!datFirst) v.push_back(b + ".dat");
    return v;
  };
  auto all = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  auto names = [](const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); };
  const std::vector<std::string> stampAndVersion = {"pdb", "pdb.ver"};
  struct Case {
    const char* what;
    MovePlanInput input;
    std::vector<std::string> aside, in;
  };
  // <db>'s own data files aside, .dat leading, but for .dat: the rest of the set.
  std::vector<std::string> pdbRest = set("pdb", true);
  pdbRest.erase(pdbRest.begin());
  const Case cases[] = {
      {"a first build: nothing aside",
       {"pdb", {"pdb"}, {}, {}, names(all({stampAndVersion, set("pdb", true)}))},
       {},
       all({stampAndVersion, set("pdb", false)})},
      {"two parts replaced by three",
       {"pdb", {"pdb", "pdb-1", "pdb-2"}, {}, names(all({stampAndVersion, set("pdb", true), set("pdb-1", true)})),
        names(all({stampAndVersion, set("pdb", true), set("pdb-1", true), set("pdb-2", true)}))},
       all({{"pdb.dat"}, set("pdb-1", true), pdbRest, stampAndVersion}),
       all({stampAndVersion, set("pdb-1", false), set("pdb-2", false), set("pdb", false)})},
      {"a stale part and a partial one go aside too; what is missing is no move",
       {"pdb", {"pdb"}, {"pdb-1", "pdb-2"},
        names(all({{"pdb.dat", "pdb.ent", "pdb.ver"}, set("pdb-1", true), {"pdb-2.ent"}, {"pdbx.dat", "notes"}})),
        {"pdb", "pdb.ent", "pdb.dat"}},
       all({{"pdb.dat"}, set("pdb-1", true), {"pdb-2.ent", "pdb.ent", "pdb.ver"}}),
       {"pdb", "pdb.ent", "pdb.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Move> want;
    for (const auto& n : c.aside) want.push_back(Move{false, n, {}});
    for (const auto& n : c.in) want.push_back(Move{true, n, {}});
    EXPECT_EQ(PlanMoves(c.input), want);
  }
}

TEST(Journal, ReadsBackWhatItWroteAndRefusesDamage) {
  const std::vector<Move> plan = {
      {false, "pdb.dat", {}},
      {false, std::string("od\xff \n\x01" "d", 7), {}},
      {true, "pdb", {1, 2, 3, 4, 5}},
      {true, "pdb.dat", {18446744073709551615ull, 7, 0, -1, 999999999}},
  };
  const std::string text = JournalText(plan);
  EXPECT_EQ(ParseJournal(text), std::optional<std::vector<Move>>(plan));
  EXPECT_EQ(ParseJournal(JournalText({})), std::optional<std::vector<Move>>(std::vector<Move>{}));
  const std::string cut = text.substr(0, text.rfind("end "));
  const std::string damaged[] = {
      cut,                                                  // cut short by a kill
      cut + "end 3\n",                                      // a wrong count
      text + "x",                                           // something after the end
      "quarnel moves 2\n" + text.substr(text.find('\n') + 1),  // another head
      std::string("quarnel moves 1\nA a/b") + '\0' + "end 1\n",   // a name with a folder
      std::string("quarnel moves 1\nA ..") + '\0' + "end 1\n",
      std::string("quarnel moves 1\nI 1 2 x 4 5 pdb") + '\0' + "end 1\n",  // a stamp that is no number
      // Numbers that are not whole: signs inside, a sign where none may be, out of range.
      std::string("quarnel moves 1\nI 1 2 1-2 4 5 pdb") + '\0' + "end 1\n",
      std::string("quarnel moves 1\nI 1-2 2 3 4 5 pdb") + '\0' + "end 1\n",
      std::string("quarnel moves 1\nI 1 2 3 4 5- pdb") + '\0' + "end 1\n",
      std::string("quarnel moves 1\nI 1 2 3 - 5 pdb") + '\0' + "end 1\n",
      std::string("quarnel moves 1\nI -1 2 3 4 5 pdb") + '\0' + "end 1\n",
      std::string("quarnel moves 1\nI 1 2 +3 4 5 pdb") + '\0' + "end 1\n",
      std::string("quarnel moves 1\nI 18446744073709551616 2 3 4 5 pdb") + '\0' + "end 1\n",
      std::string("quarnel moves 1\nI 1 2 9223372036854775808 4 5 pdb") + '\0' + "end 1\n",
      std::string("quarnel moves 1\nI 1 2 3 4 5") + '\0' + "end 1\n",  // no name
      std::string("quarnel moves 1\nM pdb") + '\0' + "end 1\n",
  };
  for (const std::string& d : damaged) {
    SCOPED_TRACE(d);
    EXPECT_EQ(ParseJournal(d), std::nullopt);
  }
}

// ---- moving a staged database into place, through a seam that fails on request ----

const std::string& kQuarnel = korvu_test::QuarnelProgram();
const std::string& kKorvu2 = korvu_test::Korvu2Program();

struct Seam {
  int calls = 0;
  std::set<int> fail;      // calls that fail with ENOSPC
  int failFrom = 0;        // this call and every later one fail
  std::string failSource;  // every move from this path fails
  int signalAt = 0;        // a call during which SIGTERM comes
  int killAt = 0;          // the process is killed at this call, before its move
  int killAfter = 0;       // the process is killed right after this call's move
  int strayAt = 0;         // a call after which a part nobody wrote appears
  std::string stray;
  std::function<void(int call)> after;  // looks at the folder after each move
};
Seam g_seam;

int seamMove(const char* from, const char* to) {
  const int call = ++g_seam.calls;
  if (call == g_seam.killAt) std::raise(SIGKILL);
  if (call == g_seam.signalAt) std::raise(SIGTERM);
  if (g_seam.fail.count(call) || (g_seam.failFrom > 0 && call >= g_seam.failFrom) || g_seam.failSource == from) {
    errno = ENOSPC;
    return -1;
  }
  const int rc = std::rename(from, to);
  if (call == g_seam.strayAt) WriteAll(g_seam.stray, "x");
  if (call == g_seam.killAfter) std::raise(SIGKILL);
  if (g_seam.after) g_seam.after(call);
  return rc;
}

void killSelf() { std::raise(SIGKILL); }

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kQuarnel.c_str(), X_OK) != 0 || ::access(kKorvu2.c_str(), X_OK) != 0)
      GTEST_SKIP() << "programs not built";
    for (const char* d : {"in", "one", "db", "src", "src2"}) fs::create_directory(tmp / d);
    for (const char* f : {"1A8O.pdb", "1LCD.pdb", "1lzh.pdb.gz"})
      fs::copy_file(std::string(KORVU_TEST_DATA) + "/" + f, tmp / ("in/" + std::string(f)));
    fs::copy_file(std::string(KORVU_TEST_DATA) + "/1orc.pdb", tmp / "one/1orc.pdb");
    // The old database in two sub-databases, the new one in three.
    ASSERT_EQ(run("'" + kQuarnel + "' in -db db/pdb -split 2 >/dev/null"), 0);
    ASSERT_EQ(run("'" + kQuarnel + "' in -db src/pdb -split 1 >/dev/null"), 0);
    ASSERT_EQ(run("cp -a db db0"), 0);  // kept to lay the old database anew
    before = TreeSums(tmp / "db");
    oldReport = report("db/pdb");
    // A clean build of "one": the files a next build that succeeds must leave.
    ASSERT_EQ(run("mkdir ref && '" + kQuarnel + "' one -db ref/pdb >/dev/null"), 0);
    cleanTree = korvu_test::Tree(tmp / "ref");
    cleanReport = report("ref/pdb");
  }

  int run(const std::string& cmd) { return std::system(("cd '" + tmp.path() + "' && " + cmd).c_str()); }
  testing::RunResult sh(const std::string& cmd) { return testing::Run("cd '" + tmp.path() + "' && { " + cmd + "; }", tmp.path()); }
  // The search report of one query, without the line naming the database.
  std::string report(const std::string& db) {
    const auto r = sh("'" + kKorvu2 + "' in/1A8O.pdb -db " + db + " -t 1");
    const std::string text = korvu_test::MaskRunningTime(r.out) + r.err;
    return std::to_string(r.status) + std::regex_replace(text, std::regex("Database     = [^\n]*\n"), "");
  }
  // The old database laid anew, with no staging folder.
  void layOld() {
    ASSERT_EQ(run("rm -rf db && cp -a db0 db"), 0);
  }
  // Stages at the staging's database the database built at src (a base path below
  // tmp), as a build would have written it. No gtest assertion: it runs in forked
  // children too.
  bool stage(DbStaging& st, const std::string& src = "src/pdb") { return begin(st, src).empty(); }
  // The same, with Begin's message.
  std::string begin(DbStaging& st, const std::string& src = "src/pdb") {
    if (const StagingStatus s = st.Begin("2026-01-01 00:00:00", "2.3"); !s.ok()) return said(st, s);
    const auto [folder, base] = std::pair(fs::path(tmp / src).parent_path(), fs::path(src).filename().string());
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(base, 0) != 0 || name == base || name == base + ".ver") continue;
      std::error_code ec;
      fs::copy_file(e.path(), st.StagedDb() + name.substr(base.size()), ec);
      if (ec) return "copy failed";
    }
    return {};
  }
  // Stages and commits through the seam; the staging object ends with the call.
  std::string commit(const Seam& seam, const std::string& db = "db/pdb", const std::string& src = "src/pdb") {
    DbStaging st(tmp / db);
    if (!stage(st, src)) return "staging failed";
    g_seam = seam;
    SetMoveFunction(seamMove);
    std::string err = said(st, st.Commit());
    SetMoveFunction(nullptr);
    g_seam = Seam{};
    return err;
  }
  // The same in a child process that the seam or the commit-point hook kills; true
  // when it died by SIGKILL.
  bool commitKilled(const Seam& seam, bool atCommitPoint = false) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      DbStaging st(tmp / "db/pdb");
      if (!stage(st)) ::_exit(2);
      g_seam = seam;
      SetMoveFunction(seamMove);
      if (atCommitPoint) SetCommitPointHook(killSelf);
      st.Commit();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  std::vector<std::string> stagingFolders(const std::string& folder = "db") {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp / folder))
      if (e.path().filename().string().find(".building-") != std::string::npos) out.push_back(e.path().string());
    return out;
  }

  // The two next builds: one that fails after its checks (a missing input) must leave
  // a whole database, want (the old one unless given); one that succeeds must leave
  // exactly the files a clean build leaves.
  void nextBuildFails(const std::map<std::string, std::string>* wantSums = nullptr,
                      const std::string& wantReport = "") {
    const auto r = sh("'" + kQuarnel + "' no/such/folder -db db/pdb");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("PDB file not found: no/such/folder"), std::string::npos) << r.out << r.err;
    if (wantSums == nullptr) {
      EXPECT_TRUE(TreeSums(tmp / "db") == before) << korvu_test::Tree(tmp / "db").size();
      EXPECT_EQ(report("db/pdb"), oldReport);
    } else {
      EXPECT_EQ(korvu_test::Tree(tmp / "db"), korvu_test::Tree(tmp / "src"));
      EXPECT_EQ(report("db/pdb"), wantReport);
    }
  }
  void nextBuildSucceeds() {
    const auto r = sh("'" + kQuarnel + "' one -db db/pdb");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(korvu_test::Tree(tmp / "db"), cleanTree);
    EXPECT_EQ(report("db/pdb"), cleanReport);
  }

  TempDir tmp;
  std::map<std::string, std::string> before;
  std::string oldReport, cleanReport;
  std::set<std::string> cleanTree;
};

// Old: 14 files aside (13 data files, then the time stamp and the version file); new:
// 20 files in (the time stamp and the version file first).
constexpr int kMoves = 34;

// The old files are moved aside, never removed, until every new file is in place: a
// move that fails at any point of the plan puts the previous database back whole, and
// the message says which move failed.
TEST_F(CommitTest, AMoveThatFailsAnywhereLeavesThePreviousDatabase) {
  int k = 1;
  for (;; ++k) {
    SCOPED_TRACE(k);
    Seam seam;
    seam.fail = {k};
    const std::string err = commit(seam);
    if (k > kMoves + 1) break;
    if (k == kMoves + 1) {  // the plan had fewer moves: this commit went through
      EXPECT_EQ(err, "");
      break;
    }
    const std::string cause = k <= 14 ? "Failed to move the old database file aside: "
                                      : "Failed to move the database file into place: ";
    EXPECT_EQ(err.rfind(cause, 0), 0u) << err;
    EXPECT_NE(err.find("(no space left on device)"), std::string::npos) << err;
    EXPECT_TRUE(TreeSums(tmp / "db") == before);
    EXPECT_EQ(report("db/pdb"), oldReport);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(stagingFolders().empty());
  EXPECT_EQ(report("db/pdb"), report("src/pdb"));
}

// A move that fails while its moves back fail too: the message says what stays where,
// nothing of the old database is lost, and the next build puts it back, whether it then
// fails (the old database stands whole) or succeeds (exactly a clean build's files).
TEST_F(CommitTest, FailedMovesBackAreUndoneByTheNextBuild) {
  std::vector<std::pair<std::string, Seam>> cases;
  for (int k = 1; k <= kMoves; ++k) {
    Seam s;
    s.failFrom = k;  // move k and every move back
    cases.emplace_back("move " + std::to_string(k) + " and every move back fail", s);
  }
  {
    // The last move fails and only the move back of a new file, whose name no old file
    // had, fails with it: the new file stays under the database's name.
    Seam s;
    s.fail = {kMoves};
    s.failSource = tmp / "db/pdb-2.ent";
    cases.emplace_back("a new file's move back fails", s);
  }
  for (const auto& [what, seam] : cases) {
    for (const bool nextSucceeds : {false, true}) {
      SCOPED_TRACE(what + (nextSucceeds ? ", then a build that succeeds" : ", then a build that fails"));
      layOld();
      const std::string err = commit(seam);
      const auto here = TreeSums(tmp / "db");
      const std::vector<std::string> staging = stagingFolders();
      if (seam.failFrom == 1) {  // nothing was moved
        EXPECT_TRUE(here == before) << err;
        EXPECT_TRUE(staging.empty());
      } else {
        ASSERT_EQ(staging.size(), 1u) << err;
        const std::string oldDir = StagingPaths(staging[0]).oldDir;
        // Every old file is in place or in old/, and the message counts those in old/.
        std::size_t inOld = 0;
        for (const auto& [name, sum] : before) {
          SCOPED_TRACE(name);
          const bool inPlace = here.count(name) && here.at(name) == sum;
          const bool aside = fs::exists(oldDir + name) && ReadAll(oldDir + name) == ReadAll(tmp / ("db0/" + name));
          EXPECT_TRUE(inPlace || aside);
          inOld += aside;
        }
        if (inOld > 0) {
          EXPECT_NE(err.find(" " + std::to_string(inOld) + " of its files are kept in " + oldDir + " ("),
                    std::string::npos)
              << err;
        } else {
          EXPECT_EQ(err.find("kept in"), std::string::npos) << err;
        }
        // Every file under the database's name that is not the old one is a new one,
        // and the message names it.
        // The new files the message says stay under the database's name are there and
        // are the new ones; and every file there that is not the old one is among them.
        std::set<std::string> named;
        const std::string mark = " under its name: ";
        if (const std::size_t at = err.find(mark); at != std::string::npos) {
          const std::string list = err.substr(at + mark.size(), err.find(". The next build", at) - at - mark.size());
          for (std::size_t pos = 0; pos <= list.size();) {
            const std::size_t comma = std::min(list.find(", ", pos), list.size());
            named.insert(list.substr(pos, comma - pos));
            pos = comma + 2;
          }
          const std::string count = " " + std::to_string(named.size()) + " new file" + (named.size() == 1 ? "" : "s");
          EXPECT_NE(err.find(count), std::string::npos) << err;
        }
        for (const std::string& path : named) {
          SCOPED_TRACE(path);
          const std::string name = fs::path(path).filename().string();
          // The staged time stamp is the one stage() wrote; the rest are src's files.
          EXPECT_EQ(ReadAll(path), name == "pdb" ? std::string("2026-01-01 00:00:00") : ReadAll(tmp / ("src/" + name)));
        }
        for (const auto& [name, sum] : here) {
          if (name.find(".building-") != std::string::npos || (before.count(name) && before.at(name) == sum)) continue;
          EXPECT_EQ(named.count(tmp / ("db/" + name)), 1u) << name << "\n" << err;
        }
        EXPECT_NE(err.find("The previous database could not be put back whole:"), std::string::npos) << err;
        EXPECT_NE(err.find("The next build of " + (tmp / "db/pdb") + " puts the previous database back first."),
                  std::string::npos)
            << err;
      }
      if (nextSucceeds) {
        nextBuildSucceeds();
      } else {
        nextBuildFails();
      }
      if (HasFailure()) return;
    }
  }
}

// A build killed at any move, forward or back, or after its moves: the next build puts
// the previous database back (or, killed once the moves were checked and marked
// complete, keeps the new one) and then goes on as usual.
TEST_F(CommitTest, AKillAtAnyMoveIsUndoneByTheNextBuild) {
  const std::string newReport = report("src/pdb");
  const auto srcSums = TreeSums(tmp / "src");
  struct Point {
    std::string what;
    Seam seam;
    bool atCommitPoint = false;
  };
  std::vector<Point> points;
  // The last move fails, so the moves back run: calls kMoves + 1 .. 2 kMoves - 1.
  for (int k = 1; k <= 2 * kMoves - 1; ++k) {
    Point p{"killed at call " + std::to_string(k), {}};
    p.seam.fail = {kMoves};
    p.seam.killAt = k;
    points.push_back(p);
  }
  Point last{"killed after the last move, before the check", {}};
  last.seam.killAfter = kMoves;
  points.push_back(last);
  points.push_back(Point{"killed once the moves are checked and marked complete", {}, true});
  for (const Point& p : points) {
    for (const bool nextSucceeds : {false, true}) {
      SCOPED_TRACE(p.what + (nextSucceeds ? ", then a build that succeeds" : ", then a build that fails"));
      layOld();
      ASSERT_TRUE(commitKilled(p.seam, p.atCommitPoint));
      if (nextSucceeds) {
        nextBuildSucceeds();
      } else if (p.atCommitPoint) {
        nextBuildFails(&srcSums, newReport);
      } else {
        nextBuildFails();
      }
      if (HasFailure()) return;
    }
  }
}

TEST_F(CommitTest, ASignalOrAStrayPartUndoesTheMoves) {
  // A signal during the moves: they stop and are undone; the caller ends the run by it.
  EXPECT_EXIT(
      {
        DbStaging st(tmp / "db/pdb");
        if (!stage(st)) std::exit(2);
        g_seam = Seam{};
        g_seam.signalAt = 17;
        SetMoveFunction(seamMove);
        const std::string err = said(st, st.Commit());
        if (st.EndingSignal() != SIGTERM) std::exit(3);
        if (err != "The build was interrupted. The previous database stands as it was.") std::exit(4);
        st.EndBySignal();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(TreeSums(tmp / "db") == before);
  EXPECT_EQ(report("db/pdb"), oldReport);
  // Later signals during the moves change nothing: the run ends by the first.
  const std::vector<int> overlapping[] = {{SIGINT, SIGTERM}, {SIGTERM, SIGHUP}, {SIGINT, SIGINT}};
  for (const std::vector<int>& sigs : overlapping) {
    SCOPED_TRACE(::testing::PrintToString(sigs));
    EXPECT_EXIT(
        {
          DbStaging st(tmp / "db/pdb");
          if (!stage(st)) std::exit(2);
          g_seam = Seam{};
          g_seam.after = [&](int call) {
            if (call == 17)
              for (int sig : sigs) std::raise(sig);
          };
          SetMoveFunction(seamMove);
          const std::string err = said(st, st.Commit());
          if (st.EndingSignal() != sigs[0]) std::exit(3);
          if (err != "The build was interrupted. The previous database stands as it was.") std::exit(4);
          st.EndBySignal();
          std::exit(0);
        },
        ::testing::KilledBySignal(sigs[0]), "");
    EXPECT_TRUE(TreeSums(tmp / "db") == before);
  }

  // A part that nobody wrote appears meanwhile: the database would not read as written.
  Seam seam;
  seam.strayAt = kMoves - 1;
  seam.stray = tmp / "db/pdb-9.ent";
  EXPECT_EQ(commit(seam), "The database " + (tmp / "db/pdb") + " does not read as it was written.");
  fs::remove(seam.stray);
  EXPECT_TRUE(TreeSums(tmp / "db") == before);
}

// ---- ending signals that overlap while the build stages ----

// What comes while the first ending signal's handler removes the staging folder.
enum class Then {
  ProcessSignal,      // a second signal to the process, taken by another thread
  OtherThreadSignal,  // a second signal to another thread
  SameThreadSignal,   // a second signal to the handler's own thread
  Abort,              // the build fails and aborts on the main thread
  Commit,             // the build commits on the main thread
};

struct Overlap {
  Then then = Then::ProcessSignal;
  int second = 0;
  std::atomic<bool> armed{false};     // the first signal is on its way
  std::atomic<bool> removing{false};  // its handler is at its first removal
  std::atomic<pid_t> other{0};        // the thread that takes the signals the handler holds back
  std::atomic<pid_t> remover{0};      // the thread of the first removal
};
Overlap g_overlap;

// The removal seam: holds the first handler at its first removal until what comes
// meanwhile waits for it, so that the two always overlap. A removal on another thread
// says so on standard error.
int overlapRemove(int dirfd, const char* name, int flags) {
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t none = 0;
  if (g_overlap.armed.load() && !g_overlap.remover.compare_exchange_strong(none, self) && none != self) {
    const char said[] = "[a second removal]";
    if (::write(2, said, sizeof said - 1) < 0) ::_exit(5);
  }
  if (g_overlap.armed.load() && !g_overlap.removing.exchange(true)) {
    switch (g_overlap.then) {
      case Then::ProcessSignal: ::kill(::getpid(), g_overlap.second); break;
      case Then::OtherThreadSignal: ::syscall(SYS_tgkill, ::getpid(), g_overlap.other.load(), g_overlap.second); break;
      case Then::SameThreadSignal: std::raise(g_overlap.second); break;  // held back till the handler ends
      case Then::Abort:
      case Then::Commit: break;  // the main thread goes on now
    }
    if (g_overlap.then != Then::SameThreadSignal)
      korvu_test::WaitUntilOrEnd([] { return zu::EndingSignalActions::Waiting() != 0; },
                                 "a second claim of the clean-up");
  }
  return ::unlinkat(dirfd, name, flags);
}

// A first ending signal while the build stages, and a second signal or a step of the
// build while its handler removes the staging folder: the folder goes whole, the
// previous database stands, and the run ends by the first signal. Were the second to act
// beside the first, it would end the run (by itself, or with status 1) while the first
// still removes, and leave the folder half removed.
TEST_F(CommitTest, OverlappingSignalsRemoveTheStagingFolderOnceAndEndTheRunByTheFirst) {
  struct Case {
    const char* what;
    int first;
    Then then;
    int second = 0;
  };
  const Case cases[] = {
      {"SIGINT, then SIGTERM", SIGINT, Then::ProcessSignal, SIGTERM},
      {"SIGTERM, then SIGINT", SIGTERM, Then::ProcessSignal, SIGINT},
      {"SIGINT twice", SIGINT, Then::ProcessSignal, SIGINT},
      {"one SIGINT that reaches two threads", SIGINT, Then::OtherThreadSignal, SIGINT},
      {"SIGHUP, then SIGTERM on another thread", SIGHUP, Then::OtherThreadSignal, SIGTERM},
      // SIGHUP comes before SIGTERM among signals waiting in one thread.
      {"SIGTERM, then SIGHUP on the same thread", SIGTERM, Then::SameThreadSignal, SIGHUP},
      {"SIGINT as the build fails", SIGINT, Then::Abort},
      {"SIGTERM as the build commits", SIGTERM, Then::Commit},
  };
  fs::create_directory(tmp / "first");
  for (const Case& c : cases) {
    for (const char* db : {"db/pdb", "first/pdb"}) {  // a rebuild, a first build
      SCOPED_TRACE(std::string(c.what) + ", " + db);
      EXPECT_EXIT(
          {
            for (int sig : {c.first, c.second})
              if (sig != 0) std::signal(sig, SIG_DFL);
            DbStaging st(tmp / db);
            if (!stage(st)) ::_exit(2);
            g_overlap.other = korvu_test::StartSignalTaker();
            g_overlap.then = c.then;
            g_overlap.second = c.second;
            SetRemoveFunction(overlapRemove);
            g_overlap.armed = true;
            if (c.then != Then::Abort && c.then != Then::Commit) {
              std::raise(c.first);
              ::_exit(3);
            }
            // The signal on the other thread, the build's step here once its handler removes.
            ::syscall(SYS_tgkill, ::getpid(), g_overlap.other.load(), c.first);
            korvu_test::WaitUntilOrEnd([] { return g_overlap.removing.load(); }, "the handler's first removal");
            if (c.then == Then::Abort)
              st.Abort();
            else
              st.Commit();
            ::_exit(4);
          },
          ::testing::KilledBySignal(c.first), ::testing::Not(::testing::HasSubstr("[a second removal]")));
      EXPECT_TRUE(stagingFolders("db").empty());
      EXPECT_TRUE(TreeSums(tmp / "db") == before);
      EXPECT_TRUE(fs::is_empty(tmp / "first"));
    }
  }
  EXPECT_EQ(report("db/pdb"), oldReport);
}

// ---- a database of its own named like a part: NAME-k beside a split NAME ----

// At every move of a rebuild of db/pdb-2 (a database of its own) beside db/pdb (split
// in two), forward and back, a search of db/pdb reads db/pdb and db/pdb-1 only: a kill
// at any move leaves that too.
TEST_F(CommitTest, ADatabaseOfItsOwnIsNeverAPartWhileItIsRebuilt) {
  ASSERT_EQ(run("'" + kQuarnel + "' one -db db/pdb-2 >/dev/null"), 0);
  ASSERT_EQ(run("'" + kQuarnel + "' in -db src2/pdb-2 -split 1 >/dev/null"), 0);
  const std::vector<std::string> parts = {tmp / "db/pdb", tmp / "db/pdb-1"};
  ASSERT_EQ(tdb::SearchedSubDbs(tmp / "db/pdb"), parts);
  const std::string pdbReport = report("db/pdb");
  ASSERT_NE(pdbReport.find("Dataset size = 3 structure(s)"), std::string::npos) << pdbReport;
  // The old pdb-2: 6 data files, time stamp and version aside; the new one: 3 sets.
  constexpr int kPdb2Moves = 8 + 20;
  int looked = 0;
  auto look = [&](int call) {
    SCOPED_TRACE("after call " + std::to_string(call));
    ++looked;
    EXPECT_EQ(tdb::SearchedSubDbs(tmp / "db/pdb"), parts);
    EXPECT_EQ(report("db/pdb"), pdbReport);
  };
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "the last move fails and the moves are undone" : "the rebuild goes through");
    Seam seam;
    if (fails) seam.fail = {kPdb2Moves};
    seam.after = look;
    looked = 0;
    const std::string err = commit(seam, "db/pdb-2", "src2/pdb-2");
    EXPECT_EQ(looked, fails ? 2 * kPdb2Moves - 2 : kPdb2Moves);
    EXPECT_EQ(err.empty(), !fails) << err;
    EXPECT_TRUE(tdb::IsOwnDatabase(tmp / "db/pdb-2"));
    EXPECT_EQ(report("db/pdb"), pdbReport);
  }
  EXPECT_EQ(report("db/pdb-2"), report("src2/pdb-2"));
}

// ---- builds take turns: the lock is held from the first check to the end ----

// A second process that spins on the folder's lock never gets it while a build holds
// it: from Lock, through the recovery, the checks, the staging and the commit, to the
// end of the object.
TEST_F(CommitTest, TheLockIsNeverLetGoBetweenTheChecksAndTheCommit) {
  struct Shared {
    std::atomic<int> holding{0}, stop{0}, violations{0}, taken{0};
  };
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Shared* sh = new (mem) Shared;
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t spinner = ::fork();
  if (spinner == 0) {
    // Spins till told to stop, at the latest till the test's process ends.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    const int fd = ::open((tmp / "db").c_str(), O_RDONLY | O_DIRECTORY);
    while (sh->stop.load() == 0) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (sh->holding.load() != 0) sh->violations.fetch_add(1);
        sh->taken.fetch_add(1);
        ::flock(fd, LOCK_UN);
      }
    }
    ::_exit(0);
  }
  for (int i = 0; i < 20; ++i) {
    DbStaging st(tmp / "db/pdb");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(said(st, st.Lock()), "");
    ::testing::internal::GetCapturedStderr();
    sh->holding.store(1);
    EXPECT_EQ(said(st, st.Recover()), "");
    EXPECT_EQ(tdb::ParentDatabase(tmp / "db/pdb"), "");
    ASSERT_TRUE(stage(st));
    EXPECT_EQ(said(st, st.Commit()), "");
    sh->holding.store(0);
  }
  sh->stop.store(1);
  ::waitpid(spinner, nullptr, 0);
  EXPECT_EQ(sh->violations.load(), 0);
  EXPECT_GT(sh->taken.load(), 0);  // the spinner ran between the builds
  ::munmap(mem, sizeof(Shared));
  // And through the settings check: the lock it takes first is the one the build ends
  // with.
  CliState cs;
  cs.subjects = {tmp / "in"};
  cs.db = tmp / "db/pdb";
  ASSERT_TRUE(CheckSettings(cs, 1)) << cs.errText;
  const int fd = ::open((tmp / "db").c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  cs.staging.reset();
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

// ---- what a build removes: only a staging folder of exactly this database ----

TEST_F(CommitTest, OnlyAStagingFolderOfThisDatabaseIsRemovedOrRecovered) {
  // Two long names alike in the first 238 bytes share the cut staging prefix.
  const std::string longA(238, 'a'), longB = std::string(238, 'a') + "b";
  ASSERT_EQ(StagingPrefix(longA), StagingPrefix(longB));
  // Reports whose hits name their files without a folder.
  auto unfoldered = [](const std::string& r) { return std::regex_replace(r, std::regex("## Sbjct: [^\n]*/"), "## Sbjct: "); };
  ASSERT_EQ(run("mkdir refin && '" + kQuarnel + "' in -db refin/pdb >/dev/null"), 0);
  const std::string inputsReport = unfoldered(report("refin/pdb"));
  for (const bool nextSucceeds : {false, true}) {
    SCOPED_TRACE(nextSucceeds ? "a build that succeeds" : "a build that fails");
    layOld();
    fs::remove_all(tmp / "aside");
    fs::create_directory(tmp / "aside");
    // longB: a database whose build kept its old files in its staging folder.
    ASSERT_EQ(run("'" + kQuarnel + "' one -db db/" + longB + " >/dev/null"), 0);
    ASSERT_EQ(run("'" + kQuarnel + "' in -db src/" + longB + " -split 1 >/dev/null"), 0);
    Seam keep;
    keep.failFrom = 10;
    ASSERT_NE(commit(keep, "db/" + longB, "src/" + longB), "");
    ASSERT_EQ(stagingFolders().size(), 1u);
    const std::string otherKept = stagingFolders()[0];
    ASSERT_EQ(run("mv '" + otherKept + "' aside/other"), 0);
    // pdb: a build killed while it staged, and one whose moves back failed.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      DbStaging st(tmp / "db/pdb");
      if (!stage(st)) ::_exit(2);
      std::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(stagingFolders().size(), 1u);
    const std::string killed = stagingFolders()[0];
    ASSERT_EQ(run("mv '" + killed + "' aside/killed"), 0);
    Seam fail;
    fail.failFrom = 20;
    ASSERT_NE(commit(fail), "");
    ASSERT_EQ(stagingFolders().size(), 1u);
    const std::string kept = stagingFolders()[0];
    ASSERT_EQ(run("mv aside/killed '" + killed + "' && mv aside/other '" + otherKept + "'"), 0);
    // Folders that only look like one.
    ASSERT_EQ(run("mkdir db/.pdb.building-inputs && cp in/* db/.pdb.building-inputs/"), 0);
    ASSERT_EQ(run("mkdir db/.pdb.building-notes && echo mine > db/.pdb.building-notes/notes.txt"), 0);
    ASSERT_EQ(run("mkdir -p db/.pdb.building-Ab12Cd/old db/.pdb.building-Ab12Cd/new && cp db0/pdb.dat "
                  "db/.pdb.building-Ab12Cd/old/ && echo x > db/.pdb.building-Ab12Cd/owner"),
              0);
    struct Row {
      std::string what, path;
      bool stays;
    };
    const Row rows[] = {
        {"a folder of inputs", tmp / "db/.pdb.building-inputs", true},
        {"a folder of notes", tmp / "db/.pdb.building-notes", true},
        {"a look-alike with an owner file of no build", tmp / "db/.pdb.building-Ab12Cd", true},
        {"another database's, with the same cut prefix", otherKept, true},
        {"a build's killed while it staged", killed, false},
        {"a build's whose moves back failed", kept, false},
    };
    std::map<std::string, std::map<std::string, std::string>> sums;
    for (const Row& r : rows) sums[r.path] = TreeSums(r.path);
    const auto otherFiles = TreeSums(tmp / "db");  // longB's files among them

    const auto r = nextSucceeds ? sh("'" + kQuarnel + "' db/.pdb.building-inputs -db db/pdb")
                                : sh("'" + kQuarnel + "' no/such/folder -db db/pdb");
    EXPECT_EQ(r.status, nextSucceeds ? 0 : 1) << r.out << r.err;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      EXPECT_EQ(fs::exists(row.path), row.stays);
      if (row.stays) {
        EXPECT_TRUE(TreeSums(row.path) == sums[row.path]);
      }
    }
    // Of pdb: the old database whole, or the new one built from the folder of inputs;
    // longB's files as they were.
    EXPECT_EQ(unfoldered(report("db/pdb")), nextSucceeds ? inputsReport : unfoldered(oldReport));
    const auto now = TreeSums(tmp / "db");
    for (const auto& [name, sum] : otherFiles) {
      if (name.rfind(longB, 0) != 0 && name.rfind("." + longB.substr(0, 238), 0) != 0) continue;
      SCOPED_TRACE(name);
      EXPECT_TRUE(now.count(name) && now.at(name) == sum);
    }
    if (!nextSucceeds) {
      for (const auto& [name, sum] : before) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(now.count(name) && now.at(name) == sum);
      }
    }
    // A build of longA, whose staging folders carry the same prefix, leaves longB's
    // alone.
    const auto a = nextSucceeds ? sh("'" + kQuarnel + "' one -db db/" + longA)
                                : sh("'" + kQuarnel + "' no/such/folder -db db/" + longA);
    EXPECT_EQ(a.status, nextSucceeds ? 0 : 1) << a.out << a.err;
    EXPECT_TRUE(TreeSums(otherKept) == sums[otherKept]);
    // longB's own next build puts its old files back first.
    const auto b = sh("'" + kQuarnel + "' no/such/folder -db db/" + longB);
    EXPECT_EQ(b.status, 1) << b.out << b.err;
    EXPECT_FALSE(fs::exists(otherKept));
    EXPECT_NE(report("db/" + longB).find("Dataset size = 1 structure(s)"), std::string::npos);
    if (HasFailure()) return;
    fs::remove_all(tmp / "db/.pdb.building-inputs");
    fs::remove_all(tmp / "db/.pdb.building-notes");
    fs::remove_all(tmp / "db/.pdb.building-Ab12Cd");
    for (const auto& e : fs::directory_iterator(tmp / "db"))
      if (e.path().filename().string().find(std::string(200, 'a')) != std::string::npos) fs::remove_all(e.path());
  }
}

// ---- signals through the whole program ----

// Runs the whole program in this process from folder, its output caught in out; ends
// the process with the program's status.
[[noreturn]] void runMainCapturing(const std::string& folder, const std::string& out,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> a = {"quarnel"};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  if (::chdir(folder.c_str()) != 0 || std::freopen(out.c_str(), "w", stdout) == nullptr) std::exit(5);
  std::exit(QuarnelMain(static_cast<int>(a.size()), argv.data(), "0", "today"));
}

// Sends SIGTERM to the process over and over from a thread that blocks it itself, as
// a sender outside would, until the process ends.
void termForever() {
  std::thread([] {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      ::kill(::getpid(), SIGTERM);
      ::usleep(200);
    }
  }).detach();
}

TEST_F(CommitTest, ASignalEndsTheRunOnlyAfterItSaysWhereTheFilesAreAndNeverAfterTheCheck) {
  const std::string out = tmp / "main.out";
  // During the moves, with every move back failing: the message, then the signal.
  EXPECT_EXIT(
      {
        g_seam = Seam{};
        g_seam.signalAt = 20;
        g_seam.failFrom = 21;
        SetMoveFunction(seamMove);
        runMainCapturing(tmp.path(), out, {"in", "-db", "db/pdb", "-split", "1"});
      },
      ::testing::KilledBySignal(SIGTERM), "");
  const std::string said = ReadAll(out);
  EXPECT_NE(said.find("The build was interrupted. The previous database could not be put back whole: "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(" of its files are kept in "), std::string::npos) << said;
  nextBuildFails();

  // Once the moves are checked: signals from then on change nothing; the summary and
  // status 0 follow.
  EXPECT_EXIT(
      {
        SetCommitPointHook(termForever);
        runMainCapturing(tmp.path(), out, {"in", "-db", "db/pdb", "-split", "1"});
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(ReadAll(out).find("Dataset size = 3 structure(s)"), std::string::npos) << ReadAll(out);
  EXPECT_TRUE(stagingFolders().empty());
  EXPECT_EQ(report("db/pdb"), report("src/pdb"));
}

// ---- syncs and removals through the seam ----

// The steps of a staging that the seam fails or dies at.
struct Steps {
  int failSync = 0;       // this sync fails with EIO
  int failSyncFrom = 0;   // this sync and every later one fail with EIO
  int failMove = 0;       // this move fails with ENOSPC
  int failRemoval = 0;    // this removal fails with EBUSY
  int killAtRemoval = 0;  // the process is killed at this removal
  std::string failRemovalOf, killAtRemovalOf;  // the same, at the removal of this name
  bool interruptSyncs = false;  // the first sync of each path fails with EINTR
  // The first move, removal and folder made of each path, and the first try of the
  // lock of each kind, fail with EINTR (neither counted nor logged).
  bool interruptOthers = false;
};
// The steps as the seam sees them (syncs come from several threads at once).
struct StepLog {
  std::mutex mu;
  Steps faults;
  std::vector<std::string> log;  // "sync <path>", "move <from> <to>", "remove <path>"
  int syncs = 0, moves = 0, removals = 0;
  std::set<std::string> interrupted;
  std::vector<int> syncModes;  // O_ACCMODE of the descriptor of each sync of a new file
};
StepLog g_steps;

int stepSync(int fd, const char* path) {
  std::lock_guard lock(g_steps.mu);
  const int call = ++g_steps.syncs;
  g_steps.log.push_back(std::string("sync ") + path);
  if (std::string_view(path).find("/new/") != std::string_view::npos && std::string_view(path).back() != '/')
    g_steps.syncModes.push_back(::fcntl(fd, F_GETFL) & O_ACCMODE);
  const Steps& f = g_steps.faults;
  if (f.interruptSyncs && g_steps.interrupted.insert(path).second) {
    errno = EINTR;
    return -1;
  }
  if (call == f.failSync || (f.failSyncFrom > 0 && call >= f.failSyncFrom)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// True when the call named key is to fail with EINTR now.
bool interruptNow(const std::string& key) {
  return g_steps.faults.interruptOthers && g_steps.interrupted.insert(key).second;
}

int stepMove(const char* from, const char* to) {
  std::lock_guard lock(g_steps.mu);
  if (interruptNow(std::string("move ") + from)) {
    errno = EINTR;
    return -1;
  }
  g_steps.log.push_back(std::string("move ") + from + " " + to);
  if (++g_steps.moves == g_steps.faults.failMove) {
    errno = ENOSPC;
    return -1;
  }
  return std::rename(from, to);
}

int stepRemove(int dirfd, const char* name, int flags) {
  std::lock_guard lock(g_steps.mu);
  std::string path = name;
  if (dirfd != AT_FDCWD) path = fs::read_symlink("/proc/self/fd/" + std::to_string(dirfd)).string() + "/" + name;
  if (interruptNow("remove " + path)) {
    errno = EINTR;
    return -1;
  }
  const int call = ++g_steps.removals;
  g_steps.log.push_back("remove " + path);
  std::string shortName = fs::path(path).filename().string();
  if (shortName.rfind(".pdb.building-", 0) == 0) shortName = "the folder";
  const Steps& f = g_steps.faults;
  if (call == f.killAtRemoval || shortName == f.killAtRemovalOf) std::raise(SIGKILL);
  if (call == f.failRemoval || shortName == f.failRemovalOf) {
    errno = EBUSY;
    return -1;
  }
  return ::unlinkat(dirfd, name, flags);
}

int stepMakeFolder(const char* path, mode_t mode) {
  {
    std::lock_guard lock(g_steps.mu);
    if (interruptNow(std::string("mkdir ") + path)) {
      errno = EINTR;
      return -1;
    }
  }
  return ::mkdir(path, mode);
}

int stepLock(int fd, int operation) {
  {
    std::lock_guard lock(g_steps.mu);
    if (interruptNow("lock " + std::to_string(operation))) {
      errno = EINTR;
      return -1;
    }
  }
  return ::flock(fd, operation);
}

// How a staging ends: its commit goes through, it is given up before the commit, or
// the commit's last move fails and the moves are undone.
enum class Ending { Commit, Abort, Undo };

class StepsTest : public CommitTest {
 protected:
  // Stages db/pdb and ends it as asked, with every sync, move and removal through the
  // seam set up as steps says (counters and log start empty); the message of Begin or
  // Commit. The staging folder is named in dir.
  std::string run(const Steps& steps, Ending ending = Ending::Commit) {
    {
      std::lock_guard lock(g_steps.mu);
      g_steps.log.clear();
      g_steps.syncs = g_steps.moves = g_steps.removals = 0;
      g_steps.interrupted.clear();
      g_steps.syncModes.clear();
      g_steps.faults = steps;
      if (ending == Ending::Undo) g_steps.faults.failMove = kMoves;
    }
    SetSyncFunction(stepSync);
    SetMoveFunction(stepMove);
    SetRemoveFunction(stepRemove);
    SetMakeFolderFunction(stepMakeFolder);
    SetLockFunction(stepLock);
    std::string err;
    {
      DbStaging st(tmp / "db/pdb");
      err = begin(st);
      dir = st.active() ? fs::path(st.StagedDb()).parent_path().parent_path().string() : std::string();
      if (err.empty() && ending == Ending::Abort) st.Abort();
      if (err.empty() && ending != Ending::Abort) err = said(st, st.Commit());
      warning = st.Warning();
    }
    SetSyncFunction(nullptr);
    SetMoveFunction(nullptr);
    SetRemoveFunction(nullptr);
    SetMakeFolderFunction(nullptr);
    SetLockFunction(nullptr);
    return err;
  }
  // The same in a child process that the seam kills; true when it died by SIGKILL.
  bool runKilled(const Steps& steps, Ending ending) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      run(steps, ending);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // The number of the sync of path in the last run (0: none).
  int syncNumberOf(const std::string& path) const {
    int n = 0;
    for (const std::string& line : g_steps.log) {
      if (line.rfind("sync ", 0) != 0) continue;
      ++n;
      if (line == "sync " + path) return n;
    }
    return 0;
  }
  std::string dir, warning;
};

// Each sync in turn fails: the build fails with the system's reason, and the previous
// database stands as it was, with no staging folder left. The message says which step
// failed, and the steps come in their order.
TEST_F(StepsTest, EverySyncThatFailsFailsTheBuildAndThePreviousDatabaseStands) {
  ASSERT_EQ(run(Steps{}), "");
  const int total = g_steps.syncs;
  ASSERT_GE(total, 20 + 10);  // the 20 new files, the owner, the journal, the mark, the folders
  const std::string causes[] = {
      "Error: Cannot create the database (input/output error) - " + (tmp / "db/"),
      "Failed to write the database file: " + (tmp / "db/.pdb.building-"),
      "Failed to record the moves of the database files: " + (tmp / "db/.pdb.building-"),
      "Failed to mark the moves of the database files complete: ",
  };
  std::size_t lastCause = 0;
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("sync " + std::to_string(k) + " of " + std::to_string(total) + " fails");
    layOld();
    Steps steps;
    steps.failSync = k;
    const std::string err = run(steps);
    std::size_t cause = 0;
    while (cause < std::size(causes) && err.rfind(causes[cause], 0) != 0) ++cause;
    EXPECT_LT(cause, std::size(causes)) << err;
    EXPECT_GE(cause, lastCause) << err;
    lastCause = cause;
    EXPECT_NE(err.find("(input/output error)"), std::string::npos) << err;
    EXPECT_TRUE(TreeSums(tmp / "db") == before) << err;
    EXPECT_TRUE(stagingFolders().empty());
    EXPECT_EQ(report("db/pdb"), oldReport);
    if (HasFailure()) return;
  }
  EXPECT_EQ(lastCause, std::size(causes) - 1);
}

// When the moves back cannot be synced either, the staging folder keeps its journal:
// the next build finishes the undo, and then fails or succeeds as usual.
TEST_F(StepsTest, AnUndoWhoseSyncsFailIsFinishedByTheNextBuild) {
  ASSERT_EQ(run(Steps{}), "");
  int firstAfterMoves = 0;  // the first sync after the last move
  for (std::size_t i = 0, syncs = 0; i < g_steps.log.size(); ++i) {
    if (g_steps.log[i].rfind("sync ", 0) == 0) ++syncs;
    if (g_steps.log[i].rfind("move ", 0) == 0) firstAfterMoves = static_cast<int>(syncs) + 1;
  }
  for (const bool nextSucceeds : {false, true}) {
    SCOPED_TRACE(nextSucceeds ? "then a build that succeeds" : "then a build that fails");
    layOld();
    Steps steps;
    steps.failSyncFrom = firstAfterMoves;
    const std::string err = run(steps);
    EXPECT_EQ(err.rfind("Failed to mark the moves of the database files complete: " + (tmp / "db/") +
                            " (input/output error) The previous database is back in place, but its moves back "
                            "could not be synced (",
                        0),
              0u)
        << err;
    EXPECT_EQ(stagingFolders().size(), 1u);
    EXPECT_EQ(report("db/pdb"), oldReport);
    if (nextSucceeds) {
      nextBuildSucceeds();
    } else {
      nextBuildFails();
      EXPECT_TRUE(stagingFolders().empty());
    }
  }
}

// The order of the steps, each run of alike steps shown once: what a step rests on
// reaches the disk before it.
TEST_F(StepsTest, SyncsComeBeforeTheStepsThatRestOnThem) {
  auto outline = [this] {
    std::vector<std::string> out;
    int newFiles = 0;
    for (std::string line : g_steps.log) {
      const std::string d = dir, db = tmp / "db/";
      if (line.rfind("move ", 0) == 0) line = "moves";
      if (line.rfind("remove ", 0) == 0) line = "removals";
      if (line.rfind("sync " + StagingPaths(d).newDir, 0) == 0 && line.back() != '/') {
        ++newFiles;
        line = "sync the new files";
      }
      for (const auto& [from, to] : {std::pair(d, std::string("<staging>")), std::pair(db, std::string("<db>/"))})
        if (const std::size_t at = line.find(from); at != std::string::npos) line.replace(at, from.size(), to);
      if (out.empty() || out.back() != line) out.push_back(line);
    }
    EXPECT_EQ(newFiles, 20);
    return out;
  };
  ASSERT_EQ(run(Steps{}), "");
  const std::vector<std::string> head = {
      "sync <staging>/owner", "sync <staging>",          // Begin: the owner file, then its folder
      "sync the new files",   "sync <staging>/new/",     // the new files, before the journal names them
      "sync <staging>/moves", "sync <staging>",          // the journal
      "sync <db>/",           "moves",                   // the staging folder's entry, before the first move
  };
  std::vector<std::string> committed = head;
  for (const char* s : {"sync <db>/", "sync <staging>/old/", "sync <staging>/new/",  // the moves
                        "sync <staging>/complete", "sync <staging>", "removals"})
    committed.push_back(s);
  EXPECT_EQ(outline(), committed);
  layOld();
  // A move that fails: the moves back reach the disk before anything is removed.
  ASSERT_NE(run(Steps{}, Ending::Undo), "");
  std::vector<std::string> undone = head;
  for (const char* s : {"sync <db>/", "sync <staging>/old/", "sync <staging>/new/", "removals"}) undone.push_back(s);
  EXPECT_EQ(outline(), undone);
  EXPECT_TRUE(TreeSums(tmp / "db") == before);
}

// A kill or a failed removal at any point of the clean-up, and what a kill leaves while
// the staging folder is made: the next build that succeeds leaves exactly the files a
// clean build leaves.
TEST_F(StepsTest, WhatAKillOrAFailedRemovalLeavesGoesWithTheNextBuild) {
  struct Point {
    std::string what;
    Ending ending = Ending::Commit;
    Steps steps;
    bool kill = false;
    std::string made;  // made by hand in the staging folder's stead: its owner file (or "-": none)
  };
  std::vector<Point> points;
  points.push_back({"killed right after the folder was made", {}, {}, false, "-"});
  points.push_back({"killed before the owner file was written", {}, {}, false, ""});
  points.push_back({"killed while the owner file was written", {}, {}, false, "quarnel staging folder of the"});
  ASSERT_EQ(run(Steps{}), "");
  const int commitRemovals = g_steps.removals;
  for (int k = 1; k <= commitRemovals; ++k) {
    for (const bool kill : {true, false}) {
      Point p;
      p.what = (kill ? "killed at removal " : "removal fails: ") + std::to_string(k) + " of a commit's clean-up";
      (kill ? p.steps.killAtRemoval : p.steps.failRemoval) = k;
      p.kill = kill;
      points.push_back(p);
    }
  }
  for (const Ending ending : {Ending::Abort, Ending::Undo}) {
    for (const char* name : {kOldFolder, kNewFolder, kJournalFile, kCompleteFile, kOwnerFile, "the folder"}) {
      for (const bool kill : {true, false}) {
        Point p;
        p.what = std::string(kill ? "killed at" : "failed") + " removal of " + name +
                 (ending == Ending::Abort ? " after a failed build" : " after an undo");
        p.ending = ending;
        (kill ? p.steps.killAtRemovalOf : p.steps.failRemovalOf) = name;
        p.kill = kill;
        points.push_back(p);
      }
    }
  }
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    layOld();
    if (!p.made.empty() || p.what.find("owner file") != std::string::npos) {
      const std::string d = tmp / "db/.pdb.building-Q1w2E3";
      fs::create_directory(d);
      if (p.made != "-") WriteAll(StagingPaths(d).owner, p.made);
    } else if (p.kill) {
      ASSERT_TRUE(runKilled(p.steps, p.ending));
    } else {
      run(p.steps, p.ending);
    }
    ASSERT_EQ(stagingFolders().size(), 1u);  // the point was met
    nextBuildSucceeds();
    if (HasFailure()) return;
  }
}

// A removal that fails once the moves are checked leaves the new database in place and
// the staging folder with the old files in it: the commit succeeds and says which
// folder stays and that the next build removes it; that build does.
TEST_F(StepsTest, AFailedRemovalAfterTheCommitIsNamedAndGoesWithTheNextBuild) {
  ASSERT_EQ(run(Steps{}), "");
  EXPECT_EQ(warning, "");
  const std::string newReport = report("db/pdb");
  const int commitRemovals = g_steps.removals;
  ASSERT_GT(commitRemovals, 0);
  for (int k = 1; k <= commitRemovals; ++k) {
    SCOPED_TRACE("removal " + std::to_string(k) + " of " + std::to_string(commitRemovals) + " fails");
    layOld();
    Steps steps;
    steps.failRemoval = k;
    EXPECT_EQ(run(steps), "");
    EXPECT_EQ(warning, "Warning: The staging folder " + dir +
                           "/ could not be removed (device or resource busy); it holds the files of the previous "
                           "database, and the next build of " + (tmp / "db/pdb") + " removes it.");
    EXPECT_EQ(stagingFolders(), std::vector<std::string>{dir});
    EXPECT_EQ(report("db/pdb"), newReport);
    if (k == 1 || k == commitRemovals) nextBuildSucceeds();
    if (HasFailure()) return;
  }
}

// The program says it on standard error and still ends with its summary and status 0.
TEST_F(StepsTest, AFailedRemovalAfterTheCommitLeavesTheBuildSuccessful) {
  const std::string out = tmp / "main.out", err = tmp / "main.err";
  EXPECT_EXIT(
      {
        g_steps.faults = Steps{};
        g_steps.faults.failRemovalOf = kOldFolder;
        SetRemoveFunction(stepRemove);
        if (std::freopen(err.c_str(), "w", stderr) == nullptr) std::exit(6);
        runMainCapturing(tmp.path(), out, {"in", "-db", "db/pdb", "-split", "1"});
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(ReadAll(out).find("Dataset size = 3 structure(s)"), std::string::npos) << ReadAll(out);
  const std::string said = ReadAll(err);
  ASSERT_EQ(stagingFolders().size(), 1u) << said;
  const std::string left = "db/" + fs::path(stagingFolders()[0]).filename().string();
  EXPECT_NE(said.find("Warning: The staging folder " + left + "/ could not be removed"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("the next build of db/pdb removes it."), std::string::npos) << said;
  nextBuildSucceeds();
}

// A complete mark whose sync fails is taken back through the seam; where that fails too
// and the moves back leave old files in old/, the mark is no commit for the next build:
// it puts the previous database back rather than removing its files.
TEST_F(StepsTest, AMarkThatCannotBeTakenBackNeverRemovesThePreviousDatabase) {
  ASSERT_EQ(run(Steps{}), "");
  const int markSync = syncNumberOf(StagingPaths(dir).complete);
  ASSERT_GT(markSync, 0);
  for (const bool nextSucceeds : {false, true}) {
    SCOPED_TRACE(nextSucceeds ? "then a build that succeeds" : "then a build that fails");
    layOld();
    Steps steps;
    steps.failSync = markSync;
    steps.failRemovalOf = kCompleteFile;
    steps.failMove = kMoves + 21;  // the first old file's move back (the version file)
    const std::string err = run(steps);
    EXPECT_EQ(err.rfind("Failed to mark the moves of the database files complete: " + dir +
                            "/complete (input/output error), nor to take the mark back (device or resource busy); "
                            "The previous database could not be put back whole: 1 of its files are kept in ",
                        0),
              0u)
        << err;
    EXPECT_EQ(warning, "");
    ASSERT_EQ(stagingFolders().size(), 1u);
    EXPECT_TRUE(fs::exists(StagingPaths(dir).complete));
    EXPECT_TRUE(fs::exists(StagingPaths(dir).oldDir + "pdb.ver"));
    if (nextSucceeds) {
      nextBuildSucceeds();
    } else {
      nextBuildFails();
    }
    EXPECT_TRUE(stagingFolders().empty());
  }
}

// Builds in folder with every sync through the seam; exits with 0 when each of the 20
// new files was synced once: on the descriptor it was written through, or, for those
// past a quarter of a descriptor limit given (limit > 0), opened again by its path.
[[noreturn]] void buildCheckingSyncs(const std::string& folder, rlim_t limit = 0) {
  g_steps.faults = Steps{};
  g_steps.syncModes.clear();
  SetSyncFunction(stepSync);
  if (limit > 0) {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) std::exit(4);
    lim.rlim_cur = limit;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) std::exit(4);
  }
  std::string a[] = {"quarnel", "in", "-db", "db/pdb", "-split", "1"};
  char* argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data(), nullptr};
  std::fflush(nullptr);
  if (::chdir(folder.c_str()) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr) std::exit(5);
  if (QuarnelMain(6, argv, "0", "today") != 0) std::exit(6);
  const std::lock_guard lock(g_steps.mu);
  const auto fromWriter = std::count(g_steps.syncModes.begin(), g_steps.syncModes.end(), O_WRONLY);
  const auto byPath = std::count(g_steps.syncModes.begin(), g_steps.syncModes.end(), O_RDONLY);
  const long wantFromWriter = limit > 0 ? static_cast<long>(limit / 4) : 20;
  std::exit(g_steps.syncModes.size() == 20 && fromWriter == wantFromWriter && byPath == 20 - wantFromWriter ? 0 : 7);
}

// A sync that a signal interrupts is tried again: it fails no step. The new files are
// synced from the writer's own descriptor, never opened again for it.
TEST_F(StepsTest, InterruptedSyncsAreTriedAgainAndNewFilesAreNotReopened) {
  Steps steps;
  steps.interruptSyncs = true;
  EXPECT_EQ(run(steps), "");
  EXPECT_EQ(report("db/pdb"), report("src/pdb"));
  EXPECT_GE(g_steps.interrupted.size(), 20u);
  EXPECT_TRUE(stagingFolders().empty());
  // A whole build: every new file's sync is on the descriptor it was written through.
  layOld();
  EXPECT_EXIT(buildCheckingSyncs(tmp.path()), ::testing::ExitedWithCode(0), "");
  // Under a low descriptor limit the files past its quarter are closed as they are
  // finished and synced by their path, so no build runs out of descriptors.
  EXPECT_EXIT(buildCheckingSyncs(tmp.path(), 64), ::testing::ExitedWithCode(0), "");
}

// A move, a removal, a folder made or a lock that a signal interrupts is tried again:
// it fails no build, whether the build commits, is given up, or undoes its moves.
TEST_F(StepsTest, InterruptedCallsOfEveryKindAreTriedAgain) {
  for (const Ending ending : {Ending::Commit, Ending::Abort, Ending::Undo}) {
    SCOPED_TRACE(ending == Ending::Commit ? "commit" : ending == Ending::Abort ? "abort" : "undo");
    layOld();
    Steps steps;
    steps.interruptOthers = true;
    const std::string err = run(steps, ending);
    std::set<std::string> kinds;
    for (const std::string& key : g_steps.interrupted) kinds.insert(key.substr(0, key.find(' ')));
    if (ending == Ending::Commit) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(report("db/pdb"), report("src/pdb"));
      EXPECT_EQ(kinds, (std::set<std::string>{"lock", "mkdir", "move", "remove"}));
    } else {
      if (ending == Ending::Undo) {
        EXPECT_NE(err.find("(no space left on device)"), std::string::npos) << err;
      }
      EXPECT_EQ(err.find("interrupted"), std::string::npos) << err;
      EXPECT_TRUE(TreeSums(tmp / "db") == before) << err;
      EXPECT_TRUE(kinds.count("mkdir") && kinds.count("remove"));
    }
    EXPECT_TRUE(stagingFolders().empty());
  }
}

// The errors the lock seam gives: of the try without waiting, and of the wait.
int g_lockErr[2] = {0, 0};
int failingLock(int fd, int operation) {
  if (const int err = g_lockErr[(operation & LOCK_NB) ? 0 : 1]; err != 0) {
    errno = err;
    return -1;
  }
  return ::flock(fd, operation);
}

// A build lock that the system refuses (NFS without its lock service, an I/O error) is
// no lock: the build is refused, naming the folder and the system's reason, before it
// changes anything.
TEST_F(StepsTest, ALockTheSystemRefusesRefusesTheBuild) {
  struct Case {
    const char* what;
    int first, wait;
    const char* reason;
  };
  const Case cases[] = {
      {"no locks on the file system", ENOLCK, 0, "no locks available"},
      {"an I/O error", EIO, 0, "input/output error"},
      {"the wait for another build fails", EWOULDBLOCK, ENOLCK, "no locks available"},
  };
  const std::string out = tmp / "main.out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layOld();
    g_lockErr[0] = c.first;
    g_lockErr[1] = c.wait;
    SetLockFunction(failingLock);
    {
      DbStaging st(tmp / "db/pdb");
      const std::string want = "Error: Cannot lock the database's folder " + (tmp / "db/") + " (" + c.reason + ").";
      EXPECT_EQ(said(st, st.Lock()), want);
      EXPECT_EQ(said(st, st.Begin("2026-01-01 00:00:00", "2.3")), want);
      EXPECT_FALSE(st.active());
    }
    EXPECT_EXIT(
        {
          SetLockFunction(failingLock);
          runMainCapturing(tmp.path(), out, {"in", "-db", "db/pdb", "-split", "1"});
        },
        ::testing::ExitedWithCode(1), "");
    SetLockFunction(nullptr);
    EXPECT_NE(ReadAll(out).find("Error: Cannot lock the database's folder db/ (" + std::string(c.reason) + ")."),
              std::string::npos)
        << ReadAll(out);
    EXPECT_TRUE(TreeSums(tmp / "db") == before);
    EXPECT_TRUE(stagingFolders().empty());
  }
}

// Listings that fail with EIO: the nth listing of the database's folder, or of the
// staging's new/ folder.
bool g_listNew = false;
int g_listAt = 0, g_listCalls = 0;
int failingList(const std::string& dir, std::vector<std::string>& names) {
  const bool isNew = dir.size() >= 5 && dir.compare(dir.size() - 5, 5, "/new/") == 0;
  if (isNew == g_listNew && ++g_listCalls == g_listAt) {
    names.clear();
    return EIO;
  }
  return zu::ListFolder(dir, names);
}

// A listing that fails says which folder and why, and the previous database stands.
TEST_F(StepsTest, AFailedListingIsNamedWithTheSystemsReason) {
  struct Case {
    const char* what;
    bool newDir;
    int at;
    bool atBegin;  // refused by the recovery, before anything is staged
  };
  const Case cases[] = {
      {"the recovery's look at the database's folder", false, 1, true},
      {"the folder, as the moves are planned", false, 2, false},
      {"the folder, as the moved database is checked", false, 3, false},
      {"new/, for the new sub-databases", true, 1, false},
      {"new/, as the moves are planned", true, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layOld();
    g_listNew = c.newDir;
    g_listAt = c.at;
    g_listCalls = 0;
    SetListFunction(failingList);
    const std::string err = run(Steps{});
    SetListFunction(nullptr);
    const std::string folder = c.newDir ? StagingPaths(dir).newDir : std::string(tmp / "db/");
    if (c.atBegin) {
      EXPECT_EQ(err, "Error: Cannot list the database's folder " + folder + " (input/output error).");
    } else {
      EXPECT_EQ(err, "The database " + (tmp / "db/pdb") + " does not read as it was written: " + folder +
                         " (input/output error).");
    }
    EXPECT_TRUE(TreeSums(tmp / "db") == before) << err;
    EXPECT_TRUE(stagingFolders().empty());
    EXPECT_EQ(report("db/pdb"), oldReport);
  }
}

// Folders of a staging through the seam: a staging folder's name that is taken is
// tried again with another, and a folder that cannot be made refuses the build with
// the system's reason and leaves nothing.
int g_mkdirTaken = 0;       // these first makings of a staging folder find its name taken
std::string g_mkdirFailOf;  // the folder of this name cannot be made
int mkdirSeam(const char* path, mode_t mode) {
  const std::string name = fs::path(path).filename().string();
  if (name.rfind(".pdb.building-", 0) == 0 && g_mkdirTaken > 0) {
    --g_mkdirTaken;
    errno = EEXIST;
    return -1;
  }
  if (name == g_mkdirFailOf || (g_mkdirFailOf == "staging" && name.rfind(".pdb.building-", 0) == 0)) {
    errno = EACCES;
    return -1;
  }
  return ::mkdir(path, mode);
}

TEST_F(StepsTest, StagingFoldersAreMadeThroughTheSeam) {
  struct Case {
    const char* what;
    int taken;
    const char* failOf;
    bool made;
  };
  const Case cases[] = {
      {"three names taken first", 3, "", true},
      {"the staging folder refused", 0, "staging", false},
      {"new/ refused", 0, "new", false},
      {"old/ refused", 0, "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layOld();
    g_mkdirTaken = c.taken;
    g_mkdirFailOf = c.failOf;
    SetMakeFolderFunction(mkdirSeam);
    std::string err;
    {
      DbStaging st(tmp / "db/pdb");
      err = begin(st);
      if (err.empty()) err = said(st, st.Commit());
    }
    SetMakeFolderFunction(nullptr);
    if (c.made) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(g_mkdirTaken, 0);
      EXPECT_EQ(report("db/pdb"), report("src/pdb"));
    } else {
      EXPECT_EQ(err, "Error: Cannot create the database (permission denied) - " + (tmp / "db/"));
      EXPECT_TRUE(TreeSums(tmp / "db") == before);
    }
    EXPECT_TRUE(stagingFolders().empty());
  }
}

// Syncs as slow as a busy disk's, so that the syncs by path overlap.
int slowSync(int fd, const char*) {
  ::usleep(3000);
  return ::fsync(fd);
}

// Runs a build of the 100 structures in many/ under a descriptor limit, in a child
// process; its exit status (or 100 + the signal that ended it).
int buildUnderLimit(const std::string& folder, const std::string& out, rlim_t limit, const std::string& threads) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    SetSyncFunction(slowSync);
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(4);
    lim.rlim_cur = limit;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(4);
    runMainCapturing(folder, out, {"many", "-db", "db/pdb", "-split", "5", "-t", threads});
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Under a low descriptor limit the kept files and the syncs by path fit in the
// descriptors left: the build succeeds. Under one too low for its threads it is
// refused before it writes anything, naming the limit.
TEST_F(StepsTest, ABuildFitsInTheDescriptorsItHas) {
  fs::create_directory(tmp / "many");
  for (int i = 0; i < 100; ++i)
    fs::copy_file(std::string(KORVU_TEST_DATA) + "/1A8O.pdb", tmp / ("many/s" + std::to_string(1000 + i) + ".pdb"));
  const std::string out = tmp / "main.out";
  const std::regex refused(
      "Error: Cannot create the database \\(a build on [0-9]+ threads? opens up to [0-9]+ files at once, above the "
      "limit of [0-9]+ open files\\)\\.");
  struct Case {
    rlim_t limit;
    const char* threads;
    int want;  // -1: success or refusal
  };
  const Case cases[] = {{32, "1", 0}, {32, "4", 0}, {20, "1", -1}, {20, "4", -1}, {12, "4", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("ulimit -n " + std::to_string(c.limit) + ", -t " + c.threads);
    layOld();
    const int status = buildUnderLimit(tmp.path(), out, c.limit, c.threads);
    const std::string said = ReadAll(out);
    if (c.want >= 0) {
      EXPECT_EQ(status, c.want) << said;
    }
    if (status == 0) {
      EXPECT_NE(said.find("Dataset size = 100 structure(s)"), std::string::npos) << said;
      EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
    } else {
      EXPECT_EQ(status, 1) << said;
      EXPECT_TRUE(std::regex_search(said, refused)) << said;
      EXPECT_NE(said.find("above the limit of " + std::to_string(c.limit) + " open files"), std::string::npos)
          << said;
      EXPECT_TRUE(TreeSums(tmp / "db") == before);
    }
    EXPECT_TRUE(stagingFolders().empty());
  }
}

}  // namespace
}  // namespace quarnel
