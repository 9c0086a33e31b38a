// The termination test on hand-built iterates of a two-variable problem (no presolve, no
// scaling, host and internal problem alike): the KKT measures against a dense computation, the
// tolerances, and the decisions with their return codes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "barrier/kkt_fixture.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/termination.h"
#include "context/protocol.h"
#include "context/timers.h"

extern "C" void dgels_(const char *trans, const int *m, const int *n, const int *nrhs, double *a, const int *lda,
                       double *b, const int *ldb, double *work, const int *lwork, int *info);

namespace {

// min x0² + x1² subject to equality rows x0 + x1 = rhs_k, optionally x1 >= 0 as a bound row with
// its slack. The iterate is x; lambdaEq the barrier multipliers of the rows, z the bound's.
struct TermProblem {
  QBX_context *kc = nullptr;
  int n = 2, m = 0, nb = 0;
  std::vector<double> x, g, xlo, xup, c, clo, cup, lambdaHost, jacHost;
  std::vector<int> conIdx, varIdx;
  std::vector<int32_t> varKind, conKind, conToBar, upperSide, boundVar;
  std::vector<double> lambdaInternal, xInt;
  std::vector<double> barX, barGrad, barResid, barLambda, trial, stepD, rowNorms, barLo, barUp;
  std::vector<int32_t> jr, jc;
  std::vector<double> jv;
  std::vector<double> dualWork, dualWork2;
  std::vector<double> residual, rhs, candF, w1, w2, w3, w4;

  TermProblem(std::vector<double> rhsEq, bool bound, std::vector<double> point, std::vector<double> lambdaEq,
              double z = 0.0, double mu = 0.0) {
    EXPECT_EQ(QB_new(&kc), 0);
    m = (int)rhsEq.size();
    nb = bound ? 1 : 0;
    x = point;
    g = {2 * x[0], 2 * x[1]};
    xlo = {-1e20, bound ? 0.0 : -1e20};
    xup = {1e20, 1e20};
    c.assign(m, x[0] + x[1]);
    clo = cup = rhsEq;
    lambdaHost.assign(m + n, 0.0);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        conIdx.push_back(i);
        varIdx.push_back(j);
        jacHost.push_back(1.0);
      }
    varKind = {0, bound ? 1 : 0};
    conKind.assign(m, 4);
    for (int i = 0; i < m; ++i) conToBar.push_back(i);
    lambdaInternal.assign(m + n, 0.0);
    xInt = x;

    // the barrier layout: [x0 x1 | bound slack], rows [equalities | bound row]
    const int nP = n + nb, nD = m + nb;
    barX = x;
    if (bound) barX.push_back(x[1]);
    barGrad = g;
    if (bound) barGrad.push_back(-mu);
    barResid.assign(nD, 0.0);
    for (int i = 0; i < m; ++i) barResid[i] = c[i] - rhsEq[i];
    barLambda = lambdaEq;
    if (bound) barLambda.push_back(z);
    trial.assign(nD, 0.0);
    stepD.assign(nP, 0.1);
    rowNorms.assign(nD, 1.0);
    for (int i = 0; i < m; ++i) rowNorms[i] = std::sqrt(2.0);
    upperSide.assign(nD, 0);
    barLo = xlo;
    barUp = xup;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) jr.push_back(i), jc.push_back(j), jv.push_back(1.0);
    if (bound) {
      jr.push_back(m), jc.push_back(1), jv.push_back(1.0);
      jr.push_back(m), jc.push_back(2), jv.push_back(-x[1]);
      boundVar = {1};
    }
    dualWork.assign(2 * nD + 2, 0.0);
    dualWork2.assign(5 * nD + 5, 0.0);
    residual.assign(nP, 0.0);
    rhs.assign(nP, 0.0);
    candF.assign(nD + 1, 0.0);
    w1.assign(nP + nD, 0.0);
    w2 = w3 = w4 = w1;

