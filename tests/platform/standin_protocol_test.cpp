// Call protocol of the stand-ins: phases and their order, parameters read and written, bad
// input refused with an error instead of a crash, release and reuse of handles.
#include <gtest/gtest.h>

#include "platform/ldl_engine.h"
#include "standin_harness.h"

using namespace symtest;

namespace {

// Drives the PARDISO and HSL style solver calls phase by phase, on small matrices, and compares
// error codes, pivot counts and solutions with known inertia or a dense LAPACK result. PardisoCall
// keeps one handle and its parameters together: construction initialises them, run performs a
// phase, destruction releases. The MA97 and MA86 tests pass their keep handles from analysis to
// factor to solve and end with a finalise call. Matrices start as 0-based upper triangles and are
// converted to the layout and index base each interface expects.
struct PardisoCall {
  void *pt[64];
  int64_t iparm[64];
  // These are members because the solver takes them by address. Their initialisers run before the
  // constructor body, so mtype is already -2 when pardisoinit reads it.
  int64_t mtype = -2, one = 1, msglvl = 0, perm = 0, err = 0;

  PardisoCall() { pardisoinit(pt, &mtype, iparm); }
  // The release also runs when an ASSERT leaves a test early. It needs only the handle and the
  // parameters, hence the order 0 and the null arrays.
  ~PardisoCall() { run(-1, 0, nullptr, nullptr, nullptr); }

