// The KKT system's less travelled paths against dense LAPACK oracles built independently from
// the problem data: the L-BFGS Woodbury correction, the dense null-space path, the refinement
// bookkeeping, and running out of memory inside the PARDISO solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "barrier/kkt_fixture.h"
#include "linalg/quasi_newton.h"
#include "platform/ldl_engine.h"

extern "C" {
void dgeqp3_(const int *m, const int *n, double *a, const int *lda, int *jpvt, double *tau, double *work,
             const int *lwork, int *info);
void dorgqr_(const int *m, const int *n, const int *k, double *a, const int *lda, const double *tau, double *work,
             const int *lwork, int *info);
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info);
}

using namespace kkttest;

namespace {

struct Ctx {
  QBX_context *ctx = QBX_new();
  ~Ctx() { QBX_free(&ctx); }
};

double maxDiff(const std::vector<double> &a, const std::vector<double> &b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

struct KktRun {
  int rc = 0;
  int64_t negEig = -1;
  std::vector<double> sol;  // (dx, ds, y) in the full layout
};

// Installs the problem, lets `prepare` adjust the context, then builds, factors and solves.
template <class Prepare>
KktRun buildFactorSolve(QBX_context *ctx, const Problem &p, int code, int kind, const std::vector<double> &rhs,
                     Prepare prepare) {
  LayoutStore st;
  install(ctx, p, st);
  const int N = p.nFull() + p.mFull();
  BAR_linsysState &ls = ctx->barLinsys;
  ctx->workingLinsolver = code;
  ls.sys[BAR_SYS_KKT].solverCode = code;
  ls.sys[BAR_SYS_KKT].formKind = kind;
  prepare();
  KktRun out;
  std::vector<double> work(rhs), primal(std::max(p.nFull(), 1)), dual(std::max(p.mFull(), 1));
  std::vector<double> w1(4 * N + 4), w2(4 * N + 4), w3(4 * N + 4);
  out.rc = runProtected(ctx, [&]() {
    if (kind == 3) barrierKKTsetupElimination(ctx);
    barrierKKTalloc(ctx);
    barrierKKTanalyze(ctx);
    barrierKKTform(ctx, 1);
    barrierKKTfactor(ctx, barrierKKTexpectedNegEig(ctx));
    barrierKKTsolve(ctx, nullptr, primal.data(), dual.data(), work.data(), w1.data(), w2.data(), w3.data(), 0, 0);
    return 0;
  });
  out.negEig = ls.kktNegEigCount;
  out.sol.assign(N, 0.0);
  for (int i = 0; i < p.nFull(); ++i) out.sol[i] = primal[i];
  for (int r = 0; r < p.mFull(); ++r) out.sol[p.nFull() + r] = -dual[r];
  runProtected(ctx, [&]() {
    barrierKKTfree(ctx);
    barrierKKTfreeElimination(ctx);
    return 0;
  });
  uninstall(ctx);
  return out;
}

// ---------------------------------------------------------------------------------------------
// L-BFGS: the memory is filled through the library's own update; the oracle B is the BFGS
// recursion from theta*I over the held pairs, oldest first, dense.

struct Pairs {
  std::vector<std::vector<double>> s, y;  // the pairs passed in, in order
};

Pairs fillMemory(QBX_context *ctx, int n, int lmsize, int count) {
  Pairs pr;
  ctx->lmsize = lmsize;
  QN_state &qn = ctx->qnState;
  EXPECT_EQ(runProtected(ctx, [&]() {
              allocQuasiNewtonState(ctx, &qn, 6, n, 0, lmsize);
              return 0;
            }),
            0);
  qn.theta = 1.0;  // the empty memory of a reset
  for (int c = 0; c < count; ++c) {
    std::vector<double> s(n), y(n);
    for (int i = 0; i < n; ++i) s[i] = std::sin(0.7 * (i + 1) * (c + 1)) + 0.1 * c;
    // y = A s with A = diag(1.5 + 0.2 i) + a coupling of neighbours: sym. positive definite
    for (int i = 0; i < n; ++i) {
      y[i] = (1.5 + 0.2 * i) * s[i];
      if (i > 0) y[i] += 0.3 * s[i - 1];
      if (i + 1 < n) y[i] += 0.3 * s[i + 1];
    }
    double sy = 0, yy = 0, ss = 0;
    for (int i = 0; i < n; ++i) {
      sy += s[i] * y[i];
      yy += y[i] * y[i];
      ss += s[i] * s[i];
    }
    ctx->iterCount = c + 1;
    int rc = lbfgsUpdate(sy, yy, ss, ctx, n, lmsize, qn.factorLd, s.data(), y.data(), qn.S, qn.Y, qn.R, &qn.theta,
                         &qn.pairCount, &qn.memCount, &qn.head, &qn.tail, qn.D, qn.SS, qn.L);
    EXPECT_EQ(rc, 0);
    pr.s.push_back(s);
    pr.y.push_back(y);
  }
  return pr;
}

// Dense B (column-major n x n) from the last k pairs.
std::vector<double> denseBfgs(int n, double theta, const Pairs &pr, int k) {
  std::vector<double> B((size_t)n * n, 0.0);
  for (int i = 0; i < n; ++i) B[(size_t)i * n + i] = theta;
  const int first = (int)pr.s.size() - k;
  for (int t = first; t < (int)pr.s.size(); ++t) {
    const std::vector<double> &s = pr.s[t], &y = pr.y[t];
    std::vector<double> Bs(n, 0.0);
    double sBs = 0, sy = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) Bs[i] += B[(size_t)j * n + i] * s[j];
    for (int i = 0; i < n; ++i) {
      sBs += s[i] * Bs[i];
      sy += s[i] * y[i];
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) B[(size_t)j * n + i] += y[i] * y[j] / sy - Bs[i] * Bs[j] / sBs;
  }
  return B;
}

// The full primal-dual matrix with B in place of the problem's Hessian.
std::vector<double> denseFullWithB(Problem p, const std::vector<double> &B) {
  p.hRow.clear();
  p.hCol.clear();
  p.hVal.clear();
  std::vector<double> K = denseFull(p, 0.0);
  const int N = p.nFull() + p.mFull();
  for (int j = 0; j < p.n; ++j)
    for (int i = 0; i < p.n; ++i) K[(size_t)j * N + i] += B[(size_t)j * p.n + i];
  return K;
}

// Residual of K x = b relative to |b| (both dense, column-major).
double relResidual(const std::vector<double> &K, const std::vector<double> &x, const std::vector<double> &b) {
  const int N = (int)b.size();
  double r = 0, nb = 1.0;
  for (int i = 0; i < N; ++i) {
    double s = -b[i];
    for (int j = 0; j < N; ++j) s += K[(size_t)j * N + i] * x[j];
    r = std::max(r, std::fabs(s));
    nb = std::max(nb, std::fabs(b[i]));
  }
  return r / nb;
}

}  // namespace

