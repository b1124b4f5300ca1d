#include "console/banner.h"

#include <gtest/gtest.h>

namespace console {
namespace {

TEST(Banner, AsciiBoxDrawing) {
  EXPECT_EQ(AsciiBoxDrawing("\u2554\u2550\u2557\u2551x\u2551\u255A\u2550\u255D"), "+-+|x|+-+");
}

}  // namespace
}  // namespace console
