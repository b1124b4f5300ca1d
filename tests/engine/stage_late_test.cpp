// The late search stages: TM-score filter and wrappers, refinement, finalization with
// the hit order, and the query's position profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/query_state.h"
#include "common/temp_dir.h"
#include "common/tm_reference.h"
#include "engine/score_tables.h"
#include "engine/stage_late.h"
#include "engine/tdb_reader.h"
#include "prot/builtin_matrices.h"
#include "prot/codes.h"
#include "prot/contact.h"
#include "prot/matrix.h"
#include "prot/readers.h"
#include "prot/superpose.h"
#include "prot/tmscore.h"
#include "tdb/entry_name.h"

namespace algos {
namespace {

const std::string kData = KORVU_TEST_DATA;

zu::Ints bitsOf(const std::vector<int>& residues) {
  zu::Ints bits;
  for (int r : residues) {
    const std::size_t byte = std::size_t(r) / 8;
    if (bits.size() <= byte) bits.resize(byte + 1, 0);
    bits[byte] = static_cast<std::uint8_t>(bits[byte] | (1u << (r % 8)));
  }
  return bits;
}

int popcount(const zu::Ints& b) {
  int n = 0;
  for (auto x : b) n += __builtin_popcount(x);
  return n;
}

// A search state prepared as initialisation leaves it (file mode, machine learning off,
// accurate mode), with subjects added by hand in the state the SSE/AAT filter leaves.
struct Late {
  std::unique_ptr<KorvuData> kd = std::make_unique<KorvuData>();

  explicit Late(const std::string& queryPath) {
    KorvuData& k = *kd;
    k.qryPdbChainFile = queryPath;
    korvu_test::PrepareLateStages(k, prot::AaSeqCaTorsionAngles(queryPath));
    k.runningMode = 1;
    k.evalCut = 10.0;
    k.fEvalCut = 1.0;
  }

