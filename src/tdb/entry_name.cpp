/*
 * Shortens an entry name by replacing each text of kPairs with its one-byte code, in table order,
 * and expands the codes back the same way; EntryNameEncodable admits only names that hold none of
 * the bytes the codes use.
 */
#include "tdb/entry_name.h"

#include <algorithm>
#include <array>

namespace tdb {
namespace {

struct CodecPair {
  std::string_view text;
  std::uint8_t code;
};

constexpr std::array<CodecPair, 10> kPairs{{
    {"SCOP", 0x00}, {"@a.", 0x01}, {"@b.", 0x02}, {"@c.", 0x03}, {"@d.", 0x04},
    {".1", 0x05}, {".2", 0x06}, {".3", 0x07}, {"AF-", 0x08}, {"-F1-model_v4", 0x09},
}};

// Replaces every non-overlapping occurrence of `from`, scanning left to right.
std::string replaceAll(const std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

}  // namespace

zu::Bytes encodeSbjFile(std::string_view path) {
  std::string s(path);
  for (const auto& p : kPairs) {
    // Pairs apply in table order, each on the result of those before it.
    if (s.find(p.text) == std::string::npos) continue;
    const char c = static_cast<char>(p.code);
    s = replaceAll(s, p.text, std::string_view(&c, 1));
  }
  return zu::Bytes(s.begin(), s.end());
}

std::string decodeSbjFile(std::span<const std::uint8_t> name) {
  std::string s(name.begin(), name.end());
  for (const auto& p : kPairs) {
    const char c = static_cast<char>(p.code);
    if (s.find(c) == std::string::npos) continue;
    s = replaceAll(s, std::string_view(&c, 1), p.text);
  }
  return s;
}

bool EntryNameEncodable(std::string_view path) {
  // The codes are 0x00 to 0x09, so a name holding such a byte would decode into text it never had.
  return std::none_of(path.begin(), path.end(),
                      [](char ch) { return static_cast<unsigned char>(ch) <= 0x09; });
}

}  // namespace tdb
