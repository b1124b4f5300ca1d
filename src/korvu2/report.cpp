// Result output (frame, one-line list, quick list, detail loop, hints), the PSSM and
// superposition files of the search program.
#include "korvu2/report.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/swap.h"
#include "tdb/file_table.h"  // the files of a sub-database
#include "korvu2/inputs.h"
#include "korvu2/console.h"
#include "korvu2/html.h"
#include "korvu2/internal.h"
#include "korvu2/output_guard.h"
#include "korvu2/pssm_names.h"
#include "prot/alitext.h"
#include "prot/codes.h"
#include "zu/wholefile.h"
#include "zu/paths.h"
#include "zu/reason.h"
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
// says what the file is, one the system refused gives the system's reason (err).
void warnLost(const ReportIO& io, const std::string& path, OutputRefusal why, int err) {
  const std::string_view what = OutputRefusalText(why);
  std::string text = "Failed to write the file" + (what.empty() ? "" : ", which is " + std::string(what));
  if (why == OutputRefusal::None && err != 0) text += zu::InParens(err);
  warn(io, text, path);
}

// False, after the warning, when the file could not be written completely or the guard
// refused it (then it is as it was).
bool writeResultFile(const ReportIO& io, OutputGuard& guard, const std::string& path, std::string_view text) {
  OutputRefusal why = OutputRefusal::None;
  int err = 0;
  if (guard.WriteFile(path, text, why, &err)) return true;
  warnLost(io, path, why, err);
  return false;
}

