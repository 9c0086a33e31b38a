/*
 * Stores how a branch-and-bound node narrows the problem and answers bound questions by walking
 * the parent links up to the root. The setters check their arguments first and write to the node
 * only once these pass. ownBounds reduces one node's branch, fixed list and extra bounds to a
 * single interval, and the effective-bound, fixed-variable and point queries build on it.
 * addImplications runs the same queries while it appends fixings, so earlier fixings steer later
 * ones. A node whose type is still MINLP_BRANCH_NONE adds nothing to the bounds, even with filled
 * lists, so the type must be set before its entries count.
 */
#include "minlp/node_branching.h"

#include <float.h>
#include <math.h>

#include "context/memory.h"
#include "context/messages.h"
#include "minlp/minlp_subproblem.h"
#include "minlp/node_layout.h"
#include "model/grow.h"

static const int32_t kListStep = 8;

// Without a context there is nowhere to print, so only the code comes back; this lets callers pass
// on a null ctx directly.
static int refuse(QBX_context *ctx, int code, const char *what, int32_t value) {
  if (ctx != nullptr) printMessage(ctx, "ERROR: Node branching record: %s %d.\n", what, value);
  return code;
}

static bool badVar(const QBX_context *ctx, int32_t j) { return j < 0 || j >= ctx->numVars; }

// Appends (variable, value) to the fixed list; the list starts with room for 8 and grows by 8.
static void addFixed(MINLP_node *node, QBX_context *ctx, int32_t j, double value) {
  if (node->numFixed == node->fixedCap) {
    // Both arrays share fixedCap, which is raised only after both have grown, so a jump out of the
    // second growth cannot leave it larger than either array.
    const int32_t cap = node->fixedCap + kListStep;
    growInts(ctx, &node->fixedIdx, static_cast<uint64_t>(node->numFixed), static_cast<uint64_t>(cap));
    growDoubles(ctx, &node->fixedVal, static_cast<uint64_t>(node->numFixed), static_cast<uint64_t>(cap));
    node->fixedCap = cap;
  }
  node->fixedIdx[node->numFixed] = j;
  node->fixedVal[node->numFixed] = value;
  node->numFixed += 1;
}

// The node's own bounds on j; false when the node does not mention j.
static bool ownBounds(const MINLP_node *node, int32_t j, double *lower, double *upper) {
  *lower = -DBL_MAX;
  *upper = DBL_MAX;
  // The lists are ignored here even if they hold entries; NODEmarkBounds or a branch setter makes
  // them count.
  if (node->nBranchDecType == MINLP_BRANCH_NONE) return false;
  bool mentions = false;
  if (node->nBranchDecType == MINLP_BRANCH_VAR && node->branchVar == j) {
    mentions = true;
    *lower = node->branchLo;
    *upper = node->branchUp;
  }
  // Entries are intersected, not replaced: a fixing at 1 together with an extra upper bound of 0
  // gives lower 1 and upper 0, a crossed interval that leaves j no value.
  for (int32_t f = 0; f < node->numFixed; ++f) {
    if (node->fixedIdx[f] != j) continue;
    mentions = true;
    *lower = fmax(*lower, node->fixedVal[f]);
    *upper = fmin(*upper, node->fixedVal[f]);
  }
  for (int32_t b = 0; b < node->numBounds; ++b) {
    if (node->boundIdx[b] != j) continue;
    mentions = true;
    if (node->boundKind[b] == 1) *lower = fmax(*lower, node->boundVal[b]);
    if (node->boundKind[b] == 2) *upper = fmin(*upper, node->boundVal[b]);
  }
  return mentions;
}

double NODEownUpper(const MINLP_node *node, int32_t j) {
  double lo, up;
  // ownBounds fills both outputs before it can return, so its result can be ignored: a j the node
  // does not mention yields DBL_MAX.
  if (node != nullptr) ownBounds(node, j, &lo, &up);
  return node != nullptr ? up : DBL_MAX;
}

double NODEownLower(const MINLP_node *node, int32_t j) {
  double lo, up;
  if (node != nullptr) ownBounds(node, j, &lo, &up);
  return node != nullptr ? lo : -DBL_MAX;
}

