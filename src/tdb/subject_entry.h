#pragma once
// Reading one subject structure file into a plain subject entry, and summing the
// per-thread code counters into the code statistics block. Shared by the builder's
// writer and the engine's subject-file loader.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "prot/codes.h"
#include "prot/point.h"
#include "tdb/errlog.h"
#include "zu/bytes.h"

namespace tdb {

// Most residues a stored subject can have (its size is a signed 16-bit count).
inline constexpr std::size_t kMaxSbjResidues = 32767;

struct SbjFileData {
  std::int16_t sbjSize = 0;       // residues, 1..32767
  zu::Bytes _SbjFile;             // the path through encodeSbjFile
  zu::Bytes _SbjAacSeq;           // AAC codes: letter - 64
  prot::Points SbjCAs;            // representative points
  prot::Angles angles;            // (phi, psi) per residue, 360 = undefined
};

// Reads the structure file (PDB or mmCIF, plain or gzipped). On failure gives no entry
// and appends one line to errLog:
//   "Failed to get PDB atoms: <path>"         no residue could be read;
//   "Failed to get PDB atoms (<reason>): <path>"   the file could not be read, or is
//                                     no regular file ("is a directory", "not a regular file");
//   "Too many residues (more than 32767): <path>"   the size does not fit;
//   the reader's other failure texts (prot::ReadFailureText).
// Thread safe: many workers may call it at once on one errLog.
std::optional<SbjFileData> getSbjFileData(const std::string& path, ErrLog& errLog);

// 256 counters per code value; worker t counts into table t of each list.
using CodeCounters = std::array<std::int64_t, 256>;
// 6 rows x 256: counts of korvu, SSE and AAC codes (element 255 = total of 0..254),
// then their proportions (element 255 = 0). A zero total gives NaN proportions.
using CodeStats = std::array<std::array<double, 256>, 6>;

// Sums the per-thread counters in thread order, then the totals in ascending code
// order, then divides. Counter element 255 is never read. The three lists may differ
// in length (each is summed over its own tables).
CodeStats sbjsCodeStats(std::span<const CodeCounters> korvu, std::span<const CodeCounters> sse,
                        std::span<const CodeCounters> aac);

}  // namespace tdb
