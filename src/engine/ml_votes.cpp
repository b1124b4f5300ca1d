// Model sets of a search and the two ensemble votes the stages consult: the network
// vote (pred, predictHomologs) and the tree vote (removeNonhomologs).
#include <algorithm>

#include "engine/records.h"
#include "ml/models.h"
#include "zu/numeric.h"
#include "zu/parallel.h"

namespace algos {

namespace {

std::int64_t atLeastOne(std::int64_t n) { return n < 1 ? 1 : n; }

}  // namespace

void KorvuData::set_ML_Models_DT() {
  const std::vector<std::vector<zu::Bytes>> stored = ml::load_DT_Sets();
  auto sets = std::make_shared<ml::ModelSetsDT>();
  for (std::size_t s = 0; s < ml::kNumDtSets && s < stored.size(); ++s) {
    const std::size_t k = std::min(ml::TreeCount(evalCut, runningMode, s), stored[s].size());
    std::vector<ml::TreeRef>& trees = sets->sets[s];
    trees.assign(k, nullptr);
    // Each call writes its own slot; the dispatcher joins before the next set.
    zu::ParallelFor(k, atLeastOne(numThreads),
                    [&](std::size_t i, std::size_t) { trees[i] = ml::LoadDTreeCartC(stored[s][i]); });
  }
  _ModelSets_DT = std::move(sets);
}

std::vector<ml::NetList> KorvuData::setTModels_ANN(ml::NetList nets) const {
  const auto lists = static_cast<std::size_t>(atLeastOne(numThreads));
  std::vector<ml::NetList> out(lists);
  zu::ParallelFor(lists, atLeastOne(numThreads), [&](std::size_t t, std::size_t) {
    if (t == 0) return;
    out[t].reserve(nets.size());
    for (const ml::Net& n : nets) out[t].push_back(ml::DupNet(n));
  });
  out[0] = std::move(nets);  // after the copies were made from it
  return out;
}

void KorvuData::set_ML_Models_ANN() {
  std::vector<ml::NetList> built = ml::load_ANN_Models();
  auto sets = std::make_shared<ml::TModelSetsANN>();
  for (std::size_t s = 0; s < ml::kNumAnnSets && s < built.size(); ++s)
    sets->sets[s] = setTModels_ANN(std::move(built[s]));
  _TModelSets_ANN = std::move(sets);
}

ml::PredResult KorvuData::pred(ml::NetList& nets, std::span<const std::uint8_t> features,
                               float cut) {
  return ml::PredVotes(nets, features, cut);
}

void KorvuData::predictHomologs(const VoteTest& voteTest, std::uint8_t setNo, bool clearGroups) {
  if (!curTdb) return;
  tdbData& tdb = *curTdb;
  std::vector<ml::NetList>* lists = nullptr;
  if (using_ML && _TModelSets_ANN && setNo < ml::kNumAnnSets && !_TModelSets_ANN->sets[setNo].empty())
    lists = &_TModelSets_ANN->sets[setNo];
  // Without models every worker gets an empty list of its own.
  std::vector<ml::NetList> none;
  if (lists == nullptr) {
    none.resize(static_cast<std::size_t>(atLeastOne(numThreads)));
    lists = &none;
  }
  // Worker w evaluates list w only; never more workers than lists.
  const auto workers = std::min<std::int64_t>(atLeastOne(numThreads), static_cast<std::int64_t>(lists->size()));
  zu::Go_ThreadsMappedSlice(
      [&](std::size_t w, std::size_t i, std::unique_ptr<SbjData>& sbj) {
        if (!sbj) return;
        if (!voteTest(*sbj, (*lists)[w])) rejectSbj(i, clearGroups);
      },
      tdb.Sbjs, workers);
  compactValidSbjs();
  if (dbScale == 3) zu::ClearMem();
}

void KorvuData::removeNonhomologs(std::uint8_t setNo, bool clearGroups) {
  if (!curTdb || !_ModelSets_DT || setNo >= ml::kNumDtSets) return;
  const std::vector<ml::TreeRef>& trees = _ModelSets_DT->sets[setNo];
  // A set without one usable tree has nothing to vote with: the list stays as it is.
  if (std::none_of(trees.begin(), trees.end(), [](const ml::TreeRef& t) { return t != nullptr; })) return;
  tdbData& tdb = *curTdb;
  const std::size_t n = tdb.Sbjs.size();
  const std::size_t workers = zu::NumWorkers(n, atLeastOne(numThreads));
  zu::RunWorkers(workers, [&](std::size_t w) {
    // The chunk's rows, collected once for all trees (views, not copies).
    std::vector<std::size_t> idx;
    std::vector<std::span<const std::uint8_t>> rows;
    for (std::size_t i = w; i < n; i += workers) {
      if (!tdb.Sbjs[i]) continue;
      idx.push_back(i);
      rows.emplace_back(tdb.Sbjs[i]->_ML_Data);
    }
    std::vector<std::uint8_t> accepted(rows.size(), 0);
    for (const ml::TreeRef& tree : trees) {
      if (!tree) continue;  // a tree that did not decode has no say
      const zu::Bytes classes = tree->Predict(rows);
      for (std::size_t r = 0; r < rows.size(); ++r)
        if (classes[r] == 1) accepted[r] = 1;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (accepted[r]) continue;
      zu::Bytes().swap(tdb.Sbjs[idx[r]]->_ML_Data);
      rejectSbj(idx[r], clearGroups);  // its own slot and group only
    }
  });
  compactValidSbjs();
}

}  // namespace algos
