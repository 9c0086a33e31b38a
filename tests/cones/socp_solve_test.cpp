// Second-order-cone programs solved end to end through the QB_ interface: L2-norm constraints and
// quadratic constraints of cone shape, solved with native cones and through the rewrite as
// quadratic constraints, each against its analytic optimum; the identification messages and
// the error paths of L2-norm constraints.
#include <gtest/gtest.h>

#include <math.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "xquembra.h"

namespace {

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return (int)strlen(s);
}

// A model under construction and its solve.
struct Socp {
  QBX_context *kc = nullptr;
  std::string log;
  int n = 0, m = 0;
  Socp() {
    EXPECT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, capture, &log);
    QB_set_int_param_by_name(kc, "outlev", 1);
  }
  ~Socp() { QB_free(&kc); }
  int vars(int k, double lo = -1e30, double up = 1e30) {
    std::vector<int> idx(k);
    EXPECT_EQ(QB_add_vars(kc, k, idx.data()), 0);
    for (int j = 0; j < k; ++j) {
      if (lo > -1e20) QB_set_var_lobnd(kc, idx[j], lo);
      if (up < 1e20) QB_set_var_upbnd(kc, idx[j], up);
    }
    n += k;
    return idx[0];
  }
  // A constraint lo <= body <= up with the given linear terms.
  int con(const std::vector<int> &v, const std::vector<double> &a, double lo, double up) {
    int c = -1;
    EXPECT_EQ(QB_add_cons(kc, 1, &c), 0);
    if (lo > -1e20) QB_set_con_lobnd(kc, c, lo);
    if (up < 1e20) QB_set_con_upbnd(kc, c, up);
    if (!v.empty()) {
      EXPECT_EQ(QB_add_con_linear_struct_one(kc, (int64_t)v.size(), c, v.data(), a.data()), 0);
    }
    ++m;
    return c;
  }
  // ||A x + b|| added to constraint c; A as (coordinate, variable, coefficient) triplets.
  void norm(int c, int nCoords, const std::vector<int> &coord, const std::vector<int> &var,
            const std::vector<double> &coef, const std::vector<double> &b) {
    EXPECT_EQ(QB_add_con_L2norm(kc, c, nCoords, (int64_t)coord.size(), coord.data(), var.data(), coef.data(),
                                b.empty() ? nullptr : b.data()),
              0);
  }
  void quad(int c, const std::vector<int> &v1, const std::vector<int> &v2, const std::vector<double> &q) {
    EXPECT_EQ(QB_add_con_quadratic_struct_one(kc, (int64_t)q.size(), c, v1.data(), v2.data(), q.data()), 0);
  }
  void objective(const std::vector<int> &v, const std::vector<double> &a) {
    EXPECT_EQ(QB_add_obj_linear_struct(kc, (int)v.size(), v.data(), a.data()), 0);
  }
  int solve(double *obj, std::vector<double> *x = nullptr, std::vector<double> *lambda = nullptr) {
    const int rc = QB_solve(kc);
    std::vector<double> xs(n), lam(n + m);
    int status = 0;
    QB_get_solution(kc, &status, obj, xs.data(), lam.data());
    if (x != nullptr) *x = xs;
    if (lambda != nullptr) *lambda = lam;
    return rc;
  }
  // Solves, expecting rc 0 and the objective at optimum (1e-6 relative); true when solved.
  bool reaches(double optimum, std::vector<double> *x, std::vector<double> *lambda) {
    double obj = 0.0;
    const int rc = solve(&obj, x, lambda);
    EXPECT_EQ(rc, 0) << log;
    if (rc != 0) return false;
    EXPECT_NEAR(obj, optimum, 1e-6 * fmax(1.0, fabs(optimum))) << log;
    return true;
  }
};

// How a model is solved: native cones (Direct, exact Hessian), or the rewrite as quadratic rows
// (cones disabled, or the CG algorithm).
struct Mode {
  const char *name;
  int algorithm;
  int conicEnable;
};
const Mode kModes[] = {{"native", 1, -1}, {"rewrite_direct", 1, 0}, {"rewrite_cg", 2, -1}};

void useMode(Socp &s, const Mode &md) {
  QB_set_int_param_by_name(s.kc, "algorithm", md.algorithm);
  QB_set_int_param_by_name(s.kc, "bar_conic_enable", md.conicEnable);
}

// The problems with their analytic optima.
struct Problem {
  const char *name;
  double optimum;
  int cones;  // constraints the identification counts
  std::function<void(Socp &)> build;
};

// min ||A x - b|| as min t s.t. ||A x - b|| <= t; the optimum is the least-squares residual.
void robustLeastSquares(Socp &s) {
  const int x = s.vars(2), t = s.vars(1);
  s.objective({t}, {1.0});
  const int c = s.con({t}, {-1.0}, -1e30, 0.0);
  // A = [1 0; 0 1; 1 1], b = (1, 2, 4)
  s.norm(c, 3, {0, 1, 2, 2}, {x, x + 1, x, x + 1}, {1, 1, 1, 1}, {-1, -2, -4});
}
double robustLeastSquaresOptimum() {
  // normal equations [2 1; 1 2] x = (5, 6): x = (4/3, 7/3); residual (1/3, 1/3, -1/3)
  return sqrt(3.0) / 3.0;
}

// Portfolio: max mu'x s.t. sum x = 1, x >= 0, ||x|| <= 0.8 with mu = (1, 2).
void portfolio(Socp &s) {
  const int x = s.vars(2, 0.0);
  QB_set_obj_goal(s.kc, QB_OBJGOAL_MAXIMIZE);
  s.objective({x, x + 1}, {1.0, 2.0});
  s.con({x, x + 1}, {1.0, 1.0}, 1.0, 1.0);
  const int c = s.con({}, {}, -1e30, 0.8);
  s.norm(c, 2, {0, 1}, {x, x + 1}, {1, 1}, {});
}

// Smallest ball around (0,0,0), (4,0,0), (1,1,1): centre (2,0,0), radius 2 (three cones of size
// 4, in arrow form).
void enclosingBall(Socp &s) {
  const int c0 = s.vars(3), r = s.vars(1);
  s.objective({r}, {1.0});
  const double p[3][3] = {{0, 0, 0}, {4, 0, 0}, {1, 1, 1}};
  for (auto &pt : p) {
    const int c = s.con({r}, {-1.0}, -1e30, 0.0);
    s.norm(c, 3, {0, 1, 2}, {c0, c0 + 1, c0 + 2}, {1, 1, 1}, {-pt[0], -pt[1], -pt[2]});
  }
}

// Smallest disc around (0,0), (4,0), (1,1): centre (2,0), radius 2 (three cones of size 3).
void enclosingDisc(Socp &s) {
  const int c0 = s.vars(2), r = s.vars(1);
  s.objective({r}, {1.0});
  const double p[3][2] = {{0, 0}, {4, 0}, {1, 1}};
  for (auto &pt : p) {
    const int c = s.con({r}, {-1.0}, -1e30, 0.0);
    s.norm(c, 2, {0, 1}, {c0, c0 + 1}, {1, 1}, {-pt[0], -pt[1]});
  }
}

// Rotated cone from a quadratic row (terms coef·xi·xj): w^2 - 2 x y <= 0, x, y >= 0, w >= 1; min x + y = sqrt(2).
void rotatedCone(Socp &s) {
  const int x = s.vars(2, 0.0), w = s.vars(1, 1.0);
  s.objective({x, x + 1}, {1.0, 1.0});
  const int c = s.con({}, {}, -1e30, 0.0);
  s.quad(c, {w, x}, {w, x + 1}, {1.0, -2.0});
}

// Standard cone from a quadratic row: x1^2 + x2^2 - x3^2 <= 0, x3 >= 0, x1 + x2 = 2; min x3.
void quadraticCone(Socp &s) {
  const int x = s.vars(2), t = s.vars(1, 0.0);
  s.objective({t}, {1.0});
  s.con({x, x + 1}, {1.0, 1.0}, 2.0, 2.0);
  const int c = s.con({}, {}, -1e30, 0.0);
  s.quad(c, {x, x + 1, t}, {x, x + 1, t}, {1.0, 1.0, -1.0});
}

// Cones of sizes 4 and 3 coupled by one row: min t1 + t2 s.t. ||x - a|| <= t1, ||y - b|| <= t2,
// x1 + y1 = 0, a = (1, 2, 2), b = (3, 4); the optimum is |a1 + b1| = 4.
void severalCones(Socp &s) {
  const int x = s.vars(3), y = s.vars(2), t = s.vars(2);
  s.objective({t, t + 1}, {1.0, 1.0});
  s.con({x, y}, {1.0, 1.0}, 0.0, 0.0);
  const int c1 = s.con({t}, {-1.0}, -1e30, 0.0);
  s.norm(c1, 3, {0, 1, 2}, {x, x + 1, x + 2}, {1, 1, 1}, {-1, -2, -2});
  const int c2 = s.con({t + 1}, {-1.0}, -1e30, 0.0);
  s.norm(c2, 2, {0, 1}, {y, y + 1}, {1, 1}, {-3, -4});
}

const Problem kProblems[] = {
    {"robust_least_squares", robustLeastSquaresOptimum(), 1, robustLeastSquares},
    {"portfolio_risk_cone", 1.0 + (1.0 + sqrt(0.28)) / 2.0, 1, portfolio},
    {"enclosing_ball", 2.0, 3, enclosingBall},
    {"enclosing_disc", 2.0, 3, enclosingDisc},
    {"rotated_cone", sqrt(2.0), 1, rotatedCone},
    {"quadratic_cone", sqrt(2.0), 1, quadraticCone},
    {"several_cones", 4.0, 2, severalCones},
};

bool contains(const std::string &s, const char *what) { return s.find(what) != std::string::npos; }

TEST(SocpSolve, EveryProblemReachesItsOptimumNativelyAndRewritten) {
  for (const Problem &p : kProblems) {
    for (const Mode &md : kModes) {
      SCOPED_TRACE(std::string(p.name) + " / " + md.name);
      Socp s;
      useMode(s, md);
      if (md.algorithm == 2) {  // CG's default tolerances stop short of 1e-6 relative
        QB_set_double_param_by_name(s.kc, "opttol", 1e-9);
        QB_set_double_param_by_name(s.kc, "feastol", 1e-9);
      }
      p.build(s);
      double obj = 0.0;
      const int rc = s.solve(&obj);
      EXPECT_EQ(rc, 0) << s.log;
      EXPECT_NEAR(obj, p.optimum, 1e-6 * fmax(1.0, fabs(p.optimum))) << s.log;
      // The count line comes only from the Direct start with the exact Hessian.
      const bool counted = contains(s.log, "second order cone constraint");
      EXPECT_EQ(counted, md.algorithm == 1) << s.log;
      if (md.algorithm == 1) {
        char line[120];
        snprintf(line, sizeof line, "Quembra identified %d second order cone constraint%s (after the presolve).",
                 p.cones, p.cones == 1 ? "" : "s");
        EXPECT_TRUE(contains(s.log, line)) << s.log;
      }
      if (md.algorithm == 1 && md.conicEnable == 0) {
        EXPECT_TRUE(contains(s.log, "HINT: Cone constraints were identified, but option bar_conic_enable=0.\n"
                                    "      Setting bar_conic_enable=1 may improve performance."))
            << s.log;
      }
    }
  }
}

// Two quadratic cone rows x0^2 - x3^2 <= 0 and 2.588 x1^2 - x5^2 <= 0 (heads x3, x5 bounded
// below by 0 and 0.534), an equality and an inequality row (from a random model): the optimum
// 4.862077274 (cvxopt) lies on the first cone with x0 = x3 = 1.99. Kept as quadratic rows
// (the CG algorithm), the run was drawn to that cone's tip and ended "optimal" there at 5.25:
// next to the tip a huge multiplier of the squared row balances the gradient of its body while
// its head term vanishes, although the point lies outside the cone by |x0| - x3 ~ 6e-4.
// Whatever a run ends with, a claimed optimum must be the optimum, on a point in both cones.
void squaredConeTipModel(Socp &s) {
  const double lo[8] = {-1e30, -1e30, -2.8727937916395989, 0.0, -2.2470580299874463, 0.53438713157468898,
                        -0.050688647771708728, -1e30};
  for (double l : lo) s.vars(1, l);
  s.objective({0, 1, 2, 3, 4, 5, 6, 7}, {-0.73248745765762724, -1.6816028314189333, 1.1606257284937045,
                                          4.2841587320611927, 0.0030522956896904541, 4.8870797983685677,
                                          0.51296666732865892, 0.83311661823068817});
  int c = s.con({}, {}, -1e30, 0.0);
  s.quad(c, {0, 3}, {0, 3}, {1.0, -1.0});
  c = s.con({}, {}, -1e30, 0.0);
  s.quad(c, {1, 5}, {1, 5}, {2.5882347891381414, -1.0});
  s.con({7, 5, 2}, {-1.3493836113756608, -0.57891719908991401, 0.68070069751077344}, -1e30, -0.81552473218042443);
  s.con({3, 5, 2, 0}, {-1.0838077121435825, -1.871599024383849, -0.73818780776367232, -0.92903649609718908},
        -2.8868515145297078, -2.8868515145297078);
}

