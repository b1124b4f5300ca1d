#include "zu/signals.h"

#include <pthread.h>

#include <ctime>

namespace zu {

namespace {

sigset_t endingSet() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : kEndingSignals) sigaddset(&ending, sig);
  return ending;
}

}  // namespace

void BlockEndingSignals(sigset_t* previous) {
  const sigset_t ending = endingSet();
  ::pthread_sigmask(SIG_BLOCK, &ending, previous);
}

EndingSignalsWait::EndingSignalsWait() { BlockEndingSignals(&previous_); }

EndingSignalsWait::~EndingSignalsWait() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void EndingSignalActions::Install(void (*handler)(int)) {
  // The ending signals wait while the handlers go in, and each previous action is
  // recorded before its replacement is installed: a handler that runs always finds
  // what to put back.
  const sigset_t ending = endingSet();
  const EndingSignalsWait wait;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_mask = ending;
    // A handler that returns (one that notes the signal) lets the call it interrupted
    // go on; those that end the run never return.
    sa.sa_flags = SA_RESTART;
    struct sigaction old {};
    installed[i] = false;
    if (::sigaction(kEndingSignals[i], nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;
    previous[i] = old;
    installed[i] = true;
    if (::sigaction(kEndingSignals[i], &sa, nullptr) != 0) installed[i] = false;
  }
}

void EndingSignalActions::Restore() {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (installed[i]) ::sigaction(kEndingSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
}

const struct sigaction* EndingSignalActions::Previous(int sig) const {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (kEndingSignals[i] == sig && installed[i]) return &previous[i];
  return nullptr;
}

void EndingSignalActions::RestoreOne(int sig) {
  if (const struct sigaction* p = Previous(sig)) {
    ::sigaction(sig, p, nullptr);
    return;
  }
  // Nothing recorded: the default action, so that a handler that raises the signal
  // again ends the process instead of running once more.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

namespace {

std::atomic<int> g_waiting{0};

}  // namespace

void EndingSignalActions::Claim() {
  bool counted = false;
  for (bool free = false; !claimed_.compare_exchange_strong(free, true, std::memory_order_acq_rel); free = false) {
    if (!counted) g_waiting.fetch_add(1);
    counted = true;
    // The holder ends the run, or lets go soon: nothing else to wait on in a handler.
    const struct timespec pause {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  if (counted) g_waiting.fetch_sub(1);
}

int EndingSignalActions::Waiting() { return g_waiting.load(); }

void EndingSignalActions::Release() { claimed_.store(false, std::memory_order_release); }

void EndingSignalActions::EndBy(int sig) {
  RestoreOne(sig);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::raise(sig);
  // Held back while the handler runs; let through here, it is taken before the handler
  // returns, ahead of any signal that waits behind it in this thread.
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

EndingCleanupHold::EndingCleanupHold(EndingSignalActions& actions) : actions_(actions) {
  BlockEndingSignals(&previous_);
  actions_.Claim();
}

EndingCleanupHold::~EndingCleanupHold() {
  actions_.Release();
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace zu
