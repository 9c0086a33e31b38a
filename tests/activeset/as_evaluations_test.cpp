// Active-set evaluations on the small problem of as_fixture.h: values, derivatives, Hessian and
// Hessian-vector products against the closed forms, and the failure paths.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "activeset/as_evaluations.h"
#include "activeset/merit_models.h"
#include "linalg/quasi_newton.h"
#include "as_fixture.h"

namespace {

using astest::Harness;

// Internal rows of the fixture's problem: c0 - 1 (equality), c1 + 1 (range, lower side),
// c2 - 0.5, 2 - c1 (the range's upper twin).
std::vector<double> expectedRows(const double *x) {
  // Rows 1 and 3 both come from c1, so they add up to the width of its range: c1 = 0.5 gives 1.5
  // and 1.5, and c1 = 2 gives 3 and 0.
  double c[3];
  astest::cons(x, c);
  return {c[0] - 1, c[1] + 1, c[2] - 0.5, 2 - c[1]};
}
// Internal Jacobian rows: grad c0, grad c1, grad c2, -grad c1.
std::vector<double> expectedJac(const double *x) {
  // J is stored by rows, so J[3 * i + j] is the derivative of c_i by x_j. The fourth row of the
  // result is the second with its sign changed, because that internal row is 2 - c1.
  double J[9];
  astest::jacDense(x, J);
  std::vector<double> out(12);
  for (int j = 0; j < 3; ++j) {
    out[j] = J[j];
    out[3 + j] = J[3 + j];
    out[6 + j] = J[6 + j];
    out[9 + j] = -J[3 + j];
  }
  return out;
}
// Host multipliers of the Lagrangian from internal ones (no marks): -y on lower and equality
// rows, +y on the upper twin; the split range's host multiplier is the sum of its two rows.
std::vector<double> hostLambda(const std::vector<double> &y) { return {-y[0], -y[1] + y[3], -y[2]}; }

// The closed-form counterpart of a Hessian-vector product. The multipliers must already be in the
// host's sign, so a caller that holds internal ones passes them through hostLambda first.
std::vector<double> hessTimes(const double *x, const std::vector<double> &lambda, const double *v) {
  double H[9];
  astest::hessDense(x, 1.0, lambda.data(), H);
  std::vector<double> out(3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i] += H[3 * i + j] * v[j];
  return out;
}

// Expands the coordinate triangle to a full symmetric matrix by rows. Adding instead of assigning
// lets entries at the same position accumulate, and the i != j test keeps a diagonal entry from
// being counted twice. An entry 4 at (1, 2) ends up at positions 5 and 7 of a 3 by 3 matrix.
std::vector<double> internalHessianDense(QBX_context *kc) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const int n = ip.nInternal;
  std::vector<double> H(static_cast<size_t>(n) * n, 0.0);
  for (int64_t k = 0; k < ip.nnzHInternal; ++k) {
    const int i = ip.hessIndexRowsInternal[k], j = ip.hessIndexColsInternal[k];
    H[static_cast<size_t>(i) * n + j] += ip.hessInternal[k];
    if (i != j) H[static_cast<size_t>(j) * n + i] += ip.hessInternal[k];
  }
  return H;
}

// The tolerance is absolute for small expected values and relative for large ones: with tol 1e-14
// an expected 99 allows 1e-12. A tol of 0 asks for equal values, and a NaN in either vector fails.
// The size check leaves only this helper when it fails, so the calling test goes on.
void expectNear(const std::vector<double> &a, const std::vector<double> &b, double tol, const char *what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], tol * (1 + fabs(b[k]))) << what << " entry " << k;
}

