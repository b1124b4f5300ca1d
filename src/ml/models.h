#pragma once
// The built-in models: twenty networks in four sets of five, thirty trees in three
// sets of ten, and the containers the search state keeps them in.
//
// Set 0 serves the word-matching screen, set 1 the initial alignment stage, set 2 the
// SSE/AAT filter and set 3 (networks only) finalization. The feature vector holds at
// least kSetVectorLength[s] bytes whenever set s is consulted (net_shapes.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ml/ann.h"
#include "ml/dtree.h"
#include "ml/net_shapes.h"
#include "zu/bytes.h"

namespace ml {

inline constexpr std::size_t kNumDtSets = 3;
inline constexpr std::size_t kTreesPerSet = 10;

// The twenty networks, built anew: set s, net k is kNetShapes[s][k]. Layer 2 feeds
// the output through weights of exactly 1, layer 3 holds one weight 0 (never read).
std::vector<NetList> load_ANN_Models();

// The thirty stored trees (headerless gzip members), copied anew: [set][tree].
std::vector<std::vector<zu::Bytes>> load_DT_Sets();

// Trees kept of tree set s for an e-value cut and the running mode at load time
// (mode 3 quick; a NaN cut keeps all of them, like a cut above every bound).
std::size_t TreeCount(double evalCut, std::uint8_t runningMode, std::size_t set);

// Per network set, per worker thread, one list of five networks. Thread list 0 holds
// the networks as built, list t >= 1 copies for worker t.
struct TModelSetsANN {
  std::array<std::vector<NetList>, kNumAnnSets> sets;
};

// Per tree set, the trees kept in stored order; a slot whose tree did not decode is
// null and is skipped by the vote.
struct ModelSetsDT {
  std::array<std::vector<TreeRef>, kNumDtSets> sets;
};

// Values of the generated data files (builtin_ann_data.cpp, builtin_dt_data.cpp,
// written by tools/gen_ml_models.py). The extents make a file with the wrong number
// of values fail to compile.
namespace builtin {
// Layers 0 and 1 of every network, set by set and net by net, each layer row by row
// (target neuron fastest), as float32 bit patterns.
extern const std::span<const std::uint32_t, kTrainedTotal> kAnnWeightBits;
// Stored trees: [set][tree], each a gzip member without its 10-byte header.
extern const std::array<std::array<std::span<const std::uint8_t>, kTreesPerSet>, kNumDtSets>
    kStoredTrees;
// Per set: true while the generated values are untrained placeholders.
extern const std::array<bool, kNumAnnSets> kAnnPlaceholder;
extern const std::array<bool, kNumDtSets> kDtPlaceholder;
}  // namespace builtin

}  // namespace ml