// Both ways of forming the capacitance matrix (inner products when few pairs are held, one
// matrix product over the whole block otherwise, here after the memory wrapped around), each
// with two solvers and two form kinds.
TEST(BarrierKktWoodbury, CorrectedSolveSolvesTheSystemWithTheLbfgsMatrix) {
  struct Case {
    int lmsize, updates;
  } cases[] = {{10, 2}, {4, 7}, {3, 3}};
  for (const Problem &base : {smallProblem(), chainProblem(10)})
    for (const Case &cs : cases)
      for (int code : {BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO, BAR_LINSOLVER_MA27})
        for (int kind : {1, 2}) {
          SCOPED_TRACE("n " + std::to_string(base.n) + " lmsize " + std::to_string(cs.lmsize) + " updates " +
                       std::to_string(cs.updates) + " code " + std::to_string(code) + " kind " +
                       std::to_string(kind));
          Ctx h;
          Pairs pr = fillMemory(h.ctx, base.n, cs.lmsize, cs.updates);
          const QN_state &qn = h.ctx->qnState;
          ASSERT_EQ(qn.memCount, std::min(cs.updates, cs.lmsize));
          std::vector<double> KB = denseFullWithB(base, denseBfgs(base.n, qn.theta, pr, qn.memCount));
          const int N = base.nFull() + base.mFull();
          std::vector<double> rhs = testRhs(N, 4);
          KktRun r = buildFactorSolve(h.ctx, base, code, kind, rhs, [&]() { h.ctx->workingHessopt = 6; });
          ASSERT_EQ(r.rc, 0);
          EXPECT_EQ(qn.capSingular, 0);
          EXPECT_LT(relResidual(KB, r.sol, rhs), 1e-10);
          EXPECT_LT(maxDiff(r.sol, denseSolve(KB, rhs)), 1e-9);
        }
}

