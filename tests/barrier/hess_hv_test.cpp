// Hessian-vector products of the barrier Lagrangian against dense products: the assembled
// barrier Hessian (model Hessian, slack diagonal) for the stored-matrix options, the model's
// second derivatives for the host product and the finite differences, the BFGS recursion for
// L-BFGS and J^T J for the Gauss-Newton product.
#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "barrier/barrier_hv.h"
#include "problem/problem_mapping.h"
#include "hess_fixture.h"
#include "linalg/quasi_newton.h"

namespace {

using hesstest::ModelFixture;

// A fixed seed makes a run repeatable, but the standard leaves the distribution's algorithm to the
// library, so the values may differ between platforms. The tests therefore compute what they
// expect from the returned vector and hold no literal results.
std::vector<double> randomVector(size_t n, unsigned seed, double lo = -1.0, double hi = 1.0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(n);
  for (double &x : v) x = d(gen);
  return v;
}

// A is n x n by rows. Only the first n entries of v are read, so a full primal vector can be
// passed along with a matrix over the variables alone.
std::vector<double> denseProduct(const std::vector<double> &A, int n, const double *v) {
  std::vector<double> y(static_cast<size_t>(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) y[i] += A[i * n + j] * v[j];
  return y;
}

// The tolerance is rel times the largest expected magnitude, but at least rel itself: with a
// largest entry of 50 and rel 1e-12 each entry may be off by 5e-11. The length comes from want, so
// got must hold at least that many entries.
void expectNear(const double *got, const std::vector<double> &want, double rel, const char *what) {
  double scale = 1.0;
  for (double w : want) scale = fmax(scale, fabs(w));
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], rel * scale) << what << " entry " << i;
}

// Puts the model's Hessian of the Lagrangian (sigma 1, host multipliers lam) into the host's
// merged Hessian values and maps it into hessInternal.
void storeModelHessian(ModelFixture &f, const std::vector<double> &lam) {
  QBX_context *kc = f.kc;
  const qbtest::TestProblem &p = f.prob;
  std::vector<double> vals(p.hessRows.size());
  std::vector<double> l = lam;
  l.resize(static_cast<size_t>(p.m), 0.0);
  p.hessian(p, kc->barIterate.barX, 1.0, l.data(), vals.data());
  // Entries are matched by row and column, as the merged structure may order them differently from
  // the model. A merged entry the model does not have stays 0.
  for (long t = 0; t < kc->nnzH; ++t) {
    kc->hessValues[t] = 0.0;
    for (size_t k = 0; k < vals.size(); ++k)
      if (p.hessRows[k] == kc->hessIndexRows[t] && p.hessCols[k] == kc->hessIndexCols[t]) kc->hessValues[t] = vals[k];
  }
  // A failed ASSERT leaves only this helper; the calling test would go on with the old
  // hessInternal and fail later at its comparison.
  ASSERT_EQ(runProtected(kc, [&] {
              mapHessianToInternal(kc);
              return 0;
            }),
            0);
}

// Dense barrier Hessian over the primal vector: variable block Hvar (n x n), zero rows for
// extra variables, the slack diagonal at the slack positions.
std::vector<double> denseBarrierHessian(QBX_context *kc, const std::vector<double> &Hvar, int n) {
  const BAR_iterate &b = kc->barIterate;
  const int P = b.nPrimal, V = b.nBarVars, I = b.nIneqRows, K = kc->soConeData.nConeEntries;
  std::vector<double> W(static_cast<size_t>(P * P), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) W[i * P + j] = Hvar[i * n + j];
  // The slack diagonal is numbered without a gap, but its positions jump over the cone entries:
  // with V 4, I 1 and K 2, slack 0 sits at 4 and slack 1 at 7.
  for (int k = 0; k < b.nSlacks; ++k) {
    const int pos = k < I ? V + k : V + I + K + (k - I);
    W[pos * P + pos] = b.slackHessDiag[k];
  }
  return W;
}

// For calls expected to succeed. The product options pass null arrays and nnz 0, as they use no
// stored matrix. Tests of a failing product call computeHv themselves, to keep its result apart
// from the context's return code.
int callHv(QBX_context *kc, const double *hv, const int64_t *rowStart, const int32_t *cols, int64_t nnz,
           const double *v, double *out) {
  BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  return runProtected(kc, [&] {
    return computeHv(kc, ip.nInternal, b.nSlacks, nnz, hv, ip.hessIndexRowsInternal, rowStart, cols, b.slackHessDiag,
                     b.barX, b.barLambda, v, out);
  });
}

