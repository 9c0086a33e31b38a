// A master LP of the hybrid MINLP method (min t over three linearization cuts t >= g_i(x)),
// written out to the last bit. The free columns x4 and x5 enter the cuts only with rounding
// noise (3.6e-15 to 1.6e-11 beside entries of 40): along x4 = -s, x5 = s every cut falls, t with
// them, by at most 5e-12 per unit of s, a ray far below the dual tolerance 1e-8. The optimum to
// the tolerances is the one with x4 and x5 left where they are (t = 87.29).
#pragma once

namespace lp_tiny_entry_ray {

constexpr double kInf = 1e300;  // beyond every layer's infinity
constexpr int kCols = 9, kRows = 3, kEntries = 24;
const double kColLower[kCols] = {-3, 3.5, 0, 0.5, -kInf, -kInf, 0, -1, -kInf};
const double kColUpper[kCols] = {4, 7.5, 1, 1.5, kInf, kInf, 1, 0, kInf};
const double kCost[kCols] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
const double kRowLower[kRows] = {-kInf, -kInf, -kInf};
const double kRowUpper[kRows] = {5.4369749521024545e+01, 5.8315081995812960e+01, 5.5057231332857510e+01};
// Column by column.
const int kEntryCol[kEntries] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8};
const int kEntryRow[kEntries] = {1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
const double kEntryValue[kEntries] = {
    1.4210854715202004e-14, 8.753175961828674e-11,
    39.71583140062519, 41.49361479413818, 38.292288904403826,
    1.7763568394002505e-15, -9.607780879274246, 7.693335659504916,
    5.308377533528285, 6.090020935101178, 4.682484298635346,
    3.552713678800501e-15, 4.728661906483467e-12,
    -1.7763568394002505e-14, -1.6054713114499464e-11,
    6.107300594937982, 9.06898115840893, 3.735764131222861,
    -16.00764344055662, -13.561374738311237, -17.96646894632464,
    -1, -1, -1};

}  // namespace lp_tiny_entry_ray
