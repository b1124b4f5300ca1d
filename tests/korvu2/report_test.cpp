// The report of a finished search, built from a search state with chosen hits: list,
// quick list, output-time filters, detail blocks, hints, PSSM and superposition files.
#include "korvu2/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/search_state.h"
#include "common/temp_dir.h"
#include "in_process.h"  // StringSink
#include "korvu2/options.h"
#include "korvu2/pssm_names.h"
#include "korvu2/settings.h"
#include "korvu2/console.h"
#include "zu/paths.h"

namespace korvu2 {
namespace {

namespace fs = std::filesystem;
using korvu_test::HitSpec;
using korvu_test::ReadAll;
using korvu_test::SearchState;
using korvu_test::TempDir;

using in_process::StringSink;

const ProgramTexts& texts() {
  static const ProgramTexts t = MakeProgramTexts("0.1.0", "2026-01-02");
  return t;
}

struct Output {
  std::string out, err;
  bool complete = false;  // every result file and page written
};

// The options of a command line ("q" and "s" as run targets), checked.
Options optionsOf(std::initializer_list<std::string> extra) {
  std::vector<std::string> a{"./korvu2", "q", "s"};
  a.insert(a.end(), extra.begin(), extra.end());
  Options o;
  zu::CmdArgsMap map;
  std::string msg;
  EXPECT_EQ(ProcessArgs(a, o, map, msg), ArgsOutcome::Run);
  EXPECT_TRUE(CheckSettings(map, o, msg, 2)) << msg;
  return o;
}

Output report(algos::KorvuData& kd, Options o) {
  zu::ErrMsgLevel = 0;  // as after the settings check of a run
  StringSink sink;
  zu::Writer w(&sink);
  Output r;
  ReportIO io;
  io.out = &w;
  io.err = [&](std::string_view s) { r.err += s; };
  r.complete = OutputResults(kd, o, texts(), io);
  w.Flush();
  r.out = sink.text;
  return r;
}

HitSpec hit(std::string name, float tm, float conf, double pc = 0.5) {
  HitSpec h;
  h.name = std::move(name);
  h.letters = "MKVLA";
  h.pairs = {{0, 0}, {1, 1}, {2, 2}};
  h.tmQry = tm;
  h.probScore = conf;
  h.eScore = pc;
  h.rmsd = 1.25f;
  return h;
}

// Rows of the one-line list (the lines starting with a blank and a digit).
std::vector<std::string> rows(const std::string& out) {
  std::vector<std::string> r;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t end = out.find('\n', pos);
    const std::string line = out.substr(pos, end - pos);
    const std::size_t first = line.find_first_not_of(' ');
    if (line.size() > 2 && first > 0 && first != std::string::npos && line[first] >= '0' && line[first] <= '9')
      r.push_back(line);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return r;
}

std::size_t count(const std::string& s, const std::string& x) {
  std::size_t n = 0;
  for (std::size_t p = s.find(x); p != std::string::npos; p = s.find(x, p + 1)) ++n;
  return n;
}

TEST(Report, ListRowsAndOutputTimeFilters) {
  struct Case {
    std::initializer_list<std::string> opts;
    std::vector<std::string> names;  // rows shown, in order
    int blocks;
  };
  // Hits in order: a (tm .5, conf .9), b (tm .149), c (tm .6, conf .4), d (tm .7, conf .8).
  const Case cases[] = {
      {{}, {"a", "c", "d"}, 3},                          // the default -tmcut skips b
      {{"-orderby", "2"}, {"a"}, 1},                     // ... or ends both loops there
      {{"-C", "0.5"}, {"a"}, 1},                         // -orderby 1: the first low score ends
      {{"-C", "0.5", "-orderby", "3"}, {"a", "d"}, 2},   // other orders skip it
      {{"-pC", "0.6", "-orderby", "4"}, {"a", "c"}, 2},  // d has pC 0.7
      {{"-tmcut", "0"}, {"a", "b", "c", "d"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.opts)));
    SearchState st;
    st.Query("MKVLA");
    st.Add(hit("/x/a.pdb", 0.5f, 0.9f)).Add(hit("/x/b.pdb", 0.149f, 0.9f));
    st.Add(hit("/x/c.pdb", 0.6f, 0.4f)).Add(hit("/x/d.pdb", 0.7f, 0.8f, 0.7));
    const Output r = report(st.NumTotalSbjs(10).Finish(), optionsOf(c.opts));
    const std::vector<std::string> got = rows(r.out);
    ASSERT_EQ(got.size(), c.names.size()) << r.out;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Ranks stay consecutive when hits are skipped.
      EXPECT_EQ(got[i].substr(0, 10), fmt::format(" {}       {}", i + 1, c.names[i]));
    }
    EXPECT_EQ(count(r.out, ">> "), std::size_t(c.blocks));
    EXPECT_EQ(count(r.out, "## Sbjct: "), std::size_t(c.blocks));
    EXPECT_EQ(r.err, "");
  }
}

