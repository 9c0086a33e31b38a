// Multistart and the Tuner on small convex MINLPs through both interfaces: the result the run
// hands back reaches the optimum that enumeration of the integer variables gives (each integer
// assignment solved as a continuous problem in a fresh context), its integer variables are
// integral, and in deterministic mode every solve of the run ends the same for 1 and 4 threads.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "minlp/convex_minlp_cases.h"
#include "xquembra.h"

namespace qbtest {
namespace {

int capture(const char *text, void *user) {
#pragma omp critical(mipRunsCapture)
  static_cast<std::string *>(user)->append(text);
  return 0;
}

// The cases with linear rows only: the older interface's evaluator below serves them with the
// Hessian of the objective alone.
const char *const kLinearRowCases[] = {"mixed with a switch", "facility choice", "integer least squares"};

// ---- the older interface: a case's terms evaluated by hand, dense Jacobian, dense upper
// triangle of the objective's Hessian.

struct OlderHost {
  const ConvexMinlpCase *c;
  int n, m;
};

int olderEval(int request, int n, int m, int, int, const double *x, const double *, double *obj, double *con,
              double *objGrad, double *jac, double *hess, double *, void *user) {
  const OlderHost *h = static_cast<const OlderHost *>(user);
  if (request == EVALFC) {
    *obj = 0.0;
    for (int i = 0; i < m; ++i) con[i] = 0.0;
    for (const Term &t : h->c->terms) {
      const double v = t.v2 < 0 ? t.coef * x[t.v1] : t.coef * x[t.v1] * x[t.v2];
      if (t.con < 0)
        *obj += v;
      else
        con[t.con] += v;
    }
  } else if (request == EVALGA) {
    for (int j = 0; j < n; ++j) objGrad[j] = 0.0;
    for (int k = 0; k < n * m; ++k) jac[k] = 0.0;
    for (const Term &t : h->c->terms) {
      double *g = t.con < 0 ? objGrad : jac + static_cast<ptrdiff_t>(t.con) * n;
      if (t.v2 < 0) {
        g[t.v1] += t.coef;
      } else {
        g[t.v1] += t.coef * x[t.v2];
        g[t.v2] += t.coef * x[t.v1];
      }
    }
  } else if (request == EVALH || request == EVALH_NO_F) {
    const double sigma = request == EVALH ? 1.0 : 0.0;
    for (int k = 0; k < n * (n + 1) / 2; ++k) hess[k] = 0.0;
    for (const Term &t : h->c->terms) {
      if (t.con >= 0 || t.v2 < 0) continue;
      const int r = t.v1 < t.v2 ? t.v1 : t.v2, col = t.v1 < t.v2 ? t.v2 : t.v1;
      // Upper triangle stored row by row: row r starts after r rows of n, n-1, ... entries.
      const int k = r * n - r * (r - 1) / 2 + (col - r);
      hess[k] += sigma * t.coef * (r == col ? 2.0 : 1.0);
    }
  } else {
    return -1;
  }
  return 0;
}

struct OlderRun {
  int rc = 0;
  double obj = 0.0;
  std::vector<double> x;
  std::string log;
};

// The case defined with QBX_mip_init_problem and solved with QBX_mip_solve under the options.
OlderRun solveOlder(const ConvexMinlpCase &c, const std::vector<std::pair<const char *, int>> &options) {
  OlderRun r;
  OlderHost host{&c, static_cast<int>(c.types.size()), static_cast<int>(c.cLo.size())};
  const int n = host.n, m = host.m;
  QBX_context *ctx = QBX_new_puts(capture, &r.log);
  EXPECT_NE(ctx, nullptr);
  if (ctx == nullptr) return r;
  std::vector<int> cTypes(static_cast<size_t>(m), 0), cFn(static_cast<size_t>(m), 1);
  std::vector<int> jv, jc, hr, hc;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      jv.push_back(j);
      jc.push_back(i);
    }
  for (int a = 0; a < n; ++a)
    for (int b = a; b < n; ++b) {
      hr.push_back(a);
      hc.push_back(b);
    }
  std::vector<double> x0(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) x0[static_cast<size_t>(j)] = 0.5 * (c.xLo[static_cast<size_t>(j)] + c.xUp[static_cast<size_t>(j)]);
  EXPECT_EQ(QBX_mip_init_problem(ctx, n, c.goal, 2, 1, c.types.data(), c.xLo.data(), c.xUp.data(), m, cTypes.data(),
                                 cFn.data(), c.cLo.data(), c.cUp.data(), static_cast<int>(jv.size()), jv.data(),
                                 jc.data(), static_cast<int>(hr.size()), hr.data(), hc.data(), x0.data(), nullptr),
            0);
  QBX_set_func_callback(ctx, olderEval);
  QBX_set_grad_callback(ctx, olderEval);
  QBX_set_hess_callback(ctx, olderEval);
  tightTolerances(ctx);
  for (const auto &o : options) EXPECT_EQ(QBX_set_int_param_by_name(ctx, o.first, o.second), 0) << o.first;
  r.x.assign(static_cast<size_t>(n), 0.0);
  std::vector<double> lambda(static_cast<size_t>(n + m));
  r.rc = QBX_mip_solve(ctx, r.x.data(), lambda.data(), 0, &r.obj, nullptr, nullptr, nullptr, nullptr, nullptr, &host);
  QBX_free(&ctx);
  return r;
}

// ---- the current interface

struct ModelRun {
  int rc = 0, status = 0;
  double obj = 0.0;
  std::vector<double> x;
  std::string log;
};

ModelRun solveModel(const ConvexMinlpCase &c, const std::vector<std::pair<const char *, int>> &options) {
  ModelRun r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  if (kc == nullptr) return r;
  QB_set_puts_callback(kc, capture, &r.log);
  buildModel(kc, toModel(c), true, false);
  tightTolerances(kc);
  for (const auto &o : options) EXPECT_EQ(QB_set_int_param_by_name(kc, o.first, o.second), 0) << o.first;
  r.rc = QB_solve(kc);
  r.x.assign(c.types.size(), 0.0);
  QB_get_solution(kc, &r.status, &r.obj, r.x.data(), nullptr);
  QB_free(&kc);
  return r;
}

void expectOptimum(const ConvexMinlpCase &c, double obj, const std::vector<double> &x, const std::string &log) {
  double best = 0.0;
  std::vector<double> bestX;
  ASSERT_TRUE(bruteForceOptimum(c, &best, &bestX)) << c.name;
  EXPECT_NEAR(obj, best, 1e-6 * fmax(1.0, fabs(best))) << c.name << "\n" << log;
  for (size_t j = 0; j < x.size(); ++j) {
    EXPECT_GE(x[j], c.xLo[j] - 1e-9) << c.name << " x" << j;
    EXPECT_LE(x[j], c.xUp[j] + 1e-9) << c.name << " x" << j;
    if (c.types[j] != 0) {
      EXPECT_NEAR(x[j], round(x[j]), 1e-6) << c.name << " x" << j;
    }
  }
}

// The multistart table of a mixed-integer run: solve number -> (status, objective, feasibility
// error) as printed.
std::map<unsigned, std::tuple<int, std::string, std::string>> multistartRows(const std::string &log) {
  std::map<unsigned, std::tuple<int, std::string, std::string>> rows;
  std::istringstream in(log);
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (line == "--------  --------  ------  --------------  ----------  ----------") {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    unsigned solve = 0, tid = 0;
    int status = 0;
    char obj[64], feas[64];
    if (sscanf(line.c_str(), "%u %u %d %63s %63s", &solve, &tid, &status, obj, feas) != 5) {
      inTable = false;
      continue;
    }
    rows[solve] = std::make_tuple(status, std::string(obj), std::string(feas));
  }
  return rows;
}

// The mixed-integer SQP method ends with 0 or a code of a feasible point (-100 to -199).
bool feasibleCode(int rc) { return rc <= 0 && rc >= -199; }

const std::vector<std::pair<const char *, int>> kMultistartMisqp = {
    {"mip_method", 3}, {"ms_enable", 1}, {"ms_maxsolves", 6}, {"outlev", 2}};

}  // namespace

