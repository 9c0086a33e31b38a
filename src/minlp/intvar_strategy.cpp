// The integer-variable strategy model: build, solve and release of the modified child model,
// and the routines through which a child of the older interface evaluates.
#include "minlp/intvar_strategy.h"

#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "context/protocol.h"
#include "driver/legacy_init.h"
#include "eval/eval_drivers.h"
#include "eval/eval_internal.h"
#include "model/child_context.h"
#include "model/model_build.h"
#include "minlp/parent_point.h"

namespace {

constexpr int kRequestNode = 10;  // request code the MIP node routine receives

// Clamps a signed count to zero before it turns into an unsigned size, so a negative count cannot
// wrap to a huge allocation or memcpy length.
uint64_t cnt(int64_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

// Converted binaries in increasing index order: the k-th one is variable varOfPartner(k).
// The user data's strategy array holds the codes; the walk is linear, as every caller touches
// all variables anyway.
template <class F>
void forEachConverted(const int32_t *strategy, int n, F &&f) {
  // k advances on converted entries alone, which ties it to the order of the indices. With n = 6
  // and variables 1 and 4 converted, f gets (1, 0) and (4, 1), so their partners are the child's
  // variables 6 and 7. Rows, Jacobian entries, pairs, scalings and evaluations all use this
  // numbering, so they agree only as long as they walk the same strategy array.
  int k = 0;
  for (int j = 0; j < n; ++j)
    if (strategy[j] == MINLP_INTVAR_MPEC) f(j, k++);
}

// Runs f(parentX, parentLambda) on the parent-sized point of a request, on the record's work
// arrays (parent_point.h says how concurrent requests share them).
template <class F>
int withParentPoint(const MINLP_intvarUserData *u, const double *x, const double *lambda, F &&f) {
  // mChild goes along with n and m because the bound multipliers in the child's lambda begin at
  // mChild, behind the added rows, and not at m as in the parent's.
  return runOnParentPoint(u->parent, MINLP_EVALS_MODEL, u->n, u->m, u->mChild, x, lambda, u->workX, u->workLambda,
                          static_cast<F &&>(f));
}

// The Jacobian entries of the rows x_i + y_k = 1 and the zero objective gradient of the
// partners.
void addedDerivatives(const MINLP_intvarUserData *u, double *objGrad, double *jac) {
  // Each converted binary brings one partner and one row, so this difference counts the added rows
  // too.
  const int nb = u->nChild - u->n;
  if (objGrad != nullptr)
    for (int k = 0; k < nb; ++k) objGrad[u->n + k] = 0.0;
  // The parent's entries fill 0 to nnzJ - 1 and each added row has two entries behind them. With
  // nnzJ = 10 and three partners, entries 10 to 15 are set. Both coefficients of a row are 1, so
  // the order inside a pair does not matter here. The product is formed in 64 bits.
  if (jac != nullptr)
    for (int64_t k = 0; k < 2 * static_cast<int64_t>(nb); ++k) jac[u->nnzJ + k] = 1.0;
}

// The child's results into the parent, at the parent's sizes.
void copyChildResults(const MINLP_intvarModel *model) {
  // Partners and their rows stand behind the parent's own variables and constraints, so copying
  // the first n or m entries drops them. Read nothing from the model here but parent, child and
  // userData: modelCallbackMipNode passes a temporary record in which just these three are set.
  QBX_context *parent = model->parent, *child = model->child;
  const MINLP_intvarUserData *u = model->userData;
  if (parent == nullptr || child == nullptr || u == nullptr) return;
  const size_t n = cnt(u->n), m = cnt(u->m);
  parent->returnCode = child->returnCode;
  parent->objValue = child->objValue;
  if (parent->x != nullptr && child->x != nullptr && n > 0) memcpy(parent->x, child->x, sizeof(double) * n);
  if (parent->lambda != nullptr && child->lambda != nullptr) {
    if (m > 0) memcpy(parent->lambda, child->lambda, sizeof(double) * m);
    // The child's lambda holds m + nb constraint multipliers and then the bound multipliers, so
    // the second block has to be fetched from mChild. With m = 3, n = 4 and two converted
    // binaries, the parent's entries 3 to 6 come from the child's entries 5 to 8; entries 3 and 4
    // belong to added rows and are left out.
    if (n > 0) memcpy(parent->lambda + m, child->lambda + u->mChild, sizeof(double) * n);
  }
  if (parent->conValues != nullptr && child->conValues != nullptr && m > 0)
    memcpy(parent->conValues, child->conValues, sizeof(double) * m);
  parent->numFCEvals = child->numFCEvals;
  parent->numGAEvals = child->numGAEvals;
  parent->numHEvals = child->numHEvals;
  parent->numHVEvals = child->numHVEvals;
  parent->mipNumNodes = child->mipNumNodes;
  parent->mipNumSolves = child->mipNumSolves;
  parent->mipAbsGap = child->mipAbsGap;
  parent->mipRelGap = child->mipRelGap;
  parent->mipIncumbentObj = child->mipIncumbentObj;
  parent->mipRelaxBound = child->mipRelaxBound;
  // The child's flag alone is not enough: the parent reports an incumbent only when there is a
  // point to copy and an array of its own to hold it. Otherwise its flag is cleared, which also
  // wipes one left by an earlier copy.
  const bool incumbent = child->mipHaveIncumbent != 0 && child->mipIncumbentX != nullptr;
  if (incumbent && parent->mipIncumbentX != nullptr && n > 0)
    memcpy(parent->mipIncumbentX, child->mipIncumbentX, sizeof(double) * n);
  parent->mipHaveIncumbent = incumbent && parent->mipIncumbentX != nullptr ? 1 : 0;
  parent->iterCount = child->iterCount;
  parent->numCGIters = child->numCGIters;
  parent->absFeasError = child->absFeasError;
  parent->absOptError = child->absOptError;
  parent->feasScale = child->feasScale;
  parent->optScale = child->optScale;
}

// Any nonzero result of a public call on the child ends the build: exhausted memory keeps its
// code, everything else is an internal failure.
int buildFailure(int rc) { return rc == QB_RC_NO_MEMORY ? QB_RC_NO_MEMORY : QB_RC_INTERNAL_FAILURE; }

// Prints the message and hands back the failure code, so a caller can return the call itself.
// MINLPinitIntvarChild drops the code and returns 0, which MINLPbuildIntvarModel then turns into
// the same code.
int missingEntry(QBX_context *parent, const char *what) {
  printMessage(parent, "ERROR: The integer-variable strategy model needs %s, which is not available in this build.\n",
               what);
  return QB_RC_INTERNAL_FAILURE;
}

// Arrays of the child's definition (child-sized), made in the child.
struct ChildArrays {
  // The arrays are scratch space shared by the build steps, and one field changes its meaning from
  // step to step: dblA holds constraint lower bounds, row coefficients, step sizes, tolerances or
  // scale factors in turn. A step therefore releases what it used before the next one fills the
  // record, and an array left null tells the following call that there is no such data.
  int32_t *xTypes, *cTypes, *cFnTypes, *jacVars, *jacCons, *flags;
  double *lo, *up, *x0, *lambda0, *dblA, *dblB, *dblC;
  const char **xNames, **cNames;
};

void releaseArrays(ChildArrays &a) {
  freeIntArray(&a.xTypes);
  freeIntArray(&a.cTypes);
  freeIntArray(&a.cFnTypes);
  freeIntArray(&a.jacVars);
  freeIntArray(&a.jacCons);
  freeIntArray(&a.flags);
  freeDoubleArray(&a.lo);
  freeDoubleArray(&a.up);
  freeDoubleArray(&a.x0);
  freeDoubleArray(&a.lambda0);
  freeDoubleArray(&a.dblA);
  freeDoubleArray(&a.dblB);
  freeDoubleArray(&a.dblC);
  // freeBytes receives the address of a local copy, so the two name fields are not touched by it
  // and are cleared by hand at the end. Without that, the closing release in MINLPbuildIntvarModel
  // would free the same memory again.
  void *p = static_cast<void *>(a.xNames);
  freeBytes(&p);
  p = static_cast<void *>(a.cNames);
  freeBytes(&p);
  a.xNames = a.cNames = nullptr;
}

// Function type of the older interface from a convexity claim: 1 convex, 2 not convex, 0 none.
int fnTypeOf(int32_t convexity) { return convexity == 1 ? 1 : (convexity == -1 ? 2 : 0); }

// The older interface has one flag for the whole start point, while the model interface marks
// single variables. There, one marked variable is enough for true, and loadModelChild checks the
// mark again for each binary.
bool startPointGiven(const QBX_context *p) {
  if (p->modelMode == 0) return p->noPrimalInit == 0 && p->x != nullptr;
  if (p->xInitGiven == nullptr) return false;
  for (int j = 0; j < p->numVars; ++j)
    if (p->xInitGiven[j] != 0) return true;
  return false;
}

void printModification(QBX_context *parent, int relaxed, int converted) {
  // With nothing changed there is no message. The option lines below quote the general option
  // alone, so when it is neither relax nor mpec and the changes come from strategies set per
  // variable, just the counts are printed.
  if (relaxed + converted <= 0) return;
  printMessage(parent, "\nModel with integer variables has been modified.\n");
  if (parent->mip_intvar_strategy == MINLP_INTVAR_RELAX)
    printMessage(parent, "Option 'mip_intvar_strategy' is set to 'relax'.\n");
  else if (parent->mip_intvar_strategy == MINLP_INTVAR_MPEC)
    printMessage(parent, "Option 'mip_intvar_strategy' is set to 'mpec'.\n");
  if (relaxed == 1)
    printMessage(parent, "Relaxing %d integer variable.\n", relaxed);
  else if (relaxed > 1)
    printMessage(parent, "Relaxing %d integer variables.\n", relaxed);
  if (converted == 1)
    printMessage(parent, "Transforming %d binary variable to a complementarity constraint.\n", converted);
  else if (converted > 1)
    printMessage(parent, "Transforming %d binary variables to complementarity constraints.\n", converted);
}

// Types and bounds of the child's variables: the parent's (relaxed and converted ones
// continuous), then the partners, continuous in [0, 1].
void fillChildVariables(const QBX_context *parent, const MINLP_intvarModel *model, ChildArrays &a) {
  const int n = model->userData->n, nC = model->userData->nChild;
  for (int j = 0; j < n; ++j) {
    const int32_t t = parent->xTypes != nullptr ? parent->xTypes[j] : QBX_VARTYPE_CONTINUOUS;
    // A converted binary loses its type as well, because its row and its pair take over the
    // restriction: x + y = 1 with x or y at zero leaves x = 0 or x = 1. The value x = 0.3 would
    // need y = 0.7, and then neither of the two is zero.
    a.xTypes[j] = model->strategy[j] != MINLP_INTVAR_NONE ? QBX_VARTYPE_CONTINUOUS : t;
    a.lo[j] = parent->xLoBnds[j];
    a.up[j] = parent->xUpBnds[j];
  }
  for (int j = n; j < nC; ++j) {
    a.xTypes[j] = QBX_VARTYPE_CONTINUOUS;
    a.lo[j] = 0.0;
    a.up[j] = 1.0;
  }
}

// Definition of a child of the older interface (the model's arrays, then one call).
int loadOlderChild(QBX_context *parent, MINLP_intvarModel *model, ChildArrays &a) {
  // Writes the parent's data to the front of each array and the added data behind it, so parent
  // indices stay valid in the child. The partners' entries are filled in by the walk over the
  // converted binaries, whose positions must match those that addedDerivatives and modelCallbackFC
  // write during the solve.
  const MINLP_intvarUserData *u = model->userData;
  QBX_context *child = model->child;
  const int n = u->n, m = u->m, nC = u->nChild, mC = u->mChild, nb = nC - n;
  const int64_t nnzJ = u->nnzJ, nnzJC = u->nnzJChild;
  const bool x0 = startPointGiven(parent);
  const bool lambda0 = parent->noDualInit == 0 && parent->lambda != nullptr;
  int rc = runProtected(child, [&] {
    allocIntArray(child, &a.xTypes, cnt(nC));
    allocDoubleArray(child, &a.lo, cnt(nC));
    allocDoubleArray(child, &a.up, cnt(nC));
    // The extra entry keeps the request above zero length for a model without constraints; the
    // Jacobian arrays below do the same.
    allocIntArray(child, &a.cTypes, cnt(mC) + 1);
    allocIntArray(child, &a.cFnTypes, cnt(mC) + 1);
    allocDoubleArray(child, &a.dblA, cnt(mC) + 1);  // constraint lower bounds
    allocDoubleArray(child, &a.dblB, cnt(mC) + 1);  // constraint upper bounds
    allocIntArray(child, &a.jacVars, cnt(nnzJC) + 1);
    allocIntArray(child, &a.jacCons, cnt(nnzJC) + 1);
    // Without a start point, or without multipliers further down, the array stays null and is
    // passed on as null in the definition call.
    if (x0) allocDoubleArray(child, &a.x0, cnt(nC));
    if (lambda0) allocDoubleArray(child, &a.lambda0, cnt(mC) + cnt(nC));
    return 0;
  });
  // Some arrays may already exist when memory runs out. They stay in the record and are freed by
  // the release at the end of MINLPbuildIntvarModel.
  if (rc != 0) return QB_RC_NO_MEMORY;
  fillChildVariables(parent, model, a);
  for (int j = 0; j < n && x0; ++j) a.x0[j] = parent->x[j];
  for (int i = 0; i < m; ++i) {
    a.cTypes[i] = parent->cTypes != nullptr ? parent->cTypes[i] : 0;
    a.cFnTypes[i] = parent->cConvexity != nullptr ? fnTypeOf(parent->cConvexity[i]) : 0;
    a.dblA[i] = parent->cLoBnds[i];
    a.dblB[i] = parent->cUpBnds[i];
  }
  for (int64_t k = 0; k < nnzJ; ++k) {
    a.jacVars[k] = parent->jacIndexVars[k];
    a.jacCons[k] = parent->jacIndexCons[k];
  }
  forEachConverted(model->strategy, n, [&](int i, int k) {
    // The partner starts at the value that satisfies its row: a binary starting at 0.25 gets a
    // partner at 0.75, and the sum is 1.
    if (x0) a.x0[n + k] = 1.0 - parent->x[i];
    a.cTypes[m + k] = 1;
    // This is the convex code of fnTypeOf. The row is linear and so convex, whatever the parent
    // claims about its own constraints.
    a.cFnTypes[m + k] = 1;
    // Equal lower and upper bounds make the row an equality.
    a.dblA[m + k] = 1.0;
    a.dblB[m + k] = 1.0;
    // The two entries of row m + k go to nnzJ + 2k and the place after it. With n = 4, m = 3, nnzJ
    // = 10 and variable 2 as the second converted binary (k = 1), entries 12 and 13 lie in row 4
    // and belong to variables 2 and 5.
    a.jacCons[nnzJ + 2 * k] = m + k;
    a.jacVars[nnzJ + 2 * k] = i;
    a.jacCons[nnzJ + 2 * k + 1] = m + k;
    a.jacVars[nnzJ + 2 * k + 1] = n + k;
  });
  if (lambda0) {
    // Constraint multipliers (m, then nb zeros), bound multipliers (n, then nb zeros).
    for (int i = 0; i < m; ++i) a.lambda0[i] = parent->lambda[i];
    for (int k = 0; k < nb; ++k) a.lambda0[m + k] = 0.0;
    for (int j = 0; j < n; ++j) a.lambda0[mC + j] = parent->lambda[m + j];
    for (int k = 0; k < nb; ++k) a.lambda0[mC + n + k] = 0.0;
  }
  // The partners enter linearly and add no second derivatives, so the parent's Hessian structure
  // fits the child unchanged. When the working Hessian option is not 1, the count is passed as 0
  // and both index arrays as null.
  const bool exactHessian = legacyWorkingHessopt(parent) == 1 && parent->nnzH > 0;
  const int objFnType = fnTypeOf(parent->objConvexity);
  rc = model->ops->mipInitOlderChild(child, nC, parent->objGoal, parent->objType, objFnType, a.xTypes, a.lo, a.up, mC,
                                     a.cTypes, a.cFnTypes, a.dblA, a.dblB, nnzJC, a.jacVars, a.jacCons,
                                     exactHessian ? parent->nnzH : 0, exactHessian ? parent->hessIndexRows : nullptr,
                                     exactHessian ? parent->hessIndexCols : nullptr, a.x0, a.lambda0);
  releaseArrays(a);
  return rc;
}

// The current interface: the child holds the parent's model; the partners, their rows and the
// new types and bounds are added through the model calls (which stop at the first failure).
int loadModelChild(QBX_context *parent, MINLP_intvarModel *model, ChildArrays &a) {
  // The child already holds the parent's variables and constraints when this runs, copied by
  // MINLPinitIntvarChild. That is why the added ones are addressed as n + k and m + k.
  const MINLP_intvarUserData *u = model->userData;
  QBX_context *child = model->child;
  const int n = u->n, m = u->m, nC = u->nChild, nb = nC - n;
  const bool x0 = startPointGiven(parent);
  int rc = runProtected(child, [&] {
    allocIntArray(child, &a.xTypes, cnt(nC));
    allocDoubleArray(child, &a.lo, cnt(nC));
    allocDoubleArray(child, &a.up, cnt(nC));
    allocIntArray(child, &a.jacCons, 2 * cnt(nb) + 1);  // row of each new Jacobian entry
    allocIntArray(child, &a.jacVars, 2 * cnt(nb) + 1);  // its variable
    allocDoubleArray(child, &a.dblA, 2 * cnt(nb) + 1);  // its coefficient
    allocIntArray(child, &a.cTypes, cnt(nb) + 1);       // the new rows
    allocDoubleArray(child, &a.dblB, cnt(nb) + 1);      // their bound 1
    allocIntArray(child, &a.flags, cnt(nb) + 1);        // partners with a start value
    allocDoubleArray(child, &a.x0, cnt(nb) + 1);        // their start values
    return 0;
  });
  if (rc != 0) return QB_RC_NO_MEMORY;
  fillChildVariables(parent, model, a);
  int numStarts = 0;
  forEachConverted(model->strategy, n, [&](int i, int k) {
    a.jacCons[2 * k] = a.jacCons[2 * k + 1] = m + k;
    a.jacVars[2 * k] = i;
    a.jacVars[2 * k + 1] = n + k;
    a.dblA[2 * k] = a.dblA[2 * k + 1] = 1.0;
    a.cTypes[k] = m + k;
    a.dblB[k] = 1.0;
    // A binary the host gave no start value keeps its partner without one too.
    if (x0 && parent->xInitGiven[i] != 0) {
      // Start values are packed without gaps, because a binary without one is skipped; numStarts
      // can thus be smaller than nb, and flags carries the variable index that belongs to each
      // value.
      a.flags[numStarts] = n + k;
      a.x0[numStarts++] = 1.0 - parent->x[i];
    }
  });
  // The order matters: the bound and type arrays below have nC entries and need the partners to
  // exist, and the rows must be there before their bounds and coefficients are set. After a
  // failure the remaining calls are skipped, but the arrays are still released.
  if (nb > 0) rc = QB_add_vars(child, nb, nullptr);
  if (rc == 0) rc = QB_set_var_lobnds_all(child, a.lo);
  if (rc == 0) rc = QB_set_var_upbnds_all(child, a.up);
  if (rc == 0) rc = QB_set_var_types_all(child, a.xTypes);
  if (rc == 0 && nb > 0) rc = QB_add_cons(child, nb, nullptr);
  if (rc == 0 && nb > 0) rc = QB_set_con_lobnds(child, nb, a.cTypes, a.dblB);
  if (rc == 0 && nb > 0) rc = QB_set_con_upbnds(child, nb, a.cTypes, a.dblB);
  if (rc == 0 && nb > 0) rc = QB_add_con_linear_struct(child, 2 * static_cast<int64_t>(nb), a.jacCons, a.jacVars, a.dblA);
  if (rc == 0 && numStarts > 0) rc = QB_set_var_primal_init_values(child, numStarts, a.flags, a.x0);
  releaseArrays(a);
  return rc;
}

// Complementarity pairs: a child of the older interface gets all of them, one of the current
// interface (which holds the parent's) only the new ones.
int addPairs(QBX_context *parent, MINLP_intvarModel *model, ChildArrays &a) {
  const MINLP_intvarUserData *u = model->userData;
  QBX_context *child = model->child;
  const int n = u->n, nb = u->nChild - n;
  const int old = model->childIsModel ? 0 : parent->numCompCons;
  const int total = old + nb;
  // A model without pairs needs no call at all and counts as a success.
  if (total <= 0) return 0;
  int rc = runProtected(child, [&] {
    allocIntArray(child, &a.jacCons, cnt(total));
    allocIntArray(child, &a.jacVars, cnt(total));
    return 0;
  });
  if (rc != 0) return QB_RC_NO_MEMORY;
  for (int p = 0; p < old; ++p) {
    a.jacCons[p] = parent->indexComps1[p];
    a.jacVars[p] = parent->indexComps2[p];
  }
  forEachConverted(model->strategy, n, [&](int i, int k) {
    // The new pairs follow the older ones in the order of the walk. With n = 4, one pair of the
    // parent's own and variable 2 as the second converted binary, entry 2 becomes the pair (2, 5).
    a.jacCons[old + k] = i;
    a.jacVars[old + k] = n + k;
  });
  rc = QBX_addcompcons(child, total, a.jacCons, a.jacVars);
  releaseArrays(a);
  return rc;
}

// A child-sized copy: src (count values, or none) first, then fill up to size. 0 or -503.
int extended(QBX_context *child, double **out, int64_t size, const double *src, int64_t count, double fill) {
  void *p = nullptr;
  // The additional element gives a real array even for size 0, so the caller does not pass null by
  // accident, which elsewhere in these steps stands for data that was not given.
  if (tryAllocZeroed(child, &p, cnt(size) + 1, sizeof(double)) != 0) return QB_RC_NO_MEMORY;
  double *v = static_cast<double *>(p);
  // With three source values, size 5 and fill -1 the result is the three values followed by -1,
  // -1. A null source gives the fill value throughout.
  for (int64_t i = 0; i < size; ++i) v[i] = src != nullptr && i < count ? src[i] : fill;
  *out = v;
  return 0;
}

// The parent's optional data of the older interface, extended to the child's sizes.
int carryOptionalData(QBX_context *parent, MINLP_intvarModel *model, ChildArrays &a) {
  const MINLP_intvarUserData *u = model->userData;
  QBX_context *child = model->child;
  const int n = u->n, m = u->m, nC = u->nChild, mC = u->mChild, nb = nC - n;
  // The parent's pairs come first and the converted ones last, as addPairs lays them out; the pair
  // tolerances and scale factors below depend on that order.
  const int pairs = parent->numCompCons, pairsC = pairs + nb;
  int rc = 0;
  if (parent->findiffRelStepSizes != nullptr) {
    rc = extended(child, &a.dblA, nC, parent->findiffRelStepSizes, n, 0.0);
    if (rc == 0) rc = QBX_set_findiff_relstepsizes(child, a.dblA);
    releaseArrays(a);
    if (rc != 0) return rc;
  }
  if (parent->feastolsGiven) {
    // Each of the three arrays is built only when the parent has it. One that is missing stays
    // null in the record and is passed on that way.
    if (parent->cFeasTols != nullptr) rc = extended(child, &a.dblA, mC, parent->cFeasTols, m, -1.0);
    if (rc == 0 && parent->xFeasTols != nullptr) rc = extended(child, &a.dblB, nC, parent->xFeasTols, n, -1.0);
    if (rc == 0 && parent->ccFeasTols != nullptr) rc = extended(child, &a.dblC, pairsC, parent->ccFeasTols, pairs, -1.0);
    if (rc == 0) rc = QBX_set_feastols(child, a.dblA, a.dblB, a.dblC);
    releaseArrays(a);
    if (rc != 0) return rc;
  }
  const bool factors = parent->varScalingsGiven && parent->xScaleFactors != nullptr;
  if (parent->varScalingsGiven) {
    // A partner is scaled as its binary.
    if (parent->xScaleFactors != nullptr) {
      rc = extended(child, &a.dblA, nC, parent->xScaleFactors, n, -1.0);
      if (rc == 0)
        forEachConverted(model->strategy, n, [&](int i, int k) { a.dblA[n + k] = parent->xScaleFactors[i]; });
    }
    if (rc == 0 && parent->xScaleCenters != nullptr) rc = extended(child, &a.dblB, nC, parent->xScaleCenters, n, 0.0);
    if (rc == 0) rc = QBX_set_var_scalings(child, a.dblA, a.dblB);
    releaseArrays(a);
    if (rc != 0) return rc;
  }
  // Scaled variables are reason enough to set constraint scalings, even if the parent has none,
  // since the added rows must follow the scale of their binaries. In that case the source is null
  // and the parent's own rows get the fill value -1.
  if (parent->conScalingsGiven || (factors && nb > 0)) {
    // The row x_i + y_k = 1 is scaled by 1 / the factor of x_i.
    rc = extended(child, &a.dblA, mC, parent->conScalingsGiven ? parent->cScaleFactors : nullptr, m, -1.0);
    if (rc == 0 && factors)
      forEachConverted(model->strategy, n, [&](int i, int k) {
        const double f = parent->xScaleFactors[i];
        // A factor of 4 on the binary gives its row 0.25. A factor that is zero or negative yields
        // the fill value instead, which also avoids a division by zero.
        a.dblA[m + k] = f > 0.0 ? 1.0 / f : -1.0;
      });
    if (rc == 0 && parent->ccScaleFactors != nullptr)
      rc = extended(child, &a.dblB, pairsC, parent->ccScaleFactors, pairs, -1.0);
    if (rc == 0) rc = QBX_set_con_scalings(child, a.dblA, a.dblB);
    releaseArrays(a);
    if (rc != 0) return rc;
  }
  if (parent->objScalingGiven) {
    rc = QBX_set_obj_scaling(child, parent->objScaleFactor);
    if (rc != 0) return rc;
  }
  if (parent->namesGiven) {
    void *px = nullptr, *pc = nullptr;
    if (parent->xNames != nullptr && tryAllocZeroed(child, &px, cnt(nC) + 1, sizeof(char *)) != 0)
      return QB_RC_NO_MEMORY;
    a.xNames = static_cast<const char **>(px);
    if (parent->cNames != nullptr && tryAllocZeroed(child, &pc, cnt(mC) + 1, sizeof(char *)) != 0) {
      // The variable names are already in the record at this point, so they have to be released
      // before leaving.
      releaseArrays(a);
      return QB_RC_NO_MEMORY;
    }
    a.cNames = static_cast<const char **>(pc);
    // Just the pointers to the parent's strings are put in the array, not their characters. Added
    // variables, and those the parent left unnamed, get an empty string, so no entry is null.
    for (int j = 0; j < nC && a.xNames != nullptr; ++j) a.xNames[j] = j < n && parent->xNames[j] ? parent->xNames[j] : "";
    for (int i = 0; i < mC && a.cNames != nullptr; ++i) a.cNames[i] = i < m && parent->cNames[i] ? parent->cNames[i] : "";
    rc = QBX_set_names(child, parent->objName, a.xNames, a.cNames);
    releaseArrays(a);
    if (rc != 0) return rc;
  }
  return 0;
}

// Linear-variable marks (the partners enter only linearly), then the partners marked as added.
int markVariables(QBX_context *parent, MINLP_intvarModel *model, ChildArrays &a) {
  const MINLP_intvarUserData *u = model->userData;
  QBX_context *child = model->child;
  const int n = u->n, nC = u->nChild;
  int rc = 0;
  if (parent->varPropertiesGiven && parent->varProperties != nullptr) {
    rc = runProtected(child, [&] {
      allocIntArray(child, &a.flags, cnt(nC));
      return 0;
    });
    if (rc != 0) return QB_RC_NO_MEMORY;
    // The parent's marks are kept, and a partner is marked as linear because it appears in nothing
    // but its own row and its pair.
    for (int j = 0; j < nC; ++j) a.flags[j] = j < n ? parent->varProperties[j] : 1;
    rc = QBX_set_linearvars(child, a.flags);
    releaseArrays(a);
    if (rc != 0) return rc;
  }
  // Marking runs under protection so that a jump out of it on exhausted memory ends here as a
  // return code. Without partners the loop body is not entered.
  rc = runProtected(child, [&] {
    for (int j = n; j < nC; ++j) markAddedVar(child, j, 1);
    return 0;
  });
  return rc != 0 ? QB_RC_NO_MEMORY : 0;
}

}  // namespace

void MINLPcountIntvarStrategies(const QBX_context *ctx, int32_t *relax, int32_t *mpec) {
  countIntvarStrategies(ctx, relax, mpec);
}

int MINLPeffectiveIntvarStrategy(const QBX_context *ctx, int j) {
  // An entry of 0 or more belongs to the variable and wins over the general option, so 0 is a
  // setting of its own and not a gap. A negative entry, an index out of range or a missing array
  // falls back to the option.
  if (ctx->xStrategies != nullptr && j >= 0 && j < ctx->numVars && ctx->xStrategies[j] >= 0)
    return ctx->xStrategies[j];
  return ctx->mip_intvar_strategy;
}

// Creates an empty record, or returns null without a parent or without memory. It starts zeroed so
// that MINLPfreeIntvarModel can run after a build that stopped at an early step. The table of
// operations is kept by pointer and must outlive the model.
MINLP_intvarModel *MINLPnewIntvarModel(QBX_context *parent, const MINLP_childOps *ops) {
  void *p = nullptr;
  if (parent == nullptr || tryAllocZeroed(parent, &p, 1, sizeof(MINLP_intvarModel)) != 0) return nullptr;
  MINLP_intvarModel *model = static_cast<MINLP_intvarModel *>(p);
  model->parent = parent;
  model->ops = ops;
  return model;
}

// Returns 1 on success and 0 on failure, unlike the routines here that return 0 for success.
// failureCode is set for exhausted memory and a failed problem copy; other failures leave it as it
// was. Nothing is undone on failure: what was made so far is already attached to the model, and
// MINLPfreeIntvarModel releases it.
int MINLPinitIntvarChild(QBX_context *parent, int nChild, int mChild, int64_t nnzJChild, int64_t nnzHChild,
                         MINLP_intvarModel *model) {
  const MINLP_childOps *ops = model->ops;
  const bool modelMode = parent->modelMode != 0;
  // The destructor is demanded before the child is made, because MINLPfreeIntvarModel can release
  // a child only through this table.
  if (ops == nullptr || (modelMode ? ops->newModelChild == nullptr || ops->freeModelChild == nullptr
                                   : ops->freeOlderChild == nullptr)) {
    missingEntry(parent, "a constructor and a destructor for its child context");
    return 0;
  }
  // 1. The user data.
  void *p = nullptr;
  if (tryAllocZeroed(parent, &p, 1, sizeof(MINLP_intvarUserData)) != 0) {
    model->failureCode = QB_RC_NO_MEMORY;
    return 0;
  }
  MINLP_intvarUserData *u = static_cast<MINLP_intvarUserData *>(p);
  // Attached at once, so that a failure in a later step leaves the record reachable for release.
  // The child is stored in the model right after its creation for the same reason.
  model->userData = u;
  u->n = parent->numVars;
  u->m = parent->numCons;
  u->nnzJ = parent->nnzJ;
  u->nnzH = parent->nnzH;
  u->nChild = nChild;
  u->mChild = mChild;
  u->nnzJChild = nnzJChild;
  u->nnzHChild = nnzHChild;
  u->parent = parent;
  u->hostUserData = modelMode ? nullptr : parent->userParams;

  // 2. The child, printing through the parent.
  QBX_context *child = modelMode ? ops->newModelChild(forwardModelMessage, u, QBX_SUBSOLVE_RELAXMODEL)
                                 : newSubContext(forwardModelMessage, u, QBX_SUBSOLVE_RELAXMODEL);
  if (child == nullptr) return 0;
  model->child = child;
  model->childIsModel = modelMode ? 1 : 0;
  u->child = child;

  // 3. The problem (current interface, with its integer data) and the options.
  if (modelMode) {
    const int rc = copyProblemToContext(parent, child, 1);
    if (rc != 0) {
      model->failureCode = rc;
      return 0;
    }
    // The child decides nothing by strategies: they are what made it.
    freeIntArray(&child->xStrategies);
    child->relaxStrategyCount = child->mpecStrategyCount = 0;
  }
  // The settings below replace some of the copied values, so they have to stay behind both copies.
  copyOptions(parent, child);
  copyParallelOptions(parent, child);
  // 4.
  child->maxtimecpu = fmin(parent->maxtimecpu, parent->mip_maxtimecpu);
  // The tighter limit holds, as for the other three: with ms_maxtime_cpu at 1000 and
  // mip_maxtimecpu at 60 the child gets 60.
  child->ms_maxtime_cpu = fmin(parent->ms_maxtime_cpu, parent->mip_maxtimecpu);
  child->maxtime_real = fmin(parent->maxtime_real, parent->mip_maxtimereal);
  child->ms_maxtime_real = fmin(parent->ms_maxtime_real, parent->mip_maxtimereal);
  // Variables that keep their integer type must not be changed in the child either. Take a parent
  // set to relax with one variable whose own strategy is 0: the child has no strategies per
  // variable, so an inherited option would relax that variable after all.
  child->mip_intvar_strategy = 0;
  child->datacheck = 0;

  // 5. Forwarding routines (older interface), each only for a routine the parent has.
  if (!modelMode) {
    const bool hasF = parent->funcRoutine != nullptr || parent->funcRoutine64 != nullptr;
    const bool hasG = parent->gradRoutine != nullptr || parent->gradRoutine64 != nullptr;
    const bool hasH = parent->hessRoutine != nullptr || parent->hessRoutine64 != nullptr;
    // The host's new-point routine is forwarded only while the option newpoint is 3; with another
    // value the child gets none, even if a routine is registered.
    const bool hasNewpt = parent->newpoint == 3 && (parent->newptRoutine != nullptr || parent->newptRoutine64 != nullptr);
    const bool hasNode = parent->nodeRoutine != nullptr || parent->nodeRoutine64 != nullptr;
    if ((hasF && QBX_set_func_callback64(child, modelCallbackFC) != 0) ||
        (hasG && QBX_set_grad_callback64(child, modelCallbackGA) != 0) ||
        (hasH && QBX_set_hess_callback64(child, modelCallbackH) != 0) ||
        (hasNewpt && QBX_set_newpt_callback64(child, modelCallbackNewpt) != 0) ||
        (hasNode && QBX_set_mip_node_callback64(child, modelCallbackMipNode) != 0))
      return 0;
  }

  // 6. The buffers, in the child.
  const int rc = runProtected(child, [&] {
    // The first two buffers have the child's size and carry the point into and out of an older
    // child's solve. The two work arrays have the parent's size and hold the shortened point for
    // the forwarding routines.
    allocDoubleArray(child, &model->xBuffer, cnt(nChild));
    allocDoubleArray(child, &model->lambdaBuffer, cnt(mChild) + cnt(nChild));
    allocDoubleArray(child, &model->workX, cnt(u->n) + 1);
    allocDoubleArray(child, &model->workLambda, cnt(u->n) + cnt(u->m) + 1);
    allocIntArray(child, &model->strategy, cnt(u->n) + 1);
    return 0;
  });
  if (rc != 0) {
    model->failureCode = QB_RC_NO_MEMORY;
    return 0;
  }
  return 1;
}

// Counts the converted binaries to size the child, creates it, records the code of each variable
// and then loads the data. Returns 0, the memory code or the internal failure code. After a
// failure the partly built model still belongs to the caller, who releases it with
// MINLPfreeIntvarModel.
int MINLPbuildIntvarModel(QBX_context *parent, MINLP_intvarModel *model) {
  if (parent == nullptr || model == nullptr) return QB_RC_INTERNAL_FAILURE;
  const int n = parent->numVars, m = parent->numCons;
  const bool modelMode = parent->modelMode != 0;
  const MINLP_childOps *ops = model->ops;
  if (!modelMode && (ops == nullptr || ops->mipInitOlderChild == nullptr))
    return missingEntry(parent, "QBX_mip_init_problem64");

  // 1. Converted binaries.
  int nb = 0;
  // This test must select the same variables as the loop that fills the strategy array. The
  // child's sizes come from this count, while forEachConverted follows the array; one conversion
  // more there would write past the end of the child's arrays.
  for (int j = 0; j < n; ++j)
    if (parent->xTypes != nullptr && parent->xTypes[j] == QBX_VARTYPE_BINARY &&
        MINLPeffectiveIntvarStrategy(parent, j) == MINLP_INTVAR_MPEC)
      ++nb;
  // For the older interface the Hessian counts only under the same option test that loadOlderChild
  // applies.
  const int64_t nnzH = modelMode || legacyWorkingHessopt(parent) == 1 ? parent->nnzH : 0;
  // 2.
  if (MINLPinitIntvarChild(parent, n + nb, m + nb, parent->nnzJ + 2 * static_cast<int64_t>(nb), nnzH, model) != 1)
    return model->failureCode == QB_RC_NO_MEMORY ? QB_RC_NO_MEMORY : QB_RC_INTERNAL_FAILURE;
  MINLP_intvarUserData *u = model->userData;

  // 3. The code applied to each variable.
  int relaxed = 0, converted = 0;
  for (int j = 0; j < n; ++j) {
    const int32_t t = parent->xTypes != nullptr ? parent->xTypes[j] : QBX_VARTYPE_CONTINUOUS;
    const int eff = MINLPeffectiveIntvarStrategy(parent, j);
    int32_t code = MINLP_INTVAR_NONE;
    // The mpec strategy has no effect on a general integer variable, as the row and the pair can
    // express just the values 0 and 1. A variable ranging over 0 to 5 keeps its integer type under
    // it.
    if (t == QBX_VARTYPE_INTEGER && eff == MINLP_INTVAR_RELAX) code = MINLP_INTVAR_RELAX;
    if (t == QBX_VARTYPE_BINARY && (eff == MINLP_INTVAR_RELAX || eff == MINLP_INTVAR_MPEC)) code = eff;
    model->strategy[j] = code;
    if (code == MINLP_INTVAR_RELAX) ++relaxed;
    if (code == MINLP_INTVAR_MPEC) ++converted;
  }
  model->numRelaxed = relaxed;
  model->numConverted = converted;
  model->numCompChild = parent->numCompCons + converted;
  // 11. (before the evaluations can run) The arrays the forwarding routines read.
  u->workX = model->workX;
  // The user data borrows these arrays; the model owns them and frees them.
  u->workLambda = model->workLambda;
  u->strategy = model->strategy;

  // 4.
  printModification(parent, relaxed, converted);

  // 5 to 10.
  ChildArrays a;
  // The closing release visits each pointer of the record, including those that no step has set,
  // so they must start as null.
  memset(&a, 0, sizeof a);
  int rc = modelMode ? loadModelChild(parent, model, a) : loadOlderChild(parent, model, a);
  // Pairs name the partners by index and so come after the variables are loaded; the tolerances
  // and scale factors of the pairs come after the pairs. The first failure skips the remaining
  // steps but not the release.
  if (rc == 0) rc = addPairs(parent, model, a);
  if (rc == 0 && !modelMode) rc = carryOptionalData(parent, model, a);
  if (rc == 0) rc = markVariables(parent, model, a);
  releaseArrays(a);
  return rc == 0 ? 0 : buildFailure(rc);
}

// Results travel from the child into the parent and from there to the caller's arrays, so the
// parent is up to date even when x, lambda and objective are null. The returned code is that of
// the child's solve, not that of fetching the solution.
int MINLPsolveIntvarModel(MINLP_intvarModel *model, double *x, double *lambda, double *objective,
                          void *hostUserPointer) {
  if (model == nullptr || model->child == nullptr || model->userData == nullptr) return QB_RC_INTERNAL_FAILURE;
  QBX_context *parent = model->parent, *child = model->child;
  MINLP_intvarUserData *u = model->userData;
  const MINLP_childOps *ops = model->ops;
  // Replaces the pointer set during the build, so the host's routines see the one given for this
  // solve.
  u->hostUserData = hostUserPointer;
  int rc;
  double obj = 0.0;
  if (model->childIsModel) {
    if (ops == nullptr || ops->solveModelChild == nullptr) return missingEntry(parent, "QB_solve");
    child->userParams = u;
    rc = ops->solveModelChild(child);
  } else {
    if (ops == nullptr || ops->mipSolveOlderChild == nullptr) return missingEntry(parent, "QBX_mip_solve");
    // The older solve takes its point from the buffers and writes to them, so the child's stored
    // point is loaded first. Where the child has none, the buffer keeps its content.
    if (child->x != nullptr) memcpy(model->xBuffer, child->x, sizeof(double) * cnt(u->nChild));
    if (child->lambda != nullptr)
      memcpy(model->lambdaBuffer, child->lambda, sizeof(double) * (cnt(u->nChild) + cnt(u->mChild)));
    rc = ops->mipSolveOlderChild(child, model->xBuffer, model->lambdaBuffer, 0, objective != nullptr ? objective : &obj,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, u);
  }
  // A refusal before the child's solve began leaves its results as they were: the code is
  // still the parent's outcome.
  child->returnCode = rc;
  copyChildResults(model);
  int status = 0;
  // A caller may pass the parent's own arrays. copyChildResults has already filled those, and null
  // keeps the fetch below from copying an array onto itself.
  double *xOut = x != parent->x ? x : nullptr;
  double *lambdaOut = lambda != parent->lambda ? lambda : nullptr;
  if (objective == nullptr) objective = &obj;
  if (model->childIsModel)
    QB_get_solution(parent, &status, objective, xOut, lambdaOut);
  else
    QBX_get_solution(parent, &status, objective, xOut, lambdaOut);
  return rc;
}

// Empties the model but keeps the record, which MINLPdeleteIntvarModel frees. It accepts a partly
// built model, since steps that were not reached left their pointers null.
void MINLPfreeIntvarModel(MINLP_intvarModel *model) {
  if (model == nullptr) return;
  // The child goes before the user data because its message routine and its forwarding routines
  // are given that record; text printed during the release still has to find the parent through
  // it.
  if (model->child != nullptr) {
    const MINLP_childOps *ops = model->ops;
    int (*release)(QBX_context **) =
        ops == nullptr ? nullptr : (model->childIsModel ? ops->freeModelChild : ops->freeOlderChild);
    if (release != nullptr) release(&model->child);
    model->child = nullptr;
  }
  freeDoubleArray(&model->xBuffer);
  freeDoubleArray(&model->lambdaBuffer);
  freeDoubleArray(&model->workX);
  freeDoubleArray(&model->workLambda);
  freeIntArray(&model->strategy);
  freeRecord(&model->userData);
}

// Frees the record alone, so MINLPfreeIntvarModel has to come first or the child and the arrays
// are lost. The caller's pointer is not cleared.
void MINLPdeleteIntvarModel(MINLP_intvarModel *model) {
  if (model == nullptr) return;
  void *p = model;
  freeBytes(&p);
}

int forwardModelMessage(const char *text, void *userData) {
  const MINLP_intvarUserData *u = static_cast<const MINLP_intvarUserData *>(userData);
  if (u == nullptr || u->parent == nullptr || text == nullptr) return 0;
  // The text is already formatted and is passed as an argument, so a percent sign in it, as in a
  // printed gap, is not read as a conversion.
  printMessage(u->parent, "%s", text);
  return 0;
}

int modelCallbackFC(int, int, int, int64_t, int64_t, const double *x, const double *lambda, double *obj, double *c,
                    double *objGrad, double *jac, double *, double *, void *user) {
  MINLP_intvarUserData *u = static_cast<MINLP_intvarUserData *>(user);
  if (u == nullptr || u->parent == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = u->parent;
  int rc = withParentPoint(u, x, lambda, [&](const double *px, const double *pl) {
    return callbackForFC(parent, 1, px, pl, obj, c, objGrad, jac, nullptr, nullptr, u->hostUserData);
  });
  // An evaluation failure keeps its code, so the child can tell a point where the functions are
  // undefined from a broken routine. Other negative codes become a callback failure, and codes of
  // 0 or more pass through unchanged.
  if (rc < 0 && rc != QB_RC_EVALUATION_FAILURE) return QB_RC_CALLBACK_FAILURE;
  // The values of the added rows need the child's x, because the shortened point has no partners.
  // The parent's routine has filled the first m entries of c, and these go behind them.
  if (c != nullptr)
    forEachConverted(u->strategy, u->n, [&](int i, int k) { c[u->m + k] = x[i] + x[u->n + k]; });
  // A routine that also wrote first derivatives gets the added rows' entries too.
  if (objGrad != nullptr && jac != nullptr) addedDerivatives(u, objGrad, jac);
  return rc;
}

int modelCallbackGA(int, int, int, int64_t, int64_t, const double *x, const double *lambda, double *obj, double *c,
                    double *objGrad, double *jac, double *, double *, void *user) {
  MINLP_intvarUserData *u = static_cast<MINLP_intvarUserData *>(user);
  if (u == nullptr || u->parent == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = u->parent;
  const int ok = withParentPoint(u, x, lambda, [&](const double *px, const double *pl) {
    return callbackForGA(parent, px, pl, obj, c, objGrad, jac, nullptr, nullptr, u->hostUserData);
  });
  // The parent's routine answers 1 for success, while the child expects 0, so the result is
  // translated and not passed on.
  if (ok != 1) return QB_RC_CALLBACK_FAILURE;
  addedDerivatives(u, objGrad, jac);
  return 0;
}

int modelCallbackH(int request, int, int, int64_t, int64_t, const double *x, const double *lambda, double *obj,
                   double *c, double *objGrad, double *jac, double *hess, double *hessVec, void *user) {
  MINLP_intvarUserData *u = static_cast<MINLP_intvarUserData *>(user);
  if (u == nullptr || u->parent == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = u->parent;
  // The multipliers of the added rows are dropped with the shortened point. Nothing is lost,
  // because linear rows contribute nothing to the Hessian of the Lagrangian.
  const int ok = withParentPoint(u, x, lambda, [&](const double *px, const double *pl) {
    return callbackForH(parent, request, px, pl, obj, c, objGrad, jac, hess, hessVec, u->hostUserData);
  });
  if (ok != 1) return QB_RC_CALLBACK_FAILURE;
  // The partners have no second derivatives: their entries of a product are 0.
  const bool product = request != EVALH && request != EVALH_NO_F;
  if (product && hessVec != nullptr)
    for (int j = u->n; j < u->nChild; ++j) hessVec[j] = 0.0;
  return 0;
}

int modelCallbackNewpt(QBX_context *child, int, int, int64_t, const double *x, const double *lambda, double obj,
                       const double *c, const double *objGrad, const double *jac, void *user) {
  MINLP_intvarUserData *u = static_cast<MINLP_intvarUserData *>(user);
  if (u == nullptr || u->parent == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = u->parent;
  if (parent->stopRequested != 0 || parent->returnCode == QB_RC_STOPPED_BY_USER) return QB_RC_STOPPED_BY_USER;
  // The call below can change the parent's return code and state, although the parent is merely
  // lending its routine to the child's solve. Both are put back afterwards.
  const int32_t savedCode = parent->returnCode, savedState = parent->solveState;
  // The host's routine sees the parent's layout: x (n) and the multipliers (m + n); the first n
  // and m entries of the other arrays are the parent's.
  fillParentPoint(u->n, u->m, u->mChild, x, lambda, u->workX, u->workLambda);
  const int ok = callbackForNewpoint(parent, child, u->workX, u->workLambda, obj, c, objGrad, jac, u->hostUserData);
  // The code has to be read before it is restored, as it is what tells a stop requested by the
  // user from an ordinary failure.
  const int32_t code = parent->returnCode;
  parent->returnCode = savedCode;
  parent->solveState = savedState;
  if (ok == 1) return 0;
  return code == QB_RC_STOPPED_BY_USER ? QB_RC_STOPPED_BY_USER : QB_RC_CALLBACK_FAILURE;
}

int modelCallbackMipNode(int, int, int, int64_t, int64_t, const double *, const double *, double *, double *,
                         double *, double *, double *, double *, void *user) {
  MINLP_intvarUserData *u = static_cast<MINLP_intvarUserData *>(user);
  if (u == nullptr || u->parent == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = u->parent;
  if (parent->nodeRoutine == nullptr && parent->nodeRoutine64 == nullptr) return 0;
  // A temporary record that lets copyChildResults bring the child's current point, counters and
  // gaps into the parent. The host's routine then finds them there in the parent's own layout,
  // which is why the point passed in the arguments is not used.
  MINLP_intvarModel view;
  memset(&view, 0, sizeof view);
  view.parent = parent;
  view.child = u->child;
  view.userData = u;
  copyChildResults(&view);
  const int n = parent->numVars, m = parent->numCons;
  QBX_hostRoutineScope scope;
  enterHostRoutine(&scope, parent);
  int rc;
  // If both routines are registered, the one with 32-bit counts is called and the nonzero counts
  // are narrowed to int for it. The derivative arguments are null in both calls.
  if (parent->nodeRoutine != nullptr)
    rc = reinterpret_cast<QBX_eval_routine *>(parent->nodeRoutine)(
        kRequestNode, n, m, static_cast<int>(parent->nnzJ), static_cast<int>(parent->nnzH), parent->x, parent->lambda,
        &parent->objValue, parent->conValues, nullptr, nullptr, nullptr, nullptr, u->hostUserData);
  else
    rc = reinterpret_cast<QBX_eval_routine64 *>(parent->nodeRoutine64)(
        kRequestNode, n, m, parent->nnzJ, parent->nnzH, parent->x, parent->lambda, &parent->objValue,
        parent->conValues, nullptr, nullptr, nullptr, nullptr, u->hostUserData);
  // Closes the scope opened before the call and is reached from both branches. The host's code
  // then goes back to the child unchanged.
  leaveHostRoutine(&scope);
  return rc;
}
