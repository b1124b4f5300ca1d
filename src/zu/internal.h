#pragma once
// Helpers shared by several files of the foundation library.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zu::internal {

// Up to maxBytes (all when negative) from fd: by position from the start, or by read
// from the descriptor's offset (a pipe or a terminal has no positions). nullopt on an
// error. sizeHint: the file's size when the caller has just looked, else -1 (looked up
// here).
std::optional<std::string> ReadUpTo(int fd, std::int64_t maxBytes, bool fromStart, std::int64_t sizeHint = -1);

// The system's error text of e, as the C library words it. Thread safe.
std::string ErrnoText(int e);

// The walks of a path one part after the other (AbsolutePath, RealPath and the output
// places) follow links as the system does, and so share its limit: as many links as
// one lookup of a path follows (MAXSYMLINKS), counted over the whole path.
inline constexpr int kMaxLinks = 40;

// The parts of p onto todo, the first last (so that the next one is at the back), empty
// ones dropped. A trailing separator becomes a "." after the last part, so that the part
// must be a folder, as the system takes it.
void PushPathParts(std::vector<std::string>& todo, std::string_view p);

// readlinkat, or a seam's stand-in for it.
using ReadLinkAtCall = ssize_t (*)(int at, const char* path, char* buf, std::size_t size);

struct LinkStep {
  int err = 0;            // the system's error; ELOOP past kMaxLinks
  bool fromRoot = false;  // the text is absolute: the walk starts again at the root
};
// The link name in the folder open as dir, met by a walk: counted in links against
// kMaxLinks, its text read with readLink and its parts (PushPathParts) put in front of
// the rest of todo.
LinkStep FollowLink(int dir, const char* name, int& links, std::vector<std::string>& todo, ReadLinkAtCall readLink);

// One UTF-8 character at s[i]: its code point and length; a byte that does not start
// a valid character is U+FFFD of length 1.
inline std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  std::size_t n;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + n > s.size()) return {0xFFFD, 1};
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, n};
}

}  // namespace zu::internal