// Multistart of the mixed-integer SQP method: every child gets the integer problem (older
// interface: its own mixed-integer definition) and is solved by the mixed-integer entry; the
// best child's point is the enumerated optimum, and every start point had its integer
// variables integral within their bounds.
TEST(MipRuns, MultistartOfTheMixedIntegerMethodReachesTheEnumeratedOptimum) {
  for (const char *name : kLinearRowCases) {
    const ConvexMinlpCase &c = convexMinlpCaseNamed(name);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(name);
      SCOPED_TRACE(threads);
      std::vector<std::pair<const char *, int>> options = kMultistartMisqp;
      options.push_back({"par_numthreads", threads});
      const OlderRun o = solveOlder(c, options);
      EXPECT_TRUE(feasibleCode(o.rc)) << o.rc << o.log;
      expectOptimum(c, o.obj, o.x, o.log);
      EXPECT_EQ(multistartRows(o.log).size(), 6u) << o.log;
      EXPECT_EQ(o.log.find("ERROR"), std::string::npos) << o.log;

      const ModelRun m = solveModel(c, options);
      EXPECT_TRUE(feasibleCode(m.rc)) << m.rc << m.log;
      EXPECT_EQ(m.status, m.rc);
      expectOptimum(c, m.obj, m.x, m.log);
      EXPECT_EQ(multistartRows(m.log).size(), 6u) << m.log;
      EXPECT_EQ(m.log.find("ERROR"), std::string::npos) << m.log;
    }
  }
}

