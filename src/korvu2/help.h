#pragma once
// The search program's help screen.
#include <string>

#include "korvu2/texts.h"

namespace korvu2 {

// The whole help screen: big banner, usage, options (each with the kind and the default
// of the option table) and examples.
std::string HelpText(const ProgramTexts& texts);

}  // namespace korvu2
