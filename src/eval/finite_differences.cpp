// Finite-difference first derivatives: the entry through which the algorithms obtain first
// derivatives, the parallel difference loop over the variables, the step rule and the perturbed
// point of finite-difference Hessian-vector products.
#include <math.h>
#include <omp.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "eval/eval_drivers.h"
#include "eval/eval_internal.h"
#include "linalg/blas.h"
#include "linalg/optimality_measures.h"
#include "model/model.h"
#include "problem/internal_problem.h"
#include "problem/internal_problem_ops.h"

namespace {

// Obtains first derivatives of the objective and of the constraints or residuals by evaluating
// them at shifted points, one variable at a time, on OpenMP threads. computeGradients runs the
// derivative callback where needed, then hands the records marked for differences, or the whole
// problem in the older interface, to computeFinDiffGACallback. That groups the output entries by
// variable, settles the reference values in differencesOf and starts differenceLoop, where each
// thread shifts its own copy of x. LoopShared carries inputs, outputs and stop flags between the
// threads, and failures become return codes after the loop has ended and the buffers are freed.
constexpr double kEps = 2.220446049250313e-16;
// A forward difference has a truncation error growing like h and a rounding error like 2^-52 / h,
// which balance near the square root of 2^-52. The truncation error of a central difference grows
// like h squared, which moves the balance to the cube root.
constexpr double kForwardStep = 1.4901161193847656e-8;  // 2^-26
constexpr double kCentralStep = 6.055527206397526e-6;   // close to the cube root of 2^-52
constexpr double kBoundTol = 4.440892098500626e-16;     // 2^-51

// The bounds a one-sided step respects: the finite-difference bounds when a node subproblem
// was given its model's bounds, else the bounds of the solve.
const double *workingLower(const QBX_context *ctx) {
  // Lower and upper finite-difference bounds are tested separately, so one side may come from them
  // while the other still comes from the solve.
  if (ctx->finDiffLoBnds != nullptr) return ctx->finDiffLoBnds;
  return ctx->solveLoBnds != nullptr ? ctx->solveLoBnds : ctx->xLoBnds;
}
const double *workingUpper(const QBX_context *ctx) {
  if (ctx->finDiffUpBnds != nullptr) return ctx->finDiffUpBnds;
  return ctx->solveUpBnds != nullptr ? ctx->solveUpBnds : ctx->xUpBnds;
}

// Bound type of variable i (0 free, 1 lower only, 2 upper only, 3 both, 4 equal), of the
// bounds workingLower/workingUpper give.
int boundType(const QBX_context *ctx, int i) {
  const bool fdBounds = ctx->finDiffLoBnds != nullptr || ctx->finDiffUpBnds != nullptr;
  // The cached types do not describe the finite-difference bounds, so once either of those arrays
  // exists the type is worked out from the numbers instead.
  if (ctx->varBoundType != nullptr && !fdBounds) return ctx->varBoundType[i];
  const double *lower = fdBounds ? workingLower(ctx) : ctx->xLoBnds;
  const double *upper = fdBounds ? workingUpper(ctx) : ctx->xUpBnds;
  const double lo = lower != nullptr ? lower[i] : -QBX_INFBOUND;
  const double up = upper != nullptr ? upper[i] : QBX_INFBOUND;
  // A bound whose magnitude reaches bndrange counts as absent. A missing array is read as an
  // infinite bound on that side.
  const bool hasLo = fabs(lo) < ctx->bndrange, hasUp = fabs(up) < ctx->bndrange;
  if (hasLo && hasUp) return approxEqual(lo, up, kBoundTol) ? 4 : 3;
  return hasLo ? 1 : (hasUp ? 2 : 0);
}

// The per-variable setting, when present, replaces the global one. computeFinDiffStep keeps a step
// inside the bounds just when the result is 1.
int honourBounds(const QBX_context *ctx, int i) {
  return ctx->honorBnds != nullptr ? ctx->honorBnds[i] : ctx->workingHonorbnds;
}

// The Lagrangian part of a record (all of it in the older interface) from the values it gave.
double lagrangianPart(const QBX_context *ctx, const QB_callback *cb, double f, const double *c) {
  // Example for the whole problem: f = 2, lambda = (3, -1) and c = (1, 4) give 2 + 3 - 4 = 1. In
  // least-squares mode c holds residuals, which the constraint multipliers do not belong to, so
  // the sum is left out.
  const double *lambda = ctx->lambda;
  if (cb == nullptr) {
    double s = f;
    if (lambda != nullptr && !lsqMode(ctx))
      for (int j = 0; j < ctx->numCons; ++j) s += lambda[j] * c[j];
    return s;
  }
  // A record contributes the objective if it evaluates it, and the terms of its own constraints. c
  // is indexed by the constraint number of the full problem, not by the position in the record.
  double s = cb->evalObj ? f : 0.0;
  if (lambda != nullptr && !lsqMode(ctx))
    for (int32_t k = 0; k < cb->nC; ++k) s += lambda[cb->indexCons[k]] * c[cb->indexCons[k]];
  return s;
}

// Entries of the output arrays grouped by the variable they belong to, so that each variable
// finds its own entries without scanning the whole pattern.
struct ByVariable {
  // Variable j owns the positions start[j] up to, but not including, start[j + 1] of entry and
  // row; equal values mean it has no entries.
  int64_t *start = nullptr;    // [n + 1]
  int64_t *entry = nullptr;    // output positions, grouped by variable
  int32_t *row = nullptr;      // constraint or residual of each
  int32_t *objFlag = nullptr;  // [n] 1 when the record's objective gradient has the variable
  void release() {
    freeLongArray(&start);
    freeLongArray(&entry);
    freeIntArray(&row);
    freeIntArray(&objFlag);
  }
};

// Builds the grouping for the record (or the whole problem); false when memory ran out.
bool groupByVariable(QBX_context *ctx, const QB_callback *cb, bool lsq, ByVariable &g) {
  const int n = ctx->numVars;
  int64_t count;
  if (cb == nullptr)
    count = lsq ? ctx->gnHessian.rsdJacTotalNnz : ctx->nnzJ;
  else
    count = lsq ? cb->rsdJacNnz : cb->nnzJ;
  // Failure comes back as false instead of leaving the function, so that the arrays already made
  // can be released below.
  auto tryAlloc = [&](void *slot, uint64_t cnt, size_t size) {
    return tryAllocZeroed(ctx, static_cast<void **>(slot), cnt, size) == 0;
  };
  if (!tryAlloc(&g.start, static_cast<uint64_t>(n) + 1, sizeof(int64_t)) ||
      !tryAlloc(&g.entry, static_cast<uint64_t>(count), sizeof(int64_t)) ||
      !tryAlloc(&g.row, static_cast<uint64_t>(count), sizeof(int32_t)) ||
      !tryAlloc(&g.objFlag, static_cast<uint64_t>(n), sizeof(int32_t))) {
    g.release();
    return false;
  }
  // position, variable and row of entry k
  auto describe = [&](int64_t k, int64_t *pos, int *var, int *row) {
    int64_t q = k;
    // A record lists its entries by their own index k; the position map turns k into the place in
    // the full problem's arrays, which is where the values are written.
    if (cb != nullptr) q = lsq ? cb->rsdJacPos[k] : cb->jacMergedPos[k];
    *pos = q;
    if (lsq) {
      *var = static_cast<int>(ctx->gnHessian.rsdJacCols[q]);
      *row = static_cast<int>(ctx->gnHessian.rsdJacRows[q]);
    } else {
      *var = ctx->jacIndexVars[q];
      *row = ctx->jacIndexCons[q];
    }
  };
  // Counting sort, first pass: the entries of variable v are counted one slot ahead, in start[v +
  // 1], so that the running sum turns the counts into start offsets. Variables 2, 0, 2 with n = 3
  // give counts 0, 1, 0, 2 and then offsets 0, 1, 1, 3.
  for (int64_t k = 0; k < count; ++k) {
    int64_t q;
    int v, r;
    describe(k, &q, &v, &r);
    if (v >= 0 && v < n) ++g.start[v + 1];
  }
  for (int j = 0; j < n; ++j) g.start[j + 1] += g.start[j];
  for (int64_t k = 0; k < count; ++k) {
    int64_t q;
    int v, r;
    describe(k, &q, &v, &r);
    // Both passes must skip the same entries, or the offsets would no longer match what is filled
    // in.
    if (v < 0 || v >= n) continue;
    // start[v] doubles as the write cursor of group v, so after this pass it holds the end of the
    // group, which is the start of group v + 1.
    int64_t at = g.start[v]++;
    g.entry[at] = q;
    g.row[at] = r;
  }
  // Shifting by one slot turns the ends back into starts: in the example above 1, 1, 3, 3 becomes
  // 0, 1, 1, 3. The loop runs downwards so that no value is overwritten before it is copied.
  for (int j = n; j > 0; --j) g.start[j] = g.start[j - 1];
  g.start[0] = 0;
  // Without a record each variable has an objective gradient entry; with one, just those the
  // record lists, and none if it does not evaluate the objective.
  if (cb == nullptr) {
    for (int j = 0; j < n; ++j) g.objFlag[j] = 1;
  } else if (cb->evalObj) {
    for (int64_t k = 0; k < cb->nV; ++k) g.objFlag[cb->objGradIndexVars[k]] = 1;
  }
  return true;
}

// Shared state of one difference loop.
struct LoopShared {
  // The loop threads share one instance. Inputs and reference values are fixed before the loop,
  // output entries are split by variable, and the best point is updated inside a critical section.
  QBX_context *ctx;
  const QB_callback *cb;
  const double *x;
  double *objGrad;
  double *out;  // Jacobian or residual-Jacobian values
  void *userData;
  bool lsq, modelMode, tracking, accumulate;
  int rows, p;
  // reference values for forward differences
  double refObj;
  const double *refC;
  const ByVariable *groups;
  double *bestX, *bestObj, *bestC;
  int stop, evalError, noMemory;  // written with atomics
};

// The acquire load pairs with the release store in raiseStop, so a thread that sees the stop also
// sees what was written before it.
bool stopped(const LoopShared &s) { return __atomic_load_n(&s.stop, __ATOMIC_ACQUIRE) != 0; }
void raiseStop(LoopShared &s, bool evalError) {
  // The reason is stored before the stop flag; in the opposite order another thread could see the
  // stop without its cause.
  if (evalError) __atomic_store_n(&s.evalError, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&s.stop, 1, __ATOMIC_RELEASE);
}

// Evaluates objective and rows at xt into buffers the caller supplies. Threads run this at the
// same time, so each passes its own xt and c.
int evaluate(LoopShared &s, const double *xt, double *f, double *c) {
  QBX_context *ctx = s.ctx;
  QB_callback *cb = const_cast<QB_callback *>(s.cb);
  return inEvalsSection(ctx, [&] {
    return callbackForFinDiffFC(ctx, cb, 0, xt, nullptr, f, c, nullptr, nullptr, nullptr, nullptr, s.userData);
  });
}

// Strict comparison: a tie keeps the point found earlier, and a NaN objective is not an
// improvement. Goals other than 0 and 1 accept no point.
bool better(int goal, double candidate, double best) {
  if (goal == 0) return candidate < best;
  if (goal == 1) return candidate > best;
  return false;
}

// Keeps a feasible point as the best point when it improves the objective. work holds rows
// entries. reference: the completed values also go to the context's objective and constraints.
void testBestPoint(LoopShared &s, const double *xt, double f, const double *c, double *work, bool reference) {
  QBX_context *ctx = s.ctx;
  const int n = ctx->numVars, m = ctx->numCons;
#pragma omp critical(best)
  {
    // addStructuredFC completes the values in place, so it works on copies. The caller's f and c
    // must keep the plain callback values, because the differences are taken from those.
    double obj = f;
    memcpy(work, c, static_cast<size_t>(s.rows) * sizeof(double));
    int rc = s.modelMode ? addStructuredFC(ctx, xt, &obj, work) : 0;
    if (rc == QB_RC_NO_MEMORY) {
      // A thread cannot return an error from inside the parallel region, so lack of memory is
      // flagged here and turned into a code by computeFinDiffGACallback.
      __atomic_store_n(&s.noMemory, 1, __ATOMIC_RELEASE);
      raiseStop(s, false);
    } else {
      if (reference) {
        ctx->objValue = obj;
        if (ctx->conValues != nullptr && !s.lsq) memcpy(ctx->conValues, work, static_cast<size_t>(m) * sizeof(double));
      }
      // Feasibility is measured against the variable bounds in xLoBnds and xUpBnds, not the
      // finite-difference bounds that limit the steps.
      double feas = computeInfeasMax(ctx, n, m, xt, ctx->xLoBnds, ctx->xUpBnds, work, ctx->cLoBnds, ctx->cUpBnds,
                                     nullptr, nullptr);
      if (feas <= ctx->feastol && better(ctx->objGoal, obj, *s.bestObj)) {
        *s.bestObj = obj;
        memcpy(s.bestX, xt, static_cast<size_t>(n) * sizeof(double));
        if (s.bestC != nullptr) memcpy(s.bestC, work, static_cast<size_t>(m) * sizeof(double));
        saveBestPoint(ctx, xt, ctx->lambda, work, ctx->objGradValues, ctx->jacValues, feas, ctx->absOptError, obj);
      }
    }
  }
}

// Stores the differences of variable i: (second - reference) / divisor.
void storeDifferences(LoopShared &s, int i, double fSecond, const double *cSecond, double fRef, const double *cRef,
                      double divisor) {
  // No lock is needed: an output entry belongs to one variable, and one variable is handled by one
  // thread. Rounding aside, the order of the two points does not matter as long as the divisor has
  // the matching sign.
  const ByVariable &g = *s.groups;
  if (!s.lsq && g.objFlag[i]) {
    double d = (fSecond - fRef) / divisor;
    // With several records the same objective gradient entry can receive a share from each, so
    // model mode adds while the older interface overwrites.
    if (s.accumulate)
      s.objGrad[i] += d;
    else
      s.objGrad[i] = d;
  }
  for (int64_t e = g.start[i]; e < g.start[i + 1]; ++e) {
    const int r = g.row[e];
    double d = (cSecond[r] - cRef[r]) / divisor;
    if (s.accumulate)
      s.out[g.entry[e]] += d;
    else
      s.out[g.entry[e]] = d;
  }
}

// A variable whose step is zero gets no difference: its derivative entries read 0.
void storeZero(LoopShared &s, int i) {
  // When accumulating, a zero contribution changes nothing, and writing 0 would wipe out the
  // shares of other callbacks.
  if (s.accumulate) return;
  const ByVariable &g = *s.groups;
  if (!s.lsq && g.objFlag[i]) s.objGrad[i] = 0.0;
  for (int64_t e = g.start[i]; e < g.start[i + 1]; ++e) s.out[g.entry[e]] = 0.0;
}

// Scratch space of one thread: the shifted point, the rows at two points and, when tracking, the
// work array of testBestPoint. make stops at the first failure, and release is called afterwards
// in either case.
struct ThreadArrays {
  double *xt = nullptr, *cA = nullptr, *cB = nullptr, *cBest = nullptr;
  bool make(QBX_context *ctx, int n, int rows, bool tracking) {
    auto get = [&](double **slot, int count) {
      return tryAllocZeroed(ctx, reinterpret_cast<void **>(slot), static_cast<uint64_t>(count > 0 ? count : 1),
                            sizeof(double)) == 0;
    };
    return get(&xt, n) && get(&cA, rows) && get(&cB, rows) && (!tracking || get(&cBest, rows));
  }
  void release() {
    freeDoubleArray(&xt);
    freeDoubleArray(&cA);
    freeDoubleArray(&cB);
    freeDoubleArray(&cBest);
  }
};

// Each record owns n + 1 Lagrangian values, with the reference value last, and n steps. With n = 3
// and p = 1, variable 2 uses value 4 * 1 + 2 = 6 and step 3 * 1 + 2 = 5.
void recordForward(LoopShared &s, int i, double h, double f, const double *c) {
  QBX_context *ctx = s.ctx;
  QBX_evalState &e = ctx->eval;
  if (!e.fdRecordOn || e.fdLagValues == nullptr || s.p >= e.fdRecordCount) return;
  const int n = ctx->numVars;
  e.fdLagValues[static_cast<int64_t>(n + 1) * s.p + i] = lagrangianPart(ctx, s.cb, f, c);
  e.fdSteps[static_cast<int64_t>(n) * s.p + i] = h;
}

// Forward difference of variable i with step h; the reference values are refObj and refC.
void forwardDifference(LoopShared &s, ThreadArrays &t, int i, double h, bool integerScheme, bool integerVar) {
  const double xi = s.x[i];
  double f = 0.0;
  t.xt[i] = xi + h;
  int rc = evaluate(s, t.xt, &f, t.cB);
  // A failed point is retried closer to xi, with the sign of h kept. From 2^-26 that allows 26
  // halvings before h reaches 2^-52. Integer steps are not shortened, since they must land one
  // unit away.
  while (rc == QB_RC_EVALUATION_FAILURE && fabs(h) > kEps && !integerScheme) {
    h *= 0.5;
    t.xt[i] = xi + h;
    rc = evaluate(s, t.xt, &f, t.cB);
  }
  if (rc == 0 && s.tracking && integerVar) testBestPoint(s, t.xt, f, t.cB, t.cBest, false);
  // xt must equal x again before the next variable is shifted, and this has to happen on failure
  // too.
  t.xt[i] = xi;
  if (rc != 0) {
    raiseStop(s, rc == QB_RC_EVALUATION_FAILURE);
    return;
  }
  // h is the step that succeeded, after halving; the record and the division below must use the
  // same one.
  recordForward(s, i, h, f, t.cB);
  if (stopped(s)) return;
  storeDifferences(s, i, f, t.cB, s.refObj, s.refC, h);
}

// Picks the scheme for one variable: unit steps for an integer variable that may not be relaxed, a
// forward difference for gradopt 2, otherwise a central one that falls back to a forward one when
// a point cannot be evaluated.
void differenceOfVariable(LoopShared &s, ThreadArrays &t, int i) {
  QBX_context *ctx = s.ctx;
  const double xi = s.x[i];
  const bool integerVar = ctx->xTypes != nullptr && ctx->xTypes[i] != 0;
  const bool integerScheme = ctx->mip_relaxable == 0 && integerVar;
  const int gradopt = s.cb != nullptr ? s.cb->gradopt : ctx->gradopt;
  if (integerScheme) {
    const double lo = workingLower(ctx)[i], up = workingUpper(ctx)[i];
    double h;
    // With room on both sides the two integer neighbours form a central difference. For x squared
    // at 3, fA = 16 and fB = 4, so (4 - 16) / -2 = 6.
    if (xi + 1.0 <= up && xi - 1.0 >= lo) {
      double fA = 0.0, fB = 0.0;
      t.xt[i] = xi + 1.0;
      int rc = evaluate(s, t.xt, &fA, t.cA);
      if (rc == 0 && s.tracking) testBestPoint(s, t.xt, fA, t.cA, t.cBest, false);
      if (rc == 0 && !stopped(s)) {
        t.xt[i] = xi - 1.0;
        rc = evaluate(s, t.xt, &fB, t.cB);
        if (rc == 0 && s.tracking) testBestPoint(s, t.xt, fB, t.cB, t.cBest, false);
      }
      t.xt[i] = xi;
      if (rc != 0) {
        raiseStop(s, rc == QB_RC_EVALUATION_FAILURE);
        return;
      }
      if (!stopped(s)) storeDifferences(s, i, fB, t.cB, fA, t.cA, -2.0);
      return;
    }
    // At a bound just one neighbour is allowed: in [0, 1] the step is +1 at 0 and -1 at 1. At 0.5
    // neither neighbour fits and h becomes 0.
    if (xi + 1.0 <= up)
      h = 1.0;
    else
      h = xi - 1.0 >= lo ? -1.0 : 0.0;
    if (h == 0.0) {
      storeZero(s, i);  // no room for a step: nothing to divide by
      return;
    }
    forwardDifference(s, t, i, h, true, integerVar);
    return;
  }
  if (gradopt == 2) {
    double h = computeFinDiffStep(ctx, s.cb, i, s.x, 1, 1);
    if (h == 0.0) {
      storeZero(s, i);
      return;
    }
    forwardDifference(s, t, i, h, false, integerVar);
    return;
  }
  // Central difference.
  const double hp = computeFinDiffStep(ctx, s.cb, i, s.x, 1, 0);
  const double hm = computeFinDiffStep(ctx, s.cb, i, s.x, 2, 0);
  // The divisor is the distance between the points as rounded, not 2h, so it matches where the
  // functions are evaluated. It is 0 when the step is lost in rounding, as with 1e-17 at xi = 1.
  const double divisor = (xi + hm) - (xi + hp);
  if (divisor == 0.0) {
    storeZero(s, i);
    return;
  }
  double fA = 0.0, fB = 0.0;
  t.xt[i] = xi + hp;
  int rc = evaluate(s, t.xt, &fA, t.cA);
  if (rc == 0 && s.tracking && integerVar) testBestPoint(s, t.xt, fA, t.cA, t.cBest, false);
  if (rc == 0 && !stopped(s)) {
    t.xt[i] = xi + hm;
    rc = evaluate(s, t.xt, &fB, t.cB);
  }
  t.xt[i] = xi;
  // One failed side is enough to give up the pair. The forward difference can shrink its step, and
  // it uses refObj and refC, which is why differencesOf sets those for central differences as
  // well.
  if (rc == QB_RC_EVALUATION_FAILURE) {
    double h = computeFinDiffStep(ctx, s.cb, i, s.x, 1, 1);
    if (h == 0.0) {
      storeZero(s, i);
      return;
    }
    forwardDifference(s, t, i, h, false, integerVar);
    return;
  }
  // Other failure codes are not retried; they end the loop without being marked as evaluation
  // errors.
  if (rc != 0) {
    raiseStop(s, false);
    return;
  }
  if (!stopped(s)) storeDifferences(s, i, fB, t.cB, fA, t.cA, divisor);
}

void differenceLoop(LoopShared &s) {
  QBX_context *ctx = s.ctx;
  const int n = ctx->numVars;
  const int32_t *mask = s.cb != nullptr ? s.cb->fdVarMask : nullptr;
#pragma omp parallel
  {
    // The thread count must be asked for inside the parallel region, since outside it OpenMP
    // reports 1. Only thread 0 writes it and prints the message.
    if (omp_get_thread_num() == 0) {
      const int threads = omp_get_num_threads();
      ctx->eval.fdNumThreads = threads;
      if (ctx->eval.fdThreadsReported == 0) {
        ctx->eval.fdThreadsReported = 1;
        if (threads == 1)
          printMessage(ctx, "Quembra performing finite-difference gradient computation with 1 thread.\n");
        else
          printMessage(ctx, "Quembra performing finite-difference gradient computation in parallel with %i threads.\n",
                       threads);
      }
    }
    ThreadArrays t;
    if (!t.make(ctx, n, s.rows, s.tracking)) {
      // This thread must still reach the loop below, as OpenMP requires of the whole team. Having
      // raised the stop itself, it skips its iterations and does not touch the missing arrays.
      __atomic_store_n(&s.noMemory, 1, __ATOMIC_RELEASE);
      raiseStop(s, false);
    } else {
      memcpy(t.xt, s.x, static_cast<size_t>(n) * sizeof(double));
    }
#pragma omp for schedule(static)
    for (int i = 0; i < n; ++i) {
      // An OpenMP loop cannot be left with break, so after a stop the remaining iterations run
      // empty.
      if (stopped(s)) continue;
      // A masked variable keeps whatever its output entries hold; nothing is stored, not even a
      // zero.
      if (mask != nullptr && mask[i] == 0) continue;
      differenceOfVariable(s, t, i);
    }
    t.release();
  }
}

// Reference values, the best-point test of the reference point and the loop. 0, or the code of
// a failed reference evaluation (the loop reports through the shared flags).
int differencesOf(LoopShared &s, double *refC, double *work, ByVariable &groups) {
  QBX_context *ctx = s.ctx;
  QBX_evalState &e = ctx->eval;
  const int n = ctx->numVars;
  const double *x = s.x;
  QB_callback *cb = const_cast<QB_callback *>(s.cb);
  s.groups = &groups;
  double *ctxC = s.lsq ? ctx->gnHessian.rsdValues : ctx->conValues;
  int rc = 0;
  // A record needs reference values of its own part, so they are evaluated here. The older
  // interface instead relies on objValue and the row values in the context already belonging to x.
  if (s.modelMode) {
    double f0 = 0.0;
    rc = inEvalsSection(ctx, [&] {
      return callbackForFinDiffFC(ctx, cb, 0, x, nullptr, &f0, refC, nullptr, nullptr, nullptr, nullptr, s.userData);
    });
    s.refObj = f0;
    s.refC = refC;
    if (rc == 0 && e.fdRecordOn && e.fdLagValues != nullptr && s.p < e.fdRecordCount)
      e.fdLagValues[static_cast<int64_t>(n + 1) * s.p + n] = lagrangianPart(ctx, cb, f0, refC);
  } else {
    if (ctx->gradopt == 2) {
      // With variables substituted by presolve, the context's values are evaluated again at x
      // before they serve as the reference.
      if (presolveSubstitutedCount(ctx) > 0)
        rc = callbackForFC(ctx, 1, x, nullptr, &ctx->objValue, ctxC, nullptr, nullptr, nullptr, nullptr, s.userData);
      if (rc == 0 && e.fdRecordOn && e.fdLagValues != nullptr)
        e.fdLagValues[n] = lagrangianPart(ctx, nullptr, ctx->objValue, ctxC);
    }
    s.refObj = ctx->objValue;
    s.refC = ctxC;
  }
  if (rc != 0) return rc;
  // This runs before the loop, so the reference point is the first candidate and the shifted
  // points have to beat it.
  if (s.tracking) testBestPoint(s, x, s.refObj, s.refC, work, true);
  if (!stopped(s)) differenceLoop(s);
  return 0;
}

}  // namespace