// The output needs four places although the host has three constraints, because the range on c1
// takes two internal rows.
TEST(ActiveSetEvaluations, TrialValuesInTheInternalForm) {
  Harness h;
  ASSERT_TRUE(h.ready);
  const double x[3] = {1.2, 0.3, 0.7};
  double f = 0;
  std::vector<double> c(4);
  ASSERT_EQ(h.call([&] { return evalFunctionsAtTrialAS(h.kc, x, &f, c.data()); }), 0);
  EXPECT_EQ(h.kc->eval.evalOk, 1);
  EXPECT_NEAR(f, astest::objF(x), 1e-14);
  expectNear(c, expectedRows(x), 1e-14, "rows");
}

TEST(ActiveSetEvaluations, UndefinedTrialPointOnlyRejectsTheStep) {
  struct Case {
    int code;
    int result;
  };
  // An evaluation failure is reported through evalOk = 0 with a result of 0, which leaves the
  // caller free to drop the step and go on. A callback failure makes the call itself return 1.
  const Case cases[] = {{QB_RC_EVALUATION_FAILURE, 0}, {QB_RC_CALLBACK_FAILURE, 1}};
  for (const Case &c : cases) {
    Harness h;
    ASSERT_TRUE(h.ready);
    h.model.valueCode = c.code;
    const double x[3] = {1.2, 0.3, 0.7};
    double f = 0;
    std::vector<double> cv(4);
    EXPECT_EQ(h.call([&] { return evalFunctionsAtTrialAS(h.kc, x, &f, cv.data()); }), c.result) << c.code;
    if (c.result == 0) {
      EXPECT_EQ(h.kc->eval.evalOk, 0);
    }
  }
}

TEST(ActiveSetEvaluations, FirstDerivativesInTheInternalForm) {
  Harness h;
  ASSERT_TRUE(h.ready);
  AS_state &s = h.s();
  const double x[3] = {-0.4, 1.1, 0.9};
  double gmax = 0;
  ASSERT_EQ(h.call([&] { return evalFirstDerivativesAS(h.kc, x, s.g, &gmax, s.jacValues); }), 0);
  double g[3];
  astest::gradF(x, g);
  expectNear(std::vector<double>(s.g, s.g + 3), std::vector<double>(g, g + 3), 1e-14, "gradient");
  // The third output is the largest absolute entry of the gradient, checked here against the
  // closed form.
  EXPECT_DOUBLE_EQ(gmax, fmax(fabs(g[0]), fmax(fabs(g[1]), fabs(g[2]))));
  // The Jacobian is compared as a dense matrix, so the test does not depend on the order in which
  // the sparse entries are stored.
  expectNear(astest::denseOf(4, 3, s.nnzJAS, s.jacRow, s.jacCol, s.jacValues), expectedJac(x), 1e-14, "Jacobian");
  EXPECT_EQ(h.kc->returnCode, 0);
}

TEST(ActiveSetEvaluations, UndefinedDerivativeElementsEndTheSolve) {
  struct Case {
    int gradNaN, jacNaN;
    std::vector<std::string> texts;
  };
  // An index of -1 leaves that derivative intact. The last case spoils both, and expects both
  // messages: a bad gradient entry must not end the check before the Jacobian has been looked at.
  const Case cases[] = {
      {1, -1,
       {"\nERROR: Objective gradient element objGrad[1]\n", "       is undefined at the current point.\n",
        "       No further progress can be made.\n"}},
      {-1, 3, {"\nERROR: Jacobian element jac[", " corresponding to\n", "       Row Index    ", " Column Index  "}},
      {0, 2, {"objGrad[0]", "\nERROR: Jacobian element jac["}},  // both checks report
  };
  for (const Case &c : cases) {
    Harness h;
    ASSERT_TRUE(h.ready);
    AS_state &s = h.s();
    h.model.gradNaN = c.gradNaN;
    h.model.jacNaN = c.jacNaN;
    // Clearing the output first makes sure that the texts found below come from this call and not
    // from the set-up.
    h.out.clear();
    const double x[3] = {-0.4, 1.1, 0.9};
    double gmax = 0;
    int code = 0;  // the protected call stores the result 1 on the way out: read the code inside
    EXPECT_EQ(h.call([&] {
                const int r = evalFirstDerivativesAS(h.kc, x, s.g, &gmax, s.jacValues);
                code = h.kc->returnCode;
                return r;
              }),
              1);
    EXPECT_EQ(code, QB_RC_EVALUATION_FAILURE);
    EXPECT_EQ(h.kc->solveState, 5);
    for (const std::string &t : c.texts) EXPECT_NE(h.out.find(t), std::string::npos) << t << "\n" << h.out;
  }
}

