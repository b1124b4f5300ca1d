/*
 * Checks a settings map and copies its values into KorvuData fields. Each KeyRule binds a key to
 * its error text and to a store instance fixed to one member, so a single call both checks a
 * value's type and assigns it. applyRules walks one table in order and stops at the first missing
 * or mistyped key, putting that key's message in errMsg; fields of earlier keys stay written.
 * DefaultSettings gives every key a value of the exact type its rule expects, and OverlaySettings
 * lets a caller's map replace those values.
 */
#include "engine/settings.h"

#include <cstdint>
#include <string>

#include "engine/records.h"

namespace algos {

namespace {

// One checked key: where its value goes and what a wrong type says.
struct KeyRule {
  // Looked up directly in the map; the literals have static storage, which lets the tables be
  // constexpr.
  std::string_view key;
  std::string_view message;
  // Stores the value when it carries the key's type; false otherwise.
  bool (*apply)(KorvuData&, const zu::SettingValue&);
};

// Field is a pointer to a KorvuData member and T the exact alternative it accepts, so one instance
// exists per key.
template <typename T, auto Field>
bool store(KorvuData& kd, const zu::SettingValue& v) {
  // get_if matches the exact stored type with no conversion: a float given for evalCut, which
  // expects a double, is rejected.
  const T* p = std::get_if<T>(&v);
  if (!p) return false;
  kd.*Field = *p;
  return true;
}

using std::int16_t;
using std::int64_t;
using std::uint8_t;

// Table order decides which message wins: if both wordSize and orderBy are wrong, errMsg names
// wordSize and orderBy is never checked.
constexpr KeyRule kRules[] = {
    {"using_memCache", "Error: 'using_memCache' must be a boolean value.",
     store<bool, &KorvuData::using_memCache>},
    {"keeping_sbjCAs", "Error: 'keeping_sbjCAs' must be a boolean value.",
     store<bool, &KorvuData::keeping_sbjCAs>},
    {"quickListMode", "Error: 'quickListMode' must be a boolean value.",
     store<bool, &KorvuData::quickListMode>},
    {"normBySbj", "Error: 'normBySbj' must be a boolean value.",
     store<bool, &KorvuData::normBySbj>},
    {"normByAvg", "Error: 'normByAvg' must be a boolean value.",
     store<bool, &KorvuData::normByAvg>},
    {"normLen_usr", "Error: 'normLen_usr' must be a float32 value.",
     store<float, &KorvuData::normLen_usr>},
    {"d0_usr", "Error: 'd0_usr' must be a float32 value.", store<float, &KorvuData::d0_usr>},
    {"wordSize", "Error: 'wordSize' must be an int16 value.",
     store<int16_t, &KorvuData::wordSize>},
    {"numThreads", "Error: 'numThreads' must be an int value.",
     store<int64_t, &KorvuData::numThreads>},
    {"evalCut", "Error: 'evalCut' must be a float64 value.", store<double, &KorvuData::evalCut>},
    {"tmScoreCut", "Error: 'tmScoreCut' must be a float32 value.",
     store<float, &KorvuData::tmScoreCut>},
    {"briefListSize", "Error: 'briefListSize' must be an int value.",
     store<int64_t, &KorvuData::briefListSize>},
    {"detailListSize", "Error: 'detailListSize' must be an int value.",
     store<int64_t, &KorvuData::detailListSize>},
    {"making_pssm", "Error: 'making_pssm' must be an boolean value.",
     store<bool, &KorvuData::making_pssm>},
    {"pssmEvalCut", "Error: 'pssmEvalCut' must be a float64 value.",
     store<double, &KorvuData::pssmEvalCut>},
    {"swpFile", "Error: 'swpFile' must be a string.", store<std::string, &KorvuData::swpFile>},
    {"runningMode", "Error: 'runningMode' must be a byte value.",
     store<uint8_t, &KorvuData::runningMode>},
    {"minorFiltersMode", "Error: 'minorFiltersMode' must be a byte value.",
     store<uint8_t, &KorvuData::minorFiltersMode>},
    {"using_ML", "Error: 'using_ML' must be a boolean value.", store<bool, &KorvuData::using_ML>},
    {"filterDp", "Error: 'filterDp' must be a byte value.", store<uint8_t, &KorvuData::filterDp>},
    {"refineDp", "Error: 'refineDp' must be a byte value.", store<uint8_t, &KorvuData::refineDp>},
    {"orderBy", "Error: 'orderBy' must be a byte value.", store<uint8_t, &KorvuData::orderBy>},
};

// Kept apart so the two fragment steps are applied by their own call, setScoringSteps.
constexpr KeyRule kStepRules[] = {
    {"scoringStep_filter", "Error: 'scoringStep_filter' must be an int16 value.",
     store<int16_t, &KorvuData::scoringStep_filter>},
    {"scoringStep_final", "Error: 'scoringStep_final' must be an int16 value.",
     store<int16_t, &KorvuData::scoringStep_final>},
};

// Applies the rules in order; a missing key counts as a wrong type.
template <std::size_t N>
bool applyRules(KorvuData& kd, const zu::SettingsMap& settings, const KeyRule (&rules)[N]) {
  for (const KeyRule& r : rules) {
    auto it = settings.find(r.key);
    // A missing key and a wrongly typed value produce the same message.
    if (it == settings.end() || !r.apply(kd, it->second)) {
      // There is no rollback: fields set by earlier rules in the same table keep their new values.
      kd.errMsg = std::string(r.message);
      return false;
    }
  }
  return true;
}

}  // namespace

// The typed literals fix each default's type to what its rule checks, such as 0.15f (float) for
// tmScoreCut against 10.0 (double) for evalCut.
zu::SettingsMap DefaultSettings() {
  using std::int16_t;
  using std::int64_t;
  using std::uint8_t;
  return zu::SettingsMap{
      {"using_memCache", false},
      {"keeping_sbjCAs", false},
      {"quickListMode", false},
      {"normBySbj", false},
      {"normByAvg", false},
      {"normLen_usr", 0.0f},
      {"d0_usr", 0.0f},
      {"wordSize", int16_t{6}},
      {"numThreads", int64_t{1}},
      {"evalCut", 10.0},
      {"tmScoreCut", 0.15f},
      {"briefListSize", int64_t{500}},
      {"detailListSize", int64_t{500}},
      {"making_pssm", false},
      {"pssmEvalCut", 0.002},
      {"swpFile", std::string()},
      {"runningMode", uint8_t{0}},
      {"minorFiltersMode", uint8_t{2}},
      {"using_ML", true},
      {"filterDp", uint8_t{0}},
      {"refineDp", uint8_t{0}},
      {"orderBy", uint8_t{1}},
      {"scoringStep_filter", int16_t{56}},
      {"scoringStep_final", int16_t{8}},
  };
}

zu::SettingsMap OverlaySettings(const zu::SettingsMap& defaults, const zu::SettingsMap& usr) {
  // Starting from a copy of defaults means the result holds exactly the default keys.
  zu::SettingsMap out = defaults;
  for (auto& [key, value] : out) {
    auto it = usr.find(key);
    // The user's value replaces the default's type as well, so a mistyped user value passes the
    // overlay and fails later in applyRules.
    if (it != usr.end()) value = it->second;
  }
  return out;
}

// Only the first table of keys; the two step keys need setScoringSteps.
bool KorvuData::setUsrConfigs(const zu::SettingsMap& settings) {
  return applyRules(*this, settings, kRules);
}

bool KorvuData::setScoringSteps(const zu::SettingsMap& settings) {
  return applyRules(*this, settings, kStepRules);
}

}  // namespace algos
