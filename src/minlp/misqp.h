// The mixed-integer SQP method (mip_method 3, also forced when mip_relaxable is 0): no tree is
// built. The whole problem goes to the SQP algorithm (algorithm 4) of the active-set solver,
// which runs in its MISQP mode on the mixed-integer solve's own context (integer variables stay
// integral at every iterate, and it keeps its own incumbent in the context).
//
// MISQPrun runs that continuous solve through the public continuous solve entry, which sits in
// the top room: it is reached through the run's MINLP_childOps entry solveOlderChild (QBX_solve),
// or through the record's own solve entry when one is set. The caller (the mixed-integer solve)
// holds the context's lock and a protected call; MISQPrun releases the lock around the nested
// solve, takes it again afterwards, and leaves the context's jump point as it found it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"

struct MINLP_run;

struct MISQP_record {
  QBX_context *context;
  MINLP_run *run;
  int32_t debugOutput;
  FILE *debugFile;
  double *rootLo, *rootUp;  // [n] the run's bound copies (not owned)
  int32_t unused;           // -1
  // ---- beyond the fields above
  // The continuous solve entry (QBX_solve's signature); null: the run's childOps
  // solveOlderChild.
  int (*solve)(QBX_context *ctx, double *x, double *lambda, int evalStatus, double *obj, double *c, double *objGrad,
               double *jac, double *hess, double *hessVec, void *userParams);
};

// The record, zeroed and filled (allocated from ctx: memory exhaustion jumps to ctx's protected
// call with -503).
MISQP_record *MISQPcreate(QBX_context *ctx, int debugOutput, FILE *debugFile, MINLP_run *run, double *rootLo,
                          double *rootUp);
// Frees the record; null is ignored.
void MISQPfree(MISQP_record *record, QBX_context *ctx);

// Runs the SQP algorithm in MISQP mode on the record's context: algorithm 4, datacheck 0 and
// derivcheck 0 for the solve (then restored with presolve); maxtimecpu and maxtime_real take the
// MIP time limits and keep them. The context's solving mark and solve state are cleared for the
// nested solve and restored to "solving" after it. c (m, may be null) receives the constraint
// values of the solution. Returns the nested solve's code; -600 with an "ERROR: " line when no
// continuous solve entry is available; -515 when the lock cannot be taken back.
int MISQPrun(MISQP_record *record, double *x, double *lambda, int evalRequest, double *obj, double *c,
             double *objGrad, double *jac, double *hess, double *hessVector, void *userParams);
