// Bad settings, bad input and failing output of the builder entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>

#include "quarnel/builder.h"
#include "quarnel/db_staging.h"
#include "quarnel/staging_moves.h"
#include "tdb/entry_name.h"
#include "tdb/subject_entry.h"  // CodeStats
#include "test_util.h"
#include "zu/convert.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::Gunzip;
using testing::ReadAll;
using testing::ReadLE;
using testing::TempDir;
using testing::TreeSums;
using testing::WriteAll;

std::string data(const std::string& name) { return std::string(KORVU_TEST_DATA) + "/" + name; }

zu::SettingsMap settings(const std::string& db, std::int64_t threads = 2) {
  return {{"targetDb", db},
          {"numThreads", threads},
          {"subDbSize", std::int64_t{-1}},
          {"savingDisk", false},
          {"keepingOrder", false}};
}

// The decoded names of a database's entries: the paths a test gives may hold the
// codec's texts wherever its folders lie.
std::vector<std::string> entNames(const std::string& base) {
  std::vector<std::string> out;
  const std::string t = Gunzip(ReadAll(base + ".ent"));
  if (t.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = t.find('\n', start);
    const std::size_t end = lf == std::string::npos ? t.size() : lf;
    out.push_back(tdb::decodeSbjFile(std::string_view(t).substr(start, end - start)));
    if (lf == std::string::npos) return out;
    start = lf + 1;
  }
}

// A PDB text of n C-alpha atoms on a line along x, starting at x0.
std::string caChain(int n, double x0 = 0.0) {
  std::string t;
  char line[96];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n",
                  (i + 1) % 100000, (i + 1) % 10000, x0 + 3.8 * (i % 10), 0.0, 0.0);
    t += line;
  }
  return t;
}

