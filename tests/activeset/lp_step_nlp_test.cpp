// One LP phase, working set, normal step and Cauchy step on the fixture's nonlinear problem,
// evaluated through the host routines: the LP step against Clp solving the l1 LP of the
// closed-form linearisation, the normal step against LAPACK's least-norm solution of the
// working rows, and the Cauchy fraction against the quadratic model written out densely.
#include <gtest/gtest.h>

#include <ClpSimplex.hpp>
#include <math.h>

#include <vector>

#include "activeset/as_evaluations.h"
#include "activeset/as_linear_systems.h"
#include "activeset/lp_model_build.h"
#include "activeset/lp_step.h"
#include "activeset/merit_models.h"
#include "activeset/normal_cauchy.h"
#include "activeset/working_set.h"
#include "as_fixture.h"
#include "context/timers.h"
#include "lp/lp_model.h"

extern "C" void dgels_(const char *trans, const int *m, const int *n, const int *nrhs, double *a, const int *lda,
                       double *b, const int *ldb, double *work, const int *lwork, int *info);

namespace {

using astest::Harness;

// Internal rows at x: c0 - 1 (equality), c1 + 1, c2 - 0.5, 2 - c1 (the range's upper twin), and
// their gradients.
void rowsAt(const double *x, double *r, double *J) {
  double c[3], Jh[9];
  astest::cons(x, c);
  astest::jacDense(x, Jh);
  const double v[4] = {c[0] - 1, c[1] + 1, c[2] - 0.5, 2 - c[1]};
  for (int i = 0; i < 4; ++i) r[i] = v[i];
  for (int j = 0; j < 3; ++j) {
    J[j] = Jh[j];
    J[3 + j] = Jh[3 + j];
    J[6 + j] = Jh[6 + j];
    J[9 + j] = -Jh[3 + j];
  }
}

// min g'd + nu (|r0 + J0 d| + sum_{i>0} max(0, -(r_i + J_i d))) over |d_j| <= box, by Clp.
double clpOptimum(const double *g, const double *r, const double *J, double nu, double box) {
  // columns d0..d2, p, q (equality), w1..w3
  const int cols = 8, rows = 4;
  std::vector<double> obj = {g[0], g[1], g[2], nu, nu, nu, nu, nu};
  std::vector<double> lo = {-box, -box, -box, 0, 0, 0, 0, 0};
  std::vector<double> up = {box, box, box, COIN_DBL_MAX, COIN_DBL_MAX, COIN_DBL_MAX, COIN_DBL_MAX, COIN_DBL_MAX};
  std::vector<int> start = {0}, index;
  std::vector<double> value;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < rows; ++i) {
      index.push_back(i);
      value.push_back(J[3 * i + j]);
    }
    start.push_back(static_cast<int>(index.size()));
  }
  const int rowOf[5] = {0, 0, 1, 2, 3};
  const double coef[5] = {-1, 1, 1, 1, 1};
  for (int k = 0; k < 5; ++k) {
    index.push_back(rowOf[k]);
    value.push_back(coef[k]);
    start.push_back(static_cast<int>(index.size()));
  }
  std::vector<double> rlo(rows), rup(rows);
  for (int i = 0; i < rows; ++i) {
    rlo[i] = -r[i];
    rup[i] = i == 0 ? -r[i] : COIN_DBL_MAX;
  }
  ClpSimplex m;
  m.setLogLevel(0);
  m.loadProblem(cols, rows, start.data(), index.data(), value.data(), lo.data(), up.data(), obj.data(), rlo.data(),
                rup.data());
  m.primal();
  EXPECT_EQ(m.status(), 0);
  return m.objectiveValue();
}

double l1Value(const double *g, const double *r, const double *J, double nu, const double *d) {
  double v = g[0] * d[0] + g[1] * d[1] + g[2] * d[2];
  for (int i = 0; i < 4; ++i) {
    const double l = r[i] + J[3 * i] * d[0] + J[3 * i + 1] * d[1] + J[3 * i + 2] * d[2];
    v += nu * (i == 0 ? fabs(l) : fmax(0.0, -l));
  }
  return v;
}

