#include "engine/tdb_reader.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "prot/coords.h"
#include "tdb/entry_name.h"
#include "tdb/file_table.h"
#include "tdb/file_version.h"
#include "tdb/layout.h"
#include "zu/fd.h"
#include "zu/paths.h"
#include "zu/gzip.h"
#include "zu/places.h"  // OpenRetry, FileId
#include "zu/reason.h"
#include "zu/text.h"  // ConsoleText

namespace algos {

std::string TdbFileFailureText(const TdbFileStatus& status) {
  // The system's reason of a failed open, but for plain absence, which "not found" says.
  const std::string why = zu::NotFoundReason(status.err);
  const std::string path = zu::ConsoleText(status.path);
  switch (status.fault) {
    case TdbFileFault::None: return {};
    case TdbFileFault::NotFound: return "Error: Database file not found" + why + " - " + path;
    case TdbFileFault::Invalid: return "Error: Invalid database file" + why + " - " + path;
    case TdbFileFault::NotRegular: return "Error: Invalid database file (not a regular file) - " + path;
    case TdbFileFault::TooManyOpen: return "Error: Too many open files - " + path;
    case TdbFileFault::Changed: return "Error: The database changed while it was read - " + path;
    case TdbFileFault::ReadFailed:
      return "Error: Failed to read the database file" + (status.err != 0 ? zu::InParens(status.err) : std::string()) +
             " - " + path;
    case TdbFileFault::FolderUnlisted:
      return "Error: Cannot list the database's folder " + path + zu::InParens(status.err);
    case TdbFileFault::PartUnlisted:
      return "Error: The database's folder " + zu::ConsoleText(zu::FolderPart(status.path)) +
             " does not list its part under the name given - " + path;
  }
  return {};
}

bool ReadDbBytes(dbFilePointers& fps, tdb::FileKind k, std::uint8_t* buf, std::size_t n, std::int64_t off) {
  const int fd = fps.fd(k);
  std::int64_t got = zu::ReadAt(fd, buf, n, off);
  if (tdbReadHook) [[unlikely]] {
    if (fd < 0) errno = EBADF;
    got = tdbReadHook(k, fd, got);
  }
  if (got == static_cast<std::int64_t>(n)) [[likely]] return true;
  fps.NoteReadFailure(k, got >= 0 ? 0 : fd < 0 ? EBADF : errno);
  return false;
}

TdbFileStatus DbReadFailure(const tdbData& tdb) {
  const auto failure = tdb.dbFps ? tdb.dbFps->FirstReadFailure() : std::nullopt;
  if (!failure) return {};
  const std::string& path = tdb.filePath(failure->file);
  if (failure->err == 0) return {TdbFileFault::Changed, path};
  return {TdbFileFault::ReadFailed, path, failure->err};
}

namespace {

using tdb::FileKind;

// Opens a database file for reading; a FIFO or a terminal under the name must not
// block or become the controlling one. -1 with errno on failure.
int openDbFile(const std::string& path) {
  return zu::OpenRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// What an open database file is when it is no regular file: a folder (Invalid, EISDIR)
// or another kind (NotRegular); None for a regular file. Such a file is there, so it is
// never "not found".
TdbFileStatus notRegular(int fd, const std::string& path) {
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) return {TdbFileFault::Invalid, path, errno};
  if (S_ISREG(sb.st_mode)) return {};
  if (S_ISDIR(sb.st_mode)) return {TdbFileFault::Invalid, path, EISDIR};
  return {TdbFileFault::NotRegular, path};
}

// The size of an open regular file; -1 for anything else.
std::int64_t regularSize(int fd) {
  struct stat sb {};
  if (fd < 0 || ::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return -1;
  return static_cast<std::int64_t>(sb.st_size);
}

// The six files of every sub-database stay open for the whole search. A database of
// many sub-databases may need more descriptors than the usual soft limit, so that is
// raised as far as needed, never past the hard limit (opening then fails clearly).
void allowOpenFiles(std::size_t numSubDbs) {
  const rlim_t want = static_cast<rlim_t>(tdb::kNumFiles * numSubDbs + 256);  // the rest of the run's files
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= want) return;
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

std::uint16_t readU16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t readU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
double readF64(const std::uint8_t* p) {
  std::uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// The first n bytes of one of the open files fps (n at most its size, as checked);
// nullopt when the read failed or got fewer bytes (the file shrank in place since),
// which is kept in fps.
std::optional<std::string> readHead(dbFilePointers& fps, FileKind k, std::int64_t n) {
  std::string raw(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (!ReadDbBytes(fps, k, reinterpret_cast<std::uint8_t*>(raw.data()), raw.size(), 0)) return std::nullopt;
  return raw;
}

// Residue counts of .dat (n entries from its start); empty when any count is below 1
// or the file cannot be read in full (a failed read is kept in fps). sum receives
// their total.
std::vector<std::int16_t> readCounts(dbFilePointers& fps, std::int64_t n, std::int64_t& sum, std::string* stats) {
  sum = 0;
  auto raw = readHead(fps, FileKind::dat, 2 * n + kCodeStatsBytes);
  if (!raw) return {};
  std::vector<std::int16_t> counts(static_cast<std::size_t>(n));
  const auto* p = reinterpret_cast<const std::uint8_t*>(raw->data());
  for (std::int64_t k = 0; k < n; ++k) {
    const auto v = static_cast<std::int16_t>(readU16(p + 2 * k));
    if (v < 1) return {};
    counts[static_cast<std::size_t>(k)] = v;
    sum += v;
  }
  if (stats) stats->assign(raw->data() + 2 * n, static_cast<std::size_t>(kCodeStatsBytes));
  return counts;
}

// Group ids of .clr: n + 1 numbers, every id below the last one (G, 1 <= G <= n), and
// every group met at least once, so each has a representative. nullopt: no .clr
// (every entry its own group). An empty list: the file is there but unusable, or
// could not be read (kept in fps).
std::optional<std::vector<std::uint32_t>> readGroupIds(dbFilePointers& fps, std::int64_t n) {
  const int clr = fps.fd(FileKind::clr);
  if (clr < 0) return std::nullopt;
  std::vector<std::uint32_t> ids;
  if (regularSize(clr) != 4 * (n + 1)) return ids;
  auto raw = readHead(fps, FileKind::clr, 4 * (n + 1));
  if (!raw) return ids;
  const auto* p = reinterpret_cast<const std::uint8_t*>(raw->data());
  std::vector<std::uint32_t> out(static_cast<std::size_t>(n + 1));
  for (std::int64_t k = 0; k <= n; ++k) out[static_cast<std::size_t>(k)] = readU32(p + 4 * k);
  const std::uint32_t G = out[static_cast<std::size_t>(n)];
  if (G < 1 || std::int64_t(G) > n) return ids;
  std::vector<bool> seen(G, false);
  std::uint32_t numSeen = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    const std::uint32_t id = out[static_cast<std::size_t>(k)];
    if (id >= G) return ids;
    if (!seen[id]) {
      seen[id] = true;
      ++numSeen;
    }
  }
  if (numSeen != G) return ids;
  return out;
}

void setProps(tdbData& tdb, const std::string& stats) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(stats.data());
  for (int c = 0; c < 256; ++c) {
    tdb._SbjsKorvuProps[c] = readF64(p + 8 * (3 * 256 + c));
    tdb._SbjsSseProps[c] = readF64(p + 8 * (4 * 256 + c));
    tdb._SbjsAacProps[c] = readF64(p + 8 * (5 * 256 + c));
  }
}

std::uint8_t korvuFromStored(std::uint8_t b) {
  const std::uint8_t k = b & 0x1F;
  return k > 26 ? std::uint8_t{24} : k;
}
std::uint8_t sseFromStored(std::uint8_t b) {
  const std::uint8_t s = b >> 5;
  return s > 3 ? std::uint8_t{0} : s;
}

// n bytes at off of one of the open files fps; a failed read is kept there, and what
// it did not give stays 0.
zu::Bytes readAt(dbFilePointers* fps, FileKind k, std::int64_t n, std::int64_t off) {
  zu::Bytes out(static_cast<std::size_t>(n > 0 ? n : 0), 0);
  if (fps && n > 0) (void)ReadDbBytes(*fps, k, out.data(), out.size(), off);
  return out;
}

// Entry names of a decoded .ent: split at LF, exactly n of them. Missing names (a
// short or broken file) become "<ent path>:<entry number>". complete: the content held
// exactly n names (content after the n-th name, even a lone LF, makes it false).
std::vector<zu::Bytes> entryNames(const zu::Bytes& content, std::int64_t n,
                                  const std::string& entPath, bool& complete) {
  std::vector<zu::Bytes> names;
  names.reserve(static_cast<std::size_t>(n));
  std::size_t start = 0;
  for (std::size_t i = 0; i <= content.size() && std::int64_t(names.size()) < n; ++i) {
    if (i == content.size() || content[i] == 0x0A) {
      names.emplace_back(content.begin() + std::ptrdiff_t(start), content.begin() + std::ptrdiff_t(i));
      start = i + 1;
    }
  }
  complete = std::int64_t(names.size()) == n && start > content.size();
  auto standIn = [&entPath](std::int64_t k) {
    const std::string s = entPath + ":" + std::to_string(k);
    return zu::Bytes(s.begin(), s.end());
  };
  // An empty line names no file: it gets the stand-in name of a missing one.
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k].empty()) {
      names[k] = standIn(std::int64_t(k));
      complete = false;
    }
  }
  for (std::int64_t k = std::int64_t(names.size()); k < n; ++k) names.push_back(standIn(k));
  return names;
}

}  // namespace

