#pragma once
// The search program's option values, given flags and run targets, and the fixed
// texts of its start-up (program name, rules, hit-list header, banners).
//
// One Options record per run, filled by ProcessArgs, completed by CheckSettings and
// read by the run flow and the result output, all on the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korvu2 {

struct Options {
  // Run targets.
  std::string qryPath;      // first positional argument, unchanged
  std::vector<std::string> sbjPatterns;  // further positional arguments, in order
  std::string targetDb;     // value of -db, trimmed

  // Option values with their defaults.
  bool q = false;       // quick list and short banner
  bool v = false;       // repeat the list header every 100 positions
  double e = 1.0;       // e-value cut (evalCut) once the check has run; +inf for none
  double C = 0.5;       // confidence-score cut of the output
  double pC = 1.0;      // pC-value cut of the output
  float d = 0.0f;       // user d0
  std::int16_t w = 5;   // word size
  std::int64_t t = 0;   // threads; the check turns 0 into the processor count
  std::int8_t mode = 0;
  std::int8_t f = 2;
  std::int8_t orderby = 1;
  bool nmsbj = false;
  bool nmavg = false;
  float nmusr = 0.0f;
  bool sa = true;
  bool mat = false;
  bool mem = true;
  bool ml = true;
  float tmcut = 0.15f;
  std::int64_t brief = 500;
  std::int64_t detail = 500;
  std::string fdp = "nw";  // trimmed, lower case
  std::string rdp = "nw";
  std::string Sout;      // superposition folder (the check may leave it as given)
  std::string html;      // HTML result folder
  std::string jsmol;     // after the check with -html: the JSmol location (a URL)
  std::string pssm_out;  // after the check: the PSSM name pattern "stem-|ext"
  std::string pssmStem, pssmExt;  // the two parts of the pattern, set with it
  double pssm_pC = 0.05;
  std::string swp;

  // Given flags: true once the option is on the command line, whatever its value.
  bool C_given = false;
  bool pC_given = false;
  bool mem_given = false;
  bool Sout_given = false;
  bool html_given = false;
  bool pssm_out_given = false;
  bool swp_given = false;
  bool brief_changed = false;  // -brief given with a value other than 500

  // Numeric options whose text is no number of their kind, or a number their value
  // cannot hold; the check refuses them at the option's own step. NotWhole: a number
  // not written as a whole one ("10.9", "1e2") where a whole one is needed.
  enum class ValueFault : std::uint8_t { NotANumber, NotWhole, OutOfRange };
  struct BadValue {
    ValueFault fault;
    std::string text;  // the trimmed text (a valid decimal number when out of range)
  };
  std::map<std::string, BadValue, std::less<>> badValues;
};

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
