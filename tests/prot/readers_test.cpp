#include "prot/readers.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
      {"short TER does not", residue(1) + kTerShort + residue(2, "GLY"), "AG"},
      {"waters after a short TER are X residues", residue(1) + kTerShort + water, "AX"},
      {"HETATM residues count, unknown names give X", residue(1, "MSE") + residue(2, "ASX") + residue(3, "GLX"),
       "XBZ"},
      {"lower-case names give X", residue(1, "ala"), "X"},
      {"MODEL and ENDMDL have no effect",
       "MODEL        1" + std::string(66, ' ') + "\n" + residue(1) + "ENDMDL" + std::string(74, ' ') + "\n" +
           residue(2, "GLY"),
       "AG"},
      {"insertion codes make residues", residue(5, "ALA", " 100 ") + residue(6, "GLY", " 100A"), "AG"},
      {"equal keys of two chains merge", residue(5, "ALA", " 100 ", 'A') + residue(6, "GLY", " 100 ", 'B'), "A"},
      {"a key that comes back begins a new residue",
       residue(1, "ALA", "   1 ") + residue(2, "GLY", "   2 ") + residue(3, "SER", "   1 "), "AGS"},
      {"lines shorter than 54 bytes are skipped", "ATOM      1  CA  GLY A   1      1.000   2.000\n" + residue(2), "A"},
      {"no atom records", "HEADER    nothing here" + std::string(60, ' ') + "\n", ""},
      {"TER before any atom", kTerPadded + residue(1), ""},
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
    const std::string text = atom("ATOM", 1, " N  ", "GLY", 'A', "   1 ", 1, 1, 1) +
                             atom("ATOM", 2, " C  ", "GLY", 'A', "   1 ", 2, 2, 2);
    EXPECT_EQ(readPdb(text).points[0], (Point{1, 1, 1}));
  }
  // A calcium ion "CA  " is not a C-alpha atom: it sets the skip mark.
  {
    const std::string text = atom("HETATM", 1, "CA  ", "CA ", 'A', " 900 ", 5, 5, 5) +
                             atom("HETATM", 2, " CA ", "CA ", 'A', " 900 ", 6, 6, 6);
    EXPECT_EQ(readPdb(text).points[0], (Point{5, 5, 5}));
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
      {"other groups are ignored without ending",
       kCifHead + a1 + cifAtom("ANISOU", "CA", "GLY", "A", "2", 2.0) + g2, "AG"},
      {"a # line stops", kCifHead + a1 + "#" + g2 + g2, "A"},
      {"an empty line stops", kCifHead + a1 + "\n" + g2, "A"},
      {"a short line stops", kCifHead + a1 + "ATOM 1 CA\n" + g2, "A"},
      {"models of one chain follow each other", kCifHead + a1 + g2 + a1 + g2, "AGAG"},
      {"quotes have no meaning", kCifHead + cifAtom("ATOM", "\"C1'\"", "ALA", "A", "1", 1.0), "A"},
      {"header at the last line", kCifHead.substr(0, kCifHead.size() - 1), ""},
      {"header at the last line: earlier lines are no data",
       a1 + kCifHead.substr(0, kCifHead.size() - 1), ""},
      {"no _atom_site header: all columns 0", "data_X\n_entry.id X\nATOM\n", ""},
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
  const std::string cif = kCifHead + cifAtom("ATOM", "CA", "ALA", "A", "1", 1.0);
  EXPECT_EQ(ReadStructureBytes(cif).seq, "A");
  // Without "_entry.id " (trailing blank) the same text is read as PDB: nothing.
  std::string noId = cif;
  noId.replace(noId.find("_entry.id "), 10, "_entry.id\t");
  EXPECT_EQ(ReadStructureBytes(noId).seq, "");
  EXPECT_EQ(ReadStructureBytes(residue(1)).seq, "A");
}

// Line ends as other systems write them: CR LF, and a lone CR (tr '\n' '\r').
std::string toCrOnly(std::string text) {
  for (char& c : text)
    if (c == '\n') c = '\r';
  return text;
}

