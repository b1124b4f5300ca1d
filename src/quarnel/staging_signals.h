#pragma once
// What an ending signal (SIGINT, SIGTERM, SIGHUP) does to a build that stages its
// database: the phases the build passes through, the handler that acts on them, and
// the removal of a staging folder, which the handler runs too and so uses only calls
// that are safe in a handler.
#include <atomic>
#include <string>

#include "quarnel/staging_paths.h"  // the staging folder's own files: its removal takes them last
#include "zu/signals.h"

namespace quarnel {

// Removes a staging folder with all it holds, in an order that leaves it as sound as
// before wherever a kill or a failed removal stops it: old/ and new/ first, then
// anything else, then the journal, the complete mark and the owner file, each only once
// all before it are gone, then the folder. Whatever stays is still a staging folder
// that the next build recognises (by its owner file, or as empty). Callers remove only
// a folder whose moves are complete or whose old/ holds nothing. True when it is gone.
// Safe in a signal handler.
bool RemoveStagingFolder(const char* dir);

// What an ending signal does, by the phase the build is in. The phase and a signal
// noted during the moves share one atomic word, so that the handler and the build
// never see half a change.
class SignalPhases {
 public:
  enum Phase : unsigned {
    kIdle,      // no staging folder: the signal's own action
    kStaging,   // the handler removes the staging folder and ends the run
    kRemoving,  // the folder is being removed: the handler finishes that and ends the run
    kMoving,    // the signal is noted: the moves stop and are undone, the caller ends the run
    kHolding,   // checked (or reported): the signal is noted and does nothing
  };
  enum class Act { Remove, Note, Pass };

  // cleanup, when given: the handler's clean-up, held while the build changes phase
  // (see Advance).
  explicit SignalPhases(zu::EndingSignalActions* cleanup = nullptr) : cleanup_(cleanup) {}

  // Enters phase p, forgetting a noted signal.
  void Set(Phase p) { word_.store(p); }
  // From one phase to the next, only when no signal was noted in between. With the
  // clean-up held: a handler that is removing the folder ends the run first.
  bool Advance(Phase from, Phase to) {
    if (cleanup_ == nullptr) return advance(from, to);
    const zu::EndingCleanupHold hold(*cleanup_);
    return advance(from, to);
  }
  // The signal noted since the phase was entered, or 0.
  int Noted() const { return static_cast<int>(word_.load() >> 8); }
  int TakeNoted() {
    unsigned w = word_.load();
    while (!word_.compare_exchange_weak(w, w & 0xFFu)) {
    }
    return static_cast<int>(w >> 8);
  }
  // The handler's part: what sig does now. Async-signal-safe.
  Act OnSignal(int sig) {
    unsigned w = word_.load();
    for (;;) {
      const unsigned phase = w & 0xFFu;
      if (phase == kRemoving) return Act::Remove;
      if (phase == kStaging) {
        if (word_.compare_exchange_weak(w, kRemoving)) return Act::Remove;
      } else if (phase == kMoving || phase == kHolding) {
        // The first signal noted is the one the run ends by.
        if ((w >> 8) != 0) return Act::Note;
        if (word_.compare_exchange_weak(w, phase | static_cast<unsigned>(sig) << 8)) return Act::Note;
      } else {
        return Act::Pass;
      }
    }
  }

 private:
  bool advance(Phase from, Phase to) {
    unsigned w = from;
    return word_.compare_exchange_strong(w, to);
  }

  std::atomic<unsigned> word_{kIdle};
  zu::EndingSignalActions* cleanup_;
};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// The one active staging's phase, read by the handler.
SignalPhases& StagingPhases();
// Points the handler at the staging folder dir (shorter than PATH_MAX; copied, as the
// handler reads no std::string), enters kStaging and installs the handler unless
// installed says it is in already. Call it while the ending signals wait.
void GuardStaging(const std::string& dir, bool installed);
// Back to no staging: the phase idle and the signals' own actions back.
void UnguardStaging();
// Removes the staging folder the handler is pointed at, with the handler's clean-up
// held: never beside a handler's removal.
bool RemoveGuardedFolder();

// Ends the run by sig, a signal noted during the moves, with the clean-up held: an
// ending signal that comes meanwhile, on any thread, waits. Returns only when sig's
// previous action lets the run go on.
void EndStagingBySignal(int sig);

}  // namespace quarnel