  // A subject file with its alignment to the query (query residue, subject residue).
  SbjData& Add(const std::string& path, const std::vector<std::pair<int, int>>& pairs) {
    const prot::StructureData d = prot::AaSeqCaTorsionAngles(path);
    auto s = std::make_unique<SbjData>();
    s->sbjSize = static_cast<std::int16_t>(d.seq.size());
    s->_SbjFile = tdb::encodeSbjFile(path);
    s->memCache = std::make_unique<memCacheData>();
    s->memCache->_SbjAacSeq = KorvuData::MakeAacSeq(d.seq);
    s->memCache->SbjCAs = d.points;
    s->memCache->_SbjSseSeq = prot::MakeTmSseSeq(d.points);
    std::vector<int> qi, si;
    for (auto [a, b] : pairs) {
      qi.push_back(a);
      si.push_back(b);
    }
    s->QAliPos = bitsOf(qi);
    s->SAliPos = bitsOf(si);
    s->aliSize = static_cast<std::int16_t>(pairs.size());
    s->probScore = 1.0f;
    s->tmpScore = 0.8f;
    s->eScore = 0.9;
    s->aliScore = 1000;
    SbjData& ref = *s;
    kd->curTdb->Sbjs.push_back(std::move(s));
    kd->curTdb->numSbjs = std::int64_t(kd->curTdb->Sbjs.size());
    kd->curTdb->SbjGroups.assignEmpty(kd->curTdb->Sbjs.size());
    kd->numTotalSbjs = kd->curTdb->numSbjs;
    return ref;
  }
};

using RefRow = korvu_test::TmReferenceRow;

std::vector<RefRow> readReference() { return korvu_test::ReadTmReference(kData + "/tm_reference.tsv"); }

// The query is the second structure of a row (its length normalises the reference
// score), the subject the first; pairs as (query, subject).
std::vector<std::pair<int, int>> swapped(const RefRow& r) {
  std::vector<std::pair<int, int>> out;
  for (auto [a, b] : r.pairs) out.emplace_back(b, a);
  return out;
}

TEST(TmScoreWrappers, FinalScoreMatchesIndependentPrograms) {
  const auto rows = readReference();
  ASSERT_GE(rows.size(), 10u);
  for (const RefRow& r : rows) {
    SCOPED_TRACE(r.file1 + " " + r.file2);
    Late f(kData + "/" + r.file2);
    ASSERT_EQ(f.kd->qrySize, r.n2);
    SbjData& s = f.Add(kData + "/" + r.file1, swapped(r));
    ASSERT_EQ(s.sbjSize, r.n1);
    prot::Points q, p;
    for (auto [a, b] : swapped(r)) {
      q.push_back(f.kd->QryCAs[std::size_t(a)]);
      p.push_back(s.memCache->SbjCAs[std::size_t(b)]);
    }
    f.kd->tmScore_Final(s, q, p, 8);
    EXPECT_NEAR(s.tmQry, r.tm, 0.01);
    // The stored superposition is the one that scored: moving the subject's points by
    // it and scoring the pairs as they stand gives the same TM-score.
    ASSERT_TRUE(s.detail);
    prot::Translation T;
    prot::Rotation R;
    for (int i = 0; i < 3; ++i) {
      T[i] = s.detail->T[i];
      for (int j = 0; j < 3; ++j) R[i][j] = s.detail->R[i][j];
    }
    const prot::Points moved = prot::Rotate(p, T, R);
    double sum = 0;
    const double d0 = f.kd->_QryTMParams.d0;
    for (std::size_t k = 0; k < q.size(); ++k) {
      const double dx = q[k][0] - moved[k][0], dy = q[k][1] - moved[k][1], dz = q[k][2] - moved[k][2];
      sum += 1.0 / (1.0 + (dx * dx + dy * dy + dz * dz) / (d0 * d0));
    }
    EXPECT_NEAR(sum / r.n2, s.tmQry, 2e-3);
  }
}

TEST(TmScoreWrappers, QuickScoreUsesTheSearchParametersOfTheShorterLength) {
  for (const RefRow& r : readReference()) {
    SCOPED_TRACE(r.file1 + " " + r.file2);
    Late f(kData + "/" + r.file2);
    SbjData& s = f.Add(kData + "/" + r.file1, swapped(r));
    const float got = f.kd->tmScore_Quick(s, 56, 3, 0, false);
    // The same search made directly: d0, search d0 and cut of min(query, subject).
    const std::int16_t m = std::min<std::int16_t>(f.kd->qrySize, s.sbjSize);
    const prot::D0sDD8 p = prot::set_d0s_dd8(float(m));
    prot::Points q, pts;
    for (auto [a, b] : swapped(r)) {
      q.push_back(f.kd->QryCAs[std::size_t(a)]);
      pts.push_back(s.memCache->SbjCAs[std::size_t(b)]);
    }
    prot::Translation T{};
    prot::Rotation R{};
    const float want = prot::TMscore(q, pts, std::int16_t(q.size()), true, &T, float(m), p.d0,
                                     p.d0_search, p.dd8, &R, 56, false, 3, 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(s.detail->T[0], float(T[0]));
    EXPECT_EQ(s.detail->R[2][1], float(R[2][1]));
    // Normalised by the aligned pairs instead, the score can only grow.
    EXPECT_GE(f.kd->tmScore_Quick(s, 56, 3, 0, true), got);
  }
}

TEST(TmScoreWrappers, ExtraScoresFollowTheirSettings) {
  const RefRow r = readReference().at(7);  // two globins of different lengths
  Late f(kData + "/" + r.file2);
  SbjData& s = f.Add(kData + "/" + r.file1, swapped(r));
  prot::Points q, p;
  for (auto [a, b] : swapped(r)) {
    q.push_back(f.kd->QryCAs[std::size_t(a)]);
    p.push_back(s.memCache->SbjCAs[std::size_t(b)]);
  }
  s.detail = std::make_unique<DetailData>();
  s.detail->tmSbj = s.detail->tmAvg = s.detail->tmUsr_nl = s.detail->tmUsr_d0 = -7.0f;
  f.kd->tmScore_Final(s, q, p, 8);
  EXPECT_EQ(s.detail->tmSbj, -7.0f);  // options off: previous values stay
  EXPECT_EQ(s.detail->tmUsr_d0, -7.0f);

  f.kd->normBySbj = f.kd->normByAvg = true;
  f.kd->normLen_usr = 100.0f;
  f.kd->d0_usr = 5.0f;
  f.kd->tmScore_Final(s, q, p, 8);
  auto direct = [&](float normLen, float d0, float d0s) {
    return prot::TMscore(q, p, std::int16_t(q.size()), false, nullptr, normLen, d0, d0s, 0.0f,
                         nullptr, 8, true, 3, 1);
  };
  const float n1 = float(s.sbjSize);
  const float avg = float(s.sbjSize + f.kd->qrySize) * 0.5f;
  const tmParams ps = f.kd->setTmParams_Scoring(s.sbjSize, n1);
  const tmParams pa = f.kd->setTmParams_Scoring(s.sbjSize, avg);
  const tmParams pu = f.kd->setTmParams_Scoring(s.sbjSize, 100.0f);
  EXPECT_EQ(s.detail->tmSbj, direct(n1, ps.d0, ps.d0_search));
  EXPECT_EQ(s.detail->tmAvg, direct(avg, pa.d0, pa.d0_search));
  EXPECT_EQ(s.detail->tmUsr_nl, direct(100.0f, pu.d0, pu.d0_search));
  EXPECT_EQ(s.detail->tmUsr_d0, direct(float(f.kd->qrySize), 5.0f, 5.0f));
  // Normalised by the longer chain, the subject's own score is the lower one here.
  EXPECT_LT(s.detail->tmSbj, s.tmQry + 1e-6f);
}

TEST(TmFilter, SubjectTest) {
  struct Case {
    const char* what;
    bool ml, minFilters;
    float tmQry, tmpScore, prob;
    bool pass;
    float probAfter;  // NaN: not checked
    std::size_t mlBytes;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"all 0.5, 1/5 formula", false, false, 0.5f, 0.5f, 0.5f, true, 0.5f, 0},
      {"all 0.5, 1/9 formula", true, false, 0.5f, 0.5f, 0.5f, true, 0.5f, 1},
      {"0.3 fails the probability test", false, false, 0.3f, 0.3f, 0.3f, false, nan, 0},
      {"0.019 passes without minor filters", false, false, 0.019f, 1.0f, 1.0f, true, nan, 0},
      {"0.019 fails with minor filters", false, true, 0.019f, 1.0f, 1.0f, false, nan, 0},
      {"NaN probability fails", false, false, 0.5f, 0.5f, nan, false, nan, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KorvuData kd;
    kd.using_ML = c.ml;
    kd.using_minFilters = c.minFilters;
    kd.evalCut = 10.0;
    SbjData s;
    s.tmQry = c.tmQry;
    s.tmpScore = c.tmpScore;
    s.probScore = c.prob;
    s._ML_Data.assign(33, 0);
    // 320-residue query, evalCut 10: the stage factor 0.9 * 7.2 = 6.48.
    const double x = 0.9 * 7.2 * 1.0;
    EXPECT_EQ(tmFilterSubjectTest(kd, s, x), c.pass);
    if (!std::isnan(c.probAfter)) { EXPECT_NEAR(s.probScore, c.probAfter, 1e-6); }
    if (c.pass) { EXPECT_EQ(s._ML_Data.size(), 33 + c.mlBytes); }
  }
}

// Every subject of the fixture: the globins against d1mbaa_ by their TMalign pairs,
// and one unrelated chain aligned residue by residue.
Late globinFixture(std::int64_t threads, std::uint8_t mode) {
  const auto rows = readReference();
  Late f(kData + "/tmref/d1asha_.pdb");
  f.kd->numThreads = threads;
  f.kd->runningMode = mode;
  std::vector<std::pair<int, int>> byIndex;
  for (int i = 0; i < 120; ++i) byIndex.emplace_back(i, i);
  f.Add(kData + "/tmref/d1mbaa_.pdb", swapped(rows.at(6)));
  for (const char* g : {"d1hlba_", "d1itha_", "d1cg5a_", "d1x9fc_", "d1or4a_", "d2gdma_",
                        "d3mkbb_", "d1ecaa_"})
    f.Add(kData + "/tmref/" + g + ".pdb", byIndex);
  f.Add(kData + "/tmref/1tim_A.pdb", byIndex);
  return f;
}

TEST(TmFilter, StageRejectsBelowTheCutCountsAndSorts) {
  Late f = globinFixture(1, 1);
  KorvuData& kd = *f.kd;
  kd.tmScoreCut = 1.2f;  // cut 0.3
  kd.sorting = true;
  const std::size_t before = kd.curTdb->Sbjs.size();
  kd.filter_SseAatAlign_TMScore(56);
  const SbjList& out = kd.curTdb->Sbjs;
  ASSERT_FALSE(out.empty());
  EXPECT_LT(out.size(), before);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_GE(out[i]->tmQry, 0.3f);
    ASSERT_TRUE(out[i]->detail);
    if (i) { EXPECT_GE(out[i - 1]->tmQry, out[i]->tmQry); }
  }
  // Accurate mode: the aligned amino acids of the survivors and the query's own.
  ASSERT_EQ(kd._QryAacPPM.size(), std::size_t(kd.qrySize));
  for (const auto& row : kd._QryAacPPM) {
    double sum = 0;
    for (double v : row) sum += v;
    if (sum != 0) { EXPECT_NEAR(sum, 1.0, 1e-12); }
  }
}

TEST(TmFilter, AccurateModeDropsTheGroupOfARejectedRepresentative) {
  Late f(kData + "/tmref/d1asha_.pdb");
  KorvuData& kd = *f.kd;
  kd.using_targetDb = true;  // groups are dissolved in database mode only
  kd.tmScoreCut = 1.2f;       // cut 0.3
  const RefRow r = readReference().at(6);  // d1mbaa_ / d1asha_
  SbjData& good = f.Add(kData + "/" + r.file1, swapped(r));
  std::vector<std::pair<int, int>> shifted;
  for (int i = 0; i + 40 < 140; ++i) shifted.emplace_back(i + 40, i);
  SbjData& bad = f.Add(kData + "/" + r.file1, shifted);
  good.groupId = 0;
  bad.groupId = 1;
  SbjList members;
  for (int g = 0; g < 2; ++g) {
    auto m = std::make_unique<SbjData>();
    m->groupId = std::uint32_t(g);
    m->sbjFilePos = 100 + g;
    m->memCache = std::make_unique<memCacheData>(*good.memCache);
    m->sbjSize = good.sbjSize;
    members.push_back(std::move(m));
  }
  const std::uint32_t counts[2] = {1, 1};
  kd.curTdb->SbjGroups.assign(std::move(members), counts);
  kd.filter_SseAatAlign_TMScore(56);
  const SbjList& out = kd.curTdb->Sbjs;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].get(), &good);
  EXPECT_EQ(out[1]->sbjFilePos, 100);  // the good representative's member only
  EXPECT_EQ(out[1]->tmQry, good.tmQry);
  ASSERT_TRUE(out[1]->detail);
  EXPECT_EQ(out[1]->detail->R, good.detail->R);
}

