#pragma once
// One version of a file by name. A build never writes a database file in place: it
// renames a new file over the name, and a rename keeps the file's identity, size and
// time, so another version has another inode (and, should an inode be reused, another
// modification time).
#include <cstdint>
#include <optional>
#include <string>

#include "zu/places.h"  // FileId

namespace tdb {

struct FileVersion {
  zu::FileId id;
  std::int64_t size = 0, sec = 0, nsec = 0;  // size; modification time
  bool operator==(const FileVersion&) const = default;
};

// The file a path leads to (links followed), as a reader opens it; nullopt when none.
std::optional<FileVersion> VersionOf(const std::string& path);
// The name itself (a link not followed), as a rename moves it; nullopt when none.
std::optional<FileVersion> VersionOfName(const std::string& path);

}  // namespace tdb