TEST(Report, RowLayoutNamesAndQuickList) {
  SearchState st;
  st.Query("MKVLA");
  HitSpec h = hit("/data/d1abc_.ent.gz", 0.5f, 0.75f);
  h.rmsd = 2.5f;
  h.iden = 2;
  st.Add(h);
  st.Add(hit("/data/a_name_of_forty_bytes_for_the_cut__.pdb", 0.45f, 0.5f));
  st.Add(hit("model", 0.45f, 0.5f));
  st.Add(hit("dir/.pdb", 0.45f, 0.5f));
  algos::KorvuData& kd = st.Finish();
  Options o = optionsOf({"-sa", "F"});
  const Output r = report(kd, o);
  const std::string& rule = texts().doubleRule;
  const std::string list = "\n" + rule + texts().hitListHeader +
                           " 1       d1abc_.ent                    5   40.00     3  2.5000   0.5000  0.7500\n"
                           " 2       a_name_of_forty_bytes_for     5   60.00     3  1.2500   0.4500  0.5000\n"
                           " 3       model                         5   60.00     3  1.2500   0.4500  0.5000\n"
                           " 4                                     5   60.00     3  1.2500   0.4500  0.5000\n" +
                           rule + "\n";
  EXPECT_EQ(r.out.substr(0, list.size()), list);
  EXPECT_EQ(texts().hitListHeader.find("Size"), 36u);  // "Size" ends in column 40, as the sizes do

  SearchState qs;
  qs.Query("MKVLA");
  qs.Add(hit("/data/a_name_of_forty_bytes_for_the_cut__.pdb", 0.45f, 0.5f)).Add(hit("b.cif", 0.5f, 0.5f));
  const Output q = report(qs.Finish(), optionsOf({"-q", "-detail", "0"}));
  EXPECT_EQ(q.out, "\n" + rule + "Rank    Protein\n" + texts().singleRule +
                       "1\ta_name_of_forty_bytes_for_the_cut__\n2\tb\n" + rule + "\n");
}

