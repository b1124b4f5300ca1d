/*
 * Tests the zu text helpers: coloured printing, word wrapping, number formatting, digit counting,
 * regex split and replace, literal replace-all, substrings and UTF-8 character counting. Most
 * tests are tables run under SCOPED_TRACE, so a failure names its case. RegSplit is also run from
 * several threads on one pattern, and a malformed pattern is checked in a death test.
 */
#include "zu/text.h"

#include <gtest/gtest.h>

#include <thread>

#include "zu/convert.h"
#include "zu/init.h"

namespace {

// The escape byte that opens each ANSI sequence. Csprint wraps text as ESC "[" code "m" ... ESC
// "[0m".
const std::string ESC = "\x1b";

// Trailing line ends ("\r\n", "\n\n") move after the reset, while an inner newline stays inside
// the colour. Empty text still gets both sequences. Csprintf fills {} placeholders before
// colouring, and Eprintf writes to standard error with no colour or newline.
TEST(Colour, LineEndStaysOutsideTheColour) {
  EXPECT_EQ(zu::Csprint("1;33", "done\r\n"), ESC + "[1;33mdone" + ESC + "[0m\r\n");
  EXPECT_EQ(zu::Csprint("31", "a", 1, "\n\n"), ESC + "[31ma1" + ESC + "[0m\n\n");
  EXPECT_EQ(zu::Csprint("31", "x\ny"), ESC + "[31mx\ny" + ESC + "[0m");
  EXPECT_EQ(zu::Csprint("31", ""), ESC + "[31m" + ESC + "[0m");
  EXPECT_EQ(zu::Csprintf("1;33", "{:.2f} s{}", 1.234, "\n"), ESC + "[1;33m1.23 s" + ESC + "[0m\n");
  testing::internal::CaptureStdout();
  zu::Cprint("1;33", "text\r\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ESC + "[1;33mtext" + ESC + "[0m\r\n");
  testing::internal::CaptureStderr();
  zu::Eprintf("{}-{}", 1, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "1-x");
}

// A width of zero or less returns the text unchanged. The break goes before the blank, which
// starts the next line ("aaa| bbb"). Without cut, a long word waits for a blank; with cut, it is
// split every width characters. Tab counts as a blank but vertical tab does not. Width counts
// UTF-8 characters, and an invalid byte counts as one. No break is added after the last character.
TEST(WordWrap, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t width;
    std::string brk;
    bool cut;
    std::string want;
  };
  const Case cases[] = {
      {"waits for a blank", "aaa bbb", 3, "|", false, "aaa| bbb"},
      {"cut", "aaa bbb", 3, "|", true, "aaa| bb|b"},
      {"width 0", "aaa bbb", 0, "|", true, "aaa bbb"},
      {"width negative", "aaa", -1, "|", true, "aaa"},
      {"width equal to length", "aaa bbb", 7, "|", true, "aaa bbb"},
      {"no break after last", "abcdef", 3, "|", true, "abc|def"},
      {"tab is blank", "ab\tcd", 2, "|", false, "ab|\tcd"},
      {"vertical tab is not blank", "ab\vcd", 2, "|", false, "ab\vcd"},
      {"utf-8 counts characters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2, "|", true, "\xc3\xa9\xc3\xa9|\xc3\xa9\xc3\xa9"},
      {"invalid byte counts as one", "a\xff" "bc", 2, "|", true, "a\xff|bc"},
      {"long break", "abcd", 2, "<br>", true, "ab<br>cd"},
      {"alignment rows", "ABCDEFGHIJ", 4, "\n", true, "ABCD\nEFGH\nIJ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zu::WordWrap(c.text, c.width, c.brk, c.cut), c.want);
  }
  // With the defaults, the break is zu::Newline and cut is off.
  EXPECT_EQ(zu::WordWrap("aaa bbb", 3), "aaa" + zu::Newline + " bbb");
}

// Rounding can carry into a new group: 999.999 at 2 decimals gives "1,000.00". -0.4 rounds to "-0"
// and keeps its sign, while -0.0 prints "0". The prefix and suffix wrap the sign as well:
// "(-1,234)".
TEST(FormatNumber, Table) {
  struct Case {
    double x;
    int decimals;
    std::vector<std::string_view> seps;  // thousands, decimal, prefix, suffix
    std::string want;
  };
  const Case cases[] = {
      {1234567, 0, {}, "1,234,567"},
      {1234.5, 2, {".", ","}, "1.234,50"},
      {-1234, 0, {",", ".", "(", ")"}, "(-1,234)"},
      {999.999, 2, {}, "1,000.00"},
      {0, 0, {}, "0"},
      {12, 0, {}, "12"},
      {-0.4, 0, {}, "-0"},
      {-0.0, 0, {}, "0"},
      {123, 0, {}, "123"},
      {1234, 0, {}, "1,234"},
      {123456, 1, {}, "123,456.0"},
      {0.125, 2, {}, "0.12"},  // rounded from the exact binary value
      {1234.5, 1, {"", "."}, "1234.5"},
      {5, 3, {" ", ".", "", " s"}, "5.000 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string got;
    // The number of separators picks the overload. Only 0, 2 and 4 are handled, so any other count
    // leaves got empty.
    switch (c.seps.size()) {
      case 0: got = zu::FormatNumber(c.x, c.decimals); break;
      case 2: got = zu::FormatNumber(c.x, c.decimals, c.seps[0], c.seps[1]); break;
      case 4: got = zu::FormatNumber(c.x, c.decimals, c.seps[0], c.seps[1], c.seps[2], c.seps[3]); break;
    }
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(zu::Number_Format(2464, 0), "2,464");
}

TEST(NumDigits, Table) {
  // The sign is not counted (-10 has 2 digits) and 0 has one digit. INT64_MIN gives 19 even though
  // its magnitude does not fit in int64.
  const std::pair<std::int64_t, int> cases[] = {{0, 1}, {9, 1}, {10, 2}, {-10, 2}, {999999, 6},
                                                {1000000, 7}, {INT64_MIN, 19}, {INT64_MAX, 19}};
  for (auto [n, d] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(zu::NumDigits(n), d);
  }
}

TEST(RegSplit, Table) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text, pattern;
    std::int64_t count;
    V want;
  };
  // A count of -1 means all pieces, n caps the result at n with the remainder in the last piece,
  // and 0 gives none. Matches at either end leave empty pieces, empty text gives one empty piece,
  // and an empty pattern splits into single characters.
  const Case cases[] = {
      {" 1  2 ", "\\s+", -1, {"", "1", "2", ""}},
      {"a b c", "\\s+", -1, {"a", "b", "c"}},
      {"a b c", "\\s+", 2, {"a", "b c"}},
      {"a b c", "\\s+", 1, {"a b c"}},
      {"a b c", "\\s+", 0, {}},
      {"", "\\s+", -1, {""}},
      {"", "", -1, {""}},
      {"", "x*", 2, {""}},
      {"abc", "x", -1, {"abc"}},
      {"a,b,,c", ",", -1, {"a", "b", "", "c"}},
      {"abc", "", -1, {"a", "b", "c"}},
      {"ATOM  1 CA", " +", -1, {"ATOM", "1", "CA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern + " / " + std::to_string(c.count));
    EXPECT_EQ(zu::RegSplit(c.text, c.pattern, c.count), c.want);
  }
}

TEST(RegReplace, Literal) {
  // The replacement is inserted literally: "\\1" and "$1" are not expanded. A pattern that matches
  // empty text ("x*") inserts at every position, both ends included.
  EXPECT_EQ(zu::RegReplace("a1b22c", "[0-9]+", "<\\1$1>"), "a<\\1$1>b<\\1$1>c");
  EXPECT_EQ(zu::RegReplace("abc", "x*", "-"), "-a-b-c-");
  EXPECT_EQ(zu::RegReplace("", "x", "-"), "");
}

// Left to right without overlap, the replacement never searched again; an empty
// search text changes nothing (and must not loop).
TEST(ReplaceAll, Table) {
  struct Case {
    std::string s, from, to, want;
  };
  const Case cases[] = {{"1.5E-05", "E-0", "E-", "1.5E-5"}, {"aaa", "aa", "b", "ba"}, {"ab", "a", "aa", "aab"},
                        {"abc", "", "x", "abc"},          {"", "a", "b", ""},      {"a,b,", ",", "", "ab"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s + " / " + c.from + " / " + c.to);
    std::string s = c.s;
    zu::ReplaceAll(s, c.from, c.to);
    EXPECT_EQ(s, c.want);
  }
}

TEST(RegSplit, ConcurrentUseOfOnePattern) {
  std::vector<std::jthread> ts;
  std::atomic<int> bad{0};
  // Four threads split with the same pattern at once, and each result must still have exactly two
  // pieces.
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (zu::RegSplit("x " + std::to_string(t), "\\s+").size() != 2) ++bad;
      }
    });
  }
  ts.clear();
  EXPECT_EQ(bad.load(), 0);
}

TEST(RegSplitDeathTest, MalformedPatternEndsTheProgram) {
  // Threads were started by earlier tests, so the threadsafe style re-runs the binary for the
  // death test. A bad pattern must exit with code 1 and print the message.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(zu::RegSplit("a", "("), testing::ExitedWithCode(1), "invalid regular expression");
}

TEST(SubStr, Table) {
  struct Case {
    std::string s;
    std::int64_t start, length;
    std::string want;
  };
  // A negative start counts from the end (-1 is the last character), and one before the beginning
  // clamps to 0 ("he"). A length past the end is clamped. A start at the length, or a length of
  // zero or less, gives "".
  const Case cases[] = {
      {"hello", 0, 1, "h"}, {"hello", 1, 1, "e"}, {"hello", -1, 1, "o"}, {"hello", -2, 5, "lo"},
      {"hello", 0, 99, "hello"}, {"hello", 5, 1, ""}, {"hello", 0, 0, ""}, {"hello", 0, -1, ""},
      {"", 0, 1, ""}, {"hello", -99, 2, "he"}, {"hello", 2, 2, "ll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s + " " + std::to_string(c.start) + " " + std::to_string(c.length));
    EXPECT_EQ(zu::SubStr(c.s, c.start, c.length), c.want);
  }
}

TEST(SmallText, UniqueContainsTrimCount) {
  // StrSliceUnique keeps the first occurrence of each string, in order. StrContains also takes a
  // number, which is matched as its decimal text. BytesCount counts the bytes equal to the given
  // value.
  EXPECT_EQ(zu::StrSliceUnique({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(zu::StrContains("dir/*.pdb", "*"));
  EXPECT_FALSE(zu::StrContains("dir/x.pdb", "?"));
  EXPECT_TRUE(zu::StrContains("a12b", 12));
  EXPECT_EQ(zu::TrimSpace(" \t\r\n\v\fx y\n"), "x y");
  EXPECT_EQ(zu::TrimSpace(zu::BareOptionValue), zu::BareOptionValue) << "NUL is not white space";
  const zu::Bytes codes{24, 1, 24, 24, 3};
  EXPECT_EQ(zu::BytesCount(codes, 24), 3);
  EXPECT_EQ(zu::BytesCount(codes, 0), 0);
  EXPECT_EQ(zu::Itoa(-42), "-42");
}

}  // namespace

TEST(Utf8CharCount, ValidAndInvalidBytes) {
  struct Case {
    std::string text;
    std::size_t want;
  };
  // Each well-formed sequence counts as one character. Each byte of a truncated, overlong,
  // surrogate or stray sequence counts on its own.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9.pdb", 5},            // é is one character
      {"\xE2\x82\xAC", 1},            // three-byte character
      {"\xF0\x9F\x99\x82x", 2},       // four-byte character
      {"\xC3", 1},                    // cut short: one byte, one character
      {"\xC0\xAF", 2},                // overlong form: each byte counts
      {"\xED\xA0\x80", 3},            // surrogate: each byte counts
      {"\x80\x80", 2},                // stray continuation bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zu::Utf8CharCount(c.text), c.want);
  }
}
