// Initialisation: the size class, the automatic running mode, the minor filters, the
// cut parameters and the swap and detail rules, on databases of chosen sizes; and the
// settings a pairwise run forces.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "engine/records.h"
#include "engine/search_helpers.h"
#include "engine/settings.h"
#include "engine/tdb_fixture.h"
#include "engine/tdb_reader.h"
#include "prot/coords.h"
#include "zu/gzip.h"

namespace {

using algos::KorvuData;

// A C-alpha-only helix of n alanines.
void writeHelix(const std::string& path, int n) {
  // Each residue turns 100 degrees about the z axis at radius 2.3 and rises 1.5 along it, starting
  // at z = -500. Residue 0 sits at (2.3, 0, -500), and for n = 500 the last one reaches z = 248.5.
  // Every value fits the fixed eight-column PDB fields. Only CA atoms are written, so the file
  // gives no backbone angles.
  std::string s;
  for (int i = 0; i < n; ++i) {
    // The step is in radians: residue 2 is at 200 degrees, so both its x and y are negative.
    const double t = i * 100.0 * M_PI / 180.0;
    s += fmt::format("ATOM  {:5d}  CA  ALA A{:4d}    {:8.3f}{:8.3f}{:8.3f}  1.00  0.00           C\n", i + 1,
                     i + 1, 2.3 * std::cos(t), 2.3 * std::sin(t), 1.5 * i - 500.0);
  }
  s += "END\n";
  korvu_test::WriteAll(path, s);
}

// The record as the engine entry makes it for a database search, settings applied.
std::unique_ptr<KorvuData> dbRecord(const std::string& db, const std::string& qry, const zu::SettingsMap& s) {
  // The record is built by hand, and init is not called, so each test can check the state before
  // and after init.
  auto kd = std::make_unique<KorvuData>();
  for (const std::string& b : algos::getSubDBList(db)) {
    auto t = std::make_shared<algos::tdbData>();
    // The id is the part's index in TdbSet, taken before the push, so the parts get ids 0, 1, 2
    // and so on.
    t->tdbId = static_cast<std::uint16_t>(kd->TdbSet.size());
    t->targetDb = b;
    kd->TdbSet.push_back(std::move(t));
  }
  // The first part must be current before setUsrConfigs and init run on the record.
  kd->setCurrentTdb(0);
  kd->qryPdbChainFile = qry;
  kd->using_targetDb = true;
  kd->multiSbjs = true;
  // Keys the case does not give keep their values from DefaultSettings.
  const zu::SettingsMap applied = algos::OverlaySettings(algos::DefaultSettings(), s);
  // The check is EXPECT rather than ASSERT, so the record is still returned and the caller's init
  // reports what failed.
  EXPECT_TRUE(kd->setUsrConfigs(applied)) << kd->errMsg;
  return kd;
}

// Five tiny databases and four helix queries are written once per suite into one shared temporary
// directory. Each test then picks a database by its subject count and a query by its residue
// count.
class SearchInit : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new korvu_test::TempDir;
    // The sizes sit around the thresholds under test. For example, 49999 and 50000 fall on either
    // side of the small and medium size classes.
    for (std::int64_t n : {20000, 49999, 50000, 60000, 500000}) srch::WriteTinyDb(*dir_ / ("db" + std::to_string(n)), n);
    for (int n : {200, 300, 400, 500}) writeHelix(*dir_ / ("q" + std::to_string(n) + ".pdb"), n);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string db(std::int64_t n) { return *dir_ / ("db" + std::to_string(n)); }
  static std::string qry(int n) { return *dir_ / ("q" + std::to_string(n) + ".pdb"); }
  // This is a static raw pointer, so the directory outlives every test in the suite and is removed
  // only in TearDownTestSuite.
  static korvu_test::TempDir* dir_;
};
korvu_test::TempDir* SearchInit::dir_ = nullptr;

