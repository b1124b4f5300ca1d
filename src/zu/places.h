#pragma once
// Files by what they are rather than by what they are called: a file's identity, where a write to a path lands, and the lock that marks a file as a
// running search's swap file.
//
//   zu::Fd folder;
//   const auto place = zu::ResolveOutputPlace("out", &folder);   // the folder, held open
//   const auto old = zu::ResolveOutputPlaceAt(folder.get(), "Qry-Sbj1.pdb");
//
// Everything here may be called from any thread.
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "zu/fd.h"  // Fd, the folder a resolution hands over

struct stat;
struct flock;

namespace zu {

// A file's identity: its device and inode.
struct FileId {
  std::uint64_t dev = 0, ino = 0;
  auto operator<=>(const FileId&) const = default;
};

FileId IdOf(const struct stat& st);
// The identity of the file at path (links followed); nullopt when there is none.
std::optional<FileId> IdOfPath(const std::string& path);
// The identity of the file open as fd; nullopt when fd < 0 or not open.
std::optional<FileId> IdOfFd(int fd);

// Where a write to a path lands, as the system resolves the path now. A file that
// exists (links followed) is its identity; a path that leads to no file yet (a dangling
// link too) is the identity of the nearest existing folder on its way and the rest of
// the path below it ("sup/Qry.pdb"). Two spellings of one place (links, "..", repeated
// separators, a bind mount of a folder, a hard link) give equal places, and the text of
// the working folder is never needed, so its length does not matter. A trailing
// separator makes the last part a folder, as the system takes it: "f/" of a regular
// file f cannot be resolved (ENOTDIR), and "m/" of a missing m is a place only a folder
// can be made at (a file's open there gives EISDIR).
struct OutputPlace {
  bool exists = false;
  FileId id;            // the file, or the nearest existing folder
  unsigned type = 0;    // S_IFMT bits of the file that exists
  std::string rest;     // below that folder ("" when the file exists)
  bool folderOnly = false;  // missing, and named as a folder ("m/"): no file can be made there
  // One place, however it was named: a folder named "m/" is the place of "m".
  bool operator==(const OutputPlace& other) const {
    return exists == other.exists && id == other.id && rest == other.rest;
  }
  // A write there can replace content: a regular file or a block device, or a file
  // that does not exist yet (it is made as a regular file), unless only a folder can be
  // made there.
  bool Replaceable() const;
};

// True for the S_IFMT bits of a file whose content a write replaces.
bool ReplaceableType(unsigned type);

// The place of path; nullopt when the path cannot be resolved: a loop of links, a part
// on the way that is no folder (also the last one, given with a trailing separator), a
// folder that may not be searched, a name that is too long, a whole path of PATH_MAX
// bytes or more (ENAMETOOLONG, as the system refuses it before any lookup), a working
// folder that cannot be opened. When the place is a folder that exists
// and folder is given, the folder is handed over open (O_PATH), so that names in it
// can be resolved by ResolveOutputPlaceAt without walking the path again. When err is
// given it receives the system's error of the failure (ENOTDIR for a part on the way
// that is no folder, ELOOP for a loop or for more links than the system follows on
// one path, ENOENT for an empty path), 0 on success.
std::optional<OutputPlace> ResolveOutputPlace(const std::string& path, Fd* folder = nullptr, int* err = nullptr);
// The same for a path relative to the folder open as at (AT_FDCWD: the working
// folder); an absolute path starts at the root. One name in the folder costs one call
// whatever the depth of the folder (a link more: its text is walked too, so that the
// links on its way count against the system's limit, as they do in the system's lookup).
std::optional<OutputPlace> ResolveOutputPlaceAt(int at, const std::string& path, Fd* folder = nullptr,
                                                int* err = nullptr);

// The name of place when it is a file that does not exist yet, directly inside folder
// (a folder place that exists or not); nullopt otherwise.
std::optional<std::string> NewNameIn(const OutputPlace& place, const OutputPlace& folder);

// The lock that marks a running search's swap file: an open-file-description write
// lock on one byte reserved for it, far beyond any data a file holds. Nothing else
// takes that byte, and the lock is of its own kind, so a flock, or a lock that another
// program takes with fcntl on its own part of the file, is never taken for a search.
// It belongs to the open file (every duplicate of the descriptor holds it) and ends
// when the last descriptor of that open file is closed.
enum class RunLock {
  Taken,    // the lock is this open file's now
  Held,     // another open file holds it: a running search
  Foreign,  // another program's lock covers the byte (one over the whole file): no
            // run, so the file is used without the lock rather than refused
  Failed,   // the system refused the lock (a file system without locks, an I/O
            // error, a descriptor not open for writing): errno says why
};
// Tried again while a signal interrupts it.
RunLock TakeRunLock(int fd);
// True when an open file other than fd's holds the run lock of fd's file. Takes
// nothing (F_OFD_GETLK), so two checks at once never see each other.
bool RunLockHeld(int fd);
// The same for the file at path, relative to the folder open as at (links followed),
// which is opened for reading without waiting; meant for a regular file (the caller
// knows its type). A path that cannot be opened holds none.
bool RunLockHeldAt(int at, const std::string& path);

// The system calls the tools above make, in one table, so that a test can count them.
struct PlaceCalls {
  int (*openat)(int at, const char* path, int flags, mode_t mode);
  int (*fstatat)(int at, const char* path, struct stat* st, int flags);
  int (*fstat)(int fd, struct stat* st);
  ssize_t (*readlinkat)(int at, const char* path, char* buf, std::size_t size);
  int (*getlk)(int fd, struct flock* lock);  // fcntl F_OFD_GETLK
  int (*setlk)(int fd, struct flock* lock);  // fcntl F_OFD_SETLK
  int (*close)(int fd);
};
PlaceCalls& PlaceSystemCalls();

}  // namespace zu
