// The dynamic-programming family: hand-worked small cases for every variant (ties,
// gap costs, run multipliers, empty and one-residue inputs), the optimised kernels
// against the plain reference versions on random input, and the alignment statistics.
#include "engine/dp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/records.h"

namespace algos {
namespace {

using Codes = std::vector<std::uint8_t>;

// 4-letter matrix: +10 on the diagonal, -100 off it (gaps are always preferred to
// mismatches unless a case says otherwise).
prot::ScoreMatrix strictMatrix() {
  prot::ScoreMatrix m(4, std::vector<std::int32_t>(4, -100));
  for (int k = 0; k < 4; ++k) m[k][k] = 10;
  return m;
}

DPSMatrix makeDpsm(const std::vector<std::vector<std::int32_t>>& rows) {
  DPSMatrix d;
  d.reshape(std::int32_t(rows.size()), rows.empty() ? 0 : std::int32_t(rows[0].size()));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) d.row(std::int32_t(i))[j] = rows[i][j];
  return d;
}

int popcount(const zu::Ints& b) {
  int n = 0;
  for (auto x : b) n += std::popcount(x);
  return n;
}

enum class Variant { SeqNW, SeqSW, PosNW, PosSW };
const char* name(Variant v) {
  switch (v) {
    case Variant::SeqNW: return "needlemanWunschSeq";
    case Variant::SeqSW: return "smithWatermanSeq";
    case Variant::PosNW: return "needlemanWunschPos";
    case Variant::PosSW: return "smithWatermanPos";
  }
  return "?";
}

// One alignment problem. Code-string variants use matrix/qry/sbj/wcns; the
// position-specific ones dpsm/qrySse/sbjSse/cons/consGaps.
struct Problem {
  std::int32_t open = 10, ext = 1;
  prot::ScoreMatrix matrix;
  Codes qry, sbj;
  std::vector<float> wcns;
  DPSMatrix dpsm;
  Codes qrySse, sbjSse;
  std::vector<float> cons;
  bool consGaps = false;
};

DPResult runFast(Variant v, DPScratch& sc, const Problem& p, bool trace = true) {
  switch (v) {
    case Variant::SeqNW: return dpSeq_NW(sc, p.open, p.ext, p.matrix, p.qry, p.sbj, p.wcns, trace);
    case Variant::SeqSW: return dpSeq_SW(sc, p.open, p.ext, p.matrix, p.qry, p.sbj, p.wcns, trace);
    case Variant::PosNW:
      return dpPos_NW(sc, p.open, p.ext, p.dpsm, p.qrySse, p.sbjSse, p.cons, p.consGaps);
    case Variant::PosSW:
      return dpPos_SW(sc, p.open, p.ext, p.dpsm, p.qrySse, p.sbjSse, p.cons, p.consGaps);
  }
  return {};
}

DPResult runReference(Variant v, const Problem& p, bool trace = true) {
  switch (v) {
    case Variant::SeqNW:
      return dpSeq_NW_Reference(p.open, p.ext, p.matrix, p.qry, p.sbj, p.wcns, trace);
    case Variant::SeqSW:
      return dpSeq_SW_Reference(p.open, p.ext, p.matrix, p.qry, p.sbj, p.wcns, trace);
    case Variant::PosNW:
      return dpPos_NW_Reference(p.open, p.ext, p.dpsm, p.qrySse, p.sbjSse, p.cons, p.consGaps);
    case Variant::PosSW:
      return dpPos_SW_Reference(p.open, p.ext, p.dpsm, p.qrySse, p.sbjSse, p.cons, p.consGaps);
  }
  return {};
}

// Score, pair count and both bitsets equal: the fast kernels must give exactly what
// the reference gives.
::testing::AssertionResult SameResult(const DPResult& fast, const DPResult& ref) {
  if (fast.score != ref.score)
    return ::testing::AssertionFailure() << "score " << fast.score << " vs " << ref.score;
  if (fast.pairs != ref.pairs)
    return ::testing::AssertionFailure() << "pairs " << fast.pairs << " vs " << ref.pairs;
  if (fast.qAli != ref.qAli)
    return ::testing::AssertionFailure() << "qAli " << ::testing::PrintToString(fast.qAli) << " vs "
                                         << ::testing::PrintToString(ref.qAli);
  if (fast.sAli != ref.sAli)
    return ::testing::AssertionFailure() << "sAli " << ::testing::PrintToString(fast.sAli) << " vs "
                                         << ::testing::PrintToString(ref.sAli);
  return ::testing::AssertionSuccess();
}

Problem seqProblem(std::int32_t open, std::int32_t ext, Codes q, Codes s,
                   std::vector<float> wcns = {}, prot::ScoreMatrix m = strictMatrix()) {
  Problem p;
  p.open = open;
  p.ext = ext;
  p.matrix = std::move(m);
  p.qry = std::move(q);
  p.sbj = std::move(s);
  p.wcns = std::move(wcns);
  return p;
}

Problem posProblem(std::int32_t open, std::int32_t ext,
                   const std::vector<std::vector<std::int32_t>>& rows, Codes qSse = {},
                   Codes sSse = {}, std::vector<float> cons = {}, bool consGaps = false) {
  Problem p;
  p.open = open;
  p.ext = ext;
  p.dpsm = makeDpsm(rows);
  p.qrySse = qSse.empty() ? Codes(rows.size(), 0) : std::move(qSse);
  p.sbjSse = sSse.empty() ? Codes(rows.empty() ? 0 : rows[0].size(), 0) : std::move(sSse);
  p.cons = std::move(cons);
  p.consGaps = consGaps;
  return p;
}

struct HandCase {
  const char* what;
  Variant variant;
  Problem problem;
  std::int32_t score;
  std::int16_t pairs;
  zu::Ints qAli, sAli;
};

// Expected values worked out by hand from the recurrence.
std::vector<HandCase> handCases() {
  const std::vector<std::vector<std::int32_t>> cross = {{-100, 10}, {10, -100}};
  return {
      // Identical strings: every residue paired, the sum of the diagonal.
      {"identical, global", Variant::SeqNW, seqProblem(10, 1, {0, 1, 2, 3, 0, 1, 2, 3, 0},
                                                       {0, 1, 2, 3, 0, 1, 2, 3, 0}),
       90, 9, {0xFF, 0x01}, {0xFF, 0x01}},
      {"identical, local", Variant::SeqSW, seqProblem(10, 1, {0, 1, 2, 3}, {0, 1, 2, 3}), 40, 4,
       {0x0F}, {0x0F}},
      {"identical diagonal, global", Variant::PosNW,
       posProblem(10, 1, {{7, -50, -50}, {-50, 8, -50}, {-50, -50, 9}}), 24, 3, {0x07}, {0x07}},
      {"identical diagonal, local", Variant::PosSW,
       posProblem(10, 1, {{7, -50, -50}, {-50, 8, -50}, {-50, -50, 9}}), 24, 3, {0x07}, {0x07}},
      // One subject residue skipped after a pair: open 10 (ext 1) paid once.
      {"one-residue gap", Variant::SeqNW, seqProblem(10, 1, {1, 2}, {1, 3, 2}), 10, 2, {0x03},
       {0x05}},
      // A gap of three subject residues after a pair in row 1 with contact term
      // w = trunc((3 + 10 * 0.33333) * 0.33333) = 2 costs 12 + 4w = 20; the last row
      // has no term.
      {"gap of three with contact term", Variant::SeqNW,
       seqProblem(10, 1, {1, 2}, {1, 3, 3, 3, 2}, {0.0f, 3.0f}), 0, 2, {0x03}, {0x11}},
      {"the last row has no contact term", Variant::SeqNW,
       seqProblem(10, 1, {1, 2}, {1, 2, 3, 3}, {0.0f, 0.0f, 50.0f}), 9, 2, {0x03}, {0x03}},
      // An up move after a pair (10), then a left move that follows it pays ext only.
      {"gap after gap of the other direction", Variant::SeqNW,
       seqProblem(10, 1, {1, 0, 2}, {1, 3, 2}), 9, 2, {0x05}, {0x05}},
      // Empty subject: score 0, no pairs, bitsets of (n >> 3) + 1 and 1 bytes.
      {"empty subject, global", Variant::SeqNW,
       seqProblem(10, 1, {0, 1, 2, 3, 0, 1, 2, 3, 0}, {}), 0, 0, {0, 0}, {0}},
      {"empty subject, local", Variant::SeqSW, seqProblem(10, 1, {0, 1, 2}, {}), 0, 0, {0},
       {0}},
      {"empty query, global", Variant::SeqNW, seqProblem(10, 1, {}, {0, 1}), 0, 0, {0}, {0}},
      {"empty subject, positional global", Variant::PosNW,
       posProblem(10, 1, {{}, {}}), 0, 0, {0}, {0}},
      // One residue each.
      {"one residue pair", Variant::SeqNW, seqProblem(10, 1, {2}, {2}), 10, 1, {0x01}, {0x01}},
      {"one residue mismatch, global", Variant::SeqNW, seqProblem(10, 1, {2}, {3}), -11, 0, {0},
       {0}},
      {"one residue mismatch, local", Variant::SeqSW, seqProblem(10, 1, {2}, {3}), 0, 0, {0}, {0}},
      // Every pair negative, ext > 0: no cell written, empty one-byte bitsets.
      {"all negative, local", Variant::SeqSW,
       seqProblem(10, 1, {0, 1, 0, 1}, {2, 3, 2}), 0, 0, {0}, {0}},
      // Ties diag = up = left at cell (1,1) (open 10, ext 2: up = left = -12): a pair.
      {"three-way tie, global", Variant::SeqNW,
       seqProblem(10, 2, {0, 1}, {2, 3},
                  {}, {{10, -100, -12, -100}, {-100, 10, -100, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}}),
       88, 2, {0x03}, {0x03}},
      {"up = left > diag, global: up", Variant::SeqNW,
       seqProblem(10, 2, {0, 1}, {2, 3},
                  {}, {{10, -100, -50, -100}, {-100, 10, -100, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}}),
       88, 1, {0x02}, {0x02}},
      // Local: the tie only counts when not negative (ext 0: all three are 0).
      {"three-way tie at 0, local", Variant::SeqSW,
       seqProblem(10, 0, {0, 1}, {2, 3},
                  {}, {{10, -100, 0, -100}, {-100, 10, -100, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}}),
       100, 2, {0x03}, {0x03}},
      {"three-way tie below 0, local", Variant::SeqSW,
       seqProblem(10, 2, {0, 1}, {2, 3},
                  {}, {{10, -100, -2, -100}, {-100, 10, -100, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}}),
       100, 1, {0x02}, {0x02}},
      // Up against left decides which pair survives: q = ab, s = ba; cell (2,2) ties
      // up = left = -10 and goes up, through the pair (q0, s1).
      {"up beats left on a tie, global", Variant::SeqNW, seqProblem(10, 1, {0, 1}, {1, 0}), -10,
       1, {0x01}, {0x02}},
      // (the positional score is the diag candidate of (2,2): V(1,1) - 100 = -111)
      {"up beats left on a tie, positional", Variant::PosNW, posProblem(10, 1, cross), -111, 1,
       {0x01}, {0x02}},
      // Equal local maxima: the later cell in row order ends the alignment.
      {"equal maxima, later cell, local", Variant::SeqSW, seqProblem(10, 1, {0, 1}, {1, 0}), 10,
       1, {0x02}, {0x01}},
      {"equal maxima, later cell, positional local", Variant::PosSW, posProblem(10, 1, cross), 10,
       1, {0x02}, {0x01}},
      // Global positional score: the diag candidate of the last cell (V(1,0) - 100 =
      // -110), below that cell's value (an up move to 0).
      {"positional global ends in a gap", Variant::PosNW, posProblem(10, 1, {{10}, {-100}}), -110,
       1, {0x01}, {0x01}},
      // Query helix pair: row 1 left costs x2 (depth 0), so the gap costs 20.
      {"row run multiplier", Variant::PosNW,
       posProblem(10, 1, {{10, -100, -100}, {-100, -100, 10}}, {1, 1}), 0, 2, {0x03}, {0x05}},
      // Subject turn pair closing the chain: column 1 up costs x2.
      {"column run multiplier", Variant::PosNW,
       posProblem(10, 1, {{10, -100}, {-100, -100}, {-100, 10}}, {}, {3, 3}), 0, 2, {0x05},
       {0x03}},
      // Conservation term c_1 = trunc(0.8 * 12.5) = 10 on row 1's left costs: the gap
      // after the first pair costs 11 + 19 instead of 10, and the last row has no term,
      // so the alignment now ends in gaps (score: the diag candidate V(1,2) + 10).
      {"conservation gaps", Variant::PosNW,
       posProblem(10, 1, {{30, -100, -100}, {-100, -100, 10}}, {}, {}, {0.0f, 0.8f}, true), 10,
       1, {0x01}, {0x01}},
      {"conservation profile unused without the flag", Variant::PosNW,
       posProblem(10, 1, {{30, -100, -100}, {-100, -100, 10}}, {}, {}, {0.0f, 0.8f}, false), 30,
       2, {0x03}, {0x05}},
      // Positional local: a non-positive left winner stays unwritten (0) and ends the
      // traceback: (2,2) = 0 + 50.
      {"unwritten left cell, positional local", Variant::PosSW,
       posProblem(10, 1, {{-50, -50}, {-50, 50}}, {}, {1, 1}), 50, 1, {0x02}, {0x02}},
  };
}

TEST(DynamicProgramming, HandWorkedCases) {
  DPScratch scratch;
  for (const HandCase& c : handCases()) {
    SCOPED_TRACE(std::string(name(c.variant)) + ": " + c.what);
    for (int form = 0; form < 2; ++form) {
      SCOPED_TRACE(form == 0 ? "optimised" : "reference");
      const DPResult r = form == 0 ? runFast(c.variant, scratch, c.problem)
                                   : runReference(c.variant, c.problem);
      EXPECT_EQ(r.score, c.score);
      EXPECT_EQ(r.pairs, c.pairs);
      EXPECT_EQ(r.qAli, c.qAli);
      EXPECT_EQ(r.sAli, c.sAli);
    }
  }
}

TEST(DynamicProgramming, WithoutTraceOnlyTheScore) {
  DPScratch scratch;
  for (Variant v : {Variant::SeqNW, Variant::SeqSW}) {
    SCOPED_TRACE(name(v));
    const Problem p = seqProblem(10, 1, {1, 2, 3}, {1, 3});
    for (int form = 0; form < 2; ++form) {
      const DPResult traced = form == 0 ? runFast(v, scratch, p, true) : runReference(v, p, true);
      const DPResult bare = form == 0 ? runFast(v, scratch, p, false) : runReference(v, p, false);
      EXPECT_EQ(bare.pairs, -1);
      EXPECT_TRUE(bare.qAli.empty());
      EXPECT_TRUE(bare.sAli.empty());
      EXPECT_EQ(bare.score, traced.score);
    }
  }
}

TEST(DynamicProgramming, GapRunMultiplier) {
  struct Case {
    Codes t;
    std::int32_t p;
    std::int32_t mult;
  };
  const Case cases[] = {
      {{1, 1, 1, 1, 1}, 0, 3},     // helix run of five, first residue: depth 2
      {{0, 1, 1, 1, 1, 1}, 1, 3},  // the same after a coil
      {{1, 1, 1, 1, 1}, 1, 4},     // inside the run (previous residue the same): depth 3
      {{1, 1, 1, 1, 1}, 2, 2},     // two to go: depth 1
      {{1, 1, 1, 1, 1}, 3, 2},     // one to go: depth 0
      {{1, 1, 1, 1, 1}, 4, 1},     // last residue: no run after it
      {{0, 0, 3, 3}, 2, 2},        // turn pair closing the chain: depth 0
      {{3, 3, 3, 3, 3}, 0, 4},     // turn depth 2
      {{2, 2, 2, 0}, 0, 2},        // strand depth 1
      {{2, 2, 2, 2, 2, 2}, 2, 4},  // strand depth 3
      {{0, 0, 0}, 0, 1},           // coil: no multiplier
      {{1, 2, 1}, 0, 1},           // next residue differs
      {{7, 7, 7}, 0, 1},           // a code outside the table
      {{1}, 0, 1},                 // one residue
      {{1, 1}, 5, 1},              // outside the string
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.t) + " at " + std::to_string(c.p));
    EXPECT_EQ(gapRunMultiplier(c.t, std::int32_t(c.t.size()), c.p), c.mult);
  }
}

