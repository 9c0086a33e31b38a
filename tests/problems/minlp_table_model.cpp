/*
 * Loads a table entry into a solver context in two parts: linear and product terms go in as
 * structure, exponential and logarithmic terms through one callback. A per-entry view, built once
 * and cached, fixes the sparsity patterns that are registered with the solver, and the callback
 * uses the same view to find the slot of each derivative. The entry and its view are read during
 * evaluation, so both must outlive the context.
 */
#include "minlp_table_model.h"

#include <math.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qbtest {
namespace {

bool nonlinear(const MinlpTerm &t) { return t.kind == MinlpTermKind::Exp || t.kind == MinlpTermKind::Log; }

// The callback's view of an entry: which rows it evaluates and where each derivative goes.
struct NonlinearPart {
  // Borrowed pointer, not a copy: the entry's terms are read again at each evaluation.
  const MinlpTableProblem *e = nullptr;
  std::vector<int> cons;                  // rows with exponential or logarithmic terms
  // Each position map inverts the pattern arrays beside it, so the two must be filled together.
  std::map<int, int> conPos;              // row -> position in cons
  std::vector<int> objVars;               // objective-gradient pattern
  std::map<int, int> objPos;
  std::vector<int> jacCons, jacVars;      // Jacobian pattern
  std::map<std::pair<int, int>, int> jacPos;
  std::vector<int> hessI, hessJ;          // Hessian pattern, i <= j
  std::map<std::pair<int, int>, int> hessPos;
};

// Serves value, gradient and Hessian requests alike, adding up contributions term by term because
// several terms can share a row, a variable or a Hessian entry.
int evalNonlinear(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *user) {
  const NonlinearPart &np = *static_cast<const NonlinearPart *>(user);
  const double *x = req->x;
  const bool values = req->type == EVALFC || req->type == EVALFCGA;
  const bool firsts = req->type == EVALGA || req->type == EVALFCGA;
  const bool hess = req->type == EVALH || req->type == EVALH_NO_F || req->type == EVALHV || req->type == EVALHV_NO_F;
  if (!values && !firsts && !hess) return QB_RC_CALLBACK_FAILURE;
  // The NO_F request types leave the objective out of the Lagrangian, so its terms get weight zero
  // below.
  const bool withObj = req->type == EVALH || req->type == EVALHV;
  std::vector<double> h(np.hessI.size(), 0.0);
  for (const MinlpTerm &t : np.e->terms) {
    // Linear and product terms are already in the context as structure; evaluating them here would
    // count them twice.
    if (!nonlinear(t)) continue;
    double f, d1, d2;
    minlpTermValue(t, x, &f, &d1, &d2);
    // An overflow (an exponential far outside the bounds, where a solve's infeasible steps can
    // go) is an evaluation error at that point, which the solve answers by shortening its step;
    // a failed routine would end it.
    if (!isfinite(f) || !isfinite(d1) || !isfinite(d2)) return QB_RC_EVALUATION_FAILURE;
    if (values) {
      if (t.row < 0 && res->obj != nullptr) res->obj[0] += f;
      // Constraint values are indexed by position among the callback's rows, whereas lambda below
      // is indexed by the model row. In the batch plant the only such row is 12, so its value goes
      // to c[0] but its multiplier is lambda[12].
      if (t.row >= 0 && res->c != nullptr) res->c[np.conPos.at(t.row)] += f;
    }
    if (firsts) {
      if (t.row < 0 && res->objGrad != nullptr) {
        res->objGrad[np.objPos.at(t.v1)] += d1 * t.c1;
        if (t.v2 >= 0) res->objGrad[np.objPos.at(t.v2)] += d1 * t.c2;
      }
      if (t.row >= 0 && res->jac != nullptr) {
        res->jac[np.jacPos.at({t.row, t.v1})] += d1 * t.c1;
        if (t.v2 >= 0) res->jac[np.jacPos.at({t.row, t.v2})] += d1 * t.c2;
      }
    }
    if (hess) {
      double w = 0.0;
      if (t.row < 0)
        w = withObj ? (req->sigma != nullptr ? *req->sigma : 1.0) : 0.0;
      else
        w = req->lambda != nullptr ? req->lambda[t.row] : 0.0;
      if (w == 0.0) continue;
      // Chain rule for an affine argument: the second derivatives are d2 times the products of the
      // coefficients. For log(1 + x1 - x2) where x1 = x2, d2 is -1, giving -1 on both diagonals
      // and +1 off the diagonal.
      h[np.hessPos.at({t.v1, t.v1})] += w * d2 * t.c1 * t.c1;
      if (t.v2 >= 0) {
        h[np.hessPos.at({t.v2, t.v2})] += w * d2 * t.c2 * t.c2;
        h[np.hessPos.at({std::min(t.v1, t.v2), std::max(t.v1, t.v2)})] += w * d2 * t.c1 * t.c2;
      }
    }
  }
  if (hess && (req->type == EVALH || req->type == EVALH_NO_F) && res->hess != nullptr)
    for (size_t k = 0; k < h.size(); ++k) res->hess[k] += h[k];
  // Only the upper triangle is stored, so an off-diagonal entry acts twice in the product, once
  // for each of its two variables.
  if (hess && (req->type == EVALHV || req->type == EVALHV_NO_F) && res->hessVec != nullptr && req->vec != nullptr) {
    for (size_t k = 0; k < h.size(); ++k) {
      const int i = np.hessI[k], j = np.hessJ[k];
      res->hessVec[i] += h[k] * req->vec[j];
      if (i != j) res->hessVec[j] += h[k] * req->vec[i];
    }
  }
  return 0;
}

// One view per entry, made on first use and kept (the contexts built from it read it).
const NonlinearPart &partOf(const MinlpTableProblem &e) {
  static std::mutex lock;
  static std::map<const MinlpTableProblem *, std::unique_ptr<NonlinearPart>> parts;
  std::lock_guard<std::mutex> guard(lock);
  std::unique_ptr<NonlinearPart> &slot = parts[&e];
  if (slot) return *slot;
  slot.reset(new NonlinearPart);
  NonlinearPart &np = *slot;
  np.e = &e;
  for (const MinlpTerm &t : e.terms) {
    if (!nonlinear(t)) continue;
    std::vector<int> vars = {t.v1};
    if (t.v2 >= 0) vars.push_back(t.v2);
    if (t.row >= 0 && !np.conPos.count(t.row)) {
      // The zeros are placeholders; positions are assigned once all keys are known.
      np.conPos[t.row] = 0;
    }
    for (int v : vars) {
      if (t.row < 0) np.objPos[v] = 0;
      else np.jacPos[{t.row, v}] = 0;
      // Ordering the pair makes (u, v) and (v, u) one key, so each mixed derivative has a single
      // upper-triangle slot.
      for (int u : vars) np.hessPos[{std::min(u, v), std::max(u, v)}] = 0;
    }
  }
  for (auto &q : np.conPos) {
    q.second = static_cast<int>(np.cons.size());
    np.cons.push_back(q.first);
  }
  for (auto &q : np.objPos) {
    q.second = static_cast<int>(np.objVars.size());
    np.objVars.push_back(q.first);
  }
  // Numbering follows map order, by row and then variable. In the crew sizing entry the keys
  // (0,0), (0,1), (1,0), (1,2) become positions 0 to 3, with jacCons 0,0,1,1 and jacVars 0,1,0,2.
  for (auto &q : np.jacPos) {
    q.second = static_cast<int>(np.jacCons.size());
    np.jacCons.push_back(q.first.first);
    np.jacVars.push_back(q.first.second);
  }
  for (auto &q : np.hessPos) {
    q.second = static_cast<int>(np.hessI.size());
    np.hessI.push_back(q.first.first);
    np.hessJ.push_back(q.first.second);
  }
  return np;
}

}  // namespace