// Keeps private copies of the bounds. A null side leaves that side's present copy as it is, and an
// existing array is reused, which relies on numVars being unchanged. If the second allocation
// fails, the first side stays copied.
int copyFinDiffBounds(QBX_context *ctx, const double *lower, const double *upper) {
  const int n = ctx->numVars;
  if (n <= 0) return 0;
  const double *src[2] = {lower, upper};
  double **dst[2] = {&ctx->finDiffLoBnds, &ctx->finDiffUpBnds};
  for (int k = 0; k < 2; ++k) {
    if (src[k] == nullptr) continue;
    if (*dst[k] == nullptr &&
        tryAllocZeroed(ctx, reinterpret_cast<void **>(dst[k]), static_cast<uint64_t>(n), sizeof(double)) != 0)
      return QB_RC_NO_MEMORY;
    memcpy(*dst[k], src[k], static_cast<size_t>(n) * sizeof(double));
  }
  return 0;
}

double computeFinDiffStep(QBX_context *ctx, const QB_callback *cb, int i, const double *x, int direction,
                          int forward) {
  // The step size comes from the variable's own entry if nonzero, else from the general setting if
  // nonzero, else from the constants. Model mode reads the entries of the record, the older
  // interface those in the context.
  double h = ctx->findiff_relstepsize != 0.0 ? ctx->findiff_relstepsize : (forward ? kForwardStep : kCentralStep);
  const double *own = ctx->modelMode ? (cb != nullptr ? cb->relStepSizes : nullptr) : ctx->findiffRelStepSizes;
  if (own != nullptr && own[i] != 0.0) h = own[i];
  const double xi = x[i];
  // The step is relative for |xi| > 1 and absolute otherwise: a central step at xi = 100 is about
  // 6.06e-4, and at 0.01 about 6.06e-6.
  if (fabs(xi) > 1.0) h *= fabs(xi);
  // Central steps return here without regard to the bounds; direction matters just for them.
  if (!forward) return direction == 1 ? h : -h;
  if (honourBounds(ctx, i) != 1) return h;
  const int t = boundType(ctx, i);
  const double l = workingLower(ctx)[i], u = workingUpper(ctx)[i];
  // Type 4 may come from the cached types while the working bounds differ, and then the variable
  // is treated as two-sided. With equal bounds neither block below applies and the step is
  // returned unchanged.
  const bool bounded = t == 3 || (t == 4 && !approxEqual(l, u, kBoundTol));
  if (t == 2 || bounded) {
    if (h > 0.0 && xi + h > u) {
      // Stepping back suffices if there is no lower bound or the mirrored point is inside: in [0,
      // 1] at 1 the step becomes -1.49e-8.
      if (t == 2 || xi - h >= l) {
        h = -h;
      } else {
        // The box is too narrow for the step on either side, so it is cut to the width and halved
        // until one side fits. For [0, 1e-8] and xi = 4e-9, h goes from 1.49e-8 to 1e-8, then to
        // 5e-9, where 9e-9 is inside.
        h = fmin(h, u - l);
        while (h > 0.0) {
          if (xi + h <= u) break;
          if (xi - h >= l) {
            h = -h;
            break;
          }
          h *= 0.5;
        }
      }
    }
  }
  // Mirror image for a negative h. A step turned round above already fits a two-sided box, so the
  // work here is for a relative step size that was given as negative.
  if (t == 1 || bounded) {
    if (h < 0.0 && xi + h < l) {
      if (t == 1 || u >= xi - h) {
        h = -h;
      } else {
        h = fmax(h, l - u);
        while (h < 0.0) {
          if (u >= xi - h) {
            h = -h;
            break;
          }
          if (xi + h >= l) break;
          h *= 0.5;
        }
      }
    }
  }
  return h;
}

