// Files by what they are: where a write to a path lands (ResolveOutputPlace, from the
// working folder or from a folder held open, and NewNameIn), and the run lock, which a
// check tests without taking and which no other kind of lock looks like.
#include "zu/places.h"
#include "zu/fd.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/lock_holder.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using korvu_test::TempDir;
using korvu_test::WriteAll;
using zu::FileId;
using zu::NewNameIn;
using zu::OutputPlace;
using zu::ResolveOutputPlace;

FileId idOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return zu::IdOf(st);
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
  // Paths that cannot be resolved, with the system's error of the step that failed.
  struct Unresolved {
    std::string path;
    int err;
  };
  const Unresolved unresolved[] = {
      {d + "/loop", ELOOP},
      {d + "/loop/x", ELOOP},
      {d + "/o/f.txt/x", ENOTDIR},
      {d + "/o/f.txt/../new.txt", ENOTDIR},
      {d + "/o/" + std::string(300, 'n'), ENAMETOOLONG},
      {d + "/o/" + std::string(256, 'n') + "/x", ENAMETOOLONG},
      {"", ENOENT},
  };
  for (const Unresolved& u : unresolved) {
    SCOPED_TRACE(u.path);
    int err = -1;
    EXPECT_FALSE(ResolveOutputPlace(u.path, nullptr, &err));
    EXPECT_EQ(err, u.err);
    EXPECT_FALSE(ResolveOutputPlace(u.path)) << "the error is optional";
  }
  int err = -1;
  ASSERT_TRUE(ResolveOutputPlace(d + "/o/" + std::string(255, 'n'), nullptr, &err));
  EXPECT_EQ(err, 0) << "a success clears it";
}

