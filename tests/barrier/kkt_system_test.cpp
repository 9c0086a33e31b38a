// The barrier's KKT system through every solver code and form kind, against a dense LAPACK
// solve of the full primal-dual matrix built independently from the problem data.
#include <gtest/gtest.h>

#include <algorithm>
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
  bool rowIndexHeld = true;  // the MA forms' row indices after the (last) factorization
  bool scratchHeld = true;   // the solve took a scratch array of its own
  std::vector<double> sol;  // (dx, ds, -dual step) in the full layout
};

// Frees the KKT system and its elimination records and takes the problem out of ctx.
void releaseKkt(QBX_context *ctx) {
  runProtected(ctx, [&]() {
    barrierKKTfree(ctx);
    barrierKKTfreeElimination(ctx);
    return 0;
  });
  ctx->linsolverCallback = nullptr;
  uninstall(ctx);
}

// Builds, factors and solves the problem's KKT system in one context.
// stepsOnly: the solve that returns the steps alone (its right-hand side is left as scratch);
// refine: the refinement steps asked for; skew: a factor on the first stored entry after the
// factorization, so that the factors solve a nearby matrix and refinement takes correction
// passes; reanalyse: the system is analysed and factored a second time before the solve.
Outcome runKkt(QBX_context *ctx, const Problem &p, int code, int kind, const std::vector<double> &rhs, DenseHost *host,
               bool stepsOnly = false, int refine = 0, double skew = 1.0, bool reanalyse = false) {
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
    if (reanalyse) {
      ls.sys[BAR_SYS_KKT].needsAnalysis = 1;
      barrierKKTfactor(ctx, out.expected);
    }
    out.rowIndexHeld = ls.sys[BAR_SYS_KKT].rowIndex != nullptr;
    ls.sys[BAR_SYS_KKT].values[0] *= skew;
    if (stepsOnly)
      barrierKKTsolveSteps(ctx, pp, dp, wp, a, b, c, refine);
    else
      barrierKKTsolve(ctx, nullptr, pp, dp, wp, a, b, c, refine, 0);
    return 0;
  });
  out.negEig = ls.kktNegEigCount;
  out.status = ls.kktFactorStatus;
  out.scratchHeld = ls.solveScratch != nullptr;
  out.nElim = ctx->barIterate.nElim;
  for (int i = 0; i < p.nFull(); ++i) out.sol[i] = primal[i];
  for (int r = 0; r < p.mFull(); ++r) out.sol[p.nFull() + r] = -dual[r];
  releaseKkt(ctx);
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