// Unlike evalFirstDerivativesAS, the conversion works on values already held in the internal
// problem, so the bad entry is written into those arrays and not asked of the model. NaN and
// infinity must both be refused, and here the failure code itself is the result, not 1.
TEST(ActiveSetEvaluations, StartDerivativesMustBeFinite) {
  struct Case {
    bool gradient;
    const char *text;
  };
  const Case cases[] = {{true, "\nERROR: Objective gradient undefined at current point.\n"},
                        {false, "\nERROR: Jacobian undefined at current point.\n"}};
  for (const Case &c : cases) {
    Harness h;
    ASSERT_TRUE(h.ready);
    AS_state &s = h.s();
    if (c.gradient)
      h.ip().objGradInternal[2] = NAN;
    else
      h.ip().jacInternal[4] = INFINITY;
    double gmax = 0;
    h.out.clear();
    EXPECT_EQ(h.call([&] { return convertStartDerivativesAS(h.kc, s.x, s.g, &gmax, s.jacValues); }),
              QB_RC_EVALUATION_FAILURE);
    EXPECT_NE(h.out.find(c.text), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("       No further progress can be made.\n"), std::string::npos);
  }
  // The counterpart with untouched values: a new harness is needed because the ones above had an
  // entry overwritten. The conversion must also produce the negated twin row of the range.
  Harness h;
  ASSERT_TRUE(h.ready);
  AS_state &s = h.s();
  double gmax = 0;
  ASSERT_EQ(h.call([&] { return convertStartDerivativesAS(h.kc, s.x, s.g, &gmax, s.jacValues); }), 0);
  expectNear(astest::denseOf(4, 3, s.nnzJAS, s.jacRow, s.jacCol, s.jacValues), expectedJac(s.x), 1e-14, "Jacobian");
}

TEST(ActiveSetEvaluations, AnLPIsDifferentiatedOnce) {
  Harness h;
  ASSERT_TRUE(h.ready);
  AS_state &s = h.s();
  h.kc->isLP = 1;
  // With the count of gradient evaluations back at zero, the call at x1 is the first one and has
  // to reach the model. The second call, at x2, must then return without a new request and leave
  // s.g as it was.
  h.kc->numGAEvals = 0;
  const double x1[3] = {-0.4, 1.1, 0.9}, x2[3] = {2.0, -1.0, 0.5};
  double gmax = 0;
  const int before = h.model.gradRequests;
  ASSERT_EQ(h.call([&] { return evalFirstDerivativesAS(h.kc, x1, s.g, &gmax, s.jacValues); }), 0);
  EXPECT_EQ(h.model.gradRequests, before + 1);
  ASSERT_EQ(h.call([&] { return evalFirstDerivativesAS(h.kc, x2, s.g, &gmax, s.jacValues); }), 0);
  EXPECT_EQ(h.model.gradRequests, before + 1);
  double g[3];
  astest::gradF(x1, g);  // the first point's values stay
  expectNear(std::vector<double>(s.g, s.g + 3), std::vector<double>(g, g + 3), 1e-14, "gradient");
}

