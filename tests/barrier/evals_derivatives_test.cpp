// Derivative evaluation of the barrier: undefined host derivatives are reported with their exact
// texts and -502, an LP is evaluated once per solve, the gradient-only call, the start-up form,
// the dense QR of the Jacobian for the dense linear solver against a dense reconstruction, and
// the J^T lambda product kept for the iterate.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "barrier/barrier_jacobian.h"
#include "barrier/barrier_values.h"
#include "evals_fixture.h"
#include "linalg/sparse.h"

using evalstest::Harness;

namespace {

int derivatives(Harness &h, const double *x, std::vector<double> &g, bool withJacobian = true) {
  g.assign(static_cast<size_t>(h.b().nPrimal), 0.0);
  double gmax = 0.0;
  int rc = -1;
  h.call([&] {
    rc = barrierDerivatives(h.kc, x, g.data(), &gmax, withJacobian ? h.b().jacValues : nullptr,
                            withJacobian ? h.b().jacRowNorms : nullptr);
    return 0;
  });
  return rc;
}

// Merged position of the host Jacobian entry (row, col).
int mergedPosition(QBX_context *kc, int row, int col) {
  for (int64_t k = 0; k < kc->nnzJ; ++k)
    if (kc->jacIndexCons[k] == row && kc->jacIndexVars[k] == col) return static_cast<int>(k);
  return -1;
}

// min x0 + 2 x1 - x2  s.t.  x0 + x1 + x2 <= 4,  x0 - x1 >= -1,  x1 + 3 x2 = 2,  0 <= x <= 3
qbtest::TestProblem smallLp() {
  qbtest::TestProblem p;
  p.name = "LP3";
  p.cls = qbtest::ProblemClass::Inequalities;
  p.n = 3;
  p.m = 3;
  p.xl = {0, 0, 0};
  p.xu = {3, 3, 3};
  p.cl = {-qbtest::kInf, -1, 2};
  p.cu = {4, qbtest::kInf, 2};
  p.x0 = {0.5, 0.5, 0.5};
  p.jacRows = {0, 0, 0, 1, 1, 2, 2};
  p.jacCols = {0, 1, 2, 0, 1, 1, 2};
  p.hessRows = {0};
  p.hessCols = {0};
  p.objective = [](const qbtest::TestProblem &, const double *x) { return x[0] + 2 * x[1] - x[2]; };
  p.gradient = [](const qbtest::TestProblem &, const double *, double *g) {
    g[0] = 1;
    g[1] = 2;
    g[2] = -1;
  };
  p.constraints = [](const qbtest::TestProblem &, const double *x, double *c) {
    c[0] = x[0] + x[1] + x[2];
    c[1] = x[0] - x[1];
    c[2] = x[1] + 3 * x[2];
  };
  p.jacobian = [](const qbtest::TestProblem &, const double *, double *v) {
    const double a[] = {1, 1, 1, 1, -1, 1, 3};
    for (int k = 0; k < 7; ++k) v[k] = a[k];
  };
  p.hessian = [](const qbtest::TestProblem &, const double *, double, const double *, double *v) { v[0] = 0; };
  return p;
}

}  // namespace

TEST(BarrierDerivatives, UndefinedObjectiveGradientEntryIsReportedWithItsIndex) {
  Harness h(qbtest::hockSchittkowski("HS71"));
  ASSERT_TRUE(h.ready) << h.out;
  h.model.gradNaN = 2;
  h.out.clear();
  std::vector<double> g;
  EXPECT_EQ(derivatives(h, h.b().barX, g), 1);
  EXPECT_EQ(h.kc->returnCode, -502);
  EXPECT_EQ(h.out,
            "\nERROR: Objective gradient element objGrad[2]\n"
            "       is undefined at the current point.\n"
            "       No further progress can be made.\n");
}