TEST(BarrierHv, StoredHessianEqualsTheDenseBarrierProduct) {
  // Options 1 and 7 take the model's Hessian in the internal sparse structure, 2 and 3 a full
  // packed triangle. The second number switches blasoption, so that both settings are met with
  // either kind of matrix.
  struct Case {
    int hessopt, blasoption;
  } cases[] = {{1, 0}, {1, 1}, {7, 0}, {7, 1}, {2, 0}, {3, 1}};
  for (const Case &c : cases) {
    ModelFixture f("HS71");
    QBX_context *kc = f.kc;
    BAR_iterate &b = kc->barIterate;
    const QBX_internalProblem &ip = kc->internalProblem;
    const int n = f.n(), P = b.nPrimal;
    kc->workingHessopt = c.hessopt;
    kc->blasoption = c.blasoption;
    std::vector<double> slack = randomVector(static_cast<size_t>(b.nSlacks), 3, 0.1, 5.0);
    for (int k = 0; k < b.nSlacks; ++k) b.slackHessDiag[k] = slack[k];
    // The output starts at 1e300, so an entry the product fails to write, or adds to instead of
    // setting, cannot pass the comparison.
    std::vector<double> v = randomVector(static_cast<size_t>(P), 7), out(static_cast<size_t>(P), 1e300);
    std::vector<double> Hvar;
    if (c.hessopt == 1 || c.hessopt == 7) {
      const std::vector<double> lam = {0.7, -1.3};
      // Nonzero multipliers of both signs bring the curvature of both constraints into the matrix,
      // not just the objective's.
      storeModelHessian(f, lam);
      Hvar = hesstest::denseHessian(f.prob, b.barX, 1.0, lam);
      ASSERT_EQ(callHv(kc, ip.hessInternal, ip.hessRowStartInternal, ip.hessIndexColsInternal, ip.nnzHInternal,
                       v.data(), out.data()),
                0);
    } else {
      // Dense quasi-Newton: the full upper triangle packed by rows.
      std::vector<double> packed = randomVector(static_cast<size_t>(n * (n + 1) / 2), 11);
      // One start per row plus the end. For n 4 the rows hold 4, 3, 2 and 1 entries, which gives
      // the starts 0, 4, 7, 9 and the end 10.
      std::vector<int64_t> rowStart(static_cast<size_t>(n + 1));
      std::vector<int32_t> cols;
      Hvar.assign(static_cast<size_t>(n * n), 0.0);
      int64_t t = 0;
      for (int i = 0; i < n; ++i) {
        rowStart[i] = t;
        for (int j = i; j < n; ++j, ++t) {
          cols.push_back(j);
          // Each off-diagonal value is stored once but acts in both triangles, so the dense
          // reference mirrors it; on the diagonal both targets are the same entry.
          Hvar[i * n + j] = Hvar[j * n + i] = packed[t];
        }
      }
      rowStart[n] = t;
      ASSERT_EQ(callHv(kc, packed.data(), rowStart.data(), cols.data(), t, v.data(), out.data()), 0);
    }
    const std::vector<double> W = denseBarrierHessian(kc, Hvar, n);
    expectNear(out.data(), denseProduct(W, P, v.data()), 1e-12, "stored");
  }
}

TEST(BarrierHv, HostProductIsTheModelHessianTimesV) {
  // Zero row multipliers: the product is the objective's, times the objective weight of the
  // penalty formulation, and absent when the feasibility phase asks for the constraints only.
  struct Case {
    int penalty;
    double weight;
    int feasNoF;
    // What the objective's Hessian must be multiplied by in the result. In the third case it is 0
    // despite the weight 2.5, because the request leaves the objective out.
    double factor;
    int request;
  } cases[] = {{0, 1.0, 0, 1.0, EVALHV}, {1, 2.5, 0, 2.5, EVALHV}, {1, 2.5, 1, 0.0, EVALHV_NO_F}};
  for (const Case &c : cases) {
    ModelFixture f("HS71");
    QBX_context *kc = f.kc;
    BAR_iterate &b = kc->barIterate;
    QBX_internalProblem &ip = kc->internalProblem;
    kc->workingHessopt = 5;
    b.penaltyActive = c.penalty;
    b.objectiveWeight = c.weight;
    b.feasPhaseActive = c.feasNoF;
    kc->hessian_no_f = c.feasNoF;
    // Both the barrier's multipliers and the internal ones are cleared, so no constraint curvature
    // enters whichever of the two the product reads.
    for (int r = 0; r < b.nDual; ++r) b.barLambda[r] = 0.0;
    for (int i = 0; i < ip.mInternal + ip.nInternal; ++i) ip.lambdaInternal[i] = 0.0;
    // The diagonal entries 1, 2, 3 and so on all differ, so a slack product written to the wrong
    // position shows up.
    for (int k = 0; k < b.nSlacks; ++k) b.slackHessDiag[k] = 1.0 + k;
    const int n = f.n(), P = b.nPrimal;
    std::vector<double> v = randomVector(static_cast<size_t>(P), 5), out(static_cast<size_t>(P), 1e300);
    ASSERT_EQ(callHv(kc, nullptr, nullptr, nullptr, 0, v.data(), out.data()), 0);
    // One product costs exactly one host evaluation, and the solve state names the kind of request
    // that was made.
    EXPECT_EQ(kc->numHVEvals, 1);
    EXPECT_EQ(kc->solveState, c.request);
    std::vector<double> H = hesstest::denseHessian(f.prob, b.barX, 1.0, {});
    for (double &h : H) h *= c.factor;
    const std::vector<double> W = denseBarrierHessian(kc, H, n);
    expectNear(out.data(), denseProduct(W, P, v.data()), 1e-12, "host product");
  }
}

