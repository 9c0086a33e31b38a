// Presolved solves through the public interface must return a KKT certificate of the host's
// model: the point and the completed multipliers are checked against the host's bounds, rows
// and objective (stationarity, feasibility, multiplier signs), and the objective against Clp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <ClpSimplex.hpp>
#include <CoinPackedMatrix.hpp>

#include "xquembra.h"

namespace {

constexpr double kBig = QB_INFINITY;

struct HostLp {
  std::string name;
  int algorithm;
  std::vector<double> obj, xlo, xup, clo, cup;
  std::vector<std::tuple<int, int, double>> A;  // (row, column, coefficient)
  int feasible = 0;    // bar_feasible
  int redundancy = 0;  // pre_redundancylevel
  double kktTol = 1e-6;
};

double clpObjective(const HostLp &lp, int *status) {
  const int n = (int)lp.obj.size(), m = (int)lp.clo.size();
  std::vector<int> r, c;
  std::vector<double> v;
  for (const auto &e : lp.A) {
    r.push_back(std::get<0>(e));
    c.push_back(std::get<1>(e));
    v.push_back(std::get<2>(e));
  }
  CoinPackedMatrix mat(true, r.data(), c.data(), v.data(), (CoinBigIndex)v.size());
  mat.setDimensions(m, n);
  auto cl = [](std::vector<double> w) {
    for (double &x : w) x = x >= kBig ? COIN_DBL_MAX : (x <= -kBig ? -COIN_DBL_MAX : x);
    return w;
  };
  std::vector<double> a = cl(lp.xlo), b = cl(lp.xup), d = cl(lp.clo), e = cl(lp.cup);
  ClpSimplex s;
  s.messageHandler()->setLogLevel(0);
  s.loadProblem(mat, a.data(), b.data(), lp.obj.data(), d.data(), e.data());
  s.dual();
  *status = s.status();
  return s.objectiveValue();
}

// The worst violation of the host's KKT conditions (minimising: grad f + J^T lambda_c +
// lambda_b = 0, a multiplier <= 0 at an active lower side, >= 0 at an active upper side, 0 at an
// inactive one), each term relative to 1 + its size.
double hostKktError(const HostLp &lp, const std::vector<double> &x, const std::vector<double> &lam) {
  const int n = (int)lp.obj.size(), m = (int)lp.clo.size();
  std::vector<double> res(lp.obj), scale(n, 1.0), act(m, 0.0);
  for (int j = 0; j < n; ++j) scale[j] += std::fabs(lp.obj[j]);
  for (const auto &e : lp.A) {
    const int i = std::get<0>(e), j = std::get<1>(e);
    const double a = std::get<2>(e);
    act[i] += a * x[j];
    res[j] += a * lam[i];
    scale[j] += std::fabs(a * lam[i]);
  }
  double worst = 0.0;
  auto side = [&](double v, double lo, double up, double mult) {
    const double t = 1.0 + std::fabs(v);
    if (lo > -kBig) worst = std::max(worst, (lo - v) / t);
    if (up < kBig) worst = std::max(worst, (v - up) / t);
    const double u = 1.0 + std::fabs(mult);
    if (mult > 0) worst = std::max(worst, up < kBig ? mult * (up - v) / u : mult);
    if (mult < 0) worst = std::max(worst, lo > -kBig ? -mult * (v - lo) / u : -mult);
  };
  for (int i = 0; i < m; ++i) side(act[i], lp.clo[i], lp.cup[i], lam[i]);
  for (int j = 0; j < n; ++j) {
    res[j] += lam[m + j];
    scale[j] += std::fabs(lam[m + j]);
    side(x[j], lp.xlo[j], lp.xup[j], lam[m + j]);
    worst = std::max(worst, std::fabs(res[j]) / scale[j]);
  }
  return worst;
}

}  // namespace

