#pragma once
// Test helpers of the database reader, loaders and swap file: a scratch folder, a
// byte-exact writer of sub-database files (so hostile variants can be made one byte at
// a time), and real databases built by the builder library from tests/data.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "prot/coords.h"
#include "prot/point.h"
#include "quarnel/builder.h"
#include "tdb/entry_name.h"
#include "common/temp_dir.h"
#include "zu/bytes.h"
#include "zu/gzip.h"
#include "zu/settings.h"

namespace fx {

namespace fs = std::filesystem;

using korvu_test::TempDir;

inline void WriteBytes(const std::string& path, const std::string& bytes) { korvu_test::WriteAll(path, bytes); }
inline void WriteBytes(const std::string& path, const zu::Bytes& bytes) {
  WriteBytes(path, std::string(bytes.begin(), bytes.end()));
}
inline std::string ReadBytes(const std::string& path) { return korvu_test::ReadAll(path); }

inline void PutU16(std::string& s, std::uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
inline void PutU32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
inline void PutF64(std::string& s, double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  for (int i = 0; i < 8; ++i) s.push_back(char((u >> (8 * i)) & 0xFF));
}

// One entry of a hand-made sub-database.
struct Entry {
  std::string name;            // stored entry name (already encoded)
  zu::Bytes srt;               // stored structure bytes
  zu::Bytes seq;               // AAC codes
  prot::Points cas;            // points (encoded as the database says)
};

// A small entry of n residues with codes that depend on seed.
inline Entry MakeEntry(const std::string& name, int n, int seed) {
  Entry e;
  e.name = name;
  for (int i = 0; i < n; ++i) {
    const auto korvu = static_cast<std::uint8_t>(1 + (seed + i) % 26);
    const auto sse = static_cast<std::uint8_t>((seed + 2 * i) % 4);
    e.srt.push_back(static_cast<std::uint8_t>(korvu | (sse << 5)));
    e.seq.push_back(static_cast<std::uint8_t>(1 + (seed * 7 + i) % 26));
    e.cas.push_back({1.5 * i + seed, -2.25 * i, 0.125 * seed - i});
  }
  return e;
}

// Writes the six files of sub-database base: .dat counts from the entries (or
// datCounts when given), the statistics block (row r, element c = 1000 r + c), .clr
// from clrIds (all N + 1 numbers) or no .clr at all.
inline void WriteSubDb(const std::string& base, const std::vector<Entry>& entries, bool precise,
                       const std::optional<std::vector<std::uint32_t>>& clrIds,
                       const std::optional<std::vector<std::int16_t>>& datCounts = std::nullopt) {
  std::string dat, srt, seq, caf, clr, names;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    if (!datCounts) PutU16(dat, static_cast<std::uint16_t>(e.srt.size()));
    srt.append(e.srt.begin(), e.srt.end());
    seq.append(e.seq.begin(), e.seq.end());
    for (const prot::Point& p : e.cas) {
      const zu::Bytes b = precise ? prot::EncodeAtomCoords_Precise(p) : prot::EncodeAtomCoords_Rounded(p);
      caf.append(b.begin(), b.end());
    }
    if (k) names.push_back('\n');
    names += e.name;
  }
  if (datCounts)
    for (std::int16_t c : *datCounts) PutU16(dat, static_cast<std::uint16_t>(c));
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 256; ++c) PutF64(dat, 1000.0 * r + c);
  WriteBytes(base + ".dat", dat);
  WriteBytes(base + ".srt", srt);
  WriteBytes(base + ".seq", seq);
  WriteBytes(base + ".caf", caf);
  WriteBytes(base + ".ent", zu::GzCompress(names, 7));
  if (clrIds) {
    for (std::uint32_t v : *clrIds) PutU32(clr, v);
    WriteBytes(base + ".clr", clr);
  } else {
    std::remove((base + ".clr").c_str());
  }
}

// Real structure files of the tests.
inline std::vector<std::string> GlobinPaths() {
  const std::string dir = std::string(KORVU_TEST_DATA) + "/globins/";
  return {dir + "d1asha_", dir + "d1mbaa_", dir + "d2gdma_", dir + "d1ecaa_", dir + "d1b0ba_"};
}

// Builds a database with the builder library: one sub-database per subDbSize paths.
// Gives the builder's error text ("" on success).
inline std::string BuildDb(const std::string& db, std::vector<std::string> paths,
                           std::int64_t subDbSize, bool savingDisk, std::int64_t threads = 1) {
  zu::SettingsMap s{{"targetDb", db},
                    {"numThreads", threads},
                    {"subDbSize", subDbSize},
                    {"savingDisk", savingDisk},
                    {"keepingOrder", true}};
  quarnel::KorvuData kd = quarnel::Quarnel(paths, s, nullptr);
  if (kd.failed) return kd.ErrMsg().empty() ? std::string("build failed") : kd.ErrMsg();
  return {};
}

inline const char* const kSubDbExts[] = {".dat", ".ent", ".seq", ".srt", ".caf", ".clr"};

}  // namespace fx
