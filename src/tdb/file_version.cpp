/*
 * Takes a file's identity, size and nanosecond modification time from stat or lstat; a failed call
 * gives nullopt.
 */
#include "tdb/file_version.h"

#include <sys/stat.h>

namespace tdb {
namespace {

FileVersion versionOf(const struct stat& sb) {
  return {zu::IdOf(sb), static_cast<std::int64_t>(sb.st_size), static_cast<std::int64_t>(sb.st_mtim.tv_sec),
          static_cast<std::int64_t>(sb.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<FileVersion> VersionOf(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return std::nullopt;
  return versionOf(sb);
}

std::optional<FileVersion> VersionOfName(const std::string& path) {
  struct stat sb {};
  // lstat describes a symbolic link itself rather than its target, which is what a rename moves.
  if (::lstat(path.c_str(), &sb) != 0) return std::nullopt;
  return versionOf(sb);
}

}  // namespace tdb
