// Direct calls of the MA57 entries on a coordinate matrix, with arrays owned by the test.
#pragma once

#include <stdint.h>

#include <vector>

#include "context/context.h"
#include "sparse_ldl/ldl_oracles.h"
#include "sparse_ldl/ma57.h"

namespace ldltest {

// Takes one matrix through analyse(), factor() and solve(), in that order. The analysis leaves its
// result in KEEP and its length forecasts in INFO, the factorization fills FACT and IFACT from
// them, and the solve reads those two. INFO is shared by all the calls, so read a forecast before
// the next call.
struct Ma57Run {
  QBX_context *ctx = nullptr;
  Coo a;
  int64_t n = 0, ne = 0;
  double CNTL[5];
  int64_t ICNTL[20];
  int64_t INFO[40];
  double RINFO[20];
  int64_t LKEEP = 0;
  std::vector<int64_t> KEEP, IWORK;
  std::vector<double> FACT;
  std::vector<int64_t> IFACT;
  int64_t LFACT = 0, LIFACT = 0;

  explicit Ma57Run(const Coo &m) : a(m) {
    ctx = QBX_new();
    n = a.n;
    ne = a.ne();
    MA57ID(CNTL, ICNTL);
    ICNTL[7] = 0;   // no restart: report -3/-4
    ICNTL[14] = 0;  // no scaling
    // A matrix of order n has at most n negative pivots, so their count cannot reach n + 1.
    ctx->negPivotLimit = static_cast<int32_t>(n + 1);
  }
  ~Ma57Run() { QBX_free(&ctx); }
  // The destructor frees ctx, so a copy would free it a second time.
  Ma57Run(const Ma57Run &) = delete;
  Ma57Run &operator=(const Ma57Run &) = delete;

  int64_t analyse() {
    LKEEP = ma57MinKeepLength(n, ne);
    KEEP.assign(static_cast<size_t>(LKEEP), 0);
    IWORK.assign(static_cast<size_t>(5 * n), 0);
    MA57AD(&n, &ne, a.irn.data(), a.jcn.data(), &LKEEP, KEEP.data(), IWORK.data(), ICNTL, INFO, RINFO);
    return INFO[0];
  }
  // Factors with the given lengths (0: the analysis forecasts).
  int64_t factor(int64_t lfact = 0, int64_t lifact = 0) {
    LFACT = lfact > 0 ? lfact : INFO[8];
    LIFACT = lifact > 0 ? lifact : INFO[9];
    FACT.assign(static_cast<size_t>(LFACT), 0.0);
    IFACT.assign(static_cast<size_t>(LIFACT), 0);
    return refactor();
  }
  // Leaves FACT and IFACT as they stand, so a test can fill them with NaN first; their sizes must
  // still match LFACT and LIFACT.
  int64_t refactor() {
    MA57BD(&n, &ne, a.val.data(), FACT.data(), &LFACT, IFACT.data(), &LIFACT, &LKEEP, KEEP.data(),
           IWORK.data(), ICNTL, CNTL, INFO, RINFO, ctx);
    return INFO[0];
  }
  // Factors growing the arrays as the callers do until a final status.
  int64_t factorGrowing() {
    // Arrays left by an earlier factorization keep their lengths; only empty ones start from the
    // forecasts.
    if (FACT.empty()) {
      LFACT = INFO[8];
      LIFACT = INFO[9];
      FACT.assign(static_cast<size_t>(LFACT), 0.0);
      IFACT.assign(static_cast<size_t>(LIFACT), 0);
    }
    for (;;) {
      refactor();
      int64_t st = INFO[0];
      if (st == -3 || st == 10) {
        int64_t m = LFACT;
        // After a failure the length asked for in INFO[16] counts if larger: 1000 held and 1200
        // asked gives 1200 + 300 = 1500.
        if (st == -3 && INFO[16] > m) m = INFO[16];
        int64_t lnew = m + m / 4, ic = 0, zero = 0, info2[40];
        FACT.resize(static_cast<size_t>(lnew));
        // FACT is both source and target, so it is resized first, and LFACT keeps the old length
        // until the call returns.
        MA57ED(&n, &ic, KEEP.data(), FACT.data(), &LFACT, FACT.data(), &lnew, IFACT.data(), &LIFACT,
               IFACT.data(), &zero, info2);
        LFACT = lnew;
      } else if (st == -4 || st == 11) {
        int64_t m = LIFACT;
        if (st == -4 && INFO[17] > m) m = INFO[17];
        // ic = 1 selects the integer array, where 0 selected the real one.
        int64_t lnew = m + m / 4, ic = 1, zero = 0, info2[40];
        IFACT.resize(static_cast<size_t>(lnew));
        MA57ED(&n, &ic, KEEP.data(), FACT.data(), &LFACT, FACT.data(), &zero, IFACT.data(), &LIFACT,
               IFACT.data(), &lnew, info2);
        LIFACT = lnew;
      } else {
        return st;
      }
    }
  }
  // The solution overwrites rhs, which must hold nrhs columns spaced lrhs apart (n by default).
  int64_t solve(std::vector<double> *rhs, int64_t job = 1, int64_t nrhs = 1, int64_t lrhs = -1) {
    if (lrhs < 0) lrhs = n;
    int64_t lw = n * nrhs;
    std::vector<double> w(static_cast<size_t>(lw));
    std::vector<int64_t> iw(static_cast<size_t>(n));
    MA57CD(&job, &n, FACT.data(), &LFACT, IFACT.data(), &LIFACT, &nrhs, rhs->data(), &lrhs, w.data(), &lw,
           iw.data(), ICNTL, INFO, ctx);
    return INFO[0];
  }
};

// A quiet context for the entries that work on the systems held in it (ma57AnalyseSystem and
// the others of the caller protocol).
struct SystemRun {
  QBX_context *ctx = QBX_new();
  SystemRun() { ctx->outlev = 0; }
  ~SystemRun() { QBX_free(&ctx); }
  SystemRun(const SystemRun &) = delete;
  SystemRun &operator=(const SystemRun &) = delete;
};

}  // namespace ldltest