// Shifts x along v by a step that grows with the size of x and returns that step in h. For x = (3,
// 4) the norm is 5 and the step 6e-7. v is not normalised, so the distance moved also scales with
// its length.
void perturbForFinDiffHV(QBX_context *ctx, int n, const double *x, const double *v, double *out, double *h) {
  const double step = (1.0 + BLASdnrm2(ctx, n, x, 1)) * 1e-7;
  for (int i = 0; i < n; ++i) out[i] = x[i] + step * v[i];
  *h = step;
}

// Runs the differences for one record, or for the whole problem when cb is null. It returns 1 on
// success and 0 after a failed evaluation, with the solve state set.
int computeFinDiffGACallback(QBX_context *ctx, QB_callback *cb, const double *x, double *objGrad, double *jac,
                             double *bestX, double *bestObj, double *bestC, void *userData) {
  const bool lsq = lsqMode(ctx);
  const int n = ctx->numVars;
  const int rows = evalRowCount(ctx);
  const bool modelMode = ctx->modelMode != 0;
  QB_model *model = ctx->model;
  QBX_evalState &e = ctx->eval;

  LoopShared s = {};
  s.ctx = ctx;
  s.cb = cb;
  s.x = x;
  s.objGrad = objGrad;
  s.out = lsq && jac == nullptr ? ctx->gnHessian.rsdJacValues : jac;
  s.userData = userData;
  s.lsq = lsq;
  s.modelMode = modelMode;
  s.accumulate = modelMode;
  s.rows = rows;
  s.p = cb != nullptr ? cb->listPos : 0;
  // With more than one callback the values at hand are just a part of the problem, so a point
  // could not be judged; tracking therefore needs at most one.
  s.tracking = ctx->hasIntegerVars != 0 && ctx->mip_relaxable == 0 &&
               (!modelMode || model == nullptr || model->numCallbacks <= 1) && bestX != nullptr && bestObj != nullptr;
  s.bestX = bestX;
  s.bestObj = bestObj;
  s.bestC = bestC;

  // Clearing this record's slots makes variables that are not recorded in this pass read 0 instead
  // of a value from an earlier point.
  if (e.fdRecordOn && e.fdLagValues != nullptr && s.p < e.fdRecordCount)
    BLASdfill(ctx, n + 1, e.fdLagValues + static_cast<int64_t>(n + 1) * s.p, 1, 0.0);

  // Reference values (and a work array for the best-point test of the reference point). Nothing
  // in this span may jump: it holds blocks of its own.
  double *refC = nullptr, *work = nullptr;
  ByVariable groups;
  int rc = 0;
  {
    // The buffers and groups are plain locals without destructors, so a jump out of this block
    // would leak them. Failures travel as codes until everything has been freed.
    QBX_noJumpScope noJump;
    const uint64_t rowsAlloc = static_cast<uint64_t>(rows > 0 ? rows : 1);
    if (tryAllocZeroed(ctx, reinterpret_cast<void **>(&refC), rowsAlloc, sizeof(double)) != 0 ||
        (s.tracking && tryAllocZeroed(ctx, reinterpret_cast<void **>(&work), rowsAlloc, sizeof(double)) != 0) ||
        !groupByVariable(ctx, cb, lsq, groups)) {
      rc = QB_RC_NO_MEMORY;
    } else {
      rc = differencesOf(s, refC, work, groups);
    }
  }
  freeDoubleArray(&refC);
  freeDoubleArray(&work);
  groups.release();
  if (rc == QB_RC_NO_MEMORY || s.noMemory) return noMemory(ctx) == 0;
  if (rc != 0) {
    if (rc == QB_RC_EVALUATION_FAILURE) ctx->returnCode = QB_RC_EVALUATION_FAILURE;
    ctx->solveState = 5;
    return 0;
  }
  // The parallel region has ended by now, so the flags can be read without atomics.
  if (s.stop) {
    if (s.evalError) ctx->returnCode = QB_RC_EVALUATION_FAILURE;
    ctx->solveState = 5;
    return 0;
  }
  // In model mode other records may still add to the residual Jacobian, so computeGradients forms
  // this gradient after the last one.
  if (!modelMode && lsq) formLsqObjGradient(ctx, s.out, lsq ? ctx->gnHessian.rsdValues : ctx->conValues, objGrad);
  return 1;
}

