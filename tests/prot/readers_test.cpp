#include "prot/readers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zu/places.h"  // PlaceSystemCalls: the calls a test counts

namespace prot {
namespace {

const std::string kData = KORVU_TEST_DATA;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string gzip(std::string_view text) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_gzip_compress_bound(c, text.size()), '\0');
  out.resize(libdeflate_gzip_compress(c, text.data(), text.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

std::string toCrlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One PDB ATOM/HETATM line in the fixed columns.
std::string atom(const char* rec, int serial, const char* name4, const char* res3, char chain, const char* key5,
                 double x, double y, double z, char altloc = ' ') {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-6s%5d %-4s%c%-3s %c%-5s   %8.3f%8.3f%8.3f  1.00 20.00           C\n", rec, serial,
                name4, altloc, res3, chain, key5, x, y, z);
  std::string s(buf);
  // name4 is given in its four columns (" CA ", "CA  "), so restore it exactly.
  s.replace(12, 4, name4);
  return s;
}

// Residue k of a straight-ish test chain with N, CA, C at distinct places.
std::string residue(int k, const char* res3 = "ALA", const char* key = nullptr, char chain = 'A') {
  char keyBuf[8];
  std::snprintf(keyBuf, sizeof keyBuf, "%4d ", k);
  const char* key5 = key ? key : keyBuf;
  const double x = 3.8 * k;
  return atom("ATOM", 3 * k + 1, " N  ", res3, chain, key5, x - 1.2, 0.4 * (k % 2), 0.3) +
         atom("ATOM", 3 * k + 2, " CA ", res3, chain, key5, x, 0.9 * (k % 2), -0.2 * k) +
         atom("ATOM", 3 * k + 3, " C  ", res3, chain, key5, x + 1.3, -0.5, 0.6 * (k % 3));
}

const std::string kTerShort = "TER      10      ALA A   3\n";
// Same residues, points and torsion angles.
void expectSameResidues(const StructureData& a, const StructureData& b) {
  EXPECT_EQ(a.seq, b.seq);
  EXPECT_EQ(a.points, b.points);
  ASSERT_EQ(a.angles.size(), b.angles.size());
  for (std::size_t i = 0; i < a.angles.size(); ++i) {
    EXPECT_EQ(a.angles[i].phi, b.angles[i].phi) << i;
    EXPECT_EQ(a.angles[i].psi, b.angles[i].psi) << i;
  }
}

const std::string kTerPadded = "TER      10      ALA A   3" + std::string(54, ' ') + "\n";

// ---- PDB rules on small fixtures -------------------------------------------------------

TEST(ReadPdb, RecordRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* seq;
  };
  const std::string water = atom("HETATM", 90, " O  ", "HOH", 'A', " 500 ", 1, 2, 3);
  const Case cases[] = {
      {"three residues", residue(1, "GLY") + residue(2, "LYS") + residue(3, "TRP"), "GKW"},
      {"padded TER ends the reading", residue(1) + kTerPadded + residue(2, "GLY"), "A"},
      {"short TER ends it too", residue(1) + kTerShort + residue(2, "GLY"), "A"},
      {"bare TER ends it", residue(1) + "TER\n" + residue(2, "GLY"), "A"},
      {"bare TER with a CR", residue(1) + "TER\r\n" + residue(2, "GLY"), "A"},
      {"waters after a short TER are not read", residue(1) + kTerShort + water, "A"},
      {"a TER-like record name does not end it", residue(1) + "TERM\n" + residue(2, "GLY"), "AG"},
      {"HETATM residues count, unknown names give X", residue(1, "MSE") + residue(2, "ASX") + residue(3, "GLX"),
       "XBZ"},
      {"lower-case names give X", residue(1, "ala"), "X"},
      {"padded ENDMDL ends the reading",
       "MODEL        1" + std::string(66, ' ') + "\n" + residue(1) + "ENDMDL" + std::string(74, ' ') + "\n" +
           residue(2, "GLY"),
       "A"},
      {"bare ENDMDL ends it", "MODEL 1\n" + residue(1) + "ENDMDL\nMODEL 2\n" + residue(2, "GLY"), "A"},
      {"END ends it", "MODEL 1\n" + residue(1) + "END\n" + residue(2, "GLY"), "A"},
      {"models each ended by END alone: the first",
       residue(1) + residue(2, "GLY") + "END\n" + residue(1, "SER") + residue(2, "TRP") + "END\n", "AG"},
      {"padded END ends it", residue(1) + "END" + std::string(77, ' ') + "\n" + residue(2, "GLY"), "A"},
      {"an END-like record name does not", residue(1) + "ENDROOT\n" + residue(2, "GLY"), "AG"},
      {"insertion codes make residues", residue(5, "ALA", " 100 ") + residue(6, "GLY", " 100A"), "AG"},
      {"equal keys of two chains are two residues", residue(5, "ALA", " 100 ", 'A') + residue(6, "GLY", " 100 ", 'B'),
       "AG"},
      {"chain A 3-12 then chain B 12-21 without TER: 20 residues", [] {
         std::string text;
         for (int k = 3; k <= 12; ++k) text += residue(k, "ALA", nullptr, 'A');
         for (int k = 12; k <= 21; ++k) text += residue(k, "GLY", nullptr, 'B');
         return text;
       }(),
       "AAAAAAAAAAGGGGGGGGGG"},
      {"a key that comes back begins a new residue",
       residue(1, "ALA", "   1 ") + residue(2, "GLY", "   2 ") + residue(3, "SER", "   1 "), "AGS"},
      {"lines shorter than 54 bytes are skipped", "ATOM      1  CA  GLY A   1      1.000   2.000\n" + residue(2), "A"},
      {"a chain without a C-alpha atom is passed over", water + kTerShort + residue(1, "GLY"), "G"},
      {"a calcium ion is no C-alpha atom",
       atom("HETATM", 1, "CA  ", " CA", 'A', " 900 ", 5, 5, 5) + "TER\n" + residue(2, "GLY"), "G"},
      {"nor with its residue name from column 18",
       atom("HETATM", 1, "CA  ", "CA ", 'A', " 900 ", 5, 5, 5) + "TER\n" + residue(2, "GLY"), "G"},
      {"a name from column 13 outside the residue table is no C-alpha atom",
       atom("HETATM", 1, "CA  ", "MSE", 'A', "   1 ", 5, 5, 5) + "TER\n" + residue(2, "GLY"), "G"},
      {"a C-alpha name from column 13 in an amino acid",
       atom("ATOM", 1, "CA  ", "LYS", 'A', "   1 ", 5, 5, 5) + "TER\n" + residue(2, "GLY"), "K"},
      {"a model without protein: nothing, not the next model",
       "MODEL 1\n" + water + "TER\nENDMDL\nMODEL 2\n" + residue(1), ""},
      {"a first model of waters only, no TER: nothing either",
       "MODEL 1\n" + water + water + "ENDMDL\nMODEL 2\n" + residue(1), ""},
      {"a file without protein", water + kTerShort + water, ""},
      {"no atom records", "HEADER    nothing here" + std::string(60, ' ') + "\n", ""},
      {"TER before any atom: the empty chain is passed over", kTerPadded + residue(1), "A"},
      {"empty text", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureData r = readPdb(c.text);
    EXPECT_EQ(r.seq, c.seq);
    EXPECT_EQ(r.points.size(), r.seq.size());
    EXPECT_EQ(r.angles.size(), r.seq.size());
    EXPECT_EQ(r.status, r.seq.empty() ? ReadStatus::NoResidues : ReadStatus::Ok);
  }
}

// Names written from column 13 ("N   ", "CA  ", "C   ", as some simulation tools write
// every name) are the backbone as " N  ", " CA ", " C  " are: in the amino acids of the
// table, and in the force-field and modified residues outside it, whose letter stays X
// (or what the table gives, C for CYX).
TEST(ReadPdb, NamesFromColumn13) {
  struct Case {
    const char* res3;
    char letter;
  };
  const Case cases[] = {{"LEU", 'L'}, {"GLU", 'E'}, {"CYX", 'C'}, {"HSD", 'X'}, {"HSE", 'X'}, {"HSP", 'X'},
                        {"HID", 'X'}, {"HIE", 'X'}, {"HIP", 'X'}, {"CYM", 'X'}, {"MSE", 'X'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.res3);
    std::string standard;
    for (int k = 1; k <= 6; ++k) standard += residue(k, k % 2 ? "LEU" : c.res3);
    std::string shifted = standard;
    for (std::size_t at = 0; at < shifted.size(); at = shifted.find('\n', at) + 1) {
      std::string_view name = std::string_view(shifted).substr(at + 12, 4);
      if (name[0] == ' ') shifted.replace(at + 12, 4, fmt::format("{:<4}", name.substr(1, 3)));
    }
    ASSERT_NE(shifted, standard);
    const StructureData r = readPdb(shifted);
    ASSERT_EQ(r.seq, std::string("L") + c.letter + "L" + c.letter + "L" + c.letter);
    EXPECT_NE(r.angles[2].phi, 360.0f);
    EXPECT_NE(r.angles[3].psi, 360.0f);
    expectSameResidues(r, readPdb(standard));
  }
}

// Waters and monatomic ions are not read, wherever they stand and however their names
// are justified; ligands and modified residues still are.
TEST(ReadPdb, SolventAndIonsAreNotRead) {
  struct Case {
    const char* name;
    std::string text;
    const char* seq;
  };
  auto one = [](const char* res4, const char* name4, const char* key = "  50 ") {
    std::string line = atom("HETATM", 90, name4, "XXX", 'A', key, 1, 2, 3);
    return line.replace(17, 4, res4);  // columns 18-21
  };
  const std::string ag = residue(1) + residue(2, "GLY");
  const Case cases[] = {
      {"a water after the chain, no TER", ag + one("HOH ", " O  "), "AG"},
      {"GROMACS water", ag + one("SOL ", " OW ") + one("SOL ", " HW1") + one("SOL ", " HW2"), "AG"},
      {"CHARMM water, its name in columns 18-21", ag + one("TIP3", "OH2 ") + one("TIP3", "H1  "), "AG"},
      {"AMBER water", ag + one("WAT ", " O  "), "AG"},
      {"ions right-justified", ag + one(" NA ", "NA  ") + one(" CL ", "CL  ") + one("  K ", " K  "), "AG"},
      {"ions left-justified", ag + one("NA  ", " NA ") + one("CL  ", " CL ") + one("K   ", " K  "), "AG"},
      {"CHARMM ions", ag + one("SOD ", "SOD ") + one("CLA ", "CLA ") + one("POT ", "POT "), "AG"},
      {"AMBER ions", ag + one("Na+ ", "Na+ ") + one("Cl- ", "Cl- "), "AG"},
      {"ions in mixed case, right-justified in columns 18-21", ag + one("  Cl", " Cl ") + one("  Na", " Na "), "AG"},
      {"ions in mixed case from column 18", ag + one("Cl  ", "Cl  ") + one("Na  ", "Na  "), "AG"},
      {"ions and waters in lower case", ag + one("cl  ", "cl  ") + one(" na ", "na  ") + one("hoh ", " o  "), "AG"},
      {"waters in mixed case", ag + one("Sol ", " OW ") + one("Tip3", "OH2 ") + one("Wat ", " O  "), "AG"},
      {"a calcium ion in mixed case", ag + one("Ca  ", "Ca  "), "AG"},
      {"a calcium ion as GROMACS names it, in column 14", ag + one("CA  ", " CA "), "AG"},
      {"an ion inside the chain: the chain goes on", residue(1) + one(" ZN ", "ZN  ", "   2 ") + residue(3, "SER"),
       "AS"},
      {"waters before the chain", one("HOH ", " O  ") + one("HOH ", " O  ", "  51 ") + ag, "AG"},
      {"a ligand after the chain is read, its water not", ag + one("SO4 ", " S  ") + one("HOH ", " O  ", "  51 "),
       "AGX"},
      {"a modified residue", ag + residue(3, "MSE"), "AGX"},
      {"only solvent: no protein", one("HOH ", " O  ") + one(" NA ", "NA  ", "  51 "), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureData r = readPdb(c.text);
    EXPECT_EQ(r.seq, c.seq);
    if (*c.seq) EXPECT_EQ(r.points[0], readPdb(ag).points[0]);
  }
}

TEST(ReadPdb, RepresentativePointAndSkipMark) {
  // First record O: it becomes the representative point and sets the skip mark at once.
  {
    const std::string text = atom("ATOM", 1, " O  ", "ALA", 'A', "   1 ", 7, 8, 9) +
                             atom("ATOM", 2, " CA ", "ALA", 'A', "   1 ", 1, 2, 3);
    const StructureData r = readPdb(text);
    ASSERT_EQ(r.seq, "A");
    EXPECT_EQ(r.points[0], (Point{7, 8, 9}));
    EXPECT_EQ(r.angles[0].phi, 360.0f);
    EXPECT_EQ(r.angles[0].psi, 360.0f);
  }
  // N first: representative until CA comes; the first record decides the letter.
  {
    const std::string text = atom("ATOM", 1, " N  ", "GLY", 'A', "   1 ", 1, 1, 1) +
                             atom("ATOM", 2, " CA ", "ALA", 'A', "   1 ", 2, 2, 2);
    const StructureData r = readPdb(text);
    ASSERT_EQ(r.seq, "G");
    EXPECT_EQ(r.points[0], (Point{2, 2, 2}));
  }
  // Without CA the first atom stays the representative point.
  {
    const std::string text = residue(1) + atom("ATOM", 5, " N  ", "GLY", 'A', "   5 ", 1, 1, 1) +
                             atom("ATOM", 6, " C  ", "GLY", 'A', "   5 ", 2, 2, 2);
    const StructureData r = readPdb(text);
    ASSERT_EQ(r.seq, "AG");
    EXPECT_EQ(r.points[1], (Point{1, 1, 1}));
  }
  // A calcium "CA  " that does not follow an N is not a C-alpha atom: it sets the skip
  // mark. As an ion of its own (residue CA) it is not read at all.
  {
    const std::string text = residue(1) + atom("HETATM", 1, "CA  ", "CAC", 'A', " 900 ", 5, 5, 5) +
                             atom("HETATM", 2, " CA ", "CAC", 'A', " 900 ", 6, 6, 6);
    const StructureData r = readPdb(text);
    ASSERT_EQ(r.seq, "AX");
    EXPECT_EQ(r.points[1], (Point{5, 5, 5}));
    const std::string ion = residue(1) + atom("HETATM", 1, "CA  ", "CA ", 'A', " 900 ", 5, 5, 5) +
                            atom("HETATM", 2, " CA ", "CA ", 'A', " 900 ", 6, 6, 6);
    EXPECT_EQ(readPdb(ion).seq, "A");
  }
  // Repeated CA before the mark: the last one counts; after the mark: ignored.
  {
    const std::string text = atom("ATOM", 1, " CA ", "ALA", 'A', "   1 ", 1, 1, 1, 'A') +
                             atom("ATOM", 2, " CA ", "ALA", 'A', "   1 ", 2, 2, 2, 'B') +
                             atom("ATOM", 3, " O  ", "ALA", 'A', "   1 ", 3, 3, 3) +
                             atom("ATOM", 4, " CA ", "ALA", 'A', "   1 ", 4, 4, 4, 'C');
    EXPECT_EQ(readPdb(text).points[0], (Point{2, 2, 2}));
  }
}

TEST(ReadPdb, AltlocCopyAfterSideChainIsIgnored) {
  // N, CA, C, O, CB, then a second copy of N, CA, C: the O record ends the residue.
  std::string text = residue(1);
  std::string second = residue(2);
  text += second + atom("ATOM", 20, " O  ", "ALA", 'A', "   2 ", 0, 0, 0) +
          atom("ATOM", 21, " CB ", "ALA", 'A', "   2 ", 0, 0, 0);
  text += atom("ATOM", 22, " N  ", "ALA", 'A', "   2 ", 50, 50, 50, 'B') +
          atom("ATOM", 23, " CA ", "ALA", 'A', "   2 ", 51, 51, 51, 'B') +
          atom("ATOM", 24, " C  ", "ALA", 'A', "   2 ", 52, 52, 52, 'B');
  text += residue(3);
  const StructureData r = readPdb(text);
  const StructureData plain = readPdb(residue(1) + residue(2) + residue(3));
  ASSERT_EQ(r.seq, "AAA");
  EXPECT_EQ(r.points, plain.points);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.angles[i].phi, plain.angles[i].phi) << i;
    EXPECT_EQ(r.angles[i].psi, plain.angles[i].psi) << i;
  }
}

TEST(ReadPdb, Coordinates) {
  struct Case {
    const char* field;  // 8 columns
    double value;
  };
  const Case cases[] = {
      {"  12.345", 12.345}, {" -12.345", -12.345}, {"   0.000", 0.0},    {"  -0.001", -0.001},
      {"+100.500", 100.5},  {"1234.567", 1234.567}, {"    1e+2", 100.0}, {"  1.5E-1", 0.15},
      {"  abcdef", 0.0},    {"        ", 0.0},     {" 1.2.3  ", 0.0},    {"  --1.00", 0.0},
      {"12 34.00", 0.0},    {"-9999.99", -9999.99}, {"   .5   ", 0.5},   {"    -.5 ", -0.5},
      {"     inf", 0.0},    {"    -nan", 0.0},     {"     NaN", 0.0},    {"   1e400", 0.0},
      {"  0x1p+3", 0.0},    {"    1.5e", 0.0},     {"-0.00001", -0.00001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::string line = atom("ATOM", 1, " CA ", "ALA", 'A', "   1 ", 0, 0, 0);
    line.replace(30, 8, c.field);  // x
    line.replace(46, 8, c.field);  // z
    const StructureData r = readPdb(line);
    ASSERT_EQ(r.seq, "A");
    EXPECT_EQ(r.points[0][0], c.value);
    EXPECT_EQ(r.points[0][1], 0.0);
    EXPECT_EQ(r.points[0][2], c.value);
  }
}

// ---- mmCIF rules on small fixtures ------------------------------------------------------

const std::string kCifHead =
    "data_TEST\n_entry.id TEST\n#\nloop_\n"
    "_atom_site.group_PDB\n_atom_site.id\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
    "_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
    "_atom_site.Cartn_z\n_atom_site.auth_seq_id\n_atom_site.auth_asym_id\n";

std::string cifAtom(const char* group, const char* atomName, const char* comp, const char* asym, const char* seq,
                    double x, const char* authSeq = "1", const char* authAsym = "A") {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s 1 %s %s %s %s %.3f 0.5 -0.25 %s %s\n", group, atomName, comp, asym, seq, x,
                authSeq, authAsym);
  return buf;
}

TEST(ReadCif, RecordRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* seq;
  };
  const std::string a1 = cifAtom("ATOM", "CA", "ALA", "A", "1", 1.0);
  const std::string g2 = cifAtom("ATOM", "CA", "GLY", "A", "2", 2.0);
  const Case cases[] = {
      {"two residues", kCifHead + a1 + g2, "AG"},
      {"another chain stops", kCifHead + a1 + cifAtom("ATOM", "CA", "GLY", "B", "1", 2.0), "A"},
      {"label_asym_id . falls back to auth_asym_id",
       kCifHead + cifAtom("ATOM", "CA", "ALA", ".", "1", 1, "1", "A") + g2, "AG"},
      {"label_seq_id . falls back to auth_seq_id",
       kCifHead + cifAtom("HETATM", "CA", "ALA", "A", ".", 1, "7") + cifAtom("HETATM", "CA", "GLY", "A", ".", 1, "8"),
       "AG"},
      {"HETATM counts", kCifHead + cifAtom("HETATM", "CA", "MSE", "A", "1", 1.0) + g2, "XG"},
      {"a chain without a C-alpha atom is passed over",
       kCifHead + cifAtom("HETATM", "O", "HOH", "A", ".", 1, "500") + cifAtom("ATOM", "CA", "GLY", "B", "1", 2.0), "G"},
      {"the calcium ion CA is no C-alpha atom",
       kCifHead + cifAtom("HETATM", "CA", "CA", "A", ".", 1, "900") + cifAtom("ATOM", "CA", "GLY", "B", "1", 2.0), "G"},
      {"other groups are ignored without ending",
       kCifHead + a1 + cifAtom("ANISOU", "CA", "GLY", "A", "2", 2.0) + g2, "AG"},
      {"a # line is a comment", kCifHead + a1 + "#" + cifAtom("ATOM", "CA", "SER", "A", "2", 2.0) + g2, "AG"},
      {"an empty line is skipped", kCifHead + a1 + "\n" + g2, "AG"},
      {"a row cut short at the end is not read", kCifHead + a1 + "ATOM 1 CA GLY A 2\n", "A"},
      {"the loop ends at the next tag", kCifHead + a1 + "_other.tag " + g2, "A"},
      {"the loop ends at loop_", kCifHead + a1 + "loop_\n" + g2, "A"},
      {"the loop ends at data_", kCifHead + a1 + "data_NEXT\n" + g2, "A"},
      {"the loop ends at DATA_ in upper case", kCifHead + a1 + "DATA_NEXT\n" + g2, "A"},
      {"a value like data is a value", kCifHead + cifAtom("ATOM", "CA", "data", "A", "1", 1.0) + g2, "XG"},
      {"a text field is one value", kCifHead + "ATOM 1\n;CA\n;\nALA A 1 1.0 0 0 1 A\n" + g2, "AG"},
      {"a ; inside a line is no text field", kCifHead + cifAtom("ATOM", "CA", ";", "A", "1", 1.0) + g2, "XG"},
      {"a loop of another category before it", "data_X\nloop_\n_other.a\n_other.b\nATOM 1\n" + kCifHead + a1, "A"},
      {"without model numbers, models of one chain follow each other", kCifHead + a1 + g2 + a1 + g2, "AGAG"},
      {"a quoted value is one field", kCifHead + cifAtom("ATOM", "'C1 x'", "ALA", "A", "1", 1.0) + g2, "AG"},
      {"a quote inside a value is part of it", kCifHead + cifAtom("ATOM", "\"O5'\"", "ALA", "A", "1", 1.0) + g2,
       "AG"},
      {"an unclosed quote is a plain run", kCifHead + cifAtom("ATOM", "'C1", "ALA", "A", "1", 1.0) + g2, "AG"},
      {"header at the last line", kCifHead.substr(0, kCifHead.size() - 1), ""},
      {"header at the last line: earlier lines are no data",
       a1 + kCifHead.substr(0, kCifHead.size() - 1), ""},
      {"no _atom_site table", "data_X\n_entry.id X\nATOM\n", ""},
      {"a byte order mark before loop_", "\xEF\xBB\xBF" + kCifHead.substr(kCifHead.find("loop_")) + a1 + g2, "AG"},
      {"no data", kCifHead, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureData r = readCif(c.text);
    EXPECT_EQ(r.seq, c.seq);
    EXPECT_EQ(r.points.size(), r.seq.size());
    EXPECT_EQ(r.angles.size(), r.seq.size());
  }
}

TEST(ReadCif, ColumnsByNameLastOneWins) {
  const std::string text =
      "_entry.id X\nloop_\n_atom_site.group_PDB\n_atom_site.Cartn_x\n_atom_site.label_atom_id\n"
      "_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.Cartn_y\n"
      "_atom_site.Cartn_z\n_atom_site.Cartn_x  \n"
      "ATOM 9.0 CA GLY A 1 2.0 3.0 4.0\n";
  const StructureData r = readCif(text);
  ASSERT_EQ(r.seq, "G");
  EXPECT_EQ(r.points[0], (Point{4.0, 2.0, 3.0}));  // x from the second Cartn_x column
}

TEST(ReadCif, AltlocsAreNotRead) {
  // Alternate copies of the backbone before any other atom: the last one counts.
  const std::string text = kCifHead + cifAtom("ATOM", "N", "ALA", "A", "1", 1.0) +
                           cifAtom("ATOM", "CA", "ALA", "A", "1", 2.0) + cifAtom("ATOM", "CA", "ALA", "A", "1", 3.0) +
                           cifAtom("ATOM", "O", "ALA", "A", "1", 4.0) + cifAtom("ATOM", "CA", "ALA", "A", "1", 5.0);
  const StructureData r = readCif(text);
  ASSERT_EQ(r.seq, "A");
  EXPECT_EQ(r.points[0][0], 3.0);
}

TEST(ReadCif, Coordinates) {
  struct Case {
    const char* field;
    double value;
  };
  const Case cases[] = {
      {"1.23456789012345678", 1.23456789012345678},  // past the fast path
      {"-123456789012345678.5", -123456789012345678.5},
      {"1.5e2", 150.0},
      {"+2.25", 2.25},
      {"?", 0.0},
      {".", 0.0},
      {"inf", 0.0},
      {"1,5", 0.0},
      {"0.000000000000000000000001", 1e-24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string text = kCifHead + "ATOM 1 CA ALA A 1 " + c.field + " 0 0 1 A\n";
    const StructureData r = readCif(text);
    ASSERT_EQ(r.seq, "A");
    EXPECT_EQ(r.points[0][0], c.value);
  }
}

// ---- format choice, line ends and gzip ---------------------------------------------------

TEST(ReadStructure, FormatByContent) {
  // mmCIF is a text with a line that begins with "_atom_site.", after blanks and in any
  // case; "_entry.id" plays no part.
  const std::string cif = kCifHead + cifAtom("ATOM", "CA", "ALA", "A", "1", 1.0);
  std::string tabId = cif;
  tabId.replace(tabId.find("_entry.id "), 10, "_entry.id\t");
  std::string noId = cif;
  noId.erase(noId.find("_entry.id "), std::string("_entry.id TEST\n").size());
  std::string crOnly = cif;
  for (char& c : crOnly)
    if (c == '\n') c = '\r';
  std::string indented = cif, upperTags = cif;
  for (std::size_t at = 0; (at = indented.find("\n_atom_site.", at)) != std::string::npos; at += 3)
    indented.insert(at + 1, " \t");
  for (std::size_t at = 0; (at = upperTags.find("_atom_site.", at)) != std::string::npos; ++at)
    std::transform(upperTags.begin() + at, upperTags.begin() + upperTags.find('\n', at), upperTags.begin() + at,
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    const char* name;
    std::string text;
    const char* seq;
  };
  const Case cases[] = {
      {"mmCIF", cif, "A"},
      {"mmCIF with a tab after _entry.id", tabId, "A"},
      {"mmCIF without _entry.id", noId, "A"},
      {"mmCIF with CR line ends", crOnly, "A"},
      {"PDB", residue(1), "A"},
      {"PDB whose REMARK holds _entry.id", "REMARK 999 _entry.id 1ABC\n" + residue(1), "A"},
      {"PDB whose REMARK holds _atom_site.", "REMARK 999 _atom_site.label_atom_id\n" + residue(1), "A"},
      {"mmCIF with indented tags", indented, "A"},
      {"mmCIF with tags in upper case", upperTags, "A"},
      {"_entry.id without _atom_site. lines is not mmCIF", "data_X\n_entry.id X\n" + residue(1), "A"},
      {"mmCIF that begins with another line", "REMARK written by hand\n" + cif, "A"},
      {"_atom_site. inside a line of a text that begins as CIF does",
       "data_X\n_note.text 'see _atom_site.id' _atom_site.x\n" + residue(1), "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadStructureBytes(c.text).seq, c.seq);
  }
}

// The plain text of a file of tests/data, whether it is stored gzipped or not ("" when
// it cannot be decoded).
std::string plainText(const std::string& name) {
  std::string text = slurp(kData + "/" + name);
  if (!name.ends_with(".gz")) return text;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(64 << 20, '\0');
  std::size_t n = 0;
  const bool ok =
      libdeflate_gzip_decompress(d, text.data(), text.size(), out.data(), out.size(), &n) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(d);
  out.resize(ok ? n : 0);
  return out;
}

// A UTF-8 byte order mark at the start, as some editors write it, is passed over: the
// files read as without it, also gzipped (the mark then heads the decoded text). One
// further on is part of the text.
TEST(ReadStructure, ByteOrderMarkAtTheStart) {
  const std::string mark = "\xEF\xBB\xBF";
  for (const char* name : {"1A8O.pdb", "1A8O.cif", "1GBT.cif", "1lzh.pdb.gz", "1pfe.cif.gz"}) {
    SCOPED_TRACE(name);
    const StructureData plain = AaSeqCaTorsionAngles(kData + "/" + name);
    ASSERT_EQ(plain.status, ReadStatus::Ok);
    const std::string text = plainText(name);
    ASSERT_FALSE(text.empty());
    for (const std::string& marked : {mark + text, gzip(mark + text)}) {
      const StructureData r = ReadStructureBytes(marked);
      EXPECT_EQ(r.status, ReadStatus::Ok);
      expectSameResidues(r, plain);
    }
  }
  // A C-alpha-only chain whose first line is an ATOM record keeps its first residue.
  std::string caOnly;
  for (int k = 1; k <= 3; ++k) caOnly += atom("ATOM", k, " CA ", "GLY", 'A', fmt::format("{:4} ", k).c_str(), k, 0, 0);
  EXPECT_EQ(ReadStructureBytes(mark + caOnly).seq, "GGG");
  EXPECT_EQ(ReadStructureBytes(residue(1) + mark + caOnly).seq, "AGG");
}

// Line ends as other systems write them: CR LF, and a lone CR (tr '\n' '\r').
std::string toCrOnly(std::string text) {
  for (char& c : text)
    if (c == '\n') c = '\r';
  return text;
}

TEST(ReadStructure, CrlfAndCrLineEndsReadAlike) {
  for (const char* name : {"1A8O.pdb", "1A8O.cif", "a_structure.pdb", "1LCD.pdb", "1AS5.cif", "1GBT.cif",
                           "1lzh.pdb.gz", "1pfe.cif.gz"}) {
    SCOPED_TRACE(name);
    const StructureData lf = AaSeqCaTorsionAngles(kData + "/" + name);
    ASSERT_FALSE(lf.seq.empty());
    const std::string text = plainText(name);
    ASSERT_FALSE(text.empty());
    const bool gzipped = std::string_view(name).ends_with(".gz");
    for (const bool crOnly : {false, true}) {
      SCOPED_TRACE(crOnly ? "CR" : "CR LF");
      const std::string converted = crOnly ? toCrOnly(text) : toCrlf(text);
      const StructureData r = ReadStructureBytes(gzipped ? gzip(converted) : converted);
      EXPECT_EQ(r.status, ReadStatus::Ok);
      expectSameResidues(r, lf);
    }
  }
  // Blank lines of each kind, and a mix of line ends in one file.
  const std::string mixed = residue(1) + "\r\r\n\n" + toCrOnly(residue(2)) + toCrlf(residue(3));
  EXPECT_EQ(ReadStructureBytes(mixed).seq, "AAA");
  EXPECT_EQ(ReadStructureBytes(mixed).points, ReadStructureBytes(residue(1) + residue(2) + residue(3)).points);
}

// gzip content past the bound is refused as such, whichever decoder path meets it (one
// member with a true size, several members, a forged size); up to the bound it is read.
TEST(ReadStructure, GzipContentPastTheBoundIsRefused) {
  const std::string text = slurp(kData + "/1orc.pdb");
  const StructureData plain = ReadStructureBytes(text);
  ASSERT_EQ(plain.status, ReadStatus::Ok);
  const std::string gz = gzip(text);
  std::string forged = gz;
  forged.replace(forged.size() - 4, 4, std::string(4, '\0'));
  const std::string half = text.substr(0, text.size() / 2);
  const std::string members = gzip(half) + gzip(text.substr(half.size()));
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t bound;
    ReadStatus status;
  };
  const Case cases[] = {
      {"one member, at the bound", gz, text.size(), ReadStatus::Ok},
      {"one member, one byte past", gz, text.size() - 1, ReadStatus::TooLarge},
      {"two members, at the bound", members, text.size(), ReadStatus::Ok},
      {"two members, one byte past", members, text.size() - 1, ReadStatus::TooLarge},
      {"first member alone past the bound", members, half.size() - 1, ReadStatus::TooLarge},
      {"size field says 0", forged, text.size() - 1, ReadStatus::TooLarge},
      {"plain text is not bounded", text, 10, ReadStatus::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureData r = ReadStructureBytes(c.bytes, c.bound);
    EXPECT_EQ(r.status, c.status);
    if (c.status == ReadStatus::Ok) {
      EXPECT_EQ(r.seq, plain.seq);
    } else {
      EXPECT_TRUE(r.seq.empty() && r.points.empty() && r.angles.empty());
    }
  }
  // A bomb: 64 MiB of zeros in about 64 KB, refused with a small bound.
  const std::string bomb = gzip(std::string(std::size_t{64} << 20, '\0'));
  EXPECT_LT(bomb.size(), std::size_t{1} << 20);
  EXPECT_EQ(ReadStructureBytes(bomb, std::size_t{1} << 20).status, ReadStatus::TooLarge);
  // The same through a file, and the message a builder or a search gives for it.
  const auto path = std::filesystem::temp_directory_path() / ("prot_bomb_" + std::to_string(::getpid()) + ".pdb.gz");
  std::ofstream(path, std::ios::binary) << bomb;
  EXPECT_EQ(AaSeqCaTorsionAngles(path.string(), std::size_t{1} << 20).status, ReadStatus::TooLarge);
  std::filesystem::remove(path);
  EXPECT_EQ(ReadFailureText(ReadStatus::TooLarge, "x.pdb.gz"), "Gzip content too large (more than 2 GiB): x.pdb.gz");
  EXPECT_EQ(ReadFailureText(ReadStatus::TooManyResidues, "x.pdb"), "Too many residues (more than 32767): x.pdb");
  EXPECT_EQ(ReadFailureText(ReadStatus::Unreadable, "x.pdb"), "Failed to get PDB atoms: x.pdb");
  EXPECT_EQ(ReadFailureText(ReadStatus::NoResidues, "x.pdb"), "Failed to get PDB atoms: x.pdb");
  EXPECT_EQ(zu::kMaxGzipInputContent, std::size_t{2} << 30);
}

TEST(ReadStructure, Gzip) {
  const std::string text = slurp(kData + "/1orc.pdb");
  const StructureData plain = ReadStructureBytes(text);
  ASSERT_EQ(plain.seq.size(), 64u);
  const std::string gz = gzip(text);
  struct Case {
    const char* name;
    std::string bytes;
    ReadStatus status;
  };
  std::string badCrc = gz;
  badCrc[badCrc.size() - 6] ^= 0x01;
  std::string badBody = gz;
  badBody[badBody.size() / 2] ^= 0x55;
  std::string forgedSize = gz;
  forgedSize.replace(forgedSize.size() - 4, 4, "\xff\xff\xff\xff");
  const std::string half = text.substr(0, text.size() / 2);
  const Case cases[] = {
      {"whole", gz, ReadStatus::Ok},
      {"two members", gzip(half) + gzip(text.substr(half.size())), ReadStatus::Ok},
      {"zero padding after the member", gz + std::string(16, '\0'), ReadStatus::Ok},
      {"truncated", gz.substr(0, gz.size() / 2), ReadStatus::GzipTruncated},
      {"trailer cut", gz.substr(0, gz.size() - 3), ReadStatus::GzipTruncated},
      {"header only", gz.substr(0, 10), ReadStatus::GzipTruncated},
      {"magic only", gz.substr(0, 2), ReadStatus::GzipTruncated},
      {"bad CRC", badCrc, ReadStatus::GzipCorrupt},
      {"bad body", badBody, ReadStatus::GzipCorrupt},
      {"forged size field", forgedSize, ReadStatus::GzipCorrupt},
      {"garbage after the member", gz + "garbage", ReadStatus::GzipTrailingData},
      {"garbage after two members", gzip(half) + gzip(text.substr(half.size())) + "x", ReadStatus::GzipTrailingData},
      {"gzip inside gzip is not a structure", gzip(gz), ReadStatus::NoResidues},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureData r = ReadStructureBytes(c.bytes);
    EXPECT_EQ(r.status, c.status);
    if (c.status == ReadStatus::Ok) {
      EXPECT_EQ(r.seq, plain.seq);
      EXPECT_EQ(r.points, plain.points);
    } else {
      EXPECT_TRUE(r.seq.empty() && r.points.empty() && r.angles.empty());
    }
  }
}

TEST(ReadStructure, ResidueLimit) {
  auto chain = [](int n) {
    std::string text;
    text.reserve(static_cast<std::size_t>(n) * 81);
    for (int i = 0; i < n; ++i) {
      char key[8];
      std::snprintf(key, sizeof key, "%4d%c", i % 10000, 'A' + (i / 10000));
      text += atom("ATOM", i % 100000, " CA ", "GLY", 'A', key, i * 0.001, 0, 0);
    }
    return text;
  };
  const StructureData ok = readPdb(chain(kMaxResidues));
  EXPECT_EQ(ok.status, ReadStatus::Ok);
  EXPECT_EQ(ok.seq.size(), static_cast<std::size_t>(kMaxResidues));
  const std::string over = chain(kMaxResidues + 1);
  for (const StructureData& r : {readPdb(over), ReadStructureBytes(gzip(over))}) {
    EXPECT_EQ(r.status, ReadStatus::TooManyResidues);
    EXPECT_TRUE(r.seq.empty() && r.points.empty() && r.angles.empty());
  }
  // The same limit in mmCIF.
  std::string cif = kCifHead;
  for (int i = 0; i <= kMaxResidues; ++i) cif += cifAtom("ATOM", "CA", "GLY", "A", std::to_string(i).c_str(), 0);
  EXPECT_EQ(readCif(cif).status, ReadStatus::TooManyResidues);
}

// A file that cannot be read gives the system's error of the look, the open or the
// read, and its message says it; a folder, FIFO or device is never read (a FIFO would
// wait for a writer), and only a file that holds nothing keeps the plain words.
TEST(ReadStructure, FilesThatCannotBeReadSayWhy) {
  const auto dir = std::filesystem::temp_directory_path() / ("prot_readers_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string d = dir.string() + "/";
  std::ofstream(d + "empty.pdb").close();
  std::ofstream(d + "afile").close();
  std::filesystem::create_symlink("nowhere.pdb", d + "dangling.pdb");
  std::filesystem::create_symlink("loop.pdb", d + "loop.pdb");
  ASSERT_EQ(::mkfifo((d + "fifo.pdb").c_str(), 0644), 0);
  std::filesystem::create_symlink("fifo.pdb", d + "tofifo.pdb");
  struct Case {
    const char* what;
    std::string path;
    ReadStatus status;
    int err;
    std::string reason;  // between the words and the path
  };
  std::vector<Case> cases = {
      {"missing", d + "missing.pdb", ReadStatus::Unreadable, ENOENT, " (no such file or directory)"},
      {"a dangling link", d + "dangling.pdb", ReadStatus::Unreadable, ENOENT, " (no such file or directory)"},
      {"a link to itself", d + "loop.pdb", ReadStatus::Unreadable, ELOOP, " (too many levels of symbolic links)"},
      {"under a file", d + "afile/x.pdb", ReadStatus::Unreadable, ENOTDIR, " (not a directory)"},
      {"a name too long", d + std::string(256, 'n'), ReadStatus::Unreadable, ENAMETOOLONG, " (file name too long)"},
      {"a path holding NUL", d + std::string("x\0.pdb", 6), ReadStatus::Unreadable, ENOENT,
       " (no such file or directory)"},
      {"a folder", dir.string(), ReadStatus::NotRegularFile, EISDIR, " (is a directory)"},
      {"a FIFO", d + "fifo.pdb", ReadStatus::NotRegularFile, 0, " (not a regular file)"},
      {"a link to a FIFO", d + "tofifo.pdb", ReadStatus::NotRegularFile, 0, " (not a regular file)"},
      {"a device", "/dev/null", ReadStatus::NotRegularFile, 0, " (not a regular file)"},
      {"an empty file", d + "empty.pdb", ReadStatus::Unreadable, 0, ""},
  };
  // Opened, then the read fails: address 0 of the process is not mapped.
  if (::access("/proc/self/mem", R_OK) == 0)
    cases.push_back({"a read error", "/proc/self/mem", ReadStatus::Unreadable, EIO, " (input/output error)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StructureData r = AaSeqCaTorsionAngles(c.path);
    EXPECT_TRUE(r.seq.empty() && r.points.empty() && r.angles.empty());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFailureText(r, c.path), "Failed to get PDB atoms" + c.reason + ": " + c.path);
    EXPECT_EQ(ReadFailureText(r.status, c.path, r.err), ReadFailureText(r, c.path));
    // The look before a read finds the same where nothing is opened.
    const StructureData kind = FileKindFailure(c.path);
    const bool opened = c.err == EIO || (c.err == 0 && c.status == ReadStatus::Unreadable);
    EXPECT_EQ(kind.status, opened ? ReadStatus::Ok : c.status);
    EXPECT_EQ(kind.err, opened ? 0 : c.err);
  }
  EXPECT_EQ(FileKindFailure(kData + "/1orc.pdb").status, ReadStatus::Ok);
  std::filesystem::remove_all(dir);
}

// Every structure file costs one look, one open and one look at the opened file (the
// whole-file read takes the size from it), plain or gzip: a build reads millions.
std::array<int, 3> g_fileCalls;  // looks, opens, looks at an open file

TEST(ReadStructure, OneLookOneOpenAndOneLookAtTheOpenedFilePerFile) {
  zu::PlaceCalls& sys = zu::PlaceSystemCalls();
  const zu::PlaceCalls saved = sys;
  sys.fstatat = [](int at, const char* p, struct stat* st, int f) { return ++g_fileCalls[0], ::fstatat(at, p, st, f); };
  sys.openat = [](int at, const char* p, int f, mode_t m) { return ++g_fileCalls[1], ::openat(at, p, f, m); };
  sys.fstat = [](int fd, struct stat* st) { return ++g_fileCalls[2], ::fstat(fd, st); };
  for (const char* name : {"1orc.pdb", "1lzh.pdb.gz", "1AS5.cif"}) {
    SCOPED_TRACE(name);
    g_fileCalls = {};
    EXPECT_FALSE(AaSeqCaTorsionAngles(kData + "/" + name).seq.empty());
    EXPECT_EQ(g_fileCalls, (std::array<int, 3>{1, 1, 1}));
  }
  sys = saved;
}

// ---- hydrogens ---------------------------------------------------------------------------

// A copy of an atom line under another name, with another element in columns 77-78
// (nullptr: the line cut before them) and its point a little off.
std::string renamed(std::string line, const char* name4, const char* element) {
  line.replace(12, 4, name4);
  line.replace(30, 8, "  99.000");
  if (element == nullptr) {
    line = line.substr(0, 66) + "\n";
  } else {
    line.replace(76, 2, element);
  }
  return line;
}

TEST(ReadPdb, HydrogensTakeNoPart) {
  const std::string n = atom("ATOM", 1, " N  ", "SER", 'A', "   1 ", 1, 1, 1);
  const std::string ca = atom("ATOM", 2, " CA ", "SER", 'A', "   1 ", 2, 2, 2);
  const std::string c = atom("ATOM", 3, " C  ", "SER", 'A', "   1 ", 3, 3, 3);
  auto serWith = [&](const std::string& h) { return n + h + ca + c; };
  auto bare = [](const std::string& line) { return line.substr(0, 66) + "\n"; };  // no element columns
  const std::string hgIon = atom("HETATM", 9, "HG  ", " HG", 'A', " 900 ", 5, 5, 5);
  struct Case {
    const char* name;
    std::string text;
    const char* seq;
    Point last;  // the last residue's point
  };
  const Point caPt{2, 2, 2}, nPt{1, 1, 1}, hgPt{5, 5, 5};
  const Case cases[] = {
      // By the element columns.
      {"H after N: CA is still read", serWith(renamed(n, " H  ", " H")), "S", caPt},
      {"deuterium", serWith(renamed(n, " D  ", " D")), "S", caPt},
      {"lower-case element", serWith(renamed(n, " H  ", " h")), "S", caPt},
      {"a hydrogen before N is not the point", renamed(n, " H  ", " H") + n + c, "S", nPt},
      {"element H under a mercury-like name", serWith(renamed(n, "HG  ", " H")), "S", caPt},
      {"element C under a hydrogen-like name is kept (skip mark)", serWith(renamed(n, " H  ", " C")), "S", nPt},
      {"element HG under a hydrogen-like name is mercury", n + c + renamed(hgIon, " HG ", "HG"), "SX", {99, 5, 5}},
      // Without them, by the name.
      {"' H  '", bare(n) + renamed(n, " H  ", nullptr) + bare(ca) + bare(c), "S", caPt},
      {"'1HB '", bare(n) + renamed(n, "1HB ", nullptr) + bare(ca) + bare(c), "S", caPt},
      {"'HD21' from column 13", bare(n) + renamed(n, "HD21", nullptr) + bare(ca) + bare(c), "S", caPt},
      {"'HN  ' as some tools write it", bare(n) + renamed(n, "HN  ", nullptr) + bare(ca) + bare(c), "S", caPt},
      {"'HG  ' of a serine", bare(n) + renamed(n, "HG  ", nullptr) + bare(ca) + bare(c), "S", caPt},
      {"' D  '", bare(n) + renamed(n, " D  ", nullptr) + bare(ca) + bare(c), "S", caPt},
      {"'HG  ' of residue HG is mercury", bare(n) + bare(c) + bare(hgIon), "SX", hgPt},
      {"'HO  ' of residue HO is holmium", bare(n) + bare(c) + bare(atom("HETATM", 9, "HO  ", " HO", 'A', " 900 ", 5, 5, 5)),
       "SX", hgPt},
      {"'HG  ' of an ATOM record is a hydrogen", bare(n) + bare(c) + bare(atom("ATOM", 9, "HG  ", " HG", 'A', " 900 ", 5, 5, 5)),
       "S", nPt},
      {"'HG1 ' of a ligand is mercury", bare(n) + bare(c) + bare(atom("HETATM", 9, "HG1 ", "MMC", 'A', " 900 ", 5, 5, 5)),
       "SX", hgPt},
      {"a residue of hydrogens only is no residue",
       serWith("") + renamed(atom("ATOM", 9, " H  ", "GLY", 'A', "   2 ", 0, 0, 0), " H  ", " H") +
           atom("ATOM", 10, " CA ", "ALA", 'A', "   3 ", 7, 7, 7),
       "SA", {7, 7, 7}},
  };
  // Each text follows a glycine with its C-alpha atom: a chain without one is no protein.
  const std::string gly = atom("ATOM", 0, " CA ", "GLY", 'A', "   0 ", 0, 0, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const StructureData r = readPdb(gly + k.text);
    EXPECT_EQ(r.seq, "G" + std::string(k.seq));
    ASSERT_FALSE(r.points.empty());
    EXPECT_EQ(r.points.back(), k.last);
  }
}

TEST(ReadCif, HydrogensTakeNoPart) {
  // With type_symbol as the last column, and without it (kCifHead), by the name.
  const std::string typedHead = kCifHead + "_atom_site.type_symbol\n";
  auto typed = [](std::string line, const char* symbol) {
    line.pop_back();
    return line + " " + symbol + "\n";
  };
  const std::string n = cifAtom("ATOM", "N", "SER", "A", "1", 1.0);
  const std::string h = cifAtom("ATOM", "H", "SER", "A", "1", 9.0);
  const std::string ca = cifAtom("ATOM", "CA", "SER", "A", "1", 2.0);
  const std::string hgIon = cifAtom("HETATM", "HG", "HG", "A", ".", 5.0, "900");
  struct Case {
    const char* name;
    std::string text;
    const char* seq;
    double lastX;
  };
  // Each chain begins with a glycine with its C-alpha atom: a chain without one is no protein.
  const std::string gly = cifAtom("ATOM", "CA", "GLY", "A", "0", 0.0);
  const std::string typedGly = typedHead + typed(gly, "C"), plainGly = kCifHead + gly;
  const Case cases[] = {
      {"type_symbol H", typedGly + typed(n, "N") + typed(h, "H") + typed(ca, "C"), "S", 2.0},
      {"type_symbol D", typedGly + typed(n, "N") + typed(h, "D") + typed(ca, "C"), "S", 2.0},
      {"type_symbol HG is mercury", typedGly + typed(n, "N") + typed(hgIon, "HG"), "SX", 5.0},
      {"type_symbol C under the name H is kept", typedGly + typed(n, "N") + typed(h, "C") + typed(ca, "C"), "S", 1.0},
      {"name H", plainGly + n + h + ca, "S", 2.0},
      {"name HG of a serine", plainGly + n + cifAtom("ATOM", "HG", "SER", "A", "1", 9.0) + ca, "S", 2.0},
      {"name HG of residue HG is mercury", plainGly + n + hgIon, "SX", 5.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const StructureData r = readCif(k.text);
    EXPECT_EQ(r.seq, "G" + std::string(k.seq));
    ASSERT_FALSE(r.points.empty());
    EXPECT_EQ(r.points.back()[0], k.lastX);
  }
}

TEST(ReadCif, FirstModelOnly) {
  const std::string head = kCifHead + "_atom_site.pdbx_PDB_model_num\n";
  auto inModel = [](std::string line, const char* model) {
    line.pop_back();
    return line + " " + model + "\n";
  };
  const std::string a1 = cifAtom("ATOM", "CA", "ALA", "A", "1", 1.0);
  const std::string g2 = cifAtom("ATOM", "CA", "GLY", "A", "2", 2.0);
  EXPECT_EQ(readCif(head + inModel(a1, "1") + inModel(g2, "1") + inModel(a1, "2") + inModel(g2, "2")).seq, "AG");
  EXPECT_EQ(readCif(head + inModel(a1, "7") + inModel(g2, "7") + inModel(a1, "8")).seq, "AG");  // whatever it is numbered
  // A first model without protein gives nothing, not the next model's chain.
  const std::string water = cifAtom("HETATM", "O", "HOH", "B", ".", 1, "500");
  EXPECT_EQ(readCif(head + inModel(water, "1") + inModel(a1, "2")).status, ReadStatus::NoResidues);
}

// ---- layouts that tools write, made from one real chain ------------------------------------

// The ATOM lines of a one-chain corpus file, where a bare TER and END follow them.
std::vector<std::string> chainLines() {
  const zu::GzResult gz = zu::Gunzip(slurp(kData + "/distant/1gl2_C.pdb.gz"));
  std::vector<std::string> out;
  std::istringstream in(gz.data);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("ATOM  ")) out.push_back(line);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The same lines as chain `chain`, every point moved by 40 Å in x: read by mistake, it shows.
std::vector<std::string> moved(std::vector<std::string> lines, char chain) {
  for (std::string& l : lines) {
    l[21] = chain;
    char x[16];
    std::snprintf(x, sizeof x, "%8.3f", std::stod(l.substr(30, 8)) + 40.0);
    l.replace(30, 8, x);
  }
  return lines;
}

// Force-field order: hydrogens right after N and CA. With element columns, or without
// them and with names as such tools write them.
std::vector<std::string> forceField(const std::vector<std::string>& lines, bool elements) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    const std::string name = l.substr(12, 4);
    out.push_back(elements ? l : l.substr(0, 66));
    auto add = [&](const char* name4) { out.push_back(renamed(out.back(), name4, elements ? " H" : nullptr)); };
    if (name == " N  ") add(elements ? " H  " : "HN  ");
    if (name == " CA ") {
      add(elements ? " HA " : "HA  ");
      if (!elements) add("1HB "), add("HG  ");
    }
  }
  for (std::string& l : out)
    if (l.back() == '\n') l.pop_back();
  return out;
}

// The chain as mmCIF, in `models` models (later ones moved), quoted names if asked.
std::string asCif(const std::vector<std::string>& lines, int models, bool entryId, bool quoted) {
  std::string out = "data_1GL2\n";
  if (entryId) out += "_entry.id 1GL2\n";
  out += "#\nloop_\n";
  for (const char* col : {"group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
                          "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
                          "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "auth_seq_id", "auth_comp_id",
                          "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num"})
    out += std::string("_atom_site.") + col + "\n";
  int id = 0;
  for (int m = 1; m <= models; ++m) {
    for (const std::string& l : m == 1 ? lines : moved(lines, 'C')) {
      const std::string name = trimmed(l.substr(12, 4)), comp = trimmed(l.substr(17, 3));
      const std::string seq = trimmed(l.substr(22, 4));
      const std::string q1 = quoted ? "'" : "", q2 = quoted ? "\"" : "";
      out += fmt::format("ATOM {} {} {}{}{} . {}{}{} {} 1 {} ? {} {} {} 1.00 20.00 {} {} {} {}{}{} {}\n", ++id,
                         trimmed(l.substr(76, 2)), q1, name, q1, q2, comp, q2, l[21], seq, trimmed(l.substr(30, 8)),
                         trimmed(l.substr(38, 8)), trimmed(l.substr(46, 8)), seq, comp, l[21], q2, name, q2, m);
    }
  }
  return out + "#\n";
}

// The mmCIF text with one _atom_site column set to `value` in every row, or left out
// (nullopt) from the header and the rows. The rows hold no blank inside a value.
std::string withColumn(const std::string& text, std::string_view column, std::optional<std::string> value) {
  std::string out;
  std::istringstream in(text);
  int at = -1, columns = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("_atom_site.")) {
      if (trimmed(line) == "_atom_site." + std::string(column)) {
        at = columns;
        if (!value) {
          ++columns;
          continue;
        }
      }
      ++columns;
    } else if (at >= 0 && (line.starts_with("ATOM") || line.starts_with("HETATM"))) {
      std::istringstream fields(line);
      std::vector<std::string> f(std::istream_iterator<std::string>(fields), {});
      if (value) f[at] = *value; else f.erase(f.begin() + at);
      line = fmt::format("{}", fmt::join(f, " "));
    }
    out += line + "\n";
  }
  return out;
}

// The atom lines of the first chain of 1LCD.pdb: a DNA strand.
std::vector<std::string> dnaLines() {
  std::vector<std::string> out;
  std::istringstream in(slurp(kData + "/1LCD.pdb"));
  for (std::string line; std::getline(in, line) && !line.starts_with("TER");)
    if (line.starts_with("ATOM  ") || line.starts_with("HETATM")) out.push_back(line);
  return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A text as some tool lays it out, and the reading it must give.
struct Layout {
  const char* name;
  std::string text;
  const StructureData& expected;
};

// Each layout reads as expected, as the file is given to the programs: gzipped or not.
void expectLayouts(std::span<const Layout> layouts) {
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    for (const StructureData& r : {ReadStructureBytes(l.text), ReadStructureBytes(gzip(l.text))}) {
      EXPECT_EQ(r.status, ReadStatus::Ok);
      EXPECT_EQ(r.seq.size(), l.expected.seq.size());
      expectSameResidues(r, l.expected);
    }
  }
}

// Each layout holds one protein chain (the reference aligner reads each so): the
// reading gives that chain's codes, points and angles exactly, those of its file in
// the form its other layouts come from.
TEST(ReadStructure, CommonLayoutsReadAsTheOneChain) {
  const std::vector<std::string> chain = chainLines();
  ASSERT_FALSE(chain.empty());
  const std::string corpusForm = joined(chain) + "TER\nEND\n";
  const StructureData single = ReadStructureBytes(corpusForm);
  ASSERT_EQ(single.status, ReadStatus::Ok);
  ASSERT_EQ(single.seq.size(), 60u);
  // A chain with insertion codes (65A, 184A, 188A, 221A) as its mmCIF file has it.
  const std::string withInsertions = slurp(kData + "/1GBT.cif");
  const StructureData insertions = ReadStructureBytes(withInsertions);
  ASSERT_EQ(insertions.seq.size(), 223u);
  const std::vector<std::string> dna = dnaLines();
  ASSERT_EQ(dna.front().substr(17, 10), " DA B   1 ");
  const std::string waters = "HETATM 9001  O   HOH B 301      10.000  10.000  10.000  1.00 30.00           O\n"
                             "HETATM 9002  O   HOH B 302      12.000  10.000  10.000  1.00 30.00           O\n";
  // The chain and a moved copy as chain B, in mmCIF with the auth_ columns alone.
  std::string authOnly = asCif(concat(chain, moved(chain, 'B')), 1, true, false);
  for (const char* col : {"label_asym_id", "label_seq_id", "label_comp_id", "label_atom_id"})
    authOnly = withColumn(authOnly, col, std::nullopt);
  const Layout layouts[] = {
      {"bare TER between two chains, waters after",
       joined(chain) + "TER\n" + joined(moved(chain, 'B')) + "TER\n" + waters + "END\n", single},
      {"MODEL/ENDMDL without TER",
       "MODEL        1\n" + joined(chain) + "ENDMDL\nMODEL        2\n" + joined(moved(chain, 'A')) + "ENDMDL\nEND\n",
       single},
      {"force-field order, element columns", joined(forceField(chain, true)) + "TER\nEND\n", single},
      {"force-field order, names only", joined(forceField(chain, false)) + "END\n", single},
      {"PDB whose REMARK holds _entry.id", "REMARK 250 _entry.id 1GL2\n" + corpusForm, single},
      {"a DNA strand first, with its TER", joined(dna) + "TER\n" + waters + "TER\n" + corpusForm, single},
      {"mmCIF, two models", asCif(chain, 2, true, false), single},
      {"mmCIF without _entry.id", asCif(chain, 1, false, false), single},
      {"mmCIF, quoted names", asCif(chain, 2, true, true), single},
      {"mmCIF without group_PDB, as some libraries write it",
       withColumn(asCif(chain, 1, true, false), "group_PDB", std::nullopt), single},
      {"mmCIF of two chains with auth_ columns only", authOnly, single},
      {"mmCIF, a DNA strand as the first chain", asCif(concat(dna, chain), 1, true, false), single},
      {"mmCIF with label_seq_id '.': auth_seq_id and the insertion code",
       withColumn(withInsertions, "label_seq_id", "."), insertions},
      {"mmCIF without label_seq_id", withColumn(withInsertions, "label_seq_id", std::nullopt), insertions},
  };
  expectLayouts(layouts);
}

// PDB chains as writers lay them out. A run of records without protein (a DNA strand,
// or the waters and ions that per-chain writers put after each chain's TER) ends where
// the chain id changes, so the protein chain is read from its own first record; a
// protein chain that runs into the next chain without TER is read on, as before.
TEST(ReadStructure, PdbChainLayouts) {
  const std::vector<std::string> chain = chainLines();  // protein, chain C
  const std::vector<std::string> dna = dnaLines();      // DNA, chain B
  ASSERT_EQ(chain.front()[21], 'C');
  const std::string protein = joined(chain) + "TER\nEND\n";
  const StructureData single = ReadStructureBytes(protein);
  ASSERT_EQ(single.seq.size(), 60u);
  auto waters = [](char chainId) {
    std::string out;
    for (int k = 0; k < 3; ++k)
      out += atom("HETATM", 9001 + k, " O  ", "HOH", chainId, fmt::format("{:4d} ", 301 + k).c_str(), 10 + 2 * k, 10,
                  10);
    return out;
  };
  // The smallest cases: one DNA residue, and four glycines.
  auto dnaResidue = [](char chainId) {
    return atom("ATOM", 1, " P  ", " DA", chainId, "   1 ", 1, 1, 1) +
           atom("ATOM", 2, " C1'", " DA", chainId, "   1 ", 2, 1, 1);
  };
  auto glycines = [](char chainId) {
    std::string out;
    for (int k = 1; k <= 4; ++k) out += residue(k, "GLY", nullptr, chainId);
    return out;
  };
  const StructureData gly = readPdb(glycines('A'));
  ASSERT_EQ(gly.seq, "GGGG");
  // A protein chain that runs into the next chain: read as the same records under one id.
  const std::string twoChains = joined(chain) + joined(moved(chain, 'B')) + "END\n";
  const StructureData asOne = ReadStructureBytes(joined(chain) + joined(moved(chain, 'C')) + "END\n");
  ASSERT_EQ(asOne.seq.size(), 120u);
  // hivp.pdb: C-alpha records of chains A and B, no TER between them.
  const std::string hivp = slurp(kData + "/hivp.pdb");
  std::string hivpOneId;
  {
    std::istringstream in(hivp);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("ATOM  ")) line[21] = 'A';
      hivpOneId += line + "\n";
    }
  }
  const StructureData hivpOne = ReadStructureBytes(hivpOneId);
  ASSERT_EQ(hivpOne.seq.size(), 198u);
  const Layout layouts[] = {
      {"DNA of chain B, TER, a water of chain B, four glycines of chain A",
       dnaResidue('B') + "TER\n" + atom("HETATM", 9, " O  ", "HOH", 'B', " 301 ", 9, 9, 9) + glycines('A'), gly},
      {"DNA of chain A, then four glycines of chain B without TER", dnaResidue('A') + glycines('B'), gly},
      {"a DNA strand, TER, its waters, the protein (as per-chain writers lay out 1LCD)",
       joined(dna) + "TER\n" + waters('B') + protein, single},
      {"two strands, each with its TER and waters, the protein",
       joined(dna) + "TER\n" + waters('B') + joined(moved(dna, 'D')) + "TER\n" + waters('D') + protein, single},
      {"the same in a model",
       "MODEL        1\n" + joined(dna) + "TER\n" + waters('B') + joined(chain) + "TER\nENDMDL\nEND\n", single},
      {"a DNA strand, then the protein without TER", joined(dna) + protein, single},
      {"waters of another chain, then the protein without TER", waters('A') + protein, single},
      {"a protein chain running into the next one without TER is read on", twoChains, asOne},
      {"hivp.pdb: two chains without TER", hivp, hivpOne},
  };
  expectLayouts(layouts);
}

