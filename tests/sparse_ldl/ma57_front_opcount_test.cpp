// The elimination of one front counts its operations (RINFO(4)) per pivot as the sum, over the
// later fully summed rows j, of 2(NFRONT-j+1)+1 for a 1x1 pivot and 4(NFRONT-j+1)+6 (plus 6 for
// the inverse) for a 2x2 pivot. The count here is that sum taken term by term; the front is
// checked as well against LAPACK: the rows left after the pivots (the Schur complement) must
// match the one LAPACK's solve with the pivot block gives.
#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <vector>

#include "sparse_ldl/ma57_front_fixture.h"

extern "C" void dsysv_(const char *uplo, const int *n, const int *nrhs, double *a, const int *lda, int *ipiv,
                       double *b, const int *ldb, double *work, const int *lwork, int *info);

namespace {

struct Case {
  int64_t nf, nass, icntl11, icntl7;
  bool twoByTwoFirst;  // the first two variables: zero diagonals, a large off-diagonal
};

// Symmetric dense matrix (row-major, full) of the case: diagonally dominant except where a
// 2x2 pivot is forced.
std::vector<double> caseMatrix(const Case &c, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int64_t n = c.nf;
  std::vector<double> a(static_cast<size_t>(n * n), 0.0);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i + 1; j < n; ++j) {
      double v = (u(rng) > 0.3) ? u(rng) : 0.0;  // some exact zeros
      a[i * n + j] = a[j * n + i] = v;
    }
  for (int64_t i = 0; i < n; ++i) a[i * n + i] = 2.0 * n + u(rng);
  if (c.twoByTwoFirst) {
    a[0] = a[n + 1] = 0.0;
    a[1] = a[n] = 3.0 * n;
  }
  return a;
}

double expectedCount(const Case &c) {
  double ops = 0.0;
  int64_t k = 1;
  if (c.twoByTwoFirst) {
    ops += 6.0;
    for (int64_t j = k + 2; j <= c.nass; ++j) ops += static_cast<double>(4 * (c.nf - j + 1) + 6);
    k = 3;
  }
  for (; k <= c.nass; ++k)
    for (int64_t j = k + 1; j <= c.nass; ++j) ops += static_cast<double>(2 * (c.nf - j + 1) + 1);
  return ops;
}

TEST(Ma57FrontOpCount, CountAndSchurComplementMatchTermByTermSumAndLapack) {
  const Case cases[] = {
      {1, 1, 16, 1, false},  {2, 1, 16, 1, false},  {3, 3, 16, 1, false},  {18, 16, 16, 1, false},
      {18, 16, 4, 1, false}, {12, 9, 2, 1, false},  {20, 20, 3, 1, false}, {10, 6, 16, 1, true},
      {10, 6, 2, 1, true},   {9, 2, 16, 1, true},   {18, 16, 16, 3, false}, {18, 16, 4, 3, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "nf " << c.nf << " nass " << c.nass << " nb " << c.icntl11 << " icntl7 "
                                    << c.icntl7 << (c.twoByTwoFirst ? " 2x2" : ""));
    const int64_t nf = c.nf;
    const std::vector<double> a = caseMatrix(c, static_cast<unsigned>(nf * 31 + c.nass));
    // the front: upper triangle by rows, the scratch part full of NaN
    std::vector<double> front(static_cast<size_t>(nf * nf), NAN);
    for (int64_t i = 0; i < nf; ++i)
      for (int64_t j = i; j < nf; ++j) front[i * nf + j] = a[i * nf + j];
    ldltest::FrontFixture fx(nf, c.icntl7, c.icntl11);
    int64_t npiv = -1;
    ASSERT_EQ(ma57EliminateFront(front.data(), nf, c.nass, fx.list.data(), &fx.st, nullptr, &npiv), 0);
    ASSERT_EQ(npiv, c.nass);
    Ma57FrontState &st = fx.st;
    const std::vector<int64_t> &list = fx.list;
    EXPECT_EQ(st.twoByTwo, c.twoByTwoFirst ? 1 : 0);
    for (int64_t i = 0; i < nf; ++i) ASSERT_EQ(list[i] < 0 ? -list[i] : list[i], i + 1);  // no interchange
    const double before = st.rinfo4;
    EXPECT_EQ(before, expectedCount(c));
    ma57FrontFinalUpdate(front.data(), nf, c.nass, npiv, list.data(), &st, nullptr);
    const int64_t r = nf - c.nass;
    EXPECT_EQ(st.rinfo4 - before, static_cast<double>(npiv * r + npiv * r * r));
    if (r == 0) continue;
    // Schur complement by LAPACK: A22 - A21 * (A11 \ A12)
    const int n1 = static_cast<int>(c.nass), nr = static_cast<int>(r);
    std::vector<double> a11(static_cast<size_t>(n1 * n1)), x(static_cast<size_t>(n1 * nr));
    for (int i = 0; i < n1; ++i)
      for (int j = 0; j < n1; ++j) a11[j * n1 + i] = a[i * nf + j];
    for (int j = 0; j < nr; ++j)
      for (int i = 0; i < n1; ++i) x[j * n1 + i] = a[i * nf + (n1 + j)];
    std::vector<int> ipiv(static_cast<size_t>(n1));
    int lwork = 64 * n1, info = 0;
    std::vector<double> work(static_cast<size_t>(lwork));
    dsysv_("L", &n1, &nr, a11.data(), &n1, ipiv.data(), x.data(), &n1, work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    for (int i = 0; i < nr; ++i)
      for (int j = i; j < nr; ++j) {
        double s = a[(n1 + i) * nf + (n1 + j)];
        for (int k = 0; k < n1; ++k) s -= a[(n1 + i) * nf + k] * x[j * n1 + k];
        const double got = front[(n1 + i) * nf + (n1 + j)];
        EXPECT_NEAR(got, s, 1e-12 * (1.0 + fabs(s))) << "row " << i << " col " << j;
      }
  }
}

}  // namespace
