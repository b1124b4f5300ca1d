#include "zu/console.h"

#include <cstdio>
#include <cstdlib>

#include "zu/fd.h"  // WriteAll

namespace zu {

void WriteStdout(std::string_view text) {
  if (!text.empty()) (void)WriteAll(1, text.data(), text.size());
}
void WriteStderr(std::string_view text) {
  if (!text.empty()) (void)WriteAll(2, text.data(), text.size());
}

[[noreturn]] void ExitStatus(std::string_view text, int status) {
  WriteStdout(text);
  std::fflush(nullptr);
  // Static destructors must not run while worker threads may still be alive.
  std::_Exit(status);
}

}  // namespace zu
