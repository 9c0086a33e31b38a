// Barrier solves of an LP that has no feasible point and whose run stalls short of every
// infeasibility test, next to the same LP made feasible by relaxing the one row that breaks it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "xquembra.h"

namespace {

const double kInf = QB_INFINITY;

struct Column {
  double lo, up, cost, feasible;  // bounds, objective coefficient, a point that meets every row but the last
};
struct Entry {
  int col;
  double value;
};
struct Row {
  double lo, up;
  std::vector<Entry> entries;
};

// 8 variables, 20 rows. The last row asks x6 >= 0.699 while x6 is fixed at -1.25. With bar_feasible
// 0 and no presolve the barrier's infeasibility sat at 1.842 for thousands of iterations with steps
// of 5e-6, its gradient not small and its relative change 1e-4 per step, and the run ended at the
// iteration limit (-410).
const Column kColumns[] = {
    {-kInf, kInf, 5.570831263645333, 3.3234669921115483},
    {-3.25, kInf, 8.508244482068433, 1.6252507027655323},
    {-kInf, 3.5, 0.2917712451010306, 3.5},
    {-4.75, kInf, 4.970534542152078, -2.3711402444942675},
    {-kInf, 2.25, -7.831574149914039, -2.0671812642930254},
    {1.5, kInf, -0.9963316232773356, 1.5},
    {-1.25, -1.25, -6.502468606091464, -1.25},
    {-kInf, 2.0, 1.8891632831123688, 1.2628282659108874},
};
const Row kRows[] = {
    {-3.081185185324858, kInf, {{7, -1.0}, {6, 1.3317480125074717}}},
    {5.610965649114404, kInf, {{0, 1.0}, {4, 1.0}, {1, 3.0}, {6, -0.2556605623722441}}},
    {1.2519014191580897, kInf, {{3, -0.18156225077260668}, {1, -0.506950119352477}, {7, 3.5069271080906343}, {6, -1.0}, {0, 0.8267564035293615}, {4, 2.0}}},
    {-kInf, 2.5419232065944466, {{1, 1.0}, {0, -1.2135453882645009}, {3, -2.0}, {7, 3.0}, {5, -3.0}}},
    {-0.062049916192007615, 3.919462702475006, {{6, 0.23919928744176921}, {3, 3.9904930081965864}, {4, -3.6404221333958864}, {0, -1.0}, {5, 3.6646815493707}}},
    {4.550758289615079, 4.550758289615079, {{5, -1.0}, {3, 1.0}, {0, 0.047862749525125814}, {2, 2.0}, {7, 1.0}}},
    {-13.623441054098857, -10.255101366094696, {{1, -2.1670935796940913}, {2, -2.1745656523113777}, {4, 2.0}, {0, 1.0}}},
    {2.978705110669929, kInf, {{2, 3.0}, {0, 1.0}, {1, -2.0}, {6, 3.9679183578596033}, {4, 2.0}, {5, 1.0}}},
    {-4.4243346913490855, -4.18469910626983, {{6, -3.0}, {7, -2.8736655173163452}, {4, -3.0}, {1, 2.053410922565009}, {5, -1.9402222008030696}, {2, -3.1240774573911403}}},
    {-kInf, -13.719393410280498, {{2, -2.3525474262040547}, {7, 2.636779442269477}, {5, 0.01838959288743336}, {3, 3.828596395313811}}},
    {1.8495004690165482, kInf, {{4, -2.1111661344393244}, {1, -0.4774031203161102}, {5, -1.1591752354067584}}},
    {4.918210623585825, 4.918210623585825, {{6, -3.93456849886866}}},
    {-kInf, 0.4725557151997566, {{0, 1.0}, {6, 1.0}, {7, -1.267718913273645}}},
    {-3.509986134222563, kInf, {{5, -2.7375021798710004}, {1, 2.0}, {4, 0.8478173304049701}}},
    {-12.062646771983403, -8.746892352790864, {{2, -1.0}, {1, -3.0}, {6, 2.0}, {3, 1.0}, {5, 3.0}}},
    {-16.57545819297995, kInf, {{6, -1.0}, {0, -1.979196367445609}, {1, -1.0}, {5, -2.0}, {3, 3.0}, {4, -2.0}}},
    {9.947975211675523, 9.947975211675523, {{5, -0.22330754866031466}, {4, -2.0}, {3, 1.8328063812265354}, {1, 2.169938115978497}, {0, 2.0965219590140745}}},
    {-5.984729618255566, -5.984729618255566, {{6, 2.0}, {0, -2.0}, {7, 3.0}, {4, 3.0}, {5, 1.383508907409297}, {2, 1.0}}},
    {6.4692731674288115, 6.4692731674288115, {{1, 2.0}, {0, 1.1303203706541014}, {3, 3.0}, {6, -1.0}, {4, -1.0}, {7, 2.580262793181145}}},
    {0.6989499314102021, kInf, {{6, 1.0}}},
};
const int kN = sizeof kColumns / sizeof kColumns[0];
const int kM = sizeof kRows / sizeof kRows[0];

// max over the variables' box of y'Ax less min over the rows' sides of y's: negative proves the
// rows and bounds have no common point (Farkas). +inf when a needed bound or side is infinite.
double farkasGap(const std::vector<Row> &rows, const std::vector<double> &y) {
  std::vector<double> g(kN, 0.0);
  double sides = 0.0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (y[i] == 0.0) continue;
    const double side = y[i] > 0.0 ? rows[i].lo : rows[i].up;
    if (std::fabs(side) >= kInf) return kInf;
    sides += y[i] * side;
    for (const Entry &e : rows[i].entries) g[e.col] += y[i] * e.value;
  }
  double box = 0.0;
  for (int j = 0; j < kN; ++j) {
    if (g[j] == 0.0) continue;
    const double bound = g[j] > 0.0 ? kColumns[j].up : kColumns[j].lo;
    if (std::fabs(bound) >= kInf) return kInf;
    box += g[j] * bound;
  }
  return box - sides;
}