TEST(Report, WhenTheListIsShown) {
  struct Case {
    std::initializer_list<std::string> opts;
    bool list;
    int blocks;
  };
  // One hit of several subjects.
  const Case cases[] = {
      {{}, false, 1},
      {{"-brief", "500"}, false, 1},
      {{"-brief", "10"}, true, 1},
      {{"-detail", "0"}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.opts)));
    SearchState st;
    st.Query("MKVLA");
    st.Add(hit("/x/a.pdb", 0.5f, 0.9f));
    const Output r = report(st.NumTotalSbjs(3).Finish(), optionsOf(c.opts));
    EXPECT_EQ(rows(r.out).size(), c.list ? 1u : 0u) << r.out;
    EXPECT_EQ(count(r.out, ">> 1\n"), std::size_t(c.blocks));
    EXPECT_EQ(count(r.out, "No homolog identified."), 0u);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Report, NoHitAndAllSkipped) {
  TempDir tmp;
  const std::string noHit = "\n" + texts().doubleRule + "No homolog identified.\n" + texts().doubleRule + "\n";
  auto warning = [](const std::string& text) { return "\x1b[1;35mWarning: " + text + "\x1b[0m\n"; };
  const std::string noFiles = warning("No PSSM file was written - " + tmp / "p.txt") +
                              warning("No superposition file was written - " + tmp / "sup");
  {
    // No PSSM file and no folder; each output path that gets no file says so.
    SearchState st;
    st.Query("MKVLA");
    Options o = optionsOf({"-pssm_out", tmp / "p.txt", "-Sout", tmp / "sup"});
    const Output r = report(st.NumTotalSbjs(5).Finish(), o);
    EXPECT_EQ(r.out, noHit);
    EXPECT_EQ(r.err, noFiles);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
  {
    // A search that could not run has no result at all, not even the no-hit block.
    SearchState st;
    st.Query("MKVLA");
    Options o = optionsOf({"-pssm_out", tmp / "p.txt", "-Sout", tmp / "sup", "-detail", "3"});
    const Output r = report(st.NotRun().Finish(), o);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, noFiles);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
  {
    // Every hit offered to the detail loop is skipped: the list, then the no-hit block;
    // the folder and the PSSM files are made, no superposition file.
    SearchState st;
    st.Query("MKVLA");
    for (int i = 0; i < 3; ++i) st.Add(hit("/x/h" + std::to_string(i) + ".pdb", 0.1f, 0.9f));
    Options o = optionsOf({"-brief", "2", "-pssm_out", tmp / "p.txt", "-Sout", tmp / "sup"});
    const Output r = report(st.NumTotalSbjs(5).Finish(), o);
    EXPECT_EQ(r.out, "\n" + texts().doubleRule + texts().hitListHeader + texts().doubleRule + "\n" + noHit);
    EXPECT_EQ(r.err, warning("No superposition file was written - " + tmp / "sup"));
    EXPECT_TRUE(zu::Is_Dir(tmp / "sup"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "sup"));
    EXPECT_TRUE(zu::Is_File(tmp / "p.txt"));
  }
  for (const bool anyHit : {false, true}) {
    // With -html the folder says so in either case: the summary page ends with the
    // report's no-hit block and the main page shows no detail page.
    SCOPED_TRACE(anyHit);
    const std::string H = tmp / (anyHit ? "skipped" : "none");
    SearchState st;
    st.Query("MKVLA");
    if (anyHit) st.Add(hit("/x/h.pdb", 0.1f, 0.9f));
    const Output r = report(st.NumTotalSbjs(5).Finish(), optionsOf({"-brief", "2", "-html", H, "-jsmol", "http://j"}));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(noHit));
    const std::string sum = korvu_test::ReadAll(H + "/KorvuResults-sum.html");
    EXPECT_NE(sum.find(noHit + "</pre>"), std::string::npos) << sum;
    const std::string main = korvu_test::ReadAll(H + "/KorvuResults.html");
    EXPECT_NE(main.find("No homolog identified."), std::string::npos);
    EXPECT_NE(main.find("src=\"about:blank\""), std::string::npos);
    EXPECT_TRUE(zu::Is_File(H + "/sup/Qry.pdb"));
    EXPECT_TRUE(zu::Is_File(H + "/KorvuResults-sup.html"));
  }
}

