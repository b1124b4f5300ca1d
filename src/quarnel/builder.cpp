// The builder entry: settings, the producer that expands the subject patterns into a
// queue of distinct paths, and the batch loop that writes the sub-databases.
#include "quarnel/builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "prot/builtin_matrices.h"
#include "prot/matrix.h"
#include "quarnel/internal.h"
#include "quarnel/own_files.h"
#include "quarnel/staging_moves.h"  // RemoveStep
#include "tdb/file_table.h"
#include "zu/convert.h"
#include "zu/console.h"
#include "zu/paths.h"
#include "zu/glob.h"
#include "zu/init.h"
#include "zu/numeric.h"
#include "zu/parallel.h"
#include "zu/reason.h"
#include "zu/text.h"

namespace quarnel {
namespace {

constexpr std::int64_t kDefaultSubDbSize = 5000000;

template <class T>
const T* getAs(const zu::SettingsMap& m, std::string_view key, bool& wrongType) {
  auto it = m.find(key);
  if (it == m.end()) return nullptr;
  const T* v = std::get_if<T>(&it->second);
  if (!v) wrongType = true;
  return v;
}

// The pattern left-justified in a field of w characters (w is a length in bytes, so a
// non-ASCII pattern gets the blanks that cover a longer status before it).
std::string padRight(std::string_view s, std::size_t w) {
  std::string out(s);
  const std::size_t chars = zu::Utf8CharCount(s);
  if (chars < w) out.append(w - chars, ' ');
  return out;
}

// Expands the patterns on several threads but queues their matches strictly in
// pattern order, so the database does not depend on the thread count. Duplicates are
// dropped by exact path.
class Producer {
 public:
  Producer(std::vector<std::string>& patterns, zu::BlockingQueue<std::string>& out, std::size_t threads,
           const std::string& db)
      : patterns_(patterns),
        out_(out),
        threads_(threads < 1 ? 1 : threads),
        slots_(patterns.size()),
        lookupErrs_(patterns.size()),
        own_(db) {}

  void Run() {
    const std::size_t m = patterns_.size();
    std::vector<std::jthread> expanders;
    const std::size_t nExp = std::min(threads_, std::max<std::size_t>(m, 1));
    for (std::size_t w = 0; w < nExp; ++w) {
      expanders.emplace_back([this, w, m] {
        for (std::size_t i = w; i < m && !stop_.load(std::memory_order_relaxed); i += threads_) expand(i);
      });
    }
    std::unordered_set<std::string> seen;
    std::int64_t queued = 0;
    for (std::size_t i = 0; i < m; ++i) {
      Slot& s = waitFor(i);
      if (stop_.load()) break;
      for (auto& path : s.matches) {
        // The database's own files (a folder that holds it) are never subjects.
        if (own_.Names(path)) continue;
        // One pattern's matches are distinct already: the set is needed only across
        // patterns (it holds every path, so a single huge folder skips it).
        if (m > 1 && !seen.insert(path).second) continue;
        if (!out_.Send(std::move(path))) {
          stop_.store(true);
          break;
        }
        ++queued;
        if (queued % 500 == 0) printQueued(queued);
      }
      s.matches = {};
      if (stop_.load()) break;
      if (s.announced && !zu::IsBareOption(patterns_[i])) {
        zu::WriteStdout(zu::ColourText("1;32", "\r\t\t\t\tIn queue : " + padRight(shown(i), width_.load())));
      }
    }
    if (!stop_.load()) {
      if (m > 0 && !zu::IsBareOption(patterns_.back())) {
        zu::WriteStdout(zu::ColourText("1;32", "\r\t\t\t\tIn queue : " + padRight(shown(m - 1), width_.load())));
      }
      printQueued(queued);
    }
    stop_.store(true);  // expanders still running (after a stop) give up
    for (auto& t : expanders) t.join();
    out_.Close();
  }

  // Patterns that matched no file; final once the queue is closed.
  std::int64_t missing() const { return missing_.load(); }
  // The system's error that kept pattern i from being looked at, 0 when it matched or
  // nothing was there; final once the queue is closed.
  int lookupError(std::size_t i) const { return lookupErrs_[i]; }

  // Asks a running producer to stop soon.
  void Stop() {
    stop_.store(true);
    std::lock_guard lock(mu_);
    ready_.notify_all();
  }

 private:
  struct Slot {
    std::vector<std::string> matches;
    bool announced = false;
    bool done = false;
  };

  static void printQueued(std::int64_t q) {
    std::string s("\r\t\t");
    s += std::to_string(q);
    zu::WriteStdout(s);
  }

  // Pattern i as the console shows it.
  std::string shown(std::size_t i) const { return zu::ConsoleText(patterns_[i]); }

  Slot& waitFor(std::size_t i) {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return slots_[i].done || stop_.load(); });
    return slots_[i];
  }

