#include "korvu2/console.h"

namespace korvu2 {

zu::WriteResult ConsoleSink::Write(std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const zu::WriteResult r = to_.WriteString(ConsoleText(text, true));
  // The bytes given were all taken (or none, on the Writer's error).
  return {r.err ? 0 : static_cast<std::int64_t>(data.size()), r.err};
}

}  // namespace korvu2
