#pragma once
// Files, paths and the console shorthands.
//
// File errors of ReadFile, WriteFile and FOpen are printed on standard error while
// ErrMsgLevel is above 0. Everything here may be called from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <type_traits>
#include <vector>

#include "zu/bytes.h"
#include "zu/init.h"
#include "zu/places.h"  // Fd
#include "zu/print.h"
#include "zu/writer.h"

namespace zu {

// ---- descriptors ----

// Reads n bytes at offset off, looping over short reads and EINTR until n bytes or the
// end of the file; the bytes read, or -1 on an error (what was read before it stays in
// buf). -1 also for fd < 0 or off < 0.
std::int64_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t off);
// Writes all n bytes, looping over partial writes and EINTR (and waiting for room on a
// non-blocking descriptor); false on an error, with errno saying which.
bool WriteAll(int fd, const void* buf, std::size_t n);
// The first maxBytes bytes of the open file (all of it when maxBytes < 0), read by
// position from its start, so the descriptor's offset plays no part; fewer when the
// file is shorter. nullopt on a read error or fd < 0.
std::optional<std::string> ReadFromStart(int fd, std::int64_t maxBytes);

// The soft limit of open descriptors (RLIMIT_NOFILE); INT64_MAX when there is none.
std::int64_t DescriptorLimit();
// How many descriptors below that limit the process has open now: the limit bounds the
// numbers a new descriptor may take, so those above it (handed down by a parent) take
// none of its room. A moment's count while other threads open and close theirs.
std::int64_t OpenDescriptors();

// An open POSIX file descriptor, owned through a Fd (the one close path). The
// destructor closes it if Close was not called; the standard streams are never closed.
class File final : public Sink {
 public:
  File(int fd, std::string path, bool owned = true) : fd_(fd), owned_(owned), path_(std::move(path)) {}
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Writes everything, looping over partial writes and EINTR; stops at the first error.
  WriteResult Write(std::span<const std::uint8_t> data) override;
  WriteResult Write(std::string_view data);
  // Reads up to n bytes (retrying EINTR); 0 at end of file, -1 on error.
  std::int64_t Read(void* buf, std::size_t n);
  // Reads up to n bytes at offset off, looping until n bytes or end of file; -1 on error.
  std::int64_t ReadAt(void* buf, std::size_t n, std::int64_t off);
  // lseek; -1 on error.
  std::int64_t Seek(std::int64_t off, int whence);
  // Size by fstat; -1 on error.
  std::int64_t Size() const;
  // Closes the descriptor; false when close reported an error (or already closed).
  bool Close();

  int Fd() const { return fd_.get(); }
  const std::string& Path() const { return path_; }

 private:
  zu::Fd fd_;
  bool owned_ = true;
  std::string path_;
};

// The process's standard output and standard error (not owned, never closed).
File& Stdout();
File& Stderr();

// Raw console writes: one message, all of it, looping over partial writes.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// Console shorthands: the simple layout (Print, StdErr) or the full layout with
// blanks and Newline (Println); each message goes out in one write.
template <class... A>
void Print(const A&... a) { WriteStdout(Sprint(a...)); }
template <class... A>
void Println(const A&... a) { WriteStdout(Sprintln(a...)); }
template <class... A>
void StdErr(const A&... a) { WriteStderr(Sprint(a...)); }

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

// Absolute path with ".", "..", empty components and symbolic links (at most 16)
// resolved and trailing separators removed; "" on any failure. An absolute path that
// empties to nothing gives "/".
std::string RealPath(const std::string& path);

// A path holding a NUL byte names no file: the system would see it cut at that byte,
// so it would name another one.
bool NamesNoFile(std::string_view path);
bool Exists(const std::string& path);             // anything there (a link itself, not followed)
std::int64_t FileSize(const std::string& path);  // links followed; 0 when unknown
bool Is_File(const std::string& path);            // regular file (links followed)
bool Is_Dir(const std::string& path);             // directory (links followed)
// Creates one directory level (0755) only when the path does not exist.
bool MkDir(const std::string& path);
// MkDir, then Is_Dir.
bool Is_WritableDir(const std::string& path);
void Remove(const std::string& path);

// A path's folder part (with its trailing "/", empty without one) and its last name.
std::pair<std::string, std::string> FolderAndName(const std::string& path);
// The folder part of FolderAndName, or "." without one: a folder to open.
std::string FolderPart(const std::string& path);

// The names in a folder ("" is the working folder), without "." and "..", in byte
// order; none when it cannot be read.
std::vector<std::string> FolderNames(const std::string& dir);
// The same into names: 0, or the system's error when the folder cannot be opened or
// its listing fails part-way (names then holds none).
int ListFolder(const std::string& dir, std::vector<std::string>& names);

// Paths matching a pattern ("*", "?", "[...]" in any component), names in byte order
// within each directory. A pattern that names an existing path gives itself, wildcards
// or not ("x[1].pdb" is that file); so does a folder part that names an existing folder.
// Otherwise a malformed pattern, or no match, gives an empty list. "*" also matches
// names that start with a dot. Thread safe.
std::vector<std::string> Glob(const std::string& pattern);
// Glob's match of one name against one pattern component; false when malformed.
bool GlobMatch(std::string_view pattern, std::string_view name);
// True when the text holds a byte special to Glob ("*", "?", "[" or "\\").
bool HasGlobMeta(std::string_view pattern);

// Last element of a path (trailing separators ignored); the suffix is cut off when
// the element ends with it.
std::string Basename(std::string_view path, std::string_view suffix = {});

// Extension of the last path element from its last ".", dot included; "" if none.
std::string Ext(std::string_view path);

// (folder up to and including its last "/", name, extension with its dot).
std::tuple<std::string, std::string, std::string> SplitPath(std::string_view path);

// Path join, cleaned lexically ("." and ".." folded, doubled separators dropped).
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view path);

// Ends the process without running static destructors (threads may still run).
// Prints the values with Print first; StdoutWriter is not flushed. The status is the
// value of a single argument of type int, int8, int32, int64, uint, uint8, uint32 or
// uint64 (not int16/uint16), else 0.
[[noreturn]] void ExitStatus(std::string_view text, int status);
template <class... A>
[[noreturn]] void Exit(const A&... a) {
  int status = 0;
  if constexpr (sizeof...(A) == 1) {
    using T = std::remove_cvref_t<std::tuple_element_t<0, std::tuple<A...>>>;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, short> && !std::is_same_v<T, unsigned short>) {
      status = static_cast<int>((a, ...));
    }
  }
  ExitStatus(Sprint(a...), status);
}

// ---- small files and the system's reason ----

// A small regular file (not through a link) of at most limit bytes, whole: read to its
// end, whatever its size said; nullopt when the path names none (missing, a link, a
// folder, unreadable) or when it holds more than limit bytes.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit);

// The system's error text of err, lower case first ("no space left on device", but
// "RFS specific error" keeps its capitals), for "(...)" in a message. Thread safe.
std::string ReasonOf(int err);
// ReasonOf in the form a message appends it: " (no space left on device)".
std::string InParens(int err);

}  // namespace zu
