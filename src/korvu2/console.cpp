#include "korvu2/console.h"

namespace korvu2 {

std::string ConsoleText(std::string_view text, bool keepLineEnds) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool lineEnd = keepLineEnds && (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
    if ((c < 0x20 || c == 0x7F) && !lineEnd) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: the 8-bit controls (CSI among them) some terminals obey.
      escape(c);
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

zu::WriteResult ConsoleSink::Write(std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const zu::WriteResult r = to_.WriteString(ConsoleText(text, true));
  // The bytes given were all taken (or none, on the Writer's error).
  return {r.err ? 0 : static_cast<std::int64_t>(data.size()), r.err};
}

}  // namespace korvu2
