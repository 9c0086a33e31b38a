// Active-set and SQP solves under the default time limits give their LP runs no time limit and
// leave the CPU clock unread for them (the limit is out of reach); a limit in reach gives Clp the
// time that is left. Clp stops on its limit only, so the two kinds of run make the same pivots:
// the solves end with the same code, point, multipliers, objective and iteration count, bit for
// bit, for limits just inside and far beyond the edge of the unlimited ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"
#include "xquembra.h"

namespace {

using qbtest::TestProblem;

// The end of a solve: its code and iteration count, then the point, the multipliers and the
// objective in one array.
struct Outcome {
  int code = 0, iterations = 0;
  std::vector<double> values;
};

Outcome solve(const TestProblem &p, int algorithm, double maxtimeCpu, double maxtimeReal) {
  Outcome out;
  QBX_context *kc = nullptr;
  EXPECT_EQ(qbtest::newQuietModel(&kc, p, algorithm), 0);
  if (kc == nullptr) return out;
  if (maxtimeCpu > 0.0) {
    EXPECT_EQ(QB_set_double_param_by_name(kc, "maxtime_cpu", maxtimeCpu), 0);
  }
  if (maxtimeReal > 0.0) {
    EXPECT_EQ(QB_set_double_param_by_name(kc, "maxtime_real", maxtimeReal), 0);
  }
  out.code = QB_solve(kc);
  const size_t n = static_cast<size_t>(p.n), m = static_cast<size_t>(p.m);
  out.values.assign(n + m + n + 1, 0.0);
  int status = 0;
  EXPECT_EQ(QB_get_solution(kc, &status, &out.values[2 * n + m], out.values.data(), out.values.data() + n), 0);
  EXPECT_EQ(QB_get_number_iters(kc, &out.iterations), 0);
  QB_free(&kc);
  return out;
}

}  // namespace

TEST(LpTimeLimitSolve, UnlimitedAndLimitedRunsAgreeBitForBit) {
  const struct {
    double cpu, real;  // 0: the option's default (1e8 seconds)
    const char *what;
  } limits[] = {
      {9.9e7, 0.0, "CPU limit just in reach"},
      {0.0, 9.9e7, "wall limit just in reach"},
      {1e4, 1e4, "both in reach"},
      {1e9, 1e9, "both beyond the default"},
  };
  const std::vector<std::string> names = {"HS21", "HS28", "HS35", "HS71", "HS76", "HS118"};
  for (const TestProblem &p : qbtest::hockSchittkowskiProblems()) {
    bool listed = false;
    for (const std::string &n : names) listed = listed || n == p.name;
    if (!listed) continue;
    for (int algorithm : {3, 4}) {
      const Outcome base = solve(p, algorithm, 0.0, 0.0);
      ASSERT_EQ(base.code, 0) << p.name << " algorithm " << algorithm;
      for (const auto &l : limits) {
        SCOPED_TRACE(testing::Message() << p.name << " algorithm " << algorithm << ", " << l.what);
        const Outcome r = solve(p, algorithm, l.cpu, l.real);
        EXPECT_EQ(r.code, base.code);
        EXPECT_EQ(r.iterations, base.iterations);
        ASSERT_EQ(r.values.size(), base.values.size());
        for (size_t k = 0; k < r.values.size(); ++k) EXPECT_EQ(r.values[k], base.values[k]) << "entry " << k;
      }
    }
  }
}
