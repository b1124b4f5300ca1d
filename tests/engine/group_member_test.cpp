// A group member is finalized under a superposition of its own coordinates. Chains A
// and B of one entry (identical sequences) form one group in a database; with chain A
// as the query, chain B must come out as it does when it is searched alone, as a
// subject file or pairwise: found, with its own TM-score and a superposition that
// places its aligned points on the query's. Under its representative's superposition
// the final distance cut drops most pairs and the hit is lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/search_helpers.h"
#include "engine/tdb_fixture.h"

namespace {

using srch::Data;
using srch::FrontSettings;
using srch::With;

const std::string kQry = Data("tmref/1tim_A.pdb");
const std::string kMember = Data("tmref/1tim_B.pdb");

const srch::HitView* findHit(const srch::SearchView& v, const std::string& path) {
  for (const srch::HitView& h : v.hits)
    if (h.name == path) return &h;
  return nullptr;
}

// The group count of a sub-database: the last number of its .clr file.
std::uint32_t groupCount(const std::string& base) {
  const std::string clr = fx::ReadBytes(base + ".clr");
  if (clr.size() < 4) return 0;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= std::uint32_t(std::uint8_t(clr[clr.size() - 4 + i])) << (8 * i);
  return n;
}

TEST(GroupMember, FinalizedUnderItsOwnSuperposition) {
  korvu_test::TempDir dir;
  const std::string db = dir / "tim";
  ASSERT_EQ(fx::BuildDb(db, {kQry, kMember}, 0, false), "");
  ASSERT_EQ(groupCount(db), 1u) << "the two chains no longer form a group";

  enum class Over { Pairwise, Files, Database };
  struct Case {
    const char* name;
    Over over;
  };
  const Case kCases[] = {
      {"pairwise", Over::Pairwise}, {"subject files", Over::Files}, {"database", Over::Database}};
  for (const std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
    const zu::SettingsMap s = With(FrontSettings(), {{"runningMode", mode}});
    // The member searched alone is the reference of its mode.
    const srch::SearchView alone = srch::RunView(kQry, {kMember}, "", s);
    const srch::HitView* ref = findHit(alone, kMember);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
      const srch::SearchView v = c.over == Over::Pairwise ? alone
                                 : c.over == Over::Files
                                     ? srch::RunView(kQry, {kQry, kMember}, "", s)
                                     : srch::RunView(kQry, {}, db, s);
      ASSERT_EQ(v.errMsg, "");
      srch::ExpectWellFormedHits(v);
      const srch::HitView* h = findHit(v, kMember);
      ASSERT_NE(ref, nullptr);
      if (!h) {
        ADD_FAILURE() << "the member is lost: " << srch::Describe(v);
        continue;
      }
      EXPECT_GT(h->tmQry, 0.95f);
      EXPECT_NEAR(h->tmQry, ref->tmQry, 0.01f);
      EXPECT_GE(h->aliSize, ref->aliSize - 2);
      // The reported superposition moves the member's aligned points onto the query's.
      std::vector<std::int16_t> qPos, sPos;
      for (std::size_t p = 0; p < 8 * h->qAli.size(); ++p)
        if (h->qAli[p / 8] >> (p % 8) & 1) qPos.push_back(std::int16_t(p));
      for (std::size_t p = 0; p < 8 * h->sAli.size(); ++p)
        if (h->sAli[p / 8] >> (p % 8) & 1) sPos.push_back(std::int16_t(p));
      ASSERT_EQ(qPos.size(), sPos.size());
      double sum = 0.0;
      for (std::size_t k = 0; k < qPos.size(); ++k) {
        const prot::Point& q = v.qryCAs[std::size_t(qPos[k])];
        const prot::Point& p = h->cas[std::size_t(sPos[k])];
        for (int i = 0; i < 3; ++i) {
          double x = h->T[i];
          for (int j = 0; j < 3; ++j) x += double(h->R[i][j]) * p[j];
          sum += (x - q[i]) * (x - q[i]);
        }
      }
      EXPECT_LT(sum / double(qPos.size()), 4.0);  // mean squared distance, A^2
    }
  }
}

}  // namespace
