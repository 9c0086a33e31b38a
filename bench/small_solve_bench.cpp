// The fixed cost of a small solve, as the callers that run many of them pay it (MINLP node
// subproblems, multistart and multi-algorithm children, Tuner runs): a loop of whole solves
// through the public interface, each in a fresh context (create, options, model, solve, free).
//   bench_small_solve <case> [repetitions (default 20)] [filter ("" for all)] [option value]...
// Cases:
//   hs1 | hs3 | hs4   every Hock-Schittkowski problem with algorithm 1, 3 or 4
//   minlp             the entries of the mixed-integer table whose name contains the filter
//                     (default: the first entry)
//   ctx               context create and free alone
// The first repetition prints one line per solve with its status, iteration count, objective
// and a checksum of x and the multipliers, exactly (hex floats), so two builds can be compared;
// the last line gives the time per solve. Run it under callgrind for instruction counts per
// solve (divide by repetitions times the problems of the case).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "minlp_table.h"
#include "minlp_table_model.h"
#include "problem_model.h"
#include "solve_digest.h"
#include "test_problem.h"
#include "xquembra.h"

namespace {

void report(QBX_context *kc, const std::string &name, int rc) {
  const benchdigest::SolveDigest d = benchdigest::solveDigest(kc);
  std::printf("%-44s rc %5d it %4d obj %-24a x %016llx lambda %016llx\n", name.c_str(), rc, d.iters, d.obj,
              static_cast<unsigned long long>(d.x), static_cast<unsigned long long>(d.lambda));
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "hs1";
  const int reps = argc > 2 ? std::atoi(argv[2]) : 20;
  const char *filter = argc > 3 ? argv[3] : nullptr;
  // Options after the filter, set on every solve's context (integers first, else doubles).
  auto setOptions = [&](QBX_context *kc) {
    for (int i = 4; i + 1 < argc; i += 2)
      if (QB_set_int_param_by_name(kc, argv[i], std::atoi(argv[i + 1])) != 0)
        QB_set_double_param_by_name(kc, argv[i], std::atof(argv[i + 1]));
  };
  if (filter != nullptr && filter[0] == '\0' && mode != "minlp") filter = nullptr;
  long solves = 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (mode == "hs1" || mode == "hs3" || mode == "hs4") {
    const int alg = mode[2] - '0';
    const std::vector<qbtest::TestProblem> &hs = qbtest::hockSchittkowskiProblems();
    for (int r = 0; r < reps; ++r) {
      for (const qbtest::TestProblem &p : hs) {
        if (filter != nullptr && p.name != filter) continue;
        QBX_context *kc = nullptr;
        if (QB_new(&kc) != 0) return 1;
        QB_set_int_param_by_name(kc, "outlev", 0);
        QB_set_int_param_by_name(kc, "algorithm", alg);
        setOptions(kc);
        qbtest::buildProblemModel(kc, p);
        const int rc = QB_solve(kc);
        if (r == 0) report(kc, p.name, rc);
        QB_free(&kc);
        ++solves;
      }
    }
  } else if (mode == "minlp") {
    for (int r = 0; r < reps; ++r) {
      bool first = true;
      for (const qbtest::MinlpTableProblem &e : qbtest::minlpTableProblems()) {
        if (filter == nullptr ? !first : e.name.find(filter) == std::string::npos) continue;
        first = false;
        QBX_context *kc = nullptr;
        if (QB_new(&kc) != 0) return 1;
        QB_set_int_param_by_name(kc, "outlev", 0);
        setOptions(kc);
        int rc = qbtest::buildMinlpTableModel(kc, e);
        if (rc == 0) rc = QB_set_var_types_all(kc, e.types.data());
        if (rc == 0) rc = QB_solve(kc);
        if (r == 0) report(kc, e.name, rc);
        QB_free(&kc);
        ++solves;
      }
    }
  } else if (mode == "ctx") {
    for (int r = 0; r < reps; ++r) {
      QBX_context *kc = nullptr;
      if (QB_new(&kc) != 0) return 1;
      QB_free(&kc);
      ++solves;
    }
  } else {
    std::fprintf(stderr, "unknown case %s (hs1, hs3, hs4, minlp, ctx)\n", mode.c_str());
    return 2;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s: %ld solves, %.1f us per solve\n", mode.c_str(), solves, solves > 0 ? 1e6 * s / solves : 0.0);
  return 0;
}
