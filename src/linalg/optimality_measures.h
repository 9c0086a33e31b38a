// Measures on an iterate that every algorithm shares: sign projection of multipliers, the
// Lagrangian gradient, infeasibility, the complementarity error, the refinement of bound
// multipliers, the feasibility test and the best point kept in the context.
//
// Conventions: n variables, m constraints; λ holds the m constraint multipliers, then the n
// bound multipliers (a lower bound's multiplier is at most 0, an upper bound's at least 0).
// Bound types: 0 free, 1 lower only, 2 upper only, 3 both, 4 equal; the internal constraint
// types may also hold 5 and 6 (rows the refinement leaves out of the Jacobian product). A bound
// counts only when it lies strictly inside (−bndrange, bndrange). Jacobians are triplets:
// constraint index, variable index, value.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "linalg/best_point.h"


void allocBestPoint(QBX_context *ctx, BEST_point *best, int n, int m, int64_t nnzJ);
void freeBestPoint(BEST_point *best);

// Gives each multiplier the sign its bound type allows: 0 → 0; 1 → ≤ 0; 2 → ≥ 0; 3 → by the
// nearer bound (ties to the lower); 4 and any other type → unchanged.
void projectMultiplierSigns(QBX_context *ctx, int m, const int *conTypes, const double *cl,
                            const double *cu, const double *c, int n, const int *varTypes,
                            const double *xl, const double *xu, const double *x, double *lambda);

// Sets to 0 each multiplier whose sign names a side without a bound: type 0 any, type 1 (lower
// only) one > 0, type 2 (upper only) one < 0, in the minimisation's signs (flip -1: the
// multipliers of a maximisation, whose signs are the other way round). Types 3 and 4 keep
// theirs: with two bounds either side may hold the item (two bounds that meet up to rounding
// both do). Returns the number of multipliers set to 0.
int dropMultipliersOfAbsentSides(int m, const int *conTypes, int n, const int *varTypes, double flip,
                                 double *lambda);

// out = g + Jᵀλ_c + λ_x; returns ‖out‖∞ (0 for n = 0).
double computeLagrangianGradient(int n, int m, int64_t nnzJ, const int *conIdx, const int *varIdx,
                                 const double *jac, const double *g, const double *lambda,
                                 double *out);

// Bound violations of x and c. The L1 form sums them (the result is the sum of both parts), the
// max form takes the largest of each part (the result is the larger part). varPart and conPart
// receive the two parts; either may be null.
double computeInfeasL1(QBX_context *ctx, int n, int m, const double *x, const double *xl,
                       const double *xu, const double *c, const double *cl, const double *cu,
                       double *varPart, double *conPart);
double computeInfeasMax(QBX_context *ctx, int n, int m, const double *x, const double *xl,
                        const double *xu, const double *c, const double *cl, const double *cu,
                        double *varPart, double *conPart);
// Both results of one point in one pass over it (the same values as the two calls give).
void computeInfeasL1AndMax(QBX_context *ctx, int n, int m, const double *x, const double *xl, const double *xu,
                           const double *c, const double *cl, const double *cu, double *l1, double *largest);

// Largest complementarity error over constraints and variables (type 4 items skipped; the
// finite bounds decide the rest); 0 when there is none.
double computeComplementarityError(QBX_context *ctx, int n, int m, const double *lambda,
                                   const int *conTypes, const double *cl, const double *cu,
                                   const int *varTypes, const double *xl, const double *xu,
                                   const double *x, const double *c);

// Adjusts the bound multipliers (λ[m..m+n)) by sign and distance rules so that they reduce the
// stationarity residual; residual receives g + Jᵀλ_c (+ cone terms) + the refined bound
// multipliers. Returns max(stationarity, complementarity), each also written to its pointer
// (either may be null). signFlag non-zero reverses the sign of both bounds.
double refineBoundMultipliers(QBX_context *ctx, int signFlag, int n, int m, int64_t nnzJ,
                              double *lambda, const double *jac, const int *varIdx,
                              const int *conIdx, const double *g, const int *conTypes,
                              const double *cl, const double *cu, const int *varTypes,
                              const double *xl, const double *xu, const double *x,
                              const double *c, double *residual, double *statError,
                              double *compError);

// The feasibility error of the host problem at the host point (x, c): computeInfeasMax over the
// host's variable and constraint bounds, at least the largest miss of a complementarity pair. A
// pair (x_a, x_b) asks x_a, x_b >= 0 and min(x_a, x_b) = 0 and misses by |min(x_a, x_b)|; the
// bounds need not hold a pair's members at 0 or above (presolve raises them internally), and they
// say nothing of the product. NaN when a member of a pair is NaN.
double computeHostFeasError(QBX_context *ctx, const double *x, const double *c);

// 1 when the point counts as feasible. Without per-item tolerances: feasError <= tol. With
// them every finite bound of every variable and constraint must hold within the item's own
// tolerance (tol where it has none or a non-positive one), and every complementarity pair
// (i, j) must have min(x_i, x_j) within its tolerance; feasError is then not used.
int isPointFeasible(QBX_context *ctx, int n, int m, const double *x, const double *xl,
                    const double *xu, double feasError, double tol, const double *c,
                    const double *cl, const double *cu);

// Copy a point into the best-point slots and back. Null arrays (and slots that were never
// allocated) are skipped; the three scalars are always stored / returned.
void saveBestPoint(QBX_context *ctx, const double *x, const double *lambda, const double *c,
                   const double *g, const double *jac, double feasError, double optError,
                   double objective);
void restoreBestPoint(QBX_context *ctx, double *feasError, double *optError, double *objective,
                      double *x, double *lambda, double *c, double *g, double *jac);
