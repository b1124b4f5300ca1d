// Closed-form least-squares superposition: the eigenvalues of WᵀW come from the
// trigonometric solution of its characteristic cubic, the eigenvectors from the
// adjugate of (e·I - WᵀW), and R from those vectors and their images under W.
#include "prot/superpose.h"

#include <cmath>
#include <cstddef>

#include "prot/superpose_internal.h"

namespace prot {
namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 identity3() {
  Mat3 m{};
  m[0][0] = m[1][1] = m[2][2] = 1.0;
  return m;
}

// Builds column m1 of M as a unit vector orthogonal to column m, in the plane of two
// components of column m: first leaving out the component of largest magnitude; when
// the other two are too short to give a direction (a column along a coordinate axis),
// leaving out the smallest one instead, so collinear points along an axis still
// superpose. False when no pair of components is long enough.
bool degeneratePairWithout(Mat3& M, int m, int m1, int j) {
  static constexpr int kK[3] = {1, 2, 0};
  static constexpr int kQ[3] = {2, 0, 1};
  const int k = kK[j];
  const int q = kQ[j];
  const double p = std::hypot(M[k][m], M[q][m]);
  if (p <= 0.01) return false;
  M[j][m1] = 0.0;
  M[k][m1] = -M[q][m] / p;
  M[q][m1] = M[k][m] / p;
  return true;
}

bool degeneratePair(Mat3& M, int m, int m1) {
  const double a0 = std::fabs(M[0][m]);
  const double a1 = std::fabs(M[1][m]);
  const double a2 = std::fabs(M[2][m]);
  int largest = 0;
  if (a2 > a0 && a2 > a1) {
    largest = 2;
  } else if (a1 > a0) {
    largest = 1;
  }
  if (degeneratePairWithout(M, m, m1, largest)) return true;
  int smallest = 0;
  if (a2 < a0 && a2 < a1) {
    smallest = 2;
  } else if (a1 < a0) {
    smallest = 1;
  }
  return smallest != largest && degeneratePairWithout(M, m, m1, smallest);
}

double colDot(const Mat3& M, int a, int b) {
  return (M[0][a] * M[0][b] + M[1][a] * M[1][b]) + M[2][a] * M[2][b];
}

}  // namespace

namespace {

// Steps shared by Kabsch and kabschFromSums: correlation matrix, eigenvalues and, with
// mode != 0, the rotation.
struct Core {
  double mx[3], my[3];
  double e[3];
  double sigma;
  Mat3 R;
};

Core solve(const detail::KabschSums& sums, std::size_t n, std::uint8_t mode) {
  Core k{};
  double sxy[3][3], sx[3], sy[3];
  sums.get(sxy, sx, sy);
  const double inv = 1.0 / static_cast<double>(n);
  for (int b = 0; b < 3; ++b) {
    k.mx[b] = sx[b] * inv;
    k.my[b] = sy[b] * inv;
  }

  // Correlation matrix W[b][a] (rows: coordinates of x, columns: of y).
  Mat3 W{};
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) W[b][a] = sxy[b][a] - sy[a] * k.mx[b];
  const double sigma = W[0][0] * (W[1][1] * W[2][2] - W[1][2] * W[2][1]) -
                       W[0][1] * (W[1][0] * W[2][2] - W[1][2] * W[2][0]) +
                       W[0][2] * (W[1][0] * W[2][1] - W[1][1] * W[2][0]);
  k.sigma = sigma;

