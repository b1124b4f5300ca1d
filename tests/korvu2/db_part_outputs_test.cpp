// The built search program given an output named as a file of the database it searches:
// the next part of a split database (which would leave it unsearchable), a file a part
// does not have yet, the first part of a database not split, a part's or the next
// part's time-stamp or version file (the pair of regular files makes it a database of
// its own, which the search leaves out), also through a link to the database's folder.
// Each is refused before the search, naming the option, and the folder is left exactly
// as it was. A result folder at a time-stamp or version file name marks no part its own:
// it is made, and the database is searched whole afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/program_run.h"
#include "common/programs.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string& kKorvu2 = korvu_test::Korvu2Program();
const std::string& kQuarnel = korvu_test::QuarnelProgram();
const std::string kData = KORVU_TEST_DATA;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The search program run in dir with args, its output caught in capture.
korvu_test::RunResult korvu2In(const std::string& dir, const std::vector<std::string>& args,
                               const std::string& capture) {
  std::string cmd = "cd ";
  cmd += quoted(dir);
  cmd += " && ";
  cmd += quoted(kKorvu2);
  for (const std::string& a : args) {
    cmd += ' ';
    cmd += quoted(a);
  }
  return korvu_test::Run(cmd, capture);
}

TEST(DatabasePartOutputs, RefusedBeforeTheSearchAndTheDatabaseUnchanged) {
  if (!fs::exists(kKorvu2) || !fs::exists(kQuarnel)) GTEST_SKIP() << "programs not built: " << kKorvu2;
  korvu_test::TempDir tmp;
  const std::string dir = tmp / "w";
  fs::create_directories(dir + "/g");
  fs::create_directories(dir + "/d");
  fs::create_directories(dir + "/u");
  fs::create_directory_symlink("d", dir + "/L");
  for (const char* f : {"d1asha_", "d1b0ba_", "d1ecaa_", "d1mbaa_", "d2gdma_"})
    fs::copy_file(kData + "/globins/" + f, dir + "/g/" + f);
  // d/db in three parts: d/db, d/db-1, d/db-2; u/db not split.
  const std::string build = "cd " + quoted(dir) + " && " + quoted(kQuarnel);
  ASSERT_EQ(std::system((build + " g -db d/db -split 2 > /dev/null").c_str()), 0);
  ASSERT_EQ(std::system((build + " g -db u/db > /dev/null").c_str()), 0);
  ASSERT_TRUE(fs::exists(dir + "/d/db-2.ent"));
  ASSERT_FALSE(fs::exists(dir + "/d/db-3.ent"));
  // A part without group ids (each entry a group of its own) is searched as it is;
  // a .clr written there would change it.
  fs::remove(dir + "/d/db-1.clr");

  struct Target {
    const char* what;
    const char* db;
    const char* path;
    const char* is;             // what the message says the path names
    bool folderTaken = false;  // an -Sout or -html folder there is made
  };
  const char* const ours = "a file of the database searched";
  const Target targets[] = {
      {"the next part's entry names", "d/db", "d/db-3.ent", ours},
      {"the next part's residue counts", "d/db", "d/db-3.dat", ours},
      {"the next part through a link to the folder", "d/db", "L/db-3.ent", ours},
      {"a file a part does not have yet", "d/db", "d/db-1.clr", ours},
      {"the first part of a database not split", "u/db", "u/db-1.ent", ours},
      {"a file of a part", "d/db", "d/db-2.ent", "an input file of the run"},
      {"a part's time-stamp file", "d/db", "d/db-2", ours, true},
      {"a part's version file", "d/db", "d/db-2.ver", ours, true},
      {"the next part's time-stamp file", "d/db", "d/db-3", ours, true},
      {"the next part's version file through a link", "d/db", "L/db-3.ver", ours, true},
      {"the first part's version file of a database not split", "u/db", "u/db-1.ver", ours, true},
  };
  struct Option {
    const char* name;
    std::vector<std::string> more;
    bool folder;  // the option's output is a folder
  };
  const Option options[] = {
      {"pssm_out", {}, false}, {"Sout", {}, true}, {"html", {"-jsmol", "j"}, true}, {"swp", {}, false}};

  const std::map<std::string, std::string> before = korvu_test::TreeSums(dir);
  for (const Option& o : options) {
    for (const Target& t : targets) {
      SCOPED_TRACE(std::string("-") + o.name + ": " + t.what);
      std::vector<std::string> args = {"g/d1mbaa_", "-db", t.db, std::string("-") + o.name, t.path};
      args.insert(args.end(), o.more.begin(), o.more.end());
      const korvu_test::RunResult r = korvu2In(dir, args, tmp.path());
      if (o.folder && t.folderTaken) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(fs::is_directory(dir + "/" + t.path)) << r.out << r.err;
        // The folder changes nothing: every part is still searched.
        const korvu_test::RunResult again = korvu2In(dir, {"g/d1mbaa_", "-db", t.db}, tmp.path());
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_NE(again.out.find("Dataset size = 5 structure(s)"), std::string::npos) << again.out;
        fs::remove_all(dir + "/" + t.path);
      } else {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out,
                  "\nError: The output of -" + std::string(o.name) + " names " + t.is + " - " + t.path + "\n\n");
        EXPECT_EQ(r.err, "");
      }
      EXPECT_EQ(korvu_test::TreeSums(dir), before);
    }
  }

  // A name the search does not take as a part is written: u/db-7 would not split u/db.
  const korvu_test::RunResult r = korvu2In(dir, {"g/d1mbaa_", "-db", "u/db", "-pssm_out", "u/db-7.ent"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir + "/u/db-7.ent"));
  const korvu_test::RunResult again = korvu2In(dir, {"g/d1mbaa_", "-db", "u/db"}, tmp.path());
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("Dataset size = 5 structure(s)"), std::string::npos) << again.out;
}

