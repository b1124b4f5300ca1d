#include "engine/swap.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/lock_holder.h"
#include "common/program_run.h"
#include "common/programs.h"
#include "common/waits.h"
#include "engine/search_helpers.h"
#include "engine/swap_file.h"  // swapLetGoHook, swapSignalHook
#include "tdb_fixture.h"
#include "zu/fd.h"
#include "zu/places.h"
#include "zu/signals.h"

namespace algos {
namespace {

namespace fs = std::filesystem;

float f32At(const SwapRecord& r, std::size_t off) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | r[off + i];
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// A bitset with the residues in `aligned` set.
zu::Ints bitsetOf(std::initializer_list<int> aligned, std::size_t bytes) {
  zu::Ints b(bytes, 0);
  for (int r : aligned) b[r / 8] |= std::uint8_t(1u << (r % 8));
  return b;
}

// A hit with a detail whose values depend on n.
std::unique_ptr<SbjData> makeHit(int n) {
  auto h = std::make_unique<SbjData>();
  h->detail = std::make_unique<DetailData>();
  DetailData& d = *h->detail;
  d.tmSbj = 0.5f + n;
  d.tmAvg = 0.25f + n;
  d.tmUsr_nl = -1.0f * n;
  d.tmUsr_d0 = 0.125f;
  for (int i = 0; i < 3; ++i) {
    d.T[i] = float(n) + i;
    for (int j = 0; j < 3; ++j) d.R[i][j] = 0.1f * float(3 * i + j) - float(n);
  }
  h->QAliPos = bitsetOf({n % 500, 3}, 64);
  h->SAliPos = bitsetOf({(n * 7) % 300, 0}, 40);
  h->memCache = std::make_unique<memCacheData>();
  h->memCache->_SbjAacSeq = {1, 2, 3};
  h->memCache->_SbjKorvuSeq = {4, 5, 6};
  h->memCache->_SbjSseSeq = {0, 1, 2};
  h->memCache->SbjCAs = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  return h;
}

void expectSameDetails(const SbjData& got, const SbjData& want) {
  ASSERT_NE(got.detail, nullptr);
  EXPECT_EQ(got.detail->tmSbj, want.detail->tmSbj);
  EXPECT_EQ(got.detail->tmAvg, want.detail->tmAvg);
  EXPECT_EQ(got.detail->tmUsr_nl, want.detail->tmUsr_nl);
  EXPECT_EQ(got.detail->tmUsr_d0, want.detail->tmUsr_d0);
  EXPECT_EQ(got.detail->T, want.detail->T);
  EXPECT_EQ(got.detail->R, want.detail->R);
}

zu::Ints trimmed(zu::Ints b) {
  if (b.size() > kSwapBitsetBytes) b.resize(kSwapBitsetBytes);
  while (!b.empty() && b.back() == 0) b.pop_back();
  return b;
}

// A search record with the swap file on, as initialisation leaves it.
std::unique_ptr<KorvuData> swapRecord(const std::string& path) {
  auto kd = std::make_unique<KorvuData>();
  kd->swpFile = path;
  kd->using_swp = true;
  kd->discarding_details = true;
  kd->detailListSize = 500;
  kd->curTdb = std::make_shared<tdbData>();
  kd->TdbSet.push_back(kd->curTdb);
  return kd;
}

int restore(KorvuData& kd, SbjData& hit) {
  kd.curTdb->curSbj = &hit;
  return kd.RestoreSwapData();
}

TEST(SwapFile, RecordLayout) {
  auto h = makeHit(2);
  h->QAliPos = {0xA5, 0x01, 0x80};
  h->SAliPos = zu::Ints(70, 0x11);
  const SwapRecord r = makeSwapData(*h);
  EXPECT_EQ(f32At(r, 0), 2.5f);
  EXPECT_EQ(f32At(r, 4), 2.25f);
  EXPECT_EQ(f32At(r, 8), -2.0f);
  EXPECT_EQ(f32At(r, 12), 0.125f);
  EXPECT_EQ(r[16], 0xA5);
  EXPECT_EQ(r[18], 0x80);
  for (std::size_t i = 19; i < 80; ++i) EXPECT_EQ(r[i], 0) << i;  // zero-filled
  for (std::size_t i = 80; i < 144; ++i) EXPECT_EQ(r[i], 0x11) << i;  // first 64 bytes only
  EXPECT_EQ(f32At(r, 144), 2.0f);
  EXPECT_EQ(f32At(r, 152), 4.0f);
  EXPECT_EQ(f32At(r, 156 + 4 * 5), h->detail->R[1][2]);  // row-major
  EXPECT_EQ(f32At(r, 188), h->detail->R[2][2]);
  // No detail: zero scores and superposition, bitsets still written.
  h->detail.reset();
  const SwapRecord z = makeSwapData(*h);
  EXPECT_EQ(f32At(z, 0), 0.0f);
  EXPECT_EQ(f32At(z, 188), 0.0f);
  EXPECT_EQ(z[16], 0xA5);
}

TEST(SwapFile, RestoredBitsetsLoseTrailingZeroBytesAndResiduesFrom512) {
  struct Case {
    const char* name;
    zu::Ints written;
    std::size_t restoredBytes;
  };
  const Case cases[] = {
      {"last aligned residue 100", bitsetOf({0, 50, 100}, 76), 13},
      {"600 residues all aligned", zu::Ints(75, 0xFF), 64},
      {"nothing aligned", zu::Ints(10, 0), 0},
      {"empty", {}, 0},
      {"residue 511 is the last kept", bitsetOf({511, 512, 599}, 75), 64},
      {"only residues from 512 on", bitsetOf({512, 599}, 75), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SbjData h;
    h.QAliPos = c.written;
    h.SAliPos = c.written;
    const SwapRecord r = makeSwapData(h);
    SbjData back;
    restoreFromSwapRecord(r, back);
    EXPECT_EQ(back.QAliPos.size(), c.restoredBytes);
    EXPECT_EQ(back.QAliPos, trimmed(c.written));
    EXPECT_EQ(back.SAliPos, trimmed(c.written));
    ASSERT_NE(back.detail, nullptr);
  }
}

TEST(SwapFile, SinglePrecisionRotationSurvivesTheRecord) {
  SbjData h;
  prot::Rotation R{{{0.1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  h.setTR_from_f64TR({0.1, 0.2, 0.3}, R);
  SbjData back;
  restoreFromSwapRecord(makeSwapData(h), back);
  EXPECT_EQ(back.detail->R[0][0], 0.1f);
  EXPECT_EQ(back.detail->T[2], 0.3f);
}

TEST(SwapFile, HitsGoOutAndComeBack) {
  fx::TempDir dir;
  const std::string path = dir / "run.swp";
  auto kd = swapRecord(path);
  kd->PipingSwap();
  ASSERT_TRUE(kd->using_swp);
  EXPECT_TRUE(kd->swpCreated);
  EXPECT_TRUE(kd->piping_swp);
  std::vector<std::unique_ptr<SbjData>> hits, copies;
  for (int n = 0; n < 3; ++n) {
    hits.push_back(makeHit(n));
    copies.push_back(makeHit(n));
    kd->SendSwap(hits.back().get());
  }
  kd->closeSwap();
  EXPECT_FALSE(kd->piping_swp);
  EXPECT_TRUE(kd->swp_closed.load());
  EXPECT_EQ(fs::file_size(path), 3u * kSwapRecordSize);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    SbjData& h = *hits[n];
    EXPECT_EQ(h.swpId, std::uint32_t(n));  // one sender: arrival order
    EXPECT_EQ(h.detail, nullptr);
    EXPECT_TRUE(h.QAliPos.empty());
    EXPECT_TRUE(h.SAliPos.empty());
  }
  for (int n : {2, 0, 1}) {
    SbjData& h = *hits[n];
    EXPECT_EQ(restore(*kd, h), 1);
    expectSameDetails(h, *copies[n]);
    EXPECT_EQ(h.QAliPos, trimmed(copies[n]->QAliPos));
    EXPECT_EQ(h.SAliPos, trimmed(copies[n]->SAliPos));
  }
  kd->Close();
  EXPECT_FALSE(fs::exists(path));  // this run made it, so it goes
}

TEST(SwapFile, DrainKeepsWhatTheFrontEndStillReads) {
  struct Case {
    const char* name;
    bool databaseHit;
    bool keepingCAs;
    bool cacheKept, aacKept, casKept;
  };
  const Case cases[] = {
      {"database hit", true, false, false, false, false},
      {"database hit with keeping_sbjCAs", true, true, true, false, true},
      {"subject file hit", false, false, true, true, true},
      {"subject file hit with keeping_sbjCAs", false, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    auto kd = swapRecord(dir / "s.swp");
    kd->keeping_sbjCAs = c.keepingCAs;
    kd->PipingSwap();
    auto h = makeHit(1);
    dbFilePointers fps;
    if (c.databaseHit) h->dbFps = &fps;
    kd->SendSwap(h.get());
    kd->closeSwap();
    ASSERT_EQ(h->memCache != nullptr, c.cacheKept);
    if (h->memCache) {
      EXPECT_TRUE(h->memCache->_SbjKorvuSeq.empty());
      EXPECT_TRUE(h->memCache->_SbjSseSeq.empty());
      EXPECT_EQ(!h->memCache->_SbjAacSeq.empty(), c.aacKept);
      EXPECT_EQ(!h->memCache->SbjCAs.empty(), c.casKept);
    }
    kd->Close();
  }
}

TEST(SwapFile, WithoutSwapFileRestoreDoesNothing) {
  KorvuData kd;
  kd.curTdb = std::make_shared<tdbData>();
  auto h = makeHit(3);
  h->detail.reset();
  h->QAliPos = {1};
  EXPECT_EQ(restore(kd, *h), 0);
  EXPECT_EQ(h->detail, nullptr);
  EXPECT_EQ(h->QAliPos, zu::Ints{1});
}

TEST(SwapFile, UnusablePathsKeepDetailsInMemory) {
  struct Case {
    const char* name;
    std::string (*setup)(fx::TempDir&);  // gives the swap path
    const char* message;                 // prefix before the path
    bool leftInPlace;                    // the path is still there after Close
    bool used;
  };
  const Case cases[] = {
      {"folder that does not exist", [](fx::TempDir& d) { return d / "no/such/dir/s.swp"; },
       "Error: Failed to create the swap file (no such file or directory) - ", false, false},
      {"existing file with content",
       [](fx::TempDir& d) {
         fx::WriteBytes(d / "keep.txt", std::string("precious"));
         return d / "keep.txt";
       },
       "Error: The swap file already exists and is not empty - ", true, false},
      {"existing folder",
       [](fx::TempDir& d) {
         fs::create_directory(d / "adir");
         return d / "adir";
       },
       "Error: The swap file already exists and is not empty - ", true, false},
      {"existing pipe: refused without waiting for a reader",
       [](fx::TempDir& d) {
         if (::mkfifo((d / "pipe").c_str(), 0644) != 0) std::abort();
         return d / "pipe";
       },
       "Error: The swap file already exists and is not empty - ", true, false},
      {"existing empty file is used but not removed",
       [](fx::TempDir& d) {
         fx::WriteBytes(d / "empty.swp", std::string());
         return d / "empty.swp";
       },
       nullptr, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const std::string path = c.setup(dir);
    const bool wasFile = fs::is_regular_file(path);
    const std::string before = wasFile ? fx::ReadBytes(path) : std::string();
    auto kd = swapRecord(path);
    kd->PipingSwap();
    EXPECT_EQ(kd->using_swp, c.used);
    EXPECT_EQ(kd->discarding_details, c.used);  // unused: finalization keeps details
    EXPECT_EQ(kd->errMsg, c.message ? std::string(c.message) + path : std::string());
    auto h = makeHit(4);
    kd->SendSwap(h.get());
    kd->closeSwap();
    EXPECT_EQ(h->detail == nullptr, c.used);
    EXPECT_EQ(restore(*kd, *h), c.used ? 1 : 0);
    ASSERT_NE(h->detail, nullptr);
    kd->Close();
    EXPECT_EQ(fs::exists(path), c.leftInPlace);
    if (wasFile && !c.used) {
      EXPECT_EQ(fx::ReadBytes(path), before);
    }
  }
}

// A record that cannot be read back whole fails the restore with one message and
// leaves the hit as it was: never a hit with zero scores.
TEST(SwapFile, RecordThatCannotBeReadBackIsAnError) {
  struct Case {
    const char* name;
    void (*spoil)(KorvuData&, SbjData&, const std::string& path);
  };
  const Case cases[] = {
      {"no descriptor to read from",
       [](KorvuData& kd, SbjData&, const std::string&) {
         kd._SwpFp.reset();
       }},
      {"record beyond the end of the file", [](KorvuData&, SbjData& h, const std::string&) { h.swpId = 7; }},
      {"file cut short behind the run's back",
       [](KorvuData&, SbjData&, const std::string& path) {
         if (::truncate(path.c_str(), 100) != 0) std::abort();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const std::string path = dir / "s.swp";
    auto kd = swapRecord(path);
    kd->PipingSwap();
    auto h = makeHit(5);
    kd->SendSwap(h.get());
    kd->closeSwap();
    ASSERT_GE(kd->_SwpFp.get(), 0);
    ASSERT_EQ(h->detail, nullptr);
    c.spoil(*kd, *h, path);
    const zu::Ints q = h->QAliPos;
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(restore(*kd, *h), -1);
      EXPECT_EQ(h->detail, nullptr);
      EXPECT_EQ(h->QAliPos, q);
    }
    EXPECT_EQ(kd->errMsg, "Error: Failed to read the swap file - " + path);  // once
    kd->Close();
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(SwapFile, WriteFailureIsReportedAndLosesNoDetail) {
  fx::TempDir dir;
  const std::string path = dir / "s.swp";
  auto kd = swapRecord(path);
  // Room for two records and a bit: the third write fails part way.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldSig = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  lim.rlim_cur = 2 * kSwapRecordSize + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  kd->PipingSwap();
  std::vector<std::unique_ptr<SbjData>> hits;
  for (int n = 0; n < 5; ++n) {
    hits.push_back(makeHit(n));
    kd->SendSwap(hits.back().get());
  }
  kd->closeSwap();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSig);
  EXPECT_EQ(kd->errMsg, "Error: Failed to write the swap file (file too large) - " + path);
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    SbjData& h = *hits[n];
    const bool written = n < 2;
    EXPECT_EQ(h.swpId, written ? std::uint32_t(n) : kNoSwapRecord);
    EXPECT_EQ(h.detail == nullptr, written);
    EXPECT_EQ(restore(*kd, h), 1);
    auto want = makeHit(n);
    expectSameDetails(h, *want);
    EXPECT_EQ(h.QAliPos, written ? trimmed(want->QAliPos) : want->QAliPos);
  }
  kd->Close();
}

// Aligned residues of a bitset, ascending: what the front end pairs up.
std::vector<int> alignedResidues(const zu::Ints& b) {
  std::vector<int> r;
  for (std::size_t j = 0; j < b.size(); ++j)
    for (int k = 0; k < 8; ++k)
      if (b[j] & (1u << k)) r.push_back(int(8 * j) + k);
  return r;
}

// A record holds residues 0..511: a hit aligned beyond keeps its bitsets in memory and
// comes back whole; every other hit still gives its bitsets up.
TEST(SwapFile, HitsAlignedPastTheRecordKeepTheirBitsets) {
  struct Case {
    const char* name;
    zu::Ints q, s;
    bool kept;
  };
  const Case cases[] = {
      {"subject aligned at residue 700", bitsetOf({3, 200, 400}, 64), bitsetOf({0, 511, 700}, 89), true},
      {"query aligned at residue 512", bitsetOf({100, 300, 512}, 90), bitsetOf({5, 6, 7}, 40), true},
      {"both long, self-hit of 711 residues", zu::Ints(89, 0xFF), zu::Ints(89, 0xFF), true},
      {"long bitsets, nothing aligned from 512", bitsetOf({0, 100, 511}, 89), bitsetOf({1, 2, 3}, 89), false},
      {"residue 511 the last aligned", bitsetOf({511}, 64), bitsetOf({480}, 64), false},
  };
  fx::TempDir dir;
  const std::string path = dir / "s.swp";
  auto kd = swapRecord(path);
  kd->PipingSwap();
  std::vector<std::unique_ptr<SbjData>> hits;
  for (const Case& c : cases) {
    hits.push_back(makeHit(int(hits.size())));
    hits.back()->QAliPos = c.q;
    hits.back()->SAliPos = c.s;
    kd->SendSwap(hits.back().get());
  }
  kd->closeSwap();
  // Every hit has its record, kept bitsets or not.
  EXPECT_EQ(fs::file_size(path), std::size(cases) * kSwapRecordSize);
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    SbjData& h = *hits[n];
    EXPECT_EQ(h.swpId, std::uint32_t(n));
    EXPECT_EQ(h.detail, nullptr);  // the detail is whole in the record either way
    EXPECT_EQ(h.QAliPos.empty(), !c.kept);
    EXPECT_EQ(h.SAliPos.empty(), !c.kept);
    // Restored twice, as a second pass over the hits would: the same each time.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      EXPECT_EQ(restore(*kd, h), 1);
      expectSameDetails(h, *makeHit(int(n)));
      EXPECT_EQ(h.QAliPos, c.kept ? c.q : trimmed(c.q));
      EXPECT_EQ(h.SAliPos, c.kept ? c.s : trimmed(c.s));
      EXPECT_EQ(alignedResidues(h.QAliPos), alignedResidues(c.q));
      EXPECT_EQ(alignedResidues(h.SAliPos), alignedResidues(c.s));
      h.ClearSwapData();
    }
  }
  kd->Close();
}

// A real chain of 711 residues searched against itself and another chain: its
// self-hit aligns every residue, and the swap file changes nothing the front end reads.
TEST(SwapFile, LongChainSearchIsTheSameWithTheSwapFile) {
  const std::string qry = srch::Data("5o3u_A.pdb.gz");
  const std::string other = srch::Data("globins/d1asha_");
  fx::TempDir dir;
  ASSERT_EQ(fx::BuildDb(dir / "db", {other, qry}, 100, false), "");
  struct Source {
    const char* name;
    std::vector<std::string> sbjs;
    std::string db;
  };
  const Source sources[] = {{"subject files", {qry, other}, ""}, {"database", {}, dir / "db"}};
  int run = 0;
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    const zu::SettingsMap base = srch::FrontSettings();
    const srch::SearchView plain = srch::RunView(qry, src.sbjs, src.db, base);
    ASSERT_EQ(plain.errMsg, "");
    ASSERT_FALSE(plain.hits.empty());
    const srch::HitView& self = plain.hits[0];
    ASSERT_EQ(self.sbjSize, 711);
    EXPECT_EQ(self.aliSize, 711);
    EXPECT_EQ(self.iden, 711);
    EXPECT_EQ(srch::popcount(self.qAli), 711);
    EXPECT_EQ(srch::popcount(self.sAli), 711);
    for (std::int64_t threads : {1, 3}) {
      SCOPED_TRACE(threads);
      const std::string swp = dir / ("run" + std::to_string(run++) + ".swp");
      const srch::SearchView swapped = srch::RunView(
          qry, src.sbjs, src.db, srch::With(base, {{"swpFile", swp}, {"numThreads", threads}}));
      srch::ExpectSameView(swapped, plain);
      EXPECT_FALSE(fs::exists(swp));
    }
  }
}

// Many finalization workers send at once, more hits than the queue holds.
TEST(SwapFile, ConcurrentSendersGetDistinctRecords) {
  fx::TempDir dir;
  const std::string path = dir / "s.swp";
  auto kd = swapRecord(path);
  kd->PipingSwap();
  constexpr int kThreads = 8, kEach = 1000;
  std::vector<std::unique_ptr<SbjData>> hits;
  for (int n = 0; n < kThreads * kEach; ++n) hits.push_back(makeHit(n));
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        for (int i = t; i < kThreads * kEach; i += kThreads) kd->SendSwap(hits[i].get());
      });
  }
  kd->closeSwap();
  EXPECT_EQ(kd->swpId_last, std::uint32_t(kThreads * kEach));
  EXPECT_EQ(fs::file_size(path), std::uintmax_t(kThreads * kEach) * kSwapRecordSize);
  std::set<std::uint32_t> ids;
  for (auto& h : hits) ids.insert(h->swpId);
  EXPECT_EQ(ids.size(), hits.size());
  EXPECT_EQ(*ids.rbegin(), std::uint32_t(kThreads * kEach - 1));
  // Restoring on several threads at once, each hit its own record.
  std::vector<std::jthread> readers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (int n = t; n < kThreads * kEach; n += 4) {
        SbjData& h = *hits[n];
        SwapRecord rec{};
        if (zu::ReadAt(kd->_SwpFp.get(), rec.data(), rec.size(), std::int64_t(h.swpId) * 192) != std::int64_t(rec.size()))
          ++mismatches;
        SbjData back;
        restoreFromSwapRecord(rec, back);
        if (back.detail->tmSbj != 0.5f + float(n)) ++mismatches;
      }
    });
  readers.clear();
  EXPECT_EQ(mismatches.load(), 0);
  kd->Close();
}

