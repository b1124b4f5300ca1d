#include "prot/tmscore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/tm_reference.h"
#include "prot/readers.h"

namespace prot {
namespace {

Points randomPoints(unsigned seed, int n, double spread = 15.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-spread, spread);
  Points p(static_cast<size_t>(n));
  for (auto& q : p) q = {u(rng), u(rng), u(rng)};
  return p;
}

// A chain-like walk of 3.8 A steps, so subsets look like protein C-alpha traces.
Points randomWalk(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  Points p(static_cast<size_t>(n));
  Point cur{0, 0, 0};
  for (auto& q : p) {
    double d[3] = {g(rng), g(rng), g(rng)};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) cur[k] += 3.8 * d[k] / len;
    q = cur;
  }
  return p;
}

// A rotated, shifted copy of x with noise; a fraction of the points displaced far.
Points distorted(const Points& x, unsigned seed, double noise, double outlierShare) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, noise);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double c = std::cos(0.7), s = std::sin(0.7);
  Points y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const Point& p = x[i];
    y[i] = {c * p[0] - s * p[1] + 5 + g(rng), s * p[0] + c * p[1] - 3 + g(rng), p[2] + 8 + g(rng)};
    if (u(rng) < outlierShare) y[i][0] += 25.0;
  }
  return y;
}

std::vector<std::int16_t> seedStarts(const std::vector<SeedWindow>& w, int length) {
  std::vector<std::int16_t> out;
  for (const auto& s : w)
    if (s.length == length) out.push_back(s.start);
  return out;
}

std::vector<std::int16_t> lengthsOf(const std::vector<SeedWindow>& w) {
  std::vector<std::int16_t> out;
  for (const auto& s : w)
    if (out.empty() || out.back() != s.length) out.push_back(s.length);
  return out;
}

std::vector<std::int16_t> range(int from, int to, int step) {
  std::vector<std::int16_t> v;
  for (int i = from; i <= to; i += step) v.push_back(static_cast<std::int16_t>(i));
  return v;
}

TEST(TMscoreSeedWindows, FragmentLengths) {
  using V = std::vector<std::int16_t>;
  struct Case {
    int L, step, nLevels;
    V lengths;
  } cases[] = {{100, 8, 3, {100, 50, 4}}, {100, 8, 2, {100, 4}},     {10, 1, 3, {10, 5, 4}},
               {6, 1, 3, {6, 4}},          {4, 1, 3, {4}},            {3, 1, 5, {3}},
               {1, 1, 3, {1}},             {100, 1, 1, {4}},          {2, 1, 1, {2}},
               {300, 8, 255, {300, 150, 75, 37, 18, 9, 4}},           {9, 1, 255, {9, 4}},
               {8, 1, 255, {8, 4}},        {100, 8, 0, {4}}};  // nLevels 0 counts as 1
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "L " << c.L << " nLevels " << c.nLevels);
    EXPECT_EQ(lengthsOf(TMscoreSeedWindows(c.L, c.step, c.nLevels)), c.lengths);
  }
}

TEST(TMscoreSeedWindows, StartsEndAtLastWindowOnce) {
  const auto w = TMscoreSeedWindows(100, 8, 3);
  EXPECT_EQ(seedStarts(w, 100), (std::vector<std::int16_t>{0}));
  std::vector<std::int16_t> fifty = range(0, 48, 8);
  fifty.push_back(50);
  EXPECT_EQ(seedStarts(w, 50), fifty);
  EXPECT_EQ(seedStarts(w, 4), range(0, 96, 8));  // 96 = L - f, reached exactly, once

  EXPECT_EQ(seedStarts(TMscoreSeedWindows(16, 4, 2), 4), range(0, 12, 4));
  EXPECT_EQ(seedStarts(TMscoreSeedWindows(300, 320, 3), 150), (std::vector<std::int16_t>{0, 150}));
  EXPECT_EQ(seedStarts(TMscoreSeedWindows(20, 0, 2), 4), range(0, 16, 1));  // step 0 counts as 1
  EXPECT_TRUE(TMscoreSeedWindows(0, 8, 3).empty());
}

