/*
 * Statistics, sums and conversions over spans, plus the processor count and heap release. The
 * functions keep no shared state; Mean and SStdDev build on QuickMean, which divides SumF64s by
 * the length.
 */
#include "zu/numeric.h"

#include <malloc.h>
#include <sched.h>

#include <thread>

namespace zu {

std::optional<std::vector<double>> ZScores(std::span<const double> list) {
  if (list.size() < 2) return std::nullopt;
  const double n = static_cast<double>(list.size());
  double sum = 0;
  for (double x : list) sum += x;
  const double mean = sum / n;
  double sq = 0;
  for (double x : list) sq += (x - mean) * (x - mean);
  const double sd = std::sqrt(sq / (n - 1));
  std::vector<double> out;
  if (!(sd > 0)) return out;
  out.reserve(list.size());
  for (double x : list) out.push_back((x - mean) / sd);
  return out;
}

void ClearMem() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void MemManageBase(double) {
  // This heap has no collector and thus no soft limit to set; a hard address-space
  // limit would turn a large build into allocation failures instead.
}

// The affinity mask comes first, so a process pinned to some processors counts only those; a
// report of 0 from the fallback becomes 1.
int NumCPU() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// Example: d = 1, x = 2.25 gives p = 10, round(22.5) = 23, so 2.3; a negative d rounds to tens, as
// d = -1, x = 47 gives 50.
double Round(int d, double x) {
  const double p = std::pow(10.0, static_cast<double>(d));
  return std::round(x * p) / p;
}

std::int32_t MinInt32s(std::span<const std::int32_t> v) {
  if (v.empty()) return 0;
  std::int32_t m = v[0];
  for (std::int32_t x : v) m = x < m ? x : m;
  return m;
}

double SumF64s(std::span<const double> v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

// An empty span gives 0 / 0, which is NaN.
double QuickMean(std::span<const double> v) { return SumF64s(v) / static_cast<double>(v.size()); }
double Mean(std::span<const double> v) { return QuickMean(v); }

// One value gives 0 / 0, which is NaN.
double SStdDevMean(std::span<const double> v, double mean) {
  double s = 0;
  for (double x : v) s += (x - mean) * (x - mean);
  return std::sqrt(s / (static_cast<double>(v.size()) - 1));
}

double SStdDev(std::span<const double> v) { return SStdDevMean(v, QuickMean(v)); }

std::int64_t SumInt32s(std::span<const std::int32_t> v) {
  std::int64_t s = 0;
  for (std::int32_t x : v) s += x;
  return s;
}

std::int64_t SumInts(std::span<const std::int64_t> v) {
  std::int64_t s = 0;
  for (std::int64_t x : v) s += x;
  return s;
}

std::int64_t SumBytes(std::span<const std::uint8_t> v) {
  std::int64_t s = 0;
  for (std::uint8_t x : v) s += x;
  return s;
}

std::vector<float> F64sToF32s(std::span<const double> v) {
  std::vector<float> out;
  out.reserve(v.size());
  for (double x : v) out.push_back(static_cast<float>(x));
  return out;
}

std::vector<std::int64_t> SimpleIntRange(std::int64_t n) {
  std::vector<std::int64_t> out;
  if (n <= 0) return out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out.push_back(i);
  return out;
}

// The n < 256 branch is what turns 0 into one byte, since the loop would add none. Example: 256
// gives {0x00, 0x01}.
Bytes Int2Bytes(std::uint64_t n) {
  Bytes out;
  if (n < 256) {
    out.push_back(static_cast<std::uint8_t>(n));
    return out;
  }
  while (n != 0) {
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    n >>= 8;
  }
  return out;
}

// Byte i goes to bits 8*i; at most 8 bytes are read, so the shift stays below 64.
std::uint64_t Bytes2Int(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  const std::size_t n = b.size() < 8 ? b.size() : 8;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return v;
}

}  // namespace zu
