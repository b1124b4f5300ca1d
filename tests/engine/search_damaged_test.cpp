// Whole searches of damaged databases: files of a real database of three sub-databases
// truncated or overwritten in place, again and again. Every run gives a record; one
// that did not search says why, and one that searched gives hits whose every field
// the front end reads is there. A crash or a hang fails the test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/search_helpers.h"
#include "engine/tdb_fixture.h"
#include "zu/gzip.h"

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
    auto kd = srch::Run(Data("globins/d1mbaa_"), {}, dir / "db",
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

// The entry names are read beside the stages (on a thread of their own above two
// workers); names that cannot be read stop the search as any damaged database file
// does: no hit list, the file named, and no stand-in name ever reaches a hit.
TEST(SearchDamaged, DamagedEntryNameFileOfAnyPartStopsTheSearch) {
  fx::TempDir src;
  std::vector<std::string> paths;
  for (const char* f : {"d1asha_", "d1cg5a_", "d1cg5b_", "d1ecaa_", "d1hlba_", "d1itha_", "d1mbaa_", "d1or4a_",
                        "d1x9fc_", "d1x9fd_", "d2gdma_", "d3mkbb_"})
    paths.push_back(Data(std::string("tmref/") + f + ".pdb"));
  ASSERT_EQ(fx::BuildDb(src / "db", paths, 5, false), "");  // db, db-1 (five each), db-2 (two)
  std::vector<std::string> names;
  for (const std::string base : {"db", "db-1", "db-2"})
    for (const char* ext : fx::kSubDbExts) names.push_back(base + ext);

  auto gunzipped = [](const std::string& gz) {
    const zu::GzResult r = zu::Gunzip(std::string_view(gz));
    EXPECT_TRUE(r.ok());
    return std::string(r.data.begin(), r.data.end());
  };
  struct Damage {
    const char* name;
    std::function<std::string(const std::string&)> apply;
  };
  const Damage damages[] = {
      {"truncated", [](const std::string& b) { return b.substr(0, 30); }},
      {"shortened by one entry",
       [&](const std::string& b) {
         const std::string text = gunzipped(b);
         const zu::Bytes gz = zu::GzCompress(std::string_view(text).substr(0, text.rfind('\n')), 6);
         return std::string(gz.begin(), gz.end());
       }},
      {"lengthened by a byte", [](const std::string& b) { return b + 'x'; }},
      {"a byte flipped", [](const std::string& b) {
         std::string d = b;
         d[d.size() / 2] = char(d[d.size() / 2] ^ 0xFF);
         return d;
       }},
  };
  const zu::SettingsMap base = srch::With(srch::FrontSettings(), {{"evalCut", 10.0}});
  for (const char* part : {"db", "db-1", "db-2"}) {
    for (const Damage& d : damages) {
      for (const std::int64_t threads : {1, 4}) {
        SCOPED_TRACE(std::string(part) + ".ent " + d.name + ", " + std::to_string(threads) + " threads");
        fx::TempDir dir;
        for (const std::string& n : names) fx::WriteBytes(dir / n, fx::ReadBytes(src / n));
        const std::string ent = dir / (std::string(part) + ".ent");
        const std::string before = fx::ReadBytes(ent);
        fx::WriteBytes(ent, d.apply(before));
        ASSERT_NE(fx::ReadBytes(ent), before);
        const std::string swp = dir / "run.swp";
        const srch::SearchView v =
            srch::RunView(Data("globins/d1mbaa_"), {}, dir / "db",
                          srch::With(base, {{"numThreads", threads}, {"swpFile", threads > 1 ? swp : ""}}));
        EXPECT_EQ(v.errMsg, "Error: Invalid database file - " + ent);
        EXPECT_FALSE(v.searchRan);
        EXPECT_TRUE(v.hits.empty());
        EXPECT_FALSE(std::filesystem::exists(swp));
      }
    }
  }
  // Undamaged, the same search runs.
  const srch::SearchView whole = srch::RunView(Data("globins/d1mbaa_"), {}, src / "db", base);
  EXPECT_EQ(whole.errMsg, "");
  EXPECT_TRUE(whole.searchRan);
  EXPECT_EQ(whole.numTotalSbjs, 12);
  EXPECT_FALSE(whole.hits.empty());
}

}  // namespace