// Branch and bound with multistart switched on (the node subproblems' children take the option
// over) still ends at the enumerated optimum through both interfaces.
TEST(MipRuns, BranchAndBoundWithMultistartAtTheNodesReachesTheEnumeratedOptimum) {
  const ConvexMinlpCase &c = convexMinlpCaseNamed("mixed with a switch");
  const std::vector<std::pair<const char *, int>> options = {
      {"mip_method", 1}, {"ms_enable", 1}, {"ms_maxsolves", 3}, {"par_numthreads", 2}, {"outlev", 1}};
  const OlderRun o = solveOlder(c, options);
  EXPECT_EQ(o.rc, 0) << o.log;
  expectOptimum(c, o.obj, o.x, o.log);
  const ModelRun m = solveModel(c, options);
  EXPECT_EQ(m.rc, 0) << m.log;
  EXPECT_EQ(m.status, 0);
  expectOptimum(c, m.obj, m.x, m.log);
}

// With ms_deterministic 1 each solve starts from the same point whatever the thread count, so
// every solve of the run ends with the same status, objective and feasibility error for 1 and 4
// threads, and the run returns the same point.
TEST(MipRuns, DeterministicMultistartIsTheSameForOneAndFourThreads) {
  const ConvexMinlpCase &c = convexMinlpCaseNamed("mixed with a switch");
  for (int older : {1, 0}) {
    SCOPED_TRACE(older);
    std::map<unsigned, std::tuple<int, std::string, std::string>> rows[2];
    std::vector<double> x[2];
    double obj[2] = {0.0, 0.0};
    for (int t = 0; t < 2; ++t) {
      std::vector<std::pair<const char *, int>> options = {{"mip_method", 3},       {"ms_enable", 1},
                                                           {"ms_maxsolves", 8},     {"ms_deterministic", 1},
                                                           {"ms_seed", 7},          {"outlev", 2},
                                                           {"par_numthreads", t == 0 ? 1 : 4}};
      std::string log;
      if (older) {
        const OlderRun o = solveOlder(c, options);
        EXPECT_TRUE(feasibleCode(o.rc)) << o.rc << o.log;
        log = o.log;
        x[t] = o.x;
        obj[t] = o.obj;
      } else {
        const ModelRun m = solveModel(c, options);
        EXPECT_TRUE(feasibleCode(m.rc)) << m.rc << m.log;
        log = m.log;
        x[t] = m.x;
        obj[t] = m.obj;
      }
      rows[t] = multistartRows(log);
      EXPECT_EQ(rows[t].size(), 8u) << log;
    }
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(obj[0], obj[1]);
    EXPECT_EQ(x[0], x[1]);
  }
}

// The Tuner of a mixed-integer model runs the default mixed-integer option set through the
// mixed-integer entry: one table line per combination, the mixed-integer summary, and the
// enumerated optimum handed to the host.
TEST(MipRuns, TunerOfAMixedIntegerModelReachesTheEnumeratedOptimum) {
  const ConvexMinlpCase &c = convexMinlpCaseNamed("mixed with a switch");
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const ModelRun m = solveModel(c, {{"tuner", 1}, {"outlev", 2}, {"par_numthreads", threads}});
    EXPECT_EQ(m.rc, 0) << m.log;
    EXPECT_EQ(m.status, 0);
    expectOptimum(c, m.obj, m.x, m.log);
    EXPECT_NE(m.log.find("Quembra Tuner will explore up to 36 option combinations.\n"), std::string::npos) << m.log;
    EXPECT_NE(m.log.find("  Solve   Status    Objective       Relaxation    Obj. gap    #Nodes    Real Time\n"),
              std::string::npos);
    EXPECT_NE(m.log.find("The fastest locally optimal solution was found by Solve "), std::string::npos) << m.log;
    EXPECT_NE(m.log.find("    Option Name          Value      #Runs   Optimal   Feasible      ObjGap      #Nodes"),
              std::string::npos)
        << m.log;
    EXPECT_EQ(m.log.find("ERROR"), std::string::npos) << m.log;
  }
}

// The older interface's mixed-integer entry does not tune: it says so and solves once.
TEST(MipRuns, TunerOptionOfTheOlderInterfaceIsIgnoredAndTheProblemSolved) {
  const ConvexMinlpCase &c = convexMinlpCaseNamed("facility choice");
  const OlderRun o = solveOlder(c, {{"tuner", 1}, {"outlev", 2}});
  EXPECT_EQ(o.rc, 0) << o.log;
  expectOptimum(c, o.obj, o.x, o.log);
  EXPECT_NE(o.log.find("Quembra Tuner not functional for MIP models with this API; ignoring this option.\n"),
            std::string::npos)
      << o.log;
  EXPECT_EQ(o.log.find("Quembra Tuner will explore"), std::string::npos);
}

}  // namespace qbtest
