// L2-norm constraints rewritten as quadratic constraints: each constraint
// ||A x + b|| + a'x + const <= u gets a block y = (y0, ybar) of nCoords + 1 auxiliary
// variables (the last ones of the barrier's variables), linking rows y0 = G - a'x and
// ybar = A x + b (G = u - const, both times the row's scale factor), and becomes the quadratic
// row |ybar|^2 - y0^2 <= 0 with y0 >= 0.
#pragma once

#include <stdint.h>

struct QBX_context;
struct SOCone_data;

// Builds the rewrite of every L2-norm constraint of the model: 0, or -507 (a second L2-norm
// term on one row, or a finite lower bound) or -204 (no linear term and a negative G, with the
// two-line message); on an error nothing is changed and the run is finished.
int reformSOConesAsQuadratics(QBX_context *kc);

// Places the auxiliary blocks among the barrier's variables (the last nConeQuadAux of its
// nBarVars). Call once the barrier sizes are known, before the barrier bounds.
void placeSOConeQuadAux(QBX_context *kc);
// Records the barrier row of each rewritten constraint (from conToBarRow). Call after the
// barrier bounds.
void mapSOConeQuadRows(QBX_context *kc);

// Start values of the auxiliaries in the barrier iterate: with randomFlag, heads in (1, 2] and
// body entries within 1e-6 of 0 (one draw of the context's generator each); without, a tenth
// of the linked values at the current variables.
void initSOConeQuadAuxVars(QBX_context *kc, int randomFlag);

// Takes the rewrite back out: the rows are conic rows with an upper bound again and every array
// of the rewrite is released. Returns 0.
int undoSOConeQuadReform(QBX_context *kc);

// Frees every array of the rewrite (its counts are left alone).
void releaseSOConeReformArrays(SOCone_data &cd);

// Frees what an interrupted identification, set-up or rewrite left behind (an out-of-memory jump
// part-way): the temporaries, and the cone or rewrite arrays whose counts are still 0. The
// release of solve data calls it after the undos.
void releaseSOConeLeftovers(QBX_context *kc);
