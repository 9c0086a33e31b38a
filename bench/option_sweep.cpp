// Robustness sweep: many small problems through the public QB_ interface (and a few through the
// older QBX_ one) under the option combinations a new user tries, each solve in its own process
// with a watchdog. Every solve is checked against the problem's own functions, not the solver's
// view of them:
//   - no crash, no sanitizer report (the child's exit status), no hang (watchdog);
//   - return code 0 means: the point meets the bounds and rows to the tolerance, the objective is
//     not worse than the known optimum, or else the first-order conditions hold at the point
//     (stationarity from the returned multipliers, their signs and complementarity, all in the
//     host's units);
//   - the getters agree with the point (objective, row values, x and multipliers from both
//     getters) and a solve that iterated reports nonzero iteration and evaluation counts.
//
//   bench_option_sweep [--jobs J] [--watchdog S] [--filter SUBSTR] [--combo SUBSTR] [--list]
//                      [--keep DIR] [--quick]
// Lines "FAULT ..." name a (case, combination) that broke a check; "NOTE ..." a softer oddity;
// the summary counts solves per combination family. Children's stderr (sanitizer reports) is
// kept in the --keep directory (default: a temporary directory that is removed when empty).
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/minlp/bb_table_run.h"
#include "../tests/support/netlib_files.h"
#include "minlp_table.h"
#include "minlp_table_model.h"
#include "problem_model.h"
#include "stall_problems.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;

// ---- problems ---------------------------------------------------------------------------------

enum class Kind { Nlp, Lsq, Lp, Minlp, Cone };

// kind decides which of the pointers or numbers is meaningful. The pointers are borrowed: the
// problem tables and main's owned vector have to outlive the cases.
struct Case {
  std::string name;
  Kind kind = Kind::Nlp;
  const TestProblem *tp = nullptr;                     // Nlp
  const qbtest::LeastSquaresProblem *lsq = nullptr;    // Lsq
  const qbtest::MinlpTableProblem *minlp = nullptr;    // Minlp
  std::string mpsPath;                                 // Lp (decompressed)
  int cone = 0;                                        // Cone model number
  bool hasOpt = false;
  double opt = 0.0;
  bool big = false;  // n >= 500: left out of the slowest combinations
};

// ---- combinations -----------------------------------------------------------------------------

struct Combo {
  std::string family;  // summary group
  std::string label;
  std::vector<std::pair<std::string, double>> opts;
  double objScale = 0.0;  // QB_set_obj_scaling when > 0
  int honorAll = -1;      // QB_set_var_honorbnds_all when >= 0
  bool older = false;     // through QBX_init_problem / QBX_solve (Nlp cases only)
  bool slow = false;      // left out for big cases
  bool tight = false;     // feastol/opttol 1e-8: the checks use tighter thresholds
};

