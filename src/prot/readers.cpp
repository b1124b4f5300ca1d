#include "prot/readers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zu/convert.h"  // Str2F64
#include "zu/fd.h"       // Fd, OpenRegularFile, ReadFromStart
#include "zu/gzip.h"     // Gunzip
#include "zu/paths.h"    // NamesNoFile
#include "zu/reason.h"   // InParens

#if defined(__SSE2__)
#include <emmintrin.h>  // 16-byte compares for the searches through a CIF header
#endif

namespace prot {
namespace {

// ---- small text helpers (no allocation) -------------------------------------------

constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Equal texts. A record's few short values (a residue number, a chain id, a model
// number, an atom name) are compared inline: a library call costs more than the bytes.
constexpr bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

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

// CaAfterN: a C-alpha name whose residue decides (see pdbAtomKind); it is resolved
// before a residue takes it.
enum class AtomKind : std::uint8_t { N, CA, C, Other, CaAfterN };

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
    if (!begun_ || !same(key, prevKey_)) {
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
      case AtomKind::Other:
      case AtomKind::CaAfterN: skip_ = true; break;
    }
    return true;
  }

  // The next record begins a new residue whatever its key.
  void endResidue() { begun_ = false; }

  // Whether the residue of this key is the one being read and its N is read.
  bool hasN(std::string_view key) const { return begun_ && same(key, prevKey_) && backbone_.back().hasN; }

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
// known by its C-alpha atom. A DNA or RNA strand or a run of ligands has none
// and is passed over for the next chain of the model. A C-alpha record counts wherever
// it stands in its residue (also after the skip mark), and a residue named CA is the
// calcium ion, not an amino acid.
class ChainReader {
 public:
  explicit ChainReader(std::size_t expectedResidues) : rb_(expectedResidues) {}

