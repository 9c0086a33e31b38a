/*
 * Turns a test problem into a solver context and answers the solver's evaluation requests from
 * that problem's own function pointers. The builders add variables and rows first, then register
 * one callback, and only then attach its derivative patterns and user pointer, because those calls
 * need the callback handle. During a solve that user pointer leads the routines back to the
 * problem, and derivative values are returned in the order of the registered patterns. The second
 * half does the same for least-squares problems, for the older interface, whose patterns must be
 * sorted, and for two cone models that need no callback.
 */
#include "problem_model.h"

#include <math.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace qbtest {
namespace {

// Rejects NaN as well as both infinities; a count of 0 gives true.
bool allFinite(const double *v, long count) {
  for (long k = 0; k < count; ++k)
    if (!isfinite(v[k])) return false;
  return true;
}

// Hessian-of-the-Lagrangian values (sigma as given) times vec, added to out (n entries).
void addHessianProduct(const TestProblem &p, const double *x, double sigma, const double *lambda, const double *vec,
                       double *out, std::vector<double> &values) {
  // Resized and zeroed here, so the caller may pass scratch of any earlier size or content.
  values.assign(static_cast<size_t>(p.nnzHess()), 0.0);
  p.hessian(p, x, sigma, lambda, values.data());
  for (size_t k = 0; k < values.size(); ++k) {
    const int i = p.hessRows[k], j = p.hessCols[k];
    out[i] += values[k] * vec[j];
    // The pattern holds one entry per symmetric pair, so an off-diagonal value acts twice and a
    // diagonal one once. With value 3 at (0, 1) and vec = (1, 2), out[0] gains 6 and out[1] gains
    // 3.
    if (i != j) out[j] += values[k] * vec[i];
  }
}

}  // namespace

int problemEvalCallback(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *userParams) {
  const TestProblem &p = *static_cast<const TestProblem *>(userParams);
  const double *x = req->x;
  // Scratch kept per thread across calls: a fresh vector per call of a problem with 1e5
  // variables cost an allocation, its page faults and its release on every evaluation, which
  // the benchmarks then counted as solver time (parallel runs call this from several threads).
  thread_local std::vector<double> work;
  // Gathers over all parts of the request: a non-finite part does not stop the others from being
  // computed, it only changes the return code at the end.
  bool finite = true;
  // EVALFCGA sets both flags, so one call can fill values and first derivatives.
  const bool values = req->type == EVALFC || req->type == EVALFCGA;
  const bool firsts = req->type == EVALGA || req->type == EVALFCGA;
  if (values) {
    if (res->obj != nullptr) {
      const double f = p.objective(p, x);
      finite = finite && isfinite(f);
      res->obj[0] += f;
    }
    if (res->c != nullptr && p.m > 0) {
      // The problem's routines may overwrite their output, while results here are added to what
      // res already holds, hence the detour through work.
      work.assign(static_cast<size_t>(p.m), 0.0);
      p.constraints(p, x, work.data());
      finite = finite && allFinite(work.data(), p.m);
      for (int i = 0; i < p.m; ++i) res->c[i] += work[i];
    }
  }
  if (firsts) {
    if (res->objGrad != nullptr) {
      work.assign(static_cast<size_t>(p.n), 0.0);
      p.gradient(p, x, work.data());
      finite = finite && allFinite(work.data(), p.n);
      for (int j = 0; j < p.n; ++j) res->objGrad[j] += work[j];
    }
    if (res->jac != nullptr && p.nnzJac() > 0) {
      work.assign(static_cast<size_t>(p.nnzJac()), 0.0);
      p.jacobian(p, x, work.data());
      finite = finite && allFinite(work.data(), p.nnzJac());
      // Entry k belongs to (jacRows[k], jacCols[k]), the pattern registered by
      // buildProblemModelWith; reordering one without the other would misplace derivatives.
      for (long k = 0; k < p.nnzJac(); ++k) res->jac[k] += work[k];
    }
  }
  if (!values && !firsts) {
    const bool withObjective = req->type == EVALH || req->type == EVALHV;
    // The requests without the objective get weight 0, which leaves only the constraint terms in
    // the Hessian; a null sigma has the same effect.
    const double sigma = withObjective && req->sigma != nullptr ? *req->sigma : 0.0;
    thread_local std::vector<double> zeros;
    const double *lambda = req->lambda;
    // Without multipliers the constraints count with weight 0. The zeros need their own vector
    // because work receives the Hessian values in the same call.
    if (lambda == nullptr) {
      zeros.assign(static_cast<size_t>(p.m), 0.0);
      lambda = zeros.data();
    }
    if ((req->type == EVALH || req->type == EVALH_NO_F) && res->hess != nullptr) {
      work.assign(static_cast<size_t>(p.nnzHess()), 0.0);
      p.hessian(p, x, sigma, lambda, work.data());
      finite = finite && allFinite(work.data(), p.nnzHess());
      for (long k = 0; k < p.nnzHess(); ++k) res->hess[k] += work[k];
    } else if ((req->type == EVALHV || req->type == EVALHV_NO_F) && res->hessVec != nullptr &&
               req->vec != nullptr) {
      // Separate from work, which addHessianProduct clears and fills with the Hessian values while
      // it writes the product.
      thread_local std::vector<double> product;
      product.assign(static_cast<size_t>(p.n), 0.0);
      addHessianProduct(p, x, sigma, lambda, req->vec, product.data(), work);
      finite = finite && allFinite(product.data(), p.n);
      for (int j = 0; j < p.n; ++j) res->hessVec[j] += product[j];
    } else if (req->type != EVALH && req->type != EVALH_NO_F && req->type != EVALHV && req->type != EVALHV_NO_F) {
      return QB_RC_CALLBACK_FAILURE;  // residual requests: this routine serves no residuals
    }
  }
  return finite ? 0 : QB_RC_EVALUATION_FAILURE;
}

