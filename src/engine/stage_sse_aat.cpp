// The SSE/AAT filter: each subject realigned under a position score matrix that adds
// the query's per-position SSE scores to three times its amino-acid-type scores;
// its light form (quick mode) that only rescores the earlier alignment; and the
// dissolving of subject groups into their members.
#include <cmath>

#include "engine/stage_frame.h"
#include "prot/codes.h"
#include "zu/parallel.h"

namespace algos {

namespace {

constexpr std::int32_t kGapOpen = 150, kGapExt = 5;

// A worker keeps its DPSM buffer between subjects; one past this many cells (64 MB)
// is given back after its subject, so a single giant chain does not pin the memory.
constexpr std::size_t kDpsmKeepCells = std::size_t{16} << 20;

}  // namespace

void KorvuData::generate_SseAatDPSM(SbjData& sbj, std::span<const std::uint8_t> sseCodes,
                                    DPSMatrix& dpsm) const {
  const std::int32_t n = qrySize > 0 ? qrySize : 0;
  const std::int32_t m = sbj.sbjSize > 0 ? sbj.sbjSize : 0;
  dpsm.reshape(n, m);
  if (n == 0 || m == 0) return;
  // Per subject position one index into a 6 x 4 table of the row's combined scores
  // (AAT code major), kept in the last row until that row is filled; codes missing
  // from a short string read as 0.
  const zu::Bytes aac = SbjAacSeq(sbj);
  const auto& aatTable = prot::AatTable();
  std::int32_t* key = dpsm.row(n - 1);
  for (std::int32_t k = 0; k < m; ++k) {
    const std::uint8_t aat = static_cast<std::size_t>(k) < aac.size() ? aatTable[aac[k]] : 0;
    const std::uint8_t sse =
        static_cast<std::size_t>(k) < sseCodes.size() && sseCodes[k] <= 3 ? sseCodes[k] : 0;
    key[k] = aat * 4 + sse;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t comb[24] = {};
    const bool haveRows = static_cast<std::size_t>(i) < _AatSMQ.size() &&
                          static_cast<std::size_t>(i) < _SseSMQ.size();
    if (haveRows) {
      const auto& ra = _AatSMQ[static_cast<std::size_t>(i)];
      const auto& rs = _SseSMQ[static_cast<std::size_t>(i)];
      for (std::size_t a = 0; a < 6; ++a)
        for (std::size_t c = 0; c < 4; ++c)
          comb[a * 4 + c] = 3 * (a < ra.size() ? ra[a] : 0) + (c < rs.size() ? rs[c] : 0);
    }
    // Row n - 1 reads each key just before it overwrites it.
    std::int32_t* row = dpsm.row(i);
    for (std::int32_t k = 0; k < m; ++k) row[k] = comb[key[k]];
  }
}

DPSMatrix KorvuData::generate_SseAatDPSM(SbjData& sbj,
                                         std::span<const std::uint8_t> sseCodes) const {
  DPSMatrix m;
  generate_SseAatDPSM(sbj, sseCodes, m);
  return m;
}

bool KorvuData::voteTest_SseAat(SbjData& sbj, const NetVote* vote, double x) const {
  if (vote) {
    if (vote->votes == 0 && using_minFilters) return false;
    const float m7 = static_cast<float>(std::pow(static_cast<double>(vote->mean), 7.0));
    const float prod = m7 * sbj.probScore;
    sbj.probScore = static_cast<float>(std::pow(static_cast<double>(prod), 0.125));
  } else {
    const float prod = sbj.probScore * sbj.probScore * sbj.tmpScore;
    sbj.probScore = static_cast<float>(std::cbrt(static_cast<double>(prod)));
  }
  return probTestPassed(sbj.probScore, x, evalCut, ProbLog::Base2);
}

void KorvuData::filter_SseAatAlign_Lite() {
  if (!curTdb) return;
  zu::Go_Slice(
      [this](std::unique_ptr<SbjData>& p) {
        if (!p || dbReadFailed()) return;  // a failed read ends the search after the stage
        SbjData& s = *p;
        const StageQuality q = stageQualityScore(s);
        if (using_ML) writeQualityFeatures(s, q, 23);
        s.tmpScore = q.s6;
      },
      curTdb->Sbjs, numThreads);
}

void KorvuData::filter_SseAatAlign() {
  if (runningMode == 3) {
    filter_SseAatAlign_Lite();
    return;
  }
  if (!curTdb) return;
  SbjList& sbjs = curTdb->Sbjs;
  const double x = stageFactor(0.9, 7.6, fEvalCut, eScaling);
  const double floor = eScoreFloor(kTopFloor_SseAat, evalCut);

  // Rejection pass 1: the position-specific alignment, each worker with one DPSM.
  std::vector<DPSMatrix> dpsms(zu::NumWorkers(sbjs.size(), numThreads));
  zu::ParallelFor(sbjs.size(), numThreads, [&](std::size_t i, std::size_t w) {
    if (!sbjs[i] || dbReadFailed()) return;  // a failed read ends the search after the stage
    SbjData& s = *sbjs[i];
    DPSMatrix& dpsm = dpsms[w];
    const zu::Bytes sse = sseSeq(s);
    generate_SseAatDPSM(s, sse, dpsm);
    DPResult r = _FuncPosDP ? _FuncPosDP(s, kGapOpen, kGapExt, dpsm, sse, false)
                 : filterDp == 1 ? smithWatermanPos(s, kGapOpen, kGapExt, dpsm, sse, false)
                                 : needlemanWunschPos(s, kGapOpen, kGapExt, dpsm, sse, false);
    if (dpsm.data.capacity() > kDpsmKeepCells) DPSMatrix().data.swap(dpsm.data);
    s.QAliPos = std::move(r.qAli);
    s.SAliPos = std::move(r.sAli);
    s.aliSize = r.pairs;
    if (s.aliSize == 0 && using_minFilters) {
      rejectSbj(i, true);
      return;
    }
    s.eScore = stageEScore(s.aliScore, bestSseAatScore);
    if (using_minFilters && !eScoreTestPassed(s.eScore, floor, x, evalCut)) rejectSbj(i, true);
  });
  std::vector<DPSMatrix>().swap(dpsms);
  compactValidSbjs();

  // Rejection pass 2: the quality score and the feature bytes.
  zu::ParallelFor(sbjs.size(), numThreads, [&](std::size_t i, std::size_t) {
    if (!sbjs[i] || dbReadFailed()) return;
    SbjData& s = *sbjs[i];
    const StageQuality q = stageQualityScore(s);
    s.tmpScore = q.s6;
    if (using_minFilters &&
        (q.a < 0.1f || q.st.gapCount > 0.75f || q.st.unaligned > 0.81f || q.s6 == 0.0f)) {
      rejectSbj(i, true);
      return;
    }
    if (using_ML) writeQualityFeatures(s, q, 23);
  });
  compactValidSbjs();

  if (using_ML && using_minFilters) removeNonhomologs(2, true);
  if (sbjs.empty()) return;

  const double xv = stageFactor(3.0, 8.0, fEvalCut, eScaling);
  if (!multiSbjs) {
    // Pairwise: the single subject only gets its probability; the verdict is ignored.
    SbjData& s = *sbjs.front();
    s.probScore = s.tmpScore;
    (void)voteTest_SseAat(s, nullptr, xv);
    return;
  }

  const float cut = static_cast<float>(0.88 - 0.01 * fEvalCut);
  predictHomologs(
      [this, xv, cut](SbjData& s, ml::NetList& nets) {
        if (!using_ML) return voteTest_SseAat(s, nullptr, xv);
        const NetVote v = pred(nets, s._ML_Data, cut);
        return voteTest_SseAat(s, &v, xv);
      },
      2, true);

  if (!sorting || sbjs.empty()) return;
  sortSbjsByKey(sbjs, [](const SbjData& s) { return s.aliScore; });
  if (!making_pssm) cutNumSbjs(filterDp == 1 ? 53.0f : 55.0f);
}

void KorvuData::filter_dissolveSbjGroups(bool withSuperposition) {
  if (!using_targetDb || !curTdb) return;
  tdbData& tdb = *curTdb;
  SbjList& reps = tdb.Sbjs;
  SbjGroupSet& groups = tdb.SbjGroups;

  // Each worker writes only the members of its own representatives' groups.
  zu::Go_Slice(
      [&](std::unique_ptr<SbjData>& p) {
        if (!p || p->groupId >= groups.size()) return;
        const SbjData& rep = *p;
        for (std::unique_ptr<SbjData>& mp : groups[rep.groupId]) {
          if (!mp) continue;  // dropped with a rejected representative
          SbjData& m = *mp;
          m.aliScore = rep.aliScore;
          m.probScore = rep.probScore;
          m.eScore = rep.eScore;
          m.tmpScore = rep.tmpScore;
          m.aliSize = rep.aliSize;
          m.tmQry = rep.tmQry;
          m._ML_Data = rep._ML_Data;
          m.QAliPos = rep.QAliPos;
          m.SAliPos = rep.SAliPos;
          if (withSuperposition) {
            auto d = std::make_unique<DetailData>();
            if (rep.detail) {
              d->T = rep.detail->T;
              d->R = rep.detail->R;
            }
            d->sharedTR = true;  // not the member's own until the refinement sets it
            m.detail = std::move(d);
          }
        }
      },
      reps, numThreads);

  // Representatives in their order, then the members group after group.
  const std::size_t numReps = reps.size();
  for (std::size_t r = 0; r < numReps; ++r) {
    const std::uint32_t g = reps[r] ? reps[r]->groupId : 0;
    if (!reps[r] || g >= groups.size()) continue;
    for (std::unique_ptr<SbjData>& mp : groups[g])
      if (mp) reps.push_back(std::move(mp));
  }
  groups.clear();
  compactValidSbjs();

  if (!sorting) return;
  sortSbjsByKey(reps, [](const SbjData& s) { return s.aliScore; });
  cutNumSbjs(110.0f);
}

}  // namespace algos
