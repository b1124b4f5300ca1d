// The built program on tiny inputs: output text, exit status and files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iterator>
#include <map>

#include <filesystem>
#include <regex>
#include <set>

#include "common/programs.h"
#include "test_util.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::Gunzip;
using testing::ReadAll;
using testing::Run;
using testing::TempDir;
using testing::WriteAll;

const std::string& kBin = korvu_test::QuarnelProgram();

std::string data(const std::string& name) { return std::string(KORVU_TEST_DATA) + "/" + name; }

// Runs the builder inside dir (so relative paths stay short) with the given arguments.
testing::RunResult quarnel(const TempDir& dir, const std::string& args) {
  return Run("cd '" + dir.path() + "' && '" + kBin + "' " + args, dir.path());
}

// The short banner that starts every build's output.
std::string shortBanner(const std::string& out) {
  const std::size_t end = out.find("# Processed");
  return end == std::string::npos ? std::string() : out.substr(0, end);
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Exists(kBin)) GTEST_SKIP() << "program not built: " << kBin;
    std::filesystem::create_directory(tmp / "in");
    for (const char* f : {"1A8O.pdb", "1LCD.pdb", "1lzh.pdb.gz"})
      std::filesystem::copy_file(data(f), tmp / (std::string("in/") + f));
  }
  TempDir tmp;
};

