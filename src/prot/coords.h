#pragma once
// C-alpha coordinate encodings of the database's coordinate file: precise (9 bytes a
// point, 0.001 A, -999.999 .. 15777.216) and rounded (6 bytes a point, 0.2 A grid,
// -1000 .. 12107), their decoders, and the grid rounding of the rounded encoding.
// All pure and thread safe except RoundCoords, which changes its argument.
#include <cstdint>
#include <span>

#include "prot/point.h"
#include "zu/bytes.h"

namespace prot {

// v = round(c·1000) + 999999 per coordinate, 3 bytes most significant first. Values
// outside the field saturate at its ends; test with CoordsFit_Precise first.
zu::Bytes EncodeAtomCoords_Precise(const Point& point);
// v = floor(round(c·10) / 2) + 5000 per coordinate, 2 bytes most significant first.
// Values outside the field saturate; test with CoordsFit_Rounded first.
zu::Bytes EncodeAtomCoords_Rounded(const Point& point);

// True when every coordinate is finite and encodes without saturating.
bool CoordsFit_Precise(std::span<const Point> points);
bool CoordsFit_Rounded(std::span<const Point> points);

// One point per 9 (precise) or 6 (rounded) bytes; an incomplete trailing group is
// ignored.
Points DecodeAtomCoords_Precise(std::span<const std::uint8_t> bytes);
Points DecodeAtomCoords_Rounded(std::span<const std::uint8_t> bytes);

// Puts every coordinate on the rounded encoding's grid, bit for bit what encoding and
// decoding would give: n = round(10·x), lowest bit cleared, x = n / 10.
void RoundCoords(Points& points);

}  // namespace prot