// A second run on a swap path that a first run holds is refused before it writes
// anything, whether the first run created the file or uses the user's empty one; the
// first run's records stay whole, and once it is closed the path serves again.
TEST(SwapFile, PathHeldByAnotherRunIsRefused) {
  const std::string qry = srch::Data("1A8O.pdb");
  const std::vector<std::string> sbjs{qry, srch::Data("1A8O.cif")};
  for (const bool userFile : {false, true}) {
    SCOPED_TRACE(userFile ? "user's empty file" : "file the first run created");
    fx::TempDir dir;
    const std::string path = dir / "s.swp";
    if (userFile) fx::WriteBytes(path, std::string());
    auto first = swapRecord(path);
    first->PipingSwap();
    ASSERT_TRUE(first->using_swp);
    auto h = makeHit(2);
    first->SendSwap(h.get());
    EXPECT_EQ(SwapReservation().Take(path), SwapPathState::InUse);
    const std::string inUse = std::string(kSwapInUseText) + path;
    // The engine's own open, as a run that passed its check a moment earlier.
    auto second = swapRecord(path);
    second->PipingSwap();
    EXPECT_FALSE(second->using_swp);
    ASSERT_NE(second->cSwap, nullptr);
    EXPECT_TRUE(second->cSwap->refused);
    EXPECT_EQ(second->errMsg, inUse);
    second->Close();
    // A whole search on the held path stops before its stages.
    const srch::SearchView v = srch::RunView(qry, sbjs, "", srch::With(srch::FrontSettings(), {{"swpFile", path}}));
    EXPECT_EQ(v.errMsg, inUse);
    EXPECT_FALSE(v.searchRan);
    EXPECT_TRUE(v.hits.empty());
    ASSERT_TRUE(fs::exists(path));
    first->closeSwap();
    EXPECT_EQ(fs::file_size(path), kSwapRecordSize);
    EXPECT_EQ(restore(*first, *h), 1);
    expectSameDetails(*h, *makeHit(2));
    first->Close();
    EXPECT_EQ(fs::exists(path), userFile);
    EXPECT_EQ(SwapReservation().Take(path), SwapPathState::Usable);
    EXPECT_EQ(fs::exists(path), userFile);  // let go again at once
    auto third = swapRecord(path);
    third->PipingSwap();
    EXPECT_TRUE(third->using_swp);
    EXPECT_EQ(third->errMsg, "");
    third->Close();
  }
}

