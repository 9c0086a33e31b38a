// Slack reset: see slack_reset.h.
#include "barrier/slack_reset.h"

#include <math.h>

#include <algorithm>

#include "barrier/barrier_values.h"
#include "context/context.h"
#include "context/messages.h"

void prepareTrialResidNorm(QBX_context *kc, const double *r) {
  BAR_iterate &b = kc->barIterate;
  b.trialResidRowSq = b.nDual > 0 ? b.dualWork + b.nDual : nullptr;
  double s = 0.0;
  for (int i = 0; i < b.nDual; ++i) {
    b.trialResidRowSq[i] = r[i] * r[i];
    s += b.trialResidRowSq[i];
  }
  b.trialResidSqNorm = s;
}

namespace {

// Shared state of one reset pass.
struct ResetPass {
  QBX_context *kc;
  double *x, *phi, *r;
  double mu, nu, tau;
  double rho;  // sqrt of the running squared norm
  int meritTest, enlargeAllowed;
  double *logs;  // slack logarithms of the barrier function (slackLogCache), by slack position
  int V;         // first slack position of x
};

// mu*log(h) for a positive slack h at position j; a non-positive slack never carried a logarithm.
double muLog(ResetPass &p, int j, double h) { return h > 0.0 ? p.mu * slackLog(p.logs, j - p.V, h) : 0.0; }

double restNorm(const BAR_iterate &b, int row) {
  return sqrt(std::max(0.0, b.trialResidSqNorm - b.trialResidRowSq[row]));
}

// Inequality and bound rows outside the exact resets: raise a slack below its distance g, lower
// it to g when that lowers the merit (merit test only), else try to enlarge a slack that
// blocked the last step. row: residual row; j: slack index; k: pairStepRatio index.
void resetToDistanceMoves(ResetPass &p, int row, int j, int k, double g) {
  BAR_iterate &b = p.kc->barIterate;
  double *x = p.x;
  const double h = x[j];
  const double ratio = b.pairStepRatio[k];
  bool reset = g > h;
  if (!reset && p.meritTest && h > g && g >= std::max(5e-16, (1.0 - p.tau) * b.barX[j]) && ratio >= 1.0 &&
      -p.mu * slackLog(p.logs, j - p.V, h) + p.nu * p.rho >= -p.mu * log(g) + p.nu * restNorm(b, row))
    reset = true;
  if (reset) {
    *p.phi += muLog(p, j, h);
    x[j] = g;
    *p.phi -= muLog(p, j, g);
    p.r[row] = 0.0;
    b.trialResidSqNorm = std::max(0.0, b.trialResidSqNorm - b.trialResidRowSq[row]);
    p.rho = sqrt(b.trialResidSqNorm);
    b.trialResidRowSq[row] = 0.0;
    return;
  }
  if (!p.enlargeAllowed || !(h > g) || !(ratio < 0.01)) return;
  const double old = -p.mu * slackLog(p.logs, j - p.V, h) + p.nu * p.rho;
  for (double f = std::min(1.0 / ratio, 1e6); f > 1.0; f /= 10.0) {
    const double L = f * h;
    const double d = g - L;
    const double S = std::max(0.0, b.trialResidSqNorm - b.trialResidRowSq[row]) + d * d;
    if (old >= -p.mu * log(L) + p.nu * sqrt(S)) {
      *p.phi += muLog(p, j, h);
      x[j] = L;
      *p.phi -= muLog(p, j, L);
      p.r[row] = d;
      b.trialResidSqNorm = S;
      p.rho = sqrt(S);
      b.trialResidRowSq[row] = d * d;
      return;
    }
  }
}

// resetToDistanceMoves at the slack x[j], called only where one of its moves can apply: a slack
// below g, one above g under the merit test, or one above g that may be enlarged. Elsewhere
// (most slacks of a pass) it would leave everything as it is.
inline void resetToDistance(ResetPass &p, int row, int j, int k, double g) {
  const double h = p.x[j];
  const bool mayAct = g > h || (p.meritTest && h > g) ||
                      (p.enlargeAllowed && h > g && p.kc->barIterate.pairStepRatio[k] < 0.01);
  if (mayAct) resetToDistanceMoves(p, row, j, k, g);
}

}  // namespace

