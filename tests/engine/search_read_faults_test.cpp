// Whole searches whose reads of the database's files fail or come short, through the
// reader's read seam: every file kind, at the check, at a load, in the stages and at
// finalization, of the first part and of later ones, on one worker and on four. The
// search ends with the file named and no hit list, the same message whichever worker
// met the fault.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/search_helpers.h"
#include "engine/tdb_fixture.h"
#include "engine/tdb_reader.h"
#include "zu/places.h"

namespace algos {
namespace {

namespace fs = std::filesystem;
using srch::Data;

class SearchReadFaults : public ::testing::Test {
 protected:
  // Twelve chains in three parts: db, db-1 (five each) and db-2 (two).
  static void SetUpTestSuite() {
    built_ = new fx::TempDir;
    std::vector<std::string> paths;
    for (const char* f : {"d1asha_", "d1cg5a_", "d1cg5b_", "d1ecaa_", "d1hlba_", "d1itha_", "d1mbaa_", "d1or4a_",
                          "d1x9fc_", "d1x9fd_", "d2gdma_", "d3mkbb_"})
      paths.push_back(Data(std::string("tmref/") + f + ".pdb"));
    ASSERT_EQ(fx::BuildDb(*built_ / "db", paths, 5, false), "");
    ASSERT_EQ(getSubDBList(*built_ / "db").size(), 3u);
  }
  static void TearDownTestSuite() {
    delete built_;
    built_ = nullptr;
  }
  void TearDown() override { tdbReadHook = nullptr; }
  static fx::TempDir* built_;
};

fx::TempDir* SearchReadFaults::built_ = nullptr;

// The ways a search runs here: one worker with the memory cache, or four with a swap
// file (no memory cache then), the PSSMs and the kept points.
zu::SettingsMap settingsOf(bool many, const std::string& swp) {
  return srch::With(srch::FrontSettings(), {{"evalCut", 10.0},
                                            {"numThreads", std::int64_t{many ? 4 : 1}},
                                            {"swpFile", many ? swp : std::string()},
                                            {"making_pssm", many},
                                            {"keeping_sbjCAs", many}});
}

// The seam's fault: read number nth of one file fails with EIO, or gets a byte less.
struct Fault {
  zu::FileId file;
  int nth = 0;
  bool shortRead = false;
  std::atomic<int> reads{0};
  std::atomic<bool> met{false};
};
Fault* g_fault = nullptr;

std::int64_t faultyRead(tdb::FileKind, int fd, std::int64_t got) {
  Fault& f = *g_fault;
  if (zu::IdOfFd(fd) != f.file || ++f.reads != f.nth) return got;
  f.met = true;
  if (f.shortRead) return got - 1;
  errno = EIO;
  return -1;
}

// Read nth of a file, counted over the search: the check reads .dat, .clr and the head
// of .ent once, a load .dat and .clr again, the entry names are read twice more, and the
// stages and finalization read .seq, .srt and .caf subject by subject.
TEST_F(SearchReadFaults, AReadThatFailsOrComesShortEndsTheSearchNamingTheFile) {
  struct Case {
    const char* file;
    int nth;
    const char* when;
  };
  const Case cases[] = {
      {"db.dat", 1, "at the check"},
      {"db.dat", 2, "at the first load"},
      {"db-2.dat", 2, "at the load beside the search of db-1"},
      {"db.clr", 1, "at the check"},
      {"db-1.clr", 2, "at the load beside the search of db"},
      {"db.ent", 1, "at the check"},
      {"db.ent", 2, "when the names are counted"},
      {"db-1.ent", 3, "when the entry names are read"},
      {"db.seq", 1, "at the screen"},
      {"db-1.seq", 5, "at the screen or later"},
      {"db.srt", 1, "at the screen"},
      {"db-2.srt", 4, "in the stages"},
      {"db.caf", 1, "at the TM-score filter"},
      {"db-1.caf", 12, "at finalization"},
      {"db-2.caf", 5, "at finalization"},
  };
  for (const Case& c : cases) {
    for (const bool shortRead : {false, true}) {
      for (const bool many : {false, true}) {
        SCOPED_TRACE(std::string(c.file) + " read " + std::to_string(c.nth) + " " + c.when +
                     (shortRead ? ", short" : ", EIO") + (many ? ", 4 workers" : ", 1 worker"));
        fx::TempDir dir;
        for (const auto& e : fs::directory_iterator(built_->path()))
          fs::copy_file(e.path(), dir / e.path().filename().string());
        const std::string path = dir / c.file;
        const std::optional<zu::FileId> id = zu::IdOfPath(path);
        ASSERT_TRUE(id);
        Fault fault;
        fault.file = *id;
        fault.nth = c.nth;
        fault.shortRead = shortRead;
        g_fault = &fault;
        tdbReadHook = faultyRead;
        const std::string swp = dir / "run.swp";
        const srch::SearchView v = srch::RunView(Data("globins/d1mbaa_"), {}, dir / "db", settingsOf(many, swp));
        tdbReadHook = nullptr;
        EXPECT_TRUE(fault.met);
        EXPECT_EQ(v.errMsg, (shortRead ? "Error: The database changed while it was read - "
                                       : "Error: Failed to read the database file (input/output error) - ") +
                                path);
        EXPECT_FALSE(v.searchRan);
        EXPECT_TRUE(v.hits.empty());
        EXPECT_FALSE(fs::exists(swp));
      }
    }
  }
  // Without a fault the same searches run.
  for (const bool many : {false, true}) {
    fx::TempDir dir;
    const srch::SearchView v =
        srch::RunView(Data("globins/d1mbaa_"), {}, *built_ / "db", settingsOf(many, dir / "run.swp"));
    EXPECT_EQ(v.errMsg, "");
    EXPECT_TRUE(v.searchRan);
    EXPECT_EQ(v.numTotalSbjs, 12);
    EXPECT_FALSE(v.hits.empty());
  }
}

}  // namespace
}  // namespace algos
