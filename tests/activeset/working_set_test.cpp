// The working set read off LP solutions, its Jacobian, violation marks and the LP warm start,
// on small hand-made states whose outcome follows from the rules directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "activeset/activeset_state.h"
#include "activeset/constraint_form.h"
#include "activeset/working_set.h"
#include "context/context.h"
#include "context/protocol.h"
#include "xquembra.h"
#include "as_manual_state.h"

namespace {

using astest::State;

constexpr double INF = 1e20;

TEST(WorkingSetAS, SQPEqualityJoinsByItsLinearisedValue) {
  // J = [1 1; 1 -1], c = (0.5, 0.2), d = (-0.25, -0.24995): the equality's linearisation is 5e-5.
  const std::vector<double> J = {1, 1, 1, -1};
  const std::vector<int32_t> basic = {3, 3, 3, 3};  // every column and row basic
  for (int sqp : {1, 0}) {
    State t(2, 1, 1, J, {0, 0});
    t.s().sqpIter = sqp;
    t.compute(2, basic, {-0.25, -0.24995}, 1.0, {0, 0}, {-INF, -INF}, {INF, INF}, {0.5, 0.2});
    EXPECT_EQ(t.positions(), (std::vector<int32_t>{sqp ? 1 : 0, 0})) << "sqp " << sqp;
    EXPECT_EQ(t.s().numWorkEq, sqp);
    EXPECT_EQ(t.s().numChanges, sqp);
    EXPECT_EQ(t.s().ndegEq, 0);  // 5e-5 is no degeneracy
  }
}

TEST(WorkingSetAS, NeverMoreThanNMembers) {
  // n = 1: two nonbasic equalities and a variable nonbasic at its lower bound.
  State t(1, 2, 0, {1, 2}, {1});
  t.compute(1, {0, 0, 0}, {0}, 1.0, {0}, {0}, {INF}, {0, 0});
  EXPECT_EQ(t.positions(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(t.s().numWorking, 1);
  EXPECT_EQ(t.s().boundStatus[0], 0);  // no room left for the bound
  EXPECT_EQ(t.s().ndegEq, 1);          // the second equality is degenerate
  EXPECT_EQ(t.s().ndegBnd, 1);         // and so is the bound the step lands on
  EXPECT_EQ(t.s().ndeg, 2);
  EXPECT_EQ(t.s().prevWorking[0], -1);
  // what the active-set debug file reports: #work #eq #ineq #bnds #TR #ch(wk) #ch(TR) | #deg
  // #degEq #degIn #degBd
  const int32_t *rep = t.kc->activeSetIterState.setCounts;
  EXPECT_EQ(std::vector<int32_t>(rep, rep + 11), (std::vector<int32_t>{1, 1, 0, 0, 1, 1, 1, 2, 1, 0, 1}));
}

TEST(WorkingSetAS, ElasticColumnsMustSitAtZero) {
  // Penalty mode 1, one equality: columns d, u, v; the row's status after the columns.
  struct Case {
    int32_t u, v;
    int32_t pos;
  };
  const Case cases[] = {{0, 0, 1}, {3, 0, 0}, {0, 3, 0}};
  for (const Case &c : cases) {
    State t(1, 1, 0, {1}, {0});
    t.s().lpPenaltyMode = 1;
    t.compute(3, {3, c.u, c.v, 0}, {0}, 1.0, {0}, {-INF}, {INF}, {0.1});
    EXPECT_EQ(t.s().workingPos[0], c.pos) << c.u << " " << c.v;
  }
}

TEST(WorkingSetAS, BoundsByToleranceStatusAndRadius) {
  struct Case {
    int sqp;
    int32_t kind, colStat;
    double x, lb, ub, d, DeltaLP;
    int32_t status, mark;
  };
  const Case cases[] = {
      // SQP: the step lands on lb within 1e-4 relative: taken whatever the column status
      {1, 1, 3, 1.5, 1.0, INF, -0.49995, 1.0, -1, 0},
      // not SQP: 5e-5 away is outside 1e-6; a basic column is not taken
      {0, 1, 3, 1.5, 1.0, INF, -0.49995, 1.0, 0, 0},
      // not SQP: nonbasic at lower with the bound inside the LP box
      {0, 3, 0, 1.5, 1.0, 4.0, -0.4, 1.0, -1, 0},
      // ... but outside the box (lb - x = -0.5 < -0.4): the box bound is active: mark -1
      {0, 3, 0, 1.5, 1.0, 4.0, -0.4, 0.4, 0, -1},
      // nonbasic at upper inside the box
      {0, 3, 1, 1.5, 1.0, 2.0, 0.2, 1.0, 1, 0},
      // ... outside the box: mark 1
      {0, 3, 1, 1.5, 1.0, 4.0, 0.2, 0.2, 0, 1},
      // fixed variables get +-2
      {0, 4, 0, 2.0, 2.0, 2.0, 0.0, 1.0, -2, 0},
      {1, 4, 1, 2.0, 2.0 - 1e-3, 2.0, 0.0, 1.0, 2, 0},
      // free: never in the working set
      {0, 0, 0, 0.0, -INF, INF, -1.0, 1.0, 0, -1},
  };
  for (const Case &c : cases) {
    State t(1, 0, 0, {}, {c.kind});
    t.s().sqpIter = c.sqp;
    t.compute(1, {c.colStat}, {c.d}, c.DeltaLP, {c.x}, {c.lb}, {c.ub}, {});
    EXPECT_EQ(t.s().boundStatus[0], c.status) << "kind " << c.kind << " col " << c.colStat << " sqp " << c.sqp;
    EXPECT_EQ(t.s().trMarks[0], c.mark) << "kind " << c.kind << " col " << c.colStat << " sqp " << c.sqp;
    EXPECT_EQ(t.s().numTrMarks, c.mark != 0 ? 1 : 0);
  }
}

TEST(WorkingSetAS, JacobianOfTheWorkingSet) {
  // J rows: eq [1 0 2], ineq [0 3 0], ineq [4 5 0]; working: the equality and the last
  // inequality, x0 at its lower bound, x2 at its upper bound.
  State t(3, 1, 2, {1, 0, 2, 0, 3, 0, 4, 5, 0}, {3, 3, 3});
  AS_state &s = t.s();
  s.workingPos[0] = 1;
  s.workingPos[2] = 2;
  s.boundStatus[0] = -1;
  s.boundStatus[2] = 1;
  std::vector<int32_t> r(16), c(16);
  std::vector<double> v(16);
  const int64_t nnz = buildWorkingSetJacobian(3, 3, 1, 1, s.nnzJAS, s.jacRow, s.jacCol, s.jacValues, s.boundStatus,
                                              s.workingPos, r.data(), c.data(), v.data());
  ASSERT_EQ(nnz, 6);
  std::vector<double> W(4 * 3, 0.0);
  for (int64_t k = 0; k < nnz; ++k) W[static_cast<size_t>(r[k] - 1) * 3 + (c[k] - 1)] += v[k];
  EXPECT_EQ(W, (std::vector<double>{1, 0, 2, 4, 5, 0, 1, 0, 0, 0, 0, -1}));
}

TEST(WorkingSetAS, ViolationMarks) {
  const std::vector<int32_t> pos = {0, 0, 1, 0, 0, 2};
  const std::vector<double> v = {2e-8, -3e-8, 5.0, -2e-8, 1.0, -7.0};
  std::vector<int32_t> marks(6, 9);
  markViolatedConstraintsAS(3, 3, pos.data(), marks.data(), v.data(), 1e-8);
  // equalities: +, -, in the set; inequalities: violated, satisfied, in the set
  EXPECT_EQ(marks, (std::vector<int32_t>{1, -1, 0, 1, 0, 0}));
}

TEST(WorkingSetAS, LinearisedViolationsAndSegmentFraction) {
  // n = 1; rows: eq [1], ineq [1], ineq [-1], ineq [2]; c = (0, 0.5, 1, -3)
  State t(1, 1, 3, {1, 1, -1, 2}, {0});
  AS_state &s = t.s();
  const double c[4] = {0, 0.5, 1, -3};
  for (int i = 0; i < 4; ++i) s.c[i] = c[i];
  s.workingPos[3] = 1;  // the last row is in the working set
  // At the EQP step 2: values (2, 2.5, -1, 1): the equality and row 3 are violated.
  const double dEqp = 2.0, seg = 1.0;
  const double slacks[4] = {0, 0, 0.5, 0};  // row 3's slack at the Cauchy point
  double worst = 0, frac = 0;
  EXPECT_EQ(checkLinearizedViolationsAS(t.kc, &seg, &dEqp, slacks, &worst, &frac), 2);
  EXPECT_EQ(worst, 2.0);
  EXPECT_EQ(frac, 0.5);  // row 3 falls at rate 1 along the segment: 0.5 / 1
  EXPECT_EQ(t.kc->activeSetIterState.newViol, 2);
  EXPECT_EQ(t.kc->activeSetIterState.maxViol, 2.0);
  EXPECT_EQ(t.kc->activeSetIterState.distViol, 0.5);
}

TEST(WorkingSetAS, WarmStartBasisAndItsCompletion) {
  struct Case {
    int isLP;
    double ub1;
    std::vector<int32_t> basis;
  };
  // n = 2, one inequality row outside the working set, g = (1, -2), box [-1, 1] each, Delta_LP 1.
  // Keys: x1 (v < 0) -u/v = 0.5 first, then x0 (v > 0) -l/v = 1: x1 goes to its upper box
  // bound, x0 to its lower one.
  const Case cases[] = {
      {0, 10, {0, 1, 3}},
      {0, 0.5, {0, 3, 3}},  // x1's own bound is within the radius: it stays basic
      {1, 10, {3, 3, 3}},   // an LP gets no completion
  };
  for (const Case &c : cases) {
    State t(2, 0, 1, {0, 0}, {3, 3});
    AS_state &s = t.s();
    t.kc->isLP = c.isLP;
    s.g[0] = 1;
    s.g[1] = -2;
    const double lo[2] = {-1, -1}, up[2] = {1, 1}, x[2] = {0, 0}, lb[2] = {-10, -10}, ub[2] = {10, c.ub1};
    std::vector<int32_t> basis(3, 7);
    setLPBasisFromWorkingSet(t.kc, 0, 2, lo, up, 1.0, x, lb, ub, basis.data());
    EXPECT_EQ(basis, c.basis) << "isLP " << c.isLP << " ub1 " << c.ub1;
  }
}

TEST(WorkingSetAS, WarmStartBasisInPenaltyMode) {
  // Mode 1: an equality (elastic u, v) and an inequality (elastic w) in the working set, the
  // variable at its upper bound: everything nonbasic except nothing - no completion needed.
  State t(1, 1, 1, {1, 1}, {3});
  AS_state &s = t.s();
  s.workingPos[0] = 1;
  s.workingPos[1] = 2;
  s.boundStatus[0] = 1;
  const double lo = -1, up = 1, x = 0, lb = -1, ub = 0.5;
  std::vector<int32_t> basis(6, 7);  // columns d, u, v, w; rows eq, ineq
  setLPBasisFromWorkingSet(t.kc, 1, 4, &lo, &up, 1.0, &x, &lb, &ub, basis.data());
  EXPECT_EQ(basis, (std::vector<int32_t>{1, 0, 0, 0, 0, 0}));
}

}  // namespace
