// Side-by-side runs against the peers a user would pick instead.
//
// Default mode: the Hock-Schittkowski collection, the scalable and the CUTE test problems (DIXMAANE
// and DIXMAANI at the scalable size among them) through this library's QB_ interface and through
// Ipopt's C interface, on the same descriptions with the
// same exact derivatives. Prints, per problem, the return status, the objective against the
// published optimum, the iteration count and the wall time of each, then the totals and the time
// ratio over the problems both solved.
//
//   bench_hs_ipopt_bench [scalable size (default 1000)] [repeats (default 3)] [algorithm (default 1)]
//                        [presolve (default 1)] [cg_precond (default 0)]
// A problem counts as solved when the return status is success and the objective is within 1e-6
// relative of the published optimum. The summary gives the geometric mean of the time ratios
// over the problems both solved and, per scalable problem, the time per iteration.
//
// Scaling mode: the scalable problems at n = 1e3, 1e4, ... up to the largest size, beside Ipopt;
// each solve runs in a forked child, so that its peak resident memory is its own. Prints time,
// iterations and peak RSS of each and their ratios, and the log-log slope of the time per size
// (over the whole table and over the largest decade).
//
//   bench_hs_ipopt_bench --scaling [largest n (default 1000000)] [repeats (default 3)] [linsolver]
//
// LP mode: netlib models beside Clp's barrier (no crossover) and Clp's dual simplex, each solve
// (reading the file included) in a forked child; ratios and their shifted geometric means.
//
//   bench_hs_ipopt_bench --netlib [repeats (default 3)] [model names... (default all)]
//
// The same with the active-set algorithm (algorithm 3) as ours, agreement to 1e-8 relative:
//
//   bench_hs_ipopt_bench --netlib-as [repeats (default 3)] [model names... (default all)]
//
// The barrier followed by the active-set crossover (bar_maxcrossit 10), agreement to 1e-8:
//
//   bench_hs_ipopt_bench --netlib-cross [repeats (default 3)] [model names... (default all)]
//
// Repeats are interleaved (ours, peer, ours, ...) and the best time of each is kept; run with
// OMP_NUM_THREADS=1 for single-threaded figures (the count is passed on as par_numthreads).
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <coin/ClpSimplex.hpp>
#include <coin/ClpSolve.hpp>
#include <coin/IpStdCInterface.h>

#include "pde_problem.h"
#include "problem_model.h"
#include "test_problem.h"
#include "../tests/support/netlib_files.h"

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
  AddIpoptStrOption(ip, const_cast<char *>("sb"), const_cast<char *>("yes"));  // no banner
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
int gAlgorithm = 1, gPresolve = 1, gLinsolver = -1, gCgPrecond = 0;

// The thread count of OMP_NUM_THREADS, passed on as par_numthreads: otherwise the library's
// automatic threading (linsolver 6 to 8 on large models) takes every processor whatever the
// environment says, and a single-threaded comparison would not be one.
void applyThreadSetting(QBX_context *kc) {
  const char *env = std::getenv("OMP_NUM_THREADS");
  if (env != nullptr && std::atoi(env) > 0) QB_set_int_param_by_name(kc, "par_numthreads", std::atoi(env));
}

RunResult runOurs(const TestProblem &p) {
  RunResult r;
  auto t0 = Clock::now();
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return r;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "algorithm", gAlgorithm);
  QB_set_int_param_by_name(kc, "presolve", gPresolve);
  if (gCgPrecond != 0) QB_set_int_param_by_name(kc, "cg_precond", gCgPrecond);
  if (gLinsolver >= 0) QB_set_int_param_by_name(kc, "linsolver", gLinsolver);
  applyThreadSetting(kc);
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

