#pragma once
// A whole search run inside the test process, through RunSearch, with its report and
// its standard-error text caught: for runs that need a seam of the engine set.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvu2/run.h"
#include "zu/cmdargs.h"
#include "zu/timeutil.h"
#include "zu/writer.h"

namespace korvu2::in_process {

// The bytes a Writer hands it, kept as text.
class StringSink final : public zu::Sink {
 public:
  zu::WriteResult Write(std::span<const std::uint8_t> data) override {
    text.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {static_cast<std::int64_t>(data.size()), {}};
  }
  std::string text;
};

inline const ProgramTexts& Texts() {
  static const ProgramTexts t = MakeProgramTexts("0.1.0", "2026-01-02");
  return t;
}

struct Ran {
  int status = -1;
  std::string out, err, msg;  // the report (running time masked), standard error, refusal
};

// The run of the arguments behind the program's path, on 2 processors.
inline Ran Run(const std::vector<std::string>& args) {
  std::vector<std::string> a{"./korvu2"};
  a.insert(a.end(), args.begin(), args.end());
  Options o;
  zu::CmdArgsMap map;
  Ran r;
  EXPECT_EQ(ProcessArgs(a, o, map, r.msg), ArgsOutcome::Run) << r.msg;
  StringSink sink;
  zu::Writer w(&sink);
  ReportIO io;
  io.out = &w;
  io.err = [&r](std::string_view s) { r.err += s; };
  r.status = RunSearch(map, o, Texts(), zu::Nanotime(), io, 2, r.msg);
  w.Flush();
  r.out = sink.text;
  const std::size_t at = r.out.rfind("Running time: ");
  const std::size_t end = r.out.find(" sec", at);
  if (at != std::string::npos && end != std::string::npos) r.out.replace(at, end - at, "Running time: T");
  return r;
}

}  // namespace korvu2::in_process
