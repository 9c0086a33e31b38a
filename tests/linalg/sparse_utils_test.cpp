// The sparse utilities: column and one-pass conversions, triangles, symmetric expansion, printed
// and dumped matrices, rotations.
#include <clocale>
#include <fstream>
#include <sstream>

#include "linalg/sparse.h"
#include "linalg_test_util.h"
#include "sparse_test_util.h"

using namespace qbtest;

namespace {

// Checks the sparse helpers by exact comparison, with no tolerance: conversions are played off
// against each other, expansion against a dense copy, and the remaining helpers against results
// worked out by hand. Inputs are small literals or draws from a fixed seed, so a failure repeats.
// Printed text is read back from the fixture's out, while dumps go to files in the test binary
// directory and come back through readFile.
class SparseUtils : public LinalgTest {};

// Returns an empty string for a file that cannot be opened as well as for an empty one, so a
// comparison with "" does not tell the two apart.
std::string readFile(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The one-pass sorted conversion and the bucket-then-sort conversion are different algorithms
// for the same result: their position maps are inverse to each other.
TEST_F(SparseUtils, OnePassConversionsInvertTheSortedConversions) {
  std::mt19937 rng(2);
  for (int trial = 0; trial < 6; ++trial) {
    // Trial 0 is a 1x1 matrix with no entries, so the conversions also meet empty arrays; trial 5
    // is 36x26 with 200 draws.
    const int nrows = 1 + trial * 7, ncols = 1 + trial * 5;
    const int64_t nnz = trial * 40;
    std::uniform_int_distribution<int> R(0, nrows - 1), C(0, ncols - 1);
    std::vector<int64_t> r64, c64;
    std::vector<int32_t> r32, c32;
    // Each entry is stored in both index widths, because the two conversions under test are fed
    // 64-bit and 32-bit indices respectively. Positions may repeat, since nothing filters the
    // draws.
    for (int64_t e = 0; e < nnz; ++e) {
      r32.push_back(R(rng));
      c32.push_back(C(rng));
      r64.push_back(r32.back());
      c64.push_back(c32.back());
    }
    const size_t n = static_cast<size_t>(nnz);
    // by rows
    std::vector<int64_t> ptrA(static_cast<size_t>(nrows) + 1), perm(n), ptrB(ptrA.size()), pos(n);
    std::vector<int32_t> colsA(n), colsB(n);
    int64_t cA = 0, cB = 0;
    convertCooToCsr(ctx, 1, 0, nrows, ncols, nnz, r64.data(), c64.data(), &cA, ptrA.data(), colsA.data(), perm.data());
    convertCooToCsrSorted(ctx, 0, 0, nrows, ncols, nnz, r32.data(), c32.data(), &cB, ptrB.data(), colsB.data(),
                          pos.data());
    EXPECT_EQ(cA, cB);
    EXPECT_EQ(ptrA, ptrB);
    EXPECT_EQ(colsA, colsB);
    // perm maps a sorted position to its input entry and pos maps an input entry to its sorted
    // position. For repeated positions this holds only if both algorithms break ties the same way.
    for (size_t p = 0; p < n; ++p) EXPECT_EQ(pos[static_cast<size_t>(perm[p])], static_cast<int64_t>(p));
    // by columns
    std::vector<int64_t> cptrA(static_cast<size_t>(ncols) + 1), cperm(n), cptrB(cptrA.size()), cpos(n);
    std::vector<int32_t> rowsA(n), rowsB(n);
    convertCooToCsc(ctx, 1, 0, nrows, ncols, nnz, r64.data(), c64.data(), &cA, rowsA.data(), cptrA.data(),
                    cperm.data());
    convertCooToCscSorted(ctx, 0, 0, nrows, ncols, nnz, r32.data(), c32.data(), &cB, rowsB.data(), cptrB.data(),
                          cpos.data());
    EXPECT_EQ(cptrA, cptrB);
    EXPECT_EQ(rowsA, rowsB);
    // Beyond agreeing with each other, the column forms are checked against the input: the entry
    // behind each slot must lie in column c and in the row recorded there.
    for (int c = 0; c < ncols; ++c)
      for (int64_t p = cptrA[static_cast<size_t>(c)]; p < cptrA[static_cast<size_t>(c) + 1]; ++p) {
        EXPECT_EQ(c64[static_cast<size_t>(cperm[static_cast<size_t>(p)])], c);
        EXPECT_EQ(r64[static_cast<size_t>(cperm[static_cast<size_t>(p)])], rowsA[static_cast<size_t>(p)]);
        // Rows within a column must not decrease; equality is allowed because the same position
        // may have been drawn twice.
        if (p > cptrA[static_cast<size_t>(c)]) {
          EXPECT_LE(rowsA[static_cast<size_t>(p) - 1], rowsA[static_cast<size_t>(p)]);
        }
        EXPECT_EQ(cpos[static_cast<size_t>(cperm[static_cast<size_t>(p)])], p);
      }
  }
}

// Entries 0 and 3 are both (1,2). Both are kept in the result, and the repeat is only reported as
// text.
TEST_F(SparseUtils, OnePassConversionReportsDuplicatePositions) {
  std::vector<int32_t> rows = {1, 0, 1, 1}, cols = {2, 0, 0, 2};
  std::vector<int64_t> ptr(3), pos(4);
  std::vector<int32_t> c(4);
  int64_t count = 0;
  convertCooToCsrSorted(ctx, 0, 1, 2, 3, 4, rows.data(), cols.data(), &count, ptr.data(), c.data(), pos.data());
  EXPECT_EQ(c, std::vector<int32_t>({0, 0, 2, 2}));
  // Sorted order is (0,0), (1,0), (1,2), (1,2), so input entries 1, 2, 0, 3 land at 0, 1, 2, 3.
  // The equal pair keeps its input order and occupies slots 2 and 3, the numbers in the message.
  EXPECT_EQ(pos, std::vector<int64_t>({2, 0, 1, 3}));
  EXPECT_EQ(out, "TBD: Add handling for duplicate entries (2/3)\n");
}

TEST_F(SparseUtils, UpperTrianglesKeepTheDiagonal) {
  // 3x3: (0,0)=1 (1,0)=2 (0,2)=3 (2,2)=4 (2,1)=5 (1,1)=6
  std::vector<int64_t> rows = {0, 1, 0, 2, 2, 1}, cols = {0, 0, 2, 2, 1, 1};
  std::vector<double> vals = {1, 2, 3, 4, 5, 6}, v(6);
  std::vector<int32_t> r(6), c(6);
  int64_t count = 0;
  // Entries with row <= column survive in input order, not sorted: (1,0) and (2,1) drop out,
  // leaving values 1, 3, 4, 6. The outputs have room for all six entries, so only the first count
  // elements are compared.
  extractUpperTriangle(0, vals.data(), rows.data(), cols.data(), v.data(), r.data(), c.data(), 6, &count);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 4), std::vector<double>({1, 3, 4, 6}));
  EXPECT_EQ(std::vector<int32_t>(r.begin(), r.begin() + 4), std::vector<int32_t>({0, 0, 2, 1}));