// The problems walk the Hessian through its row index (smallProblem stores an entry with its
// larger index first, out of order), in its own order with the internal problem's row starts
// (the chains) or with starts of its own (the chain stored by larger indices, whose internal
// row starts are not the walk's), and the list entries of general rows and bounds, or of bounds
// alone.
TEST(BarrierKkt, EveryKindAndSolverMatchesTheDenseFullSystem) {
  for (const Problem &p : {smallProblem(), chainProblem(12), chainProblem(12, true), boundsOnlyProblem(12)}) {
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

// The steps-only solve condenses and expands in fused passes and reads the refined solution in
// whichever buffer holds it (on a problem with bounds alone, form 2 solves in the right-hand
// side's variable part, with no scratch of its own); its steps must be those of the full solve
// to the last bit, with and without refinement passes, for every form and solver.
TEST(BarrierKkt, StepsOnlySolveGivesTheFullSolvesStepsBitForBit) {
  for (const Problem &p : {smallProblem(), chainProblem(12), boundsOnlyProblem(12)}) {
    const int N = p.nFull() + p.mFull();
    const std::vector<double> rhs = testRhs(N, 5);
    const std::vector<double> ref = denseSolve(denseFull(p, 0.0), rhs);
    for (int code : kCodes)
      for (int kind = 0; kind <= 3; ++kind)
        for (int refine : {0, 3}) {
          SCOPED_TRACE("n " + std::to_string(p.n) + " code " + std::to_string(code) + " kind " +
                       std::to_string(kind) + " refine " + std::to_string(refine));
          // With refinement the stored matrix is skewed after the factorization: the corrected
          // solution then ends in the solve's second buffer.
          const double skew = refine > 0 ? 1.001 : 1.0;
          Ctx full, steps;
          DenseHost hostFull, hostSteps;
          const bool cb = code == BAR_LINSOLVER_CALLBACK;
          Outcome a = runKkt(full.ctx, p, code, kind, rhs, cb ? &hostFull : nullptr, false, refine, skew);
          Outcome b = runKkt(steps.ctx, p, code, kind, rhs, cb ? &hostSteps : nullptr, true, refine, skew);
          ASSERT_EQ(a.rc, 0);
          ASSERT_EQ(b.rc, 0);
          if (refine == 0) {
            EXPECT_LT(maxDiff(b.sol, ref), 1e-10);
          }
          EXPECT_TRUE(a.scratchHeld);
          EXPECT_EQ(b.scratchHeld, !(kind == 2 && p.mE + p.mI == 0 && p.nCones() == 0));
          ASSERT_EQ(a.sol.size(), b.sol.size());
          for (size_t i = 0; i < a.sol.size(); ++i) EXPECT_EQ(a.sol[i], b.sol[i]) << "entry " << i;
        }
  }
}

// The MA forms keep no row indices past an analysis; a later analysis lays them out again from
// the row starts and must give the factors of the first, so that the solve is the same to the
// last bit.
TEST(BarrierKkt, AnalysisAgainAfterTheRowIndicesWentGivesTheSameSolve) {
  for (const Problem &p : {smallProblem(), chainProblem(12)}) {
    const int N = p.nFull() + p.mFull();
    const std::vector<double> rhs = testRhs(N, 7);
    for (int code : {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57})
      for (int kind = 0; kind <= 3; ++kind) {
        SCOPED_TRACE("n " + std::to_string(p.n) + " code " + std::to_string(code) + " kind " + std::to_string(kind));
        Ctx once, twice;
        Outcome a = runKkt(once.ctx, p, code, kind, rhs, nullptr);
        Outcome b = runKkt(twice.ctx, p, code, kind, rhs, nullptr, false, 0, 1.0, true);
        ASSERT_EQ(a.rc, 0);
        ASSERT_EQ(b.rc, 0);
        EXPECT_EQ(b.status, 0);
        EXPECT_FALSE(a.rowIndexHeld);
        EXPECT_FALSE(b.rowIndexHeld);
        EXPECT_EQ(b.negEig, a.negEig);
        ASSERT_EQ(a.sol.size(), b.sol.size());
        for (size_t i = 0; i < a.sol.size(); ++i) EXPECT_EQ(a.sol[i], b.sol[i]) << "entry " << i;
      }
  }
}

TEST(BarrierKkt, ContextsFactorAndSolveConcurrentlyThroughEachSolver) {
  const Problem p = chainProblem(16);
  const int N = p.nFull() + p.mFull();
  std::vector<double> rhs = testRhs(N, 7);
  std::vector<double> ref = denseSolve(denseFull(p, 0.0), rhs);
  const int nThreads = 12;
  std::vector<double> err(nThreads, 1.0);
  std::vector<int64_t> neg(nThreads, -1), expect(nThreads, -2);
  std::vector<std::thread> pool;
  for (int t = 0; t < nThreads; ++t)
    pool.emplace_back([&, t]() {
      Ctx h;
      DenseHost host;
      const int code = kCodes[t % 6];
      Outcome o = runKkt(h.ctx, p, code, 1 + t % 3, rhs, code == BAR_LINSOLVER_CALLBACK ? &host : nullptr);
      err[t] = o.rc == 0 ? maxDiff(o.sol, ref) : 1.0;
      neg[t] = o.negEig;
      expect[t] = o.expected;
    });
  for (auto &th : pool) th.join();
  for (int t = 0; t < nThreads; ++t) {
    EXPECT_LT(err[t], 1e-10) << "thread " << t;
    EXPECT_EQ(neg[t], expect[t]) << "thread " << t;
  }
}

TEST(BarrierKkt, HostRoutineDecliningTheAnalysisHandsTheSystemToTheBuiltInSolver) {
  const Problem p = smallProblem();
  const int N = p.nFull() + p.mFull();
  std::vector<double> rhs = testRhs(N, 1);
  std::vector<double> ref = denseSolve(denseFull(p, 0.0), rhs);
  Ctx h;
  DenseHost host;
  host.declineAnalysis = 1;
  Outcome o = runKkt(h.ctx, p, BAR_LINSOLVER_CALLBACK, 1, rhs, &host);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(h.ctx->barLinsys.sys[BAR_SYS_KKT].solverCode, BAR_LINSOLVER_MA57);
  EXPECT_EQ(host.phases[1], 1);
  EXPECT_EQ(host.phases[2], 0);
  EXPECT_EQ(o.negEig, p.mFull());
  EXPECT_LT(maxDiff(o.sol, ref), 1e-10);
}

TEST(BarrierKkt, HostRoutineFailingTheFactorizationEndsTheCall) {
  Ctx h;
  DenseHost host;
  host.failFactor = 1;
  const Problem p = smallProblem();
  Outcome o = runKkt(h.ctx, p, BAR_LINSOLVER_CALLBACK, 1, testRhs(p.nFull() + p.mFull(), 1), &host);
  EXPECT_EQ(o.rc, -522);
  EXPECT_EQ(h.ctx->solveState, 5);
}

TEST(BarrierKkt, PerturbationExponentOfThePivotFloor) {
  struct Case {
    double floorv;
    int64_t expected;
  } cases[] = {{1e-8, 8}, {3e-9, 9}, {0.0, 8}, {-1.0, 8}, {NAN, 8}, {1e-30, 16}, {0.5, 1}, {5.0, 1}};
  for (const Case &c : cases) EXPECT_EQ(barrierKKTpardisoExponent(c.floorv), c.expected) << c.floorv;
}

TEST(BarrierKkt, SingularMatrixIsRetriedWithRegularisationAndStillSolves) {
  // Two equal equality rows: singular without the dual regularisation.
  Problem p = repeatedRowProblem();
  // (The MA57 form's own zero-pivot test may see the rounded pivot as nonzero: only the inertia
  // is required of it here.)
  for (int code : {BAR_LINSOLVER_MA57, BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA97}) {
    Ctx h;
    h.ctx->barIterate.feasError = 1e-2;  // the regularisation min(1e-8, 0.01 E, mu)
    h.ctx->barIterate.barrierMu = 1e-2;
    Outcome o = runKkt(h.ctx, p, code, 1, testRhs(p.nFull() + p.mFull(), 2), nullptr);
    SCOPED_TRACE(code);
    EXPECT_EQ(o.rc, 0);
    if (code != BAR_LINSOLVER_MA57) {
      EXPECT_GE(h.ctx->barLinsys.regularize_kkt, 1);
      EXPECT_DOUBLE_EQ(h.ctx->barLinsys.sys[BAR_SYS_KKT].regValue, 1e-8);
    }
    EXPECT_EQ(o.negEig, p.mFull());
  }
}

namespace {

// The stored KKT matrix of a context: row starts, columns and values in stored order.
struct StoredMatrix {
  std::vector<int64_t> rowStart, cols;
  std::vector<double> values;
};

StoredMatrix storedMatrix(const QBX_context *ctx) {
  const BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  StoredMatrix m;
  m.rowStart.assign(s.rowStart, s.rowStart + s.order + 1);
  for (int64_t p = 0; p < s.nnz; ++p)
    m.cols.push_back(s.solverCode == BAR_LINSOLVER_PARDISO ? s.colIndex64[p] : s.colIndex[p]);
  m.values.assign(s.values, s.values + s.nnz);
  return m;
}

// What happens between two fills of one structure.
enum FillChange {
  NEXT_ITERATE,      // slacks and multipliers move (and the slack entries of the list with them)
  JACOBIAN_WRITTEN,  // also the other list entries, written in place and reported
  JACOBIAN_MOVED,    // also the other list entries, in another array
  NEW_STRUCTURE,     // the iterate moves and the structure is built again
  BUILT_AGAIN,       // the iterate moves and the structure is built again without a release
  KIND_SWITCHED,     // the same for form 2 rebuilt as form 1 (a larger structure)
  AUG_FILL_BETWEEN,  // the iterate moves and the AUG is formed in the KKT storage in between
  REGULARISED        // the iterate moves, mu falls and the matrix is regularised and perturbed
};

// The regularisation and perturbation of the REGULARISED change, set alike in both contexts.
void regularise(QBX_context *ctx) {
  ctx->barLinsys.regularize_kkt = 3;
  ctx->barIterate.feasError = 1e-2;
  ctx->barIterate.barrierMu = 1e-3;
  ctx->barIterate.hessPerturbation = 1e-6;
}

// The problem at the second fill: other slacks and multipliers, other list values on request.
Problem movedProblem(Problem p, bool newJacobian) {
  for (double &v : p.slack) v = 1.7 * v + 0.1;
  for (double &v : p.lambda) v = 0.6 * v + 0.05;
  if (newJacobian) {
    for (double &v : p.aVal) v = 1.5 * v - 0.25;
    for (double &v : p.bSign) v *= 2.0;
  }
  return p;
}

// chainProblem(n) with its constraint entries listed last to first: each variable's list entries
// come in falling row order, so that PARDISO's sorted rows are permuted ones.
Problem reversedListProblem(int n) {
  Problem p = chainProblem(n);
  std::reverse(p.aRow.begin(), p.aRow.end());
  std::reverse(p.aCol.begin(), p.aCol.end());
  std::reverse(p.aVal.begin(), p.aVal.end());
  return p;
}

// smallProblem without its Hessian, as a linear program's: every variable's row has the added
// diagonal.
Problem linearProblem() {
  Problem p = smallProblem();
  p.hRow.clear();
  p.hCol.clear();
  p.hVal.clear();
  return p;
}

}  // namespace

// A fill of an existing structure may keep the list entries that the last one wrote when the
// Jacobian has not been written since, and then write the other entries from the record of the
// last fill that walked the structure instead of walking it again; whatever happened in between,
// the matrix it leaves must be the one a fresh context fills from the same state, to the last
// bit, for every solver and form kind. MA27 and MA57 keep the list; the others (sorted rows, a
// host routine's access to the values) always fill it. The first fills are made at one iterate,
// the last ones after the change (a second one there writes what the first one recorded).
TEST(BarrierKkt, LaterFillEqualsAFreshFillOfTheSameState) {
  const FillChange changes[] = {NEXT_ITERATE,   JACOBIAN_WRITTEN, JACOBIAN_MOVED,   NEW_STRUCTURE,
                                BUILT_AGAIN,    KIND_SWITCHED,    AUG_FILL_BETWEEN, REGULARISED};
  for (const Problem &p :
       {smallProblem(), linearProblem(), chainProblem(12), reversedListProblem(12), boundsOnlyProblem(8)})
    for (FillChange change : changes)
      for (int code : kCodes)
        for (int kindFills = 0; kindFills < 16; ++kindFills) {
          const int kind = kindFills % 4, fillsBefore = kindFills / 4 % 2 == 0 ? 1 : 3;
          const int fillsAfter = kindFills < 8 ? 1 : 2;
          if (change == KIND_SWITCHED && kind != 2) continue;
          SCOPED_TRACE("n " + std::to_string(p.n) + " change " + std::to_string(change) + " code " +
                       std::to_string(code) + " kind " + std::to_string(kind) + " fills before " +
                       std::to_string(fillsBefore) + " after " + std::to_string(fillsAfter));
          const bool newJacobian = change == JACOBIAN_WRITTEN || change == JACOBIAN_MOVED;
          const Problem q = movedProblem(p, newJacobian);
          Ctx twice, fresh;
          DenseHost hostTwice, hostFresh;
          LayoutStore st, freshSt;
          install(twice.ctx, p, st);
          install(fresh.ctx, q, freshSt);
          // Only an LP's fills record the entries outside the list (on other problems every fill
          // would write the record and none replay it).
          const bool lp = p.hVal.empty();
          twice.ctx->isLP = fresh.ctx->isLP = lp ? 1 : 0;
          std::vector<double> moved(freshSt.jacVal);
          auto setUp = [&](QBX_context *ctx, DenseHost &host) {
            if (code == BAR_LINSOLVER_CALLBACK) {
              ctx->linsolverCallback = denseHostRoutine;
              ctx->linsolverUserParams = &host;
            }
            ctx->workingLinsolver = code == BAR_LINSOLVER_CALLBACK ? BAR_LINSOLVER_MA57 : code;
            ctx->barLinsys.sys[BAR_SYS_KKT].solverCode = code;
            ctx->barLinsys.sys[BAR_SYS_KKT].formKind = kind;
          };
          setUp(twice.ctx, hostTwice);
          setUp(fresh.ctx, hostFresh);
          if (change == KIND_SWITCHED) fresh.ctx->barLinsys.sys[BAR_SYS_KKT].formKind = 1;
          const int64_t listEnd = (int64_t)p.aVal.size() + p.mB();  // first slack entry
          bool keptAfterFirst = false, recordedBefore = false, roomMade = false;
          const int rc = runProtected(twice.ctx, [&]() {
            QBX_context *ctx = twice.ctx;
            BAR_linsysState &ls = ctx->barLinsys;
            if (kind == 3) barrierKKTsetupElimination(ctx);
            barrierKKTalloc(ctx);
            barrierKKTanalyze(ctx);
            roomMade = ls.sys[BAR_SYS_KKT].keptWalkCap > 0;
            barrierKKTform(ctx, 1);
            keptAfterFirst = ls.sys[BAR_SYS_KKT].keptListValid != 0;
            for (int f = 1; f < fillsBefore; ++f) barrierKKTform(ctx, 1);
            recordedBefore = ls.sys[BAR_SYS_KKT].keptWalkLen > 0;
            // the iterate of the second fill, in the arrays the context reads
            st.sigma = freshSt.sigma;
            st.sigmaInv = freshSt.sigmaInv;
            st.barX = freshSt.barX;
            st.barLambda = freshSt.barLambda;
            for (size_t t = (size_t)listEnd; t < st.jacVal.size(); ++t) st.jacVal[t] = freshSt.jacVal[t];
            if (change == JACOBIAN_WRITTEN) {
              for (int64_t t = 0; t < listEnd; ++t) st.jacVal[t] = freshSt.jacVal[t];
              barrierKKTjacobianWritten(ctx);
            }
            if (change == JACOBIAN_MOVED) ctx->barIterate.jacValues = moved.data();
            if (change == NEW_STRUCTURE) {
              barrierKKTfree(ctx);
              barrierKKTalloc(ctx);
              barrierKKTanalyze(ctx);
            }
            if (change == BUILT_AGAIN || change == KIND_SWITCHED) {
              if (change == KIND_SWITCHED) ls.sys[BAR_SYS_KKT].formKind = 1;
              barrierKKTalloc(ctx);
              barrierKKTanalyze(ctx);
            }
            if (change == AUG_FILL_BETWEEN) {
              ls.augUsesKkt = 1;
              barrierKKTform(ctx, 0);
              ls.augUsesKkt = 0;
            }
            if (change == REGULARISED) regularise(ctx);
            for (int f = 0; f < fillsAfter; ++f) barrierKKTform(ctx, 1);
            return 0;
          });
          const int rcFresh = runProtected(fresh.ctx, [&]() {
            QBX_context *ctx = fresh.ctx;
            if (change == REGULARISED) regularise(ctx);
            if (kind == 3) barrierKKTsetupElimination(ctx);
            barrierKKTalloc(ctx);
            barrierKKTanalyze(ctx);
            barrierKKTform(ctx, 1);
            return 0;
          });
          ASSERT_EQ(rc, 0);
          ASSERT_EQ(rcFresh, 0);
          // the comparison covers the kept list only where the first fill recorded it
          const bool keeps = code == BAR_LINSOLVER_MA27 || code == BAR_LINSOLVER_MA57;
          EXPECT_EQ(keptAfterFirst, keeps && listEnd > 0);
          // the first fill records the entries outside the list, so that the later fills of the
          // structure write them from the record
          const bool inRowOrder = twice.ctx->barLinsys.sys[BAR_SYS_KKT].walkInRowOrder != 0;
          // (the record holds added diagonals and dual rows' diagonals, an LP's only entries
          // outside the list in the condensed forms 1 and 2; the fills of forms 0 and 3 walk)
          EXPECT_EQ(recordedBefore, keeps && listEnd > 0 && inRowOrder && lp && (kind == 1 || kind == 2));
          EXPECT_EQ(roomMade, keeps && inRowOrder && lp);
          const StoredMatrix a = storedMatrix(twice.ctx), b = storedMatrix(fresh.ctx);
          EXPECT_EQ(a.rowStart, b.rowStart);
          EXPECT_EQ(a.cols, b.cols);
          ASSERT_EQ(a.values.size(), b.values.size());
          for (size_t i = 0; i < a.values.size(); ++i) EXPECT_EQ(a.values[i], b.values[i]) << "entry " << i;
          for (QBX_context *ctx : {twice.ctx, fresh.ctx}) {
            releaseKkt(ctx);
          }
        }
}
