// Alignment quality of the accurate pairwise chain on the real pairs of
// tests/data/tm_reference.tsv (structural homologues aligned by the reference program).
//
// The two structural DPs (SSE/AAT filter: gap 150/5; refinement: gap 95/5) are judged by
// their own objective: under the gap rules of the positional Needleman-Wunsch kernel the
// alignment they return must score at least as high as the reference program's
// alignment of the same pair. A kernel that mis-scores, mis-traces or drops a gap rule
// returns alignments that lose on its own score. The optimised kernels must also equal
// the plain reference versions on these real matrices (long helix and strand runs,
// wide contact-number terms), and the TM-scores of whole pairwise runs must not fall
// below the level the present chain reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/tm_reference.h"
#include "engine/dp.h"
#include "engine/records.h"
#include "engine/search_helpers.h"
#include "engine/settings.h"
#include "engine/stage_late.h"

namespace {

using algos::DPSMatrix;
using algos::KorvuData;
using srch::Data;

// One reference alignment; the reference values are normalised by the second file,
// which is therefore the query here.
struct RefAlignment {
  std::string qry, sbj;
  std::vector<int> qPos, sPos;  // aligned pairs in order
};

std::vector<RefAlignment> referenceAlignments() {
  std::vector<RefAlignment> out;
  for (const korvu_test::TmReferenceRow& row : korvu_test::ReadTmReference(Data("tm_reference.tsv"))) {
    if (row.kind != "tmalign") continue;
    RefAlignment r{row.file2, row.file1, {}, {}};
    for (const auto& [subject, query] : row.pairs) {  // file 1 is the subject
      r.sPos.push_back(subject);
      r.qPos.push_back(query);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The state of a pairwise run after initialisation, as the engine entry makes it.
std::unique_ptr<KorvuData> pairwiseState(const std::string& qry, const std::string& sbj) {
  auto kd = std::make_unique<KorvuData>();
  auto tdb = std::make_shared<algos::tdbData>();
  tdb->_SbjChainFiles.emplace_back(sbj.begin(), sbj.end());
  kd->TdbSet.push_back(std::move(tdb));
  kd->setCurrentTdb(0);
  kd->qryPdbChainFile = qry;
  kd->numTotalSbjs = 1;
  kd->pairwise = true;
  const zu::SettingsMap s = algos::OverlaySettings(
      algos::DefaultSettings(), srch::With(srch::FrontSettings(), {{"runningMode", std::uint8_t{1}}}));
  EXPECT_TRUE(kd->setUsrConfigs(s)) << kd->errMsg;
  EXPECT_TRUE(kd->init()) << kd->errMsg;
  return kd;
}

void pairsOf(const zu::Ints& qAli, const zu::Ints& sAli, std::vector<int>& q, std::vector<int>& s) {
  std::vector<std::int16_t> a, b;
  algos::listSetBits(qAli, a);
  algos::listSetBits(sAli, b);
  q.assign(a.begin(), a.end());
  s.assign(b.begin(), b.end());
}

// The value of a global alignment under the positional kernel's rules: pairs add their
// DPSM entry; an up move into cell (i, j) costs ext * Mcol(j), plus (open - ext) *
// Mcol(j) right after a pair; a left move likewise with Mrow(i); the border cells hold
// -open - (k - 1) * ext. The pairs fix the path only up to the order of the up and left
// moves between two pairs, so each such block takes its best order.
class GlobalPathScore {
 public:
  GlobalPathScore(const DPSMatrix& d, std::span<const std::uint8_t> qSse,
                  std::span<const std::uint8_t> sSse, std::int32_t open, std::int32_t ext)
      : d_(d), qSse_(qSse), sSse_(sSse), open_(open), ext_(ext) {}

  std::int64_t operator()(const std::vector<int>& q, const std::vector<int>& s) const {
    std::int64_t v = 0;
    int i = 0, j = 0;
    bool afterPair = false;
    for (std::size_t k = 0; k <= q.size(); ++k) {
      const int qi = k < q.size() ? q[k] + 1 : d_.rows + 1;  // next pair's cell
      const int sj = k < s.size() ? s[k] + 1 : d_.cols + 1;
      v += gapBlock(i, j, qi - 1 - i, sj - 1 - j, afterPair);
      if (k == q.size()) break;
      v += d_.row(qi - 1)[sj - 1];
      i = qi, j = sj;
      afterPair = true;
    }
    return v;
  }

 private:
  // Best value of the moves from cell (i0, j0) to (i0 + a, j0 + b).
  std::int64_t gapBlock(int i0, int j0, int a, int b, bool afterPair) const {
    const std::int64_t none = std::numeric_limits<std::int64_t>::min() / 4;
    std::vector<std::int64_t> g(std::size_t(a + 1) * std::size_t(b + 1), none);
    auto at = [&](int x, int y) -> std::int64_t& { return g[std::size_t(x) * std::size_t(b + 1) + std::size_t(y)]; };
    at(0, 0) = 0;
    for (int x = 0; x <= a; ++x) {
      for (int y = 0; y <= b; ++y) {
        if (x == 0 && y == 0) continue;
        const int r = i0 + x, c = j0 + y;
        if (r == 0 || c == 0) {  // only the block that starts at (0, 0) reaches a border
          at(x, y) = -open_ - std::int64_t(r + c - 1) * ext_;
          continue;
        }
        const bool first = afterPair;
        std::int64_t best = none;
        if (x > 0) {
          const std::int32_t mc = algos::gapRunMultiplier(sSse_, d_.cols, c - 1);
          const bool opens = first && x == 1 && y == 0;
          best = std::max(best, at(x - 1, y) - ext_ * mc - (opens ? (open_ - ext_) * mc : 0));
        }
        if (y > 0) {
          const std::int32_t mr = algos::gapRunMultiplier(qSse_, d_.rows, r - 1);
          const bool opens = first && x == 0 && y == 1;
          best = std::max(best, at(x, y - 1) - ext_ * mr - (opens ? (open_ - ext_) * mr : 0));
        }
        at(x, y) = best;
      }
    }
    return at(a, b);
  }

  const DPSMatrix& d_;
  std::span<const std::uint8_t> qSse_, sSse_;
  std::int32_t open_, ext_;
};

struct StageDP {
  const char* name;
  std::int32_t open, ext;
  bool refinement;  // the refinement matrix, else the SSE/AAT one
};
constexpr StageDP kStageDPs[] = {{"SSE/AAT filter", 150, 5, false}, {"refinement", 95, 5, true}};

DPSMatrix stageMatrix(KorvuData& kd, algos::SbjData& s, const StageDP& st) {
  const zu::Bytes sse = kd.sseSeq(s);
  return st.refinement ? kd.generate_StrSseAacAatDPSM(s, sse, s.memCache->SbjCAs)
                       : kd.generate_SseAatDPSM(s, sse);
}

TEST(PairwiseQuality, StageAlignmentsOutscoreTheReferenceAlignmentUnderTheirOwnScore) {
  const std::vector<RefAlignment> refs = referenceAlignments();
  ASSERT_GE(refs.size(), 5u);
  int endsInLastPair = 0;
  for (const RefAlignment& r : refs) {
    auto kd = pairwiseState(Data(r.qry), Data(r.sbj));
    algos::SbjData* s = kd->curTdb->curSbj;
    ASSERT_NE(s, nullptr);
    const zu::Bytes sse = kd->sseSeq(*s);
    for (const StageDP& st : kStageDPs) {
      SCOPED_TRACE(r.qry + " " + r.sbj + " " + st.name);
      const DPSMatrix d = stageMatrix(*kd, *s, st);
      const algos::DPResult a = kd->needlemanWunschPos(*s, st.open, st.ext, d, sse, false);
      std::vector<int> q, t;
      pairsOf(a.qAli, a.sAli, q, t);
      ASSERT_EQ(q.size(), t.size());
      ASSERT_EQ(int(q.size()), a.pairs);
      const GlobalPathScore value(d, kd->_QrySseSeq, sse, st.open, st.ext);
      const std::int64_t ours = value(q, t);
      const std::int64_t ref = value(r.qPos, r.sPos);
      EXPECT_GE(ours, ref);
      // An alignment that ends in the last pair scores the value of its traced path,
      // which the best order of its gap blocks can only equal or beat (the kernel's
      // single value matrix settles each cell on one candidate).
      if (!q.empty() && q.back() == d.rows - 1 && t.back() == d.cols - 1) {
        EXPECT_GE(ours, s->aliScore);
        EXPECT_LT(ours - s->aliScore, 100);
        ++endsInLastPair;
      }
    }
  }
  EXPECT_GT(endsInLastPair, 0);  // the path value was checked against a kernel score
}

void expectSameResult(const algos::DPResult& fast, const algos::DPResult& ref) {
  EXPECT_EQ(fast.score, ref.score);
  EXPECT_EQ(fast.pairs, ref.pairs);
  EXPECT_EQ(fast.qAli, ref.qAli);
  EXPECT_EQ(fast.sAli, ref.sAli);
}

TEST(PairwiseQuality, KernelsMatchTheirReferenceVersionsOnRealMatrices) {
  for (const RefAlignment& r : referenceAlignments()) {
    auto kd = pairwiseState(Data(r.qry), Data(r.sbj));
    algos::SbjData* s = kd->curTdb->curSbj;
    ASSERT_NE(s, nullptr);
    const zu::Bytes sse = kd->sseSeq(*s);
    // A conservation profile of the query's own contact numbers gives the row terms
    // real spread (the pairwise chain itself runs without one).
    std::vector<float> cons(kd->_QryWCNs.size());
    for (std::size_t i = 0; i < cons.size(); ++i) cons[i] = 1.0f + 0.05f * kd->_QryWCNs[i];
    for (const StageDP& st : kStageDPs) {
      const DPSMatrix d = stageMatrix(*kd, *s, st);
      for (const bool consGaps : {false, true}) {
        SCOPED_TRACE(r.qry + " " + r.sbj + " " + st.name + (consGaps ? " with" : " without") +
                     " conservation gaps");
        algos::DPScratch sc;
        const algos::DPResult nw = algos::dpPos_NW(sc, st.open, st.ext, d, kd->_QrySseSeq, sse, cons, consGaps);
        const algos::DPResult nwRef =
            algos::dpPos_NW_Reference(st.open, st.ext, d, kd->_QrySseSeq, sse, cons, consGaps);
        expectSameResult(nw, nwRef);
        const algos::DPResult sw = algos::dpPos_SW(sc, st.open, st.ext, d, kd->_QrySseSeq, sse, cons, consGaps);
        const algos::DPResult swRef =
            algos::dpPos_SW_Reference(st.open, st.ext, d, kd->_QrySseSeq, sse, cons, consGaps);
        expectSameResult(sw, swRef);
      }
    }
  }
}

// The accurate pairwise TM-score (normalised by the query) that the chain reaches on
// each reference pair, a little rounded down; the reference program's value beside it.
// A change anywhere in the chain that lowers one of them loses alignment quality.
TEST(PairwiseQuality, AccurateTmScoresKeepTheirLevel) {
  struct Case {
    const char* qry;
    const char* sbj;
    float floor;
    float reference;
  };
  const Case cases[] = {
      {"tmref/1dpx_A.pdb", "tmref/1hel_A.pdb", 0.995f, 0.9952f},
      {"tmref/1tim_B.pdb", "tmref/1tim_A.pdb", 0.964f, 0.9645f},
      {"tmref/1ni7_m10.pdb", "tmref/1ni7_m1.pdb", 0.934f, 0.9385f},
      {"tmref/1ni7_m20.pdb", "tmref/1ni7_m1.pdb", 0.913f, 0.9161f},
      {"tmref/hivp_A.pdb", "tmref/1hpv_A.pdb", 0.941f, 0.9414f},
      {"tmref/2beg_E.pdb", "tmref/2beg_A.pdb", 0.407f, 0.4090f},
      {"tmref/d1asha_.pdb", "tmref/d1mbaa_.pdb", 0.739f, 0.8438f},
      {"tmref/d1itha_.pdb", "tmref/d1hlba_.pdb", 0.732f, 0.7800f},
      {"tmref/d1cg5b_.pdb", "tmref/d1cg5a_.pdb", 0.892f, 0.9057f},
      {"tmref/d1x9fd_.pdb", "tmref/d1x9fc_.pdb", 0.883f, 0.9232f},
      {"tmref/d2gdma_.pdb", "tmref/d1or4a_.pdb", 0.380f, 0.6510f},
      {"tmref/d1ecaa_.pdb", "tmref/d3mkbb_.pdb", 0.634f, 0.7323f},
      {"tmref/1tim_A.pdb", "tmref/1hel_A.pdb", 0.041f, 0.1942f},
      {"tmref/3znf_A.pdb", "tmref/1sp1_A.pdb", 0.442f, 0.4521f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.qry) + " " + c.sbj);
    const srch::SearchView v = srch::RunView(Data(c.qry), {Data(c.sbj)}, "",
                                             srch::With(srch::FrontSettings(), {{"runningMode", std::uint8_t{1}}}));
    ASSERT_EQ(v.errMsg, "");
    ASSERT_EQ(v.hits.size(), 1u);
    EXPECT_GE(v.hits[0].tmQry, c.floor) << "reference " << c.reference;
    // The reference program searches for the best TM-score: far above it is a wrong score.
    EXPECT_LE(v.hits[0].tmQry, c.reference + 0.01f);
  }
}

}  // namespace
