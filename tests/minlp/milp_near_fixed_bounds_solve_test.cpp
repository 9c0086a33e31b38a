// Mixed-integer LPs whose rows pin a continuous variable x1 to 0.5 through coefficients of 1e8,
// while a singleton row alone leaves it [0.49999999, 0.5]: bounds that meet within presolve's
// coincidence tolerance. The node children keep the integer columns, so that singleton row came
// first and x1 was fixed at 0.49999999: the feasible model ended -202 at an infeasible point, or
// branched to a worse point. Solved end to end under each algorithm; the point must keep the
// model's data and reach the optimum derived by hand for each model.
#include "milp_model_solve.h"

namespace {

using milp_model::Model;

const double kInf = QB_INFINITY;

// x0 integer fixed at 0; 7 x0 + 1e8 x1 >= 5e7, 1e8 x1 >= 49999999, 1e8 x0 + 1e-6 x1 = 5e-7:
// x1 = 0.5 is the only feasible value, cost 7 x1 = 3.5.
// x0 integer in [0, 2], cost x0 + 7 x1, 1e8 x1 >= 49999999 then 7 x0 + 1e8 x1 >= 5e7: x0 = 0
// needs x1 = 0.5 (3.5); x0 >= 1 allows x1 = 0.49999999 but costs at least 4.49999993.
const Model kModels[] = {
    {"integer_fixed_equality",
     {0.0, 7.0},
     {0.0, 0.0},
     {0.0, 0.5},
     {1, 0},
     {{5e7, kInf, {0, 1}, {7.0, 1e8}}, {49999999, kInf, {1}, {1e8}}, {5e-7, 5e-7, {0, 1}, {1e8, 1e-6}}},
     3.5},
    {"integer_free_singleton_first",
     {1.0, 7.0},
     {0.0, 0.0},
     {2.0, 0.5},
     {1, 0},
     {{49999999, kInf, {1}, {1e8}}, {5e7, kInf, {0, 1}, {7.0, 1e8}}},
     3.5},
};

TEST(MilpNearFixedBounds, FeasibleModelsReachTheirOptimum) {
  for (const Model &m : kModels) {
    for (int algorithm : {1, 2, 3, 4}) {
      SCOPED_TRACE(testing::Message() << m.name << " algorithm " << algorithm);
      const milp_model::Result r = milp_model::solve(m, QB_PARAM_ALGORITHM, algorithm);
      EXPECT_EQ(r.rc, 0);
      if (r.rc == 0) milp_model::expectOptimalPoint(m, r);
    }
  }
}

}  // namespace
