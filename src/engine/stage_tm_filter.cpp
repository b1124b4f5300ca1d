// TM-score filter and the engine's TM-score wrappers.
//
// Every subject still in the search is superposed on the query along its current
// alignment; its TM-score becomes tmQry, enters probScore and the feature vector, and
// in accurate mode the amino acids aligned to each query position are counted for the
// query's conservation profile.
#include <atomic>
#include <cmath>

#include "engine/stage_frame.h"
#include "engine/stage_late.h"
#include "ml/ann.h"
#include "prot/tmscore.h"
#include "zu/numeric.h"
#include "zu/parallel.h"

namespace algos {

// Lists the positions of the set bits, element b covering positions 8b onward, in element order;
// for example element 2 holding 0b101 gives 16 and 18. Listing stops at the first position past
// 32767, the int16 limit.
void listSetBits(const zu::Ints& bits, std::vector<std::int16_t>& out) {
  out.clear();
  for (std::size_t b = 0; b < bits.size(); ++b) {
    std::uint32_t v = bits[b];
    while (v) {
      const int k = __builtin_ctz(v);
      const std::size_t pos = 8 * b + std::size_t(k);
      if (pos > 32767) return;  // no chain is longer than int16 residues
      out.push_back(static_cast<std::int16_t>(pos));
      // Clearing the lowest set bit lets the next pass find the next one, and ends the loop at
      // zero, so ctz is never given 0.
      v &= v - 1;
    }
  }
}

// Gives a target-database subject's CA points read into the caller's buffer, else the memory
// cache's points, else an empty span; the span lives only as long as that buffer or cache.
std::span<const prot::Point> subjectPoints(const KorvuData& kd, const SbjData& sbj,
                                           prot::Points& buf) {
  if (kd.using_targetDb && sbj.dbFps) {
    buf = sbj.getCAs(kd.using_precCoords);
    return buf;
  }
  if (sbj.memCache) return sbj.memCache->SbjCAs;
  return {};
}

namespace {

// Per-thread position lists and point buffers of the TM-score wrappers: allocated once
// per worker thread, reused for every subject it scores.
struct TmScratch {
  std::vector<std::int16_t> qPos, sPos;
  prot::Points qPts, sPts, sbjBuf;
};
// Each thread has its own scratch, so workers never share these buffers.
TmScratch& tmScratch() {
  thread_local TmScratch s;
  return s;
}

// A table entry by normalisation length, 0 outside the table.
float tableAt(const std::vector<float>& t, std::int64_t i) {
  return i >= 0 && std::size_t(i) < t.size() ? t[std::size_t(i)] : 0.0f;
}

}  // namespace

// Pairs the k-th set query position with the k-th set subject position, gathers their CA points
// and TM-scores them with d0 values looked up by minSize of the subject length; the superposition
// found is stored on the subject.
float KorvuData::tmScore_Test(SbjData& sbj, std::span<const prot::Point> sbjPoints,
                              const zu::Ints& qAli, std::int16_t n, const zu::Ints& sAli,
                              std::int16_t step, std::uint8_t nLevels, std::uint8_t maxIter,
                              bool byAligned) const {
  TmScratch& s = tmScratch();
  listSetBits(qAli, s.qPos);
  listSetBits(sAli, s.sPos);
  // Pairs beyond either chain (or beyond the shorter position list) are not used.
  std::size_t pairs = n < 0 ? 0 : std::size_t(n);
  // For example n = 5 with 4 query and 6 subject positions scores 4 pairs.
  pairs = std::min({pairs, s.qPos.size(), s.sPos.size()});
  s.qPts.clear();
  s.sPts.clear();
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::size_t qi = std::size_t(s.qPos[k]), si = std::size_t(s.sPos[k]);
    // A skipped pair lowers L, but a byAligned normalisation still divides by n.
    if (qi >= QryCAs.size() || si >= sbjPoints.size()) continue;
    s.qPts.push_back(QryCAs[qi]);
    s.sPts.push_back(sbjPoints[si]);
  }
  const auto L = static_cast<std::int16_t>(s.qPts.size());
  const std::int16_t m = minSize(sbj.sbjSize);
  const float d0 = tableAt(_D0s, m);
  const float d0s = tableAt(_D0Searches, m);
  const float dd8 = tableAt(_DD8s, m);
  const float normLen = byAligned ? float(n) : float(m);
  prot::Translation T{};
  prot::Rotation R{};
  const float score = prot::TMscore(s.qPts, s.sPts, L, true, &T, normLen, d0, d0s, dd8, &R,
                                    step, false, nLevels, maxIter);
  sbj.setTR_from_f64TR(T, R);
  return score;
}

