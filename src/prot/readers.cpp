#include "prot/readers.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zu/convert.h"  // Str2F64
#include "zu/files.h"    // ReadFile
#include "zu/gzip.h"     // Gunzip

namespace prot {
namespace {

// ---- small text helpers (no allocation) -------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Splits text into lines without copying. A line ends at LF, CR LF or a lone CR (old
// Mac files). The next LF and the next CR are each searched once and kept, so a file
// with only one kind of line end is still read in one pass.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (pos_ > text_.size()) return false;
    const std::size_t nl = nextOf('\n', nl_);
    const std::size_t cr = nextOf('\r', cr_);
    const std::size_t end = std::min(nl, cr);
    line = text_.substr(pos_, end - pos_);
    pos_ = end + (end == cr && cr + 1 == nl ? 2 : 1);  // past the end after the last line
    return true;
  }

 private:
  // Offset of the first c at or after pos_ (the text's size when there is none),
  // found again only once pos_ has moved past the one kept in at.
  std::size_t nextOf(char c, std::size_t& at) {
    if (at != kUnknown && at >= pos_) return at;
    const void* p = pos_ < text_.size() ? std::memchr(text_.data() + pos_, c, text_.size() - pos_) : nullptr;
    at = p ? static_cast<std::size_t>(static_cast<const char*>(p) - text_.data()) : text_.size();
    return at;
  }
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t nl_ = kUnknown, cr_ = kUnknown;
};

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A whole text read as a decimal float64; 0 when it is not a number or overflows.
// Plain decimals of up to 15 significant digits take an exact fast path: the mantissa
// and the power of ten are both exact doubles, so one division rounds correctly.
double parseCoord(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  if (p == end) return 0.0;
  bool neg = false;
  const char* q = p;
  if (*q == '-' || *q == '+') neg = (*q++ == '-');
  std::uint64_t mant = 0;
  int digits = 0, frac = 0;
  bool dot = false, any = false;
  for (; q != end; ++q) {
    const char c = *q;
    if (c >= '0' && c <= '9') {
      any = true;
      if (mant == 0 && c == '0') {  // leading zeros do not count as significant
        if (dot) ++frac;
        continue;
      }
      if (++digits > 15) break;
      mant = mant * 10 + static_cast<std::uint64_t>(c - '0');
      if (dot) ++frac;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (q == end && any && frac <= 22) {
    const double v = static_cast<double>(mant) / kPow10[frac];
    return neg ? -v : v;
  }
  // Everything else (exponents, long mantissas, garbage) by the library's rules.
  return zu::Str2F64(s);
}

// ---- residue assembly shared by both readers ---------------------------------------

enum class AtomKind : std::uint8_t { N, CA, C, Other };

class ResidueBuilder {
 public:
  explicit ResidueBuilder(std::size_t expectedResidues) {
    seq_.reserve(expectedResidues);
    points_.reserve(expectedResidues);
    backbone_.reserve(expectedResidues);
  }

  // Returns false when the structure grows past kMaxResidues.
  bool add(std::string_view key, std::string_view resName, AtomKind atom, std::string_view xs,
           std::string_view ys, std::string_view zs) {
    if (!begun_ || key != prevKey_) {
      if (seq_.size() >= static_cast<std::size_t>(kMaxResidues)) return false;
      begun_ = true;
      seq_.push_back('X');
      points_.push_back({});
      backbone_.push_back({});
      hasRep_ = false;
      skip_ = false;
      prevKey_.assign(key);  // owned: an mmCIF key may be put together from two fields
    }
    if (skip_) return true;
    const Point pt{parseCoord(xs), parseCoord(ys), parseCoord(zs)};
    if (!hasRep_) {
      hasRep_ = true;
      points_.back() = pt;
      seq_.back() = ResidueLetter(resName);
    }
    backbone_NCaC& bb = backbone_.back();
    switch (atom) {
      case AtomKind::N: bb.N = pt; bb.hasN = true; break;
      case AtomKind::CA: bb.CA = pt; bb.hasCA = true; points_.back() = pt; break;
      case AtomKind::C: bb.C = pt; bb.hasC = true; break;
      case AtomKind::Other: skip_ = true; break;
    }
    return true;
  }

  // Drops everything read so far: the chain was no protein.
  void clear() {
    seq_.clear();
    points_.clear();
    backbone_.clear();
    prevKey_.clear();
    begun_ = hasRep_ = skip_ = false;
  }

  StructureData finish() {
    StructureData out;
    if (seq_.empty()) {
      out.status = ReadStatus::NoResidues;
      return out;
    }
    out.angles = resPhiPsiAngles(backbone_);
    out.seq = std::move(seq_);
    out.points = std::move(points_);
    out.status = ReadStatus::Ok;
    return out;
  }

 private:
  std::string seq_;
  Points points_;
  std::vector<backbone_NCaC> backbone_;
  std::string prevKey_;
  bool begun_ = false, hasRep_ = false, skip_ = false;
};

// One chain as it is read: its residues, and whether one of them is an amino acid,
// known by its C-alpha atom. A DNA or RNA strand, a ligand or a run of waters has none
// and is passed over for the next chain of the model. A C-alpha record counts wherever
// it stands in its residue (also after the skip mark), and a residue named CA is the
// calcium ion, not an amino acid.
class ChainReader {
 public:
  explicit ChainReader(std::size_t expectedResidues) : rb_(expectedResidues) {}

  void add(std::string_view key, std::string_view resName, AtomKind atom, std::string_view xs,
           std::string_view ys, std::string_view zs) {
    if (atom == AtomKind::CA && trim(resName) != "CA") protein_ = true;
    // Past the residue limit nothing more is kept, but the chain is still followed to
    // its end: one without protein is passed over whatever its size.
    if (!tooMany_ && !rb_.add(key, resName, atom, xs, ys, zs)) tooMany_ = true;
  }
  // A protein chain past the limit: refused as soon as both are known.
  bool refused() const { return protein_ && tooMany_; }
  // The chain ends. True: it is the one read. False: passed over, the next one begins.
  bool endChain() {
    if (protein_) return true;
    rb_.clear();
    tooMany_ = false;
    return false;
  }
  StructureData finish() {
    if (!protein_) return {};
    if (tooMany_) {
      StructureData out;
      out.status = ReadStatus::TooManyResidues;
      return out;
    }
    return rb_.finish();
  }

 private:
  ResidueBuilder rb_;
  bool protein_ = false, tooMany_ = false;
};

StructureData tooMany() {
  StructureData out;
  out.status = ReadStatus::TooManyResidues;
  return out;
}

AtomKind pdbAtomKind(std::string_view name4) {
  if (name4 == " CA ") return AtomKind::CA;
  if (name4 == " N  ") return AtomKind::N;
  if (name4 == " C  ") return AtomKind::C;
  return AtomKind::Other;
}

AtomKind cifAtomKind(std::string_view name) {
  if (name == "CA") return AtomKind::CA;
  if (name == "N") return AtomKind::N;
  if (name == "C") return AtomKind::C;
  return AtomKind::Other;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isHydrogenSymbol(std::string_view e) { return e.size() == 1 && (upper(e[0]) == 'H' || upper(e[0]) == 'D'); }

// Two-letter elements that begin like a hydrogen name and occur as ions or in ligands.
bool isHLikeElement(char a, char b) {
  a = upper(a);
  b = upper(b);
  if (a == 'H') return b == 'G' || b == 'O' || b == 'F' || b == 'E';  // mercury, holmium, hafnium, helium
  return a == 'D' && b == 'Y';                                        // dysprosium
}

// Hydrogen and deuterium records take no part in the reading: they neither begin a
// residue, nor become its point, nor set its skip mark (force-field files list H right
// after N). The element decides where the file gives one. Without it the atom name
// decides by the usual layout, where the element symbol is right-justified in the first
// two name columns:
//  - blank or digit, then H or D (" H  ", " HA ", "1HB ", "2HD1"): hydrogen;
//  - H or D first ("HD21", and "HN  ", "HG  " as some tools write every name):
//    hydrogen, except in a HETATM record of a residue that is not an amino acid of the
//    table, where first columns "HG", "HO", "HF", "HE" and "DY" are that element (the
//    mercury ion "HG  " of residue HG, "HG1 " of a mercury ligand). No amino acid holds
//    those elements, so in an ATOM record or a known residue "HG" is the hydrogen of a
//    serine or cysteine. Misjudging a ligand's atom costs little: it is an X residue
//    whose heavy atoms come first.
// An element column that names something else keeps the record, whatever its name.
bool isHydrogenName(std::string_view name, bool hetatm, std::string_view resName) {
  if (name.size() < 2) return false;
  const char a = upper(name[0]), b = upper(name[1]);
  if (a == ' ' || isDigit(a)) return b == 'H' || b == 'D';
  if (a != 'H' && a != 'D') return false;
  return !(hetatm && ResidueLetter(resName) == 'X' && isHLikeElement(a, b));
}

// mmCIF names carry no columns: "HG" alone is mercury in a HETATM record of a residue
// outside the table, a hydrogen elsewhere.
bool isHydrogenCifName(std::string_view name, bool hetatm, std::string_view resName) {
  if (name.empty()) return false;
  const char a = upper(name[0]);
  if (a != 'H' && a != 'D') return false;
  return !(name.size() == 2 && hetatm && ResidueLetter(resName) == 'X' && isHLikeElement(a, name[1]));
}

bool isPdbHydrogen(std::string_view line, bool hetatm) {
  if (line.size() >= 78) {
    const std::string_view e = trim(line.substr(76, 2));
    if (!e.empty() && std::all_of(e.begin(), e.end(), isLetter)) return isHydrogenSymbol(e);
  }
  return isHydrogenName(line.substr(12, 4), hetatm, line.substr(17, 3));
}

// TER (of any length: tools write it bare) ends a chain, ENDMDL the first model.
enum class PdbEnd : std::uint8_t { None, Chain, Model };
PdbEnd pdbEnd(std::string_view line) {
  const std::string_view rec = trim(line.substr(0, std::min<std::size_t>(line.size(), 6)));
  return rec == "TER" ? PdbEnd::Chain : rec == "ENDMDL" ? PdbEnd::Model : PdbEnd::None;
}

}  // namespace

// ---- PDB ---------------------------------------------------------------------------

StructureData readPdb(std::string_view text) {
  ChainReader chain(text.size() / 640 + 16);  // roughly eight 80-byte lines per residue
  LineCursor lines(text);
  std::string_view line;
  while (lines.next(line)) {
    if (line.size() < 3) continue;
    if (line[0] == 'T' || line[0] == 'E') {
      const PdbEnd end = pdbEnd(line);
      if (end == PdbEnd::Model || (end == PdbEnd::Chain && chain.endChain())) break;
      if (end != PdbEnd::None) continue;
    }
    if (line.size() < 54) continue;
    const std::string_view rec = line.substr(0, 6);
    const bool hetatm = rec == "HETATM";
    if (rec != "ATOM  " && !hetatm) continue;
    if (isPdbHydrogen(line, hetatm)) continue;
    chain.add(trim(line.substr(22, 5)), line.substr(17, 3), pdbAtomKind(line.substr(12, 4)), trim(line.substr(30, 8)),
              trim(line.substr(38, 8)), trim(line.substr(46, 8)));
    if (chain.refused()) return tooMany();
  }
  return chain.finish();
}

// ---- mmCIF -------------------------------------------------------------------------

StructureData readCif(std::string_view text) {
  constexpr std::string_view kPrefix = "_atom_site.";
  enum Col { group, label_asym, auth_asym, label_seq, auth_seq, ins_code, label_comp, auth_comp, label_atom,
             auth_atom, cx, cy, cz, element, model, kCols };
  static constexpr std::string_view kNames[kCols] = {
      "group_PDB",     "label_asym_id", "auth_asym_id",      "label_seq_id",  "auth_seq_id",
      "pdbx_PDB_ins_code", "label_comp_id", "auth_comp_id", "label_atom_id", "auth_atom_id",
      "Cartn_x",       "Cartn_y",       "Cartn_z",           "type_symbol",   "pdbx_PDB_model_num"};
  std::size_t pos[kCols] = {};
  bool has[kCols] = {};

  // Header: one column name per "_atom_site." line; the data begin at the first line
  // after a header line that does not mention "_atom_site." at all.
  std::size_t dataStart = 0;  // byte offset of the first data line
  bool dataAtEnd = false;
  {
    LineCursor lines(text);
    std::string_view line;
    std::size_t field = 0;
    bool inHeader = false;
    while (lines.next(line)) {
      if (inHeader) {
        if (line.find(kPrefix) == std::string_view::npos) {
          dataStart = static_cast<std::size_t>(line.data() - text.data());
          inHeader = false;
          break;
        }
        inHeader = false;
      }
      if (line.size() >= 11 && line.substr(0, kPrefix.size()) == kPrefix) {
        // The name: the trimmed line with every "_atom_site." removed.
        std::string_view rest = trim(line);
        std::string name;
        for (std::size_t at; (at = rest.find(kPrefix)) != std::string_view::npos;) {
          name.append(rest.substr(0, at));
          rest.remove_prefix(at + kPrefix.size());
        }
        name.append(rest);
        for (int c = 0; c < kCols; ++c)
          if (name == kNames[c]) pos[c] = field, has[c] = true;
        ++field;
        inHeader = true;
      }
    }
    if (inHeader) dataAtEnd = true;  // the header ran to the last line
  }
  // Each label_ value is read from its auth_ column where the file has no label_ one;
  // a file without either, or without a coordinate, is refused with the column's name.
  auto either = [&](Col label, Col auth) { return has[label] ? label : auth; };
  const Col asymCol = either(label_asym, auth_asym), seqCol = either(label_seq, auth_seq);
  const Col compCol = either(label_comp, auth_comp), atomCol = either(label_atom, auth_atom);
  const std::pair<Col, Col> needed[] = {{label_asym, auth_asym}, {label_seq, auth_seq}, {label_comp, auth_comp},
                                        {label_atom, auth_atom}, {cx, cx}, {cy, cy}, {cz, cz}};
  for (const auto& [label, auth] : needed) {
    if (has[label] || has[auth]) continue;
    StructureData out;
    out.status = ReadStatus::MissingColumn;
    out.missingColumn = std::string(kPrefix) + std::string(kNames[label]);
    if (auth != label) out.missingColumn += " or " + std::string(kPrefix) + std::string(kNames[auth]);
    return out;
  }
  if (dataAtEnd) return {};

  // The fields a row must have: those of the columns read (the optional ones where the
  // file has them).
  std::size_t need = 0;
  for (const Col c : {asymCol, seqCol, compCol, atomCol, cx, cy, cz, group, auth_asym, auth_seq, ins_code, element,
                      model})
    if (has[c]) need = std::max(need, pos[c] + 1);

  ChainReader chain(text.size() / 700 + 16);
  std::vector<std::string_view> fields;
  fields.reserve(need);
  // A field is a run of non-blank bytes, or a value in quotes: 'CA', "O5'". A quoted
  // value ends at its quote followed by a blank or the line's end, so a quote inside it
  // ("O5'") is part of the value; one without such an end is read as a plain run.
  auto split = [&](std::string_view line) {
    fields.clear();
    std::size_t i = 0;
    while (fields.size() < need) {
      while (i < line.size() && isBlank(line[i])) ++i;
      if (i == line.size()) break;
      const char q = line[i];
      if (q == '\'' || q == '"') {
        std::size_t e = i + 1;
        while (e < line.size() && !(line[e] == q && (e + 1 == line.size() || isBlank(line[e + 1])))) ++e;
        if (e < line.size()) {
          fields.push_back(line.substr(i + 1, e - i - 1));
          i = e + 1;
          continue;
        }
      }
      const std::size_t b = i;
      while (i < line.size() && !isBlank(line[i])) ++i;
      fields.push_back(line.substr(b, i - b));
    }
    return fields.size() == need;
  };
  auto chainOf = [&] {
    const std::string_view id = fields[pos[asymCol]];
    return id == "." && asymCol == label_asym && has[auth_asym] ? fields[pos[auth_asym]] : id;
  };
  // The residue key: label_seq_id, else auth_seq_id with the insertion code, which
  // tells 82, 82A and 82B apart as columns 23-27 do in PDB.
  std::string keyText;
  auto keyOf = [&]() -> std::string_view {
    const std::string_view seq = fields[pos[seqCol]];
    if (seqCol == label_seq && (seq != "." || !has[auth_seq])) return seq;
    const std::string_view num = fields[pos[auth_seq]];
    const std::string_view ins = has[ins_code] ? fields[pos[ins_code]] : std::string_view(".");
    if (ins == "?" || ins == ".") return num;
    keyText.assign(num);
    keyText += ' ';  // no field holds a blank, so "1 1" never meets "11"
    keyText.append(ins);
    return keyText;
  };

  // The first chain of the first model that holds protein is read.
  LineCursor lines(text.substr(dataStart));
  std::string_view line;
  std::string chainId;  // owned: the view of its line does not outlive the line
  std::string_view firstModel;
  bool first = true;
  while (lines.next(line)) {
    if (line.empty() || line[0] == '#') break;
    if (!split(line)) break;  // too few fields for the columns in use: the data end here
    const std::string_view modelNum = has[model] ? fields[pos[model]] : std::string_view();
    if (first) {
      chainId.assign(chainOf());
      firstModel = modelNum;
      first = false;
    } else if (modelNum != firstModel) {
      break;
    } else if (chainOf() != chainId) {
      if (chain.endChain()) break;
      chainId.assign(chainOf());
    }
    // Without a group_PDB column (as some tools write mmCIF) every row is an atom; taken
    // as HETATM, its residue name alone tells a mercury atom from a hydrogen.
    const std::string_view g = has[group] ? fields[pos[group]] : std::string_view("HETATM");
    const bool hetatm = g == "HETATM";
    if (g != "ATOM" && !hetatm) continue;
    const std::string_view atomName = fields[pos[atomCol]], comp = fields[pos[compCol]];
    // Hydrogens as in PDB reading: by the element where given, else by the name.
    if (has[element] ? isHydrogenSymbol(fields[pos[element]]) : isHydrogenCifName(atomName, hetatm, comp)) continue;
    chain.add(keyOf(), comp, cifAtomKind(atomName), fields[pos[cx]], fields[pos[cy]], fields[pos[cz]]);
    if (chain.refused()) return tooMany();
  }
  return chain.finish();
}

// ---- entry points --------------------------------------------------------------------

namespace {
// mmCIF has its atoms under "_atom_site." lines; the words alone (in a PDB REMARK, say)
// do not make a text mmCIF.
bool hasAtomSiteLine(std::string_view text) {
  constexpr std::string_view kPrefix = "_atom_site.";
  for (std::size_t at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1))
    if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') return true;
  return false;
}

StructureData readPlainText(std::string_view text) {
  if (hasAtomSiteLine(text)) return readCif(text);
  return readPdb(text);
}

StructureData failed(ReadStatus status) {
  StructureData out;
  out.status = status;
  return out;
}

ReadStatus damage(zu::GzStatus s) {
  switch (s) {
    case zu::GzStatus::TooLarge: return ReadStatus::TooLarge;
    case zu::GzStatus::Truncated: return ReadStatus::GzipTruncated;
    case zu::GzStatus::TrailingData: return ReadStatus::GzipTrailingData;
    default: return ReadStatus::GzipCorrupt;
  }
}

bool gzName(std::string_view path) {
  if (path.size() < 3) return false;
  const std::string_view ext = path.substr(path.size() - 3);
  return ext[0] == '.' && upper(ext[1]) == 'G' && upper(ext[2]) == 'Z';
}
}  // namespace

StructureData ReadStructureBytes(std::string_view content, std::size_t maxGzipContent, bool namedGz) {
  if (!zu::IsGzip(content)) {
    // Files are read by content, so plain text named .gz still reads; one that gives
    // nothing is most likely a gzip file that lost its start.
    StructureData r = readPlainText(content);
    if (namedGz && r.status == ReadStatus::NoResidues) r.status = ReadStatus::NotGzip;
    return r;
  }
  // A damaged gzip file is refused whole: what decodes before the damage is part of
  // a structure, and a part read as the whole gives wrong hits.
  const zu::GzResult plain = zu::Gunzip(content, maxGzipContent);
  if (!plain.ok()) return failed(damage(plain.status));
  return readPlainText(plain.data);  // decoded once: nested gzip is not a structure text
}

StructureData AaSeqCaTorsionAngles(const std::string& path, std::size_t maxGzipContent) {
  // ReadFile gives "" for a file it cannot read (and says so while ErrMsgLevel > 0).
  const std::string content = zu::ReadFile(path);
  if (content.empty()) {
    // An empty file named .gz is one cut short before its first byte.
    const bool cutGz = gzName(path) && zu::Is_File(path) && zu::FileSize(path) == 0;
    return failed(cutGz ? ReadStatus::GzipTruncated : ReadStatus::Unreadable);
  }
  return ReadStructureBytes(content, maxGzipContent, gzName(path));
}

std::string ReadFailureText(ReadStatus status, const std::string& path) {
  StructureData read;
  read.status = status;
  return ReadFailureText(read, path);
}

std::string ReadFailureText(const StructureData& read, const std::string& path) {
  switch (read.status) {
    case ReadStatus::MissingColumn: return "Missing mmCIF column (" + read.missingColumn + "): " + path;
    case ReadStatus::TooManyResidues: return "Too many residues (more than 32767): " + path;
    case ReadStatus::TooLarge:
      // The bound is a whole number of GiB; the text follows it.
      static_assert(zu::kMaxGzipInputContent % (std::size_t{1} << 30) == 0);
      return "Gzip content too large (more than " + std::to_string(zu::kMaxGzipInputContent >> 30) +
             " GiB): " + path;
    case ReadStatus::GzipTruncated: return "Damaged gzip file (cut short): " + path;
    case ReadStatus::GzipCorrupt: return "Damaged gzip file (bad data or checksum): " + path;
    case ReadStatus::GzipTrailingData: return "Damaged gzip file (data after its end): " + path;
    case ReadStatus::NotGzip: return "Damaged gzip file (not gzip data): " + path;
    default: return "Failed to get PDB atoms: " + path;
  }
}

// ---- torsion angles -------------------------------------------------------------------

float dihedralAngle(const Point& p1, const Point& p2, const Point& p3, const Point& p4) {
  auto sub = [](const Point& a, const Point& b) { return Point{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto cross = [](const Point& a, const Point& b) {
    return Point{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  auto dot = [](const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const Point b1 = sub(p2, p1), b2 = sub(p3, p2), b3 = sub(p4, p3);
  const Point n1 = cross(b1, b2), n2 = cross(b2, b3);
  double t = dot(n1, n2) / std::sqrt(dot(n1, n1) * dot(n2, n2));
  if (t > 1.0) t = 1.0;
  if (t < -1.0) t = -1.0;  // NaN passes both tests and stays NaN
  double angle = (1.5707963267948966 - std::asin(t)) * 57.29577951308232;
  if (!(dot(cross(n1, n2), b2) > 0.0)) angle = -angle;
  return static_cast<float>(angle);
}

Angles resPhiPsiAngles(std::span<const backbone_NCaC> b) {
  const std::size_t n = b.size();
  Angles out(n);  // every pair starts undefined (360, 360)
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!b[i].hasC) continue;  // phi[i+1] and psi[i] stay undefined
    const backbone_NCaC& nx = b[i + 1];
    if (nx.hasN && nx.hasCA && nx.hasC) out[i + 1].phi = dihedralAngle(b[i].C, nx.N, nx.CA, nx.C);
    if (b[i].hasN && b[i].hasCA && nx.hasN) out[i].psi = dihedralAngle(b[i].N, b[i].CA, b[i].C, nx.N);
  }
  return out;
}

}  // namespace prot
