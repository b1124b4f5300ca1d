// One sub-database: workers read and encode the subjects, the calling thread writes
// the six files in batch order.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "prot/codes.h"
#include "prot/coords.h"
#include "quarnel/builder.h"
#include "quarnel/grouping.h"
#include "quarnel/internal.h"
#include "quarnel/stru_strs.h"
#include "tdb/entry_name.h"
#include "tdb/file_table.h"
#include "tdb/layout.h"
#include "tdb/subject_entry.h"
#include "zu/console.h"
#include "zu/paths.h"
#include "zu/gzip.h"
#include "zu/parallel.h"

namespace quarnel {
namespace {

// Everything the writer needs of one stored subject, prepared by a worker.
struct EncodedSbj {
  zu::Bytes name;    // encoded entry name
  zu::Bytes srt;     // stored structure bytes
  zu::Bytes aac;     // AAC codes
  zu::Bytes sse;     // SSE codes, for grouping
  zu::Bytes caf;     // encoded points
  std::int16_t size = 0;
};
// What a worker hands the writer for one position: the subject to store (null when
// nothing is stored) and the position's message lines. The writer adds the lines to
// the run's message as it takes the positions, so the message lists the skipped files
// in batch order whatever the number of threads.
struct Item {
  std::unique_ptr<EncodedSbj> sbj;
  std::string messages;
};

template <class T>
void appendLE(std::string& out, T v) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
  out.append(reinterpret_cast<const char*>(b), sizeof(T));
}

// Reads, checks and encodes one subject; null (with a message where one is due) when
// it cannot be stored.
std::unique_ptr<EncodedSbj> readSubject(const std::string& path, tdb::ErrLog& errLog, const CoordEncoding& enc,
                                        tdb::CodeCounters& korvuCount, tdb::CodeCounters& sseCount,
                                        tdb::CodeCounters& aacCount) {
  // Code bytes would not decode back, and a line feed would split the name in two.
  if (!tdb::EntryNameEncodable(path) || path.find('\n') != std::string::npos) {
    errLog.Append("Path holds bytes that cannot be stored (0x00-0x0A): " + PrintablePath(path));
    return nullptr;
  }
  std::optional<tdb::SbjFileData> data = tdb::getSbjFileData(path, errLog);
  if (!data) return nullptr;
  if (!enc.fits(data->SbjCAs)) {
    errLog.Append("Coordinates outside the storable range: " + PrintablePath(path));
    return nullptr;
  }
  auto item = std::make_unique<EncodedSbj>();
  item->srt = prot::MakeKorvuSeq(data->angles);
  item->sse = prot::MakeTmSseSeq(data->SbjCAs);
  if (item->srt.size() != item->sse.size() || item->sse.size() != data->_SbjAacSeq.size())
    return nullptr;
  if (prot::isValidKorvuSeq(item->srt)) {
    for (std::uint8_t c : item->srt) ++korvuCount[c];
  }
  for (std::size_t i = 0; i < item->sse.size(); ++i) {
    ++sseCount[item->sse[i]];
    ++aacCount[data->_SbjAacSeq[i]];
  }
  EncodeStruStrs(item->srt, item->sse);
  item->caf.reserve(data->SbjCAs.size() * (enc.rounded ? 6 : 9));
  for (const auto& p : data->SbjCAs) {
    const zu::Bytes b = enc.encode(p);
    item->caf.insert(item->caf.end(), b.begin(), b.end());
  }
  item->name = std::move(data->_SbjFile);
  item->aac = std::move(data->_SbjAacSeq);
  item->size = data->sbjSize;
  return item;
}

void printCount(std::int64_t n) {
  std::string s(1, '\r');
  s += std::to_string(n);
  zu::WriteStdout(s);
}

}  // namespace

const CoordEncoding& PreciseEncoding() {
  static const CoordEncoding e{&prot::EncodeAtomCoords_Precise, &prot::CoordsFit_Precise, false};
  return e;
}
const CoordEncoding& RoundedEncoding() {
  static const CoordEncoding e{&prot::EncodeAtomCoords_Rounded, &prot::CoordsFit_Rounded, true};
  return e;
}