TEST(SocpSolve, AClaimedOptimumNextToASquaredConeTipIsTheOptimum) {
  const double optimum = 4.862077274;
  for (const Mode &md : kModes) {
    SCOPED_TRACE(md.name);
    Socp s;
    useMode(s, md);
    QB_set_int_param_by_name(s.kc, "presolve", 0);
    squaredConeTipModel(s);
    double obj = 0.0;
    std::vector<double> x;
    const int rc = s.solve(&obj, &x);
    // the Direct runs solve it; CG may stop short of it, but not with code 0
    if (md.algorithm == 1) {
      EXPECT_EQ(rc, 0) << s.log;
    }
    if (rc != 0) continue;
    EXPECT_NEAR(obj, optimum, 1e-6 * optimum) << s.log;
    EXPECT_LE(fabs(x[0]) - x[3], 1e-6);
    EXPECT_LE(sqrt(2.5882347891381414) * fabs(x[1]) - x[5], 1e-6);
  }
}

// A cone x2^2 - x0^2 <= 0 (x0 >= 0), two L2-norm rows, an inequality and an equality row in three
// variables (from a random model). The optimum lies at the cone's apex x0 = x2 = 0, where the
// equality gives x1 = 0.0245268 / 1.2260323 and the objective 7.2924264 x1 = 0.1458851 (cvxopt
// agrees to 1e-12). With native cones each cone's product s . z met the complementarity
// tolerance on its own while their sum, the duality gap, left the claimed optimum 5.7e-6 above
// the optimum. With the cone kept as a quadratic row the run crawled toward the apex and ended
// "optimal" 6e-3 above it, with x0 = 6e-4: the row's distance to its bound, x0^2 in squared
// units, passed the complementarity test though x0 itself did not. The CG algorithm, which keeps
// the cones as quadratic rows too, ended "optimal" 2.4e-6 above it: its products each met the
// complementarity tolerance, their sum did not meet opttol.
void coneApexModel(Socp &s) {
  s.vars(1, 0.0);
  s.vars(1, 0.0);
  s.vars(1, 0.0, 0.85717446294427524);
  s.objective({0, 1, 2}, {4.6972915046914476, 7.292426443912138, -0.4880823066058122});
  int c = s.con({}, {}, -1e30, 0.0);
  s.quad(c, {2, 0}, {2, 0}, {1.0, -1.0});
  c = s.con({2}, {-0.79937402907184563}, -1e30, 2.5855997057868652);
  s.norm(c, 3, {0, 0, 1, 1, 1, 2, 2, 2}, {2, 0, 1, 2, 0, 0, 1, 2},
         {-1.9372655193574668, 0.74928500001339948, 1.5225244196942933, -1.9017575718551938, -1.3073553377822562,
          1.8470713949604489, 0.90326381129373168, -1.2278565254601714},
         {-0.29690001002257183, 0.65738212860218148, 0.1284417949013521});
  c = s.con({1}, {-1.5459501295300215}, -1e30, 1.6954748650868887);
  s.norm(c, 2, {0, 0, 0, 1, 1}, {1, 2, 0, 2, 1},
         {-0.49202593346623846, -0.25996160510374944, -1.8747192940775892, 1.7020723075169442, 0.63099909962257961},
         {-0.017061195067953117, 0.35336060493122368});
  s.con({1, 2, 0}, {0.13745005130558807, -1.9885967108099418, 0.48241403137887184}, -1e30, 0.23782149930230562);
  s.con({1, 0, 2}, {1.226032281792937, -0.87377140878019821, -1.8485133931469768}, 0.02452679770466748,
        0.02452679770466748);
}

TEST(SocpSolve, AClaimedOptimumAtAConeApexIsTheOptimum) {
  const double x1 = 0.02452679770466748 / 1.226032281792937, optimum = 7.292426443912138 * x1;
  for (const Mode &md : kModes) {
    for (int presolve : {0, 1}) {
      SCOPED_TRACE(std::string(md.name) + " / presolve " + std::to_string(presolve));
      Socp s;
      useMode(s, md);
      QB_set_int_param_by_name(s.kc, "presolve", presolve);
      QB_set_int_param_by_name(s.kc, "maxit", 1000);
      coneApexModel(s);
      double obj = 0.0;
      std::vector<double> x;
      const int rc = s.solve(&obj, &x);
      // the native run solves it; the squared row may stop short of it, but not with code 0
      if (md.algorithm == 1 && md.conicEnable != 0) {
        EXPECT_EQ(rc, 0) << s.log;
      }
      if (rc != 0) continue;
      EXPECT_NEAR(obj, optimum, 1e-6 * fmax(1.0, optimum)) << s.log;
      EXPECT_LE(fabs(x[2]) - x[0], 1e-6);
    }
  }
}

// min t - 0.8 x s.t. ||(x, c)|| <= t, x in [-3, 3], t in [0, 10], the constant c an entry of the
// cone's body. On the cone t = |(x, c)| the objective's slope in x vanishes at x / t = 0.8: the
// optimum is x = 4c/3, t = 5c/3, objective 0.6 c. Rewritten as a quadratic row, the head used to
// reach 0 where the row has no gradient in the head; with the constant's linking row traded
// against the row's violation the infeasibility was stationary there and the run ended as
// locally infeasible (-200).
TEST(SocpSolve, AConeWithAConstantBodyEntryReachesItsOptimum) {
  for (const double c : {0.13124, 0.01, 0.5}) {
    for (const Mode &md : kModes) {
      SCOPED_TRACE(std::string(md.name) + " / c " + std::to_string(c));
      Socp s;
      useMode(s, md);
      const int x = s.vars(1, -3.0, 3.0), t = s.vars(1, 0.0, 10.0);
      s.objective({x, t}, {-0.8, 1.0});
      const int row = s.con({t}, {-1.0}, -1e30, 0.0);
      s.norm(row, 2, {0}, {x}, {1.0}, {0.0, c});
      double obj = 0.0;
      std::vector<double> sol;
      ASSERT_EQ(s.solve(&obj, &sol), 0) << s.log;
      EXPECT_NEAR(obj, 0.6 * c, 1e-6);
      EXPECT_NEAR(sol[x], 4.0 * c / 3.0, 1e-4);
      EXPECT_LE(hypot(sol[x], c) - sol[t], 1e-6);
    }
  }
}

// min t + sum c_k x_k s.t. ||(a_k x_k)_k|| <= t, x in [-3, 3], t in [0, 10], with one body
// variable x_f fixed at v by equal bounds (kept as a variable without presolve, and by presolve).
// Its entry is the constant r = |a_f v|; with z_k = a_k x_k and g_k = c_k / a_k for the other
// entries (|g| < 1) the rest minimises sqrt(|z|^2 + r^2) + g.z, at z = -r g / sqrt(1 - |g|^2):
// the optimum is r sqrt(1 - |g|^2) + c_f v (derived by hand; the box is not active in these
// cases). Rewritten as a quadratic row, the head used to reach 0 as with a constant entry (the
// fixed variable's entry was not taken for a constant) and the runs ended with -200.
TEST(SocpSolve, AConeWithABodyVariableFixedByItsBoundsReachesItsOptimum) {
  struct Case {
    const char *name;
    std::vector<double> a, c;
    int fixed;
    double value;
  };
  const Case cases[] = {
      {"four entries",
       {1.7663986163848975, 1.1354821954786027, 0.94630190803585124, 1.0},
       {0.64430211598169385, 0.26260940742735162, -0.79791664332030543, -0.20980526150884549},
       1,
       0.115579686883994},
      {"four entries, slope near 1",
       {0.81410954857663476, 0.6614850146125919, 1.4127104255125686, 1.4337791434312819},
       {-0.78434170650359891, 0.17109372512741283, 0.054713641748263875, -0.11134544110731759},
       1,
       0.072145652389131065},
      {"two entries, small constant", {1.0, 1.5851977700291515}, {-0.32584998994044634, 0.8603811293887097}, 1,
       0.0044818597509252989},
      {"three entries, negative value",
       {1.0, 0.70074429933710825, 1.8158318135719369},
       {-0.001565341580804791, -0.64420003407420501, -0.65245172475620294},
       1,
       -0.41645659032830995},
      {"three entries, first fixed",
       {1.2231793147635914, 1.0, 1.9010132382198497},
       {0.60554186330890769, -0.16548252659877072, 0.75712996028585955},
       0,
       0.36025611421910408},
  };
  for (const Case &cs : cases) {
    const int b = (int)cs.a.size();
    double r = fabs(cs.a[cs.fixed] * cs.value), g2 = 0.0;
    for (int k = 0; k < b; ++k)
      if (k != cs.fixed) g2 += (cs.c[k] / cs.a[k]) * (cs.c[k] / cs.a[k]);
    const double optimum = r * sqrt(1.0 - g2) + cs.c[cs.fixed] * cs.value;
    for (const Mode &md : kModes) {
      for (int presolve : {0, 1}) {
        SCOPED_TRACE(std::string(cs.name) + " / " + md.name + " / presolve " + std::to_string(presolve));
        Socp s;
        useMode(s, md);
        QB_set_int_param_by_name(s.kc, "presolve", presolve);
        const int x = s.vars(b, -3.0, 3.0), t = s.vars(1, 0.0, 10.0);
        QB_set_var_lobnd(s.kc, x + cs.fixed, cs.value);
        QB_set_var_upbnd(s.kc, x + cs.fixed, cs.value);
        std::vector<int> vars, coords;
        for (int k = 0; k < b; ++k) {
          vars.push_back(x + k);
          coords.push_back(k);
        }
        std::vector<int> objVars = vars;
        std::vector<double> objCoefs = cs.c;
        objVars.push_back(t);
        objCoefs.push_back(1.0);
        s.objective(objVars, objCoefs);
        const int row = s.con({t}, {-1.0}, -1e30, 0.0);
        s.norm(row, b, coords, vars, cs.a, {});
        double obj = 0.0;
        std::vector<double> sol;
        const int rc = s.solve(&obj, &sol);
        EXPECT_EQ(rc, 0) << s.log;
        if (rc != 0) continue;
        EXPECT_NEAR(obj, optimum, 1e-6) << s.log;
        double body = 0.0;
        for (int k = 0; k < b; ++k) body += (cs.a[k] * sol[x + k]) * (cs.a[k] * sol[x + k]);
        EXPECT_LE(sqrt(body) - sol[t], 1e-6);
        EXPECT_NEAR(sol[x + cs.fixed], cs.value, 1e-9);
      }
    }
  }
}

// Runs body on a fresh model for the active-set and SQP algorithms, with presolve off and on.
void forEachActiveSetRun(const char *name, const std::function<void(Socp &)> &body) {
  for (int algorithm : {3, 4}) {
    for (int presolve : {0, 1}) {
      SCOPED_TRACE(std::string(name) + " / algorithm " + std::to_string(algorithm) + " / presolve " +
                   std::to_string(presolve));
      Socp s;
      QB_set_int_param_by_name(s.kc, "algorithm", algorithm);
      QB_set_int_param_by_name(s.kc, "presolve", presolve);
      body(s);
    }
  }
}