TEST(ActiveSetEvaluations, HessianWithInternalMultipliers) {
  Harness h;
  ASSERT_TRUE(h.ready);
  const double x[3] = {0.3, -0.7, 1.4};
  // Traced through hostLambda, these give -0.5 for c0, -2 + 0.25 = -1.75 for c1 and -1.5 for c2.
  // The last three entries do not belong to constraint rows and must not show up in the host's
  // multipliers.
  const std::vector<double> y = {0.5, 2.0, 1.5, 0.25, 0, 0, 0};
  ASSERT_EQ(h.call([&] { return evalHessianAS(h.kc, 0, EVALH, x, y.data()); }), 0);
  const std::vector<double> lambda = hostLambda(y);
  expectNear(h.model.lastLambda, lambda, 1e-15, "host multipliers");
  double H[9];
  astest::hessDense(x, 1.0, lambda.data(), H);
  expectNear(internalHessianDense(h.kc), std::vector<double>(H, H + 9), 1e-14, "Hessian");
}

TEST(ActiveSetEvaluations, UndefinedHessianEntryBecomesZero) {
  Harness h;
  ASSERT_TRUE(h.ready);
  h.kc->outlev = 4;
  h.model.hessNaN = 1;  // the (0, 2) entry of the callback's pattern
  const double x[3] = {0.3, -0.7, 1.4};
  const std::vector<double> y = {0.5, 2.0, 1.5, 0.25, 0, 0, 0};
  h.out.clear();
  ASSERT_EQ(h.call([&] { return evalHessianAS(h.kc, 0, EVALH, x, y.data()); }), 0);
  double H[9];
  astest::hessDense(x, 1.0, hostLambda(y).data(), H);
  // Entry (0, 2) of the symmetric matrix sits at 0 * 3 + 2 = 2 and its mirror at 2 * 3 + 0 = 6.
  // Both must be zero, while the other entries keep their values.
  H[2] = H[6] = 0.0;
  expectNear(internalHessianDense(h.kc), std::vector<double>(H, H + 9), 1e-14, "Hessian");
  EXPECT_NE(h.out.find("\nWARNING: Hessian element hess["), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("       Setting this Hessian component to 0.\n"), std::string::npos) << h.out;
}

TEST(ActiveSetEvaluations, FirstSQPHessianGivesOneSidedRowsUnitMultipliers) {
  struct Case {
    int iteration;
    int hostGaveMultipliers;
    std::vector<double> lambda;
  };
  // y = 0: the lower-only rows (c1's lower side, c2) get -1, the upper twin +1; c1's host
  // multiplier is the sum of its two rows.
  const Case cases[] = {{0, 0, {0, 0, -1}}, {0, 1, {0, 0, 0}}, {1, 0, {0, 0, 0}}};
  for (const Case &c : cases) {
    Harness h;
    ASSERT_TRUE(h.ready);
    AS_state &s = h.s();
    // The unit multipliers need both conditions, iteration 0 and no multipliers from the host. The
    // second and third cases each break one of them and expect the zeros to be passed on
    // unchanged.
    s.iters = c.iteration;
    s.hostInitLambdaGiven = c.hostGaveMultipliers;
    const std::vector<double> y(7, 0.0);
    ASSERT_EQ(h.call([&] { return evalHessianAS(h.kc, 1, EVALH, s.x, y.data()); }), 0);
    expectNear(h.model.lastLambda, c.lambda, 0, "host multipliers");
  }
}

TEST(ActiveSetEvaluations, RepeatedPassesDoNotEvaluateTheHessian) {
  struct Case {
    const char *what;
    void (*set)(QBX_context *);
  };
  // Each case sets a single condition that is enough by itself to skip the evaluation. The call
  // still has to return 0, since a skipped Hessian is not a failure.
  const Case cases[] = {
      {"LP", [](QBX_context *kc) { kc->isLP = 1; }},
      {"second LP of the iteration", [](QBX_context *kc) { kc->activeSet.lpSolvesIter = 2; }},
      {"second model gradient", [](QBX_context *kc) { kc->activeSet.modelGradsIter = 2; }},
      {"SQP iteration", [](QBX_context *kc) { kc->activeSet.sqpIter = 1; }},
  };
  for (const Case &c : cases) {
    Harness h;
    ASSERT_TRUE(h.ready);
    c.set(h.kc);
    const std::vector<double> y(7, 1.0);
    // Taken after the set-up, so requests made while the harness was being built do not count.
    const int before = h.model.hessRequests;
    ASSERT_EQ(h.call([&] { return evalHessianAS(h.kc, 0, EVALH, h.s().x, y.data()); }), 0) << c.what;
    EXPECT_EQ(h.model.hessRequests, before) << c.what;
  }
}

