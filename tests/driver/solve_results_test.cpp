// What a host reads after QB_solve: the final errors and times through the getters (both
// interfaces), the "Final Statistics" block with the solution vectors, the CSV statistics line
// and the barrier debug files. Every figure is checked against an independent source: the
// iteration log the same solve printed, the problem's own functions at the returned point, or
// a clock around the call.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/scratch_dir.h"
#include "problem_model.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return 0;
}

// A fresh directory under the system's temporary directory, removed with everything in it.
struct TempDir : ScratchRoot {
  TempDir() : ScratchRoot("qb_results_") {}
  std::string file(const std::string &name) const { return path + "/" + name; }
};

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

double maxViolation(const TestProblem &p, const std::vector<double> &x) {
  return qbtest::maxBoundViolation(p, x.data());
}

// The iteration lines of the log: the first (iteration 0: iteration, objective, feasibility
// error) and the last full one (iteration, objective, feasibility and optimality errors).
struct LogEnds {
  bool found = false;
  double startFeas = -1, lastFeas = -1, lastOpt = -1;
};

LogEnds iterationLog(const std::string &text) {
  LogEnds e;
  bool inTable = false;
  for (const std::string &l : lines(text)) {
    if (l.rfind("  Iter      Objective", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (l.rfind("EXIT", 0) == 0) break;
    int it;
    double obj, feas, opt;
    const int k = sscanf(l.c_str(), "%d %lf %lf %lf", &it, &obj, &feas, &opt);
    if (k == 3 && it == 0) e.startFeas = feas;
    if (k == 4) {
      e.found = true;
      e.lastFeas = feas;
      e.lastOpt = opt;
    }
  }
  return e;
}

struct Finals {
  double absFeas = -1, relFeas = -1, absOpt = -1, relOpt = -1, real = -1, cpu = -1;
};

Finals readFinals(QBX_context *kc) {
  Finals f;
  EXPECT_EQ(QB_get_abs_feas_error(kc, &f.absFeas), 0);
  EXPECT_EQ(QB_get_rel_feas_error(kc, &f.relFeas), 0);
  EXPECT_EQ(QB_get_abs_opt_error(kc, &f.absOpt), 0);
  EXPECT_EQ(QB_get_rel_opt_error(kc, &f.relOpt), 0);
  EXPECT_EQ(QB_get_solve_time_real(kc, &f.real), 0);
  EXPECT_EQ(QB_get_solve_time_cpu(kc, &f.cpu), 0);
  // The older interface reads the same fields.
  EXPECT_EQ(QBX_get_abs_feas_error(kc), f.absFeas);
  EXPECT_EQ(QBX_get_rel_feas_error(kc), f.relFeas);
  EXPECT_EQ(QBX_get_abs_opt_error(kc), f.absOpt);
  EXPECT_EQ(QBX_get_rel_opt_error(kc), f.relOpt);
  return f;
}

// Two printed numbers of the same value: the printed one has `digits` significant digits.
void expectPrinted(double printed, double value, int digits, const char *what) {
  const double tol = 0.6 * pow(10.0, 1 - digits) * fabs(value) + 1e-300;
  EXPECT_NEAR(printed, value, tol) << what;
}

struct Case {
  const char *name;
  TestProblem problem;
  int algorithm;
  int presolve;
};

std::vector<Case> cases() {
  return {
      {"HS71 Direct", qbtest::hockSchittkowski("HS71"), 1, 1},
      {"HS71 CG", qbtest::hockSchittkowski("HS71"), 2, 1},
      {"HS106 Direct without presolve", qbtest::hockSchittkowski("HS106"), 1, 0},
      {"bounded quartic chain Direct", qbtest::boundedQuarticChain(40), 1, 1},
  };
}

struct HostSolve {
  QBX_context *kc = nullptr;
  std::string out;
  int rc = 0;
  double seconds = 0;  // wall-clock time around QB_solve
  std::vector<double> x, lambda;
  double obj = 0;
  int status = 0;

  HostSolve(const TestProblem &p, int algorithm, int presolve, int outlev) {
    EXPECT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", outlev), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", presolve), 0);
    EXPECT_EQ(qbtest::buildProblemModel(kc, p), 0);
  }
  void solve(const TestProblem &p) {
    const auto t0 = std::chrono::steady_clock::now();
    rc = QB_solve(kc);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    x.assign(p.n, 0.0);
    lambda.assign(p.m + p.n, 0.0);
    EXPECT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
  }
  ~HostSolve() { QB_free(&kc); }
};