TEST(BarrierHv, HostProductWithVariableScalingIsScaledOnBothSides) {
  // No factor is 1, so scaling left out on either side, or applied twice, changes the result for
  // every variable.
  const std::vector<double> factors = {2.0, 0.5, 4.0, 1.5};
  ModelFixture f("HS71", factors);
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  ASSERT_NE(ip.xScaleInternal, nullptr);
  ASSERT_NE(kc->scaling.conScaleFactors, nullptr);
  // The array has one factor per constraint and the objective's after them, hence the index
  // mInternal.
  kc->scaling.conScaleFactors[ip.mInternal] = 0.25;  // objective factor os
  kc->workingHessopt = 5;
  for (int r = 0; r < b.nDual; ++r) b.barLambda[r] = 0.0;
  for (int i = 0; i < ip.mInternal + ip.nInternal; ++i) ip.lambdaInternal[i] = 0.0;
  const int n = f.n(), P = b.nPrimal;
  std::vector<double> xHost(static_cast<size_t>(n));
  // An internal variable is the host's divided by its factor, so the model must be evaluated at
  // the product of the two.
  for (int i = 0; i < n; ++i) xHost[i] = b.barX[i] * factors[i];
  std::vector<double> v = randomVector(static_cast<size_t>(P), 47), out(static_cast<size_t>(P), 1e300);
  ASSERT_EQ(callHv(kc, nullptr, nullptr, nullptr, 0, v.data(), out.data()), 0);
  const double os = 0.25;
  // Internal Hessian os S H S: the host multiplies by S v and the product comes back times os S.
  std::vector<double> H = hesstest::denseHessian(f.prob, xHost.data(), 1.0, {});
  // Entry (0,2), for example, is multiplied by 0.25 * 2 * 4 = 2 and entry (0,1) by 0.25 * 2 * 0.5
  // = 0.25.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) H[i * n + j] *= os * factors[i] * factors[j];
  std::vector<double> want = denseProduct(H, n, v.data());
  // Only the variable block is compared here; the slack part of the output is left to the other
  // tests.
  std::vector<double> got(out.begin(), out.begin() + n);
  expectNear(got.data(), want, 1e-12, "scaled host product");
}

TEST(BarrierHv, UndefinedHostProductElementEndsWithEvaluationError) {
  ModelFixture f("HS71");
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  kc->workingHessopt = 5;
  // The fixture solves with outlev 0; the level is raised here so that the error text can be
  // checked.
  kc->outlev = 1;
  f.faults.nanProductEntry = 2;
  std::vector<double> v(static_cast<size_t>(b.nPrimal), 1.0), out(static_cast<size_t>(b.nPrimal), 0.0);
  int rc = -1;
  // (the protected call itself would store a nonzero result as the return code)
  ASSERT_EQ(runProtected(kc, [&] {
              rc = computeHv(kc, f.n(), b.nSlacks, 0, nullptr, nullptr, nullptr, nullptr, b.slackHessDiag, b.barX,
                             b.barLambda, v.data(), out.data());
              return 0;
            }),
            0);
  // The result 1 tells the caller to stop, while the cause is left in the context as the return
  // code -502.
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(kc->returnCode, -502);
  EXPECT_EQ(kc->solveState, 5);
  // The fixture empties its captured text at the end of its set-up, so a match can only come from
  // this call.
  EXPECT_NE(f.out.find("ERROR: Hessian-vector element Hv[2] undefined at current point.\n"
                       "       No further progress can be made.\n"),
            std::string::npos)
      << f.out;
}

