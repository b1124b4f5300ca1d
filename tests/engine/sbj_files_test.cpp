/*
 * Checks the loader that turns subject file paths into in-memory subjects. fileRecord builds a
 * search record whose one database lists the paths, and each test then calls setDiskSbjs, which
 * reads many files over worker threads, setDiskSbj, which reads one pairwise subject, or
 * compactValidSbjs, which closes up empty subject slots. The tests require that unreadable paths
 * are named in errMsg and skipped, that loaded subjects keep path order and the same codes for any
 * thread count, that progress counts reach stderr, and that each subject's name is its path
 * unchanged. splitLines breaks the joined messages apart again.
 */
#include "engine/sbj_files.h"

#include "engine/tdb_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "prot/codes.h"
#include "tdb/errlog.h"
#include "tdb/subject_entry.h"
#include "tdb_fixture.h"
#include "zu/init.h"

namespace algos {
namespace {

namespace fs = std::filesystem;

// A file-mode search record over the given paths, as the engine entry makes it.
std::unique_ptr<KorvuData> fileRecord(const std::vector<std::string>& paths, std::int64_t threads) {
  zu::ErrMsgLevel = 0;  // as the front end sets it before a search: readers stay quiet
  auto kd = std::make_unique<KorvuData>();
  auto t = std::make_shared<tdbData>();
  for (const std::string& p : paths) t->_SbjChainFiles.emplace_back(p.begin(), p.end());
  kd->TdbSet.push_back(t);
  // Makes the pushed database current, so curTdb, which every test reads, points at it.
  kd->setCurrentTdb(0);
  // Starts as the path count; after setDiskSbjs the tests expect it to equal the subjects actually
  // loaded, 5 of 7 paths in the first test.
  kd->numTotalSbjs = static_cast<std::int64_t>(paths.size());
  kd->numThreads = threads;
  // Lets subjects receive Korvu codes; the second test clears it to check the opposite case.
  kd->validQryKorvuSeq = true;
  return kd;
}

// Splits on the whole zu::Newline string and keeps empty pieces, so text without a separator gives
// one element and empty text gives one empty string. Example with a one-byte newline: "a" + nl +
// "b" finds it at 1, takes "a", moves pos to 2, finds none and takes the rest, "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  const std::string nl = zu::Newline;
  while (true) {
    const std::size_t next = text.find(nl, pos);
    // When no separator is left, npos as the length takes everything from pos to the end.
    out.push_back(text.substr(pos, next == std::string::npos ? next : next - pos));
    if (next == std::string::npos) return out;
    pos = next + nl.size();
  }
}

// Seven paths: the five globins with a missing file inserted at index 1 and a garbage file at
// index 4, so the garbage lands between the third and fourth globin. Each thread count runs with
// and without PSSMs.
TEST(SbjFiles, LoadsReadableFilesInPathOrderWhateverTheThreads) {
  fx::TempDir dir;
  fx::WriteBytes(dir / "garbage.pdb", std::string("not a structure\n"));
  std::vector<std::string> paths = fx::GlobinPaths();
  paths.insert(paths.begin() + 1, dir / "missing.pdb");
  paths.insert(paths.begin() + 4, dir / "garbage.pdb");
  const std::vector<std::string> good = fx::GlobinPaths();

  // Filled by the first run (one thread, no PSSM) and compared with the other five, so neither the
  // thread count nor the PSSM flag may change a subject's codes or their order.
  std::vector<zu::Bytes> firstRun;  // every subject's codes, as the first run made them
  for (std::int64_t threads : {1, 3, 8}) {
    for (bool pssm : {false, true}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + (pssm ? " pssm" : ""));
      auto kd = fileRecord(paths, threads);
      kd->making_pssm = pssm;
      testing::internal::CaptureStderr();
      kd->setDiskSbjs();
      const std::string err = testing::internal::GetCapturedStderr();
      tdbData& t = *kd->curTdb;
      EXPECT_TRUE(t.proceed.load());
      // Only the final count, after a carriage return; seven paths stay below the 500-file
      // progress step.
      EXPECT_EQ(err, "\r5\n");
      ASSERT_EQ(t.Sbjs.size(), good.size());
      EXPECT_EQ(t.numSbjs, 5);
      EXPECT_EQ(kd->numTotalSbjs, 5);
      EXPECT_TRUE(kd->using_memCache);
      EXPECT_EQ(t.SbjGroups.size(), 5u);
      // The loader consumes the path list once the subjects are built.
      EXPECT_TRUE(t._SbjChainFiles.empty());
      const std::vector<std::string> lines = splitLines(kd->errMsg);
      ASSERT_EQ(lines.size(), 2u) << kd->errMsg;
      std::vector<std::string> sorted = lines;  // workers may append in any order
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted[0],
                std::string("Failed to get PDB atoms (no such file or directory): ").append(dir / "missing.pdb"));
      EXPECT_EQ(sorted[1], std::string("Failed to get PDB atoms: ").append(dir / "garbage.pdb"));

      std::vector<zu::Bytes> run;
      for (const auto& s : t.Sbjs) {
        run.push_back(s->memCache->_SbjKorvuSeq);
        run.push_back(s->memCache->_SbjSseSeq);
        run.push_back(s->memCache->_SbjAacSeq);
        // The path bytes go in too, so a reordered subject list would also fail the comparison.
        run.push_back(zu::Bytes(s->_SbjFile.begin(), s->_SbjFile.end()));
      }
      if (firstRun.empty()) firstRun = run;
      EXPECT_EQ(run, firstRun);  // the same whatever the thread count
      double sseSum = 0, aacSum = 0;
      for (std::size_t i = 0; i < good.size(); ++i) {
        const SbjData& s = *t.Sbjs[i];
        SCOPED_TRACE(good[i]);
        EXPECT_EQ(kd->SbjFile().size(), 0u);  // no current subject set
        EXPECT_EQ(decodeSbjFile(s._SbjFile.span()), good[i]);
        ASSERT_NE(s.memCache, nullptr);
        const memCacheData& mc = *s.memCache;
        EXPECT_EQ(mc._SbjAacSeq.size(), std::size_t(s.sbjSize));
        EXPECT_EQ(mc.SbjCAs.size(), std::size_t(s.sbjSize));
        // SSE codes must be exactly those derived from the subject's own CA coordinates.
        EXPECT_EQ(mc._SbjSseSeq, prot::MakeTmSseSeq(mc.SbjCAs));
        EXPECT_EQ(s.validKorvuSeq, !mc._SbjKorvuSeq.empty());
        if (s.validKorvuSeq) {
          EXPECT_TRUE(prot::isValidKorvuSeq(mc._SbjKorvuSeq));
        }
        EXPECT_EQ(s.dbFps, nullptr);
      }
      // Sums each proportion table over all 256 byte codes.
      for (int c = 0; c < 256; ++c) {
        sseSum += t._SbjsSseProps[c];
        aacSum += t._SbjsAacProps[c];
      }
      // With PSSMs the loader fills both tables as proportions summing to one; the tolerance
      // allows for floating-point rounding.
      if (pssm) {
        EXPECT_NEAR(sseSum, 1.0, 1e-12);
        EXPECT_NEAR(aacSum, 1.0, 1e-12);
      } else {
        EXPECT_EQ(sseSum, 0.0);  // without PSSMs the proportions stay zero
        EXPECT_EQ(aacSum, 0.0);
      }
    }
  }
}

