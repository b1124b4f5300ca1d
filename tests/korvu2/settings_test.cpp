// Settings check and the settings map sent to the engine.
#include "korvu2/settings.h"

#include <gtest/gtest.h>

#include "command_line.h"
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "engine/settings.h"
#include "korvu2/output_paths.h"
#include "zu/convert.h"
#include "zu/fd.h"
#include "zu/paths.h"
#include "zu/places.h"  // run locks and identities the cases check

namespace korvu2 {
namespace {

using cmdline::argv;
using cmdline::parse;
using cmdline::Parsed;

// The settings message of a command line that parses, or "" when the check passes.
std::string check(std::initializer_list<std::string> a, Options* out = nullptr, std::int64_t cpus = 8) {
  Parsed p = parse(a);
  EXPECT_EQ(p.outcome, ArgsOutcome::Run) << p.err;
  std::string msg;
  const bool ok = CheckSettings(p.map, p.opts, msg, cpus);
  EXPECT_EQ(ok, msg.empty());
  if (out) *out = p.opts;
  return msg;
}

// The message of a command line that parses and that the check refuses.
std::string refusal(const std::vector<std::string>& args) {
  Parsed p;
  std::vector<std::string> a{"./korvu2"};
  a.insert(a.end(), args.begin(), args.end());
  EXPECT_EQ(ProcessArgs(a, p.opts, p.map, p.err), ArgsOutcome::Run) << p.err;
  std::string msg;
  EXPECT_FALSE(CheckSettings(p.map, p.opts, msg, 8));
  return msg;
}

TEST(CheckSettings, MessagesInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  };
  const Case cases[] = {
      {{"-db", "x", "-w", "7"}, "Please provide the query structure."},
      {{"q", "-w", "7"}, "Please provide the subject structure(s) or a KORVU-formatted target database."},
      // A bare -db names no database (its NUL byte would reach the engine's message).
      {{"q", "-db"}, "Please provide the subject structure(s) or a KORVU-formatted target database."},
      {{"q", "s", "-e", "2", "-pC", "1"}, "Error: Options -e cannot be set simultaneously with either -C or -pC."},
      {{"q", "s", "-e", "-1"}, "Error: Invalid value for option -e. It should be >= 0.0"},
      {{"q", "s", "-C", "0.5", "-pC", "1"}, "Error: Options -C and -pC cannot be set simultaneously."},
      {{"q", "s", "-pC", "-1"}, "Error: Invalid value for option -pC. It should be >= 0.0"},
      {{"q", "s", "-C", "-0.1"}, "Error: Invalid value for option -C. It should be >= 0.0 and <= 1.0."},
      {{"q", "s", "-C", "1.5"}, "Error: Invalid value for option -C. It should be >= 0.0 and <= 1.0."},
      {{"q", "s", "-C"}, "Error: Invalid value for option -C. It should be >= 0.0 and <= 1.0."},
      {{"q", "s", "-C", "x"}, "Error: Invalid value for option -C. It should be >= 0.0 and <= 1.0."},
      // Texts that are no number are refused, never read as 0 or as their leading digits.
      {{"q", "s", "-e", "abc"}, "Error: Invalid value for option -e. It should be >= 0.0"},
      {{"q", "s", "-e", "nan"}, "Error: Invalid value for option -e. It should be >= 0.0"},
      {{"q", "s", "-e", "inf"}, "Error: Invalid value for option -e. It should be >= 0.0"},
      {{"q", "s", "-e", "0,1"}, "Error: Invalid value for option -e. It should be >= 0.0"},
      {{"q", "s", "-e", "12abc"}, "Error: Invalid value for option -e. It should be >= 0.0"},
      {{"q", "s", "-e"}, "Error: Invalid value for option -e. It should be >= 0.0"},
      {{"q", "s", "-e", "1e400"}, "Error: Invalid value for option -e. The value 1e400 is out of range."},
      {{"q", "s", "-e", "1e-400"}, "Error: Invalid value for option -e. The value 1e-400 is out of range."},
      {{"q", "s", "-pC"}, "Error: Invalid value for option -pC. It should be >= 0.0"},
      {{"q", "s", "-pC", "0x10"}, "Error: Invalid value for option -pC. It should be >= 0.0"},
      {{"q", "s", "-mode", "-1"},
       "Error: Invalid value for option -mode.\nIt should be >= 0 (1: accurate, 2: balanced, 3: quick, other values: "
       "auto)."},
      {{"q", "s", "-f", "-2"}, "Error: Invalid value for option -f. It should be >= 0 (0: off, 1: on, other values: auto)."},
      {{"q", "s", "-orderby", "0"},
       "Error: Invalid value for option -orderby.\nIt should be an integer between 1 and 4.\n1: Conf-score--, 2: "
       "TM-score--, 3: sequence identity--, or 4: RMSD++."},
      {{"q", "s", "-orderby", "5"},
       "Error: Invalid value for option -orderby.\nIt should be an integer between 1 and 4.\n1: Conf-score--, 2: "
       "TM-score--, 3: sequence identity--, or 4: RMSD++."},
      {{"q", "s", "-w", "0"}, "Error: Invalid value for option -w. It should be between 1 and 10."},
      {{"q", "s", "-w", "11"}, "Error: Invalid value for option -w. It should be between 1 and 10."},
      {{"q", "s", "-w", "abc"}, "Error: Invalid value for option -w. It should be between 1 and 10."},
      {{"q", "s", "-w", "1e1"}, "Error: Invalid value for option -w. It should be a whole number between 1 and 10."},
      {{"q", "s", "-w", "7.9"}, "Error: Invalid value for option -w. It should be a whole number between 1 and 10."},
      {{"q", "s", "-w", "65541"}, "Error: Invalid value for option -w. It should be between 1 and 10."},
      {{"q", "s", "-t", "-1"}, "Error: Invalid value for option -t. It should be >= 0 (0 for using all processors)."},
      {{"q", "s", "-t", "x"}, "Error: Invalid value for option -t. It should be >= 0 (0 for using all processors)."},
      {{"q", "s", "-t", "2.5"}, "Error: Invalid value for option -t. It should be a whole number >= 0 (0 for using all processors)."},
      {{"q", "s", "-t", "99999999999999999999"},
       "Error: Invalid value for option -t. The value 99999999999999999999 is out of range."},
      {{"q", "s", "-mode", "1.0"},
       "Error: Invalid value for option -mode.\nIt should be a whole number >= 0 (1: accurate, 2: balanced, 3: quick, "
       "other values: auto)."},
      {{"q", "s", "-mode", "x"},
       "Error: Invalid value for option -mode.\nIt should be >= 0 (1: accurate, 2: balanced, 3: quick, other values: "
       "auto)."},
      {{"q", "s", "-f", "on"}, "Error: Invalid value for option -f. It should be >= 0 (0: off, 1: on, other values: auto)."},
      {{"q", "s", "-orderby", "2x"},
       "Error: Invalid value for option -orderby.\nIt should be an integer between 1 and 4.\n1: Conf-score--, 2: "
       "TM-score--, 3: sequence identity--, or 4: RMSD++."},
      {{"q", "s", "-d", "1e39"}, "Error: Invalid value for option -d. The value 1e39 is out of range."},
      {{"q", "s", "-nmusr", "a100"}, "Error: Invalid value for option -nmusr. It should be >= 1.0"},
      {{"q", "s", "-tmcut", "x"}, "Error: Invalid value for option -tmcut. It should be >= 0"},
      {{"q", "s", "-brief", "ten"}, "Error: Invalid value for option -brief. It should be >= 0"},
      // Whole numbers only: a fraction or an exponent is no longer cut to its whole part,
      // and the message says that a whole number is needed.
      {{"q", "s", "-brief", "10.9"}, "Error: Invalid value for option -brief. It should be a whole number >= 0"},
      {{"q", "s", "-brief", "1e2"}, "Error: Invalid value for option -brief. It should be a whole number >= 0"},
      {{"q", "s", "-detail", "5.5"}, "Error: Invalid value for option -detail. It should be a whole number >= 0"},
      {{"q", "s", "-detail", "0."}, "Error: Invalid value for option -detail. It should be a whole number >= 0"},
      {{"q", "s", "-detail", ".5"}, "Error: Invalid value for option -detail. It should be a whole number >= 0"},
      {{"q", "s", "-detail", "1e300"}, "Error: Invalid value for option -detail. It should be a whole number >= 0"},
      {{"q", "s", "-detail", "9223372036854775808"},
       "Error: Invalid value for option -detail. The value 9223372036854775808 is out of range."},
      {{"q", "s", "-brief", "-9223372036854775809"},
       "Error: Invalid value for option -brief. The value -9223372036854775809 is out of range."},
      {{"q", "s", "-d"}, "Error: Invalid value for option -d. It should be >= 1.0"},
      // [T/F] options: T or F in either case, or the bare option; each refusal names its
      // option, in the order of the help text.
      {{"q", "s", "-nmavg", "true"}, "Error: Invalid value for option -nmavg. It should be T or F"},
      {{"q", "s", "-mem", "0"}, "Error: Invalid value for option -mem. It should be T or F"},
      {{"q", "s", "-q", "yes"}, "Error: Invalid value for option -q. It should be T or F"},
      {{"q", "s", "-sa", "false"}, "Error: Invalid value for option -sa. It should be T or F"},
      {{"q", "s", "-mat", "1"}, "Error: Invalid value for option -mat. It should be T or F"},
      {{"q", "s", "-nmsbj", "TF"}, "Error: Invalid value for option -nmsbj. It should be T or F"},
      {{"q", "s", "-ml", "maybe"}, "Error: Invalid value for option -ml. It should be T or F"},
      {{"q", "s", "-v", ""}, "Error: Invalid value for option -v. It should be T or F"},
      {{"q", "s", "-ml", "x", "-mem", "y"}, "Error: Invalid value for option -mem. It should be T or F"},
      // A bad switch that would switch the memory cache on is refused before the swap test.
      {{"q", "s", "-swp", "x.swp", "-mem", "on"}, "Error: Invalid value for option -mem. It should be T or F"},
      {{"q", "s", "-nmusr"}, "Error: Invalid value for option -nmusr. It should be >= 1.0"},
      {{"q", "s", "-tmcut", "-0.1"}, "Error: Invalid value for option -tmcut. It should be >= 0"},
      {{"q", "s", "-brief", "-1"}, "Error: Invalid value for option -brief. It should be >= 0"},
      {{"q", "s", "-detail", "-1"}, "Error: Invalid value for option -detail. It should be >= 0"},
      {{"q", "s", "-brief", "0", "-detail", "0"}, "Error: Options -brief and -detail cannot be both 0."},
      {{"q", "s", "-fdp", "xx"}, "Error: Invalid setting for option -fdp. Only NW and SW are supported."},
      {{"q", "s", "-fdp"}, "Error: Invalid setting for option -fdp. Only NW and SW are supported."},
      {{"q", "s", "-rdp", "dp"}, "Error: Invalid setting for option -rdp. Only NW and SW are supported."},
      {{"q", "s", "-swp"}, "Error: Invalid swap file setting."},
      {{"q", "s", "-swp", "x.swp", "-mem", "T"},
       "Error: Options Swap (-swp) and memory cache (-mem) cannot be enabled simultaneously."},
      {{"q", "s", "-nmusr", "100", "-nmavg"}, "Error: Options -nmavg and -nmusr cannot be set simultaneously."},
      {{"q", "s", "-Sout", "a", "-html", "b"},
       "Error: Options -Sout and -html cannot be set simultaneously, for the HTML output folder will contain the "
       "superimposition files."},
      // A folder option without a folder is refused before the search, which could write
      // none of its files.
      {{"q", "s", "-Sout"}, "Error: Invalid setting for option -Sout."},
      {{"q", "s", "-Sout", ""}, "Error: Invalid setting for option -Sout."},
      {{"q", "s", "-html", "-jsmol", "j"}, "Error: Invalid setting for option -html."},
      {{"q", "s", "-html"}, "Error: Invalid setting for option -html."},
      {{"q", "s", "-html", "h"},
       "Error: Please also specify, via the -jsmol option, the disk path or HTTP(S) URL to the JSmol package,\nwhich "
       "is required for displaying 3D structural objects in the HTML output page.\n\n(URL: "
       "\"https://chemapps.stolaf.edu/jmol/jsmol\")"},
      {{"q", "s", "-pssm_out"}, "Error: Invalid setting for option -pssm_out."},
      {{"q", "s", "-pssm_out", "p.txt", "-pssm_pC", "-1"},
       "Error: Invalid value for option -pssm_pC. It should be >= 0"},
      {{"q", "s", "-pssm_out", "p.txt", "-pssm_pC", "abc"},
       "Error: Invalid value for option -pssm_pC. It should be >= 0"},
      // Checked also without -pssm_out.
      {{"q", "s", "-pssm_pC", "-1"}, "Error: Invalid value for option -pssm_pC. It should be >= 0"},
      {{"q", "s", "-pssm_pC", "abc"}, "Error: Invalid value for option -pssm_pC. It should be >= 0"},
      {{"q", "s", "-pssm_pC", "nan"}, "Error: Invalid value for option -pssm_pC. It should be >= 0"},
      {{"q", "s", "-pssm_pC"}, "Error: Invalid value for option -pssm_pC. It should be >= 0"},
      {{"q", "s", "-pssm_pC", "1e999"}, "Error: Invalid value for option -pssm_pC. The value 1e999 is out of range."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(refusal(c.args), c.msg);
  }
}

// An option that takes a path, given an empty one (or only white space, which the value
// loses): refused by its option's own message before anything is looked up, never with
// a message that names an empty path. One row for each such option of the table.
TEST(CheckSettings, AnEmptyPathIsRefusedByItsOption) {
  struct Case {
    std::string option;
    std::vector<std::string> args;
    std::string msg;
  };
  const std::string jsmolMsg =
      "Error: Please also specify, via the -jsmol option, the disk path or HTTP(S) URL to the JSmol package,\nwhich "
      "is required for displaying 3D structural objects in the HTML output page.\n\n(URL: "
      "\"https://chemapps.stolaf.edu/jmol/jsmol\")";
  const Case cases[] = {
      {"db", {"q", "-db", "", "-t", "1"},
       "Please provide the subject structure(s) or a KORVU-formatted target database."},
      {"swp", {"q", "s", "-swp", ""}, "Error: Invalid setting for option -swp."},
      {"swp", {"q", "s", "-swp", " \t"}, "Error: Invalid setting for option -swp."},
      {"Sout", {"q", "s", "-Sout", ""}, "Error: Invalid setting for option -Sout."},
      {"html", {"q", "s", "-html", "", "-jsmol", "j"}, "Error: Invalid setting for option -html."},
      {"jsmol", {"q", "s", "-html", "h", "-jsmol", ""}, jsmolMsg},
      {"pssm_out", {"q", "s", "-pssm_out", ""}, "Error: Invalid setting for option -pssm_out."},
  };
  for (const OptionSpec& s : OptionTable()) {
    if (s.kind != OptionKind::Path) continue;
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return c.option == s.name; }))
        << "no row for -" << s.name;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(refusal(c.args), c.msg);
  }
}

