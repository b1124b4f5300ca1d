// Query preparation and score tables: SSE words, TM-score tables, per-position rows,
// reference scores and proportions of a real query.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/query_state.h"
#include "engine/dp.h"
#include "engine/records.h"
#include "engine/score_tables.h"
#include "prot/codes.h"
#include "prot/contact.h"
#include "prot/coords.h"
#include "prot/matrix.h"
#include "prot/readers.h"

namespace algos {
namespace {

using Codes = std::vector<std::uint8_t>;

// Each word scores the sum of d[code] over its codes, and codes past the end of d add 0. Code 1
// gives 26, so five of them give 130, and {2, 3} gives 30 + 58 = 88. Counted mode lists each
// distinct word once, in first-seen order, with its number of windows; otherwise every window is
// listed. The total is the sum of score times count, and a word length that is not positive or
// exceeds the query yields no words and a total of 0.
TEST(QueryWords, Cases) {
  const std::vector<std::int32_t> d = {26, 26, 30, 58};  // the SSE diagonal
  struct Case {
    const char* what;
    Codes codes;
    std::int16_t w;
    bool counted;
    std::vector<std::pair<Codes, std::pair<int, int>>> words;  // word, (score, count)
    std::int32_t total;
  };
  // Seven codes with word length 6 have two windows of the same word, giving score 156, count 2
  // and total 312. {2, 3, 2, 3, 2, 0} yields {2, 3} and {3, 2} twice each and {2, 0} once, so 88 *
  // 4 + 56.
  const Case cases[] = {
      {"seven helix codes, length 5, every window",
       Codes(7, 1), 5, false,
       {{Codes(5, 1), {130, 1}}, {Codes(5, 1), {130, 1}}, {Codes(5, 1), {130, 1}}}, 390},
      {"seven helix codes, length 6, counted", Codes(7, 1), 6, true, {{Codes(6, 1), {156, 2}}},
       312},
      {"first-seen order, counted", {2, 3, 2, 3, 2, 0}, 2, true,
       {{{2, 3}, {88, 2}}, {{3, 2}, {88, 2}}, {{2, 0}, {56, 1}}}, 88 * 4 + 56},
      {"repeats listed when not counted", {2, 3, 2, 3}, 2, false,
       {{{2, 3}, {88, 1}}, {{3, 2}, {88, 1}}, {{2, 3}, {88, 1}}}, 264},
      {"word as long as the query", {0, 1, 2}, 3, true, {{{0, 1, 2}, {82, 1}}}, 82},
      {"query shorter than the word", {1, 1, 1, 1}, 5, false, {}, 0},
      {"query shorter than the counted word", {1, 1, 1, 1}, 11, true, {}, 0},
      {"no word length", {1, 1}, 0, true, {}, 0},
      {"negative word length", {1, 1}, -3, false, {}, 0},
      {"codes beyond the diagonal score 0", {9, 1}, 2, false, {{{9, 1}, {26, 1}}}, 26},
  };
  KorvuData kd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WordCountScores r = kd.qryWordCountScores(c.w, c.codes, d, c.counted);
    ASSERT_EQ(r.words.size(), c.words.size());
    for (std::size_t k = 0; k < r.words.size(); ++k) {
      EXPECT_EQ(r.words[k].Word, c.words[k].first);
      EXPECT_EQ(r.words[k].score, c.words[k].second.first);
      EXPECT_EQ(r.words[k].count, c.words[k].second.second);
    }
    EXPECT_EQ(r.total, c.total);
  }
}

// A long query with a long word (both allowed by the options) makes the total leave
// the int32 range; it wraps as int32 arithmetic does, with no undefined overflow.
TEST(QueryWords, TotalWrapsAsInt32) {
  const std::vector<std::int32_t> d = {26, 26, 30, 58};
  const Codes turns(13000, 3);
  KorvuData kd;
  // The single distinct word of 6500 codes of 3 scores 6500 * 58 = 377000 and occurs in 13000 -
  // 6500 + 1 = 6501 windows.
  const WordCountScores r = kd.qryWordCountScores(6500, turns, d, true);
  ASSERT_EQ(r.words.size(), 1u);
  EXPECT_EQ(r.words[0].score, 6500 * 58);
  EXPECT_EQ(r.words[0].count, 6501);
  const std::int64_t exact = std::int64_t(6500) * 58 * 6501;  // 2450877000
  // The exact 2450877000 exceeds the int32 maximum of 2147483647, so the expected total is that
  // value less 2^32, which is -1844090296.
  EXPECT_EQ(r.total, static_cast<std::int32_t>(exact - (std::int64_t(1) << 32)));
}

// The tables hold one entry per length from 0 to qrySize, and the query's own length is always
// filled. The cases expect k = 1 to fill every length, another k inside 1..qrySize to add only
// that length, and a k outside that range to be ignored.
TEST(TmTables, FilledEntries) {
  struct Case {
    std::int16_t qrySize, k;
    std::vector<int> nonZero;  // entries expected non-zero
  };
  const Case cases[] = {
      {100, 37, {37, 100}},                   // one extra length only
      {100, 100, {100}},                      // the query's own length
      {5, 1, {1, 2, 3, 4, 5}},                // every length
      {1, 1, {1}},
      {10, 0, {10}},                          // 0 is not a length
      {10, 11, {10}},                         // beyond the table: ignored
      {10, -4, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.qrySize) + " / " + std::to_string(c.k));
    KorvuData kd;
    kd.qrySize = c.qrySize;
    kd.qryEnd = std::int16_t(c.qrySize + 1);
    kd.set_TM_D0s_DD8s(c.k);
    ASSERT_EQ(kd._D0s.size(), std::size_t(c.qrySize + 1));
    ASSERT_EQ(kd._D0Searches.size(), kd._D0s.size());
    ASSERT_EQ(kd._DD8s.size(), kd._D0s.size());
    // Filled entries must equal set_d0s_dd8 of their length exactly, and every other entry, index
    // 0 included, must stay 0.
    for (std::size_t L = 0; L < kd._D0s.size(); ++L) {
      const bool expect =
          std::find(c.nonZero.begin(), c.nonZero.end(), int(L)) != c.nonZero.end();
      EXPECT_EQ(kd._D0s[L] != 0.0f, expect) << L;
      EXPECT_EQ(kd._D0Searches[L] != 0.0f, expect) << L;
      EXPECT_EQ(kd._DD8s[L] != 0.0f, expect) << L;
      if (expect) {
        const prot::D0sDD8 p = prot::set_d0s_dd8(float(L));
        EXPECT_EQ(kd._D0s[L], p.d0);
        EXPECT_EQ(kd._D0Searches[L], p.d0_search);
        EXPECT_EQ(kd._DD8s[L], p.dd8);
      }
    }
    EXPECT_EQ(kd._QryTMParams.normLen, float(c.qrySize));
    EXPECT_EQ(kd._QryTMParams.dd8, kd._DD8s[std::size_t(c.qrySize)]);
  }
}