// With the query's Korvu string unusable, no subject gets Korvu codes, even with PSSMs on.
TEST(SbjFiles, UnusableQueryKorvuStringGivesNoSubjectKorvuCodes) {
  auto kd = fileRecord(fx::GlobinPaths(), 2);
  kd->validQryKorvuSeq = false;
  kd->making_pssm = true;
  testing::internal::CaptureStderr();
  kd->setDiskSbjs();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(kd->curTdb->Sbjs.size(), 5u);
  for (const auto& s : kd->curTdb->Sbjs) {
    EXPECT_FALSE(s->validKorvuSeq);
    EXPECT_TRUE(s->memCache->_SbjKorvuSeq.empty());
  }
  EXPECT_TRUE(std::isnan(kd->curTdb->_SbjsKorvuProps[1]));  // 0 / 0
}

// 1200 paths: 1197 symlinks to one small file and three missing names at 10, 600 and 1199.
// Progress lines appear at 500 and 1000 loaded subjects, and the final count is 1197.
TEST(SbjFiles, ProgressEvery500FilesAndTheFinalCount) {
  fx::TempDir dir;
  // A small real structure: the first residues of a globin.
  std::ifstream in(fx::GlobinPaths()[1]);
  std::string line, head;
  // The first sixty lines are enough for the loader to read a structure; the test expects all 1197
  // links to load.
  for (int i = 0; i < 60 && std::getline(in, line); ++i) head += line + "\n";
  fx::WriteBytes(dir / "small.pdb", head);
  std::vector<std::string> paths;
  for (int i = 0; i < 1200; ++i) {
    if (i == 10 || i == 600 || i == 1199) {
      paths.push_back(dir / fmt::format("gone{}", i));
      continue;
    }
    const std::string p = dir / fmt::format("s{}.pdb", i);
    // Symlinks let 1197 paths share one file on disk.
    fs::create_symlink(dir / "small.pdb", p);
    paths.push_back(p);
  }
  auto kd = fileRecord(paths, 4);
  testing::internal::CaptureStderr();
  kd->setDiskSbjs();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\r500"), std::string::npos) << err;
  EXPECT_NE(err.find("\r1000"), std::string::npos) << err;
  // Checks the last six bytes, the length of the final count line; the guard keeps substr from
  // starting before the beginning on shorter output.
  EXPECT_EQ(err.size() >= 6 ? err.substr(err.size() - 6) : err, "\r1197\n");
  EXPECT_EQ(kd->curTdb->Sbjs.size(), 1197u);
  // One message line per missing path.
  EXPECT_EQ(splitLines(kd->errMsg).size(), 3u);
  // Path order survives the workers: the subject after the first gap is file 11.
  EXPECT_EQ(decodeSbjFile(kd->curTdb->Sbjs[10]->_SbjFile.span()), dir / "s11.pdb");
}