TEST(CheckSettings, DerivedValues) {
  Options o;
  EXPECT_EQ(check({"q", "s"}, &o), "");
  EXPECT_EQ(o.e, 1.0);
  EXPECT_EQ(o.t, 8);
  EXPECT_EQ(o.mode, 0);
  EXPECT_TRUE(o.mem);

  struct ECase {
    std::vector<std::string> opt;
    double e;
  };
  // 0 of -e, -pC and -C means no cut: the stages get an infinite cut.
  constexpr double kNoCut = std::numeric_limits<double>::infinity();
  const ECase ecuts[] = {{{"-C", "0.5"}, 11.0},  {{"-C", "1"}, 10.0},     {{"-C", "0"}, kNoCut},
                         {{"-pC", "0"}, kNoCut}, {{"-pC", "3"}, 4.0},     {{"-pC", "0.5"}, 1.5},
                         {{"-e", "0"}, kNoCut},  {{"-e", " 2.5 "}, 2.5}, {{"-e", "0e-400"}, kNoCut}};
  for (const ECase& c : ecuts) {
    SCOPED_TRACE(c.opt[0] + " " + c.opt[1]);
    Parsed p;
    std::vector<std::string> a{"./korvu2", "q", "s"};
    a.insert(a.end(), c.opt.begin(), c.opt.end());
    ASSERT_EQ(ProcessArgs(a, p.opts, p.map, p.err), ArgsOutcome::Run);
    std::string msg;
    ASSERT_TRUE(CheckSettings(p.map, p.opts, msg, 8)) << msg;
    EXPECT_EQ(p.opts.e, c.e);
  }

  struct TCase {
    std::string t;
    std::int64_t cpus, want;
  };
  for (const TCase& c : {TCase{"0", 8, 8}, TCase{"100", 8, 100}, TCase{"500", 8, 64}, TCase{"129", 16, 128},
                         TCase{"129", 32, 129}}) {
    SCOPED_TRACE(c.t);
    Parsed p = parse({"q", "s", "-t", c.t});
    std::string msg;
    ASSERT_TRUE(CheckSettings(p.map, p.opts, msg, c.cpus));
    EXPECT_EQ(p.opts.t, c.want);
  }

  EXPECT_EQ(check({"q", "s", "-mode", "7"}, &o), "");
  EXPECT_EQ(o.mode, 0);
  EXPECT_EQ(check({"q", "s", "-nmusr", "100", "-nmavg", "F"}), "");
  EXPECT_EQ(check({"q", "s", "-brief", "0"}), "");
  EXPECT_EQ(check({"q", "s", "-fdp", "SW"}), "");
  EXPECT_EQ(check({"q", "s", "-pssm_pC", "0"}), "");
  // Switches: T and F in either case, the bare option, blanks around them trimmed.
  for (const char* v : {"T", "t", "F", "f", " T ", "\xC2\xA0" "f"}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(check({"q", "s", "-nmavg", v, "-q", v, "-v", v, "-sa", v, "-mat", v, "-nmsbj", v, "-ml", v, "-mem", v}),
              "");
  }
  EXPECT_EQ(check({"q", "s", "-nmavg", "-q", "-v", "-sa", "-mat", "-nmsbj", "-ml", "-mem"}, &o), "");
  EXPECT_TRUE(o.nmavg && o.q && o.v && o.sa && o.mat && o.nmsbj && o.ml && o.mem);
  EXPECT_EQ(check({"q", "s", "-nmavg", "f", "-q", "F", "-sa", "f", "-mem", "F", "-ml", "f"}, &o), "");
  EXPECT_FALSE(o.nmavg || o.q || o.sa || o.mem || o.ml);

  struct PCase {
    std::string value, pattern;
  };
  for (const PCase& c : {PCase{"out.txt", "out-|.txt"}, PCase{"out", "out-|"}, PCase{"a.b.c", "a.b-|.c"},
                         PCase{"run.d/out", "run.d/out-|"}, PCase{"my.dir\\res", "my-|.dir\\res"}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(check({"q", "s", "-pssm_out", c.value}, &o), "");
    EXPECT_EQ(o.pssm_out, c.pattern);
    EXPECT_EQ(o.pssmStem + "-|" + o.pssmExt, c.pattern);
  }
}

TEST(CheckSettings, JsmolLocation) {
  korvu_test::TempDir tmp;
  Options o;
  EXPECT_EQ(check({"q", "s", "-html", "h", "-jsmol", "HTTPS://Example.org/JSmol"}, &o), "");
  EXPECT_EQ(o.jsmol, "HTTPS://Example.org/JSmol");
  EXPECT_EQ(check({"q", "s", "-html", "h", "-jsmol", tmp.path() + "/./"}, &o), "");
  EXPECT_EQ(o.jsmol, "file:///" + zu::RealPath(tmp.path()));
  EXPECT_EQ(check({"q", "s", "-html", "h", "-jsmol", tmp.path() + "/no/such/dir"}, &o), "");
  EXPECT_EQ(o.jsmol, "file:///" + zu::RealPath(tmp.path()) + "/no/such/dir");
  // A file URL stays the URL it is (not "file:///file:///x").
  for (const char* url : {"file:///opt/jsmol", "FILE:///opt/js%20mol", "file://localhost/opt/jsmol"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(check({"q", "s", "-html", "h", "-jsmol", url}, &o), "");
    EXPECT_EQ(o.jsmol, url);
  }
  EXPECT_EQ(check({"q", "s", "-jsmol", "no/such/dir"}, &o), "");  // left alone without -html
  EXPECT_EQ(o.jsmol, "no/such/dir");
}

// A JSmol folder given through a link and "..": L is a link to A/B, so L/../j is A/j,
// also when the working folder holds a j of its own, and when the path is absolute
// through M, a link to its own folder.
TEST(CheckSettings, JsmolLocationThroughALinkAndDotDot) {
  namespace fs = std::filesystem;
  korvu_test::TempDir tmp;
  const std::string real = zu::RealPath(tmp.path());
  ASSERT_FALSE(real.empty());
  fs::create_directories(real + "/A/B");
  fs::create_directories(real + "/A/j");
  fs::create_directories(real + "/j");  // what a fold of L/../j would name
  fs::create_directory_symlink("A/B", real + "/L");
  fs::create_directory_symlink(".", real + "/M");
  const std::string want = "file:///" + real + "/A/j";
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(real.c_str()), 0);
  Options o;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& jsmol : {std::string("L/../j"), std::string("M/L/../j/"), real + "/M/L/../j",
                                     real + "/L/../j", real + "/M/M/L/./../j"}) {
      SCOPED_TRACE(jsmol + (pass == 0 ? "" : ", without the j beside L"));
      EXPECT_EQ(check({"q", "s", "-html", "h", "-jsmol", jsmol}, &o), "");
      EXPECT_EQ(o.jsmol, want);
    }
    fs::remove(real + "/j");
  }
  ASSERT_EQ(::chdir(old), 0);
}

