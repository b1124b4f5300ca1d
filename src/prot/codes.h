#pragma once
// Per-residue codes: korvu (phi/psi letters), SSE (C-alpha distance states), AAC
// (amino-acid letter as a number) and AAT (six amino-acid classes), and how each is
// shown as letters. Every table here is sized to all 256 byte values, so codes read
// from database bytes always index inside a table.
//
// All functions are pure and thread safe; the tables are built at compile time.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prot/point.h"
#include "zu/bytes.h"

namespace prot {

// Backbone torsion angles of one residue, float32 degrees in [-180, 180];
// kUndefinedAngle marks an angle that could not be computed.
inline constexpr float kUndefinedAngle = 360.0f;
struct PhiPsi {
  float phi = kUndefinedAngle;
  float psi = kUndefinedAngle;
};
using Angles = std::vector<PhiPsi>;

// korvu codes run 1..26 (shown as 'A'..'Z'); 24 ('X') is the undefined code.
inline constexpr std::uint8_t kKorvuUndefined = 24;
// SSE codes.
inline constexpr std::uint8_t kSseCoil = 0;
inline constexpr std::uint8_t kSseHelix = 1;
inline constexpr std::uint8_t kSseStrand = 2;
inline constexpr std::uint8_t kSseTurn = 3;

using KorvuTable36 = std::array<std::array<std::uint8_t, 36>, 36>;
// The 36 x 36 phi/psi table: [phi bin][psi bin], bin b covers [-180 + 10b, -170 + 10b).
const KorvuTable36& KorvuPhiPsiTable();

// AAC code -> AAT code (0 X, 1 G, 2 S, 3 F, 4 K, 5 D); codes above 26 give 0.
const std::array<std::uint8_t, 256>& AatTable();

// korvu code of one residue; undefined (360), NaN or out-of-range angles give 24.
std::uint8_t PhiPsi2KorvuCode(float phi, float psi);
// One korvu code per angle pair, in order.
zu::Bytes MakeKorvuSeq(std::span<const PhiPsi> angles);
// Each code + 64 (1 -> 'A').
std::string ReadableKorvuSeq(std::span<const std::uint8_t> codes);
// Usable when at most 5 % (integer percent) of the codes are 24; an empty string is
// not usable.
bool isValidKorvuSeq(std::span<const std::uint8_t> codes);

// SSE code of one residue from the six C-alpha distances of its five-residue window.
std::uint8_t sse(double d13, double d14, double d15, double d24, double d25, double d35);
// One SSE code per representative point; the two residues at each end are coil.
zu::Bytes MakeTmSseSeq(const Points& points);
// 1 'H', 2 'E', 3 'T', anything else 'C'.
std::string ReadableTmSseSeq(std::span<const std::uint8_t> codes);

// Each letter - 64 (wrapping as a byte: 'A' -> 1, 'X' -> 24).
zu::Bytes MakeAacSeq(std::string_view letters);
// Code 0 -> 'X', any other code c -> c + 64.
std::string ReadableAacSeq(std::span<const std::uint8_t> codes);
// AAT codes through AatTable().
zu::Bytes MakeAatSeq(std::span<const std::uint8_t> aacCodes);
// Through "XGSFKD"; codes of 6 or more give 'X'.
std::string ReadableAatSeq(std::span<const std::uint8_t> aatCodes);

// Residue name table of the structure readers: exact, case-sensitive three-letter
// name -> one-letter code; every other name gives 'X'.
char ResidueLetter(std::string_view name3);
// Three-letter name for coordinate text: the twenty amino acids, B -> ASX, Z -> GLX,
// every other byte (X included) -> UNK. Always three characters.
std::string_view ResidueName3(char letter);

}  // namespace prot
