// The hybrid method end to end through QB_solve, against branch and bound on the same model.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "support/temporary_file.h"
#include "xquembra.h"

namespace {

struct Result {
  int rc = 1;
  double obj = 0.0;
  double x2 = -1.0;
};

// min 2 x0^2 + x0 x1 + 4 x1^2 - x0 x2 + x1 x2 + 0.5 x2^2 + 3.5 x0 + 3.6 x1 - 5.5 x2
// s.t. x0^2 + x2^2 - 7 x0 <= -11, x0 and x1 free, x2 integer in [0, 1]. The master LP of the
// hybrid method is unbounded in the free columns until it holds enough linearizations, so the
// nodes that fix x2 have no master point to branch on.
Result solveModel(int method) {
  Result r;
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return r;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_add_vars(kc, 3, nullptr);
  QB_set_var_type(kc, 2, QB_VARTYPE_INTEGER);
  QB_set_var_lobnd(kc, 2, 0.0);
  QB_set_var_upbnd(kc, 2, 1.0);
  const int lv[3] = {0, 1, 2};
  const double lc[3] = {3.5, 3.6, -5.5};
  QB_add_obj_linear_struct(kc, 3, lv, lc);
  const int qi[6] = {2, 0, 0, 1, 2, 1}, qj[6] = {2, 0, 1, 1, 0, 2};
  const double qc[6] = {0.5, 2.0, 1.0, 4.0, -1.0, 1.0};
  QB_add_obj_quadratic_struct(kc, 6, qi, qj, qc);
  QB_add_cons(kc, 1, nullptr);
  QB_add_con_linear_term(kc, 0, 0, -7.0);
  QB_add_con_quadratic_term(kc, 0, 0, 0, 1.0);
  QB_add_con_quadratic_term(kc, 0, 2, 2, 1.0);
  QB_set_con_upbnd(kc, 0, -11.0);
  QB_set_int_param_by_name(kc, "mip_method", method);
  QB_set_double_param_by_name(kc, "mip_maxtime_real", 20.0);
  r.rc = QB_solve(kc);
  int status = 0;
  double x[3] = {0, 0, 0};
  QB_get_solution(kc, &status, &r.obj, x, nullptr);
  r.x2 = x[2];
  QB_free(&kc);
  return r;
}

// The hybrid method used to drop such nodes and end "all nodes explored" with a gap; it must
// prove the optimum branch and bound finds.
TEST(HqgSolve, NodesWhoseMasterHasNoPointAreDecidedByTheirNLP) {
  const Result bb = solveModel(1);
  ASSERT_EQ(bb.rc, 0);
  const Result hqg = solveModel(2);
  EXPECT_EQ(hqg.rc, 0);
  EXPECT_NEAR(hqg.obj, bb.obj, 1e-6 * (1.0 + bb.obj));
  EXPECT_EQ(hqg.x2, bb.x2);
}

// A feasibility MILP (no objective terms): the master's objective variable needs the row of the
// constant objective too. Without it every master LP was unbounded, the first node was taken
// for infeasible and the search ended "no integer feasible point" (-413).
const char *kFeasibilityMilp =
    "NAME          FEASMILP\n"
    "ROWS\n"
    " N  OBJ\n"
    " L  R0\n"
    " G  R1\n"
    " L  R2\n"
    " L  R3\n"
    " E  R4\n"
    " L  R5\n"
    "COLUMNS\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X0  R0  4\n"
    "    X0  R1  -2\n"
    "    X0  R2  4\n"
    "    X0  R3  -5\n"
    "    X0  R4  -4\n"
    "    X0  R5  -4\n"
    "    X1  R1  2\n"
    "    X1  R2  3\n"
    "    X1  R3  1\n"
    "    X1  R4  -3\n"
    "    X1  R5  -4\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    X2  R1  -1\n"
    "    X2  R2  4\n"
    "    X2  R3  -1\n"
    "    X2  R4  -5\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X3  R1  5\n"
    "    X3  R2  4\n"
    "    X3  R3  3\n"
    "    X3  R4  5\n"
    "    X3  R5  -3\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "RHS\n"
    "    RHS  R0  23\n"
    "    RHS  R1  -0.75\n"
    "    RHS  R2  38\n"
    "    RHS  R3  -19.75\n"
    "    RHS  R4  -21.75\n"
    "    RHS  R5  -30\n"
    "BOUNDS\n"
    " LO BND  X0  1\n"
    " FR BND  X2\n"
    " LO BND  X3  1\n"
    " UP BND  X3  5\n"
    "ENDATA\n";

// Solves the MPS text with the given mip_method under a time limit; x receives the first
// entries of the solution (as many as it holds).
int solveMps(const char *mps, int method, double *obj, double *x, int nx) {
  const std::string path = writeTemporaryFile(mps, "hqg_mps");
  if (path.empty()) return 1;
  QBX_context *kc = nullptr;
  int rc = QB_new(&kc);
  if (rc == 0) rc = QB_set_int_param_by_name(kc, "outlev", 0);
  if (rc == 0) rc = QB_load_mps_file(kc, path.c_str());
  if (rc == 0) rc = QB_set_int_param_by_name(kc, "mip_method", method);
  if (rc == 0) rc = QB_set_double_param_by_name(kc, "mip_maxtime_real", 20.0);
  if (rc == 0) {
    rc = QB_solve(kc);
    int n = 0;
    QB_get_number_vars(kc, &n);
    std::vector<double> all(n > nx ? n : nx, 0.0);
    int status = 0;
    QB_get_solution(kc, &status, obj, all.data(), nullptr);
    for (int j = 0; j < nx; ++j) x[j] = all[j];
  }
  QB_free(&kc);
  remove(path.c_str());
  return rc;
}

TEST(HqgSolve, AFeasibilityMilpFindsItsIntegerPoint) {
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    double obj = 1.0, x[4] = {0, 0, 0, 0};
    EXPECT_EQ(solveMps(kFeasibilityMilp, method, &obj, x, 4), 0);
    EXPECT_EQ(obj, 0.0);
    // The rows hold at the integer point.
    EXPECT_NEAR(-4 * x[0] - 3 * x[1] - 5 * x[2] + 5 * x[3], -21.75, 1e-6);
    EXPECT_EQ(x[0], round(x[0]));
    EXPECT_EQ(x[3], round(x[3]));
  }
}

