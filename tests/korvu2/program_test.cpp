// The built search program on small real structures: exact report text per layout
// (database search, file mode, pairwise, quick list), exit status of each kind of run,
// bad input, and that nothing is written outside the paths asked for.
//
// Expected reports live in tests/korvu2/expected/ with the running time and the build
// date masked. After a deliberate change of the search, regenerate them with
//   KORVU_UPDATE_EXPECTED=1 build/<dir>/tests/korvu2/korvu2_tests --gtest_filter='Program*'
// and review the difference before committing it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/lock_holder.h"
#include "common/program_run.h"
#include "common/programs.h"
#include "common/temp_dir.h"
#include "zu/fd.h"
#include "zu/places.h"

namespace {

namespace fs = std::filesystem;
using korvu_test::ReadAll;
using korvu_test::TempDir;
using korvu_test::WriteAll;

const std::string& kKorvu2 = korvu_test::Korvu2Program();
const std::string& kQuarnel = korvu_test::QuarnelProgram();
const std::string kExpected = std::string(KORVU_TEST_DATA) + "/../korvu2/expected/";

using korvu_test::RunResult;

// Runs a shell command line inside dir; the output is caught beside dir, so that the
// folder's tree shows only what the programs write.
RunResult run(const std::string& dir, const std::string& cmd) {
  return korvu_test::Run("cd '" + dir + "' && " + cmd, dir + "/..");
}

std::string mask(const std::string& s) {
  const std::string t = korvu_test::MaskRunningTime(s);
  return std::regex_replace(t, std::regex("build [0-9]{8}\\)"), "build YYYYMMDD)");
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kKorvu2) || !fs::exists(kQuarnel)) GTEST_SKIP() << "programs not built: " << kKorvu2;
    work = tmp / "w";
    fs::create_directories(work + "/g");
    for (const char* f : {"d1asha_", "d1b0ba_", "d1ecaa_", "d1mbaa_", "d2gdma_"})
      fs::copy_file(std::string(KORVU_TEST_DATA) + "/globins/" + f, work + "/g/" + f);
    fs::create_directory(work + "/db");
    const RunResult b = run(work, "'" + kQuarnel + "' g -db db/gl -t 2");
    ASSERT_EQ(b.status, 0) << b.out << b.err;
  }

  RunResult korvu2(const std::string& args) { return run(work, "'" + kKorvu2 + "' " + args); }

  // Compares a run's masked standard output with its expected file.
  void expectReport(const std::string& name, const RunResult& r) {
    const std::string got = mask(r.out);
    const std::string path = kExpected + name + ".txt";
    if (std::getenv("KORVU_UPDATE_EXPECTED")) {
      WriteAll(path, got);
      return;
    }
    EXPECT_EQ(got, ReadAll(path)) << "expected text: " << path;
  }

  TempDir tmp;
  std::string work;
};

TEST_F(ProgramTest, ReportLayouts) {
  struct Case {
    std::string name, args;
    std::string err;  // the subject-loading counter of file mode
  };
  const Case cases[] = {
      {"database_search", "g/d1mbaa_ -db db/gl -ml F -detail 2", ""},
      {"file_mode", "g/d1mbaa_ g -ml F -sa F -mat -nmsbj -brief 4", "\r5\n"},
      {"pairwise", "g/d1mbaa_ g/d2gdma_ -nmavg -d 5", ""},
      {"quick_list", "g/d1mbaa_ 'g/d1*' g/d2gdma_ -q -ml F -detail 1", "\r5\n"},
  };
  const std::set<std::string> before = korvu_test::Tree(work);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = korvu2(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    expectReport(c.name, r);
    EXPECT_EQ(korvu_test::Tree(work), before);  // a search writes no file of its own
  }
  // One thread and all threads give the same report.
  const RunResult one = korvu2("g/d1mbaa_ -db db/gl -ml F -detail 2 -t 1");
  const RunResult all = korvu2("g/d1mbaa_ -db db/gl -ml F -detail 2 -t 0");
  EXPECT_EQ(mask(one.out), mask(all.out));
}

