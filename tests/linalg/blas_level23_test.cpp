// Level-2 and level-3 routines: parameter checks of our own code with their WARNING lines,
// quick returns, and every provider against plain products of explicit dense matrices.
#include <functional>
#include <limits>

#include "linalg_test_util.h"

using namespace qbtest;

namespace {

// Matrix routines are tested in two ways. Hand-worked cases cover parameter checks, quick returns
// and special scalars, reading warnings from out. A second fixture then runs providers 0, 1 and 2
// on random data, rebuilds each stored matrix as a dense Mat and compares with plain products;
// solves are checked by multiplying the solution back. Across the tests trans 1 means as stored
// and 2 transposed, uplo 1 upper and 2 lower, diag 1 unit and 2 as stored, side 1 left and 2
// right. Storage is column-major except in BLASdgemvRowMajor.
class BlasLevel23 : public LinalgTest {};

// ---- parameter checks ------------------------------------------------------------------------

TEST_F(BlasLevel23, GemvBadTransWarnsAndLeavesYUnchanged) {
  int m = 3, n = 2, lda = 3, inc = 1;
  double alpha = 1.0, beta = 0.0;
  double A[6] = {1, 2, 3, 4, 5, 6}, x[2] = {1, 1}, y[3] = {7, 8, 9};
  ctx->debug = 1;
  // The number in the warning is the argument's place in the reference routine's list, which has
  // no context: trans is 1 and lda is 6.
  BLASdgemv(ctx, 7, &m, &n, &alpha, A, &lda, x, &inc, &beta, y, &inc);
  EXPECT_EQ(out, "WARNING:  Bad parameter for dgemv: 1\n");
  // With beta 0 a valid call would overwrite y, so the old values show that the failed check
  // returns before any scaling.
  EXPECT_EQ(y[0], 7.0);
  EXPECT_EQ(y[1], 8.0);
  EXPECT_EQ(y[2], 9.0);
  EXPECT_EQ(ctx->blasCallCount, 1);  // a failed check is counted and timed

  out.clear();
  int zero = 0;
  // The same bad trans goes unreported here, because m = 0 returns before the checks and is not
  // counted either.
  BLASdgemv(ctx, 7, &zero, &n, &alpha, A, &lda, x, &inc, &beta, y, &inc);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ctx->blasCallCount, 1);
}

