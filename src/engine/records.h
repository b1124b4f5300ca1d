#pragma once
// The records of one search: the search state KorvuData, one sub-database (tdbData),
// one subject (SbjData) and the small records they own or share.
//
// Ownership: KorvuData owns its sub-database records (shared with the prefetch copy),
// the query data, the matrices and the hit list. A sub-database owns its subjects
// (Sbjs, SbjGroups) until they move to Hits, so every SbjData sits in exactly one list
// (unique_ptr). Non-owning SbjData pointers exist in two places only: the current
// subject of a sub-database and the swap queue, whose drain has finished before
// closeSwap() returns.
//
// Memory: a loaded database subject costs sizeof(SbjData) (168 bytes, 176 with the
// allocator's header) plus its 8-byte slot and a 4-byte group offset; its entry number
// lives inline in _SbjFile, and nothing else is allocated until a stage needs it.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/dp.h"
#include "prot/codes.h"
#include "prot/matrix.h"
#include "prot/point.h"
#include "prot/superpose.h"
#include "prot/tmscore.h"
#include "tdb/file_table.h"
#include "zu/bytes.h"
#include "zu/fd.h"
#include "zu/settings.h"

namespace zu {
class Writer;
}
#include "ml/models.h"  // TModelSetsANN, ModelSetsDT, NetList (the engine carries them)

namespace algos {

struct KorvuData;
struct tdbData;
struct SbjData;
struct SwapChannel;  // the swap queue and its drain thread (engine/swap.h)

using tmParams = prot::tmParams;
using ScoreMatrix = prot::ScoreMatrix;           // [code][code], int32 tenths
using ProbMatrix = std::vector<std::vector<double>>;  // PPM: per query position

// Line end of engine messages (LF; CR LF on Windows).
std::string_view LineEnd();

// A short byte string kept inline up to 15 bytes, on the heap beyond: the entry
// number, the stored entry name or the file path of a subject. 16 bytes, so a loaded
// subject needs no allocation for its name. Behaves like a read-mostly zu::Bytes.
class SbjFileBytes {
 public:
  SbjFileBytes() noexcept { clearInline(); }
  SbjFileBytes(std::span<const std::uint8_t> b) { clearInline(); assign(b); }
  SbjFileBytes(const zu::Bytes& b) : SbjFileBytes(std::span<const std::uint8_t>(b)) {}
  SbjFileBytes(std::initializer_list<std::uint8_t> b)
      : SbjFileBytes(std::span<const std::uint8_t>(b.begin(), b.size())) {}
  SbjFileBytes(const SbjFileBytes& o) : SbjFileBytes(o.span()) {}
  SbjFileBytes(SbjFileBytes&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.clearInline();
  }
  SbjFileBytes& operator=(const SbjFileBytes& o) {
    if (this != &o) assign(o.span());
    return *this;
  }
  SbjFileBytes& operator=(SbjFileBytes&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.clearInline();
    }
    return *this;
  }
  SbjFileBytes& operator=(std::span<const std::uint8_t> b) {
    assign(b);
    return *this;
  }
  SbjFileBytes& operator=(const zu::Bytes& b) { return *this = std::span<const std::uint8_t>(b); }
  ~SbjFileBytes() { release(); }

  void assign(std::span<const std::uint8_t> b);
  const std::uint8_t* data() const noexcept { return onHeap() ? heapPtr() : raw_; }
  std::size_t size() const noexcept { return onHeap() ? heapSize() : raw_[15]; }
  bool empty() const noexcept { return size() == 0; }
  const std::uint8_t* begin() const noexcept { return data(); }
  const std::uint8_t* end() const noexcept { return data() + size(); }
  std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }
  std::span<const std::uint8_t> span() const noexcept { return {data(), size()}; }
  operator std::span<const std::uint8_t>() const noexcept { return span(); }
  zu::Bytes ToBytes() const { return zu::Bytes(begin(), end()); }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data()), size()};
  }
  friend bool operator==(const SbjFileBytes& a, const SbjFileBytes& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const SbjFileBytes& a, const zu::Bytes& b) noexcept {
    return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
  }

 private:
  // Inline: bytes 0..14 data, byte 15 the size (0..15). Heap: bytes 0..7 the
  // pointer, 8..11 the size, byte 15 = kHeapTag.
  static constexpr std::uint8_t kHeapTag = 0x80;
  bool onHeap() const noexcept { return raw_[15] == kHeapTag; }
  std::uint8_t* heapPtr() const noexcept {
    std::uint8_t* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  std::size_t heapSize() const noexcept {
    std::uint32_t n;
    std::memcpy(&n, raw_ + 8, sizeof n);
    return n;
  }
  void clearInline() noexcept { std::memset(raw_, 0, sizeof raw_); }
  void release() noexcept {
    if (onHeap()) delete[] heapPtr();
    clearInline();
  }
  alignas(8) std::uint8_t raw_[16];
};

