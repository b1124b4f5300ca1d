// Q_a = (f_a·c + 3·g_a) / (3 + c), g_a = Σ_x 2^(S[a][x]/10)·b_a·f_x, and the score is
// 10·log2(Q_a / b_a): c observed codes weigh c, the matrix pseudo-counts weigh 3.
#include "prot/pssm.h"

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "zu/numeric.h"  // Round2Int32

namespace prot {
namespace {


template <class T>
T at(const std::vector<T>& v, std::size_t i) {
  return i < v.size() ? v[i] : T{};
}

}  // namespace

PSSM MakePSSM(PPM& ppm, const ScoreMatrix& matrix, const zu::Bytes& codes,
              const std::vector<double>& background, std::uint8_t fill) {
  PSSM out(ppm.size(), std::vector<std::int32_t>(background.size(), 0));
  for (std::size_t i = 0; i < ppm.size(); ++i) {
    std::vector<double>& f = ppm[i];
    int c = 0;
    for (const double v : f)
      if (v > 0) ++c;
    if (c == 0 && fill < f.size()) f[fill] = 1.0;
    for (const std::uint8_t a : codes) {
      if (a >= background.size() || background[a] == 0 || a >= matrix.size()) continue;
      const double ba = background[a];
      const std::vector<std::int32_t>& row = matrix[a];
      double g = 0.0;
      for (const std::uint8_t x : codes) {
        if (x >= background.size() || background[x] == 0 || x >= row.size()) continue;
        const double bx = background[x];
        g += ((std::pow(2.0, static_cast<double>(row[x]) / 10.0) * ba) * bx) * at(f, x) / bx;
      }
      const double q = (at(f, a) * c + 3.0 * g) / (3.0 + c);
      const double score = 10.0 * std::log2(q / ba);
      // Zero odds have no logarithm: they get the floor, as do scores below it.
      out[i][a] = score < kMinPSSMScore ? kMinPSSMScore : zu::Round2Int32(score);
    }
  }
  return out;
}

std::string MakePSSMText(const PSSM& pssm, const PPM& ppm, const zu::Bytes& codes,
                         std::string_view letters, std::string_view seq) {
  if (pssm.empty()) return {};
  std::string heads;
  for (const char l : letters) {
    heads += "   ";
    heads += l;
  }
  std::string out(9, ' ');
  out += heads;
  out += ' ';
  out += heads;
  out += '\n';
  static const std::vector<double> kNoRow;
  for (std::size_t j = 0; j < pssm.size(); ++j) {
    // A position without its character (a query whose korvu string could not be made,
    // such as a CA-only chain) shows X, the letter of an unknown residue in every
    // alphabet, so that each row keeps all its fields.
    const char s = j < seq.size() ? seq[j] : 'X';
    fmt::format_to(std::back_inserter(out), "{:5d} {}  ", j + 1, s);
    for (const std::uint8_t code : codes)
      fmt::format_to(std::back_inserter(out), "{:4d}", zu::Round2Int32(static_cast<double>(at(pssm[j], code)) / 10.0));
    out += ' ';
    const std::vector<double>& prow = j < ppm.size() ? ppm[j] : kNoRow;
    for (const std::uint8_t code : codes)
      fmt::format_to(std::back_inserter(out), "{:4d}", zu::Round2Int32(at(prow, code) * 100.0));
    out += '\n';
  }
  return out;
}

}  // namespace prot
