// Shared helpers of the LP back-end tests: a captured context whose QBX_lpmodel is filled with
// a plain LP (equality rows first, then ">=" rows), the fake CPLEX and Xpress libraries of
// tests/support/fakelp with their hooks, and the netlib models read through Clp's MPS reader.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/context_fixture.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "lp/lp_backends.h"
#include "lp/lp_model.h"
#include "plain_lp.h"

namespace qbtest {

inline std::string fakeLibPath(const char *name) {
  return std::string(QB_TEST_BINARY_DIR) + "/support/fakelp/lib" + name + ".so";
}

// A hook of a loaded fake library (the library stays loaded through the context).
template <class F>
F *fakeHook(const std::string &path, const char *name) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  F *f = reinterpret_cast<F *>(dlsym(h, name));
  dlclose(h);
  return f;
}

class LpBackendTest : public CapturedContextTest {
 protected:
  void SetUp() override {
    CapturedContextTest::SetUp();
    ctx->outlev = 1;
    startTimer(ctx->timerRecord, QBX_TIMER_SOLVE);
    startCpuTimer(ctx->timerRecord, QBX_CPU_TIMER_SOLVE);
  }

  // Chooses the back end: 1 Clp, 2 the fake CPLEX, 3 the fake Xpress (variant names the
  // library), and creates its models. Returns the code of the protected call.
  int useBackend(int solver, const char *variant = nullptr) {
    ctx->act_lpsolver = solver;
    if (solver == 2) {
      libPath = fakeLibPath(variant != nullptr ? variant : "qbfakecplex");
      setOwnedString(ctx, &ctx->cplexlibname, libPath.c_str());
    } else if (solver == 3) {
      libPath = fakeLibPath(variant != nullptr ? variant : "qbfakexpress");
      setOwnedString(ctx, &ctx->xpresslibname, libPath.c_str());
    }
    return runProtected(ctx, [&] { return createLPBackendModels(ctx, 64, 64, 64) == 0 ? 0 : ctx->returnCode; });
  }

  void resetFake() {
    auto reset = fakeHook<void()>(libPath, "fakelp_reset");
    ASSERT_NE(reset, nullptr);
    reset();
  }
  long fakeCalls(const char *name) {
    auto calls = fakeHook<long(const char *)>(libPath, "fakelp_calls");
    return calls != nullptr ? calls(name) : -1;
  }
  void fakeFail(const char *name, int skip = 0) {
    auto fail = fakeHook<void(const char *, int)>(libPath, "fakelp_fail");
    ASSERT_NE(fail, nullptr);
    fail(name, skip);
  }

  // Copies lp into ctx->lpModel with the back end's infinity.
  void loadModel(const PlainLp &lp) {
    ASSERT_EQ(runProtected(ctx, [&] {
                fillLPModel(ctx, lp);
                ensureWork(lp);
                return 0;
              }),
              0);
    mE = lp.mE;
    nStep = lp.n;
  }
  void ensureWork(const PlainLp &lp) {
    slack.assign(static_cast<size_t>(lp.m()) + 1, 0.0);
    range.assign(static_cast<size_t>(lp.m()) + 1, 0.0);
  }

  // Solves the LP of ctx->lpModel with the chosen back end; the code of the protected call.
  int solve(int kind) {
    return runProtected(ctx, [&] {
      solveFilledLPModel(ctx, kind, mE, nStep, range.data(), slack.data(), &info);
      return 0;
    });
  }

  std::string libPath;
  QBX_lpSolveInfo info{};
  int mE = 0, nStep = 0;
  std::vector<double> slack, range;
};

// min -x - 2y  s.t.  x + y = 4 (row 0),  x - y >= -2 (row 1),  0 <= x <= 3, 0 <= y <= 10.
// Optimum x = 1, y = 3 (the second row and the equality hold), value -7.
inline PlainLp smallLp() {
  PlainLp lp;
  lp.mE = 1;
  lp.mI = 1;
  lp.rhs = {4.0, -2.0};
  lp.addColumn(-1.0, 0.0, 3.0, {{0, 1.0}, {1, 1.0}});
  lp.addColumn(-2.0, 0.0, 10.0, {{0, 1.0}, {1, -1.0}});
  return lp;
}

// min -x0 + x1  s.t.  x0 + x1 >= 0, both in [0, 3]: x0 ends at its upper bound, x1 at its
// lower bound, the row's slack is basic.
inline PlainLp upperBoundLp() {
  PlainLp lp;
  lp.mI = 1;
  lp.rhs = {0.0};
  lp.addColumn(-1.0, 0.0, 3.0, {{0, 1.0}});
  lp.addColumn(1.0, 0.0, 3.0, {{0, 1.0}});
  return lp;
}

// x >= 5 with x in [0, 1]: primal infeasible.
inline PlainLp infeasibleLp() {
  PlainLp lp;
  lp.mI = 1;
  lp.rhs = {5.0};
  lp.addColumn(1.0, 0.0, 1.0, {{0, 1.0}});
  return lp;
}

// min -x with x >= 0 and no upper bound: unbounded.
inline PlainLp unboundedLp() {
  PlainLp lp;
  lp.mI = 1;
  lp.rhs = {0.0};
  lp.addColumn(-1.0, 0.0, HUGE_VAL, {{0, 1.0}});
  return lp;
}

}  // namespace qbtest
