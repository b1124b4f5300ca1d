#pragma once
// Console text of outside bytes: names, paths and file contents never reach the
// terminal raw, so an escape sequence in a file name cannot clear the screen, move the
// cursor or hide a line of the report.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zu/text.h"
#include "zu/writer.h"

namespace korvu2 {

// The one console escape of both programs (see zu/text.h).
using zu::ConsoleText;

// A sink that hands the bytes it is given, as ConsoleText with line ends kept, to a
// Writer: the engine's query header goes through it. A CR LF pair split between two
// writes shows its CR escaped.
class ConsoleSink final : public zu::Sink {
 public:
  explicit ConsoleSink(zu::Writer& to) : to_(to) {}
  zu::WriteResult Write(std::span<const std::uint8_t> data) override;

 private:
  zu::Writer& to_;
};

}  // namespace korvu2
