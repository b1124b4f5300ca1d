// Where a result file lands (ResolveOutputPlace, NewNameIn) and the write-time guard:
// a file is opened without being emptied, checked by what it is, and emptied only when
// it passes; a refused one keeps its content and is not counted as written.
#include "korvu2/output_guard.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using korvu2::FileId;
using korvu2::NewNameIn;
using korvu2::OutputGuard;
using korvu2::OutputPlace;
using korvu2::OutputRefusal;
using korvu2::ResolveOutputPlace;
using korvu_test::ReadAll;
using korvu_test::TempDir;
using korvu_test::WriteAll;

FileId idOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return FileId(st.st_dev, st.st_ino);
}

TEST(OutputPlace, SpellingsOfOnePlaceAreEqual) {
  TempDir tmp;
  const std::string d = tmp.path();
  fs::create_directories(d + "/o/sub");
  fs::create_directory_symlink("o", d + "/lo");
  WriteAll(d + "/o/f.txt", "x");
  fs::create_hard_link(d + "/o/f.txt", d + "/hard.txt");
  fs::create_symlink("o/new.txt", d + "/dangling");
  fs::create_symlink("loop", d + "/loop");
  const auto f = ResolveOutputPlace(d + "/o/f.txt");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->exists);
  EXPECT_EQ(f->type, unsigned{S_IFREG});
  EXPECT_EQ(f->id, idOf(d + "/o/f.txt"));
  // A file not made yet: its nearest existing folder and the rest of the path.
  const auto n = ResolveOutputPlace(d + "/o/new.txt");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->exists);
  EXPECT_EQ(n->id, idOf(d + "/o"));
  EXPECT_EQ(n->rest, "new.txt");
  struct Spelling {
    std::string path;
    const OutputPlace& is;
  };
  const Spelling spellings[] = {
      {d + "/lo/f.txt", *f},     {d + "//o/./sub/../f.txt", *f}, {d + "/lo/sub/../f.txt", *f},
      {d + "/hard.txt", *f},     {d + "/lo/new.txt", *n},        {d + "/dangling", *n},
      {d + "/o/sub/../new.txt", *n},
  };
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.path);
    const auto p = ResolveOutputPlace(s.path);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, s.is);
  }
  const auto deep = ResolveOutputPlace(d + "/lo/h/sup/../sup/Qry.pdb");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->id, idOf(d + "/o"));
  EXPECT_EQ(deep->rest, "h/sup/Qry.pdb");
  // Paths that cannot be resolved.
  EXPECT_FALSE(ResolveOutputPlace(d + "/loop"));
  EXPECT_FALSE(ResolveOutputPlace(d + "/o/f.txt/x"));
  EXPECT_FALSE(ResolveOutputPlace(d + "/o/" + std::string(300, 'n')));
  EXPECT_FALSE(ResolveOutputPlace(""));
}

TEST(OutputPlace, NewNamesInAFolder) {
  TempDir tmp;
  const std::string d = tmp.path();
  fs::create_directories(d + "/o");
  const auto o = ResolveOutputPlace(d + "/o");
  const auto missing = ResolveOutputPlace(d + "/m");
  ASSERT_TRUE(o && missing);
  auto nameIn = [](const std::string& path, const OutputPlace& folder) {
    const auto p = ResolveOutputPlace(path);
    return p ? NewNameIn(*p, folder) : std::nullopt;
  };
  EXPECT_EQ(nameIn(d + "/o/Qry-Sbj1.pdb", *o), "Qry-Sbj1.pdb");
  EXPECT_EQ(nameIn(d + "/o/x/Qry-Sbj1.pdb", *o), std::nullopt);
  EXPECT_EQ(nameIn(d + "/m/Qry-Sbj1.pdb", *missing), "Qry-Sbj1.pdb");
  EXPECT_EQ(nameIn(d + "/mm/Qry-Sbj1.pdb", *missing), std::nullopt);
  EXPECT_EQ(nameIn(d + "/m", *missing), std::nullopt);
  WriteAll(d + "/o/old.pdb", "x");
  EXPECT_EQ(nameIn(d + "/o/old.pdb", *o), std::nullopt);  // exists: compared by identity
}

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

TEST_F(GuardTest, AFileLockedByARunningSearchIsRefused) {
  const int holder = ::open((d + "/old.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(write(d + "/old.txt"), OutputRefusal::Locked);
  EXPECT_EQ(ReadAll(d + "/old.txt"), "an earlier result");
  EXPECT_TRUE(korvu2::LockedByARun(d + "/old.txt"));
  ::close(holder);
  EXPECT_FALSE(korvu2::LockedByARun(d + "/old.txt"));
  // Free again: written, and emptied first.
  EXPECT_EQ(write(d + "/old.txt", "short"), OutputRefusal::None);
  EXPECT_EQ(ReadAll(d + "/old.txt"), "short");
  // The guard's own test leaves no lock behind.
  EXPECT_FALSE(korvu2::LockedByARun(d + "/old.txt"));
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

}  // namespace