  void add(std::string_view key, std::string_view resName, AtomKind atom, std::string_view xs,
           std::string_view ys, std::string_view zs) {
    if (atom == AtomKind::CaAfterN) atom = rb_.hasN(key) ? AtomKind::CA : AtomKind::Other;
    if (atom == AtomKind::CA && !same(trim(resName), "CA")) protein_ = true;
    // Past the residue limit nothing more is kept, but the chain is still followed to
    // its end: one without protein is passed over whatever its size.
    if (!tooMany_ && !rb_.add(key, resName, atom, xs, ys, zs)) tooMany_ = true;
  }
  bool hasProtein() const { return protein_; }
  void endResidue() { rb_.endResidue(); }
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

// Backbone names stand in columns 14-16 (" CA "), which tells them from the calcium ion
// "CA  " of residue CA. Some simulation tools write every name from column 13 ("CA  ",
// "N   ", "C   "), also in residues outside the table (HSD, HIE, CYM, a modified
// residue): such N and C names are the backbone in any residue, and "CA  " is the
// C-alpha in a residue of the table, elsewhere only once its residue's N is read. An
// ion is a residue of one atom, so its "CA  " never is.
AtomKind pdbAtomKind(std::string_view name4, std::string_view resName) {
  const bool shifted = name4[0] != ' ';
  const std::string_view name = shifted ? name4.substr(0, 3) : name4.substr(1, 3);
  if (shifted && name4[3] != ' ') return AtomKind::Other;
  if (same(name, "CA ")) return !shifted || ResidueLetter(resName) != 'X' ? AtomKind::CA : AtomKind::CaAfterN;
  if (same(name, "N  ")) return AtomKind::N;
  if (same(name, "C  ")) return AtomKind::C;
  return AtomKind::Other;
}

AtomKind cifAtomKind(std::string_view name) {
  if (same(name, "CA")) return AtomKind::CA;
  if (same(name, "N")) return AtomKind::N;
  if (same(name, "C")) return AtomKind::C;
  return AtomKind::Other;
}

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

// TER (of any length: tools write it bare) ends a chain; ENDMDL ends the first model and
// END the file's first part (some tools write each model ending in END alone).
enum class PdbEnd : std::uint8_t { None, Chain, Model };
PdbEnd pdbEnd(std::string_view line) {
  const std::string_view rec = trim(line.substr(0, std::min<std::size_t>(line.size(), 6)));
  return rec == "TER" ? PdbEnd::Chain : rec == "ENDMDL" || rec == "END" ? PdbEnd::Model : PdbEnd::None;
}

// Waters and monatomic ions by residue name (in any case and column layout): those of
// the PDB and of the common simulation force fields, some of which write ions in mixed
// case (Na, Cl, Na+). Their records are never read, so a protein chain never takes in
// the solvent and ions that follow it without TER.
constexpr std::string_view kSolventAndIonNames[] = {
    // waters
    "HOH", "DOD", "H2O", "WAT", "SOL", "TIP3", "TIP4", "TIP5", "T3P", "T4P", "T5P", "SPC", "SPCE", "OPC",
    // ions as the PDB and some force fields name them
    "NA", "CL", "K", "LI", "RB", "CS", "MG", "CA", "ZN", "NA+", "CL-",
    // and as others do
    "SOD", "CLA", "POT", "CAL", "CES", "LIT", "RUB", "ZN2", "K+", "LI+", "RB+", "CS+"};

// A name of up to four bytes as one number, in upper case.
constexpr std::uint32_t packUpper(std::string_view s) {
  std::uint32_t k = 0;
  for (const char c : s) k = (k << 8) | static_cast<unsigned char>(upper(c));
  return k;
}

// Every mmCIF row is asked, so the names sit in a table where one multiply and shift
// give each its own slot: a lookup is one load and one compare, with no branch for a
// run of amino acids to mispredict. Empty slots hold 0, as does a name of NUL bytes,
// which is no match.
constexpr unsigned kNameSlotBits = 7;
struct NameSlots {
  std::uint32_t mul = 0;
  std::array<std::uint32_t, std::size_t{1} << kNameSlotBits> keys{};
  constexpr std::size_t slot(std::uint32_t key) const { return (key * mul) >> (32 - kNameSlotBits); }
};
constexpr NameSlots kSolventAndIons = [] {
  for (std::uint32_t mul = 0x9E3779B1u;; mul += 2) {  // the first odd multiplier that fits
    NameSlots t;
    t.mul = mul;
    bool fits = true;
    for (const std::string_view name : kSolventAndIonNames) {
      const std::uint32_t key = packUpper(name);
      std::uint32_t& s = t.keys[t.slot(key)];
      fits = fits && (s == 0 || s == key);
      s = key;
    }
    if (fits) return t;
  }
}();

bool isSolventOrIon(std::string_view name) {
  if (name.empty() || name.size() > 4) return false;
  const std::uint32_t key = packUpper(name);
  return key != 0 && kSolventAndIons.keys[kSolventAndIons.slot(key)] == key;
}

// A UTF-8 byte order mark that some editors put at a file's start is no text.
std::string_view withoutMark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace

// ---- PDB ---------------------------------------------------------------------------

// A chain ends at TER. A run of records that holds no protein so far (a DNA strand, the
// ligands that some writers put after each chain's TER) also ends where the chain id
// (column 22) changes, so a protein chain starts at its own first record. A protein
// chain that runs into the next chain without TER is read on, as it always was, but a
// change of chain id begins a new residue. Waters and ions are never read.
StructureData readPdb(std::string_view text) {
  text = withoutMark(text);
  ChainReader chain(text.size() / 640 + 16);  // roughly eight 80-byte lines per residue
  LineCursor lines(text);
  std::string_view line;
  char runChain = 0;  // the chain id of the last atom record
  std::string_view lastName4;  // the residue name of the last atom record, and whether it is solvent
  bool solvent = false;
  while (lines.next(line)) {
    if (line.size() < 3) continue;
    if (line[0] == 'T' || line[0] == 'E') {
      const PdbEnd end = pdbEnd(line);
      if (end == PdbEnd::Model || (end == PdbEnd::Chain && chain.endChain())) break;
      if (end != PdbEnd::None) continue;
    }
    if (line.size() < 54) continue;
    const std::string_view rec = line.substr(0, 6);
    const bool hetatm = same(rec, "HETATM");
    if (!same(rec, "ATOM  ") && !hetatm) continue;
    if (line[21] != runChain) {
      if (!chain.hasProtein()) chain.endChain();  // passed over: the new chain begins here
      chain.endResidue();  // a residue number the next chain begins with is another residue
      runChain = line[21];
    }
    // Some writers use column 21 for a fourth letter (TIP3). A residue's records share
    // the name, so it is looked up once per run of them.
    const std::string_view name4 = line.substr(17, 4);
    if (!same(name4, lastName4)) {
      lastName4 = name4;
      solvent = isSolventOrIon(trim(name4));
    }
    if (solvent) continue;
    if (isPdbHydrogen(line, hetatm)) continue;
    const std::string_view resName = line.substr(17, 3);
    chain.add(trim(line.substr(22, 5)), resName, pdbAtomKind(line.substr(12, 4), resName), trim(line.substr(30, 8)),
              trim(line.substr(38, 8)), trim(line.substr(46, 8)));
    if (chain.refused()) return tooMany();
  }
  return chain.finish();
}

// ---- mmCIF -------------------------------------------------------------------------

namespace {

// What a byte is to the CIF word scanner: a blank (space, tab, line ends), a line end,
// a byte that may begin a special word (# ; ' " _), or the first letter of a reserved
// word. One lookup tells the common word, a number or a name, from all of them.
enum : std::uint8_t { kBlank = 1, kLineEnd = 2, kSpecial = 4, kReservedStart = 8 };
constexpr auto kCifClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (const unsigned char c : {' ', '\t', '\v', '\f'}) t[c] = kBlank;
  for (const unsigned char c : {'\n', '\r'}) t[c] = kBlank | kLineEnd;
  for (const unsigned char c : {'#', ';', '\'', '"', '_'}) t[c] = kSpecial;
  for (const unsigned char c : {'l', 'L', 'd', 'D', 's', 'S', 'g', 'G'}) t[c] = kReservedStart;
  return t;
}();
std::uint8_t cifClass(char c) { return kCifClass[static_cast<unsigned char>(c)]; }
bool cifBlank(char c) { return cifClass(c) & kBlank; }
bool cifLineEnd(char c) { return cifClass(c) & kLineEnd; }

// Equal in any case (ASCII).
bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}
bool startsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && sameNoCase(s.substr(0, prefix.size()), prefix);
}