int computeGradients(QBX_context *ctx, const double *x, const double *, double *obj, double *c, double *objGrad,
                     double *jac, double *, double *, double *bestX, double *bestObj, double *bestC,
                     void *userData) {
  const bool modelMode = ctx->modelMode != 0;
  QB_model *model = ctx->model;
  const bool differences =
      modelMode ? (model != nullptr && model->finDiffKinds != 0) : (ctx->gradopt == 2 || ctx->gradopt == 3);
  // Model mode runs the derivative callback even when some records use differences, and does so
  // first, because the loops then add to what objGrad and jac hold. The older interface uses
  // either the routine or differences.
  if (modelMode || !differences) {
    if (!callbackForGA(ctx, x, nullptr, obj, c, objGrad, jac, nullptr, nullptr, userData)) return -1;
  }
  QBX_evalState &e = ctx->eval;
  // Keeps the point and multipliers that the recorded Lagrangian values and steps belong to.
  if (e.fdRecordOn) {
    if (e.fdSavedX != nullptr) BLASdcopy(ctx, ctx->numVars, x, 1, e.fdSavedX, 1);
    if (e.fdSavedLambda != nullptr && ctx->lambda != nullptr)
      BLASdcopy(ctx, ctx->numCons, ctx->lambda, 1, e.fdSavedLambda, 1);
  }
  if (differences) {
    const int32_t before = __atomic_load_n(&ctx->numFCEvals, __ATOMIC_RELAXED);
    if (modelMode) {
      for (int32_t k = 0; k < model->numCallbacks; ++k) {
        QB_callback *cb = model->callbacks[k];
        if (cb->gradopt != 2 && cb->gradopt != 3) continue;
        if (!computeFinDiffGACallback(ctx, cb, x, objGrad, jac, bestX, bestObj, bestC, userData)) return -1;
      }
      const int R = model->numCallbacks;
      // Averages the counter's gain over the callbacks, including those skipped above: from 10, a
      // gain of 8 with two callbacks leaves 14 rather than 18.
      if (R >= 2) ctx->numFCEvals = before + (ctx->numFCEvals - before) / R;
    } else if (!computeFinDiffGACallback(ctx, nullptr, x, objGrad, jac, bestX, bestObj, bestC, userData)) {
      return -1;
    }
  }
  if (modelMode && lsqMode(ctx))
    formLsqObjGradient(ctx, jac != nullptr ? jac : ctx->gnHessian.rsdJacValues,
                       c != nullptr ? c : ctx->gnHessian.rsdValues, objGrad);
  return 0;
}

