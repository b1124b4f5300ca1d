// A split database is searched whole or not at all: a part that lost a file, or a
// number left out between parts, is refused naming the first file missing, never
// searched as if the rest were the whole database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/tdb_reader.h"
#include "search_helpers.h"
#include "tdb/layout.h"
#include "zu/places.h"  // PlaceSystemCalls: the open seam

namespace algos {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRequired[] = {".dat", ".ent", ".seq", ".srt", ".caf"};

// A copy of a built database in a folder of its own, to take files away from.
struct DbCopy {
  explicit DbCopy(const fs::path& from) {
    for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), dir / e.path().filename());
  }
  srch::SearchView search() const {
    return srch::RunView(fx::GlobinPaths()[1], {}, dir / "db", srch::FrontSettings(true, 2));
  }
  void remove(const std::string& base, const std::vector<std::string>& exts) const {
    for (const std::string& e : exts) fs::remove(dir / (base + e));
  }
  fx::TempDir dir;
};

class TdbParts : public ::testing::Test {
 protected:
  // The five globins, one a part: db, db-1 .. db-4.
  static void SetUpTestSuite() {
    built_ = new fx::TempDir;
    ASSERT_EQ(fx::BuildDb(*built_ / "db", fx::GlobinPaths(), 1, false), "");
    ASSERT_EQ(getSubDBList(*built_ / "db").size(), 5u);
  }
  static void TearDownTestSuite() {
    delete built_;
    built_ = nullptr;
  }
  static fx::TempDir* built_;
};

fx::TempDir* TdbParts::built_ = nullptr;

TEST_F(TdbParts, AWholeDatabaseReadsAllItsParts) {
  const srch::SearchView v = DbCopy(built_->path()).search();
  EXPECT_EQ(v.errMsg, "");
  EXPECT_TRUE(v.searchRan);
  EXPECT_EQ(v.numTotalSbjs, 5);
  EXPECT_FALSE(v.hits.empty());
}

TEST_F(TdbParts, AnyRequiredFileOfAnyPartMissingIsNamed) {
  const DbCopy db(built_->path());
  const fs::path dir = db.dir.path();
  for (const char* part : {"db", "db-1", "db-2", "db-4"}) {
    for (const char* ext : kRequired) {
      SCOPED_TRACE(std::string(part) + ext);
      fs::rename(dir / (std::string(part) + ext), dir / "aside");
      const srch::SearchView v = db.search();
      fs::rename(dir / "aside", dir / (std::string(part) + ext));
      EXPECT_EQ(v.errMsg, "Error: Database file not found - " + (dir / (std::string(part) + ext)).string());
      EXPECT_FALSE(v.searchRan);
      EXPECT_TRUE(v.hits.empty());
    }
  }
}

