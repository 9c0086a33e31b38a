// Result getters: refusals (handle, state, counts, null outputs, indices) that leave the
// context's state alone, copies bounded by the counts the host was told, and the violation,
// Hessian, mixed-integer, presolve and release getters.
#include <malloc.h>
#include <math.h>

#include <functional>
#include <vector>

#include "model/results.h"
#include "model_fixture.h"
#include "presolve/presolve_record.h"

namespace {

// Checks what a host can read from a context before and after a solve, mostly without solving:
// tests write results straight into the context's fields and then compare what the getters copy,
// return and print. build() sets up the shared state with recognizable numbers, and familyCases()
// repeats those numbers as expected values, so the two must change together. take() hands over the
// messages gathered so far; calling it between checks keeps one refusal's text out of the next
// comparison. Tests that need a real solve create contexts of their own.
class ResultGetters : public ModelTest {
 protected:
  // Three variables, two constraints, two residuals, with "solve results" in place.
  void build() {
    int idx[3];
    ASSERT_EQ(QB_add_vars(kc, 3, idx), 0);
    ASSERT_EQ(QB_add_cons(kc, 2, idx), 0);
    for (int j = 0; j < 3; ++j) kc->x[j] = 10.0 + j;
    // One array holds both kinds of multipliers, constraints first: with two constraints and three
    // variables, 100 and 101 belong to the constraints and 102 to 104 to the variables.
    for (int k = 0; k < 5; ++k) kc->lambda[k] = 100.0 + k;
    // No solve runs in this fixture, so the arrays a getter copies from are allocated and filled
    // by hand.
    allocDoubleArray(kc, &kc->conValues, 2);
    kc->conValues[0] = -1.5;
    kc->conValues[1] = 2.5;
    // Residuals are put in place through the fields rather than by a call. Without any residuals
    // the getters refuse with -515, as a later test shows.
    kc->model->rsdsAdded = 1;
    kc->gnHessian.numRsds = 2;
    allocDoubleArray(kc, &kc->gnHessian.rsdValues, 2);
    kc->gnHessian.rsdValues[0] = 7.0;
    kc->gnHessian.rsdValues[1] = 8.0;
    // Drops whatever building printed, so that the tests start with no text pending.
    take();
  }
};

// One row describes the three call forms of a value getter and the words its messages use. The
// name in plural is expected in the messages, while plural_ is the function to call. The vector
// expected must hold n numbers.
struct FamilyCase {
  const char *plural;
  std::function<int(QBX_context *, double *)> all;
  std::function<int(QBX_context *, int, const int *, double *)> plural_;
  std::function<int(QBX_context *, int, double *)> singular;
  int n;                 // items in the fixture
  int indexCode;
  const char *items;     // as the count message names them
  const char *title;     // as the index message names them
  const char *outParam;
  const char *indexParam;
  std::vector<double> expected;
};

// The numbers are those stored by build(). The index codes go by the kind of item: -528 for
// variables, -510 for constraints and -532 for residuals.
std::vector<FamilyCase> familyCases() {
  return {
      {"QB_get_var_primal_values", QB_get_var_primal_values_all, QB_get_var_primal_values, QB_get_var_primal_value, 3,
       -528, "variables", "Variable", "values", "indexVars", {10, 11, 12}},
      {"QB_get_var_dual_values", QB_get_var_dual_values_all, QB_get_var_dual_values, QB_get_var_dual_value, 3, -528,
       "variables", "Variable", "values", "indexVars", {102, 103, 104}},
      {"QB_get_con_values", QB_get_con_values_all, QB_get_con_values, QB_get_con_value, 2, -510, "constraints",
       "Constraint", "c", "indexCons", {-1.5, 2.5}},
      {"QB_get_con_dual_values", QB_get_con_dual_values_all, QB_get_con_dual_values, QB_get_con_dual_value, 2, -510,
       "constraints", "Constraint", "values", "indexCons", {100, 101}},
      {"QB_get_rsd_values", QB_get_rsd_values_all, QB_get_rsd_values, QB_get_rsd_value, 2, -532, "residuals",
       "Residual", "r", "indexRsds", {7, 8}},
  };
}

}  // namespace

