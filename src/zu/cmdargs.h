#pragma once
// The command-line map.
#include <cstdint>
#include <map>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zu/convert.h"  // BareOptionValue, IsBareOption

namespace zu {

// Integer keys: 0 = the argument order string ("prog|t|1|mode|v"), 1, 2, ... the
// positional arguments. Text keys: option names (no dashes) to their values; an
// option without a value holds BareOptionValue.
struct CmdArgsMap {
  std::map<std::int64_t, std::string> Positional;
  std::map<std::string, std::string, std::less<>> Options;
  // Every option given, in command-line order with its value, repeats included
  // (Options keeps the last value of each name).
  std::vector<std::pair<std::string, std::string>> Given;

  // The value of an option, or null when the option was not given.
  const std::string* Get(std::string_view name) const {
    auto it = Options.find(name);
    return it == Options.end() ? nullptr : &it->second;
  }
  bool Has(std::string_view name) const { return Options.find(name) != Options.end(); }
  // The positional argument k (0: the order string), or null.
  const std::string* At(std::int64_t k) const {
    auto it = Positional.find(k);
    return it == Positional.end() ? nullptr : &it->second;
  }
  const std::string& Order() const;  // key 0
  std::int64_t NumPositional() const { return Positional.empty() ? 0 : std::int64_t(Positional.size()) - 1; }
};

// Splits an argument list (program path first). Switch names never take a value.
// nullopt when the list has fewer than 2 entries.
std::optional<CmdArgsMap> GetCmdArgsMap(std::span<const std::string> args,
                                        std::span<const std::string_view> switches = {});
inline std::optional<CmdArgsMap> GetCmdArgsMap(std::span<const std::string> args,
                                               std::initializer_list<std::string_view> switches) {
  return GetCmdArgsMap(args, std::span<const std::string_view>(switches.begin(), switches.size()));
}

}  // namespace zu
