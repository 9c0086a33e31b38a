#include "lp/clp_handle.h"

#include <float.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include <ClpEventHandler.hpp>
#include <ClpFactorization.hpp>
#include <ClpMessage.hpp>
#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#include <CoinMessage.hpp>
#include <CoinMessageHandler.hpp>
#include <CoinPackedMatrix.hpp>

struct ClpHandle {
  ClpSimplex *model;
  CoinMessageHandler *handler;  // slot for a forwarder of Clp's messages; nothing installs one
  int pendingError;             // code of an exception swallowed by an unguarded call
  const int32_t *stopFlag;      // the flag the installed stop handler polls, or null
  double areaFactor;            // the factorization's area factor before sizeFactorAreas scaled it
  bool areasScaled;             // whether sizeFactorAreas has scaled it
};

namespace {

// Throws from inside Clp's iterations: the test hook that proves the guarded runs keep every
// exception on this side.
class ThrowingEvents : public ClpEventHandler {
 public:
  explicit ThrowingEvents(int kind) : kind_(kind) {}
  ThrowingEvents(const ThrowingEvents &other) = default;
  ThrowingEvents &operator=(const ThrowingEvents &other) = default;
  int event(Event whichEvent) override {
    if (whichEvent == endOfIteration || whichEvent == endOfFactorization || whichEvent == startOfIterationInDual) {
      if (kind_ == 1) throw std::bad_alloc();
      if (kind_ == 2) throw 42;
    }
    return -1;
  }
  ClpEventHandler *clone() const override { return new ThrowingEvents(*this); }

 private:
  int kind_;
};

// Ends a simplex run once a flag that another thread raises is set: at the end of an iteration,
// after a factorization (so a run stops before its first iteration too), and in the initial-solve
// driver right after its presolve, where the answer "presolved model too big" makes the driver
// return at once (-2, status unknown) without the start-up, the simplex run, the finish and the
// postsolve that its set-up costs otherwise even when the run stops after one iteration.
// A run of the presolved model that the flag stopped goes on, in the driver, to the postsolve
// and a clean-up run on the original model, which factorizes it again before the flag ends that
// run too: at a thousand columns (an active-set loser of a multi-algorithm run) 0.5 to 1 ms that
// the run's end waits for. The answer 0 right after the first solve skips both, and the driver
// returns (its caller reads the raised flag and takes the LP as unsolved).
class StopFlagEvents : public ClpEventHandler {
 public:
  explicit StopFlagEvents(const int32_t *flag) : flag_(flag) {}
  StopFlagEvents(const StopFlagEvents &other) = default;
  StopFlagEvents &operator=(const StopFlagEvents &other) = default;
  int event(Event whichEvent) override {
    if (whichEvent != endOfIteration && whichEvent != endOfFactorization && whichEvent != presolveSize &&
        whichEvent != presolveAfterFirstSolve)
      return -1;
    if (__atomic_load_n(flag_, __ATOMIC_ACQUIRE) == 0) return -1;
    if (whichEvent == presolveSize) return 2;
    return whichEvent == endOfIteration ? 3 : 0;
  }
  ClpEventHandler *clone() const override { return new StopFlagEvents(*this); }

 private:
  const int32_t *flag_;
};

int codeOfCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc &) {
    return CLP_RC_NO_MEMORY;
  } catch (...) {
    return CLP_RC_EXCEPTION;
  }
}

// Runs a guarded operation: a pending error from an unguarded call is reported first.
template <class Fn>
int guarded(ClpHandle *h, Fn &&fn) {
  if (h->pendingError != 0) {
    int rc = h->pendingError;
    h->pendingError = 0;
    return rc;
  }
  try {
    return fn();
  } catch (...) {
    return codeOfCurrentException();
  }
}

