// Trust radius of the CG step after accepted and rejected steps, and the one-slot backup of the
// iterate that lets the watchdog return to the point a relaxed step was taken from.
#pragma once

#include <stdint.h>

struct QBX_context;

// Smallest radius an accepted Direct step leaves behind: a zero-length Direct step tells
// nothing about the radius a later CG step may use, and a zero radius would stall that step.
#define QB_BAR_TRUST_RADIUS_FLOOR 1.4901161193847656e-08 /* sqrt(DBL_EPSILON) */

// After an accepted step with scaled step norm stepNorm and reduction ratio *ratio: twice the
// step after a Direct step (never below the floor, keeping a larger current radius when the
// step was shorter than the floor), else 7x or 2x the step when the ratio is good.
void enlargeTrustRadius(QBX_context *kc, const double *ratio, double *trustRadius, const int32_t *directStepAccepted,
                        double stepNorm);
// After a rejected CG step (stepKind 1 or 3): half of min(radiusStart, stepNorm), halved again
// for every rejection beyond the sixth in a row. Direct steps leave the radius alone.
void shrinkTrustRadius(QBX_context *kc, double *trustRadius, int32_t stepKind, int32_t rejectCount, double radiusStart,
                       double stepNorm);

// Saves the iterate into the backup slot when the rules allow it (nonlinear constraints, an
// accepted Direct step, at least 5 steps since the last backup, fewer than 10 backups in the
// run, past the first iteration): 1 when saved, else 0.
int saveIterateBackup(QBX_context *kc);
// Copies the backup back into the iterate.
void restoreIterateBackup(QBX_context *kc);