// The open files of one sub-database (POSIX descriptors, -1 = not open), shared by
// the sub-database and all its subjects. All are opened by the database check and
// every later read goes through them, never by name again: a database rebuilt by
// rename while the search runs leaves these the files that were checked. Reads are
// positioned (pread), so the workers of a stage share them without a lock. Closed by
// Close() or at destruction.
//
// A read of these files that fails, or that gets fewer bytes than it asked for, is
// kept here (the first one only) and ends the search: no result is ever made of bytes
// that were not read.
struct dbFilePointers {
  zu::Fd _DbFp_srts;  // .srt
  zu::Fd _DbFp_seqs;  // .seq
  zu::Fd _DbFp_cas;   // .caf
  zu::Fd _DbFp_data;  // .dat
  zu::Fd _DbFp_ents;  // .ent
  zu::Fd _DbFp_clrs;  // .clr (-1 also when the sub-database has none)

  // Raised (release) once a read failed; the workers of a stage look at it once per
  // subject and stop.
  std::atomic<bool> readFailed{false};

  // The first failed read: its file and errno (0: the read came short).
  struct ReadFailure {
    tdb::FileKind file = tdb::FileKind::dat;
    int err = 0;
  };

  dbFilePointers() = default;
  dbFilePointers(const dbFilePointers&) = delete;
  dbFilePointers& operator=(const dbFilePointers&) = delete;
  ~dbFilePointers() { Close(); }
  void Close();
  // The descriptor of one file of the file table, and its owner.
  zu::Fd& owner(tdb::FileKind k);
  int fd(tdb::FileKind k) const;
  // Keeps a failed read unless one is kept already. Thread safe.
  void NoteReadFailure(tdb::FileKind k, int err);
  // The read failure kept, if any. Thread safe.
  std::optional<ReadFailure> FirstReadFailure() const;

 private:
  mutable std::mutex failMu_;
  std::optional<ReadFailure> failure_;  // under failMu_
};

// A subject's cached codes and C-alpha points.
struct memCacheData {
  zu::Bytes _SbjAacSeq;    // AAC codes
  zu::Bytes _SbjKorvuSeq;  // korvu codes (empty when not usable)
  zu::Bytes _SbjSseSeq;    // SSE codes
  prot::Points SbjCAs;     // C-alpha points (superposed ones with keeping_sbjCAs)
};

// The detail of a hit: extra TM-scores and the superposition of the subject onto the
// query (p -> R·p + T), in single precision.
struct DetailData {
  float tmSbj = 0.0f;     // normalised by the subject's length
  float tmAvg = 0.0f;     // by the mean length
  float tmUsr_nl = 0.0f;  // by the user's length
  float tmUsr_d0 = 0.0f;  // scaled by the user's d0
  std::array<float, 3> T{};
  std::array<std::array<float, 3>, 3> R{};  // row-major
  // T and R are a copy of the group representative's, not computed on this subject's
  // own points (see filter_dissolveSbjGroups); cleared when T and R are set.
  bool sharedTR = false;
};

// One query SSE word.
struct wordCountScore {
  zu::Bytes Word;          // SSE codes
  std::int32_t score = 0;  // sum of the diagonal scores of its codes
  std::int32_t count = 0;  // occurrences in the query
};

struct WordCountScores {
  std::vector<wordCountScore> words;
  std::int32_t total = 0;
};

// Code-string alignment: (open, ext, matrix [query code][subject code], query codes,
// subject codes, trace) -> bitsets, aligned pairs, score. Bound to its KorvuData.
using func_standard_dp = std::function<DPResult(
    std::int32_t open, std::int32_t ext, const ScoreMatrix& matrix,
    std::span<const std::uint8_t> qryCodes, std::span<const std::uint8_t> sbjCodes, bool trace)>;
// Position-specific alignment of one subject: (subject, open, ext, DPSM [query
// position][subject position], subject SSE codes, consGaps) -> bitsets, pairs, 0; the
// score goes to the subject's aliScore.
using func_structural_dp = std::function<DPResult(
    SbjData& sbj, std::int32_t open, std::int32_t ext, const DPSMatrix& dpsm,
    std::span<const std::uint8_t> sbjSseCodes, bool consGaps)>;

