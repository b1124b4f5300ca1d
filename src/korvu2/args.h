#pragma once
// The search program's command line: option reading, help text, settings check and the
// settings map handed to the engine.
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "korvu2/options.h"
#include "zu/cmdargs.h"
#include "zu/settings.h"

namespace korvu2 {

enum class ArgsOutcome { Run, Help, Error };

// Reads the arguments (program path first) into opts and map. Help: fewer than three
// map entries, or -h. Error: an unknown option or -db beside subject files (errText
// holds the message that Bye frames). Writes nothing.
ArgsOutcome ProcessArgs(std::span<const std::string> args, Options& opts, zu::CmdArgsMap& map,
                        std::string& errText);

// The whole help screen: big banner, usage, options and examples.
std::string HelpText(const ProgramTexts& texts);

// The settings check: tests the options in their fixed order and completes the
// derived values (e-value cut, threads, memory cache, running mode, JSmol location,
// PSSM name pattern). False with the reason in msg. The only file it touches is the
// swap file, which it tests without leaving anything behind.
bool CheckSettings(const zu::CmdArgsMap& map, Options& opts, std::string& msg, std::int64_t numProcessors);

// The output guard, after a successful check: -pssm_out, -Sout and -html must not name
// a file the run reads (the query, a subject file, a file of the target database),
// compared by identity (device and inode), so links and other spellings count too. The
// files looked at are the ones the run would write: the four PSSM files, the
// superposition files "Qry-Sbj<n>.pdb" already in the -Sout folder, the pages and
// "sup" files already in the -html folder, and the folders themselves. False with the
// reason in msg; nothing is written.
bool CheckOutputPaths(const Options& opts, std::string& msg);

// The 22 typed settings sent to the engine, from checked options.
zu::SettingsMap BuildSettingsMap(const Options& opts);

// The PSSM name pattern of a -pssm_out value: stem, "-|", extension (the tail from the
// last "." when no "/" follows it).
std::string PssmNamePattern(const std::string& value);
// The stem and the extension of that pattern.
std::pair<std::string, std::string> PssmNameParts(const std::string& value);

// Surrounding white space removed (ASCII and the Unicode spaces); NUL is kept.
std::string TrimUnicodeSpace(std::string_view s);

}  // namespace korvu2
