#pragma once
// Stored structure byte of the database's structure file: korvu code in bits 0-4,
// SSE code in bits 5-6, bit 7 zero.
#include <cstdint>

#include "zu/bytes.h"

namespace quarnel {

constexpr std::uint8_t StoredStructureByte(std::uint8_t korvu, std::uint8_t sse) {
  return static_cast<std::uint8_t>(korvu | (sse << 5));
}

// Rewrites the korvu codes in place into stored structure bytes. Both strings must
// have the same length; on a length mismatch nothing changes and false is returned.
bool EncodeStruStrs(zu::Bytes& korvu, const zu::Bytes& sse);

}  // namespace quarnel