TEST_F(ProgramTest, HelpAndCommandLineErrors) {
  struct Case {
    std::string args;
    int status;
    std::string out;  // exact, or a prefix when it ends in "..."
  };
  const Case cases[] = {
      {"", 0, "\n\u2554..."},
      {"-h", 0, "\n\u2554..."},
      {"-zz -h", 1, "\nError: Unknown parameter -zz.\n\n"},
      {"in", 1, "\nError: Please specify the target database to generate with the -db option.\n\n"},
      {"-db x", 1, "\nPlease provide the subject structure(s).\n\n"},
      {"in -db x -split 0", 1, "\nError: Wrong value for option -split!  It should be > 0.\n\n"},
      {"in -db x -t -1", 1, "\nError: Wrong value for option -t!  It should be >= 0 (0 for using all processors).\n\n"},
      {"in -db 'x*'", 1, "\nError: Invalid database name (* and ? are prohibited).\n\n"},
      {"in -db no/x", 1, "\nError: Parent folder not found - no\n\n"},
      {"-flist none.txt -db x", 1, "\nError: Invalid subject file list (no such file or directory) - none.txt\n\n"},
      // Empty paths: refused by their option, before a folder of the database is looked at.
      {"in -db x/db -flist ''", 1, "\nError: Invalid setting for option -flist.\n\n"},
      {"in -db ''", 1, "\nError: Please specify the target database to generate with the -db option.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = quarnel(tmp, c.args);
    EXPECT_EQ(r.status, c.status);
    korvu_test::ExpectOutput(r.out, c.out);
    EXPECT_FALSE(Exists(tmp / "x"));  // no time-stamp file after a rejected option
    EXPECT_FALSE(Exists(tmp / "x*"));
  }
  const auto help = quarnel(tmp, "");
  EXPECT_NE(help.out.find("Usage: ./quarnel  subject structure file(s)  -db database  [Options]"), std::string::npos);
}

TEST_F(ProgramTest, BuildShowsStatusAndSummary) {
  const auto r = quarnel(tmp, "in -db db -t 2");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string banner = shortBanner(r.out);
  ASSERT_FALSE(banner.empty()) << r.out;
  EXPECT_EQ(banner.rfind("\n\u2554", 0), 0u);
  EXPECT_EQ(korvu_test::MaskRunningTime(r.out.substr(banner.size())),
            "# Processed\t# Queued\t=== Structure files ===\n"
            "\x1b[1;32m\r\t\t\t\tIn queue : in/*\x1b[0m"
            "\r\t\t3"
            "\r3"
            "\n\nSubjects: in/*\nDataset size = 3 structure(s)\n\n"
            "\x1b[1;33mRunning time: T sec\x1b[0m\n");
  EXPECT_EQ(Gunzip(ReadAll(tmp / "db.ent")), "in/1A8O.pdb\nin/1LCD.pdb\nin/1lzh.pdb.gz");
  EXPECT_EQ(ReadAll(tmp / "db.ver"), "2.3");
  EXPECT_TRUE(std::regex_match(ReadAll(tmp / "db"), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
}

TEST_F(ProgramTest, StatusFieldCountsCharacters) {
  // A two-byte character: the field of 6 (bytes) holds 5 characters plus a blank.
  const auto r = quarnel(tmp, "in '\xc3\xa9.pdb' -db db -t 1");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(korvu_test::MaskRunningTime(r.out.substr(shortBanner(r.out).size())),
            "# Processed\t# Queued\t=== Structure files ===\n"
            "\x1b[1;34m\r\t\t\t\tQueuing  : \xc3\xa9.pdb  \x1b[0m"
            "\x1b[1;31m\r\t\t\t\tNot found: \xc3\xa9.pdb \x1b[0m\n"
            "\r\t\t3"
            "\r3"
            "\n\nSubjects: in/*\nDataset size = 3 structure(s)\nNot found = 1 input(s)\n\n"
            "\x1b[1;33mRunning time: T sec\x1b[0m\n");
}

TEST_F(ProgramTest, OneAndEightThreadsWriteTheSameFiles) {
  std::filesystem::copy_file(data("1pfe.cif.gz"), tmp / "extra.cif.gz");
  for (const char* t : {"1", "8"}) {
    const auto r = quarnel(tmp, std::string("in extra.cif.gz in/1A8O.pdb -split 2 -db db") + t + " -t " + t);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  for (const std::string base : {"", "-1"})
    for (const char* ext : {".ent", ".srt", ".seq", ".caf", ".clr", ".dat"}) {
      SCOPED_TRACE(base + ext);
      const std::string one = ReadAll(tmp / ("db1" + base + ext));
      ASSERT_FALSE(one.empty());
      EXPECT_EQ(one, ReadAll(tmp / ("db8" + base + ext)));
    }
  EXPECT_EQ(ReadAll(tmp / "db1.ver"), ReadAll(tmp / "db8.ver"));
}

TEST_F(ProgramTest, UnreadableFileEndsWithItsMessageAndStatus0) {
  WriteAll(tmp / "in/bad.pdb", "no atoms here\n");
  const auto r = quarnel(tmp, "in -db db");
  EXPECT_EQ(r.status, 0);
  const std::string tail = "\nFailed to get PDB atoms: in/bad.pdb\nUnreadable = 1 file(s)\n\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.out.find("Dataset size"), std::string::npos);
  EXPECT_NE(r.out.find("\r\t\t4\r4\n"), std::string::npos) << r.out;  // the skipped file counts
  EXPECT_EQ(Gunzip(ReadAll(tmp / "db.ent")), "in/1A8O.pdb\nin/1LCD.pdb\nin/1lzh.pdb.gz");
}

TEST_F(ProgramTest, CountersEvery500) {
  std::filesystem::create_directory(tmp / "many");
  for (int i = 0; i < 1001; ++i)
    std::filesystem::create_symlink(data("1A8O.pdb"), tmp / ("many/s" + std::to_string(i) + ".pdb"));
  const auto r = quarnel(tmp, "many -db db -split 2000");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\r\t\t500\r\t\t1000\x1b[1;32m\r\t\t\t\tIn queue : many/*\x1b[0m\r\t\t1001"
                       "\r500\r1000\r1001\n\nSubjects: many/*\nDataset size = 1,001 structure(s)"),
            std::string::npos)
      << r.out;
}

TEST_F(ProgramTest, NothingFoundFailsWithStatus1) {
  const auto r = quarnel(tmp, "'nothing*.pdb' gone.pdb -db db");
  EXPECT_EQ(r.status, 1);
  const std::string tail = "\nPDB file not found: nothing*.pdb, gone.pdb\n\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST_F(ProgramTest, OlderDatabaseGoesButNothingElse) {
  // Files a user keeps beside the database's name that no search of db reads. (A db-1
  // with db-1.ver would mark a database of its own, which a rebuild keeps.)
  const char* const strays[] = {"db-5.caf", "db-12.clr", "db-other.ent", "db-9.ver", "db-x.dat", "dbx.seq"};
  for (const char* f : strays) WriteAll(tmp / f, "old");
  WriteAll(tmp / "db.dat", "old");
  // What a killed build may leave: a part of a sub-database that a search reads.
  WriteAll(tmp / "db-1.ent", "old");
  auto r = quarnel(tmp, "in -db db");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : strays) EXPECT_EQ(ReadAll(tmp / f), "old") << f;
  EXPECT_NE(ReadAll(tmp / "db.dat"), "old");
  EXPECT_FALSE(Exists(tmp / "db-1.ent"));
  // Three sub-databases, then one: the old database's extra sub-databases go with it,
  // the strays still stay.
  r = quarnel(tmp, "in -db db -split 1");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"db-1.ent", "db-2.ent", "db-2.clr"}) ASSERT_TRUE(Exists(tmp / f)) << f;
  r = quarnel(tmp, "in -db db");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* ext : {".dat", ".ent", ".srt", ".seq", ".caf", ".clr"}) {
    for (const char* sub : {"db-1", "db-2"}) EXPECT_FALSE(Exists(tmp / (std::string(sub) + ext))) << sub << ext;
  }
  EXPECT_EQ(Gunzip(ReadAll(tmp / "db.ent")), "in/1A8O.pdb\nin/1LCD.pdb\nin/1lzh.pdb.gz");
  for (const char* f : strays) EXPECT_EQ(ReadAll(tmp / f), "old") << f;
}

// Bad input, each with its message and status: nothing is written but the database's
// own files, and nothing a user keeps beside it is removed or changed (a build that
// succeeds removes only what a search of the database would read: db-1.ent and
// db-2.dat, parts found by their entry names or their residue counts).
TEST_F(ProgramTest, BadInputTouchesNothingButTheDatabase) {
  std::vector<std::string> built = {"db", "db.ver"};
  for (const char* ext : {".dat", ".ent", ".srt", ".seq", ".caf", ".clr"}) built.push_back(std::string("db") + ext);
  struct Case {
    const char* args;
    int status;
    std::string out;  // exact, or its end when it starts with "..."
    std::vector<std::string> written;
    const char* userDb = nullptr;   // what a user keeps at "db" beforehand
    const char* userVer = nullptr;  // and at "db.ver"
  };
  const Case cases[] = {
      {"in -db db -zz", 1, "\nError: Unknown parameter -zz.\n\n", {}},
      {"in -db db -split 0", 1, "\nError: Wrong value for option -split!  It should be > 0.\n\n", {}},
      {"in -db db -t -1", 1, "\nError: Wrong value for option -t!  It should be >= 0 (0 for using all processors).\n\n",
       {}},
      {"in -db 'db?'", 1, "\nError: Invalid database name (* and ? are prohibited).\n\n", {}},
      {"in -db no/db", 1, "\nError: Parent folder not found - no\n\n", {}},
      {"-flist none.txt -db db", 1, "\nError: Invalid subject file list (no such file or directory) - none.txt\n\n", {}},
      {"in db-5.caf -db db", 1, "\nError: A subject path names a file of the target database - db-5.caf\n\n", {}},
      {"in -db db", 1, "\nError: The target database would overwrite a file it did not write - db\n\n", {},
       "my notes"},
      // An earlier build's time stamp beside a damaged version file: the file named is
      // the one that would be overwritten.
      {"in -db db", 1, "\nError: The target database would overwrite a file it did not write - db.ver\n\n", {},
       "2001-02-03 04:05:06", "2.x"},
      {"gone.pdb -db db", 1, "...\nPDB file not found: gone.pdb\n\n", {}},
      {"notes.txt -db db", 1, "...\nFailed to get PDB atoms: notes.txt\nFailed to save some subject structures.\n\n", {}},
      {"in notes.txt -db db", 0, "...\nFailed to get PDB atoms: notes.txt\nUnreadable = 1 file(s)\n\n", built},
  };
  const char* const strays[] = {"db-5.caf", "db-12.clr", "db-1.ent", "db-2.dat", "db-other.ent"};
  const std::set<std::string> readBySearch = {"db-1.ent", "db-2.dat"};
  WriteAll(tmp / "notes.txt", "not a structure\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    for (const char* f : {"db", "db.ver", "db.dat", "db.ent", "db.srt", "db.seq", "db.caf", "db.clr"})
      std::filesystem::remove(tmp / f);
    for (const char* f : strays) WriteAll(tmp / f, "old");
    if (c.userDb) WriteAll(tmp / "db", c.userDb);
    if (c.userVer) WriteAll(tmp / "db.ver", c.userVer);
    const std::set<std::string> before = korvu_test::Tree(tmp.path());
    const auto r = quarnel(tmp, c.args);
    EXPECT_EQ(r.status, c.status);
    korvu_test::ExpectOutput(r.out, c.out);
    std::set<std::string> want = before;
    want.insert(c.written.begin(), c.written.end());
    if (c.status == 0)
      for (const std::string& f : readBySearch) want.erase(f);
    EXPECT_EQ(korvu_test::Tree(tmp.path()), want);
    for (const char* f : strays) {
      if (c.status != 0 || !readBySearch.count(f)) {
        EXPECT_EQ(ReadAll(tmp / f), "old") << f;
      }
    }
    if (c.userDb) {
      EXPECT_EQ(ReadAll(tmp / "db"), c.userDb);
    }
    if (c.userVer) {
      EXPECT_EQ(ReadAll(tmp / "db.ver"), c.userVer);
    }
  }
}

TEST_F(ProgramTest, InputNamingAnOutputFileIsRefusedBeforeAnyChange) {
  WriteAll(tmp / "db.dat", "old");
  WriteAll(tmp / "db-2.ent", "old");
  const auto r = quarnel(tmp, "in/1A8O.pdb db.dat -db db");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: A subject path names a file of the target database - db.dat\n\n");
  EXPECT_EQ(ReadAll(tmp / "db.dat"), "old");
  EXPECT_EQ(ReadAll(tmp / "db-2.ent"), "old");
  EXPECT_FALSE(Exists(tmp / "db"));
  EXPECT_FALSE(Exists(tmp / "db.ver"));
}

// A refusal of the staging names its paths with their control bytes shown as text,
// line feeds among them: the message stays one line.
TEST_F(ProgramTest, StagingRefusalShowsControlBytesAsText) {
  namespace fs = std::filesystem;
  const std::string folder = "d\x1b\n";
  const std::string staging = folder + "/.db.building-Ab12Cd";
  fs::create_directories(tmp / (staging + "/old"));
  WriteAll(tmp / (staging + "/owner"), "quarnel staging folder of the database named\ndb");
  WriteAll(tmp / (staging + "/old/db.dat"), "old");
  const auto r = quarnel(tmp, "in/1A8O.pdb -db \"$(printf 'd\\033\\n/db')\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "\nError: A build of d\\x1B\\x0A/db that ended early left files of the previous database in "
            "d\\x1B\\x0A/.db.building-Ab12Cd/, and they could not be put back (d\\x1B\\x0A/.db.building-Ab12Cd/old/ "
            "holds files that no journal names). Nothing was removed.\n\n");
  EXPECT_EQ(ReadAll(tmp / (staging + "/old/db.dat")), "old");
}

TEST_F(ProgramTest, DatabaseInsideTheInputFolderIsNotItsOwnSubject) {
  // Built twice: the second run finds the first run's files in the folder.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const auto r = quarnel(tmp, "in -db in/db -split 2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Dataset size = 3 structure(s)"), std::string::npos) << r.out;
    EXPECT_EQ(Gunzip(ReadAll(tmp / "in/db.ent")), "in/1A8O.pdb\nin/1LCD.pdb");
    EXPECT_EQ(Gunzip(ReadAll(tmp / "in/db-1.ent")), "in/1lzh.pdb.gz");
  }
}

// The database's folder reached by another way in (a bind mount of it, a link to it)
// holds no subject either: its files are known by the folder's identity, not its name.
TEST_F(ProgramTest, DatabaseFolderReachedAnotherWayIsNotItsOwnSubject) {
  ASSERT_EQ(quarnel(tmp, "in -db in/db -split 2").status, 0);
  std::filesystem::create_directory_symlink("in", tmp / "link");
  std::filesystem::create_directory(tmp / "view");
  const bool mounted = ::mount((tmp / "in").c_str(), (tmp / "view").c_str(), nullptr, MS_BIND, nullptr) == 0;
  struct Unmount {
    bool on;
    std::string at;
    ~Unmount() {
      if (on) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{mounted, tmp / "view"};
  for (const char* input : {"link", "view"}) {
    SCOPED_TRACE(input);
    if (std::string(input) == "view" && !mounted) continue;  // mounts refused here
    const auto r = quarnel(tmp, std::string(input) + " -db in/db -split 2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Unreadable"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Dataset size = 3 structure(s)"), std::string::npos) << r.out;
    EXPECT_EQ(Gunzip(ReadAll(tmp / "in/db.ent")), std::string(input) + "/1A8O.pdb\n" + input + "/1LCD.pdb");
  }
  if (!mounted) GTEST_SKIP() << "bind mount refused: only the link was tried";
}

TEST_F(ProgramTest, ListFileAndDiskSaving) {
  WriteAll(tmp / "list.txt", "# subjects\n\n  in/1A8O.pdb \n");
  WriteAll(tmp / "empty.txt", "");
  const auto r = quarnel(tmp, "-flist list.txt -db db -save_disk t");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("--------------  Disk space-saving format  -------------\n"), std::string::npos);
  EXPECT_EQ(ReadAll(tmp / "db.caf").size(), 6 * ReadAll(tmp / "db.seq").size());
  const auto e = quarnel(tmp, "-flist empty.txt -db db2");
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out, "\nPlease provide the subject structure(s).\n\n");
}

TEST_F(ProgramTest, UnreadableFolderIsReported) {
  // Run as a user without access (root reads any folder).
  const std::string asNobody = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (!asNobody.empty() && std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0)
    GTEST_SKIP() << "cannot run as another user here";
  namespace fs = std::filesystem;
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(tmp / "db");
  fs::permissions(tmp / "db", fs::perms::all);
  fs::create_directory(tmp / "locked");
  fs::copy_file(data("1A8O.pdb"), tmp / "locked/a.pdb");
  fs::permissions(tmp / "locked", fs::perms::none);
  const auto r = testing::Run("cd '" + tmp.path() + "' && " + asNobody + "'" + kBin + "' locked -db db/x", tmp.path());
  fs::permissions(tmp / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Not found: locked/* (permission denied)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nPDB file not found (permission denied): locked\n"), std::string::npos) << r.out;
}

// -split batches the paths: a batch none of whose files holds a structure adds no part,
// wherever it stands, so the parts stay db, db-1, ... without a gap, and the build ends
// as it does unsplit: its unreadable files named and counted, status 0, or, where no
// file at all holds one, "Failed to save some subject structures." and status 1 with
// the previous database left as it was. Each case rebuilds the database of the one
// before, so a part the new database has no more goes.
TEST_F(ProgramTest, SplitBatchWithoutAStructureAddsNoPart) {
  namespace fs = std::filesystem;
  fs::create_directory(tmp / "d");
  const char* const structures[] = {"1A8O.pdb", "1LCD.pdb", "1lzh.pdb.gz"};
  for (int i = 0; i < 9; ++i) {
    fs::copy_file(data(structures[i % 3]), tmp / ("g" + std::to_string(i) + ".pdb"));
    WriteAll(tmp / ("b" + std::to_string(i) + ".txt"), "not a structure\n");
  }
  struct Case {
    const char* batches;  // batches of -split 2 by "|": G a structure file, B one without
  };
  const Case cases[] = {
      {"GG|GG|GG"},     // none unreadable
      {"BB|GG|GG"},     // all of the first batch
      {"GG|BB|GG"},     // all of a middle one
      {"GG|GG|BB"},     // all of the last one
      {"GG|GG|B"},      // a short last batch
      {"GB|BG|GB"},     // some of each
      {"BB|GB|BB"},     // all of the first and the last, some of the middle
      {"BB|BB|BG"},     // all but one file
      {"BB|BB|BB"},     // every file: nothing is built
      {"GG"},           // back to one part
      {"B"},            // every file, unsplit
  };
  std::map<std::string, std::string> previous;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batches);
    std::string args, messages;
    std::vector<std::string> parts;  // the entries of each part that is written
    int unreadable = 0, stored = 0;
    std::string part;
    int i = 0;
    for (const char* p = c.batches;; ++p) {
      if (*p == '|' || *p == '\0') {
        if (!part.empty()) parts.push_back(part);
        part.clear();
        if (*p == '\0') break;
        continue;
      }
      const std::string n = std::to_string(i++);
      const std::string path = *p == 'G' ? "g" + n + ".pdb" : "b" + n + ".txt";
      args += path + " ";
      if (*p == 'G') {
        part += (part.empty() ? "" : "\n") + path;
        ++stored;
      } else {
        messages += "\nFailed to get PDB atoms: " + path;
        ++unreadable;
      }
    }
    const auto r = quarnel(tmp, args + "-db d/db -split 2 -t 2");
    if (parts.empty()) {
      EXPECT_EQ(r.status, 1);
      korvu_test::ExpectOutput(r.out, "..." + messages + "\nFailed to save some subject structures.\n\n");
      EXPECT_TRUE(testing::TreeSums(tmp / "d") == previous);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.out;
    korvu_test::ExpectOutput(korvu_test::MaskRunningTime(r.out), unreadable == 0 ? "...Dataset size = " + std::to_string(stored) + " structure(s)\n\n" +
                                                          "\x1b[1;33mRunning time: T sec\x1b[0m\n"
                                                    : "..." + messages + "\nUnreadable = " +
                                                          std::to_string(unreadable) + " file(s)\n\n");
    std::set<std::string> files = {"db", "db.ver"};
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const std::string base = k == 0 ? "db" : "db-" + std::to_string(k);
      EXPECT_EQ(Gunzip(ReadAll(tmp / ("d/" + base + ".ent"))), parts[k]) << base;
      for (const char* ext : {".ent", ".srt", ".seq", ".caf", ".clr", ".dat"}) files.insert(base + ext);
    }
    EXPECT_EQ(korvu_test::Tree(tmp / "d"), files);
    // The search reads every part, and only those.
    const auto s = testing::Run("cd '" + tmp.path() + "' && '" + korvu_test::Korvu2Program() + "' g0.pdb -db d/db -t 1", tmp.path());
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_NE(s.out.find("Dataset size = " + std::to_string(stored) + " structure(s)\n"), std::string::npos) << s.out;
    previous = testing::TreeSums(tmp / "d");
  }
}

// Refusals before anything changes, each naming its file with the system's reason: a
// list that cannot be read, a parent folder that cannot be looked at, is a file or has
// a name too long, a folder where the build may not write, an earlier build's
// time-stamp or version file that cannot be read. Run as a user without access (root
// reads and writes anything).
TEST_F(ProgramTest, RefusalsNameTheFileAndTheSystemsReason) {
  namespace fs = std::filesystem;
  const bool root = ::geteuid() == 0;
  const std::string asNobody = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (root && std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0)
    GTEST_SKIP() << "cannot run as another user here";
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  WriteAll(tmp / "list.txt", "in/1A8O.pdb\n");
  fs::create_directory(tmp / "lists");
  fs::create_directories(tmp / "lk/in");
  WriteAll(tmp / "afile", "x");
  for (const char* d : {"ro", "wo", "c", "v"}) fs::create_directory(tmp / d);
  WriteAll(tmp / "c/db", "2001-02-03 04:05:06");
  WriteAll(tmp / "c/db.ver", "2.3");
  WriteAll(tmp / "v/db", "2001-02-03 04:05:06");
  WriteAll(tmp / "v/db.ver", "2.3");
  // A read-only mount, where one can be made.
  fs::create_directory(tmp / "rosrc");
  fs::permissions(tmp / "rosrc", fs::perms::all);
  fs::create_directory(tmp / "rom");
  bool mounted = ::mount((tmp / "rosrc").c_str(), (tmp / "rom").c_str(), nullptr, MS_BIND, nullptr) == 0;
  struct Unmount {
    bool& on;
    std::string at;
    ~Unmount() {
      if (on) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{mounted, tmp / "rom"};
  const bool readOnly =
      mounted && ::mount(nullptr, (tmp / "rom").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  const std::string component(256, 'x');
  std::string tooLong;
  while (tooLong.size() <= PATH_MAX) tooLong += std::string(250, 'y') + "/";
  const auto none = fs::perms::none;
  using P = fs::perms;
  const auto noWrite = P::owner_read | P::owner_exec | P::others_read | P::others_exec;
  const auto noRead = P::owner_write | P::owner_exec | P::others_write | P::others_exec;
  const auto usual = P::owner_all | P::others_read | P::others_exec;
  struct Case {
    const char* what;
    std::string args;
    std::string out;
    std::vector<std::pair<std::string, fs::perms>> perms;  // taken for the run only
    std::string cd = ".";
  };
  std::vector<Case> cases = {
      {"list unreadable", "-flist list.txt -db db",
       "Error: Invalid subject file list (permission denied) - list.txt", {{"list.txt", none}}},
      {"list a folder", "-flist lists -db db", "Error: Invalid subject file list (is a directory) - lists", {}},
      {"list a device", "-flist /dev/null -db db", "Error: Invalid subject file list (not a regular file) - /dev/null",
       {}},
      {"list missing", "-flist none.txt -db db",
       "Error: Invalid subject file list (no such file or directory) - none.txt", {}},
      {"parent unsearchable", "in -db lk/in/db", "Error: Parent folder not found (permission denied) - lk/in",
       {{"lk", none}}},
      {"parent a file", "in -db afile/db", "Error: Parent folder not found (not a directory) - afile", {}},
      {"parent below a file", "in -db afile/sub/db", "Error: Parent folder not found - afile/sub", {}},
      {"parent component too long", "in -db " + component + "/db",
       "Error: Parent folder not found (file name too long) - " + component, {}},
      {"parent path too long", "in -db " + tooLong + "db",
       "Error: Parent folder not found (file name too long) - " + tooLong.substr(0, tooLong.size() - 1), {}},
      {"folder not writable", "in -db ro/db", "Error: Cannot create the database (permission denied) - ro/",
       {{"ro", noWrite}}},
      {"working folder not writable", "../in -db db", "Error: Cannot create the database (permission denied) - ./",
       {{"ro", noWrite}}, "ro"},
      {"folder not readable", "in -db wo/db", "Error: Cannot create the database (permission denied) - wo/",
       {{"wo", noRead}}},
      {"time stamp unreadable", "in -db c/db", "Error: Failed to read the file (permission denied) - c/db",
       {{"c/db", none}}},
      {"version unreadable", "in -db v/db", "Error: Failed to read the file (permission denied) - v/db.ver",
       {{"v/db.ver", none}}},
  };
  if (readOnly)
    cases.push_back({"read-only mount", "in -db rom/db", "Error: Cannot create the database (read-only file system) - rom/", {}});
  // The mount shows the same files twice: compared without it.
  auto sums = [&] {
    auto m = testing::TreeSums(tmp.path());
    for (auto it = m.begin(); it != m.end();) it = it->first.rfind("rom", 0) == 0 ? m.erase(it) : std::next(it);
    return m;
  };
  const auto before = sums();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [path, mode] : c.perms) fs::permissions(tmp / path, mode);
    const auto r = testing::Run("cd '" + tmp.path() + "' && cd " + c.cd + " && " + asNobody + "'" + kBin + "' " + c.args, tmp.path());
    for (const auto& [path, mode] : c.perms) fs::permissions(tmp / path, usual);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n" + c.out + "\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sums() == before);
  }
  if (!readOnly) GTEST_SKIP() << "read-only mount refused: that case was not tried";
}

// Subjects given as a folder or a pattern through a link and "..": L is a link to A/B,
// so L/.. is A, where the text would fold it to the working folder. The database holds
// A's file under the name it was found by, and the database's own files in A are never
// its subjects, however the folder is spelled.
TEST_F(ProgramTest, SubjectsThroughALinkAndDotDotAreTheFilesThere) {
  namespace fs = std::filesystem;
  fs::create_directories(tmp / "A/B");
  fs::create_directory(tmp / "d");
  fs::create_directory(tmp / "ref");
  fs::copy_file(data("1LCD.pdb"), tmp / "A/prot.pdb");
  fs::copy_file(data("1A8O.pdb"), tmp / "prot.pdb");  // what a fold of L/.. would read
  fs::create_directory_symlink("A/B", tmp / "L");
  // The same in C, for a database spelled through the link K.
  fs::create_directories(tmp / "C/D");
  fs::copy_file(data("1LCD.pdb"), tmp / "C/prot.pdb");
  fs::create_directory_symlink("C/D", tmp / "K");
  ASSERT_EQ(quarnel(tmp, "A/prot.pdb -db ref/x").status, 0);
  const std::string seqOfA = ReadAll(tmp / "ref/x.seq");
  struct Case {
    std::string args, db;  // the database as the program names it, from tmp
    std::string entries;   // its entry names
    std::string folder;    // the subfolder listed beside them, which is no structure
  };
  const Case cases[] = {
      {"L/.. -db d/x", "d/x", "L/../prot.pdb", "L/../B"},
      {"L/../ -db d/x", "d/x", "L/../prot.pdb", "L/../B"},
      {"'L/../*' -db d/x", "d/x", "L/../prot.pdb", "L/../B"},
      // In the database's own folder, built twice: the second build finds the first's
      // files there, and neither takes its staging folder for a subject.
      {"L/.. -db A/x", "A/x", "L/../prot.pdb", "L/../B"},
      {"L/.. -db A/x", "A/x", "L/../prot.pdb", "L/../B"},
      {"C -db K/../y", "C/y", "C/prot.pdb", "C/D"},
      {"C -db K/../y", "C/y", "C/prot.pdb", "C/D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = quarnel(tmp, c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    // Only the subfolder fails: no file of the database is read as a subject.
    EXPECT_NE(r.out.find("\nFailed to get PDB atoms (is a directory): " + c.folder + "\nUnreadable = 1 file(s)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Gunzip(ReadAll(tmp / (c.db + ".ent"))), c.entries);
    EXPECT_EQ(ReadAll(tmp / (c.db + ".seq")), seqOfA);
  }
}

// A subject path longer than the system allows is named with the system's reason; a
// path where nothing is keeps the plain message.
TEST_F(ProgramTest, SubjectPathTooLongIsNamedWithTheReason) {
  // Made a folder at a time, by descriptors, so that no call is given the whole path.
  std::string longPath = ".";
  int fd = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i < 18; ++i) {
    const std::string name = std::to_string(i) + std::string(240, 'x');
    longPath += "/" + name;
    ::mkdirat(fd, name.c_str(), 0755);
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = sub;
  }
  ASSERT_GE(fd, 0);
  const std::string bytes = ReadAll(data("1A8O.pdb"));
  const int file = ::openat(fd, "s.pdb", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(fd);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(file);
  // rm walks by descriptors; the folder of tests would not take the depth.
  struct RemoveDeep {
    std::string at;
    ~RemoveDeep() { (void)std::system(("rm -rf '" + at + "'").c_str()); }
  } removeDeep{tmp / ("0" + std::string(240, 'x'))};
  longPath += "/s.pdb";
  ASSERT_GT(longPath.size(), std::size_t{PATH_MAX});
  const std::string reason = " (file name too long)";
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> has;
  };
  const Case cases[] = {
      {longPath + " -db db", 1,
       {"Not found: " + longPath + reason, "\nPDB file not found" + reason + ": " + longPath + "\n\n"}},
      {longPath + " gone.pdb -db db", 1, {"\nPDB file not found: " + longPath + reason + ", gone.pdb\n\n"}},
      {longPath + " in -db db", 0, {"Not found: " + longPath + reason, "Dataset size = 3 structure(s)\nNot found = 1 input(s)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.substr(c.args.size() - 20));
    const auto r = quarnel(tmp, c.args);
    EXPECT_EQ(r.status, c.status);
    for (const std::string& h : c.has) EXPECT_NE(r.out.find(h), std::string::npos) << h << "\n" << r.out;
  }
}

// Refused option texts, names holding control bytes and inputs that are missing: each
// with its message and status; the folder changes only by the database a build writes.
TEST_F(ProgramTest, OptionsNamesAndMissingInputs) {
  namespace fs = std::filesystem;
  const std::string esc = "e\x1b";
  fs::create_directory(tmp / esc);
  fs::copy_file(data("1LCD.pdb"), tmp / (esc + "/1LCD.pdb"));
  fs::create_directories(tmp / "deep/sub");
  fs::copy_file(data("1A8O.pdb"), tmp / "deep/sub/a.pdb");
  fs::copy_file(data("1A8O.pdb"), tmp / "a\x01\xc2\x85.pdb");
  WriteAll(tmp / "b\x1b[2J.pdb", "no atoms\n");
  WriteAll(tmp / "l1.txt", "in/1A8O.pdb\ngone1.pdb\n");
  WriteAll(tmp / "l2.txt", "gone2.pdb\nin/1LCD.pdb\n");
  const std::string tMsg = "\nError: Wrong value for option -t!  It should be >= 0 (0 for using all processors).\n\n";
  const std::string splitMsg = "\nError: Wrong value for option -split!  It should be > 0.\n\n";
  const std::string tWholeMsg =
      "\nError: Wrong value for option -t!  It should be a whole number >= 0 (0 for using all processors).\n\n";
  const std::string splitWholeMsg = "\nError: Wrong value for option -split!  It should be a whole number > 0.\n\n";
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> has;  // the whole output when builds is false and there is one
    bool builds;
  };
  const Case cases[] = {
      {"in -db db -t abc", 1, {tMsg}, false},
      {"in -db db -t nan", 1, {tMsg}, false},
      {"in -db db -t 3.0", 1, {tWholeMsg}, false},
      {"in -db db -t ''", 1, {tMsg}, false},
      {"in -db db -t 0x10", 1, {tMsg}, false},
      {"in -db db -t 1e1", 1, {tWholeMsg}, false},
      {"in -db db -split 20.0", 1, {splitWholeMsg}, false},
      {"in -db db -split x", 1, {splitMsg}, false},
      // A later occurrence replaces an earlier one.
      {"in -db db -t abc -t 2", 0, {"Dataset size = 3 structure(s)\n"}, true},
      {"in -db db -split 99999999999999999999", 1,
       {"\nError: Invalid value for option -split. The value 99999999999999999999 is out of range.\n\n"}, false},
      {"in -db db -save_disk maybe", 1, {"\nError: Wrong value for option -save_disk!  It should be T or F.\n\n"}, false},
      {"in -db db -keep_order 1", 1, {"\nError: Wrong value for option -keep_order!  It should be T or F.\n\n"}, false},
      {"$'nonexist\\x1b\\x07' -db zz", 1,
       {"Not found: nonexist\\x1B\\x07", "\nPDB file not found: nonexist\\x1B\\x07\n\n"}, false},
      {"'" + esc + "' -db db", 0, {"In queue : e\\x1B/*", "Subjects: e\\x1B/*\n"}, true},
      {"$'a\\x01\\xc2\\x85.pdb' in -db db", 0,
       {"Path holds bytes that cannot be stored (0x00-0x0A): a\\x01\\xC2\\x85.pdb\nUnreadable = 1 file(s)\n\n"}, true},
      {"$'b\\x1b[2J.pdb' in -db db", 0, {"\nFailed to get PDB atoms: b\\x1B[2J.pdb\nUnreadable = 1 file(s)\n"}, true},
      {"-flist l1.txt -flist l2.txt -db db", 0,
       {"Not found: gone1.pdb", "Not found: gone2.pdb", "Dataset size = 2 structure(s)\nNot found = 2 input(s)\n"},
       true},
      {"deep -db db", 1,
       {"Not found: deep/* (holds only subfolders, which are not searched)", "\nPDB file not found: deep\n\n"}, false},
      {"deep in/1A8O.pdb -db db", 0,
       {"(holds only subfolders, which are not searched)", "Dataset size = 1 structure(s)\nNot found = 1 input(s)\n"},
       true},
  };
  const std::vector<std::string> dbFiles = {"db", "db.ver", "db.ent", "db.srt", "db.seq", "db.caf", "db.clr", "db.dat"};
  const auto before = testing::TreeSums(tmp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // bash reads the $'...' quoting of the control bytes.
    const auto r = testing::Run("cd '" + tmp.path() + "' && exec bash -c \"exec '" + kBin + "' " + c.args + "\"", tmp.path());
    EXPECT_EQ(r.status, c.status);
    if (!c.builds && c.has.size() == 1) {
      EXPECT_EQ(r.out, c.has[0]);
    } else {
      for (const std::string& h : c.has) EXPECT_NE(r.out.find(h), std::string::npos) << h << "\n" << r.out;
    }
    // No control byte reaches the console but the colour codes and line layout.
    const std::string plain = std::regex_replace(r.out + r.err, std::regex("\x1b\\[[0-9;]*m"), "");
    for (unsigned char ch : plain) EXPECT_FALSE((ch < 0x20 && ch != '\n' && ch != '\r' && ch != '\t') || ch == 0x7F);
    EXPECT_EQ(plain.find("\xc2\x85"), std::string::npos);
    auto after = testing::TreeSums(tmp.path());
    for (const std::string& f : dbFiles) {
      EXPECT_EQ(after.erase(f), c.builds ? 1u : 0u) << f;
      std::filesystem::remove(tmp / f);
    }
    EXPECT_TRUE(after == before);
  }
}

}  // namespace
}  // namespace quarnel