// How a simulation package writes a snapshot: the protein with its chain id blank and
// the package's residue and atom names, then its solvent and ions with no TER between.
struct ForceFieldNames {
  const char* name;
  bool fromColumn13;                 // "N   ", "CA  ", "C   " as CHARMM and NAMD write them
  bool sideChainBeforeC;             // C and O after the side chain, as CHARMM orders them
  bool elements;                     // element columns 77-78
  const char* amideH;                // the hydrogen written after each N
  std::vector<std::pair<std::string, std::string>> renames;  // PDB residue name -> the package's
  const char* proteinSegment;        // columns 73-76
  const char* water;                 // columns 18-21
  std::vector<const char*> waterAtoms;
  std::vector<std::pair<const char*, const char*>> ions;  // residue, atom name
  const char* solventSegment;
};

std::string snapshot(const std::vector<std::string>& chain, const ForceFieldNames& ff) {
  std::string out;
  int serial = 0;
  auto put = [&](std::string l, const std::string& res, const std::string& name4, const char* segment,
                 const char* element) {
    l.resize(80, ' ');
    l.replace(0, 11, fmt::format("ATOM  {:5d}", ++serial % 100000));
    l.replace(12, 4, name4);
    l.replace(17, 4, fmt::format("{:<4}", res));
    l[21] = ' ';
    l.replace(72, 4, fmt::format("{:<4}", segment));
    l.replace(76, 2, element ? element : l.substr(76, 2));
    out += (ff.elements ? l.substr(0, 78) : l.substr(0, 76)) + "\n";
  };
  // One residue's lines at a time, reordered where the package orders them otherwise.
  std::vector<std::string> lines;
  auto flush = [&] {
    std::stable_partition(lines.begin(), lines.end(), [&](const std::string& l) {
      const std::string name = trimmed(l.substr(12, 4));
      return !ff.sideChainBeforeC || (name != "C" && name != "O");
    });
    for (const std::string& l : lines) {
      std::string res = trimmed(l.substr(17, 3));
      for (const auto& [from, to] : ff.renames)
        if (res == from) res = to;
      std::string name4 = l.substr(12, 4);
      if (ff.fromColumn13 && name4[0] == ' ') name4 = fmt::format("{:<4}", name4.substr(1));
      put(l, res, name4, ff.proteinSegment, nullptr);
      if (trimmed(name4) == "N") put(l, res, ff.amideH, ff.proteinSegment, " H");
    }
    lines.clear();
  };
  for (const std::string& l : chain) {
    if (!lines.empty() && lines.back().substr(22, 5) != l.substr(22, 5)) flush();
    lines.push_back(l);
  }
  flush();
  int number = 198;  // the chain ends at residue 198
  for (int k = 0; k < 12; ++k, ++number) {
    const double x = -20 + 3.1 * k, y = 8 - 1.7 * k, z = 30 + 0.9 * k;
    for (std::size_t a = 0; a < ff.waterAtoms.size(); ++a)
      put(atom("ATOM", 1, " O  ", "XXX", ' ', fmt::format("{:4d} ", number + 1).c_str(), x + 0.6 * a, y, z),
          ff.water, ff.waterAtoms[a], ff.solventSegment, a == 0 ? " O" : " H");
  }
  for (const auto& [res, name4] : ff.ions) {
    ++number;
    put(atom("ATOM", 1, " X  ", "XXX", ' ', fmt::format("{:4d} ", number + 1).c_str(), 15 - number % 7, 4, 2), res,
        name4, ff.solventSegment, "  ");
  }
  return out;
}