// min ct t + sum c_k x_k s.t. sum a_k^2 x_k^2 - t^2 <= 0 (a quadratic row of cone shape, which
// the active-set and SQP algorithms keep in squared form), t >= 0, with one body variable x_f
// held off 0: fixed by equal bounds, or at a lower bound L > 0 that its cost c_f >= 0 keeps it
// at. Its entry is r = |a_f x_f|; with z_k = a_k x_k and g_k = c_k / (ct a_k) for the other
// entries (|g| < 1) the rest minimises sqrt(|z|^2 + r^2) + g.z, at z = -r g / sqrt(1 - |g|^2):
// the optimum is ct r sqrt(1 - |g|^2) + c_f x_f (derived by hand; the test checks that z lies
// within the bounds). The runs used to reach the cone's tip, t = 0 with x_f at its value, where
// the row's gradient in t vanishes: the row's violation r^2 is stationary there under the bound
// on x_f, and the runs ended as locally infeasible (-200). With g = 0 the optimum puts t at r,
// the least value the cone leaves it: the reported multipliers are checked there too (the host's
// stationarity with the row's multiplier, none on t's bound, which is not active).
TEST(SocpSolve, ASquaredConeRowWithABodyEntryHeldOffZeroReachesItsOptimum) {
  struct Case {
    const char *name;
    std::vector<double> a, c, lo, up;
    int held;      // the body entry held off 0
    double value;  // its variable's value at the optimum: its fixed value or its lower bound
    bool fixed;
    double ct, tUp;
    std::vector<int> var;  // the variable of each body entry (empty: entry k is variable k, t last)
  };
  const Case cases[] = {
      {"four entries, one fixed",
       {0.81410954857663476, 0.6614850146125919, 1.4127104255125686, 1.4337791434312819},
       {-0.78434170650359891, 0.17109372512741283, 0.054713641748263875, -0.11134544110731759},
       {-3, -3, -3, -3},
       {3, 3, 3, 3},
       1,
       0.072145652389131065,
       true,
       1.0,
       10.0,
       {}},
      {"two entries, one fixed",
       {1.7308853579478509, 1.7561970974435397},
       {0.29735181533722022, -0.79292147778415356},
       {-3, -3},
       {3, 3},
       1,
       0.03647777855592782,
       true,
       1.0,
       10.0,
       {}},
      {"three entries, one fixed below 0",
       {1.905902438136539, 1.0, 0.82166207464899788},
       {-0.08489617332774857, -0.89645669983311416, -0.330301492017121},
       {-3, -3, -3},
       {3, 3, 3},
       1,
       -0.031463513903369433,
       true,
       1.0,
       10.0,
       {}},
      // t is variable 1, between the body's variables
      {"three entries, one at a lower bound",
       {sqrt(1.3836080874579788), 1.0, sqrt(1.9859578474300439)},
       {3.6921932139477747, -0.69722772575064063, 1.5475223904776878},
       {0.833507752063817, -2.0770761900647754, -2.1382698577561383},
       {1e30, 1e30, 0.59638519569568538},
       0,
       0.833507752063817,
       false,
       4.2556121803044356,
       1e30,
       {3, 0, 2}},
      {"three entries, t at the least value", {1.0, 1.4, 1.2}, {0.0, 0.0, 0.5}, {-3, -3, 0.7}, {3, 3, 3}, 2, 0.7,
       false, 1.0, 10.0, {}},
  };
  for (const Case &cs : cases) {
    const int b = (int)cs.a.size();
    std::vector<int> var = cs.var;
    for (int k = (int)var.size(); k < b; ++k) var.push_back(k);
    int t = 0;  // the variable no body entry takes
    while (std::find(var.begin(), var.end(), t) != var.end()) ++t;
    const double r = fabs(cs.a[cs.held] * cs.value);
    double g2 = 0.0;
    for (int k = 0; k < b; ++k)
      if (k != cs.held) g2 += (cs.c[k] / (cs.ct * cs.a[k])) * (cs.c[k] / (cs.ct * cs.a[k]));
    ASSERT_LT(g2, 1.0);
    for (int k = 0; k < b; ++k) {
      if (k == cs.held) continue;
      const double xk = -r * (cs.c[k] / (cs.ct * cs.a[k])) / sqrt(1.0 - g2) / cs.a[k];
      ASSERT_TRUE(xk > cs.lo[k] && xk < cs.up[k]) << cs.name;
    }
    const double optimum = cs.ct * r * sqrt(1.0 - g2) + cs.c[cs.held] * cs.value;
    double gradScale = fmax(1.0, cs.ct);
    for (double ck : cs.c) gradScale = fmax(gradScale, fabs(ck));
    forEachActiveSetRun(cs.name, [&](Socp &s) {
      s.vars(b + 1);
      QB_set_var_lobnd(s.kc, t, 0.0);
      if (cs.tUp < 1e20) QB_set_var_upbnd(s.kc, t, cs.tUp);
      std::vector<int> q1 = var;
      std::vector<double> q = {}, objCoefs = cs.c;
      for (int k = 0; k < b; ++k) {
        const double lo = cs.fixed && k == cs.held ? cs.value : cs.lo[k];
        const double up = cs.fixed && k == cs.held ? cs.value : cs.up[k];
        if (lo > -1e20) QB_set_var_lobnd(s.kc, var[k], lo);
        if (up < 1e20) QB_set_var_upbnd(s.kc, var[k], up);
        q.push_back(cs.a[k] * cs.a[k]);
      }
      std::vector<int> objVars = var;
      objVars.push_back(t);
      objCoefs.push_back(cs.ct);
      s.objective(objVars, objCoefs);
      const int row = s.con({}, {}, -1e30, 0.0);
      q1.push_back(t);
      q.push_back(-1.0);
      s.quad(row, q1, q1, q);
      std::vector<double> sol, lambda;
      if (!s.reaches(optimum, &sol, &lambda)) return;
      double body = 0.0;
      for (int k = 0; k < b; ++k) {
        body += q[k] * sol[var[k]] * sol[var[k]];
        EXPECT_GE(sol[var[k]], (cs.fixed && k == cs.held ? cs.value : cs.lo[k]) - 1e-9);
        EXPECT_LE(sol[var[k]], (cs.fixed && k == cs.held ? cs.value : cs.up[k]) + 1e-9);
      }
      EXPECT_LE(sqrt(body) - sol[t], 1e-6);
      EXPECT_NEAR(sol[var[cs.held]], cs.value, 1e-7);
      // the host's stationarity: grad f + lambda_row grad row + the bound multipliers = 0
      // (to the optimality tolerance, relative to the objective's gradient), with t off its
      // bound (no multiplier there) and the row's multiplier at least 0
      const int m = 1;
      EXPECT_GE(lambda[row], 0.0);
      EXPECT_NEAR(lambda[m + t], 0.0, 1e-9) << s.log;
      EXPECT_NEAR(cs.ct - 2.0 * lambda[row] * sol[t] + lambda[m + t], 0.0, 1e-6 * gradScale);
      for (int k = 0; k < b; ++k) {
        if (k == cs.held) continue;
        EXPECT_NEAR(cs.c[k] + 2.0 * lambda[row] * q[k] * sol[var[k]] + lambda[m + var[k]], 0.0, 1e-6 * gradScale);
      }
    });
  }
}

// min ca xa + cb xb + cz z s.t. p z^2 - 2 xa xb <= 0 (a rotated cone row, kept in squared form by
// the active-set and SQP algorithms), xa in [0, aUp], xb in [0, bUp], with z held off 0: at a lower
// bound L > 0 that its cost cz >= 0 keeps it at, at an upper bound -L < 0 with cz <= 0, or fixed.
// With K = p z^2 / 2 the rest minimises ca xa + cb xb on xa xb >= K: at xa = sqrt(K cb / ca), xb =
// sqrt(K ca / cb), or with the bound that value leaves out active, at xb = bUp, xa = K / bUp (or
// the same with the roles swapped; derived by hand). The row's multiplier l is ca / (2 xb) from
// xa's stationarity (cb / (2 xa) from xb's, xa at its bound). The runs used to reach the cone's tip
// xa = xb = 0, where the row's gradient in both heads vanishes and its violation p z^2 is
// stationary under z's bound, and ended as locally infeasible (-200): with a head bounded above,
// from a start at the tip, or from a start on a head's axis that the run left for the tip. The
// reported multipliers are checked against the host's stationarity, with no multiplier on xa's
// bounds (at xa = K / bUp the run's own bound on xa is active, which is none of the host's).
TEST(SocpSolve, ARotatedConeRowWithABodyEntryHeldOffZeroReachesItsOptimum) {
  struct Case {
    const char *name;
    double p, zLo, zUp, ca, cb, cz, aUp, bUp;
    double xa0, xb0;  // the heads' start (NAN: the solver's)
  };
  const Case cases[] = {
      {"xb bounded above, at its bound", 1.162, 0.568, 1e30, 1.46, 3.12, 0.5, 1e30, 0.2, NAN, NAN},
      {"xb bounded above, off its bound", 1.162, 0.568, 3.0, 1.46, 3.12, 0.5, 1e30, 0.3, NAN, NAN},
      {"xa bounded above, at its bound", 1.162, 0.568, 1e30, 3.12, 1.46, 0.5, 0.2, 1e30, NAN, NAN},
      {"z below 0, xb at its bound", 2.0, -1e30, -0.7, 2.0, 0.5, -0.3, 1e30, 0.3, NAN, NAN},
      {"a start at the tip", 1.162, 0.568, 1e30, 1.46, 3.12, 0.5, 1e30, 1e30, 0.0, 0.0},
      {"a start at the tip, z fixed", 0.5, 1.5, 1.5, 0.3, 4.0, 0.0, 1e30, 1e30, 0.0, 0.0},
      {"a start on xb's axis", 1.162, 0.568, 1e30, 1.46, 3.12, 0.5, 1e30, 1e30, 0.0, 5.0},
  };
  for (const Case &cs : cases) {
    const double z = cs.cz >= 0.0 && cs.zLo > -1e20 ? cs.zLo : cs.zUp;
    const double K = cs.p * z * z / 2.0;
    double xa = sqrt(K * cs.cb / cs.ca), xb = sqrt(K * cs.ca / cs.cb);
    if (xb > cs.bUp) {
      xb = cs.bUp;
      xa = K / xb;
    } else if (xa > cs.aUp) {
      xa = cs.aUp;
      xb = K / xa;
    }
    ASSERT_TRUE(xa <= cs.aUp && xb <= cs.bUp) << cs.name;
    const double optimum = cs.ca * xa + cs.cb * xb + cs.cz * z;
    const double gradScale = fmax(1.0, fmax(fabs(cs.ca), fmax(fabs(cs.cb), fabs(cs.cz))));
    forEachActiveSetRun(cs.name, [&](Socp &s) {
      s.vars(3);
      const int a = 0, b = 1, iz = 2;
      QB_set_var_lobnd(s.kc, a, 0.0);
      QB_set_var_lobnd(s.kc, b, 0.0);
      if (cs.aUp < 1e20) QB_set_var_upbnd(s.kc, a, cs.aUp);
      if (cs.bUp < 1e20) QB_set_var_upbnd(s.kc, b, cs.bUp);
      if (cs.zLo > -1e20) QB_set_var_lobnd(s.kc, iz, cs.zLo);
      if (cs.zUp < 1e20) QB_set_var_upbnd(s.kc, iz, cs.zUp);
      if (!isnan(cs.xa0)) QB_set_var_primal_init_value(s.kc, a, cs.xa0);
      if (!isnan(cs.xb0)) QB_set_var_primal_init_value(s.kc, b, cs.xb0);
      s.objective({a, b, iz}, {cs.ca, cs.cb, cs.cz});
      const int row = s.con({}, {}, -1e30, 0.0);
      s.quad(row, {iz, a}, {iz, b}, {cs.p, -2.0});
      std::vector<double> sol, lambda;
      if (!s.reaches(optimum, &sol, &lambda)) return;
      EXPECT_NEAR(sol[a], xa, 1e-5);
      EXPECT_NEAR(sol[b], xb, 1e-5);
      EXPECT_NEAR(sol[iz], z, 1e-7);
      EXPECT_LE(cs.p * sol[iz] * sol[iz] - 2.0 * sol[a] * sol[b], 1e-6);
      // the host's stationarity: grad f + l grad row + the bound multipliers = 0 (to the
      // optimality tolerance, relative to the objective's gradient), the heads' active bounds
      // upper ones
      const int m = 1;
      const double l = lambda[row];
      EXPECT_NEAR(l, xa < cs.aUp ? cs.ca / (2.0 * xb) : cs.cb / (2.0 * xa), 1e-5 * gradScale);
      if (xa < cs.aUp) {
        EXPECT_NEAR(lambda[m + a], 0.0, 1e-9) << s.log;
      }
      if (xb < cs.bUp) {
        EXPECT_NEAR(lambda[m + b], 0.0, 1e-9) << s.log;
      }
      EXPECT_GE(lambda[m + a], -1e-9);
      EXPECT_GE(lambda[m + b], -1e-9);
      EXPECT_NEAR(cs.ca - 2.0 * l * sol[b] + lambda[m + a], 0.0, 1e-6 * gradScale);
      EXPECT_NEAR(cs.cb - 2.0 * l * sol[a] + lambda[m + b], 0.0, 1e-6 * gradScale);
      EXPECT_NEAR(cs.cz + 2.0 * l * cs.p * sol[iz] + lambda[m + iz], 0.0, 1e-6 * gradScale);
    });
  }
}

// The WP-style checks of one L2-norm constraint: the count line, the SOCP line and the exit text
// of a convex problem; the option soc reads back as the host set it; a second solve of the same
// model gives the same result.
TEST(SocpSolve, OneNormConstraintIsIdentifiedAndSolvesTwice) {
  Socp s;
  QB_set_int_param_by_name(s.kc, "algorithm", 1);
  QB_set_int_param_by_name(s.kc, "hessopt", 1);
  QB_set_int_param_by_name(s.kc, "soc", 1);
  robustLeastSquares(s);
  double first = 0.0, second = 0.0;
  ASSERT_EQ(s.solve(&first), 0) << s.log;
  EXPECT_TRUE(contains(s.log, "Quembra identified 1 second order cone constraint (after the presolve).")) << s.log;
  EXPECT_TRUE(contains(s.log, "The problem is identified as a SOCP.")) << s.log;
  EXPECT_TRUE(contains(s.log, "EXIT: Optimal solution found.")) << s.log;
  int soc = -5;
  QB_get_int_param_by_name(s.kc, "soc", &soc);
  EXPECT_EQ(soc, 1);
  EXPECT_NEAR(first, robustLeastSquaresOptimum(), 1e-6);
  s.log.clear();
  ASSERT_EQ(s.solve(&second), 0) << s.log;
  EXPECT_NEAR(second, first, 1e-7);
  EXPECT_TRUE(contains(s.log, "Quembra identified 1 second order cone constraint (after the presolve).")) << s.log;
}

// A run stopped by the iteration limit leaves the model as the host built it: solving again with
// a larger limit reaches the optimum, natively and rewritten, and the cone data of the first
// run is rebuilt, not stacked.
TEST(SocpSolve, SecondSolveAfterAStoppedRunReachesTheOptimum) {
  for (const Mode &md : kModes) {
    SCOPED_TRACE(md.name);
    Socp s;
    useMode(s, md);
    QB_set_int_param_by_name(s.kc, "maxit", 2);
    enclosingBall(s);
    double obj = 0.0;
    const int first = s.solve(&obj);
    EXPECT_TRUE(first == QB_RC_ITER_LIMIT_FEASIBLE || first == QB_RC_ITER_LIMIT_INFEASIBLE) << first << s.log;
    QB_set_int_param_by_name(s.kc, "maxit", 1000);
    if (md.algorithm == 2) {
      QB_set_double_param_by_name(s.kc, "opttol", 1e-9);
      QB_set_double_param_by_name(s.kc, "feastol", 1e-9);
    }
    s.log.clear();
    EXPECT_EQ(s.solve(&obj), 0) << s.log;
    EXPECT_NEAR(obj, 2.0, 2e-6) << s.log;
    if (md.algorithm == 1 && md.conicEnable != 0) {
      EXPECT_EQ(s.kc->soConeData.nCones, 3);
      EXPECT_EQ(s.kc->soConeData.nConeEntries, 12);
    }
  }
}

