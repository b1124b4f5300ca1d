/*
 * Turns scoring-matrix text into a ParsedSM in one pass over its lines. The text is trimmed and
 * stripped of carriage returns, so lines split at LF alone. The first line that is neither blank
 * nor '#' fixes the column codes and sizes a square matrix to the largest code, and each later
 * such line fills one row.
 */
#include "prot/matrix.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "zu/convert.h"  // Str2F64
#include "zu/numeric.h"  // Round2Int32

namespace prot {
namespace {

// Blanks of the "\s" class: space, tab, line feed, form feed, carriage return.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Vertical tab is trimmed at the ends but splits nothing inside a line.
bool isTrimmed(char c) { return isBlank(c) || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && isTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitBlanks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    if (i >= s.size()) break;
    const std::size_t j0 = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    out.push_back(s.substr(j0, i - j0));
  }
  return out;
}



// Bytes below 64 wrap as a byte: '@' gives 0 like '*', and '0' (48) gives 240.
std::uint8_t codeOf(char c) {
  return c == '*' ? 0 : static_cast<std::uint8_t>(static_cast<unsigned char>(c) - 64u);
}

}  // namespace

ParsedSM ParseUsrSM(std::string_view text) {
  ParsedSM sm;
  std::string clean;
  clean.reserve(text.size());
  for (const char c : trim(text))
    if (c != '\r') clean.push_back(c);

  bool haveHeader = false;
  bool hasZeroColumn = false;
  std::string_view rest = clean;
  while (true) {
    const std::size_t nl = rest.find('\n');
    const std::string_view raw = rest.substr(0, nl);
    const std::string_view line = trim(raw);
    if (!line.empty() && line.front() != '#') {
      if (!haveHeader) {
        haveHeader = true;
        // A header of only '*' leaves minC 255 and maxC 0, so the matrix is one by one.
        std::uint8_t minC = 255, maxC = 0;
        for (const char c : line) {
          if (isBlank(c)) continue;
          const std::uint8_t code = codeOf(c);
          sm.codes.push_back(code);
          if (code == 0) hasZeroColumn = true;
          if (c != '*') {
            if (code < minC) minC = code;
            if (code > maxC) maxC = code;
          }
        }
        sm.numCodes = static_cast<int>(sm.codes.size());
        sm.minCode = minC;
        sm.maxCode = maxC;
        // Sized as an int: a code of 255 still gets its row and column.
        const std::size_t size = static_cast<std::size_t>(maxC) + 1;
        sm.matrix.assign(size, std::vector<std::int32_t>(size, 0));
      } else {
        // The line is trimmed and not empty, so fields[0] has a first character; the rest of that
        // field is ignored, and a repeated row letter overwrites the earlier row.
        const auto fields = splitBlanks(line);
        const std::uint8_t row = codeOf(fields[0][0]);
        // A row letter outside the matrix has nowhere to go.
        if (row < sm.matrix.size()) {
          const std::size_t ncols = static_cast<std::size_t>(sm.numCodes);
          // Header "A R" and row "A 4 -1.5" set matrix[1][1] = 40 and matrix[1][18] = -15; extra
          // fields are ignored and missing ones leave 0.
          for (std::size_t k = 0; k + 1 < fields.size() && k < ncols; ++k)
            sm.matrix[row][sm.codes[k]] = zu::Round2Int32(zu::Str2F64(fields[k + 1]) * 10.0);
        }
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (!hasZeroColumn) sm.codes.push_back(0);
  return sm;
}

}  // namespace prot
