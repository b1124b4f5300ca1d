/*
 * Fixes the layer sizes and input positions of every built-in network, and checks them at compile
 * time. A constexpr pass over kNetShapes recomputes the rules each shape must keep and the weight
 * counts per set. static_assert then stops the build when the table, kTrainedPerSet or
 * kTrainedTotal disagree. kTrainedTotal is also the extent of the weight-bit span the loader
 * reads, so these counts fix how many values the generated data must hold.
 */
#pragma once
// The binding shapes of the twenty built-in networks: layer sizes and the feature
// positions each one reads. tools/gen_ml_models.py reads this table, so keep one
// network per line in this form.
#include <array>
#include <cstddef>
#include <cstdint>

namespace ml {

inline constexpr std::size_t kNumAnnSets = 4;
inline constexpr std::size_t kNetsPerSet = 5;
// Width of NetShape::selected; only its first n entries are read, and the rest stay 0.
inline constexpr std::size_t kMaxNetInputs = 40;
// Bytes the feature vector holds whenever set s is consulted.
inline constexpr std::array<std::size_t, kNumAnnSets> kSetVectorLength = {28, 32, 33, 55};

// Four layers n -> h1 -> h2 -> 1; input neuron i reads feature selected[i].
struct NetShape {
  // Input, first hidden and second hidden sizes. valid() requires h1 = 3n/2 + 1 in integer
  // division and h2 = isqrt(h1): n = 16 gives h1 = 25 and h2 = 5, and n = 38 gives 58 and 7.
  int n, h1, h2;
  std::array<std::uint8_t, kMaxNetInputs> selected;