TEST_F(ResultGetters, ValueFamiliesCopyAndRefuseWithTheirMessages) {
  build();
  for (const FamilyCase &f : familyCases()) {
    SCOPED_TRACE(f.plural);
    const int n = f.n;
    std::vector<double> all(n, -1);
    EXPECT_EQ(f.all(kc, all.data()), 0);
    EXPECT_EQ(all, f.expected);

    // A reversed subset.
    std::vector<int> idx;
    // For three variables the indices are 2, 1, 0, so the first primal value back must be 12. A
    // getter that ignored the index array would give 10.
    for (int i = n - 1; i >= 0; --i) idx.push_back(i);
    std::vector<double> sub(n, -1);
    EXPECT_EQ(f.plural_(kc, n, idx.data(), sub.data()), 0);
    for (int k = 0; k < n; ++k) EXPECT_EQ(sub[k], f.expected[idx[k]]);
    double one = -1;
    EXPECT_EQ(f.singular(kc, n - 1, &one), 0);
    EXPECT_EQ(one, f.expected[n - 1]);

    // Count 0 needs no arrays.
    EXPECT_EQ(f.plural_(kc, 0, nullptr, nullptr), 0);
    // Neither the copies nor the call with count 0 may print anything.
    EXPECT_EQ(take(), "");

    kc->solveState = 3;  // any state: refusals must leave it alone
    // Cleared so that the -526 found below can only have been stored by the refused call.
    kc->returnCode = 0;
    // The arrays hold n entries and the count says n + 1, so the count has to be refused before
    // the arrays are touched.
    EXPECT_EQ(f.plural_(kc, n + 1, idx.data(), sub.data()), -526);
    EXPECT_EQ(take(), std::string("ERROR: The number of ") + f.items + " passed to " + f.plural +
                          "() must not exceed " + std::to_string(n) + ".\n");
    EXPECT_EQ(kc->returnCode, -526);
    EXPECT_EQ(f.plural_(kc, -1, idx.data(), sub.data()), -526);
    EXPECT_EQ(take(), std::string("ERROR: The number of ") + f.items + " passed to " + f.plural +
                          "() must be non-negative.\n");
    EXPECT_EQ(f.plural_(kc, 1, nullptr, sub.data()), -517);
    EXPECT_EQ(take(), std::string("ERROR: Parameter ") + f.indexParam + " passed to " + f.plural + "() is NULL.\n");
    EXPECT_EQ(f.plural_(kc, 1, idx.data(), nullptr), -517);
    EXPECT_EQ(take(), std::string("ERROR: Parameter ") + f.outParam + " passed to " + f.plural + "() is NULL.\n");
    // These two refusals are checked by code alone; take() discards their text.
    EXPECT_EQ(f.singular(kc, 0, nullptr), -517);
    take();
    EXPECT_EQ(f.all(kc, nullptr), -517);
    take();

    // A bad index stops the copy; the entries before it are written.
    int bad[2] = {0, n};
    double two[2] = {-1, -1};
    EXPECT_EQ(f.plural_(kc, 2, bad, two), f.indexCode);
    EXPECT_EQ(two[0], f.expected[0]);
    EXPECT_EQ(two[1], -1);
    EXPECT_EQ(take(), std::string("ERROR: ") + f.title + " index " + std::to_string(n) +
                          " outside of range.\n       The index should be less than " + std::to_string(n) +
                          " and non-negative.\n");
    // The lower end of the range; the plural call above tried the upper end.
    EXPECT_EQ(f.singular(kc, -1, &one), f.indexCode);
    take();

    EXPECT_EQ(kc->solveState, 3);
    EXPECT_EQ(kc->errorFlag, 0);
    // The context is shared by the families in this loop, so the state goes back to 0 before the
    // next one.
    kc->solveState = 0;
  }
}

TEST_F(ResultGetters, ErrorStateRefusesWithoutMessageAndChangesNothing) {
  build();
  // The flag and the state are set by hand to imitate a context whose error was reported earlier;
  // a getter then answers -515 and has nothing to add.
  kc->errorFlag = 1;
  kc->solveState = 5;
  for (const FamilyCase &f : familyCases()) {
    double v[3];
    int idx[1] = {0};
    EXPECT_EQ(f.plural_(kc, 1, idx, v), -515) << f.plural;
    EXPECT_EQ(f.singular(kc, 0, v), -515) << f.plural;
  }
  double d;
  int64_t c;
  EXPECT_EQ(QB_get_obj_value(kc, &d), -515);
  EXPECT_EQ(QB_get_jacobian_nnz(kc, &c), -515);
  EXPECT_EQ(QB_get_hessian_nnz(kc, &c), -515);
  // One check after the loop and the three single calls, so a message from any of them would show
  // up here.
  EXPECT_EQ(take(), "");
  EXPECT_EQ(kc->errorFlag, 1);
  EXPECT_EQ(kc->solveState, 5);
}

TEST_F(ResultGetters, MissingComponentsAreRefusedByTheRightForms) {
  int idx[1];
  ASSERT_EQ(QB_add_vars(kc, 1, idx), 0);
  take();
  double v = -1;
  int one[1] = {0};
  // Constraint values make no component check in the plural form: the count check speaks.
  EXPECT_EQ(QB_get_con_values(kc, 1, one, &v), -526);
  // With no constraints added the largest count allowed is 0, which is how the limit appears in
  // the text.
  EXPECT_EQ(take(), "ERROR: The number of constraints passed to QB_get_con_values() must not exceed 0.\n");
  EXPECT_EQ(QB_get_con_dual_values(kc, 1, one, &v), -515);
  // The dual values do check for the component first, so the same situation gives another code and
  // another message.
  EXPECT_EQ(take(), "ERROR: QB_add_con*() must be called before QB_get_con_dual_values().\n");
  EXPECT_EQ(QB_get_con_values_all(kc, &v), -515);
  EXPECT_EQ(take(), "ERROR: QB_add_con*() must be called before QB_get_con_values_all().\n");
  EXPECT_EQ(QB_get_rsd_value(kc, 0, &v), -515);
  // The singular form was called, yet the message carries the plural name.
  EXPECT_EQ(take(), "ERROR: QB_add_rsd*() must be called before QB_get_rsd_values().\n");
  EXPECT_EQ(kc->errorFlag, 0);
  EXPECT_EQ(kc->solveState, 0);
}

