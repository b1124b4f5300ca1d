// Finalization and the hit order.
//
// Every surviving subject gets its final alignment (pairs beyond the distance cut of
// its superposition removed), RMSD, local quality, final TM-scores and statistics,
// which combine into the confidence score (probScore) and the pC-value (eScore).
// Kept hits go to the swap file or lose their details, and database hits get their
// stored entry name in place of their entry number.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/stage_frame.h"
#include "engine/stage_late.h"
#include "ml/ann.h"
#include "zu/numeric.h"

namespace algos {

float localQuality(std::span<const prot::Point> qry, std::span<const prot::Point> sbj,
                   std::span<const std::int16_t> qPos, std::span<const std::int16_t> sPos,
                   std::int16_t window, std::int16_t step) {
  const std::size_t n = std::min({qry.size(), sbj.size(), qPos.size(), sPos.size()});
  if (n == 0) return std::nanf("");
  const std::size_t w = window < 1 ? 1 : std::min(std::size_t(window), n);
  const std::size_t st = step < 1 ? 1 : std::size_t(step);
  std::vector<double> v;
  for (std::size_t g = 0; g + w <= n; g += st) {
    const double r = prot::Kabsch(qry.subspan(g, w), sbj.subspan(g, w), 0);
    const double qLen = double(qPos[g + w - 1]) - double(qPos[g]) + 1.0;
    const double sLen = double(sPos[g + w - 1]) - double(sPos[g]) + 1.0;
    v.push_back(prot::NormStrDiv(r, double(w), qLen, sLen));
  }
  // NaN divergences (none are expected) sort after the numbers.
  std::stable_sort(v.begin(), v.end(), [](double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a < b;
  });
  const std::size_t take = v.size() / 2 + 1;
  double sum = 0.0;
  for (std::size_t k = 0; k < take; ++k) sum += v[k];
  return static_cast<float>(1.0 - sum / double(take));
}

void KorvuData::qcScore(SbjData& sbj, std::span<const prot::Point> qryPoints,
                        std::span<const prot::Point> sbjPoints, std::int16_t window,
                        std::int16_t step) const {
  if (qryPoints.empty() || sbjPoints.empty()) return;  // no pairs: the score stays
  std::vector<std::int16_t> qPos, sPos;
  listSetBits(sbj.QAliPos, qPos);
  listSetBits(sbj.SAliPos, sPos);
  const float q = localQuality(qryPoints, sbjPoints, qPos, sPos, window, step);
  if (!std::isnan(q)) sbj.qcScore = q;
}

KorvuData::FinalPairs KorvuData::setFinalAlignment(SbjData& sbj) const {
  FinalPairs out;
  prot::Points buf;
  const std::span<const prot::Point> pts = subjectPoints(*this, sbj, buf);
  prot::Translation T{};
  prot::Rotation R{};
  if (sbj.detail) {
    for (int i = 0; i < 3; ++i) {
      T[i] = double(sbj.detail->T[i]);
      for (int j = 0; j < 3; ++j) R[i][j] = double(sbj.detail->R[i][j]);
    }
  }
  prot::Points moved = prot::Rotate(pts, T, R);
  const std::int16_t m = minSize(sbj.sbjSize);
  const double dd8 = m >= 0 && std::size_t(m) < _DD8s.size() ? double(_DD8s[std::size_t(m)]) : 0.0;
  const zu::Bytes sAac = SbjAacSeq(sbj);

  std::vector<std::int16_t> qPos, sPos;
  listSetBits(sbj.QAliPos, qPos);
  listSetBits(sbj.SAliPos, sPos);
  const std::size_t pairs = std::min(qPos.size(), sPos.size());
  zu::Ints qKeep, sKeep;
  if (pairwise) {
    qKeep = sbj.QAliPos;
    sKeep = sbj.SAliPos;
  }
  std::int16_t iden = 0;
  auto take = [&](std::size_t qi, std::size_t si) {
    out.qry.push_back(QryCAs[qi]);
    out.sbj.push_back(pts[si]);
    if (qi < QryAacSeq.size() && si < sAac.size() && QryAacSeq[qi] == sAac[si]) ++iden;
  };
  auto clearBit = [](zu::Ints& bits, std::size_t p) {
    if (p / 8 < bits.size()) bits[p / 8] = static_cast<std::uint8_t>(bits[p / 8] & ~(1u << (p % 8)));
  };
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::size_t qi = std::size_t(qPos[k]), si = std::size_t(sPos[k]);
    bool keep = qi < QryCAs.size() && si < moved.size();
    if (keep) {
      const double dx = QryCAs[qi][0] - moved[si][0];
      const double dy = QryCAs[qi][1] - moved[si][1];
      const double dz = QryCAs[qi][2] - moved[si][2];
      keep = !((dx * dx + dy * dy) + dz * dz > dd8);
    }
    if (keep) {
      take(qi, si);
    } else {
      clearBit(sbj.QAliPos, qi);
      clearBit(sbj.SAliPos, si);
    }
  }
  if (pairwise && out.qry.empty()) {
    // No pair within the cut: the alignment as it came in.
    sbj.QAliPos = std::move(qKeep);
    sbj.SAliPos = std::move(sKeep);
    iden = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
      const std::size_t qi = std::size_t(qPos[k]), si = std::size_t(sPos[k]);
      if (qi < QryCAs.size() && si < pts.size()) take(qi, si);
    }
  }
  sbj.aliSize = static_cast<std::int16_t>(out.qry.size());
  sbj.iden = iden;
  const double r = prot::Kabsch(out.qry, out.sbj, 0);
  sbj.rmsd = r < 0.0 ? -1.0f : static_cast<float>(r);
  return out;
}