  // S = WᵀW, indexed by coordinates of y.
  Mat3 S{};
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 3; ++c) S[a][c] = (W[0][a] * W[0][c] + W[1][a] * W[1][c]) + W[2][a] * W[2][c];

  const double spur = (S[0][0] + S[1][1] + S[2][2]) / 3.0;
  const double cof = (((((S[1][1] * S[2][2] - S[1][2] * S[1][2]) + S[0][0] * S[2][2]) -
                        S[0][2] * S[0][2]) +
                       S[0][0] * S[1][1]) -
                      S[0][1] * S[0][1]) /
                     3.0;
  double* e = k.e;
  e[0] = e[1] = e[2] = spur;
  Mat3 A = identity3();
  Mat3 Rot = identity3();
  bool failed = false;

  if (spur > 0) {
    const double h = spur * spur - cof;
    const double g = (spur * cof - sigma * sigma) / 2.0 - spur * h;
    if (h > 0) {
      double d = h * h * h - g * g;
      if (d < 0) d = 0;
      const double theta = std::atan2(std::sqrt(d), -g) / 3.0;
      const double sh = std::sqrt(h);
      const double c = sh * std::cos(theta);
      const double s = (1.73205080756888 * sh) * std::sin(theta);
      e[0] = (spur + c) + c;
      e[1] = (spur - c) + s;
      e[2] = (spur - c) - s;

      if (mode != 0) {
        // Eigenvectors 0 and 2 from the adjugate of (e·I - S).
        for (int l = 0; l <= 2; l += 2) {
          const double ee = e[l];
          double M[3][3];
          M[0][0] = (ee - S[1][1]) * (ee - S[2][2]) - S[1][2] * S[1][2];
          M[0][1] = (ee - S[2][2]) * S[0][1] + S[0][2] * S[1][2];
          M[1][1] = (ee - S[0][0]) * (ee - S[2][2]) - S[0][2] * S[0][2];
          M[0][2] = (ee - S[1][1]) * S[0][2] + S[0][1] * S[1][2];
          M[1][2] = (ee - S[0][0]) * S[1][2] + S[0][1] * S[0][2];
          M[2][2] = (ee - S[0][0]) * (ee - S[1][1]) - S[0][1] * S[0][1];
          M[1][0] = M[0][1];
          M[2][0] = M[0][2];
          M[2][1] = M[1][2];
          for (auto& row : M)
            for (double& v : row)
              if (std::fabs(v) <= 1e-8) v = 0.0;
          int j;
          if (std::fabs(M[0][0]) < std::fabs(M[1][1]) && std::fabs(M[2][2]) <= std::fabs(M[1][1])) {
            j = 1;
          } else if (std::fabs(M[2][2]) <= std::fabs(M[0][0])) {
            j = 0;
          } else {
            j = 2;
          }
          const double len2 = (M[j][0] * M[j][0] + M[j][1] * M[j][1]) + M[j][2] * M[j][2];
          if (len2 > 1e-8) {
            const double len = std::sqrt(len2);
            for (int i = 0; i < 3; ++i) A[i][l] = M[j][i] / len;
          } else {
            for (int i = 0; i < 3; ++i) A[i][l] = 0.0;
          }
        }
        // Orthogonalise the column of the smaller gap against the other.
        int m1, m;
        if (e[2] + e[0] > 2.0 * e[1]) {
          m1 = 2;
          m = 0;
        } else {
          m1 = 0;
          m = 2;
        }
        const double d02 = colDot(A, 0, 2);
        for (int i = 0; i < 3; ++i) A[i][m1] -= d02 * A[i][m];
        const double p = colDot(A, m1, m1);
        if (p > 0.01) {
          const double sp = std::sqrt(p);
          for (int i = 0; i < 3; ++i) A[i][m1] /= sp;
        } else if (!degeneratePair(A, m, m1)) {
          failed = true;
        }
        if (!failed) {
          A[0][1] = A[1][2] * A[2][0] - A[1][0] * A[2][2];
          A[1][1] = A[2][2] * A[0][0] - A[2][0] * A[0][2];
          A[2][1] = A[0][2] * A[1][0] - A[0][0] * A[1][2];
        }
      }
    }

    if (mode != 0 && !failed) {
      Mat3 B{};
      for (int l = 0; l < 2; ++l) {
        for (int i = 0; i < 3; ++i) B[i][l] = (W[i][0] * A[0][l] + W[i][1] * A[1][l]) + W[i][2] * A[2][l];
        const double len2 = colDot(B, l, l);
        if (len2 > 1e-8) {
          const double len = std::sqrt(len2);
          for (int i = 0; i < 3; ++i) B[i][l] /= len;
        } else {
          for (int i = 0; i < 3; ++i) B[i][l] = 0.0;
        }
      }
      const double d01 = colDot(B, 0, 1);
      for (int i = 0; i < 3; ++i) B[i][1] -= d01 * B[i][0];
      const double p = colDot(B, 1, 1);
      if (p > 0.01) {
        const double sp = std::sqrt(p);
        for (int i = 0; i < 3; ++i) B[i][1] /= sp;
      } else if (!degeneratePair(B, 0, 1)) {
        failed = true;
      }
      if (!failed) {
        B[0][2] = B[1][0] * B[2][1] - B[2][0] * B[1][1];
        B[1][2] = B[2][0] * B[0][1] - B[0][0] * B[2][1];
        B[2][2] = B[0][0] * B[1][1] - B[1][0] * B[0][1];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            Rot[i][j] = (B[i][0] * A[j][0] + B[i][1] * A[j][1]) + B[i][2] * A[j][2];
      }
    }
  }
  k.R = failed ? identity3() : Rot;
  return k;
}

