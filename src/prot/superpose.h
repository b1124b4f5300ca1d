#pragma once
// Least-squares superposition of paired point lists (closed-form Kabsch) and its
// application. Every routine here is pure and thread safe.
#include <array>
#include <cstdint>
#include <span>

#include "prot/point.h"

namespace prot {

// A superposition maps p to R·p + T: R is stored row by row.
using Translation = std::array<double, 3>;
using Rotation = std::array<std::array<double, 3>, 3>;

// Superposes y onto x (R·y + T approximates x); n = y.size(), the first n points of x
// are used. mode 0: RMSD only, T and R untouched (may be null). mode 1: T and R
// written, result -1. Any other mode: T and R written and the RMSD returned.
// Result -1 also for no points, x shorter than y, or a residual below -0.01; T and R
// are then left untouched (except for the residual case, where they were written).
// Collinear and planar sets get a proper rotation too; when all points of a list
// coincide R is the identity and T = mean(x) - mean(y).
double Kabsch(std::span<const Point> x, std::span<const Point> y, std::uint8_t mode,
              Translation* T = nullptr, Rotation* R = nullptr);

// p'_i = ((R_i0·p_0 + R_i1·p_1) + R_i2·p_2) + T_i for every point; a new list.
Points Rotate(std::span<const Point> points, const Translation& T, const Rotation& R);
// The same into a caller-owned list (resized to points.size()); for hot loops.
void RotateInto(std::span<const Point> points, const Translation& T, const Rotation& R,
                Points& out);

// Bounded structural divergence: 1 for rmsd <= -1 (a failed RMSD), else
// tanh(rmsd / (1e-15 + (2·aligned / (len1 + len2))^1.5) / 10); no residues at all
// (len1 + len2 <= 0) counts as no coverage.
double NormStrDiv(double rmsd, double aligned, double len1, double len2);

}  // namespace prot
