/*
 * Holds a run's error text; every read and write takes mu_, so workers may append at the same
 * time.
 */
#include "tdb/errlog.h"

#include "zu/init.h"  // Newline

namespace tdb {

void ErrLog::Append(std::string_view line) {
  std::lock_guard lock(mu_);
  // The line end goes only between lines: appending "a" then "b" gives "a", line end, "b".
  if (!text_.empty()) text_.append(zu::Newline);
  text_.append(line);
}

void ErrLog::Set(std::string text) {
  std::lock_guard lock(mu_);
  text_ = std::move(text);
}

std::string ErrLog::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

bool ErrLog::Empty() const {
  std::lock_guard lock(mu_);
  return text_.empty();
}

}  // namespace tdb