double NODEeffectiveUpper(const MINLP_node *node, const double *globalUp, int32_t j) {
  if (j < 0 || globalUp == nullptr) return DBL_MAX;
  double bound = globalUp[j];
  // The tightest bound wins, wherever it sits on the path: with a global upper bound of 10, a
  // parent branch at 4 and 6 at the node itself, the result is 4.
  for (; node != nullptr; node = node->parent) {
    double lo, up;
    if (ownBounds(node, j, &lo, &up)) bound = fmin(bound, up);
  }
  return bound;
}

double NODEeffectiveLower(const MINLP_node *node, const double *globalLo, int32_t j) {
  if (j < 0 || globalLo == nullptr) return -DBL_MAX;
  double bound = globalLo[j];
  for (; node != nullptr; node = node->parent) {
    double lo, up;
    if (ownBounds(node, j, &lo, &up)) bound = fmax(bound, lo);
  }
  return bound;
}

int32_t NODEholdsPoint(const MINLP_node *node, const double *globalLo, const double *globalUp, const double *x,
                       int32_t n) {
  // The test is written as a negated "inside" so that a NaN entry in x, for which both comparisons
  // are false, counts as outside.
  for (int32_t j = 0; j < n; ++j)
    if (!(x[j] >= NODEeffectiveLower(node, globalLo, j) && x[j] <= NODEeffectiveUpper(node, globalUp, j))) return 0;
  // GUB sets do not enter the effective bounds, so they need this second pass; restarting at
  // d->parent moves past the node just tested.
  for (const MINLP_node *d = NODEnextGubNode(node); d != nullptr; d = NODEnextGubNode(d->parent)) {
    for (int side = 0; side < 2; ++side) {
      const int32_t count = side == 0 ? d->numZeroVars : d->numOneVars;
      const int32_t *vars = side == 0 ? d->zeroVars : d->oneVars;
      double sum = 0.0;
      for (int32_t t = 0; t < count; ++t) sum += x[vars[t]];
      // The comparison is exact, without a tolerance, and an empty set is skipped because its sum
      // of 0 could never equal 1.
      if (count > 0 && sum != (side == 0 ? 0.0 : 1.0)) return 0;
    }
  }
  return 1;
}

// One node alone must pin j. A lower bound of 3 from one node and an upper bound of 3 from another
// do not count here; callers that care compare the effective bounds as well.
int32_t NODEisVarFixed(const MINLP_node *node, int32_t j) {
  for (; node != nullptr; node = node->parent) {
    double lo, up;
    if (ownBounds(node, j, &lo, &up) && lo == up) return 1;
  }
  return 0;
}

static bool listed(int32_t count, const int32_t *list, int32_t j) {
  for (int32_t i = 0; i < count; ++i)
    if (list[i] == j) return true;
  return false;
}

int32_t NODEgubSide(const MINLP_node *node, int32_t g, int32_t j) {
  for (; node != nullptr; node = node->parent) {
    // A nearer branch on g that lists j in neither set does not end the walk; an older one may
    // still place j.
    if (node->nBranchDecType != MINLP_BRANCH_GUB || node->branchGub != g) continue;
    if (listed(node->numZeroVars, node->zeroVars, j)) return 0;
    if (listed(node->numOneVars, node->oneVars, j)) return 1;
  }
  return -1;
}

// Fixings implied by fixing j at v in the new node, GUB by GUB in the GUB order (longest first);
// fixings added for one GUB count for the next.
static void addImplications(MINLP_node *node, QBX_context *ctx, int32_t j, double v, const double *globalLo,
                            const double *globalUp, const MINLP_gub *gub) {
  // GUB reasoning rests on members being 0 or 1, so fixing a general integer at, say, 3 implies
  // nothing.
  if (v != 1.0 && v != 0.0) return;
  int32_t pos = -1;
  for (int32_t g; (g = GUBnextContaining(gub, j, &pos)) >= 0;) {
    int32_t cursor = -1;
    if (v == 1.0) {
      for (int32_t k; (k = GUBnextVariable(gub, g, &cursor)) >= 0;) {
        // Members already held at 0 by a fixing or by the zero set of a branch need no entry.
        // NODEisVarFixed also sees entries added earlier in this call, so a variable shared by two
        // GUBs is listed once.
        if (k == j || NODEisVarFixed(node, k) || NODEgubSide(node, g, k) == 0) continue;
        // A member with a positive lower bound cannot be 0, and a fixing there would only cross
        // its bounds.
        if (NODEeffectiveLower(node, globalLo, k) > 0.0) continue;
        addFixed(node, ctx, k, 0.0);
      }
      continue;
    }
    // In an inequality GUB the remaining members may all be 0, so j = 0 says nothing about them.
    if (!GUBisEquality(gub, g)) continue;
    const int32_t side = NODEgubSide(node, g, j);
    int32_t only = -1, found = 0;
    // Counting stops at two candidates, since only a single remaining one can be decided. For x1 +
    // x2 + x3 = 1 with x1 fixed at 0 higher up and j = x2 set to 0, only x3 is found and it gets
    // 1.
    for (int32_t k; found < 2 && (k = GUBnextVariable(gub, g, &cursor)) >= 0;) {
      if (k == j || NODEisVarFixed(node, k) || NODEgubSide(node, g, k) != side) continue;
      only = k;
      found += 1;
    }
    if (found != 1) continue;
    if (side != 0) {  // the rest of the GUB on j's side must sum to 1: only k is left for it
      if (NODEeffectiveUpper(node, globalUp, only) >= 1.0) addFixed(node, ctx, only, 1.0);
    } else {  // j's side must sum to 0
      if (!(NODEeffectiveLower(node, globalLo, only) > 0.0)) addFixed(node, ctx, only, 0.0);
    }
  }
}

