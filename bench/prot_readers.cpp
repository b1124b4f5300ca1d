// Structure reading speed: PDB and mmCIF text parsing in MB/s (the builder reads
// thousands of files a second), whole gzipped files in files/s, and the code
// derivation that follows every read. Without the shared corpus and structure
// collection, the structure files of tests/data stand in for them.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prot/codes.h"
#include "prot/readers.h"

#include "inputs.h"

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Single-member gzip files of the corpus; empty on any problem.
std::string gunzip(const std::string& gz) {
  if (gz.size() < 18) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(gz.data()) + gz.size() - 4;
  const std::size_t size = b[0] | (b[1] << 8) | (b[2] << 16) | (std::size_t(b[3]) << 24);
  std::string out(size, '\0');
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const bool ok = libdeflate_gzip_decompress(d, gz.data(), gz.size(), out.data(), out.size(), nullptr) ==
                  LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(d);
  return ok ? out : std::string();
}

const bench_inputs::Inputs& kChains = bench_inputs::Chains();
const bench_inputs::Inputs& kStructures = bench_inputs::Structures();

// The first `limit` corpus chains (sorted by name), gzipped as they ship.
const std::vector<std::string>& corpusPaths(std::size_t limit = 400) {
  static const std::vector<std::string> paths = [limit] {
    std::vector<std::string> v;
    for (const std::string& p : kChains.files)
      if (p.ends_with(".pdb.gz") && v.size() < limit) v.push_back(p);
    return v;
  }();
  return paths;
}

const std::vector<std::string>& corpusTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    for (const std::string& p : corpusPaths()) {
      std::string t = gunzip(slurp(p));
      if (!t.empty()) v.push_back(std::move(t));
    }
    return v;
  }();
  return texts;
}

const std::vector<std::string>& cifTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    for (const char* name : {"1A8O.cif", "1GBT.cif", "1AS5.cif"})
      v.push_back(slurp(std::filesystem::path(KORVU_TEST_DATA) / name));
    return v;
  }();
  return texts;
}

// The real PDB mmCIF files of the shared structures as they are, headers included (every
// .cif and .cif.gz there, decoded), sorted by name.
const std::vector<std::string>& realCifTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::filesystem::path> paths;
    for (const std::string& p : kStructures.files)
      if (p.ends_with(".cif") || p.ends_with(".cif.gz")) paths.push_back(p);
    std::vector<std::string> v;
    for (const auto& p : paths) {
      std::string t = slurp(p);
      if (p.extension() == ".gz") t = gunzip(t);
      if (!t.empty()) v.push_back(std::move(t));
    }
    return v;
  }();
  return texts;
}

// A long header: what comes before the atom loop in the real files that have one, over
// and over to about 1.8 MB (their data_ lines left out), then the first such file's atom
// loop, to its end.
const std::string& longHeaderText() {
  static const std::string text = [] {
    std::vector<std::string_view> heads;
    std::string_view body;
    for (const std::string& t : realCifTexts()) {
      const std::size_t loop = t.find("\nloop_\n_atom_site.");
      if (loop == std::string::npos || loop < 1000) continue;
      heads.push_back(std::string_view(t).substr(0, loop + 1));
      if (body.empty()) body = std::string_view(t).substr(loop + 1);
    }
    std::string out = "data_LONG\n";
    while (!heads.empty() && out.size() < 1800000)
      for (std::string_view h : heads)
        for (std::size_t at = 0; at < h.size();) {
          const std::size_t e = std::min(h.find('\n', at), h.size() - 1) + 1;
          if (!h.substr(at).starts_with("data_")) out.append(h.substr(at, e - at));
          at = e;
        }
    return heads.empty() ? std::string() : out.append(body);
  }();
  return text;
}

