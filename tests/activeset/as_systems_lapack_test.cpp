// The active-set AUG and KKT systems on seeded random working sets (independent, degenerate and
// rank-deficient ones, and more working rows than variables) through every solver code, against
// LAPACK: the solutions against dgesv on the matrix of the definition (with the regularisation
// the factorisation ended with), the negative-eigenvalue count of the KKT factorisation against
// dsyev, and the least-squares multipliers of every code (the dense QR path included) against
// dgels.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "activeset/as_linear_systems.h"
#include "as_manual_state.h"

extern "C" {
void dgesv_(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b, const int *ldb, int *info);
void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w, double *work,
            const int *lwork, int *info);
void dgels_(const char *trans, const int *m, const int *n, const int *nrhs, double *a, const int *lda, double *b,
            const int *ldb, double *work, const int *lwork, int *info);
void dgelsd_(const int *m, const int *n, const int *nrhs, double *a, const int *lda, double *b, const int *ldb,
             double *s, const double *rcond, int *rank, double *work, const int *lwork, int *iwork, int *info);
}

namespace {

using astest::State;

// A small generator of our own, so that the cases are the same with every standard library.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  double uniform(double lo, double hi) { return lo + (hi - lo) * (double)(next() >> 11) * 0x1p-53; }
  int integer(int lo, int hi) { return lo + (int)(next() % (uint64_t)(hi - lo + 1)); }
};

enum Shape { INDEPENDENT, DUPLICATE_ROW, ROW_EQUALS_BOUND, COMBINATION, MORE_ROWS_THAN_VARS };
const char *shapeName(Shape s) {
  switch (s) {
    case INDEPENDENT: return "independent";
    case DUPLICATE_ROW: return "duplicate working row";
    case ROW_EQUALS_BOUND: return "working row equal to an active bound";
    case COMBINATION: return "working row a combination of two others";
    default: return "more working rows than variables";
  }
}

// One random case: n variables, mE + mI rows (dense, row-major), the working positions and the
// bound statuses.
struct Case {
  int n = 0, mE = 0, mI = 0;
  std::vector<double> J;
  std::vector<int32_t> pos, status;
};

Case makeCase(Rng &rng, Shape shape) {
  Case c;
  c.n = rng.integer(3, 7);
  const int m = shape == MORE_ROWS_THAN_VARS ? c.n + rng.integer(1, 2) : rng.integer(2, c.n);
  c.mE = rng.integer(0, m);
  c.mI = m - c.mE;
  c.J.assign(static_cast<size_t>(m) * c.n, 0.0);
  for (double &v : c.J)
    if (rng.uniform(0, 1) < 0.6) v = rng.uniform(-2, 2);
  for (int i = 0; i < m; ++i) c.J[static_cast<size_t>(i) * c.n + static_cast<size_t>(rng.integer(0, c.n - 1))] = 1.5;
  c.status.assign(static_cast<size_t>(c.n), 0);
  c.pos.assign(static_cast<size_t>(m), 0);
  auto row = [&](int i) { return c.J.data() + static_cast<size_t>(i) * c.n; };
  switch (shape) {
    case DUPLICATE_ROW:
      for (int j = 0; j < c.n; ++j) row(1)[j] = row(0)[j];
      break;
    case ROW_EQUALS_BOUND:
      for (int j = 0; j < c.n; ++j) row(0)[j] = j == 1 ? 1.0 : 0.0;
      c.status[1] = 1;
      break;
    case COMBINATION:
      if (m >= 3)
        for (int j = 0; j < c.n; ++j) row(2)[j] = 2.0 * row(0)[j] - 0.5 * row(1)[j];
      break;
    default: break;
  }
  // Working rows: all of them for the shapes that need them, else a random subset; one more
  // active bound at random (never on a variable the shape already uses).
  int next = 1;
  for (int i = 0; i < m; ++i)
    if (shape != INDEPENDENT || rng.uniform(0, 1) < 0.7) c.pos[static_cast<size_t>(i)] = next++;
  const int j = rng.integer(2, c.n - 1);
  if (shape != MORE_ROWS_THAN_VARS && rng.uniform(0, 1) < 0.5) c.status[static_cast<size_t>(j)] = rng.uniform(0, 1) < 0.5 ? -1 : 1;
  return c;
}

