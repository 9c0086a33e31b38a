// Active-set and SQP solves of models whose objective is scaled down internally, by the host's
// factor or by the computed one (huge start gradients): the optimality test works on the scaled
// objective, where an error e means a host error e / os. "Optimal" must mean optimal for the
// host's problem: the first-order conditions hold in the host's units at the returned point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;

struct Result {
  int rc = 0;
  std::vector<double> x, lambda;
};

Result solve(const TestProblem &p, int algorithm, double objScaling) {
  Result r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(qbtest::newQuietModel(&kc, p, algorithm), 0);
  if (kc == nullptr) return r;
  if (objScaling > 0.0) {
    EXPECT_EQ(QB_set_obj_scaling(kc, objScaling), 0);
  }
  r.rc = QB_solve(kc);
  r.x.assign(static_cast<size_t>(p.n), 0.0);
  r.lambda.assign(static_cast<size_t>(p.m + p.n), 0.0);
  int status = 0;
  double obj = 0.0;
  EXPECT_EQ(QB_get_solution(kc, &status, &obj, r.x.data(), r.lambda.data()), 0);
  QB_free(&kc);
  return r;
}

// First-order error at x, in the host's units, relative to max(1, |grad f|): stationarity of the
// Lagrangian f + lambda^T c + lambda_b^T x with the returned multipliers, where a multiplier may
// only push from a bound it sits at (sign and complementarity). Independent of the solver's own
// measures.
double hostKktError(const TestProblem &p, const std::vector<double> &x, const std::vector<double> &lambda) {
  const size_t n = static_cast<size_t>(p.n), m = static_cast<size_t>(p.m);
  std::vector<double> g(n), r(n), c(m), jv(static_cast<size_t>(p.nnzJac()));
  p.gradient(p, x.data(), g.data());
  r = g;
  if (m > 0) {
    p.constraints(p, x.data(), c.data());
    p.jacobian(p, x.data(), jv.data());
    for (size_t e = 0; e < jv.size(); ++e) r[static_cast<size_t>(p.jacCols[e])] += jv[e] * lambda[p.jacRows[e]];
  }
  double scale = 1.0, err = 0.0;
  for (size_t j = 0; j < n; ++j) {
    r[j] += lambda[m + j];
    scale = std::max(scale, std::fabs(g[j]));
  }
  for (size_t j = 0; j < n; ++j) err = std::max(err, std::fabs(r[j]));
  auto side = [&](double v, double lo, double up, double l) {
    const double gapLo = lo > -qbtest::kInf ? std::max(0.0, v - lo) : HUGE_VAL;
    const double gapUp = up < qbtest::kInf ? std::max(0.0, up - v) : HUGE_VAL;
    if (l < 0.0) err = std::max(err, std::min(-l, -l * gapLo));
    if (l > 0.0) err = std::max(err, std::min(l, l * gapUp));
  };
  for (size_t i = 0; i < m; ++i) side(c[i], p.cl[i], p.cu[i], lambda[i]);
  for (size_t j = 0; j < n; ++j) side(x[j], p.xl[j], p.xu[j], lambda[m + j]);
  return err / scale;
}

TEST(ScaledObjectiveSolve, OptimalMeansTheHostFirstOrderConditionsHold) {
  // Host scaling 1e-6 on the HS set, and the CUTE models whose start objectives (1e7 to 1e9) make
  // the computed scaling about 1e-7. Before, the SQP/active-set test accepted internal errors of
  // 3e-7 that were host gradients of 0.3 (HS1 "optimal" at f = 0.079, f* = 0; HS9 at its start
  // point after 0 iterations; CLIFF, CLIFFB).
  struct Run {
    const TestProblem *p;
    double objScaling;  // 0: the computed one
  };
  std::vector<Run> runs;
  for (const TestProblem &p : qbtest::hockSchittkowskiProblems()) runs.push_back({&p, 1e-6});
  for (const TestProblem &p : qbtest::cuteProblems()) runs.push_back({&p, 0.0});
  for (int algorithm : {3, 4}) {
    int optimal = 0;
    for (const Run &run : runs) {
      const TestProblem &p = *run.p;
      SCOPED_TRACE(p.name + ", algorithm " + std::to_string(algorithm));
      const Result r = solve(p, algorithm, run.objScaling);
      if (r.rc != 0) continue;
      ++optimal;
      EXPECT_LE(qbtest::maxBoundViolation(p, r.x.data()), 1e-3);
      EXPECT_LE(hostKktError(p, r.x, r.lambda), 1e-3);
    }
    // Most runs still end optimal, so the check above means something.
    EXPECT_GE(optimal, static_cast<int>(runs.size()) * 3 / 4);
  }
}

}  // namespace
