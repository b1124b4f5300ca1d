/*
 * Checks the zu numeric helpers against fixed expectations: z-scores, zero-filled 2D and 3D slices
 * kept in one flat block, rounding, float32 wrappers computed in double, sums and ranges,
 * conversion between integers and little-endian bytes, and platform calls that only need to
 * return. Table tests run each case under SCOPED_TRACE, so a failure names its case.
 */
#include "zu/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(ZScores, Table) {
  using V = std::vector<double>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    V in;
    std::optional<V> want;
  };
  // Sample deviation is used: for {1,2,3} the mean is 2 and the deviation is 1, giving -1,0,1; for
  // {0,2} the mean is 1 and the deviation is sqrt(2), giving ±sqrt(0.5). A zero or NaN deviation
  // gives an empty vector, and fewer than two values give no result.
  const Case cases[] = {
      {"three", {1, 2, 3}, V{-1, 0, 1}},
      {"zero deviation", {5, 5}, V{}},
      {"one value", {4}, std::nullopt},
      {"none", {}, std::nullopt},
      {"NaN deviation", {1, nan}, V{}},
      {"two", {0, 2}, V{-std::sqrt(0.5), std::sqrt(0.5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = zu::ZScores(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // With no result on either side there is nothing left to compare.
    if (!got) continue;
    ASSERT_EQ(got->size(), c.want->size());
    for (std::size_t i = 0; i < got->size(); ++i) EXPECT_DOUBLE_EQ((*got)[i], (*c.want)[i]);
  }
}

TEST(Slices, OneZeroFilledBlock) {
  auto m = zu::Int32Slice2D(2, 3);
  ASSERT_EQ(m.Rows(), 2u);
  ASSERT_EQ(m[0].size(), 3u);
  EXPECT_EQ(m[1].data(), m[0].data() + 3) << "rows lie next to each other";
  for (int x : m.Data()) EXPECT_EQ(x, 0);
  m[1][2] = 7;
  EXPECT_EQ(m.Data()[5], 7);

  auto g = zu::Int32Slice3D(2, 3, 4);
  g[1][2][3] = 9;
  // Row-major layout: cell [1][2][3] is (1*3+2)*4+3 = 23, and g[1][0] starts at 1*3*4 = 12.
  EXPECT_EQ(g.Data()[(1 * 3 + 2) * 4 + 3], 9);
  EXPECT_EQ(g[1][0].data(), g.Data().data() + 12);
  // The string "3" becomes 3 rows and 2.9 becomes 2 columns, so the size is truncated, not
  // rounded.
  auto f = zu::F64Slice2D(std::string("3"), 2.9);  // sizes read with Int
  EXPECT_EQ(f.Rows(), 3u);
  EXPECT_EQ(f.Cols(), 2u);
  // A negative size yields an empty block rather than failing.
  EXPECT_EQ(zu::Int32Slice2D(-1, 5).Data().size(), 0u);
}

TEST(Rounding, Table) {
  EXPECT_EQ(zu::Round(1, 1.25), 1.3);
  EXPECT_EQ(zu::Round(1, -1.25), -1.3);
  EXPECT_EQ(zu::Round(6, 1765843200.123456), 1765843200.123456);
  // Halves go away from zero on both signs, as 2.5 -> 3 and -2.5 -> -3 below also show.
  EXPECT_EQ(zu::Round(0, 2.5), 3);
  EXPECT_EQ(zu::Round2Int32(2.5), 3);
  EXPECT_EQ(zu::Round2Int32(-2.5), -3);
  // NaN maps to 0, and values out of range clamp to the int32 limits.
  EXPECT_EQ(zu::Round2Int32(std::nan("")), 0);
  EXPECT_EQ(zu::Round2Int32(1e20), INT32_MAX);
  EXPECT_EQ(zu::Round2Int32(-1e20), INT32_MIN);
}

TEST(Float32Helpers, ComputedInFloat64) {
  const float x = 0.7f, y = 2.3f;
  EXPECT_EQ(zu::F32Pow(x, y), static_cast<float>(std::pow(double(x), double(y))));
  EXPECT_EQ(zu::F32Cbrt(27.0f), 3.0f);
  EXPECT_EQ(zu::F32Log10(1000.0f), 3.0f);
  EXPECT_EQ(zu::F32TripleMax(1, 3, 2), 3);
  EXPECT_EQ(zu::F32TripleMin(1, 3, -2), -2);
  EXPECT_EQ(zu::Int16Abs(-7), 7);
  EXPECT_EQ(zu::Int32TripleMax(-1, -5, -3), -1);
}

TEST(Sums, InListOrder) {
  const std::vector<double> v{1e16, 1, -1e16, 1};
  EXPECT_EQ(zu::SumF64s(v), 1.0) << "left to right: (1e16+1) loses the 1";
  const std::vector<double> w{2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_EQ(zu::QuickMean(w), 5);
  // Mean 5, squared deviations 9+1+1+1+0+0+4+16 = 32, divided by n-1 = 7.
  EXPECT_DOUBLE_EQ(zu::SStdDev(w), std::sqrt(32.0 / 7.0));
  // The sum is returned in a wider type, so 2*INT32_MAX does not overflow.
  EXPECT_EQ(zu::SumInt32s(std::vector<std::int32_t>{INT32_MAX, INT32_MAX}), 2LL * INT32_MAX);
  EXPECT_EQ(zu::SumBytes(zu::Bytes{255, 255}), 510);
  EXPECT_EQ(zu::MinInt32s(std::vector<std::int32_t>{3, -2, 5}), -2);
  EXPECT_EQ(zu::SimpleIntRange(3), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(zu::SimpleIntRange(-1).empty());
  EXPECT_EQ(zu::F64sToF32s(std::vector<double>{0.1}), std::vector<float>{0.1f});
}

TEST(IntBytes, Table) {
  struct Case {
    std::uint64_t n;
    zu::Bytes b;
  };
  // Bytes run least significant first with no trailing zeros, but 0 still takes one byte: 256 ->
  // {0,1}, 65536 -> {0,0,1}.
  const Case cases[] = {
      {0, {0}}, {255, {255}}, {256, {0, 1}}, {65535, {255, 255}}, {65536, {0, 0, 1}},
      {0x0102030405060708ULL, {8, 7, 6, 5, 4, 3, 2, 1}}, {UINT64_MAX, zu::Bytes(8, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(zu::Int2Bytes(c.n), c.b);
    EXPECT_EQ(zu::Bytes2Int(c.b), c.n);
  }
  EXPECT_EQ(zu::Bytes2Int(zu::Bytes{}), 0u);
}

// These calls are only required to return; no effect of theirs is checked.
TEST(Platform, Helpers) {
  EXPECT_GE(zu::NumCPU(), 1);
  zu::ClearMem();
  zu::MemManageBase(2);
}

}  // namespace
