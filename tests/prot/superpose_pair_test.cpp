// Superpositions whose correlation matrix has rank one (two pairs, collinear sets): the
// rotation's free part comes from the degenerate-pair construction, which leaves out
// the component of largest magnitude and, only when the other two are too short, the
// smallest one. The expected matrices are that construction's; any other choice gives
// an equally good RMSD but a different rotation, and so different TM-score searches.
#include <gtest/gtest.h>

#include "prot/superpose.h"

namespace prot {
namespace {

TEST(KabschDegeneratePair, RotationOfRankOneSets) {
  struct Case {
    const char* name;
    Points x, y;
    double rmsd;
    Rotation R;
    Translation T;
  } cases[] = {
      {"two pairs",
       {{0, 0, 0}, {1, 2, 3}},
       {{0, 0, 0}, {3, 1, 0.5}},
       0.27004763402875931,
       {{{0.56278268511611684, -0.5057989248048862, -0.65379132527107964},
         {0.34469656078920335, 0.86248729305350025, -0.37054007921052301},
         {0.75130548401671404, -0.016826080573519697, 0.65974006449430111}}},
       {0.072173266046037743, 0.14434653209207562, 0.21651979813811353}},
      {"diagonal line onto an x line",
       {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
       {{0, 0, 1}, {0, 1, 2}, {0, 2, 3}},
       0.33820395745152532,
       {{{0, 0.70710678118654746, 0.70710678118654746},
         {1, 0, 0},
         {0, 0.70710678118654746, -0.70710678118654746}}},
       {-0.12132034355964239, 0, 0.70710678118654746}},
      // Along an axis the first choice fails (both other components are 0) and the
      // fall-back still gives a proper rotation.
      {"z line onto a z line",
       {{0, 0, 0}, {0, 0, 2}, {0, 0, 4}},
       {{5, 5, 5}, {5, 5, 7}, {5, 5, 9}},
       0.0,
       {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
       {5, -5, -5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Translation T{};
    Rotation R{};
    EXPECT_NEAR(Kabsch(c.x, c.y, 2, &T, &R), c.rmsd, 1e-12);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(T[i], c.T[i], 1e-12) << "T " << i;
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(R[i][j], c.R[i][j], 1e-12) << "R " << i << j;
    }
  }
}

}  // namespace
}  // namespace prot
