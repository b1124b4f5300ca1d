// Rebuilding a database beside others: what a rebuild may remove, and that a build
// that fails or is ended leaves every database as it was and no staging files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <set>

#include "common/programs.h"
#include "common/sanitizers.h"
#include "test_util.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::Run;
using testing::TreeSums;
using testing::TempDir;
using testing::WriteAll;
using testing::ReadAll;

const std::string& kQuarnel = korvu_test::QuarnelProgram();
const std::string& kKorvu2 = korvu_test::Korvu2Program();

std::string data(const std::string& name) { return std::string(KORVU_TEST_DATA) + "/" + name; }

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Exists(kQuarnel) || !Exists(kKorvu2)) GTEST_SKIP() << "programs not built";
    namespace fs = std::filesystem;
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    for (const char* d : {"in", "one", "empty", "db", "many"}) fs::create_directory(tmp / d);
    for (const char* f : {"1A8O.pdb", "1LCD.pdb", "1lzh.pdb.gz"}) fs::copy_file(data(f), tmp / ("in/" + std::string(f)));
    fs::copy_file(data("1orc.pdb"), tmp / "one/1orc.pdb");
    // Enough files for a build that lasts while it is ended.
    const char* const kinds[] = {"1lzh.pdb.gz", "1A8O.pdb", "1LCD.pdb", "1orc.pdb"};
    for (int i = 0; i < 4000; ++i)
      fs::create_symlink(data(kinds[i % 4]), tmp / ("many/s" + std::to_string(i) + ".pdb"));
  }

  testing::RunResult sh(const std::string& cmd) { return testing::Run("cd '" + tmp.path() + "' && { " + cmd + "; }", tmp.path()); }
  testing::RunResult quarnel(const std::string& args) { return sh("'" + kQuarnel + "' " + args); }

  // The search report of one query against a database, running time masked.
  std::string report(const std::string& db) {
    const auto r = sh("'" + kKorvu2 + "' in/1A8O.pdb -db " + db + " -t 1");
    return "status " + std::to_string(r.status) + "\n" + korvu_test::MaskRunningTime(r.out) + r.err;
  }

  // A report without the line that names the database, to compare databases at two
  // paths.
  static std::string masked(const std::string& report) {
    return std::regex_replace(report, std::regex("Database     = [^\n]*\n"), "");
  }
  // The report of a database built alone from args, in a folder of its own.
  std::string reference(const std::string& args) {
    const std::string folder = "ref" + std::to_string(refs_++);
    std::filesystem::create_directory(tmp / folder);
    const auto r = quarnel(args + " -db " + folder + "/pdb");
    EXPECT_EQ(r.status, 0) << args << r.out;
    return masked(report(folder + "/pdb"));
  }
  // The names of the files a build of pdb writes that a folder holds: pdb, pdb.ver and
  // the data files of pdb and pdb-k.
  static std::set<std::string> dataFiles(const std::string& folder) {
    static const std::regex kName("pdb(\\.ver|(-[0-9]+)?\\.(dat|ent|seq|srt|caf|clr))?");
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && std::regex_match(name, kName)) out.insert(name);
    }
    return out;
  }

  TempDir tmp;
  int refs_ = 0;
};

// Shell lines the collision cases share: waits bounded to 30 s, so a fault shows as a
// failure and not as a hang.
const std::string kStaged =
    "staged() { for f in db/.pdb.building-*/new/pdb.ent db/.pdb.building-*/pdb.ent; do [ -e \"$f\" ] && return 0; "
    "done; return 1; }; "
    "waitfor() { i=0; while ! eval \"$1\" && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; }; ";

bool holdsStaging(const std::map<std::string, std::string>& sums) {
  for (const auto& [path, sum] : sums)
    if (path.find(".building-") != std::string::npos) return true;
  return false;
}

