/*
 * Turns text for the terminal and for messages: it colours text with ANSI escapes, escapes control
 * bytes, counts and wraps UTF-8 characters, and formats numbers. The regular-expression functions
 * share two helpers. compiled() turns a pattern into an RE2 kept for the whole process and looked
 * up per thread. forEachMatch walks its matches with the empty-match rules, and RegSplit and
 * RegReplace turn the match spans into pieces or replaced text. The printing functions hand
 * finished text to WriteStdout or WriteStderr.
 */
#include "zu/text.h"

#include <re2/re2.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "zu/console.h"
#include "zu/internal.h"  // DecodeUtf8

namespace zu {

// The trailing CR/LF run is left outside the reset, so the colour ends before the line break: code
// "31" with "ok\r\n" gives ESC "[31mok" ESC "[0m\r\n".
std::string ColourText(std::string_view code, std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  std::string out;
  // The fixed escape bytes come to seven (ESC "[", "m", ESC "[0m"), so 8 covers them.
  out.reserve(text.size() + code.size() + 8);
  out += "\x1b[";
  out += code;
  out += 'm';
  out += text.substr(0, end);
  out += "\x1b[0m";
  out += text.substr(end);
  return out;
}

std::string ConsoleText(std::string_view text, bool keepLineEnds) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A CR counts as a line end only when an LF follows it; a lone CR is still escaped. With
    // keepLineEnds, "a\r\nb" stays as it is, while "a\rb" becomes "a\x0Db".
    const bool lineEnd = keepLineEnds && (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
    // The test c < 0x20 takes in the tab (0x09), which is how tabs end up escaped.
    if ((c < 0x20 || c == 0x7F) && !lineEnd) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: the 8-bit controls (CSI among them) some terminals obey.
      escape(c);
      // The pre-increment takes the second byte here, so the loop never looks at it again: the
      // bytes C2 9B come out as the eight characters "\xC2\x9B".
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void CprintText(std::string_view code, std::string_view text) { WriteStdout(ColourText(code, text)); }
void EprintText(std::string_view text) { WriteStderr(text); }
void PrintfText(std::string_view text) { WriteStdout(text); }

namespace {

// Length of the UTF-8 character at s[i]; 1 for a byte that does not start a valid one.
std::size_t utf8Len(std::string_view s, std::size_t i) { return internal::DecodeUtf8(s, i).second; }

// The blank test "^\s+$" on one byte: RE2's \s is [\t\n\f\r ].
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::size_t Utf8CharCount(std::string_view text) {
  std::size_t n = 0;
  // Each step moves on by one whole character, and by at least one byte, so the loop ends: "é" (C3
  // A9) counts as 1.
  for (std::size_t i = 0; i < text.size(); ++n) i += utf8Len(text, i);
  return n;
}

std::string WordWrap(std::string_view text, std::int64_t width, std::string_view brk, bool cut) {
  // The width is compared with the byte length, not the character count. When a text has fewer
  // characters than width but more bytes, it goes through the loop, yet count never reaches width,
  // so nothing is inserted.
  if (width < 1 || static_cast<std::uint64_t>(width) >= text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / static_cast<std::size_t>(width) * brk.size() + 1);
  std::int64_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8Len(text, i);
    // An invalid byte counts as one character and is kept as it is.
    out.append(text.substr(i, n));
    i += n;
    ++count;
    // With no cut, count stays at or above width, so this test repeats at every following
    // character until a blank comes. The break then goes before that blank: "abc def" with width 2
    // gives "abc\n def".
    if (count >= width && i < text.size()) {
      if (!cut && !isBlank(static_cast<unsigned char>(text[i]))) continue;
      out += brk;
      count = 0;
    }
  }
  return out;
}

std::string FormatNumber(double number, int decimals, std::string_view thousands, std::string_view decimal,
                         std::string_view prefix, std::string_view suffix) {
  if (decimals < 0) decimals = 0;
  // The sign is dropped here and written back before the digits, so grouping works on digits only.
  const std::string digits = fmt::format("{:.{}f}", std::fabs(number), decimals);
  std::string body;
  if (!thousands.empty()) {
    const std::size_t dot = digits.find('.');
    const std::string_view ip = std::string_view(digits).substr(0, dot);
    for (std::size_t i = 0; i < ip.size(); ++i) {
      // A separator goes before each digit that has a multiple of three digits after it: "1234567"
      // becomes "1,234,567".
      if (i > 0 && (ip.size() - i) % 3 == 0) body += thousands;
      body += ip[i];
    }
    // With 0 decimals fmt writes no point, so dot is npos and ip is the whole text.
    if (decimals > 0 && dot != std::string::npos) {
      body += decimal;
      body += digits.substr(dot + 1);
    }
  } else {
    // Without thousands, the text keeps fmt's own "." point, and decimal is not used.
    body = digits;
  }
  std::string out(prefix);
  if (number < 0) out += '-';
  out += body;
  out += suffix;
  return out;
}

std::string Number_Format(double number, int decimals) { return FormatNumber(number, decimals, ",", "."); }

int NumDigits(std::int64_t n) {
  // Negating as unsigned keeps INT64_MIN in range, where signed negation would overflow.
  std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  int d = 1;
  while (m >= 10) {
    m /= 10;
    ++d;
  }
  return d;
}

std::string Itoa(std::int64_t n) { return std::to_string(n); }

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;  // an empty text matches everywhere and would never end
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    // The search goes on past the inserted text, so a replacement is never matched again: "aaa"
    // with "a" to "aa" gives six a's.
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

namespace {

// Compiled patterns, kept for the process: callers pass a few fixed patterns. Each
// thread remembers the ones it used, so parallel readers do not meet at the lock.
const RE2& compiled(std::string_view pattern) {
  // These are raw pointers into the process cache. That cache is never deleted and entries are
  // never removed, so the pointers stay valid for the thread's life.
  thread_local std::unordered_map<std::string, const RE2*> local;
  if (auto it = local.find(std::string(pattern)); it != local.end()) return *it->second;
  static std::mutex mu;
  static auto* cache = new std::unordered_map<std::string, std::unique_ptr<RE2>>();
  std::lock_guard lk(mu);
  auto it = cache->find(std::string(pattern));
  if (it == cache->end()) {
    RE2::Options opt;
    opt.set_log_errors(false);
    auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), opt);
    if (!re->ok()) {
      WriteStderr("Error: invalid regular expression " + std::string(pattern) + ": " + re->error() + Newline);
      ExitStatus("", 1);
    }
    it = cache->emplace(std::string(pattern), std::move(re)).first;
  }
  local.emplace(std::string(pattern), it->second.get());
  return *it->second;
}

// Every match [begin, end) in order; an empty match right after a match is skipped,
// and after an empty match the search moves on by one character.
template <class F>
void forEachMatch(const RE2& re, std::string_view text, std::int64_t limit, F&& f) {
  const re2::StringPiece sp(text.data(), text.size());
  std::size_t pos = 0;
  std::int64_t prevEnd = -1;
  std::int64_t found = 0;
  // pos may equal the size, so an empty match at the very end can still be found.
  while ((limit < 0 || found < limit) && pos <= text.size()) {
    re2::StringPiece m;
    if (!re.Match(sp, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
    const auto b = static_cast<std::size_t>(m.data() - text.data());
    const std::size_t e = b + m.size();
    bool accept = true;
    // For the pattern "x*" on "ax", the empty match at 0 is kept and [1,2) matches. The empty
    // match at 2 is then dropped, since it touches prevEnd 2.
    if (e == pos && m.empty()) {
      if (static_cast<std::int64_t>(b) == prevEnd) accept = false;
      // At the end of the text, adding 1 pushes pos past the size and ends the loop.
      pos += pos < text.size() ? utf8Len(text, pos) : 1;
    } else {
      pos = e;
    }
    prevEnd = static_cast<std::int64_t>(e);
    if (accept) {
      f(b, e);
      ++found;
    }
  }
}

}  // namespace

std::vector<std::string> RegSplit(std::string_view text, std::string_view pattern, std::int64_t count) {
  if (count == 0) return {};
  const RE2& re = compiled(pattern);
  // This check comes after compiled(), so a malformed pattern ends the program even for an empty
  // text.
  if (text.empty()) return {std::string()};  // whatever the pattern
  std::vector<std::string> out;
  std::size_t beg = 0, end = 0;
  bool stop = false;
  forEachMatch(re, text, count, [&](std::size_t b, std::size_t e) {
    if (stop) return;
    // forEachMatch limits matches, not pieces, and an empty match at 0 makes no piece, so the
    // piece count is checked here. "a,b,c" with "," and count 2 gives "a" and "b,c".
    if (count > 0 && static_cast<std::int64_t>(out.size()) == count - 1) {
      stop = true;
      return;
    }
    end = b;
    // An empty match at 0 makes no leading empty piece: "ab" split by "" gives "a" and "b".
    if (e != 0) out.emplace_back(text.substr(beg, end - beg));
    beg = e;
  });
  // A trailing piece is added unless the last match began at the end: "a," split by "," gives "a"
  // and "".
  if (end != text.size()) out.emplace_back(text.substr(beg));
  return out;
}

std::string RegReplace(std::string_view text, std::string_view pattern, std::string_view replacement) {
  const RE2& re = compiled(pattern);
  std::string out;
  std::size_t last = 0;
  forEachMatch(re, text, -1, [&](std::size_t b, std::size_t e) {
    out.append(text.substr(last, b - last));
    out.append(replacement);
    last = e;
  });
  out.append(text.substr(last));
  return out;
}

std::string SubStr(std::string_view s, std::int64_t start, std::int64_t length) {
  const auto n = static_cast<std::int64_t>(s.size());
  if (n == 0 || length <= 0) return "";
  if (start < 0) start += n;
  if (start < 0) start = 0;  // outside the contract; clamp rather than read before the text
  if (start >= n) return "";
  // Comparing against n - start avoids overflowing start + length: "hello" with -3 and 10 gives
  // "llo".
  const std::int64_t end = length > n - start ? n : start + length;
  return std::string(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::vector<std::string> StrSliceUnique(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  // The views point into list, which outlives the set.
  std::unordered_set<std::string_view> seen;
  out.reserve(list.size());
  for (const std::string& s : list) {
    if (seen.insert(s).second) out.push_back(s);
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  // The range \t..\r covers tab, LF, VT, FF and CR.
  auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::int64_t BytesCount(std::span<const std::uint8_t> s, std::uint8_t b) {
  std::int64_t n = 0;
  for (std::uint8_t c : s) n += (c == b);
  return n;
}

}  // namespace zu
