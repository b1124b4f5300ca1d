// Model runtime speed: the network vote of one subject, one tree descent, and the
// decoding of thirty stored trees of the built-in sizes.
//
// Aims: a set-0 vote of five networks <= 3 us per subject per core; one descent
// <= 0.2 us; all 30 trees loaded <= 20 ms.
#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ml/models.h"
#include "zu/gzip.h"
#include "zu/parallel.h"

namespace {

// Node counts of the trained trees, set by set (the stored data will have these).
constexpr int kTreeNodes[3][10] = {
    {2975, 2961, 1740, 1741, 1777, 1753, 1858, 1860, 1681, 1736},
    {1849, 1898, 1859, 1160, 1177, 1144, 1199, 1204, 1185, 1180},
    {949, 960, 916, 978, 923, 940, 952, 944, 957, 938},
};

// A random tree text of `nodes` nodes over features below nFeatures (split sizes
// drawn around the middle, so depths come out near the trained trees' 20 to 31).
std::string randomTreeText(std::mt19937& rng, int nodes, int nFeatures) {
  std::function<void(std::string&, int)> node = [&](std::string& s, int budget) {
    s += "{L:";
    const int rest = budget - 1;
    int left = 0;
    if (rest > 0) {
      std::uniform_int_distribution<int> d(rest / 5, rest - rest / 5);
      left = d(rng);
    }
    if (left > 0) node(s, left);
    else s += "n";
    s += ",R:";
    if (rest - left > 0) node(s, rest - left);
    else s += "n";
    s += ",T:" + std::to_string(rng() % 254) + (rng() % 2 ? ".5" : "");
    s += ",F:" + std::to_string(rng() % unsigned(nFeatures));
    const unsigned l = rng() % 2;
    s += ",l:" + std::to_string(l) + ",r:" + std::to_string(1 - l) + "}";
  };
  std::string s;
  node(s, nodes);
  return s;
}

zu::Bytes storedForm(const std::string& text) {
  zu::Bytes gz = zu::GzCompress(text, 9);
  return zu::Bytes(gz.begin() + 10, gz.end());
}

std::vector<std::vector<zu::Bytes>> trainedSizeTrees() {
  std::mt19937 rng(42);
  constexpr int features[3] = {28, 32, 33};
  std::vector<std::vector<zu::Bytes>> sets(3);
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t < 10; ++t) sets[s].push_back(storedForm(randomTreeText(rng, kTreeNodes[s][t], features[s])));
  return sets;
}

std::vector<std::vector<std::uint8_t>> randomRows(std::size_t n, std::size_t len, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<std::uint8_t>> rows(n, std::vector<std::uint8_t>(len));
  for (auto& r : rows)
    for (auto& b : r) b = static_cast<std::uint8_t>(rng());
  return rows;
}

void BM_NetworkVote(benchmark::State& state) {
  const auto set = static_cast<std::size_t>(state.range(0));
  std::vector<ml::NetList> sets = ml::load_ANN_Models();
  ml::NetList& nets = sets[set];
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (ml::Net& n : nets)
    for (std::size_t l = 0; l < 2; ++l)
      for (float& w : n.Layers[l].Weights.data) w = u(rng);
  const auto rows = randomRows(1024, ml::kSetVectorLength[set], 2);
  std::size_t i = 0;
  for (auto _ : state) {
    const ml::PredResult r = ml::PredVotes(nets, rows[i++ & 1023], 0.9f);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("one subject, five networks");
}
BENCHMARK(BM_NetworkVote)->Arg(0)->Arg(3);

void BM_TreeDescent(benchmark::State& state) {
  std::mt19937 rng(3);
  ml::TreeRef tree = ml::ParseCompactTree(randomTreeText(rng, 2975, 28));
  const auto rows = randomRows(4096, 28, 4);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tree->PredictSingle(rows[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("2975 nodes");
}
BENCHMARK(BM_TreeDescent);

// Decoding 30 stored trees of the trained sizes (1.6 MB of text), on 1 and 4 threads.
void BM_LoadThirtyTrees(benchmark::State& state) {
  const auto sets = trainedSizeTrees();
  const std::int64_t threads = state.range(0);
  std::size_t stored = 0;
  for (const auto& s : sets)
    for (const auto& t : s) stored += t.size();
  for (auto _ : state) {
    for (const auto& s : sets) {
      std::vector<ml::TreeRef> trees(s.size());
      zu::ParallelFor(s.size(), threads, [&](std::size_t i, std::size_t) { trees[i] = ml::LoadDTreeCartC(s[i]); });
      benchmark::DoNotOptimize(trees.data());
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stored));
}
BENCHMARK(BM_LoadThirtyTrees)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The JSON way alone on the same texts: what the direct parser saves.
void BM_LoadThirtyTrees_JSON(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const auto& s : trainedSizeTrees())
    for (const auto& t : s) texts.push_back(ml::StoredTreeText(t));
  for (auto _ : state)
    for (const auto& t : texts) benchmark::DoNotOptimize(ml::ParseCompactTree_JSON(t));
}
BENCHMARK(BM_LoadThirtyTrees_JSON)->Unit(benchmark::kMillisecond);

// The built-in data as they stand, through load_DT_Sets.
void BM_LoadBuiltinTrees(benchmark::State& state) {
  for (auto _ : state) {
    auto sets = ml::load_DT_Sets();
    for (const auto& s : sets)
      for (const auto& t : s) benchmark::DoNotOptimize(ml::LoadDTreeCartC(t));
  }
}
BENCHMARK(BM_LoadBuiltinTrees)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
