// Warm restart against a cold solve on the scalable problems: the problem is solved, perturbed
// with its structure kept (equality right-hand sides or variable bounds moved), and solved again
// once from the previous solution and multipliers through QBX_restart and once in a fresh
// context from the problem's own start point. Prints iterations, evaluations and time of both.
//
// Usage: bench_restart_bench [n ...]   (default 10000 100000)
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

extern "C" {
#include "xquembra.h"
}
#include "problem_model.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;

struct Outcome {
  int rc = 0, iters = 0, fc = 0;
  double obj = 0.0, seconds = 0.0;
};

// The perturbation: equality rows move to 0.05, or every finite bound moves by 0.01.
void perturb(QBX_context *kc, const TestProblem &p) {
  if (p.m > 0) {
    std::vector<double> rhs(p.m, 0.05);
    QB_set_con_eqbnds_all(kc, rhs.data());
    return;
  }
  std::vector<double> lo(p.xl), up(p.xu);
  for (int j = 0; j < p.n; ++j) {
    if (lo[j] > -qbtest::kInf) lo[j] += 0.01;
    if (up[j] < qbtest::kInf) up[j] += 0.01;
  }
  QB_set_var_lobnds_all(kc, lo.data());
  QB_set_var_upbnds_all(kc, up.data());
}

Outcome timedSolve(QBX_context *kc) {
  Outcome o;
  const auto t0 = std::chrono::steady_clock::now();
  o.rc = QB_solve(kc);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  QB_get_number_iters(kc, &o.iters);
  QB_get_number_FC_evals(kc, &o.fc);
  QB_get_obj_value(kc, &o.obj);
  return o;
}

QBX_context *newContext(const TestProblem &p) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) exit(1);
  QB_set_int_param_by_name(kc, "outlev", 0);
  if (qbtest::buildProblemModel(kc, p) != 0) exit(1);
  return kc;
}

void run(const TestProblem &p) {
  QBX_context *cold = newContext(p);
  perturb(cold, p);
  const Outcome c = timedSolve(cold);
  QB_free(&cold);

  QBX_context *kc = newContext(p);
  const Outcome first = timedSolve(kc);
  std::vector<double> x(p.n), lambda(p.n + p.m);
  int status = 0;
  double obj = 0.0;
  QBX_get_solution(kc, &status, &obj, x.data(), lambda.data());
  perturb(kc, p);
  QBX_restart(kc, x.data(), lambda.data());
  const Outcome w = timedSolve(kc);
  QB_free(&kc);

  printf("%-22s n=%-7d first rc %d (%d its) | perturbed cold: rc %d, %3d its, %4d FC, %8.3f s, f=%.10g"
         " | warm: rc %d, %3d its, %4d FC, %8.3f s, f=%.10g\n",
         p.name.c_str(), p.n, first.rc, first.iters, c.rc, c.iters, c.fc, c.seconds, c.obj, w.rc, w.iters, w.fc,
         w.seconds, w.obj);
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  for (int n : sizes) {
    run(qbtest::chainedRosenbrockEq(n));
    run(qbtest::boundedQuarticChain(n));
  }
  return 0;
}
