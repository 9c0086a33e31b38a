// MA27 form on small matrices whose analysis, factor layout and solution are known exactly.
#include <math.h>

#include <string>

#include "gtest/gtest.h"
#include "ma27_harness.h"

namespace {

// Pins down what the MA27 form stores and reports on matrices small enough to work out by hand. A
// pattern with 1-based rows and columns goes through analyse, then factor, then solve on one
// Ma27Run, and the checks read IKEEP, INFO, IW and A between those calls. The C arrays count from
// 0, so info[13] is INFO(14), and ikeep holds three runs of n: elimination positions, eliminations
// per step and sons per step. Later tests cover refused arguments, factors that solve must reject,
// ignored entries and the exact printed text.
TEST(Ma27Layout, ZeroDiagonalOrderTwoTakesOneTwoByTwoPivot) {
  Ma27Pattern p;
  p.n = 2;
  p.add(1, 2, 1.0);
  Ma27Run r;
  ASSERT_EQ(r.analyse(p), 0);
  EXPECT_EQ(r.nsteps, 1);
  EXPECT_EQ(r.ikeep[1], 1);  // variable 2 is eliminated first
  EXPECT_EQ(r.ikeep[0], 2);
  ASSERT_EQ(r.factor(p), 0);
  EXPECT_EQ(r.info[13], 1);  // one 2x2 pivot
  EXPECT_EQ(r.info[14], 1);  // one negative eigenvalue
  EXPECT_EQ(r.iw[0], -1);
  EXPECT_EQ(r.iw[1], 2);
  EXPECT_EQ(r.iw[2], 2);
  // A 2x2 pivot is marked twice: the block count is negative and the first index of the pair has a
  // minus sign.
  EXPECT_EQ(r.iw[3], -2);
  EXPECT_EQ(r.iw[4], 1);
  // Five integers are the block count, the column and row counts of the block and two indices. The
  // three reals are the upper triangle of the 2x2 inverse.
  EXPECT_EQ(r.info[9], 5);
  EXPECT_EQ(r.info[8], 3);
  EXPECT_EQ(r.a[0], 0.0);
  EXPECT_EQ(r.a[1], 1.0);
  EXPECT_EQ(r.a[2], 0.0);
  std::vector<double> x = r.solve({3.5, -7.25});
  EXPECT_EQ(x[0], -7.25);
  EXPECT_EQ(x[1], 3.5);
}

// Two uncoupled variables give two blocks of order one. Such a block stores its column count
// negated and no row count, so it takes two integers: -1 and its index. Variable 2 is eliminated
// first, hence its reciprocal pivot 1 / -3 precedes the 1 / 2 of variable 1.
TEST(Ma27Layout, DiagonalTwoMinusThree) {
  Ma27Pattern p;
  p.n = 2;
  p.add(1, 1, 2.0);
  p.add(2, 2, -3.0);
  Ma27Run r;
  ASSERT_EQ(r.analyse(p), 0);
  ASSERT_EQ(r.factor(p), 0);
  EXPECT_EQ(r.iw[0], 2);
  EXPECT_EQ(r.iw[1], -1);
  EXPECT_EQ(r.iw[2], 2);
  EXPECT_EQ(r.iw[3], -1);
  EXPECT_EQ(r.iw[4], 1);
  EXPECT_DOUBLE_EQ(r.a[0], -1.0 / 3.0);
  EXPECT_DOUBLE_EQ(r.a[1], 0.5);
  EXPECT_EQ(r.info[14], 1);
  std::vector<double> x = r.solve({4.0, 9.0});
  EXPECT_DOUBLE_EQ(x[0], 2.0);
  EXPECT_DOUBLE_EQ(x[1], -3.0);
}

// A full matrix is eliminated in one step whatever its order. For n = 5 the forecasts are 5 * 24 /
// 6 = 20 operations, 15 reals for the triangle and 8 integers: block count, column count, row
// count and five indices.
TEST(Ma27Layout, FullPatternIsOneStep) {
  for (int n : {2, 3, 5, 12}) {
    SCOPED_TRACE(n);
    Ma27Pattern p;
    p.n = n;
    // The diagonal 2n exceeds the sum n - 1 of the other entries in its row, so no pivot is
    // delayed and the factor sizes can match the forecast exactly.
    for (int j = 1; j <= n; ++j)
      for (int i = j; i <= n; ++i) p.add(i, j, i == j ? 2.0 * n : 1.0);
    Ma27Run r;
    ASSERT_EQ(r.analyse(p), 0);
    EXPECT_EQ(r.nsteps, 1);
    EXPECT_DOUBLE_EQ(r.ops, n * ((double)n * n - 1.0) / 6.0);
    EXPECT_EQ(r.info[6], n * (n + 1) / 2);  // NRLADU
    EXPECT_EQ(r.info[7], n + 3);            // NIRADU
    EXPECT_EQ(r.ikeep[n], n);               // elim(1)
    EXPECT_EQ(r.ikeep[2 * n], 0);           // sons(1)
    for (int i = 1; i <= n; ++i) EXPECT_EQ(r.ikeep[i - 1], n - i + 1);
    ASSERT_EQ(r.factor(p), 0);
    EXPECT_EQ(r.maxfrt, n);
    EXPECT_EQ(r.info[8], n * (n + 1) / 2);  // NRLBDU as forecast
    EXPECT_EQ(r.info[9], n + 3);            // NIRBDU as forecast
  }
}

// Without couplings each variable is a step of its own, whether its diagonal entry is listed or
// the pattern is empty. For n = 6 the integers are 1 + 6 * 2 = 13: the block count, then two per
// block.
TEST(Ma27Layout, DiagonalPatternGivesOneRootPerVariable) {
  const int n = 6;
  for (bool withEntries : {true, false}) {
    Ma27Pattern p;
    p.n = n;
    if (withEntries)
      for (int i = 1; i <= n; ++i) p.add(i, i, 1.0);
    Ma27Run r;
    ASSERT_EQ(r.analyse(p), 0);
    EXPECT_EQ(r.nsteps, n);
    for (int i = 1; i <= n; ++i) EXPECT_EQ(r.ikeep[i - 1], n - i + 1);
    EXPECT_EQ(r.info[6], n);
    EXPECT_EQ(r.info[7], 2 * n + 1);
    EXPECT_EQ(r.ops, 0.0);
  }
}

// A singular matrix gives the warning 3, not an error: INFO(2) holds the rank, here 0, and the
// factor has no blocks. The solve must still overwrite the right side with zeros.
TEST(Ma27Layout, ZeroMatrixHasNoPivotAndSolvesToZero) {
  const int n = 4;
  Ma27Pattern p;
  p.n = n;
  for (int i = 1; i <= n; ++i) p.add(i, i, 0.0);
  Ma27Run r;
  ASSERT_EQ(r.analyse(p), 0);
  ASSERT_EQ(r.factor(p), 3);
  EXPECT_EQ(r.info[1], 0);
  EXPECT_EQ(r.iw[0], 0);
  std::vector<double> x = r.solve({1, 2, 3, 4});
  for (double v : x) EXPECT_EQ(v, 0.0);
}

TEST(Ma27Layout, RepeatedEntriesAddUp) {
  Ma27Pattern once, twice;
  once.n = twice.n = 3;
  for (Ma27Pattern *p : {&once, &twice}) {
    p->add(1, 1, 4.0);
    p->add(2, 2, -5.0);
    p->add(3, 3, 6.0);
    p->add(3, 1, 0.5);
  }
  once.add(1, 2, 3.0);
  twice.add(1, 2, 1.0);
  twice.add(2, 1, 2.0);
  Ma27Run r1, r2;
  ASSERT_EQ(r1.analyse(once), 0);
  ASSERT_EQ(r2.analyse(twice), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r1.ikeep[i], r2.ikeep[i]);
  ASSERT_EQ(r1.factor(once), 0);
  ASSERT_EQ(r2.factor(twice), 0);
  std::vector<double> x1 = r1.solve({1, 2, 3}), x2 = r2.solve({1, 2, 3});
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x1[i], x2[i], 1e-14);
  // Check the solution itself: [4 3 .5; 3 -5 0; .5 0 6] x = (1,2,3).
  EXPECT_NEAR(4 * x1[0] + 3 * x1[1] + 0.5 * x1[2], 1.0, 1e-13);
  EXPECT_NEAR(3 * x1[0] - 5 * x1[1], 2.0, 1e-13);
  EXPECT_NEAR(0.5 * x1[0] + 6 * x1[2], 3.0, 1e-13);
}

