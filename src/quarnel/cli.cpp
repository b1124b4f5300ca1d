#include "quarnel/cli.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "console/banner.h"
#include "console/bye.h"
#include "quarnel/builder.h"
#include "quarnel/cli_text.h"
#include "quarnel/filelines.h"
#include "quarnel/internal.h"
#include "quarnel/own_files.h"
#include "tdb/layout.h"
#include "zu/cmdargs.h"
#include "zu/convert.h"
#include "zu/fd.h"
#include "zu/console.h"
#include "zu/paths.h"
#include "zu/glob.h"
#include "zu/reason.h"
#include "zu/init.h"
#include "zu/numeric.h"
#include "zu/signals.h"
#include "zu/text.h"
#include "zu/timeutil.h"
#include "zu/writer.h"

namespace quarnel {
namespace {

constexpr std::string_view kVersionFileText = "2.3";

[[noreturn]] void printHelp(const CliState& st) {
  zu::WriteStdout(BuilderHelpText(st.programName, st.bigBanner));
  std::exit(0);
}

// A [T/F] option: T or F in either case, the bare option meaning T; anything else is
// refused with the option's own message.
bool tfOption(const std::string& name, const std::string& value, std::string& fault) {
  const std::string_view v = zu::IsBareOption(value) ? std::string_view("T") : zu::TrimSpace(value);
  if (v == "F" || v == "f") return false;
  if (v == "T" || v == "t") return true;
  if (fault.empty()) fault = "Error: Wrong value for option -" + name + "!  It should be T or F.";
  return false;
}

// A whole-number option: decimal digits with an optional sign, nothing else (no
// fraction, exponent, base prefix or bare option); one beyond int64 is out of range.
// A number that is not written as a whole one ("20.0", "1e2") gets wholeMessage, any
// other text the option's message.
std::optional<std::int64_t> wholeNumber(const std::string& name, const std::string& value,
                                        std::string_view message, std::string_view wholeMessage,
                                        std::string& fault) {
  const std::string_view v = zu::IsBareOption(value) ? std::string_view() : zu::TrimSpace(value);
  std::string_view digits = v;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  const bool syntax = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (syntax) {
    if (const auto x = zu::ParseInt64(v)) return x;
  }
  if (!fault.empty()) return std::nullopt;
  if (syntax) {
    fault = fmt::format("Error: Invalid value for option -{}. The value {} is out of range.", name,
                        zu::ConsoleText(v));
  } else {
    fault = zu::IsDecimalText(v) ? wholeMessage : message;
  }
  return std::nullopt;
}

constexpr std::string_view kSplitMessage = "Error: Wrong value for option -split!  It should be > 0.";
constexpr std::string_view kSplitWholeMessage =
    "Error: Wrong value for option -split!  It should be a whole number > 0.";
constexpr std::string_view kThreadsMessage =
    "Error: Wrong value for option -t!  It should be >= 0 (0 for using all processors).";
constexpr std::string_view kThreadsWholeMessage =
    "Error: Wrong value for option -t!  It should be a whole number >= 0 (0 for using all processors).";

// What an earlier build left at <db> ("Y-m-d H:i:s") and at <db>.ver (a version number).
bool isTimeStampText(std::string_view t) {
  if (t.size() != 19) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (want == '0' ? (t[i] < '0' || t[i] > '9') : t[i] != want) return false;
  }
  return true;
}
bool isVersionText(std::string_view t) {
  return !t.empty() && t.size() <= 16 && t.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Why the build may not overwrite path with its time-stamp or version file, "" when it
// may: the file there is one that no build wrote (a structure file, say, when the
// database is named inside an input folder), or one that cannot be read to tell. A
// missing path or a folder is left to the write itself.
std::string overwriteRefusal(const std::string& path, bool (*ours)(std::string_view)) {
  constexpr std::size_t kLimit = 64;
  const std::string foreign = "Error: The target database would overwrite a file it did not write - " + PrintablePath(path);
  struct stat sb;
  if (::lstat(path.c_str(), &sb) != 0 || S_ISDIR(sb.st_mode)) return {};
  if (!S_ISREG(sb.st_mode) || static_cast<std::uint64_t>(sb.st_size) > kLimit) return foreign;
  const zu::Fd fd(zu::OpenRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  std::optional<std::string> text;
  if (fd.get() >= 0) text = zu::ReadFromStart(fd.get(), kLimit + 1);
  if (!text) return "Error: Failed to read the file" + zu::InParens(errno) + " - " + PrintablePath(path);
  return text->size() <= kLimit && ours(*text) ? std::string() : foreign;
}

// 0 when path is a folder (links followed), else the system's error of looking at it,
// ENOTDIR for anything else there.
int folderError(const std::string& path) {
  struct stat sb;
  if (zu::NamesNoFile(path)) return ENOENT;
  if (::stat(path.c_str(), &sb) != 0) return errno;
  return S_ISDIR(sb.st_mode) ? 0 : ENOTDIR;
}

// Adds the subjects of the list at path to subjects; "" when it was read whole, else
// why not, " (permission denied)". Only a regular file is read: a FIFO would hold the
// run, also one put in its place between the look and the open.
std::string readSubjectList(const std::string& path, std::vector<std::string>& subjects) {
  zu::RegularFile list = zu::OpenRegularFile(path, /*blockingReads=*/true);  // the line reader takes no EAGAIN
  if (list.fault == zu::RegularFile::Fault::NotRegular) return " (not a regular file)";
  if (list.fault != zu::RegularFile::Fault::None) return zu::InParens(list.err);
  auto lines = FileLines(std::move(list.fd), path);
  while (auto line = lines->Recv()) {
    const std::string_view t = zu::TrimSpace(*line);
    if (t.empty() || t.front() == '#') continue;
    subjects.emplace_back(t);
  }
  if (const int err = lines->Error(); err != 0) return zu::InParens(err);
  return {};
}

std::string joinSubjects(const std::vector<std::string>& subjects) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(subjects.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    if (zu::IsBareOption(subjects[i])) continue;
    if (!out.empty()) out += ", ";
    out += subjects[i];
  }
  if (subjects.size() > 5) out += out.empty() ? "..." : ", ...";
  return out;
}

}  // namespace

CliState::CliState() : db(zu::BareOptionValue) {}

ArgsOutcome ProcessArgs(std::span<const std::string> args, CliState& st) {
  const std::optional<zu::CmdArgsMap> map = zu::GetCmdArgsMap(args);
  if (!map) return ArgsOutcome::Help;
  for (std::int64_t k = 1; const std::string* p = map->At(k); ++k) st.subjects.push_back(*p);
  // Options in command-line order, so that the first problem met is the first given. A
  // later occurrence of an option replaces an earlier one, whose text is then not
  // judged at all (every -flist is kept).
  const auto& given = map->Given;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const auto& [name, v] = given[i];
    // By the element, not the binding: clang before 16 cannot capture a binding.
    const auto sameName = [&](const auto& later) { return later.first == given[i].first; };
    if (name != "flist" && std::any_of(given.begin() + static_cast<std::ptrdiff_t>(i) + 1, given.end(), sameName))
      continue;
    if (name == "db") {
      st.db = v;
    } else if (name == "flist") {
      st.flists.push_back(v);
    } else if (name == "t") {
      if (auto x = wholeNumber(name, v, kThreadsMessage, kThreadsWholeMessage, st.valueFault)) st.numThreads = *x;
    } else if (name == "split") {
      if (auto x = wholeNumber(name, v, kSplitMessage, kSplitWholeMessage, st.valueFault)) st.subDbSize = *x;
      st.splitGiven = true;
    } else if (name == "save_disk") {
      st.savingDisk = tfOption(name, v, st.valueFault);
    } else if (name == "keep_order") {
      st.keepingOrder = tfOption(name, v, st.valueFault);
    } else if (name == "h") {
      return ArgsOutcome::Help;
    } else {
      st.errText = "Error: Unknown parameter -" + zu::ConsoleText(name) + ".";
      return ArgsOutcome::Error;
    }
  }
  return ArgsOutcome::Run;
}

