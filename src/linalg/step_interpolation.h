// Safeguarded trial steps for backtracking line searches, and a debug printer of vectors.
#pragma once

#include "context/context.h"

// Minimiser of the cubic through the merit values at 0 (value f0, slope g0), d1 (f1) and
// d2 (f2); the result lies in [0.01*d1, 0.9*d1], else it is 0.5*d1.
double interpolateCubicStep(double g0, double f0, double f1, double d1, double f2, double d2);
// Minimiser of the quadratic through f0, g0 and the value f1 at d, safeguarded the same way.
double interpolateQuadraticStep(double g0, double f0, double f1, double d);

// Prints "v=" and then each entry on its own line through the context's message routine.
void printVector(QBX_context *ctx, const double *x, int n);
