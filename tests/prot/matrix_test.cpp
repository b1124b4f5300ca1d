/*
 * Tests ParseUsrSM, which turns a text substitution matrix into codes and a square table of
 * integer scores in tenths. The first non-comment line is the header: each non-blank byte there
 * names a code, a star is code 0, and code 0 is appended when absent. The table side is the
 * largest code plus one. Each later line is a row named by its first byte, and its fields fill the
 * header's columns in order.
 */
#include "prot/matrix.h"

#include <gtest/gtest.h>

#include <string>

namespace prot {
namespace {

TEST(ParseUsrSM, HeaderGivesCodesAndSize) {
  struct Case {
    const char* name;
    std::string text;
    zu::Bytes codes;
    int numCodes;
    std::uint8_t minCode, maxCode;
    size_t size;
  } cases[] = {
      {"letters and star", "A B *\n", {1, 2, 0}, 3, 1, 2, 3},
      {"letters alone get code 0 appended", "A B\n", {1, 2, 0}, 2, 1, 2, 3},
      {"blanks inside the header are dropped", "  A\tC   D *  \n", {1, 3, 4, 0}, 4, 1, 4, 5},
      {"unspaced header", "HETC\n", {8, 5, 20, 3, 0}, 4, 3, 20, 21},
      {"star only", "*\n", {0}, 1, 255, 0, 1},
      {"no header", "", {0}, 0, 0, 0, 0},
      {"comments and blanks only", "# a\n\n   \n#b\n", {0}, 0, 0, 0, 0},
      {"at sign is code 0", "@ A\n", {0, 1}, 2, 0, 1, 2},
      // A byte below 64 wraps to a large code; the matrix still has room for it.
      {"code 255", "? A\n", {255, 1, 0}, 2, 1, 255, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedSM sm = ParseUsrSM(c.text);
    EXPECT_EQ(sm.codes, c.codes);
    EXPECT_EQ(sm.numCodes, c.numCodes);
    EXPECT_EQ(sm.minCode, c.minCode);
    EXPECT_EQ(sm.maxCode, c.maxCode);
    ASSERT_EQ(sm.matrix.size(), c.size);
    for (const auto& row : sm.matrix) EXPECT_EQ(row.size(), c.size);
  }
}

TEST(ParseUsrSM, RowValuesInTenths) {
  // The header order is A, B, star, so the fields of row A land in columns 1, 2 and 0, giving 2.25
  // as 23 and -7 as -70.
  const ParsedSM sm = ParseUsrSM(
      "# leading comment\n"
      "   A    B    *\n"
      "A  2.25 -2.25 -7\n"
      "\n"
      "B  x    0.04 0.05 99 99\n"  // not a number, rounding, extra fields ignored
      "*  1\n");                    // short row: the rest stay 0
  ASSERT_EQ(sm.numCodes, 3);
  EXPECT_EQ(sm.matrix[1][1], 23);
  EXPECT_EQ(sm.matrix[1][2], -23);
  EXPECT_EQ(sm.matrix[1][0], -70);
  EXPECT_EQ(sm.matrix[2][1], 0);
  EXPECT_EQ(sm.matrix[2][2], 0);
  EXPECT_EQ(sm.matrix[2][0], 1);  // 0.05 × 10 = 0.5 rounds away from zero
  EXPECT_EQ(sm.matrix[0][1], 10);
  EXPECT_EQ(sm.matrix[0][2], 0);
  EXPECT_EQ(sm.matrix[0][0], 0);
}

TEST(ParseUsrSM, LineEndsCommentsAndRowNames) {
  const std::string lf = "A B *\nA 1 2 3\nB 4 5 6\n* 7 8 9\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const ParsedSM a = ParseUsrSM(lf);
  const ParsedSM b = ParseUsrSM(crlf);
  EXPECT_EQ(a.matrix, b.matrix);
  EXPECT_EQ(a.codes, b.codes);
  // Row B's third field, 6, lies under the star, so it lands in column 0 as 60.
  EXPECT_EQ(a.matrix[2][0], 60);

  struct Case {
    const char* name;
    std::string text;
    std::uint8_t row, col;
    std::int32_t want;
  } cases[] = {
      {"hash inside a row is a field", "A B\nA 1 # 2\n", 1, 2, 0},
      {"hash line skipped", "A B\n#A 5 5\nA 1 2\n", 1, 1, 10},
      {"indented comment skipped", "A B\n   # A 5 5\nA 1 2\n", 1, 1, 10},
      {"rest of the name field ignored", "A B\nAxyz 3 4\n", 1, 2, 40},
      {"later row overwrites", "A B\nA 1 2\nA 3\n", 1, 1, 30},
      {"later row leaves other columns", "A B\nA 1 2\nA 3\n", 1, 2, 20},
      {"surrounding blank lines", "\n\n  A B  \n\n  B 1 2  \n\n", 2, 1, 10},
      {"plus sign", "A B\nA +1.5 -0\n", 1, 1, 15},
      {"exponent", "A B\nA 1e1 2.5E-1\n", 1, 2, 3},
      {"trailing garbage is not a number", "A B\nA 1x 2\n", 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedSM sm = ParseUsrSM(c.text);
    // The guard keeps the index inside the table, so a case that names a wrong cell fails rather
    // than reading out of bounds.
    ASSERT_GT(sm.matrix.size(), std::max(c.row, c.col));
    EXPECT_EQ(sm.matrix[c.row][c.col], c.want);
  }
}

TEST(ParseUsrSM, RowsOutsideTheMatrixAreIgnored) {
  // Z names code 26, beyond this 3 × 3 matrix; a byte below 64 names a huge code.
  const ParsedSM sm = ParseUsrSM("A B\nZ 1 2\n1 5 5\nB 3 4\n");
  ASSERT_EQ(sm.matrix.size(), 3u);
  EXPECT_EQ(sm.matrix[2][1], 30);
  EXPECT_EQ(sm.matrix[1][1], 0);
}

TEST(ParseUsrSM, ExtremeValuesSaturate) {
  // Scores saturate at the int32 limits. NaN and values that do not parse as a double give 0
  // instead.
  const ParsedSM sm = ParseUsrSM("A\nA 1e300\n");
  EXPECT_EQ(sm.matrix[1][1], 2147483647);
  EXPECT_EQ(ParseUsrSM("A\nA -1e300\n").matrix[1][1], -2147483647 - 1);
  EXPECT_EQ(ParseUsrSM("A\nA nan\n").matrix[1][1], 0);
  EXPECT_EQ(ParseUsrSM("A\nA 1e999\n").matrix[1][1], 0);  // out of the float64 range
}

}  // namespace
}  // namespace prot