int NODEsetVarBranch(MINLP_node *node, QBX_context *ctx, int32_t j, int32_t dir, const double *globalLo,
                     const double *globalUp, double lo, double up, const MINLP_gub *gub) {
  if (node == nullptr || ctx == nullptr) return refuse(ctx, QB_RC_NULL_ARGUMENT, "missing node, variable", j);
  // This check reads ctx->numVars, so it must follow the null test.
  if (badVar(ctx, j)) return refuse(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE, "no variable", j);
  if (dir != 1 && dir != 2) return refuse(ctx, QB_RC_INVALID_PARAM_VALUE, "unknown branch direction", dir);
  if (isnan(lo) || isnan(up)) return refuse(ctx, QB_RC_INVALID_VAR_BOUND, "undefined branch bound on variable", j);
  // Only a branch to a single value implies fixings: a binary sent down has lo = up = 0 and
  // qualifies, while an integer cut to [0, 2] does not.
  const bool implications = ctx->mip_implications == 1 && lo == up;
  if (implications && (globalLo == nullptr || globalUp == nullptr))
    return refuse(ctx, QB_RC_NULL_ARGUMENT, "missing global bounds for variable", j);
  // The type and the branch fields must be in place before addImplications runs, because its
  // queries start at this node and skip one without a decision.
  node->nBranchDecType = MINLP_BRANCH_VAR;
  node->branchVar = j;
  node->branchDir = dir;
  node->branchLo = lo;
  node->branchUp = up;
  if (implications) addImplications(node, ctx, j, lo, globalLo, globalUp, gub);
  return 0;
}

// Copies count variables into *slot (replacing what it held).
static void copyList(QBX_context *ctx, int32_t **slot, int32_t count, const int32_t *vars) {
  // The old list is freed before the copy, so vars must not point into it.
  freeIntArray(slot);
  if (count == 0) return;
  allocIntArray(ctx, slot, static_cast<uint64_t>(count));
  for (int32_t i = 0; i < count; ++i) (*slot)[i] = vars[i];
}

int NODEsetGubBranch(MINLP_node *node, QBX_context *ctx, int32_t g, int32_t con, int32_t numZero,
                     const int32_t *zeroVars, int32_t numOne, const int32_t *oneVars) {
  if (node == nullptr || ctx == nullptr) return refuse(ctx, QB_RC_NULL_ARGUMENT, "missing node, GUB", g);
  if (numZero < 0 || numOne < 0) return refuse(ctx, QB_RC_INVALID_COUNT, "negative set size on GUB", g);
  if ((numZero > 0 && zeroVars == nullptr) || (numOne > 0 && oneVars == nullptr))
    return refuse(ctx, QB_RC_NULL_ARGUMENT, "missing set of GUB", g);
  // Both sets are checked completely before either list is replaced, so a bad index in the one set
  // cannot cost the node its old zero set.
  for (int32_t i = 0; i < numZero; ++i)
    if (badVar(ctx, zeroVars[i])) return refuse(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE, "no variable", zeroVars[i]);
  for (int32_t i = 0; i < numOne; ++i)
    if (badVar(ctx, oneVars[i])) return refuse(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE, "no variable", oneVars[i]);
  // Counts follow the lists, so a jump between the two copies leaves a consistent record.
  node->numZeroVars = 0;
  copyList(ctx, &node->zeroVars, numZero, zeroVars);
  node->numZeroVars = numZero;
  node->numOneVars = 0;
  copyList(ctx, &node->oneVars, numOne, oneVars);
  node->numOneVars = numOne;
  // The type changes only after both copies succeed; a jump during the copying leaves the earlier
  // decision type in place.
  node->nBranchDecType = MINLP_BRANCH_GUB;
  node->branchGub = g;
  node->branchGubCon = con;
  return 0;
}

