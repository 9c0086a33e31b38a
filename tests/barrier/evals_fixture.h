// A context prepared as a barrier run finds it: a shared test problem built through the QB_
// interface (with an evaluation routine that can poison chosen derivative entries), prepared and
// presolved as a solve does (presolve off, no scaling), evaluated at its start point, and the
// barrier layout set up with zero bound relaxation, so that the barrier rows measure the host's
// own bounds.
#pragma once

#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_bounds.h"
#include "barrier/barrier_iterate.h"
#include "barrier/barrier_jacobian.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "problem/internal_problem.h"
#include "problem/problem_mapping.h"
#include "eval/eval_drivers.h"
#include "model/merged_structs.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "presolve/presolve.h"
#include "presolve/presolve_record.h"
#include "problem_model.h"
#include "support/evaluated_start.h"
#include "support/spoiling_callback.h"
#include "test_problem.h"

namespace evalstest {

// The problem and what the routine spoils (gradient entry gradNaN and Jacobian entry jacNaN in
// every first-derivative result, valueCode for value requests).
using Poisoned = qbtest::Spoiler;
constexpr auto poisonedCallback = qbtest::spoilingCallback;

struct Harness {
  QBX_context *kc = nullptr;
  std::string out;
  Poisoned model;
  bool ready = false;

  static int capture(const char *s, void *user) {
    static_cast<Harness *>(user)->out += s;
    return 0;
  }

  // setup runs on the built model before the solve preparation (names, options).
  explicit Harness(const qbtest::TestProblem &prob, int linsolver = 2,
                   const std::function<void(QBX_context *)> &setup = nullptr) {
    model.p = prob;
    const qbtest::TestProblem &p = model.p;
    EXPECT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, &Harness::capture, this);
    int rc = qbtest::buildProblemModelWith(kc, p, poisonedCallback, poisonedCallback, &model);
    EXPECT_EQ(rc, 0);
    if (setup) setup(kc);
    kc->presolve = 0;
    kc->scale = 0;
    kc->outlev = 1;
    kc->bar_relaxcons = 0;
    kc->workingAlgorithm = 1;
    kc->workingHessopt = 1;
    kc->workingLinsolver = linsolver;
    kc->workingMaxit = 50;
    kc->workingMurule = 4;
    rc = lockedCall(kc, "evalsHarness", [&] { return qbtest::prepareEvaluatedStart(kc); });
    if (rc != 0) return;
    rc = lockedCall(kc, "evalsBarrier", [&] {
      BAR_iterate &b = kc->barIterate;
      QBX_internalProblem &ip = kc->internalProblem;
      initRelaxEqCons(kc);
      initBarrierState(kc);
      b.boundRelax = 0.0;
      b.ineqRelax = 0.0;
      computeBarrierSizes(kc);
      allocBarrierIterate(kc, 1, 1);
      setupBarrierBounds(kc, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                         b.fixedVarIdx, b.fixedVarValue, b.boundVarIdx, b.boundValue, b.boundIsLower, b.rowUpperSide,
                         b.conToBarRow, ip.conBoundKindInternal, b.genRowLo, b.genRowUp, b.barVarLo, b.barVarUp);
      buildBarrierJacobianStructure(kc, b.jacRow, b.jacCol, b.jacColCount, b.jacColStart);
      for (int i = 0; i < ip.nInternal; ++i) b.barX[i] = ip.xInternal[i];
      // slacks well inside, different from each other
      for (int i = b.nBarVars; i < b.nPrimal; ++i) b.barX[i] = 0.3 + 0.07 * (i - b.nBarVars);
      b.barrierMu = 0.1;
      return 0;
    });
    ready = rc == 0;
  }
  ~Harness() { QB_free(&kc); }

  BAR_iterate &b() { return kc->barIterate; }
  QBX_internalProblem &ip() { return kc->internalProblem; }

  template <class F>
  int call(F &&f) {
    return lockedCall(kc, "evalsCall", f);
  }

  // Host constraint of each internal constraint (a split range's two rows share it).
  std::vector<int> hostOfInternalCon() {
    QBX_internalProblem &p = ip();
    std::vector<int> host(static_cast<size_t>(p.mInternal), -1);
    for (int k = 0; k < kc->numCons; ++k) {
      const int r = p.conToInternal[k];
      if (r < 0) continue;
      host[r] = k;
      if (p.twinRow != nullptr && p.twinRow[r] >= 0) host[p.twinRow[r]] = k;
    }
    return host;
  }
  std::vector<int> hostOfInternalVar() {
    QBX_internalProblem &p = ip();
    std::vector<int> host(static_cast<size_t>(p.nInternal), -1);
    for (int j = 0; j < kc->numVars; ++j)
      if (p.varToInternal[j] >= 0) host[p.varToInternal[j]] = j;
    return host;
  }
};

// Dense nDual x nPrimal matrix of a coordinate list.
inline std::vector<double> denseOf(const BAR_iterate &b, const double *values) {
  std::vector<double> J(static_cast<size_t>(b.nDual) * b.nPrimal, 0.0);
  for (int64_t t = 0; t < b.nnzBarJac; ++t) J[static_cast<size_t>(b.jacRow[t]) * b.nPrimal + b.jacCol[t]] += values[t];
  return J;
}

}  // namespace evalstest