TEST(TmFilter, PairwiseKeepsItsSubjectWhateverItScores) {
  Late f(kData + "/tmref/1hel_A.pdb");
  f.kd->pairwise = true;
  f.kd->tmScoreCut = 100.0f;
  SbjData& s = f.Add(kData + "/tmref/1tim_A.pdb", {{0, 0}, {1, 1}, {2, 2}});
  f.kd->curTdb->curSbj = &s;
  f.kd->filter_SseAatAlign_TMScore(5);
  EXPECT_EQ(f.kd->curTdb->Sbjs.size(), 1u);
  EXPECT_TRUE(s.detail);
}

TEST(ConservProfile, WeightsByEntropy) {
  KorvuData kd;
  kd.qrySize = 3;
  kd.numTotalSbjs = 5000;
  // Entropies 0, 1 and 2: weights 2, 1 and 0.5.
  kd._QryAacPPM = {{1, 0, 0, 0}, {0.5, 0.5, 0, 0}, {0.25, 0.25, 0.25, 0.25}};
  EXPECT_EQ(kd.conservProfile(), (std::vector<float>{2.0f, 1.0f, 0.5f}));
  kd._QryAacPPM = {{0.5, 0.5}, {0.5, 0.5}, {0, 1}};
  EXPECT_EQ(kd.conservProfile().size(), 3u);
  kd._QryAacPPM = {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}};
  EXPECT_EQ(kd.conservProfile(), (std::vector<float>{0, 0, 0}));  // no z-scores
  kd.numTotalSbjs = 4999;
  EXPECT_TRUE(kd.conservProfile().empty());
}

TEST(Refinement, ScoreMatrixContactTerm) {
  // A subject whose contact numbers do not vary (two residues of one kind) has zero
  // z-scores, so the term follows the query's values; zero score rows leave it alone.
  KorvuData kd;
  kd.qrySize = 4;
  kd._QryWCNs = {-0.9f, -1.2f, 8.7f, -10.5f};
  kd._AatSMQ = kd._SseSMQ = kd._AacSMQ = ScoreMatrix(4, std::vector<std::int32_t>(32, 0));
  SbjData s;
  s.sbjSize = 2;
  s.memCache = std::make_unique<memCacheData>();
  s.memCache->_SbjAacSeq = {1, 1};
  s.memCache->SbjCAs = {{0, 0, 0}, {3.8, 0, 0}};
  kd.using_memCache = true;
  const DPSMatrix m = kd.generate_StrSseAacAatDPSM(s, zu::Bytes{0, 0}, s.memCache->SbjCAs);
  ASSERT_EQ(m.rows, 4);
  ASSERT_EQ(m.cols, 2);
  const std::int32_t want[4] = {128, 112, 0, -32};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.row(i)[0], want[i]) << i;
    EXPECT_EQ(m.row(i)[1], want[i]) << i;
  }
}

TEST(Refinement, ScoreMatrixOfARealPairFollowsTheFormula) {
  Late f(kData + "/tmref/d1asha_.pdb");
  SbjData& s = f.Add(kData + "/tmref/d1mbaa_.pdb", {});
  const KorvuData& kd = *f.kd;
  const zu::Bytes& aac = s.memCache->_SbjAacSeq;
  const zu::Bytes& sse = s.memCache->_SbjSseSeq;
  const DPSMatrix m = f.kd->generate_StrSseAacAatDPSM(s, sse, s.memCache->SbjCAs);
  const std::vector<float> w = prot::ZsWWCN(s.memCache->SbjCAs, aac);
  ASSERT_EQ(m.rows, kd.qrySize);
  ASSERT_EQ(m.cols, s.sbjSize);
  for (int i = 0; i < m.rows; ++i)
    for (int k = 0; k < m.cols; ++k) {
      const std::uint8_t c = aac[std::size_t(k)], t = prot::AatTable()[c], e = sse[std::size_t(k)];
      const int d = int(std::trunc(kd._QryWCNs[std::size_t(i)] - w[std::size_t(k)]));
      const int want = 2 * kd._AatSMQ[std::size_t(i)][t] + 2 * kd._SseSMQ[std::size_t(i)][e] +
                       2 * kd._AacSMQ[std::size_t(i)][c] - 16 * (std::abs(d) - 8);
      ASSERT_EQ(m.row(i)[k], want) << i << " " << k;
    }
}

