// Where the builder's time goes per subject file: reading the bytes, inflating, parsing,
// deriving the codes, and encoding plus grouping (the writer's share). Items are the
// corpus chains (without the corpus, tests/data's structure files); items/s is files
// per second of one thread for that stage alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "prot/codes.h"
#include "prot/coords.h"
#include "prot/readers.h"
#include "quarnel/grouping.h"
#include "quarnel/stru_strs.h"
#include "tdb/entry_name.h"
#include "zu/wholefile.h"
#include "zu/gzip.h"

#include "inputs.h"

namespace {

// Bound at namespace scope, so the missing-corpus context line is printed before any benchmark
// runs; Chains() keeps the list in a static, so this reference stays valid.
const std::vector<std::string>& kChains = bench_inputs::Chains().files;

const std::vector<std::string>& corpusFiles() { return kChains; }

// Each file is read once and cached; the order follows corpusFiles(), so index i names the same
// file in rawBytes(), plainTexts() and parsed().
const std::vector<std::string>& rawBytes() {
  static const std::vector<std::string> raw = [] {
    std::vector<std::string> r;
    for (const auto& f : corpusFiles()) r.push_back(zu::ReadFile(f));
    return r;
  }();
  return raw;
}

const std::vector<std::string>& plainTexts() {
  static const std::vector<std::string> text = [] {
    std::vector<std::string> t;
    // Bytes that are not gzip are kept as they are, so plain structure files from tests/data pass
    // through unchanged.
    for (const auto& r : rawBytes()) t.push_back(zu::IsGzip(r) ? zu::Gunzip(r).data : r);
    return t;
  }();
  return text;
}

const std::vector<prot::StructureData>& parsed() {
  static const std::vector<prot::StructureData> p = [] {
    std::vector<prot::StructureData> v;
    for (const auto& t : plainTexts()) v.push_back(prot::ReadStructureBytes(t));
    return v;
  }();
  return p;
}

// Runs fn on one file per iteration, cycling through the files and wrapping to the start, so
// items/s counts files per second. With 3 files the order is 0, 1, 2, 0, 1, …
template <class Fn>
void overCorpus(benchmark::State& state, Fn fn) {
  const std::size_t n = corpusFiles().size();
  if (n == 0) {
    state.SkipWithError("corpus not found");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    fn(i);
    i = (i + 1) % n;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadBytes(benchmark::State& state) {
  overCorpus(state, [](std::size_t i) { benchmark::DoNotOptimize(zu::ReadFile(corpusFiles()[i])); });
}
void BM_Inflate(benchmark::State& state) {
  // Builds the cache before the timed loop, so the first iteration does not pay for reading every
  // file.
  rawBytes();
  overCorpus(state, [](std::size_t i) { benchmark::DoNotOptimize(zu::Gunzip(rawBytes()[i])); });
}
void BM_Parse(benchmark::State& state) {
  plainTexts();
  overCorpus(state, [](std::size_t i) { benchmark::DoNotOptimize(prot::ReadStructureBytes(plainTexts()[i])); });
}
void BM_Codes(benchmark::State& state) {
  parsed();
  overCorpus(state, [](std::size_t i) {
    const auto& s = parsed()[i];
    benchmark::DoNotOptimize(prot::MakeKorvuSeq(s.angles));
    benchmark::DoNotOptimize(prot::MakeTmSseSeq(s.points));
    benchmark::DoNotOptimize(prot::MakeAacSeq(s.seq));
  });
}
void BM_EncodeAndGroup(benchmark::State& state) {
  parsed();
  // Everything the earlier stages produce is prepared outside the timed loop, so only encoding and
  // grouping are measured. points points into parsed()'s static vector, which outlives the
  // benchmark.
  struct Prepared {
    zu::Bytes korvu, sse, aac;
    const prot::Points* points;
    std::string path;
  };
  std::vector<Prepared> prep;
  for (std::size_t i = 0; i < parsed().size(); ++i) {
    const auto& s = parsed()[i];
    prep.push_back({prot::MakeKorvuSeq(s.angles), prot::MakeTmSseSeq(s.points), prot::MakeAacSeq(s.seq),
                    &s.points, corpusFiles()[i]});
  }
  // One grouper serves every iteration, so its state carries over from file to file and from one
  // pass over the corpus to the next.
  quarnel::SbjGrouper grouper(prep.size());
  overCorpus(state, [&](std::size_t i) {
    Prepared& p = prep[i];
    // Works on a copy, so each pass starts from the same korvu codes.
    zu::Bytes srt = p.korvu;
    quarnel::EncodeStruStrs(srt, p.sse);
    zu::Bytes caf;
    // The encoded coordinates of every point are joined into one buffer.
    for (const auto& pt : *p.points) {
      const zu::Bytes b = prot::EncodeAtomCoords_Precise(pt);
      caf.insert(caf.end(), b.begin(), b.end());
    }
    benchmark::DoNotOptimize(tdb::encodeSbjFile(p.path));
    benchmark::DoNotOptimize(grouper.GroupId(p.sse, p.aac));
    benchmark::DoNotOptimize(caf);
  });
}

BENCHMARK(BM_ReadBytes);
BENCHMARK(BM_Inflate);
BENCHMARK(BM_Parse);
BENCHMARK(BM_Codes);
BENCHMARK(BM_EncodeAndGroup);

}  // namespace

BENCHMARK_MAIN();