void setWorkingSet(State &t, const Case &c) {
  AS_state &s = t.s();
  s.numWorkEq = s.numWorkIneq = s.numActiveBounds = 0;
  for (int i = 0; i < s.mAS; ++i) {
    s.workingPos[i] = c.pos[static_cast<size_t>(i)];
    if (c.pos[static_cast<size_t>(i)] != 0) (i < s.mE ? s.numWorkEq : s.numWorkIneq)++;
  }
  for (int j = 0; j < s.n; ++j) {
    s.boundStatus[j] = c.status[static_cast<size_t>(j)];
    if (c.status[static_cast<size_t>(j)] != 0) s.numActiveBounds++;
  }
  s.numWorking = s.numWorkEq + s.numWorkIneq + s.numActiveBounds;
  s.wsJacNnz = buildWorkingSetJacobian(s.n, s.mAS, s.numWorkEq, s.numWorkIneq, s.nnzJAS, s.jacRow, s.jacCol,
                                       s.jacValues, s.boundStatus, s.workingPos, s.wsJacRow, s.wsJacCol, s.wsJacVal);
}

struct Solver {
  const char *name;
  int linsolver, code;
};
const Solver kSolvers[] = {{"internal (MA27 form)", 1, 1},
                           {"MA27 form", 4, 4},
                           {"MA57 form", 5, 5},
                           {"PARDISO (MUMPS-backed)", 6, 6},
                           {"dense QR", 3, 4}};

void useSolver(State &t, const Solver &sv) {
  t.kc->workingLinsolver = sv.linsolver;
  t.s().asLinsolver = sv.code;
  ASSERT_EQ(lockedCall(t.kc, "solver", [&] {
              allocateActiveSetArrays(t.kc, t.s().n, 0);
              return 0;
            }),
            0);
}

// Dense J_W (m_W x n) of the state's working-set Jacobian.
std::vector<double> workingJacobian(const AS_state &s, int mW) {
  std::vector<double> W(static_cast<size_t>(mW) * s.n, 0.0);
  for (int64_t k = 0; k < s.wsJacNnz; ++k)
    W[static_cast<size_t>(s.wsJacRow[k] - 1) * s.n + static_cast<size_t>(s.wsJacCol[k] - 1)] += s.wsJacVal[k];
  return W;
}

// [top J_W^T; J_W -delta I] as a dense column-major matrix of order n + m_W (symmetric, so the
// storage order does not matter), top given dense n x n.
std::vector<double> saddleMatrix(const std::vector<double> &top, const std::vector<double> &W, int n, int mW,
                                 double delta) {
  const int N = n + mW;
  std::vector<double> A(static_cast<size_t>(N) * N, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[static_cast<size_t>(i) * N + j] = top[static_cast<size_t>(i) * n + j];
  for (int r = 0; r < mW; ++r) {
    for (int j = 0; j < n; ++j) {
      A[static_cast<size_t>(n + r) * N + j] = W[static_cast<size_t>(r) * n + j];
      A[static_cast<size_t>(j) * N + n + r] = W[static_cast<size_t>(r) * n + j];
    }
    A[static_cast<size_t>(n + r) * N + n + r] = -delta;
  }
  return A;
}

bool lapackSolve(std::vector<double> A, std::vector<double> &b) {
  const int N = static_cast<int>(b.size()), one = 1;
  std::vector<int> piv(static_cast<size_t>(N));
  int info = 0;
  dgesv_(&N, &one, A.data(), &N, piv.data(), b.data(), &N, &info);
  return info == 0;
}

int lapackNegativeEigenvalues(std::vector<double> A, double *smallest) {
  const int N = static_cast<int>(sqrt(static_cast<double>(A.size())) + 0.5);
  std::vector<double> w(static_cast<size_t>(N));
  int lwork = -1, info = 0;
  double q = 0;
  dsyev_("N", "U", &N, A.data(), &N, w.data(), &q, &lwork, &info);
  lwork = static_cast<int>(q);
  std::vector<double> work(static_cast<size_t>(lwork));
  dsyev_("N", "U", &N, A.data(), &N, w.data(), work.data(), &lwork, &info);
  int neg = 0;
  *smallest = HUGE_VAL;
  for (double v : w) {
    neg += v < 0.0;
    *smallest = fmin(*smallest, fabs(v));
  }
  return neg;
}

double relativeError(const std::vector<double> &x, const std::vector<double> &ref) {
  double d = 0, r = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    d = fmax(d, fabs(x[i] - ref[i]));
    r = fmax(r, fabs(ref[i]));
  }
  return d / fmax(1.0, r);
}

