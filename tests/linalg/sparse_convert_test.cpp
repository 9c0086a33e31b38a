// Coordinate-to-compressed-row conversion and the per-row sums and norms.
#include <cmath>

#include "linalg/sparse.h"
#include "linalg_test_util.h"
#include "sparse_test_util.h"

using namespace qbtest;

namespace {

class SparseConvert : public LinalgTest {};

// Zero is a legitimate entry count, so count starts at -1 and a conversion that fails to write it
// can be told from an empty one.
struct Csr {
  std::vector<int64_t> rowPtr, perm;
  std::vector<int32_t> cols;
  int64_t count = -1;
};

Csr convert(QBX_context *ctx, int sort, int dup, int nrows, int ncols, const std::vector<int64_t> &rows,
            const std::vector<int64_t> &cols) {
  Csr c;
  // One pointer per row plus a final one that closes the last row. The -9 fill in all three arrays
  // is no valid pointer, column or entry index, so a slot the conversion leaves unwritten shows up
  // in the comparisons.
  c.rowPtr.assign(static_cast<size_t>(nrows) + 1, -9);
  c.cols.assign(rows.size(), -9);
  c.perm.assign(rows.size(), -9);
  convertCooToCsr(ctx, sort, dup, nrows, ncols, static_cast<int64_t>(rows.size()), rows.data(), cols.data(), &c.count,
                  c.rowPtr.data(), c.cols.data(), c.perm.data());
  return c;
}

TEST_F(SparseConvert, UnsortedRowIsSortedWithItsPermutation) {
  // Row 1 holds columns 1, 3, 2 (input entries 1, 2, 4); row 0 holds column 0 (entry 3).
  std::vector<int64_t> rows = {1, 1, 2, 0, 1}, cols = {1, 3, 0, 0, 2};
  Csr c = convert(ctx, 1, 0, 3, 4, rows, cols);
  EXPECT_EQ(c.count, 5);
  EXPECT_EQ(c.rowPtr, std::vector<int64_t>({0, 1, 4, 5}));
  EXPECT_EQ(c.cols, std::vector<int32_t>({0, 1, 2, 3, 0}));
  // perm counts input entries from 0. Row 1 fills positions 1 to 3 with columns 1, 3, 2 from
  // entries 0, 1 and 4; sorting moves column 2 ahead of 3, so those positions read 0, 4, 1.
  EXPECT_EQ(c.perm, std::vector<int64_t>({3, 0, 4, 1, 2}));
  // Unsorted conversion keeps the input order within each row.
  Csr u = convert(ctx, 0, 0, 3, 4, rows, cols);
  EXPECT_EQ(u.cols, std::vector<int32_t>({0, 1, 3, 2, 0}));
  EXPECT_EQ(u.perm, std::vector<int64_t>({3, 0, 1, 4, 2}));
  EXPECT_EQ(out, "");
}

TEST_F(SparseConvert, SortedInputGivesTheIdentityPermutation) {
  std::vector<int64_t> rows = {0, 0, 2, 2, 2}, cols = {1, 4, 0, 2, 3};
  Csr c = convert(ctx, 1, 1, 4, 5, rows, cols);
  EXPECT_EQ(c.perm, std::vector<int64_t>({0, 1, 2, 3, 4}));
  // An empty row starts and ends at the same pointer: row 1 runs from 2 to 2, and the trailing row
  // 3 from 5 to 5.
  EXPECT_EQ(c.rowPtr, std::vector<int64_t>({0, 2, 2, 5, 5}));  // empty rows 1 and 3
  EXPECT_EQ(out, "");
}

TEST_F(SparseConvert, DuplicatesStayAdjacentInInputOrderAndAreReportedOnce) {
  std::vector<int64_t> rows = {0, 0, 0}, cols = {2, 1, 2};
  Csr c = convert(ctx, 1, 1, 1, 3, rows, cols);
  // Duplicates are not merged, so both entries at row 0, column 2 still count.
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(c.cols, std::vector<int32_t>({1, 2, 2}));
  EXPECT_EQ(c.perm, std::vector<int64_t>({1, 0, 2}));
  EXPECT_EQ(out, "TBD: Handle Duplicate entry!\n");
  // The earlier message would otherwise still be in out and fail the check after the second call.
  out.clear();
  convert(ctx, 1, 0, 1, 3, rows, cols);  // no check asked: nothing printed
  EXPECT_EQ(out, "");
}

TEST_F(SparseConvert, NoEntriesGivesZeroRowPointers) {
  Csr c = convert(ctx, 1, 1, 3, 2, {}, {});
  EXPECT_EQ(c.count, 0);
  // With no entries the pointers must still be written: the four -9 fillers, one for each of three
  // rows plus the end, have to become 0.
  EXPECT_EQ(c.rowPtr, std::vector<int64_t>({0, 0, 0, 0}));
}

// Rows far longer than the number of columns (many repeats of few columns), short and long rows
// that need sorting, and every random shape: the output is a stable sort of each row by column
// and perm maps every position back to its input entry.
TEST_F(SparseConvert, RandomListsConvertToStablySortedRows) {
  std::mt19937 rng(8);
  // The second shape has a single column, so order inside its rows rests on input order alone; the
  // last has no entries at all.
  struct Case {
    int nrows, ncols;
    int64_t nnz;
  } cases[] = {{1, 2, 40}, {3, 1, 25}, {5, 200, 30}, {50, 40, 900}, {200, 3000, 2500}, {7, 7, 0}};
  for (const Case &k : cases) {
    for (int shuffleRows = 0; shuffleRows < 2; ++shuffleRows) {
      SCOPED_TRACE(std::to_string(k.nrows) + "x" + std::to_string(k.ncols));
      std::vector<int64_t> rows, cols;
      // Both bounds of this distribution are inclusive, hence the -1.
      std::uniform_int_distribution<int> R(0, k.nrows - 1), C(0, k.ncols - 1);
      for (int64_t e = 0; e < k.nnz; ++e) {
        rows.push_back(R(rng));
        cols.push_back(C(rng));
      }
      if (!shuffleRows) {  // row-major input with shuffled columns
        std::vector<size_t> idx(rows.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        // Stability keeps the random column order inside each row, so rows arrive grouped while
        // their columns still need sorting.
        std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return rows[a] < rows[b]; });
        std::vector<int64_t> r2, c2;
        for (size_t i : idx) {
          r2.push_back(rows[i]);
          c2.push_back(cols[i]);
        }
        rows.swap(r2);
        cols.swap(c2);
      }
      // The duplicate check stays off because random lists repeat positions freely.
      Csr c = convert(ctx, 1, 0, k.nrows, k.ncols, rows, cols);
      ASSERT_EQ(c.count, k.nnz);
      // Counts how often perm names each input entry. One hit apiece at the end proves that no
      // entry was lost or used twice.
      std::vector<int> seen(rows.size(), 0);
      EXPECT_EQ(c.rowPtr[0], 0);
      EXPECT_EQ(c.rowPtr[static_cast<size_t>(k.nrows)], k.nnz);
      for (int r = 0; r < k.nrows; ++r) {
        for (int64_t p = c.rowPtr[static_cast<size_t>(r)]; p < c.rowPtr[static_cast<size_t>(r) + 1]; ++p) {
          const int64_t src = c.perm[static_cast<size_t>(p)];
          // These are assertions, not expectations, because src indexes seen, rows and cols just
          // below; a bad value must end the test first.
          ASSERT_GE(src, 0);
          ASSERT_LT(src, k.nnz);
          seen[static_cast<size_t>(src)]++;
          EXPECT_EQ(rows[static_cast<size_t>(src)], r);
          EXPECT_EQ(cols[static_cast<size_t>(src)], c.cols[static_cast<size_t>(p)]);
          // The first position of a row has no predecessor in that row, and comparing it with the
          // previous row's last column would be meaningless.
          if (p > c.rowPtr[static_cast<size_t>(r)]) {
            const size_t q = static_cast<size_t>(p) - 1;
            EXPECT_LE(c.cols[q], c.cols[static_cast<size_t>(p)]);
            if (c.cols[q] == c.cols[static_cast<size_t>(p)]) {
              EXPECT_LT(c.perm[q], src);  // equal columns in input order
            }
          }
        }
      }
      for (int s : seen) EXPECT_EQ(s, 1);
    }
  }
}

