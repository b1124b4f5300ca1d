// The initial alignment stage.
#include "engine/stage_frame.h"

namespace algos {

void KorvuData::screen_InitAlign() {}

bool KorvuData::korvuSeqAlign(SbjData& sbj, std::int32_t open, std::int32_t ext) { return false; }

bool KorvuData::sseSeqAlign(SbjData& sbj, std::int32_t open, std::int32_t ext) { return false; }

bool KorvuData::voteTest_InitAlign(SbjData& sbj, const NetVote* vote, double x) const {
  return true;
}

}  // namespace algos