// A bound the host changes between two solves holds in the second one: the undo of the first
// run's cones does not write its bounds into the problem presolve built again.
TEST(SocpSolve, BoundChangedBetweenSolvesHolds) {
  Socp s;
  rotatedCone(s);
  double obj = 0.0;
  ASSERT_EQ(s.solve(&obj), 0) << s.log;
  EXPECT_NEAR(obj, sqrt(2.0), 1e-6);
  // x >= 1: y = w^2 / (2 x) = 1/2 at w = 1, the optimum is 1.5
  ASSERT_EQ(QB_set_var_lobnd(s.kc, 0, 1.0), 0);
  s.log.clear();
  ASSERT_EQ(s.solve(&obj), 0) << s.log;
  EXPECT_NEAR(obj, 1.5, 1e-6) << s.log;
}

// Running out of memory at any allocation of a conic solve, native or rewritten, returns -503
// (or, past the last allocation, the optimum) and leaves nothing behind (checked under the
// address sanitizer).
TEST(SocpSolve, OutOfMemorySweep) {
  for (const Mode &md : kModes) {
    SCOPED_TRACE(md.name);
    int k = 1;
    for (;; ++k) {
      Socp s;
      useMode(s, md);
      QB_set_int_param_by_name(s.kc, "outlev", 0);
      severalCones(s);
      setAllocFailAt(s.kc, k);
      double obj = 0.0;
      const int rc = s.solve(&obj);
      setAllocFailAt(s.kc, 0);
      ASSERT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << k << ": " << rc;
      if (rc == 0) {
        EXPECT_NEAR(obj, 4.0, 1e-5);
        break;
      }
      ASSERT_LT(k, 20000);
    }
    EXPECT_GT(k, 10);
  }
}

// The CG algorithm never identifies cones: no count line, and with debug 1 the rewrite says so.
TEST(SocpSolve, CgRewritesWithoutCounting) {
  // debug 1 writes the barrier's debug files into the working directory: a scratch one
  char dir[] = "/tmp/qb_cones_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char *old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir), 0);
  {
    Socp s;
    QB_set_int_param_by_name(s.kc, "algorithm", 2);
    QB_set_int_param_by_name(s.kc, "debug", 1);
    robustLeastSquares(s);
    double obj = 0.0;
    EXPECT_EQ(s.solve(&obj), 0) << s.log;
    EXPECT_TRUE(contains(s.log, "Reformulating conic constraints as quadratics.\n")) << s.log;
    EXPECT_FALSE(contains(s.log, "second order cone constraint")) << s.log;
    EXPECT_NEAR(obj, robustLeastSquaresOptimum(), 1e-5);
  }
  EXPECT_EQ(chdir(old), 0);
  free(old);
  std::filesystem::remove_all(dir);
}

// Three variables, five linear rows and four L2-norm rows ||A x + b|| + d'x <= e (from a random
// model), with a strongly concave quadratic objective term so that the problem is not an SOCP:
// its native-cone Direct run asks for CG and restarts with the cones rewritten. The restart
// grows the saved residual of the phase switch, which the growth used to free under the caller,
// and the copy then wrote into freed memory. The rewritten solve gives the reference (the same
// local optimum: both runs are the rewritten solve from the same start).
void coneRestartModel(Socp &s) {
  const int x = s.vars(3);
  s.objective({x, x + 1, x + 2}, {-0.33, -0.58, -0.43});
  const int v[3] = {x, x + 1, x + 2};
  // (a small convex term with the variables bounded used to stall the native run next to a
  // cone's boundary; since the cones start inside by the margin along every direction, that
  // run reaches the optimum itself)
  const std::vector<double> q(3, -1000.0);
  EXPECT_EQ(QB_add_obj_quadratic_struct(s.kc, 3, v, v, q.data()), 0);
  s.con({x}, {0.13}, -1.94, 1e30);
  s.con({x + 2}, {1.97}, -1e30, 2.33);
  s.con({x}, {-0.56}, 0.896, 0.896);
  s.con({x + 2}, {1.0}, 0.11, 1.57);
  s.con({x + 1, x + 2}, {-0.38, -1.1}, -1e30, 1.03);
  int c = s.con({x, x + 2}, {-0.3, -0.12}, -1e30, 3.19);
  s.norm(c, 2, {0, 1}, {x + 2, x + 1}, {0.82, -0.96}, {-0.08, -0.66});
  c = s.con({x}, {-0.92}, -1e30, 3.55);
  s.norm(c, 2, {0, 1}, {x + 1, x + 2}, {-1.41, 0.8}, {-1.85, 0.18});
  c = s.con({}, {}, -1e30, 5.51);
  s.norm(c, 5, {0, 1, 2, 3, 3, 3, 4}, {x, x, x, x, x + 1, x + 2, x}, {0.55, -1.41, 1.0, -0.36, 1.68, 0.82, -0.86}, {});
  c = s.con({}, {}, -1e30, 4.5);
  s.norm(c, 3, {0, 1, 2}, {x, x + 1, x + 2}, {1.0, 1.0, 1.0}, {1.6, 1.7, -0.3});
}

TEST(SocpSolve, ARestartWithTheConesRewrittenReachesTheRewrittenOptimum) {
  double reference = 0.0;
  {
    Socp s;
    QB_set_int_param_by_name(s.kc, "bar_conic_enable", 0);
    coneRestartModel(s);
    ASSERT_EQ(s.solve(&reference), 0) << s.log;
  }
  Socp s;
  coneRestartModel(s);
  double obj = 0.0;
  EXPECT_EQ(s.solve(&obj), 0) << s.log;
  EXPECT_TRUE(contains(s.log, "WARNING: CG invoked when conic_enable=yes.")) << s.log;
  EXPECT_NEAR(obj, reference, 1e-6 * (1.0 + fabs(reference)));
}

// min 0.12 x0 - 0.1 x1 - x2 s.t. ||(x0, x1)|| <= x2 is unbounded along x2. The native run goes
// out along the ray until its rounding-sized residuals at |x| ~ 1e18 read as infeasibility and
// the run ended "infeasible, no progress" (-202).
TEST(SocpSolve, AnUnboundedSocpEndsAsUnbounded) {
  for (int presolve : {1, 0}) {
    SCOPED_TRACE(presolve);
    Socp s;
    QB_set_int_param_by_name(s.kc, "presolve", presolve);
    const int x = s.vars(3);
    s.objective({x, x + 1, x + 2}, {0.12, -0.1, -1.0});
    const int c = s.con({x + 2}, {-1.0}, -1e30, 0.0);
    s.norm(c, 2, {0, 1}, {x, x + 1}, {1.0, 1.0}, {});
    double obj = 0.0;
    EXPECT_EQ(s.solve(&obj), QB_RC_UNBOUNDED_DETECTED) << s.log;
    EXPECT_LT(obj, -1e10);
  }
}

// Two quadratic cone rows x1^2 + 1.70 x3^2 + x0^2 - x2^2 <= 0 and x0^2 - x5^2 <= 0 (x0, x3 fixed,
// heads bounded below) and one linear row; x4 has a positive cost, an upper bound only and no
// row, so the problem is unbounded (the start values of the others are feasible). Taken as
// native cones, the run goes out to |x| ~ 1e15, where the rounding of the squared form
// |ubar|^2 - u0^2 of the first row (5e-5 at |x| 1.5e5, the cone form 1e-10) read as
// infeasibility and the run ended "infeasible" (-202).
TEST(SocpSolve, AFarIterateOfAnUnboundedSocpIsNotInfeasibleByItsSquaredConeRows) {
  Socp s;
  QB_set_int_param_by_name(s.kc, "algorithm", 1);
  QB_set_int_param_by_name(s.kc, "presolve", 0);
  const double lo[6] = {1.4629691409996859, -1e30, 0.66613428211215897, -0.19267071760173859, -1e30, 0.0};
  const double up[6] = {1.4629691409996859, 2.0801675225140004, 1e30, -0.19267071760173859, 1.5522744414167691,
                        1e30};
  for (int j = 0; j < 6; ++j) s.vars(1, lo[j], up[j]);
  s.objective({0, 1, 2, 3, 4, 5}, {0.47675194176192087, 1.0154107558166905, 0.1339680665867658, 0.73797278468734506,
                                   0.82499026735427039, 0.39662378349269073});
  int c = s.con({}, {}, -1e30, 0.0);
  s.quad(c, {1, 3, 0, 2}, {1, 3, 0, 2}, {1.0, 1.7016351098630074, 1.0, -1.0});
  c = s.con({}, {}, -1e30, 0.0);
  s.quad(c, {0, 5}, {0, 5}, {1.0, -1.0});
  s.con({0, 3}, {-0.49814716040018414, 0.83559657327605441}, -2.0656282318941681, 1e30);
  double obj = 0.0;
  std::vector<double> x;
  const int rc = s.solve(&obj, &x);
  EXPECT_FALSE(rc <= -200 && rc > QB_RC_UNBOUNDED_DETECTED) << s.log;
  EXPECT_NE(rc, QB_RC_ITER_LIMIT_INFEASIBLE) << s.log;
  EXPECT_LT(obj, -1e10) << s.log;
  // the returned point lies in both cones (in the cones' form, relative to their entries)
  const double body = sqrt(x[1] * x[1] + 1.7016351098630074 * x[3] * x[3] + x[0] * x[0]);
  EXPECT_LE(body - x[2], 1e-9 * fmax(1.0, x[2]));
  EXPECT_LE(fabs(x[0]) - x[5], 1e-9 * fmax(1.0, x[5]));
}

// ||x|| <= -1 without linear terms: -204 with the two-line message, natively and rewritten. It is
// the solve's status, not a refused model: the results can be read and, with the bound raised
// to 1, min x0 subject to ||x|| <= 1 solves to -1 at (-1, 0).
TEST(SocpSolve, NegativeInducedUpperBoundIsInfeasible) {
  for (const Mode &md : kModes) {
    SCOPED_TRACE(md.name);
    Socp s;
    useMode(s, md);
    const int x = s.vars(2);
    s.objective({x}, {1.0});
    const int c = s.con({}, {}, -1e30, -1.0);
    s.norm(c, 2, {0, 1}, {x, x + 1}, {1, 1}, {});
    double obj = 0.0;
    EXPECT_EQ(s.solve(&obj), QB_RC_INFEAS_CON_BOUNDS) << s.log;
    EXPECT_TRUE(contains(s.log, "ERROR: Constraint c[0] contains an L2 norm term with\n"
                                "       a negative induced upper bound.\n"))
        << s.log;
    EXPECT_TRUE(contains(s.log, "EXIT: Problem determined to be infeasible with respect to constraint bounds."))
        << s.log;
    double point[2] = {0.0, 0.0};
    EXPECT_EQ(QB_get_var_primal_values_all(s.kc, point), 0);
    ASSERT_EQ(QB_set_con_upbnd(s.kc, c, 1.0), 0);
    std::vector<double> sol;
    ASSERT_EQ(s.solve(&obj, &sol), 0) << s.log;
    EXPECT_NEAR(obj, -1.0, 1e-6);
    EXPECT_NEAR(sol[0], -1.0, 1e-4);
    EXPECT_NEAR(sol[1], 0.0, 1e-2);
  }
}

// A linear term on the constraint lifts the error whatever the induced bound: ||x|| <= -1 + y
// with min y has the optimum 1.
TEST(SocpSolve, LinearTermLiftsTheNegativeBoundError) {
  for (const Mode &md : kModes) {
    SCOPED_TRACE(md.name);
    Socp s;
    useMode(s, md);
    QB_set_double_param_by_name(s.kc, "opttol", 1e-9);
    QB_set_double_param_by_name(s.kc, "feastol", 1e-9);
    const int x = s.vars(2), y = s.vars(1);
    s.objective({y}, {1.0});
    const int c = s.con({y}, {-1.0}, -1e30, -1.0);
    s.norm(c, 2, {0, 1}, {x, x + 1}, {1, 1}, {});
    double obj = 0.0;
    EXPECT_EQ(s.solve(&obj), 0) << s.log;
    EXPECT_NEAR(obj, 1.0, 1e-6);
  }
}

// Two L2-norm terms on one constraint cannot be built through QB_add_con_L2norm; a model whose
// second term is moved onto the first term's constraint gives -507 without an ERROR line,
// natively and rewritten.
TEST(SocpSolve, TwoNormTermsOnOneConstraintAreRefused) {
  for (const Mode &md : kModes) {
    SCOPED_TRACE(md.name);
    Socp s;
    useMode(s, md);
    const int x = s.vars(2), t = s.vars(1);
    s.objective({t}, {1.0});
    const int c0 = s.con({t}, {-1.0}, -1e30, 0.0);
    const int c1 = s.con({t}, {-1.0}, -1e30, 0.0);
    s.norm(c0, 1, {0}, {x}, {1}, {});
    s.norm(c1, 1, {0}, {x + 1}, {1}, {});
    s.kc->model->L2normCons[1]->indexCon = c0;
    double obj = 0.0;
    EXPECT_EQ(s.solve(&obj), QB_RC_INVALID_CON_DATA) << s.log;
    EXPECT_FALSE(contains(s.log, "ERROR")) << s.log;
    EXPECT_TRUE(contains(s.log, "EXIT: Fatal Error, QBX_RC = -507.  Please check the User Manual.")) << s.log;
  }
}

}  // namespace

