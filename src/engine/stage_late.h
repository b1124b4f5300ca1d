#pragma once
// Helpers shared by the late stages (TM-score filter, refinement, finalization,
// profiles) and their tests. Pure and thread safe unless noted.
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/records.h"
#include "prot/point.h"
#include "zu/bytes.h"

namespace algos {

// Exponents of the roots, as the float32 values of 1/5, 1/6, 1/7 and 1/9 widened.
inline constexpr float kE5 = 1.0f / 5.0f;
inline constexpr float kE6 = 1.0f / 6.0f;
inline constexpr float kE7 = 1.0f / 7.0f;
inline constexpr float kE9 = 1.0f / 9.0f;
inline constexpr float kTiny = 1e-15f;  // the float32 constant added to factors

// P(a, b) = float32(pow(float64(a), float64(b))).
inline float PowF(float a, float b) { return static_cast<float>(std::pow(double(a), double(b))); }

// max(float64(p), 1e-15) where a NaN also gives the floor, so a NaN score lowers a
// confidence score instead of making it NaN.
inline double probFloor(double p) { return p > 1e-15 ? p : 1e-15; }

// The positions of the set bits of a bitset, ascending, into out (cleared first).
void listSetBits(const zu::Ints& bits, std::vector<std::int16_t>& out);

// A subject's C-alpha points: read from the database's coordinate file into buf when
// a target database is searched, else the memory cache's points (no copy). Empty when
// there are none.
std::span<const prot::Point> subjectPoints(const KorvuData& kd, const SbjData& sbj,
                                           prot::Points& buf);

// The hit order of escoreFilter for an orderBy value (1 and every value other than 2,
// 3, 4 give the first order): true when a goes before b. A key decides only when the
// two values differ; a NaN value goes after every number of its key; sbjFilePos is the
// last key. A strict weak order, so a stable sort keeps list order for full ties.
bool hitOrderBefore(std::uint8_t orderBy, const SbjData& a, const SbjData& b);

// The local quality score of qcScore over n paired point lists and the aligned
// positions of both chains (equal in number to the pairs): 1 - the mean of the lower
// floor(m/2)+1 of the m window divergences. step below 1 counts as 1. n = 0 gives NaN
// (the caller keeps the previous value).
float localQuality(std::span<const prot::Point> qry, std::span<const prot::Point> sbj,
                   std::span<const std::int16_t> qPos, std::span<const std::int16_t> sPos,
                   std::int16_t window, std::int16_t step);

// The subject test of the TM-score filter on a subject whose tmQry is set (minor
// filter, probScore update, probability test with stage factor x, feature byte).
bool tmFilterSubjectTest(const KorvuData& kd, SbjData& s, double x);

// Confidence score and pC-value of finalization from the normalised alignment score,
// the final TM-score and the probability after the vote: conf = cbrt(2^(tmpScore-1) *
// max(tmQry, 1e-15) * max(prob, 1e-15)) in float64, at most 1, as float32; pC =
// -log2(conf), below 1e-300 (and -0) read as 0.
struct Confidence {
  float probScore = 0.0f;
  double eScore = 0.0;
};
Confidence finalConfidence(float tmpScore, float tmQry, float probScore);

// The per-hit measures of finalization before its network vote. finalMeasures sets the
// normalised alignment score (tmpScore), the final alignment, the local quality (at
// least kTiny) and the final TM-scores of s (with keeping_sbjCAs also the cached points
// moved by the final T and R), and gives the twelve network features in
// the vote's order with the two factors the confidence score also takes.
struct FinalMeasures {
  std::array<float, 12> features{};
  float s7 = 0.0f;  // seventh root of the alignment-quality product
  float h = 0.0f;   // 1 - the normalised structural divergence, plus kTiny
};
FinalMeasures finalMeasures(KorvuData& kd, SbjData& s, std::int16_t step);

}  // namespace algos