float KorvuData::tmScore_Quick(SbjData& sbj, std::int16_t step, std::uint8_t nLevels,
                               std::uint8_t maxIter, bool byAligned) const {
  TmScratch& s = tmScratch();
  // sbjBuf is not one of the buffers tmScore_Test fills, so the span stays valid through that
  // call.
  const std::span<const prot::Point> pts = subjectPoints(*this, sbj, s.sbjBuf);
  return tmScore_Test(sbj, pts, sbj.QAliPos, sbj.aliSize, sbj.SAliPos, step, nLevels, maxIter,
                      byAligned);
}

// The points come already paired in order. The first TM-score, under the query's parameters, gives
// tmQry and the superposition; the optional scores under other normalisations reuse the same pairs
// and keep no superposition.
void KorvuData::tmScore_Final(SbjData& sbj, std::span<const prot::Point> qryPoints,
                              std::span<const prot::Point> sbjPoints, std::int16_t step) const {
  std::size_t pairs = sbj.aliSize < 0 ? 0 : std::size_t(sbj.aliSize);
  pairs = std::min({pairs, qryPoints.size(), sbjPoints.size()});
  const auto n = static_cast<std::int16_t>(pairs);
  qryPoints = qryPoints.first(pairs);
  sbjPoints = sbjPoints.first(pairs);
  if (!sbj.detail) sbj.detail = std::make_unique<DetailData>();

  prot::Translation T{};
  prot::Rotation R{};
  const tmParams& q = _QryTMParams;
  sbj.tmQry = prot::TMscore(qryPoints, sbjPoints, n, true, &T, q.normLen, q.d0, q.d0_search,
                            q.dd8, &R, step, true, tmLevels, tmIterations);
  sbj.setTR_from_f64TR(T, R);

  auto score = [&](float normLen, float d0, float d0s, float dd8) {
    return prot::TMscore(qryPoints, sbjPoints, n, false, nullptr, normLen, d0, d0s, dd8, nullptr,
                         step, true, tmLevels, tmIterations);
  };
  DetailData& d = *sbj.detail;
  const std::int16_t sz = sbj.sbjSize;
  if (normBySbj) {
    const tmParams p = setTmParams_Scoring(sz, float(sz));
    d.tmSbj = score(float(sz), p.d0, p.d0_search, p.dd8);
  }
  if (normByAvg) {
    // The sum is narrowed to int16 before halving: sz 100 and qrySize 150 give L = 125.
    const float L = float(static_cast<std::int16_t>(sz + qrySize)) * 0.5f;
    const tmParams p = setTmParams_Scoring(sz, L);
    d.tmAvg = score(L, p.d0, p.d0_search, p.dd8);
  }
  if (normLen_usr > 0.0f) {
    const tmParams p = setTmParams_Scoring(sz, normLen_usr);
    d.tmUsr_nl = score(normLen_usr, p.d0, p.d0_search, p.dd8);
  }
  if (d0_usr > 0.0f) {
    const float dd8 = tableAt(_DD8s, minSize(sz));
    // A user d0 is normalised by the query length, with its search distance taken from d0_limiter.
    d.tmUsr_d0 = score(float(qrySize), d0_usr, prot::d0_limiter(d0_usr), dd8);
  }
}

// Empty below 5000 subjects or without a profile. Each query position's entropy in bits (zero
// probabilities skipped) is z-scored and mapped to 0.5^z: z = 1 gives 0.5, z = -1 gives 2. Without
// z-scores every position stays 0.
std::vector<float> KorvuData::conservProfile() const {
  if (numTotalSbjs < 5000 || _QryAacPPM.empty()) return {};
  std::vector<double> H(_QryAacPPM.size(), 0.0);
  for (std::size_t i = 0; i < _QryAacPPM.size(); ++i) {
    double h = 0.0;
    for (const double p : _QryAacPPM[i])
      if (p != 0.0) h -= p * std::log2(p);
    H[i] = h;
  }
  const auto z = zu::ZScores(H);
  std::vector<float> out(qrySize > 0 ? std::size_t(qrySize) : 0, 0.0f);
  if (!z) return out;
  for (std::size_t i = 0; i < out.size() && i < z->size(); ++i)
    out[i] = static_cast<float>(std::pow(0.5, (*z)[i]));
  return out;
}

