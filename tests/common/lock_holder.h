#pragma once
// A child process that holds a lock on a file until the test ends it: another program
// or another run, as far as the process under test can tell.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace korvu_test {

// A process that holds a lock on path until it is ended: take runs in it, on its own
// open file; its result is known once the constructor returns.
struct LockHolder {
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  pid_t pid = -1;
  bool taken = false;
  LockHolder(const std::string& path, const std::function<bool(int)>& take) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
      // Ended by SIGKILL, which needs no handler; at the latest with the test's process.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
      const int fd = ::open(path.c_str(), O_RDWR);
      const char ok = fd >= 0 && take(fd) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    taken = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace korvu_test
