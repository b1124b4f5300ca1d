#pragma once
// Console text of outside bytes: names, paths and file contents never reach the
// terminal raw, so an escape sequence in a file name cannot clear the screen, move the
// cursor or hide a line of the report.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zu/writer.h"

namespace korvu2 {

// The text with every control byte written as "\xHH" (upper-case hex, as the builder
// prints paths): bytes below 0x20, 0x7F and the UTF-8 forms of U+0080..U+009F (two
// bytes, both shown). Tabs are escaped too, since the quick list parts its fields with
// them. With keepLineEnds the line feed (and the CR of a CR LF pair) stays, for texts
// that hold several lines of their own. Everything else, UTF-8 or not, is unchanged.
std::string ConsoleText(std::string_view text, bool keepLineEnds = false);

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