TEST(BarrierHv, FiniteDifferencesApproximateTheLagrangianHessian) {
  ModelFixture f("HS71");
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  kc->workingHessopt = 4;
  const int n = f.n(), P = b.nPrimal;
  // Row multipliers of the barrier rows; the barrier gradient and Jacobian at the point.
  for (int r = 0; r < b.nDual; ++r) b.barLambda[r] = 0.0;
  // Indexed by constraint, one value for each of the two in HS71. A row on the upper side has its
  // sign flipped: there 0.3 becomes the host multiplier 0.3, on the lower side it becomes -0.3.
  const double rowLam[2] = {0.7, 0.3};
  std::vector<double> hostLam(static_cast<size_t>(ip.mInternal));
  for (int con = 0; con < ip.mInternal; ++con) {
    const int row = b.conToBarRow[con];
    b.barLambda[row] = rowLam[con];
    // The barrier row's Jacobian carries the sign of its side; H_L = Hess f - sum lambda_row
    // sign Hess c.
    hostLam[con] = -rowLam[con] * (b.rowUpperSide[row] == 1 ? -1.0 : 1.0);
  }
  // The differences need the derivatives at the unperturbed point in barrier form, so the gradient
  // and the Jacobian below are filled in by hand.
  for (int i = 0; i < n; ++i) b.barGrad[i] = ip.objGradInternal[i];
  // The barrier Jacobian keeps the equality rows' entries first and all others from nnzJacEq on.
  // Two counters sort the entries into these blocks and keep the internal order within each.
  int64_t posEq = 0, posOther = b.nnzJacEq;
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) {
    const int row = b.conToBarRow[ip.jacIndexConsInternal[k]];
    const int64_t p = row < b.nEqRows ? posEq++ : posOther++;
    b.jacValues[p] = (b.rowUpperSide[row] == 1 ? -1.0 : 1.0) * ip.jacInternal[k];
  }
  for (int k = 0; k < b.nSlacks; ++k) b.slackHessDiag[k] = 0.5 * (k + 1);
  // The method evaluates at a perturbed point through the same internal arrays, so copies are
  // taken to check that the old values are put back.
  std::vector<double> gradBefore(ip.objGradInternal, ip.objGradInternal + n);
  std::vector<double> jacBefore(ip.jacInternal, ip.jacInternal + ip.nnzJInternal);
  std::vector<double> x(b.barX, b.barX + n);
  std::vector<double> v = randomVector(static_cast<size_t>(P), 13), out(static_cast<size_t>(P), 1e300);
  ASSERT_EQ(callHv(kc, nullptr, nullptr, nullptr, 0, v.data(), out.data()), 0);
  const std::vector<double> W = denseBarrierHessian(kc, hesstest::denseHessian(f.prob, x.data(), 1.0, hostLam), n);
  // A difference quotient carries truncation and rounding error, hence 1e-5 here against 1e-12 for
  // the exact products.
  expectNear(out.data(), denseProduct(W, P, v.data()), 1e-5, "finite differences");
  // The derivatives of the point are those of the point again.
  for (int i = 0; i < n; ++i) EXPECT_EQ(ip.objGradInternal[i], gradBefore[i]);
  for (int64_t k = 0; k < ip.nnzJInternal; ++k) EXPECT_EQ(ip.jacInternal[k], jacBefore[k]) << k;

  // An LP: the variable block is 0 without an evaluation; the slacks still contribute.
  const int gaBefore = kc->numGAEvals;
  kc->internalProblem.isLP = 1;
  ASSERT_EQ(callHv(kc, nullptr, nullptr, nullptr, 0, v.data(), out.data()), 0);
  // An unchanged gradient count shows that the zero block was not found by differencing.
  EXPECT_EQ(kc->numGAEvals, gaBefore);
  const std::vector<double> W0 = denseBarrierHessian(kc, std::vector<double>(static_cast<size_t>(n * n), 0.0), n);
  expectNear(out.data(), denseProduct(W0, P, v.data()), 1e-15, "LP");
}