constexpr std::string_view kAtomSite = "_atom_site.";

// A search for a few marks in a long text (a tag at a line's start, the end of loop_):
// blocks of 16 bytes are tested at once, the candidates of a block (a superset of the
// marks) then one by one. SSE2 is part of every x86-64; elsewhere the same masks are
// made byte by byte.
#if defined(__SSE2__)
using Block = __m128i;
Block loadBlock(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
unsigned eqMask(Block b, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(c))));
}
// Bytes below 0x21, and those above 0x7f, which the signed compare takes for negative.
unsigned blankMask(Block b) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(b, _mm_set1_epi8(0x21))));
}
#else
struct Block {
  const char* p;
};
Block loadBlock(const char* p) { return {p}; }
unsigned eqMask(Block b, char c) {
  unsigned m = 0;
  for (unsigned i = 0; i < 16; ++i) m |= static_cast<unsigned>(b.p[i] == c) << i;
  return m;
}
unsigned blankMask(Block b) {
  unsigned m = 0;
  for (unsigned i = 0; i < 16; ++i) m |= static_cast<unsigned>(static_cast<signed char>(b.p[i]) < 0x21) << i;
  return m;
}
#endif

// The first offset at or after `at` for which exact(i) holds; the text's size when there
// is none. candidates(p) gives a mask of the 16 offsets from p where exact may hold, and
// may read p[-1] and p[16].
template <class Candidates, class Exact>
std::size_t firstMark(std::string_view text, std::size_t at, Candidates candidates, Exact exact) {
  const std::size_t n = text.size();
  if (at == 0 && n > 0) {
    if (exact(0)) return 0;
    at = 1;
  }
  for (; at + 17 <= n; at += 16)
    for (unsigned bits = candidates(text.data() + at); bits != 0; bits &= bits - 1) {
      const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(bits));
      if (exact(i)) return i;
    }
  for (; at < n; ++at)
    if (exact(at)) return at;
  return n;
}