TEST(BuildErrors, SettingsOfTheWrongTypeStopBeforeAnything) {
  struct Case {
    const char* key;
    zu::SettingValue value;
    const char* message;
  };
  const Case cases[] = {
      {"targetDb", std::int64_t{1}, "Error: 'targetDb' must be a string."},
      {"numThreads", std::string("4"), "Error: 'numThreads' must be an int value."},
      {"numThreads", std::int16_t{4}, "Error: 'numThreads' must be an int value."},
      {"subDbSize", 2.0, "Error: 'subDbSize' must be an int value."},
      {"savingDisk", std::int64_t{1}, "Error: 'savingDisk' must be a boolean value."},
      {"keepingOrder", std::string("T"), "Error: 'keepingOrder' must be a boolean value."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TempDir tmp;
    zu::SettingsMap s = settings(tmp / "db");
    s[c.key] = c.value;
    std::vector<std::string> patterns = {data("1A8O.pdb")};
    const KorvuData kd = Quarnel(patterns, s, nullptr);
    EXPECT_EQ(kd.ErrMsg(), c.message);
    EXPECT_TRUE(kd.failed);
    EXPECT_FALSE(Exists(tmp / "db.ent"));
  }
}

TEST(BuildErrors, UnreadableFilesAreSkippedWithAMessage) {
  TempDir tmp;
  const std::string good = data("1A8O.pdb");
  const std::string blankName = tmp / "with blank \xc3\xa9.pdb";  // blank and non-ASCII bytes
  std::filesystem::copy_file(data("1LCD.pdb"), blankName);
  WriteAll(tmp / "empty.pdb", "");
  WriteAll(tmp / "text.pdb", "this is not a structure\n");
  const std::string gz = ReadAll(data("1lzh.pdb.gz"));
  WriteAll(tmp / "cut.pdb.gz", gz.substr(0, gz.size() / 2));
  const std::string missing = tmp / "missing.pdb";
  std::vector<std::string> patterns = {tmp / "empty.pdb", good,          tmp / "text.pdb",
                                       tmp / "cut.pdb.gz", blankName, missing};
  const KorvuData kd = Quarnel(patterns, settings(tmp / "db", 3), nullptr);
  EXPECT_FALSE(kd.failed);
  EXPECT_EQ(kd.numTotalSbjs, 5);  // the missing one matched nothing
  const std::string err = kd.ErrMsg();
  for (const std::string& bad : {tmp / "empty.pdb", tmp / "text.pdb"}) {
    EXPECT_NE(err.find("Failed to get PDB atoms: " + bad), std::string::npos) << err;
  }
  // One line each, in input order, joined by line ends with none at the end; the cut
  // gzip file is named as damaged.
  EXPECT_EQ(err, "Failed to get PDB atoms: " + tmp / "empty.pdb" + "\nFailed to get PDB atoms: " + tmp / "text.pdb" +
                     "\nDamaged gzip file (cut short): " + tmp / "cut.pdb.gz");
  EXPECT_EQ(entNames(tmp / "db"), (std::vector<std::string>{good, blankName}));
  EXPECT_EQ(patterns[5], zu::BareOptionValue);  // the not-found mark
}

TEST(BuildErrors, MessagesOfSkippedFilesFollowTheInputOrder) {
  // Unreadable files of falling size among readable ones: with several workers the
  // later (smaller) ones are done first, yet the lines keep the input order.
  TempDir tmp;
  std::vector<std::string> expectLines;
  for (int i = 0; i < 48; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%d.pdb", 100 + i);
    const std::string p = tmp / std::string(name);
    if (i % 3 == 0) {
      std::filesystem::copy_file(data("1A8O.pdb"), p);
    } else {
      WriteAll(p, std::string(static_cast<std::size_t>(48 - i) * 40000, 'x') + "\n");
      expectLines.push_back("Failed to get PDB atoms: " + p);
    }
  }
  std::string expect;
  for (const auto& l : expectLines) {
    if (!expect.empty()) expect += '\n';
    expect += l;
  }
  for (std::int64_t threads : {1, 8}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> patterns = {tmp / "s1*.pdb"};
    zu::SettingsMap s = settings(tmp / ("db" + std::to_string(threads)), threads);
    s["subDbSize"] = std::int64_t{20};
    const KorvuData kd = Quarnel(patterns, s, nullptr);
    EXPECT_FALSE(kd.failed);
    EXPECT_EQ(kd.ErrMsg(), expect);
  }
}

TEST(BuildErrors, SubjectsTheFormatCannotHoldAreSkipped) {
  TempDir tmp;
  const std::string oddName = tmp / "a\x01" "b.pdb";
  const std::string lfName = tmp / "c\nd.pdb";
  std::filesystem::copy_file(data("1A8O.pdb"), oddName);
  std::filesystem::copy_file(data("1A8O.pdb"), lfName);
  std::filesystem::create_directory(tmp / "sub.pdb");
  WriteAll(tmp / "far.pdb", caChain(20, 15800.0));   // beyond the precise field
  WriteAll(tmp / "big.pdb", caChain(32768));         // one residue too many
  WriteAll(tmp / "fits.pdb", caChain(32767));
  std::vector<std::string> patterns = {oddName, tmp / "far.pdb", lfName, tmp / "big.pdb", tmp / "su*.pdb",
                                       "/dev/null", tmp / "fits.pdb"};
  const KorvuData kd = Quarnel(patterns, settings(tmp / "db"), nullptr);
  EXPECT_FALSE(kd.failed);
  const std::string err = kd.ErrMsg();
  for (const char* shown : {"/a\\x01b.pdb", "/c\\x0Ad.pdb"})
    EXPECT_NE(err.find("Path holds bytes that cannot be stored (0x00-0x0A): " + tmp.path() + shown),
              std::string::npos) << err;
  EXPECT_NE(err.find("Failed to get PDB atoms (not a regular file): /dev/null"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to get PDB atoms (is a directory): " + tmp / "sub.pdb"), std::string::npos) << err;
  EXPECT_NE(err.find("Coordinates outside the storable range: " + tmp / "far.pdb"), std::string::npos) << err;
  EXPECT_NE(err.find("Too many residues (more than 32767): " + tmp / "big.pdb"), std::string::npos) << err;
  EXPECT_EQ(entNames(tmp / "db"), (std::vector<std::string>{tmp / "fits.pdb"}));
  const std::string dat = ReadAll(tmp / "db.dat");
  EXPECT_EQ(ReadLE<std::int16_t>(dat, 0, 1)[0], 32767);
}

TEST(BuildErrors, RoundedRangeIsItsOwn) {
  TempDir tmp;
  WriteAll(tmp / "x.pdb", caChain(10, 13000.0));  // fits the precise field only
  for (bool rounded : {false, true}) {
    std::vector<std::string> patterns = {tmp / "x.pdb"};
    zu::SettingsMap s = settings(tmp / (rounded ? "r" : "p"));
    s["savingDisk"] = rounded;
    const KorvuData kd = Quarnel(patterns, s, nullptr);
    EXPECT_EQ(kd.failed, rounded);
  }
}

TEST(BuildErrors, NothingStoredFailsTheBuild) {
  TempDir tmp;
  WriteAll(tmp / "a.pdb", "junk\n");
  std::vector<std::string> patterns = {tmp / "a.pdb"};
  const KorvuData kd = Quarnel(patterns, settings(tmp / "db"), nullptr);
  EXPECT_TRUE(kd.failed);
  // The file that could not be read is still named.
  EXPECT_EQ(kd.ErrMsg(), "Failed to get PDB atoms: " + tmp / "a.pdb" + "\nFailed to save some subject structures.");
  EXPECT_EQ(ReadLE<std::uint32_t>(ReadAll(tmp / "db.clr"), 0, 1), std::vector<std::uint32_t>{0});
  EXPECT_EQ(ReadAll(tmp / "db.clr").size(), 4u);
  EXPECT_EQ(ReadAll(tmp / "db.dat").size(), 12288u);
}

TEST(BuildErrors, PatternsThatMatchNothing) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "empty");
  std::vector<std::string> patterns = {tmp / "nope*.pdb", tmp / "empty", tmp / "gone.pdb"};
  const std::vector<std::string> given = patterns;
  const KorvuData kd = Quarnel(patterns, settings(tmp / "db"), nullptr);
  EXPECT_TRUE(kd.failed);
  EXPECT_EQ(kd.ErrMsg(), "PDB file not found: " + given[0] + ", " + given[1] + ", " + given[2]);
  for (const auto& p : patterns) EXPECT_EQ(p, zu::BareOptionValue);
  EXPECT_FALSE(Exists(tmp / "db.ent"));
}

TEST(BuildErrors, DuplicatesAreDroppedByExactPath) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "in");
  std::filesystem::copy_file(data("1A8O.pdb"), tmp / "in/a.pdb");
  std::filesystem::copy_file(data("1LCD.pdb"), tmp / "in/b.pdb");
  std::vector<std::string> patterns = {tmp / "in/a.pdb", tmp / "in", tmp / "in/a.pdb",
                                       tmp.path() + "/in/./a.pdb"};
  const KorvuData kd = Quarnel(patterns, settings(tmp / "db", 4), nullptr);
  ASSERT_FALSE(kd.failed) << kd.ErrMsg();
  EXPECT_EQ(patterns[1], tmp / "in/*");  // folders become patterns
  // The folder yields a.pdb again (dropped) and b.pdb; the "./" spelling is another
  // path to the same file and is kept.
  EXPECT_EQ(entNames(tmp / "db"),
            (std::vector<std::string>{tmp / "in/a.pdb", tmp / "in/b.pdb", tmp.path() + "/in/./a.pdb"}));
}

