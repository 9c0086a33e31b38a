// The mixed-integer table (tests/problems/minlp_table.h) through our solve and through Bonmin, in
// one run on the same input and one thread: per entry the optimum found by enumerating the
// integer variables, and for each solver the objective it returns, its node count and its time
// (best of the repetitions, model build and solver set-up included). Ours runs through QB_solve
// with branch and bound (mip_method 1, the default for these models) and the hybrid method
// (mip_method 2); Bonmin runs B-BB, B-OA and B-Hyb (its default), silenced, with the same start
// point (the middle of the bounds). A result counts as solved when its point is integral and
// feasible and its objective is the enumerated optimum within 1e-6 (relative). Two times per
// solve: the whole solve (model build or adapter, set-up, search) and the search call alone
// (QB_solve's own wall time; Bonmin's Bab on the initialised set-up).
//
// Bonmin is a benchmark peer only: it sees the entries through the adapter below, never the
// library. Arguments: -r N repetitions per solve (default 3), -v every solver's point and its
// largest violation, -d Ipopt's derivative checker on the adapter (verbose output), any other
// argument selects entries whose name contains it. The program runs itself again with one OpenMP
// and one BLAS thread when those are not set.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BonBonminSetup.hpp"
#include "BonCbc.hpp"
#include "BonTMINLP.hpp"
#include "minlp/bb_table_run.h"

using namespace qbtest;

namespace {

using Ipopt::Index;
using Ipopt::Number;

bool nonlinearTerm(const MinlpTerm &t) { return t.kind != MinlpTermKind::Linear; }

// An entry of the table as Bonmin's TMINLP: the variable types and bounds, the rows with their
// sides, exact first and second derivatives of the same terms the table evaluates, and the
// linearity of every row and variable (a row or variable is nonlinear when a product,
// exponential or logarithmic term touches it).
class TableTminlp : public Bonmin::TMINLP {
 public:
  explicit TableTminlp(const MinlpTableProblem &e) : e_(e) {
    n_ = static_cast<int>(e.types.size());
    m_ = static_cast<int>(e.cl.size());
    rowLinear_.assign(static_cast<size_t>(m_), true);
    varLinear_.assign(static_cast<size_t>(n_), true);
    std::map<std::pair<int, int>, int> jac, hess;
    for (const MinlpTerm &t : e.terms) {
      std::vector<int> vars = {t.v1};
      if (t.v2 >= 0 && t.v2 != t.v1) vars.push_back(t.v2);
      if (t.row >= 0)
        for (int v : vars) jac.emplace(std::make_pair(t.row, v), 0);
      if (!nonlinearTerm(t)) continue;
      if (t.row >= 0) rowLinear_[static_cast<size_t>(t.row)] = false;
      for (int v : vars) {
        varLinear_[static_cast<size_t>(v)] = false;
        for (int u : vars) hess.emplace(std::make_pair(std::max(u, v), std::min(u, v)), 0);
      }
    }
    for (auto &q : jac) {
      q.second = static_cast<int>(jacRow_.size());
      jacRow_.push_back(q.first.first);
      jacCol_.push_back(q.first.second);
    }
    for (auto &q : hess) {
      q.second = static_cast<int>(hessRow_.size());
      hessRow_.push_back(q.first.first);
      hessCol_.push_back(q.first.second);
    }
    jacPos_ = std::move(jac);
    hessPos_ = std::move(hess);
  }

