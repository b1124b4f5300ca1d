#pragma once
// The system's reason for an error, as a message words it.
#include <string>

namespace zu {

// The system's error text of err, lower case first ("no space left on device", but
// "RFS specific error" keeps its capitals), for "(...)" in a message. Thread safe.
std::string ReasonOf(int err);
// ReasonOf in the form a message appends it: " (no space left on device)".
std::string InParens(int err);

}  // namespace zu