TEST(Refinement, KeptAlignmentTakesTheNewScoreAndKeepsItsOwnSuperposition) {
  // A group member comes with its representative's T and R; a kept alignment is then
  // superposed on the member's own points instead.
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "representative's copy" : "own superposition");
    Late f(kData + "/tmref/d1asha_.pdb");
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < 100; ++i) pairs.emplace_back(i, i);
    SbjData& s = f.Add(kData + "/tmref/d1mbaa_.pdb", pairs);
    f.kd->tmScore_Quick(s, 56, 3, 0, false);
    s.tmQry = 2.0f;  // no new alignment can beat it
    const zu::Ints q0 = s.QAliPos, s0 = s.SAliPos;
    const DetailData d0 = *s.detail;
    EXPECT_FALSE(d0.sharedTR);
    if (shared) {
      s.detail->T = {1.0f, 2.0f, 3.0f};
      s.detail->R = {{{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}}};
      s.detail->sharedTR = true;
    }
    s.aliScore = -123456;
    f.kd->filter_StrSseAacAatAlign(56);
    ASSERT_EQ(f.kd->curTdb->Sbjs.size(), 1u);
    EXPECT_EQ(s.QAliPos, q0);
    EXPECT_EQ(s.SAliPos, s0);
    EXPECT_EQ(s.aliSize, 100);
    EXPECT_NE(s.aliScore, -123456);
    // Finalization cuts the kept pairs with T and R: they must be the kept alignment's.
    EXPECT_EQ(s.detail->R, d0.R);
    EXPECT_EQ(s.detail->T, d0.T);
    EXPECT_FALSE(s.detail->sharedTR);
  }
}

TEST(Refinement, AdoptsABetterAlignment) {
  Late f(kData + "/tmref/d1asha_.pdb");
  const RefRow r = readReference().at(6);  // d1mbaa_ / d1asha_
  // A poor alignment shifted by ten residues.
  std::vector<std::pair<int, int>> shifted;
  for (int i = 0; i + 10 < 140; ++i) shifted.emplace_back(i + 10, i);
  SbjData& s = f.Add(kData + "/" + r.file1, shifted);
  s.tmQry = f.kd->tmScore_Quick(s, 56, 3, 0, false);
  s.eScore = 0.0;  // any new e-score is at least as good
  const float before = s.tmQry;
  f.kd->filter_StrSseAacAatAlign(56);
  ASSERT_EQ(f.kd->curTdb->Sbjs.size(), 1u);
  EXPECT_GT(s.tmQry, before);
  EXPECT_GT(s.tmQry, 0.7f);
  EXPECT_EQ(popcount(s.QAliPos), s.aliSize);
  EXPECT_EQ(popcount(s.SAliPos), s.aliSize);
  EXPECT_GT(s.eScore, 0.0);
  EXPECT_TRUE(std::isfinite(s.probScore));
}

TEST(Refinement, LightFormAppendsNineBytesOnlyWithModels) {
  Late f(kData + "/tmref/d1asha_.pdb");
  SbjData& s = f.Add(kData + "/tmref/d1mbaa_.pdb", {{0, 0}});
  f.kd->runningMode = 2;
  s._ML_Data.resize(33);
  for (std::size_t k = 0; k < 33; ++k) s._ML_Data[k] = std::uint8_t(k);
  s.tmQry = 0.5f;
  s.eScore = 1.0;
  f.kd->filter_StrSseAacAatAlign(320);
  EXPECT_EQ(s._ML_Data.size(), 33u);  // models off: untouched
  f.kd->using_ML = true;
  f.kd->filter_StrSseAacAatAlign(320);
  ASSERT_EQ(s._ML_Data.size(), 42u);
  EXPECT_EQ(s._ML_Data[33], 128);
  EXPECT_EQ(s._ML_Data[34], 255);
  for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(s._ML_Data[35 + k], 26 + k);
}

TEST(Finalization, ConfidenceAndPValue) {
  struct Case {
    float tmpScore, tmQry, prob;
    float conf;
    double pc;
  };
  const Case cases[] = {
      {1.0f, 0.5f, 0.5f, 0.62996054f, 0.6666666},
      {1.0f, 1.0f, 1.0f, 1.0f, 0.0},   // exactly 1: pC-value 0
      {3.0f, 1.0f, 1.0f, 1.0f, 0.0},   // above 1 is cut to 1
      {-1.0f, 0.5f, 0.5f, float(std::cbrt(0.25 * 0.25)), -std::log2(double(float(std::cbrt(0.25 * 0.25))))},
      {1.0f, 0.0f, 0.0f, float(std::cbrt(1e-30)), -std::log2(double(float(std::cbrt(1e-30))))},
      {1.0f, std::nanf(""), 1.0f, float(std::cbrt(1e-15)), -std::log2(double(float(std::cbrt(1e-15))))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpScore);
    const Confidence got = finalConfidence(c.tmpScore, c.tmQry, c.prob);
    EXPECT_FLOAT_EQ(got.probScore, c.conf);
    EXPECT_NEAR(got.eScore, c.pc, 1e-6);
    EXPECT_FALSE(std::signbit(got.eScore));
  }
}

TEST(Finalization, LocalQualityWindows) {
  // A rigid copy scores 1 in every window; one bent pair spoils the windows that hold
  // it, and the score is the mean of the lower half plus one of them.
  prot::Points q, s;
  std::vector<std::int16_t> pos;
  for (int i = 0; i < 15; ++i) {
    q.push_back({3.8 * i, std::sin(i) * 2.0, std::cos(i * 0.7)});
    pos.push_back(static_cast<std::int16_t>(i));
  }
  s = q;
  EXPECT_NEAR(localQuality(q, s, pos, pos, 12, 3), 1.0f, 1e-5);
  s[12][1] += 6.0;  // pair 12 lies in the window at 3, not in the one at 0
  auto div = [&](std::size_t g, std::size_t w) {
    const double r = prot::Kabsch(std::span(q).subspan(g, w), std::span(s).subspan(g, w), 0);
    return prot::NormStrDiv(r, double(w), double(w), double(w));
  };
  // 15 pairs: windows at 0 and 3, the mean of both.
  EXPECT_FLOAT_EQ(localQuality(q, s, pos, pos, 12, 3), float(1.0 - (div(0, 12) + div(3, 12)) / 2));
  // 13 and 14 pairs: the window at 0 only (no window is added at the end).
  for (std::size_t n : {13u, 14u})
    EXPECT_NEAR(localQuality(std::span(q).first(n), std::span(s).first(n), pos, pos, 12, 3), 1.0f, 1e-5);
  // Fewer pairs than the window: one window over all of them.
  EXPECT_FLOAT_EQ(localQuality(q, s, pos, pos, 20, 3), float(1.0 - div(0, 15)));
  EXPECT_TRUE(std::isnan(localQuality({}, {}, {}, {}, 12, 3)));
}

