#include "model/child_context.h"

#include <float.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "context/protocol.h"
#include "linalg/blas.h"
#include "model/model.h"
#include "model/model_structs.h"


namespace {

// dst gets its own copy of count elements of src; an absent source leaves dst absent. The copy
// writes every element, so the double arrays take unfilled blocks (allocDoubleArrayNoFill): no
// zero fill that the copy overwrites at once, and a large array may take a block the thread
// kept from an earlier solve.
template <class T>
void copyOwn(QBX_context *child, T **dst, const T *src, int64_t count, void (*allocFn)(QBX_context *, T **, uint64_t)) {
  if (src == nullptr || count <= 0) return;
  allocFn(child, dst, static_cast<uint64_t>(count));
  memcpy(*dst, src, static_cast<size_t>(count) * sizeof(T));
}
template <class T>
void allocOwn(QBX_context *child, T **dst, int64_t count, void (*allocFn)(QBX_context *, T **, uint64_t)) {
  if (count > 0) allocFn(child, dst, static_cast<uint64_t>(count));
}

// A view of the parent's model that points into one of its entry lists points at the same
// place of the child's copy of that list; any other view is dropped.
template <class T>
T *repoint(T *view, const T *parentList, T *childList, int64_t listCount) {
  if (view == nullptr || parentList == nullptr || childList == nullptr) return nullptr;
  if (view < parentList || view >= parentList + listCount) return nullptr;
  return childList + (view - parentList);
}

void repointViews(const QB_model *p, QB_model *c) {
  const QB_linear_struct *pl = p->linearStruct;
  QB_linear_struct *cl = c->linearStruct;
  if (pl != nullptr && cl != nullptr) {
    cl->conCoefs = repoint(pl->conCoefs, p->jacEntryCoefs, c->jacEntryCoefs, p->jacEntryCount);
    cl->conIndexCons = repoint(pl->conIndexCons, p->jacEntryCons, c->jacEntryCons, p->jacEntryCount);
    cl->conIndexVars = repoint(pl->conIndexVars, p->jacEntryVars, c->jacEntryVars, p->jacEntryCount);
    cl->conJacPos = repoint(pl->conJacPos, p->jacEntryPos, c->jacEntryPos, p->jacEntryCount);
    cl->rsdCoefs = repoint(pl->rsdCoefs, p->rsdJacEntryCoefs, c->rsdJacEntryCoefs, p->rsdJacEntryCount);
    cl->rsdIndexRsds = repoint(pl->rsdIndexRsds, p->rsdJacEntryRsds, c->rsdJacEntryRsds, p->rsdJacEntryCount);
    cl->rsdIndexVars = repoint(pl->rsdIndexVars, p->rsdJacEntryVars, c->rsdJacEntryVars, p->rsdJacEntryCount);
    cl->rsdJacPos = repoint(pl->rsdJacPos, p->rsdJacEntryPos, c->rsdJacEntryPos, p->rsdJacEntryCount);
  }
  const QB_quadratic_struct *pq = p->quadraticStruct;
  QB_quadratic_struct *cq = c->quadraticStruct;
  if (pq != nullptr && cq != nullptr) {
    cq->quadCoefs = repoint(pq->quadCoefs, p->hessEntryCoefs, c->hessEntryCoefs, p->hessEntryCount);
    cq->quadIndexCons = repoint(pq->quadIndexCons, p->hessEntryOwner, c->hessEntryOwner, p->hessEntryCount);
    cq->quadIndexVars1 = repoint(pq->quadIndexVars1, p->hessEntryVars1, c->hessEntryVars1, p->hessEntryCount);
    cq->quadIndexVars2 = repoint(pq->quadIndexVars2, p->hessEntryVars2, c->hessEntryVars2, p->hessEntryCount);
    cq->quadHessPos = repoint(pq->quadHessPos, p->hessEntryPos, c->hessEntryPos, p->hessEntryCount);
    cq->quadJacIndexCons = repoint(pq->quadJacIndexCons, p->jacEntryCons, c->jacEntryCons, p->jacEntryCount);
    cq->quadJacIndexVars = repoint(pq->quadJacIndexVars, p->jacEntryVars, c->jacEntryVars, p->jacEntryCount);
    cq->quadJacPos = repoint(pq->quadJacPos, p->jacEntryPos, c->jacEntryPos, p->jacEntryCount);
  }
}

// The arrays a child may read from its parent instead of copying them (see copyProblemToContext),
// with their lengths: the one list for the sharing, the copying and the letting go.
enum class Extent { kVars, kCons, kConsPlusOne, kJacNnz, kHessNnz };
template <class T>
struct ParentArray {
  T *QBX_context::*slot;
  Extent extent;
};
constexpr ParentArray<double> kParentDoubles[] = {
    {&QBX_context::xLoBnds, Extent::kVars},
    {&QBX_context::xUpBnds, Extent::kVars},
    {&QBX_context::cConstants, Extent::kCons},
    {&QBX_context::cLoBnds, Extent::kCons},
    {&QBX_context::cUpBnds, Extent::kCons},
    {&QBX_context::solveLoBnds, Extent::kVars},
    {&QBX_context::solveUpBnds, Extent::kVars},
};
constexpr ParentArray<int32_t> kParentInts[] = {
    {&QBX_context::cTypes, Extent::kCons},          {&QBX_context::cConvexity, Extent::kCons},
    {&QBX_context::jacIndexVars, Extent::kJacNnz},  {&QBX_context::jacIndexCons, Extent::kJacNnz},
    {&QBX_context::jacRowCount, Extent::kCons},     {&QBX_context::hessIndexRows, Extent::kHessNnz},
    {&QBX_context::hessIndexCols, Extent::kHessNnz},
};
constexpr ParentArray<int64_t> kParentLongs[] = {{&QBX_context::jacRowStart, Extent::kConsPlusOne}};

int64_t extentOf(const QBX_context *p, Extent e) {
  switch (e) {
    case Extent::kVars: return p->numVars;
    case Extent::kCons: return p->numCons;
    case Extent::kConsPlusOne: return static_cast<int64_t>(p->numCons) + 1;
    case Extent::kJacNnz: return p->nnzJ;
    case Extent::kHessNnz: return p->nnzH;
  }
  return 0;
}

template <class T, size_t N>
void shareOrCopy(QBX_context *p, QBX_context *c, const ParentArray<T> (&list)[N], bool share,
                 void (*allocFn)(QBX_context *, T **, uint64_t)) {
  for (const ParentArray<T> &a : list) {
    const int64_t count = extentOf(p, a.extent);
    // A shared slot is what a copy would hold: absent for an empty array.
    if (share)
      c->*a.slot = count > 0 ? p->*a.slot : nullptr;
    else
      copyOwn(c, &(c->*a.slot), p->*a.slot, count, allocFn);
  }
}

template <class T, size_t N>
void letGo(QBX_context *c, const ParentArray<T> (&list)[N]) {
  for (const ParentArray<T> &a : list) c->*a.slot = nullptr;
}

int copyModelMode(QBX_context *p, QBX_context *c, int keepIntegers, bool readParentArrays) {
  // 1. Options: the defaults, the parent's settings, and three that always follow the parent.
  QBX_reset_params_to_defaults(c);
  copyOptions(p, c);
  c->gradopt = p->gradopt;
  c->hessopt = p->hessopt;
  c->par_concurrent_evals = p->par_concurrent_evals;

  return runProtected(c, [&] {
    const int64_t n = p->numVars, m = p->numCons, pairs = p->numCompCons;
    // 2 - 4. Scalars, variable types and bounds.
    c->workingSeed = p->workingSeed;
    c->numVars = p->numVars;
    c->numCons = p->numCons;
    c->nnzJ = p->nnzJ;
    c->nnzH = p->nnzH;
    // Bounds (the host's and the solve's), constraint types, constants and convexity marks,
    // merged Jacobian and Hessian patterns: the parent's own arrays or copies.
    c->problemBorrowed = readParentArrays ? 1 : 0;
    shareOrCopy(p, c, kParentDoubles, readParentArrays, allocDoubleArrayNoFill);
    shareOrCopy(p, c, kParentInts, readParentArrays, allocIntArray);
    shareOrCopy(p, c, kParentLongs, readParentArrays, allocLongArray);
    c->objType = p->objType;
    c->objGoal = p->objGoal;
    allocOwn(c, &c->xTypes, n, allocIntArray);
    if (keepIntegers == 1) copyOwn(c, &c->xTypes, p->xTypes, n, allocIntArray);
    c->objConvexity = p->objConvexity;
    copyOwn(c, &c->xInitGiven, p->xInitGiven, n, allocIntArray);
    allocOwn(c, &c->objGradValues, n, allocDoubleArray);
    // 6 - 8. Constraint values and the value arrays of the merged structures: the child's own.
    allocOwn(c, &c->conValues, m, allocDoubleArray);
    allocOwn(c, &c->jacValues, p->nnzJ, allocDoubleArray);
    allocOwn(c, &c->hessVecValues, n, allocDoubleArray);
    allocOwn(c, &c->hessValues, p->nnzH, allocDoubleArray);
    // 9. Start point.
    c->noPrimalInit = p->noPrimalInit;
    copyOwn(c, &c->x, p->x, n, allocDoubleArrayNoFill);
    copyOwn(c, &c->lambda, p->lambda, m + n, allocDoubleArrayNoFill);
    copyOwn(c, &c->varLambdaInit, p->varLambdaInit, n, allocDoubleArrayNoFill);
    c->varLambdaSet = p->varLambdaSet;
    // 10, 11. Classification and work arrays of the solve preparation.
    copyOwn(c, &c->conBoundType, p->conBoundType, m, allocIntArray);
    copyOwn(c, &c->varBoundType, p->varBoundType, n, allocIntArray);
    c->numRangeCons = p->numRangeCons;
    c->rangeConsJacNnz = p->rangeConsJacNnz;
    c->numLinearCons = p->numLinearCons;
    copyOwn(c, &c->fdWorkValues, p->fdWorkValues, m, allocDoubleArrayNoFill);
    copyOwn(c, &c->fdWorkFlags, p->fdWorkFlags, m, allocIntArray);
    copyOwn(c, &c->conStatus, p->conStatus, m, allocIntArray);
    copyOwn(c, &c->varStatus, p->varStatus, n, allocIntArray);
    copyOwn(c, &c->addedVarFlags, p->addedVarFlags, n, allocIntArray);
    // 12. Mixed-integer data.
    if (keepIntegers == 1) {
      c->mipNodeLink = p->mipNodeLink;
      c->hasIntegerVars = p->hasIntegerVars;
      c->isMipProblem = p->isMipProblem;
      c->mipAbsGap = p->mipAbsGap;
      c->mipRelGap = p->mipRelGap;
      c->mipHaveIncumbent = p->mipHaveIncumbent;
      copyOwn(c, &c->mipIncumbentX, p->mipIncumbentX, n, allocDoubleArrayNoFill);
    } else {
      c->hasIntegerVars = 0;
      c->isMipProblem = 0;
      c->mipAbsGap = DBL_MAX;
      c->mipRelGap = DBL_MAX;
      c->mipHaveIncumbent = 0;
    }
    // 13. Least squares: the residual data and the merged residual-Jacobian pattern.
    c->isLeastSquares = p->isLeastSquares;
    if (p->isLeastSquares) {
      const GN_hessian &pg = p->gnHessian;
      GN_hessian &cg = c->gnHessian;
      const int64_t r = pg.numRsds, nnz = pg.rsdJacTotalNnz;
      c->lsqVarCount = p->lsqVarCount;
      cg.numRsds = pg.numRsds;
      cg.rsdJacNumVars = pg.rsdJacNumVars;
      cg.rsdJacTotalNnz = pg.rsdJacTotalNnz;
      copyOwn(c, &cg.rsdValues, pg.rsdValues, r, allocDoubleArrayNoFill);
      // The evaluation drivers add the constants to the host's residual values, and the
      // problem classification reads the types (linear residuals make a linear least-squares
      // problem): a child without them solves another function.
      copyOwn(c, &c->rsdTypes, p->rsdTypes, r, allocIntArray);
      copyOwn(c, &c->rsdConstants, p->rsdConstants, r, allocDoubleArrayNoFill);
      allocOwn(c, &cg.rsdJacValues, nnz, allocDoubleArray);
      copyOwn(c, &c->fdRsdWorkValues, p->fdRsdWorkValues, r, allocDoubleArrayNoFill);
      copyOwn(c, &c->fdRsdWorkFlags, p->fdRsdWorkFlags, r, allocIntArray);
      copyOwn(c, &cg.rsdJacRows, pg.rsdJacRows, nnz, allocLongArray);
      copyOwn(c, &cg.rsdJacCols, pg.rsdJacCols, nnz, allocLongArray);
    }
    // 14. Complementarity pairs.
    c->numCompCons = p->numCompCons;
    c->problemInitialized = p->problemInitialized;
    if (pairs > 0) {
      copyOwn(c, &c->indexComps1, p->indexComps1, pairs, allocIntArray);
      copyOwn(c, &c->indexComps2, p->indexComps2, pairs, allocIntArray);
      copyOwn(c, &c->compPartner, p->compPartner, n, allocIntArray);
    }
    // 15. Per-item settings.
    copyOwn(c, &c->varProperties, p->varProperties, n, allocIntArray);
    c->varPropertiesGiven = p->varPropertiesGiven;
    copyOwn(c, &c->honorBnds, p->honorBnds, n, allocIntArray);
    c->honorBndsGiven = p->honorBndsGiven;
    copyOwn(c, &c->findiffRelStepSizes, p->findiffRelStepSizes, n, allocDoubleArrayNoFill);
    copyOwn(c, &c->finDiffLoBnds, p->finDiffLoBnds, n, allocDoubleArrayNoFill);
    copyOwn(c, &c->finDiffUpBnds, p->finDiffUpBnds, n, allocDoubleArrayNoFill);
    copyOwn(c, &c->cFeasTols, p->cFeasTols, m, allocDoubleArrayNoFill);
    copyOwn(c, &c->xFeasTols, p->xFeasTols, n, allocDoubleArrayNoFill);
    copyOwn(c, &c->ccFeasTols, p->ccFeasTols, pairs, allocDoubleArrayNoFill);
    c->feastolsGiven = p->feastolsGiven;
    copyOwn(c, &c->xScaleFactors, p->xScaleFactors, n, allocDoubleArrayNoFill);
    copyOwn(c, &c->xScaleCenters, p->xScaleCenters, n, allocDoubleArrayNoFill);
    c->varScalingsGiven = p->varScalingsGiven;
    copyOwn(c, &c->cScaleFactors, p->cScaleFactors, m, allocDoubleArrayNoFill);
    copyOwn(c, &c->ccScaleFactors, p->ccScaleFactors, pairs, allocDoubleArrayNoFill);
    c->conScalingsGiven = p->conScalingsGiven;
    c->objScalingGiven = p->objScalingGiven;
    c->objScaleFactor = p->objScaleFactor;
    // 16. Names stay with the parent.
    c->namesGiven = 0;
    // 17. Mixed-integer settings.
    c->relaxStrategyCount = p->relaxStrategyCount;
    c->mpecStrategyCount = p->mpecStrategyCount;
    copyOwn(c, &c->xStrategies, p->xStrategies, n, allocIntArray);
    c->priorityCount = p->priorityCount;
    copyOwn(c, &c->xPriorities, p->xPriorities, n, allocIntArray);
    // 18. Host routines a solve calls: the new-point routine (it may stop the solve) and the
    // linear-solver routine that takes over the barrier systems, each with its user pointer.
    // The output routine is the child's own; the node and multistart routines stay with the
    // parent's run.
    c->newptCallback = p->newptCallback;
    c->newptUserParams = p->newptUserParams;
    c->linsolverCallback = p->linsolverCallback;
    c->linsolverUserParams = p->linsolverUserParams;
    // 19. The model record, with its views on the child's own entry lists.
    if (p->model != nullptr && c->model != nullptr) {
      copyModel(c, p->model, c->model);
      repointViews(p->model, c->model);
    }
    return 0;
  });
}

int copyOlderInterface(QBX_context *p, QBX_context *c) {
  c->gradopt = p->gradopt;
  c->hessopt = p->hessopt;
  // The problem goes to the child through the older interface's initialisation, which is not
  // part of this build yet.
  c->problemInitialized = 1;
  printMessage(c, "ERROR: Copying a problem defined through QBX_init_problem needs the older interface's\n");
  printMessage(c, "       problem initialisation, which this build does not have.\n");
  c->returnCode = QB_RC_INTERNAL_FAILURE;
  return QB_RC_INTERNAL_FAILURE;
}

}  // namespace

int copyProblemToContext(QBX_context *parent, QBX_context *child, int keepIntegers, bool readParentArrays) {
  if (parent == nullptr || child == nullptr || parent == child) return QB_RC_INVALID_CONTEXT;
  if (parent->modelMode == 0) return copyOlderInterface(parent, child);
  return copyModelMode(parent, child, keepIntegers, readParentArrays);
}

void dropBorrowedProblem(QBX_context *ctx) {
  if (ctx == nullptr || ctx->problemBorrowed == 0) return;
  letGo(ctx, kParentDoubles);
  letGo(ctx, kParentInts);
  letGo(ctx, kParentLongs);
  ctx->problemBorrowed = 0;
}

void setSolveBounds(QBX_context *ctx, const double *lo, const double *up) {
  int n = ctx->numVars;
  if (lo != nullptr && ctx->solveLoBnds != nullptr) BLASdcopy(ctx, n, lo, 1, ctx->solveLoBnds, 1);
  if (up != nullptr && ctx->solveUpBnds != nullptr) BLASdcopy(ctx, n, up, 1, ctx->solveUpBnds, 1);
}