    kc->numVars = n;
    kc->numCons = m;
    kc->x = x.data();
    kc->objGradValues = g.data();
    kc->xLoBnds = xlo.data();
    kc->xUpBnds = xup.data();
    kc->conValues = c.data();
    kc->cLoBnds = clo.data();
    kc->cUpBnds = cup.data();
    kc->eval.evalOk = 1;  // the host's values above are those of an evaluation that succeeded
    kc->lambda = lambdaHost.data();
    kc->objValue = x[0] * x[0] + x[1] * x[1];
    kc->scale = 0;
    kc->feasScale = 1.0;
    kc->workingMaxit = 100;
    kc->workingAlgorithm = 1;
    kc->workingMurule = 1;
    startTimer(kc->timerRecord, QBX_TIMER_SOLVE);  // as the solve entry does
    startCpuTimer(kc->timerRecord, QBX_CPU_TIMER_SOLVE);

    QBX_internalProblem &ip = kc->internalProblem;
    ip.nInternal = n;
    ip.mInternal = m;
    ip.nnzJInternal = (int64_t)jacHost.size();
    ip.objGradInternal = g.data();
    ip.jacInternal = jacHost.data();
    ip.jacIndexVarsInternal = varIdx.data();
    ip.jacIndexConsInternal = conIdx.data();
    ip.lambdaInternal = lambdaInternal.data();
    ip.objInternal = kc->objValue;
    ip.cInternal = c.data();
    ip.xInternal = xInt.data();
    ip.xLoBndsInternal = xlo.data();
    ip.xUpBndsInternal = xup.data();
    ip.cLoBndsInternal = clo.data();
    ip.cUpBndsInternal = cup.data();
    ip.varBoundKindInternal = varKind.data();
    ip.conBoundKindInternal = conKind.data();

    BAR_iterate &b = kc->barIterate;
    b.nBarVars = n;
    b.nEqRows = m;
    b.nIneqRows = 0;
    b.nFixedRows = 0;
    b.nBoundRows = nb;
    b.nSlacks = nb;
    b.nGenRows = m;
    b.nPrimal = nP;
    b.nDual = nD;
    b.nnzBarJac = (int64_t)jv.size();
    b.jacRow = jr.data();
    b.jacCol = jc.data();
    b.jacValues = jv.data();
    b.barX = barX.data();
    b.barGrad = barGrad.data();
    b.barResid = barResid.data();
    b.barLambda = barLambda.data();
    b.barLambdaTrial = trial.data();
    b.stepD = stepD.data();
    b.jacRowNorms = rowNorms.data();
    b.conToBarRow = conToBar.data();
    b.rowUpperSide = upperSide.data();
    b.barVarLo = barLo.data();
    b.barVarUp = barUp.data();
    b.boundVarIdx = bound ? boundVar.data() : nullptr;
    b.dualWork = dualWork.data();
    b.dualWork2 = dualWork2.data();
    b.historyLength = 1;
    b.barrierMu = b.barrierMuActive = b.barrierMuPrev = mu;
    resetTerminationState(kc);
    b.barrierMuMin = 3e-16;
    b.directStepAccepted = 1;  // the iteration's multipliers are the ones to measure
    b.stepAttempts = 4;
    b.iterationCount = 3;
    b.stepOutcome = 1;
    b.stepsThisIter = 1;
    b.stepNorm = 1.0;
    b.lastStepType = 1;
  }
  ~TermProblem() {
    runProtected(kc, [&] {
      freeTerminationArrays(kc);
      return 0;
    });
    kc->numVars = kc->numCons = 0;
    kc->x = kc->objGradValues = kc->xLoBnds = kc->xUpBnds = kc->conValues = kc->cLoBnds = kc->cUpBnds = nullptr;
    kc->lambda = nullptr;
    kc->internalProblem = QBX_internalProblem{};
    BAR_iterate &b = kc->barIterate;
    b.jacRow = b.jacCol = nullptr;
    b.jacValues = b.barX = b.barGrad = b.barResid = b.barLambda = b.barLambdaTrial = b.stepD = nullptr;
    b.jacRowNorms = b.barVarLo = b.barVarUp = b.dualWork = b.dualWork2 = nullptr;
    b.conToBarRow = b.rowUpperSide = b.boundVarIdx = nullptr;
    QB_free(&kc);
  }
  void check() {
    ASSERT_EQ(runProtected(kc, [&] {
                checkTermination(kc, residual.data(), rhs.data(), candF.data(), w1.data(), w2.data(),
                                 w3.data(), w4.data());
                return 0;
              }),
              0);
  }
  // Makes the step small (below 1e-15 relative).
  void smallStep() {
    for (double &d : stepD) d = 0.0;
    kc->barIterate.stepNorm = 1e-300;
  }
};

}  // namespace