// Rejects a near-zero TM-score under minimum filters, then folds tmQry into probScore with the ML
// or plain weighting; the feature value is appended only when the probability test passes.
bool tmFilterSubjectTest(const KorvuData& kd, SbjData& s, double x) {
  if (kd.using_minFilters && s.tmQry < 0.02f) return false;
  if (kd.using_ML) {
    s.probScore = PowF(PowF(s.probScore, 3.0f) * PowF(s.tmpScore, 5.0f) * s.tmQry, kE9);
  } else {
    s.probScore = PowF(PowF(s.tmpScore, 3.0f) * s.probScore * s.tmQry, kE5);
  }
  if (!probTestPassed(s.probScore, x, kd.evalCut, ProbLog::Base2)) return false;
  if (kd.using_ML) s._ML_Data.push_back(ml::FeatValScaler(s.tmQry));
  return true;
}

// Modes 2 and 3 dissolve groups first, without superposition, and refine once or not at all; mode
// 1 instead counts aligned amino acids per query position and dissolves groups afterwards.
void KorvuData::filter_SseAatAlign_TMScore(std::int16_t step) {
  if (!curTdb) return;
  const float cut = 0.25f * tmScoreCut;
  const double x = stageFactor(0.9, 7.2, fEvalCut, eScaling);
  std::uint8_t maxIter = 0;
  if (runningMode == 2 || runningMode == 3) {
    filter_dissolveSbjGroups(false);
    maxIter = runningMode == 2 ? 1 : 0;
  }
  const bool counting = runningMode == 1;

  // The single pairwise subject is scored but never rejected.
  if (pairwise) {
    SbjData* s = curTdb->curSbj;
    if (!s) return;
    s->detail = std::make_unique<DetailData>();
    s->tmQry = tmScore_Quick(*s, step, 3, maxIter, false);
    (void)tmFilterSubjectTest(*this, *s, x);  // the single subject stays whatever it scores
    return;
  }

  SbjList& sbjs = curTdb->Sbjs;
  const std::size_t n = sbjs.size();
  const std::size_t workers = zu::NumWorkers(n, numThreads);
  // Amino-acid counts per worker (accurate mode): [query position][code..., total].
  const std::size_t width = std::size_t(maxAacCode) + 2;
  const std::size_t rows = qrySize > 0 ? std::size_t(qrySize) : 0;
  std::vector<CountTable> tables;
  // One table per worker keeps counting free of sharing; qryPPM combines them later.
  if (counting) tables.assign(workers, CountTable(rows, std::vector<std::int32_t>(width, 0)));

  zu::RunWorkers(workers, [&](std::size_t w) {
    std::vector<std::int16_t> qPos, sPos;
    // Worker w takes subjects w, w + workers, w + 2 workers and so on.
    for (std::size_t i = w; i < n; i += workers) {
      if (dbReadFailed()) break;  // the search ends after this stage
      SbjData& s = *sbjs[i];
      s.detail = std::make_unique<DetailData>();
      s.tmQry = tmScore_Quick(s, step, 3, maxIter, false);
      // Written as a negation so a NaN score is rejected too.
      if (!(s.tmQry >= cut) || !tmFilterSubjectTest(*this, s, x)) {
        rejectSbj(i, counting);
        continue;
      }
      if (!counting) continue;
      const zu::Bytes aac = SbjAacSeq(s);
      listSetBits(s.QAliPos, qPos);
      listSetBits(s.SAliPos, sPos);
      CountTable& t = tables[w];
      const std::size_t pairs = std::min(qPos.size(), sPos.size());
      for (std::size_t k = 0; k < pairs; ++k) {
        const std::size_t qi = std::size_t(qPos[k]), si = std::size_t(sPos[k]);
        // Positions past the query or the subject's codes, and codes past maxAacCode, are not
        // counted.
        if (qi >= rows || si >= aac.size() || aac[si] > maxAacCode) continue;
        ++t[qi][aac[si]];
      }
    }
    if (counting) {
      for (auto& row : tables[w]) {
        std::int32_t sum = 0;
        // The total covers every code column and leaves out the total column itself.
        for (std::size_t c = 0; c + 1 < width; ++c) sum += row[c];
        row[width - 1] = sum;
      }
    }
  });
  // Compaction waits until every worker is done, so the indices given to rejectSbj stay valid
  // during the loop.
  compactValidSbjs();

  if (counting) {
    _QryAacPPM = qryPPM(tables);
    // Dissolving with superposition here gives members their representative's T and R after the
    // counts are taken.
    filter_dissolveSbjGroups(true);
  }
  // Sorted by TM-score; at most 60 kept unless a PSSM is being made.
  if (sorting) {
    sortSbjsByKey(curTdb->Sbjs, [](const SbjData& s) { return s.tmQry; });
    if (!making_pssm) cutNumSbjs(60.0f);
  }
}

}  // namespace algos