// pC-value display text and the basic results of a hit.
struct BasicAliResult {
  std::int16_t aliSize = 0;
  std::string pValue;  // pC-value text
  float rmsd = 0.0f;
  float tmQry = 0.0f;
  float probScore = 0.0f;
  double eScore = 0.0;
};

// Swap record number of a hit whose details stayed in memory (never written).
inline constexpr std::uint32_t kNoSwapRecord = 0xFFFFFFFFu;

// One subject. Plain data; a worker owns the subject it was dealt during a pass.
struct SbjData {
  bool validKorvuSeq = false;  // its korvu codes are usable
  std::int16_t sbjSize = 0;    // residues
  std::int16_t aliSize = 0;    // aligned pairs of the current alignment
  std::int16_t iden = 0;       // identical aligned pairs
  std::uint32_t groupId = 0;   // group id from .clr (database mode)
  std::uint32_t swpId = kNoSwapRecord;  // its swap record (set by the swap drain)
  std::int32_t aliScore = 0;   // score of the current alignment
  float probScore = 0.0f;      // running probability; finally the confidence score
  float tmpScore = 0.0f;       // the latest stage's own score
  float qcScore = 0.0f;        // local quality
  float tmQry = 0.0f;          // TM-score normalised by the query's length
  float rmsd = 0.0f;
  double eScore = 0.0;         // relative alignment score; finally the pC-value
  std::int64_t sbjFilePos = 0;  // residue offset in .srt/.seq (database mode)
  dbFilePointers* dbFps = nullptr;  // its sub-database's files (null in file mode);
                                    // owned by the tdbData, open until Close()
  std::unique_ptr<memCacheData> memCache;  // null when there is none
  std::unique_ptr<DetailData> detail;      // null when there is none
  zu::Ints QAliPos;   // query alignment bitset
  zu::Ints SAliPos;   // subject alignment bitset
  SbjFileBytes _SbjFile;  // a file's path as found; in a database the entry number until
                          // named, then the stored (encoded) entry name
  zu::Bytes _ML_Data;     // ML feature vector

  // Drops the memory cache and the detail; bitsets stay.
  void ClearSwapData();

  // Direct reads from the sub-database's open files at this subject's offset. A read
  // that fails or comes short is kept in dbFps (the search stops on it) and its bytes
  // stay 0 meanwhile. Codes outside the tables map to defined values:
  // korvu codes above 26 read as 24 (undefined), SSE codes above 3 as 0 (coil).
  zu::Bytes korvuSeq() const;
  zu::Bytes sseSeq() const;
  zu::Bytes AacSeq() const;  // AAC codes above 26 read as 24 (X)
  zu::Bytes getCACodes(bool precise) const;
  prot::Points getCAs(bool precise) const;

  // Stores a float64 superposition into detail->T and R (round to nearest float32),
  // which are then the subject's own; makes the detail when there is none.
  void setTR_from_f64TR(const prot::Translation& T, const prot::Rotation& R);

  // aliSize, pC-value text, rmsd, tmQry, probScore, eScore.
  BasicAliResult BasicAliResults() const;
};

using SbjList = std::vector<std::unique_ptr<SbjData>>;

// Per group id, the members waiting behind their representative, in one flat block
// (4 bytes per group besides the members). g-th list: operator[](g).
class SbjGroupSet {
 public:
  std::size_t size() const noexcept { return begin_.empty() ? 0 : begin_.size() - 1; }
  bool empty() const noexcept { return size() == 0; }
  std::span<std::unique_ptr<SbjData>> operator[](std::size_t g) {
    return {members_.data() + begin_[g], members_.data() + begin_[g + 1]};
  }
  std::span<const std::unique_ptr<SbjData>> operator[](std::size_t g) const {
    return {members_.data() + begin_[g], members_.data() + begin_[g + 1]};
  }
  // numGroups empty lists.
  void assignEmpty(std::size_t numGroups) {
    members_.clear();
    begin_.assign(numGroups + 1, 0);
  }
  // From members already ordered by group and per-group counts.
  void assign(SbjList members, std::span<const std::uint32_t> counts);
  void clear() noexcept {
    members_.clear();
    members_.shrink_to_fit();
    begin_.clear();
    begin_.shrink_to_fit();
  }
  std::size_t numMembers() const noexcept { return members_.size(); }

 private:
  SbjList members_;
  std::vector<std::uint32_t> begin_;  // numGroups + 1 offsets into members_
};

