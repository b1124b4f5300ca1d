/*
 * Turns residue data into the byte codes the search compares, and back into letters. Phi/psi pairs
 * become korvu codes through a table indexed by two 10-degree bins. Five-point C-alpha windows
 * become secondary-structure codes by distance tests. Letters become AAC codes (letter minus 64),
 * and AAC codes become AAT classes through a 256-entry table. Three-letter residue names map to
 * and from single letters. Each Readable function maps codes back to one printable character per
 * code, and every table is built at compile time.
 */
#include "prot/codes.h"

#include <cmath>
#include <cstddef>

#include "prot/korvu_table.h"

namespace prot {
namespace {

constexpr std::array<std::uint8_t, 256> makeAatTable() {
  // AAC codes 0..26 ('@', 'A'..'Z'); every code above is class 0.
  constexpr std::uint8_t row[27] = {0, 1, 2, 2, 5, 5, 3, 1, 4, 1, 0, 4, 1, 1,
                                    2, 0, 2, 2, 4, 2, 2, 2, 1, 3, 0, 3, 2};
  std::array<std::uint8_t, 256> t{};
  for (std::size_t i = 0; i < 27; ++i) t[i] = row[i];
  return t;
}
constexpr std::array<std::uint8_t, 256> kAatTable = makeAatTable();

using Name3Table = std::array<std::string_view, 256>;
constexpr Name3Table makeName3Table() {
  Name3Table t{};
  // Every byte starts as UNK, so letters such as 'X', 'U' or any lower-case letter get that name.
  for (auto& n : t) n = "UNK";
  t['A'] = "ALA"; t['B'] = "ASX"; t['C'] = "CYS"; t['D'] = "ASP"; t['E'] = "GLU";
  t['F'] = "PHE"; t['G'] = "GLY"; t['H'] = "HIS"; t['I'] = "ILE"; t['K'] = "LYS";
  t['L'] = "LEU"; t['M'] = "MET"; t['N'] = "ASN"; t['P'] = "PRO"; t['Q'] = "GLN";
  t['R'] = "ARG"; t['S'] = "SER"; t['T'] = "THR"; t['V'] = "VAL"; t['W'] = "TRP";
  t['Y'] = "TYR"; t['Z'] = "GLX";
  return t;
}
constexpr Name3Table kName3Table = makeName3Table();

// Open intervals of the SSE tests: centre -+ half width, in float64 as written.
struct Interval {
  double lo, hi;
  bool contains(double d) const { return d > lo && d < hi; }
};
// Both ends are computed in float64, and the asserts below pin the results: 5.18 - 2.1 gives
// 3.0799999999999996, not 3.08.
constexpr Interval around(double centre, double half) { return {centre - half, centre + half}; }
constexpr Interval kHelix14 = around(5.18, 2.1);
constexpr Interval kHelix13 = around(5.45, 2.1);
constexpr Interval kHelix15 = around(6.37, 2.1);
constexpr Interval kStrand13 = around(6.1, 1.42);
constexpr Interval kStrand14 = around(10.4, 1.42);
constexpr Interval kStrand15 = around(13.0, 1.42);
static_assert(kHelix14.lo == 3.0799999999999996 && kHelix14.hi == 7.279999999999999);
static_assert(kHelix13.lo == 3.35 && kHelix13.hi == 7.550000000000001);
static_assert(kHelix15.lo == 4.27 && kHelix15.hi == 8.47);
static_assert(kStrand13.lo == 4.68 && kStrand13.hi == 7.52);
static_assert(kStrand14.lo == 8.98 && kStrand14.hi == 11.82);
static_assert(kStrand15.lo == 11.58 && kStrand15.hi == 14.42);

double dist(const Point& a, const Point& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  // The parentheses fix the order in which the squares are summed.
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// Bin of an angle already known to lie in [-180, 180]; 180 folds into bin 0.
int angleBin(float a) {
  // The cast truncates toward zero: -180 gives bin 0, -175.5 gives 4.5 and so bin 0, 175 gives 35,
  // and 180 gives 36, which folds to 0.
  const int b = static_cast<int>(a + 180.0f) / 10;  // a + 180 is in [0, 360]
  return b == 36 ? 0 : b;
}

bool angleUsable(float a) { return a != kUndefinedAngle && a >= -180.0f && a <= 180.0f; }  // false for NaN

}  // namespace

const KorvuTable36& KorvuPhiPsiTable() { return internal::kKorvuTable; }
const std::array<std::uint8_t, 256>& AatTable() { return kAatTable; }

// Rows are phi bins and columns psi bins. An angle equal to the undefined marker, outside [-180,
// 180], or NaN gives kKorvuUndefined.
std::uint8_t PhiPsi2KorvuCode(float phi, float psi) {
  if (!angleUsable(phi) || !angleUsable(psi)) return kKorvuUndefined;
  return internal::kKorvuTable[static_cast<std::size_t>(angleBin(phi))][static_cast<std::size_t>(angleBin(psi))];
}

zu::Bytes MakeKorvuSeq(std::span<const PhiPsi> angles) {
  zu::Bytes out(angles.size());
  for (std::size_t i = 0; i < angles.size(); ++i) out[i] = PhiPsi2KorvuCode(angles[i].phi, angles[i].psi);
  return out;
}

std::string ReadableKorvuSeq(std::span<const std::uint8_t> codes) {
  std::string out(codes.size(), '\0');
  // Adds 64 in 8-bit arithmetic: code 1 gives 'A', and codes from 192 up wrap past 255.
  for (std::size_t i = 0; i < codes.size(); ++i) out[i] = static_cast<char>(static_cast<std::uint8_t>(codes[i] + 64));
  return out;
}

bool isValidKorvuSeq(std::span<const std::uint8_t> codes) {
  if (codes.empty()) return false;
  std::size_t undefined = 0;
  for (std::uint8_t c : codes) undefined += (c == kKorvuUndefined);
  // Integer division truncates: 1 undefined code in 19 gives 5 and passes, 6 in 100 gives 6 and
  // fails, and an empty sequence always fails.
  return undefined * 100 / codes.size() <= 5;
}

std::uint8_t sse(double d13, double d14, double d15, double d24, double d25, double d35) {
  // The helix and strand intervals for d14 do not overlap, so no window passes both tests. A
  // window that fails both is a turn when d15 < 8, otherwise coil; a NaN d15 always ends as coil.
  if (kHelix14.contains(d14) && kHelix14.contains(d25) && kHelix13.contains(d13) && kHelix13.contains(d24) &&
      kHelix13.contains(d35) && kHelix15.contains(d15))
    return kSseHelix;
  if (kStrand13.contains(d13) && kStrand13.contains(d24) && kStrand13.contains(d35) && kStrand14.contains(d14) &&
      kStrand14.contains(d25) && kStrand15.contains(d15))
    return kSseStrand;
  if (d15 < 8) return kSseTurn;
  return kSseCoil;
}

zu::Bytes MakeTmSseSeq(const Points& p) {
  const std::size_t n = p.size();
  zu::Bytes out(n, kSseCoil);
  // Position i uses the window i-2 .. i+2, so the first two and last two positions stay coil, and
  // a chain of fewer than five points is coil throughout.
  for (std::size_t i = 2; i + 2 < n; ++i) {
    const Point &p1 = p[i - 2], &p2 = p[i - 1], &p3 = p[i], &p4 = p[i + 1], &p5 = p[i + 2];
    out[i] = sse(dist(p1, p3), dist(p1, p4), dist(p1, p5), dist(p2, p4), dist(p2, p5), dist(p3, p5));
  }
  return out;
}

std::string ReadableTmSseSeq(std::span<const std::uint8_t> codes) {
  std::string out(codes.size(), 'C');
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // Codes other than these three stay 'C', whether coil or unknown.
    switch (codes[i]) {
      case kSseHelix: out[i] = 'H'; break;
      case kSseStrand: out[i] = 'E'; break;
      case kSseTurn: out[i] = 'T'; break;
      default: break;
    }
  }
  return out;
}

zu::Bytes MakeAacSeq(std::string_view letters) {
  zu::Bytes out(letters.size());
  for (std::size_t i = 0; i < letters.size(); ++i)
    out[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(letters[i]) - 64);
  return out;
}

std::string ReadableAacSeq(std::span<const std::uint8_t> codes) {
  std::string out(codes.size(), 'X');
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (codes[i] != 0) out[i] = static_cast<char>(static_cast<std::uint8_t>(codes[i] + 64));
  return out;
}

zu::Bytes MakeAatSeq(std::span<const std::uint8_t> aacCodes) {
  zu::Bytes out(aacCodes.size());
  for (std::size_t i = 0; i < aacCodes.size(); ++i) out[i] = kAatTable[aacCodes[i]];
  return out;
}

std::string ReadableAatSeq(std::span<const std::uint8_t> aatCodes) {
  static constexpr char kLetters[] = "XGSFKD";
  std::string out(aatCodes.size(), 'X');
  for (std::size_t i = 0; i < aatCodes.size(); ++i)
    if (aatCodes[i] < 6) out[i] = kLetters[aatCodes[i]];
  return out;
}

char ResidueLetter(std::string_view n) {
  if (n.size() != 3) return 'X';
  // Packs the three bytes into 24 bits so the names can serve as switch cases. Matching is
  // case-sensitive, so "ala" gives 'X'.
  const std::uint32_t key = (std::uint32_t(std::uint8_t(n[0])) << 16) | (std::uint32_t(std::uint8_t(n[1])) << 8) |
                            std::uint32_t(std::uint8_t(n[2]));
  constexpr auto k = [](const char (&s)[4]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 16) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
           std::uint32_t(std::uint8_t(s[2]));
  };
  switch (key) {
    case k("ALA"): return 'A';
    case k("ARG"): return 'R';
    case k("ASN"): return 'N';
    case k("ASP"): return 'D';
    case k("ASX"): return 'B';
    case k("BCK"): return 'X';
    case k("CYS"): return 'C';
    case k("CYX"): return 'C';
    case k("GLN"): return 'Q';
    case k("GLU"): return 'E';
    case k("GLX"): return 'Z';
    case k("GLY"): return 'G';
    case k("HIS"): return 'H';
    case k("ILE"): return 'I';
    case k("LEU"): return 'L';
    case k("LYS"): return 'K';
    case k("MET"): return 'M';
    case k("PHE"): return 'F';
    case k("PRO"): return 'P';
    case k("SER"): return 'S';
    case k("THR"): return 'T';
    case k("TRP"): return 'W';
    case k("TYR"): return 'Y';
    case k("VAL"): return 'V';
    default: return 'X';
  }
}

// The char is indexed through its unsigned byte value, so a negative char still selects an entry
// in the table.
std::string_view ResidueName3(char letter) { return kName3Table[static_cast<std::uint8_t>(letter)]; }

}  // namespace prot
