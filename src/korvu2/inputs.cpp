/*
 * Gathers the paths a run reads (the query, each subject pattern's glob matches and the target
 * database's files), keeps those that resolve to a file identity, and sorts them by identity.
 * InputFileIds reduces that list to identities.
 */
#include "korvu2/inputs.h"

#include <algorithm>

#include "tdb/layout.h"
#include "zu/glob.h"
#include "zu/paths.h"

namespace korvu2 {

std::vector<InputFile> InputFiles(const Options& o) {
  std::vector<std::string> paths{o.qryPath};
  for (std::string piece : o.sbjPatterns) {
    if (piece.empty()) continue;
    // A folder becomes a glob of its entries.
    if (zu::Is_Dir(piece)) piece += "/*";
    for (std::string& p : zu::Glob(piece)) paths.push_back(std::move(p));
  }
  if (!o.targetDb.empty()) {
    for (std::string& p : tdb::OldDatabaseFiles(o.targetDb)) paths.push_back(std::move(p));
    paths.push_back(o.targetDb);
    paths.push_back(o.targetDb + ".ver");
  }
  std::vector<InputFile> files;
  for (std::string& p : paths)
    if (const auto id = zu::IdOfPath(p)) files.push_back({*id, std::move(p)});
  // The stable sort keeps paths sharing one identity in gathering order, so the query comes first
  // among them.
  std::stable_sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.id < b.id; });
  return files;
}

std::vector<zu::FileId> InputFileIds(const Options& o) {
  std::vector<zu::FileId> ids;
  for (const InputFile& f : InputFiles(o)) ids.push_back(f.id);
  return ids;
}

}  // namespace korvu2
