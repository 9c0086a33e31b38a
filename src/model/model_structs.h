// The structured parts of a model record: linear terms, quadratic terms and L2-norm terms.
// Each hangs off the model record and is created, grown, copied and freed with it; the
// adders and evaluation kernels of each part build on these records.
#pragma once

#include <stdint.h>

#include "context/context.h"

struct QB_model;

struct QB_linear_struct {
  QBX_context *context;
  QB_model *model;
  int64_t objCount;
  double *objCoefs;
  int32_t *objIndexVars;
  int32_t objHasLinear;
  int64_t objDelCount;
  int64_t objCountAtSolve;
  int32_t *objDelIndexVars;
  int64_t conCount;
  int64_t conCountAtSolve;
  double *conCoefs;        // view into the model's Jacobian entry list
  int32_t *conIndexCons;   // view
  int32_t *conIndexVars;   // view
  int64_t *conJacPos;      // view
  int32_t *conHasLinear;   // m entries
  int64_t conDelCount;
  int32_t *conDelIndexCons;
  int32_t *conDelIndexVars;
  int64_t rsdCount;
  double *rsdCoefs;        // view into the model's residual-Jacobian entry list
  int32_t *rsdIndexRsds;   // view
  int32_t *rsdIndexVars;   // view
  int64_t *rsdJacPos;      // view
};

struct QB_quadratic_struct {
  QBX_context *context;
  QB_model *model;
  int64_t quadCount;
  int64_t objQuadCount;
  int64_t conQuadCount;
  double *quadCoefs;        // views into the model's Hessian entry list
  int32_t *quadIndexCons;
  int32_t *quadIndexVars1;
  int32_t *quadIndexVars2;
  int64_t *quadHessPos;
  int64_t *objQuadRange;    // two entries: first and one-past-last objective term
  int64_t *conQuadStart;    // m + 1 entries
  int64_t quadJacCount;
  int64_t *quadJacStart;    // m + 1 entries
  int32_t *quadJacCounts;   // m entries
  int32_t *quadJacIndexCons;  // views into the model's Jacobian entry list
  int32_t *quadJacIndexVars;
  int64_t *quadJacPos;
  int32_t *conHasQuadratic;   // m entries
};

struct QB_L2norm_struct {
  QBX_context *context;
  QB_model *model;
  int32_t nCoords;
  int64_t nnz;
  int32_t indexCon;        // -1 until attached
  int32_t *indexCoords;
  int32_t *indexVars;
  double *coefs;
  double *constants;
};

// Plain allocation: null when memory runs out (the model constructor reports it).
QB_linear_struct *createLinearStruct(QBX_context *ctx, QB_model *model);
void freeLinearStruct(QB_linear_struct *ls);
void copyLinearStruct(QBX_context *ctx, const QB_linear_struct *src, QB_linear_struct *dst);
// Before m is raised by count: conHasLinear to m + count entries, the new ones 0.
void growLinearStruct(QB_linear_struct *ls, int count);

QB_quadratic_struct *createQuadraticStruct(QBX_context *ctx, QB_model *model);
void freeQuadraticStruct(QB_quadratic_struct *qs);
void copyQuadraticStruct(QBX_context *ctx, const QB_quadratic_struct *src, QB_quadratic_struct *dst);
// Before m is raised by count: conHasQuadratic and conQuadStart cover the new constraints,
// which have no quadratic terms.
void growQuadraticStruct(QB_quadratic_struct *qs, int count);

// Jump-back allocation (allocBytes).
QB_L2norm_struct *createL2normStruct(QBX_context *ctx, QB_model *model, int nCoords, int64_t nnz);
void freeL2normStruct(QB_L2norm_struct *l2);
void copyL2normStruct(QBX_context *ctx, const QB_L2norm_struct *src, QB_L2norm_struct *dst);

// ---- set-up at a solve (the caller holds the lock and a jump point)

// Applies the pending deletions of constraint terms to the model's Jacobian entry list, which
// the Jacobian merge has laid out as: the linear terms of the last solve (sorted), the quadratic
// Jacobian entries, the callback entries, the entries added since (which carry their source
// kinds). Drops every listed pair among the first, moves the rest down and marks the entries of
// the last solve with their source kinds.
void setupLinearStruct(QB_linear_struct *ls);
// First solve: one Jacobian entry (source 2, no coefficient) per distinct variable of each
// constraint's quadratic terms, appended to the model's Jacobian entry list.
void setupQuadraticStruct(QB_quadratic_struct *qs);
// Points the linear structure's constraint views at the model's Jacobian entry list (whose
// arrays move when they grow); the views are meaningful only once a merge ordered the list.
void repointLinearViews(QB_linear_struct *ls);