enum class CifWord : std::uint8_t { End, Tag, Loop, Other /* data_, save_, global_, stop_ */, Value };

// The words of a CIF text by the syntax of CIF 1.1: blanks separate them; '#' at a
// word's start begins a comment that runs to the line's end; a word that begins with
// ' or " is a value in quotes, ending at that quote followed by a blank or the line's
// end (so the quote of O5' is part of it; one with no such end on its line is read as
// a plain word); a line that begins with ';' opens a text field, closed by the next
// line that begins with ';' (one never closed runs to the end of the text); a word that
// begins with '_' is a tag; loop_, data_..., save_..., global_ and stop_ in any case are
// reserved words; every other word is a value.
class CifWords {
 public:
  explicit CifWords(std::string_view text) : t_(text) {}

  CifWord next(std::string_view& word) {
    const char* const d = t_.data();
    const std::size_t n = t_.size();
    for (;;) {
      while (pos_ < n && cifBlank(d[pos_])) ++pos_;
      start_ = pos_;
      if (pos_ == n) return CifWord::End;
      const std::size_t b = pos_;
      const std::uint8_t cls = cifClass(d[b]);
      if (cls & kSpecial) {
        const char c = d[b];
        if (c == '#') {  // a comment, to the line's end
          while (pos_ < n && !cifLineEnd(d[pos_])) ++pos_;
          continue;
        }
        if (c == ';' && (b == 0 || cifLineEnd(d[b - 1]))) return textField(word);
        if ((c == '\'' || c == '"') && quoted(c, word)) return CifWord::Value;
      }
      while (pos_ < n && !cifBlank(d[pos_])) ++pos_;
      word = std::string_view(d + b, pos_ - b);
      if (cls & kSpecial) return d[b] == '_' ? CifWord::Tag : CifWord::Value;
      if ((cls & kReservedStart) && word.size() >= 5) return reserved(word);
      return CifWord::Value;
    }
  }

  // Moves past the next loop_ word; false where the text ends first. Before it only two
  // bytes can matter: the '_' that ends a word (as loop_'s does) and a ';' that opens a
  // text field, so the text between them is passed over by a block scan
  // (nextLoopMark). A text field is then read whole, and a word that may be loop_ is
  // read by the word rules from the start of its line, or from the last place known to
  // lie between words, so one in quotes or a comment is no loop_.
  bool toLoop() {
    const char* const d = t_.data();
    const std::size_t n = t_.size();
    std::size_t between = pos_;  // between words, outside any text field
    for (std::size_t at = pos_;;) {
      const std::size_t m = nextLoopMark(at);
      if (m == n) {
        pos_ = n;
        return false;
      }
      std::string_view w;
      if (d[m] == ';') {
        pos_ = m;
        textField(w);
        between = at = pos_;
        continue;
      }
      if (m < between + 4 || !sameNoCase(t_.substr(m - 4, 5), "loop_")) {
        at = m + 1;
        continue;
      }
      pos_ = m - 4;
      while (pos_ > between && !cifLineEnd(d[pos_ - 1])) --pos_;
      for (;;) {
        const CifWord k = next(w);
        if (k == CifWord::Loop) return true;
        if (k == CifWord::End || pos_ > m - 4) break;  // the word read covers m - 4, or passes it
      }
      between = at = pos_;
    }
  }