TEST(DynamicProgramming, RowTerms) {
  EXPECT_EQ(wcnGapTerm(3.0f, 10), 2);
  EXPECT_EQ(wcnGapTerm(0.0f, 130), 14);   // 43.3329 * 0.33333
  EXPECT_EQ(wcnGapTerm(-20.0f, 10), -5);  // truncated toward zero
  EXPECT_EQ(wcnGapTerm(std::nanf(""), 10), 0);
  EXPECT_EQ(wcnGapTerm(1e30f, 10), 2147483647);
  EXPECT_EQ(consGapTerm(0.8f), 10);
  EXPECT_EQ(consGapTerm(-0.1f), -1);
  EXPECT_EQ(consGapTerm(std::nanf("")), 0);
}

TEST(DynamicProgramming, PreparedBorders) {
  const PathValueMats nw = preparePathValueMats_NW(3, 4, 10, 2);
  EXPECT_EQ(nw.V(0, 0), 0);
  EXPECT_EQ(nw.V(1, 0), -10);
  EXPECT_EQ(nw.V(2, 0), -12);
  EXPECT_EQ(nw.V(0, 3), -14);
  EXPECT_EQ(nw.V(2, 3), 0);
  for (std::uint8_t p : nw.path) EXPECT_EQ(p, kPathNone);
  const PathValueMats sw = preparePathValueMats_SW(3, 4);
  for (std::int32_t v : sw.value) EXPECT_EQ(v, 0);
}

