// The barrier function and its derivatives in every formulation the barrier runs: plain,
// weighted objective with elastic variables, relaxed equalities, the proximal objectives of the
// feasibility phase and the complementarity penalty, on a hand-built internal problem. The
// start-up forms are checked against the defining formulas, updatefg against them, and the
// gradient and Jacobian against central differences of phi and r.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_bounds.h"
#include "barrier/barrier_fg.h"
#include "barrier/barrier_iterate.h"
#include "barrier/barrier_jacobian.h"
#include "barrier/barrier_values.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "problem/internal_problem.h"
#include "xquembra.h"

namespace {

// Fills a two-variable, three-row problem straight into the context's internal arrays and checks
// the barrier evaluators on it. A Fixture sets up sizes, bounds and Jacobian structure, then
// switches on one Form; point() supplies a primal vector and start() evaluates phi, residual and
// row gaps there. The parameterised tests compare these with hand-written formulas and difference
// quotients, and two further tests cover non-positive slacks and a missing proximal reference.
// Results partly land in the shared barIterate, so a later evaluation overwrites values such as
// rowGap.
const double INF = 1e20;

enum Form { kPlain, kWeighted, kProx1, kProx2, kProx0, kFeasOutsideRun, kMpec };

// min x0^2 + 3 x1  s.t.  x0 + x1 = 1 (elastic pair),  x0 - x1 >= -2 (elastic),
//                        2 x0 + x1 <= 3 (elastic),  x0 >= 0; one relaxed equality.
struct Fixture {
  QBX_context *ctx = nullptr;
  std::string out;
  // Lent to the iterate by pointer in the feasibility forms, so both vectors must outlive every
  // evaluation and must not be resized.
  std::vector<double> proxRef = {0.3, -0.2}, proxDiag = {2.0, 0.5};
  Form form;

