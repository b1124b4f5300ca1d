/*
 * Parses the two built-in matrix texts with ParseUsrSM. Each must give 24 codes in its header
 * order, the listed entries in tenths, and a symmetric table.
 */
#include "prot/builtin_matrices.h"

#include <gtest/gtest.h>

#include "prot/matrix.h"

namespace prot {
namespace {

// Letters map to letter minus 64 ('A' is 1, 'Z' is 26) and '*' maps to 0. This is the indexing the
// parsed matrix uses, and why maxCode is 26.
std::uint8_t code(char c) { return c == '*' ? 0 : static_cast<std::uint8_t>(c - 64); }

TEST(BuiltinMatrices, ParseToTheTableValues) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view header;
    // A few entries (row, column, value in tenths) across the table.
    std::vector<std::tuple<char, char, int>> probes;
  };
  const Case cases[] = {
      {"korvu", KorvuSMText(), "ABCDETKVNFGHILMQSYRPWZX*",
       {{'A', 'A', 29}, {'A', 'G', -133}, {'G', 'A', -133}, {'Y', 'Y', 114}, {'S', 'Z', 63},
        {'X', 'X', 0}, {'X', '*', -40}, {'*', '*', -40}, {'E', 'V', 25}, {'Z', 'I', 9}}},
      {"amino acid", AacSMText(), "ARNDCQEGHILKMFPSTWYVBZX*",
       {{'A', 'A', 60}, {'W', 'W', 110}, {'C', 'E', -70}, {'B', 'N', 40}, {'*', '*', 10},
        {'*', 'A', -70}, {'X', 'X', -20}, {'Z', 'E', 50}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const prot::ParsedSM sm = prot::ParseUsrSM(c.text);
    // 24 is the length of each header string below.
    ASSERT_EQ(sm.numCodes, 24);
    ASSERT_EQ(sm.codes.size(), c.header.size());
    for (std::size_t i = 0; i < c.header.size(); ++i) EXPECT_EQ(sm.codes[i], code(c.header[i]));
    EXPECT_EQ(sm.maxCode, 26);
    for (const auto& [r, col, v] : c.probes) {
      SCOPED_TRACE((std::string{r, col}));
      EXPECT_EQ(sm.matrix[code(r)][code(col)], v);
    }
    // Both tables are symmetric.
    for (std::uint8_t a : sm.codes)
      for (std::uint8_t b : sm.codes) ASSERT_EQ(sm.matrix[a][b], sm.matrix[b][a]);
  }
}

}  // namespace
}  // namespace prot
