// Members with a header checksum (FHCRC): the whole-member path and the streaming path
// of Gunzip agree on the status and the data, whether the checksum is right or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zu/gzip.h"

namespace zu {
namespace {

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A member holding `text` (stored block) with FHCRC set; badCrc flips the checksum.
std::string memberWithHeaderCrc(const std::string& text, bool badCrc) {
  std::string m = {'\x1f', '\x8b', '\x08', '\x02', 0, 0, 0, 0, 0, '\xff'};
  std::uint32_t h = Crc32(m);
  if (badCrc) h ^= 0x1;
  m.push_back(static_cast<char>(h & 0xFF));
  m.push_back(static_cast<char>((h >> 8) & 0xFF));
  if (text.empty()) {
    m += std::string("\x03\x00", 2);  // empty fixed-Huffman final block
  } else {
    m.push_back('\x01');  // final stored block
    const auto n = static_cast<std::uint16_t>(text.size());
    m.push_back(static_cast<char>(n & 0xFF));
    m.push_back(static_cast<char>(n >> 8));
    m.push_back(static_cast<char>(~n & 0xFF));
    m.push_back(static_cast<char>((~n >> 8) & 0xFF));
    m += text;
  }
  put32(m, Crc32(text));
  put32(m, static_cast<std::uint32_t>(text.size()));
  return m;
}

TEST(GunzipHeaderCrc, BothPathsAgree) {
  const Bytes gz = GzCompress("plain member", 6);
  const std::string plain(gz.begin(), gz.end());
  struct Case {
    const char* name;
    std::string data;
    GzStatus status;
    std::string text;
  };
  const Case cases[] = {
      {"22-byte member, good checksum", memberWithHeaderCrc("", false), GzStatus::Ok, ""},
      {"22-byte member, bad checksum", memberWithHeaderCrc("", true), GzStatus::Corrupt, ""},
      {"stored text, good checksum", memberWithHeaderCrc("names\n", false), GzStatus::Ok, "names\n"},
      {"stored text, bad checksum", memberWithHeaderCrc("names\n", true), GzStatus::Corrupt, ""},
      {"second member with a bad checksum", plain + memberWithHeaderCrc("x", true), GzStatus::Corrupt,
       "plain member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == std::string("22-byte member, good checksum")) {
      ASSERT_EQ(c.data.size(), 22u);
    }
    const GzResult fast = Gunzip(c.data);
    const GzResult slow = GunzipStreaming(c.data);
    EXPECT_EQ(fast.status, c.status);
    EXPECT_EQ(slow.status, c.status);
    EXPECT_EQ(fast.data, slow.data);
    EXPECT_EQ(fast.data, c.text);
  }
}

}  // namespace
}  // namespace zu
