#pragma once
// Helpers shared by the files of the search program's front end.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/records.h"
#include "korvu2/options.h"
#include "korvu2/texts.h"

namespace korvu2 {

// A publicly reachable copy of the viewer package that users may try.
inline constexpr std::string_view kJsmolTrialUrl = "https://chemapps.stolaf.edu/jmol/jsmol";

// printf-style fixed-point text of a number ("%*.*f", "%-*.*f"); NaN and the
// infinities are written "NaN", "+Inf" and "-Inf" and padded the same way.
std::string Fixed(double x, int width, int decimals, bool left = false);

// True when s begins with prefix, ASCII letters of s taken in lower case (prefix is
// written in lower case: URL schemes, "file:").
inline bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The three pieces of one detail block, as they go to the report and the HTML page.
struct DetailBlock {
  std::string hitNumberLine;  // empty when the search covered a single subject
  std::string subjectLine;    // control bytes of the path as text
  std::string body;
};

// Values of a run that every block shares.
struct DetailContext {
  const Options* opts = nullptr;
  std::string_view qryLetters;
  bool pairwise = false;
  bool multiple = false;  // numTotalSbjs above 1
  std::string tmSeparator;
};

// Builds the block of the current subject of kd (hit h, subject letters sLetters).
// The display matrix must be set.
DetailBlock MakeDetailBlock(const algos::KorvuData& kd, const algos::SbjData& hit, const DetailContext& ctx,
                            std::string_view sLetters, std::int64_t h);

}  // namespace korvu2