// Random SOCPs (from a differential run against an independent conic solver) on which every
// Direct step at one iterate was rejected: with native cones no CG step can follow, and the run
// used to end there with -102 whatever its distance to the optimum. The first has a Slater point
// and an optimum with multipliers, which the run must reach (value from the other solver); the
// second has one feasible point, the apex of a cone with radius 0: it must end on that point,
// with a feasible-point code or, where the optimality measure finds the apex cone's multipliers,
// with 0. In the last an equality fixes the
// one variable at a point where a cone is active too: its multipliers are not unique, the
// barrier drove the equality's and the cone's apart along the optimal set (to 4e7 and 1e7), and
// the stationarity error stalled at rounding in them (5e-4 absolute) when the run gave up with
// -102; the least-squares multipliers of the same point meet the tolerance. The last has a
// Slater point too, but its start point (the bound of x0 moves x0 to 2 below it) puts the cone's
// map outside the cone: a start on det = mu^2 with the long body lay next to the boundary, every
// step was cut to 1e-3 or less by that cone while the multipliers ran off to 1e12, and the run
// ended with -202 (the value is the other solver's, matched by the rewrite to 4e-10).
struct DenseCone {
  std::vector<double> a;  // rows of A, n entries each
  std::vector<double> b, d;
  double e;
};
struct DenseSocp {
  const char *name;
  int murule;
  bool maximize;
  std::vector<double> c, lo, up;
  std::vector<std::vector<double>> rows;  // lo, up, then n coefficients
  std::vector<DenseCone> cones;
  double optimum;  // NAN: the point only is checked (with the code below)
  std::vector<double> onlyPoint;
  int code;  // without an optimum: -100 when the optimality error is within 100 times its
             // tolerance (see the check below), or 1 when the run may end on the point otherwise
};
// The linear rows (lo, up, then n coefficients) and the L2-norm rows ||A x + b|| + d'x <= e of a
// dense model over the variables 0..n-1.
void addDenseRows(Socp &s, const std::vector<std::vector<double>> &rows, int n) {
  for (const std::vector<double> &r : rows) {
    std::vector<int> v;
    std::vector<double> a;
    for (int j = 0; j < n; ++j) {
      if (r[2 + j] != 0.0) {
        v.push_back(j);
        a.push_back(r[2 + j]);
      }
    }
    s.con(v, a, r[0], r[1]);
  }
}
void addDenseCones(Socp &s, const std::vector<DenseCone> &cones, int n) {
  for (const DenseCone &k : cones) {
    std::vector<int> v, coord, var;
    std::vector<double> a, coef;
    for (int j = 0; j < n; ++j) {
      if (k.d[j] != 0.0) {
        v.push_back(j);
        a.push_back(k.d[j]);
      }
    }
    const int c = s.con(v, a, -1e30, k.e);
    const int rowsA = (int)k.b.size();
    for (int i = 0; i < rowsA; ++i) {
      for (int j = 0; j < n; ++j) {
        if (k.a[(size_t)i * n + j] != 0.0) {
          coord.push_back(i);
          var.push_back(j);
          coef.push_back(k.a[(size_t)i * n + j]);
        }
      }
    }
    s.norm(c, rowsA, coord, var, coef, k.b);
  }
}
std::vector<double> identity(int n) {
  std::vector<double> a((size_t)n * n, 0.0);
  for (int i = 0; i < n; ++i) a[(size_t)i * n + i] = 1.0;
  return a;
}
const DenseSocp kRejectedDirect[] = {
    {"slater_point",
     1,
     true,
     {-0.53, 0.98},
     {-1e30, 0.2},
     {1e30, 0.2},
     {{-0.05, 1.61, -0.84, 0.0}},
     {{{1.43, 0, -1.72, 0, -1.8, 0, -0.46, 0, -0.6, 0}, {-1.46, 0.79, 1.78, 1.87, -0.99}, {0.18, 0.05}, 7.2},
      {{0, -0.84, 0, 0.63}, {1.04, -1.01}, {0, 0}, 1.241708500413845},
      {{1.6, 0, -1.67, -1.28, 0, 0.6, -1.69, 0, 0, -0.3, 0, -1.46},
       {0.84, 1.03, 0.68, -0.33, 1.08, -0.27},
       {0.04, -0.69},
       4.62},
      {{0, 0.85, -1.09, 0, -1.05, 0, 0, 0.31, 0, 1.64}, {0.95, 1.2, 0.24, -1.59, 0.64}, {0, 0}, 5.24},
      {{0, -1.83, 0, -1.59, -1.32, 0, -0.28, 0, 0, 0.97}, {0, 0, 0, 0, 0}, {0, -0.43}, 2.44},
      {{1, 0, 0, 1}, {1.4, -0.2}, {0, 0}, 0.7}},
     1.05498685933169,
     {},
     0},
    {"apex_only",
     1,
     true,
     {0.45, 0.27, -0.43},
     {-1e30, -1e30, -1e30},
     {1e30, 1e30, 1e30},
     {},
     {{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {-1.5, -2.2, 1.3}, {0, 0, 0}, 0.0},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {-3.4, -2.2, 1.3}, {0, 0, 0}, 1.9}},
     NAN,
     {1.5, 2.2, -1.3},
     1},
    {"apex_only_near_tolerance",
     1,
     false,
     {-0.42, 0.92, 0.08, 0.36, -0.59, 0.88, 0.38, 0.93, 0.79, -0.4, -0.28, -0.67},
     {-1e30, 1.1, 1.4, -1e30, -1e30, 0.4, 0.5, -1.5, -1e30, -2.5, -1e30, -1e30},
     {1e30, 1.1, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30},
     {{5.29, 5.29, 0.71, -0.76, 0.0, -0.74, 0.82, 1.9, 1.0, 0.0, 1.15, 0.31, -1.81, 1.82},
      {-1e30, 0.06, 0.0, 0.0, 0.0, -0.58, 1.1, 0.99, 0.0, 0.0, 1.78, -0.64, 0.0, 0.0}},
     {{identity(12), {0.8, -1.1, -2.0, -0.9, -0.2, -2.0, -1.7, 1.5, 2.7, 2.1, 0.8, -2.2}, std::vector<double>(12), 0.0},
      {identity(12),
       {-0.8999999999999999, -1.1, -2.0, -0.9, -0.2, -2.0, -1.7, 1.5, 2.7, 2.1, 0.8, -2.2},
       std::vector<double>(12),
       1.7}},
     NAN,
     {-0.8, 1.1, 2.0, 0.9, 0.2, 2.0, 1.7, -1.5, -2.7, -2.1, -0.8, 2.2},
     QB_RC_FEAS_DUAL_NOT_MET},
    {"fixed_point_with_an_active_cone",
     0,
     false,
     {0.65},
     {-3.3},
     {0.2},
     {{-1.26, -1.26, 0.63}},
     {{{1.45, -1.09}, {0, 0}, {0}, 5.61},
      {{-1.57, 0.62, -1.8, -0.7, -0.42}, {0, 0, 0, 0, 0}, {0}, 5.58},
      {{1.95, -1.04, 1.9, -0.09}, {0.89, -1.05, -1.48, 1.55}, {0}, 6.402522940216614}},
     -1.3,
     {},
     0},
    {"start_next_to_the_cone_boundary",
     0,
     false,
     {-4.0326613838456655, 0.27995393666326851, -2.667151827497166},
     {-1e30, -1e30, -2.1181148223231752},
     {0.5074383877623625, 1e30, 1e30},
     {{-1e30, -2.3147743375889296, 0.0, 1.6331565984035894, 1.9787532633978233},
      {-0.68034113110081662, -0.68034113110081662, 1.3122947729256129, -0.25220952424696419, 0.22667494305670921}},
     {{{1.3689160176327571, 1.4336820701826887, 0.0, -1.5107231532171124, 0.49883353118120333,
        -0.99533374549232301, -0.027670409037191757, 1.5104053875613683, 0.0, -1.3569771962111274,
        0.55311551225401523, -0.30571752969412946},
       {-0.02383023299730902, 0.71583638552568685, 0.37393463315537012, 0.099086604331593886},
       {0, 0, 0},
       4.4311953354240821}},
     2.448120441569857,
     {},
     0},
};

TEST(SocpSolve, RejectedDirectStepsWithNativeConesDoNotEndASolvableRun) {
  for (const DenseSocp &p : kRejectedDirect) {
    SCOPED_TRACE(p.name);
    Socp s;
    QB_set_int_param_by_name(s.kc, "algorithm", 1);
    QB_set_int_param_by_name(s.kc, "bar_murule", p.murule);
    QB_set_int_param_by_name(s.kc, "par_numthreads", 1);
    if (p.maximize) QB_set_obj_goal(s.kc, QB_OBJGOAL_MAXIMIZE);
    const int n = (int)p.c.size();
    std::vector<int> all(n);
    for (int j = 0; j < n; ++j) {
      all[j] = s.vars(1, p.lo[j], p.up[j]);
    }
    s.objective(all, p.c);
    addDenseRows(s, p.rows, n);
    addDenseCones(s, p.cones, n);
    double obj = 0.0;
    std::vector<double> x;
    const int rc = s.solve(&obj, &x);
    if (!std::isnan(p.optimum)) {
      // The run must reach the optimum. Where a cone's multiplier runs off (to 1e8 at the first
      // model's optimum) the run may stop there on its step test with the optimality error just
      // above its tolerance (1.7e-6 with OpenBLAS's Haswell kernels): the recovered slack step of
      // that cone then misses its linear row by 1e-4 at every step, so mu stays.
      EXPECT_TRUE(rc == 0 || rc == QB_RC_FEAS_DUAL_NOT_MET || rc == QB_RC_FEAS_STEP_BELOW_XTOL) << rc << s.log;
      EXPECT_NEAR(obj, p.optimum, 1e-6 * fmax(1.0, fabs(p.optimum))) << s.log;
    } else {
      if (p.code == 1) {
        // Every vector of length up to z0 is a gradient of the apex cone's body there, so a run
        // whose optimality measure finds those multipliers ends with 0 on the point.
        EXPECT_TRUE(rc == 0 || rc == QB_RC_FEAS_DUAL_NOT_MET || rc == QB_RC_FEAS_STEP_BELOW_XTOL ||
                    rc == QB_RC_FEAS_NO_PROGRESS)
            << rc << s.log;
      } else if (p.code == QB_RC_FEAS_DUAL_NOT_MET) {
        // At the apex of a cone whose map is the identity over every variable the host's norm
        // row has every vector of length up to z0 as the gradient of its body: multipliers
        // exist there after all, and the optimality measure finds them when the apex cone's
        // multiplier takes the other cone's misfit (rc 0). A run that stops on the point first
        // does so by one of its step tests, steps below xtol (-101) or steps of rounding size
        // (-100), whichever the rounding of its last noise-sized steps meets first. Never -102.
        EXPECT_TRUE(rc == 0 || rc == QB_RC_FEAS_DUAL_NOT_MET || rc == QB_RC_FEAS_STEP_BELOW_XTOL) << rc << s.log;
      } else {
        EXPECT_EQ(rc, p.code) << s.log;
      }
      for (int j = 0; j < n; ++j) EXPECT_NEAR(x[j], p.onlyPoint[j], 1e-5) << s.log;
    }
  }
}