TEST(Ma27Layout, PivotThresholdAboveHalfActsAsHalf) {
  // Variable 2 is the first candidate: |0.55| > 0.5 * 1 passes only with u clamped to 0.5.
  Ma27Pattern p;
  p.n = 2;
  p.add(1, 1, 5.0);
  p.add(2, 2, 0.55);
  p.add(2, 1, 1.0);
  Ma27Run r;
  // Taken literally, 0.7 would refuse the pivot, because 0.55 is not above 0.7 * 1, and the same
  // goes for 0.6 below. INFO(14) = 0 shows that no 2x2 pivot was taken.
  r.cntl[0] = 0.7;
  ASSERT_EQ(r.analyse(p), 0);
  ASSERT_EQ(r.factor(p), 0);
  EXPECT_EQ(r.info[13], 0);
  r.cntl[0] = 0.6;  // still above the clamp
  ASSERT_EQ(r.factor(p), 0);
  EXPECT_EQ(r.info[13], 0);
}

// Short arrays must be refused with the needed length in INFO(2). With n = 3 and nz = 3 the
// minimum lengths are LIW = 9 + 6 + 1 = 16 for the analysis, and LA = 6 and LIW = 3 to enter the
// factorization.
TEST(Ma27Entry, ArgumentChecks) {
  Ma27Pattern p;
  p.n = 3;
  p.add(1, 1, 1.0);
  p.add(2, 1, 1.0);
  p.add(3, 3, 1.0);
  const int64_t nz = p.nz();
  {
    Ma27Pattern z;
    Ma27Run r;
    EXPECT_EQ(r.analyse(z, 100), -1);
    int64_t n0 = 0, one = 1, la = 100, liw = 100, maxfrt = 0;
    std::vector<double> a(100);
    std::vector<int64_t> iw(100), ikeep(3), iw1(2);
    MA27BD(&n0, &nz, p.irn.data(), p.icn.data(), a.data(), &la, iw.data(), &liw, ikeep.data(),
           &one, &maxfrt, iw1.data(), r.icntl, r.cntl, r.info, nullptr, 0);
    EXPECT_EQ(r.info[0], -1);
  }
  {
    Ma27Run r;
    r.icntl[3] = 2;  // largest order accepted
    EXPECT_EQ(r.analyse(p), -1);
  }
  {
    Ma27Run r;
    EXPECT_EQ(r.analyse(p, 3 * 3 + 2 * nz), -3);
    EXPECT_EQ(r.info[1], 3 * 3 + 2 * nz + 1);
    EXPECT_EQ(r.analyse(p, 3 * 3 + 2 * nz + 1), 0);
  }
  {
    Ma27Run r;
    ASSERT_EQ(r.analyse(p), 0);
    EXPECT_EQ(r.factor(p, 3 + nz - 1), -4);
    EXPECT_EQ(r.info[1], 3 + nz);
    EXPECT_EQ(r.factor(p, 100, nz - 1), -3);
    EXPECT_EQ(r.info[1], nz);
    int64_t saved = r.nsteps;
    // NSTEPS must lie in 1 to n, so 0 and 4 are both refused; restoring the analysed value makes
    // the same data acceptable again.
    r.nsteps = 0;
    EXPECT_EQ(r.factor(p), -7);
    r.nsteps = 4;
    EXPECT_EQ(r.factor(p), -7);
    r.nsteps = saved;
    EXPECT_EQ(r.factor(p), 0);
  }
  {
    Ma27Run r;
    int64_t n = 3, negNz = -1, liw = 100, nsteps = 0, iflag = 0;
    double ops;
    std::vector<int64_t> iw(100), ikeep(9), iw1(6);
    MA27AD(&n, &negNz, p.irn.data(), p.icn.data(), iw.data(), &liw, ikeep.data(), iw1.data(),
           &nsteps, &iflag, r.icntl, r.cntl, r.info, &ops);
    EXPECT_EQ(r.info[0], -2);
  }
}

