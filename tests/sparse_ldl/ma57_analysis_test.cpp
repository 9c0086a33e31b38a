// MA57AD: argument checks, warnings for ignored and duplicate entries, the entry map, the tree
// and the ordering choices.
#include <algorithm>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

Coo smallKkt() {
  std::mt19937 rng(5);
  return ldltest::randomKkt(12, 5, 0.3, rng);
}

TEST(Ma57Analysis, ArgumentErrors) {
  Coo a = smallKkt();
  {
    Ma57Run r(a);
    r.LKEEP = ma57MinKeepLength(r.n, r.ne);
    r.KEEP.assign(r.LKEEP, 0);
    r.IWORK.assign(5 * r.n, 0);
    int64_t lkeep = r.LKEEP - 1;
    MA57AD(&r.n, &r.ne, r.a.irn.data(), r.a.jcn.data(), &lkeep, r.KEEP.data(), r.IWORK.data(), r.ICNTL,
           r.INFO, r.RINFO);
    EXPECT_EQ(r.INFO[0], -15);
    EXPECT_EQ(r.INFO[1], lkeep);
    MA57AD(&r.n, &r.ne, r.a.irn.data(), r.a.jcn.data(), &r.LKEEP, r.KEEP.data(), r.IWORK.data(), r.ICNTL,
           r.INFO, r.RINFO);
    EXPECT_EQ(r.INFO[0], 0);
    int64_t zero = 0, negative = -1;
    MA57AD(&zero, &r.ne, r.a.irn.data(), r.a.jcn.data(), &r.LKEEP, r.KEEP.data(), r.IWORK.data(), r.ICNTL,
           r.INFO, r.RINFO);
    EXPECT_EQ(r.INFO[0], -1);
    EXPECT_EQ(r.INFO[1], 0);
    MA57AD(&r.n, &negative, r.a.irn.data(), r.a.jcn.data(), &r.LKEEP, r.KEEP.data(), r.IWORK.data(),
           r.ICNTL, r.INFO, r.RINFO);
    EXPECT_EQ(r.INFO[0], -2);
    EXPECT_EQ(r.INFO[1], -1);
  }
  {
    Ma57Run r(a);
    r.ICNTL[5] = 4;
    EXPECT_EQ(r.analyse(), -18);
    EXPECT_EQ(r.INFO[1], 0);
  }
}

TEST(Ma57Analysis, OrderingChoicesFallBackToApproximateMinimumDegree) {
  Coo a = smallKkt();
  Ma57Run ref(a);
  ref.ICNTL[5] = 2;
  ASSERT_EQ(ref.analyse(), 0);
  EXPECT_EQ(ref.INFO[35], 2);
  struct Case {
    int64_t choice, reported;
  } cases[] = {{5, 2}, {7, 2}, {-1, -1}};
  for (const Case &c : cases) {
    Ma57Run r(a);
    r.ICNTL[5] = c.choice;
    ASSERT_EQ(r.analyse(), 0);
    EXPECT_EQ(r.INFO[35], c.reported) << "ICNTL(6) = " << c.choice;
    EXPECT_EQ(r.KEEP, ref.KEEP) << "ICNTL(6) = " << c.choice;
  }
}

TEST(Ma57Analysis, GivenOrderIsCheckedAndUsable) {
  Coo a = smallKkt();
  Ma57Run bad(a);
  bad.ICNTL[5] = 1;
  bad.LKEEP = ma57MinKeepLength(bad.n, bad.ne);
  bad.KEEP.assign(bad.LKEEP, 0);
  bad.IWORK.assign(5 * bad.n, 0);
  for (int64_t i = 0; i < bad.n; ++i) bad.KEEP[i] = i + 1;
  bad.KEEP[6] = 3;  // repeats the position of variable 3
  MA57AD(&bad.n, &bad.ne, bad.a.irn.data(), bad.a.jcn.data(), &bad.LKEEP, bad.KEEP.data(), bad.IWORK.data(),
         bad.ICNTL, bad.INFO, bad.RINFO);
  EXPECT_EQ(bad.INFO[0], -9);
  EXPECT_EQ(bad.INFO[1], 7);

  Ma57Run r(a);
  r.ICNTL[5] = 1;
  r.LKEEP = ma57MinKeepLength(r.n, r.ne);
  r.KEEP.assign(r.LKEEP, 0);
  r.IWORK.assign(5 * r.n, 0);
  for (int64_t i = 0; i < r.n; ++i) r.KEEP[i] = r.n - i;  // reverse order
  MA57AD(&r.n, &r.ne, r.a.irn.data(), r.a.jcn.data(), &r.LKEEP, r.KEEP.data(), r.IWORK.data(), r.ICNTL,
         r.INFO, r.RINFO);
  ASSERT_EQ(r.INFO[0], 0);
  EXPECT_EQ(r.INFO[35], 1);
  ASSERT_EQ(r.factorGrowing(), 0);
  EXPECT_EQ(r.INFO[23], 5);
  std::vector<double> b(r.n, 1.0), x = b;
  ASSERT_EQ(r.solve(&x), 0);
  EXPECT_LE(ldltest::relativeResidual(a, x.data(), b.data()), 1e-12);

  // random orders on a larger matrix (a poor order means much fill and many compressions)
  std::mt19937 rng(9);
  Coo big = ldltest::randomKkt(200, 80, 0.03, rng);
  for (int trial = 0; trial < 3; ++trial) {
    Ma57Run q(big);
    q.ICNTL[5] = 1;
    q.LKEEP = ma57MinKeepLength(q.n, q.ne);
    q.KEEP.assign(q.LKEEP, 0);
    q.IWORK.assign(5 * q.n, 0);
    std::vector<int64_t> perm(q.n);
    for (int64_t i = 0; i < q.n; ++i) perm[i] = i + 1;
    std::shuffle(perm.begin(), perm.end(), rng);
    for (int64_t i = 0; i < q.n; ++i) q.KEEP[i] = perm[i];
    MA57AD(&q.n, &q.ne, q.a.irn.data(), q.a.jcn.data(), &q.LKEEP, q.KEEP.data(), q.IWORK.data(), q.ICNTL,
           q.INFO, q.RINFO);
    ASSERT_EQ(q.INFO[0], 0);
    ASSERT_EQ(q.factorGrowing(), 0);
    EXPECT_EQ(q.INFO[23], 80);
    std::vector<double> c(q.n, 1.0), y = c;
    ASSERT_EQ(q.solve(&y), 0);
    EXPECT_LE(ldltest::relativeResidual(big, y.data(), c.data()), 1e-10);
  }
}

