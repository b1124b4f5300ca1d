/*
 * Tests zu::GetCmdArgsMap, which splits an argument vector into the program name, options and
 * positional arguments. One table checks three views of each result side by side. Order() joins,
 * with "|", the program name, each option name and each positional index in the order they were
 * met. Positional maps indexes from 1 to arguments, and Options maps each name to its last value.
 * Further tests cover Given, which keeps every occurrence, the Get/At/Has accessors, and the empty
 * result for fewer than two arguments.
 */
#include "zu/cmdargs.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The value an option receives when it takes no value; cases compare against this constant rather
// than spelling it out.
const std::string kBare = zu::BareOptionValue;

TEST(GetCmdArgsMap, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Names that never take the next argument as their value: in "switch takes no value", "-q x"
    // leaves x positional and "--q=1" still gives q the bare value.
    std::vector<std::string_view> switches;
    std::string order;
    std::map<std::int64_t, std::string> positional;  // without key 0
    std::map<std::string, std::string, std::less<>> options;
  };
  // A short option takes the next argument unless that argument starts with '-' and is not a
  // number. So "-5" and "-0.5" are values, while "-x" and "-inf" are options. A long option takes
  // a value only after its first '='.
  const Case cases[] = {
      {"mixed", {"prog", "-t", "4", "q.pdb", "--mode=2", "-v"}, {}, "prog|t|1|mode|v",
       {{1, "q.pdb"}}, {{"t", "4"}, {"mode", "2"}, {"v", kBare}}},
      {"negative value", {"prog", "-e", "-5"}, {}, "prog|e", {}, {{"e", "-5"}}},
      {"negative fraction", {"prog", "-e", "-0.5"}, {}, "prog|e", {}, {{"e", "-0.5"}}},
      {"option after option", {"prog", "-e", "-x"}, {}, "prog|e|x", {}, {{"e", kBare}, {"x", kBare}}},
      {"lone -5 is an option", {"prog", "-5"}, {}, "prog|5", {}, {{"5", kBare}}},
      {"empty long value", {"prog", "--flag="}, {}, "prog|flag", {}, {{"flag", kBare}}},
      {"triple dash", {"prog", "---x"}, {}, "prog|-x", {}, {{"-x", kBare}}},
      {"lone double dash", {"prog", "--"}, {}, "prog|", {}, {{"", kBare}}},
      {"lone dash", {"prog", "-", "v"}, {}, "prog|", {}, {{"", "v"}}},
      {"long never consumes", {"prog", "--a", "b"}, {}, "prog|a|1", {{1, "b"}}, {{"a", kBare}}},
      {"long value keeps later =", {"prog", "--a=b=c"}, {}, "prog|a", {}, {{"a", "b=c"}}},
      {"empty next is a value", {"prog", "-o", ""}, {}, "prog|o", {}, {{"o", ""}}},
      {"value kept untrimmed", {"prog", "-o", " x "}, {}, "prog|o", {}, {{"o", " x "}}},
      {"option name trimmed", {"prog", " -o ", "x"}, {}, "prog|o", {}, {{"o", "x"}}},
      {"positional kept untrimmed", {"prog", " a "}, {}, "prog|1", {{1, " a "}}, {}},
      {"switch takes no value", {"prog", "-q", "x", "--q=1"}, {"q"}, "prog|q|1|q", {{1, "x"}}, {{"q", kBare}}},
      {"later wins, order lists both", {"prog", "-t", "1", "--t=2"}, {}, "prog|t|t", {}, {{"t", "2"}}},
      {"case matters", {"prog", "-T", "1", "-t", "2"}, {}, "prog|T|t", {}, {{"T", "1"}, {"t", "2"}}},
      {"tiny negative number is a value", {"prog", "-e", "-0." + std::string(400, '0') + "1"}, {}, "prog|e", {},
       {{"e", "-0." + std::string(400, '0') + "1"}}},
      {"inf is not a number value", {"prog", "-e", "-inf"}, {}, "prog|e|inf", {}, {{"e", kBare}, {"inf", kBare}}},
      {"two positionals", {"prog", "a", "b"}, {}, "prog|1|2", {{1, "a"}, {2, "b"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = zu::GetCmdArgsMap(c.args, c.switches);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Order(), c.order);
    // Copied so that erasing entry 0 leaves m untouched; the table lists positionals from 1.
    auto pos = m->Positional;
    pos.erase(0);
    EXPECT_EQ(pos, c.positional);
    EXPECT_EQ(m->Options, c.options);
  }
}

TEST(GetCmdArgsMap, SwitchListInBraces) {
  // The switch list is given as a braced list, which must convert to the parameter type.
  auto m = zu::GetCmdArgsMap(std::vector<std::string>{"prog", "-q", "x"}, {"q"});
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->Get("q"), kBare);
  EXPECT_EQ(*m->At(1), "x");
}

TEST(GetCmdArgsMap, RepeatedOptionsAreAllGivenInOrder) {
  auto m = zu::GetCmdArgsMap(std::vector<std::string>{"prog", "-flist", "a", "x", "--t=2", "-flist", "b", "-v"});
  ASSERT_TRUE(m.has_value());
  using P = std::pair<std::string, std::string>;
  // Given keeps both flist values in the order met, while Get returns only the later "b".
  EXPECT_EQ(m->Given, (std::vector<P>{{"flist", "a"}, {"t", "2"}, {"flist", "b"}, {"v", zu::BareOptionValue}}));
  EXPECT_EQ(*m->Get("flist"), "b");
}

TEST(GetCmdArgsMap, TooFewArguments) {
  // A lone program name and an empty vector both give no map.
  EXPECT_FALSE(zu::GetCmdArgsMap(std::vector<std::string>{"prog"}).has_value());
  EXPECT_FALSE(zu::GetCmdArgsMap(std::vector<std::string>{}).has_value());
}

TEST(GetCmdArgsMap, Accessors) {
  auto m = zu::GetCmdArgsMap(std::vector<std::string>{"prog", "-v", "q.pdb"});
  ASSERT_TRUE(m);
  ASSERT_NE(m->Get("v"), nullptr);
  // "-v" takes "q.pdb" as its value, which is why there are no positional arguments below.
  EXPECT_EQ(*m->Get("v"), "q.pdb");
  EXPECT_EQ(m->Get("x"), nullptr);
  EXPECT_TRUE(m->Has("v"));
  EXPECT_EQ(m->NumPositional(), 0);
  EXPECT_EQ(m->At(1), nullptr);
  EXPECT_TRUE(zu::IsBareOption(kBare));
  // The empty string is a real value, as "-o" followed by "" gives, and is distinct from the bare
  // marker.
  EXPECT_FALSE(zu::IsBareOption(""));
}

}  // namespace
