#include "quarnel/grouping.h"

#include <gtest/gtest.h>

#include "quarnel/stru_strs.h"

namespace quarnel {
namespace {

zu::Bytes B(std::initializer_list<int> v) {
  zu::Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

TEST(Grouping, StructureSignatureReplacesInOrderWithoutOverlap) {
  struct Case {
    zu::Bytes sse, sig;
  };
  const Case cases[] = {
      {B({2, 0, 2, 0, 2}), B({2, 2, 2, 0, 2})},  // second run starts inside the first
      {B({3, 1, 3}), B({0, 0, 0})},              // 3->0 and 1->2 come before the runs
      {B({0, 2, 0, 2, 0}), B({0, 2, 2, 2, 0})},  // 2 0 2 found first
      {B({1, 1, 3, 1}), B({2, 2, 2, 2})},
      {B({}), B({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sse));
    EXPECT_EQ(StructureSignature(c.sse), c.sig);
  }
}

TEST(Grouping, SequenceSignatureMergesClasses) {
  // A(1)->G(1); F(6)->F(3)->1; H(8)->K(4)->2; D(4)->D(5)->2; C(3)->S(2); X(24)->0;
  // codes above 26 -> 0.
  EXPECT_EQ(SequenceSignature(B({1, 6, 8, 4, 3, 24, 200})), B({1, 1, 2, 2, 2, 0, 0}));
}

TEST(Grouping, StoredStructureByte) {
  zu::Bytes korvu = B({1, 24, 26, 3});
  EXPECT_TRUE(EncodeStruStrs(korvu, B({0, 1, 2, 3})));
  EXPECT_EQ(korvu, B({1, 24 | 32, 26 | 64, 3 | 96}));
  zu::Bytes shortOne = B({1});
  EXPECT_FALSE(EncodeStruStrs(shortOne, B({0, 1})));
  EXPECT_EQ(shortOne, B({1}));
}

// A chain of n residues whose SSE codes repeat `pattern` and whose AAC codes repeat
// `aac`.
struct Chain {
  zu::Bytes sse, aac;
};
Chain makeChain(std::size_t n, std::initializer_list<int> ssePattern, std::initializer_list<int> aacPattern) {
  Chain c;
  const zu::Bytes s = B(ssePattern), a = B(aacPattern);
  for (std::size_t i = 0; i < n; ++i) {
    c.sse.push_back(s[i % s.size()]);
    c.aac.push_back(a[i % a.size()]);
  }
  return c;
}

TEST(Grouping, GroupsBySignatureAndPrefix) {
  // Sequence signatures: A (1) gives 1s; K (11), E (5) and S (19) give 2s; X (24) 0s.
  struct Step {
    const char* what;
    Chain chain;
    std::uint32_t id;
  };
  const Step steps[] = {
      {"first opener", makeChain(30, {0, 1, 1, 2}, {1}), 0},
      {"same SSE, unrelated sequence", makeChain(30, {0, 1, 1, 2}, {11}), 0},
      {"new structure and sequence", makeChain(30, {2, 0, 0, 0, 3}, {5}), 1},
      {"different SSE, same AAT classes as opener 1", makeChain(30, {1}, {5}), 1},
      // 40 residues whose first 30 SSE codes equal opener 0: p = 10 = 40 / 4.
      {"prefix of a 30-residue opener", makeChain(40, {0, 1, 1, 2}, {24}), 0},
      {"nothing shared", makeChain(12, {2}, {24}), 2},
  };
  SbjGrouper g;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(g.GroupId(s.chain.sse, s.chain.aac), s.id);
  }
  EXPECT_EQ(g.NumGroups(), 3u);
}

TEST(Grouping, PrefixIsTriedUpToAQuarterOfTheLength) {
  // An all-strand opener and a 40-residue all-strand subject with an unrelated
  // sequence: the opener's key is the prefix key for p = 40 - openerLen.
  struct Case {
    std::size_t openerLen;
    std::uint32_t id;  // of the 40-residue subject
  };
  const Case cases[] = {{30, 0}, {29, 1}, {39, 0}, {40, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.openerLen);
    SbjGrouper g;
    const Chain opener = makeChain(c.openerLen, {2}, {1});
    EXPECT_EQ(g.GroupId(opener.sse, opener.aac), 0u);
    const Chain longer = makeChain(40, {2}, {24});
    EXPECT_EQ(g.GroupId(longer.sse, longer.aac), c.id);
  }
}

TEST(Grouping, LargerOfTwoFoundIdsWinsAndMapsStay) {
  SbjGrouper g;
  const Chain a = makeChain(20, {2}, {1});     // id 0 (strand structure, G sequence)
  const Chain b = makeChain(20, {0}, {11});    // id 1 (coil, K)
  EXPECT_EQ(g.GroupId(a.sse, a.aac), 0u);
  EXPECT_EQ(g.GroupId(b.sse, b.aac), 1u);
  // Structure of a (id 0), sequence of b (id 1): the larger id.
  const Chain c{a.sse, b.aac};
  EXPECT_EQ(g.GroupId(c.sse, c.aac), 1u);
  EXPECT_EQ(g.NumGroups(), 2u);
  // c added no key: a subject with c's structure and an unseen sequence still finds 0.
  const Chain d{a.sse, makeChain(20, {0}, {24}).aac};
  EXPECT_EQ(g.GroupId(d.sse, d.aac), 0u);
}

}  // namespace
}  // namespace quarnel
