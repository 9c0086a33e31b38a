// The recession cone of a QP searched for an improving ray by an LP. A QP with a feasible point
// is unbounded below when some direction d keeps every bound and row on its side (d_j >= 0 at a
// lower bound, d_j <= 0 at an upper one, J d = 0 on the equalities, J d >= 0 on the
// inequalities), has no curvature (H d = 0) and lowers the objective (g'd < 0; with H d = 0 the
// slope is the same at every point). The run's steps show such a direction only when they follow
// it without also moving along bounded directions; the LP asks for it directly:
//
//   minimise g'd  subject to  H d = 0, J_E d = 0, J_I d >= 0, the bound signs, -1 <= d_j <= 1.
#pragma once

struct QBX_context;

// Solves the LP above at the state's point with the internal Hessian and Jacobian (Clp, in a
// model of its own). Returns the direction (n entries, held in the state until the next call)
// when the LP is optimal with a negative objective, else null (no such direction, an LP that
// did not finish, or a Hessian without its index lists). Memory exhaustion, in the context's
// allocators or inside Clp, leaves through the jump point with -503.
const double *qpRecessionRayLP(QBX_context *ctx);
