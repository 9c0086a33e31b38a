// Runs one test problem through QB_solve and prints its iteration log and result:
//   bench_hs_run <HS or CUTE name | quartic | rosenbrock | pde> [outlev] [size] [option value]...
// Options that are not integers are set as doubles.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "pde_problem.h"
#include "problem_model.h"
#include "stall_problems.h"
#include "test_problem.h"
int main(int argc, char **argv) {
  std::string name = argc > 1 ? argv[1] : "HS71";
  int outlev = argc > 2 ? atoi(argv[2]) : 3;
  const qbtest::TestProblem *pp;
  qbtest::TestProblem tmp;
  pp = nullptr;
  for (const qbtest::TestProblem &q : qbtest::feasibilityProblems())
    if (q.name == name) pp = &q;
  if (pp != nullptr) {
  } else if (name == "HS57") {
    tmp = qbtest::hs57();
    pp = &tmp;
  } else if (name.rfind("HS", 0) == 0) {
    pp = &qbtest::hockSchittkowski(name);
  } else if (name == "pde") {
    tmp = benchpde::pdeControl2D(atoi(argv[3]));
    pp = &tmp;
  } else if (name == "quartic" || name == "rosenbrock") {
    tmp = name == "quartic" ? qbtest::boundedQuarticChain(atoi(argv[3])) : qbtest::chainedRosenbrockEq(atoi(argv[3]));
    pp = &tmp;
  } else {
    pp = &qbtest::cute(name);
  }
  // HS_RUN_X0SCALE multiplies the start point (a start far from the feasible set).
  if (const char *sc = getenv("HS_RUN_X0SCALE")) {
    tmp = *pp;
    for (double &v : tmp.x0) v *= atof(sc);
    pp = &tmp;
  }
  QBX_context *kc = nullptr;
  QB_new(&kc);
  QB_set_int_param_by_name(kc, "outlev", outlev);
  for (int i = 4; i + 1 < argc; i += 2)
    if (QB_set_int_param_by_name(kc, argv[i], atoi(argv[i + 1])) != 0) QB_set_double_param_by_name(kc, argv[i], atof(argv[i + 1]));
  qbtest::buildProblemModel(kc, *pp);
  int rc = QB_solve(kc);
  double obj; QB_get_obj_value(kc, &obj);
  printf("RESULT %s rc=%d obj=%.10g fstar=%.10g\n", pp->name.c_str(), rc, obj, pp->fStar);
  std::vector<double> x(static_cast<size_t>(pp->n)), g(x.size());
  QB_get_var_primal_values_all(kc, x.data());
  pp->gradient(*pp, x.data(), g.data());
  for (int j = 0; j < pp->n && j < 10; ++j) printf("  x[%d] = %.10g  df/dx = %.4g\n", j, x[j], g[j]);
  QB_free(&kc);
}
