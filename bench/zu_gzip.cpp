// gzip inflate speed (MB/s of decoded bytes) on real structure files of the corpus
// (without it, the gzipped ones of tests/data), and the compressor at the builder's
// level.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zu/wholefile.h"
#include "zu/glob.h"
#include "zu/gzip.h"

#include "inputs.h"

namespace {

const std::vector<std::string>& kChains = bench_inputs::Chains().files;

const std::vector<std::string>& CorpusFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> data;
    for (const auto& p : kChains)
      if (p.ends_with(".gz") && data.size() < 200) data.push_back(zu::ReadFile(p));
    return data;
  }();
  return files;
}

// Decodes every corpus file per iteration; bytes processed are the decoded bytes.
template <class Decode>
void gunzipCorpus(benchmark::State& state, Decode decode) {
  const auto& files = CorpusFiles();
  if (files.empty()) {
    state.SkipWithError("no corpus files");
    return;
  }
  std::int64_t out = 0;
  for (auto _ : state) {
    for (const auto& f : files) {
      zu::GzResult r = decode(f);
      out += static_cast<std::int64_t>(r.data.size());
      benchmark::DoNotOptimize(r.data.data());
    }
  }
  state.SetBytesProcessed(out);
  state.counters["files"] = static_cast<double>(files.size());
}

void BM_GunzipCorpusFiles(benchmark::State& state) {
  gunzipCorpus(state, [](const std::string& f) { return zu::Gunzip(std::string_view(f)); });
}
BENCHMARK(BM_GunzipCorpusFiles)->Unit(benchmark::kMillisecond);

// The same files through the streaming decoder alone: the fallback's speed.
void BM_GunzipStreamPath(benchmark::State& state) {
  gunzipCorpus(state, [](const std::string& f) { return zu::GunzipStreaming(f); });
}
BENCHMARK(BM_GunzipStreamPath)->Unit(benchmark::kMillisecond);

void BM_GzCompressLevel7(benchmark::State& state) {
  const auto& files = CorpusFiles();
  if (files.empty()) {
    state.SkipWithError("no corpus files");
    return;
  }
  std::string text;
  for (std::size_t i = 0; i < files.size() && i < 20; ++i) text += zu::Gunzip(files[i]).data;
  for (auto _ : state) {
    zu::Bytes g = zu::GzCompress(text, 7);
    benchmark::DoNotOptimize(g.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GzCompressLevel7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
