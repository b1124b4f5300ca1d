// The stage frame: keep rule, e-score and floors, likelihood tests, quality score,
// the stage sort, feature bytes and rejection with groups.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/records.h"
#include "engine/stage_frame.h"

namespace algos {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(KeepRule, CountsByDivisor) {
  struct Case {
    std::int64_t required, numSbjs, total;
    float D;
    std::size_t len, keep;
  };
  // 500 hits wanted of one sub-database of 1,000,000 subjects: h = 500.
  const Case cases[] = {
      {500, 1000000, 1000000, 32.0f, 5000, 1565},
      {500, 1000000, 1000000, 37.0f, 5000, 1354},
      {500, 1000000, 1000000, 41.0f, 5000, 1221},
      {500, 1000000, 1000000, 53.0f, 5000, 945},
      {500, 1000000, 1000000, 55.0f, 5000, 910},
      {500, 1000000, 1000000, 110.0f, 5000, 500},  // 455 raised to the minimum
      {500, 1000000, 1000000, 32.0f, 1000, 1000},  // never more than the list
      // This sub-database's share: 500 * 250000 / 1000000 = 125 -> 126 * 100 / 32.
      {500, 250000, 1000000, 32.0f, 5000, 500},
      {5000, 250000, 1000000, 32.0f, 5000, 3909},  // 1250 -> 1251 * 100 / 32 = 3909.4
      {0, 1000000, 1000000, 32.0f, 5000, 500},     // h = 0
      {0, 1000000, 1000000, 32.0f, 300, 300},      // a short list is not cut
      {500, 1000, 0, 32.0f, 800, 500},             // no total: h = 0, no division
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "D=" << c.D << " numSbjs=" << c.numSbjs
                                      << " len=" << c.len);
    EXPECT_EQ(keepCount(c.required, c.numSbjs, c.total, c.D, c.len), c.keep);
  }
}

TEST(KeepRule, CutKeepsTheHead) {
  KorvuData kd;
  kd.TdbSet.push_back(std::make_shared<tdbData>());
  kd.setCurrentTdb(0);
  kd.numRequiredHomologs = 500;
  kd.numTotalSbjs = 1000000;
  kd.curTdb->numSbjs = 1000000;
  for (int i = 0; i < 2000; ++i) {
    kd.curTdb->Sbjs.push_back(std::make_unique<SbjData>());
    kd.curTdb->Sbjs.back()->sbjFilePos = i;
  }
  kd.cutNumSbjs(37.0f);
  ASSERT_EQ(kd.curTdb->Sbjs.size(), 1354u);
  EXPECT_EQ(kd.curTdb->Sbjs.front()->sbjFilePos, 0);
  EXPECT_EQ(kd.curTdb->Sbjs.back()->sbjFilePos, 1353);
}

TEST(EScore, FloorsByTier) {
  struct Case {
    double evalCut, top, floor;
  };
  const Case cases[] = {
      {0.5, kTopFloor_InitAlign, 0.38}, {1.0, kTopFloor_SseAat, 0.42},
      {1.0001, kTopFloor_SseAat, 0.21}, {10.0, kTopFloor_SseAat, 0.21},
      {10.5, kTopFloor_SseAat, 0.14},   {100.0, kTopFloor_InitAlign, 0.14},
      {1000.0, kTopFloor_InitAlign, 0.07}, {1000.5, kTopFloor_InitAlign, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.evalCut);
    EXPECT_EQ(eScoreFloor(c.top, c.evalCut), c.floor);
  }
}

TEST(EScore, RelativeToTheReference) {
  EXPECT_DOUBLE_EQ(stageEScore(500, 1000.0), std::sqrt(0.5));
  EXPECT_EQ(stageEScore(1000, 1000.0), 1.0);
  EXPECT_EQ(stageEScore(2000, 1000.0), 1.0);  // capped
  EXPECT_EQ(stageEScoreUncapped(2000, 1000.0), 2.0);
  EXPECT_EQ(stageEScore(0, 1000.0), 0.5);
  EXPECT_EQ(stageEScore(-1000, 1000.0), 0.25);
}

