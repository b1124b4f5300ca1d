/*
 * Builds the 80-column boxed banner from box-drawing characters, and swaps those for ASCII on
 * Windows. edgeRow and sideRow each make one row with kBannerInner inner columns, and BoxedBanner
 * stacks them with a line end before each row. AsciiBoxDrawing rewrites a finished banner, and
 * AdjustBannersForPlatform applies it to both banners.
 */
#include "console/banner.h"

#include "zu/init.h"

namespace console {
namespace {

constexpr std::string_view kTopLeft = "\u2554", kTopRight = "\u2557";
constexpr std::string_view kBottomLeft = "\u255A", kBottomRight = "\u255D";
constexpr std::string_view kEdge = "\u2550", kSide = "\u2551";

std::string edgeRow(std::string_view left, std::string_view right) {
  std::string row(left);
  for (std::size_t i = 0; i < kBannerInner; ++i) row.append(kEdge);
  row.append(right);
  return row;
}

std::string sideRow(std::string_view content) {
  // Cuts the content to kBannerInner bytes, then pads it with spaces: a 10-byte row gets 68
  // spaces.
  std::string inner(content.substr(0, kBannerInner));
  inner.resize(kBannerInner, ' ');
  std::string row(kSide);
  row.append(inner).append(kSide);
  return row;
}

}  // namespace

std::string BoxedBanner(std::initializer_list<std::string> rows) {
  const std::string_view nl = zu::Newline;
  std::string out;
  out.append(nl).append(edgeRow(kTopLeft, kTopRight));
  for (const auto& r : rows) out.append(nl).append(sideRow(r));
  out.append(nl).append(edgeRow(kBottomLeft, kBottomRight));
  out.append(nl);
  return out;
}

std::string BannerVersionText(std::string_view version, std::string_view buildDate) {
  std::string s("(v");
  s.append(version).append(", build ").append(buildDate).append(")");
  return s;
}

std::string AsciiBoxDrawing(std::string_view banner) {
  struct Swap {
    std::string_view from;
    char to;
  };
  static constexpr Swap kSwaps[] = {
      {kTopLeft, '+'}, {kBottomLeft, '+'}, {kTopRight, '+'}, {kBottomRight, '+'},
      {kEdge, '-'},    {kSide, '|'},
  };
  std::string out;
  // The output is never longer than the input, because each swap replaces a multi-byte character
  // with one byte.
  out.reserve(banner.size());
  std::size_t i = 0;
  while (i < banner.size()) {
    bool swapped = false;
    for (const auto& s : kSwaps) {
      // Near the end, substr returns fewer bytes than the pattern, so the comparison fails and the
      // loop does not read past the end.
      if (banner.substr(i, s.from.size()) == s.from) {
        out.push_back(s.to);
        i += s.from.size();
        swapped = true;
        break;
      }
    }
    // Any byte that starts no box character is copied as it is.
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

}  // namespace console
