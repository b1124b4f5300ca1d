#pragma once
// The settings check of the search program's options and the settings map it hands to
// the engine.
#include <cstdint>
#include <string>

#include "korvu2/options.h"
#include "zu/cmdargs.h"
#include "zu/settings.h"

namespace korvu2 {

// The settings check: tests the options in their fixed order and completes the
// derived values (e-value cut, threads, memory cache, running mode, JSmol location,
// PSSM name pattern). False with the reason in msg. It touches no file (the output
// paths and the swap file are tested by CheckOutputPaths).
bool CheckSettings(const zu::CmdArgsMap& map, Options& opts, std::string& msg, std::int64_t numProcessors);

// The 22 typed settings sent to the engine, from checked options: each option of the
// table that names a setting, and the two derived ones (keeping_sbjCAs, making_pssm).
zu::SettingsMap BuildSettingsMap(const Options& opts);

}  // namespace korvu2
