#include "engine/dp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KORVU_DP_STRIPS 1
#endif

#include "engine/records.h"
#include "zu/convert.h"  // SaturateCast

namespace algos {
namespace {

// Truncation toward zero that saturates (NaN gives 0); widening to double is exact.
std::int32_t truncSat(float x) { return zu::SaturateCast<std::int32_t>(static_cast<double>(x)); }

std::int16_t toInt16Sat(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}

// Gap-run multiplier table, rows SSE code 0..3, columns run depth 0..4.
constexpr std::int32_t kRunMult[4][5] = {
    {0, 0, 0, 0, 0}, {2, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {2, 3, 4, 5, 6}};

inline std::uint8_t codeAt(std::span<const std::uint8_t> t, std::int32_t p) {
  return p >= 0 && std::size_t(p) < t.size() ? t[std::size_t(p)] : 0;
}

// Row term of the code-string forms (row i of n; the last row has none).
inline std::int32_t seqRowTerm(std::span<const float> wcns, std::int32_t i, std::int32_t n,
                               std::int32_t open) {
  if (i >= n || std::size_t(i) >= wcns.size()) return 0;
  return wcnGapTerm(wcns[std::size_t(i)], open);
}

inline std::int32_t posRowTerm(std::span<const float> consProf, bool consGaps, std::int32_t i,
                               std::int32_t n) {
  if (!consGaps || i >= n || std::size_t(i) >= consProf.size()) return 0;
  return consGapTerm(consProf[std::size_t(i)]);
}

inline void setBit(zu::Ints& bits, std::int32_t k) {
  bits[std::size_t(k) >> 3] |= static_cast<std::uint8_t>(1u << (k & 7));
}

DPResult traceBack(const PathValueMats& mats, std::int32_t i, std::int32_t j, std::int32_t score) {
  DPResult r;
  r.qAli.assign((std::size_t(i) >> 3) + 1, 0);
  r.sAli.assign((std::size_t(j) >> 3) + 1, 0);
  r.score = score;
  std::int32_t pairs = 0;
  if (i >= mats.rows || j >= mats.cols) i = j = 0;  // end cell outside the block
  while (i > 0 && j > 0) {
    const std::uint8_t code = mats.P(i, j);
    if (code == kPathUp) {
      --i;
    } else if (code == kPathLeft) {
      --j;
    } else if (code == kPathDiag) {
      --i;
      --j;
      setBit(r.qAli, i);
      setBit(r.sAli, j);
      ++pairs;
    } else {
      break;  // an unwritten cell: the start of a local alignment
    }
  }
  r.pairs = toInt16Sat(pairs);
  return r;
}

void reservePath(DPScratch& sc, std::int32_t rows, std::int32_t cols) {
  sc.mats.rows = rows;
  sc.mats.cols = cols;
  const std::size_t cells = std::size_t(rows) * std::size_t(cols);
  if (sc.mats.path.size() < cells) sc.mats.path.resize(cells);
  const std::size_t c = std::size_t(cols);
  if (sc.prevV.size() < c) {
    sc.prevV.resize(c);
    sc.curV.resize(c);
    sc.colExt.resize(c);
    sc.colOpen.resize(c);
  }
  std::memset(sc.mats.path.data(), 0, c);  // border row 0
}

enum class Rule { Global, LocalSeq, LocalPos };

// Path codes by (diagonal taken, gap allowed, left beats up), for the branch-free row.
constexpr std::uint8_t kPathByChoice[8] = {kPathNone, kPathNone, kPathUp, kPathLeft,
                                           kPathDiag, kPathDiag, kPathDiag, kPathDiag};

// One row of the recurrence (the rows that the four-row strips below leave over, and
// every row where SSE2 is missing). Seq forms read S(i,j) = rowBuf[sbj[j-1]] and use
// the row's up costs; positional forms read the DPSM row and per-column up costs.
//
// Written without branches (the choices are unpredictable on real data): the values
// of every rule are maxima of the candidates, so each cell costs two or three max
// operations; path codes come from a table off the loop-carried chain, and the left
// candidate of the next cell is carried directly (after a diagonal move v - ext -
// open, else v - ext). For the local forms the row reports whether it holds the new
// end cell (the last written cell whose value reaches best).
template <Rule R, bool Pos>
[[gnu::noinline]] bool fillRow(std::int32_t m, const std::uint8_t* __restrict prevP,
                               std::uint8_t* __restrict curP, const std::int32_t* __restrict prevV,
                               std::int32_t* __restrict curV, const std::int32_t* __restrict scores,
                               const std::uint8_t* __restrict sbj,
                               const std::int32_t* __restrict colExt,
                               const std::int32_t* __restrict colOpen, std::int32_t upExt,
                               std::int32_t upOpen, std::int32_t leftExt, std::int32_t leftOpen,
                               std::int32_t& best, std::int32_t& bestJ) {
  const std::int32_t leftExtOpen = leftExt + leftOpen;
  // Left candidate of cell (i, 1): from the border cell, whose path code is 0.
  std::int32_t left = curV[0] - leftExt;
  std::int32_t vDiagSrc = prevV[0];  // V(i-1, j-1)
  for (std::int32_t j = 1; j <= m; ++j) {
    const std::int32_t s = Pos ? scores[j - 1] : scores[sbj[j - 1]];
    const std::int32_t diag = vDiagSrc + s;
    const std::int32_t vUpSrc = prevV[j];
    vDiagSrc = vUpSrc;
    const std::int32_t uE = Pos ? colExt[j] : upExt;
    const std::int32_t uO = Pos ? colOpen[j] : upOpen;
    const std::int32_t up =
        vUpSrc - uE - (uO & -static_cast<std::int32_t>(prevP[j] == kPathDiag));
    const unsigned lw = left > up;
    const std::int32_t mx = std::max(left, up);
    unsigned dw, gapOk;
    std::int32_t v;
    if constexpr (R == Rule::Global) {
      // diag if diag >= up and diag >= left, else left if left > up, else up.
      dw = diag >= mx;
      gapOk = 1;
      v = std::max(diag, mx);
    } else if constexpr (R == Rule::LocalSeq) {
      // best = max(diag, up, left, 0); diag, up, left in that order of preference;
      // unwritten (value 0) when all three are negative.
      dw = (diag >= mx) & (diag >= 0);
      gapOk = mx >= 0;
      v = std::max(std::max(diag, mx), 0);
    } else {
      // diag if diag >= up and diag >= left, else up if up >= left (negative values
      // too), else left if left > 0, else unwritten.
      dw = diag >= mx;
      gapOk = (lw ^ 1u) | unsigned(left > 0);
      // As a max: a left winner that is not positive leaves the cell at 0.
      const unsigned zeroFloor = (dw ^ 1u) & lw;
      const std::int32_t floorV = static_cast<std::int32_t>(0x80000000u & (zeroFloor - 1u));
      v = std::max(std::max(diag, mx), floorV);
    }
    const std::uint8_t p = kPathByChoice[(dw << 2) | (gapOk << 1) | lw];
    curV[j] = v;
    curP[j] = p;
    left = dw ? diag - leftExtOpen : v - leftExt;
  }
  if constexpr (R != Rule::Global) {
    // Local end cell: the last cell of this row holding a written value >= best.
    // Unwritten cells hold 0 <= best, so the row's plain maximum (a vectorisable
    // reduction) decides, and only a row that reaches best is scanned backwards.
    std::int32_t mxRow = std::numeric_limits<std::int32_t>::min();
    for (std::int32_t j = 1; j <= m; ++j) mxRow = std::max(mxRow, curV[j]);
    if (m > 0 && mxRow >= best) {
      std::int32_t j = m;
      while (j > 0 && !(curV[j] == mxRow && curP[j] != kPathNone)) --j;
      if (j > 0) {
        best = mxRow;
        bestJ = j;
        return true;
      }
    }
  }
  return false;
}

#if defined(KORVU_DP_STRIPS)
// Four rows at once, one per SSE2 lane, each lane one column behind the one above
// (lane k works on cell (i0 + 1 + k, t - k) at step t). The up and diagonal sources of
// a lane are the results of the lane above one and two steps earlier, so the cells of
// a step are independent and the loop-carried chain is shared by four cells. Every
// lane repeats the scalar rule of fillRow exactly, in 32-bit integers.
constexpr int kLanes = 4;

struct StripCosts {
  // Up costs: per column (positional forms; arrays reversed so one unaligned load at
  // upRev + base - t gives the columns t, t-1, t-2, t-3) or per lane (code strings).
  const std::int32_t* upExtRev = nullptr;
  const std::int32_t* upOpenRev = nullptr;
  std::int32_t revBase = 0;
  std::int32_t upExt[kLanes] = {}, upOpen[kLanes] = {};
  std::int32_t leftExt[kLanes] = {}, leftOpen[kLanes] = {};
  std::int32_t border[kLanes] = {};  // V(row, 0) of each lane
};

struct StripBest {
  std::int32_t value[kLanes];  // largest written value of each row (INT_MIN: none)
  std::int32_t col[kLanes];    // the last column holding it
};

// Folds the rows of a strip starting at row i into the local end cell, in row order,
// a later cell winning ties (as the scalar rows do).
inline void takeStripBest(const StripBest& b, int i, std::int32_t& best, std::int32_t& endI,
                          std::int32_t& endJ) {
  for (int k = 0; k < kLanes; ++k)
    if (b.value[k] >= best) best = b.value[k], endI = i + k, endJ = b.col[k];
}

inline __m128i sel(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i loadLanes(const std::int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// rows[k]: DPSM row (positional) or matrix row buffer (code strings) of lane k.
// path0: path row of lane 0; lane k's row lies k * cols further. outV gets the values
// of the last lane's row (columns 1..m).
template <Rule R, bool Pos>
[[gnu::noinline]] void fillStrip(std::int32_t m, std::int32_t cols,
                                 const std::uint8_t* __restrict prevP,
                                 std::uint8_t* __restrict path0,
                                 const std::int32_t* __restrict prevV,
                                 std::int32_t* __restrict outV,
                                 const std::int32_t* const* rows,
                                 const std::uint8_t* __restrict sbj, const StripCosts& c,
                                 StripBest& bestOut) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi32(-1);
  const __m128i c1 = _mm_set1_epi32(kPathLeft), c5 = _mm_set1_epi32(kPathDiag),
                c255 = _mm_set1_epi32(kPathUp);
  const __m128i minV = _mm_set1_epi32(std::numeric_limits<std::int32_t>::min());
  const __m128i lE = loadLanes(c.leftExt), lO = loadLanes(c.leftOpen);
  const __m128i border = loadLanes(c.border);
  __m128i uE = loadLanes(c.upExt), uO = loadLanes(c.upOpen);
  const std::int32_t* r0 = rows[0];
  const std::int32_t* r1 = rows[1];
  const std::int32_t* r2 = rows[2];
  const std::int32_t* r3 = rows[3];
  std::uint8_t* p0 = path0;
  std::uint8_t* p1 = path0 + cols;
  std::uint8_t* p2 = path0 + 2 * std::size_t(cols);
  std::uint8_t* p3 = path0 + 3 * std::size_t(cols);

  // State after step 0: lane 0 holds its border cell; the other lanes start later.
  __m128i vPrev = _mm_cvtsi32_si128(c.border[0]);
  __m128i dPrev = zero;
  __m128i leftC = _mm_sub_epi32(vPrev, lE);
  __m128i diagSrc = _mm_cvtsi32_si128(prevV[0]);
  __m128i bestV = minV, bestJ = zero;
  __m128i jv = _mm_set_epi32(-2, -1, 0, 1);  // column of each lane at step t

  // Edge steps (a lane outside its row) take guarded loads and stores.
  auto step = [&]<bool edge>(std::int32_t t) __attribute__((always_inline)) {
    std::int32_t up0 = 0, dUp0 = 0;
    __m128i s;
    if constexpr (!edge) {
      up0 = prevV[t];
      dUp0 = -std::int32_t(prevP[t] == kPathDiag);
      if constexpr (Pos) {
        s = _mm_set_epi32(r3[t - 4], r2[t - 3], r1[t - 2], r0[t - 1]);
      } else {
        s = _mm_set_epi32(r3[sbj[t - 4]], r2[sbj[t - 3]], r1[sbj[t - 2]], r0[sbj[t - 1]]);
      }
    } else {
      if (t <= m) {
        up0 = prevV[t];
        dUp0 = -std::int32_t(prevP[t] == kPathDiag);
      }
      std::int32_t sc[kLanes];
      for (int k = 0; k < kLanes; ++k) {
        const std::int32_t j = t - k;
        sc[k] = 0;
        if (j >= 1 && j <= m) sc[k] = rows[k][Pos ? j - 1 : sbj[j - 1]];
      }
      s = loadLanes(sc);
    }
    if constexpr (Pos) {
      uE = loadLanes(c.upExtRev + (c.revBase - t));
      uO = loadLanes(c.upOpenRev + (c.revBase - t));
    }
    const __m128i upSrc = _mm_or_si128(_mm_slli_si128(vPrev, 4), _mm_cvtsi32_si128(up0));
    const __m128i dUp = _mm_or_si128(_mm_slli_si128(dPrev, 4), _mm_cvtsi32_si128(dUp0));
    const __m128i diag = _mm_add_epi32(diagSrc, s);
    diagSrc = upSrc;
    const __m128i up = _mm_sub_epi32(_mm_sub_epi32(upSrc, uE), _mm_and_si128(dUp, uO));
    const __m128i left = leftC;
    const __m128i lw = _mm_cmpgt_epi32(left, up);
    const __m128i mx = sel(lw, left, up);
    __m128i ndw, v, code, unwritten;
    if constexpr (R == Rule::Global) {
      ndw = _mm_cmpgt_epi32(mx, diag);
      v = sel(ndw, mx, diag);
      code = sel(ndw, sel(lw, c1, c255), c5);
      unwritten = zero;
    } else if constexpr (R == Rule::LocalSeq) {
      const __m128i mxNeg = _mm_cmpgt_epi32(zero, mx);
      ndw = _mm_or_si128(_mm_cmpgt_epi32(mx, diag), _mm_cmpgt_epi32(zero, diag));
      v = sel(ndw, _mm_andnot_si128(mxNeg, mx), diag);
      code = sel(ndw, _mm_andnot_si128(mxNeg, sel(lw, c1, c255)), c5);
      unwritten = _mm_and_si128(ndw, mxNeg);
    } else {
      const __m128i lPos = _mm_cmpgt_epi32(left, zero);
      ndw = _mm_cmpgt_epi32(mx, diag);
      v = sel(ndw, sel(lw, _mm_and_si128(left, lPos), up), diag);
      code = sel(ndw, sel(lw, _mm_and_si128(lPos, c1), c255), c5);
      unwritten = _mm_andnot_si128(lPos, _mm_and_si128(ndw, lw));
    }
    __m128i dw = _mm_andnot_si128(ndw, ones);
    __m128i nextLeft = _mm_sub_epi32(_mm_sub_epi32(v, lE), _mm_and_si128(dw, lO));
    if (edge && t < kLanes) {
      // Lane t is at its border cell (column 0): value from the border, code 0.
      alignas(16) std::int32_t laneMask[kLanes] = {0, 0, 0, 0};
      laneMask[t] = -1;
      const __m128i lm = _mm_load_si128(reinterpret_cast<const __m128i*>(laneMask));
      v = sel(lm, border, v);
      dw = _mm_andnot_si128(lm, dw);
      nextLeft = sel(lm, _mm_sub_epi32(border, lE), nextLeft);
    }
    vPrev = v;
    dPrev = dw;
    leftC = nextLeft;

    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(code, code), zero);
    const std::uint32_t codes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    if constexpr (!edge) {
      p0[t] = std::uint8_t(codes);
      p1[t - 1] = std::uint8_t(codes >> 8);
      p2[t - 2] = std::uint8_t(codes >> 16);
      p3[t - 3] = std::uint8_t(codes >> 24);
      outV[t - 3] = _mm_cvtsi128_si32(_mm_srli_si128(v, 12));
    } else {
      alignas(16) std::int32_t vs[kLanes];
      _mm_store_si128(reinterpret_cast<__m128i*>(vs), v);
      std::uint8_t* pr[kLanes] = {p0, p1, p2, p3};
      for (int k = 0; k < kLanes; ++k) {
        const std::int32_t j = t - k;
        if (j >= 1 && j <= m) {
          pr[k][j] = std::uint8_t(codes >> (8 * k));
          if (k == kLanes - 1) outV[j] = vs[k];
        }
      }
    }
    if constexpr (R != Rule::Global) {
      // Per lane: the largest written value and the last column holding it.
      __m128i val = sel(unwritten, minV, v);
      if constexpr (edge) {
        const __m128i valid = _mm_andnot_si128(_mm_cmpgt_epi32(jv, _mm_set1_epi32(m)),
                                               _mm_cmpgt_epi32(jv, zero));
        val = sel(valid, val, minV);
      }
      const __m128i keep = _mm_cmpgt_epi32(bestV, val);
      bestV = sel(keep, bestV, val);
      bestJ = sel(keep, bestJ, jv);
    }
    jv = _mm_add_epi32(jv, _mm_set1_epi32(1));
  };

  const std::int32_t last = m + kLanes - 1;
  const std::int32_t head = std::min(kLanes - 1, last);
  std::int32_t t = 1;
  for (; t <= head; ++t) step.template operator()<true>(t);
  for (; t <= m; ++t) step.template operator()<false>(t);
  for (; t <= last; ++t) step.template operator()<true>(t);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bestOut.value), bestV);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bestOut.col), bestJ);
}
#endif