TEST_F(SearchInit, SizeClassAndAutomaticRunningMode) {
  struct Case {
    const char* name;
    std::int64_t subjects;
    int qrySize;
    double evalCut;
    std::int64_t brief;
    std::uint8_t mode;  // as set
    std::uint8_t dbScale, runningMode;
  };
  // In the case names, h is briefListSize divided by the subject count: 30000 / 60000 = 0.5, 15000
  // / 60000 = 0.25 and 14000 / 60000 is below 0.25. On 60000 subjects with the mode automatic,
  // queries of 300, 400 and 500 residues give modes 1, 2 and 3. The 20000-subject database stays
  // at mode 1 even for 500 residues.
  const Case cases[] = {
      {"49999 subjects: small", 49999, 300, 10.0, 500, 0, 1, 1},
      {"50000 subjects: medium", 50000, 300, 10.0, 500, 0, 2, 1},
      {"500000 subjects: large", 500000, 400, 10.0, 500, 0, 3, 2},
      {"60000, 400 residues", 60000, 400, 10.0, 500, 0, 2, 2},
      {"60000, 500 residues", 60000, 500, 10.0, 500, 0, 2, 3},
      {"60000, 300 residues", 60000, 300, 10.0, 500, 0, 2, 1},
      {"20000, 500 residues: never switched", 20000, 500, 10.0, 500, 0, 1, 1},
      {"h 0.5, e-value 10000", 60000, 200, 10000.0, 30000, 0, 2, 3},
      {"h 0.5, e-value 5000", 60000, 200, 5000.0, 30000, 0, 2, 2},
      {"h 0.25, e-value 1000", 60000, 200, 1000.0, 15000, 0, 2, 2},
      {"h below 0.25", 60000, 200, 1000.0, 14000, 0, 2, 1},
      {"a mode given is kept", 60000, 500, 10.0, 500, 1, 2, 1},
      {"quick given on a small database", 20000, 200, 10.0, 500, 3, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kd = dbRecord(db(c.subjects), qry(c.qrySize),
                       zu::SettingsMap{{"evalCut", c.evalCut},
                                       {"briefListSize", c.brief},
                                       {"runningMode", c.mode},
                                       {"using_ML", false}});
    ASSERT_TRUE(kd->init()) << kd->errMsg;
    EXPECT_EQ(kd->numTotalSbjs, c.subjects);
    EXPECT_EQ(kd->qrySize, c.qrySize);
    EXPECT_EQ(kd->dbScale, c.dbScale);
    EXPECT_EQ(kd->runningMode, c.runningMode);
    // The mode counts as automatic only when 0 was passed in. A nonzero mode is kept as given,
    // even quick mode on a small database.
    EXPECT_EQ(kd->autoRunningMode, c.mode == 0);
    // The brief list size is raised to at least 500: 30000 stays 30000 and 500 stays 500.
    EXPECT_EQ(kd->numRequiredHomologs, std::max<std::int64_t>(c.brief, 500));
    EXPECT_TRUE(kd->sorting);
    // init also runs the first part's loader, so one subject record exists for each entry.
    EXPECT_EQ(kd->curTdb->Sbjs.size(), std::size_t(c.subjects));  // the first loader ran
    kd->Close();
  }
}

TEST_F(SearchInit, CutParametersAndMinorFilters) {
  struct Case {
    const char* name;
    double evalCut;
    std::int64_t brief;
    std::uint8_t minorFiltersMode;
    bool minFilters;
    double fEvalCut;
  };
  // fEvalCut is log10 of evalCut, with 0.4342944819 being 1 / ln 10. So 1000 gives 3 and 99999
  // gives just under 5. The value 0.5 gives 0, not a negative number. In mode 2 the minor filters
  // turn off only when evalCut is at least 100000 and h is at least 0.75 (45000 / 60000). Mode 0
  // forces them off and mode 1 forces them on.
  const Case cases[] = {
      {"h 0.75 at 100000: off", 100000.0, 45000, 2, false, 5.0},
      {"h 0.74 at 100000: on", 100000.0, 44400, 2, true, 5.0},
      {"below 100000: on", 99999.0, 60000, 2, true, std::log(99999.0) * 0.4342944819032518},
      {"mode 0: off", 10.0, 500, 0, false, 1.0},
      {"mode 1: on", 1e6, 60000, 1, true, 6.0},
      {"e-value 0.5", 0.5, 500, 2, true, 0.0},
      {"e-value 1000", 1000.0, 500, 2, true, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kd = dbRecord(db(60000), qry(200),
                       zu::SettingsMap{{"evalCut", c.evalCut},
                                       {"briefListSize", c.brief},
                                       {"minorFiltersMode", c.minorFiltersMode},
                                       {"using_ML", false}});
    ASSERT_TRUE(kd->init()) << kd->errMsg;
    EXPECT_EQ(kd->using_minFilters, c.minFilters);
    EXPECT_NEAR(kd->fEvalCut, c.fEvalCut, 1e-12);
    // Sorting stays on only while the brief list is shorter than the 60000 subjects.
    EXPECT_EQ(kd->sorting, c.brief < 60000);
    // With the 200-residue query this is sqrt(0.625), about 0.79. The comparison is exact, so it
    // must be computed the same way.
    EXPECT_EQ(kd->eScaling, std::sqrt(200.0 / 320.0));
    kd->Close();
  }
}

TEST_F(SearchInit, SwapAndDetailRules) {
  // A per-test directory gives the swap file a writable path. Whether the file is kept is what the
  // cases check.
  korvu_test::TempDir dir;
  struct Case {
    const char* name;
    std::string swp;
    std::int64_t detail;
    bool memCache;
    bool using_swp, discarding, memCacheAfter;
    std::string swpAfter;
  };
  const std::string swp = dir / "run.swp";
  // With a swap file and detail blocks, details are discarded and the memory cache is turned off.
  // A detailListSize of 0 also discards details but drops the swap file, and the cache is left as
  // it was set.
  const Case cases[] = {
      {"no swap file", "", 500, true, false, false, true, ""},
      {"swap file: details go, cache off", swp, 500, true, true, true, false, swp},
      {"no detail blocks: swap file dropped, cache kept", swp, 0, true, false, true, true, ""},
      {"no detail blocks, cache off", "", 0, false, false, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kd = dbRecord(db(20000), qry(200),
                       zu::SettingsMap{{"swpFile", c.swp},
                                       {"detailListSize", c.detail},
                                       {"using_memCache", c.memCache},
                                       {"using_ML", false}});
    ASSERT_TRUE(kd->init()) << kd->errMsg;
    EXPECT_EQ(kd->using_swp, c.using_swp);
    EXPECT_EQ(kd->discarding_details, c.discarding);
    EXPECT_EQ(kd->using_memCache, c.memCacheAfter);
    EXPECT_EQ(kd->swpFile, c.swpAfter);
    // The loader read the settings as settled: a memory cache on every subject or none.
    EXPECT_EQ(kd->curTdb->Sbjs.front()->memCache != nullptr, c.memCacheAfter);
    kd->Close();
  }
}

TEST_F(SearchInit, QueryAndMatrices) {
  // d1mbaa_ is a full-atom chain of 146 residues.
  auto kd = dbRecord(db(20000), srch::Data("globins/d1mbaa_"), zu::SettingsMap{{"using_ML", false}});
  ASSERT_TRUE(kd->init()) << kd->errMsg;
  EXPECT_EQ(kd->qrySize, 146);
  // qryEnd is one past the last residue. The per-position _D0s table has qryEnd entries, 147 here.
  EXPECT_EQ(kd->qryEnd, 147);
  EXPECT_EQ(kd->QryAacSeq.size(), 146u);
  EXPECT_EQ(kd->QryCAs.size(), 146u);
  EXPECT_TRUE(kd->validQryKorvuSeq);  // a full-atom file gives usable angles
  EXPECT_EQ(kd->_QryKorvuSeq.size(), 146u);
  EXPECT_EQ(kd->maxKorvuCode, 26);
  EXPECT_EQ(kd->maxAacCode, 26);
  // One row per code from 0 to maxAacCode, which is 26 + 1 = 27.
  EXPECT_EQ(kd->AacSM.size(), 27u);
  EXPECT_TRUE(kd->_FuncSeqDP && kd->_FuncPosDP && kd->_FuncStrDP);
  EXPECT_EQ(kd->_D0s.size(), 147u);
  kd->Close();

  // C-alpha points only: no angles, so no usable korvu codes.
  auto ca = dbRecord(db(20000), qry(300), zu::SettingsMap{{"using_ML", false}});
  ASSERT_TRUE(ca->init()) << ca->errMsg;
  EXPECT_FALSE(ca->validQryKorvuSeq);
  EXPECT_TRUE(ca->_QryKorvuSeq.empty());
  ca->Close();
}

// The bound alignment variants are the ones filterDp and refineDp choose.
TEST_F(SearchInit, AlignmentVariantsFollowTheSettings) {
  // The two sequences share the middle four codes and differ at both flanks. A local alignment
  // keeps only the shared run, while a global one must pay for the flanks, so their scores differ.
  const zu::Bytes q = {1, 2, 3, 4, 5, 6, 7, 8};
  const zu::Bytes s = {20, 21, 3, 4, 5, 6, 22, 23};
  for (std::uint8_t dp : {0, 1}) {
    SCOPED_TRACE(int(dp));
    auto kd = dbRecord(db(20000), qry(200),
                       zu::SettingsMap{{"filterDp", dp}, {"refineDp", dp}, {"using_ML", false}});
    ASSERT_TRUE(kd->init()) << kd->errMsg;
    // This calls the function that init bound from filterDp and refineDp: 1 selects Smith-Waterman
    // and 0 selects Needleman-Wunsch.
    const auto bound = kd->_FuncSeqDP(100, 10, kd->AacSM, q, s, true);
    const auto want = dp == 1 ? kd->smithWatermanSeq(100, 10, kd->AacSM, q, s, true)
                              : kd->needlemanWunschSeq(100, 10, kd->AacSM, q, s, true);
    const auto other = dp == 1 ? kd->needlemanWunschSeq(100, 10, kd->AacSM, q, s, true)
                               : kd->smithWatermanSeq(100, 10, kd->AacSM, q, s, true);
    EXPECT_EQ(bound.score, want.score);
    EXPECT_EQ(bound.qAli, want.qAli);
    EXPECT_NE(other.score, want.score);  // the two variants tell apart on this pair
    kd->Close();
  }
}

// The fragment steps and TM-score levels of a search: the settings in accurate mode,
// 320, 32 and two levels in every other mode, fixed before the stages run.
TEST(SearchSteps, ByRunningMode) {
  // A whole search runs on the globins directory with no database, and the values are read after
  // it ends. Step settings of 100 and 9 are passed in, so a mode that overrides them shows up as
  // 320 and 32.
  struct Case {
    std::uint8_t mode;
    std::int16_t filter, final_;
    std::uint8_t levels;
  };
  for (const Case& c : {Case{1, 100, 9, 3}, Case{2, 320, 32, 2}, Case{3, 320, 32, 2}}) {
    SCOPED_TRACE(int(c.mode));
    auto kd = srch::Run(srch::Data("globins/d1mbaa_"), {srch::Data("globins")}, "",
                        srch::With(srch::FrontSettings(), {{"runningMode", c.mode},
                                                           {"scoringStep_filter", std::int16_t{100}},
                                                           {"scoringStep_final", std::int16_t{9}}}));
    EXPECT_EQ(kd->ErrMsg(), "");
    EXPECT_TRUE(kd->searchRan);
    EXPECT_EQ(kd->scoringStep_filter, c.filter);
    EXPECT_EQ(kd->scoringStep_final, c.final_);
    EXPECT_EQ(kd->tmLevels, c.levels);
    kd->Close();
  }
}

TEST(SearchInitPairwise, ForcedSettings) {
  struct Case {
    std::uint8_t modeIn, modeAfter;
  };
  // Automatic mode 0 becomes 1 and mode 3 becomes 2, while modes 1 and 2 are kept.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 2}}) {
    SCOPED_TRACE(int(c.modeIn));
    // Each setting given here is one the pairwise start overrides. The swap path cannot exist, so
    // the empty ErrMsg shows the file was never opened.
    auto kd = srch::Run(srch::Data("globins/d1mbaa_"), {srch::Data("globins/d1asha_")}, "",
                        srch::With(srch::FrontSettings(), {{"runningMode", c.modeIn},
                                                           {"numThreads", std::int64_t{8}},
                                                           {"making_pssm", true},
                                                           {"swpFile", std::string("/nonexistent/x.swp")},
                                                           {"evalCut", 0.001},
                                                           {"tmScoreCut", 0.9f}}));
    EXPECT_EQ(kd->ErrMsg(), "");
    EXPECT_TRUE(kd->IsPairwise());
    EXPECT_EQ(kd->runningMode, c.modeAfter);
    EXPECT_EQ(kd->numThreads, 1);
    EXPECT_FALSE(kd->using_ML);
    EXPECT_FALSE(kd->making_pssm);
    EXPECT_FALSE(kd->using_swp);
    EXPECT_FALSE(kd->using_minFilters);
    EXPECT_FALSE(kd->discarding_details);
    EXPECT_TRUE(kd->using_memCache);
    // An evalCut of 1e10 and a tmScoreCut of -1e7 are set so that no score can fall outside either
    // cut.
    EXPECT_EQ(kd->evalCut, 1e10);
    EXPECT_EQ(kd->tmScoreCut, -1e7f);
    EXPECT_EQ(kd->dbScale, 0);  // the pairwise start skips the rest of the set-up
    EXPECT_EQ(kd->numRequiredHomologs, 0);
    // The single subject is kept whatever its scores (the cuts above would drop it).
    ASSERT_EQ(kd->Hits.size(), 1u);
    EXPECT_TRUE(kd->searchRan);
    EXPECT_NE(kd->Hits[0]->detail, nullptr);
    EXPECT_EQ(kd->KorvuPSSM(), "");
    kd->Close();
  }
}

}  // namespace
