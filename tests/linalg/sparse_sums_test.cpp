// Sums of row-sorted sparse matrices and the upper triangle of AᵀA: structure and value passes
// against brute-force patterns and dense products.
#include <omp.h>

#include <map>
#include <set>

#include "linalg/sparse.h"
#include "linalg_test_util.h"
#include "platform/mkl_sparse.h"
#include "sparse_test_util.h"

using namespace qbtest;

namespace {

// The injected allocation failure lives outside ctx, so it is cleared after each test, even one
// that stopped at a failed ASSERT while a failure was still set.
class SparseSums : public LinalgTest {
 protected:
  void TearDown() override {
    platformSparseFailAllocAt(0);
    LinalgTest::TearDown();
  }
};

// The three arrays run in parallel: entry k is vals[k] at row rows[k] and column cols[k]. Entries
// of one row stand together, rows ascending, while columns within a row may be unordered or
// repeated.
struct Coo32 {
  std::vector<int32_t> rows, cols;
  std::vector<double> vals;
};

// Makes the 0-based 32-bit index arrays that the sum functions take. The values are copied, so the
// result does not depend on m afterwards.
Coo32 toCoo32(const RandomSparse &m) { return {m.rowsAs<int32_t>(0), m.colsAs<int32_t>(0), m.vals}; }

// Expected layout of A + B: per row, A's distinct columns in first-occurrence order, then B's
// columns that A's row lacks, in first-occurrence order.
std::vector<std::pair<int, int>> expectedSumLayout(int n, const Coo32 &a, const Coo32 &b) {
  // Each row rescans all entries of both matrices, which is slow but needs no assumption about
  // their order.
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < n; ++i) {
    std::vector<int> seen;
    // Taking A before B fixes the layout. For A's row {2, 0} and B's row {0, 3} the scan gives 2,
    // 0, 3: column 0 is already there when B brings it again.
    for (const Coo32 *m : {&a, &b})
      for (size_t k = 0; k < m->rows.size(); ++k)
        if (m->rows[k] == i && std::find(seen.begin(), seen.end(), m->cols[k]) == seen.end()) seen.push_back(m->cols[k]);
    for (int j : seen) out.push_back({i, j});
  }
  return out;
}

