/*
 * Tests decision trees from ml/dtree.h. Trees are written in a compact text form with keys L, R,
 * T, F, l and r, and n for a missing child. ParseCompactTree's direct parse is checked against
 * ParseCompactTree_JSON, which goes through the JSON form from restoreModelBytes. Descent with
 * PredictSingle and Predict, loading of stored deflate bytes with LoadDTreeCartC, the built-in
 * sets from load_DT_Sets and the TreeCount table are covered too. randomTreeText and storedForm
 * make the inputs, and sameTree compares the results node by node.
 */
#include "ml/dtree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ml/models.h"
#include "zu/gzip.h"

namespace ml {
namespace {

// The stored form of a text: a gzip member without its 10-byte header.
zu::Bytes storedForm(std::string_view text) {
  // Drops the first 10 bytes of the member, leaving the deflate stream followed by the 8-byte
  // trailer of CRC-32 and length; LoadDTreeCartC reads this form.
  zu::Bytes gz = zu::GzCompress(text, 9);
  return zu::Bytes(gz.begin() + 10, gz.end());
}

// Two trees are equal when their nodes are, walked in the same order.
bool sameTree(const classifierNode* a, const classifierNode* b) {
  // Two missing children are equal and a missing child never equals a node; otherwise F, N, P and
  // T must match and both subtrees recurse.
  if (!a || !b) return a == b;
  return a->F == b->F && a->N == b->N && a->P == b->P && a->T == b->T && sameTree(a->L, b->L) &&
         sameTree(a->R, b->R);
}

// A random full tree text of about `nodes` nodes over features below nFeatures.
std::string randomTreeText(std::mt19937& rng, int nodes, int nFeatures) {
  // budget counts the nodes still to make in this subtree: one for this node, and the other
  // budget-1 split at random between left and right, with an empty side written as n. So node(3)
  // might give left 2 and right 0, and the total is exactly `nodes`.
  std::function<std::string(int)> node = [&](int budget) -> std::string {
    std::string s = "{L:";
    const int left = budget > 1 ? int(rng() % unsigned(budget)) : 0;
    const int right = budget > 1 ? budget - 1 - left : 0;
    s += left > 0 ? node(left) : "n";
    s += ",R:";
    s += right > 0 ? node(right) : "n";
    const int t = int(rng() % 254);
    s += ",T:" + std::to_string(t) + (rng() % 2 ? ".5" : "");
    s += ",F:" + std::to_string(rng() % unsigned(nFeatures));
    // l and r are always opposite values of 0 and 1, and T is an integer 0..253, sometimes plus
    // .5.
    const int l = int(rng() % 2);
    s += ",l:" + std::to_string(l) + ",r:" + std::to_string(1 - l) + "}";
    return s;
  };
  return node(nodes);
}

constexpr const char* kLeaf = "{L:n,R:n,T:6,F:3,l:1,r:0}";

TEST(RestoreModelBytes, GivesTheJsonOfTheNode) {
  // The JSON wraps the node under RootNode, turns n into null and renames l and r to N and P.
  EXPECT_EQ(restoreModelBytes(kLeaf), R"({"RootNode":{"L":null,"R":null,"T":6,"F":3,"N":1,"P":0}})");
}

TEST(DTree, DescendsByThresholdWithEqualityGoingRight) {
  // Root: byte 0 < 84 ? (byte 1 < 50 ? 1 : 0) : (byte 0 < 86.5 ? 0 : (byte 2 < 200 ? 0 : 1))
  const char* text =
      "{L:{L:n,R:n,T:50,F:1,l:1,r:0},R:{L:n,R:{L:n,R:n,T:200,F:2,l:0,r:1},T:86.5,F:0,l:0,r:1},"
      "T:84,F:0,l:1,r:0}";
  // Descending goes left when the byte is below T, and a missing child yields that side's value.
  // Row {83,50,0} goes left at 83<84, then right since 50 is not below 50, giving r:0. Row {83}
  // has no byte 1 and gives 0.
  TreeRef tree = ParseCompactTree(text);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->NumNodes(), 4u);
  const struct {
    std::vector<std::uint8_t> row;
    int want;
  } cases[] = {
      {{83, 49, 0}, 1},    {{83, 50, 0}, 0},    {{0, 0, 255}, 1},   {{84, 0, 255}, 0},
      {{86, 0, 255}, 0},   {{87, 0, 199}, 0},   {{87, 0, 200}, 1},  {{255, 255, 255}, 1},
      {{83}, 0},  // byte 1 is beyond the row: no evidence
  };
  std::vector<std::span<const std::uint8_t>> rows;
  zu::Bytes want;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.row));
    EXPECT_EQ(tree->PredictSingle(c.row), c.want);
    rows.emplace_back(c.row);
    want.push_back(static_cast<std::uint8_t>(c.want));
  }
  // Predict over all rows matches the single answers in order, and no rows give an empty result.
  EXPECT_EQ(tree->Predict(rows), want);
  EXPECT_TRUE(tree->Predict({}).empty());

  TreeRef leaf = ParseCompactTree(kLeaf);
  ASSERT_TRUE(leaf);
  // On the one-node tree only byte 3 matters: 5 is below 6 and gives 1, while 6 and above give 0.
  for (auto [b, want1] : {std::pair{5, 1}, {6, 0}, {200, 0}, {255, 0}}) {
    const std::vector<std::uint8_t> row = {0, 0, 0, std::uint8_t(b)};
    EXPECT_EQ(leaf->PredictSingle(row), want1) << b;
  }
}

