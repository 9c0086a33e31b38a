// Small convex MINLPs (minimised, or maximised concave) with bounded integer variables, and the
// brute-force oracle of their optimum: every integer assignment solved as a continuous problem in
// a fresh context. Shared by the branch-and-bound loop and run driver tests.
#pragma once

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <vector>

#include "context/memory.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "minlp/node_model.h"
#include "minlp/node_solve_fixture.h"

namespace qbtest {

// Tolerances far below the accuracy the tests check.
inline void tightTolerances(QBX_context *ctx) {
  ctx->feastol = ctx->opttol = 1e-10;
  ctx->feastolabs = ctx->opttolabs = 1e-10;
}

// The child-ops table of the tree search tests: children of both interfaces with the forwarding
// routines, their warm restart and their solves (no cut selection).
inline const MINLP_childOps *searchChildOps() {
  static const MINLP_childOps ops = [] {
    MINLP_childOps t{};
    t.newModelChild = newModelSubContext;
    t.freeModelChild = QB_free;
    t.freeOlderChild = QBX_free;
    t.forwardFC = minlpCallbackFC;
    t.forwardGA = minlpCallbackGA;
    t.forwardH = minlpCallbackH;
    t.restartOlderChild = QBX_restart;
    t.solveModelChild = QB_solve;
    t.solveOlderChild = QBX_solve;
    return t;
  }();
  return &ops;
}

// The options of a plain search by the run driver, as the solve entry resolves them: the method,
// most-fractional branching, best-bound selection, no rounding, cuts or heuristics, and gaps far
// below the accuracy the tests check (so the gap test cannot stop at a near-optimal point).
inline void plainSearchOptions(QBX_context *ctx, int method) {
  ctx->mip_method = method;
  ctx->mip_branchrule = 1;
  ctx->mip_selectrule = 2;
  ctx->mip_rounding = 0;
  ctx->mip_knapsack = 0;
  ctx->mip_zerohalf = 0;
  ctx->mip_clique = 0;
  ctx->mip_mir = 0;
  ctx->mip_heuristic_feaspump = 0;
  ctx->mip_heuristic_mpec = 0;
  ctx->mip_heuristic_diving = 0;
  ctx->mip_integral_gap_abs = 1e-9;
  ctx->mip_integral_gap_rel = 1e-10;
}

// Gives the prepared parent its variable types and starts the mixed-integer solve's clocks (its
// time limits read them), as the solve entry does before any node exists.
inline void markIntegersAndStartClocks(QBX_context *parent, const std::vector<int> &types) {
  const int n = parent->numVars;
  ASSERT_EQ(runProtected(parent, [&] {
    freeIntArray(&parent->xTypes);
    allocIntArray(parent, &parent->xTypes, static_cast<uint64_t>(n));
    for (int j = 0; j < n; ++j) parent->xTypes[j] = types[static_cast<size_t>(j)];
    return 0;
  }), 0);
  startTimer(parent->timerRecord, QBX_TIMER_MIP);
  startCpuTimer(parent->timerRecord, QBX_CPU_TIMER_MIP);
}

struct ConvexMinlpCase {
  const char *name;
  int goal;
  std::vector<int> types;
  std::vector<double> xLo, xUp, cLo, cUp;
  std::vector<Term> terms;
};

inline MinlpCase toModel(const ConvexMinlpCase &b) {
  MinlpCase c{};
  c.name = b.name;
  c.goal = b.goal;
  c.types = b.types;
  c.xLo = b.xLo;
  c.xUp = b.xUp;
  c.cLo = b.cLo;
  c.cUp = b.cUp;
  c.terms = b.terms;
  return c;
}

const double kCaseInf = 1e20;  // an infinite bound

// Convex MINLPs (minimised, or maximised concave) with bounded integer variables.
inline const std::vector<ConvexMinlpCase> &convexMinlpCases() {
  static const std::vector<ConvexMinlpCase> table = {
      // Binary knapsack, max 5x0 + 4x1 + 3x2 + 2x3, 2x0 + 3x1 + x2 + 2x3 <= 4.5, 4x0 + x1 + 2x2 + x3 <= 5.5.
      {"binary knapsack",
       1,
       {2, 2, 2, 2},
       {0, 0, 0, 0},
       {1, 1, 1, 1},
       {-kCaseInf, -kCaseInf},
       {4.5, 5.5},
       {{-1, 0, -1, 5}, {-1, 1, -1, 4}, {-1, 2, -1, 3}, {-1, 3, -1, 2},
        {0, 0, -1, 2}, {0, 1, -1, 3}, {0, 2, -1, 1}, {0, 3, -1, 2},
        {1, 0, -1, 4}, {1, 1, -1, 1}, {1, 2, -1, 2}, {1, 3, -1, 1}}},
      // Separable quadratic over general integers with a coupling row:
      // min (x0 - 1.4)^2 + (x1 - 2.6)^2 + (x2 - 0.45)^2, x0 + x1 + x2 <= 3.7, x in [0, 4]^3.
      {"integer least squares",
       0,
       {1, 1, 1},
       {0, 0, 0},
       {4, 4, 4},
       {-kCaseInf},
       {3.7},
       {{-1, 0, 0, 1}, {-1, 0, -1, -2.8}, {-1, 1, 1, 1}, {-1, 1, -1, -5.2}, {-1, 2, 2, 1}, {-1, 2, -1, -0.9},
        {0, 0, -1, 1}, {0, 1, -1, 1}, {0, 2, -1, 1}}},
      // Integer points in a disc: min -x0 - 2x1, x0^2 + x1^2 <= 7.3, x in [0, 3]^2.
      {"integer points in a disc",
       0,
       {1, 1},
       {0, 0},
       {3, 3},
       {-kCaseInf},
       {7.3},
       {{-1, 0, -1, -1}, {-1, 1, -1, -2}, {0, 0, 0, 1}, {0, 1, 1, 1}}},
      // Mixed: min (x0 - 2.5)^2 + y0 + 2 y1 + 3 z, x0 - y0 <= 1.2, -x0 - y1 <= -3.7, y >= 0,
      // z binary with x0 - 4 z <= 1.5 (z opens the upper range of x0).
      {"mixed with a switch",
       0,
       {1, 0, 0, 2},
       {0, 0, 0, 0},
       {5, 10, 10, 1},
       {-kCaseInf, -kCaseInf, -kCaseInf},
       {1.2, -3.7, 1.5},
       {{-1, 0, 0, 1}, {-1, 0, -1, -5}, {-1, 1, -1, 1}, {-1, 2, -1, 2}, {-1, 3, -1, 3},
        {0, 0, -1, 1}, {0, 1, -1, -1}, {1, 0, -1, -1}, {1, 2, -1, -1}, {2, 0, -1, 1}, {2, 3, -1, -4}}},
      // Concave maximisation with a binary: max -x0^2 - x1^2 + 4.3 x0 + 6 x1, x0 + x1 <= 3.5,
      // 2 x0 - x1 >= -1, x0 integer in [0, 4], x1 binary.
      {"maximise with a binary",
       1,
       {1, 2},
       {0, 0},
       {4, 1},
       {-kCaseInf, -1},
       {3.5, kCaseInf},
       {{-1, 0, 0, -1}, {-1, 1, 1, -1}, {-1, 0, -1, 4.3}, {-1, 1, -1, 6},
        {0, 0, -1, 1}, {0, 1, -1, 1}, {1, 0, -1, 2}, {1, 1, -1, -1}}},
      // Convex quadratic row with integers and a continuous: min x0 + x1 + 0.5 y,
      // (x0 - 3)^2 + (x1 - 3)^2 + y^2 <= 5.5 (as x0^2 - 6x0 + x1^2 - 6x1 + y^2 <= -12.5),
      // x in [0, 5]^2, y in [-3, 3].
      {"quadratic row with a continuous",
       0,
       {1, 1, 0},
       {0, 0, -3},
       {5, 5, 3},
       {-kCaseInf},
       {-12.5},
       {{-1, 0, -1, 1}, {-1, 1, -1, 1}, {-1, 2, -1, 0.5},
        {0, 0, 0, 1}, {0, 0, -1, -6}, {0, 1, 1, 1}, {0, 1, -1, -6}, {0, 2, 2, 1}}},
      // Facility choice: min 3 b0 + 2.5 b1 + (t0 - 1.7)^2 + (t1 - 1.2)^2 with t_j <= 3 b_j,
      // t0 + t1 >= 2.6, b binary, t continuous in [0, 3].
      {"facility choice",
       0,
       {2, 2, 0, 0},
       {0, 0, 0, 0},
       {1, 1, 3, 3},
       {-kCaseInf, -kCaseInf, 2.6},
       {0, 0, kCaseInf},
       {{-1, 0, -1, 3}, {-1, 1, -1, 2.5}, {-1, 2, 2, 1}, {-1, 2, -1, -3.4}, {-1, 3, 3, 1}, {-1, 3, -1, -2.4},
        {0, 2, -1, 1}, {0, 0, -1, -3}, {1, 3, -1, 1}, {1, 1, -1, -3}, {2, 2, -1, 1}, {2, 3, -1, 1}}},
  };
  return table;
}

// The case of the table with this name (a test failure and the first case when there is none).
inline const ConvexMinlpCase &convexMinlpCaseNamed(const char *name) {
  for (const ConvexMinlpCase &c : convexMinlpCases())
    if (strcmp(c.name, name) == 0) return c;
  ADD_FAILURE() << "no case " << name;
  return convexMinlpCases()[0];
}

// Best objective over every integer assignment, each solved with the integers fixed in a fresh
// context (objective constant terms are not modelled: oracle and search see the same function).
inline bool bruteForceOptimum(const ConvexMinlpCase &b, double *best, std::vector<double> *bestX) {
  const MinlpCase model = toModel(b);
  std::vector<int> ints;
  for (size_t j = 0; j < b.types.size(); ++j)
    if (b.types[j] != 0) ints.push_back(static_cast<int>(j));
  std::vector<double> val(b.xLo);
  bool found = false;
  std::function<void(size_t)> visit = [&](size_t k) {
    if (k < ints.size()) {
      const int j = ints[k];
      for (double v = ceil(b.xLo[static_cast<size_t>(j)]); v <= b.xUp[static_cast<size_t>(j)]; v += 1.0) {
        val[static_cast<size_t>(j)] = v;
        visit(k + 1);
      }
      return;
    }
    QBX_context *o = nullptr;
    ASSERT_EQ(QB_new(&o), 0);
    buildModel(o, model, false, false);
    o->outlev = 0;
    tightTolerances(o);
    std::vector<double> lo(b.xLo), up(b.xUp);
    for (int j : ints) lo[static_cast<size_t>(j)] = up[static_cast<size_t>(j)] = val[static_cast<size_t>(j)];
    ASSERT_EQ(QB_set_var_lobnds_all(o, lo.data()), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(o, up.data()), 0);
    if (QB_solve(o) == 0) {
      int status = 0;
      double f = 0.0;
      std::vector<double> xo(b.types.size());
      ASSERT_EQ(QB_get_solution(o, &status, &f, xo.data(), nullptr), 0);
      const bool better = b.goal == 1 ? f > *best : f < *best;
      if (!found || better) {
        *best = f;
        *bestX = xo;
        found = true;
      }
    }
    QB_free(&o);
  };
  visit(0);
  return found;
}

}  // namespace qbtest