  bool get_variables_types(Index n, VariableType *types) override {
    for (Index j = 0; j < n; ++j) {
      const int t = e_.types[static_cast<size_t>(j)];
      types[j] = t == 0 ? CONTINUOUS : (t == 2 ? BINARY : INTEGER);
    }
    return true;
  }
  bool get_variables_linearity(Index n, Ipopt::TNLP::LinearityType *types) override {
    for (Index j = 0; j < n; ++j)
      types[j] = varLinear_[static_cast<size_t>(j)] ? Ipopt::TNLP::LINEAR : Ipopt::TNLP::NON_LINEAR;
    return true;
  }
  bool get_constraints_linearity(Index m, Ipopt::TNLP::LinearityType *types) override {
    for (Index i = 0; i < m; ++i)
      types[i] = rowLinear_[static_cast<size_t>(i)] ? Ipopt::TNLP::LINEAR : Ipopt::TNLP::NON_LINEAR;
    return true;
  }
  bool get_nlp_info(Index &n, Index &m, Index &nnzJac, Index &nnzHess, Ipopt::TNLP::IndexStyleEnum &style) override {
    n = n_;
    m = m_;
    nnzJac = static_cast<Index>(jacRow_.size());
    nnzHess = static_cast<Index>(hessRow_.size());
    style = Ipopt::TNLP::C_STYLE;
    return true;
  }
  bool get_bounds_info(Index n, Number *xl, Number *xu, Index m, Number *gl, Number *gu) override {
    for (Index j = 0; j < n; ++j) {
      xl[j] = e_.xl[static_cast<size_t>(j)];
      xu[j] = e_.xu[static_cast<size_t>(j)];
    }
    for (Index i = 0; i < m; ++i) {
      gl[i] = e_.cl[static_cast<size_t>(i)];
      gu[i] = e_.cu[static_cast<size_t>(i)];
    }
    return true;
  }
  bool get_starting_point(Index n, bool initX, Number *x, bool, Number *, Number *, Index, bool initLambda,
                          Number *) override {
    if (initLambda) return false;
    if (initX)
      for (Index j = 0; j < n; ++j) x[j] = 0.5 * (e_.xl[static_cast<size_t>(j)] + e_.xu[static_cast<size_t>(j)]);
    return true;
  }
  bool eval_f(Index, const Number *x, bool, Number &f) override {
    f = minlpTableObjective(e_, x);
    return isfinite(f);
  }
  bool eval_grad_f(Index n, const Number *x, bool, Number *g) override {
    std::fill(g, g + n, 0.0);
    for (const MinlpTerm &t : e_.terms)
      if (t.row < 0 && !firstDerivative(t, x, [&](int v, double d) { g[v] += d; })) return false;
    return true;
  }
  bool eval_g(Index, const Number *x, bool, Index, Number *c) override {
    minlpTableConstraints(e_, x, c);
    for (int i = 0; i < m_; ++i)
      if (!isfinite(c[i])) return false;
    return true;
  }
  bool eval_jac_g(Index, const Number *x, bool, Index, Index nnz, Index *iRow, Index *jCol, Number *values) override {
    if (values == nullptr) return copyPattern(jacRow_, jacCol_, nnz, iRow, jCol);
    std::fill(values, values + nnz, 0.0);
    for (const MinlpTerm &t : e_.terms)
      if (t.row >= 0 &&
          !firstDerivative(t, x, [&](int v, double d) { values[jacPos_.at({t.row, v})] += d; }))
        return false;
    return true;
  }
  bool eval_h(Index, const Number *x, bool, Number objFactor, Index, const Number *lambda, bool, Index nnz,
              Index *iRow, Index *jCol, Number *values) override {
    if (values == nullptr) return copyPattern(hessRow_, hessCol_, nnz, iRow, jCol);
    std::fill(values, values + nnz, 0.0);
    for (const MinlpTerm &t : e_.terms) {
      if (!nonlinearTerm(t)) continue;
      const double w = t.row < 0 ? objFactor : lambda[t.row];
      if (w == 0.0) continue;
      auto add = [&](int u, int v, double d) { values[hessPos_.at({std::max(u, v), std::min(u, v)})] += d; };
      if (t.kind == MinlpTermKind::Product) {
        add(t.v1, t.v2, t.v1 == t.v2 ? 2.0 * w * t.a : w * t.a);
        continue;
      }
      double f, d1, d2;
      minlpTermValue(t, x, &f, &d1, &d2);
      if (!isfinite(d2)) return false;
      add(t.v1, t.v1, w * d2 * t.c1 * t.c1);
      if (t.v2 >= 0) {
        add(t.v2, t.v2, w * d2 * t.c2 * t.c2);
        // The mixed term appears once in the lower triangle (twice on the diagonal).
        add(t.v1, t.v2, (t.v1 == t.v2 ? 2.0 : 1.0) * w * d2 * t.c1 * t.c2);
      }
    }
    return true;
  }
  void finalize_solution(Bonmin::TMINLP::SolverReturn status, Index n, const Number *x, Number obj) override {
    status_ = status;
    if (x != nullptr) x_.assign(x, x + n);
    obj_ = obj;
  }
  const SosInfo *sosConstraints() const override { return nullptr; }
  const BranchingInfo *branchingInfo() const override { return nullptr; }

