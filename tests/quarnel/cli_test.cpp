/*
 * Tests the command-line front end in the order it runs. ProcessArgs fills a CliState from argv,
 * and a bad option value does not stop it: the value is kept in valueFault for later.
 * CheckSettings then takes that state and a processor count. It validates it, reads the subject
 * list files, fixes the thread count and creates a staging folder holding a fresh time stamp and
 * version file. On any failure it leaves only an error text and writes nothing. File opens go
 * through the zu::PlaceSystemCalls seam, so one test can swap a file for a FIFO between the look
 * and the open. NamesDatabaseFile and SummaryText are checked on their own.
 */
#include "quarnel/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "quarnel/filelines.h"
#include "zu/places.h"  // PlaceSystemCalls: the seam of every open
#include "test_util.h"
#include "zu/convert.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Each case gives argv, the outcome, the error text, the parsed fields, and fault: the message a
// refused value leaves for CheckSettings. A refused value still gives Run, and nothing may be
// written to stderr.
TEST(ProcessArgs, OptionsAndOutcomes) {
  struct Case {
    std::vector<std::string> args;
    ArgsOutcome outcome;
    std::string errText;
    std::vector<std::string> subjects;
    std::string db;
    std::int64_t threads, split;
    bool splitGiven, savingDisk, keepingOrder;
    std::string fault;  // the refused option's message, for CheckSettings
  };
  // The value an option keeps when it is never given, or given without a value, as "-db" followed
  // by "-t" shows.
  const std::string bare = zu::BareOptionValue;
  const std::string tMsg = "Error: Wrong value for option -t!  It should be >= 0 (0 for using all processors).";
  const std::string splitMsg = "Error: Wrong value for option -split!  It should be > 0.";
  // A number that is not written as a whole one.
  const std::string tWholeMsg =
      "Error: Wrong value for option -t!  It should be a whole number >= 0 (0 for using all processors).";
  const std::string splitWholeMsg = "Error: Wrong value for option -split!  It should be a whole number > 0.";
  // Options are taken in order, so "-h" before an unknown option gives Help and the reverse gives
  // Error. Control characters are echoed escaped, e.g. ESC as \x1B. Surrounding spaces and a
  // leading "+" are accepted. Exponents, decimals, hex and "nan" are refused, and numbers beyond
  // int64 get the out-of-range text.
  const Case cases[] = {
      {{"q"}, ArgsOutcome::Help, "", {}, bare, 0, -1, false, false, false, ""},
      {{"q", "-h"}, ArgsOutcome::Help, "", {}, bare, 0, -1, false, false, false, ""},
      {{"q", "-h", "-zz"}, ArgsOutcome::Help, "", {}, bare, 0, -1, false, false, false, ""},
      {{"q", "-zz", "-h"}, ArgsOutcome::Error, "Error: Unknown parameter -zz.", {}, bare, 0, -1, false, false, false, ""},
      // A "|" in a name must not hide the option from the check.
      {{"q", "a", "-x|db", "y"}, ArgsOutcome::Error, "Error: Unknown parameter -x|db.", {}, bare, 0, -1, false, false, false, ""},
      {{"q", "-z\x1b"}, ArgsOutcome::Error, "Error: Unknown parameter -z\\x1B.", {}, bare, 0, -1, false, false, false, ""},
      {{"q", "a.pdb", "-db", "x", "-t", "4", "-split", "10", "-save_disk", "F", "b.cif"},
       ArgsOutcome::Run, "", {"a.pdb", "b.cif"}, "x", 4, 10, true, false, false, ""},
      {{"q", "a", "-db", "-t", "2"}, ArgsOutcome::Run, "", {"a"}, bare, 2, -1, false, false, false, ""},
      {{"q", "--split=5", "--db=d", "-keep_order"}, ArgsOutcome::Run, "", {}, "d", 0, 5, true, false, true, ""},
      {{"q", "-t", " 3 ", "-split", "+7", "-save_disk", "t", "-keep_order", "T"}, ArgsOutcome::Run, "", {}, bare, 3, 7,
       true, true, true, ""},
      {{"q", "-split"}, ArgsOutcome::Run, "", {}, bare, 0, -1, true, false, false, splitMsg},
      {{"q", "-split", "1e1"}, ArgsOutcome::Run, "", {}, bare, 0, -1, true, false, false, splitWholeMsg},
      {{"q", "-split", "20.0"}, ArgsOutcome::Run, "", {}, bare, 0, -1, true, false, false, splitWholeMsg},
      {{"q", "-split", "ten"}, ArgsOutcome::Run, "", {}, bare, 0, -1, true, false, false, splitMsg},
      {{"q", "-split", "99999999999999999999"}, ArgsOutcome::Run, "", {}, bare, 0, -1, true, false, false,
       "Error: Invalid value for option -split. The value 99999999999999999999 is out of range."},
      {{"q", "-t", "9223372036854775807"}, ArgsOutcome::Run, "", {}, bare, 9223372036854775807, -1, false, false,
       false, ""},
      {{"q", "-t", "-9223372036854775809"}, ArgsOutcome::Run, "", {}, bare, 0, -1, false, false, false,
       "Error: Invalid value for option -t. The value -9223372036854775809 is out of range."},
      {{"q", "-t", "abc"}, ArgsOutcome::Run, "", {}, bare, 0, -1, false, false, false, tMsg},
      {{"q", "-t", "nan"}, ArgsOutcome::Run, "", {}, bare, 0, -1, false, false, false, tMsg},
      {{"q", "-t", ""}, ArgsOutcome::Run, "", {}, bare, 0, -1, false, false, false, tMsg},
      {{"q", "-t", "0x10"}, ArgsOutcome::Run, "", {}, bare, 0, -1, false, false, false, tMsg},
      {{"q", "-t", "3.0"}, ArgsOutcome::Run, "", {}, bare, 0, -1, false, false, false, tWholeMsg},
      {{"q", "-t", ".5"}, ArgsOutcome::Run, "", {}, bare, 0, -1, false, false, false, tWholeMsg},
      // A later occurrence replaces an earlier one, refused or not; the first refused
      // option left decides.
      {{"q", "-t", "abc", "-t", "2"}, ArgsOutcome::Run, "", {}, bare, 2, -1, false, false, false, ""},
      {{"q", "-t", "2", "-t", "abc"}, ArgsOutcome::Run, "", {}, bare, 0, -1, false, false, false, tMsg},
      {{"q", "-t", "x", "-t", "2", "-split", "y"}, ArgsOutcome::Run, "", {}, bare, 2, -1, true, false, false, splitMsg},
      {{"q", "-split", "5", "-split", "0", "-t", "x"}, ArgsOutcome::Run, "", {}, bare, 0, 0, true, false, false, tMsg},
      {{"q", "-save_disk", "maybe", "-save_disk", "T", "-db", "a", "-db", "b"}, ArgsOutcome::Run, "", {}, "b", 0, -1,
       false, true, false, ""},
      // A value that does not begin with "-" belongs to the option before it.
      {{"q", "-save_disk", "b.pdb", "-keep_order", "t"}, ArgsOutcome::Run, "", {}, bare, 0, -1, false, false, true,
       "Error: Wrong value for option -save_disk!  It should be T or F."},
      {{"q", "-keep_order", "maybe", "-save_disk", "f"}, ArgsOutcome::Run, "", {}, bare, 0, -1, false, false, false,
       "Error: Wrong value for option -keep_order!  It should be T or F."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CliState st;
    ::testing::internal::CaptureStderr();
    const ArgsOutcome got = ProcessArgs(c.args, st);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got, c.outcome);
    EXPECT_EQ(st.errText, c.errText);
    // The parsed fields only matter when the arguments lead to a run.
    if (got != ArgsOutcome::Run) continue;
    EXPECT_EQ(st.subjects, c.subjects);
    EXPECT_EQ(st.db, c.db);
    EXPECT_EQ(st.numThreads, c.threads);
    EXPECT_EQ(st.subDbSize, c.split);
    EXPECT_EQ(st.splitGiven, c.splitGiven);
    EXPECT_EQ(st.savingDisk, c.savingDisk);
    EXPECT_EQ(st.keepingOrder, c.keepingOrder);
    EXPECT_EQ(st.valueFault, c.fault);
  }
}

