// Result output (frame, one-line list, quick list, detail loop, hints), the PSSM and
// superposition files, and the run flow of the search program.
#include "korvu2/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/swap.h"
#include "korvu2/args.h"
#include "korvu2/console.h"
#include "korvu2/html.h"
#include "korvu2/internal.h"
#include "korvu2/output_guard.h"
#include "prot/alitext.h"
#include "prot/codes.h"
#include "quarnel/comm.h"
#include "zu/files.h"
#include "zu/init.h"
#include "zu/numeric.h"
#include "zu/text.h"
#include "zu/timeutil.h"

namespace korvu2 {
namespace {

// One warning line on standard error naming a result path that could not be written.
void warn(const ReportIO& io, std::string_view what, const std::string& path) {
  if (io.err) io.err(zu::ColourText("1;35", "Warning: " + std::string(what) + " - " + ConsoleText(path)) + zu::Newline);
}

// The warning of a result file or page not written completely; one the guard refused
// says what the file is.
void warnLost(const ReportIO& io, const std::string& path, OutputRefusal why) {
  const std::string_view what = OutputRefusalText(why);
  const std::string text = "Failed to write the file" + (what.empty() ? "" : ", which is " + std::string(what));
  warn(io, text, path);
}

// False, after the warning, when the file could not be written completely or the guard
// refused it (then it is as it was).
bool writeResultFile(const ReportIO& io, OutputGuard& guard, const std::string& path, std::string_view text) {
  OutputRefusal why = OutputRefusal::None;
  if (guard.WriteFile(path, text, why)) return true;
  warnLost(io, path, why);
  return false;
}

// A superposition file from its chain texts. An empty chain text is one whose
// coordinates do not fit the PDB columns: the file is refused, never written with its
// numbers shifted, and counts as lost.
bool writeSupFile(const ReportIO& io, OutputGuard& guard, const std::string& path,
                  std::initializer_list<std::string_view> chains) {
  std::string text;
  for (std::string_view chain : chains) {
    if (chain.empty()) {
      warn(io, "Failed to write the file, whose coordinates do not fit the PDB columns", path);
      return false;
    }
    text += chain;
  }
  return writeResultFile(io, guard, path, text);
}

// The guard's view of the files the run holds open now: the files of every
// sub-database the engine reads (a path like /proc/self/fd/7 reaches them) and the
// swap file.
void guardOpenFiles(OutputGuard& guard, const algos::KorvuData& kd) {
  for (const algos::TdbRef& tdb : kd.TdbSet) {
    if (!tdb || !tdb->dbFps) continue;
    const algos::dbFilePointers& f = *tdb->dbFps;
    for (int fd : {f._DbFp_srts, f._DbFp_seqs, f._DbFp_cas, f._DbFp_data, f._DbFp_ents, f._DbFp_clrs})
      guard.AddInputFd(fd);
  }
  if (kd.cSwap) guard.SetSwapFd(kd.cSwap->holdFd >= 0 ? kd.cSwap->holdFd : kd._SwpFp);
}

// MkDir, then whether the path is a folder; a warning when it is not.
bool makeFolder(const ReportIO& io, const std::string& path) {
  zu::MkDir(path);
  if (zu::Is_Dir(path)) return true;
  warn(io, "Failed to make the folder", zu::IsBareOption(path) ? std::string() : path);
  return false;
}

std::string noHitBlock(const ProgramTexts& t) {
  return zu::Newline + t.doubleRule + "No homolog identified." + zu::Newline + t.doubleRule + zu::Newline;
}

// A result folder that could not be made. Setup makes the folder, then its "sup";
// the one that is missing is named. A bare -html names no folder; its NUL byte is not
// written to the console.
void warnFolder(const ReportIO& io, const Options& o, const ProgramTexts& texts) {
  const std::string named = zu::IsBareOption(o.html) ? std::string() : o.html;
  warn(io, "Failed to make the folder", zu::Is_Dir(named) ? named + texts.pathSeparator + "sup" : named);
}

// The output paths that get no file in a run without hits (searched), or in one that
// could not search: each says so, so that a file an earlier run left there is not
// taken for this run's. A -html folder of a search gets its pages anyway.
void noFileNotes(const ReportIO& io, const Options& o, bool searched) {
  auto named = [](const std::string& v) { return zu::IsBareOption(v) ? std::string() : v; };
  if (o.pssm_out_given) warn(io, "No PSSM file was written", o.pssmStem + o.pssmExt);
  if (o.Sout_given) warn(io, "No superposition file was written", named(o.Sout));
  if (o.html_given && !searched) warn(io, "No HTML page was written", named(o.html));
}

HtmlRunInfo htmlRunInfo(const algos::KorvuData& kd, const Options& o, const ProgramTexts& texts, std::int16_t qLen) {
  HtmlRunInfo info;
  info.versionText = "v" + texts.version + ", build " + texts.buildDate;
  info.queryPath = o.qryPath;
  info.queryLen = qLen;
  info.numTotalSbjs = kd.NumTotalSbjs();
  info.targetList = kd.TargetList(o.sbjPatterns);
  info.jsmol = o.jsmol;
  return info;
}

enum class FilterVerdict { Show, Skip, End };

// The output-time filters of a search over several subjects.
FilterVerdict filterHit(const Options& o, const algos::BasicAliResult& r) {
  // -pC 0 means no final cut.
  if ((o.C_given && r.probScore < static_cast<float>(o.C)) || (o.pC_given && o.pC > 0 && r.eScore > o.pC))
    return o.orderby == 1 ? FilterVerdict::End : FilterVerdict::Skip;
  if (r.tmQry < o.tmcut) return o.orderby == 2 ? FilterVerdict::End : FilterVerdict::Skip;
  return FilterVerdict::Show;
}

}  // namespace

int DecimalDigits(std::int64_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

std::string SubjectName(std::string_view path) {
  const std::string base = zu::Basename(path);
  const std::size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

std::string SupFileName(const std::string& folder, const std::string& sep, int width, std::int64_t h) {
  return fmt::format("{}{}Qry-Sbj{:0{}}.pdb", folder, sep, h, width);
}

std::string CluesText(bool briefFull, bool detailFull, const ProgramTexts& t) {
  if (!briefFull && !detailFull) return "";
  std::string s = t.doubleRule;
  if (briefFull) s += "*Argument '-brief' can be adjusted to show more hits with one-line summaries." + zu::Newline;
  if (detailFull) s += "*Argument '-detail' can be adjusted to show more hits with detailed alignments." + zu::Newline;
  s += "*Please see '" + t.programName + " -h' or the user manual for detailed usages." + zu::Newline + t.doubleRule;
  return zu::ColourText("1;36", s) + zu::Newline;
}

bool OutputResults(algos::KorvuData& kd, Options& o, const ProgramTexts& texts, const ReportIO& io) {
  zu::Writer& out = *io.out;
  bool complete = true;  // every result file and page written
  const std::string& nl = zu::Newline;
  const bool pairwise = kd.IsPairwise();
  const bool multiple = kd.NumTotalSbjs() > 1;
  if (pairwise) {
    o.brief = 0;
    o.detail = 1;
  }
  // A run that could not search has no result: no no-hit block, no file, no folder.
  if (!kd.searchRan) {
    noFileNotes(io, o, false);
    return true;
  }
  // Every result file is opened through the guard, which checks what the opened file
  // is before it empties it: not a file the run reads (as found now and, in RunSearch's
  // guard, before the search), not the swap file, the run's standard output or error, a
  // file written as another output of the run, nor a file locked by a running search.
  OutputGuard ownGuard;
  OutputGuard& guard = io.guard ? *io.guard : ownGuard;
  if (o.pssm_out_given || o.Sout_given || o.html_given) {
    guard.AddInputs(InputFileIds(o));
    guardOpenFiles(guard, kd);
  }
  if (kd.Hits.empty()) {
    out.WriteString(noHitBlock(texts));
    out.Flush();
    noFileNotes(io, o, true);
    // The result folder says so too, so that pages of an earlier run never stand for
    // this one: the main, summary and viewer pages with the query alone.
    if (!o.html_given) return true;
    HtmlFolder html(texts);
    html.SetGuard(&guard);
    if (!html.Setup(o.html)) {
      warnFolder(io, o, texts);
      return false;
    }
    const std::string qLetters = prot::ReadableAacSeq(kd.QryAacSeq);
    bool complete = writeSupFile(io, guard, html.SupFolder() + texts.pathSeparator + "Qry.pdb",
                                 {prot::CAs2PdbText("Q", qLetters, kd.QryCAs)});
    html.OpenSummary(1, 0);
    html.NoHit(noHitBlock(texts));
    html.Finish(htmlRunInfo(kd, o, texts, static_cast<std::int16_t>(qLetters.size())));
    for (const LostFile& page : html.LostPages()) warnLost(io, page.path, page.why);
    return complete && html.LostPages().empty();
  }
  const auto numHits = static_cast<std::int64_t>(kd.Hits.size());
  const std::int64_t requestedBrief = o.brief, requestedDetail = o.detail;
  std::int64_t brief = o.brief < numHits ? o.brief : numHits;
  std::int64_t detail = o.detail < numHits ? o.detail : numHits;
  algos::tdbData& cur = *kd.curTdb;

  if (o.pssm_out_given) {
    const std::string fallback = "(There was no hit bearing a lower pC-value than the -pssm_pC cutoff setting." + nl +
                                 " PSSM could not be made." + nl + " Setting a higher -pssm_pC cutoff may help.)" + nl;
    const std::array<std::string, 4> names = PssmFileNames(o.pssmStem, o.pssmExt);
    const std::string texts4[4] = {kd.KorvuPSSM(), kd.SsePSSM(), kd.AacPSSM(), kd.AatPSSM()};
    const bool derived = PssmDerivedNamesWritten(o.pssmStem, o.pssmExt);
    for (int i = 0; i < 4; ++i)
      if (derived || i == kPssmPlainName)
        complete &= writeResultFile(io, guard, names[i], texts4[i].empty() ? fallback : texts4[i]);
  }

  const std::string qLetters = prot::ReadableAacSeq(kd.QryAacSeq);
  const auto qLen = static_cast<std::int16_t>(qLetters.size());

  // Output folders.
  HtmlFolder html(texts);
  html.SetGuard(&guard);
  // The HTML pages close at the end; each one not written completely is named.
  auto finishHtml = [&](const HtmlRunInfo& info) {
    html.Finish(info);
    for (const LostFile& page : html.LostPages()) warnLost(io, page.path, page.why);
    if (!html.LostPages().empty()) complete = false;
  };
  if (o.html_given) {
    o.html_given = html.Setup(o.html);
    if (!o.html_given) {
      complete = false;
      warnFolder(io, o, texts);
    }
  }
  std::string supFolder = o.Sout;
  bool supOn = false;
  if (o.html_given) {
    supFolder = html.SupFolder();
    supOn = true;
  } else if (o.Sout_given) {
    supOn = makeFolder(io, supFolder);
    o.Sout_given = supOn;
    complete &= supOn;
  }
  const std::string qryCAText = supOn ? prot::CAs2PdbText("Q", qLetters, kd.QryCAs) : std::string();
  if (o.html_given) {
    HtmlFolder::ApplyListSizeRule(brief, detail);
    complete &= writeSupFile(io, guard, supFolder + texts.pathSeparator + "Qry.pdb", {qryCAText});
  }

  const int hitWidth = DecimalDigits(detail);
  if (o.html_given) html.OpenSummary(hitWidth, detail);
  const int rankWidth = DecimalDigits(brief);
  const int rankGap = static_cast<int>(zu::IntMax(1, 7 - rankWidth));
  const int nameWidth = 32 - rankWidth - rankGap;

  // The one-line list or the quick list.
  std::int64_t row = 0;
  const bool listing = ((numHits > 1 || o.brief_changed) && brief > 0) || (numHits == 1 && detail == 0) || pairwise;
  if (listing) {
    // The engine's query header has no line end of its own; a pairwise row (under
    // -html) starts on a line of its own too.
    if (!pairwise) out.WriteString(nl + texts.doubleRule);
    else if (brief > 0) out.WriteString(nl);
    const std::string header = o.q ? "Rank    Protein" + nl + texts.singleRule
                                   : (pairwise ? std::string() : texts.hitListHeader);
    if (o.html_given) html.ListBegin();
    for (std::int64_t k = 0; k < brief; ++k) {
      algos::SbjData& hit = *kd.Hits[static_cast<std::size_t>(k)];
      cur.curSbj = &hit;
      if (k % 100 == 0) {
        if (o.v && k > 0) out.WriteString(texts.singleRule);
        if (o.v || k == 0) out.WriteString(header);
      }
      if (o.html_given) html.ListPosition(k);
      const algos::BasicAliResult r = hit.BasicAliResults();
      if (multiple) {
        const FilterVerdict v = filterHit(o, r);
        if (v == FilterVerdict::End) break;
        if (v == FilterVerdict::Skip) continue;
      }
      ++row;
      // The console gets control bytes as text; the HTML page, which shows none raw to
      // a terminal, keeps the name's own bytes.
      const std::string pageName = SubjectName(kd.SbjFile());
      const std::string name = ConsoleText(pageName);
      const std::string shown = name.substr(0, static_cast<std::size_t>(nameWidth));
      const double idenPct = double(kd.Iden()) * 100.0 / double(qLen);
      if (o.q) {
        out.WriteString(std::to_string(row) + "\t" + name + nl);
      } else {
        out.WriteString(fmt::format(" {:>{}}{:>{}} {:<{}} {:5} ", row, rankWidth, "", rankGap, shown, nameWidth,
                                    kd.SbjSize()) +
                        Fixed(idenPct, 7, 2) + fmt::format(" {:5} ", r.aliSize) + Fixed(r.rmsd, 7, 4) + "  " +
                        Fixed(r.tmQry, 7, 4) + " " + Fixed(r.probScore, 7, 4) + nl);
      }
      if (o.html_given) {
        HtmlRow hr;
        hr.number = row;
        hr.rankWidth = rankWidth;
        hr.rankGap = rankGap;
        hr.nameWidth = nameWidth;
        const std::string pageShown = pageName.substr(0, static_cast<std::size_t>(nameWidth));
        hr.name = pageShown;
        hr.sbjSize = kd.SbjSize();
        hr.idenPct = idenPct;
        hr.aliSize = r.aliSize;
        hr.rmsd = r.rmsd;
        hr.tmQry = r.tmQry;
        hr.probScore = r.probScore;
        html.Row(hr);
      }
    }
    if (!pairwise) out.WriteString(texts.doubleRule + nl);
    if (o.html_given) html.ListEnd();
    out.Flush();
  }
  const bool briefFull = requestedBrief == 500 && row == 500;

  HtmlRunInfo info;
  if (o.html_given) info = htmlRunInfo(kd, o, texts, qLen);
  // A -Sout folder that gets no superposition file says so.
  auto noSupFile = [&] {
    if (supOn && !o.html_given) warn(io, "No superposition file was written", supFolder);
  };
  if (detail == 0) {
    if (io.err) {
      if (std::string clues = CluesText(briefFull, false, texts); !clues.empty()) io.err(clues);
    }
    noSupFile();
    if (o.html_given) finishHtml(info);
    return complete;
  }

  prot::SetDisplayMatrix(kd.AacSM);
  DetailContext ctx;
  ctx.opts = &o;
  ctx.qryLetters = qLetters;
  ctx.pairwise = pairwise;
  ctx.multiple = multiple;
  ctx.tmSeparator = (o.nmavg || o.nmusr > 0) ? "\t  " : " ";

  std::int64_t h = 0;
  bool swapLost = false;  // a swap record could not be read back: the run fails here
  for (std::int64_t k = 0; k < detail; ++k) {
    algos::SbjData& hit = *kd.Hits[static_cast<std::size_t>(k)];
    cur.curSbj = &hit;
    if ((swapLost = kd.RestoreSwapData() < 0)) break;
    // Every hit shown has its detail record.
    if (!hit.detail) hit.detail = std::make_unique<algos::DetailData>();
    const algos::BasicAliResult r = hit.BasicAliResults();
    if (multiple) {
      const FilterVerdict v = filterHit(o, r);
      if (v == FilterVerdict::End) break;
      if (v == FilterVerdict::Skip) continue;
    }
    std::string sLetters = prot::ReadableAacSeq(kd.SbjAacSeq(hit));
    // Letters for every residue: a short read leaves X in the missing places.
    if (hit.sbjSize > 0 && sLetters.size() < static_cast<std::size_t>(hit.sbjSize))
      sLetters.resize(static_cast<std::size_t>(hit.sbjSize), 'X');
    ++h;
    const DetailBlock b = MakeDetailBlock(kd, hit, ctx, sLetters, h);
    out.WriteString(b.hitNumberLine);
    out.WriteString(b.subjectLine);
    out.Write(b.body);
    out.WriteString(nl);
    out.Flush();
    if (o.html_given) html.Block(h, multiple, b.hitNumberLine, b.pageSubjectLine, b.body);
    if (supOn) {
      const std::string name = SupFileName(supFolder, texts.pathSeparator, hitWidth, h);
      complete &= writeSupFile(io, guard, name, {qryCAText, prot::CAs2PdbText("S", sLetters, kd.GetSbjCAs())});
    }
    kd.ClearSwapData();
  }
  if (h > 0) {
    out.WriteString(nl);
    out.Flush();
    if (io.err) {
      const bool detailFull = requestedDetail == 500 && h == 500;
      if (std::string clues = CluesText(briefFull, detailFull, texts); !clues.empty()) io.err(clues);
    }
  } else if (!swapLost) {
    out.WriteString(noHitBlock(texts));
    out.Flush();
    noSupFile();
    html.NoHit(noHitBlock(texts));
  }
  if (o.html_given) finishHtml(info);
  return complete && !swapLost;
}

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
  const std::string err = ConsoleText(kd->ErrMsg(), true);
  if (!err.empty()) {
    if (kd->searchRan) out.WriteString(texts.singleRule + err + zu::Newline + texts.singleRule + zu::Newline);
    else out.WriteString(zu::Newline + err + zu::Newline + zu::Newline);
  }
  out.WriteString(zu::Csprintf("1;33", "Running time: {:.4f} sec{}", zu::Timefrom(startTime), zu::Newline));
  kd->Close();
  out.Flush();
  // The report itself lost (a full device, a closed standard output) is named too.
  const bool reportWritten = !out.Err();
  if (!reportWritten && io.err) io.err(zu::ColourText("1;35", "Warning: Failed to write the report - standard output") + zu::Newline);
  // A search that ran succeeded, also past unreadable subject files; one that stopped
  // before its stages failed, and so did one whose output was not all written.
  return kd->searchRan && filesWritten && reportWritten ? 0 : 1;
}

int Korvu2Main(int argc, char** argv, const char* version, const char* buildDate) {
  // A standard stream that is closed gets /dev/null, read-only, in its place: writes of
  // the report then fail and are reported, instead of landing in the first file the run
  // opens, which would get the free descriptor number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int n = ::open("/dev/null", O_RDONLY);
      if (n >= 0 && n != fd) {
        ::dup2(n, fd);
        ::close(n);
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
  // A stream that is a file the run reads takes no text at all, not even a message: the
  // refusal goes to the other stream, as long as that one is not such a file too.
  std::string clash;
  switch (CheckStreams(opts, clash)) {
    case StreamClash::None:
      break;
    case StreamClash::Out:
      zu::WriteStderr(quarnel::ByeText(ConsoleText(clash, true)));
      zu::ExitStatus("", 1);
    case StreamClash::Err:
      quarnel::Bye(ConsoleText(clash, true));
    case StreamClash::Both:
      zu::ExitStatus("", 1);
  }
  if (outcome == ArgsOutcome::Error) quarnel::Bye(ConsoleText(msg, true));
  ReportIO io;
  io.out = &zu::StdoutWriter;
  io.err = [](std::string_view s) { zu::WriteStderr(s); };
  const int status = RunSearch(map, opts, texts, startTime, io, zu::NumCPU(), msg);
  if (!msg.empty()) quarnel::Bye(ConsoleText(msg, true));
  quarnel::Bye("", status);
}

}  // namespace korvu2
