// Feeds arbitrary bytes to the structure reader, as a file another program wrote (plain
// or gzipped PDB or mmCIF) would reach it. Beyond not crashing, a read keeps the
// promise of its result: three lists of one length, filled only when it succeeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "prot/readers.h"

namespace {

// Small enough that a gzip bomb ends as TooLarge well inside the fuzzer's memory limit.
constexpr std::size_t kMaxGzipContent = std::size_t{1} << 24;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const prot::StructureData r = prot::ReadStructureBytes(content, kMaxGzipContent);
  const std::size_t n = r.seq.size();
  require(r.points.size() == n && r.angles.size() == n, "lists of one length");
  require((r.status == prot::ReadStatus::Ok) == (n > 0), "residues exactly when Ok");
  require(n <= static_cast<std::size_t>(prot::kMaxResidues), "at most kMaxResidues residues");
  for (const char c : r.seq) require(c >= 'A' && c <= 'Z', "one-letter codes");
  require(r.missingColumn.empty() == (r.status != prot::ReadStatus::MissingColumn), "a missing column named");
  return 0;
}
