#pragma once
// Handlers for the signals that end a run from outside (SIGINT, SIGTERM, SIGHUP), for
// the parts that leave files on disk while they run and must clean them up on the way
// out.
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
