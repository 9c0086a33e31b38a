// Sparse matrix-vector products: the loop kernels and the handle path against a dense oracle,
// bitwise agreement of the compressed-row and coordinate forms, fallbacks and profiling.
#include <omp.h>

#include <cstdio>

#include "context/debug_files.h"
#include "context/memory.h"
#include "linalg/sparse.h"
#include "linalg_test_util.h"
#include "platform/mkl_sparse.h"
#include "sparse_test_util.h"

using namespace qbtest;

namespace {

// The failure injection set by platformSparseFailAllocAt takes no context, so it is not tied to
// one test's ctx. TearDown sets it back to 0 before the base class tears down. That also covers a
// failed ASSERT, which leaves the test body at once and skips any reset written further down.
class SparseProducts : public LinalgTest {
 protected:
  void TearDown() override {
    platformSparseFailAllocAt(0);
    LinalgTest::TearDown();
  }
};

// Every product family on every shape, 0- and 1-based, with blasoption 0 (loops) and 1 (handles):
// close to the dense oracle, and the compressed-row results equal the coordinate results over the
// same entries bit for bit.
TEST_F(SparseProducts, RandomShapesMatchDenseOracleAndCooBitForBit) {
  // The fixed seed gives the same matrices and vectors on each run. Shapes draw from one generator
  // in turn, so adding a shape to the list changes the data of the shapes after it.
  std::mt19937 rng(11);
  for (const SparseShape &s : sparseShapes()) {
    RandomSparse m = randomSparse(s, rng);
    // Av reads one value per column and ATv one per row, so the two inputs have different lengths
    // for a matrix that is not square.
    std::vector<double> x = randomVector(static_cast<size_t>(s.ncols), rng);
    std::vector<double> xt = randomVector(static_cast<size_t>(s.nrows), rng);
    std::vector<double> refAv = denseAv(m, x), refATv = denseATv(m, xt);
    for (int base : {0, 1}) {
      SCOPED_TRACE(std::string(s.name) + " base " + std::to_string(base));
      // Row pointers, columns and rows are all shifted to the same base, because each product
      // takes a single base argument that covers every index array it is given. The dense
      // references above do not depend on the base and are made once per shape.
      auto rp = m.rowPtrAs(base);
      auto c64 = m.colsAs<int64_t>(base);
      auto c32 = m.colsAs<int32_t>(base);
      auto r32 = m.rowsAs<int32_t>(base);
      auto r64 = m.rowsAs<int64_t>(base);

      // The outputs start at 7.0 instead of zero. A kernel that added into its output, or left the
      // slot of an empty row or column alone, would then miss the reference.
      std::vector<double> cooAv(static_cast<size_t>(s.nrows), 7.0), cooATv(static_cast<size_t>(s.ncols), 7.0);
      multiplyCooAv(ctx, base, s.ncols, s.nrows, m.nnz(), m.vals.data(), r32.data(), c32.data(), x.data(),
                    cooAv.data());
      multiplyCooATv(ctx, base, s.ncols, s.nrows, m.nnz(), m.vals.data(), r32.data(), c32.data(), xt.data(),
                     cooATv.data());
      // Against the oracle only closeness is asked, since it may round differently. From here on
      // cooAv and cooATv are the yardstick, and the other forms must equal them bit for bit.
      EXPECT_LT(maxRelDiff(cooAv, refAv), 1e-13);
      EXPECT_LT(maxRelDiff(cooATv, refATv), 1e-13);

      std::vector<double> coo64(static_cast<size_t>(s.ncols), 7.0);
      multiplyCoo64ATv(ctx, base, s.ncols, s.nrows, m.nnz(), m.vals.data(), r64.data(), c64.data(), xt.data(),
                       coo64.data());
      EXPECT_TRUE(sameBits(coo64, cooATv));

      // The four combinations of option and temp run on the same entries. The loop leaves
      // blasoption at 1, so the 32-bit products below, and the coordinate products of the next
      // base, run with that setting.
      for (int option : {0, 1}) {
        ctx->blasoption = option;
        for (int temp : {1, 0}) {
          // With temp 1 the handle stays null and the kernel gets no prebuilt one. With temp 0 the
          // kernel is given the handle created below.
          QBX_sparseHandle h = nullptr;
          if (!temp) {
            // Row starts and row ends are two separate arrays for the handle. Passing rp and rp +
            // 1 makes the end of row i the start of row i + 1: with pointers {0, 2, 3} the starts
            // are 0, 2 and the ends 2, 3.
            ASSERT_EQ(platformSparseCreateCsr(&h, base, s.nrows, s.ncols, rp.data(), rp.data() + 1, c64.data(),
                                              m.vals.data()),
                      QBX_SPARSE_SUCCESS);
            QBX_sparseDescr g = {QBX_SPARSE_MATRIX_GENERAL, 0, 0};
            // The hint has to come before the optimise call that acts on it. It names the
            // transposed product alone, so Av also runs on a handle that was tuned for the other
            // direction.
            platformSparseSetMvHint(h, QBX_SPARSE_OP_TRANSPOSE, g, 100);
            ASSERT_EQ(platformSparseOptimize(h), QBX_SPARSE_SUCCESS);
          }
          std::vector<double> av(static_cast<size_t>(s.nrows), 7.0), atv(static_cast<size_t>(s.ncols), 7.0);
          multiplyCsrAv(ctx, base, temp, s.ncols, s.nrows, m.nnz(), &h, m.vals.data(), rp.data(), c64.data(),
                        x.data(), av.data());
          multiplyCsrATv(ctx, base, temp, s.ncols, s.nrows, m.nnz(), &h, m.vals.data(), rp.data(), c64.data(),
                         xt.data(), atv.data());
          EXPECT_TRUE(sameBits(av, cooAv)) << "option " << option << " temp " << temp;
          EXPECT_TRUE(sameBits(atv, cooATv)) << "option " << option << " temp " << temp;
          // The prebuilt handle belongs to the test, not to the kernels, and both products use it.
          // It can therefore be destroyed only after the second one.
          if (h != nullptr) {
            EXPECT_EQ(platformSparseDestroy(h), QBX_SPARSE_SUCCESS);
          }
        }
      }
      // These forms pair 32-bit columns with the same row pointers as above and take no handle
      // argument.
      std::vector<double> av32(static_cast<size_t>(s.nrows), 7.0), atv32(static_cast<size_t>(s.ncols), 7.0);
      multiplyCsr32Av(ctx, base, s.ncols, s.nrows, m.nnz(), m.vals.data(), rp.data(), c32.data(), x.data(),
                      av32.data());
      multiplyCsr32ATv(ctx, base, s.ncols, s.nrows, m.nnz(), m.vals.data(), rp.data(), c32.data(), xt.data(),
                       atv32.data());
      EXPECT_TRUE(sameBits(av32, cooAv));
      EXPECT_TRUE(sameBits(atv32, cooATv));
    }
  }
}

// Symmetric products from one stored triangle, on every path.
TEST_F(SparseProducts, SymmetricProductsMatchDenseOracleAndEachOther) {
  std::mt19937 rng(5);
  // The members are passed to randomSymmetricUpper in this order. The cases go from a single row
  // to 40 rows, and the third is the one with a nonzero dup.
  struct Case {
    int n;
    double density, dup;
    bool shuffle;
  } cases[] = {{1, 1.0, 0.0, false}, {6, 0.5, 0.0, false}, {25, 0.2, 0.2, true}, {40, 0.1, 0.0, true}};
  for (const Case &c : cases) {
    RandomSparse m = randomSymmetricUpper(c.n, c.density, c.dup, c.shuffle, rng);
    std::vector<double> x = randomVector(static_cast<size_t>(c.n), rng);
    // The kernels see one triangle and must apply each off-diagonal entry twice. For ref to match
    // them, the dense form of m has to hold the mirrored entries as well.
    std::vector<double> ref = denseAv(m, x);
    for (int base : {0, 1}) {
      SCOPED_TRACE("n " + std::to_string(c.n) + " base " + std::to_string(base));
      auto rp = m.rowPtrAs(base);
      auto c64 = m.colsAs<int64_t>(base);
      auto c32 = m.colsAs<int32_t>(base);
      auto r32 = m.rowsAs<int32_t>(base);
      std::vector<double> coo(static_cast<size_t>(c.n), 3.0);
      multiplyCooHv(ctx, base, c.n, m.nnz(), m.vals.data(), r32.data(), c32.data(), x.data(), coo.data());
      EXPECT_LT(maxRelDiff(coo, ref), 1e-13);
      std::vector<double> csr(static_cast<size_t>(c.n), 3.0), csr32(static_cast<size_t>(c.n), 3.0);
      // Hv takes the handle path only from a million entries on. An upper triangle of order 40 has
      // 820 positions, so these calls stay on the loop, and the handle's product is called
      // directly further down.
      multiplyCsrHv(ctx, base, 1, c.n, nullptr, m.vals.data(), rp.data(), c64.data(), x.data(), csr.data());
      multiplyCsr32Hv(ctx, base, c.n, m.vals.data(), rp.data(), c32.data(), x.data(), csr32.data());
      EXPECT_TRUE(sameBits(csr, coo));
      EXPECT_TRUE(sameBits(csr32, coo));

      // The handle's symmetric product, plain and optimised, gives the loop's bits.
      for (bool optimise : {false, true}) {
        QBX_sparseHandle h = nullptr;
        ASSERT_EQ(platformSparseCreateCsr(&h, base, c.n, c.n, rp.data(), rp.data() + 1, c64.data(), m.vals.data()),
                  QBX_SPARSE_SUCCESS);
        // The descriptor says that the stored upper triangle stands for the whole symmetric matrix
        // and that the diagonal values are read from storage, not taken as ones. A general
        // descriptor would multiply with the triangle alone.
        QBX_sparseDescr sym = {QBX_SPARSE_MATRIX_SYMMETRIC, QBX_SPARSE_FILL_UPPER, QBX_SPARSE_DIAG_NON_UNIT};
        if (optimise) {
          platformSparseSetMvHint(h, QBX_SPARSE_OP_NON_TRANSPOSE, sym, 50);
          ASSERT_EQ(platformSparseOptimize(h), QBX_SPARSE_SUCCESS);
        }
        // The product below has a beta of 0.0, so the 3.0 in y must be overwritten and must not
        // show up in the result.
        std::vector<double> y(static_cast<size_t>(c.n), 3.0);
        ASSERT_EQ(platformSparseMv(QBX_SPARSE_OP_NON_TRANSPOSE, 1.0, h, sym, x.data(), 0.0, y.data()),
                  QBX_SPARSE_SUCCESS);
        EXPECT_TRUE(sameBits(y, coo)) << "optimised " << optimise;
        platformSparseDestroy(h);
      }
    }
  }
}

// The parallel paths (large matrices, several threads) keep the loops' bits.
TEST_F(SparseProducts, ThreadedHandleProductsKeepTheLoopBits) {
  std::mt19937 rng(3);
  SparseShape big = {"big", 4000, 3000, 0.045, 7, 11, 0.05, true};
  RandomSparse m = randomSparse(big, rng);
  ASSERT_GT(m.nnz(), 400000);  // enough work for several threads
  std::vector<double> x = randomVector(3000, rng), xt = randomVector(4000, rng);
  auto r32 = m.rowsAs<int32_t>(0);
  auto c32 = m.colsAs<int32_t>(0);
  std::vector<double> av(4000), atv(3000);
  // The coordinate products are made once, before the thread count is changed, and serve as the
  // reference for each thread count below. Splitting the work among threads must therefore not
  // change the order in which a sum is rounded.
  multiplyCooAv(ctx, 0, 3000, 4000, m.nnz(), m.vals.data(), r32.data(), c32.data(), x.data(), av.data());
  multiplyCooATv(ctx, 0, 3000, 4000, m.nnz(), m.vals.data(), r32.data(), c32.data(), xt.data(), atv.data());
  RandomSparse h = randomSymmetricUpper(3000, 0.1, 0.02, true, rng);
  // An upper triangle of order 3000 has 4,501,500 positions, so a density of 0.1 gives about
  // 450,000 entries, not far above this bound.
  ASSERT_GT(h.nnz(), 400000);
  auto hr32 = h.rowsAs<int32_t>(0);
  auto hc32 = h.colsAs<int32_t>(0);
  std::vector<double> hx = randomVector(3000, rng), hv(3000);
  multiplyCooHv(ctx, 0, 3000, h.nnz(), h.vals.data(), hr32.data(), hc32.data(), hx.data(), hv.data());

  // omp_set_num_threads changes a setting that outlasts the test, so the old value is kept and put
  // back at the end.
  int saved = omp_get_max_threads();
  for (int threads : {1, 2, 3, 4, 8}) {
    omp_set_num_threads(threads);
    // The kernels with a handle made for one product.
    ctx->blasoption = 1;
    std::vector<double> k1(4000), k2(3000);
    // temp is 1 and the handle pointer is null, so the kernel has to make whatever handle it uses
    // from the arrays.
    multiplyCsrAv(ctx, 0, 1, 3000, 4000, m.nnz(), nullptr, m.vals.data(), m.rowPtr.data(), m.cols.data(), x.data(),
                  k1.data());
    multiplyCsrATv(ctx, 0, 1, 3000, 4000, m.nnz(), nullptr, m.vals.data(), m.rowPtr.data(), m.cols.data(),
                   xt.data(), k2.data());
    EXPECT_TRUE(sameBits(k1, av)) << threads << " threads, kernel";
    EXPECT_TRUE(sameBits(k2, atv)) << threads << " threads, kernel";
    QBX_sparseHandle A = nullptr, S = nullptr;
    ASSERT_EQ(platformSparseCreateCsr(&A, 0, 4000, 3000, m.rowPtr.data(), m.rowPtr.data() + 1, m.cols.data(),
                                      m.vals.data()),
              0);
    ASSERT_EQ(platformSparseCreateCsr(&S, 0, 3000, 3000, h.rowPtr.data(), h.rowPtr.data() + 1, h.cols.data(),
                                      h.vals.data()),
              0);
    QBX_sparseDescr g = {QBX_SPARSE_MATRIX_GENERAL, 0, 0};
    QBX_sparseDescr sym = {QBX_SPARSE_MATRIX_SYMMETRIC, QBX_SPARSE_FILL_UPPER, QBX_SPARSE_DIAG_NON_UNIT};
    // Both hints are given before the first product, but the optimise calls wait for the second
    // round of the loop below. The first round thus covers handles that are hinted and not yet
    // optimised.
    platformSparseSetMvHint(A, QBX_SPARSE_OP_TRANSPOSE, g, 10);
    platformSparseSetMvHint(S, QBX_SPARSE_OP_NON_TRANSPOSE, sym, 10);
    // The order false, true matters: both rounds use the same two handles, and optimising them is
    // not undone.
    for (bool optimised : {false, true}) {
      if (optimised) {
        ASSERT_EQ(platformSparseOptimize(A), 0);
        ASSERT_EQ(platformSparseOptimize(S), 0);
      }
      std::vector<double> y1(4000), y2(3000), y3(3000);
      ASSERT_EQ(platformSparseMv(QBX_SPARSE_OP_NON_TRANSPOSE, 1.0, A, g, x.data(), 0.0, y1.data()), 0);
      ASSERT_EQ(platformSparseMv(QBX_SPARSE_OP_TRANSPOSE, 1.0, A, g, xt.data(), 0.0, y2.data()), 0);
      ASSERT_EQ(platformSparseMv(QBX_SPARSE_OP_NON_TRANSPOSE, 1.0, S, sym, hx.data(), 0.0, y3.data()), 0);
      EXPECT_TRUE(sameBits(y1, av)) << threads << " threads, optimised " << optimised;
      EXPECT_TRUE(sameBits(y2, atv)) << threads << " threads, optimised " << optimised;
      EXPECT_TRUE(sameBits(y3, hv)) << threads << " threads, optimised " << optimised;
    }
    platformSparseDestroy(A);
    platformSparseDestroy(S);
  }
  omp_set_num_threads(saved);
}

// A handle that cannot be made is reported once with debug 1 and the loop gives the product.
TEST_F(SparseProducts, HandleFailureFallsBackToTheLoopWithOneLine) {
  std::mt19937 rng(9);
  // The shape is picked by its position, so inserting one before it in the list changes this
  // test's matrix. It needs stored entries: a matrix without them makes no handle, and the
  // expected error line would not appear.
  RandomSparse m = randomSparse(sparseShapes()[7], rng);
  std::vector<double> x = randomVector(static_cast<size_t>(m.ncols), rng);
  std::vector<double> xt = randomVector(static_cast<size_t>(m.nrows), rng);
  std::vector<double> loopAv(static_cast<size_t>(m.nrows)), loopATv(static_cast<size_t>(m.ncols));
  // With blasoption 0 the two products come from the loops and give the bits that each fallback
  // must reproduce.
  ctx->blasoption = 0;
  multiplyCsrAv(ctx, 0, 1, m.ncols, m.nrows, m.nnz(), nullptr, m.vals.data(), m.rowPtr.data(), m.cols.data(),
                x.data(), loopAv.data());
  multiplyCsrATv(ctx, 0, 1, m.ncols, m.nrows, m.nnz(), nullptr, m.vals.data(), m.rowPtr.data(), m.cols.data(),
                 xt.data(), loopATv.data());

  ctx->blasoption = 1;
  ctx->debug = 1;
  // The 5.0 fill shows whether the fallback writes the whole result after the handle has failed.
  std::vector<double> av(static_cast<size_t>(m.nrows), 5.0), atv(static_cast<size_t>(m.ncols), 5.0);
  // The argument 1 fails the first allocation the sparse layer makes from here on. It is set again
  // before the next product so that this one fails as well.
  platformSparseFailAllocAt(1);
  multiplyCsrAv(ctx, 0, 1, m.ncols, m.nrows, m.nnz(), nullptr, m.vals.data(), m.rowPtr.data(), m.cols.data(),
                x.data(), av.data());
  // The whole captured text is compared, so a second report of the same failure would fail the
  // test too. For the same reason out is cleared before each further step.
  EXPECT_EQ(out, " ERROR: mkl_sparse_d_mv (Av)\n");
  EXPECT_TRUE(sameBits(av, loopAv));
  out.clear();
  platformSparseFailAllocAt(1);
  multiplyCsrATv(ctx, 0, 1, m.ncols, m.nrows, m.nnz(), nullptr, m.vals.data(), m.rowPtr.data(), m.cols.data(),
                 xt.data(), atv.data());
  EXPECT_EQ(out, " ERROR: mkl_sparse_d_mv (ATv)\n");
  EXPECT_TRUE(sameBits(atv, loopATv));

  // A missing prebuilt handle is a failure of the same kind.
  out.clear();
  // With injection off, the null handle is the one cause left for an error line. temp is 0 and the
  // pointer itself is valid, but it points to a null handle.
  platformSparseFailAllocAt(0);
  QBX_sparseHandle none = nullptr;
  multiplyCsrAv(ctx, 0, 0, m.ncols, m.nrows, m.nnz(), &none, m.vals.data(), m.rowPtr.data(), m.cols.data(),
                x.data(), av.data());
  EXPECT_EQ(out, " ERROR: mkl_sparse_d_mv (Av)\n");
  EXPECT_TRUE(sameBits(av, loopAv));

  // Without debug nothing is printed.
  out.clear();
  // The allocation still fails and the loop still supplies the result; debug decides only whether
  // the line is printed.
  ctx->debug = 0;
  platformSparseFailAllocAt(1);
  multiplyCsrAv(ctx, 0, 1, m.ncols, m.nrows, m.nnz(), nullptr, m.vals.data(), m.rowPtr.data(), m.cols.data(),
                x.data(), av.data());
  EXPECT_EQ(out, "");
  EXPECT_TRUE(sameBits(av, loopAv));
}

// Hv uses a handle only from 1,000,000 stored entries, with more than one thread, under
// blasoption 1: a failing handle shows whether the path was tried.
TEST_F(SparseProducts, SymmetricHandlePathNeedsAMillionEntriesAndThreads) {
  const int n = 1000;
  // rowPtr keeps its size of n + 1 and is refilled by each build, while cols and vals are emptied
  // and grown again.
  std::vector<int64_t> rowPtr(n + 1), cols;
  std::vector<double> vals;
  // A dense upper triangle of 1000 rows has 500,500 entries: store each entry twice (the
  // duplicates add up) and trim to the entry count wanted.
  auto build = [&](int64_t want) {
    cols.clear();
    vals.clear();
    for (int i = 0; i < n; ++i) {
      // Rows that come after the limit is reached still get a pointer, equal to the final count,
      // and are therefore empty rows.
      rowPtr[static_cast<size_t>(i)] = static_cast<int64_t>(cols.size());
      // Each row lists its columns i to n - 1 and then the same run again. The full 1,001,000
      // entries are cut at want: for 1,000,000 the last 31 rows (992 entries) become empty and row
      // 968 keeps 56 of its 64.
      for (int rep = 0; rep < 2; ++rep)
        for (int j = i; j < n && static_cast<int64_t>(cols.size()) < want; ++j) {
          cols.push_back(j);
          // Adding rep makes the two copies of an entry differ: position (0, 0) holds 1.0 and 0.5,
          // which add up to 1.5. A product that dropped or overwrote a duplicate would give
          // another sum.
          vals.push_back(1.0 / (1 + i + j + rep));
        }
    }
    rowPtr[n] = static_cast<int64_t>(cols.size());
  };
  std::mt19937 rng(1);
  std::vector<double> x = randomVector(n, rng), y(n), yLoop(n);
  int saved = omp_get_max_threads();
  ctx->debug = 1;
  // Each of the first three cases misses exactly one condition: one entry too few, a single
  // thread, or blasoption 0. The last meets all three, just at the limits.
  struct Case {
    int64_t entries;
    int threads, option;
    bool tried;
  } cases[] = {{999999, 4, 1, false}, {1000000, 1, 1, false}, {1000000, 2, 0, false}, {1000000, 2, 1, true}};
  for (const Case &c : cases) {
    build(c.entries);
    ASSERT_EQ(rowPtr[n], c.entries);
    omp_set_num_threads(c.threads);
    // The loop's result is made anew for each case, since build has changed the matrix.
    ctx->blasoption = 0;
    multiplyCsrHv(ctx, 0, 1, n, nullptr, vals.data(), rowPtr.data(), cols.data(), x.data(), yLoop.data());
    ctx->blasoption = c.option;
    out.clear();
    platformSparseFailAllocAt(1);
    multiplyCsrHv(ctx, 0, 1, n, nullptr, vals.data(), rowPtr.data(), cols.data(), x.data(), y.data());
    // When the handle path was not tried, the injected failure is still waiting. It has to be
    // switched off here or it would hit a later call.
    platformSparseFailAllocAt(0);
    EXPECT_EQ(out, c.tried ? " ERROR: mkl_sparse_d_mv (Hv)\n" : "") << c.entries << " " << c.threads;
    EXPECT_TRUE(sameBits(y, yLoop));
    if (c.tried) {  // and when the handle works, it gives the same bits
      out.clear();
      multiplyCsrHv(ctx, 0, 1, n, nullptr, vals.data(), rowPtr.data(), cols.data(), x.data(), y.data());
      EXPECT_EQ(out, "");
      EXPECT_TRUE(sameBits(y, yLoop));
    }
    // With 32-bit columns: the same path and bits; the columns are widened (one allocation,
    // counted but never failed here) only for the handle.
    std::vector<int32_t> cols32(cols.begin(), cols.end());
    // y already holds the right answer from the call above, so it is overwritten to make the
    // 32-bit form earn its result.
    std::fill(y.begin(), y.end(), -1.0);
    out.clear();
    platformSparseFailAllocAt(1);
    // The shift is done on a 64-bit one because 40 places do not fit a 32-bit int.
    setAllocFailAt(ctx, int64_t(1) << 40);
    multiplyCsrHvCols32(ctx, 0, n, vals.data(), rowPtr.data(), cols32.data(), x.data(), y.data());
    // The count is 1 although the handle itself fails in this call, so the widened columns are
    // allocated even when the loop ends up doing the work.
    EXPECT_EQ(ctx->allocCount, c.tried ? 1 : 0) << c.entries << " " << c.threads;
    setAllocFailAt(ctx, 0);
    platformSparseFailAllocAt(0);
    EXPECT_EQ(out, c.tried ? " ERROR: mkl_sparse_d_mv (Hv)\n" : "") << c.entries << " " << c.threads;
    EXPECT_TRUE(sameBits(y, yLoop));
  }
  omp_set_num_threads(saved);
}

// With no entries the values and columns are null pointers, so the kernels must not read them, yet
// each output slot must go from 9 to 0. Hv gets no entry count as an argument and has to find the
// zero in the row pointers.
TEST_F(SparseProducts, EmptyMatricesGiveZerosWithoutTouchingAHandle) {
  ctx->blasoption = 1;
  ctx->debug = 1;
  platformSparseFailAllocAt(1);  // any handle made would fail and print
  std::vector<int64_t> rowPtr = {0, 0, 0, 0};
  std::vector<double> x = {1, 2, 3}, y = {9, 9, 9};
  multiplyCsrAv(ctx, 0, 1, 3, 3, 0, nullptr, nullptr, rowPtr.data(), nullptr, x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({0, 0, 0}));
  y = {9, 9, 9};
  multiplyCsrATv(ctx, 0, 1, 3, 3, 0, nullptr, nullptr, rowPtr.data(), nullptr, x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({0, 0, 0}));
  y = {9, 9, 9};
  multiplyCsrHv(ctx, 0, 1, 3, nullptr, nullptr, rowPtr.data(), nullptr, x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({0, 0, 0}));
  // Zero columns: y still zero-filled over its rows.
  y = {9, 9, 9};
  std::vector<int64_t> rp1 = {0, 1, 1, 1}, c1 = {0};
  std::vector<double> v1 = {4.0};
  // One entry is stored here but the column count is 0, and that alone must stop the product.
  // Using the entry would give 4.0 * 1 = 4 in y[0].
  multiplyCsrAv(ctx, 0, 1, 0, 3, 1, nullptr, v1.data(), rp1.data(), c1.data(), x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({0, 0, 0}));
  EXPECT_EQ(out, "");
}

TEST_F(SparseProducts, CoordinateProductsSkipRowsOutsideTheMatrix) {
  // Entries (row, col, value); rows -1 and 2 lie outside a 2-row matrix (0-based), and row 0
  // is outside in the 1-based form.
  std::vector<int32_t> rows0 = {0, -1, 1, 2}, cols0 = {1, 0, 0, 1};
  std::vector<double> vals = {2.0, 100.0, 3.0, 1000.0};
  std::vector<double> x = {5.0, 7.0}, y(2);
  // Entry (0, 1) = 2 gives 2 * 7 = 14 and entry (1, 0) = 3 gives 3 * 5 = 15. The values 100 and
  // 1000 belong to the outside rows and would stand out in any sum they entered.
  multiplyCooAv(ctx, 0, 2, 2, 4, vals.data(), rows0.data(), cols0.data(), x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({14.0, 15.0}));
  // Transposed, column 0 gets 3 * 7 = 21 and column 1 gets 2 * 5 = 10. y still holds the previous
  // result, so these calls must overwrite it.
  multiplyCooATv(ctx, 0, 2, 2, 4, vals.data(), rows0.data(), cols0.data(), x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({21.0, 10.0}));
  std::vector<int64_t> r64(rows0.begin(), rows0.end()), c64(cols0.begin(), cols0.end());
  multiplyCoo64ATv(ctx, 0, 2, 2, 4, vals.data(), r64.data(), c64.data(), x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({21.0, 10.0}));

  // These are the same four entries with each index raised by one, so the outside rows are now 0
  // and 3 and the results must not change.
  std::vector<int32_t> rows1 = {1, 0, 2, 3}, cols1 = {2, 1, 1, 2};
  multiplyCooAv(ctx, 1, 2, 2, 4, vals.data(), rows1.data(), cols1.data(), x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({14.0, 15.0}));
  multiplyCooATv(ctx, 1, 2, 2, 4, vals.data(), rows1.data(), cols1.data(), x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({21.0, 10.0}));
}

// The duplicate makes the off-diagonal value 3 + 1 = 4. With x = {1, 10}, row 0 gives 2 * 1 + 4 *
// 10 = 42 and the mirrored half gives 4 * 1 = 4 for row 1. Counting the diagonal twice would give
// 44. multiplyCooHv replaces the old y of {100, 200}, while each accumulateCooHv adds another {42,
// 4}.
TEST_F(SparseProducts, SymmetricCoordinateProductCountsDiagonalOnceAndAccumulates) {
  // H = [[2, 3], [3, 0]] stored as (0,0)=2, (0,1)=3, plus a duplicate (0,1)=1.
  std::vector<int32_t> rows = {0, 0, 0}, cols = {0, 1, 1};
  std::vector<double> vals = {2.0, 3.0, 1.0}, x = {1.0, 10.0}, y = {100.0, 200.0};
  multiplyCooHv(ctx, 0, 2, 3, vals.data(), rows.data(), cols.data(), x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({42.0, 4.0}));
  accumulateCooHv(ctx, 0, 2, 3, vals.data(), rows.data(), cols.data(), x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({84.0, 8.0}));
  accumulateCooHv(ctx, 0, 2, 3, vals.data(), rows.data(), cols.data(), x.data(), y.data());
  EXPECT_EQ(y, std::vector<double>({126.0, 12.0}));
}

TEST_F(SparseProducts, LeastSquaresGradientIsJTransposeR) {
  // J (3 residuals x 4 variables) in coordinates, with one entry naming residual 3 (outside).
  GN_hessian &gn = ctx->gnHessian;
  // ctx only borrows these arrays: the vectors stay owned by the test and must live until the
  // gradient has been computed.
  gn.numRsds = 3;
  gn.rsdJacNumVars = 4;
  std::vector<int64_t> rows = {2, 0, 1, 0, 3, 2}, cols = {3, 0, 1, 3, 0, 3};
  std::vector<double> vals = {1.5, -2.0, 4.0, 0.5, 99.0, 2.5}, r = {1.0, -1.0, 2.0};
  gn.rsdJacTotalNnz = 6;
  gn.rsdJacRows = rows.data();
  gn.rsdJacCols = cols.data();
  gn.rsdJacValues = vals.data();
  gn.rsdValues = r.data();
  // The reference is {-2, -4, 0, 8.5}; variable 3 sums 3 + 0.5 + 5. These numbers are exact in
  // binary, so plain equality works. Variable 2 has no entry, so its 8.0 must become 0.
  std::vector<double> g(4, 8.0), ref(4, 0.0);
  for (size_t k = 0; k < rows.size(); ++k)
    if (rows[k] < 3) ref[static_cast<size_t>(cols[k])] += vals[k] * r[static_cast<size_t>(rows[k])];
  ctx->debug = 1;
  computeLsqGradient(ctx, g.data());
  EXPECT_EQ(g, ref);
  // The gradient is a transposed product and is counted as one, under debug 1.
  EXPECT_EQ(ctx->atvProductCount, 1);
  // The vectors die when the test body ends, before TearDown runs, so ctx must not keep pointers
  // to them.
  gn.rsdJacRows = gn.rsdJacCols = nullptr;
  gn.rsdJacValues = gn.rsdValues = nullptr;
}

// With debug 1 every product is counted in its own counter, and the report lines show them.
TEST_F(SparseProducts, ProfilingCountsEveryProductAndTheReportShowsIt) {
  std::vector<int64_t> rowPtr = {0, 2, 3}, cols = {0, 1, 1};
  std::vector<int32_t> rows32 = {0, 0, 1}, cols32 = {0, 1, 1};
  std::vector<double> vals = {1, 2, 3}, x = {1, 1}, y(2);
  ctx->blasoption = 1;
  // The same eight calls run first without and then with debug. If the first round counted too,
  // the totals below would be 6, 4 and 6.
  for (int rep = 0; rep < 2; ++rep) {
    ctx->debug = rep == 0 ? 0 : 1;  // nothing is counted without debug
    multiplyCsrAv(ctx, 0, 1, 2, 2, 3, nullptr, vals.data(), rowPtr.data(), cols.data(), x.data(), y.data());
    multiplyCooAv(ctx, 0, 2, 2, 3, vals.data(), rows32.data(), cols32.data(), x.data(), y.data());
    multiplyCsr32Av(ctx, 0, 2, 2, 3, vals.data(), rowPtr.data(), cols32.data(), x.data(), y.data());
    multiplyCsrATv(ctx, 0, 1, 2, 2, 3, nullptr, vals.data(), rowPtr.data(), cols.data(), x.data(), y.data());
    multiplyCooATv(ctx, 0, 2, 2, 3, vals.data(), rows32.data(), cols32.data(), x.data(), y.data());
    multiplyCsrHv(ctx, 0, 1, 2, nullptr, vals.data(), rowPtr.data(), cols.data(), x.data(), y.data());
    multiplyCooHv(ctx, 0, 2, 3, vals.data(), rows32.data(), cols32.data(), x.data(), y.data());
    accumulateCooHv(ctx, 0, 2, 3, vals.data(), rows32.data(), cols32.data(), x.data(), y.data());
  }
  // Av is reached by three forms and ATv by two. The three for Hv include accumulateCooHv, which
  // shares the counter with the overwriting products.
  EXPECT_EQ(ctx->avProductCount, 3);
  EXPECT_EQ(ctx->atvProductCount, 2);
  EXPECT_EQ(ctx->hvProductCount, 3);

  // The barrier timing report prints them.
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  writeBarrierTimingTo(ctx, f);
  // A stream opened for update needs a repositioning call between writing and reading; rewind does
  // that and also goes back to the first line.
  rewind(f);
  char line[256];
  std::vector<std::string> lines;
  while (fgets(line, sizeof line, f) != nullptr) lines.emplace_back(line);
  fclose(f);
  const char *heads[] = {"Av Product time/count ................. ", "ATv Product time/count ................ ",
                         "ATA Product time/count ................ ", "Hv Product time/count ................. "};
  // The order follows heads. No AᵀA was formed here, so its line must still be printed, with a
  // count of 0.
  const int counts[] = {3, 2, 0, 3};
  for (int k = 0; k < 4; ++k) {
    // rfind with start position 0 can match only at the very beginning, which makes it a prefix
    // test.
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(heads[k], 0) == 0; });
    ASSERT_NE(it, lines.end()) << heads[k];
    char want[32];
    snprintf(want, sizeof want, " / %6d\n", counts[k]);
    const std::string &l = *it;
    // After the heading come 12 characters of time and then the count text, which is 10 characters
    // here: " / ", six for the number and the newline. A time printed wider or narrower breaks
    // this check.
    EXPECT_EQ(l.size(), strlen(heads[k]) + 12 + strlen(want)) << l;
    EXPECT_EQ(l.substr(strlen(heads[k]) + 12), want) << l;
    // The start value of -1 fails the check below unless sscanf really stores a time.
    double seconds = -1;
    EXPECT_EQ(sscanf(l.c_str() + strlen(heads[k]), "%lf", &seconds), 1);
    EXPECT_GE(seconds, 0.0);
  }
}

}  // namespace
