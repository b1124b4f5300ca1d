// The built search program with -html on small real structures: which files the folder
// holds for each kind of run, that the pages follow the report, and that a folder that
// cannot be made is refused before the search.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/program_run.h"
#include "common/programs.h"
#include "common/temp_dir.h"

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
TEST_F(HtmlProgramTest, FolderThatCannotBeMadeIsRefusedBeforeTheSearch) {
  WriteAll(work + "/afile", "x");
  struct Case {
    const char* args;
    std::string out;
  };
  const Case cases[] = {
      {"-html missing/H -jsmol js", "Error: The output of -html names a path where no folder can be made - missing/H"},
      {"-html afile -jsmol js", "Error: The output of -html names a file that is not a folder - afile"},
      {"-html -jsmol js", "Error: Invalid setting for option -html."},
      {"-Sout missing/S", "Error: The output of -Sout names a path where no folder can be made - missing/S"},
      {"-Sout afile/", "Error: The output of -Sout names a file that is not a folder - afile/"},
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
  fs::create_directories(work + "/H2/sup");
  const ReadOnlyFolder ro(work + "/ro");
  const ReadOnlyFolder roSup(work + "/H2/sup");
  if (!ro.on || !roSup.on) GTEST_SKIP() << "no read-only folder can be made here";
  const std::set<std::string> before = korvu_test::Tree(work);
  struct Case {
    const char* args;
    std::string out;
  };
  const Case cases[] = {
      {"-Sout ro/S", "Error: The output of -Sout names a folder that cannot be written - ro/S"},
      {"-Sout ro/S/", "Error: The output of -Sout names a folder that cannot be written - ro/S/"},
      {"-html ro/H -jsmol js", "Error: The output of -html names a folder that cannot be written - ro/H"},
      {"-html H2 -jsmol js", "Error: The output of -html names a folder that cannot be written - H2/sup"},
      {"-Sout ro", "Error: The output of -Sout names a folder that cannot be written - ro"},
      {"-Sout ro/new", "Error: The output of -Sout names a path where no folder can be made - ro/new"},
      {"-html ro/new -jsmol js", "Error: The output of -html names a path where no folder can be made - ro/new"},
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