int buildProblemModel(QBX_context *kc, const TestProblem &p, QB_callback **cbOut) {
  // The cast only fits the problem into the void pointer; problemEvalCallback reads it back as
  // const.
  return buildProblemModelWith(kc, p, problemEvalCallback, problemEvalCallback, const_cast<TestProblem *>(&p), 1,
                               cbOut);
}

int newQuietModel(QBX_context **kc, const TestProblem &p, int algorithm) {
  *kc = nullptr;
  int rc = QB_new(kc);
  if (rc == 0) rc = QB_set_int_param_by_name(*kc, "outlev", 0);
  if (rc == 0) rc = QB_set_int_param_by_name(*kc, "algorithm", algorithm);
  if (rc == 0) rc = buildProblemModel(*kc, p);
  // *kc starts as null, so a context that was never created is not passed to QB_free.
  if (rc != 0 && *kc != nullptr) QB_free(kc);
  return rc;
}

QuietSolve solveQuietly(const TestProblem &p, int algorithm, int presolve) {
  QuietSolve r;
  QBX_context *kc = nullptr;
  r.rc = newQuietModel(&kc, p, algorithm);
  // The context is already freed at this point; x and lambda stay empty and obj stays 0.
  if (r.rc != 0) return r;
  QB_set_int_param_by_name(kc, "presolve", presolve);
  // Replaces the whole result, so from here rc is the code of QB_solve.
  r = solveAndRead(kc);
  QB_free(&kc);
  return r;
}

QuietSolve solveAndRead(QBX_context *kc) {
  QuietSolve r;
  r.rc = QB_solve(kc);
  // Sizes come from the context rather than from a problem, so this also serves models built
  // without a TestProblem. The solution is read whatever code the solve returned.
  int n = 0, m = 0;
  QB_get_number_vars(kc, &n);
  QB_get_number_cons(kc, &m);
  r.x.assign(static_cast<size_t>(n), 0.0);
  r.lambda.assign(static_cast<size_t>(n + m), 0.0);
  int status = 0;
  QB_get_solution(kc, &status, &r.obj, r.x.data(), r.lambda.data());
  return r;
}