void resetSlacks(QBX_context *kc, int, int, double *x, double *phi, double *r, double mu, double *gap,
                 const double *rowLo, const double *rowUp, int nFixed, int nEq, int nBound,
                 const int32_t *boundIsLower, int nVars, int nGen, const double *boundValue,
                 const int32_t *boundVarIdx, int modeRequested, int modeActive, int meritTest) {
  BAR_iterate &b = kc->barIterate;
  const SOCone_data &cd = kc->soConeData;
  const int V = nVars, E = nEq, I = b.nIneqRows, K = cd.nConeEntries, G = nGen, F = nFixed;
  if (b.nSlacks + K == 0) return;
  const double brange = kc->bndrange;
  const bool stay = modeRequested && modeActive;
  ResetPass p{kc, x, phi, r, mu, b.meritPenalty, b.boundaryFraction, sqrt(std::max(0.0, b.trialResidSqNorm)),
              meritTest, (b.feasiblePointFound == 0 && b.feasPhaseActive == 0 && b.feasPhaseCount == 0) ? 1 : 0,
              slackLogCache(kc), V};

  // Inequality rows.
  for (int i = E; i < E + I; ++i) {
    const int j = V + i - E;
    const double h = x[j];
    if (stay) {
      *phi += muLog(p, j, h);
      if (rowLo[i] > -brange)
        x[j] = gap[i];
      else if (rowUp[i] < brange)
        x[j] = -gap[i];
      r[i] = 0.0;
      if (x[j] <= 0.0) {
        if (kc->debug == 1) printMessage(kc, "ERROR: non-positive slack! %e <resetSlacks>\n", x[j]);
      } else {
        *phi -= mu * slackLog(p.logs, j - V, x[j]);
      }
      continue;
    }
    double g;
    if (rowLo[i] > -brange)
      g = gap[i];
    else if (rowUp[i] < brange)
      g = -gap[i];
    else
      continue;
    resetToDistance(p, i, j, i - E, g);
  }

  // Native cones: take the mapped value when it lies strictly inside the cone and its
  // determinant is larger than that of the slack block.
  for (int c = 0; c < cd.nCones; ++c) {
    const int o = cd.coneStart[c], m = cd.coneSize[c];
    const int row0 = E + I + o, s0 = V + I + o;
    double gam = 0.0, body = 0.0;
    for (int t = 1; t < m; ++t) {
      gam += gap[row0 + t] * gap[row0 + t];
      body += x[s0 + t] * x[s0 + t];
    }
    gam = sqrt(gam);
    const double head = gap[row0];
    if (!(head > gam)) continue;
    const double detS = x[s0] * x[s0] - body;
    const double detG = head * head - gam * gam;
    if (!(detG > detS)) continue;
    *phi += 0.5 * mu * log(detS) - 0.5 * mu * log(detG);
    for (int t = 0; t < m; ++t) {
      x[s0 + t] = gap[row0 + t];
      r[row0 + t] = 0.0;
      b.trialResidSqNorm -= b.trialResidRowSq[row0 + t];
      b.trialResidRowSq[row0 + t] = 0.0;
    }
    b.trialResidSqNorm = std::max(0.0, b.trialResidSqNorm);
    p.rho = sqrt(b.trialResidSqNorm);
  }

  // Bound rows: internal variables (u of them), then the penalty variables; the relaxed-equality
  // and cone-head bounds are left alone.
  const int u = nBound - 2 * b.nRelaxEq - b.nPenaltyVars - cd.nConeQuad;
  const int uEnd = std::min(nBound, u + b.nPenaltyVars);
  for (int i = 0; i < uEnd; ++i) {
    const int q = G + F + i, j = V + I + K + i, v = boundVarIdx[i];
    const double h = x[j];
    const bool exact = i >= u || stay || (b.honorBndMark != nullptr && b.honorBndMark[v] == 1);
    if (exact) {
      *phi += muLog(p, j, h);
      const double delta = x[v] - boundValue[i];
      gap[q] = delta;
      x[j] = boundIsLower[i] ? delta : -delta;
      r[q] = 0.0;
      if (x[j] <= 0.0) {
        if (kc->debug == 1) printMessage(kc, "ERROR: non-positive slack! x[%d]=%e <resetSlacks>\n", j, x[j]);
      } else {
        *phi -= mu * slackLog(p.logs, j - V, x[j]);
      }
      continue;
    }
    resetToDistance(p, q, j, I + i, boundIsLower[i] ? gap[q] : -gap[q]);
  }
}
