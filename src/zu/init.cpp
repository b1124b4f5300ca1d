#include "zu/init.h"

#include <csignal>

#include "zu/fd.h"
#include "zu/writer.h"

namespace zu {

Writer StdoutWriter(&Stdout(), &Stdout());

void Init(int argc, char** argv) {
  CmdArgs.assign(argv, argv + (argc > 0 ? argc : 0));
#ifndef _WIN32
  // A closed pipe becomes EPIPE on the write, stored by the Writer, instead of a
  // signal that would end a build half-way through its database files.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace zu
