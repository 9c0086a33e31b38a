// L2-norm constraints together with complementarity pairs, solved end to end through the QB_
// interface with the Direct barrier algorithm. Such a model is an MPEC, never convex, whatever
// its objective and other rows; its optimum is checked against a brute-force enumeration of the
// pairs: each branch fixes one variable of every pair at 0 and is an SOCP without pairs.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "xquembra.h"

namespace {

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return (int)strlen(s);
}

// min c'x  s.t.  ||A x + b|| + d'x <= e  (one cone),  lb <= x <= ub,  and the pairs.
struct ConeMpec {
  std::vector<double> c, lb, ub;
  int p = 0;                 // rows of A
  std::vector<double> A, b;  // A row major (p x n)
  std::vector<double> d;
  double e = 0.0;
  std::vector<int> first, second;  // the pairs
};

struct Result {
  int rc = 1;
  double obj = NAN;
  std::string log;
};

// Solves the model; with keepPairs false, branch gives for each pair the variable fixed at 0
// (0 the first, 1 the second), the other one keeping a lower bound of 0.
Result solve(const ConeMpec &q, bool keepPairs, const std::vector<int> &branch, int conicEnable) {
  const int n = (int)q.c.size();
  Result r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  QB_set_puts_callback(kc, capture, &r.log);
  QB_set_int_param_by_name(kc, "outlev", 1);
  QB_set_int_param_by_name(kc, "algorithm", 1);
  QB_set_int_param_by_name(kc, "par_numthreads", 1);
  if (conicEnable >= 0) QB_set_int_param_by_name(kc, "bar_conic_enable", conicEnable);
  std::vector<int> idx(n);
  EXPECT_EQ(QB_add_vars(kc, n, idx.data()), 0);
  std::vector<double> lb = q.lb, ub = q.ub;
  if (!keepPairs)
    for (size_t k = 0; k < q.first.size(); ++k) {
      const int z = branch[k] == 0 ? q.first[k] : q.second[k], o = branch[k] == 0 ? q.second[k] : q.first[k];
      lb[z] = ub[z] = 0.0;
      lb[o] = fmax(lb[o], 0.0);
    }
  EXPECT_EQ(QB_set_var_lobnds_all(kc, lb.data()), 0);
  EXPECT_EQ(QB_set_var_upbnds_all(kc, ub.data()), 0);
  EXPECT_EQ(QB_add_obj_linear_struct(kc, n, idx.data(), q.c.data()), 0);
  int con = -1;
  EXPECT_EQ(QB_add_cons(kc, 1, &con), 0);
  EXPECT_EQ(QB_set_con_upbnd(kc, con, q.e), 0);
  std::vector<int> dv;
  std::vector<double> dc;
  for (int j = 0; j < n; ++j)
    if (q.d[j] != 0.0) {
      dv.push_back(j);
      dc.push_back(q.d[j]);
    }
  if (!dv.empty()) {
    EXPECT_EQ(QB_add_con_linear_struct_one(kc, (int64_t)dv.size(), con, dv.data(), dc.data()), 0);
  }
  std::vector<int> co, va;
  std::vector<double> cf;
  for (int i = 0; i < q.p; ++i)
    for (int j = 0; j < n; ++j)
      if (q.A[(size_t)i * n + j] != 0.0) {
        co.push_back(i);
        va.push_back(j);
        cf.push_back(q.A[(size_t)i * n + j]);
      }
  EXPECT_EQ(QB_add_con_L2norm(kc, con, q.p, (int64_t)co.size(), co.data(), va.data(), cf.data(), q.b.data()), 0);
  if (keepPairs) {
    std::vector<int> types(q.first.size(), QB_CCTYPE_VAR);
    EXPECT_EQ(QB_set_compcons(kc, (int)q.first.size(), types.data(), q.first.data(), q.second.data()), 0);
  }
  r.rc = QB_solve(kc);
  QB_get_obj_value(kc, &r.obj);
  QB_free(&kc);
  return r;
}

// The least objective over the branches that solve to optimality.
double enumeratedOptimum(const ConeMpec &q) {
  const int pairs = (int)q.first.size();
  double best = INFINITY;
  for (int mask = 0; mask < (1 << pairs); ++mask) {
    std::vector<int> branch(pairs);
    for (int k = 0; k < pairs; ++k) branch[k] = (mask >> k) & 1;
    const Result r = solve(q, false, branch, -1);
    if (r.rc == 0) best = fmin(best, r.obj);
  }
  return best;
}

// A cone loosened by x2 (d2 < 0) that x2 pays for in the objective, paired with x3: the
// optimum has both at 0. As an SOCP taken for convex, the run stalled at -102 short of it.
ConeMpec loosenedConeWithPair() {
  ConeMpec q;
  q.c = {-0.48, -0.41, 0.97, 0.01};
  q.lb = {0.0, 0.0, 0.0, 0.0};
  q.ub = {QB_INFINITY, QB_INFINITY, QB_INFINITY, 3.5};
  q.p = 4;
  q.A = {0.98, 0.0, 0.0, 0.0,   //
         -0.96, 0.0, 0.0, 0.0,  //
         0.0, 0.0, 0.0, 0.0,    //
         0.0, 1.43, 0.0, 0.0};
  q.b = {-1.4, 1.09, 0.65, 1.58};
  q.d = {-0.42, 0.0, -0.96, 0.0};
  q.e = 5.0;
  q.first = {2};
  q.second = {3};
  return q;
}

TEST(SocpComplementarity, ConesWithPairsReachTheEnumeratedOptimumAsAnMpec) {
  const ConeMpec q = loosenedConeWithPair();
  const double ref = enumeratedOptimum(q);
  ASSERT_TRUE(isfinite(ref));
  // The cones as the barrier finds them, and rewritten as quadratic constraints.
  for (int conic : {-1, 0}) {
    SCOPED_TRACE(conic);
    const Result r = solve(q, true, {}, conic);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NEAR(r.obj, ref, 1e-6 * fmax(1.0, fabs(ref)));
    EXPECT_NE(r.log.find("identified as an MPEC"), std::string::npos);
    // An MPEC is never convex: it is no SOCP.
    EXPECT_EQ(r.log.find("identified as a SOCP"), std::string::npos);
  }
}

}  // namespace
