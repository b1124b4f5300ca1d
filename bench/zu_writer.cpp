// Writer throughput: many small report lines, and large blocks that bypass the buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zu/writer.h"

namespace {

// Copies every call into a 1 MiB ring, as a write into the page cache would.
class CountingSink final : public zu::Sink {
 public:
  // Total bytes ever written; taken modulo the ring size, it also gives the offset where the next
  // copy starts.
  std::uint64_t bytes = 0;
  std::vector<std::uint8_t> ring = std::vector<std::uint8_t>(1 << 20);
  zu::WriteResult Write(std::span<const std::uint8_t> d) override {
    std::size_t done = 0;
    while (done < d.size()) {
      const std::size_t at = bytes % ring.size();
      // Copies up to the ring's end and wraps to its start, so a 1 MiB block arriving at offset
      // 100 is written as 1048476 bytes, then 100.
      const std::size_t n = std::min(d.size() - done, ring.size() - at);
      std::memcpy(ring.data() + at, d.data() + done, n);
      done += n;
      bytes += n;
    }
    // Stops the compiler from dropping the copies as dead stores.
    benchmark::ClobberMemory();
    // Always reports the whole span written, with no error.
    return {static_cast<std::int64_t>(d.size()), {}};
  }
};

void BM_WriterSmallLines(benchmark::State& state) {
  const std::string line(static_cast<std::size_t>(state.range(0)), 'x');
  CountingSink sink;
  zu::Writer w(&sink);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) w.WriteString(line);
  }
  // Runs after the timed loop, so draining the buffer's last bytes is not measured.
  w.Flush();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1000 * state.range(0));
}
BENCHMARK(BM_WriterSmallLines)->Arg(16)->Arg(80)->Arg(400);

void BM_WriterLargeBlocks(benchmark::State& state) {
  const std::string block(static_cast<std::size_t>(state.range(0)), 'y');
  CountingSink sink;
  zu::Writer w(&sink);
  for (auto _ : state) w.Write(block);
  w.Flush();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriterLargeBlocks)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
