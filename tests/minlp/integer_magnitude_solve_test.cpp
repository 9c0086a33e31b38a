// Integer variables whose values lie beyond the 32-bit int range (1e10, 1e15, past 2^53), solved
// end to end through QB_solve by each mixed-integer method. A point returned with rc 0 must keep
// every bound, every row and integrality, checked here from the model data, and reach the
// optimum each model is built to have. A fractional bound is rounded at every magnitude: left
// at 1e10 + 0.5, it held the optimum 1e10 + 1 off its bound and MISQP ended -101 there.
#include "milp_model_solve.h"

namespace {

using milp_model::Model;

const double kInf = QB_INFINITY;
const double k2p53 = 9007199254740992.0;  // 2^53

// x >= 1e10 + 0.5 takes its optimum at the next integer, 1e10 + 1.
// x >= 1e10 with 1e15 x <= 1e25 leaves 1e10 as the only feasible point (cost 1e-15 x).
// x fixed at 1e15 (or at 2^53 + 2) while y >= 0.5, y integer in [0, 10], minimising y: y = 1.
// x >= 2^53 + 2, minimising x: every double from 2^52 on is an integer, x = 2^53 + 2.
const Model kModels[] = {
    {"lower_1e10_plus_half", {1.0}, {1e10 + 0.5}, {kInf}, {1}, {}, 1e10 + 1.0},
    {"lower_1e10_row", {1e-15}, {1e10}, {kInf}, {1}, {{-kInf, 1e25, {0}, {1e15}}}, 1e-5},
    {"fixed_1e15", {0.0, 1.0}, {1e15, 0.0}, {1e15, 10.0}, {1, 1}, {{0.5, kInf, {1}, {1.0}}}, 1.0},
    {"fixed_2p53_plus_2", {0.0, 1.0}, {k2p53 + 2.0, 0.0}, {k2p53 + 2.0, 10.0}, {1, 1},
     {{0.5, kInf, {1}, {1.0}}}, 1.0},
    {"lower_2p53_plus_2", {1.0}, {k2p53 + 2.0}, {kInf}, {1}, {}, k2p53 + 2.0},
};

TEST(IntegerMagnitudeSolve, PointKeepsBoundsRowsAndIntegrality) {
  for (const Model &m : kModels) {
    for (int method : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << m.name << " mip_method " << method);
      const milp_model::Result r = milp_model::solve(m, QB_PARAM_MIP_METHOD, method);
      EXPECT_EQ(r.rc, 0);
      if (r.rc == 0) milp_model::expectOptimalPoint(m, r);
    }
  }
}

}  // namespace