// Loads row qcode of the matrix into a 256-entry buffer (codes beyond it score 0);
// loadedLen tracks how much of the buffer may be non-zero.
void loadRow(std::int32_t* buf, const prot::ScoreMatrix& matrix, std::uint8_t qcode,
             std::size_t& loadedLen) {
  std::size_t len = 0;
  if (qcode < matrix.size()) {
    const auto& row = matrix[qcode];
    len = std::min<std::size_t>(row.size(), 256);
    std::memcpy(buf, row.data(), len * sizeof(std::int32_t));
  }
  if (loadedLen > len) std::memset(buf + len, 0, (loadedLen - len) * sizeof(std::int32_t));
  loadedLen = len;
}

template <Rule R>
DPResult seqKernel(DPScratch& sc, std::int32_t open, std::int32_t ext,
                   const prot::ScoreMatrix& matrix, std::span<const std::uint8_t> qry,
                   std::span<const std::uint8_t> sbj, std::span<const float> wcns, bool trace) {
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(qry.size(), 32767));
  const std::int32_t m = static_cast<std::int32_t>(std::min<std::size_t>(sbj.size(), 32767));
  const std::int32_t cols = m + 1;
  reservePath(sc, n + 1, cols);
  std::int32_t* prevV = sc.prevV.data();
  std::int32_t* curV = sc.curV.data();
  prevV[0] = 0;
  for (std::int32_t j = 1; j <= m; ++j) prevV[j] = R == Rule::Global ? -open - (j - 1) * ext : 0;
  std::memset(sc.rowBuf, 0, sizeof(sc.rowBuf));
  std::size_t loadedLen = 256;

  std::int32_t best = 0, endI = 0, endJ = 0;
  std::int32_t i = 1;