  // The same matrix in 1-based compressed rows.
  std::vector<int64_t> ptr = {1, 3, 5, 7}, cl = {1, 3, 1, 2, 3, 2};
  std::vector<double> cv = {1, 3, 2, 6, 4, 5}, outV(6);
  std::vector<int64_t> outPtr(4);
  std::vector<int32_t> outCols(6);
  // The return value 5 equals the last output pointer, one more than the count of 4 because the
  // pointers are 1-based.
  EXPECT_EQ(extractUpperTriangleCsr(0, 3, 0, ptr.data(), cl.data(), outPtr.data(), outCols.data(), &count), 5);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(outPtr, std::vector<int64_t>({1, 3, 4, 5}));
  EXPECT_EQ(std::vector<int32_t>(outCols.begin(), outCols.begin() + 4), std::vector<int32_t>({1, 3, 2, 3}));
  // The value pass takes the input pattern again, not outPtr or outCols, so it has to select the
  // same entries in the same order as the pattern pass for outV to line up with outCols.
  extractUpperTriangleCsrValues(0, 3, 0, ptr.data(), cl.data(), cv.data(), outV.data());
  EXPECT_EQ(std::vector<double>(outV.begin(), outV.begin() + 4), std::vector<double>({1, 3, 6, 4}));
}

