// The run driver on the mixed-integer table (tests/problems/minlp_table.h: convex models with
// product, exponential and logarithmic terms): branch and bound and the hybrid method, each
// started by the driver from the continuous optimum, reach the optimum that enumeration of the
// integer variables gives, to 1e-6 relative.
#include <gtest/gtest.h>

#include <math.h>

#include <map>
#include <string>
#include <vector>

#include "minlp/bb_table_run.h"
#include "minlp/convex_minlp_cases.h"
#include "minlp/minlp_driver.h"

namespace qbtest {
namespace {

// Each table problem is enumerated, then searched by both methods, and the two optima are
// compared. For a search, QB_solve first solves the parent and its point is kept as the start;
// only then are the options, clocks and variable types of the tree search installed and MINLPrun
// called directly. The result is filled before the run and the parent are freed, and setup
// failures stay in setupRc, apart from the search's own rc.
struct DriverTableResult {
  int setupRc = 0;
  int rc = 0;
  bool hasIncumbent = false;
  double obj = 0.0;
  std::vector<double> x;
  int nodes = 0;
  std::string log;
};

void runDriverOnTable(const MinlpTableProblem &e, int method, DriverTableResult *res) {
  QBX_context *parent = nullptr;
  *res = DriverTableResult();
  if ((res->setupRc = QB_new(&parent)) != 0) return;
  // The log is written through a pointer into *res, so the record must outlive the parent.
  QB_set_puts_callback(parent, bbTableCapture, &res->log);
  MINLP_run *run = nullptr;
  const int n = static_cast<int>(e.types.size()), m = static_cast<int>(e.cl.size());
  std::vector<double> x(static_cast<size_t>(n)), lambda(static_cast<size_t>(n + m)), c(static_cast<size_t>(m) + 1);
  std::vector<double> objGrad(static_cast<size_t>(n));
  double obj = 0.0;
  // A single-pass loop: a failed setup step breaks out with setupRc set and still reaches the two
  // frees at the end.
  do {
    if ((res->setupRc = buildMinlpTableModel(parent, e)) != 0) break;
    parent->outlev = 0;
    bbTableTight(parent);
    if ((res->setupRc = QB_solve(parent)) != 0) break;
    int status = 0;
    QB_get_solution(parent, &status, &obj, x.data(), nullptr);
    bbTableTight(parent);
    parent->mip_outlevel = 0;
    plainSearchOptions(parent, method);
    startTimer(parent->timerRecord, QBX_TIMER_MIP);
    startCpuTimer(parent->timerRecord, QBX_CPU_TIMER_MIP);
    std::vector<double> jac(static_cast<size_t>(parent->nnzJ) + 1);
    int rc = 0;
    // The body itself returns 0, so a nonzero prc comes from runProtected and takes precedence
    // below over rc, which may then still hold its initial 0.
    const int prc = runProtected(parent, [&] {
      freeIntArray(&parent->xTypes);
      allocIntArray(parent, &parent->xTypes, static_cast<uint64_t>(n));
      for (int j = 0; j < n; ++j) parent->xTypes[j] = e.types[static_cast<size_t>(j)];
      run = MINLPcreateRun(parent, 0, 1);
      run->nodeOps.solveRelaxation = NODEsolveRelaxation;
      run->nodeOps.initStrongBranch = NODEinitSBranch;
      run->nodeOps.callUserCallback = NODEcallUserCallback;
      run->nodeOps.dump = NODEdump;
      run->childOps = bbTableChildOps(false);
      MINLPsetDriverOps(run, nullptr);
      // x enters with the continuous optimum, while lambda enters as zeros because no multipliers
      // were fetched after QB_solve.
      rc = MINLPrun(run, x.data(), lambda.data(), 0, &obj, c.data(), objGrad.data(), jac.data(), nullptr, nullptr,
                    nullptr);
      return 0;
    });
    res->rc = prc != 0 ? prc : rc;
    res->hasIncumbent = MINLPhasIncumbent(run) != 0;
    if (res->hasIncumbent) {
      res->obj = MINLPgetIncumbentObj(run);
      res->x.assign(run->incumbentX, run->incumbentX + n);
    }
    res->nodes = MINLPgetNumNodes(run);
  } while (false);
  MINLPfreeRun(run);
  QB_free(&parent);
}

TEST(DriverTable, BothMethodsReachTheEnumeratedOptimum) {
  for (const MinlpTableProblem &e : minlpTableProblems()) {
    double best = 0.0;
    std::vector<double> bestX;
    const bool found = bbTableEnumerate(e, &best, &bestX);
    for (int method : {1, 2}) {
      SCOPED_TRACE(e.name + (method == 1 ? " / branch and bound" : " / hybrid"));
      DriverTableResult r;
      runDriverOnTable(e, method, &r);
      ASSERT_EQ(r.setupRc, 0);
      if (!found) {
        EXPECT_FALSE(r.hasIncumbent);
        continue;
      }
      // Both codes pass here because the objective comparison below decides whether the optimum
      // was reached.
      EXPECT_TRUE(r.rc == 0 || r.rc == -403) << r.rc << "\n" << r.log;
      ASSERT_TRUE(r.hasIncumbent) << r.log;
      // The tolerance is relative above 1 and absolute below it: an optimum of 250 allows 2.5e-4,
      // one of 0.2 allows 1e-6.
      EXPECT_NEAR(r.obj, best, 1e-6 * fmax(1.0, fabs(best))) << r.log;
      printf("[ driver ] %-28s %s optimum %.8g nodes %d\n", e.name.c_str(), method == 1 ? "bb " : "hqg", best,
             r.nodes);
    }
  }
}

}  // namespace
}  // namespace qbtest
