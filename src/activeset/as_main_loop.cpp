// The active-set / SQP iteration loop (see as_main_loop.h).
//
// One pass of the loop is one attempt: LP (or QP) step, working set, normal, Cauchy and EQP
// steps, line search on the segment, trial point and its judgement, then the end of the
// iteration (radii, counters, termination, log, restarts, penalty). An SQP attempt whose step
// is abandoned or rejected is repeated at once as an active-set attempt without counting.
#include "activeset/as_main_loop.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "activeset/activeset_state.h"
#include "activeset/as_evaluations.h"
#include "activeset/as_linear_systems.h"
#include "activeset/as_startup.h"
#include "activeset/as_termination.h"
#include "activeset/constraint_form.h"
#include "activeset/convergence_test.h"
#include "activeset/eqp_step.h"
#include "activeset/lp_model_build.h"
#include "activeset/lp_step.h"
#include "activeset/merit_models.h"
#include "activeset/nested_qp.h"
#include "activeset/normal_cauchy.h"
#include "activeset/restarts_reports.h"
#include "activeset/working_set.h"
#include "barrier/debug_files.h"
#include "cones/socone_squared.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/reports.h"
#include "context/run_stop.h"
#include "context/timers.h"
#include "eval/eval_drivers.h"
#include "linalg/dense_factor.h"
#include "linalg/optimality_measures.h"
#include "problem/problem_mapping.h"