// Null xl or xu selects the entry's own bounds; otherwise each must hold one value per variable.
// The types supply only the variable count here, and no variable is declared integer. Returns the
// first nonzero solver code, leaving whatever was already added in the context.
int buildMinlpTableModel(QBX_context *kc, const MinlpTableProblem &e, const double *xl, const double *xu) {
  const int n = static_cast<int>(e.types.size()), m = static_cast<int>(e.cl.size());
  std::vector<double> lo(xl != nullptr ? xl : e.xl.data(), (xl != nullptr ? xl : e.xl.data()) + n);
  std::vector<double> up(xu != nullptr ? xu : e.xu.data(), (xu != nullptr ? xu : e.xu.data()) + n);
  std::vector<double> x0(static_cast<size_t>(n));
  // Starting at the midpoint needs finite bounds on both sides; a variable fixed by equal bounds
  // starts at its fixed value.
  for (int j = 0; j < n; ++j) x0[static_cast<size_t>(j)] = 0.5 * (lo[static_cast<size_t>(j)] + up[static_cast<size_t>(j)]);
  int rc = QB_add_vars(kc, n, nullptr);
  if (rc == 0) rc = QB_set_var_lobnds_all(kc, lo.data());
  if (rc == 0) rc = QB_set_var_upbnds_all(kc, up.data());
  if (rc == 0) rc = QB_set_var_primal_init_values_all(kc, x0.data());
  if (rc == 0 && m > 0) {
    rc = QB_add_cons(kc, m, nullptr);
    if (rc == 0) rc = QB_set_con_lobnds_all(kc, e.cl.data());
    if (rc == 0) rc = QB_set_con_upbnds_all(kc, e.cu.data());
  }
  if (rc == 0 && e.objConstant != 0.0) rc = QB_add_obj_constant(kc, e.objConstant);
  for (const MinlpTerm &t : e.terms) {
    if (rc != 0) break;
    if (t.kind == MinlpTermKind::Linear) {
      rc = t.row < 0 ? QB_add_obj_linear_struct(kc, 1, &t.v1, &t.a) : QB_add_con_linear_struct(kc, 1, &t.row, &t.v1, &t.a);
    } else if (t.kind == MinlpTermKind::Product) {
      rc = t.row < 0 ? QB_add_obj_quadratic_term(kc, t.v1, t.v2, t.a) : QB_add_con_quadratic_term(kc, t.row, t.v1, t.v2, t.a);
    }
  }
  if (rc != 0) return rc;
  const NonlinearPart &np = partOf(e);
  // An entry with only linear and product terms is complete without a callback.
  if (np.cons.empty() && np.objVars.empty()) return 0;
  QB_callback *cb = nullptr;
  rc = QB_add_eval_callback(kc, np.objVars.empty() ? 0 : 1, static_cast<int>(np.cons.size()), np.cons.data(),
                            evalNonlinear, &cb);
  if (rc == 0)
    rc = QB_set_cb_grad(kc, cb, static_cast<int>(np.objVars.size()), np.objVars.data(),
                        static_cast<int64_t>(np.jacCons.size()), np.jacCons.data(), np.jacVars.data(), evalNonlinear);
  if (rc == 0)
    rc = QB_set_cb_hess(kc, cb, static_cast<int64_t>(np.hessI.size()), np.hessI.data(), np.hessJ.data(), evalNonlinear);
  // The const_cast only fits the untyped parameter; evalNonlinear casts back to const and never
  // writes to the view.
  if (rc == 0) rc = QB_set_cb_user_params(kc, cb, const_cast<NonlinearPart *>(&np));
  if (rc == 0) rc = QB_set_cb_gradopt(kc, cb, 1);
  return rc;
}

}  // namespace qbtest
