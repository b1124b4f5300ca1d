// The early search stages: the word-matching screen, the initial alignment stage, the
// SSE/AAT filter with its light form, and group dissolving, on real structures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/query_state.h"
#include "engine/records.h"
#include "engine/stage_frame.h"
#include "engine/tdb_reader.h"
#include "ml/dtree.h"
#include "ml/models.h"
#include "prot/codes.h"
#include "prot/matrix.h"
#include "prot/readers.h"
#include "tdb_fixture.h"
#include "zu/numeric.h"

namespace algos {
namespace {

std::string dataPath(const std::string& rel) { return std::string(KORVU_TEST_DATA) + "/" + rel; }

// The query as initialisation prepares it: built-in matrices, codes, score tables.
void prepareQuery(KorvuData& kd, const std::string& file, std::int16_t wordSize) {
  const prot::StructureData sd = prot::AaSeqCaTorsionAngles(file);
  ASSERT_FALSE(sd.seq.empty()) << file;
  korvu_test::UseQuery(kd, sd);
  kd.wordSize = wordSize;
  kd.scoringMatrixDerivedData();
}

// The settings initialisation derives, for a search of numTotalSbjs subjects.
void settle(KorvuData& kd, double evalCut, bool minorFilters, std::int64_t required) {
  kd.evalCut = evalCut;
  kd.fEvalCut = std::max(std::log(evalCut) * 0.4342944819032518, 0.0);
  kd.eScaling = std::sqrt(static_cast<double>(kd.qrySize) / 320.0);
  kd.numRequiredHomologs = std::min(required, kd.numTotalSbjs);
  kd.sorting = kd.numRequiredHomologs < kd.numTotalSbjs;
  kd.using_minFilters = minorFilters;
  kd.using_ML = false;
  kd.multiSbjs = true;
  kd.runningMode = 1;
  kd.dbScale = 1;
}

// File mode: the subject files loaded by the engine's own loader.
std::unique_ptr<KorvuData> fileSearch(const std::string& query,
                                      const std::vector<std::string>& subjects,
                                      std::int64_t threads) {
  auto kd = std::make_unique<KorvuData>();
  prepareQuery(*kd, query, 6);
  kd->TdbSet.push_back(std::make_shared<tdbData>());
  kd->setCurrentTdb(0);
  for (const std::string& p : subjects) kd->curTdb->_SbjChainFiles.emplace_back(p.begin(), p.end());
  kd->numThreads = threads;
  kd->setDiskSbjs();
  return kd;
}

// Base name of a file-mode subject's path.
std::string baseName(const SbjData& s) {
  const std::string p = decodeSbjFile(s._SbjFile.span());
  return p.substr(p.find_last_of('/') + 1);
}

std::vector<std::string> names(const KorvuData& kd) {
  std::vector<std::string> out;
  for (const auto& s : kd.curTdb->Sbjs) out.push_back(baseName(*s));
  return out;
}

// Globins (the first six, d1itha_ with C-alpha atoms only) and unrelated chains.
std::vector<std::string> mixedSubjects() {
  return {dataPath("globins/d1mbaa_"),  dataPath("globins/d1asha_"),  dataPath("globins/d2gdma_"),
          dataPath("globins/d1ecaa_"),  dataPath("globins/d1b0ba_"),  dataPath("tmref/d1itha_.pdb"),
          dataPath("1A8O.pdb"),         dataPath("1orc.pdb"),         dataPath("1LCD.pdb"),
          dataPath("1lzh.pdb.gz"),      dataPath("tmref/1tim_A.pdb"), dataPath("tmref/2beg_A.pdb"),
          dataPath("tmref/1sp1_A.pdb"), dataPath("tmref/1hel_A.pdb"), dataPath("tmref/hivp_A.pdb")};
}

// A subject held in memory: the first n residues of the query's own codes.
std::unique_ptr<SbjData> querySlice(const KorvuData& kd, std::size_t n) {
  auto s = std::make_unique<SbjData>();
  s->sbjSize = static_cast<std::int16_t>(n);
  s->memCache = std::make_unique<memCacheData>();
  s->memCache->_SbjAacSeq.assign(kd.QryAacSeq.begin(), kd.QryAacSeq.begin() + n);
  s->memCache->_SbjSseSeq.assign(kd._QrySseSeq.begin(), kd._QrySseSeq.begin() + n);
  s->memCache->_SbjKorvuSeq.assign(kd._QryKorvuSeq.begin(), kd._QryKorvuSeq.begin() + n);
  s->validKorvuSeq = true;
  return s;
}

std::unique_ptr<KorvuData> memorySearch(std::int16_t wordSize) {
  auto kd = std::make_unique<KorvuData>();
  prepareQuery(*kd, dataPath("globins/d1mbaa_"), wordSize);
  kd->TdbSet.push_back(std::make_shared<tdbData>());
  kd->setCurrentTdb(0);
  kd->using_memCache = true;
  return kd;
}

// ---- word-matching screen ------------------------------------------------------------

TEST(ScreenCurves, ValuesAtOne) {
  // Same size and compositions as the query: A1 = M = T = 1.
  EXPECT_NEAR(screenCurveP1(1.0), 0.987887, 5e-7);
  EXPECT_NEAR(screenCurveP2(1.0), 0.994081, 5e-7);
  EXPECT_NEAR(screenCurveP3(1.0), 1.0019, 5e-5);  // above 1: -log2 is negative
}

TEST(WordWalk, WindowRule) {
  const auto codes = [](std::string_view letters) {
    zu::Bytes b;
    for (char c : letters) b.push_back(c == 'H' ? 1 : c == 'E' ? 2 : c == 'T' ? 3 : 0);
    return b;
  };
  const auto words = [&](std::initializer_list<std::string_view> ws) {
    std::vector<wordCountScore> out;
    int score = 1;
    for (std::string_view w : ws) out.push_back({codes(w), score++, 1});
    return out;
  };
  struct Case {
    const char* what;
    std::vector<wordCountScore> words;
    std::string_view sbj;
    std::int32_t hits, misses, sum;
    std::size_t rest;
  };
  const Case cases[] = {
      // hit, hit (rest HHHHCCCEEEEE), miss (CCEEE at 5), uncounted miss (absent;
      // window 9), hit (EEEEE at 7): rest EEEE.
      {"worked example", words({"HHHHH", "HHHHH", "CCEEE", "TTTTT", "EEEEE"}), "HHHHHHCCCEEEEE",
       3, 1, 1 + 2 + 5, 4},
      {"position 4 is inside the window", words({"EEEEE"}), "CCCCEEEEE", 1, 0, 1, 4},
      {"position 5 right after a hit is a miss", words({"CCCCC", "EEEEE"}), "CCCCCCEEEEE", 1, 1,
       1, 10},
      {"one miss opens positions 0 to 6", words({"TTTTT", "EEEEE"}), "CCCCCCEEEEE", 1, 1, 2, 4},
      {"one miss, position 7 still misses", words({"TTTTT", "EEEEE"}), "CCCCCCCEEEEE", 0, 1, 0,
       12},
      {"two misses open positions 0 to 8", words({"TTTTT", "TTTTT", "EEEEE"}), "CCCCCCCCEEEEE", 1,
       1, 3, 4},
      {"misses after a hit count again", words({"TTTTT", "CCCCC", "TTTTT"}), "CCCCC", 1, 2, 2, 4},
      {"a word longer than the rest", words({"CCCCCC"}), "CCCCC", 0, 1, 0, 5},
      {"no words", {}, "CCCCC", 0, 0, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WordWalk w = orderedWordWalk(codes(c.sbj), c.words);
    EXPECT_EQ(w.hits, c.hits);
    EXPECT_EQ(w.misses, c.misses);
    EXPECT_EQ(w.sum, c.sum);
    EXPECT_EQ(w.restLen, c.rest);
  }
}

TEST(Screen, QueryAgainstItself) {
  for (const std::int16_t wordSize : {std::int16_t{5}, std::int16_t{6}}) {
    SCOPED_TRACE(wordSize);
    auto kd = memorySearch(wordSize);
    settle(*kd, 10.0, true, 500);
    kd->using_ML = true;  // the feature bytes; no vote is asked for here
    auto s = querySlice(*kd, static_cast<std::size_t>(kd->qrySize));
    const double x = stageFactor(16.0, 4.2, kd->fEvalCut, kd->eScaling);
    ASSERT_TRUE(kd->sbjWordMatchPassed(*s, x));
    // Every base word is found, and found in order: U = sum1 = B, W1 = 1, X1 = 0.
    const zu::Bytes& f = s->_ML_Data;
    ASSERT_EQ(f.size(), 28u);
    EXPECT_EQ(f[0], f[1]);
    EXPECT_EQ(f[2], 255);  // L = 1
    for (int k = 3; k <= 15; ++k) EXPECT_EQ(f[k], 0) << k;  // no composition difference
    EXPECT_EQ(f[16], 255);
    EXPECT_EQ(f[17], 255);
    EXPECT_EQ(f[18], 255);  // W1
    EXPECT_EQ(f[19], 0);    // X1
    EXPECT_EQ(f[20], 255);  // fU
    EXPECT_EQ(f[21], 255);  // f1
    EXPECT_EQ(f[22], wordSize == 5 ? 128 : 153);  // wordSize / 10
    EXPECT_GT(s->probScore, 0.99f);
    EXPECT_FALSE(std::isnan(s->tmpScore));
  }
}

TEST(Screen, SizeTest) {
  auto kd = memorySearch(6);
  settle(*kd, 1e30, false, 500);
  const double x = stageFactor(16.0, 4.2, kd->fEvalCut, kd->eScaling);
  auto at = querySlice(*kd, 6), below = querySlice(*kd, 5);
  EXPECT_FALSE(kd->sbjWordMatchPassed(*below, x));
  // Six residues is tested, and passes the curves with so generous a cut.
  EXPECT_TRUE(kd->sbjWordMatchPassed(*at, x));
}

// Word fractions divide by S - 4 and S - 4 - wordSize and by the query's base-word
// total; none of them may turn a score into NaN.
TEST(Screen, NoNaNFromZeroOrNegativeDivisors) {
  auto kd = memorySearch(4);
  settle(*kd, 1e30, false, 500);
  const double x = stageFactor(16.0, 4.2, kd->fEvalCut, kd->eScaling);
  kd->using_ML = true;
  for (std::size_t n = 1; n <= 60; ++n) {
    SCOPED_TRACE(n);
    auto s = querySlice(*kd, n);
    const bool pass = kd->sbjWordMatchPassed(*s, x);
    if (n == 4 || n == 8) {
      EXPECT_FALSE(pass);  // S - 4 = 0, S - 4 - wordSize = 0
    }
    if (!pass) continue;
    EXPECT_TRUE(std::isfinite(s->probScore));
    EXPECT_TRUE(std::isfinite(s->tmpScore));
  }
  // More runs of misses than positions (X1 = 7 / 6): the product under the eighth root
  // turns negative.
  {
    auto many = memorySearch(4);
    settle(*many, 1e30, false, 500);
    many->_QrySseBaseWordScores.clear();
    const zu::Bytes turns(5, 3), coils(5, 0);
    for (int k = 0; k < 6; ++k) {
      many->_QrySseBaseWordScores.push_back({turns, 290, 1});
      many->_QrySseBaseWordScores.push_back({coils, 130, 1});
    }
    many->_QrySseBaseWordScores.push_back({turns, 290, 1});
    auto s = std::make_unique<SbjData>();
    s->sbjSize = 10;
    s->memCache = std::make_unique<memCacheData>();
    s->memCache->_SbjSseSeq.assign(10, 0);
    s->memCache->_SbjAacSeq.assign(10, 1);
    const WordWalk w = orderedWordWalk(s->memCache->_SbjSseSeq, many->_QrySseBaseWordScores);
    ASSERT_EQ(w.misses, 7);
    ASSERT_EQ(w.hits, 6);
    EXPECT_FALSE(many->sbjWordMatchPassed(*s, x));
    EXPECT_FALSE(std::isnan(s->probScore));
  }
  // A query shorter than five residues has no base word (B = 0).
  auto tiny = std::make_unique<KorvuData>();
  prepareQuery(*tiny, dataPath("globins/d1mbaa_"), 2);
  tiny->QryAacSeq.resize(4);
  tiny->QryCAs.resize(4);
  tiny->qrySize = 4;
  tiny->qryEnd = 5;
  tiny->_QryKorvuSeq.resize(4);
  tiny->scoringMatrixDerivedData();
  ASSERT_EQ(tiny->qrySseBaseWordsTotalScore, 0);
  settle(*tiny, 1e30, false, 500);
  auto s = querySlice(*kd, 20);
  EXPECT_FALSE(tiny->sbjWordMatchPassed(*s, 1.0));
}

TEST(Screen, VoteTestUpdate) {
  KorvuData kd;
  kd.evalCut = 10.0;
  const KorvuData::NetVote yes{3, 0.8f}, none{0, 0.8f};
  struct Case {
    const char* what;
    bool minor;
    const KorvuData::NetVote* vote;
    float p, want;
    double x;
    bool pass;
  };
  const float upd = static_cast<float>(std::cbrt(double(0.9f * 0.8f * 0.8f)));
  const Case cases[] = {
      {"no networks: unchanged", true, nullptr, 0.9f, 0.9f, 1.0, true},
      {"networks: cbrt(p m m)", true, &yes, 0.9f, upd, 1.0, true},
      {"zero votes rejected with minor filters", true, &none, 0.9f, 0.9f, 1.0, false},
      {"zero votes updated without them", false, &none, 0.9f, upd, 1.0, true},
      // -ln(0.9) = 0.1054 (natural log in this stage; log2 would give 0.152).
      {"0.1054 * 94 = 9.9 passes", true, nullptr, 0.9f, 0.9f, 94.0, true},
      {"0.1054 * 96 = 10.1 fails", true, nullptr, 0.9f, 0.9f, 96.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kd.using_minFilters = c.minor;
    SbjData s;
    s.probScore = c.p;
    EXPECT_EQ(kd.voteTest_WordMatching(s, c.vote, c.x), c.pass);
    if (c.pass || c.vote == nullptr) {
      EXPECT_EQ(s.probScore, c.want);
    }
  }
}

// The packed word search the stage prepares gives the plain search's results bit for
// bit: on real chains, on slices of the query and on random strings with runs.
TEST(Screen, PackedWordsMatchThePlainSearch) {
  for (const std::int16_t wordSize : {std::int16_t{3}, std::int16_t{6}}) {
    SCOPED_TRACE(wordSize);
    auto kd = fileSearch(dataPath("globins/d1mbaa_"), mixedSubjects(), 1);
    kd->wordSize = wordSize;
    kd->scoringMatrixDerivedData();
    settle(*kd, 1e30, false, 500);
    kd->using_ML = true;
    std::mt19937 rng(11);
    for (int k = 0; k < 200; ++k) {
      auto s = querySlice(*kd, static_cast<std::size_t>(20 + k % 120));
      zu::Bytes& sse = s->memCache->_SbjSseSeq;
      if (k % 2) {
        std::uint8_t c = 0;
        for (auto& v : sse) {
          if (rng() % 6 == 0) c = static_cast<std::uint8_t>(rng() % 4);
          v = c;
        }
      }
      kd->curTdb->Sbjs.push_back(std::move(s));
    }
    const double x = stageFactor(16.0, 4.2, kd->fEvalCut, kd->eScaling);
    int reachedWords = 0;
    for (const auto& s : kd->curTdb->Sbjs) {
      SbjData plain = SbjData();
      plain.sbjSize = s->sbjSize;
      plain.memCache = std::make_unique<memCacheData>(*s->memCache);
      kd->_ScreenWordKeys = {};
      const bool a = kd->sbjWordMatchPassed(plain, x);
      kd->prepareScreenWords();
      const bool b = kd->sbjWordMatchPassed(*s, x);
      ASSERT_EQ(a, b);
      EXPECT_EQ(plain.probScore, s->probScore);
      EXPECT_EQ(plain.tmpScore, s->tmpScore);
      EXPECT_EQ(plain._ML_Data, s->_ML_Data);
      reachedWords += a;
    }
    EXPECT_GT(reachedWords, 100);
  }
}

TEST(Screen, RealStructures) {
  auto kd = fileSearch(dataPath("globins/d1mbaa_"), mixedSubjects(), 1);
  settle(*kd, 10.0, true, 500);
  kd->screen_WordMatching();
  // The six globins pass; none of the unrelated chains does. Not sorted: all wanted.
  EXPECT_EQ(names(*kd), (std::vector<std::string>{"d1mbaa_", "d1asha_", "d2gdma_", "d1ecaa_",
                                                   "d1b0ba_", "d1itha_.pdb"}));
  for (const auto& s : kd->curTdb->Sbjs) {
    SCOPED_TRACE(baseName(*s));
    EXPECT_GT(s->probScore, 0.99f);
    EXPECT_GT(s->tmpScore, 0.0f);
  }
  // Sorted by the word score when fewer hits are wanted: the query itself first.
  auto sorted = fileSearch(dataPath("globins/d1mbaa_"), mixedSubjects(), 1);
  settle(*sorted, 10.0, true, 3);
  sorted->screen_WordMatching();
  ASSERT_EQ(sorted->curTdb->Sbjs.size(), 6u);  // fewer than 500: no cut
  EXPECT_EQ(baseName(*sorted->curTdb->Sbjs[0]), "d1mbaa_");
  for (std::size_t k = 1; k < 6; ++k)
    EXPECT_GE(sorted->curTdb->Sbjs[k - 1]->tmpScore, sorted->curTdb->Sbjs[k]->tmpScore);
}

TEST(Screen, WithoutMinorFiltersOnlySizeAndCurves) {
  auto kd = fileSearch(dataPath("globins/d1mbaa_"), mixedSubjects(), 1);
  settle(*kd, 1e6, false, 500);
  const double x = stageFactor(16.0, 4.2, kd->fEvalCut, kd->eScaling);
  // With so wide a cut the curves pass everyone, unrelated chains included...
  for (const auto& s : kd->curTdb->Sbjs) {
    SCOPED_TRACE(baseName(*s));
    EXPECT_TRUE(kd->sbjWordMatchPassed(*s, x));
  }
  // ...but the vote test's probability test still follows: the amyloid fragment
  // (p3 = 0.0024) fails it. (1LCD.pdb, whose DNA strands are passed over, is read as
  // its 51-residue protein chain and passes.)
  kd->screen_WordMatching();
  EXPECT_EQ(kd->curTdb->Sbjs.size(), mixedSubjects().size() - 1);
  for (const auto& s : kd->curTdb->Sbjs) EXPECT_NE(baseName(*s), "2beg_A.pdb");
}

// ---- initial alignment stage ---------------------------------------------------------

TEST(InitAlign, KorvuCodesUsability) {
  auto kd = memorySearch(6);
  settle(*kd, 10.0, false, 500);
  struct Case {
    std::size_t n, undefined;
    bool usable;
  };
  const Case cases[] = {{20, 1, true}, {200, 11, true}, {100, 6, false}, {100, 5, true},
                        {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.undefined << " of " << c.n);
    auto s = querySlice(*kd, std::min<std::size_t>(c.n, kd->qrySize));
    s->memCache->_SbjKorvuSeq.assign(c.n, 5);
    for (std::size_t k = 0; k < c.undefined; ++k) s->memCache->_SbjKorvuSeq[k * 3] = 24;
    s->validKorvuSeq = false;
    const bool aligned = kd->korvuSeqAlign(*s, 130, 50);
    EXPECT_EQ(s->validKorvuSeq, c.usable);
    EXPECT_EQ(aligned, c.usable);
  }
}

TEST(InitAlign, VoteTestUpdate) {
  KorvuData kd;
  kd.evalCut = 10.0;
  kd.using_minFilters = true;
  SbjData s;
  s.probScore = 0.5f;
  const KorvuData::NetVote v{2, 0.7f};
  EXPECT_TRUE(kd.voteTest_InitAlign(s, &v, 1.0));
  EXPECT_EQ(s.probScore, 0.01f * 0.5f + 0.99f * 0.7f);
  s.probScore = 0.5f;
  EXPECT_TRUE(kd.voteTest_InitAlign(s, nullptr, 10.0));  // -log2(0.5) * 10 = 10: passes
  EXPECT_EQ(s.probScore, 0.5f);
  EXPECT_FALSE(kd.voteTest_InitAlign(s, nullptr, 10.01));
  const KorvuData::NetVote none{0, 0.7f};
  EXPECT_FALSE(kd.voteTest_InitAlign(s, &none, 1.0));
}

TEST(InitAlign, AutomaticModeSwitch) {
  struct Case {
    std::uint8_t before;
    std::size_t start, now;
    std::uint8_t after;
  };
  const Case cases[] = {{3, 1000, 860, 2}, {3, 1000, 850, 3}, {1, 1000, 140, 2},
                        {1, 1000, 150, 1}, {2, 1000, 10, 2},  {2, 1000, 1000, 2},
                        {1, 1000, 0, 2},   {1, 0, 0, 1}};
  KorvuData kd;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.before) << ": " << c.now << " of " << c.start);
    kd.runningMode = c.before;
    kd.switchRunningMode(c.start, c.now);
    EXPECT_EQ(kd.runningMode, c.after);
  }
}

// The switch counts the survivors of the vote pass before the cut: 600 of 600 pass
// (100 %), the cut then keeps 500 (83 %, which alone would not switch). Only an
// automatic mode switches.
TEST(InitAlign, ModeSwitchCountsBeforeTheCut) {
  for (const bool automatic : {true, false}) {
    SCOPED_TRACE(automatic);
    auto kd = memorySearch(6);
    for (int k = 0; k < 600; ++k) {
      auto s = querySlice(*kd, static_cast<std::size_t>(60 + (k * 37) % 86));
      s->probScore = 1.0f;
      kd->curTdb->Sbjs.push_back(std::move(s));
    }
    kd->numTotalSbjs = kd->curTdb->numSbjs = 600;
    settle(*kd, 1e30, false, 10);
    kd->runningMode = 3;
    kd->autoRunningMode = automatic;
    kd->screen_InitAlign();
    ASSERT_EQ(kd->curTdb->Sbjs.size(), 500u);
    EXPECT_EQ(kd->runningMode, automatic ? 2 : 3);
  }
}

TEST(InitAlign, RealStructures) {
  auto kd = fileSearch(dataPath("globins/d1mbaa_"), mixedSubjects(), 1);
  settle(*kd, 10.0, true, 500);
  kd->screen_WordMatching();
  kd->screen_InitAlign();
  ASSERT_EQ(kd->curTdb->Sbjs.size(), 6u);
  const SbjData& self = *kd->curTdb->Sbjs[0];
  ASSERT_EQ(baseName(self), "d1mbaa_");
  // The query against itself: gap free on the korvu codes, scoring the reference.
  EXPECT_EQ(self.aliSize, kd->qrySize);
  EXPECT_EQ(self.aliScore, static_cast<std::int32_t>(kd->bestKorvuScore));
  EXPECT_EQ(self.eScore, 1.0);
  EXPECT_FLOAT_EQ(self.tmpScore, 1.0f);
  // The C-alpha-only globin has no usable korvu codes: aligned on SSE codes.
  const SbjData& ca = *kd->curTdb->Sbjs[5];
  ASSERT_EQ(baseName(ca), "d1itha_.pdb");
  EXPECT_FALSE(ca.validKorvuSeq);
  EXPECT_GT(ca.aliSize, 0);
  EXPECT_DOUBLE_EQ(ca.eScore, std::min(1.0, std::exp2(ca.aliScore / kd->bestSseScore - 1.0)));
  for (const auto& s : kd->curTdb->Sbjs) {
    SCOPED_TRACE(baseName(*s));
    const StageQuality q = kd->stageQualityScore(*s);
    EXPECT_EQ(s->tmpScore, q.s6);
    EXPECT_GT(q.a, 0.9f);
  }
}

// A korvu alignment without a single pair (local alignment, every pair scoring
// negatively) falls back to the SSE codes, and its e-score is then taken against the
// SSE reference, not the korvu one.
TEST(InitAlign, EmptyKorvuAlignmentFallsBackToSse) {
  auto kd = memorySearch(6);
  auto s = querySlice(*kd, static_cast<std::size_t>(kd->qrySize));
  s->memCache->_SbjKorvuSeq.assign(s->memCache->_SbjKorvuSeq.size(), 0);  // '*': -4.0 to all
  s->probScore = 1.0f;  // as if the screen had passed it
  kd->curTdb->Sbjs.push_back(std::move(s));
  kd->numTotalSbjs = kd->curTdb->numSbjs = 1;
  settle(*kd, 1e30, false, 1);
  kd->filterDp = 1;
  SbjData probe;
  probe.sbjSize = kd->qrySize;
  probe.memCache = std::make_unique<memCacheData>(*kd->curTdb->Sbjs[0]->memCache);
  ASSERT_FALSE(kd->korvuSeqAlign(probe, 130, 50));
  ASSERT_TRUE(kd->sseSeqAlign(probe, 90, 25));  // the Smith-Waterman SSE gap costs
  kd->screen_InitAlign();
  ASSERT_EQ(kd->curTdb->Sbjs.size(), 1u);
  const SbjData& got = *kd->curTdb->Sbjs[0];
  EXPECT_EQ(got.aliScore, probe.aliScore);
  EXPECT_EQ(got.aliSize, probe.aliSize);
  EXPECT_EQ(got.QAliPos, probe.QAliPos);
  EXPECT_EQ(got.eScore, 1.0);  // the query's own SSE codes reach the SSE reference
  EXPECT_LT(stageEScore(got.aliScore, kd->bestKorvuScore), 1.0);
}

// ---- SSE/AAT filter ------------------------------------------------------------------

TEST(SseAat, PositionScoreMatrix) {
  auto kd = fileSearch(dataPath("globins/d1mbaa_"), {dataPath("globins/d1asha_")}, 1);
  SbjData& s = *kd->curTdb->Sbjs[0];
  const zu::Bytes sse = kd->sseSeq(s);
  const zu::Bytes aat = prot::MakeAatSeq(kd->SbjAacSeq(s));
  const DPSMatrix m = kd->generate_SseAatDPSM(s, sse);
  ASSERT_EQ(m.rows, kd->qrySize);
  ASSERT_EQ(m.cols, s.sbjSize);
  for (std::int32_t i = 0; i < m.rows; i += 7)
    for (std::int32_t k = 0; k < m.cols; k += 5) {
      SCOPED_TRACE(::testing::Message() << i << "," << k);
      EXPECT_EQ(m.row(i)[k], 3 * kd->_AatSMQ[i][aat[k]] + kd->_SseSMQ[i][sse[k]]);
    }
  // The query's own codes: the diagonal sums to the reference score.
  auto self = querySlice(*kd, static_cast<std::size_t>(kd->qrySize));
  const DPSMatrix d = kd->generate_SseAatDPSM(*self, self->memCache->_SbjSseSeq);
  std::int64_t diag = 0;
  for (std::int32_t i = 0; i < d.rows; ++i) diag += d.row(i)[i];
  EXPECT_EQ(static_cast<double>(diag), kd->bestSseAatScore);
}

TEST(SseAat, VoteTestUpdate) {
  KorvuData kd;
  kd.evalCut = 10.0;
  SbjData s;
  s.probScore = 0.6f;
  s.tmpScore = 0.6f;
  EXPECT_TRUE(kd.voteTest_SseAat(s, nullptr, 1.0));
  EXPECT_NEAR(s.probScore, 0.6f, 1e-6f);  // cbrt(p * p * t) with p = t
  s.probScore = 0.5f;
  s.tmpScore = 0.25f;
  kd.voteTest_SseAat(s, nullptr, 1.0);
  EXPECT_EQ(s.probScore, static_cast<float>(std::cbrt(double(0.5f * 0.5f * 0.25f))));
  s.probScore = 0.5f;
  const KorvuData::NetVote v{1, 0.9f};
  kd.voteTest_SseAat(s, &v, 1.0);
  const float m7 = static_cast<float>(std::pow(double(0.9f), 7.0));
  EXPECT_EQ(s.probScore, static_cast<float>(std::pow(double(m7 * 0.5f), 0.125)));
}

TEST(SseAat, RealStructures) {
  auto kd = fileSearch(dataPath("globins/d1mbaa_"), mixedSubjects(), 1);
  settle(*kd, 10.0, true, 500);
  kd->screen_WordMatching();
  kd->screen_InitAlign();
  kd->filter_SseAatAlign();
  ASSERT_EQ(kd->curTdb->Sbjs.size(), 6u);
  const SbjData& self = *kd->curTdb->Sbjs[0];
  ASSERT_EQ(baseName(self), "d1mbaa_");
  // Along the DPSM's diagonal: the reference score and e-score 1.
  EXPECT_EQ(self.aliSize, kd->qrySize);
  EXPECT_EQ(self.aliScore, static_cast<std::int32_t>(kd->bestSseAatScore));
  EXPECT_EQ(self.eScore, 1.0);
  for (const auto& s : kd->curTdb->Sbjs) {
    SCOPED_TRACE(baseName(*s));
    EXPECT_DOUBLE_EQ(s->eScore, stageEScore(s->aliScore, kd->bestSseAatScore));
    EXPECT_GT(s->probScore, 0.5f);
    EXPECT_LE(s->probScore, 1.01f);
  }
}

TEST(SseAat, QuickModeOnlyRescores) {
  auto kd = fileSearch(dataPath("globins/d1mbaa_"), mixedSubjects(), 1);
  settle(*kd, 10.0, true, 2);
  kd->screen_WordMatching();
  kd->screen_InitAlign();
  std::vector<std::int32_t> scores;
  std::vector<zu::Ints> bits;
  for (const auto& s : kd->curTdb->Sbjs) {
    scores.push_back(s->aliScore);
    bits.push_back(s->QAliPos);
  }
  const std::vector<std::string> before = names(*kd);
  kd->runningMode = 3;
  kd->filter_SseAatAlign();
  EXPECT_EQ(names(*kd), before);
  for (std::size_t k = 0; k < scores.size(); ++k) {
    const SbjData& s = *kd->curTdb->Sbjs[k];
    EXPECT_EQ(s.aliScore, scores[k]);
    EXPECT_EQ(s.QAliPos, bits[k]);
    EXPECT_EQ(s.tmpScore, kd->stageQualityScore(*kd->curTdb->Sbjs[k]).s6);
  }
}

TEST(SseAat, PairwiseKeepsTheSubject) {
  auto kd = fileSearch(dataPath("globins/d1mbaa_"), {dataPath("tmref/1tim_A.pdb")}, 1);
  settle(*kd, 1e10, false, 1);
  kd->multiSbjs = false;
  kd->filter_SseAatAlign();
  ASSERT_EQ(kd->curTdb->Sbjs.size(), 1u);
  const SbjData& s = *kd->curTdb->Sbjs[0];
  // probScore = tmpScore, then cbrt(p * p * t) = p up to rounding.
  EXPECT_NEAR(s.probScore, s.tmpScore, 1e-6f);
}

// ---- sort and keep rule inside the stages --------------------------------------------

// 600 subjects (slices of the query) and 10 wanted: the stage sorts and keeps 500,
// or with making_pssm sorts and keeps all; without sorting nothing moves.
TEST(StageKeep, SortCutAndProfiles) {
  struct Case {
    const char* what;
    bool sorting, makingPssm;
    std::size_t kept;
    bool sorted;
  };
  const Case cases[] = {{"sort and cut", true, false, 500, true},
                        {"making_pssm sorts, does not cut", true, true, 600, true},
                        {"sorting off", false, false, 600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto kd = memorySearch(6);
    for (int k = 0; k < 600; ++k) {
      auto s = querySlice(*kd, static_cast<std::size_t>(60 + (k * 37) % 86));
      s->probScore = 1.0f;  // as if the screen had passed it
      kd->curTdb->Sbjs.push_back(std::move(s));
    }
    kd->numTotalSbjs = kd->curTdb->numSbjs = 600;
    settle(*kd, 1e30, false, 10);
    kd->sorting = c.sorting;
    kd->making_pssm = c.makingPssm;
    kd->screen_InitAlign();
    const SbjList& l = kd->curTdb->Sbjs;
    ASSERT_EQ(l.size(), c.kept);
    bool descending = true;
    for (std::size_t k = 1; k < l.size(); ++k)
      descending = descending && l[k - 1]->aliScore >= l[k]->aliScore;
    EXPECT_EQ(descending, c.sorted);
    if (!c.sorted) {
      for (std::size_t k = 0; k < l.size(); ++k)
        EXPECT_EQ(l[k]->sbjSize, static_cast<std::int16_t>(60 + (k * 37) % 86));
    }
  }
}

// The keep divisor of each stage and kind of dynamic programming: 500 hits wanted of a
// sub-database of 1,000,000 subjects (h = 500) keep 1565 after the screen, 1354 or
// 1221 after the initial alignment and 910 or 945 after the SSE/AAT filter.
TEST(StageKeep, DivisorByStageAndAlignmentKind) {
  struct Case {
    const char* what;
    int stage;
    std::uint8_t filterDp;
    std::size_t kept;
  };
  const Case cases[] = {{"screen", 0, 0, 1565},
                        {"initial alignment, Needleman-Wunsch", 1, 0, 1354},
                        {"initial alignment, Smith-Waterman", 1, 1, 1221},
                        {"SSE/AAT filter, Needleman-Wunsch", 2, 0, 910},
                        {"SSE/AAT filter, Smith-Waterman", 2, 1, 945}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto kd = memorySearch(6);
    for (int k = 0; k < 1600; ++k) {
      auto s = querySlice(*kd, static_cast<std::size_t>(kd->qrySize - k % 40));
      s->probScore = 1.0f;
      kd->curTdb->Sbjs.push_back(std::move(s));
    }
    kd->numTotalSbjs = kd->curTdb->numSbjs = 1000000;
    settle(*kd, 1e6, false, 500);
    kd->filterDp = c.filterDp;
    kd->numThreads = 4;
    if (c.stage == 0) kd->screen_WordMatching();
    if (c.stage == 1) kd->screen_InitAlign();
    if (c.stage == 2) kd->filter_SseAatAlign();
    EXPECT_EQ(kd->curTdb->Sbjs.size(), c.kept);
  }
}

// ---- the chain at 1 and 4 threads ----------------------------------------------------

struct Snapshot {
  std::string name;
  std::int16_t aliSize;
  std::int32_t aliScore;
  float probScore, tmpScore;
  double eScore;
  zu::Ints q, s;
  zu::Bytes ml;
  bool operator==(const Snapshot&) const = default;
};

std::vector<Snapshot> runChain(std::int64_t threads, bool minor, double evalCut, bool ml) {
  auto kd = fileSearch(dataPath("globins/d1mbaa_"), mixedSubjects(), threads);
  settle(*kd, evalCut, minor, 500);
  kd->numThreads = threads;
  if (ml) {
    // One network list per worker; the votes must not depend on which worker ran.
    kd->using_ML = true;
    kd->set_ML_Models_DT();
    kd->set_ML_Models_ANN();
  }
  kd->screen_WordMatching();
  kd->screen_InitAlign();
  kd->filter_SseAatAlign();
  std::vector<Snapshot> out;
  for (const auto& s : kd->curTdb->Sbjs)
    out.push_back({baseName(*s), s->aliSize, s->aliScore, s->probScore, s->tmpScore, s->eScore,
                   s->QAliPos, s->SAliPos, s->_ML_Data});
  return out;
}

TEST(Threads, SameResultsAtOneAndFour) {
  for (const bool ml : {false, true}) {
    for (const bool minor : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "ML " << ml << " minor filters " << minor);
      const std::vector<Snapshot> one = runChain(1, minor, minor ? 10.0 : 1e6, ml);
      const std::vector<Snapshot> four = runChain(4, minor, minor ? 10.0 : 1e6, ml);
      ASSERT_FALSE(one.empty());
      EXPECT_TRUE(one == four);
    }
  }
}

// ---- database mode: groups ----------------------------------------------------------

std::unique_ptr<KorvuData> dbSearch(const std::string& db) {
  auto kd = std::make_unique<KorvuData>();
  kd->using_targetDb = true;
  const std::vector<std::string> subDbs = getSubDBList(db);
  for (std::size_t i = 0; i < subDbs.size(); ++i) {
    auto t = std::make_shared<tdbData>();
    t->tdbId = static_cast<std::uint16_t>(i);
    t->targetDb = subDbs[i];
    kd->TdbSet.push_back(t);
  }
  kd->setCurrentTdb(0);
  return kd;
}

TEST(Dissolve, MembersGetCopiesAfterTheirRepresentatives) {
  fx::TempDir dir;
  std::vector<fx::Entry> entries;
  for (int k = 0; k < 6; ++k) entries.push_back(fx::MakeEntry("e" + std::to_string(k), 10, k));
  // Groups: 0 = {e0, e2, e5}, 1 = {e1, e4}, 2 = {e3}; the first entry represents.
  fx::WriteSubDb(dir / "db", entries, true, std::vector<std::uint32_t>{0, 1, 0, 2, 1, 0, 3});
  for (const bool withSup : {true, false}) {
    for (const bool sorting : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "superposition " << withSup << " sorting " << sorting);
      auto kd = dbSearch(dir / "db");
      ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
      kd->setSubDbSbjs();
      tdbData& tdb = *kd->curTdb;
      ASSERT_EQ(tdb.Sbjs.size(), 3u);
      kd->numRequiredHomologs = 1;
      kd->sorting = sorting;
      SbjData& r0 = *tdb.Sbjs[0];
      r0.aliScore = 10;
      r0.probScore = 0.5f;
      r0.eScore = 0.25;
      r0.tmpScore = 0.3f;
      r0.aliSize = 7;
      r0.tmQry = 0.4f;
      r0._ML_Data = {1, 2, 3};
      r0.QAliPos = {0xFF};
      r0.SAliPos = {0x0F, 0x01};
      r0.detail = std::make_unique<DetailData>();
      r0.detail->tmSbj = 0.9f;
      r0.detail->T = {1.0f, 2.0f, 3.0f};
      r0.detail->R[1][2] = 0.5f;
      tdb.Sbjs[2]->aliScore = 30;
      kd->rejectSbj(1, true);  // group 1 leaves with its representative
      kd->compactValidSbjs();
      kd->numThreads = 2;
      kd->filter_dissolveSbjGroups(withSup);

      EXPECT_TRUE(tdb.SbjGroups.empty());
      std::vector<std::int64_t> order;
      for (const auto& s : tdb.Sbjs) order.push_back(s->sbjFilePos / 10);
      // Unsorted: representatives e0, e3, then e0's members e2, e5. Sorted by
      // aliScore: e3 (30), then the three of 10 by file position.
      EXPECT_EQ(order, sorting ? std::vector<std::int64_t>({3, 0, 2, 5})
                               : std::vector<std::int64_t>({0, 3, 2, 5}));
      for (const auto& s : tdb.Sbjs) {
        if (s->sbjFilePos != 20 && s->sbjFilePos != 50) continue;
        SCOPED_TRACE(s->sbjFilePos);
        EXPECT_EQ(s->aliScore, 10);
        EXPECT_EQ(s->probScore, 0.5f);
        EXPECT_EQ(s->eScore, 0.25);
        EXPECT_EQ(s->tmpScore, 0.3f);
        EXPECT_EQ(s->aliSize, 7);
        EXPECT_EQ(s->tmQry, 0.4f);
        EXPECT_EQ(s->_ML_Data, zu::Bytes({1, 2, 3}));
        EXPECT_EQ(s->QAliPos, zu::Ints({0xFF}));
        EXPECT_EQ(s->SAliPos, zu::Ints({0x0F, 0x01}));
        EXPECT_EQ(s->sbjSize, 10);  // its own fields stay its own
        if (withSup) {
          ASSERT_TRUE(s->detail);
          EXPECT_EQ(s->detail->T, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
          EXPECT_EQ(s->detail->R[1][2], 0.5f);
          EXPECT_EQ(s->detail->tmSbj, 0.0f);  // TM-scores start at zero
          EXPECT_TRUE(s->detail->sharedTR);  // a copy, not the member's own
        } else {
          EXPECT_FALSE(s->detail);
        }
        // Its own copies: extending them leaves the representative alone.
        s->_ML_Data.push_back(9);
        s->QAliPos[0] = 0;
      }
      for (const auto& s : tdb.Sbjs)
        if (s->sbjFilePos == 0) {
          EXPECT_EQ(s->_ML_Data.size(), 3u);
          EXPECT_EQ(s->QAliPos, zu::Ints({0xFF}));
        }
    }
  }
}

// The cut after dissolving keeps 500 of h = 500 (455 raised to the minimum), also when
// profiles are being made, unlike the cuts of the earlier stages.
TEST(Dissolve, CutAppliesWhenMakingProfiles) {
  for (const bool makingPssm : {false, true}) {
    SCOPED_TRACE(makingPssm);
    KorvuData kd;
    kd.using_targetDb = true;
    kd.TdbSet.push_back(std::make_shared<tdbData>());
    kd.setCurrentTdb(0);
    tdbData& tdb = *kd.curTdb;
    const std::uint32_t reps = 1200;
    std::vector<std::uint32_t> counts(reps, 0);
    for (std::uint32_t g = 0; g < reps; ++g) {
      tdb.Sbjs.push_back(std::make_unique<SbjData>());
      tdb.Sbjs.back()->groupId = g;
      tdb.Sbjs.back()->aliScore = static_cast<std::int32_t>(g % 97);
      tdb.Sbjs.back()->sbjFilePos = g;
    }
    tdb.SbjGroups.assign(SbjList{}, counts);
    kd.numTotalSbjs = tdb.numSbjs = 1000000;
    kd.numRequiredHomologs = 500;
    kd.sorting = true;
    kd.making_pssm = makingPssm;
    kd.numThreads = 3;
    kd.filter_dissolveSbjGroups(false);
    ASSERT_EQ(tdb.Sbjs.size(), 500u);
    EXPECT_EQ(tdb.Sbjs.front()->aliScore, 96);
  }
}

TEST(Dissolve, FileModeChangesNothing) {
  auto kd = fileSearch(dataPath("globins/d1mbaa_"), mixedSubjects(), 1);
  kd->sorting = true;
  kd->numRequiredHomologs = 1;
  const std::vector<std::string> before = names(*kd);
  kd->filter_dissolveSbjGroups(true);
  EXPECT_EQ(names(*kd), before);
}

// A database of real chains with one structure stored twice (a group of two).
void buildMixedDb(const std::string& dir) {
  const std::string copy = dir + "/copy_of_d1asha_";
  fx::WriteBytes(copy, fx::ReadBytes(dataPath("globins/d1asha_")));
  std::vector<std::string> paths = mixedSubjects();
  paths.push_back(copy);
  ASSERT_EQ(fx::BuildDb(dir + "/db", paths, 100, false), "");
}

// Without usable query korvu codes every subject is aligned on SSE codes against the
// SSE reference, and in database mode no subject's korvu codes are ever tested.
TEST(DatabaseChain, UnusableQueryKorvuCodes) {
  fx::TempDir dir;
  buildMixedDb(dir.path());
  auto kd = dbSearch(dir / "db");
  ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
  prepareQuery(*kd, dataPath("globins/d1mbaa_"), 6);
  kd->validQryKorvuSeq = false;
  kd->_QryKorvuSeq.clear();
  kd->setSubDbSbjs();
  settle(*kd, 10.0, true, 500);
  kd->using_ML = true;
  kd->set_ML_Models_DT();
  kd->set_ML_Models_ANN();
  kd->screen_WordMatching();
  ASSERT_FALSE(kd->curTdb->Sbjs.empty());
  std::vector<std::int32_t> sseScores;
  for (const auto& s : kd->curTdb->Sbjs) {
    SbjData probe;
    probe.sbjSize = s->sbjSize;
    probe.memCache = std::make_unique<memCacheData>();
    probe.memCache->_SbjSseSeq = kd->sseSeq(*s);
    kd->sseSeqAlign(probe, 65, 5);
    sseScores.push_back(probe.aliScore);
  }
  kd->screen_InitAlign();
  ASSERT_FALSE(kd->curTdb->Sbjs.empty());
  for (const auto& s : kd->curTdb->Sbjs) {
    EXPECT_FALSE(s->validKorvuSeq);
    EXPECT_EQ(s->_ML_Data[23], 64);
    EXPECT_DOUBLE_EQ(s->eScore, stageEScore(s->aliScore, kd->bestSseScore));
  }
  EXPECT_EQ(kd->curTdb->Sbjs.front()->aliScore, sseScores.front());  // the query itself
}

// The same database through the three stages with the models on.
TEST(DatabaseChain, KorvuUsabilityFeatureBytesAndGroups) {
  fx::TempDir dir;
  buildMixedDb(dir.path());
  auto kd = dbSearch(dir / "db");
  ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
  prepareQuery(*kd, dataPath("globins/d1mbaa_"), 6);
  kd->setSubDbSbjs();
  kd->sbjFileList();
  kd->curTdb->WaitSbjChainFiles();
  tdbData& tdb = *kd->curTdb;
  ASSERT_EQ(tdb.numSbjs, 16);
  ASSERT_LT(tdb.Sbjs.size(), 16u);  // the copy waits behind its representative
  settle(*kd, 10.0, true, 500);
  kd->numThreads = 3;
  kd->using_ML = true;
  kd->set_ML_Models_DT();
  kd->set_ML_Models_ANN();
  const auto entry = [&](const SbjData& s) {
    const std::string p = decodeSbjFile(tdb._SbjChainFiles.at(zu::Bytes2Int(s._SbjFile.span())));
    return p.substr(p.find_last_of('/') + 1);
  };
  for (const auto& s : tdb.Sbjs) EXPECT_FALSE(s->validKorvuSeq);  // not yet tested

  kd->screen_WordMatching();
  for (const auto& s : tdb.Sbjs) EXPECT_EQ(s->_ML_Data.size(), 28u);
  kd->screen_InitAlign();
  std::vector<std::string> survivors;
  for (const auto& s : tdb.Sbjs) {
    SCOPED_TRACE(entry(*s));
    survivors.push_back(entry(*s));
    ASSERT_EQ(s->_ML_Data.size(), 32u);
    // Database subjects have their korvu codes tested here; the C-alpha-only chain
    // has none usable.
    const bool caOnly = entry(*s) == "d1itha_.pdb";
    EXPECT_EQ(s->validKorvuSeq, !caOnly);
    EXPECT_EQ(s->_ML_Data[23], caOnly ? 64 : 255);
    EXPECT_EQ(s->_ML_Data[24], featureByte(static_cast<float>(s->eScore)));
    EXPECT_EQ(s->_ML_Data[31], featureByte(kd->stageQualityScore(*s).s6));
  }
  std::sort(survivors.begin(), survivors.end());
  EXPECT_EQ(survivors, (std::vector<std::string>{"d1asha_", "d1b0ba_", "d1ecaa_", "d1itha_.pdb",
                                                  "d1mbaa_", "d2gdma_"}));
  kd->filter_SseAatAlign();
  for (const auto& s : tdb.Sbjs) {
    SCOPED_TRACE(entry(*s));
    ASSERT_EQ(s->_ML_Data.size(), 33u);
    const StageQuality q = kd->stageQualityScore(*s);
    EXPECT_EQ(s->_ML_Data[25], featureByte(static_cast<float>(s->eScore)));
    EXPECT_EQ(s->_ML_Data[26], featureByte(q.a));
    EXPECT_EQ(s->_ML_Data[32], featureByte(q.s6));
  }
  const std::size_t reps = tdb.Sbjs.size();
  kd->filter_dissolveSbjGroups(false);
  EXPECT_TRUE(tdb.SbjGroups.empty());
  ASSERT_EQ(tdb.Sbjs.size(), reps + 1);  // the copy is back, after the representatives
  const SbjData& member = *tdb.Sbjs.back();
  ASSERT_EQ(entry(member), "copy_of_d1asha_");
  const SbjData* rep = nullptr;
  for (const auto& s : tdb.Sbjs)
    if (entry(*s) == "d1asha_") rep = s.get();
  ASSERT_TRUE(rep);
  EXPECT_EQ(member.groupId, rep->groupId);
  EXPECT_EQ(member.aliScore, rep->aliScore);
  EXPECT_EQ(member.probScore, rep->probScore);
  EXPECT_EQ(member._ML_Data, rep->_ML_Data);
  EXPECT_EQ(member.QAliPos, rep->QAliPos);
  EXPECT_NE(member.sbjFilePos, rep->sbjFilePos);
}

// ---- database mode: the screen's own reads and its single pass ------------------------

// The screen as the frame lays it out step by step: rejection pass, compaction, tree
// vote, vote pass, sort and cut. The stage runs the three per-subject decisions in one
// pass; it must give exactly this.
void screenBySteps(KorvuData& kd) {
  SbjList& sbjs = kd.curTdb->Sbjs;
  const double x = stageFactor(16.0, 4.2, kd.fEvalCut, kd.eScaling);
  kd.prepareScreenWords();
  for (std::size_t i = 0; i < sbjs.size(); ++i)
    if (sbjs[i] && !kd.sbjWordMatchPassed(*sbjs[i], x)) kd.rejectSbj(i, true);
  kd.compactValidSbjs();
  if (sbjs.empty()) return;
  if (kd.using_ML && kd.using_minFilters) {
    kd.removeNonhomologs(0, true);
    if (sbjs.empty()) return;
  }
  const double xv = stageFactor(6.7, 8.0, kd.fEvalCut, kd.eScaling);
  const float cut = static_cast<float>(0.9 - 0.01 * kd.fEvalCut);
  kd.predictHomologs(
      [&](SbjData& s, ml::NetList& nets) {
        if (!kd.using_ML) return kd.voteTest_WordMatching(s, nullptr, xv);
        const ml::PredResult r = KorvuData::pred(nets, s._ML_Data, cut);
        const KorvuData::NetVote v{r.votes, r.mean};
        return kd.voteTest_WordMatching(s, &v, xv);
      },
      0, true);
  if (!kd.sorting || sbjs.empty()) return;
  sortSbjsByKey(sbjs, [](const SbjData& s) { return s.tmpScore; });
  if (!kd.making_pssm) kd.cutNumSbjs(32.0f);
}

struct ScreenOutcome {
  std::vector<std::int64_t> pos;  // survivors' file positions, in list order
  std::vector<float> prob, tmp;
  std::vector<zu::Bytes> ml;
  std::vector<std::size_t> members;  // members still waiting, per group
  bool operator==(const ScreenOutcome&) const = default;
};

ScreenOutcome outcome(const KorvuData& kd) {
  ScreenOutcome o;
  const tdbData& tdb = *kd.curTdb;
  for (const auto& s : tdb.Sbjs) {
    o.pos.push_back(s->sbjFilePos);
    o.prob.push_back(s->probScore);
    o.tmp.push_back(s->tmpScore);
    o.ml.push_back(s->_ML_Data);
  }
  for (std::size_t g = 0; g < tdb.SbjGroups.size(); ++g) {
    std::size_t n = 0;
    for (const auto& m : tdb.SbjGroups[g]) n += m != nullptr;
    o.members.push_back(n);
  }
  return o;
}

TEST(DatabaseChain, ScreenInOnePassEqualsTheSteps) {
  fx::TempDir dir;
  buildMixedDb(dir.path());
  // A tree that accepts only a subject of the query's own size (size-ratio byte 255):
  // the built-in trees reject none of these few subjects.
  auto sizeTree = std::make_shared<ml::ModelSetsDT>();
  sizeTree->sets[0] = {nullptr, ml::ParseCompactTree("{L:n,R:n,T:254.5,F:2,l:0,r:1}")};
  ASSERT_TRUE(sizeTree->sets[0][1]);
  struct Case {
    bool ml, minor, memCache, ownTree;
    double evalCut;
    std::int64_t threads;
  } cases[] = {
      {false, true, true, false, 10.0, 1},  {false, true, true, false, 10.0, 4},
      {false, false, false, false, 1e6, 3}, {true, true, true, false, 10.0, 1},
      {true, true, false, false, 10.0, 4},  {true, false, true, false, 1e6, 4},
      {true, true, true, false, 1000.0, 8}, {true, true, true, true, 1000.0, 1},
      {true, true, true, true, 1000.0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ML " << c.ml << " minor " << c.minor << " cache " << c.memCache
                                      << " own tree " << c.ownTree << " evalCut " << c.evalCut
                                      << " threads " << c.threads);
    ScreenOutcome got[2];
    for (int steps = 0; steps < 2; ++steps) {
      auto kd = dbSearch(dir / "db");
      ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
      prepareQuery(*kd, dataPath("globins/d1mbaa_"), 6);
      kd->using_memCache = c.memCache;
      kd->setSubDbSbjs();
      kd->numTotalSbjs = kd->curTdb->numSbjs;
      settle(*kd, c.evalCut, c.minor, 2);  // sorting on
      kd->numThreads = c.threads;
      if (c.ml) {
        kd->using_ML = true;
        kd->set_ML_Models_DT();
        kd->set_ML_Models_ANN();
        if (c.ownTree) kd->_ModelSets_DT = sizeTree;
      }
      if (steps) {
        screenBySteps(*kd);
      } else {
        kd->screen_WordMatching();
      }
      got[steps] = outcome(*kd);
    }
    EXPECT_FALSE(got[0].pos.empty());
    if (c.ownTree) {
      EXPECT_EQ(got[0].pos.size(), 1u);  // the query itself
    }
    EXPECT_TRUE(got[0] == got[1]);
  }
}

// The screen reads a database subject's codes itself and caches them only for the
// subjects that pass: the codes must be those the reader gives, out-of-range stored
// bytes included (SSE bits beyond 3 read as coil, amino-acid bytes beyond 26 as X).
TEST(DatabaseChain, ScreenReadsCodesAsTheReader) {
  const prot::StructureData sd = prot::AaSeqCaTorsionAngles(dataPath("globins/d1mbaa_"));
  ASSERT_FALSE(sd.seq.empty());
  const zu::Bytes korvu = prot::MakeKorvuSeq(sd.angles);
  const zu::Bytes sse = prot::MakeTmSseSeq(sd.points);
  const zu::Bytes aac = prot::MakeAacSeq(sd.seq);
  std::vector<fx::Entry> entries;
  for (int k = 0; k < 4; ++k) {
    fx::Entry e;
    e.name = "e" + std::to_string(k);
    e.cas = sd.points;
    for (std::size_t i = 0; i < sd.seq.size(); ++i) {
      std::uint8_t b = static_cast<std::uint8_t>(korvu[i] | (sse[i] << 5));
      std::uint8_t a = aac[i];
      if (k > 0 && i % (7 * k) == 3) b |= 0x80;  // SSE field 4..7
      if (k > 1 && i % (11 * k) == 5) a = static_cast<std::uint8_t>(27 + 50 * k);
      e.srt.push_back(b);
      e.seq.push_back(a);
    }
    entries.push_back(std::move(e));
  }
  fx::TempDir dir;
  fx::WriteSubDb(dir / "db", entries, true, std::nullopt);
  for (const bool memCache : {true, false}) {
    SCOPED_TRACE(::testing::Message() << "cache " << memCache);
    auto kd = dbSearch(dir / "db");
    ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
    prepareQuery(*kd, dataPath("globins/d1mbaa_"), 6);
    kd->using_memCache = memCache;
    kd->setSubDbSbjs();
    kd->numTotalSbjs = kd->curTdb->numSbjs;
    settle(*kd, 1e6, false, 500);
    kd->numThreads = 2;
    kd->screen_WordMatching();
    const SbjList& sbjs = kd->curTdb->Sbjs;
    ASSERT_EQ(sbjs.size(), entries.size());
    for (const auto& s : sbjs) {
      SCOPED_TRACE(s->sbjFilePos);
      if (memCache) {
        ASSERT_TRUE(s->memCache);
        EXPECT_EQ(s->memCache->_SbjSseSeq, s->sseSeq());
        EXPECT_EQ(s->memCache->_SbjAacSeq, s->AacSeq());
      } else {
        EXPECT_FALSE(s->memCache);  // nothing cached without the cache
      }
      // The same screen values as a subject whose codes sit in memory.
      SbjData probe;
      probe.sbjSize = s->sbjSize;
      probe.memCache = std::make_unique<memCacheData>();
      probe.memCache->_SbjSseSeq = s->sseSeq();
      probe.memCache->_SbjAacSeq = s->AacSeq();
      const double x = stageFactor(16.0, 4.2, kd->fEvalCut, kd->eScaling);
      ASSERT_TRUE(kd->sbjWordMatchPassed(probe, x));
      EXPECT_EQ(probe.tmpScore, s->tmpScore);
    }
  }
}

}  // namespace
}  // namespace algos
