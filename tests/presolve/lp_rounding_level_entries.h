// A master LP of the hybrid MINLP method, written out to the last bit: min t over one
// linearization cut  sum a_j x_j - t <= 54.37  whose entries on x2 and on the free column x4
// are at the rounding level of the row (1.8e-15 and 3.6e-15 beside 39.7). The free column t is
// substituted out with the row and hands those entries to the objective; along x4 the
// objective then falls by 3.6e-15 per unit, a slope no solver stopping rule tells from zero
// (the barrier without presolve stops optimal at t = 87.29).
#pragma once

namespace lp_rounding_level_entries {

constexpr double kInf = 1e20;
constexpr int kCols = 9;
const double kColLower[kCols] = {-3, 3.5, 0, 0.5, -kInf, -kInf, 0, -1, -kInf};
const double kColUpper[kCols] = {4, 7.5, 1, 1.5, kInf, kInf, 1, 0, kInf};
const double kCost[kCols] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
const double kRowUpper = 54.369749521024545;
// The row's entry in every column (t = x8 last); the zeros are stored as the cut wrote them.
const double kEntryValue[kCols] = {0,
                                   39.71583140062519,
                                   1.7763568394002505e-15,
                                   5.308377533528285,
                                   3.552713678800501e-15,
                                   0,
                                   6.107300594937982,
                                   -16.00764344055662,
                                   -1};

}  // namespace lp_rounding_level_entries