// One sub-database (in file mode: the set of subject files).
struct tdbData {
  std::atomic<bool> proceed{false};  // raised (release) by the loader when ready
  std::uint16_t tdbId = 0;           // index in TdbSet
  std::int64_t numSbjs = 0;          // entries (database) / readable files (file mode)
  std::array<double, 256> _SbjsKorvuProps{};
  std::array<double, 256> _SbjsSseProps{};
  std::array<double, 256> _SbjsAacProps{};
  std::shared_ptr<dbFilePointers> dbFps = std::make_shared<dbFilePointers>();
  SbjData* curSbj = nullptr;  // the current subject (non-owning)
  std::string targetDb;       // base name ("" in file mode)
  std::string targetDbData, targetDbEnts, targetDbSrts, targetDbSeqs, targetDbCAs,
      targetDbClrs;
  // The path of one file of the file table (one of the six above).
  std::string& filePath(tdb::FileKind k);
  const std::string& filePath(tdb::FileKind k) const;
  // File mode: the subject paths. Database mode: the entry names from .ent, exactly
  // numSbjs of them once published (see sbjFileList).
  std::vector<zu::Bytes> _SbjChainFiles;
  SbjList Sbjs;          // subjects still in the search; rejected slots become null
  SbjGroupSet SbjGroups;  // database mode: members per group id

  // Entry names: published (release) by sbjFileList, awaited by WaitSbjChainFiles.
  std::atomic<bool> sbjChainFilesReady{false};
  // Why the entry names could not be read (empty when they were), written before they
  // are published: the search stops on it rather than show stand-in names.
  std::string sbjChainFilesFailure;
  std::jthread sbjChainFilesReader;

  tdbData() = default;
  tdbData(const tdbData&) = delete;
  tdbData& operator=(const tdbData&) = delete;

  // Blocks until proceed is raised (acquire).
  void WaitProceed() const;
  // Raises proceed (release) and wakes the waiters.
  void RaiseProceed();
  // Blocks until the entry names are published (acquire); returns at once in file mode.
  void WaitSbjChainFiles() const;
};

using TdbRef = std::shared_ptr<tdbData>;

// Result of tdbSbjData: residue counts (representatives negated), group ids (numSbjs
// + 1, the last = number of groups) and the number of groups.
struct TdbSbjLists {
  std::vector<std::int16_t> counts;
  std::vector<std::uint32_t> ids;
  std::int64_t numGroups = 0;
};

// The search state: one per run. Not copyable or movable (it holds a mutex, atomics and
// callbacks bound to itself); Korvu hands it out by pointer.
struct KorvuData {
  bool showing_progress = false;
  bool using_memCache = false;
  bool using_targetDb = false;
  bool using_minFilters = false;
  bool using_ML = true;
  bool using_precCoords = true;
  bool using_swp = false;
  bool piping_swp = false;
  bool keeping_sbjCAs = false;
  bool sorting = false;
  std::atomic<bool> swp_closed{false};  // raised (release) by the swap drain at its end
  bool discarding_details = false;
  bool making_pssm = false;
  bool multiSbjs = false;
  bool pairwise = false;
  bool normBySbj = false;
  bool normByAvg = false;
  bool autoRunningMode = false;
  bool quickListMode = false;
  bool validQryKorvuSeq = false;
  std::uint8_t maxAacCode = 0;
  std::uint8_t maxKorvuCode = 0;
  std::uint8_t filterDp = 0;
  std::uint8_t refineDp = 0;
  std::uint8_t dbScale = 0;
  std::uint8_t runningMode = 0;
  std::uint8_t minorFiltersMode = 2;
  std::uint8_t orderBy = 1;
  std::int16_t wordSize = 6;
  std::int16_t qrySize = 0;
  std::int16_t qryEnd = 0;
  std::int32_t qrySseBaseWordsTotalScore = 0;
  std::int32_t qrySseWordsTotalScore = 0;
  std::uint32_t swpId_last = 0;  // swap drain only
  float d0_usr = 0.0f;
  float normLen_usr = 0.0f;
  float tmScoreCut = 0.15f;
  double bestKorvuScore = 0.0;
  double minKorvuScore = 0.0;
  double bestSseScore = 0.0;
  double bestSseAatScore = 0.0;
  double bestStrSseAacAatScore = 0.0;
  double pssmEvalCut = 0.002;
  double evalCut = 10.0;
  double fEvalCut = 0.0;
  double eScaling = 0.0;
  std::int64_t numTotalSbjs = 0;
  std::int64_t numRequiredHomologs = 0;
  std::int64_t numThreads = 1;
  std::int64_t briefListSize = 500;
  std::int64_t detailListSize = 500;

