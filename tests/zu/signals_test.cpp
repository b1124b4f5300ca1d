// The guard of the signals that end a run: a handler that puts the previous action
// back and raises the signal again always ends the process.
#include "zu/signals.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "common/waits.h"

namespace zu {
namespace {

EndingSignalActions g_none;       // never installed: nothing recorded
EndingSignalActions g_installed;  // installed by the test
int g_runs = 0;

// A guard's handler as the staging folder and the swap file have it.
extern "C" void reraise(int sig) {
  if (++g_runs > 100) ::_exit(3);  // the loop the guard must never enter
  g_none.RestoreOne(sig);
  ::raise(sig);
}

extern "C" void reraiseInstalled(int sig) {
  // The previous action is recorded by the time the handler can run.
  if (g_installed.Previous(sig) == nullptr) ::_exit(4);
  g_installed.RestoreOne(sig);
  ::raise(sig);
}

// A handler that runs in the instant before its previous action is recorded finds
// nothing to put back: it then ends the process by the default action instead of
// running again and again.
TEST(EndingSignalActions, NothingRecordedMeansTheDefaultAction) {
  EXPECT_EXIT(
      {
        struct sigaction sa {};
        sa.sa_handler = reraise;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGTERM, &sa, nullptr);
        ::raise(SIGTERM);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST(EndingSignalActions, InstalledHandlersFindThePreviousAction) {
  for (int sig : kEndingSignals) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          struct sigaction dfl {};
          dfl.sa_handler = SIG_DFL;
          ::sigaction(sig, &dfl, nullptr);
          g_installed.Install(reraiseInstalled);
          ::raise(sig);
          ::_exit(0);
        },
        ::testing::KilledBySignal(sig), "");
  }
  // A signal the user ignores stays ignored.
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        g_installed.Install(reraiseInstalled);
        ::raise(SIGHUP);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

extern "C" void noteOnly(int) {}

// A handler that returns lets the call it interrupted go on, so that a signal held back
// never fails a call on a file system whose calls can be interrupted.
TEST(EndingSignalActions, InstalledHandlersRestartTheCallsTheyInterrupt) {
  EndingSignalActions actions;
  actions.Install(noteOnly);
  int checked = 0;
  for (int sig : kEndingSignals) {
    SCOPED_TRACE(sig);
    if (actions.Previous(sig) == nullptr) continue;  // ignored by whoever started the test
    struct sigaction now {};
    ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, noteOnly);
    EXPECT_TRUE(now.sa_flags & SA_RESTART);
    ++checked;
  }
  actions.Restore();
  EXPECT_GT(checked, 0);
}

// ---- one clean-up, whatever signals come ----

EndingSignalActions g_claimed;
int g_second = 0;               // sent by the first handler while it cleans up
bool g_sameThread = false;      // to its own thread, else to another
std::atomic<pid_t> g_other{0};  // a thread that takes the signals the handler holds back
std::atomic<int> g_cleanUps{0};

void say(const char* text) {
  if (::write(2, text, std::strlen(text)) < 0) ::_exit(5);
}

// A guard's handler: the clean-up says where it starts and ends on standard error, and
// the first one sends the second signal and goes on only once that signal's handler
// waits for it.
extern "C" void cleanUpOnce(int sig) {
  g_claimed.Claim();
  say(sig == SIGINT ? "[clean-up for INT" : sig == SIGTERM ? "[clean-up for TERM" : "[clean-up for HUP");
  if (g_cleanUps.fetch_add(1) == 0 && g_second != 0) {
    if (g_sameThread) {
      ::raise(g_second);  // held back till the handler ends
    } else {
      ::syscall(SYS_tgkill, ::getpid(), g_other.load(), g_second);
      korvu_test::WaitUntilOrEnd([] { return EndingSignalActions::Waiting() != 0; }, "the second signal's handler");
    }
  }
  say("]");
  g_claimed.EndBy(sig);
  g_claimed.Release();
}

// A second ending signal while the first one's handler cleans up waits, on another
// thread or on the same: the clean-up runs once and the run ends by the first. One that
// came on the handler's own thread and were taken first (SIGHUP before SIGTERM) would end
// the run by itself.
TEST(EndingSignalActions, ALaterSignalWaitsForTheCleanUpAndTheRunEndsByTheFirst) {
  struct Case {
    const char* what;
    int first, second;
    bool sameThread;
    const char* said;
  };
  const Case cases[] = {
      {"SIGINT, then SIGTERM", SIGINT, SIGTERM, false, "^\\[clean-up for INT\\]$"},
      {"SIGTERM twice", SIGTERM, SIGTERM, false, "^\\[clean-up for TERM\\]$"},
      {"SIGTERM, then SIGHUP on the same thread", SIGTERM, SIGHUP, true, "^\\[clean-up for TERM\\]$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          for (int sig : kEndingSignals) std::signal(sig, SIG_DFL);
          g_second = c.second;
          g_sameThread = c.sameThread;
          g_other = korvu_test::StartSignalTaker();
          g_claimed.Install(cleanUpOnce);
          ::raise(c.first);
          ::_exit(0);
        },
        ::testing::KilledBySignal(c.first), c.said);
  }
}

// Where the previous action lets the run go on, the clean-up is let go: the next signal
// is handled anew.
TEST(EndingSignalActions, APreviousActionThatReturnsLetsTheCleanUpGo) {
  EXPECT_EXIT(
      {
        std::signal(SIGINT, SIG_DFL);
        struct sigaction note {};
        note.sa_handler = noteOnly;
        sigemptyset(&note.sa_mask);
        ::sigaction(SIGTERM, &note, nullptr);
        g_claimed.Install(cleanUpOnce);
        ::raise(SIGTERM);
        ::raise(SIGINT);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "^\\[clean-up for TERM\\]\\[clean-up for INT\\]$");
}

}  // namespace
}  // namespace zu