TEST(BarrierDerivatives, UndefinedJacobianEntryNamesItsRowAndColumn) {
  const qbtest::TestProblem &p = qbtest::hockSchittkowski("HS71");
  const long bad = 5;  // callback position of an entry of the second row
  struct Case {
    bool names;
    std::string rowText, colText;
  };
  const int row = p.jacRows[bad], col = p.jacCols[bad];
  char rowIdx[64], colIdx[64];
  snprintf(rowIdx, sizeof rowIdx, "       Row Index    %8d,", row);
  snprintf(colIdx, sizeof colIdx, " Column Index  %8d,\n", col);
  char rowName[64], colName[64];
  snprintf(rowName, sizeof rowName, "       Row Index    %15s,", row == 0 ? "prodcon" : "sumsq");
  snprintf(colName, sizeof colName, " Column Index  %15s,\n", (std::string("var") + char('a' + col)).c_str());
  for (const Case &c : {Case{false, rowIdx, colIdx}, Case{true, rowName, colName}}) {
    SCOPED_TRACE(c.names);
    Harness h(p, 2, [&](QBX_context *kc) {
      if (!c.names) return;
      const char *xn[] = {"vara", "varb", "varc", "vard"};
      const char *cn[] = {"prodcon", "sumsq"};
      EXPECT_EQ(QB_set_var_names_all(kc, xn), 0);
      EXPECT_EQ(QB_set_con_names_all(kc, cn), 0);
    });
    ASSERT_TRUE(h.ready) << h.out;
    h.model.jacNaN = bad;
    h.out.clear();
    std::vector<double> g;
    EXPECT_EQ(derivatives(h, h.b().barX, g), 1);
    EXPECT_EQ(h.kc->returnCode, -502);
    char head[80];
    snprintf(head, sizeof head, "\nERROR: Jacobian element jac[%d] corresponding to\n", mergedPosition(h.kc, row, col));
    EXPECT_EQ(h.out, std::string(head) + c.rowText + c.colText +
                         "       is undefined at the current point.\n"
                         "       No further progress can be made.\n");
  }
}

