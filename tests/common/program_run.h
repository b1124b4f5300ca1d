#pragma once
// Whole-program test helpers: running a command line with its output caught, masking
// the running time, matching the output, listing a folder's tree.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "common/temp_dir.h"

namespace korvu_test {

struct RunResult {
  int status = -1;  // the exit status; -1 when the shell did not exit normally
  std::string out, err;
};

// Runs a shell command line; its standard output and error are caught in two files of
// captureDir, removed afterwards.
inline RunResult Run(const std::string& cmd, const std::string& captureDir) {
  const std::string o = captureDir + "/.stdout", e = captureDir + "/.stderr";
  const int rc = std::system((cmd + " > '" + o + "' 2> '" + e + "'").c_str());
  RunResult r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = ReadAll(o);
  r.err = ReadAll(e);
  std::remove(o.c_str());
  std::remove(e.c_str());
  return r;
}

// The running-time line's figure replaced by "T", so two runs compare equal.
inline std::string MaskRunningTime(const std::string& s) {
  return std::regex_replace(s, std::regex("Running time: [0-9]+\\.[0-9]{4} sec"), "Running time: T sec");
}

// got is want exactly; or begins with it when want ends in "..."; or ends with it when
// want starts with "...".
inline void ExpectOutput(const std::string& got, const std::string& want) {
  if (want.size() > 3 && want.substr(want.size() - 3) == "...") {
    EXPECT_EQ(got.rfind(want.substr(0, want.size() - 3), 0), 0u) << got;
  } else if (want.rfind("...", 0) == 0) {
    const std::string tail = want.substr(3);
    EXPECT_GE(got.size(), tail.size()) << got;
    if (got.size() >= tail.size()) {
      EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << got;
    }
  } else {
    EXPECT_EQ(got, want);
  }
}

// Every path below root (relative), folders included; empty when root does not exist.
inline std::set<std::string> Tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::set<std::string> s;
  if (!fs::exists(root)) return s;
  for (const auto& e : fs::recursive_directory_iterator(root)) s.insert(fs::relative(e.path(), root).string());
  return s;
}

}  // namespace korvu_test