TEST(ActiveSetIterationSteps, LPNormalAndCauchyStepsOfTheFixtureProblem) {
  Harness h;
  ASSERT_TRUE(h.ready);
  AS_state &s = h.s();
  QBX_lpmodel &lpm = h.kc->lpModel;
  const double box = 1.0, nu = 5.0;
  double f = 0, gmax = 0;
  ASSERT_EQ(h.call([&] {
              startTimer(h.kc->timerRecord, QBX_TIMER_SOLVE);
              startCpuTimer(h.kc->timerRecord, QBX_CPU_TIMER_SOLVE);
              if (evalFunctionsAtTrialAS(h.kc, s.x, &f, s.c) != 0) return 1;
              return convertStartDerivativesAS(h.kc, s.x, s.g, &gmax, s.jacValues);
            }),
            0);
  s.nu = s.nuStart = nu;
  s.nuMax = 1e20;
  s.DeltaLP = box;
  s.Delta = 10.0;
  s.infeas = computeInfeasibilityL1(h.kc, s.c);
  h.kc->act_lpsolver = 1;

  ASSERT_EQ(h.call([&] {
              clearLPWarmStart(h.kc, s.mAS, lpm.lpBasis, lpm.lpDuals);
              updateLPModel(h.kc, 1);
              return computeLPStep(h.kc);
            }),
            0)
      << h.out;

  // The LP step: the l1 LP of the closed-form linearisation has the same optimal value.
  double r[4], J[12], g[3];
  rowsAt(s.x, r, J);
  astest::gradF(s.x, g);
  ASSERT_EQ(lpm.lpSteeringOutcome, 1);  // the first LP stands
  EXPECT_EQ(s.nu, nu);
  EXPECT_NEAR(l1Value(g, r, J, nu, s.dLP), clpOptimum(g, r, J, nu, box), 1e-8);
  EXPECT_EQ(s.lpStep.linFeasible, 1);
  for (int j = 0; j < 3; ++j) EXPECT_LE(fabs(s.dLP[j]), box + 1e-12);

  // Working set from the LP, its AUG system and the normal step.
  std::vector<double> lin(4), rhs(3 + 3 + 4 + 1);
  double normN = -1;
  std::vector<double> dN(3, 9.0);
  ASSERT_EQ(h.call([&] {
              computeWorkingSetFromLP(h.kc, s.n, s.mAS, lpm.lpNumCols, lpm.lpBasis, s.dLP, s.DeltaLP, s.x,
                                      h.ip().xLoBndsInternal, h.ip().xUpBndsInternal, s.c, lin.data());
              formaugAS(h.kc, 0, s.n, s.numWorking);
              if (factoraugAS(h.kc, 0) != 0) return 1;
              computeWorkingSetNormalStep(h.kc, s.n, s.n + s.numWorking, s.mAS, s.numWorking, s.mE, 0.8, s.Delta,
                                          rhs.data(), s.c, dN.data(), s.workingPos, s.boundStatus,
                                          h.ip().xLoBndsInternal, h.ip().xUpBndsInternal, s.x, &normN, 0);
              return 0;
            }),
            0);
  ASSERT_GT(s.numWorking, 0);
  ASSERT_LT(s.numWorking, 3);  // an underdetermined system: the least norm matters
  // LAPACK: least-norm solution of the working rows (column-major A, m_W x 3).
  const int mW = s.numWorking;
  std::vector<double> A(static_cast<size_t>(mW) * 3), b(3, 0.0);
  int k = 0;
  for (int i = 0; i < 4; ++i)
    if (s.workingPos[i] != 0) {
      for (int j = 0; j < 3; ++j) A[static_cast<size_t>(j) * mW + k] = J[3 * i + j];
      b[k++] = -r[i];
    }
  const double *lb = h.ip().xLoBndsInternal, *ub = h.ip().xUpBndsInternal;
  for (int j = 0; j < 3; ++j)
    if (s.boundStatus[j] != 0) {
      A[static_cast<size_t>(j) * mW + k] = 1.0;
      b[k++] = s.boundStatus[j] < 0 ? lb[j] - s.x[j] : ub[j] - s.x[j];
    }
  int three = 3, one = 1, lwork = 64, info = 0;
  std::vector<double> work(lwork);
  dgels_("N", &k, &three, &one, A.data(), &k, b.data(), &three, work.data(), &lwork, &info);
  ASSERT_EQ(info, 0);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(dN[j], b[j], 1e-10) << j;
  EXPECT_NEAR(normN, sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]), 1e-10);

  // Cauchy step with the Hessian of f (multipliers 0) along four times the LP step, where the
  // curvature matters: the first halving that meets the sufficient decrease of the dense model.
  for (int j = 0; j < 3; ++j) s.dLP[j] *= 4.0;
  ASSERT_EQ(h.call([&] {
              if (evalHessianAS(h.kc, 0, EVALH, s.x, s.y) != 0) return 1;
              return computeCauchyStepAS(h.kc);
            }),
            0);
  const double zero[3] = {0, 0, 0};
  double H[9];
  astest::hessDense(s.x, 1.0, zero, H);
  double dHd = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) dHd += s.dLP[i] * H[3 * i + j] * s.dLP[j];
  const double m0 = l1Value(g, r, J, nu, zero);
  double expect = 0.0;
  for (double t = 1.0; t >= 2e-16; t *= 0.5) {
    const double td[3] = {t * s.dLP[0], t * s.dLP[1], t * s.dLP[2]};
    const double l = l1Value(g, r, J, nu, td), q = l + 0.5 * t * t * dHd;
    if (q <= m0 - 0.1 * fmax(0.0, m0 - l)) {
      expect = t;
      break;
    }
  }
  ASSERT_LT(expect, 1.0);
  EXPECT_EQ(s.alphaCP, expect);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(s.dC[j], expect * s.dLP[j]);
  EXPECT_NEAR(s.lpStep.m0, m0, 1e-12 * (1 + m0));
}

}  // namespace