// ---- evaluation kernels: each adds its terms to what the caller put in the outputs

// obj += linear objective terms at x; c[i] += linear terms of constraint i at x.
void evalLinearFC(const QB_linear_struct *ls, const double *x, double *obj, double *c);
// g[j] += objective coefficients; jacValues[pos] += constraint coefficients (x not read).
void evalLinearGA(const QB_linear_struct *ls, const double *x, double *g, double *jacValues);
// r[i] += linear terms of residual i at x.
void evalLinearRsd(const QB_linear_struct *ls, const double *x, double *r);
// rsdJacValues[pos] += residual coefficients (x not read).
void evalLinearRsdJac(const QB_linear_struct *ls, const double *x, double *rsdJacValues);

// Evaluation request codes the quadratic Hessian kernel distinguishes.
enum {
  QBX_EVALFC = 1,
  QBX_EVALGA = 2,
  QBX_EVALH = 3,
  QBX_EVALHV = 7,
  QBX_EVALH_NO_F = 8,
  QBX_EVALHV_NO_F = 9,
  QBX_EVALRSD = 10,
  QBX_EVALRSDJAC = 11
};

// The kernels with a work vector allocate it with the system allocator (they may run inside
// parallel evaluations, where no jump back is allowed) and return -503 when that fails, having
// added nothing; otherwise 0.
void evalQuadraticFC(const QB_quadratic_struct *qs, const double *x, double *obj, double *c);
int evalQuadraticGA(QBX_context *ctx, const QB_quadratic_struct *qs, const double *x, double *g,
                    double *jacValues);
// EVALH / EVALH_NO_F add to hessValues, EVALHV / EVALHV_NO_F add to hv; the objective part
// (EVALH, EVALHV) always counts with factor 1; constraint r's part with lambda[r]. Other request
// types add nothing.
int evalQuadraticH(QBX_context *ctx, const QB_quadratic_struct *qs, int request, const double *x,
                   const double *lambda, double objFactor, const double *v, double *hessValues, double *hv);
// c[indexCon] += ||A x + b|| for every attached L2-norm term of the model.
int evalL2normCons(QBX_context *ctx, const double *x, double *obj, double *c);
// The norm part of the Jacobian: every attached L2-norm term adds coefs * (A x + b)_row /
// ||A x + b|| to the merged entries of its constraint's variables (the entries the quadratic
// structure's Jacobian block holds for them), nothing where ||A x + b|| is 0 (the subgradient 0).
// 0, or -503 when the work arrays cannot be had (plain allocation, as evalL2normCons).
int evalL2normGA(QBX_context *ctx, const double *x, double *jacValues);
// The constraint Jacobian of the host's problem at x: the merged entries (nnzJ, in their order,
// values from jacValues, the rows of L2-norm constraints made again at x from their linear terms
// and norm parts) followed by the (constraint, variable) pairs of the L2-norm terms that the
// merged pattern lacks, each term's in the order its variables first occur. The norm parts
// add coefs * (A x + b)_row / ||A x + b|| to their entries; where ||A x + b|| is 0 the norm is
// not differentiable and its part is the subgradient 0. *count gets the number of entries;
// cons, vars and values (any may be null) get them. 0, or -503 when the work arrays cannot
// be had (plain allocation: the getters hold no jump point).
int hostJacobianWithL2norm(QBX_context *ctx, const double *x, int64_t *count, int *cons, int *vars,
                           double *values);
// The same for the upper triangle of the Hessian of the Lagrangian held as the merged structure
// (nnzH entries of hessIndexRows, hessIndexCols, hessValues, plus lambda[r] times the terms of
// each quadratic row r the held values leave out, see QB_model): behind the merged entries the
// pairs (i <= j) of the variables of each L2-norm term that the merged pattern lacks; the term
// of constraint c adds lambda[c] (A^T A / r - g g^T / r^3) with w = A x + b, r = ||w||,
// g = A^T w, and nothing where r is 0. 0, or -503 when the work arrays cannot be had.
int hostHessianWithL2norm(QBX_context *ctx, const double *x, const double *lambda, int64_t *count, int *rows,
                          int *cols, double *values);
