// The active-set state: sizes of the form on a prepared problem, allocation through the
// context's allocators, growth, release with the solve's workspace, and out-of-memory at every
// allocation without leaks (the sanitized build checks the leaks).
#include <gtest/gtest.h>

#include "activeset/activeset_state.h"
#include "activeset/constraint_form.h"
#include "activeset/lp_model_build.h"
#include "as_fixture.h"
#include "context/memory.h"
#include "driver/solve_workspace.h"

namespace {

using astest::Harness;

TEST(ActiveSetState, SizesOfTheFormOnAPresolvedProblem) {
  Harness h;
  ASSERT_TRUE(h.ready);
  AS_state &s = h.s();
  // The range is split by presolve into a lower row and an upper twin: one equality and three
  // one-sided rows, host rows in order, the twin last.
  EXPECT_EQ(s.n, 3);
  EXPECT_EQ(s.m, 4);
  EXPECT_EQ(s.mE, 1);
  EXPECT_EQ(s.mI, 3);
  EXPECT_EQ(s.mAS, 4);
  EXPECT_EQ(s.nnzJAS, 10);  // 7 host entries + the twin's 3
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s.hostToAS[k], k + 1);
  EXPECT_EQ(s.boundKind[0], 3);
  EXPECT_EQ(s.boundKind[1], 0);
  EXPECT_EQ(s.boundKind[2], 1);
  // The LP arrays have room for mode 1 and for the multiplier LP (mAS + 3n columns, n rows,
  // Jacobian entries + 3n).
  const QBX_lpmodel &lpm = h.kc->lpModel;
  EXPECT_GE(lpm.lpColCapacity, s.n + 2 * s.mE + s.mI);
  EXPECT_GE(lpm.lpColCapacity, s.mAS + 3 * s.n);
  EXPECT_GE(lpm.lpRowCapacity, s.mAS);
  EXPECT_GE(lpm.lpRowCapacity, s.n);
  EXPECT_GE(lpm.lpNonzeroCapacity, s.nnzJAS + 3 * s.n);
  EXPECT_GE(lpm.lpNonzeroCapacity, s.nnzJAS + 2 * s.mE + s.mI);
}

TEST(ActiveSetState, GrowsKeepingContentsAndIsReleasedWithTheWorkspace) {
  Harness h;
  ASSERT_TRUE(h.ready);
  AS_state &s = h.s();
  for (int j = 0; j < s.n; ++j) s.x[j] = 10.0 + j;
  ASSERT_EQ(h.call([&] {
              allocateActiveSetArrays(h.kc, 50, 60);
              return 0;
            }),
            0);
  EXPECT_EQ(s.nLen, 50);
  EXPECT_EQ(s.mLen, 60);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(s.x[j], 10.0 + j);
  s.x[49] = 1.0;  // the grown room is there
  s.yHost[60 + 49] = 1.0;

  ASSERT_EQ(h.call([&] {
              freeSolveWorkspace(h.kc);
              return 0;
            }),
            0);
  EXPECT_EQ(s.x, nullptr);
  EXPECT_EQ(s.jacRow, nullptr);
  EXPECT_EQ(s.hostToAS, nullptr);
  EXPECT_EQ(s.mAS, 0);
  EXPECT_EQ(s.allocated, 0);
  EXPECT_EQ(h.kc->lpModel.lpValues, nullptr);
  // A second release finds nothing to free.
  releaseActiveSetState(h.kc);
}

TEST(ActiveSetState, SolverCodeDecidesTheSystemArrays) {
  struct Case {
    int linsolver;
    int algorithm;
    bool int32Rows, pardiso, qr, kkt;
  };
  const Case cases[] = {
      {2, 3, true, false, false, false},  // hybrid choice: MA27 form below 10000 variables
      {5, 4, true, false, false, true},   // MA57 form with the KKT system of the SQP algorithm
      {6, 3, true, true, false, false},   // PARDISO (compressed rows made from coordinates)
      {3, 3, false, false, true, false},  // dense QR
  };
  for (const Case &c : cases) {
    Harness h(1, [&](QBX_context *kc) { (void)kc; });
    ASSERT_TRUE(h.ready);
    AS_state &s = h.s();
    ASSERT_EQ(h.call([&] {
                releaseActiveSetState(h.kc);
                h.kc->workingLinsolver = c.linsolver;
                h.kc->workingAlgorithm = c.algorithm;
                return setupActiveSetForm(h.kc);
              }),
              0);
    EXPECT_EQ(s.augRows != nullptr, c.int32Rows) << c.linsolver;
    EXPECT_EQ(s.augRowStart != nullptr, c.pardiso) << c.linsolver;
    EXPECT_EQ(s.qrA != nullptr, c.qr) << c.linsolver;
    EXPECT_EQ(s.kktValues != nullptr, c.kkt) << c.linsolver;
    EXPECT_NE(s.augValues, nullptr);
    if (c.qr) {
      // an n x max(n, mAS) matrix and an n x n one
      s.qrA[s.n * (s.n > s.mAS ? s.n : s.mAS) - 1] = 1.0;
      s.qrQ[s.n * s.n - 1] = 1.0;
    }
  }
}

TEST(ActiveSetState, OutOfMemoryAtEveryAllocationLeavesNothingBehind) {
  // Count the allocations of the set-up, then fail each one in turn: the set-up ends with -503
  // and the context's release frees whatever was made (AddressSanitizer reports a leak).
  int64_t total = 0;
  {
    Harness h;
    ASSERT_TRUE(h.ready);
    ASSERT_EQ(h.call([&] {
                releaseActiveSetState(h.kc);
                setAllocFailAt(h.kc, INT64_MAX);  // armed but never reached: counts the allocations
                const int rc = setupActiveSetForm(h.kc);
                total = h.kc->allocCount;
                setAllocFailAt(h.kc, 0);
                return rc;
              }),
              0);
  }
  ASSERT_GT(total, 20);
  for (int64_t k = 1; k <= total; ++k) {
    Harness h;
    ASSERT_TRUE(h.ready);
    h.kc->outlev = 0;
    const int rc = h.call([&] {
      releaseActiveSetState(h.kc);
      setAllocFailAt(h.kc, k);
      return setupActiveSetForm(h.kc);
    });
    EXPECT_EQ(rc, QB_RC_NO_MEMORY) << "allocation " << k;
    setAllocFailAt(h.kc, 0);
  }
}

}  // namespace