TEST(BarrierKktWoodbury, UnconstrainedProblemNeedsNoFactorAndNoSolve) {
  Problem p;
  p.n = 7;
  for (int updates : {0, 2, 9}) {
    SCOPED_TRACE(updates);
    Ctx h;
    Pairs pr = fillMemory(h.ctx, p.n, 5, updates);
    const QN_state &qn = h.ctx->qnState;
    std::vector<double> B = denseBfgs(p.n, qn.theta, pr, qn.memCount);
    std::vector<double> rhs = testRhs(p.n, 2);
    KktRun r = buildFactorSolve(h.ctx, p, BAR_LINSOLVER_MA57, 1, rhs, [&]() {
      h.ctx->workingHessopt = 6;
      h.ctx->barIterate.isUnconstrained = 1;
    });
    ASSERT_EQ(r.rc, 0);
    EXPECT_LT(maxDiff(r.sol, denseSolve(B, rhs)), 1e-10);
    EXPECT_EQ(h.ctx->barLinsys.kktNegEigCount, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Dense null-space path: QR with column pivoting of J^T and the Cholesky factor of Z^T W Z made
// here with LAPACK, as the barrier keeps them.

namespace {

struct NullSpaceData {
  std::vector<double> Y, Z, R, reduced;
  std::vector<int32_t> piv;
  int rank = 0;
};

NullSpaceData nullSpaceFactors(const Problem &p) {
  const int n = p.nFull(), m = p.mFull(), N = n + m;
  const std::vector<double> K = denseFull(p, 0.0);
  NullSpaceData d;
  // J^T: n x m, column r is row r of J (the dual rows of K)
  std::vector<double> A((size_t)n * std::max(m, 1), 0.0);
  for (int r = 0; r < m; ++r)
    for (int i = 0; i < n; ++i) A[(size_t)r * n + i] = K[(size_t)(n + r) * N + i];
  int info = 0;
  std::vector<double> Q((size_t)n * n, 0.0);
  if (m > 0) {
    std::vector<int> jpvt(m, 0);
    std::vector<double> tau(std::min(n, m));
    int lwork = -1;
    double q = 0;
    dgeqp3_(&n, &m, A.data(), &n, jpvt.data(), tau.data(), &q, &lwork, &info);
    lwork = (int)q;
    std::vector<double> work(lwork);
    dgeqp3_(&n, &m, A.data(), &n, jpvt.data(), tau.data(), work.data(), &lwork, &info);
    const double top = std::fabs(A[0]);
    for (int i = 0; i < std::min(n, m); ++i)
      if (std::fabs(A[(size_t)i * n + i]) > 1e-12 * top) d.rank = i + 1;
    d.piv.assign(jpvt.begin(), jpvt.end());
    d.R.assign((size_t)n * std::max(d.rank, 1), 0.0);
    for (int c = 0; c < d.rank; ++c)
      for (int r = 0; r <= c; ++r) d.R[(size_t)c * n + r] = A[(size_t)c * n + r];
    // full Q: n x n from the reflectors
    for (int c = 0; c < std::min(n, m); ++c)
      for (int i = 0; i < n; ++i) Q[(size_t)c * n + i] = A[(size_t)c * n + i];
    int k = std::min(n, m);
    lwork = -1;
    dorgqr_(&n, &n, &k, Q.data(), &n, tau.data(), &q, &lwork, &info);
    lwork = (int)q;
    work.assign(lwork, 0.0);
    dorgqr_(&n, &n, &k, Q.data(), &n, tau.data(), work.data(), &lwork, &info);
  } else {
    for (int i = 0; i < n; ++i) Q[(size_t)i * n + i] = 1.0;
    d.piv.assign(1, 1);
    d.R.assign(1, 0.0);
  }
  const int nz = n - d.rank;
  d.Y.assign(Q.begin(), Q.begin() + (size_t)d.rank * n);
  d.Z.assign(Q.begin() + (size_t)d.rank * n, Q.end());
  if (d.Y.empty()) d.Y.assign(1, 0.0);
  // reduced Hessian Z^T W Z with W the primal block of K, leading dimension n
  d.reduced.assign((size_t)n * std::max(nz, 1), 0.0);
  for (int a = 0; a < nz; ++a)
    for (int c = 0; c < nz; ++c) {
      double s = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s += d.Z[(size_t)a * n + i] * K[(size_t)j * N + i] * d.Z[(size_t)c * n + j];
      d.reduced[(size_t)c * n + a] = s;
    }
  if (d.Z.empty()) d.Z.assign(1, 0.0);
  if (nz > 0) {
    dpotrf_("U", &nz, d.reduced.data(), &n, &info);
    EXPECT_EQ(info, 0) << "the test problem's reduced Hessian must be positive definite";
  }
  return d;
}

KktRun nullSpaceRun(QBX_context *ctx, const Problem &p, NullSpaceData &d, const std::vector<double> &rhs) {
  return buildFactorSolve(ctx, p, BAR_LINSOLVER_DENSE_QR, 0, rhs, [&]() {
    BAR_iterate &b = ctx->barIterate;
    b.qrY = d.Y.data();
    b.qrZ = d.Z.data();
    b.qrR = d.R.data();
    b.qrPivots = d.piv.data();
    b.qrRank = d.rank;
    b.reducedHessFactor = d.reduced.data();
  });
}

void detachNullSpace(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  b.qrY = b.qrZ = b.qrR = b.reducedHessFactor = nullptr;
  b.qrPivots = nullptr;
}

// A problem whose Hessian is positive definite (so that a problem without constraints has a
// step), with `rows` equality rows and the inequality and bound rows of the chain problem.
Problem convexProblem(int n, bool constrained) {
  if (constrained) return chainProblem(n);
  // no rows at all: the bounds-only problem without its bounds
  Problem p = boundsOnlyProblem(n);
  p.bVar.clear();
  p.bSign.clear();
  p.slack.clear();
  p.lambda.clear();
  return p;
}

}  // namespace

TEST(BarrierKktNullSpace, DenseStepMatchesTheDenseFullSystem) {
  Problem tall = convexProblem(12, true);          // rank = m < n_full
  Problem square = smallProblem();                 // a square system: n_full = m_full + ...
  Problem dependent = smallProblem();              // two equal equality rows: rank < m
  dependent.mE = 2;
  dependent.aRow = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 3};
  dependent.aCol = {0, 1, 3, 0, 1, 3, 1, 2, 0, 2, 3};
  dependent.aVal = {1.0, 2.0, -1.0, 1.0, 2.0, -1.0, 1.0, 1.0, 1.0, -1.0, 0.5};
  dependent.lambda.insert(dependent.lambda.begin(), 0.3);
  for (Problem *pp : {&tall, &square}) {
    const Problem &p = *pp;
    SCOPED_TRACE(p.n);
    const int N = p.nFull() + p.mFull();
    std::vector<double> rhs = testRhs(N, 6);
    NullSpaceData d = nullSpaceFactors(p);
    ASSERT_EQ(d.rank, p.mFull());
    Ctx h;
    KktRun r = nullSpaceRun(h.ctx, p, d, rhs);
    detachNullSpace(h.ctx);
    ASSERT_EQ(r.rc, 0);
    EXPECT_LT(maxDiff(r.sol, denseSolve(denseFull(p, 0.0), rhs)), 1e-10);
  }
  {
    // Rank-deficient J with a consistent right-hand side: the primal step satisfies both rows
    // and the stationarity rows hold with the multipliers returned.
    const Problem &p = dependent;
    const int n = p.nFull(), N = n + p.mFull();
    std::vector<double> rhs = testRhs(N, 8);
    rhs[n + 1] = rhs[n];  // the second equality row repeats the first
    NullSpaceData d = nullSpaceFactors(p);
    ASSERT_EQ(d.rank, p.mFull() - 1);
    Ctx h;
    KktRun r = nullSpaceRun(h.ctx, p, d, rhs);
    detachNullSpace(h.ctx);
    ASSERT_EQ(r.rc, 0);
    EXPECT_LT(relResidual(denseFull(p, 0.0), r.sol, rhs), 1e-10);
  }
}

TEST(BarrierKktNullSpace, WithoutConstraintsThePrimalStepIsWInverseG) {
  Problem p = convexProblem(9, false);
  const int n = p.nFull();
  std::vector<double> rhs = testRhs(n, 1);
  NullSpaceData d = nullSpaceFactors(p);
  ASSERT_EQ(d.rank, 0);
  Ctx h;
  KktRun r = nullSpaceRun(h.ctx, p, d, rhs);
  detachNullSpace(h.ctx);
  ASSERT_EQ(r.rc, 0);
  EXPECT_LT(maxDiff(r.sol, denseSolve(denseFull(p, 0.0), rhs)), 1e-10);
}

// ---------------------------------------------------------------------------------------------
// Running out of memory inside PARDISO ends the call with -503 and the solver's own line; the
// next factorization in the same thread, without the limit, works.

namespace {

int captureText(const char *text, void *user) {
  static_cast<std::string *>(user)->append(text);
  return 0;
}

}  // namespace

TEST(BarrierKktPardiso, OutOfMemoryInTheSolverEndsTheCallWithNoMemory) {
  const Problem p = chainProblem(6000);
  const int N = p.nFull() + p.mFull();
  std::vector<double> rhs = testRhs(N, 2);
  Ctx h;
  std::string out;
  // The solve's own output routine (what the solve takes from the host's setting).
  h.ctx->putsCallback = captureText;
  h.ctx->putsUserPtr = &out;
  h.ctx->outlev = 2;
  platLdlSetMemoryLimitForTest(1);
  KktRun r = buildFactorSolve(h.ctx, p, BAR_LINSOLVER_PARDISO, 1, rhs, []() {});
  platLdlSetMemoryLimitForTest(0);
  EXPECT_EQ(r.rc, -503);
  EXPECT_NE(out.find("ERROR: MKL PARDISO linear solver ran out of memory.\n"), std::string::npos) << out;
  Ctx again;
  KktRun ok = buildFactorSolve(again.ctx, p, BAR_LINSOLVER_PARDISO, 1, rhs, []() {});
  ASSERT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.negEig, p.mFull());
}

// ---------------------------------------------------------------------------------------------
// Refinement bookkeeping with an inexact solver (the host routine returns (1 + e) times the
// exact solution, so the first relative residual is e and one refinement pass brings it to e²):
// a kind-2 or kind-3 system whose refinement needed a second pass with a best residual above
// 1e-4 is marked poorly refined, so that the Direct step rebuilds it in kind 1.
// Builds, factors and solves the system of kind through the inexact host (solutions (1 + e)
// times the exact ones) with linsolver_maxitref refinement passes allowed.
KktRun solveThroughInexactHost(Ctx &h, DenseHost &host, const Problem &p, int kind, const std::vector<double> &rhs,
                               double e, int maxitref) {
  host.solveScale = 1.0 + e;
  KktRun r = buildFactorSolve(h.ctx, p, BAR_LINSOLVER_CALLBACK, kind, rhs, [&]() {
    h.ctx->workingLinsolver = BAR_LINSOLVER_MA57;
    h.ctx->linsolverCallback = denseHostRoutine;
    h.ctx->linsolverUserParams = &host;
    h.ctx->linsolver_maxitref = maxitref;
  });
  h.ctx->linsolverCallback = nullptr;
  return r;
}

TEST(BarrierKktRefinement, PoorRefinementMarksOnlyEliminatingKindsAboveTheThreshold) {
  struct Case {
    int kind, maxitref;
    double e;
    int marked;
  } cases[] = {
      {2, 1, 2e-4, 1}, {2, 1, 5e-5, 0}, {3, 1, 2e-4, 1}, {3, 1, 5e-5, 0},
      {1, 1, 2e-4, 0},  // kind 1 is never marked
      {0, 1, 2e-4, 0},
      {2, 0, 2e-4, 0},  // no refinement pass: not marked whatever the residual
  };
  const Problem p = chainProblem(12);
  const int N = p.nFull() + p.mFull();
  std::vector<double> rhs = testRhs(N, 5);
  std::vector<double> ref = denseSolve(denseFull(p, 0.0), rhs);
  for (const Case &c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " maxitref " + std::to_string(c.maxitref) + " e " +
                 std::to_string(c.e));
    Ctx h;
    DenseHost host;
    KktRun r = solveThroughInexactHost(h, host, p, c.kind, rhs, c.e, c.maxitref);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(h.ctx->barLinsys.kktPoorRefinement, c.marked);
    EXPECT_EQ(host.phases[3], c.maxitref > 0 ? 2 : 1);
    // one refinement pass leaves an error of about e², none leaves e
    EXPECT_LT(maxDiff(r.sol, ref), (c.maxitref > 0 ? 10 * c.e * c.e : 10 * c.e) * 100);
    EXPECT_EQ(h.ctx->barLinsys.regularize_kkt, c.maxitref > 0 ? 1 : 0);
  }
}

