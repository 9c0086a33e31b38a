// Every netlib LP in plain form (equalities first, then ">=" rows) solved by the three LP back
// ends: Clp through the Clp back end, and the CPLEX and Xpress bindings over the fake libraries
// of tests/support/fakelp (built with the tests). Prints per model the optimal objective of each
// back end, the largest relative difference between them, the difference to the published
// optimum (optima.csv, which includes any objective constant, so it is informational), and the
// solve times; ends with the count of models whose back ends agree to 1e-9 relative.
//
// Usage: bench_lp_backends_bench [netlib dir] [fake library dir] [model ...]
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "context/memory.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "../tests/lp/plain_lp.h"
#include "xquembra.h"

namespace {

std::map<std::string, double> readOptima(const std::string &dir) {
  std::map<std::string, double> optima;
  std::ifstream in(dir + "/optima.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos) optima[line.substr(0, comma)] = std::strtod(line.c_str() + comma + 1, nullptr);
  }
  return optima;
}

struct Result {
  int status = -1;
  double objective = 0.0, seconds = 0.0;
};

Result solveWith(int solver, const std::string &fakeDir, const qbtest::PlainLp &lp) {
  Result r;
  QBX_context *ctx = nullptr;
  if (QB_new(&ctx) != 0) return r;
  QB_set_int_param_by_name(ctx, "outlev", 0);
  ctx->act_lpsolver = solver;
  ctx->isLP = 1;
  if (solver == 2) setOwnedString(ctx, &ctx->cplexlibname, (fakeDir + "/libqbfakecplex.so").c_str());
  if (solver == 3) setOwnedString(ctx, &ctx->xpresslibname, (fakeDir + "/libqbfakexpress.so").c_str());
  startTimer(ctx->timerRecord, QBX_TIMER_SOLVE);
  startCpuTimer(ctx->timerRecord, QBX_CPU_TIMER_SOLVE);
  std::vector<double> range(static_cast<size_t>(lp.m()) + 1, 0.0), slack(range.size(), 0.0);
  QBX_lpSolveInfo info{};
  const int rc = runProtected(ctx, [&] {
    if (createLPBackendModels(ctx, lp.n, lp.n, lp.m()) != 0) return -501;
    qbtest::fillLPModel(ctx, lp);
    const auto t0 = std::chrono::steady_clock::now();
    qbtest::solveFilledLPModel(ctx, QBX_LPUPDATE_FULL, lp.mE, lp.n, range.data(), slack.data(), &info);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return 0;
  });
  if (rc == 0) {
    r.status = ctx->lpModel.lpStatus;
    r.objective = ctx->lpModel.lpObjValue;
  }
  QB_free(&ctx);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : "/work/shared/data/netlib";
  // The bindings load only absolute paths.
  char resolved[PATH_MAX];
  const char *given = argc > 2 ? argv[2] : QB_FAKELP_DIR;
  const std::string fakeDir = realpath(given, resolved) != nullptr ? resolved : given;
  const auto optima = readOptima(dir);
  if (optima.empty()) {
    fprintf(stderr, "no optima.csv in %s\n", dir.c_str());
    return 1;
  }
  printf("%-10s %22s %22s %22s %9s %9s %8s %8s %8s\n", "model", "clp", "cplex(fake)", "xpress(fake)", "maxreldif",
         "vs.publ", "t_clp", "t_cpx", "t_xprs");
  int agree = 0, total = 0;
  for (const auto &entry : optima) {
    bool wanted = argc <= 3;
    for (int k = 3; k < argc; ++k) wanted = wanted || entry.first == argv[k];
    if (!wanted) continue;
    const std::string path = qbtest::unpackNetlib(dir, entry.first);
    if (path.empty()) continue;
    qbtest::PlainLp lp;
    const bool ok = qbtest::readPlainLp(path, &lp);
    remove(path.c_str());
    if (!ok) continue;
    Result r[3];
    for (int s = 0; s < 3; ++s) r[s] = solveWith(s + 1, fakeDir, lp);
    ++total;
    const double scale = std::fmax(1.0, std::fabs(r[0].objective));
    const double dif = std::fmax(std::fabs(r[1].objective - r[0].objective), std::fabs(r[2].objective - r[0].objective)) / scale;
    const bool allOptimal = r[0].status == 0 && r[1].status == 0 && r[2].status == 0;
    if (allOptimal && dif <= 1e-9) ++agree;
    const double publ = std::fabs(r[0].objective - entry.second) / std::fmax(1.0, std::fabs(entry.second));
    printf("%-10s %19.12g/%d %19.12g/%d %19.12g/%d %9.1e %9.1e %8.3f %8.3f %8.3f\n", entry.first.c_str(),
           r[0].objective, r[0].status, r[1].objective, r[1].status, r[2].objective, r[2].status, dif, publ,
           r[0].seconds, r[1].seconds, r[2].seconds);
    fflush(stdout);
  }
  printf("\n%d of %d models: all three back ends optimal and agreeing to 1e-9 relative\n", agree, total);
  return agree == total ? 0 : 2;
}