TEST(Finalization, HitsOnARealFixture) {
  Late f = globinFixture(1, 1);
  KorvuData& kd = *f.kd;
  kd.evalCut = 1e10;
  kd.tmScoreCut = 0.0f;
  kd.filter_SseAatAlign_TMScore(56);
  kd.filter_StrSseAacAatAlign(56);
  ASSERT_GE(kd.curTdb->Sbjs.size(), 5u);
  kd.finalization(8);
  const SbjList& hits = kd.curTdb->Sbjs;
  ASSERT_GE(hits.size(), 5u);
  for (const auto& h : hits) {
    SCOPED_TRACE(tdb::decodeSbjFile(h->_SbjFile.span()));
    EXPECT_TRUE(std::isfinite(h->probScore));
    EXPECT_LE(h->probScore, 1.0f);
    EXPECT_GT(h->probScore, 0.0f);
    EXPECT_NEAR(h->eScore, -std::log2(double(h->probScore)), 1e-12);
    EXPECT_EQ(popcount(h->QAliPos), h->aliSize);
    EXPECT_EQ(popcount(h->SAliPos), h->aliSize);
    ASSERT_TRUE(h->detail);  // details kept without a swap file
    EXPECT_GT(h->qcScore, 0.0f);
    EXPECT_LE(h->qcScore, 1.0f);
    EXPECT_TRUE(h->_ML_Data.empty() || !kd.using_ML);
  }
}


// A hit of the order tests: id in sbjFilePos's place is not enough (it is a key), so
// the id rides in aliScore.
std::unique_ptr<SbjData> hit(int id, double e, float tm, int ali, float rmsd, int iden,
                             std::int64_t pos = 0) {
  auto h = std::make_unique<SbjData>();
  h->aliScore = id;
  h->eScore = e;
  h->tmQry = tm;
  h->aliSize = static_cast<std::int16_t>(ali);
  h->rmsd = rmsd;
  h->iden = static_cast<std::int16_t>(iden);
  h->sbjFilePos = pos;
  return h;
}

TEST(HitOrder, EachKeyWithTiesAndNaN) {
  const double nan = std::nan("");
  const float fnan = std::nanf("");
  struct Case {
    const char* what;
    std::uint8_t orderBy;
    std::vector<int> want;  // ids in order
  };
  // id: eScore, tmQry, aliSize, rmsd, iden, sbjFilePos
  auto make = [&] {
    SbjList h;
    h.push_back(hit(0, 1.0, 0.5f, 80, 2.0f, 30, 5));
    h.push_back(hit(1, 0.5, 0.5f, 80, 2.0f, 10, 9));
    h.push_back(hit(2, 1.0, 0.7f, 70, 3.0f, 30, 4));
    h.push_back(hit(3, 1.0, 0.5f, 90, 1.0f, 20, 3));
    h.push_back(hit(4, nan, 0.9f, 99, 0.5f, 40, 0));
    h.push_back(hit(5, 1.0, 0.5f, 80, 2.0f, 30, 2));  // ties 0 except sbjFilePos
    h.push_back(hit(6, 0.1, fnan, 50, fnan, 5, 1));
    return h;
  };
  const Case cases[] = {
      {"pC-value", 1, {6, 1, 2, 3, 5, 0, 4}},
      {"other values sort like 1", 5, {6, 1, 2, 3, 5, 0, 4}},
      {"TM-score", 2, {4, 2, 1, 3, 5, 0, 6}},
      {"identity", 3, {4, 2, 5, 0, 3, 1, 6}},
      {"RMSD", 4, {4, 3, 1, 5, 0, 2, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KorvuData kd;
    kd.orderBy = c.orderBy;
    kd.numRequiredHomologs = 100;
    kd.Hits = make();
    kd.escoreFilter();
    std::vector<int> got;
    for (const auto& h : kd.Hits) got.push_back(h->aliScore);
    EXPECT_EQ(got, c.want);
  }
}

TEST(HitOrder, FullTiesKeepListOrderAndTheListIsCut) {
  KorvuData kd;
  kd.numRequiredHomologs = 3;
  for (int i = 0; i < 6; ++i) kd.Hits.push_back(hit(i, 1.0, 0.5f, 10, 1.0f, 1));
  kd.Hits.push_back(hit(9, 0.0, 0.5f, 10, 1.0f, 1));
  kd.escoreFilter();
  ASSERT_EQ(kd.Hits.size(), 3u);
  EXPECT_EQ(kd.Hits[0]->aliScore, 9);
  EXPECT_EQ(kd.Hits[1]->aliScore, 0);
  EXPECT_EQ(kd.Hits[2]->aliScore, 1);
  kd.numRequiredHomologs = 50;  // more than there are: all stay
  kd.escoreFilter();
  EXPECT_EQ(kd.Hits.size(), 3u);
}

TEST(Finalization, DatabaseHitsGetTheirStoredNames) {
  // A database sub-database whose subjects read their codes from memory caches.
  Late f(kData + "/tmref/d1asha_.pdb");
  KorvuData& kd = *f.kd;
  kd.using_targetDb = true;
  kd.evalCut = 1e10;
  tdbData& tdb = *kd.curTdb;
  tdb.targetDb = "/db/x";
  tdb.targetDbEnts = "/db/x.ent";
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < 100; ++i) pairs.emplace_back(i, i);
  for (int k = 0; k < 3; ++k) {
    SbjData& s = f.Add(kData + "/tmref/d1mbaa_.pdb", pairs);
    kd.tmScore_Quick(s, 56, 3, 0, false);
  }
  tdb.Sbjs[0]->_SbjFile = EntryNumberBytes(0);
  tdb.Sbjs[1]->_SbjFile = EntryNumberBytes(256);
  tdb.Sbjs[2]->_SbjFile = EntryNumberBytes(1u << 20);  // beyond the list
  tdb._SbjChainFiles.assign(300, zu::Bytes{'n', 'o'});
  tdb._SbjChainFiles[0] = tdb::encodeSbjFile("/pdb/first.pdb");
  tdb._SbjChainFiles[256] = tdb::encodeSbjFile("/pdb/second.pdb");
  tdb.sbjChainFilesReady.store(true);
  kd.finalization(8);
  ASSERT_EQ(tdb.Sbjs.size(), 3u);
  EXPECT_EQ(tdb::decodeSbjFile(tdb.Sbjs[0]->_SbjFile.span()), "/pdb/first.pdb");
  EXPECT_EQ(tdb::decodeSbjFile(tdb.Sbjs[1]->_SbjFile.span()), "/pdb/second.pdb");
  EXPECT_EQ(tdb::decodeSbjFile(tdb.Sbjs[2]->_SbjFile.span()), "/db/x.ent:1048576");
  EXPECT_TRUE(tdb._SbjChainFiles.empty());  // dropped at the end of finalization
}

TEST(Finalization, DetailsAreDroppedOnlyWhenAskedFor) {
  for (const bool discarding : {false, true}) {
    SCOPED_TRACE(discarding);
    Late f(kData + "/tmref/d1asha_.pdb");
    f.kd->evalCut = 1e10;
    f.kd->discarding_details = discarding;
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < 100; ++i) pairs.emplace_back(i, i);
    SbjData& s = f.Add(kData + "/tmref/d1mbaa_.pdb", pairs);
    f.kd->tmScore_Quick(s, 56, 3, 0, false);
    f.kd->finalization(8);
    ASSERT_EQ(f.kd->curTdb->Sbjs.size(), 1u);
    EXPECT_EQ(s.detail == nullptr, discarding);
    EXPECT_EQ(s.QAliPos.empty(), discarding);
    EXPECT_EQ(s.memCache->SbjCAs.empty(), discarding);
    EXPECT_FALSE(s.memCache->_SbjAacSeq.empty());  // residue letters always stay
  }
}