TEST(BarrierTermination, KktMeasuresMatchADenseComputation) {
  // x = (0.6, 0.5) on x0 + x1 = 1, barrier multiplier 0.7, and the bound x1 >= 0 with slack 0.5.
  const double mu = 1e-4, z = 0.001;
  TermProblem t({1.0}, true, {0.6, 0.5}, {0.7}, z, mu);
  BAR_iterate &b = t.kc->barIterate;
  t.barX[2] = 2.0;  // slack 2 gives λs = 0.002 and a different second measure
  t.jv.back() = -2.0;
  t.check();
  // host feasibility: |x0 + x1 - 1|
  EXPECT_NEAR(b.feasError, 0.1, 1e-15);
  EXPECT_NEAR(b.barrierPrimalInf, 0.1, 1e-15);
  // barrier dual residual g - Jᵀλ: (1.2 - 0.7, 1.0 - 0.7 - z, -mu + s z)
  const double r0 = 1.2 - 0.7, r1 = 1.0 - 0.7 - z, rs = -mu + 2.0 * z;
  EXPECT_NEAR(b.barrierStationarity, std::max(std::fabs(r0), std::fabs(r1)), 1e-15);
  // mu <= 1e-3: min(|rs|, max(0, min(λs, λ, s) - mu))
  EXPECT_NEAR(b.barrierComplementarity, std::min(std::fabs(rs), std::min(2.0 * z, std::min(z, 2.0)) - mu), 1e-15);
  EXPECT_EQ(b.barrierDualInf, std::max(b.barrierStationarity, b.barrierComplementarity));
  EXPECT_EQ(b.kktError, std::max(b.feasError, b.optError));
}

TEST(BarrierTermination, OptimalityErrorOfTheEqualityProblemIsTheInternalStationarity) {
  // Internal multiplier -0.7 on the row: g + Jᵀλ = (1.0 - 0.7, 1.0 - 0.7).
  for (double lam : {0.7, 1.0, 1.25}) {
    TermProblem t({1.0}, false, {0.5, 0.5}, {lam});
    t.check();
    const BAR_iterate &b = t.kc->barIterate;
    const double want = std::fabs(1.0 - lam);
    EXPECT_NEAR(b.optError, want, 1e-15) << lam;
    EXPECT_NEAR(b.stationarityError, want, 1e-15);
    EXPECT_NEAR(b.lambdaReported[0], -lam, 1e-15) << "equality rows report the negated multiplier";
    EXPECT_NEAR(b.lagGradInternal[0], 1.0 - lam, 1e-15);
  }
}

TEST(BarrierTermination, TolerancesScaleWithTheStartPointAndAreCapped) {
  struct Case {
    double startInfeas, want;
  };
  for (const Case &k : {Case{5000.0, 1e-3}, Case{0.5, 1e-6}, Case{20.0, 2e-5}}) {
    TermProblem t({1.0}, false, {0.5, 0.5}, {0.7});
    t.kc->feasScale = std::max(1.0, k.startInfeas);  // as the single solve's start point left it
    t.check();
    EXPECT_DOUBLE_EQ(t.kc->barIterate.feasTolerance, k.want) << k.startInfeas;
  }
}