TEST(BuildErrors, OutputThatCannotBeWrittenEndsTheBuild) {
  struct Case {
    const char* what;
    std::string dbName;      // relative to the temp folder
    std::string linkExt;     // a data file linked to /dev/full, or empty
    std::string nameInMessage;
  };
  const Case cases[] = {
      {"folder missing", "no/such/db", "", "no/such/db.ent"},
      {"disk full", "db", ".caf", "db.caf"},
      {"disk full on the group file", "db", ".clr", "db.clr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    if (!c.linkExt.empty()) {
      if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
      std::filesystem::create_symlink("/dev/full", tmp / (c.dbName + c.linkExt));
    }
    std::vector<std::string> patterns = {data("1A8O.pdb"), data("1LCD.pdb")};
    const KorvuData kd = Quarnel(patterns, settings(tmp / c.dbName), nullptr);
    EXPECT_TRUE(kd.failed);
    EXPECT_NE(kd.ErrMsg().find(tmp / c.nameInMessage), std::string::npos) << kd.ErrMsg();
    EXPECT_EQ(kd.ErrMsg().rfind("Failed to ", 0), 0u) << kd.ErrMsg();
  }
}

TEST(BuildErrors, DiskFullNamesTheFileAndTheReason) {
  // The names file is written through the compressor: its sink's failure is the file's,
  // with the system's reason, never a compressor error.
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* ext : {".ent", ".srt", ".seq", ".dat"}) {
    SCOPED_TRACE(ext);
    TempDir tmp;
    std::filesystem::create_symlink("/dev/full", tmp / (std::string("db") + ext));
    std::vector<std::string> patterns = {data("1A8O.pdb"), data("1LCD.pdb")};
    const KorvuData kd = Quarnel(patterns, settings(tmp / "db"), nullptr);
    EXPECT_TRUE(kd.failed);
    EXPECT_EQ(kd.ErrMsg(), "Failed to write the database file: " + tmp / (std::string("db") + ext) +
                               " (no space left on device)");
  }
}