TEST(Report, DetailBlockText) {
  SearchState st;
  st.Query("MKVLAW");
  HitSpec h;
  h.name = "/db/s1.pdb";
  h.letters = "MKILXGW";  // X: a code 0 residue reads as X
  h.pairs = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 6}};
  h.rmsd = 0.875f;
  h.tmQry = 0.61234f;
  h.probScore = 0.5f;
  h.eScore = 1.0;
  h.detail.tmSbj = 0.55f;
  h.detail.tmAvg = 0.58f;
  h.detail.tmUsr_nl = 0.4f;
  h.detail.tmUsr_d0 = 0.7f;
  h.detail.T = {1.5f, -2.25f, 10.0f};
  h.detail.R = {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}}};
  st.Add(h).Add(hit("/db/s2.pdb", 0.5f, 0.4f));
  algos::KorvuData& kd = st.NumTotalSbjs(2).Finish();
  kd._QryTMParams.d0 = 0.5f;
  kd.normBySbj = true;
  kd.d0_usr = 5.0f;
  const Output r = report(kd, optionsOf({"-detail", "1", "-nmsbj", "-d", "5", "-mat"}));
  const std::string block =
      "\n>> 1\n"
      "## Sbjct: /db/s1.pdb\n\n"
      "Protein length   = 7      residues\n"
      "Aligned residues = 5      residues\n"
      "RMSD             = 0.8750 \u00C5\n"
      "Seq identity     = 66.67  % (4/6)\n"
      "Seq similarity   = 83.33  % (5/6)\n"
      "Confidence-score = 0.5000\n"
      "pC-value         = 1.0000\n"
      "\n"
      "TM-score, nQuery = 0.6123 (norm size: 6 res, d0: 0.50 \u00C5)\n"
      "TM-score, nSbjct = 0.5500 (norm size: 7 res, d0: 0.50 \u00C5)\n"
      "TM-score, usr d0 = 0.7000 (norm size: 6 res, d0: 5.00 \u00C5)\n"
      "\n"
      "Query:   1 MKVLA--W 6   \n"
      "           MK+L   W     \n"
      "Sbjct:   1 MKIL-XGW 7   \n"
      "\n"
      "Transformation matrix:\n"
      "i            T[i]         U[i][0]         U[i][1]         U[i][2]\n"
      "0    1.5000000000    1.0000000000    0.0000000000    0.0000000000\n"
      "1   -2.2500000000    0.0000000000    1.0000000000    0.0000000000\n"
      "2   10.0000000000    0.0000000000    0.0000000000   -1.0000000000\n"
      "\n";
  const std::size_t at = r.out.find("\n>> 1");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at), block + "\n");  // the report's closing line end
}

TEST(Report, TmScoreLinesWithAverageAndUserLength) {
  for (auto [opt, line] : {std::pair{"-nmavg", "TM-score, nAvg   = 0.4500 (norm size: 110.50 res,\t  d0: 3.87 \u00C5)\n"},
                           std::pair{"-nmusr", "TM-score, nUser  = 0.3500 (norm size: 150.5 res,\t  d0: 4.57 \u00C5)\n"}}) {
    SCOPED_TRACE(opt);
    SearchState st;
    st.Query(std::string(101, 'A'));
    HitSpec h;
    h.name = "s.pdb";
    h.letters = std::string(120, 'A');
    h.pairs = {{0, 0}};
    h.tmQry = 0.5f;
    h.detail.tmAvg = 0.45f;
    h.detail.tmUsr_nl = 0.35f;
    st.Add(h);
    algos::KorvuData& kd = st.Finish();
    kd._QryTMParams.d0 = 3.6532f;
    const Output r = report(kd, std::string(opt) == "-nmavg" ? optionsOf({opt, "-sa", "F"})
                                                               : optionsOf({opt, "150.5", "-sa", "F"}));
    EXPECT_NE(r.out.find("TM-score, nQuery = 0.5000 (norm size: 101 res,\t  d0: 3.65 \u00C5)\n"), std::string::npos)
        << r.out;
    // The user-length line shows the d0 its score was computed with.
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    // A single subject: no hit-number line, the subject line follows directly.
    EXPECT_EQ(r.out.substr(0, 17), "## Sbjct: s.pdb\n\n");
  }
}

