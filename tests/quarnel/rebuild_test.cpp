// Rebuilding a database beside others: what a rebuild may remove, and that a build
// that fails or is ended leaves every database as it was and no staging files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_util.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::Run;
using testing::TreeSums;
using testing::TempDir;
using testing::WriteAll;

const std::string kQuarnel = std::string(KORVU_BIN_DIR) + "/apps/quarnel/quarnel";
const std::string kKorvu2 = std::string(KORVU_BIN_DIR) + "/apps/korvu2/korvu2";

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

  TempDir tmp;
};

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
       "Error: Cannot create the database (permission denied)."},
      {"file-size limit", "ulimit -f 16 && " + q + "many -db db/pdb -t 2", 1, "File too large"},
      {"SIGTERM during the build",
       q + "many -db db/pdb -t 1 & p=$!; "
           "while [ ! -e db/.pdb.building-$p/pdb.ent ] && kill -0 $p 2>/dev/null; do sleep 0.01; done; "
           "sleep 0.1; kill -TERM $p; wait $p",
       128 + SIGTERM, ""},
  };
  const auto before = TreeSums(tmp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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

}  // namespace
}  // namespace quarnel
