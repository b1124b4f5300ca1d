// Query preparation: the per-position score rows, reference scores, code proportions,
// SSE words and TM-score tables that the stages compare subjects against.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/records.h"
#include "engine/score_tables.h"
#include "prot/codes.h"
#include "prot/contact.h"
#include "prot/coords.h"
#include "prot/tmscore.h"

namespace algos {
namespace {

// Row `code` of a matrix; a code outside it takes the row of X (24), else of code 0,
// so that every per-position row has the matrix's full width.
const std::vector<std::int32_t>& rowOf(const ScoreMatrix& m, std::uint8_t code) {
  static const std::vector<std::int32_t> kNone;
  if (code < m.size()) return m[code];
  if (24 < m.size()) return m[24];
  return m.empty() ? kNone : m[0];
}

std::int32_t diagOf(const ScoreMatrix& m, std::uint8_t code) {
  return code < m.size() && code < m[code].size() ? m[code][code] : 0;
}

std::int32_t at(std::span<const std::int32_t> d, std::uint8_t code) {
  return code < d.size() ? d[code] : 0;
}

}  // namespace

void KorvuData::setSseAatSMs() {
  _SseSM = SseSM();
  _AatSM = AatSM();
}

void KorvuData::scoringMatrixDerivedData() {
  // 1. The two small matrices and their diagonals.
  setSseAatSMs();
  std::array<std::int32_t, 4> s{};
  std::array<std::int32_t, 6> a{};
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = _SseSM[k][k];
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = _AatSM[k][k];

  // 2.-5. SSE codes from the coordinates as read, AAT codes, then the grid rounding of
  // a rounded-encoding database before the contact numbers.
  _QrySseSeq = prot::MakeTmSseSeq(QryCAs);
  const zu::Bytes aat = prot::MakeAatSeq(QryAacSeq);
  if (!using_precCoords) prot::RoundCoords(QryCAs);
  _QryWCNs = prot::ZsWWCN(QryCAs, QryAacSeq);

  const std::size_t n = std::max<std::int16_t>(qrySize, 0);
  auto codeAt = [](const zu::Bytes& b, std::size_t j) -> std::uint8_t {
    return j < b.size() ? b[j] : 0;
  };

  // 6. Per-position rows.
  _SseSMQ.assign(n, {});
  _AatSMQ.assign(n, {});
  _AacSMQ.assign(n, {});
  for (std::size_t j = 0; j < n; ++j) {
    _SseSMQ[j] = rowOf(_SseSM, codeAt(_QrySseSeq, j));
    _AatSMQ[j] = rowOf(_AatSM, codeAt(aat, j));
    _AacSMQ[j] = rowOf(AacSM, codeAt(QryAacSeq, j));
  }

  // 7. korvu reference scores.
  minKorvuScore = 0.0;
  bestKorvuScore = 0.0;
  if (validQryKorvuSeq) {
    std::int64_t minSum = 0, bestSum = 0;
    for (const std::uint8_t c : _QryKorvuSeq) {
      if (c >= _KorvuSM.size() || _KorvuSM[c].empty()) continue;
      minSum += *std::min_element(_KorvuSM[c].begin(), _KorvuSM[c].end());
      bestSum += diagOf(_KorvuSM, c);
    }
    minKorvuScore = static_cast<double>(minSum);
    bestKorvuScore = static_cast<double>(bestSum);
  }

  // 8. Reference scores of the SSE, SSE/AAT and refinement alignments (int32 sums).
  std::int32_t sumE = 0, sumEA = 0, sumStr = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const std::int32_t e = at(s, codeAt(_QrySseSeq, j));
    const std::int32_t t = at(a, codeAt(aat, j));
    const std::int32_t u = diagOf(AacSM, codeAt(QryAacSeq, j));
    sumE += e;
    sumEA += e + 3 * t;
    sumStr += 2 * (t + e + u) + 128;
  }
  bestSseScore = sumE;
  bestSseAatScore = sumEA;
  bestStrSseAacAatScore = sumStr;

