#pragma once
// The fixed texts of the search program's start-up: program name, rules, hit-list
// header and banners.
#include <string>

namespace korvu2 {

// Texts fixed at start-up.
struct ProgramTexts {
  std::string programName;  // "./korvu2" (".\korvu2.exe" on Windows)
  std::string pathSeparator;
  std::string doubleRule;  // 80 "=" and the line end
  std::string singleRule;  // 80 "-" and the line end
  std::string hitListHeader;
  std::string bigBanner;
  std::string shortBanner;
  std::string version;    // the project version
  std::string buildDate;  // eight digits
};

// The texts for a version and a build date ("2026-12-15" or "20261215").
ProgramTexts MakeProgramTexts(const std::string& version, const std::string& buildDate);

}  // namespace korvu2
