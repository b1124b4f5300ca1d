/*
 * Checks that engine records keep their data through the ways the engine moves it: byte storage
 * through copy, move and aliased assignment, subject groups through flat assignment and member
 * removal, and a search record through prefetch copies and concurrent error appends. Several tests
 * attach a stack SbjData as curTdb->curSbj, because the current-subject accessors and
 * ClearSwapData reach the subject only through that pointer. Size checks bound the per-subject
 * record, and a single-precision check covers the stored superposition.
 */
#include "engine/records.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zu/init.h"

namespace algos {
namespace {

// Byte i is seed + 7i modulo 256, so neighbouring bytes differ and seed 0 starts with a zero byte.
zu::Bytes seqBytes(std::size_t n, std::uint8_t seed) {
  zu::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

TEST(SbjFileBytes, KeepsEveryLengthAcrossCopyMoveAndAssign) {
  // Lengths around the inline limit of 15 bytes, zero bytes included.
  for (std::size_t n : {0u, 1u, 2u, 14u, 15u, 16u, 17u, 300u}) {
    SCOPED_TRACE(n);
    const zu::Bytes want = seqBytes(n, 0);
    SbjFileBytes a(want);
    EXPECT_EQ(a.size(), n);
    EXPECT_TRUE(a == want);
    SbjFileBytes copy(a);
    EXPECT_TRUE(copy == want);
    SbjFileBytes moved(std::move(copy));
    EXPECT_TRUE(moved == want);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from name is empty
    SbjFileBytes assigned(seqBytes(40, 9));
    assigned = a;
    EXPECT_TRUE(assigned == want);
    assigned = assigned;  // self-assignment keeps the bytes
    EXPECT_TRUE(assigned == want);
    // Assigning a part of itself (aliasing) keeps the right bytes.
    if (n > 1) {
      // The source span points into the object's own storage, so the assignment must read the
      // bytes before overwriting them. For n = 16 the result has 15 bytes, at the inline limit.
      assigned = assigned.span().subspan(1);
      EXPECT_TRUE(assigned == zu::Bytes(want.begin() + 1, want.end()));
    }
    EXPECT_EQ(a.ToBytes(), want);
  }
}

// Each character minus 64 gives the code: 'A' (65) gives 1, 'X' (88) gives 24, '@' gives 0, and
// byte 1 gives -63, which wraps to 193, or 0xC1.
TEST(KorvuData, MakeAacSeqSubtracts64AndWraps) {
  struct Case {
    std::string letters;
    zu::Bytes codes;
  };
  const Case cases[] = {
      {"ACX", {1, 3, 24}},
      {"", {}},
      {"Z@", {26, 0}},
      {std::string("\x01", 1), {0xC1}},  // wraps modulo 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    EXPECT_EQ(KorvuData::MakeAacSeq(c.letters), c.codes);
  }
}

// Only the memory cache and the detail record are freed; the alignment bit sets QAliPos and
// SAliPos must survive.
TEST(KorvuData, ClearSwapDataDropsCacheAndDetailOnly) {
  KorvuData kd;
  kd.curTdb = std::make_shared<tdbData>();
  SbjData s;
  s.memCache = std::make_unique<memCacheData>();
  s.detail = std::make_unique<DetailData>();
  s.QAliPos = {0xFF, 0x01};
  s.SAliPos = {0x0F};
  kd.curTdb->curSbj = &s;
  kd.ClearSwapData();
  EXPECT_EQ(s.memCache, nullptr);
  EXPECT_EQ(s.detail, nullptr);
  EXPECT_EQ(s.QAliPos, (zu::Ints{0xFF, 0x01}));
  EXPECT_EQ(s.SAliPos, (zu::Ints{0x0F}));
}

TEST(KorvuData, CurrentSubjectAccessors) {
  KorvuData kd;
  EXPECT_EQ(kd.SbjFile(), "");  // no current sub-database: nothing, no crash
  EXPECT_EQ(kd.SbjSize(), 0);
  kd.curTdb = std::make_shared<tdbData>();
  SbjData s;
  s.sbjSize = 141;
  s.iden = 37;
  const std::string enc = std::string("d/\x08P12345\x09.pdb");
  s._SbjFile = zu::Bytes(enc.begin(), enc.end());
  kd.curTdb->curSbj = &s;
  // A database's entry name is decoded; a subject file's name is its own bytes.
  kd.using_targetDb = true;
  EXPECT_EQ(kd.SbjFile(), "d/AF-P12345-F1-model_v4.pdb");
  kd.using_targetDb = false;
  EXPECT_EQ(kd.SbjFile(), enc);
  EXPECT_EQ(kd.SbjSize(), 141);
  EXPECT_EQ(kd.Iden(), 37);
  // minSize returns the smaller of qrySize and its argument, so while qrySize is still 0 it
  // returns 0.
  EXPECT_EQ(kd.minSize(200), 0);
  kd.qrySize = 120;
  EXPECT_EQ(kd.minSize(200), 120);
  EXPECT_EQ(kd.minSize(90), 90);
}

// Eight threads append 200 lines each. Every line split out must start with the full message, so
// no append may interleave with another, and 1600 lines must result.
TEST(KorvuData, ConcurrentErrorAppendsKeepEveryLine) {
  KorvuData kd;
  constexpr int kThreads = 8, kEach = 200;
  {
    // The jthreads join at the end of this block, before errMsg is read.
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) kd.AppendErrMsg("Failed to get PDB atoms: f" + std::to_string(t));
      });
  }
  std::size_t lines = 0, pos = 0;
  const std::string nl = zu::Newline;
  while (true) {
    const std::size_t next = kd.errMsg.find(nl, pos);
    // When no newline follows, npos as the length takes the rest of the string.
    const std::string line = kd.errMsg.substr(pos, next == std::string::npos ? next : next - pos);
    EXPECT_EQ(line.rfind("Failed to get PDB atoms: f", 0), 0u) << line;
    ++lines;
    if (next == std::string::npos) break;
    pos = next + nl.size();
  }
  EXPECT_EQ(lines, std::size_t(kThreads * kEach));
}

