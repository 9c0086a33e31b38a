// Quadratic constraints of cone shape in the termination test.
//
// Kept as quadratic rows (no native cones: the CG algorithm, bar_conic_enable 0, a restart, the
// active-set and SQP algorithms),
// such a row |ubar|^2 - u0^2 <= 0 (u a linear map of the variables, u0 >= 0) has no gradient at
// the cone's tip, and near the tip a huge multiplier of it balances any gradient of the body
// while its head term vanishes: a point outside the cone next to the tip then passes the
// optimality test although the cone |ubar| <= u0 does not hold there. The convergence tests
// (barrier, active-set and SQP) therefore also ask for stationarity with each such row's
// multiplier in the cone's form, and for each such row's feasibility in the cone's form.
#pragma once

#include <stdint.h>

struct QBX_context;

// Finds the rows at the barrier start-up, and at the start of an active-set or SQP run, when the
// run has no native cones; otherwise (or without a model of the current interface) the list stays
// empty.
void collectSquaredConeRows(QBX_context *kc);

// Frees the list (the count becomes 0).
void releaseSquaredConeRows(QBX_context *kc);

// For an active-set or SQP run: raises the internal lower bound of the head variable of every
// listed row of standard shape (head u0 = h x_t, h > 0) to the least value the cone leaves the
// head within the bounds of the body's variables, when that is above the head's own bound. A
// body entry that cannot be 0 within the bounds (a variable presolve fixed, one fixed by equal
// bounds, one whose bounds leave out 0) keeps the cone's feasible heads off the tip; left at 0,
// the head could reach the tip, where the row's gradient in the head vanishes: with that entry
// held at its bound the row's violation is stationary there, and a feasible SOCP ended as
// locally infeasible. The bound cuts off no feasible point: within the bounds entry e lies in
// [lo_e, hi_e], so |u_e| >= max(0, lo_e, -hi_e), and the row holds only where u0 >= |ubar|, at
// least the norm of these. Integer heads keep their bounds.
// A rotated row (heads h_a x_a + h_b x_b, x_a, x_b >= 0, first body entry h_a x_a - h_b x_b)
// holds only where 4 h_a h_b x_a x_b >= s, s the squared norm of the other body entries' least
// magnitudes: no bound on one head alone follows from that, but with the other head bounded
// above, x_b <= U, x_a >= s / (4 h_a h_b U) does, and is set. The start leaves the tips
// (moveOffSquaredConeTips). Returns true when the start moved (its evaluations are then the
// old point's).
bool boundSquaredConeHeads(QBX_context *kc);

// Moves the internal point x off the tip of every listed rotated row where it lies at the tip
// or next to it, 4 h_a h_b x_a x_b < s (no body within the bounds meets the row there): both
// heads to at least sqrt(s) / (2 h), within their upper bounds (the raised bound of the other
// head then makes up for a head held below that). At the tip the row's gradient in both heads
// vanishes, and with the body held off 0 its violation is stationary there: runs that started
// there, or reached it, stayed and ended as locally infeasible. Integer heads stay. True when
// x changed.
bool moveOffSquaredConeTips(QBX_context *kc, double *x);

// At the end of that run: gives the head variables their own lower bounds back and moves a
// head's multiplier of the raised bound (a lower bound's, at most 0) to its row, the other
// variables' bound multipliers taking the row's other terms, so that stationarity at the
// internal point is kept and the reported multipliers are those of the host's problem (the
// raised bound is not one of its bounds). At the raised bound the body entries sit at their
// least magnitudes (at bounds, or 0 where the row's gradient is 0), and a rotated row's other
// head at its upper bound, so the moved terms have the signs of the bounds they go to.
void restoreSquaredConeHeads(QBX_context *kc);

// The objective gradient grad (nInternal entries) with, for every listed row outside its cone
// at the internal point x, the head terms the cone form of the row adds to the row's own
// gradient times its multiplier (mult: the internal row multipliers): for the row's value
// |ubar|^2 - u0^2, times its scale factor, with multiplier l these are -2 l (|ubar| - u0) times
// the head's coefficients (and the scale factor). Returns grad itself when nothing is added.
const double *squaredConeRowsGradient(QBX_context *kc, const double *x, const double *mult, const double *grad);

// The stationarity error of the internal multipliers mult (multLen entries: the rows, the
// bounds, then any cone rows) at the internal point x (row values c, row kinds conTypes) with
// every listed row taking its multiplier in the cone's form: the objective gradient grad with
// the head terms of squaredConeRowsGradient, the bound multipliers refined on a copy. The
// squared row's own gradient 2 (ubar, -u0) vanishes next to the cone's tip, where a huge
// multiplier balances any gradient of the body while its head term vanishes: the squared form's
// stationarity then holds at a point that is no optimum of the cone. 0 without such rows.
double squaredConeRowsStationarity(QBX_context *kc, const double *x, const double *c, const int *conTypes,
                                   const double *mult, int64_t multLen, const double *grad);

// The complementarity of every listed row with its multiplier (mult: the internal row
// multipliers) at the internal point x, as the convergence test measures an item,
// min(|l|, |l| d, scale d), but with the distance to the bound in the cone's form: d = u0 - |ubar|
// (at least 0), the product |l| |row value| (the cone form's s . z near the cone's boundary). The
// row's own distance is |ubar|^2 - u0^2 in squared units, which near the cone's tip (u0 ~ 6e-4)
// is far below the length u0: scale d passed there while the head stayed that far from the
// tip and the objective 6e-3 above the optimum. 0 without such rows.
double squaredConeRowsComplementarity(const QBX_context *kc, const double *x, const double *mult, double scale);

// The largest distance outside its cone of the listed rows at the internal point x, in the
// cone's form: max(0, |ubar| - u0), in the row's host units and, with internalUnits, also times
// its scale factor (the row's internal units), the larger of the two. The row's own value
// |ubar|^2 - u0^2 is blind next to the tip: with u0 ~ 1e-5 a point 4e-6 outside the cone has a
// row value of 1e-10, inside the barrier's relaxed bound, and passed the feasibility test of the
// convergence decision. 0 without such rows.
double squaredConeRowsOutside(const QBX_context *kc, const double *x, bool internalUnits);

// Whether every quadratic row of the internal problem is a listed row (there is at least one).
bool squaredConeRowsAreAllQuadraticRows(const QBX_context *kc);

// How far the direction v / scale (internal variables) lies outside the recession cone of the
// listed rows, |Ubar v| <= U0 v (the rows' linear maps without their constants): the largest
// max(0, |ubar| - u0) relative to the sum of the magnitudes of the row's terms along the
// direction (0 for a row none of whose terms move). 0 without such rows.
double squaredConeRowsRecessionOutside(const QBX_context *kc, const double *v, double scale);

// Taken as native cones, the rows are still the host's squared form |ubar|^2 - u0^2 <= 0, whose
// rounding grows with the square of the entries: far out on an unbounded ray (|u| ~ 1e5) it
// showed 5e-5 of violation where the cone |ubar| <= u0 holds to 1e-10, and the run ended
// "infeasible". The feasibility test measures them in the cone's form: the constraint values
// c (host: numCons entries, hostRows true; internal: mInternal entries) with each such row's
// value replaced by |ubar| - u0 at the internal point x (in the row's units: times its scale
// factor for the internal rows). Returns c itself without such cones.
const double *coneFormRowValues(QBX_context *kc, const double *x, const double *c, bool hostRows);
