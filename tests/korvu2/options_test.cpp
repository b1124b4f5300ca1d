// Reading the command line, and the option table it reads.
#include "korvu2/options.h"

#include <gtest/gtest.h>

#include "command_line.h"

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "zu/cmdargs.h"

namespace korvu2 {
namespace {

using cmdline::argv;
using cmdline::parse;
using cmdline::Parsed;

// ProcessArgs has three outcomes here. It gives Help for fewer than two positional arguments, for
// a lone option even when unknown, or whenever -h is present, even with a value after it. It gives
// Error with an exact message, and Run otherwise.
TEST(ProcessArgs, HelpErrorsAndRunTargets) {
  EXPECT_EQ(parse({}).outcome, ArgsOutcome::Help);
  EXPECT_EQ(parse({"q.pdb"}).outcome, ArgsOutcome::Help);
  EXPECT_EQ(parse({"-zz"}).outcome, ArgsOutcome::Help);  // a single option, even unknown
  EXPECT_EQ(parse({"q.pdb", "s.pdb", "-h"}).outcome, ArgsOutcome::Help);
  EXPECT_EQ(parse({"q.pdb", "s.pdb", "-h", "F"}).outcome, ArgsOutcome::Help);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An option written with two dashes and a value is reported by its single-dash name without the
  // value. The -db refusal lists the query and s1 only, although two subjects were given.
  const Case errors[] = {
      {{"q", "s", "-zz"}, "Error: Unknown parameter -zz."},
      {{"q", "s", "--zz=1"}, "Error: Unknown parameter -zz."},
      {{"q", "s", "-"}, "Error: Unknown parameter -."},
      {{"q", "s", "-sout", "x"}, "Error: Unknown parameter -sout."},  // names are case-sensitive
      {{"q", "s1", "s2", "-db", "x"},
       "Error:\nUser specified query      = q\nUser specified subject(s) = s1\n\n"
       "The option -db is not applicable as the subject structure(s) is specified (listed above)."},
  };
  // SCOPED_TRACE labels each failure with the expected message, so a mismatch shows which case
  // failed.
  for (const Case& c : errors) {
    SCOPED_TRACE(c.err);
    Parsed p;
    std::vector<std::string> a{"./korvu2"};
    a.insert(a.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ProcessArgs(a, p.opts, p.map, p.err), ArgsOutcome::Error);
    EXPECT_EQ(p.err, c.err);
  }

  using Patterns = std::vector<std::string>;
  // Each subject argument stays one pattern, whatever it holds; empty ones at the end
  // name nothing.
  Parsed p = parse({"q.pdb", "a", "b", "c|", "", ""});
  // Trailing empty subjects are dropped, and "c|" stays one pattern rather than being split at the
  // bar.
  EXPECT_EQ(p.opts.qryPath, "q.pdb");
  EXPECT_EQ(p.opts.sbjPatterns, (Patterns{"a", "b", "c|"}));
  // The value of -db is trimmed to "my db", while positional arguments keep their blanks.
  p = parse({"-db", " my db ", "q.pdb"});  // -db before the query takes the next argument
  EXPECT_EQ(p.outcome, ArgsOutcome::Run);
  EXPECT_EQ(p.opts.targetDb, "my db");
  EXPECT_EQ(p.opts.qryPath, "q.pdb");
  p = parse({" q b.pdb ", "s|t.pdb"});  // positional arguments are not trimmed
  EXPECT_EQ(p.opts.qryPath, " q b.pdb ");
  EXPECT_EQ(p.opts.sbjPatterns, (Patterns{"s|t.pdb"}));
}

// Each case appends one option after "q s", so parsing reaches Run, then tests the record with a
// predicate.
TEST(ProcessArgs, ConversionsOfTheOptionValues) {
  struct Case {
    std::vector<std::string> opt;
    std::function<bool(const Options&)> holds;
    const char* what;
  };
  // Booleans recognise only "t" and "f". An unrecognised word such as "true", "false" or "1"
  // leaves the default, so q stays false and sa stays true. A bare boolean turns on. Numbers are
  // read as far as they parse and are then clamped: "7.9" gives 7, "1e1" gives 1 because reading
  // stops at 'e', 300 for mode gives 127, and -70000 for w gives -32768. " 500 " equals the
  // default, so brief_changed stays false.
  const Case cases[] = {
      {{"-q"}, [](const Options& o) { return o.q; }, "-q bare"},
      {{"-q", "t"}, [](const Options& o) { return o.q; }, "-q t"},
      {{"-q", "true"}, [](const Options& o) { return !o.q; }, "-q true is false"},
      {{"-q", "1"}, [](const Options& o) { return !o.q; }, "-q 1 is false"},
      {{"-sa"}, [](const Options& o) { return o.sa; }, "-sa bare stays on"},
      {{"-sa", "false"}, [](const Options& o) { return o.sa; }, "-sa false stays on"},
      {{"-sa", "f"}, [](const Options& o) { return !o.sa; }, "-sa f"},
      {{"-mem", "F"}, [](const Options& o) { return !o.mem && o.mem_given; }, "-mem F"},
      {{"-brief", "10"}, [](const Options& o) { return o.brief == 10 && o.brief_changed; }, "-brief 10"},
      {{"-brief", " 500 "}, [](const Options& o) { return o.brief == 500 && !o.brief_changed; }, "-brief 500"},
      {{"-detail", "9223372036854775807"},
       [](const Options& o) { return o.detail == std::numeric_limits<std::int64_t>::max(); }, "-detail int64 max"},
      {{"-w", "7.9"}, [](const Options& o) { return o.w == 7; }, "-w 7.9"},
      {{"-w", "1e1"}, [](const Options& o) { return o.w == 1; }, "-w 1e1"},
      {{"-mode", "300"}, [](const Options& o) { return o.mode == 127; }, "-mode saturates"},
      {{"-w", "-70000"}, [](const Options& o) { return o.w == -32768; }, "-w saturates"},
      {{"-e"}, [](const Options& o) { return o.e == 0.0; }, "-e bare"},
      {{"-e", "-1"}, [](const Options& o) { return o.e == -1.0; }, "-e takes a negative number"},
      {{"-fdp", " Sw "}, [](const Options& o) { return o.fdp == "sw"; }, "-fdp trimmed, lower case"},
      {{"-Sout"}, [](const Options& o) { return o.Sout_given && zu::IsBareOption(o.Sout); }, "-Sout bare"},
      {{"-html", "\xC2\xA0out\xE3\x80\x80"}, [](const Options& o) { return o.html == "out"; },
       "Unicode blanks trimmed"},
      {{"-C", "0.3"}, [](const Options& o) { return o.C_given && o.C == 0.3; }, "-C"},
      {{"-nmusr", "150.5"}, [](const Options& o) { return o.nmusr == 150.5f; }, "-nmusr"},
      {{"-brief", "abc", "-brief", "7"}, [](const Options& o) { return o.brief == 7 && o.badValues.empty(); },
       "a later occurrence replaces an earlier one, refused or not"},
  };
  // The assertion stops a case before its predicate whenever parsing did not reach Run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p;
    std::vector<std::string> a{"./korvu2", "q", "s"};
    a.insert(a.end(), c.opt.begin(), c.opt.end());
    ASSERT_EQ(ProcessArgs(a, p.opts, p.map, p.err), ArgsOutcome::Run);
    EXPECT_TRUE(c.holds(p.opts));
  }
  // The four-character length keeps the embedded NUL. Space and tab are trimmed from both ends,
  // but the NUL survives.
  EXPECT_EQ(TrimUnicodeSpace(std::string(" \t\0 ", 4)), std::string("\0", 1));
}


// A fresh record holds the defaults of the table, read as the parser reads a text.
TEST(OptionTable, DefaultsOfAFreshRecord) {
  // A default-constructed record is compared directly against the table's defaults.
  const Options o;
  struct Case {
    const char* what;
    bool holds;
  };
  // Float fields are compared against float literals such as 0.15f, so the check matches the
  // stored single-precision value exactly.
  const Case cases[] = {
      {"q", !o.q},          {"v", !o.v},         {"e", o.e == 1.0},         {"C", o.C == 0.5},
      {"pC", o.pC == 1.0},  {"d", o.d == 0.0f},  {"w", o.w == 5},           {"t", o.t == 0},
      {"mode", o.mode == 0}, {"f", o.f == 2},    {"orderby", o.orderby == 1}, {"nmsbj", !o.nmsbj},
      {"nmavg", !o.nmavg},  {"nmusr", o.nmusr == 0.0f}, {"sa", o.sa},       {"mat", !o.mat},
      {"mem", o.mem},       {"ml", o.ml},        {"tmcut", o.tmcut == 0.15f}, {"brief", o.brief == 500},
      {"detail", o.detail == 500}, {"fdp", o.fdp == "nw"}, {"rdp", o.rdp == "nw"},
      {"pssm_pC", o.pssm_pC == 0.05}, {"paths", o.targetDb.empty() && o.Sout.empty() && o.html.empty() &&
                                               o.jsmol.empty() && o.pssm_out.empty() && o.swp.empty()},
      {"given flags", !o.C_given && !o.pC_given && !o.mem_given && !o.Sout_given && !o.html_given &&
                          !o.pssm_out_given && !o.swp_given && !o.brief_changed},
      {"no bad values", o.badValues.empty()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.holds);
  }
}

// Each name once; only -h has no value; a given flag is set by its own option only.
TEST(OptionTable, NamesAndGivenFlags) {
  // Inserting each name into the set fails on a duplicate. FindOption must return the address of
  // the same table entry.
  std::set<std::string_view> names;
  for (const OptionSpec& s : OptionTable()) {
    SCOPED_TRACE(std::string(s.name));
    EXPECT_TRUE(names.insert(s.name).second);
    EXPECT_EQ(FindOption(s.name), &s);
    // Among these table entries, h is the only one of kind Flag.
    EXPECT_EQ(s.kind == OptionKind::Flag, s.name == "h");
    // h takes no value, and db is refused when subjects are given, so neither can reach Run here.
    if (s.kind == OptionKind::Flag || s.name == "db") continue;
    std::string flag = "-";
    flag += s.name;
    // Each option gets its own default text as its value, or "x" when the default is empty. For
    // example, -brief gets "500", which is accepted, so the outcome is Run.
    Parsed p = parse({"q", "s", flag, std::string(s.deflt.empty() ? "x" : s.deflt)});
    ASSERT_EQ(p.outcome, ArgsOutcome::Run) << p.err;
    // The given field is a pointer to a bool member. After one option is parsed, only that
    // option's own flag may be true.
    for (const OptionSpec& other : OptionTable()) {
      if (other.given) {
        EXPECT_EQ(p.opts.*other.given, &other == &s) << other.name;
      }
    }
  }
  // Lookup is case-sensitive and takes names without the leading dash.
  EXPECT_EQ(FindOption("sout"), nullptr);
  EXPECT_EQ(FindOption("-q"), nullptr);
}

}  // namespace
}  // namespace korvu2
