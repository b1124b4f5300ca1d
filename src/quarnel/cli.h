#pragma once
// The builder program's command line: option reading, settings check, removal of an
// older database and the run itself. apps/quarnel/main.cpp only calls QuarnelMain.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quarnel {

struct CliState {
  std::string programName;
  std::string bigBanner, shortBanner;
  double startTime = 0;
  std::string db;     // the bare-option value until -db is given
  std::string flist;  // likewise for -flist
  std::int64_t numThreads = 0;
  std::int64_t subDbSize = -1;
  bool splitGiven = false;
  bool savingDisk = false;
  bool keepingOrder = false;
  std::vector<std::string> subjects;
  std::string errText;

  CliState();
};

enum class ArgsOutcome { Run, Help, Error };

// Reads the arguments (program path first) into the state. Help: no arguments or -h.
// Error: an unknown option (message in errText). T/F warnings go to standard error.
ArgsOutcome ProcessArgs(std::span<const std::string> args, CliState& st);

// The settings check; on failure errText holds the message and nothing has been
// written. On success the time-stamp file <db> and the version file <db>.ver have
// been written and the thread count is final.
bool CheckSettings(CliState& st, std::int64_t numProcessors);

// Files of an older database that RemoveOldFiles deletes: <db>.ext and <db>-k.ext, with
// ext one of the six data-file extensions and k a positive decimal number, for <db> and
// each <db>-k that holds the data files a search reads (.dat, .ent, .seq, .srt, .caf);
// nothing when <db> holds none. Names are taken literally (no pattern expansion).
std::vector<std::string> OldDatabaseFiles(const std::string& db);
void RemoveOldFiles(const std::string& db);

// True when the path is, or would be, one of the files this build writes (<db>,
// <db>.ver or a data file of <db> or <db>-k), by name or by identity.
bool NamesDatabaseFile(const std::string& path, const std::string& db);

// The same test for many paths: the database's folder is resolved and listed once, so
// checking a long subject list costs one stat per path, not one folder listing.
class DatabaseFileCheck {
 public:
  explicit DatabaseFileCheck(const std::string& db);
  bool Names(const std::string& path) const;

 private:
  std::string dbDir_, dbBase_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ids_;  // (device, inode) of existing files
};

// The closing summary: "Subjects: ..." and "Dataset size = ... structure(s)".
std::string SummaryText(const std::vector<std::string>& subjects, std::int64_t numTotalSbjs);

// The whole program; returns the exit status (or ends the process through Bye).
int QuarnelMain(int argc, char** argv, const char* version, const char* buildDate);

}  // namespace quarnel
