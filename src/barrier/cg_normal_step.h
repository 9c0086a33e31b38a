// Normal step of the barrier CG step: an approximate solution of
//
//   minimize ‖c + J v‖  subject to  ‖v‖ ≤ 0.8·Δ  and  v_i ≥ −τ/2 on the slack part,
//
// c the barrier residual, J the barrier Jacobian, Δ the trust radius and τ the fraction to the
// boundary (slack entries are relative changes). A dogleg between the Cauchy point and the
// minimum-norm Newton point, both from the factored AUG system (or the dense QR factor of Jᵀ
// with the dense linear solver).
#pragma once

#include <stdint.h>

struct QBX_context;

// Type codes of the normal step (normalStepType).
enum CG_normalStepType {
  NSTEP_ZERO = 1,   // the steepest-descent direction vanishes
  NSTEP_ZMINUS = 2, // no choice reduced the residual
  NSTEP_C = 3,      // the Cauchy point
  NSTEP_CCUT = 4,   // the Cauchy point cut to the slack bound
  NSTEP_CMINUS = 5, // first choice rejected, the cut Cauchy point reduced the residual
  NSTEP_I = 6,      // dogleg point between the Cauchy and the Newton point
  NSTEP_ICUT = 7,   // dogleg point cut back by the slack bound
  NSTEP_N = 8,      // the full Newton point
  NSTEP_NCUT = 9,   // never produced
  NSTEP_NTR = 10    // the Newton point scaled down, predicting the smallest residual
};

// Debug-file label of a type code ("ZERO", "Z-  ", "C   ", ...; "" outside 1..10).
const char *normalStepLabel(int type);

// The dogleg normal step with the slack bound. v out, *vSqNorm = ‖v‖²; newtonStored: the Newton
// point kept for a call after a rejected step (null in the complementarity-row variant, which
// adds the row hᵀv + ρ of the complementarity sum); *normalCred = ‖c‖ − ‖c + J v‖. Work: three
// dual vectors, three primal vectors, vN, vC, vI, the four AUG work vectors (nPrimal + nDual
// each). Writes linConNorm (linResidNormComp with the row) and, with the row, residNormComp.
void computeNormalStep(QBX_context *kc, double *v, double *vSqNorm, double *newtonStored, double *normalCred,
                       double *dualW1, double *dualW2, double *dualW3, double *primalW1, double *primalW2,
                       double *primalW3, double *vN, double *vC, double *vI, double *kkt1, double *kkt2,
                       double *kkt3, double *kkt4, int32_t *normalStepType, int withCompRow);

// The same dogleg without masking, slack bound or complementarity row.
void computePlainNormalStep(QBX_context *kc, double *v, double *vSqNorm, double *newtonStored, double *normalCred,
                            double *dualW1, double *dualW2, double *dualW3, double *primalW1, double *primalW2,
                            double *primalW3, double *vN, double *vC, double *vI, double *kkt1, double *kkt2,
                            double *kkt3, double *kkt4, int32_t *normalStepType);

// After a plain normal step and d = v + t: θ = min(1, −τ/d_i over slack and cone entries with
// d_i < −τ); when θ < 1, d, v and t are scaled by θ and ‖v‖², ‖c + J v‖ (linConNorm) and
// normalCred recomputed. θ is returned in every case. dualW: one dual work vector.
void scaleStepToSlackBound(QBX_context *kc, double *theta, double *d, double *v, double *t, double *vSqNorm,
                           double *normalCred, double *dualW);

// r = −J Jᵀ c with the rows that must keep their linearised value set to 0, and jtc = Jᵀc.
void formMaskedCauchyRhs(QBX_context *kc, int nGenRows, int nPrimal, int nDual, const double *c, double *r,
                         double *jtc, int64_t nnzJ, const double *jacValues, const int32_t *jacRow,
                         const int32_t *jacCol, int nEqRows, int nFixedRows, int workingHonorbnds,
                         int feasModeRequested, int feasModeActive);
