#include "zu/fd.h"
#include "zu/console.h"
#include "zu/wholefile.h"
#include "zu/paths.h"
#include "zu/glob.h"
#include "zu/places.h"  // PlaceSystemCalls, the seam a test fills
#include "zu/reason.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <random>
#include <cstdlib>
#include <thread>
#include <vector>

#include "zu/init.h"

namespace {

// A fresh folder per test, removed afterwards.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "/zu_files_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = zu::RealPath(tmpl);
    ASSERT_FALSE(dir_.empty());
    zu::ErrMsgLevel = 1;
  }
  void TearDown() override {
    zu::ErrMsgLevel = 1;
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  void Touch(const std::string& rel, const std::string& content = "x") {
    ASSERT_EQ(zu::WriteFile(P(rel), content), static_cast<std::int64_t>(content.size()));
  }
  std::string dir_;
};

TEST_F(FilesTest, WriteFileModes) {
  struct Case {
    const char* mode;
    std::int64_t result;
    const char* after;  // file content afterwards, starting from "old"
  };
  const Case cases[] = {
      {"w", 3, "new"}, {"a", 3, "oldnew"}, {"wa", 3, "oldnew"},
      {"aw", -1, "old"}, {"x", -1, "old"}, {"", -1, "old"}, {"W", -1, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode);
    Touch("f.txt", "old");
    testing::internal::CaptureStderr();
    EXPECT_EQ(zu::WriteFile(P("f.txt"), "new", c.mode), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "bad modes print nothing";
    EXPECT_EQ(zu::ReadFile(P("f.txt")), c.after);
  }
}

TEST_F(FilesTest, WriteFileCreatesWith0644AndAppendCreates) {
  ::umask(022);
  EXPECT_EQ(zu::WriteFile(P("new.txt"), "abc", "a"), 3);
  struct stat st{};
  ASSERT_EQ(::stat(P("new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(zu::WriteFile(P("empty.txt"), ""), 0);
  EXPECT_TRUE(zu::Is_File(P("empty.txt")));
}

TEST_F(FilesTest, ErrorLinesAreGatedByErrMsgLevel) {
  const std::string missing = P("no/such/file");
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string line;
  };
  const Case cases[] = {
      {"ReadFile", [&] { EXPECT_EQ(zu::ReadFile(missing), ""); },
       "Error: Failed to read the file - " + missing + zu::Newline},
      {"FOpen", [&] { EXPECT_EQ(zu::FOpen(missing, "r"), nullptr); },
       "Error: Failed to open the file - " + missing + zu::Newline},
      {"WriteFile", [&] { EXPECT_EQ(zu::WriteFile(missing, "abc"), -1); },
       "Error: Failed to write the file (open " + missing + ": No such file or directory)." + zu::Newline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::int64_t level : {1, 0}) {
      zu::ErrMsgLevel = level;
      testing::internal::CaptureStderr();
      c.call();
      EXPECT_EQ(testing::internal::GetCapturedStderr(), level > 0 ? c.line : "");
    }
  }
}

TEST_F(FilesTest, ReadFileOfAFolderFails) {
  zu::ErrMsgLevel = 0;
  EXPECT_EQ(zu::ReadFile(dir_), "");
}

TEST_F(FilesTest, FOpenModes) {
  Touch("f.txt", "old");
  struct Case {
    const char* mode;
    bool opens;
    const char* after;
  };
  const Case cases[] = {{"r", true, "old"}, {"w", true, ""}, {"a", true, "old"},
                        {"rw", false, "old"}, {"r+", false, "old"}, {"", false, "old"}, {"R", false, "old"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode);
    Touch("f.txt", "old");
    testing::internal::CaptureStderr();
    auto f = zu::FOpen(P("f.txt"), c.mode);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(f != nullptr, c.opens);
    if (f) f->Close();
    EXPECT_EQ(zu::ReadFile(P("f.txt")), c.after);
  }
  auto a = zu::FOpen(P("f.txt"), "a");
  ASSERT_TRUE(a);
  a->Write("+1");
  a->Close();
  EXPECT_EQ(zu::ReadFile(P("f.txt")), "old+1");
  auto r = zu::FOpen(P("f.txt"), "r");
  ASSERT_TRUE(r);
  char buf[3];
  EXPECT_EQ(r->ReadAt(buf, 3, 2), 3);
  EXPECT_EQ(std::string(buf, 3), "d+1");
  EXPECT_EQ(r->ReadAt(buf, 3, 4), 1) << "short at end of file";
  EXPECT_EQ(r->Size(), 5);
}

TEST_F(FilesTest, DirectoryTests) {
  Touch("file");
  ASSERT_EQ(::symlink(P("file").c_str(), P("link").c_str()), 0);
  EXPECT_TRUE(zu::Is_File(P("link")));
  EXPECT_FALSE(zu::Is_Dir(P("file")));
  EXPECT_TRUE(zu::Is_Dir(dir_));
  EXPECT_EQ(zu::FileSize(P("file")), 1);
  EXPECT_EQ(zu::FileSize(P("missing")), 0);

  EXPECT_FALSE(zu::MkDir(dir_)) << "existing folder";
  EXPECT_TRUE(zu::Is_WritableDir(dir_));
  EXPECT_FALSE(zu::MkDir(P("file"))) << "existing file";
  EXPECT_FALSE(zu::Is_WritableDir(P("file")));
  EXPECT_FALSE(zu::MkDir(P("a/b"))) << "two missing levels";
  EXPECT_FALSE(zu::Is_Dir(P("a")));
  EXPECT_TRUE(zu::MkDir(P("a")));
  EXPECT_TRUE(zu::Is_WritableDir(P("a/b")));
  struct stat st{};
  ::umask(022);
  ASSERT_TRUE(zu::MkDir(P("c")));
  ASSERT_EQ(::stat(P("c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  zu::Remove(P("file"));
  EXPECT_FALSE(zu::Is_File(P("file")));
}

// The folder is made where there is none; where it cannot be, the system's reason, for
// the warning that names it.
TEST_F(FilesTest, MakeFolderGivesTheSystemsReason) {
  Touch("file");
  ASSERT_EQ(::mkdir(P("dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(P("dir").c_str(), P("to-dir").c_str()), 0);
  ASSERT_EQ(::symlink(P("none").c_str(), P("to-none").c_str()), 0);
  struct Case {
    std::string path;
    int err;
    bool folder;  // a folder there afterwards
  };
  const Case cases[] = {
      {P("new"), 0, true},
      {P("dir"), 0, true},
      {P("to-dir"), 0, true},
      {P("file"), EEXIST, false},
      {P("to-none"), EEXIST, false},
      {P("a/b"), ENOENT, false},
      {P("file/x"), ENOTDIR, false},
      {P("e") + std::string(1, '\0'), EINVAL, false},
  };
  ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zu::MakeFolder(c.path), c.err);
    EXPECT_EQ(zu::Is_Dir(c.path), c.folder);
  }
  EXPECT_FALSE(zu::Exists(P("e")));
  EXPECT_FALSE(zu::Exists(P("none")));
  struct stat st{};
  ASSERT_EQ(::stat(P("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(FilesTest, PathWithNulByteNamesNoFile) {
  // Cut at its NUL byte the path would name the existing file "f": it must not.
  Touch("f", "content");
  ASSERT_TRUE(zu::MkDir(P("d")));
  const std::string f = P("f") + std::string(1, '\0') + "x";
  const std::string d = P("d") + std::string(1, '\0');
  zu::ErrMsgLevel = 0;
  EXPECT_EQ(zu::ReadFile(f), "");
  EXPECT_EQ(zu::FOpen(f, "r"), nullptr);
  EXPECT_EQ(zu::FOpen(f, "w"), nullptr);
  EXPECT_EQ(zu::WriteFile(f, "new"), -1);
  EXPECT_EQ(zu::WriteFile(f, "new", "a"), -1);
  EXPECT_EQ(zu::FileSize(f), 0);
  EXPECT_FALSE(zu::Is_File(f));
  EXPECT_FALSE(zu::Is_Dir(d));
  EXPECT_FALSE(zu::MkDir(P("e") + std::string(1, '\0')));
  EXPECT_FALSE(zu::Is_Dir(P("e")));
  EXPECT_EQ(zu::RealPath(f), "");
  EXPECT_TRUE(zu::Glob(f).empty());
  EXPECT_TRUE(zu::Glob(P("*") + std::string(1, '\0')).empty());
  zu::Remove(f);
  EXPECT_EQ(zu::ReadFile(P("f")), "content") << "the file named by the cut path is untouched";
  zu::ErrMsgLevel = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(zu::WriteFile(f, "new"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Failed to write the file (open " + f + ": Invalid argument)." + zu::Newline);
}

TEST(Basename, Table) {
  struct Case {
    const char* path;
    const char* suffix;
    const char* want;
  };
  const Case cases[] = {
      {"", "", ""},          {"/x/1abc.pdb", ".pdb", "1abc"}, {"/x/.pdb", ".pdb", ""},
      {"/x/1abc.pdb", "", "1abc.pdb"}, {"a/b/", "", "b"}, {"///", "", "/"}, {"/", "", "/"},
      {"name", ".cif", "name"},  {"d.pdb/", ".pdb", "d"}, {"x.gz", "x.gz.gz", "x.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zu::Basename(c.path, c.suffix), c.want);
  }
}

TEST(SplitPath, Table) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"a/b.c", "a/", "b", ".c"}, {"b", "", "b", ""},         {"a/", "a/", "", ""},
      {"a/.c", "a/", "", ".c"},   {"x/y.tar.gz", "x/", "y.tar", ".gz"}, {"a\\b.c", "", "a\\b", ".c"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto [folder, name, ext] = zu::SplitPath(c.path);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(ext, c.ext);
  }
  EXPECT_EQ(zu::Ext("a.b/c"), "");
  EXPECT_EQ(zu::Ext("a/c.pdb.gz"), ".gz");
}

TEST(CleanPath, Table) {
  // "." and separators go; ".." stays wherever a component before it may be a link.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"/", "/"},         {"a/./b", "a/b"},   {"a//b/", "a/b"},
      {"/../x", "/x"},    {"/./../x", "/x"},  {"./", "."},        {"./s", "s"},
      {"s/", "s"},        {"a/../..", "a/../.."},                 {"../a/../b", "../a/../b"},
      {"L/..", "L/.."},   {"/a/b/../../..", "/a/b/../../.."},     {"./L//../x/.", "L/../x"},
  };
  for (auto [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(zu::CleanPath(in), want);
  }
  EXPECT_EQ(zu::JoinPath("a/", "/b"), "a/b");
  EXPECT_EQ(zu::JoinPath("", "b"), "b");
  EXPECT_EQ(zu::JoinPath("./s/", "b.pdb"), "s/b.pdb");
  EXPECT_EQ(zu::JoinPath("L/..", "prot.pdb"), "L/../prot.pdb");
}

TEST_F(FilesTest, RealPathResolvesEachComponentInTurn) {
  ASSERT_TRUE(zu::MkDir(P("folder")));
  ASSERT_TRUE(zu::MkDir(P("folder/x")));
  ASSERT_TRUE(zu::MkDir(P("folder/y")));
  // L/.. is A, not the folder L is in; M is the folder itself.
  ASSERT_TRUE(zu::MkDir(P("A")));
  ASSERT_TRUE(zu::MkDir(P("A/B")));
  ASSERT_TRUE(zu::MkDir(P("A/j")));
  Touch("f");
  ASSERT_EQ(::symlink("A/B", P("L").c_str()), 0);
  ASSERT_EQ(::symlink(P("A/B").c_str(), P("AL").c_str()), 0);
  ASSERT_EQ(::symlink(".", P("M").c_str()), 0);
  ASSERT_EQ(::symlink("../j/", P("A/B/up").c_str()), 0);  // a target with ".." and a separator
  ASSERT_EQ(::symlink("f", P("LF").c_str()), 0);
  struct Case {
    const char* rel;
    const char* want;  // relative to dir_, "" for failure
  };
  const Case cases[] = {
      {"folder/./x/../y/", "folder/y"},
      {"folder/./nox/../y/", ""},  // nox is examined before ".." removes it
      {"folder/./x/../noy/", ""},
      {"folder//x///", "folder/x"},
      {"folder/x/.", "folder/x"},
      {"folder/x/..", "folder"},
      {"L/../j", "A/j"},
      {"L/..", "A"},
      {"L/./../j/", "A/j"},
      {"M/L/../j", "A/j"},
      {"M/M/L/../../A/j", "A/j"},
      {"AL/../j", "A/j"},  // an absolute target
      {"L/up", "A/j"},
      {"L/up/..", "A"},
      {"L/../../f", "f"},
      {"j", ""},  // no lexical fold finds a j beside L
      {"f/", ""},  // a file is no folder
      {"f/.", ""},
      {"f/..", ""},
      {"LF/..", ""},
      {"LF", "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const std::string got = zu::RealPath(P(c.rel));
    EXPECT_EQ(got, std::string(c.want).empty() ? "" : P(c.want));
  }
  EXPECT_EQ(zu::RealPath(""), "");
}

TEST_F(FilesTest, RealPathOfRelativePathStartsAtTheWorkingFolder) {
  ASSERT_TRUE(zu::MkDir(P("folder")));
  ASSERT_TRUE(zu::MkDir(P("folder/y")));
  ASSERT_TRUE(zu::MkDir(P("A")));
  ASSERT_TRUE(zu::MkDir(P("A/B")));
  ASSERT_TRUE(zu::MkDir(P("A/j")));
  ASSERT_TRUE(zu::MkDir(P("j")));  // the folder a lexical fold of L/../j would give
  ASSERT_EQ(::symlink("A/B", P("L").c_str()), 0);
  ASSERT_EQ(::symlink(".", P("M").c_str()), 0);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  EXPECT_EQ(zu::RealPath("folder/./nox/../y/"), "") << "nox is examined, not folded away";
  EXPECT_EQ(zu::RealPath("."), dir_);
  EXPECT_EQ(zu::RealPath("L/../j"), P("A/j"));
  EXPECT_EQ(zu::RealPath("M/L/../j"), P("A/j"));
  EXPECT_EQ(zu::RealPath("L/.."), P("A"));
  ASSERT_EQ(::chdir(old), 0);
}

TEST(RealPath, PathThatEmptiesIsRoot) {
  for (const char* p : {"/", "/.", "/..", "//", "/./", "/../.."}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(zu::RealPath(p), "/");
  }
}

TEST_F(FilesTest, RealPathFollowsLinks) {
  ASSERT_TRUE(zu::MkDir(P("real")));
  Touch("real/f.pdb");
  ASSERT_EQ(::symlink("real", P("rel").c_str()), 0);                // relative target
  ASSERT_EQ(::symlink(P("real").c_str(), P("abs").c_str()), 0);     // absolute target
  ASSERT_EQ(::symlink("../real/f.pdb", P("real/up").c_str()), 0);  // target with ..
  EXPECT_EQ(zu::RealPath(P("rel/f.pdb")), P("real/f.pdb"));
  EXPECT_EQ(zu::RealPath(P("abs/f.pdb")), P("real/f.pdb"));
  EXPECT_EQ(zu::RealPath(P("abs/up")), P("real/f.pdb"));
  ASSERT_EQ(::symlink("missing", P("dangling").c_str()), 0);
  EXPECT_EQ(zu::RealPath(P("dangling")), "");
  ASSERT_EQ(::symlink("loop", P("loop").c_str()), 0);
  EXPECT_EQ(zu::RealPath(P("loop")), "");
}

// As many links on one path as the system follows (40, counted over the whole path),
// and no more, in both walks; the system's own lookup of each path agrees.
TEST_F(FilesTest, LinksUpToTheSystemsLimitOnOnePath) {
  // l0 -> js, lk -> l(k-1): lk is a chain of k + 1 links to the folder js; in it, m0 -> .
  // and mk -> m(k-1), so that e/l19/m20 takes 20 links and then 21 more.
  ASSERT_TRUE(zu::MkDir(P("e")));
  ASSERT_TRUE(zu::MkDir(P("e/js")));
  ASSERT_EQ(::symlink("js", P("e/l0").c_str()), 0);
  ASSERT_EQ(::symlink(".", P("e/js/m0").c_str()), 0);
  for (int k = 1; k <= 40; ++k) {
    ASSERT_EQ(::symlink(("l" + std::to_string(k - 1)).c_str(), P("e/l" + std::to_string(k)).c_str()), 0);
    ASSERT_EQ(::symlink(("m" + std::to_string(k - 1)).c_str(), P("e/js/m" + std::to_string(k)).c_str()), 0);
  }
  struct Case {
    std::string rel;
    int links;
  };
  const Case cases[] = {
      {"e/l15", 16}, {"e/l38", 39}, {"e/l39", 40}, {"e/l40", 41}, {"e/l19/m19", 40}, {"e/l19/m20", 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const bool within = c.links <= 40;
    struct stat st {};
    EXPECT_EQ(::stat(P(c.rel).c_str(), &st) == 0, within) << "the system's lookup";
    EXPECT_EQ(zu::RealPath(P(c.rel)), within ? P("e/js") : "");
    const zu::AbsolutePathResult r = zu::AbsolutePath(P(c.rel + "/new"));
    EXPECT_EQ(r.path, within ? P("e/js/new") : "");
    EXPECT_EQ(r.err, within ? 0 : ELOOP);
  }
}

// A path not there yet is what the system will reach once its missing folders are
// made: its existing beginning resolved (links and ".." as the system takes them), the
// rest added, cleaned. What the system refuses on the way is refused with its error.
TEST_F(FilesTest, AbsolutePathAddsWhatIsNotThereYet) {
  ASSERT_TRUE(zu::MkDir(P("folder")));
  ASSERT_TRUE(zu::MkDir(P("A")));
  ASSERT_TRUE(zu::MkDir(P("A/B")));
  ASSERT_TRUE(zu::MkDir(P("A/j")));
  Touch("f");
  ASSERT_EQ(::symlink("A/B", P("L").c_str()), 0);
  ASSERT_EQ(::symlink("missing/x", P("D").c_str()), 0);           // leads to no file
  ASSERT_EQ(::symlink(P("A/new").c_str(), P("DA").c_str()), 0);  // the same, absolute
  ASSERT_EQ(::symlink("loop", P("loop").c_str()), 0);
  struct Case {
    std::string rel;
    const char* want;  // relative to dir_; "" for a failure
    int err = 0;
  };
  const Case cases[] = {
      {"js2", "js2"},
      {"js2/", "js2"},
      {"js2/./sub//", "js2/sub"},
      {"folder/nox/../y", "folder/y"},  // nothing below a missing folder is a link yet
      {"folder/nox/../../A/j/new", "A/j/new"},
      {"L/../none", "A/none"},
      {"L/none/more", "A/B/none/more"},
      {"folder/nox/../../L/../none", "A/none"},  // looked up again once back where things exist
      {"D", "missing/x"},
      {"D/y", "missing/x/y"},
      {"DA", "A/new"},
      {"A/j", "A/j"},
      {"L/..", "A"},
      {"f", "f"},
      {"f/x", "", ENOTDIR},
      {"f/../x", "", ENOTDIR},
      {"f/", "", ENOTDIR},
      {"loop", "", ELOOP},
      {"loop/x", "", ELOOP},
      {std::string(256, 'n'), "", ENAMETOOLONG},
      {"folder/" + std::string(256, 'n') + "/x", "", ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const zu::AbsolutePathResult r = zu::AbsolutePath(P(c.rel));
    EXPECT_EQ(r.path, std::string(c.want).empty() ? "" : P(c.want));
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.workingFolder);
  }
  EXPECT_EQ(zu::AbsolutePath("/").path, "/");
  EXPECT_EQ(zu::AbsolutePath("/../nothing-here/x").path, "/nothing-here/x");
  EXPECT_EQ(zu::AbsolutePath("").err, ENOENT);
  // The whole path as the system bounds it: PATH_MAX bytes or more are refused whatever
  // their parts (here doubled separators before f), as stat refuses them.
  for (const std::size_t n : {std::size_t{PATH_MAX} - 1, std::size_t{PATH_MAX}, std::size_t{PATH_MAX} + 1}) {
    SCOPED_TRACE(n);
    const std::string path = dir_ + std::string(n - dir_.size() - 1, '/') + "f";
    ASSERT_EQ(path.size(), n);
    struct stat st {};
    const int statErr = ::stat(path.c_str(), &st) == 0 ? 0 : errno;
    EXPECT_EQ(statErr, n < PATH_MAX ? 0 : ENAMETOOLONG) << "the system's answer";
    const zu::AbsolutePathResult r = zu::AbsolutePath(path);
    EXPECT_EQ(r.err, statErr);
    EXPECT_EQ(r.path, statErr == 0 ? P("f") : "");
    EXPECT_EQ(zu::RealPath(path), r.path);
  }
}

// A relative path starts at the working folder; where that cannot be named (it was
// removed) the failure says so, and an absolute path does not need it.
TEST_F(FilesTest, AbsolutePathOfRelativePathStartsAtTheWorkingFolder) {
  ASSERT_TRUE(zu::MkDir(P("A")));
  ASSERT_TRUE(zu::MkDir(P("A/B")));
  ASSERT_TRUE(zu::MkDir(P("gone")));
  ASSERT_EQ(::symlink("A/B", P("L").c_str()), 0);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  EXPECT_EQ(zu::AbsolutePath("js2").path, P("js2"));
  EXPECT_EQ(zu::AbsolutePath("L/../none").path, P("A/none"));
  EXPECT_EQ(zu::AbsolutePath(".").path, dir_);
  EXPECT_EQ(zu::AbsolutePath("..").path, dir_.substr(0, dir_.rfind('/')));
  ASSERT_EQ(::chdir("gone"), 0);
  ASSERT_EQ(::rmdir(P("gone").c_str()), 0);
  std::string wd = "x";
  EXPECT_EQ(zu::WorkingFolder(wd), ENOENT);
  EXPECT_EQ(wd, "");
  for (const char* rel : {"js", ".", "../A"}) {
    SCOPED_TRACE(rel);
    const zu::AbsolutePathResult r = zu::AbsolutePath(rel);
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.err, ENOENT);
    EXPECT_TRUE(r.workingFolder);
    EXPECT_EQ(zu::RealPath(rel), "");
  }
  EXPECT_EQ(zu::AbsolutePath(P("L/../js")).path, P("A/js"));
  ASSERT_EQ(::chdir(old), 0);
}

// A working folder whose path passes the system's limit is still named, and relative
// paths in it and below it resolve: no step forms a path the system would refuse.
TEST_F(FilesTest, PathsBelowAWorkingFolderPastThePathLimit) {
  std::string deep = dir_;
  zu::Fd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < 18; ++i) {
    const std::string name = std::to_string(i) + std::string(240, 'x');
    ASSERT_EQ(::mkdirat(dir.get(), name.c_str(), 0755), 0);
    dir.reset(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.get(), 0);
    deep += "/" + name;
  }
  ASSERT_GT(deep.size(), std::size_t{PATH_MAX});
  ASSERT_EQ(::mkdirat(dir.get(), "js", 0755), 0);
  ASSERT_EQ(::symlinkat("js", dir.get(), "L"), 0);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::fchdir(dir.get()), 0);
  std::string wd;
  EXPECT_EQ(zu::WorkingFolder(wd), 0);
  EXPECT_EQ(wd, deep);
  EXPECT_EQ(zu::RealPath("js"), deep + "/js");
  EXPECT_EQ(zu::RealPath("L/."), deep + "/js");
  // Named by a whole path past the limit, the folder is what the system refuses.
  EXPECT_EQ(zu::RealPath(deep + "/L"), "");
  EXPECT_EQ(zu::AbsolutePath(deep + "/L").err, ENAMETOOLONG);
  EXPECT_EQ(zu::AbsolutePath("js2/x").path, deep + "/js2/x");
  EXPECT_EQ(zu::AbsolutePath("L/../none").path, deep + "/none");
  ASSERT_EQ(::chdir(old), 0);
}

TEST_F(FilesTest, GlobByteOrderPerFolder) {
  for (const char* f : {"b.pdb", "B.pdb", "a.pdb", "_x.pdb", "a.cif", ".hidden.pdb", "\xc3\xa9.pdb"}) Touch(f);
  ASSERT_TRUE(zu::MkDir(P("sub1")));
  ASSERT_TRUE(zu::MkDir(P("sub0")));
  Touch("sub1/z.pdb");
  Touch("sub0/y.pdb");
  Touch("sub0/x.pdb");
  Touch("subfile");  // matches sub* but is not a folder
  struct Case {
    std::string pattern;
    std::vector<std::string> want;  // relative to dir_
  };
  const Case cases[] = {
      {"*.pdb", {".hidden.pdb", "B.pdb", "_x.pdb", "a.pdb", "b.pdb", "\xc3\xa9.pdb"}},
      {"[ab].*", {"a.cif", "a.pdb", "b.pdb"}},
      {"[^ab].pdb", {"B.pdb", "\xc3\xa9.pdb"}},
      {"[a-b].pdb", {"a.pdb", "b.pdb"}},
      {"sub*/*.pdb", {"sub0/x.pdb", "sub0/y.pdb", "sub1/z.pdb"}},
      {"a.pdb", {"a.pdb"}},
      {"none.pdb", {}},
      {"*.none", {}},
      {"[ab.pdb", {}},   // malformed
      {"a.pdb\\", {}},   // malformed
      {"\\a.pdb", {"a.pdb"}},
      {"?.pdb", {"B.pdb", "a.pdb", "b.pdb", "\xc3\xa9.pdb"}},  // "?" is one character
      {"[\xc3\xa0-\xc3\xaf].pdb", {"\xc3\xa9.pdb"}},
      {"*x*", {"_x.pdb"}},
      {"*.p*b", {".hidden.pdb", "B.pdb", "_x.pdb", "a.pdb", "b.pdb", "\xc3\xa9.pdb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(P(w));
    EXPECT_EQ(zu::Glob(P(c.pattern)), want);
  }
  EXPECT_EQ(zu::Glob(P("*.pdb")), zu::Glob(P("*.pdb"))) << "deterministic";
}

// A name that exists is that file or folder, whatever bytes of the pattern syntax it
// holds; only a name that does not exist is a pattern.
TEST_F(FilesTest, ExistingNamesWithPatternBytesAreThemselves) {
  for (const char* f : {"x[1].pdb", "x1.pdb", "a*.pdb", "ab.pdb", "q?.pdb", "qq.pdb", "b[.pdb", "c\\.pdb",
                        "d[1]/y.pdb", "d[1]/z.cif", "d1/w.pdb"}) {
    const std::string rel(f);
    if (const auto slash = rel.find('/'); slash != std::string::npos) zu::MkDir(P(rel.substr(0, slash)));
    Touch(f);
  }
  ASSERT_EQ(::symlink("nowhere", P("l[0]").c_str()), 0);  // a dangling link exists as a name
  struct Case {
    std::string pattern;
    std::vector<std::string> want;  // relative to dir_
  };
  const Case cases[] = {
      {"x[1].pdb", {"x[1].pdb"}},  // not x1.pdb
      {"x[2].pdb", {}},            // no such name: a pattern that matches nothing
      {"x[0-9].pdb", {"x1.pdb"}},  // no such name: a pattern
      {"a*.pdb", {"a*.pdb"}},
      {"q?.pdb", {"q?.pdb"}},
      {"b[.pdb", {"b[.pdb"}},      // malformed as a pattern, but the file exists
      {"c\\.pdb", {"c\\.pdb"}},
      {"d[1]", {"d[1]"}},
      {"d[1]/*.pdb", {"d[1]/y.pdb"}},  // the folder part names an existing folder
      {"d[0-9]/*.pdb", {"d1/w.pdb"}},
      {"l[0]", {"l[0]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(P(w));
    EXPECT_EQ(zu::Glob(P(c.pattern)), want);
  }
}

TEST(GlobMatch, AgreesWithFnmatchOnRandomAsciiPatterns) {
  std::mt19937 rng(7);
  const char* atoms[] = {"a", "b", "*", "?", "[ab]", "[^a]", "[a-b]", "\\*", "c"};
  for (int round = 0; round < 20000; ++round) {
    std::string pat, name;
    for (int k = static_cast<int>(rng() % 5); k > 0; --k) pat += atoms[rng() % std::size(atoms)];
    for (int k = static_cast<int>(rng() % 7); k > 0; --k) name += "ab*c"[rng() % 4];
    SCOPED_TRACE(pat + " ~ " + name);
    ASSERT_EQ(zu::GlobMatch(pat, name), fnmatch(pat.c_str(), name.c_str(), 0) == 0);
  }
}

TEST_F(FilesTest, GlobRelativeAndTrailingSlash) {
  Touch("q.pdb");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  EXPECT_EQ(zu::Glob("*.pdb"), std::vector<std::string>{"q.pdb"});
  EXPECT_EQ(zu::Glob("./*.pdb"), std::vector<std::string>{"q.pdb"});
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(zu::Glob(dir_ + "//*.pdb"), std::vector<std::string>{P("q.pdb")});
}

// A folder reached through a link and "..": the names are joined to the folder as it
// was given, so each path names the file that was listed, not one the text would fold to.
TEST_F(FilesTest, GlobThroughALinkAndDotDot) {
  ASSERT_TRUE(zu::MkDir(P("A")));
  ASSERT_TRUE(zu::MkDir(P("A/B")));
  Touch("A/prot.pdb", "the file in A");
  Touch("prot.pdb", "the file beside L");
  ASSERT_EQ(::symlink("A/B", P("L").c_str()), 0);  // L/.. is A
  ASSERT_EQ(::symlink(".", P("M").c_str()), 0);
  struct Case {
    std::string pattern;
    std::vector<std::string> want;  // relative to dir_
  };
  const Case cases[] = {
      {"L/../*.pdb", {"L/../prot.pdb"}},
      {"L/..//*.pdb", {"L/../prot.pdb"}},
      {"L/./../*.pdb", {"L/../prot.pdb"}},
      {"M/L/../*", {"M/L/../B", "M/L/../prot.pdb"}},
      {"L/../prot.pdb", {"L/../prot.pdb"}},  // a literal path is itself
      {"L/../[p]rot.pdb", {"L/../prot.pdb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(P(w));
    const std::vector<std::string> got = zu::Glob(P(c.pattern));
    EXPECT_EQ(got, want);
    for (const std::string& g : got) {
      if (g.ends_with("prot.pdb")) {
        EXPECT_EQ(zu::ReadFile(g), g.find("L/..") != std::string::npos ? "the file in A" : "the file beside L");
      }
    }
  }
}

// When nothing matches, the system's reason why a path could not be looked at, but
// none for a path where nothing is.
TEST_F(FilesTest, GlobTellsWhyNothingWasLookedAt) {
  Touch("f");
  const std::string tooLong(300, 'n');  // longer than a name may be
  struct Case {
    std::string pattern;
    int err;
  };
  const Case cases[] = {
      {tooLong, ENAMETOOLONG},
      {tooLong + "/*.pdb", ENAMETOOLONG},  // the folder part
      {"[n]" + tooLong, 0},                // a pattern, which matches no name in the folder
      {"none.pdb", 0},
      {"none/*.pdb", 0},
      {"f/x.pdb", 0},  // below a file: nothing is there
      {"f/*.pdb", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    int err = -1;
    EXPECT_TRUE(zu::Glob(P(c.pattern), err).empty());
    EXPECT_EQ(err, c.err);
  }
  int err = -1;
  EXPECT_EQ(zu::Glob(P("f"), err), std::vector<std::string>{P("f")});
  EXPECT_EQ(err, 0);
  EXPECT_EQ(zu::NotFoundReason(ENAMETOOLONG), " (file name too long)");
  for (const int e : {0, ENOENT, ENOTDIR}) EXPECT_EQ(zu::NotFoundReason(e), "") << e;
  EXPECT_EQ(zu::LookupError(P(tooLong)), ENAMETOOLONG);
  EXPECT_EQ(zu::LookupError(P("f")), 0);
}

// ---- console writes ----

TEST(Console, PartialWritesToANonBlockingPipeLoseNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string sent(3 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);
  std::string got;
  std::jthread reader([&] {
    char buf[1000];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);  // small reads: many partial writes
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  {
    zu::File out(fds[1], "pipe");
    zu::WriteResult r = out.Write(sent);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, static_cast<std::int64_t>(sent.size()));
  }  // closes the write end
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(got == sent);
}

TEST(Console, ClosedPipeIsAStickyErrorNotASignal) {
  char arg0[] = "zu_tests";
  char* argv[] = {arg0, nullptr};
  zu::Init(1, argv);  // ignores SIGPIPE
  EXPECT_EQ(zu::CmdArgs, std::vector<std::string>{"zu_tests"});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The reader takes the first bytes, then goes away (like head).
  zu::File out(fds[1], "pipe");
  zu::Writer w = zu::NewWriter(&out);
  w.WriteString("first line\n");
  w.Flush();
  char buf[64];
  ASSERT_EQ(::read(fds[0], buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf, 11), "first line\n");
  ::close(fds[0]);
  w.WriteString("second line\n");
  w.Flush();
  EXPECT_TRUE(w.Err() == std::errc::broken_pipe) << w.Err().message();
  EXPECT_EQ(w.WriteString("more").n, 0);
}

TEST(Console, ShorthandLayouts) {
  testing::internal::CaptureStdout();
  zu::Print("a", 1, std::vector<int>{2, 3});
  zu::Println("b", 4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "a1{2, 3}b 4" + zu::Newline);
  testing::internal::CaptureStderr();
  zu::StdErr("e", 5, zu::Newline);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "e5" + zu::Newline);
}

// ---- Exit ----

struct NoisyStatic {
  ~NoisyStatic() { zu::WriteStderr("static destructor ran"); }
};

TEST(ExitDeathTest, StatusAndTextTable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Print goes to stdout; the child redirects it to stderr where the matcher looks.
  auto viaStderr = [] {
    std::fflush(stdout);
    ::dup2(2, 1);
  };
  EXPECT_EXIT((viaStderr(), zu::Exit("bye\n")), testing::ExitedWithCode(0), "^bye\n$");
  EXPECT_EXIT((viaStderr(), zu::Exit()), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT((viaStderr(), zu::Exit(3)), testing::ExitedWithCode(3), "^3$");
  EXPECT_EXIT((viaStderr(), zu::Exit(std::int64_t{4})), testing::ExitedWithCode(4), "^4$");
  EXPECT_EXIT((viaStderr(), zu::Exit(std::uint8_t{5})), testing::ExitedWithCode(5), "^5$");
  EXPECT_EXIT((viaStderr(), zu::Exit(std::int16_t{6})), testing::ExitedWithCode(0), "^6$") << "int16 is not a status";
  EXPECT_EXIT((viaStderr(), zu::Exit(7, 8)), testing::ExitedWithCode(0), "^78$");
}

TEST(ExitDeathTest, EndsWithoutStaticDestructorsWhileThreadsRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    static NoisyStatic noisy;
    (void)noisy;
    std::thread([] {
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }).detach();
    zu::StdoutWriter.WriteString("never flushed");
    zu::Exit();
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^$");
}

}  // namespace

// ---- small files and the system's reason ----

TEST_F(FilesTest, ReadSmallFileTakesOnlyASmallRegularFileWhole) {
  const std::string f = dir_ + "/small", link = dir_ + "/link", sub = dir_ + "/sub";
  ASSERT_EQ(zu::WriteFile(f, std::string("ab\0c", 4)), 4);
  ASSERT_EQ(::symlink(f.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  EXPECT_EQ(zu::ReadSmallFile(f, 4), std::optional<std::string>(std::string("ab\0c", 4)));
  EXPECT_EQ(zu::ReadSmallFile(f, 3), std::nullopt);  // larger than the limit
  EXPECT_EQ(zu::ReadSmallFile(link, 64), std::nullopt);
  EXPECT_EQ(zu::ReadSmallFile(sub, 64), std::nullopt);
  EXPECT_EQ(zu::ReadSmallFile(dir_ + "/none", 64), std::nullopt);
  ASSERT_EQ(zu::WriteFile(f, ""), 0);
  EXPECT_EQ(zu::ReadSmallFile(f, 0), std::optional<std::string>(""));
}

TEST_F(FilesTest, ReadSmallFileReadsPastTheSizeItWasShown) {
  // A /proc file shows size 0 whatever it holds, as a file that grew after its size
  // was taken would: the content is read to its end, and is too large past the limit.
  const std::string proc = "/proc/sys/kernel/ostype";
  struct stat st {};
  if (::stat(proc.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) GTEST_SKIP() << "no " << proc;
  const std::string whole = zu::ReadFile(proc);
  ASSERT_GT(whole.size(), 1u);
  EXPECT_EQ(zu::ReadSmallFile(proc, whole.size()), std::optional<std::string>(whole));
  EXPECT_EQ(zu::ReadSmallFile(proc, whole.size() + 100), std::optional<std::string>(whole));
  EXPECT_EQ(zu::ReadSmallFile(proc, whole.size() - 1), std::nullopt);
  EXPECT_EQ(zu::ReadSmallFile(proc, 0), std::nullopt);
}

TEST_F(FilesTest, PositionedReadsAndWholeWrites) {
  const std::string f = P("data");
  const zu::Fd w(::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_GE(w.get(), 0);
  const std::string content(200000, 'k');  // more than one read's buffer
  ASSERT_TRUE(zu::WriteAll(w.get(), content.data(), content.size()));
  ASSERT_TRUE(zu::WriteAll(w.get(), "tail", 4));
  const zu::Fd r(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(r.get(), 0);
  char buf[8] = {};
  struct Case {
    std::int64_t off;
    std::size_t n;
    std::int64_t got;
  } cases[] = {{0, 4, 4}, {200000, 8, 4}, {200004, 8, 0}, {300000, 8, 0}, {-1, 4, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.off);
    EXPECT_EQ(zu::ReadAt(r.get(), buf, c.n, c.off), c.got);
  }
  EXPECT_EQ(zu::ReadAt(r.get(), buf, 4, 199998), 4);
  EXPECT_EQ(std::string(buf, 4), "kkta");
  EXPECT_EQ(zu::ReadAt(-1, buf, 4, 0), -1);
  errno = 0;
  EXPECT_FALSE(zu::WriteAll(r.get(), "x", 1));  // open for reading only
  EXPECT_EQ(errno, EBADF);

  // From the start by position: the descriptor's offset plays no part, nor moves.
  ASSERT_EQ(::lseek(r.get(), 7, SEEK_SET), 7);
  EXPECT_EQ(zu::ReadFromStart(r.get(), 3), std::optional<std::string>("kkk"));
  EXPECT_EQ(zu::ReadFromStart(r.get(), -1), std::optional<std::string>(content + "tail"));
  EXPECT_EQ(zu::ReadFromStart(r.get(), 1 << 20), std::optional<std::string>(content + "tail"));
  EXPECT_EQ(zu::ReadFromStart(r.get(), 0), std::optional<std::string>(""));
  EXPECT_EQ(::lseek(r.get(), 0, SEEK_CUR), 7);
  EXPECT_EQ(zu::ReadFromStart(-1, 3), std::nullopt);
  EXPECT_EQ(zu::ReadFromStart(w.get(), 3), std::nullopt);  // open for writing only
}

TEST_F(FilesTest, FileClosesThroughTheDescriptorOwner) {
  // One close path: a File's descriptor is closed by Fd, through the counted calls;
  // a File that does not own its descriptor leaves it open.
  static int closes = 0;
  zu::PlaceCalls& calls = zu::PlaceSystemCalls();
  const zu::PlaceCalls saved = calls;
  calls.close = [](int fd) {
    ++closes;
    return ::close(fd);
  };
  Touch("f");
  closes = 0;
  {
    zu::File owned(::open(P("f").c_str(), O_RDONLY | O_CLOEXEC), P("f"));
    ASSERT_GE(owned.Fd(), 0);
  }
  EXPECT_EQ(closes, 1);
  {
    zu::File owned(::open(P("f").c_str(), O_RDONLY | O_CLOEXEC), P("f"));
    EXPECT_TRUE(owned.Close());
    EXPECT_FALSE(owned.Close());  // already closed
  }
  EXPECT_EQ(closes, 2);
  const int fd = ::open(P("f").c_str(), O_RDONLY | O_CLOEXEC);
  {
    zu::File borrowed(fd, P("f"), false);
    EXPECT_TRUE(borrowed.Close());
  }
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);  // still open
  zu::Fd held(fd);
  EXPECT_TRUE(held.close());
  EXPECT_FALSE(held.close());
  EXPECT_EQ(closes, 3);
  calls = saved;
}

// One close rule: never tried again, and a close that a signal interrupts counts as
// done (the descriptor is gone by then); any other error is the caller's.
TEST_F(FilesTest, AnInterruptedCloseCountsAsDone) {
  static int calls = 0, fail = 0;
  zu::PlaceCalls& sys = zu::PlaceSystemCalls();
  const zu::PlaceCalls saved = sys;
  sys.close = [](int fd) {
    ++calls;
    ::close(fd);  // gone, whatever the result says
    if (fail == 0) return 0;
    errno = fail;
    return -1;
  };
  Touch("f");
  const struct {
    int err;  // what close reports
    int want;
  } cases[] = {{0, 0}, {EINTR, 0}, {EIO, EIO}, {ENOSPC, ENOSPC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    fail = c.err;
    calls = 0;
    EXPECT_EQ(zu::CloseFd(::open(P("f").c_str(), O_RDONLY | O_CLOEXEC)), c.want);
    zu::Fd fd(::open(P("f").c_str(), O_RDONLY | O_CLOEXEC));
    errno = 0;
    EXPECT_EQ(fd.close(), c.want == 0);
    if (c.want != 0) {
      EXPECT_EQ(errno, c.want);
    }
    zu::File file(::open(P("f").c_str(), O_RDONLY | O_CLOEXEC), P("f"));
    EXPECT_EQ(file.Close(), c.want == 0);
    EXPECT_EQ(calls, 3);  // once each
  }
  sys = saved;
  EXPECT_EQ(zu::CloseFd(-1), EBADF);
}

// The count of open descriptors follows what the process opens and closes, and a
// listing says why a folder cannot be listed.
// What the seam of the next test does: the path whose file a FIFO replaces between the
// look and the open, and the calls made.
struct RegularFileCalls {
  std::string swapped;
  bool wouldWait = false;  // an open of the swapped FIFO that would wait for a writer
  int looks = 0, opens = 0, fstats = 0;
};
RegularFileCalls g_regular;

// Only a regular file is opened, and the file judged is the one opened: a FIFO put in
// a file's place after the look is refused at once, never waited on. A look, an open
// and a look at what was opened, each one call through the counted seam.
TEST_F(FilesTest, OpenRegularFileOpensOnlyARegularFileAndJudgesTheOneItOpened) {
  Touch("f", "abc");
  Touch("g");
  ASSERT_EQ(::mkdir(P("d").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", P("tofifo").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", P("dangling").c_str()), 0);
  zu::PlaceCalls& sys = zu::PlaceSystemCalls();
  const zu::PlaceCalls saved = sys;
  sys.fstatat = [](int at, const char* p, struct stat* st, int f) { return ++g_regular.looks, ::fstatat(at, p, st, f); };
  sys.fstat = [](int fd, struct stat* st) { return ++g_regular.fstats, ::fstat(fd, st); };
  sys.openat = [](int at, const char* p, int f, mode_t m) {
    ++g_regular.opens;
    if (p == g_regular.swapped) {
      ::unlink(p);
      ::mkfifo(p, 0644);
      // Opened so, it would wait for a writer without end: refused here instead.
      if (!(f & O_NONBLOCK)) {
        g_regular.wouldWait = true;
        errno = EAGAIN;
        return -1;
      }
    }
    return ::openat(at, p, f, m);
  };
  using F = zu::RegularFile::Fault;
  struct Case {
    const char* what;
    std::string path;
    bool swap, blocking;
    F fault;
    int err;
    int opens;  // 0: refused by the look
  };
  const Case cases[] = {
      {"a regular file", P("f"), false, false, F::None, 0, 1},
      {"one whose reads wait", P("f"), false, true, F::None, 0, 1},
      {"a folder", P("d"), false, false, F::Folder, EISDIR, 0},
      {"a FIFO", P("fifo"), false, false, F::NotRegular, 0, 0},
      {"a link to a FIFO", P("tofifo"), false, false, F::NotRegular, 0, 0},
      {"a device", "/dev/null", false, false, F::NotRegular, 0, 0},
      {"missing", P("none"), false, false, F::Failed, ENOENT, 0},
      {"a dangling link", P("dangling"), false, false, F::Failed, ENOENT, 0},
      {"under a file", P("f/x"), false, false, F::Failed, ENOTDIR, 0},
      {"a path holding NUL", P(std::string("f\0x", 3)), false, false, F::Failed, ENOENT, 0},
      {"a FIFO put in its place after the look", P("g"), true, false, F::NotRegular, 0, 1},
      {"the same, with reads that wait", P("g"), true, true, F::NotRegular, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_regular = RegularFileCalls{};
    if (c.swap) {
      ::unlink(c.path.c_str());
      Touch("g");
      g_regular = RegularFileCalls{};
      g_regular.swapped = c.path;
    }
    const zu::RegularFile r = zu::OpenRegularFile(c.path, c.blocking);
    EXPECT_FALSE(g_regular.wouldWait);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.fd.get() >= 0, c.fault == F::None);
    EXPECT_EQ(g_regular.looks, c.path.find('\0') == std::string::npos ? 1 : 0);
    EXPECT_EQ(g_regular.opens, c.opens);
    EXPECT_EQ(g_regular.fstats, c.opens);
    if (r.fd.get() < 0) continue;
    EXPECT_EQ(r.size, 3);
    EXPECT_EQ(::fcntl(r.fd.get(), F_GETFD), FD_CLOEXEC);
    EXPECT_EQ((::fcntl(r.fd.get(), F_GETFL) & O_NONBLOCK) != 0, !c.blocking);
    EXPECT_EQ(zu::ReadFromStart(r.fd.get(), -1, r.size), "abc");
  }
  sys = saved;
}

TEST_F(FilesTest, OpenDescriptorsAndFolderListings) {
  const std::int64_t before = zu::OpenDescriptors();
  EXPECT_GE(before, 3);
  EXPECT_LE(before, zu::DescriptorLimit());
  {
    std::vector<zu::Fd> more;
    for (int i = 0; i < 5; ++i) more.emplace_back(::open(dir_.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(zu::OpenDescriptors(), before + 5);
  }
  EXPECT_EQ(zu::OpenDescriptors(), before);
  // One above the limit takes none of its room: the limit bounds the numbers.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_cur > 700) {
    struct rlimit low = saved;
    low.rlim_cur = 500;
    auto countAtLow = [&] {
      EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
      EXPECT_EQ(zu::DescriptorLimit(), 500);
      const std::int64_t n = zu::OpenDescriptors();
      EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
      return n;
    };
    zu::Fd high(::fcntl(0, F_DUPFD_CLOEXEC, 600));
    ASSERT_GE(high.get(), 600);
    const std::int64_t withHigh = zu::OpenDescriptors(), withHighAtLow = countAtLow();
    high.reset();
    EXPECT_EQ(zu::OpenDescriptors(), withHigh - 1);
    EXPECT_EQ(countAtLow(), withHighAtLow);
  }

  Touch("b");
  Touch("a");
  ASSERT_EQ(::mkdir(P("sub").c_str(), 0755), 0);
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(zu::ListFolder(dir_, names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "sub"}));
  const struct {
    std::string dir;
    int err;
  } cases[] = {{P("missing"), ENOENT}, {P("a"), ENOTDIR}, {P("sub") + std::string(1, '\0'), EINVAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    names = {"stale"};
    EXPECT_EQ(zu::ListFolder(c.dir, names), c.err);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(zu::FolderNames(c.dir).empty());
  }
}

TEST_F(FilesTest, SmallPathRules) {
  Touch("file");
  ASSERT_EQ(::symlink("missing", P("dangling").c_str()), 0);
  ASSERT_EQ(::mkdir(P("sub").c_str(), 0755), 0);
  const struct {
    std::string path;
    bool exists, isFile;
  } cases[] = {
      {P("file"), true, true},       {P("dangling"), true, false}, {P("sub"), true, false},
      {P("missing"), false, false},  {"", false, false},
      {P("file") + std::string(1, '\0') + "x", false, false},  // would reach the system as "file"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zu::Exists(c.path), c.exists);
    EXPECT_EQ(zu::Is_File(c.path), c.isFile);
    EXPECT_EQ(zu::NamesNoFile(c.path), c.path.find('\0') != std::string::npos);
  }
  EXPECT_TRUE(zu::NamesNoFile(std::string_view("\0", 1)));
  EXPECT_FALSE(zu::NamesNoFile(""));
}

TEST(ReasonOf, LowerCaseFirstUnlessAnAcronym) {
  EXPECT_EQ(zu::ReasonOf(ENOSPC), "no space left on device");
  EXPECT_EQ(zu::ReasonOf(EIO), "input/output error");
  EXPECT_EQ(zu::ReasonOf(EDOTDOT), "RFS specific error");
  EXPECT_EQ(zu::InParens(ENOSPC), " (no space left on device)");
  EXPECT_EQ(zu::InParens(EDOTDOT), " (RFS specific error)");
}

TEST(FolderAndName, SplitsAtTheLastSeparator) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"db", "", "db"},          {"d/db", "d/", "db"},   {"/db", "/", "db"},
      {"a/b/c.swp", "a/b/", "c.swp"}, {"d/", "d/", ""}, {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zu::FolderAndName(c.path), std::make_pair(std::string(c.folder), std::string(c.name)));
    EXPECT_EQ(zu::FolderPart(c.path), *c.folder ? std::string(c.folder) : std::string("."));
  }
}