  explicit Fixture(Form f) : form(f) {
    EXPECT_EQ(QB_new(&ctx), 0);
    QB_set_puts_callback(
        ctx, [](const char *s, void *u) -> int { *(std::string *)u += s; return 0; }, &out);
    ctx->bar_relaxcons = 1;
    ctx->workingAlgorithm = 1;
    ctx->workingHessopt = 1;
    ctx->workingLinsolver = 2;
    ctx->workingMaxit = 50;
    ctx->workingMurule = 4;
    QBX_internalProblem &ip = ctx->internalProblem;
    BAR_iterate &b = ctx->barIterate;
    ip.nInternal = 2;
    ip.mInternal = 3;
    ip.inf = INF;
    // Kind 4 is an equality, 1 a row with only a lower bound, 2 one with only an upper bound; lo
    // and up below follow the same order.
    const int kinds[3] = {4, 1, 2};
    const double lo[3] = {1.0, -2.0, -INF}, up[3] = {1.0, INF, 3.0};
    const int jc[6] = {0, 0, 1, 1, 2, 2}, jv[6] = {0, 1, 0, 1, 0, 1};
    int rc = runProtected(ctx, [&] {
      allocDoubleArray(ctx, &ip.xLoBndsInternal, 2);
      allocDoubleArray(ctx, &ip.xUpBndsInternal, 2);
      allocIntArray(ctx, &ip.varBoundKindInternal, 2);
      allocIntArray(ctx, &ip.conBoundKindInternal, 3);
      allocDoubleArray(ctx, &ip.cLoBndsInternal, 3);
      allocDoubleArray(ctx, &ip.cUpBndsInternal, 3);
      allocDoubleArray(ctx, &ip.cInternal, 3);
      allocDoubleArray(ctx, &ip.objGradInternal, 2);
      allocDoubleArray(ctx, &ip.jacInternal, 6);
      allocIntArray(ctx, &ip.jacIndexConsInternal, 6);
      allocIntArray(ctx, &ip.jacIndexVarsInternal, 6);
      ip.xLoBndsInternal[0] = 0.0;
      ip.xUpBndsInternal[0] = INF;
      ip.xLoBndsInternal[1] = -INF;
      ip.xUpBndsInternal[1] = INF;
      ip.varBoundKindInternal[0] = 1;
      for (int j = 0; j < 3; ++j) {
        ip.conBoundKindInternal[j] = kinds[j];
        ip.cLoBndsInternal[j] = lo[j];
        ip.cUpBndsInternal[j] = up[j];
      }
      ip.nnzJInternal = 6;
      for (int k = 0; k < 6; ++k) {
        ip.jacIndexConsInternal[k] = jc[k];
        ip.jacIndexVarsInternal[k] = jv[k];
      }
      if (form == kMpec) {
        ip.isMPEC = 1;
        ip.internalCompCount = 1;
        allocIntArray(ctx, &ip.internalComps1, 1);
        allocIntArray(ctx, &ip.internalComps2, 1);
        ip.internalComps1[0] = 0;
        ip.internalComps2[0] = 1;
        ctx->mpecPenalty = 2.5;
      }
      // Four elastic variables: a pair for the equality, which can be missed in either direction,
      // and one for each inequality. These counts must be in place before the sizes are computed.
      b.nPenaltyVars = 4;
      b.nPenaltyIneq = 2;
      b.nPenaltyEq = 1;
      initRelaxEqCons(ctx);
      initBarrierState(ctx);
      computeBarrierSizes(ctx);
      allocBarrierIterate(ctx, 1, 1);
      setupBarrierBounds(ctx, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                         b.fixedVarIdx, b.fixedVarValue, b.boundVarIdx, b.boundValue, b.boundIsLower, b.rowUpperSide,
                         b.conToBarRow, ip.conBoundKindInternal, b.genRowLo, b.genRowUp, b.barVarLo, b.barVarUp);
      // Every row is elastic, so the list is simply 0, 1, 2.
      for (int t = 0; t < 3; ++t) b.penaltyConList[t] = t;
      buildBarrierJacobianStructure(ctx, b.jacRow, b.jacCol, b.jacColCount, b.jacColStart);
      return 0;
    });
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(rc, 0) << out;
    b.penaltyParam = 3.0;
    b.barrierMu = 0.2;
    switch (form) {
      case kWeighted:
        b.penaltyActive = 1;
        b.objectiveWeight = 0.5;
        break;
      case kProx1:
      case kProx2:
      case kProx0:
      case kFeasOutsideRun:
        b.penaltyActive = 1;
        b.feasPhaseActive = 1;
        // kFeasOutsideRun has the same settings as kProx1 except phase 2 instead of 3, and that
        // alone must make the proximal term vanish.
        b.barrierPhase = form == kFeasOutsideRun ? 2 : 3;
        ctx->bar_switchobj = form == kProx1 ? 1 : (form == kProx2 ? 2 : (form == kProx0 ? 0 : 1));
        b.proxWeight = 1.5;
        b.proxScale = 2.0;
        b.proxRef = proxRef.data();
        b.proxDiag = proxDiag.data();
        break;
      // Reached by kPlain and kMpec; the latter differs only through the complementarity pair set
      // up above.
      default:
        b.barrierPhase = 2;
        break;
    }
  }
  ~Fixture() {
    // These point into the fixture's own vectors, so they are cleared before the context is freed;
    // the context must not be left holding memory it did not allocate.
    ctx->barIterate.proxRef = ctx->barIterate.proxDiag = nullptr;
    QB_free(&ctx);
  }
  BAR_iterate &b() { return ctx->barIterate; }

