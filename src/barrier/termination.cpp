#include "barrier/termination.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_iterate.h"
#include "barrier/barrier_jacobian.h"
#include "barrier/barrier_values.h"
#include "barrier/farkas_certificate.h"
#include "barrier/improving_ray.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/multipliers.h"
#include "cones/socone_kernels.h"
#include "cones/socone_multipliers.h"
#include "cones/socone_squared.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/run_stop.h"
#include "context/sort_utils.h"
#include "context/timers.h"
#include "problem/internal_problem.h"
#include "problem/problem_mapping.h"
#include "problem/scaling.h"
#include "eval/eval_drivers.h"
#include "linalg/num_minmax.h"
#include "linalg/optimality_measures.h"
#include "linalg/sparse.h"
#include "model/comp_penalty.h"

namespace {

void ensure(QBX_context *kc, double **slot, int64_t *len, int64_t want) {
  if (want < 1) want = 1;
  if (*slot == nullptr || *len != want) {
    allocDoubleArray(kc, slot, (uint64_t)want);
    *len = want;
  }
}

int pairCount(const BAR_iterate &b) { return b.nSlacks; }
int coneEntries(const QBX_context *kc) { return kc->soConeData.nConeEntries; }

// Iterations without a better point near the tolerances after which the run stops.
constexpr int kEndgameStallIters = 300;
// How many times infeastol_iters an LP's infeasible iterate must stay near an improving ray
// (iterateNearImprovingRay) before the run ends "unbounded or infeasible" (or unbounded, once it
// has met a feasible point).
constexpr int64_t kNearRayStallFactor = 50;
// The size of an LP's feasible iterate from which each accepted step asks whether it lies along
// an improving ray (iterateAlongImprovingRay reads the ray from the direction alone from there).
constexpr double kFarRayNorm = 1e10;
// Accepted steps in a row at an infeasible LP point that leave the infeasibility within a
// relative 1e-3 before the first Farkas certificate is tried (then at twice as many, and so on).
constexpr int kFarkasStallSteps = 4;

// The largest of the numbers f(i), i < n, that are not NaN, and 0: maxNum from 0 leaves a NaN
// aside, and the largest of numbers that are not NaN does not depend on the order they are
// taken in (equal values are equal bits once they are absolute values or products of them),
// so four running maxima over interleaved entries give the value of one, with four
// independent chains instead of one.
template <class F>
double maxOverEntries(int n, F &&f) {
  double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    m0 = maxNum(m0, f(i));
    m1 = maxNum(m1, f(i + 1));
    m2 = maxNum(m2, f(i + 2));
    m3 = maxNum(m3, f(i + 3));
  }
  for (; i < n; ++i) m0 = maxNum(m0, f(i));
  return maxNum(maxNum(m0, m1), maxNum(m2, m3));
}

double maxAbs(const double *v, int n) {
  return maxOverEntries(n, [v](int i) { return fabs(v[i]); });
}

bool maximising(const QBX_context *kc) { return kc->objGoal == QB_OBJGOAL_MAXIMIZE; }

// The optimality errors are measured on the internal problem, whose objective is os times the
// host's (os <= 1, down to 1e-8 for a huge start gradient): an internal error e is e / os for
// the host. The internal tolerance min(max(1, |g|)*opttol, opttol_abs) then admits host
// gradients up to 1/os times too large. The host's own tolerance, from the host's gradient and
// expressed in internal units, closes that gap; without an objective factor below 1 it is the
// internal tolerance itself.
double hostOptTolerance(const QBX_context *kc, double optTol) {
  const double os = kc->scale != 0 ? objectiveScaleFactor(kc) : 1.0;
  if (!(os > 0.0) || os >= 1.0) return optTol;
  const QBX_internalProblem &ip = kc->internalProblem;
  // With rows the scale follows the gradient at the iterate; without them it was fixed at the
  // start point (an internal scale of 1 then stands for anything up to 1).
  const double internalScale =
      kc->barIterate.nDual > 0 ? maxAbs(ip.objGradInternal, ip.nInternal) : kc->optScale;
  const double hostScale = fmax(1.0, internalScale / os);
  return fmin(optTol, os * fmin(hostScale * kc->opttol, kc->opttolabs));
}

// True when the host's optimality tolerance, expressed in internal units, lies below the rounding
// error of the optimality measure itself. The stationarity residual g + Jᵀλ + z is summed from
// terms at least as large as the gradient, so it is only known to about DBL_EPSILON·‖g‖∞; a
// tolerance below that is met by chance or not at all. With a large objective scaled down
// (os down to 1e-8) and a tight absolute tolerance (opttol_abs 1e-9 on a cost of 4e7 asks for
// an internal error of 2.5e-15) the run would go on at a point it cannot improve, and its
// iterate drifts away from that point while the barrier parameter sits at its floor.
bool hostOptToleranceUnresolvable(const QBX_context *kc, double optTol) {
  const double hostTol = hostOptTolerance(kc, optTol);
  if (!(hostTol < optTol)) return false;
  const QBX_internalProblem &ip = kc->internalProblem;
  return hostTol < DBL_EPSILON * maxAbs(ip.objGradInternal, ip.nInternal);
}

// Whether the penalty update, asked for at a feasible point, changes the penalty or the objective
// weight: there it only normalises a weight far below the capped penalty. A request it cannot
// serve leaves the step unchanged, and asking again at every small step never ends the run.
bool penaltyUpdateActsOnFeasiblePoint(const BAR_iterate &b, double cap) {
  const double P = b.penaltyParam, W = b.objectiveWeight;
  return b.barrierPhase != 3 && W < 1.0 && P >= cap && P > 1e6 * W;
}

// True when the internal problem is an LP without an objective: every entry of its gradient is
// 0 (presolve may have fixed every variable with a cost). Its objective is then a constant.
bool constantLpObjective(const QBX_context *kc) {
  const QBX_internalProblem &ip = kc->internalProblem;
  if ((kc->isLP == 0 && ip.isLP == 0) || ip.objGradInternal == nullptr) return false;
  for (int i = 0; i < ip.nInternal; ++i)
    if (ip.objGradInternal[i] != 0.0) return false;
  return true;
}

// Host-space feasibility test of the current point.
int hostFeasible(QBX_context *kc, double feasError, double tol) {
  return isPointFeasible(kc, kc->numVars, kc->numCons, kc->x, kc->xLoBnds, kc->xUpBnds, feasError, tol,
                         coneFormRowValues(kc, kc->barIterate.barX, kc->conValues, true), kc->cLoBnds, kc->cUpBnds);
}

// The code a stall or limit of checkTermination takes at an infeasible point in place of the
// feasible point's code rc: "infeasible, step below xtol" (-201) or "no progress" (-202) for a
// stall, by the step counter; the infeasible forms of the limits. Other codes stay.
int infeasibleFormOf(int rc, bool xtolReached) {
  switch (rc) {
    case QB_RC_FEAS_STEP_BELOW_XTOL:
      return QB_RC_INFEAS_STEP_BELOW_XTOL;
    case QB_RC_FEAS_DUAL_NOT_MET:
    case QB_RC_FEAS_NO_PROGRESS:
    case QB_RC_FEAS_OBJ_BELOW_FTOL:
      return xtolReached ? QB_RC_INFEAS_STEP_BELOW_XTOL : QB_RC_INFEAS_NO_PROGRESS;
    case QB_RC_ITER_LIMIT_FEASIBLE:
      return QB_RC_ITER_LIMIT_INFEASIBLE;
    case QB_RC_EVAL_LIMIT_FEASIBLE:
      return QB_RC_EVAL_LIMIT_INFEASIBLE;
    default:
      return rc;
  }
}

// The same test on the kept point, the one the run returns.
bool keptPointFeasible(QBX_context *kc) {
  const BEST_point &p = kc->bestPoint;
  if (p.x == nullptr) return kc->barIterate.feasiblePointFound != 0;
  return isPointFeasible(kc, kc->numVars, kc->numCons, p.x, kc->xLoBnds, kc->xUpBnds, p.feasError,
                         kc->barIterate.feasTolerance, p.c, kc->cLoBnds, kc->cUpBnds) != 0;
}

// Once a point near the tolerances is kept (step 17 of computeKktErrors) the run returns that
// point, not the iterate that wandered off from it; the stop codes were chosen on the iterate.
// The feasible or infeasible form of the code follows the returned point: a feasible point
// near the optimum is not reported as "may be infeasible", nor an infeasible one as feasible.
int codeForKeptPoint(QBX_context *kc, int code, double optTol) {
  const bool feasible = keptPointFeasible(kc);
  const int settled =
      kc->bestPoint.optError <= 100.0 * optTol ? QB_RC_FEAS_DUAL_NOT_MET : QB_RC_FEAS_NO_PROGRESS;
  switch (code) {
    case QB_RC_FEAS_DUAL_NOT_MET:
    case QB_RC_FEAS_NO_PROGRESS:
    case QB_RC_FEAS_OBJ_BELOW_FTOL: return feasible ? code : QB_RC_INFEAS_NO_PROGRESS;
    case QB_RC_FEAS_STEP_BELOW_XTOL: return feasible ? code : QB_RC_INFEAS_STEP_BELOW_XTOL;
    case QB_RC_INFEAS_CONVERGED:
    case QB_RC_INFEAS_NO_PROGRESS: return feasible ? settled : code;
    case QB_RC_INFEAS_STEP_BELOW_XTOL: return feasible ? QB_RC_FEAS_STEP_BELOW_XTOL : code;
    case QB_RC_ITER_LIMIT_FEASIBLE:
    case QB_RC_ITER_LIMIT_INFEASIBLE: return feasible ? QB_RC_ITER_LIMIT_FEASIBLE : QB_RC_ITER_LIMIT_INFEASIBLE;
    case QB_RC_TIME_LIMIT_FEASIBLE:
    case QB_RC_TIME_LIMIT_INFEASIBLE: return feasible ? QB_RC_TIME_LIMIT_FEASIBLE : QB_RC_TIME_LIMIT_INFEASIBLE;
    case QB_RC_EVAL_LIMIT_FEASIBLE:
    case QB_RC_EVAL_LIMIT_INFEASIBLE: return feasible ? QB_RC_EVAL_LIMIT_FEASIBLE : QB_RC_EVAL_LIMIT_INFEASIBLE;
    default: return code;
  }
}

// Whether the multiplier l of a row or bound of kind 1 to 3 names its lower bound: the sign
// names it (lower <= 0, upper >= 0) on a two-sided item; a one-sided item has its own bound.
bool namesLowerBound(int kind, double l) { return kind == 1 || (kind == 3 && l < 0.0); }

// Calls f(|l|, d, bound) for every row and bound that has a complementarity (kind 1 to 3) and a
// nonzero multiplier l, with bound the one the multiplier names (namesLowerBound) and d the
// distance to it: rows first, then bounds.
template <class F>
void forEachComplementarityItem(const QBX_context *kc, const double *mult, F &&f) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const BAR_iterate &b = kc->barIterate;
  const int n = ip.nInternal, m = ip.mInternal;
  const int *rowKinds = ip.conBoundKindInternal != nullptr ? ip.conBoundKindInternal : b.conBndKind;
  auto item = [&](int kind, double l, double v, double lo, double up) {
    if (kind < 1 || kind > 3 || l == 0.0) return;
    if (namesLowerBound(kind, l)) f(fabs(l), fabs(v - lo), lo);
    else f(fabs(l), fabs(up - v), up);
  };
  if (rowKinds != nullptr && ip.cInternal != nullptr)
    for (int i = 0; i < m; ++i)
      item(rowKinds[i], mult[i], ip.cInternal[i], ip.cLoBndsInternal[i], ip.cUpBndsInternal[i]);
  if (ip.varBoundKindInternal != nullptr && b.barX != nullptr)
    for (int j = 0; j < n; ++j)
      item(ip.varBoundKindInternal[j], mult[m + j], b.barX[j], ip.xLoBndsInternal[j], ip.xUpBndsInternal[j]);
}

