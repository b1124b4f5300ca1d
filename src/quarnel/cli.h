#pragma once
// The builder program's command line: option reading, settings check, removal of an
// older database and the run itself. apps/quarnel/main.cpp only calls QuarnelMain.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quarnel/db_staging.h"

namespace quarnel {

struct CliState {
  std::string programName;
  std::string bigBanner, shortBanner;
  double startTime = 0;
  std::string db;                  // the bare-option value until -db is given
  std::vector<std::string> flists;  // every -flist given, in order
  std::int64_t numThreads = 0;
  std::int64_t subDbSize = -1;
  bool splitGiven = false;
  bool savingDisk = false;
  bool keepingOrder = false;
  std::vector<std::string> subjects;
  std::string errText;
  // The first option whose text was refused (a number that is no whole decimal number
  // or is out of range, a T/F option that is neither): CheckSettings reports it.
  std::string valueFault;
  // Where the build writes until it is complete; set up by CheckSettings.
  std::unique_ptr<DbStaging> staging;

  CliState();
};

enum class ArgsOutcome { Run, Help, Error };

// Reads the arguments (program path first) into the state. Help: no arguments or -h.
// Error: an unknown option (message in errText). Options are read in order; a later
// occurrence of an option replaces an earlier one, whose text is not judged (every
// -flist is kept). -t and -split take whole decimal numbers only, -save_disk and
// -keep_order T or F (either case; bare means T); a refused text leaves its message in
// valueFault.
ArgsOutcome ProcessArgs(std::span<const std::string> args, CliState& st);

// The settings check; on failure errText holds the message and nothing has been
// written. After the checks of the command line alone it takes the lock of the
// database's folder (waiting while another build there holds it), and with it held
// puts back what an ended build of the database left (DbStaging::Recover) before it
// judges the folder's files. On success the lock is still held, never let go in
// between, the staging folder holds the time-stamp and version files (moved to <db>
// and <db>.ver when the build is complete) and the thread count is final.
bool CheckSettings(CliState& st, std::int64_t numProcessors);

// True when the path is, or would be, one of the files this build writes (<db>,
// <db>.ver or a data file of <db> or <db>-k), by name or by identity, or lies in a
// staging folder of <db> (DatabaseFileCheck). A pattern names none: its matches are
// checked once it is expanded.
bool NamesDatabaseFile(const std::string& path, const std::string& db);

// The closing summary: "Subjects: ...", "Dataset size = ... structure(s)" and, when
// some were, "Not found = ... input(s)".
std::string SummaryText(const std::vector<std::string>& subjects, std::int64_t numTotalSbjs,
                        std::int64_t numMissingInputs = 0);

// The whole program; returns the exit status (or ends the process through Bye).
int QuarnelMain(int argc, char** argv, const char* version, const char* buildDate);

}  // namespace quarnel