TEST(BarrierTermination, DecisionsAndReturnCodes) {
  struct Case {
    const char *name;
    bool feasible;       // x0 + x1 = 1 holds, else it is off by 0.1
    double lambda;       // 1 makes the point optimal
    int iterations;      // iterationCount (maxit is 5)
    bool timeOut;        // maxtime_cpu 0
    int stepAttempts;
    bool small;
    int lastStepType;
    int xtolIters;
    int wantCode;
    int wantTerminate;
  };
  const Case cases[] = {
      {"optimal", true, 1.0, 3, false, 4, false, 1, 3, 0, 1},
      {"optimal at the start point", true, 1.0, 0, false, 0, false, 1, 3, 0, 1},
      {"running", true, 0.7, 3, false, 4, false, 1, 3, 0, 0},
      {"iteration limit, feasible", true, 0.7, 5, false, 4, false, 1, 3, -400, 0},
      {"iteration limit, infeasible", false, 0.7, 5, false, 4, false, 1, 3, -410, 0},
      {"time limit, feasible", true, 0.7, 3, true, 4, false, 1, 3, -401, 0},
      {"time limit, infeasible", false, 0.7, 3, true, 4, false, 1, 3, -411, 0},
      {"time limit beats the iteration limit", true, 0.7, 5, true, 4, false, 1, 3, -401, 0},
      {"time limit at the start point", false, 0.7, 0, true, 0, false, 1, 3, -411, 0},
      {"small step after a Direct step retries", true, 0.7, 3, false, 4, true, 2, 3, 0, 0},
      {"small step, feasible, far from optimal", true, 0.7, 3, false, 4, true, 1, 3, -102, 0},
      {"small step, feasible, nearly optimal", true, 1.00001, 3, false, 4, true, 1, 3, -100, 0},
      {"small step, infeasible", false, 0.7, 3, false, 4, true, 1, 3, -202, 0},
      {"small steps below xtol, feasible", true, 0.7, 3, false, 4, true, 1, 1, -101, 0},
      {"small steps below xtol, infeasible", false, 0.7, 3, false, 4, true, 1, 1, -201, 0},
      {"xtol_iters 0 counts as 1", true, 0.7, 3, false, 4, true, 1, 0, -101, 0},
      {"xtol_iters 0 never stops a normal step", true, 0.7, 3, false, 4, false, 1, 0, 0, 0},
  };
  for (const Case &k : cases) {
    const double off = k.feasible ? 0.0 : 0.05;
    TermProblem t({1.0}, false, {0.5 + off, 0.5 + off}, {k.lambda});
    QBX_context *kc = t.kc;
    BAR_iterate &b = kc->barIterate;
    kc->workingMaxit = 5;
    b.iterationCount = k.iterations;
    b.stepAttempts = k.stepAttempts;
    b.lastStepType = k.lastStepType;
    kc->xtol_iters = k.xtolIters;
    if (k.timeOut) kc->maxtimecpu = 0.0;
    if (k.small) t.smallStep();
    t.check();
    EXPECT_EQ(kc->returnCode, k.wantCode) << k.name;
    EXPECT_EQ(b.terminateRun, k.wantTerminate) << k.name;
    if (k.small && k.lastStepType == 2) {
      EXPECT_EQ(b.stepOutcome, 5) << k.name;
      EXPECT_EQ(b.lastStepType, 5);
      EXPECT_EQ(b.forceMultiplierRefresh, 1);
      // the next small step no longer retries
      t.check();
      EXPECT_EQ(kc->returnCode, -102) << k.name;
    }
  }
}

TEST(BarrierTermination, EvaluationLimitAndUnboundedObjective) {
  {
    TermProblem t({1.0}, false, {0.55, 0.55}, {0.7});
    t.kc->maxfevals = 3;
    t.kc->numFCEvals = 3;
    t.check();
    EXPECT_EQ(t.kc->returnCode, -412);
  }
  {
    TermProblem t({1.0}, false, {0.5, 0.5}, {0.7});
    t.kc->internalProblem.objInternal = -2e20;
    t.check();
    EXPECT_EQ(t.kc->returnCode, -300);
  }
}

