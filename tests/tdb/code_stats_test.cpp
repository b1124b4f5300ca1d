/*
 * Checks that sbjsCodeStats merges per-thread counters of three tables: rows 0 to 2 hold each
 * table's summed counts, with their total in column 255, and rows 3 to 5 hold each count over that
 * total.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tdb/subject_entry.h"

namespace tdb {
namespace {

// Korvu counts 3 of code 1 and 1 of code 2, so its total is 4 (the 1000 set in column 255 is not
// added), giving 0.75 and 0.25 in row 3, whose column 255 stays 0.
TEST(CodeStats, SumsThreadsThenDivides) {
  std::vector<CodeCounters> korvu(2, CodeCounters{}), sse(2, CodeCounters{}), aac(2, CodeCounters{});
  korvu[0][1] = 3;
  korvu[1][2] = 1;
  korvu[1][255] = 1000;  // code 255 is never read
  sse[0][0] = 2;
  sse[1][0] = 1;
  sse[1][3] = 1;
  aac[0][24] = 4;
  const CodeStats s = sbjsCodeStats(korvu, sse, aac);
  EXPECT_EQ(s[0][1], 3);
  EXPECT_EQ(s[0][2], 1);
  EXPECT_EQ(s[0][255], 4);
  EXPECT_EQ(s[3][1], 0.75);
  EXPECT_EQ(s[3][2], 0.25);
  EXPECT_EQ(s[3][0], 0);
  EXPECT_EQ(s[3][255], 0);
  EXPECT_EQ(s[1][255], 4);
  EXPECT_EQ(s[4][0], 0.75);
  EXPECT_EQ(s[4][3], 0.25);
  EXPECT_EQ(s[2][255], 4);
  EXPECT_EQ(s[5][24], 1.0);
}

TEST(CodeStats, ZeroTotalGivesNaNProportions) {
  std::vector<CodeCounters> none(1, CodeCounters{}), some(1, CodeCounters{});
  some[0][5] = 7;
  const CodeStats s = sbjsCodeStats(none, some, some);
  EXPECT_EQ(s[0][255], 0);
  for (std::size_t c = 0; c < 255; ++c) ASSERT_TRUE(std::isnan(s[3][c])) << c;
  EXPECT_EQ(s[3][255], 0);
  EXPECT_EQ(s[4][5], 1.0);
}

TEST(CodeStats, NoTablesGiveZeroCountsAndNaN) {
  const CodeStats s = sbjsCodeStats({}, {}, {});
  EXPECT_EQ(s[1][255], 0);
  EXPECT_TRUE(std::isnan(s[4][0]));
}

}  // namespace
}  // namespace tdb
