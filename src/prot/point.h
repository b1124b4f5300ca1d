#pragma once
// A point of three float64 coordinates in angstrom; point lists are paired by position.
#include <array>
#include <vector>

namespace prot {

using Point = std::array<double, 3>;
using Points = std::vector<Point>;

}  // namespace prot
