// MA57BD: numerical factorization of the MA57 form. It checks the arguments and space, sorts
// the values into the permuted entry list at the top of FACT, sets up the pivot sequence and
// hands the work to the frontal kernel, which reads the entries' row variables from the permuted
// list in KEEP (with scaling, from their copy at the top of IFACT, where the matching reads
// them). A suspended factorization (KEEP(N+3) >= 1) continues without redoing any of this.
#include <math.h>
#include <string.h>

#include "sparse_ldl/ma57.h"
#include "sparse_ldl/ma57_internal.h"

namespace {

inline int64_t imax(int64_t a, int64_t b) { return a > b ? a : b; }

}  // namespace

void MA57BD(const int64_t *N, const int64_t *NE, const double *A, double *FACT, const int64_t *LFACT,
            int64_t *IFACT, const int64_t *LIFACT, const int64_t *LKEEP, int64_t *KEEP,
            int64_t *IWORK, const int64_t *ICNTL, const double *CNTL, int64_t *INFO, double *RINFO,
            QBX_context *ctx, bool keepTailPacked, LDL_ma57FrontCache *frontCache) {
  // a band copy made from FACT before this call no longer describes it
  if (ctx != nullptr) ++ctx->ldl.ma57FactorGeneration;
  INFO[16] = 0;
  INFO[17] = 0;
  const int64_t n = *N, ne = *NE, lfact = *LFACT, lifact = *LIFACT;
  if (n < 1) {
    INFO[0] = -1;
    INFO[1] = n;
    return;
  }
  if (ne < 0) {
    INFO[0] = -2;
    INFO[1] = ne;
    return;
  }
  if (*LKEEP < ma57MinKeepLength(n, ne)) {
    INFO[0] = -15;
    INFO[1] = *LKEEP;
    return;
  }
  const int64_t icntl7 = ICNTL[6];
  if (icntl7 < 1 || icntl7 > 4) {
    INFO[0] = -10;
    INFO[1] = icntl7;
    return;
  }
  const bool scaling = ICNTL[14] == 1;
  const int64_t sp = KEEP[n + 1];
  const int64_t P0 = 4 * n + 42 + (n > ne ? n : ne);  // 0-based start of the permuted list
  int64_t w = 1 + (icntl7 == 4 ? n + 5 : 0) + (scaling ? n : 0);
  int64_t l1 = lfact - 1 - (scaling ? n : 0);
  int64_t la = l1 - (icntl7 == 4 ? n + 5 : 0);

  auto realShort = [&]() {
    INFO[0] = -3;
    INFO[1] = lfact;
    INFO[16] = sp + w + 1;
    if (scaling) INFO[16] = imax(INFO[16], 3 * sp + 3 * n + w);
  };
  auto intShort = [&]() {
    INFO[0] = -4;
    INFO[1] = lifact;
    INFO[17] = n + sp + 5;
    if (scaling) INFO[17] = imax(INFO[17], 5 * n + 3 * sp + 1);
  };
  if (sp >= la) {
    realShort();
    return;
  }
  if (lifact < n + sp + 5) {
    intShort();
    return;
  }
  if (scaling) {
    if (lfact < w + 3 * n + 3 * sp) {
      realShort();
      return;
    }
    if (lifact <= 5 * n + 3 * sp) {
      intShort();
      return;
    }
  }

  int64_t *hold = KEEP + n + 2;
  double *biga = FACT + (lfact - 1);
  if (hold[0] <= 0 && !scaling) frontCache = ma57PrepareFrontCache(ctx, frontCache, n, KEEP[n], sp);
  if (hold[0] <= 0) {
    // fresh factorization: place the values, set up the pivot sequence
    double *slots = FACT + (la - sp);  // FACT(LA-s'+1..LA)
    memset(slots, 0, sizeof(double) * sp);
    *biga = 0.0;
    const int64_t *slotOf = KEEP + 4 * n + 42;
    const int32_t *slotOf32 = reinterpret_cast<const int32_t *>(slotOf);
    for (int64_t k = 0; k < ne; ++k) {
      double a = fabs(A[k]);
      if (a > *biga) *biga = a;
      int64_t m = keepTailPacked ? slotOf32[k] : slotOf[k];
      if (m != 0) slots[m - 1] = A[k];
    }
    RINFO[17] = *biga;
    // The kernel reads the row variables from the permuted list in KEEP; the matching reads (and
    // the kernel then) their copy at the top of IFACT.
    if (scaling && keepTailPacked) {
      const int32_t *list32 = slotOf32 + (P0 - (4 * n + 42));
      int64_t *rows = IFACT + (lifact - sp);
      for (int64_t k = 0; k < sp; ++k) rows[k] = list32[k];
    } else if (scaling) {
      memcpy(IFACT + (lifact - sp), KEEP + P0, sizeof(int64_t) * sp);
    }
    for (int64_t i = 0; i < n; ++i) IWORK[KEEP[i] - 1] = i + 1;
    if (scaling) {
      // the matching's work areas: FACT(1..LA-s') and IFACT(1..LIFACT-s'), below the slots
      double *factors = FACT + (lfact - n - 1);
      ma57MatchingScaling(n, slots, IFACT + (lifact - sp), KEEP + n + 42, IWORK, factors, FACT,
                          la - sp, IFACT, lifact - sp);
      double smin = factors[0], smax = factors[0];
      for (int64_t i = 1; i < n; ++i) {
        if (factors[i] < smin) smin = factors[i];
        if (factors[i] > smax) smax = factors[i];
      }
      RINFO[15] = smin;
      RINFO[16] = smax;
      *biga = 0.0;
      for (int64_t k = 0; k < sp; ++k)
        if (fabs(slots[k]) > *biga) *biga = fabs(slots[k]);
    } else {
      RINFO[15] = RINFO[16] = 1.0;
    }
  }

  double *diag = FACT;
  double *diagmod = FACT;
  if (icntl7 == 4) {
    diag = FACT + (l1 - n);          // FACT(L1-N+1..L1)
    diagmod = FACT + (l1 - n - 5);   // FACT(L1-N-4..L1-N)
  }
  int64_t nsteps = KEEP[n];
  if (scaling) {
    ma57od_(N, &sp, FACT, &la, IFACT, LIFACT, KEEP + n + 42, IWORK, &nsteps, KEEP + 3 * n + 42,
            KEEP + 2 * n + 42, diag, diagmod, KEEP, CNTL, ICNTL, INFO, RINFO, hold, biga, ctx);
  } else {
    // the list is in KEEP from P0 on (in 32 bits from the packed tail's start when packed)
    const int32_t *list32 =
        keepTailPacked ? reinterpret_cast<const int32_t *>(KEEP + 4 * n + 42) + (P0 - (4 * n + 42)) : nullptr;
    ma57FactorFrontsFromList(N, &sp, FACT, &la, IFACT, LIFACT, KEEP + n + 42, IWORK, &nsteps, KEEP + 3 * n + 42,
                             KEEP + 2 * n + 42, diag, diagmod, KEEP, CNTL, ICNTL, INFO, RINFO, hold, biga, ctx,
                             keepTailPacked ? nullptr : KEEP + P0, list32, frontCache);
  }
  if (INFO[0] == 10 || INFO[0] == 11) return;

  hold[0] = 0;
  for (int64_t k = 0; k < n; ++k) KEEP[IWORK[k] - 1] = k + 1;
  INFO[16] += w;
  INFO[18] += w;
  if (scaling) {
    INFO[16] = imax(INFO[16], w + 3 * n + 3 * sp);
    INFO[18] = imax(INFO[18], w + 3 * n + 3 * sp);
    INFO[17] = imax(INFO[17], 5 * n + 3 * sp + 1);
    INFO[19] = imax(INFO[19], 5 * n + 3 * sp + 1);
  }
  if (INFO[0] == -3) {
    INFO[1] = lfact;
    INFO[16] = imax(INFO[16], w + sp + 1);
    if (scaling) INFO[16] = imax(INFO[16], w + 3 * n + 3 * sp);
  } else if (INFO[0] == -4) {
    INFO[1] = lifact;
    INFO[17] = imax(INFO[17], n + sp + 5);
    if (scaling) INFO[17] = imax(INFO[17], 5 * n + 3 * sp + 1);
  }
}
