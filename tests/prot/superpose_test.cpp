/*
 * Tests the least-squares superposition (Kabsch), the point transform (Rotate) and NormStrDiv.
 * Seeded helpers build point sets and axis-angle rotations. Each result is checked against an
 * independent measure: the RMSD actually reached by applying the written T and R, the determinant
 * of R, and whether Rotate(y, T, R) lands on x. Fixed sentinel outputs show, for each mode,
 * whether Kabsch wrote T and R at all.
 */
#include "prot/superpose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace prot {
namespace {

// Rodrigues' formula after normalising the axis, so the axis need not be unit length but must be
// nonzero. Example: axis (0, 0, 1) at 90 degrees gives c = 0, s = 1, C = 1 and rows {0,-1,0},
// {1,0,0}, {0,0,1}.
Rotation axisAngle(double ax, double ay, double az, double deg) {
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= n, ay /= n, az /= n;
  const double t = deg * M_PI / 180.0, c = std::cos(t), s = std::sin(t), C = 1 - c;
  return {{{c + ax * ax * C, ax * ay * C - az * s, ax * az * C + ay * s},
           {ay * ax * C + az * s, c + ay * ay * C, ay * az * C - ax * s},
           {az * ax * C - ay * s, az * ay * C + ax * s, c + az * az * C}}};
}

// A fixed mt19937 seed makes each test's points repeat from run to run; coordinates are uniform in
// [-spread, spread).
Points randomPoints(unsigned seed, int n, double spread = 10.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-spread, spread);
  Points p(static_cast<size_t>(n));
  for (auto& q : p) q = {u(rng), u(rng), u(rng)};
  return p;
}

// Cofactor expansion along the first row: +1 for a proper rotation, -1 for one that includes a
// reflection.
double det(const Rotation& R) {
  return R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) - R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
         R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
}

// Measures the RMSD independently of Kabsch: it applies T and R to y and averages over x.size()
// points, so y must hold at least that many.
double rmsdAfter(const Points& x, const Points& y, const Translation& T, const Rotation& R) {
  const Points m = Rotate(y, T, R);
  double s = 0;
  for (size_t i = 0; i < x.size(); ++i)
    for (int k = 0; k < 3; ++k) s += (m[i][k] - x[i][k]) * (m[i][k] - x[i][k]);
  return std::sqrt(s / static_cast<double>(x.size()));
}

// ASSERT_EQ leaves only this helper on a size mismatch; the calling test goes on.
void expectPointsNear(const Points& a, const Points& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[i][k], b[i][k], tol) << "point " << i << " coordinate " << k;
}

// Neither sentinel is a rotation, so any write by Kabsch shows up in the equality checks.
const Translation kSentinelT = {7.0, 8.0, 9.0};
const Rotation kSentinelR = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};

TEST(Kabsch, FailuresLeaveOutputsUntouched) {
  const Points three = randomPoints(1, 3);
  const Points four = randomPoints(2, 4);
  struct Case {
    const char* name;
    Points x, y;
  } cases[] = {{"no points", {}, {}}, {"x shorter than y", three, four}, {"y empty, x not", three, {}}};
  // Every failure case is tried in all three modes; each must return -1 and leave both outputs as
  // they were.
  for (const auto& c : cases) {
    for (std::uint8_t mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
      Translation T = kSentinelT;
      Rotation R = kSentinelR;
      EXPECT_EQ(Kabsch(c.x, c.y, mode, &T, &R), -1.0);
      EXPECT_EQ(T, kSentinelT);
      EXPECT_EQ(R, kSentinelR);
    }
  }
}

