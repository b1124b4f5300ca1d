/*
 * Assigns each subject a group id from two reduced signatures. StructureSignature and
 * SequenceSignature map codes to a small alphabet; GroupId turns each signature's length and CRC
 * into a key, and lookUp searches the matching map for the full key, then for keys of shorter
 * prefixes. A hit in either map returns the larger id found; with no hit a new id is opened, and
 * only then are both full keys stored. prefixCrcs_ is scratch shared by both lookups of one call.
 */
#include "quarnel/grouping.h"

#include <zlib.h>

#include <array>
#include <algorithm>
#include <optional>
#include <vector>

namespace quarnel {
namespace {

// AAC code 0..26 to its AAT class; every other byte value gives 0.
constexpr std::array<std::uint8_t, 27> kAacToAat{0, 1, 2, 2, 5, 5, 3, 1, 4, 1, 0, 4, 1, 1,
                                                2, 0, 2, 2, 4, 2, 2, 2, 1, 3, 0, 3, 2};

// Example: 2 0 2 0 2 with from = 2 0 2 becomes 2 2 2 0 2, because the scan resumes after the
// replaced run and never sees the second 2 0 2, which shares its first byte.
void replaceRuns(zu::Bytes& s, const std::array<std::uint8_t, 3>& from,
                 const std::array<std::uint8_t, 3>& to) {
  std::size_t i = 0;
  while (i + 3 <= s.size()) {
    if (s[i] == from[0] && s[i + 1] == from[1] && s[i + 2] == from[2]) {
      s[i] = to[0];
      s[i + 1] = to[1];
      s[i + 2] = to[2];
      i += 3;  // matches never overlap: go on after the replaced run
    } else {
      ++i;
    }
  }
}

// start chains CRCs: the CRC of m bytes started from the CRC of the n bytes before them equals the
// CRC of all n + m bytes, which lets lookUp extend a prefix one byte at a time. Chunks keep each
// zlib call within its uInt length.
std::uint32_t crc(const std::uint8_t* p, std::size_t n, std::uint32_t start = 0) {
  uLong c = start;
  while (n > 0) {  // zlib takes uInt lengths
    const uInt chunk = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
    c = crc32(c, p, chunk);
    p += chunk;
    n -= chunk;
  }
  return static_cast<std::uint32_t>(c);
}

// Keys are length + CRC * 100000; for example length 50 with CRC 7 gives 700050.
constexpr std::uint64_t kCrcScale = 100000;

// Looks up the full key, then the keys of the prefixes of length L - 1 down to
// L - floor(L / 4); keyOf(len, crc) forms a key.
template <class KeyOf>
std::optional<std::uint32_t> lookUp(const std::unordered_map<std::uint64_t, std::uint32_t>& map,
                                    const zu::Bytes& sig, std::uint64_t fullKey,
                                    std::vector<std::uint32_t>& prefixCrcs, KeyOf keyOf) {
  if (auto it = map.find(fullKey); it != map.end()) return it->second;
  const std::size_t L = sig.size();
  const std::size_t maxCut = L / 4;
  // A signature shorter than 4 bytes allows no cut and is matched by its full key only.
  if (maxCut == 0 || map.empty()) return std::nullopt;
  // CRCs of the prefixes, grown one byte at a time: prefixCrcs[k] is the CRC of the
  // first (L - maxCut + k) bytes.
  const std::size_t shortest = L - maxCut;
  prefixCrcs.resize(maxCut);
  std::uint32_t c = crc(sig.data(), shortest);
  prefixCrcs[0] = c;
  for (std::size_t k = 1; k < maxCut; ++k) {
    // Example, L = 12: maxCut 3, shortest 9; prefixCrcs holds the CRCs of the first 9, 10 and 11
    // bytes, and the loop below tries lengths 11, 10, then 9, longest first.
    c = crc(sig.data() + shortest + k - 1, 1, c);
    prefixCrcs[k] = c;
  }
  for (std::size_t p = 1; p <= maxCut; ++p) {
    const std::size_t len = L - p;
    auto it = map.find(keyOf(static_cast<std::uint64_t>(len), prefixCrcs[len - shortest]));
    if (it != map.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace

std::uint8_t AacToAat(std::uint8_t aac) { return aac < kAacToAat.size() ? kAacToAat[aac] : 0; }

zu::Bytes StructureSignature(std::span<const std::uint8_t> sse) {
  zu::Bytes s(sse.begin(), sse.end());
  for (auto& b : s) {
    // Both merges run before the run replacement, so SSE 1 3 1 becomes 2 0 2 and then 2 2 2.
    if (b == 3) b = 0;
  }
  for (auto& b : s) {
    if (b == 1) b = 2;
  }
  replaceRuns(s, {2, 0, 2}, {2, 2, 2});
  replaceRuns(s, {0, 2, 0}, {0, 0, 0});
  return s;
}

zu::Bytes SequenceSignature(std::span<const std::uint8_t> aac) {
  zu::Bytes s(aac.size());
  for (std::size_t i = 0; i < aac.size(); ++i) {
    std::uint8_t t = AacToAat(aac[i]);
    if (t == 3) t = 1;
    if (t == 4 || t == 5) t = 2;
    s[i] = t;
  }
  return s;
}

SbjGrouper::SbjGrouper(std::size_t expectedSubjects) {
  struMap_.reserve(expectedSubjects / 16);
  seqMap_.reserve(expectedSubjects / 16);
}

std::uint32_t SbjGrouper::GroupId(std::span<const std::uint8_t> sse,
                                  std::span<const std::uint8_t> aac) {
  const std::uint64_t L = sse.size();
  auto struKeyOf = [](std::uint64_t len, std::uint32_t c) { return len + std::uint64_t{c} * kCrcScale; };
  auto seqKeyOf = [](std::uint64_t len, std::uint32_t c) { return std::uint64_t{c} * kCrcScale + len; };

  const zu::Bytes struSig = StructureSignature(sse);
  const std::uint64_t struKey = struKeyOf(L, crc(struSig.data(), struSig.size()));
  const auto struId = lookUp(struMap_, struSig, struKey, prefixCrcs_, struKeyOf);

  const zu::Bytes seqSig = SequenceSignature(aac);
  const std::uint64_t seqKey = seqKeyOf(L, crc(seqSig.data(), seqSig.size()));
  const auto seqId = lookUp(seqMap_, seqSig, seqKey, prefixCrcs_, seqKeyOf);

  // A side without a hit counts as 0, the lowest id, so the other side's id is returned.
  if (struId || seqId) return std::max(struId.value_or(0), seqId.value_or(0));
  const std::uint32_t id = nextId_++;
  struMap_.emplace(struKey, id);
  seqMap_.emplace(seqKey, id);
  return id;
}

}  // namespace quarnel
