// Start-up texts: banners, rules, hit-list header and the help screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvu2/args.h"
#include "korvu2/options.h"
#include "zu/text.h"

namespace korvu2 {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// The box itself is the console library's (tests/console); these are the program's rows.
TEST(Texts, BannersOwnRows) {
  const ProgramTexts t = MakeProgramTexts("0.1.0", "2026-03-04");
  struct Case {
    std::string banner;
    std::size_t rows;
  };
  for (const Case& c : {Case{t.bigBanner, 12}, Case{t.shortBanner, 6}}) {
    std::vector<std::string> rows = lines(c.banner);
    rows.erase(rows.begin());
    rows.pop_back();
    ASSERT_EQ(rows.size(), c.rows);
    // Rows of ASCII only: none narrows the box.
    for (const std::string& r : rows) {
      SCOPED_TRACE(r);
      EXPECT_EQ(zu::Utf8CharCount(r), 80u);
    }
  }
  const std::vector<std::string> big = lines(t.bigBanner);
  EXPECT_NE(big[6].find("(v0.1.0, build 20260304)"), std::string::npos);
  EXPECT_EQ(big[7], "\u2551" + std::string(78, '_') + "\u2551");
  EXPECT_EQ(big[9].rfind("\u2551 Please cite our paper(s) should you find this software helpful,", 0), 0u);
  EXPECT_EQ(big[10].rfind("\u2551 1. ", 0), 0u);
  EXPECT_EQ(big[11].rfind("\u2551 2. ", 0), 0u);
  EXPECT_EQ(lines(t.shortBanner)[2].rfind("\u2551 KORVU (v0.1.0, build 20260304)", 0), 0u);

  EXPECT_EQ(t.programName, "./korvu2");
  EXPECT_EQ(t.doubleRule, std::string(80, '=') + "\n");
  EXPECT_EQ(t.singleRule, std::string(80, '-') + "\n");
  const std::string header = lines(t.hitListHeader)[0];
  EXPECT_EQ(zu::Utf8CharCount(header), 78u);
  EXPECT_EQ(header.size(), 79u);
}

TEST(Texts, HelpScreen) {
  const ProgramTexts t = MakeProgramTexts("0.1.0", "20260304");
  const std::string help = HelpText(t);
  ASSERT_EQ(help.rfind(t.bigBanner, 0), 0u);
  const std::string body = help.substr(t.bigBanner.size());
  const std::string usage =
      "\nUsage: ./korvu2  query structure file  subject structure file(s)  [Options]\n"
      "                 --------------------  -------------------------\n"
      "                 > a PDB/CIF file      > can be\n"
      "                                       1. a PDB/CIF file (pairwise alignment)\n"
      "                                       2. multiple PDB/CIF files\n"
      "                                       3. folders of PDB/CIF files\n"
      "                                       4. -db + pre-formatted target database\n"
      "\nOptions:\n"
      "  -db     [str]    The target database of subject structures to search.\n"
      "                  (default: none)\n\n";
  EXPECT_EQ(body.substr(0, usage.size()), usage);
  // Long names push their kind to the default line.
  EXPECT_NE(body.find("\n  -orderby         Sort the hits by\n"), std::string::npos);
  EXPECT_NE(body.find("\n          [int]   (default: 1)\n                  (ignored in a pairwise alignment)\n"),
            std::string::npos);
  EXPECT_NE(body.find("\n  -pssm_pC         The pC-value cutoff for PSSM construction.\n          [float] (default: 0.05)\n"),
            std::string::npos);
  EXPECT_NE(body.find("\n                   other values: auto for a database search,\n"
                      "                                 same as 1 for a pairwise alignment\n"),
            std::string::npos);
  EXPECT_NE(body.find("\n  -h               Print this help message.\n\n" + std::string(80, '=') +
                      "\n\nExample usages:\n# Pairwise alignment\n  ./korvu2 Qry.pdb Sbj.pdb\n"),
            std::string::npos);
  EXPECT_NE(body.find("  ./korvu2 Qry.pdb \"set1/*.pdb\" \"set2/*.cif\" Sbj1.pdb Sbj2.cif -d 5.0 -sa F\n"),
            std::string::npos);
  EXPECT_EQ(body.substr(body.size() - 3), "\n\n\n");
  // Every option of the program has its entry; -v is not listed.
  for (const char* o : {"-db", "-brief", "-detail", "-t", "-w", "-orderby", "-mode", "-f", "-C", "-pC", "-e",
                        "-tmcut", "-mem", "-q", "-sa", "-mat", "-nmsbj", "-nmavg", "-nmusr", "-d", "-ml", "-fdp",
                        "-rdp", "-swp", "-Sout", "-html", "-jsmol", "-pssm_out", "-pssm_pC", "-h"}) {
    SCOPED_TRACE(o);
    EXPECT_NE(body.find("\n  " + std::string(o) + " "), std::string::npos);
  }
  EXPECT_EQ(body.find("\n  -v "), std::string::npos);
  for (const std::string& l : lines(body)) EXPECT_LE(zu::Utf8CharCount(l), 80u) << l;
}

}  // namespace
}  // namespace korvu2