TEST(ProcessArgs, EveryListFileIsKept) {
  CliState st;
  // Repeated -flist options, including the "--flist=" form, pile up in order instead of replacing
  // one another; a bare path in between is a subject.
  const std::vector<std::string> args = {"q", "-flist", "a.txt", "x.pdb", "-flist", "b.txt", "--flist=c.txt"};
  ASSERT_EQ(ProcessArgs(args, st), ArgsOutcome::Run);
  EXPECT_EQ(st.flists, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(st.subjects, std::vector<std::string>{"x.pdb"});
}

TEST(CheckSettings, MessagesAndNothingWrittenOnFailure) {
  TempDir tmp;
  // Exercises comment lines, blank lines, padding and a CRLF line end, though each case here fails
  // before any subject is used.
  WriteAll(tmp / "list.txt", "# a comment\n\n   a.pdb  \r\n#b.pdb\n");
  WriteAll(tmp / "empty.txt", "");
  WriteAll(tmp / "old.dat", "x");
  const std::string structure = "ATOM      1  CA  GLY A   1       1.000   2.000   3.000  1.00  0.00           C\n";
  WriteAll(tmp / "1abc.pdb", structure);
  WriteAll(tmp / "notes.ver", "my notes on versions\n");
  std::filesystem::create_directory(tmp / "sub");
  // A folder whose path leaves too little room for a staging path below it.
  std::string deep = tmp.path();
  // Nineteen 200-character levels make the folder path over 3800 characters long, before the
  // database's own 200-character name is added.
  for (int i = 0; i < 19; ++i) deep += "/" + std::string(200, 'd');
  std::filesystem::create_directories(deep);
  struct Case {
    const char* what;
    std::vector<std::string> subjects;
    std::string flist, db;
    std::int64_t threads, split;
    bool splitGiven;
    std::string message;
    std::string fault = "";  // a refused option text
  };
  // An unset -flist or -db keeps this value, which the case table and the splitting loop below
  // test for.
  const std::string bare = zu::BareOptionValue;
  // Every case must fail. The db paths that existed beforehand are excluded from the check below
  // that nothing was created at db or db.ver.
  const Case cases[] = {
      {"list not a file", {}, tmp / "nolist", tmp / "db", 0, -1, false,
       "Error: Invalid subject file list (no such file or directory) - " + tmp / "nolist"},
      {"empty list", {}, tmp / "empty.txt", tmp / "db", 0, -1, false, "Please provide the subject structure(s)."},
      {"no db", {"a.pdb"}, bare, bare, 0, -1, false,
       "Error: Please specify the target database to generate with the -db option."},
      {"empty db", {"a.pdb"}, bare, "", 0, -1, false,
       "Error: Please specify the target database to generate with the -db option."},
      {"parent missing", {"a.pdb"}, bare, tmp / "out/x", 0, -1, false,
       "Error: Parent folder not found - " + tmp / "out"},
      {"pattern in name", {"a.pdb"}, bare, tmp / "d*b", 0, -1, false,
       "Error: Invalid database name (* and ? are prohibited)."},
      {"split 0", {"a.pdb"}, bare, tmp / "db", 0, 0, true, "Error: Wrong value for option -split!  It should be > 0."},
      {"threads < 0", {"a.pdb"}, bare, tmp / "db", -1, -1, false,
       "Error: Wrong value for option -t!  It should be >= 0 (0 for using all processors)."},
      {"subject is an output file", {"a.pdb", tmp / "old.dat"}, bare, tmp / "old", 0, -1, false,
       "Error: A subject path names a file of the target database - " + tmp / "old.dat"},
      {"db is a folder", {"a.pdb"}, bare, tmp.path(), 0, -1, false,
       "Error: Cannot create the database (the name is a folder)."},
      {"db names a folder by its slash", {"a.pdb"}, bare, tmp / "sub/", 0, -1, false,
       "Error: Cannot create the database (the name is a folder)."},
      {"staging path too long", {"a.pdb"}, bare, deep + "/" + std::string(200, 'b'), 0, -1, false,
       "Error: Cannot create the database (the path of its staging folder would be longer than the system "
       "allows)."},
      {"refused option text", {"a.pdb"}, bare, tmp / "db", 0, 5, true, "Error: Wrong value for option -t!",
       "Error: Wrong value for option -t!"},
      {"second list missing", {"a.pdb"}, tmp / "list.txt|" + tmp / "nolist", tmp / "db", 0, -1, false,
       "Error: Invalid subject file list (no such file or directory) - " + tmp / "nolist"},
      // An empty path, before any other list is read or a subject asked for.
      {"empty list path", {}, "|" + tmp / "nolist", tmp / "db", 0, -1, false, "Error: Invalid setting for option -flist."},
      {"list is a folder", {"a.pdb"}, tmp / "sub", tmp / "db", 0, -1, false,
       "Error: Invalid subject file list (is a directory) - " + tmp / "sub"},
      {"db names a structure file", {tmp.path()}, bare, tmp / "1abc.pdb", 0, -1, false,
       "Error: The target database would overwrite a file it did not write - " + tmp / "1abc.pdb"},
      {"db.ver names another file", {"a.pdb"}, bare, tmp / "notes", 0, -1, false,
       "Error: The target database would overwrite a file it did not write - " + tmp / "notes.ver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CliState st;
    st.subjects = c.subjects;
    // Splits the case's flist on "|", keeping empty pieces, e.g. "a|b" pushes "a" (bar 1, pos 2),
    // then "b" (bar 3, pos 4 > 3 ends). A bare value adds nothing.
    for (std::size_t pos = 0; !zu::IsBareOption(c.flist) && pos <= c.flist.size();) {
      const std::size_t bar = std::min(c.flist.find('|', pos), c.flist.size());
      st.flists.push_back(c.flist.substr(pos, bar - pos));
      pos = bar + 1;
    }
    st.db = c.db;
    st.numThreads = c.threads;
    st.subDbSize = c.split;
    st.splitGiven = c.splitGiven;
    st.valueFault = c.fault;
    ::testing::internal::CaptureStderr();
    // The stderr text is captured and dropped; errText is checked instead.
    EXPECT_FALSE(CheckSettings(st, 4));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(st.errText, c.message);
    // The excluded paths existed before the case, or are the folder itself, so only a newly named
    // database is checked for files it left behind.
    if (!c.db.empty() && !zu::IsBareOption(c.db) && c.db != tmp.path() && c.db != tmp / "1abc.pdb" &&
        c.db != tmp / "notes" && c.db != tmp / "sub/") {
      EXPECT_FALSE(Exists(c.db));
      EXPECT_FALSE(Exists(c.db + ".ver"));
    }
  }
  // Files that were already there keep their bytes, and no database file is created beside
  // notes.ver.
  EXPECT_EQ(ReadAll(tmp / "1abc.pdb"), structure);
  EXPECT_EQ(ReadAll(tmp / "notes.ver"), "my notes on versions\n");
  EXPECT_FALSE(Exists(tmp / "notes"));
  // No staging folder is left behind.
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
    EXPECT_EQ(e.path().filename().string().find(".building-"), std::string::npos) << e.path();
}

// A list whose reading fails part way refuses the build before anything is written,
// whatever lines came before the failure.
TEST(CheckSettings, AListReadThatFailsPartWayRefusesTheBuild) {
  TempDir tmp;
  WriteAll(tmp / "list.txt", "a.pdb\nb.pdb\n");
  CliState st;
  st.flists = {tmp / "list.txt"};
  st.db = tmp / "db";
  // Makes the list read fail after its first block; it is reset to nullptr right after, so later
  // tests read normally.
  SetBlockReadFunction(&testing::FailAfterOneBlock);
  const bool ok = CheckSettings(st, 4);
  SetBlockReadFunction(nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(st.errText, "Error: Invalid subject file list (input/output error) - " + tmp / "list.txt");
  // Only the list itself is left: no staging folder or database file was created.
  EXPECT_EQ(korvu_test::Tree(tmp.path()), std::set<std::string>{"list.txt"});
}

// The list whose file a FIFO replaces between its look and its open (through the seam
// of every open), and whether that open would have waited for a writer.
std::string g_swappedList;
// Set only when an open of the swapped list lacked O_NONBLOCK, that is, when it would have blocked
// on the FIFO.
bool g_listOpenWouldWait = false;

// Replaces the named file with a FIFO at the moment of the open. A blocking open is refused with
// EAGAIN instead of hanging the test; every other open goes to the real openat.
int swappingOpen(int at, const char* path, int flags, mode_t mode) {
  if (path == g_swappedList) {
    ::unlink(path);
    ::mkfifo(path, 0644);
    // Opened so, it would wait for a writer without end: refused here instead.
    if (!(flags & O_NONBLOCK)) {
      g_listOpenWouldWait = true;
      errno = EAGAIN;
      return -1;
    }
  }
  return ::openat(at, path, flags, mode);
}

// A list that is no regular file refuses the build at once and writes nothing, whether
// it is one at the look or is put in the file's place between the look and the open.
TEST(CheckSettings, AListThatIsNoRegularFileIsRefusedWheneverItComes) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::string list;
    bool swap;
  };
  const Case cases[] = {
      {"a FIFO", tmp / "fifo", false},
      {"a device", "/dev/null", false},
      {"a FIFO put in its place after the look", tmp / "list.txt", true},
  };
  // The whole table of calls is saved and restored at the end, so later tests get the real openat
  // back.
  zu::PlaceCalls& sys = zu::PlaceSystemCalls();
  const zu::PlaceCalls saved = sys;
  sys.openat = &swappingOpen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Recreated each time because the swap case leaves a FIFO at this path.
    std::filesystem::remove(tmp / "list.txt");
    WriteAll(tmp / "list.txt", "a.pdb\n");
    // An empty name turns the swap off for the cases that are no regular file from the start.
    g_swappedList = c.swap ? c.list : std::string();
    g_listOpenWouldWait = false;
    CliState st;
    st.flists = {c.list};
    st.db = tmp / "db";
    EXPECT_FALSE(CheckSettings(st, 4));
    // The list must be opened without blocking, so even a FIFO that appears after the look cannot
    // stall the build.
    EXPECT_FALSE(g_listOpenWouldWait);
    EXPECT_EQ(st.errText, "Error: Invalid subject file list (not a regular file) - " + c.list);
    // The FIFO and list.txt are the only entries left, so nothing was written for the database.
    EXPECT_EQ(korvu_test::Tree(tmp.path()), (std::set<std::string>{"fifo", "list.txt"}));
  }
  sys = saved;
  g_swappedList.clear();
}

