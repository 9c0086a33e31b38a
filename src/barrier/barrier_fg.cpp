// Barrier function value and gradient.
#include "barrier/barrier_fg.h"

#include <math.h>
#include <string.h>

#include "barrier/barrier_iterate.h"
#include "barrier/barrier_values.h"
#include "cones/socone_kernels.h"
#include "cones/socone_setup.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "problem/internal_problem.h"
#include "model/comp_penalty.h"

int updatefg(QBX_context *kc, const int32_t *nBarVars, const int32_t *nPrimal, const int32_t *nDual,
             const int32_t *nSlacks, const double *mu, const double *objValue, double *phiObjective, double *phi,
             double *grad, const double *x) {
  (void)nDual;
  (void)nSlacks;
  BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const SOCone_data &cd = kc->soConeData;
  const int32_t n = ip.nInternal, V = *nBarVars, nP = *nPrimal;
  const double m = *mu;

  // A block copy (grad, the barrier gradient, is never the objective gradient's array).
  if (n > 0) memcpy(grad, ip.objGradInternal, sizeof(double) * (size_t)n);
  double value = barrierObjectiveTerm(kc, x, *objValue, grad);
  for (int32_t i = n; i < b.firstRelaxEqVar; ++i) {
    value += b.penaltyParam * x[i];
    grad[i] = b.penaltyParam;
  }
  if (ip.isMPEC != 0 && ip.internalCompCount > 0) {
    const double rho = compPenaltyWeight(kc);
    b.compSum = computeCompSum(kc, x);
    b.compPenaltyTerm = b.compSum * rho;
    value += b.compPenaltyTerm;
    const bool keep2 = b.quasiNewtonActive != 0 && b.compWork != nullptr;
    for (int32_t t = 0; t < ip.internalCompCount; ++t) {
      const int32_t i = ip.internalComps1[t], j = ip.internalComps2[t];
      const double vi = rho * x[j], vj = rho * x[i];
      grad[i] += vi;
      grad[j] += vj;
      if (b.compWork != nullptr) {
        b.compWork[i] = vi;
        b.compWork[j] = vj;
      }
      if (keep2) {
        b.compWork[n + i] = vi;
        b.compWork[n + j] = vj;
      }
      if (b.phaseSwitching != 0 && b.compPenaltyGrad != nullptr) {
        b.compPenaltyGrad[i] = x[j];
        b.compPenaltyGrad[j] = x[i];
      }
    }
  }
  *phiObjective = value;
  // The relaxation variables have no objective term; every slack entry is written below.
  for (int32_t i = b.firstRelaxEqVar; i < V; ++i) grad[i] = 0.0;

  const int32_t coneBegin = V + b.nIneqRows, coneEnd = nP - b.nBoundRows;
  // The slack logarithm cache may allocate, and a failing allocation jumps: it comes before the
  // cones' determinants and inverses, which share one block so that nothing is held at a jump.
  double *logs = slackLogCache(kc);
  double *det = nullptr, *inv = nullptr;
  if (cd.nCones > 0 && coneEnd > coneBegin) {
    allocDoubleArray(kc, &det, (uint64_t)cd.nCones + (uint64_t)(coneEnd - coneBegin));
    inv = det + cd.nCones;
    SOConeDet(kc, x + coneBegin, det);
    SOConeInv(kc, x + coneBegin, inv);
  }
  // The ordinary slacks lie before and after the cone block; the logarithms are summed in
  // position order, the cone entries adding none.
  auto ordinarySlack = [&](int32_t i) {
    if (x[i] > 0.0)
      value -= m * slackLog(logs, i - V, x[i]);
    else if (kc->debug == 1)
      printMessage(kc, "ERROR: non-positive slack: %d, %g <updatefg>\n", i, x[i]);
    grad[i] = -m;
  };
  const int32_t coneLast = coneEnd > coneBegin ? coneEnd : coneBegin;  // coneBegin >= V
  for (int32_t i = V; i < coneBegin && i < nP; ++i) ordinarySlack(i);
  for (int32_t i = coneBegin; i < coneLast && i < nP; ++i) grad[i] = inv != nullptr ? -m * inv[i - coneBegin] : 0.0;
  for (int32_t i = coneLast; i < nP; ++i) ordinarySlack(i);
  if (det != nullptr)
    for (int32_t q = 0; q < cd.nCones; ++q) value -= 0.5 * m * log(det[q]);
  freeDoubleArray(&det);
  *phi = value;
  return 0;
}
