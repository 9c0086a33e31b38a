// QB_solve's preparation of a model and its hand-over, and the one-call loaders.
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "model/merged_structs.h"
#include "model/model_fixture.h"
#include "model/model_structs.h"
#include "model/callback_record.h"
#include "support/barrier_stop.h"

namespace {

class SolveEntryTest : public ModelTest {
 protected:
  // A model of n variables with one linear constraint, ready to solve.
  void linearModel(int n) {
    ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
    ASSERT_EQ(QB_add_con(kc, nullptr), 0);
    ASSERT_EQ(QB_add_con_linear_term(kc, 0, 0, 1.0), 0);
    ASSERT_EQ(QB_set_con_upbnd(kc, 0, 1.0), 0);
  }
};

int noRoutine(QBX_context *, QB_callback *, QB_eval_request *, QB_eval_result *, void *) { return 0; }

// min (x0 - 1)^2 + (x1 - 1)^2 = x0^2 + x1^2 - 2 x0 - 2 x1 + 2 with x1 in [0, 3]: minimiser (1, 1).
void bowlModel(QBX_context *ctx) {
  ASSERT_EQ(QB_add_vars(ctx, 2, nullptr), 0);
  ASSERT_EQ(QB_add_obj_quadratic_term(ctx, 0, 0, 1.0), 0);
  ASSERT_EQ(QB_add_obj_quadratic_term(ctx, 1, 1, 1.0), 0);
  ASSERT_EQ(QB_add_obj_linear_term(ctx, 0, -2.0), 0);
  ASSERT_EQ(QB_add_obj_linear_term(ctx, 1, -2.0), 0);
  ASSERT_EQ(QB_add_obj_constant(ctx, 2.0), 0);
  ASSERT_EQ(QB_set_var_lobnd(ctx, 1, 0.0), 0);
  ASSERT_EQ(QB_set_var_upbnd(ctx, 1, 3.0), 0);
}

TEST_F(SolveEntryTest, HandOverRunsTheContinuousOrTheMixedIntegerDriver) {
  linearModel(2);
  take();
  // A continuous model goes to the continuous driver, which runs the barrier algorithm to its
  // end: one of the algorithm's own codes, nothing reported missing.
  const int rc = QB_solve(kc);
  EXPECT_TRUE(rc == 0 || (rc <= -100 && rc > QB_RC_INTERNAL_FAILURE)) << rc;
  const std::string out = take();
  EXPECT_EQ(out.find("is not available"), std::string::npos) << out;
  EXPECT_EQ(kc->algorithmStarted, 1);
  EXPECT_EQ(kc->solvedState, -1);
  EXPECT_EQ(kc->errorFlag, 0);
  // With an integer variable the mixed-integer driver solves it, with its own final report.
  ASSERT_EQ(QB_set_var_type(kc, 1, QB_VARTYPE_INTEGER), 0);
  EXPECT_EQ(QB_solve(kc), 0);
  const std::string mip = take();
  EXPECT_NE(mip.find("Final Statistics for MIP\n"), std::string::npos) << mip;
  EXPECT_EQ(mip.find("is not available"), std::string::npos) << mip;
}

TEST_F(SolveEntryTest, NoVariablesIsRefusedAndSticky) {
  ASSERT_EQ(QB_add_vars(kc, 0, nullptr), 0);
  take();
  EXPECT_EQ(QB_solve(kc), -515);
  EXPECT_EQ(take(), "ERROR: Specify at least 1 variable before calling QB_solve.\n");
  EXPECT_EQ(QB_solve(kc), -515);
  EXPECT_EQ(take(), "");
  EXPECT_EQ(QB_solve(nullptr), -516);
}

TEST_F(SolveEntryTest, HessianOptionSwitchesWithItsWarnings) {
  struct Case {
    int n, hessopt, working;
    const char *warning;
  };
  const Case cases[] = {
      {1000, 1, 2, "Switching to hessopt=QB_HESSOPT_BFGS.\n"},
      {1001, 1, 6, "Switching to hessopt=QB_HESSOPT_LBFGS.\n"},
      {1000, 0, 2, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    QBX_context *k = nullptr;
    std::string text;
    ASSERT_EQ(QB_new(&k), 0);
    ASSERT_EQ(QB_set_puts_callback(k, captureMessage, &text), 0);
    ASSERT_EQ(QB_add_vars(k, c.n, nullptr), 0);
    QB_callback *cb = nullptr;
    ASSERT_EQ(QB_add_eval_callback_one(k, -1, noRoutine, &cb), 0);
    ASSERT_EQ(QBX_set_int_param(k, 1008, c.hessopt), 0);
    QB_solve(k);
    EXPECT_EQ(k->workingHessopt, c.working);
    const bool warned = text.find("WARNING: Hessian option is hessopt=QB_HESSOPT_EXACT, but not all Hessian\n") !=
                        std::string::npos;
    EXPECT_EQ(warned, c.warning != nullptr);
    if (c.warning != nullptr) {
      EXPECT_NE(text.find(c.warning), std::string::npos);
    }
    QB_free(&k);
  }
  // hessopt 7 without residuals: illegal, treated as auto; with residuals 0 and 1 become 7.
  linearModel(1);
  ASSERT_EQ(QBX_set_int_param(kc, 1008, 7), 0);
  take();
  QB_solve(kc);
  EXPECT_NE(take().find("WARNING:  Detected an illegal value for a user option.\n"
                        "          Changing 'hessopt' from 7 to auto.\n"),
            std::string::npos);
  EXPECT_EQ(kc->workingHessopt, 1);
}

// The routine of the term 0.5 (x1 - 1)^2 of the objective, with its exact Hessian.
int halfSquareOfX1(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rr, void *) {
  const double d = rq->x[1] - 1.0;
  if (rq->type == EVALFC && rr->obj != nullptr) *rr->obj = 0.5 * d * d;
  if (rq->type == EVALGA && rr->objGrad != nullptr) {
    rr->objGrad[0] = 0.0;
    rr->objGrad[1] = d;
  }
  if (rq->type == EVALH && rr->hess != nullptr) rr->hess[0] = rq->sigma[0];
  if (rq->type == EVALHV && rr->hessVec != nullptr) {
    rr->hessVec[0] = 0.0;
    rr->hessVec[1] = rq->sigma[0] * rq->vec[1];
  }
  return 0;
}

// The Hessian terms are merged at the first solve only. A first solve with a quasi-Newton or
// product Hessian option and a second one that asks for the exact Hessian (hessopt 1, or auto
// resolving to it) once wrote the quadratic terms through a Hessian array that was never made,
// and crashed; the second solve now runs on the quasi-Newton Hessian (with a warning when the
// exact one was asked for) and finds the analytic optimum of
// x0^2 + x0 + x1^2 + x1 + 0.5 (x1 - 1)^2 on [-3, 3]^2: x = (-0.5, 0), objective 0.25.
TEST_F(SolveEntryTest, ExactHessianAskedAfterAQuasiNewtonFirstSolve) {
  for (int algorithm : {1, 4})
    for (int first : {2, 3, 5, 6})
      for (int second : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << ", hessopt " << first << " then " << second);
        QBX_context *k = nullptr;
        std::string text;
        ASSERT_EQ(QB_new(&k), 0);
        ASSERT_EQ(QB_set_puts_callback(k, captureMessage, &text), 0);
        ASSERT_EQ(QB_set_int_param_by_name(k, "outlev", 1), 0);
        ASSERT_EQ(QB_add_vars(k, 2, nullptr), 0);
        for (int j = 0; j < 2; ++j) {
          ASSERT_EQ(QB_set_var_lobnd(k, j, -3.0), 0);
          ASSERT_EQ(QB_set_var_upbnd(k, j, 3.0), 0);
          ASSERT_EQ(QB_add_obj_quadratic_term(k, j, j, 1.0), 0);
          ASSERT_EQ(QB_add_obj_linear_term(k, j, 1.0), 0);
        }
        QB_callback *cb = nullptr;
        ASSERT_EQ(QB_add_eval_callback_one(k, -1, halfSquareOfX1, &cb), 0);
        ASSERT_EQ(QB_set_cb_grad(k, cb, QB_CB_ALLVARS, nullptr, 0, nullptr, nullptr, halfSquareOfX1), 0);
        const int one[1] = {1};
        ASSERT_EQ(QB_set_cb_hess(k, cb, 1, one, one, halfSquareOfX1), 0);
        ASSERT_EQ(QB_set_int_param_by_name(k, "algorithm", algorithm), 0);
        ASSERT_EQ(QB_set_int_param_by_name(k, "hessopt", first), 0);
        QB_solve(k);
        text.clear();
        ASSERT_EQ(QB_set_int_param_by_name(k, "hessopt", second), 0);
        EXPECT_EQ(QB_solve(k), 0) << text;
        double x[2] = {9.0, 9.0}, obj = 9.0;
        ASSERT_EQ(QB_get_var_primal_values_all(k, x), 0);
        ASSERT_EQ(QB_get_obj_value(k, &obj), 0);
        EXPECT_NEAR(x[0], -0.5, 1e-5);
        EXPECT_NEAR(x[1], 0.0, 1e-5);
        EXPECT_NEAR(obj, 0.25, 1e-8);
        const bool warned = text.find("WARNING: Hessian option is hessopt=QB_HESSOPT_EXACT, but the first solve of "
                                      "this\n         model merged its Hessian terms without it.  Switching to "
                                      "hessopt=QB_HESSOPT_BFGS.\n") != std::string::npos;
        EXPECT_EQ(warned, second == 1) << text;
        QB_free(&k);
      }
}

// The Tuner's children solve on the model their parent merged: a combination with the exact
// Hessian after a quasi-Newton merge runs with the quasi-Newton Hessian, as a re-solve does (it
// wrote the quadratic terms through a Hessian array that did not exist).
TEST_F(SolveEntryTest, TunerCombinationWithTheExactHessianAfterAQuasiNewtonMerge) {
  const char *file = "solve_entry_tuner_hessopt.opt";
  FILE *f = fopen(file, "w");
  ASSERT_NE(f, nullptr);
  fputs("hessopt 1 2\n", f);
  fclose(f);
  for (int first : {QB_HESSOPT_BFGS, QB_HESSOPT_SR1}) {
    SCOPED_TRACE(first);
    QBX_context *ctx = nullptr;
    ASSERT_EQ(QB_new(&ctx), 0);
    ASSERT_EQ(QB_set_int_param(ctx, QB_PARAM_OUTLEV, 0), 0);
    bowlModel(ctx);
    ASSERT_EQ(QB_set_int_param(ctx, QB_PARAM_HESSOPT, first), 0);
    ASSERT_EQ(QB_set_int_param(ctx, QB_PARAM_PRESOLVE, QB_PRESOLVE_NO), 0);
    ASSERT_EQ(QB_load_tuner_file(ctx, file), 0);
    ASSERT_EQ(QB_set_int_param(ctx, QB_PARAM_TUNER, 1), 0);
    EXPECT_EQ(QB_solve(ctx), 0);
    int status = 1;
    double x[2] = {0, 0}, obj = -1.0;
    ASSERT_EQ(QB_get_solution(ctx, &status, &obj, x, nullptr), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-5);
    EXPECT_NEAR(x[1], 1.0, 1e-5);
    EXPECT_NEAR(obj, 0.0, 1e-8);
    ASSERT_EQ(QB_free(&ctx), 0);
  }
  remove(file);
}

TEST_F(SolveEntryTest, BoundRangeWarningSingularAtExactlyBndrange) {
  linearModel(2);
  ASSERT_EQ(QB_set_var_upbnd(kc, 0, 1e20), 0);
  take();
  QB_solve(kc);
  const std::string out = take();
  EXPECT_NE(out.find("WARNING: 1 finite variable bound is >= bndrange in magnitude.\n"
                     "         This bound will be treated as infinite in Quembra.\n"
                     "         To impose as a finite bound, increase bndrange user option.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(kc->xUpBnds[0], 1e20);
  EXPECT_EQ(kc->varBoundType[0], 0);
}

TEST_F(SolveEntryTest, ConstantConstraintWarnsInsideItsBoundsAndFailsOutside) {
  struct Case {
    double lo, up;
    int rc;
    const char *text;
  };
  // Inside its bounds the constraint is dropped and the solve reaches the algorithm (the test
  // stops it at the start-up: -600); outside, the solve ends before it.
  const Case cases[] = {
      {0.0, 1.0, QB_RC_INTERNAL_FAILURE, "WARNING: Constraint c[0] is constant or undefined and will be ignored.\n"},
      {1.0, 2.0, QB_RC_INFEAS_CON_BOUNDS,
       "ERROR: Constraint c[0] is constant and\n       violates the constraint lower bound = "},
      {-2.0, 0.0, QB_RC_INFEAS_CON_BOUNDS, "       violates the constraint upper bound = "},
  };
  for (const Case &c : cases) {
    QBX_context *k = nullptr;
    std::string text;
    ASSERT_EQ(QB_new(&k), 0);
    ASSERT_EQ(QB_set_puts_callback(k, captureMessage, &text), 0);
    ASSERT_EQ(QB_add_vars(k, 1, nullptr), 0);
    ASSERT_EQ(QB_add_con(k, nullptr), 0);
    ASSERT_EQ(QB_add_con_constant(k, 0, 0.5), 0);
    ASSERT_EQ(QB_set_con_lobnd(k, 0, c.lo), 0);
    ASSERT_EQ(QB_set_con_upbnd(k, 0, c.up), 0);
    k->barIterate.loopSteps = &qbtest::kStopBeforeStartup;
    EXPECT_EQ(QB_solve(k), c.rc);
    k->barIterate.loopSteps = nullptr;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    if (c.rc == QB_RC_INFEAS_CON_BOUNDS) {
      EXPECT_EQ(k->errorFlag, 0);
      EXPECT_EQ(k->solveState, 5);
      EXPECT_EQ(k->solvedState, 0);
    } else {
      EXPECT_EQ(k->cTypes[0], 1);
    }
    QB_free(&k);
  }
}

TEST_F(SolveEntryTest, L2normNeedsAOneSidedFiniteUpperBound) {
  for (double lo : {-1e20, 0.0}) {
    QBX_context *k = nullptr;
    std::string text;
    ASSERT_EQ(QB_new(&k), 0);
    ASSERT_EQ(QB_set_puts_callback(k, captureMessage, &text), 0);
    ASSERT_EQ(QB_add_vars(k, 2, nullptr), 0);
    ASSERT_EQ(QB_add_con(k, nullptr), 0);
    int coords[] = {0, 1}, vars[] = {0, 1};
    double coefs[] = {1.0, 1.0};
    ASSERT_EQ(QB_add_con_L2norm(k, 0, 2, 2, coords, vars, coefs, nullptr), 0);
    ASSERT_EQ(QB_set_con_lobnd(k, 0, lo), 0);
    ASSERT_EQ(QB_set_con_upbnd(k, 0, 5.0), 0);
    int rc = QB_solve(k);
    if (lo == 0.0) {
      EXPECT_EQ(rc, QB_RC_INVALID_CON_DATA);
      EXPECT_NE(text.find("ERROR: Currently L2 norm structure may only be added to one-sided\n"), std::string::npos);
      EXPECT_EQ(k->errorFlag, 1);
    } else {
      // a one-sided L2-norm constraint is a cone: the model solves
      EXPECT_EQ(rc, 0) << text;
    }
    QB_free(&k);
  }
}

TEST_F(SolveEntryTest, ResidualsWithConstraintsOrAnObjectiveAreRefused) {
  ASSERT_EQ(QB_add_vars(kc, 1, nullptr), 0);
  ASSERT_EQ(QB_add_rsd(kc, nullptr), 0);
  ASSERT_EQ(QB_add_con(kc, nullptr), 0);
  take();
  EXPECT_EQ(QB_solve(kc), QB_RC_INVALID_CON_DATA);
  EXPECT_EQ(take(), "ERROR: Both residuals and constraints have been added to the model.\n"
                    "       The current version of Quembra does not support this.\n");

  QBX_context *k = nullptr;
  std::string text;
  ASSERT_EQ(QB_new(&k), 0);
  ASSERT_EQ(QB_set_puts_callback(k, captureMessage, &text), 0);
  ASSERT_EQ(QB_add_vars(k, 1, nullptr), 0);
  ASSERT_EQ(QB_add_rsd(k, nullptr), 0);
  ASSERT_EQ(QB_add_obj_linear_term(k, 0, 1.0), 0);
  EXPECT_EQ(QB_solve(k), QB_RC_INVALID_OBJ_DATA);
  EXPECT_NE(text.find("ERROR: Both residuals and an objective function have been added to the model.\n"),
            std::string::npos);
  QB_free(&k);
}

TEST_F(SolveEntryTest, GradoptOfCallbacksFollowsTheirRoutines) {
  struct Case {
    int evalFcga;
    int gradopt;
    int finDiff;
  };
  for (const Case &c : {Case{1, 1, 0}, Case{0, 2, 1}}) {
    QBX_context *k = nullptr;
    ASSERT_EQ(QB_new(&k), 0);
    QBX_set_int_param(k, 1015, 0);
    ASSERT_EQ(QB_add_vars(k, 3, nullptr), 0);
    QB_callback *cb = nullptr;
    ASSERT_EQ(QB_add_eval_callback_one(k, -1, noRoutine, &cb), 0);
    ASSERT_EQ(QB_set_int_param_by_name(k, "eval_fcga", c.evalFcga), 0);
    QB_solve(k);
    EXPECT_EQ(cb->gradopt, c.gradopt);
    EXPECT_EQ(k->model->finDiffKinds, c.finDiff);
    if (c.finDiff != 0) {
      ASSERT_NE(cb->fdVarMask, nullptr);
      for (int j = 0; j < 3; ++j) EXPECT_EQ(cb->fdVarMask[j], 1);  // the dense default pattern
    }
    QB_free(&k);
  }
  // gradopt 1 asked for without a gradient routine.
  ASSERT_EQ(QB_add_vars(kc, 1, nullptr), 0);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback_one(kc, -1, noRoutine, &cb), 0);
  ASSERT_EQ(QB_set_cb_gradopt(kc, cb, 1), 0);
  take();
  EXPECT_EQ(QB_solve(kc), QB_RC_INVALID_PARAM_VALUE);
  EXPECT_EQ(take(), "ERROR: A callback was added with gradopt=1, but user routine gradCallback is undefined.\n");
}

TEST_F(SolveEntryTest, SecondSolveReusesTheStructuresAndALinearChangeMergesAgain) {
  linearModel(3);
  ASSERT_EQ(QB_add_con_linear_term(kc, 0, 2, 2.0), 0);
  QB_solve(kc);
  ASSERT_EQ(kc->nnzJ, 2);
  const int32_t *vars = kc->jacIndexVars;
  QB_solve(kc);
  EXPECT_EQ(kc->nnzJ, 2);
  EXPECT_EQ(kc->jacIndexVars, vars);  // not rebuilt
  ASSERT_EQ(QB_add_con_linear_term(kc, 0, 1, 5.0), 0);
  EXPECT_EQ(kc->solvedState, 1);
  QB_solve(kc);
  ASSERT_EQ(kc->nnzJ, 3);
  EXPECT_EQ(kc->jacIndexVars[0], 0);
  EXPECT_EQ(kc->jacIndexVars[1], 1);
  EXPECT_EQ(kc->jacIndexVars[2], 2);
  EXPECT_EQ(kc->solvedState, -1);
}

// Constraints added after a solve, without terms or with a constant only: the next solve merges
// the Jacobian again, so its row starts cover every constraint, and the constant constraint is
// checked against its bounds.
TEST_F(SolveEntryTest, ConstraintsAddedAfterASolveGetRowsInTheNextMerge) {
  linearModel(2);
  ASSERT_EQ(QB_solve(kc), 0);
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  EXPECT_EQ(QB_solve(kc), 0);
  ASSERT_EQ(kc->numCons, 3);
  ASSERT_NE(kc->jacRowStart, nullptr);
  EXPECT_EQ(kc->jacRowStart[kc->numCons], kc->nnzJ);
  double c[3] = {-1.0, -1.0, -1.0};
  ASSERT_EQ(QB_get_con_values_all(kc, c), 0);
  EXPECT_EQ(c[1], 0.0);
  EXPECT_EQ(c[2], 0.0);
  ASSERT_EQ(QB_add_con(kc, nullptr), 0);
  ASSERT_EQ(QB_add_con_constant(kc, 3, 3.0), 0);
  ASSERT_EQ(QB_set_con_upbnd(kc, 3, 1.0), 0);
  EXPECT_EQ(QB_solve(kc), QB_RC_INFEAS_CON_BOUNDS);
  EXPECT_EQ(kc->jacRowStart[kc->numCons], kc->nnzJ);
}

TEST_F(SolveEntryTest, ConstantChangesAfterASolveApplyAtTheNext) {
  linearModel(1);
  ASSERT_EQ(QB_add_obj_constant(kc, 2.0), 0);
  QB_solve(kc);
  ASSERT_EQ(QB_del_obj_constant(kc), 0);
  ASSERT_EQ(QB_add_obj_constant(kc, 3.0), 0);
  EXPECT_EQ(*kc->model->objConstant, 2.0);
  QB_solve(kc);
  EXPECT_EQ(*kc->model->objConstant, 3.0);
}

TEST_F(SolveEntryTest, JsonSummaryOnlyWithCsvInfo) {
  linearModel(1);
  ASSERT_EQ(QB_set_char_param_by_name(kc, "out_csvname", "solve_entry_summary"), 0);
  remove("solve_entry_summary.json");
  QB_solve(kc);
  struct stat st;
  EXPECT_NE(stat("solve_entry_summary.json", &st), 0);
  EXPECT_EQ(kc->jsonRoot, nullptr);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "out_csvinfo", 1), 0);
  QB_solve(kc);
  EXPECT_EQ(stat("solve_entry_summary.json", &st), 0);
  remove("solve_entry_summary.json");
}