// The first failing check of each routine, with the INFO value of the reference routine.
TEST_F(BlasLevel23, EveryRoutineReportsTheFirstBadParameter) {
  double A[64] = {0}, B[64] = {0}, C[64] = {0}, x[8] = {0}, y[8] = {0};
  for (double &v : y) v = 3.0;
  for (double &v : B) v = 3.0;
  for (double &v : C) v = 3.0;
  // beta is 2 so that a call slipping past its check would turn the 3s into 6s, and so that the
  // quick return for alpha 0 and beta 1 cannot apply.
  double one = 1.0, two = 2.0;
  // Bad sizes are negative because a size of 0 may return before the checks. imax serves the band
  // check lda >= k + 1: with k at the largest int, k + 1 does not fit in an int, yet the call
  // still has to report parameter 6.
  int i1 = 1, i2 = 2, i3 = 3, i0 = 0, im1 = -1, imax = std::numeric_limits<int>::max();
  struct Case {
    const char *expect;
    // The lambdas capture the arrays and sizes by reference and run only in the loop below, so
    // those locals have to keep their values until then.
    std::function<void()> call;
  };
  // Some cases carry a trans of 3 and still report a later parameter, such as n in dgemv, which
  // shows that 3 is an accepted code there. The row-major product rejects it with 1.
  std::vector<Case> cases = {
      {"dgemv: 2", [&] { BLASdgemv(ctx, 1, &im1, &i2, &one, A, &i1, x, &i1, &two, y, &i1); }},
      {"dgemv: 3", [&] { BLASdgemv(ctx, 3, &i2, &im1, &one, A, &i2, x, &i1, &two, y, &i1); }},
      {"dgemv: 6", [&] { BLASdgemv(ctx, 2, &i3, &i2, &one, A, &i2, x, &i1, &two, y, &i1); }},
      {"dgemv: 8", [&] { BLASdgemv(ctx, 1, &i2, &i2, &one, A, &i2, x, &i0, &two, y, &i1); }},
      {"dgemv: 11", [&] { BLASdgemv(ctx, 1, &i2, &i2, &one, A, &i2, x, &i1, &two, y, &i0); }},
      {"dgemv: 1", [&] { BLASdgemvRowMajor(ctx, 3, 2, 2, A, 2, 2, x, 1, y, 1, 1.0, 2.0); }},
      {"dgemv: 6", [&] { BLASdgemvRowMajor(ctx, 1, 3, 2, A, 2, 2, x, 1, y, 1, 1.0, 2.0); }},
      {"dtpsv: 1", [&] { BLASdtpsv(ctx, 0, 1, 1, &i2, A, y, &i1); }},
      {"dtpsv: 2", [&] { BLASdtpsv(ctx, 1, 4, 1, &i2, A, y, &i1); }},
      {"dtpsv: 3", [&] { BLASdtpsv(ctx, 1, 3, 3, &i2, A, y, &i1); }},
      {"dtpsv: 4", [&] { BLASdtpsv(ctx, 2, 1, 2, &im1, A, y, &i1); }},
      {"dtpsv: 7", [&] { BLASdtpsv(ctx, 2, 1, 2, &i2, A, y, &i0); }},
      {"dtrmv: 6", [&] { BLASdtrmv(ctx, 1, 1, 2, &i3, A, &i2, y, &i1); }},
      {"dtrmv: 8", [&] { BLASdtrmv(ctx, 1, 1, 2, &i3, A, &i3, y, &i0); }},
      {"dger: 1", [&] { BLASdger(ctx, &im1, &i2, &one, x, &i1, x, &i1, B, &i2); }},
      {"dger: 5", [&] { BLASdger(ctx, &i2, &i2, &one, x, &i0, x, &i1, B, &i2); }},
      {"dger: 7", [&] { BLASdger(ctx, &i2, &i2, &one, x, &i1, x, &i0, B, &i2); }},
      {"dger: 9", [&] { BLASdger(ctx, &i3, &i2, &one, x, &i1, x, &i1, B, &i2); }},
      {"dspmv: 1", [&] { BLASdspmv(ctx, 3, &i2, &one, A, x, &i1, &two, y, &i1); }},
      {"dspmv: 9", [&] { BLASdspmv(ctx, 1, &i2, &one, A, x, &i1, &two, y, &i0); }},
      {"dsbmv: 3", [&] { BLASdsbmv(ctx, 1, &i2, &im1, &one, A, &i1, x, &i1, &two, y, &i1); }},
      {"dsbmv: 6", [&] { BLASdsbmv(ctx, 1, &i3, &i2, &one, A, &i2, x, &i1, &two, y, &i1); }},
      {"dsbmv: 6", [&] { BLASdsbmv(ctx, 2, &i3, &imax, &one, A, &imax, x, &i1, &two, y, &i1); }},
      {"dgemm: 1", [&] { BLASdgemm(ctx, 3, 1, &i2, &i2, &i2, &one, A, &i2, B, &i2, &two, C, &i2); }},
      {"dgemm: 2", [&] { BLASdgemm(ctx, 1, 0, &i2, &i2, &i2, &one, A, &i2, B, &i2, &two, C, &i2); }},
      {"dgemm: 5", [&] { BLASdgemm(ctx, 1, 1, &i2, &i2, &im1, &one, A, &i2, B, &i2, &two, C, &i2); }},
      {"dgemm: 8", [&] { BLASdgemm(ctx, 2, 1, &i2, &i2, &i3, &one, A, &i2, B, &i3, &two, C, &i2); }},
      {"dgemm: 10", [&] { BLASdgemm(ctx, 1, 2, &i2, &i3, &i2, &one, A, &i2, B, &i2, &two, C, &i2); }},
      {"dgemm: 13", [&] { BLASdgemm(ctx, 1, 1, &i3, &i2, &i2, &one, A, &i3, B, &i2, &two, C, &i2); }},
      {"dtrmm: 1", [&] { BLASdtrmm(ctx, 3, 1, 1, 1, &i2, &i2, &one, A, &i2, B, &i2); }},
      {"dtrmm: 9", [&] { BLASdtrmm(ctx, 2, 1, 1, 1, &i2, &i3, &one, A, &i2, B, &i2); }},
      {"dtrsm: 4", [&] { BLASdtrsm(ctx, 1, 2, 3, 0, &i2, &i2, &one, A, &i2, B, &i2); }},
      {"dtrsm: 11", [&] { BLASdtrsm(ctx, 1, 2, 1, 1, &i3, &i2, &one, A, &i3, B, &i2); }},
      {"dsyrk: 2", [&] { BLASdsyrk(ctx, 1, 4, &i2, &i2, &one, A, &i2, &two, C, &i2); }},
      {"dsyrk: 7", [&] { BLASdsyrk(ctx, 1, 3, &i2, &i3, &one, A, &i2, &two, C, &i2); }},
      {"dsyrk: 10", [&] { BLASdsyrk(ctx, 2, 1, &i3, &i2, &one, A, &i3, &two, C, &i2); }},
  };
  for (auto &c : cases) {
    // out only grows, so without clearing it the exact comparison would also see the lines of
    // earlier cases.
    out.clear();
    c.call();
    EXPECT_EQ(out, std::string("WARNING:  Bad parameter for ") + c.expect + "\n");
  }
  // Outputs untouched by every failed call.
  for (double v : y) { EXPECT_EQ(v, 3.0); }
  for (double v : B) { EXPECT_EQ(v, 3.0); }
  for (double v : C) { EXPECT_EQ(v, 3.0); }
}

