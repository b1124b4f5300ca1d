// The initial alignment stage: each subject aligned to the query on the korvu codes,
// or on the SSE codes when the korvu codes cannot be used, then scored, voted on by
// model set 1, sorted by alignment score and cut.
#include "engine/stage_frame.h"
#include "prot/codes.h"
#include "zu/parallel.h"

namespace algos {

namespace {

// Gap costs in tenths.
constexpr std::int32_t kKorvuOpen = 130, kKorvuExt = 50;
constexpr std::int32_t kSseOpenNW = 65, kSseExtNW = 5;
constexpr std::int32_t kSseOpenSW = 90, kSseExtSW = 25;

void storeAlignment(SbjData& sbj, DPResult&& r) {
  sbj.QAliPos = std::move(r.qAli);
  sbj.SAliPos = std::move(r.sAli);
  sbj.aliSize = r.pairs;
  sbj.aliScore = r.score;
}

}  // namespace

bool KorvuData::korvuSeqAlign(SbjData& sbj, std::int32_t open, std::int32_t ext) {
  const zu::Bytes codes = korvuSeq(sbj);
  if (!sbj.validKorvuSeq) {
    // Usable when at most 5 % (integer percent) of the codes are undefined; an empty
    // string is not usable (no division by its length).
    if (!prot::isValidKorvuSeq(codes)) return false;
    sbj.validKorvuSeq = true;
  }
  DPResult r = _FuncSeqDP ? _FuncSeqDP(open, ext, _KorvuSM, _QryKorvuSeq, codes, true)
               : filterDp == 1 ? smithWatermanSeq(open, ext, _KorvuSM, _QryKorvuSeq, codes, true)
                               : needlemanWunschSeq(open, ext, _KorvuSM, _QryKorvuSeq, codes, true);
  storeAlignment(sbj, std::move(r));
  return sbj.aliSize > 0;
}

bool KorvuData::sseSeqAlign(SbjData& sbj, std::int32_t open, std::int32_t ext) {
  const zu::Bytes codes = sseSeq(sbj);
  DPResult r = _FuncSeqDP ? _FuncSeqDP(open, ext, _SseSM, _QrySseSeq, codes, true)
               : filterDp == 1 ? smithWatermanSeq(open, ext, _SseSM, _QrySseSeq, codes, true)
                               : needlemanWunschSeq(open, ext, _SseSM, _QrySseSeq, codes, true);
  storeAlignment(sbj, std::move(r));
  return sbj.aliSize > 0;
}

bool KorvuData::voteTest_InitAlign(SbjData& sbj, const NetVote* vote, double x) const {
  if (vote) {
    if (vote->votes == 0 && using_minFilters) return false;
    sbj.probScore = 0.01f * sbj.probScore + 0.99f * vote->mean;
  }
  return probTestPassed(sbj.probScore, x, evalCut, ProbLog::Base2);
}

// A stage that keeps most subjects calls for less effort, one that keeps few for more.
// Mode 2 never changes again, so this happens at most once per search.
void KorvuData::switchRunningMode(std::size_t startLen, std::size_t nowLen) {
  if (startLen == 0) return;
  const std::size_t kept = nowLen * 100 / startLen;
  if (kept > 85 && runningMode == 3)
    runningMode = 2;
  else if (kept < 15 && runningMode == 1)
    runningMode = 2;
}

void KorvuData::screen_InitAlign() {
  if (!curTdb) return;
  SbjList& sbjs = curTdb->Sbjs;
  const std::size_t startLen = sbjs.size();
  const double x = stageFactor(0.4, 6.0, fEvalCut, eScaling);
  const double floor = eScoreFloor(kTopFloor_InitAlign, evalCut);
  const std::int32_t sseOpen = filterDp == 1 ? kSseOpenSW : kSseOpenNW;
  const std::int32_t sseExt = filterDp == 1 ? kSseExtSW : kSseExtNW;

  // Rejection pass 1: the alignment and its e-score.
  zu::ParallelFor(sbjs.size(), numThreads, [&](std::size_t i, std::size_t) {
    if (!sbjs[i] || dbReadFailed()) return;  // a failed read ends the search after the stage
    SbjData& s = *sbjs[i];
    double reference = bestKorvuScore;
    bool aligned = false;
    if (validQryKorvuSeq && (s.validKorvuSeq || using_targetDb))
      aligned = korvuSeqAlign(s, kKorvuOpen, kKorvuExt);
    if (!aligned) {
      if (!sseSeqAlign(s, sseOpen, sseExt)) {
        rejectSbj(i, true);
        return;
      }
      reference = bestSseScore;
    }
    s.eScore = stageEScore(s.aliScore, reference);
    if (using_minFilters && !eScoreTestPassed(s.eScore, floor, x, evalCut)) rejectSbj(i, true);
  });
  compactValidSbjs();

  // Rejection pass 2: the quality score and the feature bytes.
  zu::ParallelFor(sbjs.size(), numThreads, [&](std::size_t i, std::size_t) {
    if (!sbjs[i] || dbReadFailed()) return;  // a failed read ends the search after the stage
    SbjData& s = *sbjs[i];
    const StageQuality q = stageQualityScore(s);
    if (using_minFilters &&
        (q.a < 0.09f || q.st.gapCount > 0.86f || q.st.unaligned > 0.83f || q.s6 < 0.01f)) {
      rejectSbj(i, true);
      return;
    }
    if (using_ML) {
      writeQualityFeatures(s, q, 22);
      s._ML_Data[23] = s.validKorvuSeq ? 255 : 64;
    }
    s.tmpScore = q.s6;
  });
  compactValidSbjs();

  if (using_ML && using_minFilters) removeNonhomologs(1, true);
  if (sbjs.empty()) return;

  const double xv = stageFactor(3.4, 9.0, fEvalCut, eScaling);
  const float cut = static_cast<float>(0.9 - 0.01 * fEvalCut);
  predictHomologs(
      [this, xv, cut](SbjData& s, ml::NetList& nets) {
        if (!using_ML) return voteTest_InitAlign(s, nullptr, xv);
        const NetVote v = pred(nets, s._ML_Data, cut);
        return voteTest_InitAlign(s, &v, xv);
      },
      1, true);

  if (autoRunningMode) switchRunningMode(startLen, sbjs.size());

  if (!sorting || sbjs.empty()) return;
  sortSbjsByKey(sbjs, [](const SbjData& s) { return s.aliScore; });
  if (!making_pssm) cutNumSbjs(filterDp == 1 ? 41.0f : 37.0f);
}

}  // namespace algos