// Builds the list that main crosses with the cases. Options are applied in the order listed here,
// and the label is what --combo matches and what the report prints.
std::vector<Combo> makeCombos(const std::string &outdir) {
  std::vector<Combo> v;
  // Returns a pointer into the vector so that a caller can set extra flags. It holds only until
  // the next add, because push_back may move the elements; the callers below use it at once.
  auto add = [&](const std::string &fam, const std::string &label, std::vector<std::pair<std::string, double>> o) {
    Combo c;
    c.family = fam;
    c.label = label;
    c.opts = std::move(o);
    v.push_back(c);
    return &v.back();
  };
  add("default", "default", {});
  for (int a = 1; a <= 5; ++a) add("algorithm", "algorithm=" + std::to_string(a), {{"algorithm", a}});
  for (int ls = 1; ls <= 7; ++ls)
    for (int a : {1, 2}) add("linsolver", "linsolver=" + std::to_string(ls) + ",alg=" + std::to_string(a), {{"linsolver", ls}, {"algorithm", a}});
  for (int h = 1; h <= 7; ++h)
    for (int a : {1, 2, 3, 4}) {
      Combo *c = add("hessopt", "hessopt=" + std::to_string(h) + ",alg=" + std::to_string(a), {{"hessopt", h}, {"algorithm", a}});
      // Marks, for example, hessopt=2 with algorithm 1 and hessopt=6 with algorithm 3, while
      // hessopt=6 with algorithm 1 still runs on the big cases.
      c->slow = h == 2 || h == 3 || a >= 3;  // dense quasi-Newton matrices
    }
  for (int a : {1, 2, 3})
    add("presolve", "presolve=0,alg=" + std::to_string(a), {{"presolve", 0}, {"algorithm", a}});
  for (int s = 0; s <= 3; ++s)
    for (int a : {1, 3}) add("scale", "scale=" + std::to_string(s) + ",alg=" + std::to_string(a), {{"scale", s}, {"algorithm", a}});
  for (double os : {1e-6, 1e4})
    for (int a : {1, 2, 3, 4}) {
      // The scale is not an option by name: runOne passes it to QB_set_obj_scaling once the model
      // exists. std::to_string prints six decimals, so the labels read objscaling=0.000001 and
      // objscaling=10000.000000, which matters for --combo.
      Combo *c = add("objscale", "objscaling=" + std::to_string(os) + ",alg=" + std::to_string(a), {{"algorithm", a}});
      c->objScale = os;
    }
  for (int h = 0; h <= 2; ++h)
    for (int a : {1, 2, 3}) add("honorbnds", "honorbnds=" + std::to_string(h) + ",alg=" + std::to_string(a), {{"honorbnds", h}, {"algorithm", a}});
  for (int a : {1, 2}) {
    Combo *c = add("honorbnds", "var_honorbnds_all=1,alg=" + std::to_string(a), {{"algorithm", a}});
    // Sets the rule through the per-variable call instead of the honorbnds option, so that both
    // ways in are exercised.
    c->honorAll = 1;
  }
  for (int r = 1; r <= 6; ++r)
    for (int a : {1, 2}) add("bar_murule", "bar_murule=" + std::to_string(r) + ",alg=" + std::to_string(a), {{"bar_murule", r}, {"algorithm", a}});
  for (int f = 1; f <= 3; ++f)
    for (int a : {1, 2}) add("bar_feasible", "bar_feasible=" + std::to_string(f) + ",alg=" + std::to_string(a), {{"bar_feasible", f}, {"algorithm", a}});
  for (int p = 1; p <= 3; ++p)
    for (int a : {1, 2}) add("bar_initpt", "bar_initpt=" + std::to_string(p) + ",alg=" + std::to_string(a), {{"bar_initpt", p}, {"algorithm", a}});
  for (int a : {1, 3}) {
    Combo *c = add("multistart", "ms_enable=1,ms_maxsolves=4,alg=" + std::to_string(a), {{"ms_enable", 1}, {"ms_maxsolves", 4}, {"algorithm", a}});
    c->slow = true;
  }
  for (int o = 1; o <= 6; ++o)
    for (int a : {1, 3}) {
      // outmode goes with the outdir that runOne sets, a separate directory for each solve, so
      // that solves running side by side don't write into each other's files.
      Combo *c = add("outlev", "outlev=" + std::to_string(o) + ",alg=" + std::to_string(a) + ",file", {{"outlev", o}, {"outmode", 1}, {"algorithm", a}});
      c->slow = o >= 5;
    }
  for (int t : {1, 4}) add("threads", "par_numthreads=" + std::to_string(t), {{"par_numthreads", t}});
  // One or three iterations will often end a solve early. The getter and counter checks still
  // apply to such a point; the optimality checks apply only if the code is 0.
  for (int it : {1, 3})
    for (int a : {1, 2, 3, 4}) add("maxit", "maxit=" + std::to_string(it) + ",alg=" + std::to_string(a), {{"maxit", it}, {"algorithm", a}});
  for (int a : {1, 3}) add("maxtime", "maxtime_real=1e-4,alg=" + std::to_string(a), {{"maxtime_real", 1e-4}, {"algorithm", a}});
  for (int d = 1; d <= 3; ++d) add("derivcheck", "derivcheck=" + std::to_string(d), {{"derivcheck", d}});
  for (int g : {2, 3})
    for (int a : {1, 3}) add("gradopt", "gradopt=" + std::to_string(g) + ",alg=" + std::to_string(a), {{"gradopt", g}, {"algorithm", a}});
  for (int a : {1, 2, 3, 4}) {
    Combo *c = add("tight", "feastol=opttol=1e-8,alg=" + std::to_string(a), {{"feastol", 1e-8}, {"opttol", 1e-8}, {"algorithm", a}});
    // Tells runOne to lower its own thresholds too: 1e-6 instead of 1e-3 for violation and
    // first-order error.
    c->tight = true;
  }
  for (int a : {1, 2, 3, 4}) {
    Combo *c = add("older", "QBX,alg=" + std::to_string(a), {{"algorithm", a}});
    c->older = true;
  }
  for (int a : {1, 2}) add("crossover", "bar_maxcrossit=100,alg=" + std::to_string(a), {{"bar_maxcrossit", 100}, {"algorithm", a}});
  add("pairs", "hessopt=6,presolve=0,scale=0", {{"hessopt", 6}, {"presolve", 0}, {"scale", 0}});
  add("pairs", "bar_feasible=1,honorbnds=1", {{"bar_feasible", 1}, {"honorbnds", 1}});
  add("pairs", "alg=2,cg_precond=1", {{"algorithm", 2}, {"cg_precond", 1}});
  add("pairs", "alg=1,bar_linsys_storage=1", {{"algorithm", 1}, {"bar_linsys_storage", 1}});
  add("pairs", "alg=1,bar_watchdog=1", {{"algorithm", 1}, {"bar_watchdog", 1}});
  add("pairs", "alg=1,linesearch=3", {{"algorithm", 1}, {"linesearch", 3}});
  add("pairs", "alg=1,bar_switchrule=3", {{"algorithm", 1}, {"bar_switchrule", 3}});
  add("pairs", "alg=1,bar_penaltycons=2", {{"algorithm", 1}, {"bar_penaltycons", 2}});
  add("pairs", "alg=2,hessopt=5,presolve=0", {{"algorithm", 2}, {"hessopt", 5}, {"presolve", 0}});
  (void)outdir;
  return v;
}

// ---- one solve (in the child) ----------------------------------------------------------------