TEST(DTree, DirectParserAgreesWithTheJsonWay) {
  std::mt19937 rng(9);
  std::vector<std::string> texts = {kLeaf, "{L:n,R:n,T:0.5,F:0,l:0,r:1}",
                                    "{L:{L:n,R:n,T:254.5,F:255,l:1,r:0},R:n,T:10,F:2,l:0,r:1}"};
  // Random trees from 2 to 2975 nodes over 33 features, alongside hand-made edge values T 0.5, T
  // 254.5 and F 255.
  for (int nodes : {2, 17, 300, 2975}) texts.push_back(randomTreeText(rng, nodes, 33));
  for (const std::string& t : texts) {
    SCOPED_TRACE(t.substr(0, 60));
    TreeRef a = ParseCompactTree(t), b = ParseCompactTree_JSON(t);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->NumNodes(), b->NumNodes());
    EXPECT_TRUE(sameTree(a->RootNode(), b->RootNode()));
  }
}

// Each of 3000 trials makes 1 to 3 random replacements, deletions or insertions. Both parsers must
// accept or refuse together, and any tree they accept must be the same.
TEST(DTree, MutatedTextsGiveWhatTheJsonWayGives) {
  // The direct parser may only take texts on which the JSON way agrees with it.
  std::mt19937 rng(21);
  const std::string base = randomTreeText(rng, 40, 28);
  const std::string alphabet = "{}LRTFlrn:,.0123456789e-x\"NP ";
  int trees = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::string t = base;
    for (int m = 0, k = 1 + int(rng() % 3); m < k; ++m) {
      const std::size_t at = rng() % t.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: t[at] = c; break;
        case 1: t.erase(at, 1); break;
        default: t.insert(t.begin() + std::ptrdiff_t(at), c); break;
      }
    }
    SCOPED_TRACE(t);
    TreeRef a = ParseCompactTree(t), b = ParseCompactTree_JSON(t);
    ASSERT_EQ(a != nullptr, b != nullptr);
    if (a) {
      ++trees;
      ASSERT_TRUE(sameTree(a->RootNode(), b->RootNode()));
    }
  }
  EXPECT_GT(trees, 100);  // the mutations also leave many valid trees
}

