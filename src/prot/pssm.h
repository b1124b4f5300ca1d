#pragma once
// Position-specific scoring matrices from position probability matrices, with
// pseudo-counts drawn from a scoring matrix, and their text table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "prot/matrix.h"
#include "zu/bytes.h"

namespace prot {

using PPM = std::vector<std::vector<double>>;          // [position][code] proportions
using PSSM = std::vector<std::vector<std::int32_t>>;   // [position][code] tenths of a bit

// One row per PPM row, background.size() entries each. Codes outside the code list,
// with background 0, or beyond the matrix or the background stay 0; a code beyond a
// short PPM row counts as not observed there.
// A PPM row without a positive entry gets 1 at the fill code (the caller's PPM changes).
// A code whose pseudo-count and proportion are both 0 scores kMinPSSMScore.
PSSM MakePSSM(PPM& ppm, const ScoreMatrix& matrix, const zu::Bytes& codes,
              const std::vector<double>& background, std::uint8_t fill);

// Floor of a PSSM entry whose odds are 0 (no finite logarithm): far below any real
// score, yet sums over a whole chain stay inside int32.
inline constexpr std::int32_t kMinPSSMScore = -10000;

// The PSSM table: a head line, then per position "%5d %s  ", the PSSM entries /10 and
// the PPM proportions ×100 (both rounded, "%4d" each). Lines end with "\n". Empty
// text for an empty PSSM. codes and letters give the columns in display order; seq one
// character per position. Missing entries print as 0, a missing seq character as "X".
std::string MakePSSMText(const PSSM& pssm, const PPM& ppm, const zu::Bytes& codes,
                         std::string_view letters, std::string_view seq);

}  // namespace prot