bool CheckSettings(CliState& st, std::int64_t numProcessors) {
  auto fail = [&](std::string msg) {
    st.errText = std::move(msg);
    st.staging.reset();  // releases the folder's lock; nothing was written
    return false;
  };
  for (const std::string& flist : st.flists) {
    if (zu::IsBareOption(flist)) continue;  // -flist without a value names no list
    if (flist.empty()) return fail("Error: Invalid setting for option -flist.");
    if (const std::string why = readSubjectList(flist, st.subjects); !why.empty())
      return fail("Error: Invalid subject file list" + why + " - " + zu::ConsoleText(flist));
  }
  if (st.subjects.empty()) return fail("Please provide the subject structure(s).");
  // (No garbage collection to run here: memory is released as it goes.)
  if (st.db.empty() || zu::IsBareOption(st.db))
    return fail("Error: Please specify the target database to generate with the -db option.");
  {
    auto [folder, name, ext] = zu::SplitPath(st.db);
    if (const int err = folder.empty() ? 0 : folderError(folder); err != 0) {
      while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
      // A folder that is not there is said plainly; one that could not be looked at, or
      // that is a file, with the system's reason.
      const std::string why = err == ENOTDIR && zu::Exists(folder) ? zu::InParens(err) : zu::NotFoundReason(err);
      return fail("Error: Parent folder not found" + why + " - " + zu::ConsoleText(folder));
    }
  }
  // Every check runs before anything is written.
  if (st.db.find_first_of("*?") != std::string::npos)
    return fail("Error: Invalid database name (* and ? are prohibited).");
  if (!st.valueFault.empty()) return fail(st.valueFault);
  if (st.splitGiven && st.subDbSize <= 0) return fail(std::string(kSplitMessage));
  if (st.numThreads < 0) return fail(std::string(kThreadsMessage));
  if (zu::Is_Dir(st.db) || st.db.back() == '/')
    return fail("Error: Cannot create the database (the name is a folder).");
  if (numProcessors < 1) numProcessors = 1;
  if (st.numThreads == 0) st.numThreads = numProcessors;
  if (st.numThreads > 128 && st.numThreads > 8 * numProcessors) st.numThreads = 8 * numProcessors;
  // The files the build opens at once (with the folder's lock) must fit in the
  // descriptors left, or one would fail half-way through the build.
  const std::int64_t writing = WritingDescriptors(st.numThreads, st.keepingOrder);
  const std::int64_t need = zu::OpenDescriptors() + 1 + writing + kStagingDescriptors;
  if (const std::int64_t limit = zu::DescriptorLimit(); need > limit)
    return fail(fmt::format("Error: Cannot create the database (a build on {} thread{} opens up to {} files at once, "
                            "above the limit of {} open files).",
                            st.numThreads, st.numThreads == 1 ? "" : "s", need, limit));
  // From here on the folder's files decide: another build there finishes first, and
  // the lock stays held from here to the end of the build. What an ended build of this
  // database left is put back before anything is judged.
  st.staging = std::make_unique<DbStaging>(st.db);
  // The staging's messages name paths as they are: escaped here, once.
  auto refused = [&](const StagingStatus& s) { return fail(zu::ConsoleText(StagingFailureText(s, st.db))); };
  if (const StagingStatus s = st.staging->Lock(); !s.ok()) return refused(s);
  if (const StagingStatus s = st.staging->Recover(); !s.ok()) return refused(s);
  if (const std::string parent = tdb::ParentDatabase(st.db); !parent.empty())
    return fail("Error: The target database " + PrintablePath(st.db) + " would replace a sub-database of " +
                PrintablePath(parent) + ".");
  const DatabaseFileCheck outputs(st.db);
  for (const std::string& s : st.subjects) {
    if (!zu::HasGlobMeta(s) && outputs.Names(s))  // patterns are checked as expanded
      return fail("Error: A subject path names a file of the target database - " + PrintablePath(s));
  }
  // The file named is the one that would be overwritten.
  for (const auto& [path, ours] : {std::pair{st.db, &isTimeStampText}, std::pair{st.db + ".ver", &isVersionText}}) {
    if (std::string refusal = overwriteRefusal(path, ours); !refusal.empty()) return fail(std::move(refusal));
  }
  st.staging->ReserveDescriptors(writing);
  // Written beside the database and moved into place once the build is complete.
  if (const StagingStatus s =
          st.staging->Begin(zu::Date("Y-m-d H:i:s", static_cast<double>(zu::Time())), kVersionFileText);
      !s.ok())
    return refused(s);
  return true;
}

