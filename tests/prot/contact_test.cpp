#include "prot/contact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace prot {
namespace {

// The contact number straight from its definition, summed pair by pair.
std::vector<float> naiveWWCN(const Points& p, const zu::Bytes& a, const std::vector<double>& mass) {
  const size_t n = p.size();
  std::vector<double> w(n, 0.0);
  for (size_t k = 0; k < n; ++k)
    for (size_t j = 0; j < n; ++j) {
      if (j == k) continue;
      double d = 0;
      for (int i = 0; i < 3; ++i) d += (p[j][i] - p[k][i]) * (p[j][i] - p[k][i]);
      if (d > 0) w[k] += mass[a[j]] / d;
    }
  double mean = 0;
  for (double v : w) mean += v / n;
  double ss = 0;
  for (double v : w) ss += (v - mean) * (v - mean);
  const double sd = std::sqrt(ss / (n - 1));
  std::vector<float> r(n, 0.0f);
  if (sd > 0)
    for (size_t i = 0; i < n; ++i) r[i] = static_cast<float>(std::round((w[i] - mean) / sd * 10));
  return r;
}

const std::vector<double> kMasses = {129.0,  89.09,  132.61, 121.15, 133.1,  147.13, 165.19, 75.07,  155.16,
                                     131.17, 0.0,    146.19, 131.17, 149.21, 132.12, 0.0,    115.13, 146.15,
                                     174.2,  105.09, 119.12, 0.0,    117.15, 204.24, 129.0,  181.19, 146.64};

TEST(ZsWWCN, SmallChains) {
  struct Case {
    const char* name;
    Points points;
    zu::Bytes aacs;
    std::vector<float> want;
  } cases[] = {
      {"empty", {}, {}, {}},
      {"one residue", {{1, 2, 3}}, {1}, {0}},
      // Two residues of different mass: z-scores ±1/√2.
      {"two, unequal", {{0, 0, 0}, {3, 0, 0}}, {7, 23}, {7, -7}},
      {"two, equal sums", {{0, 0, 0}, {3, 0, 0}}, {1, 1}, {0, 0}},
      {"regular tetrahedron, equal masses", {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, {5, 5, 5, 5}, {0, 0, 0, 0}},
      // Coincident points have no contact; they must not turn the chain NaN.
      {"coincident pair", {{0, 0, 0}, {0, 0, 0}}, {1, 2}, {0, 0}},
      {"lengths differ: the shorter decides", {{0, 0, 0}, {3, 0, 0}, {9, 9, 9}}, {7, 23}, {7, -7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZsWWCN(c.points, c.aacs), c.want);
  }
}

TEST(ZsWWCN, MatchesDefinitionOnRandomChains) {
  struct Case {
    unsigned seed;
    int n;
    bool duplicates;
  } cases[] = {{1, 3, false}, {2, 10, false}, {3, 57, false}, {4, 300, false}, {5, 40, true}, {6, 120, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " n " << c.n);
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<double> u(-20, 20);
    std::uniform_int_distribution<int> code(0, 26);
    Points p(c.n);
    zu::Bytes a(c.n);
    for (int i = 0; i < c.n; ++i) {
      p[i] = {u(rng), u(rng), u(rng)};
      a[i] = static_cast<std::uint8_t>(code(rng));
      if (c.duplicates && i > 0 && i % 7 == 0) p[i] = p[i - 1];
    }
    const auto got = ZsWWCN(p, a);
    const auto want = naiveWWCN(p, a, kMasses);
    ASSERT_EQ(got.size(), want.size());
    for (int i = 0; i < c.n; ++i) {
      EXPECT_FALSE(std::isnan(got[i]));
      // Summation order differs from the definition: allow a tie to round either way.
      EXPECT_NEAR(got[i], want[i], 1.0f) << "residue " << i;
    }
    int same = 0;
    for (int i = 0; i < c.n; ++i) same += got[i] == want[i];
    EXPECT_GE(same, c.n - 1);
  }
}

// The paired kernel must give exactly the residue-by-residue accumulation.
TEST(ZsWWCN, MatchesPlainAccumulation) {
  struct Case {
    unsigned seed;
    int n;
    double duplicateShare;
    int maxCode;
  } cases[] = {{21, 2, 0, 26},   {22, 3, 0, 26},   {23, 4, 0.5, 26}, {24, 31, 0, 26},
               {25, 300, 0, 26}, {26, 301, 0.1, 26}, {27, 64, 0.3, 255}, {28, 1000, 0.02, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " n " << c.n);
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<double> u(-30, 30), share(0, 1);
    std::uniform_int_distribution<int> code(0, c.maxCode);
    Points p(c.n);
    zu::Bytes a(c.n);
    for (int i = 0; i < c.n; ++i) {
      p[i] = {u(rng), u(rng), u(rng)};
      a[i] = static_cast<std::uint8_t>(code(rng));
      if (i > 0 && share(rng) < c.duplicateShare) p[i] = p[static_cast<size_t>(rng() % i)];
    }
    EXPECT_EQ(ZsWWCN(p, a), ZsWWCN_Reference(p, a));
  }
}

TEST(ZsWWCN, UnusualCodesStayFinite) {
  // J, O and U weigh 0 in the table; codes beyond Z come from outside input only.
  const Points p = {{0, 0, 0}, {3.8, 0, 0}, {7.6, 0.5, 0}, {11, 2, 1}, {14, 4, 0}};
  const struct Case {
    const char* name;
    zu::Bytes aacs;
  } cases[] = {{"massless J at k >= 1", {1, 10, 1, 1, 1}},
               {"massless first residue", {15, 1, 2, 3, 4}},
               {"code beyond the table", {1, 2, 200, 255, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ZsWWCN(p, c.aacs);
    ASSERT_EQ(r.size(), p.size());
    float spread = 0;
    for (float v : r) {
      EXPECT_TRUE(std::isfinite(v));
      spread += std::fabs(v);
    }
    EXPECT_GT(spread, 0.0f);  // real scores, not the all-zero fallback
  }
  // A code beyond the table weighs as X.
  zu::Bytes x = {1, 2, 24, 4, 5}, beyond = {1, 2, 99, 4, 5};
  EXPECT_EQ(ZsWWCN(p, x), ZsWWCN(p, beyond));
  // A massless residue's own number is the plain sum of the others' masses over d².
  zu::Bytes j = {1, 2, 10, 4, 5};
  std::vector<double> m = kMasses;
  EXPECT_EQ(ZsWWCN(p, j), naiveWWCN(p, j, m));
}

}  // namespace
}  // namespace prot