// With every length filled, d0 is 1.24 * cbrt(L - 15) - 1.8, but the case L = 21 expects 0.5. The
// search d0 is kept between 4.5 and 8, so 0.572 at L = 22 becomes 4.5 and about 9.6 at L = 800
// becomes 8.
TEST(TmTables, ScoringParameters) {
  KorvuData kd;
  kd.qrySize = 100;
  kd.qryEnd = 101;
  kd.set_TM_D0s_DD8s(1);
  struct Case {
    std::int16_t i;
    float L, d0, d0Search;
  };
  const float d150 = 1.24f * float(std::cbrt(135.0)) - 1.8f;  // 4.561
  // At L = 150 the d0 falls inside the search range, so the search d0 keeps it unchanged.
  const Case cases[] = {
      {21, 21.0f, 0.5f, 4.5f},
      {22, 22.0f, 1.24f * float(std::cbrt(7.0)) - 1.8f, 4.5f},  // 0.572
      {150, 150.0f, d150, d150},
      {800, 800.0f, 1.24f * float(std::cbrt(785.0)) - 1.8f, 8.0f},  // search d0 capped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.L);
    const tmParams p = kd.setTmParams_Scoring(c.i, c.L);
    EXPECT_FLOAT_EQ(p.d0, c.d0);
    EXPECT_EQ(p.normLen, c.L);
    EXPECT_FLOAT_EQ(p.d0_search, c.d0Search);
    EXPECT_EQ(p.dd8, kd._DD8s[std::size_t(std::min<int>(c.i, 100))]);  // minSize of i
  }
}

// Both built-in matrices must be square and symmetric. The PSSM code lists put code 0 last, after
// the other codes in ascending order.
TEST(ScoreTables, BuiltInSmallMatrices) {
  KorvuData kd;
  kd.setSseAatSMs();
  ASSERT_EQ(kd._SseSM.size(), 4u);
  ASSERT_EQ(kd._AatSM.size(), 6u);
  EXPECT_EQ(kd._SseSM[2][1], -129);
  EXPECT_EQ(kd._SseSM[3][3], 58);
  EXPECT_EQ(kd._AatSM[0][0], 64);
  EXPECT_EQ(kd._AatSM[5][3], -13);
  for (const auto* m : {&kd._SseSM, &kd._AatSM})
    for (std::size_t a = 0; a < m->size(); ++a) {
      ASSERT_EQ((*m)[a].size(), m->size());
      for (std::size_t b = 0; b < m->size(); ++b) EXPECT_EQ((*m)[a][b], (*m)[b][a]);
    }
  EXPECT_EQ(SsePssmCodes(), zu::Bytes({1, 2, 3, 0}));
  EXPECT_EQ(AatPssmCodes(), zu::Bytes({1, 2, 3, 4, 5, 0}));
}

