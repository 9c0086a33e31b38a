// The read-only solver view: row bounds, senses, right-hand sides and activities from the
// caller's arrays, cached matrices, entries outside the columns ignored, and clones that own
// their buffers (destroying either side leaves the other whole; the sanitized build checks it).
#include <gtest/gtest.h>

#include <float.h>

#include <memory>
#include <vector>

#include <CoinPackedMatrix.hpp>

#include "cuts/cut_solver_view.h"

namespace {

// Two columns, three rows: rows 0 and 1 are equalities (q = 2), row 2 a <= row with slack value.
struct Arrays {
  std::vector<double> lo{0, 0}, up{4, 5};
  std::vector<double> values{1.0, 2.0, 0.5};  // x0, x1, slack of row 2
  std::vector<int> integer{1, 0};
  std::vector<double> base{10, 20, 30};
  std::vector<int> status{0, -1, 3};
  // Entries (row, column, coefficient); the last has column 2 = n and takes no part.
  std::vector<int> rows{0, 0, 1, 2, 2}, cols{0, 1, 1, 0, 2};
  std::vector<double> coefs{1, 2, 3, 4, 100};
};

void load(OsiQuembraCutSolverInterface &v, const Arrays &a, int q) {
  v.loadCutView(2, 3, q, a.lo.data(), a.up.data(), 1e20, a.values.data(), a.integer.data(), a.base.data(),
                a.status.data(), 5, a.cols.data(), a.rows.data(), a.coefs.data());
}

TEST(CutSolverView, RowsFromEntriesAndValues) {
  Arrays a;
  OsiQuembraCutSolverInterface v;
  load(v, a, 2);
  // activity(i) = sum -coef * value: row 0: -(1*1 + 2*2) = -5; row 1: -6; row 2: -4.
  const double act[3] = {-5, -6, -4};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v.getRowActivity()[i], act[i]) << i;
  // The right-hand side is real before getRowUpper was ever asked.
  EXPECT_EQ(v.getRightHandSide()[2], 30 + 0.5 - 4);
  EXPECT_EQ(v.getRowLower()[0], 5.0);
  EXPECT_EQ(v.getRowUpper()[0], 5.0);
  EXPECT_EQ(v.getRowUpper()[1], 14.0);
  EXPECT_EQ(v.getRowLower()[2], -1e20);
  EXPECT_EQ(v.getRowUpper()[2], 26.5);
  EXPECT_EQ(v.getRowSense()[0], 'E');
  EXPECT_EQ(v.getRowSense()[2], 'L');
  EXPECT_EQ(v.getInfinity(), 1e20);
  EXPECT_EQ(v.getColSolution()[1], 2.0);
  EXPECT_TRUE(v.isInteger(0));
  EXPECT_TRUE(v.isContinuous(1));
  EXPECT_EQ(v.getNumCols(), 2);
  EXPECT_EQ(v.getNumRows(), 3);
  int cs[2], rs[3];
  v.getBasisStatus(cs, rs);
  EXPECT_EQ(cs[0], 1);
  EXPECT_EQ(rs[0], 1);
  EXPECT_EQ(rs[1], 2);
  EXPECT_EQ(rs[2], 3);
}

TEST(CutSolverView, AllRowsEqualitiesWhenQIsM) {
  Arrays a;
  OsiQuembraCutSolverInterface v;
  load(v, a, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v.getRowLower()[i], v.getRowUpper()[i]) << i;
    EXPECT_EQ(v.getRowSense()[i], 'E');
  }
}

