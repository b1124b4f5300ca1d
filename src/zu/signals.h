#pragma once
// Handlers for the signals that end a run from outside (SIGINT, SIGTERM, SIGHUP), for
// the parts that leave files on disk while they run and must clean them up on the way
// out.
#include <atomic>
#include <csignal>
#include <cstddef>
#include <iterator>

namespace zu {

inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The actions one handler replaced. Give it static storage, so that the handler can
// read it.
struct EndingSignalActions {
  struct sigaction previous[std::size(kEndingSignals)] = {};
  bool installed[std::size(kEndingSignals)] = {};

  // Installs handler for every ending signal, all of them blocked while it runs, with
  // SA_RESTART (a call it interrupts goes on when it returns). A
  // signal the user chose to ignore stays ignored. The ending signals wait in the
  // calling thread while the handlers go in, and each previous action is recorded
  // before its replacement is installed.
  void Install(void (*handler)(int));
  // Puts every replaced action back.
  void Restore();
  // The action sig had before Install, or null when it was not replaced.
  // Async-signal-safe.
  const struct sigaction* Previous(int sig) const;
  // Puts sig's replaced action back, or the default action when none was recorded (so
  // a handler that raises sig again never runs again). Async-signal-safe.
  void RestoreOne(int sig);

  // The handler's clean-up runs once, whatever number of ending signals come, on
  // whichever threads: the handler (or thread) that claims it first cleans up and ends
  // the run, and any later one waits in Claim until the run ends, or until the clean-up
  // is let go. A thread that claims it outside a handler holds the ending signals back
  // in itself first (EndingCleanupHold), so that its own handler never waits for it.
  // Claims do not nest. Async-signal-safe.
  void Claim();
  void Release();
  // For the holder of the clean-up: ends the run by sig. Its replaced action is put back
  // (RestoreOne) and sig is raised and let through in this thread, so that it takes
  // effect here and now, before any signal pending behind it. Returns only when that
  // action lets the run go on; the holder then lets go. Async-signal-safe.
  void EndBy(int sig);
  // How many handlers and threads wait in a Claim now, of any guard (tests wait for a
  // later signal's handler to arrive there).
  static int Waiting();

 private:
  std::atomic<bool> claimed_{false};
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Holds the clean-up of actions while it lives, outside a handler, with the ending
// signals held back in the calling thread: for a step that must not run while a handler
// cleans up (it waits for that handler, which ends the run), nor the other way round.
class EndingCleanupHold {
 public:
  explicit EndingCleanupHold(EndingSignalActions& actions);
  ~EndingCleanupHold();
  EndingCleanupHold(const EndingCleanupHold&) = delete;
  EndingCleanupHold& operator=(const EndingCleanupHold&) = delete;

 private:
  EndingSignalActions& actions_;
  sigset_t previous_;
};

// The ending signals wait in the calling thread from now on (previous, when given,
// receives the mask before).
void BlockEndingSignals(sigset_t* previous = nullptr);

// The ending signals wait in the calling thread while this lives (delivered once it
// ends): for the instant in which a file is made and its cleanup is not yet armed.
class EndingSignalsWait {
 public:
  EndingSignalsWait();
  ~EndingSignalsWait();
  EndingSignalsWait(const EndingSignalsWait&) = delete;
  EndingSignalsWait& operator=(const EndingSignalsWait&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace zu