// Whether Clp can take the model's numbers. Clp keeps a bound beyond the infinity on its own
// side (a lower bound above it, an upper one below its negative) as a finite bound and then
// asserts on it, inside the simplex or inside its presolve, which ends the host process: row
// bounds of 4e170 and of 1e25, the objective gradient of a model with exponential terms at a
// multistart point far out, did so. Such a bound means nothing where the LP layer takes
// 1e20 for infinite. A matrix entry beyond 1e30 or not a number has no meaning for the simplex
// either, nor has a cost of 1e25 or more, on which Clp asserts when it sets the model up (the
// multiplier LP of the active-set method costs a violated constraint by its value, which a
// quadratic row over a variable fixed at 1e19 takes to 1e30).
bool clpCanTake(const ClpSimplex *m) {
  constexpr double kInfiniteBound = 1e20, kBeyond = 1e30, kHugeCost = 1e25;
  const auto badLower = [](double v) { return !(v <= kInfiniteBound); };
  const auto badUpper = [](double v) { return !(v >= -kInfiniteBound); };
  const auto badEntry = [](double v) { return !(v >= -kBeyond && v <= kBeyond); };
  const auto badCost = [](double v) { return !(std::fabs(v) < kHugeCost); };
  const int nc = m->numberColumns(), nr = m->numberRows();
  const double *cl = m->columnLower(), *cu = m->columnUpper(), *obj = m->objective();
  for (int j = 0; j < nc; ++j)
    if (badLower(cl[j]) || badUpper(cu[j]) || badCost(obj[j])) return false;
  const double *rl = m->rowLower(), *ru = m->rowUpper();
  for (int i = 0; i < nr; ++i)
    if (badLower(rl[i]) || badUpper(ru[i])) return false;
  const CoinPackedMatrix *a = m->matrix();
  if (a != nullptr) {
    const double *e = a->getElements();
    const CoinBigIndex ne = a->getNumElements();
    for (CoinBigIndex k = 0; k < ne; ++k)
      if (badEntry(e[k])) return false;
  }
  return true;
}

// Clp sizes a factorization's work areas for three times the basis's elements plus a fixed
// 20000, about 1 MB of arrays for a model of one row, and gives them back at the end of every
// simplex run. The main thread's heap then grows by that megabyte at each factorization and
// shrinks again after the run; while another thread of the process runs, each shrink flushes
// the TLB of that thread's processor and each growth faults fresh pages in. Beside one busy
// thread the active-set solve of HS28 (three LPs of one row) took 230 us, 80 with the areas
// below, and a one-row LP on a new model 60 us, 15 with them (42 alone). Models up to this many
// rows plus columns get areas scaled to their size: Clp's share for the basis (bounded by every
// row basic and every element in the basis) and room for a full cycle of updates, each of which
// adds at most a column and an eta of a row's length. Factorizations and pivots stay as they
// are: only the room that they never reach goes.
constexpr int kScaledAreaSize = 40;

void sizeFactorAreas(ClpHandle *h) {
  ClpSimplex *m = h->model;
  ClpFactorization *factorization = m->factorization();
  if (factorization == nullptr) return;
  const int rows = m->numberRows();
  if (rows + m->numberColumns() > kScaledAreaSize) {
    if (h->areasScaled) factorization->areaFactor(h->areaFactor);
    h->areasScaled = false;
    return;
  }
  if (!h->areasScaled) h->areaFactor = factorization->areaFactor();
  h->areasScaled = true;
  constexpr double kClpFixedArea = 20000.0, kDefaultPivots = 200.0;
  const double basis = 3.0 * (2.0 * rows + static_cast<double>(m->getNumElements()));
  const double pivots = std::max(kDefaultPivots, static_cast<double>(factorization->maximumPivots()));
  const double updates = 2.0 * (rows + 1.0) * pivots;
  factorization->areaFactor(std::min(1.0, (basis + updates) / (basis + kClpFixedArea)));
}

