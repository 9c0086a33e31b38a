// The working set from the LP solution, its Jacobian, violation marks and the LP warm start.
#include "activeset/working_set.h"

#include <float.h>
#include <math.h>

#include "activeset/constraint_form.h"
#include "context/context.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "linalg/optimality_measures.h"
#include "linalg/sparse.h"

namespace {

// Translates between an LP solution and the working set, the rows and bounds that the later steps
// treat as equations. computeWorkingSetFromLP records its choice in s.workingPos and
// s.boundStatus, and the other functions take these as given: buildWorkingSetJacobian collects the
// chosen rows, the two violation checks look only at rows outside the set, and
// setLPBasisFromWorkingSet turns the set back into a starting basis. Row and column indices of the
// sparse matrices count from 1, while the arrays per row or variable count from 0.
constexpr int LP_AT_LOWER = 0;
constexpr int LP_AT_UPPER = 1;
constexpr int LP_BASIC = 3;

bool isFixedKind(int32_t kind) { return kind == 4; }

}  // namespace

// In LP mode the basis decides membership, with lpBasis holding the lpCols columns first and the
// rows behind them; in SQP mode only the size of the residuals counts. On entry s.workingPos,
// s.boundStatus and s.trMarks must still hold the previous set, because changes are counted
// against them. Unless the old set is kept, lin receives c + J d.
void computeWorkingSetFromLP(QBX_context *ctx, int n, int mAS, int lpCols, const int32_t *lpBasis, const double *d,
                             double DeltaLP, const double *x, const double *lb, const double *ub, const double *c,
                             double *lin) {
  AS_state &s = ctx->activeSet;
  const bool sqp = s.sqpIter != 0;
  const double tol = sqp ? 1e-4 : 1e-6;
  const int mE = s.mE;
  // The first crossover attempt keeps the given set, and all its counts stay as they were.
  const bool keep = s.crossover != 0 && s.keepWorkingSet != 0 && s.crossAttempts == 0;

  if (!keep) {
    // Fills s.elasticCol, which the basis tests below use to find a row's elastic columns. An
    // equality's second column lies W places after its first.
    const int W = elasticColumnsAS(s.lpPenaltyMode, n, mE, mAS, s.asToHost, ctx->internalProblem.cTypesInternal,
                                   s.elasticCol, nullptr);
    s.elasticEqCount = W;
    s.numWorkEq = s.numWorkIneq = s.numActiveBounds = s.numWorking = 0;
    s.numChanges = s.numTrChanges = s.numTrMarks = 0;
    s.ndegEq = s.ndegIneq = s.ndegBnd = s.ndeg = 0;

    multiplyCooAv(ctx, 1, n, mAS, s.nnzJAS, s.jacValues, s.jacRow, s.jacCol, d, lin);
    for (int i = 0; i < mAS; ++i) lin[i] += c[i];

    auto leave = [&](int j, int32_t &degCount) {
      if (s.workingPos[j] != 0) s.numChanges++;
      s.workingPos[j] = 0;
      s.prevWorking[j] = 0;
      // A row outside the set with a residual of zero is counted as degenerate.
      if (fabs(lin[j]) <= 1e-6) degCount++;
    };
    auto enter = [&](int j, int position) {
      // Only joining or leaving is a change; a row that merely gets another position is not
      // counted.
      if (s.workingPos[j] == 0) s.numChanges++;
      s.workingPos[j] = position;
      s.prevWorking[j] = -1;
    };

    // Equalities: a nonbasic row (with both elastic columns at zero) is held at its value.
    for (int j = 0; j < mE; ++j) {
      bool in;
      if (!sqp) {
        in = lpBasis[lpCols + j] != LP_BASIC;
        const int u = s.elasticCol[j];
        // A positive elastic column means the LP has relaxed the row, so the row does not really
        // hold although it is nonbasic.
        if (in && u >= 0) in = lpBasis[u] == LP_AT_LOWER && lpBasis[u + s.elasticEqCount] == LP_AT_LOWER;
      } else {
        in = fabs(lin[j]) < tol * fmax(1.0, fabs(c[j]));
      }
      // The set never takes more than n members. Equalities are served first, then inequalities,
      // then bounds, so a late candidate can be left out even when it is active.
      if (in && s.numWorkEq < n) {
        s.numWorkEq++;
        enter(j, s.numWorkEq);
      } else {
        leave(j, s.ndegEq);
      }
    }
    // Inequalities: a row nonbasic at its bound (its elastic column at zero).
    for (int j = mE; j < mAS; ++j) {
      bool in;
      if (!sqp) {
        in = lpBasis[lpCols + j] == LP_AT_LOWER;
        const int w = s.elasticCol[j];
        if (in && w >= 0) in = lpBasis[w] == LP_AT_LOWER;
      } else {
        in = fabs(lin[j]) < tol * fmax(1.0, fabs(c[j]));
      }
      if (in && s.numWorkEq + s.numWorkIneq < n) {
        s.numWorkIneq++;
        enter(j, s.numWorkEq + s.numWorkIneq);
      } else {
        leave(j, s.ndegIneq);
      }
    }
    // Bounds, while the working set has room.
    for (int j = 0; j < n; ++j) {
      const int32_t kind = s.boundKind[j];
      const int32_t old = s.boundStatus[j];
      const int colStat = lpBasis[j];
      int32_t status = 0;
      if (kind != 0 && s.numWorkEq + s.numWorkIneq + s.numActiveBounds < n) {
        if (hasLowerBoundAS(kind)) {
          const double r = fabs(lb[j] - x[j] - d[j]) / fmax(1.0, fabs(lb[j]));
          // A column at its lower LP limit may sit at the true bound or at the edge of the LP
          // radius. When the residual is not small, the bound is still taken if it lies within the
          // radius: x = 1, lb = 0.5 and DeltaLP = 1 qualify, lb = -5 does not.
          const bool take = r < tol ? (sqp || colStat == LP_AT_LOWER)
                                    : (!sqp && colStat == LP_AT_LOWER && lb[j] - x[j] >= -DeltaLP);
          // The sign tells the side and the size 2 marks a fixed variable. As the lower side is
          // tried first, a fixed variable normally gets -2.
          if (take) status = isFixedKind(kind) ? -2 : -1;
        }
        if (status == 0 && hasUpperBoundAS(kind)) {
          const double r = fabs(ub[j] - x[j] - d[j]) / fmax(1.0, fabs(ub[j]));
          const bool take = r < tol ? (sqp || colStat == LP_AT_UPPER)
                                    : (!sqp && colStat == LP_AT_UPPER && ub[j] - x[j] <= DeltaLP);
          if (take) status = isFixedKind(kind) ? 2 : 1;
        }
      }
      if (status != 0) {
        s.numActiveBounds++;
        if (status != old) s.numChanges++;
      } else {
        if (old != 0) s.numChanges++;
        if (kind != 0 && (fabs(lb[j] - x[j] - d[j]) < 1e-6 || fabs(ub[j] - x[j] - d[j]) < 1e-6)) s.ndegBnd++;
      }
      s.boundStatus[j] = status;
      if (!sqp) {
        int32_t mark = 0;
        // A nonbasic column without an active bound is taken to rest on the LP radius, with 1 for
        // the upper and -1 for the lower side. In SQP mode the old marks remain.
        if (status == 0) mark = colStat == LP_AT_UPPER ? 1 : (colStat == LP_AT_LOWER ? -1 : 0);
        if (mark != s.trMarks[j]) s.numTrChanges++;
        if (mark != 0) s.numTrMarks++;
        s.trMarks[j] = mark;
      }
    }
    s.numWorking = s.numWorkEq + s.numWorkIneq + s.numActiveBounds;
    s.ndeg = s.ndegBnd + s.ndegIneq + s.ndegEq;
  }

  // Also runs for a kept set, because the Jacobian values can differ although the membership does
  // not.
  s.wsJacNnz = buildWorkingSetJacobian(n, mAS, s.numWorkEq, s.numWorkIneq, s.nnzJAS, s.jacRow, s.jacCol,
                                       s.jacValues, s.boundStatus, s.workingPos, s.wsJacRow, s.wsJacCol, s.wsJacVal);
  // Counts the consecutive calls in which the set did not change.
  s.stagnation = s.numChanges == 0 ? s.stagnation + 1 : 0;
  // The counts the active-set debug file reports for the iteration.
  int32_t *rep = ctx->activeSetIterState.setCounts;
  const int32_t counts[11] = {s.numWorking, s.numWorkEq,   s.numWorkIneq, s.numActiveBounds,
                              s.numTrMarks, s.numChanges,  s.numTrChanges, s.ndeg,
                              s.ndegEq,     s.ndegIneq,    s.ndegBnd};
  for (int k = 0; k < 11; ++k) rep[k] = counts[k];
  if (ctx->debug == 1 && s.numWorking > n)
    printMessage(ctx, "WARNING: LP solution: numActive = %d > n = %d\n", s.numWorking, n);
}

