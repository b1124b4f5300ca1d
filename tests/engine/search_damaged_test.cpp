// Whole searches of damaged databases: files of a real database of three sub-databases
// truncated or overwritten in place, again and again. Every run gives a record; one
// that did not search says why, and one that searched gives hits whose every field
// the front end reads is there. A crash or a hang fails the test run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/search_helpers.h"
#include "engine/tdb_fixture.h"

namespace {

using srch::Data;

TEST(SearchDamaged, DamagedDatabaseGivesAMessageOrWellFormedHits) {
  fx::TempDir src;
  std::vector<std::string> paths;
  for (const char* f : {"d1asha_", "d1cg5a_", "d1ecaa_", "d1hlba_", "d1mbaa_", "d2gdma_", "1hel_A", "1tim_A",
                        "2beg_A"})
    paths.push_back(Data(std::string("tmref/") + f + ".pdb"));
  ASSERT_EQ(fx::BuildDb(src / "db", paths, 3, false), "");
  std::vector<std::string> names;  // every file of every sub-database
  for (const std::string base : {"db", "db-1", "db-2"})
    for (const char* ext : fx::kSubDbExts) names.push_back(base + ext);

  std::mt19937 rng(2027);
  int searched = 0, refused = 0;
  for (int iter = 0; iter < 100; ++iter) {
    fx::TempDir dir;
    for (const std::string& n : names) fx::WriteBytes(dir / n, fx::ReadBytes(src / n));
    std::string what;
    for (int e = 1 + int(rng() % 3); e > 0; --e) {
      const std::string& n = names[rng() % names.size()];
      std::string bytes = fx::ReadBytes(dir / n);
      if (bytes.empty()) continue;
      switch (rng() % 3) {
        case 0:  // cut short
          bytes.resize(rng() % bytes.size());
          break;
        case 1:  // a few bytes anywhere
          for (int k = 0; k < 6; ++k) bytes[rng() % bytes.size()] = char(rng());
          break;
        default: {  // a run of bytes overwritten, the size kept, so the check passes
          const std::size_t at = rng() % bytes.size();
          for (std::size_t k = at; k < bytes.size() && k < at + 48; ++k) bytes[k] = char(rng());
        }
      }
      fx::WriteBytes(dir / n, bytes);
      what += n + " ";
    }
    SCOPED_TRACE("run " + std::to_string(iter) + ": " + what);
    const std::int64_t threads = iter % 2 == 0 ? 4 : 1;
    auto kd = srch::Run(Data("globins/d1mbaa_"), "", dir / "db",
                        srch::With(srch::FrontSettings(), {{"numThreads", threads},
                                                           {"evalCut", 10.0},
                                                           {"making_pssm", iter % 3 == 0},
                                                           {"keeping_sbjCAs", iter % 4 == 0}}));
    ASSERT_NE(kd, nullptr);
    if (!kd->searchRan) {
      ++refused;
      EXPECT_FALSE(kd->ErrMsg().empty());
      EXPECT_TRUE(kd->Hits.empty());
      kd->Close();
      continue;
    }
    ++searched;
    const srch::SearchView v = srch::View(*kd);
    for (const srch::HitView& h : v.hits) {
      SCOPED_TRACE(h.name);
      EXPECT_FALSE(h.name.empty());
      EXPECT_GT(h.sbjSize, 0);
      EXPECT_TRUE(h.hasDetail);
      EXPECT_EQ(h.aac.size(), std::size_t(h.sbjSize));
      EXPECT_EQ(h.cas.size(), std::size_t(h.sbjSize));
      EXPECT_EQ(srch::popcount(h.qAli), h.aliSize);
      EXPECT_EQ(srch::popcount(h.sAli), h.aliSize);
    }
    kd->Close();
  }
  // Both outcomes were met, so the damage reached the checks and the stages.
  EXPECT_GT(searched, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