// A JSmol folder that is not there yet (the package may be put there later) gets the
// address the system will resolve it to: its existing beginning resolved, links and ".."
// as the system takes them, then the rest; never an address behind the root. A path the
// system refuses on the way or as a whole (past its limit), or a relative one whose
// working folder cannot be named, is refused with the reason and the path as the console
// shows it.
TEST(CheckSettings, JsmolLocationNotThereYet) {
  namespace fs = std::filesystem;
  korvu_test::TempDir tmp;
  const std::string real = zu::RealPath(tmp.path());
  ASSERT_FALSE(real.empty());
  fs::create_directories(real + "/A/B");
  fs::create_directories(real + "/gone");
  fs::create_directory_symlink("A/B", real + "/L");
  fs::create_symlink("A/pkg", real + "/D");  // leads to no file yet
  fs::create_symlink("loop", real + "/loop");
  korvu_test::WriteAll(real + "/f", "x");
  korvu_test::WriteAll(real + "/f\n", "x");
  // A path the system refuses as a whole: 4,519 bytes of folders that are not there.
  std::string longPath;
  for (int i = 0; i < 18; ++i) longPath += std::string(250, 'a') + "/";
  longPath += "x";
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(real.c_str()), 0);
  struct Case {
    std::string jsmol;
    std::string want;  // the address, or the refusal
  };
  const Case cases[] = {
      {"js2", "file:///" + real + "/js2"},
      {"./js2/", "file:///" + real + "/js2"},
      {"L/../none", "file:///" + real + "/A/none"},
      {"L/js", "file:///" + real + "/A/B/js"},
      {"no/../js", "file:///" + real + "/js"},
      {"D", "file:///" + real + "/A/pkg"},
      {real + "/L/../none", "file:///" + real + "/A/none"},
      {"/no-such-folder/js", "file:////no-such-folder/js"},
      {"f/js", "Error: The path of -jsmol cannot be resolved (not a directory) - f/js"},
      {"f/", "Error: The path of -jsmol cannot be resolved (not a directory) - f/"},
      {"loop/js", "Error: The path of -jsmol cannot be resolved (too many levels of symbolic links) - loop/js"},
      {longPath, "Error: The path of -jsmol cannot be resolved (file name too long) - " + longPath},
      {"f\n/js", "Error: The path of -jsmol cannot be resolved (not a directory) - f\\x0A/js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jsmol);
    Options o;
    const std::string msg = check({"q", "s", "-html", "h", "-jsmol", c.jsmol}, &o);
    if (c.want.starts_with("Error:")) {
      EXPECT_EQ(msg, c.want);
    } else {
      EXPECT_EQ(msg, "");
      EXPECT_EQ(o.jsmol, c.want);
    }
  }
  // The working folder removed: a relative path has no address, an absolute one and a
  // URL keep theirs.
  ASSERT_EQ(::chdir("gone"), 0);
  ASSERT_EQ(::rmdir((real + "/gone").c_str()), 0);
  Options o;
  EXPECT_EQ(check({"q", "s", "-html", "h", "-jsmol", "js"}, &o),
            "Error: The path of -jsmol cannot be made absolute, for the working folder cannot be named (no such file "
            "or directory) - js");
  EXPECT_EQ(check({"q", "s", "-html", "h", "-jsmol", real + "/L/js"}, &o), "");
  EXPECT_EQ(o.jsmol, "file:///" + real + "/A/B/js");
  EXPECT_EQ(check({"q", "s", "-html", "h", "-jsmol", "https://example.org/js"}, &o), "");
  EXPECT_EQ(o.jsmol, "https://example.org/js");
  ASSERT_EQ(::chdir(old), 0);
}

