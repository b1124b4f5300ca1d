// The late search stages on real chains of the corpus, one thread: subjects per second
// of the TM-score filter (balanced and quick modes), time per subject of the refinement
// stage and time per hit of finalization (accurate mode).
//
// The query is one corpus chain. Two subject sets: "corpus", the next chains of the
// corpus, each aligned to the query once by the refinement's structural alignment, as
// the earlier stages would leave them (mostly unrelated chains, few pairs survive the
// final distance cut); and "homologs", copies of the query moved and blurred by 0.5 to
// 2.5 A of noise and aligned residue by residue (every pair counts: the costly case of
// real hits). Cuts are open, so every pass scores every subject. Without the corpus,
// tests/data's structure files stand in for it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/records.h"
#include "prot/codes.h"
#include "prot/readers.h"

#include "../tests/common/query_state.h"  // PrepareLateStages
#include "inputs.h"

namespace {

using algos::KorvuData;
using algos::SbjData;

constexpr std::size_t kSubjects = 200;

const std::vector<std::string>& kChains = bench_inputs::Chains().files;

std::vector<std::string> corpusFiles(std::size_t n) {
  return {kChains.begin(), kChains.begin() + static_cast<std::ptrdiff_t>(std::min(n, kChains.size()))};
}

struct Subject {
  std::int16_t sbjSize = 0;
  zu::Bytes aac, sse;
  prot::Points cas;
  zu::Ints q, s;
  std::int16_t aliSize = 0;
  std::int32_t aliScore = 0;
};

// The query's search state and the subjects' prepared copies.
struct Bench {
  std::unique_ptr<KorvuData> kd = std::make_unique<KorvuData>();
  std::vector<Subject> corpus, homologs;
  bool ok = false;

  Bench() {
    const auto files = corpusFiles(kSubjects + 40);
    if (files.size() < 2) return;
    KorvuData& k = *kd;
    // A query of typical size.
    std::size_t qi = 0;
    prot::StructureData q;
    for (; qi < files.size(); ++qi) {
      q = prot::AaSeqCaTorsionAngles(files[qi]);
      if (q.seq.size() >= 150 && q.seq.size() <= 300) break;
    }
    if (qi == files.size()) return;
    korvu_test::PrepareLateStages(k, q);
    k.numThreads = 1;
    k.evalCut = 1e300;
    k.fEvalCut = 0.0;
    k.tmScoreCut = -1e7f;
    for (std::size_t i = 0; i < files.size() && corpus.size() < kSubjects; ++i) {
      if (i == qi) continue;
      const prot::StructureData d = prot::AaSeqCaTorsionAngles(files[i]);
      if (d.seq.size() < 30 || d.seq.size() > 1000) continue;
      Subject s;
      s.sbjSize = static_cast<std::int16_t>(d.seq.size());
      s.aac = KorvuData::MakeAacSeq(d.seq);
      s.cas = d.points;
      s.sse = prot::MakeTmSseSeq(d.points);
      // The alignment the earlier stages would have found.
      SbjData tmp;
      fill(tmp, s);
      algos::DPSMatrix m = k.generate_StrSseAacAatDPSM(tmp, s.sse, s.cas);
      algos::DPResult r = k.needlemanWunschPos(tmp, 95, 5, m, s.sse, false);
      s.q = r.qAli;
      s.s = r.sAli;
      s.aliSize = r.pairs;
      s.aliScore = tmp.aliScore;
      corpus.push_back(std::move(s));
    }
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    zu::Ints all((std::size_t(k.qrySize) >> 3) + 1, 0);
    for (std::int16_t r = 0; r < k.qrySize; ++r) all[std::size_t(r) / 8] |= std::uint8_t(1u << (r % 8));
    for (std::size_t h = 0; h < kSubjects; ++h) {
      Subject s;
      s.sbjSize = k.qrySize;
      s.aac = k.QryAacSeq;
      const double a = 0.03 * double(h), sigma = 0.5 + 2.0 * double(h) / kSubjects;
      for (const prot::Point& p : k.QryCAs)
        s.cas.push_back({std::cos(a) * p[0] - std::sin(a) * p[1] + 5.0 + sigma * noise(rng),
                         std::sin(a) * p[0] + std::cos(a) * p[1] - 3.0 + sigma * noise(rng),
                         p[2] + 1.0 + sigma * noise(rng)});
      s.sse = prot::MakeTmSseSeq(s.cas);
      s.q = s.s = all;
      s.aliSize = k.qrySize;
      s.aliScore = std::int32_t(k.bestStrSseAacAatScore * 0.8);
      homologs.push_back(std::move(s));
    }
    ok = !corpus.empty();
  }