// Two outputs, each allowed alone before, would write a part's time-stamp and version
// files; the search would then leave the part out and read 8 of 12 structures with
// status 0. Both are refused, also for the next part, and the database stays whole. A
// PSSM name given as a folder at a part's name is refused for what it is (no file can
// be made there, or a folder once one is there), and result folders at both names of
// the pair are made and change nothing: a search then still reads 12.
TEST(DatabasePartOutputs, NoOutputMakesAPartADatabaseOfItsOwn) {
  if (!fs::exists(kKorvu2) || !fs::exists(kQuarnel)) GTEST_SKIP() << "programs not built: " << kKorvu2;
  korvu_test::TempDir tmp;
  const std::string dir = tmp / "w";
  fs::create_directories(dir + "/in12");
  fs::create_directories(dir + "/d7");
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(kData + "/tmref")) inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GE(inputs.size(), 12u);
  inputs.resize(12);
  for (const fs::path& p : inputs) fs::copy_file(p, dir + "/in12/" + p.filename().string());
  const std::string query = "in12/" + inputs[0].filename().string();
  // d7/db, d7/db-1, d7/db-2: four structures each.
  const std::string build = "cd " + quoted(dir) + " && " + quoted(kQuarnel);
  ASSERT_EQ(std::system((build + " in12 -db d7/db -t 2 -split 4 > /dev/null").c_str()), 0);
  ASSERT_TRUE(fs::exists(dir + "/d7/db-2.ent"));
  ASSERT_FALSE(fs::exists(dir + "/d7/db-3.ent"));

  const std::map<std::string, std::string> before = korvu_test::TreeSums(dir);
  for (const char* path : {"d7/db-2", "d7/db-2.ver", "d7/db-3", "d7/db-3.ver"}) {
    SCOPED_TRACE(path);
    const korvu_test::RunResult r = korvu2In(dir, {query, "-db", "d7/db", "-pssm_out", path}, tmp.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, std::string("\nError: The output of -pssm_out names a file of the database searched - ") + path +
                         "\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(korvu_test::TreeSums(dir), before);
  }
  struct Refused {
    std::vector<std::string> output;
    std::string out;
  };
  const Refused named[] = {
      {{"-pssm_out", "d7/db-2/"},
       "\nError: The output of -pssm_out names a path where no file can be made (no such file or directory) - "
       "d7/db-2/-korvu\n\n"},
      {{"-swp", "d7/db-2/"}, "\nError: The output of -swp names a path where no file can be made (is a directory) - "
                             "d7/db-2/\n\n"},
  };
  for (const Refused& n : named) {
    SCOPED_TRACE(n.output[0] + " " + n.output[1]);
    std::vector<std::string> args = {query, "-db", "d7/db"};
    args.insert(args.end(), n.output.begin(), n.output.end());
    const korvu_test::RunResult r = korvu2In(dir, args, tmp.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, n.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(korvu_test::TreeSums(dir), before);
  }
  const korvu_test::RunResult sout = korvu2In(dir, {query, "-db", "d7/db", "-t", "2", "-Sout", "d7/db-2"}, tmp.path());
  EXPECT_EQ(sout.status, 0) << sout.out << sout.err;
  const korvu_test::RunResult html =
      korvu2In(dir, {query, "-db", "d7/db", "-t", "2", "-html", "d7/db-2.ver", "-jsmol", "j"}, tmp.path());
  EXPECT_EQ(html.status, 0) << html.out << html.err;
  EXPECT_TRUE(fs::is_directory(dir + "/d7/db-2") && fs::is_directory(dir + "/d7/db-2.ver"));
  // Now that the folder is there, the PSSM name given as a folder is refused as one,
  // before the search writes anything into it.
  const std::map<std::string, std::string> withFolders = korvu_test::TreeSums(dir);
  const korvu_test::RunResult inFolder = korvu2In(dir, {query, "-db", "d7/db", "-pssm_out", "d7/db-2/"}, tmp.path());
  EXPECT_EQ(inFolder.status, 1) << inFolder.out << inFolder.err;
  EXPECT_EQ(inFolder.out, "\nError: The output of -pssm_out names a folder - d7/db-2/\n\n");
  EXPECT_EQ(korvu_test::TreeSums(dir), withFolders);
  const korvu_test::RunResult r = korvu2In(dir, {query, "-db", "d7/db", "-t", "2"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Dataset size = 12 structure(s)"), std::string::npos) << r.out;
}

}  // namespace