// The four final errors are those the last iteration line printed and the feasibility error
// is the largest violation at the returned point; the relative feasibility error divides by
// the start point's error (at least 1). The times are positive and within the call's own
// duration, also for a second solve of the same context.
TEST(SolveResults, FinalErrorsAndTimesAreThoseOfTheSolve) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    HostSolve r(c.problem, c.algorithm, c.presolve, 3);
    r.solve(c.problem);
    ASSERT_EQ(r.rc, 0) << r.out;
    const LogEnds log = iterationLog(r.out);
    ASSERT_TRUE(log.found) << r.out;
    const Finals f = readFinals(r.kc);
    expectPrinted(log.lastFeas, f.absFeas, 4, "absolute feasibility error against the log");
    expectPrinted(log.lastOpt, f.absOpt, 4, "absolute optimality error against the log");
    EXPECT_NEAR(f.absFeas, maxViolation(c.problem, r.x), 1e-12 + 1e-9 * f.absFeas);
    EXPECT_GT(f.absOpt, 0.0);
    EXPECT_LE(f.absOpt, 1e-6 * 1e3);  // converged: below the absolute tolerance opttol_abs
    ASSERT_GE(log.startFeas, 0.0);
    expectPrinted(f.absFeas / fmax(1.0, log.startFeas), f.relFeas, 3, "relative feasibility error");
    EXPECT_LE(f.relOpt, f.absOpt);  // divided by a scale of at least 1
    EXPECT_GT(f.relOpt, 0.0);
    EXPECT_GT(f.real, 0.0);
    EXPECT_LE(f.real, r.seconds + 1e-3);
    EXPECT_GE(f.cpu, 0.0);

    // A second solve reports its own time, not the sum of both.
    r.solve(c.problem);
    const Finals g = readFinals(r.kc);
    EXPECT_GT(g.real, 0.0);
    EXPECT_LE(g.real, r.seconds + 1e-3);
  }
}

