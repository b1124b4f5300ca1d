#pragma once
// Exit and banner helpers shared by the builder and the search program.
#include <string>
#include <string_view>

namespace quarnel {

// Ends the process. An empty message writes nothing and exits with status 0. Otherwise
// writes the line end, the message and two line ends to standard output in one write,
// straight to the stream (buffered writers are not flushed), and exits with status 1:
// every caller passes a failure. Use the two-argument form for a message that is not
// a failure (status 0).
[[noreturn]] void Bye(std::string_view message);
[[noreturn]] void Bye(std::string_view message, int status);

// The framed text that Bye writes: line end, message, two line ends.
std::string ByeText(std::string_view message);

// Start-up banner adjustment: on Windows turns the box-drawing characters of both
// banners into ASCII ("+" corners, "-" edges, "|" sides) and appends ".exe" to the
// program name; elsewhere changes nothing. Run once at start, before main's work.
void AdjustBannersForPlatform(std::string& bigBanner, std::string& shortBanner,
                              std::string& programName);

// The ASCII replacement itself, exposed so it can be checked on every platform.
std::string AsciiBoxDrawing(std::string_view banner);

}  // namespace quarnel