TEST(ActiveSetEvaluations, HessianVectorProductsAgreeWithTheClosedForm) {
  const double x[3] = {0.3, -0.7, 1.4};
  const double v[3] = {0.25, -1.0, 2.0};
  const std::vector<double> y = {0.5, 2.0, 1.5, 0.25, 0, 0, 0};
  const std::vector<double> expected = hessTimes(x, hostLambda(y), v);
  struct Case {
    int hessopt;
    double tol;
  };
  // Option 1 multiplies with the stored Hessian, 5 asks the model for the product, and 4 takes
  // differences of gradients, which is why its tolerance is much wider.
  const Case cases[] = {{1, 1e-14}, {5, 1e-14}, {4, 1e-5}};
  for (const Case &c : cases) {
    Harness h(c.hessopt);
    ASSERT_TRUE(h.ready);
    AS_state &s = h.s();
    QBX_internalProblem &ip = h.ip();
    // The fill value 99 makes an output entry that was never written fail the comparison.
    std::vector<double> Hv(3, 99.0);
    const int rc = h.call([&] {
      double gmax = 0;
      // The order matters: the difference quotient needs the derivatives at x as its base, and the
      // stored product reads the Hessian values that evalHessianAS leaves in the internal problem.
      if (evalFirstDerivativesAS(h.kc, x, s.g, &gmax, s.jacValues) != 0) return 1;
      if (evalHessianAS(h.kc, 0, EVALH, x, y.data()) != 0) return 1;
      return evalHessVecProduct(h.kc, EVALHV, 3, ip.nnzHInternal, ip.hessInternal, ip.hessIndexRowsInternal,
                                ip.hessRowStartInternal, ip.hessIndexColsInternal, x, y.data(), v, Hv.data());
    });
    ASSERT_EQ(rc, 0) << "hessopt " << c.hessopt << "\n" << h.out;
    expectNear(Hv, expected, c.tol, c.hessopt == 4 ? "finite differences" : "product");
    if (c.hessopt == 4) {
      // the point's own derivatives are back in place after the perturbed evaluation
      double g[3];
      astest::gradF(x, g);
      expectNear(std::vector<double>(ip.objGradInternal, ip.objGradInternal + 3), std::vector<double>(g, g + 3),
                 1e-14, "gradient after the product");
    }
    if (c.hessopt == 5) {
      EXPECT_GT(h.model.productRequests, 0);
    }
  }
}

// Gradient of the Lagrangian f + sum l_i c_i of the fixture's problem.
std::vector<double> lagrangianGradient(const double *x, const std::vector<double> &lambda) {
  double g[3], J[9];
  astest::gradF(x, g);
  astest::jacDense(x, J);
  std::vector<double> out(g, g + 3);
  // Adds the transposed Jacobian times lambda, one constraint row at a time. The multipliers are
  // expected in the host's sign.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[j] += lambda[i] * J[3 * i + j];
  return out;
}

