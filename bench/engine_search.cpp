// Whole searches through the engine entry:
//   - reading two chains of about 300 residues (the part of a pairwise run that is
//     file reading), and the pairwise accurate-mode alignment of the same two files;
//     the alignment itself is the difference of the two;
//   - one query of about 300 residues against the shared corpus linked ten times under
//     distinct names (24,640 chains) in one database, with the front end's default
//     settings (word size 5, e-value cut 1, all processors), the models on and off;
//     and the same chains split into sub-databases of one copy each (2,464), where the
//     next one loads while the current one is searched.
//
// Without the corpus the pair is the two chains of one homodimer in tests/data/ (247
// residues each) and the database is tests/data's structure files linked ten times:
// the same work at a far smaller scale.
//
// The databases are built once with the builder library in a temporary folder, or
// taken from KORVU_BENCH_DB (one sub-database) and KORVU_BENCH_SPLIT_DB when set.
// Counters: hits (hit-list length), tm (TM-score of the pairwise hit).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/records.h"
#include "prot/readers.h"
#include "quarnel/builder.h"
#include "zu/numeric.h"
#include "zu/settings.h"

#include "../tests/common/front_settings.h"  // the front end's settings
#include "inputs.h"

namespace {

namespace fs = std::filesystem;

const bench_inputs::Inputs& kChains = bench_inputs::Chains();
// The pair: 296 residues each in the corpus, 247 each in tests/data.
const std::string kQuery = kChains.shared ? std::string(KORVU_CORPUS) + "/chains/2or2_A.pdb.gz"
                                          : std::string(KORVU_TEST_DATA) + "/tmref/1tim_A.pdb";
const std::string kOther = kChains.shared ? std::string(KORVU_CORPUS) + "/chains/4wlr_A.pdb.gz"
                                          : std::string(KORVU_TEST_DATA) + "/tmref/1tim_B.pdb";

// The chains linked ten times under distinct names, built into one database (or split
// into one sub-database per copy), once per process.
class CorpusDbs {
 public:
  static CorpusDbs& Get() {
    static CorpusDbs dbs;
    return dbs;
  }
  std::string whole, split;
  std::string error;

 private:
  CorpusDbs() {
    if (const char* e = std::getenv("KORVU_BENCH_DB")) whole = e;
    if (const char* e = std::getenv("KORVU_BENCH_SPLIT_DB")) split = e;
    if (!whole.empty() && !split.empty()) return;
    char tmpl[] = "/tmp/korvu_bench_XXXXXX";
    if (!::mkdtemp(tmpl)) {
      error = "no temporary folder";
      return;
    }
    dir_ = tmpl;
    const std::vector<std::string>& chains = kChains.files;
    fs::create_directory(dir_ + "/links");
    std::vector<std::string> links;
    for (int r = 0; r < 10; ++r)
      for (const std::string& c : chains) {
        const std::string l = dir_ + "/links/r" + std::to_string(r) + "_" + fs::path(c).filename().string();
        fs::create_symlink(c, l);
        links.push_back(l);
      }
    auto build = [&](const std::string& db, std::int64_t subDbSize) {
      zu::SettingsMap s{{"targetDb", db},
                        {"numThreads", std::int64_t{zu::NumCPU()}},
                        {"subDbSize", subDbSize},
                        {"savingDisk", false},
                        {"keepingOrder", false}};
      quarnel::KorvuData kd = quarnel::Quarnel(links, s, nullptr);
      if (kd.failed) error = kd.ErrMsg();
    };
    if (whole.empty()) build(whole = dir_ + "/whole", 100000);
    if (split.empty()) build(split = dir_ + "/split", static_cast<std::int64_t>(chains.size()));
  }
  ~CorpusDbs() {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  std::string dir_;
};

void BM_ReadPair(benchmark::State& state) {
  for (auto _ : state) {
    auto a = prot::AaSeqCaTorsionAngles(kQuery);
    auto b = prot::AaSeqCaTorsionAngles(kOther);
    benchmark::DoNotOptimize(a.points.data());
    benchmark::DoNotOptimize(b.points.data());
  }
}
BENCHMARK(BM_ReadPair)->Unit(benchmark::kMillisecond);

void BM_PairwiseAccurate(benchmark::State& state) {
  zu::SettingsMap s = korvu_test::FrontSettings(true, 1);
  s["runningMode"] = std::uint8_t{1};
  float tm = 0;
  for (auto _ : state) {
    auto kd = algos::Korvu(kQuery, {kOther}, "", s, nullptr);
    if (!kd->ErrMsg().empty() || kd->Hits.size() != 1) {
      state.SkipWithError(kd->ErrMsg().c_str());
      break;
    }
    tm = kd->Hits[0]->tmQry;
    kd->Close();
  }
  state.counters["tm"] = tm;
}
BENCHMARK(BM_PairwiseAccurate)->Unit(benchmark::kMillisecond);

void corpusSearch(benchmark::State& state, bool split) {
  CorpusDbs& dbs = CorpusDbs::Get();
  if (!dbs.error.empty()) {
    state.SkipWithError(dbs.error.c_str());
    return;
  }
  const bool ml = state.range(0) != 0;
  const std::int64_t threads = state.range(1) > 0 ? state.range(1) : zu::NumCPU();
  const zu::SettingsMap s = korvu_test::FrontSettings(ml, threads);
  std::size_t hits = 0;
  for (auto _ : state) {
    auto kd = algos::Korvu(kQuery, {}, split ? dbs.split : dbs.whole, s, nullptr);
    if (!kd->ErrMsg().empty()) {
      state.SkipWithError(kd->ErrMsg().c_str());
      break;
    }
    hits = kd->Hits.size();
    kd->Close();
  }
  state.counters["hits"] = double(hits);
}

void BM_CorpusSearch(benchmark::State& state) { corpusSearch(state, false); }
void BM_CorpusSearchSplit(benchmark::State& state) { corpusSearch(state, true); }
// Arguments: models on (1) or off (0); workers (0 = all processors).
BENCHMARK(BM_CorpusSearch)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"ml", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CorpusSearchSplit)
    ->ArgsProduct({{0, 1}, {0}})
    ->ArgNames({"ml", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
