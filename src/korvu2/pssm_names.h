#pragma once
// The names of the PSSM files that -pssm_out asks for.
#include <array>
#include <string>
#include <utility>

namespace korvu2 {

// The PSSM name pattern of a -pssm_out value: stem, "-|", extension (the tail from the
// last "." when no "/" follows it).
std::string PssmNamePattern(const std::string& value);
// The stem and the extension of that pattern.
std::pair<std::string, std::string> PssmNameParts(const std::string& value);

// The PSSM file names of a -pssm_out value cut into stem and extension ("res", ".txt"),
// in writing order: korvu, sse, aac (the plain name), aat. Built from the two parts, so
// a "|" in the user's name stays as it is.
std::array<std::string, 4> PssmFileNames(const std::string& stem, const std::string& ext);
inline constexpr int kPssmPlainName = 2;
// Whether the three derived names are written too: not when the plain name is a
// device, a pipe or a socket (links followed), which takes its PSSM as it is; names
// made beside it would be new regular files ("/dev/null-korvu").
bool PssmDerivedNamesWritten(const std::string& stem, const std::string& ext);

}  // namespace korvu2
