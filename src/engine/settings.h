#pragma once
// The engine's settings map: the 24 keys with their types and defaults, and the
// overlay of a caller's map on them. KorvuData::setUsrConfigs checks the exact type
// of the first 22 keys (in table order) and copies them into the fields of the same
// names; setScoringSteps does the same for the two fragment-step keys.
#include <array>
#include <string_view>

#include "zu/settings.h"

namespace algos {

// The keys in the order they are checked.
inline constexpr std::array<std::string_view, 24> kSettingKeys = {
    "using_memCache", "keeping_sbjCAs", "quickListMode",  "normBySbj",
    "normByAvg",      "normLen_usr",    "d0_usr",         "wordSize",
    "numThreads",     "evalCut",        "tmScoreCut",     "briefListSize",
    "detailListSize", "making_pssm",    "pssmEvalCut",    "swpFile",
    "runningMode",    "minorFiltersMode", "using_ML",     "filterDp",
    "refineDp",       "orderBy",        "scoringStep_filter", "scoringStep_final"};

// The 24 keys with their defaults.
zu::SettingsMap DefaultSettings();

// defaults with every key that usr also holds replaced by usr's value (type
// included); keys of usr that defaults lacks are ignored. Neither map changes.
zu::SettingsMap OverlaySettings(const zu::SettingsMap& defaults, const zu::SettingsMap& usr);

}  // namespace algos
