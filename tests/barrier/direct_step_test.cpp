// The Direct step on hand-built barrier problems: the Newton step against a dense LAPACK solve
// of the same primal-dual system, the inertia correction ladder against dense eigenvalues, the
// dense reduced-Hessian path, the corrector right-hand sides, the centering-parameter search,
// the acceptance labels and the rows of the Direct-step debug file.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "barrier/direct_step.h"
#include "barrier/kkt_fixture.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/debug_files.h"

extern "C" {
// LAPACK's column-pivoted QR, with each argument passed by address as Fortran expects. A zero in
// jpvt on entry leaves that column free to move. On return jpvt holds 1-based column numbers, R
// sits in the upper triangle of a, and the reflectors lie below it. lwork = -1 asks only for the
// best workspace size, returned in work[0].
void dgeqp3_(const int *m, const int *n, double *a, const int *lda, int *jpvt, double *tau, double *work,
             const int *lwork, int *info);
// Turns the reflectors left by dgeqp3_ into explicit orthonormal columns, overwriting a. The same
// lwork = -1 size query applies.
void dorgqr_(const int *m, const int *n, const int *k, double *a, const int *lda, const double *tau, double *work,
             const int *lwork, int *info);
}

using namespace kkttest;

namespace {

// Owns the solver context for one test. The tests declare it before the stores and before Detach.
// Destructors run in reverse order, so QBX_free comes last, after the test-owned arrays have been
// taken out of the context.
struct Ctx {
  QBX_context *ctx = QBX_new();
  ~Ctx() { QBX_free(&ctx); }
};

// The iterate's vectors the Direct step reads and writes, owned by the test.
struct StepStore {
  // These vectors are the memory behind raw pointers that attachStep puts into the iterate.
  // Resizing one after attachStep would leave the context pointing at freed storage.
  std::vector<double> grad, resid, jtl, stepD, stepDL, affine, affineD, centering, centeringD, hessV, dkw, kktWork,
      primalWork, dualWork, dualWork2, pairRatio;
  std::vector<int32_t> fixedIdx, honor;
};

// Sizes and fills the store for problem p, then hands its addresses to the iterate. Dual arrays
// get at least one element, so data() still points at a real entry when the problem has no
// constraints. The store has to outlive the use of the context, or be detached first.
void attachStep(QBX_context *ctx, const Problem &p, StepStore &s) {
  BAR_iterate &b = ctx->barIterate;
  const int nP = p.nFull(), nD = p.mFull(), N = nP + nD;
  s.grad.assign(nP, 0.0);
  // The gradient is fixed and irregular, so runs are repeatable. Variables are offset by +0.5 and
  // slacks by -0.3: entry 0 is cos(0.2) + 0.5, about 1.48.
  for (int i = 0; i < nP; ++i) s.grad[i] = std::cos(0.7 * i + 0.2) + (i >= p.n ? -0.3 : 0.5);
  s.resid.assign(std::max(nD, 1), 0.0);
  for (int r = 0; r < nD; ++r) s.resid[r] = 0.1 * std::sin(1.1 * r + 0.4);
  for (auto *v : {&s.jtl, &s.stepD, &s.affine, &s.centering, &s.hessV}) v->assign(nP, 0.0);
  for (auto *v : {&s.stepDL, &s.affineD, &s.centeringD, &s.dkw}) v->assign(std::max(nD, 1), 0.0);
  // Four blocks of length N: the corrector test uses the first as right-hand side and passes the
  // other three to barrierKKTsolve as separate work areas.
  s.kktWork.assign(4 * (size_t)N, 0.0);
  s.primalWork.assign(6 * (size_t)nP, 0.0);
  s.dualWork.assign(2 * (size_t)std::max(nD, 1), 0.0);
  s.dualWork2.assign(5 * (size_t)std::max(nD, 1), 0.0);
  // One entry per complementarity pair, that is, per inequality and per bound. Equalities have no
  // slack and so no entry.
  s.pairRatio.assign(std::max(p.mI + p.mB(), 1), 0.0);
  b.barGrad = s.grad.data();
  b.barResid = s.resid.data();
  b.jacTLambdaWork = s.jtl.data();
  b.stepD = s.stepD.data();
  b.stepDL = s.stepDL.data();
  b.affineStep = s.affine.data();
  b.affineDualStep = s.affineD.data();
  b.centeringStep = s.centering.data();
  b.centeringDualStep = s.centeringD.data();
  b.hessV = s.hessV.data();
  b.directKktWork = s.dkw.data();
  b.kktWork = s.kktWork.data();
  b.primalWork = s.primalWork.data();
  b.dualWork = s.dualWork.data();
  b.dualWork2 = s.dualWork2.data();
  b.pairStepRatio = s.pairRatio.data();
  b.boundaryFraction = 0.995;
}

// Clears the iterate's pointers into the StepStore, without freeing anything, because the vectors
// release their own memory. A pointer added to attachStep needs its counterpart here.
void detachStep(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  b.barGrad = b.barResid = b.jacTLambdaWork = b.stepD = b.stepDL = nullptr;
  b.affineStep = b.affineDualStep = b.centeringStep = b.centeringDualStep = nullptr;
  b.hessV = b.directKktWork = b.kktWork = b.primalWork = b.dualWork = b.dualWork2 = b.pairStepRatio = nullptr;
  b.fixedVarIdx = nullptr;
}

// J^T lambda over the full primal layout, from the problem data.
std::vector<double> jacTLambda(const Problem &p) {
  // Adds up three groups of Jacobian entries: the constraint triplets, one signed unit entry per
  // bound row, and the slack columns. It uses only the problem data, so it can serve as a
  // reference for the product the solver forms.
  std::vector<double> v(p.nFull(), 0.0);
  for (size_t t = 0; t < p.aRow.size(); ++t) v[p.aCol[t]] += p.aVal[t] * p.lambda[p.aRow[t]];
  const int boundRow0 = p.mE + p.mI + p.msoc();
  for (int j = 0; j < p.mB(); ++j) v[p.bVar[j]] += p.bSign[j] * p.lambda[boundRow0 + j];
  // The slack column carries -s and not -1, because slack steps are relative: a step d moves the
  // slack to s(1 + d). A slack of 0.5 with multiplier 2 contributes -1.
  for (int o = 0; o < p.mI + p.mB(); ++o) v[p.slackPos(o)] += -p.slack[o] * p.lambda[p.slackRow(o)];
  return v;
}

// Newton step (d, dl) of the dense system with Hessian shift dw: K (d, -dl) = -[g - J^T l ; c].
void denseNewtonStep(const Problem &p, const StepStore &s, double dw, bool predictor, std::vector<double> &d,
                     std::vector<double> &dl) {
  // Reference step for the solver tests, found by a dense solve of the whole system. Callers must
  // pass the shift dw the solver ended with, otherwise the two steps belong to different matrices.
  const int nP = p.nFull(), nD = p.mFull();
  std::vector<double> jtl = jacTLambda(p), rhs(nP + nD);
  // The predictor leaves out the slack part of the gradient, which is where the barrier term
  // lives, so a slack row keeps just +JᵀΛ. Variable rows are the same in both modes.
  for (int i = 0; i < nP; ++i) rhs[i] = -(((predictor && i >= p.n) ? 0.0 : s.grad[i]) - jtl[i]);
  for (int r = 0; r < nD; ++r) rhs[nP + r] = -s.resid[r];
  std::vector<double> sol = denseSolve(denseFull(p, dw), rhs);
  d.assign(sol.begin(), sol.begin() + nP);
  dl.resize(nD);
  // The dense system is solved for (d, -dl), so the lower half changes sign to give the multiplier
  // step.
  for (int r = 0; r < nD; ++r) dl[r] = -sol[nP + r];
}

// Largest absolute difference over the length of b. The raw pointer a must therefore reach at
// least b.size() entries.
double maxDiff(const double *a, const std::vector<double> &b) {
  double m = 0.0;
  for (size_t i = 0; i < b.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Installs the problem with its KKT system built for solver code and form kind.
struct Installed {
  LayoutStore st;
  StepStore ss;
};

// Installs the problem, attaches the step arrays, and builds the KKT structure without factoring
// it; each test calls directFactorWithInertia itself. The solver code and form kind are stored
// before allocation and analysis run. The result is that of runProtected, 0 on success, and
// callers assert on it.
int buildKkt(QBX_context *ctx, const Problem &p, Installed &in, int code, int kind) {
  install(ctx, p, in.st);
  attachStep(ctx, p, in.ss);
  ctx->workingLinsolver = code;
  ctx->workingDirectinterval = -1;  // no CG streak raises the refactorization budget
  ctx->barLinsys.sys[BAR_SYS_KKT].solverCode = code;
  ctx->barLinsys.sys[BAR_SYS_KKT].formKind = kind;
  return runProtected(ctx, [&]() {
    barrierKKTalloc(ctx);
    barrierKKTanalyze(ctx);
    return 0;
  });
}

// Releases the linear systems while the problem and step arrays are still attached, and only then
// removes the pointers. The frees run inside runProtected like the other library calls here.
void teardown(QBX_context *ctx) {
  runProtected(ctx, [&]() {
    freeaug(ctx);
    barrierKKTfree(ctx);
    return 0;
  });
  detachStep(ctx);
  uninstall(ctx);
}

// Detaches the test-owned arrays and files however the test ends (declared after the arrays).
struct Detach {
  QBX_context *ctx;
  // True when buildKkt made a KKT system that teardown has to free. Tests that only install the
  // problem or supply their own QR factors pass false.
  bool kkt;
  // Runs on every way out of the test body, including the early return of a failed ASSERT.
  ~Detach() {
    // In the tests that use DebugFiles it is declared after Detach, so by now its files are closed
    // and its record is gone. Clearing the pointer before teardown keeps later calls from reaching
    // them.
    ctx->ipDebugFiles = nullptr;
    if (kkt) {
      teardown(ctx);
    } else {
      // The QR pointers lead into a QrData declared after Detach and therefore already destroyed.
      // They are overwritten without being read.
      BAR_iterate &b = ctx->barIterate;
      b.qrY = b.qrZ = b.qrR = nullptr;
      b.qrPivots = nullptr;
      b.reducedHessFactor = nullptr;
      detachStep(ctx);
      uninstall(ctx);
    }
  }
};

// smallProblem with curvature -curvature on variable 0, which no constraint removes.
Problem nonConvexProblem(double curvature) {
  // The argument is the negated curvature: 50 stores -50 and makes the problem non-convex, while
  // -4 stores +4. Tests whose table holds the signed curvature therefore pass it with a minus
  // sign.
  Problem p = smallProblem();
  p.hVal[0] = -curvature;
  return p;
}

// Debug files of a barrier run, as temporary files.
struct DebugFiles {
  // Value initialisation leaves the slots that get no file at null, which the destructor's test
  // relies on.
  fpdebugIP rec{};
  DebugFiles() {
    rec.files[QBX_IPDBG_DIRECT] = tmpfile();
    rec.files[QBX_IPDBG_SUMMARY] = tmpfile();
  }
  ~DebugFiles() {
    for (FILE *f : rec.files)
      if (f) fclose(f);
  }
  // Returns everything written so far. The flush and rewind are required between writing and
  // reading the same stream. Reading continues to the end of the file, so later output is appended
  // and a second call returns the old text plus the new.
  static std::string text(FILE *f) {
    fflush(f);
    rewind(f);
    std::string s;
    char buf[512];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, k);
    return s;
  }
};

// ---------------------------------------------------------------------------------------------

struct SolveCase {
  int code, kind;
  bool predictor;
};

class DirectNewtonStep : public ::testing::TestWithParam<SolveCase> {};

// Checks one combination of solver, matrix form and predictor flag against the dense step. The
// factorisation has to come first, since directNewtonSolve uses the factors it leaves. The form
// may change the size of the factored matrix but not the step: for kind 2 the three bounds of the
// small problem take three negative eigenvalues out of the expected count.
TEST_P(DirectNewtonStep, SolvesTheBarrierNewtonSystemOfTheDenseKktMatrix) {
  const SolveCase c = GetParam();
  Ctx h;
  QBX_context *ctx = h.ctx;
  const Problem p = smallProblem();
  Installed in;
  Detach detach{ctx, true};
  ASSERT_EQ(buildKkt(ctx, p, in, c.code, c.kind), 0);
  int ok = -1;
  ASSERT_EQ(runProtected(ctx, [&]() {
              ok = directFactorWithInertia(ctx);
              directNewtonSolve(ctx, c.predictor ? 1 : 0, 0);
              return 0;
            }),
            0);
  BAR_iterate &b = ctx->barIterate;
  // the test problem has the inertia of a barrier problem: no perturbation needed
  ASSERT_EQ(denseNegEig(denseFull(p, 0.0), p.nFull() + p.mFull()), p.mFull());
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(b.directFactorTries, 1);
  EXPECT_EQ(b.hessPerturbation, 0.0);
  // kind 2 keeps no bound rows: their negative eigenvalues leave with them
  EXPECT_EQ(ctx->barLinsys.kktNegEigCount, c.kind == 2 ? p.mFull() - p.mB() : p.mFull());
  std::vector<double> d, dl;
  denseNewtonStep(p, in.ss, 0.0, c.predictor, d, dl);
  EXPECT_LT(maxDiff(b.stepD, d), 1e-9);
  EXPECT_LT(maxDiff(b.stepDL, dl), 1e-9);
  // without the arrays that keep J^T lambda, the product of the iterate is formed in the second
  // primal work vector
  std::vector<double> jtl = jacTLambda(p);
  for (int i = 0; i < p.nFull(); ++i) EXPECT_NEAR(b.primalWork[p.nFull() + i], jtl[i], 1e-12);
}

// The five cases cover three sparse solvers, the three form kinds, and both predictor settings,
// without running every combination.
INSTANTIATE_TEST_SUITE_P(FormsAndSolvers, DirectNewtonStep,
                         ::testing::Values(SolveCase{BAR_LINSOLVER_MA57, 0, false}, SolveCase{BAR_LINSOLVER_MA57, 1, true},
                                           SolveCase{BAR_LINSOLVER_MA27, 1, false},
                                           SolveCase{BAR_LINSOLVER_MA27, 2, true},
                                           SolveCase{BAR_LINSOLVER_PARDISO, 0, true}));

// An inaccurate solve with eliminated bounds, or a convex model that needs a second try, moves
// the KKT system from eliminated bounds to eliminated slacks; the step is unchanged by the form.
TEST(DirectInertiaLoop, LeavesTheEliminatedBoundFormAfterAnInaccurateSolve) {
  struct Row {
    int poorRefinement, convex;
    double curvature;  // of variable 0 (negative: the first try has the wrong inertia)
    int expectKind;
  };
  // The first two rows each give one reason to leave kind 2: poor refinement on its own, or a
  // convex flag together with a failed first try. The last two show that neither a good solve nor
  // the convex flag alone causes the change.
  const Row rows[] = {{1, 0, 4.0, 1}, {0, 1, -50.0, 1}, {0, 0, 4.0, 2}, {0, 1, 4.0, 2}};
  for (const Row &r : rows) {
    Ctx h;
    QBX_context *ctx = h.ctx;
    const Problem p = nonConvexProblem(-r.curvature);
    Installed in;
    Detach detach{ctx, true};
    ASSERT_EQ(buildKkt(ctx, p, in, BAR_LINSOLVER_MA57, 2), 0);
    DebugFiles df;
    ctx->debug = 1;
    ctx->outlev = 1;
    ctx->ipDebugFiles = &df.rec;
    ctx->barLinsys.sys[BAR_SYS_AUG].solverCode = BAR_LINSOLVER_MA57;
    ctx->barLinsys.kktPoorRefinement = r.poorRefinement;
    ctx->problemIsConvex = r.convex;
    ctx->bar_maxrefactor = 8;
    ctx->workingLinsys = 2;
    int ok = -1;
    ASSERT_EQ(runProtected(ctx, [&]() {
                ok = directFactorWithInertia(ctx);
                directNewtonSolve(ctx, 0, 0);
                return 0;
              }),
              0);
    BAR_iterate &b = ctx->barIterate;
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(ctx->barLinsys.sys[BAR_SYS_KKT].formKind, r.expectKind);
    // The working option must follow the form: it starts at 2, becomes 1 after the change, and
    // otherwise stays. The summary message below has to appear in exactly the same rows.
    EXPECT_EQ(ctx->workingLinsys, r.expectKind == 1 ? 1 : 2);
    const std::string summary = DebugFiles::text(df.rec.files[QBX_IPDBG_SUMMARY]);
    EXPECT_EQ(summary.find("***Updated KKT linear system...\n") != std::string::npos, r.expectKind == 1) << summary;
    EXPECT_EQ(ctx->barLinsys.kktNegEigCount, barrierKKTexpectedNegEig(ctx));
    std::vector<double> d, dl;
    // The reference uses the perturbation the loop ended with. In the row with curvature -50 the
    // comparison is therefore with the shifted matrix, not the original one.
    denseNewtonStep(p, in.ss, b.hessPerturbation, false, d, dl);
    EXPECT_LT(maxDiff(b.stepD, d), 1e-8);
    EXPECT_LT(maxDiff(b.stepDL, dl), 1e-8);
  }
}

// The affine predictor plus the solve of the corrector right-hand side is the Newton step whose
// complementarity rows target mu minus the second-order term (full Mehrotra rule, first call).
TEST(DirectCorrectorRhs, AffineStepPlusCorrectorSolvesTheCorrectedNewtonSystem) {
  Ctx h;
  QBX_context *ctx = h.ctx;
  const Problem p = smallProblem();
  Installed in;
  Detach detach{ctx, true};
  ASSERT_EQ(buildKkt(ctx, p, in, BAR_LINSOLVER_MA57, 1), 0);
  BAR_iterate &b = ctx->barIterate;
  const int nP = p.nFull(), nD = p.mFull(), N = nP + nD, pairs = p.mI + p.mB();
  const double muT = 0.07;
  std::vector<double> aff(nP), affD(nD), corr(nP), corrD(nD);
  // Each rule starts again from a fresh factorisation and affine step. rhs2ndsystem then writes
  // its terms into the first block of kktWork, and the solve turns them into a correction.
  // Predictor and corrector share one matrix, so by linearity their sum must equal a single solve
  // with the summed right-hand side.
  for (int rule : {3, 4, 5, 6}) {
    ASSERT_EQ(runProtected(ctx, [&]() {
                directFactorWithInertia(ctx);
                directNewtonSolve(ctx, 1, 0);
                aff.assign(b.stepD, b.stepD + nP);
                affD.assign(b.stepDL, b.stepDL + nD);
                int stop = 0;
                rhs2ndsystem(muT, 0.7, 0.9, ctx, 1, p.n, nP, nD, pairs, b.barX, b.barLambda, b.stepD, b.stepDL,
                             b.kktWork, rule, &stop);
                barrierKKTsolve(ctx, nullptr, corr.data(), corrD.data(), b.kktWork, b.kktWork + N, b.kktWork + 2 * N,
                                b.kktWork + 3 * N, 0, 0);
                return 0;
              }),
              0);
    // dense oracle: K (d, -dl) = rhs with the corrected complementarity rows
    std::vector<double> jtl = jacTLambda(p), rhs(N, 0.0);
    for (int i = 0; i < nP; ++i) rhs[i] = -(((i >= p.n) ? 0.0 : in.ss.grad[i]) - jtl[i]);
    for (int r = 0; r < nD; ++r) rhs[nP + r] = -in.ss.resid[r];
    for (int o = 0; o < pairs; ++o) {
      const int pos = p.slackPos(o), row = p.slackRow(o);
      const double second = p.slack[o] * aff[pos] * affD[row];
      // Rule 4 damps the second-order term by both step lengths, 0.7 · 0.9 = 0.63. Rule 5
      // subtracts it in full, and rules 3 and 6 aim at muT alone. With a second-order term of 0.1
      // the targets are 0.007, -0.03 and 0.07.
      const double target = rule == 4 ? muT - 0.7 * 0.9 * second : rule == 5 ? muT - second : muT;
      rhs[pos] += target;
    }
    std::vector<double> sol = denseSolve(denseFull(p, 0.0), rhs);
    double worst = 0.0;
    for (int i = 0; i < nP; ++i) worst = std::max(worst, std::fabs(aff[i] + corr[i] - sol[i]));
    // The dense solution holds the negated multiplier step, so adding it is the subtraction that
    // should give zero.
    for (int r = 0; r < nD; ++r) worst = std::max(worst, std::fabs(affD[r] + corrD[r] + sol[nP + r]));
    EXPECT_LT(worst, 1e-9) << "rule " << rule;
  }
}

// ---------------------------------------------------------------------------------------------
// Inertia correction on a non-convex problem: variable 0 has curvature -c that no constraint
// removes, so the KKT matrix has too many negative eigenvalues until the perturbation exceeds c.

struct LadderCase {
  // Input for one run of the correction. maxRefactor counts the tries after the first, so a run
  // factors at most maxRefactor + 1 times. A prevPerturbation up to 1e-15 counts as none. The last
  // two fields decide together whether the first shift is capped.
  double curvature;
  int maxRefactor;
  double prevPerturbation;
  int inertiaOkLastStep;
  double kktError;
};

class DirectInertiaLadder : public ::testing::TestWithParam<LadderCase> {};

// Rebuilds the expected sequence of shifts, finds by dense eigenvalues the first one that works,
// and requires the solver to stop at exactly that try. If no shift within the budget works, the
// solver has to report failure after using every try.
TEST_P(DirectInertiaLadder, PerturbsUntilTheDenseInertiaIsRight) {
  const LadderCase c = GetParam();
  Ctx h;
  QBX_context *ctx = h.ctx;
  const Problem p = nonConvexProblem(c.curvature);
  Installed in;
  Detach detach{ctx, true};
  ASSERT_EQ(buildKkt(ctx, p, in, BAR_LINSOLVER_MA57, 1), 0);
  BAR_iterate &b = ctx->barIterate;
  ctx->bar_maxrefactor = c.maxRefactor;
  ctx->workingDirectinterval = -1;
  b.prevHessianPerturbation = c.prevPerturbation;
  b.inertiaOkLastStep = c.inertiaOkLastStep;
  b.kktError = c.kktError;
  // the ladder as the rules give it, and the first rung at which the dense matrix has the
  // inertia of a barrier problem
  const int N = p.nFull() + p.mFull();
  std::vector<double> ladder;
  double delta = 0.0;
  int expectTries = -1;
  // Try k = 0 is the unshifted matrix. Later shifts replace the earlier one, they do not add to
  // it.
  for (int k = 0; k <= c.maxRefactor; ++k) {
    if (k == 1) {
      // With no earlier perturbation the ladder starts at 1e-4 and grows by 100. Otherwise it
      // starts at 0.4 times the earlier value and grows by 8, so 1.0 gives 0.4, 3.2, 25.6.
      delta = c.prevPerturbation <= 1e-15 ? 1e-4 : std::max(1e-15, 0.4 * c.prevPerturbation);
      // After a step with correct inertia and a KKT error under 1e-3, the first shift may not
      // exceed that error. With 2e-4 the rungs are 2e-4, 1.6e-3, 0.0128, 0.1024, 0.8192 and
      // 6.5536; the last is the first above curvature 3, so seven tries are expected.
      if (c.inertiaOkLastStep && c.kktError < 1e-3) delta = std::max(1e-15, std::min(delta, c.kktError));
    } else if (k >= 2) {
      delta *= c.prevPerturbation <= 1e-15 ? 100.0 : 8.0;
    }
    ladder.push_back(delta);
    if (expectTries < 0 && denseNegEig(denseFull(p, delta), N) == p.mFull()) expectTries = k + 1;
  }
  int ok = -1;
  ASSERT_EQ(runProtected(ctx, [&]() {
              ok = directFactorWithInertia(ctx);
              return 0;
            }),
            0);
  if (expectTries > 0) {
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(b.directFactorTries, expectTries);
    EXPECT_DOUBLE_EQ(b.hessPerturbation, ladder[expectTries - 1]);
    EXPECT_EQ(ctx->barLinsys.kktNegEigCount, p.mFull());
    EXPECT_EQ(b.inertiaOkLastStep, 1);
  } else {
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(b.directFactorTries, c.maxRefactor + 1);
    EXPECT_GT(ctx->barLinsys.kktNegEigCount, p.mFull());
    EXPECT_EQ(b.inertiaOkLastStep, 0);
  }
  // The last shift is remembered whether or not it worked, and it is 0 when the first try
  // succeeds. The next step's ladder starts from it.
  EXPECT_EQ(b.prevHessianPerturbation, b.hessPerturbation);
  // the step solved with the corrected factorization is the Newton step of the shifted matrix
  if (ok == 1) {
    ASSERT_EQ(runProtected(ctx, [&]() {
                directNewtonSolve(ctx, 0, 0);
                return 0;
              }),
              0);
    std::vector<double> d, dl;
    denseNewtonStep(p, in.ss, b.hessPerturbation, false, d, dl);
    EXPECT_LT(maxDiff(b.stepD, d), 1e-8);
    EXPECT_LT(maxDiff(b.stepDL, dl), 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ladders, DirectInertiaLadder,
    ::testing::Values(LadderCase{50.0, 10, 0.0, 0, 1.0},     // 1e-4, 1e-2, 1, 100: fixed at the fifth try
                      LadderCase{50.0, 3, 0.0, 0, 1.0},      // budget spent before 100 is reached
                      LadderCase{3.0, 10, 1.0, 0, 1.0},      // 0.4, 3.2, 25.6 (x8 after a perturbed step)
                      LadderCase{3.0, 10, 1.0, 1, 2e-4},     // first rung capped by the KKT error
                      LadderCase{0.5, 0, 0.0, 0, 1.0}));     // no extra try allowed

TEST(DirectInertiaBudget, FollowsTheRefactorOptionAndTheSafeguards) {
  Ctx h;
  QBX_context *ctx = h.ctx;
  BAR_iterate &b = ctx->barIterate;
  struct Row {
    int maxRefactor, directInterval, cgSteps;
    double prevPert;
    int convex;
    double augReg;
    int negCurv, refine, watchdog;
    int expect;
  };
  // With option -1 the budget is 3, and an earlier perturbation of 2e6 cuts it to 0. A CG streak
  // that has reached the interval (3 against 2, or 0 against 0) or a convex model gives 5 instead;
  // an interval of -1 counts no streak. Regularisation or negative curvature lifts 0 to 2.
  // Refinement and the watchdog lift small values to 5, but 7 stays 7, so these are floors.
  const Row rows[] = {
      {-1, -1, 0, 0.0, 0, 0.0, 0, 0, 0, 3},  {-1, -1, 0, 2e6, 0, 0.0, 0, 0, 0, 0},
      {-1, 2, 3, 2e6, 0, 0.0, 0, 0, 0, 5},   {-1, 2, 1, 0.0, 0, 0.0, 0, 0, 0, 3},
      {-1, -1, 0, 2e6, 1, 0.0, 0, 0, 0, 5},  {0, -1, 0, 0.0, 0, 0.0, 0, 0, 0, 0},
      {0, 0, 0, 0.0, 0, 0.0, 0, 0, 0, 5},    {0, -1, 0, 0.0, 0, 1e-8, 0, 0, 0, 2},
      {0, -1, 0, 0.0, 0, 0.0, 1, 0, 0, 2},   {1, -1, 0, 0.0, 0, 0.0, 0, 1, 0, 5},
      {7, -1, 0, 0.0, 0, 0.0, 0, 0, 2, 7},   {0, -1, 0, 0.0, 0, 0.0, 0, 0, 2, 5},
  };
  // Every input of the budget is written again for each row, so no row depends on the one before
  // it.
  for (const Row &r : rows) {
    ctx->bar_maxrefactor = r.maxRefactor;
    ctx->workingDirectinterval = r.directInterval;
    b.consecutiveCgSteps = r.cgSteps;
    b.prevHessianPerturbation = r.prevPert;
    ctx->problemIsConvex = r.convex;
    ctx->barLinsys.sys[BAR_SYS_AUG].regValue = r.augReg;
    b.projCgNegCurvature = r.negCurv;
    b.refineCount = r.refine;
    b.watchdogState = r.watchdog;
    EXPECT_EQ(directInertiaBudget(ctx), r.expect) << "maxrefactor " << r.maxRefactor << " prev " << r.prevPert;
  }
}

// ---------------------------------------------------------------------------------------------
// Dense reduced-Hessian path (linear solver 3)

struct QrData {
  // Y holds the first rank columns of Q, which span the range of Jᵀ, and Z the remaining n - rank,
  // which span the null space of J. All matrices are stored by columns with n rows, R included.
  // piv keeps LAPACK's 1-based numbering.
  std::vector<double> Y, Z, R;
  std::vector<int> piv;
  int rank = 0;
};

// Reads Jᵀ from the upper right block of the dense KKT matrix and factors it with column pivoting,
// giving the solver the same factors the dense path expects to find in the iterate.
QrData qrOfJt(const Problem &p) {
  const int n = p.nFull(), m = p.mFull(), N = n + m;
  const std::vector<double> K = denseFull(p, 0.0);
  QrData d;
  std::vector<double> A((size_t)n * m, 0.0), Q((size_t)n * n, 0.0);
  for (int r = 0; r < m; ++r)
    for (int i = 0; i < n; ++i) A[(size_t)r * n + i] = K[(size_t)(n + r) * N + i];
  std::vector<int> jpvt(m, 0);
  std::vector<double> tau(std::min(n, m));
  int info = 0, lwork = -1;
  double q = 0;
  dgeqp3_(&n, &m, A.data(), &n, jpvt.data(), tau.data(), &q, &lwork, &info);
  lwork = (int)q;
  std::vector<double> work(lwork);
  dgeqp3_(&n, &m, A.data(), &n, jpvt.data(), tau.data(), work.data(), &lwork, &info);
  // Pivoting makes the diagonal of R non-increasing in size, so the last entry above 1e-12 of the
  // first one gives the numerical rank.
  for (int i = 0; i < std::min(n, m); ++i)
    if (std::fabs(A[(size_t)i * n + i]) > 1e-12 * std::fabs(A[0])) d.rank = i + 1;
  d.piv.assign(jpvt.begin(), jpvt.end());
  d.R.assign((size_t)n * d.rank, 0.0);
  for (int c = 0; c < d.rank; ++c)
    for (int r = 0; r <= c; ++r) d.R[(size_t)c * n + r] = A[(size_t)c * n + r];
  // Only min(n, m) columns contain reflectors. They are copied into an n by n array because
  // dorgqr_ has to produce the full square Q: without the extra columns there would be no Z.
  for (int c = 0; c < std::min(n, m); ++c)
    for (int i = 0; i < n; ++i) Q[(size_t)c * n + i] = A[(size_t)c * n + i];
  int k = std::min(n, m);
  lwork = -1;
  dorgqr_(&n, &n, &k, Q.data(), &n, tau.data(), &q, &lwork, &info);
  lwork = (int)q;
  work.assign(lwork, 0.0);
  dorgqr_(&n, &n, &k, Q.data(), &n, tau.data(), work.data(), &lwork, &info);
  d.Y.assign(Q.begin(), Q.begin() + (size_t)d.rank * n);
  d.Z.assign(Q.begin() + (size_t)d.rank * n, Q.end());
  return d;
}

// Z^T W Z with W the primal block of the dense matrix, and its smallest eigenvalue.
std::vector<double> denseReduced(const Problem &p, const QrData &d, double *minEig) {
  const int n = p.nFull(), N = n + p.mFull(), r = n - d.rank;
  const std::vector<double> K = denseFull(p, 0.0);
  std::vector<double> M((size_t)r * r, 0.0);
  for (int a = 0; a < r; ++a)
    for (int c = 0; c < r; ++c) {
      double s = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s += d.Z[(size_t)a * n + i] * K[(size_t)j * N + i] * d.Z[(size_t)c * n + j];
      M[(size_t)c * r + a] = s;
    }
  // The eigenvalue routine overwrites its input, so it works on a copy and M is returned intact.
  // Eigenvalues come back in ascending order, which makes w[0] the smallest.
  std::vector<double> w(r), A = M;
  int lwork = -1, info = 0;
  double q = 0;
  dsyev_("N", "U", &r, A.data(), &r, w.data(), &q, &lwork, &info);
  lwork = (int)q;
  std::vector<double> work(lwork);
  dsyev_("N", "U", &r, A.data(), &r, w.data(), work.data(), &lwork, &info);
  *minEig = w[0];
  return M;
}

struct DenseCase {
  double curvature;  // curvature of variable 0
  bool positiveDefinite;  // the reduced Hessian needs no shift
};

class DirectDensePath : public ::testing::TestWithParam<DenseCase> {};

TEST_P(DirectDensePath, ReducedHessianFactorsAfterTheRightShiftAndTheStepSolves) {
  const DenseCase c = GetParam();
  Ctx h;
  QBX_context *ctx = h.ctx;
  const Problem p = nonConvexProblem(-c.curvature);  // hVal[0] = curvature
  Installed in;
  // No sparse KKT system is built on this path, so there is none for teardown to free.
  Detach detach{ctx, false};
  install(ctx, p, in.st);
  attachStep(ctx, p, in.ss);
  QrData qr = qrOfJt(p);
  BAR_iterate &b = ctx->barIterate;
  ctx->workingLinsolver = BAR_LINSOLVER_DENSE_QR;
  ctx->barLinsys.sys[BAR_SYS_KKT].solverCode = BAR_LINSOLVER_DENSE_QR;
  ctx->bar_maxrefactor = 12;
  b.qrY = qr.Y.data();
  b.qrZ = qr.Z.data();
  b.qrR = qr.R.data();
  b.qrPivots = qr.piv.data();
  b.qrRank = qr.rank;
  const int r = p.nFull() - qr.rank;
  // The null space needs at least one dimension, because denseReduced reads the first eigenvalue
  // of an r by r matrix.
  ASSERT_GT(r, 0);
  double minEig = 0.0;
  const std::vector<double> M = denseReduced(p, qr, &minEig);
  EXPECT_EQ(minEig > 0, c.positiveDefinite) << minEig;
  // the additions accumulate over the tries: 0, 1e-4, then x100 each
  int expectTries = -1;
  double acc = 0.0, delta = 0.0;
  for (int k = 0; k <= 12 && expectTries < 0; ++k) {
    // Unlike the sparse ladder, each addition stays in the matrix: the total shift runs 0, 1e-4,
    // 0.0101, 1.0101, 101.0101. A smallest eigenvalue of -20 would therefore be repaired at the
    // fifth try.
    delta = k == 0 ? 0.0 : (k == 1 ? 1e-4 : delta * 100.0);
    acc += delta;
    if (minEig + acc > 1e-12) expectTries = k + 1;
  }
  ASSERT_GT(expectTries, 0);
  int ok = -1;
  ASSERT_EQ(runProtected(ctx, [&]() {
              ok = directFactorWithInertia(ctx);
              return 0;
            }),
            0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(b.directFactorTries, expectTries);
  // qrBlocks holds Z^T W Z plus the accumulated shift
  for (int j = 0; j < r; ++j)
    for (int i = 0; i < r; ++i)
      EXPECT_NEAR(b.qrBlocks[(size_t)j * r + i], M[(size_t)j * r + i] + (i == j ? acc : 0.0), 1e-10);
  if (expectTries == 1) {
    // unshifted: the null-space step is the dense Newton step
    ASSERT_EQ(runProtected(ctx, [&]() {
                directNewtonSolve(ctx, 0, 0);
                return 0;
              }),
              0);
    std::vector<double> d, dl;
    denseNewtonStep(p, in.ss, 0.0, false, d, dl);
    EXPECT_LT(maxDiff(b.stepD, d), 1e-9);
    EXPECT_LT(maxDiff(b.stepDL, dl), 1e-9);
  }
}

// Curvature -0.5 still leaves the reduced Hessian positive definite, so a negative entry in the
// full Hessian alone must not cause a shift. Only -40 exercises the retries.
INSTANTIATE_TEST_SUITE_P(Curvatures, DirectDensePath,
                         ::testing::Values(DenseCase{4.0, true}, DenseCase{-0.5, true}, DenseCase{-40.0, false}));

// Out of memory anywhere in the dense path's inertia loop ends the call with -503 and leaves
// nothing behind (the context's release frees what was made).
TEST(DirectDensePath, OutOfMemoryAtEveryAllocationEndsCleanly) {
  int failures = 0, k = 1;
  // Fails the k-th allocation of a run, with a new context for each k. The first run that
  // completes shows that k has passed the last allocation and ends the loop.
  for (; k < 200; ++k) {
    Ctx h;
    QBX_context *ctx = h.ctx;
    const Problem p = nonConvexProblem(40.0);
    Installed in;
    Detach detach{ctx, false};
    install(ctx, p, in.st);
    attachStep(ctx, p, in.ss);
    QrData qr = qrOfJt(p);
    BAR_iterate &b = ctx->barIterate;
    ctx->workingLinsolver = BAR_LINSOLVER_DENSE_QR;
    ctx->barLinsys.sys[BAR_SYS_KKT].solverCode = BAR_LINSOLVER_DENSE_QR;
    ctx->bar_maxrefactor = 12;
    b.qrY = qr.Y.data();
    b.qrZ = qr.Z.data();
    b.qrR = qr.R.data();
    b.qrPivots = qr.piv.data();
    b.qrRank = qr.rank;
    // The counter is reset after the setup, so that only allocations made by the factorisation and
    // the solve are counted and made to fail.
    ctx->allocCount = 0;
    ctx->allocFailAt = k;
    const int rc = runProtected(ctx, [&]() {
      directFactorWithInertia(ctx);
      directNewtonSolve(ctx, 0, 0);
      return 0;
    });
    // Switched off before the checks and the destructors, so the injected failure cannot hit the
    // clean-up.
    ctx->allocFailAt = 0;
    ASSERT_TRUE(rc == 0 || rc == -503) << rc;
    if (rc == 0) break;
    ++failures;
  }
  EXPECT_GT(failures, 0);  // the path allocates, and every failure was reported
  // Shows that the loop ended with a successful run and not at its bound of 200.
  EXPECT_LT(k, 200);
}

// ---------------------------------------------------------------------------------------------

TEST(DirectStepLabel, NamesTheCutAndTheOutcome) {
  struct Row {
    int accepted;
    double a, aP, aD;
    const char *label;
  };
  // A step of 1 is full even though it equals both limits. Otherwise the limit that matches the
  // step names the cut, with the slack side first on a tie, as in the 0.3 row. An accepted step
  // matching neither is called full, a rejected one plain REJ_CUT. In the last row 0.5 + 1e-17
  // rounds to 0.5, so it still matches. The trailing blank of "TRY_FULL " is part of the label.
  const Row rows[] = {
      {1, 1.0, 1.0, 1.0, "TRY_FULL "},  {1, 0.5, 0.5, 0.9, "TRY_CUT_S"}, {1, 0.4, 0.8, 0.4, "TRY_CUT_L"},
      {1, 0.3, 0.3, 0.3, "TRY_CUT_S"},  {1, 0.3, 0.5, 0.6, "TRY_FULL "}, {0, 1e-12, 1e-12, 1.0, "REJ_CUT_S"},
      {0, 1e-12, 1.0, 1e-12, "REJ_CUT_L"}, {0, 0.001, 0.5, 0.6, "REJ_CUT"},
      {1, 0.5, 0.5 + 1e-17, 0.9, "TRY_CUT_S"},
  };
  for (const Row &r : rows) EXPECT_STREQ(directStepLabel(r.accepted, r.a, r.aP, r.aD), r.label) << r.a;
}

TEST(DirectStepAcceptance, TinyStepsFailAndPerturbedStepsMustReachOnePercent) {
  Ctx h;
  QBX_context *ctx = h.ctx;
  BAR_iterate &b = ctx->barIterate;
  struct Row {
    double a;
    int maxRefactor, directInterval, cgSteps;
    double prevPert;
    int expect;
  };
  // The one percent rule needs all its conditions: 0.005 fails after a perturbation of 1e-3, but
  // passes when the perturbation is only 1e-6, when the refactor option is 0, or when the CG
  // streak has reached the interval. A step of 0.02 passes in any case.
  const Row rows[] = {
      {5e-11, 5, 0, 9, 0.0, 0},    // below 1e-10: never
      {0.005, -1, 100, 0, 1e-3, 0},  // perturbed factorization, short step
      {0.02, -1, 100, 0, 1e-3, 1},   {0.005, -1, 100, 0, 1e-6, 1}, {0.005, 0, 100, 0, 1e-3, 1},
      {0.005, -1, 2, 2, 1e-3, 1},
  };
  for (const Row &r : rows) {
    ctx->bar_maxrefactor = r.maxRefactor;
    ctx->workingDirectinterval = r.directInterval;
    b.consecutiveCgSteps = r.cgSteps;
    b.prevHessianPerturbation = r.prevPert;
    EXPECT_EQ(directStepAcceptable(ctx, r.a), r.expect) << r.a << " " << r.prevPert;
  }
}

// ---------------------------------------------------------------------------------------------
// Corrector right-hand sides over the complementarity pairs

TEST(DirectCorrectorRhs, PlacesTheComplementarityTermsOfEachRule) {
  Ctx h;
  QBX_context *ctx = h.ctx;
  const Problem p = smallProblem();  // 4 variables, 1 equality, 2 inequalities, 3 bounds
  Installed in;
  Detach detach{ctx, false};
  install(ctx, p, in.st);
  attachStep(ctx, p, in.ss);
  const int nP = p.nFull(), nD = p.mFull(), pairs = p.mI + p.mB();
  std::vector<double> x(in.st.barX), lam(p.lambda), d(nP), dl(nD), rhs(nP + nD);
  // Steps of both signs let the pair products move in either direction.
  for (int i = 0; i < nP; ++i) d[i] = 0.3 - 0.2 * i;
  for (int r = 0; r < nD; ++r) dl[r] = -0.1 + 0.15 * r;
  const double mu = 0.05, aP = 0.6, aD = 0.4;
  for (int rule : {3, 4, 5, 6}) {
    for (int call : {1, 2}) {
      // Starts at a value that is neither outcome, so the check below also shows that rhs2ndsystem
      // writes the flag on every call.
      int stop = -1;
      rhs2ndsystem(mu, aP, aD, ctx, call, p.n, nP, nD, pairs, x.data(), lam.data(), d.data(), dl.data(), rhs.data(),
                   rule, &stop);
      bool anyOutside = false;
      std::vector<double> expect(nP + nD, 0.0);
      for (int o = 0; o < pairs; ++o) {
        const int pos = p.slackPos(o), row = p.slackRow(o);
        const double s = x[pos];
        if (rule == 3 || rule == 6) {
          expect[pos] = mu;
        } else if (call == 1) {
          const double q = dl[row] * s * d[pos];
          expect[pos] = rule == 4 ? mu - aP * aD * q : mu - q;
        } else {
          // From the second call on, the products are judged at enlarged step lengths, capped at
          // 1: 1.5 · 0.6 + 0.3 = 1.2 becomes 1, and 1.5 · 0.4 + 0.3 gives 0.9.
          const double m = std::min(1.0, 1.5 * aP + 0.3), l = std::min(1.0, 1.5 * aD + 0.3);
          const double q = (lam[row] + l * dl[row]) * s * (1.0 + m * d[pos]);
          // The band for mu = 0.05 runs from 0.005 to 0.5. A product of 0.002 gets +0.003, one of
          // 0.8 gets -0.3, and one inside the band gets nothing.
          if (q <= 0.1 * mu) {
            expect[pos] = 0.1 * mu - q;
            anyOutside = true;
          } else if (q >= 10 * mu) {
            expect[pos] = 10 * mu - q;
            anyOutside = true;
          }
        }
      }
      for (int i = 0; i < nP + nD; ++i) EXPECT_DOUBLE_EQ(rhs[i], expect[i]) << "rule " << rule << " call " << call << " i " << i;
      const bool mcc = (rule == 4 || rule == 5) && call > 1;
      EXPECT_EQ(stop, mcc && !anyOutside ? 1 : 0) << "rule " << rule << " call " << call;
    }
  }
  // every pair product inside [0.1 mu, 10 mu]: the centrality correctors stop
  std::vector<double> z0(nP, 0.0), zl(nD, 0.0);
  // Taking the largest product as the target puts every pair below the upper limit at once. Only
  // the lower limit remains, and the assertion on minProd checks that this problem satisfies it.
  double prodMu = 0.0;
  for (int o = 0; o < pairs; ++o) prodMu = std::max(prodMu, x[p.slackPos(o)] * lam[p.slackRow(o)]);
  int stop = 0;
  rhs2ndsystem(prodMu, aP, aD, ctx, 2, p.n, nP, nD, pairs, x.data(), lam.data(), z0.data(), zl.data(), rhs.data(), 5,
               &stop);
  double minProd = 1e300;
  for (int o = 0; o < pairs; ++o) minProd = std::min(minProd, x[p.slackPos(o)] * lam[p.slackRow(o)]);
  ASSERT_GT(minProd, 0.1 * prodMu);
  EXPECT_EQ(stop, 1);
  for (double v : rhs) EXPECT_EQ(v, 0.0);
  // a target 20 times the largest product puts every pair below the band: no stop
  rhs2ndsystem(20 * prodMu, aP, aD, ctx, 2, p.n, nP, nD, pairs, x.data(), lam.data(), z0.data(), zl.data(),
               rhs.data(), 5, &stop);
  EXPECT_EQ(stop, 0);
}

// ---------------------------------------------------------------------------------------------
// Centering-parameter search

struct Unimodal {
  double target;
  int calls = 0;
};

// A parabola with its minimum at the target. alphaP depends on sigma, so the test can tell whether
// the returned point carries the step length of its own sigma or that of another trial.
double unimodalQuality(double sigma, void *user, double *alphaP, double *alphaD) {
  Unimodal &u = *static_cast<Unimodal *>(user);
  ++u.calls;
  *alphaP = 1.0 / (1.0 + sigma);
  *alphaD = 0.5;
  return (sigma - u.target) * (sigma - u.target);
}

TEST(DirectSigmaSearch, FindsTheMinimiserOfAUnimodalQualityWithinTheTrialBudget) {
  struct Row {
    int switched;
    double sMin, sMax, target;
  };
  const Row rows[] = {
      {0, 1e-3, 1000.0, 5.0},   // quality falls beyond sigma 1: bracket [1, sMax]
      {0, 1e-3, 1000.0, 0.3},   // quality falls below 0.99: bracket [sMin, 0.99]
      {1, 1e-4, 0.8, 0.25},     // search after a rejected corrector: [sMin, sMax] from the start
  };
  for (const Row &r : rows) {
    Unimodal u{r.target};
    int trials = 0;
    const DirectSigmaPoint best = directSigmaSearch(r.switched, r.sMin, r.sMax, unimodalQuality, &u, &trials);
    EXPECT_EQ(trials, u.calls);
    // the quality is never exactly 0, so the search runs to its last trial (k = 25)
    EXPECT_EQ(trials, r.switched ? 23 : 25);
    // The tolerance is 1% of the target but at least 0.01: 0.05 for target 5, and 0.01 for 0.3 and
    // 0.25.
    EXPECT_NEAR(best.sigma, r.target, 0.01 * std::max(1.0, r.target)) << r.target;
    EXPECT_DOUBLE_EQ(best.q, (best.sigma - r.target) * (best.sigma - r.target));
    EXPECT_DOUBLE_EQ(best.alphaP, 1.0 / (1.0 + best.sigma));
  }
}

// Reaches exactly 0 at sigma 1, the value that lets the search stop early. Here the user pointer
// is a plain call counter.
double zeroAtOne(double sigma, void *user, double *alphaP, double *alphaD) {
  ++*static_cast<int *>(user);
  *alphaP = *alphaD = 1.0;
  return std::fabs(sigma - 1.0);
}

TEST(DirectSigmaSearch, StopsOnceTheBracketIsNarrowAndAPerfectPointIsFound) {
  int calls = 0, trials = 0;
  // q(1) = 0: the bracket is [1, max(sMax, 1)] = [1, 1], width 0
  const DirectSigmaPoint best = directSigmaSearch(0, 1e-3, 0.5, zeroAtOne, &calls, &trials);
  EXPECT_EQ(best.q, 0.0);
  EXPECT_EQ(best.sigma, 1.0);
  EXPECT_LE(trials, 4);
}

// ---------------------------------------------------------------------------------------------
// The Direct-step debug file

TEST(DirectStepDebugTable, WrongInertiaRejectsWithTheHeaderAndARejInertRow) {
  Ctx h;
  QBX_context *ctx = h.ctx;
  const Problem p = nonConvexProblem(50.0);
  Installed in;
  Detach detach{ctx, true};
  ASSERT_EQ(buildKkt(ctx, p, in, BAR_LINSOLVER_MA57, 1), 0);
  DebugFiles df;
  ctx->debug = 1;
  ctx->outlev = 1;
  ctx->ipDebugFiles = &df.rec;
  ctx->workingMurule = 1;  // monotone: no predictor-corrector, so no other rule is involved
  // A ladder that starts at 1e-4 gets only to 1e-2 in two extra tries, far below the 50 needed, so
  // the inertia stays wrong.
  ctx->bar_maxrefactor = 2;
  ctx->workingInitpt = 1;
  ctx->problemIsConvex = 1;  // a model marked convex: the summary file gets the warning
  BAR_iterate &b = ctx->barIterate;
  // Set beforehand so that the check for 0 below proves that the rejection resets it.
  b.shiftedSlackMode = 1;
  ASSERT_EQ(runProtected(ctx, [&]() {
              computeDirectStep(ctx, 0);
              return 0;
            }),
            0);
  EXPECT_EQ(b.directStepAccepted, 0);
  EXPECT_EQ(b.inertiaOkLastStep, 0);
  EXPECT_EQ(b.dualStepUsable, 0);
  EXPECT_EQ(b.shiftedSlackMode, 0);
  EXPECT_STREQ(b.directStepLabel, "REJ_INERT");
  EXPECT_EQ(b.convexInertiaMismatch, 1);
  const std::string direct = DebugFiles::text(df.rec.files[QBX_IPDBG_DIRECT]);
  const std::string rule(156, '-');
  const std::string header =
      " (Barrier Algorithm)\nDirect Step information\n\n"
      "  Iter     mu      muDYN     cutAS_P   cutAS_D   ||dAS||  ||dlAS||"
      "  ||dCC||  ||dlCC||  |    ||d||    ||dl||    alpha_P   alpha_D   Result"
      "    pertH   regKKT\n" +
      rule + "\n";
  ASSERT_NE(direct.find(header), std::string::npos) << direct;
  EXPECT_EQ(direct.find("Quembra"), 0u);
  // The row shows the iteration count plus one, blank columns in place of numbers, and the label.
  // Comparing the end of the file also proves that nothing is written after it.
  const std::string row = "     1 \t\t\t\t\t\t\t\t\t\t       | \t\t\t\t\t REJ_INERT\n";
  EXPECT_EQ(direct.substr(direct.size() - row.size()), row) << direct;
  const std::string summary = DebugFiles::text(df.rec.files[QBX_IPDBG_SUMMARY]);
  EXPECT_NE(summary.find("WARNING: Model marked as CONVEX has wrong inertia!\n"), std::string::npos);
  // no second header on a later iteration
  b.iterationCount = 1;
  b.stepAttempts = 3;
  ASSERT_EQ(runProtected(ctx, [&]() {
              computeDirectStep(ctx, 0);
              return 0;
            }),
            0);
  const std::string again = DebugFiles::text(df.rec.files[QBX_IPDBG_DIRECT]);
  // The text holds the output of both calls, so equal first and last positions mean that the
  // header occurs once.
  EXPECT_EQ(again.find(header), again.rfind(header));
  const std::string row2 = "     2 \t\t\t\t\t\t\t\t\t\t       | \t\t\t\t\t REJ_INERT\n";
  EXPECT_EQ(again.substr(again.size() - row2.size()), row2);
}

TEST(DirectStepDebugTable, NoFileOutputWithoutDebugOrOutput) {
  Ctx h;
  QBX_context *ctx = h.ctx;
  const Problem p = nonConvexProblem(50.0);
  Installed in;
  Detach detach{ctx, true};
  ASSERT_EQ(buildKkt(ctx, p, in, BAR_LINSOLVER_MA57, 1), 0);
  DebugFiles df;
  ctx->ipDebugFiles = &df.rec;
  ctx->workingMurule = 1;
  ctx->bar_maxrefactor = 1;
  // One pass has output without debug, the other debug without output. Neither switch may be
  // enough to write the file, while the label is still set in both.
  for (int dbg : {0, 1}) {
    ctx->debug = dbg;
    ctx->outlev = dbg == 1 ? 0 : 1;
    ASSERT_EQ(runProtected(ctx, [&]() {
                computeDirectStep(ctx, 0);
                return 0;
              }),
              0);
    EXPECT_STREQ(ctx->barIterate.directStepLabel, "REJ_INERT");
  }
  EXPECT_TRUE(DebugFiles::text(df.rec.files[QBX_IPDBG_DIRECT]).empty());
}

// A convex QP at its first iteration keeps the step although the inertia is wrong; the row then
// ends in a cut label, never in REJ_INERT, and an accepted step is the Newton step times alpha_P.
TEST(DirectStepDebugTable, ConvexQpAtTheFirstIterationStillComputesTheStep) {
  Ctx h;
  QBX_context *ctx = h.ctx;
  const Problem p = nonConvexProblem(50.0);
  Installed in;
  Detach detach{ctx, true};
  ASSERT_EQ(buildKkt(ctx, p, in, BAR_LINSOLVER_MA57, 1), 0);
  DebugFiles df;
  ctx->debug = 1;
  ctx->outlev = 1;
  ctx->ipDebugFiles = &df.rec;
  ctx->workingMurule = 1;
  // No extra tries: the matrix keeps its wrong inertia and no shift is applied. This is why the
  // reference step uses shift 0 and the row must print 0 for pertH.
  ctx->bar_maxrefactor = 0;
  ctx->isQP = 1;
  ctx->problemIsConvex = 1;
  BAR_iterate &b = ctx->barIterate;
  runProtected(ctx, [&]() {
    computeDirectStep(ctx, 0);
    return 0;
  });
  EXPECT_STRNE(b.directStepLabel, "REJ_INERT");
  const std::string label = b.directStepLabel;
  EXPECT_TRUE(label == "TRY_FULL " || label == "TRY_CUT_S" || label == "TRY_CUT_L" || label == "REJ_CUT_S" ||
              label == "REJ_CUT_L" || label == "REJ_CUT")
      << label;
  std::vector<double> d, dl;
  denseNewtonStep(p, in.ss, 0.0, false, d, dl);
  // An accepted step has already been multiplied by its primal step length, while a rejected one
  // is left at full Newton length. The reference is scaled the same way before comparing.
  const double scale = b.directStepAccepted ? std::min(1.0, b.stepLengthPrimal) : 1.0;
  for (double &v : d) v *= scale;
  EXPECT_LT(maxDiff(b.stepD, d), 1e-8);
  const std::string direct = DebugFiles::text(df.rec.files[QBX_IPDBG_DIRECT]);
  const std::string lead = "     1 \t\t\t\t\t\t\t\t\t\t       | ";
  const size_t at = direct.find(lead);
  ASSERT_NE(at, std::string::npos) << direct;
  const std::string tail = direct.substr(at + lead.size());
  // " | %9.2e %9.2e %9.2e %9.2e %9s %8.1e %8.1e\n" after the row's lead
  ASSERT_EQ(tail.size(), 68u) << tail;
  // Four numbers of nine characters, each followed by a blank, put the label at offset 40. It is
  // right-aligned in nine characters, so REJ_CUT is preceded by two blanks.
  EXPECT_EQ(tail.substr(4 * 10, 9), std::string(9 - label.size(), ' ') + label);
  std::istringstream in2(tail);
  double nd = -1, ndl = -1, ap = -1, ad = -1, pert = -1, reg = -1;
  std::string lab;
  in2 >> nd >> ndl >> ap >> ad >> lab >> pert >> reg;
  ASSERT_FALSE(in2.fail()) << tail;
  // The file shows three significant digits, an error of at most half a percent, so 1% is enough.
  // The tiny constants keep the tolerance above zero when the step length is 0.
  EXPECT_NEAR(ap, b.stepLengthPrimal, 1e-2 * std::max(1e-300, std::fabs(b.stepLengthPrimal)) + 1e-300);
  EXPECT_EQ(pert, 0.0);
  EXPECT_EQ(tail.back(), '\n');
}

}  // namespace

