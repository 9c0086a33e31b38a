// The mixed-integer table through the public solve: each entry is built through the QB_
// interface with its integer types, QB_solve runs the whole mixed-integer solve (root relaxation,
// run driver, branch and bound with the default hooks), and the optimum it returns matches the
// enumeration of the integer variables to 1e-6 relative, with and without the node cut families
// and rounding at nodes switched on.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "minlp/bb_table_checks.h"
#include "minlp/bb_table_run.h"

namespace qbtest {
namespace {

// The entry solved through QB_solve with the options set by configure ends at the enumerated
// optimum (ended by the gap test, 0, or with every node explored, -403) at a valid point;
// returns the node count.
int expectSolveReachesOptimum(const MinlpTableProblem &e, double best,
                              const std::function<void(QBX_context *)> &configure) {
  BbTableSolveResult r;
  solveTableEntry(e, &r, configure);
  EXPECT_EQ(r.buildRc, 0);
  if (r.buildRc != 0) return 0;
  EXPECT_TRUE(r.rc == 0 || r.rc == -403) << r.rc << "\n" << r.log;
  EXPECT_NEAR(r.obj, best, 1e-6 * fmax(1.0, fabs(best))) << r.log;
  expectTablePointValid(e, r.x, r.obj);
  return r.nodes;
}

// The enumerated optimum of an entry (NaN, with a failure, when the enumeration fails).
double enumeratedOptimum(const MinlpTableProblem &e) {
  double best = 0.0;
  std::vector<double> bestX;
  const bool enumerated = bbTableEnumerate(e, &best, &bestX);
  EXPECT_TRUE(enumerated);
  return enumerated ? best : NAN;
}

TEST(BbTableSolve, EveryEntryReachesTheEnumeratedOptimumThroughQbSolve) {
  for (const MinlpTableProblem &e : minlpTableProblems()) {
    SCOPED_TRACE(e.name);
    const double best = enumeratedOptimum(e);
    for (bool withHooks : {false, true}) {
      SCOPED_TRACE(withHooks ? "cuts and rounding" : "defaults");
      const int nodes = expectSolveReachesOptimum(e, best, [withHooks](QBX_context *ctx) {
        if (!withHooks) return;
        bbTableAllCutFamilies(ctx);
        ctx->mip_rounding = 3;
      });
      printf("[ table QB_solve ] %-40s %-17s optimum %14.8g nodes %d\n", e.name.c_str(),
             withHooks ? "cuts and rounding" : "defaults", best, nodes);
    }
  }
}

// With Hessian-vector products only (hessopt 4 and 5) the node subproblems, whose algorithm is
// AUTO, must run the CG barrier: the Direct one needs the Hessian matrix, which such a run never
// forms. Run by the Direct algorithm, the nodes solved a model without curvature, stalled, and
// were pruned as infeasible, and the search reported a worse point as optimal (the batch plant
// at 179.84 instead of 173.44).
TEST(BbTableSolve, HessianFreeRunsReachTheEnumeratedOptimum) {
  for (const MinlpTableProblem &e : minlpTableProblems()) {
    SCOPED_TRACE(e.name);
    const double best = enumeratedOptimum(e);
    for (int hessopt : {4, 5}) {
      SCOPED_TRACE("hessopt " + std::to_string(hessopt));
      expectSolveReachesOptimum(e, best, [hessopt](QBX_context *ctx) {
        ctx->hessopt = hessopt;
        ctx->presolve = 0;
      });
    }
  }
}

}  // namespace
}  // namespace qbtest