#if defined(KORVU_DP_STRIPS)
  if (m >= 1) {
    alignas(16) std::int32_t bufs[kLanes][256];
    std::memset(bufs, 0, sizeof(bufs));
    std::size_t lens[kLanes] = {};
    const std::int32_t* rows[kLanes];
    // Strips of four rows while a row is left over for the plain row loop.
    for (; i + kLanes - 1 < n; i += kLanes) {
      StripCosts c;
      for (int k = 0; k < kLanes; ++k) {
        const std::int32_t row = i + k;
        const std::int32_t w = seqRowTerm(wcns, row, n, open);
        c.upOpen[k] = c.leftOpen[k] = open - ext + w;
        c.upExt[k] = c.leftExt[k] = R == Rule::Global ? ext + w : ext;
        c.border[k] = R == Rule::Global ? -open - (row - 1) * ext : 0;
        loadRow(bufs[k], matrix, qry[std::size_t(row - 1)], lens[k]);
        rows[k] = bufs[k];
        sc.mats.path[std::size_t(row) * cols] = kPathNone;
      }
      std::uint8_t* path0 = sc.mats.path.data() + std::size_t(i) * cols;
      curV[0] = c.border[kLanes - 1];
      StripBest b;
      fillStrip<R, false>(m, cols, path0 - cols, path0, prevV, curV, rows, sbj.data(), c, b);
      if constexpr (R != Rule::Global) takeStripBest(b, i, best, endI, endJ);
      std::swap(prevV, curV);
    }
  }
