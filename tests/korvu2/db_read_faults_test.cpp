// Runs whose reads of the database's files fail or come short, through the reader's
// read seam: one that could not search shows only its error and exits with 1; one whose
// report cannot read a hit's letters back stops there, names the file and exits with 1.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "common/program_run.h"
#include "common/programs.h"
#include "common/temp_dir.h"
#include "engine/tdb_reader.h"
#include "in_process.h"
#include "zu/places.h"

namespace korvu2 {
namespace {

using korvu_test::TempDir;

using in_process::Ran;

std::size_t count(const std::string& s, const std::string& x) {
  std::size_t n = 0;
  for (std::size_t p = s.find(x); p != std::string::npos; p = s.find(x, p + 1)) ++n;
  return n;
}

// The seam's fault: read number nth of one file fails with EIO, or gets a byte less
// (nth 0: none fails, the reads are only counted).
struct Fault {
  zu::FileId file;
  int nth = 0;
  bool shortRead = false;
  std::atomic<int> reads{0};
};
Fault g_fault;

std::int64_t faultyRead(tdb::FileKind, int fd, std::int64_t got) {
  if (zu::IdOfFd(fd) != g_fault.file || ++g_fault.reads != g_fault.nth) return got;
  if (g_fault.shortRead) return got - 1;
  errno = EIO;
  return -1;
}

class DbReadFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(korvu_test::QuarnelProgram())) GTEST_SKIP() << "builder program not built";
    const korvu_test::RunResult b = korvu_test::Run(
        "'" + korvu_test::QuarnelProgram() + "' '" + std::string(KORVU_TEST_DATA) + "/globins' -db '" + db + "' -t 1",
        dir.path());
    ASSERT_EQ(b.status, 0) << b.out << b.err;
  }
  void TearDown() override { algos::tdbReadHook = nullptr; }

  // Arms the seam on one file of the database.
  void arm(const std::string& file, int nth, bool shortRead) {
    const auto id = zu::IdOfPath(db + file);
    ASSERT_TRUE(id);
    g_fault.file = *id;
    g_fault.nth = nth;
    g_fault.shortRead = shortRead;
    g_fault.reads = 0;
    algos::tdbReadHook = faultyRead;
  }

  TempDir dir;
  const std::string db = dir / "gl";
  const std::string query = std::string(KORVU_TEST_DATA) + "/globins/d1mbaa_";
};

TEST_F(DbReadFaults, ARunThatCouldNotReadShowsOnlyItsError) {
  struct Case {
    const char* file;
    bool shortRead;
    const char* threads;
  };
  const Case cases[] = {{".caf", false, "1"}, {".caf", true, "4"}, {".seq", false, "4"}, {".srt", true, "1"},
                        {".ent", false, "4"}, {".dat", true, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.shortRead ? " short" : " EIO") + ", -t " + c.threads);
    arm(c.file, 1, c.shortRead);
    const Ran r = in_process::Run({query, "-db", db, "-t", c.threads});
    algos::tdbReadHook = nullptr;
    EXPECT_EQ(r.status, 1);
    const std::string err = (c.shortRead ? "Error: The database changed while it was read - "
                                         : "Error: Failed to read the database file (input/output error) - ") +
                            db + c.file;
    EXPECT_NE(r.out.find("\n\n" + err + "\n\n\x1b[1;33mRunning time"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "Error:"), 1u);
    EXPECT_EQ(r.out.find("Ranking"), std::string::npos);
    EXPECT_EQ(r.out.find("No hit"), std::string::npos);
  }
}

// The report reads the letters of each hit it details from the database (no memory
// cache): the last of those reads fails, after the list and the other hits' blocks.
TEST_F(DbReadFaults, AHitsLettersThatCannotBeReadBackStopTheReport) {
  const std::vector<std::string> args = {query, "-db", db, "-t", "1", "-mem", "F"};
  arm(".seq", 0, false);
  const Ran whole = in_process::Run(args);
  const int reads = g_fault.reads;
  ASSERT_EQ(whole.status, 0) << whole.out;
  const std::size_t blocks = count(whole.out, "## Sbjct:");
  ASSERT_GE(blocks, 2u) << whole.out;
  for (const bool shortRead : {false, true}) {
    SCOPED_TRACE(shortRead ? "short" : "EIO");
    arm(".seq", reads, shortRead);
    const Ran r = in_process::Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.out, "## Sbjct:"), blocks - 1);
    const std::string rule(80, '-');
    const std::string err = (shortRead ? "Error: The database changed while it was read - "
                                       : "Error: Failed to read the database file (input/output error) - ") +
                            db + ".seq";
    EXPECT_NE(r.out.find(rule + "\n" + err + "\n" + rule + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "Error:"), 1u);
  }
}

}  // namespace
}  // namespace korvu2
