// The run flow: the end of a run with a swap file, whose file is let go before the run's
// errors are shown.
#include "korvu2/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "engine/swap_file.h"  // swapCleanUpFault
#include "in_process.h"

namespace korvu2 {
namespace {

namespace fs = std::filesystem;

using in_process::Ran;

// A swap file the run cannot remove at its end (or a user's it cannot empty) is named
// among the run's errors, before the running time, and the run exits with 1; the file
// stays. Everything else of the report is as a run whose removal succeeds writes it,
// and one whose removal is interrupted once is that run.
TEST(RunSearch, SwapFileLeftBehindIsNamedAmongTheErrors) {
  const ProgramTexts& texts = in_process::Texts();
  const std::string data = KORVU_TEST_DATA;
  const std::string q = data + "/1A8O.pdb";
  korvu_test::TempDir dir;
  const std::string swp = dir / "s.swp";
  const std::string noDb = dir / "no/db";
  const std::string rule = texts.singleRule;
  const std::string removeFailed = "Error: Failed to remove the swap file (input/output error) - " + swp;
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before -swp
    bool userFile;
    bool records;  // the search writes records to the file
    int fault;  // of the clean-up call, every time; EINTR only once
    std::string block;       // the error block of the run whose clean-up succeeds
    std::string faultBlock;  // ... and of the run whose clean-up fails
  };
  const Case cases[] = {
      {"search, removal fails", {q, q, data + "/1A8O.cif"}, false, true, EIO, "",
       rule + removeFailed + "\n" + rule + "\n"},
      {"search, removal interrupted once", {q, q, data + "/1A8O.cif"}, false, true, EINTR, "", ""},
      {"search in a database that is not there", {q, "-db", noDb}, false, false, EIO,
       "\nError: Database file not found - " + noDb + ".dat\n\n",
       "\nError: Database file not found - " + noDb + ".dat\n" + removeFailed + "\n\n"},
      {"pairwise run, the check's file", {q, data + "/1A8O.cif"}, false, false, EIO, "",
       rule + removeFailed + "\n" + rule + "\n"},
      {"search, the user's file cannot be emptied", {q, q, data + "/1A8O.cif"}, true, true, EIO, "",
       rule + "Error: Failed to empty the swap file (input/output error) - " + swp + "\n" + rule + "\n"},
  };
  const std::string timeLine = "\x1b[1;33mRunning time: T sec\x1b[0m\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-swp", swp});
    if (c.userFile) korvu_test::WriteAll(swp, "");
    const Ran clean = in_process::Run(args);
    EXPECT_EQ(clean.status, c.block.empty() ? 0 : 1);
    EXPECT_EQ(fs::exists(swp), c.userFile);
    const std::string tail = c.block + timeLine;
    ASSERT_GE(clean.out.size(), tail.size());
    EXPECT_EQ(clean.out.substr(clean.out.size() - tail.size()), tail);
    const std::string head = clean.out.substr(0, clean.out.size() - tail.size());

    const bool once = c.fault == EINTR;
    int tries = 0;
    algos::swapCleanUpFault = [&] { return !once || tries++ == 0 ? c.fault : 0; };
    const Ran faulted = in_process::Run(args);
    algos::swapCleanUpFault = nullptr;
    const bool failed = !c.faultBlock.empty();
    EXPECT_EQ(faulted.status, failed || !c.block.empty() ? 1 : 0);
    EXPECT_EQ(faulted.out, head + (failed ? c.faultBlock : c.block) + timeLine);
    EXPECT_EQ(faulted.err, "");
    EXPECT_EQ(faulted.msg, "");
    // Left as the run wrote it (a run that made it and wrote nothing leaves it empty).
    EXPECT_EQ(fs::exists(swp), failed || c.userFile);
    if (fs::exists(swp)) {
      EXPECT_EQ(fs::file_size(swp) > 0, failed && c.records);
    }
    fs::remove(swp);
  }
}

}  // namespace
}  // namespace korvu2
