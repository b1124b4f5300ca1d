#pragma once
// Subject groups of one sub-database: a subject joins the group of an earlier group
// opener whose structure signature (SSE codes, simplified) or sequence signature (AAT
// codes, simplified) equals its own, possibly cut short by up to a quarter of its
// length. Only group openers put keys into the maps. Not thread safe: one writer.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "zu/bytes.h"

namespace quarnel {

// SSE codes with 3 -> 0, 1 -> 2, then runs 2 0 2 -> 2 2 2 and 0 2 0 -> 0 0 0
// (non-overlapping, left to right).
zu::Bytes StructureSignature(std::span<const std::uint8_t> sse);
// AAT classes of the AAC codes with 3 -> 1, 4 -> 2, 5 -> 2.
zu::Bytes SequenceSignature(std::span<const std::uint8_t> aac);
// AAT class of an AAC code (codes above 26 give 0).
std::uint8_t AacToAat(std::uint8_t aac);

class SbjGrouper {
 public:
  explicit SbjGrouper(std::size_t expectedSubjects = 0);

  // The group id of the next stored subject; sse and aac have the subject's length.
  std::uint32_t GroupId(std::span<const std::uint8_t> sse, std::span<const std::uint8_t> aac);
  // Number of groups opened so far (the next new id).
  std::uint32_t NumGroups() const { return nextId_; }

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> struMap_;
  std::unordered_map<std::uint64_t, std::uint32_t> seqMap_;
  std::uint32_t nextId_ = 0;
  std::vector<std::uint32_t> prefixCrcs_;  // scratch, reused per subject
};

}  // namespace quarnel
