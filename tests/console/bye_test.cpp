// Bye ends the process without running static destructors: worker threads of a search
// or a build may still be alive and use what those destructors would tear down.
#include "console/bye.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace console {
namespace {

struct LoudAtExit {
  ~LoudAtExit() {
    static constexpr char kText[] = "static destructor ran";
    (void)!::write(2, kText, sizeof kText - 1);
  }
};

[[noreturn]] void byeWithStatic(std::string_view message, int status) {
  static LoudAtExit loud;  // destroyed only by a normal exit
  (void)loud;
  Bye(message, status);
}

TEST(Bye, FramesTheMessage) { EXPECT_EQ(ByeText("oops"), "\noops\n\n"); }

TEST(ByeExit, NoStaticDestructorRuns) {
  struct Case {
    const char* message;
    int status;
  };
  const Case cases[] = {{"Failed to find valid subject structures.", 1}, {"", 0}, {"done", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EXIT(byeWithStatic(c.message, c.status), testing::ExitedWithCode(c.status), "^$");
  }
}

}  // namespace
}  // namespace console
