// Solver codes, work lengths, growth and the control set-up of the barrier's linear systems.
#include <gtest/gtest.h>

#include <vector>

#include "barrier/linsys/linsys_records.h"
#include "context/context.h"
#include "context/protocol.h"
#include "platform/pardiso.h"
#include "barrier/linsys/linsys_controls.h"

namespace {

// Owns the context for one test and releases it when the test leaves its scope, also when a failed
// ASSERT returns early. The handle tests below rely on this: whatever they leave initialised is
// freed here.
struct ContextHolder {
  QBX_context *ctx = QBX_new();
  ~ContextHolder() { QBX_free(&ctx); }
};

// A callback wins over whatever linsolver says, for both systems. Without one, linsolver 2 depends
// on system and size: the AUG gets MA27 at n+m 9999 and MA57 from 10000 on, while the KKT gets
// MA57 on both sides of that bound.
TEST(BarrierLinsysCodes, ResolutionOfTheWorkingLinsolverPerSystem) {
  struct Case {
    int callback, linsolver, system;
    int64_t nPlusM;
    int expected;
  } cases[] = {
      {1, 6, BAR_SYS_AUG, 10, BAR_LINSOLVER_CALLBACK},     {1, 2, BAR_SYS_KKT, 10, BAR_LINSOLVER_CALLBACK},
      {0, 2, BAR_SYS_AUG, 9999, BAR_LINSOLVER_MA27},       {0, 2, BAR_SYS_AUG, 10000, BAR_LINSOLVER_MA57},
      {0, 2, BAR_SYS_KKT, 9999, BAR_LINSOLVER_MA57},       {0, 2, BAR_SYS_KKT, 10000, BAR_LINSOLVER_MA57},
      {0, 6, BAR_SYS_AUG, 5, BAR_LINSOLVER_PARDISO},       {0, 7, BAR_SYS_KKT, 5, BAR_LINSOLVER_MA97},
      {0, 8, BAR_SYS_AUG, 5, BAR_LINSOLVER_MA86},          {0, 3, BAR_SYS_KKT, 5, BAR_LINSOLVER_DENSE_QR},
  };
  for (const Case &c : cases)
    EXPECT_EQ(barResolveSolverCode(c.callback, c.linsolver, c.system, c.nPlusM), c.expected)
        << "callback " << c.callback << " linsolver " << c.linsolver << " system " << c.system << " n+m "
        << c.nPlusM;
}

TEST(BarrierLinsysCodes, WorkFloorsAndGrowth) {
  // order 10, 30 entries: e = 91, so both factor lengths sit at the floor.
  BAR_workLengths w27 = barWorkLengths(BAR_LINSOLVER_MA27, 10, 30);
  // MA27 takes 3 and 2 integers per row here: 3*10 = 30 and 2*10 = 20. The 30 is not the entry
  // count, which merely has the same value.
  EXPECT_EQ(w27.keepLen, 30);
  EXPECT_EQ(w27.iworkLen, 20);
  EXPECT_EQ(w27.intFactorLen, 100000);
  EXPECT_EQ(w27.realFactorLen, 100000);
  BAR_workLengths w57 = barWorkLengths(BAR_LINSOLVER_MA57, 10, 30);
  // MA57's keep length is 5n + ne + max(n, ne) + 42, here 50 + 30 + 30 + 42 = 162; its integer
  // work is 5n = 50.
  EXPECT_EQ(w57.keepLen, 162);
  EXPECT_EQ(w57.iworkLen, 50);
  EXPECT_EQ(w57.intFactorLen, 100000);
  // Above the floor: e = 3*20000 + 2*50000 + 1 = 160001; integer length e + e/2.
  BAR_workLengths big = barWorkLengths(BAR_LINSOLVER_MA57, 20000, 50000);
  EXPECT_EQ(big.realFactorLen, 160001);
  EXPECT_EQ(big.intFactorLen, 160001 + 80000);
  BAR_workLengths none = barWorkLengths(BAR_LINSOLVER_PARDISO, 10, 30);
  EXPECT_EQ(none.keepLen + none.iworkLen + none.intFactorLen + none.realFactorLen, 0);
  // Counts near the 64-bit limit saturate instead of wrapping to small lengths.
  BAR_workLengths huge = barWorkLengths(BAR_LINSOLVER_MA57, INT64_MAX / 4, INT64_MAX / 2);
  EXPECT_EQ(huge.realFactorLen, INT64_MAX);
  EXPECT_EQ(huge.intFactorLen, INT64_MAX);

  // A divisor of 4 adds a quarter, rounded down: 100000 + 25000, and 7 + 1 = 8. Near the 64-bit
  // limit the sum stops at INT64_MAX instead of turning negative.
  EXPECT_EQ(barGrowLength(100000, 4), 125000);
  EXPECT_EQ(barGrowLength(7, 4), 8);
  EXPECT_EQ(barGrowLength(INT64_MAX - 1, 4), INT64_MAX);
}

// The inexact parameter is ten times a decimal exponent plus 2: 3e-6 gives exponent 6, hence 62,
// and 0.02 gives 2, hence 22. The exponent does not fall below 1, so 1.0 gives 12, and a tolerance
// of 0 gives the same 32 as 1e-3.
TEST(BarrierLinsysCodes, InexactToleranceAndOrderingParameters) {
  struct Case {
    double tol;
    int64_t expected;
  } cases[] = {{3e-6, 62}, {0.02, 22}, {0.5, 12}, {0.0, 32}, {1.0, 12}, {1e-3, 32}};
  for (const Case &c : cases) EXPECT_EQ(barPardisoInexactParam(c.tol), c.expected) << c.tol;
  // A first argument of 0 leaves the choice to the second: 1 gives PARDISO's minimum degree
  // ordering (0), 4 gives nested dissection (2). First arguments 1 and 3 hold their ordering even
  // where the second would point to the other one.
  EXPECT_EQ(barPardisoOrderingParam(0, 1), 0);
  EXPECT_EQ(barPardisoOrderingParam(0, 4), 2);
  EXPECT_EQ(barPardisoOrderingParam(1, 16), 0);
  EXPECT_EQ(barPardisoOrderingParam(3, 1), 2);
}

TEST(BarrierLinsysControls, MaFormsTakeThePivotToleranceWithTheirOwnFloors) {
  ContextHolder h;
  h.ctx->linsolver_pivottol = 1e-20;
  h.ctx->barLinsys.sys[BAR_SYS_AUG].solverCode = BAR_LINSOLVER_MA27;
  h.ctx->barLinsys.sys[BAR_SYS_KKT].solverCode = BAR_LINSOLVER_MA57;
  // Set to a nonzero count beforehand so that the check at the end proves the set-up clears it.
  h.ctx->ldl.sys[LDL_SYS_BARRIER_KKT].ma57.retryCount = 5;
  barSetSolverControls(h.ctx, BAR_SYS_AUG, 0);
  barSetSolverControls(h.ctx, BAR_SYS_KKT, 1);
  const LDL_system &aug = h.ctx->ldl.sys[LDL_SYS_BARRIER_AUG];
  const LDL_system &kkt = h.ctx->ldl.sys[LDL_SYS_BARRIER_KKT];
  // The tolerance of 1e-20 is raised to the double machine epsilon for MA27, whereas MA57 below
  // takes it unchanged.
  EXPECT_EQ(aug.CNTL[0], 2.220446049250313e-16);
  EXPECT_EQ(aug.ICNTL[0], 0);
  EXPECT_EQ(aug.ICNTL[1], 0);
  EXPECT_EQ(kkt.CNTL[0], 1e-20);
  EXPECT_EQ(kkt.ICNTL[6], 3);  // LP or QP: no pivoting
  EXPECT_EQ(kkt.ICNTL[8], 3);
  EXPECT_EQ(kkt.ICNTL[7], 1);
  EXPECT_EQ(kkt.ma57.retryCount, 0);
}

TEST(BarrierLinsysControls, PardisoParametersPerSystemAndAUsableHandle) {
  ContextHolder h;
  QBX_context *ctx = h.ctx;
  ctx->par_lsnumthreads = 0;
  ctx->numThreads = 4;
  ctx->linsolver_ooc = 1;
  ctx->barLinsys.pardisoPivotFloor = 1e-9;
  for (int id : {BAR_SYS_AUG, BAR_SYS_KKT}) ctx->barLinsys.sys[id].solverCode = BAR_LINSOLVER_PARDISO;
  barSetSolverControls(ctx, BAR_SYS_AUG, 0);
  ctx->barLinsys.inexactPardiso = 1;
  ctx->linsolver_inexacttol = 3e-6;
  barSetSolverControls(ctx, BAR_SYS_KKT, 0);
  const BAR_pardiso &p = ctx->barLinsys.pardiso;
  // Matrix type -2 is real symmetric indefinite, which the saddle matrix below needs.
  EXPECT_EQ(p.mtype, -2);
  EXPECT_EQ(p.maxfct, 1);
  EXPECT_EQ(p.nrhs, 1);
  EXPECT_EQ(p.msglvl, 0);
  EXPECT_EQ(ctx->barLinsys.pardisoPivotFloor, 0.0);  // reset by the KKT set-up
  const int64_t *aug = p.iparm[BAR_SYS_AUG], *kkt = p.iparm[BAR_SYS_KKT];
  // These positions must agree for both systems. Among them, iparm[1] is 2 as
  // barPardisoOrderingParam(0, 4) gives, iparm[20] = 3 asks for Bunch-Kaufman pivots without
  // PARDISO's automatic refinement, and iparm[59] = 1 lets it go out of core when memory runs
  // short.
  const int idx[] = {1, 2, 10, 12, 18, 20, 24, 59};
  const int64_t want[] = {2, 0, 0, 1, 0, 3, 1, 1};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(aug[idx[k]], want[k]) << "AUG iparm[" << idx[k] << "]";
    EXPECT_EQ(kkt[idx[k]], want[k]) << "KKT iparm[" << idx[k] << "]";
  }
  // iparm[9] is the exponent of the pivot perturbation, 1e-12 for the AUG and 1e-8 for the KKT.
  // The 8 is what a floor of 0 gives, not the 9 that belongs to the 1e-9 set above.
  EXPECT_EQ(aug[9], 12);
  EXPECT_EQ(kkt[9], 8);
  EXPECT_EQ(aug[3], 0);  // inexact mode was off for the AUG
  EXPECT_EQ(kkt[3], 62);
  EXPECT_EQ(kkt[26], 0);
  EXPECT_EQ(kkt[33], 1);
  for (int id : {BAR_SYS_AUG, BAR_SYS_KKT}) {
    EXPECT_EQ(p.initDone[id], 1);
    EXPECT_EQ(p.phase[id], 11);
  }