TEST_F(ResultGetters, BeforeAnySolveTheStartValuesAndZeroCountsComeBack) {
  int idx[2];
  ASSERT_EQ(QB_add_vars(kc, 2, idx), 0);
  // The temporary vector lives until the whole statement ends, which is long enough for the call.
  ASSERT_EQ(QB_set_var_primal_init_values_all(kc, std::vector<double>{1.5, -2.0}.data()), 0);
  double x[2];
  EXPECT_EQ(QB_get_var_primal_values_all(kc, x), 0);
  EXPECT_EQ(x[0], 1.5);
  EXPECT_EQ(x[1], -2.0);
  // Starting at -1 shows that the getters wrote the zeros themselves.
  int iters = -1, evals = -1;
  EXPECT_EQ(QB_get_number_iters(kc, &iters), 0);
  EXPECT_EQ(QB_get_number_FC_evals(kc, &evals), 0);
  EXPECT_EQ(iters, 0);
  EXPECT_EQ(evals, 0);
  double t = -1;
  EXPECT_EQ(QB_get_solve_time_real(kc, &t), 0);
  EXPECT_EQ(t, 0.0);
}

TEST_F(ResultGetters, EveryGetterRefusesABadHandleNamingItself) {
  double d[4];
  int i[4];
  int64_t l;
  // The text is the name expected in the message, not necessarily the function called: the
  // singular forms for constraint duals and constraint violations report their plural names.
  const std::vector<std::pair<const char *, std::function<int(QBX_context *)>>> calls = {
      {"QB_get_var_primal_values_all", [&](QBX_context *c) { return QB_get_var_primal_values_all(c, d); }},
      {"QB_get_var_primal_values", [&](QBX_context *c) { return QB_get_var_primal_values(c, 1, i, d); }},
      {"QB_get_var_dual_values_all", [&](QBX_context *c) { return QB_get_var_dual_values_all(c, d); }},
      {"QB_get_con_values_all", [&](QBX_context *c) { return QB_get_con_values_all(c, d); }},
      {"QB_get_con_dual_values", [&](QBX_context *c) { return QB_get_con_dual_value(c, 0, d); }},
      {"QB_get_rsd_values", [&](QBX_context *c) { return QB_get_rsd_values(c, 1, i, d); }},
      {"QB_get_var_viols_all", [&](QBX_context *c) { return QB_get_var_viols_all(c, i, i, d); }},
      {"QB_get_con_viols", [&](QBX_context *c) { return QB_get_con_viol(c, 0, i, d); }},
      {"QB_get_solution", [&](QBX_context *c) { return QB_get_solution(c, i, d, d, d); }},
      {"QB_get_obj_value", [&](QBX_context *c) { return QB_get_obj_value(c, d); }},
      {"QB_get_obj_type", [&](QBX_context *c) { return QB_get_obj_type(c, i); }},
      {"QB_get_number_HV_evals", [&](QBX_context *c) { return QB_get_number_HV_evals(c, i); }},
      {"QB_get_number_cg_iters", [&](QBX_context *c) { return QB_get_number_cg_iters(c, i); }},
      {"QB_get_solve_time_cpu", [&](QBX_context *c) { return QB_get_solve_time_cpu(c, d); }},
      {"QB_get_objgrad_values", [&](QBX_context *c) { return QB_get_objgrad_values(c, i, d); }},
      {"QB_get_jacobian_values", [&](QBX_context *c) { return QB_get_jacobian_values(c, i, i, d); }},
      {"QB_get_rsd_jacobian_nnz", [&](QBX_context *c) { return QB_get_rsd_jacobian_nnz(c, &l); }},
      {"QB_get_hessian_values", [&](QBX_context *c) { return QB_get_hessian_values(c, i, i, d); }},
      {"QB_get_mip_number_nodes", [&](QBX_context *c) { return QB_get_mip_number_nodes(c, i); }},
      {"QB_get_mip_rel_gap", [&](QBX_context *c) { return QB_get_mip_rel_gap(c, d); }},
      {"QB_get_mip_incumbent_x", [&](QBX_context *c) { return QB_get_mip_incumbent_x(c, d); }},
      {"QB_get_abs_feas_error", [&](QBX_context *c) { return QB_get_abs_feas_error(c, d); }},
      {"QB_get_presolve_error", [&](QBX_context *c) { return QB_get_presolve_error(c, i, i, i, d); }},
  };
  for (const auto &call : calls) {
    // With a null handle there is no context whose callback could receive the text, so it is
    // looked for on stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call.second(nullptr), -516) << call.first;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Fatal: ") + call.first + "() passed NULL for quembra context pointer.\n");
  }
  // These forms return the result itself and have no output parameter, so the error code comes
  // back in its place, as -516.0 where the result is a double.
  EXPECT_EQ(QBX_get_number_iters(nullptr), -516);
  EXPECT_EQ(QBX_get_rel_opt_error(nullptr), -516.0);
  EXPECT_EQ(QBX_get_mip_abs_gap(nullptr), -516.0);
}

