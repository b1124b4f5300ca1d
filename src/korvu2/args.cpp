#include "korvu2/args.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "engine/swap.h"
#include "korvu2/console.h"
#include "korvu2/html.h"
#include "korvu2/output_guard.h"
#include "tdb/layout.h"
#include "zu/convert.h"
#include "zu/files.h"
#include "zu/init.h"

namespace korvu2 {
namespace {

// A publicly reachable copy of the viewer package that users may try.
constexpr std::string_view kJsmolTrialUrl = "https://chemapps.stolaf.edu/jmol/jsmol";

// Length of the UTF-8 white space that starts s (0 when none): ASCII blanks, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (i + 2 >= s.size()) return 0;
  const unsigned c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
  return 0;
}

// Length of the UTF-8 white space that ends s[0, end) (0 when none).
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (end >= n && spaceAt(s, end - n) == n) return n;
  }
  return 0;
}

// Opt-in switch: true only for "T", "t" and the bare-option value.
bool optIn(const std::string& v) { return v == "T" || v == "t" || zu::IsBareOption(v); }
// Opt-out switch: false only for "F" and "f".
bool optOut(const std::string& v) { return !(v == "F" || v == "f"); }

// The [T/F] options, in the order of the help text (-v, not listed there, last). The
// check refuses any other value than T, F (either case) and the bare option, which
// the two switch kinds above would otherwise read as on or off without a word.
constexpr std::string_view kSwitchNames[] = {"mem", "q", "sa", "mat", "nmsbj", "nmavg", "ml", "v"};

bool switchText(const std::string& v) { return v == "T" || v == "t" || v == "F" || v == "f" || zu::IsBareOption(v); }

// The kinds of number the numeric options hold.
enum class NumKind { F64, F32, I64, I16, I8 };

std::optional<NumKind> numKindOf(std::string_view name) {
  static constexpr std::pair<std::string_view, NumKind> kKinds[] = {
      {"e", NumKind::F64},      {"C", NumKind::F64},     {"pC", NumKind::F64},   {"pssm_pC", NumKind::F64},
      {"d", NumKind::F32},      {"nmusr", NumKind::F32}, {"tmcut", NumKind::F32}, {"brief", NumKind::I64},
      {"detail", NumKind::I64}, {"t", NumKind::I64},   {"w", NumKind::I16},    {"mode", NumKind::I8},
      {"f", NumKind::I8},       {"orderby", NumKind::I8}};
  for (const auto& [n, k] : kKinds)
    if (n == name) return k;
  return std::nullopt;
}

