#pragma once
// What a step of a staging (quarnel/db_staging.h) ends with: a kind the caller can tell
// apart, the path it names and the system's error, turned into the message in one place
// (StagingFailureText). The paths are kept as they are; the console escapes the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel {

enum class StagingFault : std::uint8_t {
  None,
  FolderUnopened,    // the database's folder (path) cannot be opened for its lock (err)
  LockRefused,       // the system refuses the lock of the folder (path, err)
  FolderUnlisted,    // the database's folder cannot be listed for the recovery (path, err)
  NotPutBack,        // a staging folder (path) whose files cannot be put back: detail is
                     // the file or why, err its system error or 0
  NameIsFolder,      // the database's name is a folder
  PathTooLong,       // the staging folder's paths would be longer than the system allows
  NotCreated,        // the staging folder or one of its first files cannot be made in the
                     // database's folder (path, err)
  NotStaged,         // a commit without a staging
  Unreadable,        // a folder the commit lists cannot be listed (path, err)
  NothingStaged,     // the build staged no <db>
  ReplacesDatabase,  // a new sub-database (path) would replace a database of its own
  Interrupted,       // an ending signal stopped the moves
  FileNotWritten,    // a new file's sync failed (path, err)
  MovesNotRecorded,  // the journal or a sync before the first move failed (path, err)
  NotMovedIn,        // path: where the new file was to go
  NotMovedAside,     // path: the old file
  NotAsWritten,      // a search would not read the database just moved into place
  NotMarked,         // the complete mark or a sync before it failed (path, err); detailErr:
                     // the mark could not be taken back either
};

// After a commit that failed: how its undo ended.
enum class StagingUndo : std::uint8_t {
  None,      // no moves made, or not a commit
  Stood,     // undone whole after an ending signal
  Unsynced,  // undone whole, but its syncs failed (undoPath, undoErr)
  LeftOver,  // not whole: leftOver says which files stay where
};

struct StagingStatus {
  StagingFault kind = StagingFault::None;
  std::string path;
  int err = 0;
  std::string detail;
  int detailErr = 0;
  StagingUndo undo = StagingUndo::None;
  std::string undoPath;
  int undoErr = 0;
  std::string leftOver;  // LeftOverText's sentence

  bool ok() const { return kind == StagingFault::None; }
  static StagingStatus Of(StagingFault kind, std::string path = {}, int err = 0) {
    StagingStatus s;
    s.kind = kind;
    s.path = std::move(path);
    s.err = err;
    return s;
  }
};

// The message of s for the database db (empty when s is ok), the paths as they are:
// the console escapes it (zu::ConsoleText), once.
std::string StagingFailureText(const StagingStatus& s, std::string_view db);

}  // namespace quarnel