// The quasi-Newton matrix learns from accepted steps only: after the step x0 -> x1 it meets the
// secant condition B s = y with y the change of the Lagrangian gradient between x0 and x1; a
// pass at x1 after a rejected trial step leaves it as it was; the next accepted step x1 -> x2
// gives it that step's secant condition.
TEST(ActiveSetEvaluations, QuasiNewtonPairsAreTheAcceptedStepsAndTheirGradientChange) {
  const double x0[3] = {1.5, -0.5, 2.0}, x1[3] = {1.2, -0.3, 1.7}, x2[3] = {1.0, -0.35, 1.55};
  const double rejected[3] = {0.4, 0.9, -0.8};
  const std::vector<double> y = {0.5, 2.0, 1.5, 0.25, 0, 0, 0};
  const std::vector<double> lambda = hostLambda(y);
  for (const int hessopt : {2, 3, 6}) {
    SCOPED_TRACE("hessopt " + std::to_string(hessopt));
    Harness h(hessopt);
    ASSERT_TRUE(h.ready);
    AS_state &s = h.s();
    QBX_internalProblem &ip = h.ip();
    // B v for the three unit vectors and s, through the product the steps use.
    auto product = [&](const double *v) {
      // The point passed stays x1 even after the step to x2. That is fine for a quasi-Newton run,
      // where the product comes from the approximation and not from the second derivatives at a
      // point.
      std::vector<double> Hv(3, 0.0);
      EXPECT_EQ(h.call([&] {
                  return evalHessVecProduct(h.kc, EVALHV, 3, ip.nnzHInternal, ip.hessInternal,
                                            ip.hessIndexRowsInternal, ip.hessRowStartInternal,
                                            ip.hessIndexColsInternal, x1, y.data(), v, Hv.data());
                }),
                0);
      return Hv;
    };
    // Rebuilds the approximation column by column from products with unit vectors, so the same
    // comparison works whether or not the option keeps a dense matrix.
    auto matrix = [&]() {
      std::vector<double> B;
      for (int j = 0; j < 3; ++j) {
        double e[3] = {0, 0, 0};
        e[j] = 1;
        const std::vector<double> col = product(e);
        B.insert(B.end(), col.begin(), col.end());
      }
      return B;
    };
    // The start point x0 and iteration 0: the approximation starts afresh.
    ASSERT_EQ(h.call([&] {
                // what the solve set-up and the active-set start-up do for a quasi-Newton run
                allocQuasiNewtonState(h.kc, &h.kc->qnState, hessopt, ip.nInternal, ip.nnzJInternal, h.kc->lmsize);
                s.keepGradCopies = 1;
                // Options 2 and 3 need room for the matrix values; option 6 goes without this
                // array.
                if (hessopt != 6 && ip.hessInternal == nullptr && ip.nnzHInternal > 0)
                  allocDoubleArray(h.kc, &ip.hessInternal, static_cast<uint64_t>(ip.nnzHInternal));
                double gmax = 0;
                if (evalFirstDerivativesAS(h.kc, x0, s.g, &gmax, s.jacValues) != 0) return 1;
                // The gradients at x0 must be kept before the derivatives at x1 overwrite s.g and
                // s.jacValues, otherwise the first pair would have no starting gradient.
                keepQuasiNewtonGradientsAS(h.kc);
                s.iters = 0;
                return evalHessianAS(h.kc, 0, EVALH, x0, y.data());
              }),
              0)
        << h.out;
    // Accepted steps x0 -> x1 and, after a rejected trial at x1, x1 -> x2.
    auto accept = [&](const double *from, const double *to) {
      // The accepted step is the s of the secant pair; for x0 -> x1 it is (-0.3, 0.2, -0.3). It
      // has to be in place before the update and is used again in the check below.
      for (int j = 0; j < 3; ++j) {
        s.xTrial[j] = to[j];
        s.dTrial[j] = to[j] - from[j];
      }
      ASSERT_EQ(h.call([&] {
                  double gmax = 0;
                  if (evalFirstDerivativesAS(h.kc, to, s.g, &gmax, s.jacValues) != 0) return 1;
                  acceptTrialPointAS(h.kc, nullptr);
                  // Without this the next pass would still count as iteration 0 and start the
                  // approximation afresh instead of updating it.
                  s.iters += 1;
                  return evalHessianAS(h.kc, 0, EVALH, to, y.data());
                }),
                0)
          << h.out;
      const std::vector<double> gTo = lagrangianGradient(to, lambda), gFrom = lagrangianGradient(from, lambda);
      std::vector<double> change(3);
      // Both gradients use the same multipliers, so the difference reflects the move between the
      // points and no change of multipliers.
      for (int j = 0; j < 3; ++j) change[j] = gTo[j] - gFrom[j];
      expectNear(product(s.dTrial), change, 1e-10, "secant condition");
    };
    accept(x0, x1);
    const std::vector<double> before = matrix();
    // A different step is left in dTrial on purpose: an update that ignored the rejection would
    // pick it up and change the matrix. The tolerance 0 below asks for identical entries.
    for (int j = 0; j < 3; ++j) s.dTrial[j] = rejected[j];
    s.lastStepAccepted = 0;
    ASSERT_EQ(h.call([&] { return evalHessianAS(h.kc, 0, EVALH, x1, y.data()); }), 0);
    expectNear(matrix(), before, 0.0, "matrix after the rejected step");
    accept(x1, x2);
  }
}

