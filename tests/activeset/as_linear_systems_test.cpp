// The active-set AUG and KKT systems with the MA57 and MA27 forms and the dense QR path: the
// matrices against their definition, solutions against dense residuals and hand-solved
// systems, the regularisation rule, the singular retry, the compressed-row order and the
// least-squares multipliers.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "activeset/as_linear_systems.h"
#include "as_manual_state.h"

namespace {

using astest::State;

// Sets the working set of a state: working rows (positions in order) and bound statuses, and
// builds J_W.
void setWorkingSet(State &t, const std::vector<int32_t> &pos, const std::vector<int32_t> &status) {
  t.workingSet(pos, status);
}

// Solver set-up: linsolver 3 takes the dense path, otherwise the given sparse form.
void useSolver(State &t, int linsolver, int code) {
  t.kc->workingLinsolver = linsolver;
  t.s().asLinsolver = code;
  EXPECT_EQ(lockedCall(t.kc, "solver", [&] {
              allocateActiveSetArrays(t.kc, t.s().n, 0);
              return 0;
            }),
            0);
}

// Dense symmetric matrix of a stored triangle (1-based coordinates).
std::vector<double> denseSym(int order, int64_t nnz, const int32_t *r, const int32_t *c, const double *v) {
  std::vector<double> A(static_cast<size_t>(order) * order, 0.0);
  for (int64_t k = 0; k < nnz; ++k) {
    A[static_cast<size_t>(r[k] - 1) * order + (c[k] - 1)] += v[k];
    if (r[k] != c[k]) A[static_cast<size_t>(c[k] - 1) * order + (r[k] - 1)] += v[k];
  }
  return A;
}

double residual(const std::vector<double> &A, const std::vector<double> &x, const std::vector<double> &b) {
  const size_t n = b.size();
  double worst = 0.0;
  for (size_t i = 0; i < n; ++i) {
    double s = -b[i];
    for (size_t j = 0; j < n; ++j) s += A[i * n + j] * x[j];
    worst = fmax(worst, fabs(s));
  }
  return worst;
}

// Installs a Hessian (0-based coordinates) in the internal problem for the test's duration.
struct HessianIn {
  QBX_internalProblem &ip;
  std::vector<int32_t> r, c;
  std::vector<double> v;
  HessianIn(QBX_context *kc, std::vector<int32_t> rows, std::vector<int32_t> cols, std::vector<double> vals)
      : ip(kc->internalProblem), r(std::move(rows)), c(std::move(cols)), v(std::move(vals)) {
    ip.nnzHInternal = static_cast<int64_t>(v.size());
    ip.hessIndexRowsInternal = r.data();
    ip.hessIndexColsInternal = c.data();
    ip.hessInternal = v.data();
  }
  ~HessianIn() {
    ip.hessIndexRowsInternal = ip.hessIndexColsInternal = nullptr;
    ip.hessInternal = nullptr;
    ip.nnzHInternal = 0;
  }
};

struct Solver {
  const char *name;
  int linsolver, code;
};
const Solver kSolvers[] = {{"MA57 form", 5, 5}, {"MA27 form", 4, 4}, {"dense QR", 3, 4}, {"PARDISO", 6, 6}};
const Solver kSparse[] = {{"MA57 form", 5, 5}, {"MA27 form", 4, 4}, {"PARDISO", 6, 6}};

TEST(ActiveSetSystems, AugmentedMatrixFollowsItsDefinition) {
  State t(3, 1, 1, {1, 2, 0, 0, 1, -1}, {3, 0, 0});
  useSolver(t, 5, 5);
  setWorkingSet(t, {1, 2}, {-1, 0, 0});
  AS_state &s = t.s();
  ASSERT_EQ(lockedCall(t.kc, "form", [&] {
              formaugAS(t.kc, 0, 3, 3);
              return 0;
            }),
            0);
  EXPECT_EQ(s.augOrder, 6);
  EXPECT_EQ(s.augNnz, 3 + 5 + 3);
  EXPECT_EQ(s.regValue, 0.0);
  // [I J^T; J 0] with J = [1 2 0; 0 1 -1; 1 0 0]
  const std::vector<double> expected = {
      1, 0, 0, 1, 0, 1,   //
      0, 1, 0, 2, 1, 0,   //
      0, 0, 1, 0, -1, 0,  //
      1, 2, 0, 0, 0, 0,   //
      0, 1, -1, 0, 0, 0,  //
      1, 0, 0, 0, 0, 0};
  EXPECT_EQ(denseSym(6, s.augNnz, s.augRows, s.augCols, s.augValues), expected);
}

TEST(ActiveSetSystems, SolvesAndLeastSquaresMultipliersBySolver) {
  for (const Solver &sv : kSolvers) {
    State t(3, 1, 1, {1, 2, 0, 0, 1, -1}, {3, 0, 0});
    useSolver(t, sv.linsolver, sv.code);
    setWorkingSet(t, {1, 2}, {-1, 0, 0});
    AS_state &s = t.s();
    // g = J_W^T (1, 2, 3): the multipliers are 1 and 2 on the rows and 3 on x0's bound.
    const double g[3] = {1 + 3, 2 + 2, -2};
    std::vector<double> work(8), mult(5);
    double biggest = 0;
    int pos = -1;
    ASSERT_EQ(lockedCall(t.kc, "ls", [&] {
                formaugAS(t.kc, 0, 3, 3);
                if (factoraugAS(t.kc, 0) != 0) return 1;
                pos = computeLSMultipliersAS(t.kc, 1e-8, work.data(), mult.data(), g, &biggest);
                return 0;
              }),
              0)
        << sv.name;
    const std::vector<double> expected = {1, 2, 3, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(mult[i], expected[i], 1e-10) << sv.name << " " << i;
    EXPECT_EQ(pos, 2) << sv.name;
    EXPECT_NEAR(biggest, 3.0, 1e-10) << sv.name;
    if (sv.linsolver == 3) {
      EXPECT_EQ(s.qrRank, 3);
      continue;
    }
    // A general right-hand side: the solution satisfies the system to rounding.
    const std::vector<double> b = {0.5, -1, 2, 3, -4, 0.25};
    std::vector<double> x = b;
    ASSERT_EQ(lockedCall(t.kc, "solve", [&] { return solveaugAS(t.kc, x.data(), 0); }), 0);
    EXPECT_LT(residual(denseSym(6, s.augNnz, s.augRows, s.augCols, s.augValues), x, b), 1e-12) << sv.name;
  }
}

TEST(ActiveSetSystems, MultiplierSignsAndTheEmptyWorkingSet) {
  for (const Solver &sv : kSolvers) {
    State t(3, 1, 1, {1, 2, 0, 0, 1, -1}, {3, 0, 0});
    useSolver(t, sv.linsolver, sv.code);
    AS_state &s = t.s();
    std::vector<double> work(8), mult(5);
    double biggest = -1;
    // y = (2.5, -3, -1.5) solves J_W^T y = (1, 2, 3): the inequality's -3 goes; the bound's -1.5
    // goes unless the variable is fixed.
    for (int32_t status : {-1, -2}) {
      setWorkingSet(t, {1, 2}, {status, 0, 0});
      const double g[3] = {1, 2, 3};
      ASSERT_EQ(lockedCall(t.kc, "ls", [&] {
                  formaugAS(t.kc, 0, 3, 3);
                  if (factoraugAS(t.kc, 0) != 0) return 1;
                  computeLSMultipliersAS(t.kc, 1e-8, work.data(), mult.data(), g, &biggest);
                  return 0;
                }),
                0);
      EXPECT_NEAR(mult[0], 2.5, 1e-10) << sv.name;
      EXPECT_EQ(mult[1], 0.0) << sv.name;
      EXPECT_NEAR(mult[2], status == -2 ? -1.5 : 0.0, 1e-10) << sv.name << " status " << status;
    }
    // Empty working set: identity of order n, rank 0, all multipliers 0.
    setWorkingSet(t, {0, 0}, {0, 0, 0});
    const double g[3] = {1, 2, 3};
    int pos = -1;
    ASSERT_EQ(lockedCall(t.kc, "empty", [&] {
                formaugAS(t.kc, 0, 3, 0);
                if (factoraugAS(t.kc, 0) != 0) return 1;
                pos = computeLSMultipliersAS(t.kc, 1e-8, work.data(), mult.data(), g, &biggest);
                return 0;
              }),
              0);
    if (sv.linsolver == 3) {
      EXPECT_EQ(s.qrRank, 0);
    } else {
      EXPECT_EQ(s.augOrder, 3);
      EXPECT_EQ(denseSym(3, s.augNnz, s.augRows, s.augCols, s.augValues),
                (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    }
    EXPECT_EQ(mult, std::vector<double>(5, 0.0));
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(biggest, 0.0);
  }
}

TEST(ActiveSetSystems, RegularisationRule) {
  struct Case {
    int counter, flag, iters;
    double feas, opt, delta;
  };
  const Case cases[] = {
      {0, 0, 3, 1, 1, 0.0},          // ordinary factorisation
      {3, 0, 3, 1e-3, 5.0, 1e-8},    // capped at 1e-8
      {3, 0, 3, 1e-12, 1e-11, 1e-19},
      {0, 1, 0, 0.0, 0.0, 1e-8},     // iteration 0 with zero errors
      {2, 0, 3, 1, 1, 0.0},          // two regularised factorisations are not enough yet
  };
  for (const Case &c : cases) {
    State t(2, 1, 0, {1, 1}, {0, 0});
    useSolver(t, 5, 5);
    setWorkingSet(t, {1}, {0, 0});
    AS_state &s = t.s();
    s.regularizeAug = c.counter;
    s.regNowAug = c.flag;
    s.iters = c.iters;
    s.feasError = c.feas;
    s.optError = c.opt;
    ASSERT_EQ(lockedCall(t.kc, "form", [&] {
                formaugAS(t.kc, 0, 2, 1);
                return 0;
              }),
              0);
    EXPECT_DOUBLE_EQ(s.regValue, c.delta) << c.counter << " " << c.flag;
    EXPECT_EQ(s.augValues[s.augNnz - 1], -c.delta);  // (n + 1, n + 1) is present even when 0
  }
}

TEST(ActiveSetSystems, SingularMatrixIsRetriedOnceRegularised) {
  for (const Solver &sv : kSparse) {
    // Two equal working rows: [I J^T; J 0] is singular.
    State t(2, 2, 0, {1, 1, 1, 1}, {0, 0});
    useSolver(t, sv.linsolver, sv.code);
    setWorkingSet(t, {1, 2}, {0, 0});
    AS_state &s = t.s();
    ASSERT_EQ(lockedCall(t.kc, "factor", [&] {
                formaugAS(t.kc, 0, 2, 2);
                return factoraugAS(t.kc, 0);
              }),
              0)
        << sv.name;
    EXPECT_EQ(s.regularizeAug, 1) << sv.name;
    EXPECT_EQ(s.regNowAug, 0) << sv.name;
    EXPECT_EQ(s.regValue, 1e-8) << sv.name;  // iteration 0, errors 0
    // The regularised matrix is regular: the solve satisfies it.
    const std::vector<double> b = {1, -2, 0.5, 0.25};
    std::vector<double> x = b;
    ASSERT_EQ(lockedCall(t.kc, "solve", [&] { return solveaugAS(t.kc, x.data(), 5); }), 0);
    EXPECT_LT(residual(denseSym(4, s.augNnz, s.augRows, s.augCols, s.augValues), x, b), 1e-6) << sv.name;
  }
}

// A rank-deficient working set whose regularised retry brings no shift (after iteration 0 with
// zero errors delta stays 0) remains singular: the factorisation reports failure instead of
// handing back factors, both after the retry and when the retries are used up.
TEST(ActiveSetSystems, MatrixStillSingularAfterTheRetryIsReported) {
  for (const Solver &sv : kSparse) {
    for (int counter : {0, 3}) {
      // Two equal working rows: J_W = [1 1; 1 1].
      State t(2, 2, 0, {1, 1, 1, 1}, {0, 0});
      t.kc->workingHessopt = 1;
      useSolver(t, sv.linsolver, sv.code);
      setWorkingSet(t, {1, 2}, {0, 0});
      AS_state &s = t.s();
      s.iters = 4;
      s.feasError = s.optError = 0.0;
      s.regularizeAug = s.regularizeKkt = counter;
      const int aug = lockedCall(t.kc, "aug", [&] {
        formaugAS(t.kc, 0, 2, 2);
        return factoraugAS(t.kc, 0);
      });
      EXPECT_EQ(aug, QB_RC_LINSOLVER_FAILURE) << sv.name << " counter " << counter;
      EXPECT_EQ(s.regValue, 0.0) << sv.name;
      EXPECT_EQ(s.regularizeAug, counter == 0 ? 1 : 3) << sv.name;
      EXPECT_EQ(s.regNowAug, 0) << sv.name;
      // The KKT matrix of the same working set with H = 0 and sigma = 1 is singular as well.
      const int kkt = lockedCall(t.kc, "kkt", [&] {
        formKKTAS(t.kc, 0, 0, 1.0);
        return factorKKTAS(t.kc);
      });
      EXPECT_EQ(kkt, QB_RC_LINSOLVER_FAILURE) << sv.name << " counter " << counter;
      // The context stays usable: a regular working set factors again.
      setWorkingSet(t, {1, 0}, {0, 0});
      EXPECT_EQ(lockedCall(t.kc, "regular", [&] {
                  formaugAS(t.kc, 0, 2, 1);
                  return factoraugAS(t.kc, 0);
                }),
                0)
          << sv.name;
    }
  }
}

// Late in a run the errors are small and the shift of the regularised retry is far below the
// rounding-size pivot threshold (here delta = 1e-13). The regularised matrix of a rank-deficient
// working set is still regular, so the retry must factor it, and the solves give the
// least-squares answer: J_W = [1 1; 1 1], g = (1, 1) has y = (0.5, 0.5) (to within delta) and a
// zero projected gradient. Both the AUG and the KKT matrix (H = I, sigma = 0, the same matrix),
// with the MA57 and MA27 forms (PARDISO perturbs such pivots by its own threshold).
TEST(ActiveSetSystems, RetryWithAShiftBelowTheRoundingLevelFactors) {
  for (const Solver &sv : {kSparse[0], kSparse[1]}) {
    State t(2, 2, 0, {1, 1, 1, 1}, {0, 0});
    useSolver(t, sv.linsolver, sv.code);
    setWorkingSet(t, {1, 2}, {0, 0});
    HessianIn hess(t.kc, {0, 1}, {0, 1}, {1.0, 1.0});
    AS_state &s = t.s();
    s.iters = 7;
    s.feasError = 1e-7;
    s.optError = 1e-5;
    for (int kkt : {0, 1}) {
      ASSERT_EQ(lockedCall(t.kc, "factor", [&] {
                  if (kkt) {
                    formKKTAS(t.kc, 0, 0, 0.0);
                    return factorKKTAS(t.kc);
                  }
                  formaugAS(t.kc, 0, 2, 2);
                  return factoraugAS(t.kc, 0);
                }),
                0)
          << sv.name << " kkt " << kkt;
      EXPECT_DOUBLE_EQ(s.regValue, 1e-13) << sv.name;
      std::vector<double> x = {1, 1, 0, 0};
      ASSERT_EQ(lockedCall(t.kc, "solve", [&] {
                  return kkt ? solveKKTAS(t.kc, x.data(), 5) : solveaugAS(t.kc, x.data(), 5);
                }),
                0);
      EXPECT_NEAR(x[0], 0.0, 1e-6) << sv.name << " kkt " << kkt;
      EXPECT_NEAR(x[1], 0.0, 1e-6) << sv.name << " kkt " << kkt;
      EXPECT_NEAR(x[2], 0.5, 1e-6) << sv.name << " kkt " << kkt;
      EXPECT_NEAR(x[3], 0.5, 1e-6) << sv.name << " kkt " << kkt;
    }
  }
}

TEST(ActiveSetSystems, CompressedRowsAreSortedWithTheirValues) {
  // n = 4, three working rows (columns 5, 6, 7 of the system). Variable 3's entries come as
  // (3,3) diagonal, then row 3 (column 7), then row 1 (column 5): stored as 3, 5, 7.
  State t(4, 0, 0, {}, {0, 0, 0, 0});
  useSolver(t, 6, 6);
  AS_state &s = t.s();
  const int32_t r[3] = {3, 1, 2}, c[3] = {3, 3, 1};
  const double v[3] = {7.0, 5.0, 2.0};
  s.wsJacNnz = 3;
  for (int k = 0; k < 3; ++k) {
    s.wsJacRow[k] = r[k];
    s.wsJacCol[k] = c[k];
    s.wsJacVal[k] = v[k];
  }
  ASSERT_EQ(lockedCall(t.kc, "form", [&] {
              formaugAS(t.kc, 0, 4, 3);
              return 0;
            }),
            0);
  EXPECT_EQ(s.augRowStart[0], 1);
  EXPECT_EQ(s.augRowStart[7], s.augNnz + 1);
  const int64_t a = s.augRowStart[2] - 1, b = s.augRowStart[3] - 1;
  ASSERT_EQ(b - a, 3);
  EXPECT_EQ(std::vector<int64_t>(s.augCols64 + a, s.augCols64 + b), (std::vector<int64_t>{3, 5, 7}));
  EXPECT_EQ(std::vector<double>(s.augValues + a, s.augValues + b), (std::vector<double>{1.0, 5.0, 7.0}));
  // row 1: diagonal, then column 6
  EXPECT_EQ(std::vector<int64_t>(s.augCols64, s.augCols64 + 2), (std::vector<int64_t>{1, 6}));
  // Factored and solved in this form, the system is satisfied.
  s.numWorking = 3;
  const std::vector<double> rhs = {1, 2, 3, 4, 5, 6, 7};
  std::vector<double> x = rhs;
  ASSERT_EQ(lockedCall(t.kc, "solve", [&] {
              if (factoraugAS(t.kc, 0) != 0) return 1;
              return solveaugAS(t.kc, x.data(), 2);
            }),
            0);
  EXPECT_LT(residual(denseSym(7, s.augNnz, s.augRows, s.augCols, s.augValues), x, rhs), 1e-10);
}

TEST(ActiveSetSystems, KKTMatrixInertiaAndSolve) {
  for (const Solver &sv : kSparse) {
    // n = 3 with one working equality [1 1 0]; Hessian entries (0,0) = 2, (2,1) = 0.5 given in
    // the lower triangle, no diagonal for variables 1 and 2.
    State t(3, 1, 0, {1, 1, 0}, {0, 0, 0});
    t.kc->workingHessopt = 1;
    useSolver(t, sv.linsolver, sv.code);
    setWorkingSet(t, {1}, {0, 0, 0});
    AS_state &s = t.s();
    HessianIn hess(t.kc, {0, 2}, {0, 1}, {2.0, 0.5});
    s.hessNoDiag[1] = s.hessNoDiag[2] = 1;
    const double sigma = 1.0;
    // H + sigma I = [3 0 0; 0 1 0.5; 0 0.5 1] (positive definite), J = [1 1 0]: inertia (3, 1).
    const std::vector<double> b = {1, 2, 3, 4};
    std::vector<double> x = b;
    const int rc = lockedCall(t.kc, "kkt", [&] {
      formKKTAS(t.kc, 0, 0, sigma);
      if (factorKKTAS(t.kc) != 0) return 1;
      return solveKKTAS(t.kc, x.data(), 1);
    });
    std::vector<double> K = denseSym(4, s.kktNnz, s.kktRows, s.kktCols, s.kktValues);
    ASSERT_EQ(rc, 0) << sv.name;
    EXPECT_EQ(K, (std::vector<double>{3, 0, 0, 1, 0, 1, 0.5, 1, 0, 0.5, 1, 0, 1, 1, 0, 0})) << sv.name;
    EXPECT_EQ(s.kktHessNnz, 4);
    EXPECT_EQ(s.negEigs, 1) << sv.name;
    EXPECT_LT(residual(K, x, b), 1e-12) << sv.name;
  }
}

TEST(ActiveSetSystems, HessianOnlyKKTMatrix) {
  // The SQP start's Hessian for the nested QP: 0-based, the shift on the diagonal, an entry
  // given as (4, 1) stored at row 1, column 4, and sigma for the missing diagonal of variable 2.
  State t(5, 0, 0, {}, {0, 0, 0, 0, 0});
  t.kc->workingHessopt = 1;
  useSolver(t, 5, 5);
  AS_state &s = t.s();
  HessianIn hess(t.kc, {4, 0}, {1, 0}, {0.5, 2.0});
  s.hessNoDiag[2] = 1;
  ASSERT_EQ(lockedCall(t.kc, "kkt", [&] {
              formKKTAS(t.kc, 1, 1, 1e-8);
              return 0;
            }),
            0);
  ASSERT_EQ(s.kktNnz, 3);
  EXPECT_EQ(s.kktOrder, 5);
  EXPECT_EQ(std::vector<int32_t>(s.kktRows, s.kktRows + 3), (std::vector<int32_t>{1, 0, 2}));
  EXPECT_EQ(std::vector<int32_t>(s.kktCols, s.kktCols + 3), (std::vector<int32_t>{4, 0, 2}));
  EXPECT_EQ(std::vector<double>(s.kktValues, s.kktValues + 3), (std::vector<double>{0.5, 2.0 + 1e-8, 1e-8}));
}

}  // namespace
