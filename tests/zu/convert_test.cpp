/*
 * Tests the zu conversions from text and other values to numbers and truth. Float64, Int and its
 * narrow forms, and Bool read text leniently, keeping a leading number and dropping what follows.
 * ParseF64 and ParseInt64 instead accept only a whole, finite number and return no value
 * otherwise. Tables fix each case's exact outcome, including inputs such as "1a5" or "1,5" that
 * read as 0 although they start with digits.
 */
#include "zu/convert.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <optional>
#include <limits>
#include <vector>

#include "zu/settings.h"

namespace {

// Text to double: trailing text is dropped ("1e+2x" gives 100, "1e" gives 1). Overflow ("1e400"),
// underflow ("1e-400"), infinity, NaN and hex all read as 0.
TEST(Float64, TextTable) {
  struct Case {
    std::string in;
    double want;
  };
  const Case cases[] = {
      {"12abc", 12}, {" 3.5e2x", 350}, {".5", 0.5}, {"-.5", -0.5}, {"1a5", 0}, {"1a", 1}, {"1ab", 1},
      {"1,5", 0},    {"1,,5", 1},      {"x", 0},    {"\n5", 0},    {"1e400", 0}, {"5", 5}, {"-", 0},
      {"", 0},       {std::string(1, '\0'), 0}, {"\t\r 7", 7}, {"7 ", 7}, {"+2.5", 2.5}, {"1e2", 100},
      {"-5", -5},    {"inf", 0},       {"-inf", 0}, {"nan", 0},   {"NaN", 0},   {"0x1F", 0}, {"1e", 1},
      {"1.5.5", 0},  {"1e-400", 0},    {"12", 12},  {"1.", 1},    {"--5", 0},   {"1e+2x", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.in + "]");
    EXPECT_EQ(zu::Float64(c.in), c.want);
  }
}

// Values other than text: bool gives 1 or 0, nullptr and vectors give 0, and a SettingValue
// converts the alternative it holds, text included.
TEST(Float64, NonTextValues) {
  EXPECT_EQ(zu::Float64(true), 1);
  EXPECT_EQ(zu::Float64(false), 0);
  EXPECT_EQ(zu::Float64(7), 7);
  // The largest uint64 is read as unsigned, so it becomes about 1.8e19 rather than -1.
  EXPECT_EQ(zu::Float64(std::uint64_t{18446744073709551615u}), 18446744073709551615.0) << "unsigned";
  EXPECT_EQ(zu::Float64(2.5f), 2.5);
  EXPECT_EQ(zu::Float64(nullptr), 0);
  EXPECT_EQ(zu::Float64(std::vector<int>{1}), 0);
  EXPECT_EQ(zu::Float64(zu::SettingValue{std::int16_t{-3}}), -3);
  EXPECT_EQ(zu::Float64(zu::SettingValue{std::string("4.5x")}), 4.5);
  // "0.1" parsed to float must equal the float literal 0.1f exactly.
  EXPECT_EQ(zu::Float32(std::string("0.1")), 0.1f);
}

// Text to int64: a fraction is cut ("12.7" gives 12), and an exponent is not read ("1e1" gives 1).
// One past INT64_MAX gives 0 rather than a clamped value, while INT64_MIN itself is accepted.
TEST(Int, TextTable) {
  struct Case {
    std::string in;
    std::int64_t want;
  };
  const Case cases[] = {
      {"12.7", 12}, {"+7", 7}, {"--5", 0}, {"0x1F", 0}, {"  42  ", 42}, {"0", 0}, {"7", 7},
      {"9223372036854775808", 0}, {"9223372036854775807", 9223372036854775807}, {"-9223372036854775808", INT64_MIN},
      {"x", 0}, {"", 0}, {std::string(1, '\0'), 0}, {"1e1", 1}, {"-", 0}, {"+", 0}, {"a1", 0}, {"\n 3\n", 3},
      {"-12abc", -12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.in + "]");
    EXPECT_EQ(zu::Int(c.in), c.want);
  }
}

TEST(Int, NumbersAndNarrowing) {
  EXPECT_EQ(zu::Int(3.9), 3);
  EXPECT_EQ(zu::Int(-3.9), -3);
  EXPECT_EQ(zu::Int(std::nan("")), 0) << "NaN never reaches a plain cast";
  // Doubles beyond the int64 range clamp to its ends, but an out-of-range value in text gives 0
  // (see the table above).
  EXPECT_EQ(zu::Int(1e300), INT64_MAX);
  EXPECT_EQ(zu::Int(-1e300), INT64_MIN);
  // Narrowing from uint64 keeps the bits, so all ones reads as -1.
  EXPECT_EQ(zu::Int(std::uint64_t{18446744073709551615u}), -1) << "bits kept";
  EXPECT_EQ(zu::Int(true), 1);
  // Narrow forms wrap modulo their width: 65537 - 65536 = 1, 40000 - 65536 = -25536, 300 - 256 =
  // 44, and -129 + 256 = 127.
  EXPECT_EQ(zu::Int16(std::string("65537")), 1);
  EXPECT_EQ(zu::Int16(std::string("40000")), -25536);
  EXPECT_EQ(zu::Int8(std::string("300")), 44);
  EXPECT_EQ(zu::Int8(std::string("-129")), 127);
}

// SaturateCast truncates toward zero, so 2147483647.5 gives INT32_MAX and -1.9 gives -1. It clamps
// anything beyond the target range, infinity included, and a negative value into an unsigned type
// gives 0.
TEST(SaturateCast, Edges) {
  EXPECT_EQ(zu::SaturateCast<std::int32_t>(2147483647.5), 2147483647);
  EXPECT_EQ(zu::SaturateCast<std::int32_t>(2147483648.0), 2147483647);
  EXPECT_EQ(zu::SaturateCast<std::int32_t>(-2147483649.0), -2147483647 - 1);
  EXPECT_EQ(zu::SaturateCast<std::int16_t>(-1.9), -1);
  EXPECT_EQ(zu::SaturateCast<std::uint8_t>(-5.0), 0);
  EXPECT_EQ(zu::SaturateCast<std::int64_t>(std::numeric_limits<double>::infinity()), INT64_MAX);
}

// Text is true unless it is empty or exactly "0", so "false" and " 0" are true, and the bare
// option value is false. NaN is true, -0.0 is false, and a container is true when it is non-empty.
TEST(Bool, Table) {
  EXPECT_TRUE(zu::Bool(std::string("false")));
  EXPECT_FALSE(zu::Bool(std::string("0")));
  EXPECT_TRUE(zu::Bool(std::string(" 0")));
  EXPECT_FALSE(zu::Bool(std::string("")));
  EXPECT_FALSE(zu::Bool(zu::BareOptionValue));
  EXPECT_FALSE(zu::Bool(0.0));
  EXPECT_FALSE(zu::Bool(-0.0));
  EXPECT_TRUE(zu::Bool(std::nan("")));
  EXPECT_TRUE(zu::Bool(-1));
  EXPECT_FALSE(zu::Bool(std::vector<int>{}));
  EXPECT_TRUE(zu::Bool(std::vector<int>{0}));
  int* null = nullptr;
  EXPECT_TRUE(zu::Bool(null)) << "a null pointer is true";
  EXPECT_FALSE(zu::Bool(nullptr));
}

// A minimal record type: it has a type name, a text form of "0" and no fields.
struct ZeroText {  // a record whose text form reads as false
  static constexpr const char* ZuTypeName = "ZeroText";
  std::string String() const { return "0"; }
  template <class F>
  void ZuFields(F&&) const {}
};
enum class Level { Off = 0, On = 2 };

TEST(Bool, RecordsPointersAndEnums) {
  EXPECT_TRUE(zu::Bool(ZeroText{})) << "a record is true, whatever its text form";
  EXPECT_TRUE(zu::Bool(std::unique_ptr<int>{})) << "a null pointer is true";
  EXPECT_TRUE(zu::Bool(std::shared_ptr<ZeroText>{}));
  EXPECT_TRUE(zu::Bool(std::optional<int>{}));
  EXPECT_FALSE(zu::Bool(Level::Off)) << "an integer kind is tested against zero";
  EXPECT_TRUE(zu::Bool(Level::On));
  EXPECT_TRUE(zu::Bool(std::array<int, 1>{0})) << "an array's fixed length counts";
  EXPECT_FALSE(zu::Bool(std::array<int, 0>{}));
  // The complex zero is judged by its text form, as the message says, and not compared against
  // zero.
  EXPECT_TRUE(zu::Bool(std::complex<double>(0, 0))) << "by its text form (0+0i)";
  EXPECT_EQ(zu::Float64(Level::On), 2);
  EXPECT_EQ(zu::Int(Level::On), 2);
}

TEST(Convert, CStrings) {
  const char* text = "12abc";
  const char* null = nullptr;
  EXPECT_EQ(zu::Float64(text), 12);
  EXPECT_EQ(zu::Int(text), 12);
  EXPECT_TRUE(zu::Bool(text));
  // A null C string reads as the empty text instead of being dereferenced.
  EXPECT_EQ(zu::Float64(null), 0);
  EXPECT_EQ(zu::Int(null), 0);
  EXPECT_FALSE(zu::Bool(null));
}

// Strict parsing: any space, word, hex or underscore gives no value. ParseInt64 also rejects a
// fraction or an exponent, so "1e3" gives the double 1000 but no integer, and "-0" keeps its sign
// as a double.
TEST(StrictParsers, Table) {
  struct Case {
    const char* in;
    std::optional<double> f;
    std::optional<std::int64_t> i;
  };
  const Case cases[] = {
      {"12", 12.0, 12},      {"+12", 12.0, 12},    {"-0", -0.0, 0},       {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt}, {"1.5", 1.5, std::nullopt}, {"1e3", 1000.0, std::nullopt},
      {"inf", std::nullopt, std::nullopt}, {"nan", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt}, {"1e999", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},  {"1_000", std::nullopt, std::nullopt}, {"e5", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(zu::ParseF64(c.in), c.f);
    EXPECT_EQ(zu::ParseInt64(c.in), c.i);
  }
  // Out of the float64 range: an overflow is no number, an underflow reads as zero,
  // whichever way the digits and the exponent put the value there.
  const std::string zeros(400, '0');
  // Worked cases: 0.(400 zeros)1 is 1e-401, and with e500 it becomes 1e99. 1 followed by 400 zeros
  // is 1e400, which overflows, while e-500 brings it to 1e-100. 1e-6 times 1e-320 is 1e-326, below
  // the smallest double, so it reads as 0.
  const struct {
    std::string in;
    std::optional<double> f;
  } ranges[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0." + zeros + "1", 0.0},
      {"1" + zeros + "e-10", std::nullopt},
      {"1" + zeros, std::nullopt},
      {"0." + zeros + "1e500", 1e99},
      {"0.000001e-320", 0.0},
      {"1" + zeros + "e-500", 1e-100},
      {"1" + zeros + "e-800", 0.0},
  };
  for (const auto& c : ranges) {
    // Only the first 12 bytes and the length are traced, since some inputs run past 400 bytes.
    SCOPED_TRACE(c.in.substr(0, 12) + "... (" + std::to_string(c.in.size()) + " bytes)");
    const auto got = zu::ParseF64(c.in);
    ASSERT_EQ(got.has_value(), c.f.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.f);
      // The sign is compared as well, so "-1e-400" must give -0.0 and not +0.0.
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.f));
    }
  }
  // Str2F64 and Str2Int give 0 where the strict parse finds no number, as with "12a" and "20x".
  EXPECT_EQ(zu::Str2F64("0.1"), 0.1);
  EXPECT_EQ(zu::Str2F64("12a"), 0);
  EXPECT_EQ(zu::Str2Int("2026"), 2026);
  EXPECT_EQ(zu::Str2Int("20x"), 0);
}

}  // namespace
