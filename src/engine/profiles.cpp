// Position-specific profiles of the query: per query position, the codes of the
// subject residues aligned there (four alphabets) become position probability
// matrices, and those become PSSMs against the searched subjects' code proportions.
//
// Counting runs on private per-worker tables (qrySize x (W + 1) int32 each, four
// alphabets), merged after the join; no lock is taken.
#include <atomic>

#include "engine/score_tables.h"
#include "engine/stage_late.h"
#include "prot/codes.h"
#include "prot/pssm.h"
#include "zu/parallel.h"

namespace algos {

namespace {

// Indices into the per-worker table array and into the output array of generatePPMs. The order
// here (korvu, SSE, AAC, AAT) must match the order of the out array there, or a PPM lands in
// another alphabet's member.
enum Alphabet : std::size_t { kKorvu = 0, kSse = 1, kAac = 2, kAat = 3, kNumAlphabets = 4 };

// Adds one to the code's column in a query row. A row past the table and a code at or past the
// total column are dropped without notice. For example, a width-4 row has 5 entries, so codes 0 to
// 3 count and code 4 is ignored.
void addCount(KorvuData::CountTable& t, std::size_t row, std::uint8_t code) {
  if (row >= t.size()) return;
  auto& r = t[row];
  // Column W holds the row total: a code must lie below it.
  if (std::size_t(code) + 1 < r.size()) ++r[code];
}

// Marks the query's own code at a position with 1 instead of adding to it. Repeating the same
// position and code cannot count twice. It uses the same bounds as addCount.
void setCount(KorvuData::CountTable& t, std::size_t row, std::uint8_t code) {
  if (row >= t.size()) return;
  auto& r = t[row];
  if (std::size_t(code) + 1 < r.size()) r[code] = 1;
}

}  // namespace

// Merges one alphabet's tables row by row. It sums the totals in column W and the per-code counts
// over all tables, then divides each count by the total. For example, code counts 3 and 1 with
// total 4 give 0.75 and 0.25. W comes from table 0, and a table whose row has another width is
// skipped.
ProbMatrix KorvuData::qryPPM(const std::vector<CountTable>& tables) {
  if (tables.empty() || tables[0].empty() || tables[0][0].empty()) return {};
  const std::size_t rows = tables[0].size();
  const std::size_t W = tables[0][0].size() - 1;
  ProbMatrix ppm(rows, std::vector<double>(W, 0.0));
  std::vector<std::int64_t> count(W);
  for (std::size_t i = 0; i < rows; ++i) {
    std::int64_t total = 0;
    std::fill(count.begin(), count.end(), 0);
    for (const CountTable& t : tables) {
      if (i >= t.size() || t[i].size() != W + 1) continue;
      total += t[i][W];
      for (std::size_t c = 0; c < W; ++c) count[c] += t[i][c];
    }
    if (total == 0) continue;  // a position without counts keeps a row of zeros
    for (std::size_t c = 0; c < W; ++c) ppm[i][c] = double(count[c]) / double(total);
  }
  return ppm;
}

// Worker w takes subjects w, w+workers, and so on. Each subject whose probScore reaches cut adds
// the codes of its aligned residues at the aligned query positions. When no subject reached cut,
// the four PPMs are left as they were.
void KorvuData::generatePPMs(float cut) {
  if (!curTdb) return;
  SbjList& sbjs = curTdb->Sbjs;
  const std::size_t n = sbjs.size();
  const std::size_t workers = zu::NumWorkers(n, numThreads);
  const std::size_t rows = qrySize > 0 ? std::size_t(qrySize) : 0;
  // SSE has 4 codes and AAT has 6, while korvu and AAC take their widths from the largest code of
  // their built-in matrix. Every row gets one more column for its total.
  const std::array<std::size_t, kNumAlphabets> width = {std::size_t(maxKorvuCode) + 1, 4,
                                                       std::size_t(maxAacCode) + 1, 6};
  // tables[alphabet][worker]
  std::array<std::vector<CountTable>, kNumAlphabets> tables;
  for (std::size_t a = 0; a < kNumAlphabets; ++a)
    tables[a].assign(workers, CountTable(rows, std::vector<std::int32_t>(width[a] + 1, 0)));
  const auto& aatOf = prot::AatTable();
  std::atomic<bool> counted{false};

  zu::RunWorkers(workers, [&](std::size_t w) {
    CountTable& K = tables[kKorvu][w];
    CountTable& S = tables[kSse][w];
    CountTable& A = tables[kAac][w];
    CountTable& T = tables[kAat][w];
    // Only worker 0 seeds the query's own codes, so after the merge each position carries the
    // query once, not once per worker.
    if (w == 0) {
      for (std::size_t j = 0; j < _QrySseSeq.size(); ++j) {
        setCount(S, j, _QrySseSeq[j]);
        if (j < QryAacSeq.size()) {
          setCount(A, j, QryAacSeq[j]);
          setCount(T, j, aatOf[QryAacSeq[j]]);
        }
      }
      for (std::size_t j = 0; j < _QryKorvuSeq.size(); ++j) setCount(K, j, _QryKorvuSeq[j]);
    }
    std::vector<std::int16_t> qPos, sPos;
    for (std::size_t i = w; i < n; i += workers) {
      if (dbReadFailed()) break;  // the search ends after this step
      SbjData& s = *sbjs[i];
      if (!(s.probScore >= cut)) continue;  // a NaN probability does not count
      counted.store(true, std::memory_order_relaxed);
      // The two bitsets become position lists. The k-th query position pairs with the k-th subject
      // position, and the pairs stop at the shorter list.
      listSetBits(s.QAliPos, qPos);
      listSetBits(s.SAliPos, sPos);
      const zu::Bytes sse = sseSeq(s);
      const zu::Bytes aac = SbjAacSeq(s);
      const zu::Bytes korvu = s.validKorvuSeq ? korvuSeq(s) : zu::Bytes{};
      const std::size_t pairs = std::min(qPos.size(), sPos.size());
      for (std::size_t k = 0; k < pairs; ++k) {
        const std::size_t qi = std::size_t(qPos[k]), si = std::size_t(sPos[k]);
        if (si < sse.size()) addCount(S, qi, sse[si]);
        if (si < aac.size()) {
          addCount(A, qi, aac[si]);
          addCount(T, qi, aatOf[aac[si]]);
        }
        if (si < korvu.size()) addCount(K, qi, korvu[si]);
      }
    }
    // The total column is recomputed from the code columns after counting, so the query's seed and
    // the subjects' counts both enter the divisor used by qryPPM.
    for (std::size_t a = 0; a < kNumAlphabets; ++a) {
      for (auto& row : tables[a][w]) {
        std::int32_t sum = 0;
        for (std::size_t c = 0; c + 1 < row.size(); ++c) sum += row[c];
        row.back() = sum;
      }
    }
  });
  // The workers have joined: their stores are visible.
  if (!counted.load(std::memory_order_relaxed)) return;

  std::array<ProbMatrix*, kNumAlphabets> out = {&_QryKorvuPPM, &_QrySsePPM, &_QryAacPPM,
                                               &_QryAatPPM};
  // Each alphabet's worker writes its own member, so no output is shared.
  zu::RunWorkers(kNumAlphabets, [&](std::size_t a) { *out[a] = qryPPM(tables[a]); });
}

// Averages the sub-databases' code proportions, each weighted by its numSbjs, over numTotalSbjs +
// 1. The extra one is a pseudo-subject with all of its weight on korvu code 24, SSE code 0 and AAC
// code 24. For example, with numTotalSbjs 3 and one sub-database of 3 subjects at proportion 0.5,
// the result is 1.5 / 4 = 0.375.
KorvuData::SbjsCodeProps KorvuData::totalSbjsCodeProps() const {
  SbjsCodeProps p;
  p.korvu[24] = 1.0;
  p.sse[0] = 1.0;
  p.aac[24] = 1.0;
  for (const TdbRef& t : TdbSet) {
    if (!t) continue;
    const double ns = double(t->numSbjs);
    for (std::size_t c = 0; c < 256; ++c) {
      p.korvu[c] += t->_SbjsKorvuProps[c] * ns;
      p.sse[c] += t->_SbjsSseProps[c] * ns;
      p.aac[c] += t->_SbjsAacProps[c] * ns;
    }
  }
  p.total = double(numTotalSbjs + 1);
  for (std::size_t c = 0; c < 256; ++c) {
    p.korvu[c] /= p.total;
    p.sse[c] /= p.total;
    p.aac[c] /= p.total;
  }
  return p;
}

// Builds nothing unless all four PPMs exist. The korvu and AAC backgrounds are the first W
// proportions, where W is the PPM width capped at 256, and SSE takes the first 4. The AAT
// background comes from the current sub-database alone and stays all zeros without one.
void KorvuData::generatePSSMs() {
  if (_QryKorvuPPM.empty() || _QrySsePPM.empty() || _QryAacPPM.empty() || _QryAatPPM.empty())
    return;
  const SbjsCodeProps props = totalSbjsCodeProps();
  auto firstW = [](const std::array<double, 256>& bg, const ProbMatrix& ppm) {
    const std::size_t W = std::min<std::size_t>(ppm[0].size(), 256);
    return std::vector<double>(bg.begin(), bg.begin() + std::ptrdiff_t(W));
  };
  _QryKorvuPSSM = prot::MakePSSM(_QryKorvuPPM, _KorvuSM, _KorvuCodes, firstW(props.korvu, _QryKorvuPPM), 24);
  _QrySsePSSM = prot::MakePSSM(_QrySsePPM, _SseSM, SsePssmCodes(),
                               std::vector<double>(props.sse.begin(), props.sse.begin() + 4), 0);
  _QryAacPSSM = prot::MakePSSM(_QryAacPPM, AacSM, _AacCodes, firstW(props.aac, _QryAacPPM), 24);
  std::vector<double> B(6, 0.0);
  if (curTdb) {
    const auto& aatOf = prot::AatTable();
    // Each AAC code from 0 to 26 adds its proportion to the AAT class it maps to.
    for (std::size_t c = 0; c <= 26; ++c) B[aatOf[c]] += curTdb->_SbjsAacProps[c];
  }
  _QryAatPSSM = prot::MakePSSM(_QryAatPPM, _AatSM, AatPssmCodes(), B, 0);
}

}  // namespace algos