// Complementarity of the reported (internal, refined) multipliers measured as the convergence
// test needs it, beyond the item error min(|l|, d, |l| d) of the optimality error:
// - that error compares the distance d to the bound, a length, with a tolerance in the units of
//   the gradient (optScale times opttol). With a gradient of 40 a point 1.3e-6 short of a bound
//   whose multiplier is 40 passed, though the objective is 40 * 1.3e-6 = 5.2e-5 above the
//   optimum's and the product is beyond the tolerance: the distance is taken here in gradient
//   units, optScale * d;
// - a two-sided item's d is its distance to the nearer bound, whatever bound the multiplier's
//   sign names (lower <= 0, upper >= 0), and the refinement leaves a multiplier of the farther
//   bound as it is: such a multiplier passed as complementary next to the other bound. Here d is
//   the distance to the bound the sign names;
// - a quadratic row of cone shape kept in squared form also counts with its distance in the
//   cone's form (squaredConeRowsComplementarity).
// Rows of kind 1 to 3 and bounds of kind 1 to 3 count (equalities and fixed variables have no
// complementarity). The value is the largest min(|l|, |l| d, optScale d); it is at least the
// optimality error's complementarity part.
double complementarityForConvergence(const QBX_context *kc, const double *mult, double optScale) {
  double err = 0.0;
  forEachComplementarityItem(
      kc, mult, [&](double a, double d, double) { err = maxNum(err, minNum(minNum(a, a * d), optScale * d)); });
  return maxNum(err, squaredConeRowsComplementarity(kc, kc->barIterate.barX, mult, optScale));
}

// Duality gap of an LP at the reported (internal, refined) multipliers: the sum over the rows
// and bounds of |l| d, d the distance to the bound the multiplier's sign names (items as in
// complementarityForConvergence). At a point whose residuals meet the tolerances this sum is
// what separates the primal objective from the dual one. The per-item test bounds each product
// only: a few hundred products each just below the tolerance pass it, and the objective then
// ends up to 1e-3 relative above the optimum (wood1p, woodw, tuff among the netlib LPs).
//
// An LP converges only once that gap is within opttol relative to the host's objective (at least
// 1), expressed in internal units (the internal objective is os times the host's), or within the
// rounding floor below, whichever is larger, or once the dual point with row multipliers moved
// onto bound multipliers (lpGapAfterMovingRowMultipliers) has a gap within that tolerance.
//
// The floor: the gap is the difference of the primal objective sum_j g_j x_j and the dual one,
// whose terms near the optimum are the items' multiplier times bound products; both are sums of
// terms that may be far larger than their result (c'x = 1e8 - 1e8 + small, a large bound with a
// large multiplier), and each distance d is the difference of two such large numbers. The
// iterate's coordinates and activities are only known to some DBL_EPSILON of their size, and
// that error times the multipliers is a gap no step removes: LPs whose optimal objective is 0
// between cancelling terms of 2e10 to 4e10 ended "no progress" (-100, -101, -103) with rows 20
// DBL_EPSILON of their size on the wrong side of their bounds, a gap of 2e-4 (host units) where
// the tolerance asked for 1e-6 and the active-set method finds the optimum; the gap was 11 to 23
// DBL_EPSILON times the terms' magnitude sum_j |g_j x_j| + sum |l| |bound| and did not shrink. A
// gap within kLpGapRoundingUlps DBL_EPSILON of that magnitude (relative accuracy 2.2e-14 of the
// terms) therefore counts as met; on LPs whose terms do not cancel far beyond their result the
// floor lies far below the tolerance and changes nothing.
constexpr double kLpGapRoundingUlps = 100.0;

// Marks the items whose multiplier moves onto an equality row (kind 4) at no cost: marks[i] = 1
// for a row with a complementarity (kind 1 to 3) whose coefficients are a multiple of those of
// an equality row, a_k = t a_i, and marks[m + j] = 1 for a column j with an equality row on it
// alone. Row i's multiplier moves as l_i a_i = (l_i / t) a_k, column j's bound multiplier as
// z_j e_j = (z_j / a_kj) a_k; either leaves g - J'l - z as it is, and an equality has no
// product. An inequality or bound made active by a multiple of an equality (x0 + x1 <= 20
// beside 2 x0 + 2 x1 = 40, x >= -5 beside -8 x = 40) takes any share of their common
// multiplier: the pair drifts along that ray of the dual optimal set up to 1e8, and the
// relaxation of the equality (1e-10 wide) leaves the inequality a relaxation width off its
// bound. Its product |l| d, 1e-4 and more, then held the optimum of such LPs off the gap test
// while the steps fell below xtol (-101). The coefficients of two such rows agree to a few
// roundings of their cross products. Other items' marks are left as they are.
void markItemsMovableOntoEqualities(QBX_context *kc, const int *rowKinds, int32_t *marks) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const int m = ip.mInternal;
  const int64_t nnz = ip.nnzJInternal;
  bool anyEquality = false;
  for (int i = 0; i < m; ++i) anyEquality = anyEquality || rowKinds[i] == 4;
  if (!anyEquality || nnz <= 0) return;
  // The entries ordered by row, then column (entries of one row and column in their stored
  // order): entry[p] is the entry at place p and col[p] its column; rowStart[i] is row i's first
  // place.
  int32_t *entry = nullptr, *rowStart = nullptr, *rows = nullptr, *col = nullptr, *sortedRows = nullptr;
  int64_t *place = nullptr;
  allocIntArray(kc, &entry, (uint64_t)nnz);
  allocIntArray(kc, &rowStart, (uint64_t)m + 1);
  allocIntArray(kc, &rows, (uint64_t)m);
  allocIntArray(kc, &col, (uint64_t)nnz);
  allocIntArray(kc, &sortedRows, (uint64_t)nnz);
  allocInt64Array(kc, &place, (uint64_t)nnz);
  const int32_t *ri = ip.jacIndexConsInternal;
  memcpy(col, ip.jacIndexVarsInternal, (size_t)nnz * sizeof(int32_t));
  memcpy(sortedRows, ri, (size_t)nnz * sizeof(int32_t));
  int64_t count = nnz;
  sortTriplets(kc, 0, m, ip.nInternal, &count, sortedRows, col, nullptr, place);
  for (int64_t k = 0; k < nnz; ++k) entry[place[k]] = (int32_t)k;
  freeInt64Array(&place);
  freeIntArray(&sortedRows);
  for (int i = 0; i <= m; ++i) rowStart[i] = 0;
  for (int64_t k = 0; k < nnz; ++k) rowStart[ri[k] + 1] += 1;
  for (int i = 0; i < m; ++i) rowStart[i + 1] += rowStart[i];
  // Rows of the same columns end up next to each other.
  for (int i = 0; i < m; ++i) rows[i] = i;
  auto samePattern = [&](int a, int c) {
    if (rowStart[a + 1] - rowStart[a] != rowStart[c + 1] - rowStart[c]) return false;
    for (int32_t p = rowStart[a], q = rowStart[c]; p < rowStart[a + 1]; ++p, ++q)
      if (col[p] != col[q]) return false;
    return true;
  };
  std::sort(rows, rows + m, [&](int a, int c) {
    const int32_t la = rowStart[a + 1] - rowStart[a], lc = rowStart[c + 1] - rowStart[c];
    if (la != lc) return la < lc;
    for (int32_t p = rowStart[a], q = rowStart[c]; p < rowStart[a + 1]; ++p, ++q)
      if (col[p] != col[q]) return col[p] < col[q];
    return a < c;
  });
  const double *v = ip.jacInternal;
  auto multiple = [&](int a, int c) {
    const int32_t fa = entry[rowStart[a]], fc = entry[rowStart[c]];
    for (int32_t p = rowStart[a], q = rowStart[c]; p < rowStart[a + 1]; ++p, ++q) {
      const double u = v[entry[p]] * v[fc], w = v[entry[q]] * v[fa];
      if (!(fabs(u - w) <= 4.0 * DBL_EPSILON * fabs(u))) return false;
    }
    return true;
  };
  for (int g = 0; g < m;) {
    int e = g + 1;
    while (e < m && samePattern(rows[g], rows[e])) ++e;
    for (int p = g; p < e; ++p) {
      const int i = rows[p];
      if (rowKinds[i] == 4 && rowStart[i + 1] - rowStart[i] == 1) marks[m + col[rowStart[i]]] = 1;
      if (rowKinds[i] < 1 || rowKinds[i] > 3 || rowStart[i + 1] == rowStart[i]) continue;
      for (int q = g; q < e; ++q)
        if (rowKinds[rows[q]] == 4 && multiple(i, rows[q])) {
          marks[i] = 1;
          break;
        }
    }
    g = e;
  }
  freeIntArray(&col);
  freeIntArray(&rows);
  freeIntArray(&rowStart);
  freeIntArray(&entry);
}

// The LP gap of another dual point with the same dual residual: the multipliers of a set S of
// rows moved onto the bound multipliers of their columns (row i's l_i a_ij added to column j's
// z_j leaves g + J'l + z as it is). That gap is the sum of the products of the rows outside S
// and of |z'_j| times the distance to the bound the sign of z'_j names (none when the column has
// no such bound). S holds the rows whose move alone lowers the gap: their product |l_i| d_i
// exceeds what the move adds to the products of the row's columns. A row far from its bound
// (slack 1e10) whose multiplier of 2.5e-13 gives a product of 2.5e-3 against a tolerance of
// 1e-6 moves onto columns at their bounds at next to no cost: the CG barrier ended "no
// progress" (-100) at the optimum of such an LP on that one product, which no step removes.
// The rows that are multiples of an equality row, and the bound multipliers of columns with an
// equality row of their own, move onto those rows instead, at no cost
// (markItemsMovableOntoEqualities). Returns a negative value when the moves leave a multiplier on
// a bound the column does not have. work (m + n doubles: scratch of the termination test once
// the candidates are chosen) holds the rows' marks (first m entries) and z' (next n).
double lpGapAfterMovingRowMultipliers(QBX_context *kc, const double *mult, double *work) {
  const QBX_internalProblem &ip = kc->internalProblem;
  BAR_iterate &b = kc->barIterate;
  const int n = ip.nInternal, m = ip.mInternal;
  const int *rowKinds = ip.conBoundKindInternal != nullptr ? ip.conBoundKindInternal : b.conBndKind;
  const int *colKinds = ip.varBoundKindInternal;
  const double *x = b.barX;
  if (m <= 0 || rowKinds == nullptr || colKinds == nullptr || x == nullptr || ip.cInternal == nullptr ||
      ip.jacInternal == nullptr || work == nullptr)
    return -1.0;
  // Distance of column j to the bound a multiplier of sign s names (s < 0 the lower bound);
  // infinite without that bound, 0 for a fixed column.
  auto distance = [&](int j, double s) {
    const int kind = colKinds[j];
    if (kind == 4) return 0.0;
    if (s < 0.0) return (kind == 1 || kind == 3) ? fabs(x[j] - ip.xLoBndsInternal[j]) : HUGE_VAL;
    return (kind == 2 || kind == 3) ? fabs(ip.xUpBndsInternal[j] - x[j]) : HUGE_VAL;
  };
  // Row i's product as forEachComplementarityItem takes it; 0 without a complementarity.
  auto rowProduct = [&](int i) {
    const int kind = rowKinds[i];
    const double l = mult[i];
    if (kind < 1 || kind > 3 || l == 0.0) return 0.0;
    const double d =
        namesLowerBound(kind, l) ? ip.cInternal[i] - ip.cLoBndsInternal[i] : ip.cUpBndsInternal[i] - ip.cInternal[i];
    return fabs(l) * fabs(d);
  };
  double *moved = work, *z = work + m;
  // What each row's move alone adds to its columns' products, then whether it is in S (1) or
  // moves onto an equality row (2).
  for (int i = 0; i < m; ++i) moved[i] = 0.0;
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
    const int i = ip.jacIndexConsInternal[k], j = ip.jacIndexVarsInternal[k];
    const double t = ip.jacInternal[k] * mult[i], zj = mult[m + j];
    if (t == 0.0) continue;
    const double before = zj != 0.0 ? fabs(zj) * distance(j, zj) : 0.0;
    moved[i] += fabs(zj + t) * distance(j, zj + t) - before;
  }
  int32_t *onEquality = nullptr;
  allocIntArray(kc, &onEquality, (uint64_t)m + (uint64_t)n);
  for (int i = 0; i < m + n; ++i) onEquality[i] = 0;
  markItemsMovableOntoEqualities(kc, rowKinds, onEquality);
  for (int i = 0; i < m; ++i) {
    const double product = rowProduct(i);
    moved[i] = onEquality[i] != 0 ? 2.0 : product > 0.0 && moved[i] < product ? 1.0 : 0.0;
  }
  for (int j = 0; j < n; ++j) z[j] = mult[m + j];
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
    const int i = ip.jacIndexConsInternal[k];
    if (moved[i] == 1.0) z[ip.jacIndexVarsInternal[k]] += ip.jacInternal[k] * mult[i];
  }
  double gap = 0.0;
  for (int i = 0; i < m; ++i)
    if (moved[i] == 0.0) gap += rowProduct(i);
  for (int j = 0; j < n; ++j)
    if (z[j] != 0.0 && onEquality[m + j] == 0) gap += fabs(z[j]) * distance(j, z[j]);
  freeIntArray(&onEquality);
  return gap < HUGE_VAL ? gap : -1.0;
}