TEST(DynamicProgramming, TracebackStopsOnForeignCodes) {
  // A damaged path block cannot make the walk loop or leave the block.
  PathValueMats m = preparePathValueMats_SW(3, 3);
  m.P(2, 2) = kPathDiag;
  m.P(1, 1) = 7;
  DPResult r = TraceBack_NW(m, 2, 2, 5);
  EXPECT_EQ(r.pairs, 1);
  EXPECT_EQ(r.score, 5);
  r = TraceBack_SW(m, 9, 9, 3);  // end cell outside the block
  EXPECT_EQ(r.pairs, 0);
  EXPECT_EQ(r.qAli, zu::Ints({0, 0}));
}

// Random problems with small value ranges (many ties), SSE strings with runs, and
// sizes from 0 up, including one-residue chains (or the given sizes).
Problem randomProblem(std::mt19937& rng, bool positional, int rows = -1, int cols = -1) {
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Problem p;
  p.open = uni(0, 30);
  p.ext = uni(0, 6);
  const int n = rows >= 0 ? rows : uni(0, 3) == 0 ? uni(0, 2) : uni(1, 45);
  const int m = cols >= 0 ? cols : uni(0, 3) == 0 ? uni(0, 2) : uni(1, 45);
  auto runs = [&](int len) {
    Codes t;
    while (int(t.size()) < len) {
      const auto c = std::uint8_t(uni(0, 4));  // 4: outside the run table
      for (int k = uni(1, 6); k > 0 && int(t.size()) < len; --k) t.push_back(c);
    }
    return t;
  };
  const int spread = uni(1, 3) * 10;
  if (positional) {
    p.dpsm.reshape(n, m);
    for (auto& v : p.dpsm.data) v = uni(-spread, spread / 2) / 5 * 5;
    p.qrySse = runs(n);
    p.sbjSse = runs(m);
    p.consGaps = uni(0, 1) == 1;
    for (int i = 0; i < n; ++i) p.cons.push_back(float(uni(0, 100)) / 100.0f);
  } else {
    const int codes = uni(1, 6);
    p.matrix.assign(std::size_t(codes), std::vector<std::int32_t>(std::size_t(codes)));
    for (auto& row : p.matrix)
      for (auto& v : row) v = uni(-spread, spread) / 5 * 5;
    // Subject codes may lie beyond the matrix (damaged input): they score 0.
    for (int i = 0; i < n; ++i) p.qry.push_back(std::uint8_t(uni(0, codes - 1)));
    for (int j = 0; j < m; ++j) p.sbj.push_back(std::uint8_t(uni(0, codes)));
    if (uni(0, 1) == 1)
      for (int i = 0; i < n; ++i) p.wcns.push_back(float(uni(-30, 30)));
  }
  return p;
}