// A simplex run: refused as a failed run (-100) when Clp cannot take the model's numbers.
template <class Fn>
int guardedSolve(ClpHandle *h, Fn &&fn) {
  return guarded(h, [&] {
    if (!clpCanTake(h->model)) return static_cast<int>(CLP_RC_EXCEPTION);
    sizeFactorAreas(h);
    return fn();
  });
}

// Runs an unguarded operation: an exception is kept for the next guarded call.
template <class Fn>
void unguarded(ClpHandle *h, Fn &&fn) {
  try {
    fn();
  } catch (...) {
    if (h->pendingError == 0) h->pendingError = codeOfCurrentException();
  }
}

}  // namespace

ClpHandle *clpNewModel(void) {
  ClpHandle *h = nullptr;
  try {
    h = new ClpHandle{nullptr, nullptr, 0, nullptr, 0.0, false};
    // A default model builds Clp's two message tables afresh, which is most of the cost of
    // making one (about 20 us; the active-set start-up makes two per solve). The tables never
    // change: each model takes a copy of the ones built once per process.
    static const ClpMessage clpMessages;
    static const CoinMessage coinMessages;
    h->model = new ClpSimplex(true);
    *h->model->messagesPointer() = clpMessages;
    *h->model->coinMessagesPointer() = coinMessages;
    h->model->messageHandler()->setLogLevel(0);
    return h;
  } catch (...) {
    if (h != nullptr) {
      delete h->model;
      delete h;
    }
    return nullptr;
  }
}

void clpDeleteModel(ClpHandle *h) {
  if (h == nullptr) return;
  try {
    delete h->model;
  } catch (...) {
  }
  delete h->handler;
  delete h;
}

int clpLoadProblem(ClpHandle *h, int numCols, int numRows, const int32_t *colStarts, const int32_t *rowIndices,
                   const double *values, const double *colLower, const double *colUpper, const double *obj,
                   const double *rowLower, const double *rowUpper) {
  return guarded(h, [&] {
    h->model->loadProblem(numCols, numRows, colStarts, rowIndices, values, colLower, colUpper, obj, rowLower,
                          rowUpper, nullptr);
    return 0;
  });
}

int clpReplaceMatrix(ClpHandle *h, int numCols, int numRows, const int32_t *colStarts, const int32_t *rowIndices,
                     const double *values) {
  return guarded(h, [&] {
    CoinBigIndex nnz = colStarts[numCols];
    CoinPackedMatrix matrix(true, numRows, numCols, nnz, values, rowIndices, colStarts, nullptr);
    h->model->replaceMatrix(new ClpPackedMatrix(matrix), true);
    return 0;
  });
}

void clpAddRows(ClpHandle *h, int number, const double *rowLower, const double *rowUpper, const int32_t *rowStarts,
                const int32_t *colIndices, const double *values) {
  unguarded(h, [&] { h->model->addRows(number, rowLower, rowUpper, rowStarts, colIndices, values); });
}

void clpDeleteRows(ClpHandle *h, int number, const int32_t *which) {
  unguarded(h, [&] { h->model->deleteRows(number, which); });
}

void clpAddColumns(ClpHandle *h, int number, const double *colLower, const double *colUpper, const double *obj,
                   const int32_t *colStarts, const int32_t *rowIndices, const double *values) {
  unguarded(h, [&] { h->model->addColumns(number, colLower, colUpper, obj, colStarts, rowIndices, values); });
}

void clpChgRowLower(ClpHandle *h, const double *values) {
  unguarded(h, [&] { h->model->chgRowLower(values); });
}
void clpChgRowUpper(ClpHandle *h, const double *values) {
  unguarded(h, [&] { h->model->chgRowUpper(values); });
}
void clpChgColumnLower(ClpHandle *h, const double *values) {
  unguarded(h, [&] { h->model->chgColumnLower(values); });
}
void clpChgColumnUpper(ClpHandle *h, const double *values) {
  unguarded(h, [&] { h->model->chgColumnUpper(values); });
}
void clpChgObjCoefficients(ClpHandle *h, const double *values) {
  unguarded(h, [&] { h->model->chgObjCoefficients(values); });
}

