#pragma once
// Stat without messages for the engine's swap file (the engine reports its own
// errors), and the old names of the positioned reads and whole writes, which now live
// in zu (zu::ReadAt, zu::WriteAll).
#include <cstddef>
#include <cstdint>
#include <string>

namespace algos {

struct FileStat {
  bool exists = false;   // the path names something (links followed)
  bool regular = false;  // a regular file
  std::int64_t size = 0;
};
FileStat StatPath(const std::string& path);

// zu::ReadAt under its old name and result: the bytes read (fewer at the end of the
// file or on an error).
std::size_t PreadFull(int fd, void* buf, std::size_t n, std::int64_t off);

// zu::WriteAll under its old name.
bool WriteFull(int fd, const void* buf, std::size_t n);

}  // namespace algos