TEST(DynamicProgramming, OptimisedMatchesReferenceOnRandomInput) {
  std::mt19937 rng(20261215);
  DPScratch scratch;  // one scratch for every size: reuse must not leak state
  for (Variant v : {Variant::SeqNW, Variant::SeqSW, Variant::PosNW, Variant::PosSW}) {
    SCOPED_TRACE(name(v));
    const bool positional = v == Variant::PosNW || v == Variant::PosSW;
    for (int trial = 0; trial < 1500; ++trial) {
      const Problem p = randomProblem(rng, positional);
      SCOPED_TRACE("trial " + std::to_string(trial));
      const DPResult fast = runFast(v, scratch, p);
      const DPResult ref = runReference(v, p);
      ASSERT_TRUE(SameResult(fast, ref));
      // The bitsets hold the pairs, inside both chains.
      ASSERT_EQ(popcount(fast.qAli), fast.pairs);
      ASSERT_EQ(popcount(fast.sAli), fast.pairs);
      const bool global = v == Variant::SeqNW || v == Variant::PosNW;
      const std::size_t n = positional ? std::size_t(p.dpsm.rows) : p.qry.size();
      const std::size_t m = positional ? std::size_t(p.dpsm.cols) : p.sbj.size();
      if (global) {
        ASSERT_EQ(fast.qAli.size(), (n >> 3) + 1);
        ASSERT_EQ(fast.sAli.size(), (m >> 3) + 1);
      } else {
        ASSERT_LE(fast.qAli.size(), (n >> 3) + 1);
        ASSERT_LE(fast.sAli.size(), (m >> 3) + 1);
        ASSERT_GE(fast.score, 0);
      }
    }
  }
}

