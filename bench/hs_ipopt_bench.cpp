// Side-by-side run of the Hock-Schittkowski collection and the scalable test problems through
// this library's QB_ interface and through Ipopt's C interface, on the same descriptions with the
// same exact derivatives. Prints, per problem, the return status, the objective against the
// published optimum, the iteration count and the wall time of each, then the totals and the time
// ratio over the problems both solved.
//
//   bench_hs_ipopt_bench [scalable size (default 1000)] [repeats (default 3)] [algorithm (default 1)]
//                        [presolve (default 1)]
// A problem counts as solved when the return status is success and the objective is within 1e-6
// relative of the published optimum. The summary gives the geometric mean of the time ratios
// over the problems both solved and, per scalable problem, the time per iteration.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <coin/IpStdCInterface.h>

#include "problem_model.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;
using Clock = std::chrono::steady_clock;

struct RunResult {
  bool solved = false;
  int status = 0;
  int iters = 0;
  double obj = NAN;
  double seconds = 0.0;
};

// ---- Ipopt side ---------------------------------------------------------------------------
Bool ipF(Index, Number *x, Bool, Number *obj, UserDataPtr ud) {
  const auto *p = static_cast<const TestProblem *>(ud);
  *obj = p->objective(*p, x);
  return std::isfinite(*obj);
}
Bool ipGradF(Index, Number *x, Bool, Number *g, UserDataPtr ud) {
  const auto *p = static_cast<const TestProblem *>(ud);
  p->gradient(*p, x, g);
  return 1;
}
Bool ipG(Index, Number *x, Bool, Index, Number *g, UserDataPtr ud) {
  const auto *p = static_cast<const TestProblem *>(ud);
  if (p->m > 0) p->constraints(*p, x, g);
  return 1;
}
Bool ipJac(Index, Number *x, Bool, Index, Index nele, Index *iRow, Index *jCol, Number *values, UserDataPtr ud) {
  const auto *p = static_cast<const TestProblem *>(ud);
  if (values == nullptr) {
    for (Index k = 0; k < nele; ++k) {
      iRow[k] = p->jacRows[k];
      jCol[k] = p->jacCols[k];
    }
  } else if (nele > 0) {
    p->jacobian(*p, x, values);
  }
  return 1;
}
// Ipopt stores the lower triangle; the descriptions hold the upper one, so rows and columns swap.
Bool ipH(Index, Number *x, Bool, Number sigma, Index, Number *lambda, Bool, Index nele, Index *iRow, Index *jCol,
         Number *values, UserDataPtr ud) {
  const auto *p = static_cast<const TestProblem *>(ud);
  if (values == nullptr) {
    for (Index k = 0; k < nele; ++k) {
      iRow[k] = p->hessCols[k];
      jCol[k] = p->hessRows[k];
    }
  } else {
    p->hessian(*p, x, sigma, lambda, values);
  }
  return 1;
}
int gIpoptIters = 0;
Bool ipIntermediate(Index, Index iter, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                    UserDataPtr) {
  gIpoptIters = iter;
  return 1;
}

RunResult runIpopt(const TestProblem &p) {
  RunResult r;
  std::vector<double> xl = p.xl, xu = p.xu, cl = p.cl, cu = p.cu, x = p.x0;
  std::vector<double> g(p.m), mg(p.m), mxl(p.n), mxu(p.n);
  auto t0 = Clock::now();
  IpoptProblem ip = CreateIpoptProblem(p.n, xl.data(), xu.data(), p.m, cl.data(), cu.data(),
                                       static_cast<Index>(p.nnzJac()), static_cast<Index>(p.nnzHess()), 0, ipF,
                                       ipG, ipGradF, ipJac, ipH);
  AddIpoptIntOption(ip, const_cast<char *>("print_level"), 0);
  AddIpoptNumOption(ip, const_cast<char *>("tol"), 1e-6);
  AddIpoptNumOption(ip, const_cast<char *>("nlp_lower_bound_inf"), -1e19);
  AddIpoptNumOption(ip, const_cast<char *>("nlp_upper_bound_inf"), 1e19);
  AddIpoptIntOption(ip, const_cast<char *>("max_iter"), 3000);
  SetIntermediateCallback(ip, ipIntermediate);
  gIpoptIters = 0;
  double obj = NAN;
  enum ApplicationReturnStatus st =
      IpoptSolve(ip, x.data(), g.data(), &obj, mg.data(), mxl.data(), mxu.data(), const_cast<TestProblem *>(&p));
  FreeIpoptProblem(ip);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.status = static_cast<int>(st);
  r.solved = (st == Solve_Succeeded || st == Solved_To_Acceptable_Level);
  r.obj = obj;
  r.iters = gIpoptIters;
  return r;
}

