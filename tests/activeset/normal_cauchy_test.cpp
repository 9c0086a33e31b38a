// Normal step against LAPACK's least-norm solution of the working-set rows, by solver, with the
// radius and bound cuts; Cauchy step against the analytic minimiser of the quadratic model
// along the LP step and against the l1 model written out densely.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "activeset/as_linear_systems.h"
#include "activeset/lp_step.h"
#include "activeset/merit_models.h"
#include "activeset/normal_cauchy.h"
#include "as_manual_state.h"

// LAPACK takes each argument by address, reads matrices column by column, and overwrites both a
// and b.
extern "C" void dgels_(const char *trans, const int *m, const int *n, const int *nrhs, double *a, const int *lda,
                       double *b, const int *ldb, double *work, const int *lwork, int *info);

namespace {

using astest::State;

// Least-norm solution of A v = b (A: rows x n, row-major, full row rank) by LAPACK.
std::vector<double> leastNorm(const std::vector<double> &A, int rows, int n, const std::vector<double> &b) {
  // Storing A column by column gives dgels_ the layout it expects, and the copy keeps the caller's
  // matrix from being overwritten.
  std::vector<double> a(static_cast<size_t>(rows) * n);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < n; ++j) a[static_cast<size_t>(j) * rows + i] = A[static_cast<size_t>(i) * n + j];
  // This array carries b in and the solution out, so it needs the larger of rows and n. With fewer
  // rows than unknowns, dgels_ returns the solution of least norm.
  std::vector<double> x(static_cast<size_t>(n > rows ? n : rows), 0.0);
  for (int i = 0; i < rows; ++i) x[i] = b[i];
  int one = 1, lwork = 256, info = 0;
  std::vector<double> work(lwork);
  const int ldb = n > rows ? n : rows;
  dgels_("N", &rows, &n, &one, a.data(), &rows, x.data(), &ldb, work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  x.resize(n);
  return x;
}

// n = 3, an equality x0 + 2 x1 = const and an inequality x1 - x2 >= const, at x.
struct Normal : State {
  // The base class is built before this member exists, so the constructor repeats these numbers as
  // literals. Both copies must stay equal, or system() describes other rows than the solver sees.
  std::vector<double> J{1, 2, 0, 0, 1, -1};
  std::vector<double> x{0.2, 0.1, 0.3}, lb{0, -5, -5}, ub{1, 5, 5}, c{0.5, -1};
  Normal(int linsolver, int code) : State(3, 1, 1, {1, 2, 0, 0, 1, -1}, {3, 3, 3}) {
    bounds(lb, ub);
    kc->workingLinsolver = linsolver;
    s().asLinsolver = code;
    EXPECT_EQ(lockedCall(kc, "arrays", [&] {
                allocateActiveSetArrays(kc, 3, 0);
                return 0;
              }),
              0);
    for (int j = 0; j < 3; ++j) s().x[j] = x[j];
    for (int i = 0; i < 2; ++i) s().c[i] = c[i];
  }
  // The rows the normal step must satisfy, and their right-hand sides.
  void system(const std::vector<int32_t> &pos, const std::vector<int32_t> &status, std::vector<double> *A,
              std::vector<double> *b) {
    // A nonzero position puts the row in the working set. The step must bring its linearisation c
    // + J v to zero, hence the right-hand side -c: -0.5 for the equality, 1 for the inequality.
    for (int i = 0; i < 2; ++i)
      if (pos[i] != 0) {
        A->insert(A->end(), J.begin() + 3 * i, J.begin() + 3 * i + 3);
        b->push_back(-c[i]);
      }
    // An active bound adds a unit row whose right-hand side is the distance to that bound. Only
    // the sign of the status picks the side: -1 and -2 both send x0 = 0.2 to its lower bound 0,
    // giving -0.2.
    for (int j = 0; j < 3; ++j)
      if (status[j] != 0) {
        std::vector<double> row(3, 0.0);
        row[j] = 1.0;
        A->insert(A->end(), row.begin(), row.end());
        b->push_back(status[j] < 0 ? lb[j] - x[j] : ub[j] - x[j]);
      }
  }
  // Forms and factors the augmented system for the current working set, then computes the step
  // from it, so workingSet() must have run first. The prefilled 9.0 exposes components the routine
  // leaves unwritten. norm is dereferenced and must not be null.
  std::vector<double> step(double Delta, int keep, double *norm) {
    AS_state &st = s();
    std::vector<double> v(3, 9.0), rhs(3 + st.numWorking + 1);
    double returned = -1;
    EXPECT_EQ(lockedCall(kc, "normal", [&] {
                formaugAS(kc, 0, 3, st.numWorking);
                if (factoraugAS(kc, 0) != 0) return 1;
                returned = computeWorkingSetNormalStep(kc, 3, 3 + st.numWorking, st.mAS, st.numWorking, st.mE, 0.8,
                                                       Delta, rhs.data(), st.c, v.data(), st.workingPos,
                                                       st.boundStatus, lb.data(), ub.data(), st.x, norm, keep);
                return 0;
              }),
              0);
    EXPECT_EQ(returned, *norm);
    return v;
  }
};

double norm2(const std::vector<double> &v) {
  double t = 0;
  for (double e : v) t += e * e;
  return sqrt(t);
}

// The two numbers go to different fields: linsolver to the context's workingLinsolver, code to the
// state's asLinsolver.
struct Solver {
  const char *name;
  int linsolver, code;
};
// The MA27 form and dense QR share code 4, so only linsolver tells them apart.
const Solver kSolvers[] = {{"MA57 form", 5, 5}, {"MA27 form", 4, 4}, {"dense QR", 3, 4}, {"PARDISO", 6, 6}};

// pos has one entry per constraint row and status one per variable; zero leaves the row or bound
// out.
struct WorkingSet {
  const char *name;
  std::vector<int32_t> pos, status;
};
const WorkingSet kSets[] = {
    {"both rows", {1, 2}, {0, 0, 0}},
    {"equality and a lower bound", {1, 0}, {-1, 0, 0}},
    {"inequality and an upper bound", {0, 1}, {0, 0, 1}},
    {"fixed-variable statuses", {0, 1}, {-2, 0, 2}},
};

// The radius 1e6 and keep = 0 leave the step uncut. For both rows it is (-0.5, 0, -1). The last
// set has three independent rows and so a single solution, (-0.2, 5.7, 4.7), which is expected
// even though it carries x1 past its upper bound 5.
TEST(NormalStep, IsTheLeastNormSolutionOfTheWorkingRowsForEverySolver) {
  for (const Solver &sv : kSolvers)
    for (const WorkingSet &w : kSets) {
      Normal t(sv.linsolver, sv.code);
      t.workingSet(w.pos, w.status);
      std::vector<double> A, b;
      t.system(w.pos, w.status, &A, &b);
      const std::vector<double> expect = leastNorm(A, static_cast<int>(b.size()), 3, b);
      double norm = -1;
      const std::vector<double> v = t.step(1e6, 0, &norm);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(v[j], expect[j], 1e-10) << sv.name << ", " << w.name << " " << j;
      EXPECT_NEAR(norm, norm2(expect), 1e-10) << sv.name << ", " << w.name;
    }
}

// Exact comparison works because the expected values are plain zeros, and the 9.0 prefill means
// they have to be written by the routine.
TEST(NormalStep, EmptyWorkingSetGivesZero) {
  for (const Solver &sv : kSolvers) {
    Normal t(sv.linsolver, sv.code);
    t.workingSet({0, 0}, {0, 0, 0});
    double norm = -1;
    EXPECT_EQ(t.step(1.0, 0, &norm), std::vector<double>(3, 0.0)) << sv.name;
    EXPECT_EQ(norm, 0.0) << sv.name;
  }
}

TEST(NormalStep, LongStepIsShortenedToEightTenthsOfTheRadiusAlongItsDirection) {
  for (const Solver &sv : kSolvers) {
    Normal t(sv.linsolver, sv.code);
    t.workingSet({1, 2}, {0, 0, 0});
    std::vector<double> A, b;
    t.system({1, 2}, {0, 0, 0}, &A, &b);
    const std::vector<double> full = leastNorm(A, 2, 3, b);
    // A radius of a quarter of the full length scales the step by 0.8 * 0.25 = 0.2, so (-0.5, 0,
    // -1) becomes (-0.1, 0, -0.2).
    const double Delta = 0.25 * norm2(full);
    double norm = -1;
    const std::vector<double> v = t.step(Delta, 0, &norm);
    EXPECT_NEAR(norm, 0.8 * Delta, 1e-12) << sv.name;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(v[j], full[j] * 0.8 * Delta / norm2(full), 1e-12) << sv.name;
  }
}

TEST(NormalStep, KeepWorkingSetModeCutsTheStepAtTheBounds) {
  // x1 = 0.1 with upper bound 0.15: the least-norm step of both rows moves x1 past it.
  Normal t(5, 5);
  t.ub[1] = 0.15;
  // bounds() has to run again after the edit, since the state got its bounds in the constructor
  // while step() passes the arrays of this struct.
  t.bounds(t.lb, t.ub);
  t.workingSet({1, 2}, {0, 0, 0});
  std::vector<double> A, b;
  t.system({1, 2}, {0, 0, 0}, &A, &b);
  const std::vector<double> full = leastNorm(A, 2, 3, b);
  // The largest fraction of the step that stays within the bounds. With the step (-0.5, 0, -1), x0
  // = 0.2 reaches its lower bound 0 after 0.2 / 0.5 = 0.4, before any other component meets a
  // bound.
  double cut = 1.0;
  for (int j = 0; j < 3; ++j) {
    if (full[j] > 0) cut = fmin(cut, (t.ub[j] - t.x[j]) / full[j]);
    if (full[j] < 0) cut = fmin(cut, (t.lb[j] - t.x[j]) / full[j]);
  }
  ASSERT_LT(cut, 1.0);
  // The same state is solved in both modes, so the cut comes from keep alone: without it the full
  // step is returned, with x0 ending at -0.3.
  for (int keep : {0, 1}) {
    double norm = -1;
    const std::vector<double> v = t.step(1e6, keep, &norm);
    const double f = keep ? cut : 1.0;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(v[j], f * full[j], 1e-10) << keep;
    EXPECT_NEAR(norm, f * norm2(full), 1e-10);
  }
}

// ---- Cauchy step

// Two variables in boxes, H = [2 0.5; 0.5 1], g = (1, -2); rows as the test asks.
struct Cauchy : State {
  Cauchy(int mE, int mI, const std::vector<double> &J, const std::vector<double> &c)
      : State(2, mE, mI, J, {3, 3}) {
    bounds({-10, -10}, {10, 10});
    // Only one triangle is given, so the entry 0.5 stands for both off-diagonal positions, which
    // dHd() counts twice.
    hessian({0, 0, 1}, {0, 1, 1}, {2.0, 0.5, 1.0});
    kc->workingHessopt = 1;
    kc->workingAlgorithm = 3;
    s().g[0] = 1.0;
    s().g[1] = -2.0;
    for (size_t i = 0; i < c.size(); ++i) s().c[i] = c[i];
    s().nu = 3.0;
  }
  // Places the LP step in the state, where computeCauchyStepAS finds it; results are then read
  // from alphaCP, dC and qCauchy. The start value -9 cannot pass for success if the call never
  // gets that far.
  int run(const std::vector<double> &dLP) {
    for (int j = 0; j < 2; ++j) s().dLP[j] = dLP[j];
    int rc = -9;
    EXPECT_EQ(lockedCall(kc, "cauchy", [&] {
                rc = computeCauchyStepAS(kc);
                return 0;
              }),
              0);
    return rc;
  }
  double dHd(const std::vector<double> &d) const { return 2 * d[0] * d[0] + 2 * 0.5 * d[0] * d[1] + d[1] * d[1]; }
};

// With d = scale * (-1, 2), a = -5 scale and b = 4 scale^2, so t* = 1.25 / scale. Scale 4 gives
// 1.8 t* = 0.5625 and a step of 0.5; scale 300 gives 0.0075 and 1/256.
TEST(CauchyStep, MatchesTheAnalyticMinimiserAlongTheGradient) {
  // No rows: q(t) = t a + t^2 b / 2 with a = g'd < 0 and b = d'Hd > 0, minimised at
  // t* = -a / b. Sufficient decrease q(t) <= 0.1 t a holds exactly for t <= 1.8 t*, so the
  // halving from 1 stops at the largest power of 1/2 not above min(1, 1.8 t*).
  for (double scale : {1.0, 4.0, 20.0, 300.0}) {
    Cauchy t(0, 0, {}, {});
    const std::vector<double> d{-scale * 1.0, -scale * -2.0};
    ASSERT_EQ(t.run(d), 0);
    const double a = 1.0 * d[0] - 2.0 * d[1], b = t.dHd(d);
    const double tStar = -a / b;
    double expect = 1.0;
    while (expect > fmin(1.0, 1.8 * tStar)) expect *= 0.5;
    const AS_state &s = t.s();
    EXPECT_EQ(s.alphaCP, expect) << scale;
    // Once halving has been needed, the accepted step is more than half of 1.8 t*, hence above 0.9
    // t*. At scale 1 the first trial 1 is taken although 0.9 t* is 1.125, so the bound is not
    // checked there.
    if (1.8 * tStar < 1.0) {
      EXPECT_GT(s.alphaCP, 0.9 * tStar) << scale;
    }
    EXPECT_NEAR(s.qCauchy, expect * a + 0.5 * expect * expect * b, 1e-9 * fabs(a)) << scale;
    EXPECT_EQ(s.lpStep.m0, 0.0);
    for (int j = 0; j < 2; ++j) EXPECT_EQ(s.dC[j], expect * d[j]);
    EXPECT_EQ(s.cauchyLength, expect * fmax(fabs(d[0]), fabs(d[1])));
  }
}

TEST(CauchyStep, FollowsTheL1ModelWrittenOutDensely) {
  // Rows x0 + x1 = -0.5 (violated by 0.5), x0 - x1 >= 0.2 (violated by 0.2), x1 >= -1 (held).
  const std::vector<double> J{1, 1, 1, -1, 0, 1}, c{0.5, -0.2, 1.0};
  // An equality counts by its absolute value, an inequality only by its negative part. At t = 0
  // the sum is 0.5 + 0.2 + 0 = 0.7, so m0 = 2.1.
  auto infeas = [&](double t, const std::vector<double> &d) {
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = c[i] + t * (J[2 * i] * d[0] + J[2 * i + 1] * d[1]);
    return fabs(r[0]) + fmax(0.0, -r[1]) + fmax(0.0, -r[2]);
  };
  const std::vector<std::vector<double>> steps = {{-0.15, -0.35}, {-1.0, -3.0}, {2.0, -4.0}, {0.3, 0.1}};
  for (const std::vector<double> &d : steps) {
    Cauchy t(1, 2, J, c);
    ASSERT_EQ(t.run(d), 0);
    const double nu = 3.0, m0 = nu * infeas(0.0, d);
    const double gd = d[0] - 2 * d[1], b = t.dHd(d);
    // These values stand when no trial is accepted: no step, and the model value at the start.
    double expect = 0.0, qExpect = m0;
    // For d = (-1, -3), the trial 0.25 gives q = 3.1875, above m0 = 2.1. The trial 0.125 removes
    // all violation and gives q of about 0.73, so it is accepted.
    for (double s = 1.0; s >= 2e-16; s *= 0.5) {
      const double lin = s * gd + nu * infeas(s, d), q = lin + 0.5 * s * s * b;
      // The full model must fall by a tenth of the decrease its linear part predicts. Clipping at
      // zero keeps a predicted increase from loosening the test above m0.
      if (q <= m0 - 0.1 * fmax(0.0, m0 - lin)) {
        expect = s;
        qExpect = q;
        break;
      }
    }
    // Both searches halve from 1, and powers of two are exact in floating point, so equality can
    // be demanded.
    EXPECT_EQ(t.s().alphaCP, expect) << d[0] << "," << d[1];
    EXPECT_NEAR(t.s().qCauchy, qExpect, 1e-12) << d[0] << "," << d[1];
    EXPECT_NEAR(t.s().lpStep.m0, m0, 1e-15);
  }
}

TEST(CauchyStep, SpecialModesOfTheIteration) {
  const std::vector<double> J{1, 1}, c{0.5};
  struct Case {
    const char *name;
    int sqp, keep, unconstrained;
    double alpha, q;  // q: model value at the Cauchy point (nan: Q at the whole step)
  };
  const double m0 = 3.0 * 0.5;
  const Case cases[] = {
      {"SQP step taken whole", 1, 0, 0, 1.0, NAN},
      {"keep-working-set mode", 0, 1, 0, 0.0, m0},
      {"unconstrained model", 0, 0, 1, 0.0, 0.0},
  };
  for (const Case &k : cases) {
    Cauchy t(k.unconstrained ? 0 : 1, 0, k.unconstrained ? std::vector<double>{} : J,
             k.unconstrained ? std::vector<double>{} : c);
    // Clearing both bound kinds as well as the rows leaves the model without constraints.
    if (k.unconstrained) {
      t.s().boundKind[0] = t.s().boundKind[1] = 0;
    }
    t.s().sqpIter = t.s().qpStep = k.sqp;
    if (k.sqp) t.kc->workingAlgorithm = 4;
    t.s().keepWorkingSet = k.keep;
    const std::vector<double> d{-0.4, 0.2};
    ASSERT_EQ(t.run(d), 0) << k.name;
    EXPECT_EQ(t.s().alphaCP, k.alpha) << k.name;
    // NaN equals nothing, itself included, so the marker needs isnan. The expected value at the
    // whole step is then -0.8 + 3 * 0.3 + 0.5 * 0.28 = 0.24.
    if (isnan(k.q)) {
      const double lin = d[0] - 2 * d[1] + 3.0 * fabs(0.5 + d[0] + d[1]);
      EXPECT_NEAR(t.s().qCauchy, lin + 0.5 * t.dHd(d), 1e-12) << k.name;
    } else {
      EXPECT_EQ(t.s().qCauchy, k.q) << k.name;
    }
    // With alpha 0 the product may be a negative zero, which still compares equal to 0.
    for (int j = 0; j < 2; ++j) EXPECT_EQ(t.s().dC[j], k.alpha * d[j]) << k.name;
  }
}

}  // namespace
