// The barrier's shared work blocks (kktWork, primalWork, dualWork, dualWork2) hold nothing from
// one step of the loop to the next: the termination test, the bound-multiplier raise after the
// derivatives and the least-squares estimate take their scratch from them on that rule. Whole
// solves whose every step finds those blocks filled with junk, and leaves them so, must give the
// bits of the plain solve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "barrier/barrier_iterate.h"
#include "barrier/barrier_run.h"
#include "context/context.h"
#include "problem_model.h"
#include "test_problem.h"
#include "support/barrier_stop.h"

namespace {

// Fills every shared work block of the iterate with a value no step computes.
constexpr double kPoison = -3.0e7;
void poisonWorkBlocks(QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  const size_t nP = static_cast<size_t>(b.nPrimal), nD = static_cast<size_t>(b.nDual);
  const struct {
    double *p;
    size_t n;
  } blocks[] = {{b.kktWork, 4 * (nP + nD)}, {b.primalWork, 6 * nP}, {b.dualWork, 2 * nD}, {b.dualWork2, 5 * nD}};
  for (const auto &w : blocks)
    for (size_t i = 0; w.p != nullptr && i < w.n; ++i) w.p[i] = kPoison;
}

// Each wrapper poisons the blocks before and after the real step.
template <class R, class... A>
struct Poisoned {
  template <R (*const *Real)(QBX_context *, A...)>
  static R call(QBX_context *kc, A... a) {
    poisonWorkBlocks(kc);
    if constexpr (std::is_void_v<R>) {
      (*Real)(kc, a...);
      poisonWorkBlocks(kc);
    } else {
      const R r = (*Real)(kc, a...);
      poisonWorkBlocks(kc);
      return r;
    }
  }
};

// The real steps, as the wrappers reach them.
const BAR_loopSteps &real = barrierRealSteps();
int (*const kFactor)(QBX_context *) = real.factor;
void (*const kMultipliers)(QBX_context *) = real.multipliers;
void (*const kTermination)(QBX_context *) = real.terminationTest;
int (*const kDerivatives)(QBX_context *) = real.derivatives;
void (*const kDirect)(QBX_context *, int) = real.directStep;
int (*const kAccept)(QBX_context *) = real.acceptStep;
int (*const kTangential)(QBX_context *) = real.tangentialStep;
void (*const kMapMultipliers)(QBX_context *) = real.mapMultipliers;

BAR_loopSteps poisonedSteps() {
  BAR_loopSteps t{};
  t.factor = Poisoned<int>::call<&kFactor>;
  t.multipliers = Poisoned<void>::call<&kMultipliers>;
  t.terminationTest = Poisoned<void>::call<&kTermination>;
  // The Direct run raises the bound multipliers right after the derivatives.
  t.derivatives = Poisoned<int>::call<&kDerivatives>;
  t.directStep = Poisoned<void, int>::call<&kDirect>;
  t.acceptStep = Poisoned<int>::call<&kAccept>;
  t.tangentialStep = Poisoned<int>::call<&kTangential>;
  t.mapMultipliers = Poisoned<void>::call<&kMapMultipliers>;
  return t;
}

struct Result {
  int rc = 0, iters = 0;
  double obj = 0.0;
  std::vector<double> x, lambda;
};

Result solve(const qbtest::TestProblem &p, int algorithm, const BAR_loopSteps *steps) {
  Result r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(qbtest::newQuietModel(&kc, p, algorithm), 0);
  if (kc == nullptr) return r;
  // A step that reads a poisoned block ends within the limit instead of wandering on.
  EXPECT_EQ(QB_set_int_param_by_name(kc, "maxit", 100), 0);
  {
    qbtest::LoopStepsGuard guard(kc, steps);
    r.rc = QB_solve(kc);
  }
  QB_get_obj_value(kc, &r.obj);
  QB_get_number_iters(kc, &r.iters);
  r.x.resize(static_cast<size_t>(p.n));
  r.lambda.resize(static_cast<size_t>(p.n + p.m));
  EXPECT_EQ(QB_get_var_primal_values_all(kc, r.x.data()), 0);
  EXPECT_EQ(QB_get_var_dual_values_all(kc, r.lambda.data()), 0);
  if (p.m > 0) {
    EXPECT_EQ(QB_get_con_dual_values_all(kc, r.lambda.data() + p.n), 0);
  }
  QB_free(&kc);
  return r;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(BarrierWorkBlocks, HoldNothingFromOneStepToTheNext) {
  const struct {
    const char *what;
    qbtest::TestProblem p;
    int algorithm;
  } cases[] = {
      {"bounded quartic chain, Direct", qbtest::boundedQuarticChain(60), 1},
      {"bounded quartic chain, CG", qbtest::boundedQuarticChain(60), 2},
      {"HS71 (inequality and equality rows), Direct", qbtest::hockSchittkowski("HS71"), 1},
      {"HS71, CG", qbtest::hockSchittkowski("HS71"), 2},
      {"HS118 (ranges and bounds), Direct", qbtest::hockSchittkowski("HS118"), 1},
      {"chained Rosenbrock with equalities, Direct", qbtest::chainedRosenbrockEq(30), 1},
  };
  const BAR_loopSteps poisoned = poisonedSteps();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Result plain = solve(c.p, c.algorithm, nullptr);
    ASSERT_EQ(plain.rc, 0) << "the fixture is meant to solve";
    const Result p = solve(c.p, c.algorithm, &poisoned);
    EXPECT_EQ(p.rc, plain.rc);
    EXPECT_EQ(p.iters, plain.iters);
    EXPECT_EQ(std::memcmp(&p.obj, &plain.obj, sizeof(double)), 0);
    EXPECT_TRUE(sameBits(p.x, plain.x));
    EXPECT_TRUE(sameBits(p.lambda, plain.lambda));
  }
}

}  // namespace