TEST(CutSolverView, MatricesAreCachedAndIgnoreColumnsBeyondN) {
  Arrays a;
  OsiQuembraCutSolverInterface v;
  load(v, a, 2);
  const CoinPackedMatrix *r = v.getMatrixByRow();
  EXPECT_EQ(v.getMatrixByRow(), r);
  const CoinPackedMatrix *c = v.getMatrixByCol();
  EXPECT_EQ(v.getMatrixByCol(), c);
  EXPECT_TRUE(r->isColOrdered() == false);
  EXPECT_TRUE(c->isColOrdered());
  EXPECT_EQ(r->getNumCols(), 2);
  EXPECT_EQ(r->getNumElements(), 4);
  EXPECT_EQ(c->getNumElements(), 4);
  EXPECT_EQ(r->getCoefficient(2, 0), -4.0);
  EXPECT_EQ(r->getCoefficient(0, 1), -2.0);
  EXPECT_EQ(v.getNumElements(), 4);
}

TEST(CutSolverView, CloneOwnsItsBuffers) {
  Arrays a;
  std::unique_ptr<OsiQuembraCutSolverInterface> v(new OsiQuembraCutSolverInterface);
  load(*v, a, 2);
  v->getMatrixByRow();
  v->getMatrixByCol();
  std::unique_ptr<OsiSolverInterface> c(v->clone());
  EXPECT_NE(c->getRowUpper(), v->getRowUpper());
  EXPECT_NE(c->getMatrixByRow(), v->getMatrixByRow());
  v.reset();  // the original goes first; the clone's answers stay whole
  EXPECT_EQ(c->getRowUpper()[2], 26.5);
  EXPECT_EQ(c->getRightHandSide()[0], 5.0);
  EXPECT_EQ(c->getMatrixByRow()->getCoefficient(2, 0), -4.0);
  EXPECT_EQ(c->getMatrixByCol()->getNumElements(), 4);
  EXPECT_EQ(c->getColSolution()[0], 1.0);
  // And a clone of a clone, destroyed before its source.
  std::unique_ptr<OsiSolverInterface> cc(c->clone());
  cc.reset();
  EXPECT_EQ(c->getRowActivity()[1], -6.0);
}

// The row-array form answers what the MIR and clique generators read: senses and right-hand
// sides as passed (sense 'N' kept for a free row), bounds by
// sense, activities at the solution, and infinity as the largest finite double.
TEST(CutSolverView, RowArrays) {
  const int starts[4] = {0, 2, 4, 5}, lengths[4] = {2, 2, 1, 1}, cols[6] = {0, 1, 0, 1, 1, 0};
  const double coefs[6] = {1, 2, -1, 1, 3, 1}, rhs[4] = {4, 1, 2, DBL_MAX};
  const char senses[4] = {'L', 'G', 'E', 'N'};
  const double lo[2] = {0, 0}, up[2] = {1, 10}, x[2] = {0.5, 2};
  const int integer[2] = {1, 0};
  OsiQuembraCutSolverInterface v;
  v.loadRowArrays(4, 2, starts, lengths, cols, coefs, lo, up, rhs, senses, x, integer);
  EXPECT_EQ(v.getInfinity(), DBL_MAX);
  EXPECT_EQ(std::string(v.getRowSense(), 4), "LGEN");
  EXPECT_EQ(v.getRightHandSide()[0], 4.0);
  EXPECT_EQ(v.getRowUpper()[0], 4.0);
  EXPECT_EQ(v.getRowLower()[0], -DBL_MAX);
  EXPECT_EQ(v.getRowLower()[1], 1.0);
  EXPECT_EQ(v.getRowUpper()[1], DBL_MAX);
  EXPECT_EQ(v.getRowLower()[2], 2.0);
  EXPECT_EQ(v.getRowUpper()[2], 2.0);
  EXPECT_EQ(v.getRowActivity()[0], 4.5);
  EXPECT_EQ(v.getRowActivity()[1], 1.5);
  EXPECT_EQ(v.getRowActivity()[2], 6.0);
  EXPECT_EQ(v.getMatrixByRow()->getNumElements(), 6);
  EXPECT_EQ(v.getColUpper(), up);
  EXPECT_TRUE(v.isInteger(0));
  EXPECT_FALSE(v.isInteger(1));
  EXPECT_FALSE(v.isInteger(7));  // outside the columns
}

}  // namespace
