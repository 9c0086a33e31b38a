// Multipliers of the cone constraints (L2-norm constraints and quadratic rows solved as cones)
// as the host's problem has them.
//
// Inside the barrier such a constraint ||A x + b|| + a'x <= u carries no multiplier of its own:
// natively it is the cone entry block s = (u - a'x, A x + b) with the dual block z, and when
// rewritten it is the quadratic row |ybar|^2 - y0^2 <= 0 on auxiliaries linked to the same
// affine map (y0 = u - a'x, ybar = A x + b). In both forms the x-part of the Lagrangian
// gradient is a·h - A^T zbar with h the multiplier of the head entry (the cone's z0, or the
// multiplier of the linking row of y0), and at a solution zbar = -h w/||w|| (w = A x + b), so
// h·(a + A^T w/||w||) is the derivative of the constraint times h: the head multiplier is the
// multiplier of the constraint itself. It is >= 0 and 0 when the constraint is inactive; at
// the apex (w = 0) it still gives a subgradient, -zbar/h, of the norm.
//
// A quadratic row |vbar|^2 - v0^2 <= 0 solved as the cone (v0, vbar) gets z0 / (2 v0), v0 the
// cone's head at the iterate's variables: its derivative is 2 v0 times that of the cone form. That
// multiplier is the host's only; the quadratic terms of such a row carry no weight in the
// Hessian while the cone is native (the cone kernels hold its curvature), which the evaluation
// of the Hessian sees from the cone data.
#pragma once

struct QBX_context;

// Writes the head multiplier of every L2-norm cone (native, origin 3) and of every rewritten
// constraint, and z0 / (2 v0) of every cone from a quadratic row (origins 0 to 2), divided by
// weight, into internalMult[its internal constraint], in the internal problem's scale (the maps
// carry the constraint's scale factor, its root for a quadratic row, so the multiplier is that of
// the scaled row, as the row multipliers of the mapping back expect). coneDuals: the multipliers of the cone rows and then of the linking
// rows of the rewrite, in barrier row order (the barrier dual vector from its first cone row,
// or the block a reported candidate carries behind its internal multipliers). The other
// entries are left alone; nothing happens without such cones.
void mapSOConeRowMultipliers(QBX_context *kc, const double *coneDuals, double weight, double *internalMult);
