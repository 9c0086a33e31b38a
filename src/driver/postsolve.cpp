#include "driver/postsolve.h"

#include <float.h>
#include <math.h>
#include <stdint.h>

#include "context/memory.h"
#include "context/sort_utils.h"
#include "problem/internal_problem.h"
#include "linalg/optimality_measures.h"
#include "presolve/presolve_common.h"
#include "presolve/presolve_record.h"

namespace {

constexpr double kFixedTol = 0x1p-51;

// The host Jacobian by rows at the solution: the merged structure sorted by constraint when it
// has its row starts, else presolve's compressed rows with their positions in the host list.
struct RowView {
  const int64_t *start = nullptr;
  const int32_t *col = nullptr;
  const int64_t *pos = nullptr;  // list position of each entry (null: entries are in list order)
  bool listOrder = false;        // presolve's rows over a host list in row order (pos is null)
  const double *listValues = nullptr;
  const double *ownValues = nullptr;
  int m = 0;

  explicit RowView(const QBX_context *kc) {
    const QBX_internalProblem &ip = kc->internalProblem;
    m = kc->numCons;
    if (kc->jacRowStart != nullptr && kc->jacIndexVars != nullptr && kc->jacValues != nullptr) {
      start = kc->jacRowStart;
      col = kc->jacIndexVars;
      listValues = kc->jacValues;
    } else if (ip.jacRowStart != nullptr && ip.jacRowCol != nullptr) {
      start = ip.jacRowStart;
      col = ip.jacRowCol;
      pos = ip.jacRowPos;
      listOrder = pos == nullptr;
      listValues = kc->jacValues;
      ownValues = ip.jacRowVal;
    }
  }
  bool valid(int r) const { return start != nullptr && r >= 0 && r < m; }
  int64_t begin(int r) const { return valid(r) ? start[r] : 0; }
  int64_t end(int r) const { return valid(r) ? start[r + 1] : 0; }
  double value(int64_t k) const {
    if (pos != nullptr && listValues != nullptr) return listValues[pos[k]];
    if (listOrder && listValues != nullptr) return listValues[k];
    if (pos == nullptr && listValues != nullptr && ownValues == nullptr) return listValues[k];
    return ownValues != nullptr ? ownValues[k] : 0.0;
  }
  // coefficient of variable j in row r (0 when absent)
  double coef(int r, int j) const {
    double a = 0.0;
    for (int64_t k = begin(r); k < end(r); ++k)
      if (col[k] == j) a += value(k);
    return a;
  }
};

bool finiteBound(const QBX_context *kc, double v) { return fabs(v) < kc->bndrange; }
bool minimising(const QBX_context *kc) { return kc->objGoal != QB_OBJGOAL_MAXIMIZE; }

enum Side { kNone = 0, kLower, kUpper, kFixed };

// Where x lies against the bounds lo and up (bounds at or beyond bndrange are absent). Bounds
// that presolve's coincidence tolerance makes one point (two rows meeting at a value up to
// rounding) are a fixed variable, as presolve took them: the multiplier's sign tells the side
// there, not the bound that the rounding happens to put nearer.
Side positionOf(const QBX_context *kc, double x, double lo, double up) {
  const bool fl = finiteBound(kc, lo), fu = finiteBound(kc, up);
  if (fl && fu) {
    if (approxEqualFloor1(lo, up, presolve::ctol(kc)) != 0) return kFixed;
    return x - lo < up - x ? kLower : kUpper;
  }
  if (fl) return kLower;
  if (fu) return kUpper;
  return kNone;
}

// lagGrad_j += delta a_j over the entries of row r.
void addRow(const RowView &rows, int r, double delta, double *lagGrad) {
  if (delta == 0.0) return;
  for (int64_t k = rows.begin(r); k < rows.end(r); ++k) lagGrad[rows.col[k]] += delta * rows.value(k);
}

// The variable's bound multiplier absorbs what is left of its Lagrangian gradient.
void closeVariable(int j, int m, double *lagGrad, double *lambda) {
  lambda[m + j] -= lagGrad[j];
  lagGrad[j] = 0.0;
}

int32_t *varMarks(QBX_context *kc) { return kc->internalProblem.varEliminated; }

// Whether postsolve has anything to put back: an action on the stack or an eliminated variable.
// Without either, every step below leaves the multipliers as they are, and a large model would
// only allocate and form a Lagrangian gradient that nothing reads.
bool hasWork(const QBX_internalProblem &ip, const QBX_presolve *record, int n) {
  if (record != nullptr && record->stack != nullptr)
    for (int32_t p = record->stack->top; p >= 0; --p) {
      const QBX_presolve_action *node = record->stack->nodes[p];
      if (node != nullptr && node->entry != nullptr) return true;
    }
  if (ip.varEliminated != nullptr)
    for (int j = 0; j < n; ++j)
      if (ip.varEliminated[j] != 0) return true;
  return false;
}

}  // namespace

