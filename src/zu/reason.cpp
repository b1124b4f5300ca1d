#include "zu/reason.h"

#include <cstring>

#include "zu/internal.h"

namespace zu {

namespace internal {

std::string ErrnoText(int e) {
  // strerror is not thread safe; the GNU strerror_r returns its text.
  char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return strerror_r(e, buf, sizeof buf);
#else
  if (strerror_r(e, buf, sizeof buf) != 0) return "error " + std::to_string(e);
  return buf;
#endif
}


}  // namespace internal

std::string ReasonOf(int err) {
  std::string r = internal::ErrnoText(err);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z'))
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

std::string InParens(int err) { return " (" + ReasonOf(err) + ")"; }

}  // namespace zu
