#pragma once
// Byte strings: residue codes, bitsets and binary records. Texts (paths, messages,
// file contents) are std::string; codes are unsigned so they index tables safely.
#include <cstdint>
#include <vector>

namespace zu {

using Bytes = std::vector<std::uint8_t>;
// An alignment bitset: bit b of byte j is set when residue 8j + b is aligned.
using Ints = Bytes;

}  // namespace zu