TEST_F(BlasLevel23, QuickReturnsComeBeforeTheChecks) {
  ctx->debug = 1;
  double A[4] = {0}, x[2] = {1, 1}, y[2] = {5, 5}, C[4] = {5, 5, 5, 5};
  double zero = 0.0, one = 1.0;
  int i0 = 0, i2 = 2, bad = -7;
  // Each call in this group joins one quick-return condition to several invalid arguments, so any
  // check made too early would leave a line in out.
  BLASdgemv(ctx, 9, &i2, &i2, &zero, A, &bad, x, &i0, &one, y, &i0);  // alpha 0, beta 1
  BLASdger(ctx, &i2, &i2, &zero, x, &i0, x, &i0, A, &i0);             // alpha 0, lda 0
  // k = 0 is not enough by itself: with a beta other than 1, C would still have to be scaled.
  BLASdgemm(ctx, 9, 9, &i2, &i2, &i0, &one, A, &bad, A, &bad, &one, C, &bad);  // k 0, beta 1
  BLASdsyrk(ctx, 9, 9, &i2, &i2, &zero, A, &bad, &one, C, &bad);
  // m = 0 leaves B without rows, so even four invalid option codes go unreported.
  BLASdtrsm(ctx, 9, 9, 9, 9, &i0, &i2, &one, A, &bad, C, &bad);
  BLASdspmv(ctx, 9, &i0, &one, A, x, &i0, &one, y, &i0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ctx->blasCallCount, 0);
  EXPECT_EQ(y[0], 5.0);
  EXPECT_EQ(C[0], 5.0);
}

TEST_F(BlasLevel23, GemmWithEmptyInnerDimensionAndBetaZeroClearsC) {
  for (int provider : {0, 1, 2}) {
    useProvider(provider);
    double C[4] = {5, 5, 5, 5}, A[1] = {0}, B[1] = {0};
    double one = 1.0, zero = 0.0;
    int i0 = 0, i2 = 2;
    // An empty inner dimension makes the product zero, but C still has to become beta * C, here 0.
    // A and B need no real contents, as there is no column or row of them to read.
    BLASdgemm(ctx, 1, 1, &i2, &i2, &i0, &one, A, &i2, B, &i2, &zero, C, &i2);
    for (double v : C) { EXPECT_EQ(v, 0.0) << provider; }
  }
}

TEST_F(BlasLevel23, TrsmWithAlphaZeroClearsBWithoutReadingA) {
  double B[6] = {1, 2, 3, 4, 5, 6};
  double zero = 0.0;
  int m = 2, n = 3;
  // A is null, so touching it would crash. With alpha 0 the right-hand side is zero and so is the
  // solution, whatever A holds.
  BLASdtrsm(ctx, 1, 1, 1, 2, &m, &n, &zero, nullptr, &m, B, &m);
  for (double v : B) { EXPECT_EQ(v, 0.0); }
  EXPECT_EQ(out, "");
}

TEST_F(BlasLevel23, SbmvWithNoOffDiagonalsIsAnElementwiseProduct) {
  double d[3] = {2, -1, 4}, x[3] = {1, 2, 3}, y[3] = {1, 1, 1};
  double alpha = 2.0, beta = 1.0;
  int n = 3, k = 0, lda = 1, inc = 1;
  for (int uplo : {1, 2}) {
    double yy[3] = {y[0], y[1], y[2]};
    // With k = 0 the band is just the diagonal, one value per column, so both uplo codes have to
    // agree. For i = 1 the result is 2 * -1 * 2 + 1 = -3.
    BLASdsbmv(ctx, uplo, &n, &k, &alpha, d, &lda, x, &inc, &beta, yy, &inc);
    for (int i = 0; i < 3; ++i) { EXPECT_EQ(yy[i], 2.0 * d[i] * x[i] + 1.0); }
  }
}

