// Weighted contact number: w[k] = Σ_{j≠k} m(a[j]) / d²(j,k), then z-scored.
#include "prot/contact.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "zu/numeric.h"  // ZScores

namespace prot {
namespace {

// Residue masses by AAC code; every code beyond Z weighs as X (an unknown residue).
constexpr std::array<double, 256> makeMasses() {
  std::array<double, 256> m{};
  constexpr double table[27] = {129.0,  89.09,  132.61, 121.15, 133.1,  147.13, 165.19,
                                75.07,  155.16, 131.17, 0.0,    146.19, 131.17, 149.21,
                                132.12, 0.0,    115.13, 146.15, 174.2,  105.09, 119.12,
                                0.0,    117.15, 204.24, 129.0,  181.19, 146.64};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = i < 27 ? table[i] : 129.0;
  return m;
}
constexpr std::array<double, 256> kMass = makeMasses();

// One step of the plain accumulation: the pairs (j, k) for j < k.
void addResidue(const Points& points, const zu::Bytes& aacs, std::size_t k, std::vector<double>& w) {
  const Point& pk = points[k];
  const double mk = kMass[aacs[k]];
  double s = 0.0;
  for (std::size_t j = 0; j < k; ++j) {
    const double dx = points[j][0] - pk[0];
    const double dy = points[j][1] - pk[1];
    const double dz = points[j][2] - pk[2];
    const double d = (dx * dx + dy * dy) + dz * dz;
    // Coincident points have no defined contact; counting them would make every
    // score of the chain NaN.
    if (d == 0.0) continue;
    if (mk != 0.0) {
      const double t = mk / d;
      w[j] += t;
      s += kMass[aacs[j]] * t;
    } else {
      // A massless code: the product and the division by m(a[k]) would give 0/0;
      // sum the terms of w[k] directly.
      s += kMass[aacs[j]] / d;
    }
  }
  w[k] += mk != 0.0 ? s / mk : s;
}

std::vector<float> scored(const std::vector<double>& w) {
  const std::size_t n = w.size();
  std::vector<float> r(n, 0.0f);
  if (const auto z = zu::ZScores(w); z && z->size() == n) {
    for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<float>(std::round((*z)[i] * 10.0));
  }
  return r;
}

}  // namespace

std::vector<float> ZsWWCN_Reference(const Points& points, const zu::Bytes& aacs) {
  const std::size_t n = std::min(points.size(), aacs.size());
  if (n == 0) return {};
  if (n == 1) return {0.0f};
  std::vector<double> w(n, 0.0);
  for (std::size_t k = 1; k < n; ++k) addResidue(points, aacs, k, w);
  return scored(w);
}

// Residues k and k + 1 together: their terms are computed lane-wise into t0 and t1,
// then added in the plain order (w[j] gets the term of k before that of k + 1), with
// the two running sums side by side so neither waits on the other. A zero distance
// becomes an infinite one, whose term is 0: adding +0 changes no sum.
std::vector<float> ZsWWCN(const Points& points, const zu::Bytes& aacs) {
  const std::size_t n = std::min(points.size(), aacs.size());
  if (n == 0) return {};
  if (n == 1) return {0.0f};
  std::vector<double> buf(6 * n);
  double* X = buf.data();
  double* Y = X + n;
  double* Z = Y + n;
  double* M = Z + n;
  double* t0 = M + n;
  double* t1 = t0 + n;
  for (std::size_t i = 0; i < n; ++i) {
    X[i] = points[i][0], Y[i] = points[i][1], Z[i] = points[i][2];
    M[i] = kMass[aacs[i]];
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> w(n, 0.0);
  std::size_t k = 1;
  while (k < n) {
    const std::size_t k1 = k + 1;
    if (k1 >= n || M[k] == 0.0 || M[k1] == 0.0) {
      addResidue(points, aacs, k, w);
      k += 1;
      continue;
    }
    const double mk = M[k], mk1 = M[k1];
    const double xk = X[k], yk = Y[k], zk = Z[k], xk1 = X[k1], yk1 = Y[k1], zk1 = Z[k1];
    for (std::size_t j = 0; j < k; ++j) {
      const double ax = X[j] - xk, ay = Y[j] - yk, az = Z[j] - zk;
      const double bx = X[j] - xk1, by = Y[j] - yk1, bz = Z[j] - zk1;
      const double d0 = (ax * ax + ay * ay) + az * az;
      const double d1 = (bx * bx + by * by) + bz * bz;
      t0[j] = mk / (d0 == 0.0 ? inf : d0);
      t1[j] = mk1 / (d1 == 0.0 ? inf : d1);
    }
    double s0 = 0.0, s1 = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
      w[j] += t0[j];
      w[j] += t1[j];
      s0 += M[j] * t0[j];
      s1 += M[j] * t1[j];
    }
    w[k] += s0 / mk;
    const double cx = X[k] - xk1, cy = Y[k] - yk1, cz = Z[k] - zk1;
    const double d = (cx * cx + cy * cy) + cz * cz;
    if (d != 0.0) {
      const double t = mk1 / d;
      w[k] += t;
      s1 += mk * t;
    }
    w[k1] += s1 / mk1;
    k += 2;
  }
  return scored(w);
}

}  // namespace prot