namespace {

constexpr double kTinyStep = 4.440892098500626e-16;

// Step-kind codes of a trial step.
enum { kStepFullEQP = 1, kStepCauchy = 2, kStepSOC = 3, kStepPartialEQP = 4, kStepBacktracked = 6 };

// Work vectors of one solve, made at the start and released at the end.
struct LoopWork {
  double *block = nullptr;
  uint64_t len = 0;
  double *dT, *lambdaEQP, *gPen, *gN, *Jd, *Hd, *soc, *rhs, *lsWork, *lpStepCopy, *xSave, *lamSave;
  bool make(QBX_context *ctx, int n, int mAS, int augMax, int mInt) {
    const uint64_t N = static_cast<uint64_t>(n), M = static_cast<uint64_t>(mAS), A = static_cast<uint64_t>(augMax);
    const uint64_t MI = static_cast<uint64_t>(mInt);
    len = 8 * N + 2 * (M + N) + M + 2 * A + (MI + N) + 8;
    allocDoubleArray(ctx, &ctx->activeSet.loopWork, len);
    block = ctx->activeSet.loopWork;
    if (block == nullptr) return false;
    memset(block, 0, sizeof(double) * len);
    double *p = block;
    dT = p; p += N;
    lambdaEQP = p; p += M + N;
    gPen = p; p += N;
    gN = p; p += N;
    Jd = p; p += M + 1;
    Hd = p; p += N;
    soc = p; p += N;
    rhs = p; p += A + 1;
    lsWork = p; p += A + 1;
    lpStepCopy = p; p += N;
    xSave = p; p += N;
    lamSave = p; p += MI + N;
    (void)p;
    return true;
  }
  void release(QBX_context *ctx) {
    freeDoubleArray(&ctx->activeSet.loopWork);
    block = nullptr;
  }
};

bool modelIsLP(const QBX_context *ctx) { return ctx->isLP != 0 || ctx->internalProblem.isLP != 0; }

bool modelUnconstrained(const QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  if (ctx->internalProblem.isUnconstrained != 0) return true;
  if (s.mAS > 0) return false;
  const QBX_internalProblem &ip = ctx->internalProblem;
  for (int j = 0; j < s.n; ++j)
    if (ip.xLoBndsInternal[j] > -ctx->bndrange || ip.xUpBndsInternal[j] < ctx->bndrange) return false;
  return true;
}

bool hasLinearConstraints(const QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  if (s.rowLinear == nullptr) return false;
  for (int i = 0; i < s.mAS; ++i)
    if (s.rowLinear[i] != 0) return true;
  return false;
}

double norm2(int n, const double *v) {
  double t = 0.0;
  for (int j = 0; j < n; ++j) t += v[j] * v[j];
  return sqrt(t);
}

double normInf(int n, const double *v) {
  double t = 0.0;
  for (int j = 0; j < n; ++j) t = fmax(t, fabs(v[j]));
  return t;
}

// The current point, its multipliers, objective and row values into the internal problem,
// where the driver (and the new-point report) read them.
void publishCurrentPoint(QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  QBX_internalProblem &ip = ctx->internalProblem;
  if (ip.xInternal != nullptr && ip.xInternal != s.x)
    for (int j = 0; j < s.n; ++j) ip.xInternal[j] = s.x[j];
  if (ip.lambdaInternal != nullptr && s.yHost != nullptr)
    for (int i = 0; i < s.m + s.n; ++i) ip.lambdaInternal[i] = s.yHost[i];
  ip.objInternal = s.f;
  if (ip.cInternal != nullptr && s.hostToAS != nullptr) internalConsFromRowsAS(ctx, s.c, ip.cInternal);
}

// One evaluation of the functions at x (n entries), so that the host's arrays (constraint
// values in particular) hold that point's values; the run's return code and state stay.
void evaluateHostArraysAt(QBX_context *ctx, const double *x) {
  AS_state &s = ctx->activeSet;
  if (s.xTrial == nullptr || s.cTrial == nullptr) return;
  const int rc = ctx->returnCode, state = ctx->solveState;
  double f = 0.0;
  for (int j = 0; j < s.n; ++j) s.xTrial[j] = x[j];
  evalFunctionsAtTrialAS(ctx, s.xTrial, &f, s.cTrial);
  ctx->returnCode = rc;
  ctx->solveState = state;
}

// The result of the run into the internal problem, its multipliers on the sides the host's
// convention gives them; the host arrays are brought to the final point unless the last
// evaluation was made at it.
void storeResult(QBX_context *ctx, bool lastEvalAtCurrent) {
  if (!lastEvalAtCurrent) evaluateHostArraysAt(ctx, ctx->activeSet.x);
  publishCurrentPoint(ctx);
  projectResultMultipliersAS(ctx);
}

// The barrier point that crossover starts from, kept so that a failed crossover hands it back.
struct BarrierPoint {
  double *x = nullptr, *lambda = nullptr, *c = nullptr, *hostC = nullptr;
  double obj = 0.0, hostObj = 0.0;
  int n = 0, m = 0, hostM = 0;
  // The host's values at the barrier point (hostC, hostObj), handed back when its evaluation at
  // the end fails.
  void save(QBX_context *ctx) {
    AS_state &s = ctx->activeSet;
    hostM = lsqMode(ctx) ? ctx->gnHessian.numRsds : ctx->numCons;
    hostObj = ctx->objValue;
    allocDoubleArray(ctx, &s.crossHostC, static_cast<uint64_t>(hostM) + 1);
    hostC = s.crossHostC;
    const double *rows = hostConArray(ctx);
    if (rows != nullptr)
      for (int i = 0; i < hostM; ++i) hostC[i] = rows[i];
    const QBX_internalProblem &ip = ctx->internalProblem;
    n = ip.nInternal;
    m = ip.mInternal;
    allocDoubleArray(ctx, &s.crossX, static_cast<uint64_t>(n) + 1);
    x = s.crossX;
    allocDoubleArray(ctx, &s.crossLambda, static_cast<uint64_t>(n) + m + 1);
    lambda = s.crossLambda;
    allocDoubleArray(ctx, &s.crossC, static_cast<uint64_t>(m) + 1);
    c = s.crossC;
    for (int j = 0; j < n; ++j) x[j] = ip.xInternal[j];
    for (int i = 0; i < n + m; ++i) lambda[i] = ip.lambdaInternal != nullptr ? ip.lambdaInternal[i] : 0.0;
    for (int i = 0; i < m; ++i) c[i] = ip.cInternal != nullptr ? ip.cInternal[i] : 0.0;
    obj = ip.objInternal;
  }
  void restore(QBX_context *ctx) {
    QBX_internalProblem &ip = ctx->internalProblem;
    if (x == nullptr) return;
    for (int j = 0; j < n; ++j) ip.xInternal[j] = x[j];
    if (ip.lambdaInternal != nullptr)
      for (int i = 0; i < n + m; ++i) ip.lambdaInternal[i] = lambda[i];
    if (ip.cInternal != nullptr)
      for (int i = 0; i < m; ++i) ip.cInternal[i] = c[i];
    ip.objInternal = obj;
  }
  void release(QBX_context *ctx) {
    AS_state &s = ctx->activeSet;
    freeDoubleArray(&s.crossX);
    freeDoubleArray(&s.crossLambda);
    freeDoubleArray(&s.crossC);
    freeDoubleArray(&s.crossHostC);
    x = lambda = c = hostC = nullptr;
  }
};

// Host arrays (x, multipliers, constraint values) of the barrier point: a failed crossover ends
// there. The host's constraint values are the barrier's only after one more evaluation, which
// the restore makes.
void restoreBarrierResult(QBX_context *ctx, BarrierPoint &bp) {
  bp.restore(ctx);
  if (ctx->activeSet.n == bp.n) {
    const int okBefore = ctx->eval.evalOk;
    evaluateHostArraysAt(ctx, bp.x);
    if (ctx->eval.evalOk == 0 && bp.hostC != nullptr) {
      // The evaluation failed and left the host's arrays cleared: they go back to the values
      // the barrier point had when crossover started.
      ctx->objValue = bp.hostObj;
      double *rows = hostConArray(ctx);
      if (rows != nullptr)
        for (int i = 0; i < bp.hostM; ++i) rows[i] = bp.hostC[i];
      ctx->eval.evalOk = okBefore;
    }
    bp.restore(ctx);
  }
}

// Clips a trial point into the bounds (honorbnds 1).
void clipIntoBounds(const QBX_context *ctx, int n, double *x) {
  const double *lb = ctx->internalProblem.xLoBndsInternal, *ub = ctx->internalProblem.xUpBndsInternal;
  for (int j = 0; j < n; ++j) x[j] = fmin(fmax(x[j], lb[j]), ub[j]);
}

// The merit function at the current point and at the trial point.
double meritAt(double f, double nu, double infeas) { return f + nu * infeas; }

// Steps 19's norms of the trial step.
void stepNorms(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  s.stepNorm = norm2(s.n, s.dTrial);
  s.dNormInf = normInf(s.n, s.dTrial);
  s.maxIntStep = s.misqpMode != 0 ? maxIntegerStep(ctx, s.dTrial) : 0.0;
}

// MISQP mode: a search of integer unit moves before a run ends at an infeasible point. The SQP
// step judges a move of an integer variable by the linearisation alone, which is exact only for
// infinitesimal steps: a unit move that the QP expects to remove the infeasibility may leave it
// as it was, while the move that would remove it looks worse to the QP. After the rejection the
// integer radius is 0, the continuous step is 0, and the termination test reports an infeasible
// stationary point although the point is one or two units from a feasible one. Before such a
// run ends, the unit moves of single integer variables are evaluated and, when none of them
// reaches a feasible point and there are few integer variables, the unit moves of pairs (a
// single move that only lowers the infeasibility can lead away from a feasible point: from
// x = 0 with 1 <= 4 x1 - 4 x0 + 5 x2 <= 3.05, x1 = 1 comes closest, and (1, 0, 1) is a pair
// move away while no move from (0, 1, 0) helps); the move that lowers the l1 infeasibility most
// (the lower objective on a tie) is searched from again while it is not feasible, and the last
// such point becomes the current point.
//
// When no move helps as it stands, the moves are judged again with the continuous variables
// corrected for them (correctContinuousAS): a move that satisfies the rows of the integers may
// break a row that the continuous variables have to follow (binary x4 from 0 to 1 satisfies
// x4^2 - 3 x4 + x2^2 - 5 x2 <= -7.75, and the equality 3 x1 - 2 x4 = 13 then needs x1 at 5
// instead of 13/3); with the continuous variables left where they were, that move looked worse
// than none, and the run ended "no integer feasible point". The pairs are then tried unless a
// single move reaches a feasible point. The corrected moves begin with the move of no integer
// variable: on an LP model whose step rounding undoes, the continuous part of that step went
// with it (2 x0 - 2 x2 <= 0.57 met at x2 = 0.26, x0 = 0.55; x2 rounded to 0 leaves x0 at 0.55
// where 0.285 is feasible), and no integer move can remove a violation that only the
// continuous variables cause.
//
// 1 when it moved, 0 when no move lowers the infeasibility, -1 when an evaluation failed or
// memory ran out (the solve ends).
constexpr int kMaxMisqpUnitMoves = 10;  // searches in one solve
constexpr int kMaxPairSearchIntegers = 12;
// Evaluations (of the functions or of the first derivatives, the corrections' included) that
// one search may make: on a model with many integer variables the moves are tried in index
// order until the budget is spent, so that a run that ends without an incumbent does not first
// evaluate the functions twice per integer variable ten times over.
constexpr int kMaxUnitMoveEvals = 400;
// The correction: Gauss-Newton steps per move, and the largest dense least-squares problem
// (continuous variables, and rows times continuous variables) it is made for.
constexpr int kCorrectionSteps = 5;
constexpr int kMaxCorrectionColumns = 100;
constexpr int64_t kMaxCorrectionEntries = 1 << 18;
// An l1 infeasibility this small counts as none: the objective decides between such moves.
constexpr double kNegligibleInfeas = 1e-9;

// A move of one or two integer variables to v1, v2, or (x not null) to the whole point x.
struct UnitMove {
  int j1 = -1, j2 = -1;
  double v1 = 0.0, v2 = 0.0;
  const double *x = nullptr;
};

// Work of one search: the best point so far and, when the continuous variables are corrected,
// the dense data of the correction. Blocks that cannot be had leave ok false (no jump).
struct UnitMoveWork {
  double *dblock = nullptr;
  int32_t *iblock = nullptr;
  int nc = 0;  // continuous variables corrected (0: no correction)
  double *bestX = nullptr, *baseX = nullptr, *nestedX = nullptr;
  double *g, *jac, *A, *M, *diag, *z, *r, *dx, *xNew, *cNew;
  int32_t *col, *var, *rowHeld, *colFree, *rows, *cols;
  bool make(QBX_context *ctx, int n, int mAS, int64_t nnzJ, const int32_t *types) {
    int cont = 0;
    for (int j = 0; j < n; ++j)
      if (types[j] == 0) ++cont;
    const bool correct = cont > 0 && mAS > 0 && cont <= kMaxCorrectionColumns &&
                         static_cast<int64_t>(mAS) * cont <= kMaxCorrectionEntries;
    nc = correct ? cont : 0;
    const uint64_t N = static_cast<uint64_t>(n), M_ = correct ? static_cast<uint64_t>(mAS) : 0,
                   C = static_cast<uint64_t>(nc), J = correct ? static_cast<uint64_t>(nnzJ) : 0;
    const uint64_t dlen = 3 * N + (correct ? 2 * N + J + M_ * C + C * C + 3 * C + 2 * M_ : 0) + 1;
    const uint64_t ilen = correct ? N + 3 * C + 2 * M_ + 1 : 0;
    void *dp = nullptr, *ipp = nullptr;
    if (tryAllocZeroed(ctx, &dp, dlen, sizeof(double)) != 0) return false;
    dblock = static_cast<double *>(dp);
    if (ilen > 0) {
      if (tryAllocZeroed(ctx, &ipp, ilen, sizeof(int32_t)) != 0) return false;
      iblock = static_cast<int32_t *>(ipp);
    }
    double *p = dblock;
    bestX = p; p += N;
    baseX = p; p += N;
    nestedX = p; p += N;
    if (!correct) return true;
    g = p; p += N;
    xNew = p; p += N;
    jac = p; p += J;
    A = p; p += M_ * C;
    M = p; p += C * C;
    diag = p; p += C;
    z = p; p += C;
    dx = p; p += C;
    r = p; p += M_;
    cNew = p; p += M_;
    int32_t *q = iblock;
    col = q; q += N;
    var = q; q += C;
    colFree = q; q += C;
    cols = q; q += C;
    rowHeld = q; q += M_;
    rows = q; q += M_;
    int k = 0;
    for (int j = 0; j < n; ++j) {
      col[j] = types[j] == 0 ? k : -1;
      if (types[j] == 0) var[k++] = j;
    }
    return true;
  }
  void release() {
    freeDoubleArray(&dblock);
    freeIntArray(&iblock);
  }
};

// Solves (B + mu I) z = z for the symmetric positive semidefinite B of order k, given by its
// strict upper triangle (row-major, in full storage) and its diagonal diag0, with the dense
// Cholesky factorization; the strict lower triangle keeps B's entries so that a factorization
// that fails can start again. mu starts at 1e-12 of the largest diagonal entry, which makes a
// rank-deficient B solvable (the solution then has a small norm), and grows when the
// factorization fails. false when it never succeeds.
bool solveRegularizedAS(QBX_context *ctx, double *B, int k, const double *diag0, double *z) {
  for (int a = 0; a < k; ++a)
    for (int b = a + 1; b < k; ++b) B[b * k + a] = B[a * k + b];
  double dmax = 0.0;
  for (int i = 0; i < k; ++i) dmax = fmax(dmax, diag0[i]);
  double mu = 1e-12 * fmax(1.0, dmax);
  for (int attempt = 0; attempt < 6; ++attempt, mu *= 1e4) {
    for (int a = 0; a < k; ++a) {
      B[a * k + a] = diag0[a] + mu;
      for (int b = a + 1; b < k; ++b) B[a * k + b] = B[b * k + a];
    }
    int info = 0;
    denseCholeskyFactor(ctx, B, k, k, &info);
    bool ok = info == 0;
    for (int a = 0; a < k && ok; ++a) ok = isfinite(B[a * k + a]) != 0;
    if (!ok) continue;
    denseTriangularSolve(ctx, B, k, k, z, 11, &info);  // R^T y = z
    if (info == 0) denseTriangularSolve(ctx, B, k, k, z, 1, &info);  // R z = y
    return info == 0;
  }
  return false;
}

// Moves the continuous variables of x (the integers fixed) towards the least l1 infeasibility
// of the rows, by at most kCorrectionSteps Gauss-Newton steps. A step is the least-squares
// solution of the linearised equalities and violated inequalities in the continuous variables
// (the one of least norm when they do not determine it); an inequality the step would violate
// is held at its bound and a bound the step would cross is kept, and the step is made again.
// A step that does not lower the actual infeasibility is halved, twice at most. x, f, c and
// infeas describe the point on entry and on return; evals counts the evaluations against the
// search's budget. 0, or 1 when an evaluation failed (the solve ends). Undefined derivatives or
// values end the correction where it is.
int correctContinuousAS(QBX_context *ctx, UnitMoveWork &w, const double *lb, const double *ub, double *x,
                        double *f, double *c, double *infeas, int *evals) {
  AS_state &s = ctx->activeSet;
  const int mAS = s.mAS, mE = s.mE, nc = w.nc, n = s.n;
  for (int step = 0; step < kCorrectionSteps && *infeas > kNegligibleInfeas && *evals + 2 <= kMaxUnitMoveEvals;
       ++step) {
    ++*evals;
    double gmax = 0.0;
    ctx->returnCode = 0;
    if (evalFirstDerivativesAS(ctx, x, w.g, &gmax, w.jac) != 0)
      return ctx->returnCode == QB_RC_EVALUATION_FAILURE ? 0 : 1;
    for (int64_t k = 0; k < static_cast<int64_t>(mAS) * nc; ++k) w.A[k] = 0.0;
    for (int64_t k = 0; k < s.nnzJAS; ++k) {
      const int p = w.col[s.jacCol[k] - 1];
      if (p >= 0) w.A[static_cast<int64_t>(s.jacRow[k] - 1) * nc + p] += w.jac[k];
    }
    for (int i = 0; i < mAS; ++i) w.rowHeld[i] = i < mE || c[i] < 0.0 ? 1 : 0;
    for (int p = 0; p < nc; ++p) {
      w.colFree[p] = 1;
      w.dx[p] = 0.0;
    }
    // Each round holds one more row or keeps one more bound, so there are at most mAS + nc.
    bool solved = false;
    for (int round = 0; round <= mAS + nc && !solved; ++round) {
      int nA = 0, nF = 0;
      for (int i = 0; i < mAS; ++i)
        if (w.rowHeld[i] != 0) w.rows[nA++] = i;
      for (int p = 0; p < nc; ++p)
        if (w.colFree[p] != 0) w.cols[nF++] = p;
      if (nA > 0 && nF > 0) {
        for (int a = 0; a < nA; ++a) {
          const double *Ai = w.A + static_cast<int64_t>(w.rows[a]) * nc;
          double v = c[w.rows[a]];
          for (int p = 0; p < nc; ++p)
            if (w.colFree[p] == 0) v += Ai[p] * w.dx[p];
          w.r[a] = v;
        }
        const bool byRows = nA <= nF;
        const int k = byRows ? nA : nF;
        for (int a = 0; a < k; ++a)
          for (int b = a; b < k; ++b) {
            double v = 0.0;
            if (byRows) {
              const double *Aa = w.A + static_cast<int64_t>(w.rows[a]) * nc;
              const double *Ab = w.A + static_cast<int64_t>(w.rows[b]) * nc;
              for (int q = 0; q < nF; ++q) v += Aa[w.cols[q]] * Ab[w.cols[q]];
            } else {
              for (int q = 0; q < nA; ++q) {
                const double *Aq = w.A + static_cast<int64_t>(w.rows[q]) * nc;
                v += Aq[w.cols[a]] * Aq[w.cols[b]];
              }
            }
            if (a == b)
              w.diag[a] = v;
            else
              w.M[a * k + b] = v;
          }
        if (byRows) {
          for (int a = 0; a < nA; ++a) w.z[a] = -w.r[a];
        } else {
          for (int a = 0; a < nF; ++a) {
            double v = 0.0;
            for (int q = 0; q < nA; ++q) v -= w.A[static_cast<int64_t>(w.rows[q]) * nc + w.cols[a]] * w.r[q];
            w.z[a] = v;
          }
        }
        if (!solveRegularizedAS(ctx, w.M, k, w.diag, w.z)) return 0;
        for (int q = 0; q < nF; ++q) {
          double v = 0.0;
          if (byRows) {
            for (int a = 0; a < nA; ++a) v += w.A[static_cast<int64_t>(w.rows[a]) * nc + w.cols[q]] * w.z[a];
          } else {
            v = w.z[q];
          }
          w.dx[w.cols[q]] = v;
        }
      }
      bool more = false;
      for (int i = mE; i < mAS; ++i) {
        if (w.rowHeld[i] != 0) continue;
        const double *Ai = w.A + static_cast<int64_t>(i) * nc;
        double v = c[i];
        for (int p = 0; p < nc; ++p) v += Ai[p] * w.dx[p];
        if (v < -1e-9 * (1.0 + fabs(c[i]))) {
          w.rowHeld[i] = 1;
          more = true;
        }
      }
      for (int p = 0; p < nc; ++p) {
        if (w.colFree[p] == 0) continue;
        const int j = w.var[p];
        const double v = x[j] + w.dx[p];
        if (v < lb[j] || v > ub[j]) {
          w.dx[p] = (v < lb[j] ? lb[j] : ub[j]) - x[j];
          w.colFree[p] = 0;
          more = true;
        }
      }
      solved = !more;
    }
    if (!solved) return 0;
    bool lowered = false;
    double t = 1.0;
    for (int h = 0; h < 3 && !lowered && *evals < kMaxUnitMoveEvals; ++h, t *= 0.5) {
      for (int j = 0; j < n; ++j) w.xNew[j] = x[j];
      for (int p = 0; p < nc; ++p) {
        const int j = w.var[p];
        w.xNew[j] = fmin(fmax(x[j] + t * w.dx[p], lb[j]), ub[j]);
      }
      ++*evals;
      double fNew = 0.0;
      if (evalFunctionsAtTrialAS(ctx, w.xNew, &fNew, w.cNew) != 0) return 1;
      if (ctx->eval.evalOk == 0) continue;
      const double inf = computeInfeasibilityL1(ctx, w.cNew);
      if (inf < *infeas) {
        for (int j = 0; j < n; ++j) x[j] = w.xNew[j];
        for (int i = 0; i < mAS; ++i) c[i] = w.cNew[i];
        *f = fNew;
        *infeas = inf;
        lowered = true;
      }
    }
    if (!lowered) return 0;
  }
  return 0;
}

// The point that the model's linearisation at the current point, solved as a mixed-integer LP
// over the whole bounds, gives (into x): the nested mixed-integer instance of the QP subproblems
// searches it by branch and bound, with the linearised objective. The unit moves are a local
// search: from the start (0, 0, 0, 0, 3) of a model whose single feasible point (1, 0, 1, 1, 2)
// is four moves away, the first move that lowers the infeasibility (x1 to 1) leads away from it,
// and the run ended "no integer feasible point" on a feasible model. For an LP model the
// linearisation is the model itself, so the point is feasible whenever the model is (within the
// nested search's node limit). 1 when a point was made, 0 when not (no step solver, no memory,
// or the nested solve ended without one); -1 when the run was stopped.
int misqpNestedPointAS(QBX_context *ctx, const double *lb, const double *ub, double *x) {
  AS_state &s = ctx->activeSet;
  const int n = s.n, mAS = s.mAS;
  if (s.lpStep.qpOps == nullptr) return 0;
  const uint64_t N = static_cast<uint64_t>(n), M = static_cast<uint64_t>(mAS);
  const uint64_t J = static_cast<uint64_t>(s.nnzJAS > 0 ? s.nnzJAS : 0);
  void *dp = nullptr, *ipp = nullptr;
  if (tryAllocZeroed(ctx, &dp, 4 * N + 3 * M + 1, sizeof(double)) != 0) return 0;
  if (tryAllocZeroed(ctx, &ipp, 2 * J + N + M + 1, sizeof(int32_t)) != 0) {
    double *d0 = static_cast<double *>(dp);
    freeDoubleArray(&d0);
    return 0;
  }
  double *dblock = static_cast<double *>(dp), *dLo = dblock, *dUp = dLo + n, *d = dUp + n, *colMult = d + n;
  double *rLo = colMult + n, *rUp = rLo + mAS, *rowMult = rUp + mAS;
  int32_t *iblock = static_cast<int32_t *>(ipp), *rows = iblock, *cols = rows + J, *basis = cols + J;
  for (int j = 0; j < n; ++j) {
    dLo[j] = lb[j] - s.x[j];
    dUp[j] = ub[j] - s.x[j];
  }
  // Equalities first (c = 0), then the inequalities c >= 0, linearised: c + J d.
  for (int i = 0; i < mAS; ++i) {
    rLo[i] = -s.c[i];
    rUp[i] = i < s.mE ? -s.c[i] : QB_INFINITY;
  }
  for (uint64_t k = 0; k < J; ++k) {
    rows[k] = s.jacRow[k] - 1;
    cols[k] = s.jacCol[k] - 1;
  }
  int iters = 0;
  double shift = 0.0;
  const int rc = solveQPSubproblem(ctx, s.lpStep.qpOps, 2, n, s.g, dLo, dUp, mAS, rLo, rUp, s.nnzJAS, rows, cols,
                                   s.jacValues, 0, nullptr, nullptr, nullptr, basis, &iters, d, rowMult, colMult,
                                   &shift);
  // The mixed-integer codes that come with an integer-feasible point: 0 and -400 to -406.
  const bool solved = rc == 0 || (rc <= QB_RC_ITER_LIMIT_FEASIBLE && rc >= QB_RC_MIP_NODE_LIMIT_FEASIBLE);
  for (int j = 0; j < n; ++j) x[j] = s.x[j] + d[j];
  freeDoubleArray(&dblock);
  freeIntArray(&iblock);
  if (rc == QB_RC_STOPPED_BY_USER) return -1;
  return solved ? 1 : 0;
}

int misqpUnitMoveAS(QBX_context *ctx, const double *lb, const double *ub) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int n = s.n;
  if (ip.xTypesInternal == nullptr || s.misqpUnitMoves >= kMaxMisqpUnitMoves) return 0;
  UnitMoveWork w;
  if (!w.make(ctx, n, s.mAS, s.nnzJAS, ip.xTypesInternal)) {
    w.release();
    ctx->returnCode = QB_RC_NO_MEMORY;
    ctx->solveState = 5;
    return -1;
  }
  s.misqpUnitMoves += 1;
  const int rc = ctx->returnCode, state = ctx->solveState;
  const double infeas0 = s.infeas;
  double bestInfeas = infeas0 - 1e-8 * (1.0 + infeas0), bestF = 0.0;
  bool haveBest = false, roundBest = false, failed = false, derivativesElsewhere = false;
  int evals = 0;
  const double *base = s.x;  // the point the moves of a round start from
  // Evaluates the base point with the move applied (in xTrial), the continuous variables
  // corrected when asked.
  auto tryMove = [&](const UnitMove &mv, bool correct) {
    ++evals;
    for (int j = 0; j < n; ++j) s.xTrial[j] = mv.x != nullptr ? mv.x[j] : base[j];
    if (mv.j1 >= 0) s.xTrial[mv.j1] = mv.v1;
    if (mv.j2 >= 0) s.xTrial[mv.j2] = mv.v2;
    double f = 0.0;
    if (evalFunctionsAtTrialAS(ctx, s.xTrial, &f, s.cTrial) != 0) failed = true;
    if (failed || ctx->eval.evalOk == 0) return;
    double infeas = computeInfeasibilityL1(ctx, s.cTrial);
    if (correct) {
      if (infeas > kNegligibleInfeas) {
        derivativesElsewhere = true;
        if (correctContinuousAS(ctx, w, lb, ub, s.xTrial, &f, s.cTrial, &infeas, &evals) != 0) {
          failed = true;
          return;
        }
      }
      if (infeas <= kNegligibleInfeas) infeas = 0.0;
    }
    if (infeas < bestInfeas || (roundBest && infeas == bestInfeas && f < bestF)) {
      bestInfeas = infeas;
      bestF = f;
      roundBest = true;
      for (int j = 0; j < n; ++j) w.bestX[j] = s.xTrial[j];
    }
  };
  auto isInt = [&](int j) { return ip.xTypesInternal[j] == 1 || ip.xTypesInternal[j] == 2; };
  auto inBounds = [&](int j, double v) { return v >= lb[j] && v <= ub[j]; };
  int nInt = 0;
  for (int j = 0; j < n; ++j)
    if (isInt(j)) ++nInt;
  // The single moves, then, with few integer variables, the pairs unless a single move reaches
  // a feasible point.
  auto search = [&](bool correct) {
    if (correct) tryMove(UnitMove(), true);
    for (int j = 0; j < n && !failed && evals < kMaxUnitMoveEvals; ++j) {
      if (!isInt(j)) continue;
      for (int k = 0; k < 2 && !failed; ++k) {
        UnitMove mv;
        mv.j1 = j;
        mv.v1 = base[j] + (k == 0 ? -1.0 : 1.0);
        if (inBounds(j, mv.v1)) tryMove(mv, correct);
      }
    }
    if (failed || (roundBest && bestInfeas <= kNegligibleInfeas) || nInt > kMaxPairSearchIntegers) return;
    for (int j1 = 0; j1 < n && !failed && evals < kMaxUnitMoveEvals; ++j1) {
      if (!isInt(j1)) continue;
      for (int j2 = j1 + 1; j2 < n && !failed && evals < kMaxUnitMoveEvals; ++j2) {
        if (!isInt(j2)) continue;
        for (int k = 0; k < 4 && !failed; ++k) {
          UnitMove mv;
          mv.j1 = j1;
          mv.j2 = j2;
          mv.v1 = base[j1] + ((k & 1) == 0 ? -1.0 : 1.0);
          mv.v2 = base[j2] + ((k & 2) == 0 ? -1.0 : 1.0);
          if (inBounds(j1, mv.v1) && inBounds(j2, mv.v2)) tryMove(mv, correct);
        }
      }
    }
  };
  // The moves as they are first; only when none of them helps, the moves with the continuous
  // variables corrected (which cost a few evaluations each). A round that lowered the
  // infeasibility without reaching a feasible point is followed by a round from its best point:
  // when the LP step from a point one move closer to feasibility goes straight back (an LP
  // model takes its step whatever it does to the infeasibility), a single move per search
  // cycled between the two points up to the search limit, and the run ended "no integer
  // feasible point" three moves from one.
  while (!failed) {
    roundBest = false;
    search(false);
    if (!failed && !roundBest && w.nc > 0) search(true);
    if (!roundBest) break;
    haveBest = true;
    if (bestInfeas <= kNegligibleInfeas || evals >= kMaxUnitMoveEvals) break;
    for (int j = 0; j < n; ++j) w.baseX[j] = w.bestX[j];
    base = w.baseX;
    bestInfeas -= 1e-8 * (1.0 + bestInfeas);
  }
  // The local search has not reached a feasible point: once in a solve, the point of the
  // linearisation's mixed-integer LP, judged like a move (from the current point).
  if (!failed && s.hasIncumbent == 0 && s.misqpNestedTried == 0 && (!haveBest || bestInfeas > kNegligibleInfeas)) {
    s.misqpNestedTried = 1;
    ctx->returnCode = 0;
    if (derivativesElsewhere && evalFirstDerivativesAS(ctx, s.x, s.g, &s.gNormInf, s.jacValues) != 0) {
      failed = true;
    } else {
      derivativesElsewhere = false;
      const int made = misqpNestedPointAS(ctx, lb, ub, w.nestedX);
      if (made < 0) failed = true;
      if (made > 0) {
        roundBest = false;
        UnitMove whole;
        whole.x = w.nestedX;
        tryMove(whole, w.nc > 0);
        if (roundBest) haveBest = true;
      }
    }
  }
  if (failed) {
    w.release();
    return -1;
  }
  if (!haveBest) {
    w.release();
    // The corrections evaluated derivatives elsewhere: the evaluation arrays are brought back
    // to the point where the run stays.
    ctx->returnCode = 0;
    if (derivativesElsewhere && evalFirstDerivativesAS(ctx, s.x, s.g, &s.gNormInf, s.jacValues) != 0) return -1;
    ctx->returnCode = rc;
    ctx->solveState = state;
    return 0;
  }
  ctx->returnCode = rc;
  ctx->solveState = state;
  // The move is taken as an accepted step: the point, its values and derivatives.
  for (int j = 0; j < n; ++j) s.xTrial[j] = w.bestX[j];
  w.release();
  if (evalFunctionsAtTrialAS(ctx, s.xTrial, &s.fTrial, s.cTrial) != 0) return -1;
  s.infeasTrial = computeInfeasibilityL1(ctx, s.cTrial);
  ctx->returnCode = 0;
  if (evalFirstDerivativesAS(ctx, s.xTrial, s.g, &s.gNormInf, s.jacValues) != 0 || ctx->returnCode < 0) return -1;
  for (int j = 0; j < n; ++j) s.dTrial[j] = s.xTrial[j] - s.x[j];
  stepNorms(ctx);
  s.sqpIter = 0;
  acceptTrialPointAS(ctx, nullptr);
  s.converged = 0;
  ctx->solveState = 1;
  resetTrustRegionRadii(ctx);
  return 1;
}

