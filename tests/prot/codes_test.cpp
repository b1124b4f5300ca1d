/*
 * Tests the per-residue code conversions. Backbone angle pairs become Korvu codes through a 36 by
 * 36 table of 10-degree bins. Six distances become secondary-structure codes. Letters become
 * amino-acid codes and then coarser class codes. Three-letter residue names map to letters and
 * back. Each Make...Seq gives one byte per residue, and the matching Readable...Seq maps codes
 * back to letters. Angles that fall outside the table give code 24, shown as 'X'.
 */
#include "prot/codes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

namespace prot {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(KorvuCode, AnglesToCodes) {
  struct Case {
    float phi, psi;
    int code;
    const char* why;
  };
  // An angle a in [-180, 180) falls in bin floor((a + 180) / 10), and 180 folds into bin 0. Phi
  // picks the row and psi the column. For example, -60 gives 120 / 10 = bin 12 and -45 gives 13.5,
  // so bin 13. Row 12, column 13 holds C, code 3. Values above 180 or below -180, NaN and
  // infinities give 24.
  const Case cases[] = {
      {-180.0f, -180.0f, 19, "row 0, column 0 is S"},
      {180.0f, 180.0f, 19, "180 folds into bin 0"},
      {-180.0f, 180.0f, 19, "mixed ends"},
      {180.0f, -115.0f, 26, "phi 180 is row 0 (Z), not row 35 (S)"},
      {65.0f, 180.0f, 18, "psi 180 is column 0 (R), not column 35 (Y)"},
      {-60.0f, -45.0f, 3, "alpha helix region: row 12, column 13 (C)"},
      {-120.0f, 130.0f, 7, "beta region: row 6, column 31 (G)"},
      {-170.0f, -180.0f, 19, "-170 opens bin 1: row 1, column 0"},
      {-170.00002f, -140.0f, 19, "just below -170 stays in bin 0: row 0, column 4 (S)"},
      {-170.0f, -130.0f, 26, "row 1, column 5 (Z)"},
      {179.99998f, -180.0f, 19, "row 35, column 0"},
      {0.0f, 0.0f, 26, "row 18 is all Z"},
      {-0.0f, -0.0f, 26, "negative zero is bin 18 too"},
      {60.0f, 40.0f, 16, "row 24, column 22 (P)"},
      {360.0f, -60.0f, 24, "undefined phi"},
      {-60.0f, 360.0f, 24, "undefined psi"},
      {180.5f, 0.0f, 24, "above 180"},
      {0.0f, -181.0f, 24, "below -180"},
      {kNaN, 0.0f, 24, "NaN phi"},
      {0.0f, kNaN, 24, "NaN psi"},
      {kInf, 0.0f, 24, "infinite phi"},
      {0.0f, -kInf, 24, "infinite psi"},
      {std::numeric_limits<float>::max(), 0.0f, 24, "huge"},
      {-std::numeric_limits<float>::max(), 0.0f, 24, "huge negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(PhiPsi2KorvuCode(c.phi, c.psi), c.code) << c.phi << " " << c.psi;
  }
}

TEST(KorvuCode, EveryFloatBitPatternGivesACode) {
  // NaNs with payloads, denormals and every exponent: never a table index outside 0..35.
  const std::uint32_t patterns[] = {0x7fc00001u, 0xffc00000u, 0x7f800001u, 0x00000001u, 0x80000001u,
                                    0x43340000u /*180*/, 0xc3340000u /*-180*/, 0x43340001u, 0xc3340001u,
                                    0x43b40000u /*360*/};
  // Every pairing of the patterns must still give a letter code from 1 to 26.
  for (std::uint32_t a : patterns) {
    for (std::uint32_t b : patterns) {
      float phi, psi;
      std::memcpy(&phi, &a, 4);
      std::memcpy(&psi, &b, 4);
      const int code = PhiPsi2KorvuCode(phi, psi);
      EXPECT_TRUE(code >= 1 && code <= 26) << std::hex << a << " " << b;
    }
  }
}

// Rows typed from the table text, as an independent check of the generated table.
TEST(KorvuCode, TableRowsAsLetters) {
  struct Row {
    int bin;
    const char* letters;
  };
  const Row rows[] = {
      {0, "SSSSSZZVZVVVVVVWZZZZWNNMMMMMMMMSSSSS"},
      {11, "QQQQQZTTTTTECABDKKKKKNKNNLLLLLLFFFFQ"},
      {12, "QQQQZZTTTTTTCCDDDDKKZZZNZLLLLLLFFFFQ"},
      {23, "RRRRRRRRRRZRZZZZZPPPPPPPPPPPPYZYZYYR"},
      {35, "SSSSSZSZVZVVVVWZZZZZZZWMMZMMMMMSSSSS"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bin);
    std::string got;
    // Bin k has its centre at -175 + 10k. For example, bin 12 is at -55, well away from either
    // edge.
    for (int psiBin = 0; psiBin < 36; ++psiBin) {
      // The centre of each bin goes through the public conversion, not the table.
      const float phi = -175.0f + 10.0f * static_cast<float>(r.bin);
      const float psi = -175.0f + 10.0f * static_cast<float>(psiBin);
      got += static_cast<char>(PhiPsi2KorvuCode(phi, psi) + 64);
    }
    EXPECT_EQ(got, r.letters);
  }
}

TEST(KorvuCode, TableUsesExactlyTheTwentyTwoCodes) {
  std::set<int> used;
  for (const auto& row : KorvuPhiPsiTable())
    for (std::uint8_t c : row) used.insert(c);
  // 1 to 26 without 10, 15, 21 and 24. Code 24 is therefore produced only for undefined angles.
  const std::set<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18, 19, 20, 22, 23, 25, 26};
  EXPECT_EQ(used, expected);
}

TEST(KorvuCode, SeqAndLetters) {
  // 360 as either phi or psi makes that residue undefined, so both ends give 24.
  const Angles angles = {{360.0f, -45.0f}, {-60.0f, -45.0f}, {-60.0f, 360.0f}};
  const zu::Bytes codes = MakeKorvuSeq(angles);
  EXPECT_EQ(codes, (zu::Bytes{24, 3, 24}));
  EXPECT_EQ(ReadableKorvuSeq(codes), "XCX");
  EXPECT_TRUE(MakeKorvuSeq(Angles{}).empty());
  EXPECT_EQ(ReadableKorvuSeq(zu::Bytes{1, 26}), "AZ");
}

TEST(KorvuCode, Usability) {
  struct Case {
    int length, undefined;
    bool usable;
  };
  // Usable when the length is positive and 100 × undefined / length, in integer division, is at
  // most 5. For example, 34 residues with 2 undefined give 200 / 34 = 5, which is usable, while 33
  // give 6, which is not.
  const Case cases[] = {
      {40, 2, true},   // 200 / 40 = 5
      {40, 3, false},  // 300 / 40 = 7
      {41, 2, true},   // 200 / 41 = 4
      {34, 2, true},   // 200 / 34 = 5 in integer division
      {33, 2, false},  // 200 / 33 = 6
      {2, 2, false},
      {1, 0, true},
      {0, 0, false},  // an empty string is never usable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " residues, " << c.undefined << " undefined");
    // Code 3 is a defined code. The first `undefined` entries are overwritten.
    zu::Bytes codes(static_cast<std::size_t>(c.length), 3);
    for (int i = 0; i < c.undefined; ++i) codes[static_cast<std::size_t>(i)] = kKorvuUndefined;
    EXPECT_EQ(isValidKorvuSeq(codes), c.usable);
  }
}

// ---- SSE ------------------------------------------------------------------------------

struct Dist {
  double d13, d14, d15, d24, d25, d35;
};
std::uint8_t sseOf(const Dist& d) { return sse(d.d13, d.d14, d.d15, d.d24, d.d25, d.d35); }

// Each helix or strand range is open and centred on the value used here. For example, helix d13 of
// 5.45 must lie inside (3.35, 7.55). The long literals pin the exact double at each edge. A value
// on the edge fails, and the next double inward passes.
TEST(SseCode, BoundsAreOpenAndExact) {
  const Dist helix{5.45, 5.18, 6.37, 5.45, 5.18, 5.45};
  const Dist strand{6.1, 10.4, 13.0, 6.1, 10.4, 6.1};
  ASSERT_EQ(sseOf(helix), kSseHelix);
  ASSERT_EQ(sseOf(strand), kSseStrand);
  struct Case {
    const char* field;
    double Dist::*member;
    double lo, hi;
    bool helixCase;
  };
  const Case cases[] = {
      {"helix d13", &Dist::d13, 3.35, 7.550000000000001, true},
      {"helix d24", &Dist::d24, 3.35, 7.550000000000001, true},
      {"helix d35", &Dist::d35, 3.35, 7.550000000000001, true},
      {"helix d14", &Dist::d14, 3.0799999999999996, 7.279999999999999, true},
      {"helix d25", &Dist::d25, 3.0799999999999996, 7.279999999999999, true},
      {"helix d15", &Dist::d15, 4.27, 8.47, true},
      {"strand d13", &Dist::d13, 4.68, 7.52, false},
      {"strand d24", &Dist::d24, 4.68, 7.52, false},
      {"strand d35", &Dist::d35, 4.68, 7.52, false},
      {"strand d14", &Dist::d14, 8.98, 11.82, false},
      {"strand d25", &Dist::d25, 8.98, 11.82, false},
      {"strand d15", &Dist::d15, 11.58, 14.42, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::uint8_t inside = c.helixCase ? kSseHelix : kSseStrand;
    for (double bound : {c.lo, c.hi}) {
      Dist d = c.helixCase ? helix : strand;
      d.*c.member = bound;
      const std::uint8_t outside = sseOf(d);
      EXPECT_NE(outside, inside) << "on the bound " << bound;
      // What it falls to: the turn test reads only d15.
      EXPECT_EQ(outside, d.d15 < 8 ? kSseTurn : kSseCoil);
      d.*c.member = std::nextafter(bound, bound == c.lo ? 100.0 : 0.0);
      EXPECT_EQ(sseOf(d), inside) << "just inside " << bound;
    }
  }
}

TEST(SseCode, TurnAndCoil) {
  // 7.999999 is below 8, so turn; 8.0 exactly gives coil. NaN fails every comparison, which gives
  // coil.
  EXPECT_EQ(sse(1, 1, 7.999999, 1, 1, 1), kSseTurn);
  EXPECT_EQ(sse(1, 1, 8.0, 1, 1, 1), kSseCoil);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(sse(nan, nan, nan, nan, nan, nan), kSseCoil);
}

Points idealHelix(int n) {  // 3.6 residues a turn, 1.5 A rise, 2.3 A radius
  Points p;
  for (int i = 0; i < n; ++i) {
    // 100 degrees per residue is 360 / 3.6.
    const double a = i * 100.0 * 3.141592653589793 / 180.0;
    p.push_back({2.3 * std::cos(a), 2.3 * std::sin(a), 1.5 * i});
  }
  return p;
}
Points idealStrand(int n) {  // zigzag, 3.3 A a residue along x
  Points p;
  for (int i = 0; i < n; ++i) p.push_back({3.3 * i, (i % 2) ? 0.9 : -0.9, 0.0});
  return p;
}

TEST(SseCode, ChainsAndEnds) {
  struct Case {
    const char* name;
    Points points;
    const char* letters;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"four residues are all coil", idealHelix(4), "CCCC"},
      {"five residues: only the middle one is tested", idealHelix(5), "CCHCC"},
      {"helix", idealHelix(9), "CCHHHHHCC"},
      {"strand", idealStrand(8), "CCEEEECC"},
      {"coincident points", Points(6, Point{1, 1, 1}), "CCTTCC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zu::Bytes codes = MakeTmSseSeq(c.points);
    EXPECT_EQ(codes.size(), c.points.size());
    EXPECT_EQ(ReadableTmSseSeq(codes), c.letters);
  }
  // Codes 0 to 3 read as C, H, E and T; any other byte reads as C.
  EXPECT_EQ(ReadableTmSseSeq(zu::Bytes{0, 1, 2, 3, 4, 255}), "CHETCC");
}

// ---- AAC and AAT ------------------------------------------------------------------------

TEST(AacCode, LettersAndBack) {
  EXPECT_EQ(MakeAacSeq("AXZ"), (zu::Bytes{1, 24, 26}));
  // Code 0 reads back as 'X', like code 24.
  EXPECT_EQ(ReadableAacSeq(zu::Bytes{1, 24, 26, 0}), "AXZX");
  EXPECT_TRUE(MakeAacSeq("").empty());
  const std::string letters = "ACDEFGHIKLMNPQRSTVWYBZX";
  EXPECT_EQ(ReadableAacSeq(MakeAacSeq(letters)), letters);
}

TEST(AatCode, TableRowAndEveryByte) {
  const int row[27] = {0, 1, 2, 2, 5, 5, 3, 1, 4, 1, 0, 4, 1, 1, 2, 0, 2, 2, 4, 2, 2, 2, 1, 3, 0, 3, 2};
  zu::Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const zu::Bytes aat = MakeAatSeq(all);
  ASSERT_EQ(aat.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    // Codes above 26 map to class 0. AatTable must agree with MakeAatSeq for every byte.
    EXPECT_EQ(aat[static_cast<std::size_t>(i)], i < 27 ? row[i] : 0);
    EXPECT_EQ(AatTable()[static_cast<std::size_t>(i)], aat[static_cast<std::size_t>(i)]);
  }
  // The classes by letter, as the grouping reads.
  EXPECT_EQ(ReadableAatSeq(MakeAatSeq(MakeAacSeq("AGILMV"))), "GGGGGG");
  EXPECT_EQ(ReadableAatSeq(MakeAatSeq(MakeAacSeq("BCNPQSTUZ"))), "SSSSSSSSS");
  EXPECT_EQ(ReadableAatSeq(MakeAatSeq(MakeAacSeq("FWY"))), "FFF");
  EXPECT_EQ(ReadableAatSeq(MakeAatSeq(MakeAacSeq("HKR"))), "KKK");
  EXPECT_EQ(ReadableAatSeq(MakeAatSeq(MakeAacSeq("DE"))), "DD");
  EXPECT_EQ(ReadableAatSeq(MakeAatSeq(MakeAacSeq("JOX"))), "XXX");
  // Class codes 0 to 5 read as X, G, S, F, K and D; 6 and above read as X.
  EXPECT_EQ(ReadableAatSeq(zu::Bytes{0, 1, 2, 3, 4, 5, 6, 7, 255}), "XGSFKDXXX");
}

// ---- residue names ----------------------------------------------------------------------

TEST(ResidueNames, ThreeToOne) {
  struct Case {
    const char* name;
    char letter;
  };
  // Only exact three-letter uppercase names map to a letter. Lowercase, short, long or padded
  // names give 'X', as do MSE and HOH.
  const Case cases[] = {
      {"ALA", 'A'}, {"ARG", 'R'}, {"ASN", 'N'}, {"ASP", 'D'}, {"ASX", 'B'}, {"BCK", 'X'}, {"CYS", 'C'},
      {"CYX", 'C'}, {"GLN", 'Q'}, {"GLU", 'E'}, {"GLX", 'Z'}, {"GLY", 'G'}, {"HIS", 'H'}, {"ILE", 'I'},
      {"LEU", 'L'}, {"LYS", 'K'}, {"MET", 'M'}, {"PHE", 'F'}, {"PRO", 'P'}, {"SER", 'S'}, {"THR", 'T'},
      {"TRP", 'W'}, {"TYR", 'Y'}, {"VAL", 'V'}, {"MSE", 'X'}, {"HOH", 'X'}, {"ala", 'X'}, {"AL", 'X'},
      {"ALAN", 'X'}, {" AL", 'X'}, {"", 'X'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResidueLetter(c.name), c.letter);
  }
}

TEST(ResidueNames, OneToThreeForEveryByte) {
  const std::string standard = "ACDEFGHIKLMNPQRSTVWY";
  const char* names[] = {"ALA", "CYS", "ASP", "GLU", "PHE", "GLY", "HIS", "ILE", "LYS", "LEU",
                         "MET", "ASN", "PRO", "GLN", "ARG", "SER", "THR", "VAL", "TRP", "TYR"};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    const std::string_view n = ResidueName3(c);
    ASSERT_EQ(n.size(), 3u);  // every ATOM line keeps its columns
    const auto at = standard.find(c);
    if (b != 0 && at != std::string::npos) {
      EXPECT_EQ(n, names[at]);
      // Standard letters must survive a round trip from letter to name and back.
      EXPECT_EQ(ResidueLetter(n), c);
    } else if (c == 'B') {
      EXPECT_EQ(n, "ASX");
    } else if (c == 'Z') {
      EXPECT_EQ(n, "GLX");
    } else {
      EXPECT_EQ(n, "UNK");
    }
  }
}

}  // namespace
}  // namespace prot
