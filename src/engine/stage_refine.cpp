// Refinement stage.
#include "engine/records.h"

namespace algos {

void KorvuData::filter_StrSseAacAatAlign(std::int16_t) {}
void KorvuData::filter_StrSseAacAatAlign_Lite() {}

void KorvuData::generate_StrSseAacAatDPSM(const SbjData&, std::span<const std::uint8_t>,
                                          std::span<const prot::Point>, DPSMatrix& out) const {
  out.reshape(0, 0);
}

DPSMatrix KorvuData::generate_StrSseAacAatDPSM(const SbjData& sbj,
                                               std::span<const std::uint8_t> sbjSse,
                                               std::span<const prot::Point> sbjPoints) const {
  DPSMatrix m;
  generate_StrSseAacAatDPSM(sbj, sbjSse, sbjPoints, m);
  return m;
}

}  // namespace algos