// From outlev 1 on the solve ends with the "Final Statistics" block, whose errors are the
// getters'; outlev 5 adds the solution vector, outlev 6 the constraint values with their
// multipliers and the bound multipliers beside the solution.
TEST(SolveResults, FinalStatisticsAndVectorsFollowOutlev) {
  const TestProblem p = qbtest::hockSchittkowski("HS71");
  for (int outlev : {1, 4, 5, 6}) {
    SCOPED_TRACE(outlev);
    HostSolve r(p, 1, 1, outlev);
    r.solve(p);
    ASSERT_EQ(r.rc, 0);
    const Finals f = readFinals(r.kc);
    const std::vector<std::string> ls = lines(r.out);
    std::vector<double> xs, cs, lx, lc;
    double printedFeas = -1, printedRelFeas = -1, printedOpt = -1, printedRelOpt = -1, printedObj = 0;
    bool statistics = false, solution = false, constraints = false;
    for (const std::string &l : ls) {
      if (l == "Final Statistics") statistics = true;
      if (l == "Solution Vector") solution = true;
      if (l.rfind("Constraint Vector", 0) == 0) constraints = true;
      sscanf(l.c_str(), "Final objective value               = %lf", &printedObj);
      sscanf(l.c_str(), "Final feasibility error (abs / rel) =   %lf / %lf", &printedFeas, &printedRelFeas);
      sscanf(l.c_str(), "Final optimality error  (abs / rel) =   %lf / %lf", &printedOpt, &printedRelOpt);
      int idx, li;
      double v, lam;
      if (sscanf(l.c_str(), "x[%d] = %lf,   lambda[%d] = %lf", &idx, &v, &li, &lam) == 4) {
        EXPECT_EQ(li, p.m + idx);
        xs.push_back(v);
        lx.push_back(lam);
      } else if (sscanf(l.c_str(), "x[%d] = %lf", &idx, &v) == 2) {
        xs.push_back(v);
      } else if (sscanf(l.c_str(), "c[%d] = %lf,   lambda[%d] = %lf", &idx, &v, &li, &lam) == 4) {
        EXPECT_EQ(li, idx);
        cs.push_back(v);
        lc.push_back(lam);
      }
    }
    ASSERT_TRUE(statistics) << r.out;
    expectPrinted(printedObj, r.obj, 15, "objective");
    expectPrinted(printedFeas, f.absFeas, 3, "printed feasibility error");
    expectPrinted(printedRelFeas, f.relFeas, 3, "printed relative feasibility error");
    expectPrinted(printedOpt, f.absOpt, 3, "printed optimality error");
    expectPrinted(printedRelOpt, f.relOpt, 3, "printed relative optimality error");
    EXPECT_EQ(solution, outlev >= 5);
    EXPECT_EQ(constraints, outlev >= 6);
    if (outlev >= 5) {
      ASSERT_EQ(static_cast<int>(xs.size()), p.n);
      for (int j = 0; j < p.n; ++j) expectPrinted(xs[j], r.x[j], 12, "solution entry");
    }
    if (outlev >= 6) {
      std::vector<double> c(p.m);
      p.constraints(p, r.x.data(), c.data());
      ASSERT_EQ(static_cast<int>(cs.size()), p.m);
      ASSERT_EQ(static_cast<int>(lx.size()), p.n);
      for (int i = 0; i < p.m; ++i) {
        EXPECT_NEAR(cs[i], c[i], 1e-9 * fmax(1.0, fabs(c[i])));
        expectPrinted(lc[i], r.lambda[i], 12, "constraint multiplier");
      }
      for (int j = 0; j < p.n; ++j) expectPrinted(lx[j], r.lambda[p.m + j], 12, "bound multiplier");
    }
  }
}

// Largest entry of the host's stationarity residual g + Jᵀλ_c + λ_x at the returned point and
// multipliers, from the problem's own derivatives.
double hostStationarity(const TestProblem &p, const std::vector<double> &x, const std::vector<double> &lambda) {
  std::vector<double> r(p.n), jac(p.jacRows.size());
  p.gradient(p, x.data(), r.data());
  if (p.m > 0) p.jacobian(p, x.data(), jac.data());
  for (size_t k = 0; k < jac.size(); ++k) r[p.jacCols[k]] += lambda[p.jacRows[k]] * jac[k];
  double e = 0.0;
  for (int j = 0; j < p.n; ++j) e = fmax(e, fabs(r[j] + lambda[p.m + j]));
  return e;
}

// A huge gradient at the start point scales the internal objective down (by a factor down to
// 1e-8); the optimality error that the "Final Statistics" block and the CSV line give as
// absolute is still the host's: at least the stationarity residual of the returned point and
// multipliers, never that residual times the internal factor. From HS80's own start point the
// objective is not scaled, and the printed error stays the internal one.
TEST(SolveResults, PrintedAbsoluteOptimalityErrorIsTheHostsUnderObjectiveScaling) {
  struct ScaledCase {
    const char *name;
    double x0Factor;
  } table[] = {{"HS80 from its start point", 1.0}, {"HS80 from a start with a huge gradient", -2.0}};
  for (const ScaledCase &c : table) {
    SCOPED_TRACE(c.name);
    TestProblem p = qbtest::hockSchittkowski("HS80");
    for (double &v : p.x0) v *= c.x0Factor;
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string csv = dir.file("stats.csv");
    HostSolve r(p, 1, 1, 1);
    ASSERT_EQ(QB_set_int_param_by_name(r.kc, "out_csvinfo", 1), 0);
    ASSERT_EQ(QB_set_char_param_by_name(r.kc, "out_csvname", csv.c_str()), 0);
    r.solve(p);
    ASSERT_TRUE(r.rc == 0 || r.rc == -101) << r.out;
    double printedOpt = -1, printedRelOpt = -1;
    for (const std::string &l : lines(r.out))
      sscanf(l.c_str(), "Final optimality error  (abs / rel) =   %lf / %lf", &printedOpt, &printedRelOpt);
    ASSERT_GT(printedOpt, 0.0) << r.out;
    const double stationarity = hostStationarity(p, r.x, r.lambda);
    EXPECT_GE(printedOpt, 0.5 * stationarity) << r.out;
    // The relative error is the one the termination test judged: the getter's.
    double relOpt = -1;
    ASSERT_EQ(QB_get_rel_opt_error(r.kc, &relOpt), 0);
    expectPrinted(printedRelOpt, relOpt, 3, "printed relative optimality error");
    const std::vector<std::string> rows = lines(readFile(csv));
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> head = split(rows[0], ';'), row = split(rows[1], ';');
    ASSERT_EQ(head.size(), row.size());
    for (size_t k = 0; k < head.size(); ++k)
      if (head[k] == "slv_absopt") expectPrinted(atof(row[k].c_str()), printedOpt, 3, "slv_absopt");
  }
}