  // Per-search settings that live here rather than in process globals.
  std::int16_t scoringStep_filter = 56;  // fragment step of the filter stages
  std::int16_t scoringStep_final = 8;    // fragment step of finalization
  std::uint8_t tmLevels = 3;             // seed-fragment lengths of the final TM search
  float pssmProbCut = 0.0f;              // 2^-pssmEvalCut as float32
  bool searchRan = false;                // the stages ran: Hits is the hit list

  tmParams _QryTMParams;
  std::array<float, 5> _QrySseProps{};
  std::array<float, 6> _QryAatProps{};
  TdbRef curTdb;                   // the current sub-database
  zu::Writer* ProcMsgs = nullptr;  // progress writer (not owned; may be null)
  zu::Fd _SwpFp;                   // swap file reopened for reading (-1 = none)
  func_standard_dp _FuncSeqDP;
  func_structural_dp _FuncPosDP;
  func_structural_dp _FuncStrDP;
  std::string qryPdbChainFile;
  std::string swpFile;
  std::string errMsg;  // see AppendErrMsg; read directly once no worker runs
  zu::Bytes _KorvuCodes;
  zu::Bytes _AacCodes;
  zu::Bytes _QryKorvuSeq;
  zu::Bytes _QrySseSeq;
  zu::Bytes QryAacSeq;
  std::vector<float> _D0s;
  std::vector<float> _D0Searches;
  std::vector<float> _DD8s;
  std::vector<float> _QryWCNs;
  std::vector<float> _QryConsProf;
  prot::Points QryCAs;
  std::vector<wordCountScore> _QrySseBaseWordScores;
  std::vector<wordCountScore> _QrySseWordCountScores;
  ScoreMatrix _KorvuSM;
  ScoreMatrix _SseSM;
  ScoreMatrix _SseSMQ;
  ScoreMatrix _AatSM;
  ScoreMatrix _AatSMQ;
  ScoreMatrix AacSM;
  ScoreMatrix _AacSMQ;
  ScoreMatrix _QryKorvuPSSM, _QrySsePSSM, _QryAacPSSM, _QryAatPSSM;
  ProbMatrix _QryKorvuPPM, _QrySsePPM, _QryAacPPM, _QryAatPPM;
  std::shared_ptr<ml::TModelSetsANN> _TModelSets_ANN;
  std::shared_ptr<const ml::ModelSetsDT> _ModelSets_DT;
  std::vector<TdbRef> TdbSet;
  SbjList Hits;
  std::shared_ptr<SwapChannel> cSwap;  // hits bound for the swap file (4096 slots)
  bool swpCreated = false;             // this run created swpFile: Close may delete it
  int swpGuard = -1;                   // slot of the swap file in the signal guard

  KorvuData() = default;
  KorvuData(const KorvuData&) = delete;
  KorvuData& operator=(const KorvuData&) = delete;
  ~KorvuData();

  // ---- small operations (records.cpp) ----
  const std::string& ErrMsg() const { return errMsg; }
  bool IsPairwise() const { return pairwise; }
  std::int64_t NumTotalSbjs() const { return numTotalSbjs; }
  std::string SbjFile() const;       // current subject's path (decodeSbjFile of a database name)
  std::int16_t SbjSize() const;      // current subject's sbjSize (0 without one)
  std::int16_t Iden() const;         // current subject's iden (0 without one)
  void ClearSwapData();              // on the current subject
  static zu::Bytes MakeAacSeq(std::string_view letters);  // letter - 64, wrapping
  std::int16_t minSize(std::int16_t n) const { return n < qrySize ? n : qrySize; }
  // Appends a line under the record's lock (line end first when not empty). Thread
  // safe; the only write of errMsg allowed while workers run.
  void AppendErrMsg(std::string_view line);
  // The prefetch copy: a new record with the same settings and the same sub-database
  // list (shared), for the loader of the next sub-database. Query data, hits and the
  // swap state stay with this record; nothing mutable is shared besides the tdbData
  // records, whose hand-over goes through their proceed flags.
  std::unique_ptr<KorvuData> PrefetchCopy() const;
  // Makes TdbSet[i] the current sub-database.
  void setCurrentTdb(std::size_t i) { curTdb = TdbSet.at(i); }

