// The retry of calls that a signal interrupts.
#include "zu/retry.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "common/waits.h"

namespace zu {
namespace {

// Only -1 with EINTR is tried again: any other result, and any other error, is the
// caller's at once.
TEST(RetryOnEintr, RetriesOnlyAnInterruptedCall) {
  struct Case {
    const char* what;
    int interruptions;  // calls that fail with EINTR first
    int result;         // then the call returns this
    int err;            // with this errno
    int wantCalls;
  };
  const Case cases[] = {
      {"succeeds at once", 0, 7, 0, 1},
      {"interrupted three times", 3, 7, 0, 4},
      {"fails with another error", 0, -1, EIO, 1},
      {"interrupted, then fails", 2, -1, ENOSPC, 3},
      {"a negative result that is no failure", 0, -2, EINTR, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    const int r = RetryOnEintr([&] {
      ++calls;
      if (calls <= c.interruptions) {
        errno = EINTR;
        return -1;
      }
      errno = c.err;
      return c.result;
    });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(calls, c.wantCalls);
    if (r == -1) {
      EXPECT_EQ(errno, c.err);
    }
  }
  // The call's own result type comes back.
  const ssize_t big = RetryOnEintr([] { return ssize_t{1} << 40; });
  EXPECT_EQ(big, ssize_t{1} << 40);
}

std::atomic<int> g_hits{0};
extern "C" void countHit(int) { g_hits.fetch_add(1); }

// A read that a handler without SA_RESTART interrupts still gets its byte.
TEST(RetryOnEintr, AReadInterruptedByASignalGetsItsData) {
  struct sigaction sa {}, old {};
  sa.sa_handler = countHit;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const pthread_t reader = ::pthread_self();
  std::thread writer([&] {
    // Signals until the handler ran, then the byte.
    const bool handled = korvu_test::WaitUntil([&] {
      if (g_hits.load() >= 3) return true;
      ::pthread_kill(reader, SIGUSR1);
      ::usleep(2000);
      return false;
    });
    EXPECT_TRUE(handled) << "the handler ran " << g_hits.load() << " times in " << korvu_test::kWaitSeconds << " s";
    const char c = 'x';
    EXPECT_EQ(::write(p[1], &c, 1), 1);
  });
  char got = 0;
  const ssize_t n = RetryOnEintr([&] { return ::read(p[0], &got, 1); });
  writer.join();
  EXPECT_EQ(n, 1);
  EXPECT_EQ(got, 'x');
  ::close(p[0]);
  ::close(p[1]);
  ::sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
}  // namespace zu
