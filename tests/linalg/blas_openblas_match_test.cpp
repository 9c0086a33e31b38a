// Provider 1 at mid-size orders: the layer's results are OpenBLAS's own, bit for bit, at the
// orders where OpenBLAS would otherwise spread a call over its threads, and the calling
// thread's thread setting is the same after each call as before it.
#include <cblas.h>
#include <omp.h>

#include <cstring>
#include <functional>

#include "linalg_test_util.h"

using namespace qbtest;

namespace {

// Each test selects provider 1, then passes expectSame a layer call and the matching cblas call.
// Both start from equal copies of the in-out operand, and the results must agree byte for byte.
// The fixture raises the OpenMP thread limit to 4 for the whole test, while the reference calls
// run with it lowered to 1. So a layer call that left the limit at 1, or at any value but 4, is
// caught right after it returns.
class BlasOpenBLASMatch : public LinalgTest {
 protected:
  void SetUp() override {
    LinalgTest::SetUp();
    savedThreads = omp_get_max_threads();
    // expectSame compares with this same 4, so the two numbers have to change together.
    omp_set_num_threads(4);  // as a host with several threads would run
  }
  void TearDown() override {
    // The limit outlives the fixture, so without this step later tests on the same thread would
    // run with 4.
    omp_set_num_threads(savedThreads);
    LinalgTest::TearDown();
  }

  // OpenBLAS on one thread: the reference each layer call is compared with.
  static void direct(const std::function<void()> &call) {
    // One thread keeps the order of the additions fixed; splitting a call over threads can regroup
    // sums and change the last bits. Putting the saved value back also restores the 4 that the
    // next expectSame checks for.
    int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    call();
    omp_set_num_threads(saved);
  }

  // Runs the layer call on a copy of `start` and the direct call on another, and expects the
  // two results to be the same bits and the thread setting to be unchanged by the layer.
  void expectSame(const std::vector<double> &start, const std::function<void(double *)> &layer,
                  const std::function<void(double *)> &reference) {
    // The operand is both input and output, so each side needs its own copy: a shared one would
    // hand the second call the first call's result.
    std::vector<double> ours = start, theirs = start;
    layer(ours.data());
    EXPECT_EQ(omp_get_max_threads(), 4);
    direct([&] { reference(theirs.data()); });
    // Stops before memcmp could read past the end of a shorter vector.
    ASSERT_EQ(ours.size(), theirs.size());
    // Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different here.
    EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), sizeof(double) * ours.size()), 0)
        << "largest difference " << maxAbsDiff(ours, theirs);
  }

  int savedThreads = 1;
  // googletest builds a new fixture for each test, so the sequence restarts at 77 and a test's
  // data does not depend on which tests ran before it.
  std::mt19937 rng{77};
};

// Orders from where OpenBLAS starts to thread up to where it keeps its threads.
const int kOrders[] = {32, 64, 100, 128, 200, 256, 384};