// The swap file is the run's own: the check takes it for the run (made and locked, or
// the user's empty file opened and locked) and the run lets it go at its end; it never
// empties or deletes an existing file, and refuses one no run could use, naming the
// option and what the file is (the settings check only switches the memory cache off
// for it).
TEST(CheckSettings, SwapFileIsTakenByTheCheckAndLetGoAfterTheRun) {
  korvu_test::TempDir tmp;
  const std::string swp = tmp / "run.swp";
  // Both checks of the run, the settings and the outputs; the swap file is held in held
  // when given, else let go at once.
  auto checkAll = [](std::initializer_list<std::string> a, Options* out = nullptr,
                     algos::SwapReservation* held = nullptr) {
    Options o;
    algos::SwapReservation own;
    std::string msg = check(a, &o);
    if (msg.empty()) CheckOutputPaths(o, msg, held ? *held : own);
    if (out) *out = o;
    return msg;
  };
  Options o;
  {
    algos::SwapReservation held;
    EXPECT_EQ(checkAll({"q", "s", "-swp", swp}, &o, &held), "");
    EXPECT_FALSE(o.mem);  // switched off for the swap file
    EXPECT_TRUE(zu::Is_File(swp));
    EXPECT_TRUE(zu::RunLockHeldAt(AT_FDCWD, swp));
    EXPECT_EQ(zu::IdOfFd(held.Fd()), zu::IdOfPath(swp));
    // A second run on the path is refused while the first holds it.
    EXPECT_EQ(checkAll({"q", "s", "-swp", swp}),
              "Error: The output of -swp names a file locked by a running search - " + swp);
  }
  EXPECT_FALSE(zu::Is_File(swp));
  EXPECT_EQ(checkAll({"q", "s", "-swp", swp, "-mem", "F"}), "");

  const std::string named = "Error: The output of -swp names ";
  korvu_test::WriteAll(swp, "precious");
  EXPECT_EQ(check({"q", "s", "-swp", swp}), "");
  EXPECT_EQ(checkAll({"q", "s", "-swp", swp}), named + "a file that is not empty - " + swp);
  EXPECT_EQ(korvu_test::ReadAll(swp), "precious");

  korvu_test::WriteAll(swp, "");
  EXPECT_EQ(checkAll({"q", "s", "-swp", swp}), "");
  EXPECT_TRUE(zu::Is_File(swp));  // the user's empty file stays

  EXPECT_EQ(checkAll({"q", "s", "-swp", tmp / "no/dir/x.swp"}),
            named + "a path where no file can be made (no such file or directory) - " + tmp / "no/dir/x.swp");
  EXPECT_EQ(checkAll({"q", "s", "-swp", tmp.path()}), named + "a folder - " + tmp.path());
  EXPECT_EQ(checkAll({"q", "s", "-swp", ""}), "Error: Invalid setting for option -swp.");
  // A new swap file in a subject folder would be read as a subject: refused, and gone.
  const std::string sbjDir = tmp / "sbjs";
  std::filesystem::create_directory(sbjDir);
  korvu_test::WriteAll(sbjDir + "/a.pdb", "");
  EXPECT_EQ(checkAll({"q", sbjDir, "-swp", sbjDir + "/x.swp"}),
            named + "an input file of the run - " + sbjDir + "/x.swp");
  EXPECT_FALSE(zu::Is_File(sbjDir + "/x.swp"));
  EXPECT_EQ(checkAll({"q", sbjDir + "/*.pdb", "-swp", sbjDir + "/x.swp"}), "");
  // A file system that refuses the lock: refused with the system's reason, nothing made.
  {
    zu::PlaceCalls& sys = zu::PlaceSystemCalls();
    const zu::PlaceCalls saved = sys;
    sys.setlk = [](int, struct flock*) {
      errno = ENOLCK;
      return -1;
    };
    EXPECT_EQ(checkAll({"q", "s", "-swp", tmp / "nfs.swp"}),
              named + "a file that cannot be locked (no locks available) - " + tmp / "nfs.swp");
    sys = saved;
    EXPECT_FALSE(zu::Exists(tmp / "nfs.swp"));
  }
  // With -detail 0 the option is not examined.
  EXPECT_EQ(checkAll({"q", "s", "-swp", tmp / "other.swp", "-detail", "0"}, &o), "");
  EXPECT_TRUE(o.mem);
  EXPECT_FALSE(zu::Is_File(tmp / "other.swp"));
}

