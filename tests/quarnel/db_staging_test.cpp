#include "quarnel/db_staging.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

namespace quarnel {
namespace {

using testing::TempDir;
using testing::WriteAll;

// A rebuild removes what a search reads as part of the database: the builder's list
// must be the search reader's, on every layout.
TEST(SearchedSubDbs, SameAsTheSearchReader) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> want;  // beside "pdb"
  };
  std::vector<std::string> twelve;
  for (int k = 1; k <= 12; ++k) twelve.push_back("pdb-" + std::to_string(k) + ".ent");
  std::vector<std::string> twelveWant;
  for (int k = 1; k <= 9; ++k) twelveWant.push_back("pdb-" + std::to_string(k));
  for (int k = 10; k <= 12; ++k) twelveWant.push_back("pdb-" + std::to_string(k));
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"one database", {"pdb.ent"}, {}},
      {"split, beside a year-named database", {"pdb.ent", "pdb-1.ent", "pdb-2.ent", "pdb-2024.ent"}, {"pdb-1", "pdb-2"}},
      {"not split: no suffix ends in 1", {"pdb.ent", "pdb-2.ent", "pdb-2024.ent"}, {}},
      {"a suffix ending in 1 splits", {"pdb.ent", "pdb-2021.ent"}, {}},
      {"three digits after two", with(twelve, {"pdb.ent", "pdb-123.ent", "pdb-2024.ent"}),
       with(twelveWant, {"pdb-123", "pdb-2024"})},
      {"a gap in the digit counts stops", {"pdb.ent", "pdb-1.ent", "pdb-123.ent"}, {"pdb-1"}},
      {"leading zeros", {"pdb.ent", "pdb-1.ent", "pdb-01.ent"}, {"pdb-1", "pdb-01"}},
      {"look-alikes", {"pdb.ent", "pdb-x1.ent", "pdb-1.caf", "pdb-1a.ent", "pdbx-1.ent"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    for (const auto& f : c.files) WriteAll(tmp / f, "x");
    const std::string db = tmp / "pdb";
    std::vector<std::string> want{db};
    for (const auto& w : c.want) want.push_back(tmp / w);
    EXPECT_EQ(SearchedSubDbs(db), want);
  }
}

}  // namespace
}  // namespace quarnel