// The LP step's penalty steering stops as soon as a tenfold penalty leaves the LP step as it was,
// even when its feasibility LP has shown that the linearised infeasibility can be reduced much
// further: the step then increases the infeasibility, and the termination test takes that for
// an infeasible stationary point. Here the penalty keeps growing tenfold (and the LP step is
// made again) until the step achieves a tenth of the reduction the feasibility LP found, the
// step is linearly feasible, or the penalty reaches its maximum. 0, or 1 when an LP step failed.
int steerPenaltyFurther(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const double nuMax = s.nuMax > 0.0 ? s.nuMax : 1e20;
  for (int k = 0; k < 25; ++k) {
    const QBX_lpmodel &lpm = ctx->lpModel;
    const bool feasibilityLPSolved =
        lpm.lpBestReduction < 1e20 && (lpm.lpSteeringOutcome == 2 || lpm.lpSteeringOutcome == 4);
    if (!feasibilityLPSolved || lpm.lpStatus != QBX_LPSTAT_OPTIMAL || s.lpStep.linFeasible != 0 ||
        s.lpStep.reduction >= 0.1 * lpm.lpBestReduction || s.nu >= nuMax)
      return 0;
    s.nu = fmin(10.0 * s.nu, nuMax);
    updateLPModel(ctx, s.lpPenaltyMode);
    if (computeLPStep(ctx) != 0) return 1;
  }
  return 0;
}

