// The branch-and-bound loop over the mixed-integer table (tests/problems/minlp_table.h): per
// entry the optimum found by enumerating the integer variables, the optimum the search reaches,
// its node count and time, for the plain loop and with the default hooks (rounding at nodes and
// node cut rounds into cut pools). An argument selects entries whose name contains it; -v also
// prints each entry's relaxation and enumeration.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "minlp/bb_table_run.h"

using namespace qbtest;

namespace {

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void relaxation(const MinlpTableProblem &e) {
  QBX_context *o = nullptr;
  if (QB_new(&o) != 0) return;
  buildMinlpTableModel(o, e);
  o->outlev = 0;
  bbTableTight(o);
  const int rc = QB_solve(o);
  int st = 0;
  double f = 0.0;
  std::vector<double> x(e.types.size());
  QB_get_solution(o, &st, &f, x.data(), nullptr);
  printf("    relaxation rc %d f %.10g x", rc, f);
  for (double v : x) printf(" %.5g", v);
  printf("\n");
  QB_free(&o);
}

}  // namespace

int main(int argc, char **argv) {
  const char *filter = nullptr;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-v") == 0)
      verbose = true;
    else
      filter = argv[i];
  }
  BbTableOptions plain, hooks;
  hooks.defaultHooks = true;
  hooks.cutPools = true;
  hooks.options = [](QBX_context *ctx) {
    ctx->mip_rounding = 3;
    bbTableAllCutFamilies(ctx);
  };
  printf("%-40s %-20s %15s %15s %9s %7s %7s %9s %9s\n", "model", "family", "optimum", "published", "assigns",
         "nodes", "nodes+h", "bb ms", "bb+h ms");
  int failures = 0;
  for (const MinlpTableProblem &e : minlpTableProblems()) {
    if (filter != nullptr && e.name.find(filter) == std::string::npos) continue;
    if (verbose) relaxation(e);
    double best = 0.0;
    std::vector<double> bestX;
    int assignments = 0;
    const bool found = bbTableEnumerate(e, &best, &bestX, &assignments);
    if (verbose) {
      printf("    enumeration found %d best %.10g x", found ? 1 : 0, best);
      for (double v : bestX) printf(" %.5g", v);
      printf("\n");
    }
    BbTableResult r1, r2;
    auto t0 = std::chrono::steady_clock::now();
    runBbOnTable(e, plain, &r1);
    const double ms1 = 1e3 * seconds(t0);
    t0 = std::chrono::steady_clock::now();
    runBbOnTable(e, hooks, &r2);
    const double ms2 = 1e3 * seconds(t0);
    const bool ok1 = found && r1.hasIncumbent && fabs(r1.obj - best) <= 1e-6 * fmax(1.0, fabs(best));
    const bool ok2 = found && r2.hasIncumbent && fabs(r2.obj - best) <= 1e-6 * fmax(1.0, fabs(best));
    if (!ok1 || !ok2) ++failures;
    char pub[32] = "-";
    if (e.hasPublished) snprintf(pub, sizeof pub, "%.6g", e.published);
    printf("%-40s %-20s %15.8g %15s %9d %7d %7d %9.1f %9.1f%s\n", e.name.c_str(), e.family.c_str(), best, pub,
           assignments, r1.nodes, r2.nodes, ms1, ms2, ok1 && ok2 ? "" : "  MISMATCH");
    if (verbose || !ok1 || !ok2)
      printf("    plain: setup %d rc %d obj %.10g rootIinf %d | hooks: setup %d rc %d obj %.10g\n", r1.setupRc, r1.rc,
             r1.obj, r1.rootIinf, r2.setupRc, r2.rc, r2.obj);
  }
  return failures == 0 ? 0 : 1;
}