// A lock the system refuses (an NFS mount without its lock service, an I/O error)
// refuses the run, with the system's reason, and leaves the path as it was found: a
// file the run made is gone, a user's empty file stays. A lock call that a signal
// interrupts is tried again.
TEST(SwapFile, ALockTheSystemRefusesRefusesTheRun) {
  const std::string qry = srch::Data("1A8O.pdb");
  const std::vector<std::string> sbjs = {qry, srch::Data("1A8O.cif")};
  static int fail = 0, interruptions = 0;
  zu::PlaceCalls& sys = zu::PlaceSystemCalls();
  const zu::PlaceCalls saved = sys;
  sys.setlk = [](int fd, struct flock* lk) {
    if (interruptions > 0) {
      --interruptions;
      errno = EINTR;
      return -1;
    }
    if (fail != 0) {
      errno = fail;
      return -1;
    }
    return ::fcntl(fd, F_OFD_SETLK, lk);
  };
  for (const bool userFile : {false, true}) {
    SCOPED_TRACE(userFile ? "user's empty file" : "a new file");
    fx::TempDir dir;
    const std::string path = dir / "s.swp";
    if (userFile) fx::WriteBytes(path, std::string());
    fail = ENOLCK;
    SwapReservation reserved;
    EXPECT_EQ(reserved.Take(path), SwapPathState::LockFailed);
    EXPECT_EQ(reserved.LockError(), ENOLCK);
    EXPECT_EQ(reserved.Fd(), -1);
    EXPECT_EQ(fs::exists(path), userFile);
    const std::string refused = "Error: The swap file cannot be locked (no locks available) - " + path;
    EXPECT_EQ(SwapLockFailedText(path, ENOLCK), refused);
    auto kd = swapRecord(path);
    kd->PipingSwap();
    EXPECT_FALSE(kd->using_swp);
    ASSERT_NE(kd->cSwap, nullptr);
    EXPECT_TRUE(kd->cSwap->refused);
    EXPECT_EQ(kd->errMsg, refused);
    kd->Close();
    fail = EIO;
    const srch::SearchView v = srch::RunView(qry, sbjs, "", srch::With(srch::FrontSettings(), {{"swpFile", path}}));
    EXPECT_EQ(v.errMsg, SwapLockFailedText(path, EIO));
    EXPECT_FALSE(v.searchRan);
    EXPECT_EQ(fs::exists(path), userFile);
    if (userFile) {
      EXPECT_EQ(fs::file_size(path), 0u);
    }

    fail = 0;
    interruptions = 3;
    ASSERT_EQ(reserved.Take(path), SwapPathState::Usable);
    EXPECT_EQ(interruptions, 0);
    EXPECT_EQ(reserved.LockError(), 0);
    EXPECT_TRUE(zu::RunLockHeldAt(AT_FDCWD, path));
    reserved.Release();
    EXPECT_EQ(fs::exists(path), userFile);
  }
  sys = saved;
}