TEST(PresolveHostKkt, PresolvedLpsReturnHostKktCertificates) {
  std::vector<HostLp> table;
  // x1 is fixed by the singleton row 0.5 x1 = 0.109; the doubleton equation -3.336 x0 + 2 x3 =
  // 0.282 then tightens x0 >= 0 (rounded to -1.7e-17) and x3 <= 0.141 through each other, and
  // x0 sits on its own upper bound 0 as well. The multiplier x0 needs there is positive (its
  // upper bound's): it must stay on x0, not move to the row through the lower side the row gave.
  table.push_back({"tightened lower side meets own upper bound",
                   1,
                   {-1.78, -1.04, -1.65, 0.45, -0.03},
                   {-1.0, -kBig, 0.0, 0.0, 0.0},
                   {0.0, kBig, kBig, 1.0, 4.0},
                   {-0.09599999999999992, -kBig, 0.109, 0.282, 2.7599400000000003},
                   {-0.09599999999999992, 0.11599999999999999, 0.109, 0.282, 2.7599400000000003},
                   {{0, 1, 1.5},
                    {0, 3, -3.0},
                    {0, 4, 1.248},
                    {1, 0, -1.851},
                    {1, 4, -3.0},
                    {2, 1, 0.5},
                    {3, 0, -3.336},
                    {3, 3, 2.0},
                    {4, 1, -1.67},
                    {4, 2, 1.5}}});
  // The equality -0.578 x0 + 1.5 x1 + x2 = 8.181 tightens x2 <= 2.415 once x1 = 5 and x0 = 3
  // are fixed by singleton rows; the inequality -2.837 x0 - 3 x2 <= -15.756 tightens x2 >= 2.415.
  // x2's multiplier is positive (its upper side's): it must go to the equality through the upper
  // side, not to the inequality through the lower side, where that row would get the wrong sign.
  table.push_back({"two rows tighten both sides of one point",
                   1,
                   {0.0, -2.77, -0.85},
                   {0.0, 1.0, 1.0},
                   {kBig, 5.0, 5.15},
                   {8.181000000000001, -kBig, -kBig, -21.43721, -kBig, 2.5, -3.0, 3.5291699999999997},
                   {8.181000000000001, -15.756, -1.7378099999999996, kBig, 12.479000000000001, 2.5, kBig,
                    3.5291699999999997},
                   {{0, 0, -0.578},
                    {0, 1, 1.5},
                    {0, 2, 1.0},
                    {1, 0, -2.837},
                    {1, 2, -3.0},
                    {2, 0, 2.008},
                    {2, 2, -3.214},
                    {3, 0, -3.0},
                    {3, 1, -2.0},
                    {3, 2, 0.026},
                    {4, 0, 2.103},
                    {4, 1, 2.0},
                    {4, 2, -2.0},
                    {5, 1, 0.5},
                    {6, 0, -1.0},
                    {7, 0, 1.5},
                    {7, 2, -0.402}}});
  // x2 is fixed at 10, so the singleton row x0 + x2 >= 10.2 gives x0 >= 10.2 - 10, which rounds
  // to 0.1999999999999993, and the singleton row x0 <= 0.2 gives the upper bound: one point up to
  // rounding, and x0 is fixed there. The objective pushes x0 up: its multiplier is positive (the
  // upper side's) and belongs to the row x0 <= 0.2, not to the lower-side row that the rounding
  // left nearer, where it would have the wrong sign.
  table.push_back({"two singleton rows meet at one point up to rounding",
                   3,
                   {-0.9, 1.0, 0.0},
                   {-kBig, 0.0, 10.0},
                   {kBig, 1.0, 10.0},
                   {10.2, -kBig},
                   {kBig, 0.2},
                   {{0, 0, 1.0}, {0, 2, 1.0}, {1, 0, 1.0}}});
  // The same rounded lower side from x0 + x2 >= 10.2 meets x0's own upper bound 0.2: the positive
  // multiplier stays on x0's bound and the row gets none.
  table.push_back({"singleton row meets the own opposite bound up to rounding",
                   1,
                   {-0.9, 1.0, 0.0},
                   {-kBig, 0.0, 10.0},
                   {0.2, 1.0, 10.0},
                   {10.2},
                   {kBig},
                   {{0, 0, 1.0}, {0, 2, 1.0}}});
  // Row 3 = 14 is twice row 2, whose range [7, 12] holds 14 / 2 at its lower end: row 2 is
  // implied, and kept, its slack has no interior (row 2 sits at 7 on every feasible point). The barrier's "get feasible" run then met its first feasible point at |x| 1.3e9,
  // where the rows' rounding pinned that slack, and stopped there at the objective 3.6e9
  // (-103). The parallel-row pass drops row 2. The barrier's point meets the rows to its relative
  // feasibility tolerance (3.8e-6 absolute), above the 1e-6 of the other cases.
  table.push_back({"ranged row parallel to an equality inside its range",
                   1,
                   {-4, 11, 8, -1, 0, -13, 7, -5, -2, 3, 16, 11, 0, -31, 0, 3, -6, 7, -36, 30, 22, 2, -15, 11, -9, 41,
                    8},
                   {-kBig, 0, 1, -kBig, 5, -kBig, 1, -kBig, -kBig, -5, -2, 0, 3, -kBig, -4, -3, -kBig, -4, -kBig,
                    -kBig, -kBig, -1, -4, 0, -kBig, -kBig, -kBig},
                   {-2, kBig, kBig, 6, 5, 8, kBig, 2, 2, kBig, kBig, kBig, kBig, 0, kBig, kBig, 2, kBig, kBig, kBig,
                    -2, kBig, 0, kBig, kBig, kBig, kBig},
                   {-43, -kBig, 7, 14, -81, -23},
                   {kBig, 20, 12, 14, kBig, kBig},
                   {{0, 19, 2}, {0, 22, -5}, {0, 24, -3}, {0, 25, 3}, {1, 16, 4}, {1, 19, -4}, {1, 22, -2}, {2, 4, 2},
                    {2, 10, 2}, {2, 13, -3}, {2, 17, 1}, {2, 18, -6}, {2, 19, 3}, {2, 26, -2}, {3, 4, 4}, {3, 10, 4},
                    {3, 13, -6}, {3, 17, 2}, {3, 18, -12}, {3, 19, 6}, {3, 26, -4}, {4, 3, 1}, {4, 5, -3}, {4, 6, 1},
                    {4, 7, -1}, {4, 20, 5}, {4, 25, 5}, {4, 26, 5}, {5, 2, 3}, {5, 3, -1}, {5, 13, -5}, {5, 16, -3},
                    {5, 19, 3}, {5, 20, 2}, {5, 25, 6}},
                   2,
                   1,
                   1e-5});
  // Surplus columns s0, s1 (cost 0) beside bounded columns m0, m1 of the same coefficient in the
  // equalities 0 and 1: m0 costs more per unit than s0 and goes to 0, s0 then leaves with its
  // row; m1 is cheaper than s1 and stays. The fixed m0's multiplier comes from its Lagrangian
  // gradient and must have the sign of its lower bound.
  for (int algorithm : {1, 3}) {
    table.push_back({"dominated column singleton beside a surplus",
                     algorithm,
                     {3, 2, 4, 0, 0, 0.5, -0.5},
                     {0, 0, 0, 0, 0, 0, 0},
                     {kBig, kBig, kBig, kBig, kBig, 2, 2},
                     {0, 0, 4, -kBig},
                     {0, 0, kBig, 3},
                     {{0, 0, 1}, {0, 1, 2}, {0, 2, 1}, {0, 3, -1}, {0, 5, -1}, {1, 0, 2}, {1, 1, 1}, {1, 2, 3},
                      {1, 4, -1}, {1, 6, -1}, {2, 0, 1}, {2, 1, 1}, {2, 2, 1}, {3, 0, 1}, {3, 2, 1}}});
    // s (cost 2 per unit of row 0) takes any amount of the row that m (cost 2.5 per unit) gives
    // up: m goes to its upper bound, where its share -2 m is least.
    table.push_back({"dominated column singleton at its upper bound",
                     algorithm,
                     {1, 3, 2, -5},
                     {0, 0, 0, 1},
                     {10, 10, kBig, 4},
                     {0, 2},
                     {0, kBig},
                     {{0, 0, 1}, {0, 1, 2}, {0, 2, 1}, {0, 3, -2}, {1, 0, 1}, {1, 1, 1}}});
    // Columns s = (1, 2) and m = t (1, 2) of the inequalities 0 and 1: s takes any amount of
    // the activity m gives up at a lower cost per unit, and m goes to the bound where its share
    // is least (0 for t = 1, its upper bound 3 for t = -1). The fixed m's multiplier comes from
    // its Lagrangian gradient and must have the sign of that bound.
    for (double t : {1.0, -1.0}) {
      table.push_back({"dominated parallel column",
                       algorithm,
                       {2, 3, 1, 2 * t},
                       {0, 0, 0, t > 0 ? 0.0 : -5.0},
                       {10, 10, kBig, t > 0 ? 5.0 : 3.0},
                       {4, -kBig},
                       {8, 20},
                       {{0, 0, 1}, {0, 1, 2}, {0, 2, 1}, {0, 3, t}, {1, 0, 1}, {1, 1, -1}, {1, 2, 2}, {1, 3, 2 * t}}});
    }
  }
  // The equality 1e8 x0 + 1e-6 x1 = 5e-7 meets its side within 1e-14 at x0 = 0, x1 = 0.49999999
  // (the lower bound row 1 gives): a forcing row by its slack, but x1's coefficient leaves it
  // room 1e-8 in that row, and row 0, 1e8 x1 >= 5e7, needs all of it. Fixing both at those
  // bounds left row 0 short by 1 and the solve ended infeasible (-202, -200); x0 = 0, x1 = 0.5
  // meets every row and is the only feasible point up to 1e-14 in x0 (optimum 3.5). The two
  // barrier variants (the active-set one now solves the model too, but gives x0's bound a
  // multiplier of 4.9e-7 of the wrong sign, with presolve off as well, which this measure
  // weighs by x0's distance 1e6 to its upper bound).
  for (int algorithm : {1, 2})
    table.push_back({"forcing row whose small coefficient leaves room another row needs",
                     algorithm,
                     {0, 7},
                     {0, 0},
                     {1e6, 0.5},
                     {5e7, 49999999, 5e-7},
                     {kBig, kBig, 5e-7},
                     {{0, 0, 7}, {0, 1, 1e8}, {1, 1, 1e8}, {2, 0, 1e8}, {2, 1, 1e-6}}});
  for (const HostLp &lp : table) {
    const int n = (int)lp.obj.size(), m = (int)lp.clo.size();
    std::vector<int> ri, ci;
    std::vector<double> vi;
    for (const auto &e : lp.A) {
      ri.push_back(std::get<0>(e));
      ci.push_back(std::get<1>(e));
      vi.push_back(std::get<2>(e));
    }
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_load_lp(kc, n, lp.obj.data(), lp.xlo.data(), lp.xup.data(), m, lp.clo.data(), lp.cup.data(),
                         (int64_t)vi.size(), ri.data(), ci.data(), vi.data()),
              0);
    QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
    QB_set_int_param(kc, QB_PARAM_PRESOLVE, 1);
    QB_set_int_param(kc, QB_PARAM_ALGORITHM, lp.algorithm);
    QB_set_int_param_by_name(kc, "bar_feasible", lp.feasible);
    QB_set_int_param_by_name(kc, "pre_redundancylevel", lp.redundancy);
    ASSERT_EQ(QB_solve(kc), 0) << lp.name;
    int status = -1;
    double obj = 0.0;
    std::vector<double> x(n), lam(n + m);
    QB_get_solution(kc, &status, &obj, x.data(), lam.data());
    QB_free(&kc);
    int clpStatus = -1;
    const double want = clpObjective(lp, &clpStatus);
    ASSERT_EQ(clpStatus, 0) << lp.name;
    EXPECT_NEAR(obj, want, 1e-7 * (1.0 + std::fabs(want))) << lp.name;
    EXPECT_LE(hostKktError(lp, x, lam), lp.kktTol) << lp.name;
  }
}