TEST_F(ProgramTest, ExitStatusAndMessages) {
  WriteAll(work + "/notpdb.pdb", "HEADER    NOT A STRUCTURE\nEND\n");
  fs::create_directory(work + "/dmg");
  for (const char* ext : {".dat", ".ent", ".seq", ".srt", ".caf", ".clr"})
    fs::copy_file(work + "/db/gl" + ext, work + "/dmg/gl" + std::string(ext));
  fs::resize_file(work + "/dmg/gl.caf", 100);
  fs::create_directory(work + "/edmg");
  for (const char* ext : {".dat", ".ent", ".seq", ".srt", ".caf", ".clr"})
    fs::copy_file(work + "/db/gl" + ext, work + "/edmg/gl" + std::string(ext));
  fs::resize_file(work + "/edmg/gl.ent", 30);
  // Result folders holding files the run reads: a copy named like a superposition file
  // and a link to a subject under such a name.
  fs::create_directories(work + "/s");
  fs::copy_file(work + "/g/d1ecaa_", work + "/s/Qry-Sbj1.pdb");
  fs::create_directories(work + "/h/sup");
  fs::create_symlink("../../g/d1asha_", work + "/h/sup/Qry-Sbj01.pdb");
  fs::create_directories(work + "/p");
  fs::create_symlink("../g/d1b0ba_", work + "/p/x-aat.txt");
  // A query without hits in the database, and outputs of an earlier run.
  fs::copy_file(std::string(KORVU_TEST_DATA) + "/1A8O.pdb", work + "/1A8O.pdb");
  WriteAll(work + "/old.txt", "an earlier run's PSSM");
  fs::create_directories(work + "/oldsup");
  WriteAll(work + "/oldsup/Qry-Sbj1.pdb", "an earlier run's superposition");
  struct Case {
    std::string args;
    int status;
    // Exact unless it ends in "..." (prefix), starts with "..." (ending) or both (held).
    std::string out;
    const char* err = nullptr;  // unchecked; "" for nothing at all; else a text it holds
  };
  const std::string rule(80, '=');
  const std::string time = "\x1b[1;33mRunning time: T sec\x1b[0m\n";
  const std::string bannerEnd = "\u255D\n";
  const std::string noHit = fmt::format("\n{}\nNo homolog identified.\n{}\n\n", rule, rule);
  const std::string briefMsg = "\nError: Invalid value for option -brief. It should be a whole number >= 0\n\n";
  const std::string detailMsg = "\nError: Invalid value for option -detail. It should be a whole number >= 0\n\n";
  const std::string pssmPCMsg = "\nError: Invalid value for option -pssm_pC. It should be >= 0\n\n";
  auto tf = [](const char* name) { return fmt::format("\nError: Invalid value for option -{}. It should be T or F\n\n", name); };
  const Case cases[] = {
      {"", 0, "\n\u2554..."},
      {"-h", 0, "\n\u2554..."},
      {"g/d1mbaa_ g -zz", 1, "\nError: Unknown parameter -zz.\n\n"},
      {"g/d1mbaa_ g -w 11", 1, "\nError: Invalid value for option -w. It should be between 1 and 10.\n\n"},
      {"g/d1mbaa_ g -w abc", 1, "\nError: Invalid value for option -w. It should be between 1 and 10.\n\n"},
      {"g/d1mbaa_ g -tmcut -1", 1, "\nError: Invalid value for option -tmcut. It should be >= 0\n\n"},
      {"g/d1mbaa_ g g/d2gdma_ -db db/gl", 1,
       "\nError:\nUser specified query      = g/d1mbaa_\nUser specified subject(s) = g\n\nThe option -db is not "
       "applicable as the subject structure(s) is specified (listed above).\n\n"},
      // A run that could not search shows no result, not even the no-hit block: the
      // banner's last line is followed by the error alone.
      {"missing.pdb g", 1, "..." + bannerEnd + "\nFile not found: missing.pdb\n\n" + time},
      {"notpdb.pdb g", 1, "..." + bannerEnd + "\nFailed to get PDB atoms: notpdb.pdb\n\n" + time},
      {"g/d1mbaa_ notpdb.pdb", 1, "..." + bannerEnd + "\nFailed to get PDB atoms: notpdb.pdb\n\n" + time},
      {"g/d1mbaa_ -db", 1, "\nPlease provide the subject structure(s) or a KORVU-formatted target database.\n\n"},
      {"g/d1mbaa_ -db nodb", 1, "..." + bannerEnd + "\nError: Database file not found - nodb.dat\n\n" + time},
      {"g/d1mbaa_ -db g/d1mbaa_", 1, "..." + bannerEnd + "\nError: Database file not found - g/d1mbaa_.dat\n\n" + time},
      {"g/d1mbaa_ -db dmg/gl", 1, "..." + bannerEnd + "\nError: Invalid database file - dmg/gl.caf\n\n" + time},
      // Entry names that cannot be read stop the search under its header: no hit list.
      {"g/d1mbaa_ -db edmg/gl", 1,
       "...\nDatabase     = edmg/gl\n\nError: Invalid database file - edmg/gl.ent\n\n" + time},
      {"g/d1mbaa_ -db edmg/gl -q -t 1", 1,
       "...\nDatabase     = edmg/gl\n\nError: Invalid database file - edmg/gl.ent\n\n" + time},
      // Numbers: a text that is no number is refused with the option's message, one
      // beyond its range says so.
      {"g/d1mbaa_ g -e abc", 1, "\nError: Invalid value for option -e. It should be >= 0.0\n\n"},
      {"g/d1mbaa_ g -e nan", 1, "\nError: Invalid value for option -e. It should be >= 0.0\n\n"},
      {"g/d1mbaa_ g -e 0,1", 1, "\nError: Invalid value for option -e. It should be >= 0.0\n\n"},
      {"g/d1mbaa_ g -t x", 1, "\nError: Invalid value for option -t. It should be >= 0 (0 for using all processors).\n\n"},
      {"g/d1mbaa_ g -detail 1e300", 1, detailMsg},
      {"g/d1mbaa_ g -C 1.5", 1, "\nError: Invalid value for option -C. It should be >= 0.0 and <= 1.0.\n\n"},
      // Outputs that name a file the run reads are refused before the search.
      {"g/d1mbaa_ g -pssm_out g/d1asha_", 1,
       "\nError: The output of -pssm_out names an input file of the run - g/d1asha_\n\n"},
      {"g/d1mbaa_ g -pssm_out p/x.txt", 1,
       "\nError: The output of -pssm_out names an input file of the run - p/x-aat.txt\n\n"},
      {"g/d1mbaa_ -db db/gl -pssm_out db/gl.seq", 1,
       "\nError: The output of -pssm_out names an input file of the run - db/gl.seq\n\n"},
      {"g/d1mbaa_ g -Sout g/d1mbaa_", 1, "\nError: The output of -Sout names an input file of the run - g/d1mbaa_\n\n"},
      {"g/d1mbaa_ s -Sout s", 1, "\nError: The output of -Sout names an input file of the run - s/Qry-Sbj1.pdb\n\n"},
      {"g/d1mbaa_ g -html h -jsmol x", 1,
       "\nError: The output of -html names an input file of the run - h/sup/Qry-Sbj01.pdb\n\n"},
      {"g/d1mbaa_ g -html g/d2gdma_ -jsmol x", 1,
       "\nError: The output of -html names an input file of the run - g/d2gdma_\n\n"},
      // Control bytes of names and paths are shown as text.
      {"g/d1mbaa_ g '-\x1b[2J'", 1, "\nError: Unknown parameter -\\x1B[2J.\n\n"},
      {"'no\x1b[2J\a.pdb' g", 1, "..." + bannerEnd + "\nFile not found: no\\x1B[2J\\x07.pdb\n\n" + time},
      // Unreadable subject files among readable ones: the search ran, so the run succeeded.
      {"g/d1mbaa_ g notpdb.pdb -q -ml F", 0,
       "..." + std::string(80, '-') + "\nFailed to get PDB atoms: notpdb.pdb\n1 of 6 subject inputs skipped: 0 not found, "
       "1 unreadable.\n" + std::string(80, '-') + "\n\n" + time},
      // -brief and -detail take whole numbers: neither a fraction nor an exponent is cut
      // to its whole part (".5" would drop the list without a word), and the message says
      // so; all of int64 fits.
      {"g/d1mbaa_ g -brief 10.9", 1, briefMsg, ""},
      {"g/d1mbaa_ g -brief 1e2", 1, briefMsg, ""},
      {"g/d1mbaa_ g -detail 5.5", 1, detailMsg, ""},
      {"g/d1mbaa_ g -brief ten", 1, "\nError: Invalid value for option -brief. It should be >= 0\n\n", ""},
      {"g/d1mbaa_ g -brief 2.5", 1, briefMsg, ""},
      {"g/d1mbaa_ g -brief .5", 1, briefMsg, ""},
      {"g/d1mbaa_ g -detail 1e1", 1, detailMsg, ""},
      {"g/d1mbaa_ g -detail 0.", 1, detailMsg, ""},
      {"g/d1mbaa_ g -brief 99999999999999999999", 1,
       "\nError: Invalid value for option -brief. The value 99999999999999999999 is out of range.\n\n", ""},
      {"g/d1mbaa_ -db db/gl -ml F -detail 1 -brief 9223372036854775807", 0, "...\nRanking  Protein ...", ""},
      // -pssm_pC is checked without -pssm_out too.
      {"g/d1mbaa_ g -pssm_pC abc", 1, pssmPCMsg, ""},
      {"g/d1mbaa_ g -pssm_pC nan", 1, pssmPCMsg, ""},
      {"g/d1mbaa_ g -pssm_pC -1", 1, pssmPCMsg, ""},
      {"g/d1mbaa_ g -detail 3 -pssm_pC", 1, pssmPCMsg, ""},
      // [T/F] options take T or F, in either case, or nothing.
      {"g/d1mbaa_ g -ml maybe", 1, tf("ml"), ""},
      {"g/d1mbaa_ g -q yes", 1, tf("q"), ""},
      {"g/d1mbaa_ g -v 1", 1, tf("v"), ""},
      {"g/d1mbaa_ g -mem true", 1, tf("mem"), ""},
      {"g/d1mbaa_ g -sa no", 1, tf("sa"), ""},
      {"g/d1mbaa_ g -mat 0", 1, tf("mat"), ""},
      {"g/d1mbaa_ g -nmsbj TRUE", 1, tf("nmsbj"), ""},
      {"g/d1mbaa_ g -nmavg tt", 1, tf("nmavg"), ""},
      {"g/d1mbaa_ -db db/gl -ml f -q t -sa f -nmavg t -detail 1", 0, "...\nRank    Protein\n...", ""},
      // No hit: outputs that get no file say so, and what an earlier run left stays as it
      // was; nothing is made.
      {"1A8O.pdb -db db/gl -pssm_out old.txt -Sout oldsup", 0, "..." + noHit + time,
       "Warning: No PSSM file was written - old.txt"},
      {"1A8O.pdb -db db/gl -Sout new -pssm_out new.txt", 0, "..." + noHit + time,
       "Warning: No superposition file was written - new"},
      // Hits, but -detail 0 writes no superposition file into the folder.
      {"g/d1mbaa_ -db db/gl -ml F -detail 0 -Sout oldsup", 0, "...",
       "Warning: No superposition file was written - oldsup"},
      // A run that could not search names the outputs it did not write.
      {"g/d1mbaa_ -db nodb -pssm_out new.txt -html new -jsmol x", 1,
       "..." + bannerEnd + "\nError: Database file not found - nodb.dat\n\n" + time,
       "Warning: No HTML page was written - new"},
  };
  const std::map<std::string, std::string> before = korvu_test::TreeSums(work);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = korvu2(c.args);
    EXPECT_EQ(r.status, c.status);
    const std::string out = mask(r.out);
    if (c.out.size() > 6 && c.out.starts_with("...") && c.out.ends_with("...")) {
      EXPECT_NE(out.find(c.out.substr(3, c.out.size() - 6)), std::string::npos) << out;
    } else {
      korvu_test::ExpectOutput(out, c.out);
    }
    if (c.err && !*c.err) {
      EXPECT_EQ(r.err, "");
    } else if (c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(korvu_test::TreeSums(work), before);
  }
}