// Unbounded: x4 is a free integer whose decrease lowers the objective and only helps R0. The
// root relaxation stops at the iteration limit far out along that ray, so the root stores no
// solution; the master's objective row was built from that iterate with an unrelated
// objective value, came out with the bound 1.8e308, and the first master LP was taken for
// infeasible: "no integer feasible point" (-413) for a model full of them.
const char *kUnboundedRootMilp =
    "NAME          UNBNDROOT\n"
    "ROWS\n"
    " N  OBJ\n"
    " G  R0\n"
    "COLUMNS\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X0  OBJ  -3\n"
    "    X0  R0  2\n"
    "    X1  OBJ  -1\n"
    "    X1  R0  -2\n"
    "    X2  OBJ  2\n"
    "    X2  R0  1\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    X3  OBJ  6\n"
    "    X3  R0  -3\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X4  OBJ  2\n"
    "    X4  R0  -1\n"
    "    X5  R0  -2\n"
    "    X6  OBJ  2\n"
    "    X6  R0  3\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    X7  OBJ  4\n"
    "    X7  R0  -3\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X8  OBJ  2\n"
    "    X8  R0  2\n"
    "    X9  OBJ  2\n"
    "    X9  R0  -2\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "RHS\n"
    "    RHS  R0  -13.75\n"
    "BOUNDS\n"
    " UP BND  X0  2\n"
    " FR BND  X1\n"
    " UP BND  X2  1\n"
    " LO BND  X3  1\n"
    " UP BND  X3  5\n"
    " FR BND  X4\n"
    " FX BND  X5  0\n"
    " MI BND  X6\n"
    " UP BND  X6  1\n"
    " MI BND  X7\n"
    " UP BND  X7  2\n"
    " FR BND  X8\n"
    " LO BND  X9  -2\n"
    " UP BND  X9  0\n"
    "ENDATA\n";

