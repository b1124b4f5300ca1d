/*
 * Turns a StagingStatus into the one message a failed staging shows: a sentence for its fault
 * kind, with the path and the system's reason where the kind has them, and, for kinds that can
 * come after moves began, a further sentence on how their undo ended.
 */
#include "quarnel/staging_status.h"

#include "zu/reason.h"

namespace quarnel {
namespace {

// The database's folder as a message names it: "./" for the working folder.
std::string shownFolder(const std::string& folder) {
  // Empty or "." stands for the working folder; any other folder gets one trailing "/" only if it
  // lacks it, so "db" shows as "db/" and "db/" stays.
  if (folder.empty() || folder == ".") return "./";
  return folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

std::string StagingFailureText(const StagingStatus& s, std::string_view db) {
  using F = StagingFault;
  const std::string& p = s.path;
  const std::string why = zu::InParens(s.err);
  const std::string base = "Error: Cannot create the database";
  std::string t;
  // Kinds that return here never get an undo sentence; Unreadable and Interrupted through
  // NotMarked build t and break to the switch below, which appends one.
  switch (s.kind) {
    case F::None: return {};
    case F::FolderUnopened: return base + why + " - " + shownFolder(p);
    case F::LockRefused: return "Error: Cannot lock the database's folder " + p + why + ".";
    case F::FolderUnlisted: return "Error: Cannot list the database's folder " + p + why + ".";
    case F::NotPutBack:
      return "Error: A build of " + std::string(db) + " that ended early left files of the previous database in " + p +
             "/, and they could not be put back (" + s.detail + (s.err ? ": " + zu::ReasonOf(s.err) : std::string()) +
             "). Nothing was removed.";
    case F::NameIsFolder: return base + " (the name is a folder).";
    case F::PathTooLong: return base + " (the path of its staging folder would be longer than the system allows).";
    case F::NotCreated: return base + why + " - " + shownFolder(p);
    case F::NotStaged: return "The database was not staged.";
    case F::Unreadable:
      t = "The database " + std::string(db) + " does not read as it was written: " + p + why + ".";
      break;
    case F::NothingStaged: return "Failed to save some subject structures.";
    case F::ReplacesDatabase: return "Error: The sub-database " + p + " would replace a database of that name.";
    case F::Interrupted: t = "The build was interrupted."; break;
    case F::FileNotWritten: t = "Failed to write the database file: " + p + why; break;
    case F::MovesNotRecorded: t = "Failed to record the moves of the database files: " + p + why; break;
    case F::NotMovedIn: t = "Failed to move the database file into place: " + p + why; break;
    case F::NotMovedAside: t = "Failed to move the old database file aside: " + p + why; break;
    case F::NotAsWritten: t = "The database " + std::string(db) + " does not read as it was written."; break;
    case F::NotMarked:
      t = "Failed to mark the moves of the database files complete: " + p + why;
      // A take-back that failed too is added, closed by ";" before any undo sentence.
      if (s.detailErr != 0) t += ", nor to take the mark back" + zu::InParens(s.detailErr) + ";";
      break;
  }
  // Each fixed undo sentence starts with a space, as it follows t; None leaves t as it is.
  switch (s.undo) {
    case StagingUndo::None: break;
    case StagingUndo::Stood: t += " The previous database stands as it was."; break;
    case StagingUndo::Unsynced:
      t += " The previous database is back in place, but its moves back could not be synced (" + s.undoPath + ": " +
           zu::ReasonOf(s.undoErr) + "); the next build of " + std::string(db) + " finishes them.";
      break;
    case StagingUndo::LeftOver: t += s.leftOver; break;
  }
  return t;
}

}  // namespace quarnel
