/*
 * Splits a -pssm_out value into stem and extension and builds the four PSSM file names from them.
 * The three derived names are written only when the plain name is not a stream or block device.
 */
#include "korvu2/pssm_names.h"

#include <sys/stat.h>

#include "korvu2/output_guard.h"
#include "zu/paths.h"

namespace korvu2 {

std::pair<std::string, std::string> PssmNameParts(const std::string& value) {
  const std::size_t dot = value.rfind('.');
  // A dot inside a folder name is no extension: "out.d/res" gives {"out.d/res", ""}.
  if (dot == std::string::npos || value.find('/', dot) != std::string::npos) return {value, ""};
  return {value.substr(0, dot), value.substr(dot)};
}

std::array<std::string, 4> PssmFileNames(const std::string& stem, const std::string& ext) {
  return {stem + "-korvu" + ext, stem + "-sse" + ext, stem + ext, stem + "-aat" + ext};
}

bool PssmDerivedNamesWritten(const std::string& stem, const std::string& ext) {
  const std::string plain = stem + ext;
  struct stat st {};
  // A plain name with no file yet, or one stat cannot read, gets all four names.
  if (zu::NamesNoFile(plain) || ::stat(plain.c_str(), &st) != 0) return true;
  // A block device is filled in place, as a stream is taken: neither has names beside it.
  const unsigned type = st.st_mode & S_IFMT;
  return !(StreamType(type) || type == S_IFBLK);
}

std::string PssmNamePattern(const std::string& value) {
  const auto [stem, ext] = PssmNameParts(value);
  // "res.txt" gives "res-|.txt".
  return stem + "-|" + ext;
}

}  // namespace korvu2