TEST(Finalization, KeptPointsFollowTheFinalSuperposition) {
  // The superposition files are written from the kept points and the report prints the
  // detail's T and R: both must be the final superposition, not the one the earlier
  // stages left (here shifted by 1.5 A, so the final search moves it).
  Late f(kData + "/tmref/d1asha_.pdb");
  KorvuData& kd = *f.kd;
  kd.evalCut = 1e10;
  kd.keeping_sbjCAs = true;
  const RefRow r = readReference().at(6);  // d1mbaa_ / d1asha_
  SbjData& s = f.Add(kData + "/" + r.file1, swapped(r));
  const prot::Points raw = s.memCache->SbjCAs;
  kd.tmScore_Quick(s, 56, 3, 0, false);
  s.detail->T[0] += 1.5f;
  const std::array<float, 3> before = s.detail->T;
  kd.finalization(8);
  ASSERT_EQ(kd.curTdb->Sbjs.size(), 1u);
  ASSERT_TRUE(s.detail);
  ASSERT_NE(s.detail->T, before);
  prot::Translation T{};
  prot::Rotation R{};
  for (int i = 0; i < 3; ++i) {
    T[i] = double(s.detail->T[i]);
    for (int j = 0; j < 3; ++j) R[i][j] = double(s.detail->R[i][j]);
  }
  EXPECT_EQ(s.memCache->SbjCAs, prot::Rotate(raw, T, R));
}

zu::Ints trimmed(zu::Ints b) {
  if (b.size() > 64) b.resize(64);
  while (!b.empty() && b.back() == 0) b.pop_back();
  return b;
}

TEST(Finalization, SwapFileKeepsEveryHitsDetail) {
  korvu_test::TempDir tmp;
  auto run = [&](const std::string& swp) {
    auto f = std::make_unique<Late>(kData + "/tmref/d1asha_.pdb");
    KorvuData& kd = *f->kd;
    kd.evalCut = 1e10;
    kd.normBySbj = true;
    kd.detailListSize = 10;
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < 100; ++i) pairs.emplace_back(i, i);
    for (const char* g : {"d1mbaa_", "d1ecaa_", "d2gdma_"}) {
      SbjData& s = f->Add(kData + "/tmref/" + g + ".pdb", pairs);
      kd.tmScore_Quick(s, 56, 3, 0, false);
    }
    if (!swp.empty()) {
      kd.swpFile = swp;
      kd.using_swp = true;
      kd.discarding_details = true;
      kd.using_memCache = false;
      kd.PipingSwap();
    }
    kd.finalization(8);
    kd.closeSwap();
    return f;
  };
  const auto plain = run("");
  const std::string path = tmp.path() + "/hits.swp";
  for (const std::string& swp : {path, tmp.path() + "/no/such/folder/hits.swp"}) {
    SCOPED_TRACE(swp);
    const auto swapped = run(swp);
    KorvuData& kd = *swapped->kd;
    const SbjList& a = plain->kd->curTdb->Sbjs;
    const SbjList& b = kd.curTdb->Sbjs;
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      kd.curTdb->curSbj = b[i].get();
      kd.RestoreSwapData();
      ASSERT_TRUE(b[i]->detail);
      EXPECT_EQ(trimmed(b[i]->QAliPos), trimmed(a[i]->QAliPos));
      EXPECT_EQ(trimmed(b[i]->SAliPos), trimmed(a[i]->SAliPos));
      EXPECT_EQ(b[i]->detail->R, a[i]->detail->R);
      EXPECT_EQ(b[i]->detail->tmSbj, a[i]->detail->tmSbj);
      // A subject file's letters and points stay in memory for the report.
      ASSERT_TRUE(b[i]->memCache);
      EXPECT_FALSE(b[i]->memCache->_SbjAacSeq.empty());
      EXPECT_FALSE(b[i]->memCache->SbjCAs.empty());
    }
    kd.Close();
  }
}

