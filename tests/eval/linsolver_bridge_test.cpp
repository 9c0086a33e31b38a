// The host linear-solver bridge: what the host sees, what comes back, and the solver's 1-based
// arrays restored on every way out.
#include <stdint.h>

#include <string>
#include <vector>

#include "eval/linsolver_callback.h"
#include "eval_fixture.h"

// Drives callbackForLinsolver with a small 3x3 symmetric system held in 1-based arrays and a host
// routine that records what it receives. The fixture registers that routine with its Seen object
// as user data, so a test sets the scripted outcome there first, makes the call, then reads back
// the recording. The tests compare return codes, the negeig count, the solution and the message
// text, and check that the index arrays hold their starting values again. LAPACK's dgesv_ plays
// the solver where a real solution is needed.
extern "C" void dgesv_(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b, const int *ldb,
                       int *info);

namespace {

// Carries data both ways: rc, negeig and writeSolution are set by the test, the rest is recorded
// by the routine. The req copy holds only pointers, so array contents are copied into the vectors
// during the call, while they are still 0-based.
struct Seen {
  int rc = 0;
  int calls = 0;
  int negeig = -1;
  bool writeSolution = false;
  QB_linsolver_request req = {};
  std::vector<int64_t> rowStart;
  std::vector<int> colIndex;
  std::vector<double> values;
  bool solutionZero = true;
  int presetNegeig = 0, presetPoseig = 0, presetRank = 0;
};

// Solves the dense symmetric system from the upper triangle it is handed (LAPACK as the solver).
int linsolver(QBX_context *, QB_linsolver_request *q, QB_linsolver_result *r, void *u) {
  Seen *s = static_cast<Seen *>(u);
  s->calls++;
  s->req = *q;
  // Read before the phase 2 branch overwrites negeig, so these are the values the bridge put in
  // the result.
  s->presetNegeig = r->negeig;
  s->presetPoseig = r->poseig;
  s->presetRank = r->rank;
  if (q->rowStart != nullptr) {
    // There are n + 1 row starts, and in 0-based form the last one is the entry count: {0, 2, 3,
    // 4} gives 4 column indices.
    s->rowStart.assign(q->rowStart, q->rowStart + q->n + 1);
    s->colIndex.assign(q->colIndex, q->colIndex + q->rowStart[q->n]);
  }
  if (q->values != nullptr) s->values.assign(q->values, q->values + q->rowStart[q->n]);
  if (q->phase == 2) r->negeig = s->negeig;
  if (q->phase == 3) {
    // Must run before the solution is written below; once a nonzero entry is seen the flag stays
    // false.
    for (int i = 0; i < q->n; ++i) s->solutionZero = s->solutionZero && r->solution[i] == 0.0;
    if (s->writeSolution) {
      const int n = q->n;
      std::vector<double> a(static_cast<size_t>(n) * n, 0.0), b(q->rhs, q->rhs + n);
      for (int i = 0; i < n; ++i)
        for (int64_t k = q->rowStart[i]; k < q->rowStart[i + 1]; ++k) {
          int j = q->colIndex[k];
          // dgesv_ needs the full matrix, so each upper entry is mirrored: the value 1 at (0,1)
          // goes to a[3] and a[1].
          a[static_cast<size_t>(j) * n + i] = q->values[k];
          a[static_cast<size_t>(i) * n + j] = q->values[k];
        }
      std::vector<int> piv(n);
      int one = 1, info = 0;
      // Overwrites b with the solution; b is a copy, so the request's right-hand side stays
      // intact.
      dgesv_(&n, &one, a.data(), &n, piv.data(), b.data(), &n, &info);
      for (int i = 0; i < n; ++i) r->solution[i] = b[i];
    }
  }
  return s->rc;
}

// Rows (1-based): 1: columns 1, 2; 2: column 2; 3: column 3.
struct Matrix {
  std::vector<int64_t> rowStart = {1, 3, 4, 5};
  std::vector<int32_t> colIndex = {1, 2, 2, 3};
  std::vector<double> values = {4, 1, 3, 2};
};

}  // namespace

