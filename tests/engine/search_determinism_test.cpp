// The hit list, with every field the front end reads, does not depend on the number of
// workers, on the swap file or on the memory caches; two searches in one process do
// not influence each other; and a swap file that cannot be set up costs no detail.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/records.h"
#include "engine/search_helpers.h"
#include "engine/tdb_fixture.h"
#include "zu/gzip.h"

namespace {

using srch::Data;
using srch::FrontSettings;
using srch::SearchView;
using srch::With;

// 27 subjects: 23 PDB files from tmref and four globin files, three of which share a chain name
// with a tmref file.
std::vector<std::string> subjectFiles() {
  std::vector<std::string> p;
  for (const char* g : {"d1asha_", "d1cg5a_", "d1cg5b_", "d1ecaa_", "d1hlba_", "d1itha_", "d1mbaa_", "d1or4a_",
                        "d1x9fc_", "d1x9fd_", "d2gdma_", "d3mkbb_", "1hel_A", "1dpx_A", "1tim_A", "1tim_B",
                        "1hpv_A", "hivp_A", "1ni7_m1", "1ni7_m10", "3znf_A", "1sp1_A", "2beg_A"})
    p.push_back(Data(std::string("tmref/") + g + ".pdb"));
  for (const char* g : {"d1asha_", "d1b0ba_", "d1ecaa_", "d2gdma_"}) p.push_back(Data(std::string("globins/") + g));
  return p;
}

// Builds the two databases once per suite; every test here and in the sweep reads them through
// dir_.
class SearchDeterminism : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new korvu_test::TempDir;
    // Six sub-databases of at most five subjects, the grouping done on four workers;
    // the rounded encoding in a second database.
    ASSERT_EQ(fx::BuildDb(db(), subjectFiles(), 5, false, 4), "");
    // With nine per sub-database, the 27 subjects give three sub-databases.
    ASSERT_EQ(fx::BuildDb(roundedDb(), subjectFiles(), 9, true, 4), "");
  }
  // Deleting the directory removes both databases after the last test.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string db() { return *dir_ / "db"; }
  static std::string roundedDb() { return *dir_ / "rdb"; }
  // Held by pointer so the directory is made in SetUpTestSuite and lives across every test of the
  // suite.
  static korvu_test::TempDir* dir_;
};
korvu_test::TempDir* SearchDeterminism::dir_ = nullptr;

// One source and running mode per test, so that the sweep runs as tests of their own.
class SearchDeterminismSweep : public SearchDeterminism,
                               public testing::WithParamInterface<std::tuple<int, std::uint8_t>> {};

// For each ML and CA-keeping combination, one run with the default settings is the reference, and
// 24 runs over thread counts, swap file and memory cache must give the same view.
TEST_P(SearchDeterminismSweep, ThreadsSwapAndCachesDoNotChangeTheHits) {
  korvu_test::TempDir swp;
  struct Source {
    const char* name;
    std::vector<std::string> sbjs;
    std::string db;
  };
  // Database sources pass no subject files; the file source passes no database.
  const Source sources[] = {{"database", {}, db()},
                            {"rounded database", {}, roundedDb()},
                            {"subject files", subjectFiles(), ""}};
  const Source& src = sources[std::get<0>(GetParam())];
  const std::uint8_t mode = std::get<1>(GetParam());
  const std::string qry = Data("globins/d1mbaa_");
  // Numbers each swap file so that no run meets a file an earlier run left; an existing non-empty
  // swap file is refused, as the last test shows.
  int run = 0;
  for (bool ml : {false, true}) {
    for (bool keepCAs : {false, true}) {
      SCOPED_TRACE(std::string(src.name) + " mode " + std::to_string(mode) + (ml ? " ML" : "") +
                   (keepCAs ? " keeping CAs" : ""));
      const zu::SettingsMap base = With(FrontSettings(), {{"runningMode", mode},
                                                          {"using_ML", ml},
                                                          {"keeping_sbjCAs", keepCAs},
                                                          {"evalCut", 10.0},
                                                          {"making_pssm", true}});
      const SearchView want = srch::RunView(qry, src.sbjs, src.db, base);
      ASSERT_EQ(want.errMsg, "");
      // More than five hits, so the comparison covers a real list.
      ASSERT_GT(want.hits.size(), 5u) << srch::Describe(want);
      for (std::int64_t threads : {1, 2, 3, 8}) {
        for (bool swap : {false, true}) {
          for (bool cache : {true, false}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (swap ? ", swap file" : "") +
                         (cache ? "" : ", no memory cache"));
            // An empty name means no swap file.
            const std::string swpFile = swap ? swp / ("run" + std::to_string(run++) + ".swp") : "";
            const SearchView got = srch::RunView(
                qry, src.sbjs, src.db,
                With(base, {{"numThreads", threads}, {"swpFile", swpFile}, {"using_memCache", cache}}));
            srch::ExpectSameView(got, want);
          }
        }
      }
    }
  }
}