// A run whose swap file was removed while it ran, and whose path another run has taken
// for its own file since, leaves that file alone at its end: the other run keeps its
// file, which still keeps a third run off the path, and removes it at its own end.
TEST(SwapFile, RunRemovesOnlyItsOwnFile) {
  fx::TempDir dir;
  const std::string path = dir / "s.swp";
  auto first = swapRecord(path);
  first->PipingSwap();
  ASSERT_TRUE(first->using_swp);
  ASSERT_TRUE(fs::remove(path));
  auto second = swapRecord(path);
  second->PipingSwap();
  ASSERT_TRUE(second->using_swp);
  auto h = makeHit(3);
  second->SendSwap(h.get());
  first->Close();
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(SwapReservation().Take(path), SwapPathState::InUse);
  second->closeSwap();
  EXPECT_EQ(fs::file_size(path), kSwapRecordSize);
  EXPECT_EQ(restore(*second, *h), 1);
  expectSameDetails(*h, *makeHit(3));
  second->Close();
  EXPECT_FALSE(fs::exists(path));
}

// The swap path let go at the end (by Close, or by a reservation no search took) with
// the removal of the run's file or the emptying of the user's failing: the file stays,
// and the failure is named with the system's reason, its path escaped; an interrupted
// call is tried again. A file already gone or replaced is no failure: nothing of the
// run's is left there, and the call is never made.
TEST(SwapFile, FileThatCannotBeLetGoIsNamed) {
  enum Meddle { kNone, kGone, kReplaced };  // what becomes of the path before the end
  struct Case {
    const char* name;
    bool userFile;
    bool reservation;   // let go by a reservation no search took, else by Close
    int fault;          // the clean-up call fails with it ...
    int times;          // ... this many times (-1: every time)
    int asked;          // tries of the call
    const char* message;  // before the path; nullptr for none
    const char* file = "s.swp";
    const char* shown = "s.swp";  // the file name as the message shows it
    Meddle meddle = kNone;
  };
  const Case cases[] = {
      {"removal fails", false, false, EIO, -1, 1, "Error: Failed to remove the swap file (input/output error) - "},
      {"removal fails, a line feed in the name", false, false, EIO, -1, 1,
       "Error: Failed to remove the swap file (input/output error) - ", "a\nb.swp", "a\\x0Ab.swp"},
      {"removal interrupted once", false, false, EINTR, 1, 2, nullptr},
      {"emptying fails", true, false, EIO, -1, 1, "Error: Failed to empty the swap file (input/output error) - "},
      {"emptying interrupted once", true, false, EINTR, 1, 2, nullptr},
      {"removal by a reservation fails", false, true, EACCES, -1, 1,
       "Error: Failed to remove the swap file (permission denied) - "},
      {"removal by a reservation interrupted once", false, true, EINTR, 1, 2, nullptr},
      {"emptying by a reservation fails", true, true, EIO, -1, 1,
       "Error: Failed to empty the swap file (input/output error) - "},
      {"file removed meanwhile", false, false, EIO, -1, 0, nullptr, "s.swp", "s.swp", kGone},
      {"another run's file there since", false, false, EIO, -1, 0, nullptr, "s.swp", "s.swp", kReplaced},
  };
  static int fault = 0, times = 0, asked = 0;
  struct Unhook {
    ~Unhook() { swapCleanUpFault = nullptr; }
  } unhook;
  swapCleanUpFault = [] {
    ++asked;
    if (times == 0) return 0;
    if (times > 0) --times;
    return fault;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const std::string path = dir / c.file;
    if (c.userFile) fx::WriteBytes(path, std::string());
    fault = c.fault;
    times = c.times;
    asked = 0;
    std::string message;
    if (c.reservation) {
      SwapReservation reserved;
      ASSERT_EQ(reserved.Take(path), SwapPathState::Usable);
      ASSERT_EQ(::write(reserved.Fd(), "records", 7), 7);
      message = reserved.Release();
    } else {
      auto kd = swapRecord(path);
      kd->PipingSwap();
      ASSERT_TRUE(kd->using_swp);
      auto h = makeHit(2);
      kd->SendSwap(h.get());
      kd->closeSwap();
      ASSERT_EQ(fs::file_size(path), kSwapRecordSize);
      if (c.meddle != kNone) {
        ASSERT_TRUE(fs::remove(path));
        if (c.meddle == kReplaced) fx::WriteBytes(path, std::string("another run's"));
      }
      kd->Close();
      message = kd->errMsg;
      EXPECT_EQ(kd->cSwap->letGoFailed, c.message != nullptr);
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(message, c.message ? c.message + dir.path() + "/" + c.shown : std::string());
    const std::uintmax_t written = c.reservation ? 7 : kSwapRecordSize;
    if (c.meddle == kReplaced) {
      EXPECT_EQ(fx::ReadBytes(path), "another run's");
    } else if (c.message) {
      // Left as the run wrote it, with no lock on it: the next run on the path is refused.
      ASSERT_TRUE(fs::exists(path));
      EXPECT_EQ(fs::file_size(path), written);
      EXPECT_EQ(SwapReservation().Take(path), SwapPathState::NotEmpty);
    } else {
      EXPECT_EQ(fs::exists(path), c.userFile);
      if (c.userFile) {
        EXPECT_EQ(fs::file_size(path), 0u);
      }
    }
  }
}

// The swap file's messages show a control byte of its path as text, never raw: a line
// feed in a name would otherwise split the message and start a line of its own.
TEST(SwapFile, MessagesShowControlBytesOfThePathAsText) {
  enum Found { kNothing, kContent, kHeld };  // at the path before the run
  struct Case {
    const char* name;
    const char* file;   // under the test's folder
    const char* shown;  // as the message shows it
    Found found;
    const char* message;  // before the path
  };
  const Case cases[] = {
      {"no folder to make it in", "a\nb/s.swp", "a\\x0Ab/s.swp", kNothing,
       "Error: Failed to create the swap file (no such file or directory) - "},
      {"a file with content", "k\te.swp", "k\\x09e.swp", kContent,
       "Error: The swap file already exists and is not empty - "},
      {"held by another run", "u\x1b[2J.swp", "u\\x1B[2J.swp", kHeld,
       "Error: The swap file is in use by another run - "},
      {"a record cut short", "r\n.swp", "r\\x0A.swp", kNothing, "Error: Failed to read the swap file - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const std::string path = dir / c.file;
    const std::string want = c.message + dir.path() + "/" + c.shown;
    if (c.found != kNothing) fx::WriteBytes(path, std::string(c.found == kContent ? "precious" : ""));
    std::optional<korvu_test::LockHolder> other;
    if (c.found == kHeld) {
      other.emplace(path, [](int fd) { return zu::TakeRunLock(fd) == zu::RunLock::Taken; });
      ASSERT_TRUE(other->taken);
    }
    auto kd = swapRecord(path);
    kd->PipingSwap();
    if (kd->using_swp) {
      auto h = makeHit(1);
      kd->SendSwap(h.get());
      kd->closeSwap();
      ASSERT_EQ(::truncate(path.c_str(), 100), 0);
      EXPECT_EQ(restore(*kd, *h), -1);
    }
    EXPECT_EQ(kd->errMsg, want);
    kd->Close();
  }
  EXPECT_EQ(SwapLockFailedText("a\nb.swp", ENOLCK),
            "Error: The swap file cannot be locked (no locks available) - a\\x0Ab.swp");
}

// A swap file taken before the search (as the front end's check takes it) is the file
// the search uses: PipingSwap opens nothing again, the search's Close lets it go, and
// the reservation going later touches nothing, not even a file another run has put at
// the path since.
TEST(SwapFile, ReservedFileIsTheSearchsOwn) {
  for (const bool userFile : {false, true}) {
    SCOPED_TRACE(userFile ? "user's empty file" : "file the reservation made");
    fx::TempDir dir;
    const std::string path = dir / "s.swp";
    if (userFile) fx::WriteBytes(path, std::string());
    SwapReservation reserved;
    ASSERT_EQ(reserved.Take(path), SwapPathState::Usable);
    const std::optional<zu::FileId> id = zu::IdOfFd(reserved.Fd());
    ASSERT_TRUE(id);
    EXPECT_EQ(zu::IdOfPath(path), id);
    EXPECT_TRUE(zu::RunLockHeldAt(AT_FDCWD, path));
    auto kd = swapRecord(path);
    kd->PipingSwap();
    ASSERT_TRUE(kd->using_swp);
    EXPECT_EQ(kd->errMsg, "");
    EXPECT_EQ(kd->swpCreated, !userFile);
    EXPECT_EQ(zu::IdOfFd(kd->cSwap->holdFd.get()), id);
    EXPECT_EQ(reserved.Fd(), -1);  // the search has it
    auto h = makeHit(5);
    kd->SendSwap(h.get());
    kd->closeSwap();
    EXPECT_EQ(restore(*kd, *h), 1);
    expectSameDetails(*h, *makeHit(5));
    kd->Close();
    EXPECT_EQ(fs::exists(path), userFile);
    if (!userFile) fx::WriteBytes(path, std::string("another run's"));
    reserved.Release();
    EXPECT_EQ(fx::ReadBytes(path), userFile ? "" : "another run's");
  }
}

// A reservation no search took lets the path go as it found it: the file it made is
// removed, a user's empty file stays, and a file put at the path meanwhile (its own was
// removed) is left alone.
TEST(SwapFile, ReservationNoSearchTookLeavesThePathAsFound) {
  struct Case {
    const char* name;
    bool userFile;
    bool replaced;  // its file removed and another put there while it held it
    bool exists;    // after the reservation ends
  };
  const Case cases[] = {
      {"file it made", false, false, false},
      {"user's empty file", true, false, true},
      {"file it made, replaced meanwhile", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const std::string path = dir / "s.swp";
    if (c.userFile) fx::WriteBytes(path, std::string());
    {
      SwapReservation reserved;
      ASSERT_EQ(reserved.Take(path), SwapPathState::Usable);
      EXPECT_EQ(SwapReservation().Take(path), SwapPathState::InUse);
      if (c.replaced) {
        ASSERT_TRUE(fs::remove(path));
        fx::WriteBytes(path, std::string("kept"));
      }
    }
    EXPECT_EQ(fs::exists(path), c.exists);
    if (c.replaced) {
      EXPECT_EQ(fx::ReadBytes(path), "kept");
    }
    if (c.userFile) {
      EXPECT_EQ(fs::file_size(path), 0u);
    }
  }
}

// Two runs taking one swap path over and over, each holding it a moment (the check's
// reservation, or the engine's own open): a run either holds the file its path names
// or is refused as the other's, never "cannot be made" nor left without a swap file,
// and the two never hold it at once. A run that found the other's file there could
// open it just before it was removed, or fail to open it once it was gone.
TEST(SwapFile, TwoRunsOnOnePathEitherHoldItOrAreRefused) {
  for (const bool reserve : {true, false}) {
    SCOPED_TRACE(reserve ? "taken by the check" : "taken by the engine");
    fx::TempDir dir;
    const std::string path = dir / "s.swp";
    std::atomic<int> holders{0}, overlaps{0}, wrong{0}, held{0}, refused{0};
    std::vector<std::string> faults;
    std::mutex faultsMutex;
    auto run = [&] {
      for (int i = 0; i < 1500; ++i) {
        SwapReservation reserved;
        if (reserve) {
          const SwapPathState s = reserved.Take(path);
          if (s == SwapPathState::InUse) {
            ++refused;
            continue;
          }
          if (s != SwapPathState::Usable) {
            ++wrong;
            continue;
          }
        }
        auto kd = swapRecord(path);
        kd->PipingSwap();
        if (kd->using_swp) {
          if (holders.fetch_add(1) != 0) ++overlaps;
          if (zu::IdOfPath(path) != zu::IdOfFd(kd->cSwap->holdFd.get())) ++wrong;
          ++held;
          holders.fetch_sub(1);
        } else if (kd->cSwap && kd->cSwap->refused && !reserve) {
          ++refused;
        } else {
          ++wrong;
          const std::lock_guard lock(faultsMutex);
          if (faults.size() < 3) faults.push_back(kd->errMsg);
        }
        kd->Close();
      }
    };
    {
      std::jthread a(run), b(run);
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrong.load(), 0) << (faults.empty() ? std::string() : faults.front());
    EXPECT_GT(held.load(), 0);
    EXPECT_EQ(held.load() + refused.load(), 3000);
    EXPECT_FALSE(fs::exists(path));
  }
}

// Two searches at once with one swap path: the one that comes second is refused with a
// message and status 1 before its search, and the first reports every hit whole (each
// subject is a copy of the query, so every hit is an identical match).
TEST(SwapFile, TwoProgramsOnOneSwapPath) {
  const std::string& bin = korvu_test::Korvu2Program();
  if (!fs::exists(bin)) GTEST_SKIP() << "program not built: " << bin;
  const std::string qry = srch::Data("5o3u_A.pdb.gz");
  fx::TempDir dir;
  fs::create_directory(dir / "s");
  constexpr int kCopies = 400;
  for (int i = 0; i < kCopies; ++i) fs::create_symlink(qry, dir / ("s/c" + std::to_string(i) + ".pdb.gz"));
  const std::string swp = dir / "shared.swp";
  // True once a run holds the file's lock: the first run's engine has it.
  auto locked = [](const std::string& path) { return zu::RunLockHeldAt(AT_FDCWD, path); };
  const std::string firstOut = dir / "first.out";
  const std::string sbjs = dir / "s";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = ::open(firstOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    ::dup2(null, 2);
    const char* argv[] = {bin.c_str(), qry.c_str(), sbjs.c_str(), "-t",   "1",         "-e",
                          "1000",      "-detail",   "3000",       "-swp", swp.c_str(), nullptr};
    ::execv(bin.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  bool held = false;
  for (int i = 0; i < 3000 && !held; ++i) {
    held = locked(swp);
    if (!held) ::usleep(5000);
  }
  ASSERT_TRUE(held);
  const korvu_test::RunResult second = korvu_test::Run(
      "'" + bin + "' '" + qry + "' '" + sbjs + "' -t 1 -e 1000 -detail 3000 -swp '" + swp + "'", dir.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "\nError: The output of -swp names a file locked by a running search - " + swp + "\n\n");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(swp));
  const std::string report = fx::ReadBytes(firstOut);
  std::size_t whole = 0, blocks = 0;
  for (std::size_t p = report.find("Seq identity"); p != std::string::npos; p = report.find("Seq identity", p + 1)) {
    ++blocks;
    whole += report.substr(p, 60).find("= 100.00 % (711/711)") != std::string::npos;
  }
  EXPECT_EQ(blocks, std::size_t(kCopies));
  EXPECT_EQ(whole, blocks);
}

}  // namespace

// A run ended by a signal while its swap file holds a record: the path is left as the
// run found it, and the signal still ends the process as it would have.
TEST(SwapFile, SignalLeavesThePathAsFound) {
  struct Case {
    const char* name;
    int sig;
    bool userFile;       // the user's empty file, else one the run creates
    bool ignoringFirst;  // the signal was ignored before the run: it stays ignored
    bool beforeSearch = false;  // the file is only reserved: the check took it, no search yet
  };
  const Case cases[] = {
      {"SIGTERM, created file", SIGTERM, false, false},
      {"SIGINT, created file", SIGINT, false, false},
      {"SIGTERM, user's empty file", SIGTERM, true, false},
      {"SIGINT, user's empty file", SIGINT, true, false},
      {"ignored SIGINT, created file", SIGINT, false, true},
      {"SIGHUP, created file", SIGHUP, false, false},
      {"SIGHUP, user's empty file", SIGHUP, true, false},
      {"ignored SIGHUP, user's empty file", SIGHUP, true, true},
      {"SIGTERM between the check and the search, created file", SIGTERM, false, false, true},
      {"SIGHUP between the check and the search, user's empty file", SIGHUP, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const std::string path = dir / "s.swp";
    if (c.userFile) fx::WriteBytes(path, std::string());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      ::signal(c.sig, c.ignoringFirst ? SIG_IGN : SIG_DFL);
      if (c.beforeSearch) {
        SwapReservation reserved;
        const char ok = reserved.Take(path) == SwapPathState::Usable && fs::exists(path) ? 'y' : 'n';
        const sigset_t let = korvu_test::HoldSignals();
        if (::write(ready[1], &ok, 1) != 1) ::_exit(3);
        korvu_test::AwaitEnd(let, "the signal that ends the run");
      }
      auto kd = swapRecord(path);
      kd->PipingSwap();
      auto h = makeHit(1);
      kd->SendSwap(h.get());
      kd->closeSwap();  // the record is on disk
      const char ok = fs::file_size(path) == kSwapRecordSize ? 'y' : 'n';
      const sigset_t let = korvu_test::HoldSignals();
      if (::write(ready[1], &ok, 1) != 1) ::_exit(3);
      korvu_test::AwaitEnd(let, "the signal that ends the run");
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, 'y');
    ASSERT_EQ(::kill(pid, c.sig), 0);
    if (c.ignoringFirst) {
      // Still running with its file; a signal it does not ignore ends it.
      ::usleep(100000);
      int status = 0;
      EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
      EXPECT_TRUE(fs::exists(path));
      EXPECT_EQ(fs::file_size(path), kSwapRecordSize);
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.ignoringFirst ? SIGTERM : c.sig);
    if (c.userFile) {
      ASSERT_TRUE(fs::exists(path));
      EXPECT_EQ(fs::file_size(path), 0u);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

// An ending signal at the last moment of the let-go, once the file is removed or
// emptied and while the guard is still armed: the signal still ends the process, and the
// path is left as found, also by a handler that finds another run's file there by then.
// Were the guard disarmed first, the signal would end the run with the file in place.
TEST(SwapFile, SignalAsThePathIsLetGoLeavesItAsFound) {
  struct Case {
    const char* name;
    int sig;
    bool userFile;         // the user's empty file, else one the run creates
    bool reservation;      // let go by a reservation no search took, else by Close
    bool replaced = false;  // another run's file at the path by the signal
  };
  const Case cases[] = {
      {"SIGINT, created file", SIGINT, false, false},
      {"SIGTERM, created file", SIGTERM, false, false},
      {"SIGHUP, created file", SIGHUP, false, false},
      {"SIGINT, user's empty file", SIGINT, true, false},
      {"SIGTERM, user's empty file", SIGTERM, true, false},
      {"SIGHUP, user's empty file", SIGHUP, true, false},
      {"SIGTERM, created file, reservation", SIGTERM, false, true},
      {"SIGINT, user's empty file, reservation", SIGINT, true, true},
      {"SIGHUP, created file, another run's there since", SIGHUP, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const std::string path = dir / "s.swp";
    if (c.userFile) fx::WriteBytes(path, std::string());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(c.sig, SIG_DFL);
      swapLetGoHook = [&] {
        if (c.replaced) fx::WriteBytes(path, std::string("another run's"));
        ::raise(c.sig);
      };
      if (c.reservation) {
        SwapReservation reserved;
        if (reserved.Take(path) != SwapPathState::Usable || ::write(reserved.Fd(), "records", 7) != 7) ::_exit(3);
        reserved.Release();
        ::_exit(4);  // the signal did not end it
      }
      auto kd = swapRecord(path);
      kd->PipingSwap();
      auto h = makeHit(1);
      kd->SendSwap(h.get());
      kd->closeSwap();
      if (fs::file_size(path) != kSwapRecordSize) ::_exit(3);
      kd->Close();
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.sig);
    if (c.replaced) {
      EXPECT_EQ(fx::ReadBytes(path), "another run's");
    } else if (c.userFile) {
      ASSERT_TRUE(fs::exists(path));
      EXPECT_EQ(fs::file_size(path), 0u);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

// A second ending signal while the first one's handler cleans up, on another thread or
// on the handler's own: it waits, the path is left as found, and the run ends by the
// first. Were the second handler to act beside the first, it would end the run by
// itself while the first still cleans up.
namespace {
namespace overlap {
int g_second = 0;
bool g_sameThread = false;
std::atomic<pid_t> g_other{0};  // a thread that takes the signals the handler holds back
std::atomic<bool> g_sent{false};

// The guard's hook: the first handler's clean-up sends the second signal; a second
// clean-up ends the run with status 6.
void sendSecond() {
  if (g_sent.exchange(true)) ::_exit(6);
  if (g_sameThread) {
    ::raise(g_second);  // held back till the handler ends
    return;
  }
  ::syscall(SYS_tgkill, ::getpid(), g_other.load(), g_second);
  korvu_test::WaitUntilOrEnd([] { return zu::EndingSignalActions::Waiting() != 0; }, "the second signal's handler");
}
}  // namespace overlap
}  // namespace

TEST(SwapFile, OverlappingSignalsCleanUpOnceAndEndTheRunByTheFirst) {
  struct Case {
    const char* name;
    int first, second;
    bool sameThread;
    bool userFile;  // the user's empty file, else one the run creates
  };
  const Case cases[] = {
      {"SIGINT, then SIGTERM, created file", SIGINT, SIGTERM, false, false},
      {"SIGTERM, then SIGINT, user's empty file", SIGTERM, SIGINT, false, true},
      {"SIGINT twice, created file", SIGINT, SIGINT, false, false},
      // SIGHUP comes before SIGTERM among signals waiting in one thread.
      {"SIGTERM, then SIGHUP on the same thread, user's empty file", SIGTERM, SIGHUP, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const std::string path = dir / "s.swp";
    if (c.userFile) fx::WriteBytes(path, std::string());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int sig : {c.first, c.second}) ::signal(sig, SIG_DFL);
      overlap::g_second = c.second;
      overlap::g_sameThread = c.sameThread;
      overlap::g_other = korvu_test::StartSignalTaker();
      auto kd = swapRecord(path);
      kd->PipingSwap();
      auto h = makeHit(1);
      kd->SendSwap(h.get());
      kd->closeSwap();
      if (fs::file_size(path) != kSwapRecordSize) ::_exit(3);
      swapSignalHook = overlap::sendSecond;
      ::raise(c.first);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.first);
    if (c.userFile) {
      ASSERT_TRUE(fs::exists(path));
      EXPECT_EQ(fs::file_size(path), 0u);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

// The handlers are the run's only while a swap file is in use.
TEST(SwapFile, SignalHandlersAreRestoredAtClose) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  fx::TempDir dir;
  auto kd = swapRecord(dir / "s.swp");
  kd->PipingSwap();
  struct sigaction during {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &during), 0);
  EXPECT_NE(during.sa_handler, before.sa_handler);
  kd->Close();
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // A path that could not be used installs nothing.
  auto refused = swapRecord(dir / "no/such/dir/s.swp");
  refused->PipingSwap();
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &during), 0);
  EXPECT_EQ(during.sa_handler, before.sa_handler);
  refused->Close();
}

// The user's empty swap file is empty again after each search, so the same -swp
// serves the next run.
TEST(SwapFile, UsersEmptyFileServesRunAfterRun) {
  const std::string qry = srch::Data("5o3u_A.pdb.gz");
  const std::string other = srch::Data("globins/d1asha_");
  fx::TempDir dir;
  const std::string swp = dir / "mine.swp";
  fx::WriteBytes(swp, std::string());
  const zu::SettingsMap settings = srch::With(srch::FrontSettings(), {{"swpFile", swp}});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const srch::SearchView v = srch::RunView(qry, {qry, other}, "", settings);
    EXPECT_EQ(v.errMsg, "");
    EXPECT_FALSE(v.hits.empty());
    ASSERT_TRUE(fs::exists(swp));
    EXPECT_EQ(fs::file_size(swp), 0u);
  }
}


// The search program killed while its swap file is open: SIGTERM and SIGINT end it as
// they would, and the path is left as the run found it. A search of a long chain
// against hundreds of copies of itself runs for seconds after it opens the file.
TEST(SwapFile, KilledProgramLeavesThePathAsFound) {
  const std::string& bin = korvu_test::Korvu2Program();
  if (!fs::exists(bin)) GTEST_SKIP() << "program not built: " << bin;
  const std::string qry = srch::Data("5o3u_A.pdb.gz");
  fx::TempDir dir;
  fs::create_directory(dir / "s");
  for (int i = 0; i < 400; ++i) fs::create_symlink(qry, dir / ("s/c" + std::to_string(i) + ".pdb.gz"));
  // True once the process holds the file at path open (by its inode: a file made
  // unnamed and linked later shows another name in /proc).
  auto holds = [](pid_t pid, const std::string& path) {
    struct stat want {};
    if (::stat(path.c_str(), &want) != 0) return false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      struct stat got {};
      if (::stat(e.path().c_str(), &got) == 0 && got.st_dev == want.st_dev && got.st_ino == want.st_ino) return true;
    }
    return false;
  };
  struct Case {
    const char* name;
    int sig;
    bool userFile;
  };
  const Case cases[] = {
      {"SIGTERM, created file", SIGTERM, false},
      {"SIGINT, created file", SIGINT, false},
      {"SIGTERM, user's empty file", SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string swp = dir / "run.swp";
    if (c.userFile) fx::WriteBytes(swp, std::string());
    const std::string sbjs = dir / "s";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const char* argv[] = {bin.c_str(), qry.c_str(), sbjs.c_str(), "-t", "1", "-q", "-swp", swp.c_str(), nullptr};
      ::execv(bin.c_str(), const_cast<char* const*>(argv));
      ::_exit(127);
    }
    bool open = false;
    for (int i = 0; i < 3000 && !open; ++i) {
      open = holds(pid, swp);
      if (!open) ::usleep(5000);
    }
    EXPECT_TRUE(open);
    ASSERT_EQ(::kill(pid, c.sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal: " << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    if (c.userFile) {
      ASSERT_TRUE(fs::exists(swp));
      EXPECT_EQ(fs::file_size(swp), 0u);
      fs::remove(swp);
    } else {
      EXPECT_FALSE(fs::exists(swp));
    }
  }
}


// Swap paths a user may give, each with its message and status: the path and whatever
// it leads to are left as they were, and an empty file of the user's serves run after
// run.
TEST(SwapFile, ProgramSwapPathsAreLeftAsFound) {
  const std::string& bin = korvu_test::Korvu2Program();
  if (!fs::exists(bin)) GTEST_SKIP() << "program not built: " << bin;
  fx::TempDir dir;
  fx::WriteBytes(dir / "keep.swp", std::string("precious"));
  fx::WriteBytes(dir / "empty.swp", std::string());
  fs::create_directory(dir / "adir");
  fs::create_symlink("keep.swp", dir / "tokeep.swp");
  fs::create_symlink("empty.swp", dir / "toempty.swp");
  fs::create_symlink("target.swp", dir / "dangling.swp");
  // Each refusal names the option and what the file is.
  auto named = [](const std::string& what, const std::string& path) {
    return "\nError: The output of -swp names " + what + " - " + path + "\n\n";
  };
  struct Case {
    const char* swp;
    int status;
    std::string out;  // the whole report of a refused run; "" for a run that searched
    std::string err;
  };
  const Case cases[] = {
      {"keep.swp", 1, named("a file that is not empty", "keep.swp"), ""},
      {"tokeep.swp", 1, named("a file that is not empty", "tokeep.swp"), ""},
      {"adir", 1, named("a folder", "adir"), ""},
      {"no/such/s.swp", 1, named("a path where no file can be made (no such file or directory)", "no/such/s.swp"), ""},
      {"dangling.swp", 1, named("a link that leads to no file", "dangling.swp"), ""},
      {"new.swp", 0, "", ""},
      {"empty.swp", 0, "", ""},
      {"empty.swp", 0, "", ""},
      {"toempty.swp", 0, "", ""},
  };
  const std::set<std::string> before = korvu_test::Tree(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.swp);
    const korvu_test::RunResult r = korvu_test::Run("cd '" + dir.path() + "' && '" + bin + "' '" +
                                                        srch::Data("1A8O.pdb") + "' '" + srch::Data("1A8O.pdb") + "' '" +
                                                        srch::Data("1A8O.cif") +
                                                        "' -q -swp '" + c.swp + "'",
                                                    dir.path());
    EXPECT_EQ(r.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_NE(r.out.find("\n1\t"), std::string::npos) << r.out;  // hits, so records were written
    }
    EXPECT_EQ(korvu_test::Tree(dir.path()), before);
    EXPECT_EQ(fx::ReadBytes(dir / "keep.swp"), "precious");
    EXPECT_EQ(fs::file_size(dir / "empty.swp"), 0u);
  }
}

}  // namespace algos