  // The KKT handle serves a saddle matrix [2 0 1; 0 2 1; 1 1 0] (1-based upper rows).
  std::vector<int64_t> ia = {1, 3, 5, 6}, ja = {1, 3, 2, 3, 3};
  // The last value is the zero at (3,3), stored explicitly because PARDISO expects the full
  // diagonal of a symmetric matrix in its structure.
  std::vector<double> a = {2, 1, 2, 1, 0}, b = {1, 1, 1}, x(3);
  int64_t n = 3, perm = 0, err = 0;
  BAR_pardiso &pm = ctx->barLinsys.pardiso;
  pm.phase[BAR_SYS_KKT] = 11;
  // Analysis and factorization read neither a right-hand side nor a solution, so both pointers may
  // be null.
  pardiso_64(pm.pt[BAR_SYS_KKT], &pm.maxfct, &pm.mnum, &pm.mtype, &pm.phase[BAR_SYS_KKT], &n, a.data(), ia.data(),
             ja.data(), &perm, &pm.nrhs, pm.iparm[BAR_SYS_KKT], &pm.msglvl, nullptr, nullptr, &err);
  ASSERT_EQ(err, 0);
  // Phase 22 factorizes with the analysis held in the same handle, so it must follow phase 11 with
  // the same structure.
  pm.phase[BAR_SYS_KKT] = 22;
  pardiso_64(pm.pt[BAR_SYS_KKT], &pm.maxfct, &pm.mnum, &pm.mtype, &pm.phase[BAR_SYS_KKT], &n, a.data(), ia.data(),
             ja.data(), &perm, &pm.nrhs, pm.iparm[BAR_SYS_KKT], &pm.msglvl, nullptr, nullptr, &err);
  ASSERT_EQ(err, 0);
  // iparm[22] counts the negative eigenvalues. Eliminating the two pivots of 2 leaves 0 - 1/2 -
  // 1/2 = -1, so exactly one is expected.
  EXPECT_EQ(pm.iparm[BAR_SYS_KKT][22], 1);

