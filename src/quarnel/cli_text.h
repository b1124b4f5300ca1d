#pragma once
// Fixed console texts of the builder program: its banners and its help text.
#include <string>
#include <string_view>

namespace quarnel {

// "./quarnel" (on Windows ".\quarnel"; the banner adjustment appends ".exe").
std::string BuilderProgramName();

// Boxed banners, rows of 80 columns; every row is preceded by the line end and the
// banner ends with one. version and buildDate fill the version row.
std::string BuilderShortBanner(std::string_view version, std::string_view buildDate);
std::string BuilderBigBanner(std::string_view version, std::string_view buildDate);

// The whole help text: big banner, usage, options, examples.
std::string BuilderHelpText(std::string_view programName, std::string_view bigBanner);

}  // namespace quarnel