// The optimised kernels work on blocks of several rows, each row one column behind
// the one above, and finish the last rows one at a time: every small shape (each
// remainder of rows, subjects shorter than a block) and a few long ones, with one
// scratch that grows and shrinks between calls.
TEST(DynamicProgramming, EveryShapeAgrees) {
  std::mt19937 rng(41);
  DPScratch scratch;
  std::vector<std::pair<int, int>> shapes;
  for (int n = 0; n <= 11; ++n)
    for (int m = 0; m <= 9; ++m) shapes.emplace_back(n, m);
  for (auto nm : {std::pair{64, 3}, std::pair{3, 64}, std::pair{97, 211}, std::pair{300, 300},
                  std::pair{13, 1}, std::pair{1, 130}})
    shapes.push_back(nm);
  for (Variant v : {Variant::SeqNW, Variant::SeqSW, Variant::PosNW, Variant::PosSW}) {
    SCOPED_TRACE(name(v));
    const bool positional = v == Variant::PosNW || v == Variant::PosSW;
    for (auto [n, m] : shapes) {
      for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(m) + ", trial " +
                     std::to_string(trial));
        const Problem p = randomProblem(rng, positional, n, m);
        const DPResult fast = runFast(v, scratch, p);
        const DPResult ref = runReference(v, p);
        ASSERT_TRUE(SameResult(fast, ref));
      }
    }
  }
}