  // Setting the controls again releases the live handle first (no leak), then the release
  // clears initDone and zeroes the handle.
  barSetSolverControls(ctx, BAR_SYS_KKT, 0);
  EXPECT_EQ(pm.pt[BAR_SYS_KKT][0], nullptr);
  ASSERT_EQ(runProtected(ctx, [&] {
              barReleaseSolverHandles(ctx, BAR_SYS_KKT);
              return 0;
            }),
            0);
  EXPECT_EQ(pm.initDone[BAR_SYS_KKT], 0);
  EXPECT_EQ(pm.pt[BAR_SYS_KKT][0], nullptr);
  // The AUG handle stays initialised: the context's release frees it (checked under ASan).
  EXPECT_EQ(pm.initDone[BAR_SYS_AUG], 1);
}

TEST(BarrierLinsysControls, HslControlsAndTheirHandlesReleasedWithTheContext) {
  ContextHolder h;
  QBX_context *ctx = h.ctx;
  ctx->linsolver_pivottol = 1e-6;
  BAR_linsys &aug = ctx->barLinsys.sys[BAR_SYS_AUG];
  BAR_linsys &kkt = ctx->barLinsys.sys[BAR_SYS_KKT];
  aug.solverCode = BAR_LINSOLVER_MA97;
  kkt.solverCode = BAR_LINSOLVER_MA86;
  barSetSolverControls(ctx, BAR_SYS_AUG, 0);
  barSetSolverControls(ctx, BAR_SYS_KKT, 0);
  // The Fortran array convention makes the library read 1-based indices, as the ptr and row arrays
  // below hold them.
  EXPECT_EQ(aug.hsl.ma97Control.f_arrays, 1);
  EXPECT_EQ(aug.hsl.ma97Control.u, 1e-6);
  EXPECT_EQ(aug.hsl.ma97Control.ordering, 5);
  EXPECT_EQ(aug.hsl.ma97Control.print_level, -1);
  EXPECT_EQ(aug.hsl.ma97Control.solve_blas3, 1);
  EXPECT_EQ(kkt.hsl.ma86Control.f_arrays, 1);
  EXPECT_EQ(kkt.hsl.ma86Control.u, 1e-6);
  EXPECT_EQ(kkt.hsl.ma86Control.diagnostics_level, -1);
  // MC68 must both read and write 1-based indices, because its order array goes straight into the
  // MA86 analysis, which is set to the same base.
  EXPECT_EQ(kkt.hsl.mc68Control.f_array_in, 1);
  EXPECT_EQ(kkt.hsl.mc68Control.f_array_out, 1);
  EXPECT_EQ(kkt.hsl.mc68Ordering, 3);

  // Live handles on both systems: the context's release finalises them.
  std::vector<int> ptr = {1, 3, 5, 6}, row = {1, 3, 2, 3, 3}, order(3);
  // The upper triangle by rows is also the lower triangle by columns that HSL reads. No values are
  // passed, since this ordering works on the pattern alone.
  ma97_analyse_d(0, 3, ptr.data(), row.data(), nullptr, &aug.hsl.akeep, &aug.hsl.ma97Control, &aug.hsl.ma97Info,
                 order.data());
  ASSERT_EQ(aug.hsl.ma97Info.flag, 0);
  // The analysis was called directly on the library, so the record is marked by hand as holding a
  // live akeep.
  aug.hslAnalysed = 1;
  mc68_order_i(kkt.hsl.mc68Ordering, 3, ptr.data(), row.data(), order.data(), &kkt.hsl.mc68Control,
               &kkt.hsl.mc68Info);
  ma86_analyse_d(3, ptr.data(), row.data(), order.data(), &kkt.hsl.akeep, &kkt.hsl.ma86Control, &kkt.hsl.ma86Info);
  ASSERT_EQ(kkt.hsl.ma86Info.flag, 0);
  kkt.hslAnalysed = 1;
}

}  // namespace
