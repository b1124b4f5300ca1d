#pragma once
// The end of a run as both programs' consoles show it.
#include <string>
#include <string_view>

namespace console {

// Ends the process. An empty message writes nothing and exits with status 0. Otherwise
// writes the line end, the message and two line ends to standard output in one write,
// straight to the stream (buffered writers are not flushed), and exits with status 1:
// every caller passes a failure. Use the two-argument form for a message that is not
// a failure (status 0).
[[noreturn]] void Bye(std::string_view message);
[[noreturn]] void Bye(std::string_view message, int status);

// The framed text that Bye writes: line end, message, two line ends.
std::string ByeText(std::string_view message);

}  // namespace console