constexpr int kSeeds = 12;
const Shape kShapes[] = {INDEPENDENT, DUPLICATE_ROW, ROW_EQUALS_BOUND, COMBINATION, MORE_ROWS_THAN_VARS};

TEST(ActiveSetSystemsAgainstLapack, AugSolvesMatchDgesvOnRandomWorkingSets) {
  int solved = 0, regularised = 0;
  for (const Solver &sv : kSolvers) {
    if (sv.linsolver == 3) continue;  // no sparse system on the dense path
    for (Shape shape : kShapes)
      for (int seed = 1; seed <= kSeeds; ++seed) {
        Rng rng(static_cast<uint64_t>(seed) * 31 + shape);
        const Case c = makeCase(rng, shape);
        SCOPED_TRACE(std::string(sv.name) + ", " + shapeName(shape) + ", seed " + std::to_string(seed));
        State t(c.n, c.mE, c.mI, c.J, std::vector<int32_t>(static_cast<size_t>(c.n), 0));
        useSolver(t, sv);
        setWorkingSet(t, c);
        AS_state &s = t.s();
        const int mW = s.numWorking;
        std::vector<double> b(static_cast<size_t>(c.n + mW));
        for (double &v : b) v = rng.uniform(-1, 1);
        std::vector<double> x = b;
        const int rc = lockedCall(t.kc, "aug", [&] {
          formaugAS(t.kc, 0, c.n, mW);
          const int f = factoraugAS(t.kc, 0);
          if (f != 0) return f;
          return solveaugAS(t.kc, x.data(), 0);
        });
        // The regularised retry makes every one of these matrices regular.
        EXPECT_EQ(rc, 0);
        if (rc != 0) continue;
        ASSERT_EQ(s.augOrder, c.n + mW);
        regularised += s.regValue > 0.0;
        std::vector<double> I(static_cast<size_t>(c.n) * c.n, 0.0);
        for (int j = 0; j < c.n; ++j) I[static_cast<size_t>(j) * c.n + j] = 1.0;
        const std::vector<double> A = saddleMatrix(I, workingJacobian(s, mW), c.n, mW, s.regValue);
        double gap = 0;
        lapackNegativeEigenvalues(A, &gap);
        std::vector<double> ref = b;
        EXPECT_GT(gap, 1e-12) << "a singular matrix was factored as it stood (delta " << s.regValue << ")";
        if (!lapackSolve(A, ref)) continue;
        // The error follows the condition (the largest eigenvalue is below 4 here).
        EXPECT_LT(relativeError(x, ref), 1e-12 * fmax(1.0, 1.0 / gap));
        ++solved;
      }
  }
  EXPECT_EQ(solved, 4 * 5 * kSeeds);
  EXPECT_GT(regularised, 4 * kSeeds);  // the rank-deficient shapes were retried regularised
}

