// Initialisation of a configured search: the built-in matrices, the database check,
// the query and its codes, the alignment variants, the first loader, the per-search
// cut parameters and the automatic running mode.
#include <algorithm>
#include <cmath>

#include "engine/loader.h"
#include "engine/records.h"
#include "engine/tdb_reader.h"  // ReadEntFile, DbReadFailure, TdbFileFailureText
#include "prot/builtin_matrices.h"
#include "prot/codes.h"
#include "prot/matrix.h"
#include "prot/readers.h"
#include "zu/gzip.h"
#include "zu/text.h"  // ConsoleText

namespace algos {

namespace {

constexpr double kLog10e = 0.4342944819032518;

// An entry-name file must not name more subjects than the sub-database has: the names
// would belong to entries that do not exist. Fewer names, or a file that cannot be
// decoded, are left to the entry-name reader, which names the gaps and reports it.
// The failure that keeps it from the search, or ok.
TdbFileStatus entryNamesFit(const tdbData& tdb) {
  const auto raw = ReadEntFile(tdb);
  if (!raw) return DbReadFailure(tdb);
  const zu::GzResult gz = zu::Gunzip(std::string_view(*raw));
  std::int64_t names = 1;
  const TdbFileStatus tooMany{TdbFileFault::Invalid, tdb.targetDbEnts};
  for (const char c : gz.data)
    if (c == '\n' && ++names > tdb.numSbjs) return tooMany;
  return names <= tdb.numSbjs ? TdbFileStatus{} : tooMany;
}

}  // namespace

bool KorvuData::setQry(prot::Angles& angles) {
  angles.clear();
  prot::StructureData q = prot::AaSeqCaTorsionAngles(qryPdbChainFile);
  QryCAs = std::move(q.points);
  if (q.status != prot::ReadStatus::Ok && q.status != prot::ReadStatus::NoResidues) {
    // A chain longer than the 16-bit positions hold is refused, never cut; so is a
    // gzip file that decodes past any real structure, a damaged one, or mmCIF without
    // a column the reading needs. A file that could not be read says why.
    QryCAs.clear();
    errMsg = prot::ReadFailureText(q, zu::ConsoleText(qryPdbChainFile));
    return false;
  }
  if (q.seq.empty() || q.seq.size() > std::size_t(prot::kMaxResidues)) {
    QryCAs.clear();
    errMsg = "Failed to get PDB atoms: " + zu::ConsoleText(qryPdbChainFile);
    return false;
  }
  QryAacSeq = MakeAacSeq(q.seq);
  qrySize = static_cast<std::int16_t>(q.seq.size());
  qryEnd = static_cast<std::int16_t>(qrySize + 1);
  angles = std::move(q.angles);
  return true;
}

bool KorvuData::init() {
  // The built-in matrices.
  {
    prot::ParsedSM k = prot::ParseUsrSM(prot::KorvuSMText());
    _KorvuSM = std::move(k.matrix);
    _KorvuCodes = std::move(k.codes);
    maxKorvuCode = k.maxCode;
    prot::ParsedSM a = prot::ParseUsrSM(prot::AacSMText());
    AacSM = std::move(a.matrix);
    _AacCodes = std::move(a.codes);
    maxAacCode = a.maxCode;
  }
  // The database's files, checked before anything is read from them.
  using_precCoords = true;
  if (using_targetDb) {
    if (!checkTdb()) return false;
    for (const TdbRef& tdb : TdbSet) {
      if (const TdbFileStatus fit = entryNamesFit(*tdb); !fit.ok()) {
        errMsg = TdbFileFailureText(fit);
        return false;
      }
    }
  }

  // The query and its korvu codes.
  prot::Angles angles;
  if (!setQry(angles)) return false;
  _QryKorvuSeq = prot::MakeKorvuSeq(angles);
  validQryKorvuSeq = prot::isValidKorvuSeq(_QryKorvuSeq);
  if (!validQryKorvuSeq) _QryKorvuSeq.clear();

  // The alignment variants, bound to this record.
  if (filterDp == 1) {
    _FuncSeqDP = [this](std::int32_t o, std::int32_t e, const ScoreMatrix& m,
                        std::span<const std::uint8_t> q, std::span<const std::uint8_t> s, bool t) {
      return smithWatermanSeq(o, e, m, q, s, t);
    };
    _FuncPosDP = [this](SbjData& sbj, std::int32_t o, std::int32_t e, const DPSMatrix& d,
                        std::span<const std::uint8_t> sse, bool g) {
      return smithWatermanPos(sbj, o, e, d, sse, g);
    };
  } else {
    _FuncSeqDP = [this](std::int32_t o, std::int32_t e, const ScoreMatrix& m,
                        std::span<const std::uint8_t> q, std::span<const std::uint8_t> s, bool t) {
      return needlemanWunschSeq(o, e, m, q, s, t);
    };
    _FuncPosDP = [this](SbjData& sbj, std::int32_t o, std::int32_t e, const DPSMatrix& d,
                        std::span<const std::uint8_t> sse, bool g) {
      return needlemanWunschPos(sbj, o, e, d, sse, g);
    };
  }
  if (refineDp == 1) {
    _FuncStrDP = [this](SbjData& sbj, std::int32_t o, std::int32_t e, const DPSMatrix& d,
                        std::span<const std::uint8_t> sse, bool g) {
      return smithWatermanPos(sbj, o, e, d, sse, g);
    };
  } else {
    _FuncStrDP = [this](SbjData& sbj, std::int32_t o, std::int32_t e, const DPSMatrix& d,
                        std::span<const std::uint8_t> sse, bool g) {
      return needlemanWunschPos(sbj, o, e, d, sse, g);
    };
  }

  // A pairwise alignment needs none of what follows.
  if (pairwise) return pwInit();

  // Swap and detail rules, fixed before the loader reads the settings.
  using_swp = !swpFile.empty();
  if (detailListSize == 0) {
    discarding_details = true;
    using_swp = false;
    swpFile.clear();
  }
  if (using_swp) {
    discarding_details = true;
    using_memCache = false;
  }

  // The first loader. Until its flag is up the steps below use these copies; the
  // file-mode loader replaces both counts.
  const std::int64_t totalSbjs = numTotalSbjs;
  if (using_targetDb) setCurrentTdb(0);
  if (!curTdb) {
    errMsg = "Failed to find valid subject structures.";
    return false;
  }
  tdbData& first = *curTdb;
  const std::int64_t firstSbjs = using_targetDb ? first.numSbjs : 0;
  LoaderTask loader(first, [this] {
    if (using_targetDb) {
      setSubDbSbjs();
    } else {
      setDiskSbjs();
    }
  });

  // The TM-score scales, and the size class of the search.
  set_TM_D0s_DD8s(1);
  dbScale = totalSbjs >= 500000 ? 3 : (totalSbjs < 50000 ? 1 : 2);

  // The collection threshold (from firstSbjs, numThreads and evalCut) tunes a
  // garbage collector; this heap has none, so there is nothing to set.
  (void)firstSbjs;

  // Hits wanted and the automatic running mode.
  numRequiredHomologs = std::max(briefListSize, detailListSize);
  if (totalSbjs < numRequiredHomologs) numRequiredHomologs = totalSbjs;
  const double h = static_cast<double>(numRequiredHomologs) / static_cast<double>(totalSbjs);
  if (runningMode == 0) {
    autoRunningMode = true;
    runningMode = 1;
    if (dbScale == 2 || dbScale == 3) {
      if ((evalCut >= 10000.0 && h >= 0.5) || qrySize > 480) {
        runningMode = 3;
      } else if ((evalCut >= 1000.0 && h >= 0.25) || qrySize > 360) {
        runningMode = 2;
      }
    }
  }

  // The query's score tables; the built-in models.
  scoringMatrixDerivedData();
  if (using_ML) {
    set_ML_Models_DT();
    set_ML_Models_ANN();
  }

  // The E-value cut-off, the minor filters, sorting and the E-value scaling.
  fEvalCut = std::log(evalCut) * kLog10e;
  if (fEvalCut < 0.0) fEvalCut = 0.0;
  if (minorFiltersMode == 1 || (minorFiltersMode != 0 && (evalCut < 100000.0 || h < 0.75)))
    using_minFilters = true;
  sorting = numRequiredHomologs < totalSbjs;
  eScaling = std::sqrt(static_cast<double>(qrySize) / 320.0);

  // The first sub-database's subjects: without one usable the search cannot run.
  loader.Finish();
  if (DbReadFailed(first)) {
    errMsg = TdbFileFailureText(DbReadFailure(first));
    return false;
  }
  if (first.Sbjs.empty()) {
    // In file mode the lines naming each skipped file stay in front of this one.
    if (using_targetDb) errMsg = "Failed to find valid subject structures.";
    else AppendErrMsg("Failed to find valid subject structures.");
    return false;
  }
  return true;
}

bool KorvuData::pwInit() {
  tdbData& tdb = *curTdb;
  LoaderTask loader(tdb, [this] {
    if (setDiskSbj()) set_TM_D0s_DD8s(minSize(curTdb->Sbjs.front()->sbjSize));
  });
  scoringMatrixDerivedData();
  using_memCache = true;
  making_pssm = false;
  using_ML = false;
  using_minFilters = false;
  discarding_details = false;
  using_swp = false;
  evalCut = 1e10;
  tmScoreCut = -1e7f;
  numThreads = 1;
  if (runningMode == 0) runningMode = 1;
  loader.Finish();
  return !tdb.Sbjs.empty();
}

}  // namespace algos
