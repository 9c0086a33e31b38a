// Direct solves of LPs with an optimum whose run (bar_feasible get) meets a feasible point, leaves
// it, and stalls at points off the rows. The feasible point met proves the LP feasible: the run
// must not end with an infeasibility verdict, and a point it calls feasible must meet the rows.
// Each model carries a feasible point p, checked here before the solves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xquembra.h"

namespace {

const double kInf = QB_INFINITY;

struct Row {
  std::vector<std::pair<int, double>> a;
  double lo, up;
};

struct FeasibleLp {
  const char *name;
  std::vector<double> c, xl, xu;
  std::vector<Row> rows;
  std::vector<double> p;  // a feasible point
};

// Largest violation of the rows and bounds of m at x.
double violation(const FeasibleLp &m, const std::vector<double> &x) {
  double v = 0.0;
  for (size_t j = 0; j < x.size(); ++j) v = std::fmax(v, std::fmax(m.xl[j] - x[j], x[j] - m.xu[j]));
  for (const Row &r : m.rows) {
    double s = 0.0;
    for (auto &e : r.a) s += e.second * x[static_cast<size_t>(e.first)];
    v = std::fmax(v, std::fmax(r.lo - s, s - r.up));
  }
  return v;
}

// LPs of the random LP harness, with bar_feasible 2 and presolve off. The first run met a
// feasible point, left it, and stalled 5e-5 off an equality row, ending "infeasible, no progress"
// (-202). The second met a feasible point, then drifted out to |x| 1e10 along a direction of
// zero cost and stalled there at a point that meets the host's test, where the rounding of the
// rows no longer resolves the tolerance: it too ended "infeasible, no progress".
const std::vector<FeasibleLp> &models() {
  static const std::vector<FeasibleLp> list = {
      {"lp_leaves_its_feasible_point",
       {-2.7108254505250202, 0, 2.0423069814868846, -9.5455524634087023, -4.5324254857177166, -2.9634504501191627,
        -7.5651037612084604, -5.6634146829503882},
       {-kInf, -kInf, -2, -5, -kInf, 0, 3.25, -0.5},
       {kInf, -1.5, kInf, -5, 0.25, 0, kInf, -0.5},
       {{{{4, 1.6719724557846014},
          {2, -0.9831005255027403},
          {6, 3.3626158478843511},
          {3, 2.9748006153923292},
          {0, 1.0},
          {7, 2.0}},
         -5.0013829866793298,
         -5.0013829866793298},
        {{{6, 2.0}}, 4.3982409391589083, 6.5},
        {{{7, -3.1573437563098579}, {2, 3.0}, {6, -1.0}}, 0.94562743379366232, 0.94562743379366232}},
       {4.2084883620922344, -4.3394563794133774, 0.87231851854624454, -5, -2.0375891789717193, 0, 3.25, -0.5}},
      {"lp_drifts_out_along_a_zero_cost_direction",
       {6.615866879654285, 2.1111302725066503, -0.6429175069611595, 7.343251686524468, -6.32147936191295, -2.319126351747013, -1.7255797849579224, -0.7138229283211643, -2.215660763216265, 0.0, -4.656938986549279, 5.190579379163953, 16.97287879661289, -1.963607132041505, 5.297071185344207, 8.640592364466707, -0.08182648084698796, 1.8747233635038043, 18.928414517495387, 0.0, 8.79241092991526, 2.322256724867485, 1.0780483875539413, -0.15429601655921266, 5.624249500302837, 13.31332253614411, -7.999924618211207},
       {1.5, 2.5, -0.5, 4.5, -kInf, -kInf, -1.75, -2.0, 4.5, -kInf, -kInf, -1.25, -3.5, 4.0, 1.25, -kInf, 1.5, -kInf, -1.75, -kInf, -kInf, 3.5, 1.25, 4.0, 0.25, 3.25, 4.5},
       {1.5, 4.25, kInf, kInf, kInf, kInf, -1.75, kInf, 6.25, 0.25, 3.5, -0.5, kInf, 10.5, kInf, kInf, 3.5, 2.0, 4.25, kInf, kInf, kInf, 9.25, kInf, kInf, kInf, kInf},
       {{{{4, 3.3212683092219892}, {20, -3.834480203447199}}, -kInf, 6.041494510199827},
        {{{21, 1.857290678233415}, {5, 2.4230323183157294}, {25, 2.9208673806751264}, {0, -1.0}}, -kInf, 30.3023241252802},
        {{{15, -1.07013765518407}, {20, -1.0}}, 1.20445857279485, kInf},
        {{{16, 3.4516912048105937}, {3, 2.0857678563039856}, {7, -3.6468667845050415}}, 27.67646164052468, kInf},
        {{{17, -2.0}}, -3.113585265448487, kInf},
        {{{3, 1.0}, {15, 2.280885829085027}, {12, 3.0}}, -7.097789666880467, kInf},
        {{{13, 3.333889071683699}, {10, 1.0}, {14, 0.7235526248698969}, {20, 1.0}}, 13.106097735729266, 17.437939597041158},
        {{{20, -0.9963341824478733}}, 0.30095018320286665, 4.830504779941919},
        {{{15, 1.0}, {11, 1.0}, {26, 2.5203969915718316}, {22, -2.0}, {9, -0.5439373881695269}}, 12.058083058201717, kInf},
        {{{18, -3.833730949678136}, {21, 2.0}, {0, 1.0}, {16, 1.0}}, 18.70902916193674, 18.70902916193674},
        {{{11, 2.0}, {3, 1.0}, {14, 2.0}, {25, 1.960477474056722}}, 13.068664647018341, 13.068664647018341},
        {{{9, 2.0}, {20, -2.0}, {4, -2.0}, {25, 3.9489177203934336}}, -kInf, 4.985769660056933},
        {{{20, -3.0}, {7, 3.0}}, -kInf, -5.09382758765698},
        {{{2, 1.948098994320132}, {12, -3.891922382042888}}, 16.319721134741716, 19.16465970870486},
        {{{19, 0.9569136432371543}, {8, -3.0}}, -16.921519719259273, kInf},
        {{{0, -0.6321750904985413}}, -0.9482626357478119, 0.34860622937540864},
        {{{2, 2.62454562537949}, {3, 1.0}}, 12.7932101580029, 17.546482099140547},
        {{{16, 1.0}, {6, -0.638154958749785}, {8, 1.0}, {2, 1.0}, {21, 2.0}, {15, 1.5802235552939363}}, 19.37953927619795, 19.37953927619795},
        {{{14, 1.0}}, 1.25, 1.25},
        {{{25, -2.789884695364937}, {24, -2.0}, {0, -2.7460137217844105}, {23, 1.0}, {17, -2.5602501675690457}, {26, 2.8447972010418283}}, 1.1517337531336764, 1.1517337531336764},
        {{{24, -2.0}, {22, 3.481690105683467}, {25, -1.0}, {6, 1.0}}, -kInf, -3.349381000649116},
        {{{24, 1.9232439281109857}}, 1.2120162611034013, kInf},
        {{{7, 2.0}, {9, -2.208699285069317}}, 4.02080139012146, 5.272981986424853},
        {{{3, -1.0}, {4, -1.0}, {18, -2.8237878800907272}}, -5.1921475418255305, -1.8542546528411252},
        {{{13, 1.0}, {5, -3.5229579083180633}, {15, 0.823092206377237}, {6, 3.3049516476326604}, {10, -0.733499147421524}, {4, 1.0}}, -20.612881919958376, kInf},
        {{{0, -2.0}, {8, 2.0}}, 5.407564864200944, 9.5},
        {{{20, 1.0}}, -kInf, 3.5282700977882047}},
       {1.5, 2.5, 2.8453027221489755, 5.325583345706453, 1.4703000972934452, 4.8363312225196555, -1.75, -2.0, 6.25, -3.7151019092165547, 3.5, -0.5642352446862289, -3.5, 4.0, 1.25, -0.8432570311327146, 3.5, 1.5567926327242434, -1.75, 3.5155282869405333, -0.30205747078100664, 3.5, 1.25, 4.0, 3.022355587725207, 3.25, 7.159866918647101}},
  };
  return list;
}

TEST(BarrierLpFeasibleKeptPoint, ModelsHaveAFeasiblePoint) {
  for (const FeasibleLp &m : models()) EXPECT_LE(violation(m, m.p), 1e-14) << m.name;
}

TEST(BarrierLpFeasibleKeptPoint, DirectGivesNoInfeasibilityVerdictOnAFeasibleLp) {
  for (const FeasibleLp &m : models())
    for (int presolve : {0, 1})
      for (int feasibleMode : {0, 2}) {
        QBX_context *kc = nullptr;
        ASSERT_EQ(QB_new(&kc), 0);
        QB_set_int_param_by_name(kc, "outlev", 0);
        QB_set_int_param_by_name(kc, "algorithm", 1);
        QB_set_int_param_by_name(kc, "presolve", presolve);
        QB_set_int_param_by_name(kc, "bar_feasible", feasibleMode);
        std::vector<double> rl, ru, a;
        std::vector<int> ri, ci;
        for (size_t i = 0; i < m.rows.size(); ++i) {
          rl.push_back(m.rows[i].lo);
          ru.push_back(m.rows[i].up);
          for (auto &e : m.rows[i].a) {
            ri.push_back(static_cast<int>(i));
            ci.push_back(e.first);
            a.push_back(e.second);
          }
        }
        const int n = static_cast<int>(m.c.size());
        ASSERT_EQ(QB_load_lp(kc, n, m.c.data(), m.xl.data(), m.xu.data(), static_cast<int>(m.rows.size()), rl.data(),
                             ru.data(), static_cast<int64_t>(a.size()), ri.data(), ci.data(), a.data()),
                  0);
        const int rc = QB_solve(kc);
        std::vector<double> x(static_cast<size_t>(n));
        QB_get_var_primal_values_all(kc, x.data());
        QB_free(&kc);
        const char *what = m.name;
        EXPECT_FALSE(rc <= QB_RC_INFEAS_CONVERGED && rc >= QB_RC_INFEAS_VAR_BOUNDS)
            << what << " presolve " << presolve << " bar_feasible " << feasibleMode << " rc " << rc;
        EXPECT_NE(rc, QB_RC_UNBOUNDED_OR_INFEASIBLE) << what;
        EXPECT_NE(rc, QB_RC_UNBOUNDED_DETECTED) << what;
        // Start errors below 16 here: the feasibility tolerance is at most 1.6e-5.
        if (rc == 0 || (rc <= QB_RC_FEAS_DUAL_NOT_MET && rc >= QB_RC_FEAS_OBJ_BELOW_FTOL)) {
          EXPECT_LE(violation(m, x), 1.6e-5) << what << " presolve " << presolve << " bar_feasible " << feasibleMode;
        }
      }
}

}  // namespace
