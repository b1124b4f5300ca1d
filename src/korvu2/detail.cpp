// The detail block of one hit: lengths, RMSD, identity and similarity, confidence
// score, pC-value, TM-scores, the alignment display and the transformation matrix.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/accessors.h"
#include "korvu2/console.h"
#include "korvu2/internal.h"
#include "korvu2/report.h"
#include "prot/alitext.h"
#include "zu/init.h"
#include "zu/print.h"

namespace korvu2 {
namespace {

// Aligned residue indices of a bitset, ascending (bit b of byte j: residue 8j + b).
std::vector<std::int16_t> positions(const zu::Ints& bits) {
  // Bits are read byte by byte, lowest bit first, so the list comes out ascending. For example,
  // byte 2 holding 0x05 gives residues 16 and 18. An index above 32767 is dropped because it would
  // not fit in int16_t.
  std::vector<std::int16_t> out;
  out.reserve(256);
  for (std::size_t j = 0; j < bits.size(); ++j) {
    const unsigned byte = bits[j];
    if (byte == 0) continue;
    for (unsigned b = 0; b < 8; ++b) {
      const std::size_t r = 8 * j + b;
      if ((byte & (1u << b)) && r <= 32767) out.push_back(static_cast<std::int16_t>(r));
    }
  }
  return out;
}

std::string padLeft(std::string s, int width) {
  // Pads on the left only when the width is positive and the string is shorter, and never cuts.
  // For example, "123" at width 5 becomes "  123".
  if (width > 0 && s.size() < static_cast<std::size_t>(width)) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

const algos::DetailData& detailOf(const algos::SbjData& hit) {
  // A hit without detail data reads as a value-initialized DetailData, so the matrix section
  // prints from kZero instead of reading through an empty pointer.
  static const algos::DetailData kZero{};
  return hit.detail ? *hit.detail : kZero;
}

}  // namespace

// NaN and the infinities get fixed spellings, and other values are printed fixed-point with the
// given decimals. The width only pads and never truncates: left pads on the right (left-aligned),
// otherwise on the left. For example, Fixed(12.5, 6, 2, true) gives "12.50 ".
std::string Fixed(double x, int width, int decimals, bool left) {
  std::string s;
  if (std::isnan(x)) s = "NaN";
  else if (std::isinf(x)) s = x > 0 ? "+Inf" : "-Inf";
  else s = fmt::format("{:.{}f}", x, decimals);
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (s.size() < w) {
    if (left) s.append(w - s.size(), ' ');
    else s.insert(0, w - s.size(), ' ');
  }
  return s;
}

DetailBlock MakeDetailBlock(const algos::KorvuData& kd, const algos::SbjData& hit, const DetailContext& ctx,
                            std::string_view sLetters, std::int64_t h) {
  const Options& o = *ctx.opts;
  const std::string& nl = zu::Newline;

  // Aligned pairs. A swap record keeps residues 0..511 only, so the two lists of a
  // longer chain can differ: only pairs present in both are used.
  std::vector<std::int16_t> qPos = positions(hit.QAliPos);
  std::vector<std::int16_t> sPos = positions(hit.SAliPos);
  // The n-th entries of the two lists form a pair, so both lists are cut to the shorter length.
  // For example, 300 query positions and 280 subject positions give 280 pairs.
  const std::size_t nPairs = qPos.size() < sPos.size() ? qPos.size() : sPos.size();
  qPos.resize(nPairs);
  sPos.resize(nPairs);

  zu::Bytes sCodes(sLetters.size());
  // Each letter becomes its code by subtracting 64, so 'A' (65) gives 1.
  for (std::size_t i = 0; i < sLetters.size(); ++i)
    sCodes[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(sLetters[i]) - 64u);
  // The same counts with or without the display; the strings are kept only with it.
  const prot::AliStrs ali = prot::CodeTransAliStrs(ctx.qryLetters, sLetters, kd.QryAacSeq, sCodes, qPos, sPos);

  const algos::BasicAliResult basic = hit.BasicAliResults();
  const std::array<float, 8> extra = kd.SbjExtraAliResults();
  const auto qLen = static_cast<std::int16_t>(ctx.qryLetters.size());
  const auto sLen = static_cast<std::int16_t>(sLetters.size());
  const std::int16_t longer = qLen > sLen ? qLen : sLen;
  // The longer chain's length sets the one width shared by the norm-size and d0 columns of every
  // TM-score line, so those lines stay aligned.
  const int sizeWidth = longer > 0 ? DecimalDigits(longer) : 1;
  // Identity and similarity are both percentages of the query length, not of the aligned size. A
  // zero-length query gives NaN or an infinity here, which Fixed prints as "NaN" or "+Inf".
  const double idenPct = double(ali.identities) * 100.0 / double(qLen);
  const double simPct = double(ali.similars) * 100.0 / double(qLen);

  DetailBlock b;
  // The hit number line appears only when there are several hits. Pairwise mode instead puts two
  // blank lines before the subject line and drops the body's leading newline.
  if (ctx.multiple) b.hitNumberLine = nl + ">> " + std::to_string(h) + nl;
  b.subjectLine = (ctx.pairwise ? nl + nl : std::string()) + "## Sbjct: " + ConsoleText(kd.SbjFile());

  std::string& t = b.body;
  t.reserve(1024);
  t += ctx.pairwise ? "" : nl;
  t += nl + fmt::format("Protein length   = {:<6} residues", sLen);
  t += nl + fmt::format("Aligned residues = {:<6} residues", basic.aliSize);
  t += nl + "RMSD             = " + Fixed(basic.rmsd, 0, 4) + " \u00C5";
  t += nl + "Seq identity     = " + Fixed(idenPct, 6, 2, true) + fmt::format(" % ({}/{})", ali.identities, qLen);
  t += nl + "Seq similarity   = " + Fixed(simPct, 6, 2, true) + fmt::format(" % ({}/{})", ali.similars, qLen);
  t += nl + "Confidence-score = " + Fixed(basic.probScore, 0, 4);
  t += nl + "pC-value         = " + basic.pValue;
  t += nl + nl;
  const std::string& sep = ctx.tmSeparator;
  t += "TM-score, nQuery = " + Fixed(basic.tmQry, 5, 4) + " (norm size: " + padLeft(std::to_string(qLen), sizeWidth) +
       " res," + sep + "d0: " + Fixed(extra[3], sizeWidth + 1, 2) + " \u00C5)" + nl;
  if (o.nmsbj) {
    t += "TM-score, nSbjct = " + Fixed(extra[0], 5, 4) + " (norm size: " + padLeft(std::to_string(sLen), sizeWidth) +
         " res," + sep + "d0: " + Fixed(extra[4], sizeWidth + 1, 2) + " \u00C5)" + nl;
  }
  if (o.nmavg) {
    // The average size can end in .5, so it is printed with two decimals; lengths 120 and 131 give
    // 125.50.
    const double meanLen = (double(sLen) + double(qLen)) * 0.5;
    t += "TM-score, nAvg   = " + Fixed(extra[1], 5, 4) + " (norm size: " + Fixed(meanLen, sizeWidth, 2) + " res," +
         sep + "d0: " + Fixed(extra[5], 0, 2) + " \u00C5)" + nl;
  }
  if (o.nmusr > 0) {
    // The d0 shown is the one the score was computed with: that of the user length.
    t += "TM-score, nUser  = " + Fixed(extra[2], 5, 4) + " (norm size: " + padLeft(zu::Sprint(o.nmusr), sizeWidth) +
         " res," + sep + "d0: " + Fixed(algos::ScoringD0(o.nmusr), 0, 2) + " \u00C5)" + nl;
  }
  // The user-d0 score is normalized by the query length, and the line shows the -d value itself as
  // d0.
  if (o.d > 0) {
    t += "TM-score, usr d0 = " + Fixed(extra[7], 5, 4) + " (norm size: " + padLeft(std::to_string(qLen), sizeWidth) +
         " res," + sep + "d0: " + Fixed(o.d, 0, 2) + " \u00C5)" + nl;
  }
  if (o.sa) {
    // The quick style prints the bare query and subject strings on two lines. Otherwise
    // FormatAliStrs lays out query, middle line and subject, with 60 passed as its width.
    if (o.q) {
      t += nl + "Query: " + ali.query + nl + "Sbjct: " + ali.subject + nl;
    } else {
      t += nl + prot::FormatAliStrs(ali.query, ali.mid, ali.subject, 60);
    }
  }
  if (o.mat) {
    const algos::DetailData& d = detailOf(hit);
    t += nl + "Transformation matrix:" + nl +
         "i            T[i]         U[i][0]         U[i][1]         U[i][2]" + nl;
    // Three rows, each the translation T[i] and rotation row R[i], every number in a 15-wide field
    // with 10 decimals.
    for (int i = 0; i < 3; ++i) {
      t += std::to_string(i) + " " + Fixed(d.T[i], 15, 10) + " " + Fixed(d.R[i][0], 15, 10) + " " +
           Fixed(d.R[i][1], 15, 10) + " " + Fixed(d.R[i][2], 15, 10) + nl;
    }
  }
  return b;
}

}  // namespace korvu2
