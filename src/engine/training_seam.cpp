// The training seam: one search run stage by stage, as the engine entry runs it, with
// chosen models installed and the feature vectors handed out at the vote points.
#include "engine/training_seam.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "engine/dp.h"
#include "engine/settings.h"
#include "engine/stage_late.h"
#include "engine/tdb_reader.h"
#include "prot/superpose.h"
#include "zu/bytes.h"
#include "zu/numeric.h"
#include "zu/parallel.h"

namespace algos::training {

namespace {

std::string subjectName(const KorvuData& kd, const SbjData& s) {
  if (!kd.using_targetDb) return std::string(s._SbjFile.view());  // the path as found
  const tdbData& tdb = *kd.curTdb;
  const bool numbered = !s._SbjFile.empty() && s._SbjFile.size() <= 8;
  const std::uint64_t k = numbered ? zu::Bytes2Int(s._SbjFile.span()) : ~std::uint64_t{0};
  if (numbered && k < tdb._SbjChainFiles.size()) {
    const zu::Bytes& b = tdb._SbjChainFiles[std::size_t(k)];
    return std::string(b.begin(), b.end());
  }
  return std::string(s._SbjFile.view());
}

void sinkAll(KorvuData& kd, std::uint8_t set, const VoteSink& sink, bool withFeatures) {
  for (const std::unique_ptr<SbjData>& s : kd.curTdb->Sbjs) {
    if (!s) continue;
    const std::string name = subjectName(kd, *s);
    VotePoint v;
    v.set = set;
    v.kd = &kd;
    v.sbj = s.get();
    v.subject = name;
    if (withFeatures) v.features = s->_ML_Data;
    sink(v);
  }
}

// The twelve bytes that finalization appends before its network vote, from the same
// per-hit step; the subject changes as it would there.
void appendFinalFeatures(KorvuData& kd, SbjData& s, std::int16_t step) {
  for (const float v : finalMeasures(kd, s, step).features) s._ML_Data.push_back(ml::FeatValScaler(v));
}

void installModels(KorvuData& kd, const Models& m) {
  if (m.trees) {
    // The trees the loader would keep: the first ones by the tree-count table.
    auto kept = std::make_shared<ml::ModelSetsDT>(*m.trees);
    for (std::size_t s = 0; s < ml::kNumDtSets; ++s) {
      std::vector<ml::TreeRef>& t = kept->sets[s];
      const std::size_t k = std::min(ml::TreeCount(kd.evalCut, kd.runningMode, s), t.size());
      if (!t.empty()) t.resize(std::max<std::size_t>(k, 1));
    }
    kd._ModelSets_DT = std::move(kept);
  }
  bool anyNets = false;
  for (const auto& n : m.nets) anyNets = anyNets || n.has_value();
  if (!anyNets) return;
  auto sets = std::make_shared<ml::TModelSetsANN>();
  if (kd._TModelSets_ANN) *sets = *kd._TModelSets_ANN;
  for (std::size_t s = 0; s < ml::kNumAnnSets; ++s)
    if (m.nets[s]) sets->sets[s] = kd.setTModels_ANN(*m.nets[s]);
  kd._TModelSets_ANN = std::move(sets);
}

std::string run(const RunOptions& opt, const VoteSink& sink) {
  const bool dbMode = !opt.targetDb.empty();
  if (!dbMode && opt.sbjPaths.size() < 2) return "training seam: two or more subject files";
  KorvuData kd;
  std::vector<std::string> bases{""};
  if (dbMode)
    if (const TdbFileStatus listed = listSubDBs(opt.targetDb, bases); !listed.ok()) return TdbFileFailureText(listed);
  for (std::size_t i = 0; i < bases.size(); ++i) {
    auto tdb = std::make_shared<tdbData>();
    tdb->tdbId = static_cast<std::uint16_t>(i);
    tdb->targetDb = bases[i];
    if (!dbMode)
      for (const std::string& p : opt.sbjPaths) tdb->_SbjChainFiles.emplace_back(p.begin(), p.end());
    kd.TdbSet.push_back(std::move(tdb));
  }
  const zu::SettingsMap applied =
      OverlaySettings(DefaultSettings(), opt.open ? OpenSettings(opt.settings) : opt.settings);
  kd.setCurrentTdb(0);
  kd.qryPdbChainFile = opt.query;
  kd.numTotalSbjs = dbMode ? 0 : static_cast<std::int64_t>(opt.sbjPaths.size());
  kd.multiSbjs = true;
  kd.pairwise = false;
  kd.using_targetDb = dbMode;
  if (!kd.setUsrConfigs(applied) || !kd.setScoringSteps(applied)) return kd.errMsg;
  if (kd.numThreads < 1) kd.numThreads = 1;
  if (!kd.init()) return kd.errMsg.empty() ? "initialisation failed" : kd.errMsg;
  if (kd.runningMode != 1) {
    kd.scoringStep_filter = 320;
    kd.scoringStep_final = 32;
    kd.tmLevels = 2;
  }
  installModels(kd, opt.models);
  const bool features = opt.open && kd.using_ML;

  for (std::size_t i = 0; i < kd.TdbSet.size(); ++i) {
    if (i > 0) {
      // One sub-database after another, loaded on this thread (no prefetch here).
      kd.setCurrentTdb(i);
      kd.setSubDbSbjs();
    }
    tdbData& tdb = *kd.curTdb;
    // Nothing made of a database read that failed reaches the sink.
    const auto unread = [&tdb] { return TdbFileFailureText(DbReadFailure(tdb)); };
    if (DbReadFailed(tdb)) return unread();
    kd.screen_WordMatching();
    kd.sbjFileList();
    tdb.WaitSbjChainFiles();
    if (!tdb.sbjChainFilesFailure.empty()) return tdb.sbjChainFilesFailure;
    if (DbReadFailed(tdb)) return unread();
    sinkAll(kd, 0, sink, features);
    if (opt.lastSet == 0) continue;
    kd.screen_InitAlign();
    if (DbReadFailed(tdb)) return unread();
    sinkAll(kd, 1, sink, features);
    if (opt.lastSet == 1) continue;
    kd.filter_SseAatAlign();
    if (DbReadFailed(tdb)) return unread();
    if (kd.runningMode != 3 || !opt.open) sinkAll(kd, 2, sink, features);
    if (opt.lastSet == 2) continue;
    kd.filter_SseAatAlign_TMScore(kd.scoringStep_filter);
    if (kd.runningMode == 1) kd._QryConsProf = kd.conservProfile();
    kd.filter_StrSseAacAatAlign(kd.scoringStep_filter);
    if (features) {
      zu::ParallelFor(tdb.Sbjs.size(), kd.numThreads, [&](std::size_t k, std::size_t) {
        if (tdb.Sbjs[k]) appendFinalFeatures(kd, *tdb.Sbjs[k], kd.scoringStep_final);
      });
      if (DbReadFailed(tdb)) return unread();
      sinkAll(kd, 3, sink, true);
      for (auto& s : tdb.Sbjs) s.reset();
    } else {
      kd.finalization(kd.scoringStep_final);
      if (DbReadFailed(tdb)) return unread();
      for (auto& s : tdb.Sbjs)
        if (s) kd.Hits.push_back(std::move(s));
    }
    SbjList().swap(tdb.Sbjs);
  }
  if (!features && opt.lastSet == 3) {
    // The hits in their final order, as the entry leaves them.
    kd.searchRan = true;
    kd.escoreFilter();
    for (const std::unique_ptr<SbjData>& s : kd.Hits) {
      if (!s) continue;
      // Finalization gave database hits their stored entry names; a file's is its path.
      const std::string name(s->_SbjFile.view());
      VotePoint v;
      v.set = 3;
      v.kd = &kd;
      v.sbj = s.get();
      v.subject = name;
      sink(v);
    }
  }
  return "";
}

}  // namespace

zu::SettingsMap OpenSettings(zu::SettingsMap settings) {
  // The stage factors grow like a power of the cut below the cut itself, so at this
  // cut no likelihood test with a finite score fails.
  settings["evalCut"] = 1e100;
  settings["minorFiltersMode"] = std::uint8_t{0};
  settings["briefListSize"] = std::numeric_limits<std::int64_t>::max() / 4;
  settings["detailListSize"] = std::numeric_limits<std::int64_t>::max() / 4;
  settings["tmScoreCut"] = -1e7f;
  settings["making_pssm"] = false;
  settings["swpFile"] = std::string();
  settings["using_ML"] = true;
  return settings;
}

std::optional<ml::NetList> NetsFromValues(std::size_t set, std::span<const float> values) {
  if (set >= ml::kNumAnnSets) return std::nullopt;
  std::vector<ml::NetList> built = ml::load_ANN_Models();
  if (built.size() <= set) return std::nullopt;
  ml::NetList nets = std::move(built[set]);
  std::size_t need = 0;
  for (const ml::Net& n : nets) need += n.Layers.at(0).Weights.data.size() + n.Layers.at(1).Weights.data.size();
  if (values.size() != need) return std::nullopt;
  std::size_t at = 0;
  for (ml::Net& n : nets)
    for (std::size_t l = 0; l < 2; ++l)
      for (float& w : n.Layers[l].Weights.data) w = values[at++];
  return nets;
}

std::string Run(const RunOptions& opt, const VoteSink& sink) {
  try {
    return run(opt, sink);
  } catch (const std::exception& e) {
    return std::string("training seam: ") + e.what();
  }
}

}  // namespace algos::training