TEST(CheckSettings, AnEarlierBuildsTimeStampAndVersionStayUntilTheBuildIsComplete) {
  TempDir tmp;
  // The stamp and version of an earlier build; they must stay in place while the new build is only
  // staged.
  WriteAll(tmp / "db", "2001-02-03 04:05:06");
  WriteAll(tmp / "db.ver", "2.2");
  CliState st;
  st.subjects = {"x.pdb"};
  st.db = tmp / "db";
  // The new stamp and version go only into the staged copy of the database.
  ASSERT_TRUE(CheckSettings(st, 4)) << st.errText;
  ASSERT_TRUE(st.staging);
  EXPECT_NE(ReadAll(st.staging->StagedDb()), "2001-02-03 04:05:06");
  EXPECT_EQ(ReadAll(st.staging->StagedDb() + ".ver"), "2.3");
  EXPECT_EQ(ReadAll(tmp / "db"), "2001-02-03 04:05:06");
  EXPECT_EQ(ReadAll(tmp / "db.ver"), "2.2");
  // Aborting removes the staging folder and leaves the earlier files as they were.
  st.staging->Abort();
  EXPECT_EQ(korvu_test::Tree(tmp.path()), (std::set<std::string>{"db", "db.ver"}));
}

TEST(CheckSettings, ListFileAndThreadCount) {
  TempDir tmp;
  // Comment lines and blank lines are skipped and edge spaces and CR are trimmed. An inner space
  // is kept ("c d.pdb"), and a last line without a newline is still read.
  WriteAll(tmp / "list.txt", "# a comment\n\n   a.pdb  \r\n#b.pdb\n  c d.pdb");
  WriteAll(tmp / "list2.txt", "e.pdb\n");
  struct Case {
    std::int64_t threads, processors, expect;
  };
  // 0 means the processor count, at least 1. A larger request is cut to eight times the processor
  // count: 1000 on 16 gives 128, and 129 on 17 stays because the limit is 136.
  const Case cases[] = {{0, 16, 16}, {1000, 16, 128}, {100, 16, 100}, {129, 16, 128}, {129, 17, 129}, {200, 8, 64}, {0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threads);
    CliState st;
    st.subjects = {"x.pdb"};
    st.flists = {tmp / "list.txt", tmp / "list2.txt"};
    st.db = tmp / "db";
    st.numThreads = c.threads;
    ASSERT_TRUE(CheckSettings(st, c.processors)) << st.errText;
    EXPECT_EQ(st.numThreads, c.expect);
    // Subjects from lists are appended after the ones given directly, in list order.
    EXPECT_EQ(st.subjects, (std::vector<std::string>{"x.pdb", "a.pdb", "c d.pdb", "e.pdb"}));
    const std::string stamp = ReadAll(st.staging->StagedDb());
    ASSERT_EQ(stamp.size(), 19u);
    // Only the shape of the stamp is checked: 19 characters with dashes at 4 and 7 and a space at
    // 10.
    for (std::size_t i : {4u, 7u}) EXPECT_EQ(stamp[i], '-');
    EXPECT_EQ(stamp[10], ' ');
    EXPECT_EQ(ReadAll(st.staging->StagedDb() + ".ver"), "2.3");
  }
}