TEST_F(SparseUtils, SymmetricExpansionRebuildsTheFullMatrix) {
  std::mt19937 rng(6);
  RandomSparse m = randomSymmetricUpper(15, 0.3, 0.0, true, rng);
  const int n = 15;
  std::vector<int32_t> triCounts(n), cols32 = m.colsAs<int32_t>(0), fullCounts(n);
  for (int i = 0; i < n; ++i) triCounts[static_cast<size_t>(i)] = static_cast<int32_t>(m.rowPtr[i + 1] - m.rowPtr[i]);
  // Off-diagonal entries appear twice in the full matrix and the n diagonal ones once: 40 stored
  // entries would give 15 + 2 * 25 = 65 = 2 * 40 - 15. This needs every diagonal entry stored
  // exactly once, hence the duplicate rate of 0 above.
  const int64_t fullNnz = 2 * m.nnz() - n;
  std::vector<int64_t> fullPtr(n + 1);
  std::vector<int32_t> fullCols(static_cast<size_t>(fullNnz));
  std::vector<double> fullVals(static_cast<size_t>(fullNnz));
  // The pattern must come first, since the value pass reads the fullPtr filled here.
  expandSymmetricPattern(ctx, n, triCounts.data(), m.rowPtr.data(), cols32.data(), fullCounts.data(), fullPtr.data(),
                         fullCols.data());
  ASSERT_EQ(runProtected(ctx,
                         [&] {
                           expandSymmetricValues(ctx, n, m.rowPtr.data(), cols32.data(), m.vals.data(),
                                                 fullPtr.data(), fullVals.data());
                           return 0;
                         }),
            0);
  EXPECT_EQ(fullPtr[n], fullNnz);
  // Entries are added rather than assigned, so one written twice would show up as a wrong sum.
  // With one entry per cell no rounding occurs, and the exact comparison below is sound.
  std::vector<double> dense(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(fullCounts[static_cast<size_t>(i)], fullPtr[static_cast<size_t>(i) + 1] - fullPtr[static_cast<size_t>(i)]);
    for (int64_t p = fullPtr[static_cast<size_t>(i)]; p < fullPtr[static_cast<size_t>(i) + 1]; ++p)
      dense[static_cast<size_t>(i) * n + static_cast<size_t>(fullCols[static_cast<size_t>(p)])] +=
          fullVals[static_cast<size_t>(p)];
  }
  EXPECT_EQ(dense, m.dense);
}

TEST_F(SparseUtils, PrintedMatrices) {
  std::vector<int32_t> rows = {0, 2}, cols = {1, 0};
  std::vector<double> vals = {0.5, -2.25};
  printCooMatrix(ctx, 2, vals.data(), rows.data(), cols.data());
  const std::string rule = "========================================\n";
  EXPECT_EQ(out, rule + "row=0, col=1, val=0.500000\n" + "row=2, col=0, val=-2.250000\n" + rule);
  // The captured text accumulates over calls, so it is emptied before the next print.
  out.clear();
  std::vector<double> d = {1, 2, 3, 4, 5, 6};
  // The first number is the total count of values and the second the row length: 6 values at 3 per
  // row print two lines.
  printDenseMatrix(ctx, 6, 3, d.data());
  EXPECT_EQ(out, rule + "1.000000 2.000000 3.000000 \n4.000000 5.000000 6.000000 \n" + rule);
}

