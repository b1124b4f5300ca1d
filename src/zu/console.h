#pragma once
// Console writes: one message in one write, and the end of the process.
#include <string_view>
#include <tuple>
#include <type_traits>

#include "zu/print.h"  // Sprint, Sprintln

namespace zu {

// Raw console writes: one message, all of it, looping over partial writes.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// Console shorthands: the simple layout (Print, StdErr) or the full layout with
// blanks and Newline (Println); each message goes out in one write.
template <class... A>
void Print(const A&... a) { WriteStdout(Sprint(a...)); }
template <class... A>
void Println(const A&... a) { WriteStdout(Sprintln(a...)); }
template <class... A>
void StdErr(const A&... a) { WriteStderr(Sprint(a...)); }

// Ends the process without running static destructors (threads may still run).
// Prints the values with Print first; StdoutWriter is not flushed. The status is the
// value of a single argument of type int, int8, int32, int64, uint, uint8, uint32 or
// uint64 (not int16/uint16), else 0.
[[noreturn]] void ExitStatus(std::string_view text, int status);
template <class... A>
[[noreturn]] void Exit(const A&... a) {
  int status = 0;
  if constexpr (sizeof...(A) == 1) {
    using T = std::remove_cvref_t<std::tuple_element_t<0, std::tuple<A...>>>;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, short> && !std::is_same_v<T, unsigned short>) {
      status = static_cast<int>((a, ...));
    }
  }
  ExitStatus(Sprint(a...), status);
}

}  // namespace zu
