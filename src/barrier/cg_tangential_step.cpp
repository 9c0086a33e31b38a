// Tangential step of the barrier CG step: projected CG in the remaining radius or the KKT solve
// of the Direct step's factorisation, and the cut to the slack limit by model value.
#include "barrier/cg_tangential_step.h"

#include <math.h>
#include <string.h>

#include "barrier/barrier_jacobian.h"
#include "barrier/linsys/kkt_system.h"
#include "barrier/projected_cg.h"
#include "context/context.h"
#include "context/messages.h"
#include "context/run_stop.h"
#include "context/timers.h"
#include "linalg/finite_entries.h"
#include "linalg/sparse.h"

namespace {

// Builds the tangential step in at most two passes. In KKT mode one CG iteration supplies the
// first iterate tC and a KKT solve supplies t and dl, with t pulled back to the radius; otherwise
// projected CG supplies t. Either step is then cut against the slack limit, weighing candidates by
// model value where there is a choice. A KKT pass that worsens the linearised constraints is
// repeated as a CG pass. The vectors in PCG_args are shared scratch: a->o holds in turn t − tC,
// the cut candidate and v + t, so each use must end before the next.
double dot(int64_t n, const double *x, const double *y) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// Smallest factor in (0, 1] keeping v_i + f·x_i ≥ −τ over the slack range, among the entries
// where v_i + x_i < −τ.
double slackLimit(const BAR_iterate &b, const double *v, const double *x, double tau) {
  double f = 1.0;
  // The slacks are the last nSlacks primal entries. The quotient lies in [0, 1) as long as v alone
  // respects the limit: v = −0.5, x = −1, τ = 0.995 gives 0.495, which lands exactly on −0.995.
  for (int64_t i = static_cast<int64_t>(b.nPrimal) - b.nSlacks; i < b.nPrimal; ++i)
    if (v[i] + x[i] < -tau) f = fmin(f, -(v[i] + tau) / x[i]);
  return f;
}

// Model value bᵀx + ½xᵀHx; false when the product failed.
bool modelValue(QBX_context *kc, PCG_args *a, const double *x, double *q) {
  // The product goes into a->hp, so whatever that vector held before is lost.
  if (a->hessVec(kc, a->hessUser, x, a->hp) != 0) return false;
  *q = dot(a->np, a->b, x) + 0.5 * dot(a->np, x, a->hp);
  return true;
}

// Forms and factors the shared storage in AUG (aug 1) or KKT (aug 0) form at the current point.
void refactorShared(QBX_context *kc, int aug) {
  // The flag is set before forming, so that the matrix is built and factored under the form it
  // names.
  kc->barLinsys.augUsesKkt = aug;
  barrierKKTform(kc, 0);
  barrierKKTfactor(kc, barrierKKTexpectedNegEig(kc));
}

}  // namespace

int computeTangentialStep(QBX_context *kc, double *hvWork, double *hessV, double *primalWork, double *dualWork,
                          double *kktWork) {
  // Splits the caller's work arrays into the vectors of the CG arguments; primalWork is used up to
  // 6·nP and dualWork up to 3·nD, without overlap.
  BAR_iterate &b = kc->barIterate;
  const double vv = b.normalStepSqNorm;
  double rSq = b.trustRadius * b.trustRadius - vv;
  if (rSq < 0) rSq = 0.0;
  PCG_args a;
  initBarrierPcgArgs(kc, &a, rSq);
  const int64_t nP = b.nPrimal, nD = b.nDual;
  a.hp = hvWork;
  a.o = primalWork;
  a.res = primalWork + nP;
  a.u = primalWork + 2 * nP;
  a.r = primalWork + 3 * nP;
  a.z = primalWork + 4 * nP;
  a.p = primalWork + 5 * nP;
  a.dy = dualWork;
  a.jz = dualWork + nD;
  a.y = dualWork + 2 * nD;
  return computeTangentialStepWith(kc, &a, hessV, kktWork);
}