TEST(ActiveSetSystemsAgainstLapack, KktSolvesAndInertiaMatchLapackOnRandomWorkingSets) {
  int inertiaChecked = 0, singularUnseen = 0;
  for (const Solver &sv : kSolvers) {
    if (sv.linsolver == 3) continue;
    for (Shape shape : kShapes)
      for (int seed = 1; seed <= kSeeds; ++seed) {
        Rng rng(static_cast<uint64_t>(seed) * 77 + shape);
        const Case c = makeCase(rng, shape);
        SCOPED_TRACE(std::string(sv.name) + ", " + shapeName(shape) + ", seed " + std::to_string(seed));
        State t(c.n, c.mE, c.mI, c.J, std::vector<int32_t>(static_cast<size_t>(c.n), 0));
        t.kc->workingHessopt = 1;
        useSolver(t, sv);
        setWorkingSet(t, c);
        AS_state &s = t.s();
        const int mW = s.numWorking;
        // A random symmetric Hessian (indefinite for odd seeds), given in either triangle, with
        // one variable lacking a diagonal entry.
        std::vector<int32_t> hr, hc;
        std::vector<double> hv;
        std::vector<double> H(static_cast<size_t>(c.n) * c.n, 0.0);
        for (int i = 0; i < c.n; ++i)
          for (int j = 0; j <= i; ++j) {
            if (i == j && i == c.n - 1) continue;
            if (i != j && rng.uniform(0, 1) < 0.5) continue;
            const double v = i == j ? rng.uniform(seed % 2 ? -1.0 : 0.5, 3.0) : rng.uniform(-1, 1);
            const bool lower = rng.uniform(0, 1) < 0.5;
            hr.push_back(lower ? i : j);
            hc.push_back(lower ? j : i);
            hv.push_back(v);
            H[static_cast<size_t>(i) * c.n + j] += v;
            if (i != j) H[static_cast<size_t>(j) * c.n + i] += v;
          }
        QBX_internalProblem &ip = t.kc->internalProblem;
        ip.nnzHInternal = static_cast<int64_t>(hv.size());
        ip.hessIndexRowsInternal = hr.data();
        ip.hessIndexColsInternal = hc.data();
        ip.hessInternal = hv.data();
        s.hessNoDiag[c.n - 1] = 1;
        const double sigma = rng.uniform(0.0, 0.5);
        for (int j = 0; j < c.n; ++j) H[static_cast<size_t>(j) * c.n + j] += sigma;
        std::vector<double> b(static_cast<size_t>(c.n + mW));
        for (double &v : b) v = rng.uniform(-1, 1);
        std::vector<double> x = b;
        const int rc = lockedCall(t.kc, "kkt", [&] {
          formKKTAS(t.kc, 0, 0, sigma);
          const int f = factorKKTAS(t.kc);
          if (f != 0) return f;
          return solveKKTAS(t.kc, x.data(), 1);
        });
        ip.hessIndexRowsInternal = ip.hessIndexColsInternal = nullptr;
        ip.hessInternal = nullptr;
        ip.nnzHInternal = 0;
        const std::vector<double> K = saddleMatrix(H, workingJacobian(s, mW), c.n, mW, s.regValue);
        double gap = 0;
        const int neg = lapackNegativeEigenvalues(K, &gap);
        if (rc != 0) {
          // Only a matrix that stays singular may be refused.
          EXPECT_LT(gap, 1e-6) << "refused a regular matrix";
          continue;
        }
        // A matrix singular to rounding whose factorisation showed no zero pivot (a 2x2 pivot can
        // hide one) has no solution to compare with.
        std::vector<double> ref = b;
        if (gap < 1e-12 || !lapackSolve(K, ref)) {
          ++singularUnseen;
          continue;
        }
        // The solve refines until the residual is 1e-6 of the right-hand side (the pivot threshold
        // of the MA27 form leaves more to refine than the others); the error follows the condition.
        EXPECT_LT(relativeError(x, ref), 4e-6 * fmax(1.0, 1.0 / gap));
        // The inertia is well defined when no eigenvalue is near 0.
        if (gap > 1e-6) {
          EXPECT_EQ(s.negEigs, neg);
          ++inertiaChecked;
        }
      }
  }
  EXPECT_GT(inertiaChecked, 4 * kSeeds);
  EXPECT_LE(singularUnseen, 4);
}

