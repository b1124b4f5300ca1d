// A subject whose refinement keeps its current alignment is finalized under that
// alignment's own superposition. On a real pair where the refinement's new alignment
// loses, the final TM-score stays at the TM-score filter's level, in a pairwise run and
// in a run over subject files; under a foreign superposition the distance cut of the
// final alignment drops most pairs and the TM-score falls to a fraction of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/search_helpers.h"
#include "engine/settings.h"
#include "engine/stage_late.h"
#include "tdb/entry_name.h"

namespace {

using algos::KorvuData;
using algos::SbjData;
using srch::Data;

// The search state after initialisation, as the engine entry makes it (accurate mode).
std::unique_ptr<KorvuData> initialised(const std::string& qry, const std::vector<std::string>& sbjs) {
  auto kd = std::make_unique<KorvuData>();
  auto tdb = std::make_shared<algos::tdbData>();
  for (const std::string& p : sbjs) tdb->_SbjChainFiles.emplace_back(p.begin(), p.end());
  kd->TdbSet.push_back(std::move(tdb));
  kd->setCurrentTdb(0);
  kd->qryPdbChainFile = qry;
  kd->numTotalSbjs = static_cast<std::int64_t>(sbjs.size());
  kd->multiSbjs = sbjs.size() > 1;
  kd->pairwise = sbjs.size() == 1;
  const zu::SettingsMap s = algos::OverlaySettings(
      algos::DefaultSettings(), srch::With(srch::FrontSettings(), {{"runningMode", std::uint8_t{1}}}));
  EXPECT_TRUE(kd->setUsrConfigs(s)) << kd->errMsg;
  EXPECT_TRUE(kd->setScoringSteps(s)) << kd->errMsg;
  EXPECT_TRUE(kd->init()) << kd->errMsg;
  return kd;
}

SbjData* find(KorvuData& kd, const std::string& path) {
  for (auto& s : kd.curTdb->Sbjs)
    if (s && tdb::decodeSbjFile(s->_SbjFile.span()) == path) return s.get();
  return nullptr;
}

TEST(KeptAlignment, FinalTmScoreStaysAtTheFilterLevel) {
  const std::string qry = Data("1yzf_A.pdb.gz"), sbj = Data("2fwm_X.pdb.gz");
  for (const bool pairwise : {true, false}) {
    SCOPED_TRACE(pairwise ? "pairwise" : "subject files");
    // Over files the query itself is the second subject.
    auto kdp = initialised(qry, pairwise ? std::vector{sbj} : std::vector{sbj, qry});
    KorvuData& kd = *kdp;
    ASSERT_EQ(kd.pairwise, pairwise);
    // The stages in the order of the engine entry.
    const std::int16_t filterStep = pairwise ? 5 : kd.scoringStep_filter;
    const std::int16_t finalStep = pairwise ? 2 : kd.scoringStep_final;
    if (!pairwise) {
      kd.screen_WordMatching();
      kd.sbjFileList();
      kd.screen_InitAlign();
    }
    kd.filter_SseAatAlign();
    kd.filter_SseAatAlign_TMScore(filterStep);
    SbjData* s = find(kd, sbj);
    ASSERT_NE(s, nullptr);
    const float filterTm = s->tmQry;
    const zu::Ints qAli = s->QAliPos, sAli = s->SAliPos;
    ASSERT_GT(filterTm, 0.3f);
    kd._QryConsProf = kd.conservProfile();
    kd.filter_StrSseAacAatAlign(filterStep);
    s = find(kd, sbj);
    ASSERT_NE(s, nullptr);
    // The pair still shows the case: the refinement kept the filter's alignment.
    ASSERT_EQ(s->QAliPos, qAli);
    ASSERT_EQ(s->SAliPos, sAli);
    // The per-hit measures of finalization; its verdict (pC-value, votes) is not the
    // point here.
    (void)algos::finalMeasures(kd, *s, finalStep);
    EXPECT_GE(s->tmQry, filterTm - 0.01f);
    EXPECT_GE(s->aliSize, srch::popcount(qAli) / 2);
  }
}

}  // namespace
