// The fixed texts of the search program: program name, rules, hit-list header and the
// two boxed banners.
#include "korvu2/texts.h"

#include <array>
#include <string>
#include <string_view>

#include "console/banner.h"
#include "zu/init.h"

namespace korvu2 {
namespace {

// The text centred in the 39 columns right of the drawing, an odd blank to the right.
std::string centred(std::string_view text) {
  constexpr std::size_t kWidth = 39;
  if (text.size() >= kWidth) return std::string(text.substr(0, kWidth));
  const std::size_t left = (kWidth - text.size()) / 2;
  std::string s(left, ' ');
  s.append(text);
  s.resize(kWidth, ' ');
  return s;
}

// The program's name in block letters, columns 2 to 39 of the big banner (the first
// row is left blank so the letters sit beside the title and the version).
constexpr std::array<std::string_view, 5> kDrawing{
    "",
    " _  __  ___   ___ __   __ _   _  ___",
    "| |/ / / _ \\ | _ \\\\ \\ / /| | | ||_  )",
    "| ' < | (_) ||   / \\ V / | |_| | / /",
    "|_|\\_\\ \\___/ |_|_\\  \\_/   \\___/ /___|",
};

constexpr std::string_view kTitle = "protein structure search and alignment";

std::string drawingRow(std::size_t i, std::string_view right) {
  std::string s(kDrawing[i]);
  s.resize(38, ' ');
  s.push_back(' ');  // column 40
  s.append(centred(right));
  return s;
}

}  // namespace

ProgramTexts MakeProgramTexts(const std::string& version, const std::string& buildDate) {
  ProgramTexts t;
  t.pathSeparator = zu::PathSeparator;
  t.programName = "." + t.pathSeparator + "korvu2";
  t.doubleRule = std::string(80, '=') + zu::Newline;
  t.singleRule = std::string(80, '-') + zu::Newline;
  t.hitListHeader = "Ranking  Protein                    Size Ident(%) ASize RMSD(\u00C5) TM-score  Conf" +
                    zu::Newline + t.singleRule;
  t.version = version;
  for (char c : buildDate)
    if (c != '-') t.buildDate.push_back(c);
  const std::string versionText = console::BannerVersionText(t.version, t.buildDate);
  t.bigBanner = console::BoxedBanner({
      drawingRow(0, ""),
      drawingRow(1, "KORVU2:"),
      drawingRow(2, "protein structure search"),
      drawingRow(3, "and alignment"),
      drawingRow(4, versionText),
      std::string(console::kBannerInner, '_'),
      "",
      " Please cite our paper(s) should you find this software helpful,",
      " 1. korvu2: " + std::string(kTitle) + ", version " + t.version,
      " 2. The korvu project's README.md: methods, file formats and examples",
  });
  t.shortBanner = console::BoxedBanner({
      " KORVU " + versionText,
      " KORVU2: " + std::string(kTitle),
      "",
      " Authors: the korvu project developers (see README.md)",
  });
  console::AdjustBannersForPlatform(t.bigBanner, t.shortBanner, t.programName);
  return t;
}

}  // namespace korvu2
