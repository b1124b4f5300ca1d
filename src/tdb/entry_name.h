#pragma once
// Entry-name codec: shortens the name parts that are frequent in subject file paths
// ("SCOP", "@a.", ..., "-F1-model_v4") to the single bytes 0x00-0x09. Lossless for
// paths without those bytes; EntryNameEncodable tells which paths are safe to store.
// All functions are pure and thread safe.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zu/bytes.h"

namespace tdb {

// Applies the ten replacements in order, each over the result of the previous one,
// every non-overlapping occurrence from left to right.
zu::Bytes encodeSbjFile(std::string_view path);

// The inverse, same pairs in the same order: every code byte back to its text.
std::string decodeSbjFile(std::span<const std::uint8_t> name);
inline std::string decodeSbjFile(std::string_view name) {
  return decodeSbjFile(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

// True when the path holds none of the code bytes 0x00-0x09, so that decoding its
// entry name gives it back.
bool EntryNameEncodable(std::string_view path);

}  // namespace tdb