TEST(HqgSolve, AnUnboundedMilpIsNotCalledIntegerInfeasible) {
  double obj = 0.0;
  const int rc = solveMps(kUnboundedRootMilp, 2, &obj, nullptr, 0);
  // Unbounded, or a limit of the search; never a verdict that no integer point exists.
  EXPECT_TRUE(rc == QB_RC_UNBOUNDED_DETECTED || (rc <= -400 && rc >= -499 && rc != -413 && rc != -403)) << rc;
}

// A convex MIQCQP (8 variables, 5 integer and 1 binary; x2 free) on which the master of the
// root node comes back to integers whose NLP stops "infeasible, no progress": the feasibility
// NLP at those integers adds rows that do not cut them off. The hybrid method used to drop the
// node there and end "all nodes explored" at 47, above the optimum 46.3 branch and bound finds.
int solveRepeatedIntegersModel(int method, double *obj) {
  static const int types[8] = {1, 1, 0, 0, 1, 2, 0, 1};
  static const double lo[8] = {-2, -2, -QB_INFINITY, 1, -1, 0, -3, -1};
  static const double up[8] = {1, 0, QB_INFINITY, 1, 1, 1, -1, 3};
  static const int linVar[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  static const double linCoef[8] = {6.0, -5.5, -3.4, 1.2, 0.2, -1.4, -0.5, 3.0};
  // The objective's quadratic terms as the model lists them (some pairs in both orders).
  static const int qa[39] = {4, 5, 4, 5, 7, 1, 2, 3, 1, 3, 6, 1, 3, 6, 2, 5, 6, 6, 0, 1,
                             0, 0, 1, 4, 4, 0, 0, 2, 1, 7, 0, 4, 2, 6, 0, 3, 1, 2, 3};
  static const int qb[39] = {2, 6, 4, 7, 2, 2, 4, 1, 4, 0, 1, 6, 7, 3, 2, 5, 5, 7, 5, 1,
                             4, 3, 1, 5, 6, 6, 1, 0, 5, 7, 0, 7, 3, 6, 7, 4, 7, 5, 3};
  static const double qc[39] = {-5.0, -1.5, 8.5, -10.0, -7.0, -6.0, -5.0, 4.0, -2.0, 4.0,
                                -1.5, -1.5, -3.0, 1.0,  8.0,  8.0,  -1.5, 2.0, -13.0, 3.25,
                                11.0, 4.0,  3.25, -10.0, 5.0, 4.0,  2.0,  -4.0, -3.0, 12.5,
                                10.5, 8.0,  -1.0, 7.0,  4.0,  6.0,  -3.0, 9.0,  7.5};
  // Row 0: 4 <= -3 x3 - 3 x5 - 3 x0 - x7 + 2 x6 - 2 x2 - x4;
  // row 1: x2 + x2^2 - 2 x2 x6 + 2 x6^2 <= 4.
  static const int r0v[7] = {3, 5, 0, 7, 6, 2, 4};
  static const double r0c[7] = {-3, -3, -3, -1, 2, -2, -1};
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return 1;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_add_vars(kc, 8, nullptr);
  int vt[8];
  for (int j = 0; j < 8; ++j)
    vt[j] = types[j] == 0 ? QB_VARTYPE_CONTINUOUS : types[j] == 1 ? QB_VARTYPE_INTEGER : QB_VARTYPE_BINARY;
  QB_set_var_types_all(kc, vt);
  QB_set_var_lobnds_all(kc, lo);
  QB_set_var_upbnds_all(kc, up);
  QB_add_obj_linear_struct(kc, 8, linVar, linCoef);
  QB_add_obj_quadratic_struct(kc, 39, qa, qb, qc);
  QB_add_obj_constant(kc, -3.0);
  QB_add_cons(kc, 2, nullptr);
  for (int k = 0; k < 7; ++k) QB_add_con_linear_term(kc, 0, r0v[k], r0c[k]);
  QB_add_con_linear_term(kc, 1, 2, 1.0);
  QB_add_con_quadratic_term(kc, 1, 2, 2, 1.0);
  QB_add_con_quadratic_term(kc, 1, 2, 6, -2.0);
  QB_add_con_quadratic_term(kc, 1, 6, 6, 2.0);
  QB_set_con_lobnd(kc, 0, 4.0);
  QB_set_con_upbnd(kc, 1, 4.0);
  QB_set_int_param_by_name(kc, "mip_method", method);
  QB_set_double_param_by_name(kc, "mip_maxtime_real", 20.0);
  const int rc = QB_solve(kc);
  int status = 0;
  QB_get_solution(kc, &status, obj, nullptr, nullptr);
  QB_free(&kc);
  return rc;
}

TEST(HqgSolve, ANodeWhoseMasterRepeatsFailedIntegersIsBranchedNotDropped) {
  double bbObj = 0.0, hqgObj = 0.0;
  ASSERT_EQ(solveRepeatedIntegersModel(1, &bbObj), 0);
  EXPECT_EQ(solveRepeatedIntegersModel(2, &hqgObj), 0);
  EXPECT_NEAR(hqgObj, bbObj, 1e-6 * (1.0 + fabs(bbObj)));
}

// A small convex MINLP: a quadratic objective plus sum_k w_k exp(a_k x_{j_k}) (w_k > 0) and
// rows with linear and (convex, bounded above) quadratic terms.
struct ExpTerm {
  int var;
  double weight, rate;
};
struct Row {
  double lo, up;
  std::vector<int> vars;
  std::vector<double> coefs;
  std::vector<int> qa, qb;
  std::vector<double> qc;
};
struct ExpModel {
  const char *name;
  std::vector<int> types;  // 0 continuous, 1 integer
  std::vector<double> lo, up;
  std::vector<int> linVars;
  std::vector<double> linCoefs;
  std::vector<int> qa, qb;
  std::vector<double> qc;
  double constant;
  std::vector<ExpTerm> exps;
  std::vector<Row> rows;
};

// The exp terms' variables in order of first appearance, and the terms' derivatives by order.
std::vector<int> expVars(const ExpModel &m) {
  std::vector<int> vars;
  for (const ExpTerm &e : m.exps) {
    bool seen = false;
    for (int v : vars) seen = seen || v == e.var;
    if (!seen) vars.push_back(e.var);
  }
  return vars;
}

double expDerivative(const ExpModel &m, int var, const double *x, int order) {
  double d = 0.0;
  for (const ExpTerm &e : m.exps)
    if (e.var == var) d += e.weight * pow(e.rate, order) * exp(e.rate * x[e.var]);
  return d;
}

int expValue(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *user) {
  if (rq->type != EVALFC) return -1;
  const ExpModel &m = *static_cast<const ExpModel *>(user);
  *rs->obj = 0.0;
  for (const ExpTerm &e : m.exps) *rs->obj += e.weight * exp(e.rate * rq->x[e.var]);
  return 0;
}

int expGradient(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *user) {
  if (rq->type != EVALGA) return -1;
  const ExpModel &m = *static_cast<const ExpModel *>(user);
  const std::vector<int> vars = expVars(m);
  for (size_t k = 0; k < vars.size(); ++k) rs->objGrad[k] = expDerivative(m, vars[k], rq->x, 1);
  return 0;
}

int expHessian(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *user) {
  if (rq->type != EVALH && rq->type != EVALH_NO_F) return -1;
  const ExpModel &m = *static_cast<const ExpModel *>(user);
  const std::vector<int> vars = expVars(m);
  const double sigma = rq->type == EVALH ? *rq->sigma : 0.0;
  for (size_t k = 0; k < vars.size(); ++k) rs->hess[k] = sigma * expDerivative(m, vars[k], rq->x, 2);
  return 0;
}

// Solves the model with the given mip_method (and mip_lpalg, when not 0) under a node limit;
// *obj receives the objective.
int solveExpModel(const ExpModel &m, int method, double *obj, int lpalg = 0) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return 1;
  const int n = static_cast<int>(m.types.size());
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_add_vars(kc, n, nullptr);
  std::vector<int> vt(n);
  for (int j = 0; j < n; ++j) vt[j] = m.types[j] == 0 ? QB_VARTYPE_CONTINUOUS : QB_VARTYPE_INTEGER;
  QB_set_var_types_all(kc, vt.data());
  QB_set_var_lobnds_all(kc, m.lo.data());
  QB_set_var_upbnds_all(kc, m.up.data());
  if (!m.linVars.empty())
    QB_add_obj_linear_struct(kc, static_cast<int>(m.linVars.size()), m.linVars.data(), m.linCoefs.data());
  if (!m.qa.empty()) QB_add_obj_quadratic_struct(kc, static_cast<int64_t>(m.qa.size()), m.qa.data(), m.qb.data(), m.qc.data());
  if (m.constant != 0.0) QB_add_obj_constant(kc, m.constant);
  const int rows = static_cast<int>(m.rows.size());
  if (rows > 0) QB_add_cons(kc, rows, nullptr);
  for (int i = 0; i < rows; ++i) {
    for (size_t k = 0; k < m.rows[i].vars.size(); ++k) QB_add_con_linear_term(kc, i, m.rows[i].vars[k], m.rows[i].coefs[k]);
    for (size_t k = 0; k < m.rows[i].qa.size(); ++k)
      QB_add_con_quadratic_term(kc, i, m.rows[i].qa[k], m.rows[i].qb[k], m.rows[i].qc[k]);
    QB_set_con_lobnd(kc, i, m.rows[i].lo);
    QB_set_con_upbnd(kc, i, m.rows[i].up);
  }
  if (!m.exps.empty()) {
    const std::vector<int> vars = expVars(m);
    QB_callback *cb = nullptr;
    QB_add_eval_callback(kc, 1, 0, nullptr, expValue, &cb);
    QB_set_cb_user_params(kc, cb, const_cast<ExpModel *>(&m));
    QB_set_cb_grad(kc, cb, static_cast<int>(vars.size()), vars.data(), 0, nullptr, nullptr, expGradient);
    QB_set_cb_hess(kc, cb, static_cast<int64_t>(vars.size()), vars.data(), vars.data(), expHessian);
  }
  QB_set_int_param_by_name(kc, "mip_method", method);
  if (lpalg != 0) QB_set_int_param_by_name(kc, "mip_lpalg", lpalg);
  // Enough nodes for either method on these models; a search that does not end stops here.
  QB_set_int_param_by_name(kc, "mip_maxnodes", 3000);
  const int rc = QB_solve(kc);
  int status = 0;
  QB_get_solution(kc, &status, obj, nullptr, nullptr);
  QB_free(&kc);
  return rc;
}

