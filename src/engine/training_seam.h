#pragma once
// The seam that the model-training tools use to look inside a search: it runs the
// stages of one search the way the engine entry does, with chosen model sets in place
// of the built-in ones, and hands every subject's feature vector to the tool at each
// vote point. It is reachable from C++ only: no settings key or option leads here.
//
// Two kinds of run:
// - open: minor filters, sorting, list cuts and likelihood cuts off, so that every
//   subject the stages can score reaches the late stages, homologue or not. The sink
//   sees each vote point's feature vector of every subject present (sets 0-3; set 3 is
//   the 55-byte vector that finalization's vote reads).
// - real: the settings as given (the search as users run it). The sink sees the
//   subjects that survived each stage (sets 0-2 after the stage's votes and cut,
//   set 3 the final hits in their final order, without features since finalization
//   drops them).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"
#include "ml/models.h"
#include "zu/settings.h"

namespace algos::training {

// Models installed after initialisation; a member left empty keeps the built-in one.
// Of each tree set only the first trees by the tree-count table are kept, as the
// loader keeps them.
struct Models {
  std::shared_ptr<const ml::ModelSetsDT> trees;     // tree sets 0-2 (kept trees)
  std::array<std::optional<ml::NetList>, ml::kNumAnnSets> nets;  // network sets 0-3
};

// One subject at one vote point. The references live only during the call.
struct VotePoint {
  std::uint8_t set = 0;             // model set whose vote this is (0-3)
  const KorvuData* kd = nullptr;    // the search; kd->qryPdbChainFile is the query
  const SbjData* sbj = nullptr;
  std::string_view subject;         // entry name (database) or path (files)
  std::span<const std::uint8_t> features;  // empty for the hits of a real run
};
// Called on the caller's thread, subjects in list order.
using VoteSink = std::function<void(const VotePoint&)>;

struct RunOptions {
  std::string query;
  std::string targetDb;                 // database mode when not empty
  std::vector<std::string> sbjPaths;    // file mode (two or more paths)
  zu::SettingsMap settings;             // overlaid on the engine's defaults
  bool open = true;                     // see above
  std::uint8_t lastSet = 3;             // stages after this vote point do not run
  Models models;
};

// Runs one search; "" on success, else the engine's message. Results do not depend
// on the thread count.
std::string Run(const RunOptions& opt, const VoteSink& sink);

// The settings an open run forces over the caller's: no minor filters, no sorting or
// list cuts, a likelihood cut that no finite score fails, no TM-score cut.
zu::SettingsMap OpenSettings(zu::SettingsMap settings);

// Networks of one set from their trained values (layers 0 and 1, row by row, target
// neuron fastest), in the built-in shapes; empty when a count is wrong.
std::optional<ml::NetList> NetsFromValues(std::size_t set, std::span<const float> values);

}  // namespace algos::training
