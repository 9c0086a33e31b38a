// Recognising an unbounded LP, QP or SOCP from its barrier iterate.
#pragma once

struct QBX_context;

// True when the run is on an LP, a QP or a problem identified as an SOCP, has met a feasible
// point whose feasibility the arithmetic resolves (roundingResolvesFeasibility), and its iterate
// lies far out (largest entry 1e10 or more) in a direction d = x / |x| that, within a relative
// 1e-6, leaves every finite bound and linear row on its side, maps into every cone and lowers the
// objective; on a QP the objective must moreover have no positive curvature along d (dᵀHd <= 0
// up to 1e-12 of its terms). On an LP or SOCP whose iterate is nearer in, d must meet the bound,
// row and cone conditions up to a relative 1e-12 (the rounding of their sums); the objective
// must still fall by the relative 1e-6. A convex problem with a feasible point and such a ray is
// unbounded, and so is a QP, convex or not, whose objective falls along a ray without curving
// up; the barrier otherwise meets them only as a stall at a huge point, whose rounding-sized
// residuals then read as infeasibility, or as a limit. On an LP whose d misses the rounding
// tolerance only by the iterate's finite part (variables within their bounds, rows' right sides,
// over |x|), the direction that the entries free to grow along a ray keep once projected onto
// the null space of the rows the ray must leave as they are counts when it passes the same
// tests with the rounding tolerance.
bool iterateOnImprovingRay(QBX_context *kc);

// The tests of iterateOnImprovingRay on the iterate's direction alone, whether or not the run has
// met a feasible point: such a ray proves that the problem has no optimum (it is unbounded or
// infeasible).
bool iterateAlongImprovingRay(QBX_context *kc);

// The same finding for an LP's iterate that lies far out (largest entry 1e6 or more) but short
// of the size where its finite part no longer shows in its direction: true when the direction
// that the finite part's removal leaves (as iterateOnImprovingRay takes it out) passes the tests
// with the rounding tolerance, whether or not the run has met a feasible point.
bool iterateNearImprovingRay(QBX_context *kc);

// The unbounded code a stop of the run takes, or 0: -300 when iterateOnImprovingRay holds. On a
// problem identified as an SOCP also when the iterate, or a feasible iterate (the host's test)
// met before, lies along an improving ray (iterateAlongImprovingRay; the run keeps that finding
// as coneRayMet): -300 once the run has met a feasible point the rounding resolves, else -301
// (unbounded or infeasible), as the ray shows that the SOCP has no finite optimum but not that
// it has a feasible point. Out where the rounding of the cones' and rows' sums decides their
// feasibility, an SOCP's iterates drift off the ray by more than the tests allow (a cone's
// residual 1e15 at an iterate of size 1e19) or never resolve an equality row (its sum 0 against
// 2.26 at 1e20), and the stop would otherwise read as "infeasible" or as a limit.
int improvingRayCode(QBX_context *kc);

// True when the run is on an LP and the direction of the step d (stepD) passes the tests of
// iterateOnImprovingRay: a step that only runs along such a ray changes no row's residual
// beyond its rounding, so the infeasibility it leaves is where it was.
bool stepAlongImprovingRay(QBX_context *kc);

// True when the run is on an LP that has met no feasible point (as iterateOnImprovingRay counts
// them) and the full Newton step would carry the iterate where the rounding no longer resolves the
// feasibility tolerance (roundingResolvesFeasibility at x + step): along an improving ray
// (stepAlongImprovingRay, *alongRay set), or from an iterate where the rounding still resolves it
// along a recession direction (the bound, row and cone tests of iterateOnImprovingRay on the step's
// direction), whatever the objective does there. Out there the rows' rounding would hide the
// feasibility part of the step, and with it whether the LP has a feasible point. Along an improving
// ray the LP is unbounded or infeasible, and that decides which. Along a recession direction on
// which the objective rises (the step of a near-singular system along free variables whose columns
// cancel) the run would crawl out there until its infeasibility tests called the LP infeasible.
// work: scratch of mInternal entries (asked on every step until a feasible point is met).
bool stepRunsOffUnresolved(QBX_context *kc, double *work, bool *alongRay);

// True when the iterate's rows and bounds resolve the feasibility tolerance: the rounding of the
// sum of each row with a finite bound (machine epsilon times the sum of its terms |a_ij x_j|), and
// of each bound's slack row (epsilon times |x_j|), is at most the tolerance. Far out along a ray of
// an infeasible LP whose rows cancel there (x1 - x0 = 2 and x1 - x0 >= 2.5 at x of size 1e16), the
// residuals are rounding and can read as zero: such a point says nothing of whether the LP has a
// feasible point.
bool roundingResolvesFeasibility(QBX_context *kc);