TEST_F(ResultGetters, VariableViolations) {
  int idx[4];
  ASSERT_EQ(QB_add_vars(kc, 4, idx), 0);
  // Each variable plays one case: an integer variable at 2.3, one exactly half way at 2.5, a
  // continuous one far below a lower bound that does not count, and one at -1 under a lower bound
  // of 0.
  const double lo[4] = {0, 0, -1e20, 0};
  const double up[4] = {10, 10, 5, 10};
  ASSERT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
  ASSERT_EQ(QB_set_var_upbnds_all(kc, up), 0);
  const int types[4] = {1, 1, 0, 0};
  ASSERT_EQ(QB_set_var_types_all(kc, types), 0);
  const double x[4] = {2.3, 2.5, -1e30, -1};
  for (int j = 0; j < 4; ++j) kc->x[j] = x[j];
  int side[4], integral[4];
  double viol[4];
  EXPECT_EQ(QB_get_var_viols_all(kc, side, integral, viol), 0);
  // Integer at 2.3: inside its bounds, rounds down, 0.3 away from an integer.
  EXPECT_EQ(side[0], 0);
  EXPECT_EQ(integral[0], -1);
  EXPECT_NEAR(viol[0], 0.3, 1e-15);
  // Exactly half way rounds up.
  EXPECT_EQ(integral[1], 1);
  // Compared exactly, since 2.5 and its distance to an integer have exact binary forms; the 0.3
  // above does not and needs a tolerance.
  EXPECT_EQ(viol[1], 0.5);
  // A lower bound at -bndrange is not a bound.
  EXPECT_EQ(side[2], 0);
  EXPECT_EQ(viol[2], 0);
  // Below its lower bound by 1.
  EXPECT_EQ(side[3], -1);
  EXPECT_EQ(integral[3], 0);
  EXPECT_EQ(viol[3], 1);
  // Integrality tolerance above the distance: integral enough.
  kc->mip_integer_tol = 0.4;
  int ind;
  // Outputs that are not wanted may be null. With the tolerance at 0.4 a distance of 0.3 no longer
  // counts, so the indicator falls back to 0.
  EXPECT_EQ(QB_get_var_viol(kc, 0, nullptr, &ind, nullptr), 0);
  EXPECT_EQ(ind, 0);
  // A per-variable tolerance of 2 hides the violation of 1 in the side but not in the amount.
  ASSERT_EQ(QB_set_var_feastol(kc, 3, 2.0), 0);
  double v;
  int s;
  EXPECT_EQ(QB_get_var_viol(kc, 3, &s, nullptr, &v), 0);
  EXPECT_EQ(s, 0);
  // The amount is reported regardless of the tolerance, so the side and the amount may seem to
  // disagree.
  EXPECT_EQ(v, 1);
  // With four variables, index 4 is the first one past the end.
  EXPECT_EQ(QB_get_var_viol(kc, 4, &s, nullptr, &v), -528);
  // A valid index with no output requested is a successful call that stores nothing.
  EXPECT_EQ(QB_get_var_viols(kc, 1, idx, nullptr, nullptr, nullptr), 0);
}

// "Any output may be NULL", but an index out of range is still refused with its family's code,
// also when every output is NULL.
TEST_F(ResultGetters, AViolationGetterRefusesAnIndexOutOfRangeWhenEveryOutputIsNull) {
  ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  // Static arrays are not needed here: the cases run inside this test, while these locals are
  // still alive.
  const int minusOne[] = {-1}, three[] = {3};
  struct Case {
    const char *what;
    std::function<int()> call;
    int code;
  };
  const Case cases[] = {
      {"con viol 2", [&] { return QB_get_con_viol(kc, 2, nullptr, nullptr); }, -510},
      {"con viols {-1}", [&] { return QB_get_con_viols(kc, 1, minusOne, nullptr, nullptr); }, -510},
      {"var viol 3", [&] { return QB_get_var_viol(kc, 3, nullptr, nullptr, nullptr); }, -528},
      {"var viols {3}", [&] { return QB_get_var_viols(kc, 1, three, nullptr, nullptr, nullptr); }, -528},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.code);
    // take() also empties the text, so each case is judged by its own message.
    EXPECT_NE(take().find("outside of range."), std::string::npos);
  }
}

TEST_F(ResultGetters, ConstraintViolations) {
  int idx[3];
  ASSERT_EQ(QB_add_vars(kc, 1, idx), 0);
  ASSERT_EQ(QB_add_cons(kc, 3, idx), 0);
  // The rows are a range that holds at 0.5, an upper bound of 2 exceeded by 1, and an equality
  // missed by 1e-9.
  const double lo[3] = {0, -1e20, 1};
  const double up[3] = {1, 2, 1};
  ASSERT_EQ(QB_set_con_lobnds_all(kc, lo), 0);
  ASSERT_EQ(QB_set_con_upbnds_all(kc, up), 0);
  // The 9 is no side the getter reports in this test, so a 0 found later must have been written by
  // it.
  int side[3] = {9, 9, 9};
  double viol[3];
  // Allocated after the constraints were added, with one value for each of the three rows.
  allocDoubleArray(kc, &kc->conValues, 3);
  const double c[3] = {0.5, 3.0, 1.0 + 1e-9};
  for (int i = 0; i < 3; ++i) kc->conValues[i] = c[i];
  EXPECT_EQ(QB_get_con_viols_all(kc, side, viol), 0);
  EXPECT_EQ(side[0], 0);
  EXPECT_EQ(viol[0], 0);
  EXPECT_EQ(side[1], 1);
  EXPECT_EQ(viol[1], 1);
  // 1e-9 over its bound: within min(feastol_abs, feastol) = 1e-6, so no side, but the amount.
  EXPECT_EQ(side[2], 0);
  EXPECT_NEAR(viol[2], 1e-9, 1e-15);
}

