// The write-time guard: a file is opened without being emptied, checked by what it is,
// and emptied only when it passes; a refused one keeps its content and is not counted
// as written. With it, the check before the search of the same files: what a lock on an
// output means to both, and what the check costs per file already in an output folder.
#include "korvu2/output_guard.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/lock_holder.h"
#include "common/temp_dir.h"
#include "korvu2/output_paths.h"
#include "korvu2/pssm_names.h"
#include "zu/writer.h"

namespace {

namespace fs = std::filesystem;
using korvu2::OutputGuard;
using korvu2::OutputRefusal;
using korvu_test::ReadAll;
using korvu_test::TempDir;
using korvu_test::WriteAll;

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d = tmp.path();
    WriteAll(d + "/in.pdb", "the query");
    WriteAll(d + "/out.txt", "the report");
    WriteAll(d + "/err.txt", "the messages");
    WriteAll(d + "/swap", "records");
    WriteAll(d + "/old.txt", "an earlier result");
    outFd = ::open((d + "/out.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    errFd = ::open((d + "/err.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    swapFd = ::open((d + "/swap").c_str(), O_RDONLY | O_CLOEXEC);
    inFd = ::open((d + "/in.pdb").c_str(), O_RDONLY | O_CLOEXEC);
    guard.SetStreams(outFd, errFd);
    guard.AddInputFd(inFd);
    guard.SetSwapFd(swapFd);
  }
  void TearDown() override {
    for (int fd : {outFd, errFd, swapFd, inFd})
      if (fd >= 0) ::close(fd);
  }
  // Writes text to path through the guard: the refusal, or None when written.
  OutputRefusal write(const std::string& path, const std::string& text = "new") {
    OutputRefusal why = OutputRefusal::Input;
    const bool written = guard.WriteFile(path, text, why);
    EXPECT_EQ(written, why == OutputRefusal::None) << path;
    return why;
  }

  TempDir tmp;
  std::string d;
  int outFd = -1, errFd = -1, swapFd = -1, inFd = -1;
  OutputGuard guard;
};

TEST_F(GuardTest, RefusedFilesKeepTheirContent) {
  const std::string self = "/proc/self/fd/";
  fs::create_symlink("in.pdb", d + "/link-to-query");
  struct Case {
    std::string path;
    OutputRefusal why;
    std::string file;  // the file whose content must stay
    std::string content;
  };
  const Case cases[] = {
      {d + "/link-to-query", OutputRefusal::Input, d + "/in.pdb", "the query"},
      {self + std::to_string(inFd), OutputRefusal::Input, d + "/in.pdb", "the query"},
      {self + std::to_string(swapFd), OutputRefusal::Swap, d + "/swap", "records"},
      {d + "/swap", OutputRefusal::Swap, d + "/swap", "records"},
      {self + std::to_string(outFd), OutputRefusal::StdOut, d + "/out.txt", "the report"},
      {d + "/err.txt", OutputRefusal::StdErr, d + "/err.txt", "the messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(write(c.path), c.why);
    EXPECT_EQ(ReadAll(c.file), c.content);
  }
  EXPECT_EQ(korvu2::OutputRefusalText(OutputRefusal::Input), "an input file of the run");
}

// Who holds what on an output, as the check before the search and the guard at write
// time see it: another program's flock (as `flock p.txt korvu2 ...` takes it), another
// run checking the same outputs at the same moment, and a running search's swap file.
// Only the last is refused; the check never takes a lock itself.
TEST_F(GuardTest, OnlyARunningSearchsSwapFileIsRefusedForItsLock) {
  korvu2::Options o;
  o.qryPath = d + "/in.pdb";
  o.sbjPatterns = {d + "/in.pdb"};
  o.pssm_out_given = true;
  o.pssmStem = d + "/p";
  o.pssmExt = ".txt";
  o.pssm_out = o.pssmStem + "-|" + o.pssmExt;
  const std::string first = d + "/p-korvu.txt";  // the first PSSM name
  auto check = [&o] {
    std::string msg;
    algos::SwapReservation swap;
    return korvu2::CheckOutputPaths(o, msg, swap) ? std::string() : msg;
  };
  struct Case {
    const char* holder;
    std::function<bool(int)> take;  // the lock of another process; none for the checks at once
    bool refused;
  };
  const Case cases[] = {
      {"a flock by another process", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, false},
      {"another run's check at the same moment", {}, false},
      {"a running search's swap file", [](int fd) { return zu::TakeRunLock(fd) == zu::RunLock::Taken; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    WriteAll(first, "an earlier result");
    std::optional<korvu_test::LockHolder> holder;
    if (c.take) {
      holder.emplace(first, c.take);
      ASSERT_TRUE(holder->taken);
      EXPECT_EQ(check(), c.refused ? "Error: The output of -pssm_out names a file locked by a running search - " + first
                                   : "");
    } else {
      // Two checks of one output, over and over: neither ever refuses the other.
      std::atomic<int> refused{0};
      auto loop = [&] {
        for (int i = 0; i < 300; ++i) refused += !check().empty();
      };
      std::thread other(loop);
      loop();
      other.join();
      EXPECT_EQ(refused.load(), 0);
    }
    // The guard of a run that writes the file now.
    OutputGuard writer;
    OutputRefusal why = OutputRefusal::None;
    EXPECT_EQ(writer.WriteFile(first, "new", why), !c.refused);
    EXPECT_EQ(why, c.refused ? OutputRefusal::Locked : OutputRefusal::None);
    EXPECT_EQ(ReadAll(first), c.refused ? "an earlier result" : "new");
  }
}

// Counts the calls of the foundation's place tools while it lives.
std::atomic<long> g_calls{0};
zu::PlaceCalls g_real;
struct CountingCalls {
  CountingCalls() {
    g_real = zu::PlaceSystemCalls();
    zu::PlaceSystemCalls() = zu::PlaceCalls{
        [](int at, const char* p, int f, mode_t m) { return ++g_calls, g_real.openat(at, p, f, m); },
        [](int at, const char* p, struct stat* st, int f) { return ++g_calls, g_real.fstatat(at, p, st, f); },
        [](int fd, struct stat* st) { return ++g_calls, g_real.fstat(fd, st); },
        [](int at, const char* p, char* b, std::size_t n) { return ++g_calls, g_real.readlinkat(at, p, b, n); },
        [](int fd, struct flock* lk) { return ++g_calls, g_real.getlk(fd, lk); },
        [](int fd, struct flock* lk) { return ++g_calls, g_real.setlk(fd, lk); },
        [](int fd) { return ++g_calls, g_real.close(fd); },
    };
  }
  ~CountingCalls() { zu::PlaceSystemCalls() = g_real; }
};

// The check resolves an output folder once and judges each file already in it from
// there: the same few calls per file whether the folder is 1 or 27 levels deep (it was
// a walk from the root, then an open and a lock, for each file).
TEST(CheckOutputPaths, CallsPerOldFileDoNotGrowWithDepth) {
  TempDir tmp;
  constexpr int kOld = 200;
  auto callsPerFile = [&](int depth) {
    std::string folder = tmp / ("d" + std::to_string(depth));
    for (int i = 0; i < depth; ++i) folder += "/level" + std::to_string(i);
    fs::create_directories(folder);
    korvu2::Options o;
    o.qryPath = tmp / "q.pdb";
    o.sbjPatterns = {tmp / "s.pdb"};
    o.Sout_given = true;
    o.Sout = folder;
    auto count = [&] {
      std::string msg;
      const CountingCalls counting;
      g_calls = 0;
      algos::SwapReservation swap;
      EXPECT_TRUE(korvu2::CheckOutputPaths(o, msg, swap)) << msg;
      return g_calls.load();
    };
    const long empty = count();
    for (int i = 1; i <= kOld; ++i) WriteAll(folder + "/Qry-Sbj" + std::to_string(i) + ".pdb", "old");
    return double(count() - empty) / kOld;
  };
  const double shallow = callsPerFile(1), deep = callsPerFile(27);
  EXPECT_EQ(shallow, deep);
  EXPECT_LE(deep, 4.0);  // the file's status, and an open, a lock test and a close
}

TEST_F(GuardTest, TwoOutputsOfTheRunAreNeverOneFile) {
  EXPECT_EQ(write(d + "/a.txt", "first"), OutputRefusal::None);
  fs::create_symlink("a.txt", d + "/b.txt");
  EXPECT_EQ(write(d + "/b.txt", "second"), OutputRefusal::Output);
  EXPECT_EQ(ReadAll(d + "/a.txt"), "first");
  // A refused file does not count as written: the path is free for the next output.
  EXPECT_EQ(write(d + "/swap"), OutputRefusal::Swap);
  // Devices that replace nothing take any number of writes.
  EXPECT_EQ(write("/dev/null"), OutputRefusal::None);
  EXPECT_EQ(write("/dev/null"), OutputRefusal::None);
}

TEST_F(GuardTest, OpenEmptiesOnlyAFileThatPasses) {
  WriteAll(d + "/page.html", "an earlier page, longer than the new one");
  OutputRefusal why = OutputRefusal::Input;
  std::unique_ptr<zu::File> f = guard.Open(d + "/page.html", why);
  ASSERT_TRUE(f);
  EXPECT_EQ(why, OutputRefusal::None);
  EXPECT_EQ(ReadAll(d + "/page.html"), "");
  EXPECT_FALSE(f->Write(std::string_view("page")).err);
  EXPECT_TRUE(f->Close());
  EXPECT_EQ(ReadAll(d + "/page.html"), "page");
  // A path that cannot be opened is no refusal.
  EXPECT_FALSE(guard.Open(d + "/no/such/folder/x", why));
  EXPECT_EQ(why, OutputRefusal::None);
}

// A file of a name the run could not write (a superposition refused for its
// coordinates) is emptied where it exists, after the checks a write makes; a name
// without a file gets none, and a file the run must not write keeps its content.
TEST_F(GuardTest, EmptyClearsOnlyAFileThatExistsAndPasses) {
  WriteAll(d + "/old.pdb", "an earlier run's structure");
  fs::create_symlink("in.pdb", d + "/to-query.pdb");
  fs::create_symlink("nothing", d + "/dangling.pdb");
  struct Case {
    std::string path;
    bool emptied;
    OutputRefusal why;
    std::string file;     // the file to look at afterwards
    std::string content;  // its content then ("-" when no file may be there)
  };
  const Case cases[] = {
      {d + "/old.pdb", true, OutputRefusal::None, d + "/old.pdb", ""},
      {d + "/missing.pdb", true, OutputRefusal::None, d + "/missing.pdb", "-"},
      {d + "/dangling.pdb", true, OutputRefusal::None, d + "/nothing", "-"},
      {d + "/no/such/folder/x.pdb", true, OutputRefusal::None, d + "/no", "-"},
      {d + "/to-query.pdb", false, OutputRefusal::Input, d + "/in.pdb", "the query"},
      {d + "/swap", false, OutputRefusal::Swap, d + "/swap", "records"},
      {d + "/out.txt", false, OutputRefusal::StdOut, d + "/out.txt", "the report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OutputRefusal why = OutputRefusal::Output;
    EXPECT_EQ(guard.Empty(c.path, why), c.emptied);
    EXPECT_EQ(why, c.why);
    if (c.content == "-") {
      EXPECT_FALSE(fs::exists(c.file));
    } else {
      EXPECT_EQ(ReadAll(c.file), c.content);
    }
  }
  // The emptied file is the run's now: no other output may be written onto it.
  EXPECT_EQ(write(d + "/old.pdb"), OutputRefusal::Output);
}

// A file the system refuses gives its reason, for the warning that names it.
TEST_F(GuardTest, AFailedWriteGivesTheSystemsError) {
  fs::create_directory(d + "/a-folder");
  struct Case {
    std::string path;
    int err;
  };
  const Case cases[] = {
      {d + "/no/such/folder/x", ENOENT},
      {d + "/a-folder", EISDIR},
      {"/dev/full", ENOSPC},
      {d + "/written.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OutputRefusal why = OutputRefusal::Input;
    int err = -1;
    EXPECT_EQ(guard.WriteFile(c.path, "text", why, &err), c.err == 0);
    EXPECT_EQ(why, OutputRefusal::None);
    EXPECT_EQ(err, c.err);
  }
  EXPECT_EQ(korvu2::SystemError(std::make_error_code(std::errc::no_space_on_device)), ENOSPC);
  EXPECT_EQ(korvu2::SystemError(zu::ShortWriteError()), 0);
}

}  // namespace

namespace {

// The kinds of file by what a write does to them. A file the run reads is an input
// whatever it is (the check refuses a folder or a pipe named as an output too), but the
// guard judges only files whose content a write replaces; a stream takes any number of
// outputs; a device or a pipe given as the PSSM file gets no names made beside it.
TEST(FileKinds, StreamsDevicesFoldersAndFiles) {
  TempDir tmp;
  const std::string d = tmp.path();
  WriteAll(d + "/file", "x");
  fs::create_directory(d + "/dir");
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    bool stream, judged, derivedNames;
  };
  std::vector<Case> cases = {
      {d + "/missing", false, false, true}, {d + "/file", false, true, true}, {d + "/dir", false, false, true},
      {"/dev/null", true, false, false},    {d + "/fifo", true, false, false},
  };
  struct stat blk {};
  if (::stat("/dev/loop0", &blk) == 0 && S_ISBLK(blk.st_mode)) cases.push_back({"/dev/loop0", false, true, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(korvu2::PssmDerivedNamesWritten(c.path, ""), c.derivedNames);
    struct stat st {};
    if (::stat(c.path.c_str(), &st) != 0) continue;
    const unsigned type = st.st_mode & S_IFMT;
    EXPECT_EQ(korvu2::StreamType(type), c.stream);
    OutputGuard guard;
    const zu::FileId id = zu::IdOf(st);
    guard.AddInputs({id});
    EXPECT_TRUE(guard.IsInput(id));
    EXPECT_EQ(guard.Judge(id, type), c.judged ? OutputRefusal::Input : OutputRefusal::None);
  }
  EXPECT_FALSE(korvu2::StreamType(S_IFBLK));
}

}  // namespace