  static double f(const double *x) { return x[0] * x[0] + 3.0 * x[1]; }
  static void c(const double *x, double *cv) {
    cv[0] = x[0] + x[1];
    cv[1] = x[0] - x[1];
    cv[2] = 2.0 * x[0] + x[1];
  }
  // A primal point: variables, elastic (positive), relaxed, then the slacks.
  std::vector<double> point() {
    std::vector<double> x(static_cast<size_t>(b().nPrimal));
    // Seven values for x0, x1, the equality's elastic pair, the two inequality elastics and the
    // relaxation variable. The slacks follow as 0.5, 0.6 and so on, all positive and all
    // different, so that a mixed-up index changes the result.
    const double vals[] = {0.7, 0.4, 0.2, 0.15, 0.3, 0.25, 1e-12};
    for (int i = 0; i < b().nBarVars; ++i) x[i] = vals[i];
    for (int i = b().nBarVars; i < b().nPrimal; ++i) x[i] = 0.5 + 0.1 * (i - b().nBarVars);
    return x;
  }
  void start(const std::vector<double> &x, double *phi, std::vector<double> &r, double *pen) {
    r.assign(static_cast<size_t>(b().nDual), 0.0);
    double cv[3];
    c(x.data(), cv);
    int32_t count = 0;
    runProtected(ctx, [&] {
      // The objective goes in unweighted and without penalties; the evaluator has to apply the
      // active form itself.
      formfcAtStart(ctx, x.data(), cv, pen, phi, r.data(), b().barrierMu, f(x.data()), b().rowGap, &count);
      return 0;
    });
  }
};

class Formulations : public ::testing::TestWithParam<Form> {};

}  // namespace

