// A Farkas certificate of an LP's infeasibility read from its barrier iterate.
#pragma once

struct QBX_context;

// True when the internal problem is an LP and row weights y taken from the iterate prove that
// its rows and bounds {l_c <= A x + k <= u_c, l <= x <= u} have no common point: the largest
// value of y'Ax over the variables' box (each column at the bound the sign of (A'y)_j picks)
// lies below the smallest value of y'(s - k) the rows' sides s allow, by more than a relative
// 1e-9 of the terms of both sums (their rounding is some 1e-16 of them). A feasible point would
// give y'Ax inside both ranges, so no feasible LP passes. k is the constant part of each row's
// value (what a presolve's removed columns contribute), read off the iterate.
//
// The candidates: the rows' residuals at the iterate (the gradient of the infeasibility's half
// square, which at a least infeasible point is such a y), moved onto the null space of the
// columns whose sign asks for an infinite bound (a dense QR of those columns over the rows in
// use, made only while it stays small), and the row multipliers the barrier reports, either
// sign, as they stand. A weight whose sign asks for an infinite side of its row is dropped (a
// zero weight is as good); a column whose sign asks for an infinite bound fails the candidate
// unless (A'y)_j is within a relative 1e-13 of its terms, the rounding of that sum. Reads the
// internal problem (its rows, bounds and Jacobian as the barrier sees them, consistently
// scaled); its scratch is allocated for the call.
bool lpFarkasCertificateHolds(QBX_context *kc);
