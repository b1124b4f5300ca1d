// The run flow of the search program: the arguments, the checks, the banner, the
// search, its results and the exit status.
#include "korvu2/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

#include "console/bye.h"
#include "engine/swap.h"
#include "korvu2/console.h"
#include "korvu2/help.h"
#include "korvu2/inputs.h"
#include "korvu2/output_guard.h"
#include "korvu2/output_paths.h"
#include "korvu2/settings.h"
#include "zu/console.h"
#include "zu/fd.h"  // the stand-in for a closed standard stream
#include "zu/init.h"
#include "zu/numeric.h"
#include "zu/reason.h"
#include "zu/text.h"
#include "zu/timeutil.h"

namespace korvu2 {

int RunSearch(const zu::CmdArgsMap& map, Options& o, const ProgramTexts& texts, double startTime,
              const ReportIO& io, std::int64_t numProcessors, std::string& msg) {
  algos::SwapReservation swap;  // the swap file, from the check to the end of the run
  if (!CheckSettings(map, o, msg, numProcessors) || !CheckOutputPaths(o, msg, swap)) return 1;
  // The files the run reads as they are before the search; OutputResults adds them as
  // they are then, and the files the engine holds open.
  OutputGuard guard;
  if (o.pssm_out_given || o.Sout_given || o.html_given) guard.AddInputs(InputFileIds(o));
  ReportIO runIO = io;
  runIO.guard = &guard;
  zu::ErrMsgLevel = 0;
  const zu::SettingsMap settings = BuildSettingsMap(o);
  zu::Writer& out = *io.out;
  out.WriteString(o.q ? texts.shortBanner : texts.bigBanner);
  out.Flush();
  // The engine's query header carries the query path and the subject patterns.
  ConsoleSink headerSink(out);
  zu::Writer header(&headerSink);
  std::unique_ptr<algos::KorvuData> kd = algos::Korvu(o.qryPath, o.sbjPatterns, o.targetDb, settings, &header);
  header.Flush();
  out.Flush();
  const bool filesWritten = OutputResults(*kd, o, texts, runIO);
  // The swap file goes before the run's errors are shown, so that one left behind is
  // named among them; a reservation no search took (a pairwise run, a search that could
  // not start) goes with it.
  kd->Close();
  const std::string swapLeft = swap.Release();
  if (!swapLeft.empty()) kd->AppendErrMsg(swapLeft);
  const std::string err = ConsoleText(kd->ErrMsg(), true);
  if (!err.empty()) {
    if (kd->searchRan) out.WriteString(texts.singleRule + err + zu::Newline + texts.singleRule + zu::Newline);
    else out.WriteString(zu::Newline + err + zu::Newline + zu::Newline);
  }
  out.WriteString(zu::Csprintf("1;33", "Running time: {:.4f} sec{}", zu::Timefrom(startTime), zu::Newline));
  out.Flush();
  // The report itself lost (a full device, a closed standard output) is named too, with
  // the system's reason for its first failed write when it gave one.
  const bool reportWritten = !out.Err();
  if (!reportWritten && io.err) {
    const int why = SystemError(out.Err());
    io.err(zu::ColourText("1;35", "Warning: Failed to write the report" + (why != 0 ? zu::InParens(why) : std::string()) +
                                      " - standard output") +
           zu::Newline);
  }
  // A search that ran succeeded, also past unreadable subject files; one that stopped
  // before its stages failed, and so did one whose output was not all written, or whose
  // swap file could not be written (its error is in the report; the hits kept their
  // details in memory) or was left behind.
  const bool swapWritten = !(kd->cSwap && kd->cSwap->writeFailed.load());
  const bool swapGone = swapLeft.empty() && !(kd->cSwap && kd->cSwap->letGoFailed);
  return kd->searchRan && filesWritten && reportWritten && swapWritten && swapGone ? 0 : 1;
}

int Korvu2Main(int argc, char** argv, const char* version, const char* buildDate) {
  // A standard stream that is closed gets /dev/null, read-only, in its place: writes of
  // the report then fail and are reported, instead of landing in the first file the run
  // opens, which would get the free descriptor number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      zu::Fd n(zu::OpenRetry(AT_FDCWD, "/dev/null", O_RDONLY));
      if (n.get() == fd) {
        (void)n.release();  // it took the free number: it is the stream now
      } else if (n.get() >= 0) {
        ::dup2(n.get(), fd);
      }
    }
  }
  zu::Init(argc, argv);
  // A file-size limit makes the write fail, so the loss is named and the swap file
  // cleaned up, instead of a signal that ends the run half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  const double startTime = zu::Nanotime();
  const ProgramTexts texts = MakeProgramTexts(version, buildDate);
  Options opts;
  zu::CmdArgsMap map;
  std::string msg;
  const ArgsOutcome outcome = ProcessArgs(zu::CmdArgs, opts, map, msg);
  if (outcome == ArgsOutcome::Help) zu::Exit(HelpText(texts));
  // A stream that is a file the run reads, or a running search's swap file, takes no
  // text at all, not even a message: the refusal goes to the other stream, as long as
  // that one is not such a file too.
  std::string clash;
  switch (CheckStreams(opts, clash)) {
    case StreamClash::None:
      break;
    case StreamClash::Out:
      zu::WriteStderr(console::ByeText(ConsoleText(clash, true)));
      zu::ExitStatus("", 1);
    case StreamClash::Err:
      console::Bye(ConsoleText(clash, true));
    case StreamClash::Both:
      zu::ExitStatus("", 1);
  }
  if (outcome == ArgsOutcome::Error) console::Bye(ConsoleText(msg, true));
  ReportIO io;
  io.out = &zu::StdoutWriter;
  io.err = [](std::string_view s) { zu::WriteStderr(s); };
  const int status = RunSearch(map, opts, texts, startTime, io, zu::NumCPU(), msg);
  if (!msg.empty()) console::Bye(ConsoleText(msg, true));
  console::Bye("", status);
}

}  // namespace korvu2
