/* Multistart on a nonconvex problem with many local minima:
 *
 *   minimise  f(x) = 1/2 sum_i (x_i^4 - 16 x_i^2 + 5 x_i),   -5 <= x_i <= 5,  i = 0..5
 *
 * (the Styblinski-Tang function). Each coordinate has two local minimisers, near -2.9035 and
 * +2.7468, so the problem has 2^6 = 64 local minima; the global one has every coordinate at
 * -2.903534 and f* = -39.16617 * 6. A single local solve from the centre finds whichever
 * minimum is nearest; multistart solves from many start points in parallel and returns the
 * best. A multistart-process routine counts the local solves and how many found the global
 * minimum. */
#include <math.h>
#include <stdio.h>

#include "xquembra.h"

#define N 6

#define CHECK(call)                                       \
  do {                                                    \
    int rc_ = (call);                                     \
    if (rc_ != 0) {                                       \
      fprintf(stderr, "%s failed with %d\n", #call, rc_); \
      return 1;                                           \
    }                                                     \
  } while (0)

static const double kGlobalX = -2.903534027771177;

static double objective(const double *x) {
  double f = 0.0;
  for (int j = 0; j < N; ++j) f += 0.5 * (x[j] * x[j] * x[j] * x[j] - 16.0 * x[j] * x[j] + 5.0 * x[j]);
  return f;
}

static int evalFC(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  *res->obj = objective(req->x);
  return 0;
}

static int evalGA(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  for (int j = 0; j < N; ++j) res->objGrad[j] = 2.0 * pow(req->x[j], 3) - 16.0 * req->x[j] + 2.5;
  return 0;
}

/* The Hessian is diagonal. */
static int evalH(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  const double s = req->type == EVALH ? *req->sigma : 0.0;
  for (int j = 0; j < N; ++j) res->hess[j] = s * (6.0 * req->x[j] * req->x[j] - 16.0);
  return 0;
}

/* Called once per completed local solve, never concurrently. */
struct Tally {
  int solves, global;
};
static int processSolve(QBX_context *kc, const double *x, const double *lambda, void *up) {
  (void)kc; (void)lambda;
  struct Tally *t = (struct Tally *)up;
  int global = 1;
  for (int j = 0; j < N; ++j)
    if (fabs(x[j] - kGlobalX) > 1e-4) global = 0;
  t->solves++;
  t->global += global;
  return 0;
}

int main(void) {
  QBX_context *kc = NULL;
  CHECK(QB_new(&kc));
  double lo[N], up[N], x0[N];
  int diag[N];
  for (int j = 0; j < N; ++j) {
    lo[j] = -5.0;
    up[j] = 5.0;
    x0[j] = 0.5;
    diag[j] = j;
  }
  CHECK(QB_add_vars(kc, N, NULL));
  CHECK(QB_set_var_lobnds_all(kc, lo));
  CHECK(QB_set_var_upbnds_all(kc, up));
  CHECK(QB_set_var_primal_init_values_all(kc, x0));
  QB_callback *cb = NULL;
  CHECK(QB_add_eval_callback_all(kc, evalFC, &cb));
  CHECK(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, NULL, QB_CB_DENSE_BYROW, NULL, NULL, evalGA));
  CHECK(QB_set_cb_hess(kc, cb, N, diag, diag, evalH));

  struct Tally tally = {0, 0};
  CHECK(QB_set_ms_process_callback(kc, processSolve, &tally));
  CHECK(QB_set_int_param_by_name(kc, "ms_enable", 1));
  CHECK(QB_set_int_param_by_name(kc, "ms_maxsolves", 60));
  CHECK(QB_set_int_param_by_name(kc, "ms_seed", 11));
  CHECK(QB_set_int_param_by_name(kc, "par_msnumthreads", 4));
  CHECK(QB_set_int_param_by_name(kc, "outlev", 1));
  int rc = QB_solve(kc);

  int status = 0;
  double obj = 0.0, x[N], lambda[N];
  CHECK(QB_get_solution(kc, &status, &obj, x, lambda));
  printf("QB_solve returned %d; %d local solves, %d of them at the global minimum\n", rc, tally.solves,
         tally.global);
  printf("best objective %.6f (global minimum %.6f)\n", obj, objective((double[N]){kGlobalX, kGlobalX, kGlobalX,
                                                                                    kGlobalX, kGlobalX, kGlobalX}));
  printf("x =");
  for (int j = 0; j < N; ++j) printf(" %.6f", x[j]);
  printf("\n");
  QB_free(&kc);
  return rc == 0 ? 0 : 1;
}