// Unbounded SOCPs from random models: bounds, quadratic cone rows (standard and rotated),
// L2-norm rows ||A x + b|| + d'x <= e and linear rows. The point meets every row and
// bound, and `ray` lies in the recession cone of each (bounds, rows and cones in their
// homogeneous form) with c'ray = -1: the objective falls without end along it (both checked
// below from the data). The native runs ended "infeasible, no progress" (-202). The first is
// feasible from its fourth iterate on, its objective falling to -5.7e19, and then drifts off the
// ray: at |x| ~ 1e19 the rounding of the second norm row's sums grows its residual to 1e15. The
// second goes out along the ray before it meets a feasible point, and out there its equality
// row's sum is rounding (0 against 2.26 at |x| 5e20): without a feasible point the run can say
// only that the problem is unbounded or infeasible. In the last two a variable fixed by its
// bounds lies in the body of the cone rows (kFixedBodySocps below); with presolve the runs ended
// "no progress" (-101) and at the iteration limit (-400).
struct QuadRow {
  std::vector<int> v1, v2;
  std::vector<double> q;  // the row sum q_t x_v1[t] x_v2[t] <= 0
};
// A random model: point meets its bounds and rows (for code 0, the expected result, it is the
// optimum); ray, when given, is an improving ray of it.
struct RandomSocp {
  const char *name;
  std::vector<double> c, lo, up;
  std::vector<QuadRow> quads;
  std::vector<DenseCone> cones;
  std::vector<std::vector<double>> rows;  // lo, up, then the coefficients
  std::vector<double> point, ray;
  int code;
};
const RandomSocp kUnboundedSocps[] = {
    {"feasible_then_off_the_ray",
     {0.33268535858880643, -1.5661977284594275, -1.2229588869461145, -0.12121918451928437},
     {-1e30, -1e30, 0, 0},
     {-0.8407341357379092, 1.2768002056293286, 1e30, 1e30},
     {{{0, 2}, {0, 2}, {0.9409711803541287, -1.2869463984218728}}},
     {{{0, 0, -1.5406791781983737, -0.09038032389000028, 1.2265403997000281, -1.2406042752612305, 0, 0.5889930035545272, 0, 0, 0, 0.05392028332772325}, {0.1474806085411, 0.8246207938283667, -0.5975243063512514}, {0, 0, -2.574562735287615, 0}, -0.9198354770493337}, {{0, 0, 0, -1.408352599216721, 0, 0, 0, -1.6846305355558626, -1.1845351477724102, 0.5191450832282842, 1.641427987325509, 0, -0.0864415943563075, 0, -1.2745688144759892, 1.2687766970618441}, {-0.167524127226371, -0.45823400158542205, -0.20609547674746276, 0.4037502759785223}, {0, 0, 0, -2.6991535480882827}, 1.7681382960378187}},
     {{-1e30, -1.969994203977484, 0, 0, -1.9274927705934712, 0.16466342996269123}, {-0.542051888077032, 1e30, 0.23464199386327422, 0, 0, 0.05767427552499793}},
     {-1.508738080816551, -0.20469789700032193, 1.3723055380281242, 1.8076513853524725},
     {-0.44044464791310106, -0.45845128301628313, 1.0864609510406809, 2.0029733577870066},
     QB_RC_UNBOUNDED_DETECTED},
    {"never_feasible",
     {0.2976139806065753, 0.12216808333839302, 1.194516110589068, -0.3581397635526884, 1.1383665341110172, -1.2185590733003555, 0.198953366242814, -1.8011119471450392},
     {0, -1e30, 0, 0.1514992438342869, -1e30, -0.5959623715103792, 0, -1.299404870790969},
     {1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30},
     {{{5, 3}, {5, 3}, {1.0, -2.8539135603011263}}, {{7, 5, 6}, {7, 5, 6}, {1.0, 1.7271360167965077, -1.0}}, {{4, 7, 0}, {4, 7, 2}, {1.0, 1.0, -2.0}}},
     {{{0, -0.22045562330624602, 0, 0, 0, 0, 0, -1.8222537539977464, 0.4899618392840579, 0, 0, 0, 0.1738430333033536, 0, 0.26156798713711726, 0, 0, 0, 0, 0, 0, 0, -1.3837876743519715, 0, 0, 0, 0, 0, 0, 0, -1.8873045600242078, 0}, {-0.091402481037548, -0.8219924337521476, -0.7092146772746313, -0.9294971178804736}, {0, 0, 0, -3.635572728196876, 0, 0, 0, 0}, 2.6395028084520753}, {{0, 0, 0, -1.2723961392765801, 1.6782530302130296, 0, 0, 0}, {-0.27313023016473226}, {0, 0, 0, 0, 0, 0, -0.770832073313097, 0}, 3.6126061839208083}, {{0, 0, 0.5891769120437647, 0, 0, 0, 0, 0.9934513886786234, 0, 0, 0, 0, 0, 0, 0.5076055447450005, 0, 0, 0, 0, 0, 0, 0, -0.2850415162838593, 0, 0, 0, 0, 0, 0.8976989661982451, 0, 0, 0.9751402002607956}, {-0.36248231807079967, -0.4957977940601068, 0.04222500374686211, -0.20055499957889245}, {0, 0, 0, 0, 0, 0, -0.8464816881154337, 0}, 2.1476125184481107}},
     {{0.9195558983815328, 1e30, 0, 0, 1.0981252325731, 1.5801184171025646, 0, 0, 0, 0}, {2.258868192957601, 2.258868192957601, 1.3238085607744492, 0, 0, 0.3998367029840457, 0, 0, -0.5742387941728067, -1.3939004766394487}, {2.971190570674186, 1e30, 0, 0, 0, 0, -1.9530565545400917, 1.996183293944894, 0, 0}},
     {1.5016429386570787, 0.8753881364009457, 1.1473977780813458, 0.504997479447623, -1.6878481235395038, 0.41097294506855775, 1.0232563855859031, -0.471093462074764},
     {0.6863515785358363, -1.2957713013785872, 1.0065390155056226, 1.9373799276725014, 0.3228017685324949, 1.8486157996975714, 2.662961014808836, 0.11052308151385228},
     QB_RC_UNBOUNDED_OR_INFEASIBLE},
    {"fixed_body_variable_no_progress",
     {-0.566055877229102, -0.3517070424498079, -0.17755575518953826, 0.45296248045327875, 0.1487291938249662},
     {-0.5683595407068331, 0.5805429206776636, 0, -1e30, -1e30},
     {-0.5683595407068331, 1e30, 1e30, 1e30, 1.5336254510795653},
     {{{0, 3, 4, 2}, {0, 3, 4, 2}, {1.0, 2.49418137513619, 1.0, -0.8070124192660295}}, {{3, 4, 0, 1}, {3, 4, 0, 1}, {1.0, 2.7587092087000937, 1.0, -1.2164994604973571}}},
     {},
     {},
     {-0.5683595407068331, 1.935143068925545, 1.707006300328031, 0.5165576190470351, 1.0750873587827132},
     {0.0, 1.626955037002872, 1.6364592779821079, -0.0682771525511375, -0.7147131083431485},
     QB_RC_UNBOUNDED_DETECTED},
    {"fixed_body_variable_iteration_limit",
     {-0.2757264194456542, 0.38684330062103206, -0.6087738915111066},
     {-1e30, -0.4020996339797813, 0.29812229837839466},
     {1e30, -0.4020996339797813, 1e30},
     {{{1, 0, 2}, {1, 0, 2}, {1.0, 1.0, -1.0}}},
     {},
     {{-0.9685225616909059, 1e30, -1.3814228352512252, -1.2429117515757135, 0}, {0.45687428643745154, 1e30, 0, -0.5201429419836789, 1.814458152821341}},
     {0.017120550369686516, -0.4020996339797813, 0.9937409945946488},
     {-1.2513567630563829, 0.0, 2.2094116362119007},
     QB_RC_UNBOUNDED_DETECTED},
};

// The largest violation of the problem's bounds and rows at x; homogeneous: those of the
// recession cone (finite bounds and right-hand sides zero, cones without their constants; the
// quadratic cone rows are cones already, their heads' signs kept by the bounds).
double socpViolation(const RandomSocp &p, const std::vector<double> &x, bool homogeneous) {
  const int n = (int)x.size();
  auto side = [&](double v) { return homogeneous && fabs(v) < 1e20 ? 0.0 : v; };
  double worst = 0.0;
  for (int j = 0; j < n; ++j) worst = fmax(worst, fmax(side(p.lo[j]) - x[j], x[j] - side(p.up[j])));
  for (const QuadRow &r : p.quads) {
    double v = 0.0;
    for (size_t t = 0; t < r.q.size(); ++t) v += r.q[t] * x[r.v1[t]] * x[r.v2[t]];
    worst = fmax(worst, v);
  }
  for (const DenseCone &k : p.cones) {
    double body = 0.0, lin = 0.0;
    for (size_t i = 0; i < k.b.size(); ++i) {
      double r = homogeneous ? 0.0 : k.b[i];
      for (int j = 0; j < n; ++j) r += k.a[i * n + j] * x[j];
      body += r * r;
    }
    for (int j = 0; j < n; ++j) lin += k.d[j] * x[j];
    worst = fmax(worst, sqrt(body) + lin - side(k.e));
  }
  for (const std::vector<double> &r : p.rows) {
    double v = 0.0;
    for (int j = 0; j < n; ++j) v += r[2 + j] * x[j];
    worst = fmax(worst, fmax(side(r[0]) - v, v - side(r[1])));
  }
  return worst;
}

// The model of a table entry: its variables with their bounds, the objective, the quadratic cone
// rows, the L2-norm rows and the linear rows.
void addSocpModel(Socp &s, const RandomSocp &p) {
  const int n = (int)p.c.size();
  std::vector<int> all(n);
  for (int j = 0; j < n; ++j) all[j] = s.vars(1, p.lo[j], p.up[j]);
  s.objective(all, p.c);
  for (const QuadRow &r : p.quads) s.quad(s.con({}, {}, -1e30, 0.0), r.v1, r.v2, r.q);
  addDenseCones(s, p.cones, n);
  addDenseRows(s, p.rows, n);
}

// The oracle of an unbounded table entry: its point meets every bound and row, its ray lies in
// the recession cone of each, and the objective falls along the ray (c'ray = -1).
void expectFeasiblePointAndImprovingRay(const RandomSocp &p) {
  EXPECT_LE(socpViolation(p, p.point, false), 1e-12) << p.name;
  EXPECT_LE(socpViolation(p, p.ray, true), 1e-12) << p.name;
  double cRay = 0.0;
  for (size_t j = 0; j < p.c.size(); ++j) cRay += p.c[j] * p.ray[j];
  EXPECT_NEAR(cRay, -1.0, 1e-12) << p.name;
}

TEST(SocpSolve, AnUnboundedSocpWhoseRunLeavesTheRayIsNotInfeasible) {
  for (const RandomSocp &p : kUnboundedSocps) {
    expectFeasiblePointAndImprovingRay(p);
    for (int presolve : {0, 1}) {
      SCOPED_TRACE(std::string(p.name) + " / presolve " + std::to_string(presolve));
      Socp s;
      QB_set_int_param_by_name(s.kc, "algorithm", 1);
      QB_set_int_param_by_name(s.kc, "presolve", presolve);
      QB_set_int_param_by_name(s.kc, "maxit", 1000);
      addSocpModel(s, p);
      double obj = 0.0;
      EXPECT_EQ(s.solve(&obj), p.code) << s.log;
      EXPECT_LT(obj, -1e10);
    }
  }
}

// An unbounded SOCP whose cone x2^2 + x1^2 - x0^2 <= 0 the active-set and SQP algorithms keep
// in squared form (point and improving ray checked as in the test above). The runs go out along
// the ray, where the row's terms grow with |x|^2: at |x| ~ 2e11 a violation of 3e-5 (far below
// what the LP subproblem resolves relative to those terms) was left after every LP step, whose
// predicted decrease was 0, and both algorithms ended "infeasible" (-200). The active-set run
// now goes on to the objective's range (-300); the SQP run stops at its iteration limit, but
// calls the model infeasible no more.
const RandomSocp kUnboundedSquaredConeSocps[] = {
    {"squared_cone_far_out",
     {-0.56501746894234994, 0.55817016042677781, -0.36129245412302119},
     {0.58843431629751719, -1e30, -1e30},
     {1e30, 1e30, 1e30},
     {{{2, 1, 0}, {2, 1, 0}, {1.0, 1.0, -1.0}}},
     {},
     {{0.99108913160719236, 0.99108913160719236, -0.92343497784778439, 0, 1.9448005164350186},
      {-2.1810708542086781, 1e30, 0, -1.7906536683476788, 1.2545668888082209},
      {-1e30, 0.44604534366924842, -0.7070301658086664, 0.22093851314129553, 0.057405073470959689}},
     {1.961447720991724, 1.290495138771195, 1.440949105426879},
     {1.3437919078721765, -0.018286357542206866, 0.6380625880091066},
     QB_RC_UNBOUNDED_DETECTED},
};

TEST(SocpSolve, AnUnboundedSocpInSquaredFormIsNotInfeasibleFarOutOnItsRay) {
  for (const RandomSocp &p : kUnboundedSquaredConeSocps) {
    expectFeasiblePointAndImprovingRay(p);
    forEachActiveSetRun(p.name, [&](Socp &s) {
      int algorithm = 0;
      QB_get_int_param_by_name(s.kc, "algorithm", &algorithm);
      QB_set_int_param_by_name(s.kc, "maxit", 1000);
      addSocpModel(s, p);
      double obj = 0.0;
      const int rc = s.solve(&obj);
      EXPECT_FALSE(rc <= -200 && rc >= -299) << s.log;
      if (algorithm == 3) {
        EXPECT_EQ(rc, p.code) << s.log;
      }
      EXPECT_LT(obj, -1e10) << s.log;
    });
  }
}