TEST(NamesDatabaseFile, ByNameAndByIdentity) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "sub");
  WriteAll(tmp / "db-3.caf", "x");
  std::filesystem::create_symlink(tmp / "db-3.caf", tmp / "sub/link.pdb");
  WriteAll(tmp / "sub/other.pdb", "x");
  struct Case {
    std::string path;
    bool names;
  };
  // Besides exact names, a numbered sub-database file, a path through ".." and a symlink to a
  // database file all count. A non-numeric suffix, a pattern and a file in another folder do not.
  const Case cases[] = {
      {tmp / "db", true},          {tmp / "db.ver", true},       {tmp / "db.ent", true},
      {tmp / "db-2.dat", true},    {tmp / "sub/../db.seq", true}, {tmp / "sub/link.pdb", true},
      {tmp / "db-x.dat", false},   {tmp / "sub/other.pdb", false}, {tmp / "db*.dat", false},
      {tmp / "sub/db.dat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NamesDatabaseFile(c.path, tmp / "db"), c.names);
  }
}

TEST(Summary, FirstFiveSubjectsAndGroupedCount) {
  const std::string bare = zu::BareOptionValue;
  struct Case {
    std::vector<std::string> subjects;
    std::int64_t n;
    std::string text;
    std::int64_t missing = 0;
  };
  // Up to five subjects are listed and "..." marks more. Bare entries are skipped, counts get
  // thousands separators, control characters are escaped, and a "Not found" line appears only when
  // missing is above zero.
  const Case cases[] = {
      {{"a", "b/*"}, 3, "\n\nSubjects: a, b/*\nDataset size = 3 structure(s)\n\n"},
      {{"1", "2", "3", "4", "5", "6"}, 1234567, "\n\nSubjects: 1, 2, 3, 4, 5, ...\nDataset size = 1,234,567 structure(s)\n\n"},
      {{bare, "b", bare}, 1000, "\n\nSubjects: b\nDataset size = 1,000 structure(s)\n\n"},
      {{"1", "2", "3", "4", "5"}, 5, "\n\nSubjects: 1, 2, 3, 4, 5\nDataset size = 5 structure(s)\n\n"},
      {{"a\x1b", bare, bare}, 1, "\n\nSubjects: a\\x1B\nDataset size = 1 structure(s)\nNot found = 2 input(s)\n\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SummaryText(c.subjects, c.n, c.missing), c.text);
  }
}

}  // namespace
}  // namespace quarnel