TEST_F(TdbParts, PartsWhollyOrMostlyMissing) {
  const std::vector<std::string> all(std::begin(fx::kSubDbExts), std::end(fx::kSubDbExts));
  struct Case {
    const char* name;
    std::function<void(const DbCopy&)> change;
    const char* missing;       // the file named; null: the search runs
    std::int64_t numSbjs = 0;  // when it runs
  };
  const Case cases[] = {
      {"a middle part wholly missing is a gap", [&](const DbCopy& t) { t.remove("db-2", all); }, "db-2.dat"},
      {"two parts missing: the first is named",
       [&](const DbCopy& t) {
         t.remove("db-3", all);
         t.remove("db-2", all);
       },
       "db-2.dat"},
      {"a middle part with only .caf and .seq left",
       [](const DbCopy& t) { t.remove("db-3", {".dat", ".ent", ".srt", ".clr"}); }, "db-3.dat"},
      // Its number now names another database: the parts after it still make a gap.
      {"a database of its own in a middle part's place",
       [](const DbCopy& t) {
         fx::WriteBytes(t.dir / "db-2", std::string("2026-01-02 03:04:05"));
         fx::WriteBytes(t.dir / "db-2.ver", std::string("1"));
       },
       "db-2.dat"},
      {"the last part wholly missing is no part", [&](const DbCopy& t) { t.remove("db-4", all); }, nullptr, 4},
      {"no .clr: each entry is a group of its own", [](const DbCopy& t) { t.remove("db-2", {".clr"}); }, nullptr, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DbCopy t(built_->path());
    c.change(t);
    const srch::SearchView v = t.search();
    if (c.missing) {
      EXPECT_EQ(v.errMsg, "Error: Database file not found - " + (t.dir / c.missing));
      EXPECT_FALSE(v.searchRan);
      EXPECT_TRUE(v.hits.empty());
    } else {
      EXPECT_EQ(v.errMsg, "");
      EXPECT_TRUE(v.searchRan);
      EXPECT_EQ(v.numTotalSbjs, c.numSbjs);
    }
  }
}

// The six data files of a sub-database, by name.
std::vector<std::string> filesOf(const std::string& base) {
  std::vector<std::string> v;
  for (const char* e : fx::kSubDbExts) v.push_back(base + e);
  return v;
}

// A database file that is there but no regular file is named for what it is, never as
// missing; a FIFO is opened without waiting for a writer, so it never holds the search.
TEST_F(TdbParts, AFileThatIsNoRegularFileSaysWhatItIs) {
  enum Kind { Folder, Fifo, Device };
  struct Case {
    const char* file;
    Kind kind;
    const char* why;
  };
  const Case cases[] = {
      {"db-3.dat", Folder, "is a directory"},  {"db-3.ent", Fifo, "not a regular file"},
      {"db.seq", Device, "not a regular file"}, {"db-4.caf", Fifo, "not a regular file"},
      {"db-2.clr", Folder, "is a directory"},  {"db-1.clr", Fifo, "not a regular file"},
      {"db-1.srt", Device, "not a regular file"},
      // Its .dat alone, a folder, makes db-5 a part.
      {"db-5.dat", Folder, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const DbCopy t(built_->path());
    const fs::path path = t.dir / c.file;
    fs::remove(path);
    switch (c.kind) {
      case Folder: fs::create_directory(path); break;
      case Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
      case Device: fs::create_symlink("/dev/null", path); break;
    }
    const srch::SearchView v = t.search();
    EXPECT_EQ(v.errMsg, "Error: Invalid database file (" + std::string(c.why) + ") - " + path.string());
    EXPECT_FALSE(v.searchRan);
    EXPECT_TRUE(v.hits.empty());
  }
}

// The listing seam's state: a listing fails with listErr when that is set, or leaves out
// the names in hidden[i] in listing i from the seam's arming on, hidden's last for the
// listings after (a file system blind to case lists them in another spelling; a folder
// that a rebuild changes lists them only once they are moved in).
int g_listErr = 0;
std::vector<std::vector<std::string>> g_hidden;
std::size_t g_listings = 0;

int seamList(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  if (g_listErr != 0) return g_listErr;
  const int err = zu::ListFolder(dir, names);
  if (g_hidden.empty()) return err;
  const std::vector<std::string>& hidden = g_hidden[std::min(g_listings++, g_hidden.size() - 1)];
  std::erase_if(names,
                [&hidden](const std::string& n) { return std::find(hidden.begin(), hidden.end(), n) != hidden.end(); });
  return err;
}

// A split database whose parts the folder's listing does not show is not searched in
// part: the search is refused before it starts, with what keeps the parts from view.
// One the listing shows at the start and no longer shows during the check is refused
// as well, saying what changed, as is one whose folder changes between each listing and
// the look by name; one that changed once is listed again and searched whole.
TEST_F(TdbParts, PartsTheFoldersListingDoesNotShowStopTheSearch) {
  const DbCopy db(built_->path());
  const std::string dir = db.dir.path();
  struct Case {
    const char* name;
    int listErr;
    std::vector<std::vector<std::string>> hidden;
    bool duringCheck;     // from the check of the first part on
    std::string message;  // empty: the search runs, whole
  };
  const std::vector<std::string> first = {"db-1.ent", "db-1.dat"};
  const Case cases[] = {
      {"a folder that cannot be listed", EACCES, {}, false,
       "Error: Cannot list the database's folder " + dir + "/ (permission denied)"},
      {"the first part not listed under its name", 0, {first}, false,
       "Error: The database's folder " + dir + "/ does not list its part under the name given - " + dir + "/db-1.ent"},
      {"the first part's .dat not listed", 0, {{"db-1.dat"}}, false,
       "Error: The database's folder " + dir + "/ does not list its part under the name given - " + dir + "/db-1.dat"},
      // Whether files moved cannot be told then: the folder is named, not a change.
      {"a folder that can no longer be listed", EACCES, {}, true,
       "Error: Cannot list the database's folder " + dir + "/ (permission denied)"},
      {"a part no longer listed", 0, {first}, true,
       "Error: The database changed while it was read - " + dir + "/db-1.ent"},
      // Listed in another case, as a file system blind to case may show them: the rest
      // would read as the whole database.
      {"the last part not listed under its name", 0, {filesOf("db-4")}, false,
       "Error: The database's folder " + dir + "/ does not list its part under the name given - " + dir + "/db-4.ent"},
      {"a middle part not listed under its name", 0, {filesOf("db-2")}, false,
       "Error: The database's folder " + dir + "/ does not list its part under the name given - " + dir + "/db-2.ent"},
      {"the last part no longer listed", 0, {filesOf("db-4")}, true,
       "Error: The database changed while it was read - " + dir + "/db-4.ent"},
      // A rebuild moves parts in between each listing and the look by name.
      {"parts moved in after two listings", 0, {first, filesOf("db-4"), {}}, false,
       "Error: The database changed while it was read - " + dir + "/db-4.ent"},
      {"a part moved in after the listing", 0, {first, {}}, false, ""},
      {"the last part moved in after the listing", 0, {filesOf("db-4"), {}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto arm = [&c] {
      g_listErr = c.listErr;
      g_hidden = c.hidden;
      g_listings = 0;
      tdb::SetFolderListFunction(seamList);
    };
    if (c.duringCheck) {
      tdbCheckHook = [&arm](std::size_t i) {
        if (i == 0) arm();
      };
    } else {
      arm();
    }
    const srch::SearchView v = db.search();
    tdbCheckHook = nullptr;
    tdb::SetFolderListFunction(nullptr);
    EXPECT_EQ(v.errMsg, c.message);
    if (c.message.empty()) {
      EXPECT_TRUE(v.searchRan);
      EXPECT_EQ(v.numTotalSbjs, 5);
    } else {
      EXPECT_FALSE(v.searchRan);
      EXPECT_TRUE(v.hits.empty());
    }
  }
  // Listed whole, the same copy is searched whole.
  const srch::SearchView v = db.search();
  EXPECT_EQ(v.errMsg, "");
  EXPECT_EQ(v.numTotalSbjs, 5);
}

// The open seam's state: the open of g_openFails fails once with g_openErr; with
// g_goneAtOpen the file is taken away at that moment, so that it is absent at the second
// look too.
std::string g_openFails;
int g_openErr = 0;
bool g_goneAtOpen = false;

int seamOpen(int at, const char* path, int flags, mode_t mode) {
  if (!g_openFails.empty() && g_openFails == path) {
    g_openFails.clear();
    if (g_goneAtOpen) fs::remove(path);
    errno = g_openErr;
    return -1;
  }
  return ::openat(at, path, flags, mode);
}

// A database file absent at its open is not found, unless it is there when the check
// looks again: then a rebuild moved it in meanwhile, and the database changed while it
// was read. Invalid is only for a file that is there and does not open, with the reason.
TEST_F(TdbParts, AFileAbsentAtItsOpenIsNotFoundOrMovedInMeanwhile) {
  struct Case {
    const char* file;
    int err;
    bool goneAtOpen;
    const char* message;  // before the path
  };
  const Case cases[] = {
      {"db.dat", ENOENT, false, "Error: The database changed while it was read - "},
      {"db-2.ent", ENOENT, false, "Error: The database changed while it was read - "},
      {"db-4.caf", ENOENT, false, "Error: The database changed while it was read - "},
      {"db-3.seq", ENOTDIR, false, "Error: The database changed while it was read - "},
      {"db.dat", ENOENT, true, "Error: Database file not found - "},
      {"db-2.ent", ENOENT, true, "Error: Database file not found - "},
      {"db-4.caf", ENOENT, true, "Error: Database file not found - "},
      {"db-1.srt", EACCES, false, "Error: Invalid database file (permission denied) - "},
  };
  zu::PlaceCalls& sys = zu::PlaceSystemCalls();
  const zu::PlaceCalls saved = sys;
  sys.openat = seamOpen;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.goneAtOpen ? " gone" : " there") + " after " + std::strerror(c.err));
    const DbCopy db(built_->path());
    const std::string path = db.dir / c.file;
    g_openFails = path;
    g_openErr = c.err;
    g_goneAtOpen = c.goneAtOpen;
    const srch::SearchView v = db.search();
    EXPECT_TRUE(g_openFails.empty());  // the seam failed the open
    g_openFails.clear();
    EXPECT_EQ(v.errMsg, c.message + path);
    EXPECT_FALSE(v.searchRan);
    EXPECT_TRUE(v.hits.empty());
  }
  sys = saved;
}

}  // namespace
}  // namespace algos
