// Forwarding evaluation routines of node subproblems of the older interface: the parent's
// routines evaluate the model's part at the first n variables, and the parts the kind adds
// (elastic variables, pump distance rows, MPEC complement rows, GUB rows, appended rows, the
// outer-approximation model) are computed here.
#include "eval/eval_drivers.h"
#include "minlp/lincons.h"
#include "minlp/node_layout.h"
#include "minlp/node_model.h"
#include "minlp/parent_point.h"

namespace {

MINLP_lincons *addedStore(const MINLP_subproblem *sp) {
  return sp->addedRowsSlot != nullptr ? *sp->addedRowsSlot : nullptr;
}
MINLP_lincons *linearStore(const MINLP_subproblem *sp) {
  return sp->linearModelSlot != nullptr ? *sp->linearModelSlot : nullptr;
}
const MINLP_node *owningNode(const MINLP_subproblem *sp) {
  return sp->nodeSlot != nullptr ? *sp->nodeSlot : nullptr;
}

// First row of the GUB rows, and first Jacobian entry of the GUB entries.
int32_t gubFirstRow(const MINLP_subproblem *sp) {
  return sp->childM - LINCONSgetNumRows(addedStore(sp)) - sp->numGubRows;
}
int64_t gubFirstNonzero(const MINLP_subproblem *sp) {
  return sp->childNnzJ - LINCONSgetNumNonzeros(addedStore(sp)) - sp->numGubNonzeros;
}

// Runs f(parentX, parentLambda) on the parent-sized point of a request, on the node's two
// buffers (parent_point.h says how concurrent requests share them).
template <class F>
int withParentBuffers(const MINLP_subproblem *sp, const double *x, const double *lambda, F &&f) {
  return runOnParentPoint(sp->parentContext, MINLP_EVALS_NODE, sp->parentN, sp->parentM, sp->childM, x, lambda,
                          sp->parentXBuffer, sp->parentLambdaBuffer, static_cast<F &&>(f));
}

// Values of the rows the kind adds (NLP kinds), corrections of the model's rows by the elastic
// variables, and the objectives of the feasibility and pump kinds.
void kindValues(const MINLP_subproblem *sp, const QBX_context *parent, const double *x, double *obj, double *c) {
  const int n = sp->parentN, m = sp->parentM;
  if (sp->isFeasibility) {
    double sum = 0.0;
    for (int j = n; j < sp->childN; ++j) sum += x[j];
    if (obj != nullptr) *obj = sum;
    int s = n;
    for (int i = 0; i < m; ++i) {
      const int kind = NODEconBoundKind(parent, i);
      if (kind == 1) {
        c[i] += x[s++];
      } else if (kind == 3 || kind == 4) {
        c[i] += -x[s] + x[s + 1];
        s += 2;
      } else {
        c[i] -= x[s++];
      }
    }
  } else if (sp->isFeasPump) {
    double sum = 0.0;
    for (int j = n; j < sp->childN; ++j) sum += x[j];
    if (obj != nullptr) *obj = sum;
    int r = 0;
    for (int j = 0; j < n; ++j) {
      if (parent->xTypes == nullptr || parent->xTypes[j] != QBX_VARTYPE_INTEGER) continue;
      const int p = n + 2 * r;
      c[m + r] = x[j] - x[p] + x[p + 1];
      ++r;
    }
  } else if (sp->isMpec) {
    int r = 0;
    for (int j = 0; j < n; ++j) {
      if (parent->xTypes == nullptr || parent->xTypes[j] != QBX_VARTYPE_BINARY) continue;
      c[m + r] = x[j] + x[n + r];
      ++r;
    }
  }
}

// GUB rows (two per GUB branching on the path, nearest first); in NLP kinds the GUB
// constraint's own value is 0 (the two rows take its place).
void gubValues(const MINLP_subproblem *sp, const double *x, double *c) {
  int32_t row = gubFirstRow(sp);
  for (int32_t k = 0; k < sp->numGubRows; ++k) c[row + k] = 0.0;
  for (const MINLP_node *d = NODEnextGubNode(owningNode(sp)); d != nullptr; d = NODEnextGubNode(d->parent)) {
    if (sp->isNlp && d->branchGubCon >= 0 && d->branchGubCon < sp->parentM) c[d->branchGubCon] = 0.0;
    double zero = 0.0, one = 0.0;
    for (int32_t k = 0; k < d->numZeroVars; ++k) zero += x[d->zeroVars[k]];
    for (int32_t k = 0; k < d->numOneVars; ++k) one += x[d->oneVars[k]];
    c[row++] = zero;
    c[row++] = one;
  }
}

// The parts of the objective gradient and Jacobian that do not come from the parent's routine.
void derivativeParts(const MINLP_subproblem *sp, const QBX_context *parent, double *objGrad, double *jac) {
  const int n = sp->parentN, m = sp->parentM;
  if (sp->isNlp) {
    if (sp->isFeasibility || sp->isFeasPump) {
      for (int j = 0; j < n; ++j) objGrad[j] = 0.0;
      for (int j = n; j < sp->childN; ++j) objGrad[j] = 1.0;
    } else {
      for (int j = n; j < sp->childN; ++j) objGrad[j] = 0.0;  // MPEC complements
    }
    int64_t pos = sp->parentNnzJ;
    if (sp->isFeasibility) {
      for (int i = 0; i < m; ++i) {
        const int kind = NODEconBoundKind(parent, i);
        if (kind == 1) {
          jac[pos++] = 1.0;
        } else if (kind == 3 || kind == 4) {
          jac[pos++] = -1.0;
          jac[pos++] = 1.0;
        } else {
          jac[pos++] = -1.0;
        }
      }
    } else if (sp->isFeasPump) {
      const int k = NODEcountVarsOfType(parent, QBX_VARTYPE_INTEGER);
      for (int r = 0; r < k; ++r) {
        jac[pos++] = 1.0;
        jac[pos++] = -1.0;
        jac[pos++] = 1.0;
      }
    } else if (sp->isMpec) {
      const int b = NODEcountVarsOfType(parent, QBX_VARTYPE_BINARY);
      for (int r = 0; r < 2 * b; ++r) jac[pos++] = 1.0;
    }
    // The GUB constraints' own rows are replaced by the GUB rows.
    for (const MINLP_node *d = NODEnextGubNode(owningNode(sp)); d != nullptr; d = NODEnextGubNode(d->parent)) {
      const int con = d->branchGubCon;
      if (con < 0 || con >= m || parent->jacIndexCons == nullptr) continue;
      for (int64_t k = 0; k < sp->parentNnzJ; ++k)
        if (parent->jacIndexCons[k] == con) jac[k] = 0.0;
    }
  } else {
    for (int j = 0; j < sp->childN; ++j) objGrad[j] = 0.0;
    if (sp->childN > 0) objGrad[sp->childN - 1] = 1.0;
    const MINLP_lincons *oa = linearStore(sp);
    if (oa != nullptr) LINCONScopyValuesTo(oa, 0, jac);
  }
  const int64_t gub = gubFirstNonzero(sp);
  for (int64_t k = 0; k < sp->numGubNonzeros; ++k) jac[gub + k] = 1.0;
  const MINLP_lincons *store = addedStore(sp);
  if (store != nullptr) LINCONScopyValuesTo(store, sp->childNnzJ - LINCONSgetNumNonzeros(store), jac);
}

bool isProductRequest(int request) { return request != EVALH && request != EVALH_NO_F; }

// The Hessian request without the objective's part.
int withoutObjective(int request) {
  if (request == EVALH) return EVALH_NO_F;
  if (request == EVALHV) return EVALHV_NO_F;
  return request;
}

}  // namespace

