#pragma once
// Command lines and texts as the front-end tests take them apart.
#include <initializer_list>
#include <string>
#include <vector>

#include "korvu2/options.h"
#include "zu/cmdargs.h"

namespace korvu2::cmdline {

// The program's arguments behind its own path.
inline std::vector<std::string> argv(std::initializer_list<std::string> a) {
  std::vector<std::string> v{"./korvu2"};
  v.insert(v.end(), a.begin(), a.end());
  return v;
}

struct Parsed {
  ArgsOutcome outcome;
  Options opts;
  zu::CmdArgsMap map;
  std::string err;
};

inline Parsed parse(std::initializer_list<std::string> a) {
  Parsed p;
  const auto args = argv(a);
  p.outcome = ProcessArgs(args, p.opts, p.map, p.err);
  return p;
}

// A text's lines, split at LF; the part after the last LF is the last line.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace korvu2::cmdline