// The first round spoils a gradient entry, the second a Jacobian entry. Either one must end the
// product with an error that names the entry.
TEST(BarrierHv, UndefinedGradientOrJacobianAtThePerturbedPoint) {
  for (int which = 0; which < 2; ++which) {
    ModelFixture f("HS71");
    QBX_context *kc = f.kc;
    BAR_iterate &b = kc->barIterate;
    QBX_internalProblem &ip = kc->internalProblem;
    kc->workingHessopt = 4;
    kc->outlev = 1;
    const int n = f.n();
    std::string want;
    if (which == 0) {
      f.faults.nanGradEntry = 1;
      want = "ERROR: Objective gradient element objGrad[1] undefined at perturbed point.\n";
    } else {
      const long k = 3;
      f.faults.nanJacEntry = k;
      long internal = -1;
      // The fault is set by the model's entry number, but the message uses the internal one, so
      // the entry is looked up by its row and column.
      for (int64_t t = 0; t < ip.nnzJInternal; ++t)
        if (ip.jacIndexConsInternal[t] == f.prob.jacRows[k] && ip.jacIndexVarsInternal[t] == f.prob.jacCols[k])
          internal = t;
      ASSERT_GE(internal, 0);
      want = "ERROR: Jacobian element jac[" + std::to_string(internal) + "] undefined at perturbed point.\n";
    }
    want += "       No further progress can be made.\n";
    std::vector<double> gradBefore(ip.objGradInternal, ip.objGradInternal + n);
    std::vector<double> v(static_cast<size_t>(b.nPrimal), 1.0), out(static_cast<size_t>(b.nPrimal), 0.0);
    int rc = -1;
    ASSERT_EQ(runProtected(kc, [&] {
                rc = computeHv(kc, n, b.nSlacks, 0, nullptr, nullptr, nullptr, nullptr, b.slackHessDiag, b.barX,
                               b.barLambda, v.data(), out.data());
                return 0;
              }),
              0);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(kc->returnCode, -502);
    EXPECT_EQ(kc->solveState, 5);
    EXPECT_NE(f.out.find(want), std::string::npos) << f.out;
    // The gradient at the point must be back in place after a failed product too.
    for (int i = 0; i < n; ++i) EXPECT_EQ(ip.objGradInternal[i], gradBefore[i]);
  }
}

// A hand-built iterate: nInternal internal variables, then the auxiliaries of one cone rewritten
// as a quadratic row; I inequality rows and B bound rows with slacks; complementarity pairs on
// the internal variables.
struct TailCtx {
  QBX_context *kc = nullptr;
  std::vector<double> x, lambda, diag;
  // Members and not locals of the constructor, because the context keeps pointers to them for as
  // long as the object lives.
  int32_t auxStart[1], auxCount[1], quadRow[1];
  std::vector<int32_t> comp1, comp2;
  TailCtx(int nInt, int nAux, int I, int B, int E) {
    EXPECT_EQ(QB_new(&kc), 0);
    BAR_iterate &b = kc->barIterate;
    b.nBarVars = nInt + nAux;
    b.nIneqRows = I;
    b.nBoundRows = B;
    b.nEqRows = E;
    b.nSlacks = I + B;
    // There are no cone entries between the slacks in this layout, so all I + B slacks follow the
    // barrier variables directly.
    b.nPrimal = b.nBarVars + I + B;
    b.nDual = E + I + B;
    kc->internalProblem.nInternal = nInt;
    x = randomVector(static_cast<size_t>(b.nPrimal), 17, 0.5, 2.0);
    lambda = randomVector(static_cast<size_t>(b.nDual), 19, 0.5, 2.0);
    diag = randomVector(static_cast<size_t>(b.nSlacks), 23, 0.5, 2.0);
    // The context only borrows these vectors; resizing x or lambda afterwards would leave it with
    // dangling pointers.
    b.barX = x.data();
    b.barLambda = lambda.data();
    SOCone_data &cd = kc->soConeData;
    if (nAux > 0) {
      auxStart[0] = nInt;
      auxCount[0] = nAux;
      quadRow[0] = E > 0 ? 0 : 0;
      cd.nConeQuad = 1;
      cd.nConeQuadAux = nAux;
      cd.coneQuadAuxStart = auxStart;
      cd.coneQuadAuxCount = auxCount;
      cd.coneQuadRow = quadRow;
    }
    kc->workingHessopt = 6;  // no L-BFGS pairs yet: the variable block is v
  }
  // The arrays belong to this object's vectors and members, so the pointers are taken back before
  // QB_free, which must not release them. A test that lends further arrays has to take those back
  // itself.
  ~TailCtx() {
    kc->barIterate.barX = kc->barIterate.barLambda = nullptr;
    SOCone_data &cd = kc->soConeData;
    cd.coneQuadAuxStart = cd.coneQuadAuxCount = cd.coneQuadRow = nullptr;
    cd.nConeQuad = cd.nConeQuadAux = 0;
    QBX_internalProblem &ip = kc->internalProblem;
    ip.internalComps1 = ip.internalComps2 = nullptr;
    ip.internalCompCount = 0;
    QB_free(&kc);
  }
};