// ---- free functions ----

// The builder owns the file set, and with it the rule of which sub-databases belong
// to a database: a rebuild removes exactly the ones a search reads.
std::vector<std::string> getSubDBList(const std::string& name) { return tdb::SearchedSubDbs(name); }

TdbFileStatus listSubDBs(const std::string& name, std::vector<std::string>& bases) {
  tdb::SubDbListing listed = tdb::ListSubDbs(name);
  bases = std::move(listed.bases);
  switch (listed.fault) {
    case tdb::ListingFault::None: return {};
    case tdb::ListingFault::FolderUnlisted: return {TdbFileFault::FolderUnlisted, std::move(listed.path), listed.err};
    case tdb::ListingFault::PartUnlisted: return {TdbFileFault::PartUnlisted, std::move(listed.path)};
    case tdb::ListingFault::Changed: return {TdbFileFault::Changed, std::move(listed.path)};
  }
  return {};
}

std::string decodeSbjFile(std::span<const std::uint8_t> name) {
  return tdb::decodeSbjFile(name);
}

SbjFileBytes EntryNumberBytes(std::uint64_t k) {
  std::uint8_t b[8];
  std::size_t n = 0;
  do {
    b[n++] = static_cast<std::uint8_t>(k & 0xFF);
    k >>= 8;
  } while (k != 0);
  return SbjFileBytes(std::span<const std::uint8_t>(b, n));
}