TEST(ActiveSetSystemsAgainstLapack, LeastSquaresMultipliersMatchDgelsThroughEverySolverCode) {
  for (const Solver &sv : kSolvers)
    for (Shape shape : {INDEPENDENT, ROW_EQUALS_BOUND, DUPLICATE_ROW})
      for (int seed = 1; seed <= kSeeds; ++seed) {
        Rng rng(static_cast<uint64_t>(seed) * 13 + shape);
        Case c = makeCase(rng, shape);
        // Equality rows only, so that no multiplier is reset for its sign.
        c.mE += c.mI;
        c.mI = 0;
        SCOPED_TRACE(std::string(sv.name) + ", " + shapeName(shape) + ", seed " + std::to_string(seed));
        State t(c.n, c.mE, c.mI, c.J, std::vector<int32_t>(static_cast<size_t>(c.n), 0));
        useSolver(t, sv);
        for (int32_t &st : c.status)
          if (st != 0) st = 2 * st;  // fixed variables keep negative bound multipliers
        setWorkingSet(t, c);
        AS_state &s = t.s();
        const int mW = s.numWorking, n = c.n;
        std::vector<double> g(static_cast<size_t>(n));
        for (double &v : g) v = rng.uniform(-1, 1);
        std::vector<double> work(static_cast<size_t>(n + mW) + 1), mult(static_cast<size_t>(s.mAS + n));
        double biggest = 0;
        const int rc = lockedCall(t.kc, "ls", [&] {
          formaugAS(t.kc, 0, n, mW);
          if (factoraugAS(t.kc, 0) != 0) return 1;
          computeLSMultipliersAS(t.kc, 1e-8, work.data(), mult.data(), g.data(), &biggest);
          return 0;
        });
        EXPECT_EQ(rc, 0);
        if (rc != 0) continue;
        // y in working-set order (rows, then bounds), and J_W^T y.
        std::vector<double> y;
        for (int i = 0; i < s.mAS; ++i)
          if (c.pos[static_cast<size_t>(i)] != 0) y.push_back(mult[static_cast<size_t>(i)]);
        for (int j = 0; j < n; ++j)
          if (c.status[static_cast<size_t>(j)] != 0) y.push_back(mult[static_cast<size_t>(s.mAS + j)]);
        ASSERT_EQ(static_cast<int>(y.size()), mW);
        const std::vector<double> W = workingJacobian(s, mW);
        std::vector<double> fit(static_cast<size_t>(n), 0.0);
        for (int r = 0; r < mW; ++r)
          for (int j = 0; j < n; ++j) fit[static_cast<size_t>(j)] += W[static_cast<size_t>(r) * n + j] * y[static_cast<size_t>(r)];
        // LAPACK's least-squares fit of g by the columns of J_W^T (full column rank only; a
        // rank-deficient J_W has many multiplier vectors with the same fit).
        std::vector<double> A(static_cast<size_t>(n) * mW);
        for (int r = 0; r < mW; ++r)
          for (int j = 0; j < n; ++j) A[static_cast<size_t>(r) * n + j] = W[static_cast<size_t>(r) * n + j];
        const int ldb = n > mW ? n : mW;
        std::vector<double> rhs = g;
        rhs.resize(static_cast<size_t>(ldb), 0.0);
        int info = 0, lwork = -1, one = 1;
        double q = 0;
        dgels_("N", &n, &mW, &one, A.data(), &n, rhs.data(), &ldb, &q, &lwork, &info);
        lwork = static_cast<int>(q);
        std::vector<double> wk(static_cast<size_t>(lwork));
        A.clear();
        A.resize(static_cast<size_t>(n) * mW);
        for (int r = 0; r < mW; ++r)
          for (int j = 0; j < n; ++j) A[static_cast<size_t>(r) * n + j] = W[static_cast<size_t>(r) * n + j];
        dgels_("N", &n, &mW, &one, A.data(), &n, rhs.data(), &ldb, wk.data(), &lwork, &info);
        if (shape == INDEPENDENT && mW <= n) {
          ASSERT_EQ(info, 0);
          for (int r = 0; r < mW; ++r) EXPECT_NEAR(y[static_cast<size_t>(r)], rhs[static_cast<size_t>(r)], 1e-8) << r;
        } else {
          // The fit J_W^T y is the projection of g onto the range of J_W^T, whatever y is:
          // compare it with the projection of the minimum-norm least-squares solution (SVD).
          std::vector<double> As(static_cast<size_t>(n) * mW), pr = g, sv2(static_cast<size_t>(n + mW));
          pr.resize(static_cast<size_t>(ldb), 0.0);
          for (int r = 0; r < mW; ++r)
            for (int j = 0; j < n; ++j) As[static_cast<size_t>(r) * n + j] = W[static_cast<size_t>(r) * n + j];
          const double rcond = 1e-10;
          int rank = 0, lw2 = -1;
          std::vector<int> iwork(static_cast<size_t>(64 * (n + mW)) + 64);
          dgelsd_(&n, &mW, &one, As.data(), &n, pr.data(), &ldb, sv2.data(), &rcond, &rank, &q, &lw2, iwork.data(),
                  &info);
          lw2 = static_cast<int>(q);
          std::vector<double> wk2(static_cast<size_t>(lw2));
          dgelsd_(&n, &mW, &one, As.data(), &n, pr.data(), &ldb, sv2.data(), &rcond, &rank, wk2.data(), &lw2,
                  iwork.data(), &info);
          ASSERT_EQ(info, 0);
          std::vector<double> proj(static_cast<size_t>(n), 0.0);
          for (int r = 0; r < mW; ++r)
            for (int j = 0; j < n; ++j)
              proj[static_cast<size_t>(j)] += W[static_cast<size_t>(r) * n + j] * pr[static_cast<size_t>(r)];
          EXPECT_LT(relativeError(fit, proj), 1e-6);
        }
      }
}

}  // namespace