// Builds the test name from the parameters: source 1 and mode 3 give RoundedDatabaseMode3.
std::string sweepName(const testing::TestParamInfo<SearchDeterminismSweep::ParamType>& info) {
  const char* const sources[] = {"Database", "RoundedDatabase", "SubjectFiles"};
  return sources[std::get<0>(info.param)] + std::string("Mode") + std::to_string(std::get<1>(info.param));
}
// Three sources times modes 0, 1 and 3 make nine tests.
INSTANTIATE_TEST_SUITE_P(SourcesAndModes, SearchDeterminismSweep,
                         testing::Combine(testing::Values(0, 1, 2), testing::Values<std::uint8_t>(0, 1, 3)),
                         sweepName);

// A database of 50,000 copies of one chain, so that the automatic choice gives quick
// mode and the initial alignment, keeping nearly every subject, switches it to
// balanced mode. The switch and the hits are the same on every number of workers.
TEST_F(SearchDeterminism, AutomaticModeSwitchDoesNotDependOnWorkers) {
  // Builds a one-chain database, then writes a second whose files repeat that chain's per-subject
  // data 50,000 times.
  korvu_test::TempDir dir;
  const std::string one = dir / "one";
  ASSERT_EQ(fx::BuildDb(one, {Data("1A8O.pdb")}, 10, false), "");
  constexpr int kCopies = 50000;
  const std::string dat = fx::ReadBytes(one + ".dat");
  std::string counts, srt, seq, caf, names;
  // The first two bytes of .dat are treated as the per-subject part and repeated per copy; the
  // rest is written once after them.
  const std::string stats = dat.substr(2);
  for (int k = 0; k < kCopies; ++k) {
    counts += dat.substr(0, 2);
    srt += fx::ReadBytes(one + ".srt");
    seq += fx::ReadBytes(one + ".seq");
    caf += fx::ReadBytes(one + ".caf");
    // Names are joined by newlines with none after the last, then gzipped at level 1.
    names += (k ? "\n" : "") + std::string("copy") + std::to_string(k);
  }
  const std::string db = dir / "copies";
  fx::WriteBytes(db + ".dat", counts + stats);
  fx::WriteBytes(db + ".srt", srt);
  fx::WriteBytes(db + ".seq", seq);
  fx::WriteBytes(db + ".caf", caf);
  fx::WriteBytes(db + ".ent", zu::GzCompress(names, 1));

  // A loose E-value cut and a brief list of 30,000 let hundreds of copies be listed; no detail
  // list is asked for.
  const zu::SettingsMap base = With(FrontSettings(), {{"evalCut", 10000.0},
                                                      {"briefListSize", std::int64_t{30000}},
                                                      {"detailListSize", std::int64_t{0}},
                                                      {"using_ML", false}});
  const SearchView want = srch::RunView(Data("1A8O.pdb"), {}, db, base);
  ASSERT_EQ(want.errMsg, "");
  EXPECT_EQ(want.numTotalSbjs, kCopies);
  EXPECT_EQ(want.runningMode, 2);  // chosen 3, switched to 2
  EXPECT_GT(want.hits.size(), 500u);
  // Two and eight workers must reach the same mode and hits as the default run.
  for (std::int64_t threads : {2, 8}) {
    SCOPED_TRACE(threads);
    srch::ExpectSameView(srch::RunView(Data("1A8O.pdb"), {}, db, With(base, {{"numThreads", threads}})), want);
  }
}

