// The structure files the benchmarks read. The shared corpus and structure collection
// sit beside the project only on its own machines; where one is absent, a benchmark
// reads the structure files of tests/data/ instead, so that a fresh clone runs them
// all, and the run's context says so in one line.
//
// Call these at start-up (from a namespace-scope initialiser): the context is printed
// before the first benchmark runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench_inputs {

namespace fs = std::filesystem;

struct Inputs {
  std::vector<std::string> files;  // sorted by path
  bool shared = false;             // from the shared collection, not tests/data/
};

// The regular files in dir (and below it when recursive), sorted; none when dir is absent.
inline std::vector<std::string> FilesIn(const fs::path& dir, bool recursive) {
  std::vector<std::string> files;
  std::error_code ec;
  auto take = [&](const fs::directory_entry& e) {
    std::error_code fec;
    if (e.is_regular_file(fec)) files.push_back(e.path().string());
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) take(*it);
  } else {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) take(*it);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every structure file of tests/data/: all but its notes and reference tables.
inline std::vector<std::string> TestDataStructures() {
  std::vector<std::string> files;
  for (std::string& f : FilesIn(KORVU_TEST_DATA, true))
    if (!f.ends_with(".md") && !f.ends_with(".tsv")) files.push_back(std::move(f));
  return files;
}

inline Inputs sharedOrTestData(const char* key, const fs::path& where, bool recursive) {
  Inputs in{FilesIn(where, recursive), true};
  if (in.files.empty()) {
    in = {TestDataStructures(), false};
    benchmark::AddCustomContext(key, "none at " + where.lexically_normal().string() + ", read the " +
                                         std::to_string(in.files.size()) + " structure files of tests/data/ instead");
  }
  return in;
}

// The corpus chains (2,464 gzipped PDB files of one chain each).
inline const Inputs& Chains() {
  static const Inputs in = sharedOrTestData("corpus", fs::path(KORVU_CORPUS) / "chains", false);
  return in;
}

// The shared structure collection (real PDB and mmCIF files in several folders).
inline const Inputs& Structures() {
  static const Inputs in = sharedOrTestData("structures", KORVU_STRUCTURES, true);
  return in;
}

}  // namespace bench_inputs