TEST(BuildErrors, FailureInALaterSubDatabaseStopsTheProducer) {
  // Many one-file patterns; the second sub-database cannot be written, so the build
  // ends while the producer still has patterns to go, and the first one stays whole.
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (std::int64_t threads : {1, 8}) {
    SCOPED_TRACE(threads);
    TempDir tmp;
    std::filesystem::create_directory(tmp / "in");
    std::vector<std::string> patterns;
    for (int i = 0; i < 200; ++i) {
      const std::string p = tmp / ("in/s" + std::to_string(i) + ".pdb");
      std::filesystem::create_symlink(data("1A8O.pdb"), p);
      patterns.push_back(p);
    }
    std::filesystem::create_symlink("/dev/full", tmp / "db-1.caf");
    zu::SettingsMap s = settings(tmp / "db", threads);
    s["subDbSize"] = std::int64_t{2};
    const KorvuData kd = Quarnel(patterns, s, nullptr);
    EXPECT_TRUE(kd.failed);
    EXPECT_NE(kd.ErrMsg().find(tmp / "db-1.caf"), std::string::npos) << kd.ErrMsg();
    EXPECT_EQ(kd.numTotalSbjs, 2);
    EXPECT_EQ(entNames(tmp / "db").size(), 2u);
  }
}

// The removal seam's part in the next test: the first removal of the empty part's .ent
// fails with err, and the part's .dat is kept as it was when it was removed.
struct EmptyPartRemoval {
  int err = 0;
  bool failed = false;
  std::string dat;
};
EmptyPartRemoval g_emptyPart;

int removeFailingOnce(int dirfd, const char* name, int flags) {
  const std::string_view path(name);
  if (dirfd == AT_FDCWD && path.ends_with("/new/db-1.dat")) g_emptyPart.dat = ReadAll(name);
  if (dirfd == AT_FDCWD && path.ends_with("/new/db-1.ent") && g_emptyPart.err != 0 && !g_emptyPart.failed) {
    g_emptyPart.failed = true;
    errno = g_emptyPart.err;
    return -1;
  }
  return ::unlinkat(dirfd, name, flags);
}

// An empty last batch's files go through the staging's removal step: a removal that a
// signal interrupts is tried again and the build stands without the part; one that
// fails ends the build with the file named by the database's name, and the previous
// database (whose db-1 has the empty part's name) stays as it was. The empty part's
// statistics are never taken: no 0/0 in them.
TEST(BuildErrors, TheEmptyLastPartIsRemovedByTheStagingsStep) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "r5");
  WriteAll(tmp / "b1.pdb", "not a structure\n");
  const std::string db = tmp / "r5/db";
  // Builds db as the program does, by -split 1; "" or the message.
  auto build = [&](std::vector<std::string> patterns) -> std::string {
    DbStaging st(db);
    if (const StagingStatus s = st.Begin("2026-01-01 00:00:00", "2.3"); !s.ok()) return StagingFailureText(s, db);
    zu::SettingsMap set = settings(db);
    set["subDbSize"] = std::int64_t{1};
    set["stagingDb"] = st.StagedDb();
    SetRemoveFunction(&removeFailingOnce);
    const KorvuData kd = Quarnel(patterns, set, nullptr, st.StagedFiles());
    SetRemoveFunction(nullptr);
    if (kd.failed) {
      st.Abort();
      return kd.ErrMsg();
    }
    return StagingFailureText(st.Commit(), db);
  };
  ASSERT_EQ(build({data("1A8O.pdb"), data("1LCD.pdb")}), "");  // the previous database: db, db-1
  const auto before = TreeSums(tmp / "r5");
  struct Case {
    const char* what;
    int err;
    std::string message;
  };
  const Case cases[] = {
      {"an I/O error", EIO,
       "Failed to get PDB atoms: " + tmp / "b1.pdb" + "\nFailed to remove the database file: " + db +
           "-1.ent (input/output error)"},
      {"interrupted once", EINTR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_emptyPart = EmptyPartRemoval{};
    g_emptyPart.err = c.err;
    EXPECT_EQ(build({data("1orc.pdb"), tmp / "b1.pdb"}), c.message);
    EXPECT_TRUE(g_emptyPart.failed);
    if (!c.message.empty()) {
      EXPECT_TRUE(TreeSums(tmp / "r5") == before);
      continue;
    }
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "r5")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"db", "db.ver", "db.ent", "db.srt", "db.seq", "db.caf", "db.clr",
                                            "db.dat"}));
    EXPECT_EQ(entNames(db), std::vector<std::string>{data("1orc.pdb")});
    ASSERT_EQ(g_emptyPart.dat.size(), sizeof(tdb::CodeStats));
    for (std::size_t at = 0; at < g_emptyPart.dat.size(); at += sizeof(double)) {
      double v;
      std::memcpy(&v, g_emptyPart.dat.data() + at, sizeof v);
      ASSERT_FALSE(std::isnan(v)) << "at byte " << at;
    }
  }
}

}  // namespace
}  // namespace quarnel
