// The engine entry: builds the search state, applies the settings, initialises, writes
// the search header and runs the stages over every sub-database in turn, loading the
// next sub-database on another thread while the current one is searched. A single
// subject file takes the shorter pairwise chain.
#include <array>
#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/loader.h"
#include "engine/records.h"
#include "engine/settings.h"
#include "engine/swap.h"
#include "engine/tdb_reader.h"
#include "prot/readers.h"
#include "zu/paths.h"
#include "zu/glob.h"
#include "zu/init.h"
#include "zu/numeric.h"
#include "zu/text.h"
#include "zu/writer.h"

namespace algos {

namespace {

std::unique_ptr<KorvuData> failedRecord(std::string msg, zu::Writer* procMsgs) {
  auto kd = std::make_unique<KorvuData>();
  kd->errMsg = std::move(msg);
  kd->ProcMsgs = procMsgs;
  return kd;
}

// A subject pattern that found nothing: as it was given, escaped for the console (with a
// note on subfolders), the pattern's place among the given ones, and the system's error
// that kept it from being looked at (0 when nothing is there).
struct MissingInput {
  std::string text;
  std::size_t given;
  int err = 0;
};

std::string notFoundText(const MissingInput& m) {
  return "PDB file not found" + zu::NotFoundReason(m.err) + ": " + m.text;
}

// The subject paths of the patterns: a folder stands for every file in it; repeats
// are dropped, first occurrences kept in order. Patterns that match nothing go to
// notFound, so that the run can name them.
std::vector<std::string> subjectPaths(const std::vector<std::string>& sbjPatterns,
                                      std::vector<MissingInput>& notFound) {
  std::vector<std::string> paths;
  for (std::size_t k = 0; k < sbjPatterns.size(); ++k) {
    const std::string& given = sbjPatterns[k];
    if (given.empty()) continue;
    std::string piece = given;
    if (zu::Is_Dir(piece)) piece += "/*";
    int err = 0;
    std::vector<std::string> found = zu::Glob(piece, err);
    // Subfolders are not searched: a folder is no structure file.
    const std::size_t matched = found.size();
    std::erase_if(found, [](const std::string& f) { return zu::Is_Dir(f); });
    if (found.empty())
      notFound.push_back({zu::ConsoleText(given) + (matched > 0 ? " (holds only subfolders, which are not searched)" : ""),
                          k, err});
    for (std::string& p : found) paths.push_back(std::move(p));
  }
  return zu::StrSliceUnique(paths);
}

// One line that counts the subject inputs a search went on without, when there are any.
std::string skippedInputsText(std::size_t notFound, std::size_t unreadable, std::size_t total) {
  if (notFound + unreadable == 0) return {};
  return fmt::format("{} of {} subject inputs skipped: {} not found, {} unreadable.", notFound + unreadable,
                     total, notFound, unreadable);
}

// The paths are escaped here, the subject names before they are laid out in lines: the
// console keeps the header's own line ends, so a line feed in a name would reach it raw.
void writeHeader(KorvuData& kd, const std::vector<std::string>& sbjPatterns) {
  zu::Writer& w = *kd.ProcMsgs;
  const int width = kd.pairwise ? 6 : zu::NumDigits(kd.numTotalSbjs);
  std::string h = fmt::format("{}## Query: {}{}Protein {} = {:<{}} residues", zu::Newline,
                              zu::ConsoleText(kd.qryPdbChainFile), zu::Newline, kd.pairwise ? "length  " : "size",
                              kd.qrySize, width);
  if (kd.multiSbjs) {
    std::vector<std::string> shown;
    if (!kd.using_targetDb)
      for (const std::string& p : sbjPatterns) shown.push_back(zu::ConsoleText(p));
    h += fmt::format("{0}{0}Subjects:{0}Dataset size = {1} structure(s){0}{2}{0}", zu::Newline,
                     zu::Number_Format(static_cast<double>(kd.numTotalSbjs), 0),
                     kd.using_targetDb ? zu::ConsoleText(kd.TargetList(sbjPatterns)) : kd.TargetList(shown));
  }
  w.WriteString(h);
  w.Flush();
}

// The search proper, after a successful initialisation: the swap file settled, the
// stages over each sub-database while the next one loads, then the hits ordered and cut.
void runSearch(KorvuData& kd) {
  if (kd.using_swp) {
    kd.PipingSwap();  // settles using_swp before the first stage
    if (kd.cSwap && kd.cSwap->refused) return;  // another run's file
  }
  kd.pssmProbCut = static_cast<float>(std::pow(2.0, -kd.pssmEvalCut));

  const std::size_t numTdbs = kd.TdbSet.size();
  std::unique_ptr<KorvuData> prefetch;
  if (numTdbs > 1) prefetch = kd.PrefetchCopy();

  // The profiles of the last sub-database that had profile subjects: the PSSMs are
  // made from them, and the front end reads both once the search is over.
  std::array<ProbMatrix, 4> profiled;
  for (std::size_t i = 0; i < numTdbs; ++i) {
    kd.setCurrentTdb(i);
    tdbData& tdb = *kd.curTdb;
    std::optional<LoaderTask> loader;
    if (i + 1 < numTdbs) {
      prefetch->setCurrentTdb(i + 1);
      loader.emplace(*prefetch->curTdb, [p = prefetch.get()] { p->setSubDbSbjs(); });
    }
    // A read of the database's files that failed or came short ends the search after
    // the stage (or the load) that met it, whose workers stopped at it: its message
    // alone, no hit list. The threads that may still write messages end first.
    auto readFailed = [&kd, &tdb, &loader](const tdbData& read) {
      if (!DbReadFailed(read)) return false;
      loader.reset();
      if (tdb.sbjChainFilesReader.joinable()) tdb.sbjChainFilesReader.join();
      if (kd.piping_swp) kd.closeSwap();
      kd.Hits.clear();
      kd.errMsg = TdbFileFailureText(DbReadFailure(read));
      return true;
    };
    kd.screen_WordMatching();
    if (readFailed(tdb)) return;
    kd.sbjFileList();
    kd.screen_InitAlign();
    if (readFailed(tdb)) return;
    kd.filter_SseAatAlign();
    if (readFailed(tdb)) return;
    kd.filter_SseAatAlign_TMScore(kd.scoringStep_filter);
    if (readFailed(tdb)) return;
    if (kd.runningMode == 1) kd._QryConsProf = kd.conservProfile();
    if (kd.making_pssm) {
      kd._QryKorvuPPM.clear();
      kd._QrySsePPM.clear();
      kd._QryAacPPM.clear();
      kd._QryAatPPM.clear();
      kd.generatePPMs(kd.pssmProbCut);
      if (readFailed(tdb)) return;
      if (!kd._QryKorvuPPM.empty()) profiled = {kd._QryKorvuPPM, kd._QrySsePPM, kd._QryAacPPM, kd._QryAatPPM};
    }
    kd.filter_StrSseAacAatAlign(kd.scoringStep_filter);
    if (readFailed(tdb)) return;
    // Hits are named at finalization: entry names that could not be read end the
    // search there, as any other damaged database file does, with no hit list.
    tdb.WaitSbjChainFiles();
    if (!tdb.sbjChainFilesFailure.empty()) {
      loader.reset();  // joined: the next sub-database is no longer being filled
      if (kd.piping_swp) kd.closeSwap();
      kd.Hits.clear();
      kd.errMsg = tdb.sbjChainFilesFailure;
      return;
    }
    kd.finalization(kd.scoringStep_final);
    if (readFailed(tdb)) return;
    if (numTdbs > 1) {
      for (auto& s : tdb.Sbjs)
        if (s) kd.Hits.push_back(std::move(s));
      SbjList().swap(tdb.Sbjs);
      tdb.curSbj = nullptr;
    }
    if (loader) {
      if (kd.dbScale == 3) zu::ClearMem();
      loader->Finish();  // a load that failed ends the search here
      if (readFailed(*kd.TdbSet[i + 1])) return;
    }
  }
  if (numTdbs == 1) kd.Hits = std::move(kd.curTdb->Sbjs);
  if (kd.making_pssm && kd._QryKorvuPPM.empty() && !profiled[0].empty()) {
    kd._QryKorvuPPM = std::move(profiled[0]);
    kd._QrySsePPM = std::move(profiled[1]);
    kd._QryAacPPM = std::move(profiled[2]);
    kd._QryAatPPM = std::move(profiled[3]);
  }
  kd.searchRan = true;
  if (kd.piping_swp) kd.closeSwap();
  kd.escoreFilter();
  if (kd.dbScale == 3) zu::ClearMem();
}

// kdp holds the record from the moment it is made, so that a failure thrown half-way
// can still release it.
std::unique_ptr<KorvuData> korvuRun(const std::string& qryPath, const std::vector<std::string>& sbjPatterns,
                                    const std::string& targetDb, const zu::SettingsMap& settings,
                                    zu::Writer* procMsgs, std::unique_ptr<KorvuData>& kdp) {
  // The query file must be there before anything is set up; what is there and is no
  // structure file is named for what it is.
  if (const prot::StructureData kind = prot::FileKindFailure(qryPath); kind.status == prot::ReadStatus::Unreadable)
    return failedRecord("File not found" + zu::NotFoundReason(kind.err) + ": " + zu::ConsoleText(qryPath), procMsgs);
  else if (kind.status != prot::ReadStatus::Ok)
    return failedRecord(prot::ReadFailureText(kind, zu::ConsoleText(qryPath)), procMsgs);

  // The sub-databases of the database, or the subject files as one sub-database.
  const bool dbMode = !targetDb.empty();
  std::vector<std::string> bases;
  std::vector<std::string> paths;
  std::vector<MissingInput> notFound;
  if (dbMode) {
    // Parts the folder's listing does not show would be left out of the search.
    if (const TdbFileStatus listed = listSubDBs(targetDb, bases); !listed.ok())
      return failedRecord(TdbFileFailureText(listed), procMsgs);
  } else {
    paths = subjectPaths(sbjPatterns, notFound);
    if (paths.empty()) {
      if (notFound.size() == 1) return failedRecord(notFoundText(notFound[0]), procMsgs);  // with its note
      // Each pattern with the system's reason, where it gave one.
      std::string shown;
      for (std::size_t k = 0, m = 0; k < sbjPatterns.size(); ++k) {
        shown += (k > 0 ? ", " : "") + zu::ConsoleText(sbjPatterns[k]);
        while (m < notFound.size() && notFound[m].given < k) ++m;
        if (m < notFound.size() && notFound[m].given == k) shown += zu::NotFoundReason(notFound[m].err);
      }
      return failedRecord("PDB file not found: " + shown, procMsgs);
    }
    bases.emplace_back();
  }
  kdp = std::make_unique<KorvuData>();
  KorvuData& kd = *kdp;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    auto tdb = std::make_shared<tdbData>();
    tdb->tdbId = static_cast<std::uint16_t>(i);
    tdb->targetDb = bases[i];
    if (!dbMode) {
      tdb->_SbjChainFiles.reserve(paths.size());
      for (const std::string& p : paths) tdb->_SbjChainFiles.emplace_back(p.begin(), p.end());
    }
    kd.TdbSet.push_back(std::move(tdb));
  }
  // The settings over the defaults; the inputs and the mode of the run on the record.
  const zu::SettingsMap applied = OverlaySettings(DefaultSettings(), settings);
  kd.setCurrentTdb(0);
  kd.qryPdbChainFile = qryPath;
  kd.numTotalSbjs = dbMode ? 0 : static_cast<std::int64_t>(paths.size());
  kd.multiSbjs = dbMode || paths.size() > 1;
  kd.pairwise = !dbMode && paths.size() == 1;
  kd.using_targetDb = dbMode;
  kd.ProcMsgs = procMsgs;
  kd.showing_progress = procMsgs != nullptr;