TEST_F(BlasLevel23, RowMajorGemvTransposed) {
  // y <- y - Aᵀx for the row-major 2x3 matrix A.
  double A[6] = {1, 2, 3, 4, 5, 6}, x[2] = {1, -1}, y[3] = {10, 20, 30};
  for (int provider : {0, 1, 2}) {
    useProvider(provider);
    double yy[3] = {y[0], y[1], y[2]};
    // The rows are (1,2,3) and (4,5,6), so Aᵀx with x = (1,-1) is (-3,-3,-3) and y becomes
    // (13,23,33). Reading A as column-major would give other numbers.
    BLASdgemvRowMajor(ctx, 2, 2, 3, A, 2, 3, x, 1, yy, 1, -1.0, 1.0);
    EXPECT_EQ(yy[0], 10 - (1 - 4));
    EXPECT_EQ(yy[1], 20 - (2 - 5));
    EXPECT_EQ(yy[2], 30 - (3 - 6));
    double z[2] = {0, 0}, w[3] = {1, 1, 1};
    // Multiplying by ones gives the row sums, 1+2+3 = 6 and 4+5+6 = 15.
    BLASdgemvRowMajor(ctx, 1, 2, 3, A, 2, 3, w, 1, z, 1, 1.0, 0.0);
    EXPECT_EQ(z[0], 6.0);
    EXPECT_EQ(z[1], 15.0);
  }
}

TEST_F(BlasLevel23, ProviderPathMakesNoChecks) {
  useProvider(1);
  double A[4] = {1, 0, 0, 1}, x[2] = {1, 1}, y[2] = {0, 0};
  double one = 1.0, zero = 0.0;
  int m = 2, inc = 1, badLda = 1;
  // An lda of 1 for two rows would draw warning 6 from our own code. Here column 1 starts at A[1],
  // overlapping column 0 but still inside the array, and the product itself is not compared.
  BLASdgemv(ctx, 1, &m, &m, &one, A, &badLda, x, &inc, &zero, y, &inc);
  EXPECT_EQ(out.find("WARNING"), std::string::npos);
  // A code the providers are not given runs our own code, which accepts 3 as a transpose.
  double B[4] = {1, 2, 3, 4}, T[4] = {2, 0, 1, 4};
  int two = 2;
  BLASdtrsm(ctx, 1, 1, 3, 2, &two, &two, &one, T, &two, B, &two);  // Tᵀ X = B, T upper
  // Tᵀ = [2 0; 1 4]: first column (1,2): x0 = 0.5, x1 = (2 - 0.5)/4.
  EXPECT_DOUBLE_EQ(B[0], 0.5);
  EXPECT_DOUBLE_EQ(B[1], 1.5 / 4);
  EXPECT_EQ(out.find("WARNING"), std::string::npos);
}

// ---- every provider against explicit dense products ----------------------------------------------

using Mat = std::vector<std::vector<double>>;  // Mat[i][j]

// r = 0 gives a Mat with no rows, which also loses the column count; c = 0 keeps r empty rows.
Mat zeros(int r, int c) { return Mat(static_cast<size_t>(r), std::vector<double>(static_cast<size_t>(c), 0.0)); }

// ld is the distance between columns, so cells r to ld - 1 of each column are padding and are left
// out. With ld 4, element (1,2) comes from index 1 + 2 * 4 = 9.
Mat fromColMajor(const std::vector<double> &a, int r, int c, int ld) {
  Mat M = zeros(r, c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) M[i][j] = a[static_cast<size_t>(i + j * ld)];
  return M;
}

Mat transpose(const Mat &M) {
  // M[0] exists only if there is a row. A matrix with no rows comes back as it is, so a 0x3 input
  // does not turn into three empty rows; callers must not index such a result.
  if (M.empty()) return M;
  Mat T = zeros(static_cast<int>(M[0].size()), static_cast<int>(M.size()));
  for (size_t i = 0; i < M.size(); ++i)
    for (size_t j = 0; j < M[0].size(); ++j) T[j][i] = M[i][j];
  return T;
}

// The sizes are passed in because an empty Mat cannot tell its width. With inner = 0 neither A nor
// B is indexed and the result is a rows x cols block of zeros.
Mat multiply(const Mat &A, const Mat &B, int rows, int inner, int cols) {
  Mat C = zeros(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      for (int l = 0; l < inner; ++l) C[i][j] += A[i][l] * B[l][j];
  return C;
}

// The length of the result comes from the rows of A and the inner loop from x, so x must not be
// longer than a row of A.
std::vector<double> matVec(const Mat &A, const std::vector<double> &x) {
  std::vector<double> y(A.size(), 0.0);
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < x.size(); ++j) y[i] += A[i][j] * x[j];
  return y;
}