TEST(ReadStructure, CrlfAndCrLineEndsReadAlike) {
  for (const char* name : {"1A8O.pdb", "1A8O.cif", "a_structure.pdb", "1GBT.cif", "1lzh.pdb.gz", "1pfe.cif.gz"}) {
    SCOPED_TRACE(name);
    const StructureData lf = AaSeqCaTorsionAngles(kData + "/" + name);
    ASSERT_GT(lf.seq.size(), 1u);
    // The plain text of the file, whether it is stored gzipped or not.
    std::string text = slurp(kData + "/" + name);
    const bool gzipped = std::string_view(name).ends_with(".gz");
    if (gzipped) {
      libdeflate_decompressor* d = libdeflate_alloc_decompressor();
      std::string out(64 << 20, '\0');
      std::size_t n = 0;
      ASSERT_EQ(libdeflate_gzip_decompress(d, text.data(), text.size(), out.data(), out.size(), &n),
                LIBDEFLATE_SUCCESS);
      libdeflate_free_decompressor(d);
      out.resize(n);
      text = out;
    }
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
      {"truncated", gz.substr(0, gz.size() / 2), ReadStatus::Unreadable},
      {"trailer cut", gz.substr(0, gz.size() - 3), ReadStatus::Unreadable},
      {"header only", gz.substr(0, 10), ReadStatus::Unreadable},
      {"magic only", gz.substr(0, 2), ReadStatus::Unreadable},
      {"bad CRC", badCrc, ReadStatus::Unreadable},
      {"bad body", badBody, ReadStatus::Unreadable},
      {"forged size field", forgedSize, ReadStatus::Unreadable},
      {"garbage after the member", gz + "garbage", ReadStatus::Unreadable},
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

TEST(ReadStructure, FilesThatCannotBeRead) {
  const auto dir = std::filesystem::temp_directory_path() / ("prot_readers_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string empty = (dir / "empty.pdb").string();
  std::ofstream(empty).close();
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"missing", (dir / "missing.pdb").string()},
      {"a folder", dir.string()},
      {"empty file", empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StructureData r = AaSeqCaTorsionAngles(c.path);
    EXPECT_TRUE(r.seq.empty());
    EXPECT_NE(r.status, ReadStatus::Ok);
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
    // NMR, 3 models with short TER lines: every model and chain (DNA and protein).
    {"1LCD.pdb", 360, "XXXXXXXXXXXXXXXXXXXXXXMKPVTLYDVAEYAGVSYQTVSRVVNQASHVSAKTREKVEAAMAELNYIPNRX",
     {8.09, 29.55, 48.44}, {24.88, 21.92, 30.57}, 180, {18.25, 42.06, 25.01},
     -54.710662841796875f, -48.041969299316406f},
    // NMR, 14 models of one chain: all models follow each other.
    {"1AS5.cif", 350, "HXXCCLYGKCRRYXGCSSASCCQRXHXXCCLYGKCRRYXGCSSASCCQRX",
     {8.296, 3.537, 4.327}, {-12.301, -5.463, -6.383}, 175, {8.407, 4.36, 3.979},
     360.0f, 177.99217224121094f},
    // Insertion codes 56A..56E are residues of their own; side-chain altlocs are skipped.
    {"1orc.pdb", 64, "QRITLKDYAMRFGQTKTAKDLGVYQSAINKAIHAGRKIFLTINADGSVYAEEVKDGEVKPFPSN",
     {12.632, 37.265, 8.163}, {36.322, 40.475, 15.074}, 32, {22.815, 42.399, 28.012},
     -51.61219024658203f, -46.43093490600586f},
    // Short TER lines: both chains, hetero groups and waters; backbone altlocs keep copy A.
    {"a_structure.pdb", 178, "XCRCGSQGGGGTCPALWCCSIWGWCGDSEPYCGRTCENKCWSGERSDHRCGAAVGNPPCGQDRCCSVHGWCGGGNDYCSG",
     {-0.993, 2.924, 13.16}, {0.315, -4.363, 30.096}, 89, {10.761, -8.01, 35.801},
     -83.01924133300781f, -3.5636813640594482f},
    {"1GBT.cif", 223, "IVGGYTCGANTVPYQVSLNSGYHFCGGSLINSQWVVSAAHCYKSGIQVRLGEDNINVVEGNEQFISASKSIVHPSYNSNT",
     {53.055, -3.51, 25.229}, {42.142, 27.189, 31.333}, 111, {42.335, 2.405, 7.712},
     -51.834632873535156f, 145.81954956054688f},
    // C-alpha-only model: every angle undefined.
    {"1lzh.pdb.gz", 129, "KVFGRCELAAAMKRHGLDNYRGYSLGNWVCAAKFESNFNTQATNRNTDGSTDYGILQINSRWWCNDGRTPGSRNLCNIPC",
     {0.242, 23.458, -14.616}, {-10.306, 25.45, 3.246}, 64, {-1.95, 2.989, -20.439}, 360.0f, 360.0f},
    // The first chain of this entry is a small non-protein one.
    {"1pfe.cif.gz", 8, "XXXXXXXX", {-12.48, 20.885, 19.444}, {0.886, 14.875, -16.839}, 4,
     {-0.079, 15.536, 1.611}, 360.0f, 360.0f},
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
