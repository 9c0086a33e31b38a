// Solves whose internal problem keeps every row and variable read the host's merged Jacobian
// lists in place. A solve must leave those lists as they were, a re-solve after the host changed
// a coefficient or a bound must see the change, and releasing the context must release each list
// once (checked under AddressSanitizer). Models with removals run the same sequence beside them.
#include <cstring>

#include "presolve_fixture.h"

namespace {

// Three rows of two or three entries each, every variable in two rows with bounds [0, 10].
LpCase plainModel() {
  LpCase s = lp(3, 3);
  s.xup = {10, 10, 10};
  s.cup = {4, 6, 5};
  s.obj = {-1, -2, -3};
  s.A = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 3}, {2, 1, 1}, {2, 2, 2}};
  return s;
}

// The same with a singleton row (x3 <= 2) and a fixed variable (x4 = 1) that presolve removes.
LpCase modelWithRemovals() {
  LpCase s = lp(5, 4);
  s.xup = {10, 10, 10, 10, 1};
  s.xlo = {0, 0, 0, 0, 1};
  s.cup = {4, 6, 6, 2};
  s.obj = {-1, -2, -3, -1, 1};
  s.A = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 3}, {2, 1, 1}, {2, 2, 2}, {2, 4, 1}, {3, 3, 1}};
  return s;
}

struct HostLists {
  std::vector<int32_t> vars, cons;
  std::vector<int64_t> starts;
  explicit HostLists(const QBX_context *kc) {
    if (kc->nnzJ > 0) {
      vars.assign(kc->jacIndexVars, kc->jacIndexVars + kc->nnzJ);
      cons.assign(kc->jacIndexCons, kc->jacIndexCons + kc->nnzJ);
    }
    if (kc->jacRowStart != nullptr) starts.assign(kc->jacRowStart, kc->jacRowStart + kc->numCons + 1);
  }
  bool operator==(const HostLists &o) const { return vars == o.vars && cons == o.cons && starts == o.starts; }
};

double solveObjective(QBX_context *kc) {
  EXPECT_EQ(QB_solve(kc), 0);
  double obj = NAN;
  EXPECT_EQ(QB_get_obj_value(kc, &obj), 0);
  return obj;
}

TEST(PresolveSharedLists, SolvesLeaveHostListsAndSeeHostChanges) {
  struct Case {
    const char *name;
    LpCase (*make)();
    int presolve;
    int changedRow, changedVar;  // a coefficient the host changes between the solves
  } cases[] = {{"plain, presolve off", plainModel, 0, 1, 1},
               {"plain, presolve on", plainModel, 1, 1, 1},
               {"with removals, presolve off", modelWithRemovals, 0, 2, 2},
               {"with removals, presolve on", modelWithRemovals, 1, 2, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpCase lpModel = c.make();
    PresolveHarness h(lpModel);
    QB_set_int_param_by_name(h.kc, "outlev", 0);
    QB_set_int_param_by_name(h.kc, "algorithm", 1);
    QB_set_int_param_by_name(h.kc, "presolve", c.presolve);
    QB_set_double_param_by_name(h.kc, "opttol", 1e-9);
    QB_set_double_param_by_name(h.kc, "feastol", 1e-9);

    const double first = solveObjective(h.kc);
    EXPECT_NEAR(first, clpOptimum(lpModel), 1e-6);
    const HostLists afterFirst(h.kc);
    const double again = solveObjective(h.kc);
    EXPECT_NEAR(again, first, 1e-6);
    EXPECT_TRUE(HostLists(h.kc) == afterFirst) << "a solve changed the host's Jacobian lists";

    // A new coefficient and a tighter row bound: the next solve sees both.
    for (auto &[i, j, a] : lpModel.A)
      if (i == c.changedRow && j == c.changedVar) a = 0.5;
    ASSERT_EQ(QB_chg_con_linear_term(h.kc, c.changedRow, c.changedVar, 0.5), 0);
    lpModel.cup[0] = 3;
    const int row0 = 0;
    const double up0 = 3;
    ASSERT_EQ(QB_set_con_upbnds(h.kc, 1, &row0, &up0), 0);
    EXPECT_NEAR(solveObjective(h.kc), clpOptimum(lpModel), 1e-6);

    // A new variable in the first row: the host's lists are rebuilt and the next solve reads the
    // new ones.
    int added = -1;
    ASSERT_EQ(QB_add_vars(h.kc, 1, &added), 0);
    const double lo = 0, up = 1, cost = -10, coef = 1;
    ASSERT_EQ(QB_set_var_lobnds(h.kc, 1, &added, &lo), 0);
    ASSERT_EQ(QB_set_var_upbnds(h.kc, 1, &added, &up), 0);
    ASSERT_EQ(QB_add_obj_linear_struct(h.kc, 1, &added, &cost), 0);
    ASSERT_EQ(QB_add_con_linear_struct(h.kc, 1, &row0, &added, &coef), 0);
    lpModel.n += 1;
    lpModel.xlo.push_back(0);
    lpModel.xup.push_back(1);
    lpModel.obj.push_back(-10);
    lpModel.A.emplace_back(0, added, 1.0);
    EXPECT_NEAR(solveObjective(h.kc), clpOptimum(lpModel), 1e-6);
  }
}

}  // namespace