// Largest violation of the rows and bounds at x.
double violation(const std::vector<Row> &rows, const std::vector<double> &x) {
  double v = 0.0;
  for (int j = 0; j < kN; ++j) v = std::fmax(v, std::fmax(kColumns[j].lo - x[j], x[j] - kColumns[j].up));
  for (const Row &r : rows) {
    double a = 0.0;
    for (const Entry &e : r.entries) a += e.value * x[e.col];
    v = std::fmax(v, std::fmax(r.lo - a, a - r.up));
  }
  return v;
}

struct Solved {
  int rc = 0, iterations = 0;
  std::vector<double> x;
  std::string log;
};

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return static_cast<int>(std::string(s).size());
}

Solved solveBarrier(const std::vector<Row> &rows, int maxit) {
  Solved out;
  std::vector<double> c, xl, xu, rl, ru, a;
  std::vector<int> ri, ci;
  for (const Column &col : kColumns) {
    c.push_back(col.cost);
    xl.push_back(col.lo);
    xu.push_back(col.up);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    rl.push_back(rows[i].lo);
    ru.push_back(rows[i].up);
    for (const Entry &e : rows[i].entries) {
      ri.push_back(static_cast<int>(i));
      ci.push_back(e.col);
      a.push_back(e.value);
    }
  }
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_set_puts_callback(kc, capture, &out.log), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", 0), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "bar_feasible", 0), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "maxit", maxit), 0);
  EXPECT_EQ(QB_load_lp(kc, kN, c.data(), xl.data(), xu.data(), static_cast<int>(rows.size()), rl.data(), ru.data(),
                       static_cast<int64_t>(a.size()), ri.data(), ci.data(), a.data()),
            0);
  out.rc = QB_solve(kc);
  EXPECT_EQ(QB_get_number_iters(kc, &out.iterations), 0);
  out.x.assign(kN, 0.0);
  EXPECT_EQ(QB_get_var_primal_values_all(kc, out.x.data()), 0);
  QB_free(&kc);
  return out;
}

TEST(BarrierInfeasibleLp, StalledRunEndsInfeasibleWhereAFarkasVectorExists) {
  struct Case {
    const char *name;
    double lastRowLo;  // lower side of the row on x6 (fixed at -1.25)
    bool infeasible;
  };
  const Case cases[] = {
      {"x6 >= 0.699 against x6 = -1.25", kRows[kM - 1].lo, true},
      {"the same row relaxed to x6 >= -1.5", -1.5, false},
  };
  const int maxit = 300;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Row> rows(kRows, kRows + kM);
    rows[kM - 1].lo = k.lastRowLo;
    std::vector<double> feasible;
    for (const Column &col : kColumns) feasible.push_back(col.feasible);
    // The verdict each case must get, shown independently of the solver: a Farkas vector (the
    // last row alone) for the infeasible one, a point that meets every row for the other.
    std::vector<double> y(kM, 0.0);
    y[kM - 1] = 1.0;
    if (k.infeasible) {
      ASSERT_LT(farkasGap(rows, y), -1.0);
    } else {
      ASSERT_LE(violation(rows, feasible), 1e-12);
      ASSERT_GE(farkasGap(rows, y), 0.0);
    }

    const Solved s = solveBarrier(rows, maxit);
    if (k.infeasible) {
      EXPECT_EQ(s.rc, QB_RC_INFEAS_CONVERGED) << s.log;
      EXPECT_LT(s.iterations, maxit) << s.log;
      EXPECT_GT(violation(rows, s.x), 1e-3);
    } else {
      EXPECT_EQ(s.rc, 0) << s.log;
      EXPECT_LE(violation(rows, s.x), 1e-6) << s.log;
      double f = 0.0, fFeasible = 0.0;
      for (int j = 0; j < kN; ++j) {
        f += kColumns[j].cost * s.x[j];
        fFeasible += kColumns[j].cost * feasible[j];
      }
      // no higher than at a known feasible point
      EXPECT_LE(f, fFeasible + 1e-6 * (1.0 + std::fabs(fFeasible))) << s.log;
    }
  }
}

}  // namespace