TEST(KorvuData, FreshRecordClosesAndHasNoHits) {
  KorvuData kd;
  kd.errMsg = "File not found: q.pdb";
  kd.Close();
  kd.Close();  // twice is harmless
  EXPECT_TRUE(kd.Hits.empty());
  EXPECT_EQ(kd.ErrMsg(), "File not found: q.pdb");
}

// The copy must carry the settings and share the same sub-database objects. Selecting a
// sub-database on the copy must not move the original's current one, and the copy starts with no
// hits and no swap.
TEST(KorvuData, PrefetchCopySharesSubDatabasesButNotHits) {
  KorvuData kd;
  kd.keeping_sbjCAs = true;
  kd.numThreads = 6;
  kd.evalCut = 0.5;
  kd.tmLevels = 2;
  for (int i = 0; i < 3; ++i) kd.TdbSet.push_back(std::make_shared<tdbData>());
  kd.setCurrentTdb(0);
  kd.Hits.push_back(std::make_unique<SbjData>());
  auto copy = kd.PrefetchCopy();
  EXPECT_TRUE(copy->keeping_sbjCAs);
  EXPECT_EQ(copy->numThreads, 6);
  EXPECT_EQ(copy->evalCut, 0.5);
  EXPECT_EQ(copy->tmLevels, 2);
  ASSERT_EQ(copy->TdbSet.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copy->TdbSet[i].get(), kd.TdbSet[i].get());
  copy->setCurrentTdb(1);
  EXPECT_EQ(kd.curTdb.get(), kd.TdbSet[0].get());  // the search record keeps its own
  EXPECT_TRUE(copy->Hits.empty());
  EXPECT_EQ(copy->cSwap, nullptr);
}

TEST(SbjGroupSet, FlatGroupsGiveEachGroupItsMembersInOrder) {
  SbjList members;
  for (int i = 0; i < 4; ++i) {
    members.push_back(std::make_unique<SbjData>());
    members.back()->sbjFilePos = i;
  }
  SbjGroupSet g;
  const std::vector<std::uint32_t> counts{2, 0, 1, 1};
  // The counts slice the members in order: 2, 0, 1, 1 give group 0 members 0 and 1, group 1 none,
  // and groups 2 and 3 one each.
  g.assign(std::move(members), counts);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].size(), 2u);
  EXPECT_EQ(g[0][1]->sbjFilePos, 1);
  EXPECT_TRUE(g[1].empty());
  EXPECT_EQ(g[2][0]->sbjFilePos, 2);
  EXPECT_EQ(g[3][0]->sbjFilePos, 3);
  // Members can be moved out one by one (group dissolving).
  auto taken = std::move(g[0][0]);
  EXPECT_EQ(taken->sbjFilePos, 0);
  EXPECT_EQ(g[0][0], nullptr);
  // assignEmpty replaces all groups with five empty ones.
  g.assignEmpty(5);
  EXPECT_EQ(g.size(), 5u);
  EXPECT_TRUE(g[4].empty());
}

TEST(SbjData, StaysCompactForLargeDatabases) {
  // A loaded database subject is this record, its slot and a 4-byte group offset:
  // keep it within 168 bytes so a subject costs under 200 bytes with the allocator.
  EXPECT_LE(sizeof(SbjData), 168u);
  EXPECT_EQ(sizeof(SbjFileBytes), 16u);
}

TEST(SbjData, SuperpositionIsStoredInSinglePrecision) {
  SbjData s;
  prot::Translation T{1.0, -2.5, 1e-3};
  prot::Rotation R{{{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}}};
  // The double translation and rotation are stored as floats in the detail record, which the call
  // creates, so each value must equal its float conversion.
  s.setTR_from_f64TR(T, R);
  ASSERT_NE(s.detail, nullptr);
  EXPECT_EQ(s.detail->T[2], 1e-3f);
  EXPECT_EQ(s.detail->R[0][0], 0.1f);
  EXPECT_EQ(s.detail->R[2][1], 0.8f);
}

}  // namespace
}  // namespace algos
