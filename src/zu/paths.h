#pragma once
// Paths: their text, what is there, and folders and their names.
//
// Everything here may be called from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zu {

// Absolute path with ".", "..", empty components and symbolic links (as many as the
// system follows on one path: 40) resolved and trailing separators removed; "" on any
// failure. The components are resolved in order, as the system opens the path: a
// relative path starts at the working folder, and ".." after a link leads to the
// parent of what the link names.
// Every component followed by another must be a folder. A path that resolves to the
// root gives "/".
// The working folder is named however deep it lies, and no resolved path is bounded by
// PATH_MAX: each component is looked up from the folder before it, held open. The path
// given is, as the system bounds it: one of PATH_MAX bytes or more fails.
std::string RealPath(const std::string& path);

// The path of the working folder, however long: 0, or the system's error when it cannot
// be named (ENOENT once it was removed, or where it lies outside the root; EACCES where
// a folder above it may not be read).
int WorkingFolder(std::string& path);

// A path made absolute as the system resolves it, for a file that may not exist yet.
struct AbsolutePathResult {
  std::string path;            // "" on failure
  int err = 0;                 // the system's error on failure
  bool workingFolder = false;  // the failure was in naming the working folder
};
// RealPath's resolution as far as the path exists, then the rest below its longest
// existing beginning cleaned by its text (nothing there is a link yet, so "a/.."
// cancels "a"): where the path leads once its missing folders are made. A link that
// leads to no file is followed by its text. Fails where the system refuses a part on
// the way (EACCES, ELOOP, ENOTDIR for a file where a folder must be, ENAMETOOLONG),
// where it refuses the path itself (ENAMETOOLONG for PATH_MAX bytes or more), or where
// the working folder of a relative path cannot be named.
AbsolutePathResult AbsolutePath(const std::string& path);

// A path holding a NUL byte names no file: the system would see it cut at that byte,
// so it would name another one.
bool NamesNoFile(std::string_view path);
bool Exists(const std::string& path);             // anything there (a link itself, not followed)
// The system's error when the path leads to nothing (links followed, or with
// followLinks false the link itself); 0 when something is there, ENOENT for a path that
// names no file.
int LookupError(const std::string& path, bool followLinks = true);
// True for an error that says only that nothing is at the path (ENOENT, ENOTDIR), not
// why it could not be looked at.
bool IsAbsence(int err);
// What a "not found" message adds for err: nothing for 0 or IsAbsence; else the
// system's reason, " (file name too long)".
std::string NotFoundReason(int err);
std::int64_t FileSize(const std::string& path);  // links followed; 0 when unknown
bool Is_File(const std::string& path);            // regular file (links followed)
bool Is_Dir(const std::string& path);             // directory (links followed)
// Creates one directory level (0755) only when the path does not exist.
bool MkDir(const std::string& path);
// One directory level made where there is none; true when the path is a folder
// afterwards.
bool Is_WritableDir(const std::string& path);
// Is_WritableDir with the reason: 0 when the path is a folder afterwards, else the
// system's error of making it (EEXIST when something else is there; EINVAL for a path
// that names no file).
int MakeFolder(const std::string& path);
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

// Last element of a path (trailing separators ignored); the suffix is cut off when
// the element ends with it.
std::string Basename(std::string_view path, std::string_view suffix = {});

// Extension of the last path element from its last ".", dot included; "" if none.
std::string Ext(std::string_view path);

// (folder up to and including its last "/", name, extension with its dot).
std::tuple<std::string, std::string, std::string> SplitPath(std::string_view path);

// Path join, cleaned by its text: "." and doubled or trailing separators dropped, which
// leaves a folder's path naming that folder. ".." stays (but for "/.." at the root):
// the component before it may be a link, so folding the two away could name another
// file.
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view path);

}  // namespace zu
