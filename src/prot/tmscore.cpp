// TM-score of superposed pairs and the seed-and-refine superposition search.
//
// TM = (1/normLen) · Σ_k 1 / (1 + d_k²/d0²) over the pairs that count (all of them, or
// those with d_k² <= dd8). The search superposes short seed windows, scores every pair
// under each trial superposition and re-superposes on the pairs inside the cut.
#include "prot/tmscore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "prot/superpose_internal.h"  // KabschSums, kabschFromSums

namespace prot {
namespace {

// A cut that needs more widening passes than this has grown by 32768 A, beyond any
// coordinate the readers or the database hold; the passes then end (see below).
constexpr int kMaxWidenSteps = 1 << 16;

// Third smallest finite value of d2[0..L), or +inf when fewer than three are finite.
float thirdSmallestFinite(const float* d2, int L, int& finite) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  float a = inf, b = inf, c = inf;
  finite = 0;
  for (int k = 0; k < L; ++k) {
    const float v = d2[k];
    if (!std::isfinite(v)) continue;
    ++finite;
    if (v < c) {
      if (v < b) {
        c = b;
        if (v < a) {
          b = a;
          a = v;
        } else {
          b = v;
        }
      } else {
        c = v;
      }
    }
  }
  return c;
}

int selectBelowCut(const float* d2, int L, float dCut, std::int16_t* selected) {
  const float cut2 = dCut * dCut;
  int count = 0;
  for (int k = 0; k < L; ++k)
    if (cut2 > d2[k]) selected[count++] = static_cast<std::int16_t>(k);
  return count;
}

// The selection that the widening ends in when it cannot reach three pairs by growing
// the cut: every finite pair when fewer than three are finite, else every pair up to
// the third nearest.
int selectFallback(const float* d2, int L, int finite, float v3, std::int16_t* selected) {
  int count = 0;
  for (int k = 0; k < L; ++k) {
    const float v = d2[k];
    if (finite < 3 ? std::isfinite(v) : v <= v3) selected[count++] = static_cast<std::int16_t>(k);
  }
  return count;
}

// Widening of the selection cut, given the squared distances and the count at the
// starting cut. Each pass of the plain form selects exactly the pairs below the cut,
// and at least three are selected as soon as cut² exceeds the third smallest finite
// squared distance, so the passes reduce to advancing the cut alone.
int widenSelection(const float* d2, int L, float dCut, int count, std::int16_t* selected) {
  if (count > 2 || L < 4) return count;
  int finite = 0;
  const float v3 = thirdSmallestFinite(d2, L, finite);
  if (finite < 3) return selectFallback(d2, L, finite, v3, selected);
  for (int steps = 0;; ++steps) {
    if (dCut * dCut > v3) return selectBelowCut(d2, L, dCut, selected);
    const float next = dCut + 0.5f;
    if (!(next > dCut) || steps == kMaxWidenSteps) return selectFallback(d2, L, finite, v3, selected);
    dCut = next;
  }
}

// Seed fragment lengths L, L/2, L/4, ... ending at min(L, 4), at most nLevels of them.
std::vector<int> fragmentLengths(int L, int nLevels) {
  const int Lmin = std::min(L, 4);
  std::vector<int> lens;
  lens.reserve(static_cast<std::size_t>(nLevels));
  for (int div = 1;; div *= 2) {
    const int f = L / div;
    if (f <= Lmin) {
      lens.push_back(Lmin);
      break;
    }
    lens.push_back(f);
    if (static_cast<int>(lens.size()) == nLevels) {
      lens.back() = Lmin;
      break;
    }
  }
  return lens;
}

std::vector<SeedWindow> seedWindows(int L, int step, int nLevels) {
  std::vector<SeedWindow> out;
  if (L <= 0) return out;
  step = std::max(step, 1);
  nLevels = std::max(nLevels, 1);
  for (const int f : fragmentLengths(L, nLevels)) {
    for (int t = 0;; t = std::min(t + step, L - f)) {
      out.push_back({static_cast<std::int16_t>(f), static_cast<std::int16_t>(t)});
      if (t == L - f) break;
    }
  }
  return out;
}

int clampLength(std::int16_t L, std::size_t a, std::size_t b) {
  return static_cast<int>(std::min<std::size_t>({static_cast<std::size_t>(std::max<int>(L, 0)), a, b}));
}

// The best trial of a search: its score, and its T and R copied out when wanted. A
// later trial must score higher to replace it, so the first of equals stays.
class BestTrial {
 public:
  BestTrial(bool wantRT, Translation* T, Rotation* R) : wantRT_(wantRT), T_(T), R_(R) {}

