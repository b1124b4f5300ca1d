#pragma once
// A run's error message: lines appended from many worker threads under one mutex.
// This type is thread safe.
#include <mutex>
#include <string>
#include <string_view>

namespace tdb {

class ErrLog {
 public:
  ErrLog() = default;
  ErrLog(const ErrLog& other) : text_(other.Text()) {}
  ErrLog& operator=(const ErrLog& other) {
    if (this != &other) Set(other.Text());
    return *this;
  }

  // Adds a line; lines are joined by the line end, and the text never ends with one.
  void Append(std::string_view line);
  // Replaces the whole text.
  void Set(std::string text);
  std::string Text() const;
  bool Empty() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace tdb
