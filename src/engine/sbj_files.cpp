/*
 * Loads subjects from structure files rather than from a database. readSbjFile turns one path into
 * a subject holding its residue codes and CA coordinates, hands back its angles separately, and on
 * failure returns null with a reason. getSbjFileData appends that reason through AppendErrMsg.
 * setDiskSbjs reads every path of curTdb's _SbjChainFiles on worker threads into fixed slots,
 * builds korvu and SSE codes, and can tally code counts per worker; it then drops failed slots,
 * sets the counts and group table, and frees the path list. setDiskSbj loads only the first path,
 * as curSbj of a pairwise run.
 */
#include "engine/sbj_files.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "prot/codes.h"
#include "tdb/errlog.h"
#include "tdb/subject_entry.h"
#include "zu/parallel.h"
#include "zu/text.h"

namespace algos {

namespace {

// Korvu codes of a subject when both strings are usable; empty otherwise.
zu::Bytes usableKorvuCodes(bool qryUsable, const prot::Angles& angles) {
  // When the query's korvu codes are unusable the subject's are not even built, so every subject
  // then ends with validKorvuSeq false.
  if (!qryUsable) return {};
  zu::Bytes k = prot::MakeKorvuSeq(angles);
  // An empty result is the single signal for unusable codes; callers set validKorvuSeq from its
  // emptiness.
  if (!prot::isValidKorvuSeq(k)) return {};
  return k;
}

}  // namespace

namespace {

// One subject file read into a subject; null with the reason in failure.
std::unique_ptr<SbjData> readSbjFile(const std::string& path, prot::Angles& angles, std::string& failure) {
  // Cleared first so a failed read leaves angles empty rather than holding an earlier subject's
  // values.
  angles.clear();
  tdb::ErrLog log;
  std::optional<tdb::SbjFileData> r;
  try {
    r = tdb::getSbjFileData(path, log);
  } catch (...) {
    // Any exception from the reader is treated as a failed read; whatever the log gathered before
    // it still becomes the reason.
    r.reset();
  }
  if (!r) {
    const std::string text = log.Text();
    // The reason is never empty, which matters because setDiskSbjs reports only non-empty failure
    // slots.
    failure = text.empty() ? "Failed to get PDB atoms: " + zu::ConsoleText(path) : text;
    return nullptr;
  }
  auto s = std::make_unique<SbjData>();
  s->sbjSize = r->sbjSize;
  // A subject file is named by its path as found: the entry-name codec belongs to
  // database names, and its text would show as raw code bytes here.
  s->_SbjFile = std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
  // The sequences live in memCache; the code paths below read SbjCAs and _SbjAacSeq from there.
  s->memCache = std::make_unique<memCacheData>();
  s->memCache->_SbjAacSeq = std::move(r->_SbjAacSeq);
  s->memCache->SbjCAs = std::move(r->SbjCAs);
  angles = std::move(r->angles);
  return s;
}

}  // namespace

std::unique_ptr<SbjData> KorvuData::getSbjFileData(const std::string& path, prot::Angles& angles) {
  std::string failure;
  std::unique_ptr<SbjData> s = readSbjFile(path, angles, failure);
  if (!s) AppendErrMsg(failure);
  return s;
}

void KorvuData::setDiskSbjs() {
  if (!curTdb) return;
  tdbData& tdb = *curTdb;
  const std::size_t n = tdb._SbjChainFiles.size();
  // One counter table per worker that will run (never more workers than files).
  const std::size_t T = std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(numThreads < 1 ? 1 : numThreads), n));
  // Each worker increments only the tables at its own index t, so the counts need no locking;
  // sbjsCodeStats merges them afterwards.
  std::vector<tdb::CodeCounters> korvuC(T), sseC(T), aacC(T);
  for (std::size_t t = 0; t < T; ++t) {
    korvuC[t].fill(0);
    sseC[t].fill(0);
    aacC[t].fill(0);
  }
  tdb.Sbjs.clear();
  // One slot per path, written only by the iteration for that index; a failed read leaves its slot
  // null until compactValidSbjs.
  tdb.Sbjs.resize(n);
  // Why each unreadable file was skipped, by slot: the messages follow path order
  // whatever the thread count.
  std::vector<std::string> failures(n);
  zu::ParallelFor(n, static_cast<std::int64_t>(T), [&](std::size_t i, std::size_t t) {
    // Example: index 499 is the 500th file and prints 500; the carriage return overwrites the
    // previous count.
    if ((i + 1) % kSbjFilesProgressStep == 0) zu::Eprintf("\r{}", i + 1);
    const zu::Bytes& p = tdb._SbjChainFiles[i];
    const std::string path(p.begin(), p.end());
    prot::Angles angles;
    std::unique_ptr<SbjData> s = readSbjFile(path, angles, failures[i]);
    if (!s) return;
    memCacheData& mc = *s->memCache;
    mc._SbjKorvuSeq = usableKorvuCodes(validQryKorvuSeq, angles);
    s->validKorvuSeq = !mc._SbjKorvuSeq.empty();
    mc._SbjSseSeq = prot::MakeTmSseSeq(mc.SbjCAs);
    if (making_pssm) {
      for (std::uint8_t c : mc._SbjKorvuSeq) ++korvuC[t][c];
      // Only positions present in both strings are counted: 120 SSE codes and 118 residues count
      // 118 positions.
      const std::size_t m = std::min(mc._SbjSseSeq.size(), mc._SbjAacSeq.size());
      for (std::size_t j = 0; j < m; ++j) {
        ++sseC[t][mc._SbjSseSeq[j]];
        ++aacC[t][mc._SbjAacSeq[j]];
      }
    }
    tdb.Sbjs[i] = std::move(s);
  });
  for (const std::string& f : failures)
    if (!f.empty()) AppendErrMsg(f);
  // Compacting before counting makes numSbjs and the group table reflect readable files only.
  compactValidSbjs();
  using_memCache = true;
  tdb.numSbjs = static_cast<std::int64_t>(tdb.Sbjs.size());
  numTotalSbjs = tdb.numSbjs;
  tdb.SbjGroups.assignEmpty(tdb.Sbjs.size());
  zu::Eprintf("\r{}\n", tdb.numSbjs);
  if (making_pssm) {
    const tdb::CodeStats st = tdb::sbjsCodeStats(korvuC, sseC, aacC);
    // Rows 3, 4 and 5 of the merged statistics fill the three proportion tables for all 256 code
    // values.
    for (int c = 0; c < 256; ++c) {
      tdb._SbjsKorvuProps[c] = st[3][c];
      tdb._SbjsSseProps[c] = st[4][c];
      tdb._SbjsAacProps[c] = st[5][c];
    }
  }
  // The swap releases the path storage; a later call finds no files and yields an empty subject
  // list.
  std::vector<zu::Bytes>().swap(tdb._SbjChainFiles);
  tdb.RaiseProceed();
}