const double kInf = QB_INFINITY;

// Convex models on which the hybrid method's masters stay flat (their linearizations do not rise
// along a direction in which an unbounded integer moves), or whose master LPs the simplex method
// ends without a point or at a wrong "optimal" vertex.
// A model whose optimum 194.74 lies in a node whose masters go astray in two ways: with simplex
// masters the master comes back to the node's last integers far out along flat rows, with
// barrier masters it is called infeasible at the node holding the incumbent.
ExpModel lowOptimumNodeModel(const char *name) {
  return {name,
     {1, 1, 1, 1, 1, 0, 0},
     {-kInf, 0, 2, 2, -6, -kInf, -kInf},
     {0, 1, 2, 7, -3, kInf, kInf},
     {3, 4, 5, 6},
     {2.1, -6.3, 5.7, -1.4},
     {5, 2, 5, 6, 0, 1, 2, 4, 1, 2, 3, 4, 5, 3, 4, 1, 4, 0, 3, 3, 5, 2, 6, 4},
     {6, 3, 2, 1, 0, 5, 2, 2, 6, 5, 6, 5, 5, 4, 1, 1, 4, 6, 2, 3, 3, 6, 6, 6},
     {-2, -1, -2, -1.5, 5, 5, 7, -2, -1.5, -2, -7, -2, 9, -6, -8, 8.5, 8.5, -1, -1, 4, 3, -1, 6.5, 12},
     0,
     {},
     {{-kInf, -24.5, {1, 3, 4, 6, 5, 2}, {-3, -2, 3, 1, -2, -1}, {}, {}, {}}}};
}