// The gap of an LP at the reported multipliers with each product taken with its side: the sum
// over the rows, equalities included, and the bounds of -l (v - b), v the row's activity or the
// variable, b the bound the multiplier names (the item's own bound, a two-sided item's by the
// multiplier's sign, namesLowerBound; an equality's or fixed variable's value).
// With the stationarity residual r = g + J'l + z this sum is the primal objective g'x less the
// dual one -l'b - z'b, less r'x: the difference of the two objectives, where the products of
// dualityGapMet, each taken as |l| |v - b|, bound it from above only on a point that meets its
// rows and bounds exactly. With elastic variables (bar_feasible get, bar_penaltycons all) a
// penalised row's own value may lie beyond its bound by its elastic variable, the point meets
// its rows and bounds only to the feasibility tolerance, and a row's multiplier may grow up to
// the penalty: a row and a bound that pin a variable between them (2 x >= -8 and x <= -4)
// leave their two multipliers free to grow together along a ray of the dual optimal set, and
// they did, to 4e5 and 8e5 against a penalty of 1.3e6, with the row 6.7e-11 inside its bound
// and the variable 3.3e-11 beyond its own. Their products,
// 2.6e-5 each, cancel in the objectives; taken as distances they held an LP solved to 1e-9
// relative off the gap test (3e-5), and the run ended -101. Returns NaN when a multiplier sits
// on a row or bound without one (a free row), where the multipliers give no dual objective.
double signedLpGap(const QBX_context *kc, const double *mult) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const BAR_iterate &b = kc->barIterate;
  const int n = ip.nInternal, m = ip.mInternal;
  const int *rowKinds = ip.conBoundKindInternal != nullptr ? ip.conBoundKindInternal : b.conBndKind;
  if (rowKinds == nullptr || ip.cInternal == nullptr || ip.varBoundKindInternal == nullptr || b.barX == nullptr)
    return NAN;
  double gap = 0.0;
  auto item = [&](int kind, double l, double v, double lo, double up) {
    if (l == 0.0) return;
    if (kind < 1 || kind > 4) gap = NAN;
    else gap -= l * (kind == 4 || namesLowerBound(kind, l) ? v - lo : v - up);
  };
  for (int i = 0; i < m; ++i)
    item(rowKinds[i], mult[i], ip.cInternal[i], ip.cLoBndsInternal[i], ip.cUpBndsInternal[i]);
  for (int j = 0; j < n; ++j)
    item(ip.varBoundKindInternal[j], mult[m + j], b.barX[j], ip.xLoBndsInternal[j], ip.xUpBndsInternal[j]);
  return gap;
}

// The products s_c . z_c of the native cones' slacks and multipliers (mult holds the cone
// multipliers after its mInternal + nInternal entries), and those y_q . l_q of the auxiliary
// blocks of cones rewritten as quadratic rows with their linking multipliers (which follow the
// cone multipliers in mult), each taken as its absolute value, and the magnitude of their terms
// sum |s_i z_i|.
void coneGapTerms(const QBX_context *kc, const double *mult, double *gap, double *terms) {
  const SOCone_data &cd = kc->soConeData;
  const QBX_internalProblem &ip = kc->internalProblem;
  const double *z = mult + ip.mInternal + ip.nInternal;
  double g = 0.0, t = 0.0;
  auto add = [&](const double *s, const double *l, int k) {
    double dot = 0.0;
    for (int i = 0; i < k; ++i) {
      dot += s[i] * l[i];
      t += fabs(s[i] * l[i]);
    }
    g += fabs(dot);
  };
  const double *s = kc->barIterate.barX + primalConeOffset(kc);
  for (int c = 0; c < cd.nCones; ++c) add(s + cd.coneStart[c], z + cd.coneStart[c], cd.coneSize[c]);
  const double *link = z + coneEntries(kc);
  for (int q = 0, aux = 0; q < cd.nConeQuad; aux += cd.coneQuadAuxCount[q++])
    add(kc->barIterate.barX + cd.coneQuadAuxStart[q], link + aux, cd.coneQuadAuxCount[q]);
  *gap = g;
  *terms = t;
}

// The gap test above, of an LP (cones false) or of a second-order cone program (cones true),
// where the cones' products s . z add to the rows' and bounds' ones: each cone's product meets
// the complementarity tolerance on its own, and a handful of cones near their tips, each a
// little below it, summed to an objective up to 6e-6 relative above the optimum. With the cones
// kept as quadratic rows (the CG algorithm, bar_conic_enable 0, a restart) a squared row counts
// as a row, its product in its own units, and a rewritten one by its auxiliary block's product:
// the CG algorithm stopped on the products of the tolerance each, up to 1e-5 relative above the
// optimum.
bool dualityGapMet(QBX_context *kc, const double *mult, double hostObjective, double *work, bool cones) {
  const double os = kc->scale != 0 ? objectiveScaleFactor(kc) : 1.0;
  const double tol = kc->opttol * fmax(1.0, fabs(hostObjective)) * (os > 0.0 ? os : 1.0);
  double coneGap = 0.0, coneTerms = 0.0;
  if (cones) coneGapTerms(kc, mult, &coneGap, &coneTerms);
  double gap = coneGap, dualTerms = coneTerms;
  forEachComplementarityItem(kc, mult, [&](double a, double d, double bound) {
    gap += a * d;
    dualTerms += a * fabs(bound);
  });
  if (gap <= tol) return true;
  const QBX_internalProblem &ip = kc->internalProblem;
  const double *x = kc->barIterate.barX;
  double primalTerms = 0.0;
  if (x != nullptr && ip.objGradInternal != nullptr)
    for (int j = 0; j < ip.nInternal; ++j) primalTerms += fabs(ip.objGradInternal[j] * x[j]);
  if (gap <= kLpGapRoundingUlps * DBL_EPSILON * (primalTerms + dualTerms)) return true;
  // A dual point of the same residual whose gap meets the tolerance itself (not the floor)
  // proves the objective as well.
  const double moved = lpGapAfterMovingRowMultipliers(kc, mult, work);
  if (moved >= 0.0 && moved + coneGap <= tol) return true;
  // So does an LP's primal objective within the tolerance of the dual one, where elastic
  // variables let the rows' own values lie beyond their bounds (signedLpGap).
  return !cones && kc->barIterate.penaltyActive != 0 && fabs(signedLpGap(kc, mult)) <= tol;
}

// Optimality of the auxiliary blocks of cones rewritten as quadratic rows. The internal residual
// covers the host variables only, where the linking multipliers can balance any gradient; without
// this a feasible point with stale multipliers passes as optimal. For block y with linking
// multipliers l the cone's own conditions are used (the quadratic row has no useful gradient at
// the cone's tip): l must lie in the cone (l0 >= |lbar|, to stationarity) and be orthogonal to y
// (to complementarity). For y and l exactly in the cone, y.l = 0 gives the full Jordan product
// y o l = 0, but at rounding distance from the boundaries directions that miss opposing each
// other by an angle t leave y.l ~ t^2 while the body l0 ybar + y0 lbar ~ t, and the host's
// multiplier l0 of its norm row then misses the direction of the row's gradient: its
// stationarity is off by about |body| / y0, which is measured too, giving way at the apex
// (y0 -> 0, where the row has no gradient) to the distance to the apex, optScale y0, as for
// native cones (updateSOConeCompErr).
void coneQuadAuxErrors(QBX_context *kc, const double *barrierLambda, double *stat, double *comp) {
  const SOCone_data &cd = kc->soConeData;
  const BAR_iterate &b = kc->barIterate;
  if (cd.nConeQuad <= 0 || b.barX == nullptr) return;
  const double *link = barrierLambda + b.nEqRows + b.nIneqRows + cd.nConeEntries;
  const double scale = fmax(1.0, kc->optScale);
  double s = *stat, c = *comp;
  int aux = 0;
  for (int q = 0; q < cd.nConeQuad; ++q) {
    const int k = cd.coneQuadAuxCount[q];
    const double *y = b.barX + cd.coneQuadAuxStart[q], *l = link + aux;
    aux += k;
    double body = 0.0, dot = y[0] * l[0];
    for (int j = 1; j < k; ++j) {
      body += l[j] * l[j];
      dot += y[j] * l[j];
    }
    s = fmax(s, sqrt(body) - l[0]);
    const double jordanBody = sqrt(SOConeProductBodySq(k, y, l));
    const double align = SOConeAlignmentError(y[0], jordanBody, scale);
    c = fmax(c, fmax(fabs(dot), align));
  }
  *stat = s;
  *comp = c;
}

// Error of one candidate given as internal multipliers (mInternal + nInternal entries, the cone
// rows appended): refines the bound multipliers in place and writes the Lagrangian gradient.
double internalError(QBX_context *kc, double *mult, const double *grad, double *lagGrad, bool foldCones,
                     const double *barrierLambda, double *stat, double *comp) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const BAR_iterate &b = kc->barIterate;
  const int *conTypes = ip.conBoundKindInternal != nullptr ? ip.conBoundKindInternal : b.conBndKind;
  double s = 0.0, c = 0.0;
  refineBoundMultipliers(kc, 0, ip.nInternal, ip.mInternal, ip.nnzJInternal, mult, ip.jacInternal,
                         ip.jacIndexVarsInternal, ip.jacIndexConsInternal, grad, conTypes, ip.cLoBndsInternal,
                         ip.cUpBndsInternal, ip.varBoundKindInternal, ip.xLoBndsInternal, ip.xUpBndsInternal, b.barX,
                         ip.cInternal, lagGrad, &s, &c);
  if (foldCones && kc->soConeData.nCones > 0 && barrierLambda != nullptr) updateSOConeCompErr(kc, barrierLambda, &c);
  if (barrierLambda != nullptr) coneQuadAuxErrors(kc, barrierLambda, &s, &c);
  *stat = s;
  *comp = c;
  return fmax(s, c);
}

