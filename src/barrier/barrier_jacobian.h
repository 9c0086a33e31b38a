// First derivatives of the barrier problem: the Jacobian of the barrier residual in a fixed
// coordinate layout (nnzBarJac entries in jacRow/jacCol/jacValues) and the gradient barGrad of
// the barrier function, both over the whole primal vector with the slack columns in the scaled
// slack space (a step d on slack s moves it by s*d: a slack column holds -s, its gradient -mu).
//
// Layout, block after block: (1) internal entries of equality rows, (2) those of inequality
// rows (negated for rows measured against their upper bound), (3a) the native cone map or
// (3b) the auxiliaries of cones rewritten as quadratic rows, (4) the reformulation map,
// (5) elastic variables, (6) relaxed equalities, (7) reformulation auxiliaries, (8) fixed
// variables, (9) bound rows, (10) inequality slacks and cone entries, (11) bound slacks.
#pragma once

#include <stdint.h>

struct QBX_context;

// Fills rows, cols (nnzBarJac entries) in the layout above, the entries per column (colCount,
// nPrimal) and their prefix sums (colStart, nPrimal + 1). Run once per barrier run.
void buildBarrierJacobianStructure(QBX_context *kc, int32_t *rows, int32_t *cols, int32_t *colCount,
                                   int64_t *colStart);

// Evaluates the objective gradient and the Jacobian at the primal point x and fills g (nPrimal),
// *gradMaxAbs, jvals and rowNorms (nDual); jvals and rowNorms may be null (gradient only, models
// without Jacobian entries). An LP is evaluated once per solve. 0 on success, 1 on failure (the
// code in returnCode: -502 for non-finite derivatives).
int barrierDerivatives(QBX_context *kc, const double *x, double *g, double *gradMaxAbs, double *jvals,
                       double *rowNorms);

// The start-up form on derivatives already evaluated (internal objective gradient objGrad and
// internal Jacobian jac) with barrier parameter mu: 0, or -502 when one of them is non-finite
// (returnCode untouched). No row norms.
int barrierDerivativesAtStart(QBX_context *kc, const double *x, const double *objGrad, const double *jac, double *g,
                              double *jvals, double mu, double *gradMaxAbs);

// J^T lambda (nPrimal entries) at the iterate's multipliers barLambda and Jacobian values. The
// Direct algorithm keeps it in jacTLambdaWork with the multipliers and the Jacobian stamp it was
// formed from, and returns the kept product while both are unchanged (the same bits as forming
// it again); without those arrays it is formed into scratch. The result is read-only. nDual > 0.
const double *iterateJacTLambda(QBX_context *kc, double *scratch);

// The condensed rows of the form-3 linear systems (short inequality rows and every bound row)
// with their compressed rows and the pattern of the upper triangle of A^T A; the systems keep
// them in the iterate (elimRowFlag, elimRowRank, elimJac*, jtj*).
void setupCondensedRows(QBX_context *kc);

// Checks the host's first derivatives (objective gradient of n entries, Jacobian values of the
// evaluation's entry count). Each check reports its first non-finite entry (with outlev > 0,
// naming the variable and constraint when names exist) and sets returnCode -502. true when both
// are finite.
bool hostDerivativesFinite(QBX_context *kc, const double *objGrad, const double *jac);
