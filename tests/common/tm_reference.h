#pragma once
// The rows of tests/data/tm_reference.tsv (written by tools/tm_reference.py): two
// structure files, the TMscore program's RMSD and TM-score over the listed residue
// pairs (normalised by the second file's length) and, on "tmalign" rows, the alignment
// program's own TM-score.
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace korvu_test {

struct TmReferenceRow {
  std::string kind, file1, file2;  // kind: "byres" or "tmalign"; files relative to tests/data
  int n1 = 0, n2 = 0;
  double rmsd = 0, tm = 0, tmAlign = -1;  // tmAlign -1 where the row has "-"
  std::vector<std::pair<int, int>> pairs;  // (file1 residue, file2 residue), 0-based
};

// Every row of the table, in file order; comment lines and blank lines skipped.
inline std::vector<TmReferenceRow> ReadTmReference(const std::string& path) {
  std::ifstream in(path);
  std::vector<TmReferenceRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    TmReferenceRow r;
    std::string tma, pairs;
    std::getline(ls, r.kind, '\t');
    std::getline(ls, r.file1, '\t');
    std::getline(ls, r.file2, '\t');
    ls >> r.n1 >> r.n2 >> r.rmsd >> r.tm >> tma >> pairs;
    if (tma != "-") r.tmAlign = std::stod(tma);
    std::istringstream ps(pairs);
    std::string pr;
    while (std::getline(ps, pr, ',')) {
      const auto colon = pr.find(':');
      r.pairs.emplace_back(std::stoi(pr.substr(0, colon)), std::stoi(pr.substr(colon + 1)));
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace korvu_test