TEST_F(SparseSums, RandomSumsInAllModesMatchTheDenseSum) {
  std::mt19937 rng(21);
  // The shape is taken by value because the next line changes it; sparseShapes itself stays as it
  // is.
  for (SparseShape s : sparseShapes()) {
    s.nrows = s.ncols = std::max(s.nrows, s.ncols);  // sums are of square matrices
    SCOPED_TRACE(s.name);
    RandomSparse ma = randomSparse(s, rng), mb = randomSparse(s, rng);
    Coo32 a = toCoo32(ma), b = toCoo32(mb);
    const int n = s.nrows;
    auto layout = expectedSumLayout(n, a, b);
    // The start value of -1 is no possible count, so it shows if the call stores nothing.
    int64_t count = -1;
    countSparseSumNnz(ctx, n, ma.nnz(), a.rows.data(), a.cols.data(), mb.nnz(), b.rows.data(), b.cols.data(), &count);
    // This is an ASSERT because the arrays below are sized from the layout and the sum functions
    // are told count. A mismatch must stop the test before they write.
    ASSERT_EQ(count, static_cast<int64_t>(layout.size()));
    const size_t c = layout.size() + 1;  // one spare entry that must stay untouched

    // Coordinate output: mode 0, 1 and 2.
    std::vector<int32_t> r0(c, -7), c0(c, -7), r2(c, -7), c2(c, -7);
    std::vector<double> v1(c, -7), v2(c, -7);
    // Mode 0 writes rows and columns only, mode 1 values only, and mode 2 all three; the arrays a
    // mode does not write are passed as null. Mode 1 must find the same positions again without
    // being shown the structure.
    addSparseMatricesCoo(ctx, 0, n, ma.nnz(), a.rows.data(), a.cols.data(), a.vals.data(), mb.nnz(), b.rows.data(),
                         b.cols.data(), b.vals.data(), count, r0.data(), c0.data(), nullptr);
    addSparseMatricesCoo(ctx, 1, n, ma.nnz(), a.rows.data(), a.cols.data(), a.vals.data(), mb.nnz(), b.rows.data(),
                         b.cols.data(), b.vals.data(), count, nullptr, nullptr, v1.data());
    addSparseMatricesCoo(ctx, 2, n, ma.nnz(), a.rows.data(), a.cols.data(), a.vals.data(), mb.nnz(), b.rows.data(),
                         b.cols.data(), b.vals.data(), count, r2.data(), c2.data(), v2.data());
    for (size_t p = 0; p < layout.size(); ++p) {
      EXPECT_EQ(r0[p], layout[p].first);
      EXPECT_EQ(c0[p], layout[p].second);
      const double want = ma.at(layout[p].first, layout[p].second) + mb.at(layout[p].first, layout[p].second);
      // Both matrices can hold repeated entries, and the order of adding them may differ from the
      // dense sum, so closeness is enough here. Modes 1 and 2 are compared bit for bit below.
      EXPECT_NEAR(v1[p], want, 1e-13);
    }
    EXPECT_EQ(r0, r2);
    EXPECT_EQ(c0, c2);
    EXPECT_TRUE(sameBits(v1, v2));
    // The arrays have one slot more than count, and it must still hold its -7: the functions may
    // not write past the count they were given.
    EXPECT_EQ(r0.back(), -7);
    EXPECT_EQ(v1.back(), -7);

    // Compressed rows: the same columns and values, row pointers at the row boundaries.
    std::vector<int64_t> ptr(static_cast<size_t>(n) + 1, -7), cols(c, -7);
    std::vector<double> vals(c, -7);
    addSparseMatricesCsr(ctx, 2, n, ma.nnz(), a.rows.data(), a.cols.data(), a.vals.data(), mb.nnz(), b.rows.data(),
                         b.cols.data(), b.vals.data(), count, ptr.data(), cols.data(), vals.data());
    EXPECT_EQ(ptr[0], 0);
    EXPECT_EQ(ptr[static_cast<size_t>(n)], count);
    for (size_t p = 0; p < layout.size(); ++p) {
      EXPECT_EQ(cols[p], c0[p]);
      // Position p must lie from the pointer of its row up to, but not including, the pointer of
      // the next row. Together with the ends at 0 and count, this ties the pointers to the
      // coordinate rows.
      EXPECT_GE(static_cast<int64_t>(p), ptr[static_cast<size_t>(r0[p])]);
      EXPECT_LT(static_cast<int64_t>(p), ptr[static_cast<size_t>(r0[p]) + 1]);
    }
    EXPECT_TRUE(sameBits(std::vector<double>(vals.begin(), vals.end() - 1), std::vector<double>(v1.begin(), v1.end() - 1)));
  }
}

// Row 0 merges to columns 2, 0, 3, row 2 keeps 4, and row 3 folds its repeat into one entry: 3 + 1
// + 1 = 5. Column 0 of row 0 gets 2 + 10 = 12 and row 3 gets 3 + 4 = 7. Rows 1 and 4 are empty and
// show up as repeated row pointers, the last two being 5, 5.
TEST_F(SparseSums, MergesRepeatedColumnsAndKeepsEmptyRowsEmpty) {
  // A: row 0 {2, 0}, row 3 {1, 1 (repeat)}; B: row 0 {0, 3}, row 2 {4}.
  Coo32 a = {{0, 0, 3, 3}, {2, 0, 1, 1}, {1.0, 2.0, 3.0, 4.0}};
  Coo32 b = {{0, 0, 2}, {0, 3, 4}, {10.0, 20.0, 30.0}};
  int64_t count = 0;
  countSparseSumNnz(ctx, 5, 4, a.rows.data(), a.cols.data(), 3, b.rows.data(), b.cols.data(), &count);
  EXPECT_EQ(count, 5);
  std::vector<int64_t> ptr(6), cols(5);
  std::vector<double> vals(5);
  addSparseMatricesCsr(ctx, 2, 5, 4, a.rows.data(), a.cols.data(), a.vals.data(), 3, b.rows.data(), b.cols.data(),
                       b.vals.data(), count, ptr.data(), cols.data(), vals.data());
  EXPECT_EQ(ptr, std::vector<int64_t>({0, 3, 3, 4, 5, 5}));
  EXPECT_EQ(cols, std::vector<int64_t>({2, 0, 3, 4, 1}));
  EXPECT_EQ(vals, std::vector<double>({1.0, 12.0, 20.0, 30.0, 7.0}));
}

