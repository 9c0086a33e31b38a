/* A plain C99 host: the public header must compile with -pedantic and the library must link. */
#include <stdio.h>
#include <string.h>

#include "xquembra.h"

/* Registers user routines on a model of two variables and one constraint, checks the sizes the
   library reports for them, then creates and frees a second context through the QBX_ calls. No
   solve is requested, so what counts is that the routines' signatures compile and the calls link.
   The exit code tells which step failed: 10 to 24 come from callbackInterface, 1 to 4 from main. */
static int lines = 0;
static int countLines(const char *str, void *userParams) {
  (void)str;
  (void)userParams;
  lines++;
  return 0;
}

/* Objective x0^2 + x1^2 and constraint x0 * x1, with their derivatives. */
static int evalCount = 0;
static int funcRoutine(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  (void)kc;
  (void)cb;
  (void)user;
  evalCount++;
  /* Other request types are refused before anything is written to res. */
  if (req->type != EVALFC && req->type != EVALFCGA) return QB_RC_CALLBACK_FAILURE;
  res->obj[0] = req->x[0] * req->x[0] + req->x[1] * req->x[1];
  res->c[0] = req->x[0] * req->x[1];
  return 0;
}
static int gradRoutine(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  (void)kc;
  (void)cb;
  (void)user;
  res->objGrad[0] = 2.0 * req->x[0];
  res->objGrad[1] = 2.0 * req->x[1];
  /* One dense row in variable order: the derivative of x0 * x1 is x1 for x0, then x0 for x1. */
  res->jac[0] = req->x[1];
  res->jac[1] = req->x[0];
  return 0;
}
static int linsolverRoutine(QBX_context *kc, QB_linsolver_request *req, QB_linsolver_result *res, void *user) {
  (void)kc;
  (void)user;
  if (req->phase == 2) res->negeig = 0;
  return 0;
}
static int newptRoutine(QBX_context *kc, const double *x, const double *lambda, void *user) {
  (void)kc;
  (void)x;
  (void)lambda;
  (void)user;
  return 0;
}

static int callbackInterface(void) {
  QBX_context *kc = NULL;
  QB_callback *cb = NULL;
  int nC = -1;
  int64_t nnzJ = -1, nnzH = -1;
  const int cons[1] = {0};
  if (QB_new(&kc) != 0) return 10;
  if (QB_set_puts_callback(kc, countLines, NULL) != 0) return 11;
  if (QB_add_vars(kc, 2, NULL) != 0 || QB_add_cons(kc, 1, NULL) != 0) return 12;
  if (QB_add_eval_callback(kc, 1, 1, cons, funcRoutine, &cb) != 0 || cb == NULL) return 13;
  if (QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, NULL, QB_CB_DENSE_BYROW, NULL, NULL, gradRoutine) != 0) return 14;
  if (QB_set_cb_hess(kc, cb, QB_CB_DENSE_BYCOL, NULL, NULL, NULL) != 0) return 15;
  if (QB_set_cb_gradopt(kc, cb, 1) != 0 || QB_set_cb_user_params(kc, cb, &nC) != 0) return 16;
  if (QB_set_cb_relstepsize(kc, cb, 1, 1e-6) != 0) return 17;
  if (QB_get_cb_number_cons(kc, cb, &nC) != 0 || nC != 1) return 18;
  /* Dense Jacobian: 1 constraint times 2 variables gives 2 entries. */
  if (QB_get_cb_jacobian_nnz(kc, cb, &nnzJ) != 0 || nnzJ != 2) return 19;
  /* A dense symmetric Hessian counts one triangle: 2 * 3 / 2 = 3 entries. */
  if (QB_get_cb_hessian_nnz(kc, cb, &nnzH) != 0 || nnzH != 3) return 20;
  if (QB_set_linsolver_callback(kc, linsolverRoutine, NULL) != 0) return 21;
  if (QB_set_newpt_callback(kc, newptRoutine, NULL) != 0) return 22;
  /* The Hessian was accepted earlier; a further call at this point must be refused. */
  if (QB_set_cb_hess(kc, cb, QB_CB_DENSE_BYROW, NULL, NULL, NULL) != QB_RC_CALL_OUT_OF_ORDER) return 23;
  if (QB_free(&kc) != 0) return 24;
  return 0;
}

int main(void) {
  int rc = callbackInterface();
  if (rc != 0) return rc;
  QBX_context *ctx = QBX_new_puts(countLines, NULL);
  if (ctx == NULL) return 1;
  if (QBX_reset_params_to_defaults(ctx) != 0) return 2;
  if (QBX_free(&ctx) != 0 || ctx != NULL) return 3;
  /* The first free nulled ctx, so a repeated free must return an error code. */
  if (QBX_free(&ctx) != QB_RC_INVALID_CONTEXT) return 4;
  printf("C99 host ok\n");
  return 0;
}
