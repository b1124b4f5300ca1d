/*
 * Tests the reader of a split search database: how sub-databases are found from file names, the
 * texts of file failures, the encoding of entry numbers and names, the unpacking of stored code
 * bytes, the check of each sub-database's files, the loading of subjects and groups, agreement
 * with what the builder read, loading beside a running search, and damaged files. Most tests write
 * files into an fx::TempDir and build a KorvuData with dbRecord. They then call checkTdb, which
 * puts any failure text into errMsg. Only after a passing check do they select a sub-database with
 * setCurrentTdb and load it: setSubDbSbjs makes the subjects, and sbjFileList followed by
 * WaitSbjChainFiles fills the entry names.
 */
#include "engine/tdb_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/programs.h"
#include "prot/codes.h"
#include "prot/coords.h"
#include "tdb/errlog.h"
#include "tdb/subject_entry.h"
#include "tdb_fixture.h"
#include "zu/numeric.h"

namespace algos {
namespace {

namespace fs = std::filesystem;

// A search record over the sub-databases of db, as the engine entry makes it.
std::unique_ptr<KorvuData> dbRecord(const std::string& db) {
  // Mirrors the engine's record: one tdbData per name from getSubDBList. Each tdbId is the name's
  // position in that list, so ids follow the discovery order (base first, then -1, -2, …).
  auto kd = std::make_unique<KorvuData>();
  kd->using_targetDb = true;
  const std::vector<std::string> names = getSubDBList(db);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto t = std::make_shared<tdbData>();
    t->tdbId = static_cast<std::uint16_t>(i);
    t->targetDb = names[i];
    kd->TdbSet.push_back(t);
  }
  // Leaves curTdb on the base sub-database, so a caller can read curTdb without selecting one
  // first.
  kd->setCurrentTdb(0);
  return kd;
}

// Loads every sub-database and its entry names on this thread.
void loadAll(KorvuData& kd) {
  // Per sub-database the order is: select it, make its subjects, start reading its names, then
  // wait for the names. The wait must come before the next setCurrentTdb, because sbjFileList
  // works on curTdb and the names may still be arriving when the selection moves on.
  for (std::size_t i = 0; i < kd.TdbSet.size(); ++i) {
    kd.setCurrentTdb(i);
    kd.setSubDbSbjs();
    kd.sbjFileList();
    kd.curTdb->WaitSbjChainFiles();
  }
  // Puts the selection back on the first sub-database, because callers such as the fuzz test go on
  // to read curTdb.
  kd.setCurrentTdb(0);
}

// Cuts the folder and the separator after it from each path, e.g. dir "/t/x" with "/t/x/db-1"
// gives "db-1". Every string must begin with dir plus one separator character.
std::vector<std::string> baseNames(const std::vector<std::string>& v, const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& s : v) out.push_back(s.substr(dir.size() + 1));
  return out;
}

// ---------------------------------------------------------------------------------------