  // Settings; the fragment steps go to the record with the rest.
  if (!kd.setUsrConfigs(applied)) return std::move(kdp);
  if (!kd.setScoringSteps(applied)) return std::move(kdp);
  // Every parallel step needs a worker.
  if (kd.numThreads < 1) kd.numThreads = 1;

  // Every subject pattern that found nothing is named, also when others were read.
  for (const MissingInput& m : notFound) kd.AppendErrMsg(notFoundText(m));

  // Initialisation; in file mode a note on the inputs that were not read.
  if (!kd.init()) return std::move(kdp);
  if (!dbMode) {
    const std::size_t loaded = kd.pairwise ? kd.curTdb->Sbjs.size() : static_cast<std::size_t>(kd.curTdb->numSbjs);
    const std::size_t unreadable = paths.size() > loaded ? paths.size() - loaded : 0;
    if (std::string t = skippedInputsText(notFound.size(), unreadable, notFound.size() + paths.size()); !t.empty())
      kd.AppendErrMsg(t);
  }
  // The steps and TM-score levels are fixed here for the whole search; a later switch
  // of the automatic mode does not change them.
  if (kd.runningMode != 1) {
    kd.scoringStep_filter = 320;
    kd.scoringStep_final = 32;
    kd.tmLevels = 2;
  }