TEST(BarrierHv, BarrierTailSlacksReformulatedConesAndPairs) {
  struct Case {
    int nInt, nAux, I, B, E, pairs, hessopt;
  } cases[] = {
      {3, 3, 2, 1, 1, 0, 6},  // slacks, cone auxiliaries
      {3, 0, 0, 2, 0, 0, 6},  // no inequality rows: bound slacks only
      {2, 0, 0, 0, 1, 0, 6},  // no slacks at all
      {4, 0, 1, 1, 0, 2, 6},  // complementarity pairs
      {4, 2, 1, 1, 1, 2, 4},  // ... which the finite-difference product leaves out (LP: no evaluation)
  };
  for (const Case &c : cases) {
    // A cone rewritten as a quadratic row needs a row to carry its multiplier, so auxiliaries
    // bring an equality row with them.
    TailCtx t(c.nInt, c.nAux, c.I, c.B, c.E > 0 || c.nAux > 0 ? 1 : 0);
    QBX_context *kc = t.kc;
    BAR_iterate &b = kc->barIterate;
    kc->workingHessopt = c.hessopt;
    // This context has no model to evaluate. As an LP, the finite-difference option gives a zero
    // variable block without needing one.
    if (c.hessopt == 4) kc->internalProblem.isLP = 1;
    const double P = 0.75;
    if (c.pairs > 0) {
      // The pairs are (x0, x1) and (x2, x3).
      t.comp1 = {0, 2};
      t.comp2 = {1, 3};
      QBX_internalProblem &ip = kc->internalProblem;
      ip.internalComps1 = t.comp1.data();
      ip.internalComps2 = t.comp2.data();
      ip.internalCompCount = 2;
      ip.isMPEC = 1;
      kc->isMpec = 1;
      kc->mpecPenalty = P;
    }
    const int np = b.nPrimal, V = b.nBarVars;
    std::vector<double> v = randomVector(static_cast<size_t>(np), 29), out(static_cast<size_t>(np), 1e300);
    ASSERT_EQ(runProtected(kc, [&] {
                return computeHv(kc, c.nInt, b.nSlacks, 0, nullptr, nullptr, nullptr, nullptr, t.diag.data(), b.barX,
                                 b.barLambda, v.data(), out.data());
              }),
              0);
    std::vector<double> want(static_cast<size_t>(np), 0.0);
    for (int i = 0; i < c.nInt; ++i) want[i] = c.hessopt == 6 ? v[i] : 0.0;
    if (c.pairs > 0 && c.hessopt != 4)
      for (size_t k = 0; k < t.comp1.size(); ++k) {
        // The penalty P * x0 * x1 has only the cross derivative P, so each partner receives P
        // times the other's entry: out[0] is v[0] + 0.75 v[1] and out[1] is v[1] + 0.75 v[0].
        want[t.comp1[k]] += P * v[t.comp2[k]];
        want[t.comp2[k]] += P * v[t.comp1[k]];
      }
    if (c.nAux > 0) {
      // The row is a0^2 - a1^2 - a2^2 and enters the Lagrangian as minus mu times the row. Its
      // second derivatives are thus -2 mu for the first auxiliary and 2 mu for the others: with mu
      // 1.5, -3 and 3.
      const double mu = t.lambda[0];
      for (int j = 0; j < c.nAux; ++j) want[c.nInt + j] = (j == 0 ? -2.0 : 2.0) * mu * v[c.nInt + j];
    }
    for (int k = 0; k < b.nSlacks; ++k) want[V + k] = t.diag[k] * v[V + k];
    for (int i = 0; i < np; ++i) EXPECT_DOUBLE_EQ(out[i], want[i]) << c.nInt << "/" << c.I << " entry " << i;
  }
}

TEST(BarrierHv, ProximalTermOfTheFeasibilityRun) {
  // Two variables and one inequality slack make three primal entries; v[2] below belongs to the
  // slack.
  TailCtx t(2, 0, 1, 0, 0);
  QBX_context *kc = t.kc;
  BAR_iterate &b = kc->barIterate;
  std::string out;
  ASSERT_EQ(QB_set_puts_callback(kc, hesstest::captureOut, &out), 0);
  kc->outlev = 1;
  kc->workingHessopt = 1;  // no stored Hessian: the variable block is the proximal term alone
  b.feasPhaseActive = 1;
  std::vector<double> ref = {0.5, -1.0}, diag = {3.0, 0.25};
  std::vector<double> v(static_cast<size_t>(b.nPrimal), 0.0), hv(static_cast<size_t>(b.nPrimal), 0.0);
  v[0] = 1.5;
  v[1] = -2.0;
  v[2] = 4.0;
  // Keeps the result of computeHv in rc, so that the return code checked afterwards is the one the
  // product itself set.
  auto run = [&] {
    int rc = -1;
    EXPECT_EQ(runProtected(kc, [&] {
                rc = computeHv(kc, 2, b.nSlacks, 0, nullptr, nullptr, nullptr, nullptr, t.diag.data(), b.barX,
                               b.barLambda, v.data(), hv.data());
                return 0;
              }),
              0);
    return rc;
  };
  // Without its data the term is reported missing.
  kc->bar_switchobj = 1;
  b.barrierPhase = 3;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(kc->returnCode, -600);
  EXPECT_NE(out.find("ERROR: "), std::string::npos);
  b.proxWeight = 0.3;
  b.proxScale = 2.0;
  // The reference point shifts the term's gradient but not its second derivative, so its values
  // appear in no expected number below.
  b.proxRef = ref.data();
  b.proxDiag = diag.data();
  struct Case {
    int switchobj, phase;
    // The expected diagonal: weight times scale squared (0.3 * 4 = 1.2) for switch 1, weight times
    // proxDiag (0.9 and 0.075) for switch 2, and nothing outside phase 3 or with the switch off.
    // For switch 1, hv[0] is 1.2 * 1.5 = 1.8.
    double w0, w1;
  } cases[] = {{1, 3, 0.3 * 4.0, 0.3 * 4.0}, {2, 3, 0.3 * 3.0, 0.3 * 0.25}, {1, 2, 0.0, 0.0}, {0, 3, 0.0, 0.0}};
  for (const Case &c : cases) {
    kc->bar_switchobj = c.switchobj;
    b.barrierPhase = c.phase;
    ASSERT_EQ(run(), 0);
    EXPECT_DOUBLE_EQ(hv[0], c.w0 * v[0]);
    EXPECT_DOUBLE_EQ(hv[1], c.w1 * v[1]);
    // The slack's entry does not depend on the proximal term and must be there in all four cases.
    EXPECT_DOUBLE_EQ(hv[2], t.diag[0] * v[2]);
  }
  b.proxRef = b.proxDiag = nullptr;
}