#endif
  for (; i <= n; ++i) {
    const std::int32_t w = seqRowTerm(wcns, i, n, open);
    const std::int32_t gOpen = open - ext + w;
    const std::int32_t gExt = R == Rule::Global ? ext + w : ext;
    loadRow(sc.rowBuf, matrix, qry[std::size_t(i - 1)], loadedLen);
    std::uint8_t* curP = sc.mats.path.data() + std::size_t(i) * cols;
    const std::uint8_t* prevP = curP - cols;
    curP[0] = kPathNone;
    curV[0] = R == Rule::Global ? -open - (i - 1) * ext : 0;
    if (fillRow<R, false>(m, prevP, curP, prevV, curV, sc.rowBuf, sbj.data(), nullptr, nullptr,
                          gExt, gOpen, gExt, gOpen, best, endJ))
      endI = i;
    std::swap(prevV, curV);
  }
  std::int32_t score;
  if constexpr (R == Rule::Global) {
    score = (n == 0 || m == 0) ? 0 : prevV[m];
    endI = n;
    endJ = m;
  } else {
    score = best;
  }
  if (!trace) {
    DPResult r;
    r.pairs = -1;
    r.score = score;
    return r;
  }
  return traceBack(sc.mats, endI, endJ, score);
}

template <Rule R>
DPResult posKernel(DPScratch& sc, std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
                   std::span<const std::uint8_t> qrySse, std::span<const std::uint8_t> sbjSse,
                   std::span<const float> consProf, bool consGaps) {
  const std::int32_t n = std::clamp<std::int32_t>(dpsm.rows, 0, 32767);
  const std::int32_t m = std::clamp<std::int32_t>(dpsm.cols, 0, 32767);
  const std::int32_t cols = m + 1;
  reservePath(sc, n + 1, cols);
  std::int32_t* prevV = sc.prevV.data();
  std::int32_t* curV = sc.curV.data();
  prevV[0] = 0;
  for (std::int32_t j = 1; j <= m; ++j) {
    prevV[j] = R == Rule::Global ? -open - (j - 1) * ext : 0;
    const std::int32_t mc = gapRunMultiplier(sbjSse, m, j - 1);
    sc.colExt[j] = ext * mc;
    sc.colOpen[j] = (open - ext) * mc;
  }
  std::int32_t best = 0, endI = 0, endJ = 0, lastDiag = 0;
  std::int32_t i = 1;
#if defined(KORVU_DP_STRIPS)
  if (m >= 1) {
    // Up costs reversed and zero-padded for the strips: entry base - j is column j.
    const std::int32_t base = m + kLanes - 1;
    const std::size_t revLen = std::size_t(m) + 2 * kLanes;
    std::vector<std::int32_t>& ue = sc.colExt;
    std::vector<std::int32_t>& uo = sc.colOpen;
    if (ue.size() < cols + revLen) {
      ue.resize(cols + revLen);
      uo.resize(cols + revLen);
    }
    std::int32_t* ueRev = ue.data() + cols;
    std::int32_t* uoRev = uo.data() + cols;
    for (std::size_t x = 0; x < revLen; ++x) {
      const std::int64_t j = std::int64_t(base) - std::int64_t(x);
      const bool in = j >= 1 && j <= m;
      ueRev[x] = in ? ue[std::size_t(j)] : 0;
      uoRev[x] = in ? uo[std::size_t(j)] : 0;
    }
    const std::int32_t* rows[kLanes];
    // Strips of four rows while a row is left over for the plain row loop (which
    // also takes the diagonal candidate of the last cell).
    for (; i + kLanes - 1 < n; i += kLanes) {
      StripCosts c;
      c.upExtRev = ueRev;
      c.upOpenRev = uoRev;
      c.revBase = base;
      for (int k = 0; k < kLanes; ++k) {
        const std::int32_t row = i + k;
        const std::int32_t mr = gapRunMultiplier(qrySse, n, row - 1);
        const std::int32_t ct = posRowTerm(consProf, consGaps, row, n);
        c.leftExt[k] = (ext + ct) * mr;
        c.leftOpen[k] = (open - ext + ct) * mr;
        c.border[k] = R == Rule::Global ? -open - (row - 1) * ext : 0;
        rows[k] = dpsm.row(row - 1);
        sc.mats.path[std::size_t(row) * cols] = kPathNone;
      }
      std::uint8_t* path0 = sc.mats.path.data() + std::size_t(i) * cols;
      curV[0] = c.border[kLanes - 1];
      StripBest b;
      fillStrip<R, true>(m, cols, path0 - cols, path0, prevV, curV, rows, nullptr, c, b);
      if constexpr (R != Rule::Global) takeStripBest(b, i, best, endI, endJ);
      std::swap(prevV, curV);
    }
  }
#endif
  for (; i <= n; ++i) {
    const std::int32_t mr = gapRunMultiplier(qrySse, n, i - 1);
    const std::int32_t c = posRowTerm(consProf, consGaps, i, n);
    const std::int32_t lExt = (ext + c) * mr;
    const std::int32_t lOpen = (open - ext + c) * mr;
    const std::int32_t* scores = dpsm.row(i - 1);
    std::uint8_t* curP = sc.mats.path.data() + std::size_t(i) * cols;
    const std::uint8_t* prevP = curP - cols;
    curP[0] = kPathNone;
    curV[0] = R == Rule::Global ? -open - (i - 1) * ext : 0;
    if (fillRow<R, true>(m, prevP, curP, prevV, curV, scores, nullptr, sc.colExt.data(),
                         sc.colOpen.data(), 0, 0, lExt, lOpen, best, endJ))
      endI = i;
    if (i == n && m > 0) lastDiag = prevV[m - 1] + scores[m - 1];
    std::swap(prevV, curV);
  }
  if constexpr (R == Rule::Global) {
    return traceBack(sc.mats, n, m, lastDiag);
  } else {
    return traceBack(sc.mats, endI, endJ, best);
  }
}