  // ---- settings map (settings.cpp) ----
  bool setUsrConfigs(const zu::SettingsMap& settings);
  // Reads scoringStep_filter and scoringStep_final into the fields of those names.
  bool setScoringSteps(const zu::SettingsMap& settings);
  // The fragment steps in force: the two keys' values in accurate mode (runningMode
  // 1), 320 and 32 in every other mode whatever the values.
  std::int16_t filterStep() const { return runningMode == 1 ? scoringStep_filter : std::int16_t{320}; }
  std::int16_t finalStep() const { return runningMode == 1 ? scoringStep_final : std::int16_t{32}; }

  // ---- entry and run loop ----
  void Close();
  void pwKorvu();

  // ---- initialisation ----
  bool init();
  bool pwInit();
  bool setQry(prot::Angles& angles);

  // ---- query preparation and score tables ----
  void setSseAatSMs();
  void scoringMatrixDerivedData();
  WordCountScores qryWordCountScores(std::int16_t wordLen, std::span<const std::uint8_t> codes,
                                     std::span<const std::int32_t> diagScores,
                                     bool counted) const;
  void set_TM_D0s_DD8s(std::int16_t k);
  tmParams setTmParams_Scoring(std::int16_t i, float L) const;

  // ---- target database reader (tdb_reader.cpp) ----
  bool checkTdb();
  TdbSbjLists tdbSbjData();
  void setSubDbSbjs();
  void sbjFileList();
  zu::Bytes korvuSeq(SbjData& sbj) const;
  zu::Bytes sseSeq(SbjData& sbj) const;
  zu::Bytes SbjAacSeq(SbjData& sbj) const;
  prot::Points sbjCAs(const SbjData& sbj) const;
  // True once a read of the current sub-database's files failed: the workers of a
  // stage look at it once per subject and leave the rest, and the search ends after
  // the stage.
  bool dbReadFailed() const noexcept {
    return curTdb && curTdb->dbFps && curTdb->dbFps->readFailed.load(std::memory_order_relaxed);
  }
  // For the reads made once the search is over (a hit's letters or points in the
  // report): true when a read of the hit's database files failed, its message then
  // appended to errMsg. The caller stops there.
  bool HitReadFailed(const SbjData& hit);

  // ---- subject files (sbj_files.cpp) ----
  void setDiskSbjs();
  bool setDiskSbj();
  void compactValidSbjs();
  // Reads one subject file into a new subject with a memory cache (AAC codes and CA
  // points); the phi/psi angles go to angles. On failure: null, and one line
  // "Failed to get PDB atoms: <path>" (or the reader's size message) in errMsg.
  std::unique_ptr<SbjData> getSbjFileData(const std::string& path, prot::Angles& angles);

  // ---- swap file (swap.cpp) ----
  // Set-up of the swap writer: opens the file and starts the drain (raising
  // piping_swp), or clears using_swp and keeps details in memory (discarding_details
  // false). Completes before it returns, so the first stage knows the outcome.
  void PipingSwap();
  // Hands a kept hit to the swap drain (blocks while 4096 hits wait).
  void SendSwap(SbjData* hit);
  // Closes the queue, waits for the drain to finish and lowers piping_swp.
  void closeSwap();
  int RestoreSwapData();
  // Leaves the swap path as the run found it: deletes a file the run created, empties
  // the user's empty file again, and lets the signal guard go. Called by Close.
  void releaseSwapFile();

  // ---- result accessors ----
  std::array<float, 8> SbjExtraAliResults() const;
  prot::Points GetSbjCAs() const;
  std::string KorvuPSSM() const;
  std::string SsePSSM() const;
  std::string AacPSSM() const;
  std::string AatPSSM() const;
  std::string TargetList(const std::vector<std::string>& sbjPatterns) const;

  // ---- dynamic-programming family ----
  DPResult needlemanWunschSeq(std::int32_t open, std::int32_t ext, const ScoreMatrix& matrix,
                              std::span<const std::uint8_t> qryCodes,
                              std::span<const std::uint8_t> sbjCodes, bool trace) const;
  DPResult smithWatermanSeq(std::int32_t open, std::int32_t ext, const ScoreMatrix& matrix,
                            std::span<const std::uint8_t> qryCodes,
                            std::span<const std::uint8_t> sbjCodes, bool trace) const;
  DPResult needlemanWunschPos(SbjData& sbj, std::int32_t open, std::int32_t ext,
                              const DPSMatrix& dpsm, std::span<const std::uint8_t> sbjSseCodes,
                              bool consGaps) const;
  DPResult smithWatermanPos(SbjData& sbj, std::int32_t open, std::int32_t ext,
                            const DPSMatrix& dpsm, std::span<const std::uint8_t> sbjSseCodes,
                            bool consGaps) const;