void postsolveBoundRow(QBX_context *kc, const PRE_singletonRow *a, double *lagGrad, double *lambda) {
  const int n = kc->numVars, m = kc->numCons;
  const int v = a->var, r = a->row;
  if (v < 0 || v >= n || r < 0 || r >= m) return;
  const QBX_internalProblem &ip = kc->internalProblem;
  int32_t *marks = varMarks(kc);
  // A variable fixed by a singleton row absorbs what is left of its Lagrangian gradient before a
  // row takes its multiplier, also when an earlier pop (a forcing row through it) already closed
  // it: the singleton rows popped since may have moved its gradient, and what they moved belongs
  // to the row that fixed it, not to a bound the variable does not touch.
  if (marks != nullptr && marks[v] >= 0 && ip.varElimKind != nullptr && ip.varElimKind[v] == 2) {
    closeVariable(v, m, lagGrad, lambda);
    marks[v] = 0;
  }
  const Side side = positionOf(kc, kc->x[v], a->newLower, a->newUpper);
  // At a fixed variable the sign of the bound multiplier tells which side holds it (<= 0 the
  // lower side when minimising, >= 0 the upper side; the other way round when maximising). A
  // row that gave only the other side must leave it alone: another row, or the variable's own
  // bound, holds that side, and the row would get a multiplier of the wrong sign.
  const double held = minimising(kc) ? lambda[m + v] : -lambda[m + v];
  const bool fromLower = (side == kLower || (side == kFixed && held <= 0.0)) && a->lowerTightened != 0;
  const bool fromUpper = (side == kUpper || (side == kFixed && held >= 0.0)) && a->upperTightened != 0;
  if (fromLower || fromUpper) {
    const RowView rows(kc);
    const double coef = a->coef;
    lambda[r] = coef != 0.0 ? lambda[m + v] / coef : lambda[m + v];
    addRow(rows, r, lambda[r], lagGrad);
    lagGrad[v] -= lambda[m + v];
    lambda[m + v] = 0.0;
  } else {
    // lagGrad stays the gradient of the current multipliers
    addRow(RowView(kc), r, -lambda[r], lagGrad);
    lambda[r] = 0.0;
  }
}

void postsolveRedundantRow(QBX_context *kc, const PRE_rowAction *a, double *lagGrad, double *lambda) {
  const int n = kc->numVars, m = kc->numCons;
  const int r = a->row;
  QBX_internalProblem &ip = kc->internalProblem;
  if (r < 0 || r >= m || ip.conEliminated == nullptr || ip.conEliminated[r] != 1) return;
  const double s = minimising(kc) ? 1.0 : -1.0;
  const RowView rows(kc);
  const int k = a->rowKind;
  if (k == 2 || k == 3) {
    const bool equality = kc->conBoundType != nullptr && kc->conBoundType[r] == 4;
    // forcing toward the lower side takes the smallest candidate when minimising, the upper side
    // the largest (the other way round when maximising)
    const bool takeMin = (k == 2) == minimising(kc);
    const double startValue = equality ? (k == 2 ? s : -s) * DBL_MAX : 0.0;
    double lam = startValue;
    bool any = false;
    for (int64_t e = rows.begin(r); e < rows.end(r); ++e) {
      const double aj = rows.value(e);
      if (aj == 0.0) continue;
      const int j = rows.col[e];
      lagGrad[j] -= lambda[m + j];
      lambda[m + j] = 0.0;
      const double cand = -lagGrad[j] / aj;
      lam = takeMin ? fmin(lam, cand) : fmax(lam, cand);
      any = true;
    }
    // An equality row without a nonzero coefficient has no candidate: it carries no multiplier.
    if (!any) lam = 0.0;
    lambda[r] = lam;
    addRow(rows, r, lam, lagGrad);
    int32_t *marks = varMarks(kc);
    for (int64_t e = rows.begin(r); e < rows.end(r); ++e) {
      if (rows.value(e) == 0.0) continue;
      const int j = rows.col[e];
      if (j < 0 || j >= n) continue;
      if (marks != nullptr) marks[j] = 0;
      closeVariable(j, m, lagGrad, lambda);
    }
  } else if (k == 4 || k == 5) {
    addRow(rows, r, -lambda[r], lagGrad);
    lambda[r] = 0.0;
  }
  ip.conEliminated[r] = 0;
}

