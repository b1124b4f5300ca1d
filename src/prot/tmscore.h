#pragma once
// TM-score of superposed pairs and the TM-score superposition search, plus the
// parameter helpers that turn a normalisation length into d0, search d0 and dd8.
// Everything here is pure and thread safe.
#include <cstdint>
#include <span>
#include <vector>

#include "prot/point.h"
#include "prot/superpose.h"

namespace prot {

// One TM-score normalisation (the engine keeps one per query and builds others).
struct tmParams {
  float normLen = 0.0f;    // length the score is divided by
  float dd8 = 0.0f;        // squared distance cut of the score (unless all pairs count)
  float d0 = 0.0f;         // distance scale of the score
  float d0_search = 0.0f;  // base of the pair-selection cuts
};

struct TmCount {
  std::int32_t count = 0;  // pairs selected by the (possibly widened) cut
  float score = 0.0f;      // TM-score of the pairs as they stand
};

// x and y: L paired points each (y already superposed). invD0Sq = 1/d0², dCut the
// starting selection cut. selected (at least L entries) receives the ascending
// indices of the selected pairs. With L >= 4 the cut widens by 0.5 until at least
// 3 pairs are selected; the widening always ends (pairs that no cut can select, a cut
// that stops growing): then every finite pair up to the third nearest is selected, or
// every finite pair when fewer than three are finite.
TmCount calcTMscore(std::span<const Point> x, std::span<const Point> y, std::int16_t L,
                    bool scoreAll, float dd8, float invD0Sq, float dCut, float normLen,
                    std::span<std::int16_t> selected);

// The highest TM-score of y superposed onto x over seed windows of shrinking fragment
// lengths (L, L/2, L/4, ... down to min(L, 4); at most nLevels lengths), each refined
// at most maxIter times on the pairs it selects. With wantRT the best T and R are
// written (L = 0, or no trial giving a score at all, as with non-finite coordinates:
// result 0, all of R set to 0, T untouched). T and R may be null without wantRT.
// L is clamped to the sizes of x and y; step and nLevels below 1 count as 1.
float TMscore(std::span<const Point> x, std::span<const Point> y, std::int16_t L,
              bool wantRT, Translation* T, float normLen, float d0, float d0_search,
              float dd8, Rotation* R, std::int16_t step, bool scoreAll,
              std::uint8_t nLevels, std::uint8_t maxIter);

// Plain composition of Kabsch, Rotate and calcTMscore, exactly as TMscore is defined;
// kept beside the fused kernel of TMscore so the two can be compared.
float TMscore_Reference(std::span<const Point> x, std::span<const Point> y,
                        std::int16_t L, bool wantRT, Translation* T, float normLen,
                        float d0, float d0_search, float dd8, Rotation* R,
                        std::int16_t step, bool scoreAll, std::uint8_t nLevels,
                        std::uint8_t maxIter);

// The seed windows that TMscore visits, in order: for each fragment length f the
// starts 0, step, 2·step, ... and finally L - f (visited once).
struct SeedWindow {
  std::int16_t length = 0;
  std::int16_t start = 0;
};
std::vector<SeedWindow> TMscoreSeedWindows(std::int16_t L, std::int16_t step, std::uint8_t nLevels);

// Clamps to [4.5, 8] (NaN gives 4.5).
float d0_limiter(float d0);

struct D0sDD8 {
  float d0 = 0.0f;
  float d0_search = 0.0f;
  float dd8 = 0.0f;
};
// Search parameters of a normalisation length L (float32 arithmetic, roots and
// powers in float64): d0 = 0.8 + (L >= 20 ? 1.24·cbrt(L-15) - 1.8 : 0.168),
// d0_search = d0_limiter(d0), dd8 = (1.5·L^0.3 + 2)².
D0sDD8 set_d0s_dd8(float L);

// Scoring parameters for length L: d0 = max(L >= 22 ? 1.24·cbrt(L-15) - 1.8 : 0.5, 0.5),
// d0_search = d0_limiter(d0), normLen = L, dd8 = DD8s[min(i, qrySize)] (0 when that
// index lies outside the table). DD8s is the engine's table of qrySize + 1 entries.
tmParams setTmParams_Scoring(std::span<const float> DD8s, std::int16_t qrySize,
                             std::int16_t i, float L);

}  // namespace prot
