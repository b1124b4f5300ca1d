// The help screen, with the kinds and defaults of the option table.
#include "korvu2/help.h"

#include <gtest/gtest.h>

#include "command_line.h"

#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "korvu2/options.h"
#include "zu/text.h"

namespace korvu2 {
namespace {

using cmdline::lines;

// Checks the help screen piece by piece: the banner it starts with, the usage block, the layout of
// some entries, the examples, the trailing blank lines, that each listed option has an entry, and
// the width of every line.
TEST(Help, Layout) {
  const ProgramTexts t = MakeProgramTexts("0.1.0", "20260304");
  const std::string help = HelpText(t);
  // rfind at position 0 returns 0 only when the help starts with the banner; this must hold before
  // the next line cuts the banner off.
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
  // The usage block and the first entry (-db) are compared byte for byte, including the blank line
  // that closes the -db entry.
  EXPECT_EQ(body.substr(0, usage.size()), usage);
  // Long names push their kind to the default line.
  EXPECT_NE(body.find("\n  -orderby         Sort the hits by\n"), std::string::npos);
  // The kind of a long-named entry sits on its own indented line before the default, and a note
  // line follows it.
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
  // The body ends with three line ends: the last example line's own, then two blank lines.
  EXPECT_EQ(body.substr(body.size() - 3), "\n\n\n");
  // Every option of the program has its entry; -v is not listed.
  for (const char* o : {"-db", "-brief", "-detail", "-t", "-w", "-orderby", "-mode", "-f", "-C", "-pC", "-e",
                        "-tmcut", "-mem", "-q", "-sa", "-mat", "-nmsbj", "-nmavg", "-nmusr", "-d", "-ml", "-fdp",
                        "-rdp", "-swp", "-Sout", "-html", "-jsmol", "-pssm_out", "-pssm_pC", "-h"}) {
    SCOPED_TRACE(o);
    // The trailing space keeps a short name from matching a longer one, so "-d" does not match the
    // "-db" or "-detail" entries.
    EXPECT_NE(body.find("\n  " + std::string(o) + " "), std::string::npos);
  }
  EXPECT_EQ(body.find("\n  -v "), std::string::npos);
  // Counts UTF-8 characters rather than bytes, so a multi-byte character counts once against the
  // 80-column limit.
  for (const std::string& l : lines(body)) EXPECT_LE(zu::Utf8CharCount(l), 80u) << l;
}

// The whole options list and examples, byte for byte: each entry's kind and default come
// from the option table, its lines from the help.
TEST(Help, WholeScreen) {
  // The same version and date as Layout; the expected file holds everything after the banner.
  const ProgramTexts t = MakeProgramTexts("0.1.0", "20260304");
  const std::string help = HelpText(t);
  ASSERT_EQ(help.rfind(t.bigBanner, 0), 0u);
  EXPECT_EQ(help.substr(t.bigBanner.size()), 
            korvu_test::ReadAll(std::string(KORVU_TEST_DATA) + "/../korvu2/expected/help.txt"));
}

}  // namespace
}  // namespace korvu2