TEST_F(RebuildTest, FailedOrEndedBuildsLeaveEveryDatabaseAsItWas) {
  // pdb in two sub-databases, and two databases of their own named like its
  // sub-databases, and files a user keeps beside them.
  for (const char* args : {"in -db db/pdb -split 2", "one -db db/pdb-2024", "one/1orc.pdb -db db/pdb-2"}) {
    const auto r = quarnel(args);
    ASSERT_EQ(r.status, 0) << args << r.out;
  }
  for (const char* f : {"db/pdb-5.caf", "db/pdb-12.clr", "db/pdb-x.ent", "db/pdbx.seq"}) WriteAll(tmp / f, "mine");
  ASSERT_TRUE(Exists(tmp / "db/pdb-1.ent"));
  const char* const dbs[] = {"db/pdb", "db/pdb-2024", "db/pdb-2"};
  std::map<std::string, std::string> reports;
  for (const char* db : dbs) {
    reports[db] = report(db);
    ASSERT_NE(reports[db].find("status 0\n"), std::string::npos) << reports[db];
  }

  const bool root = ::geteuid() == 0;
  const std::string asNobody = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  struct Case {
    std::string what, cmd;
    int status;           // of the shell: 128 + n for a signal n
    std::string message;  // found in the output
    bool underThreadSanitizer = true;  // false: ThreadSanitizer's runtime cannot start the program
  };
  const std::string q = "'" + kQuarnel + "' ";
  const Case cases[] = {
      {"missing input", q + "no/such/folder -db db/pdb", 1, "PDB file not found: no/such/folder"},
      {"empty folder", q + "empty -db db/pdb", 1, "PDB file not found: empty\n"},
      {"no structure read", q + "db/pdb-x.ent -db db/pdb", 1, "Failed to save some subject structures."},
      // A third sub-database would be pdb-2, a database of its own.
      {"sub-database over a database", q + "in -db db/pdb -split 1", 1,
       "Error: The sub-database db/pdb-2 would replace a database of that name."},
      {"unwritable folder", "chmod 555 db && " + asNobody + q + "in -db db/pdb; s=$?; chmod 755 db; exit $s", 1,
       "Error: Cannot create the database (permission denied) - db/\n"},
      {"file-size limit", "ulimit -f 16 && " + q + "many -db db/pdb -t 2", 1, "(file too large)"},
      // The system's own reason, whatever it is; the output goes through a pipe, which
      // the limit does not bind. ThreadSanitizer's runtime writes a file of its own as
      // the program starts, before it can ignore SIGXFSZ: a limit of 0 ends it there.
      {"no room for the staging folder's first file",
       "(ulimit -f 0; " + q + "in -db db/pdb; echo \"status $?\") | cat", 0,
       "Error: Cannot create the database (file too large) - db/\n\nstatus 1\n", false},
      {"SIGTERM during the build",
       q + "many -db db/pdb -t 1 & p=$!; "
           "while ! ls db/.pdb.building-*/new/pdb.ent >/dev/null 2>&1 && kill -0 $p 2>/dev/null; do sleep 0.01; done; "
           "kill -TERM $p; wait $p",
       128 + SIGTERM, ""},
  };
  const auto before = TreeSums(tmp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.underThreadSanitizer && korvu_test::kThreadSanitized) {
      std::cout << "[ SKIPPED  ] a file-size limit of 0 ends ThreadSanitizer's runtime as it starts: " << c.what
                << "\n";
      continue;
    }
    const auto r = sh(c.cmd);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Dataset size"), std::string::npos) << r.out;
    const auto after = TreeSums(tmp.path());
    EXPECT_FALSE(holdsStaging(after));
    EXPECT_TRUE(after == before);
    for (const char* db : dbs) EXPECT_EQ(report(db), reports[db]) << db;
  }

  // A rebuild that succeeds replaces pdb and its second sub-database, and nothing else.
  const auto r = quarnel("one -db db/pdb");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto after = TreeSums(tmp.path());
  EXPECT_FALSE(holdsStaging(after));
  for (const auto& [path, sum] : before) {
    SCOPED_TRACE(path);
    const bool ofPdb = path == "db/pdb" || path == "db/pdb.ver" || path.rfind("db/pdb.", 0) == 0;
    const bool ofPdb1 = path.rfind("db/pdb-1.", 0) == 0;
    if (ofPdb1) {
      EXPECT_EQ(after.count(path), 0u);
    } else if (!ofPdb) {
      ASSERT_EQ(after.count(path), 1u);
      EXPECT_EQ(after.at(path), sum);
    }
  }
  for (const char* db : {"db/pdb-2024", "db/pdb-2"}) EXPECT_EQ(report(db), reports[db]) << db;
  EXPECT_NE(report("db/pdb").find("Dataset size = 1 structure(s)\n"), std::string::npos) << report("db/pdb");
}

TEST_F(RebuildTest, FailedFirstBuildLeavesNoFile) {
  const auto before = TreeSums(tmp.path());
  const std::string q = "'" + kQuarnel + "' ";
  for (const std::string& cmd : {q + "no/such/folder -db db/new", q + "empty -db db/new",
                                "ulimit -f 1 && " + q + "many -db db/new"}) {
    SCOPED_TRACE(cmd);
    const auto r = sh(cmd);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(TreeSums(tmp.path()) == before);
  }
}

