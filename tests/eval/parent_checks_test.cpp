// Evaluations in a child context of a parallel run: before each evaluation the drivers test the
// parent's stop request and then the run's time limits through the test the run handed over in
// the child's user data. A code from either ends the evaluation before the host is called.
#include <gtest/gtest.h>

#include <vector>

#include "eval_problems.h"
#include "eval/eval_drivers.h"
#include "eval/meta_child.h"

namespace {

QBX_context *seenParent = nullptr;
int limitCalls = 0;
int limitCode = 0;

int timeLimits(QBX_context *parent) {
  seenParent = parent;
  ++limitCalls;
  return limitCode;
}

TEST(ParentChecks, RunsTimeLimitTestAndStopRequestEndTheChildsEvaluation) {
  struct Case {
    const char *name;
    int kind;  // which run the child belongs to
    bool withTest;
    int code;  // what the run's test returns
    int stop;  // parent's stop request
    int wantRc;
    int wantLimitCalls;
    int wantHostCalls;
  };
  const Case cases[] = {
      {"multistart, limits hold", QBX_SUBSOLVE_MULTISTART, true, 0, 0, 0, 1, 1},
      {"Tuner, time limit with a feasible point", QBX_SUBSOLVE_TUNER, true, -401, 0, -401, 1, 0},
      {"multi-algorithm, time limit", QBX_SUBSOLVE_MULTIALG, true, -411, 0, -411, 1, 0},
      {"stop requested on the parent", QBX_SUBSOLVE_MULTISTART, true, 0, 1, QB_RC_STOPPED_BY_USER, 0, 0},
      {"run without a time-limit test", QBX_SUBSOLVE_TUNER, false, 0, 0, QB_RC_INTERNAL_FAILURE, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    bindProblem<HS71>(host);
    TestModel tm;
    tm.build(host, 1);
    TestHost parentHost;
    bindProblem<HS71>(parentHost);
    TestModel parent;
    parent.build(parentHost, 1);
    switch (c.kind) {
      case QBX_SUBSOLVE_MULTISTART: tm.kc->isMultistartRun = 1; break;
      case QBX_SUBSOLVE_TUNER: tm.kc->isTunerRun = 1; break;
      default: tm.kc->isMultiAlgRun = 1; break;
    }
    parent.kc->stopRequested = c.stop;
    QBX_childUserData u = {parent.kc, c.withTest ? timeLimits : nullptr, 0, 0, nullptr};
    seenParent = nullptr;
    limitCalls = 0;
    limitCode = c.code;
    std::vector<double> x = {1, 5, 5, 1}, cv(2, 0.0);
    double obj = 0.0;
    int rc = protectedCall(tm.kc, [&] {
      return callbackForFC(tm.kc, 1, x.data(), nullptr, &obj, cv.data(), nullptr, nullptr, nullptr, nullptr, &u);
    });
    EXPECT_EQ(rc, c.wantRc);
    EXPECT_EQ(limitCalls, c.wantLimitCalls);
    if (c.wantLimitCalls > 0) {
      EXPECT_EQ(seenParent, parent.kc);
    }
    EXPECT_EQ(host.funcCalls.load(), c.wantHostCalls);
    if (c.wantRc == 0) {
      EXPECT_DOUBLE_EQ(obj, 1.0 * 1 * (1 + 5 + 5) + 5);  // HS71: x1 x4 (x1+x2+x3) + x3
    }
  }
}

}  // namespace
