// Multistart: 160 local solves of a nonconvex problem with many local minima, with 1 and with 16
// threads, and how often a local solve reaches the global minimum, against Ipopt started from
// the same 160 points.
//
// Problem: Styblinski-Tang, f = 1/2 sum (x_j^4 - 16 x_j^2 + 5 x_j) over [-5, 5]^n (2^n local
// minima; the global one has every x_j = -2.903534, f* = -39.16617 n). Each evaluation of the
// host's routines can carry a fixed cost (busy work of --cost microseconds) standing in for an
// expensive model; the times are reported for the cost given and for none.
//
// Usage: bench_multistart_bench [--n 5] [--solves 160] [--threads 16] [--cost 200] [--repeat 3]
//                              [--linsolver k]   (the option linsolver; default the solver's choice)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <coin/IpStdCInterface.h>

#include "xquembra.h"

namespace {

using Clock = std::chrono::steady_clock;
// One of the roots of 2x^3 - 16x + 2.5, the derivative of a single term of the objective. The
// terms don't interact, so the same value serves for each coordinate whatever gN is.
constexpr double kGlobalX = -2.903534027771177;

// The evaluation routines below read these directly instead of through user data, so main has to
// set them before a solve starts and leave them alone while it runs.
int gN = 5;
int gCostMicros = 200;
int gLinsolver = 0;  // 0: the solver's own choice

// Spins on the clock instead of sleeping, so the simulated cost keeps a processor busy as a real
// model would. With the cost at zero it returns before it reads the clock.
void hostCost() {
  if (gCostMicros <= 0) return;
  const auto until = Clock::now() + std::chrono::microseconds(gCostMicros);
  volatile double sink = 0.0;
  while (Clock::now() < until) sink = sink + 1.0;
}

// At x_j = -2.903534 one term is 0.5 * (71.07 - 134.89 - 14.52), about -39.17, which is the
// optimum per variable.
double objective(const double *x) {
  double f = 0.0;
  for (int j = 0; j < gN; ++j) f += 0.5 * (x[j] * x[j] * x[j] * x[j] - 16.0 * x[j] * x[j] + 5.0 * x[j]);
  return f;
}
void gradient(const double *x, double *g) {
  for (int j = 0; j < gN; ++j) g[j] = 2.0 * x[j] * x[j] * x[j] - 16.0 * x[j] + 2.5;
}
// One coordinate in the other well, near +2.747, is enough to fail the test. The two wells lie
// more than 5 apart, so the tolerance 1e-4 only has to absorb the solver's final error.
bool isGlobal(const double *x) {
  for (int j = 0; j < gN; ++j)
    if (std::fabs(x[j] - kGlobalX) > 1e-4) return false;
  return true;
}

// ---- this library --------------------------------------------------------------------------
int qbFC(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *) {
  hostCost();
  *res->obj = objective(req->x);
  return 0;
}
// Charges the host cost again, apart from the objective's: a point that needs both value and
// gradient takes about 400 us at the default cost of 200.
int qbGA(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *) {
  hostCost();
  gradient(req->x, res->objGrad);
  return 0;
}
// The values follow the (j, j) order of the pattern registered in runMultistart. sigma is read
// only for EVALH; another request type gets zeros, since the objective is the only function here
// with curvature. No host cost is charged, and the Ipopt version ipH charges none either.
int qbH(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *) {
  const double s = req->type == EVALH ? *req->sigma : 0.0;
  for (int j = 0; j < gN; ++j) res->hess[j] = s * (6.0 * req->x[j] * req->x[j] - 16.0);
  return 0;
}

// Filled from the two callbacks below, which may run on several threads at once, so both take mu
// before they touch a field. The mutex also makes the struct non-copyable, which is why main
// copies the fields one by one.
struct Record {
  std::mutex mu;
  std::map<int, std::vector<double>> starts;  // by solve number
  int solves = 0, global = 0;
};
// Copies the gN coordinates under the solve's number, so two runs can be compared whatever order
// their solves started in. The point itself is left unchanged.
int recordStart(QBX_context *, int number, double *x, double *, void *up) {
  Record *r = static_cast<Record *>(up);
  std::lock_guard<std::mutex> lock(r->mu);
  r->starts[number] = std::vector<double>(x, x + gN);
  return 0;
}
// Judges a solve by its final point alone; no return code is looked at, so a solve that stopped
// early counts in solves too.
int recordSolve(QBX_context *, const double *x, const double *, void *up) {
  Record *r = static_cast<Record *>(up);
  std::lock_guard<std::mutex> lock(r->mu);
  ++r->solves;
  r->global += isGlobal(x) ? 1 : 0;
  return 0;
}

struct Run {
  double seconds = 0.0, obj = 0.0;
  int rc = 0;
};

// Builds the bound-constrained model afresh for each run, so nothing carries over between thread
// counts. The fixed seed and the deterministic setting are what allow main to expect equal start
// points from the 1-thread and the many-thread run. rec has to stay alive until QB_solve returns.
Run runMultistart(int threads, int solves, Record *rec) {
  QBX_context *kc = nullptr;
  QB_new(&kc);
  std::vector<double> lo(gN, -5.0), up(gN, 5.0), x0(gN, 0.5);
  std::vector<int> diag(gN);
  for (int j = 0; j < gN; ++j) diag[j] = j;
  QB_add_vars(kc, gN, nullptr);
  QB_set_var_lobnds_all(kc, lo.data());
  QB_set_var_upbnds_all(kc, up.data());
  QB_set_var_primal_init_values_all(kc, x0.data());
  QB_callback *cb = nullptr;
  QB_add_eval_callback_all(kc, qbFC, &cb);
  QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, qbGA);
  // The same index array serves as rows and columns, giving gN diagonal entries; qbH must write
  // its values in this order.
  QB_set_cb_hess(kc, cb, gN, diag.data(), diag.data(), qbH);
  QB_set_ms_initpt_callback(kc, recordStart, rec);
  QB_set_ms_process_callback(kc, recordSolve, rec);
  QB_set_int_param_by_name(kc, "ms_enable", 1);
  QB_set_int_param_by_name(kc, "ms_maxsolves", solves);
  QB_set_int_param_by_name(kc, "ms_deterministic", 1);
  QB_set_int_param_by_name(kc, "ms_seed", 1234);
  QB_set_int_param_by_name(kc, "par_numthreads", threads);
  QB_set_int_param_by_name(kc, "par_msnumthreads", threads);
  QB_set_int_param_by_name(kc, "outlev", 0);
  if (gLinsolver > 0) QB_set_int_param_by_name(kc, "linsolver", gLinsolver);
  // The clock starts after the model and options are in place, so building the model is not part
  // of the measured time.
  const auto t0 = Clock::now();
  Run r;
  r.rc = QB_solve(kc);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  int status = 0;
  std::vector<double> x(gN), lambda(gN);
  QB_get_solution(kc, &status, &r.obj, x.data(), lambda.data());
  QB_free(&kc);
  return r;
}