// The corpus chains as mmCIF in the layout that a common structure library writes: a few
// header items, the residues as a loop, then the _atom_site loop with its values padded
// to aligned columns.
std::string asWrittenCif(const std::string& pdb, const std::string& id) {
  using Row = std::array<std::string, 19>;
  std::vector<Row> rows;
  std::vector<std::string> residues;
  std::string lastKey;
  auto cut = [](std::string_view line, std::size_t at, std::size_t n) {
    std::string_view v = line.substr(std::min(at, line.size()), n);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return std::string(v);
  };
  std::istringstream in(pdb);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 54 || !(line.starts_with("ATOM  ") || line.starts_with("HETATM"))) continue;
    if (line.substr(22, 5) != lastKey) {
      lastKey = line.substr(22, 5);
      residues.push_back(cut(line, 17, 3));
    }
    const std::string alt = cut(line, 16, 1), ins = cut(line, 26, 1), chain = cut(line, 21, 1);
    std::string name = cut(line, 12, 4), element = cut(line, 76, 2);
    if (name.find('\'') != std::string::npos) name = '"' + name + '"';
    if (element.empty()) element = name.substr(0, 1);
    rows.push_back({cut(line, 0, 6), std::to_string(rows.size() + 1), element, name, alt.empty() ? "." : alt,
                    cut(line, 17, 3), "A", "1", std::to_string(residues.size()), ins.empty() ? "?" : ins,
                    cut(line, 30, 8), cut(line, 38, 8), cut(line, 46, 8), cut(line, 54, 6), cut(line, 60, 6), "?",
                    cut(line, 22, 4), chain.empty() ? "A" : chain, "1"});
  }
  std::string out = "data_" + id + "\n#\n_entry.id " + id + "\n#\n_cell.entry_id " + id +
                    "\n_cell.length_a 1\n_cell.length_b 1\n_cell.length_c 1\n_cell.angle_alpha 90\n"
                    "_cell.angle_beta 90\n_cell.angle_gamma 90\n#\n_symmetry.entry_id " + id +
                    "\n_symmetry.space_group_name_H-M 'P 1'\n#\nloop_\n_entity.id\n_entity.type\n1 polymer\n#\n"
                    "loop_\n_entity_poly_seq.entity_id\n_entity_poly_seq.num\n_entity_poly_seq.mon_id\n";
  for (std::size_t i = 0; i < residues.size(); ++i) out += "1 " + std::to_string(i + 1) + " " + residues[i] + "\n";
  out += "#\nloop_\n";
  for (const char* tag : {"group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
                          "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
                          "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_formal_charge", "auth_seq_id",
                          "auth_asym_id", "pdbx_PDB_model_num"})
    out += std::string("_atom_site.") + tag + "\n";
  std::array<std::size_t, 19> width{};
  for (const Row& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
  for (const Row& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) line += r[i] + std::string(width[i] - r[i].size() + 1, ' ');
    while (line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out + "#\n";
}

const std::vector<std::string>& writtenCifChains() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    const auto& paths = corpusPaths();
    const auto& pdbs = corpusTexts();
    for (std::size_t i = 0; i < pdbs.size() && i < paths.size(); ++i)
      v.push_back(asWrittenCif(pdbs[i], std::filesystem::path(paths[i]).stem().stem().string()));
    return v;
  }();
  return texts;
}

