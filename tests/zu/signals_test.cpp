// The guard of the signals that end a run: a handler that puts the previous action
// back and raises the signal again always ends the process.
#include "zu/signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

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

}  // namespace
}  // namespace zu
