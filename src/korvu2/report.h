#pragma once
// Result output of a finished search: PSSM files, the output folders, the one-line hit
// list or quick list, the detail blocks, the superposition files, the HTML folder and
// the hints.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/records.h"
#include "korvu2/options.h"
#include "korvu2/output_guard.h"
#include "korvu2/texts.h"
#include "zu/writer.h"

namespace korvu2 {

// Where the text of a run goes: the report writer (standard output) and standard
// error (hints and warnings), one call per message.
// guard: the write-time guard of the result files (not owned); without one
// OutputResults uses one of its own.
struct ReportIO {
  zu::Writer* out = nullptr;
  std::function<void(std::string_view)> err;
  OutputGuard* guard = nullptr;
};

// Writes every result of the search. opts is the run's checked option record, read
// only (a pairwise run shows one block and no list of its own whatever it says). False when a
// result file, folder or page could not be written completely, or was refused by the
// guard or, as a superposition file, for a coordinate past its PDB column (each one is
// named on standard error); the rest is still written.
bool OutputResults(algos::KorvuData& kd, const Options& opts, const ProgramTexts& texts, const ReportIO& io);

// The hint block (coloured, with its closing empty line), or "" when neither is full.
std::string CluesText(bool briefFull, bool detailFull, const ProgramTexts& texts);

// The one-line list's subject name: the path's last element without its last
// extension.
std::string SubjectName(std::string_view path);

// Number of decimal digits of n (1 for 0 and below).
int DecimalDigits(std::int64_t n);

// The superposition file of hit number h: folder, separator, "Qry-Sbj", h padded with
// zeros to width, ".pdb". The HTML pages link to the same names.
std::string SupFileName(const std::string& folder, const std::string& sep, int width, std::int64_t h);

}  // namespace korvu2