// Steps 9-11 of an iteration for the working set in the state: the AUG system, the normal step
// (the QP step itself in an SQP iteration, zero for an unconstrained model), the constraints the
// linearisation at the normal step violates, the gradient of the l1 model there (w.gPen) and
// the least-squares multipliers. 0, or 1 when the AUG matrix stays singular (return code set).
int workingSetSteps(QBX_context *ctx, LoopWork &w, bool unconstrained, double *dNNorm) {
  AS_state &s = ctx->activeSet;
  const int n = s.n, mAS = s.mAS, mE = s.mE;
  const QBX_internalProblem &ip = ctx->internalProblem;
  formaugAS(ctx, 0, n, s.numWorking);
  const int frc = factoraugAS(ctx, 0);
  if (frc != 0) {
    ctx->returnCode = frc;
    return 1;
  }
  *dNNorm = 0.0;
  if (s.sqpIter != 0 && s.qpStep != 0 && ctx->workingAlgorithm != 3) {
    for (int j = 0; j < n; ++j) s.dN[j] = s.dLP[j];
    *dNNorm = norm2(n, s.dN);
  } else if (unconstrained) {
    for (int j = 0; j < n; ++j) s.dN[j] = 0.0;
  } else {
    computeWorkingSetNormalStep(ctx, n, s.augOrder > 0 ? s.augOrder : n + s.numWorking, mAS, s.numWorking, mE,
                                s.radiusRatio > 0.0 ? s.radiusRatio : 0.8, s.Delta, w.rhs, s.c, s.dN, s.workingPos,
                                s.boundStatus, ip.xLoBndsInternal, ip.xUpBndsInternal, s.x, dNNorm,
                                s.keepWorkingSet);
  }
  if (mAS > 0) {
    multiplyInternalJacobianAS(ctx, s.dN, s.linWork);
    for (int i = 0; i < mAS; ++i) s.linWork[i] += s.c[i];
    markViolatedConstraintsAS(mE, s.mI, s.workingPos, s.violation, s.linWork, 1e-8);
  }
  computePenaltyGradientAS(ctx, n, mAS, s.nnzJAS, s.jacValues, s.nu, s.jacRow, s.jacCol, s.g, w.gPen, s.violation,
                           mE, s.mI, w.Jd);
  if (s.numWorking > 0 || mAS > 0) {
    double maxAbs = 0.0;
    if (ctx->debug == 1) startTimer(ctx->timerRecord, 13);
    computeLSMultipliersAS(ctx, ctx->opttol, w.lsWork, s.y, w.gPen, &maxAbs);
    if (ctx->debug == 1) stopTimer(ctx->timerRecord, 13);
  }
  return 0;
}

