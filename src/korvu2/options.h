#pragma once
// The search program's options: the record of their values, the one table that names
// each option with its kind and its default, and the reading of a command line.
//
// One Options record per run, filled by ProcessArgs, completed by CheckSettings and
// read by the run flow and the result output, all on the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zu/cmdargs.h"

namespace korvu2 {

struct Options {
  // The option values start at their defaults from the option table.
  Options();

  // Run targets.
  std::string qryPath;      // first positional argument, unchanged
  std::vector<std::string> sbjPatterns;  // further positional arguments, in order
  std::string targetDb;     // value of -db, trimmed

  // Option values.
  bool q{};       // quick list and short banner
  bool v{};       // repeat the list header every 100 positions
  double e{};     // e-value cut (evalCut) once the check has run; +inf for none
  double C{};     // confidence-score cut of the output
  double pC{};    // pC-value cut of the output
  float d{};      // user d0
  std::int16_t w{};  // word size
  std::int64_t t{};  // threads; the check turns 0 into the processor count
  std::int8_t mode{};
  std::int8_t f{};
  std::int8_t orderby{};
  bool nmsbj{};
  bool nmavg{};
  float nmusr{};
  bool sa{};
  bool mat{};
  bool mem{};
  bool ml{};
  float tmcut{};
  std::int64_t brief{};
  std::int64_t detail{};
  std::string fdp;  // trimmed, lower case
  std::string rdp;
  std::string Sout;      // superposition folder (the check may leave it as given)
  std::string html;      // HTML result folder
  std::string jsmol;     // after the check with -html: the JSmol location (a URL)
  std::string pssm_out;  // after the check: the PSSM name pattern "stem-|ext"
  std::string pssmStem, pssmExt;  // the two parts of the pattern, set with it
  double pssm_pC{};
  std::string swp;

  // Given flags: true once the option is on the command line, whatever its value.
  bool C_given = false;
  bool pC_given = false;
  bool mem_given = false;
  bool Sout_given = false;
  bool html_given = false;
  bool pssm_out_given = false;
  bool swp_given = false;
  bool brief_changed = false;  // -brief given with a value other than its default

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

// What an option holds, which decides how its text is read and how the help shows it.
enum class OptionKind : std::uint8_t {
  Switch,   // [T/F]: the default unless the text asks for the other value
  Float64,  // [float]
  Float32,  // [float]
  Int64,    // [int]
  Int16,    // [int], saturated when stored
  Int8,     // [int], saturated when stored
  Dp,       // [str]: a dynamic programming algorithm, NW or SW in either case
  Path,     // [str]: a file or folder path (or the JSmol URL), as given
  Flag,     // no value: -h
};

using OptionField = std::variant<std::monostate, bool Options::*, double Options::*, float Options::*,
                                 std::int64_t Options::*, std::int16_t Options::*, std::int8_t Options::*,
                                 std::string Options::*>;

// One option of the program.
struct OptionSpec {
  std::string_view name;  // without the dash
  OptionKind kind;
  OptionField field;      // where its value goes (none for -h)
  bool Options::*given;   // its given flag, or nullptr
  // The text the option reads when it is not given ("" for none); the help shows it as
  // "(default: ...)".
  std::string_view deflt;
  // What the help's default line says instead, when it says more; "" for no line.
  std::optional<std::string_view> shownDefault;
  std::string_view setting;  // the engine's setting of the value, or ""
};

// Every option, in the order of the help screen, -v (not shown there) last; the
// settings check tests the switches in this order.
std::span<const OptionSpec> OptionTable();
// The option of a name, or nullptr.
const OptionSpec* FindOption(std::string_view name);
// The help's kind label of an option ("[int]", "[T/F]", ...; "" for -h).
std::string_view KindLabel(OptionKind kind);

enum class ArgsOutcome { Run, Help, Error };

// Reads the arguments (program path first) into opts and map. Help: fewer than three
// map entries, or -h. Error: an unknown option or -db beside subject files (errText
// holds the message that Bye frames). Writes nothing.
ArgsOutcome ProcessArgs(std::span<const std::string> args, Options& opts, zu::CmdArgsMap& map,
                        std::string& errText);

// Surrounding white space removed (ASCII and the Unicode spaces); NUL is kept.
std::string TrimUnicodeSpace(std::string_view s);

}  // namespace korvu2
