// DP cells per second of the code-string and position-specific alignment kernels,
// one thread, on random 300 x 300 inputs (also the plain reference versions, to show
// what the optimised kernels gain).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/dp.h"

namespace {

// One set of inputs shared by all eight benchmarks: a symmetric 27 x 27 score matrix, two code
// strings, two SSE strings, per-position weights for the query, and a DPSM.
struct Inputs {
  prot::ScoreMatrix matrix;
  zu::Bytes qry, sbj, qrySse, sbjSse;
  std::vector<float> wcns, cons;
  algos::DPSMatrix dpsm;
};

// Builds the inputs once, in a function-local static, on the first call; later calls return that
// same object, so every caller passes kN, kM.
const Inputs& inputs(int n, int m) {
  static Inputs in = [&] {
    Inputs r;
    // A fixed seed makes every run measure the same inputs.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> code(1, 26), val(-60, 40), sse(0, 3);
    // Rows and columns are indexed by code 0..26; codes are drawn from 1..26, the diagonal is 50
    // and each off-diagonal pair gets one value in -60..40 for both orders.
    r.matrix.assign(27, std::vector<std::int32_t>(27, 0));
    for (int a = 0; a < 27; ++a)
      for (int b = a; b < 27; ++b) r.matrix[a][b] = r.matrix[b][a] = a == b ? 50 : val(rng);
    // Related sequences: the subject is the query with sparse changes, as for hits.
    for (int i = 0; i < n; ++i) r.qry.push_back(std::uint8_t(code(rng)));
    r.sbj = r.qry;
    // Pads with code 1 when m > n, so the subject has length m; at 300 x 300 nothing is padded.
    r.sbj.resize(m, 1);
    // About one position in four is redrawn, and a redraw may land on the same code.
    for (auto& c : r.sbj)
      if (rng() % 4 == 0) c = std::uint8_t(code(rng));
    // SSE strings with runs, as real chains have.
    auto runs = [&](int len) {
      zu::Bytes t;
      while (int(t.size()) < len) {
        const auto c = std::uint8_t(sse(rng));
        // Runs are 1 to 8 long, and the inner loop stops at len, so the string has exactly len
        // symbols.
        const int k = 1 + int(rng() % 8);
        for (int x = 0; x < k && int(t.size()) < len; ++x) t.push_back(c);
      }
      return t;
    };
    r.qrySse = runs(n);
    r.sbjSse = runs(m);
    for (int i = 0; i < n; ++i) r.wcns.push_back(float(int(rng() % 41) - 20));
    for (int i = 0; i < n; ++i) r.cons.push_back(float(rng() % 100) / 100.0f);
    r.dpsm.reshape(n, m);
    for (auto& v : r.dpsm.data) v = val(rng);
    return r;
  }();
  return in;
}

constexpr int kN = 300, kM = 300;

template <class F>
void runCells(benchmark::State& state, F&& f) {
  for (auto _ : state) {
    algos::DPResult r = f();
    benchmark::DoNotOptimize(r);
  }
  // Each call fills kN * kM = 90,000 cells, so 1,000 calls in one second report 9e7 cells/s.
  state.counters["cells/s"] =
      benchmark::Counter(double(kN) * kM * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SeqNW(benchmark::State& state) {
  const auto& in = inputs(kN, kM);
  // The scratch lives outside the timed loop and is reused on every call, so its allocation is not
  // timed; the reference versions take no scratch.
  algos::DPScratch sc;
  runCells(state, [&] { return algos::dpSeq_NW(sc, 130, 50, in.matrix, in.qry, in.sbj, in.wcns, true); });
}
void BM_SeqSW(benchmark::State& state) {
  const auto& in = inputs(kN, kM);
  algos::DPScratch sc;
  runCells(state, [&] { return algos::dpSeq_SW(sc, 130, 50, in.matrix, in.qry, in.sbj, in.wcns, true); });
}
void BM_PosNW(benchmark::State& state) {
  const auto& in = inputs(kN, kM);
  algos::DPScratch sc;
  runCells(state, [&] {
    return algos::dpPos_NW(sc, 95, 5, in.dpsm, in.qrySse, in.sbjSse, in.cons, true);
  });
}
void BM_PosSW(benchmark::State& state) {
  const auto& in = inputs(kN, kM);
  algos::DPScratch sc;
  runCells(state, [&] {
    return algos::dpPos_SW(sc, 95, 5, in.dpsm, in.qrySse, in.sbjSse, in.cons, true);
  });
}
// Same arguments as BM_SeqNW, without scratch, so the two rates compare directly.
void BM_SeqNW_Reference(benchmark::State& state) {
  const auto& in = inputs(kN, kM);
  runCells(state, [&] {
    return algos::dpSeq_NW_Reference(130, 50, in.matrix, in.qry, in.sbj, in.wcns, true);
  });
}
void BM_SeqSW_Reference(benchmark::State& state) {
  const auto& in = inputs(kN, kM);
  runCells(state, [&] {
    return algos::dpSeq_SW_Reference(130, 50, in.matrix, in.qry, in.sbj, in.wcns, true);
  });
}
void BM_PosNW_Reference(benchmark::State& state) {
  const auto& in = inputs(kN, kM);
  runCells(state, [&] {
    return algos::dpPos_NW_Reference(95, 5, in.dpsm, in.qrySse, in.sbjSse, in.cons, true);
  });
}

void BM_PosSW_Reference(benchmark::State& state) {
  const auto& in = inputs(kN, kM);
  runCells(state, [&] {
    return algos::dpPos_SW_Reference(95, 5, in.dpsm, in.qrySse, in.sbjSse, in.cons, true);
  });
}

}  // namespace

BENCHMARK(BM_SeqNW);
BENCHMARK(BM_SeqSW);
BENCHMARK(BM_PosNW);
BENCHMARK(BM_PosSW);
BENCHMARK(BM_SeqNW_Reference);
BENCHMARK(BM_SeqSW_Reference);
BENCHMARK(BM_PosNW_Reference);
BENCHMARK(BM_PosSW_Reference);

BENCHMARK_MAIN();
