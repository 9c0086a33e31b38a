// Two master LPs of the hybrid MINLP method (min t over linearization cuts), written out to the
// last bit. Each has a pair of free columns whose entries are nearly proportional, a ray along
// which the cost changes by less than the dual tolerance per unit (2e-10 and 5e-11). Clp's dual
// method put one of those free columns nonbasic at a bound of its own making (1e10) and called
// the point optimal; the active set took it and ended "optimal" 5.2 (lp_free_pair_ray) and 0.33
// (lp_free_pair_ray_eq) above the optimum to the tolerances, which the barrier finds.
// lp_free_pair_unbounded: the free columns x2, x5 (x2 = -2s, x5 = s keeps every row but the cut
// row, where the cost falls by 2.5e-8 per unit of s: the LP is unbounded); after presolve Clp's scaled model kept
// x5 nonbasic at 3e15 "optimal", each LP step went that far out again, and the active set ran to
// its iteration limit (-410) with the objective at -8e11.
#pragma once

namespace lp_free_pair_ray {

constexpr double kInf = 1e300;  // beyond every layer's infinity
constexpr int kCols = 6, kRows = 2, kEntries = 8;
const double kColLower[kCols] = {-kInf, -kInf, 2.0, 0.0, -kInf, -kInf};
const double kColUpper[kCols] = {kInf, kInf, 4.0, 1.0, kInf, kInf};
const double kCost[kCols] = {0.0, 0.0, 0.0, 0.0, 0.0, 1.0};
const double kRowLower[kRows] = {0.0, -kInf};
const double kRowUpper[kRows] = {4.0, 14.648545277277094};
// Column by column.
const int kEntryCol[kEntries] = {0, 0, 1, 1, 2, 3, 3, 5};
const int kEntryRow[kEntries] = {0, 1, 0, 1, 1, 0, 1, 1};
const double kEntryValue[kEntries] = {
    3.0,
    -1.0050500351993379,
    2.0,
    -0.6700333565732999,
    12.821861932671116,
    -2.0,
    0.6700333564844563,
    -1.0};

}  // namespace lp_free_pair_ray

namespace lp_free_pair_ray_eq {

constexpr double kInf = 1e300;  // beyond every layer's infinity
constexpr int kCols = 5, kRows = 6, kEntries = 24;
const double kColLower[kCols] = {-1.5, -kInf, 1.0, -7.0, -kInf};
const double kColUpper[kCols] = {0.5, kInf, kInf, -4.0, kInf};
const double kCost[kCols] = {0.0, 0.0, 0.0, 0.0, 1.0};
const double kRowLower[kRows] = {-3.0, 9.0, -kInf, -kInf, -kInf, -kInf};
const double kRowUpper[kRows] = {kInf, 9.0, 17.83999999997622, 1.5, 38.509999999999984, 24.224843749949528};
// Column by column.
const int kEntryCol[kEntries] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4};
const int kEntryRow[kEntries] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 4, 5, 0, 1, 2, 4, 5, 0, 1, 2, 4, 5, 2, 4, 5};
const double kEntryValue[kEntries] = {
    1.0,
    -3.0,
    0.7,
    -3.0,
    0.7,
    0.7,
    -3.0,
    -1.0,
    -1.7312500000533784,
    9.200000000000001,
    3.734374999973309,
    1.0,
    -3.0,
    -5.193750000004852,
    -4.199999999999999,
    -4.696875000002428,
    -3.0,
    -3.0,
    -16.07500000001941,
    -12.099999999999998,
    -14.087500000009706,
    -1.0,
    -1.0,
    -1.0};

}  // namespace lp_free_pair_ray_eq

namespace lp_free_pair_unbounded {

constexpr double kInf = 1e300;  // beyond every layer's infinity
constexpr int kCols = 8, kRows = 4, kEntries = 24;
const double kColLower[kCols] = {-3.0, -3.0, -kInf, -5.0, 0.0, -kInf, -kInf, -kInf};
const double kColUpper[kCols] = {-1.0, 1.0, kInf, 1.0, 1.0, kInf, kInf, kInf};
const double kCost[kCols] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0};
const double kRowLower[kRows] = {11.5, 10.0, -kInf, -kInf};
const double kRowUpper[kRows] = {14.5, 10.0, 65.9085133870704, -2.759036403110922};
// Column by column.
const int kEntryCol[kEntries] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 7};
const int kEntryRow[kEntries] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 2};
const double kEntryValue[kEntries] = {
    -2.0,
    -3.0,
    -7.545200032163896,
    -3.0,
    1.0,
    -20.18525766211028,
    -1.0,
    -1.0,
    -4.678801035240749,
    3.0,
    3.0,
    -22.258664633723786,
    1.2123594992747617,
    -1.0,
    -1.0,
    -3.657082958670293,
    -2.0,
    -2.0,
    -9.357602095774187,
    -3.0,
    2.0,
    0.07618298223394682,
    -0.7281376549240166,
    -1.0};

}  // namespace lp_free_pair_unbounded
