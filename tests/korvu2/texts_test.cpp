// Start-up texts: banners, rules and hit-list header.
#include <gtest/gtest.h>

#include "command_line.h"

#include <string>
#include <vector>

#include "korvu2/texts.h"
#include "zu/text.h"

namespace korvu2 {
namespace {

using cmdline::lines;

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

}  // namespace
}  // namespace korvu2