// The texts of the check's failures, one per kind, each naming the file, with the
// system's reason where it is more than the file's absence.
TEST(TdbReader, FailureTexts) {
  struct Case {
    TdbFileFault fault;
    const char* path;
    int err;
    const char* text;
  };
  // The expected texts show the rules. None gives an empty text. ENOENT, ENOTDIR or no errno add
  // nothing to "not found", while other errno values add the system reason in parentheses.
  // FolderUnlisted puts the folder inside the sentence. PartUnlisted names the folder of the part,
  // or "." when the path has no folder.
  const Case cases[] = {
      {TdbFileFault::None, "/db/x.dat", 0, ""},
      {TdbFileFault::NotFound, "/db/x.dat", 0, "Error: Database file not found - /db/x.dat"},
      {TdbFileFault::NotFound, "/db/x.dat", ENOENT, "Error: Database file not found - /db/x.dat"},
      {TdbFileFault::NotFound, "/db/x.dat", ENOTDIR, "Error: Database file not found - /db/x.dat"},
      {TdbFileFault::NotFound, "/db/x.dat", ENAMETOOLONG, "Error: Database file not found (file name too long) - /db/x.dat"},
      {TdbFileFault::NotFound, "/db/x.dat", EACCES, "Error: Database file not found (permission denied) - /db/x.dat"},
      {TdbFileFault::NotFound, "", 0, "Error: Database file not found - "},
      {TdbFileFault::Invalid, "/db/x-1.caf", 0, "Error: Invalid database file - /db/x-1.caf"},
      {TdbFileFault::Invalid, "/db/x-1.caf", EACCES, "Error: Invalid database file (permission denied) - /db/x-1.caf"},
      {TdbFileFault::Invalid, "/db/x-3.dat", EISDIR, "Error: Invalid database file (is a directory) - /db/x-3.dat"},
      {TdbFileFault::NotRegular, "/db/x-3.dat", 0, "Error: Invalid database file (not a regular file) - /db/x-3.dat"},
      {TdbFileFault::TooManyOpen, "/db/x.seq", EMFILE, "Error: Too many open files - /db/x.seq"},
      {TdbFileFault::Changed, "/db/x-2.ent", 0, "Error: The database changed while it was read - /db/x-2.ent"},
      {TdbFileFault::FolderUnlisted, "r1/", EACCES, "Error: Cannot list the database's folder r1/ (permission denied)"},
      {TdbFileFault::FolderUnlisted, ".", EIO, "Error: Cannot list the database's folder . (input/output error)"},
      {TdbFileFault::PartUnlisted, "s/S-1.ent", 0,
       "Error: The database's folder s/ does not list its part under the name given - s/S-1.ent"},
      {TdbFileFault::PartUnlisted, "S-1.dat", 0,
       "Error: The database's folder . does not list its part under the name given - S-1.dat"},
      {TdbFileFault::ReadFailed, "/db/x.caf", EIO,
       "Error: Failed to read the database file (input/output error) - /db/x.caf"},
      {TdbFileFault::ReadFailed, "/db/x-2.seq", EBADF,
       "Error: Failed to read the database file (bad file descriptor) - /db/x-2.seq"},
      // Control bytes of a path are shown as text, as everywhere in the report.
      {TdbFileFault::NotFound, "d\nb/x.dat", 0, "Error: Database file not found - d\\x0Ab/x.dat"},
      {TdbFileFault::Invalid, "d\x1B[2Jb/x.ent", 0, "Error: Invalid database file - d\\x1B[2Jb/x.ent"},
      {TdbFileFault::Changed, "d\rb/x.srt", 0, "Error: The database changed while it was read - d\\x0Db/x.srt"},
      {TdbFileFault::ReadFailed, "d\nb/x.caf", EIO,
       "Error: Failed to read the database file (input/output error) - d\\x0Ab/x.caf"},
      {TdbFileFault::FolderUnlisted, "r\n1/", EACCES,
       "Error: Cannot list the database's folder r\\x0A1/ (permission denied)"},
      {TdbFileFault::PartUnlisted, "s\t/S-1.ent", 0,
       "Error: The database's folder s\\x09/ does not list its part under the name given - s\\x09/S-1.ent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The status is made straight from the three fields, so each row tests only the text and ok().
    // ok() must be true for None alone.
    const TdbFileStatus status{c.fault, c.path, c.err};
    EXPECT_EQ(TdbFileFailureText(status), c.text);
    EXPECT_EQ(status.ok(), c.fault == TdbFileFault::None);
  }
}

TEST(TdbReader, SubDatabaseDiscovery) {
  struct Case {
    const char* name;
    // Each file gets one byte, "x". Discovery goes by names, so the contents do not matter here.
    std::vector<std::string> files;  // .ent files made in the folder
    std::vector<std::string> want;
  };
  // Discovery works in rounds by digit count. In the one-digit round, -2 is looked for only after
  // -1 was found. The two-digit round runs even when no one-digit part was found, but the
  // three-digit round needs a two-digit find. Inside a round the parts come back in numeric order,
  // whatever order the files were made in.
  const Case cases[] = {
      {"single", {"db.ent"}, {"db"}},
      {"no -1, so -2 is not looked at", {"db.ent", "db-2.ent"}, {"db"}},
      {"three", {"db.ent", "db-1.ent", "db-2.ent"}, {"db", "db-1", "db-2"}},
      {"one and two digits in rounds",
       {"db.ent", "db-1.ent", "db-2.ent", "db-9.ent", "db-10.ent", "db-12.ent", "db-11.ent"},
       {"db", "db-1", "db-2", "db-9", "db-10", "db-11", "db-12"}},
      {"only two-digit parts", {"db.ent", "db-10.ent", "db-11.ent"}, {"db", "db-10", "db-11"}},
      {"three digits need a two-digit round that found something",
       {"db.ent", "db-1.ent", "db-100.ent"}, {"db"  , "db-1"}},
      {"three digits after two", {"db.ent", "db-1.ent", "db-10.ent", "db-100.ent"},
       {"db", "db-1", "db-10", "db-100"}},
      {"suffixes that are not digits are no sub-databases",
       {"db.ent", "db-1.ent", "db-a.ent", "db-1a.ent", "db-x1.ent", "db-.ent"}, {"db", "db-1"}},
      {"a non-digit name ending in 1 does not split", {"db.ent", "db-x1.ent", "db-2.ent"}, {"db"}},
      {"other databases with a common prefix", {"db.ent", "db-1.ent", "dbx-2.ent", "db-1-2.ent"},
       {"db", "db-1"}},
      {"a database of its own (time stamp and version file) is no part of another",
       {"db.ent", "db-1.ent", "db-2.ent", "db-2", "db-2.ver", "db-3.ent", "db-4.ent"}, {"db", "db-1", "db-3", "db-4"}},
      {"a part is found by its .dat as by its .ent", {"db.ent", "db-1.dat", "db-2.ent", "db-3.dat"},
       {"db", "db-1", "db-2", "db-3"}},
      {"other files alone find no part", {"db.ent", "db-1.ent", "db-2.seq", "db-2.srt", "db-2.caf", "db-2.clr"},
       {"db", "db-1"}},
      {"a .dat does not make a database of its own a part", {"db.ent", "db-1.dat", "db-2.dat", "db-2", "db-2.ver"},
       {"db", "db-1"}},
      {"a time stamp or a version file alone marks nothing",
       {"db.ent", "db-1.ent", "db-2.ent", "db-2", "db-3.ent", "db-3.ver"}, {"db", "db-1", "db-2", "db-3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    for (const std::string& f : c.files) fx::WriteBytes(dir / f, std::string("x"));
    // getSubDBList gives full paths; baseNames strips the folder so they can be compared with the
    // short names.
    EXPECT_EQ(baseNames(getSubDBList(dir / "db"), dir.path()), c.want);
  }
}

TEST(TdbReader, NameWithPatternCharactersIsTakenLiterally) {
  fx::TempDir dir;
  // Read as a glob pattern, d[b] would match "db", so db-1.ent is the file that would show up if
  // the name were not taken literally.
  for (const char* f : {"d[b].ent", "d[b]-1.ent", "db-1.ent", "d[b]-2.ent"}) fx::WriteBytes(dir / f, std::string("x"));
  EXPECT_EQ(baseNames(getSubDBList(dir / "d[b]"), dir.path()),
            (std::vector<std::string>{"d[b]", "d[b]-1", "d[b]-2"}));
}

TEST(TdbReader, EntryNumbersAndNames) {
  struct Case {
    std::uint64_t k;
    zu::Bytes bytes;
  };
  // The bytes are little-endian with no trailing zero bytes, and at least one byte: 0 gives {0},
  // 256 gives {0, 1}, and 0x0102030405 gives its five bytes in reverse.
  const Case cases[] = {{0, {0}}, {255, {255}}, {256, {0, 1}}, {65535, {255, 255}},
                        {65536, {0, 0, 1}}, {0x0102030405ull, {5, 4, 3, 2, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    const SbjFileBytes b = EntryNumberBytes(c.k);
    EXPECT_TRUE(b == c.bytes);
    EXPECT_EQ(zu::Int2Bytes(c.k), c.bytes);  // the same form as the foundation's
    EXPECT_EQ(zu::Bytes2Int(b.span()), c.k);
  }
  // A name of printable characters decodes to itself.
  const std::string plain = "data/1abc.pdb";
  EXPECT_EQ(decodeSbjFile(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())),
            plain);
  const zu::Bytes coded{0x08, 'P', '1', 0x09, '.', 'p', 'd', 'b'};
  // A stored name with bytes below 0x20 decodes to a longer text. The expected string here is the
  // decoder's required output for these eight bytes.
  EXPECT_EQ(decodeSbjFile(coded), "AF-P1-F1-model_v4.pdb");
}

TEST(TdbReader, StoredBytesDecodeToCodesInsideTheTables) {
  struct Case {
    std::uint8_t srt, seq;
    std::uint8_t korvu, sse, aac;
  };
  // Each .srt byte holds korvu in its low five bits and SSE in its top three. For example, 0x58 =
  // 0101 1000 gives korvu 11000 = 24 and SSE 010 = 2, and 0x9A gives korvu 26 and SSE 100 = 4. A
  // korvu value past 26 reads as 24, an SSE past 3 reads as 0, and an AAC past 26 reads as 24, so
  // every decoded code stays inside its table.
  const Case cases[] = {
      {0x58, 1, 24, 2, 1},    // korvu 24, SSE 2
      {0x21, 26, 1, 1, 26},   // korvu 1, helix
      {0x7A, 0, 26, 3, 0},    // korvu 26, turn; AAC 0 stays 0
      {0x1F, 27, 24, 0, 24},  // korvu 31 and AAC 27 are outside the tables
      {0xFF, 255, 24, 0, 24}, // bit 7 set: SSE 7 reads as coil
      {0x9A, 200, 26, 0, 24}, // bit 7 set with korvu 26: SSE 4 reads as coil
  };
  fx::TempDir dir;
  // One entry with one residue per case, so residue i of the entry is case i. The coordinates are
  // zero because only the codes are compared.
  std::vector<fx::Entry> entries(1);
  entries[0].name = "x";
  for (const Case& c : cases) {
    entries[0].srt.push_back(c.srt);
    entries[0].seq.push_back(c.seq);
    entries[0].cas.push_back({0, 0, 0});
  }
  // Written in the precise encoding with no .clr, so the entry is its own representative and Sbjs
  // holds exactly it.
  fx::WriteSubDb(dir / "db", entries, true, std::nullopt);
  auto kd = dbRecord(dir / "db");
  ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
  kd->setCurrentTdb(0);
  kd->setSubDbSbjs();
  ASSERT_EQ(kd->curTdb->Sbjs.size(), 1u);
  const SbjData& s = *kd->curTdb->Sbjs[0];
  // Read through SbjData's own accessors, without a KorvuData in between.
  const zu::Bytes k = s.korvuSeq(), e = s.sseSeq(), a = s.AacSeq();
  ASSERT_EQ(k.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(k[i], cases[i].korvu);
    EXPECT_EQ(e[i], cases[i].sse);
    EXPECT_EQ(a[i], cases[i].aac);
  }
}

// ---- the check of the files ----

// A valid sub-database of three entries (3, 4 and 5 residues) in two groups.
struct SmallDb {
  // dir must stay declared before base, because members are built in declaration order and base is
  // made from dir.
  fx::TempDir dir;
  std::string base = dir / "db";
  // Residue counts 3, 4 and 5, so .seq and .srt each hold 12 bytes and the .caf holds 12 points.
  std::vector<fx::Entry> entries{fx::MakeEntry("a", 3, 1), fx::MakeEntry("b", 4, 2),
                                 fx::MakeEntry("c", 5, 3)};
  SmallDb() { write(); }
  // The .clr holds one group id per entry followed by the group count: {0, 1, 0, 2} puts a and c
  // in group 0 and b in group 1, with 2 groups.
  void write(bool precise = true,
             std::optional<std::vector<std::uint32_t>> clr = std::vector<std::uint32_t>{0, 1, 0, 2},
             std::optional<std::vector<std::int16_t>> counts = std::nullopt) {
    fx::WriteSubDb(base, entries, precise, clr, counts);
  }
  std::string path(const char* ext) const { return base + ext; }
  // resize_file also lengthens a file, which the "longer than" cases rely on.
  void truncateTo(const char* ext, std::uintmax_t n) const { fs::resize_file(path(ext), n); }
};

TEST(TdbReader, CheckRejectsBadFilesNamingTheFile) {
  using Setup = std::function<void(SmallDb&)>;
  struct Case {
    const char* name;
    Setup setup;
    const char* message;  // prefix; the offending file's path follows
    const char* ext;
  };
  // Each expected message is a prefix joined to the exact path of the one file blamed.
  const char* notFound = "Error: Database file not found - ";
  const char* invalid = "Error: Invalid database file - ";
  const char* folder = "Error: Invalid database file (is a directory) - ";
  // The missing-file cases show the checking order: with both .caf and .seq gone, .seq is named,
  // so .seq is checked before .caf.
  const Case cases[] = {
      {"no .dat", [](SmallDb& d) { fs::remove(d.path(".dat")); }, notFound, ".dat"},
      {"no .ent", [](SmallDb& d) { fs::remove(d.path(".ent")); }, notFound, ".ent"},
      {"no .seq", [](SmallDb& d) { fs::remove(d.path(".seq")); }, notFound, ".seq"},
      {"no .srt", [](SmallDb& d) { fs::remove(d.path(".srt")); }, notFound, ".srt"},
      {"no .caf", [](SmallDb& d) { fs::remove(d.path(".caf")); }, notFound, ".caf"},
      {"missing files reported in order",
       [](SmallDb& d) {
         fs::remove(d.path(".caf"));
         fs::remove(d.path(".seq"));
       },
       notFound, ".seq"},
      {".dat is a folder",
       [](SmallDb& d) {
         fs::remove(d.path(".dat"));
         fs::create_directory(d.path(".dat"));
       },
       folder, ".dat"},
      {"empty .dat", [](SmallDb& d) { d.truncateTo(".dat", 0); }, invalid, ".dat"},
      {".dat of 12288 bytes", [](SmallDb& d) { d.truncateTo(".dat", 12288); }, invalid, ".dat"},
      {".dat of 12289 bytes", [](SmallDb& d) { d.truncateTo(".dat", 12289); }, invalid, ".dat"},
      {".dat of odd size", [](SmallDb& d) { d.truncateTo(".dat", 12291); }, invalid, ".dat"},
      {"counts that do not add up to .seq",
       [](SmallDb& d) { d.write(true, std::vector<std::uint32_t>{0, 1, 0, 2}, std::vector<std::int16_t>{3, 4, 4}); },
       invalid, ".dat"},
      {"a count of 0",
       [](SmallDb& d) { d.write(true, std::vector<std::uint32_t>{0, 1, 0, 2}, std::vector<std::int16_t>{0, 7, 5}); },
       invalid, ".dat"},
      {"a negative count",
       [](SmallDb& d) { d.write(true, std::vector<std::uint32_t>{0, 1, 0, 2}, std::vector<std::int16_t>{-3, 10, 5}); },
       invalid, ".dat"},
      {"empty .ent", [](SmallDb& d) { d.truncateTo(".ent", 0); }, invalid, ".ent"},
      {".ent not gzip", [](SmallDb& d) { fx::WriteBytes(d.path(".ent"), std::string("a\nb\nc plain text names")); },
       invalid, ".ent"},
      {"empty .seq", [](SmallDb& d) { d.truncateTo(".seq", 0); }, invalid, ".seq"},
      {".srt shorter than .seq", [](SmallDb& d) { d.truncateTo(".srt", 11); }, invalid, ".srt"},
      {".srt longer than .seq", [](SmallDb& d) { d.truncateTo(".srt", 13); }, invalid, ".srt"},
      {".seq shorter than the residue total", [](SmallDb& d) { d.truncateTo(".seq", 11); }, invalid, ".seq"},
      {".seq longer than the residue total", [](SmallDb& d) { d.truncateTo(".seq", 13); }, invalid, ".seq"},
      {".seq and .srt cut alike",
       [](SmallDb& d) {
         d.truncateTo(".seq", 11);
         d.truncateTo(".srt", 11);
       },
       invalid, ".seq"},
      {".caf of neither size", [](SmallDb& d) { d.truncateTo(".caf", 9 * 12 - 1); }, invalid, ".caf"},
      {".clr too short", [](SmallDb& d) { d.truncateTo(".clr", 12); }, invalid, ".clr"},
      {".clr too long", [](SmallDb& d) { d.write(true, std::vector<std::uint32_t>{0, 1, 0, 2, 2}); }, invalid, ".clr"},
      {"group id not below the group count",
       [](SmallDb& d) { d.write(true, std::vector<std::uint32_t>{0, 2, 0, 2}); }, invalid, ".clr"},
      {"no groups", [](SmallDb& d) { d.write(true, std::vector<std::uint32_t>{0, 0, 0, 0}); }, invalid, ".clr"},
      {"more groups than entries",
       [](SmallDb& d) { d.write(true, std::vector<std::uint32_t>{0, 1, 2, 4}); }, invalid, ".clr"},
      {"a group without entries",
       [](SmallDb& d) { d.write(true, std::vector<std::uint32_t>{0, 2, 0, 3}); }, invalid, ".clr"},
      {"huge group id", [](SmallDb& d) { d.write(true, std::vector<std::uint32_t>{0, 0xFFFFFFFF, 0, 2}); },
       invalid, ".clr"},
      {".clr is a folder",
       [](SmallDb& d) {
         fs::remove(d.path(".clr"));
         fs::create_directory(d.path(".clr"));
       },
       folder, ".clr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh files and a fresh record, so damage from one case cannot reach the
    // next.
    SmallDb d;
    c.setup(d);
    auto kd = dbRecord(d.base);
    EXPECT_FALSE(kd->checkTdb());
    EXPECT_EQ(kd->errMsg, std::string(c.message) + d.path(c.ext));
  }
}

TEST(TdbReader, CheckAcceptsBothEncodingsAndCountsEntries) {
  struct Case {
    const char* name;
    bool precise;
    bool withClr;
  };
  // A Case is copied per iteration. "rounded" writes 6-byte points and "no .clr" leaves the groups
  // file out.
  for (const Case c : {Case{"precise", true, true}, Case{"rounded", false, true},
                       Case{"no .clr", true, false}}) {
    SCOPED_TRACE(c.name);
    SmallDb d;
    d.write(c.precise, c.withClr ? std::optional(std::vector<std::uint32_t>{0, 1, 0, 2}) : std::nullopt);
    auto kd = dbRecord(d.base);
    ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
    EXPECT_EQ(kd->numTotalSbjs, 3);
    EXPECT_EQ(kd->using_precCoords, c.precise);
    EXPECT_EQ(kd->curTdb->numSbjs, 3);
    // targetDbClrs holds the .clr path even when no .clr was written.
    EXPECT_EQ(kd->curTdb->targetDbClrs, d.path(".clr"));
    // The code statistics are read by the check: rows 3, 4, 5 of the block.
    EXPECT_EQ(kd->curTdb->_SbjsKorvuProps[7], 3007.0);
    EXPECT_EQ(kd->curTdb->_SbjsSseProps[255], 4255.0);
    EXPECT_EQ(kd->curTdb->_SbjsAacProps[0], 5000.0);
  }
}

TEST(TdbReader, DatOf12290BytesHoldsOneEntry) {
  fx::TempDir dir;
  // One entry with the one-group .clr {0, 1}: 12290 bytes is the smallest .dat that holds an
  // entry.
  fx::WriteSubDb(dir / "db", {fx::MakeEntry("only", 7, 0)}, true, std::vector<std::uint32_t>{0, 1});
  ASSERT_EQ(fs::file_size(dir / "db.dat"), 12290u);
  auto kd = dbRecord(dir / "db");
  ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
  EXPECT_EQ(kd->numTotalSbjs, 1);
}

TEST(TdbReader, MixedEncodingsAcrossSubDatabasesAreRejected) {
  fx::TempDir dir;
  // The first two sub-databases are precise and db-2 is rounded. The check names the .caf of the
  // first sub-database whose encoding differs from the one before.
  fx::WriteSubDb(dir / "db", {fx::MakeEntry("a", 3, 1)}, true, std::nullopt);
  fx::WriteSubDb(dir / "db-1", {fx::MakeEntry("b", 4, 2)}, true, std::nullopt);
  fx::WriteSubDb(dir / "db-2", {fx::MakeEntry("c", 5, 3)}, false, std::nullopt);
  auto kd = dbRecord(dir / "db");
  ASSERT_EQ(kd->TdbSet.size(), 3u);
  EXPECT_FALSE(kd->checkTdb());
  EXPECT_EQ(kd->errMsg, std::string("Error: Invalid database file - ").append(dir / "db-2.caf"));
}

TEST(TdbReader, StraySubDatabaseFilesAreFoundAndRejected) {
  fx::TempDir dir;
  fx::WriteSubDb(dir / "db", {fx::MakeEntry("a", 3, 1)}, true, std::nullopt);
  // db-1 has only a gzip .ent, which is enough for discovery to list it. The check then finds its
  // .dat missing first.
  fx::WriteBytes(dir / "db-1.ent", zu::GzCompress("b", 7));  // a sub-database of one file
  // "old" is not digits, so discovery skips it and TdbSet has two members.
  fx::WriteBytes(dir / "db-old.ent", std::string("x"));       // not a sub-database name
  auto kd = dbRecord(dir / "db");
  ASSERT_EQ(kd->TdbSet.size(), 2u);
  EXPECT_FALSE(kd->checkTdb());
  EXPECT_EQ(kd->errMsg, std::string("Error: Database file not found - ").append(dir / "db-1.dat"));
}

TEST(TdbReader, BadSecondSubDatabaseStopsTheCheck) {
  fx::TempDir dir;
  fx::WriteSubDb(dir / "db", {fx::MakeEntry("a", 3, 1)}, false, std::nullopt);
  fx::WriteSubDb(dir / "db-1", {fx::MakeEntry("b", 4, 2)}, false, std::nullopt);
  // The base sub-database is valid. The check moves on to db-1 and stops at its missing .srt,
  // reporting that path alone.
  fs::remove(dir / "db-1.srt");
  auto kd = dbRecord(dir / "db");
  EXPECT_FALSE(kd->checkTdb());
  EXPECT_EQ(kd->errMsg, std::string("Error: Database file not found - ").append(dir / "db-1.srt"));
}

// ---- loading ----

TEST(TdbReader, GroupsAndRepresentatives) {
  fx::TempDir dir;
  std::vector<fx::Entry> e;
  // Sizes 3 to 7 give the residue offsets 0, 3, 7, 12 and 18, which pos rebuilds below.
  const int sizes[] = {3, 4, 5, 6, 7};
  for (int k = 0; k < 5; ++k) e.push_back(fx::MakeEntry(fmt::format("e{}", k), sizes[k], k));
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint32_t>> clr;
    std::vector<int> reps;                  // entry numbers in Sbjs
    std::vector<std::vector<int>> members;  // per group
  };
  // The representative of group g is its first entry in file order, and Sbjs is indexed by group
  // id. With ids {1, 0, 1, 0, 2}, group 0's entries are 1 and 3, so Sbjs[0] is e1 and e3 is its
  // member. Group 1 gives e0 with member e2, and group 2 is e4 alone. Without a .clr every entry
  // is its own representative, and five empty member lists remain.
  const Case cases[] = {
      {"no .clr", std::nullopt, {0, 1, 2, 3, 4}, {{}, {}, {}, {}, {}}},
      {"ids 0 1 0 2 1", std::vector<std::uint32_t>{0, 1, 0, 2, 1, 3}, {0, 1, 3}, {{2}, {4}, {}}},
      {"one group", std::vector<std::uint32_t>{0, 0, 0, 0, 0, 1}, {0}, {{1, 2, 3, 4}}},
      {"ids not in first-occurrence order", std::vector<std::uint32_t>{1, 0, 1, 0, 2, 3}, {1, 0, 4},
       {{3}, {2}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same folder is overwritten for each case, and every load starts from a fresh record.
    fx::WriteSubDb(dir / "db", e, true, c.clr);
    for (bool caching : {false, true}) {
      auto kd = dbRecord(dir / "db");
      kd->using_memCache = caching;
      ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
      kd->setCurrentTdb(0);
      kd->setSubDbSbjs();
      tdbData& t = *kd->curTdb;
      // proceed is set once setSubDbSbjs has finished, whether or not the cache is used.
      EXPECT_TRUE(t.proceed.load());
      ASSERT_EQ(t.Sbjs.size(), c.reps.size());
      // _SbjFile holds the entry number in the EntryNumberBytes form, so decoding it gives the
      // entry's index.
      auto entryOf = [](const SbjData& s) { return int(zu::Bytes2Int(s._SbjFile.span())); };
      std::vector<std::int64_t> pos{0};
      for (int k = 0; k < 5; ++k) pos.push_back(pos.back() + sizes[k]);
      for (std::size_t g = 0; g < c.reps.size(); ++g) {
        const SbjData& s = *t.Sbjs[g];
        const int k = c.reps[g];
        EXPECT_EQ(entryOf(s), k);
        EXPECT_EQ(s.groupId, g);
        EXPECT_EQ(s.sbjSize, sizes[k]);
        EXPECT_EQ(s.sbjFilePos, pos[k]);
        // Every subject points to the sub-database's one set of file handles rather than owning
        // its own.
        EXPECT_EQ(s.dbFps, t.dbFps.get());
        EXPECT_EQ(s.memCache != nullptr, caching);
      }
      ASSERT_EQ(t.SbjGroups.size(), c.members.size());
      for (std::size_t g = 0; g < c.members.size(); ++g) {
        ASSERT_EQ(t.SbjGroups[g].size(), c.members[g].size());
        for (std::size_t m = 0; m < c.members[g].size(); ++m) {
          const SbjData& s = *t.SbjGroups[g][m];
          EXPECT_EQ(entryOf(s), c.members[g][m]);
          EXPECT_EQ(s.sbjFilePos, pos[c.members[g][m]]);
          EXPECT_EQ(s.groupId, g);
        }
      }
    }
  }
}

TEST(TdbReader, FilesChangedAfterTheCheckLeaveNoSubjects) {
  SmallDb d;
  auto kd = dbRecord(d.base);
  ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
  // The rewrite happens after a passing check. Loading meets id 5 against a count of 2, makes no
  // subjects, and still sets proceed.
  d.write(true, std::vector<std::uint32_t>{0, 5, 0, 2});  // rewritten in place: an id out of range
  kd->setCurrentTdb(0);
  kd->setSubDbSbjs();
  EXPECT_TRUE(kd->curTdb->proceed.load());
  EXPECT_TRUE(kd->curTdb->Sbjs.empty());
}

TEST(TdbReader, FilesRemovedOrReplacedAfterTheCheckAreStillTheCheckedOnes) {
  // The search reads the files it checked, whatever their names point to later.
  SmallDb d;
  auto kd = dbRecord(d.base);
  ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
  fs::remove(d.path(".dat"));
  fs::remove(d.path(".ent"));
  fs::remove(d.path(".clr"));
  fx::TempDir other;
  fx::WriteSubDb(other / "db", {fx::MakeEntry("x", 9, 7)}, true, std::nullopt);
  // The renamed files belong to a one-entry database of 9 residues, so a read that followed the
  // names would give a size of 9 and other codes instead of the checked entries.
  for (const char* ext : {".seq", ".srt", ".caf"}) fs::rename(other / (std::string("db") + ext), d.path(ext));
  loadAll(*kd);
  // The sizes, names and sequence all match the original three entries, and no error text appears.
  ASSERT_EQ(kd->curTdb->Sbjs.size(), 2u);  // two groups of the three entries
  EXPECT_EQ(kd->curTdb->_SbjChainFiles, (std::vector<zu::Bytes>{{'a'}, {'b'}, {'c'}}));
  EXPECT_EQ(kd->errMsg, "");
  SbjData& first = *kd->curTdb->Sbjs[0];
  EXPECT_EQ(first.sbjSize, 3);
  EXPECT_EQ(kd->SbjAacSeq(first), d.entries[0].seq);
}

TEST(TdbReader, ManySubDatabasesGetTheDescriptorsTheyNeed) {
  // Six open files per sub-database for the whole search: a soft limit below that is
  // raised (up to the hard limit) rather than failing the check.
  fx::TempDir dir;
  // 40 sub-databases need at least 240 descriptors. The names run from db to db-39, so discovery
  // covers both its one-digit and two-digit rounds.
  const int numSubDbs = 40;
  for (int k = 0; k < numSubDbs; ++k) {
    const std::string b = dir / (k == 0 ? std::string("db") : "db-" + std::to_string(k));
    fx::WriteSubDb(b, {fx::MakeEntry("e" + std::to_string(k), 3 + k % 5, k)}, true,
                   std::vector<std::uint32_t>{0, 1});
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The test needs room for the raise: 6 × 40 + 256 = 496 under the hard limit.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 6 * numSubDbs + 256)
    GTEST_SKIP() << "hard limit on open files too low";
  rlimit low = saved;
  // A soft limit of 128 is below the 240 needed, so the check has to raise it itself.
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto kd = dbRecord(dir / "db");
  // The result and the new limit are saved, and the old limit is restored before any assertion, so
  // a failure here cannot leave the process with 128 descriptors.
  const bool ok = kd->checkTdb();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  loadAll(*kd);
  const std::size_t loaded = kd->TdbSet.size();
  // Close is called before the limit goes back, while the descriptors the check opened are still
  // counted against the raised limit.
  kd->Close();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(ok) << kd->errMsg;
  EXPECT_EQ(loaded, std::size_t(numSubDbs));
  EXPECT_GE(now.rlim_cur, rlim_t(6 * numSubDbs));
  EXPECT_EQ(kd->numTotalSbjs, numSubDbs);
  // Past the hard limit the check fails and says why; run in a child, as the hard
  // limit cannot always be raised again.
  auto checkUnderLowHardLimit = [&dir] {
    // With both limits at 128, the 240 descriptors cannot be reached. The exit codes tell apart
    // the outcomes: 2 when the limit cannot be set, 3 when the check wrongly passed, and 0 when it
    // failed.
    rlimit hard{};
    hard.rlim_cur = hard.rlim_max = 128;
    if (::setrlimit(RLIMIT_NOFILE, &hard) != 0) std::_Exit(2);
    auto child = dbRecord(dir / "db");
    const bool passed = child->checkTdb();
    std::fputs(child->errMsg.c_str(), stderr);
    std::_Exit(passed ? 3 : 0);
  };
  // The regular expression requires the failure text to name a sub-database file with one of the
  // six extensions.
  EXPECT_EXIT(checkUnderLowHardLimit(), ::testing::ExitedWithCode(0),
              "^Error: Too many open files - .*/db-[0-9]+\\.(dat|ent|seq|srt|caf|clr)$");
}

TEST(TdbReader, CodesAndCoordinatesComeBackFromTheFiles) {
  for (bool precise : {true, false}) {
    SCOPED_TRACE(precise ? "precise" : "rounded");
    SmallDb d;
    d.write(precise, std::nullopt);
    for (bool caching : {false, true}) {
      auto kd = dbRecord(d.base);
      kd->using_memCache = caching;
      ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
      kd->setCurrentTdb(0);
      kd->setSubDbSbjs();
      ASSERT_EQ(kd->curTdb->Sbjs.size(), 3u);
      for (std::size_t k = 0; k < 3; ++k) {
        SbjData& s = *kd->curTdb->Sbjs[k];
        const fx::Entry& e = d.entries[k];
        zu::Bytes korvu, sse;
        // Expected codes come from the written .srt bytes by the same split as above: low five
        // bits for korvu, top three for SSE.
        for (std::uint8_t b : e.srt) {
          korvu.push_back(b & 0x1F);
          sse.push_back(b >> 5);
        }
        for (int twice = 0; twice < 2; ++twice) {  // the second read may come from the cache
          EXPECT_EQ(kd->korvuSeq(s), korvu);
          EXPECT_EQ(kd->sseSeq(s), sse);
          EXPECT_EQ(kd->SbjAacSeq(s), e.seq);
        }
        if (caching) {
          EXPECT_EQ(s.memCache->_SbjAacSeq, e.seq);
        }
        prot::Points want = e.cas;
        // The rounded encoding must give back exactly the rounded coordinates, hence the 1e-9
        // tolerance in both encodings.
        if (!precise) prot::RoundCoords(want);
        const prot::Points got = kd->sbjCAs(s);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
          for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-9);
        // 9 bytes per point in the precise encoding and 6 in the rounded one: 27 and 18 for entry
        // a's 3 residues.
        EXPECT_EQ(s.getCACodes(precise).size(), (precise ? 9u : 6u) * e.cas.size());
      }
    }
  }
}

TEST(TdbReader, EntryNamesAreReadOnAThreadOrInline) {
  SmallDb d;
  for (std::int64_t threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    auto kd = dbRecord(d.base);
    // Counts from 1 to 8 cover reading the names inline and on a thread. In both cases
    // WaitSbjChainFiles must return before _SbjChainFiles is read.
    kd->numThreads = threads;
    ASSERT_TRUE(kd->checkTdb());
    kd->setCurrentTdb(0);
    kd->sbjFileList();
    kd->curTdb->WaitSbjChainFiles();
    const auto& names = kd->curTdb->_SbjChainFiles;
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], (zu::Bytes{'a'}));
    EXPECT_EQ(names[2], (zu::Bytes{'c'}));
    EXPECT_EQ(kd->errMsg, "");
  }
}

TEST(TdbReader, ShortOrBrokenEntryNameFileGivesNamedPlaceholders) {
  struct Case {
    const char* name;
    std::function<void(SmallDb&)> damage;
    const char* lastName = nullptr;  // the name of entry 2 when the file had one
  };
  // An entry without a usable name gets "<.ent path>:<entry index>". The check passes for every
  // one of these files, so the fault is reported only when the names are read.
  const Case cases[] = {
      {"fewer names than entries",
       [](SmallDb& d) { fx::WriteBytes(d.path(".ent"), zu::GzCompress("a\nb", 7)); }},
      // The first names still name their entries; the file is reported all the same.
      {"more names than entries",
       [](SmallDb& d) { fx::WriteBytes(d.path(".ent"), zu::GzCompress("a\nb\nc\nd", 7)); }, "c"},
      {"a line end after the last name",
       [](SmallDb& d) { fx::WriteBytes(d.path(".ent"), zu::GzCompress("a\nb\nc\n", 7)); }, "c"},
      // An empty line names no file.
      {"an empty name",
       [](SmallDb& d) { fx::WriteBytes(d.path(".ent"), zu::GzCompress("a\nb\n", 7)); }},
      {"truncated gzip",
       [](SmallDb& d) {
         // Three 5000-character names compressed and cut in half, so decompression stops partway
         // and the third entry gets the placeholder.
         std::string big;
         for (int i = 0; i < 3; ++i) big += std::string(5000, char('a' + i)) + (i < 2 ? "\n" : "");
         zu::Bytes gz = zu::GzCompress(big, 7);
         gz.resize(gz.size() / 2);
         fx::WriteBytes(d.path(".ent"), gz);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDb d;
    c.damage(d);
    auto kd = dbRecord(d.base);
    ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
    kd->setCurrentTdb(0);
    kd->sbjFileList();
    kd->curTdb->WaitSbjChainFiles();
    const auto& names = kd->curTdb->_SbjChainFiles;
    ASSERT_EQ(names.size(), 3u);  // one name per entry, whatever the file held
    const std::string last(names[2].begin(), names[2].end());
    EXPECT_EQ(last, c.lastName ? std::string(c.lastName) : d.path(".ent") + ":2");
    EXPECT_EQ(kd->errMsg, "Error: Invalid database file - " + d.path(".ent"));
  }
}

// ---- round trip with the builder ----

struct BuiltSubject {
  // One builder input: its path, the file data the builder read, and the korvu and SSE codes the
  // builder derives from it.
  std::string path;
  tdb::SbjFileData data;
  zu::Bytes korvu, sse;
};

std::vector<BuiltSubject> readAsTheBuilderDid(const std::vector<std::string>& paths) {
  std::vector<BuiltSubject> out;
  for (const std::string& p : paths) {
    tdb::ErrLog log;
    // A file the builder cannot read is reported as a test failure and skipped. want then ends up
    // shorter, and the final count check in the comparison fails.
    auto d = tdb::getSbjFileData(p, log);
    if (!d) {
      ADD_FAILURE() << log.Text();
      continue;
    }
    BuiltSubject b{p, std::move(*d), {}, {}};
    // Korvu comes from the angles and SSE from the CA coordinates, as the builder makes them.
    b.korvu = prot::MakeKorvuSeq(b.data.angles);
    b.sse = prot::MakeTmSseSeq(b.data.SbjCAs);
    out.push_back(std::move(b));
  }
  return out;
}

// Loads every sub-database of kd and compares each entry, in entry order over the
// sub-databases, with what the builder read from its file: size, entry name, codes,
// coordinates (within the encoding's precision) and the code statistics. Gives the
// number of group members behind representatives through *members.
void expectSameAsTheBuilderRead(KorvuData& kd, const std::vector<BuiltSubject>& want,
                                bool savingDisk, std::size_t* members = nullptr) {
  loadAll(kd);
  EXPECT_EQ(kd.errMsg, "");  // every .ent held exactly its entries' names
  // next runs across all sub-databases, so want must be in the order the builder wrote the
  // entries.
  std::size_t next = 0;
  if (members) *members = 0;
  for (const TdbRef& t : kd.TdbSet) {
    if (members) *members += t->SbjGroups.numMembers();
    // Every entry once: representatives and members, in entry order.
    std::vector<SbjData*> all;
    for (auto& s : t->Sbjs) all.push_back(s.get());
    for (std::size_t g = 0; g < t->SbjGroups.size(); ++g)
      for (auto& s : t->SbjGroups[g]) all.push_back(s.get());
    // sbjFilePos is a residue offset, which grows with the entry number, so sorting by it gives
    // the entry order back from representatives and members mixed.
    std::sort(all.begin(), all.end(), [](SbjData* a, SbjData* b) { return a->sbjFilePos < b->sbjFilePos; });
    ASSERT_EQ(std::int64_t(all.size()), t->numSbjs);
    std::array<double, 256> korvuN{}, sseN{}, aacN{};
    double korvuT = 0, sseT = 0, aacT = 0;
    for (SbjData* s : all) {
      const BuiltSubject& b = want.at(next++);
      SCOPED_TRACE(b.path);
      EXPECT_EQ(s->sbjSize, b.data.sbjSize);
      const std::uint64_t k = zu::Bytes2Int(s->_SbjFile.span());
      ASSERT_LT(k, t->_SbjChainFiles.size());
      // The entry number indexes the name list, and the decoded name must be the input path.
      EXPECT_EQ(decodeSbjFile(t->_SbjChainFiles[k]), b.path);
      EXPECT_EQ(kd.korvuSeq(*s), b.korvu);
      EXPECT_EQ(kd.sseSeq(*s), b.sse);
      EXPECT_EQ(kd.SbjAacSeq(*s), b.data._SbjAacSeq);
      prot::Points wantCAs = b.data.SbjCAs;
      // The rounded encoding gives back exactly the rounded coordinates. The precise one stays
      // within 5.0001e-4 of the read ones.
      if (savingDisk) prot::RoundCoords(wantCAs);
      const prot::Points got = kd.sbjCAs(*s);
      ASSERT_EQ(got.size(), wantCAs.size());
      for (std::size_t i = 0; i < got.size(); ++i)
        for (int j = 0; j < 3; ++j) ASSERT_NEAR(got[i][j], wantCAs[i][j], savingDisk ? 1e-9 : 5.0001e-4);
      // Korvu is counted only for entries with a valid korvu sequence. When none of a
      // sub-database's entries has one, korvuT stays 0 and the korvu comparison is skipped.
      if (prot::isValidKorvuSeq(b.korvu))
        for (std::uint8_t x : b.korvu) ++korvuN[x], ++korvuT;
      for (std::uint8_t x : b.sse) ++sseN[x], ++sseT;
      for (std::uint8_t x : b.data._SbjAacSeq) ++aacN[x], ++aacT;
    }
    for (int x = 0; x < 255; ++x) {
      if (korvuT > 0) {
        // Each statistic is a frequency within its sub-database: a code's count over that
        // sub-database's code total.
        EXPECT_DOUBLE_EQ(t->_SbjsKorvuProps[x], korvuN[x] / korvuT) << x;
      }
      EXPECT_DOUBLE_EQ(t->_SbjsSseProps[x], sseN[x] / sseT) << x;
      EXPECT_DOUBLE_EQ(t->_SbjsAacProps[x], aacN[x] / aacT) << x;
    }
  }
  EXPECT_EQ(next, want.size());
}

TEST(TdbReader, RoundTripWithTheBuilder) {
  // The globins, and one of them again under another name: the builder puts the two
  // copies into one group, so the database has a member behind a representative.
  fx::TempDir copies;
  // Six inputs: the five globins and a copy of the second one under another name.
  std::vector<std::string> paths = fx::GlobinPaths();
  fs::copy_file(paths[1], copies / "same_as_d1mbaa_");
  paths.push_back(copies / "same_as_d1mbaa_");
  const std::vector<BuiltSubject> want = readAsTheBuilderDid(paths);
  struct Case {
    const char* name;
    std::int64_t subDbSize;
    bool savingDisk;
    std::int64_t threads;
    std::size_t numSubDbs;
  };
  // With 6 entries, sizes 100, 2, 4 and 1 give 1, 3, 2 and 6 sub-databases, and the builder uses
  // one of these counts per case.
  const Case cases[] = {{"one precise", 100, false, 1, 1},
                        {"one rounded", 100, true, 2, 1},
                        {"split precise", 2, false, 4, 3},
                        {"split rounded", 4, true, 1, 2},
                        {"one per sub-database, rounded", 1, true, 3, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    ASSERT_EQ(fx::BuildDb(dir / "db", paths, c.subDbSize, c.savingDisk), "");
    auto kd = dbRecord(dir / "db");
    kd->numThreads = c.threads;
    ASSERT_EQ(kd->TdbSet.size(), c.numSubDbs);
    ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
    EXPECT_EQ(kd->numTotalSbjs, std::int64_t(paths.size()));
    EXPECT_EQ(kd->using_precCoords, !c.savingDisk);
    std::size_t members = 0;
    expectSameAsTheBuilderRead(*kd, want, c.savingDisk, &members);
    // Both copies sit in one sub-database (entries 1 and 5) only when it holds all six.
    EXPECT_EQ(members, c.numSubDbs == 1 ? 1u : 0u);
    kd->Close();
    // After Close, every sub-database's .srt handle reads -1.
    for (const TdbRef& t : kd->TdbSet) EXPECT_EQ(t->dbFps->_DbFp_srts.get(), -1);
  }
}

TEST(TdbReader, DatabaseWrittenByTheBuilderProgram) {
  const std::string& prog = korvu_test::QuarnelProgram();
  if (::access(prog.c_str(), X_OK) != 0) GTEST_SKIP() << "builder program not built: " << prog;
  const std::vector<BuiltSubject> want = readAsTheBuilderDid(fx::GlobinPaths());
  for (bool savingDisk : {false, true}) {
    SCOPED_TRACE(savingDisk ? "disk-saving format" : "precise format");
    fx::TempDir dir;
    // Each path is put in single quotes for the shell. -split 2 on five globins gives the three
    // sub-databases asserted below.
    std::string cmd = "'" + prog + "' -db '" + (dir / "db") + "' -split 2 -keep_order -t 2";
    if (savingDisk) cmd += " -save_disk T";
    for (const std::string& p : fx::GlobinPaths()) cmd += " '" + p + "'";
    // The builder's output is thrown away, so only its exit status is checked.
    cmd += " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto kd = dbRecord(dir / "db");
    ASSERT_EQ(kd->TdbSet.size(), 3u);
    ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
    EXPECT_EQ(kd->numTotalSbjs, 5);
    EXPECT_EQ(kd->using_precCoords, !savingDisk);
    expectSameAsTheBuilderRead(*kd, want, savingDisk);
    kd->Close();
  }
}

// A real database, one of its files cut short: the message names that file, in the
// check and in the search's own message.
TEST(TdbReader, TruncatedFileOfABuiltDatabaseIsNamed) {
  const std::string& prog = korvu_test::QuarnelProgram();
  if (::access(prog.c_str(), X_OK) != 0) GTEST_SKIP() << "builder program not built: " << prog;
  struct Case {
    const char* file;  // cut by one byte
  };
  const Case cases[] = {{"db.seq"}, {"db.srt"}, {"db-1.seq"}, {"db-1.srt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fx::TempDir dir;
    // -split 3 on the five globins makes a db-1, whose files are among those cut.
    std::string cmd = "'" + prog + "' -db '" + (dir / "db") + "' -split 3 -keep_order T";
    for (const std::string& p : fx::GlobinPaths()) cmd += " '" + p + "'";
    cmd += " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The built database must pass before the cut, so any later failure comes from the one missing
    // byte.
    ASSERT_TRUE(dbRecord(dir / "db")->checkTdb());
    const std::string cut = dir / c.file;
    fs::resize_file(cut, fs::file_size(cut) - 1);
    const std::string want = "Error: Invalid database file - " + cut;
    auto kd = dbRecord(dir / "db");
    EXPECT_FALSE(kd->checkTdb());
    EXPECT_EQ(kd->errMsg, want);
    zu::SettingsMap s{{"detailListSize", std::int64_t{5}}, {"numThreads", std::int64_t{1}}};
    // The full search entry must carry the same text as the check, naming the file that was cut.
    auto run = Korvu(fx::GlobinPaths()[0], {}, dir / "db", s, nullptr);
    EXPECT_EQ(run->ErrMsg(), want);
    run->Close();
  }
}

// ---- the prefetch copy ----

// The loader of the next sub-database runs on the prefetch copy while the search reads
// the current one on several workers; ThreadSanitizer checks that they share nothing
// mutable without the proceed flag.
TEST(TdbReader, PrefetchLoaderRunsBesideTheSearch) {
  fx::TempDir dir;
  for (int i = 0; i < 3; ++i) {
    std::vector<fx::Entry> e;
    // Three sub-databases of 40 entries with sizes 20 to 59, each 1580 residues.
    for (int k = 0; k < 40; ++k) e.push_back(fx::MakeEntry(fmt::format("s{}_{}", i, k), 20 + k, k + i));
    fx::WriteSubDb(i == 0 ? dir / "db" : dir / fmt::format("db-{}", i), e, true, std::nullopt);
  }
  auto kd = dbRecord(dir / "db");
  kd->using_memCache = true;
  kd->numThreads = 4;
  ASSERT_TRUE(kd->checkTdb()) << kd->errMsg;
  kd->setCurrentTdb(0);
  {
    // The jthread joins at the closing brace, and WaitProceed returns once the first
    // sub-database's subjects exist.
    std::jthread first([&] { kd->setSubDbSbjs(); });
    kd->curTdb->WaitProceed();
  }
  auto copy = kd->PrefetchCopy();
  std::size_t residues = 0;
  for (std::size_t i = 0; i < kd->TdbSet.size(); ++i) {
    kd->setCurrentTdb(i);
    std::jthread loader;
    if (i + 1 < kd->TdbSet.size()) {
      copy->setCurrentTdb(i + 1);
      // The copy loads sub-database i + 1 while the workers below read sub-database i through kd.
      loader = std::jthread([&c = *copy] { c.setSubDbSbjs(); });
    }
    kd->sbjFileList();
    tdbData& t = *kd->curTdb;
    std::vector<std::size_t> perWorker(4, 0);
    {
      std::vector<std::jthread> ws;
      for (std::size_t w = 0; w < 4; ++w)
        ws.emplace_back([&, w] {
          for (std::size_t k = w; k < t.Sbjs.size(); k += 4) {
            SbjData& s = *t.Sbjs[k];
            perWorker[w] += kd->korvuSeq(s).size() + kd->sseSeq(s).size() + kd->sbjCAs(s).size();
          }
        });
    }
    for (std::size_t n : perWorker) residues += n;
    t.WaitSbjChainFiles();
    EXPECT_EQ(t._SbjChainFiles.size(), 40u);
    // Waits for sub-database i + 1's proceed flag before the next round selects it. The loader
    // jthread is joined when it goes out of scope at the end of the iteration.
    if (i + 1 < kd->TdbSet.size()) kd->TdbSet[i + 1]->WaitProceed();
  }
  // Each residue is counted three times (korvu, SSE, CA) in each of 3 sub-databases: 9 × (800 +
  // 780) = 14220.
  EXPECT_EQ(residues, 3u * 3u * (40u * 20u + 40u * 39u / 2u));
}

// ---- hostile files ----

// Truncates and flips bytes of a real database again and again: the check either
// rejects the files with a message naming one of them, or everything it accepted can
// be loaded and read without a crash.
TEST(TdbReader, FuzzedDatabaseNeverCrashes) {
  fx::TempDir src;
  ASSERT_EQ(fx::BuildDb(src / "db", fx::GlobinPaths(), 100, false), "");
  std::vector<std::string> orig;
  for (const char* ext : fx::kSubDbExts) orig.push_back(fx::ReadBytes(src / (std::string("db") + ext)));
  // A fixed seed makes the 300 damaged databases the same on every run.
  std::mt19937 rng(12345);
  int rejected = 0, accepted = 0;
  for (int iter = 0; iter < 300; ++iter) {
    fx::TempDir dir;
    const std::string base = dir / "db";
    for (std::size_t f = 0; f < orig.size(); ++f) fx::WriteBytes(base + fx::kSubDbExts[f], orig[f]);
    const int edits = 1 + int(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t f = rng() % orig.size();
      const std::string path = base + fx::kSubDbExts[f];
      std::string bytes = fx::ReadBytes(path);
      switch (rng() % 3) {
        case 0:  // truncate
          // rng() % size is below the size, so a non-empty file always becomes shorter, possibly
          // empty.
          bytes.resize(bytes.empty() ? 0 : rng() % bytes.size());
          break;
        case 1:  // flip a few bytes
          // XOR with a value from 1 to 255 is never zero, so every chosen byte really changes.
          for (int k = 0; k < 4 && !bytes.empty(); ++k) bytes[rng() % bytes.size()] ^= char(1 + rng() % 255);
          break;
        default:  // flip a byte among the first ones (counts, ids, gzip header)
          if (!bytes.empty()) bytes[rng() % std::min<std::size_t>(bytes.size(), 64)] ^= char(1 + rng() % 255);
      }
      fx::WriteBytes(path, bytes);
    }
    auto kd = dbRecord(base);
    kd->using_memCache = iter % 2 == 0;
    kd->numThreads = iter % 3 == 0 ? 4 : 1;
    // A rejection must be an "Error: " text that names one of this database's files, and nothing
    // past it is read.
    if (!kd->checkTdb()) {
      ++rejected;
      EXPECT_EQ(kd->errMsg.rfind("Error: ", 0), 0u) << kd->errMsg;
      EXPECT_NE(kd->errMsg.find(base + "."), std::string::npos) << kd->errMsg;
      continue;
    }
    ++accepted;
    loadAll(*kd);
    tdbData& t = *kd->curTdb;
    // Anything accepted must load into subjects whose codes, coordinates and entry numbers all
    // stay within their bounds.
    for (auto& s : t.Sbjs) {
      ASSERT_NE(s, nullptr);
      const zu::Bytes k = kd->korvuSeq(*s), e = kd->sseSeq(*s), a = kd->SbjAacSeq(*s);
      EXPECT_EQ(k.size(), std::size_t(s->sbjSize));
      for (std::size_t i = 0; i < k.size(); ++i) {
        EXPECT_LE(k[i], 26);
        EXPECT_LE(e[i], 3);
        EXPECT_LE(a[i], 26);
      }
      EXPECT_EQ(kd->sbjCAs(*s).size(), std::size_t(s->sbjSize));
      EXPECT_LT(zu::Bytes2Int(s->_SbjFile.span()), t._SbjChainFiles.size());
    }
  }
  // Both counts must be positive, so the edits reach both the rejecting path and the loading path.
  EXPECT_GT(rejected, 0);
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace algos