// A trailing separator and the length of the whole path, as the system takes them: each
// path is given to the system first. What stat finds is the place that exists; what it
// refuses (ENOTDIR for "f/" of a regular file, ENAMETOOLONG for a path of PATH_MAX bytes
// or more, whatever its parts) the walk refuses with the same error; where nothing is
// there, the place is one only a folder can be made at exactly where a file's open says
// EISDIR. The same from a folder held open.
TEST(OutputPlace, TrailingSeparatorsAndWholePathsAsTheSystemTakesThem) {
  TempDir tmp;
  const std::string d = tmp.path();
  fs::create_directories(d + "/o");
  WriteAll(d + "/f", "x");
  fs::create_symlink("f", d + "/lf");
  fs::create_symlink("o", d + "/lo");
  fs::create_symlink("o/new", d + "/dl");
  // Paths of exactly n bytes: "./" repeated before the file f, or missing folders of
  // 200-byte names before the name m.
  auto dots = [&](std::size_t n) {
    std::string p = d + "/";
    while (p.size() + 1 < n) p += p.size() + 2 < n ? "./" : "/";
    return p + "f";
  };
  auto missing = [&](std::size_t n) {
    std::string p = d + "/";
    while (p.size() + 201 + 1 < n) p += std::string(200, 'm') + "/";
    return p + std::string(n - p.size(), 'm');
  };
  ASSERT_EQ(dots(PATH_MAX).size(), std::size_t{PATH_MAX});
  ASSERT_EQ(missing(PATH_MAX - 1).size(), std::size_t{PATH_MAX - 1});
  struct Case {
    std::string name, rel;  // rel: below d, or a whole path when it starts with "/"
    bool folderOnly;        // a missing place where only a folder can be made
  };
  const Case cases[] = {
      {"a regular file", "f", false},
      {"a regular file named as a folder", "f/", false},
      {"the same through a link", "lf/", false},
      {"a regular file named as a folder with a dot", "f/.", false},
      {"a folder named as a folder", "o/", false},
      {"the same through a link", "lo/", false},
      {"a missing name", "m", false},
      {"a missing name named as a folder", "m/", true},
      {"a missing name after a missing folder left again", "m/../n", false},
      {"a dangling link named as a folder", "dl/", true},
      {"a folder named with doubled separators", "o//", false},
      {"a path one byte short of the limit to a file", dots(PATH_MAX - 1), false},
      {"a path at the limit to a file", dots(PATH_MAX), false},
      {"a path past the limit to a file", dots(PATH_MAX + 1), false},
      {"a missing path one byte short of the limit", missing(PATH_MAX - 1), false},
      {"a missing path at the limit", missing(PATH_MAX), false},
  };
  zu::Fd at(::open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(at.get(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.rel.substr(0, 60));
    const std::string path = c.rel[0] == '/' ? c.rel : d + "/" + c.rel;
    struct stat st {};
    const int statErr = ::stat(path.c_str(), &st) == 0 ? 0 : errno;
    int err = -1;
    const auto p = ResolveOutputPlace(path, nullptr, &err);
    if (statErr == 0) {
      ASSERT_TRUE(p);
      EXPECT_TRUE(p->exists);
      EXPECT_EQ(p->id, zu::IdOf(st));
    } else if (statErr != ENOENT) {
      EXPECT_FALSE(p);
      EXPECT_EQ(err, statErr) << "the system's error";
    } else {
      ASSERT_TRUE(p);
      EXPECT_FALSE(p->exists);
      // What the system says to a new file there; one it makes is removed again.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      const int openErr = fd >= 0 ? 0 : errno;
      if (fd >= 0) {
        ::close(fd);
        EXPECT_EQ(::unlink(path.c_str()), 0);
      }
      EXPECT_EQ(openErr == EISDIR, c.folderOnly) << "open: " << openErr;
      EXPECT_EQ(p->folderOnly, c.folderOnly);
      EXPECT_EQ(p->Replaceable(), !c.folderOnly);
    }
    // Resolved from the folder, the relative path is what the system takes from there.
    if (c.rel[0] != '/') {
      int errAt = -1;
      const auto q = zu::ResolveOutputPlaceAt(at.get(), c.rel, nullptr, &errAt);
      EXPECT_EQ(errAt, err);
      EXPECT_EQ(q.has_value(), p.has_value());
      if (p && q) {
        EXPECT_EQ(*q, *p);
        EXPECT_EQ(q->folderOnly, p->folderOnly);
      }
    }
  }
  // A place named as a folder is the place of the name: one output, however it is named.
  const auto m = ResolveOutputPlace(d + "/m"), mf = ResolveOutputPlace(d + "/m/");
  ASSERT_TRUE(m && mf);
  EXPECT_EQ(*m, *mf);
  EXPECT_EQ(NewNameIn(*mf, *ResolveOutputPlace(d)), "m");
}

// As many links on one path as the system follows (40, counted over the whole path),
// and no more: links the system follows to a folder, links that lead to no file yet
// (followed by their text), and both on one path. The system's lookup agrees.
TEST(OutputPlace, LinksUpToTheSystemsLimitOnOnePath) {
  TempDir tmp;
  const std::string d = tmp / "e";
  fs::create_directories(d + "/js");
  // lk: k + 1 links to the folder js; in js, mk: k + 1 links to js itself, and nk: k + 1
  // links to js/new.txt, which is not there.
  fs::create_symlink("js", d + "/l0");
  fs::create_symlink(".", d + "/js/m0");
  fs::create_symlink("new.txt", d + "/js/n0");
  for (int k = 1; k <= 40; ++k) {
    const std::string to = std::to_string(k - 1), name = std::to_string(k);
    fs::create_symlink("l" + to, d + "/l" + name);
    fs::create_symlink("m" + to, d + "/js/m" + name);
    fs::create_symlink("n" + to, d + "/js/n" + name);
  }
  const OutputPlace folder{true, idOf(d + "/js"), S_IFDIR, ""};
  const OutputPlace file{false, idOf(d + "/js"), 0, "new.txt"};
  struct Case {
    std::string rel;
    int links;
    const OutputPlace& is;
  };
  const Case cases[] = {
      {"l15", 16, folder},        {"l38", 39, folder},        {"l39", 40, folder},
      {"l40", 41, folder},        {"l39/new.txt", 40, file},  {"l40/new.txt", 41, file},
      {"js/n15", 16, file},       {"js/n39", 40, file},       {"js/n40", 41, file},
      {"l19/m19", 40, folder},    {"l19/m20", 41, folder},    {"l19/n19", 40, file},
      {"l19/n20", 41, file},      {"js/m19/n19", 40, file},   {"js/m19/n20", 41, file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const std::string path = d + "/" + c.rel;
    const bool within = c.links <= 40;
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st) != 0 && errno == ELOOP, !within) << "the system's lookup";
    int err = -1;
    const auto p = ResolveOutputPlace(path, nullptr, &err);
    EXPECT_EQ(err, within ? 0 : ELOOP);
    EXPECT_EQ(p.has_value(), within);
    if (p && within) {
      EXPECT_EQ(*p, c.is);
    }
  }
}

