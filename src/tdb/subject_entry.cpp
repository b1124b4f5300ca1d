#include "tdb/subject_entry.h"

#include "prot/readers.h"
#include "tdb/entry_name.h"
#include "zu/text.h"  // ConsoleText

namespace tdb {

std::optional<SbjFileData> getSbjFileData(const std::string& path, ErrLog& errLog) {
  // Folders, devices and pipes are refused by the reader, which never opens them.
  prot::StructureData read = prot::AaSeqCaTorsionAngles(path);
  if (read.status == prot::ReadStatus::Ok && read.seq.size() > kMaxSbjResidues)
    read.status = prot::ReadStatus::TooManyResidues;
  if (read.status != prot::ReadStatus::Ok || read.seq.empty() || read.points.size() != read.seq.size() ||
      read.angles.size() != read.seq.size()) {
    // The path as the console shows it: the message may hold several lines of its own.
    errLog.Append(prot::ReadFailureText(read, zu::ConsoleText(path)));
    return std::nullopt;
  }
  std::optional<SbjFileData> out(std::in_place);
  out->_SbjFile = encodeSbjFile(path);
  out->_SbjAacSeq = prot::MakeAacSeq(read.seq);
  out->sbjSize = static_cast<std::int16_t>(read.seq.size());  // fits: checked above
  out->SbjCAs = std::move(read.points);
  out->angles = std::move(read.angles);
  return out;
}

}  // namespace tdb
