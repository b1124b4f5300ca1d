#pragma once
// Which paths are the database's own files, so that neither a subject named on the
// command line nor a file met in an input folder is ever read as a structure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zu/places.h"  // FileId

namespace quarnel {

// True for <db>, <db>.ver or a data file of <db> or <db>-k, by its file name and the
// identity of its folder, so that a link, a bind mount or another spelling of the
// folder hides nothing; for a link or a second name of such a file that exists; and
// for a staging folder of <db> or anything in one, wherever it is. The folder is
// resolved and listed once, so a long list of paths costs one stat or two per path.
class DatabaseFileCheck {
 public:
  explicit DatabaseFileCheck(const std::string& db);
  bool Names(std::string_view path) const;

 private:
  std::optional<zu::FileId> dbDir_;  // the database's folder
  std::string dbBase_;
  std::vector<zu::FileId> ids_;  // of the existing files
};

}  // namespace quarnel