TEST_F(ResultGetters, DerivativeCopiesWriteNoMoreThanTheReportedCounts) {
  int idx[3];
  ASSERT_EQ(QB_add_vars(kc, 3, idx), 0);
  ASSERT_EQ(QB_add_cons(kc, 1, idx), 0);
  // Objective gradient: a pattern of two variables although the mask has a stray third 1.
  allocDoubleArray(kc, &kc->objGradValues, 3);
  allocIntArray(kc, &kc->model->objGradVarMask, 3);
  for (int j = 0; j < 3; ++j) {
    // All three variables are marked in the mask while the stored count is 2. The copy has to stop
    // at the count, because that is the number by which a host sizes its arrays.
    kc->objGradValues[j] = j + 0.5;
    kc->model->objGradVarMask[j] = 1;
  }
  kc->model->objGradNnz = 2;
  int nnz = 0;
  EXPECT_EQ(QB_get_objgrad_nnz(kc, &nnz), 0);
  // ASSERT, because the count sizes the buffers below.
  ASSERT_EQ(nnz, 2);
  // One element more than reported, filled with -7: a copy that runs past the count would
  // overwrite the last one.
  std::vector<int> gi(nnz + 1, -7);
  std::vector<double> gv(nnz + 1, -7);
  EXPECT_EQ(QB_get_objgrad_values(kc, gi.data(), gv.data()), 0);
  EXPECT_EQ(gi, (std::vector<int>{0, 1, -7}));
  EXPECT_EQ(gv, (std::vector<double>{0.5, 1.5, -7}));
  // A missing index array is refused even though the values could be stored.
  EXPECT_EQ(QB_get_objgrad_values(kc, nullptr, gv.data()), -517);
  EXPECT_EQ(take(), "ERROR: Parameter indexVars passed to QB_get_objgrad_values() is NULL.\n");

  // Jacobian: nnzJ entries.
  kc->nnzJ = 2;
  allocIntArray(kc, &kc->jacIndexCons, 2);
  allocIntArray(kc, &kc->jacIndexVars, 2);
  allocDoubleArray(kc, &kc->jacValues, 2);
  kc->jacIndexVars[0] = 0;
  kc->jacIndexVars[1] = 2;
  kc->jacValues[0] = 3;
  kc->jacValues[1] = 4;
  int64_t jn = 0;
  EXPECT_EQ(QB_get_jacobian_nnz(kc, &jn), 0);
  std::vector<int> jc(jn + 1, -7), jv(jn + 1, -7);
  std::vector<double> jx(jn + 1, -7);
  EXPECT_EQ(QB_get_jacobian_values(kc, jc.data(), jv.data(), jx.data()), 0);
  EXPECT_EQ(jv, (std::vector<int>{0, 2, -7}));
  EXPECT_EQ(jx, (std::vector<double>{3, 4, -7}));
  EXPECT_EQ(QB_get_jacobian_values(kc, jc.data(), jv.data(), nullptr), -517);
  EXPECT_EQ(take(), "ERROR: Parameter jac passed to QB_get_jacobian_values() is NULL.\n");
}

TEST_F(ResultGetters, HessianCountAndCopyAgreeForEveryHessianOption) {
  int idx[2];
  ASSERT_EQ(QB_add_vars(kc, 2, idx), 0);
  // Merged structure with 2 entries, quasi-Newton matrix with 3.
  kc->nnzH = 2;
  allocIntArray(kc, &kc->hessIndexRows, 2);
  allocIntArray(kc, &kc->hessIndexCols, 2);
  allocDoubleArray(kc, &kc->hessValues, 2);
  // Together with the values 1 and 2 this makes the merged matrix recognizable beside the
  // quasi-Newton one, whose values start at 10.
  kc->hessIndexCols[1] = 1;
  kc->hessValues[0] = 1;
  kc->hessValues[1] = 2;
  kc->qnHessNnz = 3;
  allocIntArray(kc, &kc->qnHessRows, 3);
  allocIntArray(kc, &kc->qnHessCols, 3);
  allocDoubleArray(kc, &kc->qnHessValues, 3);
  // The three entries (0,0), (0,1) and (1,1) are the full upper triangle for two variables.
  const int qr[3] = {0, 0, 1}, qc[3] = {0, 1, 1};
  for (int k = 0; k < 3; ++k) {
    kc->qnHessRows[k] = qr[k];
    kc->qnHessCols[k] = qc[k];
    kc->qnHessValues[k] = 10 + k;
  }
  struct Case {
    int hessopt, presolve, productOnly;
    int rc;
    int64_t count;
  };
  // Options 1 and 7 take the merged matrix with its 2 entries, unless option 7 works with products
  // only. Options 2 and 3 take the quasi-Newton matrix with 3, but option 2 with presolve on has
  // nothing to hand out, nor have 4 and 6. A case without entries returns 1 instead of 0.
  const Case cases[] = {{1, 1, 0, 0, 2}, {7, 1, 0, 0, 2}, {7, 1, 1, 1, 0}, {2, 0, 0, 0, 3},
                        {3, 0, 0, 0, 3}, {2, 1, 0, 1, 0}, {4, 0, 0, 1, 0}, {6, 0, 0, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hessopt);
    kc->workingHessopt = c.hessopt;
    kc->presolve = c.presolve;
    kc->gnProductOnly = c.productOnly;
    int64_t n = -1;
    EXPECT_EQ(QB_get_hessian_nnz(kc, &n), 0);
    EXPECT_EQ(n, c.count);
    std::vector<int> r(5, -7), col(5, -7);
    std::vector<double> v(5, -7);
    EXPECT_EQ(QB_get_hessian_values(kc, r.data(), col.data(), v.data()), c.rc);
    // Ties the copy to the count: for a count of 3 the first three values must have changed and
    // the last two must still be -7.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(v[k] != -7, k < c.count) << k;
    EXPECT_EQ(QB_get_hessian_values(kc, r.data(), col.data(), nullptr), -517);
  }
  // The refusals of all rounds have gathered in the text, which must begin with this message; the
  // calls that returned 1 printed nothing ahead of it.
  EXPECT_EQ(take().find("ERROR: Parameter hess passed to QB_get_hessian_values() is NULL.\n"), 0u);
  // A matrix of the internal problem naming a variable the host does not have is not copied.
  kc->workingHessopt = 2;
  kc->presolve = 0;
  // The host has variables 0 and 1, so column 2 does not exist for it. Only the last entry is bad,
  // yet v[0] must stay -7: the indices are checked before the first value is copied.
  kc->qnHessCols[2] = 2;
  std::vector<int> r(3), col(3);
  std::vector<double> v(3, -7);
  EXPECT_EQ(QB_get_hessian_values(kc, r.data(), col.data(), v.data()), -600);
  EXPECT_EQ(v[0], -7);
}

