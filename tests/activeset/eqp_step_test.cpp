// The EQP correction (direct KKT path with its shifts, projected CG path), its multiplier
// estimates, the EQP fraction and the EQP line search, against closed forms of tiny problems.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "activeset/activeset_state.h"
#include "activeset/as_linear_systems.h"
#include "activeset/eqp_step.h"
#include "activeset/merit_models.h"
#include "as_manual_state.h"
#include "context/context.h"

namespace {

using astest::State;

// Two variables, equality row [1 0] and inequality row [1 1], H = diag(h0, h1) (+ h01 off the
// diagonal), bounds [-10, 10].
struct Eqp : State {
  std::vector<double> hv;
  std::vector<int32_t> hr{0, 1, 1}, hc{0, 0, 1};
  Eqp(int linsolver, int code, double h0, double h01, double h1, const std::vector<double> &J = {1, 0, 1, 1})
      : State(2, 1, 1, J, {3, 3}), hv{h0, h01, h1} {
    kc->workingLinsolver = linsolver;
    kc->workingHessopt = 1;
    s().asLinsolver = code;
    EXPECT_EQ(lockedCall(kc, "eqp", [&] {
                allocateActiveSetArrays(kc, 2, 0);
                return 0;
              }),
              0);
    QBX_internalProblem &ip = kc->internalProblem;
    ip.nnzHInternal = 3;
    ip.hessInternal = hv.data();
    ip.hessIndexRowsInternal = hr.data();
    ip.hessIndexColsInternal = hc.data();
    bounds({-10, -10}, {10, 10});
    s().iters = 1;  // past the first iteration: the AUG and KKT matrices are not regularised
  }
  ~Eqp() {
    QBX_internalProblem &ip = kc->internalProblem;
    ip.hessInternal = nullptr;
    ip.hessIndexRowsInternal = ip.hessIndexColsInternal = nullptr;
    ip.nnzHInternal = 0;
  }
  // Working set: the rows marked in pos, no active bounds.
  void work(const std::vector<int32_t> &pos) {
    AS_state &st = s();
    st.numWorkEq = st.numWorkIneq = st.numActiveBounds = 0;
    for (int i = 0; i < st.mAS; ++i) {
      st.workingPos[i] = pos[i];
      if (pos[i] != 0) (i < st.mE ? st.numWorkEq : st.numWorkIneq)++;
    }
    for (int j = 0; j < st.n; ++j) st.boundStatus[j] = 0;
    st.numWorking = st.numWorkEq + st.numWorkIneq;
    st.wsJacNnz = buildWorkingSetJacobian(st.n, st.mAS, st.numWorkEq, st.numWorkIneq, st.nnzJAS, st.jacRow,
                                          st.jacCol, st.jacValues, st.boundStatus, st.workingPos, st.wsJacRow,
                                          st.wsJacCol, st.wsJacVal);
  }
  int eqp(AS_eqpStep &step) {
    return lockedCall(kc, "eqp", [&] {
      if (kc->workingLinsolver != 3 && s().directKKT == 0) {
        formaugAS(kc, 0, s().n, s().numWorking);
        factoraugAS(kc, 0);
      } else if (kc->workingLinsolver == 3) {
        factorWorkingJacobianQR(kc);
      }
      return computeEQPStep(kc, &step);
    });
  }
};

struct Solver {
  const char *name;
  int linsolver, code;
};
const Solver kSparse[] = {{"MA57 form", 5, 5}, {"MA27 form", 4, 4}};

// H = -a I with the working equality [1 0]: the inertia is right once sigma > a. The shift
// sequence decides which sigma is taken first.
TEST(EqpStep, KktShiftsFollowTheirSequenceUntilTheInertiaIsRight) {
  struct Case {
    double sigmaLast, a, want;
    int failed;
  };
  const Case cases[] = {
      {2e-4, -1.0, 0.0, 0},      {2e-4, 5e-5, 8e-5, 0},      {2e-4, 1e-4, 6.4e-4, 0},  {2e-4, 1e-3, 5.12e-3, 0},
      {2e-4, 1e-2, 4.096e-2, 0}, {2e-4, 0.1, 3.2768e-1, 0},  {2e-4, 1.0, 3.2768e-1, 1},
      {0.0, 5e-5, 1e-4, 0},      {0.0, 1e-3, 1e-2, 0},       {0.0, 0.5, 1.0, 0},       {0.0, 50.0, 100.0, 0},
      {0.0, 5e3, 1e4, 0},        {0.0, 5e4, 1e4, 1},
  };
  for (const Solver &sv : kSparse)
    for (const Case &k : cases) {
      Eqp t(sv.linsolver, sv.code, -k.a, 0.0, -k.a);
      t.work({1, 0});
      AS_state &s = t.s();
      s.directKKT = 1;
      s.kktSigmaLast = k.sigmaLast;
      const double gN[2] = {0.3, -0.8};
      std::vector<double> dT(2, 9.0), lambda(4, 9.0);
      AS_eqpStep step{gN, 1.0, dT.data(), lambda.data(), 0.0};
      ASSERT_EQ(t.eqp(step), 0) << sv.name;
      EXPECT_EQ(s.kktFailed, k.failed) << sv.name << " a=" << k.a;
      EXPECT_NEAR(s.kktSigmaLast, k.want, 1e-12 * fmax(1.0, k.want)) << sv.name << " a=" << k.a;
      if (k.failed != 0) {
        EXPECT_EQ(dT[0], 0.0);
        EXPECT_EQ(dT[1], 0.0);
        continue;
      }
      // (H + sigma I) d + J^T y = -gN, J d = 0: d0 = 0, d1 = -gN1 / (sigma - a); the multiplier
      // estimate solves gN + (H + sigma I) d = J^T lambda.
      const double h = k.want - k.a;
      EXPECT_NEAR(dT[0], 0.0, 1e-12);
      EXPECT_NEAR(dT[1], -gN[1] / h, 1e-9 * fmax(1.0, fabs(gN[1] / h)));
      EXPECT_NEAR(lambda[0], gN[0], 1e-10);
      EXPECT_EQ(lambda[1], 0.0);
      EXPECT_NEAR(step.dTNorm, fabs(dT[1]), 1e-12 * fmax(1.0, fabs(dT[1])));
    }
}

// The CG path and the direct path agree on a convex EQP: minimise gN'd + d'Hd/2 on J_W d = 0,
// whose solution is t z with z spanning the null space of J_W.
TEST(EqpStep, CgAndDirectPathsSolveTheEqualityQP) {
  const double gN[2] = {3.0, 0.0};
  // H = [2 0.5; 0.5 1], J_W = [1 1] (the inequality row working): z = (1, -1).
  const double zHz = 2.0 - 1.0 + 1.0, gz = gN[0] - gN[1];
  const double tStar = -gz / zHz;
  const double d0 = tStar, d1 = -tStar;
  const double r0 = 2.0 * d0 + 0.5 * d1 + gN[0];  // gN + H d = lambda (1, 1)
  struct Path {
    const char *name;
    int linsolver, code, direct;
  };
  const Path paths[] = {{"CG MA57", 5, 5, 0}, {"CG MA27", 4, 4, 0}, {"CG dense QR", 3, 4, 0},
                        {"KKT MA57", 5, 5, 1}, {"KKT MA27", 4, 4, 1}};
  for (const Path &p : paths) {
    Eqp t(p.linsolver, p.code, 2.0, 0.5, 1.0);
    t.kc->cg_stoptol = 1e-12;
    t.work({0, 1});
    t.s().directKKT = p.direct;
    std::vector<double> dT(2), lambda(4);
    AS_eqpStep step{gN, 100.0, dT.data(), lambda.data(), 0.0};
    ASSERT_EQ(t.eqp(step), 0) << p.name;
    EXPECT_NEAR(dT[0], d0, 1e-8) << p.name;
    EXPECT_NEAR(dT[1], d1, 1e-8) << p.name;
    EXPECT_NEAR(lambda[1], r0, 1e-8) << p.name;  // inequality multiplier, positive: kept
    EXPECT_EQ(lambda[0], 0.0);
    if (p.direct == 0) {
      EXPECT_GT(t.s().cgIters, 0) << p.name;
    }
  }
  {  // a small radius stops CG on the boundary
    Eqp t(5, 5, 2.0, 0.5, 1.0);
    t.work({0, 1});
    std::vector<double> dT(2), lambda(4);
    AS_eqpStep step{gN, 0.1, dT.data(), lambda.data(), 0.0};
    ASSERT_EQ(t.eqp(step), 0);
    EXPECT_NEAR(step.dTNorm, 0.1, 1e-12);
    EXPECT_EQ(t.s().cgReason, 4);  // on the trust-region boundary
  }
}

TEST(EqpStep, NegativeInequalityMultiplierEstimatesAreDropped) {
  // gN = (-2 opttol, -2 opttol) on J_W = [1 1]: d = 0 and lambda = -2 opttol for the inequality.
  for (int ineq : {0, 1}) {
    Eqp t(5, 5, 1.0, 0.0, 1.0, {1, 1, 1, 1});
    t.work(ineq != 0 ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{1, 0});
    t.s().directKKT = 1;
    const double v = -2.0 * t.kc->opttol;
    const double gN[2] = {v, v};
    std::vector<double> dT(2), lambda(4);
    AS_eqpStep step{gN, 1.0, dT.data(), lambda.data(), 0.0};
    ASSERT_EQ(t.eqp(step), 0);
    EXPECT_NEAR(lambda[ineq], ineq != 0 ? 0.0 : v, 1e-15);  // an equality keeps its sign
  }
}

TEST(EqpStep, WorkVectorsThatCannotBeMadeEndTheStepWithOutOfMemory) {
  Eqp t(5, 5, 2.0, 0.5, 1.0);
  t.work({0, 1});
  const double gN[2] = {1.0, -2.0};
  std::vector<double> dT(2), lambda(4);
  AS_eqpStep step{gN, 1.0, dT.data(), lambda.data(), 0.0};
  int code = 0;
  int rc = lockedCall(t.kc, "eqp", [&] {
    formaugAS(t.kc, 0, 2, t.s().numWorking);
    factoraugAS(t.kc, 0);
    t.kc->allocCount = 0;
    t.kc->allocFailAt = 1;
    const int r = computeEQPStep(t.kc, &step);
    t.kc->allocFailAt = 0;
    code = t.kc->returnCode;
    return r;
  });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(code, -503);
}

TEST(EqpFraction, BoundsLimitTheSegment) {
  struct Case {
    double x, dcp, s, lb, ub;
    int status;
    double tau;
    int mark;
  };
  const Case cases[] = {
      {0.0, 0.5, 1.0 + 5e-9, -1.0, 1.5, 0, 1.0, 0},  // ends 5e-9 above the bound: no limit
      {0.0, 0.5, 1.0, -1.0, 3.0, 0, 1.0, 0},          // the full step is feasible
      {0.0, 0.5, 2.0, -1.0, 1.5, 0, 0.5, 0},          // upper bound halfway
      {0.0, -0.5, -2.0, -1.5, 1.0, 0, 0.5, 0},        // lower bound halfway
      {0.0, 1.5, 2.0, -1.0, 1.5, 0, 0.0, 1},          // blocked at once by the upper bound
      {0.0, -1.0, -2.0, -1.0, 1.0, 0, 0.0, -1},       // blocked at once by the lower bound
      {0.0, 1.5, 2.0, -1.0, 1.5, 1, 1.0, 0},          // a working bound is not looked at
  };
  for (const Case &k : cases) {
    double tau = -1.0;
    int32_t mark = 7;
    computeEQPFractionAS(1, &k.dcp, &k.s, &k.x, &k.lb, &k.ub, &k.status, 1, &tau, &mark);
    EXPECT_NEAR(tau, k.tau, 1e-15) << k.s << " " << k.ub;
    EXPECT_EQ(mark, k.mark);
    computeEQPFractionAS(1, &k.dcp, &k.s, &k.x, &k.lb, &k.ub, &k.status, 0, &tau, &mark);
    EXPECT_EQ(tau, 1.0);
  }
}

// Model of the searches for d, written out densely for the Eqp problem (H = diag(2, 1)).
double modelOf(const AS_state &s, const double *d) {
  const double Jd0 = d[0], Jd1 = d[0] + d[1];
  const double l0 = s.c[0] + Jd0, l1 = s.c[1] + Jd1;
  return s.g[0] * d[0] + s.g[1] * d[1] + 0.5 * (2 * d[0] * d[0] + d[1] * d[1]) +
         s.nu * (fabs(l0) + fmax(0.0, -l1));
}

TEST(EqpLineSearch, BacktrackingTakesTheFirstHalvingBelowTheCauchyValue) {
  for (double qcp : {-0.2, -0.05, 0.3, -100.0}) {
    Eqp t(5, 5, 2.0, 0.0, 1.0);
    AS_state &s = t.s();
    s.c[0] = 0.1;
    s.c[1] = -0.2;
    s.g[0] = 1.0;
    s.g[1] = -1.0;
    s.nu = 2.0;
    s.dC[0] = -0.05;
    s.dC[1] = 0.1;
    s.dSeg[0] = -0.5;
    s.dSeg[1] = 2.0;
    s.eqpTau = 1.0;
    s.qCauchy = qcp;
    double alpha = -1.0;
    ASSERT_EQ(lockedCall(t.kc, "ls", [&] { return lineSearchEQPAS(t.kc, &alpha); }), 0);
    double want = 0.0, wantQ = qcp;
    for (double a = 1.0; a >= 2e-16; a *= 0.5) {
      const double d[2] = {s.dC[0] + a * s.dSeg[0], s.dC[1] + a * s.dSeg[1]};
      const double q = modelOf(s, d);
      if (q <= qcp) {
        want = a;
        wantQ = q;
        break;
      }
    }
    EXPECT_EQ(alpha, want) << qcp;
    EXPECT_NEAR(s.qEQP, wantQ, 1e-12) << qcp;
  }
}

TEST(EqpLineSearch, ProjectedSearchExpandsAlongAClippedDescentSegment) {
  Eqp t(5, 5, 2.0, 0.0, 1.0);
  AS_state &s = t.s();
  t.bounds({-10, -10}, {10, 0.5});
  s.c[0] = 0.0;
  s.c[1] = 5.0;
  s.g[0] = 0.0;
  s.g[1] = -10.0;
  s.nu = 1.0;
  s.dC[0] = s.dC[1] = 0.0;
  s.dSeg[0] = 0.0;
  s.dSeg[1] = 2.0;  // clipped at x1 = 0.5 from alpha = 0.25 on
  s.eqpTau = 0.1;
  s.qCauchy = 0.0;
  double alpha = -1.0;
  ASSERT_EQ(lockedCall(t.kc, "ls", [&] { return lineSearchEQPAS(t.kc, &alpha); }), 0);
  // q decreases until the clip and then stays: the doubling ends at 1 with equal values.
  EXPECT_EQ(alpha, 1.0);
  const double d[2] = {0.0, 0.5};
  EXPECT_NEAR(s.qEQP, modelOf(s, d), 1e-14);
  // A Cauchy value no trial reaches leaves the Cauchy step alone.
  s.qCauchy = -1e6;
  ASSERT_EQ(lockedCall(t.kc, "ls", [&] { return lineSearchEQPAS(t.kc, &alpha); }), 0);
  EXPECT_EQ(alpha, 0.0);
  EXPECT_EQ(s.qEQP, -1e6);
}

// The correction returns the trial point onto the linearised working set by the least-norm step:
// a working equality and an upper bound of x1 (J_W = [1 0; 0 -1]), cut at the bounds.
TEST(SecondOrderCorrection, LeastNormStepBackOntoTheWorkingSetCutAtTheBounds) {
  struct Case {
    double lb0, want0, want1;
  };
  // c_eq(x+) = 0.1: v0 = -0.1; x+_1 = 2.2 above ub 2: v1 = -0.2. With lb0 = 0.25 only half fits.
  const Case cases[] = {{-10.0, -0.1, -0.2}, {0.25, -0.05, -0.1}};
  const Solver solvers[] = {{"MA57 form", 5, 5}, {"MA27 form", 4, 4}, {"dense QR", 3, 4}};
  for (const Solver &sv : solvers)
    for (const Case &k : cases) {
      Eqp t(sv.linsolver, sv.code, 2.0, 0.0, 1.0);
      t.bounds({k.lb0, -10.0}, {10.0, 2.0});
      AS_state &s = t.s();
      t.work({1, 0});
      s.boundStatus[1] = 1;
      s.numActiveBounds = 1;
      s.numWorking = 2;
      s.wsJacNnz = buildWorkingSetJacobian(s.n, s.mAS, s.numWorkEq, s.numWorkIneq, s.nnzJAS, s.jacRow, s.jacCol,
                                           s.jacValues, s.boundStatus, s.workingPos, s.wsJacRow, s.wsJacCol,
                                           s.wsJacVal);
      s.xTrial[0] = 0.3;
      s.xTrial[1] = 2.2;
      s.cTrial[0] = 0.1;
      s.cTrial[1] = -4.0;  // not working: ignored
      std::vector<double> corr(2), rhs(4);
      const int rc = lockedCall(t.kc, "soc", [&] {
        if (sv.linsolver == 3) {
          factorWorkingJacobianQR(t.kc);
        } else {
          formaugAS(t.kc, 0, 2, 2);
          factoraugAS(t.kc, 0);
        }
        return computeSecondOrderCorrectionAS(t.kc, corr.data(), rhs.data());
      });
      ASSERT_EQ(rc, 0) << sv.name;
      EXPECT_NEAR(corr[0], k.want0, 1e-12) << sv.name << " lb0=" << k.lb0;
      EXPECT_NEAR(corr[1], k.want1, 1e-12) << sv.name << " lb0=" << k.lb0;
    }
}

// CG that runs out of time ends the step with the time-limit code of the iterate's feasibility.
TEST(EqpStep, CgTimeLimitEndsTheStep) {
  for (int feasible : {1, 0}) {
    Eqp t(5, 5, 1.0, 0.0, 3.0);
    t.work({0, 0});
    t.kc->maxtimecpu = 0.0;
    t.kc->cg_stoptol = 1e-14;
    t.s().feasible = feasible;
    const double gN[2] = {1.0, 1.0};
    std::vector<double> dT(2), lambda(4);
    AS_eqpStep step{gN, 100.0, dT.data(), lambda.data(), 0.0};
    int code = 0;
    const int rc = lockedCall(t.kc, "eqp", [&] {
      formaugAS(t.kc, 0, 2, 0);
      factoraugAS(t.kc, 0);
      const int r = computeEQPStep(t.kc, &step);
      code = t.kc->returnCode;
      return r;
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(code, feasible != 0 ? -401 : -411);
    EXPECT_EQ(t.s().cgReason, 8);
  }
}

// MISQP with an integer variable: the correction moves only the continuous ones.
TEST(SecondOrderCorrection, MisqpKeepsIntegerVariablesFixed) {
  const Solver solvers[] = {{"MA57 form", 5, 5}, {"MA27 form", 4, 4}, {"dense QR", 3, 4}};
  for (const Solver &sv : solvers) {
    // Working equality row [1 1]: c(x+) = 0.3 is removed by x1 alone when x0 is integral.
    Eqp t(sv.linsolver, sv.code, 2.0, 0.0, 1.0, {1, 1, 0, 1});
    t.varTypes({1, 0});
    AS_state &s = t.s();
    s.misqpMode = 1;
    t.work({1, 0});
    s.xTrial[0] = 1.0;
    s.xTrial[1] = 0.5;
    s.cTrial[0] = 0.3;
    std::vector<double> corr(2), rhs(3);
    const int rc = lockedCall(t.kc, "soc", [&] {
      if (sv.linsolver == 3) {
        factorWorkingJacobianQR(t.kc);
      } else {
        formaugAS(t.kc, 0, 2, 1);
        factoraugAS(t.kc, 0);
      }
      return computeSecondOrderCorrectionAS(t.kc, corr.data(), rhs.data());
    });
    ASSERT_EQ(rc, 0) << sv.name;
    EXPECT_EQ(corr[0], 0.0) << sv.name;
    if (sv.linsolver != 3) {
      EXPECT_NEAR(corr[1], -0.3, 1e-12) << sv.name;
    }
  }
}

}  // namespace