// Brute force: the pairs (j, i), j <= i, of columns that share a row of A, and the dense AᵀA.
struct AtaOracle {
  // Membership depends on stored entries, not on their values, so a pair stays in the pattern even
  // when its sum cancels to zero.
  std::set<std::pair<int, int>> pattern;
  std::vector<double> dense;  // ncols x ncols
};

// The pattern comes from the stored entries and the values from the dense form, so repeated
// entries give one pair but are summed. Only the upper half of dense is filled; the lower half
// stays zero.
AtaOracle ataOracle(const RandomSparse &m) {
  AtaOracle o;
  const int n = m.ncols;
  // The cast makes the product 64-bit before it is formed, which keeps n * n from overflowing an
  // int.
  o.dense.assign(static_cast<size_t>(n) * n, 0.0);
  for (int r = 0; r < m.nrows; ++r)
    for (int64_t p = m.rowPtr[static_cast<size_t>(r)]; p < m.rowPtr[static_cast<size_t>(r) + 1]; ++p)
      for (int64_t q = m.rowPtr[static_cast<size_t>(r)]; q < m.rowPtr[static_cast<size_t>(r) + 1]; ++q) {
        // Each pair of entries in a row is visited in both orders, and j <= i keeps the one in the
        // upper triangle. Rows with unordered columns are therefore covered too, and p equal to q
        // gives the diagonal. A row with columns 0 and 2 yields (0, 0), (0, 2) and (2, 2).
        int j = static_cast<int>(m.cols[static_cast<size_t>(p)]), i = static_cast<int>(m.cols[static_cast<size_t>(q)]);
        if (j <= i) o.pattern.insert({j, i});
      }
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) {
      // The sum is kept in long double and rounded once at the end, so that the oracle adds as
      // little rounding error as it can to the comparison.
      long double s = 0;
      for (int r = 0; r < m.nrows; ++r) s += static_cast<long double>(m.at(r, j)) * m.at(r, i);
      o.dense[static_cast<size_t>(j) * n + i] = static_cast<double>(s);
    }
  return o;
}

// The smallest case with a gap: the single row {3, 0, 5} gives 3 * 3 = 9, 3 * 5 = 15 and 5 * 5 =
// 25. The structure pass fills rows and columns, and the value pass fills only v, in the same
// order. With the values -1 and 4 the same three places become 1, -4 and 16.
TEST_F(SparseSums, OneRowWithColumnsZeroAndTwoGivesThreeEntries) {
  std::vector<int64_t> rowPtr = {0, 2}, cols = {0, 2};
  std::vector<double> vals = {3.0, 5.0};
  int64_t count = -1;
  ASSERT_EQ(countATAnnz(ctx, 1, 3, 2, rowPtr.data(), nullptr, cols.data(), &count), 0);
  ASSERT_EQ(count, 3);
  std::vector<int32_t> r(3), c(3);
  std::vector<double> v(3);
  ASSERT_EQ(formATA(ctx, 0, 1, 3, 2, vals.data(), rowPtr.data(), nullptr, cols.data(), nullptr, count, r.data(),
                    c.data(), nullptr),
            0);
  EXPECT_EQ(r, std::vector<int32_t>({0, 0, 2}));
  EXPECT_EQ(c, std::vector<int32_t>({0, 2, 2}));
  // Column 1 is empty: no entry (1, 1).
  ASSERT_EQ(formATA(ctx, 1, 1, 3, 2, vals.data(), rowPtr.data(), nullptr, cols.data(), nullptr, count, nullptr,
                    nullptr, v.data()),
            0);
  EXPECT_EQ(v, std::vector<double>({9.0, 15.0, 25.0}));
  // New values land at the positions of the structure pass.
  vals = {-1.0, 4.0};
  ASSERT_EQ(formATA(ctx, 1, 1, 3, 2, vals.data(), rowPtr.data(), nullptr, cols.data(), nullptr, count, nullptr,
                    nullptr, v.data()),
            0);
  EXPECT_EQ(v, std::vector<double>({1.0, -4.0, 16.0}));
}

