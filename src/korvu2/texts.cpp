// The fixed texts of the search program: program name, rules, hit-list header and the
// two boxed banners.
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "korvu2/options.h"
#include "quarnel/comm.h"
#include "zu/init.h"

namespace korvu2 {
namespace {

constexpr std::string_view kTopLeft = "\u2554", kTopRight = "\u2557";
constexpr std::string_view kBottomLeft = "\u255A", kBottomRight = "\u255D";
constexpr std::string_view kEdge = "\u2550", kSide = "\u2551";
constexpr std::size_t kInner = 78;  // columns between the two side characters

std::string edgeRow(std::string_view left, std::string_view right) {
  std::string row(left);
  for (std::size_t i = 0; i < kInner; ++i) row.append(kEdge);
  row.append(right);
  return row;
}

// A side-framed row; the content is ASCII, cut or padded to the inner width.
std::string sideRow(std::string_view content) {
  std::string inner(content.substr(0, kInner));
  inner.resize(kInner, ' ');
  std::string row(kSide);
  row.append(inner).append(kSide);
  return row;
}

// Every row preceded by the line end, one more at the end.
std::string joinRows(std::initializer_list<std::string> rows) {
  std::string out;
  for (const auto& r : rows) out.append(zu::Newline).append(r);
  out.append(zu::Newline);
  return out;
}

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
  return sideRow(s);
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
  const std::string versionText = "(v" + t.version + ", build " + t.buildDate + ")";
  t.bigBanner = joinRows({
      edgeRow(kTopLeft, kTopRight),
      drawingRow(0, ""),
      drawingRow(1, "KORVU2:"),
      drawingRow(2, "protein structure search"),
      drawingRow(3, "and alignment"),
      drawingRow(4, versionText),
      sideRow(std::string(kInner, '_')),
      sideRow(""),
      sideRow(" Please cite our paper(s) should you find this software helpful,"),
      sideRow(" 1. korvu2: " + std::string(kTitle) + ", version " + t.version),
      sideRow(" 2. The korvu project's README.md: methods, file formats and examples"),
      edgeRow(kBottomLeft, kBottomRight),
  });
  t.shortBanner = joinRows({
      edgeRow(kTopLeft, kTopRight),
      sideRow(" KORVU " + versionText),
      sideRow(" KORVU2: " + std::string(kTitle)),
      sideRow(""),
      sideRow(" Authors: the korvu project developers (see README.md)"),
      edgeRow(kBottomLeft, kBottomRight),
  });
  quarnel::AdjustBannersForPlatform(t.bigBanner, t.shortBanner, t.programName);
  return t;
}

}  // namespace korvu2
