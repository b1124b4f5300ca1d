/*
 * Reads the wall clock as seconds since the epoch and formats a moment as text. Date breaks the
 * moment into local calendar fields once with localtime_r. It then walks the format one character
 * at a time, appending a field for each letter it knows and the character itself otherwise. The
 * offset writer and the ISO week helper work only from that one filled tm, so all fields in one
 * call come from the same reading.
 */
#include "zu/timeutil.h"

#include <ctime>

#include <fmt/format.h>

#include "zu/convert.h"
#include "zu/numeric.h"

namespace zu {

double Nanotime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The nanoseconds are scaled to a fraction of a second before they are added, so 5 s and
  // 250000000 ns give 5.25.
  return static_cast<double>(ts.tv_nsec) / 1e9 + static_cast<double>(ts.tv_sec);
}

double Timefrom(double start) { return Nanotime() - start; }

std::int64_t Time() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

double MicroTime() { return Round(6, Nanotime()); }

// Gregorian rule: 1900 is not a leap year (divisible by 100), but 2000 is (divisible by 400).
bool IsLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

namespace {

constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Writes the hours and minutes of a UTC offset given in seconds, dropping any leftover seconds;
// -19800 gives -05:30 with the colon and -0530 without.
std::string offsetText(long off, bool colon) {
  const char sign = off < 0 ? '-' : '+';
  const long a = off < 0 ? -off : off;
  return colon ? fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60)
               : fmt::format("{}{:02}{:02}", sign, a / 3600, (a % 3600) / 60);
}

// ISO 8601 week number: the week (from Monday) that holds the date's Thursday,
// counted in the Thursday's own year.
int isoWeek(const std::tm& t) {
  const int wday = (t.tm_wday + 6) % 7;  // Monday 0
  const int year = t.tm_year + 1900;
  // This is the day of year of the Thursday in the date's Monday-based week, and the two branches
  // move it into the previous or next year. For Friday 1 January 2021, wday is 4 and thursday = 0
  // - 4 + 3 = -1. Adding 366 for leap 2020 gives 365, so the week is 365 / 7 + 1 = 53.
  int thursday = t.tm_yday - wday + 3;
  if (thursday < 0) {
    thursday += IsLeapYear(year - 1) ? 366 : 365;
  } else if (thursday >= (IsLeapYear(year) ? 366 : 365)) {
    thursday -= IsLeapYear(year) ? 366 : 365;
  }
  return thursday / 7 + 1;
}

}  // namespace

std::string Date(std::string_view format, std::optional<double> moment) {
  const double m = moment ? *moment : MicroTime();
  const std::time_t secs = static_cast<std::time_t>(SaturateCast<std::int64_t>(m));
  std::tm t{};
  localtime_r(&secs, &t);
  const long off = t.tm_gmtoff;
  const int year = t.tm_year + 1900;
  const int hour = t.tm_hour;
  // On the 12-hour clock, hour 0 gives 12 and hour 13 gives 1.
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  std::string out;
  for (const char c : format) {
    switch (c) {
      case 'A': out += hour < 12 ? "AM" : "PM"; break;
      case 'a': out += hour < 12 ? "am" : "pm"; break;
      case 'B': {
        // Internet time: the time of day at UTC+1 in thousandths of a day, taken from
        // UTC so that every zone (half hours, zones west of UTC+1) gives 0..999.
        long s = (static_cast<long>(secs % 86400) + 86400 + 3600) % 86400;
        out += fmt::format("{}", s * 1000 / 86400);
        break;
      }
      case 'c':
        out += fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, t.tm_mon + 1, t.tm_mday, hour, t.tm_min,
                           t.tm_sec);
        // A zero offset is written as Z; any other offset is written as +hh:mm.
        out += off == 0 ? std::string("Z") : offsetText(off, true);
        break;
      case 'D': out += std::string_view(kDays[t.tm_wday]).substr(0, 3); break;
      case 'd': out += fmt::format("{:02}", t.tm_mday); break;
      case 'F': out += kMonths[t.tm_mon]; break;
      case 'G': out += fmt::format("{}", hour); break;
      case 'g': out += fmt::format("{}", h12); break;
      case 'H': out += fmt::format("{:02}", hour); break;
      case 'h': out += fmt::format("{:02}", h12); break;
      case 'i': out += fmt::format("{:02}", t.tm_min); break;
      case 'j': out += fmt::format("{}", t.tm_mday); break;
      case 'L': out += IsLeapYear(year) ? "true" : "false"; break;
      case 'l': out += kDays[t.tm_wday]; break;
      case 'M': out += std::string_view(kMonths[t.tm_mon]).substr(0, 3); break;
      case 'm': out += fmt::format("{:02}", t.tm_mon + 1); break;
      // ISO day number: Sunday is 7 rather than 0.
      case 'N': out += fmt::format("{}", t.tm_wday == 0 ? 7 : t.tm_wday); break;
      case 'n': out += fmt::format("{}", t.tm_mon + 1); break;
      case 'O': out += offsetText(off, false); break;
      case 'P': out += offsetText(off, true); break;
      case 'r':
        out += fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}", std::string_view(kDays[t.tm_wday]).substr(0, 3),
                           t.tm_mday, std::string_view(kMonths[t.tm_mon]).substr(0, 3), year, hour, t.tm_min,
                           t.tm_sec, offsetText(off, false));
        break;
      case 'S': {
        const int d = t.tm_mday;
        // Days 11, 12 and 13 match none of the tests and get th.
        out += (d == 1 || d == 21 || d == 31) ? "st" : (d == 2 || d == 22) ? "nd" : (d == 3 || d == 23) ? "rd" : "th";
        break;
      }
      case 's': out += fmt::format("{:02}", t.tm_sec); break;
      // tm_zone may be null, and then nothing is written.
      case 'T': out += t.tm_zone ? t.tm_zone : ""; break;
      case 't': {
        const int mo = t.tm_mon + 1;
        out += mo == 2 ? (IsLeapYear(year) ? "29" : "28") : (mo == 4 || mo == 6 || mo == 9 || mo == 11) ? "30" : "31";
        break;
      }
      case 'U': out += fmt::format("{}", static_cast<std::int64_t>(secs)); break;
      case 'W': out += fmt::format("{}", isoWeek(t)); break;
      case 'w': out += fmt::format("{}", t.tm_wday); break;
      case 'Y': out += fmt::format("{:04}", year); break;
      // year % 100 is negative for years before 1; adding 100 keeps the result in 0..99, so -5
      // gives 95.
      case 'y': out += fmt::format("{:02}", ((year % 100) + 100) % 100); break;
      case 'Z': {
        // From the offset as written (+hh:mm): seconds of the offset do not count.
        const long a = off < 0 ? -off : off;
        // An offset of 3661 s gives 3660.
        const long hm = a / 3600 * 3600 + (a % 3600) / 60 * 60;
        out += fmt::format("{}", off < 0 ? -hm : hm);
        break;
      }
      case 'z': out += fmt::format("{:03}", t.tm_yday + 1); break;
      // Unknown letters and all other characters are copied as they are; no character escapes a
      // letter.
      default: out += c;
    }
  }
  return out;
}

}  // namespace zu