// Rows are numbered equalities, inequalities, bounds: with one working equality and two
// inequalities the first active bound becomes row 4. The output arrays need room for up to nnz + n
// entries. Returns the number written.
int64_t buildWorkingSetJacobian(int n, int mAS, int numWorkEq, int numWorkIneq, int64_t nnz, const int32_t *rows,
                                const int32_t *cols, const double *vals, const int32_t *boundStatus,
                                const int32_t *workingPos, int32_t *outRows, int32_t *outCols, double *outVals) {
  (void)mAS;
  int64_t cnt = 0;
  for (int64_t k = 0; k < nnz; ++k) {
    const int pos = workingPos[rows[k] - 1];
    if (pos <= 0) continue;
    outRows[cnt] = pos;
    outCols[cnt] = cols[k];
    outVals[cnt] = vals[k];
    ++cnt;
  }
  int bound = 0;
  for (int j = 0; j < n; ++j) {
    if (boundStatus[j] == 0) continue;
    ++bound;
    outRows[cnt] = numWorkEq + numWorkIneq + bound;
    outCols[cnt] = j + 1;
    // The sign turns both sides into the form "at least zero": x - lb has the derivative 1, ub - x
    // has -1.
    outVals[cnt] = boundStatus[j] < 0 ? 1.0 : -1.0;
    ++cnt;
  }
  return cnt;
}