// ---- this library --------------------------------------------------------------------------
int gAlgorithm = 1, gPresolve = 1;

RunResult runOurs(const TestProblem &p) {
  RunResult r;
  auto t0 = Clock::now();
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return r;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "algorithm", gAlgorithm);
  QB_set_int_param_by_name(kc, "presolve", gPresolve);
  if (qbtest::buildProblemModel(kc, p) != 0) {
    QB_free(&kc);
    return r;
  }
  r.status = QB_solve(kc);
  QB_get_obj_value(kc, &r.obj);
  QB_get_number_iters(kc, &r.iters);
  QB_free(&kc);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.solved = (r.status == 0);
  return r;
}

bool matches(const TestProblem &p, const RunResult &r) {
  if (!r.solved || !p.hasFStar) return r.solved;
  return std::fabs(r.obj - p.fStar) <= 1e-6 * std::max(1.0, std::fabs(p.fStar));
}

}  // namespace

int main(int argc, char **argv) {
  int scalable = argc > 1 ? std::atoi(argv[1]) : 1000;
  int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  gAlgorithm = argc > 3 ? std::atoi(argv[3]) : 1;
  gPresolve = argc > 4 ? std::atoi(argv[4]) : 1;
  std::vector<TestProblem> problems = qbtest::allProblems(scalable);

  std::printf("%-22s %5s %5s | %-7s %14s %6s %10s | %-7s %14s %6s %10s\n", "problem", "n", "m", "ours",
              "objective", "iters", "seconds", "ipopt", "objective", "iters", "seconds");
  int oursOk = 0, ipOk = 0, both = 0;
  double oursTime = 0.0, ipTime = 0.0, logRatio = 0.0;
  std::vector<std::string> failures;
  for (const TestProblem &p : problems) {
    RunResult a, b;
    double ta = 1e300, tb = 1e300;
    for (int k = 0; k < repeats; ++k) {  // best of the repeats for each solver
      a = runOurs(p);
      ta = std::min(ta, a.seconds);
      b = runIpopt(p);
      tb = std::min(tb, b.seconds);
    }
    bool okA = matches(p, a), okB = matches(p, b);
    oursOk += okA;
    ipOk += okB;
    if (okA && okB) {
      ++both;
      oursTime += ta;
      ipTime += tb;
      logRatio += std::log(ta / tb);
    }
    if (!okA) failures.push_back(p.name + " (" + std::to_string(a.status) + ")");
    if (p.name.rfind("HS", 0) != 0)
      std::printf("    time per iteration: ours %.3e s, Ipopt %.3e s\n", ta / std::max(1, a.iters),
                  tb / std::max(1, b.iters));
    std::printf("%-22s %5d %5d | %-7s %14.7e %6d %10.5f | %-7s %14.7e %6d %10.5f\n", p.name.c_str(), p.n, p.m,
                okA ? "ok" : std::to_string(a.status).c_str(), a.obj, a.iters, ta,
                okB ? "ok" : std::to_string(b.status).c_str(), b.obj, b.iters, tb);
  }
  std::printf("\nsolved to the published optimum: ours %d, Ipopt %d of %zu\n", oursOk, ipOk, problems.size());
  if (both > 0)
    std::printf("time over the %d problems both solved: ours %.4f s, Ipopt %.4f s, ratio ours/Ipopt %.2f, "
                "geometric mean of the ratios %.2f\n",
                both, oursTime, ipTime, oursTime / ipTime, std::exp(logRatio / both));
  std::printf("not solved by ours:");
  for (const std::string &f : failures) std::printf(" %s", f.c_str());
  std::printf("\n");
  return 0;
}
