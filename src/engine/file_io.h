#pragma once
// Small POSIX file helpers of the engine's database and swap files: positioned reads
// that loop over short reads, whole-file reads with a size cap, and stat without
// messages (the engine reports its own errors).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace algos {

struct FileStat {
  bool exists = false;   // the path names something (links followed)
  bool regular = false;  // a regular file
  std::int64_t size = 0;
};
FileStat StatPath(const std::string& path);

// Opens for reading (close-on-exec); -1 on failure.
int OpenRead(const std::string& path);

// Reads n bytes at off, looping over short reads and EINTR; gives the bytes read
// (fewer at the end of the file or on an error).
std::size_t PreadFull(int fd, void* buf, std::size_t n, std::int64_t off);

// Writes all n bytes, looping over short writes and EINTR; false on an error.
bool WriteFull(int fd, const void* buf, std::size_t n);

// The whole file, at most maxBytes of it (maxBytes < 0: no cap); nullopt when it
// cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path, std::int64_t maxBytes);

}  // namespace algos