// Barrier multipliers to internal ones (mInternal + nInternal entries, then the cone and
// reformulation row multipliers).
void mapCandidate(QBX_context *kc, const double *lambda, double *mult, bool divideByWeight) {
  const QBX_internalProblem &ip = kc->internalProblem;
  BAR_iterate &b = kc->barIterate;
  const int n = ip.nInternal, m = ip.mInternal;
  // The fresh candidate lives in the second nDual block of dualWork: the row work goes to the
  // first (scratch here, as for the bound clipping below and the zero right-hand side of the
  // fresh estimate's solve), so that mapping a candidate leaves it as it was.
  mapMultipliersToInternal(kc, n, m, b.nGenRows, b.nEqRows, b.nIneqRows, b.nFixedRows, lambda, mult, b.conToBarRow,
                           b.barVarLo, b.barVarUp, b.rowUpperSide, b.dualWork,
                           ip.varBoundKindInternal);
  if (divideByWeight && b.penaltyActive != 0 && b.objectiveWeight != 0.0)
    for (int i = 0; i < m + n; ++i) mult[i] /= b.objectiveWeight;
  const int extra = coneEntries(kc) + kc->soConeData.nConeQuadAux;
  for (int k = 0; k < extra; ++k) mult[m + n + k] = lambda[b.nEqRows + b.nIneqRows + k];
}

}  // namespace

void resetTerminationState(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  b.feasError = 0.0;
  b.feasErrorInternal = DBL_MAX;
  b.prevFeasError = 0.0;
  b.bestFeasError = DBL_MAX;
  b.optError = DBL_MAX;
  b.stationarityError = b.complementarityError = b.initialStationarityError = 0.0;
  b.feasTolerance = 0.0;
  b.barrierPrimalInf = b.barrierStationarity = b.barrierComplementarity = b.barrierDualInf = b.barrierError = 0.0;
  b.kktError = b.prevKktError = 0.0;
  b.multiplierChoice = 0;
  b.feasPhaseStationarity = b.feasPhaseResidual = DBL_MAX;
  b.feasiblePointFound = b.wasFeasible = b.everFeasible = b.feasibleCount = b.coneRayMet = 0;
  b.xtolCount = b.ftolCount = b.infeastolCount = b.xtolCountFD = b.ftolCountFD = b.infeasStationaryCount = 0;
  b.infeasStationaryNorm = 0.0;
  b.infeasStationaryHold = 0;
  b.infeasStallSteps = 0;
  b.infeasRayCount = b.infeasNearRayCount = b.stepRanOffAlongRay = 0;
  b.infeasGradNorm = b.weightedInfeas = 0.0;
  b.infeasGradNormDue = 0;
  b.endgameBestKkt = DBL_MAX;
  b.endgameBestIter = 0;
  b.endgameKeptEarlier = 0;
  for (double &v : b.objHistory) v = 0.0;
  b.objHistoryMax = -DBL_MAX;
  b.slackFloor = 5e-16;
  b.muDecreaseReady = b.muUpdateRequest = b.terminateRun = b.fdTermResult = 0;
  b.forceMultiplierRefresh = b.forcePenaltyUpdate = 0;
  b.muFilterSize = b.filterRejections = 0;
  b.muResetCount = 0;
  kc->fstopReached = 0;
  kc->optScale = 1.0;
}

void freeTerminationArrays(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  double **slots[] = {&b.lsMultipliers, &b.chosenMultipliers, &b.lambdaReported, &b.lagGradInternal,
                      &b.kktGradWork,   &b.muFilterObj,       &b.muFilterFeas};
  for (double **s : slots) freeDoubleArray(s);
  b.lsMultipliersLen = b.chosenMultipliersLen = b.lambdaReportedLen = b.lagGradInternalLen = 0;
  b.kktGradWorkLen = b.muFilterCapacity = 0;
  // The barrier function's slack logarithms are made on demand as these are, for the same run.
  freeSlackLogCache(kc);
}

void allocTerminationArrays(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const int64_t n = ip.nInternal, m = ip.mInternal;
  const int64_t multLen = n + m + coneEntries(kc) + kc->soConeData.nConeQuadAux;
  ensure(kc, &b.lambdaReported, &b.lambdaReportedLen, multLen);
  ensure(kc, &b.lagGradInternal, &b.lagGradInternalLen, n);
  ensure(kc, &b.kktGradWork, &b.kktGradWorkLen, n);
  ensure(kc, &b.chosenMultipliers, &b.chosenMultipliersLen, b.nDual);
  ensure(kc, &b.lsMultipliers, &b.lsMultipliersLen, b.nDual);
  const int64_t cap = b.historyLength > 0 ? b.historyLength : 1;
  if (b.muFilterObj == nullptr || b.muFilterCapacity != cap) {
    // Sized by the iteration limit, not the problem, and the filter reads only its first
    // muFilterSize pairs: no zero fill beyond those (a new block holds zeros there, as ever).
    const bool fresh = b.muFilterObj == nullptr || b.muFilterFeas == nullptr;
    allocDoubleArrayNoFill(kc, &b.muFilterObj, (uint64_t)cap);
    allocDoubleArrayNoFill(kc, &b.muFilterFeas, (uint64_t)cap);
    b.muFilterCapacity = cap;
    if (b.muFilterSize > cap) b.muFilterSize = 0;
    for (int64_t k = 0; fresh && k < b.muFilterSize; ++k) b.muFilterObj[k] = b.muFilterFeas[k] = 0.0;
  }
}

namespace {

// The barrier complementarity error given e1, the largest |entry| of the dual residual over the
// inequality and bound slacks (in that order).
double barrierCompErrorFrom(QBX_context *kc, const double *x, const double *lambda, double e1, double mu) {
  const BAR_iterate &b = kc->barIterate;
  const int nCone = coneEntries(kc);
  if (b.nSlacks + nCone <= 0) return 0.0;
  const int firstIneq = b.nBarVars, firstBound = b.nBarVars + b.nIneqRows + nCone;
  double result = e1;
  if (!(mu > 0.001)) {
    double e2 = 0.0;
    auto pair = [&](double l, double s) { e2 = maxNum(e2, maxNum(0.0, minNum(minNum(l * s, l), s) - mu)); };
    for (int k = 0; k < b.nIneqRows; ++k) pair(lambda[b.nEqRows + k], x[firstIneq + k]);
    for (int k = 0; k < b.nBoundRows; ++k) pair(lambda[b.nGenRows + b.nFixedRows + k], x[firstBound + k]);
    result = fmin(e1, e2);
  }
  if (nCone > 0 && kc->soConeData.nCones > 0) maxSOConeCompDeviation(kc, lambda, x, &result, mu);
  return result;
}

}  // namespace

double computeBarrierCompError(QBX_context *kc, const double *x, const double *lambda, const double *dualResidual,
                               double mu) {
  const BAR_iterate &b = kc->barIterate;
  const int nCone = coneEntries(kc);
  if (b.nSlacks + nCone <= 0) return 0.0;
  const int firstIneq = b.nBarVars, firstBound = b.nBarVars + b.nIneqRows + nCone;
  double e1 = 0.0;
  for (int k = 0; k < b.nIneqRows; ++k) e1 = maxNum(e1, fabs(dualResidual[firstIneq + k]));
  for (int k = 0; k < b.nBoundRows; ++k) e1 = maxNum(e1, fabs(dualResidual[firstBound + k]));
  return barrierCompErrorFrom(kc, x, lambda, e1, mu);
}

void updateMuFilter(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  allocTerminationArrays(kc);
  const double feasScale = kc->feasScale > 0 ? kc->feasScale : 1.0;
  const double optScale = kc->optScale > 0 ? kc->optScale : 1.0;
  const double a = 1e-5 * fmin(1.0, fmax(b.feasError / feasScale, b.optError / optScale));
  const double v = kc->internalProblem.objInternal, e = b.feasError;
  const int T = (kc->internalProblem.isConvex != 0 && kc->workingAlgorithm == 1) ? 10 : 5;
  const int64_t cap = b.muFilterCapacity;
  bool acceptable = true;
  const bool firstEval = b.stepAttempts == 0 || (b.stepAttempts == 1 && kc->workingInitpt == 1);
  if (firstEval) {
    b.muFilterObj[0] = v;
    b.muFilterFeas[0] = e;
    b.muFilterSize = 1;
  } else {
    bool dominated = false;
    int kept = 0;
    for (int k = 0; k < b.muFilterSize; ++k) {
      const double u = b.muFilterObj[k], w = b.muFilterFeas[k];
      if (!(w - a >= e || u - a >= v)) acceptable = false;
      if (u - a < v && u <= v && w - a < e && w <= e) dominated = true;
      const bool remove = (v < u || v <= u - a) && (e < w || e <= w - a);
      if (!remove) {
        b.muFilterObj[kept] = u;
        b.muFilterFeas[kept] = w;
        ++kept;
      }
    }
    b.muFilterSize = kept;
    if (!dominated) {
      if (kept >= cap) {
        b.muFilterObj[0] = v;
        b.muFilterFeas[0] = e;
        b.muFilterSize = 1;
      } else {
        b.muFilterObj[kept] = v;
        b.muFilterFeas[kept] = e;
        b.muFilterSize = kept + 1;
      }
    }
  }
  if (acceptable) {
    b.filterRejections = 0;
    if (b.monotoneFallback != 0) b.monotoneFallback = b.monotoneFallbackIters = 0;
  } else {
    b.filterRejections += 1;
    if (b.monotoneFallback != 0) b.monotoneFallbackIters += 1;
  }
  if (b.monotoneFallback == 0) {
    if (b.filterRejections > T) {
      b.monotoneFallback = 1;
      b.monotoneFallbackIters += 1;
      if (coneEntries(kc) > 0 && kc->workingMurule != 1) kc->workingMurule = 1;
    } else {
      b.monotoneFallbackIters = 0;
    }
  }
}

