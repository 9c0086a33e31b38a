// Runs one test problem through QB_solve and prints its iteration log and result:
//   bench_hs_run <HS name | quartic | rosenbrock> [outlev] [size] [option value]...
#include <cstdio>
#include <cstdlib>
#include <string>
#include "problem_model.h"
#include "test_problem.h"
int main(int argc, char **argv) {
  std::string name = argc > 1 ? argv[1] : "HS71";
  int outlev = argc > 2 ? atoi(argv[2]) : 3;
  const qbtest::TestProblem *pp;
  qbtest::TestProblem tmp;
  if (name.rfind("HS", 0) == 0) pp = &qbtest::hockSchittkowski(name);
  else { tmp = name == "quartic" ? qbtest::boundedQuarticChain(atoi(argv[3])) : qbtest::chainedRosenbrockEq(atoi(argv[3])); pp = &tmp; }
  QBX_context *kc = nullptr;
  QB_new(&kc);
  QB_set_int_param_by_name(kc, "outlev", outlev);
  for (int i = 4; i + 1 < argc; i += 2) QB_set_int_param_by_name(kc, argv[i], atoi(argv[i + 1]));
  qbtest::buildProblemModel(kc, *pp);
  int rc = QB_solve(kc);
  double obj; QB_get_obj_value(kc, &obj);
  printf("RESULT %s rc=%d obj=%.10g fstar=%.10g\n", pp->name.c_str(), rc, obj, pp->fStar);
  QB_free(&kc);
}