TEST(BarrierTermination, InfeasibleStationaryPointEndsOnTheSecondDetection) {
  // x0 + x1 = 1 and x0 + x1 = 3 at x = (1, 1): residuals (1, -1) with Jᵀr = 0.
  TermProblem t({1.0, 3.0}, false, {1.0, 1.0}, {0.0, 0.0});
  BAR_iterate &b = t.kc->barIterate;
  b.conNorm = std::sqrt(2.0);
  b.scaledStepNormX = 0.0;
  t.check();
  EXPECT_EQ(t.kc->returnCode, 0);
  EXPECT_EQ(b.infeasStationaryCount, 1);
  EXPECT_NEAR(b.infeasGradNorm, 0.0, 1e-15);
  EXPECT_NEAR(b.weightedInfeas, 1.0 + std::sqrt(2.0), 1e-15);
  t.check();
  EXPECT_EQ(t.kc->returnCode, -200);
}

TEST(BarrierTermination, SmallStepWithPairsResetsTheBarrierParameter) {
  TermProblem t({1.0}, true, {0.5, 0.5}, {0.7}, 0.2, 0.1);
  QBX_context *kc = t.kc;
  BAR_iterate &b = kc->barIterate;
  kc->workingMurule = 4;
  b.barrierMuPrev = 0.05;
  t.smallStep();
  t.check();
  EXPECT_EQ(kc->returnCode, 0);
  EXPECT_EQ(b.terminateRun, 0);
  EXPECT_DOUBLE_EQ(b.barrierMu, 1e-8);
  EXPECT_DOUBLE_EQ(b.barrierMuPrev, 1e-8);
  EXPECT_EQ(kc->workingMurule, 1);
  EXPECT_EQ(b.stepOutcome, 4);
  EXPECT_EQ(b.lastOutcome, 4);
  EXPECT_EQ(b.muUpdateRequest, 1);
  EXPECT_EQ(b.muResetCount, 1);
  EXPECT_EQ(b.iterationCount, 3) << "an accepted step is not counted twice";
}

TEST(BarrierTermination, BoundMultiplierCountsAtTheBoundItsSignNames) {
  // x1 in [0, 1] with the multiplier z = 2 x1 of its lower bound, which balances the gradient
  // 2 x1: next to the lower bound a KKT point; next to the upper bound not one (the objective
  // falls into the box), though the multiplier's distance to the nearer bound is 1e-7.
  struct Case {
    const char *name;
    double x1;
    int wantTerminate;
  };
  const Case cases[] = {
      {"next to the lower bound, its multiplier", 1e-7, 1},
      {"next to the upper bound, the lower bound's multiplier", 1.0 - 1e-7, 0},
  };
  for (const Case &k : cases) {
    TermProblem t({}, true, {0.0, k.x1}, {}, 2.0 * k.x1);
    t.xup[1] = 1.0;  // the host's and the internal bound (the barrier keeps the lower bound's row)
    t.varKind[1] = 3;
    t.check();
    EXPECT_EQ(t.kc->barIterate.terminateRun, k.wantTerminate) << k.name;
    EXPECT_EQ(t.kc->returnCode, 0) << k.name;
  }
}

TEST(BarrierTermination, RejectedStepKeepsTheMeasures) {
  TermProblem t({1.0}, false, {0.5, 0.5}, {0.7});
  BAR_iterate &b = t.kc->barIterate;
  t.check();
  const double opt = b.optError;
  t.barLambda[0] = 1.0;  // would be optimal if measured again
  b.stepOutcome = 2;
  t.check();
  EXPECT_EQ(b.optError, opt);
  EXPECT_EQ(b.terminateRun, 0);
  b.forceMultiplierRefresh = 1;
  t.check();
  EXPECT_EQ(b.terminateRun, 1);
}