namespace {

// ---- one solve in a forked child -----------------------------------------------------------

struct ChildResult {
  bool ran = false;  // the child reported back
  int status = -1;
  int iters = 0;
  bool ok = false;
  double obj = NAN;
  double seconds = NAN;
  long peakKiB = 0;  // the child's peak resident set (ru_maxrss, KiB)
};

// Runs `solve` in a child process; the child sends its result through a pipe, the parent reads
// the child's peak RSS from wait4.
ChildResult inChild(const std::function<RunResult()> &solve) {
  ChildResult c;
  int fds[2];
  if (pipe(fds) != 0) return c;
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return c;
  }
  if (pid == 0) {
    close(fds[0]);
    RunResult r = solve();
    double msg[5] = {r.solved ? 1.0 : 0.0, static_cast<double>(r.status), static_cast<double>(r.iters), r.obj,
                     r.seconds};
    ssize_t w = write(fds[1], msg, sizeof msg);
    _exit(w == static_cast<ssize_t>(sizeof msg) ? 0 : 1);
  }
  close(fds[1]);
  double msg[5];
  size_t got = 0;
  while (got < sizeof msg) {
    ssize_t k = read(fds[0], reinterpret_cast<char *>(msg) + got, sizeof msg - got);
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  close(fds[0]);
  int wstatus = 0;
  struct rusage ru;
  std::memset(&ru, 0, sizeof ru);
  wait4(pid, &wstatus, 0, &ru);
  c.peakKiB = ru.ru_maxrss;
  if (got == sizeof msg) {
    c.ran = true;
    c.ok = msg[0] != 0.0;
    c.status = static_cast<int>(msg[1]);
    c.iters = static_cast<int>(msg[2]);
    c.obj = msg[3];
    c.seconds = msg[4];
  }
  return c;
}

// Best time and largest peak over the repeats of each solver, the solvers interleaved.
std::vector<ChildResult> bestOf(const std::vector<std::function<RunResult()>> &solvers, int repeats) {
  std::vector<ChildResult> best(solvers.size());
  for (int k = 0; k < repeats; ++k)
    for (size_t s = 0; s < solvers.size(); ++s) {
      ChildResult c = inChild(solvers[s]);
      if (!c.ran) continue;
      long peak = std::max(best[s].peakKiB, c.peakKiB);
      if (!best[s].ran || c.seconds < best[s].seconds) best[s] = c;
      best[s].peakKiB = peak;
    }
  return best;
}

// "ok" at the published optimum, "other" for success elsewhere (another local minimum), else the
// return status.
std::string label(const ChildResult &c) {
  if (!c.ran) return "died";
  if (c.ok) return "ok";
  return c.status == 0 ? "other" : std::to_string(c.status);
}

double ratio(double a, double b) { return (b > 0 && a == a && b == b) ? a / b : NAN; }

// Least-squares slope of y against x.
double slopeOf(const std::vector<double> &x, const std::vector<double> &y) {
  size_t k = x.size();
  if (k < 2) return NAN;
  double mx = 0.0, my = 0.0;
  for (size_t i = 0; i < k; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(k);
  my /= static_cast<double>(k);
  double sxy = 0.0, sxx = 0.0;
  for (size_t i = 0; i < k; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  return sxy / sxx;
}

// ---- scaling mode -------------------------------------------------------------------------------

int scalingMode(long largest, int repeats) {
  std::printf("scalable problems beside Ipopt, each solve in a child process (best of %d)\n", repeats);
  std::printf("%-20s %8s | %-5s %5s %9s %9s | %-5s %5s %9s %9s | %6s %6s %6s\n", "problem", "n", "ours", "iters",
              "seconds", "peak MiB", "ipopt", "iters", "seconds", "peak MiB", "time", "iters", "memory");
  struct Maker {
    const char *name;
    TestProblem (*make)(int);
  } makers[] = {{"ChainedRosenbrockEq", qbtest::chainedRosenbrockEq},
                {"BoundedQuarticChain", qbtest::boundedQuarticChain},
                {"PdeControl2D", benchpde::pdeControl2D}};
  for (const Maker &m : makers) {
    std::vector<double> logN, logOurs, logIpopt;
    for (long n = 1000; n <= largest; n *= 10) {
      const int size = static_cast<int>(n);
      auto ours = [&] {
        TestProblem p = m.make(size);
        RunResult r = runOurs(p);
        r.solved = matches(p, r);
        return r;
      };
      auto ipopt = [&] {
        TestProblem p = m.make(size);
        RunResult r = runIpopt(p);
        r.solved = matches(p, r);
        return r;
      };
      std::vector<ChildResult> b = bestOf({ours, ipopt}, repeats);
      const ChildResult &a = b[0], &c = b[1];
      std::printf("%-20s %8ld | %-5s %5d %9.3f %9.1f | %-5s %5d %9.3f %9.1f | %6.2f %6.2f %6.2f\n", m.name, n,
                  label(a).c_str(), a.iters, a.seconds, a.peakKiB / 1024.0, label(c).c_str(), c.iters, c.seconds, c.peakKiB / 1024.0,
                  ratio(a.seconds, c.seconds), ratio(a.iters, c.iters),
                  ratio(static_cast<double>(a.peakKiB), static_cast<double>(c.peakKiB)));
      if (a.ran && c.ran) {
        logN.push_back(std::log(static_cast<double>(n)));
        logOurs.push_back(std::log(a.seconds));
        logIpopt.push_back(std::log(c.seconds));
      }
    }
    std::printf("%-20s log-log slope of the time: ours %.2f, Ipopt %.2f", m.name, slopeOf(logN, logOurs),
                slopeOf(logN, logIpopt));
    // Over the whole table a peer's fixed start-up cost flattens its curve at the small sizes;
    // the slope over the largest decade shows the growth where the work dominates.
    if (logN.size() >= 3) {
      const size_t k = logN.size() - 2;
      std::vector<double> lastN(logN.begin() + k, logN.end()), lastO(logOurs.begin() + k, logOurs.end()),
          lastI(logIpopt.begin() + k, logIpopt.end());
      std::printf("; largest decade: ours %.2f, Ipopt %.2f", slopeOf(lastN, lastO), slopeOf(lastN, lastI));
    }
    std::printf("\n");
  }
  return 0;
}

// ---- netlib mode -----------------------------------------------------------------------------

const char *kNetlibDir = "/work/shared/data/netlib";
int gLpAlgorithm = 0;  // 0: the library's choice (the barrier)
int gLpCrossit = 0;    // bar_maxcrossit when positive (the crossover after the barrier)

// Decompresses the model into a temporary file; empty when it cannot.
std::string unpackModel(const std::string &name) { return qbtest::unpackNetlibModel(kNetlibDir, name); }

RunResult oursLp(const std::string &path) {
  RunResult r;
  auto t0 = Clock::now();
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return r;
  QB_set_int_param_by_name(kc, "outlev", 0);
  if (gLpAlgorithm > 0) QB_set_int_param_by_name(kc, "algorithm", gLpAlgorithm);
  if (gLpCrossit > 0) QB_set_int_param_by_name(kc, "bar_maxcrossit", gLpCrossit);
  applyThreadSetting(kc);
  if (QB_load_mps_file(kc, path.c_str()) == 0) {
    r.status = QB_solve(kc);
    QB_get_obj_value(kc, &r.obj);
    QB_get_number_iters(kc, &r.iters);
    r.solved = r.status == 0;
  }
  QB_free(&kc);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return r;
}

RunResult clpLp(const std::string &path, bool barrier) {
  RunResult r;
  auto t0 = Clock::now();
  ClpSimplex model;
  model.setLogLevel(0);
  if (model.readMps(path.c_str(), true, false) == 0) {
    ClpSolve opts;
    opts.setSolveType(barrier ? ClpSolve::useBarrierNoCross : ClpSolve::useDual);
    opts.setPresolveType(ClpSolve::presolveOn);
    model.initialSolve(opts);
    r.status = model.status();
    r.obj = model.objectiveValue();
    r.iters = model.numberIterations();
    r.solved = r.status == 0;
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return r;
}

int netlibMode(int repeats, std::vector<std::string> names) {
  if (names.empty()) {
    DIR *d = opendir(kNetlibDir);
    if (d == nullptr) {
      std::printf("no netlib directory %s\n", kNetlibDir);
      return 1;
    }
    while (dirent *e = readdir(d)) {
      std::string f = e->d_name;
      if (f.size() > 7 && f.compare(f.size() - 7, 7, ".mps.gz") == 0) names.push_back(f.substr(0, f.size() - 7));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
  }
  const double agreeTol = gLpAlgorithm == 3 || gLpCrossit > 0 ? 1e-8 : 1e-6;
  std::printf("netlib LPs: ours (%s) beside Clp's barrier (no crossover) and dual simplex, each solve in a "
              "child process (best of %d; times include reading the file)\n",
              gLpAlgorithm == 3 ? "active set" : (gLpCrossit > 0 ? "barrier and crossover" : "barrier"), repeats);
  std::printf("%-9s | %-4s %5s %8s %8s %8s | %-4s %5s %8s %8s | %-4s %6s %8s %8s | %6s %6s %6s\n", "model", "ours",
              "iters", "seconds", "peak MiB", "rel.obj", "clpB", "iters", "seconds", "peak MiB", "dual", "iters",
              "seconds", "peak MiB", "t/clpB", "t/dual", "m/clpB");
  const double shift = 0.01;  // seconds, for the shifted geometric means
  double logB = 0.0, logD = 0.0, logM = 0.0;
  int counted = 0;
  std::vector<std::string> notSolved;
  for (const std::string &name : names) {
    std::string path = unpackModel(name);
    if (path.empty()) continue;
    std::vector<ChildResult> b = bestOf(
        {[&] { return oursLp(path); }, [&] { return clpLp(path, true); }, [&] { return clpLp(path, false); }}, repeats);
    remove(path.c_str());
    const ChildResult &o = b[0], &cb = b[1], &cd = b[2];
    // agreement with the dual simplex's optimum
    bool agree = o.ok && cd.ok && std::fabs(o.obj - cd.obj) <= agreeTol * std::max(1.0, std::fabs(cd.obj));
    const double relObj = std::fabs(o.obj - cd.obj) / std::max(1.0, std::fabs(cd.obj));
    std::printf("%-9s | %-4s %5d %8.3f %8.1f %8.1e | %-4s %5d %8.3f %8.1f | %-4s %6d %8.3f %8.1f | %6.2f %6.2f %6.2f\n",
                name.c_str(), agree ? "ok" : (o.ok ? "obj?" : std::to_string(o.status).c_str()), o.iters, o.seconds,
                o.peakKiB / 1024.0, relObj, cb.ok ? "ok" : std::to_string(cb.status).c_str(), cb.iters, cb.seconds,
                cb.peakKiB / 1024.0, cd.ok ? "ok" : std::to_string(cd.status).c_str(), cd.iters, cd.seconds,
                cd.peakKiB / 1024.0, ratio(o.seconds, cb.seconds), ratio(o.seconds, cd.seconds),
                ratio(static_cast<double>(o.peakKiB), static_cast<double>(cb.peakKiB)));
    if (!agree) notSolved.push_back(name);
    if (o.ran && cb.ran && cd.ran) {
      logB += std::log((o.seconds + shift) / (cb.seconds + shift));
      logD += std::log((o.seconds + shift) / (cd.seconds + shift));
      logM += std::log(static_cast<double>(o.peakKiB) / static_cast<double>(std::max(1L, cb.peakKiB)));
      ++counted;
    }
  }
  if (counted > 0)
    std::printf("\nover %d models: shifted (%.2f s) geometric mean of the time ratios: ours/Clp barrier %.2f, "
                "ours/Clp dual %.2f; geometric mean of the peak RSS ratio ours/Clp barrier %.2f\n",
                counted, shift, std::exp(logB / counted), std::exp(logD / counted), std::exp(logM / counted));
  std::printf("not solved to the dual simplex's optimum (%.0e relative) by ours:", agreeTol);
  for (const std::string &n : notSolved) std::printf(" %s", n.c_str());
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--scaling") == 0) {
    long largest = argc > 2 ? std::atol(argv[2]) : 1000000;
    int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    gLinsolver = argc > 4 ? std::atoi(argv[4]) : -1;
    return scalingMode(largest, repeats);
  }
  if (argc > 1 && (std::strcmp(argv[1], "--netlib") == 0 || std::strcmp(argv[1], "--netlib-as") == 0 ||
                   std::strcmp(argv[1], "--netlib-cross") == 0)) {
    if (std::strcmp(argv[1], "--netlib-as") == 0) gLpAlgorithm = 3;
    if (std::strcmp(argv[1], "--netlib-cross") == 0) {
      gLpAlgorithm = 1;
      gLpCrossit = 10;
    }
    int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<std::string> names;
    for (int i = 3; i < argc; ++i) names.push_back(argv[i]);
    return netlibMode(repeats, names);
  }
  int scalable = argc > 1 ? std::atoi(argv[1]) : 1000;
  int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  gAlgorithm = argc > 3 ? std::atoi(argv[3]) : 1;
  gPresolve = argc > 4 ? std::atoi(argv[4]) : 1;
  gCgPrecond = argc > 5 ? std::atoi(argv[5]) : 0;
  std::vector<TestProblem> problems = qbtest::allProblems(scalable);
  for (const TestProblem &p : qbtest::cuteProblems()) problems.push_back(p);
  // Ill-conditioned CUTE problems at the scalable size (a multiple of 3): the CG algorithm's
  // tangential steps there need many iterations without the preconditioned projection.
  if (scalable >= 3)
    for (char v : {'E', 'I'}) problems.push_back(qbtest::dixmaan(v, 3 * (scalable / 3)));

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
