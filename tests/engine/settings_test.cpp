#include "engine/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/records.h"

namespace algos {
namespace {

using zu::SettingsMap;
using zu::SettingValue;

// Every key: a value of its own type that differs from the default, a value of a
// wrong type, the message, and how to read the field back.
struct KeyCase {
  const char* key;
  SettingValue good;
  SettingValue wrong;
  const char* message;
  bool (*stored)(const KorvuData&);
};

const KeyCase kKeyCases[] = {
    {"using_memCache", true, std::int64_t{1}, "Error: 'using_memCache' must be a boolean value.",
     [](const KorvuData& k) { return k.using_memCache; }},
    {"keeping_sbjCAs", true, std::uint8_t{1}, "Error: 'keeping_sbjCAs' must be a boolean value.",
     [](const KorvuData& k) { return k.keeping_sbjCAs; }},
    {"quickListMode", true, std::string("true"), "Error: 'quickListMode' must be a boolean value.",
     [](const KorvuData& k) { return k.quickListMode; }},
    {"normBySbj", true, 1.0, "Error: 'normBySbj' must be a boolean value.",
     [](const KorvuData& k) { return k.normBySbj; }},
    {"normByAvg", true, 1.0f, "Error: 'normByAvg' must be a boolean value.",
     [](const KorvuData& k) { return k.normByAvg; }},
    {"normLen_usr", 120.5f, 120.5, "Error: 'normLen_usr' must be a float32 value.",
     [](const KorvuData& k) { return k.normLen_usr == 120.5f; }},
    {"d0_usr", 3.5f, std::int64_t{3}, "Error: 'd0_usr' must be a float32 value.",
     [](const KorvuData& k) { return k.d0_usr == 3.5f; }},
    {"wordSize", std::int16_t{4}, std::int64_t{4}, "Error: 'wordSize' must be an int16 value.",
     [](const KorvuData& k) { return k.wordSize == 4; }},
    {"numThreads", std::int64_t{8}, std::int16_t{8}, "Error: 'numThreads' must be an int value.",
     [](const KorvuData& k) { return k.numThreads == 8; }},
    {"evalCut", 0.5, std::int64_t{10}, "Error: 'evalCut' must be a float64 value.",
     [](const KorvuData& k) { return k.evalCut == 0.5; }},
    {"tmScoreCut", 0.3f, 0.3, "Error: 'tmScoreCut' must be a float32 value.",
     [](const KorvuData& k) { return k.tmScoreCut == 0.3f; }},
    {"briefListSize", std::int64_t{7}, 7.0, "Error: 'briefListSize' must be an int value.",
     [](const KorvuData& k) { return k.briefListSize == 7; }},
    {"detailListSize", std::int64_t{0}, std::uint8_t{0}, "Error: 'detailListSize' must be an int value.",
     [](const KorvuData& k) { return k.detailListSize == 0; }},
    {"making_pssm", true, std::int16_t{1}, "Error: 'making_pssm' must be an boolean value.",
     [](const KorvuData& k) { return k.making_pssm; }},
    {"pssmEvalCut", 3.0, 3.0f, "Error: 'pssmEvalCut' must be a float64 value.",
     [](const KorvuData& k) { return k.pssmEvalCut == 3.0; }},
    {"swpFile", std::string("x.swp"), false, "Error: 'swpFile' must be a string.",
     [](const KorvuData& k) { return k.swpFile == "x.swp"; }},
    {"runningMode", std::uint8_t{3}, std::int64_t{3}, "Error: 'runningMode' must be a byte value.",
     [](const KorvuData& k) { return k.runningMode == 3; }},
    {"minorFiltersMode", std::uint8_t{0}, std::int16_t{0}, "Error: 'minorFiltersMode' must be a byte value.",
     [](const KorvuData& k) { return k.minorFiltersMode == 0; }},
    {"using_ML", false, std::string(""), "Error: 'using_ML' must be a boolean value.",
     [](const KorvuData& k) { return !k.using_ML; }},
    {"filterDp", std::uint8_t{1}, true, "Error: 'filterDp' must be a byte value.",
     [](const KorvuData& k) { return k.filterDp == 1; }},
    {"refineDp", std::uint8_t{1}, 1.0f, "Error: 'refineDp' must be a byte value.",
     [](const KorvuData& k) { return k.refineDp == 1; }},
    {"orderBy", std::uint8_t{3}, std::int64_t{3}, "Error: 'orderBy' must be a byte value.",
     [](const KorvuData& k) { return k.orderBy == 3; }},
    {"scoringStep_filter", std::int16_t{100}, std::int64_t{100},
     "Error: 'scoringStep_filter' must be an int16 value.",
     [](const KorvuData& k) { return k.scoringStep_filter == 100; }},
    {"scoringStep_final", std::int16_t{4}, std::uint8_t{4},
     "Error: 'scoringStep_final' must be an int16 value.",
     [](const KorvuData& k) { return k.scoringStep_final == 4; }},
};

bool isStepKey(std::string_view key) { return key.rfind("scoringStep_", 0) == 0; }

// Runs both checks the way the engine entry does: the 22 keys, then the two steps.
bool applyAll(KorvuData& kd, const SettingsMap& usr) {
  const SettingsMap s = OverlaySettings(DefaultSettings(), usr);
  return kd.setUsrConfigs(s) && kd.setScoringSteps(s);
}

TEST(EngineSettings, EveryKeyStoresItsTypeAndRejectsOthers) {
  ASSERT_EQ(std::size(kKeyCases), kSettingKeys.size());
  for (std::size_t i = 0; i < std::size(kKeyCases); ++i) {
    const KeyCase& c = kKeyCases[i];
    SCOPED_TRACE(c.key);
    EXPECT_EQ(kSettingKeys[i], c.key);  // the table follows the check order
    {
      KorvuData kd;
      ASSERT_TRUE(applyAll(kd, {{c.key, c.good}})) << kd.errMsg;
      EXPECT_TRUE(c.stored(kd));
      EXPECT_EQ(kd.errMsg, "");
    }
    {
      KorvuData kd;
      EXPECT_FALSE(applyAll(kd, {{c.key, c.wrong}}));
      EXPECT_EQ(kd.errMsg, c.message);
      // The 22 checked keys never report through the step check and vice versa.
      KorvuData only;
      const SettingsMap s = OverlaySettings(DefaultSettings(), {{c.key, c.wrong}});
      EXPECT_EQ(only.setUsrConfigs(s), isStepKey(c.key));
    }
  }
}

TEST(EngineSettings, EmptyMapGivesTheDefaults) {
  KorvuData kd;
  kd.numThreads = 99;  // proves the value comes from the map
  ASSERT_TRUE(applyAll(kd, {}));
  EXPECT_FALSE(kd.using_memCache);
  EXPECT_FALSE(kd.keeping_sbjCAs);
  EXPECT_FALSE(kd.quickListMode);
  EXPECT_FALSE(kd.normBySbj);
  EXPECT_FALSE(kd.normByAvg);
  EXPECT_EQ(kd.normLen_usr, 0.0f);
  EXPECT_EQ(kd.d0_usr, 0.0f);
  EXPECT_EQ(kd.wordSize, 6);
  EXPECT_EQ(kd.numThreads, 1);
  EXPECT_EQ(kd.evalCut, 10.0);
  EXPECT_EQ(kd.tmScoreCut, 0.15f);
  EXPECT_EQ(kd.briefListSize, 500);
  EXPECT_EQ(kd.detailListSize, 500);
  EXPECT_FALSE(kd.making_pssm);
  EXPECT_EQ(kd.pssmEvalCut, 0.002);
  EXPECT_EQ(kd.swpFile, "");
  EXPECT_EQ(kd.runningMode, 0);
  EXPECT_EQ(kd.minorFiltersMode, 2);
  EXPECT_TRUE(kd.using_ML);
  EXPECT_EQ(kd.filterDp, 0);
  EXPECT_EQ(kd.refineDp, 0);
  EXPECT_EQ(kd.orderBy, 1);
  EXPECT_EQ(kd.scoringStep_filter, 56);
  EXPECT_EQ(kd.scoringStep_final, 8);
  EXPECT_EQ(DefaultSettings().size(), 24u);
}

TEST(EngineSettings, FirstWrongKeyInCheckOrderWins) {
  struct Case {
    const char* name;
    SettingsMap usr;
    const char* message;
  };
  const Case cases[] = {
      {"wordSize and using_memCache",
       {{"wordSize", std::int64_t{6}}, {"using_memCache", std::int64_t{0}}},
       "Error: 'using_memCache' must be a boolean value."},
      {"orderBy and evalCut", {{"orderBy", 1.0}, {"evalCut", 10.0f}},
       "Error: 'evalCut' must be a float64 value."},
      {"step keys come last", {{"scoringStep_final", 8.0}, {"refineDp", 1.0}},
       "Error: 'refineDp' must be a byte value."},
      {"filter step before final step",
       {{"scoringStep_final", 8.0}, {"scoringStep_filter", 56.0}},
       "Error: 'scoringStep_filter' must be an int16 value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KorvuData kd;
    EXPECT_FALSE(applyAll(kd, c.usr));
    EXPECT_EQ(kd.errMsg, c.message);
  }
}

TEST(EngineSettings, FieldsBeforeTheFailureKeepTheirValues) {
  KorvuData kd;
  EXPECT_FALSE(applyAll(kd, {{"using_memCache", true}, {"wordSize", std::int64_t{3}}}));
  EXPECT_TRUE(kd.using_memCache);
  EXPECT_EQ(kd.wordSize, 6);  // never stored
}

TEST(EngineSettings, UnknownKeysAreIgnoredAndTheCallersMapIsUntouched) {
  const SettingsMap usr{{"targetDb", 12.0}, {"nonsense", std::string("x")}, {"evalCut", 0.25}};
  const SettingsMap copy = usr;
  const SettingsMap s = OverlaySettings(DefaultSettings(), usr);
  EXPECT_EQ(s.size(), 24u);
  EXPECT_EQ(s.count("nonsense"), 0u);
  EXPECT_EQ(usr, copy);
  KorvuData kd;
  ASSERT_TRUE(kd.setUsrConfigs(s)) << kd.errMsg;
  EXPECT_EQ(kd.evalCut, 0.25);
}

TEST(EngineSettings, FragmentStepsTakeTheKeysOnlyInAccurateMode) {
  struct Case {
    std::uint8_t mode;
    std::int16_t filter, final;
  };
  const Case cases[] = {{1, 100, 4}, {2, 320, 32}, {3, 320, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    KorvuData kd;
    ASSERT_TRUE(applyAll(kd, {{"scoringStep_filter", std::int16_t{100}},
                              {"scoringStep_final", std::int16_t{4}}}));
    kd.runningMode = c.mode;  // as initialisation fixes it
    EXPECT_EQ(kd.filterStep(), c.filter);
    EXPECT_EQ(kd.finalStep(), c.final);
  }
  KorvuData defaults;
  ASSERT_TRUE(applyAll(defaults, {}));
  defaults.runningMode = 1;
  EXPECT_EQ(defaults.filterStep(), 56);
  EXPECT_EQ(defaults.finalStep(), 8);
}

TEST(EngineSettings, MissingKeyInAnUnoverlaidMapIsAWrongType) {
  KorvuData kd;
  SettingsMap s = DefaultSettings();
  s.erase("tmScoreCut");
  EXPECT_FALSE(kd.setUsrConfigs(s));
  EXPECT_EQ(kd.errMsg, "Error: 'tmScoreCut' must be a float32 value.");
}

}  // namespace
}  // namespace algos
