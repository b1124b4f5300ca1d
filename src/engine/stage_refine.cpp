// Refinement stage: every subject is realigned by structural dynamic programming over
// a score matrix that joins the SSE, AAT and amino-acid scores of each query position
// with a contact-number agreement term; the better of the new and the current
// alignment (by TM-score over the aligned pairs) is kept.
//
// The score matrix needs 4 bytes per cell (query x subject residues); each worker
// keeps one matrix buffer and reuses it for all its subjects.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/stage_frame.h"
#include "engine/stage_late.h"
#include "ml/ann.h"
#include "prot/codes.h"
#include "prot/contact.h"
#include "zu/numeric.h"
#include "zu/parallel.h"

namespace algos {

namespace {

// Per-worker scratch of the refinement: the score matrix.
struct RefineScratch {
  DPSMatrix dpsm;
};

}  // namespace

void KorvuData::generate_StrSseAacAatDPSM(SbjData& sbj, std::span<const std::uint8_t> sbjSse,
                                          std::span<const prot::Point> sbjPoints,
                                          DPSMatrix& out) const {
  const zu::Bytes aac = SbjAacSeq(sbj);
  const prot::Points pts(sbjPoints.begin(), sbjPoints.end());
  const std::vector<float> w = prot::ZsWWCN(pts, aac);
  const std::int32_t n = qrySize > 0 ? qrySize : 0;
  const std::int32_t m = sbj.sbjSize > 0 ? sbj.sbjSize : 0;
  out.reshape(n, m);
  // The subject's columns once: the (AAT, SSE) pair and the AAC code (missing codes
  // read 0; SSE codes above 3 read as coil), and the contact numbers, where a value
  // that is not finite counts as 0 and the rest are held within +-2^20 so that the
  // truncation below is always defined (real values lie within a few hundred).
  thread_local std::vector<std::uint8_t> colTS, colAac;
  thread_local std::vector<float> colW;
  colTS.resize(std::size_t(m));
  colAac.resize(std::size_t(m));
  colW.resize(std::size_t(m));
  static constexpr float kWcnCap = 1048576.0f;
  auto bounded = [](float v) { return std::isfinite(v) ? std::clamp(v, -kWcnCap, kWcnCap) : 0.0f; };
  const auto& aatOf = prot::AatTable();
  for (std::size_t k = 0; k < std::size_t(m); ++k) {
    const std::uint8_t c = k < aac.size() ? aac[k] : 0;
    const std::uint8_t e = k < sbjSse.size() && sbjSse[k] <= 3 ? sbjSse[k] : 0;
    colAac[k] = c;
    colTS[k] = static_cast<std::uint8_t>(aatOf[c] * 4 + e);
    colW[k] = bounded(k < w.size() ? w[k] : 0.0f);
  }
  // Per row: 2 x (AAT + SSE score) by column pair, 2 x the AAC score by code, padded to
  // every code so that nothing reads outside a row.
  std::array<std::int32_t, 24> rTS{};
  std::array<std::int32_t, 256> rAac{};
  auto at = [](const ScoreMatrix& rows, std::size_t i, std::size_t c) -> std::int32_t {
    return i < rows.size() && c < rows[i].size() ? rows[i][c] : 0;
  };
  for (std::int32_t i = 0; i < n; ++i) {
    const std::size_t qi = std::size_t(i);
    for (std::size_t t = 0; t < 6; ++t)
      for (std::size_t e = 0; e < 4; ++e) rTS[t * 4 + e] = 2 * at(_AatSMQ, qi, t) + 2 * at(_SseSMQ, qi, e);
    for (std::size_t c = 0; c < 256; ++c) rAac[c] = 2 * at(_AacSMQ, qi, c);
    const float qw = bounded(qi < _QryWCNs.size() ? _QryWCNs[qi] : 0.0f);
    std::int32_t* row = out.row(i);
    for (std::int32_t k = 0; k < m; ++k) {
      const std::size_t sk = std::size_t(k);
      const std::int32_t d = static_cast<std::int32_t>(qw - colW[sk]);  // toward zero
      row[k] = rTS[colTS[sk]] + rAac[colAac[sk]] - 16 * ((d < 0 ? -d : d) - 8);
    }
  }
}

DPSMatrix KorvuData::generate_StrSseAacAatDPSM(SbjData& sbj,
                                               std::span<const std::uint8_t> sbjSse,
                                               std::span<const prot::Point> sbjPoints) const {
  DPSMatrix m;
  generate_StrSseAacAatDPSM(sbj, sbjSse, sbjPoints, m);
  return m;
}

namespace {

// The scoring step of the refinement on the subject's current alignment.
bool refineScore(KorvuData& kd, SbjData& s, double x) {
  const zu::Bytes sAac = kd.SbjAacSeq(s);
  const AlignmentStats st = AlignmentData(kd.QryAacSeq, sAac, s.QAliPos, s.SAliPos, kd.AacSM);
  const float a = kd.qrySize > 0 ? float(s.aliSize) / float(kd.qrySize) : 0.0f;
  float p = (kTiny + a) * static_cast<float>(s.eScore);
  p = p * (kTiny + st.identity);
  p = p * (kTiny + st.positives);
  p = p * ((1.0f - st.gapCount) + kTiny);
  p = p * ((1.0f - st.unaligned) + kTiny);
  const float s6 = PowF(p, kE6);
  if (kd.using_minFilters && (a < 0.1f || st.gapCount > 0.96f || st.unaligned > 0.9f))
    return false;
  if (kd.using_ML) {
    for (const float v : {s.tmQry, static_cast<float>(s.eScore), a, st.identity, st.positives,
                          st.gapCount, st.unaligned, st.gapSpread, s6})
      s._ML_Data.push_back(ml::FeatValScaler(v));
    s.probScore = PowF(PowF(s.probScore, 3.0f) * PowF(s6, 5.0f) * s.tmQry, kE9);
  } else {
    s.probScore = PowF(PowF(s6, 3.0f) * s.probScore * s.tmQry, kE5);
  }
  return probTestPassed(s.probScore, x, kd.evalCut, ProbLog::Base2);
}

// The realignment step of one subject.
bool refineSubject(KorvuData& kd, SbjData& s, std::int16_t step, double x, double floor,
                   RefineScratch& scratch) {
  const zu::Bytes sse = kd.sseSeq(s);
  prot::Points buf;
  const std::span<const prot::Point> pts = subjectPoints(kd, s, buf);
  kd.generate_StrSseAacAatDPSM(s, sse, pts, scratch.dpsm);
  const bool consGaps = kd.multiSbjs && !kd._QryConsProf.empty();
  DPResult r = kd._FuncStrDP ? kd._FuncStrDP(s, 95, 5, scratch.dpsm, sse, consGaps)
               : kd.refineDp == 1
                   ? kd.smithWatermanPos(s, 95, 5, scratch.dpsm, sse, consGaps)
                   : kd.needlemanWunschPos(s, 95, 5, scratch.dpsm, sse, consGaps);
  // The test below overwrites T and R with the new alignment's superposition; a kept
  // alignment gets its own back, since finalization chooses the final pairs with it.
  // A group member holds its representative's copy, which would place the member's
  // points wrongly: it gets the kept alignment superposed on its own points, as the
  // TM-score filter superposes (normalised by the shorter chain, no extra iteration).
  if (!s.detail) s.detail = std::make_unique<DetailData>();
  const auto T0 = s.detail->T;
  const auto R0 = s.detail->R;
  const bool shared = s.detail->sharedTR;
  const float t = kd.tmScore_Test(s, pts, r.qAli, r.pairs, r.sAli, step, 3, 0, true);
  auto keepCurrent = [&] {
    if (shared) {
      (void)kd.tmScore_Test(s, pts, s.QAliPos, s.aliSize, s.SAliPos, step, 3, 0, false);
    } else {
      s.detail->T = T0;
      s.detail->R = R0;
    }
    return refineScore(kd, s, x);
  };
  if (t < s.tmQry) return keepCurrent();
  // A reference score that is not positive gives no e-score: the current alignment
  // stays (0 / 0 would make a NaN e-score).
  if (!(kd.bestStrSseAacAatScore > 0.0)) return keepCurrent();
  const double e = stageEScoreUncapped(s.aliScore, kd.bestStrSseAacAatScore);
  if (kd.using_minFilters && e < floor) return false;
  if (e < s.eScore) {
    if (-std::log2(e) * x > kd.evalCut) return false;
    return keepCurrent();
  }
  s.QAliPos = std::move(r.qAli);
  s.SAliPos = std::move(r.sAli);
  s.aliSize = r.pairs;
  s.tmQry = t;
  s.eScore = e;
  return refineScore(kd, s, x);
}

}  // namespace

void KorvuData::filter_StrSseAacAatAlign(std::int16_t step) {
  if (runningMode != 1) {
    filter_StrSseAacAatAlign_Lite();
    return;
  }
  if (!curTdb) return;
  const double x = stageFactor(1.0, 6.4, fEvalCut, eScaling);
  const double floor = eScoreFloor(kTopFloor_SseAat, evalCut);

  if (pairwise) {
    if (SbjData* s = curTdb->curSbj) {
      RefineScratch scratch;
      (void)refineSubject(*this, *s, step, x, floor, scratch);  // the subject stays
    }
    return;
  }

  SbjList& sbjs = curTdb->Sbjs;
  const std::size_t n = sbjs.size();
  const std::size_t workers = zu::NumWorkers(n, numThreads);
  std::vector<RefineScratch> scratch(workers);
  zu::ParallelFor(n, numThreads, [&](std::size_t i, std::size_t w) {
    if (dbReadFailed()) return;  // the search ends after this stage
    if (!refineSubject(*this, *sbjs[i], step, x, floor, scratch[w])) rejectSbj(i, false);
  });
  scratch.clear();
  compactValidSbjs();
  if (sorting) {
    sortSbjsByKey(curTdb->Sbjs, [](const SbjData& s) { return s.tmQry; });
    if (!making_pssm) cutNumSbjs(filterDp == 1 ? 62.0f : 61.0f);
  }
}

void KorvuData::filter_StrSseAacAatAlign_Lite() {
  if (!using_ML || !curTdb) return;
  zu::Go_Slice(
      [](std::unique_ptr<SbjData>& p) {
        if (!p) return;
        zu::Bytes& v = p->_ML_Data;
        const std::uint8_t b0 = ml::FeatValScaler(p->tmQry);
        const std::uint8_t b1 = ml::FeatValScaler(static_cast<float>(p->eScore));
        std::uint8_t copy[7];
        // A vector shorter than the SSE/AAT filter leaves it copies zero bytes.
        for (std::size_t k = 0; k < 7; ++k) copy[k] = 26 + k < v.size() ? v[26 + k] : 0;
        v.push_back(b0);
        v.push_back(b1);
        v.insert(v.end(), copy, copy + 7);
      },
      curTdb->Sbjs, numThreads);
}

}  // namespace algos