// Starts from a clean state, so it may be called again after the problem or the options changed.
// gradopt 4 gets just the saved point, multipliers and error bounds; its fdLagValues stays unset,
// which the recording code tests for.
void setupFinDiffRecording(QBX_context *ctx) {
  freeFinDiffRecording(ctx);
  if ((ctx->gradopt != 2 && ctx->gradopt != 4) || ctx->findiff_terminate != 1) return;
  QBX_evalState &e = ctx->eval;
  const uint64_t n = static_cast<uint64_t>(ctx->numVars);
  const int R = ctx->modelMode && ctx->model != nullptr && ctx->model->numCallbacks > 0 ? ctx->model->numCallbacks : 1;
  allocDoubleArray(ctx, &e.fdSavedX, n);
  allocDoubleArray(ctx, &e.fdSavedLambda, static_cast<uint64_t>(ctx->numCons));
  allocDoubleArray(ctx, &e.fdErrorBounds, n);
  if (ctx->gradopt == 2) {
    allocDoubleArray(ctx, &e.fdLagValues, (n + 1) * static_cast<uint64_t>(R));
    allocDoubleArray(ctx, &e.fdSteps, n * static_cast<uint64_t>(R));
    e.fdRecordCount = R;
  }
  // Set last, so recording is not on until its arrays are in place.
  e.fdRecordOn = 1;
}

// Also called at the start of setupFinDiffRecording, so it must work when nothing has been
// allocated yet.
void freeFinDiffRecording(QBX_context *ctx) {
  QBX_evalState &e = ctx->eval;
  e.fdRecordOn = 0;
  e.fdRecordCount = 0;
  freeDoubleArray(&e.fdSavedX);
  freeDoubleArray(&e.fdSavedLambda);
  freeDoubleArray(&e.fdErrorBounds);
  freeDoubleArray(&e.fdLagValues);
  freeDoubleArray(&e.fdSteps);
}
