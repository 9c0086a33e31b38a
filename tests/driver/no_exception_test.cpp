// No C++ exception crosses the C interface: every allocation that the library makes through the
// C++ runtime (operator new) inside QB_solve fails in turn, and each solve still returns a code.
// The host's own routines are not part of the sweep: their allocations are never failed here.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <new>
#include <string>

#include "problem_model.h"
#include "test_problem.h"

namespace {

// The injector: while armed, the countdown-th operator-new call of the solving thread throws.
thread_local bool tArmed = false;
thread_local bool tInHostRoutine = false;
thread_local int64_t tCalls = 0;
thread_local int64_t tFailAt = 0;

void *allocate(size_t size) {
  if (tArmed && !tInHostRoutine && ++tCalls == tFailAt) throw std::bad_alloc();
  void *p = malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The test problem's routine, marked as host code for the injector.
int hostRoutine(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  tInHostRoutine = true;
  int rc = qbtest::problemEvalCallback(kc, cb, req, res, user);
  tInHostRoutine = false;
  return rc;
}

qbtest::TestProblem &hs71() {
  static qbtest::TestProblem p = qbtest::hockSchittkowski("HS71");
  return p;
}

QBX_context *newModel() {
  const qbtest::TestProblem &p = hs71();
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  int rc = QB_set_int_param_by_name(kc, "outlev", 0);
  if (rc == 0)
    rc = qbtest::buildProblemModelWith(kc, p, hostRoutine, hostRoutine, const_cast<qbtest::TestProblem *>(&p), 0);
  if (rc != 0) QB_free(&kc);
  return kc;
}

// Solves with the k-th operator-new call failing (k 0: none fails); *calls receives the count.
int solveFailingAt(int64_t k, int64_t *calls, bool *threw) {
  QBX_context *kc = newModel();
  if (kc == nullptr) return 1;
  int rc = 1;
  *threw = false;
  tCalls = 0;
  tFailAt = k;
  tArmed = true;
  try {
    rc = QB_solve(kc);
  } catch (...) {
    *threw = true;
  }
  tArmed = false;
  *calls = tCalls;
  QB_free(&kc);
  return rc;
}

}  // namespace

void *operator new(size_t size) { return allocate(size); }
void *operator new[](size_t size) { return allocate(size); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
// The nothrow forms (the library makes some records with them) come from malloc too, so that the
// replaced delete above releases them; the sweep counts only the throwing forms.
void *operator new(size_t size, const std::nothrow_t &) noexcept { return malloc(size > 0 ? size : 1); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return malloc(size > 0 ? size : 1); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }

TEST(NoException, FailingRuntimeAllocationsInsideASolveNeverEscape) {
  int64_t total = 0;
  bool threw = false;
  ASSERT_EQ(solveFailingAt(0, &total, &threw), 0);
  ASSERT_FALSE(threw);
  RecordProperty("operatorNewCalls", std::to_string(total));
  for (int64_t k = 1; k <= total; ++k) {
    int64_t calls = 0;
    const int rc = solveFailingAt(k, &calls, &threw);
    EXPECT_FALSE(threw) << "operator-new call " << k << " of " << total << ": the exception left QB_solve";
    EXPECT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << "operator-new call " << k << ": " << rc;
    if (testing::Test::HasFailure()) break;
  }
}