  // The last word read is read again by the next call.
  void unread() { pos_ = start_; }

  // The next `count` words into out[0, keep), if all are values; false where a word
  // that is no value (or the text's end) comes first. The common word of a row, a number
  // or a name, is scanned here; everything else as next() reads it. Out of line: inside
  // the large row loop its counters would live in memory.
  [[gnu::noinline]] bool values(std::size_t count, std::size_t keep, std::string_view* out) {
    const char* const d = t_.data();
    const std::size_t n = t_.size();
    std::size_t p = pos_;  // kept in a register through the byte loops
    for (std::size_t i = 0; i < count; ++i) {
      while (p < n && cifBlank(d[p])) ++p;
      if (p < n && cifClass(d[p]) == 0) {
        const std::size_t b = p;
        do ++p;
        while (p < n && !cifBlank(d[p]));
        if (i < keep) out[i] = std::string_view(d + b, p - b);
      } else if ((p = otherValue(p, i < keep ? &out[i] : nullptr)) == kNoValue) {
        return false;
      }
    }
    pos_ = p;
    return true;
  }

 private:
  // A value in quotes from pos_, or false (pos_ unmoved) where its line holds no end.
  // Where a search found no end, none is found from a later start on that line: the
  // search is not repeated, so a line of many opening quotes reads in one pass.
  bool quoted(char q, std::string_view& word) {
    std::size_t& noEnd = noEnd_[q == '"'];
    if (pos_ < noEnd) return false;
    const std::size_t n = t_.size();
    std::size_t e = pos_ + 1;
    for (; e < n && !cifLineEnd(t_[e]); ++e) {
      if (t_[e] == q && (e + 1 == n || cifBlank(t_[e + 1]))) {
        word = t_.substr(pos_ + 1, e - pos_ - 1);
        pos_ = e + 1;
        return true;
      }
    }
    noEnd = e;
    return false;
  }

  // The first offset at or after `at` of a '_' that ends a word (followed by a blank or
  // the text's end) or a ';' that begins a line; the text's size when there is none.
  std::size_t nextLoopMark(std::size_t at) const {
    const char* const d = t_.data();
    const std::size_t n = t_.size();
    return firstMark(
        t_, at,
        [](const char* p) {
          const Block cur = loadBlock(p), prev = loadBlock(p - 1), next = loadBlock(p + 1);
          return (eqMask(cur, '_') & blankMask(next)) | (eqMask(cur, ';') & (eqMask(prev, '\n') | eqMask(prev, '\r')));
        },
        [&](std::size_t i) {
          return d[i] == '_' ? i + 1 == n || cifBlank(d[i + 1]) : d[i] == ';' && (i == 0 || cifLineEnd(d[i - 1]));
        });
  }

  // The word at p as next() reads it, into *out where out is given: the offset after it,
  // or kNoValue where it is no value. Out of line, so that the common word's loop keeps
  // its values in registers.
  static constexpr std::size_t kNoValue = static_cast<std::size_t>(-1);
  [[gnu::noinline]] std::size_t otherValue(std::size_t p, std::string_view* out) {
    pos_ = p;
    std::string_view w;
    if (next(w) != CifWord::Value) return kNoValue;
    if (out) *out = w;
    return pos_;
  }

  static CifWord reserved(std::string_view word) {
    if (sameNoCase(word, "loop_")) return CifWord::Loop;
    if (startsNoCase(word, "data_") || startsNoCase(word, "save_") || sameNoCase(word, "global_") ||
        sameNoCase(word, "stop_"))
      return CifWord::Other;
    return CifWord::Value;
  }