void computeKktErrors(QBX_context *kc, double *residual, double *rhs, double *candFresh, double *augWork1,
                      double *augWork2, double *augWork3, double *augWork4, double feasTol, double optTol) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  allocTerminationArrays(kc);
  const bool hasRecord = kc->presolveRecord != nullptr;
  const int n = ip.nInternal, m = ip.mInternal;
  const int nP = b.nPrimal, nD = b.nDual, nV = b.nBarVars;
  const int pairs = pairCount(b), nCone = coneEntries(kc);
  const double mu = b.barrierMu, muK = b.barrierMuActive;
  const double *x = b.barX, *g = b.barGrad;

  // 2. Working gradient (with the complementarity penalty's terms). Without them it is the
  //    objective gradient itself, read in place: no copy.
  const double *grad = ip.objGradInternal;
  const bool compPenalty = kc->isMpec != 0 && ip.internalCompCount > 0 && b.compWork != nullptr;
  if (compPenalty) {
    double *withComp = b.kktGradWork;
    for (int i = 0; i < n; ++i) withComp[i] = ip.objGradInternal[i];
    for (int k = 0; k < ip.internalCompCount; ++k) {
      const int i = ip.internalComps1[k], j = ip.internalComps2[k];
      withComp[i] += b.compWork[i];
      withComp[j] += b.compWork[j];
    }
    grad = withComp;
  }

  // 3.
  b.prevFeasError = b.feasError;
  b.multiplierChoice = 2;
  b.feasPhaseStationarity = b.feasPhaseResidual = DBL_MAX;
  b.muDecreaseReady = 0;

  // 4. Feasibility.
  if (nD <= 0) {
    b.barrierPrimalInf = b.feasError = b.feasErrorInternal = 0.0;
  } else {
    b.barrierPrimalInf = maxAbs(b.barResid, nD);
    // (native cones from quadratic rows in the cone's form)
    b.feasError = computeInfeasMax(kc, kc->numVars, kc->numCons, kc->x, kc->xLoBnds, kc->xUpBnds,
                                   coneFormRowValues(kc, x, kc->conValues, true), kc->cLoBnds, kc->cUpBnds, nullptr,
                                   nullptr);
    b.feasErrorInternal = hasRecord ? computeInfeasMax(kc, n, m, x, ip.xLoBndsInternal, ip.xUpBndsInternal,
                                                       coneFormRowValues(kc, x, ip.cInternal, false),
                                                       ip.cLoBndsInternal, ip.cUpBndsInternal, nullptr, nullptr)
                                    : b.feasError;
  }
  b.primalFeasNoComp = b.feasError;
  if (compPenalty) {
    const double v = computeCompViolation(kc, x);
    b.compViolation = v;
    b.feasError = fmax(b.feasError, v);
    b.feasErrorInternal = hasRecord ? fmax(b.feasErrorInternal, v) : b.feasError;
  }
  if (b.barrierPhase != 3) b.bestFeasError = fmin(b.bestFeasError, b.feasError);

  double *lagGrad = b.lagGradInternal;
  double gradMaxAbs = 0.0;
  bool gradMaxKnown = false;
  if (nD <= 0) {
    // 5. No rows: the optimality error is the largest gradient entry.
    double e = 0.0;
    for (int i = 0; i < n && i < nV; ++i) {
      lagGrad[i] = g[i];
      e = maxNum(e, fabs(g[i]));
    }
    b.stationarityError = b.barrierStationarity = b.barrierDualInf = b.optError = e;
    b.complementarityError = b.barrierComplementarity = 0.0;
  } else {
    // 6. Candidates.
    const BAR_linsysState &ls = kc->barLinsys;
    const bool reuse = ((pairs == 0 || b.directStepAccepted != 0) && b.forceMultiplierRefresh == 0) ||
                       b.factoredThisIter == 0 || (ls.augSharesKkt != 0 && ls.augFactorCurrent == 0);
    // The iteration's candidate is read in place: the iterate's multipliers, or the last
    // least-squares estimate; nothing below writes it.
    const double *candIteration = b.barLambda;
    if (reuse) {
      // Both candidates are the iterate's multipliers: nothing below writes a candidate on this
      // path, nor the iterate's multipliers.
      candFresh = b.barLambda;
    } else {
      candIteration = b.lsMultipliers != nullptr ? b.lsMultipliers : b.barLambdaTrial;
      for (int i = 0; i < nP; ++i) rhs[i] = i < nV ? g[i] : 0.0;
      if (kc->workingLinsolver == 3) {
        // dense path: least squares on the QR factors of Jᵀ
        const int r = b.qrRank < nD ? b.qrRank : nD;
        for (int i = 0; i < nD; ++i) candFresh[i] = 0.0;
        if (b.qrY != nullptr && b.qrR != nullptr && b.qrPivots != nullptr && r > 0) {
          double *y = augWork1;
          for (int k = 0; k < r; ++k) {
            double s = 0.0;
            for (int i = 0; i < nP; ++i) s += b.qrY[(size_t)k * nP + i] * rhs[i];
            y[k] = s;
          }
          for (int k = r - 1; k >= 0; --k) {
            double s = y[k];
            for (int j = k + 1; j < r; ++j) s -= b.qrR[(size_t)j * nP + k] * y[j];
            const double d = b.qrR[(size_t)k * nP + k];
            y[k] = d != 0.0 ? s / d : 0.0;
          }
          for (int k = 0; k < r; ++k) candFresh[b.qrPivots[k] - 1] = y[k];
        }
      } else {
        // The solve reads its right-hand side in place: rhs, and a zero dual part in the first
        // dual work vector (the bound clipping below takes that vector as its work afterwards).
        double *zeroDual = b.dualWork;
        for (int i = 0; i < nD; ++i) zeroDual[i] = 0.0;
        solveaug(kc, residual, candFresh, rhs, zeroDual, augWork1, augWork2, augWork3, augWork4, 5);
      }
      if (maxNegativePairMultiplier(kc, candFresh) < 1e-5)
        replaceNegByZero(kc, b.nGenRows, nP, nD, b.nSlacks, b.nEqRows, b.nFixedRows, b.nBoundRows, candFresh,
                         b.dualWork);
      else
        blendTowardCentral(kc, b.nGenRows, nD, b.nSlacks, b.nEqRows, b.nFixedRows, mu, 0.0, b.nBoundRows, x + nV,
                           candFresh, candFresh, 0);
    }

    // 7. Feasibility-phase measures.
    double fpStat = 0.0, fpSlack = 0.0;
    if (b.feasPhaseActive != 0) {
      if (reuse)
        for (int i = 0; i < nP; ++i) rhs[i] = i < nV ? g[i] : 0.0;
      multiplyCooATv(kc, 0, nP, nD, b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, candFresh, residual);
      for (int i = 0; i < nP; ++i) residual[i] = rhs[i] - residual[i];
      fpStat = maxAbs(residual, nV);
      fpSlack = pairs > 0 ? maxAbs(residual + nV, pairs) : 0.0;
      b.feasPhaseStationarity = fmax(fpStat, fpSlack);
      b.feasPhaseResidual = b.barrierPrimalInf;
    }

    // 8. Barrier dual residual with the iteration's candidate (J^T lambda of the iterate's
    //    multipliers is kept for the Direct step that follows).
    const double *jtl = residual;
    if (candIteration == b.barLambda)
      jtl = iterateJacTLambda(kc, residual);
    else
      multiplyCooATv(kc, 0, nP, nD, b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, candIteration, residual);
    // The stationarity is taken in the same pass over the variables' part (maxNum leaves a
    // NaN aside, so the largest entry does not depend on the order either).
    // The largest gradient entry (step 11) is taken in the same pass.
    // Two running maxima of each (see maxOverEntries: the same values as one).
    double stationarity = 0.0, gMax = 0.0;
    {
      double s1 = 0.0, g1 = 0.0;
      int i = 0;
      for (; i + 2 <= nV; i += 2) {
        gMax = maxNum(gMax, fabs(g[i]));
        g1 = maxNum(g1, fabs(g[i + 1]));
        residual[i] = g[i] - jtl[i];
        residual[i + 1] = g[i + 1] - jtl[i + 1];
        stationarity = maxNum(stationarity, fabs(residual[i]));
        s1 = maxNum(s1, fabs(residual[i + 1]));
      }
      for (; i < nV; ++i) {
        gMax = maxNum(gMax, fabs(g[i]));
        residual[i] = g[i] - jtl[i];
        stationarity = maxNum(stationarity, fabs(residual[i]));
      }
      gMax = maxNum(gMax, g1);
      stationarity = maxNum(stationarity, s1);
    }
    gradMaxAbs = gMax;
    gradMaxKnown = true;
    // The slack part, with the largest entry over the inequality and bound slacks that the
    // complementarity error takes (the cone entries between them do not count).
    double e1 = 0.0;
    {
      const int ineqEnd = std::min(nV + b.nIneqRows, nP), boundBegin = std::min(ineqEnd + nCone, nP);
      const int boundEnd = std::min(boundBegin + b.nBoundRows, nP);
      // Two running maxima over each run (see maxOverEntries: the same value as one).
      auto run = [&](int from, int to) {
        double a = 0.0, c = 0.0;
        int i = from;
        for (; i + 2 <= to; i += 2) {
          residual[i] = g[i] - jtl[i];
          residual[i + 1] = g[i + 1] - jtl[i + 1];
          a = maxNum(a, fabs(residual[i]));
          c = maxNum(c, fabs(residual[i + 1]));
        }
        for (; i < to; ++i) {
          residual[i] = g[i] - jtl[i];
          a = maxNum(a, fabs(residual[i]));
        }
        e1 = maxNum(e1, maxNum(a, c));
      };
      run(nV, ineqEnd);
      for (int i = ineqEnd; i < boundBegin; ++i) residual[i] = g[i] - jtl[i];
      run(boundBegin, boundEnd);
      for (int i = boundEnd; i < nP; ++i) residual[i] = g[i] - jtl[i];
    }
    b.barrierStationarity = stationarity;
    b.barrierComplementarity = barrierCompErrorFrom(kc, x, candIteration, e1, mu);

    // 9. Internal-problem errors of the candidates.
    const int64_t multLen = b.lambdaReportedLen;
    // Every candidate writes all of work (its mapping, multLen entries) and workGrad (its
    // refinement, nInternal entries) before it is read. The first is mapped straight into the
    // reported arrays, which it always replaces; a later one goes to the first two work vectors
    // of the fresh estimate's solve (spent by now; multLen and nInternal fit in nPrimal + nDual)
    // and is copied over when it is kept. No array of the test's own is touched for them.
    double *work = b.lambdaReported, *workGrad = b.lagGradInternal;
    auto keep = [&](double st, double co) {
      if (work != b.lambdaReported) {
        memcpy(b.lambdaReported, work, sizeof(double) * (size_t)multLen);
        memcpy(b.lagGradInternal, workGrad, sizeof(double) * (size_t)b.lagGradInternalLen);
      }
      work = augWork1;
      workGrad = augWork2;
      b.optError = fmax(st, co);
      b.stationarityError = st;
      b.complementarityError = co;
    };
    double st = 0.0, co = 0.0;
    if (b.feasPhaseActive != 0) {
      mapCandidate(kc, candFresh, work, false);
      const double err = internalError(kc, work, grad, workGrad, false, nullptr, &st, &co);
      keep(fpStat, fpSlack);
      b.optError = err;
      b.multiplierChoice = 0;
    } else {
      mapCandidate(kc, candIteration, work, true);
      double best = internalError(kc, work, grad, workGrad, true, candIteration, &st, &co);
      keep(st, co);
      b.multiplierChoice = 2;
      if (!(pairs == 0 || b.directStepAccepted != 0)) {
        mapCandidate(kc, candFresh, work, true);
        const double err = internalError(kc, work, grad, workGrad, true, candFresh, &st, &co);
        if (err <= best) {
          best = err;
          keep(st, co);
          b.multiplierChoice = 0;
        }
      }
      bool third = false;
      if (b.iterationCount > 0) {
        if (b.chosenMultipliers != nullptr && b.chosenMultipliersLen == nD) {
          mapCandidate(kc, b.chosenMultipliers, work, true);
          third = true;
        }
      } else if (ip.lambdaInternal != nullptr) {
        for (int i = 0; i < m + n; ++i) work[i] = ip.lambdaInternal[i];
        for (int64_t i = m + n; i < multLen; ++i) work[i] = 0.0;
        projectMultiplierSigns(kc, m, ip.conBoundKindInternal != nullptr ? ip.conBoundKindInternal : b.conBndKind,
                               ip.cLoBndsInternal, ip.cUpBndsInternal, ip.cInternal, n, ip.varBoundKindInternal,
                               ip.xLoBndsInternal, ip.xUpBndsInternal, x, work);
        third = true;
      }
      if (third) {
        const double err = internalError(kc, work, grad, workGrad, b.iterationCount > 0,
                                         b.iterationCount > 0 ? b.chosenMultipliers : nullptr, &st, &co);
        if (err < best) {
          keep(st, co);
          b.multiplierChoice = 1;
        }
      }
    }
    // Block copies: the chosen multipliers have an array of their own.
    if (b.multiplierChoice == 2)
      memcpy(b.chosenMultipliers, candIteration, sizeof(double) * (size_t)nD);
    else if (b.multiplierChoice == 0)
      memcpy(b.chosenMultipliers, candFresh, sizeof(double) * (size_t)nD);
    // The reported multipliers go to the host, whose L2-norm constraints take theirs from the
    // cone rows the candidate carries behind its internal multipliers (within the internal
    // problem those rows have none: the cone terms stand for them in the errors above).
    const bool weighted = b.feasPhaseActive == 0 && b.penaltyActive != 0 && b.objectiveWeight != 0.0;
    mapSOConeRowMultipliers(kc, b.lambdaReported + m + n, weighted ? b.objectiveWeight : 1.0, b.lambdaReported);
    b.barrierDualInf = fmax(b.barrierStationarity, b.barrierComplementarity);
  }

  // 10.
  if (b.stepAttempts == 0) b.initialStationarityError = b.stationarityError;
  if (kc->workingMurule != 1 && pairs + nCone > 0 && b.watchdogState == 0) updateMuFilter(kc);

  // 11. Decrease readiness of the barrier subproblem.
  const double feasScale = kc->feasScale > 0 ? kc->feasScale : 1.0;
  const double A = feasScale * muK;
  const double B = fmax(kc->optScale, gradMaxKnown ? gradMaxAbs : maxAbs(g, nV)) * muK;
  bool forced = false;
  if (b.feasPhaseActive != 0 && pairs > 0 && A >= b.barrierPrimalInf && b.acceptedThisIter >= 100 && mu > 1e-8) {
    if (!(b.barrierMuMin < mu)) b.barrierMuMin = 0.1 * mu;
    forced = true;
  }
  if (b.stepOutcome == 3 || b.watchdogState == 1) {
    b.muDecreaseReady = 0;
  } else if ((kc->workingMurule == 1 || (b.monotoneFallback != 0 && b.monotoneFallbackIters > 1)) &&
             ((A >= b.barrierPrimalInf && B >= b.barrierDualInf) || forced) && mu > b.barrierMuMin) {
    b.muDecreaseReady = 1;
  } else {
    b.muDecreaseReady = 0;
  }

  // 12. Objective history.
  if (b.iterationCount > 100) {
    double mx = 0.0;
    for (double v : b.objHistory) mx = fmax(mx, fabs(v));
    b.objHistoryMax = mx;
  } else {
    b.objHistoryMax = -DBL_MAX;
  }
  for (int k = 99; k > 0; --k) b.objHistory[k] = b.objHistory[k - 1];
  b.objHistory[0] = ip.objInternal;

  // 13. Feasibility flags. After a failed evaluation (of a trial point, whose step is then
  // rejected) the host's row values are the cleared arrays, zeros, not the iterate's: the
  // iterate keeps the verdict of its own evaluation.
  b.wasFeasible = b.feasiblePointFound;
  if (kc->eval.evalOk != 0) b.feasiblePointFound = hostFeasible(kc, b.feasError, b.feasTolerance);
  b.pointFeasible = b.feasiblePointFound;
  if (b.feasiblePointFound) {
    b.feasibleCount += 1;
    if (b.everFeasible == 0 && roundingResolvesFeasibility(kc)) b.everFeasible = 1;
    if (b.coneRayMet == 0 && b.isSOCP != 0 && iterateAlongImprovingRay(kc)) b.coneRayMet = 1;
  } else {
    b.feasibleCount = 0;
  }
  if (muK >= 1e-8) {
    b.slackFloor = 5e-16;
  } else if (A >= b.barrierPrimalInf && B >= b.barrierDualInf && !b.feasiblePointFound && b.slackFloor >= 5e-16 &&
             minSlack(kc, x + nV) <= 5e-16) {
    b.slackFloor = 1e-20;
  }

  // 14.
  if (b.iterationCount > 0) b.prevKktError = b.kktError;
  b.barrierError = fmax(b.barrierPrimalInf, b.barrierDualInf);
  b.kktError = fmax(b.feasError, b.optError);
  b.subproblemError = b.barrierDualInf;

  // 15. Convergence and the objective target.
  const double objU = unscaleObjective(kc, ip.objInternal);
  bool converged = false;
  if (b.feasPhaseActive == 0 && b.feasiblePointFound) {
    const bool socp = (b.isSOCP != 0 && kc->soConeData.nCones > 0) || b.isSOCPWithoutNativeCones != 0;
    // The complementarity products meet the host's tolerance too: on an objective scaled down
    // by os a product's internal value is os times the host's.
    const double hostTol = hostOptTolerance(kc, optTol);
    // Quadratic rows of cone shape kept in squared form also meet the feasibility tolerance in
    // the cone's form (squaredConeRowsOutside): next to a cone's tip their squared values pass
    // it at points outside the cone. The infeasibility tests keep the rows' own values.
    if ((b.feasErrorInternal <= feasTol || !hasRecord) && squaredConeRowsOutside(kc, x, hasRecord) <= feasTol &&
        b.optError <= optTol && b.optError <= hostTol &&
        (nD <= 0 || complementarityForConvergence(kc, b.lambdaReported, fmax(1.0, kc->optScale)) <=
                        fmin(optTol, hostTol)) &&
        squaredConeRowsStationarity(kc, x, ip.cInternal,
                                    ip.conBoundKindInternal != nullptr ? ip.conBoundKindInternal : b.conBndKind,
                                    b.lambdaReported, (int64_t)ip.mInternal + ip.nInternal + coneEntries(kc) +
                                                          kc->soConeData.nConeQuadAux,
                                    grad) <= optTol &&
        (nD <= 0 || (kc->isLP == 0 && ip.isLP == 0 && !socp) ||
         dualityGapMet(kc, b.lambdaReported, objU, augWork1, socp))) {
      b.terminateRun = 1;
      converged = true;
    } else if (fabs(kc->fstopval) < kc->objrange &&
               (maximising(kc) ? objU >= kc->fstopval : objU <= kc->fstopval)) {
      b.terminateRun = 1;
      kc->fstopReached = 1;
    }
  }

  // 16. Refinement pass: keep the refined point only when it converged without a larger error.
  if (b.refineCount > 0) {
    if ((!converged || b.kktError > b.prevKktError) && kc->isQpSubproblem == 0) {
      if (kc->debug == 1) printMessage(kc, "Restore Solution...\n");
      double fe = 0.0, oe = 0.0;
      restoreBestPoint(kc, &fe, &oe, &kc->objValue, kc->x, kc->lambda, kc->conValues, kc->objGradValues,
                       kc->jacValues);
      b.feasError = fe;
      b.optError = oe;
      // The mapping keeps a split range row's own internal multipliers.
      mapEvalResultsToInternal(kc, kc->presolveRecord);
      b.objective = ip.objInternal;
      if (ip.lambdaInternal != nullptr)
        for (int i = 0; i < m + n; ++i) b.lambdaReported[i] = ip.lambdaInternal[i];
      for (int i = 0; i < n && i < nV; ++i) b.barX[i] = ip.xInternal[i];
      b.scaledStepNormX = 0.0;
    }
    b.terminateRun = 1;
  }

  // 17. Keep the point for the end of the run. Once the run has come within 1e3 of its
  // tolerances, a point more than ten times worse than the best such point does not replace it:
  // a run that wanders off there (rounding error at tolerances it cannot reach) ends on the close
  // point, not where it wandered to.
  const double kkt = fmax(b.feasError, b.optError);
  const bool close = b.feasPhaseActive == 0 && b.feasError <= 1e3 * feasTol && b.optError <= 1e3 * optTol;
  bool keepPoint = true;
  if (close && kkt < b.endgameBestKkt) {
    b.endgameBestKkt = kkt;
    b.endgameBestIter = b.iterationCount;
  } else if (b.endgameBestKkt < DBL_MAX && kkt > 10.0 * b.endgameBestKkt) {
    keepPoint = false;
  }
  // Nor does an infeasible point replace a feasible kept one there. On an LP that has met a
  // feasible point the arithmetic resolves, not anywhere: that point proves the LP feasible, and
  // runs (bar_feasible get) that left it and stalled or stopped at infeasible points 1e-5 to 1e-2
  // off their rows ended "infeasible" (-200 to -202) on an LP with an optimum.
  const bool feasibleLpKept = (kc->isLP != 0 || ip.isLP != 0) && b.everFeasible != 0;
  if (keepPoint && (b.endgameBestKkt < DBL_MAX || feasibleLpKept) && !b.feasiblePointFound && keptPointFeasible(kc))
    keepPoint = false;
  // After a failed evaluation the host's arrays hold no values of this point (the evaluation
  // left them cleared): the kept point stays the last one that was evaluated.
  if (keepPoint && kc->eval.evalOk == 0 && b.endgameBestKkt < DBL_MAX) keepPoint = false;
  if (keepPoint)
    saveBestPoint(kc, kc->x, kc->lambda, kc->conValues, kc->objGradValues, kc->jacValues, b.feasError, b.optError,
                  kc->objValue);
  b.endgameKeptEarlier = keepPoint ? 0 : 1;

  // 18. Scheduling of the barrier-parameter update.
  if (b.terminateRun != 0) {
    b.muDecreaseReady = 1;
    b.muUpdateRequest = 1;
    kc->returnCode = 0;
  } else {
    if (b.stepOutcome == 3 || b.stepsThisIter == 0 || pairs + nCone == 0 || b.watchdogState != 0)
      b.muUpdateRequest = 0;
    else if (b.muDecreaseReady != 0)
      b.muUpdateRequest = 1;
    else if (kc->workingMurule == 1)
      b.muUpdateRequest = 0;
    else if (b.monotoneFallback == 0 || b.monotoneFallbackIters <= 1)
      b.muUpdateRequest = 1;
    else
      b.muUpdateRequest = 0;
    if (b.shiftedSlackMode != 0) {
      if (b.iterationCount == 0 || b.restartPending != 0) {
        if (b.muDecreaseReady != 0) b.shiftedSlackMode = 0;
        else b.muUpdateRequest = 0;
      } else {
        b.muUpdateRequest = 1;
      }
    }
  }
  b.subproblemSolved = b.muDecreaseReady;
}