namespace {

// The entry name of entry k of a sub-database, as the entry-name reader names an entry
// that has no line in its file.
SbjFileBytes missingEntryName(const tdbData& tdb, std::uint64_t k) {
  const std::string s = tdb.targetDbEnts + ":" + std::to_string(k);
  return SbjFileBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The whole chain moved by the hit's final superposition (the T and R the report
// prints), kept in the memory cache for the superposition files.
void keepSuperposedCAs(const KorvuData& kd, SbjData& s) {
  prot::Points buf;
  const std::span<const prot::Point> pts = subjectPoints(kd, s, buf);
  prot::Translation T{};
  prot::Rotation R{};
  if (s.detail) {
    for (int i = 0; i < 3; ++i) {
      T[i] = double(s.detail->T[i]);
      for (int j = 0; j < 3; ++j) R[i][j] = double(s.detail->R[i][j]);
    }
  }
  prot::Points moved = prot::Rotate(pts, T, R);
  if (!s.memCache) s.memCache = std::make_unique<memCacheData>();
  s.memCache->SbjCAs = std::move(moved);
}

}  // namespace

Confidence finalConfidence(float tmpScore, float tmQry, float probScore) {
  const double conf = std::cbrt((std::pow(2.0, double(tmpScore) - 1.0) * probFloor(double(tmQry))) *
                                probFloor(double(probScore)));
  Confidence c;
  c.probScore = conf > 1.0 ? 1.0f : static_cast<float>(conf);
  double e = -std::log2(double(c.probScore));
  if (e < 1e-300) e = 0.0;  // -0 and tiny values read 0
  c.eScore = e;
  return c;
}

FinalMeasures finalMeasures(KorvuData& kd, SbjData& s, std::int16_t step) {
  const double r = kd.bestStrSseAacAatScore - kd.minKorvuScore;
  // A reference range that is not positive gives the normalised score 0 (neutral in
  // the confidence score) rather than a NaN or an infinity.
  s.tmpScore = r > 0.0 ? static_cast<float>((double(s.aliScore) - kd.minKorvuScore) / r) : 0.0f;
  const KorvuData::FinalPairs fp = kd.setFinalAlignment(s);
  kd.qcScore(s, fp.qry, fp.sbj, 12, 3);
  if (!(s.qcScore >= kTiny)) s.qcScore = kTiny;
  kd.tmScore_Final(s, fp.qry, fp.sbj, step);
  if (kd.keeping_sbjCAs) keepSuperposedCAs(kd, s);
  const zu::Bytes sAac = kd.SbjAacSeq(s);
  const AlignmentStats st = AlignmentData(kd.QryAacSeq, sAac, s.QAliPos, s.SAliPos, kd.AacSM);
  const float div = static_cast<float>(
      prot::NormStrDiv(double(s.rmsd), double(s.aliSize), double(kd.qrySize), double(s.sbjSize)));
  const float a = kd.qrySize > 0 ? float(s.aliSize) / float(kd.qrySize) : 0.0f;
  FinalMeasures m;
  m.h = (1.0f - div) + kTiny;
  float p = (kTiny + a) * static_cast<float>(s.eScore);
  p = p * (kTiny + st.identity);
  p = p * (kTiny + st.positives);
  p = p * ((1.0f - st.gapCount) + kTiny);
  p = p * ((1.0f - st.unaligned) + kTiny);
  p = p * m.h;
  m.s7 = PowF(p, kE7);
  const float clamped = std::clamp(s.tmpScore, 0.0f, 1.0f);
  m.features = {static_cast<float>(s.eScore), s.tmQry, div, s.qcScore, clamped, a,
                st.identity, st.positives, st.gapCount, st.unaligned, st.gapSpread, m.s7};
  return m;
}

namespace {

// The per-hit step of finalization (its vote test); nets null without networks.
bool finalizeHit(KorvuData& kd, SbjData& s, ml::NetList* nets, std::int16_t step, float voteCut) {
  const FinalMeasures m = finalMeasures(kd, s, step);
  if (kd.using_ML && nets) {
    for (const float v : m.features) s._ML_Data.push_back(ml::FeatValScaler(v));
    const ml::PredResult vote = KorvuData::pred(*nets, s._ML_Data, voteCut);
    zu::Bytes().swap(s._ML_Data);
    if (vote.votes == 0 && kd.using_minFilters) return false;
    s.probScore = static_cast<float>(std::cbrt(double(s.probScore * m.s7 * vote.mean)));
  } else {
    s.probScore = static_cast<float>(
        std::pow(double((kTiny + s.tmQry) * ((PowF(m.s7, 3.0f) * s.probScore) * PowF(m.h, 3.0f))), 0.125));
  }
  const Confidence c = finalConfidence(s.tmpScore, s.tmQry, s.probScore);
  s.probScore = c.probScore;
  s.eScore = c.eScore;
  if (!(s.eScore <= kd.evalCut)) return false;  // a NaN pC-value never passes
  // A subject left without aligned pairs (all beyond the distance cut) is no hit,
  // whatever the cut-offs: it has no RMSD and nothing to show.
  if (s.aliSize <= 0) return false;

  // The entry name is taken before the hand-off: the swap drain never reads it, but
  // once sent the hit belongs to the drain for everything else.
  if (kd.using_targetDb && kd.curTdb) {
    const tdbData& tdb = *kd.curTdb;
    const bool numbered = !s._SbjFile.empty() && s._SbjFile.size() <= 8;
    const std::uint64_t k = numbered ? zu::Bytes2Int(s._SbjFile.span()) : ~std::uint64_t{0};
    if (numbered && k < tdb._SbjChainFiles.size()) {
      s._SbjFile = tdb._SbjChainFiles[std::size_t(k)];
    } else {
      s._SbjFile = missingEntryName(tdb, k);
    }
  }
  if (kd.using_swp) {
    kd.SendSwap(&s);
  } else if (kd.discarding_details) {
    zu::Ints().swap(s.QAliPos);
    zu::Ints().swap(s.SAliPos);
    s.detail.reset();
    if (kd.using_memCache && !kd.keeping_sbjCAs && s.memCache) prot::Points().swap(s.memCache->SbjCAs);
  }
  return true;
}

}  // namespace

void KorvuData::finalization(std::int16_t step) {
  if (!curTdb) return;
  const float voteCut = static_cast<float>(0.88 - 0.01 * fEvalCut);
  if (pairwise) {
    SbjData* s = curTdb->curSbj;
    if (!s) return;
    (void)finalizeHit(*this, *s, nullptr, step, voteCut);
    // The verdict is ignored, but an empty alignment makes no hit: the run reports none.
    if (s->aliSize <= 0) {
      SbjList& sbjs = curTdb->Sbjs;
      for (auto& p : sbjs)
        if (p.get() == s) p.reset();
      std::erase(sbjs, nullptr);
      curTdb->curSbj = nullptr;
    }
    return;
  }
  if (using_targetDb) curTdb->WaitSbjChainFiles();
  predictHomologs(
      [&](SbjData& s, ml::NetList& nets) {
        // After a failed read the search ends with this step: no hit is kept.
        if (dbReadFailed()) return false;
        return finalizeHit(*this, s, using_ML ? &nets : nullptr, step, voteCut);
      },
      3, false);
  if (using_targetDb) std::vector<zu::Bytes>().swap(curTdb->_SbjChainFiles);
  if (making_pssm) generatePSSMs();
}

bool hitOrderBefore(std::uint8_t orderBy, const SbjData& a, const SbjData& b) {
  // -1: a first, 1: b first, 0: a tie on this key. NaN after every number.
  auto cmp = [](double x, double y, bool ascending) -> int {
    const bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn) return xn == yn ? 0 : (xn ? 1 : -1);
    if (x == y) return 0;
    return (ascending ? x < y : x > y) ? -1 : 1;
  };
  const int eS = cmp(a.eScore, b.eScore, true);
  const int tm = cmp(a.tmQry, b.tmQry, false);
  const int al = cmp(a.aliSize, b.aliSize, false);
  const int rm = cmp(a.rmsd, b.rmsd, true);
  const int fp = a.sbjFilePos < b.sbjFilePos ? -1 : (b.sbjFilePos < a.sbjFilePos ? 1 : 0);
  const int id = cmp(a.iden, b.iden, false);
  int keys[6] = {};
  int nk = 0;
  switch (orderBy) {
    case 2: keys[0] = tm, keys[1] = eS, keys[2] = al, keys[3] = rm, keys[4] = fp, nk = 5; break;
    case 3: keys[0] = id, keys[1] = eS, keys[2] = tm, keys[3] = al, keys[4] = rm, keys[5] = fp, nk = 6; break;
    case 4: keys[0] = rm, keys[1] = eS, keys[2] = tm, keys[3] = al, keys[4] = fp, nk = 5; break;
    default: keys[0] = eS, keys[1] = tm, keys[2] = al, keys[3] = rm, keys[4] = fp, nk = 5; break;
  }
  for (int k = 0; k < nk; ++k)
    if (keys[k] != 0) return keys[k] < 0;
  return false;
}

void KorvuData::escoreFilter() {
  // Null slots (none are expected) go last and are cut with the tail.
  std::stable_sort(Hits.begin(), Hits.end(),
                   [ob = orderBy](const std::unique_ptr<SbjData>& a, const std::unique_ptr<SbjData>& b) {
                     if (!a || !b) return a && !b;
                     return hitOrderBefore(ob, *a, *b);
                   });
  std::size_t keep = numRequiredHomologs > 0 ? std::size_t(numRequiredHomologs) : 0;
  if (keep < Hits.size()) Hits.resize(keep);
  while (!Hits.empty() && !Hits.back()) Hits.pop_back();
  if (dbScale == 3) zu::ClearMem();
}

}  // namespace algos
