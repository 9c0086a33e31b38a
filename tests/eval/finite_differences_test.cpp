// Finite-difference gradients against exact derivatives, thread-count independence, evaluation
// counts, host failures inside the difference loop and the "evals" section.
#include <gtest/gtest.h>
#include <omp.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "eval_problems.h"
#include "context/memory.h"
#include "eval/eval_drivers.h"

namespace {

// The tests run gradient requests on records that use finite differences and compare values,
// result codes and evaluation counts with exact derivatives and fixed rules. Most go through
// differences(), which sets the thread count, makes one protected request and reports how far the
// function count grew. The sweeps over failing calls and failing allocations build a new host and
// model for each step, because call counters and solve state stay in those objects. The test of
// mixed records prepares its own context, since TestModel holds a single record.
struct ProblemCase {
  const char *name;
  void (*bind)(TestHost &);
};
// Each row instantiates bindProblem for one problem type, so a loop can choose the problem at run
// time.
const ProblemCase kProblems[] = {{"HS1", bindProblem<HS1>},   {"HS6", bindProblem<HS6>},
                                 {"HS28", bindProblem<HS28>}, {"HS40", bindProblem<HS40>},
                                 {"HS71", bindProblem<HS71>}, {"TRIG5", bindProblem<TRIG5>}};

// Signs alternate and sizes grow: 0.4, -1.1, 1.8, -2.5 and so on. The first entry uses the
// unscaled step, the later ones a step multiplied by |x_i|.
std::vector<double> testPoint(int n) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = (i % 2 == 0 ? 1.0 : -1.0) * (0.4 + 0.7 * i);  // some |x_i| > 1
  return x;
}

struct Gradients {
  std::vector<double> g, jac;
  int rc;
  int fcEvals;
};

