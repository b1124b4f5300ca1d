/*
 * Implements the records a search shares. Subject file names of up to 15 bytes are stored inline,
 * and longer ones on the heap. Each file kind maps through one table to its descriptor and path,
 * and only the first read failure is kept. Readiness is signalled through atomic flags that
 * waiting threads block on. Teardown first joins the threads that may touch the record (the swap
 * drain, then the entry-name readers), and only then closes descriptors and the swap file. The
 * last method builds a new record carrying only the settings, sizes, paths and sub-database
 * references.
 */
#include "engine/records.h"

#include <unistd.h>

#include <utility>

#include "tdb/entry_name.h"
#include "tdb/file_table.h"
#include "zu/init.h"
#include "zu/writer.h"

namespace algos {

// The separator AppendErrMsg puts between lines of errMsg.
std::string_view LineEnd() { return zu::Newline; }

// ---- SbjFileBytes ----

void SbjFileBytes::assign(std::span<const std::uint8_t> b) {
  // b may alias our own storage: copy out before releasing.
  if (b.size() <= 15) {
    // Byte 15 of raw_ holds the inline length, so 15 bytes is the inline limit. The copy goes
    // through tmp because release may free or overwrite what b points into.
    std::uint8_t tmp[15];
    if (!b.empty()) std::memcpy(tmp, b.data(), b.size());
    release();
    if (!b.empty()) std::memcpy(raw_, tmp, b.size());
    raw_[15] = static_cast<std::uint8_t>(b.size());
    return;
  }
  // A length beyond 32 bits is clamped, keeping only the first 0xFFFFFFFF bytes.
  const std::uint32_t n = b.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(b.size());
  // The new buffer is filled before release, so a b that aliases the old heap buffer is read while
  // it is still live.
  auto* p = new std::uint8_t[n];
  std::memcpy(p, b.data(), n);
  release();
  // Heap layout: the pointer goes in the leading bytes, the 32-bit length at bytes 8 to 11, and
  // kHeapTag in byte 15 where an inline length would be.
  std::memcpy(raw_, &p, sizeof p);
  std::memcpy(raw_ + 8, &n, sizeof n);
  raw_[15] = kHeapTag;
}

// ---- dbFilePointers ----

namespace {

// The descriptors and the paths of a sub-database, in the file table's order.
constexpr std::array<zu::Fd dbFilePointers::*, tdb::kNumFiles> kFdOf{
    &dbFilePointers::_DbFp_ents, &dbFilePointers::_DbFp_srts, &dbFilePointers::_DbFp_seqs,
    &dbFilePointers::_DbFp_cas,  &dbFilePointers::_DbFp_clrs, &dbFilePointers::_DbFp_data};
// Parallel to kFdOf. Both are indexed by tdb::IndexOf, so entry i of each must name the same file
// kind.
constexpr std::array<std::string tdbData::*, tdb::kNumFiles> kPathOf{
    &tdbData::targetDbEnts, &tdbData::targetDbSrts, &tdbData::targetDbSeqs,
    &tdbData::targetDbCAs,  &tdbData::targetDbClrs, &tdbData::targetDbData};

}  // namespace

zu::Fd& dbFilePointers::owner(tdb::FileKind k) { return this->*kFdOf[tdb::IndexOf(k)]; }
int dbFilePointers::fd(tdb::FileKind k) const { return (this->*kFdOf[tdb::IndexOf(k)]).get(); }

// Resets the descriptor of every kind listed in the file table.
void dbFilePointers::Close() {
  for (const tdb::FileSpec& f : tdb::kFileTable) owner(f.kind).reset();
}

// Only the first failure is kept; later calls return under the lock without changes. readFailed is
// released after failure_ is set, so a thread that sees the flag finds the failure stored.
void dbFilePointers::NoteReadFailure(tdb::FileKind k, int err) {
  std::lock_guard lk(failMu_);
  if (failure_) return;
  failure_ = ReadFailure{k, err};
  readFailed.store(true, std::memory_order_release);
}

std::optional<dbFilePointers::ReadFailure> dbFilePointers::FirstReadFailure() const {
  std::lock_guard lk(failMu_);
  return failure_;
}

// ---- SbjData ----

void SbjData::ClearSwapData() {
  memCache.reset();
  detail.reset();
}

// Creates detail if it is absent and narrows the double transform to float. sharedTR false marks
// the transform as this subject's own.
void SbjData::setTR_from_f64TR(const prot::Translation& T, const prot::Rotation& R) {
  if (!detail) detail = std::make_unique<DetailData>();
  for (int i = 0; i < 3; ++i) {
    detail->T[i] = static_cast<float>(T[i]);
    for (int j = 0; j < 3; ++j) detail->R[i][j] = static_cast<float>(R[i][j]);
  }
  detail->sharedTR = false;
}

// ---- SbjGroupSet ----

void SbjGroupSet::assign(SbjList members, std::span<const std::uint32_t> counts) {
  // begin_[g] is the start of group g and begin_[g+1] its end. Counts are summed in 64 bits and
  // clamped to the member count. For example, counts {2, 3} over 4 members give begin_ {0, 2, 4}.
  members_ = std::move(members);
  begin_.assign(counts.size() + 1, 0);
  std::uint64_t at = 0;
  for (std::size_t g = 0; g < counts.size(); ++g) {
    at += counts[g];
    if (at > members_.size()) at = members_.size();  // counts that overrun: clamp
    begin_[g + 1] = static_cast<std::uint32_t>(at);
  }
}

// ---- tdbData ----

std::string& tdbData::filePath(tdb::FileKind k) { return this->*kPathOf[tdb::IndexOf(k)]; }
const std::string& tdbData::filePath(tdb::FileKind k) const { return this->*kPathOf[tdb::IndexOf(k)]; }

// Returns at once if the flag is already up. The loop checks again after each wake-up before
// returning.
void tdbData::WaitProceed() const {
  while (!proceed.load(std::memory_order_acquire)) proceed.wait(false, std::memory_order_acquire);
}

// The store comes before notify_all, so woken waiters read true.
void tdbData::RaiseProceed() {
  proceed.store(true, std::memory_order_release);
  proceed.notify_all();
}

// Without a target database there is no entry-name reader, so nothing is awaited.
void tdbData::WaitSbjChainFiles() const {
  if (targetDb.empty()) return;
  while (!sbjChainFilesReady.load(std::memory_order_acquire))
    sbjChainFilesReady.wait(false, std::memory_order_acquire);
}

// ---- KorvuData ----

KorvuData::~KorvuData() {
  // Threads that may still touch this record end first: the swap drain, then every
  // sub-database's entry-name reader (their jthreads join when the records go).
  if (cSwap) closeSwap();
  for (const TdbRef& tdb : TdbSet)
    if (tdb && tdb->sbjChainFilesReader.joinable()) tdb->sbjChainFilesReader.join();
  _SwpFp.reset();
  releaseSwapFile();  // a record dropped without Close leaves no swap file behind
}

void KorvuData::Close() {
  // The swap drain and the entry-name readers finish before their files go.
  if (cSwap) closeSwap();
  for (const TdbRef& tdb : TdbSet) {
    if (!tdb) continue;
    if (tdb->sbjChainFilesReader.joinable()) tdb->sbjChainFilesReader.join();
    // Descriptors are closed only in database mode, and only after that sub-database's reader has
    // been joined.
    if (using_targetDb && tdb->dbFps) tdb->dbFps->Close();
  }
  _SwpFp.reset();
  releaseSwapFile();
  if (ProcMsgs) ProcMsgs->Flush();
}

// Empty when there is no current sub-database or subject.
std::string KorvuData::SbjFile() const {
  if (!curTdb || !curTdb->curSbj) return {};
  // Only a database's entry names carry its abbreviations; a subject file's path is
  // its own bytes, whatever they are.
  const SbjFileBytes& name = curTdb->curSbj->_SbjFile;
  return using_targetDb ? tdb::decodeSbjFile(name.span()) : std::string(name.view());
}

// Both getters return 0 without a current subject.
std::int16_t KorvuData::SbjSize() const {
  return curTdb && curTdb->curSbj ? curTdb->curSbj->sbjSize : std::int16_t{0};
}

std::int16_t KorvuData::Iden() const {
  return curTdb && curTdb->curSbj ? curTdb->curSbj->iden : std::int16_t{0};
}

void KorvuData::ClearSwapData() {
  if (curTdb && curTdb->curSbj) curTdb->curSbj->ClearSwapData();
}

zu::Bytes KorvuData::MakeAacSeq(std::string_view letters) { return prot::MakeAacSeq(letters); }

// The lock orders concurrent appends. The first line gets no leading separator.
void KorvuData::AppendErrMsg(std::string_view line) {
  std::lock_guard lock(errMu_);
  if (!errMsg.empty()) errMsg += LineEnd();
  errMsg += line;
}

// Only the fields assigned below are copied. The query sequences, matrices, score tables, models
// and errMsg stay as a new KorvuData has them.
std::unique_ptr<KorvuData> KorvuData::PrefetchCopy() const {
  auto c = std::make_unique<KorvuData>();
  c->showing_progress = showing_progress;
  c->using_memCache = using_memCache;
  c->using_targetDb = using_targetDb;
  c->using_minFilters = using_minFilters;
  c->using_ML = using_ML;
  c->using_precCoords = using_precCoords;
  c->using_swp = using_swp;
  c->keeping_sbjCAs = keeping_sbjCAs;
  c->sorting = sorting;
  c->discarding_details = discarding_details;
  c->making_pssm = making_pssm;
  c->multiSbjs = multiSbjs;
  c->pairwise = pairwise;
  c->normBySbj = normBySbj;
  c->normByAvg = normByAvg;
  c->autoRunningMode = autoRunningMode;
  c->quickListMode = quickListMode;
  c->validQryKorvuSeq = validQryKorvuSeq;
  c->maxAacCode = maxAacCode;
  c->maxKorvuCode = maxKorvuCode;
  c->filterDp = filterDp;
  c->refineDp = refineDp;
  c->dbScale = dbScale;
  c->runningMode = runningMode;
  c->minorFiltersMode = minorFiltersMode;
  c->orderBy = orderBy;
  c->wordSize = wordSize;
  c->qrySize = qrySize;
  c->qryEnd = qryEnd;
  c->d0_usr = d0_usr;
  c->normLen_usr = normLen_usr;
  c->tmScoreCut = tmScoreCut;
  c->pssmEvalCut = pssmEvalCut;
  c->evalCut = evalCut;
  c->fEvalCut = fEvalCut;
  c->eScaling = eScaling;
  c->numTotalSbjs = numTotalSbjs;
  c->numRequiredHomologs = numRequiredHomologs;
  c->numThreads = numThreads;
  c->briefListSize = briefListSize;
  c->detailListSize = detailListSize;
  c->scoringStep_filter = scoringStep_filter;
  c->scoringStep_final = scoringStep_final;
  c->tmLevels = tmLevels;
  c->pssmProbCut = pssmProbCut;
  c->qryPdbChainFile = qryPdbChainFile;
  c->swpFile = swpFile;
  c->TdbSet = TdbSet;
  c->curTdb = curTdb;
  return c;
}

}  // namespace algos
