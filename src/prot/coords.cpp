// Precise: v = round(1000·c) + 999999 in 24 bits. Rounded: v = floor(round(10·c)/2)
// + 5000 in 16 bits, a 0.2 A grid. Both most significant byte first.
#include "prot/coords.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "zu/numeric.h"  // Round2Int32

namespace prot {
namespace {

// The largest values a 3-byte and a 2-byte field hold; encoders clamp to them and the fit tests
// compare against them.
constexpr double kPreciseMax = 16777215.0;
constexpr double kRoundedMax = 65535.0;


// Worked in int64, so adding the offset to any int32 cannot overflow before the clamp. Example:
// 12.3456 gives 12346 + 999999 = 1012345; -1000.0 gives -1, clamped to 0.
std::int64_t preciseField(double c) {
  std::int64_t v = static_cast<std::int64_t>(zu::Round2Int32(c * 1000.0)) + 999999;
  if (v < 0) v = 0;
  if (v > static_cast<std::int64_t>(kPreciseMax)) v = static_cast<std::int64_t>(kPreciseMax);
  return v;
}

// Example: -0.3 gives -3 >> 1 = -2, so 4998; 0.3 gives 3 >> 1 = 1, so 5001.
std::int64_t roundedField(double c) {
  // Arithmetic shift: an odd tenth goes down to the next even one, also below zero.
  std::int64_t v = static_cast<std::int64_t>(zu::Round2Int32(c * 10.0) >> 1) + 5000;
  if (v < 0) v = 0;
  if (v > static_cast<std::int64_t>(kRoundedMax)) v = static_cast<std::int64_t>(kRoundedMax);
  return v;
}

}  // namespace

// Nine bytes: x in bytes 0-2, y in 3-5, z in 6-8.
zu::Bytes EncodeAtomCoords_Precise(const Point& point) {
  zu::Bytes out(9);
  for (int i = 0; i < 3; ++i) {
    const std::int64_t v = preciseField(point[i]);
    out[static_cast<std::size_t>(3 * i)] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
    out[static_cast<std::size_t>(3 * i + 1)] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    out[static_cast<std::size_t>(3 * i + 2)] = static_cast<std::uint8_t>(v & 0xFF);
  }
  return out;
}

zu::Bytes EncodeAtomCoords_Rounded(const Point& point) {
  zu::Bytes out(6);
  for (int i = 0; i < 3; ++i) {
    const std::int64_t v = roundedField(point[i]);
    out[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    out[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(v & 0xFF);
  }
  return out;
}

// Judged in double with std::round, so a coordinate far outside the field is rejected without
// passing through an int32; an empty list fits.
bool CoordsFit_Precise(std::span<const Point> points) {
  for (const Point& p : points)
    for (const double c : p) {
      if (!std::isfinite(c)) return false;
      const double v = std::round(c * 1000.0) + 999999.0;
      if (!(v >= 0.0 && v <= kPreciseMax)) return false;
    }
  return true;
}

bool CoordsFit_Rounded(std::span<const Point> points) {
  for (const Point& p : points)
    for (const double c : p) {
      if (!std::isfinite(c)) return false;
      // Floor of half matches the encoder's arithmetic shift for odd negatives: -3 gives
      // floor(-1.5) = -2.
      const double v = std::floor(std::round(c * 10.0) / 2.0) + 5000.0;
      if (!(v >= 0.0 && v <= kRoundedMax)) return false;
    }
  return true;
}

// Each 24-bit field fits an int32; 1012345 decodes to 12.346.
Points DecodeAtomCoords_Precise(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size() / 9;
  Points out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t* b = bytes.data() + 9 * k;
    for (int i = 0; i < 3; ++i) {
      const std::int32_t v = (std::int32_t{b[3 * i]} << 16) | (std::int32_t{b[3 * i + 1]} << 8) | std::int32_t{b[3 * i + 2]};
      out[k][static_cast<std::size_t>(i)] = static_cast<double>(v - 999999) / 1000.0;
    }
  }
  return out;
}

Points DecodeAtomCoords_Rounded(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size() / 6;
  Points out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t* b = bytes.data() + 6 * k;
    for (int i = 0; i < 3; ++i) {
      const std::int32_t v = (std::int32_t{b[2 * i]} << 8) | std::int32_t{b[2 * i + 1]};
      // One step of the field is 0.2 A, so 4998 decodes to -0.4.
      out[k][static_cast<std::size_t>(i)] = static_cast<double>(v - 5000) / 5.0;
    }
  }
  return out;
}

void RoundCoords(Points& points) {
  for (Point& p : points)
    for (double& c : p) {
      // Clearing the lowest bit of a two's-complement value steps down to an even tenth: -3
      // becomes -4 (-0.4) and 3 becomes 2 (0.2), as encoding then decoding gives.
      const std::int32_t n = zu::Round2Int32(c * 10.0) & ~std::int32_t{1};
      c = static_cast<double>(n) / 10.0;
    }
}

}  // namespace prot
