#include "korvu2/options.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "zu/convert.h"
#include "zu/init.h"
#include "zu/text.h"  // ConsoleText

namespace korvu2 {
namespace {

using K = OptionKind;
using O = Options;

constexpr OptionSpec kOptions[] = {
    // name       kind        field          given flag      default  help's default line   engine setting
    {"db",        K::Path,    &O::targetDb,  nullptr,        "",      {},                      ""},
    {"brief",     K::Int64,   &O::brief,     nullptr,        "500",   {},                      "briefListSize"},
    {"detail",    K::Int64,   &O::detail,    nullptr,        "500",   {},                      "detailListSize"},
    {"t",         K::Int64,   &O::t,         nullptr,        "0",     "(default: 0, all processors)", "numThreads"},
    {"w",         K::Int16,   &O::w,         nullptr,        "5",     {},                      "wordSize"},
    {"orderby",   K::Int8,    &O::orderby,   nullptr,        "1",     {},                      "orderBy"},
    {"mode",      K::Int8,    &O::mode,      nullptr,        "0",
     "(default: auto for database search; 1 for pairwise alignment)",                           "runningMode"},
    {"f",         K::Int8,    &O::f,         nullptr,        "2",     "(default: auto)",       "minorFiltersMode"},
    {"C",         K::Float64, &O::C,         &O::C_given,    "0.5",   {},                      ""},
    {"pC",        K::Float64, &O::pC,        &O::pC_given,   "1.0",
     "(default: 1.0, equivalent to -C = 0.5)",                                                  ""},
    {"e",         K::Float64, &O::e,         nullptr,        "1.0",   {},                      "evalCut"},
    {"tmcut",     K::Float32, &O::tmcut,     nullptr,        "0.15",  {},                      "tmScoreCut"},
    {"mem",       K::Switch,  &O::mem,       &O::mem_given,  "T",     {},                      "using_memCache"},
    {"q",         K::Switch,  &O::q,         nullptr,        "F",     {},                      "quickListMode"},
    {"sa",        K::Switch,  &O::sa,        nullptr,        "T",     {},                      ""},
    {"mat",       K::Switch,  &O::mat,       nullptr,        "F",     {},                      ""},
    {"nmsbj",     K::Switch,  &O::nmsbj,     nullptr,        "F",     {},                      "normBySbj"},
    {"nmavg",     K::Switch,  &O::nmavg,     nullptr,        "F",     {},                      "normByAvg"},
    {"nmusr",     K::Float32, &O::nmusr,     nullptr,        "0",     "",                      "normLen_usr"},
    {"d",         K::Float32, &O::d,         nullptr,        "0",     "",                      "d0_usr"},
    {"ml",        K::Switch,  &O::ml,        nullptr,        "T",     {},                      "using_ML"},
    {"fdp",       K::Dp,      &O::fdp,       nullptr,        "NW",    {},                      "filterDp"},
    {"rdp",       K::Dp,      &O::rdp,       nullptr,        "NW",    {},                      "refineDp"},
    {"swp",       K::Path,    &O::swp,       &O::swp_given,  "",      {},                      "swpFile"},
    {"Sout",      K::Path,    &O::Sout,      &O::Sout_given, "",      {},                      ""},
    {"html",      K::Path,    &O::html,      &O::html_given, "",      {},                      ""},
    {"jsmol",     K::Path,    &O::jsmol,     nullptr,        "",      {},                      ""},
    {"pssm_out",  K::Path,    &O::pssm_out,  &O::pssm_out_given, "",  {},                      ""},
    {"pssm_pC",   K::Float64, &O::pssm_pC,   nullptr,        "0.05",  {},                      "pssmEvalCut"},
    {"h",         K::Flag,    {},            nullptr,        "",      "",                      ""},
    {"v",         K::Switch,  &O::v,         nullptr,        "F",     {},                      ""},
};

// Each kind holds its own type of value.
constexpr bool fieldFits(const OptionSpec& s) {
  switch (s.kind) {
    case K::Switch: return std::holds_alternative<bool O::*>(s.field);
    case K::Float64: return std::holds_alternative<double O::*>(s.field);
    case K::Float32: return std::holds_alternative<float O::*>(s.field);
    case K::Int64: return std::holds_alternative<std::int64_t O::*>(s.field);
    case K::Int16: return std::holds_alternative<std::int16_t O::*>(s.field);
    case K::Int8: return std::holds_alternative<std::int8_t O::*>(s.field);
    case K::Dp:
    case K::Path: return std::holds_alternative<std::string O::*>(s.field);
    case K::Flag: return std::holds_alternative<std::monostate>(s.field);
  }
  return false;
}

constexpr bool allFieldsFit() {
  for (const OptionSpec& s : kOptions)
    if (!fieldFits(s)) return false;
  return true;
}
static_assert(allFieldsFit(), "an option's field does not hold its kind");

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

// A switch whose default is off: on only for "T", "t" and the bare-option value.
bool optIn(const std::string& v) { return v == "T" || v == "t" || zu::IsBareOption(v); }
// A switch whose default is on: off only for "F" and "f".
bool optOut(const std::string& v) { return !(v == "F" || v == "f"); }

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
std::optional<Options::ValueFault> numberFault(OptionKind kind, const std::string& v) {
  using F = Options::ValueFault;
  if (kind == K::Int64 || kind == K::Int16 || kind == K::Int8) {
    if (!wholeNumberSyntax(v)) return zu::IsDecimalText(v) ? F::NotWhole : F::NotANumber;
    // Narrow kinds saturate when stored, so only int64 overflow is out of range.
    if (!zu::ParseInt64(v)) return F::OutOfRange;
    return std::nullopt;
  }
  if (kind != K::Float64 && kind != K::Float32) return std::nullopt;
  if (!zu::IsDecimalText(v)) return F::NotANumber;
  const std::optional<double> x = zu::ParseF64(v);
  if (!x) return F::OutOfRange;
  // A number too small for float64 reads as 0, which would mean "no cut".
  if (*x == 0 && v.substr(0, v.find_first_of("eE")).find_first_of("123456789") != std::string::npos)
    return F::OutOfRange;
  if (kind == K::Float32 && std::fabs(*x) > double(std::numeric_limits<float>::max())) return F::OutOfRange;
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

// Stores an option's value read from its trimmed text (or from its default).
void storeValue(const OptionSpec& s, const std::string& v, Options& o) {
  struct Store {
    const OptionSpec& s;
    const std::string& v;
    Options& o;
    void operator()(std::monostate) const {}
    void operator()(bool O::*f) const { o.*f = s.deflt == "T" ? optOut(v) : optIn(v); }
    void operator()(double O::*f) const { o.*f = zu::Float64(v); }
    void operator()(float O::*f) const { o.*f = zu::Float32(v); }
    void operator()(std::int64_t O::*f) const { o.*f = zu::Int(v); }
    void operator()(std::int16_t O::*f) const { o.*f = saturatedInt<std::int16_t>(v); }
    void operator()(std::int8_t O::*f) const { o.*f = saturatedInt<std::int8_t>(v); }
    void operator()(std::string O::*f) const { o.*f = s.kind == K::Dp ? lower(v) : v; }
  };
  std::visit(Store{s, v, o}, s.field);
}

// Stores one known option's trimmed value, its given flag and its faults.
void storeOption(const OptionSpec& s, const std::string& v, Options& o) {
  if (const auto fault = numberFault(s.kind, v)) o.badValues[std::string(s.name)] = {*fault, v};
  storeValue(s, v, o);
  if (s.given) o.*s.given = true;
  if (s.name == "brief") o.brief_changed = o.brief != zu::Int(std::string(s.deflt));
}

}  // namespace

Options::Options() {
  for (const OptionSpec& s : kOptions) storeValue(s, std::string(s.deflt), *this);
}

std::span<const OptionSpec> OptionTable() { return kOptions; }

const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& s : kOptions)
    if (s.name == name) return &s;
  return nullptr;
}