  // The header of the progress messages.
  if (kd.showing_progress) writeHeader(kd, sbjPatterns);

  // A pairwise alignment, or the search.
  if (kd.pairwise) {
    kd.pwKorvu();
    return std::move(kdp);
  }
  runSearch(kd);
  return std::move(kdp);
}

}  // namespace

std::unique_ptr<KorvuData> Korvu(const std::string& qryPath, const std::vector<std::string>& sbjPatterns,
                                 const std::string& targetDb, const zu::SettingsMap& settings,
                                 zu::Writer* procMsgs) {
  // Nothing thrown inside crosses the entry: the caller gets a record with a message.
  std::unique_ptr<KorvuData> kdp;
  std::string failure;
  try {
    return korvuRun(qryPath, sbjPatterns, targetDb, settings, procMsgs, kdp);
  } catch (const std::bad_alloc&) {
    failure = "Out of memory.";
  } catch (const std::exception& e) {
    failure = std::string("Search failed: ") + e.what();
  }
  // The record that failed half-way stops its threads and closes its files, and the
  // swap file it created goes with it, before a fresh record carries the message.
  if (kdp) kdp->Close();
  kdp.reset();
  return failedRecord(std::move(failure), procMsgs);
}

void KorvuData::pwKorvu() {
  tdbData& tdb = *curTdb;
  switch (runningMode) {
    case 2:
      filter_SseAatAlign();
      filter_SseAatAlign_TMScore(56);
      filter_StrSseAacAatAlign(56);
      finalization(8);
      break;
    case 3:
      runningMode = 2;
      filter_SseAatAlign();
      filter_SseAatAlign_TMScore(320);
      finalization(32);
      break;
    default:
      runningMode = 1;
      filter_SseAatAlign();
      filter_SseAatAlign_TMScore(5);
      filter_StrSseAacAatAlign(5);
      finalization(2);
      break;
  }
  Hits = std::move(tdb.Sbjs);
  tdb.Sbjs.clear();
  searchRan = true;
}

}  // namespace algos