void markViolatedConstraintsAS(int mE, int mI, const int32_t *workingPos, int32_t *marks, const double *v,
                               double tol) {
  // An equality's mark keeps the sign of its violation. An inequality can be violated only from
  // below, so its mark is 1 or 0.
  for (int i = 0; i < mE; ++i)
    marks[i] = (workingPos[i] == 0 && fabs(v[i]) > tol) ? (v[i] > 0.0 ? 1 : -1) : 0;
  for (int i = mE; i < mE + mI; ++i) marks[i] = (workingPos[i] == 0 && v[i] < -tol) ? 1 : 0;
}

// Looks at x + dEqp for violated rows that are neither in the working set nor already marked in
// s.violation. Returns their number and gives the largest violation and the part of segment that
// can be walked before one of the inequalities reaches zero.
int checkLinearizedViolationsAS(QBX_context *ctx, const double *segment, const double *dEqp, const double *slacks,
                                double *maxViolation, double *fraction) {
  AS_state &s = ctx->activeSet;
  const int n = s.n, mAS = s.mAS;
  multiplyCooAv(ctx, 1, n, mAS, s.nnzJAS, s.jacValues, s.jacRow, s.jacCol, dEqp, s.linWork);
  for (int i = 0; i < mAS; ++i) s.linWork[i] += s.c[i];
  multiplyCooAv(ctx, 1, n, mAS, s.nnzJAS, s.jacValues, s.jacRow, s.jacCol, segment, s.segWork);
  int count = 0;
  double worst = 0.0, frac = 1.0;
  for (int i = 0; i < mAS; ++i) {
    if (s.workingPos[i] != 0 || s.violation[i] != 0) continue;
    const double v = s.linWork[i];
    if (i < s.mE) {
      if (fabs(v) <= 1e-8) continue;
      ++count;
      worst = fmax(worst, fabs(v));
    } else {
      if (v >= -1e-8) continue;
      ++count;
      worst = fmax(worst, -v);
      const double deriv = s.segWork[i];
      // A slack of 0.3 that falls at a rate of 1.2 allows 0.25 of the segment. A slack that is
      // already used up allows nothing, and later rows cannot raise the fraction again.
      if (deriv < 0.0) frac = slacks[i] > 0.0 ? fmin(frac, -slacks[i] / deriv) : 0.0;
    }
  }
  if (frac < 0.0) frac = 0.0;
  *maxViolation = worst;
  *fraction = frac;
  AS_iterState &rep = ctx->activeSetIterState;
  rep.newViol = count;
  rep.maxViol = worst;
  rep.distViol = frac;
  return count;
}