TEST_F(BlasOpenBLASMatch, GemmAndSyrkEqualOpenBLAS) {
  useProvider(1);
  for (int n : kOrders) {
    SCOPED_TRACE(testing::Message() << "order " << n);
    const size_t nn = static_cast<size_t>(n) * n;
    auto A = randomVector(nn, rng), B = randomVector(nn, rng), C = randomVector(nn, rng);
    // Neither factor is 0 or 1, so the product and the old contents of C both enter the result,
    // and both scalings have to be right.
    const double alpha = 0.75, beta = -0.5;
    // The layer takes integer codes: 1 is no transpose and 2 is transpose, as the mapping in the
    // reference call shows.
    for (int ta : {1, 2})
      for (int tb : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "transposes " << ta << " " << tb);
        expectSame(
            C,
            [&](double *c) { BLASdgemm(ctx, ta, tb, &n, &n, &n, &alpha, A.data(), &n, B.data(), &n, &beta, c, &n); },
            [&](double *c) {
              cblas_dgemm(CblasColMajor, ta == 1 ? CblasNoTrans : CblasTrans, tb == 1 ? CblasNoTrans : CblasTrans, n,
                          n, n, alpha, A.data(), n, B.data(), n, beta, c, n);
            });
      }
    // a panel product of the shape the factorizations use: tall times short
    int m = 3 * n, k = n / 4 + 1;
    // For n = 32 this gives m = 96 and k = 9: P is 96 x 9, Q is 9 x 32 and the result is 96 x 32.
    // The leading dimensions now differ (m, k, m), which the square cases above cannot tell apart.
    auto P = randomVector(static_cast<size_t>(m) * k, rng), Q = randomVector(static_cast<size_t>(k) * n, rng);
    auto R = randomVector(static_cast<size_t>(m) * n, rng);
    expectSame(
        R, [&](double *c) { BLASdgemm(ctx, 1, 1, &m, &n, &k, &alpha, P.data(), &m, Q.data(), &k, &beta, c, &m); },
        [&](double *c) {
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, k, alpha, P.data(), m, Q.data(), k, beta, c, m);
        });
    // dsyrk updates one triangle only. The comparison covers the full square, so a layer call that
    // also wrote to the other triangle would fail.
    for (int uplo : {1, 2})
      for (int tr : {1, 2})
        expectSame(
            C, [&](double *c) { BLASdsyrk(ctx, uplo, tr, &n, &n, &alpha, A.data(), &n, &beta, c, &n); },
            [&](double *c) {
              cblas_dsyrk(CblasColMajor, uplo == 1 ? CblasUpper : CblasLower, tr == 1 ? CblasNoTrans : CblasTrans, n, n,
                          alpha, A.data(), n, beta, c, n);
            });
  }
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

TEST_F(BlasOpenBLASMatch, TriangularProductsAndSolvesEqualOpenBLAS) {
  useProvider(1);
  for (int n : kOrders) {
    SCOPED_TRACE(testing::Message() << "order " << n);
    const size_t nn = static_cast<size_t>(n) * n;
    auto T = randomVector(nn, rng, -0.5, 0.5);
    // The non-unit solves divide by these entries, which run from 2.0 up to 5.83 at order 384 and
    // so are never zero.
    for (int i = 0; i < n; ++i) T[static_cast<size_t>(i) * n + i] = 2.0 + 0.01 * i;
    // B is square, so the same T of order n fits on the left and on the right.
    auto B = randomVector(nn, rng);
    const double alpha = 1.25;
    for (int side : {1, 2})
      for (int uplo : {1, 2})
        for (int tr : {1, 2})
          for (int diag : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "side " << side << " uplo " << uplo << " trans " << tr << " diag "
                                            << diag);
            auto cs = side == 1 ? CblasLeft : CblasRight;
            auto cu = uplo == 1 ? CblasUpper : CblasLower;
            auto ct = tr == 1 ? CblasNoTrans : CblasTrans;
            // Code 1 means a unit diagonal, where the stored diagonal of T is ignored; code 2
            // reads it.
            auto cd = diag == 1 ? CblasUnit : CblasNonUnit;
            expectSame(
                B, [&](double *b) { BLASdtrsm(ctx, side, uplo, tr, diag, &n, &n, &alpha, T.data(), &n, b, &n); },
                [&](double *b) { cblas_dtrsm(CblasColMajor, cs, cu, ct, cd, n, n, alpha, T.data(), n, b, n); });
            expectSame(
                B, [&](double *b) { BLASdtrmm(ctx, side, uplo, tr, diag, &n, &n, &alpha, T.data(), &n, b, &n); },
                [&](double *b) { cblas_dtrmm(CblasColMajor, cs, cu, ct, cd, n, n, alpha, T.data(), n, b, n); });
          }
  }
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