class LinsolverBridge : public CallbackTest {
 protected:
  Seen seen;
  Matrix mat;
  // 77 is a marker: finding it after a call means the count was not written.
  int32_t negeig = 77;
  void SetUp() override {
    CallbackTest::SetUp();
    ASSERT_EQ(QB_set_linsolver_callback(kc, linsolver, &seen), 0);
  }
  int call(int phase, double *rhs = nullptr, double *sol = nullptr) {
    return callbackForLinsolver(kc, 1, phase, 3, 2, mat.colIndex.data(), mat.rowStart.data(), mat.values.data(), rhs,
                                &negeig, sol);
  }
  void expectRestored() {
    EXPECT_EQ(mat.rowStart, std::vector<int64_t>({1, 3, 4, 5}));
    EXPECT_EQ(mat.colIndex, std::vector<int32_t>({1, 2, 2, 3}));
  }
};

TEST_F(LinsolverBridge, HostSeesZeroBasedArraysAndTheSolverGetsThemBack) {
  ASSERT_EQ(call(1), 0);
  EXPECT_EQ(seen.rowStart, std::vector<int64_t>({0, 2, 3, 4}));
  EXPECT_EQ(seen.colIndex, std::vector<int>({0, 1, 1, 2}));
  EXPECT_EQ(seen.req.values, nullptr);  // structure only
  EXPECT_EQ(seen.req.rhs, nullptr);
  EXPECT_EQ(seen.req.phase, 1);
  EXPECT_EQ(seen.req.linsysID, 1);
  EXPECT_EQ(seen.req.n, 3);
  EXPECT_EQ(seen.req.nPrimal, 2);
  EXPECT_EQ(seen.presetNegeig, -1);
  EXPECT_EQ(seen.presetPoseig, -1);
  EXPECT_EQ(seen.presetRank, 3);
  expectRestored();
  EXPECT_EQ(take(), "");
}

TEST_F(LinsolverBridge, FactorAndSolveAgainstLapack) {
  seen.negeig = 0;
  ASSERT_EQ(call(2), 0);
  EXPECT_EQ(negeig, 0);
  EXPECT_EQ(seen.values, std::vector<double>({4, 1, 3, 2}));
  // The right-hand side is also the solution array: it is replaced by the solution.
  seen.writeSolution = true;
  // The routine must see a zeroed solution while still reading 5, 7, 4 as the right-hand side, so
  // the bridge cannot hand it b for both.
  double b[3] = {5, 7, 4};
  ASSERT_EQ(call(3, b, b), 0);
  EXPECT_TRUE(seen.solutionZero);
  // Oracle: [[4,1,0],[1,3,0],[0,0,2]] x = (5,7,4).
  EXPECT_NEAR(b[0], 8.0 / 11.0, 1e-14);
  // The leading 2x2 block has determinant 4*3 - 1*1 = 11, so the second unknown is (4*7 - 1*5)/11
  // = 23/11.
  EXPECT_NEAR(b[1], 23.0 / 11.0, 1e-14);
  EXPECT_NEAR(b[2], 2.0, 1e-14);
  expectRestored();
}

TEST_F(LinsolverBridge, OutcomesByPhaseAndReturnValue) {
  struct Case {
    int phase, hostRc, negeigBack, algorithm, want;
    int32_t countAfter;
    std::string text;
  };
  // The same host code differs by phase: -522 passes through in phase 1 but becomes -500 in phase
  // 2. A negative count is written back as 0, even when the algorithm accepts it.
  const Case cases[] = {
      {1, -522, 0, 1, -522, 77,
       "WARNING: User routine for linsolver_callback returned -522.\n"
       "         Using Quembra internal linear solver for this system.\n"},
      {2, -522, 0, 1, -500, 0, "ERROR: User routine for linsolver_callback returned -522.\n"},
      {1, -500, 0, 1, -500, 77, "ERROR: User routine for linsolver_callback returned -500.\n"},
      {2, 3, 2, 1, 0, 2, ""},  // positive is success
      {2, 0, -1, 1, -500, 0,
       "ERROR: User routine for linsolver callback requires\n"
       "       non-negative 'negeig' value for factorization phase\n"
       "       when using algorithm=1.\n"},
      {2, 0, -1, 4, -500, 0,
       "ERROR: User routine for linsolver callback requires\n"
       "       non-negative 'negeig' value for factorization phase\n"
       "       when using algorithm=4.\n"},
      {2, 0, -1, 2, 0, 0, ""},  // CG does not need the inertia
      {2, -7, 5, 2, -500, 5, "ERROR: User routine for linsolver_callback returned -7.\n"},  // count still written
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    seen.rc = c.hostRc;
    seen.negeig = c.negeigBack;
    kc->workingAlgorithm = c.algorithm;
    // Reset for each case, since an earlier phase 2 case has replaced the marker.
    negeig = 77;
    EXPECT_EQ(call(c.phase), c.want);
    EXPECT_EQ(negeig, c.countAfter);
    EXPECT_EQ(take(), c.text);
    expectRestored();
  }
}

