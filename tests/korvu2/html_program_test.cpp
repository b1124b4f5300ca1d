// The built search program with -html on small real structures: which files the folder
// holds for each kind of run, that the pages follow the report, the JSmol address they
// load from, and that a folder that cannot be made (or an output path the system
// refuses) is refused before the search, with the system's reason.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/program_run.h"
#include "common/programs.h"
#include "common/temp_dir.h"
#include "korvu2/html.h"  // JsmolUrl, HtmlEscape: the address a page writes

namespace {

namespace fs = std::filesystem;
using korvu_test::ReadAll;
using korvu_test::WriteAll;
using korvu_test::TempDir;

const std::string& kKorvu2 = korvu_test::Korvu2Program();

using RunOutput = korvu_test::RunResult;

RunOutput run(const std::string& dir, const std::string& args) {
  return korvu_test::Run("cd '" + dir + "' && '" + kKorvu2 + "' " + args, dir);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HtmlProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kKorvu2)) GTEST_SKIP() << "program not built: " << kKorvu2;
    fs::create_directories(work + "/g");
    for (const char* f : {"d1asha_", "d1b0ba_", "d1ecaa_", "d1mbaa_", "d2gdma_"})
      fs::copy_file(std::string(KORVU_TEST_DATA) + "/globins/" + f, work + "/g/" + f);
    fs::copy_file(std::string(KORVU_TEST_DATA) + "/1A8O.pdb", work + "/1A8O.pdb");
  }

  TempDir tmp;
  std::string work = tmp.path();
};

const std::set<std::string> kPages = {"H", "H/sup", "H/sup/Qry.pdb", "H/KorvuResults.html", "H/KorvuResults-sum.html",
                                      "H/KorvuResults-sup.html"};

std::set<std::string> with(std::set<std::string> s, std::initializer_list<const char*> more) {
  for (const char* m : more) s.insert(std::string("H/") + m);
  return s;
}

TEST_F(HtmlProgramTest, FolderContentByKindOfRun) {
  struct Case {
    const char* name;
    std::string args;
    std::set<std::string> files;
    std::size_t rowLinks;
    std::size_t anchors;
    int pages;
    std::size_t headers = 1;  // list headers on the summary page
  };
  const Case cases[] = {
      {"several subjects", "g/d1asha_ g", with(kPages, {"KorvuResults-1.html", "sup/Qry-Sbj1.pdb", "sup/Qry-Sbj2.pdb",
                                                        "sup/Qry-Sbj3.pdb", "sup/Qry-Sbj4.pdb", "sup/Qry-Sbj5.pdb"}),
       5, 5, 1},
      {"quick list", "g/d1asha_ g -q", with(kPages, {"KorvuResults-1.html", "sup/Qry-Sbj1.pdb", "sup/Qry-Sbj2.pdb",
                                                     "sup/Qry-Sbj3.pdb", "sup/Qry-Sbj4.pdb", "sup/Qry-Sbj5.pdb"}),
       5, 5, 1},
      // The list-size rule raises the detail count to the brief count.
      {"brief above detail", "g/d1asha_ g -brief 4 -detail 2",
       with(kPages, {"KorvuResults-1.html", "sup/Qry-Sbj1.pdb", "sup/Qry-Sbj2.pdb", "sup/Qry-Sbj3.pdb",
                     "sup/Qry-Sbj4.pdb"}),
       4, 4, 1},
      // The pairwise block has no hit-number line, but the anchor its row links to.
      {"pairwise", "g/d1asha_ g/d1b0ba_", with(kPages, {"KorvuResults-1.html", "sup/Qry-Sbj1.pdb"}), 1, 1, 1},
      // Without detail pages the main and viewer pages are still written, rows link nowhere.
      {"detail 0", "g/d1asha_ g -detail 0", kPages, 0, 0, 0},
      // No hit: the folder still says what this run found (and the viewer shows the query).
      {"no hit", "1A8O.pdb g", kPages, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work + "/H");
    const RunOutput r = run(work, c.args + " -html H -jsmol js");
    EXPECT_EQ(r.status, 0) << r.out;
    std::set<std::string> got;
    for (const std::string& f : korvu_test::Tree(work)) {
      if (f == "H" || f.starts_with("H/")) got.insert(f);
    }
    EXPECT_EQ(got, c.files);
    const std::string sum = ReadAll(work + "/H/KorvuResults-sum.html");
    EXPECT_EQ(count(sum, "<a class=\"lnk\""), c.rowLinks);
    EXPECT_EQ(count(sum, "Ranking  Protein"), c.headers) << "the full header, also under -q";
    const std::string page = ReadAll(work + "/H/KorvuResults-1.html");
    EXPECT_EQ(count(page, "<a name=\""), c.anchors);
    const std::string main = ReadAll(work + "/H/KorvuResults.html");
    EXPECT_NE(main.find("if (pno > " + std::to_string(c.pages) + ")"), std::string::npos);
    // The JSmol location, a relative folder here, became a file URL of its absolute path.
    const std::string sup = ReadAll(work + "/H/KorvuResults-sup.html");
    EXPECT_NE(sup.find("var jsmolPath = \"file:///"), std::string::npos);
    EXPECT_EQ(sup.find("file:////"), std::string::npos);
  }
}