int buildProblemModelWith(QBX_context *kc, const TestProblem &p, QB_eval_callback *eval, QB_eval_callback *hess,
                          void *user, int gradopt, QB_callback **cbOut) {
  // No indices are requested: the patterns below use the problem's own numbers 0 to n-1 and 0 to
  // m-1, so the context must have no variables or constraints yet.
  int rc = QB_add_vars(kc, p.n, nullptr);
  if (rc == 0) rc = QB_set_var_lobnds_all(kc, p.xl.data());
  if (rc == 0) rc = QB_set_var_upbnds_all(kc, p.xu.data());
  if (rc == 0) rc = QB_set_var_primal_init_values_all(kc, p.x0.data());
  if (rc == 0 && p.m > 0) {
    rc = QB_add_cons(kc, p.m, nullptr);
    if (rc == 0) rc = QB_set_con_lobnds_all(kc, p.cl.data());
    if (rc == 0) rc = QB_set_con_upbnds_all(kc, p.cu.data());
  }
  if (rc != 0) return rc;
  std::vector<int> cons(static_cast<size_t>(p.m));
  for (int i = 0; i < p.m; ++i) cons[i] = i;
  QB_callback *cb = nullptr;
  // With m = 0 the constraint list is empty and the callback serves the objective alone.
  rc = QB_add_eval_callback(kc, 1, p.m, cons.data(), eval, &cb);
  if (rc == 0)
    rc = QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, p.nnzJac(), p.jacRows.data(), p.jacCols.data(), eval);
  if (rc == 0) rc = QB_set_cb_hess(kc, cb, p.nnzHess(), p.hessRows.data(), p.hessCols.data(), hess);
  if (rc == 0) rc = QB_set_cb_user_params(kc, cb, user);
  if (rc == 0 && gradopt != 0) rc = QB_set_cb_gradopt(kc, cb, gradopt);
  // Written only on success; after a failure the caller's pointer keeps its old value.
  if (rc == 0 && cbOut != nullptr) *cbOut = cb;
  return rc;
}

double maxBoundViolation(const TestProblem &p, const double *x) {
  double v = 0.0;
  // At most one of the two differences is positive when the bounds are consistent. For bounds 0
  // and 1 and x = 1.5 they are -1.5 and 0.5, so the violation is 0.5; inside the bounds both are
  // at most 0 and v keeps its value.
  for (int j = 0; j < p.n; ++j) v = fmax(v, fmax(p.xl[j] - x[j], x[j] - p.xu[j]));
  if (p.m > 0) {
    std::vector<double> c(static_cast<size_t>(p.m));
    p.constraints(p, x, c.data());
    for (int i = 0; i < p.m; ++i) {
      if (p.cl[i] > -kInf) v = fmax(v, p.cl[i] - c[i]);
      if (p.cu[i] < kInf) v = fmax(v, c[i] - p.cu[i]);
    }
  }
  return v;
}

int smallLeastSquaresEval(const QB_eval_request *req, QB_eval_result *res) {
  const double *x = req->x;
  if (req->type == EVALRSD) {
    // At the start (-1, 1) the residuals are -1.9 and -1; at (0.6, 2) the first is 0.6 - 1 + 0.4 =
    // 0.
    res->rsd[0] = x[0] - 1.0 + 0.1 * x[1] * x[1];
    res->rsd[1] = x[1] - 2.0;
    return 0;
  }
  if (req->type != EVALRSDJAC) return QB_RC_CALLBACK_FAILURE;
  // The four entries follow the row-by-row pattern in buildSmallLeastSquaresModel, including the
  // constant zero of r1 with respect to x0.
  res->rsdJac[0] = 1.0;
  res->rsdJac[1] = 0.2 * x[1];
  res->rsdJac[2] = 0.0;
  res->rsdJac[3] = 1.0;
  return 0;
}

int buildSmallLeastSquaresModel(QBX_context *kc, QB_eval_callback *routine, void *user) {
  const double x0[] = {-1.0, 1.0};
  const int rows[] = {0, 0, 1, 1}, cols[] = {0, 1, 0, 1};
  QB_callback *cb = nullptr;
  int rc = QB_add_vars(kc, 2, nullptr);
  if (rc == 0) rc = QB_set_var_primal_init_values_all(kc, x0);
  if (rc == 0) rc = QB_add_rsds(kc, 2, nullptr);
  if (rc == 0) rc = QB_add_lsq_eval_callback_all(kc, routine, &cb);
  if (rc == 0) rc = QB_set_cb_rsd_jac(kc, cb, 4, rows, cols, routine);
  if (rc == 0 && user != nullptr) rc = QB_set_cb_user_params(kc, cb, user);
  return rc;
}

