// Layout of the barrier problem (sizes, row map, bound list, row sides), slack extremes, Hessian
// rows of the KKT matrix, initial slacks and loop state, against hand-computed values for small
// internal problems; allocation failure at every step leaves nothing behind.
#include <functional>
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_bounds.h"
#include "barrier/barrier_iterate.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "problem/internal_problem.h"
#include "xquembra.h"

namespace {

const double INF = 1e20;

struct Con {
  int kind;
  double lo, up;
};

// A context whose internal problem is set by hand; released (with the iterate) on destruction.
struct Fixture {
  QBX_context *ctx = nullptr;
  std::string out;
  Fixture(const std::vector<double> &xlo, const std::vector<double> &xup, const std::vector<Con> &cons,
          const std::vector<int> &jacCons = {}, const std::vector<int> &jacVars = {}) {
    EXPECT_EQ(QB_new(&ctx), 0);
    QB_set_puts_callback(
        ctx, [](const char *s, void *u) -> int { *(std::string *)u += s; return 0; }, &out);
    ctx->bar_relaxcons = 0;
    ctx->workingAlgorithm = 1;
    ctx->workingHessopt = 1;
    ctx->workingLinsolver = 2;
    ctx->workingMaxit = 50;
    ctx->workingMurule = 4;
    QBX_internalProblem &ip = ctx->internalProblem;
    const int n = (int)xlo.size(), m = (int)cons.size();
    ip.nInternal = n;
    ip.mInternal = m;
    ip.inf = INF;
    int rc = runProtected(ctx, [&] {
      allocDoubleArray(ctx, &ip.xLoBndsInternal, n);
      allocDoubleArray(ctx, &ip.xUpBndsInternal, n);
      allocIntArray(ctx, &ip.varBoundKindInternal, n);
      allocIntArray(ctx, &ip.conBoundKindInternal, m);
      allocDoubleArray(ctx, &ip.cLoBndsInternal, m);
      allocDoubleArray(ctx, &ip.cUpBndsInternal, m);
      allocDoubleArray(ctx, &ip.cInternal, m);
      allocIntArray(ctx, &ip.jacIndexConsInternal, jacCons.size());
      allocIntArray(ctx, &ip.jacIndexVarsInternal, jacCons.size());
      return 0;
    });
    EXPECT_EQ(rc, 0);
    for (int i = 0; i < n; ++i) {
      ip.xLoBndsInternal[i] = xlo[i];
      ip.xUpBndsInternal[i] = xup[i];
      bool fl = xlo[i] > -INF, fu = xup[i] < INF;
      ip.varBoundKindInternal[i] = fl && fu ? (xlo[i] == xup[i] ? 4 : 3) : fl ? 1 : fu ? 2 : 0;
    }
    for (int j = 0; j < m; ++j) {
      ip.conBoundKindInternal[j] = cons[j].kind;
      ip.cLoBndsInternal[j] = cons[j].lo;
      ip.cUpBndsInternal[j] = cons[j].up;
    }
    ip.nnzJInternal = (int64_t)jacCons.size();
    for (size_t k = 0; k < jacCons.size(); ++k) {
      ip.jacIndexConsInternal[k] = jacCons[k];
      ip.jacIndexVarsInternal[k] = jacVars[k];
    }
  }
  // Releasing the context releases the iterate (the sanitizer build would report a leak).
  ~Fixture() { QB_free(&ctx); }
  // Start-up order: relaxed equalities, loop state (relaxation widths), sizes, arrays, bounds.
  int build() {
    return runProtected(ctx, [&] {
      BAR_iterate &b = ctx->barIterate;
      QBX_internalProblem &ip = ctx->internalProblem;
      initRelaxEqCons(ctx);
      initBarrierState(ctx);
      computeBarrierSizes(ctx);
      allocBarrierIterate(ctx, 1, 1);
      setupBarrierBounds(ctx, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                         b.fixedVarIdx, b.fixedVarValue, b.boundVarIdx, b.boundValue, b.boundIsLower,
                         b.rowUpperSide, b.conToBarRow, ip.conBoundKindInternal, b.genRowLo, b.genRowUp,
                         b.barVarLo, b.barVarUp);
      return 0;
    });
  }
  BAR_iterate &b() { return ctx->barIterate; }
};

template <class T>
std::vector<T> vec(const T *p, int n) {
  return std::vector<T>(p, p + n);
}

}  // namespace