// What the engine receives: every key, each with exactly the engine's type.
TEST(SettingsMap, KeysTypesAndValues) {
  Options o;
  ASSERT_EQ(check({"q", "s", "-q", "-Sout", "so", "-fdp", "SW", "-w", "7", "-mode", "9", "-f", "1", "-orderby", "3",
                   "-d", "5", "-nmusr", "120", "-nmsbj", "-ml", "F", "-pssm_out", "p.txt", "-pssm_pC", "2", "-brief", "10",
                   "-detail", "20", "-tmcut", "0.3", "-C", "0.5"},
                  &o, 4),
            "");
  const zu::SettingsMap m = BuildSettingsMap(o);
  EXPECT_EQ(m.size(), 22u);
  const zu::SettingsMap defaults = algos::DefaultSettings();
  for (const auto& [key, value] : m) {
    SCOPED_TRACE(key);
    auto it = defaults.find(key);
    ASSERT_NE(it, defaults.end());
    EXPECT_EQ(value.index(), it->second.index());
  }
  EXPECT_EQ(defaults.size() - m.size(), 2u);  // the two fragment steps keep the engine's defaults
  const zu::SettingsMap want{
      {"using_memCache", true},
      {"normLen_usr", 120.0f},
      {"d0_usr", 5.0f},
      {"normBySbj", true},
      {"normByAvg", false},
      {"keeping_sbjCAs", true},
      {"making_pssm", true},
      {"quickListMode", true},
      {"wordSize", std::int16_t{7}},
      {"numThreads", std::int64_t{4}},
      {"evalCut", 11.0},
      {"tmScoreCut", 0.3f},
      {"briefListSize", std::int64_t{10}},
      {"detailListSize", std::int64_t{20}},
      {"pssmEvalCut", 2.0},
      {"swpFile", std::string()},
      {"using_ML", false},
      {"filterDp", std::uint8_t{1}},
      {"refineDp", std::uint8_t{0}},
      {"runningMode", std::uint8_t{0}},
      {"minorFiltersMode", std::uint8_t{1}},
      {"orderBy", std::uint8_t{3}},
  };
  EXPECT_EQ(m, want);

  // Defaults: the front end's own (word size 5, e-value cut 1, all processors).
  ASSERT_EQ(check({"q", "s"}, &o, 6), "");
  const zu::SettingsMap d = BuildSettingsMap(o);
  EXPECT_EQ(d.at("wordSize"), zu::SettingValue(std::int16_t{5}));
  EXPECT_EQ(d.at("evalCut"), zu::SettingValue(1.0));
  EXPECT_EQ(d.at("numThreads"), zu::SettingValue(std::int64_t{6}));
  EXPECT_EQ(d.at("pssmEvalCut"), zu::SettingValue(0.05));
  EXPECT_EQ(d.at("keeping_sbjCAs"), zu::SettingValue(false));
  EXPECT_EQ(d.at("making_pssm"), zu::SettingValue(false));
  EXPECT_EQ(d.at("using_ML"), zu::SettingValue(true));
  EXPECT_EQ(d.at("tmScoreCut"), zu::SettingValue(0.15f));
  EXPECT_EQ(d.at("minorFiltersMode"), zu::SettingValue(std::uint8_t{2}));
  EXPECT_EQ(d.at("orderBy"), zu::SettingValue(std::uint8_t{1}));
  ASSERT_EQ(check({"q", "s", "-html", "h", "-jsmol", "http://x"}, &o), "");
  EXPECT_EQ(BuildSettingsMap(o).at("keeping_sbjCAs"), zu::SettingValue(true));
}

