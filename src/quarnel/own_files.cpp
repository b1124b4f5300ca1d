#include "quarnel/own_files.h"

#include <algorithm>

#include "quarnel/db_staging.h"  // StagingPrefix, IsStagingFolderOf
#include "tdb/layout.h"
#include "zu/paths.h"
#include "zu/places.h"  // IdOfPath

namespace quarnel {

DatabaseFileCheck::DatabaseFileCheck(const std::string& db) {
  const auto [folder, base] = zu::FolderAndName(db);
  dbBase_ = base;
  dbDir_ = zu::IdOfPath(zu::FolderPart(db));
  if (dbBase_.empty() || !dbDir_) return;
  // Any file that this build or a later one may write, not only an older database's.
  std::vector<std::string> outputs{db, db + ".ver"};
  for (const std::string& name : zu::FolderNames(folder))
    if (tdb::IsSubDbFileName(name, dbBase_)) outputs.push_back(folder + name);
  for (const std::string& o : outputs)
    if (const std::optional<zu::FileId> id = zu::IdOfPath(o)) ids_.push_back(*id);
}

bool DatabaseFileCheck::Names(std::string_view path) const {
  if (dbBase_.empty() || !dbDir_) return false;
  // A staging folder of this database, and anything in one: by its owner file, not by
  // its name alone (a folder of inputs may carry the name).
  const std::string staging = StagingPrefix(dbBase_);
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (path.substr(at, end - at).substr(0, staging.size()) == staging &&
        IsStagingFolderOf(std::string(path.substr(0, end)), dbBase_))
      return true;
    at = end + 1;
  }
  const std::string p(path);
  if (tdb::IsDatabaseFileName(zu::FolderAndName(p).second, dbBase_) && zu::IdOfPath(zu::FolderPart(p)) == dbDir_)
    return true;
  // A link or a second name of an existing database file.
  if (ids_.empty()) return false;
  const std::optional<zu::FileId> id = zu::IdOfPath(p);
  return id && std::find(ids_.begin(), ids_.end(), *id) != ids_.end();
}

}  // namespace quarnel