// ---- checks ----

namespace {

// Opens and checks the files of one sub-database; every later read goes through the
// descriptors opened here. encoding: 3 precise, 2 rounded.
TdbFileStatus checkSubTdb(tdbData& sub, int& encoding) {
  for (const tdb::FileSpec& f : tdb::kFileTable) sub.filePath(f.kind) = tdb::FilePath(sub.targetDb, f.kind);
  auto fail = [](TdbFileFault fault, const std::string& path, int err = 0) {
    return TdbFileStatus{fault, path, err};
  };
  dbFilePointers& fps = *sub.dbFps;
  fps.Close();
  for (const FileKind k : tdb::kOpenOrder) {
    const std::string& path = sub.filePath(k);
    const int fd = openDbFile(path);
    const int err = fd < 0 ? errno : 0;
    fps.owner(k).reset(fd);
    const bool tooMany = err == EMFILE || err == ENFILE;
    if (tdb::kFileTable[tdb::IndexOf(k)].required) {
      if (fd < 0) {
        // Absent at the open is not found, whatever is there by now: a file moved in
        // since is a rebuild at work, which the follow-up look tells (explainFailure).
        // A file that is there and does not open is invalid, with the reason.
        const TdbFileFault fault = tooMany               ? TdbFileFault::TooManyOpen
                                   : zu::IsAbsence(err)  ? TdbFileFault::NotFound
                                   : zu::IdOfPath(path)  ? TdbFileFault::Invalid
                                                         : TdbFileFault::NotFound;
        return fail(fault, path, err);
      }
      if (TdbFileStatus kind = notRegular(fd, path); !kind.ok()) return kind;
    } else if (fd < 0 && err != ENOENT && err != ENOTDIR) {
      // An optional file that is there must open.
      if (tooMany) return fail(TdbFileFault::TooManyOpen, path, err);
      if (zu::IdOfPath(path)) return fail(TdbFileFault::Invalid, path, err);
    } else if (fd >= 0) {
      if (TdbFileStatus kind = notRegular(fd, path); !kind.ok()) return kind;
    }
  }
  const int dat = fps.fd(FileKind::dat), ent = fps.fd(FileKind::ent);
  const std::int64_t d = regularSize(dat) - kCodeStatsBytes;
  // Group ids are 32-bit, so are the entry numbers.
  if (d <= 0 || d % 2 != 0 || d / 2 >= std::int64_t(0xFFFFFFFF)) return fail(TdbFileFault::Invalid, sub.targetDbData);
  sub.numSbjs = d / 2;
  if (regularSize(ent) < 18) return fail(TdbFileFault::Invalid, sub.targetDbEnts);  // gzip minimum
  const std::int64_t s = regularSize(fps.fd(FileKind::seq));
  if (s <= 0) return fail(TdbFileFault::Invalid, sub.targetDbSeqs);
  // Every residue count at least 1; .seq and .srt hold one byte per residue of the
  // total, .caf six or nine. Each size is checked against that total so the message
  // names the file that is off; .dat is the odd one only when the other three agree
  // on another total.
  // A file whose read failed or came short is named for that, not as invalid.
  auto unreadOrInvalid = [&sub, &fail](const std::string& path) {
    const TdbFileStatus unread = DbReadFailure(sub);
    return unread.ok() ? fail(TdbFileFault::Invalid, path) : unread;
  };
  std::int64_t sum = 0;
  std::string stats;
  if (readCounts(fps, sub.numSbjs, sum, &stats).empty()) return unreadOrInvalid(sub.targetDbData);
  const std::int64_t r = regularSize(fps.fd(FileKind::srt));
  const std::int64_t c = regularSize(fps.fd(FileKind::caf));
  if (s != sum || r != sum) {
    if (s == r && (c == 9 * s || c == 6 * s)) return fail(TdbFileFault::Invalid, sub.targetDbData);
    return fail(TdbFileFault::Invalid, s != sum ? sub.targetDbSeqs : sub.targetDbSrts);
  }
  if (c == 9 * s) {
    encoding = 3;
  } else if (c == 6 * s) {
    encoding = 2;
  } else {
    return fail(TdbFileFault::Invalid, sub.targetDbCAs);
  }
  // A gzip .ent, and group ids that name existing groups.
  {
    auto head = readHead(fps, FileKind::ent, 2);
    if (!head || !zu::IsGzip(std::string_view(*head))) return unreadOrInvalid(sub.targetDbEnts);
  }
  auto ids = readGroupIds(fps, sub.numSbjs);
  if (ids && ids->empty()) return unreadOrInvalid(sub.targetDbClrs);
  // The code statistics are read here, once, so no loader writes them later.
  setProps(sub, stats);
  return {};
}

// The version of a file by name (none: no file by that name).
using NamedFile = std::optional<tdb::FileVersion>;

// A rebuild moves the old files aside and new ones in by rename, one sub-database
// after another, so files opened one by one may come from two builds, or be gone
// before their turn. This tells such a change from a bad file: the path of the first
// file that shows it, or empty. Changes are: the database's time-stamp file is not the
// one seen when the check began (when that is given), the list of sub-databases is not
// the one taken at the start, or a name no longer leads to the file opened under it (a
// .clr that was not there has appeared). Only the first numOpened sub-databases had
// all their files opened; of the next one only those with a descriptor count.
//
// Changed with that path, or ok. The folder that could be listed at the start and can
// no longer be says so (FolderUnlisted): that is what is wrong then, not a change.
TdbFileStatus firstChangedFile(const KorvuData& kd, const NamedFile* stampAtStart, std::size_t numOpened) {
  auto changed = [](std::string path) { return TdbFileStatus{TdbFileFault::Changed, std::move(path)}; };
  const std::string& db = kd.TdbSet.front()->targetDb;
  if (stampAtStart && tdb::VersionOf(db) != *stampAtStart) return changed(db);
  std::vector<std::string> now;
  if (TdbFileStatus listed = listSubDBs(db, now); !listed.ok()) {
    // The first part listed at the start and not now has been moved.
    return listed.fault == TdbFileFault::PartUnlisted ? changed(std::move(listed.path)) : listed;
  }
  for (const TdbRef& t : kd.TdbSet)
    if (std::find(now.begin(), now.end(), t->targetDb) == now.end())
      return changed(tdb::FilePath(t->targetDb, FileKind::ent));
  for (const std::string& b : now) {
    const bool known = std::any_of(kd.TdbSet.begin(), kd.TdbSet.end(),
                                   [&b](const TdbRef& t) { return t->targetDb == b; });
    if (!known) return changed(tdb::FilePath(b, FileKind::ent));
  }
  for (std::size_t i = 0; i < kd.TdbSet.size() && i <= numOpened; ++i) {
    const tdbData& t = *kd.TdbSet[i];
    if (!t.dbFps) continue;
    const dbFilePointers& fps = *t.dbFps;
    for (const FileKind k : tdb::kOpenOrder) {
      const std::string& path = t.filePath(k);
      const int fd = fps.fd(k);
      const NamedFile named = tdb::VersionOf(path);
      if (fd < 0) {  // not opened yet, or an optional file that is not there
        if (i < numOpened && named) return changed(path);
        continue;
      }
      if (!named || zu::IdOfFd(fd) != named->id) return changed(path);
    }
  }
  return {};
}

// A failure of the check that comes from files moved under it says so, naming the
// file it failed on; one of a file that is really missing or bad keeps its message.
// A folder that can no longer be listed is named instead: whether files moved cannot
// be told then.
TdbFileStatus explainFailure(const KorvuData& kd, TdbFileStatus status, const NamedFile& stampAtStart,
                             std::size_t numOpened) {
  const bool fileFault = status.fault == TdbFileFault::NotFound || status.fault == TdbFileFault::Invalid ||
                         status.fault == TdbFileFault::NotRegular;
  if (!fileFault || status.path.empty()) return status;
  const TdbFileStatus seen = firstChangedFile(kd, &stampAtStart, numOpened);
  if (seen.fault == TdbFileFault::Changed) {
    status.fault = TdbFileFault::Changed;
  } else if (!seen.ok()) {
    return seen;
  } else if (status.fault == TdbFileFault::NotFound && zu::IsAbsence(status.err) && tdb::VersionOf(status.path)) {
    // Absent at its open and there now: moved in meanwhile.
    status.fault = TdbFileFault::Changed;
  }
  return status;
}

// A database in n parts is <db>-1 .. <db>-n, as every build numbers them: the first of
// these names that is not among the parts listed (a part wholly missing with one after
// it, or a database of its own in its place), or empty.
std::string firstMissingPart(const std::vector<TdbRef>& set) {
  const std::string& db = set.front()->targetDb;
  std::vector<std::string> parts;
  for (std::size_t i = 1; i < set.size(); ++i) parts.push_back(set[i]->targetDb);
  std::sort(parts.begin(), parts.end());
  for (std::size_t k = 1; k < set.size(); ++k) {
    const std::string want = tdb::SubDbName(db, static_cast<std::int32_t>(k));
    if (!std::binary_search(parts.begin(), parts.end(), want)) return want;
  }
  return {};
}

}  // namespace

