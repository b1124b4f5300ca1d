// Loading the subject records of a large sub-database: the database check, the loader
// (residue counts, groups, one record per entry) and the entry names, on a synthetic
// 100,000-entry database. The code and coordinate files are sparse files of the right
// sizes: the loader reads only .dat and .clr, the rest is read on demand.
//
// Counters: bytes_per_subject is the heap growth of a loaded sub-database divided by
// its entries (records, slots, groups), measured with mallinfo2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/tdb_reader.h"
#include "zu/gzip.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 100000;

void putLE(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

void sparseFile(const std::string& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
  ::close(fd);
}

// One synthetic database (made once per process): groups of one to four entries
// with ids in order of first occurrence, as the builder writes them.
struct SyntheticDb {
  std::string dir;
  std::string base;
  SyntheticDb() {
    std::string tmpl = (fs::temp_directory_path() / "korvu_bench_load_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    base = dir + "/db";
    std::mt19937 rng(7);
    std::string dat, clr, names;
    std::int64_t residues = 0;
    std::uint32_t group = 0;
    int left = 0;
    for (int k = 0; k < kEntries; ++k) {
      const int n = 50 + int(rng() % 450);
      residues += n;
      putLE(dat, std::uint64_t(n), 2);
      if (left == 0) {
        left = 1 + int(rng() % 4);
        if (k) ++group;
      }
      --left;
      putLE(clr, group, 4);
      if (k) names.push_back('\n');
      names += "/data/structures/pdb/" + std::to_string(100000 + k) + "_A.pdb";
    }
    putLE(clr, group + 1, 4);
    for (int i = 0; i < 6 * 256; ++i) {
      double d = i < 3 * 256 ? 1.0 : 1.0 / 255;
      std::uint64_t u;
      std::memcpy(&u, &d, sizeof u);
      putLE(dat, u, 8);
    }
    writeFile(base + ".dat", dat);
    writeFile(base + ".clr", clr);
    const zu::Bytes gz = zu::GzCompress(names, 7);
    writeFile(base + ".ent", std::string(gz.begin(), gz.end()));
    sparseFile(base + ".seq", residues);
    sparseFile(base + ".srt", residues);
    sparseFile(base + ".caf", 9 * residues);
  }
  ~SyntheticDb() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const SyntheticDb& db() {
  static SyntheticDb d;
  return d;
}

std::unique_ptr<algos::KorvuData> record(bool caching) {
  auto kd = std::make_unique<algos::KorvuData>();
  kd->using_targetDb = true;
  kd->using_memCache = caching;
  auto t = std::make_shared<algos::tdbData>();
  t->targetDb = db().base;
  kd->TdbSet.push_back(t);
  kd->setCurrentTdb(0);
  return kd;
}

void BM_CheckTdb(benchmark::State& state) {
  for (auto _ : state) {
    auto kd = record(false);
    if (!kd->checkTdb()) state.SkipWithError(kd->errMsg.c_str());
    benchmark::DoNotOptimize(kd->numTotalSbjs);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CheckTdb)->Unit(benchmark::kMillisecond);

void BM_LoadSubjects(benchmark::State& state) {
  const bool caching = state.range(0) != 0;
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto kd = record(caching);
    if (!kd->checkTdb()) state.SkipWithError(kd->errMsg.c_str());
    kd->setCurrentTdb(0);
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    state.ResumeTiming();
    kd->setSubDbSbjs();
    state.PauseTiming();
    const std::size_t after = mallinfo2().uordblks;
    bytes = double(after - before) / kEntries;
    benchmark::DoNotOptimize(kd->curTdb->Sbjs.size());
    kd.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_subject"] = bytes;
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_LoadSubjects)->Arg(0)->Arg(1)->ArgName("memCache")->Unit(benchmark::kMillisecond);

void BM_EntryNames(benchmark::State& state) {
  auto kd = record(false);
  if (!kd->checkTdb()) state.SkipWithError(kd->errMsg.c_str());
  kd->setCurrentTdb(0);
  for (auto _ : state) {
    kd->sbjFileList();
    benchmark::DoNotOptimize(kd->curTdb->_SbjChainFiles.size());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_EntryNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
