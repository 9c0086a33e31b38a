// The outer-approximation master of the hybrid method: a linear-row store over n + 1 variables,
// the model's x and an objective variable eta (index n). It holds the model's linear rows and
// first-order rows of the objective and of the nonlinear constraints, taken at solutions of
// nonlinear subproblems. Rows are only appended.
//
// Objective row at xbar (value f, gradient g): g.x - eta within [-inf, g.xbar - f] when
// minimising (eta >= f + g(x - xbar)), [g.xbar - f, +inf] when maximising.
//
// Constraint row of a nonlinear constraint i at xbar: J_i.x within the bounds of c_i shifted by
// J_i.xbar - c_i(xbar). Only the side of the constraint that is active is linearised: a row with
// a single finite bound keeps it; a ranged or equality row keeps the side its multiplier marks
// (or, for the feasibility rows, the side that xbar violates). Linearising both sides of such a
// row would cut off feasible points of a convex constraint, whose linearisation is valid only
// for the side that bounds a convex function from above (or a concave one from below).
#pragma once

#include <stdint.h>

#include "context/context.h"

struct MINLP_hqg;
struct MINLP_lincons;

// The initial master at the root's relaxed point xbar with objective gradient g, Jacobian values
// jac (the context's Jacobian order) and objective value f: the objective row when the objective
// is linear, then every linear constraint with its bounds less its constant term. Records the
// number of nonlinear constraints and their Jacobian nonzeros in hqg (may be null). Memory
// exhaustion jumps to ctx's protected call (-503); the store then sits in *slot for release.
void HQGbuildMaster(QBX_context *ctx, MINLP_hqg *hqg, const double *xbar, const double *objGrad, const double *jac,
                    double obj, MINLP_lincons **slot);

// Appends the linearisations at xbar: the objective row when the objective is not linear, and a
// row for every nonlinear constraint with a nonzero multiplier lambda[i] (m constraint
// multipliers first, as the context keeps them). c: constraint values at xbar.
void HQGaddLinearizations(QBX_context *ctx, MINLP_hqg *hqg, const double *xbar, const double *lambda,
                          const double *c, double obj, const double *objGrad, const double *jac,
                          MINLP_lincons *master);

// Appends a row for every nonlinear constraint that xbar violates (c[i] > upper or c[i] < lower).
void HQGaddFeasLinearizations(QBX_context *ctx, MINLP_hqg *hqg, const double *xbar, const double *c,
                              const double *jac, MINLP_lincons *master);

// Appends the linearisations at a master point xbar that no NLP gave: the objective row when the
// objective is not linear and withObjective is set, and a row for every nonlinear constraint
// that xbar violates. For a convex model both are valid everywhere; they cut off xbar's eta
// where the master underestimates the objective there, and xbar where it violates a constraint.
void HQGaddPointLinearizations(QBX_context *ctx, MINLP_hqg *hqg, const double *xbar, const double *c, double obj,
                               const double *objGrad, const double *jac, int withObjective,
                               MINLP_lincons *master);
