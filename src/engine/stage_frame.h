#pragma once
// What the search stages share: the stage factor of the likelihood tests, the stage
// e-score with its floors, the e-score and probability tests, the stage quality score
// (s6), the keep count of the keep rule, the stage sort, the feature byte and the
// quality features.
//
// Widths are fixed: factors, e-scores and likelihood tests in float64; the quality
// score in float32, every product rounded after each step, the root in float64. The
// built-in models were trained on exactly these values, so keep the order of the
// operations. Every function here is pure and thread safe.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dp.h"
#include "engine/records.h"

namespace algos {

// Top e-score floors (the floor when evalCut <= 1).
inline constexpr double kTopFloor_InitAlign = 0.38;  // initial alignment stage
inline constexpr double kTopFloor_SseAat = 0.42;     // SSE/AAT filter and refinement

// Stage factor x = c * b^fEvalCut * eScaling (float64).
double stageFactor(double c, double b, double fEvalCut, double eScaling);

// Smallest e-score that passes, by tier of evalCut: topFloor (<= 1), 0.21 (<= 10),
// 0.14 (<= 100), 0.07 (<= 1000), 0 above.
double eScoreFloor(double topFloor, double evalCut);

// Stage e-score min(1, 2^(aliScore / reference - 1)) in float64: 1 at or above the
// reference score, 0.5 for a score of 0. The uncapped form is the refinement's.
double stageEScore(std::int32_t aliScore, double reference);
double stageEScoreUncapped(std::int32_t aliScore, double reference);

// E-score test with stage factor x: fails when E < floor, or when -log2(E) * x >
// evalCut. A NaN e-score fails.
bool eScoreTestPassed(double E, double floor, double x, double evalCut);

// Probability test of a vote test with stage factor x: p = max(probScore, 1e-15) in
// float64; fails when -log(p) * x > evalCut (natural logarithm in the word-matching
// screen, log2 in the later stages). A NaN probability fails.
enum class ProbLog : std::uint8_t { Natural, Base2 };
bool probTestPassed(float probScore, double x, double evalCut, ProbLog log);

// The stage quality score of an alignment with its inputs (coverage a, the five
// statistics, s6).
using StageQuality = KorvuData::StageQuality;

// s6 from the coverage inputs, the stage e-score and the statistics:
//   P = (a + e) * E, * (identity + e), * (positive + e), * ((1 - gapCount) + e),
//       * ((1 - unaligned) + e)      (float32, in this order; e = 1e-15f)
//   s6 = float32(P ^ float64(1/6 as float32))
// A query of no residues gives coverage 0.
StageQuality stageQualityFrom(std::int16_t aliSize, std::int16_t qrySize, double eScore,
                              const AlignmentStats& st);

// Keep count of the keep rule with keep divisor D: h = numRequiredHomologs * numSbjs /
// numTotalSbjs (int64, truncating; 0 when numTotalSbjs is not positive), k =
// trunc(float32(h + 1) * 100 / D) in float32 (saturating), keep = min(max(k, 500),
// listLen).
std::size_t keepCount(std::int64_t numRequiredHomologs, std::int64_t numSbjs,
                      std::int64_t numTotalSbjs, float D, std::size_t listLen);

// Stage sort: key descending, then sbjFilePos ascending, then the list position (the
// sort is stable). A NaN key sorts after every number. key(const SbjData&) gives a
// number (float32 and int32 keys convert exactly to double). Null slots go last.
template <class Key>
void sortSbjsByKey(SbjList& sbjs, Key key) {
  struct Item {
    double k;
    std::int64_t pos;
    bool nan;
    std::unique_ptr<SbjData> s;
  };
  std::vector<Item> items;
  items.reserve(sbjs.size());
  for (auto& s : sbjs) {
    Item it{0.0, 0, true, std::move(s)};
    if (it.s) {
      it.k = static_cast<double>(key(*it.s));
      it.nan = std::isnan(it.k);
      it.pos = it.s->sbjFilePos;
    }
    items.push_back(std::move(it));
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const bool an = !a.s, bn = !b.s;
    if (an != bn) return bn;  // null slots last
    if (a.nan != b.nan) return b.nan;  // NaN keys after numbers
    if (!a.nan && a.k != b.k) return a.k > b.k;
    return a.pos < b.pos;
  });
  for (std::size_t i = 0; i < items.size(); ++i) sbjs[i] = std::move(items[i].s);
}

// The word-matching screen's three rational curves, 1 - 0.01 * num(v) / den(v) in
// float64, before their floor of 1e-15: p1 of M, p2 of T, p3 of G.
double screenCurveP1(double M);
double screenCurveP2(double T);
double screenCurveP3(double G);

// The ordered word walk of a word list over a subject's SSE codes: a word hits when
// it occurs in the remainder at a position below the window (then the remainder
// loses the codes up to and including the word's first, sum grows by its score and
// the window is 5 again); a run of misses counts once, each miss widening the window
// by 2.
struct WordWalk {
  std::int32_t hits = 0;
  std::int32_t misses = 0;
  std::int32_t sum = 0;
  std::size_t restLen = 0;  // codes left in the remainder
};
WordWalk orderedWordWalk(std::span<const std::uint8_t> sbjSse,
                         const std::vector<wordCountScore>& words);

// Feature byte of a value (float32), the models' own scaler: 0 at or below 0 (and for
// NaN), 255 at or above 1, else 255 x rounded half up.
std::uint8_t featureByte(float x);

// The quality feature bytes of an alignment stage from byte `first` on: probScore at
// first, the e-score at first + 2, then coverage, the five statistics and s6 (first + 3
// to first + 9). The bytes are first cut or padded with 0 to first + 10; byte first + 1
// is left to the stage.
void writeQualityFeatures(SbjData& s, const StageQuality& q, std::size_t first);

}  // namespace algos