bool wholeNumberSyntax(std::string_view v) {
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
  if (v.empty()) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

// The strict test of a numeric option's text, beside the loose conversion that stores
// it: a text that is no number (the bare option, "abc", "nan", "0,1", "1e3" for a whole
// number) would otherwise be read as 0 or as its leading digits.
std::optional<Options::ValueFault> numberFault(NumKind kind, const std::string& v) {
  using F = Options::ValueFault;
  if (kind == NumKind::I64 || kind == NumKind::I16 || kind == NumKind::I8) {
    if (!wholeNumberSyntax(v)) return zu::IsDecimalText(v) ? F::NotWhole : F::NotANumber;
    // Narrow kinds saturate when stored, so only int64 overflow is out of range.
    if (!zu::ParseInt64(v)) return F::OutOfRange;
    return std::nullopt;
  }
  if (!zu::IsDecimalText(v)) return F::NotANumber;
  const std::optional<double> x = zu::ParseF64(v);
  if (!x) return F::OutOfRange;
  // A number too small for float64 reads as 0, which would mean "no cut".
  if (*x == 0 && v.substr(0, v.find_first_of("eE")).find_first_of("123456789") != std::string::npos)
    return F::OutOfRange;
  if (kind == NumKind::F32 && std::fabs(*x) > double(std::numeric_limits<float>::max())) return F::OutOfRange;
  return std::nullopt;
}

// Int of a checked whole number, saturated to T instead of keeping its low bits.
template <class T>
T saturatedInt(const std::string& v) {
  const std::int64_t x = zu::Int(v);
  if (x < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  if (x > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool hasPrefixNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return lower(std::string(s.substr(0, prefix.size()))) == prefix;
}

// The option names of the program (without the dash).
constexpr std::string_view kOptionNames[] = {
    "q",     "v",     "e",     "C",     "pC",  "d",   "w",     "t",      "db",       "mode",    "f",
    "orderby", "nmsbj", "nmavg", "nmusr", "sa", "mat", "mem", "ml", "tmcut", "brief", "detail",
    "fdp",   "rdp",   "Sout",  "html",  "jsmol", "pssm_out", "pssm_pC", "swp", "h"};

bool knownOption(std::string_view name) {
  for (std::string_view n : kOptionNames)
    if (n == name) return true;
  return false;
}

// Stores one known option's trimmed value.
void storeOption(const std::string& name, const std::string& v, Options& o) {
  if (const std::optional<NumKind> kind = numKindOf(name)) {
    if (const auto fault = numberFault(*kind, v)) o.badValues[name] = {*fault, v};
  }
  if (name == "q") o.q = optIn(v);
  else if (name == "v") o.v = optIn(v);
  else if (name == "e") o.e = zu::Float64(v);
  else if (name == "C") o.C = zu::Float64(v), o.C_given = true;
  else if (name == "pC") o.pC = zu::Float64(v), o.pC_given = true;
  else if (name == "d") o.d = zu::Float32(v);
  else if (name == "w") o.w = saturatedInt<std::int16_t>(v);
  else if (name == "t") o.t = zu::Int(v);
  else if (name == "mode") o.mode = saturatedInt<std::int8_t>(v);
  else if (name == "f") o.f = saturatedInt<std::int8_t>(v);
  else if (name == "orderby") o.orderby = saturatedInt<std::int8_t>(v);
  else if (name == "nmsbj") o.nmsbj = optIn(v);
  else if (name == "nmavg") o.nmavg = optIn(v);
  else if (name == "nmusr") o.nmusr = zu::Float32(v);
  else if (name == "sa") o.sa = optOut(v);
  else if (name == "mat") o.mat = optIn(v);
  else if (name == "mem") o.mem = optOut(v), o.mem_given = true;
  else if (name == "ml") o.ml = optOut(v);
  else if (name == "tmcut") o.tmcut = zu::Float32(v);
  else if (name == "brief") {
    o.brief = zu::Int(v);
    o.brief_changed = o.brief != 500;
  } else if (name == "detail") o.detail = zu::Int(v);
  else if (name == "fdp") o.fdp = lower(v);
  else if (name == "rdp") o.rdp = lower(v);
  else if (name == "Sout") o.Sout = v, o.Sout_given = true;
  else if (name == "html") o.html = v, o.html_given = true;
  else if (name == "jsmol") o.jsmol = v;
  else if (name == "pssm_out") o.pssm_out = v, o.pssm_out_given = true;
  else if (name == "pssm_pC") o.pssm_pC = zu::Float64(v);
  else if (name == "swp") o.swp = v, o.swp_given = true;
}

std::string pad(std::string_view s, std::size_t w) {
  std::string out(s);
  if (out.size() < w) out.resize(w, ' ');
  return out;
}

// One entry of the options list. A name longer than 7 characters pushes its kind to
// the start of the default line.
struct HelpEntry {
  std::string_view name, kind;
  std::initializer_list<std::string_view> text;
  std::string_view deflt;
  std::initializer_list<std::string_view> notes = {};
};

std::string helpEntry(const HelpEntry& e) {
  const bool longName = e.name.size() > 7;
  std::string t;
  bool first = true;
  for (std::string_view line : e.text) {
    if (first) {
      t += "  " + (longName ? pad(e.name, 17) : pad(e.name, 8) + pad(e.kind, 9)) + std::string(line) + "\n";
      first = false;
    } else {
      t += std::string(19, ' ') + std::string(line) + "\n";
    }
  }
  if (!e.deflt.empty()) {
    t += (longName ? std::string(10, ' ') + pad(e.kind, 8) : std::string(18, ' ')) + std::string(e.deflt) + "\n";
  }
  for (std::string_view n : e.notes) t += std::string(18, ' ') + std::string(n) + "\n";
  return t;
}

}  // namespace

std::string TrimUnicodeSpace(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    const std::size_t n = spaceAt(s.substr(0, e), b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    const std::size_t n = spaceBefore(s.substr(b, e - b), e - b);
    if (n == 0) break;
    e -= n;
  }
  return std::string(s.substr(b, e - b));
}

ArgsOutcome ProcessArgs(std::span<const std::string> args, Options& opts, zu::CmdArgsMap& map,
                        std::string& errText) {
  std::optional<zu::CmdArgsMap> m = zu::GetCmdArgsMap(args);
  const std::int64_t count = m ? static_cast<std::int64_t>(m->Positional.size() + m->Options.size()) : 0;
  if (count < 3) return ArgsOutcome::Help;
  map = std::move(*m);
  if (const std::string* q = map.At(1)) opts.qryPath = *q;
  for (std::int64_t i = 2; i <= count; ++i) {
    if (const std::string* s = map.At(i)) opts.sbjPatterns.push_back(*s);
  }
  // Empty arguments at the end name nothing.
  while (!opts.sbjPatterns.empty() && opts.sbjPatterns.back().empty()) opts.sbjPatterns.pop_back();

  // Which single outcome a command line with several faults shows: help first, then
  // an unknown option (in byte order of the names), then the -db conflict.
  if (map.Has("h")) return ArgsOutcome::Help;
  for (const auto& [name, value] : map.Options) {
    if (!knownOption(name)) {
      errText = "Error: Unknown parameter -" + name + ".";
      return ArgsOutcome::Error;
    }
  }
  for (const auto& [name, value] : map.Options) {
    const std::string v = TrimUnicodeSpace(value);
    if (name == "db") {
      if (const std::string* sbj = map.At(2)) {
        const std::string& nl = zu::Newline;
        errText = "Error:" + nl + "User specified query      = " + opts.qryPath + nl +
                  "User specified subject(s) = " + *sbj + nl + nl +
                  "The option -db is not applicable as the subject structure(s) is specified (listed above).";
        return ArgsOutcome::Error;
      }
      // A bare -db names no database: the check then asks for one, and no NUL byte
      // reaches the engine or its messages.
      opts.targetDb = zu::IsBareOption(v) ? std::string() : v;
      continue;
    }
    storeOption(name, v, opts);
  }
  return ArgsOutcome::Run;
}

std::string HelpText(const ProgramTexts& texts) {
  const std::string& P = texts.programName;
  const std::string I(P.size(), ' ');
#ifdef _WIN32
  const std::string S;
#else
  const std::string S = " ";
#endif
  const std::string& sep = texts.pathSeparator;
  std::string t = "\n";
  t += "Usage: " + P + S + " query structure file  subject structure file(s)  [Options]\n";
  const std::string lead = std::string(7, ' ') + I + S;
  const std::string col2(23, ' ');
  for (const std::string& line : {std::string(" --------------------  -------------------------"),
                                  std::string(" > a PDB/CIF file      > can be"),
                                  col2 + "1. a PDB/CIF file (pairwise alignment)",
                                  col2 + "2. multiple PDB/CIF files", col2 + "3. folders of PDB/CIF files",
                                  col2 + "4. -db + pre-formatted target database"}) {
    t += lead + line + "\n";
  }
  const std::string trial = "(trial URL: \"" + std::string(kJsmolTrialUrl) + "\")";
  const std::string modeTail = std::string(14, ' ') + "same as 1 for a pairwise alignment";
  const HelpEntry entries[] = {
      {"-db", "[str]", {"The target database of subject structures to search."}, "(default: none)"},
      {"-brief", "[int]", {"Number of subjects to be shown with one-line summaries."}, "(default: 500)"},
      {"-detail", "[int]", {"Number of subjects to be shown with detailed alignment data."}, "(default: 500)"},
      {"-t", "[int]", {"Number of threads.", "It must be >= 0; 0 means all processors will be used."},
       "(default: 0, all processors)"},
      {"-w", "[int]", {"Word size."}, "(default: 5)"},
      {"-orderby", "[int]",
       {"Sort the hits by", "1: Conf-score--,", "2: TM-score--,", "3: sequence identity--, or", "4: RMSD++,",
        "where --/++ means descending/ascending order."},
       "(default: 1)",
       {"(ignored in a pairwise alignment)"}},
      {"-mode", "[int]",
       {"Search/alignment mode,", "1: accurate,", "2: balanced,", "3: quick,",
        "other values: auto for a database search,", modeTail},
       "(default: auto for database search; 1 for pairwise alignment)"},
      {"-f", "[int]", {"Enable minor filters, 0: off, 1: on, or other values: auto."}, "(default: auto)",
       {"(always 0, disabled, in a pairwise alignment)"}},
      {"-C", "[float]",
       {"Conf-score (confidence score) threshold.", "It must be between 0 and 1; 0 means no threshold is applied."},
       "(default: 0.5)",
       {"(always disabled in a pairwise alignment)"}},
      {"-pC", "[float]",
       {"Cutoff of the final pC-value, i.e., -log2(C).", "It must be >= 0; 0 means no cutoff is applied."},
       "(default: 1.0, equivalent to -C = 0.5)",
       {"(always disabled in a pairwise alignment)"}},
      {"-e", "[float]",
       {"Cutoff of the pC-value applied at each filtering and", "refinement step.",
        "Given the same -e and -pC, -e discards more irrelevant hits.",
        "It must be >= 0; 0 means no cutoff is applied."},
       "(default: 1.0)",
       {"(always disabled in a pairwise alignment)"}},
      {"-tmcut", "[float]",
       {"TM-score cutoff.", "It must be >= 0; 0 means no cutoff is applied.",
        "TM-scores >= 0.7 by KORVU2 might imply family-level homology."},
       "(default: 0.15)",
       {"(always disabled in a pairwise alignment)"}},
      {"-mem", "[T/F]", {"Cache all subject protein data in memory."}, "(default: T)",
       {"(always T, enabled, in a pairwise alignment)"}},
      {"-q", "[T/F]", {"Quick output style.", "Display results in a simplified, parser-friendly format."},
       "(default: F)"},
      {"-sa", "[T/F]", {"Display the structure-based sequence alignment."}, "(default: T)"},
      {"-mat", "[T/F]", {"Display the transformation matrix for superimposition."}, "(default: F)"},
      {"-nmsbj", "[T/F]", {"Normalize the TM-score by the size of each subject protein."}, "(default: F)"},
      {"-nmavg", "[T/F]",
       {"Normalize the TM-score by the average size of the query and", "each subject protein."},
       "(default: F)"},
      {"-nmusr", "[float]",
       {"The protein size for normalizing the TM-score.",
        "It should be >= the size of the smaller structure;", "otherwise, the TM-score may be > 1."},
       ""},
      {"-d", "[float]", {"The d0 for scaling the TM-score, e.g., 5.0 Angstroms (\u00C5)."}, ""},
      {"-ml", "[T/F]", {"Apply machine learning."}, "(default: T)", {"(always F, disabled, in a pairwise alignment)"}},
      {"-fdp", "[str]",
       {"Dynamic programming algorithm of the filtering steps.",
        "Supported options: NW (Needleman-Wunsch), SW (Smith-Waterman)"},
       "(default: NW)"},
      {"-rdp", "[str]",
       {"Dynamic programming algorithm of the refinement step.",
        "Supported options: NW (Needleman-Wunsch), SW (Smith-Waterman)"},
       "(default: NW)"},
      {"-swp", "[str]", {"Path to the user-specified swap file.", "Using a swap file can reduce the memory cost."},
       "(default: none)"},
      {"-Sout", "[str]",
       {"Folder for the superimposition files (PDB format) of the",
        "query and each hit; created if missing (the folder only:", "its parent folder must exist).",
        "The number of files is bounded by the -detail setting:", "one file per hit with detailed alignment data."},
       "(default: none)"},
      {"-html", "[str]",
       {"Make an HTML output folder; created if missing (the folder",
        "only: its parent folder must exist).", "The superimposition files are written into it too."},
       "(default: none)"},
      {"-jsmol", "[str]",
       {"Path of the JSmol JavaScript package for displaying the",
        "superimposed structures in the HTML output page:", "a local folder or an HTTP(S) URL."},
       "(default: none)",
       {trial}},
      {"-pssm_out", "[str]",
       {"Output file of the PSSMs (position-specific scoring matrices)",
        "of the structural and sequence codes of the query."},
       "(default: none)"},
      {"-pssm_pC", "[float]", {"The pC-value cutoff for PSSM construction."}, "(default: 0.05)"},
      {"-h", "", {"Print this help message."}, ""},
  };
  t += "\nOptions:\n";
  for (const HelpEntry& e : entries) t += helpEntry(e) + "\n";
  t += std::string(80, '=') + "\n\nExample usages:\n";
  const std::string p = "  " + P;
  t += "# Pairwise alignment\n";
  t += p + " Qry.pdb Sbj.pdb\n" + p + " Qry.pdb Sbj.cif\n\n";
  t += "# One-against-all alignments\n";
  t += p + " Qry.pdb Sbj1.pdb Sbj2.cif Sbj3.pdb -nmusr 100 -d 5.0 -sa F\n";
  t += p + " Qry.pdb \"set1" + sep + "*.pdb\" \"set2" + sep + "*.cif\" Sbj1.pdb Sbj2.cif -d 5.0 -sa F\n\n";
  t += "# Database search\n";
  t += p + " Qry.pdb -db my_db" + sep + "my_proteins.db -brief 10 -w 7 -e 0.1\n";
  t += p + " Qry.pdb -db my_db" + sep + "my_proteins.db -brief 10 -w 7 -e 0.1 -d 5.0 -sa F\n\n\n";

  std::string out = texts.bigBanner;
  out.reserve(out.size() + t.size() * 2);
  for (char c : t) {
    if (c == '\n') out += zu::Newline;
    else out.push_back(c);
  }
  return out;
}

std::pair<std::string, std::string> PssmNameParts(const std::string& value) {
  const std::size_t dot = value.rfind('.');
  if (dot == std::string::npos || value.find('/', dot) != std::string::npos) return {value, ""};
  return {value.substr(0, dot), value.substr(dot)};
}

std::array<std::string, 4> PssmFileNames(const std::string& stem, const std::string& ext) {
  return {stem + "-korvu" + ext, stem + "-sse" + ext, stem + ext, stem + "-aat" + ext};
}

bool PssmDerivedNamesWritten(const std::string& stem, const std::string& ext) {
  const std::string plain = stem + ext;
  struct stat st {};
  if (zu::NamesNoFile(plain) || ::stat(plain.c_str(), &st) != 0) return true;
  // A block device is filled in place, as a stream is taken: neither has names beside it.
  const unsigned type = st.st_mode & S_IFMT;
  return !(StreamType(type) || type == S_IFBLK);
}

std::string PssmNamePattern(const std::string& value) {
  const auto [stem, ext] = PssmNameParts(value);
  return stem + "-|" + ext;
}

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
                          it->second.text);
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
  for (std::string_view name : kSwitchNames) {
    if (const std::string* v = map.Get(name); v && !switchText(TrimUnicodeSpace(*v)))
      return fail("Error: Invalid value for option -" + std::string(name) + ". It should be T or F");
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
    const bool url = hasPrefixNoCase(o.jsmol, "http://") || hasPrefixNoCase(o.jsmol, "https://") ||
                     hasPrefixNoCase(o.jsmol, "file://");
    if (!url) {
      const std::string real = zu::RealPath(o.jsmol);
      o.jsmol = "file:///" + (real.empty() ? o.jsmol : real);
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

namespace {

// prefix, then one or more digits, then suffix.
bool numberedName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct InputFile {
  zu::FileId id;
  std::string path;
};

// Every file the run reads that exists, with the path it is read by; sorted by identity.
std::vector<InputFile> inputFiles(const Options& o) {
  std::vector<std::string> paths{o.qryPath};
  for (std::string piece : o.sbjPatterns) {
    if (piece.empty()) continue;
    if (zu::Is_Dir(piece)) piece += "/*";
    for (std::string& p : zu::Glob(piece)) paths.push_back(std::move(p));
  }
  if (!o.targetDb.empty()) {
    for (std::string& p : tdb::OldDatabaseFiles(o.targetDb)) paths.push_back(std::move(p));
    paths.push_back(o.targetDb);
    paths.push_back(o.targetDb + ".ver");
  }
  std::vector<InputFile> files;
  for (std::string& p : paths)
    if (const auto id = zu::IdOfPath(p)) files.push_back({*id, std::move(p)});
  std::stable_sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.id < b.id; });
  return files;
}

// The path of the file a standard stream is open on, as the system shows it, or the
// stream's own name in /dev when it shows none.
std::string streamPath(int fd) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return fd == 1 ? "/dev/stdout" : "/dev/stderr";
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// What the swap path is when the run could not take it, as the end of "names ..."; ""
// when it took it.
std::string swapPathProblem(const std::string& path, algos::SwapPathState state) {
  switch (state) {
    case algos::SwapPathState::Usable:
      return "";
    case algos::SwapPathState::NotEmpty:
      return "a file that is not empty";
    case algos::SwapPathState::InUse:
      return OutputRefusalNoun(OutputRefusal::Locked);
    case algos::SwapPathState::NotRegular:
    case algos::SwapPathState::Unusable:
      break;
  }
  if (zu::Is_Dir(path)) return "a folder";
  if (zu::Is_File(path)) return "a file that cannot be written";
  if (zu::IdOfPath(path)) return "a file that is not a regular file";
  if (zu::Exists(path)) return "a link that leads to no file";
  return "a path where no file can be made";
}

// What an output folder is when the run could not use it or make it, as the end of
// "names ..."; "" when it can. MkDir makes one level: a missing folder needs its parent.
// inMade: the folder is made inside another output folder that does not exist yet.
std::string folderProblem(const std::string& path, const zu::OutputPlace& place, bool inMade) {
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (place.exists) {
    if (place.type != S_IFDIR) return "a file that is not a folder";
    // Its files are made in it (a read-only mount, a folder without write permission
    // would lose every one of them after the search).
    if (::faccessat(AT_FDCWD, bare.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return "a folder that cannot be written";
    return "";
  }
  if (inMade) return "";
  if (zu::Exists(bare)) return "a link that leads to no file";
  // The folder it would be made in: the path without its last name.
  if (place.rest.find('/') != std::string::npos ||
      ::faccessat(AT_FDCWD, zu::FolderPart(bare).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "a path where no folder can be made";
  return "";
}

}  // namespace

std::vector<zu::FileId> InputFileIds(const Options& o) {
  std::vector<zu::FileId> ids;
  for (const InputFile& f : inputFiles(o)) ids.push_back(f.id);
  return ids;
}

StreamClash CheckStreams(const Options& o, std::string& msg) {
  struct stat st[2] {};
  bool candidate[2] = {false, false};
  for (int k = 0; k < 2; ++k)
    candidate[k] = ::fstat(k + 1, &st[k]) == 0 && zu::ReplaceableType(st[k].st_mode & S_IFMT);
  if (!candidate[0] && !candidate[1]) return StreamClash::None;
  const std::vector<InputFile> inputs = inputFiles(o);
  // What each stream is, if it is a file the run must not write, with its path.
  std::string what[2], path[2];
  for (int k = 0; k < 2; ++k) {
    if (!candidate[k]) continue;
    const zu::FileId id = zu::IdOf(st[k]);
    const auto it = std::lower_bound(inputs.begin(), inputs.end(), id,
                                     [](const InputFile& f, const zu::FileId& v) { return f.id < v; });
    if (it != inputs.end() && it->id == id) {
      what[k] = OutputRefusalText(OutputRefusal::Input);
      path[k] = it->path;
    } else if (S_ISREG(st[k].st_mode) && zu::RunLockHeld(k + 1)) {
      // Another search's swap file: its records would be mixed with the report, and
      // the file emptied or removed at that search's end. Tested, never taken.
      what[k] = OutputRefusalNoun(OutputRefusal::Locked);
      path[k] = streamPath(k + 1);
    }
  }
  if (what[0].empty() && what[1].empty()) return StreamClash::None;
  const int k = what[0].empty() ? 1 : 0;
  msg = "Error: The " + std::string(k == 0 ? "standard output" : "standard error") + " of the run is " + what[k] +
        " - " + path[k];
  if (!what[0].empty() && !what[1].empty()) return StreamClash::Both;
  return k == 0 ? StreamClash::Out : StreamClash::Err;
}

namespace {

// The output paths of one run, gathered and compared before the search. Every place an
// option writes to or may write to is an Output: its files and its folders; a folder
// whose numbered files it writes (prefix, digits, suffix) is also Numbered. A file
// already in an output folder is reached from that folder (at), by its name. Each
// step is false with the refusal in msg.
class OutputPathCheck {
 public:
  OutputPathCheck(const Options& o, std::string& msg) : o_(o), msg_(msg) { judge_.AddInputs(InputFileIds(o)); }

  // The PSSM files, the -Sout folder and the -html folder with what is in them.
  bool Gather(bool pssm, bool sout, bool html) {
    if (pssm && !addPssmFiles()) return false;
    if (sout && (!addFolder("Sout", o_.Sout, "Qry-Sbj", ".pdb", false) || !scanOld(folders_.back()))) return false;
    return !html || addHtmlFolder();
  }

  // No output file is the run's standard output or error, nor locked by a running search.
  bool StreamsAndLocks() {
    for (const Output& out : outputs_) {
      if (out.folder) continue;
      if (const OutputRefusal why = streamOf(out.place); why != OutputRefusal::None)
        return refuse(out.option, out.path, OutputRefusalText(why));
      if (out.place.exists && out.place.type == S_IFREG && zu::RunLockHeldAt(out.at, out.name))
        return refuse(out.option, out.path, OutputRefusalNoun(OutputRefusal::Locked));
    }
    return true;
  }

  // No two outputs of the run are one file (two folders may be one folder), and none is
  // a numbered file that another output writes into its folder.
  bool Clashes() {
    std::map<std::tuple<bool, zu::FileId, std::string>, std::size_t> first;  // the first output at each place
    for (std::size_t j = 0; j < outputs_.size(); ++j) {
      const Output& b = outputs_[j];
      if (b.place.exists && StreamType(b.place.type)) continue;
      const auto [at, added] = first.try_emplace({b.place.exists, b.place.id, b.place.rest}, j);
      if (added) continue;
      const Output& a = outputs_[at->second];
      if (!(a.folder && b.folder)) return refuse(a.option, a.path, other(a.option, b.option));
    }
    for (const Output& out : outputs_) {
      if (const Numbered* n = numberedFileOf(out.place))
        return refuse(out.option, out.path, other(out.option, n->option));
    }
    return true;
  }

  // The swap file: neither read nor written by anything else of the run, then taken.
  bool Swap(algos::SwapReservation& swapFile) {
    if (!add("swp", o_.swp, false)) return false;
    const Output swp = outputs_.back();
    outputs_.pop_back();
    // Nor is it a file the run's messages go to: the end of the run would empty it.
    if (const OutputRefusal why = streamOf(swp.place); why != OutputRefusal::None)
      return refuse("swp", o_.swp, OutputRefusalText(why));
    for (const Output& out : outputs_)
      if (out.place == swp.place) return refuse("swp", o_.swp, "an output of -" + std::string(out.option));
    if (const Numbered* n = numberedFileOf(swp.place))
      return refuse("swp", o_.swp, "an output of -" + std::string(n->option));
    // Last, the swap file itself, taken now for the run: the search uses this very file.
    if (const std::string what = swapPathProblem(o_.swp, swapFile.Take(o_.swp)); !what.empty())
      return refuse("swp", o_.swp, what);
    // A new swap file in a subject folder, or matched by a subject pattern, would be read
    // as a subject file.
    if (!o_.sbjPatterns.empty()) {
      const std::optional<zu::FileId> id = zu::IdOfFd(swapFile.Fd());
      OutputGuard now;
      now.AddInputs(InputFileIds(o_));
      if (id && now.IsInput(*id)) {
        swapFile.Release();
        return refuse("swp", o_.swp, OutputRefusalText(OutputRefusal::Input));
      }
    }
    return true;
  }

 private:
  struct Output {
    std::string_view option;
    std::string path;
    zu::OutputPlace place;
    bool folder;
    int at = AT_FDCWD;
    std::string name;  // the path from at
  };
  struct Numbered {
    std::string_view option;
    zu::OutputPlace folder;
    std::string_view prefix, suffix;
  };
  // An output folder, held open so that the numbered files already in it are judged
  // from there (scanOld), whatever its depth.
  struct Folder {
    std::string_view option;
    std::string path;
    zu::Fd fd;
    std::string_view prefix, suffix;
  };

  bool refuse(std::string_view option, const std::string& path, std::string_view what) {
    msg_ = "Error: The output of -" + std::string(option) + " names " + std::string(what) + " - " + path;
    return false;
  }

  static std::string other(std::string_view option, std::string_view of) {
    return std::string(option == of ? "another" : "an") + " output of -" + std::string(of);
  }

  // One output: refused when it cannot be resolved or when it is a file the run reads;
  // with regular, also when it is an old file that is not a regular file.
  bool addPlace(std::string_view option, const std::string& path, bool folder,
                const std::optional<zu::OutputPlace>& place, int at, const std::string& name, bool regular = false) {
    if (!place) return refuse(option, path, "a path that cannot be resolved");
    if (place->exists && judge_.IsInput(place->id))
      return refuse(option, path, OutputRefusalText(OutputRefusal::Input));
    if (regular && place->exists && place->type != S_IFREG)
      return refuse(option, path, "a file that is not a regular file");
    outputs_.push_back({option, path, *place, folder, at, name});
    return true;
  }

  bool add(std::string_view option, const std::string& path, bool folder, bool regular = false) {
    return addPlace(option, path, folder, zu::ResolveOutputPlace(path), AT_FDCWD, path, regular);
  }

  // inMade: the folder is made inside another output folder that does not exist yet.
  bool addFolder(std::string_view option, const std::string& path, std::string_view prefix, std::string_view suffix,
                 bool inMade) {
    zu::Fd fd;
    const std::optional<zu::OutputPlace> place = zu::ResolveOutputPlace(path, &fd);
    if (!addPlace(option, path, true, place, AT_FDCWD, path)) return false;
    if (const std::string what = folderProblem(path, *place, inMade); !what.empty()) return refuse(option, path, what);
    numbered_.push_back({option, *place, prefix, suffix});
    folders_.push_back({option, path, std::move(fd), prefix, suffix});
    return true;
  }

  bool scanOld(const Folder& f) {
    if (f.fd.get() < 0) return true;  // no folder yet: nothing in it
    for (const std::string& n : zu::FolderNames(f.path)) {
      if (numberedName(n, f.prefix, f.suffix) &&
          !addPlace(f.option, f.path + sep_ + n, false, zu::ResolveOutputPlaceAt(f.fd.get(), n), f.fd.get(), n, true))
        return false;
    }
    return true;
  }

  bool addPssmFiles() {
    const std::array<std::string, 4> names = PssmFileNames(o_.pssmStem, o_.pssmExt);
    const bool derived = PssmDerivedNamesWritten(o_.pssmStem, o_.pssmExt);
    for (int i = 0; i < 4; ++i)
      if ((derived || i == kPssmPlainName) && !add("pssm_out", names[i], false)) return false;
    return true;
  }

  bool addHtmlFolder() {
    const std::string sup = o_.html + sep_ + "sup";
    if (!addFolder("html", o_.html, "KorvuResults-", ".html", false)) return false;
    // "sup" is made in the -html folder, which the run makes first when it is missing.
    if (!addFolder("html", sup, "Qry-Sbj", ".pdb", !outputs_.back().place.exists)) return false;
    for (std::string_view page : {kHtmlMainPage, kHtmlSummaryPage, kHtmlViewerPage})
      if (!add("html", o_.html + sep_ + std::string(page), false, true)) return false;
    if (!add("html", sup + sep_ + "Qry.pdb", false, true)) return false;
    for (std::size_t k = folders_.size() - 2; k < folders_.size(); ++k)
      if (!scanOld(folders_[k])) return false;
    return true;
  }

  // The run's standard output or error, when place is one of them: a write of an output
  // would empty or mix the run's messages.
  OutputRefusal streamOf(const zu::OutputPlace& place) const {
    const OutputRefusal why = place.exists ? judge_.Judge(place.id, place.type) : OutputRefusal::None;
    return why == OutputRefusal::StdOut || why == OutputRefusal::StdErr ? why : OutputRefusal::None;
  }

  // The output folder whose numbered files place is one of, when it is a new file.
  const Numbered* numberedFileOf(const zu::OutputPlace& place) const {
    for (const Numbered& n : numbered_) {
      const std::optional<std::string> name = zu::NewNameIn(place, n.folder);
      if (name && numberedName(*name, n.prefix, n.suffix)) return &n;
    }
    return nullptr;
  }

  const Options& o_;
  std::string& msg_;
  const std::string sep_{zu::PathSeparator};
  OutputGuard judge_;  // judges each file that exists as the guard will when it writes it
  std::vector<Output> outputs_;
  std::vector<Numbered> numbered_;
  std::vector<Folder> folders_;
};

}  // namespace

bool CheckOutputPaths(const Options& o, std::string& msg, algos::SwapReservation& swapFile) {
  const bool pssm = o.pssm_out_given && !o.pssm_out.empty();
  const bool sout = o.Sout_given && !o.Sout.empty() && !zu::IsBareOption(o.Sout);
  const bool html = o.html_given && !o.html.empty() && !zu::IsBareOption(o.html);
  // The swap file is used only when detail blocks are asked for (as in the check).
  const bool swap = o.swp_given && !zu::IsBareOption(o.swp) && o.detail > 0;
  if (!pssm && !sout && !html && !swap) return true;
  OutputPathCheck check(o, msg);
  if (!check.Gather(pssm, sout, html) || !check.StreamsAndLocks() || !check.Clashes()) return false;
  return !swap || check.Swap(swapFile);
}

zu::SettingsMap BuildSettingsMap(const Options& o) {
  using std::int16_t;
  using std::int64_t;
  using std::uint8_t;
  return zu::SettingsMap{
      {"using_memCache", o.mem},
      {"normLen_usr", o.nmusr},
      {"d0_usr", o.d},
      {"normBySbj", o.nmsbj},
      {"normByAvg", o.nmavg},
      {"keeping_sbjCAs", o.Sout_given || o.html_given},
      {"making_pssm", !o.pssm_out.empty()},
      {"quickListMode", o.q},
      {"wordSize", int16_t{o.w}},
      {"numThreads", int64_t{o.t}},
      {"evalCut", o.e},
      {"tmScoreCut", o.tmcut},
      {"briefListSize", int64_t{o.brief}},
      {"detailListSize", int64_t{o.detail}},
      {"pssmEvalCut", o.pssm_pC},
      {"swpFile", o.swp},
      {"using_ML", o.ml},
      {"filterDp", uint8_t{o.fdp == "sw" ? uint8_t{1} : uint8_t{0}}},
      {"refineDp", uint8_t{o.rdp == "sw" ? uint8_t{1} : uint8_t{0}}},
      {"runningMode", static_cast<uint8_t>(o.mode)},
      {"minorFiltersMode", static_cast<uint8_t>(o.f)},
      {"orderBy", static_cast<uint8_t>(o.orderby)},
  };
}

}  // namespace korvu2
