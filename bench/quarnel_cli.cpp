// The command line's settings check over a long subject list whose files sit in the
// database's own folder (a list file of every structure in the working folder). Items
// are subject paths; the check should cost about one stat per path, whatever the
// number of files in that folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quarnel/cli.h"

namespace {

void BM_CheckSubjectList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarnel_bench_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    state.SkipWithError("no temp folder");
    return;
  }
  const std::string dir = tmpl;
  std::vector<std::string> subjects;
  for (int i = 0; i < n; ++i) {
    subjects.push_back(dir + "/s" + std::to_string(i) + ".pdb");
    const int fd = ::open(subjects.back().c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) ::close(fd);
  }
  for (auto _ : state) {
    quarnel::CliState st;
    st.subjects = subjects;
    st.db = dir + "/db";
    benchmark::DoNotOptimize(quarnel::CheckSettings(st, 1));
  }
  state.SetItemsProcessed(state.iterations() * n);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_CheckSubjectList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