// Simulation snapshots read as their protein, as the reference aligner reads them: its
// points, and its angles wherever the package keeps the N, CA, C order; the solvent and
// ions after it without TER are not read. The residue letters are the table's (X for
// force-field names it does not hold). Beside each case: the reference aligner's count
// and the count of the reading before solvent was left out.
TEST(ReadStructure, SimulationSnapshotsReadAsTheirProtein) {
  const std::vector<std::string> chain = chainLines();  // 1gl2_C: 60 residues, HIS at 150
  const StructureData protein = ReadStructureBytes(joined(chain) + "TER\nEND\n");
  ASSERT_EQ(protein.seq, "MNRATQSIERSHRIATETDQIGTEIIEELGEQRDQLERTKSRLVNTNENLSKSRKILRSM");
  const ForceFieldNames gromacs{"GROMACS: SOL, NA, CL, a calcium ion, HISE in columns 18-21",
                                false, false, true, " H  ", {{"HIS", "HISE"}}, "", "SOL", {" OW ", " HW1", " HW2"},
                                {{"NA", " NA "}, {"CL", " CL "}, {"CA", " CA "}, {"CL", " CL "}}, ""};
  const ForceFieldNames charmm{"CHARMM/NAMD: names from column 13, HSD, TIP3, SOD, CLA, POT, segment ids",
                               true, false, true, "HN  ", {{"HIS", "HSD"}}, "PROA", "TIP3",
                               {"OH2 ", "H1  ", "H2  "}, {{"SOD", "SOD "}, {"CLA", "CLA "}, {"POT", "POT "}}, "WT1"};
  ForceFieldNames charmmOrder = charmm;
  charmmOrder.name = "CHARMM order (C and O after the side chain), HSP";
  charmmOrder.sideChainBeforeC = true;
  charmmOrder.renames = {{"HIS", "HSP"}};
  ForceFieldNames mixedIons = gromacs;
  mixedIons.name = "GROMACS: ions in mixed case (Na, Cl), no TER";
  mixedIons.ions = {{"Na", "Na  "}, {"Cl", "Cl  "}, {"Cl", " Cl "}};
  const ForceFieldNames amber{"AMBER: WAT, Na+, Cl-, HIP, GLH, no element columns",
                              false, false, false, " H  ", {{"HIS", "HIP"}, {"GLU", "GLH"}}, "", "WAT",
                              {" O  ", " H1 ", " H2 "}, {{"Na+", "Na+ "}, {"Cl-", "Cl- "}}, ""};
  struct Case {
    std::string name, text;
    const char* seq;
    bool angles;  // the protein's angles too
  };
  const char* his = "MNRATQSIERSHRIATETDQIGTEIIEELGEQRDQLERTKSRLVNTNENLSKSRKILRSM";
  const char* hisX = "MNRATQSIERSXRIATETDQIGTEIIEELGEQRDQLERTKSRLVNTNENLSKSRKILRSM";
  const char* amberSeq = "MNRATQSIXRSXRIATXTDQIGTXIIXXLGXQRDQLXRTKSRLVNTNXNLSKSRKILRSM";
  const std::string box = snapshot(chain, gromacs);
  const Case cases[] = {
      {gromacs.name, box + "TER\nEND\n", his, true},  // 61 (it takes the calcium ion's " CA "), was 76
      {"GROMACS boxes in MODEL/ENDMDL", "MODEL        1\n" + box + "TER\nENDMDL\nMODEL        2\n" +
                                            snapshot(moved(chain, ' '), gromacs) + "TER\nENDMDL\n", his, true},  // 61, 76
      {mixedIons.name, snapshot(chain, mixedIons) + "ENDMDL\n", his, true},  // 60, was 63
      {charmm.name, snapshot(chain, charmm) + "END\n", hisX, true},            // 60, was 75
      {charmmOrder.name, snapshot(chain, charmmOrder) + "END\n", hisX, false},  // 60, was 75
      {amber.name, snapshot(chain, amber) + "END\n", amberSeq, true},          // 60, was 74
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const StructureData& r : {ReadStructureBytes(c.text), ReadStructureBytes(gzip(c.text))}) {
      ASSERT_EQ(r.status, ReadStatus::Ok);
      ASSERT_EQ(r.seq.size(), 60u);
      EXPECT_EQ(r.seq, c.seq);
      EXPECT_EQ(r.points.front(), protein.points.front());  // Met 139's C-alpha
      EXPECT_EQ(r.points.back(), protein.points.back());    // Met 198's
      EXPECT_EQ(r.points, protein.points);
      if (c.angles) expectSameResidues(StructureData{protein.seq, r.points, r.angles}, protein);
    }
  }
}