  // The text from after the opening ';' to the line end before the closing one.
  CifWord textField(std::string_view& word) {
    const std::size_t n = t_.size(), b = pos_ + 1;
    for (std::size_t e = b;;) {
      while (e < n && !cifLineEnd(t_[e])) ++e;
      if (e == n) {
        word = t_.substr(b);
        pos_ = n;
        return CifWord::Value;
      }
      std::size_t next = e + 1;
      if (t_[e] == '\r' && next < n && t_[next] == '\n') ++next;
      if (next < n && t_[next] == ';') {
        word = t_.substr(b, e - b);
        pos_ = next + 1;
        return CifWord::Value;
      }
      e = next;
    }
  }

  std::string_view t_;
  std::size_t pos_ = 0, start_ = 0;  // start_: where the last word read began
  std::size_t noEnd_[2] = {};  // for ' and ": the line end before which a quote has no end
};

}  // namespace

// The _atom_site table is read by CIF syntax (CifWords): the first loop with an
// _atom_site. tag (in any case). Its tags are the columns and its values the rows, one
// row per as many values as there are tags, over as many lines as they take, with blank
// lines and comments between; the loop ends at the next tag, loop_, data_ (or another
// reserved word) or the text's end, and a row cut short there is not read.
StructureData readCif(std::string_view text) {
  enum Col { group, label_asym, auth_asym, label_seq, auth_seq, ins_code, label_comp, auth_comp, label_atom,
             auth_atom, cx, cy, cz, element, model, kCols };
  static constexpr std::string_view kNames[kCols] = {
      "group_PDB",     "label_asym_id", "auth_asym_id",      "label_seq_id",  "auth_seq_id",
      "pdbx_PDB_ins_code", "label_comp_id", "auth_comp_id", "label_atom_id", "auth_atom_id",
      "Cartn_x",       "Cartn_y",       "Cartn_z",           "type_symbol",   "pdbx_PDB_model_num"};
  std::size_t pos[kCols] = {};
  bool has[kCols] = {};

  // The loop's tags; the rows follow them.
  CifWords words(withoutMark(text));
  std::vector<std::string_view> tags;
  while (tags.empty() && words.toLoop()) {
    std::vector<std::string_view> header;
    bool atomSite = false;
    std::string_view w;
    while (words.next(w) == CifWord::Tag) {
      header.push_back(w);
      atomSite = atomSite || startsNoCase(w, kAtomSite);
    }
    words.unread();  // the first row's first value, or the word that ends an empty loop
    if (atomSite) tags = std::move(header);  // a loop that mixes categories keeps its columns in order
  }
  if (tags.empty()) return {};  // no _atom_site table: no atoms
  for (std::size_t field = 0; field < tags.size(); ++field) {
    if (!startsNoCase(tags[field], kAtomSite)) continue;
    const std::string_view name = tags[field].substr(kAtomSite.size());
    for (int c = 0; c < kCols; ++c)
      if (sameNoCase(name, kNames[c])) pos[c] = field, has[c] = true;  // the last one counts
  }
  // Each label_ value is read from its auth_ column where the file has no label_ one;
  // a file without either, or without a coordinate, is refused with the column's name.
  auto missing = [](std::string column) {
    StructureData out;
    out.status = ReadStatus::MissingColumn;
    out.missingColumn = std::move(column);
    return out;
  };
  auto either = [&](Col label, Col auth) { return has[label] ? label : auth; };
  const Col asymCol = either(label_asym, auth_asym), seqCol = either(label_seq, auth_seq);
  const Col compCol = either(label_comp, auth_comp), atomCol = either(label_atom, auth_atom);
  const std::pair<Col, Col> needed[] = {{label_asym, auth_asym}, {label_seq, auth_seq}, {label_comp, auth_comp},
                                        {label_atom, auth_atom}, {cx, cx}, {cy, cy}, {cz, cz}};
  for (const auto& [label, auth] : needed) {
    if (has[label] || has[auth]) continue;
    std::string column = std::string(kAtomSite) + std::string(kNames[label]);
    if (auth != label) column += " or " + std::string(kAtomSite) + std::string(kNames[auth]);
    return missing(std::move(column));
  }

  // The fields a row must have: those of the columns read (the optional ones where the
  // file has them).
  std::size_t need = 0;
  for (const Col c : {asymCol, seqCol, compCol, atomCol, cx, cy, cz, group, auth_asym, auth_seq, ins_code, element,
                      model})
    if (has[c]) need = std::max(need, pos[c] + 1);

  std::vector<std::string_view> fields(need);
  // The next row into fields (its first `need` values); false where the loop ends (a
  // row cut short there is not read).
  auto nextRow = [&] { return words.values(tags.size(), need, fields.data()); };
  // CIF's null values: "." (inapplicable) and "?" (unknown).
  auto isNull = [](std::string_view v) { return same(v, ".") || same(v, "?"); };
  auto chainOf = [&] {
    const std::string_view id = fields[pos[asymCol]];
    return isNull(id) && asymCol == label_asym && has[auth_asym] ? fields[pos[auth_asym]] : id;
  };
  // The residue key: label_seq_id, else auth_seq_id with the insertion code, which
  // tells 82, 82A and 82B apart as columns 23-27 do in PDB. A row with neither is keyed
  // by its "." or "?" (a run of such rows is one residue, as a water after the protein
  // is); numbered says whether a row of the chain had a number.
  std::string keyText;
  bool numbered = false;
  auto keyOf = [&]() -> std::string_view {
    const std::string_view seq = fields[pos[seqCol]];
    const bool unnumbered = seqCol == label_seq && isNull(seq) && !has[auth_seq];
    numbered = numbered || !unnumbered;
    if (seqCol == label_seq && !isNull(seq)) return seq;
    if (unnumbered) return seq;
    const std::string_view num = fields[pos[auth_seq]];
    const std::string_view ins = has[ins_code] ? fields[pos[ins_code]] : std::string_view(".");
    if (isNull(ins)) return num;
    keyText.assign(num);
    keyText += ' ';  // no plain value holds a blank, so "1 1" never meets "11"
    keyText.append(ins);
    return keyText;
  };

  // The first chain of the first model that holds protein is read.
  ChainReader chain(text.size() / 700 + 16);
  std::string_view chainId;  // every word is a view of the text
  std::string_view firstModel;
  bool first = true;
  while (nextRow()) {
    const std::string_view modelNum = has[model] ? fields[pos[model]] : std::string_view();
    if (first) {
      chainId = chainOf();
      firstModel = modelNum;
      first = false;
    } else if (!same(modelNum, firstModel)) {
      break;
    } else if (!same(chainOf(), chainId)) {
      if (chain.endChain()) break;
      numbered = false;  // the chain passed over takes its keys with it
      chainId = chainOf();
    }
    // Without a group_PDB column (as some tools write mmCIF) every row is an atom; taken
    // as HETATM, its residue name alone tells a mercury atom from a hydrogen.
    const std::string_view g = has[group] ? fields[pos[group]] : std::string_view("HETATM");
    const bool hetatm = same(g, "HETATM");
    if (!same(g, "ATOM") && !hetatm) continue;
    const std::string_view atomName = fields[pos[atomCol]], comp = fields[pos[compCol]];
    if (isSolventOrIon(comp)) continue;  // as in PDB reading
    // Hydrogens as in PDB reading: by the element where given, else by the name.
    if (has[element] ? isHydrogenSymbol(fields[pos[element]]) : isHydrogenCifName(atomName, hetatm, comp)) continue;
    chain.add(keyOf(), comp, cifAtomKind(atomName), fields[pos[cx]], fields[pos[cy]], fields[pos[cz]]);
    if (chain.refused()) return tooMany();
  }
  // No number in the whole chain and no auth_seq_id to fall back on: its residues cannot
  // be told apart.
  if (!numbered && chain.hasProtein()) return missing(std::string(kAtomSite) + "auth_seq_id");
  return chain.finish();
}

