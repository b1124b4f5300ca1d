/*
 * Checks the builder's console text: each banner's row count, that every row is 80 columns wide,
 * and the version and build it names; then the help text's opening lines word for word, a few
 * fixed markers inside it, and its exact ending.
 */
#include "quarnel/cli_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quarnel {
namespace {

// Display columns of a UTF-8 text (box-drawing characters are one column each).
std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so each character counts once. A
  // three-byte box character adds 1, not 3.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops each newline, so "a\nb\n" gives two lines, while a text ending in "\n\n" gives a
  // last empty line.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The box itself is the console library's (tests/console); these are the builder's rows.
TEST(BuilderBanners, OwnRows) {
  struct Case {
    const char* name;
    std::string banner;
    std::size_t rows;
  };
  const Case cases[] = {
      {"short", BuilderShortBanner("0.1.0", "2026-12-15"), 6},
      {"big", BuilderBigBanner("0.1.0", "2026-12-15"), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the banner's first character before splitting, so the row counts and widths cover only
    // what follows it.
    auto rows = lines(c.banner.substr(1));
    ASSERT_EQ(rows.size(), c.rows);
    // Rows of ASCII only: none narrows the box.
    for (const auto& r : rows) EXPECT_EQ(columns(r), 80u) << r;
    EXPECT_NE(c.banner.find("(v0.1.0, build 2026-12-15)"), std::string::npos);
  }
  // rfind at position 0 is a prefix test. This splits the whole banner, first character included.
  EXPECT_EQ(lines(BuilderShortBanner("0.1.0", "x"))[2].rfind("\u2551 KORVU (v0.1.0, build x)", 0), 0u);
}

TEST(BuilderHelp, Layout) {
  const std::string help = BuilderHelpText("./quarnel", "<banner>\n");
  const auto l = lines(help);
  const std::vector<std::string> head{
      "<banner>",
      "",
      "Usage: ./quarnel  subject structure file(s)  -db database  [Options]",
      "                  -------------------------      --------",
      "                  > can be                       > Path to the database",
      "                  1. multiple PDB/CIF files",
      "                  2. folders containing",
      "                     PDB/CIF files",
      "",
      "Options:",
      "  -db         [str]    The target database of subject structures to create.",
      "                      (default: none)",
      "",
      "  -flist      [str]    File list of subject structures. This argument can be",
      "                       used along with common subject file arguments.",
      "                      (default: none)",
  };
  ASSERT_GE(l.size(), head.size());
  // Streaming i names the first line that differs.
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(l[i], head[i]) << i;
  EXPECT_NE(help.find("\n  -h                   Print this help message.\n\n====="), std::string::npos);
  EXPECT_NE(help.find("                      (default: 0, all processors)\n"), std::string::npos);
  const std::string tail =
      "Example usages:\n"
      "  ./quarnel \"set1/*.pdb\" \"set2/*.cif\" Sbj1.pdb Sbj2.cif -db myKorvuDb\n"
      "  ./quarnel Sbj1.pdb Sbj2.cif Sbj3.pdb -db example/myProts.db -keep_order T\n"
      "  ./quarnel folder1 folder2 -db myKorvuDb -save_disk T -split 50000\n\n\n";
  ASSERT_GE(help.size(), tail.size());
  // The tail must be the exact suffix, including its three closing newlines.
  EXPECT_EQ(help.substr(help.size() - tail.size()), tail);
  EXPECT_NE(help.find("\n" + std::string(80, '=') + "\n\nExample usages:"), std::string::npos);
}

}  // namespace
}  // namespace quarnel