struct Verdict {
  // Faults make the result line start with FAULT and in the end set the program's exit code; notes
  // are only printed. Checks add to the lists and carry on, so one solve can report several
  // problems.
  std::vector<std::string> faults, notes;
  void fault(const std::string &s) { faults.push_back(s); }
  void note(const std::string &s) { notes.push_back(s); }
};

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  // vsnprintf cuts longer messages at 511 characters and still terminates them.
  char buf[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

bool isLimitCode(int rc) { return rc <= -400 && rc > -500; }

// First-order error of a test problem at x with the returned multipliers (host units): the
// stationarity residual relative to max(1, |grad f|), the worst wrong-signed multiplier and the
// worst complementarity product.
struct Kkt {
  double stat = 0.0, sign = 0.0, comp = 0.0;
  double worst() const { return std::max(stat, std::max(sign, comp)); }
};

// Forms r = grad f + J^T lambda_rows + lambda_bounds. The multipliers come as one array with the m
// rows first and the n variable bounds after them, hence lambda[m + j] below. Without rows the
// constraint routines are not called.
Kkt kktError(const TestProblem &p, const double *x, const double *lambda, double feasTol) {
  Kkt k;
  const size_t n = static_cast<size_t>(p.n), m = static_cast<size_t>(p.m);
  std::vector<double> g(n), r(n), c(m), jv(static_cast<size_t>(p.nnzJac()));
  p.gradient(p, x, g.data());
  r = g;
  if (m > 0) {
    p.constraints(p, x, c.data());
    p.jacobian(p, x, jv.data());
    // The Jacobian is stored as (row, column, value) entries, so J^T lambda is gathered entry by
    // entry; repeated positions simply add up.
    for (size_t e = 0; e < jv.size(); ++e) r[static_cast<size_t>(p.jacCols[e])] += jv[e] * lambda[p.jacRows[e]];
  }
  // Starting at 1 keeps the division harmless where the gradient nearly vanishes, for example at
  // an unconstrained minimum, and makes the error absolute there.
  double gmax = 1.0;
  for (size_t j = 0; j < n; ++j) {
    r[j] += lambda[m + j];
    gmax = std::max(gmax, std::fabs(g[j]));
  }
  for (size_t j = 0; j < n; ++j) k.stat = std::max(k.stat, std::fabs(r[j]) / gmax);
  // signs and complementarity: lambda < 0 pushes from a lower bound, > 0 from an upper one
  auto side = [&](double val, double lo, double up, double l) {
    // A gap within feasTol, relative to the size of the value, counts as touching the bound.
    // Example: lower bound 0, value 0.5, multiplier -0.2 and gmax 1 give a complementarity error
    // of about 0.1. With no lower bound the same multiplier would be a sign error of 0.2. A zero
    // multiplier adds nothing.
    const double scale = std::max(1.0, std::fabs(val));
    if (l < 0.0) {
      if (lo <= -qbtest::kInf) k.sign = std::max(k.sign, -l / gmax);
      else k.comp = std::max(k.comp, -l * std::max(0.0, val - lo - feasTol * scale) / gmax);
    } else if (l > 0.0) {
      if (up >= qbtest::kInf) k.sign = std::max(k.sign, l / gmax);
      else k.comp = std::max(k.comp, l * std::max(0.0, up - val - feasTol * scale) / gmax);
    }
  };
  for (size_t i = 0; i < m; ++i) side(c[i], p.cl[i], p.cu[i], lambda[i]);
  for (size_t j = 0; j < n; ++j) side(x[j], p.xl[j], p.xu[j], lambda[m + j]);
  return k;
}

// The counts start at -1, so a getter that leaves its output untouched shows up as a bad count
// once there have been iterations. Gradient counts are not demanded when gradients come from
// finite differences, as the host's gradient routine need not run then.
void checkCounters(QBX_context *kc, int rc, int iters, bool hasCallback, bool fdGradients, bool older, Verdict &v) {
  int fc = -1, ga = -1;
  if (older) {
    fc = QBX_get_number_FC_evals(kc);
    ga = QBX_get_number_GA_evals(kc);
  } else {
    QB_get_number_FC_evals(kc, &fc);
    QB_get_number_GA_evals(kc, &ga);
  }
  if (iters < 0) v.fault(fmt("iteration count %d", iters));
  if (hasCallback && iters > 0 && fc <= 0) v.fault(fmt("FC evaluation count %d after %d iterations", fc, iters));
  if (hasCallback && fdGradients == false && iters > 0 && ga <= 0) v.fault(fmt("GA evaluation count %d after %d iterations", ga, iters));
  if (rc == 0 && iters == 0) v.note("optimal with 0 iterations");
}

// Runs case k under combination c; prints one result line to out.
void runOne(const Case &cs, const Combo &cb, const std::string &outdir, FILE *out) {
  Verdict v;
  int rc = 0, iters = -1;
  // NaN until a solve fills it in, so that an objective which was never set can't pass for a real
  // value.
  double obj = NAN;
  // Only Nlp cases have a host object for the older interface, so other kinds stay on the QB_ path
  // whatever the combination says.
  const bool older = cb.older && cs.kind == Kind::Nlp;
  QBX_context *kc = nullptr;
  qbtest::OlderInterfaceHost host;
  std::vector<double> x, lambda;
  // The older interface has separate setters by type: the integer one is tried first and the
  // double one only if it refuses. A refused option is just a note, and the solve then goes ahead
  // without it.
  auto setOpt = [&](const std::string &name, double val) {
    int r = older ? QBX_set_int_param_by_name(kc, name.c_str(), (int)val) : QB_set_param_by_name(kc, name.c_str(), val);
    if (older && r != 0) r = QBX_set_double_param_by_name(kc, name.c_str(), val);
    if (r != 0) v.note(fmt("option %s=%g refused with %d", name.c_str(), val, r));
  };
  if (older) {
    const TestProblem &p = *cs.tp;
    kc = QBX_new();
    host = qbtest::makeOlderInterfaceHost(p);
    QBX_set_int_param_by_name(kc, "outlev", 0);
    for (auto &o : cb.opts) setOpt(o.first, o.second);
    std::vector<int> cTypes(static_cast<size_t>(p.m), 0);
    int r = QBX_init_problem(kc, p.n, 0, 0, p.xl.data(), p.xu.data(), p.m, cTypes.data(), p.cl.data(), p.cu.data(),
                             static_cast<int>(p.nnzJac()), host.jacVars.data(), host.jacCons.data(),
                             static_cast<int>(p.nnzHess()), host.hessRows.data(), host.hessCols.data(),
                             p.x0.data(), nullptr);
    if (r != 0) v.fault(fmt("QBX_init_problem %d", r));
    QBX_set_func_callback(kc, qbtest::olderInterfaceFunc);
    QBX_set_grad_callback(kc, qbtest::olderInterfaceGrad);
    QBX_set_hess_callback(kc, qbtest::olderInterfaceHess);
    x.assign(static_cast<size_t>(p.n), 0.0);
    lambda.assign(static_cast<size_t>(p.m + p.n), 0.0);
    // host goes in as the user pointer that the three callbacks receive, so it is declared at
    // function level and outlives the solve.
    rc = QBX_solve(kc, x.data(), lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, &host);
    iters = QBX_get_number_iters(kc);
  } else {
    QB_new(&kc);
    // Quiet by default, and set before the combination's options so that the outlev family can
    // raise it again.
    QB_set_int_param_by_name(kc, "outlev", 0);
    QB_set_char_param_by_name(kc, "outdir", outdir.c_str());
    for (auto &o : cb.opts) setOpt(o.first, o.second);
    int r = 0;
    switch (cs.kind) {
      case Kind::Nlp: r = qbtest::buildProblemModel(kc, *cs.tp); break;
      case Kind::Lsq: r = qbtest::buildLeastSquaresModel(kc, *cs.lsq); break;
      case Kind::Lp: r = QB_load_mps_file(kc, cs.mpsPath.c_str()); break;
      case Kind::Minlp:
        r = qbtest::buildMinlpTableModel(kc, *cs.minlp);
        // The table's model builder is followed by a separate call for the variable types; the
        // same types array is used later for the integrality check.
        if (r == 0) r = QB_set_var_types_all(kc, cs.minlp->types.data());
        break;
      case Kind::Cone: r = qbtest::buildConeModel(kc, cs.cone); break;
    }
    if (r != 0) v.fault(fmt("model build %d", r));
    if (cb.objScale > 0.0) QB_set_obj_scaling(kc, cb.objScale);
    // The sizes are asked of the solver because an LP read from a file has no size on the host's
    // side. They also fix the layout of lambda, m rows and then n bounds.
    int n = 0, m = 0;
    QB_get_number_vars(kc, &n);
    QB_get_number_cons(kc, &m);
    if (cb.honorAll >= 0) {
      std::vector<int> hb(static_cast<size_t>(n), cb.honorAll);
      QB_set_var_honorbnds_all(kc, hb.data());
    }
    rc = QB_solve(kc);
    QB_get_number_iters(kc, &iters);
    x.assign(static_cast<size_t>(n), 0.0);
    lambda.assign(static_cast<size_t>(m + n), 0.0);
    int status = 0;
    int gr = QB_get_solution(kc, &status, &obj, x.data(), lambda.data());
    if (gr != 0) v.fault(fmt("QB_get_solution %d", gr));
    if (status != rc) v.fault(fmt("QB_get_solution status %d, solve returned %d", status, rc));
    double obj2 = NAN;
    // NaN never equals itself, so two NaN objectives are accepted explicitly; otherwise the
    // getters must agree to the last bit. Codes of -500 and below skip the comparisons of values.
    if (rc > -500 && QB_get_obj_value(kc, &obj2) == 0 && !(obj2 == obj || (std::isnan(obj) && std::isnan(obj2))))
      v.fault(fmt("QB_get_obj_value %.10g differs from QB_get_solution %.10g", obj2, obj));
    if (rc > -500) {
      // The arrays are filled with NaN beforehand, and the loops test !(a == b) rather than a != b
      // in spirit: a value that a getter failed to write compares unequal and becomes a fault.
      // Each loop stops at its first mismatch to keep the message short.
      std::vector<double> x2(x.size(), NAN), lc(static_cast<size_t>(m), NAN), lb(static_cast<size_t>(n), NAN),
          cv(static_cast<size_t>(m), NAN);
      QB_get_var_primal_values_all(kc, x2.data());
      QB_get_var_dual_values_all(kc, lb.data());
      if (m > 0) QB_get_con_dual_values_all(kc, lc.data()), QB_get_con_values_all(kc, cv.data());
      for (int j = 0; j < n; ++j) {
        if (!(x2[j] == x[j])) {
          v.fault(fmt("x[%d] getter %.10g vs solution %.10g", j, x2[j], x[j]));
          break;
        }
        if (!(lb[j] == lambda[m + j])) {
          v.fault(fmt("bound multiplier %d getter %.10g vs solution %.10g", j, lb[j], lambda[m + j]));
          break;
        }
      }
      for (int i = 0; i < m; ++i)
        if (!(lc[i] == lambda[i])) {
          v.fault(fmt("row multiplier %d getter %.10g vs solution %.10g", i, lc[i], lambda[i]));
          break;
        }
      if (cs.kind == Kind::Nlp && m > 0) {
        std::vector<double> c(static_cast<size_t>(m));
        // Rows are recomputed with the problem's own function at the returned point, so a solver
        // that reports values of a scaled or presolved model is noticed. Here rounding is allowed
        // for, 1e-8 relative to the row's size.
        cs.tp->constraints(*cs.tp, x.data(), c.data());
        for (int i = 0; i < m; ++i)
          if (std::fabs(c[i] - cv[i]) > 1e-8 * std::max(1.0, std::fabs(c[i]))) {
            v.fault(fmt("row %d value getter %.10g vs c(x) %.10g", i, cv[i], c[i]));
            break;
          }
      }
      double ef = NAN, eo = NAN;
      QB_get_abs_feas_error(kc, &ef);
      QB_get_abs_opt_error(kc, &eo);
      // Written as a negated comparison so that NaN is caught along with negative errors.
      if (rc == 0 && (!(ef >= 0.0) || !(eo >= 0.0))) v.fault(fmt("final errors feas %g opt %g", ef, eo));
      if (cs.kind == Kind::Nlp && rc == 0 && ef >= 0.0) {
        // Tolerates differences in how the violation is measured and objects only when the solver
        // understates it a hundredfold: with a true violation of 1e-3, a reported error under 1e-5
        // is a fault.
        const double mine = qbtest::maxBoundViolation(*cs.tp, x.data());
        if (mine > 1e-4 && ef < 1e-2 * mine) v.fault(fmt("abs feasibility getter %g but violation %g", ef, mine));
      }
    }
  }
  // Settings of gradopt above 1 are treated as finite differences, which lifts the demand for a
  // gradient count in checkCounters.
  bool fdGradients = false;
  for (auto &o : cb.opts)
    if (o.first == "gradopt" && o.second > 1) fdGradients = true;
  // Only host routines are counted as evaluations: models of linear and quadratic structure
  // alone (LPs, cones, most of the mixed-integer table) legitimately report none.
  checkCounters(kc, rc, iters, cs.kind == Kind::Nlp || cs.kind == Kind::Lsq, fdGradients, older, v);

  // the point against the problem's own functions
  if (cs.kind == Kind::Nlp && rc > -500 && !x.empty()) {
    const TestProblem &p = *cs.tp;
    const double fx = p.objective(p, x.data());
    // Applies to any code above -500, not just to success: wherever the solve stopped, the
    // reported objective must belong to the returned point in the host's own units.
    if (std::isfinite(fx) && std::fabs(fx - obj) > 1e-8 * std::max(1.0, std::fabs(fx)))
      v.fault(fmt("reported objective %.10g but f(x) = %.10g", obj, fx));
    if (rc == 0) {
      // With the default tolerances a violation above 1.01e-3 is a fault and one between 1e-5 and
      // that a note. The extra 1% keeps a point sitting right on the tolerance from failing
      // through rounding.
      const double feasAbs = cb.tight ? 1e-6 : 1e-3;
      const double viol = qbtest::maxBoundViolation(p, x.data());
      if (viol > 1.01 * feasAbs) v.fault(fmt("optimal but violation %g", viol));
      else if (viol > 1e-5) v.note(fmt("optimal with violation %g", viol));
      // Passes the measured violation as the slack, so a bound that is missed by no more than the
      // point's own infeasibility still counts as active.
      const Kkt k = kktError(p, x.data(), lambda.data(), std::max(viol, 1e-8));
      const double optTol = cb.tight ? 1e-6 : 1e-3;
      // A higher objective is not an error in itself, since a nonconvex problem can have other
      // local solutions. It becomes a fault only if the first-order error also exceeds 100 times
      // optTol, which is 0.1 by default and 1e-4 for the tight family. For f* = 10, worse means
      // above 10.001.
      const bool worse = cs.hasOpt && fx > cs.opt + 1e-4 * std::max(1.0, std::fabs(cs.opt));
      if (worse && k.worst() > 1e2 * optTol)
        v.fault(fmt("optimal at f=%.8g (f*=%.8g) with KKT error stat %.2g sign %.2g comp %.2g", fx, cs.opt, k.stat,
                    k.sign, k.comp));
      else if (worse)
        v.note(fmt("other local point f=%.8g (f*=%.8g), KKT %.2g", fx, cs.opt, k.worst()));
      else if (k.worst() > 1e2 * optTol)
        v.note(fmt("optimal objective but multipliers off: stat %.2g sign %.2g comp %.2g", k.stat, k.sign, k.comp));
      // A lower value than the known optimum means something only at a nearly feasible point,
      // hence the stricter 1e-6 on the violation.
      if (cs.hasOpt && fx < cs.opt - 1e-3 * std::max(1.0, std::fabs(cs.opt)) && viol <= 1e-6)
        v.note(fmt("below the known optimum: f=%.10g f*=%.10g", fx, cs.opt));
    }
  } else if (rc == 0 && cs.hasOpt && std::isfinite(obj)) {
    // Positive when the result is worse than the optimum, with all these problems taken as
    // minimizations. An LP with optimum -500 that ends at -499 gives 0.002, above the limit of
    // 1e-3, and is a fault. A result that is too low by any amount gives a note only.
    const double rel = (obj - cs.opt) / std::max(1.0, std::fabs(cs.opt));
    const double bad = cs.kind == Kind::Minlp ? 1e-3 : cs.kind == Kind::Lp ? 1e-3 : 1e-4;
    if (rel > bad) v.fault(fmt("optimal at %.10g, optimum %.10g", obj, cs.opt));
    else if (std::fabs(rel) > 1e-6) v.note(fmt("optimal at %.10g, optimum %.10g", obj, cs.opt));
    if (cs.kind == Kind::Minlp) {
      // A type of 0 marks a continuous variable, which is skipped. The others may be off the
      // nearest integer by 1e-5.
      for (size_t j = 0; j < x.size(); ++j)
        if (cs.minlp->types[j] != 0 && std::fabs(x[j] - std::round(x[j])) > 1e-5) {
          v.fault(fmt("optimal with x[%zu] = %.8g not integral", j, x[j]));
          break;
        }
    }
  }
  if (rc == 0 && cs.kind == Kind::Lsq && !x.empty()) {
    // Recomputes half the sum of squares from the host's residuals, in addition to the check of
    // the reported objective above, so a wrong point with a right-looking objective is still
    // found.
    std::vector<double> r(static_cast<size_t>(cs.lsq->nr));
    cs.lsq->residuals(x.data(), r.data());
    double f = 0.0;
    for (double ri : r) f += 0.5 * ri * ri;
    if (f > cs.lsq->fStar + 1e-6) v.fault(fmt("optimal least squares at 1/2|r|^2 = %.3g", f));
  }
  if (older) QBX_free(&kc);
  else QB_free(&kc);
  std::string msg;
  for (auto &f : v.faults) msg += " | " + f;
  std::string nt;
  for (auto &f : v.notes) nt += " | " + f;
  // One line of six tab-separated fields: status, return code, iterations, objective, faults,
  // notes. The parent splits it by position in finish, so the order here and there must change
  // together. Several messages share a field, separated by bars.
  fprintf(out, "%s\t%d\t%d\t%.10g\t%s\t%s\n", v.faults.empty() ? "ok" : "FAULT", rc, iters, obj, msg.c_str(), nt.c_str());
}

// ---- the driver ------------------------------------------------------------------------------

double netlibOptimum(const std::string &name) {
  // The name must match the whole text before the first comma. An unlisted model or an unreadable
  // file yields NaN, which main turns into hasOpt = false, so the model is solved without an
  // optimum to compare with.
  std::ifstream in(std::string(qbtest::netlibDir()) + "/optima.csv");
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos && line.substr(0, comma) == name) return atof(line.c_str() + comma + 1);
  }
  return NAN;
}

}  // namespace

