#pragma once
// The search program's run: from the arguments to the exit status.
#include <cstdint>
#include <string>

#include "korvu2/options.h"
#include "korvu2/report.h"
#include "korvu2/texts.h"
#include "zu/cmdargs.h"

namespace korvu2 {

// The whole run after the option reading: settings check, banner, search, results,
// Close, run error block and running-time line. Returns the exit status: 1 when the
// options were rejected (msg holds the reason, nothing written), the search could not
// run, some of its output was lost (the report or a result file) or its swap file was
// left behind, else 0.
int RunSearch(const zu::CmdArgsMap& map, Options& opts, const ProgramTexts& texts, double startTime,
              const ReportIO& io, std::int64_t numProcessors, std::string& msg);

// The program: reads the arguments, refuses standard streams that are files the run
// reads or a running search's swap file (CheckStreams), runs, ends through Bye or
// returns the status.
int Korvu2Main(int argc, char** argv, const char* version, const char* buildDate);

}  // namespace korvu2