// The triangle of a square matrix that uplo/diag select, as an explicit matrix.
Mat triangle(const Mat &M, bool upper, bool unit) {
  int n = static_cast<int>(M.size());
  Mat T = zeros(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // For a unit triangle the stored diagonal is ignored and 1 is used, as the routines have to
      // do. Cells on the other side of the diagonal stay 0.
      if (i == j) T[i][j] = unit ? 1.0 : M[i][j];
      else if ((upper && i < j) || (!upper && i > j)) T[i][j] = M[i][j];
    }
  return T;
}

// A square matrix whose diagonal dominates, so triangular solves are well conditioned.
std::vector<double> dominantSquare(int n, int ld, std::mt19937 &rng) {
  // The off-diagonal entries stay within 0.5 of zero, and at least one cell is allocated even when
  // the size works out to 0.
  auto a = randomVector(static_cast<size_t>(ld * n > 0 ? ld * n : 1), rng, -0.5, 0.5);
  // The diagonal step is ld + 1: with ld 7 it lies at indexes 0, 8, 16 and so on. Its entries
  // start at 2, so a unit-diagonal call that wrongly reads them gives a different result.
  for (int i = 0; i < n; ++i) a[static_cast<size_t>(i + i * ld)] = 2.0 + 0.1 * i;
  return a;
}

class BlasLevel23Providers : public LinalgTest {
 protected:
  // Selects each provider in turn and runs the body under a trace naming it. The warning check
  // comes once, after all three, and out is not cleared in between, so a warning from any provider
  // fails the test.
  void forEachProvider(const std::function<void(int)> &body) {
    for (int provider : {0, 1, 2}) {
      useProvider(provider);
      SCOPED_TRACE(testing::Message() << "provider " << provider);
      body(provider);
    }
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  }
  // The generator runs on from one provider to the next, so they see different data. GoogleTest
  // builds a new fixture for each test, which restarts the sequence from the same seed.
  std::mt19937 rng{2024};
};

TEST_F(BlasLevel23Providers, Gemv) {
  const int shapes[][2] = {{0, 3}, {1, 1}, {3, 2}, {2, 5}, {4, 4}};
  const int incs[][2] = {{1, 1}, {-2, 3}, {2, -1}};
  // The pairs are alpha and beta: y overwritten, y kept, y scaled, and a product switched off by
  // alpha 0 while beta still acts.
  const double scalars[][2] = {{1.5, 0.0}, {-1.0, 1.0}, {0.5, 2.0}, {0.0, -0.5}};
  forEachProvider([&](int provider) {
    for (auto &s : shapes)
      for (int trans : {1, 2})
        for (auto &inc : incs)
          for (auto &sc : scalars) {
            // One spare row per column makes any mix-up of lda and m visible.
            int m = s[0], n = s[1], lda = m + 1;
            // Transposing swaps the roles: x then runs over the m rows and y over the n columns.
            int lenx = trans == 1 ? n : m, leny = trans == 1 ? m : n;
            auto a = randomVector(static_cast<size_t>(lda * n + 1), rng);
            Strided x(lenx, inc[0], rng), y(leny, inc[1], rng);
            Strided y0 = y;
            BLASdgemv(ctx, trans, &m, &n, &sc[0], a.data(), &lda, x.data(), &inc[0], &sc[1], y.data(), &inc[1]);
            Mat A = fromColMajor(a, m, n, lda);
            auto ax = matVec(trans == 1 ? A : transpose(A), x.logical());
            // With m = 0 and trans 2, y has three elements that must survive even beta 0. Nothing
            // may be read from ax, which is empty for that shape.
            if (m == 0 || n == 0) {
              EXPECT_EQ(y.buf, y0.buf);
              continue;
            }
            for (int i = 0; i < leny; ++i)
              EXPECT_NEAR(y.get(i), sc[0] * ax[i] + sc[1] * y0.get(i), 1e-13)
                  << m << "x" << n << " trans " << trans << " i " << i;
          }
    if (provider == 2) { EXPECT_GT(testBlasCalls(testBlasPath("full"), 8), 0); }
  });
}

