// The number of refinement steps a KKT solve takes, by solver code and barrier state: PARDISO
// refines twice when the largest multiplier or slack exceeds 1e10 and nothing else asked for
// refinement, and takes the other rules' counts otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barrier/linsys/kkt_system.h"
#include "barrier/linsys/linsys_records.h"
#include "context/context.h"

namespace {

struct Case {
  const char *name;
  int solverCode;
  double lambdaMax, slackMax;  // placed among small values
  int refineArg, maxitref;
  bool perturbedPivots, regularised, inexact, augMode;
  int expected;
};

}  // namespace

TEST(KktRefinement, StepsFollowTheSolverAndTheSizeOfMultipliersAndSlacks) {
  const int P = BAR_LINSOLVER_PARDISO, MA57 = BAR_LINSOLVER_MA57, MA27 = BAR_LINSOLVER_MA27;
  const Case cases[] = {
      {"PARDISO, largest multiplier 1e10", P, 1e10, 1.0, 0, 0, false, false, false, false, 0},
      {"PARDISO, largest multiplier 2e10", P, 2e10, 1.0, 0, 0, false, false, false, false, 2},
      {"PARDISO, multiplier -2e10 counts by magnitude", P, -2e10, 1.0, 0, 0, false, false, false, false, 2},
      {"PARDISO, largest slack 2e10", P, 1.0, 2e10, 0, 0, false, false, false, false, 2},
      {"PARDISO, largest slack 1e10", P, 1.0, 1e10, 0, 0, false, false, false, false, 0},
      {"PARDISO, refinement asked for: the argument holds", P, 2e10, 1.0, 5, 0, false, false, false, false, 5},
      {"PARDISO, linsolver_maxitref 1 holds", P, 2e10, 1.0, 0, 1, false, false, false, false, 1},
      {"PARDISO, perturbed pivots", P, 1.0, 1.0, 0, 0, true, false, false, false, 2},
      {"PARDISO, regularised system", P, 1.0, 1.0, 0, 0, false, true, false, false, 2},
      {"PARDISO, inexact: no refinement but the large values", P, 2e10, 1.0, 3, 3, false, false, true, false, 2},
      {"PARDISO in AUG mode, inexact", P, 2e10, 1.0, 3, 0, false, false, true, true, 0},
      {"MA57 form ignores the large values", MA57, 2e10, 2e10, 0, 0, false, false, false, false, 0},
      {"MA57 form takes linsolver_maxitref", MA57, 1.0, 1.0, 0, 4, false, false, false, false, 4},
      {"MA27 form takes the argument only", MA27, 2e10, 1.0, 1, 4, false, false, false, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    BAR_linsysState &ls = kc->barLinsys;
    ls.sys[BAR_SYS_KKT].solverCode = c.solverCode;
    ls.pardiso.iparm[BAR_SYS_KKT][13] = c.perturbedPivots ? 3 : 0;
    ls.regularize_kkt = c.regularised ? 1 : 0;
    ls.inexactPardiso = c.inexact ? 1 : 0;
    ls.augUsesKkt = c.augMode ? 1 : 0;
    kc->linsolver_maxitref = c.maxitref;
    const std::vector<double> lambda = {0.5, -3.0, c.lambdaMax, 7.0};
    const std::vector<double> slacks = {1e-3, c.slackMax, 2.0};
    EXPECT_EQ(kktRefinementSteps(kc, c.refineArg, lambda.data(), static_cast<int64_t>(lambda.size()), slacks.data(),
                                 static_cast<int64_t>(slacks.size())),
              c.expected);
    QB_free(&kc);
  }
}