// A chain of folders below root whose path is length bytes (names of the letters from
// first on, at most 255 bytes each, each with its "/"), made one level at a time so that
// no path given to the system is longer than a name; rel receives it. The last folder,
// open; none when one could not be made.
zu::Fd deepFolder(const std::string& root, char first, std::size_t length, std::string& rel) {
  zu::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (char c = first; length > 0 && dir.get() >= 0; ++c) {
    const std::size_t n = std::min<std::size_t>(length - 1, 255);
    const std::string name(n, c);
    if (::mkdirat(dir.get(), name.c_str(), 0755) != 0) return zu::Fd();
    dir = zu::Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    rel += name + "/";
    length -= n + 1;
  }
  return dir;
}

// A database the user cannot read, or whose folder the user cannot list, or at a path
// longer than the system takes, is refused before the search with the system's reason:
// never searched in part, never reported as a file that is not there.
TEST_F(ProgramTest, DatabaseThatCannotBeReadOrListedIsRefusedWithTheReason) {
  namespace fsp = std::filesystem;
  fsp::permissions(tmp.path(), fsp::perms::owner_all | fsp::perms::group_read | fsp::perms::group_exec |
                                   fsp::perms::others_read | fsp::perms::others_exec);
  fs::create_directory(work + "/r1");
  const RunResult split = run(work, "'" + kQuarnel + "' g -db r1/gl -split 2");
  ASSERT_EQ(split.status, 0) << split.out;
  ASSERT_TRUE(fs::exists(work + "/r1/gl-1.ent"));
  auto copyDb = [&](const std::string& folder) {
    fs::create_directories(work + "/" + folder);
    for (const char* ext : {"", ".ver", ".dat", ".ent", ".seq", ".srt", ".caf", ".clr"})
      fs::copy_file(work + "/db/gl" + ext, work + "/" + folder + "/gl" + ext);
  };
  for (const char* f : {"d0", "f0", "c0", "r4", "lp", "lf"}) copyDb(f);
  // Modes that only bind a user other than root: the cases run as such a user.
  struct Mode {
    const char* path;
    fs::perms perms;
  };
  const Mode modes[] = {{"r1", fs::perms(0711)}, {"d0", fs::perms::none},       {"f0/gl.dat", fs::perms::none},
                        {"c0/gl.clr", fs::perms::none}, {"r4", fs::perms(0444)}};
  for (const Mode& m : modes) fs::permissions(work + "/" + m.path, m.perms);
  // Two databases beyond the path length the system takes: one in a folder whose own
  // path is too long, one whose folder's path still fits but whose file paths do not.
  std::string tooLong, fits;
  {
    const zu::Fd longDir = deepFolder(work, 'a', 4200, tooLong);
    const zu::Fd fitDir = deepFolder(work, 'A', 4092, fits);
    ASSERT_GE(longDir.get(), 0);
    ASSERT_GE(fitDir.get(), 0);
    ASSERT_EQ(::renameat(AT_FDCWD, (work + "/lp").c_str(), longDir.get(), "lp"), 0);
    ASSERT_EQ(::renameat(AT_FDCWD, (work + "/lf").c_str(), fitDir.get(), "lf"), 0);
  }
  tooLong += "lp/";
  fits += "lf/";
  ASSERT_LT(fits.size(), 4096u);
  ASSERT_GE(fits.size() + std::strlen("gl.dat"), 4096u);

  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string bannerEnd = "\u255D\n";
  const std::string time = "\x1b[1;33mRunning time: T sec\x1b[0m\n";
  struct Case {
    std::string what, cmd, message;
  };
  const std::string k = "'" + kKorvu2 + "' ";
  const Case cases[] = {
      // The parts are there by their names, but only the listing finds them.
      {"a split database in a folder the user cannot list", asUser + k + "g/d1mbaa_ -db r1/gl",
       "Error: Cannot list the database's folder r1/ (permission denied)"},
      {"the working folder", "cd r1 && " + asUser + k + "../g/d1mbaa_ -db gl",
       "Error: Cannot list the database's folder . (permission denied)"},
      {"a database folder of mode 000", asUser + k + "g/d1mbaa_ -db d0/gl",
       "Error: Cannot list the database's folder d0/ (permission denied)"},
      {"a folder the user can list but not enter", asUser + k + "g/d1mbaa_ -db r4/gl",
       "Error: Database file not found (permission denied) - r4/gl.dat"},
      {"a database file of mode 000", asUser + k + "g/d1mbaa_ -db f0/gl",
       "Error: Invalid database file (permission denied) - f0/gl.dat"},
      {"a group file of mode 000", asUser + k + "g/d1mbaa_ -db c0/gl",
       "Error: Invalid database file (permission denied) - c0/gl.clr"},
      // Plain absence keeps its words.
      {"a folder that is not there", k + "g/d1mbaa_ -db nofolder/gl", "Error: Database file not found - nofolder/gl.dat"},
      {"a file in the folder's place", k + "g/d1mbaa_ -db g/d1mbaa_/gl",
       "Error: Database file not found - g/d1mbaa_/gl.dat"},
      {"a folder path longer than the system takes", k + "g/d1mbaa_ -db " + tooLong + "gl",
       "Error: Cannot list the database's folder " + tooLong + " (file name too long)"},
      {"file paths longer than the system takes", k + "g/d1mbaa_ -db " + fits + "gl",
       "Error: Database file not found (file name too long) - " + fits + "gl.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run(work, c.cmd);
    EXPECT_EQ(r.status, 1);
    korvu_test::ExpectOutput(mask(r.out), "..." + bannerEnd + "\n" + c.message + "\n\n" + time);
    EXPECT_EQ(r.err, "");
  }
  for (const Mode& m : modes) fs::permissions(work + "/" + m.path, fs::perms(0755));
  // The deep folders are beyond what the temporary folder's removal reaches.
  const std::string rm = "rm -rf '" + work + "/" + tooLong.substr(0, 255) + "' '" + work + "/" + fits.substr(0, 255) + "'";
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

// A query or subject that cannot be read says why, as the system words it; what is
// there and is no structure file is never "not found", and a FIFO is not read (it
// would hold the run until something writes to it). A file that holds no structure
// keeps the plain words.
TEST_F(ProgramTest, StructureFilesThatCannotBeReadSayWhy) {
  // The unreadable cases bind only a user other than root.
  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (!asUser.empty() && std::system((asUser + "true").c_str()) != 0) GTEST_SKIP() << "cannot run as another user";
  fs::permissions(tmp.path(), fs::perms(0755));
  fs::copy_file(work + "/g/d1mbaa_", work + "/q0.pdb");
  fs::create_symlink("nowhere.pdb", work + "/dq");
  ASSERT_EQ(::mkfifo((work + "/ff").c_str(), 0644), 0);
  WriteAll(work + "/empty.pdb", "");
  fs::create_directories(work + "/s/sub");
  fs::copy_file(work + "/g/d1asha_", work + "/s/d1asha_");
  fs::copy_file(work + "/g/d1mbaa_", work + "/s/q0.pdb");
  fs::create_symlink("nowhere.pdb", work + "/s/dq");
  ASSERT_EQ(::mkfifo((work + "/s/ff").c_str(), 0644), 0);
  for (const char* f : {"q0.pdb", "s/q0.pdb"}) fs::permissions(work + "/" + f, fs::perms::none);

  const std::string bannerEnd = "\u255D\n";
  const std::string time = "\x1b[1;33mRunning time: T sec\x1b[0m\n";
  struct Case {
    std::string what, args, message;
  };
  const Case cases[] = {
      {"a query of mode 000", "q0.pdb g/d1asha_", "Failed to get PDB atoms (permission denied): q0.pdb"},
      {"a query of mode 000 against a database", "q0.pdb -db db/gl",
       "Failed to get PDB atoms (permission denied): q0.pdb"},
      {"a subject of mode 000", "g/d1mbaa_ q0.pdb", "Failed to get PDB atoms (permission denied): q0.pdb"},
      {"a dangling link as the subject", "g/d1mbaa_ dq", "Failed to get PDB atoms (no such file or directory): dq"},
      {"a folder as the query", "g g/d1asha_", "Failed to get PDB atoms (is a directory): g"},
      {"a device as the query", "/dev/null g/d1asha_", "Failed to get PDB atoms (not a regular file): /dev/null"},
      {"a FIFO as the query", "ff g/d1asha_", "Failed to get PDB atoms (not a regular file): ff"},
      {"a device as the subject", "g/d1mbaa_ /dev/null", "Failed to get PDB atoms (not a regular file): /dev/null"},
      {"a FIFO as the subject", "g/d1mbaa_ ff", "Failed to get PDB atoms (not a regular file): ff"},
      // Not there, or there and empty: the old words.
      {"a dangling link as the query", "dq g/d1asha_", "File not found: dq"},
      {"an empty query", "empty.pdb g/d1asha_", "Failed to get PDB atoms: empty.pdb"},
      {"an empty subject", "g/d1mbaa_ empty.pdb", "Failed to get PDB atoms: empty.pdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run(work, asUser + "'" + kKorvu2 + "' " + c.args);
    EXPECT_EQ(r.status, 1);
    korvu_test::ExpectOutput(mask(r.out), "..." + bannerEnd + "\n" + c.message + "\n\n" + time);
    EXPECT_EQ(r.err, "");
  }
  // In a folder of subjects each is named with its reason, and the rest are searched;
  // the subfolder is passed over as before.
  const RunResult r = run(work, asUser + "'" + kKorvu2 + "' g/d1mbaa_ s");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nFailed to get PDB atoms (no such file or directory): s/dq\n"
                       "Failed to get PDB atoms (not a regular file): s/ff\n"
                       "Failed to get PDB atoms (permission denied): s/q0.pdb\n"
                       "3 of 4 subject inputs skipped: 0 not found, 3 unreadable.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("s/sub"), std::string::npos) << r.out;
  for (const char* f : {"q0.pdb", "s/q0.pdb"}) fs::permissions(work + "/" + f, fs::perms(0644));
}

// Names with blanks, non-ASCII bytes and "|" are shown as they are; a subject file
// whose name is not valid UTF-8 and holds no structure is reported, the rest searched.
TEST_F(ProgramTest, FileNamesWithBlanksNonAsciiAndBars) {
  const std::string odd = work + "/odd dir";
  fs::create_directory(odd);
  fs::copy_file(work + "/g/d1ecaa_", odd + "/a b.pdb");
  fs::copy_file(work + "/g/d2gdma_", odd + "/\xC3\xA9.pdb");
  fs::copy_file(work + "/g/d1asha_", odd + "/x|y.pdb");
  WriteAll(odd + "/\xFF\xFE.pdb", "x");
  fs::copy_file(work + "/g/d1mbaa_", work + "/q|x.pdb");
  const RunResult r = korvu2("'q|x.pdb' 'odd dir' -q -ml F -sa F -tmcut 0");
  EXPECT_EQ(r.status, 0);
  const std::string out = mask(r.out);
  EXPECT_NE(out.find("\n## Query: q|x.pdb\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n1\ta b\n2\tx|y\n3\t\xC3\xA9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n## Sbjct: odd dir/x|y.pdb\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nFailed to get PDB atoms: odd dir/\xFF\xFE.pdb\n"), std::string::npos) << out;
  // A subject argument holding "|" is one name, alone or among others; a missing one
  // is named whole.
  const RunResult pair = korvu2("'q|x.pdb' 'odd dir/x|y.pdb'");
  EXPECT_EQ(pair.status, 0);
  EXPECT_NE(pair.out.find("\n## Sbjct: odd dir/x|y.pdb\n"), std::string::npos) << pair.out;
  const RunResult two = korvu2("'q|x.pdb' 'odd dir/x|y.pdb' 'odd dir/a b.pdb' -q");
  EXPECT_EQ(two.status, 0);
  EXPECT_NE(two.out.find("\nSubjects:\nDataset size = 2 structure(s)\n\nodd dir/x|y.pdb, odd dir/a b.pdb\n"),
            std::string::npos)
      << two.out;
  EXPECT_NE(two.out.find("\tx|y\n"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("\ta b\n"), std::string::npos) << two.out;
  const RunResult missing = korvu2("'q|x.pdb' 'no|pe.pdb' none.pdb");
  EXPECT_EQ(missing.status, 1);
  korvu_test::ExpectOutput(mask(missing.out), "...\nPDB file not found: no|pe.pdb, none.pdb\n\n"
                                              "\x1b[1;33mRunning time: T sec\x1b[0m\n");
}

// A subject file is named by its path as found, in every output of file mode and of a
// pairwise run: only a database's entry names are stored abbreviated, and a file's own
// control byte is shown as text. Each name (and the folder) holds one of the texts the
// entry names abbreviate.
TEST_F(ProgramTest, SubjectNamesAreTheirPathsAsFound) {
  const std::vector<std::string> coded = {"SCOP_d1ubq.ent", "k@a.x.pdb",   "k@b.x.pdb", "k@c.x.pdb",
                                          "k@d.x.pdb",      "model.1.pdb", "ranked.2.pdb", "run.3.pdb",
                                          "AF-P0CG48-F1-model_v4.pdb"};
  const std::string raw = "raw\x01.pdb";
  const std::string set = "set.1";
  fs::create_directory(work + "/" + set);
  std::vector<std::string> all = coded;
  all.push_back(raw);
  for (const std::string& n : all) fs::copy_file(work + "/g/d1ecaa_", work + "/" + set + "/" + n);
  auto shown = [](const std::string& n) { return n == "raw\x01.pdb" ? std::string("raw\\x01.pdb") : n; };
  auto stem = [&](const std::string& n) { return shown(n).substr(0, shown(n).rfind('.')); };
  // No abbreviation shows as its code: the only \x text left is the raw byte's.
  auto noCodes = [](const std::string& text) {
    std::string rest = text;
    for (std::size_t at = rest.find("raw\\x01"); at != std::string::npos; at = rest.find("raw\\x01"))
      rest.erase(at, 7);
    EXPECT_EQ(rest.find("\\x"), std::string::npos) << text;
  };
  struct Search {
    const char* name;
    std::string args;
    std::vector<std::string> names;
  };
  fs::create_directory(work + "/dbn");
  const RunResult built = run(work, "'" + kQuarnel + "' " + set + " -db dbn/n");
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  // The builder stores no name holding a code byte.
  EXPECT_NE(built.out.find("Path holds bytes that cannot be stored (0x00-0x0A): " + set + "/raw\\x01.pdb"),
            std::string::npos)
      << built.out;
  const Search searches[] = {
      {"subject files", "g/d1mbaa_ " + set, all},
      {"database", "g/d1mbaa_ -db dbn/n", coded},
  };
  for (const Search& s : searches) {
    SCOPED_TRACE(s.name);
    fs::remove_all(work + "/H");
    const RunResult r = korvu2(s.args + " -C 0 -tmcut 0 -html H -jsmol x");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const RunResult q = korvu2(s.args + " -C 0 -tmcut 0 -q");
    ASSERT_EQ(q.status, 0) << q.out << q.err;
    const std::string list = ReadAll(work + "/H/KorvuResults-sum.html");
    const std::string page = ReadAll(work + "/H/KorvuResults-1.html");
    for (const std::string& n : s.names) {
      SCOPED_TRACE(shown(n));
      EXPECT_NE(r.out.find(fmt::format(" {:<25} ", stem(n))), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\n## Sbjct: " + set + "/" + shown(n) + "\n"), std::string::npos) << r.out;
      EXPECT_NE(q.out.find("\t" + stem(n) + "\n"), std::string::npos) << q.out;
      EXPECT_NE(list.find(" " + stem(n) + " "), std::string::npos) << list;
      EXPECT_NE(page.find("## Sbjct: " + set + "/" + shown(n)), std::string::npos) << page;
    }
    for (const std::string* t : {&r.out, &q.out, &list, &page}) noCodes(*t);
  }
  for (const std::string& n : all) {
    SCOPED_TRACE("pairwise " + shown(n));
    fs::remove_all(work + "/H");
    const RunResult r = korvu2("g/d1mbaa_ '" + set + "/" + n + "' -html H -jsmol x");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string page = ReadAll(work + "/H/KorvuResults-1.html");
    EXPECT_NE(r.out.find("\n## Sbjct: " + set + "/" + shown(n) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(page.find("## Sbjct: " + set + "/" + shown(n)), std::string::npos) << page;
    noCodes(r.out);
    noCodes(page);
  }
}

TEST_F(ProgramTest, SwapFileRun) {
  const std::string args = "g/d1mbaa_ -db db/gl -ml F -detail 3";
  const RunResult plain = korvu2(args);
  ASSERT_EQ(plain.status, 0);
  const std::set<std::string> before = korvu_test::Tree(work);
  // The run's own swap file: same report, and gone afterwards.
  const RunResult swapped = korvu2(args + " -swp run.swp");
  EXPECT_EQ(swapped.status, 0);
  EXPECT_EQ(mask(swapped.out), mask(plain.out));
  EXPECT_EQ(korvu_test::Tree(work), before);
  // A file with content is refused and left as it was.
  WriteAll(work + "/keep.swp", "precious");
  const RunResult refused = korvu2(args + " -swp keep.swp");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "\nError: The output of -swp names a file that is not empty - keep.swp\n\n");
  EXPECT_EQ(ReadAll(work + "/keep.swp"), "precious");
  // An empty file of the user's is used and stays.
  WriteAll(work + "/empty.swp", "");
  const RunResult empty = korvu2(args + " -swp empty.swp");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(mask(empty.out), mask(plain.out));
  EXPECT_TRUE(fs::exists(work + "/empty.swp"));
}

// A standard stream that is a file the run reads is refused before anything is written
// to it, even a message: the file stays as it was, the refusal goes to the other
// stream (nowhere when both are such files), and the status is 1.
TEST_F(ProgramTest, StandardStreamsOntoInputFilesAreRefused) {
  fs::copy_file(work + "/g/d1mbaa_", work + "/qc.pdb");
  fs::copy_file(work + "/g/d1asha_", work + "/sc.pdb");
  const std::string is = "Error: The standard output of the run is an input file of the run - ";
  struct Case {
    std::string args;  // with the redirections
    std::string file;  // the input that must stay as it was
    std::string out, err;
  };
  const Case cases[] = {
      {"qc.pdb g/d1asha_ 1<>qc.pdb", "qc.pdb", "", "\n" + is + "qc.pdb\n\n"},
      {"g/d1mbaa_ -db db/gl >> db/gl.ver", "db/gl.ver", "", "\n" + is + "db/gl.ver\n\n"},
      {"g/d1mbaa_ -db db/gl 1<>db/gl.dat", "db/gl.dat", "", "\n" + is + "db/gl.dat\n\n"},
      {"g/d1mbaa_ sc.pdb 2>>sc.pdb", "sc.pdb", "\nError: The standard error of the run is an input file of the run - sc.pdb\n\n",
       ""},
      {"qc.pdb g/d1asha_ 1<>qc.pdb 2>&1", "qc.pdb", "", ""},
      // Before the options are looked at too: their message would land in the file.
      {"qc.pdb g/d1asha_ -zz 1<>qc.pdb", "qc.pdb", "", "\n" + is + "qc.pdb\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string before = ReadAll(work + "/" + c.file);
    // In a group, so that the run's own redirections come after the ones that catch
    // its output.
    const RunResult r = run(work, "{ '" + kKorvu2 + "' " + c.args + "; }");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadAll(work + "/" + c.file), before);
  }
  // An output file that the run does not read is fine.
  EXPECT_EQ(run(work, "{ '" + kKorvu2 + "' qc.pdb g/d1asha_ > report.txt; }").status, 0);
  EXPECT_NE(ReadAll(work + "/report.txt").find("Running time"), std::string::npos);
}

// A standard stream that is a running search's swap file (appended to, opened for
// writing, or both streams on it) is refused before anything is written, as the result
// options are: the report would mix with that search's records and be lost at its end.
// The message goes to the other stream. A lock of another kind is no search.
TEST_F(ProgramTest, StandardStreamsOntoARunningSearchsSwapFileAreRefused) {
  const std::string swp = work + "/a.swp";
  const std::string records(192 * 3, 'r');
  const std::string locked = "Error: The standard output of the run is a file locked by a running search - " + swp;
  const std::string lockedErr = "Error: The standard error of the run is a file locked by a running search - " + swp;
  auto runLock = [](int fd) { return zu::TakeRunLock(fd) == zu::RunLock::Taken; };
  auto flockOnly = [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; };
  struct Case {
    std::string redirections;
    std::function<bool(int)> take;
    int status;
    std::string out, err;  // "*" for a whole report
    bool kept;             // the file keeps the records
  };
  const Case cases[] = {
      {">> a.swp", runLock, 1, "", "\n" + locked + "\n\n", true},
      {"1<> a.swp", runLock, 1, "", "\n" + locked + "\n\n", true},
      {"2>> a.swp", runLock, 1, "\n" + lockedErr + "\n\n", "", true},
      {">> a.swp 2>&1", runLock, 1, "", "", true},
      // The shell empties the file before the run starts; the run adds nothing to it.
      {"> a.swp", runLock, 1, "", "\n" + locked + "\n\n", false},
      {">> a.swp", flockOnly, 0, "", "*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirections);
    WriteAll(swp, records);
    const korvu_test::LockHolder holder(swp, c.take);
    ASSERT_TRUE(holder.taken);
    const RunResult r = run(work, "{ '" + kKorvu2 + "' g/d1mbaa_ g/d1asha_ " + c.redirections + "; }");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err == "*") {
      EXPECT_NE(ReadAll(swp).find("Running time"), std::string::npos);
    } else {
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(ReadAll(swp), c.kept ? records : "");
    }
  }
}

// A -pssm_out that is a device or a pipe takes the plain PSSM as it is, and no file is
// made beside it ("/dev/null-korvu" would be a new regular file in /dev).
TEST_F(ProgramTest, PssmOntoADeviceOrPipeMakesNoFileBesideIt) {
  const std::string args = "g/d1mbaa_ -db db/gl -ml F -detail 0 -pssm_pC 5 -pssm_out ";
  bool beside = false;
  for (const char* tail : {"-korvu", "-sse", "-aat"}) beside |= fs::exists(std::string("/dev/null") + tail);
  const std::set<std::string> before = korvu_test::Tree(work);
  EXPECT_EQ(korvu2(args + "/dev/null").status, 0);
  EXPECT_EQ(korvu_test::Tree(work), before);
  if (!beside) {
    for (const char* tail : {"-korvu", "-sse", "-aat"}) EXPECT_FALSE(fs::exists(std::string("/dev/null") + tail));
  }
  // A pipe with a reader: it gets the plain PSSM alone.
  ASSERT_EQ(::mkfifo((work + "/p.fifo").c_str(), 0644), 0);
  const RunResult r = run(work, "{ cat p.fifo > ../got.txt & } ; '" + kKorvu2 + "' " + args + "p.fifo; s=$?; wait; exit $s");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const RunResult plain = korvu2(args + "plain.txt");
  EXPECT_EQ(ReadAll(tmp / "got.txt"), ReadAll(work + "/plain.txt"));
  for (const char* name : {"p-korvu.fifo", "p-sse.fifo", "p-aat.fifo"}) EXPECT_FALSE(fs::exists(work + "/" + name));
}

TEST_F(ProgramTest, ResultFilesAndUnwritablePaths) {
  const std::string args = "g/d1mbaa_ g -ml F -detail 2 -sa F";
  const RunResult plain = korvu2(args);
  ASSERT_EQ(plain.status, 0);
  const RunResult files = korvu2(args + " -Sout sup -pssm_out 'out dir.txt'");
  EXPECT_EQ(files.status, 0);
  EXPECT_EQ(files.err, "\r5\n");
  EXPECT_EQ(mask(files.out), mask(plain.out));
  for (const char* f : {"sup/Qry-Sbj1.pdb", "sup/Qry-Sbj2.pdb", "out dir-korvu.txt", "out dir-sse.txt", "out dir.txt",
                        "out dir-aat.txt"}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(fs::is_regular_file(work + "/" + f));
  }
  EXPECT_FALSE(fs::exists(work + "/sup/Qry-Sbj3.pdb"));
  const std::string sup1 = ReadAll(work + "/sup/Qry-Sbj1.pdb");
  EXPECT_EQ(sup1.substr(0, 30), "ATOM      1  CA  SER Q   1    ");
  EXPECT_NE(sup1.find("\nATOM      1  CA  SER S   1    "), std::string::npos);
  // The first hit is the query itself: its superposed copy lies on the query.
  const std::size_t s = sup1.find(" S   1");
  EXPECT_EQ(sup1.substr(s + 6, 24), sup1.substr(std::string("ATOM      1  CA  SER Q   1").size(), 24));

  // PSSMs made from the hits: a header and one row per query residue (146).
  const RunResult pssm = korvu2("g/d1mbaa_ -db db/gl -ml F -detail 0 -pssm_out made.txt -pssm_pC 5");
  EXPECT_EQ(pssm.status, 0);
  const std::string sse = ReadAll(work + "/made-sse.txt");
  EXPECT_EQ(sse.substr(0, sse.find('\n')), "            H   E   T   C    H   E   T   C");
  EXPECT_EQ(std::count(sse.begin(), sse.end(), '\n'), 147);
  EXPECT_EQ(ReadAll(work + "/made.txt").rfind("            A   R   N   D   C   Q   E   G", 0), 0u);

  // -html: the list and the detail blocks cover the larger of the two counts, and the
  // superposition files go to its "sup" folder beside Qry.pdb.
  const RunResult html = korvu2("g/d1mbaa_ g -ml F -brief 3 -detail 2 -sa F -html H -jsmol http://example.org/j");
  const RunResult three = korvu2("g/d1mbaa_ g -ml F -brief 3 -detail 3 -sa F");
  EXPECT_EQ(html.status, 0);
  EXPECT_EQ(mask(html.out), mask(three.out));
  for (const char* f : {"H/sup/Qry.pdb", "H/sup/Qry-Sbj1.pdb", "H/sup/Qry-Sbj3.pdb", "H/KorvuResults.html"}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(fs::is_regular_file(work + "/" + f));
  }
  EXPECT_EQ(ReadAll(work + "/H/sup/Qry-Sbj1.pdb").rfind(ReadAll(work + "/H/sup/Qry.pdb"), 0), 0u);

  // PSSM files in a folder that is not there are refused before the search, with the
  // system's reason; so is a folder that cannot be made (one level is made).
  const RunResult bad = korvu2(args + " -pssm_out no/p.txt");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out,
            "\nError: The output of -pssm_out names a path where no file can be made (no such file or directory) - "
            "no/p-korvu.txt\n\n");
  EXPECT_EQ(bad.err, "");
  const RunResult noFolder = korvu2(args + " -Sout no/sup -pssm_out no/p.txt");
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_EQ(noFolder.out,
            "\nError: The output of -Sout names a path where no folder can be made (no such file or directory) - "
            "no/sup\n\n");
  EXPECT_FALSE(fs::exists(work + "/no"));
}

// PSSM files inside the -Sout or -html folder that the run makes are written, as into
// one made beforehand; one the system refuses is named with the system's reason.
TEST_F(ProgramTest, PssmFilesGoIntoAResultFolderTheRunMakes) {
  const std::string args = "g/d1mbaa_ g/d1ecaa_ g/d2gdma_ -ml F ";
  const std::string pssm[] = {"p-korvu.txt", "p-sse.txt", "p.txt", "p-aat.txt"};
  fs::create_directory(work + "/made");
  struct Case {
    std::string options;
    std::string folder;  // where the four PSSM files are
    int status;
    std::string errHas;
  };
  const Case cases[] = {
      {"-Sout made -pssm_out made/p.txt", "made", 0, ""},
      {"-Sout so -pssm_out so/p.txt", "so", 0, ""},
      {"-html h -jsmol j -pssm_out h/p.txt", "h", 0, ""},
      {"-html h2 -jsmol j -pssm_out h2/sup/p.txt", "h2/sup", 0, ""},
      {"-pssm_out /dev/full", "", 1, "Warning: Failed to write the file (no space left on device) - /dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const RunResult r = korvu2(args + c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.errHas.empty()) {
      EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    if (c.folder.empty()) continue;
    for (const std::string& f : pssm) {
      SCOPED_TRACE(f);
      EXPECT_NE(ReadAll(work + "/" + c.folder + "/" + f), "");
    }
    EXPECT_EQ(ReadAll(work + "/" + c.folder + "/p.txt"), ReadAll(work + "/made/p.txt"));
  }
}

// Every row of the four PSSM files has its code field and all its numbers, also for a
// query of C-alpha atoms alone, which has no korvu string: its korvu code column shows
// X, the unknown residue, for every position.
TEST_F(ProgramTest, PssmRowsOfEveryQueryHaveAllTheirFields) {
  fs::copy_file(std::string(KORVU_TEST_DATA) + "/tmref/d1asha_.pdb", work + "/ca.pdb");
  auto fields = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    return f;
  };
  struct Case {
    std::string query;
    bool caOnly;
  };
  for (const Case& c : {Case{"ca.pdb", true}, Case{"g/d1asha_", false}}) {
    SCOPED_TRACE(c.query);
    const RunResult r = korvu2(c.query + " -db db/gl -ml F -detail 0 -pssm_out m.txt -pssm_pC 5");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"m-korvu.txt", "m-sse.txt", "m.txt", "m-aat.txt"}) {
      SCOPED_TRACE(name);
      std::istringstream text(ReadAll(work + "/" + name));
      std::string line;
      ASSERT_TRUE(std::getline(text, line));
      const std::size_t columns = fields(line).size();  // the letters, twice
      ASSERT_GT(columns, 0u);
      std::size_t rows = 0;
      std::string codes;
      while (std::getline(text, line)) {
        const std::vector<std::string> f = fields(line);
        ASSERT_EQ(f.size(), columns + 2) << line;
        EXPECT_EQ(f[0], std::to_string(++rows));
        ASSERT_EQ(f[1].size(), 1u) << line;
        codes += f[1];
      }
      EXPECT_EQ(rows, 147u);
      if (std::string(name) == "m-korvu.txt") {
        EXPECT_EQ(codes == std::string(rows, 'X'), c.caOnly) << codes;
      }
    }
  }
}

// 0 of -e, -C and -pC applies no cut at the stages: with no TM-score cut either, every
// subject is listed, also the chains of other folds that the default cut drops.
TEST_F(ProgramTest, ZeroMeansNoCut) {
  fs::create_directory(work + "/u");
  for (const char* f : {"d1asha_", "d1b0ba_", "d1ecaa_", "d1mbaa_", "d2gdma_"})
    fs::copy_file(work + "/g/" + f, work + "/u/" + f);
  for (const char* f : {"1hel_A", "1tim_A", "1hpv_A", "1sp1_A", "2beg_A"})
    fs::copy_file(std::string(KORVU_TEST_DATA) + "/tmref/" + f + ".pdb", work + "/u/" + f + ".pdb");
  auto listed = [&](const std::string& opts) {
    const RunResult r = korvu2("g/d1mbaa_ u -q -ml F -detail 0 -tmcut 0 " + opts);
    EXPECT_EQ(r.status, 0) << opts;
    const std::regex row("\n[0-9]+\t");
    return std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), row), std::sregex_iterator());
  };
  EXPECT_EQ(listed(""), 5);
  for (const char* zero : {"-e 0", "-C 0", "-pC 0"}) {
    SCOPED_TRACE(zero);
    EXPECT_EQ(listed(zero), 10);
  }
}