TEST_F(BlasLevel23Providers, TriangularVectorProductAndPackedSolve) {
  forEachProvider([&](int provider) {
    for (int n : {1, 2, 5})
      for (int uplo : {1, 2})
        for (int trans : {1, 2})
          for (int diag : {1, 2})
            for (int inc : {1, -2}) {
              SCOPED_TRACE(testing::Message() << "n " << n << " uplo " << uplo << " trans " << trans
                                              << " diag " << diag << " inc " << inc);
              int lda = n + 2;
              auto a = dominantSquare(n, lda, rng);
              Mat T = triangle(fromColMajor(a, n, n, lda), uplo == 1, diag == 1);
              Mat opT = trans == 1 ? T : transpose(T);
              // dtrmv
              Strided x(n, inc, rng);
              // The product overwrites x, so its input is saved first.
              auto lx = x.logical();
              BLASdtrmv(ctx, uplo, trans, diag, &n, a.data(), &lda, x.data(), &inc);
              auto expect = matVec(opT, lx);
              for (int i = 0; i < n; ++i) { EXPECT_NEAR(x.get(i), expect[i], 1e-13); }
              // dtpsv: packed copy of the same triangle; the solution satisfies op(T) z = b.
              std::vector<double> ap;
              for (int j = 0; j < n; ++j) {
                // Packed storage keeps only the triangle, column by column. For n = 3 the upper
                // order is (0,0), (0,1), (1,1), (0,2), (1,2), (2,2), and the lower one starts with
                // (0,0), (1,0), (2,0).
                int i0 = uplo == 1 ? 0 : j, i1 = uplo == 1 ? j : n - 1;
                // In the unit case the diagonal cells hold 1e30, so a routine that reads them
                // cannot pass the check.
                for (int i = i0; i <= i1; ++i) ap.push_back(i == j && diag == 1 ? 1e30 : a[i + j * lda]);
              }
              Strided b(n, inc, rng);
              auto lb = b.logical();
              BLASdtpsv(ctx, uplo, trans, diag, &n, ap.data(), b.data(), &inc);
              // b now holds the solution z; multiplying by op(T) has to give back the right-hand
              // side saved in lb.
              auto back = matVec(opT, b.logical());
              for (int i = 0; i < n; ++i) { EXPECT_NEAR(back[i], lb[i], 1e-13); }
            }
    if (provider == 2) {
      EXPECT_GT(testBlasCalls(testBlasPath("full"), 9), 0);
      EXPECT_GT(testBlasCalls(testBlasPath("full"), 10), 0);
    }
  });
}

TEST_F(BlasLevel23Providers, RankOneUpdateAndSymmetricProducts) {
  forEachProvider([&](int provider) {
    for (int n : {1, 3, 6})
      for (int inc : {1, -3}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " inc " << inc);
        // dger on an (n+1) x n matrix with lda n+3
        int m = n + 1, lda = n + 3;
        double alpha = 0.75;
        auto a = randomVector(static_cast<size_t>(lda * n), rng);
        auto a0 = a;
        // y takes the opposite increment, so every run of dger pairs one forward and one backward
        // walk.
        Strided x(m, inc, rng), y(n, -inc, rng);
        BLASdger(ctx, &m, &n, &alpha, x.data(), &inc, y.data(), &y.inc, a.data(), &lda);
        for (int i = 0; i < lda; ++i)
          for (int j = 0; j < n; ++j) {
            // Rows m and m + 1 of each column are padding, as lda is m + 2, and have to keep their
            // old values.
            double expect = a0[i + j * lda] + (i < m ? alpha * x.get(i) * y.get(j) : 0.0);
            EXPECT_NEAR(a[i + j * lda], expect, 1e-14);
          }
        // dspmv and dsbmv on a symmetric matrix given by one triangle
        for (int uplo : {1, 2}) {
          double al = -1.25, be = 0.5;
          Mat S = zeros(n, n);
          std::vector<double> ap;
          for (int j = 0; j < n; ++j) {
            int i0 = uplo == 1 ? 0 : j, i1 = uplo == 1 ? j : n - 1;
            for (int i = i0; i <= i1; ++i) {
              double v = std::uniform_real_distribution<double>(-1, 1)(rng);
              ap.push_back(v);
              // Mirroring each value as it is packed gives the full symmetric matrix, although the
              // routine sees one triangle only.
              S[i][j] = S[j][i] = v;
            }
          }
          Strided xv(n, inc, rng), yv(n, inc, rng);
          auto y0 = yv.logical();
          BLASdspmv(ctx, uplo, &n, &al, ap.data(), xv.data(), &inc, &be, yv.data(), &inc);
          auto sx = matVec(S, xv.logical());
          for (int i = 0; i < n; ++i) { EXPECT_NEAR(yv.get(i), al * sx[i] + be * y0[i], 1e-13); }

          // For n = 1 the larger k values exceed the matrix, so the routine also has to cope with
          // off-diagonals that do not exist.
          for (int k : {0, 1, 2}) {
            int ldb = k + 2;
            std::vector<double> band(static_cast<size_t>(ldb * n), 1e30);  // unused cells poison
            Mat SB = zeros(n, n);
            for (int j = 0; j < n; ++j)
              for (int i = std::max(0, j - k); i <= std::min(n - 1, j + k); ++i) {
                // Upper band storage puts the diagonal in row k of each column and lower storage
                // in row 0. With k = 1 and ldb = 3, S[1][2] goes to row 0 of column 2, index 6,
                // and S[2][2] to index 7.
                if (uplo == 1 && i <= j) band[static_cast<size_t>(k + i - j + j * ldb)] = S[i][j];
                if (uplo == 2 && i >= j) band[static_cast<size_t>(i - j + j * ldb)] = S[i][j];
                // The reference gets both halves of the band, since the routine has to supply the
                // missing one by symmetry.
                SB[i][j] = S[i][j];
              }
            Strided yb(n, inc, rng);
            auto yb0 = yb.logical();
            BLASdsbmv(ctx, uplo, &n, &k, &al, band.data(), &ldb, xv.data(), &inc, &be, yb.data(), &inc);
            auto sbx = matVec(SB, xv.logical());
            for (int i = 0; i < n; ++i) { EXPECT_NEAR(yb.get(i), al * sbx[i] + be * yb0[i], 1e-13) << k; }
          }
        }
      }
    if (provider == 2)
      for (int slot : {11, 12, 13}) { EXPECT_GT(testBlasCalls(testBlasPath("full"), slot), 0) << slot; }
  });
}

