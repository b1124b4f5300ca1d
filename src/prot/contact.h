#pragma once
// Mass-weighted contact number per residue, z-scored.
#include <vector>

#include "prot/point.h"
#include "zu/bytes.h"

namespace prot {

// w[k] = sum over j != k of m(a[j]) / d²(j, k), z-scored over the chain, ×10 and
// rounded. One value per residue (points and codes paired; the shorter list decides).
// Pairs at distance 0 are skipped; codes outside the mass table weigh as X; a
// massless code (J, O, U) still gets its sum over the others. A chain whose sums do
// not vary (or cannot be scored) gives zeros. Pure and thread safe.
std::vector<float> ZsWWCN(const Points& points, const zu::Bytes& aacs);

// The plain accumulation, residue by residue; ZsWWCN gives exactly its results.
std::vector<float> ZsWWCN_Reference(const Points& points, const zu::Bytes& aacs);

}  // namespace prot