// ---- plain reference versions -------------------------------------------------------

// The cell rule of a variant on the three candidates; false when the cell stays
// unwritten.
bool chooseCell(Rule rule, std::int32_t diag, std::int32_t up, std::int32_t left,
                std::int32_t& v, std::uint8_t& p) {
  switch (rule) {
    case Rule::Global:
      if (diag >= up && diag >= left) {
        v = diag, p = kPathDiag;
      } else if (left > up) {
        v = left, p = kPathLeft;
      } else {
        v = up, p = kPathUp;
      }
      return true;
    case Rule::LocalSeq: {
      std::int32_t b = diag;
      if (up > b) b = up;
      if (left > b) b = left;
      if (0 > b) b = 0;
      if (diag == b) {
        v = diag, p = kPathDiag;
      } else if (up == b) {
        v = up, p = kPathUp;
      } else if (left == b) {
        v = left, p = kPathLeft;
      } else {
        return false;
      }
      return true;
    }
    case Rule::LocalPos:
      if (diag >= up && diag >= left) {
        v = diag, p = kPathDiag;
      } else if (up >= left) {
        v = up, p = kPathUp;
      } else if (left > 0) {
        v = left, p = kPathLeft;
      } else {
        return false;
      }
      return true;
  }
  return false;
}

DPResult seqReference(Rule rule, std::int32_t open, std::int32_t ext,
                      const prot::ScoreMatrix& matrix, std::span<const std::uint8_t> qry,
                      std::span<const std::uint8_t> sbj, std::span<const float> wcns,
                      bool trace) {
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(qry.size(), 32767));
  const std::int32_t m = static_cast<std::int32_t>(std::min<std::size_t>(sbj.size(), 32767));
  const bool global = rule == Rule::Global;
  PathValueMats mats = global ? preparePathValueMats_NW(n + 1, m + 1, open, ext)
                              : preparePathValueMats_SW(n + 1, m + 1);
  std::int32_t best = 0, endI = 0, endJ = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t w = seqRowTerm(wcns, i, n, open);
    const std::int32_t openExtra = open - ext + w;
    const std::int32_t extension = global ? ext + w : ext;
    for (std::int32_t j = 1; j <= m; ++j) {
      const std::uint8_t qc = qry[std::size_t(i - 1)], sc = sbj[std::size_t(j - 1)];
      std::int32_t s = 0;
      if (qc < matrix.size() && sc < matrix[qc].size()) s = matrix[qc][sc];
      const std::int32_t diag = mats.V(i - 1, j - 1) + s;
      const std::int32_t up =
          mats.V(i - 1, j) - extension - (mats.P(i - 1, j) == kPathDiag ? openExtra : 0);
      const std::int32_t left =
          mats.V(i, j - 1) - extension - (mats.P(i, j - 1) == kPathDiag ? openExtra : 0);
      std::int32_t v = 0;
      std::uint8_t p = 0;
      if (!chooseCell(rule, diag, up, left, v, p)) continue;
      mats.V(i, j) = v;
      mats.P(i, j) = p;
      if (!global && v >= best) best = v, endI = i, endJ = j;
    }
  }
  std::int32_t score = best;
  if (global) {
    score = (n == 0 || m == 0) ? 0 : mats.V(n, m);
    endI = n, endJ = m;
  }
  if (!trace) {
    DPResult r;
    r.pairs = -1;
    r.score = score;
    return r;
  }
  return global ? TraceBack_NW(mats, toInt16Sat(endI), toInt16Sat(endJ), score)
                : TraceBack_SW(mats, toInt16Sat(endI), toInt16Sat(endJ), score);
}

