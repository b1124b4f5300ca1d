// The built search program at loose cut-offs on real chains where one subject (2x5p_A
// for the query 1gl2_C) ends with every pair beyond the final distance cut: no report
// line lists or details a hit without aligned residues or with an RMSD of -1.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "common/program_run.h"
#include "common/programs.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string& kKorvu2 = korvu_test::Korvu2Program();
const std::string& kQuarnel = korvu_test::QuarnelProgram();

TEST(ZeroAligned, LooseCutOffsListNoHitWithoutAlignedResidues) {
  if (!fs::exists(kKorvu2) || !fs::exists(kQuarnel)) GTEST_SKIP() << "programs not built: " << kKorvu2;
  korvu_test::TempDir tmp;
  const std::string work = tmp / "w";
  fs::create_directories(work + "/s");
  fs::create_directory(work + "/db");
  for (const char* f : {"1gl2_C.pdb.gz", "2x5p_A.pdb.gz", "4zqa_A.pdb.gz"})
    fs::copy_file(std::string(KORVU_TEST_DATA) + "/distant/" + f, work + "/s/" + f);
  auto run = [&](const std::string& args) {
    return korvu_test::Run("cd '" + work + "' && '" + kKorvu2 + "' " + args, tmp.path());
  };
  const korvu_test::RunResult b =
      korvu_test::Run("cd '" + work + "' && '" + kQuarnel + "' s -db db/d", tmp.path());
  ASSERT_EQ(b.status, 0) << b.out << b.err;

  const std::string cuts[] = {"-e 1e300 -tmcut 0", "-pC 1e300 -tmcut 0", "-mode 2 -e 1e300 -tmcut 0",
                              "-mode 2 -pC 1e300 -tmcut 0 -ml F"};
  for (const std::string subjects : {"-db db/d", "s"}) {
    for (const std::string& c : cuts) {
      const std::string args = "s/1gl2_C.pdb.gz " + subjects + " " + c + " -brief 500 -detail 500";
      SCOPED_TRACE(args);
      const korvu_test::RunResult r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      // A distant subject is still reported, so the cut-offs are loose enough.
      EXPECT_NE(r.out.find("4zqa_A"), std::string::npos) << r.out;
      EXPECT_FALSE(std::regex_search(r.out, std::regex("Aligned residues = +0 "))) << r.out;
      EXPECT_EQ(r.out.find("-1.0000"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("2x5p_A"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
