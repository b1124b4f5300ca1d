// The early search stages per subject on the real corpus (2,464 chains, codes in
// memory; without it, tests/data's structure files): the word-matching screen's
// per-subject test, the initial alignment on korvu codes with its quality score, and
// the SSE/AAT filter's position-specific alignment with its DPSM. The query is the
// chain whose length is closest to 300 residues. Single thread: items_per_second is the
// per-core rate.
//
// BM_ScreenStage runs the whole screen (rejection pass, vote pass, sort and cut) on a
// database of the same chains built once in a temporary folder, as a search runs it on a
// freshly loaded sub-database, on 1 to 8 workers, the models on and off.
//
// Aims: screen >= 200,000 subjects/s per core (minor filters on, the search default);
// the stage on 8 workers no slower than on 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tests/common/query_state.h"  // UseBuiltinMatrices
#include "inputs.h"
#include "engine/records.h"
#include "engine/settings.h"
#include "engine/tdb_reader.h"
#include "engine/stage_frame.h"
#include "prot/builtin_matrices.h"
#include "prot/codes.h"
#include "prot/matrix.h"
#include "prot/readers.h"
#include "quarnel/builder.h"
#include "zu/numeric.h"
#include "zu/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace algos;

const std::vector<std::string>& kChains = bench_inputs::Chains().files;

struct Corpus {
  std::unique_ptr<KorvuData> kd;
  std::string query;

