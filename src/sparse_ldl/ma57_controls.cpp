#include <string.h>

#include "context/context.h"
#include "sparse_ldl/ma57.h"
#include "sparse_ldl/ma57_blas.h"

void MA57ID(double *CNTL, int64_t *ICNTL) {
  CNTL[0] = 0.01;   // threshold pivoting tolerance u
  CNTL[1] = 1e-20;  // zero tolerance of the pivots
  CNTL[2] = 0.5;    // not read
  CNTL[3] = 0.0;    // static pivoting off
  CNTL[4] = 0.0;    // static pivoting armed from the start when CNTL(4) > 0
  static const int64_t defaults[20] = {6, 6, 6, -1, 2, 5, 1, 0, 10, 0, 16, 16, 10, 100, 1, 0, 0, 0, 0, 0};
  memcpy(ICNTL, defaults, sizeof defaults);
}

QBX_context *ma57OwnLoopsContext() {
  static QBX_context ownLoops;  // zero-initialised, never written
  return &ownLoops;
}

int64_t ma57MinKeepLength(int64_t n, int64_t ne) { return 5 * n + ne + (n > ne ? n : ne) + 42; }

void ma57SetCallerControls(QBX_context *ctx, int sysIndex, double pivotTol, int lpFlag) {
  LDL_system &s = ctx->ldl.sys[sysIndex];
  MA57ID(s.CNTL, s.ICNTL);
  s.leadingIndependent = 0;
  s.ICNTL[0] = -1;
  s.ICNTL[1] = -1;
  s.ICNTL[5] = 2;
  s.ICNTL[7] = 1;
  s.ICNTL[14] = 0;
  s.ICNTL[15] = 0;
  s.CNTL[0] = pivotTol;
  bool barrier = sysIndex == LDL_SYS_BARRIER_AUG || sysIndex == LDL_SYS_BARRIER_KKT;
  if (barrier && lpFlag) s.ICNTL[6] = 3;
  if (sysIndex == LDL_SYS_BARRIER_KKT) s.ICNTL[8] = 3;
}
