/*
 * Checks getSbjFileData: a one-atom PDB file yields one residue with its CA point, one angle and
 * the encoded file name, while each failing file yields no data and adds one line to the ErrLog.
 */
#include "tdb/subject_entry.h"

#include <gtest/gtest.h>

#include "tdb/entry_name.h"
#include "common/temp_dir.h"

namespace tdb {
namespace {

using korvu_test::TempDir;
using korvu_test::WriteAll;

TEST(GetSbjFileData, ReadsOneEntry) {
  TempDir tmp;
  const std::string one = tmp / "AF-one-F1-model_v4.pdb";
  WriteAll(one, "ATOM      1  CA  GLY A   1      11.104   6.134  -6.504  1.00  0.00           C\n");
  ErrLog log;
  const auto d = getSbjFileData(one, log);
  ASSERT_TRUE(d);
  EXPECT_TRUE(log.Empty());
  EXPECT_EQ(d->sbjSize, 1);
  EXPECT_EQ(d->_SbjAacSeq, zu::Bytes{7});  // G
  ASSERT_EQ(d->SbjCAs.size(), 1u);
  EXPECT_EQ(d->SbjCAs[0], (prot::Point{11.104, 6.134, -6.504}));
  EXPECT_EQ(d->angles.size(), 1u);
  // The name is stored encoded, and decoding it must give back the full path.
  EXPECT_EQ(d->_SbjFile, encodeSbjFile(one));
  EXPECT_EQ(decodeSbjFile(d->_SbjFile), one);
}

TEST(GetSbjFileData, FailuresAddOneLineEach) {
  TempDir tmp;
  WriteAll(tmp / "none.pdb", "HEADER    nothing\n");
  std::string big;
  char line[96];
  // This makes 32768 residues, one past the limit the message names. Serial and residue numbers
  // wrap to fit their five- and four-column fields, and x cycles from 0 to 34.2 so that each
  // coordinate fits its eight columns.
  for (int i = 0; i < 32768; ++i) {
    std::snprintf(line, sizeof line, "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n",
                  (i + 1) % 100000, (i + 1) % 10000, 3.8 * (i % 10), 0.0, 0.0);
    big += line;
  }
  WriteAll(tmp / "big.pdb", big);
  // The loop declares no Cartn_z column, so the atom row cannot be read whole.
  WriteAll(tmp / "noz.cif",
           "data_X\nloop_\n_atom_site.group_PDB\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n"
           "_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
           "ATOM CA GLY A 1 1.0 2.0\n");
  ErrLog log;
  EXPECT_FALSE(getSbjFileData(tmp / "none.pdb", log));
  EXPECT_EQ(log.Text(), "Failed to get PDB atoms: " + tmp / "none.pdb");
  EXPECT_FALSE(getSbjFileData(tmp / "missing.pdb", log));
  EXPECT_FALSE(getSbjFileData(tmp.path(), log));  // a folder
  EXPECT_FALSE(getSbjFileData(tmp / "big.pdb", log));
  EXPECT_FALSE(getSbjFileData(tmp / "noz.cif", log));
  // Lines come in call order, joined by newlines, and system errors appear in parentheses in lower
  // case.
  EXPECT_EQ(log.Text(), "Failed to get PDB atoms: " + tmp / "none.pdb" +
                            "\nFailed to get PDB atoms (no such file or directory): " + tmp / "missing.pdb" +
                            "\nFailed to get PDB atoms (is a directory): " + tmp.path() +
                            "\nToo many residues (more than 32767): " + tmp / "big.pdb" +
                            "\nMissing mmCIF column (_atom_site.Cartn_z): " + tmp / "noz.cif");
}

}  // namespace
}  // namespace tdb