namespace {

// The 2-norm of J'r, r the rows' residuals at the iterate (the gradient of the infeasibility's
// half square), formed once per accepted step when it is first read; work holds nPrimal entries.
double infeasibilityGradientNorm(QBX_context *kc, double *work) {
  BAR_iterate &b = kc->barIterate;
  if (b.infeasGradNormDue != 0) {
    const int nP = b.nPrimal;
    multiplyCooATv(kc, 0, nP, b.nDual, b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, b.barResid, work);
    double s2 = 0.0;
    for (int i = 0; i < nP; ++i) s2 += work[i] * work[i];
    b.infeasGradNorm = sqrt(s2);
    b.infeasGradNormDue = 0;
  }
  return b.infeasGradNorm;
}

// An LP's infeasibility ||r||^2 is convex: where the stationarity test of its gradient holds
// (step 9 of checkTermination) the point is a least infeasible one. The steps after it follow the
// objective about the least infeasible points, mu and the merit penalty fixed, and the run stays
// there until the iteration limit: the test's small-step condition fails on their lengths (0.01
// to 2 at |x| 10 to 20), and the gradient test rarely holds a second time (a relative 1e-6 to 1e-3
// where it held at 1e-7), while ||r||_2, the infeasibility the steps minimise, never falls below
// its value at the stationary point. This keeps the smallest ||r||_2 since the first such point
// and counts the accepted steps that have not lowered it by a relative infeastol; once
// infeastol_iters of them show that it cannot be lowered, it returns true at a point whose
// ||r||_2 is within a relative 1e-6 of that smallest value (the steps also wander off it by up
// to a few percent). Called after each accepted step at an infeasible point of an LP whose run
// met no feasible point; stationary tells whether the gradient test holds there.
bool leastInfeasibilityHeld(QBX_context *kc, bool stationary) {
  BAR_iterate &b = kc->barIterate;
  const bool seen = b.infeasStationaryNorm > 0.0;
  if (!seen && !stationary) return false;
  if (!seen || b.conNorm < (1.0 - kc->infeastol) * b.infeasStationaryNorm) {
    b.infeasStationaryNorm = b.conNorm;
    b.infeasStationaryHold = 0;
    return false;
  }
  b.infeasStationaryHold += 1;
  return b.infeasStationaryHold >= kc->infeastol_iters && b.conNorm <= (1.0 + 1e-6) * b.infeasStationaryNorm;
}

}  // namespace

