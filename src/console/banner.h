#pragma once
// The boxed banners both programs start with.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace console {

// Columns between the two side characters of a banner row.
inline constexpr std::size_t kBannerInner = 78;

// A boxed banner of 80 columns: the top edge, each content row framed by the side
// characters (ASCII, cut or padded to kBannerInner columns), the bottom edge. Every row
// is preceded by the line end and the banner ends with one.
std::string BoxedBanner(std::initializer_list<std::string> rows);

// "(v<version>, build <buildDate>)", the version text of both programs' banners.
std::string BannerVersionText(std::string_view version, std::string_view buildDate);

// Start-up banner adjustment: on Windows turns the box-drawing characters of both
// banners into ASCII ("+" corners, "-" edges, "|" sides) and appends ".exe" to the
// program name; elsewhere changes nothing. Run once at start, before main's work.
void AdjustBannersForPlatform(std::string& bigBanner, std::string& shortBanner,
                              std::string& programName);

// The ASCII replacement itself, exposed so it can be checked on every platform.
std::string AsciiBoxDrawing(std::string_view banner);

}  // namespace console
