#include "zu/glob.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "zu/internal.h"  // DecodeUtf8
#include "zu/paths.h"     // ListFolder, JoinPath, LookupError, IsAbsence

namespace zu {

namespace {

bool isMeta(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

using internal::DecodeUtf8;

// Matches one class "[...]" at pattern position i against character c. Sets i past
// the class. nullopt when the class is malformed.
std::optional<bool> matchClass(std::string_view pat, std::size_t& i, char32_t c) {
  ++i;  // '['
  bool negate = false;
  if (i < pat.size() && pat[i] == '^') {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  for (;;) {
    if (i >= pat.size()) return std::nullopt;
    if (pat[i] == ']' && !first) {
      ++i;
      break;
    }
    first = false;
    auto readChar = [&](char32_t& out) -> bool {
      if (i >= pat.size() || pat[i] == '-' || pat[i] == ']') return false;
      if (pat[i] == '\\') {
        ++i;
        if (i >= pat.size()) return false;
      }
      auto [cp, n] = DecodeUtf8(pat, i);
      out = cp;
      i += n;
      return true;
    };
    char32_t lo, hi;
    if (!readChar(lo)) return std::nullopt;
    hi = lo;
    if (i < pat.size() && pat[i] == '-') {
      ++i;
      if (!readChar(hi)) return std::nullopt;
    }
    if (lo <= c && c <= hi) matched = true;
  }
  return matched != negate;
}

// Checks that the pattern is well formed (classes closed, no trailing escape).
bool validPattern(std::string_view pat) {
  for (std::size_t i = 0; i < pat.size();) {
    if (pat[i] == '\\') {
      if (i + 1 >= pat.size()) return false;
      i += 2;
    } else if (pat[i] == '[') {
      if (!matchClass(pat, i, 0).has_value()) return false;
    } else {
      ++i;
    }
  }
  return true;
}

// Whole-name match of one path component: "*" any run of characters, "?" one
// character (UTF-8), "[...]" a class of characters, "\\" escapes.
bool matchName(std::string_view pat, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size()) {
      const char pc = pat[p];
      if (pc == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      const auto [cp, len] = DecodeUtf8(name, n);
      if (pc == '?') {
        ++p;
        n += len;
        continue;
      }
      if (pc == '[') {
        std::size_t q = p;
        if (matchClass(pat, q, cp).value_or(false)) {
          p = q;
          n += len;
          continue;
        }
      } else {
        char lit = pc;
        std::size_t q = p + 1;
        if (pc == '\\' && p + 1 < pat.size()) {
          lit = pat[p + 1];
          q = p + 2;
        }
        if (lit == name[n]) {
          p = q;
          ++n;
          continue;
        }
      }
    }
    if (starP != std::string_view::npos) {
      p = starP;
      starN += DecodeUtf8(name, starN).second;
      n = starN;
      continue;
    }
    return false;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// The first error of the system met on the way, but for a path where nothing is.
void note(int* err, int e) {
  if (*err == 0 && !IsAbsence(e)) *err = e;
}

// The names in dir that match pat, each joined to dir as found: "L/.." stays, as L may
// be a link, so the path names the file that was listed.
void globDir(const std::string& dir, std::string_view pat, std::vector<std::string>& out, int* err) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return note(err, errno);
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> names;
  if (const int e = ListFolder(dir, names); e != 0) return note(err, e);
  for (const std::string& name : names) {
    if (matchName(pat, name)) out.push_back(JoinPath(dir, name));
  }
}

std::vector<std::string> globImpl(const std::string& pattern, int* err) {
  std::vector<std::string> out;
  if (!HasGlobMeta(pattern)) {
    if (const int e = LookupError(pattern, false); e == 0) out.push_back(pattern);
    else note(err, e);
    return out;
  }
  const std::size_t slash = pattern.rfind('/');
  const std::string file = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  // The folder part without its trailing separators ("." when empty).
  std::string_view dv = slash == std::string::npos ? std::string_view(".") : std::string_view(pattern).substr(0, slash + 1);
  while (dv.size() > 1 && dv.back() == '/') dv.remove_suffix(1);
  const std::string dir(dv);
  if (!HasGlobMeta(dir) || Is_Dir(dir)) {  // a folder that exists is itself, as above
    globDir(dir, file, out, err);
    return out;
  }
  for (const std::string& d : globImpl(dir, err)) globDir(d, file, out, err);
  return out;
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view name) {
  return validPattern(pattern) && matchName(pattern, name);
}

bool HasGlobMeta(std::string_view pattern) {
  return std::any_of(pattern.begin(), pattern.end(), isMeta);
}

std::vector<std::string> Glob(const std::string& pattern) {
  int err = 0;
  return Glob(pattern, err);
}

std::vector<std::string> Glob(const std::string& pattern, int& err) {
  err = 0;
  if (NamesNoFile(pattern)) return {};
  // A path that exists is itself, even when its name holds pattern bytes ("x[1].pdb").
  const int e = LookupError(pattern, false);
  if (e == 0) return {pattern};
  std::vector<std::string> out;
  if (!HasGlobMeta(pattern) || !validPattern(pattern)) {
    note(&err, e);  // the path itself is all there is to look for
  } else {
    out = globImpl(pattern, &err);
  }
  if (!out.empty()) err = 0;
  return out;
}

}  // namespace zu