// A superposition file from its chain texts. An empty chain text is one whose
// coordinates do not fit the PDB columns: the file is refused, never written with its
// numbers shifted, and counts as lost. A file of that name left by an earlier run is
// emptied, as the write would have emptied it, so that no page loads it as this run's;
// none is made where there is none.
bool writeSupFile(const ReportIO& io, OutputGuard& guard, const std::string& path,
                  std::initializer_list<std::string_view> chains) {
  std::string text;
  for (std::string_view chain : chains) {
    if (chain.empty()) {
      OutputRefusal why = OutputRefusal::None;
      guard.Empty(path, why);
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
    for (const tdb::FileSpec& s : tdb::kFileTable) guard.AddInputFd(f.fd(s.kind));
  }
  if (kd.cSwap) guard.SetSwapFd(kd.cSwap->holdFd.get() >= 0 ? kd.cSwap->holdFd.get() : kd._SwpFp.get());
}

// The warning of a result folder that could not be made, with the system's reason
// (err). A bare option names no folder, and the system was given none to make.
void warnFolderLost(const ReportIO& io, const std::string& path, int err) {
  const bool bare = zu::IsBareOption(path);
  warn(io, "Failed to make the folder" + (bare || err == 0 ? std::string() : zu::InParens(err)),
       bare ? std::string() : path);
}

// The folder made where there is none; a warning when the path is no folder afterwards.
bool makeFolder(const ReportIO& io, const std::string& path) {
  const int err = zu::MakeFolder(path);
  if (err == 0) return true;
  warnFolderLost(io, path, err);
  return false;
}

std::string noHitBlock(const ProgramTexts& t) {
  return zu::Newline + t.doubleRule + "No homolog identified." + zu::Newline + t.doubleRule + zu::Newline;
}

// A result folder that could not be made. Setup makes the folder, then its "sup";
// the one that is missing is named. A bare -html names no folder; its NUL byte is not
// written to the console.
void warnFolder(const ReportIO& io, const Options& o, const ProgramTexts& texts, int err) {
  if (zu::IsBareOption(o.html)) return warnFolderLost(io, o.html, err);
  warnFolderLost(io, zu::Is_Dir(o.html) ? o.html + texts.pathSeparator + "sup" : o.html, err);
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

namespace {

// What this run's output does, settled once from the checked options and the search;
// the options themselves stay as checked.
struct OutputPlan {
  bool pairwise = false;
  bool multiple = false;  // more than one subject searched
  // The list sizes asked for (a pairwise run: no list entries, one block), then those
  // used: at most the number of hits, and under -html the larger of the two.
  std::int64_t requestedBrief = 0, requestedDetail = 0;
  std::int64_t brief = 0, detail = 0;
  // The result folders that are on: set by their set-up, off when it failed.
  bool html = false;
  bool sup = false;  // superposition files, into supFolder
  std::string supFolder;
};

OutputPlan planOutput(const algos::KorvuData& kd, const Options& o) {
  OutputPlan p;
  p.pairwise = kd.IsPairwise();
  p.multiple = kd.NumTotalSbjs() > 1;
  p.requestedBrief = p.pairwise ? 0 : o.brief;
  p.requestedDetail = p.pairwise ? 1 : o.detail;
  const auto numHits = static_cast<std::int64_t>(kd.Hits.size());
  p.brief = p.requestedBrief < numHits ? p.requestedBrief : numHits;
  p.detail = p.requestedDetail < numHits ? p.requestedDetail : numHits;
  p.supFolder = o.Sout;
  return p;
}

// The result output of a search that ran, step by step.
class ResultWriter {
 public:
  ResultWriter(algos::KorvuData& kd, const Options& o, const ProgramTexts& texts, const ReportIO& io,
               OutputGuard& guard)
      : kd_(kd), o_(o), texts_(texts), io_(io), out_(*io.out), guard_(guard), plan_(planOutput(kd, o)),
        html_(texts) {
    html_.SetGuard(&guard_);
  }

  // No hit: the no-hit block, and the notes of the files that get none. The result
  // folder says so too, so that pages of an earlier run never stand for this one: the
  // main, summary and viewer pages with the query alone.
  bool NoHits() {
    out_.WriteString(noHitBlock(texts_));
    out_.Flush();
    noFileNotes(io_, o_, true);
    if (!o_.html_given) return true;
    if (!html_.Setup(o_.html)) {
      warnFolder(io_, o_, texts_, html_.SetupError());
      return false;
    }
    const std::string qLetters = queryLetters();
    bool written = writeSupFile(io_, guard_, html_.SupFolder() + texts_.pathSeparator + "Qry.pdb",
                                {prot::CAs2PdbText("Q", qLetters, kd_.QryCAs)});
    html_.OpenSummary(1, 0);
    html_.NoHit(noHitBlock(texts_));
    html_.Finish(htmlRunInfo(kd_, o_, texts_, static_cast<std::int16_t>(qLetters.size())));
    for (const LostFile& page : html_.LostPages()) warnLost(io_, page.path, page.why, page.err);
    return written && html_.LostPages().empty();
  }

  // The hits: PSSM files, result folders, the list, the detail blocks with their
  // superposition files, the hints and the HTML pages.
  bool Hits() {
    qLetters_ = queryLetters();
    qLen_ = static_cast<std::int16_t>(qLetters_.size());
    // The folders first: a PSSM name may lie in a result folder the run makes.
    makeFolders();
    if (o_.pssm_out_given) writePssmFiles();
    setUpFolders();
    const std::int64_t rows = writeList();
    const bool briefFull = plan_.requestedBrief == 500 && rows == 500;
    if (plan_.html) info_ = htmlRunInfo(kd_, o_, texts_, qLen_);
    if (plan_.detail == 0) {
      writeClues(briefFull, false);
      noSupFileNote();
      if (plan_.html) finishHtml();
      return complete_;
    }
    const bool lost = writeDetails(briefFull);
    if (plan_.html) finishHtml();
    return complete_ && !lost;
  }

 private:
  std::string queryLetters() const { return prot::ReadableAacSeq(kd_.QryAacSeq); }

  void writePssmFiles() {
    const std::string& nl = zu::Newline;
    const std::string fallback = "(There was no hit bearing a lower pC-value than the -pssm_pC cutoff setting." + nl +
                                 " PSSM could not be made." + nl + " Setting a higher -pssm_pC cutoff may help.)" + nl;
    const std::array<std::string, 4> names = PssmFileNames(o_.pssmStem, o_.pssmExt);
    const std::string texts4[4] = {kd_.KorvuPSSM(), kd_.SsePSSM(), kd_.AacPSSM(), kd_.AatPSSM()};
    const bool derived = PssmDerivedNamesWritten(o_.pssmStem, o_.pssmExt);
    for (int i = 0; i < 4; ++i)
      if (derived || i == kPssmPlainName)
        complete_ &= writeResultFile(io_, guard_, names[i], texts4[i].empty() ? fallback : texts4[i]);
  }

  // The -html folder (its "sup" folder takes the superposition files) or the -Sout
  // folder.
  void makeFolders() {
    if (o_.html_given) {
      plan_.html = html_.Setup(o_.html);
      if (!plan_.html) {
        complete_ = false;
        warnFolder(io_, o_, texts_, html_.SetupError());
      }
    }
    if (plan_.html) {
      plan_.supFolder = html_.SupFolder();
      plan_.sup = true;
    } else if (o_.Sout_given) {
      plan_.sup = makeFolder(io_, plan_.supFolder);
      complete_ &= plan_.sup;
    }
  }

  // Under -html the query's superposition file and the summary page's head.
  void setUpFolders() {
    if (plan_.sup) qryCAText_ = prot::CAs2PdbText("Q", qLetters_, kd_.QryCAs);
    if (plan_.html) {
      HtmlFolder::ApplyListSizeRule(plan_.brief, plan_.detail);
      complete_ &= writeSupFile(io_, guard_, plan_.supFolder + texts_.pathSeparator + "Qry.pdb", {qryCAText_});
    }
    hitWidth_ = DecimalDigits(plan_.detail);
    if (plan_.html) html_.OpenSummary(hitWidth_, plan_.detail);
  }

  // The one-line list or the quick list, when the run shows one; the number of rows.
  std::int64_t writeList() {
    const std::string& nl = zu::Newline;
    const OutputPlan& p = plan_;
    const auto numHits = static_cast<std::int64_t>(kd_.Hits.size());
    const bool listing = ((numHits > 1 || o_.brief_changed) && p.brief > 0) || (numHits == 1 && p.detail == 0) ||
                         p.pairwise;
    if (!listing) return 0;
    const int rankWidth = DecimalDigits(p.brief);
    const int rankGap = static_cast<int>(zu::IntMax(1, 7 - rankWidth));
    const int nameWidth = 32 - rankWidth - rankGap;
    algos::tdbData& cur = *kd_.curTdb;
    std::int64_t row = 0;
    // The engine's query header has no line end of its own; a pairwise row (under
    // -html) starts on a line of its own too.
    if (!p.pairwise) out_.WriteString(nl + texts_.doubleRule);
    else if (p.brief > 0) out_.WriteString(nl);
    const std::string header = o_.q ? "Rank    Protein" + nl + texts_.singleRule
                                    : (p.pairwise ? std::string() : texts_.hitListHeader);
    if (p.html) html_.ListBegin();
    for (std::int64_t k = 0; k < p.brief; ++k) {
      algos::SbjData& hit = *kd_.Hits[static_cast<std::size_t>(k)];
      cur.curSbj = &hit;
      if (k % 100 == 0) {
        if (o_.v && k > 0) out_.WriteString(texts_.singleRule);
        if (o_.v || k == 0) out_.WriteString(header);
      }
      if (p.html) html_.ListPosition(k);
      const algos::BasicAliResult r = hit.BasicAliResults();
      if (p.multiple) {
        const FilterVerdict v = filterHit(o_, r);
        if (v == FilterVerdict::End) break;
        if (v == FilterVerdict::Skip) continue;
      }
      ++row;
      // The console gets control bytes as text; the HTML page, which shows none raw to
      // a terminal, keeps the name's own bytes.
      const std::string pageName = SubjectName(kd_.SbjFile());
      const std::string name = ConsoleText(pageName);
      const std::string shown = name.substr(0, static_cast<std::size_t>(nameWidth));
      const double idenPct = double(kd_.Iden()) * 100.0 / double(qLen_);
      if (o_.q) {
        out_.WriteString(std::to_string(row) + "\t" + name + nl);
      } else {
        out_.WriteString(fmt::format(" {:>{}}{:>{}} {:<{}} {:5} ", row, rankWidth, "", rankGap, shown, nameWidth,
                                     kd_.SbjSize()) +
                         Fixed(idenPct, 7, 2) + fmt::format(" {:5} ", r.aliSize) + Fixed(r.rmsd, 7, 4) + "  " +
                         Fixed(r.tmQry, 7, 4) + " " + Fixed(r.probScore, 7, 4) + nl);
      }
      if (p.html) {
        HtmlRow hr;
        hr.number = row;
        hr.rankWidth = rankWidth;
        hr.rankGap = rankGap;
        hr.nameWidth = nameWidth;
        const std::string pageShown = pageName.substr(0, static_cast<std::size_t>(nameWidth));
        hr.name = pageShown;
        hr.sbjSize = kd_.SbjSize();
        hr.idenPct = idenPct;
        hr.aliSize = r.aliSize;
        hr.rmsd = r.rmsd;
        hr.tmQry = r.tmQry;
        hr.probScore = r.probScore;
        html_.Row(hr);
      }
    }
    if (!p.pairwise) out_.WriteString(texts_.doubleRule + nl);
    if (p.html) html_.ListEnd();
    out_.Flush();
    return row;
  }

  // The detail blocks and their superposition files, then the hints, or the no-hit
  // block when the filters left none. True when a swap record, or a hit's letters or
  // points from the database, could not be read back: the run fails there.
  bool writeDetails(bool briefFull) {
    const std::string& nl = zu::Newline;
    const OutputPlan& p = plan_;
    algos::tdbData& cur = *kd_.curTdb;
    prot::SetDisplayMatrix(kd_.AacSM);
    DetailContext ctx;
    ctx.opts = &o_;
    ctx.qryLetters = qLetters_;
    ctx.pairwise = p.pairwise;
    ctx.multiple = p.multiple;
    ctx.tmSeparator = (o_.nmavg || o_.nmusr > 0) ? "\t  " : " ";

    std::int64_t h = 0;
    bool lost = false;
    for (std::int64_t k = 0; k < p.detail; ++k) {
      algos::SbjData& hit = *kd_.Hits[static_cast<std::size_t>(k)];
      cur.curSbj = &hit;
      if ((lost = kd_.RestoreSwapData() < 0)) break;
      // Every hit shown has its detail record.
      if (!hit.detail) hit.detail = std::make_unique<algos::DetailData>();
      const algos::BasicAliResult r = hit.BasicAliResults();
      if (p.multiple) {
        const FilterVerdict v = filterHit(o_, r);
        if (v == FilterVerdict::End) break;
        if (v == FilterVerdict::Skip) continue;
      }
      std::string sLetters = prot::ReadableAacSeq(kd_.SbjAacSeq(hit));
      prot::Points cas;
      if (p.sup) cas = kd_.GetSbjCAs();
      if ((lost = kd_.HitReadFailed(hit))) break;
      // Letters for every residue.
      if (hit.sbjSize > 0 && sLetters.size() < static_cast<std::size_t>(hit.sbjSize))
        sLetters.resize(static_cast<std::size_t>(hit.sbjSize), 'X');
      ++h;
      const DetailBlock b = MakeDetailBlock(kd_, hit, ctx, sLetters, h);
      out_.WriteString(b.hitNumberLine);
      out_.WriteString(b.subjectLine);
      out_.Write(b.body);
      out_.WriteString(nl);
      out_.Flush();
      if (p.html) html_.Block(h, p.multiple, b.hitNumberLine, b.subjectLine, b.body);
      if (p.sup) {
        const std::string name = SupFileName(p.supFolder, texts_.pathSeparator, hitWidth_, h);
        complete_ &= writeSupFile(io_, guard_, name, {qryCAText_, prot::CAs2PdbText("S", sLetters, cas)});
      }
      kd_.ClearSwapData();
    }
    if (h > 0) {
      out_.WriteString(nl);
      out_.Flush();
      writeClues(briefFull, p.requestedDetail == 500 && h == 500);
    } else if (!lost) {
      out_.WriteString(noHitBlock(texts_));
      out_.Flush();
      noSupFileNote();
      html_.NoHit(noHitBlock(texts_));
    }
    return lost;
  }

  void writeClues(bool briefFull, bool detailFull) {
    if (!io_.err) return;
    if (std::string clues = CluesText(briefFull, detailFull, texts_); !clues.empty()) io_.err(clues);
  }

  // A -Sout folder that gets no superposition file says so.
  void noSupFileNote() {
    if (plan_.sup && !plan_.html) warn(io_, "No superposition file was written", plan_.supFolder);
  }

  // The HTML pages close at the end; each one not written completely is named.
  void finishHtml() {
    html_.Finish(info_);
    for (const LostFile& page : html_.LostPages()) warnLost(io_, page.path, page.why, page.err);
    if (!html_.LostPages().empty()) complete_ = false;
  }

  algos::KorvuData& kd_;
  const Options& o_;
  const ProgramTexts& texts_;
  const ReportIO& io_;
  zu::Writer& out_;
  OutputGuard& guard_;
  OutputPlan plan_;
  HtmlFolder html_;
  bool complete_ = true;  // every result file and page written
  std::string qLetters_;
  std::int16_t qLen_ = 0;
  std::string qryCAText_;  // the query's chain of every superposition file
  int hitWidth_ = 1;
  HtmlRunInfo info_;
};

}  // namespace

bool OutputResults(algos::KorvuData& kd, const Options& o, const ProgramTexts& texts, const ReportIO& io) {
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
  ResultWriter results(kd, o, texts, io, guard);
  return kd.Hits.empty() ? results.NoHits() : results.Hits();
}

}  // namespace korvu2