DPResult posReference(Rule rule, std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
                      std::span<const std::uint8_t> qrySse, std::span<const std::uint8_t> sbjSse,
                      std::span<const float> consProf, bool consGaps) {
  const std::int32_t n = std::clamp<std::int32_t>(dpsm.rows, 0, 32767);
  const std::int32_t m = std::clamp<std::int32_t>(dpsm.cols, 0, 32767);
  const bool global = rule == Rule::Global;
  PathValueMats mats = global ? preparePathValueMats_NW(n + 1, m + 1, open, ext)
                              : preparePathValueMats_SW(n + 1, m + 1);
  std::int32_t best = 0, endI = 0, endJ = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t mRow = gapRunMultiplier(qrySse, n, i - 1);
    const std::int32_t c = posRowTerm(consProf, consGaps, i, n);
    for (std::int32_t j = 1; j <= m; ++j) {
      const std::int32_t mCol = gapRunMultiplier(sbjSse, m, j - 1);
      const std::int32_t diag = mats.V(i - 1, j - 1) + dpsm.row(i - 1)[j - 1];
      const std::int32_t up = mats.V(i - 1, j) - ext * mCol -
                              (mats.P(i - 1, j) == kPathDiag ? (open - ext) * mCol : 0);
      const std::int32_t left = mats.V(i, j - 1) - (ext + c) * mRow -
                                (mats.P(i, j - 1) == kPathDiag ? (open - ext + c) * mRow : 0);
      std::int32_t v = 0;
      std::uint8_t p = 0;
      if (!chooseCell(rule, diag, up, left, v, p)) continue;
      mats.V(i, j) = v;
      mats.P(i, j) = p;
      if (!global && v >= best) best = v, endI = i, endJ = j;
    }
  }
  if (global) {
    const std::int32_t score =
        (n == 0 || m == 0) ? 0 : mats.V(n - 1, m - 1) + dpsm.row(n - 1)[m - 1];
    return TraceBack_NW(mats, toInt16Sat(n), toInt16Sat(m), score);
  }
  return TraceBack_SW(mats, toInt16Sat(endI), toInt16Sat(endJ), best);
}

}  // namespace

PathValueMats preparePathValueMats_NW(std::int32_t rows, std::int32_t cols, std::int32_t open,
                                      std::int32_t ext) {
  PathValueMats mats = preparePathValueMats_SW(rows, cols);
  for (std::int32_t i = 1; i < mats.rows; ++i) mats.V(i, 0) = -open - (i - 1) * ext;
  for (std::int32_t j = 1; j < mats.cols; ++j) mats.V(0, j) = -open - (j - 1) * ext;
  return mats;
}

PathValueMats preparePathValueMats_SW(std::int32_t rows, std::int32_t cols) {
  PathValueMats mats;
  mats.rows = rows < 0 ? 0 : rows;
  mats.cols = cols < 0 ? 0 : cols;
  const std::size_t cells = std::size_t(mats.rows) * std::size_t(mats.cols);
  mats.path.assign(cells, kPathNone);
  mats.value.assign(cells, 0);
  return mats;
}

DPResult TraceBack_NW(const PathValueMats& mats, std::int16_t n, std::int16_t m,
                      std::int32_t score) {
  return traceBack(mats, std::max<std::int32_t>(n, 0), std::max<std::int32_t>(m, 0), score);
}