// A linear least-squares model r = A x - b solved with the Gauss-Newton Hessian: the solve holds
// the matrix JᵀJ = AᵀA (J does not depend on x), which QB_get_hessian_nnz and _values hand out;
// the oracle is AᵀA made densely from the terms. With products only (the active-set algorithm)
// no matrix is held and the getter says so.
TEST_F(ResultGetters, GaussNewtonMatrixOfALeastSquaresSolveIsHandedOut) {
  const int n = 3, r = 4;
  const double a[r][n] = {{1, 2, 0}, {0, 1, -1}, {3, 0, 1}, {1, 1, 1}};
  const double b[r] = {1, 2, 3, 4};
  for (int algorithm : {QB_ALGORITHM_DIRECT, QB_ALGORITHM_ACTIVE}) {
    SCOPED_TRACE(algorithm);
    QBX_context *c = nullptr;
    ASSERT_EQ(QB_new(&c), 0);
    ASSERT_EQ(QB_set_int_param(c, QB_PARAM_OUTLEV, 0), 0);
    ASSERT_EQ(QB_set_int_param(c, QB_PARAM_ALGORITHM, algorithm), 0);
    ASSERT_EQ(QB_add_vars(c, n, nullptr), 0);
    ASSERT_EQ(QB_add_rsds(c, r, nullptr), 0);
    for (int i = 0; i < r; ++i) {
      for (int j = 0; j < n; ++j) {
        // Zeros are not added as terms, so the residual Jacobian is sparse.
        if (a[i][j] != 0) {
          ASSERT_EQ(QB_add_rsd_linear_term(c, i, j, a[i][j]), 0);
        }
      }
      // The residual is A x - b, so b enters with its sign turned.
      ASSERT_EQ(QB_add_rsd_constant(c, i, -b[i]), 0);
    }
    ASSERT_EQ(QB_solve(c), 0);
    int64_t nnz = -1;
    ASSERT_EQ(QB_get_hessian_nnz(c, &nnz), 0);
    // Room for 8 where 6 entries are expected.
    std::vector<int> i1(8, -1), i2(8, -1);
    std::vector<double> h(8, -7.0);
    const int rc = QB_get_hessian_values(c, i1.data(), i2.data(), h.data());
    if (algorithm == QB_ALGORITHM_ACTIVE) {
      // Products only: a count of 0 together with result 1 tells the host that there is no matrix
      // to read.
      EXPECT_EQ(nnz, 0);
      EXPECT_EQ(rc, 1);
    } else {
      EXPECT_EQ(rc, 0);
      // For n = 3 this is 6 and counts positions, not nonzero values. The last row of A is full,
      // so each pair of columns meets in at least one row; entry (1, 2) sums to -1 + 1 = 0 and
      // still takes its place.
      ASSERT_EQ(nnz, n * (n + 1) / 2);  // AᵀA has no zero in its upper triangle
      std::vector<std::vector<bool>> seen(n, std::vector<bool>(n, false));
      for (int64_t k = 0; k < nnz; ++k) {
        const int p = i1[static_cast<size_t>(k)], q = i2[static_cast<size_t>(k)];
        // Entries must lie in the upper triangle, diagonal included. ASSERT, because p and q index
        // the table on the next lines.
        ASSERT_TRUE(p >= 0 && p <= q && q < n) << p << " " << q;
        // With 6 entries in range and no position seen twice, the whole triangle is covered.
        EXPECT_FALSE(seen[p][q]);
        seen[p][q] = true;
        double ata = 0;
        // For p = q = 0 the sum is 1 + 0 + 9 + 1 = 11.
        for (int i = 0; i < r; ++i) ata += a[i][p] * a[i][q];
        EXPECT_DOUBLE_EQ(h[static_cast<size_t>(k)], ata) << p << " " << q;
      }
    }
    EXPECT_EQ(QB_free(&c), 0);
  }
}