TEST_F(LinsolverBridge, FailedSolveStillCopiesTheSolution) {
  seen.rc = -500;
  seen.writeSolution = true;
  double rhs[3] = {4, 3, 2}, sol[3] = {9, 9, 9};
  EXPECT_EQ(call(3, rhs, sol), QB_RC_CALLBACK_FAILURE);
  // The third equation is 2x = 2, so 1.0 replaces the initial 9 despite the failure code.
  EXPECT_NEAR(sol[2], 1.0, 1e-14);
  EXPECT_EQ(rhs[0], 4.0);
  expectRestored();
}

TEST_F(LinsolverBridge, SetUpAndReleasePhasesTouchNoArray) {
  for (int phase : {0, 4}) {
    // Real matrix arrays are passed with n = 0, so the null pointers seen by the host come from
    // the bridge, not from the arguments.
    ASSERT_EQ(callbackForLinsolver(kc, 0, phase, 0, 0, mat.colIndex.data(), mat.rowStart.data(), mat.values.data(),
                                   nullptr, &negeig, nullptr),
              0);
    EXPECT_EQ(seen.req.phase, phase);
    EXPECT_EQ(seen.req.n, 0);
    EXPECT_EQ(seen.req.rowStart, nullptr);
    EXPECT_EQ(seen.req.colIndex, nullptr);
    EXPECT_EQ(seen.req.values, nullptr);
    expectRestored();
  }
}

TEST_F(LinsolverBridge, NoRoutineFailsAndLeavesEverythingAlone) {
  ASSERT_EQ(QB_set_linsolver_callback(kc, nullptr, nullptr), 0);
  double b[3] = {1, 2, 3};
  EXPECT_EQ(call(3, b, b), QB_RC_CALLBACK_FAILURE);
  EXPECT_EQ(take(), "ERROR: User routine for linsolver callback undefined.\n");
  EXPECT_EQ(b[2], 3.0);
  EXPECT_EQ(negeig, 77);
  expectRestored();
}

TEST_F(LinsolverBridge, RunningOutOfMemoryNeverLeavesTheArraysShifted) {
  double b[3] = {1, 2, 3};
  setAllocFailAt(kc, 1);
  int rc = runProtected(kc, [&] { return call(3, b, b); });
  setAllocFailAt(kc, 0);
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
  // The failure comes before the host routine is reached.
  EXPECT_EQ(seen.calls, 0);
  expectRestored();
}

TEST_F(LinsolverBridge, TheRoutineCannotChangeTheContextItServes) {
  build(2, 0);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback(kc, 1, 0, nullptr, hostRoutine, &cb), 0);
  // A lambda without captures is needed for the function pointer, so the callback goes in and the
  // inner return code comes out through this struct.
  struct Reenter {
    QB_callback *cb;
    int rc = 0;
  } re{cb};
  auto routine = [](QBX_context *k, QB_linsolver_request *, QB_linsolver_result *, void *u) {
    Reenter *r = static_cast<Reenter *>(u);
    r->rc = QB_set_cb_gradopt(k, r->cb, 1);
    return 0;
  };
  // Replaces the fixture's routine and user data directly in the context, so seen records nothing
  // here.
  kc->linsolverCallback = routine;
  kc->linsolverUserParams = &re;
  take();
  // The routine returns 0 whatever the setter answered, so the refusal shows only in re.rc and in
  // the unchanged gradopt.
  EXPECT_EQ(call(1), 0);
  EXPECT_EQ(re.rc, QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(cb->gradopt, 0);
}