  // phase, n and nrhs are by-value parameters so that callers can pass literals while the solver
  // still gets addresses. A null a, ia or ja is forwarded as a null array, as the release phase
  // uses it.
  int64_t run(int64_t phase, int64_t n, const UpperCsr *a, const std::vector<int64_t> *ia,
              const std::vector<int64_t> *ja, double *b = nullptr, double *x = nullptr, int64_t nrhs = 1) {
    pardiso_64(pt, &one, &one, &mtype, &phase, &n, a ? a->val.data() : nullptr, ia ? ia->data() : nullptr,
               ja ? ja->data() : nullptr, &perm, &nrhs, iparm, &msglvl, b, x, &err);
    return err;
  }
};

// Converts the 0-based arrays of UpperCsr to another base: with by = 1, row starts {0, 2, 3}
// become {1, 3, 4}. The input is left unchanged.
std::vector<int64_t> shifted(const std::vector<int64_t> &v, int64_t by) {
  std::vector<int64_t> out(v);
  for (auto &e : out) e += by;
  return out;
}

TEST(PardisoStandIn, PhasesOutOfOrderAndBadMatricesAreRefusedWithInputError) {
  UpperCsr a = saddle(12, 4, 3);
  std::vector<int64_t> ia = shifted(a.rowStart, 1), ja = shifted(a.col, 1);
  std::vector<double> b = rhsFor(a.n, 1), x(a.n);
  {
    PardisoCall c;
    EXPECT_EQ(c.run(22, a.n, &a, &ia, &ja), -1);  // factor before analysis
    EXPECT_EQ(c.run(33, a.n, &a, &ia, &ja, b.data(), x.data()), -1);
    EXPECT_EQ(c.run(11, a.n, &a, &ia, &ja), 0);
    EXPECT_EQ(c.run(33, a.n, &a, &ia, &ja, b.data(), x.data()), -1);  // solve before factor
    // The arrays describe 16 rows. Accepting order 17 would read a row start past the end of ia,
    // so the order has to be compared with the analysed one first.
    EXPECT_EQ(c.run(22, a.n + 1, &a, &ia, &ja), -1);                  // another order than analysed
    EXPECT_EQ(c.run(7, a.n, &a, &ia, &ja), -1);                       // no such phase
  }
  struct Bad {
    const char *what;
    int64_t row, delta;  // ja[ia[row]] += delta, or ia[0] += delta when row < 0
  } bads[] = {{"entry below the diagonal", 3, -3}, {"column past the end", 1, 1000}, {"wrong base", -1, 1}};
  // Each row starts with its diagonal entry, so that is the entry changed. Row 3 holds 1-based
  // column 4, and 4 - 3 = 1 lies left of the diagonal; row 1 holds column 2, and 1002 exceeds the
  // order 16. The last case makes ia start at 2 instead of 1.
  for (const Bad &bad : bads) {
    SCOPED_TRACE(bad.what);
    // Fresh copies keep each case down to a single defect.
    std::vector<int64_t> ia2 = ia, ja2 = ja;
    if (bad.row < 0)
      ia2[0] += bad.delta;
    else
      ja2[ia2[bad.row] - 1] += bad.delta;
    PardisoCall c;
    EXPECT_EQ(c.run(11, a.n, &a, &ia2, &ja2), -1);
  }
  PardisoCall c;
  // Changed after construction, so pardisoinit still saw -2. The value is put back below before
  // the destructor releases the handle.
  c.mtype = 11;  // only real symmetric indefinite matrices are served
  EXPECT_EQ(c.run(11, a.n, &a, &ia, &ja), -1);
  c.mtype = -2;
}

TEST(PardisoStandIn, SolutionGoesToXOrOverBAsAskedAndRefinementIsReported) {
  UpperCsr a = saddle(50, 20, 9);
  std::vector<int64_t> ia = shifted(a.rowStart, 1), ja = shifted(a.col, 1);
  std::vector<double> b = rhsFor(a.n, 2), expect = lapackSolve(a, b);
  PardisoCall c;
  ASSERT_EQ(c.run(11, a.n, &a, &ia, &ja), 0);
  ASSERT_EQ(c.run(22, a.n, &a, &ia, &ja), 0);
  // With H positive definite and J of full row rank, a saddle matrix has one positive eigenvalue
  // per column of H and one negative per row of J: here 50 and 20.
  EXPECT_EQ(c.iparm[22], 20);
  EXPECT_EQ(c.iparm[21], 50);
  EXPECT_GT(c.iparm[17], 0);  // factor entries

  std::vector<double> bKeep = b, x(a.n, 0.0);
  // iparm[5] = 0 asks for the solution in x, so b must come back bit for bit. iparm[7] = 0 allows
  // no refinement steps, and iparm[6] must report none.
  c.iparm[5] = 0;
  c.iparm[7] = 0;
  ASSERT_EQ(c.run(33, a.n, &a, &ia, &ja, bKeep.data(), x.data()), 0);
  EXPECT_EQ(bKeep, b);
  EXPECT_LE(relativeDiff(x, expect), 1e-10);
  EXPECT_EQ(c.iparm[6], 0);

  std::vector<double> over = b, work(a.n, 0.0);
  // Now the solution replaces the right-hand side, and x is still passed as work space. Up to two
  // refinement steps are allowed, so the reported count may be 0, 1 or 2.
  c.iparm[5] = 1;
  c.iparm[7] = 2;
  ASSERT_EQ(c.run(33, a.n, &a, &ia, &ja, over.data(), work.data()), 0);
  EXPECT_LE(relativeDiff(over, expect), 1e-10);
  EXPECT_GE(c.iparm[6], 0);
  EXPECT_LE(c.iparm[6], 2);

  // Factor and solve in one call, as the inexact mode asks.
  std::vector<double> both = b;
  c.iparm[7] = 0;
  // iparm[5] is still 1 from the solve above, so the result is read from both, not from work.
  ASSERT_EQ(c.run(23, a.n, &a, &ia, &ja, both.data(), work.data()), 0);
  EXPECT_LE(relativeDiff(both, expect), 1e-10);

  // Two right-hand sides at once.
  std::vector<double> two(2 * a.n);
  std::copy(b.begin(), b.end(), two.begin());
  // The columns lie one after the other, each a.n long. The second is 2b, so by linearity its
  // solution is twice the expected one and needs no second LAPACK solve.
  for (int i = 0; i < a.n; ++i) two[a.n + i] = 2.0 * b[i];
  std::vector<double> work2(2 * a.n);
  ASSERT_EQ(c.run(33, a.n, &a, &ia, &ja, two.data(), work2.data(), 2), 0);
  std::vector<double> second(two.begin() + a.n, two.end()), twice(expect);
  for (double &e : twice) e *= 2.0;
  EXPECT_LE(relativeDiff(second, twice), 1e-10);
}

TEST(PardisoStandIn, ReleasedHandleIsZeroedAndCanServeAnotherMatrix) {
  PardisoCall c;
  for (int round = 0; round < 3; ++round) {
    // The orders are 25, 33 and 47, so state left from an earlier round would not fit the next
    // matrix. pardisoinit is not called again: the zeroed handle alone must allow a new analysis.
    UpperCsr a = round == 1 ? randomIndefinite(33, 0.2, 77) : saddle(20 + 10 * round, 5 + round, 40u + round);
    std::vector<int64_t> ia = shifted(a.rowStart, 1), ja = shifted(a.col, 1);
    std::vector<double> b = rhsFor(a.n, round), x(a.n);
    ASSERT_EQ(c.run(11, a.n, &a, &ia, &ja), 0);
    ASSERT_NE(c.pt[0], nullptr);
    c.iparm[5] = 1;
    ASSERT_EQ(c.run(23, a.n, &a, &ia, &ja, b.data(), x.data()), 0);
    // The random matrix of round 1 has no inertia known in advance, so the count comes from LAPACK
    // in all rounds.
    EXPECT_EQ(c.iparm[22], lapackNegatives(a));
    EXPECT_EQ(c.run(-1, a.n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(c.pt[0], nullptr);
  }
  EXPECT_EQ(c.run(-1, 0, nullptr, nullptr, nullptr), 0);  // releasing twice is harmless
}

TEST(PardisoStandIn, DefaultsOfInitAreThoseTheCallersOverwrite) {
  void *pt[64];
  // Non-null filler proves that pardisoinit itself writes the zeros; the pointers are never
  // dereferenced.
  for (auto &p : pt) p = reinterpret_cast<void *>(1);
  int64_t iparm[64], mtype = -2;
  pardisoinit(pt, &mtype, iparm);
  for (void *p : pt) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(iparm[0], 1);
  EXPECT_EQ(iparm[34], 0);  // 1-based arrays unless the caller asks otherwise
}

TEST(HslStandIns, BadPatternsAndCallsOutOfOrderGetTheirFlags) {
  UpperCsr a = saddle(10, 3, 5);
  HslArrays h = hslArrays(a);
  ma97_control_d c97;
  ma97_info_d i97;
  ma97_default_control_d(&c97);
  // Selects 1-based arrays, matching what hslArrays produces.
  c97.f_arrays = 1;
  void *akeep = nullptr, *fkeep = nullptr;
  std::vector<int> order(a.n);
  std::vector<double> x(a.n, 1.0);

  ma97_factor_d(4, h.ptr.data(), h.row.data(), a.val.data(), &akeep, &fkeep, &c97, &i97, nullptr);
  EXPECT_EQ(i97.flag, MA97_ERROR_SEQUENCE);
  ma97_analyse_d(0, -1, h.ptr.data(), h.row.data(), nullptr, &akeep, &c97, &i97, order.data());
  EXPECT_EQ(i97.flag, MA97_ERROR_N);
  std::vector<int> badPtr = h.ptr;
  // Column 3 (0-based) now starts one past its own end, which gives it a negative length.
  badPtr[3] = badPtr[4] + 1;
  ma97_analyse_d(0, a.n, badPtr.data(), h.row.data(), nullptr, &akeep, &c97, &i97, order.data());
  EXPECT_EQ(i97.flag, MA97_ERROR_PTR);
  std::vector<int> badRow = h.row;
  badRow[h.ptr[5] - 1] = 1;  // a row above the diagonal of column 6
  ma97_analyse_d(0, a.n, h.ptr.data(), badRow.data(), nullptr, &akeep, &c97, &i97, order.data());
  EXPECT_EQ(i97.flag, MA97_ERROR_ROW);
  // No refused analysis may leave a handle behind, as there would be nothing valid to factor or
  // release.
  EXPECT_EQ(akeep, nullptr);

  c97.ordering = 0;  // a given order that is not a permutation
  // Index 1 is repeated in all positions, so every value is in range and only a check for
  // duplicates can reject it.
  std::vector<int> notPerm(a.n, 1);
  ma97_analyse_d(0, a.n, h.ptr.data(), h.row.data(), nullptr, &akeep, &c97, &i97, notPerm.data());
  EXPECT_EQ(i97.flag, MA97_ERROR_ORDER);
  c97.ordering = 5;

  ma97_analyse_d(0, a.n, h.ptr.data(), h.row.data(), nullptr, &akeep, &c97, &i97, order.data());
  ASSERT_EQ(i97.flag, 0);
  ma97_solve_d(0, 1, x.data(), a.n, &akeep, &fkeep, &c97, &i97);
  EXPECT_EQ(i97.flag, MA97_ERROR_SEQUENCE);  // solve before factor
  ma97_factor_d(3, h.ptr.data(), h.row.data(), a.val.data(), &akeep, &fkeep, &c97, &i97, nullptr);
  EXPECT_EQ(i97.flag, MA97_ERROR_JOB);  // positive-definite type is not served
  // Succeeds without a new analysis, which shows that the refused solve and factor calls left
  // akeep usable.
  ma97_factor_d(4, h.ptr.data(), h.row.data(), a.val.data(), &akeep, &fkeep, &c97, &i97, nullptr);
  ASSERT_EQ(i97.flag, 0);
  ma97_solve_d(1, 1, x.data(), a.n, &akeep, &fkeep, &c97, &i97);
  EXPECT_EQ(i97.flag, MA97_ERROR_JOB);  // partial solves are not served
  ma97_finalise_d(&akeep, &fkeep);
  EXPECT_EQ(akeep, nullptr);
  EXPECT_EQ(fkeep, nullptr);
  ma97_finalise_d(&akeep, &fkeep);  // finalising null handles does nothing

  mc68_control_i c68;
  mc68_info_i i68;
  mc68_default_control_i(&c68);
  c68.f_array_in = c68.f_array_out = 1;
  mc68_order_i(9, a.n, h.ptr.data(), h.row.data(), order.data(), &c68, &i68);
  EXPECT_EQ(i68.flag, MC68_ERROR_ORD);
  mc68_order_i(3, a.n, badPtr.data(), h.row.data(), order.data(), &c68, &i68);
  EXPECT_EQ(i68.flag, MC68_ERROR_PATTERN);

  ma86_control_d c86;
  ma86_info_d i86;
  ma86_default_control_d(&c86);
  c86.f_arrays = 1;
  void *keep = nullptr;
  ma86_factor_d(a.n, h.ptr.data(), h.row.data(), a.val.data(), order.data(), &keep, &c86, &i86, nullptr);
  EXPECT_EQ(i86.flag, MA86_ERROR_SEQUENCE);
  // MA86 takes its pivot order from the caller, so the repeated index must be caught during
  // analysis.
  ma86_analyse_d(a.n, h.ptr.data(), h.row.data(), notPerm.data(), &keep, &c86, &i86);
  EXPECT_EQ(i86.flag, MA86_ERROR_ORDER);
  EXPECT_EQ(keep, nullptr);
}

TEST(HslStandIns, OrderingsArePermutationsInTheAskedBaseAndAGivenOrderIsUsed) {
  UpperCsr a = laplacian2d(9);
  HslArrays h = hslArrays(a);
  mc68_control_i c68;
  mc68_info_i i68;
  mc68_default_control_i(&c68);
  c68.f_array_in = 1;
  for (int ord : {1, 3})
    for (int outBase : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "ord=" << ord << " base=" << outBase);
      c68.f_array_out = outBase;
      // The filler -7 lies outside both bases, so a slot left unwritten fails the comparison after
      // sorting.
      std::vector<int> perm(a.n, -7);
      mc68_order_i(ord, a.n, h.ptr.data(), h.row.data(), perm.data(), &c68, &i68);
      ASSERT_EQ(i68.flag, 0);
      std::vector<int> sorted(perm);
      std::sort(sorted.begin(), sorted.end());
      // Sorted, a permutation of 81 indices must read 0 to 80 or 1 to 81; a duplicate or a gap
      // breaks the sequence.
      for (int i = 0; i < a.n; ++i) EXPECT_EQ(sorted[i], i + outBase);
    }

  // MA97 with a given (reversed) order still factors correctly, and writes nothing into it.
  ma97_control_d c97;
  ma97_info_d i97;
  ma97_default_control_d(&c97);
  c97.f_arrays = 1;
  c97.ordering = 0;
  std::vector<int> order(a.n);
  // Gives 81 down to 1, a valid permutation in base 1. The copy below detects any write into it.
  for (int i = 0; i < a.n; ++i) order[i] = a.n - i;
  std::vector<int> given = order;
  void *akeep = nullptr, *fkeep = nullptr;
  ma97_analyse_d(0, a.n, h.ptr.data(), h.row.data(), nullptr, &akeep, &c97, &i97, order.data());
  ASSERT_EQ(i97.flag, 0);
  EXPECT_EQ(order, given);
  // The pattern arrays are null, so the factorization has to rely on the pattern kept in akeep.
  // The values must therefore follow the entry order given to the analysis.
  ma97_factor_d(4, nullptr, nullptr, a.val.data(), &akeep, &fkeep, &c97, &i97, nullptr);
  ASSERT_EQ(i97.flag, 0);
  // The Laplacian is positive definite, so no pivot is negative and the rank is full.
  EXPECT_EQ(i97.num_neg, 0);
  EXPECT_EQ(i97.matrix_rank, a.n);
  // The solve overwrites x, so b is kept apart for the LAPACK comparison.
  std::vector<double> b = rhsFor(a.n, 4), x = b;
  ma97_solve_d(0, 1, x.data(), a.n, &akeep, &fkeep, &c97, &i97);
  ASSERT_EQ(i97.flag, 0);
  EXPECT_LE(relativeDiff(x, lapackSolve(a, b)), 1e-12);
  // A second analysis on a live handle replaces it (no leak under the sanitizer).
  ma97_analyse_d(0, a.n, h.ptr.data(), h.row.data(), nullptr, &akeep, &c97, &i97, order.data());
  ASSERT_EQ(i97.flag, 0);
  // fkeep still holds the factor made under the first analysis, so both handles have to be
  // released.
  ma97_finalise_d(&akeep, &fkeep);
}

TEST(HslStandIns, SingularMatrixGivesTheWarningFlagAndTheRank) {
  // The last of the 6 constraint rows repeats row 0. Of the order 22, this leaves 16 positive, 5
  // negative and 1 zero eigenvalue, hence rank 21.
  UpperCsr a = saddle(16, 6, 21, /*dependentRow=*/0);
  HslArrays h = hslArrays(a);
  ma97_control_d c97;
  ma97_info_d i97;
  ma97_default_control_d(&c97);
  c97.f_arrays = 1;
  void *akeep = nullptr, *fkeep = nullptr;
  std::vector<int> order(a.n);
  ma97_analyse_d(0, a.n, h.ptr.data(), h.row.data(), nullptr, &akeep, &c97, &i97, order.data());
  ma97_factor_d(4, h.ptr.data(), h.row.data(), a.val.data(), &akeep, &fkeep, &c97, &i97, nullptr);
  EXPECT_EQ(i97.flag, MA97_WARNING_SINGULAR);
  EXPECT_EQ(i97.matrix_rank, a.n - 1);
  EXPECT_EQ(i97.num_neg, 5);
  ma97_finalise_d(&akeep, &fkeep);

  ma86_control_d c86;
  ma86_info_d i86;
  ma86_default_control_d(&c86);
  c86.f_arrays = 1;
  // Identity order in base 1, replacing whatever the MA97 analysis left in the array.
  for (int i = 0; i < a.n; ++i) order[i] = i + 1;
  void *keep = nullptr;
  ma86_analyse_d(a.n, h.ptr.data(), h.row.data(), order.data(), &keep, &c86, &i86);
  ma86_factor_d(a.n, h.ptr.data(), h.row.data(), a.val.data(), order.data(), &keep, &c86, &i86, nullptr);
  EXPECT_EQ(i86.flag, MA86_WARNING_SINGULAR);
  EXPECT_EQ(i86.matrix_rank, a.n - 1);
  ma86_finalise_d(&keep, &c86);
}

TEST(LdlEngine, EmptyMatrixAndZeroBasedHslArraysWork) {
  UpperCsr empty;
  // Even with no rows, the row starts need their n + 1 = 1 entry.
  empty.rowStart = {0};
  Outcome o = runPardiso(empty, {}, false);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.negatives, 0);
  Outcome o97 = runMa97(empty, {});
  EXPECT_EQ(o97.status, 0);

  UpperCsr a = saddle(8, 3, 2);
  ma86_control_d c86;
  ma86_info_d i86;
  ma86_default_control_d(&c86);  // 0-based arrays
  // By symmetry, the rows of the upper triangle are the columns of the lower one, so the arrays
  // serve unchanged apart from narrowing to int.
  std::vector<int> ptr(a.rowStart.begin(), a.rowStart.end()), row(a.col.begin(), a.col.end()), order(a.n);
  for (int i = 0; i < a.n; ++i) order[i] = i;
  void *keep = nullptr;
  ma86_analyse_d(a.n, ptr.data(), row.data(), order.data(), &keep, &c86, &i86);
  ASSERT_EQ(i86.flag, 0);
  ma86_factor_d(a.n, ptr.data(), row.data(), a.val.data(), order.data(), &keep, &c86, &i86, nullptr);
  ASSERT_EQ(i86.flag, 0);
  // One negative eigenvalue for each of the 3 constraint rows.
  EXPECT_EQ(i86.num_neg, 3);
  ma86_finalise_d(&keep, &c86);
}

}  // namespace