// Dumps print 0-based indices from 1-based storage, numbers in the C locale whatever the host
// set, and nothing for a base other than 0 or 1.
TEST_F(SparseUtils, DumpedMatricesAndVectors) {
  const char *saved = setlocale(LC_ALL, nullptr);
  // The string is copied because a later setlocale call may overwrite the one returned.
  std::string savedLocale = saved != nullptr ? saved : "C";
  setlocale(LC_ALL, "de_DE.UTF-8");  // a comma locale when installed; the dumps must not care
  // 2x3 matrix [[1.5, 0, 2], [0, 0, -1]] in 1-based compressed rows and columns.
  std::vector<double> vals = {1.5, 2.0, -1.0};
  std::vector<int32_t> rowPtr = {1, 3, 4}, cols = {1, 3, 3};
  const std::string dir = std::string(QB_TEST_BINARY_DIR) + "/";
  // Pointers {1, 3, 4} print as the half-open 0-based ranges (0, 2) and (2, 3).
  writeCsrMatrixFile(ctx, 0, 0, 2, 0, vals.data(), rowPtr.data(), cols.data(), (dir + "dump_csr.txt").c_str(), 1);
  EXPECT_EQ(readFile(dir + "dump_csr.txt"), "Row 0, (0, 2), \n (0, 1.500000000000) ; (2, 2.000000000000)\n"
                                            "Row 1, (2, 3), \n(2, -1.000000000000)\n");
  std::vector<double> cvals = {1.5, 2.0, -1.0};
  std::vector<int32_t> colPtr = {1, 2, 2, 4}, rows = {1, 1, 2};
  // Column 1 is empty (pointers 2 and 2), so its header is printed with no entry line after it.
  writeCscMatrixFile(ctx, 0, 0, 0, 3, cvals.data(), rows.data(), colPtr.data(), (dir + "dump_csc.txt").c_str(), 1);
  EXPECT_EQ(readFile(dir + "dump_csc.txt"), "Column 0, (0, 1), \n(0, 1.500000000000)\nColumn 1, (1, 1), \n"
                                            "Column 2, (1, 3), \n (0, 2.000000000000) ; (1, -1.000000000000)\n");
  std::vector<int32_t> cr = {1, 2}, cc = {3, 3};
  std::vector<double> cv = {0.25, -1.0};
  writeCooMatrixFile(ctx, 0, 2, 0, 0, cv.data(), cr.data(), cc.data(), (dir + "dump_coo.txt").c_str(), 1);
  EXPECT_EQ(readFile(dir + "dump_coo.txt"), "0 ; 2 ; 0.250000000000\n1 ; 2 ; -1.000000000000\n");
  // The path is reused on purpose: it holds two lines from the call before, so an empty read shows
  // that the old contents are gone.
  writeCooMatrixFile(ctx, 0, 2, 0, 0, cv.data(), cr.data(), cc.data(), (dir + "dump_coo.txt").c_str(), 2);
  EXPECT_EQ(readFile(dir + "dump_coo.txt"), "");
  writeVectorFile(ctx, 0, 2, cv.data(), (dir + "dump_vec.txt").c_str());
  EXPECT_EQ(readFile(dir + "dump_vec.txt"), "0 ; 0.250000000000\n1 ; -1.000000000000\n");
  writeVectorFile(ctx, 0, 2, cv.data(), (dir + "no/such/dir/vec.txt").c_str());  // nothing, no crash
  // The locale is process-wide and would carry over into later tests. The checks above are
  // EXPECTs, which do not return early, so this line is still reached when one fails.
  setlocale(LC_ALL, savedLocale.c_str());
}

TEST_F(SparseUtils, Rotations) {
  int a[6] = {0, 1, 2, 3, 4, 5};
  void *items[6];
  // Only the pointers move; the array a keeps its order, so each value names the item's starting
  // position.
  for (int k = 0; k < 6; ++k) items[k] = &a[k];
  auto values = [&] {
    std::vector<int> v;
    for (void *p : items) v.push_back(*static_cast<int *>(p));
    return v;
  };
  // The item at position 4 moves to position 1, and those at 1 to 3 each shift up by one.
  rotatePtrRangeRight(1, 4, items);
  EXPECT_EQ(values(), std::vector<int>({0, 4, 1, 2, 3, 5}));
  // The bounds here are one above the 0-based positions, unlike those of the right rotation: 2 and
  // 5 cover positions 1 to 4, which undoes the call above.
  rotatePtrRangeLeft(2, 5, items);  // item 1 (value 4) goes to position 4
  EXPECT_EQ(values(), std::vector<int>({0, 1, 2, 3, 4, 5}));
  // A range of one item, and a left rotation whose first bound is 0, must both leave the order
  // unchanged.
  rotatePtrRangeRight(3, 3, items);
  rotatePtrRangeLeft(0, 3, items);
  EXPECT_EQ(values(), std::vector<int>({0, 1, 2, 3, 4, 5}));
}

}  // namespace