  void expand(std::size_t i) {
    std::string p = patterns_[i];
    const bool folder = zu::Is_Dir(p);
    if (folder) {
      p += zu::PathSeparator;
      p += "*";
      patterns_[i] = p;  // only this thread touches entry i
    }
    const std::string shownP = zu::ConsoleText(p);
    std::size_t w = width_.load();
    while (shownP.size() > w && !width_.compare_exchange_weak(w, shownP.size())) {
    }
    bool announced = false;
    std::size_t a = lastAnnounced_.load();
    while (a < i) {
      if (lastAnnounced_.compare_exchange_weak(a, i)) {
        announced = true;
        break;
      }
    }
    if (announced) {
      zu::WriteStdout(zu::ColourText("1;34", "\r\t\t\t\tQueuing  : " + padRight(shownP, width_.load()) + " "));
    }
    int err = 0;
    std::vector<std::string> matches = zu::Glob(p, err);
    // Subfolders are not searched: a folder of nothing else gives nothing (one test
    // per subfolder, and usually one in all, as the first match is a file).
    const bool onlyFolders = folder && !matches.empty() &&
                             std::all_of(matches.begin(), matches.end(), [](const std::string& f) { return zu::Is_Dir(f); });
    if (onlyFolders) matches.clear();
    if (matches.empty()) {
      // A line of its own, so that it stays on the console.
      std::string line = "\r\t\t\t\tNot found: " + padRight(shownP, width_.load());
      if (onlyFolders) line += " (holds only subfolders, which are not searched)";
      line += zu::NotFoundReason(err);
      lookupErrs_[i] = err;  // only this thread touches entry i
      zu::WriteStdout(zu::ColourText("1;31", line + std::string(LineEnd())));
      patterns_[i] = zu::BareOptionValue;
      missing_.fetch_add(1);
    }
    std::lock_guard lock(mu_);
    slots_[i].matches = std::move(matches);
    slots_[i].announced = announced;
    slots_[i].done = true;
    ready_.notify_all();
  }

  std::vector<std::string>& patterns_;
  zu::BlockingQueue<std::string>& out_;
  std::size_t threads_;
  std::vector<Slot> slots_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> width_{0};
  std::atomic<std::size_t> lastAnnounced_{0};
  std::atomic<std::int64_t> missing_{0};
  std::vector<int> lookupErrs_;
  const DatabaseFileCheck own_;
};

// The threads that expand the patterns.
std::size_t patternThreads(std::int64_t threads, bool keepingOrder) {
  return keepingOrder ? 1 : static_cast<std::size_t>(std::max<std::int64_t>(threads, 1) / 3 + 1);
}

// Removes the files an empty last batch wrote at part k, which would otherwise stand as
// a part without entries; false (with the message) when one stays. The removal is the
// staging's step, tried again while a signal interrupts it; a failure names the file
// by the database's name, the name the part would have had.
bool removeEmptyPart(KorvuData& kd, std::int32_t k) {
  const tdbData& db = *kd.tdbData;
  const std::string base = tdb::SubDbName(db.writeDb.empty() ? db.targetDb : db.writeDb, k);
  for (const tdb::FileSpec& f : tdb::kFileTable) {
    if (RemoveStep(AT_FDCWD, tdb::FilePath(base, f.kind).c_str(), 0) != 0 && errno != ENOENT) {
      const std::string named = tdb::FilePath(tdb::SubDbName(db.targetDb, k), f.kind);
      kd.errMsg.Append("Failed to remove the database file: " + PrintablePath(named) + zu::InParens(errno));
      kd.failed = true;
      return false;
    }
  }
  return true;
}

}  // namespace

std::int64_t WritingDescriptors(std::int64_t threads, bool keepingOrder) {
  constexpr std::int64_t kSideBySide = 4;  // .ent, .srt, .seq, .caf; .clr and .dat after them
  return kSideBySide + std::max<std::int64_t>(threads, 1) + static_cast<std::int64_t>(patternThreads(threads, keepingOrder)) + 1;
}

