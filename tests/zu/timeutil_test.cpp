/*
 * Checks zu::Date's format letters against fixed instants under pinned TZ values, and checks that
 * zu's clock functions agree with each other. TimeZone sets TZ for one scope, so the expected
 * strings do not depend on the machine's zone.
 */
#include "zu/timeutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Sets TZ for the test and restores it afterwards.
class TimeZone {
 public:
  // tzset runs after setenv so that later local-time conversions read the new zone rather than a
  // cached one.
  explicit TimeZone(const char* tz) {
    // Only a TZ that is set is remembered; otherwise old_ stays empty and the destructor unsets TZ
    // again.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string old_;
};

TEST(Date, LettersInUtcPlusOne) {
  // POSIX TZ strings invert the sign, so -1 is one hour east of UTC.
  TimeZone tz("CET-1");  // UTC+1 all year, no daylight rule
  EXPECT_EQ(zu::Date("Y-m-d H:i:s", 0), "1970-01-01 01:00:00");
  EXPECT_EQ(zu::Date("Y/m", 0), "1970/01");
  // 2024-02-29 13:05:09 UTC = 1709211909
  const double t = 1709211909;
  struct Case {
    const char* fmt;
    const char* want;
  };
  // At t the local time is 14:05:09, so G is 14, g is 2 and A is PM. B counts thousandths of a day
  // at UTC+1: (14*3600+5*60+9)/86.4 = 586.9, cut to 586. The test expects z as the 1-based day of
  // year padded to three digits: 31+29 = 60. Bytes that are not format letters pass through
  // unchanged.
  const Case cases[] = {
      {"A a", "PM pm"}, {"D l", "Thu Thursday"}, {"d j", "29 29"}, {"F M", "February Feb"},
      {"G g H h", "14 2 14 02"}, {"i s", "05 09"}, {"L", "true"}, {"m n", "02 2"}, {"N w", "4 4"},
      {"O P", "+0100 +01:00"}, {"S", "th"}, {"T", "CET"}, {"t", "29"}, {"U", "1709211909"}, {"W", "9"},
      {"y Y", "24 2024"}, {"Z", "3600"}, {"z", "060"}, {"c", "2024-02-29T14:05:09+01:00"},
      {"r", "Thu, 29 Feb 2024 14:05:09 +0100"}, {"B", "586"}, {"x\xc3\xa9-", "x\xc3\xa9-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(zu::Date(c.fmt, t), c.want);
  }
  EXPECT_EQ(zu::Date("Y", 1709211909.9), "2024") << "cut toward zero";
}

TEST(Date, SuffixesWeeksAndOffsets) {
  TimeZone tz("UTC0");
  struct Case {
    const char* date;  // YYYY-MM-DD
    const char* S;
    const char* W;
  };
  const Case cases[] = {
      {"2023-01-01", "st", "52"}, {"2023-01-02", "nd", "1"}, {"2023-01-03", "rd", "1"}, {"2023-01-11", "th", "2"},
      {"2023-01-12", "th", "2"},  {"2023-01-13", "th", "2"}, {"2023-01-21", "st", "3"}, {"2023-01-22", "nd", "3"},
      {"2023-01-23", "rd", "4"},  {"2023-01-31", "st", "5"}, {"2020-12-31", "st", "53"}, {"2021-01-03", "rd", "53"},
      {"2024-12-30", "th", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    std::tm tm{};
    ASSERT_NE(strptime(c.date, "%Y-%m-%d", &tm), nullptr);
    // One hour past midnight keeps the instant well inside the parsed calendar day.
    const double t = static_cast<double>(timegm(&tm)) + 3600;
    EXPECT_EQ(zu::Date("S", t), c.S);
    EXPECT_EQ(zu::Date("W", t), c.W);
  }
  EXPECT_EQ(zu::Date("c Z O", 0), "1970-01-01T00:00:00Z 0 +0000");
  // 3600/86.4 = 41.67, cut to 41.
  EXPECT_EQ(zu::Date("B", 0), "41") << "midnight UTC is 01:00 internet time";
  TimeZone west("XST+5:30");
  // A positive POSIX offset lies west of UTC, so 5:30 becomes -19800 seconds.
  EXPECT_EQ(zu::Date("P O Z", 0), "-05:30 -0530 -19800");
  TimeZone odd("XST-1:00:30");  // an offset with seconds, as old local mean times have
  // The test expects the extra 30 seconds to be dropped from all three letters, Z included.
  EXPECT_EQ(zu::Date("P O Z", 0), "+01:00 +0100 3600");
}

TEST(Clock, Consistent) {
  const double a = zu::Nanotime();
  const std::int64_t s = zu::Time();
  const double m = zu::MicroTime();
  // All three clocks are compared in seconds; the 2-second margin allows for a second boundary
  // crossed between the calls.
  EXPECT_NEAR(a, static_cast<double>(s), 2.0);
  EXPECT_NEAR(m, a, 1.0);
  EXPECT_GE(zu::Timefrom(a), 0.0);
  EXPECT_TRUE(zu::IsLeapYear(2000));
  // 1900 is divisible by 100 but not by 400.
  EXPECT_FALSE(zu::IsLeapYear(1900));
  EXPECT_TRUE(zu::IsLeapYear(2024));
}

}  // namespace