TEST(DynamicProgramming, LargeAlignmentsAgree) {
  // Beyond a byte of bitset and beyond the reuse size of the scratch rows.
  std::mt19937 rng(5);
  DPScratch scratch;
  for (Variant v : {Variant::SeqNW, Variant::SeqSW, Variant::PosNW, Variant::PosSW}) {
    SCOPED_TRACE(name(v));
    const bool positional = v == Variant::PosNW || v == Variant::PosSW;
    Problem p = randomProblem(rng, positional);
    if (positional) {
      p.dpsm.reshape(400, 350);
      for (auto& x : p.dpsm.data) x = int(rng() % 41) - 25;
      p.qrySse.assign(400, 1);
      p.sbjSse.assign(350, 2);
      p.cons.assign(400, 0.3f);
    } else {
      p.qry.resize(400, 0);
      p.sbj.resize(350, 0);
      for (auto& c : p.qry) c = std::uint8_t(rng() % p.matrix.size());
      for (auto& c : p.sbj) c = std::uint8_t(rng() % p.matrix.size());
      p.wcns.assign(400, 4.0f);
    }
    const DPResult fast = runFast(v, scratch, p);
    const DPResult ref = runReference(v, p);
    EXPECT_TRUE(SameResult(fast, ref));
  }
}

