#pragma once
// The dynamic-programming family: global (Needleman-Wunsch) and local
// (Smith-Waterman) alignment of code strings under a scoring matrix, and of a query
// against one subject under a per-subject position score matrix (DPSM); the two
// tracebacks that turn a path matrix into alignment bitsets; and the five alignment
// statistics of an alignment.
//
// All variants share one recurrence over a single value matrix H and a path matrix P
// (no separate gap matrices): a gap move pays its opening extra only when the cell it
// comes from was reached diagonally.
//
//   diag = H(i-1,j-1) + S(i,j)
//   up   = H(i-1,j) - upExt(j)   - [P(i-1,j) = diag] * upOpen(j)
//   left = H(i,j-1)  - leftExt(i) - [P(i,j-1) = diag] * leftOpen(i)
//   H(i,j) = rule(diag, up, left)            (the rule and the costs per variant)
//
// Every kernel comes in two forms: an optimised one working in per-worker scratch
// (rolling value rows, one path block; 1 byte per cell plus 24 bytes per column; on
// x86-64 it fills four rows at once, one per SSE2 lane, with the same rule), and
// a plain reference one that allocates the full matrices (5 bytes per cell) and
// follows the recurrence literally. Both give identical results; the tests compare
// them on random input. Every function is thread safe as long as each thread uses its
// own scratch.
#include <cstdint>
#include <span>
#include <vector>

#include "prot/matrix.h"
#include "zu/bytes.h"

namespace algos {

// Path codes. An inner cell left at kPathNone is a start point of a local alignment.
inline constexpr std::uint8_t kPathNone = 0;
inline constexpr std::uint8_t kPathLeft = 1;    // subject residue j-1 against a gap
inline constexpr std::uint8_t kPathDiag = 5;    // query i-1 paired with subject j-1
inline constexpr std::uint8_t kPathUp = 255;    // query residue i-1 against a gap (-1)

// Path (uint8) and value (int32) matrices of rows x cols cells, each one contiguous
// block, row-major. The optimised kernels keep only the path block here (value stays
// empty) and roll their values in two rows.
struct PathValueMats {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::vector<std::uint8_t> path;
  std::vector<std::int32_t> value;

  std::uint8_t& P(std::int32_t i, std::int32_t j) { return path[std::size_t(i) * cols + j]; }
  std::uint8_t P(std::int32_t i, std::int32_t j) const { return path[std::size_t(i) * cols + j]; }
  std::int32_t& V(std::int32_t i, std::int32_t j) { return value[std::size_t(i) * cols + j]; }
  std::int32_t V(std::int32_t i, std::int32_t j) const { return value[std::size_t(i) * cols + j]; }
};

// Needleman-Wunsch borders: V(0,0) = 0, V(i,0) = -open - (i-1)*ext, V(0,j) likewise;
// all path codes 0. Inner cells are 0 until a kernel writes them.
PathValueMats preparePathValueMats_NW(std::int32_t rows, std::int32_t cols, std::int32_t open,
                                      std::int32_t ext);
// Smith-Waterman: every value and path code 0.
PathValueMats preparePathValueMats_SW(std::int32_t rows, std::int32_t cols);

// Per-subject position score matrix: [query position][subject position], one block.
struct DPSMatrix {
  std::int32_t rows = 0;  // query positions
  std::int32_t cols = 0;  // subject positions
  std::vector<std::int32_t> data;