  Corpus() {
    const std::vector<std::string>& paths = kChains;
    // The query: the chain closest to 300 residues.
    int best = 1 << 30;
    for (const std::string& p : paths) {
      const prot::StructureData sd = prot::AaSeqCaTorsionAngles(p);
      const int d = std::abs(static_cast<int>(sd.seq.size()) - 300);
      if (!sd.seq.empty() && d < best) {
        best = d;
        query = p;
      }
    }
    kd = std::make_unique<KorvuData>();
    KorvuData& k = *kd;
    korvu_test::UseQuery(k, prot::AaSeqCaTorsionAngles(query));
    k.wordSize = 5;  // the search program's default
    k.scoringMatrixDerivedData();
    k.TdbSet.push_back(std::make_shared<tdbData>());
    k.setCurrentTdb(0);
    for (const std::string& p : paths) k.curTdb->_SbjChainFiles.emplace_back(p.begin(), p.end());
    k.numThreads = 8;
    k.setDiskSbjs();
    k.numThreads = 1;
    k.evalCut = 10.0;
    k.fEvalCut = 1.0;
    k.eScaling = std::sqrt(static_cast<double>(k.qrySize) / 320.0);
    k.using_ML = false;
    k.multiSbjs = true;
    k.runningMode = 1;
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_ScreenPerSubject(benchmark::State& state) {
  KorvuData& kd = *corpus().kd;
  kd.using_minFilters = state.range(0) != 0;
  const double x = stageFactor(16.0, 4.2, kd.fEvalCut, kd.eScaling);
  kd.prepareScreenWords();  // as the stage does once per sub-database
  SbjList& sbjs = kd.curTdb->Sbjs;
  KorvuData::ScreenScratch scratch;  // one per worker in the stage
  std::int64_t passed = 0;
  for (auto _ : state) {
    for (auto& s : sbjs) passed += kd.sbjWordMatchPassed(*s, x, scratch);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sbjs.size()));
  state.counters["pass_share"] =
      static_cast<double>(passed) / static_cast<double>(state.iterations() * sbjs.size());
  state.counters["query_size"] = kd.qrySize;
}
BENCHMARK(BM_ScreenPerSubject)->Arg(1)->Arg(0)->ArgNames({"minor"})->Unit(benchmark::kMillisecond);

void BM_InitAlignPerSubject(benchmark::State& state) {
  KorvuData& kd = *corpus().kd;
  SbjList& sbjs = kd.curTdb->Sbjs;
  for (auto _ : state) {
    for (auto& s : sbjs) {
      if (!(kd.validQryKorvuSeq && s->validKorvuSeq && kd.korvuSeqAlign(*s, 130, 50)))
        kd.sseSeqAlign(*s, 65, 5);
      s->eScore = stageEScore(s->aliScore, kd.bestKorvuScore);
      s->tmpScore = kd.stageQualityScore(*s).s6;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sbjs.size()));
}
BENCHMARK(BM_InitAlignPerSubject)->Unit(benchmark::kMillisecond);

void BM_SseAatPerSubject(benchmark::State& state) {
  KorvuData& kd = *corpus().kd;
  SbjList& sbjs = kd.curTdb->Sbjs;
  DPSMatrix dpsm;  // one buffer, as each worker of the stage keeps
  for (auto _ : state) {
    for (auto& s : sbjs) {
      const zu::Bytes sse = kd.sseSeq(*s);
      kd.generate_SseAatDPSM(*s, sse, dpsm);
      DPResult r = kd.needlemanWunschPos(*s, 150, 5, dpsm, sse, false);
      s->QAliPos = std::move(r.qAli);
      s->SAliPos = std::move(r.sAli);
      s->aliSize = r.pairs;
      s->eScore = stageEScore(s->aliScore, kd.bestSseAatScore);
      s->tmpScore = kd.stageQualityScore(*s).s6;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sbjs.size()));
}
BENCHMARK(BM_SseAatPerSubject)->Unit(benchmark::kMillisecond);

void BM_SseAatDpsmOnly(benchmark::State& state) {
  KorvuData& kd = *corpus().kd;
  SbjList& sbjs = kd.curTdb->Sbjs;
  DPSMatrix dpsm;
  for (auto _ : state) {
    for (auto& s : sbjs) {
      const zu::Bytes sse = kd.sseSeq(*s);
      kd.generate_SseAatDPSM(*s, sse, dpsm);
      benchmark::DoNotOptimize(dpsm.data.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sbjs.size()));
}
BENCHMARK(BM_SseAatDpsmOnly)->Unit(benchmark::kMillisecond);

// The corpus as one database, built once per process.
class CorpusDb {
 public:
  static CorpusDb& Get() {
    static CorpusDb db;
    return db;
  }
  std::string name, query, error;

 private:
  CorpusDb() {
    query = corpus().query;
    char tmpl[] = "/tmp/korvu_stage_bench_XXXXXX";
    if (!::mkdtemp(tmpl)) {
      error = "no temporary folder";
      return;
    }
    dir_ = tmpl;
    std::vector<std::string> chains = kChains;  // the builder may change its list
    name = dir_ + "/corpus";
    zu::SettingsMap s{{"targetDb", name},
                      {"numThreads", std::int64_t{zu::NumCPU()}},
                      {"subDbSize", std::int64_t{100000}},
                      {"savingDisk", false},
                      {"keepingOrder", true}};
    // The builder's counters go to standard output; keep them out of the report.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    quarnel::KorvuData kd = quarnel::Quarnel(chains, s, nullptr);
    std::fflush(stdout);
    if (saved >= 0) ::dup2(saved, 1);
    if (null >= 0) ::close(null);
    if (saved >= 0) ::close(saved);
    if (kd.failed) error = kd.ErrMsg().empty() ? "build failed" : kd.ErrMsg();
  }
  ~CorpusDb() {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  std::string dir_;
};

// CPU time of every thread of the process, the ended ones included.
double processCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// A search state initialised on the corpus database as the engine entry does it.
std::unique_ptr<KorvuData> dbSearchState(bool ml, std::int64_t threads, std::string& err) {
  CorpusDb& db = CorpusDb::Get();
  if (!db.error.empty()) {
    err = db.error;
    return nullptr;
  }
  auto kd = std::make_unique<KorvuData>();
  const std::vector<std::string> bases = getSubDBList(db.name);
  for (std::size_t i = 0; i < bases.size(); ++i) {
    auto tdb = std::make_shared<tdbData>();
    tdb->tdbId = static_cast<std::uint16_t>(i);
    tdb->targetDb = bases[i];
    kd->TdbSet.push_back(std::move(tdb));
  }
  if (kd->TdbSet.empty()) {
    err = "no sub-database";
    return nullptr;
  }
  zu::SettingsMap usr{{"using_ML", ml}, {"using_memCache", true}, {"numThreads", threads}, {"evalCut", 1.0}, {"wordSize", std::int16_t{5}}};
  kd->setCurrentTdb(0);
  kd->qryPdbChainFile = db.query;
  kd->multiSbjs = true;
  kd->using_targetDb = true;
  if (!kd->setUsrConfigs(OverlaySettings(DefaultSettings(), usr)) || !kd->init()) {
    err = kd->ErrMsg().empty() ? "initialisation failed" : kd->ErrMsg();
    return nullptr;
  }
  return kd;
}

void BM_ScreenStage(benchmark::State& state) {
  const bool ml = state.range(0) != 0;
  std::string err;
  auto kd = dbSearchState(ml, state.range(1), err);
  if (!kd) {
    state.SkipWithError(err.c_str());
    return;
  }
  std::size_t loaded = 0, kept = 0;
  double cpu = 0.0, fastest = 1e30;
  for (auto _ : state) {
    state.PauseTiming();
    kd->setSubDbSbjs();  // every subject back, as a fresh load gives them
    loaded = kd->curTdb->Sbjs.size();
    const double c0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    kd->screen_WordMatching();
    state.PauseTiming();
    fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    cpu += processCpuSeconds() - c0;
    kept = kd->curTdb->Sbjs.size();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(loaded));
  state.counters["loaded"] = static_cast<double>(loaded);
  state.counters["kept"] = static_cast<double>(kept);
  // Work of all threads per run (contention shows here, not in the wall time of a
  // busy machine) and the fastest run (the least disturbed one).
  state.counters["cpu_all_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["fastest_ms"] = fastest * 1e3;
  kd->Close();
}
BENCHMARK(BM_ScreenStage)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->ArgNames({"ml", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