struct CalcCase {
  const char* name;
  std::vector<double> dist;  // distance of pair k along x
  float dCut;
  std::int32_t count;
  std::vector<std::int16_t> selected;
};

TEST(CalcTMscore, SelectionAndWidening) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CalcCase cases[] = {
      {"all inside", {0, 1, 2, 3}, 3.5f, 4, {0, 1, 2, 3}},
      {"cut is strict", {3.5, 1, 3.5}, 3.5f, 1, {1}},
      {"enough inside", {1, 9, 2, 9, 3}, 3.5f, 3, {0, 2, 4}},
      // 10, 11, 12 need cut² > 144: widened from 3.5 to 12.5.
      {"widens by halves", {14, 10, 13, 11, 12}, 3.5f, 3, {1, 3, 4}},
      {"widening stops at three", {10, 10.2, 10.4, 10.45, 20}, 3.5f, 4, {0, 1, 2, 3}},
      {"three pairs never widen", {10, 20, 30}, 3.5f, 0, {}},
      {"two pairs never widen", {10, 20}, 3.5f, 0, {}},
      {"far but finite", {1000, 1001, 1002, 5000}, 3.5f, 3, {0, 1, 2}},
      // Beyond every coordinate the formats hold; ends with the three nearest.
      {"astronomic distances", {1e9, 2e9, 3e9, 4e9}, 3.5f, 3, {0, 1, 2}},
      // Only two pairs can ever be selected: the loop must end anyway.
      {"two finite, rest infinite", {1e200, 50, inf, 60}, 3.5f, 2, {1, 3}},
      {"NaN pairs", {nan, 5, nan, nan}, 3.5f, 1, {1}},
      // -4 selects two; the cut passes through 0 on its way up to 9.5.
      {"negative start cut", {1, 2, 9, 9}, -4.0f, 4, {0, 1, 2, 3}},
      {"NaN start cut", {1, 2, 3, 4}, std::numeric_limits<float>::quiet_NaN(), 3, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int L = static_cast<int>(c.dist.size());
    Points x(L), y(L);
    for (int k = 0; k < L; ++k) {
      x[k] = {0, 0, 0};
      y[k] = {c.dist[k], 0, 0};
    }
    std::vector<std::int16_t> sel(L, -1);
    const TmCount r = calcTMscore(x, y, L, true, 0.0f, 1.0f, c.dCut, 1.0f, sel);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(std::vector<std::int16_t>(sel.begin(), sel.begin() + r.count), c.selected);
  }
}

TEST(CalcTMscore, ScoreDoesNotDependOnCut) {
  const Points x = randomPoints(1, 40);
  const Points y = distorted(x, 2, 2.0, 0.2);
  std::vector<std::int16_t> sel(40);
  const float a = calcTMscore(x, y, 40, true, 0.0f, 1.0f / 9.0f, 0.1f, 40.0f, sel).score;
  const float b = calcTMscore(x, y, 40, true, 0.0f, 1.0f / 9.0f, 100.0f, 40.0f, sel).score;
  EXPECT_EQ(a, b);
}

