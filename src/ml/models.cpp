/*
 * Builds the built-in models from generated data. Networks take their layer sizes and inputs from
 * kNetShapes, and their first two weight layers from one flat run of float32 bit patterns, read in
 * set, net, layer order. Stored trees are copied out as byte vectors. TreeCount chooses how many
 * trees of a set to keep.
 */
#include "ml/models.h"

#include <bit>

namespace ml {

namespace {

Layer zeroLayer(std::size_t neurons, std::size_t next) {
  Layer l;
  l.NronValues.assign(neurons, 0.0f);
  l.Weights = WeightMatrix(neurons, next);
  return l;
}

}  // namespace

std::vector<NetList> load_ANN_Models() {
  std::vector<NetList> sets(kNumAnnSets);
  std::size_t at = 0;  // next value of kAnnWeightBits
  // One cursor is shared by every call, so the calls must come in the generator's order (set, net,
  // layer 0 then layer 1) for each value to reach its own network.
  auto take = [&](WeightMatrix& w) {
    for (float& v : w.data) v = std::bit_cast<float>(builtin::kAnnWeightBits[at++]);
  };
  for (std::size_t s = 0; s < kNumAnnSets; ++s) {
    sets[s].reserve(kNetsPerSet);
    for (const NetShape& sh : kNetShapes[s]) {
      const auto n = static_cast<std::size_t>(sh.n), h1 = static_cast<std::size_t>(sh.h1),
                 h2 = static_cast<std::size_t>(sh.h2);
      Net net;
      net.SelectedInputs = std::make_shared<const std::vector<int>>(sh.selected.begin(),
                                                                    sh.selected.begin() + sh.n);
      net.Layers.push_back(zeroLayer(n, h1));
      net.Layers.push_back(zeroLayer(h1, h2));
      net.Layers.push_back(zeroLayer(h2, 1));
      net.Layers.push_back(zeroLayer(1, 1));
      take(net.Layers[0].Weights);
      take(net.Layers[1].Weights);
      for (float& v : net.Layers[2].Weights.data) v = 1.0f;
      sets[s].push_back(std::move(net));
    }
  }
  return sets;
}

std::vector<std::vector<zu::Bytes>> load_DT_Sets() {
  std::vector<std::vector<zu::Bytes>> sets(kNumDtSets);
  for (std::size_t s = 0; s < kNumDtSets; ++s) {
    sets[s].reserve(kTreesPerSet);
    for (std::span<const std::uint8_t> t : builtin::kStoredTrees[s]) sets[s].emplace_back(t.begin(), t.end());
  }
  return sets;
}

std::size_t TreeCount(double evalCut, std::uint8_t runningMode, std::size_t set) {
  constexpr std::size_t all = kTreesPerSet;
  constexpr double bounds[] = {1, 10, 100, 1000, 10000, 100000};
  constexpr std::size_t quick[] = {1, 2, 3, 4, 5, 6};
  constexpr std::size_t set0[] = {1, 3, 5, all, all, all};
  constexpr std::size_t sets12[] = {1, 2, 3, 5, all, all};
  // Rows are tried from the smallest bound up. For example, a cut of 50 stops at bound 100 and
  // keeps 5 trees for set 0, or 3 for sets 1 and 2 or in mode 3. A NaN cut fails every <= test.
  for (std::size_t row = 0; row < std::size(bounds); ++row) {
    if (evalCut <= bounds[row]) {
      if (runningMode == 3) return quick[row];
      return set == 0 ? set0[row] : sets12[row];
    }
  }
  return all;  // above every bound, or NaN
}

}  // namespace ml