// A subject file keeps its path as found, byte for byte: the texts that database entry
// names abbreviate, and a byte that is one of their codes, are no abbreviation here.
TEST(SbjFiles, SubjectNamesAreTheirPathsAsFound) {
  fx::TempDir dir;
  fs::create_directory(dir / "run.1");
  std::vector<std::string> paths;
  // Names mixing the prefixes and '@' forms that database entry names shorten, inside a folder
  // with a dot, plus one with a raw control byte; every file is a copy of the same globin.
  for (const char* n : {"SCOP_d1ubq.ent", "k@a.x.pdb", "k@b.x.pdb", "k@c.x.pdb", "k@d.x.pdb", "model.1.pdb",
                        "ranked.2.pdb", "m.3.pdb", "AF-P0CG48-F1-model_v4.pdb", "raw\x01.pdb"}) {
    paths.push_back(dir / "run.1/" + n);
    fs::copy_file(fx::GlobinPaths()[0], paths.back());
  }
  auto kd = fileRecord(paths, 3);
  testing::internal::CaptureStderr();
  kd->setDiskSbjs();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(kd->curTdb->Sbjs.size(), paths.size()) << kd->errMsg;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    // SbjFile reads the current subject, so it is set by hand for each one.
    kd->curTdb->curSbj = kd->curTdb->Sbjs[i].get();
    EXPECT_EQ(kd->SbjFile(), paths[i]);
    // The one-file pairwise loader must give the same name for the same path.
    auto one = fileRecord({paths[i]}, 1);
    ASSERT_TRUE(one->setDiskSbj());
    EXPECT_EQ(one->SbjFile(), paths[i]);
  }
}

TEST(SbjFiles, PairwiseSubject) {
  {
    auto kd = fileRecord({fx::GlobinPaths()[0]}, 1);
    EXPECT_TRUE(kd->setDiskSbj());
    ASSERT_EQ(kd->curTdb->Sbjs.size(), 1u);
    EXPECT_EQ(kd->curTdb->curSbj, kd->curTdb->Sbjs[0].get());
    EXPECT_EQ(kd->SbjFile(), fx::GlobinPaths()[0]);
    EXPECT_FALSE(kd->curTdb->proceed.load());  // raised by the pairwise loader, not here
    EXPECT_FALSE(kd->curTdb->Sbjs[0]->memCache->_SbjSseSeq.empty());
  }
  {
    // A failed pairwise load returns false, leaves no subject and sets errMsg to one line with no
    // trailing newline.
    auto kd = fileRecord({"/nonexistent/x.pdb"}, 1);
    EXPECT_FALSE(kd->setDiskSbj());
    EXPECT_TRUE(kd->curTdb->Sbjs.empty());
    EXPECT_EQ(kd->errMsg, "Failed to get PDB atoms (no such file or directory): /nonexistent/x.pdb");
  }
}

// compactValidSbjs removes null subject slots without reordering the rest; sbjSize carries each
// letter's character code as a marker.
TEST(SbjFiles, CompactValidSbjsKeepsOrder) {
  struct Case {
    const char* pattern;  // letters are subjects, '.' is an empty slot
    const char* want;
  };
  // Covers gaps inside, at either end and everywhere, and an empty list.
  const Case cases[] = {{"a.b..c", "abc"}, {"abc", "abc"}, {"..", ""}, {"", ""}, {".a", "a"}, {"a.", "a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    KorvuData kd;
    kd.curTdb = std::make_shared<tdbData>();
    for (const char* p = c.pattern; *p; ++p) {
      if (*p == '.') {
        // A default-constructed entry is a null pointer, the empty slot.
        kd.curTdb->Sbjs.emplace_back();
      } else {
        kd.curTdb->Sbjs.push_back(std::make_unique<SbjData>());
        kd.curTdb->Sbjs.back()->sbjSize = *p;
      }
    }
    kd.compactValidSbjs();
    std::string got;
    for (const auto& s : kd.curTdb->Sbjs) got.push_back(char(s->sbjSize));
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace algos
