// Feeds arbitrary bytes to the staging journal's parser, as a build killed while it
// wrote the journal, or a damaged disk, would leave it. A journal the parser takes is
// one the writer would write again to the same moves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "quarnel/staging_moves.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto plan = quarnel::ParseJournal(text);
  if (!plan) return 0;
  if (quarnel::ParseJournal(quarnel::JournalText(*plan)) != plan) {
    std::fprintf(stderr, "broken promise: a parsed journal written again reads back otherwise\n");
    std::abort();
  }
  return 0;
}