TEST_F(ResultGetters, MixedIntegerResults) {
  int idx[2];
  ASSERT_EQ(QB_add_vars(kc, 2, idx), 0);
  double x[2] = {-1, -1};
  double obj = 0;
  // With no incumbent the result is 1, which is an answer and not an error, whereas a null output
  // is refused with -517 even then. Neither prints a message.
  EXPECT_EQ(QB_get_mip_incumbent_x(kc, x), 1);
  EXPECT_EQ(QB_get_mip_incumbent_x(kc, nullptr), -517);
  EXPECT_EQ(take(), "");
  kc->mipIncumbentObj = 4.5;
  EXPECT_EQ(QB_get_mip_incumbent_obj(kc, &obj), 1);
  EXPECT_EQ(obj, 4.5);  // stored whatever the result
  kc->mipHaveIncumbent = 1;
  allocDoubleArray(kc, &kc->mipIncumbentX, 2);
  kc->mipIncumbentX[0] = 1;
  kc->mipIncumbentX[1] = 2;
  EXPECT_EQ(QB_get_mip_incumbent_obj(kc, &obj), 0);
  EXPECT_EQ(QB_get_mip_incumbent_x(kc, x), 0);
  EXPECT_EQ(x[1], 2);
  // The largest finite double must come through unchanged, without being treated as an error or
  // replaced.
  kc->mipAbsGap = 1.7976931348623157e308;
  kc->mipNumNodes = 17;
  double gap = 0;
  int nodes = 0;
  EXPECT_EQ(QB_get_mip_abs_gap(kc, &gap), 0);
  EXPECT_EQ(gap, 1.7976931348623157e308);
  EXPECT_EQ(QB_get_mip_number_nodes(kc, &nodes), 0);
  EXPECT_EQ(nodes, 17);
}

// The warm-start statuses and the incumbent are made by a solve for its n variables and m
// constraints; variables and constraints added afterwards get entries too, so the getters and
// setters, which go by the current n and m, stay inside the arrays.
TEST_F(ResultGetters, StatusesAndIncumbentCoverItemsAddedAfterASolve) {
  int idx[12];
  ASSERT_EQ(QB_add_vars(kc, 1, idx), 0);
  ASSERT_EQ(QB_add_cons(kc, 1, idx), 0);
  // What a solve of the one-variable, one-constraint model leaves.
  allocIntArray(kc, &kc->varStatus, 1);
  // Arrays of length 1 are put in place before the model grows; the calls that add items are what
  // must lengthen them.
  allocIntArray(kc, &kc->conStatus, 1);
  allocDoubleArray(kc, &kc->mipIncumbentX, 1);
  kc->mipHaveIncumbent = 1;
  kc->mipIncumbentX[0] = 3.0;
  // The values 5 and 6 are mere markers that are looked up again after the growth.
  ASSERT_EQ(QBX_setVarStatus(kc, 0, 5), 0);
  ASSERT_EQ(QBX_setConStatus(kc, 0, 6), 0);
  // 1 + 11 = 12 items. The step is large on purpose of the size check below: an allocator may
  // round a tiny block up, which could hide a missing growth by one or two entries.
  ASSERT_EQ(QB_add_vars(kc, 11, idx), 0);
  ASSERT_EQ(QB_add_cons(kc, 11, idx), 0);
  ASSERT_EQ(kc->numVars, 12);
  ASSERT_EQ(kc->numCons, 12);

  struct Array {
    const char *name;
    size_t bytes;
    size_t need;
  } arrays[] = {
      {"varStatus", malloc_usable_size(kc->varStatus), 12 * sizeof(int32_t)},
      {"conStatus", malloc_usable_size(kc->conStatus), 12 * sizeof(int32_t)},
      {"mipIncumbentX", malloc_usable_size(kc->mipIncumbentX), 12 * sizeof(double)},
  };
  for (const Array &a : arrays) EXPECT_GE(a.bytes, a.need) << a.name;

  // Index 11 is the last one after the growth, so the write lands at the very end of the array.
  ASSERT_EQ(QBX_setVarStatus(kc, 11, 7), 0);
  ASSERT_EQ(QBX_setConStatus(kc, 11, 8), 0);
  EXPECT_EQ(QBX_getVarStatus(kc, 0), 5);
  EXPECT_EQ(QBX_getConStatus(kc, 0), 6);
  EXPECT_EQ(QBX_getVarStatus(kc, 11), 7);
  EXPECT_EQ(QBX_getConStatus(kc, 11), 8);
  EXPECT_EQ(QBX_getVarStatus(kc, 5), 0);  // no status yet
  std::vector<double> x(12, -1.0);
  EXPECT_EQ(QB_get_mip_incumbent_x(kc, x.data()), 0);
  EXPECT_EQ(x[0], 3.0);
  // Variables added later have no value in the incumbent and read as 0, while the old entry keeps
  // its 3.
  for (int j = 1; j < 12; ++j) EXPECT_EQ(x[j], 0.0) << j;
}