  // ---- model sets and votes (ml_votes.cpp) ----
  // A stage's vote test: true when the subject stays. It gets the worker's own list of
  // networks of the stage's model set (an empty list when machine learning is off).
  using VoteTest = std::function<bool(SbjData& sbj, ml::NetList& nets)>;
  // Loads the trees kept by the tree-count table (evalCut, runningMode now) into
  // _ModelSets_DT, decoding the trees of a set on numThreads workers.
  void set_ML_Models_DT();
  // Builds the twenty networks into _TModelSets_ANN with one list per worker thread.
  void set_ML_Models_ANN();
  // numThreads lists (at least one): list 0 is nets itself, the others DupNet copies.
  std::vector<ml::NetList> setTModels_ANN(ml::NetList nets) const;
  // The network vote of one worker's list: votes of outputs >= cut and their mean
  // (float32, kept within [1e-15, 1]; an empty list gives 0 votes and 1e-15).
  static ml::PredResult pred(ml::NetList& nets, std::span<const std::uint8_t> features,
                             float cut);
  // The vote pass: voteTest over Sbjs of the current sub-database, worker w with its
  // own list of model set setNo; a subject it refuses is rejected (its group emptied
  // with clearGroups); then compactValidSbjs. Every subject meets the test, also with
  // machine learning off.
  void predictHomologs(const VoteTest& voteTest, std::uint8_t setNo, bool clearGroups);
  // The tree vote of tree set setNo (0..2): a subject stays when any kept tree gives
  // class 1; the others are rejected with their feature vectors (and groups with
  // clearGroups); then compactValidSbjs.
  void removeNonhomologs(std::uint8_t setNo, bool clearGroups);

  // ---- stage frame and the early stages (stage_frame.cpp, stage_screen.cpp,
  //      stage_init_align.cpp, stage_sse_aat.cpp) ----
  // The stage quality score of an alignment and its inputs (see stage_frame.h).
  struct StageQuality {
    float a = 0.0f;     // coverage aliSize / qrySize
    AlignmentStats st;  // the five alignment statistics
    float s6 = 0.0f;    // in [0, 1]
  };
  // The network vote handed to a stage's vote test (absent when ML is off).
  using NetVote = ml::PredResult;
  // Keep rule: cuts the current sub-database's Sbjs to its keep count (divisor D).
  void cutNumSbjs(float D);
  // Rejects slot i of the current Sbjs: the slot becomes null and, with clearGroup,
  // the subject's group (SbjGroups at its groupId) loses its members. Only the worker
  // that owns slot i may call it.
  void rejectSbj(std::size_t i, bool clearGroup);
  // s6 of the subject's current alignment (query and subject AAC codes, AacSM).
  StageQuality stageQualityScore(SbjData& sbj) const;

  // Word-matching screen.
  void screen_WordMatching();
  bool sbjWordMatchPassed(SbjData& sbj, double x);
  // Buffers of the packed word search; the stage keeps one per worker.
  struct ScreenScratch {
    std::vector<std::uint64_t> win5, winW;  // window keys of a subject
  };
  bool sbjWordMatchPassed(SbjData& sbj, double x, ScreenScratch& scratch);
  // The query's SSE words packed two bits a code, for the screen's word searches.
  // Built by prepareScreenWords (screen_WordMatching calls it); used only while it
  // still describes the two word lists, otherwise the plain search runs.
  struct ScreenWordKeys {
    const void* baseSrc = nullptr;
    const void* countSrc = nullptr;
    std::size_t baseN = 0, countN = 0;
    std::size_t baseLen = 0, countLen = 0;  // word lengths; 0 = not packed
    std::vector<std::uint64_t> base, counted;
  };
  ScreenWordKeys _ScreenWordKeys;
  void prepareScreenWords();
  // Vote test of model set 0 after the network vote (vote null when ML is off);
  // x is the stage factor of its probability test.
  bool voteTest_WordMatching(SbjData& sbj, const NetVote* vote, double x) const;

  // Initial alignment stage.
  void screen_InitAlign();
  bool korvuSeqAlign(SbjData& sbj, std::int32_t open, std::int32_t ext);
  bool sseSeqAlign(SbjData& sbj, std::int32_t open, std::int32_t ext);
  bool voteTest_InitAlign(SbjData& sbj, const NetVote* vote, double x) const;
  // Automatic mode after the vote pass: kept = nowLen * 100 / startLen (integers);
  // above 85 % a quick search becomes balanced, below 15 % an accurate one does.
  void switchRunningMode(std::size_t startLen, std::size_t nowLen);