void postsolveDoubletonRow(QBX_context *kc, const PRE_boundTightening *a, QBX_presolve * /*record*/,
                           double *lagGrad, double *lambda) {
  const int n = kc->numVars, m = kc->numCons;
  const int v = a->var, r = a->row, t = a->side;
  if (v < 0 || v >= n || r < 0 || r >= m) return;
  const QBX_internalProblem &ip = kc->internalProblem;
  const double lo = ip.xLoWork != nullptr ? ip.xLoWork[v] : kc->xLoBnds[v];
  const double up = ip.xUpWork != nullptr ? ip.xUpWork[v] : kc->xUpBnds[v];
  const double tol = 1e-6;
  const double xv = kc->x[v];
  double &lx = lambda[m + v];
  const bool fl = finiteBound(kc, lo), fu = finiteBound(kc, up);
  const bool fixed = fl && fu && approxEqual(lo, up, kFixedTol) != 0;

  // A multiplier whose sign names the other side (<= 0 the lower side when minimising, >= 0 the
  // upper side; the other way round when maximising) does not belong to the side the row gave:
  // it stays on the variable when the point also sits on its own bound of that side, and it never
  // goes to an inequality row, which would get a multiplier of the wrong sign. (An equality row
  // takes either sign.)
  const double sg = minimising(kc) ? 1.0 : -1.0;
  const bool equalityRow = kc->conBoundType != nullptr && kc->conBoundType[r] == 4;
  const bool lowerSign = sg * lx < -tol, upperSign = sg * lx > tol;
  const bool ownLowerHolds = lowerSign && finiteBound(kc, kc->xLoBnds[v]) && xv - kc->xLoBnds[v] <= tol;
  const bool ownUpperHolds = upperSign && finiteBound(kc, kc->xUpBnds[v]) && kc->xUpBnds[v] - xv <= tol;
  const bool upperRefused = ownLowerHolds || (lowerSign && !equalityRow);
  const bool lowerRefused = ownUpperHolds || (upperSign && !equalityRow);
  auto upperOk = [&] { return t > 0 && kc->xUpBnds[v] - xv > tol && fabs(lx) > tol && !upperRefused; };
  bool move = false;
  auto tryUpper = [&] { move = upperOk(); };
  auto tryLower = [&] {
    if (xv - kc->xLoBnds[v] > tol && fabs(lx) > tol && !lowerRefused) move = true;
    else if (fixed && lx > tol) tryUpper();
  };

  // At the bound the row gave, a multiplier of that side goes to the row, also when the point
  // lies nearer the other working bound (another row's tightening left both within rounding).
  const bool atRowBound = fabs(xv - a->newBound) <= tol * (1.0 + fabs(a->newBound));
  if (atRowBound && ((t > 0 && upperSign) || (t < 0 && lowerSign))) {
    if (t > 0) tryUpper();
    else tryLower();
  } else if (fl && fu) {
    if (fixed) {
      if (lx < -tol && t < 0) tryLower();
      else if (lx > tol) tryUpper();
    } else if (!(xv - lo < up - xv)) {
      tryUpper();
    } else if (t < 0) {
      tryLower();
    }
  } else if (fl) {
    if (t < 0) tryLower();
  } else if (fu) {
    tryUpper();
  }
  if (!move) return;

  const RowView rows(kc);
  const double coef = a->coef;
  double rowChange;  // change of the row multiplier
  const double c = kc->conValues != nullptr ? kc->conValues[r] : 0.0;
  const bool rowInside = kc->conValues != nullptr && c - kc->cLoBnds[r] > tol && kc->cUpBnds[r] - c > tol;
  if (fixed && rowInside) {
    // The row's multiplier goes to the variable.
    rowChange = -lambda[r];
    lx += lambda[r] * coef;
    lambda[r] = 0.0;
  } else {
    if (coef == 0.0) return;
    rowChange = lx / coef;
    lambda[r] += rowChange;
    lx = 0.0;
  }
  // The other variables of the row keep their Lagrangian gradient: an eliminated one carries the
  // change in lagGrad (its multiplier is completed later), a kept one in its bound multiplier.
  const int32_t *marks = varMarks(kc);
  for (int64_t e = rows.begin(r); e < rows.end(r); ++e) {
    const int j = rows.col[e];
    if (j == v) continue;
    const double aj = rows.value(e);
    if (marks != nullptr && marks[j] != 0) lagGrad[j] += rowChange * aj;
    else lambda[m + j] -= rowChange * aj;
  }
}

