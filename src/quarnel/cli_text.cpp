/*
 * Builds the builder program's fixed console texts: its own path with the platform's separator,
 * two boxed banners, and the help text. Both banners are rows handed to console::BoxedBanner. The
 * big banner sets each row of block letters beside a caption and closes with a rule of
 * kBannerInner underscores. The help text begins with whatever big banner and program name the
 * caller passes, so any platform adjustment made to them beforehand shows up in the help too.
 */
#include "quarnel/cli_text.h"

#include <array>

#include "console/banner.h"

#include "quarnel/internal.h"

namespace quarnel {
namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// Five rows of block letters spelling KORVU2, 36 columns wide.
constexpr std::array<std::string_view, 5> kLetters{
    " #   #  ###  ####  #   # #   #  ### ",
    " #  #  #   # #   # #   # #   # #   #",
    " ###   #   # ####  #   # #   #   ## ",
    " #  #  #   # #  #   # #  #   #  #   ",
    " #   #  ###  #   #   #    ###  #####",
};

}  // namespace

std::string BuilderProgramName() {
  std::string name(".");
  name.push_back(kSep);
  name.append("quarnel");
  return name;
}

std::string BuilderShortBanner(std::string_view version, std::string_view buildDate) {
  return console::BoxedBanner({
      " KORVU " + console::BannerVersionText(version, buildDate),
      " quarnel: target database builder for korvu2 protein structure search",
      "",
      " Authors: the korvu project developers (see README.md)",
  });
}

std::string BuilderBigBanner(std::string_view version, std::string_view buildDate) {
  // Three spaces always follow the 36-column letter row, even when the caption is empty.
  auto letterRow = [](std::size_t i, std::string_view right) {
    std::string s(kLetters[i]);
    s.append("   ").append(right);
    return s;
  };
  return console::BoxedBanner({
      letterRow(0, ""),
      letterRow(1, "Protein structure search"),
      letterRow(2, "and alignment:"),
      letterRow(3, "target database builder"),
      letterRow(4, console::BannerVersionText(version, buildDate)),
      std::string(console::kBannerInner, '_'),
      "",
      " When you use this software, please cite it as:",
      "   korvu, protein structure search and alignment, version " + std::string(version),
      "   Source and documentation: README.md of the korvu project",
  });
}

std::string BuilderHelpText(std::string_view programName, std::string_view bigBanner) {
  const std::string nl(LineEnd());
  std::string t(bigBanner);
  t += nl + "Usage: " + std::string(programName) + "  subject structure file(s)  -db database  [Options]" + nl;
  // "Usage: " is 7 columns, so adding the name's length lines these rows up under the text that
  // follows the program name.
  const std::string indent = std::string(7, ' ') + std::string(programName.size(), ' ');
  for (std::string_view line : {"  -------------------------      --------",
                                "  > can be                       > Path to the database",
                                "  1. multiple PDB/CIF files", "  2. folders containing",
                                "     PDB/CIF files"}) {
    t += indent + std::string(line) + nl;
  }
  struct Entry {
    std::string_view name, kind;
    std::initializer_list<std::string_view> text;
    std::string_view deflt;
  };
  const std::initializer_list<Entry> entries{
      {"-db", "[str]", {"The target database of subject structures to create."}, "(default: none)"},
      {"-flist", "[str]",
       {"File list of subject structures. This argument can be",
        "used along with common subject file arguments."},
       "(default: none)"},
      {"-t", "[int]",
       {"Number of threads.", "It must be >= 0; 0 means all processors will be used."},
       "(default: 0, all processors)"},
      {"-split", "[int]",
       {"Split the database into subsets, each with the number of",
        "subject structures specified by this option. Database",
        "splitting helps prevent the database files from exceeding",
        "the file size limit of the disk."},
       "(default: none)"},
      {"-save_disk", "[T/F]",
       {"Round the coordinates of atoms from three decimal places",
        "into one decimal place to reduce disk usage."},
       "(default: F)"},
      {"-keep_order", "[T/F]",
       {"Keep the order of the subject structures stored in the",
        "database as their input order. Setting T may slow down", "database creation."},
       "(default: F)"},
      {"-h", "", {"Print this help message."}, ""},
  };
  auto pad = [](std::string_view s, std::size_t w) {
    std::string out(s);
    // Pads only and never cuts, so a name or kind longer than its width pushes the rest of that
    // row to the right.
    if (out.size() < w) out.resize(w, ' ');
    return out;
  };
  t += nl + "Options:" + nl;
  bool first = true;
  for (const auto& e : entries) {
    // A blank line goes between entries, but not before the first.
    if (!first) t += nl;
    first = false;
    bool firstLine = true;
    for (std::string_view line : e.text) {
      if (firstLine) {
        // Two spaces plus the 12-column name and the 9-column kind put the text at column 23. For
        // example, "  -db" is followed by 9 spaces, then "[str]" and 4 more spaces.
        t += "  " + pad(e.name, 12) + pad(e.kind, 9) + std::string(line) + nl;
        firstLine = false;
      } else {
        // Later lines of an entry start at column 23, under the first line's text.
        t += std::string(23, ' ') + std::string(line) + nl;
      }
    }
    // Default rows start one column left of the text. The -h entry has an empty default, so it
    // gets no such row.
    if (!e.deflt.empty()) t += std::string(22, ' ') + std::string(e.deflt) + nl;
  }
  // The example patterns are built with the platform's own separator, so they match the program
  // name's form.
  const std::string sep(1, kSep);
  t += nl + std::string(80, '=') + nl + nl + "Example usages:" + nl;
  const std::string p = "  " + std::string(programName);
  t += p + " \"set1" + sep + "*.pdb\" \"set2" + sep + "*.cif\" Sbj1.pdb Sbj2.cif -db myKorvuDb" + nl;
  t += p + " Sbj1.pdb Sbj2.cif Sbj3.pdb -db example" + sep + "myProts.db -keep_order T" + nl;
  t += p + " folder1 folder2 -db myKorvuDb -save_disk T -split 50000" + nl + nl + nl;
  return t;
}

}  // namespace quarnel