namespace {

int leastSquaresCallback(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *userParams) {
  const LeastSquaresProblem &p = *static_cast<const LeastSquaresProblem *>(userParams);
  if (req->type == EVALRSD) {
    // Written straight into the solver's array, without the scratch and adding used in
    // problemEvalCallback.
    p.residuals(req->x, res->rsd);
    return allFinite(res->rsd, p.nr) ? 0 : QB_RC_EVALUATION_FAILURE;
  }
  if (req->type == EVALRSDJAC) {
    p.jacobian(req->x, res->rsdJac);
    // The cast comes before the product, so the entry count is formed in long and not in int.
    return allFinite(res->rsdJac, static_cast<long>(p.nr) * p.n) ? 0 : QB_RC_EVALUATION_FAILURE;
  }
  return -1;
}

}  // namespace

int buildLeastSquaresModel(QBX_context *kc, const LeastSquaresProblem &p) {
  std::vector<int> vars(static_cast<size_t>(p.n)), rsds(static_cast<size_t>(p.nr));
  int rc = QB_add_vars(kc, p.n, vars.data());
  if (rc == 0) rc = QB_add_rsds(kc, p.nr, rsds.data());
  if (rc == 0) rc = QB_set_var_primal_init_values_all(kc, p.x0.data());
  QB_callback *cb = nullptr;
  if (rc == 0) rc = QB_add_lsq_eval_callback_all(kc, leastSquaresCallback, &cb);
  // The dense setting replaces a pattern, so p.jacobian must fill nr * n values row by row.
  if (rc == 0) rc = QB_set_cb_rsd_jac(kc, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, leastSquaresCallback);
  if (rc == 0) rc = QB_set_cb_user_params(kc, cb, const_cast<LeastSquaresProblem *>(&p));
  return rc;
}

// ---- the older interface

namespace {

// Returns a permutation, not sorted data: rows {1, 0, 0} with columns {0, 2, 1} give {2, 1, 0}.
std::vector<long> sortedOrder(const std::vector<int> &rows, const std::vector<int> &cols) {
  std::vector<long> order(rows.size());
  std::iota(order.begin(), order.end(), 0L);
  std::sort(order.begin(), order.end(), [&](long a, long b) {
    if (rows[a] != rows[b]) return rows[a] < rows[b];
    // Equal positions fall back to the entry number, since std::sort does not keep the order of
    // equal elements.
    return cols[a] != cols[b] ? cols[a] < cols[b] : a < b;
  });
  return order;
}

}  // namespace

OlderInterfaceHost makeOlderInterfaceHost(const TestProblem &p) {
  OlderInterfaceHost l;
  l.p = &p;
  l.jacFrom = sortedOrder(p.jacRows, p.jacCols);
  // Sorted entry k is the problem's entry jacFrom[k]; the gradient routine applies the same map to
  // the values.
  for (long k : l.jacFrom) {
    l.jacCons.push_back(p.jacRows[k]);
    l.jacVars.push_back(p.jacCols[k]);
  }
  l.hessFrom = sortedOrder(p.hessRows, p.hessCols);
  for (long k : l.hessFrom) {
    l.hessRows.push_back(p.hessRows[k]);
    l.hessCols.push_back(p.hessCols[k]);
  }
  return l;
}

int olderInterfaceFunc(int, int, int, int, int, const double *x, const double *, double *obj, double *c, double *,
                       double *, double *, double *, void *user) {
  const OlderInterfaceHost &l = *static_cast<const OlderInterfaceHost *>(user);
  *obj = l.p->objective(*l.p, x);
  // Without constraints c is left untouched.
  if (l.p->m > 0) l.p->constraints(*l.p, x, c);
  return 0;
}

int olderInterfaceGrad(int, int, int, int, int, const double *x, const double *, double *, double *, double *objGrad,
                       double *jac, double *, double *, void *user) {
  // Not const, because the gradient and Hessian routines share the host's work vector; one host
  // must therefore not serve two such evaluations at once.
  OlderInterfaceHost &l = *static_cast<OlderInterfaceHost *>(user);
  l.p->gradient(*l.p, x, objGrad);
  if (l.p->nnzJac() > 0) {
    l.work.assign(static_cast<size_t>(l.p->nnzJac()), 0.0);
    l.p->jacobian(*l.p, x, l.work.data());
    // Values are computed in the problem's order and then picked in sorted order: with jacFrom =
    // {2, 1, 0}, jac[0] takes work[2].
    for (size_t k = 0; k < l.jacFrom.size(); ++k) jac[k] = l.work[l.jacFrom[k]];
  }
  return 0;
}