TEST(Ma57Analysis, IgnoredAndDuplicateEntries) {
  // N = 5: an entry (3, 0) is ignored; (2, 1) given twice as (2, 1) and (1, 2)
  Coo a;
  a.n = 5;
  for (int i = 1; i <= 5; ++i) a.add(i, i, 4.0);
  a.add(3, 0, 7.0);
  a.add(2, 1, 1.0);
  a.add(1, 2, 0.5);
  a.add(4, 4, 1.0);  // second copy of a diagonal: no warning
  Ma57Run r(a);
  EXPECT_EQ(r.analyse(), 3);
  EXPECT_EQ(r.INFO[2], 1);
  EXPECT_EQ(r.INFO[3], 1);
  const int64_t n = 5;
  const int64_t *slotOf = r.KEEP.data() + 4 * n + 42;
  EXPECT_EQ(slotOf[5], 0);                 // the ignored entry has no slot
  EXPECT_NE(slotOf[6], slotOf[7]);         // each copy of the pair has its own slot
  EXPECT_EQ(r.KEEP[n + 1], 5 + 9 - 1 - 5); // N + in-range entries - distinct diagonals given
  // the factorization adds the copies: A(4,4) = 5, A(2,1) = 1.5, and 7 sets the largest value
  ASSERT_EQ(r.factor(), 0);
  EXPECT_EQ(r.RINFO[17], 7.0);
  std::vector<double> b = {5.5, 5.5, 4.0, 5.0, 4.0}, x = b;  // A * ones
  ASSERT_EQ(r.solve(&x), 0);
  for (double v : x) EXPECT_NEAR(v, 1.0, 1e-14);

  Ma57Run dupOnly(a);
  dupOnly.a.irn[5] = 3;
  dupOnly.a.jcn[5] = 3;
  EXPECT_EQ(dupOnly.analyse(), 2);
  Coo c;
  c.n = 5;
  for (int i = 1; i <= 5; ++i) c.add(i, i, 1.0);
  c.add(6, 2, 1.0);
  Ma57Run outOnly(c);
  EXPECT_EQ(outOnly.analyse(), 1);
}

TEST(Ma57Analysis, SingleVariable) {
  Coo a;
  a.n = 1;
  a.add(1, 1, -2.0);
  Ma57Run r(a);
  ASSERT_EQ(r.analyse(), 0);
  EXPECT_EQ(r.KEEP[1], 1);  // NSTEPS
  EXPECT_EQ(r.KEEP[0], 1);
  EXPECT_EQ(r.KEEP[2], 1);  // KEEP(N+2)
  ASSERT_EQ(r.factor(), 0);
  EXPECT_EQ(r.INFO[23], 1);
  std::vector<double> x = {3.0};
  ASSERT_EQ(r.solve(&x), 0);
  EXPECT_DOUBLE_EQ(x[0], -1.5);
}

TEST(Ma57Analysis, ArrowMatrixOrdersTheFullRowLast) {
  const int n = 200;
  Coo a;
  a.n = n;
  const int hub = 37;
  for (int i = 1; i <= n; ++i) {
    a.add(i, i, i == hub ? 1000.0 : 2.0);
    if (i != hub) a.add(hub, i, 1.0);
  }
  Ma57Run r(a);
  r.ICNTL[11] = 1;  // amalgamation only where a child's contribution fills its parent
  ASSERT_EQ(r.analyse(), 0);
  EXPECT_EQ(r.KEEP[hub - 1], n);
  EXPECT_EQ(r.INFO[6], 2);  // forecast largest front: a leaf and the hub
  ASSERT_EQ(r.factor(), 0);
  EXPECT_EQ(r.INFO[20], 2);
  EXPECT_EQ(r.INFO[22], 0);  // no delayed pivots
}

TEST(Ma57Analysis, EmptyVariablesAndAmalgamationKeepFactorsCorrect) {
  std::mt19937 rng(77);
  for (int64_t nemin : {1, 16, 64}) {
    int neg = 0;
    Coo a = ldltest::randomDominant(150, 0.03, rng, &neg);
    // variable 150's row removed except its diagonal; variable 10 has no entry at all
    Coo b;
    b.n = a.n;
    for (int64_t k = 0; k < a.ne(); ++k) {
      bool touches10 = a.irn[k] == 10 || a.jcn[k] == 10;
      if (touches10) {
        if (a.irn[k] == 10 && a.jcn[k] == 10 && a.val[k] < 0) --neg;
        continue;
      }
      b.add(a.irn[k], a.jcn[k], a.val[k]);
    }
    Ma57Run r(b);
    r.ICNTL[11] = nemin;
    ASSERT_EQ(r.analyse(), 0);
    EXPECT_EQ(r.factorGrowing(), 4);  // variable 10 is empty: rank N - 1
    EXPECT_EQ(r.INFO[24], b.n - 1);
    EXPECT_EQ(r.INFO[23], neg);
  }
}

}  // namespace
