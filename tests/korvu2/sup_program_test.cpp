// The built search program's superposition files when a coordinate does not fit its
// PDB column: the file is refused and named, the run exits with 1; a subject read far
// away that the superposition brings to the query is written and reads back as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/program_run.h"
#include "common/programs.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using korvu_test::ReadAll;
using korvu_test::TempDir;
using korvu_test::WriteAll;

const std::string& kKorvu2 = korvu_test::Korvu2Program();
const std::string kRefused = "Warning: Failed to write the file, whose coordinates do not fit the PDB columns - ";

struct CA {
  std::string resName;
  double x, y, z;
};

// The C-alpha atoms of a real chain.
std::vector<CA> chainCAs() {
  std::vector<CA> cas;
  const std::string text = ReadAll(std::string(KORVU_TEST_DATA) + "/1A8O.pdb");
  for (std::size_t b = 0, e; b < text.size(); b = e + 1) {
    e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    const std::string line = text.substr(b, e - b);
    if (line.rfind("ATOM  ", 0) == 0 && line.substr(12, 4) == " CA ")
      cas.push_back({line.substr(17, 3), std::stod(line.substr(30, 8)), std::stod(line.substr(38, 8)),
                     std::stod(line.substr(46, 8))});
  }
  return cas;
}

std::string pdbText(const std::vector<CA>& cas, double dx) {
  std::string t;
  for (std::size_t i = 0; i < cas.size(); ++i)
    t += fmt::format("ATOM  {:5d}  CA  {} A{:4d}    {:8.3f}{:8.3f}{:8.3f}  1.00  0.00           C  \n", i + 1,
                     cas[i].resName, i + 1, cas[i].x + dx, cas[i].y, cas[i].z);
  return t + "TER\nEND\n";
}

std::string cifText(const std::vector<CA>& cas, double dx) {
  std::string t = "data_far\nloop_\n";
  for (const char* tag : {"group_PDB", "id", "label_atom_id", "label_comp_id", "label_asym_id", "label_seq_id",
                          "Cartn_x", "Cartn_y", "Cartn_z"})
    t += fmt::format("_atom_site.{}\n", tag);
  for (std::size_t i = 0; i < cas.size(); ++i)
    t += fmt::format("ATOM {} CA {} A {} {:.3f} {:.3f} {:.3f}\n", i + 1, cas[i].resName, i + 1, cas[i].x + dx,
                     cas[i].y, cas[i].z);
  return t + "#\n";
}

class SupProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kKorvu2)) GTEST_SKIP() << "program not built: " << kKorvu2;
    std::vector<CA> cas = chainCAs();
    ASSERT_GT(cas.size(), 50u);
    fs::create_directories(data);
    WriteAll(data + "/near.pdb", pdbText(cas, 0));
    // Its largest x is below 30 A: moved by 9900 A the chain still fits "%8.3f".
    WriteAll(data + "/edge.pdb", pdbText(cas, 9900));
    WriteAll(data + "/far.cif", cifText(cas, 12000));
    // The chain with a straight tail of 30 residues running on along x past 130 A.
    const CA last = cas.back();
    for (int k = 1; k <= 30; ++k) cas.push_back({"GLY", last.x + 3.8 * k, last.y, last.z});
    WriteAll(data + "/tail.pdb", pdbText(cas, 0));
  }

  korvu_test::RunResult run(const std::string& dir, const std::string& args) {
    fs::create_directories(dir);
    return korvu_test::Run("cd '" + dir + "' && '" + kKorvu2 + "' " + args, dir + "/..");
  }

  TempDir tmp;
  std::string data = tmp / "data";
};

TEST_F(SupProgramTest, CoordinatesPastTheColumnRefuseTheFile) {
  struct Case {
    const char* name;
    const char *query, *subject, *options;
    std::vector<std::string> refused, written;
    int status;
  };
  const Case cases[] = {
      {"query read from mmCIF past the column", "far.cif", "near.pdb", "-Sout S", {"S/Qry-Sbj1.pdb"}, {}, 1},
      {"the same into an HTML folder",
       "far.cif",
       "near.pdb",
       "-html H -jsmol j",
       {"H/sup/Qry.pdb", "H/sup/Qry-Sbj1.pdb"},
       {"H/KorvuResults.html"},
       1},
      {"superposition carries the subject's tail past the column",
       "edge.pdb",
       "tail.pdb",
       "-Sout S",
       {"S/Qry-Sbj1.pdb"},
       {},
       1},
      {"the same subject on a query well inside", "near.pdb", "tail.pdb", "-Sout S", {}, {"S/Qry-Sbj1.pdb"}, 0},
      {"subject read past the column, superposed onto the query",
       "near.pdb",
       "far.cif",
       "-Sout S",
       {},
       {"S/Qry-Sbj1.pdb"},
       0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp / ("run" + std::to_string(++n));
    const auto r = run(dir, fmt::format("'{0}/{1}' '{0}/{2}' {3}", data, c.query, c.subject, c.options));
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& f : c.refused) {
      EXPECT_NE(r.err.find(kRefused + f), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(dir + "/" + f)) << f;
    }
    if (c.refused.empty()) EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    for (const std::string& f : c.written) EXPECT_TRUE(fs::is_regular_file(dir + "/" + f)) << f;
  }
}

// A refused file whose name an earlier run wrote into the same folder: the earlier
// structures must not stand for this run's. The file is emptied (a write would have
// emptied it too); the pages and folder hold nothing of the earlier query.
TEST_F(SupProgramTest, AnEarlierRunsFileOfARefusedNameIsEmptied) {
  struct Case {
    const char* name;
    const char* options;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"an HTML folder", "-html H -jsmol j", {"H/sup/Qry.pdb", "H/sup/Qry-Sbj1.pdb"}},
      {"a superposition folder", "-Sout S", {"S/Qry-Sbj1.pdb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp / c.name;
    auto r = run(dir, fmt::format("'{0}/near.pdb' '{0}/near.pdb' {1}", data, c.options));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& f : c.refused) ASSERT_NE(ReadAll(dir + "/" + f), "") << f;
    r = run(dir, fmt::format("'{0}/far.cif' '{0}/near.pdb' {1}", data, c.options));
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& f : c.refused) {
      SCOPED_TRACE(f);
      EXPECT_NE(r.err.find(kRefused + f), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_regular_file(dir + "/" + f));
      EXPECT_EQ(ReadAll(dir + "/" + f), "");
    }
  }
}

TEST_F(SupProgramTest, SuperpositionFileReadsBackAtRmsdZero) {
  // The subject read at x + 12000 A lands on the query: its file holds both chains in
  // 80 columns, and searched against the query it aligns all residues at RMSD 0.
  const std::string dir = tmp / "back";
  auto r = run(dir, fmt::format("'{0}/near.pdb' '{0}/far.cif' -Sout S", data));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sup = ReadAll(dir + "/S/Qry-Sbj1.pdb");
  ASSERT_FALSE(sup.empty());
  for (std::size_t b = 0, e; (e = sup.find('\n', b)) != std::string::npos; b = e + 1) ASSERT_EQ(e - b, 80u) << b;
  r = run(dir, fmt::format("S/Qry-Sbj1.pdb '{0}/near.pdb'", data));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("RMSD             = 0.0000"), std::string::npos) << r.out;
}

}  // namespace
