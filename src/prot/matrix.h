#pragma once
// Scoring-matrix text format and its parser. A scoring matrix is a square int32
// table indexed [row code][column code] in tenths (text value × 10, rounded).
#include <cstdint>
#include <string_view>
#include <vector>

#include "zu/bytes.h"

namespace prot {

using ScoreMatrix = std::vector<std::vector<std::int32_t>>;

struct ParsedSM {
  ScoreMatrix matrix;         // (maxCode + 1)², empty without a header line
  zu::Bytes codes;            // column codes in header order, plus 0 when no "*" column
  int numCodes = 0;           // header letters (the appended 0 not counted); 0 = failure
  std::uint8_t minCode = 0;   // smallest non-"*" header code (255 when all are "*")
  std::uint8_t maxCode = 0;   // largest non-"*" header code
};

// Lines: trimmed, "\r" removed, blank and "#" lines skipped. The first line is the
// header ("*" is code 0, any other character its byte value - 64); each later line is
// a row: its first character names the row, the next fields are the values of the
// columns in header order (unparsable fields count 0). Rows naming a code outside the
// matrix are ignored. Never fails loudly: callers test numCodes.
ParsedSM ParseUsrSM(std::string_view text);

}  // namespace prot
