#pragma once
// The two built-in scoring-matrix texts, in the scoring-matrix text format (a header
// line of column letters, then one row letter and its values per line). The builder
// parses the korvu matrix once as a validity check; the engine parses both.
#include <string_view>

namespace prot {

// korvu-code matrix: 24 columns A B C D E T K V N F G H I L M Q S Y R P W Z X *,
// values with one decimal. Symmetric.
std::string_view KorvuSMText();

// Amino-acid matrix: 24 columns A R N D C Q E G H I L K M F P S T W Y V B Z X *,
// integer values. Symmetric.
std::string_view AacSMText();

}  // namespace prot
