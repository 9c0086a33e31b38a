#include "linalg/step_interpolation.h"

#include <math.h>

#include "context/messages.h"

// Accepts a candidate inside [0.01*d, 0.9*d]; anything else (NaN included) gives half the step.
static double safeguardStep(double alpha, double d) {
  if (alpha > 0.0 && alpha >= 0.01 * d && alpha <= 0.9 * d) return alpha;
  return 0.5 * d;
}

double interpolateQuadraticStep(double g0, double f0, double f1, double d) {
  double den = 2.0 * (f1 - f0 - g0 * d);
  if (den <= 0.0) return 0.5 * d;
  return safeguardStep(-g0 * d * d / den, d);
}

double interpolateCubicStep(double g0, double f0, double f1, double d1, double f2, double d2) {
  double r1 = f1 - f0 - d1 * g0;
  double r2 = f2 - f0 - d2 * g0;
  double d1sq = d1 * d1, d2sq = d2 * d2;
  double den = (d1 - d2) * d1sq * d2sq;
  double alpha = 0.0;
  if (den != 0.0) {
    double a = (d2sq * r1 - d1sq * r2) / den;
    double b = (d1sq * d1 * r2 - d2sq * d2 * r1) / den;
    double disc = b * b - 3.0 * a * g0;
    if (disc >= 0.0) {
      if (a != 0.0) {
        alpha = (sqrt(disc) - b) / (3.0 * a);
      } else if (b > 0.0) {
        // No cubic term: the model is the quadratic f0 + g0*t + b*t², minimised at -g0/(2b).
        alpha = -g0 / (2.0 * b);
      }
    }
  }
  return safeguardStep(alpha, d1);
}

void printVector(QBX_context *ctx, const double *x, int n) {
  printMessage(ctx, "v=\n");
  for (int i = 0; i < n; ++i) printMessage(ctx, "%1.6f\n", x[i]);
}