// Makes one gradient request at x with the given number of threads. The thread count is
// process-wide OpenMP state that outlasts the call, so it is set each time and not assumed.
Gradients differences(TestModel &tm, const std::vector<double> &x, int threads) {
  Gradients r;
  r.g.assign(tm.n, 0.0);
  r.jac.assign(static_cast<size_t>(tm.kc->nnzJ > 0 ? tm.kc->nnzJ : 1), 0.0);
  std::vector<double> c(tm.m > 0 ? tm.m : 1, 0.0);
  double obj = 0;
  omp_set_num_threads(threads);
  // The context's count runs on across requests, so only the growth is reported; two calls on one
  // model can then be compared.
  const int before = tm.kc->numFCEvals;
  r.rc = protectedCall(tm.kc, [&] {
    return computeGradients(tm.kc, x.data(), nullptr, &obj, c.data(), r.g.data(), r.jac.data(), nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
  });
  r.fcEvals = tm.kc->numFCEvals - before;
  return r;
}

// Error bound of a difference quotient of a function with value v and second derivative d2 along
// x_i: truncation h|d2|/2 (forward) or h²|d3|/6 (central, d3 bounded through d2 and v) plus
// rounding a few ε|v|/h, with a margin.
double allowance(int gradopt, double xi, double v, double d2) {
  // The driver's step grows with |x_i| but never falls below its base, and the bound has to use
  // the same h.
  const double scale = std::fmax(1.0, std::fabs(xi));
  const double eps = 2.220446049250313e-16;
  if (gradopt == 2) {
    // The forward base step is the square root of eps, which balances truncation, growing with h,
    // against rounding, growing with 1/h.
    const double h = 1.4901161193847656e-8 * scale;
    // With x_i = 1, v = 1 and d2 = 2, truncation gives 1.5e-8 and rounding 1.2e-7, so the bound is
    // about 1.3e-6.
    return 10.0 * (0.5 * h * std::fabs(d2) + 4.0 * eps * (std::fabs(v) + 1.0) / h) + 1e-12;
  }
  // The central base step is the cube root of eps, since its truncation error falls with the
  // square of h.
  const double h = 6.055527206397526e-6 * scale;
  // The dual numbers stop at second derivatives, so the factor 100 stands in for the unknown size
  // of the third. The same v and d2 as above give about 1.5e-7.
  return 10.0 * (h * h * (std::fabs(d2) + std::fabs(v) + 1.0) * 100.0 + 4.0 * eps * (std::fabs(v) + 1.0) / h) +
         1e-12;
}

TEST(FiniteDifferenceGradients, AgreeWithExactDerivativesAndGiveTheSameBitsForAnyThreadCount) {
  for (const ProblemCase &p : kProblems) {
    for (int gradopt : {2, 3}) {
      SCOPED_TRACE(std::string(p.name) + (gradopt == 2 ? " forward" : " central"));
      TestHost host;
      p.bind(host);
      TestModel tm;
      tm.build(host, gradopt);
      const std::vector<double> x = testPoint(tm.n);
      Gradients one = differences(tm, x, 1);
      Gradients eight = differences(tm, x, 8);
      ASSERT_EQ(one.rc, 0);
      ASSERT_EQ(eight.rc, 0);
      // Bitwise equality, not a tolerance: a sum whose order depended on the threads would differ
      // in its last bits.
      EXPECT_EQ(0, memcmp(one.g.data(), eight.g.data(), one.g.size() * sizeof(double)));
      EXPECT_EQ(0, memcmp(one.jac.data(), eight.jac.data(), one.jac.size() * sizeof(double)));
      // One reference evaluation and one (forward) or two (central) per variable.
      EXPECT_EQ(one.fcEvals, 1 + (gradopt == 2 ? 1 : 2) * tm.n);

      std::vector<double> zero(tm.m > 0 ? tm.m : 1, 0.0);
      Exact e = host.exact(x.data(), zero.data());
      for (int i = 0; i < tm.n; ++i) {
        const double d2 = e.H[static_cast<size_t>(i) * tm.n + i];
        EXPECT_NEAR(one.g[i], e.g[i], allowance(gradopt, x[i], e.f, d2)) << "objective gradient " << i;
      }
      for (int j = 0; j < tm.m; ++j) {
        std::vector<double> unit(tm.m, 0.0);
        // exactAt adds the objective to the weighted constraints, so a unit multiplier gives the
        // Hessian of f + c_j. Subtracting the objective's own Hessian below isolates c_j.
        unit[j] = 1.0;
        Exact ej = host.exact(x.data(), unit.data());
        for (int i = 0; i < tm.n; ++i) {
          const double d2 = ej.H[static_cast<size_t>(i) * tm.n + i] - e.H[static_cast<size_t>(i) * tm.n + i];
          // The request fills the Jacobian in merged order, so the entry is looked up by
          // constraint and variable, not by a dense index.
          EXPECT_NEAR(tm.jacAt(one.jac, j, i), e.J[static_cast<size_t>(j) * tm.n + i],
                      allowance(gradopt, x[i], e.c[j], d2))
              << "Jacobian " << j << "," << i;
        }
      }
    }
  }
}

TEST(FiniteDifferenceGradients, ThreadLineIsPrintedOncePerContext) {
  TestHost host;
  bindProblem<HS71>(host);
  TestModel tm;
  tm.build(host, 2);
  const std::vector<double> x = testPoint(tm.n);
  differences(tm, x, 1);
  differences(tm, x, 1);
  const std::string line = "Quembra performing finite-difference gradient computation with 1 thread.\n";
  size_t first = tm.out.find(line);
  ASSERT_NE(first, std::string::npos);
  // Searching from just behind the first hit shows that the second request did not print the line
  // again.
  EXPECT_EQ(tm.out.find(line, first + 1), std::string::npos);
}

TEST(FiniteDifferenceSteps, BuiltInStepsOverridesAndBoundRules) {
  TestHost host;
  bindProblem<HS1>(host);
  TestModel tm;
  tm.build(host, 2);
  QBX_context *kc = tm.kc;
  std::vector<double> x = {3.0, 0.5};
  // The step is the base times max(1, |x_i|): x[0] = 3 triples it, while x[1] = 0.5 leaves it as
  // it is.
  EXPECT_EQ(computeFinDiffStep(kc, tm.cb, 0, x.data(), 1, 1), 1.4901161193847656e-8 * 3.0);
  // A last argument of 0 selects the larger central base, and point number 2 of the pair takes the
  // same step with a negative sign.
  EXPECT_EQ(computeFinDiffStep(kc, tm.cb, 1, x.data(), 1, 0), 6.055527206397526e-6);
  EXPECT_EQ(computeFinDiffStep(kc, tm.cb, 1, x.data(), 2, 0), -6.055527206397526e-6);
  // A per-variable step replaces the base; a zero one keeps it.
  ASSERT_EQ(QB_set_cb_relstepsize(kc, tm.cb, 1, 1e-4), 0);
  EXPECT_EQ(computeFinDiffStep(kc, tm.cb, 1, x.data(), 1, 1), 1e-4);
  ASSERT_EQ(QB_set_cb_relstepsize(kc, tm.cb, 1, 0.0), 0);
  EXPECT_EQ(computeFinDiffStep(kc, tm.cb, 1, x.data(), 1, 1), 1.4901161193847656e-8);
  // Honour-bounds: a step past the upper bound is mirrored; a box too small is cut and halved.
  ASSERT_EQ(protectedCall(kc, [&] {
              // The allocation may jump out when memory is exhausted, so it needs a protected call
              // around it.
              allocIntArray(kc, &kc->honorBnds, 2);
              return 0;
            }),
            0);
  kc->honorBnds[0] = 1;
  kc->xLoBnds[0] = 0.0;
  kc->xUpBnds[0] = 1.0;
  // Only 1e-10 is left up to the bound, less than the step of 1.5e-8, while the room below is
  // almost 1; hence the negative sign.
  x[0] = 1.0 - 1e-10;
  EXPECT_EQ(computeFinDiffStep(kc, tm.cb, 0, x.data(), 1, 1), -1.4901161193847656e-8);
  kc->xUpBnds[0] = 1e-9;
  x[0] = 5e-10;
  // In a box 1e-9 wide with x in the middle neither direction has room for the full step. The
  // result, half the width, puts the shifted point on the upper bound.
  EXPECT_EQ(computeFinDiffStep(kc, tm.cb, 0, x.data(), 1, 1), 5e-10);
  kc->honorBnds[0] = 2;
  // With the value 2 the bounds do not affect this step, although it leaves the same tiny box.
  EXPECT_EQ(computeFinDiffStep(kc, tm.cb, 0, x.data(), 1, 1), 1.4901161193847656e-8);
  double out[2], h = 0;
  const double zero[2] = {0, 0}, v[2] = {1, -2};
  // At the zero point the step is 1e-7 and the shifted point is x + h * v, so the second entry
  // becomes -2e-7.
  perturbForFinDiffHV(kc, 2, zero, v, out, &h);
  EXPECT_EQ(h, 1e-7);
  EXPECT_EQ(out[1], -2e-7);
}

// The host's function fails at its k-th call, for every k of a sweep: the gradient request ends
// as its rules say, never crashes, and leaves nothing allocated (checked under the sanitizers).
TEST(FiniteDifferenceGradients, HostFailureAtEveryCallIsHandled) {
  struct Failure {
    const char *what;
    bool nan;
    int code;
  };
  // In the NaN row the routine returns 0, and the driver has to find the failure in the values.
  const Failure failures[] = {{"NaN", true, 0}, {"-502", false, -502}, {"-504", false, -504}, {"-500", false, -500}};
  for (int gradopt : {2, 3}) {
    for (int threads : {1, 4}) {
      for (const Failure &f : failures) {
        // One reference evaluation plus one or two per variable: 5 or 9 calls for four variables.
        const int total = 1 + (gradopt == 2 ? 1 : 2) * HS71::n;
        // The last k lies one past the final call, so the failure does not fire and the request
        // must succeed.
        for (int k = 1; k <= total + 1; ++k) {
          SCOPED_TRACE(std::string(f.what) + " at call " + std::to_string(k) + ", gradopt " +
                       std::to_string(gradopt) + ", threads " + std::to_string(threads));
          // The host counts its calls over its whole life, so reusing it would shift the failing
          // call.
          TestHost host;
          bindProblem<HS71>(host);
          host.failAt = k;
          host.failNaN = f.nan;
          host.failCode = f.code;
          TestModel tm;
          tm.build(host, gradopt);
          // With four threads the k-th call may belong to any variable, so the checks below use
          // only outcomes that do not depend on which one it was.
          Gradients r = differences(tm, testPoint(tm.n), threads);
          if (k > total) {
            EXPECT_EQ(r.rc, 0);
            continue;
          }
          const bool evalError = f.nan || f.code == -502;
          // The first call is the reference evaluation, for which no smaller step exists; an
          // undefined value there ends the request.
          if (evalError && k > 1) {
            // A forward point is retried with half the step, a central pair falls back to forward.
            EXPECT_EQ(r.rc, 0);
          } else {
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(tm.kc->solveState, 5);
            // NaN and -502 both appear as -502, and the other codes are kept unchanged.
            EXPECT_EQ(tm.kc->returnCode, evalError ? -502 : f.code);
          }
        }
      }
    }
  }
}

TEST(FiniteDifferenceGradients, SerialEvaluationsNeverOverlapWhenConcurrencyIsOff) {
  TestHost host;
  bindProblem<TRIG5>(host);
  // Without the delay the routine would finish so quickly that overlapping calls could go
  // unnoticed.
  host.slow = true;
  TestModel tm;
  tm.build(host, 3);
  tm.kc->par_concurrent_evals = 0;
  Gradients r = differences(tm, testPoint(tm.n), 8);
  ASSERT_EQ(r.rc, 0);
  // mostInside records the highest number of simultaneous calls, so 1 means that no two of them
  // overlapped even with eight threads requested.
  EXPECT_EQ(host.mostInside.load(), 1);
}

// Three records, one of them differencing: the function count grows by the difference loop's
// evaluations averaged over the records, rounded toward zero.
int linearObjective(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *) {
  // Being linear, the function has the exact gradient i + 1 and its forward differences carry
  // rounding error only.
  double s = 0;
  for (int i = 0; i < 10; ++i) s += (i + 1) * req->x[i];
  *res->obj = s;
  return 0;
}
// Serves the records of both constraints: res->c is indexed by position within the record, not by
// constraint number.
int conValue(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *) {
  res->c[0] = req->x[0];
  return 0;
}
int conGrad(QBX_context *, QB_callback *, QB_eval_request *, QB_eval_result *res, void *) {
  res->jac[0] = 1.0;
  return 0;
}

TEST(FiniteDifferenceGradients, CountOfMixedRecordsIsAveraged) {
  QBX_context *kc = nullptr;
  std::string out;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_set_puts_callback(kc, captureOutput, &out), 0);
  ASSERT_EQ(QB_add_vars(kc, 10, nullptr), 0);
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  QB_callback *cbs[3];
  ASSERT_EQ(QB_add_eval_callback_one(kc, -1, linearObjective, &cbs[0]), 0);
  ASSERT_EQ(QB_add_eval_callback_one(kc, 0, conValue, &cbs[1]), 0);
  ASSERT_EQ(QB_add_eval_callback_one(kc, 1, conValue, &cbs[2]), 0);
  // This record has no gradient routine and is differenced, while the two constraint records
  // supply theirs exactly.
  ASSERT_EQ(QB_set_cb_grad(kc, cbs[0], QB_CB_ALLVARS, nullptr, 0, nullptr, nullptr, nullptr), 0);
  const int con0[] = {0}, con1[] = {1}, var0[] = {0};
  ASSERT_EQ(QB_set_cb_grad(kc, cbs[1], 0, nullptr, 1, con0, var0, conGrad), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, cbs[2], 0, nullptr, 1, con1, var0, conGrad), 0);
  ASSERT_EQ(QB_set_cb_gradopt(kc, cbs[0], 2), 0);
  ASSERT_EQ(QB_set_cb_gradopt(kc, cbs[1], 1), 0);
  ASSERT_EQ(QB_set_cb_gradopt(kc, cbs[2], 1), 0);
  // Does by hand what TestModel::build does for its single record. The merge must come before jac
  // is sized below, because it determines nnzJ, and the mask marks all ten variables for
  // differencing.
  ASSERT_EQ(lockedCall(kc, "prepare", [&] {
              buildMergedStructures(kc);
              commitStructureChanges(kc);
              allocIntArray(kc, &cbs[0]->fdVarMask, 10);
              for (int i = 0; i < 10; ++i) cbs[0]->fdVarMask[i] = 1;
              return 0;
            }),
            0);
  // Both flags are set because the model mixes differenced and exact records.
  kc->model->finDiffKinds = 1;
  kc->model->exactGradientGiven = 1;
  kc->gradopt = 1;
  std::vector<double> x(10, 0.25), g(10), jac(static_cast<size_t>(kc->nnzJ)), c(2);
  double obj = 0;
  omp_set_num_threads(2);
  ASSERT_EQ(protectedCall(kc, [&] {
              return computeGradients(kc, x.data(), nullptr, &obj, c.data(), g.data(), jac.data(), nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
            }),
            0);
  // Eleven evaluations are one reference point and ten forward points; integer division by the
  // three records gives 3.
  EXPECT_EQ(kc->numFCEvals, 11 / 3);
  EXPECT_EQ(kc->numGAEvals, 1);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(g[i], i + 1.0, 1e-6 * (i + 1));
  for (int64_t k = 0; k < kc->nnzJ; ++k) EXPECT_EQ(jac[static_cast<size_t>(k)], 1.0);
  QB_free(&kc);
}

}  // namespace