// The methods of the search state read the query's fields and, for the positional
// forms, put the score into the subject's aliScore.
TEST(DynamicProgramming, MethodsOfTheSearchState) {
  KorvuData kd;
  kd._QryWCNs = {0.0f, 3.0f};
  const prot::ScoreMatrix m = strictMatrix();
  const Codes q = {1, 2}, s = {1, 3, 3, 3, 2};
  DPResult r = kd.needlemanWunschSeq(10, 1, m, q, s, true);
  EXPECT_EQ(r.score, 0);  // the contact term of row 1 applies (w = 2)
  EXPECT_EQ(r.pairs, 2);
  r = kd.smithWatermanSeq(10, 1, m, q, s, true);
  EXPECT_EQ(r.score, 10);  // local: one pair, nothing to bridge

  kd.qrySize = 2;
  kd._QrySseSeq = {1, 1};
  kd._QryConsProf = {0.0f, 0.8f};
  const DPSMatrix dpsm = makeDpsm({{10, -100, -100}, {-100, -100, 10}});
  const Codes sbjSse = {0, 0, 0};
  SbjData sbj;
  sbj.sbjSize = 3;
  r = kd.needlemanWunschPos(sbj, 10, 1, dpsm, sbjSse, false);
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(sbj.aliScore, 0);  // row run multiplier 2 on the gap of 10
  EXPECT_EQ(r.pairs, 2);
  r = kd.needlemanWunschPos(sbj, 10, 1, dpsm, sbjSse, true);
  // With the conservation term the gap costs (11 + 19) * 2: the border path wins.
  EXPECT_EQ(sbj.aliScore, -2);
  r = kd.smithWatermanPos(sbj, 10, 1, dpsm, sbjSse, false);
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(sbj.aliScore, 10);
  EXPECT_EQ(r.pairs, 1);
}

// Every worker thread aligns in its own scratch: results do not depend on how many
// threads share the search state (run under ThreadSanitizer now and then).
TEST(DynamicProgramming, ConcurrentWorkersAgree) {
  KorvuData kd;
  kd._QryWCNs.assign(45, 2.0f);
  std::mt19937 rng(99);
  std::vector<Problem> problems;
  for (int k = 0; k < 64; ++k) problems.push_back(randomProblem(rng, k % 2 == 1));
  auto align = [&](const Problem& p) {
    if (p.dpsm.rows == 0 && p.dpsm.cols == 0 && !p.matrix.empty())
      return kd.needlemanWunschSeq(p.open, p.ext, p.matrix, p.qry, p.sbj, true);
    SbjData sbj;
    DPResult r = kd.smithWatermanPos(sbj, p.open, p.ext, p.dpsm, p.sbjSse, false);
    r.score = sbj.aliScore;
    return r;
  };
  std::vector<DPResult> expected;
  for (const Problem& p : problems) expected.push_back(align(p));
  constexpr int kWorkers = 4;
  std::vector<std::vector<DPResult>> got(kWorkers);
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&, w] {
        for (int round = 0; round < 3; ++round)
          for (std::size_t k = std::size_t(w); k < problems.size(); k += kWorkers)
            got[std::size_t(w)].push_back(align(problems[k]));
      });
  }
  for (int w = 0; w < kWorkers; ++w) {
    std::size_t at = 0;
    for (int round = 0; round < 3; ++round)
      for (std::size_t k = std::size_t(w); k < problems.size(); k += kWorkers, ++at) {
        const DPResult& r = got[std::size_t(w)][at];
        EXPECT_EQ(r.score, expected[k].score) << k;
        EXPECT_EQ(r.qAli, expected[k].qAli) << k;
        EXPECT_EQ(r.sAli, expected[k].sAli) << k;
      }
  }
}

// ---- alignment statistics -------------------------------------------------------------

zu::Ints bitsOf(std::initializer_list<int> positions, std::size_t bytes) {
  zu::Ints b(bytes, 0);
  for (int p : positions) b[std::size_t(p) >> 3] |= std::uint8_t(1u << (p & 7));
  return b;
}

