/*
 * Tests the vote filters of the search state and the model sets they use. removeNonhomologs runs
 * decision trees over each subject's feature bytes, and predictHomologs applies a test supplied by
 * the caller with a network list per worker. A fixture fills curTdb with representatives and their
 * groups, so each verdict can be checked in the surviving file positions and in the members left
 * in each group. A subject survives when any tree keeps it; with the removal flag true a rejected
 * subject's group is emptied, and with it false the groups stay. The model-set tests check that
 * network copies per thread share no buffers yet predict alike, and that the number of trees kept
 * follows evalCut and runningMode.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "engine/records.h"
#include "ml/models.h"
#include "zu/gzip.h"

namespace algos {
namespace {

// A sub-database of n representatives, subject i in group i with (i % 3) members;
// subject i's feature vector is {i % 256, 0, 0, ...} of `len` bytes.
struct VoteFixture {
  KorvuData kd;
  explicit VoteFixture(std::size_t n, std::size_t len = 33, std::int64_t threads = 1) {
    kd.numThreads = threads;
    kd.curTdb = std::make_shared<tdbData>();
    SbjList members;
    std::vector<std::uint32_t> counts;
    for (std::size_t i = 0; i < n; ++i) {
      auto s = std::make_unique<SbjData>();
      s->groupId = static_cast<std::uint32_t>(i);
      s->sbjFilePos = static_cast<std::int64_t>(i);
      s->_ML_Data.assign(len, 0);
      s->_ML_Data[0] = static_cast<std::uint8_t>(i % 256);
      kd.curTdb->Sbjs.push_back(std::move(s));
      counts.push_back(static_cast<std::uint32_t>(i % 3));
      // Representative i gets i % 3 members appended in order, so groups 0, 3, 6 and 9 are empty,
      // groups 1, 4, 7 and 10 hold one and groups 2, 5, 8 and 11 hold two; counts gives each
      // group's size in the flat members list.
      for (std::size_t m = 0; m < i % 3; ++m) members.push_back(std::make_unique<SbjData>());
    }
    kd.curTdb->SbjGroups.assign(std::move(members), counts);
  }
  std::vector<std::int64_t> survivors() const {
    std::vector<std::int64_t> out;
    // File positions equal the original index i, so the expected vectors name which subjects
    // passed, in their kept order.
    for (const auto& s : kd.curTdb->Sbjs) out.push_back(s->sbjFilePos);
    return out;
  }
  // Members left in group g.
  std::size_t liveMembers(std::size_t g) const {
    std::size_t k = 0;
    // Members are counted as non-null slots, so a group emptied by a rejection reports 0.
    for (const auto& m : kd.curTdb->SbjGroups[g]) k += m != nullptr;
    return k;
  }
};

ml::TreeRef tree(const char* text) {
  // A parse failure is reported with the tree's text, but the null tree is still returned to the
  // caller.
  ml::TreeRef t = ml::ParseCompactTree(text);
  EXPECT_TRUE(t) << text;
  return t;
}

TEST(RemoveNonhomologs, AnyTreeKeepsASubjectAndEmptySlotsAreSkipped) {
  // The same verdicts must hold for one worker, for several, and for more workers than subjects.
  for (std::int64_t threads : {1, 3, 64}) {  // 64 > subjects: one worker per subject
    SCOPED_TRACE(threads);
    VoteFixture f(12, 33, threads);
    auto sets = std::make_shared<ml::ModelSetsDT>();
    // Tree 0 keeps byte 0 < 4, slot 1 did not decode, tree 2 keeps byte 0 >= 10.
    sets->sets[2] = {tree("{L:n,R:n,T:4,F:0,l:1,r:0}"), nullptr, tree("{L:n,R:n,T:10,F:0,l:0,r:1}")};
    f.kd._ModelSets_DT = sets;
    // Byte 0 is i here, so tree 0 keeps 0 to 3 and tree 2 keeps 10 and 11; subjects 4 to 9 pass
    // neither tree and are removed.
    f.kd.removeNonhomologs(2, true);
    EXPECT_EQ(f.survivors(), (std::vector<std::int64_t>{0, 1, 2, 3, 10, 11}));
    // The vote must leave each survivor's feature row at its full 33 bytes.
    for (const auto& s : f.kd.curTdb->Sbjs) EXPECT_EQ(s->_ML_Data.size(), 33u);
    // Rejected subjects took their groups with them; kept ones kept theirs.
    EXPECT_EQ(f.liveMembers(5), 0u);
    EXPECT_EQ(f.liveMembers(4), 0u);
    EXPECT_EQ(f.liveMembers(11), 2u);
    EXPECT_EQ(f.liveMembers(1), 1u);
  }
}

TEST(RemoveNonhomologs, GroupsStayWithoutTheFlagAndShortRowsAreRejected) {
  VoteFixture f(6, 33);
  // The expected survivors show that a row without byte 27 counts as rejected by the tree.
  f.kd.curTdb->Sbjs[4]->_ML_Data.resize(20);  // shorter than the tree reads
  auto sets = std::make_shared<ml::ModelSetsDT>();
  sets->sets[0] = {tree("{L:n,R:n,T:2,F:27,l:1,r:0}")};  // keeps byte 27 < 2
  f.kd._ModelSets_DT = sets;
  // A byte 27 of 9 fails the test < 2, so subjects 1 and 4 go, while 0, 2, 3 and 5 stay with byte
  // 27 still 0.
  f.kd.curTdb->Sbjs[1]->_ML_Data[27] = 9;
  f.kd.removeNonhomologs(0, false);
  EXPECT_EQ(f.survivors(), (std::vector<std::int64_t>{0, 2, 3, 5}));
  // With the flag false, the rejected subjects 1 and 4 keep one member each.
  EXPECT_EQ(f.liveMembers(1), 1u);
  EXPECT_EQ(f.liveMembers(4), 1u);
}

TEST(RemoveNonhomologs, NothingToVoteWith) {
  VoteFixture f(5);
  // None of these calls may remove a subject: no sets loaded, a set whose slots are all null, and
  // an index that no set occupies; an empty sub-database must also pass.
  f.kd.removeNonhomologs(0, true);  // no model sets loaded
  auto sets = std::make_shared<ml::ModelSetsDT>();
  sets->sets[1] = {nullptr, nullptr};  // no tree decoded
  f.kd._ModelSets_DT = sets;
  f.kd.removeNonhomologs(1, true);
  f.kd.removeNonhomologs(7, true);  // no such set
  EXPECT_EQ(f.survivors().size(), 5u);
  VoteFixture empty(0);
  empty.kd._ModelSets_DT = sets;
  empty.kd.removeNonhomologs(1, true);
  EXPECT_TRUE(empty.kd.curTdb->Sbjs.empty());
}

TEST(PredictHomologs, VoteTestGetsItsWorkersListAndRejects) {
  for (std::int64_t threads : {0, 1, 4}) {
    SCOPED_TRACE(threads);
    VoteFixture f(10, 33, threads);
    f.kd.using_ML = true;
    f.kd.set_ML_Models_ANN();
    const auto& lists = f.kd._TModelSets_ANN->sets[2];
    // A thread count below 1 still yields one network list, so 0 and 1 give one list and 4 gives
    // four.
    ASSERT_EQ(lists.size(), std::size_t(threads < 1 ? 1 : threads));
    std::vector<const ml::NetList*> seen(10, nullptr);
    f.kd.predictHomologs(
        [&](SbjData& s, ml::NetList& nets) {
          // Records which list each subject was handed; the test keeps even file positions.
          seen[std::size_t(s.sbjFilePos)] = &nets;
          EXPECT_EQ(nets.size(), ml::kNetsPerSet);
          return s.sbjFilePos % 2 == 0;
        },
        2, true);
    EXPECT_EQ(f.survivors(), (std::vector<std::int64_t>{0, 2, 4, 6, 8}));
    EXPECT_EQ(f.liveMembers(5), 0u);
    EXPECT_EQ(f.liveMembers(8), 2u);
    const std::size_t workers = lists.size();
    // Subject i gets list i % workers; with four lists, subjects 1, 5 and 9 all share list 1.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(seen[i], &lists[i % workers]) << i;
  }
}

TEST(PredictHomologs, WithoutModelsEverySubjectMeetsTheTest) {
  VoteFixture f(7, 33, 3);
  // Without ML the test still runs once per subject, with an empty network list.
  f.kd.using_ML = false;
  std::atomic<int> calls{0};
  f.kd.predictHomologs(
      [&](SbjData& s, ml::NetList& nets) {
        ++calls;
        EXPECT_TRUE(nets.empty());
        return s.sbjFilePos != 3;
      },
      0, false);
  EXPECT_EQ(calls.load(), 7);
  EXPECT_EQ(f.survivors(), (std::vector<std::int64_t>{0, 1, 2, 4, 5, 6}));
  EXPECT_EQ(f.liveMembers(3), 0u + 0u);  // group 3 has no members (3 % 3)
  EXPECT_EQ(f.liveMembers(4), 1u);       // kept without the flag
}

TEST(ModelSets, PerThreadCopiesAreIndependentAndAgree) {
  KorvuData kd;
  kd.numThreads = 4;
  kd.set_ML_Models_ANN();
  for (std::size_t s = 0; s < ml::kNumAnnSets; ++s) ASSERT_EQ(kd._TModelSets_ANN->sets[s].size(), 4u);
  // Copies of networks with random weights: every list gives the outputs of list 0.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<ml::NetList> built = ml::load_ANN_Models();
  for (std::size_t s = 0; s < ml::kNumAnnSets; ++s) {
    SCOPED_TRACE(s);
    // The first two layers get random weights, so equal votes and means across lists show that the
    // copies carry the same weights.
    for (ml::Net& n : built[s])
      for (std::size_t l = 0; l < 2; ++l)
        for (float& w : n.Layers[l].Weights.data) w = u(rng);
    std::vector<ml::NetList> lists = kd.setTModels_ANN(built[s]);
    ASSERT_EQ(lists.size(), 4u);
    for (std::size_t t = 0; t < 4; ++t)
      for (std::size_t o = t + 1; o < 4; ++o)
        for (std::size_t k = 0; k < ml::kNetsPerSet; ++k)
          for (std::size_t l = 0; l < 4; ++l) {
            // Each pair of lists must own separate weight and neuron-value buffers in all four
            // layers, so workers share no state while predicting.
            EXPECT_NE(lists[t][k].Layers[l].Weights.data.data(), lists[o][k].Layers[l].Weights.data.data());
            EXPECT_NE(lists[t][k].Layers[l].NronValues.data(), lists[o][k].Layers[l].NronValues.data());
          }
    for (int trial = 0; trial < 10; ++trial) {
      std::vector<std::uint8_t> f(ml::kSetVectorLength[s]);
      for (auto& b : f) b = static_cast<std::uint8_t>(rng());
      const ml::PredResult r0 = KorvuData::pred(lists[0], f, 0.9f);
      for (std::size_t t = 1; t < 4; ++t) {
        const ml::PredResult r = KorvuData::pred(lists[t], f, 0.9f);
        EXPECT_EQ(r.votes, r0.votes);
        EXPECT_EQ(r.mean, r0.mean);
      }
    }
  }
  KorvuData one;
  one.numThreads = 1;
  std::vector<ml::NetList> fresh = ml::load_ANN_Models();
  const float* w0 = fresh[1][0].Layers[0].Weights.data.data();
  // With one thread, setTModels_ANN returns the moved-in list itself, which shows as the first
  // layer's weight buffer keeping its address.
  std::vector<ml::NetList> single = one.setTModels_ANN(std::move(fresh[1]));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0][0].Layers[0].Weights.data.data(), w0);  // the built networks themselves
}

TEST(ModelSets, TreesKeptByTheCountTable) {
  const struct {
    double cut;
    std::uint8_t mode;
    std::size_t want[3];
  } cases[] = {{10, 2, {3, 2, 2}}, {10.5, 2, {5, 3, 3}}, {50000, 3, {6, 6, 6}}, {50000, 1, {10, 10, 10}},
               {1, 3, {1, 1, 1}}};
  for (const auto& c : cases) {
    for (std::int64_t threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << c.cut << " mode " << int(c.mode) << " threads " << threads);
      KorvuData kd;
      kd.evalCut = c.cut;
      kd.runningMode = c.mode;
      kd.numThreads = threads;
      kd.set_ML_Models_DT();
      for (std::size_t s = 0; s < 3; ++s) {
        // Tree counts depend only on evalCut and runningMode, since threads 1 and 4 must agree; in
        // mode 2 a cut of 10 keeps 3, 2 and 2 trees while 10.5 keeps 5, 3 and 3.
        ASSERT_EQ(kd._ModelSets_DT->sets[s].size(), c.want[s]);
        for (const auto& t : kd._ModelSets_DT->sets[s]) EXPECT_TRUE(t);
      }
    }
  }
}

}  // namespace
}  // namespace algos