namespace {

// Memory running out at any allocation of a gradient request, inside the parallel loop or not:
// the request ends with -503 (never a jump out of the region) or succeeds, and nothing leaks
// (checked under the sanitizers).
TEST(FiniteDifferenceGradients, ExhaustedMemoryAtEveryAllocation) {
  for (int gradopt : {2, 3}) {
    for (int threads : {1, 4}) {
      int64_t total = 0;
      {
        TestHost host;
        bindProblem<HS40>(host);
        TestModel tm;
        tm.build(host, gradopt);
        // A failing position that is not reached turns this run into a count, and allocCount then
        // gives the upper end of the sweep.
        setAllocFailAt(tm.kc, INT64_MAX);
        ASSERT_EQ(differences(tm, testPoint(tm.n), threads).rc, 0);
        total = tm.kc->allocCount;
      }
      // Guards against an empty sweep, which would pass without testing anything.
      ASSERT_GT(total, 5);
      for (int64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + ", gradopt " + std::to_string(gradopt) + ", threads " +
                     std::to_string(threads));
        TestHost host;
        bindProblem<HS40>(host);
        TestModel tm;
        tm.build(host, gradopt);
        // Set only after build, so that the failure hits the gradient request and not the model's
        // construction.
        setAllocFailAt(tm.kc, k);
        Gradients r = differences(tm, testPoint(tm.n), threads);
        // Switched off before tm is destroyed, so that cleanup runs without a planted failure.
        setAllocFailAt(tm.kc, 0);
        if (r.rc != 0) {
          // The driver either returns -1 itself or is left by a jump that makes the protected call
          // return -503; returnCode must be -503 in both cases.
          EXPECT_TRUE(r.rc == -1 || r.rc == -503) << r.rc;
          EXPECT_EQ(tm.kc->returnCode, -503);
        }
      }
    }
  }
}

}  // namespace
