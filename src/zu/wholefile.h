#pragma once
// Whole files: read or written at once, opened by mode.
//
// Errors of ReadFile, WriteFile and FOpen are printed on standard error while
// ErrMsgLevel is above 0. Everything here may be called from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "zu/fd.h"     // File
#include "zu/print.h"  // String

namespace zu {

// Whole file as raw bytes; "" on failure (with an error line while ErrMsgLevel > 0).
std::string ReadFile(const std::string& path);

// Mode "w" truncates and writes; "a" and "wa" append (creating, 0644). Gives the
// number of content bytes, or -1 (other modes: -1 without a message).
std::int64_t WriteFile(const std::string& path, std::string_view content, std::string_view mode = "w");
template <class C>
  requires(!std::is_convertible_v<const C&, std::string_view>)
std::int64_t WriteFile(const std::string& path, const C& content, std::string_view mode = "w") {
  return WriteFile(path, std::string_view(String(content)), mode);
}

// "r" read, "w" create/truncate, "a" create/append (0644); any other mode: null, no
// message. A failed open gives null and an error line while ErrMsgLevel > 0.
std::unique_ptr<File> FOpen(const std::string& path, std::string_view mode);

// A small regular file (not through a link) of at most limit bytes, whole: read to its
// end, whatever its size said; nullopt when the path names none (missing, a link, a
// folder, unreadable) or when it holds more than limit bytes.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit);

}  // namespace zu
