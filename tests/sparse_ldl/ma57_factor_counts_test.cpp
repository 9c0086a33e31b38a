// The factorization's counts of zero entries in the stored factors (INFO(32) in the triangles,
// INFO(33) in the rectangles, INFO(34) rectangle rows without a nonzero) against a recount over
// the factors themselves, on matrices whose fronts hold many exact zeros: a chain (amalgamated
// fronts) and 2-D grids (contribution blocks of more than a hundred rows, many of them zero).
#include <vector>

#include "gtest/gtest.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;

// Positive definite 5-point Laplacian on a K x L grid (a chain when L = 1), so every pivot is
// 1x1 and the stored factors are the counted entries (the finish moves no entry).
Coo gridLaplacian(int K, int L) {
  Coo a;
  a.n = static_cast<int64_t>(K) * L;
  for (int i = 0; i < K; ++i)
    for (int j = 0; j < L; ++j) {
      const int32_t v = static_cast<int32_t>(i * L + j + 1);
      a.add(v, v, 4.5);
      if (i + 1 < K) a.add(v, v + L, -1.0);
      if (j + 1 < L) a.add(v, v + 1, -1.0);
    }
  return a;
}

TEST(Ma57FactorCounts, ZeroCountsMatchARecountOfTheStoredFactors) {
  struct Case {
    int K, L;
  } cases[] = {{400, 1}, {30, 30}, {150, 120}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.K << " x " << c.L);
    ldltest::Ma57Run run(gridLaplacian(c.K, c.L));
    ASSERT_EQ(run.analyse(), 0);
    ASSERT_EQ(run.factorGrowing(), 0);
    int64_t tri = 0, rect = 0, rows = 0, widest = 0;
    const int64_t *ifact = run.IFACT.data();
    const double *fact = run.FACT.data();
    int64_t rec = 4, fpos = 0;
    for (int64_t b = 0; b < ifact[2]; ++b) {
      const int64_t ncols = ifact[rec - 1], nrows = ifact[rec], nr = ncols - nrows;
      for (int64_t t = 0; t < nrows * (nrows + 1) / 2; ++t)
        if (fact[fpos + t] == 0.0) ++tri;
      const double *r0 = fact + fpos + nrows * (nrows + 1) / 2;
      for (int64_t r = 0; r < nr; ++r) {
        bool any = false;
        for (int64_t k = 0; k < nrows; ++k) {
          if (r0[k * nr + r] == 0.0)
            ++rect;
          else
            any = true;
        }
        if (!any) ++rows;
      }
      if (nr > widest) widest = nr;
      fpos += nrows * (nrows + 1) / 2 + nrows * nr;
      rec += ncols + 2;
    }
    EXPECT_EQ(run.INFO[31], tri);
    EXPECT_EQ(run.INFO[32], rect);
    EXPECT_EQ(run.INFO[33], rows);
    EXPECT_GT(tri + rect, 0);  // the case has zeros to count
    if (c.L > 30) {
      EXPECT_GT(widest, 64);  // rectangles wider than one tile of rows
    }
  }
}

}  // namespace
