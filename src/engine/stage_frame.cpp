/*
 * Holds the numeric pieces the search stages share, together with the KorvuData methods that cut,
 * reject and score subjects. Stages combine the free functions: an e-score from stageEScore is
 * checked against eScoreFloor and the stage factor in eScoreTestPassed. cutNumSbjs applies
 * keepCount to the current list, and rejectSbj nulls slots, optionally a whole group, for later
 * compaction. stageQualityScore measures residue agreement along a subject's stored alignment and
 * passes it to stageQualityFrom.
 */
#include "engine/stage_frame.h"

#include <cmath>
#include <limits>

#include "ml/ann.h"
#include "zu/convert.h"

namespace algos {

double stageFactor(double c, double b, double fEvalCut, double eScaling) {
  // Example: c 0.4, b 6, fEvalCut 0, eScaling 1 gives 0.4 * 1 * 1 = 0.4.
  return c * std::pow(b, fEvalCut) * eScaling;
}

double eScoreFloor(double topFloor, double evalCut) {
  // Tiers are checked in ascending order: evalCut 50 skips the first two tests and returns 0.14.
  if (evalCut <= 1.0) return topFloor;
  if (evalCut <= 10.0) return 0.21;
  if (evalCut <= 100.0) return 0.14;
  if (evalCut <= 1000.0) return 0.07;
  return 0.0;
}

double stageEScoreUncapped(std::int32_t aliScore, double reference) {
  // Example: aliScore equal to reference gives 2^0 = 1; half the reference gives 2^-0.5, about
  // 0.707.
  return std::exp2(static_cast<double>(aliScore) / reference - 1.0);
}

double stageEScore(std::int32_t aliScore, double reference) {
  const double e = stageEScoreUncapped(aliScore, reference);
  return e > 1.0 ? 1.0 : e;
}

bool eScoreTestPassed(double E, double floor, double x, double evalCut) {
  if (std::isnan(E) || E < floor) return false;
  // Example: E 0.5 with x 0.4 gives 1 * 0.4 = 0.4, which passes for any evalCut of at least 0.4.
  return !(-std::log2(E) * x > evalCut);
}

bool probTestPassed(float probScore, double x, double evalCut, ProbLog log) {
  if (std::isnan(probScore)) return false;
  // The floor keeps the logarithm finite for a probability of 0 or below: 1e-15 gives log2 of
  // about -49.8.
  const double p = std::max(static_cast<double>(probScore), 1e-15);
  const double l = log == ProbLog::Natural ? std::log(p) : std::log2(p);
  return !(-l * x > evalCut);
}

StageQuality stageQualityFrom(std::int16_t aliSize, std::int16_t qrySize, double eScore,
                              const AlignmentStats& st) {
  StageQuality q;
  q.st = st;
  // Example: 80 aligned pairs on a 100-residue query give coverage 0.8.
  q.a = qrySize > 0 ? static_cast<float>(aliSize) / static_cast<float>(qrySize) : 0.0f;
  // Adding e keeps a zero statistic from zeroing P outright, so it still falls in rank by how
  // small it is.
  const float e = 1e-15f;
  const float E = static_cast<float>(eScore);
  float P = (q.a + e) * E;
  P = P * (st.identity + e);
  P = P * (st.positives + e);
  P = P * ((1.0f - st.gapCount) + e);
  P = P * ((1.0f - st.unaligned) + e);
  // The sixth root of six factors is their geometric mean: six factors of 0.5 give s6 of about
  // 0.5.
  q.s6 = static_cast<float>(std::pow(static_cast<double>(P), static_cast<double>(0.16666667f)));
  return q;
}

std::size_t keepCount(std::int64_t numRequiredHomologs, std::int64_t numSbjs,
                      std::int64_t numTotalSbjs, float D, std::size_t listLen) {
  // Example: 1000 required homologs, 5000 subjects of 10000 gives h 500; (501 * 100) / 37
  // truncates to 1354, then capped by the list length.
  const std::int64_t h = numTotalSbjs > 0 ? numRequiredHomologs * numSbjs / numTotalSbjs : 0;
  const float prod = static_cast<float>(h + 1) * 100.0f;
  const std::int64_t k = zu::SaturateCast<std::int64_t>(static_cast<double>(prod / D));
  std::int64_t keep = std::max<std::int64_t>(k, 500);
  if (static_cast<std::uint64_t>(keep) > listLen) keep = static_cast<std::int64_t>(listLen);
  return static_cast<std::size_t>(keep);
}

std::uint8_t featureByte(float x) { return ml::FeatValScaler(x); }

void writeQualityFeatures(SbjData& s, const StageQuality& q, std::size_t first) {
  zu::Bytes& f = s._ML_Data;
  f.resize(first + 10, 0);
  f[first] = featureByte(s.probScore);
  f[first + 2] = featureByte(static_cast<float>(s.eScore));
  f[first + 3] = featureByte(q.a);
  f[first + 4] = featureByte(q.st.identity);
  f[first + 5] = featureByte(q.st.positives);
  f[first + 6] = featureByte(q.st.gapCount);
  f[first + 7] = featureByte(q.st.unaligned);
  f[first + 8] = featureByte(q.st.gapSpread);
  f[first + 9] = featureByte(q.s6);
}

// ---- KorvuData: the frame ----------------------------------------------------------

void KorvuData::cutNumSbjs(float D) {
  if (!curTdb) return;
  SbjList& sbjs = curTdb->Sbjs;
  const std::size_t keep =
      keepCount(numRequiredHomologs, curTdb->numSbjs, numTotalSbjs, D, sbjs.size());
  sbjs.resize(keep);
}

void KorvuData::rejectSbj(std::size_t i, bool clearGroup) {
  SbjList& sbjs = curTdb->Sbjs;
  // An index out of range or a slot already null is ignored, so rejecting the same subject twice
  // changes nothing.
  if (i >= sbjs.size() || !sbjs[i]) return;
  if (clearGroup) {
    const std::uint32_t g = sbjs[i]->groupId;
    // A group id outside the group table has no members to drop.
    if (g < curTdb->SbjGroups.size())
      for (auto& m : curTdb->SbjGroups[g]) m.reset();
  }
  sbjs[i].reset();
}

KorvuData::StageQuality KorvuData::stageQualityScore(SbjData& sbj) const {
  // It uses QAliPos and SAliPos as last stored, so it must run after the stage's alignment of this
  // subject.
  const zu::Bytes sAac = SbjAacSeq(sbj);
  const AlignmentStats st = AlignmentData(QryAacSeq, sAac, sbj.QAliPos, sbj.SAliPos, AacSM);
  return stageQualityFrom(sbj.aliSize, qrySize, sbj.eScore, st);
}

}  // namespace algos
