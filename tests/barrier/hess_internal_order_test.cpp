// The host's Hessian values reach the internal Hessian whatever order the host's entries come
// in: row by row (the walk that places them in sequence), reversed, shuffled, and in row order
// but for the last two entries (the sequence is given up after it has placed entries), with every
// variable kept and with a variable presolve removed (its entries are skipped).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "presolve/presolve.h"
#include "presolve/presolve_fixture.h"
#include "problem/problem_mapping.h"

namespace {

enum class Order { AsMerged, Reversed, Shuffled, LastTwoSwapped };

struct OrderCase {
  const char *name;
  Order order;
  bool fixVariable;  // variable 2 fixed by its bounds, so presolve removes it
};

// Five variables in one row; the objective's quadratic part couples every pair of neighbours
// and puts a term on each diagonal, so every row of the Hessian has entries, some of them on
// the removed variable.
LpCase quadraticModel(bool fixVariable) {
  LpCase lp;
  lp.n = 5, lp.m = 1;
  for (int j = 0; j < lp.n; ++j) lp.xlo.push_back(-3.0), lp.xup.push_back(4.0 + j), lp.obj.push_back(1.0);
  if (fixVariable) lp.xlo[2] = lp.xup[2] = 0.5;
  lp.clo.push_back(-10.0);
  lp.cup.push_back(10.0);
  for (int j = 0; j < lp.n; ++j) lp.A.emplace_back(0, j, 1.0 + j);
  return lp;
}

// The host entries' permutation for an order: position k of the new arrays holds entry perm[k]
// of the merged ones (which are in row order).
std::vector<int64_t> permutationFor(Order order, int64_t nnz) {
  std::vector<int64_t> perm(static_cast<size_t>(nnz));
  std::iota(perm.begin(), perm.end(), 0);
  switch (order) {
    case Order::AsMerged: break;
    case Order::Reversed: std::reverse(perm.begin(), perm.end()); break;
    case Order::Shuffled: std::shuffle(perm.begin(), perm.end(), std::mt19937(11)); break;
    case Order::LastTwoSwapped: std::swap(perm[perm.size() - 2], perm[perm.size() - 1]); break;
  }
  return perm;
}

}  // namespace

TEST(HessianMapping, HostValuesReachTheirInternalEntriesInAnyHostOrder) {
  const OrderCase cases[] = {{"row order, all kept", Order::AsMerged, false},
                             {"row order, variable removed", Order::AsMerged, true},
                             {"reversed, all kept", Order::Reversed, false},
                             {"reversed, variable removed", Order::Reversed, true},
                             {"shuffled, variable removed", Order::Shuffled, true},
                             {"last two swapped, all kept", Order::LastTwoSwapped, false},
                             {"last two swapped, variable removed", Order::LastTwoSwapped, true}};
  for (const OrderCase &c : cases) {
    SCOPED_TRACE(c.name);
    PresolveHarness h(quadraticModel(c.fixVariable));
    QBX_context *kc = h.kc;
    std::vector<int> qi, qj;
    std::vector<double> qa;
    for (int j = 0; j < 5; ++j) {
      qi.push_back(j), qj.push_back(j), qa.push_back(1.0 + j);
      if (j + 1 < 5) qi.push_back(j), qj.push_back(j + 1), qa.push_back(0.5);
    }
    ASSERT_EQ(QB_add_obj_quadratic_struct(kc, static_cast<int64_t>(qi.size()), qi.data(), qj.data(), qa.data()), 0);
    kc->presolve = 1;
    kc->scale = 0;
    ASSERT_EQ(h.run(), 0);
    QBX_internalProblem &p = kc->internalProblem;
    ASSERT_EQ(kc->nnzH, 9);
    EXPECT_EQ(p.varToInternal[2] < 0, c.fixVariable);

    const std::vector<int64_t> perm = permutationFor(c.order, kc->nnzH);
    std::vector<int> rows(kc->hessIndexRows, kc->hessIndexRows + kc->nnzH);
    std::vector<int> cols(kc->hessIndexCols, kc->hessIndexCols + kc->nnzH);
    // Distinct values, so that an entry placed at another entry's position shows.
    std::map<std::pair<int, int>, double> want;
    int kept = 0;
    for (int64_t k = 0; k < kc->nnzH; ++k) {
      const int64_t from = perm[static_cast<size_t>(k)];
      kc->hessIndexRows[k] = rows[static_cast<size_t>(from)];
      kc->hessIndexCols[k] = cols[static_cast<size_t>(from)];
      kc->hessValues[k] = 100.0 + 7.0 * static_cast<double>(from);
      const int a = p.varToInternal[kc->hessIndexRows[k]], b = p.varToInternal[kc->hessIndexCols[k]];
      if (a >= 0 && b >= 0) {
        want[{a, b}] = kc->hessValues[k];
        ++kept;
      }
    }
    ASSERT_EQ(lockedCall(kc, "test", [&] {
                kc->workingHessopt = 1;
                buildInternalHessianStructure(kc);
                mapHessianToInternal(kc);
                return 0;
              }),
              0);
    ASSERT_EQ(p.nnzHInternal, kept);
    EXPECT_EQ(kept, c.fixVariable ? 6 : 9);
    for (int64_t t = 0; t < p.nnzHInternal; ++t) {
      const std::pair<int, int> at{p.hessIndexRowsInternal[t], p.hessIndexColsInternal[t]};
      ASSERT_EQ(want.count(at), 1u) << t;
      EXPECT_EQ(p.hessInternal[t], want[at]) << t;
    }
    // The structure is grouped by row, as the walks of the KKT matrix read it.
    for (int r = 0; r < p.nInternal; ++r)
      for (int64_t t = p.hessRowStartInternal[r]; t < p.hessRowStartInternal[r + 1]; ++t)
        EXPECT_EQ(p.hessIndexRowsInternal[t], r) << t;
  }
}
