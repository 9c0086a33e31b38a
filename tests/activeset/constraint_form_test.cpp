// The active-set constraint form: rows, values, Jacobian and multiplier maps against values
// worked out by hand from the form's definition.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "activeset/constraint_form.h"
#include "context/context.h"
#include "context/protocol.h"
#include "xquembra.h"

namespace {

// Owns one context per test and collects its printed output in out. The callback holds this
// object's address, so an instance must stay where it was constructed.
struct Ctx {
  QBX_context *kc = nullptr;
  std::string out;
  // Static so that it fits a plain function pointer; the object comes back through the user
  // pointer registered in the constructor.
  static int capture(const char *s, void *user) {
    static_cast<Ctx *>(user)->out += s;
    return 0;
  }
  Ctx() {
    // An EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    EXPECT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, &Ctx::capture, this);
    kc->outlev = 1;
  }
  // Complementarity pairs of the internal problem (arrays owned by the test).
  void pairs(std::vector<int32_t> &a, std::vector<int32_t> &b) {
    // The context borrows the vectors' memory, so they must not be resized or destroyed while a
    // checked function runs. Both need the same length, since the count is taken from a.
    kc->internalProblem.internalComps1 = a.data();
    kc->internalProblem.internalComps2 = b.data();
    kc->internalProblem.internalCompCount = static_cast<int32_t>(a.size());
  }
  ~Ctx() {
    // The arrays belong to the test's vectors, so the pointers are cleared before QB_free can see
    // them. The vectors may already be gone at this point, being declared after the Ctx, but
    // nothing is read through the pointers here.
    kc->internalProblem.internalComps1 = kc->internalProblem.internalComps2 = nullptr;
    kc->internalProblem.internalCompCount = 0;
    QB_free(&kc);
  }
};

TEST(ConstraintFormAS, KindsEqualityRangeLowerGiveRowsAndMaps) {
  Ctx t;
  // Kind 4 is an equality, 3 a range, 1 a lower bound and, in later tests, 2 an upper bound. A
  // range takes two rows, so there is 1 equality row and 2 + 1 = 3 inequality rows.
  const std::vector<int32_t> kinds = {4, 3, 1};
  // Starting at -1 shows an output that was not written, which 0 could hide.
  int32_t mE = -1, mI = -1, ranges = -1;
  ASSERT_EQ(countActiveSetRowsAS(t.kc, 3, kinds.data(), 0, &mE, &mI, &ranges), 0);
  EXPECT_EQ(mE, 1);
  EXPECT_EQ(mI, 3);
  EXPECT_EQ(ranges, 1);
  std::vector<int32_t> map(3), list(4);
  ASSERT_EQ(buildConstraintMapAS(t.kc, 3, mE, kinds.data(), map.data(), list.data(), 4), 0);
  // The map gives the 1-based first row of each host constraint; the range holds rows 2 and 3, so
  // the lower bound starts at 4. The reverse list is 0-based and names host 1 twice.
  EXPECT_EQ(map, (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(list, (std::vector<int32_t>{0, 1, 1, 2}));
}

TEST(ConstraintFormAS, RowOrderTable) {
  // Equalities take the first rows in host order wherever they stand; inequality rows follow in
  // host order; pair rows come last with no host constraint.
  struct Case {
    std::vector<int32_t> kinds;
    int pairs;
    std::vector<int32_t> map, list;
  };
  // In the first row hosts 1 and 3 are equalities and take rows 1 and 2, then hosts 0 and 2 take
  // rows 3 and 4: the map is {3, 1, 4, 2} and the list {1, 3, 0, 2}.
  const Case cases[] = {
      {{1, 4, 2, 4}, 0, {3, 1, 4, 2}, {1, 3, 0, 2}},
      {{3, 3}, 0, {1, 3}, {0, 0, 1, 1}},
      {{2, 4}, 2, {2, 1}, {1, 0, -1, -1}},
      {{}, 1, {}, {-1}},
  };
  for (const Case &c : cases) {
    Ctx t;
    const int m = static_cast<int>(c.kinds.size());
    int32_t mE = 0, mI = 0;
    ASSERT_EQ(countActiveSetRowsAS(t.kc, m, c.kinds.data(), c.pairs, &mE, &mI, nullptr), 0);
    const int mAS = mE + mI;
    // Must stop the case on failure, because mAS sizes the list that the next call fills.
    ASSERT_EQ(mAS, static_cast<int>(c.list.size()));
    // Prefilled with 99 so that a pair row has to be set to -1 explicitly to pass.
    std::vector<int32_t> map(static_cast<size_t>(m)), list(static_cast<size_t>(mAS), 99);
    ASSERT_EQ(buildConstraintMapAS(t.kc, m, mE, c.kinds.data(), map.data(), list.data(), mAS), 0);
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(list, c.list);
  }
}

TEST(ConstraintFormAS, UnknownKindFailsInsteadOfBeingSkipped) {
  // Values just outside 1 to 4 on both sides, and a negative one.
  for (int32_t bad : {0, 5, -1}) {
    Ctx t;
    const std::vector<int32_t> kinds = {4, bad, 1};
    int32_t mE = 0, mI = 0;
    EXPECT_EQ(countActiveSetRowsAS(t.kc, 3, kinds.data(), 0, &mE, &mI, nullptr), QB_RC_INTERNAL_FAILURE);
    EXPECT_EQ(t.kc->returnCode, QB_RC_INTERNAL_FAILURE);
    EXPECT_EQ(t.kc->solveState, 5);
    // The message names the 0-based host position, 1 here, as well as the value.
    EXPECT_NE(t.out.find("Bad value for conType[1]=" + std::to_string(bad) + "\n"), std::string::npos) << t.out;
    std::vector<int32_t> map(3), list(4);
    // Cleared so that the second check proves the map builder reports the failure itself, not that
    // the count left it behind.
    t.kc->returnCode = 0;
    EXPECT_EQ(buildConstraintMapAS(t.kc, 3, 1, kinds.data(), map.data(), list.data(), 3), QB_RC_INTERNAL_FAILURE);
    EXPECT_EQ(t.kc->returnCode, QB_RC_INTERNAL_FAILURE);
  }
}

TEST(ConstraintFormAS, InternalValuesFollowTheKinds) {
  Ctx t;
  std::vector<int32_t> p1 = {0}, p2 = {2};
  t.pairs(p1, p2);
  const std::vector<int32_t> kinds = {3, 4, 2, 1};
  // The 1e20 entries are the absent sides of the upper and the lower constraint; for those kinds
  // no row is made from them.
  const std::vector<double> c = {3, 5, 7, -2}, lo = {1, 5, -1e20, -3}, up = {4, 5, 10, 1e20};
  const std::vector<double> x = {1.5, 0, -2};
  std::vector<double> out(6, 99);
  // -1 reports that all values are finite. The result order puts the equality of host 1 first,
  // then hosts 0, 2 and 3, then the pair.
  EXPECT_EQ(computeInternalConsAS(t.kc, 4, 1, c.data(), lo.data(), up.data(), kinds.data(), out.data(), x.data()), -1);
  // equality 5-5; range 3-1 and 4-3; upper 10-7; lower -2+3; pair -(1.5)(-2)
  EXPECT_EQ(out, (std::vector<double>{0, 2, 1, 3, 1, 3}));
  // Two bad values, at hosts 1 and 3. The call returns 3, the later host's index, not the 0-based
  // row 4 that this host has in the internal form.
  std::vector<double> cBad = {3, NAN, 7, INFINITY};
  EXPECT_EQ(computeInternalConsAS(t.kc, 4, 1, cBad.data(), lo.data(), up.data(), kinds.data(), out.data(), x.data()),
            3);
}

TEST(ConstraintFormAS, JacobianColumnsMatchTheTable) {
  Ctx t;
  std::vector<int32_t> p1 = {1}, p2 = {2};
  t.pairs(p1, p2);
  // Host rows: 0 range, 1 equality, 2 upper; host entries in any order.
  const std::vector<int32_t> kinds = {3, 4, 2};
  // Read together as (row, column): (2,0), (0,2), (1,1), (0,0), (2,2). The columns are mixed on
  // purpose, so the fill has to place entries by column start rather than by position.
  const std::vector<int32_t> cons = {2, 0, 1, 0, 2}, vars = {0, 2, 1, 0, 2};
  const std::vector<double> vals = {7, 2, 3, 5, -4};
  const int n = 3, mE = 1, mAS = 5;  // rows: eq(1), range lo(2), range up(3), upper(4), pair(5)
  std::vector<int32_t> map(3), list(mAS);
  ASSERT_EQ(buildConstraintMapAS(t.kc, 3, mE, kinds.data(), map.data(), list.data(), mAS), 0);
  std::vector<int32_t> colCount(n), rowCount(mAS), fill(n);
  std::vector<int64_t> colStart(n + 1);
  // The counting pass must run before fillJacobianAS, which needs colStart to place entries; its
  // result also sizes the arrays.
  const int64_t nnz = countJacobianEntriesAS(t.kc, n, 5, vars.data(), cons.data(), kinds.data(), map.data(),
                                             colCount.data(), colStart.data(), rowCount.data(), mAS);
  EXPECT_EQ(nnz, 9);  // 5 entries, 2 of them in the range twice, 2 for the pair
  // Column 1 holds the 7 once and the range's 5 twice, making 3; column 2 holds the 3 and a pair
  // entry; column 3 holds the range's 2 twice, the -4 and a pair entry, making 4.
  EXPECT_EQ(colCount, (std::vector<int32_t>{3, 2, 4}));
  // Starts are 1-based with one extra at the end, so the last is nnz + 1 = 10 and a column's
  // length is the difference of two neighbours.
  EXPECT_EQ(colStart, (std::vector<int64_t>{1, 4, 6, 10}));
  EXPECT_EQ(rowCount, (std::vector<int32_t>{1, 2, 2, 2, 2}));
  std::vector<int32_t> rows(nnz), cols(nnz);
  std::vector<double> v(nnz);
  const std::vector<double> x = {0.5, 2.0, -3.0};
  fillJacobianAS(t.kc, n, 5, vals.data(), vars.data(), cons.data(), kinds.data(), map.data(), colStart.data(),
                 fill.data(), rows.data(), cols.data(), v.data(), x.data(), mAS);
  // Compared as a dense matrix because the order of entries within a column is not part of the
  // contract. Adding instead of assigning makes a duplicate entry show up as a wrong value.
  std::vector<double> J(static_cast<size_t>(mAS) * n, 0.0);
  for (int64_t k = 0; k < nnz; ++k) {
    // every entry sits inside its column's block
    EXPECT_GE(k + 1, colStart[cols[k] - 1]);
    EXPECT_LT(k + 1, colStart[cols[k]]);
    J[static_cast<size_t>(rows[k] - 1) * n + (cols[k] - 1)] += v[k];
  }
  const std::vector<double> expected = {
      0, 3, 0,     // equality row: host row 1 has (1, 3)
      5, 0, 2,     // range lower side: +(0: 5, 2: 2)
      -5, 0, -2,   // range upper side: -(...)
      -7, 0, 4,    // upper-only row 2: -(0: 7, 2: -4)
      0, 3, -2,    // pair (1, 2): column 1 gets -x2 = 3, column 2 gets -x1 = -2
  };
  EXPECT_EQ(J, expected);
}

TEST(ConstraintFormAS, RangeMultiplierSplitsAndComesBack) {
  Ctx t;
  const std::vector<int32_t> kinds = {4, 3, 1, 2};
  const int n = 2, m = 4, mAS = 5;
  std::vector<int32_t> map(m), list(mAS);
  ASSERT_EQ(buildConstraintMapAS(t.kc, m, 1, kinds.data(), map.data(), list.data(), mAS), 0);
  const std::vector<double> host = {0.7, 2.0, -1.5, 0.25, -3.0, 4.0};  // m constraints, then n bounds
  std::vector<double> y(mAS + n, 99);
  hostToInternalMultipliersAS(t.kc, n, m, mAS, kinds.data(), map.data(), host.data(), y.data());
  // Equality -0.7; the range's 2.0 split into -1.0 on the lower and +1.0 on the upper row; the
  // lower constraint's -1.5 negated; the upper one's 0.25 unchanged. The bound multipliers follow
  // as magnitudes 3 and 4.
  EXPECT_EQ(y, (std::vector<double>{-0.7, -1.0, 1.0, 1.5, 0.25, 3.0, 4.0}));

  // Back: plain form; bound multipliers by status (lower -y_b, upper +y_b).
  const std::vector<int32_t> marks(mAS, 0), status = {-1, 1}, bkind = {3, 3};
  const std::vector<double> x = {0, 0}, lb = {-1, -1}, ub = {1, 1};
  // penaltyForm, nu and the vectors w and v stay zero, so just the plain and Lagrangian forms are
  // requested below and the projected output is null.
  AS_multiplierMap in{};
  in.n = n;
  in.m = m;
  in.mAS = mAS;
  in.kinds = kinds.data();
  in.hostToAS = map.data();
  in.marks = marks.data();
  in.boundStatus = status.data();
  in.boundKind = bkind.data();
  in.x = x.data();
  in.lb = lb.data();
  in.ub = ub.data();
  in.y = y.data();
  std::vector<double> plain(m + n), lag(m + n);
  mapMultipliersToHostAS(t.kc, in, lag.data(), plain.data(), nullptr);
  // The round trip restores the host values: the range gives 1.0 - (-1.0) = 2.0, and the bound
  // signs lost on the way in return through the status, -1 giving -3 and +1 giving 4.
  EXPECT_EQ(plain, host);
  EXPECT_EQ(lag, host);  // nothing marked: the Lagrangian form is the plain one
}

TEST(ConstraintFormAS, PenaltyFormTable) {
  Ctx t;
  const double nu = 10;
  struct Case {
    int32_t kind;
    std::vector<int32_t> marks;  // of the constraint's rows
    double penalty;              // with the penalty-form flag
    double withoutFlag;          // without it
  };
  // y on the rows: first row 0.5, second row 0.25 (ranges); plain value per kind:
  // 4: -0.5, 1: -0.5, 2: +0.5, 3: 0.25 - 0.5.
  const Case cases[] = {
      {4, {1}, nu, 0},     {4, {-1}, -nu, 0},   {4, {0}, -0.5, -0.5},
      {1, {1}, -nu, 0},    {1, {0}, -0.5, -0.5}, {2, {1}, nu, 0},
      {2, {0}, 0.5, 0.5},  {3, {1, 0}, -nu, 0}, {3, {0, 1}, nu, 0},
      {3, {0, 0}, -0.25, -0.25},
  };
  for (const Case &c : cases) {
    const std::vector<int32_t> kinds = {c.kind};
    const int mAS = c.kind == 3 ? 2 : 1, mE = c.kind == 4 ? 1 : 0;
    std::vector<int32_t> map(1), list(mAS);
    ASSERT_EQ(buildConstraintMapAS(t.kc, 1, mE, kinds.data(), map.data(), list.data(), mAS), 0);
    std::vector<double> y = {0.5, 0.25};
    // Leaves the second multiplier in place for ranges alone, which have two rows.
    y.resize(mAS);
    // With n = 0 there are no bounds to map; these single values just give the bound pointers
    // something valid to point to.
    const int32_t status = 0, bkind = 0;
    const double zero = 0;
    AS_multiplierMap in{};
    in.n = 0;
    in.m = 1;
    in.mAS = mAS;
    in.kinds = kinds.data();
    in.hostToAS = map.data();
    in.marks = c.marks.data();
    in.boundStatus = &status;
    in.boundKind = &bkind;
    in.x = in.lb = in.ub = &zero;
    in.y = y.data();
    in.nu = nu;
    double lag = 99;
    in.penaltyForm = 1;
    mapMultipliersToHostAS(t.kc, in, &lag, nullptr, nullptr);
    EXPECT_EQ(lag, c.penalty) << "kind " << c.kind << " mark " << c.marks[0];
    // The same input is mapped again, so the flag is the one cause of a different result.
    in.penaltyForm = 0;
    mapMultipliersToHostAS(t.kc, in, &lag, nullptr, nullptr);
    EXPECT_EQ(lag, c.withoutFlag) << "kind " << c.kind << " mark " << c.marks[0];
  }
}

TEST(ConstraintFormAS, ProjectedMultipliersTable) {
  Ctx t;
  // Constraint part: from the second internal vector w.
  {
    const std::vector<int32_t> kinds = {4, 1, 2, 3};
    const int mAS = 5;
    std::vector<int32_t> map(4), list(mAS);
    ASSERT_EQ(buildConstraintMapAS(t.kc, 4, 1, kinds.data(), map.data(), list.data(), mAS), 0);
    // y is all zero while w is not, so the nonzero results expected below can come from w alone.
    const std::vector<double> w = {2, 3, 4, 1, 5}, y(mAS, 0.0);
    const std::vector<int32_t> marks(mAS, 0);
    AS_multiplierMap in{};
    in.m = 4;
    in.mAS = mAS;
    in.kinds = kinds.data();
    in.hostToAS = map.data();
    in.marks = marks.data();
    in.y = y.data();
    in.w = w.data();
    std::vector<double> proj(4);
    mapMultipliersToHostAS(t.kc, in, nullptr, nullptr, proj.data());
    // 4: -w; 1: min(0, -w); 2: max(0, w); 3: w_{r+1} - w_r
    EXPECT_EQ(proj, (std::vector<double>{-2, -3, 4, 5 - 1}));
  }
  // Bound part: by status, and by bound kind for status 0.
  struct B {
    int32_t status, kind;
    double x, lb, ub, yb, v;
    double plain, proj;
  };
  // plain is -yb for a negative status, +yb for a positive one and 0 for status 0. proj is -v, cut
  // to at most 0 at a lower bound and at least 0 at an upper one, and left uncut for status -2 and
  // 2 and for kind 4. With status 0 and kind 3 the nearer bound decides: x = 0.2 uses the lower
  // rule, x = 0.8 the upper.
  const B cases[] = {
      {-1, 3, 0, 0, 1, 2, 3, -2, -3},   {-1, 3, 0, 0, 1, 2, -3, -2, 0},  {-2, 4, 0, 0, 0, 2, -3, -2, 3},
      {1, 3, 1, 0, 1, 2, -3, 2, 3},     {1, 3, 1, 0, 1, 2, 3, 2, 0},     {2, 4, 0, 0, 0, 2, 3, 2, -3},
      {0, 0, 0, 0, 0, 2, 3, 0, 0},      {0, 1, 0, 0, 0, 2, 3, 0, -3},    {0, 1, 0, 0, 0, 2, -3, 0, 0},
      {0, 2, 0, 0, 0, 2, -3, 0, 3},     {0, 2, 0, 0, 0, 2, 3, 0, 0},     {0, 3, 0.2, 0, 1, 2, -3, 0, 0},
      {0, 3, 0.2, 0, 1, 2, 3, 0, -3},   {0, 3, 0.8, 0, 1, 2, 3, 0, 0},   {0, 3, 0.8, 0, 1, 2, -3, 0, 3},
      {0, 4, 0, 0, 0, 2, 3, 0, -3},
  };
  for (const B &b : cases) {
    const double y = b.yb;
    // m and mAS stay 0, so the constraint arrays may be null and y and v hold just the bound's
    // entry.
    AS_multiplierMap in{};
    in.n = 1;
    in.boundStatus = &b.status;
    in.boundKind = &b.kind;
    in.x = &b.x;
    in.lb = &b.lb;
    in.ub = &b.ub;
    in.y = &y;
    in.v = &b.v;
    double plain = 99, proj = 99;
    mapMultipliersToHostAS(t.kc, in, nullptr, &plain, &proj);
    EXPECT_EQ(plain, b.plain) << "status " << b.status << " kind " << b.kind;
    EXPECT_EQ(proj, b.proj) << "status " << b.status << " kind " << b.kind << " v " << b.v << " x " << b.x;
  }
}

TEST(ConstraintFormAS, PenaltyGradientIsTheModelGradient) {
  Ctx t;
  // J (1-based): row 1 (equality) = [1 2], row 2 = [0 3], row 3 = [-1 1]
  const std::vector<int32_t> rows = {1, 1, 2, 3, 3}, cols = {1, 2, 2, 1, 2};
  const std::vector<double> vals = {1, 2, 3, -1, 1}, g = {0.5, -0.5};
  // The equality's mark carries its sign, so -1 gives -nu. The marked inequality gives -nu too,
  // although its mark is +1, and the unmarked row 3 contributes nothing.
  const std::vector<int32_t> marks = {-1, 1, 0};
  std::vector<double> work(3), out(2);
  computePenaltyGradientAS(t.kc, 2, 3, 5, vals.data(), 4.0, rows.data(), cols.data(), g.data(), out.data(),
                           marks.data(), 1, 2, work.data());
  // work = (-4, -4, 0): out = g + J^T work = (0.5 - 4, -0.5 - 8 - 12)
  EXPECT_EQ(out, (std::vector<double>{-3.5, -20.5}));
}

TEST(ConstraintFormAS, PenalisedRowsAndElasticColumnsByMode) {
  // Rows: eq (linear host 0), eq (nonlinear host 1), ineq (linear host 2), ineq (nonlinear 3),
  // pair row.
  const std::vector<int32_t> asToHost = {0, 1, 2, 3, -1}, types = {1, 0, 1, 2};
  std::vector<int32_t> col(5);
  int32_t ineq = -1;
  EXPECT_EQ(elasticColumnsAS(1, 10, 2, 5, asToHost.data(), types.data(), col.data(), &ineq), 2);
  // Mode 1 penalises all rows. An equality uses two columns, so the two of them occupy 10 to 13
  // and the inequalities start at 10 + 2 * 2 = 14.
  EXPECT_EQ(col, (std::vector<int32_t>{10, 11, 14, 15, 16}));
  EXPECT_EQ(ineq, 3);
  EXPECT_EQ(elasticColumnsAS(2, 10, 2, 5, asToHost.data(), types.data(), col.data(), &ineq), 1);
  // Mode 2 leaves out the linear rows. One equality remains, so the inequality columns start at 10
  // + 2 * 1 = 12, and the pair row is treated as nonlinear.
  EXPECT_EQ(col, (std::vector<int32_t>{-1, 10, -1, 12, 13}));
  EXPECT_EQ(ineq, 2);
  EXPECT_EQ(elasticColumnsAS(0, 10, 2, 5, asToHost.data(), types.data(), col.data(), &ineq), 0);
  // Mode 0 penalises nothing, and the entries left from the previous call must be overwritten with
  // -1.
  EXPECT_EQ(col, (std::vector<int32_t>{-1, -1, -1, -1, -1}));
}

}  // namespace
