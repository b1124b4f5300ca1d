/*
 * Tests how alignments and C-alpha chains are turned into text. CodeTransAliStrs takes two chains
 * as letters and codes plus lists of paired positions, and builds three rows of equal length
 * (query, middle, subject) along with counts of identities and similar pairs. Pairs are scored
 * with a matrix passed in, or with the one stored by SetDisplayMatrix. FormatAliStrs cuts those
 * rows into numbered blocks of a given width. CAs2PdbText writes one 80-column ATOM line per point
 * and then a TER line, and readPdb reads that text back. The display matrix is shared state, so
 * the test that sets it clears it again at its end.
 */
#include "prot/alitext.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "prot/codes.h"
#include "prot/readers.h"
#include "zu/init.h"

namespace prot {
namespace {

// A 27 x 27 matrix: 0 everywhere, +5 for (A, S) and (S, A), -3 for (A, W).
ScoreMatrix smallMatrix() {
  // Rows and columns are indexed by letter minus 64, so 'A' is 1 and 'Z' is 26, and 27 entries
  // also cover index 0. Only (A, W) is set to -3, so (W, A) stays 0.
  ScoreMatrix m(27, std::vector<std::int32_t>(27, 0));
  m['A' - 64]['S' - 64] = m['S' - 64]['A' - 64] = 5;
  m['A' - 64]['W' - 64] = -3;
  return m;
}

// Turns int brace lists into the int16_t position lists that CodeTransAliStrs takes. An empty {}
// is used directly in the cases.
std::vector<std::int16_t> pos(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

TEST(CodeTransAliStrs, Columns) {
  struct Case {
    const char* name;
    const char *q, *s;
    std::vector<std::int16_t> qp, sp;
    const char *qRow, *sRow, *mid;
    int identities, similars;
  };
  // Trace of the first case: pair (1,1) comes first. The unpaired 'A' of the query and 'X' of the
  // subject go before it, query residues first, giving "A-" over "-X". Then B pairs with B. The
  // subject's unpaired 'Y' comes before the pair (2,3), and C pairs with C. In the middle row, an
  // identical pair shows its letter, a positive score shows '+', a zero score ':', a negative
  // score '.', and an unpaired column a space. Identical pairs count as both identities and
  // similars.
  const Case cases[] = {
      {"gaps: query residues first", "ABC", "XBYC", pos({1, 2}), pos({1, 3}), "A-B-C", "-XBYC", "  B C", 2, 2},
      {"no pairs", "AB", "CDE", {}, {}, "AB---", "--CDE", "     ", 0, 0},
      {"positive score", "A", "S", pos({0}), pos({0}), "A", "S", "+", 0, 1},
      {"zero score is similar", "G", "H", pos({0}), pos({0}), "G", "H", ":", 0, 1},
      {"negative score", "A", "W", pos({0}), pos({0}), "A", "W", ".", 0, 0},
      {"tails after the last pair", "AAGG", "AT", pos({0}), pos({0}), "AAGG-", "A---T", "A    ", 1, 1},
      {"empty chains", "", "", {}, {}, "", "", "", 0, 0},
      {"pair outside the query is dropped", "AB", "AB", pos({0, 5}), pos({0, 1}), "AB-", "A-B", "A  ", 1, 1},
      {"negative position is dropped", "AB", "AB", pos({-1, 1}), pos({0, 1}), "A-B", "-AB", "  B", 1, 1},
      {"pair that does not ascend is dropped", "ABC", "ABC", pos({1, 0, 2}), pos({1, 0, 2}), "A-BC", "-ABC", "  BC", 2, 2},
      {"more query than subject positions", "AB", "AB", pos({0, 1}), pos({0}), "AB-", "A-B", "A  ", 1, 1},
  };
  const ScoreMatrix m = smallMatrix();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zu::Bytes qc = MakeAacSeq(c.q), sc = MakeAacSeq(c.s);
    // Identity is judged by the letters and scoring by the codes. In the next test, equal codes
    // under different letters still print ':' or '.', not the letter.
    const AliStrs a = CodeTransAliStrs(m, c.q, c.s, qc, sc, c.qp, c.sp);
    EXPECT_EQ(a.query, c.qRow);
    EXPECT_EQ(a.subject, c.sRow);
    EXPECT_EQ(a.mid, c.mid);
    EXPECT_EQ(a.identities, c.identities);
    EXPECT_EQ(a.similars, c.similars);
  }
}

TEST(CodeTransAliStrs, DisplayMatrixAndMissingEntries) {
  const zu::Bytes qc = MakeAacSeq("AG"), sc = MakeAacSeq("SH");
  // The overload without a matrix argument reads the shared display matrix. It is cleared first so
  // that a matrix set by an earlier test has no effect here.
  SetDisplayMatrix({});
  // No matrix: a differing pair is not similar, and nothing is read out of bounds.
  AliStrs a = CodeTransAliStrs("AG", "SH", qc, sc, pos({0, 1}), pos({0, 1}));
  EXPECT_EQ(a.mid, "..");
  EXPECT_EQ(a.similars, 0);
  SetDisplayMatrix(smallMatrix());
  a = CodeTransAliStrs("AG", "SH", qc, sc, pos({0, 1}), pos({0, 1}));
  // A against S scores 5, giving '+'. G against H scores 0, giving ':'. Both count as similar.
  EXPECT_EQ(a.mid, "+:");
  EXPECT_EQ(a.similars, 2);
  // Codes beyond the matrix (database bytes) count as negative.
  const zu::Bytes odd = {200, 255};
  // Codes 200 and 255 lie past index 26, so they count as negative even though the two sides hold
  // the same codes.
  a = CodeTransAliStrs("AG", "SH", odd, odd, pos({0, 1}), pos({0, 1}));
  EXPECT_EQ(a.mid, "..");
  // Code lists shorter than the letters: the missing code is 0.
  a = CodeTransAliStrs("AG", "SH", zu::Bytes{}, zu::Bytes{}, pos({0, 1}), pos({0, 1}));
  // With empty code lists both sides read code 0. Entry [0][0] of smallMatrix is 0, which gives
  // ':'.
  EXPECT_EQ(a.mid, "::");
  // Cleared again so the shared matrix does not carry into later tests.
  SetDisplayMatrix({});
}

// Turns '\n' into zu::Newline, so expected texts can be written with '\n' on any platform.
std::string nl(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += zu::Newline;
    else out += c;
  }
  return out;
}

// Each block has three lines, with a blank line between blocks. The start number sits
// right-aligned in a 4-column field after "Query:" or "Sbjct:". The end number is left-aligned in
// a 4-column field after the piece. Numbers count residues and skip gaps, so "-XBYC" runs from 1
// to 4. Empty rows give 0 for both numbers.
TEST(FormatAliStrs, Blocks) {
  struct Case {
    const char* name;
    std::string q, m, s;
    int width;
    std::string expected;  // '\n' stands for Newline
  };
  const std::string a60(60, 'A'), a61(61, 'A'), m60(60, 'A'), m61(61, 'A');
  const Case cases[] = {
      {"one block", "A-B-C", "  B C", "-XBYC", 60,
       "Query:   1 A-B-C 3   \n"
       "             B C     \n"
       "Sbjct:   1 -XBYC 4   \n"},
      {"empty strings", "", "", "", 60,
       "Query:   0  0   \n"
       "                \n"
       "Sbjct:   0  0   \n"},
      {"60 columns: one block", a60, m60, a60, 60,
       "Query:   1 " + a60 + " 60  \n           " + m60 + "     \nSbjct:   1 " + a60 + " 60  \n"},
      {"61 columns: two blocks", a61, m61, a61, 60,
       "Query:   1 " + a60 + " 60  \n           " + m60 + "     \nSbjct:   1 " + a60 + " 60  \n\n"
       "Query:  61 A 61  \n           A     \nSbjct:  61 A 61  \n"},
      {"a piece of gaps only keeps the last number", "AB--", "    ", "ABCD", 2,
       "Query:   1 AB 2   \n                  \nSbjct:   1 AB 2   \n\n"
       "Query:   2 -- 2   \n                  \nSbjct:   3 CD 4   \n"},
      {"width below 1: one piece", "ABC", "ABC", "ABC", 0,
       "Query:   1 ABC 3   \n           ABC     \nSbjct:   1 ABC 3   \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatAliStrs(c.q, c.m, c.s, c.width), nl(c.expected));
  }
}

// Once a position needs five digits, both number fields widen to 5 on every line, including the
// first block's "    1". The middle row's prefix then grows from 11 to 12 spaces.
TEST(FormatAliStrs, FiveDigitPositionsKeepTheColumnsAligned) {
  // 10030 query residues against a subject with a gap: every line of every block puts
  // its first alignment column at the same place, and the numbers stay whole.
  const std::string q(10030, 'A'), m(10030, '|');
  std::string s(10030, 'C');
  // 10030 is 167 × 60 + 10, so the last block starts at column 10021 and holds 10 columns. The gap
  // at index 10025 falls in that block, so the subject ends at 10029.
  s[10025] = '-';
  const std::string text = FormatAliStrs(q, m, s, 60);
  std::vector<std::string> lines;
  // Every line ends with Newline, the last one included. Each find therefore succeeds, and b lands
  // exactly on text.size() after the last line.
  for (std::size_t b = 0, e; b < text.size(); b = e + zu::Newline.size()) {
    e = text.find(zu::Newline, b);
    lines.push_back(text.substr(b, e - b));
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Query:    1 " + std::string(60, 'A') + " 60   ");
  EXPECT_EQ(lines[1], std::string(12, ' ') + std::string(60, '|') + std::string(6, ' '));
  // The text ends with the Sbjct line of the last block, so the final three lines are that block.
  const std::size_t last = lines.size() - 3;
  EXPECT_EQ(lines[last], "Query:10021 " + std::string(10, 'A') + " 10030");
  EXPECT_EQ(lines[last + 1], std::string(12, ' ') + std::string(10, '|') + std::string(6, ' '));
  EXPECT_EQ(lines[last + 2], "Sbjct:10021 CCCCC-CCCC 10029");
}

TEST(FormatAliStrs, UnequalStringsStaySafe) {
  // Not produced by CodeTransAliStrs, but outside text must not read past a string.
  const std::string text = FormatAliStrs("ABCDE", "", "AB", 2);
  // Only the first Query line is checked. The width-2 piece still takes two query columns while
  // the middle row is empty.
  EXPECT_EQ(text.substr(0, text.find(zu::Newline)), "Query:   1 AB 2   ");
}

// x, y and z each fill 8 columns from column 31 in "%8.3f" form, so 0.0005 is written as 0.001.
// 'B' becomes ASX, and the TER line is padded to 80 columns.
TEST(CAs2PdbText, Lines) {
  const Points pts = {{1.0, -2.5, 10.125}, {-999.5, 0.0005, 99.0}};
  const std::string text = CAs2PdbText("Q", "AB", pts);
  const std::string expected =
      "ATOM      1  CA  ALA Q   1       1.000  -2.500  10.125                       C  \n"
      "ATOM      2  CA  ASX Q   2    -999.500   0.001  99.000                       C  \n"
      "TER" + std::string(77, ' ') + "\n";
  EXPECT_EQ(text, expected);
}

TEST(CAs2PdbText, EveryLineHas80Columns) {
  Points pts(30, Point{12.3456, -7.0, 0.0});
  const std::string letters = "ACDEFGHIKLMNPQRSTVWYBZXJOUa*";  // 28 letters for 30 points
  const std::string text = CAs2PdbText("S", letters, pts);
  std::size_t lines = 0, from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1, ++lines) {
    SCOPED_TRACE(lines);
    EXPECT_EQ(at - from, 80u);
    if (lines < pts.size()) {
      // Offset 17 holds the three-letter residue name, in columns 18 to 20.
      const std::string name = text.substr(from + 17, 3);
      const char letter = lines < letters.size() ? letters[lines] : 'X';
      EXPECT_EQ(name, std::string(ResidueName3(letter)));
    }
  }
  EXPECT_EQ(lines, pts.size() + 1);
  EXPECT_EQ(text.substr(text.size() - 81), "TER" + std::string(77, ' ') + "\n");
  EXPECT_EQ(text.substr(17, 3), "ALA");
  EXPECT_NE(text.find("ATOM     21  CA  ASX S  21"), std::string::npos);
  EXPECT_NE(text.find("ATOM     22  CA  GLX S  22"), std::string::npos);
  EXPECT_NE(text.find("ATOM     24  CA  UNK S  24"), std::string::npos);  // J
  EXPECT_NE(text.find("ATOM     30  CA  UNK S  30"), std::string::npos);  // past the letters
}

TEST(CAs2PdbText, EdgeCases) {
  // With no points, only the TER line is written.
  EXPECT_EQ(CAs2PdbText("Q", "", {}), "TER" + std::string(77, ' ') + "\n");
  // Non-finite coordinates keep their 8 columns.
  const double inf = std::numeric_limits<double>::infinity();
  const std::string odd = CAs2PdbText("Q", "A", Points{{std::nan(""), inf, -inf}});
  // NaN and the infinities are right-aligned in their own 8 columns, starting at offset 30.
  EXPECT_EQ(odd.substr(30, 24), "     NaN    +Inf    -Inf");
}

// The ATOM line of point i (from 1) of a text of lines.
std::string atomLine(const std::string& text, std::size_t i) { return text.substr((i - 1) * 81, 80); }

// The serial is written modulo 100000 and the residue number modulo 10000. For example, point
// 100000 gets serial 0 and residue 0, and point 10001 gets residue 1.
TEST(CAs2PdbText, NumbersPastTheirColumnsWrap) {
  // 100001 points: serials fill 5 columns up to 99999, residue numbers 4 up to 9999;
  // past that both start again from 0 and every line keeps its 80 columns.
  struct Case {
    std::size_t i;
    const char* head;  // columns 1-26: record, serial, name, residue, chain, number
  };
  const Case cases[] = {
      {1, "ATOM      1  CA  GLY Q   1"},     {9999, "ATOM   9999  CA  GLY Q9999"},
      {10000, "ATOM  10000  CA  GLY Q   0"}, {10001, "ATOM  10001  CA  GLY Q   1"},
      {20000, "ATOM  20000  CA  GLY Q   0"}, {99999, "ATOM  99999  CA  GLY Q9999"},
      {100000, "ATOM      0  CA  GLY Q   0"}, {100001, "ATOM      1  CA  GLY Q   1"},
  };
  const Points pts(100001, Point{1.5, -2.0, 3.25});
  const std::string text = CAs2PdbText("Q", std::string(pts.size(), 'G'), pts);
  // (n + 1) × 81 bytes means every ATOM line and the TER line take 80 columns plus '\n'. The loop
  // below checks each 81st byte.
  ASSERT_EQ(text.size(), (pts.size() + 1) * 81);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ(atomLine(text, c.i), std::string(c.head) + "       1.500  -2.000   3.250                       C  ");
  }
  for (std::size_t at = 80; at < text.size(); at += 81) ASSERT_EQ(text[at], '\n') << at;
}

// -999.9994 rounds to -999.999 and fits, while -999.9996 rounds to -1000.000, which takes 9
// characters. Any such value empties the whole output. -0.0004 keeps its sign as "  -0.000".
TEST(CAs2PdbText, CoordinatesAtTheColumnLimits) {
  // "%8.3f" holds -999.999 to 9999.999; a value that rounds past that needs a ninth
  // column and the chain gets no text, whichever axis it stands on.
  struct Case {
    double v;
    const char* field;  // nullptr: refused
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {-999.999, "-999.999"}, {9999.999, "9999.999"}, {-999.9994, "-999.999"}, {9999.9994, "9999.999"},
      {-0.0004, "  -0.000"},  {0.0, "   0.000"},      {-999.9996, nullptr},    {9999.9996, nullptr},
      {-1000.0, nullptr},     {10000.0, nullptr},     {12012.632, nullptr},    {-1e300, nullptr},
      {1e300, nullptr},       {inf, "    +Inf"},      {-inf, "    -Inf"},
  };
  for (const Case& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(fmt::format("{} on axis {}", c.v, axis));
      Points pts(3, Point{1.0, 2.0, 3.0});
      // The value goes on point 2 only, on the axis under test. Its field starts at offset 30 + 8
      // × axis.
      pts[1][static_cast<std::size_t>(axis)] = c.v;
      const std::string text = CAs2PdbText("S", "AAA", pts);
      if (!c.field) {
        EXPECT_EQ(text, "");
        continue;
      }
      // Four lines: three ATOM lines and TER.
      ASSERT_EQ(text.size(), 4u * 81);
      EXPECT_EQ(atomLine(text, 2).substr(30 + 8 * static_cast<std::size_t>(axis), 8), c.field);
    }
  }
}

