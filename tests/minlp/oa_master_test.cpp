// The outer-approximation master of the hybrid method: its initial rows (objective row of a
// linear objective, the linear constraints less their constants), the objective and constraint
// linearisations, the feasibility rows, and that every row it makes is valid: satisfied by every
// feasible point of the model (checked on a grid of points of the feasible set).
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/context_fixture.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "minlp/lincons.h"
#include "minlp/oa_master.h"
#include "xquembra.h"

namespace qbtest {
namespace {

// One stored row of the master, dense over n + 1 columns.
struct Row {
  std::vector<double> a;
  double lo, up;
};

std::vector<Row> rowsOf(const MINLP_lincons *s, int cols) {
  std::vector<Row> rows(static_cast<size_t>(s->numRows));
  for (int r = 0; r < s->numRows; ++r) {
    rows[static_cast<size_t>(r)].a.assign(static_cast<size_t>(cols), 0.0);
    rows[static_cast<size_t>(r)].lo = s->rowLower[r];
    rows[static_cast<size_t>(r)].up = s->rowUpper[r];
  }
  for (int64_t k = 0; k < s->numNonzeros; ++k)
    rows[static_cast<size_t>(s->rowIndex[k])].a[static_cast<size_t>(s->colIndex[k])] += s->values[k];
  return rows;
}

// A hand-made model: variables, objective kind and sense, constraints with their Jacobian
// pattern (row-major, as the merged Jacobian is stored).
struct Con {
  int type;  // 1 linear, 0 general
  double lo, up, constant;
  std::vector<int> vars;
};

class OaMasterTest : public CapturedContextTest {
 protected:
  void TearDown() override {
    LINCONSfree(&master);
    CapturedContextTest::TearDown();
  }
  void setModel(int n, int objType, int objGoal, const std::vector<Con> &cons) {
    ASSERT_EQ(runProtected(ctx, [&] {
      const int m = static_cast<int>(cons.size());
      ctx->numVars = n;
      ctx->numCons = m;
      ctx->objType = objType;
      ctx->objGoal = objGoal;
      int64_t nnz = 0;
      for (const Con &c : cons) nnz += static_cast<int64_t>(c.vars.size());
      if (m > 0) {
        allocIntArray(ctx, &ctx->cTypes, static_cast<uint64_t>(m));
        allocDoubleArray(ctx, &ctx->cLoBnds, static_cast<uint64_t>(m));
        allocDoubleArray(ctx, &ctx->cUpBnds, static_cast<uint64_t>(m));
        allocDoubleArray(ctx, &ctx->cConstants, static_cast<uint64_t>(m));
      }
      if (nnz > 0) {
        allocIntArray(ctx, &ctx->jacIndexCons, static_cast<uint64_t>(nnz));
        allocIntArray(ctx, &ctx->jacIndexVars, static_cast<uint64_t>(nnz));
      }
      ctx->nnzJ = nnz;
      int64_t p = 0;
      for (int i = 0; i < m; ++i) {
        const Con &c = cons[static_cast<size_t>(i)];
        ctx->cTypes[i] = c.type;
        ctx->cLoBnds[i] = c.lo;
        ctx->cUpBnds[i] = c.up;
        ctx->cConstants[i] = c.constant;
        for (int v : c.vars) {
          ctx->jacIndexCons[p] = i;
          ctx->jacIndexVars[p] = v;
          ++p;
        }
      }
      return 0;
    }), 0);
  }
  void build(const std::vector<double> &x, const std::vector<double> &g, const std::vector<double> &jac, double f) {
    ASSERT_EQ(runProtected(ctx, [&] {
      HQGbuildMaster(ctx, nullptr, x.data(), g.data(), jac.data(), f, &master);
      return 0;
    }), 0);
  }
  void linearise(const std::vector<double> &x, const std::vector<double> &lambda, const std::vector<double> &c,
                 double f, const std::vector<double> &g, const std::vector<double> &jac) {
    ASSERT_EQ(runProtected(ctx, [&] {
      HQGaddLinearizations(ctx, nullptr, x.data(), lambda.data(), c.data(), f, g.data(), jac.data(), master);
      return 0;
    }), 0);
  }
  void feasRows(const std::vector<double> &x, const std::vector<double> &c, const std::vector<double> &jac) {
    ASSERT_EQ(runProtected(ctx, [&] {
      HQGaddFeasLinearizations(ctx, nullptr, x.data(), c.data(), jac.data(), master);
      return 0;
    }), 0);
  }
  MINLP_lincons *master = nullptr;
};

const double kInf = 1e20;

// Minimising f = x1^2 at xbar = 3 (f = 9, g = 6): 6 x1 - eta <= 9, i.e. eta >= 9 + 6 (x1 - 3); when
// maximising the row bounds eta from above: 6 x1 - eta >= 9.
TEST_F(OaMasterTest, ObjectiveLinearisationOfASquare) {
  for (int goal : {0, 1}) {
    SCOPED_TRACE(goal);
    setModel(1, 2, goal, {});
    build({3.0}, {6.0}, {}, 9.0);
    ASSERT_EQ(master->numRows, 0);  // nonlinear objective: no row before the first linearisation
    EXPECT_EQ(master->numVars, 2);
    linearise({3.0}, {0.0}, {}, 9.0, {6.0}, {});
    const std::vector<Row> rows = rowsOf(master, 2);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].a[0], 6.0);
    EXPECT_DOUBLE_EQ(rows[0].a[1], -1.0);
    if (goal == 0) {
      EXPECT_EQ(rows[0].lo, -DBL_MAX);
      EXPECT_DOUBLE_EQ(rows[0].up, 9.0);
    } else {
      EXPECT_DOUBLE_EQ(rows[0].lo, 9.0);
      EXPECT_EQ(rows[0].up, DBL_MAX);
    }
    LINCONSfree(&master);
  }
}