// The direct parser follows JSON number rules. An F that is out of range or not an integer leaves
// F at 0 instead of refusing the text, and every case has l:1, so N is 1.
TEST(DTree, TextsOutsideTheCompactFormFollowTheJsonRules) {
  const struct {
    const char* text;
    bool tree;
    float T;
    int F;
  } cases[] = {
      {"{L:n,R:n,T:1e1,F:3,l:1,r:0}", true, 10.0f, 3},   // exponent: valid JSON
      {"{L:n,R:n,T:6,F:300,l:1,r:0}", true, 6.0f, 0},    // F out of range stays 0
      {"{L:n,R:n,T:6,F:2.5,l:1,r:0}", true, 6.0f, 0},    // F not an integer stays 0
      {"{R:n,L:n,F:3,T:6,l:1,r:0}", true, 6.0f, 3},      // any key order
      {"{L:n,R:n,T:-6,F:3,l:1,r:0}", true, -6.0f, 3},
      {"{L:n,R:n,T:6,F:07,l:1,r:0}", false, 0, 0},       // leading zero: not JSON
      {"{L:n,R:n,T:6,F:3,l:1,r:0", false, 0, 0},         // cut short
      {"{L:n,R:n,T:6,F:3,l:1,r:0}}", false, 0, 0},       // text after the root
      {"", false, 0, 0},
      {"5", false, 0, 0},                                // valid JSON, no root node
      {"n", false, 0, 0},                                // null root
      {"{}", false, 0, 0},
      {"{L:x,R:n,T:6,F:3,l:1,r:0}", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TreeRef t = ParseCompactTree(c.text);
    ASSERT_EQ(t != nullptr, c.tree);
    if (!t) continue;
    EXPECT_EQ(t->RootNode()->T, c.T);
    EXPECT_EQ(t->RootNode()->F, c.F);
    EXPECT_EQ(t->RootNode()->N, 1);
  }
}

TEST(DTree, DeepTreesNeedNoDeepStack) {
  // A chain of 200000 left children: parsing, loading and descent are iterative.
  constexpr int depth = 200000;
  std::string text;
  // Each node is the left child of the one before. Row {5} goes left all the way to the innermost
  // node, whose missing L gives l:1. Row {200} goes right at the root, whose missing R gives r:0.
  for (int i = 0; i < depth; ++i) text += "{L:";
  text += "n";
  for (int i = 0; i < depth; ++i) text += ",R:n,T:128,F:0,l:1,r:0}";
  TreeRef t = LoadDTreeCartC(storedForm(text));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->NumNodes(), std::size_t(depth));
  EXPECT_EQ(t->PredictSingle(std::vector<std::uint8_t>{5}), 1);
  EXPECT_EQ(t->PredictSingle(std::vector<std::uint8_t>{200}), 0);
  // The JSON way copes with the depth too (and refuses the text cut short).
  EXPECT_TRUE(ParseCompactTree_JSON(text));
  // Dropping the final closing brace makes the direct parser refuse the text.
  EXPECT_FALSE(ParseCompactTree(text.substr(0, text.size() - 1)));
}

TEST(LoadDTreeCartC, StoredBytes) {
  std::mt19937 rng(5);
  const std::string text = randomTreeText(rng, 1500, 28);
  const zu::Bytes good = storedForm(text);
  TreeRef ref = ParseCompactTree(text);
  ASSERT_TRUE(ref);

  TreeRef t = LoadDTreeCartC(good);
  ASSERT_TRUE(t);
  EXPECT_TRUE(sameTree(t->RootNode(), ref->RootNode()));

  // A bad CRC trailer: the text decoded before it still gives the tree.
  zu::Bytes badCrc = good;
  // Flips the first byte of the CRC field. The tree still loads, so a CRC mismatch does not cause
  // a refusal.
  badCrc[badCrc.size() - 8] ^= 0xFF;
  t = LoadDTreeCartC(badCrc);
  ASSERT_TRUE(t);
  EXPECT_TRUE(sameTree(t->RootNode(), ref->RootNode()));

  const struct {
    const char* name;
    zu::Bytes bytes;
  } bad[] = {
      {"empty", {}},
      {"not deflate", zu::Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04}},
      {"cut in the middle", zu::Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"a whole gzip member, header and all", zu::GzCompress(text, 9)},
  };
  // Empty bytes, non-deflate bytes, a stream cut in half and a complete gzip member with its
  // header must all be refused.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(LoadDTreeCartC(c.bytes));
  }
}