TEST(Finalization, NoAlignedPairsGiveNoNaN) {
  for (const bool pw : {false, true}) {
    SCOPED_TRACE(pw);
    Late f(kData + "/tmref/d1asha_.pdb");
    KorvuData& kd = *f.kd;
    kd.evalCut = 1e10;
    kd.pairwise = pw;
    // A subject whose only pairs lie far beyond the distance cut.
    SbjData& s = f.Add(kData + "/tmref/1tim_A.pdb", {{0, 200}, {1, 201}, {2, 202}});
    s.detail = std::make_unique<DetailData>();
    s.detail->T = {500.0f, 500.0f, 500.0f};
    s.detail->R = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const FinalMeasures m = finalMeasures(kd, s, 8);
    if (pw) {
      EXPECT_EQ(s.aliSize, 3);  // the incoming alignment stands in
    } else {
      EXPECT_EQ(s.aliSize, 0);
      EXPECT_EQ(s.rmsd, -1.0f);
      EXPECT_EQ(s.tmQry, 0.0f);
    }
    const Confidence c = finalConfidence(s.tmpScore, s.tmQry, s.probScore);
    for (const double v : {double(c.probScore), c.eScore, double(s.qcScore), double(s.tmpScore), double(m.s7)})
      EXPECT_TRUE(std::isfinite(v)) << v;
  }
}

TEST(Finalization, SubjectWithoutAlignedPairsIsNoHit) {
  struct Case {
    const char* name;
    bool pairwise;
    std::vector<std::pair<int, int>> pairs;
    float shift;  // translation of the subject's superposition on each axis
    bool hit;
  };
  const std::vector<std::pair<int, int>> three = {{0, 0}, {1, 1}, {2, 2}};
  const Case cases[] = {
      {"files, every pair beyond the cut", false, three, 500.0f, false},
      {"files, pairs within the cut", false, three, 0.0f, true},
      {"pairwise, every pair beyond the cut", true, three, 500.0f, true},  // the incoming pairs
      {"pairwise, empty alignment", true, {}, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Late f(kData + "/tmref/d1asha_.pdb");
    KorvuData& kd = *f.kd;
    kd.evalCut = 1e300;  // no pC-value fails
    kd.pairwise = c.pairwise;
    SbjData& s = f.Add(kData + "/tmref/d1asha_.pdb", c.pairs);
    s.detail = std::make_unique<DetailData>();
    s.detail->T = {c.shift, c.shift, c.shift};
    s.detail->R = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    kd.curTdb->curSbj = &s;
    kd.finalization(8);
    const SbjList& out = kd.curTdb->Sbjs;
    ASSERT_EQ(out.size(), c.hit ? 1u : 0u);
    if (c.hit) {
      EXPECT_GT(out[0]->aliSize, 0);
      EXPECT_GE(out[0]->rmsd, 0.0f);
    } else if (c.pairwise) {
      EXPECT_EQ(kd.curTdb->curSbj, nullptr);  // nothing left to point at
    }
  }
}

TEST(Refinement, EmptySubjectGivesNoNaN) {
  Late f(kData + "/tmref/d1asha_.pdb");
  SbjData& s = f.Add(kData + "/tmref/d1mbaa_.pdb", {});
  s.sbjSize = 0;
  s.memCache->SbjCAs.clear();
  s.memCache->_SbjAacSeq.clear();
  s.memCache->_SbjSseSeq.clear();
  s.tmQry = 0.0f;
  f.kd->evalCut = 1e10;
  f.kd->filter_StrSseAacAatAlign(56);
  ASSERT_EQ(f.kd->curTdb->Sbjs.size(), 1u);
  EXPECT_EQ(s.aliSize, 0);
  EXPECT_TRUE(std::isfinite(s.probScore));
  EXPECT_TRUE(std::isfinite(s.eScore));
}

// ---- profiles ----

KorvuData::CountTable table(std::size_t rows, std::size_t W) {
  return KorvuData::CountTable(rows, std::vector<std::int32_t>(W + 1, 0));
}

TEST(Profiles, PPMMergesWorkerTables) {
  // One position; codes 1 (A), 7 (G), 12 (L); width 27. Query L, subjects A, A, G.
  auto one = table(2, 27);
  one[0][12] = 1, one[0][1] = 2, one[0][7] = 1, one[0][27] = 4;
  const ProbMatrix p = KorvuData::qryPPM({one});
  ASSERT_EQ(p.size(), 2u);
  ASSERT_EQ(p[0].size(), 27u);
  EXPECT_EQ(p[0][1], 0.5);
  EXPECT_EQ(p[0][7], 0.25);
  EXPECT_EQ(p[0][12], 0.25);
  EXPECT_EQ(p[1], std::vector<double>(27, 0.0));  // no counts: zeros
  // The same counts split over two workers merge to the same matrix.
  auto a = table(2, 27), b = table(2, 27);
  a[0][12] = 1, a[0][7] = 1, a[0][27] = 2;
  b[0][1] = 2, b[0][27] = 2;
  EXPECT_EQ(KorvuData::qryPPM({a, b}), p);
  EXPECT_TRUE(KorvuData::qryPPM({}).empty());
  EXPECT_TRUE(KorvuData::qryPPM({KorvuData::CountTable{}}).empty());
}

// A three-residue query and hand-made subjects with memory caches.
struct TinyProfile {
  KorvuData kd;
  TinyProfile() {
    kd.qrySize = 3;
    kd.maxKorvuCode = 26;
    kd.maxAacCode = 26;
    kd.numThreads = 1;
    kd.using_memCache = true;
    kd.QryAacSeq = KorvuData::MakeAacSeq("FKV");
    kd._QrySseSeq = {1, 1, 0};
    kd._QryKorvuSeq = {1, 2, 3};
    kd.TdbSet.push_back(std::make_shared<tdbData>());
    kd.setCurrentTdb(0);
  }
  void Add(std::string_view letters, std::vector<int> q, std::vector<int> s, float prob) {
    auto x = std::make_unique<SbjData>();
    x->sbjSize = static_cast<std::int16_t>(letters.size());
    x->memCache = std::make_unique<memCacheData>();
    x->memCache->_SbjAacSeq = KorvuData::MakeAacSeq(letters);
    x->memCache->_SbjSseSeq.assign(letters.size(), 2);
    x->memCache->_SbjKorvuSeq.assign(letters.size(), 5);
    x->validKorvuSeq = true;
    x->QAliPos = bitsOf(q);
    x->SAliPos = bitsOf(s);
    x->probScore = prob;
    kd.curTdb->Sbjs.push_back(std::move(x));
  }
};

TEST(Profiles, PPMsFromQualifyingSubjects) {
  for (const std::int64_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    TinyProfile t;
    t.kd.numThreads = threads;
    // Position 0 (query F): subjects align A, A and G there; one more below the cut.
    t.Add("AW", {0}, {0}, 1.0f);
    t.Add("WA", {0}, {1}, 1.0f);
    t.Add("GG", {0, 2}, {0, 1}, 0.9990f);
    t.Add("CC", {0, 1}, {0, 1}, 0.9980f);  // below the default cut 0.99861467
    t.kd.generatePPMs(0.99861467f);
    ASSERT_EQ(t.kd._QryAacPPM.size(), 3u);
    const auto& row0 = t.kd._QryAacPPM[0];
    EXPECT_EQ(row0[1], 0.5);    // A
    EXPECT_EQ(row0[7], 0.25);   // G
    EXPECT_EQ(row0[6], 0.25);   // F, the query itself
    EXPECT_EQ(t.kd._QryAacPPM[1][11], 1.0);  // K alone: C did not count
    EXPECT_EQ(t.kd._QryAacPPM[2][22], 0.5);  // V and G
    // SSE: the query's helix once and three strands at position 0.
    EXPECT_EQ(t.kd._QrySsePPM[0], (std::vector<double>{0, 0.25, 0.75, 0}));
    // AAT classes: F is class 3, A and G class 1.
    EXPECT_EQ(t.kd._QryAatPPM[0][1], 0.75);
    EXPECT_EQ(t.kd._QryAatPPM[0][3], 0.25);
    EXPECT_EQ(t.kd._QryKorvuPPM[0][1], 0.25);
    EXPECT_EQ(t.kd._QryKorvuPPM[0][5], 0.75);
  }
}

TEST(Profiles, NoQualifyingSubjectLeavesThePSSMsAsTheyWere) {
  TinyProfile t;
  t.Add("AW", {0}, {0}, 0.5f);
  t.kd._QryAacPSSM = {{42}};
  t.kd.generatePPMs(0.9f);
  EXPECT_TRUE(t.kd._QryAacPPM.empty());
  EXPECT_TRUE(t.kd._QrySsePPM.empty());
  t.kd.generatePSSMs();
  EXPECT_EQ(t.kd._QryAacPSSM, (ScoreMatrix{{42}}));
}

TEST(Profiles, BackgroundsWeighSubDatabasesByTheirSize) {
  KorvuData kd;
  for (int k = 0; k < 2; ++k) kd.TdbSet.push_back(std::make_shared<tdbData>());
  kd.TdbSet[0]->numSbjs = 1;
  kd.TdbSet[1]->numSbjs = 3;
  kd.numTotalSbjs = 4;
  kd.TdbSet[0]->_SbjsAacProps[1] = 1.0;
  kd.TdbSet[1]->_SbjsAacProps[1] = 0.5;
  kd.TdbSet[1]->_SbjsAacProps[7] = 0.5;
  kd.TdbSet[0]->_SbjsSseProps[2] = 1.0;
  const KorvuData::SbjsCodeProps p = kd.totalSbjsCodeProps();
  EXPECT_EQ(p.total, 5.0);
  EXPECT_EQ(p.aac[1], (1.0 + 1.5) / 5.0);
  EXPECT_EQ(p.aac[7], 1.5 / 5.0);
  EXPECT_EQ(p.aac[24], 1.0 / 5.0);  // the pseudo-count of X
  EXPECT_EQ(p.korvu[24], 1.0 / 5.0);
  EXPECT_EQ(p.sse[0], 1.0 / 5.0);
  EXPECT_EQ(p.sse[2], 1.0 / 5.0);
}

TEST(Profiles, PSSMsAreBuiltTogether) {
  Late f(kData + "/tmref/d1asha_.pdb");
  KorvuData& kd = *f.kd;
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < 100; ++i) pairs.emplace_back(i, i);
  f.Add(kData + "/tmref/d1mbaa_.pdb", pairs);
  for (std::size_t c = 1; c <= 26; ++c) kd.curTdb->_SbjsAacProps[c] = 1.0 / 26;
  kd.curTdb->_SbjsSseProps = {0.4, 0.3, 0.2, 0.1};
  kd.generatePPMs(0.5f);
  // The query's korvu string of a C-alpha file is not usable: the korvu profile holds
  // only the subject, which has no korvu codes either, so its rows are all zero.
  ASSERT_EQ(kd._QryKorvuPPM.size(), std::size_t(kd.qrySize));
  kd.generatePSSMs();
  for (const ScoreMatrix* m : {&kd._QryKorvuPSSM, &kd._QrySsePSSM, &kd._QryAacPSSM, &kd._QryAatPSSM})
    EXPECT_EQ(m->size(), std::size_t(kd.qrySize));
  EXPECT_EQ(kd._QrySsePSSM[0].size(), 4u);
  EXPECT_EQ(kd._QryAatPSSM[0].size(), 6u);
  EXPECT_FALSE(kd.SsePSSM().empty());
}

