// The conventions the public header states once for every call, checked through the public
// interface: the sticky error state, the sign of the multipliers, the form of quadratic terms
// and where the JSON solve summary goes.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "xquembra.h"

namespace {

QBX_context *newQuietContext() {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_set_int_param(kc, QB_PARAM_OUTLEV, QB_OUTLEV_NONE), 0);
  return kc;
}

// After a refused model-building call every later changing call and QB_solve return -515 at
// once; the count, option and solution getters still answer, and QB_free still releases.
TEST(HeaderConventions, ARefusalLeavesTheContextInTheErrorState) {
  QBX_context *kc = newQuietContext();
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  ASSERT_EQ(QB_set_var_lobnd(kc, 7, 1.0), QB_RC_VAR_INDEX_OUT_OF_RANGE);

  const int refused[] = {
      QB_add_vars(kc, 1, nullptr),
      QB_add_cons(kc, 1, nullptr),
      QB_set_var_lobnd(kc, 0, 0.0),
      QB_add_obj_linear_term(kc, 0, 1.0),
      QB_set_int_param(kc, QB_PARAM_MAXIT, 5),
      QB_set_double_param(kc, QB_PARAM_FEASTOL, 1e-8),
      QB_set_obj_goal(kc, QB_OBJGOAL_MAXIMIZE),
      QB_solve(kc),
  };
  for (int rc : refused) EXPECT_EQ(rc, QB_RC_CALL_OUT_OF_ORDER);

  int n = -1, outlev = -1, status = 1;
  double obj = 1.0;
  EXPECT_EQ(QB_get_number_vars(kc, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(QB_get_int_param(kc, QB_PARAM_OUTLEV, &outlev), 0);
  EXPECT_EQ(outlev, QB_OUTLEV_NONE);
  EXPECT_EQ(QB_get_solution(kc, &status, &obj, nullptr, nullptr), 0);
  EXPECT_EQ(QB_free(&kc), 0);
  EXPECT_EQ(kc, nullptr);
}

// f = x0 + x1, x0 + 2 x1 >= 2, 0.5 <= x0 <= 3, 0 <= x1 <= 4, minimised or maximised.
QBX_context *smallLp(int goal) {
  QBX_context *kc = newQuietContext();
  const double lo[] = {0.5, 0.0}, up[] = {3.0, 4.0}, a[] = {1.0, 2.0}, cost[] = {1.0, 1.0};
  const int vars[] = {0, 1};
  EXPECT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  EXPECT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
  EXPECT_EQ(QB_set_var_upbnds_all(kc, up), 0);
  EXPECT_EQ(QB_add_cons(kc, 1, nullptr), 0);
  EXPECT_EQ(QB_set_con_lobnd(kc, 0, 2.0), 0);
  EXPECT_EQ(QB_add_con_linear_struct_one(kc, 2, 0, vars, a), 0);
  EXPECT_EQ(QB_add_obj_linear_struct(kc, 2, vars, cost), 0);
  EXPECT_EQ(QB_set_obj_goal(kc, goal), 0);
  return kc;
}

// A solve that ends at a limit is an outcome, not a refusal: the results can be read and the
// model solved again.
TEST(HeaderConventions, ALimitReachedLeavesTheContextUsable) {
  QBX_context *kc = smallLp(QB_OBJGOAL_MINIMIZE);
  ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_MAXIT, 1), 0);
  const int first = QB_solve(kc);
  EXPECT_TRUE(first == QB_RC_ITER_LIMIT_FEASIBLE || first == QB_RC_ITER_LIMIT_INFEASIBLE) << first;
  double x0 = 0.0;
  EXPECT_EQ(QB_get_var_primal_value(kc, 0, &x0), 0);
  ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_MAXIT, 0), 0);
  EXPECT_EQ(QB_solve(kc), QB_RC_SOLVED);
  double x[2] = {0, 0};
  EXPECT_EQ(QB_get_var_primal_values_all(kc, x), 0);
  EXPECT_NEAR(x[0], 0.5, 1e-6);
  EXPECT_NEAR(x[1], 0.75, 1e-6);
  QB_free(&kc);
}

