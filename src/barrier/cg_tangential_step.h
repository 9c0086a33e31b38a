// Tangential step of the barrier CG step: an approximate solution of
//
//   minimize bᵀt + ½·tᵀH t  subject to  J t = 0,  ‖t‖² ≤ Δ² − ‖v‖²,
//
// b = gradPlusHv, v the normal step. Projected CG solves it; after a Direct step that left a
// usable KKT factorisation, one KKT solve gives t and the dual step (KKT mode), safeguarded by the
// first CG iterate. The step is then cut so that v + t keeps every slack above −τ, choosing
// among candidate cuts by the model value.
#pragma once

#include <stdint.h>

struct PCG_args;
struct QBX_context;

// Cut types (tangentialCutType).
enum CG_tangentialCut {
  TCUT_NONE = 0,
  TCUT_SLACK = 1,     // the step cut to the slack limit, or the cut first iterate chosen
  TCUT_THETA = 2,     // the CG step cut by θ
  TCUT_BETWEEN = 3    // a point between the first iterate and the CG step
};

// The tangential step into tangentialStep (stepDL in KKT mode and the shifted-slack start mode).
// hvWork: the Hessian-vector work vector (hessD); hessV; primalWork: six primal vectors;
// dualWork: three dual vectors (the third receives the projection multipliers); kktWork: four
// vectors of nPrimal + nDual. Returns 0, or 1 after a failed Hessian-vector product, a failed
// projection or the time limit (returnCode −401 with a feasible point found, else −411).
int computeTangentialStep(QBX_context *kc, double *hvWork, double *hessV, double *primalWork, double *dualWork,
                          double *kktWork);

// The same on projected-CG arguments the caller has prepared (initBarrierPcgArgs, possibly with
// its own Hessian-vector product, which then also evaluates the model values of the slack cut).
int computeTangentialStepWith(QBX_context *kc, PCG_args *a, double *hessV, double *kktWork);
