/*
 * Checks that ErrLog joins appended lines with newlines and keeps every line when eight threads
 * append at once.
 */
#include "tdb/errlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace tdb {
namespace {

TEST(ErrLog, ConcurrentAppendsKeepEveryLine) {
  ErrLog log;
  EXPECT_TRUE(log.Empty());
  log.Append("first");
  EXPECT_EQ(log.Text(), "first");
  log.Append("second");
  EXPECT_EQ(log.Text(), "first\nsecond");
  ErrLog many;
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([&many, t] {
        for (int i = 0; i < 200; ++i) many.Append(std::string(1, 't') += std::to_string(t));
      });
  }
  // The jthreads join when the block ends, so all 1600 lines are in: 1599 separators and none
  // trailing.
  const std::string text = many.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8 * 200 - 1);
  EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace tdb
