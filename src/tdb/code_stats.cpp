/*
 * Sums the per-code counters of the korvu, SSE and aac tables into rows 0 to 2 of a block, each
 * with its total in slot 255, and puts each row's proportions into rows 3 to 5.
 */
#include "tdb/subject_entry.h"

namespace tdb {
namespace {

void sumInto(std::array<double, 256>& row, std::span<const CodeCounters> tables) {
  for (const auto& t : tables) {
    for (std::size_t c = 0; c < 255; ++c) row[c] += static_cast<double>(t[c]);
  }
  double total = 0;  // ascending code order, as the reader expects bit for bit
  for (std::size_t c = 0; c < 255; ++c) total += row[c];
  row[255] = total;
}

void proportions(std::array<double, 256>& out, const std::array<double, 256>& counts) {
  // A total of 0 makes each proportion 0/0, a NaN.
  for (std::size_t c = 0; c < 255; ++c) out[c] = counts[c] / counts[255];
  out[255] = 0;
}

}  // namespace

CodeStats sbjsCodeStats(std::span<const CodeCounters> korvu, std::span<const CodeCounters> sse,
                        std::span<const CodeCounters> aac) {
  CodeStats block{};
  sumInto(block[0], korvu);
  sumInto(block[1], sse);
  sumInto(block[2], aac);
  for (int r = 0; r < 3; ++r) proportions(block[3 + r], block[r]);
  return block;
}

}  // namespace tdb
