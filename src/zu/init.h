#pragma once
// Package-wide values and the start-up every main() calls first.
//
// The values are written only at start (ErrMsgLevel also by a front end's main flow
// before any worker exists) and read freely afterwards.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zu {

#ifdef _WIN32
inline const std::string Newline = "\r\n";
inline const std::string PathSeparator = "\\";
#else
inline const std::string Newline = "\n";
inline const std::string PathSeparator = "/";
#endif

// Gives Newline.
inline const std::string& LineBreak() { return Newline; }

// While above 0, ReadFile, WriteFile and FOpen print their error lines on stderr.
inline std::atomic<std::int64_t> ErrMsgLevel{1};

// The process's argument list, program path first (filled by Init).
inline std::vector<std::string> CmdArgs;

// Start-up: copies the arguments into CmdArgs and makes broken pipes an ordinary
// write error (EPIPE) instead of a fatal signal, so a report piped into a reader that
// closes early, or a build whose status lines go to a closed pipe, still finishes its
// files. Call once, first thing in main().
void Init(int argc, char** argv);

}  // namespace zu
