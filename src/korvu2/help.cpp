/*
 * Builds the help screen as one string. HelpText writes the usage line and a small input table,
 * then walks OptionTable in its own order and, for each option that has an entry in the local
 * prose table, appends the block that helpEntry lays out (name, kind label, prose lines, default
 * line, notes). The example usages come last. The whole text is composed with "\n" and converted
 * to zu::Newline in one final pass, while the banner in front is copied as it is.
 */
#include "korvu2/help.h"

#include <initializer_list>
#include <string_view>

#include "korvu2/internal.h"
#include "korvu2/options.h"
#include "zu/init.h"

namespace korvu2 {
namespace {

// Right-pads the string to w characters and never truncates it.
std::string pad(std::string_view s, std::size_t w) {
  std::string out(s);
  if (out.size() < w) out.resize(w, ' ');
  return out;
}

// What the options list says of an option beside its kind and default.
struct Prose {
  std::string_view name;
  std::initializer_list<std::string_view> text;
  std::initializer_list<std::string_view> notes = {};
};

// The default line of an option: its default value, "none" for no value, or the
// table's own wording; "" for no line.
std::string defaultLine(const OptionSpec& s) {
  if (s.shownDefault) return std::string(*s.shownDefault);
  return "(default: " + std::string(s.deflt.empty() ? "none" : s.deflt) + ")";
}

// One entry of the options list. A name longer than 7 characters pushes its kind to
// the start of the default line.
std::string helpEntry(const OptionSpec& s, const Prose& p) {
  const std::string name = "-" + std::string(s.name);
  const std::string_view kind = KindLabel(s.kind);
  const std::string deflt = defaultLine(s);
  // The name includes its dash, so "-detail" (7) is short and "-orderby" (8) is long. A short name
  // takes 8 columns and the kind 9, so text starts at column 19. A long name takes 17 columns and
  // its kind moves to the default line, indented 10 and padded to 8, so defaults always start at
  // column 18.
  const bool longName = name.size() > 7;
  std::string t;
  bool first = true;
  for (std::string_view line : p.text) {
    if (first) {
      t += "  " + (longName ? pad(name, 17) : pad(name, 8) + pad(kind, 9)) + std::string(line) + "\n";
      first = false;
    } else {
      // Continuation lines are indented 19 spaces to sit under the first line's text.
      t += std::string(19, ' ') + std::string(line) + "\n";
    }
  }
  if (!deflt.empty()) {
    t += (longName ? std::string(10, ' ') + pad(kind, 8) : std::string(18, ' ')) + deflt + "\n";
  }
  for (std::string_view n : p.notes) t += std::string(18, ' ') + std::string(n) + "\n";
  return t;
}

}  // namespace

std::string HelpText(const ProgramTexts& texts) {
  const std::string& P = texts.programName;
  // Spaces as wide as the program name, used to line the input table up under the usage text.
  const std::string I(P.size(), ' ');
#ifdef _WIN32
  const std::string S;
#else
  const std::string S = " ";
#endif
  const std::string& sep = texts.pathSeparator;
  std::string t = "\n";
  t += "Usage: " + P + S + " query structure file  subject structure file(s)  [Options]\n";
  const std::string lead = std::string(7, ' ') + I + S;
  const std::string col2(23, ' ');
  for (const std::string& line : {std::string(" --------------------  -------------------------"),
                                  std::string(" > a PDB/CIF file      > can be"),
                                  col2 + "1. a PDB/CIF file (pairwise alignment)",
                                  col2 + "2. multiple PDB/CIF files", col2 + "3. folders of PDB/CIF files",
                                  col2 + "4. -db + pre-formatted target database"}) {
    t += lead + line + "\n";
  }
  // Printed as the single note line of -jsmol, below its default line.
  const std::string trial = "(trial URL: \"" + std::string(kJsmolTrialUrl) + "\")";
  const std::string modeTail = std::string(14, ' ') + "same as 1 for a pairwise alignment";
  const Prose prose[] = {
      {"db", {"The target database of subject structures to search."}},
      {"brief", {"Number of subjects to be shown with one-line summaries."}},
      {"detail", {"Number of subjects to be shown with detailed alignment data."}},
      {"t", {"Number of threads.", "It must be >= 0; 0 means all processors will be used."}},
      {"w", {"Word size."}},
      {"orderby",
       {"Sort the hits by", "1: Conf-score--,", "2: TM-score--,", "3: sequence identity--, or", "4: RMSD++,",
        "where --/++ means descending/ascending order."},
       {"(ignored in a pairwise alignment)"}},
      {"mode",
       {"Search/alignment mode,", "1: accurate,", "2: balanced,", "3: quick,",
        "other values: auto for a database search,", modeTail}},
      {"f", {"Enable minor filters, 0: off, 1: on, or other values: auto."},
       {"(always 0, disabled, in a pairwise alignment)"}},
      {"C",
       {"Conf-score (confidence score) threshold.", "It must be between 0 and 1; 0 means no threshold is applied."},
       {"(always disabled in a pairwise alignment)"}},
      {"pC",
       {"Cutoff of the final pC-value, i.e., -log2(C).", "It must be >= 0; 0 means no cutoff is applied."},
       {"(always disabled in a pairwise alignment)"}},
      {"e",
       {"Cutoff of the pC-value applied at each filtering and", "refinement step.",
        "Given the same -e and -pC, -e discards more irrelevant hits.",
        "It must be >= 0; 0 means no cutoff is applied."},
       {"(always disabled in a pairwise alignment)"}},
      {"tmcut",
       {"TM-score cutoff.", "It must be >= 0; 0 means no cutoff is applied.",
        "TM-scores >= 0.7 by KORVU2 might imply family-level homology."},
       {"(always disabled in a pairwise alignment)"}},
      {"mem", {"Cache all subject protein data in memory."},
       {"(always T, enabled, in a pairwise alignment)"}},
      {"q", {"Quick output style.", "Display results in a simplified, parser-friendly format."}},
      {"sa", {"Display the structure-based sequence alignment."}},
      {"mat", {"Display the transformation matrix for superimposition."}},
      {"nmsbj", {"Normalize the TM-score by the size of each subject protein."}},
      {"nmavg",
       {"Normalize the TM-score by the average size of the query and", "each subject protein."}},
      {"nmusr",
       {"The protein size for normalizing the TM-score.",
        "It should be >= the size of the smaller structure;", "otherwise, the TM-score may be > 1."}},
      {"d", {"The d0 for scaling the TM-score, e.g., 5.0 Angstroms (\u00C5)."}},
      {"ml", {"Apply machine learning."}, {"(always F, disabled, in a pairwise alignment)"}},
      {"fdp",
       {"Dynamic programming algorithm of the filtering steps.",
        "Supported options: NW (Needleman-Wunsch), SW (Smith-Waterman)"}},
      {"rdp",
       {"Dynamic programming algorithm of the refinement step.",
        "Supported options: NW (Needleman-Wunsch), SW (Smith-Waterman)"}},
      {"swp", {"Path to the user-specified swap file.", "Using a swap file can reduce the memory cost."}},
      {"Sout",
       {"Folder for the superimposition files (PDB format) of the",
        "query and each hit; created if missing (the folder only:", "its parent folder must exist).",
        "The number of files is bounded by the -detail setting:", "one file per hit with detailed alignment data."}},
      {"html",
       {"Make an HTML output folder; created if missing (the folder",
        "only: its parent folder must exist).", "The superimposition files are written into it too."}},
      {"jsmol",
       {"Path of the JSmol JavaScript package for displaying the",
        "superimposed structures in the HTML output page:", "a local folder or an HTTP(S) URL."},
       {trial}},
      {"pssm_out",
       {"Output file of the PSSMs (position-specific scoring matrices)",
        "of the structural and sequence codes of the query."}},
      {"pssm_pC", {"The pC-value cutoff for PSSM construction."}},
      {"h", {"Print this help message."}},
  };
  t += "\nOptions:\n";
  // An option without its lines here (-v) is not shown.
  for (const OptionSpec& s : OptionTable()) {
    // The outer loop keeps OptionTable's order, and the order of the prose table does not matter.
    // A name listed twice in prose would produce two entries.
    for (const Prose& p : prose)
      if (p.name == s.name) t += helpEntry(s, p) + "\n";
  }
  t += std::string(80, '=') + "\n\nExample usages:\n";
  const std::string p = "  " + P;
  t += "# Pairwise alignment\n";
  t += p + " Qry.pdb Sbj.pdb\n" + p + " Qry.pdb Sbj.cif\n\n";
  t += "# One-against-all alignments\n";
  t += p + " Qry.pdb Sbj1.pdb Sbj2.cif Sbj3.pdb -nmusr 100 -d 5.0 -sa F\n";
  // The separator from texts goes into the quoted glob examples, so the shell passes the pattern
  // on unexpanded.
  t += p + " Qry.pdb \"set1" + sep + "*.pdb\" \"set2" + sep + "*.cif\" Sbj1.pdb Sbj2.cif -d 5.0 -sa F\n\n";
  t += "# Database search\n";
  t += p + " Qry.pdb -db my_db" + sep + "my_proteins.db -brief 10 -w 7 -e 0.1\n";
  t += p + " Qry.pdb -db my_db" + sep + "my_proteins.db -brief 10 -w 7 -e 0.1 -d 5.0 -sa F\n\n\n";

  std::string out = texts.bigBanner;
  // Doubling the size leaves room for the case where every "\n" becomes a two-byte newline.
  out.reserve(out.size() + t.size() * 2);
  // The single place where "\n" becomes zu::Newline. The banner has already been copied into out,
  // so it is not converted.
  for (char c : t) {
    if (c == '\n') out += zu::Newline;
    else out.push_back(c);
  }
  return out;
}

}  // namespace korvu2