TEST_P(Formulations, StartValuesFollowTheirDefinitions) {
  Fixture fx(GetParam());
  BAR_iterate &b = fx.b();
  // The fixed indices x[2] to x[6] below rely on this layout.
  ASSERT_EQ(b.nBarVars, 2 + 4 + 1);
  std::vector<double> x = fx.point(), r;
  double phi = 0.0, pen = 0.0;
  fx.start(x, &phi, r, &pen);
  // objective part
  double obj = Fixture::f(x.data());
  const Form form = GetParam();
  const double z0 = x[0] - 0.3, z1 = x[1] + 0.2;
  if (form == kWeighted) obj *= 0.5;
  // The factor 4.0 is proxScale squared. With z0 = 0.4 and z1 = 0.6 this gives 0.75 * 4 * 0.52 =
  // 1.56, while the diagonal form in the next line gives 0.75 * (0.32 + 0.18) = 0.375.
  if (form == kProx1) obj = 0.5 * 1.5 * 4.0 * (z0 * z0 + z1 * z1);
  if (form == kProx2) obj = 0.5 * 1.5 * (2.0 * z0 * z0 + 0.5 * z1 * z1);
  if (form == kProx0 || form == kFeasOutsideRun) obj = 0.0;
  // The elastic penalty is added after the weighting, so objectiveWeight does not scale it, and it
  // applies in every form. Here it is 3 * 0.9 = 2.7, making the plain total 1.69 + 2.7 = 4.39. The
  // relaxation variable x[6] is not penalised.
  obj += 3.0 * (x[2] + x[3] + x[4] + x[5]);
  if (form == kMpec) {
    obj += 2.5 * x[0] * x[1];
    EXPECT_DOUBLE_EQ(b.compSumTrial, x[0] * x[1]);
    EXPECT_DOUBLE_EQ(b.compPenaltyTerm, 2.5 * x[0] * x[1]);
  }
  EXPECT_DOUBLE_EQ(pen, obj);
  double want = obj;
  for (int i = b.nBarVars; i < b.nPrimal; ++i) want -= 0.2 * log(x[i]);
  EXPECT_NEAR(phi, want, 1e-13 * fabs(want));
  // rows: equality (elastic pair, relaxed), lower-side, upper-side
  const int V = b.nBarVars;
  EXPECT_DOUBLE_EQ(r[0], x[0] + x[1] - x[2] + x[3] - x[6] - 1.0);
  EXPECT_DOUBLE_EQ(r[1], (x[0] - x[1] + x[4]) + 2.0 - x[V]);
  // An upper-side row is negated so that its slack is positive inside the bound: 3 - 1.55 - 0.6 =
  // 0.85. rowGap keeps the unnegated difference, here 1.55 - 3 = -1.45.
  EXPECT_DOUBLE_EQ(r[2], 3.0 - (2.0 * x[0] + x[1] - x[5]) - x[V + 1]);
  EXPECT_DOUBLE_EQ(b.rowGap[1], (x[0] - x[1] + x[4]) + 2.0);
  EXPECT_DOUBLE_EQ(b.rowGap[2], (2.0 * x[0] + x[1] - x[5]) - 3.0);

  // updatefg agrees on phi, and its gradient with the start-up derivatives
  QBX_internalProblem &ip = fx.ctx->internalProblem;
  ip.objGradInternal[0] = 2.0 * x[0];
  ip.objGradInternal[1] = 3.0;
  const double jac[6] = {1, 1, 1, -1, 2, 1};
  for (int k = 0; k < 6; ++k) ip.jacInternal[k] = jac[k];
  std::vector<double> g(static_cast<size_t>(b.nPrimal)), gf(static_cast<size_t>(b.nPrimal));
  double gmax = 0.0, phiF = 0.0, phiObj = 0.0, fval = Fixture::f(x.data()), mu = b.barrierMu;
  int rc = -1;
  runProtected(fx.ctx, [&] {
    rc = barrierDerivativesAtStart(fx.ctx, x.data(), ip.objGradInternal, ip.jacInternal, g.data(), b.jacValues, mu,
                                   &gmax);
    updatefg(fx.ctx, &b.nBarVars, &b.nPrimal, &b.nDual, &b.nSlacks, &mu, &fval, &phiObj, &phiF, gf.data(), x.data());
    return 0;
  });
  ASSERT_EQ(rc, 0);
  // The maximum is taken over the plain objective gradient, even in the forms that weight or
  // replace the objective: max(1.4, 3) = 3.
  EXPECT_DOUBLE_EQ(gmax, fmax(2.0 * x[0], 3.0));
  EXPECT_NEAR(phiF, phi, 1e-14 * fabs(phi));
  EXPECT_DOUBLE_EQ(phiObj, pen);
  for (int i = 0; i < b.nPrimal; ++i) EXPECT_DOUBLE_EQ(gf[i], g[i]) << i;
  if (form == kMpec) {
    EXPECT_DOUBLE_EQ(b.compSum, x[0] * x[1]);
    // Each entry is the penalty's derivative for one variable of the pair, so the partner's value
    // appears: 2.5 * 0.4 = 1 for x0 and 2.5 * 0.7 = 1.75 for x1.
    EXPECT_DOUBLE_EQ(b.compWork[0], 2.5 * x[1]);
    EXPECT_DOUBLE_EQ(b.compWork[1], 2.5 * x[0]);
  }
}