// Mode 0 returns the RMSD and writes nothing; mode 1 writes T and R but returns -1; mode 2 writes
// both and returns the RMSD.
TEST(Kabsch, ModesDecideWhatIsWritten) {
  const Points x = randomPoints(3, 20);
  const Rotation Q = axisAngle(1, 2, 3, 40);
  const Points y = Rotate(x, {1, -2, 3}, Q);
  Translation T = kSentinelT;
  Rotation R = kSentinelR;
  const double r0 = Kabsch(x, y, 0, &T, &R);
  EXPECT_NEAR(r0, 0.0, 1e-6);
  EXPECT_EQ(T, kSentinelT);
  EXPECT_EQ(R, kSentinelR);
  EXPECT_NEAR(Kabsch(x, y, 0), 0.0, 1e-6);  // outputs may be absent in mode 0

  EXPECT_EQ(Kabsch(x, y, 1, &T, &R), -1.0);
  expectPointsNear(Rotate(y, T, R), x, 1e-9);

  T = kSentinelT;
  R = kSentinelR;
  EXPECT_NEAR(Kabsch(x, y, 2, &T, &R), 0.0, 1e-6);
  expectPointsNear(Rotate(y, T, R), x, 1e-9);
}

// y = Q·x + s: the superposition of y onto x must recover Qᵀ and -Qᵀ·s.
TEST(Kabsch, RecoversKnownRotationAndShift) {
  // The angles include 0, 180 and 179.9 degrees, and the axes are not unit length, so axisAngle's
  // normalisation is exercised too.
  struct Case {
    double ax, ay, az, deg;
    Translation shift;
  } cases[] = {{0, 0, 1, 0, {0, 0, 0}},      {0, 0, 1, 90, {5, 0, 0}},   {1, 0, 0, 180, {0, 3, -4}},
               {0, 1, 0, 179.9, {1, 1, 1}},  {1, 1, 1, 120, {-10, 20, 30}}, {3, -1, 2, 17, {0.5, 0, 0}},
               {-2, 5, 1, 270, {100, -100, 50}}};
  const Points x = randomPoints(4, 30);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "axis " << c.ax << "," << c.ay << "," << c.az << " angle " << c.deg);
    const Rotation Q = axisAngle(c.ax, c.ay, c.az, c.deg);
    const Points y = Rotate(x, c.shift, Q);
    Translation T{};
    Rotation R{};
    EXPECT_NEAR(Kabsch(x, y, 2, &T, &R), 0.0, 1e-6);
    for (int i = 0; i < 3; ++i) {
      double t = 0;
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(R[i][j], Q[j][i], 1e-9);
        // Inverting y = Q·x + s gives x = Qᵀ·y - Qᵀ·s, so T[i] = -Σj Q[j][i]·s[j]. Example: 90
        // degrees about z with s = (5, 0, 0) gives T = (0, 5, 0).
        t -= Q[j][i] * c.shift[j];
      }
      EXPECT_NEAR(T[i], t, 1e-8);
    }
  }
}

// Identical sets must give the exact identity to 1e-12, not just some rotation with zero RMSD.
TEST(Kabsch, SelfSuperpositionIsIdentity) {
  const Points x = randomPoints(5, 25);
  Translation T{};
  Rotation R{};
  EXPECT_NEAR(Kabsch(x, x, 2, &T, &R), 0.0, 1e-6);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(T[i], 0.0, 1e-9);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(R[i][j], i == j ? 1.0 : 0.0, 1e-12);
  }
}

