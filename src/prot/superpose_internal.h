#pragma once
// Pieces of Kabsch shared with the TM-score search, which accumulates the sums over
// windows and index lists without building point lists first.
#include <cstddef>
#include <cstring>

#include "prot/superpose.h"

namespace prot::detail {

// Running sums of a pair list: Σ x[b]·y[a], Σ x[b] and Σ y[a], each taken in list
// order. Two sums share a vector where the compiler offers them; the additions are
// lane-wise, so every sum sees exactly the scalar sequence of operations.
struct KabschSums {
#if defined(__GNUC__)
  using v2d = double __attribute__((vector_size(16)));
  v2d xy0{0, 0}, xy1{0, 0}, xy2{0, 0};  // lanes (Σ x[b]·y0, Σ x[b]·y1)
  v2d x01y2{0, 0};                      // (Σ x0·y2, Σ x1·y2)
  v2d sx01{0, 0}, sy01{0, 0};
  double x2y2 = 0, sx2 = 0, sy2 = 0;

  void add(const Point& p, const Point& q) {
    v2d p01, q01;
    std::memcpy(&p01, p.data(), sizeof p01);
    std::memcpy(&q01, q.data(), sizeof q01);
    xy0 += p[0] * q01;
    xy1 += p[1] * q01;
    xy2 += p[2] * q01;
    x01y2 += p01 * q[2];
    x2y2 += p[2] * q[2];
    sx01 += p01;
    sx2 += p[2];
    sy01 += q01;
    sy2 += q[2];
  }
  // sxy[b][a] = Σ x[b]·y[a].
  void get(double sxy[3][3], double sx[3], double sy[3]) const {
    const v2d rows[3] = {xy0, xy1, xy2};
    for (int b = 0; b < 3; ++b) {
      sxy[b][0] = rows[b][0];
      sxy[b][1] = rows[b][1];
    }
    sxy[0][2] = x01y2[0];
    sxy[1][2] = x01y2[1];
    sxy[2][2] = x2y2;
    sx[0] = sx01[0], sx[1] = sx01[1], sx[2] = sx2;
    sy[0] = sy01[0], sy[1] = sy01[1], sy[2] = sy2;
  }
#else
  double s_xy[3][3] = {}, s_x[3] = {}, s_y[3] = {};
  void add(const Point& p, const Point& q) {
    for (int b = 0; b < 3; ++b) {
      s_x[b] += p[b];
      s_y[b] += q[b];
      for (int a = 0; a < 3; ++a) s_xy[b][a] += p[b] * q[a];
    }
  }
  void get(double sxy[3][3], double sx[3], double sy[3]) const {
    std::memcpy(sxy, s_xy, sizeof s_xy);
    std::memcpy(sx, s_x, sizeof s_x);
    std::memcpy(sy, s_y, sizeof s_y);
  }
#endif
};

// The superposition of n >= 1 pairs from their sums (the mode-1 result of Kabsch).
void kabschFromSums(const KabschSums& s, std::size_t n, Translation& T, Rotation& R);

}  // namespace prot::detail