TEST_P(Formulations, GradientAndJacobianAreTheDerivativesOfPhiAndR) {
  Fixture fx(GetParam());
  BAR_iterate &b = fx.b();
  std::vector<double> x = fx.point(), g(static_cast<size_t>(b.nPrimal));
  QBX_internalProblem &ip = fx.ctx->internalProblem;
  ip.objGradInternal[0] = 2.0 * x[0];
  ip.objGradInternal[1] = 3.0;
  const double jac[6] = {1, 1, 1, -1, 2, 1};
  for (int k = 0; k < 6; ++k) ip.jacInternal[k] = jac[k];
  double gmax = 0.0;
  int rc = -1;
  runProtected(fx.ctx, [&] {
    rc = barrierDerivativesAtStart(fx.ctx, x.data(), ip.objGradInternal, ip.jacInternal, g.data(), b.jacValues,
                                   b.barrierMu, &gmax);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const int nP = b.nPrimal, nD = b.nDual;
  std::vector<double> J(static_cast<size_t>(nD) * nP, 0.0);
  // Row-major dense copy; adding instead of assigning sums entries that share a position.
  for (int64_t t = 0; t < b.nnzBarJac; ++t) J[b.jacRow[t] * nP + b.jacCol[t]] += b.jacValues[t];
  for (int col = 0; col < nP; ++col) {
    SCOPED_TRACE(col);
    const bool slack = col >= b.nBarVars;
    const double t = 1e-6;
    std::vector<double> xp = x, xm = x, rp, rm;
    if (slack) {
      // Slack derivatives are in scaled form, s times the ordinary derivative, so the step is
      // relative. The logarithm term then gives -mu = -0.2 whatever the slack's size, and a row's
      // own slack gives -s.
      xp[col] *= 1.0 + t;
      xm[col] *= 1.0 - t;
    } else {
      xp[col] += t;
      // This takes the relaxation variable from 1e-12 to below zero, which is harmless because phi
      // takes logarithms of slacks only.
      xm[col] -= t;
    }
    double pp = 0, pm = 0, pen = 0;
    fx.start(xp, &pp, rp, &pen);
    fx.start(xm, &pm, rm, &pen);
    EXPECT_NEAR(g[col], (pp - pm) / (2 * t), 1e-7);
    for (int r = 0; r < nD; ++r) EXPECT_NEAR(J[r * nP + col], (rp[r] - rm[r]) / (2 * t), 1e-7) << "row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Barrier, Formulations,
                         ::testing::Values(kPlain, kWeighted, kProx1, kProx2, kProx0, kFeasOutsideRun, kMpec));

TEST(BarrierValues, NonPositiveSlackAddsNoLogarithmAndIsNamedUnderDebug) {
  for (int debug : {0, 1}) {
    Fixture fx(kPlain);
    fx.ctx->debug = debug;
    BAR_iterate &b = fx.b();
    std::vector<double> x = fx.point(), r;
    const int zero = b.nBarVars + 1, negative = b.nPrimal - 1;
    double phiRef = 0, pen = 0, phi = 0;
    fx.start(x, &phiRef, r, &pen);
    // What the two slacks contributed to phi while positive. Phi does not depend on the residual,
    // so removing this amount must give the new value exactly, up to rounding.
    const double dropped = -0.2 * (log(x[zero]) + log(x[negative]));
    x[zero] = 0.0;
    x[negative] = -0.25;
    // Drops earlier output so that the comparison sees only messages from the second evaluation.
    fx.out.clear();
    fx.start(x, &phi, r, &pen);
    EXPECT_NEAR(phi, phiRef - dropped, 1e-14);
    // One message per bad slack, in index order, naming its position in the whole primal vector
    // rather than among the slacks.
    const std::string want = debug == 1 ? "ERROR: non-positive slack: " + std::to_string(zero) +
                                              ", 0 <formfc>\nERROR: non-positive slack: " +
                                              std::to_string(negative) + ", -0.25 <formfc>\n"
                                        : "";
    EXPECT_EQ(fx.out, want);
  }
}

TEST(BarrierValues, ProximalObjectiveWithoutItsReferencePointStopsWithMissingPart) {
  Fixture fx(kProx1);
  fx.b().proxRef = nullptr;
  std::vector<double> x = fx.point(), r(static_cast<size_t>(fx.b().nDual));
  double phi = 0, pen = 0, cv[3];
  Fixture::c(x.data(), cv);
  int32_t count = 0;
  // Calls the evaluator directly because start() does not hand back the return code. The body
  // would return 0, so -600 shows that the evaluation was abandoned before reaching that line.
  const int rc = runProtected(fx.ctx, [&] {
    formfcAtStart(fx.ctx, x.data(), cv, &pen, &phi, r.data(), 0.1, 1.0, fx.b().rowGap, &count);
    return 0;
  });
  EXPECT_EQ(rc, -600);
  EXPECT_NE(fx.out.find("ERROR: "), std::string::npos);
}
