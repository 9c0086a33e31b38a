// HS71 (one lower-bounded row, one equality, four boxed variables) solved up to the algorithm,
// with the barrier iterate laid out for a chosen working bar_penaltycons, for the phase,
// elastic-variable and restart tests.
#pragma once

#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_bounds.h"
#include "barrier/barrier_jacobian.h"
#include "barrier/barrier_values.h"
#include "barrier/feas_phase.h"
#include "barrier/relaxed_cons.h"
#include "hess_fixture.h"

namespace phasetest {

struct PhaseModel : hesstest::ModelFixture {
  explicit PhaseModel(int penaltycons = 0) : hesstest::ModelFixture("HS71") { EXPECT_EQ(layout(penaltycons), 0); }

  // Releases the iterate (a restart release when isRestart is set: the saved points stay) and
  // lays it out again with the working bar_penaltycons pc; the variables are the internal x,
  // elastic variables 0.1, slacks from the constraint values; residual and Jacobian at barX.
  int layout(int pc) {
    BAR_iterate &b = kc->barIterate;
    QBX_internalProblem &ip = kc->internalProblem;
    return runProtected(kc, [&] {
      freeBarrierIterate(kc);
      kc->workingAlgorithm = 1;
      kc->workingPenaltycons = pc;
      selectPenalizedConstraints(kc);
      initRelaxEqCons(kc);
      computeBarrierSizes(kc);
      allocBarrierIterate(kc, 1, 1);
      setupBarrierBounds(kc, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                         b.fixedVarIdx, b.fixedVarValue, b.boundVarIdx, b.boundValue, b.boundIsLower,
                         b.rowUpperSide, b.conToBarRow, ip.conBoundKindInternal, b.genRowLo, b.genRowUp,
                         b.barVarLo, b.barVarUp);
      for (int i = 0; i < ip.nInternal; ++i) b.barX[i] = ip.xInternal[i];
      initElasticVars(kc, b.barX);
      initSlacks(0.01, kc, ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal, ip.conBoundKindInternal,
                 b.boundVarIdx, b.boundIsLower, b.boundValue, b.barX);
      buildBarrierJacobianStructure(kc, b.jacRow, b.jacCol, b.jacColCount, b.jacColStart);
      b.barrierMu = 0.1;
      double gmax = 0.0;
      int rc = barrierDerivativesAtStart(kc, b.barX, ip.objGradInternal, ip.jacInternal, b.barGrad, b.jacValues,
                                         b.barrierMu, &gmax);
      residual();
      return rc;
    });
  }

  // barResid at barX (the constraint values in cInternal belong to the internal x).
  void residual() {
    BAR_iterate &b = kc->barIterate;
    QBX_internalProblem &ip = kc->internalProblem;
    double pen = 0.0, phi = 0.0;
    int32_t viol = 0;
    formfcAtStart(kc, b.barX, ip.cInternal, &pen, &phi, b.barResid, b.barrierMu, 0.0, b.rowGap, &viol);
  }

  // Host constraint values and the dense Jacobian (row-major m x n) at the first n entries of x.
  std::vector<double> cons(const double *x) const {
    std::vector<double> c(static_cast<size_t>(prob.m));
    prob.constraints(prob, x, c.data());
    return c;
  }
  std::vector<double> denseJac(const double *x) const {
    std::vector<double> v(prob.jacRows.size()), J(static_cast<size_t>(prob.m * prob.n), 0.0);
    prob.jacobian(prob, x, v.data());
    for (size_t k = 0; k < v.size(); ++k) J[prob.jacRows[k] * prob.n + prob.jacCols[k]] += v[k];
    return J;
  }
};

inline double norm2(const std::vector<double> &v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return sqrt(s);
}

}  // namespace phasetest
