// How the linear systems of the solver drive the MA27 form on the arrays the context holds.
#include <string.h>

#include <algorithm>

#include "context/context.h"
#include "context/memory.h"
#include "sparse_ldl/ldl_system.h"
#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ldl_storage.h"

namespace {

int64_t withMargin(const QBX_context *ctx, int64_t r) {
  int64_t d = ctx->factorGrowDivisor > 0 ? ctx->factorGrowDivisor : 4;
  return r + r / d;
}

}  // namespace

void ma27SetCallerControls(QBX_context *ctx, int sysIndex, double pivotTol) {
  LDL_system &s = ctx->ldl.sys[sysIndex];
  MA27ID(s.ICNTL, s.CNTL);
  s.ICNTL[0] = 0;
  s.ICNTL[1] = 0;
  s.CNTL[0] = std::max(pivotTol, 0x1p-52);
}

int64_t ma27AnalyseSystem(QBX_context *ctx, int sysIndex, int64_t n, int64_t nz,
                          const int32_t *irn, const int32_t *icn) {
  LDL_system &s = ctx->ldl.sys[sysIndex];
  LDL_ma27Arrays &g = s.ma27;
  int64_t *INFO = ldlSystemInfo(ctx, sysIndex);
  g.N = n;
  g.NZ = nz;
  g.factorStamp = 0;
  // Fresh arrays for a new pattern; IW and A follow below.
  freeIntArray(&g.IRN);
  freeIntArray(&g.ICN);
  freeFactorIndexArray(&g.IKEEP);
  freeFactorIndexArray(&g.IW1);
  s.ICNTL[29] = 0;
  const int64_t nn = std::max<int64_t>(n, 1);
  allocIntArray(ctx, &g.IRN, (uint64_t)std::max<int64_t>(nz, 1));
  allocIntArray(ctx, &g.ICN, (uint64_t)std::max<int64_t>(nz, 1));
  if (nz > 0) {
    memcpy(g.IRN, irn, sizeof(int32_t) * (size_t)nz);
    memcpy(g.ICN, icn, sizeof(int32_t) * (size_t)nz);
  }
  allocFactorIndexArray(ctx, &g.IKEEP, (uint64_t)(3 * nn));
  allocFactorIndexArray(ctx, &g.IW1, (uint64_t)(2 * nn));
  const int64_t e = 3 * n + 2 * nz + 1;
  const int64_t liw = std::max<int64_t>(e + e / 2, 100000);
  const int64_t la = std::max<int64_t>(e, 100000);
  // IW and A are work arrays (the analysis and the factorization write every entry before they
  // read it): the previous pattern's blocks serve again when they are long enough, and a new
  // block is not zero-filled, which for a small system would cost more than its factorization.
  if (g.IW == nullptr || g.LIW < liw) {
    freeFactorIndexArray(&g.IW);
    g.LIW = 0;
    allocFactorIndexArrayNoFill(ctx, &g.IW, (uint64_t)liw);
  }
  g.LIW = liw;
  if (g.A == nullptr || g.LA < la) {
    freeDoubleArray(&g.A);
    g.LA = 0;
    allocDoubleArrayNoFill(ctx, &g.A, (uint64_t)la);
  }
  g.LA = la;
  const int64_t iflag = 0;
  double ops = 0.0;
  MA27AD(&g.N, &g.NZ, g.IRN, g.ICN, g.IW, &g.LIW, g.IKEEP, g.IW1, &g.NSTEPS, &iflag, s.ICNTL,
         s.CNTL, INFO, &ops);
  if (INFO[0] < 0) return INFO[0];
  if (g.LIW < INFO[5]) {
    g.LIW = withMargin(ctx, INFO[5]);
    allocFactorIndexArray(ctx, &g.IW, (uint64_t)g.LIW);
  }
  if (g.LA < INFO[4]) {
    g.LA = withMargin(ctx, INFO[4]);
    allocDoubleArray(ctx, &g.A, (uint64_t)g.LA);
  }
  return INFO[0];
}

int64_t ma27FactorSystem(QBX_context *ctx, int sysIndex, const double *values) {
  LDL_system &s = ctx->ldl.sys[sysIndex];
  LDL_ma27Arrays &g = s.ma27;
  int64_t *INFO = ldlSystemInfo(ctx, sysIndex);
  if (g.A == nullptr || g.IW == nullptr || g.IKEEP == nullptr || g.LA < g.NZ) {
    // No analysis, or its arrays were lost to an allocation failure: nothing to factor.
    INFO[0] = -4;
    INFO[1] = g.N + g.NZ;
    return INFO[0];
  }
  if (g.NZ > 0) memcpy(g.A, values, sizeof(double) * (size_t)g.NZ);
  g.factorStamp = ++ctx->ldl.factorStampCounter;
  MA27BD(&g.N, &g.NZ, g.IRN, g.ICN, g.A, &g.LA, g.IW, &g.LIW, g.IKEEP, &g.NSTEPS, &g.MAXFRT, g.IW1,
         s.ICNTL, s.CNTL, INFO, ctx, sysIndex + 1);
  return INFO[0];
}

int64_t ma27SolveSystem(QBX_context *ctx, int sysIndex, double *rhs) {
  LDL_system &s = ctx->ldl.sys[sysIndex];
  LDL_ma27Arrays &g = s.ma27;
  if (g.A == nullptr || g.IW == nullptr || g.IW1 == nullptr) return MA27_NO_FACTORS;
  if (ctx->ldl.LW < std::max<int64_t>(g.MAXFRT, 1)) {
    ctx->ldl.LW = std::max<int64_t>(g.MAXFRT, 1);
    allocDoubleArray(ctx, &ctx->ldl.W, (uint64_t)ctx->ldl.LW);
  }
  int64_t info[40] = {0};
  MA27CD(&g.N, g.A, &g.LA, g.IW, &g.LIW, ctx->ldl.W, &g.MAXFRT, rhs, g.IW1, &g.NSTEPS, s.ICNTL,
         info);
  return info[0];
}
