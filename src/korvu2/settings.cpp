#include "korvu2/settings.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <tuple>
#include <variant>

#include <fmt/format.h>

#include "korvu2/internal.h"
#include "korvu2/pssm_names.h"
#include "zu/paths.h"
#include "zu/reason.h"
#include "zu/text.h"  // ConsoleText
#include "zu/init.h"

namespace korvu2 {
namespace {

// The check refuses any other value of a switch than T, F (either case) and the bare
// option, which the switch would otherwise read as its default without a word.
bool switchText(const std::string& v) { return v == "T" || v == "t" || v == "F" || v == "f" || zu::IsBareOption(v); }

// The engine's value of one option: its own type, but the small whole numbers go as
// uint8 and the DP algorithms as 0 (NW) or 1 (SW).
struct SettingOf {
  const OptionSpec& s;
  const Options& o;
  zu::SettingValue operator()(std::monostate) const { return false; }
  zu::SettingValue operator()(std::int8_t Options::*f) const { return static_cast<std::uint8_t>(o.*f); }
  zu::SettingValue operator()(std::string Options::*f) const {
    if (s.kind == OptionKind::Dp) return std::uint8_t{o.*f == "sw" ? std::uint8_t{1} : std::uint8_t{0}};
    return o.*f;
  }
  template <class T>
  zu::SettingValue operator()(T Options::*f) const {
    return o.*f;
  }
};

}  // namespace

bool CheckSettings(const zu::CmdArgsMap& map, Options& o, std::string& msg, std::int64_t numProcessors) {
  auto fail = [&](std::string m) {
    msg = std::move(m);
    return false;
  };
  const std::string& nl = zu::Newline;
  // A numeric option whose text was refused: its own message (wholeMessage, where
  // given, for a number that is not whole), or one that says the number is out of range.
  auto bad = [&](std::string_view name, std::string_view message, std::string_view wholeMessage) {
    const auto it = o.badValues.find(name);
    if (it == o.badValues.end()) return false;
    switch (it->second.fault) {
      case Options::ValueFault::NotANumber: msg = message; break;
      case Options::ValueFault::NotWhole: msg = wholeMessage.empty() ? message : wholeMessage; break;
      case Options::ValueFault::OutOfRange:
        msg = fmt::format("Error: Invalid value for option -{}. The value {} is out of range.", name,
                          zu::ConsoleText(it->second.text));
        break;
    }
    return true;
  };
  // True (message set) when the option's text was refused or its value is invalid.
  auto refuse = [&](std::string_view name, const std::string& message, bool invalid,
                    std::string_view wholeMessage = {}) {
    if (bad(name, message, wholeMessage)) return true;
    if (invalid) msg = message;
    return invalid;
  };
  if (o.qryPath.empty()) return fail("Please provide the query structure.");
  if (o.sbjPatterns.empty() && o.targetDb.empty())
    return fail("Please provide the subject structure(s) or a KORVU-formatted target database.");

  constexpr double kNoCut = std::numeric_limits<double>::infinity();
  const std::string eMsg = "Error: Invalid value for option -e. It should be >= 0.0";
  const std::string pCMsg = "Error: Invalid value for option -pC. It should be >= 0.0";
  const std::string CMsg = "Error: Invalid value for option -C. It should be >= 0.0 and <= 1.0.";
  if (map.Has("e")) {
    if (o.C_given || o.pC_given)
      return fail("Error: Options -e cannot be set simultaneously with either -C or -pC.");
    if (refuse("e", eMsg, o.e < 0)) return false;
    // 0 means no cut: every stage test "-log2(p) * x > evalCut" then passes.
    if (o.e == 0) o.e = kNoCut;
  } else if (o.pC_given) {
    if (o.C_given) return fail("Error: Options -C and -pC cannot be set simultaneously.");
    if (refuse("pC", pCMsg, o.pC < 0)) return false;
    // No final cut, so none at the stages either.
    o.e = o.pC == 0 ? kNoCut : o.pC + 1.0;
  } else if (o.C_given) {
    if (refuse("C", CMsg, !(o.C >= 0) || o.C > 1.0)) return false;
    // C = 0 (no threshold) gives +inf, no stage cut.
    o.e = -std::log2(o.C * 0.0009765625);
  }
  const std::string modeMsg = "Error: Invalid value for option -mode." + nl +
                              "It should be >= 0 (1: accurate, 2: balanced, 3: quick, other values: auto).";
  const std::string modeWholeMsg = "Error: Invalid value for option -mode." + nl +
                                   "It should be a whole number >= 0 (1: accurate, 2: balanced, 3: quick, other "
                                   "values: auto).";
  if (map.Has("mode") && refuse("mode", modeMsg, o.mode < 0, modeWholeMsg)) return false;
  const std::string fMsg = "Error: Invalid value for option -f. It should be >= 0 (0: off, 1: on, other values: auto).";
  const std::string fWholeMsg =
      "Error: Invalid value for option -f. It should be a whole number >= 0 (0: off, 1: on, other values: auto).";
  if (map.Has("f") && refuse("f", fMsg, o.f < 0, fWholeMsg)) return false;
  const std::string orderMsg = "Error: Invalid value for option -orderby." + nl +
                               "It should be an integer between 1 and 4." + nl +
                               "1: Conf-score--, 2: TM-score--, 3: sequence identity--, or 4: RMSD++.";
  if (map.Has("orderby") && refuse("orderby", orderMsg, o.orderby < 1 || o.orderby > 4)) return false;
  const std::string wMsg = fmt::format("Error: Invalid value for option -w. It should be between 1 and {}.", 10);
  const std::string wWholeMsg =
      fmt::format("Error: Invalid value for option -w. It should be a whole number between 1 and {}.", 10);
  if (map.Has("w") && refuse("w", wMsg, o.w < 1 || o.w > 10, wWholeMsg)) return false;
  const std::string tMsg = "Error: Invalid value for option -t. It should be >= 0 (0 for using all processors).";
  const std::string tWholeMsg =
      "Error: Invalid value for option -t. It should be a whole number >= 0 (0 for using all processors).";
  if (map.Has("t") && refuse("t", tMsg, o.t < 0, tWholeMsg)) return false;
  const std::string dMsg = "Error: Invalid value for option -d. It should be >= 1.0";
  if (map.Has("d") && refuse("d", dMsg, !(o.d >= 1.0f))) return false;
  for (const OptionSpec& s : OptionTable()) {
    if (s.kind != OptionKind::Switch) continue;
    if (const std::string* v = map.Get(s.name); v && !switchText(TrimUnicodeSpace(*v)))
      return fail("Error: Invalid value for option -" + std::string(s.name) + ". It should be T or F");
  }
  if (map.Has("nmusr") &&
      refuse("nmusr", "Error: Invalid value for option -nmusr. It should be >= 1.0", !(o.nmusr >= 1.0f)))
    return false;
  if (refuse("tmcut", "Error: Invalid value for option -tmcut. It should be >= 0", o.tmcut < 0)) return false;
  if (refuse("brief", "Error: Invalid value for option -brief. It should be >= 0", o.brief < 0,
             "Error: Invalid value for option -brief. It should be a whole number >= 0"))
    return false;
  if (refuse("detail", "Error: Invalid value for option -detail. It should be >= 0", o.detail < 0,
             "Error: Invalid value for option -detail. It should be a whole number >= 0"))
    return false;
  if (o.brief == 0 && o.detail == 0) return fail("Error: Options -brief and -detail cannot be both 0.");
  if (map.Has("fdp") && o.fdp != "nw" && o.fdp != "sw")
    return fail("Error: Invalid setting for option -fdp. Only NW and SW are supported.");
  if (map.Has("rdp") && o.rdp != "nw" && o.rdp != "sw")
    return fail("Error: Invalid setting for option -rdp. Only NW and SW are supported.");
  if (map.Has("swp") && o.detail > 0) {
    if (zu::IsBareOption(o.swp)) return fail("Error: Invalid swap file setting.");
    if (o.swp.empty()) return fail("Error: Invalid setting for option -swp.");
    if (o.mem) {
      if (o.mem_given)
        return fail("Error: Options Swap (-swp) and memory cache (-mem) cannot be enabled simultaneously.");
      o.mem = false;
    }
  }
  if (o.mode > 3) o.mode = 0;
  if (o.t == 0) {
    o.t = numProcessors;
  } else if (o.t > 128 && o.t > 8 * numProcessors) {
    o.t = 8 * numProcessors;
  }
  if (o.nmavg && o.nmusr > 0) return fail("Error: Options -nmavg and -nmusr cannot be set simultaneously.");
  if (map.Has("Sout") && map.Has("html"))
    return fail(
        "Error: Options -Sout and -html cannot be set simultaneously, for the HTML output folder will contain "
        "the superimposition files.");
  // A folder option without a folder would fail only after the whole search.
  if (o.Sout_given && (o.Sout.empty() || zu::IsBareOption(o.Sout)))
    return fail("Error: Invalid setting for option -Sout.");
  if (o.html_given) {
    if (o.html.empty() || zu::IsBareOption(o.html)) return fail("Error: Invalid setting for option -html.");
    if (o.jsmol.empty() || zu::IsBareOption(o.jsmol))
      return fail("Error: Please also specify, via the -jsmol option, the disk path or HTTP(S) URL to the JSmol "
                  "package," +
                  nl + "which is required for displaying 3D structural objects in the HTML output page." + nl + nl +
                  "(URL: \"" + std::string(kJsmolTrialUrl) + "\")");
    // A value that is already a URL (a file URL too) is used as that URL.
    const bool url = StartsWithNoCase(o.jsmol, "http://") || StartsWithNoCase(o.jsmol, "https://") ||
                     StartsWithNoCase(o.jsmol, "file://");
    // A path becomes the absolute one the system resolves it to, also where the package
    // is not there yet; one that cannot be made absolute is refused, since any address
    // written for it would point elsewhere.
    if (!url) {
      const zu::AbsolutePathResult abs = zu::AbsolutePath(o.jsmol);
      if (abs.workingFolder)
        return fail("Error: The path of -jsmol cannot be made absolute, for the working folder cannot be named" +
                    zu::InParens(abs.err) + " - " + zu::ConsoleText(o.jsmol));
      if (abs.path.empty())
        return fail("Error: The path of -jsmol cannot be resolved" + zu::InParens(abs.err) + " - " +
                    zu::ConsoleText(o.jsmol));
      o.jsmol = "file:///" + abs.path;
    }
  }
  if (o.pssm_out_given) {
    if (o.pssm_out.empty() || zu::IsBareOption(o.pssm_out))
      return fail("Error: Invalid setting for option -pssm_out.");
    std::tie(o.pssmStem, o.pssmExt) = PssmNameParts(o.pssm_out);
    o.pssm_out = o.pssmStem + "-|" + o.pssmExt;
  }
  // Checked without -pssm_out too: a value that no run could use is a mistake either way.
  if (refuse("pssm_pC", "Error: Invalid value for option -pssm_pC. It should be >= 0", o.pssm_pC < 0)) return false;
  return true;
}

zu::SettingsMap BuildSettingsMap(const Options& o) {
  zu::SettingsMap m;
  for (const OptionSpec& s : OptionTable())
    if (!s.setting.empty()) m.emplace(s.setting, std::visit(SettingOf{s, o}, s.field));
  m.emplace("keeping_sbjCAs", o.Sout_given || o.html_given);
  m.emplace("making_pssm", !o.pssm_out.empty());
  return m;
}

}  // namespace korvu2
