#include "tdb/file_version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/temp_dir.h"

namespace tdb {
namespace {

using korvu_test::TempDir;
using korvu_test::WriteAll;

// A rename keeps a version; a new file renamed over the name is another one, even of
// the same size and time.
TEST(FileVersion, ARenameKeepsItAndAReplacementChangesIt) {
  TempDir tmp;
  const std::string a = tmp / "a", b = tmp / "b", c = tmp / "c";
  WriteAll(a, "12345");
  const std::optional<FileVersion> first = VersionOf(a);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 5);
  EXPECT_EQ(VersionOfName(a), first);
  ASSERT_EQ(std::rename(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(VersionOf(b), first);
  EXPECT_FALSE(VersionOf(a));
  EXPECT_FALSE(VersionOfName(a));

  WriteAll(c, "12345");
  const std::filesystem::file_time_type t = std::filesystem::last_write_time(b);
  std::filesystem::last_write_time(c, t);
  ASSERT_EQ(std::rename(c.c_str(), b.c_str()), 0);
  const std::optional<FileVersion> second = VersionOf(b);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size, first->size);
  EXPECT_NE(second, first);
}

// A reader opens what a link leads to; a move renames the link itself.
TEST(FileVersion, LinksFollowedOrNot) {
  TempDir tmp;
  const std::string target = tmp / "target", link = tmp / "link";
  WriteAll(target, "abc");
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(VersionOf(link), VersionOf(target));
  ASSERT_TRUE(VersionOfName(link));
  EXPECT_NE(VersionOfName(link), VersionOf(target));
  std::filesystem::remove(target);
  EXPECT_FALSE(VersionOf(link));  // a dangling link leads to no file
  EXPECT_TRUE(VersionOfName(link));
}

}  // namespace
}  // namespace tdb