void setLPBasisFromWorkingSet(QBX_context *ctx, int mode, int numCols, const double *colLower,
                              const double *colUpper, double DeltaLP, const double *x, const double *lb,
                              const double *ub, int32_t *lpBasis) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int n = s.n, mE = s.mE, mAS = s.mAS;
  const int W = elasticColumnsAS(mode, n, mE, mAS, s.asToHost, ip.cTypesInternal, s.elasticCol, nullptr);
  s.elasticEqCount = W;
  // A complete basis has exactly numCols nonbasic entries among the columns and rows together, so
  // they are counted while the statuses are set.
  int nonbasic = 0;
  for (int j = 0; j < n; ++j) {
    const int32_t st = s.boundStatus[j];
    if (st < 0) {
      lpBasis[j] = LP_AT_LOWER;
      ++nonbasic;
    } else if (st > 0) {
      lpBasis[j] = LP_AT_UPPER;
      ++nonbasic;
    } else {
      lpBasis[j] = LP_BASIC;
    }
  }
  for (int r = 0; r < mE; ++r) {
    const int u = s.elasticCol[r];
    if (u >= 0) {
      lpBasis[u] = LP_AT_LOWER;
      lpBasis[u + W] = LP_AT_LOWER;
      nonbasic += 2;
    }
    // Equality rows are always made nonbasic, whether or not they are in the working set;
    // inequality rows only when they are.
    lpBasis[numCols + r] = LP_AT_LOWER;
    ++nonbasic;
  }
  for (int r = mE; r < mAS; ++r) {
    const int w = s.elasticCol[r];
    if (w >= 0) {
      lpBasis[w] = LP_AT_LOWER;
      ++nonbasic;
    }
    if (s.workingPos[r] != 0) {
      lpBasis[numCols + r] = LP_AT_LOWER;
      ++nonbasic;
    } else {
      lpBasis[numCols + r] = LP_BASIC;
    }
  }
  const bool isLP = ctx->isLP != 0 || ip.isLP != 0;
  if (nonbasic >= numCols || isLP) return;

  // Complete the basis: the variables outside the working set that the Lagrangian gradient
  // pushes to their box bound soonest become nonbasic at that bound.
  const AS_multiplierMap in = stateMultiplierMapAS(ctx, s.y, x, lb, ub);
  // The gradient below is formed with the Jacobian in host row order, so the multipliers have to
  // be mapped to that order first.
  mapMultipliersToHostAS(ctx, in, nullptr, s.yHostPlain, nullptr);
  double *v = s.lagGrad;
  computeLagrangianGradient(n, s.m, ip.nnzJInternal, ip.jacIndexConsInternal, ip.jacIndexVarsInternal,
                            ip.jacInternal, s.g, s.yHostPlain, v);
  for (int k = 0; k < n; ++k) {
    s.sortIdx[k] = k;
    double key = DBL_MAX;
    if (s.boundStatus[k] == 0) {
      // The key is the distance to the box limit divided by the speed along -v: v = -2 with an
      // upper limit of 0.5 gives 0.25, and so does v = 4 with a lower limit of -1. Active bounds
      // and zero gradients keep DBL_MAX and sort last.
      if (v[k] < 0.0) key = -colUpper[k] / v[k];
      else if (v[k] > 0.0) key = -colLower[k] / v[k];
    }
    s.sortKeys[k] = key;
  }
  quickSortDoubleIdx(s.sortKeys, s.sortIdx, 0, n - 1);
  const int wanted = numCols - nonbasic;
  int added = 0;
  for (int t = 0; t < n && added < wanted; ++t) {
    const int k = s.sortIdx[t];
    if (s.boundStatus[k] != 0) continue;
    // Only variables whose true bound lies about a radius or more away qualify, so the limit they
    // are placed on is that of the LP radius.
    if (v[k] < 0.0 && ub[k] - x[k] > DeltaLP - 1e-8) {
      lpBasis[k] = LP_AT_UPPER;
      ++added;
    } else if (v[k] > 0.0 && x[k] - lb[k] > DeltaLP + 1e-8) {
      lpBasis[k] = LP_AT_LOWER;
      ++added;
    }
  }
}