TEST(EScore, TestWithStageFactor) {
  // The worked example: 500 of 1000, evalCut 10 (fEvalCut 1), eScaling 1.
  const double x = stageFactor(0.4, 6.0, 1.0, 1.0);
  EXPECT_DOUBLE_EQ(x, 2.4);
  const double E = stageEScore(500, 1000.0);
  EXPECT_NEAR(-std::log2(E) * x, 1.2, 1e-12);
  struct Case {
    const char* what;
    double E, floor, x, evalCut;
    bool pass;
  };
  const Case cases[] = {
      {"the example", E, 0.21, x, 10.0, true},
      {"below the floor", 0.2, 0.21, x, 10.0, false},
      {"at the floor", 0.21, 0.21, 0.01, 10.0, true},
      {"likelihood at the cut passes", 0.5, 0.21, 10.0, 10.0, true},  // -log2(0.5) = 1
      {"likelihood just above the cut", 0.5, 0.21, 10.001, 10.0, false},
      {"e-score 1 always passes the likelihood", 1.0, 0.42, 1e9, 0.001, true},
      {"NaN fails", kNaN, 0.0, 1.0, 1e9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(eScoreTestPassed(c.E, c.floor, c.x, c.evalCut), c.pass);
  }
}

TEST(ProbabilityTest, LogsAndFloor) {
  struct Case {
    const char* what;
    float p;
    double x, evalCut;
    ProbLog log;
    bool pass;
  };
  const Case cases[] = {
      // -ln(0.5) = 0.693; -log2(0.5) = 1.
      {"natural, passes", 0.5f, 14.0, 10.0, ProbLog::Natural, true},     // 9.70
      {"natural, fails", 0.5f, 14.5, 10.0, ProbLog::Natural, false},     // 10.05
      {"log2, fails where natural passes", 0.5f, 14.0, 10.0, ProbLog::Base2, false},
      {"log2 at the cut passes", 0.5f, 10.0, 10.0, ProbLog::Base2, true},
      // 0 is floored at 1e-15: -log2 = 49.83.
      {"zero floored", 0.0f, 1.0, 50.0, ProbLog::Base2, true},
      {"zero floored, fails", 0.0f, 1.0, 49.0, ProbLog::Base2, false},
      {"above 1 passes", 1.002f, 1e6, 0.0, ProbLog::Natural, true},
      {"NaN fails", std::numeric_limits<float>::quiet_NaN(), 0.0, 1e9, ProbLog::Natural, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(probTestPassed(c.p, c.x, c.evalCut, c.log), c.pass);
  }
}

TEST(StageQuality, SixthRootOfTheFactors) {
  struct Case {
    const char* what;
    std::int16_t aliSize, qrySize;
    double eScore;
    AlignmentStats st;
    float s6;
  };
  const Case cases[] = {
      {"perfect", 100, 100, 1.0, {1.0f, 1.0f, 0.0f, 0.0f, 0.3f}, 1.0f},
      {"all halves", 50, 100, 0.5, {0.5f, 0.5f, 0.5f, 0.5f, 0.0f}, 0.5f},
      // P = 1e-15 * 1e-30 * ... underflows float32 to 0.
      {"no pairs, nothing right", 0, 100, 1e-30, {0.0f, 0.0f, 1.0f, 1.0f, 0.0f}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(stageQualityFrom(c.aliSize, c.qrySize, c.eScore, c.st).s6, c.s6);
  }
  // A query of no residues: coverage 0, not 0/0.
  const StageQuality empty = stageQualityFrom(0, 0, 1.0, AlignmentStats{});
  EXPECT_EQ(empty.a, 0.0f);
  EXPECT_FALSE(std::isnan(empty.s6));
  // The float order: (a + e) * E first, each step rounded to float32.
  const AlignmentStats st{0.3f, 0.45f, 0.2f, 0.35f, 0.1f};
  const StageQuality q = stageQualityFrom(77, 141, 0.83, st);
  const float e = 1e-15f;
  float P = (float(77) / float(141) + e) * float(0.83);
  P = P * (0.3f + e);
  P = P * (0.45f + e);
  P = P * ((1.0f - 0.2f) + e);
  P = P * ((1.0f - 0.35f) + e);
  EXPECT_EQ(q.s6, float(std::pow(double(P), double(1.0f / 6.0f))));
  EXPECT_EQ(q.a, float(77) / float(141));
}

TEST(StageSort, KeyDescendingThenFilePosThenListOrder) {
  // (key, sbjFilePos, tag): tags give the list position before the sort.
  struct Item {
    double key;
    std::int64_t pos;
    int tag;
  };
  const std::vector<Item> items = {
      {1.0, 5, 0}, {kNaN, 0, 1}, {3.0, 9, 2}, {3.0, 2, 3}, {2.0, 0, 4},
      {kNaN, 0, 5}, {3.0, 2, 6}, {-1.0, 0, 7}, {3.0, 2, 8}, {kNaN, -1, 9},
  };
  SbjList list;
  for (const Item& it : items) {
    auto s = std::make_unique<SbjData>();
    s->tmpScore = static_cast<float>(it.key);
    s->sbjFilePos = it.pos;
    s->aliScore = it.tag;  // carries the tag
    list.push_back(std::move(s));
  }
  list.insert(list.begin() + 4, nullptr);  // a null slot goes last
  sortSbjsByKey(list, [](const SbjData& s) { return s.tmpScore; });
  // 3.0 at pos 2 (tags 3, 6, 8 in list order), 3.0 at pos 9, 2.0, 1.0, -1.0, then the
  // NaN keys by file position (-1 first), then the null slot.
  const std::vector<int> want = {3, 6, 8, 2, 4, 0, 7, 9, 1, 5};
  ASSERT_EQ(list.size(), want.size() + 1);
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(list[k]);
    EXPECT_EQ(list[k]->aliScore, want[k]);
  }
  EXPECT_FALSE(list.back());
}

TEST(StageSort, IntegerKeys) {
  SbjList list;
  const std::int32_t keys[] = {-5, 7, 7, 2147483647, -2147483647 - 1, 0};
  for (int i = 0; i < 6; ++i) {
    auto s = std::make_unique<SbjData>();
    s->aliScore = keys[i];
    s->sbjFilePos = 10 - i;
    list.push_back(std::move(s));
  }
  sortSbjsByKey(list, [](const SbjData& s) { return s.aliScore; });
  const std::int32_t want[] = {2147483647, 7, 7, 0, -5, -2147483647 - 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list[i]->aliScore, want[i]);
  EXPECT_EQ(list[1]->sbjFilePos, 8);  // the tie by file position: 8 before 9
}

TEST(FeatureByte, ScalesLikeTheModels) {
  struct Case {
    float x;
    std::uint8_t b;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{-0.3f, 0},   {0.0f, 0},    {1.0f, 255},  {1.7f, 255}, {0.5f, 128},
                        {0.001f, 0},  {0.002f, 1},  {0.999f, 255}, {0.6f, 153},
                        {std::numeric_limits<float>::quiet_NaN(), 0}, {inf, 255}, {-inf, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(featureByte(c.x), c.b);
  }
}

// Both alignment stages write one layout, one byte apart; the byte after probScore is
// the stage's own and earlier bytes (the screen's) stay.
TEST(QualityFeatures, LayoutFromTheFirstByte) {
  struct Case {
    std::size_t first, before;
  };
  const Case cases[] = {{22, 22}, {22, 40}, {23, 32}, {23, 5}};
  StageQuality q;
  q.a = 0.5f;
  q.st = {0.1f, 0.2f, 0.3f, 0.4f, 0.6f};
  q.s6 = 0.7f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.before);
    SbjData s;
    s.probScore = 0.8f;
    s.eScore = 0.9;
    s._ML_Data.assign(c.before, 7);
    writeQualityFeatures(s, q, c.first);
    const zu::Bytes& f = s._ML_Data;
    ASSERT_EQ(f.size(), c.first + 10);
    for (std::size_t k = 0; k < c.first; ++k) EXPECT_EQ(f[k], k < c.before ? 7 : 0) << k;
    EXPECT_EQ(f[c.first + 1], c.first + 1 < c.before ? 7 : 0);
    const float want[] = {0.8f, 0.9f, 0.5f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f};
    const std::size_t at[] = {0, 2, 3, 4, 5, 6, 7, 8, 9};
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(f[c.first + at[k]], featureByte(want[k])) << k;
  }
}

TEST(Rejection, ClearsTheGroupWhenAsked) {
  KorvuData kd;
  kd.TdbSet.push_back(std::make_shared<tdbData>());
  kd.setCurrentTdb(0);
  tdbData& tdb = *kd.curTdb;
  // Three representatives (groups 0, 1, 2); group 0 has two members, group 2 one.
  for (std::uint32_t g = 0; g < 3; ++g) {
    tdb.Sbjs.push_back(std::make_unique<SbjData>());
    tdb.Sbjs.back()->groupId = g;
  }
  SbjList members;
  for (int k = 0; k < 3; ++k) members.push_back(std::make_unique<SbjData>());
  const std::uint32_t counts[] = {2, 0, 1};
  tdb.SbjGroups.assign(std::move(members), counts);

  kd.rejectSbj(0, true);
  kd.rejectSbj(2, false);
  kd.rejectSbj(7, true);  // outside the list: nothing
  EXPECT_FALSE(tdb.Sbjs[0]);
  EXPECT_TRUE(tdb.Sbjs[1]);
  EXPECT_FALSE(tdb.Sbjs[2]);
  for (const auto& m : tdb.SbjGroups[0]) EXPECT_FALSE(m);
  for (const auto& m : tdb.SbjGroups[2]) EXPECT_TRUE(m);  // kept: no clearing asked

  // A group id beyond the table (damaged input) clears nothing and does not crash.
  tdb.Sbjs[1]->groupId = 99;
  kd.rejectSbj(1, true);
  EXPECT_FALSE(tdb.Sbjs[1]);
  kd.compactValidSbjs();
  EXPECT_TRUE(tdb.Sbjs.empty());
}

}  // namespace
}  // namespace algos