TEST(BarrierTermination, MonotoneFallbackAfterTooManyRejectedFilterPoints) {
  TermProblem t({1.0}, true, {0.5, 0.5}, {0.7}, 0.2, 0.1);
  QBX_context *kc = t.kc;
  BAR_iterate &b = kc->barIterate;
  b.historyLength = 4;
  b.stepAttempts = 0;
  b.feasError = 1.0;
  runProtected(kc, [&] {
    updateMuFilter(kc);  // the first point starts the filter
    return 0;
  });
  EXPECT_EQ(b.muFilterSize, 1);
  b.stepAttempts = 5;
  // every later point is worse in both measures: not acceptable, dominated
  for (int k = 1; k <= 6; ++k) {
    kc->internalProblem.objInternal += 1.0;
    b.feasError += 1.0;
    runProtected(kc, [&] {
      updateMuFilter(kc);
      return 0;
    });
    EXPECT_EQ(b.filterRejections, k);
    EXPECT_EQ(b.monotoneFallback, k > 5 ? 1 : 0) << k;
    EXPECT_EQ(b.muFilterSize, 1) << "dominated points are not added";
  }
  // a point better in both measures is acceptable: the fallback ends, the old entry goes
  kc->internalProblem.objInternal -= 100.0;
  b.feasError = 0.0;
  runProtected(kc, [&] {
    updateMuFilter(kc);
    return 0;
  });
  EXPECT_EQ(b.filterRejections, 0);
  EXPECT_EQ(b.monotoneFallback, 0);
  EXPECT_EQ(b.muFilterSize, 1);
  EXPECT_EQ(b.muFilterObj[0], kc->internalProblem.objInternal);
}

TEST(BarrierTermination, FreshLeastSquaresCandidateThroughTheAugSystem) {
  // x = (0.3, 0.7) on x0 + x1 = 1 with x1 >= 0 (slack 0.7): with pairs and no usable Direct step
  // the evaluation solves the factored AUG system for multipliers of [g over the variables; 0].
  const double s = 0.7;
  TermProblem t({1.0}, true, {0.3, 0.7}, {0.5}, 0.3, 0.01);
  QBX_context *kc = t.kc;
  BAR_iterate &b = kc->barIterate;
  kkttest::Problem p;
  p.n = 2;
  p.mE = 1;
  p.aRow = {0, 0};
  p.aCol = {0, 1};
  p.aVal = {1.0, 1.0};
  p.hRow = {0, 1};
  p.hCol = {0, 1};
  p.hVal = {2.0, 2.0};
  p.bVar = {1};
  p.bSign = {1.0};
  p.slack = {s};
  p.lambda = {0.5, 0.3};
  kkttest::LayoutStore store;
  kkttest::install(kc, p, store);
  store.barX = {0.3, 0.7, s};
  b.barX = store.barX.data();
  b.nSlacks = 1;
  b.nGenRows = 1;
  b.directStepAccepted = 0;
  b.factoredThisIter = 1;
  for (int i = 0; i < 2; ++i) t.trial[i] = t.barLambda[i];
  BAR_linsys &ls = kc->barLinsys.sys[BAR_SYS_AUG];
  ls.formKind = 0;
  ls.solverCode = BAR_LINSOLVER_MA27;
  ls.needsAnalysis = 1;
  kc->workingLinsolver = BAR_LINSOLVER_MA27;
  ASSERT_EQ(runProtected(kc, [&] {
              allocaug(kc);
              analyzeaug(kc);
              EXPECT_EQ(factoraug(kc), 0);
              return 0;
            }),
            0);
  t.check();
  // Dense least squares: Jᵀ (3 x 2) columns: eq row (1, 1, 0), bound row (0, 1, -s).
  std::vector<double> A = {1.0, 1.0, 0.0, 0.0, 1.0, -s}, q = {0.6, 1.4, 0.0};
  int m = 3, n = 2, one = 1, info = 0, lwork = 64;
  std::vector<double> work(lwork);
  dgels_("N", &m, &n, &one, A.data(), &m, q.data(), &m, work.data(), &lwork, &info);
  ASSERT_EQ(info, 0);
  ASSERT_GT(q[1], 0.0) << "the fixture is meant to give a positive pair multiplier";
  EXPECT_NEAR(t.candF[0], q[0], 1e-10);
  EXPECT_NEAR(t.candF[1], q[1], 1e-10);
  // the iteration's candidate is the least-squares estimate, read in place
  const double *chosen = b.multiplierChoice == 0 ? t.candF.data() : b.lsMultipliers;
  ASSERT_NE(b.multiplierChoice, 1);
  EXPECT_EQ(b.chosenMultipliers[0], chosen[0]);
  EXPECT_EQ(b.chosenMultipliers[1], chosen[1]);
  runProtected(kc, [&] {
    freeaug(kc);
    return 0;
  });
  kkttest::uninstall(kc);
}
