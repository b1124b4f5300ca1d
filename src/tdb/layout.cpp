#include "tdb/layout.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "zu/paths.h"

namespace tdb {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::atomic<FolderListFunction> g_list{nullptr};

int listFolder(const std::string& dir, std::vector<std::string>& names) {
  const FolderListFunction f = g_list.load();
  return f ? f(dir, names) : zu::ListFolder(dir, names);
}

// The .ent or .dat of part k when its name leads to a file that is not among the names
// listed; empty otherwise. Every build of a split database writes <db>-1, so the first
// part alone tells whether the listing shows the parts; past the last part listed, a
// file system blind to case shows the next one in another spelling, and the search
// would read the rest as whole.
std::string unlistedPart(const std::string& db, const std::string& base, const std::vector<std::string>& names,
                         std::int32_t k) {
  const std::string listed = base + "-" + std::to_string(k);
  for (const char* ext : {".ent", ".dat"}) {
    if (std::find(names.begin(), names.end(), listed + ext) != names.end()) continue;
    if (const std::string path = SubDbName(db, k) + ext; zu::Exists(path)) return path;
  }
  return {};
}

// unlistedPart of the first number that the parts listed leave out (NAME-(n+1) after
// NAME-1 .. NAME-n, or one missing between them), unless that is a database of its own;
// empty for a database not split (the first part's own check covers it).
std::string unlistedNextPart(const std::string& db, const std::string& base, const std::vector<std::string>& names,
                             const std::vector<std::string>& bases) {
  std::int32_t k = 1;
  while (std::find(bases.begin(), bases.end(), SubDbName(db, k)) != bases.end()) ++k;
  if (k == 1) return {};
  std::string path = unlistedPart(db, base, names, k);
  if (!path.empty() && IsOwnDatabase(SubDbName(db, k))) path.clear();
  return path;
}

// The part's file that a look-up by name finds and the listing names do not show: the
// first part's (unlistedPart), or else the next one's after the parts listed as bases
// (unlistedNextPart); empty when the listing shows the parts.
std::string unlistedPartAfterListing(const std::string& db, const std::string& base,
                                     const std::vector<std::string>& names, const std::vector<std::string>& bases) {
  std::string path = unlistedPart(db, base, names, 1);
  if (path.empty()) path = unlistedNextPart(db, base, names, bases);
  return path;
}

// Two listings of one folder show the same names, in whatever order.
bool sameNames(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// The two files that make a name a database of its own (IsOwnDatabase), as every build
// leaves them: the time-stamp file <base> and the version file <base>.ver. The search's
// rule and the output check (IsSearchedFileName) both take them from here: an output
// the check allows must never be one that makes a part a database of its own.
constexpr std::string_view kOwnDatabaseExts[] = {"", ".ver"};

bool isOwnDatabaseFileOf(std::string_view name, std::string_view base) {
  return std::any_of(std::begin(kOwnDatabaseExts), std::end(kOwnDatabaseExts), [&](std::string_view ext) {
    return name.size() == base.size() + ext.size() && name.starts_with(base) && name.ends_with(ext);
  });
}

// The sub-database <db>-<digits> whose time-stamp or version file name is (one of the
// names kOwnDatabaseExts gives <base>-<digits>); empty for another name.
std::string ownDatabaseFilePart(const std::string& db, std::string_view base, std::string_view name) {
  const std::string prefix = std::string(base) + "-";
  for (std::string_view ext : kOwnDatabaseExts) {
    if (name.size() <= prefix.size() + ext.size() || !name.starts_with(prefix) || !name.ends_with(ext)) continue;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
    if (allDigits(digits)) return db + "-" + std::string(digits);
  }
  return {};
}

// The name the part after the last of parts would have (the parts as SearchedSubDbsAmong
// gives them, <db> first), as a build numbers them: <db>-1 when there is none.
std::string nextPartName(const std::string& db, const std::vector<std::string>& parts) {
  std::uint64_t last = 0;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view digits = std::string_view(parts[i]).substr(db.size() + 1);
    std::uint64_t k = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (ec == std::errc() && end == digits.data() + digits.size() && k < UINT64_MAX) last = std::max(last, k);
  }
  return db + "-" + std::to_string(last + 1);
}

// True when part (ownDatabaseFilePart of a name) is one of parts or the part after them
// (nextPartName): that time-stamp or version file, with the other file of the pair,
// makes the part a database of its own, which the search then leaves out.
bool partOrNext(const std::string& db, const std::vector<std::string>& parts, const std::string& part) {
  return part == nextPartName(db, parts) || std::find(parts.begin() + 1, parts.end(), part) != parts.end();
}

// The name without its data-file extension (one of the six); empty for another name.
std::string_view dataFileStem(std::string_view name) {
  for (std::string_view ext : kSubDbExts)
    if (name.size() > ext.size() && name.ends_with(ext)) return name.substr(0, name.size() - ext.size());
  return {};
}

}  // namespace