// An MILP's initial master: the objective row, then every constraint with its bounds less its
// constant (infinite bounds kept).
TEST_F(OaMasterTest, InitialMasterOfALinearModel) {
  // min 2 x0 - x1 (constant 5), rows: x0 + x1 + 1 in [-inf, 4], 3 x0 - 2 in [1, 1].
  setModel(2, 1, 0, {{1, -kInf, 4.0, 1.0, {0, 1}}, {1, 1.0, 1.0, -2.0, {0}}});
  build({0.5, 1.5}, {2.0, -1.0}, {1.0, 1.0, 3.0}, 2 * 0.5 - 1.5 + 5.0);
  const std::vector<Row> rows = rowsOf(master, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].a, (std::vector<double>{2.0, -1.0, -1.0}));
  EXPECT_EQ(rows[0].lo, -DBL_MAX);
  EXPECT_DOUBLE_EQ(rows[0].up, -5.0);  // eta >= 2 x0 - x1 + 5
  EXPECT_EQ(rows[1].a, (std::vector<double>{1.0, 1.0, 0.0}));
  EXPECT_EQ(rows[1].lo, -kInf);
  EXPECT_DOUBLE_EQ(rows[1].up, 3.0);
  EXPECT_EQ(rows[2].a, (std::vector<double>{3.0, 0.0, 0.0}));
  EXPECT_DOUBLE_EQ(rows[2].lo, 3.0);
  EXPECT_DOUBLE_EQ(rows[2].up, 3.0);
}

// A nonlinear constraint whose multiplier is exactly 0 gets no row; one with a multiplier gets
// c(xbar) + J (x - xbar) within its bound.
TEST_F(OaMasterTest, ConstraintRowsOnlyForNonzeroMultipliers) {
  // c0 = x0^2 + x1^2 <= 4, c1 = x0^2 <= 9 (inactive), linear objective.
  setModel(2, 1, 0, {{0, -kInf, 4.0, 0.0, {0, 1}}, {0, -kInf, 9.0, 0.0, {0}}});
  build({1.0, 1.0}, {1.0, 1.0}, {2.0, 2.0, 2.0}, 2.0);
  ASSERT_EQ(master->numRows, 1);  // the objective row
  linearise({1.0, 1.0}, {0.5, 0.0}, {2.0, 1.0}, 2.0, {1.0, 1.0}, {2.0, 2.0, 2.0});
  const std::vector<Row> rows = rowsOf(master, 3);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].a, (std::vector<double>{2.0, 2.0, 0.0}));
  EXPECT_EQ(rows[1].lo, -DBL_MAX);
  EXPECT_DOUBLE_EQ(rows[1].up, 4.0 - 2.0 + 4.0);
}

// 1 <= c(x) with c(xbar) = 0.5: the feasibility row J x >= 1 - 0.5 + J xbar, no upper bound.
TEST_F(OaMasterTest, FeasibilityRowOfAViolatedLowerBound) {
  setModel(1, 1, 0, {{0, 1.0, kInf, 0.0, {0}}, {0, -kInf, 10.0, 0.0, {0}}});
  build({0.5}, {1.0}, {2.0, 1.0}, 0.5);
  const int before = master->numRows;
  // c0 = sqrt-like with J = 2 at xbar 0.5; c1 = 0.5 is satisfied.
  feasRows({0.5}, {0.5, 0.5}, {2.0, 1.0});
  const std::vector<Row> rows = rowsOf(master, 2);
  ASSERT_EQ(static_cast<int>(rows.size()), before + 1);
  EXPECT_DOUBLE_EQ(rows.back().a[0], 2.0);
  EXPECT_DOUBLE_EQ(rows.back().lo, 1.0 - 0.5 + 1.0);
  EXPECT_EQ(rows.back().up, DBL_MAX);
}

