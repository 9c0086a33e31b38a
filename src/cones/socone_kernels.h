// Jordan-algebra kernels of the second-order cone, applied cone by cone to cone vectors (one
// contiguous block per cone, head first, laid out by coneStart/coneSize). For blocks v, u:
// det(v) = v0^2 - |vbar|^2, v o u = (v.u, u0 vbar + v0 ubar), v^-1 = (v0, -vbar)/det(v),
// P(v) u = 2 (v.u) v - det(v) (u0, -ubar). No kernel tests that its input lies in the cone:
// a block outside gives NaN or infinite values that the callers' step rules keep away.
//
// The per-cone loops run in an OpenMP team of coneThreads when coneParallel is set (the math
// library is held at coneMklThreads threads around each such loop); each iteration writes only
// its own cone's block. Scratch vectors are made before a loop and released before returning.
#pragma once

#include "context/context.h"

// From s = xCone and z = lambdaCone: coneSqrtX = s^(1/2), the Nesterov-Todd scaling point
// coneW = w = P(s^(1/2)) (P(s^(1/2)) z)^(-1/2) (so that P(w) z = s), coneDetW = det(w) and
// coneSqrtW = w^(1/2). Nothing when there are no cones.
void SOConeScalingPoint(QBX_context *kc);
// out = x^(1/2), or x^(-1/2) when inverse is nonzero (spectral decomposition).
void SOConeSqrt(QBX_context *kc, const double *x, double *out, int inverse);
// out = P(x) v.
void SOConeQuadXv(QBX_context *kc, const double *x, const double *v, double *out);
// y = P(w) x (the names follow the solver's convention: "P2Inv" applies P(w)).
void SOConeMultiplyToP2Inv(QBX_context *kc, const double *x, double *y);
// y = P(w^-1) x.
void SOConeMultiplyToP2(QBX_context *kc, const double *x, double *y);
// y = P(w^(1/2)) x.
void SOConeMultiplyToPInv(QBX_context *kc, const double *x, double *y);
// y = P(w^(-1/2)) x.
void SOConeMultiplyToP(QBX_context *kc, const double *x, double *y);
// det[c] = det of cone c of x (one value per cone).
void SOConeDet(QBX_context *kc, const double *x, double *det);
// out = x o y.
void SOConeProduct(QBX_context *kc, const double *x, const double *y, double *out);
// out = x^-1.
void SOConeInv(QBX_context *kc, const double *x, double *out);
// In place: a cone whose head is negative or whose determinant is negative gets the head
// |vbar| (on the boundary, det 0); other cones are left alone.
void SOConeSetInfeasibleToZero(QBX_context *kc, double *v);
// In place: a cone with det(v) < margin^2, or with a head v0 <= 0 (the negative cone), gets the
// head sqrt(margin^2 - det + v0^2), so that det(v) = margin^2; other cones are left alone.
void SOConeShiftByMargin(QBX_context *kc, double *v, double margin);
// In place: a cone whose smaller eigenvalue v0 - |vbar| is below margin gets the head
// |vbar| + margin, so that the block lies at least margin inside its cone along every direction
// (det(v) >= margin^2 alone leaves v0 - |vbar| at margin^2 / (v0 + |vbar|) for a long body);
// other cones are left alone.
void SOConeLiftToMargin(QBX_context *kc, double *v, double margin);
// error = max(error, max over cones of max(|s.z|, min(|body| / s0, max(1, optScale) s0),
// SOConeHeadGapError)) with s = xCone, z the cone block of the multiplier vector lambda (full
// dual layout) and body the body z0 sbar + s0 zbar of s o z: the complementarity and the error
// the multiplier makes in the stationarity of the host's norm row, whose gradient is taken at
// sbar / |sbar| (the apex aside). A cone whose body map is a scaled selection of the variables
// takes other cones' misfits in those variables into its multiplier's body as far as
// z0 - |zbar| allows (at its apex the row's gradient can be any vector of length up to z0); such
// a misfit then counts as that cone's distance to its apex, max(1, optScale) s0, where that is
// smaller. Nothing without cones.
void updateSOConeCompErr(QBX_context *kc, const double *lambda, double *error);
// |z0 sbar + s0 zbar|^2, the squared norm of the body of s o z for one cone block of k entries.
double SOConeProductBodySq(int k, const double *s, const double *z);
// The error that the direction of a cone's multiplier puts into the host's stationarity of its
// norm row, from the body norm |z0 sbar + s0 zbar| and the head s0: |body| / s0, giving way at
// the apex (s0 -> 0, where the row has no gradient) to the distance to the apex in gradient
// units, scale s0; |body| itself when s0 <= 0.
double SOConeAlignmentError(double s0, double body, double scale);
// The error that a cone's slack head above the norm of its body puts into the host's
// stationarity of its norm row: with s inside its cone (s0 > |sbar|) the internal conditions
// hold with zbar = -z0 sbar / s0, while the host's gradient of the norm has the length 1, not
// |sbar| / s0: |z0| (s0 - |sbar|) / s0, giving way at the apex (|sbar| -> 0, where the row has
// no gradient) to the distance to the apex in gradient units, scale |sbar|; 0 when s0 <= 0.
double SOConeHeadGapError(double s0, double bodyNorm, double z0, double scale);
// error = max(error, max over cones of max(|s.z - target|, min(|body|, |body| / s0,
// max(1, optScale) s0))), the distance of s o z from target e with its body in the units of
// updateSOConeCompErr (never above |body|), with s and z the cone blocks of the primal vector x
// and the multiplier vector lambda (full layouts) and body as above. Nothing without cones.
void maxSOConeCompDeviation(QBX_context *kc, const double *lambda, const double *x, double *error, double target);

// Cone-block offsets within the barrier's full primal and dual vectors.
int64_t primalConeOffset(const QBX_context *kc);
int64_t dualConeOffset(const QBX_context *kc);