bool KorvuData::checkTdb() {
  auto failWith = [this](const TdbFileStatus& status) {
    errMsg = TdbFileFailureText(status);
    return false;
  };
  if (TdbSet.empty()) return failWith({TdbFileFault::NotFound, {}});
  allowOpenFiles(TdbSet.size());
  const NamedFile stamp = tdb::VersionOf(TdbSet.front()->targetDb);
  // Parts in their places are checked as any; at the first out of its place the
  // missing one is named by its first file, as if it had been opened in turn.
  const std::string missing = firstMissingPart(TdbSet);
  int first = 0;
  for (std::size_t i = 0; i < TdbSet.size(); ++i) {
    curTdb = TdbSet[i];
    if (i > 0 && !missing.empty() &&
        TdbSet[i]->targetDb != tdb::SubDbName(TdbSet.front()->targetDb, static_cast<std::int32_t>(i))) {
      return failWith(explainFailure(
          *this, {TdbFileFault::NotFound, tdb::FilePath(missing, tdb::kOpenOrder.front())}, stamp, i));
    }
    int encoding = 0;
    if (const TdbFileStatus status = checkSubTdb(*curTdb, encoding); !status.ok())
      return failWith(explainFailure(*this, status, stamp, i));
    if (i == 0) {
      first = encoding;
    } else if (encoding != first) {
      // All sub-databases share one coordinate encoding; this one does not.
      return failWith(explainFailure(*this, {TdbFileFault::Invalid, curTdb->targetDbCAs}, stamp, i + 1));
    }
    numTotalSbjs += curTdb->numSbjs;
    if (tdbCheckHook) tdbCheckHook(i);
  }
  // Once all are open, every name must still lead to the file opened under it and the
  // list be the same: then all were in place together at one moment, between the last
  // open and the first look here. The time stamp plays no part here; it alone changing
  // (touched by hand) says nothing about the files opened.
  if (const TdbFileStatus seen = firstChangedFile(*this, nullptr, TdbSet.size()); !seen.ok()) return failWith(seen);
  if (first == 2) using_precCoords = false;
  if (tdbCheckHook) tdbCheckHook(TdbSet.size());
  return true;
}

