#pragma once
// Helpers of the result accessors (the accessors themselves are methods of KorvuData
// and SbjData in engine/records.h).
#include <string>

namespace algos {

// The pC-value as display text: "%.1E" when log10(eScore) lies outside [-4, 4] (so
// also for 0), else "%.4f" (also for NaN); "E-0" becomes "E-", and "0.0E+00" becomes
// "0.0".
std::string PValueText(double eScore);

// The TM-score d0 of a normalisation length: 1.24 * cbrt(L - 15) - 1.8 for L >= 22,
// else 0.5, never below 0.5 (float32, the root in float64).
float ScoringD0(float L);

}  // namespace algos