TEST_F(ResultGetters, FinalErrorsDivideByTheSolveScales) {
  kc->absFeasError = 3;
  kc->feasScale = 4;
  kc->absOptError = 2;
  kc->optScale = 1;
  double e = 0;
  EXPECT_EQ(QB_get_rel_feas_error(kc, &e), 0);
  // The relative error is the absolute one over its scale, 3 / 4; the absolute getter below still
  // returns 3.
  EXPECT_EQ(e, 0.75);
  EXPECT_EQ(QB_get_abs_feas_error(kc, &e), 0);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(QB_get_rel_opt_error(kc, &e), 0);
  EXPECT_EQ(e, 2);
}

TEST_F(ResultGetters, PresolveFinding) {
  // Starting values of 9 occur in neither of the two expected answers, so each output must have
  // been written.
  int component = 9, index = 9, error = 9;
  double viol = 9;
  EXPECT_EQ(QB_get_presolve_error(kc, &component, &index, &error, &viol), 0);
  // Without a record the answer is "nothing found": result 0 and index -1, since 0 would be a
  // valid index.
  EXPECT_EQ(component, 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(viol, 0);
  allocRecord(kc, &kc->presolveRecord);
  kc->presolveRecord->errorComponent = 3;
  kc->presolveRecord->errorIndex = 4;
  kc->presolveRecord->errorCode = -204;
  kc->presolveRecord->errorViolation = 0.25;
  // The result turns to 1 once the record carries a finding, and the four fields are copied as
  // stored.
  EXPECT_EQ(QB_get_presolve_error(kc, &component, &index, &error, &viol), 1);
  EXPECT_EQ(component, 3);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(error, -204);
  EXPECT_EQ(viol, 0.25);
}

TEST(ReleaseText, LengthIsCheckedBeforeAnythingIsWritten) {
  char buf[32];
  // Filled with a letter that does not occur in the text, so untouched places can be told apart.
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(QB_get_release(0, buf), -521);
  EXPECT_EQ(QB_get_release(-3, buf), -521);
  // Both refused lengths must have left the buffer as it was, without even a terminator.
  EXPECT_EQ(buf[0], 'z');
  EXPECT_EQ(QB_get_release(8, buf), 0);
  EXPECT_STREQ(buf, "Quembra");  // cut to length - 1
  // Length 8 covers seven characters and the terminator, positions 0 to 7; what lies beyond
  // belongs to the caller.
  EXPECT_EQ(buf[9], 'z');
  EXPECT_EQ(QB_get_release(sizeof buf, buf), 0);
  // Tests only that the text starts this way, so the rest of the release text may change without
  // touching this test.
  EXPECT_EQ(std::string(buf).rfind("Quembra ", 0), 0u);
  EXPECT_EQ(QB_get_release(5, nullptr), -517);
}

// QB_get_solution's status is the outcome of the last solve call. A later call that is refused,
// whatever its kind (a getter, an option setter, an option file, a model-building call), leaves
// it and the solution alone. The model: min x0 s.t. x0 >= 1, x0 in [0, 5], solved at x0 = 1.
TEST(SolutionStatus, RefusedCallsAfterASolveLeaveTheStatusAlone) {
  // Each refusal is a call that must return nonzero on a solved model with one variable. Index 7
  // is therefore out of range wherever it is used.
  struct Refusal {
    const char *what;
    std::function<int(QBX_context *)> call;
  };
  const std::vector<Refusal> refusals = {
      {"getter index", [](QBX_context *k) { double v; return QB_get_var_primal_value(k, 7, &v); }},
      {"getter output", [](QBX_context *k) { double o; return QB_get_solution(k, nullptr, &o, nullptr, nullptr); }},
      {"option id", [](QBX_context *k) { return QB_set_int_param(k, 99999, 1); }},
      {"option name", [](QBX_context *k) { return QB_set_int_param_by_name(k, "no_such_option", 1); }},
      {"option file", [](QBX_context *k) { return QB_load_param_file(k, "/nonexistent/dir/x.opt"); }},
      {"bound index", [](QBX_context *k) { return QB_set_var_lobnd(k, 7, 0.0); }},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.what);
    // A new context for each refusal, so that one case cannot hide or cause the failure of
    // another.
    QBX_context *k = nullptr;
    ASSERT_EQ(QB_new(&k), 0);
    ASSERT_EQ(QB_set_int_param(k, QB_PARAM_OUTLEV, 0), 0);
    const double c[1] = {1.0}, lo[1] = {0.0}, up[1] = {5.0}, cl[1] = {1.0}, cu[1] = {QB_INFINITY};
    const int rows[1] = {0}, cols[1] = {0};
    const double a[1] = {1.0};
    // One variable, one row and one matrix entry. The row's lower bound of 1 is tighter than the
    // variable's own 0, which puts the optimum at 1.
    ASSERT_EQ(QB_load_lp(k, 1, c, lo, up, 1, cl, cu, 1, rows, cols, a), 0);
    ASSERT_EQ(QB_solve(k), 0);
    // Makes sure the call really was refused; otherwise the checks below would prove nothing.
    EXPECT_NE(r.call(k), 0);
    // Starts at 1, so the 0 expected below must come from the getter, and it is the solve's status
    // and not the refusal's code.
    int status = 1;
    double obj = 0.0, x = 0.0;
    ASSERT_EQ(QB_get_solution(k, &status, &obj, &x, nullptr), 0);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(obj, 1.0, 1e-8);
    EXPECT_NEAR(x, 1.0, 1e-8);
    EXPECT_EQ(QB_free(&k), 0);
  }
}