// A solve without usable factors must return the right side untouched and report MA27_NO_FACTORS.
// LA = 3 + 4 meets the entry minimum N + NZ, so the first failure arises inside the factorization
// and not in the argument check.
TEST(Ma27Entry, SolveRefusesWhatIsNotAFactorization) {
  Ma27Pattern p;
  p.n = 3;
  p.add(1, 1, 2.0);
  p.add(2, 1, 1.0);
  p.add(3, 2, 1.0);
  p.add(3, 3, 5.0);
  Ma27Run r;
  ASSERT_EQ(r.analyse(p), 0);
  // The sort needs N + NNZ reals: with fewer it stops after rearranging A/IW.
  ASSERT_EQ(r.factor(p, 3 + 4), -4);
  std::vector<double> b = {1.0, 2.0, 3.0};
  EXPECT_EQ(r.solve(b), b);
  EXPECT_EQ(r.solveStatus, MA27_NO_FACTORS);
  // Explicit arrays too small for the fronts: the call ends with -3 and leaves no factors.
  ASSERT_EQ(r.factor(p, 0, 5), -3);
  EXPECT_EQ(r.solve(b), b);
  EXPECT_EQ(r.solveStatus, MA27_NO_FACTORS);
  // A good factorization, then block data that point outside the arrays.
  ASSERT_EQ(r.factor(p), 0);
  std::vector<double> x = r.solve(b);
  EXPECT_EQ(r.solveStatus, 0);
  EXPECT_NEAR(2 * x[0] + x[1], 1.0, 1e-14);
  r.iw[1] = 1000;
  EXPECT_EQ(r.solve(b), b);
  EXPECT_EQ(r.solveStatus, MA27_NO_FACTORS);
}