  void offer(float s, const Translation& tT, const Rotation& tR) {
    if (s > best_) {
      best_ = s;
      if (wantRT_) {
        if (T_ != nullptr) *T_ = tT;
        if (R_ != nullptr) *R_ = tR;
      }
    }
  }

  // No trial with a score (none at all, or non-finite coordinates leaving every score
  // NaN): 0, and an all-zero R when one is wanted, as for an empty alignment.
  float result() const {
    if (best_ >= 0.0f) return best_;
    if (wantRT_ && R_ != nullptr)
      for (auto& row : *R_) row.fill(0.0);
    return 0.0f;
  }

 private:
  float best_ = -1.0f;
  bool wantRT_;
  Translation* T_;
  Rotation* R_;
};

bool sameSelection(const std::vector<std::int16_t>& a, int na, const std::vector<std::int16_t>& b, int nb) {
  return na == nb && std::equal(a.begin(), a.begin() + na, b.begin());
}

// The search, generic over how one trial superposition is scored: score(T, R, dCut,
// selected) returns (count, score) over all L pairs.
template <class ScoreFn>
float searchTM(std::span<const Point> x, std::span<const Point> y, int L, bool wantRT,
               Translation* T, Rotation* R, float d0_search, int step, int nLevels,
               int maxIter, ScoreFn&& score) {
  BestTrial best(wantRT, T, R);
  if (L == 0) return best.result();
  const float seedCut = d0_search - 1.0f;
  const float refineCut = seedCut + 2.0f;

  std::vector<std::int16_t> sel(static_cast<std::size_t>(L)), prev(static_cast<std::size_t>(L));
  Points xs(static_cast<std::size_t>(L)), ys(static_cast<std::size_t>(L));
  Translation tT{};
  Rotation tR{};

  for (const SeedWindow& w : seedWindows(L, step, nLevels)) {
    const int f = w.length;
    const int t = w.start;
    Kabsch(x.subspan(static_cast<std::size_t>(t), static_cast<std::size_t>(f)),
           y.subspan(static_cast<std::size_t>(t), static_cast<std::size_t>(f)), 1, &tT, &tR);
    auto [count, s] = score(tT, tR, seedCut, sel);
    best.offer(s, tT, tR);
    for (int it = 0; it < maxIter; ++it) {
      std::copy(sel.begin(), sel.begin() + count, prev.begin());
      const int nPrev = count;
      for (int k = 0; k < nPrev; ++k) {
        xs[static_cast<std::size_t>(k)] = x[static_cast<std::size_t>(prev[static_cast<std::size_t>(k)])];
        ys[static_cast<std::size_t>(k)] = y[static_cast<std::size_t>(prev[static_cast<std::size_t>(k)])];
      }
      // An empty selection leaves the trial superposition as it was.
      Kabsch(std::span<const Point>(xs.data(), static_cast<std::size_t>(nPrev)),
             std::span<const Point>(ys.data(), static_cast<std::size_t>(nPrev)), 1, &tT, &tR);
      auto [c2, s2] = score(tT, tR, refineCut, sel);
      count = c2;
      best.offer(s2, tT, tR);
      if (sameSelection(sel, count, prev, nPrev)) break;
    }
  }
  return best.result();
}

}  // namespace

