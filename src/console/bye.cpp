#include "console/bye.h"

#include "zu/console.h"
#include "zu/init.h"

namespace console {

std::string ByeText(std::string_view message) {
  const std::string_view nl = zu::Newline;
  std::string out;
  out.reserve(message.size() + 3 * nl.size());
  out.append(nl).append(message).append(nl).append(nl);
  return out;
}

void Bye(std::string_view message) { Bye(message, message.empty() ? 0 : 1); }

void Bye(std::string_view message, int status) {
  // Through the foundation library's exit: no static destructor runs while worker
  // threads may still be alive.
  zu::ExitStatus(message.empty() ? std::string() : ByeText(message), status);
}

}  // namespace console
