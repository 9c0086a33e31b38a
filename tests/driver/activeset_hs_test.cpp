// The Hock-Schittkowski collection with the active-set (algorithm 3) and SQP (algorithm 4)
// algorithms beside the Direct barrier: each must solve (return code 0 and the objective within
// 1e-6 relative of the published optimum) at least as many problems as the barrier does, minus
// three. The failures are listed with their return codes in the test's output. Crossover after
// the barrier must end at the barrier's objective.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;

struct Outcome {
  int rc = 0;
  double obj = 0.0;
  double complementarity = 0.0;  // largest |multiplier x distance to its bound|
};

// Largest |lambda_i| times the distance to the bound its sign belongs to (the host's
// convention: a multiplier of a lower bound is <= 0, of an upper bound >= 0), over the
// constraints and the variables, from the problem's own constraint functions.
double complementarity(const TestProblem &p, const std::vector<double> &x, const std::vector<double> &lambda) {
  std::vector<double> c(p.m);
  if (p.m > 0) p.constraints(p, x.data(), c.data());
  double worst = 0.0;
  auto term = [&](double v, double lo, double up, double mult) {
    if (lo == up) return;  // an equality: any sign
    if (mult < 0.0) worst = fmax(worst, lo > -qbtest::kInf ? fabs(mult * (v - lo)) : fabs(mult));
    if (mult > 0.0) worst = fmax(worst, up < qbtest::kInf ? fabs(mult * (up - v)) : fabs(mult));
  };
  for (int i = 0; i < p.m; ++i) term(c[i], p.cl[i], p.cu[i], lambda[i]);
  for (int j = 0; j < p.n; ++j) term(x[j], p.xl[j], p.xu[j], lambda[p.m + j]);
  return worst;
}

Outcome solve(const TestProblem &p, int algorithm, int maxcrossit = 0) {
  Outcome r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "algorithm", algorithm);
  if (maxcrossit > 0) QB_set_int_param_by_name(kc, "bar_maxcrossit", maxcrossit);
  EXPECT_EQ(qbtest::buildProblemModel(kc, p), 0);
  r.rc = QB_solve(kc);
  std::vector<double> x(p.n), lambda(p.m + p.n);
  int status = 0;
  QB_get_solution(kc, &status, &r.obj, x.data(), lambda.data());
  r.complementarity = complementarity(p, x, lambda);
  QB_free(&kc);
  return r;
}

bool solvedToPublished(const TestProblem &p, const Outcome &o) {
  return o.rc == 0 && p.hasFStar && fabs(o.obj - p.fStar) <= 1e-6 * fmax(1.0, fabs(p.fStar));
}

TEST(ActiveSetHS, BothAlgorithmsSolveNearlyAsManyAsTheBarrier) {
  const std::vector<TestProblem> &all = qbtest::hockSchittkowskiProblems();
  int solved[5] = {0, 0, 0, 0, 0};
  std::string failures[5];
  for (const TestProblem &p : all) {
    for (int alg : {1, 3, 4}) {
      const Outcome o = solve(p, alg);
      if (solvedToPublished(p, o)) {
        ++solved[alg];
      } else {
        char line[160];
        snprintf(line, sizeof line, "  %s: code %d, objective %.10g (published %.10g)\n", p.name.c_str(), o.rc,
                 o.obj, p.fStar);
        failures[alg] += line;
      }
    }
  }
  for (int alg : {1, 3, 4})
    printf("algorithm %d solved %d of %zu\n%s", alg, solved[alg], all.size(), failures[alg].c_str());
  EXPECT_GE(solved[3], solved[1] - 3) << failures[3];
  EXPECT_GE(solved[4], solved[1] - 3) << failures[4];
}

// Crossover ends at the barrier's objective (or a better one at the published optimum) and
// never leaves complementarity worse than the barrier did. It stops by the same termination test
// as any active-set run, so on a degenerate optimum (HS30: the bound and the constraint active
// at the optimum have parallel gradients) or when the first crossover radius is tiny it may stop
// within the optimality tolerance before complementarity is at rounding level: at most three
// problems may do so.
TEST(ActiveSetHS, CrossoverEndsAtTheBarrierObjective) {
  const std::vector<TestProblem> &all = qbtest::hockSchittkowskiProblems();
  int compared = 0, notSharp = 0;
  std::string diffs, loose;
  for (const TestProblem &p : all) {
    const Outcome bar = solve(p, 1);
    if (bar.rc != 0) continue;
    const Outcome cross = solve(p, 1, 5);
    ++compared;
    // The same objective, or a better one at the published optimum (crossover may improve on
    // the barrier's last digits).
    const bool same = fabs(cross.obj - bar.obj) <= 1e-6 * fmax(1.0, fabs(bar.obj));
    const bool published = p.hasFStar && fabs(cross.obj - p.fStar) <= 1e-8 * fmax(1.0, fabs(p.fStar));
    const bool notWorse = cross.complementarity <= 1.01 * bar.complementarity + 1e-14;
    char line[200];
    snprintf(line, sizeof line, "  %s: code %d, objective %.10g (barrier %.10g), complementarity %.3g (barrier %.3g)\n",
             p.name.c_str(), cross.rc, cross.obj, bar.obj, cross.complementarity, bar.complementarity);
    if (cross.rc != 0 || !(same || (published && cross.obj <= bar.obj)) || !notWorse) diffs += line;
    // Complementarity at rounding level, relative to the size of the objective.
    if (cross.complementarity > 1e-10 * fmax(1.0, fabs(cross.obj))) {
      ++notSharp;
      loose += line;
    }
  }
  printf("crossover on %d problems; complementarity above rounding level on %d:\n%s", compared, notSharp,
         loose.c_str());
  EXPECT_GT(compared, 60);
  EXPECT_TRUE(diffs.empty()) << diffs;
  EXPECT_LE(notSharp, 3) << loose;
}

}  // namespace