// The _atom_site loop by CIF syntax. 1GBT.cif written in the other ways CIF allows reads
// as the file itself; a file without what the reading needs is refused naming it.
TEST(ReadCif, SyntaxCases) {
  const std::string text = slurp(kData + "/1GBT.cif");
  const StructureData plain = ReadStructureBytes(text);
  ASSERT_EQ(plain.seq.size(), 223u);
  // Offset of the start of atom row n (1-based: the n-th line that begins with ATOM or HETATM).
  auto rowStart = [&](int n) {
    std::size_t at = 0;
    for (int k = 0; (at = text.find('\n', at)) != std::string::npos;) {
      ++at;
      if ((text.compare(at, 4, "ATOM") == 0 || text.compare(at, 6, "HETATM") == 0) && ++k == n) return at;
    }
    ADD_FAILURE() << "no row " << n;
    return text.size();
  };
  auto inserted = [&](std::size_t at, std::string_view what) {
    std::string out = text;
    out.insert(at, what);
    return out;
  };
  // Row 1001 with its values laid out anew: `lay` gives each value's text and what follows it.
  auto relaid = [&](const std::function<std::string(std::size_t, const std::string&)>& lay) {
    const std::size_t b = rowStart(1001), e = text.find('\n', b) + 1;
    std::istringstream in(text.substr(b, e - b));
    std::string row;
    std::size_t i = 0;
    for (std::string v; in >> v; ++i) row += lay(i, v);
    return text.substr(0, b) + row + "\n" + text.substr(e);
  };
  // Every tag line of the _atom_site loop changed by `change`.
  auto tagsChanged = [&](const std::function<std::string(const std::string&)>& change, std::string_view from) {
    std::string out;
    std::istringstream in(std::string{from});
    for (std::string line; std::getline(in, line);)
      out += (line.starts_with("_atom_site.") ? change(line) : line) + "\n";
    return out;
  };
  auto upperCase = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto lowerCase = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::size_t loopAt = text.find("loop_\n_atom_site.");
  ASSERT_NE(loopAt, std::string::npos);
  // The header's tags on one line after the first.
  std::string oneLineTags = text;
  for (std::size_t at = loopAt + 7; (at = oneLineTags.find("\n_atom_site.", at)) != std::string::npos;)
    oneLineTags[at] = ' ';
  const std::string noSeqNumbers = withColumn(withColumn(text, "label_seq_id", "."), "auth_seq_id", std::nullopt);
  struct Case {
    const char* name;
    std::string text;
    ReadStatus status;
    const char* missing;  // the column named when refused
  };
  const Case cases[] = {
      {"a blank line after the 1000th atom", inserted(rowStart(1001), "\n"), ReadStatus::Ok, ""},
      {"blank lines with blanks and tabs", inserted(rowStart(1001), " \t \n\n\t\n"), ReadStatus::Ok, ""},
      {"a comment line", inserted(rowStart(1001), "# a comment\n"), ReadStatus::Ok, ""},
      {"an indented comment line", inserted(rowStart(1001), "   # ATOM 1 CA\n"), ReadStatus::Ok, ""},
      {"a comment after a row", inserted(rowStart(1001) - 1, "# note 'x\n#"), ReadStatus::Ok, ""},
      {"a row over two lines", relaid([](std::size_t i, const std::string& v) { return v + (i == 9 ? "\n" : " "); }),
       ReadStatus::Ok, ""},
      {"a row with one value a line", relaid([](std::size_t, const std::string& v) { return v + "\n"; }),
       ReadStatus::Ok, ""},
      {"two rows on one line", text.substr(0, rowStart(1002) - 1) + " " + text.substr(rowStart(1002)), ReadStatus::Ok,
       ""},
      {"values in quotes and in a text field",
       relaid([](std::size_t i, const std::string& v) {
         return i == 3 ? "\"" + v + "\" " : i == 5 ? "\n;" + v + "\n;\n" : v + " ";
       }),
       ReadStatus::Ok, ""},
      {"tags in upper case", tagsChanged(upperCase, text), ReadStatus::Ok, ""},
      {"tags in lower case", tagsChanged(lowerCase, text), ReadStatus::Ok, ""},
      {"indented tags", tagsChanged([](const std::string& l) { return "  \t" + l; }, text), ReadStatus::Ok, ""},
      {"a comment after each tag", tagsChanged([](const std::string& l) { return l + "  # the column"; }, text),
       ReadStatus::Ok, ""},
      {"the tags on one line", oneLineTags, ReadStatus::Ok, ""},
      {"a text field holding _atom_site. lines before the loop",
       inserted(loopAt, "_pdbx_entry_details.nonpolymer_details\n;\n_atom_site.label_atom_id CA\n_atom_site.Cartn_x 0\n"
                        ";\n#\n"),
       ReadStatus::Ok, ""},
      {"a quoted value holding _atom_site. before the loop",
       inserted(loopAt, "_struct.title\n'_atom_site.label_seq_id 1'\n_struct.pdbx_descriptor \"_atom_site.id\"\n#\n"),
       ReadStatus::Ok, ""},
      {"loop_ in a comment, in quotes, inside a word",
       inserted(loopAt, "# loop_\n_struct.title 'a loop_ x' \"loop_\" xloop_ x_\n_atom_site.id 5\n#\n"),
       ReadStatus::Ok, ""},
      {"loop_ inside text fields", inserted(loopAt, "_struct.a\n;\nloop_\n_atom_site.id\n;\n_struct.b\n;loop_\n;\n"),
       ReadStatus::Ok, ""},
      {"a text field at the start of the text", ";\nloop_\n_atom_site.id\n;\n" + text, ReadStatus::Ok, ""},
      {"loop_ after a text field's end on its line",
       text.substr(0, loopAt) + "_struct.a\n;\ntext\n; loop_" + text.substr(loopAt + 5), ReadStatus::Ok, ""},
      {"LOOP_ indented, after a value on its line",
       text.substr(0, loopAt) + "_struct.a 1  \tLoOp_" + text.substr(loopAt + 5), ReadStatus::Ok, ""},
      {"CR line ends, loop_ inside a text field before the loop",
       toCrOnly(inserted(loopAt, "_struct.a\n;\nloop_\n_atom_site.id\n;\n")), ReadStatus::Ok, ""},
      {"CR line ends, a row over two lines",
       toCrOnly(relaid([](std::size_t i, const std::string& v) { return v + (i == 9 ? "\n" : " "); })),
       ReadStatus::Ok, ""},
      // Refused with the true cause.
      {"label_seq_id '.' throughout and no auth_seq_id", noSeqNumbers, ReadStatus::MissingColumn,
       "_atom_site.auth_seq_id"},
      {"label_seq_id '?' throughout and no auth_seq_id",
       withColumn(withColumn(text, "label_seq_id", "?"), "auth_seq_id", std::nullopt), ReadStatus::MissingColumn,
       "_atom_site.auth_seq_id"},
      {"upper-case tags without Cartn_y", tagsChanged(upperCase, withColumn(text, "Cartn_y", std::nullopt)),
       ReadStatus::MissingColumn, "_atom_site.Cartn_y"},
      {"_atom_site. tags only in a text field", "data_X\n_note.text\n;\n_atom_site.label_atom_id\n;\n" + residue(1),
       ReadStatus::NoResidues, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const StructureData& r : {ReadStructureBytes(c.text), ReadStructureBytes(gzip(c.text))}) {
      EXPECT_EQ(r.status, c.status);
      if (c.status == ReadStatus::Ok) {
        EXPECT_EQ(r.seq.size(), plain.seq.size());
        expectSameResidues(r, plain);
      } else {
        EXPECT_TRUE(r.seq.empty() && r.points.empty() && r.angles.empty());
        EXPECT_EQ(r.missingColumn, c.missing);
        const std::string cause = c.status == ReadStatus::MissingColumn
                                      ? "Missing mmCIF column (" + std::string(c.missing) + "): "
                                      : "Failed to get PDB atoms: ";
        EXPECT_EQ(ReadFailureText(r, "x.cif"), cause + "x.cif");
      }
    }
  }
}

