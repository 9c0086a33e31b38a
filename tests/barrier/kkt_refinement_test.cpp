// The number of refinement steps a KKT solve takes, by solver code and barrier state: PARDISO
// refines twice when the largest multiplier or slack exceeds 1e10 and nothing else asked for
// refinement, and takes the other rules' counts otherwise. And the refinement's residual of the
// stored matrix, whose trailing rows that hold their diagonal alone skip the walk.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "barrier/kkt_fixture.h"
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

// The residual b - K x of the stored upper triangle: the trailing rows that the analysis counts
// as holding their diagonal alone (all dual rows of the forms that condense the slacks) give, bit
// for bit, the residual and the sum of its squares of the walk over every row (the count set to
// 0), also where the products and the right-hand side are zeros of either sign or subnormal. The
// residual is also checked against the symmetric product formed here from the stored entries.
TEST(KktRefinement, TrailingDiagonalRowsGiveTheWalksResidualBitForBit) {
  using namespace kkttest;
  const int codes[] = {BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO, BAR_LINSOLVER_MA27};
  // bounds alone and a diagonal Hessian: with the bounds eliminated every row is a diagonal
  Problem diagonal = boundsOnlyProblem(12);
  std::vector<int> hr, hc;
  std::vector<double> hv;
  for (size_t t = 0; t < diagonal.hVal.size(); ++t)
    if (diagonal.hRow[t] == diagonal.hCol[t]) {
      hr.push_back(diagonal.hRow[t]);
      hc.push_back(diagonal.hCol[t]);
      hv.push_back(diagonal.hVal[t]);
    }
  diagonal.hRow = hr;
  diagonal.hCol = hc;
  diagonal.hVal = hv;
  int64_t counted = 0, allRows = 0;
  for (const Problem &p : {smallProblem(), chainProblem(12), boundsOnlyProblem(12), diagonal})
    for (int code : codes)
      for (int kind = 0; kind <= 3; ++kind) {
        SCOPED_TRACE("n " + std::to_string(p.n) + " code " + std::to_string(code) + " kind " + std::to_string(kind));
        QBX_context *kc = nullptr;
        ASSERT_EQ(QB_new(&kc), 0);
        LayoutStore st;
        install(kc, p, st);
        kc->workingLinsolver = code;
        BAR_linsys &s = kc->barLinsys.sys[BAR_SYS_KKT];
        s.solverCode = code;
        s.formKind = kind;
        ASSERT_EQ(runProtected(kc, [&]() {
                    if (kind == 3) barrierKKTsetupElimination(kc);
                    barrierKKTalloc(kc);
                    barrierKKTanalyze(kc);
                    barrierKKTform(kc, 1);
                    return 0;
                  }),
                  0);
        const int order = s.order;
        // rows with an empty walk or a diagonal alone take their zeros, their subnormal and
        // their huge values through both paths
        std::vector<double> b(order), x(order);
        for (int i = 0; i < order; ++i) {
          b[i] = sin(0.7 * i + kind) * (i % 5 == 0 ? 1e-310 : 1.0);
          x[i] = cos(1.1 * i + code) * (i % 7 == 3 ? 1e200 : 1.0);
          if (i % 4 == 1) b[i] = -0.0;
          if (i % 6 == 2) x[i] = -0.0;
          if (i % 9 == 4) x[i] = 0.0;
        }
        const int32_t trailing = s.diagOnlyRows;
        if (kind == 1 || kind == 2) {
          EXPECT_GE(trailing, p.mFull() - (kind == 2 ? p.mB() : 0));
        }
        counted += trailing;
        allRows += trailing == order;
        std::vector<double> fast(order), walk(order);
        const double fastSquares = barrierKKTcomputeResidual(kc, 0, order, b.data(), x.data(), fast.data());
        s.diagOnlyRows = 0;
        const double walkSquares = barrierKKTcomputeResidual(kc, 0, order, b.data(), x.data(), walk.data());
        s.diagOnlyRows = trailing;
        EXPECT_EQ(memcmp(fast.data(), walk.data(), sizeof(double) * (size_t)order), 0);
        EXPECT_EQ(memcmp(&fastSquares, &walkSquares, sizeof(double)), 0);
        // the symmetric product of the stored entries, in long double, and the size of its terms
        std::vector<long double> kx(order, 0.0L), size(order, 0.0L);
        for (int i = 0; i < order; ++i)
          for (int64_t q = s.rowStart[i] - 1; q < s.rowStart[i + 1] - 1; ++q) {
            const int64_t j = (code == BAR_LINSOLVER_PARDISO ? s.colIndex64[q] : s.colIndex[q]) - 1;
            kx[i] += (long double)s.values[q] * x[j];
            size[i] += fabsl((long double)s.values[q] * x[j]);
            if (j != i) {
              kx[j] += (long double)s.values[q] * x[i];
              size[j] += fabsl((long double)s.values[q] * x[i]);
            }
          }
        for (int i = 0; i < order; ++i) {
          const long double want = b[i] - kx[i];
          EXPECT_LE(fabsl(fast[i] - want), 1e-14L * (1.0L + size[i] + fabsl((long double)b[i]))) << "row " << i;
        }
        runProtected(kc, [&]() {
          barrierKKTfree(kc);
          barrierKKTfreeElimination(kc);
          return 0;
        });
        uninstall(kc);
        QB_free(&kc);
      }
  EXPECT_GT(counted, 0);  // the trailing rows are taken apart
  EXPECT_GT(allRows, 0);  // and a matrix of diagonal rows alone has no walked row
}
