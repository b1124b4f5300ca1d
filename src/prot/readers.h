#pragma once
// PDB and mmCIF structure readers and backbone torsion angles. A read gives, per
// residue in reading order, its one-letter code, its representative point (C-alpha
// atom, else the first atom read for the residue) and its phi/psi angles. Only the
// first chain that holds protein in the first model is read (a chain none of whose
// residues has a C-alpha atom, a DNA strand say, is passed over; the reading ends with
// the first model), and hydrogen and deuterium records take no part. Nor do waters and
// monatomic ions, known by their residue names in any case (HOH, WAT, SOL, TIP3, NA,
// CL, Na+, SOD, CLA, K, POT, CA, ... as the PDB and simulation packages name them):
// a protein chain never takes in the solvent and ions that follow it, with or without
// TER. In PDB a chain ends at TER, and a run of records without protein also where the
// chain id changes; a residue is keyed by its chain id, number and insertion code; the
// reading ends at ENDMDL or END. In mmCIF a chain ends at a change of asym id, the
// reading at a change of model. mmCIF is read by CIF syntax (see readCif). A UTF-8
// byte order mark at the start is passed over. Gzipped files are recognised by their
// content and decompressed first; a damaged one is refused whole.
//
// All functions are thread safe: they share only read-only tables.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "prot/codes.h"
#include "prot/point.h"
#include "zu/gzip.h"  // kMaxGzipInputContent

namespace prot {

// Residue positions are 16-bit signed; a larger structure is refused, not cut.
inline constexpr int kMaxResidues = 32767;

enum class ReadStatus : std::uint8_t {
  Ok,               // at least one residue
  Unreadable,       // the file could not be opened or read (the system's error in err), or is empty
  NotRegularFile,   // a folder (err EISDIR), FIFO, device or socket: never read
  NoResidues,       // readable, but no atom record before the end of the data
  TooManyResidues,  // more than kMaxResidues residues: refused, result empty
  TooLarge,         // gzip content beyond the bound (zu::kMaxGzipInputContent): refused
  // A damaged gzip file: nothing of it is read.
  GzipTruncated,     // cut short (also an empty file named .gz)
  GzipCorrupt,       // bad compressed data, checksum or length
  GzipTrailingData,  // bytes after the last member that are not padding
  NotGzip,           // named .gz, not gzip data, and no structure as plain text
  MissingColumn,     // mmCIF without a column the reading needs (named in missingColumn), or
                     // whose residue numbers are all "." without auth_seq_id to fall back on
};

// Result of a read: three lists of equal length, all empty unless status is Ok.
struct StructureData {
  std::string seq;  // one-letter codes ('A'..'Z', 'X' for unknown names)
  Points points;    // representative points
  Angles angles;    // (phi, psi) per residue, 360 = undefined
  ReadStatus status = ReadStatus::NoResidues;
  std::string missingColumn;  // MissingColumn: "_atom_site.Cartn_x", "_atom_site.label_seq_id or ..."
  int err = 0;  // Unreadable, NotRegularFile: the system's error that stopped the read; 0 when none
};

// Reads the whole file; only a regular file (links followed) is opened, so a FIFO never
// holds the run waiting for a writer. A text with a line that begins with "_atom_site."
// (after blanks, in any case) is mmCIF, anything else PDB. Lines end at LF, CR LF or a
// lone CR. Callers treat an empty seq as failure and may use status to say why.
// maxGzipContent is there for tests.
StructureData AaSeqCaTorsionAngles(const std::string& path,
                                   std::size_t maxGzipContent = zu::kMaxGzipInputContent);
// The same on file content already in memory (gzip content is decompressed).
// namedGz says the content came from a file named .gz: then plain text that gives no
// residue is NotGzip.
StructureData ReadStructureBytes(std::string_view content,
                                 std::size_t maxGzipContent = zu::kMaxGzipInputContent, bool namedGz = false);

// What the reader finds at path before it opens it: Ok for a regular file (links
// followed); else the failure a read gives, Unreadable with the system's error of the
// look (ENOENT for a dangling link) or NotRegularFile.
StructureData FileKindFailure(const std::string& path);

// The message a builder or a search gives for a file it cannot use: "Too many residues
// (more than 32767): ", "Gzip content too large (more than 2 GiB): ", "Damaged gzip
// file (<what>): ", "Missing mmCIF column (<name>): " or "Failed to get PDB atoms: ",
// followed by the path. A file that could not be read says why before the colon, as
// the system words it: "Failed to get PDB atoms (permission denied): ", "(is a
// directory)", or "(not a regular file)" for a FIFO, device or socket.
std::string ReadFailureText(const StructureData& read, const std::string& path);
// The same without a read at hand (no column name for MissingColumn).
std::string ReadFailureText(ReadStatus status, const std::string& path, int err = 0);

// The two readers on plain text. readCif reads the _atom_site table by CIF syntax:
// blanks and comments separate values, a row's values may run over several lines (they
// are counted against the tags), values may be quoted or ';' text fields, tags match in
// any case; the loop ends at the next tag, loop_, data_ or the text's end. A text
// without an _atom_site table gives NoResidues.
StructureData readPdb(std::string_view text);
StructureData readCif(std::string_view text);

// One residue's backbone atoms while reading.
struct backbone_NCaC {
  Point N{}, CA{}, C{};
  bool hasN = false, hasCA = false, hasC = false;
};

// One (phi, psi) pair per backbone record; consecutive records count as bonded.
Angles resPhiPsiAngles(std::span<const backbone_NCaC> backbone);
// Dihedral angle p1-p2-p3-p4 in float32 degrees in [-180, 180]; NaN when degenerate.
float dihedralAngle(const Point& p1, const Point& p2, const Point& p3, const Point& p4);

}  // namespace prot