int computeTangentialStepWith(QBX_context *kc, PCG_args *a, double *hessV, double *kktWork) {
  (void)hessV;
  BAR_iterate &b = kc->barIterate;
  BAR_linsysState &ls = kc->barLinsys;
  const int64_t nP = b.nPrimal, nD = b.nDual;
  const double tau = b.boundaryFraction;
  const double *v = b.normalStep;
  double *t = b.tangentialStep;
  double *tC = a->tC;
  double *dl = b.stepDL;
  const size_t bytes = sizeof(double) * static_cast<size_t>(nP);

  double rSq = b.trustRadius * b.trustRadius - b.normalStepSqNorm;
  if (rSq < 0) {
    rSq = 0.0;
    if (kc->debug == 1) printMessage(kc, "ERROR: negative trust region radius for tangential step!\n");
  }
  a->radiusSq = rSq;
  bool kktMode = b.dualStepUsable != 0;

  // Runs at most twice: only the KKT branch can continue, and it clears kktMode first.
  for (;;) {
    if (kktMode) {
      b.cgSingleIteration = 1;
      b.cgIterations = 0;
      // A reused normal step also reuses the KKT step saved in tangentialWork; only tC has to be
      // fitted to the present radius. With ‖tC‖² = 4 and rSq = 1 it is halved.
      if (b.reuseNormalStep) {
        const double tcSq = dot(nP, tC, tC);
        if (tcSq > rSq) {
          const double f = fmin(1.0, fmax(0.0, sqrt(rSq / tcSq)));
          for (int64_t i = 0; i < nP; ++i) tC[i] *= f;
        }
        memcpy(t, b.tangentialWork, bytes);
      } else {
        // One CG iteration is enough here, because only its iterate tC is wanted as the inner
        // point for the cuts below.
        a->singleIteration = 1;
        a->directRule = 1;
        const int rc = projectedCG(kc, a);
        if (rc < 0) {
          kc->returnCode = timeLimitOrRunStopCode(kc, b.feasiblePointFound != 0);
          return 1;
        }
        if (rc > 0) return 1;
        if (*a->status == PCG_ZERO) {
          memset(t, 0, bytes);
          if (nD > 0) memset(dl, 0, sizeof(double) * static_cast<size_t>(nD));
        } else {
          // The shared storage may hold the AUG form at this point, and the solve below needs the
          // KKT form.
          if (ls.augSharesKkt != 0 && ls.augUsesKkt != 0) refactorShared(kc, 0);
          const int64_t len = nP + nD;
          double *rhs = kktWork;
          // Adding Jᵀλ makes dl a change to the current multipliers rather than new multipliers;
          // the zero lower block asks for J t = 0.
          for (int64_t i = 0; i < nP; ++i) rhs[i] = -a->b[i];
          if (nD > 0) {
            const double *jtl = iterateJacTLambda(kc, a->o);
            for (int64_t i = 0; i < nP; ++i) rhs[i] += jtl[i];
          }
          for (int64_t i = nP; i < len; ++i) rhs[i] = 0.0;
          barrierKKTsolve(kc, nullptr, t, dl, rhs, kktWork + len, kktWork + 2 * len, kktWork + 3 * len, 0, 0);
          // Saved before any cut, so that a later pass with reuseNormalStep can fit it to a
          // different radius.
          memcpy(b.tangentialWork, t, bytes);
        }
        zeroNonFinite(t, nP);
        zeroNonFinite(tC, nP);
        zeroNonFinite(dl, nD);
      }
      // Outside the radius, t moves back along the segment from tC until ‖tC + tp·e‖² = rSq, tp
      // being the larger root of that quadratic. For tC = 1, t = 3, rSq = 4: ee = 4, ce = 2, cc =
      // 1, so tp = (4 − 2)/4 = 0.5 and t becomes 2. If t equals tC, tp stays 0.
      const double ttSq = dot(nP, t, t);
      if (ttSq > rSq) {
        double *e = a->o;
        for (int64_t i = 0; i < nP; ++i) e[i] = t[i] - tC[i];
        const double ee = dot(nP, e, e), ce = dot(nP, tC, e), cc = dot(nP, tC, tC);
        double tp = 0.0;
        if (ee > 0) {
          tp = (sqrt(fmax(0.0, (rSq - cc) * ee + ce * ce)) - ce) / ee;
          if (!isfinite(tp)) tp = 0.0;
        }
        if (tp < 1) {
          for (int64_t i = 0; i < nP; ++i) t[i] = tC[i] + tp * e[i];
        }
      }
    } else {
      // With shared storage the AUG form is made once per iteration; the flag keeps a later call
      // from factoring again.
      if (b.factoredThisIter == 0 && ls.augSharesKkt != 0) refactorShared(kc, 1);
      b.factoredThisIter = 1;
      a->singleIteration = b.cgSingleIteration;
      a->directRule = kc->workingAlgorithm == 1;
      const int rc = projectedCG(kc, a);
      if (rc < 0) {
        kc->returnCode = timeLimitOrRunStopCode(kc, b.feasiblePointFound != 0);
        return 1;
      }
      if (rc > 0) return 1;
      // Chosen so that λ + dl = −y, the multipliers from the projection with their sign turned.
      if (a->shiftedStart)
        for (int64_t i = 0; i < nD; ++i) dl[i] = -(b.barLambda[i] + a->y[i]);
    }

    for (int64_t i = 0; i < nP; ++i)
      if (!isfinite(t[i])) {
        t[i] = 0.0;
        if (kc->debug == 1) printMessage(kc, "WARNING: Zustep[%d] undefined\n", static_cast<int>(i));
      }

    // Cut to the slack limit.
    bool failed = false;
    if (b.plainNormalStep == 0 && b.nSlacks > 0 && *a->status != PCG_ZERO) {
      b.tangentialCutType = TCUT_NONE;
      // No second candidate is weighed here: the whole step is shortened along its own direction.
      if (!kktMode && (*a->iterations == 1 || *a->status == PCG_ILCD)) {
        const double psi = slackLimit(b, v, t, tau);
        if (psi < 1) {
          for (int64_t i = 0; i < nP; ++i) t[i] *= psi;
          b.tangentialCutType = TCUT_SLACK;
        }
      } else {
        const double theta = slackLimit(b, v, t, tau);
        if (theta < 1) {
          const double phi = slackLimit(b, v, tC, tau);
          double *cand = a->o;
          int candType;
          // If tC itself breaks the limit, the candidate is tC cut back. Otherwise it is the last
          // admissible point on the way from tC to t.
          if (phi < 1) {
            for (int64_t i = 0; i < nP; ++i) tC[i] *= phi;
            memcpy(cand, tC, bytes);
            candType = TCUT_SLACK;
          } else {
            double h = 1.0;
            // Here v + tC ≥ −τ > v + t, so the divisor is negative and never zero. With v = 0, tC
            // = −0.5, t = −1.5, τ = 0.9, h is 0.4 and the candidate entry is −0.9.
            for (int64_t i = nP - b.nSlacks; i < nP; ++i)
              if (v[i] + t[i] < -tau) h = fmin(h, (-tau - v[i] - tC[i]) / (t[i] - tC[i]));
            h = fmax(0.0, h);
            for (int64_t i = 0; i < nP; ++i) cand[i] = tC[i] + h * (t[i] - tC[i]);
            candType = TCUT_BETWEEN;
          }
          for (int64_t i = 0; i < nP; ++i) t[i] *= theta;
          double qt = 0.0, qc = 0.0;
          // The lower model value wins, and a tie keeps the θ cut. t must already be scaled by θ
          // when it is evaluated.
          if (!modelValue(kc, a, t, &qt) || !modelValue(kc, a, cand, &qc)) {
            failed = true;
          } else if (qt > qc) {
            memcpy(t, cand, bytes);
            b.tangentialCutType = candType;
          } else {
            b.tangentialCutType = TCUT_THETA;
          }
        }
      }
    }

    if (kktMode) {
      const double kktReg = ls.sys[BAR_SYS_KKT].regValue;
      if (kktReg > 1e-15) {
        // A regularised KKT matrix does not keep J t = 0: check the full step's residual.
        double *d = a->o, *p = a->jz;
        for (int64_t i = 0; i < nP; ++i) d[i] = v[i] + t[i];
        const double *c = b.barResid;
        multiplyCooAv(kc, 0, static_cast<int>(nP), static_cast<int>(nD), b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol,
                      d, p);
        for (int64_t i = 0; i < nD; ++i) p[i] += c[i];
        double lin = dot(nD, p, p);
        // In this phase the linearised complementarity term joins the norm, to match residNormComp
        // on the other side of the difference.
        if (kc->isMpec && b.phaseSwitchingOn && !b.feasPhaseActive && b.compPenaltyGrad != nullptr) {
          const double e = dot(nP, b.compPenaltyGrad, d) + b.compSum;
          b.cgNormalConReduction = b.residNormComp - sqrt(lin + e * e);
        } else {
          b.cgNormalConReduction = sqrt(dot(nD, c, c)) - sqrt(lin);
        }
        // A negative reduction means v + t leaves the linearised constraints worse than no step at
        // all, so the KKT result is dropped.
        if (b.cgNormalConReduction < 0) {
          b.dualStepUsable = 0;
          b.cgSingleIteration = 0;
          kktMode = false;
          *a->status = PCG_RUNNING;
          continue;  // the step is recomputed by conjugate gradients
        }
      }
      if (!b.reuseNormalStep) {
        for (int64_t i = 0; i < nD; ++i)
          if (!isfinite(dl[i])) {
            dl[i] = 0.0;
            if (kc->debug == 1) printMessage(kc, "WARNING: dlambda[%d] undefined\n", static_cast<int>(i));
          }
        double beta = 1.0;
        // Only multipliers of inequality rows with slacks and of bound rows limit β; equality
        // multipliers may take either sign. λ = 2, dl = −4, τ = 0.9 gives β = 0.45 and leaves λ +
        // β·dl = 0.2, that is (1 − τ)λ. The whole of dl is scaled, equality rows included.
        const int64_t ineqEnd = b.nEqRows + (b.nSlacks < b.nIneqRows ? b.nSlacks : b.nIneqRows);
        for (int64_t i = b.nEqRows; i < ineqEnd; ++i)
          if (dl[i] < 0) beta = fmin(beta, -tau * b.barLambda[i] / dl[i]);
        for (int64_t i = nD - b.nBoundRows; i < nD; ++i)
          if (dl[i] < 0) beta = fmin(beta, -tau * b.barLambda[i] / dl[i]);
        if (beta < 1)
          for (int64_t i = 0; i < nD; ++i) dl[i] *= beta;
      }
    }
    return failed ? 1 : 0;
  }
}
