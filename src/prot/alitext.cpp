#include "prot/alitext.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

#include "prot/codes.h"
#include "zu/init.h"  // Newline

namespace prot {
namespace {

ScoreMatrix& displayMatrix() {
  static ScoreMatrix m;
  return m;
}

// Score of a pair, or -1 (not similar) when the matrix has no such entry.
std::int32_t score(const ScoreMatrix& m, std::uint8_t q, std::uint8_t s) {
  if (q >= m.size() || s >= m[q].size()) return -1;
  return m[q][s];
}

std::uint8_t codeAt(std::span<const std::uint8_t> codes, std::size_t i) { return i < codes.size() ? codes[i] : 0; }

// Pieces of at most `width` bytes; one piece when the text fits or width is below 1.
std::string_view piece(std::string_view s, int width, std::size_t index) {
  if (width < 1 || s.size() <= static_cast<std::size_t>(width)) return index == 0 ? s : std::string_view{};
  const std::size_t from = index * static_cast<std::size_t>(width);
  return from < s.size() ? s.substr(from, static_cast<std::size_t>(width)) : std::string_view{};
}
std::size_t pieceCount(std::string_view s, int width) {
  if (width < 1 || s.size() <= static_cast<std::size_t>(width)) return 1;
  return (s.size() + static_cast<std::size_t>(width) - 1) / static_cast<std::size_t>(width);
}

std::size_t residues(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (c != '-');
  return n;
}

// "%8.3f"; a non-finite value keeps its 8 columns as NaN, +Inf or -Inf. False when the
// value needs more than its 8 columns (below -999.9995 or from 9999.9995 on, as rounded).
bool appendCoord(std::string& out, double v) {
  const std::size_t from = out.size();
  if (std::isfinite(v)) {
    fmt::format_to(std::back_inserter(out), "{:8.3f}", v);
  } else {
    fmt::format_to(std::back_inserter(out), "{:>8}", std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf"));
  }
  return out.size() - from == 8;
}

// Serial and residue numbers past their 5 and 4 columns wrap (99999 -> 0, 9999 -> 0),
// as simulation packages write large systems: every PDB reader still reads plain
// numbers, and a residue still begins where the number changes. Hybrid-36 would keep
// the columns too, but only readers that know that code could read it.
constexpr std::size_t kSerialWrap = 100000, kResidueWrap = 10000;

}  // namespace

void SetDisplayMatrix(ScoreMatrix matrix) { displayMatrix() = std::move(matrix); }
const ScoreMatrix& DisplayMatrix() { return displayMatrix(); }

AliStrs CodeTransAliStrs(std::string_view qLetters, std::string_view sLetters, std::span<const std::uint8_t> qCodes,
                         std::span<const std::uint8_t> sCodes, std::span<const std::int16_t> qPos,
                         std::span<const std::int16_t> sPos) {
  return CodeTransAliStrs(displayMatrix(), qLetters, sLetters, qCodes, sCodes, qPos, sPos);
}

AliStrs CodeTransAliStrs(const ScoreMatrix& matrix, std::string_view qLetters, std::string_view sLetters,
                         std::span<const std::uint8_t> qCodes, std::span<const std::uint8_t> sCodes,
                         std::span<const std::int16_t> qPos, std::span<const std::int16_t> sPos) {
  AliStrs a;
  const std::size_t cols = qLetters.size() + sLetters.size();
  a.query.reserve(cols);
  a.subject.reserve(cols);
  a.mid.reserve(cols);
  int identities = 0, similar = 0;
  std::size_t k = 0, l = 0;
  auto queryOnly = [&](std::size_t upTo) {
    for (; k < upTo; ++k) {
      a.query += qLetters[k];
      a.subject += '-';
      a.mid += ' ';
    }
  };
  auto subjectOnly = [&](std::size_t upTo) {
    for (; l < upTo; ++l) {
      a.query += '-';
      a.subject += sLetters[l];
      a.mid += ' ';
    }
  };
  const std::size_t pairs = std::min(qPos.size(), sPos.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    // Positions come from the engine; one outside a chain or out of order is dropped
    // rather than read past the letters.
    if (qPos[i] < 0 || sPos[i] < 0) continue;
    const auto q = static_cast<std::size_t>(qPos[i]), s = static_cast<std::size_t>(sPos[i]);
    if (q < k || s < l || q >= qLetters.size() || s >= sLetters.size()) continue;
    queryOnly(q);
    subjectOnly(s);
    const char qc = qLetters[q], sc = sLetters[s];
    a.query += qc;
    a.subject += sc;
    if (qc == sc) {
      a.mid += qc;
      ++identities;
    } else {
      const std::int32_t g = score(matrix, codeAt(qCodes, q), codeAt(sCodes, s));
      a.mid += g > 0 ? '+' : (g == 0 ? ':' : '.');
      similar += (g >= 0);
    }
    k = q + 1;
    l = s + 1;
  }
  queryOnly(qLetters.size());
  subjectOnly(sLetters.size());
  // Chains hold at most 32767 residues, so the counts fit their 16 bits.
  a.identities = static_cast<std::int16_t>(std::min(identities, 32767));
  a.similars = static_cast<std::int16_t>(std::min(identities + similar, 32767));
  return a;
}

std::string FormatAliStrs(std::string_view query, std::string_view mid, std::string_view subject, int width) {
  const std::string_view nl = zu::Newline;
  const std::size_t blocks = (pieceCount(query, width) + pieceCount(mid, width) + pieceCount(subject, width)) / 3;
  std::string out;
  out.reserve((query.size() + mid.size() + subject.size()) + blocks * 64);
  auto it = std::back_inserter(out);
  // Position fields are 4 wide; a row with 10000 residues or more widens all of them
  // (and the mid-line's margins) alike, so the columns stay aligned.
  int posWidth = 4;
  for (std::size_t n = std::max(residues(query), residues(subject)); n >= 10000; n /= 10) ++posWidth;
  const std::string lead(static_cast<std::size_t>(posWidth) + 7, ' '), tail(static_cast<std::size_t>(posWidth) + 1, ' ');
  std::size_t qDone = 0, sDone = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::string_view qp = piece(query, width, b), mp = piece(mid, width, b), sp = piece(subject, width, b);
    const std::size_t qn = residues(qp), sn = residues(sp);
    if (b > 0) out += nl;
    fmt::format_to(it, "Query:{:{}d} {} {:<{}d}", qDone + (qn > 0), posWidth, qp, qDone + qn, posWidth);
    out += nl;
    fmt::format_to(it, "{}{}{}", lead, mp, tail);
    out += nl;
    fmt::format_to(it, "Sbjct:{:{}d} {} {:<{}d}", sDone + (sn > 0), posWidth, sp, sDone + sn, posWidth);
    out += nl;
    qDone += qn;
    sDone += sn;
  }
  return out;
}

std::string CAs2PdbText(std::string_view chain, std::string_view letters, const Points& points) {
  std::string out;
  out.reserve((points.size() + 1) * 81);
  auto it = std::back_inserter(out);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char letter = i < letters.size() ? letters[i] : 'X';
    fmt::format_to(it, "ATOM  {:5d}  CA  {} {}{:4d}    ", (i + 1) % kSerialWrap, ResidueName3(letter), chain,
                   (i + 1) % kResidueWrap);
    // A shifted coordinate would be read as another number: no text rather than that.
    for (int axis = 0; axis < 3; ++axis)
      if (!appendCoord(out, points[i][axis])) return {};
    out += "                       C  \n";
  }
  out += "TER";
  out.append(77, ' ');
  out += '\n';
  return out;
}

}  // namespace prot
