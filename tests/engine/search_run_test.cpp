// Whole searches on real structures: a pairwise alignment, one query against many
// subject files and one against a database of three sub-databases written by the
// builder, in every running mode, with the models off and on. Every hit the front end
// shows must be complete and consistent: scores, alignment bitsets, superposition,
// identities, order, list size and profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/search_helpers.h"
#include "engine/tdb_fixture.h"
#include "prot/superpose.h"

namespace {

using srch::Data;
using srch::FrontSettings;
using srch::SearchView;
using srch::With;

const char* const kGlobins[] = {"d1asha_", "d1cg5a_", "d1cg5b_", "d1ecaa_", "d1hlba_", "d1itha_",
                                "d1mbaa_", "d1or4a_", "d1x9fc_", "d1x9fd_", "d2gdma_", "d3mkbb_"};
const char* const kOthers[] = {"1hel_A", "1dpx_A", "1tim_A", "1hpv_A", "1ni7_m1", "3znf_A", "2beg_A"};

std::vector<std::string> subjectFiles() {
  std::vector<std::string> p;
  for (const char* g : kGlobins) p.push_back(Data(std::string("tmref/") + g + ".pdb"));
  for (const char* o : kOthers) p.push_back(Data(std::string("tmref/") + o + ".pdb"));
  return p;
}

class SearchRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new korvu_test::TempDir;
    // Seven subjects per sub-database: three sub-databases, loaded one ahead.
    ASSERT_EQ(fx::BuildDb(db(), subjectFiles(), 7, false), "");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string db() { return *dir_ / "globdb"; }
  static korvu_test::TempDir* dir_;
};
korvu_test::TempDir* SearchRun::dir_ = nullptr;

double det3(const std::array<std::array<float, 3>, 3>& R) {
  return double(R[0][0]) * (double(R[1][1]) * R[2][2] - double(R[1][2]) * R[2][1]) -
         double(R[0][1]) * (double(R[1][0]) * R[2][2] - double(R[1][2]) * R[2][0]) +
         double(R[0][2]) * (double(R[1][0]) * R[2][1] - double(R[1][1]) * R[2][0]);
}

std::vector<int> setBits(const zu::Ints& b) {
  std::vector<int> out;
  for (std::size_t j = 0; j < b.size(); ++j)
    for (int k = 0; k < 8; ++k)
      if (b[j] & (1u << k)) out.push_back(int(8 * j + k));
  return out;
}

// The alignment, identities and superposition of each hit agree with each other.
void expectConsistentHits(const SearchView& v) {
  const double L = double(v.qryAac.size());
  const double d0 = std::max(0.5, 1.24 * std::cbrt(L - 15.0) - 1.8);
  for (const srch::HitView& h : v.hits) {
    SCOPED_TRACE(h.name);
    const std::vector<int> qi = setBits(h.qAli), si = setBits(h.sAli);
    ASSERT_EQ(qi.size(), si.size());
    int iden = 0;
    double tmAll = 0.0, sq = 0.0;
    prot::Points xs, ys;
    for (std::size_t k = 0; k < qi.size(); ++k) {
      ASSERT_LT(std::size_t(qi[k]), v.qryCAs.size());
      ASSERT_LT(std::size_t(si[k]), h.cas.size());
      if (v.qryAac[std::size_t(qi[k])] == h.aac[std::size_t(si[k])]) ++iden;
      const prot::Point& p = h.cas[std::size_t(si[k])];
      double d2 = 0.0;
      for (int i = 0; i < 3; ++i) {
        const double m = h.T[i] + h.R[i][0] * p[0] + h.R[i][1] * p[1] + h.R[i][2] * p[2];
        d2 += (m - v.qryCAs[std::size_t(qi[k])][i]) * (m - v.qryCAs[std::size_t(qi[k])][i]);
      }
      tmAll += 1.0 / (1.0 + d2 / (d0 * d0));
      sq += d2;
      xs.push_back(v.qryCAs[std::size_t(qi[k])]);
      ys.push_back(p);
    }
    EXPECT_EQ(iden, h.iden);
    // A proper rotation.
    EXPECT_NEAR(det3(h.R), 1.0, 1e-4);
    if (qi.empty()) continue;
    // The stored superposition scores the pairs at least as the reported TM-score
    // (pairs beyond the distance cut add nothing to the latter), and no superposition
    // beats the optimal RMSD of the pairs.
    EXPECT_GE(tmAll / L, double(h.tmQry) - 1e-4);
    EXPECT_LE(tmAll / L, 1.0 + 1e-6);
    EXPECT_NEAR(prot::Kabsch(xs, ys, 0), double(h.rmsd), 1e-4);
    EXPECT_GE(std::sqrt(sq / double(qi.size())), double(h.rmsd) - 1e-3);
  }
}

