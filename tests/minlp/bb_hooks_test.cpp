// The default hooks of the branch-and-bound loop on entries of the mixed-integer table: the node
// cut round separates cuts that never cut off an integer-feasible point of the node (checked by
// enumeration) and sets the node's cut counts; rounding at a node offers only integral, feasible
// points with their true objective; diving reports the nested search's point for every code that
// carries one and nothing without a nested search.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "cuts/cut_pool.h"
#include "minlp/bb_table_run.h"
#include "minlp/node_branching.h"

namespace qbtest {
namespace {

const MinlpTableProblem &entry(const std::string &name) {
  for (const MinlpTableProblem &e : minlpTableProblems())
    if (e.name == name) return e;
  throw std::out_of_range(name);
}

// Every integer assignment within lo/up (continuous variables: none allowed) that satisfies all
// rows of e.
std::vector<std::vector<double>> integerPoints(const MinlpTableProblem &e, const std::vector<double> &lo,
                                               const std::vector<double> &up) {
  const size_t n = e.types.size();
  std::vector<std::vector<double>> out;
  std::vector<double> v(n), c(e.cl.size() + 1);
  std::function<void(size_t)> visit = [&](size_t j) {
    if (j == n) {
      minlpTableConstraints(e, v.data(), c.data());
      for (size_t i = 0; i < e.cl.size(); ++i)
        if (c[i] < e.cl[i] - 1e-9 || c[i] > e.cu[i] + 1e-9) return;
      out.push_back(v);
      return;
    }
    for (double t = ceil(lo[j] - 1e-9); t <= up[j] + 1e-9; t += 1.0) {
      v[j] = t;
      visit(j + 1);
    }
  };
  visit(0);
  return out;
}

// What the checking cut round saw.
struct CutCheck {
  const MinlpTableProblem *e = nullptr;
  std::vector<double> optimum;  // checked against the cuts of every node that contains it
  bool pureInteger = false;
  int64_t rounds = 0, cutsSeen = 0, violations = 0, countMismatches = 0;
  std::string firstViolation;
};
CutCheck *gCheck = nullptr;

int checkingCutRound(BB_record *bb, MINLP_node *node, const double *x, const double *lambda, void *user) {
  const int state = bb->state;
  const int rc = BBhookCutRound(bb, node, x, lambda, user);
  if (rc != 0) return rc;
  CutCheck &ck = *gCheck;
  ++ck.rounds;
  MINLP_cutPool *pool = NODEgetGenCutPool(node);
  if (pool == nullptr) return 0;
  const size_t n = ck.e->types.size();
  std::vector<double> lo(n), up(n);
  for (size_t j = 0; j < n; ++j) {
    lo[j] = NODEeffectiveLower(node, bb->rootLo, static_cast<int>(j));
    up[j] = NODEeffectiveUpper(node, bb->rootUp, static_cast<int>(j));
  }
  std::vector<std::vector<double>> points;
  if (ck.pureInteger) {
    points = integerPoints(*ck.e, lo, up);
  } else {
    bool inside = true;
    for (size_t j = 0; j < n; ++j)
      if (ck.optimum[j] < lo[j] - 1e-9 || ck.optimum[j] > up[j] + 1e-9) inside = false;
    if (inside) points.push_back(ck.optimum);
  }
  const int64_t cuts = poolGetNumCuts(pool);
  ck.cutsSeen += cuts;
  const int64_t *starts = poolGetCutStarts(pool);
  const int32_t *cols = poolGetCutColIndices(pool);
  const double *coefs = poolGetCutCoefs(pool);
  for (int64_t id = 0; id < cuts; ++id) {
    const double cutUp = poolGetCutUpBnd(pool, id), cutLo = poolGetCutLoBnd(pool, id);
    for (const std::vector<double> &p : points) {
      double a = 0.0;
      for (int64_t k = starts[id]; k < starts[id] + poolGetCutLength(pool, id); ++k) a += coefs[k] * p[cols[k]];
      if (a > cutUp + 1e-7 * fmax(1.0, fabs(cutUp)) || a < cutLo - 1e-7 * fmax(1.0, fabs(cutLo))) {
        if (ck.violations++ == 0)
          ck.firstViolation = "family " + std::to_string(poolGetCutFamily(pool, id)) + " activity " +
                              std::to_string(a) + " bounds [" + std::to_string(cutLo) + ", " +
                              std::to_string(cutUp) + "]";
      }
    }
  }
  // The node's cut counts follow its generated pool.
  if (state == 3 || !NODEisRoot(node)) {
    if (node->numGenCuts != static_cast<int>(cuts)) ++ck.countMismatches;
    if (node->numLocalCuts != static_cast<int>(poolGetNumLocalCuts(pool))) ++ck.countMismatches;
  }
  return 0;
}

// Every table entry, searched with every node cut family on, the skip limits at zero (every
// family runs at every round) and the node cut loop: the rounds separate cuts, none of them cuts
// off an integer-feasible point of its node (pure-integer entries: all of them, by enumeration;
// mixed entries: the optimum), and the search still reaches the optimum.
// Both ways of installing: BBinstallDefaultHooks, and the hook table set alone (the work is then
// made on first use).
TEST(BbHooks, NodeCutRoundsKeepEveryIntegerFeasiblePoint) {
  for (bool installed : {true, false}) {
  int64_t totalCuts = 0;
  for (const MinlpTableProblem &e : minlpTableProblems()) {
    SCOPED_TRACE(e.name + (installed ? " / installed" : " / table set alone"));
    double best = 0.0;
    std::vector<double> bestX;
    ASSERT_TRUE(bbTableEnumerate(e, &best, &bestX));
    CutCheck ck;
    ck.e = &e;
    ck.optimum = bestX;
    ck.pureInteger = true;
    for (int t : e.types)
      if (t == 0) ck.pureInteger = false;
    gCheck = &ck;
    BbTableOptions o;
    o.cutPools = true;
    o.defaultHooks = installed;
    o.options = [](QBX_context *ctx) {
      bbTableAllCutFamilies(ctx);
      ctx->mip_skipfactor = 0;
      ctx->mip_cutting_plane = 2;
    };
    o.beforeSearch = [](BB_record *bb) {
      BB_hooks h = BBdefaultHooks();
      h.cutRound = checkingCutRound;
      BBsetHooks(bb, &h);
    };
    BbTableResult r;
    runBbOnTable(e, o, &r);
    gCheck = nullptr;
    ASSERT_EQ(r.setupRc, 0) << r.log;
    EXPECT_TRUE(r.rc == 0 || r.rc == -403) << r.rc << "\n" << r.log;
    ASSERT_TRUE(r.hasIncumbent);
    EXPECT_NEAR(r.obj, best, 1e-6 * fmax(1.0, fabs(best)));
    EXPECT_GT(ck.rounds, 0);
    EXPECT_EQ(ck.violations, 0) << ck.firstViolation;
    EXPECT_EQ(ck.countMismatches, 0);
    totalCuts += ck.cutsSeen;
  }
  EXPECT_GT(totalCuts, 0);  // the rounds did separate cuts somewhere in the table
  printf("[ cuts ] %lld cuts seen in node pools over the table\n", static_cast<long long>(totalCuts));
  }
}

// Rounding at the root of every entry, for each rounding mode: a point offered is integral,
// satisfies bounds and rows, and carries the model's objective there; the mode that accepts only
// exactly feasible rounded points never offers a point with a violated row; some entries get a
// point.
TEST(BbHooks, RoundingOffersOnlyIntegralFeasiblePoints) {
  for (int mode : {2, 3, 4}) {
    int offered = 0;
    for (const MinlpTableProblem &e : minlpTableProblems()) {
      SCOPED_TRACE(e.name + " / mip_rounding " + std::to_string(mode));
      const size_t n = e.types.size(), m = e.cl.size();
      int hookRc = 99;
      std::vector<double> px(n), pl(n + m), pc(m + 1);
      double pobj = 0.0;
      BbTableOptions o;
      o.defaultHooks = true;
      o.options = [mode](QBX_context *ctx) { ctx->mip_rounding = mode; };
      o.beforeSearch = [&](BB_record *bb) {
        std::vector<double> x(bb->run->rootX, bb->run->rootX + n);
        BB_heurPoint point = {bb->heurX, bb->heurLambda, bb->heurC, 0.0, 0.0, 0.0, 0.0, 0.0};
        ROUNDsavePoint(bb->roundState, x.data());
        const int prc = runProtected(bb->context, [&] {
          hookRc = BBhookRound(bb, TREEgetRoot(bb->tree), x.data(), &point, nullptr);
          return 0;
        });
        ASSERT_EQ(prc, 0);
        if (hookRc == 0) {
          px.assign(point.x, point.x + n);
          pobj = point.obj;
        }
        bb->state = 10;  // no search
      };
      BbTableResult r;
      runBbOnTable(e, o, &r);
      ASSERT_EQ(r.setupRc, 0) << r.log;
      ASSERT_TRUE(hookRc == 0 || hookRc == 1) << hookRc;
      if (hookRc != 0) continue;
      ++offered;
      for (size_t j = 0; j < n; ++j) {
        if (e.types[j] != 0) {
          EXPECT_NEAR(px[j], nearbyint(px[j]), 1e-9) << j;
        }
        EXPECT_GE(px[j], e.xl[j] - 1e-9);
        EXPECT_LE(px[j], e.xu[j] + 1e-9);
      }
      std::vector<double> c(m + 1);
      minlpTableConstraints(e, px.data(), c.data());
      for (size_t i = 0; i < m; ++i) {
        EXPECT_GE(c[i], e.cl[i] - 1e-6) << i;
        EXPECT_LE(c[i], e.cu[i] + 1e-6) << i;
      }
      EXPECT_NEAR(pobj, minlpTableObjective(e, px.data()), 1e-6 * fmax(1.0, fabs(pobj)));
    }
    EXPECT_GT(offered, 0) << "mip_rounding " << mode;
  }
}

// A stand-in relaxation solve answering with a positive code (a request the search cannot serve).
int answersPositive(MINLP_node *, double *, double *, int, double *obj, double *, void *, int *, double *, double *,
                    double *, double *, float *) {
  *obj = -1e6;  // a tempting objective
  return 3;
}

// The fixed-integer solve of the rounding heuristic answering with a positive code is no point.
TEST(BbHooks, RoundingRejectsAPositiveSubproblemCode) {
  const MinlpTableProblem &e = entry("binary convex quadratic");
  const size_t n = e.types.size();
  int hookRc = 99;
  BbTableOptions o;
  o.defaultHooks = true;
  o.options = [](QBX_context *ctx) { ctx->mip_rounding = 4; };  // every rounded point is repaired
  o.beforeSearch = [&](BB_record *bb) {
    bb->run->nodeOps.solveRelaxation = answersPositive;
    std::vector<double> x(bb->run->rootX, bb->run->rootX + n);
    BB_heurPoint point = {bb->heurX, bb->heurLambda, bb->heurC, 0.0, 0.0, 0.0, 0.0, 0.0};
    ROUNDsavePoint(bb->roundState, x.data());
    ASSERT_EQ(runProtected(bb->context, [&] {
      hookRc = BBhookRound(bb, TREEgetRoot(bb->tree), x.data(), &point, nullptr);
      return 0;
    }), 0);
    bb->state = 10;
  };
  BbTableResult r;
  runBbOnTable(e, o, &r);
  ASSERT_EQ(r.setupRc, 0) << r.log;
  EXPECT_EQ(hookRc, 1);
}

// Stand-in nested searches of a dive.
struct DiveStandIn {
  int rc;
  std::vector<double> point;
  std::vector<double> guide;
  int calls = 0;
};
DiveStandIn *gDive = nullptr;

int standInDive(QBX_context *parent, MINLP_node *, const double *guidePoint, HEURdiveResult *result, void *) {
  DiveStandIn &d = *gDive;
  ++d.calls;
  const int n = parent->numVars;
  d.guide.assign(guidePoint, guidePoint + n);
  for (int j = 0; j < n; ++j) result->x[j] = d.point[static_cast<size_t>(j)];
  result->obj = 42.0;
  result->absFeasErr = 1e-9;
  return d.rc;
}

// The dive hook: without a nested search it finds nothing and says nothing; with one, the codes
// that carry an integer-feasible point (0, the feasible terminations, limits with a point) give
// the point, the others none; the nested search is guided by the node's relaxed solution.
TEST(BbHooks, DiveReportsThePointOfEveryCodeThatCarriesOne) {
  const MinlpTableProblem &e = entry("closest lattice point");
  const size_t n = e.types.size();
  struct Row {
    bool installed;
    int rc;
    int expect;
  };
  const std::vector<Row> rows = {{false, 0, 0},  {true, 0, 1},    {true, -103, 1}, {true, -406, 1},
                                 {true, 104, 1}, {true, -300, 0}, {true, -413, 0}, {true, -200, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.installed) + " / " + std::to_string(row.rc));
    DiveStandIn d;
    d.rc = row.rc;
    d.point = {1, 0, 0};
    gDive = &d;
    int hookRc = 99;
    std::vector<double> rootX, got;
    double gotObj = 0.0;
    BbTableOptions o;
    o.beforeSearch = [&](BB_record *bb) {
      const HEURdiveOps ops = {standInDive};
      ASSERT_EQ(runProtected(bb->context, [&] {
        BBinstallDefaultHooks(bb, row.installed ? &ops : nullptr, nullptr);
        return 0;
      }), 0);
      rootX.assign(bb->run->rootX, bb->run->rootX + n);
      BB_heurPoint point = {bb->heurX, bb->heurLambda, bb->heurC, 0.0, 0.0, 0.0, 0.0, 0.0};
      ASSERT_EQ(runProtected(bb->context, [&] {
        hookRc = bb->hooks.dive(bb, TREEgetRoot(bb->tree), &point, nullptr);
        return 0;
      }), 0);
      got.assign(point.x, point.x + n);
      gotObj = point.obj;
      bb->state = 10;
    };
    BbTableResult r;
    runBbOnTable(e, o, &r);
    gDive = nullptr;
    ASSERT_EQ(r.setupRc, 0) << r.log;
    EXPECT_EQ(hookRc, row.expect);
    EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
    if (!row.installed) {
      EXPECT_EQ(d.calls, 0);
      continue;
    }
    EXPECT_EQ(d.calls, 1);
    ASSERT_EQ(d.guide.size(), n);
    for (size_t j = 0; j < n; ++j) EXPECT_NEAR(d.guide[j], rootX[j], 1e-12);
    if (row.expect == 1) {
      for (size_t j = 0; j < n; ++j) EXPECT_EQ(got[j], d.point[j]);
      EXPECT_EQ(gotObj, 42.0);
    }
  }
}

}  // namespace
}  // namespace qbtest