namespace {

// A degenerate working set with more rows than variables: all three rows of a 3-variable state
// and two active bounds (five working rows). The system arrays hold its matrix (the entries and
// the order of the compressed rows), and every solver code solves it as LAPACK does.
TEST(ActiveSetSystemsAgainstLapack, WorkingSetWithMoreRowsThanVariablesFitsTheSystemArrays) {
  Case c;
  c.n = 3;
  c.mE = 2;
  c.mI = 1;
  c.J = {1, 2, 0, 0, 1, -1, 0, 1, 0};
  c.pos = {1, 2, 3};
  c.status = {-1, 0, 1};
  for (const Solver &sv : kSolvers) {
    SCOPED_TRACE(sv.name);
    State t(c.n, c.mE, c.mI, c.J, {3, 0, 3});
    useSolver(t, sv);
    setWorkingSet(t, c);
    AS_state &s = t.s();
    const int mW = s.numWorking;
    ASSERT_EQ(mW, 5);
    ASSERT_GE(s.augNnzMax, c.n + s.wsJacNnz + mW);
    std::vector<double> g = {1.0, -2.0, 0.5}, work(static_cast<size_t>(c.n + mW)), mult(6);
    double biggest = 0;
    std::vector<double> b = {0.5, -1, 2, 1, -3, 0.25, 0.75, -0.5}, x = b;
    const int rc = lockedCall(t.kc, "aug", [&] {
      formaugAS(t.kc, 0, c.n, mW);
      if (factoraugAS(t.kc, 0) != 0) return 1;
      computeLSMultipliersAS(t.kc, 1e-8, work.data(), mult.data(), g.data(), &biggest);
      return sv.linsolver == 3 ? 0 : solveaugAS(t.kc, x.data(), 0);
    });
    ASSERT_EQ(rc, 0);
    if (sv.linsolver == 3) {
      EXPECT_EQ(s.qrRank, 3);
      continue;
    }
    EXPECT_EQ(s.augOrder, c.n + mW);
    EXPECT_GT(s.regValue, 0.0);  // five rows in three variables: singular, retried regularised
    std::vector<double> I = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<double> ref = b;
    ASSERT_TRUE(lapackSolve(saddleMatrix(I, workingJacobian(s, mW), c.n, mW, s.regValue), ref));
    EXPECT_LT(relativeError(x, ref), 1e-12 / s.regValue);
  }
}

}  // namespace

