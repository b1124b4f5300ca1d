// Structure reading speed: PDB and mmCIF text parsing in MB/s (the builder reads
// thousands of files a second), whole gzipped files in files/s, and the code
// derivation that follows every read.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prot/codes.h"
#include "prot/readers.h"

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

// The first `limit` corpus chains (sorted by name), gzipped as they ship.
const std::vector<std::string>& corpusPaths(std::size_t limit = 400) {
  static const std::vector<std::string> paths = [limit] {
    std::vector<std::string> v;
    const std::filesystem::path dir = std::filesystem::path(KORVU_CORPUS) / "chains";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().extension() == ".gz") v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    if (v.size() > limit) v.resize(limit);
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

// The largest mmCIF and PDB files of the shared structures, each as plain text in memory
// (choose the format, parse: MB/s over the whole text, though a read stops at the end of
// the first protein chain or model) and as the builder reads the file (open, read,
// gunzip, choose, parse).
//  - 7CFN.cif: 633 kB, several chains with alternate locations;
//  - 2XHE.pdb: 1.1 MB, several chains;
//  - 1ni7.pdb.gz: 3.7 MB as text, an NMR entry of 20 models.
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
  for (const char* name : {"7CFN.cif", "2XHE.pdb", "1ni7.pdb.gz"}) {
    const std::string path = (std::filesystem::path(KORVU_STRUCTURES) / "misc" / name).string();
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