  // Reshapes to r x c; the contents are stale until written. Keeps capacity,
  // so a per-worker DPSMatrix is allocated once.
  void reshape(std::int32_t r, std::int32_t c) {
    rows = r < 0 ? 0 : r;
    cols = c < 0 ? 0 : c;
    data.resize(std::size_t(rows) * std::size_t(cols));
  }
  std::int32_t* row(std::int32_t i) { return data.data() + std::size_t(i) * cols; }
  const std::int32_t* row(std::int32_t i) const { return data.data() + std::size_t(i) * cols; }
};

// The four results of an alignment: query bitset, subject bitset, aligned pairs and
// score. Without a traceback the bitsets are empty and pairs is -1.
struct DPResult {
  zu::Ints qAli;
  zu::Ints sAli;
  std::int16_t pairs = 0;
  std::int32_t score = 0;
};

// Walks from (n, m) to a border: 255 up, 1 left, 5 diagonal (a pair). Bitsets of
// (n >> 3) + 1 and (m >> 3) + 1 bytes; the value matrix is not read; score passes
// through. A code other than 1, 5, 255 (never written by a global kernel) ends the
// walk, so a damaged path block cannot loop.
DPResult TraceBack_NW(const PathValueMats& mats, std::int16_t n, std::int16_t m,
                      std::int32_t score);
// The same from the end cell of a local alignment, stopping at any other code (an
// unwritten cell); bitsets of (endI >> 3) + 1 and (endJ >> 3) + 1 bytes.
DPResult TraceBack_SW(const PathValueMats& mats, std::int16_t endI, std::int16_t endJ,
                      std::int32_t score);

// Gap-run multiplier of residue p of an SSE code string of length L (t holds at
// least L codes; missing codes read as 0): 1 where the run rule does not apply (coil,
// a code above 3, or the next residue differs), else M[t[p]][depth].
std::int32_t gapRunMultiplier(std::span<const std::uint8_t> t, std::int32_t L, std::int32_t p);

// Row terms. Contact-number term of the code-string forms for row i (< n):
// trunc((wcn + open * 0.33333f) * 0.33333f) in float32. Conservation term of the
// position-specific forms: trunc(cons * 12.5f) in float32. Both saturate.
std::int32_t wcnGapTerm(float wcn, std::int32_t open);
std::int32_t consGapTerm(float cons);

// Reusable buffers of one worker: allocate once, pass to every call of that worker.
struct DPScratch {
  PathValueMats mats;              // path block only
  std::vector<std::int32_t> prevV, curV;
  std::vector<std::int32_t> colExt, colOpen;  // up-move costs per column (positional forms)
  std::int32_t rowBuf[256] = {};              // one matrix row, zero-padded to 256 codes
  // Gives memory back after an unusually large alignment.
  void trim();
};

// Code-string forms. matrix is [query code][subject code]; codes outside a row of the
// matrix score 0 (a damaged database cannot read outside the table). wcns holds the
// query's contact numbers; row i < n uses wcns[i] (a missing entry gives no term). With
// trace false the result has empty bitsets and pairs -1.
//
// needlemanWunschSeq: gap opening extra open - ext + w_i, extension ext + w_i (up and
//   left); cell: diag if diag >= up and diag >= left, else left if left > up, else up;
//   score V(n, m) (0 when n or m is 0); traceback from (n, m).
// smithWatermanSeq: opening extra open - ext + w_i, extension ext; best = max(diag, up,
//   left, 0): diag if diag = best, else up if up = best, else left if left = best, else
//   unwritten; score the largest written value (from 0, ties to the later cell).
DPResult dpSeq_NW(DPScratch& scratch, std::int32_t open, std::int32_t ext,
                  const prot::ScoreMatrix& matrix, std::span<const std::uint8_t> qry,
                  std::span<const std::uint8_t> sbj, std::span<const float> wcns, bool trace);
DPResult dpSeq_SW(DPScratch& scratch, std::int32_t open, std::int32_t ext,
                  const prot::ScoreMatrix& matrix, std::span<const std::uint8_t> qry,
                  std::span<const std::uint8_t> sbj, std::span<const float> wcns, bool trace);

// Position-specific forms over dpsm (n = dpsm.rows query positions, m = dpsm.cols
// subject positions). Up moves cost ext * Mcol_j and (open - ext) * Mcol_j extra; left
// moves (ext + c_i) * Mrow_i and (open - ext + c_i) * Mrow_i extra, with the run rule
// over qrySse (rows, p = i - 1) and sbjSse (columns, p = j - 1), and c_i from
// consProf[i] for i < n when consGaps. Always traced.
//
// needlemanWunschPos: cell rule of needlemanWunschSeq; score the diag candidate of
//   (n, m), V(n-1, m-1) + DPSM[n-1][m-1] (0 when n or m is 0); traceback from (n, m).
// smithWatermanPos: diag if diag >= up and diag >= left, else up if up >= left (both
//   also when negative), else left if left > 0, else unwritten; score the largest
//   written value (from 0, ties to the later cell).
DPResult dpPos_NW(DPScratch& scratch, std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
                  std::span<const std::uint8_t> qrySse, std::span<const std::uint8_t> sbjSse,
                  std::span<const float> consProf, bool consGaps);
DPResult dpPos_SW(DPScratch& scratch, std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
                  std::span<const std::uint8_t> qrySse, std::span<const std::uint8_t> sbjSse,
                  std::span<const float> consProf, bool consGaps);

// Plain reference versions: full matrices, recurrence cell by cell.
DPResult dpSeq_NW_Reference(std::int32_t open, std::int32_t ext, const prot::ScoreMatrix& matrix,
                            std::span<const std::uint8_t> qry, std::span<const std::uint8_t> sbj,
                            std::span<const float> wcns, bool trace);
DPResult dpSeq_SW_Reference(std::int32_t open, std::int32_t ext, const prot::ScoreMatrix& matrix,
                            std::span<const std::uint8_t> qry, std::span<const std::uint8_t> sbj,
                            std::span<const float> wcns, bool trace);
DPResult dpPos_NW_Reference(std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
                            std::span<const std::uint8_t> qrySse,
                            std::span<const std::uint8_t> sbjSse, std::span<const float> consProf,
                            bool consGaps);
DPResult dpPos_SW_Reference(std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
                            std::span<const std::uint8_t> qrySse,
                            std::span<const std::uint8_t> sbjSse, std::span<const float> consProf,
                            bool consGaps);

// The scratch of the calling thread (one per worker thread, made on first use).
DPScratch& threadDPScratch();

// The five alignment statistics, float32 each.
struct AlignmentStats {
  float identity = 0.0f;   // identical pairs (with a non-negative score) / qLen
  float positives = 0.0f;  // pairs with a non-negative score / qLen
  float gapCount = 0.0f;   // tanh(8 * gaps / qLen)
  float unaligned = 0.0f;  // unaligned residues of both chains / (qLen + sLen)
  float gapSpread = 0.0f;  // tanh(8 * sd(subject gap lengths) / max(qLen, sLen))
};

// Statistics of the alignment given by two bitsets over the query's and the subject's
// AAC codes, scored by AacSM (indexed by the codes directly). Pairs are the set bits
// of both bitsets in order; surplus set bits of one bitset and set bits beyond a code
// list are ignored; a pair whose codes lie outside the matrix counts as negative.
// An empty query gives all zeros.
AlignmentStats AlignmentData(std::span<const std::uint8_t> qryAac,
                             std::span<const std::uint8_t> sbjAac, const zu::Ints& qAli,
                             const zu::Ints& sAli, const prot::ScoreMatrix& AacSM);

}  // namespace algos