TmCount calcTMscore(std::span<const Point> x, std::span<const Point> y, std::int16_t Lin,
                    bool scoreAll, float dd8, float invD0Sq, float dCut, float normLen,
                    std::span<std::int16_t> selected) {
  const int L = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(clampLength(Lin, x.size(), y.size())), selected.size()));
  std::vector<float> d2(static_cast<std::size_t>(L));
  for (int i = 0; i < L; ++i) {
    const Point& p = x[static_cast<std::size_t>(i)];
    const Point& q = y[static_cast<std::size_t>(i)];
    const double a = q[0] - p[0], b = q[1] - p[1], c = q[2] - p[2];
    d2[static_cast<std::size_t>(i)] = static_cast<float>((a * a + b * b) + c * c);
  }
  // Plain passes: select below the cut and sum; widen while too few are selected.
  int finite = 0;
  float v3 = 0.0f;
  for (int steps = 0;; ++steps) {
    int count = 0;
    float sum = 0.0f;
    for (int k = 0; k < L; ++k) {
      if (dCut * dCut > d2[static_cast<std::size_t>(k)]) selected[static_cast<std::size_t>(count++)] = static_cast<std::int16_t>(k);
      if (scoreAll || d2[static_cast<std::size_t>(k)] <= dd8) sum += 1.0f / (d2[static_cast<std::size_t>(k)] * invD0Sq + 1.0f);
    }
    if (count <= 2 && L >= 4) {
      if (steps == 0) {
        v3 = thirdSmallestFinite(d2.data(), L, finite);
        if (finite < 3) return {selectFallback(d2.data(), L, finite, v3, selected.data()), sum / normLen};
      }
      const float next = dCut + 0.5f;
      if (!(next > dCut) || steps == kMaxWidenSteps)
        return {selectFallback(d2.data(), L, finite, v3, selected.data()), sum / normLen};
      dCut = next;
      continue;
    }
    return {count, sum / normLen};
  }
}

float TMscore_Reference(std::span<const Point> x, std::span<const Point> y, std::int16_t Lin,
                        bool wantRT, Translation* T, float normLen, float d0, float d0_search,
                        float dd8, Rotation* R, std::int16_t step, bool scoreAll,
                        std::uint8_t nLevels, std::uint8_t maxIter) {
  const int L = clampLength(Lin, x.size(), y.size());
  const float invD0Sq = 1.0f / (d0 * d0);
  const auto xL = x.first(static_cast<std::size_t>(L));
  const auto yL = y.first(static_cast<std::size_t>(L));
  Points moved;
  auto score = [&](const Translation& tT, const Rotation& tR, float dCut, std::vector<std::int16_t>& sel) {
    RotateInto(yL, tT, tR, moved);
    return calcTMscore(xL, moved, static_cast<std::int16_t>(L), scoreAll, dd8, invD0Sq, dCut, normLen, sel);
  };
  return searchTM(xL, yL, L, wantRT, T, R, d0_search, step, nLevels, maxIter, score);
}

