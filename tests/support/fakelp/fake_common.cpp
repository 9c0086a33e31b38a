/*
 * Keeps an LP in a Clp model and solves it there, and counts or fails calls by entry point name. A
 * load turns row kinds, right-hand sides and ranges into Clp row bounds and keeps the kinds and
 * ranges, so that a later change of one right-hand side can rebuild its bounds. A load marks the
 * problem fresh, and the next solve uses that mark to choose between a start from scratch and the
 * current basis. The counters and pending failures are shared by all problems and guarded by one
 * mutex.
 */
#include "fake_common.h"

#include <ClpSolve.hpp>

#include <cfloat>
#include <cmath>
#include <map>
#include <mutex>

namespace {
std::mutex gMutex;
std::map<std::string, long> gCalls;
std::map<std::string, int> gFailures;  // name -> calls still to pass before the failing one
}  // namespace

// The count goes up first, so a failed call is counted as well. With skip = 2 the pending value
// goes 2, 1, 0 over two passing calls; the third finds 0, removes the entry and fails, and the
// fourth passes again.
bool fakeEnter(const char *name) {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gCalls[name];
  auto it = gFailures.find(name);
  if (it == gFailures.end()) return false;
  if (it->second > 0) {
    --it->second;
    return false;
  }
  gFailures.erase(it);
  return true;
}

// Test hooks.
FAKE_EXPORT long fakelp_calls(const char *name) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gCalls.find(name);
  return it == gCalls.end() ? 0 : it->second;
}
// The call named `name` fails after `skip` further successful calls (once).
FAKE_EXPORT void fakelp_fail(const char *name, int skip) {
  std::lock_guard<std::mutex> lock(gMutex);
  // A second request for the same name replaces the pending one.
  gFailures[name] = skip;
}
FAKE_EXPORT void fakelp_reset(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.clear();
  gFailures.clear();
}

// Clp takes DBL_MAX as infinity.
double fakeBound(double v) {
  if (v >= 1e20) return DBL_MAX;
  if (v <= -1e20) return -DBL_MAX;
  return v;
}

static void rowBounds(char sense, double rhs, double range, double *lo, double *up) {
  switch (sense) {
    case 'E': *lo = *up = rhs; break;
    case 'G': *lo = rhs; *up = DBL_MAX; break;
    case 'L': *lo = -DBL_MAX; *up = rhs; break;
    case 'R':
      // With rhs 10, a range of 4 gives [10, 14] and a range of -4 gives [6, 10].
      if (range >= 0) { *lo = rhs; *up = rhs + range; }
      else { *lo = rhs + range; *up = rhs; }
      break;
    default: *lo = -DBL_MAX; *up = DBL_MAX; break;
  }
}

int fakeLoad(FakeProblem &p, int ncols, int nrows, const double *obj, const double *rhs, const char *sense,
             const double *range, const long long *starts, const int *counts, const int *rows, const double *vals,
             const double *lb, const double *ub) {
  if (ncols < 0 || nrows < 0) return 1;
  std::vector<int> st(static_cast<size_t>(ncols) + 1, 0);
  std::vector<int> ind;
  std::vector<double> el;
  for (int j = 0; j < ncols; ++j) {
    const long long b = starts[j];
    // Without counts, starts needs ncols + 1 entries. With counts, gaps between columns are
    // squeezed out: starts {0, 5} and counts {2, 1} read entries 0, 1 and 5 and give st = {0, 2,
    // 3}.
    const long long e = counts != nullptr ? b + counts[j] : starts[j + 1];
    for (long long k = b; k < e; ++k) {
      // The problem is still untouched here, so a rejected load leaves the earlier one in place.
      if (rows[k] < 0 || rows[k] >= nrows) return 2;
      ind.push_back(rows[k]);
      el.push_back(vals[k]);
    }
    st[static_cast<size_t>(j) + 1] = static_cast<int>(ind.size());
  }
  std::vector<double> cl(static_cast<size_t>(ncols)), cu(static_cast<size_t>(ncols));
  for (int j = 0; j < ncols; ++j) {
    cl[j] = fakeBound(lb[j]);
    cu[j] = fakeBound(ub[j]);
  }
  p.sense.assign(sense, sense + nrows);
  p.range.assign(static_cast<size_t>(nrows), 0.0);
  std::vector<double> rl(static_cast<size_t>(nrows)), ru(static_cast<size_t>(nrows));
  for (int i = 0; i < nrows; ++i) {
    // Without range values an 'R' row gets range 0 and so acts as an equality.
    if (range != nullptr) p.range[i] = range[i];
    rowBounds(p.sense[i], fakeBound(rhs[i]), p.range[i], &rl[i], &ru[i]);
  }
  p.model.loadProblem(ncols, nrows, st.data(), ind.empty() ? nullptr : ind.data(), el.empty() ? nullptr : el.data(),
                      cl.data(), cu.data(), obj, rl.data(), ru.data());
  p.solved = false;
  p.fresh = true;
  return 0;
}

void fakeSetRhs(FakeProblem &p, int i, double rhs) {
  double lo, up;
  rowBounds(p.sense[i], fakeBound(rhs), p.range[i], &lo, &up);
  p.model.setRowBounds(i, lo, up);
}

int fakeSolve(FakeProblem &p, char method, int iterLimit, double feasTol, double optTol) {
  // A negative limit or a tolerance of 0 or less leaves the model's present setting alone.
  if (iterLimit >= 0) p.model.setMaximumIterations(iterLimit);
  if (feasTol > 0) p.model.setPrimalTolerance(feasTol);
  if (optTol > 0) p.model.setDualTolerance(optTol);
  if (p.fresh) {
    ClpSolve options;
    options.setSolveType(method == 'p' ? ClpSolve::usePrimal : ClpSolve::useDual);
    p.model.initialSolve(options);
  } else if (method == 'p') {
    p.model.primal();
  } else {
    p.model.dual();
  }
  p.solved = true;
  p.fresh = false;
  return p.model.status();
}

int fakeColumnStatus(FakeProblem &p, int j) {
  switch (p.model.getColumnStatus(j)) {
    case ClpSimplex::basic: return 1;
    case ClpSimplex::atUpperBound: return 2;
    case ClpSimplex::atLowerBound:
    case ClpSimplex::isFixed: return 0;
    default: return 3;
  }
}

int fakeRowStatus(FakeProblem &p, int i) { return p.model.getRowStatus(i) == ClpSimplex::basic ? 1 : 0; }

void fakeDeleteColumns(FakeProblem &p, const std::vector<int> &which) {
  if (!which.empty()) p.model.deleteColumns(static_cast<int>(which.size()), which.data());
}