TEST(ActiveSetEvaluations, UndefinedPerturbedGradientEndsTheProduct) {
  Harness h(4);
  ASSERT_TRUE(h.ready);
  AS_state &s = h.s();
  const double x[3] = {0.3, -0.7, 1.4}, v[3] = {1, 0, 0};
  const std::vector<double> y(7, 0.0);
  std::vector<double> Hv(3);
  double gmax = 0;
  ASSERT_EQ(h.call([&] { return evalFirstDerivativesAS(h.kc, x, s.g, &gmax, s.jacValues); }), 0);
  // Set only after the derivatives at x were evaluated, so the failure can come only from the
  // perturbed evaluation inside the product. The Hessian arguments are null because differences of
  // gradients do not read a stored Hessian.
  h.model.gradNaN = 2;
  h.out.clear();
  int code = 0;
  EXPECT_EQ(h.call([&] {
              const int r = evalHessVecProduct(h.kc, EVALHV, 3, 0, nullptr, nullptr, nullptr, nullptr, x, y.data(),
                                               v, Hv.data());
              code = h.kc->returnCode;
              return r;
            }),
            1);
  EXPECT_EQ(code, QB_RC_EVALUATION_FAILURE);
  EXPECT_EQ(h.kc->solveState, 5);
  EXPECT_NE(h.out.find("ERROR: Objective gradient element objGrad[2] undefined at perturbed point.\n"),
            std::string::npos)
      << h.out;
}

TEST(ActiveSetEvaluations, StoredProductAddsComplementarityCurvature) {
  Harness h(1);
  ASSERT_TRUE(h.ready);
  QBX_internalProblem &ip = h.ip();
  // One pair (0, 2) whose row is the last internal row (multiplier y[mAS - 1]).
  int32_t a = 0, b = 2;
  ip.internalComps1 = &a;
  ip.internalComps2 = &b;
  ip.internalCompCount = 1;
  const std::vector<double> y = {0, 0, 0, 3.0, 0, 0, 0};
  const double v[3] = {1.0, 5.0, -2.0};
  // H = [[1, 0], [0, 0], ...] as a coordinate triangle: H00 = 1, H12 = 4
  const int32_t rows[2] = {0, 1}, cols[2] = {0, 2};
  // The entry 4 at (1, 2) is stored once but acts on both sides of the diagonal: it adds 4 * v[2]
  // to row 1 and 4 * v[1] to row 2.
  const double vals[2] = {1.0, 4.0};
  std::vector<double> Hv(3);
  multiplyStoredHessian(h.kc, 3, 2, vals, rows, nullptr, cols, y.data(), v, Hv.data());
  // The internal problem must let go of a and b before the harness is torn down, because they are
  // local variables and not memory it may release.
  ip.internalComps1 = ip.internalComps2 = nullptr;
  ip.internalCompCount = 0;
  // H v = (1, 4 * -2, 4 * 5) plus mu (v2, 0, v0) = 3 (-2, 0, 1)
  EXPECT_EQ(Hv, (std::vector<double>{1 - 6, -8, 20 + 3}));
}

}  // namespace