void checkTermination(QBX_context *kc, double *residual, double *rhs, double *candFresh, double *augWork1,
                      double *augWork2, double *augWork3, double *augWork4) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  const int nV = b.nBarVars, nD = b.nDual;
  const double mu = b.barrierMu;

  // 1. Host objective; penalty cap.
  const double objU = unscaleObjective(kc, ip.objInternal);
  const double P = kc->isNodeSubproblem != 0 ? fmin(1e20, fmax(b.penaltyCapNodeBase, 1e10 * mu)) : b.penaltyCap;

  // 2. Tolerances. The feasibility scale comes from the start point the single solve evaluated.
  const double startScale = kc->feasScale > 1.0 ? kc->feasScale : 1.0;
  kc->feasScale = startScale;
  b.feasScale = startScale;
  const int n = ip.nInternal;
  if (nD > 0) {
    kc->optScale = fmax(1.0, maxAbs(ip.objGradInternal, n));
  } else if (b.stepAttempts == 0) {
    // without rows the scale is fixed at the start point
    kc->optScale = fmax(1.0, fmin(fabs(ip.objInternal), maxAbs(ip.objGradInternal, n)));
  }
  const double feasAbs = kc->feastolabs;
  b.feasTolerance = fmin(startScale * kc->feastol, feasAbs);
  b.feasTolEff = b.feasTolerance;
  const double optTol = fmin(kc->optScale * kc->opttol, kc->opttolabs);

  // 3. KKT evaluation unless a rejected step left the point unchanged. A solve whose parallel
  //    run has its result ends before it (step 13 below): nobody reads the errors of a stopped
  //    solve, and the evaluation is a solve with the factors and a refinement of the bound
  //    multipliers, at a thousand rows a tenth of a millisecond that the run's end waits for.
  if (runStopRaised(kc)) {
    kc->returnCode = QB_RC_STOPPED_BY_USER;
    return;
  }
  const bool skip = b.stepAttempts > 0 && b.stepOutcome == 2 && b.forceMultiplierRefresh == 0;
  if (!skip) {
    computeKktErrors(kc, residual, rhs, candFresh, augWork1, augWork2, augWork3, augWork4, b.feasTolerance, optTol);
    b.forceMultiplierRefresh = 0;
  } else {
    b.muUpdateRequest = 0;
    b.muDecreaseReady = 0;
  }

  // 4.
  if (b.terminateRun != 0) return;
  // xtol_iters 0 (its default) would make every accepted step "below xtol": at least one small
  // step is needed.
  const int xtolIters = kc->xtol_iters > 1 ? kc->xtol_iters : 1;
  const bool feasible = b.feasiblePointFound != 0;
  bool limitsOnly = b.stepOutcome == 3 || b.stepAttempts <= 0;
  const bool accepted = b.stepOutcome == 1;
  // Set when a Farkas certificate proved the LP infeasible: no later rule weakens that verdict.
  bool certified = false;

  if (!limitsOnly) {
    // 5. Infeasibility measures after an accepted step (or the first attempt).
    if (accepted || b.stepAttempts == 1) {
      // The norm of J'r is read at an infeasible point only (step 9), of this call or of a
      // later one without an accepted step: it is formed at its first read. The point, its
      // rows' residuals and the Jacobian stay as they are until then, since only an accepted
      // step (or the first attempt after a restart) changes them, and that marks it due again.
      b.infeasGradNormDue = 1;
      const double *rowNorms = b.jacRowNorms, *resid = b.barResid;
      b.weightedInfeas = maxOverEntries(nD, [&](int i) { return (1.0 + rowNorms[i]) * fabs(resid[i]); });
      if (kc->infeastol * b.feasError >= fabs(b.feasError - b.prevFeasError) && !feasible && !b.wasFeasible)
        b.infeastolCount += 1;
      else
        b.infeastolCount = 0;
      // An LP whose iterate is infeasible and lies out along an improving ray (a recession
      // direction along which the objective falls) has no optimum: feasible, it is unbounded
      // along that ray; else it is infeasible. The steps then follow the ray while the
      // infeasibility wanders (mu up to 1e16, |x| to 1e19), and no infeasibility test fires
      // before the iteration limit. The count lets a run that is about to meet a feasible point
      // (and so end unbounded) get there first. A run that has met a feasible point the rounding
      // resolves knows the LP feasible, and ends unbounded at the count: out where the rows'
      // rounding exceeds the tolerance its iterates need not be feasible again, and one such
      // run crawled along the ray for 3700 iterations, then left it and ended "infeasible, no
      // progress" (-202).
      const bool infeasibleLp = !feasible && (kc->isLP != 0 || ip.isLP != 0);
      if (infeasibleLp && iterateAlongImprovingRay(kc))
        b.infeasRayCount += 1;
      else
        b.infeasRayCount = 0;
      // Short of that size the iterate's finite part keeps its direction off the ray, and a run
      // can stall there (|x| 1e8, the infeasibility wandering about 0.33 until the iteration
      // limit): the ray is then read with that part taken out. Such a run usually still
      // converges to its infeasible point, which says more than "unbounded or infeasible": this
      // count waits kNearRayStallFactor times as long.
      if (infeasibleLp && (b.infeasRayCount > 0 || iterateNearImprovingRay(kc)))
        b.infeasNearRayCount += 1;
      else
        b.infeasNearRayCount = 0;
    }

    // 6. Small step.
    // A trust-region step is no longer than the radius: once rejections have shrunk the radius
    // below the test's size, no step the loop can still take would pass it, whatever the last
    // step vector holds.
    const bool trustStep = b.stepKind == 1 || b.stepKind == 3;
    bool small = b.stepNorm < 0x1p-52 || (trustStep && b.trustRadius < 1e-15);
    if (!small && b.stepD != nullptr) {
      small = true;
      for (int i = 0; i < nV && small; ++i) small = fabs(b.stepD[i]) < (fabs(b.barX[i]) + 1.0) * 1e-15;
    }

    // 7. Step and objective-change counters.
    const bool fdEnabled = kc->gradopt != 1 && kc->eval.fdRecordOn != 0;
    if (accepted && b.iterationCount > 0) {
      auto allBelow = [&](double tol) {
        if (b.stepD == nullptr) return false;
        for (int i = 0; i < nV; ++i)
          if (!(fabs(b.stepD[i]) < (fabs(b.barX[i]) + 1.0) * tol)) return false;
        return true;
      };
      b.xtolCount = allBelow(kc->xtol) ? b.xtolCount + 1 : 0;
      if (fdEnabled) {
        b.xtolCountFD = allBelow(fmax(1e-10, kc->xtol)) ? b.xtolCountFD + 1 : 0;
        kc->eval.smallStepIters = b.xtolCountFD;
      }
      // A constant objective changes at no step: its count would end every run ftol_iters
      // feasible iterations after its first feasible point, which shows no stall. LPs whose presolve
      // fixed every variable with a cost, and whose free rest was pushed out to |x| 1e7 by the
      // penalty phase of bar_feasible 2, ended "objective change below ftol" (-103) that way
      // with an optimality error of 2e-2, a few iterations short of converging.
      const double prevU = unscaleObjective(kc, b.objHistory[1]);
      const bool bothFeasible = feasible && b.wasFeasible;
      b.ftolCount = (bothFeasible && kc->ftol * (fabs(objU) + 1.0) >= fabs(objU - prevU) && !constantLpObjective(kc))
                        ? b.ftolCount + 1
                        : 0;
      if (fdEnabled) {
        b.ftolCountFD =
            (bothFeasible && fmax(1e-10, kc->ftol) * (fabs(objU) + 1.0) >= fabs(objU - prevU)) ? b.ftolCountFD + 1 : 0;
        kc->eval.smallObjChangeIters = b.ftolCountFD;
      }
    }

    // 8. Finite-difference termination.
    if (kc->findiff_terminate == 1 && kc->gradopt != 1 && fdEnabled && b.feasPhaseActive == 0 && feasible) {
      b.fdTermResult = terminateOnFDError(kc, optTol, b.complementarityError);
      if (b.fdTermResult != 0) {
        kc->returnCode = 0;
        b.terminateRun = 1;
        return;
      }
    }

    bool decided = false;
    // 9. Infeasible point.
    if (!feasible) {
      double xnorm = 0.0;
      for (int i = 0; i < nV; ++i) xnorm += b.barX[i] * b.barX[i];
      xnorm = sqrt(xnorm);
      // An LP's least infeasible points can form a face, along which the objective carries the
      // steps once the run has reached it: steps of 0.01 to 1 at |x| 20 that leave the
      // infeasibility as it was to a relative 1e-7 or less. The stationarity of the
      // infeasibility holds there but the small-step bound does not, and the run stays about
      // that point until the iteration limit. On an LP, whose infeasibility is convex, an
      // accepted step that changes it by no more than the small-step measure's relative 1e-6
      // shows the stationary point as well as a small step does.
      const bool lp = kc->isLP != 0 || ip.isLP != 0;
      const bool infeasibilityHeld = accepted && lp && fabs(b.feasError - b.prevFeasError) <= 1e-6 * b.feasError;
      const bool stationary = infeasibilityGradientNorm(kc, residual) < 1e-6 * b.weightedInfeas && b.conNorm > 1e-6;
      const bool leastHeld = accepted && lp && b.everFeasible == 0 && leastInfeasibilityHeld(kc, stationary);
      // An infeasible LP's run can also stall where none of these tests holds: the infeasibility
      // stays within a relative 1e-4 over thousands of short steps (5e-6), the gradient of the
      // infeasibility is not small, and the steps change it by more than infeastol. The rows'
      // residuals (or the reported row multipliers) there can still prove the LP infeasible by
      // a Farkas certificate, which no feasible LP passes. It is tried once kFarkasStallSteps
      // accepted steps in a row have left the infeasibility within a relative 1e-3, and again
      // each time that count doubles: a run that only passes through such steps on its way to
      // a feasible point makes no test, and a stall that no certificate settles makes a few.
      if (accepted)
        b.infeasStallSteps = lp && b.everFeasible == 0 && fabs(b.feasError - b.prevFeasError) <= 1e-3 * b.feasError
                                 ? b.infeasStallSteps + 1
                                 : 0;
      const int stallSteps = b.infeasStallSteps;
      const bool stalledOnLp =
          accepted && stallSteps >= kFarkasStallSteps && (stallSteps & (stallSteps - 1)) == 0;
      if (b.feasError > 1e-4 && b.feasPhaseActive != 0 && b.feasPhaseStationarity < kc->infeastol &&
          b.feasPhaseResidual < kc->infeastol) {
        kc->returnCode = QB_RC_INFEAS_CONVERGED;
        decided = true;
      } else if (stationary &&
                 (b.scaledStepNormX < 1e-6 * (1.0 + xnorm) || infeasibilityHeld || stepAlongImprovingRay(kc))) {
        b.infeasStationaryCount += 1;
        if (b.infeasStationaryCount >= 2) {
          kc->returnCode = QB_RC_INFEAS_CONVERGED;
          decided = true;
        }
      } else if (leastHeld) {
        kc->returnCode = QB_RC_INFEAS_CONVERGED;
        decided = true;
      } else if (stalledOnLp && lpFarkasCertificateHolds(kc)) {
        kc->returnCode = QB_RC_INFEAS_CONVERGED;
        decided = certified = true;
      } else if (b.infeastolCount >= kc->infeastol_iters) {
        kc->returnCode = QB_RC_INFEAS_NO_PROGRESS;
        decided = true;
      } else if (b.infeasRayCount >= kc->infeastol_iters ||
                 b.infeasNearRayCount >= kNearRayStallFactor * (int64_t)kc->infeastol_iters) {
        kc->returnCode = b.everFeasible != 0 ? QB_RC_UNBOUNDED_DETECTED : QB_RC_UNBOUNDED_OR_INFEASIBLE;
        decided = true;
      }
    }

    // 10. Limits and stalls.
    if (!decided) {
      const int maxit = kc->workingMaxit;
      // The multipliers of a Direct step are those of its own dual step, never a least-squares
      // estimate: before a stop that says "no progress" the next evaluation takes a fresh one.
      auto retryWithFreshMultipliers = [&]() {
        b.lastStepType = 5;
        b.stepOutcome = 5;
        kc->returnCode = 0;
        b.forceMultiplierRefresh = 1;
      };
      // A feasible point far out, where the rounding of the rows' sums decides feasibility, is
      // no proof of one: the run must have met a feasible point the arithmetic resolves.
      const bool beyondObjrange = feasible && b.everFeasible != 0 &&
                                  (maximising(kc) ? objU > kc->objrange : objU < -kc->objrange);
      // An LP without rows or bounds (every variable free) and with a nonzero objective is
      // unbounded along the negative gradient; the steps would only walk there one trust
      // radius at a time, and a node's run would stall on the way with a point taken for a bound.
      const bool freeLinearRay = nD == 0 && (kc->isLP != 0 || ip.isLP != 0) && maxAbs(ip.objGradInternal, n) > 0.0;
      // An LP that has met a feasible point the rounding resolves, and whose feasible iterate
      // lies far out along an improving ray, is unbounded: the test a stop or limit of such a
      // run takes (improvingRayCode) holds already. Such runs walked along the ray by a step of
      // 1e15 per iteration, feasible, until the iteration limit (10000 iterations for an LP of
      // a dozen rows), and only then ended unbounded. The test is made once the iterate has
      // reached the size where the ray is read from its direction alone.
      const bool farOnImprovingRay = accepted && feasible && b.everFeasible != 0 &&
                                     (kc->isLP != 0 || ip.isLP != 0) && maxAbs(b.barX, nV) >= kFarRayNorm &&
                                     iterateAlongImprovingRay(kc);
      if ((accepted && beyondObjrange) || freeLinearRay || farOnImprovingRay) {
        kc->returnCode = QB_RC_UNBOUNDED_DETECTED;
      } else if (b.iterationCount >= maxit) {
        kc->returnCode = feasible ? QB_RC_ITER_LIMIT_FEASIBLE : QB_RC_ITER_LIMIT_INFEASIBLE;
      } else if (kc->maxfevals > 0 && kc->numFCEvals >= kc->maxfevals) {
        kc->returnCode = feasible ? QB_RC_EVAL_LIMIT_FEASIBLE : QB_RC_EVAL_LIMIT_INFEASIBLE;
      } else if (feasible && b.feasPhaseActive == 0 && b.optError <= optTol &&
                 (b.feasErrorInternal <= b.feasTolerance || kc->presolveRecord == nullptr) &&
                 hostOptToleranceUnresolvable(kc, optTol)) {
        // The point meets the tolerances in internal units, and only the host's optimality
        // tolerance, which no computed error can show met, is missing: it cannot be improved.
        kc->returnCode = QB_RC_FEAS_DUAL_NOT_MET;
      } else if (b.endgameBestKkt < DBL_MAX && b.iterationCount - b.endgameBestIter >= kEndgameStallIters) {
        // The run came close to its tolerances and has not improved on its best close point for
        // kEndgameStallIters iterations: the tolerances are out of reach of the arithmetic. Stop;
        // the run ends on the kept point (see step 17 of computeKktErrors), and the code is made
        // to describe that point below.
        kc->returnCode = QB_RC_INFEAS_NO_PROGRESS;
      } else if (!small) {
        if (accepted && b.iterationCount > 0) {
          // Once per stall, when the count first reaches its limit: a pinned primal (equalities
          // that fix every variable) leaves the dual step to converge alone, 12% per iteration.
          // Only on a problem known convex, where that estimate at a point the steps no longer
          // move settles the verdict; on a nonconvex one the stop may sit on a slope the run
          // would follow once it goes on (an SQP subproblem with an SR1 Hessian then handed HS78
          // a step 1e7 long).
          if (b.xtolCount == xtolIters && feasible && b.lastStepType == 2 && b.optError > optTol &&
              ip.isConvex != 0)
            retryWithFreshMultipliers();
          else if (b.xtolCount >= xtolIters)
            kc->returnCode = feasible ? QB_RC_FEAS_STEP_BELOW_XTOL : QB_RC_INFEAS_STEP_BELOW_XTOL;
          else if (b.ftolCount >= kc->ftol_iters)
            kc->returnCode = QB_RC_FEAS_OBJ_BELOW_FTOL;
        }
        if (kc->returnCode == 0 && kc->isNodeSubproblem != 0 && b.feasibleCount >= 100 &&
            ip.objInternal > 0.9999 * b.objHistoryMax)
          kc->returnCode = QB_RC_FEAS_NO_PROGRESS;
      } else if (b.penaltyActive != 0 && feasible && (b.penaltyParam < P || b.objectiveWeight > 0x1p-52) &&
                 b.feasPhaseActive != 1 && penaltyUpdateActsOnFeasiblePoint(b, P)) {
        b.forcePenaltyUpdate = 1;
      } else if (b.nSlacks + coneEntries(kc) > 0 && mu > b.barrierMuMin) {
        // Barrier reset: continue with the monotone rule from a small mu.
        b.muResetCount += 1;
        kc->workingMurule = 1;
        const double newMu = fmax(3e-16, fmin(fmin(mu, 1e-8), 0.1 * b.barrierMuPrev));
        b.barrierMu = b.barrierMuPrev = newMu;
        kc->returnCode = 0;
        if (b.stepOutcome != 1) {
          b.iterationCount += 1;
          if (b.iterationCount >= maxit)
            kc->returnCode = feasible ? QB_RC_ITER_LIMIT_FEASIBLE : QB_RC_ITER_LIMIT_INFEASIBLE;
        }
        b.stepOutcome = b.lastOutcome = 4;
        b.scaledStepNormX = 0.0;
        b.muUpdateRequest = 1;
        b.muDecreaseReady = 1;
      } else if (b.lastStepType == 2) {
        retryWithFreshMultipliers();
      } else if (feasible) {
        if (b.optError <= 100.0 * optTol) kc->returnCode = QB_RC_FEAS_DUAL_NOT_MET;
        else if (b.xtolCount >= xtolIters) kc->returnCode = QB_RC_FEAS_STEP_BELOW_XTOL;
        else kc->returnCode = QB_RC_FEAS_NO_PROGRESS;
      } else {
        kc->returnCode = b.xtolCount < xtolIters ? QB_RC_INFEAS_NO_PROGRESS : QB_RC_INFEAS_STEP_BELOW_XTOL;
      }
      // A run that stalls at a feasible point beyond objrange has found the objective unbounded
      // as surely as one that arrives there: "feasible, no progress" would let the tree search
      // take the point's objective as a node bound and an unbounded problem end as optimal.
      const int rc = kc->returnCode;
      if (beyondObjrange && rc <= QB_RC_FEAS_DUAL_NOT_MET && rc >= QB_RC_FEAS_OBJ_BELOW_FTOL)
        kc->returnCode = QB_RC_UNBOUNDED_DETECTED;
    }
  }

  // An LP's point that may be feasible only by the rounding of its rows' sums (machine epsilon
  // times the terms of a bounded row above the tolerance: roundingResolvesFeasibility) says
  // nothing of whether the LP has a feasible point: an infeasible LP that crept out along a
  // direction in which its rows cancel (x1 - x0 = 2 against x1 - x0 >= 2.5 at x of size 1e16)
  // meets such points, where the residuals read as zero. A stall or limit there takes its
  // infeasible form. Convergence keeps the host's test: it also asks for the dual tolerances.
  // When the last step ran off along an improving ray (stepRanOffAlongRay), the LP has no finite
  // optimum, and the feasibility step that took its place cannot move a point whose residuals
  // already meet the tolerance: the run stalls there, out where the rounding cannot tell whether
  // the LP has a feasible point, and ends "unbounded or infeasible". Unbounded LPs whose first
  // such point lay at |x| 4e9 to 2e11 ended "infeasible" (-201, -202) there.
  // A run that has met a feasible point the rounding resolves knows the LP feasible: its stall
  // there keeps its feasible form (the point meets the host's test), and one whose step ran off
  // along an improving ray is unbounded. LPs with an optimum whose iterate drifted out to |x|
  // 1e10 along a direction of zero cost ended "infeasible, no progress" (-202) at such a point.
  if (b.terminateRun == 0 && feasible && kc->returnCode < 0 && (kc->isLP != 0 || ip.isLP != 0) &&
      !roundingResolvesFeasibility(kc)) {
    if (b.everFeasible != 0)
      kc->returnCode = b.stepRanOffAlongRay != 0 ? QB_RC_UNBOUNDED_DETECTED : kc->returnCode;
    else
      kc->returnCode = b.stepRanOffAlongRay != 0 ? QB_RC_UNBOUNDED_OR_INFEASIBLE
                                                 : infeasibleFormOf(kc->returnCode, b.xtolCount >= xtolIters);
  }

  // An LP or SOCP whose run stops or reaches its iteration limit far out along an improving ray
  // is unbounded: it has met a feasible point, and its rounding-sized residuals out there would
  // otherwise read as "infeasible" or as a mere limit. An SOCP's run that has met the ray but no
  // feasible point the rounding resolves ends as unbounded or infeasible (improvingRayCode).
  const int stopCode = kc->returnCode;
  const bool rayCandidate = (stopCode < 0 && stopCode > QB_RC_UNBOUNDED_DETECTED) ||
                            stopCode == QB_RC_ITER_LIMIT_FEASIBLE || stopCode == QB_RC_ITER_LIMIT_INFEASIBLE;
  const int rayCode = b.terminateRun == 0 && rayCandidate ? improvingRayCode(kc) : 0;
  if (rayCode != 0) kc->returnCode = rayCode;

  // An LP that has met no feasible point and stops "infeasible" (-200, -201, -202) with its
  // iterate out along an improving ray has shown only that it has no finite optimum: a feasible
  // point would make it unbounded. Unbounded LPs whose step ran out to |x| 1e7 to 1e11 before
  // any feasible point stalled there at an infeasibility of 5e-4 to 2 that no later step lowered,
  // and ended "infeasible"; the ray says "unbounded or infeasible" (-301), which holds either way.
  const int infeasCode = kc->returnCode;
  if (b.terminateRun == 0 && !certified && !feasible && b.everFeasible == 0 && (kc->isLP != 0 || ip.isLP != 0) &&
      infeasCode <= QB_RC_INFEAS_CONVERGED && infeasCode >= QB_RC_INFEAS_NO_PROGRESS &&
      (iterateAlongImprovingRay(kc) || iterateNearImprovingRay(kc)))
    kc->returnCode = QB_RC_UNBOUNDED_OR_INFEASIBLE;

  // 11. Time limits (override any other code of this call).
  if (b.terminateRun == 0 && kc->timerRecord != nullptr) {
    const bool cpuOut = cpuTimeReached(kc->timerRecord, QBX_CPU_TIMER_SOLVE, kc->maxtimecpu);
    const bool wallOut = !cpuOut && timerElapsed(kc->timerRecord, QBX_TIMER_SOLVE) >= kc->maxtime_real;
    if (cpuOut || wallOut)
      kc->returnCode = b.feasiblePointFound ? QB_RC_TIME_LIMIT_FEASIBLE : QB_RC_TIME_LIMIT_INFEASIBLE;
  }

  // 12. The run ends on the kept point; once that can differ from the iterate, the code
  // describes the kept point.
  const bool keptEarlierLp = b.endgameKeptEarlier != 0 && b.everFeasible != 0 && (kc->isLP != 0 || ip.isLP != 0);
  if (b.terminateRun == 0 && kc->returnCode < 0 && (b.endgameBestKkt < DBL_MAX || keptEarlierLp))
    kc->returnCode = codeForKeptPoint(kc, kc->returnCode, optTol);
  // 13. The parallel run this solve belongs to has its result: end here.
  if (b.terminateRun == 0 && runStopRaised(kc)) kc->returnCode = QB_RC_STOPPED_BY_USER;
}