// Interleaves accurate, quick and pairwise runs; each repeated run must match its first, so no run
// leaves state that changes a later one.
TEST_F(SearchDeterminism, TwoSearchesInOneProcessAreIndependent) {
  const std::string qry = Data("globins/d1mbaa_");
  // Quick mode changes the steps and the TM-score levels of its own search only.
  const zu::SettingsMap accurate = With(FrontSettings(), {{"runningMode", std::uint8_t{1}}, {"evalCut", 10.0}});
  const zu::SettingsMap quick = With(FrontSettings(), {{"runningMode", std::uint8_t{3}}, {"evalCut", 10.0},
                                                       {"making_pssm", true}, {"numThreads", std::int64_t{4}}});
  const SearchView a1 = srch::RunView(qry, {}, db(), accurate);
  const SearchView q1 = srch::RunView(qry, {}, db(), quick);
  const SearchView a2 = srch::RunView(qry, {}, db(), accurate);
  const SearchView p1 = srch::RunView(qry, {Data("globins/d1asha_")}, "", accurate);
  const SearchView q2 = srch::RunView(qry, {}, db(), quick);
  const SearchView p2 = srch::RunView(qry, {Data("globins/d1asha_")}, "", accurate);
  ASSERT_EQ(a1.errMsg, "");
  ASSERT_EQ(q1.errMsg, "");
  srch::ExpectSameView(a2, a1);
  srch::ExpectSameView(q2, q1);
  srch::ExpectSameView(p2, p1);
  // The two modes do differ, so the comparison above could have failed.
  EXPECT_NE(a1.hits, q1.hits);
  // Two searches alive at once: each keeps its own state.
  auto x = srch::Run(qry, {}, db(), accurate);
  // x and y are both alive here, and each must still match its own earlier run.
  auto y = srch::Run(qry, {}, db(), quick);
  const SearchView xv = srch::View(*x), yv = srch::View(*y);
  srch::ExpectSameView(xv, a1);
  srch::ExpectSameView(yv, q1);
  x->Close();
  y->Close();
}

// Each swap file that cannot be set up gives its own message, leaves using_swp false and still
// yields the full hit list with details.
TEST_F(SearchDeterminism, SwapFileThatCannotBeSetUpKeepsEveryDetail) {
  korvu_test::TempDir dir;
  const std::string qry = Data("globins/d1mbaa_");
  const zu::SettingsMap base = With(FrontSettings(), {{"evalCut", 10.0}, {"numThreads", std::int64_t{4}}});
  const SearchView want = srch::RunView(qry, {}, db(), base);
  korvu_test::WriteAll(dir / "taken.swp", "someone's data");
  struct Case {
    const char* name;
    std::string swp, message;
  };
  // A folder path is refused with the same message as a non-empty file.
  const Case cases[] = {
      {"exists and is not empty", dir / "taken.swp",
       "Error: The swap file already exists and is not empty - " + (dir / "taken.swp")},
      {"folder missing", dir / "no/such/folder.swp",
       "Error: Failed to create the swap file (no such file or directory) - " + (dir / "no/such/folder.swp")},
      {"a folder", dir.path(), "Error: The swap file already exists and is not empty - " + dir.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kd = srch::Run(qry, {}, db(), With(base, {{"swpFile", c.swp}}));
    EXPECT_EQ(kd->ErrMsg(), c.message);
    EXPECT_FALSE(kd->using_swp);
    ASSERT_EQ(kd->Hits.size(), want.hits.size());
    for (auto& h : kd->Hits) {
      ASSERT_NE(h->detail, nullptr);
      EXPECT_FALSE(h->QAliPos.empty());
    }
    SearchView got = srch::View(*kd);
    // Copies the expected message over so that ExpectSameView compares everything else.
    got.errMsg = want.errMsg;
    srch::ExpectSameView(got, want);
    kd->Close();
  }
  // The refused swap file keeps its contents.
  EXPECT_EQ(korvu_test::ReadAll(dir / "taken.swp"), "someone's data");
}

}  // namespace