// The CSV line of a solved model carries the solve's final errors, not the start point's, and
// says that the final point is feasible.
TEST(SolveResults, CsvLineCarriesTheFinalErrors) {
  const TestProblem p = qbtest::hockSchittkowski("HS71");
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string csv = dir.file("stats.csv");
  HostSolve r(p, 1, 1, 0);
  ASSERT_EQ(QB_set_int_param_by_name(r.kc, "out_csvinfo", 1), 0);
  ASSERT_EQ(QB_set_char_param_by_name(r.kc, "out_csvname", csv.c_str()), 0);
  r.solve(p);
  ASSERT_EQ(r.rc, 0);
  const Finals f = readFinals(r.kc);
  const std::vector<std::string> rows = lines(readFile(csv));
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<std::string> head = split(rows[0], ';'), row = split(rows[1], ';');
  ASSERT_EQ(head.size(), row.size());
  auto column = [&](const char *name) {
    for (size_t k = 0; k < head.size(); ++k)
      if (head[k] == name) return row[k];
    ADD_FAILURE() << "no column " << name;
    return std::string();
  };
  EXPECT_EQ(column("slv_rc"), "0");
  EXPECT_LE(maxViolation(p, r.x), 1e-6);
  EXPECT_EQ(column("slv_feas"), "1");
  expectPrinted(atof(column("slv_absfeas").c_str()), f.absFeas, 3, "slv_absfeas");
  expectPrinted(atof(column("slv_relfeas").c_str()), f.relFeas, 3, "slv_relfeas");
  expectPrinted(atof(column("slv_absopt").c_str()), f.absOpt, 3, "slv_absopt");
  expectPrinted(atof(column("slv_relopt").c_str()), f.relOpt, 3, "slv_relopt");
  EXPECT_LE(atof(column("slv_absopt").c_str()), 1e-3);
}

