#pragma once
// Wall-clock time and the date formatter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zu {

// Seconds since the Unix epoch with the fraction of a second.
double Nanotime();
// Nanotime() - start.
double Timefrom(double start);
// Whole seconds since the epoch.
std::int64_t Time();
// Seconds since the epoch rounded to 6 decimals.
double MicroTime();

// The format with each letter of the date table replaced by a part of the moment (in
// seconds since the epoch, cut toward zero; MicroTime() when absent), in the local
// time zone; other characters are copied.
std::string Date(std::string_view format, std::optional<double> moment = std::nullopt);

bool IsLeapYear(std::int64_t year);

}  // namespace zu