TEST(BarrierDerivatives, BothUndefinedEntriesAreReportedOnceEachAndNothingWithoutOutput) {
  for (int outlev : {1, 0}) {
    Harness h(qbtest::hockSchittkowski("HS71"));
    ASSERT_TRUE(h.ready) << h.out;
    h.model.gradNaN = 0;
    h.model.jacNaN = 1;
    h.kc->outlev = outlev;
    h.out.clear();
    std::vector<double> g;
    EXPECT_EQ(derivatives(h, h.b().barX, g), 1);
    EXPECT_EQ(h.kc->returnCode, -502);
    if (outlev == 0) {
      EXPECT_EQ(h.out, "");
      continue;
    }
    auto count = [&](const std::string &s) {
      size_t n = 0;
      for (size_t at = h.out.find(s); at != std::string::npos; at = h.out.find(s, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("ERROR: Objective gradient element objGrad[0]\n"), 1u);
    EXPECT_EQ(count("ERROR: Jacobian element jac["), 1u);
    EXPECT_EQ(count("No further progress can be made.\n"), 2u);
  }
}

TEST(BarrierDerivatives, LpIsEvaluatedOnceAndKeepsItsConstantDerivatives) {
  qbtest::TestProblem lp = smallLp();
  Harness h(lp);
  ASSERT_TRUE(h.ready) << h.out;
  h.kc->isLP = 1;  // as the solve set-up classifies this model
  const int afterStart = h.model.gradRequests;
  const int gaAfterStart = h.kc->numGAEvals;
  ASSERT_EQ(afterStart, 1);
  BAR_iterate &b = h.b();
  std::vector<double> x(b.barX, b.barX + b.nPrimal), g1, g2;
  ASSERT_EQ(derivatives(h, x.data(), g1), 0);
  const std::vector<double> J1 = evalstest::denseOf(b, b.jacValues);
  x[0] = 2.5;
  x[2] = 0.1;
  for (int i = b.nBarVars; i < b.nPrimal; ++i) x[i] *= 1.7;
  ASSERT_EQ(derivatives(h, x.data(), g2), 0);
  EXPECT_EQ(h.model.gradRequests, afterStart);
  EXPECT_EQ(h.kc->numGAEvals, gaAfterStart);
  // the variable part is the constant gradient and Jacobian; slack columns follow the new point
  const std::vector<double> J2 = evalstest::denseOf(b, b.jacValues);
  const double want[] = {1, 2, -1};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g2[i], want[i]);
  for (int r = 0; r < b.nDual; ++r)
    for (int c = 0; c < b.nBarVars; ++c) EXPECT_EQ(J2[r * b.nPrimal + c], J1[r * b.nPrimal + c]);
  for (int r = b.nEqRows; r < b.nEqRows + b.nIneqRows; ++r) {
    const int col = b.nBarVars + r - b.nEqRows;
    EXPECT_EQ(J2[r * b.nPrimal + col], -x[col]);
  }

  // a nonlinear model asks again at every call
  Harness nl(qbtest::hockSchittkowski("HS71"));
  ASSERT_TRUE(nl.ready);
  const int before = nl.model.gradRequests;
  ASSERT_EQ(derivatives(nl, nl.b().barX, g1), 0);
  ASSERT_EQ(derivatives(nl, nl.b().barX, g1), 0);
  EXPECT_EQ(nl.model.gradRequests, before + 2);
}

// Within a run, later calls form only the slack entries and their rows' norms when every other
// entry is constant (an LP's derivatives in place; a model without rows, whose barrier rows are
// its bounds): at every point these must be the bits a full walk of the layout gives.
TEST(BarrierDerivatives, SlackUpdateGivesTheBitsOfAFullWalk) {
  const struct {
    const char *what;
    qbtest::TestProblem problem;
    bool lp;
  } models[] = {{"LP", smallLp(), true}, {"bounds only", qbtest::boundedQuarticChain(12), false}};
  for (const auto &model : models) {
    Harness h(model.problem);
    ASSERT_TRUE(h.ready) << model.what << ": " << h.out;
    if (model.lp) h.kc->isLP = 1;
    BAR_iterate &b = h.b();
    std::vector<double> x(b.barX, b.barX + b.nPrimal), g;
    ASSERT_EQ(derivatives(h, x.data(), g), 0);  // the first call walks and keeps the row sums
    ASSERT_EQ(b.lpJacSlackSumsKept, 1) << model.what;
    const size_t nnz = static_cast<size_t>(b.nnzBarJac), nD = static_cast<size_t>(b.nDual);
    const struct {
      double slackFactor, x0;
    } points[] = {{1.7, 2.5}, {1e-9, 0.0}, {3.1e5, 1.25}, {0.3, -0.75}};
    for (const auto &pt : points) {
      x[0] = pt.x0;
      for (int i = b.nBarVars; i < b.nPrimal; ++i) x[i] = (b.barX[i] + 0.1 * i) * pt.slackFactor;
      ASSERT_EQ(derivatives(h, x.data(), g), 0);
      const std::vector<double> fastJ(b.jacValues, b.jacValues + nnz), fastN(b.jacRowNorms, b.jacRowNorms + nD);
      b.lpJacSlackSumsKept = 0;  // the next call walks the whole layout again
      ASSERT_EQ(derivatives(h, x.data(), g), 0);
      EXPECT_EQ(memcmp(fastJ.data(), b.jacValues, nnz * sizeof(double)), 0)
          << model.what << ", slack factor " << pt.slackFactor;
      EXPECT_EQ(memcmp(fastN.data(), b.jacRowNorms, nD * sizeof(double)), 0)
          << model.what << ", slack factor " << pt.slackFactor;
    }
  }
}

TEST(BarrierDerivatives, LpIsEvaluatedOnceEvenWhenTheEvaluationIsNotCounted) {
  // The model's own linear structure is evaluated without advancing the gradient counter; the
  // constant derivatives of an LP must still be reused after the first evaluation of the run.
  Harness h(smallLp());
  ASSERT_TRUE(h.ready) << h.out;
  h.kc->isLP = 1;
  h.kc->numGAEvals = 0;  // as after an uncounted start evaluation
  BAR_iterate &b = h.b();
  std::vector<double> x(b.barX, b.barX + b.nPrimal), g1, g2, g3;
  const int before = h.model.gradRequests;
  ASSERT_EQ(derivatives(h, x.data(), g1), 0);
  EXPECT_EQ(h.model.gradRequests, before + 1);  // the first call of the run evaluates
  h.kc->numGAEvals = 0;
  const std::vector<double> J1 = evalstest::denseOf(b, b.jacValues);
  x[0] = 2.5;
  x[1] = 0.25;
  ASSERT_EQ(derivatives(h, x.data(), g2), 0);
  ASSERT_EQ(derivatives(h, x.data(), g3), 0);
  EXPECT_EQ(h.model.gradRequests, before + 1);
  const std::vector<double> J2 = evalstest::denseOf(b, b.jacValues);
  const double want[] = {1, 2, -1};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g3[i], want[i]);
  for (int r = 0; r < b.nDual; ++r)
    for (int c = 0; c < b.nBarVars; ++c) EXPECT_EQ(J2[r * b.nPrimal + c], J1[r * b.nPrimal + c]);
}