TEST_F(SparseSums, RandomAtaPassesAgreeWithBruteForce) {
  std::mt19937 rng(77);
  for (const SparseShape &s : sparseShapes()) {
    SCOPED_TRACE(s.name);
    RandomSparse m = randomSparse(s, rng);
    AtaOracle o = ataOracle(m);
    int64_t count = -1;
    ASSERT_EQ(countATAnnz(ctx, s.nrows, s.ncols, m.nnz(), m.rowPtr.data(), nullptr, m.cols.data(), &count), 0);
    ASSERT_EQ(count, static_cast<int64_t>(o.pattern.size()));
    // Without entries there is nothing for the structure and value passes to fill, so the shape
    // ends with its count checked.
    if (count == 0) continue;
    const size_t c = static_cast<size_t>(count);
    std::vector<int32_t> r(c), cl(c);
    std::vector<double> v(c);
    ASSERT_EQ(formATA(ctx, 0, s.nrows, s.ncols, m.nnz(), m.vals.data(), m.rowPtr.data(), nullptr, m.cols.data(),
                      nullptr, count, r.data(), cl.data(), nullptr),
              0);
    // The set drops repeats. Since count already equals the pattern's size, a repeated entry would
    // leave the set smaller than the pattern and be noticed.
    std::set<std::pair<int, int>> got;
    for (size_t p = 0; p < c; ++p) {
      got.insert({r[p], cl[p]});
      if (p > 0) {
        EXPECT_LE(r[p - 1], r[p]);  // rows in order
      }
    }
    EXPECT_EQ(got, o.pattern);  // no repeats, nothing missing

    // Value passes at new values, twice: each lands at the structure's positions.
    for (int round = 0; round < 2; ++round) {
      for (auto &x : m.vals) x = std::uniform_real_distribution<double>(-3, 3)(rng);
      // The rebuild below adds, so that repeated entries sum up; the old values must be cleared
      // first. Without this step the oracle's dense values would belong to the previous round.
      std::fill(m.dense.begin(), m.dense.end(), 0.0);
      for (size_t k = 0; k < m.vals.size(); ++k)
        m.dense[static_cast<size_t>(m.rows[k]) * s.ncols + static_cast<size_t>(m.cols[k])] += m.vals[k];
      AtaOracle now = ataOracle(m);
      // The value pass gets no rows or columns, so r and cl from the structure pass are what tells
      // where each v[p] belongs. They stay valid because only the values have changed.
      ASSERT_EQ(formATA(ctx, 1, s.nrows, s.ncols, m.nnz(), m.vals.data(), m.rowPtr.data(), nullptr, m.cols.data(),
                        nullptr, count, nullptr, nullptr, v.data()),
                0);
      for (size_t p = 0; p < c; ++p)
        EXPECT_NEAR(v[p], now.dense[static_cast<size_t>(r[p]) * s.ncols + static_cast<size_t>(cl[p])], 1e-12)
            << r[p] << "," << cl[p];
    }
  }
}

// This matrix has three entries in its upper triangle, but the call claims 2. The mismatch must be
// answered with -1, and the -1 fill shows that neither array was touched, not even in its first
// two slots.
TEST_F(SparseSums, AtaOfAnotherSizeThanTheCountWritesNothing) {
  std::vector<int64_t> rowPtr = {0, 2}, cols = {0, 2};
  std::vector<double> vals = {3.0, 5.0};
  std::vector<int32_t> r(3, -1), c(3, -1);
  EXPECT_EQ(formATA(ctx, 0, 1, 3, 2, vals.data(), rowPtr.data(), nullptr, cols.data(), nullptr, 2, r.data(), c.data(),
                    nullptr),
            -1);
  EXPECT_EQ(r, std::vector<int32_t>(3, -1));
  EXPECT_EQ(c, std::vector<int32_t>(3, -1));
}