// Builds that meet in one folder take turns: whatever the timing, the database ends as
// one build left it, a search reads exactly that build's database, and no staging
// folder stays behind.
TEST_F(RebuildTest, BuildsThatMeetEndAsOneBuildLeftTheDatabase) {
  const std::string q = "'" + kQuarnel + "' ";
  const bool namespaces = sh("unshare -pf true").status == 0;
  struct Case {
    std::string what, script;
    std::string statuses;  // "A B": the two builds' exit statuses
    std::string winner;    // the arguments of the build whose database must stand
    std::string message;   // found in the second build's output
  };
  const Case cases[] = {
      // The first build is stopped (Ctrl-Z) while it holds the folder; the second waits.
      {"a stopped build and a second",
       q + "many -db db/pdb -t 1 > a.out 2>&1 & a=$!; waitfor staged; kill -STOP $a; " + q +
           "in -db db/pdb -split 2 > b.out 2>&1 & b=$!; waitfor 'grep -q waiting b.out || ! kill -0 $b'; "
           "kill -CONT $a; wait $a; sa=$?; wait $b; echo \"$sa $?\"",
       "0 0", "in -split 2", "Another build is writing in the folder of db/pdb; waiting for it to end."},
      // Two containers on one volume: both builds are process 1 of their namespace.
      {"two PID namespaces",
       "unshare -pf " + q + "many -db db/pdb -t 1 > a.out 2>&1 & a=$!; waitfor staged; unshare -pf " + q +
           "in -db db/pdb -split 2 > b.out 2>&1 & b=$!; wait $a; sa=$?; wait $b; echo \"$sa $?\"",
       "0 0", "in -split 2", ""},
      // NAME-1 is a part of NAME once NAME's build is done: the second is refused then.
      {"NAME and NAME-1",
       q + "many -db db/pdb -split 1000 -t 1 > a.out 2>&1 & a=$!; waitfor staged; " + q +
           "one -db db/pdb-1 > b.out 2>&1 & b=$!; wait $a; sa=$?; wait $b; echo \"$sa $?\"",
       "0 1", "many -split 1000", "Error: The target database db/pdb-1 would replace a sub-database of db/pdb."},
      // A killed build leaves its staging folder; the next build removes it.
      {"SIGKILL, then a rebuild",
       q + "many -db db/pdb -t 1 > a.out 2>&1 & a=$!; waitfor staged; kill -KILL $a; wait $a; sa=$?; " + q +
           "in -db db/pdb -split 2 > b.out 2>&1; echo \"$sa $?\"",
       std::to_string(128 + SIGKILL) + " 0", "in -split 2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.what == "two PID namespaces" && !namespaces) continue;
    std::filesystem::remove_all(tmp / "db");
    std::filesystem::create_directory(tmp / "db");
    ASSERT_EQ(quarnel("one -db db/pdb").status, 0);
    const auto r = sh(kStaged + c.script);
    EXPECT_EQ(r.out, c.statuses + "\n") << r.err << ReadAll(tmp / "a.out") << ReadAll(tmp / "b.out");
    EXPECT_NE(ReadAll(tmp / "b.out").find(c.message), std::string::npos) << ReadAll(tmp / "b.out");
    EXPECT_FALSE(holdsStaging(TreeSums(tmp.path())));
    EXPECT_EQ(masked(report("db/pdb")), reference(c.winner));
  }
}

// Only a real database (a regular NAME-k and NAME-k.ver) marks NAME-k as its own;
// anything else of that name hides nothing, a build of NAME-k over a part of NAME is
// refused, and a rebuild takes away every part a search of NAME would read, whole or
// partial.
TEST_F(RebuildTest, OneRuleForThePartsOfADatabase) {
  const std::string q = "'" + kQuarnel + "' ";
  struct Case {
    std::string what, setup, action;
    int status;
    std::string message;  // found in the action's output
    std::string after;    // arguments of the build whose database a search of db/pdb reads
    bool intactBefore = true;  // the setup leaves the split database searchable as built
  };
  const Case cases[] = {
      {"a folder named like a part", "mkdir db/pdb-1", q + "in -db db/pdb -split 2", 0, "Dataset size = 3",
       "in -split 2"},
      // Made by a search of other files: a search of db/pdb refuses an output by that name.
      {"a result folder named like a part",
       "'" + kKorvu2 + "' in/1A8O.pdb in/1LCD.pdb -html db/pdb-1 -jsmol jsmol -t 1 >/dev/null",
       q + "in -db db/pdb -split 2", 0, "Dataset size = 3", "in -split 2"},
      {"a time stamp alone named like a part", "cp db/pdb db/pdb-1", q + "in -db db/pdb -split 2", 0,
       "Dataset size = 3", "in -split 2"},
      {"a build of a part", "", q + "one -db db/pdb-1", 1,
       "Error: The target database db/pdb-1 would replace a sub-database of db/pdb.", "in -split 2"},
      {"fragments of a killed build", q + "in -db db/pdb -split 1 >/dev/null && rm db/pdb-2.dat db/pdb-1.caf",
       q + "in -db db/pdb", 0, "Dataset size = 3", "in", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tmp / "db");
    std::filesystem::create_directory(tmp / "db");
    ASSERT_EQ(quarnel("in -db db/pdb -split 2").status, 0);
    if (!c.setup.empty()) {
      ASSERT_EQ(sh(c.setup).status, 0);
    }
    if (c.intactBefore) {
      EXPECT_EQ(masked(report("db/pdb")), reference("in -split 2"));  // nothing hidden
    }
    const auto before = TreeSums(tmp / "db");
    const auto r = sh(c.action);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.status != 0) {
      EXPECT_TRUE(TreeSums(tmp / "db") == before);
    }
    EXPECT_EQ(masked(report("db/pdb")), reference(c.after));
    // Of the database's names, exactly the files its own build writes.
    EXPECT_EQ(dataFiles(tmp / "db"), dataFiles(tmp / ("ref" + std::to_string(refs_ - 1))));
  }
}

}  // namespace
}  // namespace quarnel