TEST_F(BlasLevel23Providers, Gemm) {
  // Each shape is m, n, k. The first has no rows in C, and the last has an inner size of 0, where
  // C is only scaled by beta.
  const int shapes[][3] = {{0, 2, 2}, {1, 1, 1}, {3, 4, 2}, {5, 2, 7}, {2, 3, 0}};
  const double scalars[][2] = {{1.0, 0.0}, {-0.5, 1.0}, {2.0, -1.5}, {0.0, 0.5}};
  forEachProvider([&](int provider) {
    for (auto &s : shapes)
      for (int ta : {1, 2})
        for (int tb : {1, 2})
          for (auto &sc : scalars) {
            int m = s[0], n = s[1], k = s[2];
            // These are the sizes as stored; a transposed operand swaps them, so that op(A) is m x
            // k and op(B) is k x n.
            int ra = ta == 1 ? m : k, ca = ta == 1 ? k : m;
            int rb = tb == 1 ? k : n, cb = tb == 1 ? n : k;
            // A leading dimension has to be at least 1 even for an empty matrix, and the extra
            // rows serve as padding.
            int lda = std::max(1, ra) + 1, ldb = std::max(1, rb) + 2, ldc = std::max(1, m) + 1;
            auto a = randomVector(static_cast<size_t>(lda * std::max(ca, 1)), rng);
            auto b = randomVector(static_cast<size_t>(ldb * std::max(cb, 1)), rng);
            auto c = randomVector(static_cast<size_t>(ldc * std::max(n, 1)), rng);
            auto c0 = c;
            BLASdgemm(ctx, ta, tb, &m, &n, &k, &sc[0], a.data(), &lda, b.data(), &ldb, &sc[1], c.data(), &ldc);
            Mat A = fromColMajor(a, ra, ca, lda), B = fromColMajor(b, rb, cb, ldb);
            Mat P = multiply(ta == 1 ? A : transpose(A), tb == 1 ? B : transpose(B), m, k, n);
            // Running to ldc instead of m includes the padding row, which must come back
            // unchanged.
            for (int i = 0; i < ldc; ++i)
              for (int j = 0; j < n; ++j) {
                double expect = i < m ? sc[0] * P[i][j] + sc[1] * c0[i + j * ldc] : c0[i + j * ldc];
                EXPECT_NEAR(c[i + j * ldc], expect, 1e-13)
                    << m << "x" << n << "x" << k << " ta " << ta << " tb " << tb;
              }
          }
    if (provider == 2) { EXPECT_GT(testBlasCalls(testBlasPath("full"), 14), 0); }
  });
}

