// Pieces of the barrier run on hand-built state: the shifted-slack trial point against its
// defining formulas, the per-iteration reset, the Hessian-diagonal flags, the refusal of rows
// that reach the bounds unsplit, and the lifetime of the final KKT factorisation against the
// release of solve data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_bounds.h"
#include "barrier/barrier_release.h"
#include "barrier/barrier_run.h"
#include "barrier/barrier_startup.h"
#include "barrier/kkt_fixture.h"
#include "context/memory.h"

namespace {

struct Ctx {
  QBX_context *ctx = nullptr;
  std::string out;
  Ctx() {
    EXPECT_EQ(QB_new(&ctx), 0);
    QB_set_puts_callback(
        ctx,
        [](const char *s, void *u) {
          static_cast<std::string *>(u)->append(s);
          return 0;
        },
        &out);
  }
  ~Ctx() { QB_free(&ctx); }
};

}  // namespace

// Layout: one variable, one inequality slack, one cone of two entries, one bound slack; dual
// rows: the inequality, the two cone rows, the bound row.
TEST(BarrierShiftedSlacks, TrialPointMatchesTheShiftFormulas) {
  for (int honor = 0; honor <= 1; ++honor) {
    Ctx c;
    QBX_context *ctx = c.ctx;
    BAR_iterate &b = ctx->barIterate;
    QBX_internalProblem &ip = ctx->internalProblem;
    SOCone_data &cd = ctx->soConeData;
    std::vector<int32_t> coneSize = {2}, coneStart = {0}, boundVar = {0}, honorBnds = {honor};
    std::vector<double> x = {0.7, 1.0, 1.0, 0.5, 2.0}, d = {0.3, -3.0, 0.0, 1.0, 0.5};
    std::vector<double> lambda = {1.0, 1.0, 0.2, 1.0}, dl = {-4.0, 0.0, 0.5, 0.5};
    std::vector<double> xTrial(5, NAN), lTrial(4, NAN), hv(5, NAN), dw(4, 0.0);
    ip.nInternal = 1;
    ip.honorBndsInternal = honorBnds.data();
    cd.nCones = 1;
    cd.nConeEntries = 2;
    cd.coneSize = coneSize.data();
    cd.coneStart = coneStart.data();
    b.boundVarIdx = boundVar.data();
    b.barLambda = lambda.data();
    b.hessV = hv.data();
    shiftedSlackStep(ctx, 1, 3, 5, 4, 2, 0, 0, 1, xTrial.data(), d.data(), dl.data(), dw.data(), lTrial.data(),
                     x.data(), 3);
    // New ordinary slacks 1(1-3) = -2 and 2(1+0.5) = 3: primal shift 2*2+1 = 5. Cone (1, 1.5):
    // violation 1.5^2 - 1 = 1.25, cone shift 2*1.25+1 = 3.5.
    EXPECT_DOUBLE_EQ(xTrial[0], 0.7);  // variables stay
    EXPECT_DOUBLE_EQ(xTrial[1], 3.0);
    EXPECT_DOUBLE_EQ(xTrial[2], std::sqrt(1.0 + 3.5 * 3.5));
    EXPECT_DOUBLE_EQ(xTrial[3], 1.5);
    EXPECT_DOUBLE_EQ(xTrial[4], honor ? 2.0 : 8.0);  // an honoured bound keeps its slack
    EXPECT_DOUBLE_EQ(hv[1], 2.0);
    EXPECT_DOUBLE_EQ(hv[2], 1.25);
    EXPECT_DOUBLE_EQ(hv[3], 0.0);
    EXPECT_DOUBLE_EQ(hv[4], 0.0);
    // w = lambda + dl = (-3, 1, 0.7, 1.5): dual shift 2*3+1 = 7; the cone block (1, 0.7) is
    // inside its cone, shift 1.
    EXPECT_DOUBLE_EQ(lTrial[0], 4.0);
    EXPECT_DOUBLE_EQ(lTrial[1], std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(lTrial[2], 0.7);
    EXPECT_DOUBLE_EQ(lTrial[3], 8.5);
    ip.honorBndsInternal = nullptr;
    cd.nCones = cd.nConeEntries = 0;
    cd.coneSize = cd.coneStart = nullptr;
    b.boundVarIdx = nullptr;
    b.barLambda = b.hessV = nullptr;
  }
}

TEST(BarrierIteration, BeginEnlargesTheRadiusUnderTheMonotoneRule) {
  struct Case {
    int murule;
    double radius, expected;
  } cases[] = {{1, 0.1, 1.0}, {1, 2.0, 10.0}, {1, 1e308, 1e308}, {2, 0.1, 0.1}};
  for (const Case &k : cases) {
    Ctx c;
    BAR_iterate &b = c.ctx->barIterate;
    std::vector<double> r = {3.0, 4.0};
    b.barResid = r.data();
    b.nDual = 2;
    b.trustRadius = k.radius;
    b.stepsThisIter = b.acceptedThisIter = 4;
    c.ctx->workingMurule = k.murule;
    c.ctx->workingAlgorithm = 2;
    beginBarrierIteration(c.ctx);
    EXPECT_DOUBLE_EQ(b.trustRadius, k.expected) << k.radius;
    EXPECT_DOUBLE_EQ(b.meritPenaltyGuess, 500.0);  // 100 * ||(3, 4)||
    EXPECT_EQ(b.stepKind, 1);
    EXPECT_EQ(b.stepsThisIter, 0);
    EXPECT_EQ(b.acceptedThisIter, 0);
    b.barResid = nullptr;
    b.nDual = 0;
  }
}

TEST(BarrierStartupPieces, HessianDiagonalFlagsAndConeCounts) {
  Ctx c;
  QBX_context *ctx = c.ctx;
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  std::vector<int32_t> rows = {0, 0, 2, 3, 3}, cols = {0, 1, 3, 3, 4}, flags(6, -1);
  ip.hessIndexRowsInternal = rows.data();
  ip.hessIndexColsInternal = cols.data();
  ip.nnzHInternal = 5;
  b.nBarVars = 6;
  ip.nInternal = 4;  // barrier variables 4 and 5 lie past the model's (an elastic block)
  b.hessDiagMissing = flags.data();
  for (int hessopt : {1, 2, 3, 6, 7}) {
    ctx->workingAlgorithm = 1;
    ctx->workingHessopt = hessopt;
    fillHessDiagMissing(ctx);
    if (hessopt == 2 || hessopt == 3) {
      // The dense triangle holds every diagonal of the model's variables, none past them.
      EXPECT_EQ(flags, (std::vector<int32_t>{0, 0, 0, 0, 1, 1})) << hessopt;
      EXPECT_EQ(b.nHessDiagMissing, 2) << hessopt;
      continue;
    }
    // Diagonals at 0 and 3 only.
    EXPECT_EQ(flags, (std::vector<int32_t>{0, 1, 1, 0, 1, 1})) << hessopt;
    EXPECT_EQ(b.nHessDiagMissing, 4) << hessopt;
  }
  ctx->workingAlgorithm = 2;
  ctx->workingHessopt = 1;
  fillHessDiagMissing(ctx);
  EXPECT_EQ(b.nHessDiagMissing, 0);
  b.hessDiagMissing = nullptr;
  ip.hessIndexRowsInternal = ip.hessIndexColsInternal = nullptr;
  ip.nnzHInternal = 0;
  ip.nInternal = 0;

  ctx->soConeData.nCones = 2;
  ctx->soConeData.nConeEntries = 7;
  ctx->soConeData.coneMapNnz = 5;
  resetSOConeCounts(ctx, nullptr, 0);
  EXPECT_EQ(ctx->soConeData.nCones, 0);
  EXPECT_EQ(ctx->soConeData.nConeEntries, 0);
  EXPECT_EQ(ctx->soConeData.coneMapNnz, 0);
}

TEST(BarrierStartupPieces, RowsWithTwoFiniteBoundsOrNoneNeverReachTheBarrierBounds) {
  for (int kind = 0; kind <= 4; ++kind) {
    Ctx c;
    QBX_context *ctx = c.ctx;
    BAR_iterate &b = ctx->barIterate;
    QBX_internalProblem &ip = ctx->internalProblem;
    ip.nInternal = 1;
    ip.mInternal = 1;
    ip.inf = 1e20;
    ctx->workingAlgorithm = 1;
    const double lo = (kind == 1 || kind == 3 || kind == 4) ? 0.0 : -1e20;
    const double up = kind == 4 ? 0.0 : ((kind == 2 || kind == 3) ? 1.0 : 1e20);
    const int rc = runProtected(ctx, [&] {
      allocDoubleArray(ctx, &ip.xLoBndsInternal, 1);
      allocDoubleArray(ctx, &ip.xUpBndsInternal, 1);
      allocIntArray(ctx, &ip.varBoundKindInternal, 1);
      allocIntArray(ctx, &ip.conBoundKindInternal, 1);
      allocDoubleArray(ctx, &ip.cLoBndsInternal, 1);
      allocDoubleArray(ctx, &ip.cUpBndsInternal, 1);
      ip.xLoBndsInternal[0] = -1e20;
      ip.xUpBndsInternal[0] = 1e20;
      ip.conBoundKindInternal[0] = kind;
      ip.cLoBndsInternal[0] = lo;
      ip.cUpBndsInternal[0] = up;
      computeBarrierSizes(ctx);
      allocBarrierIterate(ctx, 1, 1);
      setupBarrierBounds(ctx, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                         b.fixedVarIdx, b.fixedVarValue, b.boundVarIdx, b.boundValue, b.boundIsLower, b.rowUpperSide,
                         b.conToBarRow, ip.conBoundKindInternal, b.genRowLo, b.genRowUp, b.barVarLo, b.barVarUp);
      return 0;
    });
    const bool refused = kind == 0 || kind == 3;
    EXPECT_EQ(rc, refused ? QB_RC_INTERNAL_FAILURE : 0) << kind;
    EXPECT_EQ(c.out.find("reached the barrier with bound kind") != std::string::npos, refused) << kind << c.out;
    freeLinearSolverData(ctx);
  }
}

// The KKT factorisation of a run stays usable until the release of solve data, which releases
// it exactly once (keeping the MA forms' factor arrays for the thread's next analysis); repeated
// build/factor/release cycles leave nothing behind (checked under AddressSanitizer), through every
// solver code.
TEST(BarrierRelease, FinalKktFactorLivesUntilTheReleaseAndIsReleasedOnce) {
  using namespace kkttest;
  const Problem p = smallProblem();
  const int N = p.nFull() + p.mFull();
  const std::vector<double> rhs = testRhs(N, 5);
  const std::vector<double> ref = denseSolve(denseFull(p, 0.0), rhs);
  const int codes[] = {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO, BAR_LINSOLVER_MA97,
                       BAR_LINSOLVER_MA86, BAR_LINSOLVER_CALLBACK};
  for (int code : codes) {
    Ctx c;
    QBX_context *ctx = c.ctx;
    DenseHost host;
    SCOPED_TRACE("code " + std::to_string(code));
    for (int cycle = 0; cycle < 3; ++cycle) {
      LayoutStore st;
      install(ctx, p, st);
      if (code == BAR_LINSOLVER_CALLBACK) {
        ctx->linsolverCallback = denseHostRoutine;
        ctx->linsolverUserParams = &host;
      }
      BAR_linsysState &ls = ctx->barLinsys;
      ctx->workingLinsolver = code == BAR_LINSOLVER_CALLBACK ? BAR_LINSOLVER_MA57 : code;
      ls.sys[BAR_SYS_KKT].solverCode = code;
      ls.sys[BAR_SYS_KKT].formKind = 1;
      std::vector<double> solA(N), solB(N);
      for (std::vector<double> *sol : {&solA, &solB}) {
        std::vector<double> work(rhs), primal(p.nFull()), dual(p.mFull()), w1(4 * N), w2(4 * N), w3(4 * N);
        const bool first = sol == &solA;
        ASSERT_EQ(runProtected(ctx, [&] {
                    if (first) {
                      barrierKKTalloc(ctx);
                      barrierKKTanalyze(ctx);
                      barrierKKTform(ctx, 1);
                      barrierKKTfactor(ctx, barrierKKTexpectedNegEig(ctx));
                    }
                    // The second solve uses the factorisation left by the first: the run has
                    // ended, the factor is still in place.
                    barrierKKTsolve(ctx, nullptr, primal.data(), dual.data(), work.data(), w1.data(), w2.data(),
                                    w3.data(), 0, 0);
                    return 0;
                  }),
                  0);
        for (int i = 0; i < p.nFull(); ++i) (*sol)[i] = primal[i];
        for (int r = 0; r < p.mFull(); ++r) (*sol)[p.nFull() + r] = -dual[r];
      }
      for (int i = 0; i < N; ++i) {
        EXPECT_NEAR(solA[i], ref[i], 1e-10);
        EXPECT_EQ(solB[i], solA[i]);
      }
      uninstall(ctx);  // the layout's arrays belong to the test
      const int releasesBefore = host.phases[4];
      dropKeptBlocks();
      freeLinearSolverData(ctx);
      freeLinearSolverData(ctx);
      // The factor arrays of the MA forms (800 KB each for this small system) stay with the
      // thread for the next analysis: the next barrier run of the context takes them.
      if (code == BAR_LINSOLVER_MA57 || code == BAR_LINSOLVER_MA27) {
        EXPECT_GE(keptBlockCount(), 2);
      }
      dropKeptBlocks();
      EXPECT_EQ(ls.sys[BAR_SYS_KKT].values, nullptr);
      EXPECT_EQ(ls.sys[BAR_SYS_KKT].rowStart, nullptr);
      EXPECT_EQ(ls.kktFactored, 0);
      EXPECT_EQ(ls.pardiso.initDone[BAR_SYS_KKT], 0);
      EXPECT_EQ(ls.sys[BAR_SYS_KKT].hslAnalysed, 0);
      if (code == BAR_LINSOLVER_CALLBACK) {
        // One release call per system the host served, however often the data is released.
        EXPECT_EQ(host.phases[4] - releasesBefore, 2);
      }
      ctx->linsolverCallback = nullptr;
    }
  }
}
