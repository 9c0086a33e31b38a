// The QP subproblem of an SQP iteration solved by a nested instance of the library itself:
//
//   minimise 0.5 d'H d + g'd   subject to  cLo <= A d <= cUp,  dLo <= d <= dUp
//
// The nested instance is a child context of kind QBX_SUBSOLVE_QP defined through the older
// interface. It sees the QP only through the callbacks below (their user pointer is the
// AS_nestedQP record), solves it with the parent's options adapted to QP solving, and its
// solution and multipliers are copied back. After each nested iteration a new-point callback
// shifts the Hessian's diagonal by delta_QP when the nested algorithm met negative curvature
// and shrinks the shift again when it did not.
//
// The entries that define, solve and free the nested instance sit in rooms above this one; the
// caller hands them in as an AS_nestedQPOps table (the public layer fills one).
#pragma once

#include <stdint.h>

#include "xquembra.h"

struct QBX_context;

// The public entries the nested solve needs.
struct AS_nestedQPOps {
  int (*initProblem64)(QBX_context *ctx, int n, int objGoal, int objType, const double *xLoBnds,
                       const double *xUpBnds, int m, const int *cTypes, const double *cLoBnds,
                       const double *cUpBnds, int64_t nnzJ, const int *jacIndexVars, const int *jacIndexCons,
                       int64_t nnzH, const int *hessIndexRows, const int *hessIndexCols, const double *xInitial,
                       const double *lambdaInitial);
  int (*solve)(QBX_context *ctx, double *x, double *lambda, int evalStatus, double *obj, double *c,
               double *objGrad, double *jac, double *hessian, double *hessVector, void *userParams);
  int (*freeContext)(QBX_context **ctx);
  // MISQP mode (integer variables in the QP): QBX_mip_init_problem64 and QBX_mip_solve. A QP
  // solve in MISQP mode without them ends with -600 and an "ERROR: " line naming what is missing.
  int (*mipInitProblem64)(QBX_context *ctx, int n, int objGoal, int objType, int objFnType, const int *xTypes,
                          const double *xLoBnds, const double *xUpBnds, int m, const int *cTypes, const int *cFnTypes,
                          const double *cLoBnds, const double *cUpBnds, int64_t nnzJ, const int *jacIndexVars,
                          const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows, const int *hessIndexCols,
                          const double *xInitial, const double *lambdaInitial);
  int (*mipSolve)(QBX_context *ctx, double *x, double *lambda, int evalStatus, double *obj, double *c,
                  double *objGrad, double *jac, double *hessian, double *hessVector, void *userParams);
};

// Record of one nested QP solve, the user pointer of the nested instance's callbacks. Its arrays
// come from the parent's allocators and are released by solveQPSubproblem.
struct AS_nestedQP {
  QBX_context *parent;
  int debug, outlev;      // the parent's, when the solve began
  int n;                  // the parent's variables (columns beyond them are elastic)
  int nQP, mQP;
  int feasibilityQP;      // linear objective: no Hessian
  const double *g;        // [nQP]
  int64_t nnzA;
  int32_t *aRows, *aCols;  // 0-based
  const double *aValues;
  int64_t nnzH;
  int32_t *hRows, *hCols;  // 0-based, row <= column
  double *hValues;        // the Hessian the nested instance sees (shifted by deltaQP)
  double *hBase;          // the Hessian as given
  double *hx;             // [nQP] work: H x
  double deltaQP;         // diagonal shift of the parent variables' Hessian entries
  int regCounter, decreaseFlag;
};

// Solves the QP over nQP columns (the parent's n step components first) with m_QP rows; A and H
// in 0-based coordinates (H one triangle), lpObjKind 2 for a feasibility QP (linear objective).
// d holds the start point on entry and the solution on return; rowMult (mQP) and colMult (nQP)
// the multipliers with the LP layer's sign, every basis status (nQP + mQP) is 3; *iters the
// nested iteration count and *deltaQP the Hessian shift in force at the end. Returns the nested
// solve's code, the nested problem definition's error, or -600 when the nested instance cannot
// be set up. In MISQP mode the nested instance is a mixed-integer one (the model's variable
// types for the first n columns) and its solution is rounded and clipped into the step bounds.
// The parent's jump point is the same on return as on entry.
int solveQPSubproblem(QBX_context *ctx, const AS_nestedQPOps *ops, int lpObjKind, int nQP, const double *g,
                      const double *dLo, const double *dUp, int mQP, const double *cLo, const double *cUp,
                      int64_t nnzA, const int32_t *aRows, const int32_t *aCols, const double *aValues, int64_t nnzH,
                      const int32_t *hRows, const int32_t *hCols, const double *hValues, int32_t *basis,
                      int *iters, double *d, double *rowMult, double *colMult, double *deltaQP);

// The nested instance's options from the parent's (the QP has mQP rows; cpuUsed and wallUsed
// are the parent's seconds so far).
void configureNestedQPOptions(QBX_context *parent, QBX_context *child, int mQP, double cpuUsed, double wallUsed);

// The nested instance's callbacks (older interface; user pointer an AS_nestedQP) and its output
// routine, which discards every text.
int nestedQPFuncCallback(int request, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x, const double *lambda,
                         double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec,
                         void *user);
int nestedQPGradCallback(int request, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x, const double *lambda,
                         double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec,
                         void *user);
int nestedQPHessCallback(int request, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x, const double *lambda,
                         double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec,
                         void *user);
int nestedQPNewptCallback(QBX_context *nested, int n, int m, int64_t nnzJ, const double *x, const double *lambda,
                          double obj, const double *c, const double *objGrad, const double *jac, void *user);
int nestedQPPuts(const char *text, void *user);
