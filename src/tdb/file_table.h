#pragma once
// The files of a sub-database: one table that every list of them reads (the writer,
// the layout rules, the search's check and its descriptors).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tdb {

// The six data files of a sub-database <base>: <base> + the extension.
enum class FileKind : std::uint8_t { ent, srt, seq, caf, clr, dat };

struct FileSpec {
  FileKind kind;
  std::string_view ext;
  bool required;          // a sub-database without it cannot be searched
  std::uint8_t openRank;  // the search opens and checks the files in this order
};

// In the order the writer creates them (.dat last: it completes a sub-database).
// Without .clr every entry is its own group.
inline constexpr std::array<FileSpec, 6> kFileTable{{
    {FileKind::ent, ".ent", true, 1},
    {FileKind::srt, ".srt", true, 3},
    {FileKind::seq, ".seq", true, 2},
    {FileKind::caf, ".caf", true, 4},
    {FileKind::clr, ".clr", false, 5},
    {FileKind::dat, ".dat", true, 0},
}};
inline constexpr std::size_t kNumFiles = kFileTable.size();

constexpr std::size_t IndexOf(FileKind k) { return static_cast<std::size_t>(k); }
constexpr std::string_view Ext(FileKind k) { return kFileTable[IndexOf(k)].ext; }
inline std::string FilePath(const std::string& base, FileKind k) { return base + std::string(Ext(k)); }

// The kinds in the order the search opens them: the first one missing is the one named.
inline constexpr std::array<FileKind, kNumFiles> kOpenOrder = [] {
  std::array<FileKind, kNumFiles> out{};
  for (const FileSpec& f : kFileTable) out[f.openRank] = f.kind;
  return out;
}();

// The six extensions, in the writer's order.
inline constexpr std::array<std::string_view, kNumFiles> kSubDbExts = [] {
  std::array<std::string_view, kNumFiles> out{};
  for (std::size_t i = 0; i < kNumFiles; ++i) out[i] = kFileTable[i].ext;
  return out;
}();

static_assert([] {
  for (std::size_t i = 0; i < kNumFiles; ++i)
    if (IndexOf(kFileTable[i].kind) != i || kOpenOrder[kFileTable[i].openRank] != kFileTable[i].kind) return false;
  return true;
}(), "the file table is indexed by its kinds, and every file has its own place in the open order");

}  // namespace tdb
