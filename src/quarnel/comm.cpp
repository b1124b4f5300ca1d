/*
 * Console helpers for ending the run and for platforms without box-drawing glyphs. An ending
 * message is framed by line ends and passed, with an exit status, to the foundation library's
 * exit. On Windows the banners' double-line box characters are swapped for ASCII, and ".exe" is
 * added to the program name. On other platforms the banners and name are left unchanged.
 */
#include "quarnel/comm.h"

#include "quarnel/internal.h"
#include "zu/files.h"

namespace quarnel {

std::string ByeText(std::string_view message) {
  const std::string_view nl = LineEnd();
  std::string out;
  // There is one line end before the message and two after it, hence three.
  out.reserve(message.size() + 3 * nl.size());
  out.append(nl).append(message).append(nl).append(nl);
  return out;
}

// An empty message ends with status 0; any other message ends with status 1.
void Bye(std::string_view message) { Bye(message, message.empty() ? 0 : 1); }

void Bye(std::string_view message, int status) {
  // Through the foundation library's exit: no static destructor runs while worker
  // threads may still be alive.
  zu::ExitStatus(message.empty() ? std::string() : ByeText(message), status);
}

std::string AsciiBoxDrawing(std::string_view banner) {
  struct Swap {
    std::string_view from;
    char to;
  };
  static constexpr Swap kSwaps[] = {
      {"\u2554", '+'}, {"\u255A", '+'}, {"\u2557", '+'}, {"\u255D", '+'},
      {"\u2550", '-'}, {"\u2551", '|'},
  };
  std::string out;
  out.reserve(banner.size());
  std::size_t i = 0;
  while (i < banner.size()) {
    bool swapped = false;
    for (const auto& s : kSwaps) {
      // Each box character is several UTF-8 bytes and becomes one ASCII byte, so the output is
      // never longer than the input. Near the end, substr returns fewer bytes and the comparison
      // simply fails.
      if (banner.substr(i, s.from.size()) == s.from) {
        out.push_back(s.to);
        i += s.from.size();
        swapped = true;
        break;
      }
    }
    // A byte that starts no listed sequence is copied unchanged.
    if (!swapped) out.push_back(banner[i++]);
  }
  return out;
}

void AdjustBannersForPlatform(std::string& bigBanner, std::string& shortBanner,
                              std::string& programName) {
#ifdef _WIN32
  bigBanner = AsciiBoxDrawing(bigBanner);
  shortBanner = AsciiBoxDrawing(shortBanner);
  programName += ".exe";
#else
  (void)bigBanner;
  (void)shortBanner;
  (void)programName;
#endif
}

}  // namespace quarnel
