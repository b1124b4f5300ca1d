// The SSE/AAT filter, its light form and group dissolving.
#include "engine/stage_frame.h"

namespace algos {

void KorvuData::filter_SseAatAlign() {}

void KorvuData::filter_SseAatAlign_Lite() {}

DPSMatrix KorvuData::generate_SseAatDPSM(SbjData& sbj,
                                         std::span<const std::uint8_t> sseCodes) const {
  DPSMatrix m;
  generate_SseAatDPSM(sbj, sseCodes, m);
  return m;
}

void KorvuData::generate_SseAatDPSM(SbjData& sbj, std::span<const std::uint8_t> sseCodes,
                                    DPSMatrix& dpsm) const {}

bool KorvuData::voteTest_SseAat(SbjData& sbj, const NetVote* vote, double x) const {
  return true;
}

void KorvuData::filter_dissolveSbjGroups(bool withSuperposition) {}

}  // namespace algos