void clpSetOptimizationDirection(ClpHandle *h, double direction) { h->model->setOptimizationDirection(direction); }
void clpSetPrimalTolerance(ClpHandle *h, double tolerance) { h->model->setPrimalTolerance(tolerance); }
void clpSetDualTolerance(ClpHandle *h, double tolerance) { h->model->setDualTolerance(tolerance); }
void clpSetMaximumIterations(ClpHandle *h, int limit) { h->model->setMaximumIterations(limit); }
void clpSetMaximumSeconds(ClpHandle *h, double seconds) { h->model->setMaximumSeconds(seconds); }
void clpSetLogLevel(ClpHandle *h, int level) { h->model->messageHandler()->setLogLevel(level); }

void clpSetColSolution(ClpHandle *h, const double *values) {
  unguarded(h, [&] { h->model->setColSolution(values); });
}

void clpSetColumnStatus(ClpHandle *h, int index, int status) {
  if (status < 0 || status > 5) return;
  unguarded(h, [&] {
    ClpSimplex *m = h->model;
    m->setColumnStatus(index, static_cast<ClpSimplex::Status>(status));
    double *value = m->primalColumnSolution();
    if (value == nullptr) return;
    if (status == CLP_BASIS_AT_LOWER || status == CLP_BASIS_FIXED) value[index] = m->columnLower()[index];
    else if (status == CLP_BASIS_AT_UPPER) value[index] = m->columnUpper()[index];
  });
}

void clpSetRowStatus(ClpHandle *h, int index, int status) {
  if (status < 0 || status > 5) return;
  unguarded(h, [&] {
    ClpSimplex *m = h->model;
    m->setRowStatus(index, static_cast<ClpSimplex::Status>(status));
    double *value = m->primalRowSolution();
    if (value == nullptr) return;
    if (status == CLP_BASIS_AT_LOWER || status == CLP_BASIS_FIXED) value[index] = m->rowLower()[index];
    else if (status == CLP_BASIS_AT_UPPER) value[index] = m->rowUpper()[index];
  });
}

int clpPrimalFromSlackBasis(ClpHandle *h) {
  return guardedSolve(h, [&] {
    // Clp's initial-solve driver with the primal method has ended "optimal" at the zero point of
    // LPs with an obvious ray (min -4 x0, x0 unbounded above, one row x0 keeps satisfying),
    // fresh or after a dual run; the primal method itself, from the slack basis, finds the ray.
    h->model->allSlackBasis(true);
    return h->model->primal(0);
  });
}

// Models up to this many rows plus columns are solved without Clp's presolve. On the LPs of
// small nonlinear models (2 to 10 columns, two or three iterations) the presolve removes
// nothing that pays for its copy of the model, its postsolve and the clean-up run on the
// original model: about 40 us of a first solve of 60 to 140 us (HS40, HS71). Larger models
// keep it.
constexpr int kPresolveFreeSize = 40;

int clpInitialDualSolve(ClpHandle *h) {
  return guardedSolve(h, [&] {
    ClpSolve options;
    options.setSolveType(ClpSolve::useDual);
    if (h->model->numberRows() + h->model->numberColumns() <= kPresolveFreeSize)
      options.setPresolveType(ClpSolve::presolveOff);
    return h->model->initialSolve(options);
  });
}

int clpPrimal(ClpHandle *h, int valuesPass) {
  return guardedSolve(h, [&] { return h->model->primal(valuesPass, 0); });
}

int clpDual(ClpHandle *h, int valuesPass) {
  return guardedSolve(h, [&] { return h->model->dual(valuesPass, 0); });
}