// The multipliers satisfy grad f + J^T lambda_c + lambda_b = 0 with the host's own objective:
// minimising, an active lower bound has a multiplier <= 0; maximising, an active upper bound too.
TEST(HeaderConventions, MultipliersFollowTheLagrangianOfTheHostsObjective) {
  struct Case {
    int goal;
    double x[2];
    double lambda[3];  // constraint, then the bounds of x0 and x1
  };
  // Minimum at (0.5, 0.75): x1 gives 1 + 2 lc = 0, x0 gives 1 + lc + lb0 = 0.
  // Maximum at (3, 4) with the constraint inactive: 1 + lb = 0 for both bounds.
  const Case cases[] = {
      {QB_OBJGOAL_MINIMIZE, {0.5, 0.75}, {-0.5, -0.5, 0.0}},
      {QB_OBJGOAL_MAXIMIZE, {3.0, 4.0}, {0.0, -1.0, -1.0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.goal);
    QBX_context *kc = smallLp(c.goal);
    ASSERT_EQ(QB_solve(kc), QB_RC_SOLVED);
    int status = 1;
    double obj = 0.0, x[2], lambda[3];
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(x[j], c.x[j], 1e-6);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lambda[i], c.lambda[i], 1e-6) << "lambda[" << i << "]";
    QB_free(&kc);
  }
}

// A quadratic entry (i, j, coef) adds coef * x_i * x_j, in the loaders and the adders alike,
// whichever order i and j come in.
TEST(HeaderConventions, QuadraticEntriesAddCoefTimesTheProduct) {
  // f = x0^2 + x0 x1 + x1^2 - 3 x0: gradient 2 x0 + x1 - 3 = 0, x0 + 2 x1 = 0, so x = (2, -1)
  // and f = -3. Read as 0.5 x^T H x the same entries would make f unbounded along (1, -1).
  const int rows[] = {0, 0, 1}, cols[] = {0, 1, 1}, swapped[] = {0, 1, 1}, swappedCols[] = {0, 0, 1};
  const double coefs[] = {1.0, 1.0, 1.0}, cost[] = {-3.0, 0.0};
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    QBX_context *kc = newQuietContext();
    if (form == 0) {
      ASSERT_EQ(QB_load_qp(kc, 2, cost, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 3,
                           rows, cols, coefs),
                0);
    } else {
      const int vars[] = {0, 1};
      ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
      ASSERT_EQ(QB_add_obj_linear_struct(kc, 2, vars, cost), 0);
      ASSERT_EQ(QB_add_obj_quadratic_struct(kc, 3, form == 1 ? rows : swapped, form == 1 ? cols : swappedCols,
                                            coefs),
                0);
    }
    ASSERT_EQ(QB_solve(kc), QB_RC_SOLVED);
    int status = 1;
    double obj = 0.0, x[2];
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);
    EXPECT_NEAR(obj, -3.0, 1e-6);
    EXPECT_NEAR(x[0], 2.0, 1e-6);
    EXPECT_NEAR(x[1], -1.0, 1e-6);
    QB_free(&kc);
  }
}

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// With out_csvinfo on, QB_solve writes out_csvname + ".json" holding the objective as text.
TEST(HeaderConventions, TheJsonSummaryIsNamedAfterOutCsvname) {
  char tmpl[] = "/tmp/qb_conventions_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, base = dir + "/run";
  QBX_context *kc = newQuietContext();
  const int vars[] = {0};
  const double cost[] = {1.0};
  ASSERT_EQ(QB_add_vars(kc, 1, nullptr), 0);
  ASSERT_EQ(QB_set_var_lobnd(kc, 0, 2.5), 0);
  ASSERT_EQ(QB_add_obj_linear_struct(kc, 1, vars, cost), 0);
  ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_OUT_CSVINFO, QB_OUT_CSVINFO_YES), 0);
  ASSERT_EQ(QB_set_char_param(kc, QB_PARAM_OUT_CSVNAME, base.c_str()), 0);
  ASSERT_EQ(QB_solve(kc), QB_RC_SOLVED);
  double obj = 0.0;
  ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
  QB_free(&kc);

  cJSON *root = cJSON_Parse(readFile(base + ".json").c_str());
  ASSERT_NE(root, nullptr);
  cJSON *solution = cJSON_GetObjectItemCaseSensitive(root, "Solution");
  ASSERT_NE(solution, nullptr);
  cJSON *value = cJSON_GetObjectItemCaseSensitive(solution, "Value");
  ASSERT_TRUE(cJSON_IsString(value));
  EXPECT_NEAR(strtod(value->valuestring, nullptr), 2.5, 1e-6);
  EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(solution, "Time")));
  EXPECT_NE(cJSON_GetObjectItemCaseSensitive(root, "Bound"), nullptr);
  cJSON_Delete(root);
  const std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