  // Weights from the inputs to the first hidden layer, then between the hidden layers: 16 * 25 =
  // 400 and 25 * 5 = 125 for the first net of set 0.
  constexpr std::size_t trained0() const { return std::size_t(n) * std::size_t(h1); }
  constexpr std::size_t trained1() const { return std::size_t(h1) * std::size_t(h2); }
};

// begin net shapes
inline constexpr std::array<std::array<NetShape, kNetsPerSet>, kNumAnnSets> kNetShapes = {{
    {{
        {16, 25, 5, {0, 1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 19, 21, 23, 27}},
        {20, 31, 5, {0, 1, 2, 4, 5, 7, 8, 9, 11, 12, 13, 15, 17, 19, 22, 23, 24, 25, 26, 27}},
        {18, 28, 5, {0, 3, 5, 6, 7, 8, 10, 11, 13, 14, 16, 17, 18, 19, 20, 22, 26, 27}},
        {19, 29, 5, {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 17, 18, 20, 21, 23, 25, 26}},
        {20, 31, 5, {0, 2, 3, 4, 5, 8, 9, 10, 11, 13, 14, 15, 17, 19, 20, 21, 22, 24, 25, 27}},
    }}, {{
        {19, 29, 5, {1, 2, 7, 8, 9, 11, 12, 13, 14, 17, 18, 19, 22, 23, 25, 26, 27, 28, 30}},
        {21, 32, 5, {1, 2, 4, 5, 7, 9, 10, 11, 12, 13, 15, 16, 17, 18, 20, 22, 25, 26, 27, 28, 30}},
        {21, 32, 5, {0, 1, 3, 4, 5, 7, 8, 11, 13, 15, 16, 17, 21, 23, 24, 25, 26, 27, 29, 30, 31}},
        {19, 29, 5, {1, 2, 4, 5, 6, 7, 8, 9, 10, 14, 17, 18, 20, 21, 24, 25, 27, 29, 30}},
        {19, 29, 5, {0, 1, 2, 3, 4, 6, 7, 8, 10, 11, 14, 19, 21, 22, 23, 24, 26, 27, 29}},
    }}, {{
        {21, 32, 5, {0, 2, 5, 6, 7, 8, 9, 11, 13, 14, 15, 19, 20, 22, 24, 25, 26, 27, 28, 31, 32}},
        {20, 31, 5, {0, 1, 2, 3, 4, 8, 9, 11, 13, 14, 16, 17, 19, 21, 22, 23, 24, 25, 27, 30}},
        {21, 32, 5, {0, 2, 5, 6, 7, 9, 10, 12, 14, 16, 17, 18, 22, 23, 24, 25, 27, 28, 29, 30, 32}},
        {20, 31, 5, {0, 1, 6, 7, 8, 11, 12, 15, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 31}},
        {22, 34, 5, {0, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 21, 22, 24, 26, 29, 32}},
    }}, {{
        {38, 58, 7, {0, 3, 4, 6, 7, 8, 9, 10, 12, 14, 16, 17, 18, 19, 21, 22, 28, 29, 30, 32, 33, 34, 35, 36, 37, 38, 39, 40, 42, 44, 45, 46, 47, 48, 49, 52, 53, 54}},
        {36, 55, 7, {0, 1, 3, 4, 5, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 21, 23, 24, 25, 28, 30, 31, 32, 33, 34, 35, 36, 37, 38, 46, 47, 49, 50, 52, 54}},
        {37, 56, 7, {2, 3, 4, 5, 7, 8, 10, 11, 13, 14, 15, 16, 18, 21, 23, 24, 25, 27, 29, 31, 32, 33, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46, 49, 50, 51, 52, 54}},
        {31, 47, 6, {2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 17, 19, 20, 22, 24, 25, 26, 27, 28, 31, 32, 33, 39, 40, 43, 45, 47, 51, 52, 53}},
        {39, 59, 7, {0, 1, 2, 3, 4, 5, 8, 9, 11, 12, 13, 14, 15, 17, 20, 21, 22, 23, 24, 25, 27, 30, 31, 32, 33, 34, 35, 36, 37, 39, 41, 43, 44, 46, 47, 48, 49, 51, 54}},
    }}}};
// end net shapes

// Trained values per set and layer (layer 0, layer 1), and in all.
inline constexpr std::array<std::array<std::size_t, 2>, kNumAnnSets> kTrainedPerSet = {
    {{2695, 720}, {2997, 755}, {3332, 800}, {10014, 1878}}};
// Sum of the eight counts above, taken set by set: 3415 + 3752 + 4132 + 11892.
inline constexpr std::size_t kTrainedTotal = 23191;

namespace shape_check {
// Largest r with r * r <= x; any x below 1 gives 0.
constexpr int isqrt(int x) {
  int r = 0;
  while ((r + 1) * (r + 1) <= x) ++r;
  return r;
}
constexpr bool valid() {
  std::size_t total = 0;
  for (std::size_t s = 0; s < kNumAnnSets; ++s) {
    std::size_t t0 = 0, t1 = 0;
    // Sized for positions below 64, which is enough since every kSetVectorLength is at most 55 and
    // each position is checked against it before it is marked.
    bool covered[64] = {};
    for (const NetShape& sh : kNetShapes[s]) {
      if (sh.n < 1 || sh.n > int(kMaxNetInputs)) return false;
      if (sh.h1 != (3 * sh.n) / 2 + 1 || sh.h2 != isqrt(sh.h1)) return false;
      for (int i = 0; i < sh.n; ++i) {
        if (sh.selected[i] >= kSetVectorLength[s]) return false;
        if (i > 0 && sh.selected[i] <= sh.selected[i - 1]) return false;  // strictly increasing
        covered[sh.selected[i]] = true;
      }
      t0 += sh.trained0();
      t1 += sh.trained1();
    }
    for (std::size_t p = 0; p < kSetVectorLength[s]; ++p)
      if (!covered[p]) return false;  // the five lists cover 0 .. length-1
    // For set 0, layer 0 sums 400 + 620 + 504 + 551 + 620 = 2695.
    if (t0 != kTrainedPerSet[s][0] || t1 != kTrainedPerSet[s][1]) return false;
    total += t0 + t1;
  }
  return total == kTrainedTotal;
}
}  // namespace shape_check
// Any edited table that breaks one of these rules stops compilation here.
static_assert(shape_check::valid(), "network shape table");

}  // namespace ml