TEST_F(SolveEntryTest, IntegerBoundsAreRoundedAndClassified) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  ASSERT_EQ(QB_set_var_type(kc, 0, QB_VARTYPE_INTEGER), 0);
  ASSERT_EQ(QB_set_var_lobnd(kc, 0, 0.5), 0);
  ASSERT_EQ(QB_set_var_upbnd(kc, 0, 3.7), 0);
  ASSERT_EQ(QB_set_var_lobnd(kc, 1, 2.0), 0);
  ASSERT_EQ(QB_set_var_upbnd(kc, 1, 2.0), 0);
  take();
  EXPECT_EQ(QB_solve(kc), 0);
  EXPECT_EQ(kc->xLoBnds[0], 1.0);
  EXPECT_EQ(kc->xUpBnds[0], 3.0);
  EXPECT_NE(take().find("WARNING: Variable x[0] lower bound is not an integer.\n"), std::string::npos);
  EXPECT_EQ(kc->varBoundType[0], 3);
  EXPECT_EQ(kc->varBoundType[1], 4);
  // The solve's incumbent lies within the rounded bounds.
  EXPECT_EQ(kc->mipHaveIncumbent, 1);
  ASSERT_NE(kc->mipIncumbentX, nullptr);
  EXPECT_GE(kc->mipIncumbentX[0], 1.0);
  EXPECT_LE(kc->mipIncumbentX[0], 3.0);
  EXPECT_EQ(kc->mipIncumbentX[0], round(kc->mipIncumbentX[0]));
}