  const std::vector<double> &solution() const { return x_; }

 private:
  // The structure call of the Jacobian and the Hessian: the pattern made in the constructor.
  static bool copyPattern(const std::vector<int> &rows, const std::vector<int> &cols, Index nnz, Index *iRow,
                          Index *jCol) {
    for (Index k = 0; k < nnz; ++k) {
      iRow[k] = rows[static_cast<size_t>(k)];
      jCol[k] = cols[static_cast<size_t>(k)];
    }
    return true;
  }
  // Calls put(variable, derivative) for each first derivative of the term at x.
  template <class Put>
  bool firstDerivative(const MinlpTerm &t, const double *x, Put put) const {
    if (t.kind == MinlpTermKind::Linear) {
      put(t.v1, t.a);
    } else if (t.kind == MinlpTermKind::Product) {
      put(t.v1, t.a * x[t.v2]);
      put(t.v2, t.a * x[t.v1]);
    } else {
      double f, d1, d2;
      minlpTermValue(t, x, &f, &d1, &d2);
      if (!isfinite(d1)) return false;
      put(t.v1, d1 * t.c1);
      if (t.v2 >= 0) put(t.v2, d1 * t.c2);
    }
    return true;
  }

  const MinlpTableProblem &e_;
  int n_ = 0, m_ = 0;
  std::vector<bool> rowLinear_, varLinear_;
  std::vector<int> jacRow_, jacCol_, hessRow_, hessCol_;
  std::map<std::pair<int, int>, int> jacPos_, hessPos_;
  Bonmin::TMINLP::SolverReturn status_ = Bonmin::TMINLP::MINLP_ERROR;
  std::vector<double> x_;
  double obj_ = 0.0;
};

struct Outcome {
  bool finished = false;  // the solver returned a point
  bool solved = false;    // integral, feasible and optimal
  double obj = 0.0;
  int nodes = 0;
  double ms = 0.0;       // the whole solve: model or adapter, set-up and search
  double searchMs = 0.0;  // the solve call alone (QB_solve; Bonmin's Bab on the set-up)
  double violation = 0.0;  // largest violation of the returned point (rows relative to their sides)
  std::string note;
  std::vector<double> x;
};

double msSince(std::chrono::steady_clock::time_point t0) {
  return 1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Whether x is integral and feasible (1e-6, rows relative to their sides) and its objective the optimum (1e-6 relative).
void judge(const MinlpTableProblem &e, bool found, double best, Outcome *o) {
  if (!o->finished || !found || o->x.size() != e.types.size()) return;
  const double *x = o->x.data();
  double worst = 0.0;
  for (size_t j = 0; j < e.types.size(); ++j) {
    if (e.types[j] != 0) worst = fmax(worst, fabs(x[j] - round(x[j])));
    worst = fmax(worst, fmax(e.xl[j] - x[j], x[j] - e.xu[j]));
  }
  std::vector<double> c(e.cl.size() + 1);
  minlpTableConstraints(e, x, c.data());
  // Row violations relative to the side's size (a row of thousands is met to 1e-6 of it).
  for (size_t i = 0; i < e.cl.size(); ++i) {
    if (e.cl[i] > -kInf) worst = fmax(worst, (e.cl[i] - c[i]) / fmax(1.0, fabs(e.cl[i])));
    if (e.cu[i] < kInf) worst = fmax(worst, (c[i] - e.cu[i]) / fmax(1.0, fabs(e.cu[i])));
  }
  const double f = minlpTableObjective(e, x);
  o->violation = worst;
  if (worst > 1e-6) {
    o->note = "infeasible point (" + std::to_string(worst) + ")";
    return;
  }
  if (fabs(f - o->obj) > 1e-6 * fmax(1.0, fabs(f))) {
    o->note = "reported objective differs from its point's " + std::to_string(f);
    return;
  }
  if (fabs(o->obj - best) > 1e-6 * fmax(1.0, fabs(best))) {
    o->note = "objective off the optimum";
    return;
  }
  o->solved = true;
}

Outcome runOurs(const MinlpTableProblem &e, int method, int reps) {
  Outcome best;
  for (int r = 0; r < reps; ++r) {
    Outcome o;
    BbTableSolveResult res;
    const auto t0 = std::chrono::steady_clock::now();
    solveTableEntry(e, &res, [method](QBX_context *kc) {
      kc->mip_method = method;
      kc->par_numthreads = 1;
      kc->outlev = 0;
      kc->mip_outlevel = 0;
    });
    o.ms = msSince(t0);
    o.searchMs = 1e3 * res.solveSeconds;
    o.finished = res.buildRc == 0 && (res.rc == 0 || res.rc == -403);
    o.obj = res.obj;
    o.nodes = res.nodes;
    o.x = res.x;
    if (!o.finished) o.note = "build " + std::to_string(res.buildRc) + " rc " + std::to_string(res.rc);
    if (r == 0 || o.ms < best.ms) best = o;
  }
  return best;
}

bool derivativeCheck = false;  // -d

Outcome bonminOnce(const MinlpTableProblem &e, const char *algorithm) {
  Outcome o;
  const auto t0 = std::chrono::steady_clock::now();
  try {
    Ipopt::SmartPtr<TableTminlp> tminlp = new TableTminlp(e);
    Bonmin::BonminSetup setup;
    setup.initializeOptionsAndJournalist();
    Ipopt::SmartPtr<Ipopt::OptionsList> opts = setup.options();
    opts->SetStringValue("bonmin.algorithm", algorithm);
    if (derivativeCheck) {
      // Ipopt's checker compares the adapter's derivatives with differences (its report only).
      opts->SetStringValue("derivative_test", "second-order");
      opts->SetIntegerValue("print_level", 4);
    } else {
      opts->SetIntegerValue("print_level", 0);
    }
    opts->SetStringValue("sb", "yes");
    for (const char *name : {"bonmin.bb_log_level", "bonmin.nlp_log_level", "bonmin.oa_log_level",
                             "bonmin.milp_log_level", "bonmin.lp_log_level", "bonmin.fp_log_level",
                             "bonmin.oa_cuts_log_level"})
      opts->SetIntegerValue(name, 0);
    opts->SetNumericValue("bonmin.time_limit", 60.0);
    opts->SetNumericValue("bonmin.allowable_gap", 1e-9);
    opts->SetNumericValue("bonmin.allowable_fraction_gap", 1e-10);
    setup.initialize(Ipopt::GetRawPtr(tminlp));
    Bonmin::Bab bb;
    const auto t1 = std::chrono::steady_clock::now();
    bb(setup);
    o.searchMs = msSince(t1);
    o.nodes = bb.numNodes();
    const Bonmin::Bab::MipStatuses st = bb.mipStatus();
    if (bb.bestSolution() != nullptr && (st == Bonmin::Bab::FeasibleOptimal || st == Bonmin::Bab::Feasible)) {
      o.finished = true;
      o.obj = bb.bestObj();
      o.x.assign(bb.bestSolution(), bb.bestSolution() + e.types.size());
      if (st == Bonmin::Bab::Feasible) o.note = "feasible, optimality not proven";
    } else {
      o.note = "status " + std::to_string(static_cast<int>(st));
    }
  } catch (...) {
    o.note = "exception";
  }
  o.ms = msSince(t0);
  return o;
}

bool readAll(int fd, void *buf, size_t len) {
  char *p = static_cast<char *>(buf);
  while (len > 0) {
    const ssize_t k = read(fd, p, len);
    if (k <= 0) return false;
    p += k;
    len -= static_cast<size_t>(k);
  }
  return true;
}

void writeAll(int fd, const void *buf, size_t len) {
  const char *p = static_cast<const char *>(buf);
  while (len > 0) {
    const ssize_t k = write(fd, p, len);
    if (k <= 0) return;
    p += k;
    len -= static_cast<size_t>(k);
  }
}

// One Bonmin solve in a child process: Cbc asserts on some models, and an abort there ends only
// the child (reported as such).
Outcome bonminIsolated(const MinlpTableProblem &e, const char *algorithm) {
  Outcome o;
  int fds[2];
  if (pipe(fds) != 0) return bonminOnce(e, algorithm);
  fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return bonminOnce(e, algorithm);
  }
  if (pid == 0) {
    close(fds[0]);
    const Outcome c = bonminOnce(e, algorithm);
    const int head[2] = {c.finished ? 1 : 0, c.nodes};
    const double vals[3] = {c.obj, c.ms, c.searchMs};
    const uint64_t sizes[2] = {c.note.size(), c.x.size()};
    writeAll(fds[1], head, sizeof head);
    writeAll(fds[1], vals, sizeof vals);
    writeAll(fds[1], sizes, sizeof sizes);
    writeAll(fds[1], c.note.data(), c.note.size());
    writeAll(fds[1], c.x.data(), c.x.size() * sizeof(double));
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  int head[2];
  double vals[3];
  uint64_t sizes[2];
  const auto t0 = std::chrono::steady_clock::now();
  bool ok = readAll(fds[0], head, sizeof head) && readAll(fds[0], vals, sizeof vals) &&
            readAll(fds[0], sizes, sizeof sizes) && sizes[0] < 4096 && sizes[1] == e.types.size();
  if (ok) {
    o.finished = head[0] != 0;
    o.nodes = head[1];
    o.obj = vals[0];
    o.ms = vals[1];
    o.searchMs = vals[2];
    o.note.resize(sizes[0]);
    o.x.resize(sizes[1]);
    ok = readAll(fds[0], &o.note[0], sizes[0]) && readAll(fds[0], o.x.data(), sizes[1] * sizeof(double));
    if (!o.finished) o.x.clear();
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ok) {
    o = Outcome();
    o.ms = msSince(t0);
    o.note = WIFSIGNALED(status) ? "Bonmin aborted (signal " + std::to_string(WTERMSIG(status)) + ")"
                                 : "Bonmin ended without a result";
  }
  return o;
}

Outcome runBonmin(const MinlpTableProblem &e, const char *algorithm, int reps) {
  Outcome best;
  for (int r = 0; r < reps; ++r) {
    const Outcome o = bonminIsolated(e, algorithm);
    if (r == 0 || o.ms < best.ms) best = o;
  }
  return best;
}

void reexecSingleThreaded(char **argv) {
  if (getenv("OMP_NUM_THREADS") != nullptr && getenv("OPENBLAS_NUM_THREADS") != nullptr) return;
  setenv("OMP_NUM_THREADS", "1", 0);
  setenv("OPENBLAS_NUM_THREADS", "1", 0);
  execv("/proc/self/exe", argv);
  perror("execv");  // still runs, with whatever threads the libraries choose
}

}  // namespace

int main(int argc, char **argv) {
  reexecSingleThreaded(argv);
  const char *filter = nullptr;
  bool verbose = false;
  int reps = 3;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-d") == 0)
      derivativeCheck = true;
    else if (strcmp(argv[i], "-v") == 0)
      verbose = true;
    else if (strcmp(argv[i], "-r") == 0 && i + 1 < argc)
      reps = std::max(1, atoi(argv[++i]));
    else
      filter = argv[i];
  }
  struct Solver {
    const char *label;
    bool ours;
    int method;
    const char *algorithm;
  };
  const Solver solvers[] = {{"ours BB", true, 1, nullptr},
                            {"ours hybrid", true, 2, nullptr},
                            {"Bonmin B-BB", false, 0, "B-BB"},
                            {"Bonmin B-OA", false, 0, "B-OA"},
                            {"Bonmin B-Hyb", false, 0, "B-Hyb"}};
  const int ns = static_cast<int>(sizeof solvers / sizeof solvers[0]);
  printf("threads: OMP_NUM_THREADS=%s OPENBLAS_NUM_THREADS=%s, best of %d runs; per solver objective "
         "(* not solved), nodes, ms of the whole solve / of the search call alone\n",
         getenv("OMP_NUM_THREADS"), getenv("OPENBLAS_NUM_THREADS"), reps);
  printf("%-36s %12s", "model", "optimum");
  for (const Solver &s : solvers) printf(" | %-33s", s.label);
  printf("\n");
  std::vector<int> solved(static_cast<size_t>(ns), 0);
  // Per (ours, Bonmin) pair the sums of log time ratios (whole solve, search call) over the entries
  // both solve.
  std::vector<std::vector<double>> logRatio(2, std::vector<double>(3, 0.0)), logSearch(logRatio);
  std::vector<std::vector<int>> ratioCount(2, std::vector<int>(3, 0));
  int entries = 0;
  for (const MinlpTableProblem &e : minlpTableProblems()) {
    if (filter != nullptr && e.name.find(filter) == std::string::npos) continue;
    ++entries;
    double best = 0.0;
    std::vector<double> bestX;
    const bool found = bbTableEnumerate(e, &best, &bestX);
    std::vector<Outcome> out;
    for (const Solver &s : solvers) {
      out.push_back(s.ours ? runOurs(e, s.method, reps) : runBonmin(e, s.algorithm, reps));
      judge(e, found, best, &out.back());
    }
    printf("%-36.36s %12.7g", e.name.c_str(), found ? best : NAN);
    for (int k = 0; k < ns; ++k) {
      const Outcome &o = out[static_cast<size_t>(k)];
      if (o.finished)
        printf(" | %12.7g%c %5d %6.1f/%6.1f", o.obj, o.solved ? ' ' : '*', o.nodes, o.ms, o.searchMs);
      else
        printf(" | %12s%c %5d %6.1f/%6.1f", "-", '*', o.nodes, o.ms, o.searchMs);
      if (o.solved) ++solved[static_cast<size_t>(k)];
    }
    printf("\n");
    for (int k = 0; k < ns; ++k) {
      const Outcome &o = out[static_cast<size_t>(k)];
      if (o.solved && !verbose) continue;
      printf("    %s: %s", solvers[k].label, o.solved ? "solved" : (o.note.empty() ? "not solved" : o.note.c_str()));
      if (o.finished) printf(", violation %.2e", o.violation);
      printf("\n");
      if (verbose && !o.x.empty()) {
        printf("      x");
        for (double v : o.x) printf(" %.8g", v);
        printf("\n      enumerated x");
        for (double v : bestX) printf(" %.8g", v);
        printf("\n");
      }
    }
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 3; ++b) {
        const Outcome &oa = out[static_cast<size_t>(a)], &ob = out[static_cast<size_t>(2 + b)];
        if (!oa.solved || !ob.solved) continue;
        logRatio[static_cast<size_t>(a)][static_cast<size_t>(b)] += log(oa.ms / ob.ms);
        logSearch[static_cast<size_t>(a)][static_cast<size_t>(b)] += log(oa.searchMs / ob.searchMs);
        ++ratioCount[static_cast<size_t>(a)][static_cast<size_t>(b)];
      }
  }
  printf("\nsolved (of %d):", entries);
  for (int k = 0; k < ns; ++k) printf("  %s %d", solvers[k].label, solved[static_cast<size_t>(k)]);
  printf("\ngeometric mean time ratio ours/Bonmin over the entries both solve (whole solve / search call):\n");
  for (int a = 0; a < 2; ++a) {
    printf("  %-12s", solvers[a].label);
    for (int b = 0; b < 3; ++b) {
      const size_t ia = static_cast<size_t>(a), ib = static_cast<size_t>(b);
      const int cnt = ratioCount[ia][ib];
      printf("  vs %s %.3f/%.3f (%d)", solvers[2 + b].label, cnt > 0 ? exp(logRatio[ia][ib] / cnt) : NAN,
             cnt > 0 ? exp(logSearch[ia][ib] / cnt) : NAN, cnt);
    }
    printf("\n");
  }
  return 0;
}
