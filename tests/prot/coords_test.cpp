/*
 * Tests the two fixed-width coordinate codecs and the rounding they imply. The precise codec packs
 * each coordinate into three bytes and keeps thousandths; the rounded codec packs it into two
 * bytes on a 0.2 grid. Value tables pin the exact bytes and decoded values, and the decoders are
 * checked for keeping order and for dropping a trailing incomplete group. Random round trips tie
 * RoundCoords to encoding and then decoding in the rounded form. The fit checks decide which
 * values each field can hold, and encoding outside them saturates at the field ends.
 */
#include "prot/coords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace prot {
namespace {

// The encoders are given equal x, y and z, so the expected bytes are one coordinate's field
// written three times.
zu::Bytes repeat3(const zu::Bytes& one) {
  zu::Bytes out;
  for (int i = 0; i < 3; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

TEST(PreciseCoords, EncodeAndDecodeValues) {
  struct Case {
    double c;
    zu::Bytes bytes;
    double decoded;
  } cases[] = {
      {0.0, {0x0F, 0x42, 0x3F}, 0.0},
      {12.3456, {0x0F, 0x72, 0x79}, 12.346},
      {-999.999, {0x00, 0x00, 0x00}, -999.999},
      {15777.216, {0xFF, 0xFF, 0xFF}, 15777.216},
      {-0.0005, {0x0F, 0x42, 0x3E}, -0.001},  // halves go away from zero
      {0.0005, {0x0F, 0x42, 0x40}, 0.001},
      {-12.5, {0x0F, 0x11, 0x6B}, -12.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    const zu::Bytes enc = EncodeAtomCoords_Precise({c.c, c.c, c.c});
    EXPECT_EQ(enc, repeat3(c.bytes));
    const Points p = DecodeAtomCoords_Precise(enc);
    ASSERT_EQ(p.size(), 1u);
    for (double v : p[0]) EXPECT_EQ(v, c.decoded);
  }
}

TEST(RoundedCoords, EncodeAndDecodeValues) {
  struct Case {
    double c;
    zu::Bytes bytes;
    double decoded;
  } cases[] = {
      {0.0, {0x13, 0x88}, 0.0},     {0.3, {0x13, 0x89}, 0.2},      {-0.3, {0x13, 0x86}, -0.4},
      {12.34, {0x13, 0xC5}, 12.2},  {-1000.0, {0x00, 0x00}, -1000.0}, {12107.0, {0xFF, 0xFF}, 12107.0},
      {0.2, {0x13, 0x89}, 0.2},     {-0.2, {0x13, 0x87}, -0.2},     {0.05, {0x13, 0x88}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    const zu::Bytes enc = EncodeAtomCoords_Rounded({c.c, c.c, c.c});
    EXPECT_EQ(enc, repeat3(c.bytes));
    const Points p = DecodeAtomCoords_Rounded(enc);
    ASSERT_EQ(p.size(), 1u);
    for (double v : p[0]) EXPECT_EQ(v, c.decoded);
  }
}

TEST(Coords, DecodersKeepOrderAndIgnoreIncompleteGroups) {
  // Twenty bytes make six whole three-byte fields, which is two points, and the last two bytes are
  // dropped.
  const zu::Bytes precise = {0x0F, 0x42, 0x3F, 0x0F, 0x42, 0x40, 0x00, 0x00, 0x00,
                             0xFF, 0xFF, 0xFF, 0x0F, 0x42, 0x3F, 0x0F, 0x42, 0x3F, 0x01, 0x02};
  const Points p = DecodeAtomCoords_Precise(precise);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (Point{0.0, 0.001, -999.999}));
  EXPECT_EQ(p[1], (Point{15777.216, 0.0, 0.0}));

  // Seven bytes make three two-byte fields, which is one point, and the odd byte is dropped.
  const zu::Bytes rounded = {0x13, 0x88, 0x13, 0x89, 0x13, 0x87, 0x13};
  const Points r = DecodeAtomCoords_Rounded(rounded);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (Point{0.0, 0.2, -0.2}));

  // Eight bytes fall one short of a full precise point, so nothing is decoded.
  EXPECT_TRUE(DecodeAtomCoords_Precise(zu::Bytes(8)).empty());
  EXPECT_TRUE(DecodeAtomCoords_Rounded({}).empty());
}

TEST(RoundCoords, Grid) {
  struct Case {
    double in, want;
  } cases[] = {{1.23, 1.2}, {1.25, 1.2}, {1.3, 1.2},   {1.35, 1.4},  {-0.05, -0.2},
               {-0.1, -0.2}, {0.0, 0.0},  {-0.3, -0.4}, {12.34, 12.2}, {-1000.0, -1000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Points p = {{c.in, -c.in, c.in}};
    RoundCoords(p);
    EXPECT_EQ(p[0][0], c.want);
    EXPECT_EQ(p[0][2], c.want);
  }
  Points none;
  RoundCoords(none);
  EXPECT_TRUE(none.empty());
}

// The grid rounding must equal the rounded encoding followed by decoding, bit for bit;
// the precise encoding must come back within half a thousandth.
TEST(Coords, RoundTrips) {
  // A fixed seed makes each failing point reproducible.
  std::mt19937 rng(42);
  struct Range {
    double lo, hi;
  } ranges[] = {{-1.0, 1.0}, {-999.0, 999.0}, {-1000.0, 12107.0}, {-999.999, 15777.216}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(::testing::Message() << r.lo << ".." << r.hi);
    std::uniform_real_distribution<double> u(r.lo, r.hi);
    for (int i = 0; i < 2000; ++i) {
      // Rounding to a multiple of 0.05 makes some third coordinates land on exact halves of the
      // tenths step.
      const Point p = {u(rng), u(rng), std::round(u(rng) * 20.0) / 20.0};  // also exact halves
      // Only points inside the rounded field's range are compared, because outside it the encoder
      // saturates.
      if (CoordsFit_Rounded(Points{p})) {
        Points grid = {p};
        RoundCoords(grid);
        const Points dec = DecodeAtomCoords_Rounded(EncodeAtomCoords_Rounded(p));
        ASSERT_EQ(grid[0], dec[0]) << p[0] << " " << p[1] << " " << p[2];
        for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(dec[0][k] - p[k]), 0.2 + 1e-9);
      }
      // Every range here lies within the precise field, so every drawn point must fit.
      ASSERT_TRUE(CoordsFit_Precise(Points{p}));
      const Points back = DecodeAtomCoords_Precise(EncodeAtomCoords_Precise(p));
      for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(back[0][k] - p[k]), 0.0005 + 1e-9);
    }
  }
}

TEST(Coords, FitChecksAndSaturation) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double c;
    bool precise, rounded;
  } cases[] = {{0.0, true, true},          {-999.999, true, true},     {-999.9996, false, true},
               {15777.216, true, false},   {15777.2165, false, false}, {-1000.0, false, true},
               {-1000.05, false, false},   // rounds to -1000.1, then down to -1000.2
               {12107.0, true, true},      {12107.2, true, false},     {inf, false, false},
               {-inf, false, false},       {nan, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(CoordsFit_Precise(Points{{0, c.c, 0}}), c.precise);
    EXPECT_EQ(CoordsFit_Rounded(Points{{c.c, 0, 0}}), c.rounded);
  }
  // An empty list holds no value out of range, so it fits.
  EXPECT_TRUE(CoordsFit_Precise({}));
  // Out-of-range values saturate at the ends of the fields, never wrap.
  EXPECT_EQ(EncodeAtomCoords_Precise({1e9, -1e9, nan}),
            (zu::Bytes{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x0F, 0x42, 0x3F}));
  // -inf goes to the low end just as -1e9 does. In the precise call above, NaN gives the same
  // bytes as 0.0.
  EXPECT_EQ(EncodeAtomCoords_Rounded({1e9, -1e9, -inf}), (zu::Bytes{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));
}

}  // namespace
}  // namespace prot
