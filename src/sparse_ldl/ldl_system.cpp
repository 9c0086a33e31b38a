/*
 * Maps a linear system to the status arrays it shares with others, and releases factorization
 * storage, either for one system or for the whole context.
 */
#include "sparse_ldl/ldl_system.h"

#include "context/context.h"
#include "context/memory.h"
#include "sparse_ldl/ma57.h"

// Systems 0 and 1 get pair 0, and systems 2, 3 and 4 get pair 1, so a result must be read before
// another system of the same pair overwrites it.
int64_t *ldlSystemInfo(QBX_context *ctx, int sysIndex) {
  return ctx->ldl.INFO[sysIndex >= LDL_SYS_ACTIVE_AUG ? 1 : 0];
}

double *ldlSystemRinfo(QBX_context *ctx, int sysIndex) {
  return ctx->ldl.RINFO[sysIndex >= LDL_SYS_ACTIVE_AUG ? 1 : 0];
}

// Releases the arrays of both forms but leaves the controls ICNTL and CNTL and the caller's
// requests, such as leadingIndependent, as they were.
void freeLdlSystemArrays(QBX_context *ctx, int sysIndex) {
  LDL_system &s = ctx->ldl.sys[sysIndex];
  // a block freed here may be taken again for factors that no MA57BD call writes
  if (ctx->ldl.ma57Band.fact == s.ma57.FACT) ctx->ldl.ma57Band.fact = nullptr;
  if (ctx->ldl.offer.owner == sysIndex) ma57DropOfferedAnalysis(ctx);
  LDL_ma57Arrays &f = s.ma57;
  freeIntArray(&f.IRN);
  freeIntArray(&f.JCN);
  freeDoubleArray(&f.values);
  freeFactorIndexArray(&f.KEEP);
  freeFactorIndexArray(&f.IWORK);
  freeDoubleArray(&f.FACT);
  freeFactorIndexArray(&f.IFACT);
  freeFactorIndexArray(&f.orderWork);
  ma57FreeFrontCache(&f.frontCache);
  f.N = f.NE = f.LKEEP = f.LFACT = f.LIFACT = 0;
  f.retryCount = 0;
  f.factorIncomplete = 0;
  f.factorStamp = 0;
  f.keepPackedLen = 0;
  f.keepHeld = 0;
  f.keepTailPacked = 0;
  // Clearing this flag is enough to retire the saved plain controls and results, which count only
  // while it is 1.
  f.plainHeld = 0;
  LDL_ma27Arrays &g = s.ma27;
  freeIntArray(&g.IRN);
  freeIntArray(&g.ICN);
  freeDoubleArray(&g.A);
  freeFactorIndexArray(&g.IW);
  freeFactorIndexArray(&g.IKEEP);
  freeFactorIndexArray(&g.IW1);
  g.N = g.NZ = g.LA = g.LIW = g.NSTEPS = g.MAXFRT = 0;
  g.factorStamp = 0;
}

void freeLdlStorage(QBX_context *ctx) {
  for (int k = 0; k < LDL_NUM_SYSTEMS; ++k) freeLdlSystemArrays(ctx, k);
  // The loop drops an offer only when its owner matches a system index; this call does not depend
  // on the owner.
  ma57DropOfferedAnalysis(ctx);
  freeDoubleArray(&ctx->ldl.W);
  ctx->ldl.LW = 0;
  LDL_ma57Band &band = ctx->ldl.ma57Band;
  freeDoubleArray(&band.values);
  freeLongArray(&band.offsets);
  band.valuesCap = band.offsetsCap = 0;
  band.fact = nullptr;
  band.ifact = nullptr;
}