// Noisy pairs: the returned RMSD (from eigenvalues) must equal the RMSD that the
// written superposition actually achieves, and R must be a proper rotation.
TEST(Kabsch, RmsdMatchesWrittenSuperposition) {
  // The sizes run from 3 points to 300, and the noise goes up to twice the spread of the points.
  struct Case {
    unsigned seed;
    int n;
    double noise;
  } cases[] = {{6, 3, 1.0}, {7, 4, 0.5}, {8, 10, 2.0}, {9, 50, 3.0}, {10, 300, 1.0}, {11, 7, 20.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " n " << c.n);
    const Points x = randomPoints(c.seed, c.n);
    // Both the axis and the angle (33·seed degrees) change with the seed, so each case uses its
    // own rotation.
    Points y = Rotate(x, {3, 1, -2}, axisAngle(c.seed, 1, -1, 33.0 * c.seed));
    const Points noise = randomPoints(c.seed + 100, c.n, c.noise);
    for (int i = 0; i < c.n; ++i)
      for (int k = 0; k < 3; ++k) y[i][k] += noise[i][k];
    Translation T{};
    Rotation R{};
    const double rmsd = Kabsch(x, y, 2, &T, &R);
    ASSERT_GE(rmsd, 0.0);
    // The RMSD comes from square roots of eigenvalues; a near-zero one (three points
    // are always planar) carries the rounding of the cubic solution.
    EXPECT_NEAR(rmsd, rmsdAfter(x, y, T, R), 1e-5 * (1 + rmsd));
    EXPECT_NEAR(det(R), 1.0, 1e-9);
    // No small perturbation of the optimum does better.
    const Points moved = Rotate(y, T, R);
    // Turning the superposed points by ±0.5 degrees about (1, 2, 3) must not lower the RMSD; 1e-9
    // allows for rounding.
    for (double deg : {-0.5, 0.5}) {
      const Rotation P = axisAngle(1, 2, 3, deg);
      EXPECT_GE(rmsdAfter(x, Rotate(moved, {0, 0, 0}, P), {0, 0, 0}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}) + 1e-9, rmsd);
    }
  }
}

// A mirror image cannot be superposed by a rotation: R stays proper and the RMSD is
// the best a rotation can do.
TEST(Kabsch, MirrorImageKeepsProperRotation) {
  const Points x = randomPoints(12, 40);
  Points y = x;
  // Negating z mirrors the set, so no rotation can match it exactly; the determinant check catches
  // a returned reflection.
  for (auto& p : y) p[2] = -p[2];
  Translation T{};
  Rotation R{};
  const double rmsd = Kabsch(x, y, 2, &T, &R);
  EXPECT_GT(rmsd, 0.1);
  EXPECT_NEAR(det(R), 1.0, 1e-9);
  EXPECT_NEAR(rmsd, rmsdAfter(x, y, T, R), 1e-7);
}