// Every row of the master must hold at every feasible point of the model. A ranged or equality
// nonlinear row linearised on both sides cuts off feasible points: here the annulus
// 1 <= x0^2 + x1^2 <= 4 and the circle x0^2 + x1^2 = 4 (plus a box), with the solution on the
// outer circle found by a continuous solve that pushes x0 outwards, for both senses of the
// objective (the multipliers of a maximisation carry the other sign).
TEST_F(OaMasterTest, LinearisationsOfRangedAndEqualityRowsKeepEveryFeasiblePoint) {
  struct Case {
    const char *name;
    int goal;
    double lo, up;
  };
  const std::vector<Case> cases = {
      {"ranged, minimise", 0, 1.0, 4.0},
      {"ranged, maximise", 1, 1.0, 4.0},
      {"equality, minimise", 0, 4.0, 4.0},
      {"equality, maximise", 1, 4.0, 4.0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    QBX_context *m = nullptr;
    ASSERT_EQ(QB_new(&m), 0);
    ASSERT_EQ(QB_add_vars(m, 2, nullptr), 0);
    int row = -1;
    ASSERT_EQ(QB_add_cons(m, 1, &row), 0);
    const double xlo[2] = {-3, -3}, xup[2] = {3, 3};
    ASSERT_EQ(QB_set_var_lobnds_all(m, xlo), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(m, xup), 0);
    ASSERT_EQ(QB_set_con_lobnds(m, 1, &row, &k.lo), 0);
    ASSERT_EQ(QB_set_con_upbnds(m, 1, &row, &k.up), 0);
    ASSERT_EQ(QB_add_con_quadratic_term(m, 0, 0, 0, 1.0), 0);
    ASSERT_EQ(QB_add_con_quadratic_term(m, 0, 1, 1, 1.0), 0);
    // Push x0 outwards, x1 slightly, so the solution is on the outer circle.
    const double sgn = k.goal == 1 ? 1.0 : -1.0;
    ASSERT_EQ(QB_add_obj_linear_term(m, 0, sgn * 1.0), 0);
    ASSERT_EQ(QB_add_obj_linear_term(m, 1, sgn * 0.3), 0);
    ASSERT_EQ(QB_set_obj_goal(m, k.goal), 0);
    m->outlev = 0;
    ASSERT_EQ(QB_solve(m), 0);
    int status = 0;
    double f = 0.0;
    std::vector<double> x(2), lambda(3);
    ASSERT_EQ(QB_get_solution(m, &status, &f, x.data(), lambda.data()), 0);
    ASSERT_NEAR(x[0] * x[0] + x[1] * x[1], 4.0, 1e-6);
    ASSERT_NE(lambda[0], 0.0);
    const std::vector<double> c = {x[0] * x[0] + x[1] * x[1]};
    const std::vector<double> g = {sgn * 1.0, sgn * 0.3};
    ASSERT_EQ(m->nnzJ, 2);
    std::vector<double> jac(2);
    for (int p = 0; p < 2; ++p) jac[static_cast<size_t>(p)] = 2.0 * x[static_cast<size_t>(m->jacIndexVars[p])];
    MINLP_lincons *store = nullptr;
    ASSERT_EQ(runProtected(m, [&] {
      LINCONScreate(3, 1, m, &store);
      HQGaddLinearizations(m, nullptr, x.data(), lambda.data(), c.data(), f, g.data(), jac.data(), store);
      return 0;
    }), 0);
    const std::vector<Row> rows = rowsOf(store, 3);
    ASSERT_EQ(rows.size(), 1u);  // linear objective: the constraint row only
    // Feasible points on a polar grid (the whole feasible ring, or the circle).
    int checked = 0;
    for (int a = 0; a < 360; ++a) {
      const double t = a * M_PI / 180.0;
      for (double r = sqrt(k.lo); r <= sqrt(k.up) + 1e-12; r += 0.05) {
        const double p0 = r * cos(t), p1 = r * sin(t);
        const double act = rows[0].a[0] * p0 + rows[0].a[1] * p1;
        EXPECT_LE(act, rows[0].up + 1e-7) << p0 << " " << p1;
        EXPECT_GE(act, rows[0].lo - 1e-7) << p0 << " " << p1;
        ++checked;
        if (k.lo == k.up) break;
      }
    }
    EXPECT_GE(checked, 360);
    LINCONSfree(&store);
    QB_free(&m);
  }
}

}  // namespace
}  // namespace qbtest