KorvuData Quarnel(std::vector<std::string>& patterns, const zu::SettingsMap& settings,
                  zu::Writer* procMsgs, SyncPool* stagedFiles) {
  KorvuData kd;
  kd.ProcMsgs = procMsgs;
  auto failWith = [&](std::string msg) {
    kd.errMsg.Set(std::move(msg));
    kd.failed = true;
    return kd;
  };

  std::string targetDb = "KorvuDB";
  std::int64_t numThreads = 1, subDbSize = kDefaultSubDbSize;
  bool savingDisk = false, keepingOrder = false;
  bool wrong = false;
  if (auto v = getAs<std::string>(settings, "targetDb", wrong)) targetDb = *v;
  if (wrong) return failWith("Error: 'targetDb' must be a string.");
  if (auto v = getAs<std::int64_t>(settings, "numThreads", wrong)) numThreads = *v;
  if (wrong) return failWith("Error: 'numThreads' must be an int value.");
  if (auto v = getAs<std::int64_t>(settings, "subDbSize", wrong)) subDbSize = *v;
  if (wrong) return failWith("Error: 'subDbSize' must be an int value.");
  if (auto v = getAs<bool>(settings, "savingDisk", wrong)) savingDisk = *v;
  if (wrong) return failWith("Error: 'savingDisk' must be a boolean value.");
  if (auto v = getAs<bool>(settings, "keepingOrder", wrong)) keepingOrder = *v;
  if (wrong) return failWith("Error: 'keepingOrder' must be a boolean value.");
  std::string stagingDb;
  if (auto v = getAs<std::string>(settings, "stagingDb", wrong)) stagingDb = *v;
  if (wrong) return failWith("Error: 'stagingDb' must be a string.");
  kd.tdbData->targetDb = targetDb;
  kd.tdbData->writeDb = stagingDb;
  kd.tdbData->stagedFiles = stagingDb.empty() ? nullptr : stagedFiles;
  // The command line guarantees both; a library caller gets the nearest sound value.
  kd.numThreads = numThreads < 1 ? 1 : numThreads;
  if (subDbSize == -1 || subDbSize < 1) subDbSize = kDefaultSubDbSize;
  // 4.8 GiB per 5 million subjects, at least 4.8 GiB (a no-op without a collector).
  double memGiB = zu::Round(1, static_cast<double>(subDbSize) / 5000000.0) * 4.8;
  if (memGiB < 4.8) memGiB = 4.8;
  zu::MemManageBase(memGiB);
  // Memory: the batch holds at most subDbSize paths and each worker at most 8T
  // records ahead of the writer; nothing else grows with the input.

  zu::BlockingQueue<std::string> queue(static_cast<std::size_t>(subDbSize));
  const CoordEncoding& encoding = savingDisk ? RoundedEncoding() : PreciseEncoding();
  if (savingDisk) zu::WriteStdout("--------------  Disk space-saving format  -------------" + std::string(LineEnd()));

  if (prot::ParseUsrSM(prot::KorvuSMText()).numCodes == 0) return failWith("Invalid scoring matrix.");

  zu::WriteStdout("# Processed\t# Queued\t=== Structure files ===" + std::string(LineEnd()));

  // The patterns as given (their expansion changes them), for the message that none was found.
  std::vector<std::string> given;
  for (const std::string& p : patterns) given.push_back(zu::ConsoleText(p));

  const std::size_t producerThreads = patternThreads(kd.numThreads, keepingOrder);
  Producer producer(patterns, queue, producerThreads, targetDb);
  std::jthread producerThread([&] { producer.Run(); });
  // Every early return stops the producer and joins it.
  struct StopGuard {
    Producer& p;
    zu::BlockingQueue<std::string>& q;
    std::jthread& t;
    ~StopGuard() {
      p.Stop();
      q.Close();
      if (t.joinable()) t.join();
    }
  } guard{producer, queue, producerThread};

  std::vector<std::string> batch;
  std::int32_t k = 0;
  // The files at part k hold no entry: the last batch yielded no structure. Such a
  // batch adds no part (the next one writes part k over them), so the parts stay
  // NAME, NAME-1, ... without a gap, batched by paths as ever.
  bool partEmpty = false;
  auto save = [&]() -> bool {
    const SaveResult r = saveSbjs(kd, batch, k, encoding);
    if (r == SaveResult::Failed) return false;
    kd.numTotalSbjs += static_cast<std::int64_t>(batch.size());
    batch.clear();
    batch.shrink_to_fit();
    partEmpty = r == SaveResult::NoneStored;
    if (!partEmpty) ++k;
    return true;
  };
  while (auto path = queue.Recv()) {
    batch.push_back(std::move(*path));
    if (static_cast<std::int64_t>(batch.size()) == subDbSize && !save()) return kd;
  }
  if (!batch.empty() && !save()) return kd;
  if (partEmpty && k == 0) {
    // No batch yielded a structure. The lines naming the files that could not be read
    // stay before it.
    kd.errMsg.Append("Failed to save some subject structures.");
    kd.failed = true;
    return kd;
  }
  if (partEmpty && !removeEmptyPart(kd, k)) return kd;
  kd.numMissingInputs = producer.missing();
  if (kd.numTotalSbjs > 0) return kd;
  KorvuData none;
  none.ProcMsgs = procMsgs;
  none.tdbData->targetDb = targetDb;
  none.tdbData->writeDb = stagingDb;
  none.numMissingInputs = kd.numMissingInputs;
  // The system's reason, where it gave one: before the path when there is one path,
  // else after each path it concerns.
  std::string notFound = "PDB file not found";
  if (given.size() == 1) notFound += zu::NotFoundReason(producer.lookupError(0));
  notFound += ": ";
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (i) notFound += ", ";
    notFound += given[i];
    if (given.size() > 1) notFound += zu::NotFoundReason(producer.lookupError(i));
  }
  none.errMsg.Set(notFound);
  none.failed = true;
  return none;
}

}  // namespace quarnel