// Lost output fails the run and is named; the rest is still written, and the report
// never lands in a file the run opens.
TEST_F(ProgramTest, LostOutputIsNeverSuccess) {
  const std::string args = "g/d1mbaa_ g -ml F -detail 2 -sa F -pssm_out p.txt";
  const RunResult full = run(work, "{ '" + kKorvu2 + "' " + args + " > /dev/full; }");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("Warning: Failed to write the report (no space left on device) - standard output"),
            std::string::npos)
      << full.err;
  EXPECT_EQ(ReadAll(work + "/p-sse.txt").rfind("            H   E   T   C", 0), 0u);

  const RunResult closed = run(work, "{ '" + kKorvu2 + "' " + args + " >&-; }");
  EXPECT_EQ(closed.status, 1);
  // The stand-in for the closed stream is open for reading only.
  EXPECT_NE(closed.err.find("Warning: Failed to write the report (bad file descriptor) - standard output"),
            std::string::npos)
      << closed.err;
  for (const char* f : {"p-korvu.txt", "p-sse.txt", "p.txt", "p-aat.txt"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(ReadAll(work + "/" + f).find("Running time"), std::string::npos);
  }

  // Over a file-size limit a write fails instead of ending the run: the report and every
  // superposition file (each larger than the limit) are named as lost, and the swap file
  // is cleaned up, so the next run on its path is not refused.
  const RunResult limited = run(work, "{ ulimit -f 4; '" + kKorvu2 +
                                          "' g/d1mbaa_ -db db/gl -ml F -brief 9000 -detail 9000 -Sout big -swp "
                                          "run.swp; }");
  EXPECT_EQ(limited.status, 1);
  for (const char* lost :
       {"the report (file too large) - standard output", "the file (file too large) - big/Qry-Sbj1.pdb",
        "the file (file too large) - big/Qry-Sbj5.pdb"}) {
    SCOPED_TRACE(lost);
    EXPECT_NE(limited.err.find("Warning: Failed to write " + std::string(lost)), std::string::npos) << limited.err;
  }
  EXPECT_FALSE(fs::exists(work + "/run.swp"));

  // A page of the folder that no write can replace (a folder stands in its place) is
  // refused before the search.
  fs::create_directories(work + "/H/KorvuResults-1.html");
  const RunResult page = korvu2("g/d1mbaa_ g -ml F -detail 2 -sa F -html H -jsmol http://example.org/j");
  EXPECT_EQ(page.status, 1);
  EXPECT_EQ(page.out,
            "\nError: The output of -html names a file that is not a regular file - H/KorvuResults-1.html\n\n");
}

