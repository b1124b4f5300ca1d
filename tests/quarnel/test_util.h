#pragma once
// Small helpers of the builder tests: a temporary folder, whole-file reads, gunzip
// through zlib (an independent reader of what the builder wrote) and running a program.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/program_run.h"
#include "common/temp_dir.h"

namespace quarnel::testing {

using korvu_test::ReadAll;
using korvu_test::Run;
using korvu_test::RunResult;
using korvu_test::TempDir;
using korvu_test::WriteAll;

// A block reader for the list reader's seam: the first block as the system reads it,
// then the failure of a disk part way.
inline ssize_t FailAfterOneBlock(int fd, void* buf, std::size_t n) {
  if (::lseek(fd, 0, SEEK_CUR) == 0) return ::read(fd, buf, n);
  errno = EIO;
  return -1;
}

inline bool Exists(const std::string& path) {
  struct stat sb;
  return ::lstat(path.c_str(), &sb) == 0;
}

// Every member of a gzip stream, decoded; sets ok to false on a broken stream.
inline std::string Gunzip(const std::string& data, bool* ok = nullptr) {
  std::string out;
  z_stream s{};
  bool good = inflateInit2(&s, 15 + 32) == Z_OK;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  char buf[1 << 14];
  while (good) {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    const int rc = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof buf - s.avail_out);
    if (rc == Z_STREAM_END) {
      if (s.avail_in == 0) break;
      inflateReset(&s);
      continue;
    }
    if (rc != Z_OK) good = false;
  }
  inflateEnd(&s);
  if (ok) *ok = good;
  return out;
}

using korvu_test::TreeSums;

template <class T>
std::vector<T> ReadLE(const std::string& bytes, std::size_t offset, std::size_t count) {
  std::vector<T> v(count);
  if (offset + count * sizeof(T) <= bytes.size()) std::memcpy(v.data(), bytes.data() + offset, count * sizeof(T));
  return v;
}

}  // namespace quarnel::testing