TEST_F(SolveEntryTest, PreparationOutOfMemorySweep) {
  auto build = [](QBX_context **c) {
    ASSERT_EQ(QB_new(c), 0);
    QBX_set_int_param(*c, 1015, 0);
    ASSERT_EQ(QB_add_vars(*c, 3, nullptr), 0);
    ASSERT_EQ(QB_add_cons(*c, 2, nullptr), 0);
    int ic[] = {0, 0, 1}, iv[] = {0, 1, 2};
    double a[] = {1.0, 2.0, 3.0};
    ASSERT_EQ(QB_add_con_linear_struct(*c, 3, ic, iv, a), 0);
    ASSERT_EQ(QB_add_obj_quadratic_term(*c, 0, 1, 1.0), 0);
    QB_callback *cb = nullptr;
    ASSERT_EQ(QB_add_eval_callback_one(*c, 1, noRoutine, &cb), 0);
    ASSERT_EQ(QB_set_int_param_by_name(*c, "gradopt", 2), 0);
    ASSERT_EQ(QB_set_var_type(*c, 2, QB_VARTYPE_INTEGER), 0);
  };
  // The outcome of the solve itself (the mixed-integer solver's code for this model).
  QBX_context *c = nullptr;
  build(&c);
  const int unfailed = QB_solve(c);
  EXPECT_NE(unfailed, QB_RC_NO_MEMORY);
  EXPECT_EQ(QB_free(&c), 0);
  int k = 1;
  for (;; ++k) {
    build(&c);
    setAllocFailAt(c, k);
    int rc = QB_solve(c);
    setAllocFailAt(c, 0);
    EXPECT_TRUE(rc == unfailed || rc == QB_RC_NO_MEMORY) << k << ": " << rc;
    EXPECT_EQ(QB_free(&c), 0);
    // The sweep covers the preparation: it ends once the solve got past it.
    if (rc != QB_RC_NO_MEMORY) break;
    ASSERT_LT(k, 5000);
  }
  EXPECT_GT(k, 5);
}

