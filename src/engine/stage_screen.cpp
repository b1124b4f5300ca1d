// The word-matching screen.
#include "engine/stage_frame.h"

namespace algos {

void KorvuData::screen_WordMatching() {}

bool KorvuData::sbjWordMatchPassed(SbjData& sbj, double x) { return true; }

bool KorvuData::voteTest_WordMatching(SbjData& sbj, const NetVote* vote, double x) const {
  return true;
}

}  // namespace algos
