// Quadratic terms of the objective and the constraints: the adders, which store each term as
// an upper-triangle Hessian entry (diagonal values doubled) and take a negative second variable
// as a linear term; the quadratic Jacobian entries made at the first solve; and the kernels.
//
// Every adder checks all entries of a call before it stores any (the linear terms of negative
// second variables included), so a refused call stores nothing, and the linear terms are stored
// in the same protected call: a failure there is the call's result, never a success.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "linalg/blas.h"
#include "model/families.h"
#include "model/grow.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "model/structure_build.h"

namespace {

// Gate for the public adders: the later checks read the context, so the handle comes first, and
// the last one refuses new terms once the model has been solved. Constraint adders pass needCons
// as 1, objective adders as 0.
int quadChecks(QBX_context *ctx, const char *name, int needCons) {
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelComponents(ctx, 1, needCons, 0, 0, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkNotYetSolved(ctx, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

// Appends one quadratic term to the Hessian entry list (room made); the count rises later.
void putHessTerm(QB_model *model, int64_t at, int owner, int i, int j, double q) {
  // An owner of -1 stands for the objective; otherwise it is the constraint index.
  model->hessEntryOwner[at] = owner;
  // The smaller index goes first, so the pairs (5, 2) and (2, 5) both land at (2, 5) in the upper
  // triangle.
  model->hessEntryVars1[at] = i < j ? i : j;
  model->hessEntryVars2[at] = i < j ? j : i;
  // The stored value is the second derivative: 3*x0*x0 is kept as 6, while 3*x0*x1 stays 3. The
  // kernels below rely on this and halve diagonal values when they compute function values.
  model->hessEntryCoefs[at] = i == j ? 2.0 * q : q;
  model->hessEntrySource[at] = 2;
}

// Works in two passes: the first validates entries and counts quadratic and linear ones, the
// second stores them. Both passes must classify an entry in the same way, since the room made in
// between is exactly what the first one counted.
int storeConQuadratic(QBX_context *ctx, int64_t nnz, const int *ic, const int *iv1, const int *iv2,
                      const double *a) {
  const int m = ctx->numCons, n = ctx->numVars;
  int64_t quad = 0, lin = 0;
  for (int64_t k = 0; k < nnz; ++k) {
    const int r = ic[k], i = iv1[k], j = iv2[k];
    const long long kk = static_cast<long long>(k);
    if (r < 0 || r >= m) {
      printMessage(ctx, "ERROR: Constraint index %d in indexCons[%lld] outside of range.\n", r, kk);
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", m);
      return failCall(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE);
    }
    if (i < 0 || i >= n) {
      printMessage(ctx, "ERROR: Variable index %d in indexVars1[%lld] outside of range.\n", i, kk);
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", n);
      return failCall(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE);
    }
    // Only the upper end is an error here; a negative second variable is legal and turns the entry
    // into a linear term.
    if (j >= n) {
      printMessage(ctx, "ERROR: Variable index %d in indexVars2[i] outside of range.\n", j);
      printMessage(ctx, "       The index should be less than %d.\n", n);
      return failCall(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE);
    }
    if (!isfinite(a[k])) {
      printMessage(ctx, "ERROR: Constraint quadratic coefficient %lld corresponding to\n", kk);
      printMessage(ctx, "       constraint index=%d, variable1 index=%d, variable2 index=%d is undefined.\n", r, i, j);
      return failCall(ctx, QB_RC_INVALID_CON_DATA);
    }
    // Zero coefficients are dropped only after the checks, so a zero with a bad index is still
    // refused. A call made up of zeros succeeds and changes nothing.
    if (a[k] == 0.0) continue;
    if (j < 0)
      ++lin;
    else
      ++quad;
  }
  QB_model *model = ctx->model;
  QB_quadratic_struct *qs = model->quadraticStruct;
  // Both lists get their room before the first store, so a memory failure in either one cannot
  // leave half of the call in the model.
  if (quad > 0) growHessEntryList(ctx, quad);
  if (lin > 0) growJacEntryList(ctx, lin);
  // The write position runs ahead of hessEntryCount, which is raised only after the loop.
  int64_t at = model->hessEntryCount;
  for (int64_t k = 0; k < nnz; ++k) {
    const int r = ic[k], i = iv1[k], j = iv2[k];
    if (a[k] == 0.0) continue;
    if (j < 0) {
      // The coefficient goes in as given: the doubling applies to diagonal Hessian entries, not to
      // linear terms.
      pushConLinearTerm(ctx, r, i, a[k]);
      continue;
    }
    putHessTerm(model, at++, r, i, j, a[k]);
    qs->conHasQuadratic[r] = 1;
    // A constraint type of -1 or 1 is raised to 2 by its first quadratic term; other types are
    // kept. Linear terms never get here, so they do not raise it in this function.
    if (ctx->cTypes[r] == -1 || ctx->cTypes[r] == 1) ctx->cTypes[r] = 2;
  }
  // A call that brought only linear terms leaves the quadratic counts and quadConsChanged alone.
  // quadCount covers objective and constraint terms together, conQuadCount just the latter.
  if (quad > 0) {
    qs->quadCount += quad;
    qs->conQuadCount += quad;
    model->hessEntryCount += quad;
    model->quadConsChanged = 1;
  }
  return 0;
}

// Checks the count and the pointers before storeConQuadratic reads the arrays. A zero count
// succeeds first, so null arrays are fine with it.
int walkConQuadratic(QBX_context *ctx, const char *name, int64_t nnz, const int *ic, const int *iv1,
                     const int *iv2, const double *a) {
  if (nnz == 0) return 0;
  if (nnz < 0) return refuseNnz(ctx, name);
  if (ic == nullptr) return refuseNullParam(ctx, "indexCons", name);
  if (iv1 == nullptr) return refuseNullParam(ctx, "indexVars1", name);
  if (iv2 == nullptr) return refuseNullParam(ctx, "indexVars2", name);
  if (a == nullptr) return refuseNullParam(ctx, "coefs", name);
  return storeConQuadratic(ctx, nnz, ic, iv1, iv2, a);
}

// Objective counterpart of storeConQuadratic, with the same two passes. One difference matters
// when changing either: zero coefficients are not skipped here, so they are counted and stored
// like other entries.
int storeObjQuadratic(QBX_context *ctx, int64_t nnz, const int *iv1, const int *iv2, const double *a) {
  const int n = ctx->numVars;
  int64_t quad = 0, lin = 0;
  for (int64_t k = 0; k < nnz; ++k) {
    const int i = iv1[k], j = iv2[k];
    const long long kk = static_cast<long long>(k);
    if (i < 0 || i >= n) {
      printMessage(ctx, "ERROR: Variable index %d in indexVars1[%lld] outside of range.\n", i, kk);
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", n);
      return failCall(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE);
    }
    if (j >= n) {
      printMessage(ctx, "ERROR: Variable index %d in indexVars2[%lld] outside of range.\n", j, kk);
      printMessage(ctx, "       The index should be less than %d.\n", n);
      return failCall(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE);
    }
    if (!isfinite(a[k])) {
      printMessage(ctx, "ERROR: Objective quadratic coefficient %lld corresponding to\n", kk);
      printMessage(ctx, "       variable1 index=%d, variable2 index=%d is undefined.\n", i, j);
      return failCall(ctx, QB_RC_INVALID_OBJ_DATA);
    }
    if (j < 0)
      ++lin;
    else
      ++quad;
  }
  QB_model *model = ctx->model;
  QB_quadratic_struct *qs = model->quadraticStruct;
  // The linear count is bounded to the int32_t range before room is made for it.
  if (lin > INT32_MAX) abortOutOfMemory(ctx);
  if (quad > 0) growHessEntryList(ctx, quad);
  if (lin > 0) growObjLinearTerms(ctx, lin);
  // As for constraints, entries are written beyond the current count and become part of the list
  // when the count rises below.
  int64_t at = model->hessEntryCount;
  for (int64_t k = 0; k < nnz; ++k) {
    if (iv2[k] < 0)
      pushObjLinearTerm(ctx, iv1[k], a[k]);
    else
      putHessTerm(model, at++, -1, iv1[k], iv2[k], a[k]);
  }
  if (quad > 0) {
    qs->quadCount += quad;
    qs->objQuadCount += quad;
    model->hessEntryCount += quad;
    model->quadObjChanged = 1;
    // Only types -1 and 1 move up to 2, so a type already set to something else is not lowered.
    if (ctx->objType == -1 || ctx->objType == 1) ctx->objType = 2;
  }
  return 0;
}

// Same order of tests as in walkConQuadratic: the count first, then the pointers, then the
// entries.
int walkObjQuadratic(QBX_context *ctx, const char *name, int64_t nnz, const int *iv1, const int *iv2,
                     const double *a) {
  if (nnz == 0) return 0;
  if (nnz < 0) return refuseNnz(ctx, name);
  if (iv1 == nullptr) return refuseNullParam(ctx, "indexVars1", name);
  if (iv2 == nullptr) return refuseNullParam(ctx, "indexVars2", name);
  if (a == nullptr) return refuseNullParam(ctx, "coefs", name);
  return storeObjQuadratic(ctx, nnz, iv1, iv2, a);
}

// Names shared by the public array adders and the internal forms, so both report errors alike.
const char *const kObj = "QB_add_obj_quadratic_struct";
const char *const kCon = "QB_add_con_quadratic_struct";

// Runs quadChecks first and enters lockedCall only if they pass; the walk does its own argument
// checks inside the lock.
template <class Walk>
int quadCall(QBX_context *ctx, const char *name, int needCons, Walk &&walk) {
  int rc = quadChecks(ctx, name, needCons);
  if (rc != 0) return rc;
  return lockedCall(ctx, name, walk);
}

}  // namespace

int QB_add_obj_quadratic_struct(QBX_context *ctx, int64_t nnz, const int *indexVars1, const int *indexVars2,
                                const double *coefs) {
  return quadCall(ctx, kObj, 0, [&] { return walkObjQuadratic(ctx, kObj, nnz, indexVars1, indexVars2, coefs); });
}

int QB_add_obj_quadratic_term(QBX_context *ctx, int indexVar1, int indexVar2, double coef) {
  // Checked under its own name, so that a refusal names the function the host called.
  return quadCall(ctx, "QB_add_obj_quadratic_term", 0,
                  [&] { return storeObjQuadratic(ctx, 1, &indexVar1, &indexVar2, &coef); });
}

int QB_add_con_quadratic_struct(QBX_context *ctx, int64_t nnz, const int *indexCons, const int *indexVars1,
                                const int *indexVars2, const double *coefs) {
  return quadCall(ctx, kCon, 1,
                  [&] { return walkConQuadratic(ctx, kCon, nnz, indexCons, indexVars1, indexVars2, coefs); });
}

// Takes one constraint index for the whole call. runOneIndexList supplies the index array that
// walkConQuadratic expects, so the entries go through the same validation and storage as in the
// general form. Messages from the walk carry the name in kCon.
int QB_add_con_quadratic_struct_one(QBX_context *ctx, int64_t nnz, int indexCon, const int *indexVars1,
                                    const int *indexVars2, const double *coefs) {
  const char *name = "QB_add_con_quadratic_struct_one";
  int rc = quadChecks(ctx, name, 1);
  if (rc != 0) return rc;
  return runOneIndexList(ctx, name, nnz, indexCon, [&](const int *ic) {
    return walkConQuadratic(ctx, kCon, nnz, ic, indexVars1, indexVars2, coefs);
  });
}

// The by-value parameters serve as arrays of length one, so the count and null checks of
// walkConQuadratic are not needed and storeConQuadratic is called directly.
int QB_add_con_quadratic_term(QBX_context *ctx, int indexCon, int indexVar1, int indexVar2, double coef) {
  return quadCall(ctx, "QB_add_con_quadratic_term", 1,
                  [&] { return storeConQuadratic(ctx, 1, &indexCon, &indexVar1, &indexVar2, &coef); });
}

// Skips quadChecks and the lock, both of which are left to the caller, but still validates count,
// pointers and entries.
int addObjQuadraticStructLocked(QBX_context *ctx, int64_t nnz, const int *iv1, const int *iv2, const double *a) {
  return walkObjQuadratic(ctx, kObj, nnz, iv1, iv2, a);
}
int addConQuadraticStructLocked(QBX_context *ctx, int64_t nnz, const int *ic, const int *iv1, const int *iv2,
                                const double *a) {
  return walkConQuadratic(ctx, kCon, nnz, ic, iv1, iv2, a);
}

// ---------------------------------------------------------------------------------------------
// Jacobian entries of the quadratic constraint terms (first solve, after the Hessian merge)

// The entries of the L2-norm terms join this block too: the variables of a norm term have
// derivatives in its constraint's row (evalL2normGA fills them), and the rows with such a term
// have no quadratic terms, so the two kinds never share a row's range here.
void setupQuadraticStruct(QB_quadratic_struct *qs) {
  QBX_context *ctx = qs->context;
  QB_model *model = qs->model;
  // Norm terms alone are reason enough to go on, since their entries are appended here as well.
  if (qs->conQuadCount == 0 && model->numL2normCons == 0) return;
  const int m = ctx->numCons, n = ctx->numVars;
  const int64_t *start = qs->conQuadStart;
  const int32_t *v1 = qs->quadIndexVars1;
  const int32_t *v2 = qs->quadIndexVars2;
  freeIntArray(&model->mergeKeys);
  // One mark for each variable, and the zeros matter: a set mark means that the variable is in the
  // current row and has not been counted or appended yet.
  allocIntArray(ctx, &model->mergeKeys, static_cast<uint64_t>(n));  // zeroed
  int32_t *mark = model->mergeKeys;
  // Without quadratic constraint terms the row loops are skipped and conQuadStart is not read.
  const bool quadTerms = qs->conQuadCount > 0;

  // First pass, counting only. A row with the terms x0*x0 and x0*x1 has the marks 0 and 1 set, so
  // it adds 2 to total although its terms name four variables.
  int64_t total = 0;
  for (int r = 0; r < m && quadTerms; ++r) {
    for (int64_t k = start[r]; k < start[r + 1]; ++k) mark[v1[k]] = mark[v2[k]] = 1;
    // Clearing each mark as it is counted removes duplicates and also leaves the array all zero
    // for the next row, at a cost that follows the number of terms instead of numVars.
    for (int64_t k = start[r]; k < start[r + 1]; ++k) {
      if (mark[v1[k]]) ++total, mark[v1[k]] = 0;
      if (mark[v2[k]]) ++total, mark[v2[k]] = 0;
    }
  }
  for (int t = 0; t < model->numL2normCons; ++t) {
    const QB_L2norm_struct *l2 = model->L2normCons[t];
    // Missing terms and terms without a constraint get no entries; the append loop below has to
    // skip the same ones.
    if (l2 == nullptr || l2->indexCon < 0) continue;
    for (int64_t k = 0; k < l2->nnz; ++k) mark[l2->indexVars[k]] = 1;
    for (int64_t k = 0; k < l2->nnz; ++k)
      if (mark[l2->indexVars[k]]) ++total, mark[l2->indexVars[k]] = 0;
  }
  // Room for the exact total is made once, ahead of the second pass, because append does no bounds
  // check.
  growJacEntryList(ctx, total);
  int64_t at = model->jacEntryCount;
  // No coefficient: only linear entries' coefficients are ever read, and leaving the slot
  // unwritten keeps its page untouched on a large model.
  auto append = [&](int r, int v) {
    model->jacEntryCons[at] = r;
    model->jacEntryVars[at] = v;
    model->jacEntrySource[at] = 2;
    ++at;
  };
  // Second pass, walking rows and terms just as the count did, so at advances by exactly total.
  // Entries follow the first appearance of each variable in its row, not index order.
  for (int r = 0; r < m && quadTerms; ++r) {
    for (int64_t k = start[r]; k < start[r + 1]; ++k) mark[v1[k]] = mark[v2[k]] = 1;
    for (int64_t k = start[r]; k < start[r + 1]; ++k) {
      for (int side = 0; side < 2; ++side) {
        int v = side == 0 ? v1[k] : v2[k];
        // On a diagonal term the second side finds its mark already cleared, so the variable is
        // appended once.
        if (!mark[v]) continue;
        mark[v] = 0;
        append(r, v);
      }
    }
  }
  for (int t = 0; t < model->numL2normCons; ++t) {
    const QB_L2norm_struct *l2 = model->L2normCons[t];
    if (l2 == nullptr || l2->indexCon < 0) continue;
    for (int64_t k = 0; k < l2->nnz; ++k) mark[l2->indexVars[k]] = 1;
    for (int64_t k = 0; k < l2->nnz; ++k) {
      const int v = l2->indexVars[k];
      if (!mark[v]) continue;
      mark[v] = 0;
      append(l2->indexCon, v);
    }
  }
  // quadJacCount includes the entries of norm terms, so it can be positive when there are no
  // quadratic constraint terms.
  qs->quadJacCount += total;
  model->jacEntryCount = at;
  freeIntArray(&model->mergeKeys);
}

// ---------------------------------------------------------------------------------------------
// Evaluation kernels

namespace {

// Diagonal values are stored doubled, hence the half: 3*x0*x0 is held as 6, and at x0 = 2 it gives
// 6 * 0.5 * 2 * 2 = 12.
inline double termValue(double h, double xi, double xj, bool diag) {
  return diag ? ((h * 0.5) * xi) * xj : (h * xi) * xj;
}

// y += (symmetric matrix of terms from..to-1) * v
void accumulateSymmetric(int64_t from, int64_t to, const int32_t *rows, const int32_t *cols, const double *h,
                         const double *v, double *y) {
  // An off-diagonal term is stored once but acts on both of its rows; a diagonal one must act only
  // once. With v = x this gives the gradient: for 3*x0*x0 + 4*x0*x1 at (2, 1) the stored values
  // are 6 and 4, so y[0] = 12 + 4 = 16 and y[1] = 8.
  for (int64_t k = from; k < to; ++k) {
    const int i = rows[k], j = cols[k];
    y[i] += h[k] * v[j];
    if (i != j) y[j] += h[k] * v[i];
  }
}

// Returns a zeroed vector that the caller frees. At least one element is requested, so that a null
// result means lack of memory even when n is 0.
double *workVector(int n) { return static_cast<double *>(calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(double))); }

// For every constraint r with terms: w = r's terms times v on r's variables, then out(r, e, w).
template <class Out>
void perConstraintProducts(const QB_quadratic_struct *qs, int m, const double *v, double *w, Out &&out) {
  const int64_t *start = qs->conQuadStart;
  const int64_t *jstart = qs->quadJacStart;
  const int32_t *jvars = qs->quadJacIndexVars;
  for (int r = 0; r < m; ++r) {
    // This also passes over rows that have only norm entries in the Jacobian block; their
    // derivatives are not computed here.
    if (start[r] == start[r + 1]) continue;
    // Only this row's variables are reset, which is much cheaper than clearing w for each row. It
    // works because the row's Jacobian entries cover the variables of its terms; leftovers from
    // other rows stay in w but are not read.
    for (int64_t e = jstart[r]; e < jstart[r + 1]; ++e) w[jvars[e]] = 0.0;
    accumulateSymmetric(start[r], start[r + 1], qs->quadIndexVars1, qs->quadIndexVars2, qs->quadCoefs, v, w);
    for (int64_t e = jstart[r]; e < jstart[r + 1]; ++e) out(r, e, w[jvars[e]]);
  }
}

}  // namespace

// Adds the quadratic parts to what obj and c already hold, so the caller must have set both
// beforehand.
void evalQuadraticFC(const QB_quadratic_struct *qs, const double *x, double *obj, double *c) {
  if (qs->quadCount == 0) return;
  const int32_t *v1 = qs->quadIndexVars1;
  const int32_t *v2 = qs->quadIndexVars2;
  const double *h = qs->quadCoefs;
  double f = *obj;
  for (int64_t k = qs->objQuadRange[0]; k < qs->objQuadRange[1]; ++k)
    f += termValue(h[k], x[v1[k]], x[v2[k]], v1[k] == v2[k]);
  *obj = f;
  const int m = qs->context->numCons;
  const int64_t *start = qs->conQuadStart;
  for (int r = 0; r < m; ++r) {
    double s = c[r];
    for (int64_t k = start[r]; k < start[r + 1]; ++k) s += termValue(h[k], x[v1[k]], x[v2[k]], v1[k] == v2[k]);
    c[r] = s;
  }
}

// Adds the quadratic part to the dense gradient g and to the Jacobian values. The work vector
// belongs to the call, and qs is only read.
int evalQuadraticGA(QBX_context *ctx, const QB_quadratic_struct *qs, const double *x, double *g, double *jacValues) {
  if (qs->quadCount == 0) return 0;
  const int n = ctx->numVars, m = ctx->numCons;
  double *w = workVector(n);
  if (w == nullptr) return QB_RC_NO_MEMORY;
  if (qs->objQuadCount > 0) {
    // The objective goes first, while w is still all zero from its allocation. What it leaves
    // behind does no harm, since perConstraintProducts resets the entries it uses.
    accumulateSymmetric(qs->objQuadRange[0], qs->objQuadRange[1], qs->quadIndexVars1, qs->quadIndexVars2,
                        qs->quadCoefs, x, w);
    BLASdaxpy(ctx, n, w, 1, g, 1, 1.0);
  }
  const int64_t *pos = qs->quadJacPos;
  // The position map leads from an entry of the quadratic block to its slot in jacValues; adding
  // keeps what is already in that slot.
  perConstraintProducts(qs, m, x, w, [&](int, int64_t e, double value) { jacValues[pos[e]] += value; });
  free(w);
  return 0;
}

// The point is not used, because second derivatives of quadratic terms are constant. Depending on
// request, the function adds either to the Hessian values or to a Hessian-vector product, and the
// NO_F variants leave out the objective.
int evalQuadraticH(QBX_context *ctx, const QB_quadratic_struct *qs, int request, const double *, const double *lambda,
                   double, const double *v, double *hessValues, double *hv) {
  if (qs->quadCount == 0) return 0;
  const int n = ctx->numVars, m = ctx->numCons;
  const int64_t *start = qs->conQuadStart;
  const double *h = qs->quadCoefs;
  const int64_t *pos = qs->quadHessPos;
  if (request == QBX_EVALH || request == QBX_EVALH_NO_F) {
    if (request == QBX_EVALH)
      for (int64_t k = qs->objQuadRange[0]; k < qs->objQuadRange[1]; ++k) hessValues[pos[k]] += h[k];
    // Stored values are already second derivatives, so each is just weighted by its constraint's
    // multiplier: 6 with lambda 0.5 adds 3.
    for (int r = 0; r < m; ++r)
      for (int64_t k = start[r]; k < start[r + 1]; ++k) hessValues[pos[k]] += lambda[r] * h[k];
    return 0;
  }
  // Other requests succeed without writing anything, and before the work vector is allocated.
  if (request != QBX_EVALHV && request != QBX_EVALHV_NO_F) return 0;
  double *w = workVector(n);
  if (w == nullptr) return QB_RC_NO_MEMORY;
  if (request == QBX_EVALHV && qs->objQuadCount > 0) {
    accumulateSymmetric(qs->objQuadRange[0], qs->objQuadRange[1], qs->quadIndexVars1, qs->quadIndexVars2, h, v, w);
    BLASdaxpy(ctx, n, w, 1, hv, 1, 1.0);
  }
  const int32_t *jvars = qs->quadJacIndexVars;
  // Each row's product with v is formed without its multiplier and weighted here as it is added to
  // hv.
  perConstraintProducts(qs, m, v, w, [&](int r, int64_t e, double value) { hv[jvars[e]] += lambda[r] * value; });
  free(w);
  return 0;
}