  // SSE/AAT filter, its light form and group dissolving.
  void filter_SseAatAlign();
  void filter_SseAatAlign_Lite();
  // DPSM[i][k] = 3 * _AatSMQ[i][aat_k] + _SseSMQ[i][sse_k]; the second form fills a
  // caller's (per-worker) buffer.
  DPSMatrix generate_SseAatDPSM(SbjData& sbj, std::span<const std::uint8_t> sseCodes) const;
  void generate_SseAatDPSM(SbjData& sbj, std::span<const std::uint8_t> sseCodes,
                           DPSMatrix& dpsm) const;
  bool voteTest_SseAat(SbjData& sbj, const NetVote* vote, double x) const;
  void filter_dissolveSbjGroups(bool withSuperposition);

  // ---- TM-score filter, refinement, finalization and profiles (stage_tm_filter.cpp,
  //      stage_refine.cpp, finalization.cpp, profiles.cpp) ----
  // Refinement iterations per seed window of the final TM-score search.
  std::uint8_t tmIterations = 1;
  // A per-worker count table: [query position][code 0..W-1, then the row total].
  using CountTable = std::vector<std::vector<std::int32_t>>;
  // The final pairs of a hit: query points and the subject's unsuperposed points.
  struct FinalPairs {
    prot::Points qry;
    prot::Points sbj;
  };
  // Background code proportions over all sub-databases; total = numTotalSbjs + 1.
  struct SbjsCodeProps {
    std::array<double, 256> korvu{};
    std::array<double, 256> sse{};
    std::array<double, 256> aac{};
    double total = 0.0;
  };

  // TM-score filter: superposes every subject along its alignment, rejects and sorts.
  void filter_SseAatAlign_TMScore(std::int16_t step);
  // The subject's points (database file or memory cache), then tmScore_Test along
  // its own alignment.
  float tmScore_Quick(SbjData& sbj, std::int16_t step, std::uint8_t nLevels,
                      std::uint8_t maxIter, bool byAligned) const;
  // TM-score of the alignment given by two bitsets (n pairs); stores T and R in the
  // subject's detail (made when missing).
  float tmScore_Test(SbjData& sbj, std::span<const prot::Point> sbjPoints, const zu::Ints& qAli,
                     std::int16_t n, const zu::Ints& sAli, std::int16_t step,
                     std::uint8_t nLevels, std::uint8_t maxIter, bool byAligned) const;
  // Final TM-scores of a hit over its paired points: tmQry (with T and R) and the
  // detail's extra scores that the settings ask for.
  void tmScore_Final(SbjData& sbj, std::span<const prot::Point> qryPoints,
                     std::span<const prot::Point> sbjPoints, std::int16_t step) const;
  // Conservation weights per query position from _QryAacPPM (empty below 5000
  // subjects or without a PPM).
  std::vector<float> conservProfile() const;

  // Refinement stage (accurate mode; the light form otherwise).
  void filter_StrSseAacAatAlign(std::int16_t step);
  void filter_StrSseAacAatAlign_Lite();
  // The refinement score matrix of one subject into out (a per-worker buffer).
  void generate_StrSseAacAatDPSM(SbjData& sbj, std::span<const std::uint8_t> sbjSse,
                                 std::span<const prot::Point> sbjPoints, DPSMatrix& out) const;
  DPSMatrix generate_StrSseAacAatDPSM(SbjData& sbj, std::span<const std::uint8_t> sbjSse,
                                      std::span<const prot::Point> sbjPoints) const;

  // Finalization of the current sub-database, and the hit order at the end.
  void finalization(std::int16_t step);
  FinalPairs setFinalAlignment(SbjData& sbj) const;
  void qcScore(SbjData& sbj, std::span<const prot::Point> qryPoints,
               std::span<const prot::Point> sbjPoints, std::int16_t window,
               std::int16_t step) const;
  void escoreFilter();

  // Position-specific profiles.
  void generatePPMs(float cut);
  static ProbMatrix qryPPM(const std::vector<CountTable>& tables);
  void generatePSSMs();
  SbjsCodeProps totalSbjsCodeProps() const;

 private:
  mutable std::mutex errMu_;
};

// The engine entry: always gives a record; failure is told by its errMsg. The subject
// patterns are taken one by one, whatever bytes they hold; a database search has none.
std::unique_ptr<KorvuData> Korvu(const std::string& qryPath, const std::vector<std::string>& sbjPatterns,
                                 const std::string& targetDb, const zu::SettingsMap& settings,
                                 zu::Writer* procMsgs);

}  // namespace algos
