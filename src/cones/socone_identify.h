// Identification of second-order cones among the constraints of the internal problem (after
// presolve): every constraint carrying an L2-norm term of the model, and every quadratic
// constraint whose quadratic form is a standard cone (one negative square) or a rotated cone
// (one negative product of two non-negative variables). Found cones become native cones of the
// barrier, or, with bar_conic_enable 0, the L2-norm ones are rewritten as quadratic constraints
// and the quadratic ones stay as they are.
#pragma once

#include <stdint.h>

struct QBX_context;
struct SOCone_candidate;

// 0 on success; -1 when the context holds no model (the cone counts are 0); -507 for an
// L2-norm constraint with a second L2-norm term or a finite lower bound; -204 for an L2-norm
// constraint without linear terms whose bounds leave the norm a negative upper bound. On
// either error the run is finished (solve state 5, sticky error flag) with nothing changed.
int identifySOCones(QBX_context *kc);

// 1 when host constraint hostCon (quadratic, no linear terms, upper bound 0) is a cone, with
// cand filled (its arrays owned by it), else 0. varMap and conMap send host items to internal
// ones (-1 when presolve removed them). A body term of a variable presolve removed (presolve
// removes a variable of a quadratic term only by fixing it) is a constant entry of the body, its
// coefficient times the fixed value: without it the row |ubar|^2 + k - u0^2 <= 0 of a presolved
// cone was no cone, and the SOCP a QCQP. A removed head variable still makes the row no cone.
int detectSOConeInQuadCon(QBX_context *kc, int hostCon, SOCone_candidate *cand, const int32_t *varMap,
                          const int32_t *conMap);

// Takes the native cones back out of the problem: constraint kinds, bound kinds and the freed
// head lower bounds are restored, every cone array is released and the counts become 0
// (nConesIdentified stays). Returns 0.
int undoSOConeIdentification(QBX_context *kc);

// ---- shared with the quadratic rewrite

// The numbering of the internal problem against the host's: host-to-internal maps for
// variables and constraints, the host constraint of every internal row (both rows of a split
// range point to it) and the number of live nonzero linear terms of every internal row.
struct SOConeNumbering {
  const int32_t *varMap;  // [host n] -1 when removed
  const int32_t *conMap;  // [host m] -1 when removed
  int32_t *hostOf;        // [mInternal]
  int32_t *linCount;      // [mInternal]
};
// The arrays live in the cone data's scratch (releaseSOConeScratch frees them).
void buildSOConeNumbering(QBX_context *kc, SOConeNumbering *num);
// Frees every temporary of identification and of the rewrite, with the candidates' own arrays.
void releaseSOConeScratch(QBX_context *kc);
// The host constraint of internal row c when the row may be a cone of quadratic shape
// (quadratic, no linear terms, upper bound 0, no lower bound, no constant), else -1.
int quadConeRowHost(const QBX_context *kc, const SOConeNumbering &num, int c);
// Internal variable iv in the host's units: x = SOConeVarFactor * xi + SOConeVarShift.
double SOConeVarFactor(const QBX_context *kc, int iv);
double SOConeVarShift(const QBX_context *kc, int iv);
// Upper bound of internal row c in the host's units, less the host constraint's constant.
double SOConeHeadConstant(const QBX_context *kc, const SOConeNumbering *num, int c);
// Number of L2-norm terms per internal row (terms of removed rows are not counted); counts
// has mInternal entries.
void countL2normTerms(const QBX_context *kc, const SOConeNumbering *num, int32_t *counts);
// The failure of identification or of the rewrite: finished run, the code in returnCode, the
// sticky error flag for refused data (-507); for -204 (infeasible) the two-line message naming
// the host constraint and no error flag.
int failSOConeData(QBX_context *kc, int code, int hostCon);
