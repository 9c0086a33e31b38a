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

// Fills every shared work block of the iterate with a value no step computes; with `Step`, the
// step vector too.
constexpr double kPoison = -3.0e7;
template <bool Step>
void poisonWorkBlocks(QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  const size_t nP = static_cast<size_t>(b.nPrimal), nD = static_cast<size_t>(b.nDual);
  const struct {
    double *p;
    size_t n;
  } blocks[] = {{b.kktWork, 4 * (nP + nD)}, {b.primalWork, 6 * nP}, {b.dualWork, 2 * nD}, {b.dualWork2, 5 * nD},
                {Step ? b.stepD : nullptr, nP}};
  for (const auto &w : blocks)
    for (size_t i = 0; w.p != nullptr && i < w.n; ++i) w.p[i] = kPoison;
}

// Each wrapper poisons the blocks before and after the real step.
template <bool Step, class R, class... A>
struct Poisoned {
  template <R (*const *Real)(QBX_context *, A...)>
  static R call(QBX_context *kc, A... a) {
    poisonWorkBlocks<Step>(kc);
    if constexpr (std::is_void_v<R>) {
      (*Real)(kc, a...);
      poisonWorkBlocks<Step>(kc);
    } else {
      const R r = (*Real)(kc, a...);
      poisonWorkBlocks<Step>(kc);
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

template <bool Step = false>
BAR_loopSteps poisonedSteps() {
  BAR_loopSteps t{};
  t.factor = Poisoned<Step, int>::template call<&kFactor>;
  t.multipliers = Poisoned<Step, void>::template call<&kMultipliers>;
  t.terminationTest = Poisoned<Step, void>::template call<&kTermination>;
  // The Direct run raises the bound multipliers right after the derivatives.
  t.derivatives = Poisoned<Step, int>::template call<&kDerivatives>;
  t.directStep = Poisoned<Step, void, int>::template call<&kDirect>;
  t.acceptStep = Poisoned<Step, int>::template call<&kAccept>;
  t.tangentialStep = Poisoned<Step, int>::template call<&kTangential>;
  t.mapMultipliers = Poisoned<Step, void>::template call<&kMapMultipliers>;
  return t;
}

struct Result {
  int rc = 0, iters = 0;
  double obj = 0.0;
  std::vector<double> x, lambda;
};

Result solve(const qbtest::TestProblem &p, int algorithm, const BAR_loopSteps *steps, int maxit = 100) {
  Result r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(qbtest::newQuietModel(&kc, p, algorithm), 0);
  if (kc == nullptr) return r;
  // A step that reads a poisoned block ends within the limit instead of wandering on.
  EXPECT_EQ(QB_set_int_param_by_name(kc, "maxit", maxit), 0);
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

struct Case {
  const char *what;
  qbtest::TestProblem p;
  int algorithm;
};

TEST(BarrierWorkBlocks, HoldNothingFromOneStepToTheNext) {
  const Case cases[] = {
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

// The step vector is not kept between steps either. Junk there makes every step judged
// unusable; the rejections shrink the trust region of the steps that follow until nothing can
// be taken, and the run must then stop within its limits rather than try again forever.
TEST(BarrierWorkBlocks, JunkStepVectorEndsTheRun) {
  const Case cases[] = {
      {"bounded quartic chain, Direct", qbtest::boundedQuarticChain(60), 1},
      {"bounded quartic chain, CG", qbtest::boundedQuarticChain(60), 2},
      {"HS71, Direct", qbtest::hockSchittkowski("HS71"), 1},
  };
  constexpr int kMaxit = 10;
  const BAR_loopSteps poisoned = poisonedSteps<true>();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Result plain = solve(c.p, c.algorithm, nullptr);
    ASSERT_EQ(plain.rc, 0) << "the fixture is meant to solve";
    const Result p = solve(c.p, c.algorithm, &poisoned, kMaxit);
    EXPECT_LE(p.iters, kMaxit);
    // Optimal only if it is: then the objective is the plain solve's.
    if (p.rc == 0) {
      EXPECT_NEAR(p.obj, plain.obj, 1e-6 * (1.0 + std::fabs(plain.obj)));
    } else {
      EXPECT_LT(p.rc, 0);
    }
  }
}

}  // namespace