std::string_view KindLabel(OptionKind kind) {
  switch (kind) {
    case K::Switch: return "[T/F]";
    case K::Float64:
    case K::Float32: return "[float]";
    case K::Int64:
    case K::Int16:
    case K::Int8: return "[int]";
    case K::Dp:
    case K::Path: return "[str]";
    case K::Flag: break;
  }
  return "";
}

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
    if (!FindOption(name)) {
      errText = "Error: Unknown parameter -" + zu::ConsoleText(name) + ".";
      return ArgsOutcome::Error;
    }
  }
  for (const auto& [name, value] : map.Options) {
    const std::string v = TrimUnicodeSpace(value);
    if (name == "db") {
      if (const std::string* sbj = map.At(2)) {
        const std::string& nl = zu::Newline;
        errText = "Error:" + nl + "User specified query      = " + zu::ConsoleText(opts.qryPath) + nl +
                  "User specified subject(s) = " + zu::ConsoleText(*sbj) + nl + nl +
                  "The option -db is not applicable as the subject structure(s) is specified (listed above).";
        return ArgsOutcome::Error;
      }
      // A bare -db names no database: the check then asks for one, and no NUL byte
      // reaches the engine or its messages.
      opts.targetDb = zu::IsBareOption(v) ? std::string() : v;
      continue;
    }
    storeOption(*FindOption(name), v, opts);
  }
  return ArgsOutcome::Run;
}

}  // namespace korvu2