TEST(AlignmentStatistics, Cases) {
  // AAC-like matrix over codes 0..4: +5 on the diagonal except code 4 (-1), 1 for the
  // pair (1, 2), -3 elsewhere.
  prot::ScoreMatrix sm(5, std::vector<std::int32_t>(5, -3));
  for (int k = 0; k < 4; ++k) sm[k][k] = 5;
  sm[4][4] = -1;
  sm[1][2] = sm[2][1] = 1;
  struct Case {
    const char* what;
    Codes q, s;
    zu::Ints qAli, sAli;
    float identity, positives, gapCount, unaligned, gapSpread;
  };
  const float t = 8.0f;
  const Case cases[] = {
      {"no pairs", {1, 2, 3, 1}, {1, 2}, {0}, {0}, 0.0f, 0.0f, float(std::tanh(8.0 / 4)), 1.0f,
       0.0f},
      {"no pairs, empty subject", {1, 2, 3, 1}, {}, {0}, {0}, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
      {"full identity", {1, 2, 3}, {1, 2, 3}, bitsOf({0, 1, 2}, 1), bitsOf({0, 1, 2}, 1), 1.0f,
       1.0f, 0.0f, 0.0f, 0.0f},
      // One subject gap: spread 0 (fewer than two gaps); similar pair (1, 2) positive.
      {"single subject gap", {1, 1, 3}, {1, 2, 0, 3}, bitsOf({0, 1, 2}, 1),
       bitsOf({0, 1, 3}, 1), 2.0f / 3, 1.0f, float(std::tanh(8.0 / 3)), 1.0f / 7, 0.0f},
      // Equal codes with a negative score: neither positive nor identical.
      {"equal codes scoring negatively", {4, 1}, {4, 1}, bitsOf({0, 1}, 1), bitsOf({0, 1}, 1),
       0.5f, 0.5f, 0.0f, 0.0f, 0.0f},
      // Pairs (0,0) (1,2) (2,3) (4,6) in 6 x 8: gaps 1 and 2, U = 6, G = 2; the trailing
      // subject residue after a subject gap adds no gap.
      {"two gaps", {1, 2, 3, 0, 2, 3}, {1, 0, 2, 3, 0, 0, 1, 0}, bitsOf({0, 1, 2, 4}, 1),
       bitsOf({0, 2, 3, 6}, 1), 3.0f / 6, 4.0f / 6, float(std::tanh(16.0 / 6)), 6.0f / 14,
       float(std::tanh(t * std::sqrt(0.5) / 8))},
      // Trailing subject residues right after a pair count one more gap.
      {"trailing subject tail", {1, 2}, {1, 2, 0, 0}, bitsOf({0, 1}, 1), bitsOf({0, 1}, 1), 1.0f,
       1.0f, float(std::tanh(8.0 / 2)), 2.0f / 6, 0.0f},
      // Surplus bits of one bitset and bits beyond the code lists are ignored.
      {"surplus bits", {1, 2}, {1, 2}, bitsOf({0, 1, 5}, 1), bitsOf({0, 1}, 1), 1.0f, 1.0f, 0.0f,
       0.0f, 0.0f},
      {"empty query", {}, {1, 2}, {0}, {0}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AlignmentStats st = AlignmentData(c.q, c.s, c.qAli, c.sAli, sm);
    EXPECT_FLOAT_EQ(st.identity, c.identity);
    EXPECT_FLOAT_EQ(st.positives, c.positives);
    EXPECT_FLOAT_EQ(st.gapCount, c.gapCount);
    EXPECT_FLOAT_EQ(st.unaligned, c.unaligned);
    EXPECT_FLOAT_EQ(st.gapSpread, c.gapSpread);
  }
}

TEST(AlignmentStatistics, CodesOutsideTheMatrixCountNegative) {
  const prot::ScoreMatrix sm = {{1, 1}, {1, 1}};
  const Codes q = {1, 200}, s = {1, 200};
  const AlignmentStats st = AlignmentData(q, s, bitsOf({0, 1}, 1), bitsOf({0, 1}, 1), sm);
  EXPECT_FLOAT_EQ(st.identity, 0.5f);
  EXPECT_FLOAT_EQ(st.positives, 0.5f);
}

TEST(AlignmentStatistics, OfADynamicProgrammingAlignment) {
  // Unaligned residues always equal qLen + sLen - 2 * pairs.
  std::mt19937 rng(11);
  DPScratch scratch;
  for (int trial = 0; trial < 200; ++trial) {
    Problem p = randomProblem(rng, false);
    if (p.qry.empty()) continue;
    const DPResult r = runFast(Variant::SeqNW, scratch, p);
    const prot::ScoreMatrix sm(8, std::vector<std::int32_t>(8, 1));
    const AlignmentStats st = AlignmentData(p.qry, p.sbj, r.qAli, r.sAli, sm);
    const float expectU =
        float(std::int32_t(p.qry.size() + p.sbj.size()) - 2 * r.pairs) /
        float(p.qry.size() + p.sbj.size());
    ASSERT_FLOAT_EQ(st.unaligned, expectU) << trial;
    ASSERT_FLOAT_EQ(st.positives, float(r.pairs) / float(p.qry.size())) << trial;
  }
}

}  // namespace
}  // namespace algos