double NODEaddBound(MINLP_node *node, QBX_context *ctx, int32_t var, int32_t kind, double value) {
  // The comma operator drops refuse's code, since this method reports failure through NaN alone.
  if (node == nullptr || ctx == nullptr) return refuse(ctx, 0, "missing node, variable", var), NAN;
  if (badVar(ctx, var)) return refuse(ctx, 0, "no variable", var), NAN;
  if (kind != 1 && kind != 2) return refuse(ctx, 0, "unknown bound kind", kind), NAN;
  if (isnan(value)) return refuse(ctx, 0, "undefined additional bound on variable", var), NAN;
  // Three parallel arrays share boundsCap, which is raised last for the same reason as in
  // addFixed.
  if (node->numBounds == node->boundsCap) {
    const int32_t cap = node->boundsCap + kListStep;
    const uint64_t used = static_cast<uint64_t>(node->numBounds);
    growInts(ctx, &node->boundIdx, used, static_cast<uint64_t>(cap));
    growInts(ctx, &node->boundKind, used, static_cast<uint64_t>(cap));
    growDoubles(ctx, &node->boundVal, used, static_cast<uint64_t>(cap));
    node->boundsCap = cap;
  }
  // Repeated bounds on one variable are kept as separate entries; ownBounds later takes the
  // tighter, so lower bounds 2 and 3 act as 3.
  node->boundIdx[node->numBounds] = var;
  node->boundKind[node->numBounds] = kind;
  node->boundVal[node->numBounds] = value;
  node->numBounds += 1;
  return value;
}

void NODEmarkBounds(MINLP_node *node) {
  // Other types stay as they are, because ownBounds reads the extra bounds for any type but
  // MINLP_BRANCH_NONE.
  if (node != nullptr && node->nBranchDecType == MINLP_BRANCH_NONE) node->nBranchDecType = MINLP_BRANCH_BOUNDS_ONLY;
}

// Guards the four getters below: the branch fields have meaning only under this type, so other
// nodes get neutral values.
static bool isVarBranch(const MINLP_node *node) {
  return node != nullptr && node->nBranchDecType == MINLP_BRANCH_VAR;
}
int32_t NODEbranchVar(const MINLP_node *node) { return isVarBranch(node) ? node->branchVar : -1; }
int32_t NODEbranchDir(const MINLP_node *node) { return isVarBranch(node) ? node->branchDir : -1; }
double NODEbranchLower(const MINLP_node *node) { return isVarBranch(node) ? node->branchLo : -DBL_MAX; }
double NODEbranchUpper(const MINLP_node *node) { return isVarBranch(node) ? node->branchUp : DBL_MAX; }

void NODEadoptContext(QBX_context *child, MINLP_subproblem *subproblem, double *subX, double *subLambda,
                      double *subC, double *subObjGrad, double *subJac, double *subHess, double *subHessVec,
                      double *parentX, double *parentLambda, MINLP_node *node) {
  if (node == nullptr) return;
  // A child of the node's own (made for a subproblem the kept solver did not fit) is released
  // before the kept one takes its place.
  if (node->childContext != nullptr && node->childContext != child && node->subproblem != subproblem)
    NODEfreeSubproblem(node);
  // Only pointers are stored, nothing is copied, so the arrays must stay allocated while the node
  // uses them.
  node->childContext = child;
  node->subproblem = subproblem;
  node->subX = subX;
  node->subLambda = subLambda;
  node->subC = subC;
  node->subObjGrad = subObjGrad;
  node->subJac = subJac;
  node->subHess = subHess;
  node->subHessVec = subHessVec;
  node->parentX = parentX;
  node->parentLambda = parentLambda;
  node->keepChildContext = 1;
}