// ---- Ipopt ---------------------------------------------------------------------------------
Bool ipF(Index, Number *x, Bool, Number *obj, UserDataPtr) {
  hostCost();
  *obj = objective(x);
  return 1;
}
Bool ipGradF(Index, Number *x, Bool, Number *g, UserDataPtr) {
  hostCost();
  gradient(x, g);
  return 1;
}
Bool ipG(Index, Number *, Bool, Index, Number *, UserDataPtr) { return 1; }
Bool ipJac(Index, Number *, Bool, Index, Index, Index *, Index *, Number *, UserDataPtr) { return 1; }
// Ipopt calls this with values null to ask for the sparsity pattern, and later with iRow and jCol
// null to get the numbers. Both branches must number the entries alike. The indices start at 0,
// matching the index style 0 given to CreateIpoptProblem.
Bool ipH(Index, Number *x, Bool, Number sigma, Index, Number *, Bool, Index nele, Index *iRow, Index *jCol,
         Number *values, UserDataPtr) {
  if (values == nullptr) {
    for (Index k = 0; k < nele; ++k) iRow[k] = jCol[k] = k;
  } else {
    for (Index k = 0; k < nele; ++k) values[k] = sigma * (6.0 * x[k] * x[k] - 16.0);
  }
  return 1;
}