TEST_F(BlasOpenBLASMatch, MatrixVectorRoutinesEqualOpenBLAS) {
  useProvider(1);
  const int inc = 1;
  for (int n : kOrders) {
    SCOPED_TRACE(testing::Message() << "order " << n);
    const size_t nn = static_cast<size_t>(n) * n;
    auto A = randomVector(nn, rng, -0.5, 0.5);
    for (int i = 0; i < n; ++i) A[static_cast<size_t>(i) * n + i] = 2.0 + 0.01 * i;
    // A packed triangle holds n(n+1)/2 entries, 528 for n = 32.
    std::vector<double> AP(static_cast<size_t>(n) * (n + 1) / 2);
    // AP is not the packed triangle of A: it takes A's leading entries in storage order, for n =
    // 32 the first 16 and a half columns. The index stays below nn, so the remainder never wraps.
    for (size_t k = 0; k < AP.size(); ++k) AP[k] = A[k % nn] / n;  // unit-diagonal solves stay bounded
    auto x = randomVector(static_cast<size_t>(n), rng), y = randomVector(static_cast<size_t>(n), rng);
    const double alpha = -1.5, beta = 0.25;
    for (int tr : {1, 2}) {
      auto ct = tr == 1 ? CblasNoTrans : CblasTrans;
      expectSame(
          y, [&](double *v) { BLASdgemv(ctx, tr, &n, &n, &alpha, A.data(), &n, x.data(), &inc, &beta, v, &inc); },
          [&](double *v) { cblas_dgemv(CblasColMajor, ct, n, n, alpha, A.data(), n, x.data(), 1, beta, v, 1); });
      // The reference uses CblasRowMajor with the same transpose code, so the code refers to A
      // read by rows. The same array read by columns would be the transpose.
      expectSame(
          y, [&](double *v) { BLASdgemvRowMajor(ctx, tr, n, n, A.data(), n, n, x.data(), 1, v, 1, alpha, beta); },
          [&](double *v) { cblas_dgemv(CblasRowMajor, ct, n, n, alpha, A.data(), n, x.data(), 1, beta, v, 1); });
      for (int uplo : {1, 2}) {
        auto cu = uplo == 1 ? CblasUpper : CblasLower;
        // The product is formed in place: v enters as x and leaves as the result, so x is the
        // start vector.
        expectSame(
            x, [&](double *v) { BLASdtrmv(ctx, uplo, tr, 2, &n, A.data(), &n, v, &inc); },
            [&](double *v) { cblas_dtrmv(CblasColMajor, cu, ct, CblasNonUnit, n, A.data(), n, v, 1); });
        // Diagonal code 1 makes the solve ignore the small diagonal entries of AP instead of
        // dividing by them.
        expectSame(
            x, [&](double *v) { BLASdtpsv(ctx, uplo, tr, 1, &n, AP.data(), v, &inc); },
            [&](double *v) { cblas_dtpsv(CblasColMajor, cu, ct, CblasUnit, n, AP.data(), v, 1); });
      }
    }
    // The matrix is symmetric, so there is no transpose case. The upper and lower readings of the
    // same AP are two different matrices.
    for (int uplo : {1, 2})
      expectSame(
          y, [&](double *v) { BLASdspmv(ctx, uplo, &n, &alpha, AP.data(), x.data(), &inc, &beta, v, &inc); },
          [&](double *v) {
            cblas_dspmv(CblasColMajor, uplo == 1 ? CblasUpper : CblasLower, n, alpha, AP.data(), x.data(), 1, beta, v,
                        1);
          });
    // Here the matrix is the output, a rank-one update added to A, so A is the start data and both
    // vectors stay inputs.
    expectSame(
        A, [&](double *a) { BLASdger(ctx, &n, &n, &alpha, x.data(), &inc, y.data(), &inc, a, &n); },
        [&](double *a) { cblas_dger(CblasColMajor, n, n, alpha, x.data(), 1, y.data(), 1, a, n); });
  }
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

}  // namespace