namespace {

int gHostSolverCalls = 0;
int countingHostSolver(QBX_context *, QB_linsolver_request *, QB_linsolver_result *, void *) {
  ++gHostSolverCalls;
  return QB_RC_LINSOLVER_FAILURE;
}

int captureText(const char *text, void *user) {
  static_cast<std::string *>(user)->append(text);
  return 0;
}

// The host's linear-solver routine serves the barrier systems only: with one registered, the
// active-set AUG and KKT systems of every solver code are still factored and solved by the
// library (the routine is never called) and agree with LAPACK.
TEST(ActiveSetSystemsAgainstLapack, HostLinearSolverIsNeverCalledForActiveSetSystems) {
  gHostSolverCalls = 0;
  for (const Solver &sv : kSolvers) {
    if (sv.linsolver == 3) continue;
    Rng rng(5);
    Case c;
    c.n = 3;
    c.mE = c.mI = 1;
    c.J = {1, 2, 0, 0, 1, -1};
    c.pos = {1, 2};
    c.status = {-1, 0, 0};
    SCOPED_TRACE(sv.name);
    State t(c.n, c.mE, c.mI, c.J, std::vector<int32_t>(static_cast<size_t>(c.n), 0));
    ASSERT_EQ(QB_set_linsolver_callback(t.kc, countingHostSolver, nullptr), 0);
    t.kc->workingHessopt = 1;
    useSolver(t, sv);
    setWorkingSet(t, c);
    AS_state &s = t.s();
    for (int j = 0; j < c.n; ++j) s.hessNoDiag[j] = 1;  // no Hessian: its diagonal is sigma alone
    const int mW = s.numWorking;
    std::vector<double> b(static_cast<size_t>(c.n + mW));
    for (double &v : b) v = rng.uniform(-1, 1);
    std::vector<double> xa = b, xk = b;
    const double sigma = 0.75;
    ASSERT_EQ(lockedCall(t.kc, "systems", [&] {
                formaugAS(t.kc, 0, c.n, mW);
                if (factoraugAS(t.kc, 0) != 0) return 1;
                solveaugAS(t.kc, xa.data(), 0);
                formKKTAS(t.kc, 0, 0, sigma);
                if (factorKKTAS(t.kc) != 0) return 2;
                return solveKKTAS(t.kc, xk.data(), 1);
              }),
              0);
    std::vector<double> I(static_cast<size_t>(c.n) * c.n, 0.0), S = I;
    for (int j = 0; j < c.n; ++j) {
      I[static_cast<size_t>(j) * c.n + j] = 1.0;
      S[static_cast<size_t>(j) * c.n + j] = sigma;
    }
    const std::vector<double> W = workingJacobian(s, mW);
    std::vector<double> ra = b, rk = b;
    ASSERT_TRUE(lapackSolve(saddleMatrix(I, W, c.n, mW, 0.0), ra));
    ASSERT_TRUE(lapackSolve(saddleMatrix(S, W, c.n, mW, 0.0), rk));
    EXPECT_LT(relativeError(xa, ra), 1e-10);
    EXPECT_LT(relativeError(xk, rk), 1e-6);
    EXPECT_EQ(s.negEigs, mW);
  }
  EXPECT_EQ(gHostSolverCalls, 0);
  // The solve says so at start-up when the active-set algorithm is chosen.
  for (int algorithm : {3, 4}) {
    QBX_context *kc = nullptr;
    std::string out;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, captureText, &out), 0);
    ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    const double lo[2] = {0, 0}, up[2] = {1, 1}, oc[2] = {1, -1};
    const int oi[2] = {0, 1};
    ASSERT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(kc, up), 0);
    ASSERT_EQ(QB_add_obj_linear_struct(kc, 2, oi, oc), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
    ASSERT_EQ(QB_set_linsolver_callback(kc, countingHostSolver, nullptr), 0);
    QB_solve(kc);
    EXPECT_NE(out.find("WARNING: linear solver callback option not yet available for this algorithm choice.\n"
                       "         Using internal linear solver.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gHostSolverCalls, 0);
    EXPECT_EQ(QB_free(&kc), 0);
  }
}

}  // namespace