namespace qbtest {
namespace {

// Memory running out at any allocation of the hooks' set-up or of a cut round ends that call with
// -503 and leaves everything reachable (the run's release frees it; the sanitized build checks
// that nothing leaks); with enough memory the call succeeds.
TEST(BbHooks, MemoryExhaustionInTheHooksReturnsOutOfMemory) {
  const MinlpTableProblem &e = entry("binary convex quadratic");
  bool completed = false;
  for (int64_t k = 1; k < 400 && !completed; ++k) {
    SCOPED_TRACE(k);
    int prc = 99;
    int64_t used = 0;
    BbTableOptions o;
    o.cutPools = true;
    o.options = [](QBX_context *ctx) {
      bbTableAllCutFamilies(ctx);
      ctx->mip_skipfactor = 0;
    };
    o.beforeSearch = [&](BB_record *bb) {
      QBX_context *ctx = bb->context;
      std::vector<double> x(bb->run->rootX, bb->run->rootX + e.types.size());
      ctx->allocCount = 0;
      ctx->allocFailAt = k;
      prc = runProtected(ctx, [&] {
        BBinstallDefaultHooks(bb, nullptr, nullptr);
        return BBhookCutRound(bb, TREEgetRoot(bb->tree), x.data(), nullptr, nullptr);
      });
      used = ctx->allocCount;
      ctx->allocFailAt = 0;
      bb->state = 10;
    };
    BbTableResult r;
    runBbOnTable(e, o, &r);
    ASSERT_EQ(r.setupRc, 0) << r.log;
    ASSERT_TRUE(prc == 0 || prc == -503) << prc;
    if (used < k) {
      EXPECT_EQ(prc, 0);
      completed = true;
    }
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace qbtest