// With debug 1 the barrier's summary file shows the measures of each iterate: the dual
// feasibility and complementarity errors, whose larger is the optimality error the log
// printed, the complementarity products in order, the multiplier and slack extremes. The
// profile's set-up time is a part of the solve time.
TEST(SolveResults, DebugSummaryColumnsAndSetupTime) {
  const TestProblem p = qbtest::hockSchittkowski("HS71");
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  HostSolve r(p, 1, 0, 3);
  ASSERT_EQ(QB_set_int_param_by_name(r.kc, "debug", 1), 0);
  ASSERT_EQ(QB_set_char_param_by_name(r.kc, "outdir", dir.path.c_str()), 0);
  r.solve(p);
  ASSERT_EQ(r.rc, 0);
  const LogEnds log = iterationLog(r.out);
  ASSERT_TRUE(log.found);

  int iterationLines = 0;
  double lastDual = -1, lastComp = -1;
  for (const std::string &l : lines(readFile(dir.file("qdbg_summIP.log")))) {
    int it;
    char res[4];
    double obj, primal, dual, comp, minC, maxC, aveC, maxL, minLg, minS, maxS;
    const int k = sscanf(l.c_str(), "%d %3s %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf/%lf", &it, res, &obj, &primal,
                         &dual, &comp, &minC, &maxC, &aveC, &maxL, &minLg, &minS, &maxS);
    if (k != 13 || std::string(res) != "Acc") continue;
    ++iterationLines;
    EXPECT_GE(dual, 0.0);
    EXPECT_GE(comp, 0.0);
    EXPECT_LE(minC, aveC * (1 + 1e-2));
    EXPECT_LE(aveC, maxC * (1 + 1e-2));
    EXPECT_GT(maxC, 0.0);  // HS71 has inequalities and bounds: products exist
    EXPECT_GT(maxL, 0.0);
    EXPECT_GT(minS, 0.0);
    EXPECT_LE(minS, maxS * (1 + 1e-2));
    lastDual = dual;
    lastComp = comp;
  }
  EXPECT_GT(iterationLines, 0);
  expectPrinted(fmax(lastDual, lastComp), log.lastOpt, 3, "optimality error from its two parts");

  double total = -1, setup = -1;
  for (const std::string &l : lines(readFile(dir.file("qdbg_profileIP.log")))) {
    sscanf(l.c_str(), "Total solution time (real) ............ %lf", &total);
    sscanf(l.c_str(), "Setup time ............................ %lf", &setup);
  }
  ASSERT_GE(total, 0.0);
  EXPECT_GE(setup, 0.0);
  EXPECT_LE(setup, total + 1e-5);
}

}  // namespace

namespace {

// Before any solve QB_get_solution hands back what the arrays hold (the start point) but does
// not claim a solved model: its status is -515. A refused solve reports its own code as the
// status; the point and objective of the earlier solve stay as they were.
TEST(SolveResults, SolutionStatusIsTheLastSolveCallsOutcome) {
  const TestProblem p = qbtest::hockSchittkowski("HS71");
  HostSolve r(p, 1, 1, 0);
  int status = 0;
  double obj = 1.0;
  std::vector<double> x(p.n, 0.0);
  ASSERT_EQ(QB_get_solution(r.kc, &status, &obj, x.data(), nullptr), 0);
  EXPECT_EQ(status, QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(x, p.x0);

  QBX_context *older = QBX_new();
  ASSERT_NE(older, nullptr);
  status = 0;
  EXPECT_EQ(QBX_get_solution(older, &status, &obj, nullptr, nullptr), 0);
  EXPECT_EQ(status, QB_RC_CALL_OUT_OF_ORDER);
  QBX_free(&older);

  r.solve(p);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.status, 0);
  const std::vector<double> solved = r.x;
  const double solvedObj = r.obj;

  // A constant constraint outside its bounds: the next solve is refused with -204.
  int con = -1;
  ASSERT_EQ(QB_add_con(r.kc, &con), 0);
  ASSERT_EQ(QB_set_con_lobnd(r.kc, con, 1.0), 0);
  ASSERT_EQ(QB_set_con_upbnd(r.kc, con, 2.0), 0);
  ASSERT_EQ(QB_add_con_constants(r.kc, 1, &con, std::vector<double>{0.5}.data()), 0);
  const int refused = QB_solve(r.kc);
  EXPECT_EQ(refused, QB_RC_INFEAS_CON_BOUNDS);
  ASSERT_EQ(QB_get_solution(r.kc, &status, &obj, x.data(), nullptr), 0);
  EXPECT_EQ(status, refused);
  EXPECT_EQ(x, solved);
  EXPECT_EQ(obj, solvedObj);

  // A context in the error state refuses the solve with -515, and says so in the status.
  EXPECT_EQ(QB_set_var_lobnd(r.kc, p.n + 5, 0.0), QB_RC_VAR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(QB_solve(r.kc), QB_RC_CALL_OUT_OF_ORDER);
  ASSERT_EQ(QB_get_solution(r.kc, &status, &obj, x.data(), nullptr), 0);
  EXPECT_EQ(status, QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(x, solved);
}

}  // namespace