namespace {

// Whether an "optimal" answer holds a nonbasic column or row at a bound it does not have (one
// beyond 1e20, which the LP layer takes for infinite). The dual method gives such variables
// bounds of its own making while it removes dual infeasibilities; an answer that still rests on
// one is the point where that made-up bound stops a ray, not a solution of the LP.
bool restsOnMadeUpBound(const ClpSimplex *m) {
  constexpr double kInfiniteBound = 1e20;
  const auto heldBeyond = [](ClpSimplex::Status st, double lower, double upper) {
    return (st == ClpSimplex::atLowerBound && lower <= -kInfiniteBound) ||
           (st == ClpSimplex::atUpperBound && upper >= kInfiniteBound);
  };
  const int nc = m->numberColumns(), nr = m->numberRows();
  const double *cl = m->columnLower(), *cu = m->columnUpper(), *rl = m->rowLower(), *ru = m->rowUpper();
  for (int j = 0; j < nc; ++j)
    if (heldBeyond(m->getColumnStatus(j), cl[j], cu[j])) return true;
  for (int i = 0; i < nr; ++i)
    if (heldBeyond(m->getRowStatus(i), rl[i], ru[i])) return true;
  return false;
}

// Whether an "optimal" answer leaves nonbasic columns between their bounds (free or superbasic)
// so far out that their reduced costs, each below the dual tolerance, move the objective by more
// than the tolerances allow (the sum of |d_j x_j| beyond 1e-8 (1 + |f|)): the answer then depends
// on where the column was left. The dual method puts a free column at a bound of its own making
// (1e10 in its scaled space) and may stop there. On a nearly parallel pair of free columns (a
// ray of cost slope 2e-10) the answer lay 5.2 above the optimum, a non-optimal vertex called
// optimal; on one whose ray's slope only the unscaled model shows (2.5e-8) the column stayed at
// 3e15 in every LP of the run, and the active set followed it out to its iteration limit.
bool freeColumnAdrift(const ClpSimplex *m) {
  const int nc = m->numberColumns();
  const double *x = m->primalColumnSolution(), *dj = m->dualColumnSolution();
  const double direction = m->optimizationDirection();
  const double allowed = 1e-8 * (1.0 + std::fabs(m->objectiveValue()));
  double shift = 0.0;
  for (int j = 0; j < nc; ++j) {
    const ClpSimplex::Status st = m->getColumnStatus(j);
    if (st != ClpSimplex::isFree && st != ClpSimplex::superBasic) continue;
    shift += std::fabs(direction * dj[j] * x[j]);
  }
  return shift > allowed;
}

// A model's answer (statuses, primal and dual values, objective, status codes, iteration count),
// put back after a run whose answer is not taken.
struct SavedAnswer {
  std::vector<unsigned char> status;
  std::vector<double> columns, rows, rowDuals, reducedCosts;
  double objective = 0.0;
  int problemStatus = 0, secondaryStatus = 0, iterations = 0;

