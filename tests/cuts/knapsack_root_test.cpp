// Knapsack rows derived at the root: the documented rows and debug lines on small rows, and the
// validity of every derived row on a table of small 0-1 programs (enumerated).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "context/context.h"
#include "context/protocol.h"
#include "cuts/knapsack_root.h"
#include "cuts_fixture.h"
#include "xquembra.h"

namespace {

// Checks the knapsack rows derived from a root model, both their exact form with the debug text on
// tiny rows and their validity on enumerated programs. Each test fills a model builder with
// variables and rows, and the run helper turns it into the model struct, calls the derivation and
// returns what was written to the debug file. Derived rows come back through a callback that
// stores them in the builder, where the tests compare them or evaluate them at each feasible
// point. Building must be complete before the run, because the model struct only points at the
// builder's arrays.
constexpr double kInf = 1e20;

struct StoredRow {
  std::vector<int32_t> cols;
  std::vector<double> coefs;
  double lower, upper;
};

struct Root {
  std::vector<int32_t> jr, jc, conTypes, varTypes;
  std::vector<double> jv, conLo, conUp, conConst, varLo, varUp;
  std::vector<StoredRow> store;
  CUTS_familyStats stats[4] = {};
  CUTS_rootModel model = {};
  void var(int32_t t, double lo, double up) {
    varTypes.push_back(t);
    varLo.push_back(lo);
    varUp.push_back(up);
  }
  // Appends the row's entries as (row, column, value) triplets, numbering rows in call order. The
  // constant is part of the activity, so the row reads lower <= constant + a x <= upper.
  void con(std::vector<int32_t> c, std::vector<double> a, double lo, double up, double constant = 0.0, int32_t type = 1) {
    const int32_t i = static_cast<int32_t>(conTypes.size());
    for (size_t k = 0; k < c.size(); ++k) {
      jr.push_back(i);
      jc.push_back(c[k]);
      jv.push_back(a[k]);
    }
    conTypes.push_back(type);
    conLo.push_back(lo);
    conUp.push_back(up);
    conConst.push_back(constant);
  }
  // Call this after the last var and con: a later push_back could move an array the model already
  // points at. The builder must also stay at its address, since user refers back to it.
  const CUTS_rootModel *finish() {
    model.numCons = static_cast<int64_t>(conTypes.size());
    model.numVars = static_cast<int64_t>(varTypes.size());
    model.nonzeros = static_cast<int64_t>(jr.size());
    model.jacRows = jr.data();
    model.jacCols = jc.data();
    model.jacValues = jv.data();
    model.conTypes = conTypes.data();
    model.conLower = conLo.data();
    model.conUpper = conUp.data();
    model.conConstants = conConst.data();
    model.varTypes = varTypes.data();
    model.varLower = varLo.data();
    model.varUpper = varUp.data();
    // The lambda captures nothing and reaches the builder through user. It copies the row, so the
    // stored rows do not depend on the caller's arrays.
    model.appendRow = [](void *user, int64_t n, const int32_t *c, const double *a, double lo, double up) {
      static_cast<Root *>(user)->store.push_back(StoredRow{{c, c + n}, {a, a + n}, lo, up});
      return 0;
    };
    model.storeRows = [](void *user) { return static_cast<int64_t>(static_cast<Root *>(user)->store.size()); };
    model.user = this;
    model.stats = stats;
    return &model;
  }
};

class KnapsackRootTest : public qbtest::CutsContextTest {
 protected:
  // The base class goes first, because it provides the ctx that is checked next.
  void SetUp() override {
    qbtest::CutsContextTest::SetUp();
    ASSERT_NE(ctx, nullptr);
    dbg = tmpfile();
    ASSERT_NE(dbg, nullptr);
  }
  void TearDown() override {
    fclose(dbg);
    qbtest::CutsContextTest::TearDown();
  }
  // Returns only the debug text of this call. The file is shared by all runs of a test and is
  // never truncated, so each run writes from the start.
  std::string run(Root &r, int64_t *cand, int64_t *cuts) {
    rewind(dbg);
    const CUTS_rootModel *m = r.finish();
    EXPECT_EQ(runProtected(ctx, [&] {
      CUTSaddKnapsack(ctx, m, 1, dbg, cand, cuts);
      return 0;
    }), 0);
    fflush(dbg);
    // The position after writing is the length of this run's text. Longer text from an earlier run
    // may still follow it, which is why exactly len bytes are read and not the whole file.
    const long len = ftell(dbg);
    std::string s(static_cast<size_t>(len), '\0');
    // C streams need a flush or a reposition between writing and reading the same file.
    rewind(dbg);
    if (len > 0) {
      EXPECT_EQ(fread(&s[0], 1, static_cast<size_t>(len), dbg), static_cast<size_t>(len));
    }
    rewind(dbg);
    return s;
  }
  FILE *dbg = nullptr;
};

TEST_F(KnapsackRootTest, DocumentedRows) {
  int64_t cand, cuts;
  {  // x1 + x2 <= 1: nothing useful
    Root r;
    r.var(2, 0, 1);
    r.var(2, 0, 1);
    r.con({0, 1}, {1, 1}, -kInf, 1);
    const std::string d = run(r, &cand, &cuts);
    EXPECT_EQ(d, "CUTSaddKnapsack is considering 1 candidate constraints.\n  -- No useful knapsack cuts exist.\n");
    EXPECT_EQ(cuts, 0);
  }
  {  // x1 + x2 + x3 <= 2.5: the extended row with bound 2
    Root r;
    for (int j = 0; j < 3; ++j) r.var(2, 0, 1);
    // All three weigh 3, more than 2.5, while any two fit, so at most two can be chosen.
    r.con({0, 1, 2}, {1, 1, 1}, -kInf, 2.5);
    run(r, &cand, &cuts);
    ASSERT_EQ(r.store.size(), 1u);
    EXPECT_EQ(r.store[0].upper, 2.0);
    EXPECT_EQ(r.store[0].cols.size(), 3u);
  }
  {  // 5 x1 + x2 + x3 <= 4: x1 fixed at 0 first
    Root r;
    for (int j = 0; j < 3; ++j) r.var(2, 0, 1);
    // The weight 5 alone exceeds the capacity 4, so x1 must be 0, and this fixing is stored as a
    // row with both sides 0.
    r.con({0, 1, 2}, {5, 1, 1}, -kInf, 4);
    run(r, &cand, &cuts);
    ASSERT_GE(r.store.size(), 1u);
    EXPECT_EQ(r.store[0].cols, (std::vector<int32_t>{0}));
    EXPECT_EQ(r.store[0].lower, 0.0);
    EXPECT_EQ(r.store[0].upper, 0.0);
  }
  {  // weights 1, 1, 1, 2, 2 with capacity 4: extended row (bound 3), scan row over the last three (2)
    Root r;
    for (int j = 0; j < 5; ++j) r.var(2, 0, 1);
    // Any four items weigh at least 1 + 1 + 1 + 2 = 5, more than 4, hence the bound 3 over all
    // five. The last three weigh 1 + 2 + 2 = 5, hence at most 2 of them.
    r.con({0, 1, 2, 3, 4}, {1, 1, 1, 2, 2}, -kInf, 4);
    const std::string d = run(r, &cand, &cuts);
    ASSERT_EQ(r.store.size(), 2u);
    EXPECT_EQ(r.store[0].upper, 3.0);
    EXPECT_EQ(r.store[0].cols.size(), 5u);
    EXPECT_EQ(r.store[1].upper, 2.0);
    EXPECT_EQ(r.store[1].cols, (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(cuts, 2);
    EXPECT_EQ(r.stats[0].rootCuts, 2);
    EXPECT_NE(d.find("  -- Added an extended dependent set cover inequality. NumNnz = 5\n"), std::string::npos);
    EXPECT_NE(d.find("  -- Added another 1 dependent set covers. NumNnz = 3\n"), std::string::npos);
  }
  {  // x1 + 2 x2 <= -1: possibly unsatisfiable, nothing derived afterwards
    Root r;
    for (int j = 0; j < 4; ++j) r.var(2, 0, 1);
    r.con({0, 1}, {1, 2}, -kInf, -1);
    // On its own this row would be a candidate for a cut, as 1 + 1 exceeds 1.5. The empty store
    // below shows that the first row stops the derivation.
    r.con({2, 3}, {1, 1}, -kInf, 1.5);
    // Drops messages of the earlier blocks, so that the comparison below can be exact.
    out.clear();
    run(r, &cand, &cuts);
    EXPECT_EQ(out, "WARNING -- constraint 0 may be unsatisfiable, continuing.\n  Knapsack cut analysis detected infeasibility.\n");
    EXPECT_TRUE(r.store.empty());
  }
  {  // a free continuous variable: not a candidate
    Root r;
    r.var(2, 0, 1);
    r.var(0, -kInf, kInf);
    r.con({0, 1}, {1, 1}, -kInf, 1);
    const std::string d = run(r, &cand, &cuts);
    EXPECT_EQ(cand, 0);
    EXPECT_EQ(d, "");
  }
}

TEST_F(KnapsackRootTest, EveryDerivedRowIsValid) {
  struct Program {
    std::vector<int32_t> types;
    std::vector<double> lo, up;
    std::vector<std::vector<int32_t>> c;
    std::vector<std::vector<double>> a;
    std::vector<double> rlo, rup, constant;
  };
  const std::vector<Program> programs = {
      {{2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {{0, 1, 2, 3, 4, 5}}, {{3, 3, 4, 5, 6, 9}}, {-kInf}, {12}, {0}},
      {{2, 2, 2, 2, 2}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {{0, 1, 2, 3, 4}}, {{-3, 4, -5, 2, 6}}, {-kInf}, {4}, {0}},
      {{2, 2, 2, 2, 2}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {{0, 1, 2, 3, 4}}, {{2, 3, 3, 4, 7}}, {9}, {kInf}, {1}},
      {{2, 2, 2, 2, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 2}, {{0, 1, 2, 3, 4}}, {{1.5, 2.5, 3.5, 4.5, 2}}, {-kInf}, {8.2}, {0}},
      {{2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1}, {{0, 1, 2, 3, 4, 5, 6}},
       {{1, 1, 2, 2, 3, 3, 4}}, {2}, {7}, {0}},
  };
  int64_t total = 0;
  for (const Program &p : programs) {
    Root r;
    for (size_t j = 0; j < p.types.size(); ++j) r.var(p.types[j], p.lo[j], p.up[j]);
    // In the third program the constant 1 lowers the need from 9 to 8. With all weights summing to
    // 19, the complemented row has capacity 19 - 8 = 11.
    for (size_t i = 0; i < p.c.size(); ++i) r.con(p.c[i], p.a[i], p.rlo[i], p.rup[i], p.constant[i]);
    int64_t cand, cuts;
    run(r, &cand, &cuts);
    total += cuts;
    const size_t n = p.types.size();
    for (uint64_t mask = 0; mask < (uint64_t{1} << n); ++mask) {
      std::vector<double> x(n);
      for (size_t j = 0; j < n; ++j) x[j] = (mask >> j) & 1u ? 1.0 : 0.0;
      bool ok = true;
      for (size_t i = 0; i < p.c.size() && ok; ++i) {
        // lo and hi span the activity the row can reach for these binaries. In the fourth program
        // the continuous variable lies in [0, 2] with coefficient 2 and adds [0, 4], so only lo
        // matters against the upper side 8.2.
        double lo = p.constant[i], hi = p.constant[i];
        for (size_t k = 0; k < p.c[i].size(); ++k) {
          const int32_t j = p.c[i][k];
          if (p.types[j] == 2) {
            lo += p.a[i][k] * x[j];
            hi += p.a[i][k] * x[j];
          } else {
            lo += std::min(p.a[i][k] * p.lo[j], p.a[i][k] * p.up[j]);
            hi += std::max(p.a[i][k] * p.lo[j], p.a[i][k] * p.up[j]);
          }
        }
        // The row is violated only if the whole interval lies outside its sides; the x value drawn
        // for a continuous variable plays no part in this.
        ok = !(hi < p.rlo[i] - 1e-9 || lo > p.rup[i] + 1e-9);
      }
      if (!ok) continue;
      for (size_t s = 0; s < r.store.size(); ++s) {
        double act = 0.0;
        for (size_t k = 0; k < r.store[s].cols.size(); ++k) act += r.store[s].coefs[k] * x[r.store[s].cols[k]];
        EXPECT_LE(act, r.store[s].upper + 1e-9) << "row " << s << " cuts off " << mask;
        // The lower side is checked too, because a derived row can be a fixing that bounds its
        // variable from both sides.
        EXPECT_GE(act, r.store[s].lower - 1e-9) << "row " << s << " cuts off " << mask;
      }
    }
  }
  // Keeps the test from passing merely because few or no rows were derived.
  EXPECT_GT(total, 5);
}

}  // namespace