TEST(CalcTMscore, ScoreValues) {
  // Distances 0, 1, 2, 3 with d0 = 1: terms 1, 1/2, 1/5, 1/10.
  Points x(4, Point{0, 0, 0}), y = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  std::vector<std::int16_t> sel(4);
  struct Case {
    bool scoreAll;
    float dd8, normLen, want;
  } cases[] = {{true, 0.0f, 1.0f, 1.8f},  {true, 0.0f, 4.0f, 0.45f}, {false, 4.0f, 1.0f, 1.7f},
               {false, 3.9f, 1.0f, 1.5f}, {false, 0.0f, 2.0f, 0.5f}, {false, 9.0f, 1.0f, 1.8f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scoreAll " << c.scoreAll << " dd8 " << c.dd8);
    EXPECT_NEAR(calcTMscore(x, y, 4, c.scoreAll, c.dd8, 1.0f, 3.5f, c.normLen, sel).score, c.want, 1e-6);
  }
}

TEST(TMscore, EmptyAlignment) {
  Translation T = {1, 2, 3};
  Rotation R = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  EXPECT_EQ(TMscore({}, {}, 0, true, &T, 10, 3, 4.5, 50, &R, 8, false, 3, 1), 0.0f);
  EXPECT_EQ(T, (Translation{1, 2, 3}));
  for (const auto& row : R)
    for (double v : row) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(TMscore({}, {}, 0, false, nullptr, 10, 3, 4.5, 50, nullptr, 8, false, 3, 1), 0.0f);
}

// Both kernels give no score alike: for no pairs and for pairs whose every trial scores
// NaN (NaN points with every pair counted), 0 with T untouched and R all zero when
// wanted, and R untouched when not wanted.
TEST(TMscore, NoScoreInBothKernels) {
  using Kernel = decltype(&TMscore);
  const struct {
    const char* name;
    Kernel tm;
  } kernels[] = {{"fused", &TMscore}, {"reference", &TMscore_Reference}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    Points x, y;
  } inputs[] = {{"no pairs", {}, {}},
                {"all NaN", Points(12, Point{nan, nan, nan}), randomPoints(90, 12)}};
  const Rotation identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (const auto& k : kernels)
    for (const auto& in : inputs)
      for (const bool wantRT : {true, false}) {
        SCOPED_TRACE(testing::Message() << k.name << ", " << in.name << ", wantRT " << wantRT);
        Translation T = {1, 2, 3};
        Rotation R = identity;
        const auto L = static_cast<std::int16_t>(in.x.size());
        EXPECT_EQ(k.tm(in.x, in.y, L, wantRT, &T, 10, 3, 4.5, 50, &R, 1, true, 3, 5), 0.0f);
        EXPECT_EQ(T, (Translation{1, 2, 3}));
        EXPECT_EQ(R, wantRT ? Rotation{} : identity);
      }
}

TEST(TMscore, RigidCopyScoresOneAndIsSuperposed) {
  const Points x = randomWalk(3, 120);
  const Points y = distorted(x, 4, 0.0, 0.0);
  Translation T{};
  Rotation R{};
  const auto p = set_d0s_dd8(120);
  const float tm = TMscore(x, y, 120, true, &T, 120, p.d0, p.d0_search, p.dd8, &R, 8, false, 3, 1);
  EXPECT_NEAR(tm, 1.0f, 1e-5);
  const Points moved = Rotate(y, T, R);
  for (size_t i = 0; i < x.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(moved[i][k], x[i][k], 1e-6);
}

// The fused kernel must give exactly what the plain composition of Kabsch, Rotate and
// calcTMscore gives: same score bits, same superposition.
TEST(TMscore, FusedKernelMatchesReference) {
  struct Case {
    int n;
    double noise, outliers;
    std::int16_t step;
    std::uint8_t nLevels, maxIter;
    bool scoreAll, byAligned;
  } cases[] = {
      {300, 1.0, 0.1, 320, 3, 0, false, false}, {300, 2.0, 0.3, 8, 3, 1, true, false},
      {150, 3.0, 0.5, 56, 3, 1, false, true},   {57, 0.5, 0.0, 5, 2, 20, false, false},
      {30, 4.0, 0.6, 1, 255, 20, true, false},  {5, 6.0, 0.4, 1, 3, 5, false, false},
      {4, 8.0, 0.5, 1, 3, 3, true, false},      {3, 2.0, 0.0, 1, 3, 3, false, false},
      {1, 1.0, 0.0, 1, 3, 3, true, false},      {200, 12.0, 0.5, 2, 3, 4, false, false},
  };
  unsigned seed = 10;
  for (const auto& c : cases) {
    for (int rep = 0; rep < 4; ++rep, ++seed) {
      SCOPED_TRACE(::testing::Message() << "n " << c.n << " step " << c.step << " seed " << seed);
      const Points x = randomWalk(seed, c.n);
      const Points y = distorted(x, seed + 1000, c.noise, c.outliers);
      const auto p = set_d0s_dd8(static_cast<float>(c.n));
      const float normLen = c.byAligned ? static_cast<float>(c.n) : static_cast<float>(c.n + 7);
      Translation T1{}, T2{};
      Rotation R1{}, R2{};
      const float a = TMscore(x, y, c.n, true, &T1, normLen, p.d0, p.d0_search, p.dd8, &R1, c.step,
                              c.scoreAll, c.nLevels, c.maxIter);
      const float b = TMscore_Reference(x, y, c.n, true, &T2, normLen, p.d0, p.d0_search, p.dd8, &R2,
                                        c.step, c.scoreAll, c.nLevels, c.maxIter);
      EXPECT_EQ(a, b);
      EXPECT_EQ(T1, T2);
      EXPECT_EQ(R1, R2);
      EXPECT_GE(a, 0.0f);
    }
  }
}

// The trial superpositions depend on the selection cuts only, so with the same trials
// a score that drops far pairs can never exceed one that counts them.
TEST(TMscore, DistanceCutNeverRaisesScore) {
  for (unsigned seed = 50; seed < 56; ++seed) {
    SCOPED_TRACE(seed);
    const Points x = randomWalk(seed, 80);
    const Points y = distorted(x, seed + 7, 3.0, 0.3);
    const auto p = set_d0s_dd8(80);
    const float all = TMscore(x, y, 80, false, nullptr, 80, p.d0, p.d0_search, p.dd8, nullptr, 4, true, 3, 2);
    const float cut = TMscore(x, y, 80, false, nullptr, 80, p.d0, p.d0_search, p.dd8, nullptr, 4, false, 3, 2);
    EXPECT_LE(cut, all);
  }
}

TEST(TMscore, MoreSearchNeverLowersScore) {
  // Every window of step 8 is also a window of step 1, and each window's trials do
  // not depend on the others, so the finer search can only find more.
  for (unsigned seed = 60; seed < 64; ++seed) {
    SCOPED_TRACE(seed);
    const Points x = randomWalk(seed, 96);
    const Points y = distorted(x, seed + 3, 2.5, 0.25);
    const auto p = set_d0s_dd8(96);
    const float coarse = TMscore(x, y, 96, false, nullptr, 96, p.d0, p.d0_search, p.dd8, nullptr, 8, true, 3, 1);
    const float fine = TMscore(x, y, 96, false, nullptr, 96, p.d0, p.d0_search, p.dd8, nullptr, 1, true, 3, 1);
    EXPECT_GE(fine, coarse);
  }
}

TEST(TMscore, LengthClampedToPointLists) {
  const Points x = randomWalk(70, 20);
  const Points y = distorted(x, 71, 1.0, 0.0);
  const auto p = set_d0s_dd8(20);
  const float want = TMscore(x, y, 20, false, nullptr, 20, p.d0, p.d0_search, p.dd8, nullptr, 1, true, 3, 1);
  EXPECT_EQ(TMscore(x, y, 500, false, nullptr, 20, p.d0, p.d0_search, p.dd8, nullptr, 1, true, 3, 1), want);
  EXPECT_EQ(TMscore(x, y, -3, false, nullptr, 20, p.d0, p.d0_search, p.dd8, nullptr, 1, true, 3, 1), 0.0f);
  EXPECT_EQ(TMscore(x, y, 20, false, nullptr, 20, p.d0, p.d0_search, p.dd8, nullptr, 0, true, 3, 1), want);
}

TEST(TMscore, HostileCoordinatesEnd) {
  static constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Points x, y;
  } cases[] = {
      // Seeds superpose badly onto points scattered km apart; every widening ends.
      {"scattered far apart", randomPoints(80, 12, 5000.0), randomPoints(81, 12, 5000.0)},
      // Cuts that would need millions of widening passes take the bounded way out.
      {"beyond any cut", randomPoints(85, 12, 1e7), randomPoints(86, 12, 1e7)},
      {"one infinite point", [] { Points p = randomPoints(82, 12); p[3] = {inf, 0, 0}; return p; }(),
       randomPoints(83, 12)},
      {"overflowing squares", Points(12, Point{1e300, -1e300, 1e300}), randomPoints(84, 12)},
      {"all coincident", Points(12, Point{1, 2, 3}), Points(12, Point{4, 5, 6})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Translation T{};
    Rotation R{};
    const float a = TMscore(c.x, c.y, 12, true, &T, 12, 0.5f, 4.5f, 20.0f, &R, 1, false, 3, 20);
    const float b = TMscore_Reference(c.x, c.y, 12, false, nullptr, 12, 0.5f, 4.5f, 20.0f, nullptr, 1, false, 3, 20);
    EXPECT_FALSE(std::isnan(a));
    EXPECT_GE(a, 0.0f);
    EXPECT_LE(a, 1.0f);
    EXPECT_EQ(a, b);
  }
}

TEST(TmParams, Limiter) {
  struct Case {
    float in, want;
  } cases[] = {{3.0f, 4.5f}, {4.5f, 4.5f}, {6.25f, 6.25f}, {8.0f, 8.0f}, {9.0f, 8.0f}, {-1.0f, 4.5f},
               {std::numeric_limits<float>::quiet_NaN(), 4.5f}, {std::numeric_limits<float>::infinity(), 8.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(d0_limiter(c.in), c.want);
  }
}

TEST(TmParams, SearchParameters) {
  struct Case {
    float L, d0, d0_search, dd8;
  } cases[] = {
      {19, 0.968f, 4.5f, 31.679f},  // below 20: d0 = 0.8 + 0.168
      {1, 0.968f, 4.5f, 12.25f},
      {20, 1.1204f, 4.5f, 32.316f},
      {100, 4.4521f, 4.5f, 63.547f},
      {300, 7.1602f, 7.1602f, 106.149f},
      {1000, 11.3377f, 8.0f, 193.625f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.L);
    const D0sDD8 p = set_d0s_dd8(c.L);
    EXPECT_NEAR(p.d0, c.d0, 2e-3);
    EXPECT_NEAR(p.d0_search, c.d0_search, 2e-3);
    EXPECT_NEAR(p.dd8, c.dd8, 0.05);
  }
  EXPECT_EQ(set_d0s_dd8(19).d0, 0.8f + 0.168f);
}

TEST(TmParams, ScoringParameters) {
  const std::vector<float> dd8s = {0, 11, 22, 33, 44, 55};  // a 5-residue query's table
  struct Case {
    std::int16_t i;
    float L, d0, d0_search, dd8;
  } cases[] = {
      {5, 21, 0.5f, 4.5f, 55},  {3, 22, 0.572f, 4.5f, 33}, {9, 100, 3.652f, 4.5f, 55},  // index clipped to qrySize
      {2, 5, 0.5f, 4.5f, 22},   {1, 300, 6.3602f, 6.3602f, 11}, {-1, 30, 1.2581f, 4.5f, 0},  // outside: 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "i " << c.i << " L " << c.L);
    const tmParams p = setTmParams_Scoring(dd8s, 5, c.i, c.L);
    EXPECT_EQ(p.normLen, c.L);
    EXPECT_NEAR(p.d0, c.d0, 1e-3);
    EXPECT_NEAR(p.d0_search, c.d0_search, 1e-3);
    EXPECT_EQ(p.dd8, c.dd8);
  }
}

// Exact values: the TM-score search and the Kabsch superposition worked out step by
// step, every float32 operation rounded as written, by a separate transcription of the
// algorithm (not this code). Any change in the order or width of an operation shows up
// in the last bits of the score, the RMSD, T or R. Inputs come from a fixed integer
// generator so that every platform builds the same points.
struct LcgPoints {
  std::uint64_t s;
  int next() {
    s = (s * 1103515245u + 12345u) % 2147483648u;
    return static_cast<int>((s >> 8) % 2001) - 1000;
  }
};

Points lcgPoints(std::uint64_t seed, int n, bool walk) {
  LcgPoints g{seed};
  Points p;
  Point cur{0, 0, 0};
  for (int i = 0; i < n; ++i) {
    if (walk) {
      for (int k = 0; k < 3; ++k) cur[static_cast<size_t>(k)] += g.next() / 250.0;
      p.push_back(cur);
    } else {
      const double a = g.next() / 100.0, b = g.next() / 100.0, c = g.next() / 100.0;
      p.push_back({a, b, c});
    }
  }
  return p;
}

// Rotated by (0.6, -0.8; 0.8, 0.6) about z, shifted, with generated noise; every
// outlierEvery-th point moved 25 A away.
Points lcgMoved(const Points& x, std::uint64_t seed, double noise, int outlierEvery) {
  LcgPoints g{seed};
  Points y;
  for (size_t i = 0; i < x.size(); ++i) {
    const Point& p = x[i];
    const double n0 = g.next() * noise, n1 = g.next() * noise, n2 = g.next() * noise;
    Point q = {0.6 * p[0] - 0.8 * p[1] + 5.0 + n0, 0.8 * p[0] + 0.6 * p[1] - 3.0 + n1, p[2] + 8.0 + n2};
    if (outlierEvery > 0 && i % static_cast<size_t>(outlierEvery) == 0) q[0] += 25.0;
    y.push_back(q);
  }
  return y;
}

TEST(TMscore, ExactValuesOfTheStepByStepAlgorithm) {
  struct Case {
    int n;
    std::uint64_t seed;
    bool walk;
    double noise;
    int outlierEvery;
    float normLen, d0, d0_search, dd8;
    std::int16_t step;
    bool scoreAll;
    std::uint8_t nLevels, maxIter;
    float tm;            // TMscore
    double rmsd;         // Kabsch of all pairs, mode 2
    Translation T;       // best superposition of TMscore
    Rotation R;
  } cases[] = {
      {40, 1, true, 0.0005, 5, 40.0f, 1.5f, 4.5f, 40.0f, 8, true, 3, 1, 0x1.6dd6eap-1f, 0x1.40d78af5f97fdp+3,
       {-0x1.7822bb471e778p-2, 0x1.725121a1de45ep+2, -0x1.056d457370762p+3},
       {{{0x1.322168f2abb6ep-1, 0x1.9a51ee250c77ap-1, -0x1.032286e53f994p-6}, {-0x1.9a5c96dfb03c8p-1, 0x1.322e29beb8088p-1, 0x1.e67d08ac30b80p-10}, {0x1.66a9fed3fb5d0p-7, 0x1.7b06f60d8c748p-7, 0x1.ffef6104e618fp-1}}}},
      {40, 1, true, 0.0005, 5, 40.0f, 1.5f, 4.5f, 40.0f, 1, false, 255, 20, 0x1.6d7960p-1f, 0x1.40d78af5f97fdp+3,
       {-0x1.7822bb471e778p-2, 0x1.725121a1de45ep+2, -0x1.056d457370762p+3},
       {{{0x1.322168f2abb6ep-1, 0x1.9a51ee250c77ap-1, -0x1.032286e53f994p-6}, {-0x1.9a5c96dfb03c8p-1, 0x1.322e29beb8088p-1, 0x1.e67d08ac30b80p-10}, {0x1.66a9fed3fb5d0p-7, 0x1.7b06f60d8c748p-7, 0x1.ffef6104e618fp-1}}}},
      {57, 7, true, 0.001, 3, 60.0f, 2.2f, 4.5f, 45.0f, 5, false, 2, 3, 0x1.0d1076p-1f, 0x1.79f5e19822831p+3,
       {-0x1.1dc61a94d3a92p-1, 0x1.806025c38b1f2p+2, -0x1.fcf452506f1eap+2},
       {{{0x1.30d9b3562b688p-1, 0x1.9b59123e079d9p-1, -0x1.c3ce6bcf6f080p-9}, {-0x1.9b59905845eedp-1, 0x1.30d6efe364bb4p-1, -0x1.6c9783ac69540p-8}, {-0x1.3cd5e013d4fa0p-9, 0x1.8e939a405c5c0p-8, 0x1.fffd316692054p-1}}}},
      {120, 5, true, 0.0015, 7, 120.0f, 3.8f, 4.5f, 80.0f, 8, true, 3, 1, 0x1.797edap-1f, 0x1.210353a4d1f62p+3,
       {0x1.d1037b9e34abcp-2, 0x1.7447c69d9271dp+2, -0x1.e5a6c11468638p+2},
       {{{0x1.427a5d45264fep-1, 0x1.8d7c25815c8f3p-1, -0x1.91cec2f432a40p-6}, {-0x1.8d710f6fe0154p-1, 0x1.42af4f127db9ep-1, 0x1.ea2dd8e9cdef4p-7}, {0x1.bb8250af1e678p-6, 0x1.3b131d303424cp-7, 0x1.ffc9e83ff7e86p-1}}}},
      {12, 3, false, 0.003, 4, 12.0f, 0.5f, 4.5f, 20.0f, 1, true, 3, 20, 0x1.dc6c12p-4f, 0x1.5899332fc5e89p+3,
       {0x1.8384fd34bac9cp+2, 0x1.17d69cd38b0f2p+1, -0x1.bc8ef162cd2d4p+3},
       {{{-0x1.3e53bafb7d6ebp-2, 0x1.52d55c4b792f3p-1, -0x1.5d4a01dd87c90p-1}, {-0x1.e478ddf30c481p-2, 0x1.0790e92411eddp-1, 0x1.6e0ee7846e6a2p-1}, {0x1.a60ec1d8fbbfap-1, 0x1.170cc4b58ddd0p-1, 0x1.397f262d3b5f4p-3}}}},
      {5, 9, true, 0.004, 2, 5.0f, 0.5f, 4.5f, 12.25f, 1, true, 3, 5, 0x1.845584p-6f, 0x1.766c6b4f1a884p+3,
       {-0x1.d4b975f401b95p+4, 0x1.962f01569b7cbp+3, 0x1.05f44628b44fcp+2},
       {{{0x1.c83535067f144p-1, 0x1.7a4f20193d1a0p-2, 0x1.0e1a7a64057bap-2}, {-0x1.433d2688a88f2p-2, 0x1.d7fcae71057bep-1, -0x1.cc75756c889d8p-3}, {-0x1.4e0d20d191e30p-2, 0x1.df84ff77289e8p-4, 0x1.e0439e4fe2bfcp-1}}}},
      {3, 4, true, 0.001, 0, 3.0f, 0.5f, 4.5f, 12.25f, 1, true, 3, 3, 0x1.fab2c0p-2f, 0x1.26ebc7b8e0a16p-1,
       {-0x1.7e698c1081a0fp+0, 0x1.502c3e501fe86p+2, -0x1.119977e6c60dap+3},
       {{{0x1.871dab9519940p-1, 0x1.41d20408c5dd0p-1, -0x1.2b7081ac10820p-3}, {-0x1.45fe9a6bf04dep-1, 0x1.8ac1fe233321dp-1, -0x1.89bd54a0ed030p-7}, {0x1.aece79fd466d4p-4, 0x1.a2e87fc9bb6f4p-4, 0x1.fa75ddab1bb14p-1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " step " << c.step << " nLevels " << int(c.nLevels)
                                      << " maxIter " << int(c.maxIter) << " scoreAll " << c.scoreAll);
    const Points x = lcgPoints(c.seed, c.n, c.walk);
    const Points y = lcgMoved(x, c.seed + 100, c.noise, c.outlierEvery);
    const auto L = static_cast<std::int16_t>(c.n);
    Translation T{};
    Rotation R{};
    EXPECT_EQ(TMscore(x, y, L, true, &T, c.normLen, c.d0, c.d0_search, c.dd8, &R, c.step, c.scoreAll, c.nLevels,
                      c.maxIter),
              c.tm);
    EXPECT_EQ(T, c.T);
    EXPECT_EQ(R, c.R);
    EXPECT_EQ(TMscore_Reference(x, y, L, false, nullptr, c.normLen, c.d0, c.d0_search, c.dd8, nullptr, c.step,
                                c.scoreAll, c.nLevels, c.maxIter),
              c.tm);
    EXPECT_EQ(Kabsch(x, y, 0), c.rmsd);
  }
}

// Reference values from the TMscore and TMalign programs (tools/tm_reference.py).
// Both kinds of row feed the listed residue pairs to our routines:
//  - the RMSD of the full least-squares superposition of those pairs is what TMscore
//    reports as the RMSD of the common residues;
//  - the TM-score is TMscore's search over those pairs, normalised by the second
//    structure's length, counting every pair (scoreAll). TMalign itself reports RMSD
//    only to 2 decimals and picks its pairs and cuts by its own rules, so the tool
//    hands TMalign's aligned pairs to TMscore; TMalign's own score is compared loosely.
TEST(TMscoreReference, MatchesIndependentPrograms) {
  const auto rows = korvu_test::ReadTmReference(std::string(KORVU_TEST_DATA) + "/tm_reference.tsv");
  ASSERT_GE(rows.size(), 10u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind + " " + r.file1 + " " + r.file2);
    const StructureData a = AaSeqCaTorsionAngles(std::string(KORVU_TEST_DATA) + "/" + r.file1);
    const StructureData b = AaSeqCaTorsionAngles(std::string(KORVU_TEST_DATA) + "/" + r.file2);
    ASSERT_EQ(static_cast<int>(a.points.size()), r.n1);
    ASSERT_EQ(static_cast<int>(b.points.size()), r.n2);
    Points x, y;
    for (const auto& [i, j] : r.pairs) {
      ASSERT_LT(i, r.n1);
      ASSERT_LT(j, r.n2);
      x.push_back(a.points[static_cast<size_t>(i)]);
      y.push_back(b.points[static_cast<size_t>(j)]);
    }
    const auto n = static_cast<std::int16_t>(x.size());

    Translation T{};
    Rotation R{};
    EXPECT_NEAR(Kabsch(x, y, 2, &T, &R), r.rmsd, 1e-3);

    // Scoring normalisation of the second structure, every pair counting.
    const std::vector<float> dd8s(static_cast<size_t>(r.n2) + 1, 0.0f);
    const tmParams p = setTmParams_Scoring(dd8s, static_cast<std::int16_t>(r.n2), static_cast<std::int16_t>(r.n2),
                                           static_cast<float>(r.n2));
    const float thorough = TMscore(x, y, n, true, &T, p.normLen, p.d0, p.d0_search, p.dd8, &R, 1, true, 255, 20);
    EXPECT_NEAR(thorough, r.tm, 0.01);
    // The engine's final scoring (step 8, 3 levels, 1 iteration) stays close too.
    const float final8 = TMscore(x, y, n, false, nullptr, p.normLen, p.d0, p.d0_search, p.dd8, nullptr, 8, true, 3, 1);
    EXPECT_NEAR(final8, r.tm, 0.01);
    if (r.tmAlign >= 0) {
      EXPECT_NEAR(thorough, r.tmAlign, 0.01);
    }
  }
}

}  // namespace
}  // namespace prot
