// The engine entry seen from the front end: every early failure gives a record with
// its message and no hit list, the header written before searching, the subject
// patterns, and the database check before the search starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/records.h"
#include "engine/tdb_fixture.h"
#include "engine/search_helpers.h"
#include "zu/gzip.h"
#include "zu/init.h"
#include "zu/writer.h"

namespace {

namespace fs = std::filesystem;
using srch::Data;
using srch::FrontSettings;

// Collects every byte the engine writes into text and reports the full length as written with no
// error, so tests can compare the exact header.
class TextSink final : public zu::Sink {
 public:
  std::string text;
  zu::WriteResult Write(std::span<const std::uint8_t> d) override {
    text.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {static_cast<std::int64_t>(d.size()), {}};
  }
};

// Each case must give a record with its exact message, searchRan false, no hits and nothing
// written to the writer.
TEST(SearchEntry, EarlyFailuresGiveAMessageAndNoHitList) {
  korvu_test::TempDir dir;
  const std::string qry = Data("globins/d1mbaa_");
  const std::string sbj = Data("globins/d1asha_");
  // A header-only PDB and a plain text file, both readable but with no residues.
  korvu_test::WriteAll(dir / "empty.pdb", "HEADER nothing here\n");
  korvu_test::WriteAll(dir / "junk.pdb", "no atoms\n");
  // An mmCIF file with an atom row but neither residue-number column.
  korvu_test::WriteAll(dir / "noseq.cif",
                       "data_X\nloop_\n_atom_site.group_PDB\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
                       "_atom_site.label_asym_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
                       "ATOM CA GLY A 1.0 2.0 3.0\n");
  fs::create_directory(dir / "folder");
  // A relative link whose target does not exist, so the link inside dir dangles.
  fs::create_symlink("nowhere.pdb", dir / "dangling.pdb");
  ASSERT_EQ(::mkfifo((dir / "fifo.pdb").c_str(), 0644), 0);  // read, it would wait for a writer
  const std::string db = dir / "db";
  ASSERT_EQ(fx::BuildDb(db, {Data("globins/d1asha_"), Data("globins/d2gdma_")}, 100, false), "");
  // The entry-name file names one subject more than the database holds.
  const std::string surplus = dir / "surplus";
  ASSERT_EQ(fx::BuildDb(surplus, {Data("globins/d1asha_"), Data("globins/d2gdma_")}, 100, false), "");
  // Three names for the two entries, with no trailing newline.
  fx::WriteBytes(surplus + ".ent", zu::GzCompress("a.pdb\nb.pdb\nc.pdb", 6));

  struct Case {
    const char* name;
    std::string qry;
    std::vector<std::string> sbjs;
    std::string db;
    zu::SettingsMap settings;
    std::string message;
  };
  // A missing or dangling query gives File not found, while a dangling pairwise subject gives the
  // read failure with its system reason. Type errors name a single key: with two keys changed,
  // only using_memCache is reported. When no subject file is readable, each failure gets its own
  // line before the final outcome.
  const Case cases[] = {
      {"query is a folder", dir / "folder", {sbj}, "", FrontSettings(),
       "Failed to get PDB atoms (is a directory): " + (dir / "folder")},
      {"query is a FIFO", dir / "fifo.pdb", {sbj}, "", FrontSettings(),
       "Failed to get PDB atoms (not a regular file): " + (dir / "fifo.pdb")},
      {"query is a device", "/dev/null", {sbj}, "", FrontSettings(),
       "Failed to get PDB atoms (not a regular file): /dev/null"},
      {"query missing", dir / "none.pdb", {sbj}, "", FrontSettings(), "File not found: " + (dir / "none.pdb")},
      {"query a dangling link", dir / "dangling.pdb", {sbj}, "", FrontSettings(),
       "File not found: " + (dir / "dangling.pdb")},
      {"pairwise subject a dangling link", qry, {dir / "dangling.pdb"}, "", FrontSettings(),
       "Failed to get PDB atoms (no such file or directory): " + (dir / "dangling.pdb")},
      {"pairwise subject a FIFO", qry, {dir / "fifo.pdb"}, "", FrontSettings(),
       "Failed to get PDB atoms (not a regular file): " + (dir / "fifo.pdb")},
      {"pairwise subject a device", qry, {"/dev/null"}, "", FrontSettings(),
       "Failed to get PDB atoms (not a regular file): /dev/null"},
      {"no subject matches", qry, {dir / "x*.pdb", dir / "y.pdb"}, "", FrontSettings(),
       "PDB file not found: " + (dir / "x*.pdb") + ", " + (dir / "y.pdb")},
      {"a setting of the wrong type", qry, {sbj}, "",
       srch::With(FrontSettings(), {{"evalCut", std::int64_t{1}}}), "Error: 'evalCut' must be a float64 value."},
      {"the earlier key is reported", qry, {sbj}, "",
       srch::With(FrontSettings(), {{"wordSize", 5.0}, {"using_memCache", std::int64_t{1}}}),
       "Error: 'using_memCache' must be a boolean value."},
      {"a fragment step of the wrong type", qry, {sbj}, "",
       srch::With(FrontSettings(), {{"scoringStep_final", std::int64_t{8}}}),
       "Error: 'scoringStep_final' must be an int16 value."},
      {"query without residues", dir / "empty.pdb", {sbj}, "", FrontSettings(),
       "Failed to get PDB atoms: " + (dir / "empty.pdb")},
      {"mmCIF query without a residue number column", dir / "noseq.cif", {sbj}, "", FrontSettings(),
       "Missing mmCIF column (_atom_site.label_seq_id or _atom_site.auth_seq_id): " + (dir / "noseq.cif")},
      {"pairwise subject without residues", qry, {dir / "junk.pdb"}, "", FrontSettings(),
       "Failed to get PDB atoms: " + (dir / "junk.pdb")},
      {"no readable subject file: each is named before the outcome", qry, {dir / "junk.pdb", dir / "empty.pdb"},
       "", FrontSettings(),
       "Failed to get PDB atoms: " + (dir / "junk.pdb") + zu::Newline + "Failed to get PDB atoms: " +
           (dir / "empty.pdb") + zu::Newline + "Failed to find valid subject structures."},
      {"database missing", qry, {}, dir / "nodb", FrontSettings(),
       "Error: Database file not found - " + (dir / "nodb") + ".dat"},
      {"entry names beyond the entries", qry, {}, surplus, FrontSettings(),
       "Error: Invalid database file - " + surplus + ".ent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextSink sink;
    zu::Writer w(&sink);
    auto kd = srch::Run(c.qry, c.sbjs, c.db, c.settings, &w);
    ASSERT_NE(kd, nullptr);
    EXPECT_EQ(kd->ErrMsg(), c.message);
    EXPECT_FALSE(kd->searchRan);
    EXPECT_TRUE(kd->Hits.empty());
    // Written after the run, so a sink holding only this text shows the engine wrote nothing.
    w.WriteString("end");
    kd->Close();  // flushes the writer, nothing else to do
    EXPECT_EQ(sink.text, "end");  // no header before a failed start
  }
  // The same database without the surplus name searches.
  auto ok = srch::Run(qry, {}, db, FrontSettings());
  EXPECT_EQ(ok->ErrMsg(), "");
  EXPECT_TRUE(ok->searchRan);
  ok->Close();
}

// The header each kind of search writes before searching, compared byte for byte; the pairwise
// form differs from the others in wording and spacing.
TEST(SearchEntry, HeaderBeforeSearching) {
  korvu_test::TempDir dir;
  const std::string qry = Data("globins/d1mbaa_");  // 146 residues
  const std::string nl = zu::Newline;
  {
    SCOPED_TRACE("pairwise");
    TextSink sink;
    zu::Writer w(&sink);
    auto kd = srch::Run(qry, {Data("globins/d1asha_")}, "", FrontSettings(), &w);
    EXPECT_EQ(kd->ErrMsg(), "");
    // Pairwise: the query line, then the length line, and nothing after it.
    EXPECT_EQ(sink.text, nl + "## Query: " + qry + nl + "Protein length   = 146    residues");
    kd->Close();
  }
  {
    SCOPED_TRACE("subject files");
    TextSink sink;
    zu::Writer w(&sink);
    const std::vector<std::string> pats{Data("globins"), Data("tmref/d1itha_.pdb")};
    auto kd = srch::Run(qry, pats, "", FrontSettings(), &w);
    EXPECT_EQ(kd->ErrMsg(), "");
    // The globins folder gives five subjects, plus d1itha_, six in all.
    EXPECT_EQ(kd->NumTotalSbjs(), 6);
    // TargetList renders the given patterns, and the header ends with a newline after them.
    EXPECT_EQ(sink.text, nl + "## Query: " + qry + nl + "Protein size = 146 residues" + nl + nl + "Subjects:" + nl +
                             "Dataset size = 6 structure(s)" + nl + kd->TargetList(pats) + nl);
    kd->Close();
  }
  {
    SCOPED_TRACE("database");
    const std::string db = dir / "db";
    std::vector<std::string> paths;
    for (const char* f : {"d1asha_", "d1cg5a_", "d1cg5b_", "d1ecaa_", "d1hlba_", "d1itha_", "d1mbaa_",
                          "d1or4a_", "d1x9fc_", "d1x9fd_", "d2gdma_", "d3mkbb_"})
      paths.push_back(Data(std::string("tmref/") + f + ".pdb"));
    ASSERT_EQ(fx::BuildDb(db, paths, 5, false), "");
    TextSink sink;
    zu::Writer w(&sink);
    auto kd = srch::Run(qry, {}, db, FrontSettings(), &w);
    EXPECT_EQ(kd->ErrMsg(), "");
    // Twelve subjects at five per sub-database give three sub-databases: 5, 5 and 2.
    EXPECT_EQ(kd->TdbSet.size(), 3u);
    EXPECT_EQ(sink.text, nl + "## Query: " + qry + nl + "Protein size = 146 residues" + nl + nl + "Subjects:" + nl +
                             "Dataset size = 12 structure(s)" + nl + "Database     = " + db + nl);
    kd->Close();
  }
  {
    SCOPED_TRACE("1,234 subjects: the size padded to four places");
    const std::string db = dir / "tiny";
    // WriteTinyDb writes a database of 1234 one-residue subjects.
    srch::WriteTinyDb(db, 1234);
    TextSink sink;
    zu::Writer w(&sink);
    auto kd = srch::Run(qry, {}, db, FrontSettings(), &w);
    EXPECT_EQ(kd->ErrMsg(), "");
    // The residue count takes four places here, 146 and a space before " residues", and the
    // dataset size gets a thousands comma.
    EXPECT_EQ(sink.text, nl + "## Query: " + qry + nl + "Protein size = 146  residues" + nl + nl + "Subjects:" + nl +
                             "Dataset size = 1,234 structure(s)" + nl + "Database     = " + db + nl);
    // One-residue subjects are never hits: the search ran and its hit list is empty,
    // which the front end tells apart from a search that never started.
    EXPECT_TRUE(kd->searchRan);
    EXPECT_TRUE(kd->Hits.empty());
    kd->Close();
  }
}

// Patterns are expanded, duplicates collapse, and a single distinct file makes the search
// pairwise.
TEST(SearchEntry, SubjectPatterns) {
  const std::string qry = Data("globins/d1mbaa_");
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    bool pairwise;
    std::int64_t subjects;
  };
  // The globins folder holds five files, four starting with d1, so the d1* pattern plus d1ecaa_,
  // which it already matches, counts four.
  const Case cases[] = {
      {"one file named twice", {Data("globins/d1asha_"), Data("globins/d1asha_")}, true, 1},
      {"a folder means every file in it", {Data("globins")}, false, 5},
      {"a pattern and a file it matches", {Data("globins/d1*"), Data("globins/d1ecaa_")}, false, 4},
      {"empty pieces are skipped", {"", Data("globins/d2gdma_"), ""}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kd = srch::Run(qry, c.patterns, "", FrontSettings());
    EXPECT_EQ(kd->ErrMsg(), "");
    EXPECT_EQ(kd->IsPairwise(), c.pairwise);
    EXPECT_EQ(kd->NumTotalSbjs(), c.subjects);
    EXPECT_TRUE(kd->searchRan);
    kd->Close();
  }
}

// Unreadable subject files do not stop a search when some are readable: each is named in path
// order, a count line follows, and the rest are searched.
TEST(SearchEntry, UnreadableSubjectFilesAreReportedAndSkipped) {
  korvu_test::TempDir dir;
  korvu_test::WriteAll(dir / "junk1.pdb", "nothing\n");
  korvu_test::WriteAll(dir / "junk2.pdb", "nothing\n");
  const std::vector<std::string> pats{dir / "junk1.pdb", Data("globins/d1asha_"), dir / "junk2.pdb",
                                      Data("globins/d2gdma_")};
  auto kd = srch::Run(Data("globins/d1mbaa_"), pats, "", FrontSettings());
  // One line per file in path order, then the count.
  const std::string a = "Failed to get PDB atoms: " + (dir / "junk1.pdb");
  const std::string b = "Failed to get PDB atoms: " + (dir / "junk2.pdb");
  const std::string nl = zu::Newline;
  // The summary counts 2 of 4 inputs skipped, none missing and two unreadable, with no newline
  // after it.
  EXPECT_EQ(kd->ErrMsg(), a + nl + b + nl + "2 of 4 subject inputs skipped: 0 not found, 2 unreadable.");
  EXPECT_TRUE(kd->searchRan);
  EXPECT_EQ(kd->NumTotalSbjs(), 2);
  ASSERT_FALSE(kd->Hits.empty());
  for (auto& h : kd->Hits) {
    // Each hit is a subject record; making it current lets SbjFile show that it came from one of
    // the readable files.
    kd->curTdb->curSbj = h.get();
    EXPECT_TRUE(kd->SbjFile() == Data("globins/d1asha_") || kd->SbjFile() == Data("globins/d2gdma_"));
  }
  kd->Close();
}

}  // namespace

namespace {

// A thread count below one (the front end never sends one) runs on one worker instead
// of dealing the subjects to no worker at all.
TEST(SearchEntry, ThreadCountBelowOneRunsOnOneWorker) {
  // Zero and a negative count must be raised to one worker and match the default run exactly.
  const std::string qry = Data("globins/d1mbaa_");
  const srch::SearchView want = srch::RunView(qry, {Data("globins")}, "", FrontSettings());
  ASSERT_FALSE(want.hits.empty());
  for (std::int64_t n : {0, -3}) {
    SCOPED_TRACE(n);
    auto kd = srch::Run(qry, {Data("globins")}, "", srch::With(FrontSettings(), {{"numThreads", n}}));
    EXPECT_EQ(kd->numThreads, 1);
    srch::ExpectSameView(srch::View(*kd), want);
    kd->Close();
  }
}

}  // namespace