// In a linear program the count of inaccurate solves (which, above 2, regularises every later
// assembly of the run) takes a solve once, and only when its refinement leaves it above the
// 1e-6 residual test; other problems count every pass above it. With the host returning
// (1 + e) times the exact solution, pass p leaves a relative residual of about e^p. Counted by
// the pass, LP solves that refinement made accurate switched on the regularisation for good,
// and delta times the multipliers' change per step then stayed in the rows after each full step.
TEST(BarrierKktRefinement, InALinearProgramOnlyASolveThatStaysOffAfterRefinementCounts) {
  struct Case {
    double e;
    int maxitref;
    int lp;
    int counted;
  } cases[] = {
      {2e-4, 1, 1, 0},  // e^2 = 4e-8 after one correction
      {2e-4, 0, 1, 0},  // no residual is formed without refinement
      {5e-2, 1, 1, 1},  // e^2 = 2.5e-3 after the one correction allowed
      {5e-2, 3, 1, 1},  // e^4 = 6e-6 after the three corrections allowed
      {5e-2, 4, 1, 0},  // e^5 = 3e-7 after four
      {5e-2, 4, 0, 4},  // not an LP: the four passes above the test
  };
  const Problem p = chainProblem(12);
  const int N = p.nFull() + p.mFull();
  std::vector<double> rhs = testRhs(N, 5);
  for (const Case &c : cases) {
    SCOPED_TRACE("e " + std::to_string(c.e) + " maxitref " + std::to_string(c.maxitref) + " lp " +
                 std::to_string(c.lp));
    Ctx h;
    h.ctx->isLP = c.lp;
    DenseHost host;
    KktRun r = solveThroughInexactHost(h, host, p, 1, rhs, c.e, c.maxitref);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(h.ctx->barLinsys.regularize_kkt, c.counted);
  }
}