// A query prepared as initialisation does: built-in matrices, a real structure file.
class PreparedQuery : public ::testing::Test {
 protected:
  // Installs the structure read from the file as the query. Word size 6 makes the counted SSE
  // words 6 + 5 = 11 codes long.
  static void prepare(KorvuData& kd, const std::string& file) {
    const prot::StructureData sd = prot::AaSeqCaTorsionAngles(file);
    ASSERT_FALSE(sd.seq.empty()) << file;
    korvu_test::UseQuery(kd, sd);
    kd.wordSize = 6;
  }
  static std::string globin() { return std::string(KORVU_TEST_DATA) + "/globins/d1mbaa_"; }
};

TEST_F(PreparedQuery, TablesAgreeWithTheirDefinitions) {
  KorvuData kd;
  prepare(kd, globin());
  // The coordinates as read are kept before derivation, so the SSE codes, contact numbers and
  // stored coordinates can be checked against them.
  const prot::Points original = kd.QryCAs;
  kd.scoringMatrixDerivedData();
  const std::size_t n = std::size_t(kd.qrySize);
  ASSERT_GT(n, 100u);
  ASSERT_TRUE(kd.validQryKorvuSeq);

  EXPECT_EQ(kd._QrySseSeq, prot::MakeTmSseSeq(original));
  EXPECT_EQ(kd.QryCAs, original);  // precise coordinates stay as read
  EXPECT_EQ(kd._QryWCNs, prot::ZsWWCN(original, kd.QryAacSeq));
  const zu::Bytes aat = prot::MakeAatSeq(kd.QryAacSeq);
  ASSERT_EQ(kd._SseSMQ.size(), n);
  ASSERT_EQ(kd._AatSMQ.size(), n);
  ASSERT_EQ(kd._AacSMQ.size(), n);

  // Reference scores are sums of per-position self-scores: SSE alone; SSE plus three times AAT;
  // and twice the AAT, SSE and amino-acid self-scores plus 128. Counting the codes gives the
  // expected proportions.
  std::int64_t sse = 0, sseAat = 0, str = 0, best = 0, worst = 0;
  std::array<int, 4> sseCount{};
  std::array<int, 6> aatCount{};
  for (std::size_t j = 0; j < n; ++j) {
    const auto s = kd._QrySseSeq[j], t = aat[j], u = kd.QryAacSeq[j];
    EXPECT_EQ(kd._SseSMQ[j], kd._SseSM[s]);
    EXPECT_EQ(kd._AatSMQ[j], kd._AatSM[t]);
    EXPECT_EQ(kd._AacSMQ[j], kd.AacSM[u]);
    sse += kSseSM[s][s];
    sseAat += kSseSM[s][s] + 3 * kAatSM[t][t];
    str += 2 * (kAatSM[t][t] + kSseSM[s][s] + kd.AacSM[u][u]) + 128;
    ++sseCount[s];
    ++aatCount[t];
  }
  // The best Korvu score sums each code's diagonal entry, and the minimum sums each code's lowest
  // row entry.
  for (const std::uint8_t c : kd._QryKorvuSeq) {
    best += kd._KorvuSM[c][c];
    worst += *std::min_element(kd._KorvuSM[c].begin(), kd._KorvuSM[c].end());
  }
  EXPECT_EQ(kd.bestSseScore, double(sse));
  EXPECT_EQ(kd.bestSseAatScore, double(sseAat));
  EXPECT_EQ(kd.bestStrSseAacAatScore, double(str));
  EXPECT_EQ(kd.bestKorvuScore, double(best));
  EXPECT_EQ(kd.minKorvuScore, double(worst));
  EXPECT_LT(kd.minKorvuScore, 0.0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(kd._QrySseProps[k], float(sseCount[k]) / float(n)) << k;
  EXPECT_EQ(kd._QryAatProps[0], 0.0f);  // element 0 is not used
  for (int k = 1; k < 6; ++k) EXPECT_EQ(kd._QryAatProps[k], float(aatCount[k]) / float(n)) << k;

  // Base words: every window of 5; counted words: length wordSize + 5, each once.
  EXPECT_EQ(kd._QrySseBaseWordScores.size(), n - 4);
  // The windows of 11 codes number n - 10, for example 110 for n = 120. The counts over the
  // distinct counted words must add up to that, and score times count must add up to the stored
  // total.
  std::int32_t total = 0, occurrences = 0;
  for (const auto& w : kd._QrySseWordCountScores) {
    EXPECT_EQ(w.Word.size(), 11u);
    total += w.score * w.count;
    occurrences += w.count;
  }
  EXPECT_EQ(occurrences, std::int32_t(n) - 10);
  EXPECT_EQ(kd.qrySseWordsTotalScore, total);
}

TEST_F(PreparedQuery, SelfAlignmentReachesTheReferenceScore) {
  // The query against itself under the SSE/AAT position scores runs along the
  // diagonal, whose sum is the reference score.
  KorvuData kd;
  prepare(kd, globin());
  kd.scoringMatrixDerivedData();
  const zu::Bytes aat = prot::MakeAatSeq(kd.QryAacSeq);
  DPSMatrix dpsm;
  // Rows are the query and columns the same query as subject. Each cell is three times the AAT row
  // entry plus the SSE row entry, the matrix the SSE/AAT stage scores with.
  dpsm.reshape(kd.qrySize, kd.qrySize);
  for (std::int32_t i = 0; i < kd.qrySize; ++i)
    for (std::int32_t k = 0; k < kd.qrySize; ++k)
      dpsm.row(i)[k] = 3 * kd._AatSMQ[std::size_t(i)][aat[std::size_t(k)]] +
                       kd._SseSMQ[std::size_t(i)][kd._QrySseSeq[std::size_t(k)]];
  SbjData self;
  self.sbjSize = kd.qrySize;
  const DPResult r = kd.needlemanWunschPos(self, 150, 5, dpsm, kd._QrySseSeq, false);
  // Under the 150/5 gap cost the gapless diagonal of qrySize pairs must win, and its score is then
  // the diagonal sum.
  EXPECT_EQ(r.pairs, kd.qrySize);
  EXPECT_EQ(double(self.aliScore), kd.bestSseAatScore);
}

// With precise coordinates off, SSE codes still come from the coordinates as read. The stored
// coordinates and the contact numbers, however, come from the rounded ones, so rounding must
// follow the SSE codes.
TEST_F(PreparedQuery, RoundedDatabaseRoundsTheQueryAfterItsSseCodes) {
  KorvuData kd;
  prepare(kd, globin());
  kd.using_precCoords = false;
  const prot::Points original = kd.QryCAs;
  prot::Points rounded = original;
  prot::RoundCoords(rounded);
  kd.scoringMatrixDerivedData();
  EXPECT_EQ(kd._QrySseSeq, prot::MakeTmSseSeq(original));
  EXPECT_EQ(kd.QryCAs, rounded);
  EXPECT_EQ(kd._QryWCNs, prot::ZsWWCN(rounded, kd.QryAacSeq));
}

TEST_F(PreparedQuery, UnusableKorvuCodesLeaveTheKorvuScoresAtZero) {
  KorvuData kd;
  prepare(kd, globin());
  // An invalid Korvu sequence must reset both Korvu scores to 0 rather than keep earlier values.
  kd.validQryKorvuSeq = false;
  kd._QryKorvuSeq.clear();
  kd.bestKorvuScore = kd.minKorvuScore = 7.0;  // left from nothing: must become 0
  kd.scoringMatrixDerivedData();
  EXPECT_EQ(kd.bestKorvuScore, 0.0);
  EXPECT_EQ(kd.minKorvuScore, 0.0);
}

TEST_F(PreparedQuery, CodesOutsideTheMatricesTakeADefinedRow) {
  KorvuData kd;
  prepare(kd, globin());
  kd.QryAacSeq[0] = 200;  // no such amino-acid code: the row of X
  kd.scoringMatrixDerivedData();
  EXPECT_EQ(kd._AacSMQ[0], kd.AacSM[24]);
  EXPECT_EQ(kd._AatSMQ[0], kd._AatSM[0]);  // and AAT class 0
}

// Four residues are fewer than the five-code base window, so both word lists stay empty and both
// totals stay 0. The per-position rows are still built for all four residues.
TEST_F(PreparedQuery, FourResidueQueryHasNoWords) {
  KorvuData kd;
  prepare(kd, globin());
  kd.QryCAs.resize(4);
  kd.QryAacSeq.resize(4);
  kd._QryKorvuSeq.resize(4);
  kd.qrySize = 4;
  kd.qryEnd = 5;
  kd.scoringMatrixDerivedData();
  EXPECT_TRUE(kd._QrySseBaseWordScores.empty());
  EXPECT_TRUE(kd._QrySseWordCountScores.empty());
  EXPECT_EQ(kd.qrySseBaseWordsTotalScore, 0);
  EXPECT_EQ(kd.qrySseWordsTotalScore, 0);
  EXPECT_EQ(kd._SseSMQ.size(), 4u);
}

}  // namespace
}  // namespace algos