TEST(Kabsch, DegenerateGeometries) {
  // Six points spaced step apart along one coordinate axis, starting at origin.
  auto line = [](int axis, double step, Point origin) {
    Points p;
    for (int i = 0; i < 6; ++i) {
      Point q = origin;
      q[static_cast<size_t>(axis)] += step * i;
      p.push_back(q);
    }
    return p;
  };
  struct Case {
    const char* name;
    Points x, y;
  } cases[] = {
      // Collinear points along coordinate axes: the pair construction must not fail.
      {"z line onto z line", line(2, 1.5, {0, 0, 0}), line(2, 1.5, {4, 5, 6})},
      {"x line onto z line", line(2, 1.5, {1, 2, 3}), line(0, 1.5, {0, 0, 0})},
      {"z line onto y line", line(1, 2.0, {0, 0, 0}), line(2, 2.0, {-3, 0, 0})},
      {"y line onto x line", line(0, 1.0, {0, 0, 0}), line(1, 1.0, {0, 0, 9})},
      {"reversed x line", line(0, -1.0, {0, 0, 0}), line(0, 1.0, {0, 0, 0})},
      {"diagonal line onto x line",
       Points{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
       Points{{0, 0, 0}, {std::sqrt(3.0), 0, 0}, {2 * std::sqrt(3.0), 0, 0}, {3 * std::sqrt(3.0), 0, 0}}},
      // Planar sets.
      {"square in xy onto square in yz",
       Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       Points{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Translation T{};
    Rotation R{};
    // Every case here has an exact rigid match, so the RMSD must be about 0 and the moved y must
    // land on x.
    EXPECT_NEAR(Kabsch(c.x, c.y, 2, &T, &R), 0.0, 1e-6);
    EXPECT_NEAR(det(R), 1.0, 1e-9);
    expectPointsNear(Rotate(c.y, T, R), c.x, 1e-6);
  }
}

// Whenever x or y has no spread there is no direction to align: R must be exactly the identity and
// T the difference of the centroids.
TEST(Kabsch, CoincidentPointsAndSinglePoint) {
  struct Case {
    const char* name;
    Points x, y;
  } cases[] = {{"single point", {{1, 2, 3}}, {{-4, 0, 7}}},
               {"all coincide", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{2, 3, 4}, {2, 3, 4}, {2, 3, 4}}},
               {"x coincide, y spread", {{5, 5, 5}, {5, 5, 5}}, {{0, 0, 0}, {2, 0, 0}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Translation T = kSentinelT;
    Rotation R = kSentinelR;
    const double rmsd = Kabsch(c.x, c.y, 2, &T, &R);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(R[i][j], i == j ? 1.0 : 0.0);
    Point mx{}, my{};
    for (size_t k = 0; k < c.y.size(); ++k)
      for (int i = 0; i < 3; ++i) mx[i] += c.x[k][i] / c.y.size(), my[i] += c.y[k][i] / c.y.size();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(T[i], mx[i] - my[i], 1e-12);
    EXPECT_NEAR(rmsd, rmsdAfter(c.x, c.y, T, R), 1e-9);
  }
}

TEST(Kabsch, UsesOnlyFirstPointsOfLongerX) {
  const Points x = randomPoints(13, 12);
  const Points y = Rotate(Points(x.begin(), x.begin() + 8), {1, 2, 3}, axisAngle(0, 1, 1, 60));
  Points xLong = x;
  // Index 10 lies past the 8 points of y, so only x[0..7] may enter the fit.
  xLong[10] = {1e6, 1e6, 1e6};  // beyond n: must not matter
  EXPECT_NEAR(Kabsch(xLong, y, 2), 0.0, 1e-6);
}

// Rotate computes R·p + T for each point. Example: (1, 2, 3) with row 0 = {0, -1, 0} gives -2 + 10
// = 8, row 1 gives 1 + 20 = 21, and row 2 gives 3 + 30 = 33.
TEST(Rotate, AppliesRowsInOrderAndLeavesInput) {
  const Points in = {{1, 2, 3}, {-1, 0, 0.5}};
  const Points copy = in;
  const Rotation R = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  const Points out = Rotate(in, {10, 20, 30}, R);
  EXPECT_EQ(in, copy);
  EXPECT_EQ(out, (Points{{8, 21, 33}, {10, 19, 30.5}}));
  EXPECT_TRUE(Rotate({}, {1, 1, 1}, R).empty());
}

// A negative RMSD gives 1 and zero gives 0. Otherwise the value is tanh(rmsd / coverage^1.5 / 10);
// for example, 50 of 100 aligned gives coverage 0.5. With no aligned pairs or no residues the
// result is 1, not NaN.
TEST(NormStrDiv, Values) {
  struct Case {
    double rmsd, aligned, len1, len2, want;
  } cases[] = {
      {-1, 50, 100, 100, 1.0},  {-3, 50, 100, 100, 1.0}, {0, 50, 100, 100, 0.0},
      {2, 0, 100, 100, 1.0},    // no aligned pairs: tanh of a huge number
      {2, 50, 100, 100, std::tanh(2.0 / std::pow(0.5, 1.5) / 10.0)},
      {1, 100, 100, 100, std::tanh(0.1)},
      {1, 0, 0, 0, 1.0},        // no residues at all: no coverage, not NaN
      {0, 0, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rmsd << " " << c.aligned << " " << c.len1 << " " << c.len2);
    EXPECT_NEAR(NormStrDiv(c.rmsd, c.aligned, c.len1, c.len2), c.want, 1e-12);
  }
}

}  // namespace
}  // namespace prot