  explicit SavedAnswer(const ClpSimplex *m) {
    const int nc = m->numberColumns(), nr = m->numberRows();
    const unsigned char *st = m->statusArray();
    if (st != nullptr) status.assign(st, st + nc + nr);
    columns.assign(m->primalColumnSolution(), m->primalColumnSolution() + nc);
    reducedCosts.assign(m->dualColumnSolution(), m->dualColumnSolution() + nc);
    rows.assign(m->primalRowSolution(), m->primalRowSolution() + nr);
    rowDuals.assign(m->dualRowSolution(), m->dualRowSolution() + nr);
    objective = m->objectiveValue();
    problemStatus = m->status();
    secondaryStatus = m->secondaryStatus();
    iterations = m->numberIterations();
  }
  void restore(ClpSimplex *m) const {
    if (!status.empty()) m->copyinStatus(status.data());
    std::copy(columns.begin(), columns.end(), m->primalColumnSolution());
    std::copy(reducedCosts.begin(), reducedCosts.end(), m->dualColumnSolution());
    std::copy(rows.begin(), rows.end(), m->primalRowSolution());
    std::copy(rowDuals.begin(), rowDuals.end(), m->dualRowSolution());
    m->setObjectiveValue(objective);
    m->setProblemStatus(problemStatus);
    m->setSecondaryStatus(secondaryStatus);
    m->setNumberIterations(iterations);
  }
};

// Whether d (structural columns; the rows move by Ad) is a ray of the unscaled LP, real beyond
// rounding and falling faster than the dual tolerance lets an optimum's edges fall. With d
// scaled to a largest entry of 1, a change of d by tau = kRayUlps DBL_EPSILON in each entry is
// what rounding cannot tell apart: a column with a finite bound may move away from it by tau at
// most, a row with a finite bound by tau times the row's 1-norm, and the objective must fall
// along d by more than such a change can make up, tau times the costs' 1-norm and the row norms
// weighted by the row duals y of the vertex (c'd = y'Ad + dj'd, where y'Ad is rounding noise on
// a recession direction and dj'd is the fall). It must also fall by more than the dual
// tolerance per unit: a ray below it (a nearly parallel free pair with a slope of 2e-10) leaves
// the vertex optimal to the tolerances, which is all an optimal answer promises.
bool isRayOfLp(const ClpSimplex *m, std::vector<double> &d, const double *rowDuals) {
  constexpr double kInfiniteBound = 1e20, kRayUlps = 1e3;
  const double tau = kRayUlps * DBL_EPSILON;
  const int nc = m->numberColumns(), nr = m->numberRows();
  double scale = 0.0;
  for (int j = 0; j < nc; ++j) {
    if (!std::isfinite(d[j])) return false;
    scale = std::max(scale, std::fabs(d[j]));
  }
  if (!(scale > 0.0)) return false;
  for (int j = 0; j < nc; ++j) d[j] /= scale;
  const double *cl = m->columnLower(), *cu = m->columnUpper(), *rl = m->rowLower(), *ru = m->rowUpper();
  const double *obj = m->objective();
  const double direction = m->optimizationDirection();
  double slope = 0.0, costNorm = 0.0;
  for (int j = 0; j < nc; ++j) {
    if ((cl[j] > -kInfiniteBound && d[j] < -tau) || (cu[j] < kInfiniteBound && d[j] > tau)) return false;
    slope += direction * obj[j] * d[j];
    costNorm += std::fabs(obj[j]);
  }
  std::vector<double> change(static_cast<size_t>(nr), 0.0), rowNorm(static_cast<size_t>(nr), 0.0);
  const CoinPackedMatrix *a = m->matrix();
  const CoinBigIndex *start = a->getVectorStarts();
  const int *length = a->getVectorLengths(), *row = a->getIndices();
  const double *value = a->getElements();
  for (int j = 0; j < nc; ++j)
    for (CoinBigIndex k = start[j]; k < start[j] + length[j]; ++k) {
      change[row[k]] += value[k] * d[j];
      rowNorm[row[k]] += std::fabs(value[k]);
    }
  double dualNorm = 0.0;
  for (int i = 0; i < nr; ++i) {
    const double allowed = tau * rowNorm[i];
    if ((rl[i] > -kInfiniteBound && change[i] < -allowed) || (ru[i] < kInfiniteBound && change[i] > allowed))
      return false;
    dualNorm += std::fabs(rowDuals[i]) * rowNorm[i];
  }
  return slope < -std::max(tau * (costNorm + dualNorm), m->dualTolerance());
}

// Whether the optimal vertex of the unscaled model (scaling off; its basis is factorized here and
// the answer put back afterwards) starts a ray: a nonbasic column whose reduced cost, however
// small, lowers the objective in a direction where the column has no bound, and whose basic
// variables then move only where they have no bound either (isRayOfLp on that edge). A vertex
// can be "optimal" to the dual tolerance at the start of such a ray: on a master LP whose pair
// of free columns is parallel in every row but one, where they differ by 2.7e-9 relative, the
// objective falls by 1.3e-8 per unit of the largest move (the free column's reduced cost 1.26e-8
// against the dual tolerance of 1e-8) and the primal method stopped at the vertex 72.
bool vertexStartsRay(ClpSimplex *m) {
  constexpr double kInfiniteBound = 1e20;
  constexpr int kMostEdges = 100;  // edges tried; free nonbasic columns are few at an optimum
  const int nc = m->numberColumns(), nr = m->numberRows();
  const double *cl = m->columnLower(), *cu = m->columnUpper();
  const double direction = m->optimizationDirection();
  const SavedAnswer vertex(m);
  if (m->startup(0, 0) != 0) {
    vertex.restore(m);
    return false;
  }
  std::vector<int> basics(static_cast<size_t>(nr));
  std::vector<double> column(static_cast<size_t>(nr)), d(static_cast<size_t>(nc));
  m->getBasics(basics.data());
  bool ray = false;
  int edges = 0;
  for (int j = 0; j < nc && !ray && edges < kMostEdges; ++j) {
    if (m->getColumnStatus(j) == ClpSimplex::basic) continue;
    const double dj = direction * vertex.reducedCosts[j];
    if (dj == 0.0) continue;
    // The column moves the way its reduced cost lowers the objective: it has no bound there.
    const double sigma = dj < 0.0 ? 1.0 : -1.0;
    if (sigma > 0.0 ? cu[j] < kInfiniteBound : cl[j] > -kInfiniteBound) continue;
    ++edges;
    m->getBInvACol(j, column.data());
    std::fill(d.begin(), d.end(), 0.0);
    d[j] = sigma;
    // The basic variables move by -sigma B^-1 a_j; the row activities follow from d.
    for (int i = 0; i < nr; ++i)
      if (basics[i] < nc) d[basics[i]] = -sigma * column[i];
    ray = isRayOfLp(m, d, vertex.rowDuals.data());
  }
  m->finish(0);
  vertex.restore(m);
  return ray;
}

}  // namespace

