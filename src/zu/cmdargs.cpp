/*
 * Splits a program's argument list into a CmdArgsMap. Options come as "--name=value" or "-name
 * value", and other arguments are numbered positionals from 1. Key 0 holds an order string that
 * joins the program path with each option name or positional number by '|'. Names listed as
 * switches never take a value.
 */
#include "zu/cmdargs.h"

#include <algorithm>

#include "zu/text.h"

namespace zu {

// A function-local empty string gives a valid reference to return when key 0 is missing, as in a
// default-built map.
const std::string& CmdArgsMap::Order() const {
  static const std::string empty;
  const std::string* s = At(0);
  return s ? *s : empty;
}

std::optional<CmdArgsMap> GetCmdArgsMap(std::span<const std::string> args,
                                        std::span<const std::string_view> switches) {
  if (args.size() < 2) return std::nullopt;
  auto isSwitch = [&](std::string_view name) {
    return std::find(switches.begin(), switches.end(), name) != switches.end();
  };
  CmdArgsMap m;
  std::string order = args[0];
  std::int64_t positional = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view s = TrimSpace(args[i]);
    if (s.size() >= 2 && s[0] == '-' && s[1] == '-') {
      std::string_view body = s.substr(2);
      const std::size_t eq = body.find('=');
      const std::string name(body.substr(0, eq));
      order += '|';
      order += name;
      std::string value = BareOptionValue;
      // Only a text after '=' becomes the value, so "--name" and "--name=" keep the bare value. A
      // switch ignores any "=value".
      if (!isSwitch(name) && eq != std::string_view::npos && eq + 1 < body.size()) {
        value = std::string(body.substr(eq + 1));
      }
      m.Given.emplace_back(name, value);
      m.Options[name] = std::move(value);
    } else if (!s.empty() && s[0] == '-') {
      const std::string name(s.substr(1));
      order += '|';
      order += name;
      std::string value = BareOptionValue;
      if (!isSwitch(name) && i + 1 < args.size()) {
        const std::string& next = args[i + 1];
        // The next argument, as given and untrimmed, is taken unless it starts with '-' and is not
        // a number. So "-n -5" gives n the value "-5", while "-v -x" leaves v bare.
        if (next.empty() || next[0] != '-' || ParseF64(next).has_value()) {
          value = next;
          ++i;
        }
      }
      m.Given.emplace_back(name, value);
      m.Options[name] = std::move(value);
    } else {
      ++positional;
      m.Positional[positional] = args[i];
      order += '|';
      order += std::to_string(positional);
    }
  }
  // Key 0 is set last, so positionals start at 1. For example, ["prog","-t","1","-v"] with switch
  // v gives "prog|t|v".
  m.Positional[0] = std::move(order);
  return m;
}

}  // namespace zu
