#pragma once
// Settings map handed from a front end to an engine entry. Values carry exactly one
// type; an entry checks the exact alternative and converts nothing.
#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace zu {

using SettingValue = std::variant<bool, std::uint8_t, std::int16_t, std::int64_t, float, double, std::string>;
using SettingsMap = std::map<std::string, SettingValue, std::less<>>;

}  // namespace zu