TEST(BarrierDerivatives, GradientOnlyCallLeavesTheJacobianAlone) {
  Harness h(qbtest::hockSchittkowski("HS71"));
  ASSERT_TRUE(h.ready);
  BAR_iterate &b = h.b();
  for (int64_t t = 0; t < b.nnzBarJac; ++t) b.jacValues[t] = 12345.0;
  std::vector<double> g;
  ASSERT_EQ(derivatives(h, b.barX, g, false), 0);
  for (int64_t t = 0; t < b.nnzBarJac; ++t) EXPECT_EQ(b.jacValues[t], 12345.0);
  std::vector<double> gh(4);
  const qbtest::TestProblem &p = h.model.p;
  std::vector<double> xh(b.barX, b.barX + 4);
  p.gradient(p, xh.data(), gh.data());
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(g[i], gh[i]);
  for (int i = 4; i < b.nPrimal; ++i) EXPECT_EQ(g[i], -b.barrierMu);
}

TEST(BarrierDerivatives, StartFormRefusesUndefinedValuesWithoutTouchingTheReturnCode) {
  Harness h(qbtest::hockSchittkowski("HS71"));
  ASSERT_TRUE(h.ready);
  BAR_iterate &b = h.b();
  QBX_internalProblem &ip = h.ip();
  struct Case {
    bool badGrad;
    const char *text;
  } cases[] = {{true, "\nERROR: Objective gradient undefined at current point.\n"},
               {false, "\nERROR: Jacobian undefined at current point.\n"}};
  for (const Case &c : cases) {
    std::vector<double> grad(ip.objGradInternal, ip.objGradInternal + ip.nInternal);
    std::vector<double> jac(ip.jacInternal, ip.jacInternal + ip.nnzJInternal);
    (c.badGrad ? grad[1] : jac[3]) = INFINITY;
    std::vector<double> g(static_cast<size_t>(b.nPrimal));
    double gmax = 0.0;
    h.kc->returnCode = 7;
    h.out.clear();
    int rc = 0;
    h.call([&] {
      rc = barrierDerivativesAtStart(h.kc, b.barX, grad.data(), jac.data(), g.data(), b.jacValues, 0.5, &gmax);
      return 0;
    });
    EXPECT_EQ(rc, -502);
    EXPECT_EQ(h.kc->returnCode, 7);
    EXPECT_EQ(h.out, std::string(c.text) + "       No further progress can be made.\n");
  }
  // finite values: the barrier parameter given is the one used on the slacks
  std::vector<double> g(static_cast<size_t>(b.nPrimal));
  double gmax = 0.0;
  int rc = -1;
  h.call([&] {
    rc = barrierDerivativesAtStart(h.kc, b.barX, ip.objGradInternal, ip.jacInternal, g.data(), b.jacValues, 0.5, &gmax);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  for (int i = b.nBarVars; i < b.nPrimal; ++i) EXPECT_EQ(g[i], -0.5);
}

TEST(BarrierDerivatives, DenseQrFactorsTheTransposedJacobian) {
  for (const char *name : {"HS71", "HS21", "HS6"}) {
    SCOPED_TRACE(name);
    Harness h(qbtest::hockSchittkowski(name), 3);
    ASSERT_TRUE(h.ready) << h.out;
    BAR_iterate &b = h.b();
    std::vector<double> g;
    ASSERT_EQ(derivatives(h, b.barX, g), 0);
    const int nP = b.nPrimal, nD = b.nDual, r = b.qrRank;
    const std::vector<double> J = evalstest::denseOf(b, b.jacValues);
    EXPECT_EQ(r, nD);  // these Jacobians have full row rank at the start point
    // Q orthogonal
    const double *Q = b.qrY;
    for (int i = 0; i < nP; ++i)
      for (int j = 0; j < nP; ++j) {
        double s = 0.0;
        for (int k = 0; k < nP; ++k) s += Q[i * nP + k] * Q[j * nP + k];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
      }
    // J^T P = Y R
    for (int c = 0; c < r; ++c) {
      const int col = b.qrPivots[c] - 1;
      for (int i = 0; i < nP; ++i) {
        double s = 0.0;
        for (int k = 0; k <= c; ++k) s += Q[k * nP + i] * b.qrR[c * nP + k];
        EXPECT_NEAR(s, J[col * nP + i], 1e-12 * (1.0 + fabs(J[col * nP + i])));
      }
    }
    // Z spans the null space of J
    EXPECT_EQ(b.qrZ, b.qrY + static_cast<int64_t>(r) * nP);
    for (int z = 0; z < nP - r; ++z)
      for (int row = 0; row < nD; ++row) {
        double s = 0.0;
        for (int i = 0; i < nP; ++i) s += J[row * nP + i] * b.qrZ[z * nP + i];
        EXPECT_NEAR(s, 0.0, 1e-11);
      }
  }
}

// J^T lambda at the iterate: the kept product is returned only while the multipliers and the
// Jacobian values it was formed from are unchanged; otherwise it is formed again. Each case
// changes one thing between two calls and checks the second result against the dense product
// of the current Jacobian and multipliers, and bit for bit against a fresh sparse product.
TEST(BarrierDerivatives, IterateJacTLambdaIsNeverReadForOtherMultipliersOrJacobianValues) {
  enum Change { kNothing, kOneMultiplier, kAllMultipliers, kPointAndDerivatives, kNoKeptArrays };
  struct Case {
    const char *name;
    Change change;
    bool kept;  // the kept array is returned
  } cases[] = {{"nothing changes", kNothing, true},
               {"one multiplier changes", kOneMultiplier, true},
               {"every multiplier changes", kAllMultipliers, true},
               {"the point moves and the derivatives are evaluated again", kPointAndDerivatives, true},
               {"no arrays to keep it in", kNoKeptArrays, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(qbtest::hockSchittkowski("HS71"));
    ASSERT_TRUE(h.ready) << h.out;
    BAR_iterate &b = h.b();
    const int nP = b.nPrimal, nD = b.nDual;
    ASSERT_GT(nD, 1);
    ASSERT_NE(b.jacTLambdaWork, nullptr);
    ASSERT_NE(b.jacTLambdaMult, nullptr);
    std::vector<double> g;
    ASSERT_EQ(derivatives(h, b.barX, g), 0);
    for (int r = 0; r < nD; ++r) b.barLambda[r] = 0.4 + 0.13 * r;
    std::vector<double> scratch(static_cast<size_t>(nP), 0.0);
    const double *first = nullptr;
    h.call([&] {
      first = iterateJacTLambda(h.kc, scratch.data());
      return 0;
    });
    ASSERT_EQ(first, b.jacTLambdaWork);

    double *keptMult = b.jacTLambdaMult;
    switch (c.change) {
      case kNothing:
        break;
      case kOneMultiplier:
        b.barLambda[nD - 1] += 0.5;
        break;
      case kAllMultipliers:
        for (int r = 0; r < nD; ++r) b.barLambda[r] = 1.1 - 0.2 * r;
        break;
      case kPointAndDerivatives:
        // the slack columns of the Jacobian hold the slacks: they move with the point
        for (int i = b.nBarVars; i < nP; ++i) b.barX[i] *= 1.7;
        ASSERT_EQ(derivatives(h, b.barX, g), 0);
        break;
      case kNoKeptArrays:
        b.jacTLambdaMult = nullptr;
        for (int r = 0; r < nD; ++r) b.barLambda[r] = 1.1 - 0.2 * r;
        break;
    }
    const double *second = nullptr;
    h.call([&] {
      second = iterateJacTLambda(h.kc, scratch.data());
      return 0;
    });
    b.jacTLambdaMult = keptMult;
    EXPECT_EQ(second, c.kept ? b.jacTLambdaWork : scratch.data());

    const std::vector<double> J = evalstest::denseOf(b, b.jacValues);
    std::vector<double> fresh(static_cast<size_t>(nP), 0.0);
    h.call([&] {
      multiplyCooATv(h.kc, 0, nP, nD, b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, b.barLambda, fresh.data());
      return 0;
    });
    for (int i = 0; i < nP; ++i) {
      double dense = 0.0, terms = 0.0;
      for (int r = 0; r < nD; ++r) {
        dense += J[static_cast<size_t>(r) * nP + i] * b.barLambda[r];
        terms += fabs(J[static_cast<size_t>(r) * nP + i] * b.barLambda[r]);
      }
      EXPECT_NEAR(second[i], dense, 1e-14 * (1.0 + terms)) << i;
      EXPECT_EQ(memcmp(&second[i], &fresh[i], sizeof(double)), 0) << i;
    }
  }
}