// A swap file that cannot be written (a file-size limit stops it after 42 of its 300
// records) fails the run as its words say: the report shows the error and is whole
// otherwise, the hits having kept their details in memory.
TEST_F(ProgramTest, ASwapFileThatCannotBeWrittenFailsTheRun) {
  fs::create_directory(work + "/s");
  fs::copy_file(std::string(KORVU_TEST_DATA) + "/1A8O.pdb", work + "/q.pdb");
  for (int i = 0; i < 300; ++i) fs::create_symlink("../q.pdb", work + "/s/c" + std::to_string(i) + ".pdb");
  const std::string args = "q.pdb s -ml F -brief 300 -detail 300";
  const std::string rule(80, '-');
  const std::string lost = rule + "\nError: Failed to write the swap file (file too large) - x.swp\n" + rule + "\n\n";
  // Standard output goes through a pipe, out of the limit's reach.
  auto limited = [&](const std::string& limit, const std::string& options) {
    const RunResult r = run(work, "{ ( " + limit + "exec '" + kKorvu2 + "' " + args + options +
                                      " ); echo $? > ../status; } | cat");
    return std::make_pair(std::stoi(ReadAll(tmp / "status")), mask(r.out));
  };
  const std::string plain = limited("", "").second;
  ASSERT_NE(plain.find("## Sbjct: s/c99.pdb"), std::string::npos);
  struct Case {
    std::string limit;
    int status;
    std::string report;
  };
  std::string failed = plain;
  failed.insert(failed.find("\x1b[1;33mRunning time"), lost);
  const Case cases[] = {
      {"", 0, plain},
      {"ulimit -f 8; ", 1, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto [status, report] = limited(c.limit, " -mem F -swp x.swp");
    EXPECT_EQ(status, c.status);
    // Some 200 kB each: only where they part is shown.
    const auto differ = std::mismatch(report.begin(), report.end(), c.report.begin(), c.report.end());
    EXPECT_TRUE(report == c.report) << "from byte " << (differ.first - report.begin()) << ":\n"
                                    << report.substr(differ.first - report.begin(), 300);
    EXPECT_FALSE(fs::exists(work + "/x.swp"));
  }
}

// Control bytes of file names and contents reach the console as text; the list keeps
// its columns.
TEST_F(ProgramTest, ControlBytesAreShownAsText) {
  fs::create_directory(work + "/c");
  const std::string q = "c/q\x1b]0;t\x07.pdb", s = "c/e\x1b[2J\x7f.pdb", bad = "c/bad\r.pdb";
  fs::copy_file(work + "/g/d1mbaa_", work + "/" + q);
  fs::copy_file(work + "/g/d1ecaa_", work + "/" + s);
  WriteAll(work + "/" + bad, "x\x1b[31m");
  const RunResult r = korvu2("'" + q + "' c -ml F -sa F -tmcut 0");
  EXPECT_EQ(r.status, 0);
  const std::string out = mask(r.out);
  EXPECT_NE(out.find("\n## Query: c/q\\x1B]0;t\\x07.pdb\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n## Sbjct: c/e\\x1B[2J\\x7F.pdb\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nFailed to get PDB atoms: c/bad\\x0D.pdb\n"), std::string::npos) << out;
  // No control byte but the line ends and the colour of the running-time line.
  const std::string plain = std::regex_replace(out, std::regex("\x1b\\[(1;33|0)m"), "");
  EXPECT_EQ(std::count_if(plain.begin(), plain.end(),
                          [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f; }),
            0);
  const std::size_t row = out.find("\n 2       e\\x1B[2J\\x7F ");
  ASSERT_NE(row, std::string::npos) << out;
  const std::size_t first = out.find("\n 1       ");
  EXPECT_EQ(out.find('\n', row + 1) - row, out.find('\n', first + 1) - first);  // rows of equal width
}

// Bytes 0x01-0x0A of a subject file's name are its own, shown as text like any other
// control byte (a database's entry names use them for abbreviations, which only a
// database search undoes): in the list, the quick list, the subject line and the
// header's list of subjects.
TEST_F(ProgramTest, SubjectNamesKeepTheirOwnBytes) {
  fs::create_directory(work + "/n");
  struct Case {
    std::string file, shown;
  };
  const Case cases[] = {{"ctl\x01name.pdb", "ctl\\x01name.pdb"},
                        {"bs\x08y.pdb", "bs\\x08y.pdb"},
                        {"tab\tx.pdb", "tab\\x09x.pdb"},
                        {"lf\nz.pdb", "lf\\x0Az.pdb"}};
  const char* const from[] = {"d1ecaa_", "d2gdma_", "d1asha_", "d1b0ba_"};
  std::string args = "g/d1mbaa_", listed;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    fs::copy_file(work + "/g/" + from[i], work + "/n/" + cases[i].file);
    args += " 'n/" + cases[i].file + "'";
    listed += (i ? ", n/" : "n/") + cases[i].shown;
  }
  const RunResult full = korvu2(args + " -ml F -sa F -tmcut 0");
  const RunResult quick = korvu2(args + " -q -ml F -sa F -tmcut 0");
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(quick.status, 0);
  const std::string out = mask(full.out), q = mask(quick.out);
  EXPECT_NE(out.find("\nSubjects:\nDataset size = 4 structure(s)\n\n" + listed + "\n"), std::string::npos) << out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string stem = c.shown.substr(0, c.shown.rfind('.'));
    EXPECT_NE(out.find("\n## Sbjct: n/" + c.shown + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" " + stem + " "), std::string::npos) << out;
    EXPECT_NE(q.find("\t" + stem + "\n"), std::string::npos) << q;
  }
  // A database keeps its abbreviations out of sight.
  const std::string af = "AF-P69905-F1-model_v4.pdb";
  fs::create_directory(work + "/a");
  fs::copy_file(work + "/g/d1ecaa_", work + "/a/" + af);
  ASSERT_EQ(run(work, "'" + kQuarnel + "' a/" + af + " g/d2gdma_ -db db/af").status, 0);
  const RunResult db = korvu2("g/d1mbaa_ -db db/af -ml F -sa F -tmcut 0");
  EXPECT_EQ(db.status, 0);
  EXPECT_NE(db.out.find("\n## Sbjct: a/" + af + "\n"), std::string::npos) << db.out;
}

}  // namespace
