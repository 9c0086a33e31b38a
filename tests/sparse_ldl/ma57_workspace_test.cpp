// The MA57 form takes FACT and IFACT without a zero fill after an analysis: the factorization
// writes every entry it reads, so what those arrays held before it may not change a result.
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "context/context.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "ldl_oracles.h"
#include "same_run.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ldl_system.h"
#include "sparse_ldl/ma57.h"

namespace {

using ldltest::Coo;

enum class Fill { Zero, AllOnes, NaN, AsAllocated };

struct Outcome {
  int64_t analyse = 0, factor = 0, solve = 0, negatives = -1;
  std::vector<double> x;
};

// Analysis, factorization and solve of a (one triangle, 1-based) with b = A * (1, 2, ..., n),
// the factor arrays overwritten with the given content between analysis and factorization.
Outcome run(const Coo &a, Fill fill) {
  QBX_context *ctx = QBX_new();
  ctx->outlev = 0;
  const int sys = LDL_SYS_BARRIER_AUG;
  ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
  ma57SetCallerControls(ctx, sys, 1e-8, 0);
  Outcome o;
  std::vector<double> xs(static_cast<size_t>(a.n)), b(static_cast<size_t>(a.n));
  for (int64_t i = 0; i < a.n; ++i) xs[static_cast<size_t>(i)] = static_cast<double>(i + 1);
  ldltest::symMatVec(a, xs.data(), b.data());
  o.x = b;
  std::vector<int32_t> irn = a.irn, jcn = a.jcn;
  const int rc = runProtected(ctx, [&] {
    o.analyse = ma57AnalysePattern(ctx, sys, a.n, a.ne(), irn.data(), jcn.data());
    if (o.analyse < 0) return 0;
    LDL_ma57Arrays &f = ctx->ldl.sys[sys].ma57;
    if (fill != Fill::AsAllocated) {
      const uint64_t bits = fill == Fill::Zero ? 0 : fill == Fill::AllOnes ? ~uint64_t{0} : 0x7ff8dead0000beefull;
      for (int64_t k = 0; k < f.LFACT; ++k) memcpy(&f.FACT[k], &bits, sizeof bits);
      for (int64_t k = 0; k < f.LIFACT; ++k) memcpy(&f.IFACT[k], &bits, sizeof bits);
    }
    o.factor = ma57FactorValues(ctx, sys, a.val.data());
    if (o.factor < 0) return 0;
    o.negatives = ldlSystemInfo(ctx, sys)[23];
    o.solve = ma57SolveSystem(ctx, sys, 1, 1, o.x.data());
    return 0;
  });
  EXPECT_EQ(rc, 0);
  QBX_free(&ctx);
  return o;
}

TEST(Ma57SystemWorkspace, FactorsDoNotDependOnWhatTheFactorArraysHeld) {
  std::mt19937 rng(11);
  int negatives = 0;
  struct Case {
    const char *name;
    Coo a;
  };
  const std::vector<Case> cases = {
      {"kkt with a zero block (2x2 and delayed pivots)", ldltest::randomKkt(30, 12, 0.2, rng)},
      {"rank-deficient kkt", ldltest::randomKkt(20, 10, 0.3, rng, 2)},
      {"dominant indefinite", ldltest::randomDominant(60, 0.1, rng, &negatives)},
      {"larger kkt", ldltest::randomKkt(400, 150, 0.02, rng)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.a, Fill::Zero);
    ASSERT_GE(r.analyse, 0);
    ASSERT_GE(r.factor, 0);
    if (r.factor == 0 && r.solve == 0) {
      std::vector<double> b(static_cast<size_t>(c.a.n)), xs(static_cast<size_t>(c.a.n));
      for (int64_t i = 0; i < c.a.n; ++i) xs[static_cast<size_t>(i)] = static_cast<double>(i + 1);
      ldltest::symMatVec(c.a, xs.data(), b.data());
      EXPECT_LT(ldltest::relativeResidual(c.a, r.x.data(), b.data()), 1e-6);  // one solve, no refinement
    }
    for (Fill fill : {Fill::AllOnes, Fill::NaN, Fill::AsAllocated}) {
      const Outcome o = run(c.a, fill);
      SCOPED_TRACE(static_cast<int>(fill));
      ldltest::expectSameRun(o, r);
    }
  }
}

}  // namespace
