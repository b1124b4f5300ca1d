#pragma once
// The engine's fixed small tables: the SSE and AAT scoring matrices (int32, indexed by
// code) and the column orders of the SSE and AAT PSSMs.
#include <array>
#include <cstdint>

#include "prot/matrix.h"
#include "zu/bytes.h"

namespace algos {

// 4 x 4, rows and columns SSE codes 0 coil, 1 helix, 2 strand, 3 turn.
inline constexpr std::array<std::array<std::int32_t, 4>, 4> kSseSM = {{
    {26, -43, -16, -2},
    {-43, 26, -129, -24},
    {-16, -129, 30, -60},
    {-2, -24, -60, 58},
}};

// 6 x 6, rows and columns AAT codes 0..5 (shown X G S F K D).
inline constexpr std::array<std::array<std::int32_t, 6>, 6> kAatSM = {{
    {64, 4, -7, 5, -2, -8},
    {4, 8, -6, 1, -11, -15},
    {-7, -6, 8, -7, 3, 2},
    {5, 1, -7, 21, -5, -13},
    {-2, -11, 3, -5, 16, 5},
    {-8, -15, 2, -13, 5, 24},
}};

// PSSM columns: SSE codes shown H E T C; AAT codes shown G S F K D X.
inline constexpr std::array<std::uint8_t, 4> kSsePssmCodes = {1, 2, 3, 0};
inline constexpr std::array<std::uint8_t, 6> kAatPssmCodes = {1, 2, 3, 4, 5, 0};

// The two matrices as the engine holds them (list of rows).
prot::ScoreMatrix SseSM();
prot::ScoreMatrix AatSM();

// The PSSM column orders as byte lists.
zu::Bytes SsePssmCodes();
zu::Bytes AatPssmCodes();

}  // namespace algos
