// The integer-variable strategy model: when the host asks that integer variables be relaxed to
// continuous ones (strategy 1) or that binaries be replaced by a complementarity formulation
// (strategy 2), the mixed-integer solve does not search a tree on the host's model. It builds a
// modified model in a child context of kind QBX_SUBSOLVE_RELAXMODEL, solves that child through
// the library's own public solve entry and copies the results back into the parent at the
// parent's sizes.
//
// Child layout, with nb converted binaries x_i (in increasing index order) and k = 0..nb-1:
//   variables   0..n-1 the parent's (relaxed and converted ones continuous), n+k the partner y_k
//               of the k-th converted binary, continuous in [0, 1];
//   constraints 0..m-1 the parent's, m+k the linear row x_i + y_k = 1;
//   Jacobian    the parent's entries in order, then (m+k, i) and (m+k, n+k) with value 1;
//   Hessian     the parent's pattern unchanged;
//   pairs       the parent's complementarity pairs, then (x_i, y_k).
// Together with the row and the bounds [0, 1] the pair forces x_i to 0 or 1.
//
// A child of the older interface evaluates through the forwarding routines below (user data:
// MINLP_intvarUserData), which call the parent's evaluation drivers at the parent's sizes; a
// child of the current interface holds a copy of the parent's model with its callback records.
// The child prints through forwardModelMessage into the parent's output.
//
// The public entries the strategy model needs and cannot call by name (they sit in the top
// room) come through the MINLP_childOps table: newModelChild, freeModelChild, freeOlderChild,
// solveModelChild (QB_solve), mipInitOlderChild (QBX_mip_init_problem64) and mipSolveOlderChild
// (QBX_mip_solve). A missing entry makes the build or the solve fail with -600 and an "ERROR: "
// line naming it.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "minlp/minlp_subproblem.h"

// What the parent's strategy settings ask for.
enum {
  MINLP_INTVAR_UNSET = -1,  // per-variable code not given: mip_intvar_strategy decides
  MINLP_INTVAR_NONE = 0,    // the variable stays integer
  MINLP_INTVAR_RELAX = 1,   // the variable becomes continuous, bounds unchanged
  MINLP_INTVAR_MPEC = 2     // a binary becomes continuous, paired with a partner variable
};

// User data of the child and of its forwarding routines (owned by MINLP_intvarModel).
struct MINLP_intvarUserData {
  int32_t n, m;          // the parent's sizes
  int64_t nnzJ, nnzH;
  QBX_context *child;
  int32_t nChild, mChild;
  int64_t nnzJChild, nnzHChild;
  QBX_context *parent;
  double *workX;         // [n] the parent-sized point handed to the parent's evaluations
  double *workLambda;    // [m + n] the parent-sized multipliers likewise
  int32_t *strategy;     // [n] 0 unchanged, 1 relaxed, 2 converted
  void *hostUserData;    // the host's user pointer of the solve
};

// One strategy solve (MINLPnewIntvarModel .. MINLPdeleteIntvarModel).
struct MINLP_intvarModel {
  QBX_context *parent;
  MINLP_intvarUserData *userData;
  QBX_context *child;
  double *xBuffer;       // [n'] primal values of the child's solve (older interface)
  double *lambdaBuffer;  // [m' + n'] multipliers of the child's solve (older interface)
  double *workX;         // [n]
  double *workLambda;    // [m + n]
  int32_t *strategy;     // [n]
  // ---- beyond the fields above
  int32_t numRelaxed, numConverted;  // counted by the build
  int32_t numCompChild;              // complementarity pairs of the child (parent's + nb)
  const MINLP_childOps *ops;         // public entries (see above)
  int32_t childIsModel;              // the child was made with the current interface
  int32_t failureCode;               // -503 when the child set-up ran out of memory, else 0
};

// Recomputes the parent's counts of per-variable strategies 1 and 2 from its strategy array
// (the counts the setters keep can only be trusted as long as no code was overwritten).
// *relax and *mpec may be null.
void MINLPcountIntvarStrategies(const QBX_context *ctx, int32_t *relax, int32_t *mpec);

// The strategy of variable j that applies in this solve: its own code when it is 0 or more,
// else the option mip_intvar_strategy.
int MINLPeffectiveIntvarStrategy(const QBX_context *ctx, int j);

// A zeroed record whose parent and ops are set; null when memory ran out.
MINLP_intvarModel *MINLPnewIntvarModel(QBX_context *parent, const MINLP_childOps *ops);

// Builds the child: 0; -503 when memory ran out inside a public call of the child (or while
// the build's own arrays were made); -600 for any other failure. Prints the "Model with integer
// variables has been modified." block through the parent when something was relaxed or
// converted. The caller holds the parent's lock.
int MINLPbuildIntvarModel(QBX_context *parent, MINLP_intvarModel *model);

// Creates the user data, the child context (options copied and adjusted) and the buffers for a
// child of nChild variables, mChild constraints and the given Jacobian and Hessian counts. 1 on
// success, 0 on failure.
int MINLPinitIntvarChild(QBX_context *parent, int nChild, int mChild, int64_t nnzJChild, int64_t nnzHChild,
                         MINLP_intvarModel *model);

// Solves the child and copies its results into the parent at the parent's sizes, then fills
// the caller's x (n), lambda (m + n) and *objective from the parent (any may be null). Returns
// the child solve's code.
int MINLPsolveIntvarModel(MINLP_intvarModel *model, double *x, double *lambda, double *objective,
                          void *hostUserPointer);

// Releases the child context (through the ops of its interface), the user data and every
// buffer; the record itself stays. Null is ignored.
void MINLPfreeIntvarModel(MINLP_intvarModel *model);
// Releases the record itself (after MINLPfreeIntvarModel). Null is ignored.
void MINLPdeleteIntvarModel(MINLP_intvarModel *model);

// The child's message routine: with user data (a MINLP_intvarUserData) prints text unchanged
// through the parent's output; without it prints nothing. Returns 0.
int forwardModelMessage(const char *text, void *userData);

// Forwarding routines of a child of the older interface (user data: MINLP_intvarUserData).
// Each returns -500 without user data.
int modelCallbackFC(int request, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x, const double *lambda,
                    double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec, void *user);
int modelCallbackGA(int request, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x, const double *lambda,
                    double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec, void *user);
int modelCallbackH(int request, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x, const double *lambda,
                   double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec, void *user);
int modelCallbackNewpt(QBX_context *child, int n, int m, int64_t nnzJ, const double *x, const double *lambda,
                       double obj, const double *c, const double *objGrad, const double *jac, void *user);
int modelCallbackMipNode(int request, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x,
                         const double *lambda, double *obj, double *c, double *objGrad, double *jac, double *hess,
                         double *hessVec, void *user);