void runTexts(benchmark::State& state, const std::vector<std::string>& texts, prot::StructureData (*read)(std::string_view)) {
  if (texts.empty()) {
    state.SkipWithError("no input files");
    return;
  }
  std::size_t bytes = 0, residues = 0;
  for (auto _ : state) {
    for (const std::string& t : texts) {
      prot::StructureData r = read(t);
      benchmark::DoNotOptimize(r.points.data());
      bytes += t.size();
      residues += r.seq.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["residues/s"] = benchmark::Counter(static_cast<double>(residues), benchmark::Counter::kIsRate);
}

void BM_ReadPdbText(benchmark::State& state) { runTexts(state, corpusTexts(), prot::readPdb); }
BENCHMARK(BM_ReadPdbText)->Unit(benchmark::kMillisecond);

void BM_ReadCifText(benchmark::State& state) { runTexts(state, cifTexts(), prot::readCif); }
BENCHMARK(BM_ReadCifText)->Unit(benchmark::kMillisecond);

// mmCIF as the builder meets it, choice of format included: the real files with their
// headers, one long header, and corpus chains in a writer's layout.
prot::StructureData readBytes(std::string_view text) { return prot::ReadStructureBytes(text); }
void BM_ReadRealCifs(benchmark::State& state) { runTexts(state, realCifTexts(), readBytes); }
BENCHMARK(BM_ReadRealCifs)->Unit(benchmark::kMicrosecond);

void BM_ReadLongHeader(benchmark::State& state) {
  const std::string& text = longHeaderText();
  runTexts(state, text.empty() ? std::vector<std::string>() : std::vector<std::string>{text}, readBytes);
}
BENCHMARK(BM_ReadLongHeader)->Unit(benchmark::kMicrosecond);

void BM_ReadWrittenCifChains(benchmark::State& state) { runTexts(state, writtenCifChains(), readBytes); }
BENCHMARK(BM_ReadWrittenCifChains)->Unit(benchmark::kMillisecond);

// The largest mmCIF and PDB files of the shared structures, each as plain text in memory
// (choose the format, parse: MB/s over the whole text, though a read stops at the end of
// the first protein chain or model) and as the builder reads the file (open, read,
// gunzip, choose, parse).
//  - 7CFN.cif: 633 kB, several chains with alternate locations;
//  - 2XHE.pdb: 1.1 MB, several chains;
//  - 1ni7.pdb.gz: 3.7 MB as text, an NMR entry of 20 models.
// Without the shared structures, the largest of tests/data: 1AS5.cif (521 kB, NMR, 14
// models), 1LCD.pdb (291 kB, NMR, 3 models) and 5o3u_A.pdb.gz (one chain of 711 residues).
void BM_ReadLargestText(benchmark::State& state, const std::string& path) {
  const std::string file = slurp(path);
  const bool gz = path.ends_with(".gz");
  const std::string text = gz ? gunzip(file) : file;
  if (text.empty()) {
    state.SkipWithError("no input file");
    return;
  }
  std::size_t residues = 0;
  for (auto _ : state) {
    prot::StructureData r = prot::ReadStructureBytes(text);
    benchmark::DoNotOptimize(r.points.data());
    residues += r.seq.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["residues/s"] = benchmark::Counter(static_cast<double>(residues), benchmark::Counter::kIsRate);
}

void BM_ReadLargestFile(benchmark::State& state, const std::string& path) {
  if (slurp(path).empty()) {
    state.SkipWithError("no input file");
    return;
  }
  for (auto _ : state) {
    prot::StructureData r = prot::AaSeqCaTorsionAngles(path);
    benchmark::DoNotOptimize(r.points.data());
  }
}

const bool kLargestRegistered = [] {
  const bool shared = kStructures.shared;
  const std::filesystem::path dir = shared ? std::filesystem::path(KORVU_STRUCTURES) / "misc" : KORVU_TEST_DATA;
  for (const char* name : shared ? std::vector<const char*>{"7CFN.cif", "2XHE.pdb", "1ni7.pdb.gz"}
                                 : std::vector<const char*>{"1AS5.cif", "1LCD.pdb", "5o3u_A.pdb.gz"}) {
    const std::string path = (dir / name).string();
    benchmark::RegisterBenchmark((std::string("BM_ReadLargestText/") + name).c_str(), BM_ReadLargestText, path)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_ReadLargestFile/") + name).c_str(), BM_ReadLargestFile, path)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

// Whole files as the builder reads them: open, read, gunzip, choose format, parse.
void BM_ReadGzFiles(benchmark::State& state) {
  const auto& paths = corpusPaths();
  if (paths.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  std::size_t files = 0;
  for (auto _ : state) {
    for (const std::string& p : paths) {
      prot::StructureData r = prot::AaSeqCaTorsionAngles(p);
      benchmark::DoNotOptimize(r.points.data());
      ++files;
    }
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadGzFiles)->Unit(benchmark::kMillisecond);

// korvu and SSE codes of every read structure.
void BM_Codes(benchmark::State& state) {
  std::vector<prot::StructureData> reads;
  for (const std::string& t : corpusTexts()) reads.push_back(prot::readPdb(t));
  std::size_t residues = 0;
  for (auto _ : state) {
    for (const prot::StructureData& r : reads) {
      zu::Bytes k = prot::MakeKorvuSeq(r.angles);
      zu::Bytes s = prot::MakeTmSseSeq(r.points);
      benchmark::DoNotOptimize(k.data());
      benchmark::DoNotOptimize(s.data());
      residues += r.seq.size();
    }
  }
  state.counters["residues/s"] = benchmark::Counter(static_cast<double>(residues), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Codes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