std::string SubDbName(const std::string& db, std::int32_t k) {
  return k == 0 ? db : db + "-" + std::to_string(k);
}

bool IsSubDbFileName(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() || name.substr(0, base.size()) != base) return false;
  std::string_view rest = name.substr(base.size());
  if (rest.front() == '-') {
    std::size_t d = 1;
    while (d < rest.size() && rest[d] >= '0' && rest[d] <= '9') ++d;
    const std::string_view digits = rest.substr(1, d - 1);
    if (digits.empty() || digits.find_first_not_of('0') == std::string_view::npos) return false;
    rest = rest.substr(d);
  }
  return std::find(std::begin(kSubDbExts), std::end(kSubDbExts), rest) != std::end(kSubDbExts);
}

bool IsDatabaseFileName(std::string_view name, std::string_view base) {
  if (base.empty()) return false;
  return isOwnDatabaseFileOf(name, base) || IsSubDbFileName(name, base);
}

std::vector<std::string> SearchedSubDbsAmong(const std::string& db, const std::vector<std::string>& names) {
  std::vector<std::string> out{db};
  const std::string base = zu::FolderAndName(db).second;
  if (base.empty()) return out;
  const std::string prefix = base + "-";
  // A part is there once its entry names or its residue counts are: a part that lost
  // its .ent is still found by its .dat, and the other way round.
  std::vector<std::string> suffixes;
  for (const std::string& e : names) {
    if (e.size() <= prefix.size() + 4 || e.compare(0, prefix.size(), prefix) != 0) continue;
    if (e.compare(e.size() - 4, 4, ".ent") != 0 && e.compare(e.size() - 4, 4, ".dat") != 0) continue;
    std::string mid = e.substr(prefix.size(), e.size() - prefix.size() - 4);
    if (allDigits(mid)) suffixes.push_back(std::move(mid));
  }
  std::sort(suffixes.begin(), suffixes.end());
  suffixes.erase(std::unique(suffixes.begin(), suffixes.end()), suffixes.end());
  if (std::none_of(suffixes.begin(), suffixes.end(), [](const std::string& s) { return s.back() == '1'; })) return out;
  bool foundBefore = true;
  for (std::size_t digits = 1; digits <= 2 || foundBefore; ++digits) {
    bool found = false;
    for (const std::string& s : suffixes) {
      if (s.size() != digits) continue;
      found = true;
      // A database of its own (pdb-2 built by itself) is never a part of another.
      if (!IsOwnDatabase(db + "-" + s)) out.push_back(db + "-" + s);
    }
    foundBefore = found;
    if (digits > 20) break;
  }
  return out;
}

std::vector<std::string> SearchedSubDbs(const std::string& db) {
  std::vector<std::string> names;
  (void)listFolder(zu::FolderPart(db), names);
  return SearchedSubDbsAmong(db, names);
}

SubDbListing ListSubDbs(const std::string& db) {
  SubDbListing out;
  const std::string base = zu::FolderAndName(db).second;
  if (base.empty()) {  // no database name: nothing to list
    out.bases.push_back(db);
    return out;
  }
  const std::string folder = zu::FolderPart(db);
  std::vector<std::string> names;
  if (const int err = listFolder(folder, names); err != 0) {
    out.bases.assign(1, db);
    // A folder that is not there holds no parts: the search names the file missing.
    if (zu::IsAbsence(err)) return out;
    out.fault = ListingFault::FolderUnlisted;
    out.path = folder;
    out.err = err;
    return out;
  }
  out.bases = SearchedSubDbsAmong(db, names);
  std::string unlisted = unlistedPartAfterListing(db, base, names, out.bases);
  for (int retry = 0; !unlisted.empty(); ++retry) {
    // A look-up by name found what the listing did not show. A folder that lists the
    // same names again shows the part in another spelling; one that lists others (or
    // no longer can be listed) changed in between, as when a rebuild moves its parts.
    std::vector<std::string> again;
    const bool relisted = listFolder(folder, again) == 0;
    if (relisted && sameNames(names, again)) {
      out.fault = ListingFault::PartUnlisted;
      out.path = std::move(unlisted);
      return out;
    }
    if (!relisted || retry > 0) {
      out.fault = ListingFault::Changed;
      out.path = std::move(unlisted);
      return out;
    }
    names = std::move(again);
    out.bases = SearchedSubDbsAmong(db, names);
    unlisted = unlistedPartAfterListing(db, base, names, out.bases);
  }
  return out;
}