TEST(BarrierHv, FiniteDifferencesOfTheProximalGradient) {
  ModelFixture f("HS71");
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  kc->workingHessopt = 4;
  const int n = f.n();
  // With zero multipliers the constraints add nothing, which leaves the proximal term as the only
  // curvature.
  for (int r = 0; r < b.nDual; ++r) b.barLambda[r] = 0.0;
  std::vector<double> ref = randomVector(static_cast<size_t>(n), 53), diag = randomVector(static_cast<size_t>(n), 59, 0.5, 2.0);
  b.penaltyActive = 1;
  b.objectiveWeight = 1.0;
  b.feasPhaseActive = 1;
  b.barrierPhase = 3;
  b.proxWeight = 0.3;
  b.proxScale = 2.0;
  b.proxRef = ref.data();
  b.proxDiag = diag.data();
  for (int sw : {1, 2}) {
    kc->bar_switchobj = sw;
    // The barrier gradient of the feasibility run: the proximal term's gradient at the point.
    for (int i = 0; i < n; ++i) b.barGrad[i] = 0.3 * (sw == 1 ? 4.0 : diag[i]) * (b.barX[i] - ref[i]);
    std::vector<double> v = randomVector(static_cast<size_t>(b.nPrimal), 61), out(static_cast<size_t>(b.nPrimal));
    ASSERT_EQ(callHv(kc, nullptr, nullptr, nullptr, 0, v.data(), out.data()), 0);
    std::vector<double> want(static_cast<size_t>(n));
    // The gradient is linear in x, so its difference along v is the diagonal times v and the
    // reference point cancels out.
    for (int i = 0; i < n; ++i) want[i] = 0.3 * (sw == 1 ? 4.0 : diag[i]) * v[i];
    expectNear(out.data(), want, 1e-6, "proximal finite differences");
  }
  b.proxRef = b.proxDiag = nullptr;
}

