#pragma once
// Text helpers: coloured text, standard-error printing, word wrapping, grouped
// number text, regular-expression split and replace, and small text functions.
// Everything here is thread safe.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zu/bytes.h"
#include "zu/init.h"
#include "zu/print.h"

namespace zu {

// ESC "[" code "m" + text without its trailing CR/LF run + ESC "[0m" + that run.
std::string ColourText(std::string_view code, std::string_view text);

// The values in the simple layout, coloured.
template <class... A>
std::string Csprint(std::string_view code, const A&... a) {
  return ColourText(code, Sprint(a...));
}
// printf-style formatting ({fmt} syntax, checked at compile time), coloured.
template <class... A>
std::string Csprintf(std::string_view code, fmt::format_string<A...> f, A&&... a) {
  return ColourText(code, fmt::format(f, std::forward<A>(a)...));
}

// printf-style formatting to a text ({fmt} syntax). For the value printer's default
// form of a value (shortest float text, "1e+06") use Sprint, then pad with fmt.
template <class... A>
std::string Sprintf(fmt::format_string<A...> f, A&&... a) {
  return fmt::format(f, std::forward<A>(a)...);
}

// Writes Csprint's text to standard output, unbuffered, in one write.
void CprintText(std::string_view code, std::string_view text);
template <class... A>
void Cprint(std::string_view code, const A&... a) {
  CprintText(code, Sprint(a...));
}

// Formatted text to standard error in one write; not gated by ErrMsgLevel.
void EprintText(std::string_view text);
template <class... A>
void Eprintf(fmt::format_string<A...> f, A&&... a) {
  EprintText(fmt::format(f, std::forward<A>(a)...));
}
// Formatted text to standard output in one write (not through StdoutWriter).
void PrintfText(std::string_view text);
template <class... A>
void Printf(fmt::format_string<A...> f, A&&... a) {
  PrintfText(fmt::format(f, std::forward<A>(a)...));
}

// Number of UTF-8 characters of the text; a byte that does not start a valid one counts
// as one character.
std::size_t Utf8CharCount(std::string_view text);

// Breaks the text after every width characters (UTF-8; an invalid byte counts as one
// character). Without cut a break waits for a blank to follow. No break after the
// last character; width < 1 or >= the byte length gives the text unchanged.
std::string WordWrap(std::string_view text, std::int64_t width, std::string_view brk = Newline,
                     bool cut = false);

// |number| with exactly `decimals` digits after the point, integer digits grouped by
// threes with `thousands`, then `decimal` and the fraction; "-" between prefix and
// digits for a negative number. An empty `thousands` leaves the digits ungrouped.
std::string FormatNumber(double number, int decimals, std::string_view thousands = ",",
                         std::string_view decimal = ".", std::string_view prefix = "",
                         std::string_view suffix = "");
// FormatNumber with "," and ".".
std::string Number_Format(double number, int decimals);

// Decimal digits of n, 1 for 0, the sign not counted.
int NumDigits(std::int64_t n);
// Decimal text of an integer.
std::string Itoa(std::int64_t n);

// Pieces of the text between the matches of an RE2 pattern, empty pieces kept; at
// most count pieces (the last holds the rest) when count >= 0; count 0 gives none.
// A malformed pattern ends the program (callers pass fixed patterns).
std::vector<std::string> RegSplit(std::string_view text, std::string_view pattern, std::int64_t count = -1);
// Every match replaced by the replacement, taken literally.
std::string RegReplace(std::string_view text, std::string_view pattern, std::string_view replacement);
// Every occurrence of from in s replaced by to, left to right, in place; an empty from
// leaves s unchanged.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to);

// At most length bytes from start (negative start counts from the end); "" when the
// text is empty, length <= 0 or start is beyond the last byte.
std::string SubStr(std::string_view s, std::int64_t start, std::int64_t length);
// Later repeats removed, first occurrences kept in order.
std::vector<std::string> StrSliceUnique(const std::vector<std::string>& list);
// True when the text form of x occurs in s.
inline bool StrContains(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }
template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view>)
bool StrContains(std::string_view s, const T& x) { return StrContains(s, std::string_view(String(x))); }

// The blank test of WordWrap ("^\s+$" on one byte): space, tab, LF, FF or CR.
inline bool IsBlankByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Blanks removed at both ends (ASCII white space; NUL is not white space).
std::string_view TrimSpace(std::string_view s);

// Console text of outside bytes: names, paths and file contents never reach the terminal
// raw, so an escape sequence in a file name cannot clear the screen, move the cursor or
// hide a line. Every control byte is written as "\xHH" (upper-case hex): bytes below
// 0x20, 0x7F and the UTF-8 forms of U+0080..U+009F (two bytes, both shown). Tabs are
// escaped too, since the quick list parts its fields with them. With keepLineEnds the
// line feed (and the CR of a CR LF pair) stays, for texts that hold several lines of their
// own. Everything else, UTF-8 or not, is unchanged.
std::string ConsoleText(std::string_view text, bool keepLineEnds = false);

// How many bytes of s equal b (the code counter of the engine and builder).
std::int64_t BytesCount(std::span<const std::uint8_t> s, std::uint8_t b);

}  // namespace zu
