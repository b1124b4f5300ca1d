#pragma once
// Number and array helpers: z-scores, zero-filled matrices on one block, rounding,
// float32 powers and roots taken in float64, sums in list order, integer bytes,
// memory release. Sums add in list order from 0 (no reordering).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zu/bytes.h"
#include "zu/convert.h"

namespace zu {

// nullopt for fewer than 2 values; empty when the standard deviation is not above 0
// (NaN included); else (x - mean) / sd per value, in float64.
std::optional<std::vector<double>> ZScores(std::span<const double> list);

// A rows x cols matrix on one zero-filled block, row-major; m[i][j].
template <class T>
class Grid2D {
 public:
  Grid2D() = default;
  Grid2D(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols), data_(rows * cols) {}
  std::span<T> operator[](std::size_t i) { return {data_.data() + i * cols_, cols_}; }
  std::span<const T> operator[](std::size_t i) const { return {data_.data() + i * cols_, cols_}; }
  std::size_t Rows() const { return rows_; }
  std::size_t Cols() const { return cols_; }
  std::span<T> Data() { return data_; }
  std::span<const T> Data() const { return data_; }

 private:
  std::size_t rows_ = 0, cols_ = 0;
  std::vector<T> data_;
};

// An a x b x c array on one zero-filled block; row (i, j) starts at (i*b + j)*c; m[i][j][k].
template <class T>
class Grid3D {
 public:
  class Slab {
   public:
    Slab(T* base, std::size_t b, std::size_t c) : base_(base), b_(b), c_(c) {}
    std::span<T> operator[](std::size_t j) const { return {base_ + j * c_, c_}; }
    std::size_t Rows() const { return b_; }

   private:
    T* base_;
    std::size_t b_, c_;
  };
  class ConstSlab {
   public:
    ConstSlab(const T* base, std::size_t b, std::size_t c) : base_(base), b_(b), c_(c) {}
    std::span<const T> operator[](std::size_t j) const { return {base_ + j * c_, c_}; }
    std::size_t Rows() const { return b_; }

   private:
    const T* base_;
    std::size_t b_, c_;
  };
  Grid3D() = default;
  Grid3D(std::size_t a, std::size_t b, std::size_t c) : a_(a), b_(b), c_(c), data_(a * b * c) {}
  Slab operator[](std::size_t i) { return Slab(data_.data() + i * b_ * c_, b_, c_); }
  ConstSlab operator[](std::size_t i) const { return ConstSlab(data_.data() + i * b_ * c_, b_, c_); }
  std::size_t Dim0() const { return a_; }
  std::size_t Dim1() const { return b_; }
  std::size_t Dim2() const { return c_; }
  std::span<T> Data() { return data_; }
  std::span<const T> Data() const { return data_; }

 private:
  std::size_t a_ = 0, b_ = 0, c_ = 0;
  std::vector<T> data_;
};

// Sizes are read with Int; a negative size counts as 0.
template <class A, class B, class C>
Grid3D<std::int32_t> Int32Slice3D(const A& a, const B& b, const C& c) {
  auto z = [](std::int64_t v) { return static_cast<std::size_t>(v < 0 ? 0 : v); };
  return Grid3D<std::int32_t>(z(Int(a)), z(Int(b)), z(Int(c)));
}
template <class A, class B>
Grid2D<std::int32_t> Int32Slice2D(const A& rows, const B& cols) {
  auto z = [](std::int64_t v) { return static_cast<std::size_t>(v < 0 ? 0 : v); };
  return Grid2D<std::int32_t>(z(Int(rows)), z(Int(cols)));
}
template <class A, class B>
Grid2D<double> F64Slice2D(const A& rows, const B& cols) {
  auto z = [](std::int64_t v) { return static_cast<std::size_t>(v < 0 ? 0 : v); };
  return Grid2D<double>(z(Int(rows)), z(Int(cols)));
}

// Returns freed heap memory to the operating system (there is no collector).
void ClearMem();
// A no-op: this heap has no collector with a soft memory limit to set.
void MemManageBase(double g);
// Number of processors (at least 1).
int NumCPU();

// x rounded half away from zero, saturated to int32 (NaN gives 0).
inline std::int32_t Round2Int32(double x) { return SaturateCast<std::int32_t>(std::round(x)); }
// x rounded to d decimals: round(x * 10^d) / 10^d, halves away from zero.
double Round(int d, double x);

inline float F32Pow(float x, float y) { return static_cast<float>(std::pow(double(x), double(y))); }
inline float F32Cbrt(float x) { return static_cast<float>(std::cbrt(double(x))); }
inline float F32Log10(float x) { return static_cast<float>(std::log10(double(x))); }
inline double Sqr(double x) { return x * x; }
inline double Sqrt(double x) { return std::sqrt(x); }
inline double Pow2(double x) { return std::exp2(x); }
inline double Log2(double x) { return std::log2(x); }
inline double Abs(double x) { return std::fabs(x); }

inline float F32Abs(float x) { return std::fabs(x); }
inline float F32Max(float a, float b) { return a > b ? a : b; }
inline float F32Min(float a, float b) { return a < b ? a : b; }
inline float F32TripleMax(float a, float b, float c) { return F32Max(F32Max(a, b), c); }
inline float F32TripleMin(float a, float b, float c) { return F32Min(F32Min(a, b), c); }
inline std::int16_t Int16Abs(std::int16_t x) { return static_cast<std::int16_t>(x < 0 ? -x : x); }
inline std::int16_t Int16Max(std::int16_t a, std::int16_t b) { return a > b ? a : b; }
inline std::int64_t IntMax(std::int64_t a, std::int64_t b) { return a > b ? a : b; }
inline std::int64_t IntMin(std::int64_t a, std::int64_t b) { return a < b ? a : b; }
inline std::int32_t Int32TripleMax(std::int32_t a, std::int32_t b, std::int32_t c) {
  return std::max(std::max(a, b), c);
}
// Smallest element; 0 for an empty list.
std::int32_t MinInt32s(std::span<const std::int32_t> v);

double SumF64s(std::span<const double> v);
double Mean(std::span<const double> v);       // NaN for an empty list
double QuickMean(std::span<const double> v);  // SumF64s / length
double SStdDevMean(std::span<const double> v, double mean);
double SStdDev(std::span<const double> v);
std::int64_t SumInt32s(std::span<const std::int32_t> v);
std::int64_t SumInts(std::span<const std::int64_t> v);
std::int64_t SumBytes(std::span<const std::uint8_t> v);
std::vector<float> F64sToF32s(std::span<const double> v);
std::vector<std::int64_t> SimpleIntRange(std::int64_t n);  // 0 .. n-1 (empty for n <= 0)

// Little-endian bytes of n: 1 byte below 256, else the fewest of 2..8 that hold it.
Bytes Int2Bytes(std::uint64_t n);
// Little-endian bytes back to an integer (at most the first 8 bytes are read).
std::uint64_t Bytes2Int(std::span<const std::uint8_t> b);

}  // namespace zu