TEST_F(BlasLevel23Providers, TriangularMatrixProductAndSolve) {
  forEachProvider([&](int provider) {
    for (int side : {1, 2})
      for (int uplo : {1, 2})
        for (int trans : {1, 2})
          for (int diag : {1, 2})
            for (double alpha : {1.0, -0.5}) {
              // T multiplies from the left as an m x m matrix or from the right as n x n. With m =
              // 3 and n = 4, confusing the two sides changes the sizes.
              int m = 3, n = 4, na = side == 1 ? m : n, lda = na + 1, ldb = m + 2;
              SCOPED_TRACE(testing::Message() << "side " << side << " uplo " << uplo << " trans "
                                              << trans << " diag " << diag << " alpha " << alpha);
              auto a = dominantSquare(na, lda, rng);
              Mat T = triangle(fromColMajor(a, na, na, lda), uplo == 1, diag == 1);
              Mat opT = trans == 1 ? T : transpose(T);
              auto b = randomVector(static_cast<size_t>(ldb * n), rng);
              Mat B0 = fromColMajor(b, m, n, ldb);
              // dtrmm: B <- alpha op(T) B or alpha B op(T)
              auto bm = b;
              BLASdtrmm(ctx, side, uplo, trans, diag, &m, &n, &alpha, a.data(), &lda, bm.data(), &ldb);
              Mat P = side == 1 ? multiply(opT, B0, m, m, n) : multiply(B0, opT, m, n, n);
              for (int i = 0; i < m; ++i)
                for (int j = 0; j < n; ++j) { EXPECT_NEAR(bm[i + j * ldb], alpha * P[i][j], 1e-13); }
              // The last two rows of each column lie outside B and are compared exactly, since
              // they must not be written at all.
              for (int j = 0; j < n; ++j)
                for (int i = m; i < ldb; ++i) { EXPECT_EQ(bm[i + j * ldb], b[i + j * ldb]); }
              // dtrsm: X with op(T) X = alpha B (or X op(T) = alpha B)
              auto bs = b;
              BLASdtrsm(ctx, side, uplo, trans, diag, &m, &n, &alpha, a.data(), &lda, bs.data(), &ldb);
              Mat X = fromColMajor(bs, m, n, ldb);
              // Multiplying the solution back needs no second solver to compare with; only alpha
              // times the original B may come out.
              Mat R = side == 1 ? multiply(opT, X, m, m, n) : multiply(X, opT, m, n, n);
              for (int i = 0; i < m; ++i)
                for (int j = 0; j < n; ++j) { EXPECT_NEAR(R[i][j], alpha * B0[i][j], 1e-13); }
            }
    if (provider == 2) {
      EXPECT_GT(testBlasCalls(testBlasPath("full"), 15), 0);
      EXPECT_GT(testBlasCalls(testBlasPath("full"), 16), 0);
    }
  });
}

TEST_F(BlasLevel23Providers, SymmetricRankKUpdateTouchesOnlyItsTriangle) {
  forEachProvider([&](int provider) {
    for (int uplo : {1, 2})
      for (int trans : {1, 2})
        for (int n : {1, 4})
          for (int k : {0, 3})
            for (double beta : {0.0, 1.0, -2.0}) {
              double alpha = 1.5;
              // op(A) is n x k, so A is stored as n x k for trans 1 and as k x n for trans 2.
              int ra = trans == 1 ? n : k, ca = trans == 1 ? k : n;
              int lda = std::max(1, ra) + 1, ldc = n + 1;
              auto a = randomVector(static_cast<size_t>(lda * std::max(ca, 1)), rng);
              auto c = randomVector(static_cast<size_t>(ldc * n), rng);
              auto c0 = c;
              BLASdsyrk(ctx, uplo, trans, &n, &k, &alpha, a.data(), &lda, &beta, c.data(), &ldc);
              Mat A = fromColMajor(a, ra, ca, lda);
              Mat opA = trans == 1 ? A : transpose(A);
              // With k = 0 this is an n x n block of zeros, so the triangle is expected to become
              // beta times its old value: cleared for 0 and negated and doubled for -2.
              Mat P = multiply(opA, transpose(opA), n, k, n);
              for (int i = 0; i < ldc; ++i)
                for (int j = 0; j < n; ++j) {
                  // For uplo 1, cell (1,2) is updated while (2,1) keeps its random old value, so a
                  // routine that fills both halves fails. Row n is padding and belongs to neither
                  // triangle.
                  bool inTriangle = i < n && (uplo == 1 ? i <= j : i >= j);
                  double old = c0[i + j * ldc];
                  // Here nothing is added and beta is 1, so the old value is expected exactly as
                  // it was.
                  bool quick = k == 0 && beta == 1.0;
                  double expect = inTriangle && !quick ? alpha * P[i][j] + beta * old : old;
                  EXPECT_NEAR(c[i + j * ldc], expect, 1e-13)
                      << "uplo " << uplo << " trans " << trans << " n " << n << " k " << k;
                }
            }
    if (provider == 2) { EXPECT_GT(testBlasCalls(testBlasPath("full"), 17), 0); }
  });
}

}  // namespace
