// Finalization and the hit order.
#include "engine/records.h"

namespace algos {

void KorvuData::finalization(std::int16_t) {}
KorvuData::FinalPairs KorvuData::setFinalAlignment(SbjData&) const { return {}; }
void KorvuData::qcScore(SbjData&, std::span<const prot::Point>, std::span<const prot::Point>,
                        std::int16_t, std::int16_t) const {}
void KorvuData::escoreFilter() {}

}  // namespace algos
