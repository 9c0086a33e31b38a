// Prints, for every problem of the shared test library (and optionally MPS files), the outcome of
// a solve with the barrier's Direct (algorithm 1) and CG (algorithm 2) steps: status, iteration
// count, objective and a checksum of the final x and multipliers, all exactly (hex floats). Two
// builds that print the same lines took the same iterates to the same end:
//   bench_results_digest [scalable size (default 200; 0: MPS files only)] [file.mps ...]
// (the 2-D PDE control problem runs at ten times the scalable size)
// (QB_DIGEST_LP_ALG=1 runs the MPS files with algorithm 1 only)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pde_problem.h"
#include "problem_model.h"
#include "solve_digest.h"
#include "test_problem.h"
#include "xquembra.h"

namespace {

void report(QBX_context *kc, const std::string &name, int alg, int rc) {
  const benchdigest::SolveDigest d = benchdigest::solveDigest(kc);
  std::printf("%-12s alg %d rc %5d it %4d obj %-24a x %016llx lambda %016llx\n", name.c_str(), alg, rc, d.iters, d.obj,
              static_cast<unsigned long long>(d.x), static_cast<unsigned long long>(d.lambda));
}

}  // namespace

int main(int argc, char **argv) {
  int size = argc > 1 ? std::atoi(argv[1]) : 200;
  std::vector<qbtest::TestProblem> problems;
  if (size > 0) {
    problems = qbtest::allProblems(size);
    problems.push_back(benchpde::pdeControl2D(size * 10));
  }
  for (const qbtest::TestProblem &p : problems) {
    for (int alg = 1; alg <= 2; ++alg) {
      QBX_context *kc = nullptr;
      if (QB_new(&kc) != 0) return 1;
      QB_set_int_param_by_name(kc, "outlev", 0);
      QB_set_int_param_by_name(kc, "algorithm", alg);
      qbtest::buildProblemModel(kc, p);
      int rc = QB_solve(kc);
      report(kc, p.name, alg, rc);
      std::fflush(stdout);
      QB_free(&kc);
    }
  }
  // MPS files: both algorithms, or only the one named by QB_DIGEST_LP_ALG.
  const char *only = std::getenv("QB_DIGEST_LP_ALG");
  const int firstAlg = only != nullptr ? std::atoi(only) : 1, lastAlg = only != nullptr ? firstAlg : 2;
  for (int i = 2; i < argc; ++i) {
    for (int alg = firstAlg; alg <= lastAlg; ++alg) {
      QBX_context *kc = nullptr;
      if (QB_new(&kc) != 0) return 1;
      QB_set_int_param_by_name(kc, "outlev", 0);
      QB_set_int_param_by_name(kc, "algorithm", alg);
      int rc = QB_load_mps_file(kc, argv[i]);
      if (rc == 0) rc = QB_solve(kc);
      std::string name = argv[i];
      size_t slash = name.find_last_of('/');
      report(kc, slash == std::string::npos ? name : name.substr(slash + 1), alg, rc);
      std::fflush(stdout);
      QB_free(&kc);
    }
  }
  return 0;
}