std::vector<std::string> FolderNamesOf(const std::string& db) {
  std::vector<std::string> names;
  if (listFolder(zu::FolderPart(db), names) != 0) names.clear();
  return names;
}

bool IsSearchedFileName(const std::string& db, const std::vector<std::string>& names, std::string_view name) {
  const std::string base = zu::FolderAndName(db).second;
  if (base.empty()) return false;
  // No .ent or .dat: the parts stay as they are found now.
  if (const std::string part = ownDatabaseFilePart(db, base, name); !part.empty())
    return partOrNext(db, SearchedSubDbsAmong(db, names), part);
  const std::string_view stem = dataFileStem(name);
  if (stem.empty()) return false;
  if (stem == base) return true;
  if (!stem.starts_with(base + "-")) return false;
  // The parts as a search finds them once the file is there.
  std::vector<std::string> with = names;
  if (std::find(with.begin(), with.end(), name) == with.end()) with.emplace_back(name);
  const std::vector<std::string> parts = SearchedSubDbsAmong(db, with);
  const std::string part = db + std::string(stem.substr(base.size()));
  return std::find(parts.begin() + 1, parts.end(), part) != parts.end();
}

bool IsPartOwnFileName(const std::string& db, std::string_view name) {
  const std::string base = zu::FolderAndName(db).second;
  return !base.empty() && !ownDatabaseFilePart(db, base, name).empty();
}

std::vector<std::string> SearchedFileNames(const std::string& db, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  const std::string base = zu::FolderAndName(db).second;
  if (base.empty()) return out;
  const std::vector<std::string> parts = SearchedSubDbsAmong(db, names);
  for (const std::string& n : names) {
    if (const std::string part = ownDatabaseFilePart(db, base, n); !part.empty()) {
      if (partOrNext(db, parts, part)) out.push_back(n);
      continue;
    }
    const std::string_view stem = dataFileStem(n);
    if (stem.empty() || !stem.starts_with(base)) continue;
    if (std::find(parts.begin(), parts.end(), db + std::string(stem.substr(base.size()))) != parts.end())
      out.push_back(n);
  }
  return out;
}

void SetFolderListFunction(FolderListFunction list) { g_list.store(list); }

bool IsOwnDatabase(const std::string& base) {
  return std::all_of(std::begin(kOwnDatabaseExts), std::end(kOwnDatabaseExts),
                     [&base](std::string_view ext) { return zu::Is_File(base + std::string(ext)); });
}

bool HoldsSubDbFiles(const std::string& base) {
  for (const FileSpec& f : kFileTable)
    if (f.required && !zu::Is_File(base + std::string(f.ext))) return false;
  return true;
}

std::string ParentDatabase(const std::string& db) {
  const std::size_t dash = db.rfind('-');
  if (dash == std::string::npos || dash == 0 || db[dash - 1] == '/' || !allDigits(db.substr(dash + 1))) return {};
  const std::string parent = db.substr(0, dash);
  const std::vector<std::string> parts = SearchedSubDbs(parent);
  if (std::find(parts.begin() + 1, parts.end(), db) == parts.end()) return {};
  const bool holdsData = std::any_of(std::begin(kSubDbExts), std::end(kSubDbExts),
                                     [&db](std::string_view ext) { return zu::Exists(db + std::string(ext)); });
  return holdsData ? parent : std::string();
}

std::vector<std::string> OldDatabaseFiles(const std::string& db) {
  std::vector<std::string> out;
  if (zu::FolderAndName(db).second.empty()) return out;
  // Only the sets a search can open: a look-alike beside a sub-database's name
  // (db-5.caf alone) is read by no search.
  for (const std::string& base : SearchedSubDbs(db)) {
    if (!HoldsSubDbFiles(base)) continue;
    for (std::string_view ext : kSubDbExts) {
      const std::string f = base + std::string(ext);
      if (zu::Exists(f)) out.push_back(f);
    }
  }
  return out;
}

}  // namespace tdb
