/*
 * Packs a hit's detail and two position bitsets into a fixed-size swap record and rebuilds them
 * from it. Floats are stored as little-endian bit patterns at fixed offsets: four scores at 0 to
 * 12, the query bitset at 16, the subject bitset at 80, T at 144 and R row by row at 156. A hit
 * without detail leaves those float bytes zero. Restoring always builds a new detail but takes the
 * bitsets back only when the hit's own fit the record.
 */
#include "engine/swap.h"

#include <cstring>

namespace algos {

namespace {

void putF32(std::uint8_t* p, float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

float getF32(const std::uint8_t* p) {
  std::uint32_t u = 0;
  // Reads from the last byte down so p[0] ends up lowest, matching putF32's byte order on any
  // host.
  for (int i = 3; i >= 0; --i) u = (u << 8) | p[i];
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

void putBitset(std::uint8_t* p, const zu::Ints& bits) {
  // Bytes past kSwapBitsetBytes are dropped here; setBeyondRecord reports whether any of them were
  // set.
  const std::size_t n = bits.size() < kSwapBitsetBytes ? bits.size() : kSwapBitsetBytes;
  if (n) std::memcpy(p, bits.data(), n);
}

zu::Ints getBitset(const std::uint8_t* p) {
  std::size_t n = kSwapBitsetBytes;
  while (n > 0 && p[n - 1] == 0) --n;
  return zu::Ints(p, p + n);
}

bool setBeyondRecord(const zu::Ints& bits) {
  for (std::size_t i = kSwapBitsetBytes; i < bits.size(); ++i)
    if (bits[i] != 0) return true;
  return false;
}

}  // namespace

SwapRecord makeSwapData(const SbjData& hit) {
  SwapRecord rec{};
  std::uint8_t* p = rec.data();
  if (const DetailData* d = hit.detail.get()) {
    putF32(p + 0, d->tmSbj);
    putF32(p + 4, d->tmAvg);
    putF32(p + 8, d->tmUsr_nl);
    putF32(p + 12, d->tmUsr_d0);
    for (int i = 0; i < 3; ++i) putF32(p + 144 + 4 * i, d->T[i]);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) putF32(p + 156 + 4 * (3 * i + j), d->R[i][j]);
  }
  putBitset(p + 16, hit.QAliPos);
  putBitset(p + 80, hit.SAliPos);
  return rec;
}

bool swapRecordHoldsBitsets(const SbjData& hit) {
  return !setBeyondRecord(hit.QAliPos) && !setBeyondRecord(hit.SAliPos);
}

void restoreFromSwapRecord(const SwapRecord& rec, SbjData& hit) {
  const std::uint8_t* p = rec.data();
  // A hit the record cannot hold never gave its bitsets up: they are the whole truth.
  if (swapRecordHoldsBitsets(hit)) {
    hit.QAliPos = getBitset(p + 16);
    hit.SAliPos = getBitset(p + 80);
  }
  auto d = std::make_unique<DetailData>();
  d->tmSbj = getF32(p + 0);
  d->tmAvg = getF32(p + 4);
  d->tmUsr_nl = getF32(p + 8);
  d->tmUsr_d0 = getF32(p + 12);
  for (int i = 0; i < 3; ++i) d->T[i] = getF32(p + 144 + 4 * i);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d->R[i][j] = getF32(p + 156 + 4 * (3 * i + j));
  hit.detail = std::move(d);
}

}  // namespace algos