// Rows with label_seq_id "." or "?" and no auth_seq_id: refused only where no row of the
// chain read has a number; otherwise such a row is keyed by its "." (a run of them is
// one residue), as a ligand in the protein's asym id.
TEST(ReadCif, UnnumberedRows) {
  const std::string head = kCifHead.substr(0, kCifHead.find("_atom_site.auth_seq_id"));
  auto row = [](const char* atomName, const char* comp, const char* asym, const char* seq) {
    return fmt::format("ATOM 1 {} {} {} {} 1.0 0.5 -0.25\n", atomName, comp, asym, seq);
  };
  const std::string g1 = row("CA", "GLY", "A", "1"), a2 = row("CA", "ALA", "A", "2");
  struct Case {
    const char* name;
    std::string text;
    const char* seq;  // "" for refused
  };
  const Case cases[] = {
      {"a chain passed over had no numbers", head + row("O1", "GOL", "W", ".") + g1 + a2, "GA"},
      {"a ligand without number in the protein's asym id", head + g1 + a2 + row("O1", "GOL", "A", "."), "GAX"},
      {"two such rows are one residue", head + g1 + a2 + row("O1", "GOL", "A", ".") + row("O2", "GOL", "A", "."),
       "GAX"},
      {"an unnumbered row between numbered ones", head + g1 + row("CA", "ALA", "A", ".") + row("CA", "SER", "A", "3"),
       "GAS"},
      {"a '?' among numbered rows", head + g1 + row("CA", "ALA", "A", "?") + row("CA", "SER", "A", "3"), "GAS"},
      {"the first row unnumbered", head + row("CA", "SER", "A", ".") + g1 + a2, "SGA"},
      {"no row of the chain has a number", head + row("CA", "GLY", "A", ".") + row("CA", "ALA", "A", "."), ""},
      {"nor after a numbered chain passed over",
       head + row("O1", "GOL", "W", "1") + row("CA", "GLY", "A", ".") + row("CA", "ALA", "A", "?"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureData r = readCif(c.text);
    EXPECT_EQ(r.seq, c.seq);
    EXPECT_EQ(r.status, *c.seq ? ReadStatus::Ok : ReadStatus::MissingColumn);
    EXPECT_EQ(r.missingColumn, *c.seq ? "" : "_atom_site.auth_seq_id");
  }
}

// A snapshot written as mmCIF may keep its solvent in the protein's asym id: waters and
// ions are not read there either; a ligand is.
TEST(ReadCif, SolventAndIonsAreNotRead) {
  const std::string head = kCifHead.substr(0, kCifHead.find("_atom_site.auth_seq_id"));
  auto row = [](const char* atomName, const char* comp, const char* seq) {
    return fmt::format("ATOM 1 {} {} A {} 1.0 0.5 -0.25\n", atomName, comp, seq);
  };
  const std::string ga = row("CA", "GLY", "1") + row("CA", "ALA", "2");
  struct Case {
    const char* name;
    std::string text;
    const char* seq;
  };
  const Case cases[] = {
      {"waters and ions after the protein",
       head + ga + row("OW", "SOL", "3") + row("HW1", "SOL", "3") + row("NA", "NA", "4") + row("CL", "CL", "5") +
           row("OH2", "TIP3", "6") + row("O", "HOH", "7") + row("Na+", "Na+", "8"),
       "GA"},
      {"unnumbered waters after it", head + ga + row("O", "HOH", ".") + row("O", "WAT", "."), "GA"},
      {"ions and waters in mixed and lower case",
       head + ga + row("Cl", "Cl", "3") + row("Na", "Na", "4") + row("OW", "Sol", "5") + row("O", "hoh", "6"), "GA"},
      {"waters before it", head + row("O", "HOH", "1") + row("CA", "GLY", "2") + row("CA", "ALA", "3"), "GA"},
      {"a ligand is read, its water not", head + ga + row("O1", "GOL", "3") + row("O", "HOH", "4"), "GAX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readCif(c.text).seq, c.seq);
  }
}

// The names of the waters and ions as the README lists them, each in upper, lower and
// mixed case, are not read in either format; names that only come close are read as
// residues.
TEST(ReadStructure, SolventAndIonNamesInAnyCase) {
  const std::vector<std::string> listed = {
      "HOH", "DOD", "H2O", "WAT", "SOL", "TIP3", "TIP4", "TIP5", "T3P", "T4P", "T5P", "SPC", "SPCE", "OPC",
      "NA",  "CL",  "K",   "LI",  "RB",  "CS",   "MG",   "CA",   "ZN",  "NA+", "CL-", "SOD", "CLA",  "POT",
      "CAL", "CES", "LIT", "RUB", "ZN2", "K+",   "LI+",  "RB+",  "CS+"};
  const std::vector<std::string> nearMisses = {"HO",  "HOHH", "NAA", "N",    "C",   "TIP", "TIP6", "SP",
                                               "SPCF", "T6P", "ZN3", "NA-",  "CL+", "KK",  "CAS",  "SOL2",
                                               "MSE", "SO4",  "GOL", "H2",   "ZZ",  "LIG", "OPCX", "WATR"};
  auto cased = [](std::string name, int how) {  // 0: as listed, 1: lower case, 2: only the first letter upper
    for (std::size_t i = (how == 2 ? 1 : 0); how != 0 && i < name.size(); ++i)
      name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
  };
  const std::string ag = residue(1) + residue(2, "GLY");
  const std::string cifHead = kCifHead.substr(0, kCifHead.find("_atom_site.auth_seq_id"));
  const std::string cifAg = "ATOM 1 CA ALA A 1 1.0 0.5 -0.25\nATOM 2 CA GLY A 2 2.0 0.5 -0.25\n";
  auto withRecord = [&](const std::string& name) {
    std::string pdb = atom("HETATM", 90, " X  ", "XXX", 'A', "  50 ", 1, 2, 3);
    pdb.replace(17, 4, fmt::format("{:<4}", name));
    const std::string cif = fmt::format("HETATM 3 X {} A 50 1.0 2.0 3.0\n", name);
    return std::pair{readPdb(ag + pdb).seq, readCif(cifHead + cifAg + cif).seq};
  };
  for (const std::string& listedName : listed)
    for (int how = 0; how < 3; ++how) {
      const std::string name = cased(listedName, how);
      SCOPED_TRACE(name);
      const auto [pdb, cif] = withRecord(name);
      EXPECT_EQ(pdb, "AG");
      EXPECT_EQ(cif, "AG");
    }
  for (const std::string& name : nearMisses) {
    SCOPED_TRACE(name);
    const auto [pdb, cif] = withRecord(name);
    EXPECT_EQ(pdb, "AGX");
    EXPECT_EQ(cif, "AGX");
  }
}

// mmCIF without a column that the reading needs, neither as label_ nor as auth_: the
// file is refused with the column's name, never read from another column.
TEST(ReadStructure, CifWithoutANeededColumnIsRefused) {
  const std::string cif = asCif(chainLines(), 1, true, false);
  struct Case {
    std::vector<const char*> without;
    const char* column;
  };
  const Case cases[] = {
      {{"label_seq_id", "auth_seq_id"}, "_atom_site.label_seq_id or _atom_site.auth_seq_id"},
      {{"label_asym_id", "auth_asym_id"}, "_atom_site.label_asym_id or _atom_site.auth_asym_id"},
      {{"label_atom_id", "auth_atom_id"}, "_atom_site.label_atom_id or _atom_site.auth_atom_id"},
      {{"Cartn_y"}, "_atom_site.Cartn_y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    std::string text = cif;
    for (const char* col : c.without) text = withColumn(text, col, std::nullopt);
    for (const StructureData& r : {ReadStructureBytes(text), ReadStructureBytes(gzip(text))}) {
      EXPECT_EQ(r.status, ReadStatus::MissingColumn);
      EXPECT_TRUE(r.seq.empty() && r.points.empty() && r.angles.empty());
      EXPECT_EQ(ReadFailureText(r, "x.cif"), "Missing mmCIF column (" + std::string(c.column) + "): x.cif");
    }
  }
}

// A damaged gzip file is named as such, in words that differ from those for a file
// that holds no atoms.
TEST(ReadStructure, DamagedGzipFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("prot_gzdamage_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string text = slurp(kData + "/1orc.pdb");
  const std::string gz = gzip(text);
  std::string badCrc = gz;
  badCrc[badCrc.size() - 6] ^= 0x01;
  struct Case {
    const char* file;
    std::string bytes;
    ReadStatus status;
    const char* message;  // before the path
  };
  const Case cases[] = {
      {"cut.pdb.gz", gz.substr(0, gz.size() / 2), ReadStatus::GzipTruncated, "Damaged gzip file (cut short): "},
      {"empty.pdb.gz", "", ReadStatus::GzipTruncated, "Damaged gzip file (cut short): "},
      {"crc.pdb.gz", badCrc, ReadStatus::GzipCorrupt, "Damaged gzip file (bad data or checksum): "},
      {"junk.pdb.gz", gz + "junk", ReadStatus::GzipTrailingData, "Damaged gzip file (data after its end): "},
      {"html.pdb.gz", "<html>not found</html>\n", ReadStatus::NotGzip, "Damaged gzip file (not gzip data): "},
      {"NAMED.PDB.GZ", "<html>not found</html>\n", ReadStatus::NotGzip, "Damaged gzip file (not gzip data): "},
      // Read by content: plain text named .gz, and gzip not named so.
      {"plain.pdb.gz", text, ReadStatus::Ok, ""},
      {"cut.pdb", gz.substr(0, gz.size() / 2), ReadStatus::GzipTruncated, "Damaged gzip file (cut short): "},
      // Not gzip files: the old words.
      {"empty.pdb", "", ReadStatus::Unreadable, "Failed to get PDB atoms: "},
      {"text.pdb", "no atoms\n", ReadStatus::NoResidues, "Failed to get PDB atoms: "},
      {"padded.pdb.gz", gz + std::string(8, '\0'), ReadStatus::Ok, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir / c.file).string();
    std::ofstream(path, std::ios::binary) << c.bytes;
    const StructureData r = AaSeqCaTorsionAngles(path);
    EXPECT_EQ(r.status, c.status);
    if (c.status == ReadStatus::Ok) {
      EXPECT_EQ(r.seq.size(), 64u);
    } else {
      EXPECT_TRUE(r.seq.empty() && r.points.empty() && r.angles.empty());
      EXPECT_EQ(ReadFailureText(r.status, path), c.message + path);
    }
  }
  std::filesystem::remove_all(dir);
}

// ---- real files ------------------------------------------------------------------------------

// Expected values come from an independent reading of the files by the rules above.
struct RealFile {
  const char* file;
  std::size_t residues;
  const char* seqStart;
  Point first, last;
  std::size_t mid;
  Point midPoint;
  float midPhi, midPsi;
};

const RealFile kRealFiles[] = {
    {"1A8O.pdb", 70, "XDIRQGPKEPFRDYVDRFYKTLRAEQASQEVKNWXTETLLVQNANPDCKTILKALGPGATLEEXXTACQG",
     {20.255, 33.101, 26.891}, {22.536, 47.781, 8.491}, 35, {16.375, 31.015, 15.695},
     -68.51669311523438f, -39.01880645751953f},
    {"1A8O.cif", 70, "XDIRQGPKEPFRDYVDRFYKTLRAEQASQEVKNWXTETLLVQNANPDCKTILKALGPGATLEEXXTACQG",
     {20.255, 33.101, 26.891}, {22.536, 47.781, 8.491}, 35, {16.375, 31.015, 15.695},
     -68.51669311523438f, -39.01880645751953f},
    // NMR, 3 models with short TER lines: the two DNA strands that come first are passed
    // over for the protein chain of the first model (the reference aligner reads the same
    // 51 residues).
    {"1LCD.pdb", 51, "MKPVTLYDVAEYAGVSYQTVSRVVNQASHVSAKTREKVEAAMAELNYIPNR", {27.91, 28.67, 6.97},
     {24.39, 22.58, 14.56}, 25, {11.42, 23.15, 27.66}, 60.655765533447266f, 37.797027587890625f},
    // NMR, 14 models of one chain with hydrogens: the first model.
    {"1AS5.cif", 25, "HXXCCLYGKCRRYXGCSSASCCQRX", {8.296, 3.537, 4.327}, {-8.022, -6.229, -9.939}, 12,
     {-0.055, 3.923, 4.896}, -128.2848663330078f, 168.44326782226562f},
    // Insertion codes 56A..56E are residues of their own; side-chain altlocs are skipped.
    {"1orc.pdb", 64, "QRITLKDYAMRFGQTKTAKDLGVYQSAINKAIHAGRKIFLTINADGSVYAEEVKDGEVKPFPSN",
     {12.632, 37.265, 8.163}, {36.322, 40.475, 15.074}, 32, {22.815, 42.399, 28.012},
     -51.61219024658203f, -46.43093490600586f},
    // A test file with planted faults: its ENDMDL line after the first residue ends the
    // reading.
    {"a_structure.pdb", 1, "X", {-0.993, 2.924, 13.16}, {-0.993, 2.924, 13.16}, 0, {-0.993, 2.924, 13.16},
     360.0f, 360.0f},
    {"1GBT.cif", 223, "IVGGYTCGANTVPYQVSLNSGYHFCGGSLINSQWVVSAAHCYKSGIQVRLGEDNINVVEGNEQFISASKSIVHPSYNSNT",
     {53.055, -3.51, 25.229}, {42.142, 27.189, 31.333}, 111, {42.335, 2.405, 7.712},
     -51.834632873535156f, 145.81954956054688f},
    // C-alpha-only model: every angle undefined.
    {"1lzh.pdb.gz", 129, "KVFGRCELAAAMKRHGLDNYRGYSLGNWVCAAKFESNFNTQATNRNTDGSTDYGILQINSRWWCNDGRTPGSRNLCNIPC",
     {0.242, 23.458, -14.616}, {-10.306, 25.45, 3.246}, 64, {-1.95, 2.989, -20.439}, 360.0f, 360.0f},
    // The first chain of this entry is DNA, passed over for the second: a peptide of eight
    // residues, most of them modified ones.
    {"1pfe.cif.gz", 8, "XAXXXAXX", {-9.762, 11.897, 15.731}, {-6.54, 14.83, 13.824}, 4,
     {-6.329, 14.648, 5.648}, 360.0f, -25.744131088256836f},
};

TEST(ReadStructure, RealFiles) {
  for (const RealFile& f : kRealFiles) {
    SCOPED_TRACE(f.file);
    const StructureData r = AaSeqCaTorsionAngles(kData + "/" + f.file);
    ASSERT_EQ(r.status, ReadStatus::Ok);
    ASSERT_EQ(r.seq.size(), f.residues);
    ASSERT_EQ(r.points.size(), f.residues);
    ASSERT_EQ(r.angles.size(), f.residues);
    EXPECT_EQ(r.seq.substr(0, std::string_view(f.seqStart).size()), f.seqStart);
    EXPECT_EQ(r.points.front(), f.first);
    EXPECT_EQ(r.points.back(), f.last);
    EXPECT_EQ(r.points[f.mid], f.midPoint);
    EXPECT_EQ(r.angles[f.mid].phi, f.midPhi);
    EXPECT_EQ(r.angles[f.mid].psi, f.midPsi);
    EXPECT_EQ(r.angles.front().phi, 360.0f);
    EXPECT_EQ(r.angles.back().psi, 360.0f);
    for (const PhiPsi& a : r.angles) {
      EXPECT_TRUE(a.phi == 360.0f || (a.phi >= -180.0f && a.phi <= 180.0f));
      EXPECT_TRUE(a.psi == 360.0f || (a.psi >= -180.0f && a.psi <= 180.0f));
    }
  }
}

TEST(ReadStructure, PdbAndCifOfOneEntryAgree) {
  // 1A8O: the PDB file ends its protein chain with a padded TER line and the mmCIF file
  // puts the waters in another chain, so both read the same 70 residues.
  const StructureData pdb = AaSeqCaTorsionAngles(kData + "/1A8O.pdb");
  const StructureData cif = AaSeqCaTorsionAngles(kData + "/1A8O.cif");
  ASSERT_EQ(pdb.seq.size(), 70u);
  expectSameResidues(pdb, cif);
}

TEST(ReadStructure, ThreadsReadAlike) {
  const StructureData expected = AaSeqCaTorsionAngles(kData + "/1GBT.cif");
  std::vector<int> same(8, 0);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < 8; ++t)
      workers.emplace_back([&, t] {
        for (int k = 0; k < 5; ++k) {
          const char* file = (t + k) % 2 ? "1GBT.cif" : "1lzh.pdb.gz";
          const StructureData r = AaSeqCaTorsionAngles(kData + "/" + file);
          if ((t + k) % 2 == 0 || (r.seq == expected.seq && r.points == expected.points)) ++same[t];
        }
      });
  }
  for (int t = 0; t < 8; ++t) EXPECT_EQ(same[t], 5) << t;
}

TEST(ReadStructure, DamagedTextNeverBreaksTheReader) {
  // Cut and scrambled copies of real files: any result is fine as long as the three
  // lists agree and nothing reads outside the text (run under the sanitizers).
  std::uint32_t seed = 12345;
  auto rnd = [&seed](std::size_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::size_t>(seed >> 8) % n;
  };
  for (const char* name : {"1A8O.pdb", "1A8O.cif", "1pfe.cif.gz"}) {
    SCOPED_TRACE(name);
    const std::string text = slurp(kData + "/" + name);
    ASSERT_FALSE(text.empty());
    for (int round = 0; round < 60; ++round) {
      std::string t = text;
      switch (round % 4) {
        case 0: t.resize(rnd(t.size())); break;                                  // cut anywhere
        case 1: for (int k = 0; k < 50; ++k) t[rnd(t.size())] = '\n'; break;     // short lines
        case 2: for (int k = 0; k < 50; ++k) t[rnd(t.size())] = ' '; break;       // lost fields
        case 3: for (int k = 0; k < 50; ++k) t[rnd(t.size())] = static_cast<char>(rnd(256)); break;
      }
      const StructureData r = ReadStructureBytes(t);
      EXPECT_EQ(r.points.size(), r.seq.size());
      EXPECT_EQ(r.angles.size(), r.seq.size());
      EXPECT_EQ(r.status == ReadStatus::Ok, !r.seq.empty());
      for (std::uint8_t c : MakeKorvuSeq(r.angles)) EXPECT_TRUE(c >= 1 && c <= 26);
    }
  }
}

// ---- torsion angles -----------------------------------------------------------------------

TEST(Dihedral, Geometry) {
  struct Case {
    const char* name;
    Point p1, p2, p3, p4;
    float expected;  // NaN: not a number expected
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"cis is -0", {1, 1, 0}, {0, 0, 0}, {0, 0, 1}, {1, 1, 1}, -0.0f},
      {"trans is -180", {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {-1, 0, 1}, -180.0f},
      {"+90", {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}, 90.0f},
      {"-90", {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, -1, 1}, -90.0f},
      {"collinear", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, nan},
      {"coincident", {1, 2, 3}, {1, 2, 3}, {4, 5, 6}, {7, 8, 8}, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float got = dihedralAngle(c.p1, c.p2, c.p3, c.p4);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_NEAR(got, c.expected, 1e-4f);
      EXPECT_EQ(std::signbit(got), std::signbit(c.expected));
    }
  }
  EXPECT_EQ(PhiPsi2KorvuCode(dihedralAngle({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}), 0.0f), kKorvuUndefined);
}

TEST(Dihedral, BackboneRecords) {
  backbone_NCaC full;
  full.hasN = full.hasCA = full.hasC = true;
  full.N = {0, 0, 0};
  full.CA = {1.46, 0, 0};
  full.C = {2.0, 1.4, 0};
  backbone_NCaC next = full;
  for (auto* p : {&next.N, &next.CA, &next.C}) (*p)[0] += 3.0, (*p)[2] += 1.0;
  backbone_NCaC noC = full;
  noC.hasC = false;
  backbone_NCaC noN = next;
  noN.hasN = false;

  EXPECT_TRUE(resPhiPsiAngles({}).empty());
  {
    const std::vector<backbone_NCaC> one = {full};
    const Angles a = resPhiPsiAngles(one);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].phi, 360.0f);
    EXPECT_EQ(a[0].psi, 360.0f);
  }
  {
    const std::vector<backbone_NCaC> two = {full, next};
    const Angles a = resPhiPsiAngles(two);
    EXPECT_EQ(a[0].phi, 360.0f);
    EXPECT_EQ(a[0].psi, dihedralAngle(full.N, full.CA, full.C, next.N));
    EXPECT_EQ(a[1].phi, dihedralAngle(full.C, next.N, next.CA, next.C));
    EXPECT_EQ(a[1].psi, 360.0f);
  }
  {
    const std::vector<backbone_NCaC> gap = {noC, next};  // no C: no bond to the next residue
    const Angles a = resPhiPsiAngles(gap);
    EXPECT_EQ(a[0].psi, 360.0f);
    EXPECT_EQ(a[1].phi, 360.0f);
  }
  {
    const std::vector<backbone_NCaC> missingN = {full, noN};
    const Angles a = resPhiPsiAngles(missingN);
    EXPECT_EQ(a[0].psi, 360.0f);
    EXPECT_EQ(a[1].phi, 360.0f);
  }
}

}  // namespace
}  // namespace prot