// Regularisation shift of the last nested QP solve.
double nestedQPShift(const QBX_context *ctx) { return ctx->activeSet.lpStep.qpShift; }

// True when the parallel run this solve belongs to has its result: the solve then ends with
// -504 where it is.
bool endedByRun(QBX_context *ctx) {
  if (!runStopRaised(ctx)) return false;
  ctx->returnCode = QB_RC_STOPPED_BY_USER;
  ctx->solveState = 5;
  return true;
}

// The run: from its start to its result in the internal problem.
int activeSetRun(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;

  s.crossover = b.crossoverMode != 0 ? 1 : 0;
  BarrierPoint barrierPoint;
  if (s.crossover != 0) barrierPoint.save(ctx);

  if (initActiveSet(ctx) == 0) {
    if (s.crossover != 0) restoreBarrierResult(ctx, barrierPoint);
    barrierPoint.release(ctx);
    ctx->solveState = 5;
    return ctx->returnCode;
  }
  if (ctx->solveState == 5) {
    // Finished at the start: a stationary start point, or a crossover that cannot start.
    if (s.crossover != 0 && s.crossoverFailed != 0) {
      ctx->returnCode = ctx->barrierReturnCode;
      restoreBarrierResult(ctx, barrierPoint);
    } else {
      publishCurrentPoint(ctx);
    }
    barrierPoint.release(ctx);
    return ctx->returnCode;
  }

  // Crossover continues the counts of the barrier run before it.
  const int baseIters = s.crossover != 0 ? ctx->iterCount : 0;
  const int baseAttempts = s.crossover != 0 ? ctx->numMinorIters : 0;
  const int n = s.n, mAS = s.mAS, mE = s.mE;
  const double *lb = ip.xLoBndsInternal, *ub = ip.xUpBndsInternal;
  const bool isLP = modelIsLP(ctx);
  const bool unconstrained = modelUnconstrained(ctx);
  // A model without constraints and bounds has no LP phase and so no QP step: its iterations
  // are active-set iterations (trust-region steps of the EQP phase) under the SQP algorithm too,
  // where an SQP iteration would take the zero QP step and stop on it.
  const bool qpEnabled = ctx->workingAlgorithm == 4 && !isLP && ctx->isQpSubproblem == 0 && !unconstrained;
  const bool crossOne = s.crossover != 0 && ctx->bar_maxcrossit <= 1;

  s.lpStep.qpOps = ctx->nestedQPOps;
  ctx->algorithmStarted = 1;

  LoopWork w;
  const int augMax = n + (mAS > n ? mAS : n) + 1;
  if (!w.make(ctx, n, mAS, augMax, ip.mInternal)) {
    ctx->returnCode = QB_RC_NO_MEMORY;
    ctx->solveState = 5;
    barrierPoint.release(ctx);
    return ctx->returnCode;
  }

  // Step 2: MISQP start.
  bool finished = false;
  if (s.misqpMode != 0) {
    enforceBoundsAndIntegrality(ctx, 1, n, ip.xTypesInternal, lb, ub, s.x);
    publishCurrentPoint(ctx);
    mapIterateToUser(ctx, ctx->presolveRecord);
    updateMISQPIncumbent(ctx, ctx->x, ctx->conValues, hostObjectiveAS(ctx, s.f));
    mapEvalResultsToInternal(ctx, ctx->presolveRecord);
    printMISQPIterLine(ctx, 0);
    if (ctx->mip_terminate == 1 && s.hasIncumbent != 0) {
      ctx->returnCode = -404;
      finished = true;
    }
  }

  bool lastEvalAtCurrent = true;
  bool repeatAsSLQP = false;  // an SQP attempt was abandoned or rejected: repeat as active-set
  int misqpRepeats = 0;       // SQP repetitions in MISQP mode after an abandoned step
  bool firstSQP = true;
  int itersPrinted = -1;
  double lastRadius = 0.0;  // radius of the last EQP correction

  while (!finished) {
    // The parallel run this solve belongs to has its result: end before the next iteration.
    if (endedByRun(ctx)) break;
    // ---- Step 3: head of the iteration.
    s.nuStart = s.nu;
    s.finalLPRetryAllowed = 1;

    // ---- Step 4: kind of iteration.
    const bool sqp = qpEnabled && !repeatAsSLQP && (s.lastStepAccepted != 0 || s.misqpMode != 0);
    repeatAsSLQP = false;
    bool linearSwitch = false;
    if (sqp) {
      s.sqpIter = 1;
      s.qpStep = 1;
      linearSwitch = true;
    } else {
      if (s.sqpIter != 0 && (isLP || s.qpPenalty == 0)) s.lpPenaltyMode = 1;
      s.sqpIter = 0;
      s.qpStep = 0;
      linearSwitch = true;
    }
    // ---- Step 5: linear constraints become hard once they hold.
    if (linearSwitch && ctx->act_lppenalty == 3 && s.lpPenaltyMode == 1 && s.crossover == 0 &&
        hasLinearConstraints(ctx) && !unconstrained) {
      const double v = maxLinearConsViolation(ctx, s.c);
      if (ctx->act_lpfeastol > v) {
        if (createLPModel(ctx) != 0) break;
      }
    }
    if (sqp) {
      if (s.lastStepAccepted != 0) {
        if (firstSQP && s.iters == 0 && s.yHost != nullptr)
          hostToInternalMultipliersAS(ctx, n, s.m, mAS, ip.conBoundKindInternal, s.hostToAS, s.yHost, s.y);
        firstSQP = false;
        if (evalHessianAS(ctx, 1, EVALH, s.x, s.y) != 0) break;
        formKKTAS(ctx, 1, 1, 1e-8);
        if (!unconstrained) {
          if (isLP || s.qpPenalty == 0) {
            s.lpPenaltyMode = 0;
            updateLPModel(ctx, 0);
          } else {
            updateLPModel(ctx, s.lpPenaltyMode);
          }
        }
      } else if (!unconstrained) {
        updateLPModel(ctx, s.lpPenaltyMode);
      }
    }

    // ---- Steps 6-8: LP phase and working set.
    bool lpModelStep = false;
    if (unconstrained) {
      for (int j = 0; j < n; ++j) s.dLP[j] = 0.0;
      for (int i = 0; i < mAS; ++i) s.workingPos[i] = 0;
      for (int j = 0; j < n; ++j) s.boundStatus[j] = 0;
      s.numWorkEq = s.numWorkIneq = s.numActiveBounds = s.numWorking = 0;
      s.wsJacNnz = 0;
    } else {
      if (s.crossover != 0 && s.keepWorkingSet != 0) {
        for (int j = 0; j < n; ++j) s.dLP[j] = 0.0;
      } else {
        if (!sqp) updateLPModel(ctx, s.lpPenaltyMode);
        if (computeLPStep(ctx) != 0) break;
        if (!isLP && steerPenaltyFurther(ctx) != 0) break;
      }
      computeWorkingSetFromLP(ctx, n, mAS, ctx->lpModel.lpNumCols, ctx->lpModel.lpBasis, s.dLP, s.DeltaLP, s.x, lb,
                              ub, s.c, s.linValues);
      if (isLP && s.keepWorkingSet == 0) {
        // An LP model takes its LP step whole.
        lpModelStep = true;
      }
    }

    // The trial step is formed below (steps 9-20) or taken from the LP (LP models).
    bool haveEQP = false;
    s.alphaCP = 1.0;
    s.alpha = 1.0;
    s.tau = 1.0;
    int stepKind = kStepFullEQP;
    bool socAllowed = false;
    bool abandon = false;  // the SQP attempt is abandoned: repeat as active-set
    bool stop = false;
    if (lpModelStep) {
      // Multipliers of the LP's working set; the termination test also tries the LP's duals.
      formaugAS(ctx, 0, n, s.numWorking);
      const int frc = factoraugAS(ctx, 0);
      if (frc != 0) {
        ctx->returnCode = frc;
        break;
      }
      double maxAbs = 0.0;
      computeLSMultipliersAS(ctx, ctx->opttol, w.lsWork, s.y, s.g, &maxAbs);
      for (int j = 0; j < n; ++j) {
        s.dC[j] = s.dLP[j];
        s.dTrial[j] = s.dLP[j];
      }
      s.pred = s.predRaw = 1.0;
      stepNorms(ctx);
    } else {
      // ---- Steps 9-11 (the Hessian follows).
      double dNNorm = 0.0;
      if (workingSetSteps(ctx, w, unconstrained, &dNNorm) != 0) break;
      if (evalHessianAS(ctx, 0, EVALH, s.x, s.y) != 0) break;

      // ---- Step 12: Cauchy step. With the radius search of the LP layer the first call only
      // reports the model at the first LP step; the search may then solve further LPs, after
      // which steps 8-11 are repeated for the step it settled on.
      bool cauchyFailed = false;
      for (int guard = 0;; ++guard) {
        const bool pending = lpResolveRequestPending(ctx) != 0 && guard == 0;
        if (computeCauchyStepAS(ctx) != 0) {
          cauchyFailed = true;
          break;
        }
        if (!pending) break;
        adjustLPTrustRegion(ctx);
        if (ctx->lpModel.lpMultipleContinue == 0) continue;
        if (computeLPStep(ctx) != 0) {
          cauchyFailed = true;
          break;
        }
        computeWorkingSetFromLP(ctx, n, mAS, ctx->lpModel.lpNumCols, ctx->lpModel.lpBasis, s.dLP, s.DeltaLP, s.x,
                                lb, ub, s.c, s.linValues);
        if (workingSetSteps(ctx, w, unconstrained, &dNNorm) != 0) {
          cauchyFailed = true;
          break;
        }
      }
      if (cauchyFailed) break;
      // A run whose result came while the LP phase, the working-set systems or the Cauchy step
      // were under way takes no EQP step (a factorisation or CG run) and no line search.
      if (endedByRun(ctx)) break;

      // ---- Step 13: model gradient at the normal step.
      if (addHessVecProductAS(ctx, n, s.x, s.y, s.dN, w.gPen, w.gN) != 0) break;

      // ---- Step 14: EQP phase.
      bool computeEQP = true;
      s.directKKT = 0;
      if (s.sqpIter != 0) {
        computeEQP = nestedQPShift(ctx) > 0.0 && s.ndeg == 0;
        if (computeEQP) s.directKKT = 1;
      }
      for (int j = 0; j < n; ++j) w.dT[j] = 0.0;
      s.cgItersIter = 0;
      if (computeEQP) {
        double radiusT;
        if (dNNorm <= s.Delta) {
          radiusT = sqrt(fmax(0.0, s.Delta * s.Delta - dNNorm * dNNorm));
        } else {
          if (ctx->debug == 1)
            printMessage(ctx, "Error: normdN > Delta. normdN=%e, Delta=%e\n", dNNorm, s.Delta);
          radiusT = lastRadius;
        }
        lastRadius = radiusT;
        AS_eqpStep eq;
        eq.gN = w.gN;
        eq.radiusT = radiusT;
        eq.dT = w.dT;
        eq.lambda = w.lambdaEQP;
        eq.dTNorm = 0.0;
        if (ctx->debug == 1) startTimer(ctx->timerRecord, 21);
        const int erc = computeEQPStep(ctx, &eq);
        if (ctx->debug == 1) stopTimer(ctx->timerRecord, 21);
        if (erc != 0) break;
        haveEQP = s.kktFailed == 0;
        // ---- Step 15: ill-conditioning count and CG counters.
        if (s.augRegularized != 0) {
          s.regAugCount += 1;
        } else {
          s.regAugCount = 0;
        }
        s.cgItersIter += s.cgIters;
        s.cgItersTotal += s.cgIters;
        ctx->numCGIters += s.cgIters;
      }

      // ---- Step 16: segment.
      if (s.keepWorkingSet != 0) {
        for (int j = 0; j < n; ++j) {
          s.dC[j] = s.dN[j];
          s.dSeg[j] = w.dT[j];
        }
      } else if (haveEQP) {
        for (int j = 0; j < n; ++j) s.dSeg[j] = s.dN[j] + w.dT[j] - s.dC[j];
      } else {
        for (int j = 0; j < n; ++j) s.dSeg[j] = 0.0;
      }
      for (int j = 0; j < n; ++j) s.dEQP[j] = s.dN[j] + w.dT[j];

      // ---- Step 17: EQP fraction.
      double tau = 1.0;
      computeEQPFractionAS(n, s.dC, s.dSeg, s.x, lb, ub, s.boundStatus, haveEQP ? 1 : 0, &tau, s.trMarks);
      if (!haveEQP) tau = 1.0;
      s.tau = tau;
      s.eqpTau = tau;

      // ---- Step 18: alpha.
      double alpha = 0.0;
      if (s.sqpIter != 0 && s.qpStep != 0 && ctx->workingAlgorithm != 3) {
        alpha = tau;
      } else if (haveEQP || s.keepWorkingSet != 0) {
        if (lineSearchEQPAS(ctx, &alpha) != 0) break;
      } else {
        alpha = 0.0;
      }
      s.alpha = alpha;

      // ---- Step 19: trial step.
      formTrialStep(ctx, n, s.x, w.dT, s.dTrial, s.dN, alpha, s.dC, s.dSeg, s.keepWorkingSet);
      if (s.sqpIter != 0 && s.qpStep != 0 && !haveEQP) {
        for (int j = 0; j < n; ++j) s.dTrial[j] = s.dLP[j];
      }
      if (ctx->workingHonorbnds == 1)
        for (int j = 0; j < n; ++j) s.dTrial[j] = fmin(fmax(s.x[j] + s.dTrial[j], lb[j]), ub[j]) - s.x[j];
      stepNorms(ctx);
      stepKind = fabs(alpha - 1.0) <= 1e-15 ? kStepFullEQP : (fabs(alpha) <= 1e-15 ? kStepCauchy : kStepPartialEQP);
      if (mAS > 0 && ip.allConsLinear == 0) socAllowed = true;
    }

    // ---- Steps 20-23: predicted reduction, trial point, acceptance or rejection.
    bool accepted = false;
    bool trialIsCurrent = false;  // MISQP, LP model: the rounded step left the point where it was
    bool socActive = false;
    int backtracks = 0;
    const double phi0 = meritAt(s.f, s.nu, s.infeas);
    double dphi0 = 0.0, tPrev = 1.0, phiPrev = 0.0;
    bool needPred = !lpModelStep;
    for (;;) {
      if (needPred) {
        int linSat = 0;
        if (computeStepModelDecrease(ctx, s.nu, s.dTrial, s.g, w.Jd, w.Hd, &linSat) != 0) {
          stop = true;
          break;
        }
        if (s.sqpIter != 0 && sqpStepAbandonedAS(ctx) != 0 && !crossOne) {
          s.nu = s.nuStart;
          s.lastStepAccepted = 0;
          // In MISQP mode the SQP attempt is repeated, at most three times in a row; after that
          // it counts as a rejected step.
          abandon = s.misqpMode == 0 || ++misqpRepeats <= 3;
          break;
        }
      }
      needPred = true;
      // ---- Step 21: trial point.
      if (!socActive) {
        for (int j = 0; j < n; ++j) s.xTrial[j] = s.x[j] + s.dTrial[j];
        if (ctx->workingHonorbnds == 1) clipIntoBounds(ctx, n, s.xTrial);
        if (s.misqpMode != 0) enforceBoundsAndIntegrality(ctx, 1, n, ip.xTypesInternal, lb, ub, s.xTrial);
      }
      socActive = false;
      if (evalFunctionsAtTrialAS(ctx, s.xTrial, &s.fTrial, s.cTrial) != 0) {
        stop = true;
        break;
      }
      lastEvalAtCurrent = false;
      const bool evalOk = ctx->eval.evalOk != 0;
      bool smallStep = false;
      double infeasDecrease = 0.0;
      if (evalOk) {
        double ared = 0.0;
        computeActualReduction(mE, mAS, s.c, s.cTrial, s.nu, s.f, s.fTrial, &ared, &infeasDecrease);
        s.infeasTrial = computeInfeasibilityL1(ctx, s.cTrial);
        if (lpModelStep) {
          s.ared = ared;
          s.rho = 1.0;
        } else {
          computeStepRatioAS(ctx, ared);
        }
        const double meritX = meritAt(s.f, s.nu, s.infeas), meritT = meritAt(s.fTrial, s.nu, s.infeasTrial);
        if (s.rho < 1e-8 &&
            (fmax(s.feasError, s.optError) < 1e-4 || fmax(s.feasError, s.optError) < (s.optScale + 1.0) * 1e-6) &&
            s.stepNorm < (s.xNorm + 1.0) * 1e-4 && meritT < meritX + fabs(meritX) * 1e-8 && s.smallRedUses2 < 5) {
          s.smallRedUses2 += 1;
          smallStep = true;
        }
      } else {
        s.ared = -1.0;
        s.rho = -1.0;
      }
      // ---- Step 22: acceptance.
      // An SQP step carries no trust region. Longer than the radius the models were last trusted
      // in, and raising the constraint violation by more than the whole merit reduction its
      // models predict, the step has left the region where the linearised constraints mean
      // anything: a merit decrease there comes from the objective alone, falling far beyond its
      // quadratic model, and on an objective unbounded off the constraints (HS56 with BFGS) such
      // steps were accepted one after another up to a violation of 1e20. It takes the rejection
      // path instead, whose first backtrack cuts it to the radius.
      const bool sqpBeyondModels = evalOk && s.sqpIter != 0 && s.qpStep != 0 && s.misqpMode == 0 && !crossOne &&
                                   stepKind != kStepSOC && s.stepNorm > s.Delta &&
                                   s.nu * (s.infeasTrial - s.infeas) > s.pred;
      if (evalOk && !sqpBeyondModels &&
          (s.rho >= 1e-8 || s.forceAccept != 0 || smallStep || s.stepNorm < kTinyStep ||
           (isLP && s.keepWorkingSet == 0) || crossOne || (s.misqpMode != 0 && s.misqpRestartPending != 0))) {
        ctx->returnCode = 0;
        if (evalFirstDerivativesAS(ctx, s.xTrial, s.g, &s.gNormInf, s.jacValues) != 0) {
          stop = true;
          break;
        }
        if (ctx->returnCode < 0) {
          s.ared = s.rho = -1.0;
          ctx->eval.evalOk = 0;
          if (s.crossover != 0) s.crossoverFailed = 1;
        } else {
          if (s.misqpMode != 0 && isLP) {
            trialIsCurrent = true;
            for (int j = 0; j < n && trialIsCurrent; ++j) trialIsCurrent = s.xTrial[j] == s.x[j];
          }
          acceptTrialPointAS(ctx, stepKind == kStepSOC ? w.soc : nullptr);
          accepted = true;
          misqpRepeats = 0;
          lastEvalAtCurrent = true;
          break;
        }
      }
      // ---- Step 23: rejection path.
      if (ctx->maxfevals > 0 && ctx->numFCEvals >= ctx->maxfevals) {
        ctx->returnCode = s.feasible != 0 ? -402 : -412;
        stop = true;
        break;
      }
      if (socAllowed && evalOk && s.ared < 0.0 && s.f >= s.fTrial) {
        socAllowed = false;
        const int rc = ctx->returnCode, state = ctx->solveState;
        if (computeSecondOrderCorrectionAS(ctx, w.soc, w.rhs) == 0) {
          if (ctx->workingHonorbnds == 1)
            for (int j = 0; j < n; ++j) w.soc[j] = fmin(fmax(s.xTrial[j] + w.soc[j], lb[j]), ub[j]) - s.xTrial[j];
          for (int j = 0; j < n; ++j) s.xTrial[j] += w.soc[j];
          stepKind = kStepSOC;
          socActive = true;
          needPred = false;
          continue;
        }
        ctx->returnCode = rc;
        ctx->solveState = state;
      }
      if (stepKind == kStepSOC) stepKind = kStepFullEQP;
      if (s.sqpIter != 0 && s.qpStep != 0 && ctx->workingAlgorithm == 4 && s.misqpMode == 0 &&
          backtracks < ctx->linesearch_maxtrials) {
        double factor;
        const double dn = s.stepNorm;
        const double phiT = evalOk ? meritAt(s.fTrial, s.nu, s.infeasTrial) : DBL_MAX;
        if (backtracks == 0) {
          dphi0 = computeLinearModel(ctx, s.dTrial, w.Jd, s.nu) - s.nu * s.infeas;
          factor = (s.lastAcceptedKind != 2 && dn > 0.0) ? fmin(0.5, s.Delta / dn) : 0.5;
          tPrev = 1.0;
          phiPrev = phiT;
        } else {
          phiPrev = phiT;
          factor = 0.5;
        }
        if (ctx->workingLinesearch == 2 && backtracks > 0 && isfinite(phiPrev) && dphi0 < 0.0) {
          // Quadratic through phi(0), phi'(0) and the last trial; kept within [0.1, 0.5] of it.
          const double t1 = tPrev;
          const double den = 2.0 * (phiPrev - phi0 - dphi0 * t1);
          double t = den > 0.0 ? -dphi0 * t1 * t1 / den : 0.5 * t1;
          t = fmin(fmax(t, 0.1 * t1), 0.5 * t1);
          factor = t / t1;
        }
        for (int j = 0; j < n; ++j) s.dTrial[j] *= factor;
        tPrev *= factor;
        ++backtracks;
        stepKind = kStepBacktracked;
        stepNorms(ctx);
        continue;
      }
      // The step is rejected.
      s.nu = s.nuStart;
      s.lastStepAccepted = 0;
      if (s.sqpIter != 0 && s.misqpMode == 0) abandon = true;
      break;
    }
    if (stop) break;
    if (abandon) {
      repeatAsSLQP = s.misqpMode == 0;
      continue;
    }

    // ---- Step 24: radii.
    AS_radiusUpdate ru;
    ru.stepAccept = accepted ? 1 : 0;
    ru.rho = s.rho;
    ru.dNorm2 = s.stepNorm;
    ru.dNormInf = s.dNormInf;
    ru.cauchyLength = s.cauchyLength;
    ru.alphaCP = s.alphaCP;
    ru.maxIntStep = s.maxIntStep;
    updateTrustRegion(ctx, ru);
    if (!accepted) s.lastStepAccepted = 0;

    // ---- Step 25: counters.
    if (accepted) {
      s.iters += 1;
      s.itersSinceRestart += 1;
      if (s.crossover != 0) s.crossIters += 1;
      s.forceAccept = 0;
    }
    s.attempts += 1;
    if (s.crossover != 0) s.crossAttempts += 1;
    ctx->iterCount = baseIters + s.iters;
    ctx->numMinorIters = baseAttempts + s.attempts;
    ctx->activeSetIterState.stepAccepted = accepted ? 1 : 0;

    // MISQP, LP model: a step that rounding undid has moved nothing, and the small-step test
    // takes it for the zero step it is. Otherwise the same step came again at every iteration
    // (the LP step of an unmoved point is the same) and the run ended at the iteration limit.
    if (trialIsCurrent)
      for (int j = 0; j < n; ++j) s.dTrial[j] = 0.0;

    // ---- Step 26: multipliers and the termination test.
    if (s.yHost != nullptr) {
      AS_multiplierMap mm = stateMultiplierMapAS(ctx, s.y, s.x, lb, ub);
      mapMultipliersToHostAS(ctx, mm, s.yHost, s.yHostPlain, s.yHostProj);
    }
    endIterationAS(ctx);
    // A MISQP run without an incumbent that would end at an infeasible stationary point first
    // tries the unit moves of its integer variables; a move is an iteration and is tested. On an
    // LP model the step is taken at ratio 1 whatever it does, so a step that rounding undoes
    // (an integer step of 0.5) repeats itself until the iteration limit: the same search is
    // made there, with or without an incumbent (one found earlier does not move the point
    // either: the run repeated the step at an infeasible point up to the limit and reported the
    // incumbent, one unit move from a better feasible point).
    const bool infeasibleEnd = ctx->solveState == 5 && ctx->returnCode <= QB_RC_INFEAS_CONVERGED &&
                               ctx->returnCode >= QB_RC_INFEAS_NO_PROGRESS;
    const bool roundedAway = trialIsCurrent && ctx->solveState != 5 && s.feasible == 0;
    if (s.misqpMode != 0 && ((s.hasIncumbent == 0 && infeasibleEnd) || roundedAway)) {
      const int moved = misqpUnitMoveAS(ctx, lb, ub);
      lastEvalAtCurrent = moved > 0;
      if (moved < 0) break;
      if (moved > 0) {
        s.iters += 1;
        s.itersSinceRestart += 1;
        s.lpEvidenceStale = 1;
        endIterationAS(ctx);
        s.lpEvidenceStale = 0;
      }
    }
    ctx->iterCount = baseIters + s.iters;  // a run that ends after a rejected step counts it

    // ---- Step 27: log.
    if (s.misqpMode != 0) {
      publishCurrentPoint(ctx);
      mapIterateToUser(ctx, ctx->presolveRecord);
      updateMISQPIncumbent(ctx, ctx->x, ctx->conValues, hostObjectiveAS(ctx, s.f));
      mapEvalResultsToInternal(ctx, ctx->presolveRecord);
      printMISQPIterLine(ctx, ctx->solveState == 5 ? 1 : 0);
      if (ctx->mip_terminate == 1 && s.hasIncumbent != 0) {
        ctx->returnCode = -404;
        ctx->solveState = 5;
      }
    } else if ((ctx->outlev == 2 && fabs(fmod(static_cast<double>(ctx->iterCount), 10.0)) <= 1e-15 && accepted) ||
               ctx->outlev > 2) {
      printIterLine(ctx, ctx->outlev, ctx->iterCount, ctx->numFCEvals, static_cast<unsigned>(s.cgItersIter),
                    accepted ? 1 : 0, s.f, s.feasError, s.optError, s.stepNorm);
      itersPrinted = ctx->iterCount;
    }
    if (ctx->debug == 1 && ctx->asDebugFiles != nullptr) writeActiveSetDebugIter(ctx, ctx->asDebugFiles);
    s.cgItersIter = 0;

    // ---- Step 28: best point.
    if (accepted && s.misqpMode == 0 && s.crossover == 0) {
      publishCurrentPoint(ctx);
      mapIterateToUser(ctx, ctx->presolveRecord);
      saveBestPoint(ctx, ctx->x, ctx->lambda, ctx->conValues, ctx->objGradValues, ctx->jacValues, s.feasError,
                    s.optError, ctx->objValue);
      mapEvalResultsToInternal(ctx, ctx->presolveRecord);
    }

    // ---- Step 29: new-point report.
    if (accepted && (ctx->newpoint != 0 || (ctx->modelMode != 0 && ctx->newptCallback != nullptr))) {
      const int state = ctx->solveState;
      ctx->solveState = 6;
      publishCurrentPoint(ctx);
      const int stopReq = reportNewPointAS(ctx);
      if (ctx->isQpSubproblem != 0) {
        s.f = ip.objInternal;
        for (int j = 0; j < n; ++j) s.g[j] = ip.objGradInternal[j];
        s.gNormInf = normInf(n, s.g);
      }
      ctx->solveState = state;
      if (stopReq == 1) {
        if (ctx->returnCode >= 0) ctx->returnCode = QB_RC_STOPPED_BY_USER;
        break;
      }
    }

    // ---- Step 30/31: restarts and the end of the loop.
    if (s.misqpMode != 0) {
      if (ctx->solveState == 5) break;
      if (s.misqpRestartPending != 0) {
        // The next iteration starts from fresh radii; its step is accepted whatever its ratio.
        if (s.keepGradCopies != 0 && ip.hessInternal != nullptr &&
            ip.nnzHInternal >= static_cast<int64_t>(n) * (n + 1) / 2)
          rescaleQuasiNewtonAS(ctx, n, ip.hessInternal, s.gNormInf);
        resetTrustRegionRadii(ctx);
      }
    } else {
      const int tipMove = leaveConeTipsAfterTerminationAS(ctx);
      if (tipMove != 0) lastEvalAtCurrent = tipMove > 0;
      if (tipMove > 0 || restartAfterTerminationAS(ctx) != 0) continue;
      if (ctx->solveState == 5) break;
    }

    // ---- Step 32: penalty.
    if (updatePenaltyParameter(ctx) != 0) {
      s.Delta = 1.0;
      s.DeltaLP = 0.8 / sqrt(static_cast<double>(n > 0 ? n : 1));
      s.penaltyIncrease = 0;
    }
    // ---- Step 33: second restart rule.
    if (s.misqpMode == 0 && accepted)
      restartAfterStepAS(ctx, s.lpStep.linFeasible, s.lpStep.recordedInfeas, s.lpStep.reduction);
    // ---- Step 34.
    updateRadiusAfterStep(ctx);
  }

  // ---- Step 35: leaving the loop.
  const int totalIters = baseIters + s.iters;
  if (s.iters > 0 && s.misqpMode == 0 && ctx->outlev == 2 && itersPrinted != totalIters &&
      fabs(fmod(static_cast<double>(totalIters), 10.0)) > 1e-15) {
    const int state = ctx->solveState;
    ctx->solveState = 5;
    printIterLine(ctx, ctx->outlev, totalIters, ctx->numFCEvals, static_cast<unsigned>(s.cgItersIter), 1, s.f,
                  s.feasError, s.optError, s.stepNorm);
    ctx->solveState = state;
  }
  if (s.crossover != 0 && s.crossoverFailed != 0) {
    restoreBarrierResult(ctx, barrierPoint);
    if (ctx->outlev > 1) {
      if (s.crossIters < ctx->bar_maxcrossit)
        printMessage(ctx, "Crossover mode unable to improve solution.\n");
      else
        printMessage(ctx, "Crossover mode unable to improve solution within %d iteration%s", ctx->bar_maxcrossit,
                     ctx->bar_maxcrossit < 2 ? ".\n" : "s.\n");
    }
  } else {
    storeResult(ctx, lastEvalAtCurrent);
  }
  ctx->iterCount = totalIters;
  // ---- Step 36.
  finishActiveSetSolve(ctx);
  w.release(ctx);
  barrierPoint.release(ctx);
  return ctx->returnCode;
}

}  // namespace

int activeSetSolve(QBX_context *ctx) {
  const int rc = activeSetRun(ctx);
  // the bounds the start set on the cone heads are the run's own
  restoreSquaredConeHeads(ctx);
  return rc;
}