TEST(Report, PairwiseAndQuickAlignment) {
  SearchState st;
  st.Query("MKV");
  HitSpec h = hit("/p/s.pdb", 0.05f, 0.01f);  // nothing is filtered in a pairwise run
  st.Add(h);
  st.Pairwise();
  algos::KorvuData& kd = st.Finish();
  const Output r = report(kd, optionsOf({"-q", "-C", "0.9"}));
  const std::string head = "\n\n## Sbjct: /p/s.pdb\nProtein length   = 5 ";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_NE(r.out.find("\nQuery: MKV--\nSbjct: MKVLA\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, ">>"), 0u);
  EXPECT_EQ(r.err, "");

  // With -html the one row is shown too, without rules or header, on a line of its own
  // (the engine's query header before it has no line end).
  TempDir tmp;
  SearchState hs;
  hs.Query("MKV");
  hs.Add(hit("/p/s.pdb", 0.05f, 0.01f));
  hs.Pairwise();
  const Output withHtml = report(hs.Finish(), optionsOf({"-html", tmp / "h", "-jsmol", "http://x"}));
  const std::string row = "\n 1       s                             5  100.00     3  1.2500   0.0500  0.0100\n\n\n## Sbjct: ";
  EXPECT_EQ(withHtml.out.substr(0, row.size()), row);
}

TEST(Report, HintsAndHeaderRepeats) {
  SearchState st;
  st.Query("MKVLA");
  for (int i = 0; i < 500; ++i) st.Add(hit("/x/h" + std::to_string(i) + ".pdb", 0.5f, 0.9f));
  algos::KorvuData& kd = st.Finish();
  const Output r = report(kd, optionsOf({"-sa", "F", "-v"}));
  EXPECT_EQ(rows(r.out).size(), 500u);
  EXPECT_EQ(count(r.out, texts().hitListHeader), 5u);  // -v: positions 0, 100, ... 400
  EXPECT_EQ(count(r.out, ">> "), 500u);
  EXPECT_EQ(r.err, CluesText(true, true, texts()));
  EXPECT_EQ(r.err,
            "\x1b[1;36m" + texts().doubleRule +
                "*Argument '-brief' can be adjusted to show more hits with one-line summaries.\n"
                "*Argument '-detail' can be adjusted to show more hits with detailed alignments.\n"
                "*Please see './korvu2 -h' or the user manual for detailed usages.\n" +
                std::string(80, '=') + "\x1b[0m\n\n");

  SearchState few;
  few.Query("MKVLA");
  for (int i = 0; i < 499; ++i) few.Add(hit("/x/h" + std::to_string(i) + ".pdb", 0.5f, 0.9f));
  EXPECT_EQ(report(few.Finish(), optionsOf({"-sa", "F"})).err, "");
  EXPECT_EQ(CluesText(false, false, texts()), "");
}

// Hits whose swap record could not be read back, or whose two bitsets differ in
// length (a swap record keeps residues 0..511 only), still get a full block.
TEST(Report, HitWithoutDetailOrWithUnequalBitsets) {
  SearchState st;
  st.Query(std::string(600, 'G'));
  HitSpec h;
  h.name = "long.pdb";
  h.letters = std::string(600, 'G');
  for (int i = 0; i < 600; ++i) h.pairs.push_back({i, i});
  h.withDetail = false;
  st.Add(h);
  algos::KorvuData& kd = st.Finish();
  kd.Hits[0]->SAliPos.resize(64);  // as restored from a swap record
  const Output r = report(kd, optionsOf({"-mat"}));
  EXPECT_NE(r.out.find("Seq identity     = 85.33  % (512/600)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0    0.0000000000    0.0000000000"), std::string::npos);
}

TEST(ResultFiles, PssmFilesWithTheirFallback) {
  TempDir tmp;
  EXPECT_EQ(PssmFileNames("res", ".txt"), (std::array<std::string, 4>{"res-korvu.txt", "res-sse.txt", "res.txt", "res-aat.txt"}));
  EXPECT_EQ(PssmFileNames("res", ""), (std::array<std::string, 4>{"res-korvu", "res-sse", "res", "res-aat"}));
  // A "|" of the user's name is kept: only the marked place takes the alphabet's name.
  EXPECT_EQ(PssmFileNames("a|b", ".x-|y"), (std::array<std::string, 4>{"a|b-korvu.x-|y", "a|b-sse.x-|y", "a|b.x-|y", "a|b-aat.x-|y"}));
  SearchState st;
  st.Query("MKVLA");
  st.Add(hit("/x/a.pdb", 0.5f, 0.9f));
  const Output r = report(st.Finish(), optionsOf({"-pssm_out", tmp / "res.txt"}));
  const std::string fallback =
      "(There was no hit bearing a lower pC-value than the -pssm_pC cutoff setting.\n PSSM could not be made.\n "
      "Setting a higher -pssm_pC cutoff may help.)\n";
  for (const char* f : {"res-korvu.txt", "res-sse.txt", "res.txt", "res-aat.txt"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(ReadAll(tmp / f), fallback);
  }
  EXPECT_EQ(r.err, "");

  SearchState bar;
  bar.Query("MKVLA");
  bar.Add(hit("/x/a.pdb", 0.5f, 0.9f));
  report(bar.Finish(), optionsOf({"-pssm_out", tmp / "p|q.txt"}));
  for (const char* f : {"p|q-korvu.txt", "p|q-sse.txt", "p|q.txt", "p|q-aat.txt"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(ReadAll(tmp / f), fallback);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 8);
}

TEST(ResultFiles, SuperpositionFiles) {
  TempDir tmp;
  SearchState st;
  st.Query("MKB", {{1, 2, 3}, {4.5, 5, 6}, {-7, 8, 9.25}});
  HitSpec a = hit("/x/a.pdb", 0.5f, 0.9f);
  a.letters = "GZ";
  a.pairs = {{0, 0}, {1, 1}};
  a.cas = {{10, 20, 30}, {-1.5, 2.5, 3.125}};
  st.Add(a).Add(hit("/x/b.pdb", 0.1f, 0.9f)).Add(a);
  algos::KorvuData& kd = st.NumTotalSbjs(3).Finish();
  kd.keeping_sbjCAs = true;
  const std::string sup = tmp / "sup";
  const Output r = report(kd, optionsOf({"-Sout", sup, "-sa", "F"}));
  EXPECT_EQ(r.err, "");
  // Numbered by the blocks written (b is skipped), padded to the detail count (3).
  const std::string q =
      "ATOM      1  CA  MET Q   1       1.000   2.000   3.000                       C  \n"
      "ATOM      2  CA  LYS Q   2       4.500   5.000   6.000                       C  \n"
      "ATOM      3  CA  ASX Q   3      -7.000   8.000   9.250                       C  \n"
      "TER" + std::string(77, ' ') + "\n";
  const std::string s =
      "ATOM      1  CA  GLY S   1      10.000  20.000  30.000                       C  \n"
      "ATOM      2  CA  GLX S   2      -1.500   2.500   3.125                       C  \n"
      "TER" + std::string(77, ' ') + "\n";
  EXPECT_EQ(ReadAll(sup + "/Qry-Sbj1.pdb"), q + s);
  EXPECT_EQ(ReadAll(sup + "/Qry-Sbj2.pdb"), q + s);
  EXPECT_FALSE(zu::Is_File(sup + "/Qry-Sbj3.pdb"));
  EXPECT_FALSE(zu::Is_File(sup + "/Qry.pdb"));  // only with -html
  EXPECT_EQ(SupFileName("d", "/", 3, 7), "d/Qry-Sbj007.pdb");
}

// A result folder or file that cannot be written: one warning line naming the path,
// and the report on standard output as without the option.
TEST(ResultFiles, UnwritablePathsWarnOnceAndKeepTheReport) {
  TempDir tmp;
  auto state = [](SearchState& st) -> algos::KorvuData& {
    st.Query("MKVLA", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    st.Add(hit("/x/a.pdb", 0.5f, 0.9f)).Add(hit("/x/b.pdb", 0.5f, 0.9f));
    return st.Finish();
  };
  SearchState plain;
  const Output whole = report(state(plain), optionsOf({}));
  EXPECT_TRUE(whole.complete);
  const std::string want = whole.out;

  SearchState s1;
  const std::string missing = tmp / "no/sup";
  Output r = report(state(s1), optionsOf({"-Sout", missing}));
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "\x1b[1;35mWarning: Failed to make the folder (no such file or directory) - " + missing + "\x1b[0m\n");
  EXPECT_FALSE(r.complete);
  EXPECT_FALSE(zu::Is_Dir(missing));

  SearchState s2;
  const std::string pssm = tmp / "no/res.txt";
  r = report(state(s2), optionsOf({"-pssm_out", pssm}));
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(count(r.err, "Warning: Failed to write the file (no such file or directory) - " + tmp.path() + "/no/res"),
            4u)
      << r.err;
  EXPECT_FALSE(r.complete);

  SearchState s3;
  const std::string html = tmp / "no/html";
  r = report(state(s3), optionsOf({"-html", html, "-jsmol", "http://x"}));
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "\x1b[1;35mWarning: Failed to make the folder (no such file or directory) - " + html + "\x1b[0m\n");
  EXPECT_FALSE(r.complete);

  // Pages and superposition files inside a folder that was made, each of which cannot be
  // written (a folder stands in its place): every one is named with the system's reason,
  // the rest is written.
  SearchState s5;
  const std::string made = tmp / "made";
  for (const char* blocked : {"/KorvuResults-sum.html", "/KorvuResults-1.html", "/KorvuResults.html", "/sup/Qry-Sbj2.pdb"})
    fs::create_directories(made + blocked);
  r = report(state(s5), optionsOf({"-html", made, "-jsmol", "http://x"}));
  EXPECT_FALSE(r.complete);
  for (const char* blocked : {"/KorvuResults-sum.html", "/KorvuResults-1.html", "/KorvuResults.html", "/sup/Qry-Sbj2.pdb"}) {
    SCOPED_TRACE(blocked);
    EXPECT_EQ(count(r.err, "Warning: Failed to write the file (is a directory) - " + made + blocked + "\x1b[0m\n"), 1u)
        << r.err;
  }
  EXPECT_TRUE(fs::is_regular_file(made + "/KorvuResults-sup.html"));
  EXPECT_TRUE(fs::is_regular_file(made + "/sup/Qry-Sbj1.pdb"));

  // -html or -Sout without a value, which the settings check refuses, names no folder
  // when given anyway: the warning carries no NUL byte.
  struct Bare {
    std::initializer_list<std::string> args;
  };
  for (const Bare& c : {Bare{{"-html", "-jsmol", "http://x"}}, Bare{{"-Sout"}}}) {
    SCOPED_TRACE(*c.args.begin());
    SearchState s4;
    std::vector<std::string> a{"./korvu2", "q", "s"};
    a.insert(a.end(), c.args.begin(), c.args.end());
    Options o;
    zu::CmdArgsMap map;
    std::string msg;
    EXPECT_EQ(ProcessArgs(a, o, map, msg), ArgsOutcome::Run);
    EXPECT_FALSE(CheckSettings(map, o, msg, 2));
    EXPECT_EQ(msg, "Error: Invalid setting for option " + *c.args.begin() + ".");
    r = report(state(s4), o);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "\x1b[1;35mWarning: Failed to make the folder - \x1b[0m\n");
  }
}

TEST(ConsoleText, ControlBytesBecomeText) {
  struct Case {
    std::string in, out, lines;  // lines: with the line ends kept
  };
  const Case cases[] = {
      {"plain name.pdb", "plain name.pdb", "plain name.pdb"},
      {"a\x1b[2Jb", "a\\x1B[2Jb", "a\\x1B[2Jb"},
      {std::string("n\0\a\b\x7f", 5), "n\\x00\\x07\\x08\\x7F", "n\\x00\\x07\\x08\\x7F"},
      {"t\tr\rn\n", "t\\x09r\\x0Dn\\x0A", "t\\x09r\\x0Dn\n"},
      {"crlf\r\n", "crlf\\x0D\\x0A", "crlf\r\n"},
      // UTF-8 stays; the two-byte forms of the 8-bit controls (CSI) do not.
      {"\xC3\xA9t\xC3\xA9 \xE2\x95\x94", "\xC3\xA9t\xC3\xA9 \xE2\x95\x94", "\xC3\xA9t\xC3\xA9 \xE2\x95\x94"},
      {"x\xC2\x9B[2J\xC2\xA0", "x\\xC2\\x9B[2J\xC2\xA0", "x\\xC2\\x9B[2J\xC2\xA0"},
      {"\xFF\xFE", "\xFF\xFE", "\xFF\xFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(ConsoleText(c.in), c.out);
    EXPECT_EQ(ConsoleText(c.in, true), c.lines);
  }
}

}  // namespace
}  // namespace korvu2
