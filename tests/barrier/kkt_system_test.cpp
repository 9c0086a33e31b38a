// The barrier's KKT system through every solver code and form kind, against a dense LAPACK
// solve of the full primal-dual matrix built independently from the problem data.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "barrier/kkt_fixture.h"

using namespace kkttest;

namespace {

struct Ctx {
  QBX_context *ctx = QBX_new();
  ~Ctx() { QBX_free(&ctx); }
};

struct Outcome {
  int rc = 0;
  int64_t negEig = -1;
  int64_t expected = -2;
  int32_t status = 0;
  int nElim = 0;
  std::vector<double> sol;  // (dx, ds, -dual step) in the full layout
};

// Builds, factors and solves the problem's KKT system in one context.
Outcome runKkt(QBX_context *ctx, const Problem &p, int code, int kind, const std::vector<double> &rhs, DenseHost *host) {
  LayoutStore st;
  install(ctx, p, st);
  const int N = p.nFull() + p.mFull();
  Outcome out;
  out.sol.assign(N, 0.0);
  std::vector<double> work(rhs), primal(p.nFull()), dual(p.mFull()), w1(4 * N), w2(4 * N), w3(4 * N);
  BAR_linsysState &ls = ctx->barLinsys;
  if (host != nullptr) {
    ctx->linsolverCallback = denseHostRoutine;
    ctx->linsolverUserParams = host;
  }
  ctx->workingLinsolver = code == BAR_LINSOLVER_CALLBACK ? BAR_LINSOLVER_MA57 : code;
  ls.sys[BAR_SYS_KKT].solverCode = code;
  ls.sys[BAR_SYS_KKT].formKind = kind;
  double *wp = work.data(), *pp = primal.data(), *dp = dual.data(), *a = w1.data(), *b = w2.data(), *c = w3.data();
  out.rc = runProtected(ctx, [&]() {
    if (kind == 3) barrierKKTsetupElimination(ctx);
    barrierKKTalloc(ctx);
    barrierKKTanalyze(ctx);
    barrierKKTform(ctx, 1);
    out.expected = barrierKKTexpectedNegEig(ctx);
    barrierKKTfactor(ctx, out.expected);
    barrierKKTsolve(ctx, nullptr, pp, dp, wp, a, b, c, 0, 0);
    return 0;
  });
  out.negEig = ls.kktNegEigCount;
  out.status = ls.kktFactorStatus;
  out.nElim = ctx->barIterate.nElim;
  for (int i = 0; i < p.nFull(); ++i) out.sol[i] = primal[i];
  for (int r = 0; r < p.mFull(); ++r) out.sol[p.nFull() + r] = -dual[r];
  runProtected(ctx, [&]() {
    barrierKKTfree(ctx);
    barrierKKTfreeElimination(ctx);
    return 0;
  });
  ctx->linsolverCallback = nullptr;
  uninstall(ctx);
  return out;
}

double maxDiff(const std::vector<double> &a, const std::vector<double> &b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

const int kCodes[] = {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO, BAR_LINSOLVER_MA97,
                      BAR_LINSOLVER_MA86, BAR_LINSOLVER_CALLBACK};

}  // namespace

TEST(BarrierKkt, EveryKindAndSolverMatchesTheDenseFullSystem) {
  for (const Problem &p : {smallProblem(), chainProblem(12)}) {
    const int N = p.nFull() + p.mFull();
    std::vector<double> K = denseFull(p, 0.0);
    ASSERT_EQ(denseNegEig(K, N), p.mFull()) << "the test problem itself must have the barrier inertia";
    std::vector<double> rhs = testRhs(N, 3);
    std::vector<double> ref = denseSolve(K, rhs);
    for (int code : kCodes)
      for (int kind = 0; kind <= 3; ++kind) {
        Ctx h;
        DenseHost host;
        Outcome o = runKkt(h.ctx, p, code, kind, rhs, code == BAR_LINSOLVER_CALLBACK ? &host : nullptr);
        SCOPED_TRACE("n " + std::to_string(p.n) + " code " + std::to_string(code) + " kind " + std::to_string(kind));
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.status, 0);
        int64_t dualRows = p.mFull() - (kind == 2 ? p.mB() : 0) - (kind == 3 ? o.nElim : 0);
        EXPECT_EQ(o.expected, dualRows);
        EXPECT_EQ(o.negEig, o.expected);
        EXPECT_LT(maxDiff(o.sol, ref), 1e-10);
        if (code == BAR_LINSOLVER_CALLBACK) {
          EXPECT_EQ(host.phases[0], 1);
          EXPECT_EQ(host.phases[1], 1);
          EXPECT_GE(host.phases[2], 1);
          EXPECT_GE(host.phases[3], 1);
        }
      }
  }
}