// Works on a copy of start because IpoptSolve overwrites x with its final point. A success code
// only vouches for a local solution, so the point must pass isGlobal as well. The time is added to
// *seconds, so the caller can sum over many starts.
bool ipoptFindsGlobal(const std::vector<double> &start, double *seconds) {
  std::vector<double> lo(gN, -5.0), up(gN, 5.0), x = start, mxl(gN), mxu(gN);
  const auto t0 = Clock::now();
  IpoptProblem ip = CreateIpoptProblem(gN, lo.data(), up.data(), 0, nullptr, nullptr, 0, gN, 0, ipF, ipG, ipGradF,
                                       ipJac, ipH);
  AddIpoptIntOption(ip, const_cast<char *>("print_level"), 0);
  AddIpoptStrOption(ip, const_cast<char *>("sb"), const_cast<char *>("yes"));
  AddIpoptNumOption(ip, const_cast<char *>("tol"), 1e-6);
  double obj = 0.0;
  enum ApplicationReturnStatus st =
      IpoptSolve(ip, x.data(), nullptr, &obj, nullptr, mxl.data(), mxu.data(), nullptr);
  FreeIpoptProblem(ip);
  *seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  return (st == Solve_Succeeded || st == Solved_To_Acceptable_Level) && isGlobal(x.data());
}

std::string loadAverage() {
  FILE *f = fopen("/proc/loadavg", "r");
  char buf[128] = "?";
  if (f != nullptr) {
    if (fgets(buf, sizeof buf, f) == nullptr) strcpy(buf, "?");
    fclose(f);
  }
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Takes its argument by value so that sorting leaves the caller's order alone. v must not be
// empty; with an even count the upper of the two middle values is returned, for four values the
// third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  int solves = 160, threads = 16, repeat = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--n")) gN = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--solves")) solves = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--threads")) threads = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--cost")) gCostMicros = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--repeat")) repeat = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--linsolver")) gLinsolver = atoi(argv[i + 1]);
  }
  printf("multistart: Styblinski-Tang, n = %d (%d local minima), %d local solves per run\n", gN, 1 << gN, solves);
  printf("load average before: %s (%d processors)\n", loadAverage().c_str(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));

  // First the requested cost, then none. The loop writes each value into gCostMicros before its
  // runs, and the requested one is put back afterwards so that Ipopt is timed under it.
  const int costs[2] = {gCostMicros, 0};
  Record kept;
  for (int c = 0; c < 2; ++c) {
    gCostMicros = costs[c];
    std::vector<double> t1, tN;
    double obj1 = 0.0, objN = 0.0;
    for (int r = 0; r < repeat; ++r) {
      Record a, b;
      const Run one = runMultistart(1, solves, &a);
      const Run many = runMultistart(threads, solves, &b);
      t1.push_back(one.seconds);
      tN.push_back(many.seconds);
      obj1 = one.obj;
      objN = many.obj;
      // The seed is the same in each run, so the first pair of runs is enough to supply the start
      // points and hit counts for the comparison with Ipopt.
      if (c == 0 && r == 0) {
        std::lock_guard<std::mutex> lock(a.mu);
        kept.starts = a.starts;
        kept.solves = a.solves;
        kept.global = a.global;
        // Compares the solve numbers and the coordinates exactly, without a tolerance.
        if (a.starts != b.starts) printf("WARNING: start points differ between 1 and %d threads\n", threads);
      }
    }
    printf("host cost %4d us per evaluation: 1 thread %.3f s, %d threads %.3f s, speed-up %.2fx "
           "(median of %d; best objective %.6f / %.6f)\n",
           costs[c], median(t1), threads, median(tN), median(t1) / median(tN), repeat, obj1, objN);
  }
  gCostMicros = costs[0];

  // The 160 start points: the initial point (solve 1) and the generated ones.
  std::vector<std::vector<double>> starts;
  // Solve 1 starts at the model's initial point, 0.5 in each coordinate as set in runMultistart.
  // It is added here by hand, and the loop below skips numbers under 2 so that it can't appear
  // twice.
  starts.push_back(std::vector<double>(gN, 0.5));
  for (const auto &s : kept.starts)
    if (s.first >= 2) starts.push_back(s.second);
  int ipoptGlobal = 0;
  double ipoptSeconds = 0.0;
  for (const auto &s : starts) ipoptGlobal += ipoptFindsGlobal(s, &ipoptSeconds) ? 1 : 0;
  printf("global minimum reached: this library %d of %d local solves (%.1f%%), Ipopt %d of %zu from the same "
         "points (%.1f%%, %.3f s sequential)\n",
         kept.global, kept.solves, 100.0 * kept.global / (kept.solves > 0 ? kept.solves : 1), ipoptGlobal,
         starts.size(), 100.0 * ipoptGlobal / starts.size(), ipoptSeconds);
  printf("load average after: %s\n", loadAverage().c_str());
  return 0;
}