int main(int argc, char **argv) {
  int jobs = 4;
  double watchdog = 120.0;
  std::string filter, comboFilter, keep;
  bool list = false, quick = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--jobs" && i + 1 < argc) jobs = atoi(argv[++i]);
    else if (a == "--watchdog" && i + 1 < argc) watchdog = atof(argv[++i]);
    else if (a == "--filter" && i + 1 < argc) filter = argv[++i];
    else if (a == "--combo" && i + 1 < argc) comboFilter = argv[++i];
    else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
    else if (a == "--list") list = true;
    else if (a == "--quick") quick = true;
  }
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/qb_sweep_XXXXXX";
  const std::string work = mkdtemp(tmpl);
  const std::string outdir = work + "/out";
  mkdir(outdir.c_str(), 0700);
  const std::string logdir = keep.empty() ? work + "/logs" : keep;
  mkdir(logdir.c_str(), 0700);

  // the cases
  static std::vector<TestProblem> owned;
  // The cases keep pointers to these elements, so the vector must never reallocate. Five problems
  // are added: hs57 and two for each of the two chain sizes. Raise the reserve before adding more
  // than 16.
  owned.reserve(16);
  std::vector<Case> cases;
  // Stores the address of p, not a copy, so it may only be given problems that live until the
  // sweep ends.
  auto addTp = [&](const TestProblem &p) {
    Case c;
    c.name = p.name;
    c.tp = &p;
    c.hasOpt = p.hasFStar;
    c.opt = p.fStar;
    c.big = p.n >= 500;
    cases.push_back(c);
  };
  for (const TestProblem &p : qbtest::hockSchittkowskiProblems()) addTp(p);
  owned.push_back(qbtest::hs57());
  addTp(owned.back());
  for (const TestProblem &p : qbtest::cuteProblems()) addTp(p);
  for (const TestProblem &p : qbtest::feasibilityProblems()) addTp(p);
  for (int n : {100, 1000}) {
    owned.push_back(qbtest::chainedRosenbrockEq(n));
    addTp(owned.back());
    cases.back().name += "_" + std::to_string(n);
    cases.back().hasOpt = false;  // the listed 0 is not the local optimum solvers reach
    owned.push_back(qbtest::boundedQuarticChain(n));
    addTp(owned.back());
    cases.back().name += "_" + std::to_string(n);
  }
  for (const qbtest::LeastSquaresProblem &p : qbtest::leastSquaresProblems()) {
    Case c;
    c.name = "LSQ_" + p.name;
    c.kind = Kind::Lsq;
    c.lsq = &p;
    c.hasOpt = true;
    c.opt = p.fStar;
    cases.push_back(c);
  }
  std::vector<std::string> tmpFiles;
  for (const char *lp : {"afiro", "adlittle", "blend", "sc50a", "sc50b", "sc105", "share2b", "kb2", "recipe",
                         "stocfor1", "boeing2", "israel"}) {
    Case c;
    c.name = std::string("LP_") + lp;
    c.kind = Kind::Lp;
    c.mpsPath = qbtest::unpackNetlibModel(qbtest::netlibDir(), lp);
    // A model that can't be unpacked is left out of the sweep without a fault.
    if (c.mpsPath.empty()) continue;
    tmpFiles.push_back(c.mpsPath);
    c.opt = netlibOptimum(lp);
    c.hasOpt = std::isfinite(c.opt);
    cases.push_back(c);
  }
  for (int k = 0; k < 2; ++k) {
    Case c;
    c.name = "CONE_" + std::to_string(k);
    c.kind = Kind::Cone;
    c.cone = k;
    c.hasOpt = true;
    c.opt = qbtest::coneModelOptimum(k);
    cases.push_back(c);
  }
  {
    const auto &tab = qbtest::minlpTableProblems();
    for (size_t k = 0; k < tab.size() && k < (quick ? 3u : 8u); ++k) {
      Case c;
      c.name = "MINLP_" + tab[k].name;
      c.kind = Kind::Minlp;
      c.minlp = &tab[k];
      cases.push_back(c);
    }
  }
  std::vector<Combo> combos = makeCombos(outdir);
  // Comes before the enumeration below, so listing stays quick. It shows the full lists,
  // regardless of --filter and --combo.
  if (list) {
    for (auto &c : cases) printf("case %s\n", c.name.c_str());
    for (auto &c : combos) printf("combo %s\n", c.label.c_str());
    return 0;
  }
  // MINLP optima by enumeration (only for entries that the filter keeps)
  for (Case &c : cases)
    if (c.kind == Kind::Minlp && (filter.empty() || c.name.find(filter) != std::string::npos)) {
      std::vector<double> bx;
      double best = NAN;
      // Done in the parent so that it happens once per problem; the forked children inherit the
      // result. If the enumeration returns false, the case runs without an optimum check.
      c.hasOpt = qbtest::bbTableEnumerate(*c.minlp, &best, &bx);
      c.opt = best;
    }

  struct Job {
    size_t cs, cb;
  };
  std::vector<Job> todo;
  // Crosses cases with combinations. Both filters are plain substring tests, so --filter LP_ keeps
  // all the LP cases.
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!filter.empty() && cases[i].name.find(filter) == std::string::npos) continue;
    for (size_t j = 0; j < combos.size(); ++j) {
      const Combo &cb = combos[j];
      if (!comboFilter.empty() && cb.label.find(comboFilter) == std::string::npos) continue;
      const Case &cs = cases[i];
      if (cs.big && cb.slow) continue;
      if (cb.older && cs.kind != Kind::Nlp) continue;
      if (cs.kind == Kind::Minlp && (cb.family == "hessopt" || cb.family == "bar_murule" || cb.family == "bar_initpt" ||
                                     cb.family == "linsolver" || cb.family == "outlev"))
        continue;  // every node solve repeats these; a few families suffice for the table
      if (quick && cb.family != "default" && cb.family != "algorithm" && cb.family != "hessopt") continue;
      todo.push_back({i, j});
    }
  }
  fprintf(stderr, "%zu cases, %zu combinations, %zu solves\n", cases.size(), combos.size(), todo.size());

  std::map<pid_t, size_t> running;
  std::map<std::string, std::array<int, 4>> perFamily;  // solves, ok, faults, optimal
  int faults = 0, crashes = 0, hangs = 0, optimal = 0;
  size_t next = 0, done = 0;
  auto resultPath = [&](size_t k) { return work + "/r" + std::to_string(k); };
  auto errPath = [&](size_t k) { return logdir + "/e" + std::to_string(k) + ".txt"; };
  // Books one ended child: reads its result line, sorts it into hang, crash or checked, and
  // updates the totals. In a family's array, slot 0 counts solves, 1 clean ones, 2 faulty ones of
  // any sort and 3 those with return code 0; a faulty solve can also be in slot 3.
  auto finish = [&](size_t k, int status) {
    const Case &cs = cases[todo[k].cs];
    const Combo &cb = combos[todo[k].cb];
    auto &fam = perFamily[cb.family];
    fam[0]++;
    std::string line;
    {
      std::ifstream in(resultPath(k));
      std::getline(in, line);
    }
    remove(resultPath(k).c_str());
    const bool signaled = WIFSIGNALED(status);
    // The value -1 stands for a child that did not exit normally.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Tested ahead of the crash branch, because a watchdog kill is a death by signal as well.
    if (signaled && WTERMSIG(status) == SIGALRM) {
      ++hangs;
      fam[2]++;
      printf("FAULT\t%s\t%s\tHANG (watchdog %.0f s)\n", cs.name.c_str(), cb.label.c_str(), watchdog);
    } else if (signaled || code != 0 || line.empty()) {
      // An empty line counts as a crash even when the exit code is 0: the child writes its result
      // last, so without it the checks did not finish.
      ++crashes;
      fam[2]++;
      printf("FAULT\t%s\t%s\tCRASH (signal %d, exit %d) log %s\n", cs.name.c_str(), cb.label.c_str(),
             signaled ? WTERMSIG(status) : 0, code, errPath(k).c_str());
    } else {
      // The child got through its checks, so its log is dropped, even when a check failed; logs
      // stay only for crashes and hangs.
      remove(errPath(k).c_str());
      std::vector<std::string> f;
      std::stringstream ss(line);
      std::string tok;
      while (std::getline(ss, tok, '\t')) f.push_back(tok);
      if (f.size() >= 2 && f[1] == "0") {
        ++optimal;
        fam[3]++;
      }
      if (f[0] == "FAULT") {
        ++faults;
        fam[2]++;
      } else {
        fam[1]++;
      }
      // Clean solves print nothing. With no notes the line ends in a tab and getline yields just
      // five fields, so the size has to be tested before f[5] is read.
      if (f[0] == "FAULT" || (f.size() > 5 && !f[5].empty()))
        printf("%s\t%s\t%s\trc=%s it=%s obj=%s%s%s%s\n", f[0] == "FAULT" ? "FAULT" : "NOTE", cs.name.c_str(),
               cb.label.c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), f.size() > 4 ? f[4].c_str() : "",
               f.size() > 5 ? " notes" : "", f.size() > 5 ? f[5].c_str() : "");
    }
    fflush(stdout);
    ++done;
  };
  // Fills the free slots, then waits for one child to end. With 4 jobs, solves 0 to 3 start
  // together and solve 4 starts when the first of them is done.
  while (done < todo.size()) {
    while (next < todo.size() && static_cast<int>(running.size()) < jobs) {
      const size_t k = next++;
      // The child gets a copy of the stdio buffers, so pending text is written out before the
      // fork; otherwise it could appear twice.
      fflush(stdout);
      fflush(stderr);
      const pid_t pid = fork();
      if (pid == 0) {
        // From here on, error output such as sanitizer reports goes to the job's own log, and
        // whatever the solver prints to stdout is discarded, which keeps the parent's report
        // readable.
        FILE *err = freopen(errPath(k).c_str(), "w", stderr);
        (void)err;
        FILE *devnull = freopen("/dev/null", "w", stdout);
        (void)devnull;
        // The default action of SIGALRM ends the process, which the parent sees as a hang. The
        // limit is in whole seconds, so 2.9 acts as 2.
        alarm(static_cast<unsigned>(watchdog));
        FILE *out = fopen(resultPath(k).c_str(), "w");
        const Case &cs = cases[todo[k].cs];
        const Combo &cb = combos[todo[k].cb];
        // Written before the solve so that a log left by a crash names its case and combination.
        fprintf(stderr, "case %s combo %s\n", cs.name.c_str(), cb.label.c_str());
        const std::string own = outdir + "/" + std::to_string(k);
        mkdir(own.c_str(), 0700);
        runOne(cs, cb, own, out);
        fclose(out);
        fflush(stderr);
        // Leaves without running the exit handlers and destructors inherited from the parent. That
        // also skips the usual flushing, so the result file is closed and stderr flushed just
        // before.
        _exit(0);
      }
      running[pid] = k;
    }
    int status = 0;
    const pid_t pid = wait(&status);
    if (pid <= 0) break;
    auto it = running.find(pid);
    if (it == running.end()) continue;
    const size_t k = it->second;
    running.erase(it);
    finish(k, status);
  }
  printf("\nSUMMARY %zu solves: %d optimal, %d check faults, %d crashes, %d hangs\n", todo.size(), optimal, faults,
         crashes, hangs);
  printf("%-14s %7s %7s %7s %7s\n", "family", "solves", "clean", "faulty", "rc=0");
  for (auto &f : perFamily) printf("%-14s %7d %7d %7d %7d\n", f.first.c_str(), f.second[0], f.second[1], f.second[2], f.second[3]);
  // The unpacked LP files are shared by many jobs, so they can go only after the last child has
  // ended.
  for (auto &t : tmpFiles) remove(t.c_str());
  // remove the output files the solves wrote
  std::function<void(const std::string &)> rmTree = [&](const std::string &d) {
    // Empties a directory before removing it, since rmdir refuses one with contents. lstat doesn't
    // follow symbolic links, so a link is removed itself and its target is left alone.
    if (DIR *dir = opendir(d.c_str())) {
      while (dirent *e = readdir(dir)) {
        std::string nm = e->d_name;
        if (nm == "." || nm == "..") continue;
        std::string path = d + "/" + nm;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) rmTree(path);
        else remove(path.c_str());
      }
      closedir(dir);
    }
    rmdir(d.c_str());
  };
  rmTree(outdir);
  rmdir(logdir.c_str());  // only when empty: crash logs stay
  // Fails as long as anything is left inside, which is the case when the log directory within it
  // still holds files.
  if (rmdir(work.c_str()) != 0) printf("crash logs kept in %s\n", logdir.c_str());
  // Notes alone leave the exit code at 0; a single fault, crash or hang makes it 1.
  return crashes + hangs + faults > 0 ? 1 : 0;
}
