// Result accessors: what the front end reads of one hit and of the query's PSSMs.
#include "engine/accessors.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/records.h"
#include "engine/score_tables.h"
#include "prot/codes.h"
#include "prot/pssm.h"
#include "prot/tmscore.h"
#include "zu/init.h"
#include "zu/text.h"

namespace algos {
namespace {

// Special values as the house value printer writes them.
std::string nonFiniteText(double x) {
  if (std::isnan(x)) return "NaN";
  return x > 0 ? "+Inf" : "-Inf";
}

// The query's PSSM table of one alphabet, or "" when the search made no PSSMs (the
// four are made together, so any missing one means none).
std::string pssmText(const KorvuData& kd, const ScoreMatrix& pssm, const ProbMatrix& ppm,
                     const zu::Bytes& codes, std::string_view letters, std::string_view seq) {
  if (kd._QryKorvuPPM.empty() || kd._QrySsePPM.empty() || kd._QryAacPPM.empty() ||
      kd._QryAatPPM.empty() || pssm.empty())
    return "";
  return prot::MakePSSMText(pssm, ppm, codes, letters, seq);
}

// Header codes of a parsed matrix without the last one (the "*" column).
zu::Bytes withoutLast(const zu::Bytes& codes) {
  return codes.empty() ? zu::Bytes{} : zu::Bytes(codes.begin(), codes.end() - 1);
}

const DetailData& detailOrZero(const SbjData* s) {
  static const DetailData kZero{};
  return s != nullptr && s->detail ? *s->detail : kZero;
}

}  // namespace

std::string PValueText(double eScore) {
  const double x = std::log(eScore) * 0.4342944819032518;
  std::string text;
  if (x < -4.0 || x > 4.0) {
    text = std::isfinite(eScore) ? fmt::format("{:.1E}", eScore) : nonFiniteText(eScore);
  } else {
    // NaN and -Inf (no logarithm) come here; they print as the value printer writes them.
    text = std::isfinite(eScore) ? fmt::format("{:.4f}", eScore) : nonFiniteText(eScore);
  }
  zu::ReplaceAll(text, "E-0", "E-");
  if (text == "0.0E+00") text = "0.0";
  return text;
}

float ScoringD0(float L) { return prot::setTmParams_Scoring({}, 0, 0, L).d0; }

BasicAliResult SbjData::BasicAliResults() const {
  BasicAliResult r;
  r.aliSize = aliSize;
  r.pValue = PValueText(eScore);
  r.rmsd = rmsd;
  r.tmQry = tmQry;
  r.probScore = probScore;
  r.eScore = eScore;
  return r;
}

std::array<float, 8> KorvuData::SbjExtraAliResults() const {
  const SbjData* s = curTdb ? curTdb->curSbj : nullptr;
  // A hit shown without its detail (none restored) reads as a zero detail.
  const DetailData& d = detailOrZero(s);
  const std::int16_t sbjLen = s != nullptr ? s->sbjSize : 0;
  const auto meanLen = static_cast<std::int16_t>(sbjLen + qrySize);
  std::array<float, 8> r{};
  r[0] = normBySbj ? d.tmSbj : -1000.0f;
  r[1] = d.tmAvg;
  r[2] = d.tmUsr_nl;
  r[3] = _QryTMParams.d0;
  r[4] = normBySbj ? ScoringD0(static_cast<float>(sbjLen)) : -1000.0f;
  r[5] = ScoringD0(static_cast<float>(meanLen) * 0.5f);
  r[6] = d0_usr;
  r[7] = d.tmUsr_d0;
  return r;
}

prot::Points KorvuData::GetSbjCAs() const {
  const SbjData* s = curTdb ? curTdb->curSbj : nullptr;
  if (s == nullptr) return {};
  if (using_targetDb && !keeping_sbjCAs) return s->getCAs(using_precCoords);
  return s->memCache ? s->memCache->SbjCAs : prot::Points{};
}

std::string KorvuData::KorvuPSSM() const {
  const zu::Bytes codes = withoutLast(_KorvuCodes);
  // An unusable korvu string shows X in the query column (the table still has rows).
  return pssmText(*this, _QryKorvuPSSM, _QryKorvuPPM, codes, prot::ReadableKorvuSeq(codes),
                  prot::ReadableKorvuSeq(_QryKorvuSeq));
}

std::string KorvuData::SsePSSM() const {
  return pssmText(*this, _QrySsePSSM, _QrySsePPM, SsePssmCodes(), "HETC",
                  prot::ReadableTmSseSeq(_QrySseSeq));
}

std::string KorvuData::AacPSSM() const {
  const zu::Bytes codes = withoutLast(_AacCodes);
  return pssmText(*this, _QryAacPSSM, _QryAacPPM, codes, prot::ReadableAacSeq(codes),
                  prot::ReadableAacSeq(QryAacSeq));
}

std::string KorvuData::AatPSSM() const {
  return pssmText(*this, _QryAatPSSM, _QryAatPPM, AatPssmCodes(), "GSFKDX",
                  prot::ReadableAatSeq(prot::MakeAatSeq(QryAacSeq)));
}

std::string KorvuData::TargetList(const std::vector<std::string>& sbjPatterns) const {
  if (using_targetDb) {
    return "Database     = " + (TdbSet.empty() ? std::string() : TdbSet.front()->targetDb);
  }
  std::string text;
  const std::size_t shown = sbjPatterns.size() < 6 ? sbjPatterns.size() : 5;
  for (std::size_t k = 0; k < shown; ++k) {
    if (k > 0) text += ", ";
    text += sbjPatterns[k];
  }
  if (sbjPatterns.size() >= 6) text += ", etc.";
  text = zu::WordWrap(text, 70, zu::Newline, false);
  zu::ReplaceAll(text, zu::Newline + " ", zu::Newline);
  return zu::Newline + text;
}

}  // namespace algos
