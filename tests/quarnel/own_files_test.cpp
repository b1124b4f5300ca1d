#include "quarnel/own_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quarnel/db_staging.h"
#include "test_util.h"

namespace quarnel {
namespace {

using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

// One test for subjects on the command line and for files met in input folders: the
// database's files by name in its folder, by identity anywhere, and a staging folder
// of it with all it holds.
TEST(DatabaseFileCheck, ByNameByIdentityAndTheStagingFolder) {
  TempDir tmp;
  fs::create_directory(tmp / "in");
  WriteAll(tmp / "pdb-1.ent", "x");
  WriteAll(tmp / "in/a.pdb", "x");
  fs::create_symlink(tmp / "pdb-1.ent", tmp / "in/link.pdb");
  fs::create_hard_link(tmp / "pdb-1.ent", tmp / "in/hard.pdb");
  DbStaging staging(tmp / "pdb");
  ASSERT_TRUE(staging.Begin("2026-01-01 00:00:00", "2.3").ok());
  const std::string stagedDir = fs::path(staging.StagedDb()).parent_path().parent_path().string();
  // A folder of inputs that only carries the staging folder's name is not one.
  const std::string lookAlike = tmp / ("in/" + StagingPrefix("pdb") + "x");
  fs::create_directory(lookAlike);
  WriteAll(lookAlike + "/b.pdb", "x");

  const DatabaseFileCheck check(tmp / "pdb");
  struct Case {
    std::string path;
    bool names;
  };
  const Case cases[] = {
      {tmp / "pdb", true},
      {tmp / "pdb.ver", true},
      {tmp / "pdb-3.caf", true},  // one a later build may write
      {tmp / "in/../pdb.seq", true},
      {tmp / "in/link.pdb", true},
      {tmp / "in/hard.pdb", true},
      {staging.StagedDb(), true},
      {staging.StagedDb() + ".ver", true},
      {stagedDir, true},
      {tmp / "in/a.pdb", false},
      {tmp / "in/pdb.ent", false},
      {tmp / "pdb-x.ent", false},
      {lookAlike, false},
      {lookAlike + "/b.pdb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(check.Names(c.path), c.names);
  }
  staging.Abort();
}

TEST(DatabaseFileCheck, NoFolderNoFiles) {
  TempDir tmp;
  const DatabaseFileCheck check(tmp / "missing/pdb");
  EXPECT_FALSE(check.Names(tmp / "missing/pdb.ent"));
  EXPECT_FALSE(check.Names(tmp / "missing/pdb"));
}

}  // namespace
}  // namespace quarnel
