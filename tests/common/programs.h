#pragma once
// The paths of the two programs of this build, for the whole-program tests.
#include <string>

namespace korvu_test {

inline const std::string& Korvu2Program() {
  static const std::string path = std::string(KORVU_BIN_DIR) + "/apps/korvu2/korvu2";
  return path;
}

inline const std::string& QuarnelProgram() {
  static const std::string path = std::string(KORVU_BIN_DIR) + "/apps/quarnel/quarnel";
  return path;
}

}  // namespace korvu_test
