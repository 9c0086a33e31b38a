// Solving a node's subproblem in its child context and keeping the results in the node: the
// parent-sized results of the child solve, the stored relaxed solution (with the child's warm
// start statuses, the start of the node's children), the stored integer point of the hybrid
// Quesada-Grossman loop, and the node's relaxation bound with its propagation toward the root.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "minlp/minlp_node.h"

struct MINLP_run;

// Solves the child problem that a node-model construction built for node. x receives the first
// n entries of the child's x; lambda (or null) m constraint multipliers then n bound multipliers;
// c (or null) the m constraint values (lambda and c of an NLP subproblem only: an outer-
// approximation LP leaves them untouched). Returns the child solve's code unchanged (never stops
// the parent). The outputs after c may each be null.
int NODEsolveRelaxation(MINLP_node *node, double *x, double *lambda, int evalStatus, double *obj, double *c,
                        void *hostUserParams, int *lpIters, double *absFeasError, double *relFeasError,
                        double *absOptError, double *relOptError, float *evalTime);

// Whether an infeasible code (-299 to -200) of the node's last solve proves the node infeasible.
// Not when the child's LP back end found the LP dual infeasible with both simplex methods: a
// ray of improvement seen from an infeasible point makes the LP unbounded if it is feasible, and
// proves nothing about its feasibility (the active-set methods still answer -200 for node
// subproblems then). 1 in every other case.
int NODEinfeasibilityProven(const MINLP_node *node, int rc);

// 1 when the bounds of the node's subproblem hold both variables of one of its complementarity
// pairs above 0: no point of the node satisfies the pair, whatever its solve answered. Such a
// solve stops in its bound check before it has a point, so its feasibility error (0) measures
// nothing. 0 otherwise (also before the node has a subproblem).
int NODEboundsBreakComplementarity(const MINLP_node *node);

// Stores the relaxed solution x (the parent's n entries) with its objective and the child's
// variable and constraint statuses (the parent's n and m). Memory from the parent's allocators.
void NODEstoreSolution(const double *x, MINLP_node *node, double obj);
// 1 and a copy of the stored x (storedN entries), or 0 when none is stored.
int NODEgetStoredX(const MINLP_node *node, double *x);
double NODEgetStoredObj(const MINLP_node *node);

// Stores a copy of the parent's n-vector point as the node's integer point.
void NODEstoreIntPoint(const double *point, QBX_context *parent, MINLP_node *node);
// 1 when the stored integer point equals point exactly on every integer and binary variable
// (a NaN never matches), 0 otherwise or when none is stored.
int NODEsameIntPoint(const double *point, const QBX_context *parent, const MINLP_node *node);

// The bound made known, and the worst bound of the node's sense made known.
void NODEsetBound(MINLP_node *node, double value);
void NODEsetWorstBound(MINLP_node *node);

// A feasible point x (objective f) of the model in the node's region (NODEholdsPoint over rootLo,
// rootUp; n entries) is a point of the node's problem and of every ancestor's, so none of their
// optima lies beyond f. Every known bound on the path to the root that lies beyond f
// becomes f; a node solve stopped short of its optimum reports such a bound. Returns 1 when the
// root's bound changed.
int NODEboundByFeasiblePoint(MINLP_node *node, const double *rootLo, const double *rootUp, const double *x, int n,
                             double f);

// Moves an improved bound from the node toward the root: each ancestor's bound becomes the
// weakest bound over all of its children (live ones, and the recorded bounds of retired ones; a
// child slot that never held a child does not count) when that improves it. Returns 1 when the
// root was updated, 0 when the propagation stopped earlier. run may be null.
int NODEpropagateBound(MINLP_run *run, MINLP_node *node);
