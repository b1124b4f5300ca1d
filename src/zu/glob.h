#pragma once
// Paths matching a pattern.
#include <string>
#include <string_view>
#include <vector>

namespace zu {

// Paths matching a pattern ("*", "?", "[...]" in any component), names in byte order
// within each directory. A pattern that names an existing path gives itself, wildcards
// or not ("x[1].pdb" is that file); so does a folder part that names an existing folder.
// Otherwise a malformed pattern, or no match, gives an empty list. "*" also matches
// names that start with a dot. Thread safe.
std::vector<std::string> Glob(const std::string& pattern);
// The same; when nothing matches, err is the system's error that kept a path from being
// looked at (a name too long, a folder that may not be listed), 0 when nothing is there.
std::vector<std::string> Glob(const std::string& pattern, int& err);
// Glob's match of one name against one pattern component; false when malformed.
bool GlobMatch(std::string_view pattern, std::string_view name);
// True when the text holds a byte special to Glob ("*", "?", "[" or "\\").
bool HasGlobMeta(std::string_view pattern);

}  // namespace zu
