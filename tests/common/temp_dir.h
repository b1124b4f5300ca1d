#pragma once
// Test helpers shared by the suites: a temporary folder, whole-file reads and writes,
// and checksums of a folder tree.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace korvu_test {

// A fresh folder under the system's temporary folder, removed with everything in it at
// the end. A test that cannot have its folder stops at once: it could only mislead.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu_test_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Every path below root with what it is: a folder, a link and its target, or a file with
// its size and a 64-bit FNV-1a checksum of its bytes. Two equal maps mean that a run
// added, removed or changed nothing.
inline std::map<std::string, std::string> TreeSums(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      m[rel] = "link " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      m[rel] = "folder";
    } else {
      const std::string bytes = ReadAll(e.path().string());
      std::uint64_t h = 14695981039346656037ull;
      for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
      m[rel] = std::to_string(bytes.size()) + " " + std::to_string(h);
    }
  }
  return m;
}

}  // namespace korvu_test