struct Kind {
  const char* name;
  bool pairwise;
  bool database;
};

TEST_F(SearchRun, EveryKindModeAndModelSetting) {
  const std::string qry = Data("globins/d1mbaa_");  // the query, also among the subjects
  const Kind kinds[] = {{"pairwise", true, false}, {"subject files", false, false}, {"database", false, true}};
  for (const Kind& k : kinds) {
    for (std::uint8_t mode : {0, 1, 2, 3}) {
      for (bool ml : {false, true}) {
        SCOPED_TRACE(std::string(k.name) + " mode " + std::to_string(mode) + (ml ? " ML on" : " ML off"));
        const zu::SettingsMap s = With(FrontSettings(), {{"runningMode", mode}, {"using_ML", ml},
                                                         {"numThreads", std::int64_t{4}}, {"evalCut", 10.0}});
        const std::vector<std::string> sbjs = k.pairwise   ? std::vector<std::string>{Data("tmref/d1asha_.pdb")}
                                              : k.database ? std::vector<std::string>{}
                                                           : subjectFiles();
        const SearchView v = srch::RunView(qry, sbjs, k.database ? db() : "", s);
        ASSERT_EQ(v.errMsg, "");
        ASSERT_TRUE(v.searchRan);
        EXPECT_EQ(v.pairwise, k.pairwise);
        ASSERT_FALSE(v.hits.empty());
        srch::ExpectWellFormedHits(v);
        expectConsistentHits(v);
        if (k.pairwise) {
          ASSERT_EQ(v.hits.size(), 1u);
          EXPECT_EQ(v.hits[0].name, Data("tmref/d1asha_.pdb"));
          EXPECT_GT(v.hits[0].tmQry, 0.6f);  // two globins
          EXPECT_EQ(v.runningMode, mode == 3 ? 2 : (mode == 0 ? 1 : mode));
          continue;
        }
        EXPECT_EQ(v.numTotalSbjs, 19);
        // The query itself is among the subjects and comes first, superposed onto
        // itself. (Its copy in tmref holds C-alpha records only, so the names differ.)
        EXPECT_EQ(v.hits[0].name, Data("tmref/d1mbaa_.pdb"));
        EXPECT_NEAR(v.hits[0].tmQry, 1.0f, 1e-5f);
        EXPECT_NEAR(v.hits[0].rmsd, 0.0f, 1e-3f);
        EXPECT_EQ(v.hits[0].iden, 146);
        EXPECT_GT(v.hits[0].probScore, 0.8f);
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(v.hits[0].T[i], 0.0f, 1e-3f);
          for (int j = 0; j < 3; ++j) EXPECT_NEAR(v.hits[0].R[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
        }
        // Hits of every sub-database that holds globins (the first two of three).
        if (k.database) {
          bool first = false, second = false;
          for (const srch::HitView& h : v.hits) {
            first = first || h.name == Data("tmref/d1asha_.pdb");
            second = second || h.name == Data("tmref/d2gdma_.pdb");
          }
          EXPECT_TRUE(first && second) << srch::Describe(v);
        }
        // Names are unique.
        for (std::size_t i = 0; i < v.hits.size(); ++i)
          for (std::size_t j = i + 1; j < v.hits.size(); ++j) EXPECT_NE(v.hits[i].name, v.hits[j].name);
      }
    }
  }
}

TEST_F(SearchRun, HitOrderKeys) {
  const std::string qry = Data("globins/d1mbaa_");
  for (std::uint8_t orderBy : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(int(orderBy));
    const SearchView v = srch::RunView(qry, {}, db(),
                                       With(FrontSettings(), {{"orderBy", orderBy}, {"using_ML", false},
                                                              {"evalCut", 10.0}}));
    ASSERT_EQ(v.errMsg, "");
    ASSERT_GT(v.hits.size(), 3u);
    for (std::size_t i = 1; i < v.hits.size(); ++i) {
      const srch::HitView& a = v.hits[i - 1];
      const srch::HitView& b = v.hits[i];
      switch (orderBy) {
        case 2:
          EXPECT_GE(a.tmQry, b.tmQry);
          break;
        case 3:
          EXPECT_GE(a.iden, b.iden);
          break;
        case 4:
          EXPECT_LE(a.rmsd, b.rmsd);
          break;
        default:  // 1 and every other value
          EXPECT_LE(a.eScore, b.eScore);
          if (a.eScore == b.eScore) {
            EXPECT_GE(a.tmQry, b.tmQry);
          }
      }
    }
  }
}

TEST_F(SearchRun, ListSizesAndProfiles) {
  const std::string qry = Data("globins/d1mbaa_");
  {
    SCOPED_TRACE("list cut to the larger of the two sizes");
    const SearchView all = srch::RunView(qry, {}, db(), With(FrontSettings(), {{"evalCut", 10.0}}));
    const SearchView cut = srch::RunView(qry, {}, db(),
                                         With(FrontSettings(), {{"evalCut", 10.0},
                                                                {"briefListSize", std::int64_t{3}},
                                                                {"detailListSize", std::int64_t{2}}}));
    ASSERT_GT(all.hits.size(), 3u);
    ASSERT_EQ(cut.hits.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(cut.hits[i].name, all.hits[i].name);
  }
  {
    SCOPED_TRACE("no detail blocks: details discarded");
    auto kd = srch::Run(qry, {}, db(), With(FrontSettings(), {{"detailListSize", std::int64_t{0}}}));
    ASSERT_EQ(kd->ErrMsg(), "");
    ASSERT_FALSE(kd->Hits.empty());
    for (auto& h : kd->Hits) {
      EXPECT_EQ(h->detail, nullptr);
      EXPECT_TRUE(h->QAliPos.empty());
    }
    kd->Close();
  }
  {
    SCOPED_TRACE("profiles");
    // Subject files, and the database whose last sub-database holds no globin: the
    // profiles then come from the sub-database before it.
    for (const bool database : {false, true}) {
      SCOPED_TRACE(database ? "database" : "subject files");
      auto kd = srch::Run(qry, database ? std::vector<std::string>{} : subjectFiles(), database ? db() : "",
                          With(FrontSettings(), {{"making_pssm", true}, {"pssmEvalCut", 10.0}, {"evalCut", 10.0}}));
      ASSERT_EQ(kd->ErrMsg(), "");
      EXPECT_EQ(kd->_QryKorvuPSSM.size(), 146u);
      for (const std::string& t : {kd->KorvuPSSM(), kd->SsePSSM(), kd->AacPSSM(), kd->AatPSSM()}) {
        EXPECT_FALSE(t.empty());
        // A header line and one line per query residue at least.
        EXPECT_GE(std::count(t.begin(), t.end(), '\n'), 146);
      }
      kd->Close();
    }
    auto none = srch::Run(qry, {}, db(), With(FrontSettings(), {{"evalCut", 10.0}}));
    EXPECT_EQ(none->KorvuPSSM() + none->SsePSSM() + none->AacPSSM() + none->AatPSSM(), "");
    none->Close();
  }
}

}  // namespace