// ---- entry points --------------------------------------------------------------------

namespace {
// mmCIF has its atoms under "_atom_site." tags: a line that begins with one, after
// blanks and in any case, makes a text mmCIF. The words alone elsewhere in a line (in
// a PDB REMARK, say) do not.
bool hasAtomSiteLine(std::string_view text) {
  auto atLineStart = [&](std::size_t at) {
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
    return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
  };
  auto isTag = [&](std::size_t at) { return startsNoCase(text.substr(at), kAtomSite) && atLineStart(at); };
  // Both searches find the same; the text's start tells which is faster. A PDB text has
  // few '_' (MOL_ID and the like), found one by one. A text that begins as CIF does
  // (data_, loop_, a tag, a comment, a text field) has one in almost every line of its
  // header, and is searched by blocks.
  std::size_t first = 0;
  while (first < text.size() && isBlank(text[first])) ++first;
  const std::string_view start = text.substr(first);
  const bool cifStart = startsNoCase(start, "data_") || startsNoCase(start, "loop_") ||
                        (!start.empty() && (start[0] == '#' || start[0] == '_' || start[0] == ';'));
  if (!cifStart) {
    for (std::size_t at = text.find('_'); at != std::string_view::npos; at = text.find('_', at + 1))
      if (isTag(at)) return true;
    return false;
  }
  return firstMark(
             text, first,
             [](const char* p) {
               return eqMask(loadBlock(p), '_') & blankMask(loadBlock(p - 1)) &
                      (eqMask(loadBlock(p + 1), 'a') | eqMask(loadBlock(p + 1), 'A'));
             },
             isTag) < text.size();
}

StructureData readPlainText(std::string_view text) {
  if (hasAtomSiteLine(withoutMark(text))) return readCif(text);
  return readPdb(text);
}

StructureData failed(ReadStatus status, int err = 0) {
  StructureData out;
  out.status = status;
  out.err = err;
  return out;
}

// The failure for what a stat found, Ok for a regular file. A folder is named by the
// error a read of it gives.
StructureData kindFailure(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return failed(ReadStatus::Ok);
  return failed(ReadStatus::NotRegularFile, S_ISDIR(st.st_mode) ? EISDIR : 0);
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

StructureData FileKindFailure(const std::string& path) {
  if (zu::NamesNoFile(path)) return failed(ReadStatus::Unreadable, ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(ReadStatus::Unreadable, errno);
  return kindFailure(st);
}

StructureData AaSeqCaTorsionAngles(const std::string& path, std::size_t maxGzipContent) {
  // Only a regular file is opened, and the open does not wait: a FIFO put in its place
  // since the look never holds the run.
  zu::RegularFile file = zu::OpenRegularFile(path);
  switch (file.fault) {
    case zu::RegularFile::Fault::None: break;
    case zu::RegularFile::Fault::Failed: return failed(ReadStatus::Unreadable, file.err);
    case zu::RegularFile::Fault::Folder:
    case zu::RegularFile::Fault::NotRegular: return failed(ReadStatus::NotRegularFile, file.err);
  }
  errno = 0;  // a failed read leaves its error
  std::optional<std::string> read = zu::ReadFromStart(file.fd.get(), -1, file.size);
  if (!read) return failed(ReadStatus::Unreadable, errno);
  const std::string content = std::move(*read);
  // An empty file named .gz is one cut short before its first byte.
  if (content.empty()) return failed(gzName(path) ? ReadStatus::GzipTruncated : ReadStatus::Unreadable);
  return ReadStructureBytes(content, maxGzipContent, gzName(path));
}

std::string ReadFailureText(ReadStatus status, const std::string& path, int err) {
  return ReadFailureText(failed(status, err), path);
}

std::string ReadFailureText(const StructureData& read, const std::string& path) {
  switch (read.status) {
    case ReadStatus::NotRegularFile:
      return "Failed to get PDB atoms" + (read.err != 0 ? zu::InParens(read.err) : " (not a regular file)") +
             ": " + path;
    case ReadStatus::Unreadable:
      return "Failed to get PDB atoms" + (read.err != 0 ? zu::InParens(read.err) : "") + ": " + path;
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