DPResult TraceBack_SW(const PathValueMats& mats, std::int16_t endI, std::int16_t endJ,
                      std::int32_t score) {
  return traceBack(mats, std::max<std::int32_t>(endI, 0), std::max<std::int32_t>(endJ, 0),
                   score);
}

std::int32_t gapRunMultiplier(std::span<const std::uint8_t> t, std::int32_t L, std::int32_t p) {
  const std::uint8_t c = codeAt(t, p);
  if (c == 0 || c > 3 || p + 1 >= L || codeAt(t, p + 1) != c) return 1;
  int depth;
  if (p + 2 >= L || codeAt(t, p + 2) != c) {
    depth = 0;
  } else if (p + 3 >= L || codeAt(t, p + 3) != c) {
    depth = 1;
  } else if (p >= 1 && codeAt(t, p - 1) == c) {
    depth = 3;
  } else {
    depth = 2;
  }
  return kRunMult[c][depth];
}

std::int32_t wcnGapTerm(float wcn, std::int32_t open) {
  const float third = 0.33333f;
  return truncSat((wcn + static_cast<float>(open) * third) * third);
}

std::int32_t consGapTerm(float cons) { return truncSat(cons * 12.5f); }

void DPScratch::trim() {
  // Keep ordinary sizes (a 2000 x 2000 alignment); release what a giant one took.
  constexpr std::size_t kKeepCells = std::size_t(2001) * 2001;
  if (mats.path.capacity() > kKeepCells) {
    mats.path = {};
    mats.rows = mats.cols = 0;
  }
}

DPResult dpSeq_NW(DPScratch& scratch, std::int32_t open, std::int32_t ext,
                  const prot::ScoreMatrix& matrix, std::span<const std::uint8_t> qry,
                  std::span<const std::uint8_t> sbj, std::span<const float> wcns, bool trace) {
  return seqKernel<Rule::Global>(scratch, open, ext, matrix, qry, sbj, wcns, trace);
}

DPResult dpSeq_SW(DPScratch& scratch, std::int32_t open, std::int32_t ext,
                  const prot::ScoreMatrix& matrix, std::span<const std::uint8_t> qry,
                  std::span<const std::uint8_t> sbj, std::span<const float> wcns, bool trace) {
  return seqKernel<Rule::LocalSeq>(scratch, open, ext, matrix, qry, sbj, wcns, trace);
}

DPResult dpPos_NW(DPScratch& scratch, std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
                  std::span<const std::uint8_t> qrySse, std::span<const std::uint8_t> sbjSse,
                  std::span<const float> consProf, bool consGaps) {
  return posKernel<Rule::Global>(scratch, open, ext, dpsm, qrySse, sbjSse, consProf, consGaps);
}

DPResult dpPos_SW(DPScratch& scratch, std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
                  std::span<const std::uint8_t> qrySse, std::span<const std::uint8_t> sbjSse,
                  std::span<const float> consProf, bool consGaps) {
  return posKernel<Rule::LocalPos>(scratch, open, ext, dpsm, qrySse, sbjSse, consProf, consGaps);
}

DPResult dpSeq_NW_Reference(std::int32_t open, std::int32_t ext, const prot::ScoreMatrix& matrix,
                            std::span<const std::uint8_t> qry, std::span<const std::uint8_t> sbj,
                            std::span<const float> wcns, bool trace) {
  return seqReference(Rule::Global, open, ext, matrix, qry, sbj, wcns, trace);
}

DPResult dpSeq_SW_Reference(std::int32_t open, std::int32_t ext, const prot::ScoreMatrix& matrix,
                            std::span<const std::uint8_t> qry, std::span<const std::uint8_t> sbj,
                            std::span<const float> wcns, bool trace) {
  return seqReference(Rule::LocalSeq, open, ext, matrix, qry, sbj, wcns, trace);
}

DPResult dpPos_NW_Reference(std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
                            std::span<const std::uint8_t> qrySse,
                            std::span<const std::uint8_t> sbjSse, std::span<const float> consProf,
                            bool consGaps) {
  return posReference(Rule::Global, open, ext, dpsm, qrySse, sbjSse, consProf, consGaps);
}

DPResult dpPos_SW_Reference(std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
                            std::span<const std::uint8_t> qrySse,
                            std::span<const std::uint8_t> sbjSse, std::span<const float> consProf,
                            bool consGaps) {
  return posReference(Rule::LocalPos, open, ext, dpsm, qrySse, sbjSse, consProf, consGaps);
}

DPScratch& threadDPScratch() {
  thread_local DPScratch scratch;
  return scratch;
}

// ---- alignment statistics -----------------------------------------------------------

namespace {

// Set bits of a bitset in ascending order.
class BitCursor {
 public:
  explicit BitCursor(const zu::Ints& bits) : bits_(bits) { load(); }
  bool done() const { return byte_ >= bits_.size(); }
  std::int32_t pos() const { return std::int32_t(byte_ * 8) + std::countr_zero(cur_); }
  void next() {
    cur_ &= static_cast<std::uint8_t>(cur_ - 1);
    if (cur_ == 0) {
      ++byte_;
      load();
    }
  }

 private:
  void load() {
    while (byte_ < bits_.size() && bits_[byte_] == 0) ++byte_;
    cur_ = byte_ < bits_.size() ? bits_[byte_] : 0;
  }
  const zu::Ints& bits_;
  std::size_t byte_ = 0;
  std::uint8_t cur_ = 0;
};

// Calls f(qPos, sPos) for each aligned pair inside both code lists, in order.
template <class F>
void forEachPair(const zu::Ints& qAli, const zu::Ints& sAli, std::int32_t qLen,
                 std::int32_t sLen, F&& f) {
  BitCursor q(qAli), s(sAli);
  for (; !q.done() && !s.done(); q.next(), s.next()) {
    const std::int32_t qp = q.pos(), sp = s.pos();
    if (qp >= qLen || sp >= sLen) break;
    f(qp, sp);
  }
}

}  // namespace