TEST_F(SparseConvert, SortWorkSpaceFailureLeavesNothingBehind) {
  // Descending columns make sure the row really needs sorting. The output arrays are sized by
  // hand, outside the protected call.
  std::vector<int64_t> rows = {0, 0, 0}, cols = {2, 1, 0};
  Csr c;
  c.rowPtr.resize(2);
  c.cols.resize(3);
  c.perm.resize(3);
  setAllocFailAt(ctx, 1);
  int rc = runProtected(ctx, [&] {
    convertCooToCsr(ctx, 1, 0, 1, 3, 3, rows.data(), cols.data(), &c.count, c.rowPtr.data(), c.cols.data(),
                    c.perm.data());
    // Reached only if the conversion returns normally, in which case rc is 0 and the check below
    // fails.
    return 0;
  });
  setAllocFailAt(ctx, 0);
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
}

TEST_F(SparseConvert, AbsoluteSumsAndNormsPerIndex) {
  std::vector<double> vals = {3.0, -4.0, 1.0, -2.0};
  std::vector<int32_t> idx1 = {1, 1, 3, 3};  // 1-based
  // The 9.0 fill shows that results replace old contents instead of adding to them, and that index
  // 2, which has no entries, is set to 0.
  std::vector<double> sums(3, 9.0);
  computeCooAbsSums(ctx, 3, 4, vals.data(), idx1.data(), 0, sums.data());
  EXPECT_EQ(sums, std::vector<double>({7.0, 0.0, 3.0}));
  std::vector<double> norms(3, 9.0);
  computeCooNorms(ctx, 1, 3, 4, vals.data(), idx1.data(), 0, norms.data());
  // Exact comparison works because the squares add up without rounding: 9 + 16 = 25 and 1 + 4 = 5.
  EXPECT_EQ(norms, std::vector<double>({5.0, 0.0, std::sqrt(5.0)}));
  std::vector<int32_t> idx0 = {0, 0, 2, 2};
  // The second argument is the index base, so base 0 with indices 0 and 2 must give the same norms
  // as base 1 with 1 and 3.
  computeCooNorms(ctx, 0, 3, 4, vals.data(), idx0.data(), 0, norms.data());
  EXPECT_EQ(norms, std::vector<double>({5.0, 0.0, std::sqrt(5.0)}));
  std::vector<double> untouched(2, 9.0);
  // A dimension of 0 must win over the four entries still passed in: nothing may be written,
  // though their indices are in range for a larger result.
  computeCooNorms(ctx, 0, 0, 4, vals.data(), idx0.data(), 0, untouched.data());
  computeCooAbsSums(ctx, 0, 4, vals.data(), idx1.data(), 0, untouched.data());
  EXPECT_EQ(untouched, std::vector<double>(2, 9.0));
}

}  // namespace
