// Position-specific profiles of the query.
#include "engine/records.h"

namespace algos {

void KorvuData::generatePPMs(float) {}
ProbMatrix KorvuData::qryPPM(const std::vector<CountTable>&) { return {}; }
void KorvuData::generatePSSMs() {}
KorvuData::SbjsCodeProps KorvuData::totalSbjsCodeProps() const { return {}; }

}  // namespace algos