bool NamesDatabaseFile(const std::string& path, const std::string& db) {
  return !zu::HasGlobMeta(path) && DatabaseFileCheck(db).Names(path);
}

std::string SummaryText(const std::vector<std::string>& subjects, std::int64_t numTotalSbjs,
                        std::int64_t numMissingInputs) {
  const std::string& nl = zu::Newline;
  std::string out = nl + nl + "Subjects: " + zu::ConsoleText(joinSubjects(subjects)) + nl + "Dataset size = " +
                    zu::FormatNumber(static_cast<double>(numTotalSbjs), 0, ",") + " structure(s)" + nl;
  if (numMissingInputs > 0)
    out += "Not found = " + zu::FormatNumber(static_cast<double>(numMissingInputs), 0, ",") + " input(s)" + nl;
  return out + nl;
}

int QuarnelMain(int argc, char** argv, const char* version, const char* buildDate) {
  zu::Init(argc, argv);
  CliState st;
  st.programName = BuilderProgramName();
  st.startTime = zu::Nanotime();
  st.bigBanner = BuilderBigBanner(version, buildDate);
  st.shortBanner = BuilderShortBanner(version, buildDate);
  console::AdjustBannersForPlatform(st.bigBanner, st.shortBanner, st.programName);

  switch (ProcessArgs(zu::CmdArgs, st)) {
    case ArgsOutcome::Help:
      printHelp(st);
    case ArgsOutcome::Error:
      console::Bye(st.errText);
    case ArgsOutcome::Run:
      break;
  }
  // A file-size limit makes the write fail with its message instead of ending the run.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!CheckSettings(st, zu::NumCPU())) console::Bye(st.errText);
  zu::ErrMsgLevel = 0;

  zu::StdoutWriter.WriteString(st.shortBanner + zu::Newline);
  zu::StdoutWriter.Flush();
  zu::SettingsMap settings{
      {"targetDb", st.db},
      {"stagingDb", st.staging->StagedDb()},
      {"numThreads", st.numThreads},
      {"subDbSize", st.splitGiven ? st.subDbSize : std::int64_t{-1}},
      {"savingDisk", st.savingDisk},
      {"keepingOrder", st.keepingOrder},
  };
  KorvuData kd = Quarnel(st.subjects, settings, &zu::StdoutWriter, st.staging->StagedFiles());
  zu::StdoutWriter.Flush();
  // A failed build leaves the previous database as it was.
  if (kd.failed) {
    st.staging->Abort();
    console::Bye(zu::ConsoleText(kd.ErrMsg(), true), 1);
  }
  if (const StagingStatus s = st.staging->Commit(); !s.ok()) {
    const std::string message = zu::ConsoleText(StagingFailureText(s, st.db));
    if (st.staging->EndingSignal() != 0) {
      // A signal stopped the moves: where the files are first, then the end it asked for.
      zu::WriteStdout(console::ByeText(message));
      std::fflush(nullptr);
      st.staging->EndBySignal();
    }
    console::Bye(message, 1);
  }
  if (!st.staging->Warning().empty()) zu::WriteStderr(zu::ConsoleText(st.staging->Warning()) + zu::Newline);
  // The new database stands: the build finishes with its summary and status 0. The
  // ending signals wait in this thread to the end of the run (the staging's handler
  // holds them back on any other).
  zu::BlockEndingSignals();
  auto count = [](std::int64_t n) { return zu::FormatNumber(static_cast<double>(n), 0, ","); };
  // The messages name files: control bytes in their paths are shown as text.
  if (std::string err = zu::ConsoleText(kd.ErrMsg(), true); !err.empty()) {
    // A complete build that skipped some files still succeeded; its messages stand,
    // with how many there were.
    if (kd.numSkippedSbjs > 0) err += zu::Newline + "Unreadable = " + count(kd.numSkippedSbjs) + " file(s)";
    if (kd.numMissingInputs > 0) err += zu::Newline + "Not found = " + count(kd.numMissingInputs) + " input(s)";
    console::Bye(err, 0);
  }
  zu::StdoutWriter.WriteString(SummaryText(st.subjects, kd.numTotalSbjs, kd.numMissingInputs));
  zu::StdoutWriter.Flush();
  zu::Cprint("1;33", fmt::format("Running time: {:.4f} sec", zu::Timefrom(st.startTime)) + zu::Newline);
  return 0;
}

}  // namespace quarnel