int minlpCallbackFC(int, int, int, int64_t, int64_t, const double *x, const double *lambda, double *obj, double *c,
                    double *objGrad, double *jac, double *, double *, void *userParams) {
  MINLP_subproblem *sp = static_cast<MINLP_subproblem *>(userParams);
  if (sp == nullptr || sp->parentContext == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = sp->parentContext;
  int result = 0;
  if (sp->isNlp) {
    const int rc = withParentBuffers(sp, x, lambda, [&](const double *px, const double *pl) {
      return callbackForFC(parent, 1, px, pl, obj, c, objGrad, jac, nullptr, nullptr, sp->hostUserParams);
    });
    if (rc == QB_RC_EVALUATION_FAILURE)
      result = rc;  // the added parts are still filled
    else if (rc < 0)
      return QB_RC_CALLBACK_FAILURE;
    kindValues(sp, parent, x, obj, c);
  } else {
    if (obj != nullptr) *obj = sp->childN > 0 ? x[sp->childN - 1] : 0.0;
    const MINLP_lincons *oa = linearStore(sp);
    if (oa != nullptr) LINCONSmultiply(oa, x, c);
  }
  gubValues(sp, x, c);
  const MINLP_lincons *store = addedStore(sp);
  if (store != nullptr) LINCONSmultiply(store, x, c + (sp->childM - LINCONSgetNumRows(store)));
  if (objGrad != nullptr && jac != nullptr) derivativeParts(sp, parent, objGrad, jac);
  return result;
}

int minlpCallbackGA(int, int, int, int64_t, int64_t, const double *x, const double *lambda, double *obj, double *c,
                    double *objGrad, double *jac, double *, double *, void *userParams) {
  MINLP_subproblem *sp = static_cast<MINLP_subproblem *>(userParams);
  if (sp == nullptr || sp->parentContext == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = sp->parentContext;
  if (sp->isNlp) {
    const int ok = withParentBuffers(sp, x, lambda, [&](const double *px, const double *pl) {
      return callbackForGA(parent, px, pl, obj, c, objGrad, jac, nullptr, nullptr, sp->hostUserParams);
    });
    if (ok == 0) return QB_RC_CALLBACK_FAILURE;
  }
  derivativeParts(sp, parent, objGrad, jac);
  return 0;
}

int minlpCallbackH(int request, int, int, int64_t, int64_t, const double *x, const double *lambda, double *obj,
                   double *c, double *objGrad, double *jac, double *hess, double *hessVec, void *userParams) {
  MINLP_subproblem *sp = static_cast<MINLP_subproblem *>(userParams);
  if (sp == nullptr || sp->parentContext == nullptr || !sp->isNlp) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = sp->parentContext;
  const bool product = isProductRequest(request);
  int parentRequest = request;
  if ((sp->isFeasibility || sp->isFeasPump) && parent->objType != 1) {
    // The child's objective is linear: only the constraints' part of the parent's Lagrangian
    // counts. With no nonlinear constraint carrying a multiplier that part is zero; otherwise the
    // parent's routine is asked for the Hessian without its objective.
    bool relevant = false;
    for (int i = 0; i < sp->parentM && lambda != nullptr && !relevant; ++i)
      relevant = lambda[i] != 0.0 && (parent->cTypes == nullptr || parent->cTypes[i] != 1);
    if (!relevant) {
      if (product) {
        for (int j = 0; j < sp->childN; ++j) hessVec[j] = 0.0;
      } else {
        for (int64_t k = 0; k < sp->childNnzH; ++k) hess[k] = 0.0;
      }
      return 0;
    }
    parentRequest = withoutObjective(request);
  }
  const int ok = withParentBuffers(sp, x, lambda, [&](const double *px, const double *pl) {
    return callbackForH(parent, parentRequest, px, pl, obj, c, objGrad, jac, hess, hessVec, sp->hostUserParams);
  });
  if (ok == 0) return QB_RC_CALLBACK_FAILURE;
  // The added variables have no second derivatives: their entries of a product are 0.
  if (product && hessVec != nullptr)
    for (int j = sp->parentN; j < sp->childN; ++j) hessVec[j] = 0.0;
  return 0;
}

void NODEsetForwarders(MINLP_childOps *ops) {
  ops->forwardFC = minlpCallbackFC;
  ops->forwardGA = minlpCallbackGA;
  ops->forwardH = minlpCallbackH;
}