void postsolve(QBX_context *kc, QBX_presolve *record) {
  const int n = kc->numVars, m = kc->numCons;
  if (n <= 0 || kc->lambda == nullptr || kc->objGradValues == nullptr) return;
  QBX_internalProblem &ip = kc->internalProblem;
  double *lambda = kc->lambda;
  if (!hasWork(ip, record, n)) return;

  // One block for the Lagrangian gradient and the copies of the marks, so that an allocation
  // failure leaves nothing behind.
  const uint64_t bytes = (uint64_t)n * sizeof(double) + (uint64_t)n * sizeof(int32_t) +
                         (uint64_t)(m > 0 ? m : 0) * sizeof(int32_t) + 8;
  void *block = nullptr;
  allocBytes(kc, &block, bytes);
  double *lagGrad = static_cast<double *>(block);
  int32_t *varCopy = reinterpret_cast<int32_t *>(lagGrad + n);
  int32_t *conCopy = varCopy + n;

  // 1. The marks are consumed below and restored at the end.
  for (int j = 0; j < n; ++j) varCopy[j] = ip.varEliminated != nullptr ? ip.varEliminated[j] : 0;
  for (int i = 0; i < m; ++i) conCopy[i] = ip.conEliminated != nullptr ? ip.conEliminated[i] : 0;

  // 2.
  const int64_t nnz = kc->jacValues != nullptr ? kc->nnzJ : 0;
  computeLagrangianGradient(n, m, nnz, kc->jacIndexCons, kc->jacIndexVars, kc->jacValues, kc->objGradValues, lambda,
                            lagGrad);

  // 3. The actions from the last to the first (the stack itself is left as it is).
  int count = 0;
  if (record != nullptr && record->stack != nullptr) {
    const RowView rows(kc);
    const QBX_presolve_stack *stack = record->stack;
    for (int32_t p = stack->top; p >= 0; --p) {
      const QBX_presolve_action *node = stack->nodes[p];
      if (node == nullptr || node->entry == nullptr) continue;
      ++count;
      switch (node->kind) {
        case PRE_ACTION_FIXED: {
          const int v = static_cast<const PRE_fixedVar *>(node->entry)->var;
          if (v >= 0 && v < n && ip.varEliminated != nullptr && ip.varEliminated[v] > 0) {
            closeVariable(v, m, lagGrad, lambda);
            ip.varEliminated[v] = 0;
          }
          break;
        }
        case PRE_ACTION_SINGLETON:
          postsolveBoundRow(kc, static_cast<const PRE_singletonRow *>(node->entry), lagGrad, lambda);
          break;
        case PRE_ACTION_ROW:
          postsolveRedundantRow(kc, static_cast<const PRE_rowAction *>(node->entry), lagGrad, lambda);
          break;
        case PRE_ACTION_SUBSTITUTION: {
          const PRE_substitution &s = *static_cast<const PRE_substitution *>(node->entry);
          const int v = s.var, r = s.row;
          if (v < 0 || v >= n || r < 0 || r >= m) break;
          if (ip.varEliminated != nullptr && ip.varEliminated[v] != 0 && ip.varElimKind != nullptr &&
              ip.varElimKind[v] == 5) {
            lagGrad[v] -= lambda[m + v];
            lambda[m + v] = 0.0;
          }
          addRow(rows, r, -lambda[r], lagGrad);
          lambda[r] = s.coef != 0.0 ? -s.objCoef / s.coef : 0.0;
          addRow(rows, r, lambda[r], lagGrad);
          if (s.doubletonIndex >= 0 && s.doubletonIndex < record->nDoubletons && record->doubletons != nullptr) {
            const PRE_doubleton &d = record->doubletons[s.doubletonIndex];
            const int H = d.substVar, I = d.otherVar;
            if (I < 0 || I >= n || H < 0 || H >= n) break;
            const double K = rows.coef(r, H), J = rows.coef(r, I);
            const Side side = positionOf(kc, kc->x[I], d.otherLower, d.otherUpper);
            const double sg = minimising(kc) ? 1.0 : -1.0;
            const bool hostLo = finiteBound(kc, kc->xLoBnds[I]), hostUp = finiteBound(kc, kc->xUpBnds[I]);
            const double lI = lambda[m + I];
            // At a fixed I the sign of the bound multiplier I needs (its own plus what is left of
            // its Lagrangian gradient) tells which side holds it (<= 0 the lower side when
            // minimising, >= 0 the upper side). A side moved over from H that does not hold I must
            // leave it alone: I's own bound on the other side holds it, and H would get the
            // multiplier with the sign of the bound it does not sit at.
            const double held = sg * (lI - lagGrad[I]);
            const bool fixedLo = side == kFixed && held <= 0.0, fixedUp = side == kFixed && held >= 0.0;
            const bool lowerTake = (fixedLo || side == kLower || (sg * lI < 0.0 && !hostLo)) &&
                                   (d.flags == 1 || d.flags == 3);
            const bool upperTake = (side == kUpper || fixedUp || (sg * lI > 0.0 && !hostUp)) &&
                                   (d.flags == 2 || d.flags == 3);
            if ((lowerTake || upperTake) && J != 0.0) {
              addRow(rows, r, -lambda[r], lagGrad);
              lagGrad[I] -= lambda[m + I];
              lagGrad[H] -= lambda[m + H];
              lambda[m + I] = 0.0;
              lambda[r] = -lagGrad[I] / J;
              lambda[m + H] = -lagGrad[H] - lambda[r] * K;
              addRow(rows, r, lambda[r], lagGrad);
              lagGrad[H] += lambda[m + H];
            }
          }
          break;
        }
        case PRE_ACTION_TIGHTENING:
          postsolveDoubletonRow(kc, static_cast<const PRE_boundTightening *>(node->entry), record, lagGrad, lambda);
          break;
        default:
          break;
      }
    }
  }

  // 4.
  if (count > 0)
    computeLagrangianGradient(n, m, nnz, kc->jacIndexCons, kc->jacIndexVars, kc->jacValues, kc->objGradValues,
                              lambda, lagGrad);

  // 5. Variables fixed in the opening step. A variable that an action closed can be disturbed
  // again by an earlier action that changes the multiplier of one of its rows (a singleton or
  // substitution row): every eliminated variable therefore absorbs what is left of its
  // Lagrangian gradient, so that stationarity holds for every removed variable.
  if (ip.varEliminated != nullptr)
    for (int j = 0; j < n; ++j)
      if (ip.varEliminated[j] == -1 || varCopy[j] != 0) {
        closeVariable(j, m, lagGrad, lambda);
        ip.varEliminated[j] = 0;
      }

  // 6.
  if (ip.varEliminated != nullptr)
    for (int j = 0; j < n; ++j) ip.varEliminated[j] = varCopy[j];
  if (ip.conEliminated != nullptr)
    for (int i = 0; i < m; ++i) ip.conEliminated[i] = conCopy[i];
  // 7. Signs. The completions keep stationarity exact, so what they hand an item that holds
  // nothing is the algorithm's own stationarity residual, of either sign: a removed singleton
  // row whose variable ends inside its bounds takes the barrier's multiplier of that variable
  // (-5e-7 on a row with only an upper bound), a substituted variable without bounds the residual
  // of the rows it was in. A multiplier whose sign names a side the host's row or variable does
  // not have becomes 0, as the algorithms' own multipliers are.
  if (kc->varBoundType != nullptr && (m == 0 || kc->conBoundType != nullptr))
    dropMultipliersOfAbsentSides(m, kc->conBoundType, n, kc->varBoundType, minimising(kc) ? 1.0 : -1.0, lambda);
  freeBytes(&block);
}