// Unbounded SOCPs whose L2-norm cones ||A x + b|| + d'x <= e are written as the active-set and
// SQP algorithms take cones: new variables u0 = e - d'x >= 0 and ubar = A x + b in linear rows,
// and the squared row |ubar|^2 - u0^2 <= 0 (the point and the ray are extended to the new
// variables and checked against the data as above). Out along the ray the linking rows'
// residuals are rounding of |x| and the squared rows' of |x|^2. In the first both algorithms
// ended "optimal" (0) at |x| ~ 5e9: the dual is infeasible only in the limit, and the
// multipliers' stationarity error fell below any tolerance while the objective fell on. In the
// second the runs stopped on small steps at points they took for infeasible (-201), which meet
// the model's cones to 1e-5 at |x| ~ 1e11 and better. Both now end unbounded: the point's
// direction is an improving ray that keeps the bounds, the linear rows and the cones.
const RandomSocp kUnboundedLinkedConeSocps[] = {
    {"linked_cones_optimal_far_out",
     {-1.5741055212363364, -0.2514796652790462, 0.587300752672709, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
     {-1e30, -1e30, 0.0, 0.0, -1e30, 0.0, -1e30, -1e30, -1e30, -1e30, -1e30},
     {1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30},
     {{{0, 2}, {0, 2}, {1.0, -1.0}}, {{3, 4}, {3, 4}, {-1.0, 1.0}}, {{5, 6, 7, 8, 9, 10}, {5, 6, 7, 8, 9, 10}, {-1.0, 1.0, 1.0, 1.0, 1.0, 1.0}}},
     {},
     {{0.9837882835041357, 0.9837882835041357, -1.5292814765526628, -0.05128579394410271, 0.5428825530668283, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {-0.0, -0.0, 0.0, 0.0, -0.6773399262754969, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {1.5346268940650893, 1.5346268940650893, 0.09215555683895982, -0.584227087577989, -1.9621137602089918, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {0.06245789721146364, 0.06245789721146364, 0.0, 0.0, -0.49389136721897714, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0}, {-0.0, -0.0, -1.115031362392451, 0.0, 0.11811657360721471, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0}, {-0.0, -0.0, 0.7292520958612142, 0.1081871006399324, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0}, {-0.8325506038895462, -0.8325506038895462, -1.2614555260616982, 0.19550329563777064, 0.10483661431051393, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0}, {-0.0, -0.0, 1.0617372243738799, 0.5523850917837649, 0.503568510827529, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0}, {-1e30, -2.7107926196647236, 0.0, 2.351315019271838, -1.671951858342779, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
     {1.2383656380686554, -0.11596880150172653, 1.5502613631404045, 2.0300405162015633, -1.050053917417273, 4.3945416565055115, -0.8281186013996332, -1.1977049641458952, 0.8905344086049172, -0.589740703813788, 2.031422264291487},
     {1.0448610694804834, 0.4574700101907805, 1.2936574318601528, 0.919044342403643, -0.8762458295219046, 2.7092796660801395, -0.6389262377344016, -1.0122504785408268, 0.811459478834693, -1.0929862101812968, 2.013512651816869},
     QB_RC_UNBOUNDED_DETECTED},
    {"linked_cones_infeasible_far_out",
     {-0.3684462644283091, 0.0111243592191832, -0.6854276347194795, 0.0, 0.0, 0.0, 0.0},
     {-1e30, -1e30, 0.0, 0.0, -1e30, -1e30, -1e30},
     {1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30},
     {{{0, 2}, {0, 2}, {0.2561513119213234, -1.0}}, {{3, 4, 5, 6}, {3, 4, 5, 6}, {-1.0, 1.0, 1.0, 1.0}}},
     {},
     {{2.0731967642559415, 2.0731967642559415, -2.138207390456951, -0.20660642418502634, 0.1382664122930182, 1.0, 0.0, 0.0, 0.0}, {-0.0, -0.0, -0.281621640885206, 0.0, -0.3163666432621039, 0.0, -1.0, 0.0, 0.0}, {0.29006191784442, 0.29006191784442, 0.0, 0.0, 0.6930547291301662, 0.0, 0.0, -1.0, 0.0}, {-0.0, -0.0, -0.015517457422680762, 2.3951363449297958, 0.0, 0.0, 0.0, 0.0, -1.0}, {-1e30, 1.3498110860776262, 0.48157426953157756, 0.6420756765650398, 0.00791655205004177, 0.0, 0.0, 0.0, 0.0}},
     {-0.47333875800243197, 0.1470124316062818, 1.092324604869578, 0.9404422423356413, -0.21227263087198203, 0.46697881530568125, 0.3594598321205187},
     {1.3816663612322992, -1.0449093219971728, 0.6992805944634803, 2.6417172271346354, -0.6103362021748717, 0.48463972298186897, -2.524140243204152},
     QB_RC_UNBOUNDED_DETECTED},

};

TEST(SocpSolve, AnUnboundedSocpWithLinkedSquaredConesEndsUnbounded) {
  for (const RandomSocp &p : kUnboundedLinkedConeSocps) {
    expectFeasiblePointAndImprovingRay(p);
    forEachActiveSetRun(p.name, [&](Socp &s) {
      QB_set_int_param_by_name(s.kc, "maxit", 1000);
      addSocpModel(s, p);
      double obj = 0.0;
      EXPECT_EQ(s.solve(&obj), p.code) << s.log;
      EXPECT_LT(obj, -1e6) << s.log;
    });
  }
}

// An infeasible SOCP with its certificate: row multipliers (positive on a row's lower side,
// negative on its upper side) and, for each quadratic cone row, a vector of its cone (an entry
// per term of the row, the head's first in size) such that the rows' combination plus each
// cone's vector applied to the row's entries (sqrt|q_t| x_v) vanishes for every x while the
// sides' combination is positive: every point of the cones would make that combination
// nonnegative and the rows make it positive, so no point meets both.
struct InfeasibleSocp {
  RandomSocp p;
  std::vector<double> rowMult;
  std::vector<std::vector<double>> coneDual;
};

void expectFarkasCertificate(const InfeasibleSocp &inf) {
  const RandomSocp &p = inf.p;
  const size_t n = p.c.size();
  std::vector<double> combo(n, 0.0);
  double sides = 0.0;
  ASSERT_EQ(inf.rowMult.size(), p.rows.size());
  for (size_t i = 0; i < p.rows.size(); ++i) {
    const double y = inf.rowMult[i];
    if (y == 0.0) continue;
    const double side = y > 0.0 ? p.rows[i][0] : p.rows[i][1];
    ASSERT_LT(fabs(side), 1e20) << "a multiplier on an infinite side";
    sides += y * side;
    for (size_t j = 0; j < n; ++j) combo[j] += y * p.rows[i][2 + j];
  }
  ASSERT_EQ(inf.coneDual.size(), p.quads.size());
  for (size_t k = 0; k < p.quads.size(); ++k) {
    const QuadRow &r = p.quads[k];
    const std::vector<double> &z = inf.coneDual[k];
    ASSERT_EQ(z.size(), r.q.size());
    double head = 0.0, body = 0.0;
    for (size_t t = 0; t < r.q.size(); ++t) {
      ASSERT_EQ(r.v1[t], r.v2[t]);
      combo[r.v1[t]] += z[t] * sqrt(fabs(r.q[t]));
      if (r.q[t] < 0.0)
        head += z[t];
      else
        body += z[t] * z[t];
    }
    EXPECT_GE(head, sqrt(body)) << "cone vector " << k;
  }
  for (size_t j = 0; j < n; ++j) EXPECT_NEAR(combo[j], 0.0, 1e-12) << j;
  EXPECT_GT(sides, 1e-4);
}

// An infeasible SOCP with a recession direction in the null space of its cone's map (A r = 0,
// d'r = 0, the certificate's row flat along it too) and an improving objective along it. The
// SQP runs went out along it to |x| ~ 2e11, where the rows' terms are ~1e11 and the
// infeasibility of 0.08 spreads over them as rounding: every row is met to what the LP
// resolves relative to its terms. Taken for the start of a ray, such a point made the run end
// unbounded (-300); a ray's start needs a feasible point met by the run.
const InfeasibleSocp kInfeasibleSocpsWithARecessionDirection[] = {
    {{"ray_in_the_null_space_of_a_cone_map",
      {-0.4203491053896436, 0.11612283857206972, 0.11584507191258432, -0.5902033647108038, -0.1271104271262185, 1.363295918190438, 0.556465454734423, 0.33440578649218683, 0.0, 0.0, 0.0, 0.0, 0.0},
      {-1e30, -1e30, -1e30, -1e30, -1e30, -1e30, -1e30, -1e30, 0.0, -1e30, -1e30, -1e30, -1e30},
      {1e30, 1e30, 1e30, 1e30, 1e30, 0.5523022310485426, 1e30, 0.7164949569384559, 1e30, 1e30, 1e30, 1e30, 1e30},
      {{{8, 9, 10, 11, 12}, {8, 9, 10, 11, 12}, {-1.0, 1.0, 1.0, 1.0, 1.0}}},
      {},
      {{5.322110461528024, 5.322110461528024, 0.6250033806129579, 0.0, 0.0, -1.7589060689883993, 1.1428866875160166, 0.0, -0.3154485891754606, -0.9896079651069788, 1.0, 0.0, 0.0, 0.0, 0.0}, {-1.7915492758528657, -1.7915492758528657, -0.014476682598552988, -0.3064886114085945, 1.4707655395752481, 0.0, 0.0, -1.3582052029468867, 0.015649012479361162, -0.24337402885348047, 0.0, -1.0, 0.0, 0.0, 0.0}, {-0.0, -0.0, 1.2817561820849095, 0.8401809522841834, 0.3752127648693348, -0.6636897934428784, -0.18650995827912548, -0.2287065502790698, 0.8804257501442049, 0.7037261651843427, 0.0, 0.0, -1.0, 0.0, 0.0}, {-0.0, -0.0, -1.4070290438023991, 0.0, 0.5285475439610703, -0.4454253219060444, -0.46688724027509204, 1.4593620552886597, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0}, {0.7961840036751452, 0.7961840036751452, 0.0, 0.516075510856105, -0.8156683608178147, 0.3573926293885888, 1.0228688060994153, 0.9026432346946954, -2.061221686380743, -0.6210538839220509, 0.0, 0.0, 0.0, 0.0, -1.0}, {0.7233586405919713, 0.7233586405919713, 0.9331843282402942, 0.0, -0.12802418958389336, 0.4177256931162752, 0.359555988389669, -1.0018228996945457, 0.018961612032052003, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {5.868716187329471, 1e30, 1.0557496983286851, 0.06111158225823082, -0.7749816319911879, -1.2774476536540271, 1.7957903699529485, -0.19121500443763761, -1.2765616240604514, -1.3421523757951208, 0.0, 0.0, 0.0, 0.0, 0.0}, {-1.3041622705815017, 1e30, 0.0, 0.0, 0.0, 0.5806989607158782, -0.2995270261235459, 0.0, 0.14832351707023522, -0.25293924410748003, 0.0, 0.0, 0.0, 0.0, 0.0}},
      {},
      {},
      QB_RC_INFEAS_CONVERGED},
     {-1.0, 0.09151483973230883, 0.19537267466693675, 0.48317525710446596, -0.3821373458124773, 0.0, 1.0, 0.0},
     {{1.0, 0.09151483973230883, 0.19537267466693675, 0.48317525710446596, -0.3821373458124773}}},

};

TEST(SocpSolve, AnInfeasibleSocpWithARecessionDirectionIsNotUnbounded) {
  for (const InfeasibleSocp &inf : kInfeasibleSocpsWithARecessionDirection) {
    expectFarkasCertificate(inf);
    forEachActiveSetRun(inf.p.name, [&](Socp &s) {
      QB_set_int_param_by_name(s.kc, "maxit", 1000);
      addSocpModel(s, inf.p);
      double obj = 0.0;
      const int rc = s.solve(&obj);
      // infeasible, or a limit at an infeasible point (the SQP runs' iteration limit)
      EXPECT_TRUE((rc <= -200 && rc >= -299) || (rc <= -410 && rc >= -412)) << rc << "\n" << s.log;
    });
  }
}

// Random SOCPs whose quadratic cone rows have a variable fixed by its bounds in their body.
// Presolve removes the variable, whose square becomes a constant of the row, and identification
// took no such row for a cone: the presolved problem was a QCQP, to which none of an SOCP's
// rules applied. These ended "optimal" 1.1e-6 relative above the optimum (the duality gap test
// of an SOCP did not apply), the unbounded ones above with wrong codes. In the second the cone's
// body is that constant alone. The optimum is the objective at cvxopt's point, checked here to
// meet every bound and row to 1e-10 (cvxopt's primal and dual objectives agree to 1e-10).
const RandomSocp kFixedBodySocps[] = {
    {"fixed_body_variable",
     {1.9241852482778743, 3.123958760532364, 1.034220497712244, 1.998586209371318, 0.48659927230461414},
     {0, -1.2497953172702894, -1e30, 0, -0.0006092787194540428},
     {1e30, -1.2497953172702894, 0.05205112692009023, 1e30, 1e30},
     {{{2, 4, 3}, {2, 4, 3}, {1.0, 2.502297587832385, -1.0}}, {{1, 4, 2, 0}, {1, 4, 2, 0}, {1.0, 1.0, 1.0, -0.4694974645133137}}},
     {},
     {{-2.106319947801665, 1e30, 0, 0.0398642008168375, 0.8281089302882108, 0, 0}},
     {1.8239892209827808, -1.2497953172702894, -1.6132166304882133e-11, 9.217946224536596e-12, -2.9121170482853954e-12}, {}, 0},
    {"body_of_fixed_variables_only",
     {1.7941912486338425, -0.6439974011167008, 0.10637353530152549, 0.5590548691453316, 1.5519509512333145, 1.378110356862018, -1.881384371069218},
     {-0.5717115823701961, -1.8893101858101429, -1.3954327934190913, -2.8412861197313877, -0.7929269986620734, 0, -2.8743126556955985},
     {-0.5717115823701961, -1.8893101858101429, 0.29265384239779046, 1e30, 1e30, 1e30, -1.193053999033984},
     {{{0, 5}, {0, 5}, {2.8211250532435184, -1.0}}},
     {},
     {{-1.3914775888078075, 1e30, 1.6288402437505365, 0, 0, -0.8684272493876457, 1.1666100375271933, 0, 0}, {-3.1174661475876295, 1e30, 1.9215379498732075, 0, 0, 0.9637008258077184, -0.31971037788786116, 0, 0}, {3.6372420125927634, 3.6372420125927634, 0, -0.8153000083242934, 0, 0, 0, -0.8022944475095346, -1.726048829701805}},
     {-0.5717115823701961, -1.8893101858101427, -1.3954327933671988, -2.3580011298037458, -0.792926998668366, 0.9602584987993351, -1.6611913955125408}, {}, 0},
};

// The objective at a table entry's point.
double pointObjective(const RandomSocp &p) {
  double f = 0.0;
  for (size_t j = 0; j < p.c.size(); ++j) f += p.c[j] * p.point[j];
  return f;
}

// A table entry solved in mode md with presolve on or off must reach its optimum, on a point that
// meets its bounds and rows (the quadratic ones as the host wrote them).
void expectOptimum(const RandomSocp &p, const Mode &md, int presolve) {
  EXPECT_LE(socpViolation(p, p.point, false), 1e-10) << p.name;
  const double optimum = pointObjective(p);
  SCOPED_TRACE(std::string(p.name) + " / " + md.name + " / presolve " + std::to_string(presolve));
  Socp s;
  useMode(s, md);
  QB_set_int_param_by_name(s.kc, "presolve", presolve);
  addSocpModel(s, p);
  double obj = 0.0;
  std::vector<double> x;
  EXPECT_EQ(s.solve(&obj, &x), 0) << s.log;
  if (md.algorithm == 1 && md.conicEnable != 0) {
    EXPECT_TRUE(contains(s.log, "The problem is identified as a SOCP.")) << s.log;
  }
  EXPECT_NEAR(obj, optimum, 1e-6 * fmax(1.0, fabs(optimum))) << s.log;
  EXPECT_LE(socpViolation(p, x, false), 1e-6);
}

TEST(SocpSolve, APresolvedSocpWithAFixedConeBodyVariableIsAnSocp) {
  for (const RandomSocp &p : kFixedBodySocps)
    for (int presolve : {0, 1}) expectOptimum(p, kModes[0], presolve);
}

// A random SOCP solved by the CG algorithm, which keeps its cones as quadratic rows: two L2-norm
// rows (rewritten with auxiliary blocks) and a linear row. The run ended "optimal" 4e-6 above the
// optimum: each product of a row, a bound or an auxiliary block met the complementarity
// tolerance, whose scale is the gradient's (5.4 here), while their sum, the duality gap, was no
// test of the run (so did the apex entry of kConeTipSocps below, 4.5e-6 above it). The optimum is
// the objective at cvxopt's point, checked as above (cvxopt's primal and dual objectives agree to
// 1e-10).
const RandomSocp kCgSocps[] = {
    {"two_norm_rows",
     {0.010714535319816754, 5.387477544786281, 0.27209070621881515, 1.052143482858594},
     {-1e30, 0, -1e30, -2.1469598451671184},
     {1e30, 1e30, 1e30, 1e30},
     {},
     {{{0, 0, -0.8414372316904188, 0, 0.02381510284166133, -1.2888393030368621, 0.6868058260658931, 0}, {-0.05282422482970972, -0.8213075854692193}, {0, 0, 0, 0}, 2.91754096096168}, {{0, 0, 0.28946720674356596, 0, 0, -0.3050756872024398, 0, -0.8471857180880602, 1.2503692745384827, -0.779553614269044, 0, 0}, {-0.913523061855503, -0.9073560019929747, 0.2527014910798069}, {0, -1.4914938232513781, 0, 0}, 0.6264707538210955}},
     {{-0.7003008820876131, -0.7003008820876131, -0.23539217483088892, 0, 0, 0.5400764236648374}},
     {-0.30133472068296857, -2.019102742738039e-12, 1.3096546114868437, -1.4280066367419324}, {}, 0},
};

TEST(SocpSolve, ACgRunOnTheConesAsQuadraticRowsEndsAtTheOptimum) {
  for (const RandomSocp &p : kCgSocps)
    for (int presolve : {0, 1}) expectOptimum(p, kModes[2], presolve);
}

// How far x lies outside the cone of a quadratic cone row, in the cone's form: the row is the
// body sum q x_v^2 (q > 0) and one head term q_h x_a x_b (q_h < 0; a = b for a plain cone, a
// rotated one otherwise), and with w = -q_h / 4 the cone is
// |body, sqrt(w) (x_a - x_b)| <= sqrt(w) (x_a + x_b).
double coneFormViolation(const QuadRow &r, const std::vector<double> &x) {
  double body = 0.0, w = 0.0;
  int a = -1, b = -1;
  for (size_t t = 0; t < r.q.size(); ++t) {
    if (r.q[t] > 0.0) {
      body += r.q[t] * x[r.v1[t]] * x[r.v2[t]];
    } else {
      w = -r.q[t] / 4.0;
      a = r.v1[t];
      b = r.v2[t];
    }
  }
  body += w * (x[a] - x[b]) * (x[a] - x[b]);
  return sqrt(body) - sqrt(w) * (x[a] + x[b]);
}

// Random SOCPs whose optimum lies at the tip of a quadratic cone row (x1 = x2 = 0 in the first,
// on two cones; the rotated cone's apex in the second; x1 = x2 = 0 in the third, beside two
// linear rows). Kept in squared form (cones disabled, or the CG algorithm), the row
// |ubar|^2 - u0^2 <= 0 is blind next to the tip: the runs ended "optimal" 1.5e-6 to 1e-5 outside
// the cone in its own form (|ubar| - u0 > 0) while the squared row was 1e-10 inside the bound the
// barrier relaxes it to; the SQP algorithm ended "optimal" on the third 1e-5 outside through its own
// convergence test. A claimed optimum must lie in the cones in their own form and be the
// optimum; a run that cannot get there ends with a feasible point's code, never an infeasibility
// verdict. The optimum is the objective at cvxopt's point, checked to meet every bound and row,
// the cone rows in cone form, to 1e-10 (cvxopt's primal and dual objectives agree to 1e-10).
const RandomSocp kConeTipSocps[] = {
    {"two_cone_tips",
     {2.7627292599069673, 1.7849302714123139, 1.3490658904898911},
     {0, -1e30, 0},
     {1e30, 1e30, 1e30},
     {{{1, 0}, {1, 0}, {1.0, -1.0}}, {{1, 2}, {1, 2}, {1.0, -1.0}}},
     {{{1.6237194561226733, 0.9330538116593909, -0.17591206017535965}, {-0.6214558757878568}, {0, 0, -0.8284652777247465}, 0.1722993697981844}},
     {},
     {0.27662198928753656, -3.6902570186577005e-11, 3.8144807626424634e-11}, {}, 0},
    {"rotated_cone_apex",
     {-0.59024943130356422, -0.41978773583300488, 2.0880876207030403, 0.017080864259848949, 1.4647017343886581, 0.86278233781479885},
     {-1.6058329532399254, -3.1218568494910341, 0, -1e30, -2.2916905113106445, 0},
     {1e30, 0.025261884288230174, 1e30, 1e30, 1e30, 1e30},
     {{{0, 1, 5}, {0, 1, 2}, {2.7603948211785685, 1.0, -2.0}}},
     {{{0.3578600232748812, 1.4880433439695975, 0, -0.17361768707528213, 0, 0}, {0.16050249169230768}, {0, 0, 0, 0, 0, 0}, 2.7743796025175462}},
     {{-4.6071553886172545, -3.2420530451165934, 0.65178056352876501, 0, 0, 0.84969849483303239, 0.7634795630841329, 0},
      {-1e30, 3.0341752823234538, 0.48441541909355346, 1.0439909278207602, 0, 0, -1.5666063899451839, 1.1555041120169682}},
     {-1.3392061892124803e-12, -2.9565951767525431e-12, -2.5271010370871353e-12, -3.6818492930621929, -1.9367821437635186, -7.6246337463147566e-12}, {}, 0},
    {"quadratic_cone_at_its_apex",
     {-0.784742288679201, 0.21814589203565032, 3.742247778908366},
     {0.16735990886845986, -1.246639483134097, 0},
     {0.16735990886845986, 1e30, 1e30},
     {{{1, 2}, {1, 2}, {0.6985751826021476, -2.535188359599045}}},
     {},
     {{-0.6497800066946935, 1e30, 0, -1.4323163425378769, 1.665924237309182}, {-1.2309086337306314, 0.37744816855296015, -0.3159148722505103, 1.329572938582968, -1.4571527037657437}},
     {0.16735990886845994, -2.0629136203621463e-12, -2.2871608005446974e-12}, {}, 0},
};

// A table entry solved in mode md with presolve on or off: a claimed optimum lies in the cones in
// their own form and is the optimum; any other end is a feasible point's code.
void expectConeFormOptimumOrFeasibleCode(const RandomSocp &p, const Mode &md, int presolve) {
  const double optimum = pointObjective(p);
  SCOPED_TRACE(std::string(p.name) + " / " + md.name + " / presolve " + std::to_string(presolve));
  Socp s;
  useMode(s, md);
  QB_set_int_param_by_name(s.kc, "presolve", presolve);
  QB_set_int_param_by_name(s.kc, "maxit", 1000);
  addSocpModel(s, p);
  double obj = 0.0;
  std::vector<double> x;
  const int rc = s.solve(&obj, &x);
  EXPECT_TRUE(rc == 0 || (rc <= QB_RC_FEAS_DUAL_NOT_MET && rc >= QB_RC_FEAS_OBJ_BELOW_FTOL) ||
              rc == QB_RC_ITER_LIMIT_FEASIBLE)
      << rc << s.log;
  if (rc != 0) return;
  for (const QuadRow &r : p.quads) EXPECT_LE(coneFormViolation(r, x), 1e-6);
  EXPECT_LE(socpViolation(p, x, false), 1e-6);
  EXPECT_NEAR(obj, optimum, 1e-6 * fmax(1.0, fabs(optimum))) << s.log;
}

// The table's point meets every bound and row, the cone rows in cone form, to 1e-10.
void expectPointMeetsTheModel(const RandomSocp &p) {
  EXPECT_LE(socpViolation(p, p.point, false), 1e-10) << p.name;
  for (const QuadRow &r : p.quads) EXPECT_LE(coneFormViolation(r, p.point), 1e-10) << p.name;
}

TEST(SocpSolve, AClaimedOptimumOnSquaredConeRowsLiesInTheirCones) {
  for (const RandomSocp &p : kConeTipSocps) {
    expectPointMeetsTheModel(p);
    for (const Mode &md : {kModes[1], kModes[2], Mode{"active_set", 3, -1}, Mode{"sqp", 4, -1}})
      for (int presolve : {0, 1}) expectConeFormOptimumOrFeasibleCode(p, md, presolve);
  }
}

// A random SOCP (two plain cones and a rotated one, two linear rows) whose active-set run went to
// the rotated cone's tip x0 = x1 = 0, where the squared row x5^2 - 2 x0 x1 has the gradient
// (0, 0, 2 x5): with x5 = 5e-8 a multiplier of 1e7 balanced the objective's -1.08 in x5, and the
// squared form's stationarity held to 3e-17 while the one with the multiplier in the cone's form
// was 0.67 (the cone's head x0 + x1 then carries the multiplier's part the squared form drops).
// The run ended "optimal" at 1.2978, the optimum being 1.1218, at a point 5e-8 outside the cone,
// within the feasibility tolerance. The optimum is the objective at the point cvxopt's conelp
// found for the model (random SOCP seed 237 of the cone harness; its primal and dual objectives
// agree to 1e-11), checked as above.
const RandomSocp kActiveSetConeTipSocps[] = {
    {"rotated_cone_tip_of_the_active_set",
     {0.26888311702458662, 0.093073914004653091, 1.7015131278102151, 0.18215359191153013, -0.62017088864204628, -1.0828116975591029, 2.9432005937070631},
     {0, 0, 0, -0.79668778793621331, 0.30463027777278928, -1e30, 0.22620330599365773},
     {1e30, 1e30, 1e30, -0.085338885227933259, 1e30, 1e30, 1e30},
     {{{3, 4, 2}, {3, 4, 2}, {0.31142779341465937, 2.6047196156890289, -1.0}}, {{3, 5, 6}, {3, 5, 6}, {1.0, 1.0, -1.0}}, {{5, 1}, {5, 0}, {1.0, -2.0}}},
     {},
     {{-1e30, 1.5012771861844991, 1.6074605239767004, 1.9146817850859126, 0, 0, 0, 1.9359493646150541, -0.9864009685405648},
      {-1e30, 1.1516019027451398, 1.3467192209637777, 0.46622900206121187, 0, 1.1224690940142992, 0.81039978630977405, 0, 0}},
     {0.08715171027561452, 0.2517748083860194, 0.49394837534373803, -0.08533888523568281, 0.30463027777112806, 0.20948797175448658, 0.22620330599095614}, {}, 0},
};

TEST(SocpSolve, AnActiveSetOptimumOnSquaredConeRowsIsStationaryInTheConesForm) {
  for (const RandomSocp &p : kActiveSetConeTipSocps) {
    expectPointMeetsTheModel(p);
    for (int presolve : {0, 1}) expectConeFormOptimumOrFeasibleCode(p, Mode{"active_set", 3, -1}, presolve);
  }
}
