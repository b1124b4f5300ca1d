#include "tdb/entry_name.h"

#include <gtest/gtest.h>

namespace tdb {
namespace {

std::string asText(const zu::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(EntryName, EncodesInStepOrderAndRoundTrips) {
  struct Case {
    std::string path;
    std::string encoded;
  };
  const Case cases[] = {
      {"d/AF-P12345-F1-model_v4.pdb", std::string("d/\x08P12345\x09.pdb")},
      // "@a." goes before ".1", so the "1" after it stays a letter.
      {"x@a.1.pdb", std::string("x\x01" "1.pdb")},
      {"SCOP/a.1.2.3.ent", std::string("\x00/a\x05\x06\x07.ent", 10)},
      {"@b.@c.@d.", std::string("\x02\x03\x04")},
      {"plain/path.pdb", "plain/path.pdb"},
      {"", ""},
      // Non-overlapping, left to right: "SCOPSCOP" gives two codes.
      {"SCOPSCOP", std::string("\x00\x00", 2)},
      // Non-ASCII bytes and blanks pass through.
      {"dir with blank/\xc3\xa9t\xc3\xa9.pdb", "dir with blank/\xc3\xa9t\xc3\xa9.pdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const zu::Bytes enc = encodeSbjFile(c.path);
    EXPECT_EQ(asText(enc), c.encoded);
    EXPECT_EQ(decodeSbjFile(enc), c.path);
    EXPECT_TRUE(EntryNameEncodable(c.path));
  }
}

TEST(EntryName, PathsWithCodeBytesAreNotEncodable) {
  for (char b = 0; b <= 9; ++b) {
    std::string p = "a";
    p.push_back(b);
    p += "b.pdb";
    SCOPED_TRACE(static_cast<int>(b));
    EXPECT_FALSE(EntryNameEncodable(p));
    // Such a path would not come back: that is why it is refused.
    EXPECT_NE(decodeSbjFile(encodeSbjFile(p)), p);
  }
  EXPECT_TRUE(EntryNameEncodable("tab\x0a"));  // LF is 0x0A: outside the code range
}

}  // namespace
}  // namespace tdb
