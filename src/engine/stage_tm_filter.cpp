// TM-score filter and the engine's TM-score wrappers.
#include "engine/records.h"

namespace algos {

void KorvuData::filter_SseAatAlign_TMScore(std::int16_t) {}

float KorvuData::tmScore_Quick(SbjData&, std::int16_t, std::uint8_t, std::uint8_t, bool) const {
  return 0.0f;
}

float KorvuData::tmScore_Test(SbjData&, std::span<const prot::Point>, const zu::Ints&, std::int16_t,
                              const zu::Ints&, std::int16_t, std::uint8_t, std::uint8_t,
                              bool) const {
  return 0.0f;
}

void KorvuData::tmScore_Final(SbjData&, std::span<const prot::Point>, std::span<const prot::Point>,
                              std::int16_t) const {}

std::vector<float> KorvuData::conservProfile() const { return {}; }

}  // namespace algos
