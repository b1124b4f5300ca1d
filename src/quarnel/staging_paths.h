#pragma once
// Every path of one staging folder, spelled here alone: the folder of the database it
// stages, the staging folder itself, new/ and old/, and its own small files.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel {

// The names inside a staging folder. The removal in a signal handler reads these as
// they are, so they stay plain character arrays.
inline constexpr char kNewFolder[] = "new";
inline constexpr char kOldFolder[] = "old";
inline constexpr char kOwnerFile[] = "owner";
inline constexpr char kJournalFile[] = "moves";
inline constexpr char kCompleteFile[] = "complete";

struct StagingPaths {
  StagingPaths() = default;
  // folder: the database's (with its "/", or empty); dir: the staging folder (no "/").
  StagingPaths(std::string folderOfDb, std::string stagingDir)
      : folder(std::move(folderOfDb)),
        dir(std::move(stagingDir)),
        newDir(dir + "/" + kNewFolder + "/"),
        oldDir(dir + "/" + kOldFolder + "/"),
        owner(dir + "/" + kOwnerFile),
        journal(dir + "/" + kJournalFile),
        complete(dir + "/" + kCompleteFile) {}
  // Only the staging folder's own paths, for checks that need no database folder.
  explicit StagingPaths(std::string stagingDir) : StagingPaths(std::string(), std::move(stagingDir)) {}

  std::string folder;          // the database's folder, with its "/" (or empty)
  std::string dir;             // the staging folder
  std::string newDir, oldDir;  // with their "/"
  std::string owner, journal, complete;

  // new/ and old/ without their "/", as they are made.
  std::string NewFolder() const { return newDir.substr(0, newDir.size() - 1); }
  std::string OldFolder() const { return oldDir.substr(0, oldDir.size() - 1); }
};

// What the path of a file in new/ adds to the staging folder's: "/new/".
inline constexpr std::size_t kNewFolderPart = std::string_view(kNewFolder).size() + 2;

}  // namespace quarnel
