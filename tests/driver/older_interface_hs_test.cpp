// The Hock-Schittkowski collection solved through both interfaces: the QB_ model with one
// evaluation callback, and the older interface (QBX_init_problem with function, gradient and
// Hessian routines over the same derivatives). With the same patterns (constraint-major, as the
// QB_ solve merges them) both must follow the same iterates: the final point, multipliers,
// objective, return code and iteration count agree bit for bit, for the Direct and the CG
// barrier variant.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;

struct Result {
  int rc = 0, iters = 0;
  double obj = 0.0;
  std::vector<double> x, lambda;
};

Result solveModel(const TestProblem &p, int algorithm) {
  Result r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(qbtest::newQuietModel(&kc, p, algorithm), 0);
  if (kc == nullptr) return r;
  r.rc = QB_solve(kc);
  r.x.assign(p.n, 0.0);
  r.lambda.assign(p.m + p.n, 0.0);
  int status = 0;
  EXPECT_EQ(QB_get_solution(kc, &status, &r.obj, r.x.data(), r.lambda.data()), 0);
  EXPECT_EQ(QB_get_number_iters(kc, &r.iters), 0);
  QB_free(&kc);
  return r;
}

Result solveOlder(const TestProblem &p, int algorithm) {
  Result r;
  qbtest::OlderInterfaceHost l = qbtest::makeOlderInterfaceHost(p);
  QBX_context *ctx = QBX_new();
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(QBX_set_int_param_by_name(ctx, "outlev", 0), 0);
  EXPECT_EQ(QBX_set_int_param_by_name(ctx, "algorithm", algorithm), 0);
  std::vector<int> cTypes(static_cast<size_t>(p.m), 0);
  EXPECT_EQ(QBX_init_problem(ctx, p.n, 0, 0, p.xl.data(), p.xu.data(), p.m, cTypes.data(), p.cl.data(), p.cu.data(),
                             static_cast<int>(p.nnzJac()), l.jacVars.data(), l.jacCons.data(),
                             static_cast<int>(p.nnzHess()), l.hessRows.data(), l.hessCols.data(), p.x0.data(),
                             nullptr),
            0);
  EXPECT_EQ(QBX_set_func_callback(ctx, qbtest::olderInterfaceFunc), 0);
  EXPECT_EQ(QBX_set_grad_callback(ctx, qbtest::olderInterfaceGrad), 0);
  EXPECT_EQ(QBX_set_hess_callback(ctx, qbtest::olderInterfaceHess), 0);
  r.x.assign(p.n, 0.0);
  r.lambda.assign(p.m + p.n, 0.0);
  r.rc = QBX_solve(ctx, r.x.data(), r.lambda.data(), 0, &r.obj, nullptr, nullptr, nullptr, nullptr, nullptr, &l);
  r.iters = QBX_get_number_iters(ctx);
  QBX_free(&ctx);
  return r;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

TEST(OlderInterface, HockSchittkowskiGivesTheSameIteratesAsTheModelInterface) {
  for (int algorithm : {1, 2}) {
    int solved = 0;
    for (const TestProblem &p : qbtest::hockSchittkowskiProblems()) {
      SCOPED_TRACE(p.name + " algorithm " + std::to_string(algorithm));
      const Result a = solveModel(p, algorithm);
      const Result b = solveOlder(p, algorithm);
      EXPECT_EQ(a.rc, b.rc);
      EXPECT_EQ(a.iters, b.iters);
      EXPECT_EQ(memcmp(&a.obj, &b.obj, sizeof(double)), 0) << a.obj << " vs " << b.obj;
      EXPECT_TRUE(sameBits(a.x, b.x));
      EXPECT_TRUE(sameBits(a.lambda, b.lambda));
      if (b.rc == 0 && b.iters > 0) ++solved;
    }
    // The comparison means something only when the solves ran: nearly all end at a solution.
    EXPECT_GE(solved, static_cast<int>(qbtest::hockSchittkowskiProblems().size()) - 5);
  }
}

}  // namespace