TEST(Ma27Entry, OutOfRangeEntriesAreIgnored) {
  Ma27Pattern p;
  p.n = 3;
  p.add(1, 1, 2.0);
  p.add(2, 2, 3.0);
  p.add(3, 3, 4.0);
  p.add(2, 1, 1.0);
  // Rows 4 and 0 lie just past either end of 1 to 3. The value 100 would visibly spoil the
  // solution if one of these entries were used.
  for (int k = 0; k < 12; ++k) p.add(k % 2 ? 0 : 4, 1, 100.0);
  Ma27Run r;
  ASSERT_EQ(r.analyse(p), 1);
  EXPECT_EQ(r.info[1], 12);
  ASSERT_EQ(r.factor(p), 1);
  EXPECT_EQ(r.info[1], 12);
  std::vector<double> x = r.solve({3, 4, 8});
  EXPECT_NEAR(2 * x[0] + x[1], 3, 1e-14);
  EXPECT_NEAR(x[0] + 3 * x[1], 4, 1e-14);
  EXPECT_NEAR(4 * x[2], 8, 1e-14);
}

int countOf(const std::string &s, const std::string &what) {
  int c = 0;
  for (size_t k = s.find(what); k != std::string::npos; k = s.find(what, k + 1)) ++c;
  return c;
}

// The matrix sets off two warnings: twelve entries in row 3 are out of range for order 2, and both
// diagonals are zero, so the rank is 0.
TEST(Ma27Messages, SilentUnlessTheControlsAsk) {
  Ma27Pattern bad;
  bad.n = 2;
  bad.add(1, 1, 0.0);
  bad.add(2, 2, 0.0);
  for (int k = 0; k < 12; ++k) bad.add(3, 1, 1.0);
  {
    Ma27Run r;  // ICNTL(1) = ICNTL(2) = 0, ICNTL(3) = 0
    testing::internal::CaptureStdout();
    r.analyse(bad);
    r.factor(bad);
    r.solve({1, 1});
    r.analyse(bad, 5);  // error
    Ma27Pattern empty;
    r.analyse(empty, 100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  {
    Ma27Run r;
    r.icntl[1] = 6;
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.analyse(bad), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.info[1], 12);
    EXPECT_EQ(countOf(out, "*** WARNING MESSAGE FROM SUBROUTINE MA27AD  *** INFO(1) = 1\n"), 1);
    // Twelve entries are ignored but only ten are listed. The first is entry 3, after the two
    // diagonal entries.
    EXPECT_EQ(countOf(out, "NON-ZERO (IN ROW 3 AND COLUMN 1) IGNORED\n"), 10);
    EXPECT_NE(out.find("3TH NON-ZERO (IN ROW 3 AND COLUMN 1) IGNORED\n"), std::string::npos);
  }
  {
    Ma27Run r;
    r.icntl[2] = 1;  // singular warning prints even with ICNTL(2) = 0
    r.analyse(bad);
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.factor(bad), 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "*** warning message from ma27b() ***\ninfo(1) = 3 matrix is singular rank=0 ");
  }
  {
    Ma27Run r;
    r.icntl[0] = 6;
    testing::internal::CaptureStdout();
    // With n = 2 and nz = 14 the minimum is 6 + 28 + 1 = 35, the number in the message.
    r.analyse(bad, 5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "**** ERROR RETURN FROM MA27AD **** INFO(1)=-3\nLIW TOO SMALL, MUST BE INCREASED FROM 5 TO AT LEAST 35)");
  }
}

