/*
 * Checks the MA57 control values that ma57SetCallerControls writes into a context's per-system
 * records, and which systems share information arrays. Each test builds its own context, so
 * overrides set in one cannot leak into another.
 */
#include <stdint.h>

#include "context/context.h"
#include "gtest/gtest.h"
#include "sparse_ldl/ldl_system.h"
#include "sparse_ldl/ma57.h"
#include "sparse_ldl/ldl_storage.h"

namespace {

struct ContextHolder {
  QBX_context *ctx = QBX_new();
  ~ContextHolder() { QBX_free(&ctx); }
};

TEST(Ma57Controls, BarrierAugOverridesGiveTheDocumentedControls) {
  ContextHolder h;
  ma57SetCallerControls(h.ctx, LDL_SYS_BARRIER_AUG, 1e-8, 0);
  // Zero-based copy of the one-based ICNTL: expected[6] = 1 is ICNTL(7), the pivoting choice,
  // which becomes 3 in the linear-program test below.
  const int64_t expected[20] = {-1, -1, 6, -1, 2, 2, 1, 1, 10, 0, 16, 16, 10, 100, 0, 0, 0, 0, 0, 0};
  const LDL_system &s = h.ctx->ldl.sys[LDL_SYS_BARRIER_AUG];
  for (int k = 0; k < 20; ++k) EXPECT_EQ(s.ICNTL[k], expected[k]) << "ICNTL(" << k + 1 << ")";
  // Exact comparison holds because the tolerance passed in must arrive unchanged in CNTL(1).
  EXPECT_EQ(s.CNTL[0], 1e-8);
  EXPECT_EQ(s.CNTL[1], 1e-20);
  EXPECT_EQ(s.CNTL[2], 0.5);
  EXPECT_EQ(s.CNTL[3], 0.0);
  EXPECT_EQ(s.CNTL[4], 0.0);
}

TEST(Ma57Controls, LinearProgramAndKktOverrides) {
  ContextHolder h;
  ma57SetCallerControls(h.ctx, LDL_SYS_BARRIER_KKT, 0.0, 1);
  const LDL_system &kkt = h.ctx->ldl.sys[LDL_SYS_BARRIER_KKT];
  EXPECT_EQ(kkt.ICNTL[6], 3);  // no pivoting with sign-change count for linear programs
  EXPECT_EQ(kkt.ICNTL[8], 3);
  EXPECT_EQ(kkt.CNTL[0], 0.0);  // the pivot tolerance is passed unfloored
  ma57SetCallerControls(h.ctx, LDL_SYS_ACTIVE_AUG, 1e-8, 1);
  EXPECT_EQ(h.ctx->ldl.sys[LDL_SYS_ACTIVE_AUG].ICNTL[6], 1);  // only barrier systems switch
}

TEST(Ma57Controls, InfoPairsAreSharedPerAlgorithm) {
  ContextHolder h;
  // These compare addresses, not contents: equal pointers mean that results written for one system
  // of the pair replace the other's.
  EXPECT_EQ(ldlSystemInfo(h.ctx, LDL_SYS_BARRIER_AUG), ldlSystemInfo(h.ctx, LDL_SYS_BARRIER_KKT));
  EXPECT_EQ(ldlSystemInfo(h.ctx, LDL_SYS_ACTIVE_AUG), ldlSystemInfo(h.ctx, LDL_SYS_ACTIVE_KKT));
  EXPECT_NE(ldlSystemInfo(h.ctx, LDL_SYS_BARRIER_AUG), ldlSystemInfo(h.ctx, LDL_SYS_ACTIVE_AUG));
  EXPECT_NE(ldlSystemRinfo(h.ctx, LDL_SYS_BARRIER_KKT), ldlSystemRinfo(h.ctx, LDL_SYS_ACTIVE_KKT));
}

}  // namespace
