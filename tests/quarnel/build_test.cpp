// The files of a built database, decoded and compared with what the structure reader
// gives for the same inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "prot/codes.h"
#include "prot/coords.h"
#include "prot/readers.h"
#include "quarnel/builder.h"
#include "quarnel/grouping.h"
#include "tdb/entry_name.h"
#include "tdb/layout.h"
#include "tdb/subject_entry.h"
#include "test_util.h"

namespace quarnel {
namespace {

using testing::Exists;
using testing::Gunzip;
using testing::ReadAll;
using testing::ReadLE;
using testing::TempDir;

// Joins the folder named by KORVU_TEST_DATA with a file name, so every input path is
// absolute-or-relative exactly as that folder is, and the same string is what the database stores
// as the entry's name.
std::string data(const std::string& name) { return std::string(KORVU_TEST_DATA) + "/" + name; }

// Plain and gzipped PDB and mmCIF inputs; 1A8O is given twice, as .pdb and .cif, so one entry read
// in two formats sits in the same build.
const std::vector<std::string> kInputs = {
    data("1A8O.pdb"), data("1lzh.pdb.gz"), data("1pfe.cif.gz"), data("1LCD.pdb"),
    data("1orc.pdb"), data("1A8O.cif"),    data("a_structure.pdb"),
};

// A split of -1 leaves the database whole: the build then writes only the files of "db" and no
// "db-1" set. The savingDisk flag selects the 6-byte rounded coordinates that the first test
// checks.
zu::SettingsMap settings(const std::string& db, std::int64_t threads, std::int64_t split = -1,
                         bool savingDisk = false, bool keepingOrder = false) {
  return {{"targetDb", db},
          {"numThreads", threads},
          {"subDbSize", split},
          {"savingDisk", savingDisk},
          {"keepingOrder", keepingOrder}};
}

// One decoded sub-database.
struct SubDb {
  // Entry names in stored order, decoded from the gzipped, newline-separated .ent file.
  std::vector<std::string> names;
  // Residue count of each entry, read from the front of .dat.
  std::vector<std::int16_t> sizes;
  // Group id of each entry, followed by one more value that holds the number of groups.
  std::vector<std::uint32_t> clr;
  // Per-residue streams: srt packs a 5-bit korvu code under a 3-bit SSE code, seq holds amino-acid
  // codes, and caf holds 9 or 6 coordinate bytes per residue.
  std::string srt, seq, caf;
  // Rows 0 to 2 count korvu, SSE and amino-acid codes, with the total in column 255; rows 3 to 5
  // hold each count divided by its row's total.
  std::vector<double> stats;  // 6 x 256
};

SubDb readSubDb(const std::string& base) {
  SubDb d;
  bool ok = false;
  // A failed gunzip is reported under the base name but still lets the other files be read.
  const std::string names = Gunzip(ReadAll(base + ".ent"), &ok);
  EXPECT_TRUE(ok) << base;
  // Splits on newlines; the last piece is taken even without a trailing newline, because substr
  // with lf at npos keeps the rest.
  for (std::size_t start = 0;;) {
    const std::size_t lf = names.find('\n', start);
    d.names.push_back(tdb::decodeSbjFile(std::string_view(names).substr(start, lf - start)));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  // An empty file would otherwise yield one empty name.
  if (names.empty()) d.names.clear();
  const std::string dat = ReadAll(base + ".dat");
  EXPECT_GE(dat.size(), 12288u);
  // .dat holds n int16 sizes and then 6 x 256 doubles (12288 bytes), so a 14-byte file gives n =
  // 1.
  const std::size_t n = (dat.size() - 12288) / 2;
  d.sizes = ReadLE<std::int16_t>(dat, 0, n);
  d.stats = ReadLE<double>(dat, 2 * n, 6 * 256);
  const std::string clr = ReadAll(base + ".clr");
  d.clr = ReadLE<std::uint32_t>(clr, 0, clr.size() / 4);
  d.srt = ReadAll(base + ".srt");
  d.seq = ReadAll(base + ".seq");
  d.caf = ReadAll(base + ".caf");
  return d;
}

// Compares a sub-database with the structures of `paths`, in that order.
void expectMatchesInputs(const SubDb& d, const std::vector<std::string>& paths, bool rounded) {
  ASSERT_EQ(d.names, paths);
  ASSERT_EQ(d.sizes.size(), paths.size());
  // The extra trailing value is the group count, checked after the loop.
  ASSERT_EQ(d.clr.size(), paths.size() + 1);
  std::size_t off = 0;
  // Three rows of 256 counters, laid out like the first half of stats.
  std::vector<double> counts(3 * 256, 0.0);
  SbjGrouper grouper;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    // Reads the structure again on its own, so the database is compared with an independent
    // decoding.
    const prot::StructureData s = prot::AaSeqCaTorsionAngles(paths[i]);
    const std::size_t n = s.seq.size();
    ASSERT_GT(n, 0u);
    EXPECT_EQ(d.sizes[i], static_cast<std::int16_t>(n));
    const zu::Bytes korvu = prot::MakeKorvuSeq(s.angles);
    const zu::Bytes sse = prot::MakeTmSseSeq(s.points);
    const zu::Bytes aac = prot::MakeAacSeq(s.seq);
    ASSERT_LE(off + n, d.srt.size());
    for (std::size_t r = 0; r < n; ++r) {
      const auto b = static_cast<std::uint8_t>(d.srt[off + r]);
      // Low 5 bits carry the korvu code and the top 3 bits carry the SSE code.
      ASSERT_EQ(b & 0x1F, korvu[r]) << r;
      ASSERT_EQ(b >> 5, sse[r]) << r;
      ASSERT_EQ(static_cast<std::uint8_t>(d.seq[off + r]), aac[r]) << r;
    }
    const std::size_t width = rounded ? 6 : 9;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(d.caf.data()) + off * width, n * width);
    const prot::Points pts = rounded ? prot::DecodeAtomCoords_Rounded(bytes) : prot::DecodeAtomCoords_Precise(bytes);
    prot::Points grid = s.points;
    // Rounded files must equal the rounded input exactly; precise files only need to be within
    // 0.0005 of the input, with 1e-9 of slack for floating point.
    if (rounded) prot::RoundCoords(grid);
    ASSERT_EQ(pts.size(), n);
    for (std::size_t r = 0; r < n; ++r)
      for (int c = 0; c < 3; ++c) {
        if (rounded)
          ASSERT_EQ(pts[r][c], grid[r][c]) << r;
        else
          ASSERT_NEAR(pts[r][c], s.points[r][c], 0.0005 + 1e-9) << r;
      }
    // Korvu codes are counted only for a valid sequence, while SSE and amino-acid codes are
    // counted for every residue.
    if (prot::isValidKorvuSeq(korvu))
      for (auto c : korvu) counts[c] += 1;
    for (std::size_t r = 0; r < n; ++r) {
      counts[256 + sse[r]] += 1;
      counts[512 + aac[r]] += 1;
    }
    // A fresh grouper fed the entries in the same order must give the same ids, so the ids depend
    // on input order.
    EXPECT_EQ(d.clr[i], grouper.GroupId(sse, aac));
    off += n;
  }
  EXPECT_EQ(off, d.srt.size());
  EXPECT_EQ(off, d.seq.size());
  EXPECT_EQ(off * (rounded ? 6 : 9), d.caf.size());
  EXPECT_EQ(d.clr.back(), grouper.NumGroups());
  for (int row = 0; row < 3; ++row) {
    double total = 0;
    for (int c = 0; c < 255; ++c) {
      // Column 255 is left out here because it holds the row total rather than a code count.
      ASSERT_EQ(d.stats[row * 256 + c], counts[row * 256 + c]) << row << " " << c;
      total += counts[row * 256 + c];
    }
    EXPECT_EQ(d.stats[row * 256 + 255], total);
    for (int c = 0; c < 255; ++c) {
      const double p = d.stats[(3 + row) * 256 + c];
      // An empty row divides 0 by 0, so its frequencies are NaN.
      if (total == 0)
        EXPECT_TRUE(std::isnan(p));
      else
        EXPECT_EQ(p, counts[row * 256 + c] / total);
    }
    EXPECT_EQ(d.stats[(3 + row) * 256 + 255], 0);
  }
}

TEST(Build, FilesHoldWhatWasRead) {
  for (bool rounded : {false, true}) {
    SCOPED_TRACE(rounded ? "rounded" : "precise");
    TempDir tmp;
    std::vector<std::string> patterns = kInputs;
    // keepingOrder is true, so entries must come out in kInputs order even with 3 threads.
    const KorvuData kd = Quarnel(patterns, settings(tmp / "db", 3, -1, rounded, true), nullptr);
    EXPECT_EQ(kd.ErrMsg(), "");
    EXPECT_FALSE(kd.failed);
    EXPECT_EQ(kd.numTotalSbjs, static_cast<std::int64_t>(kInputs.size()));
    expectMatchesInputs(readSubDb(tmp / "db"), kInputs, rounded);
    EXPECT_FALSE(Exists(tmp / "db-1.ent"));
  }
}

TEST(Build, SameEntryInTwoFormatsSharesAGroup) {
  TempDir tmp;
  std::vector<std::string> patterns = {data("1A8O.pdb"), data("1lzh.pdb.gz"), data("1A8O.cif")};
  const KorvuData kd = Quarnel(patterns, settings(tmp / "db", 2), nullptr);
  ASSERT_FALSE(kd.failed) << kd.ErrMsg();
  const SubDb d = readSubDb(tmp / "db");
  // Both 1A8O files fall in group 0 and 1lzh.pdb.gz in group 1; the trailing 2 is the group count.
  EXPECT_EQ(d.clr, (std::vector<std::uint32_t>{0, 1, 0, 2}));
}

TEST(Build, ThreadCountDoesNotChangeAnyByte) {
  // Several patterns expanded by several producer threads, and a split.
  TempDir tmp;
  for (std::int64_t t : {1, 2, 8}) {
    std::vector<std::string> patterns = kInputs;
    // The pattern repeats some literal paths, so duplicates and expansion by the producer threads
    // are both part of the run.
    patterns.push_back(data("*.pdb"));  // overlaps the literal paths
    const std::string db = tmp / ("t" + std::to_string(t));
    const KorvuData kd = Quarnel(patterns, settings(db, t, 4), nullptr);
    ASSERT_FALSE(kd.failed) << kd.ErrMsg();
  }
  // A split of 4 over these inputs yields at least two sub-databases, "" and "-1", and each of
  // their files must be identical for 1, 2 and 8 threads.
  for (const std::string base : {"", "-1"}) {
    for (std::string_view ext : tdb::kSubDbExts) {
      SCOPED_TRACE(base + std::string(ext));
      const std::string one = ReadAll(tmp / ("t1" + base + std::string(ext)));
      ASSERT_FALSE(one.empty());
      EXPECT_EQ(one, ReadAll(tmp / ("t2" + base + std::string(ext))));
      EXPECT_EQ(one, ReadAll(tmp / ("t8" + base + std::string(ext))));
    }
  }
}

TEST(Build, SplitsIntoSubDatabasesOfTheGivenSize) {
  struct Case {
    std::int64_t split;
    std::vector<std::size_t> sizes;  // entries per sub-database
  };
  // Entries fill each sub-database up to the split size and the rest goes to the last one, e.g. 5
  // entries with split 2 give 2, 2, 1; a split of 100 keeps all 5 together.
  const Case cases[] = {{2, {2, 2, 1}}, {5, {5}}, {1, {1, 1, 1, 1, 1}}, {100, {5}}};
  const std::vector<std::string> five(kInputs.begin(), kInputs.begin() + 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.split);
    TempDir tmp;
    std::vector<std::string> patterns = five;
    const KorvuData kd = Quarnel(patterns, settings(tmp / "db", 4, c.split), nullptr);
    ASSERT_FALSE(kd.failed) << kd.ErrMsg();
    EXPECT_EQ(kd.numTotalSbjs, 5);
    std::size_t first = 0;
    for (std::size_t k = 0; k < c.sizes.size(); ++k) {
      const std::string base = tdb::SubDbName(tmp / "db", static_cast<std::int32_t>(k));
      std::vector<std::string> expect(five.begin() + first, five.begin() + first + c.sizes[k]);
      expectMatchesInputs(readSubDb(base), expect, false);
      first += c.sizes[k];
    }
    // No sub-database follows the last expected one.
    EXPECT_FALSE(Exists(tdb::SubDbName(tmp / "db", static_cast<std::int32_t>(c.sizes.size())) + ".ent"));
  }
}

TEST(Build, OneEntryLayout) {
  TempDir tmp;
  std::vector<std::string> patterns = {data("1A8O.pdb")};
  ASSERT_FALSE(Quarnel(patterns, settings(tmp / "db", 1), nullptr).failed);
  const std::string clr = ReadAll(tmp / "db.clr");
  // One entry: group id 0, then a group count of 1.
  EXPECT_EQ(ReadLE<std::uint32_t>(clr, 0, 2), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(clr.size(), 8u);
  // Two bytes hold the single int16 size, and 12288 bytes hold the stats.
  EXPECT_EQ(ReadAll(tmp / "db.dat").size(), 2u + 12288u);
  // The stored name is the path's encoded form: the path of the data may hold the
  // codec's texts (a folder named like a release, "x-0.1.0").
  const zu::Bytes name = tdb::encodeSbjFile(data("1A8O.pdb"));
  EXPECT_EQ(Gunzip(ReadAll(tmp / "db.ent")), std::string(name.begin(), name.end()));
  // gzip header: no name, time 0, extra flags 0, OS 255.
  const std::string ent = ReadAll(tmp / "db.ent");
  ASSERT_GE(ent.size(), 10u);
  EXPECT_EQ(ent.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
}

}  // namespace
}  // namespace quarnel