int clpDualUnscaled(ClpHandle *h) {
  return guardedSolve(h, [&] {
    const SavedAnswer before(h->model);
    const int mode = h->model->scalingFlag();
    h->model->scaling(0);
    const int rc = h->model->dual(0, 0);
    h->model->scaling(mode);
    // The run finishes an LP whose scaled model hid a reduced cost; it gives no verdict of its
    // own. On a master LP of the hybrid method with a ray whose cost slope (1e-7, two
    // near-parallel linearization rows over a pair of free columns) only the unscaled model
    // shows, it ended at once "optimal" with a free column held at -3e20 (objective -3e13), or
    // with a primal tolerance of 1e-10 "dual infeasible", where the scaled run's answer was
    // 17.2, the optimum to the tolerances: that answer stands.
    // The scaled answer itself may lie far out along such a ray: on a master LP whose free
    // columns carry only rounding noise (entries of 4e-15 to 2e-11 beside ones of 40, a ray of
    // cost slope 5e-12) the scaled model, which scales those columns up to order 1, came out
    // "optimal" with them basic at -8e14, 2.8 below the optimum to the tolerances, and the
    // unscaled run proved the ray. The primal method on the unscaled model from the slack basis
    // leaves such columns where they are: its answer is taken when it is optimal at bounds the
    // LP has, else the scaled run's answer stands as before.
    const int status = h->model->status();
    if ((status == CLP_STATUS_OPTIMAL && restsOnMadeUpBound(h->model)) || status == CLP_STATUS_DUAL_INFEASIBLE) {
      h->model->allSlackBasis(true);
      h->model->scaling(0);
      const int rcPrimal = h->model->primal(0, 0);
      h->model->scaling(mode);
      if (h->model->status() == CLP_STATUS_OPTIMAL && !restsOnMadeUpBound(h->model)) return rcPrimal;
      before.restore(h->model);
      return 0;
    }
    return rc;
  });
}

