#include "zu/signals.h"

namespace zu {

void EndingSignalActions::Install(void (*handler)(int)) {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
    struct sigaction old {};
    installed[i] = false;
    if (::sigaction(kEndingSignals[i], nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;
    previous[i] = old;
    installed[i] = ::sigaction(kEndingSignals[i], &sa, nullptr) == 0;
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
  if (const struct sigaction* p = Previous(sig)) ::sigaction(sig, p, nullptr);
}

}  // namespace zu