// Returns false with no current sub-database, no files or a failed read; the read failure is
// reported through getSbjFileData. Unlike setDiskSbjs it counts no codes and leaves numSbjs as it
// was.
bool KorvuData::setDiskSbj() {
  if (!curTdb) return false;
  tdbData& tdb = *curTdb;
  if (tdb._SbjChainFiles.empty()) return false;
  const zu::Bytes& p = tdb._SbjChainFiles[0];
  prot::Angles angles;
  std::unique_ptr<SbjData> s = getSbjFileData(std::string(p.begin(), p.end()), angles);
  if (!s) return false;
  memCacheData& mc = *s->memCache;
  mc._SbjKorvuSeq = usableKorvuCodes(validQryKorvuSeq, angles);
  s->validKorvuSeq = !mc._SbjKorvuSeq.empty();
  mc._SbjSseSeq = prot::MakeTmSseSeq(mc.SbjCAs);
  tdb.Sbjs.clear();
  tdb.Sbjs.push_back(std::move(s));
  // curSbj points into Sbjs and stays valid only while that list is not cleared or rebuilt.
  tdb.curSbj = tdb.Sbjs.front().get();
  return true;
}

void KorvuData::compactValidSbjs() {
  if (!curTdb) return;
  // erase_if keeps the remaining subjects in their order, so path order survives the compaction.
  std::erase_if(curTdb->Sbjs, [](const std::unique_ptr<SbjData>& s) { return !s; });
}

}  // namespace algos
