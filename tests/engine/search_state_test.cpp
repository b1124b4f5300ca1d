// The test-side search state: a record built from chosen hits reads back through the
// same accessors the front end uses after a real search.
#include "common/search_state.h"

#include <gtest/gtest.h>

namespace {

TEST(SearchStateFixture, HitsReadBackThroughTheAccessors) {
  korvu_test::SearchState st;
  st.Query("MKVL", {{0, 0, 0}, {3.8, 0, 0}, {7.6, 0, 0}, {11.4, 0, 0}});
  korvu_test::HitSpec h;
  h.name = "/data/pdb/a_chain.pdb";
  h.letters = "MKAL";
  h.pairs = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  h.tmQry = 0.5f;
  h.eScore = 2e-5;
  h.detail.T = {1.0f, 2.0f, 3.0f};
  st.Add(h);
  korvu_test::HitSpec g;
  g.name = "b.pdb";
  g.letters = std::string(20, 'A');
  g.pairs = {{0, 9}, {3, 17}};
  st.Add(g);
  algos::KorvuData& kd = st.Finish();

  ASSERT_EQ(kd.Hits.size(), 2u);
  EXPECT_TRUE(kd.searchRan);
  EXPECT_EQ(kd.NumTotalSbjs(), 2);
  EXPECT_TRUE(kd.multiSbjs);
  EXPECT_EQ(kd.QryAacSeq, (zu::Bytes{13, 11, 22, 12}));
  EXPECT_EQ(kd.AacSM.size(), 27u);  // codes up to Z

  kd.curTdb->curSbj = kd.Hits[0].get();
  EXPECT_EQ(kd.SbjFile(), "/data/pdb/a_chain.pdb");
  EXPECT_EQ(kd.SbjSize(), 4);
  EXPECT_EQ(kd.Iden(), 3);  // M, K, L agree
  EXPECT_EQ(kd.Hits[0]->QAliPos, (zu::Ints{0x0F}));
  EXPECT_EQ(kd.Hits[0]->BasicAliResults().pValue, "2.0E-5");
  EXPECT_EQ(kd.SbjAacSeq(*kd.Hits[0]), (zu::Bytes{13, 11, 1, 12}));
  EXPECT_EQ(kd.SbjExtraAliResults()[0], -1000.0f);  // normBySbj off

  kd.curTdb->curSbj = kd.Hits[1].get();
  EXPECT_EQ(kd.SbjFile(), "b.pdb");
  EXPECT_EQ(kd.Hits[1]->QAliPos, (zu::Ints{0x09}));
  EXPECT_EQ(kd.Hits[1]->SAliPos, (zu::Ints{0x00, 0x02, 0x02}));
  EXPECT_EQ(kd.Iden(), 0);
}

TEST(SearchStateFixture, NotRunLeavesNoHitList) {
  korvu_test::SearchState st;
  st.Query("MK").ErrMsg("Failed to find valid subject structures.").NotRun();
  korvu_test::HitSpec h;
  h.letters = "MK";
  st.Add(h);
  algos::KorvuData& kd = st.Finish();
  EXPECT_FALSE(kd.searchRan);
  EXPECT_TRUE(kd.Hits.empty());
  EXPECT_EQ(kd.ErrMsg(), "Failed to find valid subject structures.");
  kd.Close();
}

}  // namespace