TEST(BarrierLayout, BoundsOnly) {
  Fixture f({0.0, -1.0, -INF}, {INF, 2.0, INF}, {});
  ASSERT_EQ(f.build(), 0);
  BAR_iterate &b = f.b();
  EXPECT_EQ(b.nBarVars, 3);
  EXPECT_EQ(b.nBoundRows, 3);
  EXPECT_EQ(b.nSlacks, 3);
  EXPECT_EQ(b.nPrimal, 6);
  EXPECT_EQ(b.nDual, 3);
  EXPECT_EQ(b.nGenRows, 0);
  EXPECT_EQ(b.nnzBarJac, 6);  // one bound entry and one slack entry per bound row
  EXPECT_EQ(vec(b.boundVarIdx, 3), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(vec(b.boundIsLower, 3), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(vec(b.boundValue, 3), (std::vector<double>{0.0, -1.0, 2.0}));
  EXPECT_EQ(vec(b.rowUpperSide, 3), (std::vector<int>{0, 0, 1}));
}

TEST(BarrierLayout, NoConstraintsNoBoundsHasNoDualRows) {
  Fixture f({-INF, -INF}, {INF, INF}, {});
  ASSERT_EQ(f.build(), 0);
  EXPECT_EQ(f.b().nDual, 0);
  EXPECT_EQ(f.b().nPrimal, 2);
  EXPECT_EQ(f.b().nnzBarJac, 0);
}

TEST(BarrierLayout, EqualitiesAndSplitTwins) {
  // Internal rows: lower half of a split range, an equality, the upper half of the range.
  // x0 is fixed within 2^-51 relatively ([1, 1 + 2^-52]); x1 in [1, 1 + 2^-50] is not.
  const double a = 1.0 + 0x1p-52, bnd = 1.0 + 0x1p-50;
  Fixture f({1.0, 1.0}, {a, bnd}, {{1, -1.0, INF}, {4, 2.0, 2.0}, {2, -INF, 5.0}}, {0, 0, 1, 2}, {0, 1, 1, 0});
  ASSERT_EQ(f.build(), 0);
  BAR_iterate &b = f.b();
  EXPECT_EQ(b.nEqRows, 1);
  EXPECT_EQ(b.nIneqRows, 2);
  EXPECT_EQ(b.nGenRows, 3);
  EXPECT_EQ(b.nFixedRows, 1);
  EXPECT_EQ(b.nBoundRows, 2);
  EXPECT_EQ(b.nSlacks, 4);
  EXPECT_EQ(b.nPrimal, 6);
  EXPECT_EQ(b.nDual, 6);
  EXPECT_EQ(b.nnzJacEq, 1);
  EXPECT_EQ(b.nnzJacIneq, 3);
  EXPECT_EQ(b.nnzBarJac, 1 + 3 + 1 + 2 + 4);
  EXPECT_EQ(vec(b.conToBarRow, 3), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(b.fixedVarIdx[0], 0);
  EXPECT_EQ(b.fixedVarValue[0], a);
  EXPECT_EQ(vec(b.boundVarIdx, 2), (std::vector<int>{1, 1}));
  EXPECT_EQ(vec(b.boundValue, 2), (std::vector<double>{1.0, bnd}));
  EXPECT_EQ(vec(b.genRowLo, 3), (std::vector<double>{2.0, -1.0, -INF}));
  EXPECT_EQ(vec(b.genRowUp, 3), (std::vector<double>{2.0, INF, 5.0}));
  // eq | lower-side row, upper-side row | fixed | lower bound, upper bound
  EXPECT_EQ(vec(b.rowUpperSide, 6), (std::vector<int>{0, 0, 1, 0, 0, 1}));
}

TEST(BarrierLayout, FixedTestSeparatesOneUlpFromFourUlps) {
  struct Case {
    double up;
    int fixed, bounds;
  } cases[] = {{1.0 + 0x1p-52, 1, 0}, {1.0 + 0x1p-50, 0, 2}, {1.0, 1, 0}, {1.001, 0, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.up);
    Fixture f({1.0}, {c.up}, {});
    ASSERT_EQ(f.build(), 0);
    EXPECT_EQ(f.b().nFixedRows, c.fixed);
    EXPECT_EQ(f.b().nBoundRows, c.bounds);
  }
}

TEST(BarrierLayout, RelaxedRowsAndElasticVariables) {
  // bar_relaxcons 3: each equality gets a relaxed variable with bounds +-e and inequality rows
  // are widened by w (scaled by the row factor when scaling is on); e = w = 1e-10 here.
  Fixture f({0.0}, {INF}, {{4, 1.0, 1.0}, {1, 0.5, INF}, {2, -INF, 3.0}});
  f.ctx->bar_relaxcons = 3;
  f.b().nPenaltyVars = 2;  // elastic variables of two penalised inequalities
  f.b().nPenaltyIneq = 2;
  ASSERT_EQ(f.build(), 0);
  BAR_iterate &b = f.b();
  const double e = 1e-10;
  EXPECT_EQ(b.relaxEqHalfWidth, e);
  EXPECT_EQ(b.nRelaxEq, 1);
  EXPECT_EQ(b.firstRelaxEqVar, 3);
  EXPECT_EQ(b.nBarVars, 4);
  // bounds: x0 lower, two penalty lowers, relaxed pair
  EXPECT_EQ(b.nBoundRows, 5);
  EXPECT_EQ(b.nPrimal, 4 + 2 + 5);
  EXPECT_EQ(vec(b.boundVarIdx, 5), (std::vector<int>{0, 1, 2, 3, 3}));
  EXPECT_EQ(vec(b.boundValue, 5), (std::vector<double>{0.0, 0.0, 0.0, -e, e}));
  EXPECT_EQ(vec(b.boundIsLower, 5), (std::vector<int>{1, 1, 1, 1, 0}));
  EXPECT_EQ(vec(b.barVarLo, 4), (std::vector<double>{0.0, 0.0, 0.0, -e}));
  EXPECT_EQ(b.barVarUp[3], e);
  EXPECT_EQ(b.genRowLo[1], 0.5 - e);
  EXPECT_EQ(b.genRowUp[2], 3.0 + e);
  // Every primal vector holds nPrimal entries (elastic variables included): touch the last one
  // of each, which the sanitizer build checks.
  double *pv[] = {b.barX, b.barXTrial, b.barGrad, b.hessD, b.stepD, b.stepDAlt, b.hessV, b.jacTLambdaWork,
                  b.affineStep, b.centeringStep};
  for (double *p : pv) {
    ASSERT_NE(p, nullptr);
    p[b.nPrimal - 1] = 1.0;
  }
  b.primalWork[6 * b.nPrimal - 1] = 1.0;
  b.kktWork[4 * (b.nPrimal + b.nDual) - 1] = 1.0;
  b.jacColStart[b.nPrimal] = 1;
  b.hessRowStart[b.nPrimal] = 1;
}

TEST(BarrierLayout, RowsWithTwoBoundsOrNoneAreRefused) {
  for (int kind : {0, 3}) {
    Fixture f({0.0}, {1.0}, {{kind, kind == 3 ? 0.0 : -INF, kind == 3 ? 1.0 : INF}});
    EXPECT_EQ(f.build(), QB_RC_INTERNAL_FAILURE);
    EXPECT_NE(f.out.find("ERROR: "), std::string::npos);
  }
}

TEST(BarrierLayout, ConditionalArraysFollowTheAlgorithm) {
  Fixture d({0.0}, {1.0}, {{1, 0.0, INF}});
  ASSERT_EQ(d.build(), 0);
  EXPECT_NE(d.b().affineStep, nullptr);
  EXPECT_EQ(d.b().normalStep, nullptr);
  EXPECT_EQ(d.b().watchdogSave, nullptr);
  Fixture c({0.0}, {1.0}, {{1, 0.0, INF}});
  c.ctx->workingAlgorithm = 2;
  c.ctx->bar_watchdog = 1;
  ASSERT_EQ(c.build(), 0);
  EXPECT_EQ(c.b().affineStep, nullptr);
  EXPECT_EQ(c.b().hessRowStart, nullptr);
  EXPECT_EQ(c.b().normalStepWork, nullptr);
  ASSERT_EQ(runProtected(c.ctx, [&] {
              allocCgStepVectors(c.ctx);
              return 0;
            }),
            0);
  EXPECT_EQ(c.b().cgVectorsAllocated, 1);
  c.b().gradPlusHv[c.b().nPrimal - 1] = 0.0;
  ASSERT_NE(c.b().normalStepWork, nullptr);
  c.b().normalStepWork[4 * c.b().nPrimal - 1] = 0.0;
  ASSERT_NE(c.b().watchdogSave, nullptr);
  c.b().watchdogSave[3 * c.b().nPrimal + 2 * c.b().nDual - 1] = 0.0;
  EXPECT_EQ(c.b().stepKind, 1);
  EXPECT_EQ(c.b().plainNormalStep, 1);
}

// Each allocation of the start-up fails in turn, on a small problem (the iterate's arrays in one
// block) and on a wide one (whose iterate arrays are too large for a block: one each).
TEST(BarrierLayout, EveryFailingAllocationIsReleasedCleanly) {
  const int wide = 400;
  const struct {
    const char *name;
    std::function<Fixture *()> make;
    int64_t minAllocations;
  } cases[] = {
      {"small",
       [] { return new Fixture({0.0, -1.0}, {1.0, INF}, {{1, 0.0, INF}, {4, 1.0, 1.0}}, {0, 1}, {0, 1}); }, 10},
      {"wide",
       [] {
         std::vector<int> jc(wide, 0), jv(wide);
         for (int j = 0; j < wide; ++j) jv[j] = j;
         return new Fixture(std::vector<double>(wide, 0.0), std::vector<double>(wide, 1.0), {{1, 0.0, INF}}, jc,
                            jv);
       },
       40},
  };
  for (const auto &c : cases) {
    Fixture *ref = c.make();
    ref->ctx->workingLinsolver = 3;
    ref->ctx->bar_watchdog = 1;
    setAllocFailAt(ref->ctx, INT64_MAX);
    ASSERT_EQ(ref->build(), 0) << c.name;
    const int64_t total = ref->ctx->allocCount;
    delete ref;
    ASSERT_GT(total, c.minAllocations) << c.name;
    int failures = 0;
    for (int64_t k = 1; k <= total; ++k) {
      Fixture *f = c.make();
      f->ctx->workingLinsolver = 3;
      f->ctx->bar_watchdog = 1;
      setAllocFailAt(f->ctx, k);
      int rc = f->build();
      // An empty array (count 0) takes no memory and cannot fail.
      EXPECT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << c.name << " " << k;
      if (rc != 0) {
        ++failures;
        EXPECT_NE(f->out.find("ERROR: Not enough memory."), std::string::npos);
      }
      delete f;  // releases what was allocated; the sanitizer build reports any leak
    }
    EXPECT_GT(failures, c.minAllocations) << c.name;
  }
}

TEST(BarrierSlacks, MaxAndMinOverSlacksAndConeHeads) {
  QBX_context *ctx = nullptr;
  ASSERT_EQ(QB_new(&ctx), 0);
  BAR_iterate &b = ctx->barIterate;
  SOCone_data &cd = ctx->soConeData;
  int coneStart[2] = {0, 2};
  struct Case {
    int nIneq, nBound, nCones;
    double wantMax, wantMin;
    std::vector<double> s;  // [ineq | cone entries (2 + 3 when nCones is 2) | bound]
  } cases[] = {
      {1, 1, 0, 3.0, 0.5, {3.0, 0.5}},
      {0, 1, 2, 8.0, 0.25, {4.0, -9.0, 0.25, -7.0, 8.0, 2.0}},  // cone tails are not slacks for the minimum
      {0, 0, 0, 0.0, 0.0, {}},
      {2, 0, 0, 0.0, -2.0, {-1.0, -2.0}},
  };
  for (const Case &c : cases) {
    b.nIneqRows = c.nIneq;
    b.nBoundRows = c.nBound;
    b.nSlacks = c.nIneq + c.nBound;
    cd.nCones = c.nCones;
    cd.nConeEntries = c.nCones ? 5 : 0;
    cd.coneStart = coneStart;
    // oracle
    double mx = 0.0, mn = INFINITY;
    for (double v : c.s) mx = v > mx ? v : mx;
    for (int i = 0; i < (int)c.s.size(); ++i) {
      bool cone = i >= c.nIneq && i < c.nIneq + cd.nConeEntries;
      bool head = cone && (i - c.nIneq == 0 || i - c.nIneq == 2);
      if (!cone || head) mn = c.s[i] < mn ? c.s[i] : mn;
    }
    if (c.s.empty()) mn = 0.0;
    EXPECT_EQ(maxSlack(ctx, c.s.data()), mx);
    EXPECT_EQ(minSlack(ctx, c.s.data()), mn);
    EXPECT_EQ(mx, c.wantMax);
    EXPECT_EQ(mn, c.wantMin);
  }
  cd.coneStart = nullptr;
  cd.nCones = cd.nConeEntries = 0;
  QB_free(&ctx);
}

TEST(BarrierKktHessRows, CountsAndStarts) {
  QBX_context *ctx = nullptr;
  ASSERT_EQ(QB_new(&ctx), 0);
  BAR_iterate &b = ctx->barIterate;
  ctx->internalProblem.nInternal = 3;
  b.nBarVars = 3;
  b.nPrimal = 5;
  int32_t missing[3] = {0, 1, 1};
  int32_t cnt[5];
  int64_t start[6];
  {
    ctx->workingHessopt = 1;
    std::vector<int32_t> r = {0, 1, 2}, c = {0, 0, 1};
    countKktHessRows(ctx, r.data(), c.data(), 3, nullptr, nullptr, 0, nullptr, missing, cnt, start);
    EXPECT_EQ(vec(cnt, 5), (std::vector<int32_t>{2, 2, 1, 1, 1}));
    EXPECT_EQ(vec(start, 6), (std::vector<int64_t>{0, 2, 4, 5, 6, 7}));
  }
  {
    // complementarity pair (0, 2) appended beyond the structure, pair (1, 2) inside it
    ctx->workingHessopt = 6;
    std::vector<int32_t> r = {0, 2}, c = {0, 1};
    int32_t cr[2] = {2, 1}, cc[2] = {0, 2};
    int64_t pos[3] = {0, 1, 2};  // by first member: row 2 -> position 2 (appended), row 1 -> 1
    countKktHessRows(ctx, r.data(), c.data(), 2, cr, cc, 2, pos, missing, cnt, start);
    EXPECT_EQ(vec(cnt, 5), (std::vector<int32_t>{1 + 1, 1 + 1, 1, 1, 1}));
  }
  {
    // Dense quasi-Newton: the full upper triangle over the model's three variables; the fourth
    // barrier variable (past them, flagged) gets its diagonal, the slack its own line.
    ctx->workingHessopt = 2;
    b.nBarVars = 4;
    int32_t flagged[4] = {0, 0, 0, 1};
    std::vector<int32_t> r(6), c(6);
    countKktHessRows(ctx, r.data(), c.data(), 1, nullptr, nullptr, 0, nullptr, flagged, cnt, start);
    EXPECT_EQ(vec(cnt, 5), (std::vector<int32_t>{3, 2, 1, 1, 1}));
    EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 0, 1, 1, 2}));
    EXPECT_EQ(c, (std::vector<int32_t>{0, 1, 2, 1, 2, 2}));
    EXPECT_EQ(start[5], 8);
    b.nBarVars = 3;
  }
  ctx->internalProblem.nInternal = 0;
  QB_free(&ctx);
}