const ExpModel kFlatMasterModels[] = {
    // The masters of fractional nodes keep the root's bound: without rows at the masters' own
    // points the tree branched on x1 and x2 without end (node limit, above the optimum).
    {"flat masters along unbounded integers",
     {1, 1, 1, 1},
     {-1, -kInf, -3, -5},
     {2, kInf, kInf, -1},
     {0, 1, 2},
     {3.1, -5, -4.4},
     {2, 1, 0, 1, 1, 3, 3, 1},
     {2, 0, 0, 3, 1, 2, 3, 2},
     {1.5, 3, 1.5, 8, 8, -2, 4, -2},
     -3,
     {{3, 1, -0.5}, {0, 1, -1}},
     {{-kInf, 4, {2, 0, 1}, {-3, 2, -1}, {}, {}, {}}}},
    // The simplex ends the masters of fractional nodes at vertices 1e10 out along a flat
    // direction; rows taken there (entries of 1e10, constants of 1e20) did not lift the
    // objective variable and the tree did not end (node limit). Rows nearer the root's point do.
    {"masters far out along flat directions",
     {1, 0, 1, 1, 1, 0, 1},
     {-kInf, -kInf, -kInf, -kInf, -kInf, -kInf, -kInf},
     {kInf, kInf, kInf, kInf, -1, kInf, 1},
     {},
     {},
     {6, 0, 4, 4, 3, 6, 1, 5, 0, 1, 2, 1, 3, 2, 0, 6, 3, 1, 2, 1, 0, 5, 3, 0, 4, 0, 1},
     {0, 5, 6, 5, 6, 2, 6, 6, 4, 5, 4, 1, 4, 3, 0, 6, 3, 1, 2, 4, 3, 5, 1, 2, 4, 1, 2},
     {4, 7, -2, -3, -2, -1, 2, 8, -5, 2, -6, 3, 2, -2, 5.5, 6, 1.5, 3, 4.5, 6, -2, 5.5, 2, 4, 2.5, -2, -10},
     0,
     {},
     {{5, kInf, {3, 1, 4}, {3, 2, 3}, {}, {}, {}}}},
    // A node's master LP stops at its iteration limit without a point (-410); the node was
    // branched at the LP's last iterate and the search ended above the optimum. Solved again
    // with the objective variable bounded by the node's bound, the master gives a point.
    {"a master without a point",
     {1, 1, 1, 1, 1},
     {0, -4, 1, -kInf, -kInf},
     {1, kInf, kInf, kInf, -3},
     {2, 3, 4},
     {-4, 3.2, 5.6},
     {2, 4, 3, 1, 2, 2, 3, 1, 4, 3},
     {2, 4, 1, 2, 4, 3, 4, 1, 1, 3},
     {5.5, 4, 5, 5, 4, 7, 6, 3, 2, 6},
     0,
     {},
     {{17, 19, {4, 2, 3}, {-3, 2, -1}, {}, {}, {}}}},
    // Masters that the simplex method ends at its iteration limit even with the objective
    // variable bounded: the barrier method solves them; branching at the simplex's last
    // iterates instead did not end (node limit).
    {"masters the simplex method cannot end",
     {1, 1, 0, 0, 0},
     {-kInf, 0, -kInf, -kInf, -kInf},
     {kInf, 1, kInf, kInf, kInf},
     {0, 3, 4},
     {-0.4, 4.2, 5.5},
     {3, 0, 2, 3, 2, 0, 1, 4, 4, 2, 3},
     {0, 3, 2, 3, 4, 0, 1, 4, 1, 0, 4},
     {1, 1, 8, 2, -2, 5.5, 5, 6.5, -5, 8, 1},
     0,
     {},
     {{-kInf, -9, {3, 1, 4, 0, 2}, {3, 1, 2, 1, 1}, {}, {}, {}}}},
    // The simplex method ends the first master "optimal" above the incumbent, although the
    // incumbent satisfies every row: fathoming there ended "all nodes explored" with a negative
    // gap. The barrier method solves that master again.
    {"a master the simplex method ends above the incumbent",
     {0, 0, 1, 1, 0},
     {-kInf, -kInf, 2, 0, -kInf},
     {kInf, kInf, 4, 1, kInf},
     {0, 1, 3, 4},
     {-1.9, -1, -1.5, -0.8},
     {1, 4, 1, 2, 0, 3, 1, 0, 4, 1, 3, 0, 0, 4, 2, 2, 0},
     {3, 4, 1, 4, 3, 4, 4, 4, 2, 2, 3, 2, 0, 4, 3, 2, 1},
     {9, 3.75, 4, -2.5, -3, -4, -5, -6, -2.5, 6, 7, -4, 4.5, 3.75, 8, 5.5, -0.5},
     0,
     {{2, 1, 1}},
     {{-kInf, 4, {0, 1, 3}, {3, 2, -2}, {}, {}, {}}}},
    // The simplex calls a master infeasible at a node whose bounds hold the incumbent, which
    // satisfies every row: the node was dropped and the search ended "all nodes explored" with a
    // negative gap. The barrier method solves that master again.
    {"a master the simplex method calls infeasible at the incumbent",
     {1, 1, 0, 0, 1, 0, 0},
     {0, -kInf, -kInf, -3, -2, -kInf, -kInf},
     {1, 3, kInf, 2, kInf, kInf, kInf},
     {0, 1, 2, 3, 4, 5, 6},
     {3.7, -2.4, 2, -1.8, 4.5, 5.6, 2.1},
     {3, 6, 3, 6, 0, 3, 6, 5, 4, 3, 2, 1, 1, 4, 0, 3, 2, 0, 5, 5, 1, 2, 2, 0, 0, 4, 4, 5, 2, 3},
     {3, 6, 4, 6, 6, 0, 3, 5, 6, 6, 4, 5, 2, 1, 4, 5, 3, 1, 6, 0, 1, 2, 6, 0, 5, 5, 4, 3, 5, 1},
     {4, 1, -1, 1, -3, 2, 0.5, 8.5, 1, 0.5, 6, -10, -8, -5, 2, -5, -3, 1, -1, -2.5, 7.5, 5.5, 2, 5.5, -2.5, -2, 6, -5, 2, 9},
     0,
     {},
     {{-9, kInf, {1, 6, 3, 5}, {3, 1, 3, -3}, {}, {}, {}}, {-kInf, -2.25, {3, 2, 1}, {-3, -3, 1}, {3, 2, 1}, {3, 2, 1}, {1, 1, 1}}}},
    // A master of a node holding the optimum comes back to the integers of the node's last NLP
    // at a point 1e12 out along a direction in which the rows are flat, with a value far below
    // that NLP's: the node was fathomed as "no better integers" and the search ended "all nodes
    // explored" at 195.98, above the optimum 194.74. Rows at a point of that direction lift it.
    lowOptimumNodeModel("a master that comes back to integers whose NLP lies above it"),
    // The master of a node that fixes every integer comes back to the integers whose NLP is
    // infeasible: branching there makes no child, and the node stayed in the tree with the
    // master's bound below the incumbent. The gap never closed and the search ended "all nodes
    // explored" (-403) at the optimum.
    {"a node whose only integers have an infeasible NLP",
     {1, 1, 0},
     {-6, -1, -kInf},
     {0, 3, kInf},
     {0, 1, 2},
     {-3.5, 5, -2},
     {2, 2, 0, 2, 1, 1, 0, 0},
     {2, 1, 0, 2, 1, 2, 2, 1},
     {1.75, -2, 2, 1.75, 3.5, -2, -4, 4},
     -3,
     {},
     {{-kInf, 4, {1}, {2}, {}, {}, {}}, {-kInf, 17, {2}, {2}, {2}, {2}, {1}}, {-kInf, -4, {1, 2}, {-2, -1}, {}, {}, {}}}},
};