// A link of /proc/self/fd is the file open there, as the system opens it, not the text
// it shows: a pipe, or a file removed since it was opened.
TEST(OutputPlace, LinksOfOpenFilesAreTheOpenFiles) {
  TempDir tmp;
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const zu::Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  WriteAll(tmp / "gone.txt", "x");
  const zu::Fd gone(::open((tmp / "gone.txt").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(gone.get(), 0);
  ASSERT_EQ(::unlink((tmp / "gone.txt").c_str()), 0);
  for (const int fd : {writeEnd.get(), gone.get()}) {
    SCOPED_TRACE(fd);
    const auto p = ResolveOutputPlace("/proc/self/fd/" + std::to_string(fd));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->exists);
    EXPECT_EQ(p->id, zu::IdOfFd(fd));
  }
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

// A folder handed over by its resolution places the names in it as the whole path
// would, links included, and a path from it may leave it again.
TEST(OutputPlace, NamesResolvedFromAFolderHeldOpen) {
  TempDir tmp;
  const std::string d = tmp.path();
  fs::create_directories(d + "/a/b/o");
  fs::create_directory_symlink("a/b/o", d + "/lo");
  WriteAll(d + "/a/b/o/f.pdb", "x");
  WriteAll(d + "/g.pdb", "y");
  fs::create_symlink("f.pdb", d + "/a/b/o/l.pdb");
  fs::create_symlink("../../../g.pdb", d + "/a/b/o/up.pdb");
  fs::create_symlink("new.pdb", d + "/a/b/o/dangling.pdb");
  zu::Fd folder;
  const auto o = ResolveOutputPlace(d + "/lo/", &folder);
  ASSERT_TRUE(o);
  ASSERT_GE(folder.get(), 0);
  EXPECT_EQ(o->id, idOf(d + "/a/b/o"));
  EXPECT_EQ(zu::IdOfFd(folder.get()), o->id);
  for (const char* name : {"f.pdb", "l.pdb", "up.pdb", "dangling.pdb", "none.pdb", "../o/f.pdb"}) {
    SCOPED_TRACE(name);
    const auto whole = ResolveOutputPlace(d + "/a/b/o/" + name);
    const auto from = zu::ResolveOutputPlaceAt(folder.get(), name);
    ASSERT_TRUE(whole && from);
    EXPECT_EQ(*from, *whole);
  }
  // No folder is handed over for a file, or for a place that does not exist yet.
  zu::Fd none;
  EXPECT_TRUE(ResolveOutputPlace(d + "/g.pdb", &none));
  EXPECT_TRUE(ResolveOutputPlace(d + "/m/x", &none));
  EXPECT_LT(none.get(), 0);
}

// Who holds what on a file, and whether a check sees a running search there: only the
// run lock of another open file counts.
TEST(RunLock, OnlyARunLockLooksLikeARunningSearch) {
  TempDir tmp;
  const std::string f = tmp / "f.txt";
  WriteAll(f, "content");
  auto openRw = [&] { return zu::Fd(::open(f.c_str(), O_RDWR | O_CLOEXEC)); };
  struct Holder {
    const char* name;
    std::function<bool(int fd)> take;  // in the holding process, on its own open file
    bool run;                          // seen as a running search
    zu::RunLock want;                  // what a run that wants the file as its swap file gets
  };
  const Holder holders[] = {
      {"a flock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, false, zu::RunLock::Taken},
      // Over the reserved byte too: the run goes on without the lock rather than refuse.
      {"a whole-file fcntl lock", [](int fd) { return ::lockf(fd, F_TLOCK, 0) == 0; }, false,
       zu::RunLock::Foreign},
      {"a byte-range lock of the file's data", [](int fd) {
         struct flock lk {};
         lk.l_type = F_WRLCK;
         lk.l_whence = SEEK_SET;
         lk.l_len = 7;
         return ::fcntl(fd, F_OFD_SETLK, &lk) == 0;
       }, false, zu::RunLock::Taken},
      {"the run lock of another run", [](int fd) { return zu::TakeRunLock(fd) == zu::RunLock::Taken; }, true,
       zu::RunLock::Held},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.name);
    const korvu_test::LockHolder holder(f, h.take);
    ASSERT_TRUE(holder.taken);
    const zu::Fd mine = openRw();
    EXPECT_EQ(zu::RunLockHeld(mine.get()), h.run);
    EXPECT_EQ(zu::RunLockHeldAt(AT_FDCWD, f), h.run);
    EXPECT_EQ(zu::TakeRunLock(mine.get()), h.want);
  }
  // In one process too, the lock belongs to the open file: a second open of the file
  // sees it, a duplicate of the holding descriptor is the holder itself.
  const zu::Fd holder = openRw();
  ASSERT_EQ(zu::TakeRunLock(holder.get()), zu::RunLock::Taken);
  const zu::Fd other = openRw();
  EXPECT_TRUE(zu::RunLockHeld(other.get()));
  const zu::Fd dup(::fcntl(holder.get(), F_DUPFD_CLOEXEC, 0));
  EXPECT_FALSE(zu::RunLockHeld(dup.get()));
}

// A lock the system refuses is no lock of another: it is Failed, with the system's
// reason in errno, so the caller can refuse the file rather than use it unlocked; a
// lock call a signal interrupts is tried again.
TEST(RunLock, TheSystemsRefusalIsFailedAndAnInterruptionIsTriedAgain) {
  TempDir tmp;
  const std::string f = tmp / "s.swp";
  WriteAll(f, "");
  struct Case {
    const char* what;
    int interruptions;  // calls that fail with EINTR first
    int err;            // then the call fails with this (0: it is made)
    zu::RunLock want;
  };
  const Case cases[] = {
      {"no locks on this file system", 0, ENOLCK, zu::RunLock::Failed},
      {"an I/O error", 0, EIO, zu::RunLock::Failed},
      {"interrupted, then refused", 2, ENOLCK, zu::RunLock::Failed},
      {"interrupted three times, then taken", 3, 0, zu::RunLock::Taken},
  };
  static int interruptions = 0, err = 0, calls = 0;
  zu::PlaceCalls& sys = zu::PlaceSystemCalls();
  const zu::PlaceCalls saved = sys;
  sys.setlk = [](int fd, struct flock* lk) {
    ++calls;
    if (interruptions > 0) {
      --interruptions;
      errno = EINTR;
      return -1;
    }
    if (err != 0) {
      errno = err;
      return -1;
    }
    return ::fcntl(fd, F_OFD_SETLK, lk);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    interruptions = c.interruptions;
    err = c.err;
    calls = 0;
    const zu::Fd fd(::open(f.c_str(), O_RDWR | O_CLOEXEC));
    errno = 0;
    EXPECT_EQ(zu::TakeRunLock(fd.get()), c.want);
    if (c.err != 0) {
      EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(calls, c.interruptions + 1);
    // Nothing of it is left for a check to see.
    const zu::Fd other(::open(f.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(zu::RunLockHeld(other.get()), c.err == 0);
  }
  sys = saved;
}

// Checks take nothing, so checks at the same moment never see each other: two threads
// probing one file thousands of times each find it free every time.
TEST(RunLock, ChecksAtOnceNeverSeeEachOther) {
  TempDir tmp;
  const std::string f = tmp / "out.txt";
  WriteAll(f, "");
  std::atomic<int> seen{0};
  auto probe = [&] {
    for (int i = 0; i < 5000; ++i) seen += zu::RunLockHeldAt(AT_FDCWD, f);
  };
  std::thread a(probe), b(probe);
  a.join();
  b.join();
  EXPECT_EQ(seen.load(), 0);
}

}  // namespace