AlignmentStats AlignmentData(std::span<const std::uint8_t> qryAac,
                             std::span<const std::uint8_t> sbjAac, const zu::Ints& qAli,
                             const zu::Ints& sAli, const prot::ScoreMatrix& AacSM) {
  AlignmentStats st;
  const std::int16_t qLen = static_cast<std::int16_t>(std::min<std::size_t>(qryAac.size(), 32767));
  const std::int16_t sLen = static_cast<std::int16_t>(std::min<std::size_t>(sbjAac.size(), 32767));
  if (qLen == 0) return st;

  std::int32_t U = 0, G = 0, positives = 0, identical = 0;
  std::int32_t nextQ = 0, nextS = 0, lastSkip = 0;
  std::int32_t numGaps = 0;
  double gapSum = 0.0;
  forEachPair(qAli, sAli, qLen, sLen, [&](std::int32_t qp, std::int32_t sp) {
    const std::int32_t qSkip = qp - nextQ, sSkip = sp - nextS;
    U += qSkip;
    if (sSkip >= 1) {
      U += sSkip;
      gapSum += double(sSkip);
      ++numGaps;
      ++G;
    }
    lastSkip = sSkip;
    const std::uint8_t qc = qryAac[std::size_t(qp)], sc = sbjAac[std::size_t(sp)];
    if (qc < AacSM.size() && sc < AacSM[qc].size() && AacSM[qc][sc] >= 0) {
      ++positives;
      if (qc == sc) ++identical;
    }
    nextQ = qp + 1;
    nextS = sp + 1;
  });
  U += qLen - nextQ;
  if (sLen - nextS > 0) {
    U += sLen - nextS;
    if (lastSkip == 0) ++G;  // also when there was no pair
  }

  const float fq = static_cast<float>(qLen);
  st.identity = static_cast<float>(identical) / fq;
  st.positives = static_cast<float>(positives) / fq;
  const std::int16_t g8 = static_cast<std::int16_t>(8 * G);
  st.gapCount = static_cast<float>(std::tanh(static_cast<double>(g8) / double(qLen)));
  const std::int16_t lenSum = static_cast<std::int16_t>(qLen + sLen);
  st.unaligned = lenSum != 0 ? static_cast<float>(U) / static_cast<float>(lenSum) : 0.0f;
  if (numGaps >= 2) {
    // Second walk for the sample deviation around the mean (no gap list to keep).
    const double mean = gapSum / numGaps;
    double sq = 0.0;
    std::int32_t nq = 0, ns = 0;
    forEachPair(qAli, sAli, qLen, sLen, [&](std::int32_t qp, std::int32_t sp) {
      const std::int32_t sSkip = sp - ns;
      if (sSkip >= 1) sq += (double(sSkip) - mean) * (double(sSkip) - mean);
      nq = qp + 1;
      ns = sp + 1;
    });
    (void)nq;
    const double sd = std::sqrt(sq / double(numGaps - 1));
    st.gapSpread = static_cast<float>(std::tanh(8.0 * sd / double(std::max(qLen, sLen))));
  }
  return st;
}

// ---- the four variants as methods of the search state --------------------------------

DPResult KorvuData::needlemanWunschSeq(std::int32_t open, std::int32_t ext,
                                       const ScoreMatrix& matrix,
                                       std::span<const std::uint8_t> qryCodes,
                                       std::span<const std::uint8_t> sbjCodes, bool trace) const {
  DPScratch& sc = threadDPScratch();
  DPResult r = dpSeq_NW(sc, open, ext, matrix, qryCodes, sbjCodes, _QryWCNs, trace);
  sc.trim();
  return r;
}

DPResult KorvuData::smithWatermanSeq(std::int32_t open, std::int32_t ext,
                                     const ScoreMatrix& matrix,
                                     std::span<const std::uint8_t> qryCodes,
                                     std::span<const std::uint8_t> sbjCodes, bool trace) const {
  DPScratch& sc = threadDPScratch();
  DPResult r = dpSeq_SW(sc, open, ext, matrix, qryCodes, sbjCodes, _QryWCNs, trace);
  sc.trim();
  return r;
}

DPResult KorvuData::needlemanWunschPos(SbjData& sbj, std::int32_t open, std::int32_t ext,
                                       const DPSMatrix& dpsm,
                                       std::span<const std::uint8_t> sbjSseCodes,
                                       bool consGaps) const {
  DPScratch& sc = threadDPScratch();
  DPResult r = dpPos_NW(sc, open, ext, dpsm, _QrySseSeq, sbjSseCodes, _QryConsProf, consGaps);
  sc.trim();
  sbj.aliScore = r.score;
  r.score = 0;
  return r;
}

DPResult KorvuData::smithWatermanPos(SbjData& sbj, std::int32_t open, std::int32_t ext,
                                     const DPSMatrix& dpsm,
                                     std::span<const std::uint8_t> sbjSseCodes,
                                     bool consGaps) const {
  DPScratch& sc = threadDPScratch();
  DPResult r = dpPos_SW(sc, open, ext, dpsm, _QrySseSeq, sbjSseCodes, _QryConsProf, consGaps);
  sc.trim();
  sbj.aliScore = r.score;
  r.score = 0;
  return r;
}

}  // namespace algos