// ---- the late chain at 1 and 4 threads ----

struct HitView {
  std::int16_t aliSize, iden;
  std::int32_t aliScore;
  float probScore, tmpScore, qcScore, tmQry, rmsd;
  double eScore;
  zu::Ints q, s;
  std::string name;
  bool operator==(const HitView&) const = default;
};

std::vector<HitView> runLateChain(std::int64_t threads, bool ml) {
  Late f = globinFixture(threads, 1);
  KorvuData& kd = *f.kd;
  kd.evalCut = 1e6;
  kd.fEvalCut = 6.0;
  kd.tmScoreCut = 0.2f;
  kd.using_ML = ml;
  if (ml) {
    kd.set_ML_Models_ANN();
    for (auto& s : kd.curTdb->Sbjs) s->_ML_Data.assign(33, 100);
  }
  kd.numTotalSbjs = 6000;  // a conservation profile is made
  kd.filter_SseAatAlign_TMScore(56);
  kd._QryConsProf = kd.conservProfile();
  EXPECT_FALSE(kd._QryConsProf.empty());
  kd.filter_StrSseAacAatAlign(56);
  kd.finalization(8);
  kd.Hits = std::move(kd.curTdb->Sbjs);
  kd.escoreFilter();
  std::vector<HitView> out;
  for (const auto& h : kd.Hits)
    out.push_back({h->aliSize, h->iden, h->aliScore, h->probScore, h->tmpScore, h->qcScore, h->tmQry,
                   h->rmsd, h->eScore, h->QAliPos, h->SAliPos,
                   tdb::decodeSbjFile(h->_SbjFile.span())});
  return out;
}

TEST(LateChain, SameResultsAtOneAndFourThreads) {
  for (const bool ml : {false, true}) {
    SCOPED_TRACE(ml);
    const auto one = runLateChain(1, ml);
    ASSERT_GE(one.size(), 3u);
    EXPECT_EQ(runLateChain(4, ml), one);
  }
}

}  // namespace
}  // namespace algos
