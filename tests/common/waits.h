#pragma once
// Bounded waits for the tests that wait for a signal's handler, another thread, or a
// signal that ends a child process: they never spin forever, and the process that
// waited in vain says what for.
//
// Signals are waited for in sigsuspend, with every signal held back until the wait
// begins, so that none is missed in between. Every preset runs the handler of a signal
// that ends sigsuspend; ThreadSanitizer's runtime can leave unhandled a signal that
// meets a new thread's first pause() or nanosleep().
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace korvu_test {

// Far beyond what the slowest preset needs for any of these waits: reaching it means
// that what is waited for never comes.
inline constexpr int kWaitSeconds = 15;
// The exit status of a process that waited in vain.
inline constexpr int kWaitedInVain = 7;

// Says "[waited in vain for WHAT]" on standard error and ends the process with status
// kWaitedInVain. Safe in a signal handler.
[[noreturn]] inline void EndWaitingInVain(const char* what) {
  auto say = [](const char* text) { (void)!::write(2, text, std::strlen(text)); };
  say("[waited in vain for ");
  say(what);
  say("]\n");
  ::_exit(kWaitedInVain);
}

// True once done() holds; false when it still does not after seconds. Looks every
// millisecond. Safe in a signal handler when done() is.
template <class Done>
bool WaitUntil(Done done, int seconds = kWaitSeconds) {
  struct timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (done()) return true;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > seconds) return done();
    const struct timespec nap {0, 1000000};
    ::nanosleep(&nap, nullptr);
  }
}

// WaitUntil, for a process of the test's own (a forked child): one that waits in vain
// ends as EndWaitingInVain says.
template <class Done>
void WaitUntilOrEnd(Done done, const char* what, int seconds = kWaitSeconds) {
  if (!WaitUntil(done, seconds)) EndWaitingInVain(what);
}

// Holds every signal back in the calling thread, until AwaitEnd; returns the mask
// before, to give AwaitEnd.
inline sigset_t HoldSignals() {
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  return before;
}

inline const char* g_awaited = "";
extern "C" inline void korvuTestAwaitedInVain(int) { EndWaitingInVain(g_awaited); }

// Lets in the signals that the mask let (from HoldSignals) does not hold back, runs
// their handlers as they come, and waits for one of them to end the process; when none
// has after seconds, ends as EndWaitingInVain says. Takes SIGALRM for its bound.
[[noreturn]] inline void AwaitEnd(sigset_t let, const char* what, int seconds = kWaitSeconds) {
  g_awaited = what;
  struct sigaction sa {};
  sa.sa_handler = korvuTestAwaitedInVain;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGALRM, &sa, nullptr);
  sigdelset(&let, SIGALRM);
  ::alarm(static_cast<unsigned>(seconds));
  for (;;) ::sigsuspend(&let);
}

// Starts a thread that takes every signal sent to it, and those sent to the process
// while its other threads hold them back, and runs their handlers; returns its thread
// id, from when on a signal sent to it is taken.
inline pid_t StartSignalTaker() {
  std::atomic<pid_t> tid{0};
  std::thread([&tid] {
    sigset_t none;
    sigemptyset(&none);
    HoldSignals();
    tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));  // tid is not touched after this
    for (;;) ::sigsuspend(&none);
  }).detach();
  WaitUntilOrEnd([&] { return tid.load() != 0; }, "the signal-taking thread to start");
  return tid.load();
}

}  // namespace korvu_test