  static void fill(SbjData& x, const Subject& s) {
    x.sbjSize = s.sbjSize;
    x.memCache = std::make_unique<algos::memCacheData>();
    x.memCache->_SbjAacSeq = s.aac;
    x.memCache->_SbjSseSeq = s.sse;
    x.memCache->SbjCAs = s.cas;
    x.QAliPos = s.q;
    x.SAliPos = s.s;
    x.aliSize = s.aliSize;
    x.aliScore = s.aliScore;
    x.probScore = 1.0f;
    x.tmpScore = 0.8f;
    x.eScore = 0.9;
  }

  // The subject list as the SSE/AAT filter leaves it.
  void reset(const std::vector<Subject>& subjects) {
    algos::tdbData& t = *kd->curTdb;
    t.Sbjs.clear();
    for (const Subject& s : subjects) {
      auto x = std::make_unique<SbjData>();
      fill(*x, s);
      t.Sbjs.push_back(std::move(x));
    }
    t.numSbjs = std::int64_t(t.Sbjs.size());
    t.SbjGroups.assignEmpty(t.Sbjs.size());
    kd->numTotalSbjs = t.numSbjs;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

// range(0): 0 corpus, 1 homologs.
const std::vector<Subject>& subjectSet(Bench& b, std::int64_t which) {
  return which == 0 ? b.corpus : b.homologs;
}

// The prepared state, or null after marking the benchmark skipped.
Bench* ready(benchmark::State& state) {
  Bench& b = bench();
  if (b.ok) return &b;
  state.SkipWithError("corpus not found");
  return nullptr;
}

// Times stage on a fresh copy of the subject set per pass; with quickTm every subject
// first gets its quick TM-score, untimed, as the TM-score filter leaves it. Gives the
// number of subjects passed through the stage.
template <class Stage>
std::size_t timePasses(benchmark::State& state, Bench& b, const std::vector<Subject>& set, bool quickTm,
                       Stage stage) {
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.reset(set);
    if (quickTm)
      for (auto& s : b.kd->curTdb->Sbjs) s->tmQry = b.kd->tmScore_Quick(*s, 56, 3, 0, false);
    state.ResumeTiming();
    stage();
    n += set.size();
  }
  return n;
}

benchmark::Counter perItem(std::size_t n) {
  return benchmark::Counter(double(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void TmFilter(benchmark::State& state) {
  Bench* b = ready(state);
  if (!b) return;
  b->kd->runningMode = static_cast<std::uint8_t>(state.range(0));
  const std::size_t n = timePasses(state, *b, subjectSet(*b, state.range(1)), false,
                                   [b] { b->kd->filter_SseAatAlign_TMScore(320); });
  state.counters["subjects/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(state.range(0) == 2 ? "balanced" : "quick") +
                 (state.range(1) == 0 ? ", corpus" : ", homologs"));
}
BENCHMARK(TmFilter)->Args({2, 0})->Args({3, 0})->Args({2, 1})->Args({3, 1})->Unit(benchmark::kMillisecond);

void Refinement(benchmark::State& state) {
  Bench* b = ready(state);
  if (!b) return;
  b->kd->runningMode = 1;
  const std::size_t n = timePasses(state, *b, subjectSet(*b, state.range(0)), true,
                                   [b] { b->kd->filter_StrSseAacAatAlign(56); });
  state.counters["per subject"] = perItem(n);
  state.SetLabel(state.range(0) == 0 ? "corpus" : "homologs");
}
BENCHMARK(Refinement)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void Finalization(benchmark::State& state) {
  Bench* b = ready(state);
  if (!b) return;
  b->kd->runningMode = 1;
  b->kd->tmLevels = 3;
  const std::size_t n =
      timePasses(state, *b, subjectSet(*b, state.range(0)), true, [b] { b->kd->finalization(8); });
  state.counters["per hit"] = perItem(n);
  state.SetLabel(state.range(0) == 0 ? "corpus" : "homologs");
}
BENCHMARK(Finalization)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