TEST(CAs2PdbText, LargeChainReadsBackAsWritten) {
  // 10005 residues spread over the whole coordinate range: a PDB reader gets every
  // residue, letter and point back (to the three decimals written).
  const std::size_t n = 10005;
  Points pts(n);
  std::string letters(n, 'A');
  for (std::size_t i = 0; i < n; ++i) {
    // t goes from 0 to 1, so x sweeps from -999.999 to 9999.999 while y sweeps the other way. z
    // alternates in sign up to ±999. With 10005 residues the residue numbers wrap past 9999.
    const double t = double(i) / double(n - 1);
    pts[i] = {-999.999 + t * 10999.998, 9999.999 - t * 10999.998, (i % 2 ? -1.0 : 1.0) * double(i % 1000)};
    letters[i] = "ACDEFGHIKLMNPQRSTVWY"[i % 20];
  }
  const StructureData back = readPdb(CAs2PdbText("Q", letters, pts));
  ASSERT_EQ(back.status, ReadStatus::Ok);
  EXPECT_EQ(back.seq, letters);
  ASSERT_EQ(back.points.size(), n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t a = 0; a < 3; ++a) ASSERT_NEAR(back.points[i][a], pts[i][a], 0.0005 + 1e-9) << i << " " << a;
}

}  // namespace
}  // namespace prot
