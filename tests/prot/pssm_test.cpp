#include "prot/pssm.h"

#include <gtest/gtest.h>

#include <cmath>

namespace prot {
namespace {

// Codes 1 and 2 plus 0, a 3 × 3 matrix in tenths.
ScoreMatrix smallMatrix() { return {{0, -20, 10}, {-20, 30, -10}, {10, -10, 20}}; }

TEST(MakePSSM, EmptyPositionScoresTheFillColumn) {
  PPM ppm = {{0, 0, 0}};
  const ScoreMatrix m = smallMatrix();
  const zu::Bytes codes = {1, 2, 0};
  const std::vector<double> bg = {0.2, 0.5, 0.3};
  struct Case {
    std::uint8_t fill;
  } cases[] = {{0}, {1}, {2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.fill));
    PPM p = ppm;
    const PSSM s = MakePSSM(p, m, codes, bg, c.fill);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].size(), 3u);
    for (std::uint8_t a : codes) EXPECT_EQ(s[0][a], m[a][c.fill]) << "code " << int(a);
    // The caller's PPM shows the fill.
    for (std::uint8_t a : codes) EXPECT_EQ(p[0][a], a == c.fill ? 1.0 : 0.0);
  }
}

TEST(MakePSSM, ObservedProportionsAndPseudoCounts) {
  // Zero matrix: g_a = b_a · Σ f_x. Row (0, 1, 0): c = 1, Q_1 = (1 + 1.5)/4, Q_2 = 1.5/4.
  const ScoreMatrix zero(3, std::vector<std::int32_t>(3, 0));
  PPM ppm = {{0, 1, 0}, {0, 0.5, 0.5}};
  const PSSM s = MakePSSM(ppm, zero, {1, 2}, {0, 0.5, 0.5}, 0);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0][1], std::lround(10 * std::log2(0.625 / 0.5)));  // 3
  EXPECT_EQ(s[0][2], std::lround(10 * std::log2(0.375 / 0.5)));  // -4
  EXPECT_EQ(s[0][0], 0);  // not in the code list
  // Row (0, .5, .5): c = 2, Q = (0.5·2 + 3·0.5)/5 = 0.5 = b: score 0.
  EXPECT_EQ(s[1][1], 0);
  EXPECT_EQ(s[1][2], 0);
}

// An asymmetric matrix: the pseudo-count of code a reads row a (matrix[a][x]), and c
// counts every observed code of the row, also one outside the code list (code 0 here).
TEST(MakePSSM, MatrixRowOfTheScoredCodeAndObservedCount) {
  const ScoreMatrix m = {{0, 0, 0}, {0, 20, -10}, {0, 30, 10}};
  const std::vector<double> bg = {0, 0.4, 0.6};
  struct Case {
    const char* name;
    std::vector<double> f;
    std::int32_t want1, want2;  // 10·log2(Q/b), worked by hand
  } cases[] = {
      // c = 2: g1 = 4·.4·.75 + .5·.4·.25 = 1.25, Q1 = 1.05 -> 13.9; Q2 = 2.44 -> 20.2.
      {"two observed codes", {0, 0.75, 0.25}, 14, 20},
      // c = 2 with code 0 observed: Q1 = (.5·2 + 3·.8)/5 = .68 -> 7.7; Q2 = 1.44 -> 12.6.
      {"observed code outside the list", {0.5, 0.5, 0}, 8, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PPM ppm = {c.f};
    const PSSM s = MakePSSM(ppm, m, {1, 2}, bg, 0);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0][1], c.want1);
    EXPECT_EQ(s[0][2], c.want2);
    EXPECT_EQ(s[0][0], 0);
  }
}

TEST(MakePSSM, BackgroundZeroAndOutsideCodesStayZero) {
  PPM ppm = {{0.2, 0.3, 0.5}, {0, 0, 0}};
  const zu::Bytes codes = {1, 2, 0, 7, 200};  // 7 and 200 lie beyond the tables
  const PSSM s = MakePSSM(ppm, smallMatrix(), codes, {0.4, 0.0, 0.6}, 9);  // fill beyond the row
  ASSERT_EQ(s.size(), 2u);
  for (const auto& row : s) {
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[1], 0);
  }
  EXPECT_EQ(ppm[1], (std::vector<double>{0, 0, 0}));  // no room for the fill code
}

TEST(MakePSSM, ZeroOddsGetTheFloor) {
  // Only code 0 observed, and it is not scored: codes 1 and 2 have no pseudo-count.
  PPM ppm = {{1, 0, 0}};
  const PSSM s = MakePSSM(ppm, smallMatrix(), {1, 2}, {0.2, 0.5, 0.3}, 0);
  EXPECT_EQ(s[0][1], kMinPSSMScore);
  EXPECT_EQ(s[0][2], kMinPSSMScore);
}

TEST(MakePSSM, WidthFollowsBackground) {
  PPM ppm = {{0.5, 0.5}};
  const PSSM s = MakePSSM(ppm, smallMatrix(), {1, 0}, {0.5, 0.5, 0, 0, 0}, 0);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].size(), 5u);
  EXPECT_TRUE(MakePSSM(ppm, smallMatrix(), {1, 0}, {}, 0)[0].empty());
}

TEST(MakePSSMText, Layout) {
  const PSSM pssm = {{0, 23, -15, -4}, {0, 25, 0, 0}};  // indexed by code
  const PPM ppm = {{0, 0.5, 0.25, 0.25}, {0.125, 0.995, 0, 0}};  // indexed by code
  const zu::Bytes codes = {1, 2, 3, 0};
  const std::string text = MakePSSMText(pssm, ppm, codes, "HETC", "HE");
  const std::string heads = "   H   E   T   C";
  const std::string want = std::string(9, ' ') + heads + " " + heads + "\n" +
                           "    1 H     2  -2   0   0   50  25  25   0\n" +
                           "    2 E     3   0   0   0  100   0   0  13\n";
  EXPECT_EQ(text, want);
}

TEST(MakePSSMText, EdgeCases) {
  EXPECT_EQ(MakePSSMText({}, {}, {1, 0}, "AB", ""), "");
  // A short PPM or sequence, and codes beyond a row, print as 0 and X (the unknown
  // residue), so a row never loses its code field.
  const std::string t = MakePSSMText({{10}}, {}, {0, 5}, "XY", "");
  EXPECT_EQ(t, std::string(9, ' ') + "   X   Y    X   Y\n" + "    1 X  " + "   1   0" + " " + "   0   0\n");
  // Position numbers widen past 5 digits.
  PSSM big(100000, std::vector<std::int32_t>{0});
  PPM bigP(100000, std::vector<double>{0});
  const std::string b = MakePSSMText(big, bigP, {0}, "A", std::string(100000, 'Q'));
  EXPECT_NE(b.find("\n100000 Q     0    0\n"), std::string::npos);
}

}  // namespace
}  // namespace prot
