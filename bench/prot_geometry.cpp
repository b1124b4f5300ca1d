// Geometry kernels at their operating points: TM-score search on two 300-residue
// chains with the filter and the final-scoring settings, Kabsch on 300 points and the
// contact numbers of 300 residues.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

#include "prot/contact.h"
#include "prot/readers.h"
#include "prot/superpose.h"
#include "prot/tmscore.h"

namespace {

using prot::Point;
using prot::Points;

// A C-alpha-like walk of 3.8 A steps and a moved, noisy copy with a share of far
// outliers, so the search meets both good and bad seeds.
struct Pair {
  Points x, y;
};

Pair makePair(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Pair p;
  Point cur{0, 0, 0};
  const double c = std::cos(1.1), s = std::sin(1.1);
  for (int i = 0; i < n; ++i) {
    double d[3] = {g(rng), g(rng), g(rng)};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) cur[k] += 3.8 * d[k] / len;
    p.x.push_back(cur);
    Point q = {c * cur[0] - s * cur[1] + 10 + 1.5 * g(rng), s * cur[0] + c * cur[1] - 4 + 1.5 * g(rng),
               cur[2] + 7 + 1.5 * g(rng)};
    if (u(rng) < 0.2) q[1] += 12.0;
    p.y.push_back(q);
  }
  return p;
}

struct Settings {
  std::int16_t step;
  std::uint8_t nLevels, maxIter;
  bool scoreAll;
};
// The engine's settings. Filter stage: 3 levels, pairs beyond dd8 not counting; step
// 56 without iteration (accurate mode), step 320 with one iteration (balanced) or
// none (quick). Final scoring, every pair counting, one iteration: step 8 with 3
// levels (accurate), step 32 with 2 levels (the other modes).
constexpr Settings kFilterAccurate = {56, 3, 0, false};
constexpr Settings kQuick1 = {320, 3, 1, false};
constexpr Settings kQuick0 = {320, 3, 0, false};
constexpr Settings kFinal = {8, 3, 1, true};
constexpr Settings kFinalFast = {32, 2, 1, true};

template <bool Reference>
void runTM(benchmark::State& state, const Pair& p, Settings s) {
  const auto L = static_cast<std::int16_t>(p.x.size());
  const auto par = prot::set_d0s_dd8(L);
  prot::Translation T{};
  prot::Rotation R{};
  for (auto _ : state) {
    float tm;
    if constexpr (Reference) {
      tm = prot::TMscore_Reference(p.x, p.y, L, true, &T, L, par.d0, par.d0_search, par.dd8, &R, s.step,
                                   s.scoreAll, s.nLevels, s.maxIter);
    } else {
      tm = prot::TMscore(p.x, p.y, L, true, &T, L, par.d0, par.d0_search, par.dd8, &R, s.step, s.scoreAll,
                         s.nLevels, s.maxIter);
    }
    benchmark::DoNotOptimize(tm);
  }
}

const Pair& pair300() {
  static const Pair p = makePair(300, 7);
  return p;
}

// Two chains of one real homodimer (247 residues each), paired by position.
const Pair& realPair() {
  static const Pair p = [] {
    Pair r;
    r.x = prot::AaSeqCaTorsionAngles(std::string(KORVU_TEST_DATA) + "/tmref/1tim_A.pdb").points;
    r.y = prot::AaSeqCaTorsionAngles(std::string(KORVU_TEST_DATA) + "/tmref/1tim_B.pdb").points;
    r.x.resize(std::min(r.x.size(), r.y.size()));
    r.y.resize(r.x.size());
    return r;
  }();
  return p;
}

void BM_TMscore_FilterAccurate_300(benchmark::State& st) { runTM<false>(st, pair300(), kFilterAccurate); }
void BM_TMscore_FilterBalanced_300(benchmark::State& st) { runTM<false>(st, pair300(), kQuick1); }
void BM_TMscore_FilterQuick_300(benchmark::State& st) { runTM<false>(st, pair300(), kQuick0); }
void BM_TMscore_Final_300(benchmark::State& st) { runTM<false>(st, pair300(), kFinal); }
void BM_TMscore_FinalFast_300(benchmark::State& st) { runTM<false>(st, pair300(), kFinalFast); }
void BM_TMscoreReference_FilterBalanced_300(benchmark::State& st) { runTM<true>(st, pair300(), kQuick1); }
void BM_TMscoreReference_Final_300(benchmark::State& st) { runTM<true>(st, pair300(), kFinal); }
void BM_TMscore_FilterBalanced_1timAB(benchmark::State& st) { runTM<false>(st, realPair(), kQuick1); }
void BM_TMscore_Final_1timAB(benchmark::State& st) { runTM<false>(st, realPair(), kFinal); }

BENCHMARK(BM_TMscore_FilterAccurate_300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TMscore_FilterBalanced_300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TMscore_FilterQuick_300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TMscore_Final_300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TMscore_FinalFast_300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TMscoreReference_FilterBalanced_300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TMscoreReference_Final_300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TMscore_FilterBalanced_1timAB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TMscore_Final_1timAB)->Unit(benchmark::kMicrosecond);

void BM_Kabsch_300(benchmark::State& state) {
  const Pair& p = pair300();
  const auto mode = static_cast<std::uint8_t>(state.range(0));
  prot::Translation T{};
  prot::Rotation R{};
  for (auto _ : state) benchmark::DoNotOptimize(prot::Kabsch(p.x, p.y, mode, &T, &R));
}
BENCHMARK(BM_Kabsch_300)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

template <bool Reference>
void runWWCN(benchmark::State& state) {
  const Pair& p = pair300();
  zu::Bytes aacs(p.x.size());
  for (size_t i = 0; i < aacs.size(); ++i) aacs[i] = static_cast<std::uint8_t>(1 + i % 25);
  for (auto _ : state) {
    if constexpr (Reference) {
      benchmark::DoNotOptimize(prot::ZsWWCN_Reference(p.x, aacs));
    } else {
      benchmark::DoNotOptimize(prot::ZsWWCN(p.x, aacs));
    }
  }
}
void BM_ZsWWCN_300(benchmark::State& st) { runWWCN<false>(st); }
void BM_ZsWWCNReference_300(benchmark::State& st) { runWWCN<true>(st); }
BENCHMARK(BM_ZsWWCN_300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZsWWCNReference_300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