TEST(HqgSolve, FlatOrFailingMastersStillReachTheBranchAndBoundOptimum) {
  for (const ExpModel &m : kFlatMasterModels) {
    SCOPED_TRACE(m.name);
    double bbObj = 0.0, hqgObj = 0.0;
    ASSERT_EQ(solveExpModel(m, 1, &bbObj), 0);
    EXPECT_EQ(solveExpModel(m, 2, &hqgObj), 0);
    EXPECT_NEAR(hqgObj, bbObj, 1e-6 * (1.0 + fabs(bbObj)));
  }
}

// Convex models whose masters the barrier method (mip_lpalg 1) solves wrongly or not at all.
const ExpModel kBarrierMasterModels[] = {
    // The first master is unbounded in the objective variable, and the barrier method ends it
    // "converged to an infeasible point": the root was dropped and the search ended "all nodes
    // explored" at the root heuristic's point (4.18), above the optimum (4.1).
    {"an unbounded master the barrier method calls infeasible",
     {1, 1, 0, 1, 1},
     {-3, 0, -kInf, -5, -kInf},
     {kInf, 1, kInf, -3, kInf},
     {1, 3},
     {-5.3, 1},
     {4, 0, 2},
     {4, 0, 2},
     {4, 5.5, 4.5},
     0,
     {},
     {{-18, -16, {1, 4, 2, 0, 3}, {2, -3, 2, 3, 3}, {}, {}, {}}}},
    // The barrier method calls the master of a node that holds the incumbent infeasible, even
    // with the objective variable bounded: the node was dropped and the search ended "all nodes
    // explored" at 195.98, above the optimum 194.74. The simplex method solves such a master
    // once more, as the barrier method does the simplex's.
    lowOptimumNodeModel("a master the barrier method calls infeasible at the incumbent"),
    // The barrier method ends the master of a node that fixes every integer 1e-6 off those
    // integers: branching found nothing to branch on and dropped the node without solving its
    // NLP, leaving the master's bound in the tree. The search ended "all nodes explored" (-403)
    // with the gap open.
    {"a master point off the integers its node fixes",
     {1, 1, 1, 0, 0, 0, 0},
     {-kInf, -4, 2, -1.5, -kInf, -kInf, -1},
     {-2, 1, 6, 4.5, kInf, kInf, 5},
     {0, 1, 2, 3, 4, 5, 6},
     {-1.5, 1.6, -2, -1.4, -0.4, -3.5, -3.3},
     {6, 4, 4, 2, 6, 2, 0, 3, 3, 1, 5, 6, 2, 0, 4, 0, 0},
     {2, 4, 6, 2, 3, 3, 1, 1, 3, 1, 5, 6, 5, 0, 5, 2, 5},
     {-13, 6.5, 2, 10, -2, 4, 1, 3, 1, 8.5, 7.5, 6, -2, 2, -1, 1, -1},
     0,
     {},
     {{3.5, kInf, {2, 6, 3, 5, 1}, {2, -2, 3, -3, -1}, {}, {}, {}}, {-kInf, 4, {0, 6, 5, 1, 2, 4}, {1, -2, 2, 1, 1, 1}, {}, {}, {}}, {-kInf, -0.5, {3}, {-2}, {3}, {3}, {2}}, {-kInf, -25.5, {4, 1, 5}, {-8, 3, -6}, {4, 1, 5}, {4, 1, 5}, {1, 1, 1}}, {-kInf, -0.5, {6}, {-1}, {}, {}, {}}}},
};

TEST(HqgSolve, BarrierMastersStillReachTheBranchAndBoundOptimum) {
  for (const ExpModel &m : kBarrierMasterModels) {
    SCOPED_TRACE(m.name);
    double bbObj = 0.0, hqgObj = 0.0;
    ASSERT_EQ(solveExpModel(m, 1, &bbObj), 0);
    EXPECT_EQ(solveExpModel(m, 2, &hqgObj, 1), 0);
    EXPECT_NEAR(hqgObj, bbObj, 1e-6 * (1.0 + fabs(bbObj)));
  }
}

}  // namespace
