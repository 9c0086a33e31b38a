// What the multi-algorithm run and the Tuner share: the best solve with the judgement of a
// completed solve and the hand-over to the parent, the work vectors and the child of a thread.
#pragma once

#include <stdint.h>

#include "context/context.h"

// Derivative values of the best solve, which the parent's getters read after the
// hand-over: the constraint Jacobian (jacNnz entries) and, for a least-squares model, the
// residual Jacobian (rsdJacNnz). A child holds the parent's merged structures, so its values
// are in the parent's order; a child whose structure differs in size gives none (taken 0) and
// the hand-over then leaves the parent's arrays alone. With them the Lagrangian Hessian values
// (hessNnz, the parent's pattern), held only when the child ran the exact Hessian (hessTaken).
// All vectors live in one block.
struct QBX_bestDerivatives {
  int64_t jacNnz, rsdJacNnz, hessNnz;
  double *block, *jac, *rsdJac, *hess;
  int32_t taken, hessTaken;
};
// Sizes from the parent and a zeroed block for them (none when both are 0): 0, or nonzero when
// memory ran out (nothing is left allocated). On the parent's thread, before a run's region.
int bestDerivativesInit(QBX_context *parent, QBX_bestDerivatives *b);
void bestDerivativesFree(QBX_bestDerivatives *b);
// The child's values after its solve (inside the run's best-solution section).
void bestDerivativesTake(QBX_bestDerivatives *b, const QBX_context *child);
// The held values become the parent's Jacobian and residual Jacobian; a held exact Hessian
// becomes the parent's (working hessopt 1 and its hessValues, made when missing), otherwise the
// parent's Hessian state stays as it was.
void bestDerivativesHandOver(QBX_context *parent, const QBX_bestDerivatives *b);

struct QBX_runBest {
  // Sizes: n variables; m constraints, or residuals of a least-squares model, whose multipliers
  // then number n (lambdaLen), else n + m.
  int32_t n, m, lambdaLen;
  double obj;
  double *x, *lambda, *c, *objGrad;
  double feasError, feasScale, optError, optScale;
  int32_t status;
  QBX_bestDerivatives derivatives;
};

// Sizes from the parent, vectors zeroed, objective at objrange (minimise) or -objrange, errors
// at the largest finite double, status at noSolveCode. 0, or -503 when memory runs out (nothing
// is left allocated). Called before a run's region, on the parent's thread.
int runBestInit(QBX_context *parent, QBX_runBest *best, int noSolveCode);
void runBestFree(QBX_runBest *best);

// How a completed solve counts: feasible for a return code in -199..0, -300 or -409..-400, or
// (when useFeasError) an absolute feasibility error at most min(scale * feastol, feastol_abs)
// of the child's tolerances; the scales are the absolute errors over the relative ones.
struct QBX_solveJudgement {
  bool feasible;
  double feasScale, optScale;
};
QBX_solveJudgement judgeSolve(const QBX_context *child, int status, double feasAbs, double feasRel, double optAbs,
                              double optRel, bool useFeasError);

// A new best: the objective, x, lambda, c, the child's objective gradient and Jacobians, the
// errors and scales and the return code.
void runBestTake(QBX_runBest *best, QBX_context *child, double obj, const QBX_solveJudgement &j, double feasAbs,
                 double optAbs, int status, const double *x, const double *lambda, const double *c);

// The best result becomes the parent's: return code, objective, point, multipliers, constraint
// values (residuals of a least-squares model), objective gradient, Jacobians and final errors.
void runBestHandOver(QBX_context *parent, const QBX_runBest *best);

// True when objective a is better than b for the parent's goal.
inline bool objectiveBetter(const QBX_context *parent, double a, double b) {
  return parent->objGoal == 0 ? a < b : a > b;
}

// True for a least-squares model with residuals (its rows are residuals, its multipliers n).
bool lsqParent(const QBX_context *parent);

// A zeroed vector of count doubles (at least one) from the context's allocator, without a
// jump: 0, or nonzero when memory ran out.
int allocRunVector(QBX_context *ctx, double **slot, int64_t count);

// Work vectors of one thread of a run's region, made before the region (nothing inside it may
// allocate on the parent, whose jump point belongs to the master thread).
struct QBX_threadVectors {
  double *x, *lambda, *c;
};
// T sets with the sizes of best: x (n), lambda (lambdaLen), c (m); null when memory runs out.
QBX_threadVectors *allocThreadVectors(QBX_context *parent, int T, const QBX_runBest &sizes);
void freeThreadVectors(QBX_threadVectors *v, int T);

#include "driver/solve_driver.h"
#include "parallel/child_runs.h"

// The child that a thread of a Tuner or multi-algorithm region holds.
struct QBX_childSlot {
  QBX_childUserData *userData;
  struct QBX_timers *timer;
  QBX_context *child;
  int solves;  // solves run on this child
  int ready;
  // 1 from the factory when the child's model copy gave it the parent's options; the
  // multi-algorithm run's preparation for the child's first solve uses it and clears it.
  int optionsCopied;
};
// Makes the thread's child, or makes it again when its last solve left it with a sticky error
// (exhausted memory, a failed set-up), so that the thread's next solve starts on a sound child.
// False when the factory failed: the run then ends with -600 (the region's stop flag set).
bool readyChild(int run, QBX_context *parent, const QBX_childOps *ops, QBX_childSlot *slot, QBX_regionFlags *flags);

// The end of a run that the continuous solve dispatched: the final measures into the solve's
// record, the parent's point, multipliers and objective to the host's arrays and, with
// finalReport (continuous problems only), the final report with m rows. The parent's return
// code is returned and its run state becomes 5.
int handRunToHost(QBX_context *parent, QBX_solveRun *run, double *x, double *lambda, double *obj, int feasibleFound,
                  bool finalReport, int m);
