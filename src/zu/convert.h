#pragma once
// Loose conversion of values to numbers and truth, and the strict number parsers.
//
// Texts are read by their leading number (Float64Text, IntText); the empty text, the
// bare-option value and false give 0. All number text is parsed locale-free by one
// strict decimal parser that refuses inf, nan and hexadecimal forms.
#include <cmath>
#include <complex>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "zu/print.h"

namespace zu {

// The one-byte NUL text standing for an option given without a value.
inline const std::string BareOptionValue(1, '\0');
inline bool IsBareOption(std::string_view v) { return v.size() == 1 && v[0] == '\0'; }

// Strict parsers of a whole text (no trimming). ParseF64 accepts an optional sign,
// digits with an optional point and exponent; no inf, nan or hex. nullopt on syntax
// error or overflow.
std::optional<double> ParseF64(std::string_view s);
std::optional<std::int64_t> ParseInt64(std::string_view s);  // optional sign, base 10
// True when the whole text has the decimal syntax ParseF64 reads, whatever its range.
bool IsDecimalText(std::string_view s);

// Whole text as float64 / int64; 0 when not a number or out of range.
double Str2F64(std::string_view s);
std::int64_t Str2Int(std::string_view s);

// Float64 of a text: leading spaces, tabs and CRs dropped; a one-byte text parsed
// whole; else the first two bytes plus the run of "0123456789.Ee-+" from the third
// byte on (or, without such a third byte, the first 2, 1 or 0 bytes by whether the
// second byte is a digit and the first a sign or digit) parsed strictly; 0 on failure.
// So "12abc" is 12, "1a5" is 0, "1,,5" is 1.
double Float64Text(std::string_view s);
// Int of a text: white space trimmed at both ends; one byte "1".."9" is its digit;
// else a leading sign or digit and the digits after it, parsed; 0 on failure or
// overflow. So "12.7" is 12, "0x1F" is 0.
std::int64_t IntText(std::string_view s);
bool BoolText(std::string_view s);  // false for "" and "0" only (and the bare value)

// Float to integer, truncating toward zero and saturating; NaN gives 0.
template <std::integral T>
T SaturateCast(double x) {
  if (std::isnan(x)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  // 2^bits as a double is exact; values at or above it saturate.
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  if (x <= lo) return std::numeric_limits<T>::min();
  if (x >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

namespace convert_detail {
template <class T>
inline constexpr bool is_text = std::is_convertible_v<const T&, std::string_view>;
template <class T>
struct is_complex : std::false_type {};
template <class T>
struct is_complex<std::complex<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};
template <class T>
concept Sized = requires(const T& t) { std::size(t); };
// The text of a text value; a null C string is the empty text.
template <class T>
std::string_view textOf(const T& v) {
  if constexpr (std::is_pointer_v<T>) {
    return v ? std::string_view(v) : std::string_view();
  } else {
    return std::string_view(v);
  }
}
}  // namespace convert_detail

// Float64 of any value: bool, numbers, texts (Float64Text), complex numbers (by their
// text form), variants (the held value), null; anything else 0.
template <class T>
double Float64(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return v ? 1.0 : 0.0;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return 0.0;
  } else if constexpr (std::is_integral_v<U> || std::is_floating_point_v<U>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_enum_v<U>) {
    return static_cast<double>(static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (convert_detail::is_text<U>) {
    return Float64Text(convert_detail::textOf(v));
  } else if constexpr (convert_detail::is_complex<U>::value) {
    return Float64Text(Sprint(v));
  } else if constexpr (convert_detail::is_variant<U>::value) {
    return std::visit([](const auto& x) { return Float64(x); }, v);
  } else {
    return 0.0;
  }
}

inline float Float32(const auto& v) { return static_cast<float>(Float64(v)); }

// Int of any value: floats truncated toward zero (saturating, NaN 0), unsigned values
// by their bits, texts by IntText; anything else 0.
template <class T>
std::int64_t Int(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return v ? 1 : 0;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return 0;
  } else if constexpr (std::is_integral_v<U>) {
    return static_cast<std::int64_t>(v);
  } else if constexpr (std::is_enum_v<U>) {
    return static_cast<std::int64_t>(static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    return SaturateCast<std::int64_t>(static_cast<double>(v));
  } else if constexpr (convert_detail::is_text<U>) {
    return IntText(convert_detail::textOf(v));
  } else if constexpr (convert_detail::is_complex<U>::value) {
    return IntText(Sprint(v));
  } else if constexpr (convert_detail::is_variant<U>::value) {
    return std::visit([](const auto& x) { return Int(x); }, v);
  } else {
    return 0;
  }
}

// Int narrowed by keeping the low 16 or 8 bits.
inline std::int16_t Int16(const auto& v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(Int(v))); }
inline std::int8_t Int8(const auto& v) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(Int(v))); }

// Bool: numbers are true when not zero (NaN true); texts false for "" and "0";
// containers true when not empty; pointers and records true even when null or
// empty; anything else by its text form.
template <class T>
bool Bool(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return v;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return false;
  } else if constexpr (std::is_integral_v<U> || std::is_floating_point_v<U>) {
    return !(v == 0);
  } else if constexpr (convert_detail::is_text<U>) {
    return BoolText(convert_detail::textOf(v));
  } else if constexpr (convert_detail::is_variant<U>::value) {
    return std::visit([](const auto& x) { return Bool(x); }, v);
  } else if constexpr (std::is_enum_v<U>) {
    return static_cast<std::underlying_type_t<U>>(v) != 0;
  } else if constexpr (std::is_pointer_v<U> || print_detail::is_smart_ptr<U>::value ||
                       print_detail::is_optional<U>::value || print_detail::IsRecord<U>) {
    // Pointers and records are true even when null or empty, whatever their text.
    return true;
  } else if constexpr (convert_detail::Sized<U>) {
    return std::size(v) > 0;
  } else {
    return BoolText(Sprint(v));
  }
}

}  // namespace zu