TEST(BuiltinTrees, EveryStoredTreeIsAValidMemberAndAValidTree) {
  const std::vector<std::vector<zu::Bytes>> sets = load_DT_Sets();
  ASSERT_EQ(sets.size(), kNumDtSets);
  for (std::size_t s = 0; s < kNumDtSets; ++s) {
    ASSERT_EQ(sets[s].size(), kTreesPerSet);
    for (std::size_t t = 0; t < kTreesPerSet; ++t) {
      SCOPED_TRACE(testing::Message() << "set " << s << " tree " << t);
      const zu::Bytes& stored = sets[s][t];
      ASSERT_GT(stored.size(), 8u);
      // Putting kStoredTreeHeader in front of the stored bytes must give a gzip member that
      // decompresses.
      std::string gz(reinterpret_cast<const char*>(kStoredTreeHeader), sizeof kStoredTreeHeader);
      gz.append(stored.begin(), stored.end());
      const zu::GzResult r = zu::Gunzip(gz);
      ASSERT_TRUE(r.ok());
      // Nothing follows the trailer: its last field is the text's length.
      std::uint32_t crc, len;
      std::memcpy(&crc, stored.data() + stored.size() - 8, 4);
      std::memcpy(&len, stored.data() + stored.size() - 4, 4);
      EXPECT_EQ(len, r.data.size());
      EXPECT_EQ(crc, zu::Crc32(r.data));

      TreeRef tree = LoadDTreeCartC(stored);
      ASSERT_TRUE(tree);
      // Every node must use a feature below the set's vector length, have N and P of 0 or 1, and
      // have T between 0.5 and 254.5.
      for (const classifierNode& n : tree->Nodes()) {
        EXPECT_LT(n.F, kSetVectorLength[s]);
        EXPECT_LE(n.N, 1);
        EXPECT_LE(n.P, 1);
        EXPECT_GE(n.T, 0.5f);
        EXPECT_LE(n.T, 254.5f);
      }
      // Placeholder trees must answer 1 for each of 50 random rows.
      if (builtin::kDtPlaceholder[s]) {
        // Placeholders accept every row.
        std::mt19937 rng(unsigned(s * 10 + t));
        for (int k = 0; k < 50; ++k) {
          std::vector<std::uint8_t> row(kSetVectorLength[s]);
          for (auto& b : row) b = static_cast<std::uint8_t>(rng());
          EXPECT_EQ(tree->PredictSingle(row), 1);
        }
      }
    }
  }
  // Every call copies anew.
  EXPECT_NE(load_DT_Sets()[0][0].data(), sets[0][0].data());
}

// The tree count per set, by cut and mode. Cut 10 in mode 2 gives 3, 2 and 2, while cut 10.5 gives
// 5, 3 and 3. Cuts at or below 1 give 1 tree. NaN, and 1e300 in mode 0, give all 10. In mode 3,
// 100000 gives 6 and 100001 gives 10.
TEST(TreeCount, Table) {
  const struct {
    double cut;
    int mode;
    std::size_t set0, set1, set2;
  } cases[] = {
      {10, 2, 3, 2, 2},        {10.5, 2, 5, 3, 3},      {50000, 3, 6, 6, 6},  {50000, 1, 10, 10, 10},
      {1, 1, 1, 1, 1},         {1, 2, 1, 1, 1},         {1, 3, 1, 1, 1},      {0, 2, 1, 1, 1},
      {-5, 3, 1, 1, 1},        {1000, 2, 10, 5, 5},     {1000, 3, 4, 4, 4},   {100000, 3, 6, 6, 6},
      {100001, 3, 10, 10, 10}, {std::nan(""), 2, 10, 10, 10}, {1e300, 0, 10, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cut << " mode " << c.mode);
    EXPECT_EQ(TreeCount(c.cut, std::uint8_t(c.mode), 0), c.set0);
    EXPECT_EQ(TreeCount(c.cut, std::uint8_t(c.mode), 1), c.set1);
    EXPECT_EQ(TreeCount(c.cut, std::uint8_t(c.mode), 2), c.set2);
  }
}

}  // namespace
}  // namespace ml
