// The working set: the linearised constraints and bounds that the LP (or, in an SQP iteration,
// the QP) solution holds at their limits, its Jacobian for the AUG system, the marks of
// constraints a linearisation violates outside it, and the LP warm-start basis made from it.
// Everything lives in the context's AS_state (workingPos, boundStatus, counts, marks).
#pragma once

#include <stdint.h>

struct QBX_context;

// Bound kinds of the internal form: 1 lower, 2 upper, 3 both, 4 fixed (0 free).
inline bool hasLowerBoundAS(int32_t kind) { return kind == 1 || kind == 3 || kind == 4; }
inline bool hasUpperBoundAS(int32_t kind) { return kind == 2 || kind == 3 || kind == 4; }

// Reads the working set off the LP solution: basis statuses lpBasis (lpCols columns, then the
// mAS rows; 0 nonbasic at lower, 1 at upper, 3 basic), the LP step d, the LP radius DeltaLP, the
// point x with bounds lb, ub and the internal values c. lin receives the linearised values
// c + J d. At most n constraints and bounds enter. Counts changes, degeneracy, trust-region
// marks (not in SQP iterations) and the stagnation count, then builds the working-set Jacobian.
void computeWorkingSetFromLP(QBX_context *ctx, int n, int mAS, int lpCols, const int32_t *lpBasis, const double *d,
                             double DeltaLP, const double *x, const double *lb, const double *ub, const double *c,
                             double *lin);

// Coordinate triples of the working-set Jacobian: every internal Jacobian entry (1-based rows
// and columns) of a row in the working set, with the row replaced by its position; then one row
// per active bound (after the constraint rows, in variable order) with 1 for a lower bound and
// -1 for an upper one. Returns the entry count.
int64_t buildWorkingSetJacobian(int n, int mAS, int numWorkEq, int numWorkIneq, int64_t nnz, const int32_t *rows,
                                const int32_t *cols, const double *vals, const int32_t *boundStatus,
                                const int32_t *workingPos, int32_t *outRows, int32_t *outCols, double *outVals);

// Marks of the constraints outside the working set that the linearised values v violate by more
// than tol: an equality gets the sign of v_i, an inequality with v_i < -tol gets 1; all others 0.
void markViolatedConstraintsAS(int mE, int mI, const int32_t *workingPos, int32_t *marks, const double *v,
                               double tol);

// Linearised violations at the EQP point (step dEqp) of the constraints outside the working set
// and unmarked: equalities with |value| > 1e-8 and inequalities with value < -1e-8. Returns
// their count, the largest violation and the fraction of the segment that keeps the inequality
// slacks at the Cauchy point (slacks) nonnegative, in [0, 1].
int checkLinearizedViolationsAS(QBX_context *ctx, const double *segment, const double *dEqp, const double *slacks,
                                double *maxViolation, double *fraction);

// LP warm-start basis from the working set. lpBasis holds numCols column statuses then the mAS
// row statuses; colLower and colUpper are the LP box of the step. Elastic columns follow the
// column order of the LP in penalty mode `mode`. When fewer than numCols statuses are nonbasic
// and the model is not an LP, the basis is completed with variables outside the working set,
// taken in the order in which the Lagrangian gradient drives them onto their box bound.
void setLPBasisFromWorkingSet(QBX_context *ctx, int mode, int numCols, const double *colLower,
                              const double *colUpper, double DeltaLP, const double *x, const double *lb,
                              const double *ub, int32_t *lpBasis);