int olderInterfaceHess(int request, int, int, int, int, const double *x, const double *lambda, double *, double *,
                       double *, double *, double *hess, double *, void *user) {
  OlderInterfaceHost &l = *static_cast<OlderInterfaceHost *>(user);
  if (request != EVALH && request != EVALH_NO_F) return -1;
  l.work.assign(static_cast<size_t>(l.p->nnzHess()), 0.0);
  // This interface passes no objective weight, so it is 1 with the objective and 0 without.
  l.p->hessian(*l.p, x, request == EVALH ? 1.0 : 0.0, lambda, l.work.data());
  for (size_t k = 0; k < l.hessFrom.size(); ++k) hess[k] = l.work[l.hessFrom[k]];
  return 0;
}


int buildConeModel(QBX_context *kc, int which) {
  // Adds one row and returns its index, to which a norm can be attached later. Limits of size 1e20
  // or more count as absent and are not set.
  auto con = [&](const std::vector<int> &v, const std::vector<double> &a, double lo, double up) {
    int c = -1;
    QB_add_con(kc, &c);
    if (lo > -1e20) QB_set_con_lobnd(kc, c, lo);
    if (up < 1e20) QB_set_con_upbnd(kc, c, up);
    if (!v.empty()) QB_add_con_linear_struct_one(kc, (int64_t)v.size(), c, v.data(), a.data());
    return c;
  };
  // Returns only the first index; the code below reaches the others as x + 1 and x + 2, so it
  // relies on consecutive numbering.
  auto vars = [&](int k) {
    std::vector<int> idx(static_cast<size_t>(k));
    QB_add_vars(kc, k, idx.data());
    for (int j : idx) QB_set_var_lobnd(kc, j, -1e30), QB_set_var_upbnd(kc, j, 1e30);
    return idx[0];
  };
  if (which == 0) {
    const int x = vars(3), y = vars(2), t = vars(2);
    std::vector<int> ov = {t, t + 1};
    std::vector<double> oc = {1.0, 1.0};
    QB_add_obj_linear_struct(kc, 2, ov.data(), oc.data());
    con({x, y}, {1.0, 1.0}, 0.0, 0.0);
    // The row holds -t1 with upper bound 0; adding the norm to it gives ||x - a|| - t1 <= 0.
    const int c1 = con({t}, {-1.0}, -1e30, 0.0);
    std::vector<int> k1 = {0, 1, 2}, v1 = {x, x + 1, x + 2};
    // Component i of the norm is a1[i] * x_i + b1[i], so the centre (1, 2, 2) enters with its sign
    // changed.
    std::vector<double> a1 = {1, 1, 1}, b1 = {-1, -2, -2};
    int rc = QB_add_con_L2norm(kc, c1, 3, 3, k1.data(), v1.data(), a1.data(), b1.data());
    const int c2 = con({t + 1}, {-1.0}, -1e30, 0.0);
    std::vector<int> k2 = {0, 1}, v2 = {y, y + 1};
    std::vector<double> a2 = {1, 1}, b2 = {-3, -4};
    return rc != 0 ? rc : QB_add_con_L2norm(kc, c2, 2, 2, k2.data(), v2.data(), a2.data(), b2.data());
  }
  // Reached for every which other than 0, the same split as in coneModelOptimum.
  const int x = vars(2), t = vars(1);
  std::vector<int> ov = {t};
  std::vector<double> oc = {1.0};
  QB_add_obj_linear_struct(kc, 1, ov.data(), oc.data());
  con({x, x + 1}, {1.0, 1.0}, 4.0, 4.0);
  const int c = con({t}, {-1.0}, -1e30, 0.0);
  std::vector<int> k = {0, 1}, v = {x, x + 1};
  std::vector<double> a = {1, 1}, b = {-1, -1};
  return QB_add_con_L2norm(kc, c, 2, 2, k.data(), v.data(), a.data(), b.data());
}

// For 0, the free components reach their centres and |x1 - 1| + |-x1 - 3| is left, which is 4 for
// x1 from -3 to 1. Otherwise x = (2, 2) is the point of the line nearest to (1, 1), at distance
// sqrt(2).
double coneModelOptimum(int which) { return which == 0 ? 4.0 : sqrt(2.0); }

}  // namespace qbtest