  // 9. Code proportions, float32.
  _QrySseProps.fill(0.0f);
  _QryAatProps.fill(0.0f);
  if (n > 0) {
    std::array<std::int32_t, 256> sseCount{}, aatCount{};
    for (std::size_t j = 0; j < n; ++j) {
      ++sseCount[codeAt(_QrySseSeq, j)];
      ++aatCount[codeAt(aat, j)];
    }
    const float fn = static_cast<float>(qrySize);
    for (const std::size_t k : {1, 2, 3, 0}) _QrySseProps[k] = float(sseCount[k]) / fn;
    for (std::size_t k = 1; k <= 5; ++k) _QryAatProps[k] = float(aatCount[k]) / fn;
  }

  // 10.-11. Base words (length 5, every window) and counted words (wordSize + 5).
  WordCountScores base = qryWordCountScores(5, _QrySseSeq, s, false);
  _QrySseBaseWordScores = std::move(base.words);
  qrySseBaseWordsTotalScore = base.total;
  WordCountScores counted =
      qryWordCountScores(static_cast<std::int16_t>(std::clamp<std::int32_t>(wordSize + 5, -32768, 32767)),
                         _QrySseSeq, s, true);
  _QrySseWordCountScores = std::move(counted.words);
  qrySseWordsTotalScore = counted.total;
}

WordCountScores KorvuData::qryWordCountScores(std::int16_t wordLen,
                                              std::span<const std::uint8_t> codes,
                                              std::span<const std::int32_t> diagScores,
                                              bool counted) const {
  WordCountScores r;
  // A word needs at least one code; a query shorter than the word has none.
  if (wordLen < 1 || codes.size() < std::size_t(wordLen)) return r;
  const std::size_t w = std::size_t(wordLen);
  const std::size_t windows = codes.size() - w + 1;
  std::unordered_map<std::string, std::size_t> seen;  // word -> index in the list
  for (std::size_t j = 0; j < windows; ++j) {
    const auto word = codes.subspan(j, w);
    if (counted) {
      std::string key(reinterpret_cast<const char*>(word.data()), w);
      const auto [it, fresh] = seen.try_emplace(std::move(key), r.words.size());
      if (!fresh) {
        ++r.words[it->second].count;
        continue;
      }
    }
    wordCountScore wc;
    wc.Word.assign(word.begin(), word.end());
    for (const std::uint8_t c : word) wc.score += at(diagScores, c);
    wc.count = 1;
    r.words.push_back(std::move(wc));
  }
  // int32 sum of score x count; a long query with a long word can leave the range, so
  // the products and the sum wrap (in unsigned arithmetic) instead of overflowing.
  std::uint32_t total = 0;
  for (const auto& wc : r.words)
    total += static_cast<std::uint32_t>(wc.score) * static_cast<std::uint32_t>(wc.count);
  r.total = static_cast<std::int32_t>(total);
  return r;
}

void KorvuData::set_TM_D0s_DD8s(std::int16_t k) {
  const std::size_t entries = std::size_t(std::max<std::int32_t>(qryEnd, 0));
  _D0s.assign(entries, 0.0f);
  _D0Searches.assign(entries, 0.0f);
  _DD8s.assign(entries, 0.0f);
  auto fill = [&](std::int32_t L) {
    if (L < 1 || std::size_t(L) >= entries) return;
    const prot::D0sDD8 p = prot::set_d0s_dd8(static_cast<float>(L));
    _D0s[std::size_t(L)] = p.d0;
    _D0Searches[std::size_t(L)] = p.d0_search;
    _DD8s[std::size_t(L)] = p.dd8;
  };
  fill(qrySize);
  _QryTMParams = setTmParams_Scoring(qrySize, static_cast<float>(qrySize));
  if (k == 1) {
    for (std::int32_t L = qrySize - 1; L >= 1; --L) fill(L);
  } else if (k != qrySize) {
    fill(k);
  }
}

tmParams KorvuData::setTmParams_Scoring(std::int16_t i, float L) const {
  return prot::setTmParams_Scoring(_DD8s, qrySize, i, L);
}

}  // namespace algos
