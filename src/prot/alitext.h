#pragma once
// Alignment text for the search report: gapped alignment strings with their mid-line
// and counts, their layout in numbered blocks, and the C-alpha coordinate text of one
// chain in PDB ATOM records.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "prot/matrix.h"
#include "prot/point.h"

namespace prot {

struct AliStrs {
  std::string query;      // query letters and '-'
  std::string subject;    // subject letters and '-'
  std::string mid;        // letter (identity), '+' / ':' (similar), '.' or blank
  std::int16_t identities = 0;
  std::int16_t similars = 0;  // identities plus similar pairs
};

// Display matrix ([query AAC code][subject AAC code]; only the sign is used). The
// front end sets it once, before its first detail block and before any thread reads it.
void SetDisplayMatrix(ScoreMatrix matrix);
const ScoreMatrix& DisplayMatrix();

// Builds the alignment strings from the aligned pairs (qPos[i], sPos[i]), ascending.
// In every gap the query's unaligned residues come before the subject's. A pair that
// lies outside a chain or does not ascend is skipped; a matrix entry that is missing
// counts as a negative score.
AliStrs CodeTransAliStrs(std::string_view qLetters, std::string_view sLetters,
                         std::span<const std::uint8_t> qCodes, std::span<const std::uint8_t> sCodes,
                         std::span<const std::int16_t> qPos, std::span<const std::int16_t> sPos);
// The same with an explicit matrix instead of the display matrix.
AliStrs CodeTransAliStrs(const ScoreMatrix& matrix, std::string_view qLetters, std::string_view sLetters,
                         std::span<const std::uint8_t> qCodes, std::span<const std::uint8_t> sCodes,
                         std::span<const std::int16_t> qPos, std::span<const std::int16_t> sPos);

// Blocks of `width` columns: "Query:%4d <piece> %-4d", 11 blanks + mid piece + 5 blanks,
// "Sbjct:%4d <piece> %-4d", lines ended by zu Newline, blocks parted by an empty line.
// Rows of 10000 residues or more widen every position field to their digit count and
// the mid-line's margins with them. Note the argument order: the mid-line comes second.
std::string FormatAliStrs(std::string_view query, std::string_view mid, std::string_view subject, int width);

// One 80-column ATOM line per point (serial and residue number i = 1, 2, ...), then an
// 80-column TER line; every line ends with "\n". Letters without a standard name are
// written ASX (B), GLX (Z) or UNK. Letters beyond the text count as 'X'. Serials past
// 99999 and residue numbers past 9999 wrap to 0 and on. Empty text when a coordinate
// does not fit its "%8.3f" column (below -999.999 or above 9999.999 once rounded);
// with no points the text is the TER line alone, never empty.
std::string CAs2PdbText(std::string_view chain, std::string_view letters, const Points& points);

}  // namespace prot
