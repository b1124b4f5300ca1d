#pragma once
// One retry loop for the system calls a signal handler may interrupt: on network and
// FUSE file systems even open, fsync and flock can fail with EINTR, also under
// SA_RESTART.
//
//   const int fd = zu::RetryOnEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
#include <cerrno>

namespace zu {

// Calls call() again for as long as it returns -1 with errno EINTR; its last result
// (errno as the last call left it). Never for close: after EINTR its descriptor is
// gone. Async-signal-safe when call is.
template <class F>
auto RetryOnEintr(F&& call) {
  for (;;) {
    auto r = call();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

}  // namespace zu
