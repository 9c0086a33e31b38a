// Recognising an unbounded LP or SOCP from its barrier iterate.
#pragma once

struct QBX_context;

// True when the run is on an LP or on a problem identified as an SOCP, has met a feasible
// point, and its iterate lies far out (largest entry 1e10 or more) in a direction d = x / |x|
// that, within a relative 1e-6, leaves every finite bound and linear row on its side, maps
// into every cone and lowers the objective. A convex problem with a feasible point and such a
// ray is unbounded; the barrier otherwise meets it only as a stall at a huge point, whose
// rounding-sized residuals then read as infeasibility, or as a limit.
bool iterateOnImprovingRay(QBX_context *kc);