Translation translationOf(const Core& k) {
  Translation T;
  for (int i = 0; i < 3; ++i)
    T[i] = ((k.mx[i] - k.R[i][0] * k.my[0]) - k.R[i][1] * k.my[1]) - k.R[i][2] * k.my[2];
  return T;
}

}  // namespace

namespace detail {

void kabschFromSums(const KabschSums& s, std::size_t n, Translation& T, Rotation& R) {
  const Core k = solve(s, n, 1);
  T = translationOf(k);
  R = k.R;
}

}  // namespace detail

double Kabsch(std::span<const Point> x, std::span<const Point> y, std::uint8_t mode,
              Translation* T, Rotation* R) {
  const std::size_t n = y.size();
  if (n == 0 || x.size() < n) return -1.0;

  detail::KabschSums sums;
  for (std::size_t i = 0; i < n; ++i) sums.add(x[i], y[i]);
  const Core k = solve(sums, n, mode);

  if (mode != 0) {
    if (T != nullptr) *T = translationOf(k);
    if (R != nullptr) *R = k.R;
    if (mode == 1) return -1.0;
  }

  // RMSD from the eigenvalues alone.
  const double* mx = k.mx;
  const double* my = k.my;
  double E0 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double y0 = y[i][0] - my[0], y1 = y[i][1] - my[1], y2 = y[i][2] - my[2];
    const double x0 = x[i][0] - mx[0], x1 = x[i][1] - mx[1], x2 = x[i][2] - mx[2];
    E0 += ((y0 * y0 + y1 * y1) + y2 * y2) + ((x0 * x0 + x1 * x1) + x2 * x2);
  }
  double e[3];
  for (int i = 0; i < 3; ++i) e[i] = k.e[i] > 0 ? std::sqrt(k.e[i]) : 0.0;
  const double D = k.sigma < 0 ? (e[0] + e[1]) - e[2] : (e[0] + e[1]) + e[2];
  const double residual = E0 - 2.0 * D;
  const double inv = 1.0 / static_cast<double>(n);
  if (residual >= 0) return std::sqrt(residual * inv);
  if (residual >= -0.01) return 0.0;
  return -1.0;
}

void RotateInto(std::span<const Point> points, const Translation& T, const Rotation& R,
                Points& out) {
  out.resize(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Point& p = points[k];
    Point& q = out[k];
    for (int i = 0; i < 3; ++i) q[i] = ((R[i][0] * p[0] + R[i][1] * p[1]) + R[i][2] * p[2]) + T[i];
  }
}

Points Rotate(std::span<const Point> points, const Translation& T, const Rotation& R) {
  Points out;
  RotateInto(points, T, R, out);
  return out;
}

double NormStrDiv(double rmsd, double aligned, double len1, double len2) {
  if (rmsd <= -1.0) return 1.0;
  // No residues on either side means no coverage (0/0 would make the measure NaN).
  const double total = len1 + len2;
  const double coverage = total > 0 ? 2.0 * aligned / total : 0.0;
  return std::tanh(rmsd / (1e-15 + std::pow(coverage, 1.5)) / 10.0);
}

}  // namespace prot
