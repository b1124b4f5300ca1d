/*
 * Parses decimal text both strictly and loosely. decimalSyntax checks the whole grammar before
 * std::from_chars reads the value locale-free, so from_chars never meets inf, nan or hex forms.
 * decimalExponent only decides whether an out-of-range result overflowed or underflowed. The loose
 * readers Float64Text and IntText cut out a leading number and hand it to Str2F64 and Str2Int,
 * which turn any failure into 0.
 */
#include "zu/convert.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "zu/text.h"

namespace zu {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when s is  [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool decimalSyntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
  }
  // A sign or point alone has no digits and is refused, while "5." and ".5" pass.
  if (intDigits + fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// The decimal exponent of the first significant digit of a text that decimalSyntax
// accepted (unsigned), e.g. 2 for "123.4", -3 for "0.00123", 5 for "0.1e6"; only its
// sign matters, to tell an overflow from an underflow.
std::int64_t decimalExponent(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  const std::string_view mant = s.substr(0, e);
  std::int64_t exp = 0;
  if (e != std::string_view::npos) {
    std::string_view x = s.substr(e + 1);
    const bool neg = !x.empty() && x[0] == '-';
    if (!x.empty() && (x[0] == '-' || x[0] == '+')) x.remove_prefix(1);
    // The exponent is capped at 2^40, so a long run of exponent digits cannot overflow the int64.
    for (char c : x) exp = std::min<std::int64_t>(exp * 10 + (c - '0'), std::int64_t{1} << 40);
    if (neg) exp = -exp;
  }
  const std::size_t dot = mant.find('.');
  const std::string_view ip = mant.substr(0, dot);
  const std::size_t nz = ip.find_first_not_of('0');
  // For "123.4", ip is "123" and nz is 0, so the result is 3 - 0 - 1 = 2.
  if (nz != std::string_view::npos) return exp + static_cast<std::int64_t>(ip.size() - nz) - 1;
  if (dot != std::string_view::npos) {
    const std::size_t fz = mant.substr(dot + 1).find_first_not_of('0');
    // For "0.00123", fz is 2 (two zeros after the point), so the result is -2 - 1 = -3.
    if (fz != std::string_view::npos) return exp - static_cast<std::int64_t>(fz) - 1;
  }
  return std::numeric_limits<std::int64_t>::min();  // all zeros: never out of range
}

}  // namespace

std::optional<double> ParseF64(std::string_view s) {
  if (!decimalSyntax(s)) return std::nullopt;
  bool neg = false;
  // The sign is stripped because std::from_chars does not accept a leading '+'. It is put back at
  // the end, so "-0" reads as -0.0.
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not a number of the float64 range.
    if (decimalExponent(s) < 0) return neg ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return neg ? -v : v;
}

std::optional<std::int64_t> ParseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
  }
  std::uint64_t mag = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (neg) {
    // The magnitude may reach 2^63 only when negative. "-9223372036854775808" becomes 0 - 2^63 in
    // unsigned arithmetic, which casts to INT64_MIN.
    if (mag > std::uint64_t(1) << 63) return std::nullopt;
    return static_cast<std::int64_t>(0 - mag);
  }
  if (mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(mag);
}

bool IsDecimalText(std::string_view s) { return decimalSyntax(s); }

double Str2F64(std::string_view s) { return ParseF64(s).value_or(0.0); }
std::int64_t Str2Int(std::string_view s) { return ParseInt64(s).value_or(0); }

double Float64Text(std::string_view s) {
  if (IsBareOption(s)) return 0.0;
  // Leading spaces, tabs and carriage returns only; line feeds stay.
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r')) s.remove_prefix(1);
  if (s.empty()) return 0.0;
  if (s.size() == 1) return Str2F64(s);
  // k is the prefix length used when the third byte is not part of the run. "5x" gives k 1 and
  // reads "5", and "x5" gives k 2, which fails and reads 0.
  const std::size_t k = isDigit(s[1]) ? 2 : (std::string_view("-+0123456789").find(s[0]) != std::string_view::npos ? 1 : 0);
  constexpr std::string_view run = "0123456789.Ee-+";
  std::string_view cand;
  // "1a5" takes the whole run "1a5" and fails strictly, so it reads 0. "1,,5" has ',' third, so it
  // uses k = 1 and reads "1".
  if (s.size() >= 3 && run.find(s[2]) != std::string_view::npos) {
    std::size_t end = 3;
    while (end < s.size() && run.find(s[end]) != std::string_view::npos) ++end;
    cand = s.substr(0, end);
  } else {
    cand = s.substr(0, k);
  }
  return Str2F64(cand);
}

std::int64_t IntText(std::string_view s) {
  if (IsBareOption(s)) return 0;
  s = TrimSpace(s);
  if (s.empty()) return 0;
  // A one-byte text counts only as 1 to 9, so "0", "+" and "x" all give 0.
  if (s.size() == 1) return (s[0] >= '1' && s[0] <= '9') ? s[0] - '0' : 0;
  if (std::string_view("-+0123456789").find(s[0]) == std::string_view::npos) return 0;
  std::size_t end = 1;
  while (end < s.size() && isDigit(s[end])) ++end;
  // "12.7" stops at the point and parses "12". "+x" parses "+", which ParseInt64 refuses, giving
  // 0.
  return Str2Int(s.substr(0, end));
}

// The bare-option value reads as false, just like an empty text.
bool BoolText(std::string_view s) { return !(s.empty() || s == "0" || IsBareOption(s)); }

}  // namespace zu