int clpPrimalUnscaledForInfeasible(ClpHandle *h) {
  return guardedSolve(h, [&] {
    if (h->model->status() != CLP_STATUS_PRIMAL_INFEASIBLE) return 0;
    const SavedAnswer before(h->model);
    const int mode = h->model->scalingFlag();
    h->model->allSlackBasis(true);
    h->model->scaling(0);
    const int rc = h->model->primal(0, 0);
    h->model->scaling(mode);
    const int status = h->model->status();
    if (status == CLP_STATUS_DUAL_INFEASIBLE || (status == CLP_STATUS_OPTIMAL && !restsOnMadeUpBound(h->model)))
      return rc;
    before.restore(h->model);
    return 0;
  });
}

int clpPrimalForAdriftColumns(ClpHandle *h) {
  return guardedSolve(h, [&] {
    if (h->model->status() != CLP_STATUS_OPTIMAL || !freeColumnAdrift(h->model)) return 0;
    // The primal method on the unscaled model from the slack basis starts with every free column
    // at 0 and keeps it there unless its reduced cost calls for a move. Its answer is taken when
    // it is optimal with no column adrift and no bound made up; else the first answer stands.
    const SavedAnswer before(h->model);
    const int mode = h->model->scalingFlag();
    h->model->allSlackBasis(true);
    h->model->scaling(0);
    const int rc = h->model->primal(0, 0);
    if (h->model->status() == CLP_STATUS_OPTIMAL && !restsOnMadeUpBound(h->model) && !freeColumnAdrift(h->model)) {
      // The vertex is the answer, unless it starts a ray: the LP is then unbounded (dual
      // infeasible) from this feasible point.
      const bool ray = vertexStartsRay(h->model);
      h->model->scaling(mode);
      if (ray) h->model->setProblemStatus(CLP_STATUS_DUAL_INFEASIBLE);
      return rc;
    }
    h->model->scaling(mode);
    // A ray the primal method proves on the unscaled model is the LP's verdict.
    if (h->model->status() == CLP_STATUS_DUAL_INFEASIBLE) return rc;
    before.restore(h->model);
    return 0;
  });
}

int clpStatus(ClpHandle *h) { return h->model->status(); }
int clpSecondaryStatus(ClpHandle *h) { return h->model->secondaryStatus(); }
int clpGetIterationCount(ClpHandle *h) { return h->model->getIterationCount(); }
double clpObjectiveValue(ClpHandle *h) { return h->model->objectiveValue(); }
const double *clpPrimalColumnSolution(ClpHandle *h) { return h->model->primalColumnSolution(); }
const double *clpDualRowSolution(ClpHandle *h) { return h->model->dualRowSolution(); }
const double *clpDualColumnSolution(ClpHandle *h) { return h->model->dualColumnSolution(); }
int clpGetColumnStatus(ClpHandle *h, int index) { return static_cast<int>(h->model->getColumnStatus(index)); }
int clpGetRowStatus(ClpHandle *h, int index) { return static_cast<int>(h->model->getRowStatus(index)); }

int clpPendingError(const ClpHandle *h) { return h->pendingError; }

void clpSetStopFlag(ClpHandle *h, const int32_t *flag) {
  if (flag == nullptr || flag == h->stopFlag) return;
  unguarded(h, [&] {
    StopFlagEvents events(flag);
    h->model->passInEventHandler(&events);
    h->stopFlag = flag;
  });
}

void clpInjectSolveException(ClpHandle *h, int kind) {
  unguarded(h, [&] {
    ThrowingEvents events(kind);
    h->model->passInEventHandler(&events);
  });
}

ClpSimplex *clpUnderlyingModel(ClpHandle *h) { return h->model; }
