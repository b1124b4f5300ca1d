#pragma once
// The settings the front end sends to a search: all 22 keys with its defaults.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "zu/settings.h"

namespace korvu_test {

inline zu::SettingsMap FrontSettings(bool ml = true, std::int64_t threads = 1) {
  return zu::SettingsMap{
      {"using_memCache", true},       {"normLen_usr", 0.0f},
      {"d0_usr", 0.0f},               {"normBySbj", false},
      {"normByAvg", false},           {"keeping_sbjCAs", false},
      {"making_pssm", false},         {"quickListMode", false},
      {"wordSize", std::int16_t{5}},  {"numThreads", threads},
      {"evalCut", 1.0},               {"tmScoreCut", 0.15f},
      {"briefListSize", std::int64_t{500}}, {"detailListSize", std::int64_t{500}},
      {"pssmEvalCut", 0.05},          {"swpFile", std::string()},
      {"using_ML", ml},               {"filterDp", std::uint8_t{0}},
      {"refineDp", std::uint8_t{0}},  {"runningMode", std::uint8_t{0}},
      {"minorFiltersMode", std::uint8_t{2}}, {"orderBy", std::uint8_t{1}},
  };
}

// s with the given keys set (added or replaced).
inline zu::SettingsMap With(zu::SettingsMap s, std::initializer_list<std::pair<const std::string, zu::SettingValue>> kv) {
  for (const auto& [k, v] : kv) s[k] = v;
  return s;
}

}  // namespace korvu_test
