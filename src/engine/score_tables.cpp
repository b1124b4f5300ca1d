/*
 * Converts the header's fixed-size constexpr tables into the engine's runtime forms. Each scoring
 * matrix becomes a list of row vectors, and each PSSM column order becomes a byte list, built anew
 * on every call.
 */
#include "engine/score_tables.h"

namespace algos {
namespace {

template <std::size_t N>
prot::ScoreMatrix toRows(const std::array<std::array<std::int32_t, N>, N>& m) {
  prot::ScoreMatrix rows;
  rows.reserve(N);
  for (const auto& r : m) rows.emplace_back(r.begin(), r.end());
  return rows;
}

}  // namespace

prot::ScoreMatrix SseSM() { return toRows(kSseSM); }
prot::ScoreMatrix AatSM() { return toRows(kAatSM); }
zu::Bytes SsePssmCodes() { return zu::Bytes(kSsePssmCodes.begin(), kSsePssmCodes.end()); }
zu::Bytes AatPssmCodes() { return zu::Bytes(kAatPssmCodes.begin(), kAatPssmCodes.end()); }

}  // namespace algos
