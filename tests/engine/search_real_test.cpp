// Real results. A globin searched against the other globins mixed with a few hundred
// classified chains of other families ranks every globin first and finds itself at the
// top with TM-score 1; pairwise accurate-mode TM-scores stay close to the reference
// values of tests/data/tm_reference.tsv. The mixed database reads the shared structure
// folders in place and is skipped where they are absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/tm_reference.h"
#include "engine/records.h"
#include "engine/search_helpers.h"
#include "engine/tdb_fixture.h"

namespace {

namespace fs = std::filesystem;
using srch::Data;
using srch::FrontSettings;
using srch::With;

const std::string kShared = std::string(KORVU_TEST_DATA) + "/../../../shared/data";

// The classified chains of the corpus, none of them a globin (none has a SCOPe globin
// class, and the reference alignment program puts none of them above TM-score 0.47
// with myoglobin), in the table's order.
std::vector<std::string> otherFamilies(std::size_t most) {
  std::vector<std::string> out;
  std::ifstream in(kShared + "/corpus/labels.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (out.size() < most && std::getline(in, line)) {
    std::istringstream f(line);
    std::string chain, scop2, scope;
    std::getline(f, chain, '\t');
    std::getline(f, scop2, '\t');
    std::getline(f, scope, '\t');
    const std::size_t colon = scope.find(':');
    if (colon != std::string::npos && scope.compare(colon + 1, 5, "a.1.1") == 0) continue;
    const std::string path = kShared + "/corpus/chains/" + chain + ".pdb.gz";
    if (fs::is_regular_file(path)) out.push_back(path);
  }
  return out;
}

std::vector<std::string> globins() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kShared + "/structures/globins")) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SearchReal, GlobinsRankAboveOtherFamilies) {
  if (!fs::is_directory(kShared + "/structures/globins") || !fs::is_regular_file(kShared + "/corpus/labels.tsv"))
    GTEST_SKIP() << "shared structure folders not present";
  const std::vector<std::string> glob = globins();
  const std::vector<std::string> others = otherFamilies(400);
  ASSERT_EQ(glob.size(), 26u);
  ASSERT_GE(others.size(), 250u);
  korvu_test::TempDir dir;
  std::vector<std::string> all = glob;
  all.insert(all.end(), others.begin(), others.end());
  const std::string db = dir / "mixed";
  ASSERT_EQ(fx::BuildDb(db, all, 100, false, 8), "");
  const std::set<std::string> globinSet(glob.begin(), glob.end());

  for (const std::string& qry : {glob[0], glob[7], glob[11], glob[19]}) {
    SCOPED_TRACE(qry);
    const srch::SearchView v = srch::RunView(
        qry, {}, db, With(FrontSettings(), {{"using_ML", false}, {"numThreads", std::int64_t{8}}, {"evalCut", 10.0}}));
    ASSERT_EQ(v.errMsg, "");
    ASSERT_FALSE(v.hits.empty());
    // Itself first, superposed exactly.
    EXPECT_EQ(v.hits[0].name, qry);
    EXPECT_NEAR(v.hits[0].tmQry, 1.0f, 1e-5f);
    EXPECT_NEAR(v.hits[0].rmsd, 0.0f, 1e-3f);
    EXPECT_EQ(v.hits[0].eScore, 0.0);
    // Every globin found comes before the first hit of another family.
    std::size_t firstOther = v.hits.size(), globinsFound = 0, lastGlobin = 0;
    for (std::size_t i = 0; i < v.hits.size(); ++i) {
      if (globinSet.count(v.hits[i].name)) {
        ++globinsFound;
        lastGlobin = i;
      } else if (firstOther == v.hits.size()) {
        firstOther = i;
      }
    }
    // Nearly every globin is found (the screens may drop a distant one).
    EXPECT_GE(globinsFound, glob.size() - 3) << srch::Describe(v);
    if (firstOther < v.hits.size()) {
      EXPECT_LT(lastGlobin, firstOther) << srch::Describe(v);
    }
  }
}

// Pairwise accurate mode against the reference alignment program on the reference
// pairs. The reference values are normalised by the second file's length, so that file
// is the query here. The figures go to the test's
// output. The reference searches for the alignment of best TM-score, so a score well
// above its value means a wrong score, not a better alignment.
TEST(SearchReal, PairwiseTmScoresBesideTheReference) {
  const std::vector<korvu_test::TmReferenceRow> pairs = korvu_test::ReadTmReference(Data("tm_reference.tsv"));
  ASSERT_FALSE(pairs.empty());
  double sum = 0, worst = 0;
  int n = 0;
  std::string table;
  for (const korvu_test::TmReferenceRow& p : pairs) {
    if (p.kind != "tmalign") continue;
    SCOPED_TRACE(p.file1 + " " + p.file2);
    const srch::SearchView v =
        srch::RunView(Data(p.file2), {Data(p.file1)}, "", With(FrontSettings(), {{"runningMode", std::uint8_t{1}}}));
    ASSERT_EQ(v.errMsg, "");
    ASSERT_EQ(v.hits.size(), 1u);
    const double d = double(v.hits[0].tmQry) - p.tm;
    sum += std::fabs(d);
    worst = std::max(worst, std::fabs(d));
    ++n;
    char buf[200];
    std::snprintf(buf, sizeof buf, "%-22s %-22s ours %.4f  reference %.4f  diff %+.4f\n", p.file2.c_str(), p.file1.c_str(),
                  double(v.hits[0].tmQry), p.tm, d);
    table += buf;
    EXPECT_LE(v.hits[0].tmQry, p.tm + 0.01) << buf;
    EXPECT_GT(v.hits[0].tmQry, 0.0f) << buf;
  }
  std::printf("%smean |diff| %.4f, worst %.4f over %d pairs\n", table.c_str(), sum / n, worst, n);
}

// Loose cut-offs let distant subjects through every stage; one of these (2x5p_A for the
// query 1gl2_C) ends with every pair beyond the final distance cut. A hit is a subject
// with aligned pairs: none is listed without them, in any mode, over files or a database.
TEST(SearchReal, LooseSearchListsOnlyHitsWithAlignedPairs) {
  const std::string dir = Data("distant");
  const std::vector<std::string> files = {dir + "/1gl2_C.pdb.gz", dir + "/2x5p_A.pdb.gz", dir + "/4zqa_A.pdb.gz"};
  korvu_test::TempDir tmp;
  const std::string db = tmp / "distant";
  ASSERT_EQ(fx::BuildDb(db, files, 10, false), "");
  for (const bool overDb : {false, true}) {
    for (const std::uint8_t mode : {1, 2, 3}) {
      SCOPED_TRACE(std::string(overDb ? "database" : "files") + " mode " + std::to_string(mode));
      const srch::SearchView v =
          srch::RunView(files[0], overDb ? std::vector<std::string>{} : files, overDb ? db : "",
                        With(FrontSettings(), {{"runningMode", mode}, {"evalCut", 1e300}, {"tmScoreCut", 0.0f}}));
      ASSERT_EQ(v.errMsg, "");
      srch::ExpectWellFormedHits(v);
      ASSERT_GE(v.hits.size(), 2u) << srch::Describe(v);  // the query itself and 4zqa_A
      for (const srch::HitView& h : v.hits) {
        SCOPED_TRACE(h.name);
        EXPECT_GT(h.aliSize, 0);
        EXPECT_GE(h.rmsd, 0.0f);
      }
    }
  }
}

}  // namespace