TEST(BarrierHv, LbfgsProductEqualsTheBfgsRecursion) {
  TailCtx t(4, 0, 1, 1, 0);
  QBX_context *kc = t.kc;
  BAR_iterate &b = kc->barIterate;
  // The memory holds three pairs and two are stored, so none is dropped and the full recursion
  // over both is the right reference.
  const int n = 4, lm = 3;
  kc->lmsize = lm;
  QN_state &qn = kc->qnState;
  ASSERT_EQ(runProtected(kc, [&] {
              allocQuasiNewtonState(kc, &qn, 6, n, 1, lm);
              return 0;
            }),
            0);
  // Two pairs with positive curvature.
  std::vector<std::vector<double>> S = {randomVector(n, 31), randomVector(n, 37)};
  std::vector<std::vector<double>> Y = S;
  // Symmetric, with each diagonal entry larger than the rest of its row together, hence positive
  // definite. With y = A s this makes s^T y positive, which the BFGS formula divides by.
  const double A[16] = {4, 1, 0, 0.5, 1, 3, 0.2, 0, 0, 0.2, 2, 0.1, 0.5, 0, 0.1, 5};
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < n; ++i) {
      Y[p][i] = 0.0;
      for (int j = 0; j < n; ++j) Y[p][i] += A[i * n + j] * S[p][j];
    }
  for (int p = 0; p < 2; ++p) {
    double sy = 0, yy = 0, ss = 0;
    for (int i = 0; i < n; ++i) {
      sy += S[p][i] * Y[p][i];
      yy += Y[p][i] * Y[p][i];
      ss += S[p][i] * S[p][i];
    }
    ASSERT_EQ(lbfgsUpdate(sy, yy, ss, kc, n, lm, qn.factorLd, S[p].data(), Y[p].data(), qn.S, qn.Y, qn.R, &qn.theta,
                          &qn.pairCount, &qn.memCount, &qn.head, &qn.tail, qn.D, qn.SS, qn.L),
              0);
  }
  // Makes sure that neither pair was turned down; the recursion below applies both, oldest first,
  // in the order they were stored.
  ASSERT_EQ(qn.memCount, 2);
  // BFGS recursion from theta I.
  std::vector<double> Bm(16, 0.0);
  // The start is the theta left after the last update, not the one each pair saw when it was
  // added.
  for (int i = 0; i < n; ++i) Bm[i * n + i] = qn.theta;
  for (int p = 0; p < 2; ++p) {
    // B s is formed in full before the matrix changes, as the rank-two update needs the old matrix
    // throughout.
    std::vector<double> Bs = denseProduct(Bm, n, S[p].data());
    double sBs = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
      sBs += S[p][i] * Bs[i];
      sy += S[p][i] * Y[p][i];
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) Bm[i * n + j] += -Bs[i] * Bs[j] / sBs + Y[p][i] * Y[p][j] / sy;
  }
  std::vector<double> v = randomVector(static_cast<size_t>(b.nPrimal), 41), out(static_cast<size_t>(b.nPrimal));
  ASSERT_EQ(runProtected(kc, [&] {
              return computeHv(kc, n, b.nSlacks, 0, nullptr, nullptr, nullptr, nullptr, t.diag.data(), b.barX,
                               b.barLambda, v.data(), out.data());
            }),
            0);
  expectNear(out.data(), denseProduct(Bm, n, v.data()), 1e-12, "L-BFGS");
  for (int k = 0; k < b.nSlacks; ++k) EXPECT_DOUBLE_EQ(out[n + k], t.diag[k] * v[n + k]);
}

TEST(BarrierHv, GaussNewtonProductFormIsJtJv) {
  TailCtx t(3, 0, 1, 0, 0);
  QBX_context *kc = t.kc;
  BAR_iterate &b = kc->barIterate;
  kc->workingHessopt = 7;
  GN_hessian &gn = kc->gnHessian;
  // J: 3 residuals x 3 variables, 0-based compressed rows.
  std::vector<double> vals = {1.0, 2.0, -1.0, 0.5, 3.0, 4.0};
  // The dense rows are (1, 0, 2), (0, -1, 0.5) and (3, 4, 0), so J^T J has, for example, 1 + 9 =
  // 10 at (0,0) and 3 * 4 = 12 at (0,1).
  std::vector<int64_t> rowPtr = {0, 2, 4, 6}, cols = {0, 2, 1, 2, 0, 1};
  // Selects the product through the residual Jacobian; no Hessian values are passed in for option
  // 7 here, unlike in the stored-matrix test.
  gn.gnMatrixFree = 1;
  gn.rsdJacIntNumRsds = 3;
  gn.rsdJacIntNnz = 6;
  gn.rsdJacIntValues = vals.data();
  gn.rsdJacIntRowPtr = rowPtr.data();
  gn.rsdJacIntCols = cols.data();
  std::vector<double> J(9, 0.0);
  for (int r = 0; r < 3; ++r)
    for (int64_t k = rowPtr[r]; k < rowPtr[r + 1]; ++k) J[r * 3 + cols[k]] = vals[k];
  std::vector<double> JtJ(9, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int r = 0; r < 3; ++r) JtJ[i * 3 + j] += J[r * 3 + i] * J[r * 3 + j];
  for (int blas : {0, 1}) {
    kc->blasoption = blas;
    std::vector<double> v = randomVector(static_cast<size_t>(b.nPrimal), 43), out(static_cast<size_t>(b.nPrimal));
    const int rc = runProtected(kc, [&] {
      return computeHv(kc, 3, b.nSlacks, 0, nullptr, nullptr, nullptr, nullptr, t.diag.data(), b.barX, b.barLambda,
                       v.data(), out.data());
    });
    EXPECT_EQ(rc, 0);
    expectNear(out.data(), denseProduct(JtJ, 3, v.data()), 1e-14, "Gauss-Newton");
    EXPECT_DOUBLE_EQ(out[3], t.diag[0] * v[3]);
  }
  // The arrays are locals of this test, so the context must let go of them before it is freed.
  gn.rsdJacIntValues = nullptr;
  gn.rsdJacIntRowPtr = nullptr;
  gn.rsdJacIntCols = nullptr;
}

}  // namespace