SaveResult saveSbjs(KorvuData& korvu, std::vector<std::string>& paths, std::int32_t k,
                    const CoordEncoding& encoding) {
  const std::size_t n = paths.size();
  const std::size_t T = static_cast<std::size_t>(korvu.numThreads < 1 ? 1 : korvu.numThreads);
  const std::size_t workers = std::min(T, std::max<std::size_t>(n, 1));

  std::vector<tdb::CodeCounters> korvuCounts(T, tdb::CodeCounters{}), sseCounts(T, tdb::CodeCounters{}),
      aacCounts(T, tdb::CodeCounters{});
  std::vector<std::unique_ptr<zu::BlockingQueue<Item>>> queues;
  for (std::size_t w = 0; w < T; ++w) queues.push_back(std::make_unique<zu::BlockingQueue<Item>>(8 * T));
  auto closeQueues = [&] {
    for (auto& q : queues) q->Close();
  };

  // Worker w reads positions w, w + T, ... in ascending order and feeds queue w, so
  // the writer finds position j at the head of queue j mod T.
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&, w] {
      for (std::size_t x = w; x < n; x += T) {
        std::string path = std::move(paths[x]);
        paths[x] = std::string();  // the batch's memory goes as it is read
        // Records and points are freed when they are written: there is no collector to
        // run every 1000 positions.
        tdb::ErrLog log;
        Item item;
        try {
          item.sbj = readSubject(path, log, encoding, korvuCounts[w], sseCounts[w], aacCounts[w]);
        } catch (const std::exception&) {  // out of memory on a huge file: skip it
          log.Append("Failed to get PDB atoms: " + path);
        }
        item.messages = log.Text();
        if (!queues[w]->Send(std::move(item))) return;  // the writer gave up
      }
    });
  }
  // Joins the workers on every return below.
  struct Joiner {
    std::vector<std::jthread>& pool;
    std::function<void()> close;
    ~Joiner() {
      close();
      for (auto& t : pool)
        if (t.joinable()) t.join();
    }
  } joiner{pool, closeQueues};

  const std::string& where = korvu.tdbData->writeDb.empty() ? korvu.tdbData->targetDb : korvu.tdbData->writeDb;
  const std::string base = tdb::SubDbName(where, k);
  using tdb::FileKind;
  SyncPool* const staged = korvu.tdbData->stagedFiles;
  OutFile ent(tdb::FilePath(base, FileKind::ent), staged), srt(tdb::FilePath(base, FileKind::srt), staged),
      seq(tdb::FilePath(base, FileKind::seq), staged), caf(tdb::FilePath(base, FileKind::caf), staged);
  const std::unique_ptr<zu::GzCompressor> gz = zu::NewGzCompressor(&ent.sink(), 7);
  auto firstError = [&]() -> std::string {
    for (const OutFile* f : {&ent, &srt, &seq, &caf})
      if (!f->ok()) return f->error();
    // A failure of the sink is the file's, named above once it is flushed.
    if (!gz || gz->Err())
      return "Failed to write the database file: " + PrintablePath(ent.path()) + " (compressor error)";
    return {};
  };
  auto fail = [&](std::string msg) {
    korvu.errMsg.Append(msg);
    korvu.failed = true;
    return SaveResult::Failed;
  };
  if (auto e = firstError(); !e.empty()) return fail(e);

  SbjGrouper grouper(n);
  std::vector<std::int16_t> sizes;
  std::vector<std::uint32_t> ids;
  sizes.reserve(n / 16);
  ids.reserve(n / 16);
  std::size_t stored = 0;
  static constexpr std::uint8_t kLF = '\n';

  for (std::size_t j = 0; j < n; ++j) {
    if ((j + 1) % 500 == 0) printCount(static_cast<std::int64_t>(j + 1) + korvu.numTotalSbjs);
    std::optional<Item> got = queues[j % T]->Recv();
    if (!got) return fail("The subject reader stopped early.");
    if (!got->messages.empty()) korvu.errMsg.Append(got->messages);
    std::unique_ptr<EncodedSbj> item = std::move(got->sbj);
    if (!item) continue;
    ids.push_back(grouper.GroupId(item->sse, item->aac));
    ++stored;
    if (stored != 1) gz->Write({&kLF, 1});
    gz->Write(item->name);
    srt.Write(item->srt);
    seq.Write(item->aac);
    caf.Write(item->caf);
    if (stored % 512 == 0) {
      gz->Flush();
      ent.Flush();
      srt.Flush();
      seq.Flush();
      caf.Flush();
      if (auto e = firstError(); !e.empty()) return fail(e);
    }
    sizes.push_back(item->size);
  }

  gz->Close();
  for (OutFile* f : {&ent, &srt, &seq, &caf}) f->Close();
  if (auto e = firstError(); !e.empty()) return fail(e);
  closeQueues();

  ids.push_back(grouper.NumGroups());
  {
    std::string bytes;
    bytes.reserve(ids.size() * 4);
    for (std::uint32_t id : ids) appendLE(bytes, id);
    OutFile clr(tdb::FilePath(base, FileKind::clr), staged);
    clr.Write(bytes);
    if (!clr.Close()) return fail(clr.error());
  }
  printCount(static_cast<std::int64_t>(n) + korvu.numTotalSbjs);

  for (auto& t : pool) t.join();  // counters are complete once every worker is done
  // A batch without a structure has no codes to take proportions of (they would be 0/0),
  // and its files never stand as a part: its statistics stay zero.
  tdb::CodeStats stats{};
  if (stored > 0) stats = tdb::sbjsCodeStats(korvuCounts, sseCounts, aacCounts);
  {
    std::string bytes;
    bytes.reserve(sizes.size() * 2 + sizeof(stats));
    for (std::int16_t s : sizes) appendLE(bytes, s);
    for (const auto& row : stats)
      for (double v : row) appendLE(bytes, v);
    OutFile dat(tdb::FilePath(base, FileKind::dat), staged);
    dat.Write(bytes);
    if (!dat.Close()) return fail(dat.error());
  }
  korvu.numSkippedSbjs += static_cast<std::int64_t>(n - stored);
  return stored > 0 ? SaveResult::Stored : SaveResult::NoneStored;
}

}  // namespace quarnel