// Command lines and the one setting each decides.
TEST(SettingsMap, FromCommandLines) {
  korvu_test::TempDir tmp;
  const std::string swp = tmp / "s.swp";
  struct Case {
    std::vector<std::string> opt;
    std::string key;
    zu::SettingValue value;
  };
  const Case cases[] = {
      {{}, "filterDp", std::uint8_t{0}},
      {{"-fdp", "SW"}, "filterDp", std::uint8_t{1}},
      {{"-rdp", "sw"}, "refineDp", std::uint8_t{1}},
      {{"-rdp", "nw"}, "refineDp", std::uint8_t{0}},
      {{"-Sout", "so"}, "keeping_sbjCAs", true},
      {{"-html", "h", "-jsmol", "http://x"}, "keeping_sbjCAs", true},
      {{"-pssm_out", "p"}, "making_pssm", true},
      {{"-pssm_pC", "2"}, "making_pssm", false},
      {{"-pssm_pC", "2"}, "pssmEvalCut", 2.0},
      {{"-t", "0"}, "numThreads", std::int64_t{3}},
      {{"-t", "5"}, "numThreads", std::int64_t{5}},
      {{"-q"}, "quickListMode", true},
      {{"-q", "f"}, "quickListMode", false},
      {{"-swp", swp}, "using_memCache", false},
      {{"-swp", swp}, "swpFile", swp},
      {{"-swp", swp, "-detail", "0"}, "using_memCache", true},
      {{"-mem", "F"}, "using_memCache", false},
      {{"-mode", "7"}, "runningMode", std::uint8_t{0}},
      {{"-mode", "2"}, "runningMode", std::uint8_t{2}},
      {{"-pC", "3"}, "evalCut", 4.0},
      {{"-C", "1"}, "evalCut", 10.0},
      {{"-e", "0"}, "evalCut", std::numeric_limits<double>::infinity()},
      {{"-nmavg"}, "normByAvg", true},
      {{"-nmusr", "150"}, "normLen_usr", 150.0f},
      {{"-d", "5"}, "d0_usr", 5.0f},
      {{"-nmsbj", "T"}, "normBySbj", true},
      {{"-ml", "f"}, "using_ML", false},
      {{"-ml"}, "using_ML", true},
      {{"-orderby", "4"}, "orderBy", std::uint8_t{4}},
      {{"-f", "0"}, "minorFiltersMode", std::uint8_t{0}},
      {{"-w", "7"}, "wordSize", std::int16_t{7}},
      {{"-tmcut", "0"}, "tmScoreCut", 0.0f},
      {{"-brief", "10"}, "briefListSize", std::int64_t{10}},
      {{"-brief", "9223372036854775807"}, "briefListSize", std::numeric_limits<std::int64_t>::max()},
      {{"-detail", "3"}, "detailListSize", std::int64_t{3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.opt) + " " + c.key);
    Parsed p;
    std::vector<std::string> a{"./korvu2", "q", "s"};
    a.insert(a.end(), c.opt.begin(), c.opt.end());
    ASSERT_EQ(ProcessArgs(a, p.opts, p.map, p.err), ArgsOutcome::Run);
    std::string msg;
    ASSERT_TRUE(CheckSettings(p.map, p.opts, msg, 3)) << msg;
    EXPECT_EQ(BuildSettingsMap(p.opts).at(c.key), c.value);
  }
}

}  // namespace
}  // namespace korvu2
