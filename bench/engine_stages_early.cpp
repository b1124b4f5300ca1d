// The early search stages per subject on the real corpus (2,464 chains, codes in
// memory): the word-matching screen's per-subject test, the initial alignment on
// korvu codes with its quality score, and the SSE/AAT filter's position-specific
// alignment with its DPSM. The query is the corpus chain whose length is closest to
// 300 residues. Single thread: items_per_second is the per-core rate.
//
// Aims: screen >= 200,000 subjects/s per core (minor filters on, the search default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/stage_frame.h"
#include "prot/codes.h"
#include "prot/matrix.h"
#include "prot/readers.h"
#include "quarnel/builtin_matrices.h"

namespace {

namespace fs = std::filesystem;
using namespace algos;

struct Corpus {
  std::unique_ptr<KorvuData> kd;
  std::string query;

  Corpus() {
    const fs::path dir = fs::path(KORVU_CORPUS) / "chains";
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(dir)) paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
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
    const prot::ParsedSM korvu = prot::ParseUsrSM(quarnel::KorvuSMText());
    const prot::ParsedSM aac = prot::ParseUsrSM(quarnel::AacSMText());
    k._KorvuSM = korvu.matrix;
    k.AacSM = aac.matrix;
    const prot::StructureData sd = prot::AaSeqCaTorsionAngles(query);
    k.QryCAs = sd.points;
    k.QryAacSeq = prot::MakeAacSeq(sd.seq);
    k.qrySize = static_cast<std::int16_t>(sd.seq.size());
    k.qryEnd = static_cast<std::int16_t>(k.qrySize + 1);
    k._QryKorvuSeq = prot::MakeKorvuSeq(sd.angles);
    k.validQryKorvuSeq = prot::isValidKorvuSeq(k._QryKorvuSeq);
    if (!k.validQryKorvuSeq) k._QryKorvuSeq.clear();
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

}  // namespace

BENCHMARK_MAIN();