// ---- loaders ---------------------------------------------------------------------------------

TEST_F(SolveEntryTest, LoadersCheckTheirStateAndArguments) {
  double c[] = {1.0, 2.0};
  ASSERT_EQ(QB_add_var(kc, nullptr), 0);
  take();
  EXPECT_EQ(QB_load_lp(kc, 2, c, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), -515);
  EXPECT_EQ(take(), "ERROR: The function QB_load_lp() can only be called on a newly created model.\n"
                    "       This model already has variables or constraints.\n");
  EXPECT_EQ(kc->numVars, 1);
  EXPECT_EQ(kc->errorFlag, 0);

  QBX_context *k = nullptr;
  ASSERT_EQ(QB_new(&k), 0);
  QBX_set_int_param(k, 1015, 0);
  EXPECT_EQ(QB_load_lp(k, 2, c, nullptr, nullptr, 2, nullptr, nullptr, 0, nullptr, nullptr, nullptr), -507);
  EXPECT_EQ(k->numVars, 2);
  EXPECT_EQ(k->errorFlag, 1);
  QB_free(&k);

  ASSERT_EQ(QB_new(&k), 0);
  QBX_set_int_param(k, 1015, 0);
  EXPECT_EQ(QB_load_lp(k, 2, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), -517);
  QB_free(&k);

  ASSERT_EQ(QB_new(&k), 0);
  QBX_set_int_param(k, 1015, 0);
  EXPECT_EQ(QB_load_lp(k, 2, c, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(k->objType, 1);
  QB_solve(k);
  EXPECT_EQ(QB_load_qp(k, 2, c, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
                       nullptr, nullptr),
            -515);
  QB_free(&k);
}

TEST_F(SolveEntryTest, QcqpLoaderBuildsEveryPart) {
  double obj[] = {1.0, -1.0}, xlo[] = {0.0, -2.0}, xup[] = {5.0, 2.0}, clo[] = {-1e20}, cup[] = {4.0};
  int jc[] = {0}, jv[] = {1}, h1[] = {0}, h2[] = {0}, qc[] = {0}, q1[] = {0}, q2[] = {1};
  double ja[] = {3.0}, ha[] = {2.0}, qa[] = {1.5};
  ASSERT_EQ(QB_load_qcqp(kc, 2, obj, xlo, xup, 1, clo, cup, 1, jc, jv, ja, 1, h1, h2, ha, 1, qc, q1, q2, qa), 0);
  EXPECT_EQ(kc->objType, 2);
  EXPECT_EQ(kc->objGoal, 0);
  EXPECT_EQ(kc->cTypes[0], 2);
  EXPECT_EQ(kc->xLoBnds[1], -2.0);
  EXPECT_EQ(kc->cUpBnds[0], 4.0);
  EXPECT_EQ(kc->model->linearStruct->objCount, 2);
}

}  // namespace

// ---- a preparation that failed, run again -----------------------------------------------------

namespace {

// min -x0 - 2 x1  s.t.  x0 + x1 <= 4,  x0 + 3 x1 <= 6,  x >= 0: optimum -5 at (3, 1).
void smallLp(QBX_context *k) {
  const double lo[] = {0.0, 0.0};
  ASSERT_EQ(QB_add_vars(k, 2, nullptr), 0);
  ASSERT_EQ(QB_set_var_lobnds_all(k, lo), 0);
  ASSERT_EQ(QB_add_obj_linear_term(k, 0, -1.0), 0);
  ASSERT_EQ(QB_add_obj_linear_term(k, 1, -2.0), 0);
  ASSERT_EQ(QB_add_cons(k, 2, nullptr), 0);
  ASSERT_EQ(QB_add_con_linear_term(k, 0, 0, 1.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(k, 0, 1, 1.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(k, 1, 0, 1.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(k, 1, 1, 3.0), 0);
  ASSERT_EQ(QB_set_con_upbnd(k, 0, 4.0), 0);
  ASSERT_EQ(QB_set_con_upbnd(k, 1, 6.0), 0);
}

double solvedObjective(QBX_context *k) {
  int status = 1;
  double obj = 0.0, x[2], lambda[5];
  EXPECT_EQ(QB_get_solution(k, &status, &obj, x, lambda), 0);
  return obj;
}

}  // namespace

// A refusal of the preparation that leaves the error state alone (a constant constraint outside
// its bounds) comes after the merges; once the host mends the bound, the next solve works.
TEST_F(SolveEntryTest, RefusedPreparationRunsAgainAfterTheHostMendsTheModel) {
  smallLp(kc);
  ASSERT_EQ(QB_add_con(kc, nullptr), 0);  // constraint 2: the constant 1 alone
  ASSERT_EQ(QB_add_con_constant(kc, 2, 1.0), 0);
  ASSERT_EQ(QB_set_con_upbnd(kc, 2, 0.0), 0);
  EXPECT_EQ(QB_solve(kc), QB_RC_INFEAS_CON_BOUNDS);
  EXPECT_EQ(kc->errorFlag, 0);
  ASSERT_EQ(QB_set_con_upbnd(kc, 2, 2.0), 0);
  take();
  EXPECT_EQ(QB_solve(kc), 0) << take();
  EXPECT_NEAR(solvedObjective(kc), -5.0, 1e-6);
}

namespace {

// One callback structure of the host below: what it evaluates, over the variables 0 .. n-1.
struct HostPart {
  int evalObj;
  std::vector<int> items;  // its constraints or residuals
  int n;
};

// f = sum (x_j - j - 1)^2; constraint i gets 0.5 (i + 1) |x|^2; residual i gets
// x_i - (i + 1) + 0.1 x_{i+1}^2 (indices mod n). Every pattern is dense, row by row.
int partRoutine(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *user) {
  const HostPart *p = static_cast<const HostPart *>(user);
  const int n = p->n;
  const double *x = req->x;
  const size_t count = p->items.size();
  double sq = 0.0;
  for (int j = 0; j < n; ++j) sq += x[j] * x[j];
  const bool values = req->type == EVALFC || req->type == EVALFCGA;
  const bool firsts = req->type == EVALGA || req->type == EVALFCGA;
  if (values && p->evalObj && res->obj != nullptr)
    for (int j = 0; j < n; ++j) *res->obj += (x[j] - j - 1.0) * (x[j] - j - 1.0);
  if (values)
    for (size_t k = 0; k < count; ++k) res->c[k] = 0.5 * (p->items[k] + 1) * sq;
  if (firsts && res->objGrad != nullptr)
    for (int j = 0; j < n; ++j) res->objGrad[j] = 2.0 * (x[j] - j - 1.0);
  if (firsts && res->jac != nullptr)
    for (size_t k = 0; k < count; ++k)
      for (int j = 0; j < n; ++j) res->jac[k * n + j] = (p->items[k] + 1) * x[j];
  if (req->type == EVALH || req->type == EVALH_NO_F) {
    double d = req->type == EVALH && p->evalObj ? 2.0 * *req->sigma : 0.0;
    for (int i : p->items) d += req->lambda[i] * (i + 1);
    for (int i = 0, t = 0; i < n; ++i)
      for (int j = i; j < n; ++j) res->hess[t++] = i == j ? d : 0.0;
  }
  for (size_t k = 0; req->type == EVALRSD && k < count; ++k) {
    const int i = p->items[k];
    res->rsd[k] = x[i % n] - (i + 1) + 0.1 * x[(i + 1) % n] * x[(i + 1) % n];
  }
  for (size_t k = 0; req->type == EVALRSDJAC && k < count; ++k) {
    const int i = p->items[k];
    for (int j = 0; j < n; ++j) res->rsdJac[k * n + j] = (j == i % n ? 1.0 : 0.0) + (j == (i + 1) % n ? 0.2 * x[j] : 0.0);
  }
  return 0;
}

// A structure of the host for the constraints (residuals) listed, with the dense patterns and
// their routines when `routines` is set, else the patterns QB_solve gives.
void addHostPart(QBX_context *k, std::deque<HostPart> &parts, bool residuals, int evalObj, std::vector<int> items,
                 bool routines) {
  parts.push_back({evalObj, items, 3});
  QB_callback *cb = nullptr;
  const int nItems = static_cast<int>(items.size());
  if (residuals) {
    ASSERT_EQ(QB_add_lsq_eval_callback(k, nItems, parts.back().items.data(), partRoutine, &cb), 0);
  } else {
    ASSERT_EQ(QB_add_eval_callback(k, evalObj, nItems, parts.back().items.data(), partRoutine, &cb), 0);
  }
  ASSERT_EQ(QB_set_cb_user_params(k, cb, &parts.back()), 0);
  if (!routines) return;
  if (residuals) {
    ASSERT_EQ(QB_set_cb_rsd_jac(k, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, partRoutine), 0);
    return;
  }
  ASSERT_EQ(QB_set_cb_grad(k, cb, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, partRoutine), 0);
  ASSERT_EQ(QB_set_cb_hess(k, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, partRoutine), 0);
}

// Three variables and either two constraints (linear terms and a structure of the host for the
// objective and constraint 0) or two residuals (linear terms and a structure for residual 0);
// variable 1 has the lower bound given and the upper bound 1.
void lateAdditionModel(QBX_context *k, std::deque<HostPart> &parts, bool residuals, double lo1) {
  ASSERT_EQ(QB_add_vars(k, 3, nullptr), 0);
  if (residuals) {
    ASSERT_EQ(QB_add_rsds(k, 2, nullptr), 0);
    ASSERT_EQ(QB_add_rsd_linear_term(k, 0, 2, 1.0), 0);
    ASSERT_EQ(QB_add_rsd_linear_term(k, 1, 1, 1.0), 0);
    ASSERT_EQ(QB_add_rsd_constant(k, 1, -2.0), 0);
  } else {
    ASSERT_EQ(QB_add_cons(k, 2, nullptr), 0);
    ASSERT_EQ(QB_add_con_linear_term(k, 0, 0, 1.0), 0);
    ASSERT_EQ(QB_add_con_linear_term(k, 1, 2, 1.0), 0);
    ASSERT_EQ(QB_set_con_upbnd(k, 0, 2.0), 0);
    ASSERT_EQ(QB_set_con_lobnd(k, 1, -5.0), 0);
    ASSERT_EQ(QB_set_con_upbnd(k, 1, 5.0), 0);
  }
  addHostPart(k, parts, residuals, residuals ? 0 : 1, {0}, true);
  ASSERT_EQ(QB_set_var_lobnd(k, 1, lo1), 0);
  ASSERT_EQ(QB_set_var_upbnd(k, 1, 1.0), 0);
}

struct LateAddition {
  const char *what;
  bool residuals;
  std::function<void(QBX_context *, std::deque<HostPart> &)> add;
};

}  // namespace

// A preparation refused after the merges (variable bounds that cross) leaves the model open to
// building: what the host adds before the next solve is part of that solve, which ends as the
// solve of the model built in one go.
TEST_F(SolveEntryTest, WhatIsAddedAfterARefusedPreparationJoinsTheNextSolve) {
  const std::vector<LateAddition> cases = {
      {"a structure for another constraint, with the patterns QB_solve gives", false,
       [](QBX_context *k, std::deque<HostPart> &p) { addHostPart(k, p, false, 0, {1}, false); }},
      {"a structure for another constraint, with dense patterns and routines", false,
       [](QBX_context *k, std::deque<HostPart> &p) { addHostPart(k, p, false, 0, {1}, true); }},
      {"a linear constraint term", false,
       [](QBX_context *k, std::deque<HostPart> &) { ASSERT_EQ(QB_add_con_linear_term(k, 1, 0, 2.0), 0); }},
      {"a quadratic constraint term", false,
       [](QBX_context *k, std::deque<HostPart> &) { ASSERT_EQ(QB_add_con_quadratic_term(k, 1, 1, 1, 1.0), 0); }},
      {"a constraint with an L2-norm term", false,
       [](QBX_context *k, std::deque<HostPart> &) {
         const int coords[2] = {0, 1}, vars[2] = {0, 2};
         const double a[2] = {1.0, 2.0}, b[2] = {1.0, -1.0};
         ASSERT_EQ(QB_add_con(k, nullptr), 0);
         ASSERT_EQ(QB_set_con_upbnd(k, 2, 10.0), 0);
         ASSERT_EQ(QB_add_con_L2norm(k, 2, 2, 2, coords, vars, a, b), 0);
       }},
      {"a quadratic objective term", false,
       [](QBX_context *k, std::deque<HostPart> &) { ASSERT_EQ(QB_add_obj_quadratic_term(k, 0, 1, 0.5), 0); }},
      {"a structure for another residual, with the pattern QB_solve gives", true,
       [](QBX_context *k, std::deque<HostPart> &p) { addHostPart(k, p, true, 0, {1}, false); }},
      {"a structure for another residual, with a dense pattern and routine", true,
       [](QBX_context *k, std::deque<HostPart> &p) { addHostPart(k, p, true, 0, {1}, true); }},
      {"a linear residual term", true,
       [](QBX_context *k, std::deque<HostPart> &) { ASSERT_EQ(QB_add_rsd_linear_term(k, 1, 2, 0.5), 0); }},
  };
  // With the exact Hessian, or BFGS (whose merge keeps no pattern of the callbacks' Hessian).
  for (int hessopt : {QB_HESSOPT_AUTO, QB_HESSOPT_BFGS}) {
    SCOPED_TRACE(hessopt);
    auto context = [&] {
      QBX_context *k = nullptr;
      EXPECT_EQ(QB_new(&k), 0);
      EXPECT_EQ(QB_set_puts_callback(k, captureMessage, &out), 0);
      EXPECT_EQ(QB_set_int_param(k, QB_PARAM_HESSOPT, hessopt), 0);
      return k;
    };
    for (const LateAddition &c : cases) {
      SCOPED_TRACE(c.what);
      // The model built in one go.
      std::deque<HostPart> wholeParts, lateParts;
      QBX_context *whole = context();
      lateAdditionModel(whole, wholeParts, c.residuals, -10.0);
      c.add(whole, wholeParts);
      ASSERT_EQ(QB_solve(whole), 0) << take();
      int wantStatus = 0, status = 0;
      double wantObj = 0.0, obj = 0.0, wantX[3], x[3];
      ASSERT_EQ(QB_get_solution(whole, &wantStatus, &wantObj, wantX, nullptr), 0);
      ASSERT_EQ(QB_free(&whole), 0);

      // Refused once before the addition, or once more after it (a preparation that merges the
      // new entries and is refused again).
      for (int refusals : {1, 2}) {
        SCOPED_TRACE(refusals);
        lateParts.clear();
        QBX_context *late = context();
        lateAdditionModel(late, lateParts, c.residuals, 2.0);
        ASSERT_EQ(QB_solve(late), QB_RC_INFEAS_VAR_BOUNDS);
        ASSERT_EQ(late->errorFlag, 0);
        c.add(late, lateParts);
        if (refusals == 2) {
          ASSERT_EQ(QB_solve(late), QB_RC_INFEAS_VAR_BOUNDS) << take();
        }
        ASSERT_EQ(QB_set_var_lobnd(late, 1, -10.0), 0);
        take();
        EXPECT_EQ(QB_solve(late), 0) << take();
        ASSERT_EQ(QB_get_solution(late, &status, &obj, x, nullptr), 0);
        EXPECT_EQ(status, wantStatus);
        EXPECT_EQ(obj, wantObj);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(x[j], wantX[j]) << "x" << j;
        ASSERT_EQ(QB_free(&late), 0);
      }
    }
  }
}

// Constants given after a solve are applied by the next solve's preparation exactly once, also
// when that preparation runs out of memory and is run again.
TEST_F(SolveEntryTest, ConstantChangesApplyOnceWhenAFailedPreparationRunsAgain) {
  int recovered = 0;
  for (int64_t k = 1; k <= 40; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    QBX_context *c = nullptr;
    ASSERT_EQ(QB_new(&c), 0);
    QBX_set_int_param(c, 1015, 0);
    smallLp(c);
    ASSERT_EQ(QB_solve(c), 0);
    ASSERT_EQ(QB_add_obj_constant(c, 5.0), 0);
    ASSERT_EQ(QB_add_con_constant(c, 0, 1.0), 0);  // x0 + x1 + 1 <= 4: optimum -4.5 at (1.5, 1.5)
    setAllocFailAt(c, k);
    const int rc = QB_solve(c);
    setAllocFailAt(c, 0);
    if (rc == QB_RC_NO_MEMORY && c->errorFlag == 0) {
      ++recovered;
      EXPECT_EQ(QB_solve(c), 0);
    } else {
      EXPECT_EQ(rc, 0);
    }
    if (c->errorFlag == 0) {
      EXPECT_NEAR(solvedObjective(c), -4.5 + 5.0, 1e-6);
    }
    QB_free(&c);
  }
  EXPECT_GT(recovered, 0);
}

// A least-squares model solves again: the objective kind its first preparation gave it is no
// objective the host added.
TEST_F(SolveEntryTest, LeastSquaresModelSolvesAgain) {
  ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  ASSERT_EQ(QB_add_rsds(kc, 2, nullptr), 0);
  ASSERT_EQ(QB_add_rsd_linear_term(kc, 0, 0, 1.0), 0);  // r0 = x0 - 1
  ASSERT_EQ(QB_add_rsd_linear_term(kc, 1, 1, 1.0), 0);  // r1 = x1 - 2
  ASSERT_EQ(QB_add_rsd_constant(kc, 0, -1.0), 0);
  ASSERT_EQ(QB_add_rsd_constant(kc, 1, -2.0), 0);
  for (int solve = 0; solve < 2; ++solve) {
    SCOPED_TRACE(solve);
    take();
    ASSERT_EQ(QB_solve(kc), 0) << take();
    int status = 1;
    double obj = 1.0, x[2], lambda[2];
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-6);
    EXPECT_NEAR(x[1], 2.0, 1e-6);
    EXPECT_NEAR(obj, 0.0, 1e-9);
  }
}

TEST_F(SolveEntryTest, OlderSolveEntriesRefuseAModelThatQBSolveDidNotHandOver) {
  // min (x0 - 1)^2 + (x1 - 1)^2 with x1 integer in [0, 3]: its quadratic part is built only by
  // QB_solve, so a direct call of an older entry must not reach the drivers.
  bowlModel(kc);
  double x[2] = {0, 0}, lambda[2] = {0, 0}, obj = 0.0;
  struct Entry {
    const char *name;
    int (*solve)(QBX_context *, double *, double *, int, double *, double *, double *, double *, double *,
                 double *, void *);
  };
  const Entry entries[] = {{"QBX_solve", QBX_solve}, {"QBX_mip_solve", QBX_mip_solve}};
  for (int integer = 0; integer < 2; ++integer) {
    if (integer) {
      ASSERT_EQ(QB_set_var_type(kc, 1, QB_VARTYPE_INTEGER), 0);
    }
    for (const Entry &e : entries) {
      take();
      EXPECT_EQ(e.solve(kc, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -515)
          << e.name;
      EXPECT_EQ(take(), std::string("ERROR: ") + e.name +
                            "() needs a model that QB_solve() prepared and that has not changed since;\n"
                            "       call QB_solve().\n");
      EXPECT_EQ(kc->errorFlag, 0) << e.name;
    }
    // The refusals leave the model as it was: QB_solve solves it.
    ASSERT_EQ(QB_solve(kc), 0) << integer;
    int status = 1;
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(obj, 0.0, 1e-7);
    EXPECT_NEAR(x[0], 1.0, 1e-5);
    EXPECT_NEAR(x[1], 1.0, 1e-5);
    // A change of its terms after the solve waits for QB_solve: the older entries refuse it.
    ASSERT_EQ(QB_chg_obj_linear_term(kc, 0, -2.0), 0);
    for (const Entry &e : entries) {
      take();
      EXPECT_EQ(e.solve(kc, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -515)
          << e.name;
      EXPECT_NE(take().find("has not changed since"), std::string::npos) << e.name;
      EXPECT_EQ(kc->returnCode, 0) << e.name;
    }
  }
}

TEST_F(SolveEntryTest, OlderSolveEntriesSolveAgainWithTheParallelRunsOfTheirOptions) {
  // The bowl model (x1 integer in the second pass), first solved by QB_solve with no parallel
  // run; then a run is switched on and QBX_restart with QBX_solve or QBX_mip_solve solves it
  // again. Each must find the minimiser (1, 1): a run that took its time from slots the first
  // solve never started ended at once with -411 and no point.
  struct Run {
    const char *name;
    int param;
  };
  const Run runs[] = {{"multistart", QB_PARAM_MS_ENABLE}, {"multi-algorithm", QB_PARAM_ALGORITHM},
                      {"Tuner", QB_PARAM_TUNER}};
  for (int integer = 0; integer < 2; ++integer) {
    for (const Run &r : runs) {
      SCOPED_TRACE(std::string(r.name) + (integer ? " (integer)" : ""));
      QBX_context *ctx = nullptr;
      ASSERT_EQ(QB_new(&ctx), 0);
      ASSERT_EQ(QB_set_int_param(ctx, QB_PARAM_OUTLEV, 0), 0);
      bowlModel(ctx);
      if (integer) {
        ASSERT_EQ(QB_set_var_type(ctx, 1, QB_VARTYPE_INTEGER), 0);
      }
      ASSERT_EQ(QB_solve(ctx), 0);
      ASSERT_EQ(QB_set_int_param(ctx, r.param, r.param == QB_PARAM_ALGORITHM ? QB_ALGORITHM_MULTI : 1), 0);
      ASSERT_EQ(QBX_restart(ctx, nullptr, nullptr), 0);
      double x[2] = {0, 0}, lambda[3] = {0, 0, 0}, obj = -1.0;
      const auto entry = integer ? QBX_mip_solve : QBX_solve;
      const int rc = entry(ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(rc, 0);
      EXPECT_NEAR(x[0], 1.0, 1e-5);
      EXPECT_NEAR(x[1], 1.0, 1e-5);
      EXPECT_NEAR(obj, 0.0, 1e-8);
      double realTime = -1.0;
      ASSERT_EQ(QB_get_solve_time_real(ctx, &realTime), 0);
      EXPECT_GE(realTime, 0.0);
      EXPECT_LT(realTime, 60.0);
      ASSERT_EQ(QB_free(&ctx), 0);
    }
  }
}

namespace {

// The bowl (x0 - 1)^2 + (x1 - 1)^2, whose objective constant is 2, under the row x0 + x1 + k <= 1;
// x1 integer in [0, 3] for the mixed-integer form. With k = 0 the optimum is (0.5, 0.5), objective
// 0.5 (an integer x1: 0 or 1 with x0 = 1 or 0, objective 1). With k = 0.5 and the objective
// constant 3: (0.25, 0.25), 2 (0.75)^2 + 1 = 2.125 (integer: x1 = 0, x0 = 0.5, 0.25 + 1 + 1 =
// 2.25; x1 = 1 gives 3.25).
void bowlUnderARow(QBX_context *k, bool integer) {
  bowlModel(k);
  ASSERT_EQ(QB_add_con(k, nullptr), 0);
  ASSERT_EQ(QB_add_con_linear_term(k, 0, 0, 1.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(k, 0, 1, 1.0), 0);
  ASSERT_EQ(QB_set_con_upbnd(k, 0, 1.0), 0);
  if (integer) {
    ASSERT_EQ(QB_set_var_type(k, 1, QB_VARTYPE_INTEGER), 0);
  }
}

}  // namespace

// Constants changed after a QB_solve take effect at the next solve also when the host solves
// again through the older entries (QBX_restart, then QBX_solve or QBX_mip_solve), and only once:
// the QB_solve after that finds the same optimum.
TEST_F(SolveEntryTest, OlderSolveEntriesTakeTheConstantChangesOfTheModel) {
  for (int integer = 0; integer < 2; ++integer) {
    SCOPED_TRACE(integer ? "QBX_mip_solve" : "QBX_solve");
    QBX_context *ctx = nullptr;
    ASSERT_EQ(QB_new(&ctx), 0);
    ASSERT_EQ(QB_set_int_param(ctx, QB_PARAM_OUTLEV, 0), 0);
    bowlUnderARow(ctx, integer != 0);
    ASSERT_EQ(QB_solve(ctx), 0);
    EXPECT_NEAR(solvedObjective(ctx), integer ? 1.0 : 0.5, 1e-6);
    ASSERT_EQ(QB_chg_con_constant(ctx, 0, 0.5), 0);
    ASSERT_EQ(QB_chg_obj_constant(ctx, 3.0), 0);
    const double want = integer ? 2.25 : 2.125;
    const auto entry = integer ? QBX_mip_solve : QBX_solve;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(QBX_restart(ctx, nullptr, nullptr), 0);
      double x[2] = {0, 0}, lambda[3] = {0, 0, 0}, obj = 0.0;
      EXPECT_EQ(entry(ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
      EXPECT_NEAR(obj, want, 1e-6);
      EXPECT_NEAR(x[0], integer ? 0.5 : 0.25, 1e-5);
      EXPECT_NEAR(x[1], integer ? 0.0 : 0.25, 1e-5);
      ASSERT_EQ(QB_solve(ctx), 0);
      EXPECT_NEAR(solvedObjective(ctx), want, 1e-6);
    }
    ASSERT_EQ(QB_free(&ctx), 0);
  }
}

namespace {

// The value, gradient and Hessian of (x0 - 1)^2.
int squareEval(const QB_eval_request *rq, QB_eval_result *rr) {
  const double d = rq->x[0] - 1.0;
  if (rq->type == EVALFC && rr->obj != nullptr) *rr->obj = d * d;
  if (rq->type == EVALGA && rr->objGrad != nullptr) rr->objGrad[0] = 2.0 * d;
  if (rq->type == EVALH && rr->hess != nullptr) rr->hess[0] = 2.0 * rq->sigma[0];
  if (rq->type == EVALHV && rr->hessVec != nullptr) rr->hessVec[0] = 2.0 * rq->sigma[0] * rq->vec[0];
  return 0;
}

// One variable in [-5, 5] with the objective (x0 - 1)^2 through `routine` (which calls
// squareEval), handed `user`.
void squareModel(QBX_context *kc, QB_eval_callback *routine, void *user) {
  ASSERT_EQ(QB_add_vars(kc, 1, nullptr), 0);
  ASSERT_EQ(QB_set_var_lobnd(kc, 0, -5.0), 0);
  ASSERT_EQ(QB_set_var_upbnd(kc, 0, 5.0), 0);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_eval_callback_one(kc, -1, routine, &cb), 0);
  ASSERT_EQ(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, 0, nullptr, nullptr, routine), 0);
  const int zero[1] = {0};
  ASSERT_EQ(QB_set_cb_hess(kc, cb, 1, zero, zero, routine), 0);
  ASSERT_EQ(QB_set_cb_user_params(kc, cb, user), 0);
}

// The square through a callback that records the point of the solve's first evaluation.
struct FirstPoint {
  bool seen = false;
  double x0 = NAN;
};

int squareFromOne(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rr, void *user) {
  FirstPoint *first = static_cast<FirstPoint *>(user);
  if (!first->seen) {
    first->seen = true;
    first->x0 = rq->x[0];
  }
  return squareEval(rq, rr);
}

}  // namespace

// Start values given after a solve are the next solve's start point; until that solve the
// solution getters report the last solve's solution, not the new start values. A restart gives
// the start point itself: start values set before it are dropped.
TEST_F(SolveEntryTest, StartValuesAfterASolveWaitForTheNextSolve) {
  FirstPoint first;
  squareModel(kc, squareFromOne, &first);
  ASSERT_EQ(QB_set_var_primal_init_value(kc, 0, -2.0), 0);
  double x = 0.0;
  ASSERT_EQ(QB_get_var_primal_value(kc, 0, &x), 0);
  EXPECT_EQ(x, -2.0);  // before the first solve x holds the start values
  ASSERT_EQ(QB_solve(kc), 0);
  EXPECT_EQ(first.x0, -2.0);
  ASSERT_EQ(QB_get_var_primal_value(kc, 0, &x), 0);
  EXPECT_NEAR(x, 1.0, 1e-6);
  const double solution = x;

  ASSERT_EQ(QB_set_var_primal_init_values_all(kc, std::vector<double>{3.5}.data()), 0);
  int status = 1;
  double obj = 1.0, xs = 0.0, all = 0.0;
  ASSERT_EQ(QB_get_solution(kc, &status, &obj, &xs, nullptr), 0);
  ASSERT_EQ(QB_get_var_primal_values_all(kc, &all), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(xs, solution);
  EXPECT_EQ(all, solution);
  EXPECT_NEAR(obj, 0.0, 1e-10);

  first = FirstPoint();
  ASSERT_EQ(QB_solve(kc), 0);
  EXPECT_EQ(first.x0, 3.5);
  ASSERT_EQ(QB_get_var_primal_value(kc, 0, &x), 0);
  EXPECT_NEAR(x, 1.0, 1e-6);

  // A start value given before QBX_restart gives way to the restart's point.
  ASSERT_EQ(QB_set_var_primal_init_value(kc, 0, 4.0), 0);
  const double restartPoint[1] = {-1.5};
  ASSERT_EQ(QBX_restart(kc, restartPoint, nullptr), 0);
  first = FirstPoint();
  double xo[1] = {0.0}, lambda[1] = {0.0};
  ASSERT_EQ(QBX_solve(kc, xo, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(first.x0, -1.5);
  first = FirstPoint();
  ASSERT_EQ(QB_solve(kc), 0);
  EXPECT_NEAR(first.x0, 1.0, 1e-6);  // from the last solution, not from 4
}

namespace {

// min (x0 - 1)^2 s.t. x0 >= 2 (a linear row), x0 in [-5, 5], through a routine that records the
// context's m + n multipliers at the solve's first evaluation (the multipliers the solve starts
// from). At the solution grad f + lambda_c = 0: lambda = (-2, 0).
int squareAboveTwo(QBX_context *ctx, QB_callback *, QB_eval_request *rq, QB_eval_result *rr, void *user) {
  std::vector<double> *start = static_cast<std::vector<double> *>(user);
  if (start->empty()) start->assign(ctx->lambda, ctx->lambda + ctx->numCons + ctx->numVars);
  return squareEval(rq, rr);
}

}  // namespace

// Dual start values given after a solve, like the primal ones, wait for the next solve: the
// getters report the last solve's multipliers until then, the next solve starts from the new
// values (each entry given; the others keep the last solve's, and a row added meanwhile starts
// from 0), and QBX_restart's multipliers drop them.
TEST_F(SolveEntryTest, DualStartValuesAfterASolveWaitForTheNextSolve) {
  std::vector<double> start;
  squareModel(kc, squareAboveTwo, &start);
  ASSERT_EQ(QB_add_con(kc, nullptr), 0);
  ASSERT_EQ(QB_add_con_linear_term(kc, 0, 0, 1.0), 0);
  ASSERT_EQ(QB_set_con_lobnd(kc, 0, 2.0), 0);
  ASSERT_EQ(QB_set_con_dual_init_value(kc, 0, -0.5), 0);
  ASSERT_EQ(QB_set_var_dual_init_value(kc, 0, 0.25), 0);
  ASSERT_EQ(QB_solve(kc), 0);
  EXPECT_EQ(start, (std::vector<double>{-0.5, 0.25}));  // before the first solve: at once
  double lambda[2] = {NAN, NAN};
  ASSERT_EQ(QB_get_con_dual_values_all(kc, lambda), 0);
  ASSERT_EQ(QB_get_var_dual_values_all(kc, lambda + 1), 0);
  EXPECT_NEAR(lambda[0], -2.0, 1e-6);
  EXPECT_NEAR(lambda[1], 0.0, 1e-6);

  ASSERT_EQ(QB_set_con_dual_init_values_all(kc, std::vector<double>{-0.75}.data()), 0);
  ASSERT_EQ(QB_set_var_dual_init_value(kc, 0, 0.125), 0);
  int status = 1;
  double obj = 1.0, x = 0.0, got[2] = {NAN, NAN}, con = NAN, var = NAN;
  ASSERT_EQ(QB_get_solution(kc, &status, &obj, &x, got), 0);
  ASSERT_EQ(QB_get_con_dual_value(kc, 0, &con), 0);
  ASSERT_EQ(QB_get_var_dual_value(kc, 0, &var), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got[0], lambda[0]);
  EXPECT_EQ(got[1], lambda[1]);
  EXPECT_EQ(con, lambda[0]);
  EXPECT_EQ(var, lambda[1]);

  start.clear();
  ASSERT_EQ(QB_solve(kc), 0);
  EXPECT_EQ(start, (std::vector<double>{-0.75, 0.125}));
  double solved[2] = {NAN, NAN};
  ASSERT_EQ(QB_get_solution(kc, &status, &obj, &x, solved), 0);
  EXPECT_NEAR(solved[0], -2.0, 1e-6);

  // Only the variable's value given, then a row added (x0 <= 4, inactive at the solution).
  ASSERT_EQ(QB_set_var_dual_init_value(kc, 0, 0.375), 0);
  ASSERT_EQ(QB_add_con(kc, nullptr), 0);
  ASSERT_EQ(QB_add_con_linear_term(kc, 1, 0, 1.0), 0);
  ASSERT_EQ(QB_set_con_upbnd(kc, 1, 4.0), 0);
  double three[3] = {NAN, NAN, NAN};
  ASSERT_EQ(QB_get_con_dual_values_all(kc, three), 0);
  ASSERT_EQ(QB_get_var_dual_values_all(kc, three + 2), 0);
  EXPECT_EQ(three[0], solved[0]);
  EXPECT_EQ(three[1], 0.0);
  EXPECT_EQ(three[2], solved[1]);
  start.clear();
  ASSERT_EQ(QB_solve(kc), 0);
  EXPECT_EQ(start, (std::vector<double>{solved[0], 0.0, 0.375}));

  // Dual start values given before QBX_restart give way to the restart's multipliers.
  ASSERT_EQ(QB_set_con_dual_init_value(kc, 0, -9.0), 0);
  ASSERT_EQ(QB_set_var_dual_init_value(kc, 0, 9.0), 0);
  const double restartLambda[3] = {-1.0, 0.0, 0.5};
  ASSERT_EQ(QBX_restart(kc, nullptr, restartLambda), 0);
  start.clear();
  double xo[1] = {0.0}, lo[3] = {0.0, 0.0, 0.0};
  ASSERT_EQ(QBX_solve(kc, xo, lo, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(start, (std::vector<double>{-1.0, 0.0, 0.5}));
  ASSERT_EQ(QB_get_solution(kc, &status, &obj, &x, three), 0);
  start.clear();
  ASSERT_EQ(QB_solve(kc), 0);
  ASSERT_EQ(start.size(), 3u);
  EXPECT_EQ(start[0], three[0]);  // from the last solution, not from -9
  EXPECT_EQ(start[2], three[2]);
}
