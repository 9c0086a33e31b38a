/* One nonlinear program solved twice: through the older (deprecated) QBX_ interface, which
 * defines the whole problem in one call and evaluates it through three host routines, and
 * through the current QB_ interface with one callback structure. Both solves follow the same
 * iterates and print the same result.
 *
 *   minimise    x0*x3*(x0 + x1 + x2) + x2
 *   subject to  x0*x1*x2*x3 >= 25
 *               x0^2 + x1^2 + x2^2 + x3^2 = 40
 *               1 <= x <= 5,   start (1, 5, 5, 1).
 *
 * Jacobian: dense, constraint by constraint. Hessian of the Lagrangian: upper triangle, row by
 * row: (0,0) (0,1) (0,2) (0,3) (1,1) (1,2) (1,3) (2,2) (2,3) (3,3). */
#include <stdio.h>
#include <string.h>

#include "xquembra.h"

/* Evaluates the call once, and on a nonzero result prints its source text and code, then returns 1
   from the enclosing function. It therefore fits only in functions where returning 1 means
   failure. The do/while (0) makes it a single statement that takes a semicolon. */
#define CHECK(call)                                       \
  do {                                                    \
    int rc_ = (call);                                     \
    if (rc_ != 0) {                                       \
      fprintf(stderr, "%s failed with %d\n", #call, rc_); \
      return 1;                                           \
    }                                                     \
  } while (0)

/* Entry k of the Jacobian belongs to constraint jacCons[k] and variable jacVars[k]. The order must
   match how firstDerivatives fills J: k = 5 is constraint 1, variable 1, and J[5] = 2 * x[1]. */
static const int jacCons[8] = {0, 0, 0, 0, 1, 1, 1, 1};
static const int jacVars[8] = {0, 1, 2, 3, 0, 1, 2, 3};
/* These pairs must stay in step with h in hessian: k = 6 is (1,3), the entry that h[6] computes. */
static const int hessRows[10] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
static const int hessCols[10] = {0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
static const double xLo[4] = {1, 1, 1, 1}, xUp[4] = {5, 5, 5, 5};
/* Equal bounds of 40 make constraint 1 an equality; 1e20 leaves constraint 0 without an effective
   upper limit. */
static const double cLo[2] = {25, 40}, cUp[2] = {1e20, 40};
static const double x0[4] = {1, 5, 5, 1};

/* The problem's own functions, shared by both interfaces. */
static void values(const double *x, double *obj, double *c) {
  *obj = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
  /* At the start (1, 5, 5, 1) this gives 25, exactly on the bound, while c[1] is 52, so the start
     breaks the equality. */
  c[0] = x[0] * x[1] * x[2] * x[3];
  c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
}

static void firstDerivatives(const double *x, double *g, double *J) {
  /* x0 is both a factor and a term of the sum, hence the 2 * x0. At the start the gradient is (12,
     1, 2, 11). */
  g[0] = x[3] * (2.0 * x[0] + x[1] + x[2]);
  g[1] = x[0] * x[3];
  g[2] = x[0] * x[3] + 1.0;
  g[3] = x[0] * (x[0] + x[1] + x[2]);
  J[0] = x[1] * x[2] * x[3];
  J[1] = x[0] * x[2] * x[3];
  J[2] = x[0] * x[1] * x[3];
  J[3] = x[0] * x[1] * x[2];
  for (int j = 0; j < 4; ++j) J[4 + j] = 2.0 * x[j];
}

/* s weights the objective's second derivatives, l[0] the product's and l[1] the sum of squares'.
   h[4], h[7] and h[9] have no s because the objective is linear in each of x1, x2 and x3 taken
   alone. */
static void hessian(const double *x, double s, const double *l, double *h) {
  h[0] = s * 2.0 * x[3] + 2.0 * l[1];
  h[1] = s * x[3] + l[0] * x[2] * x[3];
  h[2] = s * x[3] + l[0] * x[1] * x[3];
  h[3] = s * (2.0 * x[0] + x[1] + x[2]) + l[0] * x[1] * x[2];
  h[4] = 2.0 * l[1];
  h[5] = l[0] * x[0] * x[3];
  h[6] = s * x[0] + l[0] * x[0] * x[2];
  h[7] = 2.0 * l[1];
  h[8] = s * x[0] + l[0] * x[0] * x[1];
  h[9] = 2.0 * l[1];
}

/* ---- the older interface: one routine per kind of request */

static int funcRoutine(int request, int n, int m, int nnzJ, int nnzH, const double *x, const double *lambda,
                       double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec,
                       void *user) {
  (void)request, (void)n, (void)m, (void)nnzJ, (void)nnzH, (void)lambda, (void)objGrad, (void)jac, (void)hess;
  (void)hessVec, (void)user;
  values(x, obj, c);
  return 0;
}

static int gradRoutine(int request, int n, int m, int nnzJ, int nnzH, const double *x, const double *lambda,
                       double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec,
                       void *user) {
  (void)request, (void)n, (void)m, (void)nnzJ, (void)nnzH, (void)lambda, (void)obj, (void)c, (void)hess;
  (void)hessVec, (void)user;
  firstDerivatives(x, objGrad, jac);
  return 0;
}

static int hessRoutine(int request, int n, int m, int nnzJ, int nnzH, const double *x, const double *lambda,
                       double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec,
                       void *user) {
  (void)n, (void)m, (void)nnzJ, (void)nnzH, (void)obj, (void)c, (void)objGrad, (void)jac, (void)hessVec, (void)user;
  if (request != EVALH && request != EVALH_NO_F) return -1;
  /* This signature carries no objective weight, so a full request uses 1.0; EVALH_NO_F uses 0.0
     and leaves only the constraint terms. */
  hessian(x, request == EVALH ? 1.0 : 0.0, lambda, hess);
  return 0;
}

static int solveOlder(double *x, double *obj, int *iters) {
  QBX_context *ctx = QBX_new();
  if (ctx == NULL) return 1;
  const int cTypes[2] = {0, 0};
  /* Two constraint multipliers followed by four for the variable bounds. */
  double lambda[6];
  CHECK(QBX_set_int_param_by_name(ctx, "outlev", 0));
  /* Variable indices come before constraint indices here, the reverse of QB_set_cb_grad below;
     swapping them would describe a different matrix. */
  CHECK(QBX_init_problem(ctx, 4, 0, 0, xLo, xUp, 2, cTypes, cLo, cUp, 8, jacVars, jacCons, 10, hessRows, hessCols,
                         x0, NULL));
  CHECK(QBX_set_func_callback(ctx, funcRoutine));
  CHECK(QBX_set_grad_callback(ctx, gradRoutine));
  CHECK(QBX_set_hess_callback(ctx, hessRoutine));
  int rc = QBX_solve(ctx, x, lambda, 0, obj, NULL, NULL, NULL, NULL, NULL, NULL);
  *iters = QBX_get_number_iters(ctx);
  /* The iteration count is read before this, while the context still exists. */
  QBX_free(&ctx);
  return rc;
}

/* ---- the current interface: one callback structure for values and derivatives */

static int evalAll(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  (void)kc, (void)cb, (void)user;
  /* One routine is registered for all three roles, so the request type decides which outputs are
     written. */
  if (req->type == EVALFC) {
    values(req->x, res->obj, res->c);
  } else if (req->type == EVALGA) {
    firstDerivatives(req->x, res->objGrad, res->jac);
  } else if (req->type == EVALH || req->type == EVALH_NO_F) {
    /* sigma is read only for EVALH; the other Hessian request drops the objective. */
    hessian(req->x, req->type == EVALH ? *req->sigma : 0.0, req->lambda, res->hess);
  } else {
    return -1;
  }
  return 0;
}

static int solveCurrent(double *x, double *obj, int *iters) {
  QBX_context *kc = NULL;
  QB_callback *cb = NULL;
  const int cons[2] = {0, 1};
  int status = 0;
  CHECK(QB_new(&kc));
  CHECK(QB_set_int_param_by_name(kc, "outlev", 0));
  CHECK(QB_add_vars(kc, 4, NULL));
  CHECK(QB_set_var_lobnds_all(kc, xLo));
  CHECK(QB_set_var_upbnds_all(kc, xUp));
  CHECK(QB_set_var_primal_init_values_all(kc, x0));
  CHECK(QB_add_cons(kc, 2, NULL));
  CHECK(QB_set_con_lobnds_all(kc, cLo));
  CHECK(QB_set_con_upbnds_all(kc, cUp));
  /* This call sets cb, which the gradient and Hessian registrations need, so it comes first. */
  CHECK(QB_add_eval_callback(kc, 1, 2, cons, evalAll, &cb));
  CHECK(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, NULL, 8, jacCons, jacVars, evalAll));
  CHECK(QB_set_cb_hess(kc, cb, 10, hessRows, hessCols, evalAll));
  /* Kept rather than checked, so a nonzero status still lets the point and iteration count be read
     and compared. */
  int rc = QB_solve(kc);
  CHECK(QB_get_solution(kc, &status, obj, x, NULL));
  CHECK(QB_get_number_iters(kc, iters));
  QB_free(&kc);
  return rc;
}

int main(void) {
  double xa[4], xb[4], fa = 0, fb = 0;
  int ia = 0, ib = 0;
  int ra = solveOlder(xa, &fa, &ia);
  int rb = solveCurrent(xb, &fb, &ib);
  printf("older interface (QBX_): status %d, %d iterations, f = %.10f, x = (%.8f, %.8f, %.8f, %.8f)\n", ra, ia, fa,
         xa[0], xa[1], xa[2], xa[3]);
  printf("model interface (QB_):  status %d, %d iterations, f = %.10f, x = (%.8f, %.8f, %.8f, %.8f)\n", rb, ib, fb,
         xb[0], xb[1], xb[2], xb[3]);
  /* memcmp demands bit-identical doubles, with no tolerance: a difference in the last digit counts
     as a mismatch. */
  int same = ra == rb && ia == ib && memcmp(&fa, &fb, sizeof fa) == 0 && memcmp(xa, xb, sizeof xa) == 0;
  printf("%s\n", same ? "Both interfaces give the same result." : "The results differ.");
  /* same already requires ra == rb, so testing ra covers both solves; two equal failures still
     exit with 1. */
  return ra == 0 && same ? 0 : 1;
}