std::optional<std::string> ReadEntFile(const tdbData& tdb) {
  if (!tdb.dbFps) return std::nullopt;
  dbFilePointers& fps = *tdb.dbFps;
  // Read whole, as long as it is now; fewer bytes than that is a file cut meanwhile.
  const std::int64_t size = regularSize(fps.fd(FileKind::ent));
  if (size < 0) {
    fps.NoteReadFailure(FileKind::ent, fps.fd(FileKind::ent) < 0 ? EBADF : errno);
    return std::nullopt;
  }
  return readHead(fps, FileKind::ent, size);
}

// ---- loading ----

TdbSbjLists KorvuData::tdbSbjData() {
  TdbSbjLists out;
  if (!curTdb) return out;
  tdbData& tdb = *curTdb;
  const std::int64_t N = tdb.numSbjs;
  if (N <= 0) return out;
  // The files that checkTdb opened and checked are read again here; a change made
  // to them in place that breaks the checks leaves the sub-database without subjects,
  // and a read that fails leaves it so too, kept in its files for the search to stop on.
  std::int64_t sum = 0;
  out.counts = readCounts(*tdb.dbFps, N, sum, nullptr);
  if (out.counts.empty()) return TdbSbjLists{};
  auto ids = readGroupIds(*tdb.dbFps, N);
  if (ids && ids->empty()) return TdbSbjLists{};
  if (ids) {
    out.ids = std::move(*ids);
  } else {
    out.ids.resize(static_cast<std::size_t>(N + 1));
    for (std::int64_t k = 0; k <= N; ++k) out.ids[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(k);
  }
  const std::uint32_t G = out.ids[static_cast<std::size_t>(N)];
  out.numGroups = G;
  std::vector<bool> seen(G, false);
  for (std::int64_t k = 0; k < N; ++k) {
    const std::uint32_t id = out.ids[static_cast<std::size_t>(k)];
    if (!seen[id]) {
      seen[id] = true;
      out.counts[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(-out.counts[static_cast<std::size_t>(k)]);
    }
  }
  return out;
}

void KorvuData::setSubDbSbjs() {
  if (!curTdb) return;
  tdbData& tdb = *curTdb;
  dbFilePointers& fps = *tdb.dbFps;  // opened by checkTdb
  const bool caching = keeping_sbjCAs || using_memCache;

  TdbSbjLists lists = tdbSbjData();
  const std::size_t N = lists.counts.size();
  const auto G = static_cast<std::size_t>(lists.numGroups);
  tdb.Sbjs.clear();
  tdb.SbjGroups.clear();
  if (N > 0) {
    // Members are laid out group by group, in entry order within a group.
    std::vector<std::uint32_t> memberCount(G, 0);
    for (std::size_t k = 0; k < N; ++k)
      if (lists.counts[k] > 0) ++memberCount[lists.ids[k]];
    std::vector<std::uint32_t> cursor(G, 0);
    for (std::size_t g = 1; g < G; ++g) cursor[g] = cursor[g - 1] + memberCount[g - 1];
    SbjList members(N - G);
    tdb.Sbjs.resize(G);
    std::int64_t p = 0;
    for (std::size_t k = 0; k < N; ++k) {
      auto s = std::make_unique<SbjData>();
      const std::uint32_t id = lists.ids[k];
      const std::int16_t c = lists.counts[k];
      s->groupId = id;
      s->sbjSize = static_cast<std::int16_t>(c < 0 ? -c : c);
      s->sbjFilePos = p;
      s->_SbjFile = EntryNumberBytes(k);
      s->dbFps = &fps;
      if (caching) s->memCache = std::make_unique<memCacheData>();
      p += s->sbjSize;
      if (c < 0) {
        tdb.Sbjs[id] = std::move(s);
      } else {
        members[cursor[id]++] = std::move(s);
      }
    }
    tdb.SbjGroups.assign(std::move(members), memberCount);
  }
  tdb.RaiseProceed();
}

void KorvuData::sbjFileList() {
  if (!using_targetDb || !curTdb) return;
  TdbRef tdb = curTdb;
  auto read = [this, tdb] {
    // May run on its own thread: nothing may escape it, and the names are always
    // published (missing ones get their stand-in names at finalization).
    try {
      bool complete = false;
      const auto raw = ReadEntFile(*tdb);
      zu::GzResult gz = raw ? zu::Gunzip(std::string_view(*raw)) : zu::GzResult{{}, zu::GzStatus::NotGzip};
      zu::Bytes content(gz.data.begin(), gz.data.end());
      tdb->_SbjChainFiles = entryNames(content, tdb->numSbjs, tdb->targetDbEnts, complete);
      if (!raw) {
        tdb->sbjChainFilesFailure = TdbFileFailureText(DbReadFailure(*tdb));
        AppendErrMsg(tdb->sbjChainFilesFailure);
      } else if (!gz.ok() || !complete) {
        tdb->sbjChainFilesFailure = TdbFileFailureText({TdbFileFault::Invalid, tdb->targetDbEnts});
        AppendErrMsg(tdb->sbjChainFilesFailure);
      }
    } catch (...) {
      tdb->_SbjChainFiles.clear();
      try {
        tdb->sbjChainFilesFailure = "Out of memory.";
        AppendErrMsg(tdb->sbjChainFilesFailure);
      } catch (...) {  // nothing more can be said
      }
    }
    tdb->sbjChainFilesReady.store(true, std::memory_order_release);
    tdb->sbjChainFilesReady.notify_all();
  };
  if (numThreads > 2) {
    tdb->sbjChainFilesReader = std::jthread(read);
  } else {
    read();
  }
}

// ---- code readers ----

zu::Bytes SbjData::korvuSeq() const {
  zu::Bytes b = readAt(dbFps, FileKind::srt, sbjSize, sbjFilePos);
  for (auto& x : b) x = korvuFromStored(x);
  return b;
}

zu::Bytes SbjData::sseSeq() const {
  zu::Bytes b = readAt(dbFps, FileKind::srt, sbjSize, sbjFilePos);
  for (auto& x : b) x = sseFromStored(x);
  return b;
}

zu::Bytes SbjData::AacSeq() const {
  zu::Bytes b = readAt(dbFps, FileKind::seq, sbjSize, sbjFilePos);
  for (auto& x : b)
    if (x > 26) x = 24;
  return b;
}

zu::Bytes SbjData::getCACodes(bool precise) const {
  const std::int64_t w = precise ? 9 : 6;
  return readAt(dbFps, FileKind::caf, w * sbjSize, w * sbjFilePos);
}

prot::Points SbjData::getCAs(bool precise) const {
  const zu::Bytes b = getCACodes(precise);
  return precise ? prot::DecodeAtomCoords_Precise(b) : prot::DecodeAtomCoords_Rounded(b);
}

namespace {

// The cached string of one kind, filled from the database on first use.
zu::Bytes cachedCodes(const KorvuData& kd, SbjData& sbj, zu::Bytes memCacheData::*field,
                      zu::Bytes (SbjData::*direct)() const) {
  const bool fromDb = kd.using_targetDb && sbj.dbFps != nullptr;
  if (!kd.using_memCache || !sbj.memCache) {
    if (fromDb) return (sbj.*direct)();
    return sbj.memCache ? sbj.memCache.get()->*field : zu::Bytes{};
  }
  zu::Bytes& cached = sbj.memCache.get()->*field;
  if (cached.empty() && fromDb) cached = (sbj.*direct)();
  return cached;
}

}  // namespace

zu::Bytes KorvuData::korvuSeq(SbjData& sbj) const {
  return cachedCodes(*this, sbj, &memCacheData::_SbjKorvuSeq, &SbjData::korvuSeq);
}

zu::Bytes KorvuData::sseSeq(SbjData& sbj) const {
  return cachedCodes(*this, sbj, &memCacheData::_SbjSseSeq, &SbjData::sseSeq);
}

zu::Bytes KorvuData::SbjAacSeq(SbjData& sbj) const {
  return cachedCodes(*this, sbj, &memCacheData::_SbjAacSeq, &SbjData::AacSeq);
}

prot::Points KorvuData::sbjCAs(const SbjData& sbj) const {
  if (using_targetDb && sbj.dbFps) return sbj.getCAs(using_precCoords);
  return sbj.memCache ? sbj.memCache->SbjCAs : prot::Points{};
}

bool KorvuData::HitReadFailed(const SbjData& hit) {
  if (!hit.dbFps) return false;
  for (const TdbRef& t : TdbSet) {
    if (!t || t->dbFps.get() != hit.dbFps) continue;
    if (!DbReadFailed(*t)) return false;
    AppendErrMsg(TdbFileFailureText(DbReadFailure(*t)));
    return true;
  }
  return false;
}

}  // namespace algos