TEST_F(HtmlProgramTest, PairwiseBlockHasItsAnchorAndTheReportGetsItsRow) {
  const RunOutput r = run(work, "g/d1asha_ g/d1b0ba_ -html H -jsmol js");
  const std::string page = ReadAll(work + "/H/KorvuResults-1.html");
  // An empty anchor for the row's link "KorvuResults-1.html#1"; no hit-number line and
  // no other link.
  EXPECT_NE(page.find("</font></b>\n<a name=\"1\"></a>\n\n## Sbjct: g/d1b0ba_\n"), std::string::npos) << page;
  EXPECT_EQ(count(page, "</a>"), 1u);
  EXPECT_EQ(page.find(">> "), std::string::npos);
  const std::string sum = ReadAll(work + "/H/KorvuResults-sum.html");
  EXPECT_NE(sum.find("parent.page.location='KorvuResults-1.html#1';"), std::string::npos) << sum;
  // Standard output shows the raised brief count's one row, without rules or header.
  EXPECT_NE(r.out.find(" 1       d1b0ba_                     142"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Ranking  Protein"), std::string::npos);
}

// A search without hits writes the main, summary and viewer pages, saying so, over the
// pages of an earlier run; its report is the one without -html.
TEST_F(HtmlProgramTest, NoHitPagesSaySoAndReplaceAnEarlierRun) {
  ASSERT_EQ(run(work, "g/d1asha_ g -html H -jsmol js").status, 0);
  const std::string earlier = ReadAll(work + "/H/KorvuResults.html");
  ASSERT_EQ(earlier.find("No homolog identified."), std::string::npos);
  const RunOutput plain = run(work, "1A8O.pdb g");
  const RunOutput r = run(work, "1A8O.pdb g -html H -jsmol js");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, plain.err);  // no warning
  EXPECT_EQ(korvu_test::MaskRunningTime(r.out), korvu_test::MaskRunningTime(plain.out));
  const std::string main = ReadAll(work + "/H/KorvuResults.html");
  EXPECT_NE(main.find("<p><b>No homolog identified.</b></p>"), std::string::npos) << main;
  EXPECT_NE(main.find("if (pno > 0)"), std::string::npos);
  EXPECT_NE(main.find("id=\"page\" src=\"about:blank\""), std::string::npos);
  EXPECT_NE(main.find("## Query: 1A8O.pdb"), std::string::npos);
  const std::string rule(80, '=');
  const std::string sum = ReadAll(work + "/H/KorvuResults-sum.html");
  EXPECT_NE(sum.find("<pre>\n\n" + rule + "\nNo homolog identified.\n" + rule + "\n\n</pre>"), std::string::npos)
      << sum;
  EXPECT_EQ(count(sum, "<a "), 0u);
  // The viewer's default file is this query's.
  EXPECT_EQ(count(ReadAll(work + "/H/sup/Qry.pdb"), "ATOM  "), 70u);
  EXPECT_NE(ReadAll(work + "/H/KorvuResults-sup.html").find("var jsmolPath = \"file:///"), std::string::npos);
}

// A folder the run cannot make (its parent is missing: one level is made) or no folder
// at all is refused before the search, with the option and the reason; nothing is made.
// A regular file named as a folder ("afile/") is a path the system refuses to resolve.
TEST_F(HtmlProgramTest, FolderThatCannotBeMadeIsRefusedBeforeTheSearch) {
  WriteAll(work + "/afile", "x");
  struct Case {
    const char* args;
    std::string out;
  };
  const Case cases[] = {
      {"-html missing/H -jsmol js",
       "Error: The output of -html names a path where no folder can be made (no such file or directory) - missing/H"},
      {"-html afile -jsmol js", "Error: The output of -html names a file that is not a folder - afile"},
      {"-html -jsmol js", "Error: Invalid setting for option -html."},
      {"-Sout missing/S",
       "Error: The output of -Sout names a path where no folder can be made (no such file or directory) - missing/S"},
      {"-Sout afile/", "Error: The output of -Sout names a path that cannot be resolved (not a directory) - afile/"},
      {"-Sout", "Error: Invalid setting for option -Sout."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunOutput r = run(work, std::string("g/d1asha_ g ") + c.args);
    EXPECT_EQ(r.out, "\n" + c.out + "\n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(work + "/missing"));
  }
  // One level is made: the folder itself, in a parent that exists.
  ASSERT_EQ(run(work, "g/d1asha_ g -Sout new -detail 1").status, 0);
  EXPECT_TRUE(fs::exists(work + "/new/Qry-Sbj1.pdb"));
}

// A folder made read-only where it is: a read-only bind mount of itself where the test
// may mount (as root, to whom permissions are no obstacle), else its write permission
// taken away; undone at the end.
struct ReadOnlyFolder {
  std::string path;
  bool mounted = false, on = false;
  explicit ReadOnlyFolder(const std::string& p) : path(p) {
    if (::geteuid() == 0) {
      mounted = ::mount(p.c_str(), p.c_str(), nullptr, MS_BIND, nullptr) == 0;
      on = mounted && ::mount(nullptr, p.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    } else {
      on = ::chmod(p.c_str(), 0555) == 0;
    }
  }
  ~ReadOnlyFolder() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    else if (on) ::chmod(path.c_str(), 0755);
  }
};

// An existing folder the run cannot write into (a read-only mount, no write permission)
// is refused before the search, as a folder it cannot make is; nothing in it changes.
TEST_F(HtmlProgramTest, FolderThatCannotBeWrittenIsRefusedBeforeTheSearch) {
  fs::create_directories(work + "/ro/S");
  fs::create_directories(work + "/ro/H/sup");
  WriteAll(work + "/ro/S/Qry-Sbj1.pdb", "an earlier run's file");
  WriteAll(work + "/ro/empty.swp", "");
  fs::permissions(work + "/ro/empty.swp", fs::perms(0444));  // unwritable to a user too
  fs::create_directories(work + "/H2/sup");
  const ReadOnlyFolder ro(work + "/ro");
  const ReadOnlyFolder roSup(work + "/H2/sup");
  if (!ro.on || !roSup.on) GTEST_SKIP() << "no read-only folder can be made here";
  // The system's reason: a read-only mount, or the write permission taken away.
  const std::string why = ro.mounted ? " (read-only file system)" : " (permission denied)";
  const std::set<std::string> before = korvu_test::Tree(work);
  struct Case {
    const char* args;
    std::string out;
  };
  const Case cases[] = {
      {"-Sout ro/S", "Error: The output of -Sout names a folder that cannot be written" + why + " - ro/S"},
      {"-Sout ro/S/", "Error: The output of -Sout names a folder that cannot be written" + why + " - ro/S/"},
      {"-html ro/H -jsmol js", "Error: The output of -html names a folder that cannot be written" + why + " - ro/H"},
      {"-html H2 -jsmol js", "Error: The output of -html names a folder that cannot be written" + why + " - H2/sup"},
      {"-Sout ro", "Error: The output of -Sout names a folder that cannot be written" + why + " - ro"},
      {"-Sout ro/new", "Error: The output of -Sout names a path where no folder can be made" + why + " - ro/new"},
      {"-html ro/new -jsmol js",
       "Error: The output of -html names a path where no folder can be made" + why + " - ro/new"},
      {"-swp ro/new.swp", "Error: The output of -swp names a path where no file can be made" + why + " - ro/new.swp"},
      {"-swp ro/empty.swp", "Error: The output of -swp names a file that cannot be written" + why + " - ro/empty.swp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunOutput r = run(work, std::string("g/d1asha_ g ") + c.args);
    EXPECT_EQ(r.out, "\n" + c.out + "\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(korvu_test::Tree(work), before);
  }
  EXPECT_EQ(ReadAll(work + "/ro/S/Qry-Sbj1.pdb"), "an earlier run's file");
}

// A chain of folders below dir whose path from dir passes the system's limit of a whole
// path, made and entered by descriptor; the deepest is held open. Removed at the end.
struct DeepFolders {
  std::string top, rel;  // rel: the deepest folder's path from dir
  int fd = -1;
  DeepFolders(const std::string& dir, const std::string& name) : top(dir + "/" + name), rel(name) {
    ::mkdir(top.c_str(), 0755);
    fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < 18; ++i) {
      const std::string part = std::to_string(i) + std::string(240, 'x');
      ::mkdirat(fd, part.c_str(), 0755);
      const int sub = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = sub;
      rel += "/" + part;
    }
  }
  ~DeepFolders() {
    if (fd >= 0) ::close(fd);
    (void)std::system(("rm -rf '" + top + "'").c_str());  // rm walks any depth
  }
};

// Runs the program with args from the working folder open as cwd (entered by its
// descriptor, so its path may pass the limit or be gone); the output is caught in
// files of captureDir.
RunOutput runFrom(int cwd, const std::string& captureDir, const std::vector<std::string>& args) {
  const std::string o = captureDir + "/.out", e = captureDir + "/.err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::fchdir(cwd) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(kKorvu2.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kKorvu2.c_str(), argv.data());
    ::_exit(127);
  }
  RunOutput r;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadAll(o);
  r.err = ReadAll(e);
  return r;
}

// A file below the folder open as at.
std::string readAt(int at, const std::string& name) {
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  char buf[65536];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  if (fd >= 0) ::close(fd);
  return text;
}

// The script line of the viewer page that loads JSmol from the address of path.
std::string jsmolScript(const std::string& location) {
  return "src=\"" + korvu2::HtmlEscape(korvu2::JsmolUrl(location)) + "/JSmol.min.js\"";
}

// A path of -jsmol that is not there yet is written into the pages as the address the
// system will resolve it to once the package is put there: from the working folder,
// through links and ".." as the system takes them, however deep the working folder
// lies. A relative path whose working folder cannot be named is refused.
TEST_F(HtmlProgramTest, JsmolAddressOfAPathNotThereYet) {
  const std::string real = fs::canonical(work).string();
  fs::create_directories(work + "/A/B");
  fs::create_directory_symlink("A/B", work + "/L");
  struct Case {
    std::string jsmol, location;  // the address is JsmolUrl(location)
  };
  const Case cases[] = {
      {"js2", "file:///" + real + "/js2"},
      {"L/../none", "file:///" + real + "/A/none"},
      {real + "/L/../none", "file:///" + real + "/A/none"},
      {real + "/no/such/js", "file:///" + real + "/no/such/js"},
      {"https://example.org/jsmol", "https://example.org/jsmol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jsmol);
    const RunOutput r = run(work, "g/d1asha_ g -detail 1 -html H -jsmol '" + c.jsmol + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string sup = ReadAll(work + "/H/KorvuResults-sup.html");
    EXPECT_NE(sup.find(jsmolScript(c.location)), std::string::npos) << sup.substr(0, 600);
  }
  {
    const DeepFolders deep(work, "deep");
    ASSERT_GE(deep.fd, 0);
    ASSERT_GT(deep.rel.size(), std::size_t{PATH_MAX});
    ASSERT_EQ(::mkdirat(deep.fd, "js", 0755), 0);
    const RunOutput r =
        runFrom(deep.fd, work, {work + "/g/d1asha_", work + "/g", "-detail", "1", "-html", "H", "-jsmol", "js"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(readAt(deep.fd, "H/KorvuResults-sup.html").find(jsmolScript("file:///" + real + "/" + deep.rel + "/js")),
              std::string::npos);
  }
  fs::create_directory(work + "/gone");
  const int gone = ::open((work + "/gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(gone, 0);
  ASSERT_EQ(::rmdir((work + "/gone").c_str()), 0);
  const RunOutput r = runFrom(gone, work, {work + "/g/d1asha_", work + "/g", "-html", work + "/H3", "-jsmol", "js"});
  ::close(gone);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "\nError: The path of -jsmol cannot be made absolute, for the working folder cannot be named (no such file "
            "or directory) - js\n\n");
  EXPECT_FALSE(fs::exists(work + "/H3"));
}

// An output path the system refuses to resolve (a whole path past its limit, a name
// that is too long), or where it can make no folder or file (below a missing folder), is
// refused before the search with the system's reason.
TEST_F(HtmlProgramTest, OutputPathsTheSystemRefusesGiveTheReason) {
  WriteAll(work + "/afile", "x");
  fs::create_symlink("loop", work + "/loop");
  const DeepFolders deep(work, "d");  // its path from work passes the limit of a path
  ASSERT_GE(deep.fd, 0);
  const std::string& d = deep.rel;
  const std::string n256(256, 'n'), n250(250, 'n');  // past the limit of a name, and near it
  const std::string tooLong = " (file name too long) - ";
  struct Case {
    std::string args, out;
  };
  const Case cases[] = {
      {"-Sout " + d + "/so", "Error: The output of -Sout names a path that cannot be resolved" + tooLong + d + "/so"},
      {"-html " + d + "/H -jsmol js",
       "Error: The output of -html names a path that cannot be resolved" + tooLong + d + "/H"},
      {"-swp " + d + "/x.swp", "Error: The output of -swp names a path that cannot be resolved" + tooLong + d + "/x.swp"},
      {"-pssm_out " + d + "/p.txt",
       "Error: The output of -pssm_out names a path that cannot be resolved" + tooLong + d + "/p-korvu.txt"},
      {"-Sout " + d, "Error: The output of -Sout names a path that cannot be resolved" + tooLong + d},
      {"-Sout " + n256, "Error: The output of -Sout names a path that cannot be resolved" + tooLong + n256},
      {"-html " + n256 + " -jsmol js", "Error: The output of -html names a path that cannot be resolved" + tooLong + n256},
      {"-swp " + n256, "Error: The output of -swp names a path that cannot be resolved" + tooLong + n256},
      {"-pssm_out " + n250 + ".txt",
       "Error: The output of -pssm_out names a path that cannot be resolved" + tooLong + n250 + "-korvu.txt"},
      {"-Sout afile/so", "Error: The output of -Sout names a path that cannot be resolved (not a directory) - afile/so"},
      {"-pssm_out loop/p.txt",
       "Error: The output of -pssm_out names a path that cannot be resolved (too many levels of symbolic links) - "
       "loop/p-korvu.txt"},
      {"-Sout missing/so",
       "Error: The output of -Sout names a path where no folder can be made (no such file or directory) - missing/so"},
      {"-swp missing/x.swp",
       "Error: The output of -swp names a path where no file can be made (no such file or directory) - missing/x.swp"},
      {"-pssm_out missing/p.txt",
       "Error: The output of -pssm_out names a path where no file can be made (no such file or directory) - "
       "missing/p-korvu.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 80));
    const RunOutput r = run(work, "g/d1asha_ g " + c.args);
    EXPECT_EQ(r.out, "\n" + c.out + "\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_FALSE(fs::exists(work + "/missing"));
  for (const char* made : {"so", "H", "x.swp", "p-korvu.txt"})
    EXPECT_NE(::faccessat(deep.fd, made, F_OK, AT_SYMLINK_NOFOLLOW), 0) << made;
}

// A small file system mounted where the test may mount (as root), undone at the end:
// tmpfs with room for `inodes` files beside its root folder.
struct SmallFileSystem {
  std::string path;
  bool on = false;
  SmallFileSystem(const std::string& p, int inodes) : path(p) {
    const std::string opts = "size=64k,nr_inodes=" + std::to_string(inodes + 1);
    fs::create_directories(p);
    on = ::geteuid() == 0 && ::mount("tmpfs", p.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (on) ::umount2(path.c_str(), MNT_DETACH);
  }
};

// A result folder that passes the check but cannot be made after the search (the file
// system has no free inode left) is named with the system's reason; the report is whole
// and the run fails.
TEST_F(HtmlProgramTest, FolderOnAFullFileSystemIsNamedWithTheReason) {
  const RunOutput plain = run(work, "g/d1asha_ g -detail 1");
  ASSERT_EQ(plain.status, 0);
  struct Case {
    const char* name;
    int inodes;  // free on the file system
    const char* args;
    const char* folder;  // the one named
  };
  const Case cases[] = {
      {"-Sout folder", 0, "-Sout full/S", "full/S"},
      {"-html folder", 0, "-html full/H -jsmol js", "full/H"},
      {"-html folder made, its sup folder not", 1, "-html full/H -jsmol js", "full/H/sup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SmallFileSystem full(work + "/full", c.inodes);
    if (!full.on) GTEST_SKIP() << "no file system can be mounted here (the test is not root, or mounts are not allowed)";
    const RunOutput r = run(work, std::string("g/d1asha_ g -detail 1 ") + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(korvu_test::MaskRunningTime(r.out), korvu_test::MaskRunningTime(plain.out));
    EXPECT_EQ(r.err, plain.err + "\x1b[1;35mWarning: Failed to make the folder (no space left on device) - " + std::string(c.folder) +
                         "\x1b[0m\n");
  }
}

}  // namespace