TEST(Ma27Messages, FullDiagnosticsOfTheOrderTwoExample) {
  Ma27Pattern p;
  p.n = 2;
  p.add(1, 2, 1.0);
  Ma27Run r;
  r.icntl[1] = 6;
  r.icntl[2] = 2;
  testing::internal::CaptureStdout();
  ASSERT_EQ(r.analyse(p, 20), 0);
  std::string an = testing::internal::GetCapturedStdout();
  // Forecasts by hand: E1 = 3, one step (e = f = 2, no sons): NRLTOT = NRLNEC = 6,
  // NIRTOT = NIRNEC = 8, NRLADU = 3, NIRADU = 5, OPS = 1.
  EXPECT_EQ(an,
            "\n\nENTERING MA27AD WITH N=2 NZ=1 LIW=20 IFLAG=0\nMATRIX NON-ZEROS\n1 2\n\n"
            "\nLEAVING MA27AD WITH NSTEPS=1 INFO(1)=0 OPS=1.000000e+00 IERROR=0\n"
            "NRLTOT=6 NIRTOT=8 NRLNEC=6 NIRNEC=8 NRLADU=3\nNIRADU=5 NCMPA=0\n"
            "IKEEP(.,1)= 2 1\nIKEEP(.,2)=2\n\nIKEEP(.,3)= 0\n");
  testing::internal::CaptureStdout();
  // LA = 6 and LIW = 8 are exactly the forecasts NRLNEC and NIRNEC, so this also shows that they
  // suffice, here without a compression.
  ASSERT_EQ(r.factor(p, 6, 8), 0);
  std::string bd = testing::internal::GetCapturedStdout();
  EXPECT_EQ(bd.find("\n\n Entering ma27bd() n=2 nz=1 la=6 liw=8 nsteps=1 u=1.000000e-01\n"
                    "matrix non-zeros\n1.000000e+00 1 2\nikeep(.,1) 2 1\nikeep(.,2) 2\n"
                    "ikeep(.,3) 0\n"),
            0u);
  EXPECT_NE(bd.find("\n LEAVING MA27BD WITH MAXFRT=2 INFO(1)=0 NRLBDU=3 NIRBDU=5 NCMPBR=0 NCMPBI=0 "
                    "NTWO=1 IERROR=0\nBLOCK PIVOT = 1 NROWS = 2 NCOLS = 2\nCOLUMN INDICES\n -2 1\n"
                    "REAL ENTRIES .. EACH ROW STARTS ON A NEW LINE\n"
                    // b/det and a/det with a = b = 0, det = -1: IEEE negative zeros
                    "-0.000000e+00 1.000000e+00 \n-0.000000e+00 \n"),
            std::string::npos);
  testing::internal::CaptureStdout();
  r.solve({1.0, 2.0});
  std::string cd = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cd.find("\n\nENTERING MA27CD WITH N=2 LA=6 LIW=8 MAXFRT=2 NSTEPS=1\n"
                    "BLOCK PIVOT = 1 NROWS = 2 NCOLS = 2\nCOLUMN INDICES = -2 1\n"),
            0u);
  EXPECT_NE(cd.find("RHS 1.000000e+00 2.000000e+00\n\n\nLEAVING MA27CD WITH\nRHS 2.000000e+00 "
                    "1.000000e+00\n"),
            std::string::npos);
}

}  // namespace