// The three calls lack columns, entries and rows in turn. Each succeeds with status 0, and count
// must be set to 0 and not left at 5. The counters stay at 0 despite debug 1, so an empty product
// is not profiled.
TEST_F(SparseSums, AtaWithoutRowsColumnsOrEntriesIsEmpty) {
  ctx->debug = 1;
  std::vector<int64_t> rowPtr = {0, 0}, cols = {0};
  int64_t count = 5;
  EXPECT_EQ(countATAnnz(ctx, 1, 0, 0, rowPtr.data(), nullptr, cols.data(), &count), 0);
  EXPECT_EQ(count, 0);
  count = 5;
  EXPECT_EQ(countATAnnz(ctx, 1, 3, 0, rowPtr.data(), nullptr, cols.data(), &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(formATA(ctx, 0, 0, 3, 0, nullptr, rowPtr.data(), nullptr, cols.data(), nullptr, 0, nullptr, nullptr,
                    nullptr),
            0);
  EXPECT_EQ(ctx->ataCountCount, 0);
  EXPECT_EQ(ctx->ataProductCount, 0);
}

// Out of memory inside the platform's product gives status 1 with its debug line, and never
// leaves memory behind (checked under AddressSanitizer); every k below the first success fails.
TEST_F(SparseSums, AtaOutOfMemoryGivesStatusOneAtEveryAllocation) {
  std::mt19937 rng(4);
  RandomSparse m = randomSparse(sparseShapes()[9], rng);
  int64_t count = 0;
  // The true count is taken before any failure is injected. It sizes the arrays for the structure
  // pass and is what the first successful count is compared with.
  ASSERT_EQ(countATAnnz(ctx, m.nrows, m.ncols, m.nnz(), m.rowPtr.data(), nullptr, m.cols.data(), &count), 0);
  std::vector<int32_t> r(static_cast<size_t>(count)), c(static_cast<size_t>(count));
  ctx->debug = 1;
  // Pass 0 tests the counting call and pass 1 the structure call, each from k = 1 again.
  for (int pass = 0; pass < 2; ++pass) {
    bool succeeded = false;
    // k moves the failure one allocation further each time, until the call makes fewer than k
    // allocations and succeeds. The bound of 60 only ends the search; reaching it leaves succeeded
    // false and fails the test.
    for (int k = 1; k < 60 && !succeeded; ++k) {
      out.clear();
      platformSparseFailAllocAt(k);
      int64_t got = -1;
      int st = pass == 0 ? countATAnnz(ctx, m.nrows, m.ncols, m.nnz(), m.rowPtr.data(), nullptr, m.cols.data(), &got)
                         : formATA(ctx, 0, m.nrows, m.ncols, m.nnz(), m.vals.data(), m.rowPtr.data(), nullptr,
                                   m.cols.data(), nullptr, count, r.data(), c.data(), nullptr);
      // Injection is switched off before any check, so that nothing after the call can run into
      // it.
      platformSparseFailAllocAt(0);
      ASSERT_TRUE(st == 0 || st == 1) << "k " << k << " status " << st;
      if (st == 0) {
        succeeded = true;
        if (pass == 0) {
          EXPECT_EQ(got, count);
        }
        // The loop condition sees succeeded and ends the search here, so the message checks below
        // apply to failed calls only.
        continue;
      }
      if (pass == 0) {
        EXPECT_EQ(got, -1);  // no count after a failure
      }
      // The first allocation belongs to creating the handle and the later ones to the product, so
      // k = 1 expects the create message and a larger k the product's. The two passes have texts
      // of their own.
      const char *create = pass == 0 ? " ERROR: mkl_sparse_d_create_csr A (nnz)\n"
                                     : " ERROR: mkl_sparse_d_create_csr A (multiply)\n";
      const char *product = pass == 0 ? " ERROR: mkl_sparse_syrk\n" : " ERROR: mkl_sparse_syrk (2) alloc failed\n";
      EXPECT_EQ(out, k == 1 ? create : product) << "k " << k;
    }
    EXPECT_TRUE(succeeded);
  }
}

TEST_F(SparseSums, AtaProfilingUsesItsOwnSlotsAndCounters) {
  std::vector<int64_t> rowPtr = {0, 2}, cols = {0, 2};
  std::vector<double> vals = {3.0, 5.0}, v(3);
  int64_t count = 0;
  ctx->debug = 1;
  countATAnnz(ctx, 1, 3, 2, rowPtr.data(), nullptr, cols.data(), &count);
  // Two value passes run without a structure pass before them: mode 1 needs only the right count.
  // Each adds one to the product counter, while the counting call has a counter of its own, and
  // the vector products' counters stay at zero.
  formATA(ctx, 1, 1, 3, 2, vals.data(), rowPtr.data(), nullptr, cols.data(), nullptr, count, nullptr, nullptr,
          v.data());
  formATA(ctx, 1, 1, 3, 2, vals.data(), rowPtr.data(), nullptr, cols.data(), nullptr, count, nullptr, nullptr,
          v.data());
  EXPECT_EQ(ctx->ataCountCount, 1);
  EXPECT_EQ(ctx->ataProductCount, 2);
  EXPECT_EQ(ctx->avProductCount + ctx->atvProductCount + ctx->hvProductCount, 0);
}

}  // namespace

namespace {

// The column-based AᵀA: the brute-force pattern plus every diagonal, values of the dense AᵀA,
// and the merge-based structure listing the same entries in the same order.
TEST_F(SparseSums, ColumnBasedAtaGivesEveryColumnItsDiagonal) {
  std::mt19937 rng(12);
  for (const SparseShape &s : sparseShapes()) {
    SCOPED_TRACE(s.name);
    RandomSparse m = randomSparse(s, rng);
    // A by columns, rows ascending within each column (duplicates kept).
    std::vector<int64_t> colPtr(static_cast<size_t>(s.ncols) + 1, 0);
    // Counting into slot c + 1 lets the running sum of the next line turn counts into column
    // starts. Columns {0, 2, 2} of three give {0, 1, 0, 2} and then {0, 1, 1, 3}, where column 1
    // is empty.
    for (int64_t c : m.cols) ++colPtr[static_cast<size_t>(c) + 1];
    for (int j = 0; j < s.ncols; ++j) colPtr[static_cast<size_t>(j) + 1] += colPtr[static_cast<size_t>(j)];
    // next holds the write position of each column and moves on as entries are placed. It is a
    // copy because colPtr must keep the starts for the calls below.
    std::vector<int64_t> next(colPtr);
    std::vector<int32_t> rowIdx(m.vals.size());
    std::vector<double> vals(m.vals.size());
    for (size_t k = 0; k < m.vals.size(); ++k) {  // entries come in row order
      const int64_t q = next[static_cast<size_t>(m.cols[k])]++;
      rowIdx[static_cast<size_t>(q)] = static_cast<int32_t>(m.rows[k]);
      vals[static_cast<size_t>(q)] = m.vals[k];
    }
    AtaOracle o = ataOracle(m);
    // Here even a column without entries has its diagonal, unlike in formATA, where an empty
    // column gives no entry. The set ignores the diagonals that are already present.
    for (int j = 0; j < s.ncols; ++j) o.pattern.insert({j, j});
    int64_t count = -1;
    countATAnnzMerge(ctx, s.nrows, s.ncols, colPtr.data(), rowIdx.data(), &count);
    ASSERT_EQ(count, static_cast<int64_t>(o.pattern.size()));
    const size_t c = static_cast<size_t>(count);
    // r and cl take the structure of formATAInternal, rm and cm that of the merge. The -1 fill is
    // no valid index, so a slot left unwritten shows up in the comparisons.
    std::vector<int32_t> r(c, -1), cl(c, -1), rm(c, -1), cm(c, -1);
    std::vector<double> v(c, 9.0);
    formATAInternal(ctx, 0, s.nrows, s.ncols, m.nnz(), vals.data(), rowIdx.data(), colPtr.data(), count, r.data(),
                    cl.data(), nullptr);
    formATAInternal(ctx, 1, s.nrows, s.ncols, m.nnz(), vals.data(), rowIdx.data(), colPtr.data(), count, nullptr,
                    nullptr, v.data());
    formATAStructureMerge(ctx, s.nrows, s.ncols, colPtr.data(), rowIdx.data(), count, rm.data(), cm.data());
    std::set<std::pair<int, int>> got;
    for (size_t p = 0; p < c; ++p) {
      got.insert({r[p], cl[p]});
      // A change of row number marks the start of a row; the test for p == 0 comes first so that
      // r[p - 1] is not read before the array.
      if (p == 0 || r[p] != r[p - 1]) {
        EXPECT_EQ(cl[p], r[p]);  // each row starts with its diagonal
        EXPECT_EQ(cm[p], rm[p]);
      }
      EXPECT_EQ(rm[p], r[p]);
      EXPECT_NEAR(v[p], o.dense[static_cast<size_t>(r[p]) * s.ncols + static_cast<size_t>(cl[p])], 1e-12);
    }
    EXPECT_EQ(got, o.pattern);
    std::set<std::pair<int, int>> merged;
    // Rows were compared place by place above. Of the merge's columns only the diagonal is held to
    // its place, and the rest are compared as a set.
    for (size_t p = 0; p < c; ++p) merged.insert({rm[p], cm[p]});
    EXPECT_EQ(merged, o.pattern);
  }
}

}  // namespace

namespace {

// Large enough for the threaded column lists and row ranges: every thread count gives the same
// entries in the same order and the same bits.
TEST_F(SparseSums, ThreadedAtaMatchesOneThreadExactly) {
  std::mt19937 rng(99);
  const int saved = omp_get_max_threads();
  for (bool shuffled : {false, true}) {
    // 60000 x 20000, about 6 entries a row, columns 2, 11, 20, ... empty; shuffled rows with
    // some repeated columns.
    struct {
      int nrows = 60000, ncols = 20000;
    } s;
    // Only the sizes and the compressed-row arrays are filled. A dense form of this size would
    // need 1.2 billion values, so the run with one thread serves as the reference in place of an
    // oracle.
    RandomSparse m;
    m.nrows = s.nrows;
    m.ncols = s.ncols;
    m.rowPtr.push_back(0);
    // Row lengths from 0 to 12 average 6, which gives about 360,000 entries for 60,000 rows,
    // enough for the bound checked below.
    std::uniform_int_distribution<int> len(0, 12), col(0, s.ncols - 1);
    std::uniform_real_distribution<double> val(-1, 1);
    for (int i = 0; i < s.nrows; ++i) {
      std::vector<int64_t> row;
      for (int k = len(rng); k > 0; --k) {
        int j = col(rng);
        // Moving these picks one column up keeps columns 2, 11, 20 and so on empty. The last such
        // column is 19991, so the result stays below 20000.
        if (j % 9 == 2) ++j;
        row.push_back(j);
        // k counts down, so k == 1 is the last pick of the row. Each nonempty row whose number is
        // a multiple of 7 ends with the same column twice.
        if (shuffled && k == 1 && i % 7 == 0) row.push_back(j);  // a repeated column
      }
      if (!shuffled) {  // strictly ascending rows: the walk from each entry on
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
      }
      for (int64_t j : row) {
        m.cols.push_back(j);
        m.vals.push_back(val(rng));
      }
      m.rowPtr.push_back(static_cast<int64_t>(m.cols.size()));
    }
    ASSERT_GT(m.nnz(), 300000);
    std::vector<int32_t> r1, c1;
    std::vector<double> v1;
    // The count of 1 has to come first, because its results are stored in r1, c1 and v1 and the
    // later rounds are compared with them.
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, shuffled " + std::to_string(shuffled));
      omp_set_num_threads(threads);
      int64_t count = 0;
      ASSERT_EQ(countATAnnz(ctx, s.nrows, s.ncols, m.nnz(), m.rowPtr.data(), nullptr, m.cols.data(), &count), 0);
      std::vector<int32_t> r(static_cast<size_t>(count)), c(static_cast<size_t>(count));
      std::vector<double> v(static_cast<size_t>(count));
      ASSERT_EQ(formATA(ctx, 0, s.nrows, s.ncols, m.nnz(), m.vals.data(), m.rowPtr.data(), nullptr, m.cols.data(),
                        nullptr, count, r.data(), c.data(), nullptr),
                0);
      ASSERT_EQ(formATA(ctx, 1, s.nrows, s.ncols, m.nnz(), m.vals.data(), m.rowPtr.data(), nullptr, m.cols.data(),
                        nullptr, count, nullptr, nullptr, v.data()),
                0);
      if (threads == 1) {
        r1 = r;
        c1 = c;
        v1 = v;
      } else {
        EXPECT_EQ(r, r1);
        EXPECT_EQ(c, c1);
        EXPECT_TRUE(sameBits(v, v1));
      }
    }
    // A column out of range is refused on every path.
    std::vector<int64_t> badCols(m.cols);
    // 20000 is the first column past the end. It sits in the middle of the entries, away from the
    // first and last rows, and must be found with one thread and with eight. The call then returns
    // -1 and leaves count at -5.
    badCols[badCols.size() / 2] = s.ncols;
    for (int threads : {1, 8}) {
      omp_set_num_threads(threads);
      int64_t count = -5;
      EXPECT_EQ(countATAnnz(ctx, s.nrows, s.ncols, m.nnz(), m.rowPtr.data(), nullptr, badCols.data(), &count), -1);
      EXPECT_EQ(count, -5);
    }
  }
  omp_set_num_threads(saved);
}

}  // namespace