float TMscore(std::span<const Point> x, std::span<const Point> y, std::int16_t Lin,
              bool wantRT, Translation* T, float normLen, float d0, float d0_search,
              float dd8, Rotation* R, std::int16_t step, bool scoreAll,
              std::uint8_t nLevels, std::uint8_t maxIter) {
  const int L = clampLength(Lin, x.size(), y.size());
  BestTrial best(wantRT, T, R);
  if (L == 0) return best.result();
  const std::size_t n = static_cast<std::size_t>(L);
  const float invD0Sq = 1.0f / (d0 * d0);
  const float seedCut = d0_search - 1.0f;
  const float refineCut = seedCut + 2.0f;

  // Working memory, once per call: coordinates as separate arrays so the rotation
  // pass runs lane-wise over points, squared distances, score terms, two selections.
  std::vector<double> soa(6 * n);
  double* x0 = soa.data();
  double* x1 = x0 + n;
  double* x2 = x1 + n;
  double* y0 = x2 + n;
  double* y1 = y0 + n;
  double* y2 = y1 + n;
  for (std::size_t i = 0; i < n; ++i) {
    x0[i] = x[i][0], x1[i] = x[i][1], x2[i] = x[i][2];
    y0[i] = y[i][0], y1[i] = y[i][1], y2[i] = y[i][2];
  }
  std::vector<float> d2(n), term(n);
  std::vector<std::int16_t> sel(n), prev(n);

  // Rotation and squared distance with the very operations of Rotate and calcTMscore;
  // terms that do not count are 0, and adding +0 leaves the running sum unchanged.
  auto score = [&](const Translation& tT, const Rotation& tR, float dCut) {
    const double r00 = tR[0][0], r01 = tR[0][1], r02 = tR[0][2], t0 = tT[0];
    const double r10 = tR[1][0], r11 = tR[1][1], r12 = tR[1][2], t1 = tT[1];
    const double r20 = tR[2][0], r21 = tR[2][1], r22 = tR[2][2], t2 = tT[2];
    float* dd = d2.data();
    float* tm = term.data();
    const float cut2 = dCut * dCut;
    float sum = 0.0f;
    int count = 0;
    std::int16_t* sp = sel.data();
    // In blocks, so the in-order running sum of one block overlaps the lane-wise
    // distances of the next.
    constexpr int kBlock = 16;
    for (int lo = 0; lo < L; lo += kBlock) {
      const int hi = std::min(L, lo + kBlock);
      for (int i = lo; i < hi; ++i) {
        const double a = (((r00 * y0[i] + r01 * y1[i]) + r02 * y2[i]) + t0) - x0[i];
        const double b = (((r10 * y0[i] + r11 * y1[i]) + r12 * y2[i]) + t1) - x1[i];
        const double c = (((r20 * y0[i] + r21 * y1[i]) + r22 * y2[i]) + t2) - x2[i];
        const float d = static_cast<float>((a * a + b * b) + c * c);
        dd[i] = d;
        const float t = 1.0f / (d * invD0Sq + 1.0f);
        tm[i] = (scoreAll || d <= dd8) ? t : 0.0f;
      }
      for (int i = lo; i < hi; ++i) {
        sum += tm[i];
        sp[count] = static_cast<std::int16_t>(i);
        count += cut2 > dd[i] ? 1 : 0;
      }
    }
    count = widenSelection(dd, L, dCut, count, sp);
    return TmCount{count, sum / normLen};
  };

  Translation tT{};
  Rotation tR{};

  for (const SeedWindow& w : seedWindows(L, step, nLevels)) {
    detail::KabschSums seed;
    for (int i = w.start; i < w.start + w.length; ++i) seed.add(x[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)]);
    detail::kabschFromSums(seed, static_cast<std::size_t>(w.length), tT, tR);
    auto [count, s] = score(tT, tR, seedCut);
    best.offer(s, tT, tR);
    for (int it = 0; it < maxIter; ++it) {
      std::swap(sel, prev);
      const int nPrev = count;
      // An empty selection leaves the trial superposition as it was.
      if (nPrev > 0) {
        detail::KabschSums sums;
        for (int k = 0; k < nPrev; ++k) {
          const auto i = static_cast<std::size_t>(prev[static_cast<std::size_t>(k)]);
          sums.add(x[i], y[i]);
        }
        detail::kabschFromSums(sums, static_cast<std::size_t>(nPrev), tT, tR);
      }
      auto [c2, s2] = score(tT, tR, refineCut);
      count = c2;
      best.offer(s2, tT, tR);
      if (sameSelection(sel, count, prev, nPrev)) break;
    }
  }
  return best.result();
}

std::vector<SeedWindow> TMscoreSeedWindows(std::int16_t L, std::int16_t step, std::uint8_t nLevels) {
  return seedWindows(L, step, nLevels);
}

float d0_limiter(float d0) {
  if (d0 > 8.0f) return 8.0f;
  if (!(d0 >= 4.5f)) return 4.5f;
  return d0;
}

D0sDD8 set_d0s_dd8(float L) {
  float r = 0.168f;
  if (L >= 20.0f) {
    const float c = static_cast<float>(std::cbrt(static_cast<double>(L - 15.0f)));
    r = 1.24f * c - 1.8f;
  }
  D0sDD8 out;
  out.d0 = 0.8f + r;
  out.d0_search = d0_limiter(out.d0);
  const float p = static_cast<float>(std::pow(static_cast<double>(L), static_cast<double>(0.3f)));
  const float t = 1.5f * p + 2.0f;
  out.dd8 = t * t;
  return out;
}

tmParams setTmParams_Scoring(std::span<const float> DD8s, std::int16_t qrySize, std::int16_t i, float L) {
  float d0 = 0.5f;
  if (L >= 22.0f) {
    const float c = static_cast<float>(std::cbrt(static_cast<double>(L - 15.0f)));
    d0 = 1.24f * c - 1.8f;
  }
  d0 = std::max(d0, 0.5f);
  tmParams p;
  p.normLen = L;
  const int idx = std::min<int>(i, qrySize);
  p.dd8 = (idx >= 0 && static_cast<std::size_t>(idx) < DD8s.size()) ? DD8s[static_cast<std::size_t>(idx)] : 0.0f;
  p.d0 = d0;
  p.d0_search = d0_limiter(d0);
  return p;
}

}  // namespace prot
