/*
 * Looks for integer feasible points by an iterative search, a dive, or rounding at a node.
 * HEURstep and ROUNDrun are state machines whose step field lasts between calls. HEURstep rounds
 * its current point and tests it; a point that violates the constraints leads to a reformulated
 * subproblem, whose solution is rounded next, and a good one to a solve with the integers fixed.
 * ROUNDrun makes a single pass of evaluating, rounding, testing and perhaps repairing, and needs
 * ROUNDsavePoint first. HEURdive hands the node to a nested search supplied by the caller and
 * copies the result out on success.
 */
#include "minlp/heuristics.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "eval/eval_drivers.h"
#include "linalg/optimality_measures.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_subproblem.h"
#include "minlp/node_model.h"
#include "minlp/node_solve.h"
#include "minlp/protected_build.h"

namespace {

// Without a type array every variable counts as continuous, and the rounding routines then leave
// the point as it is.
bool isIntegerVar(const QBX_context *ctx, int j) {
  return ctx->xTypes != nullptr && (ctx->xTypes[j] == 1 || ctx->xTypes[j] == 2);
}

// Clamps the integer v of integer variable j into the integers of its bounds: a bound beyond
// 1e9 is not rounded inward when the model is checked, and a clamp to it would give the
// variable a value that is not integral.
double clampToIntegerBounds(const QBX_context *ctx, int j, double v) {
  // An upper bound of 2.5 turns 3 into 2, not 2.5.
  if (ctx->xLoBnds != nullptr && v < ctx->xLoBnds[j]) v = ceil(ctx->xLoBnds[j]);
  if (ctx->xUpBnds != nullptr && v > ctx->xUpBnds[j]) v = floor(ctx->xUpBnds[j]);
  return v;
}

// Nearer of floor and ceiling, the floor on ties.
double nearerInteger(double v) {
  // 2.5 gives 2 and -2.5 gives -3; a value that is already integral is its own floor and ceiling
  // and comes back unchanged.
  const double f = floor(v), u = ceil(v);
  return (v - f <= u - v) ? f : u;
}

// The value a perturbation gives variable j at rounded value r: one step up or down, away from
// a bound it would cross, else toward the current point's side.
double flipValue(const QBX_context *ctx, int j, double r, double current) {
  const double lo = ctx->xLoBnds != nullptr ? ctx->xLoBnds[j] : -DBL_MAX;
  const double up = ctx->xUpBnds != nullptr ? ctx->xUpBnds[j] : DBL_MAX;
  // A binary always takes one of the two bound cases: 0 becomes 1 and 1 becomes 0. A general
  // integer at 3 in [0, 10] goes to 4 when the current value is 3.4 and to 2 when it is 2.8.
  if (r - 1.0 < lo) return r + 1.0;
  if (r + 1.0 > up) return r - 1.0;
  return current >= r ? r + 1.0 : r - 1.0;
}

// Null pointers and a copy onto itself are skipped, so callers can pass optional arrays without
// testing them first.
void copyN(double *to, const double *from, int n) {
  if (to != nullptr && from != nullptr && to != from && n > 0) memcpy(to, from, static_cast<size_t>(n) * sizeof(double));
}

// For a point that was only evaluated, not solved for: its violation is known, but nothing was
// measured about optimality, so both optimality errors are set to DBL_MAX. Each output may be
// null.
void setPointErrors(double viol, double *absFeasErr, double *relFeasErr, double *absOptErr, double *relOptErr) {
  if (absFeasErr != nullptr) *absFeasErr = viol;
  if (relFeasErr != nullptr) *relFeasErr = 0.0;
  if (absOptErr != nullptr) *absOptErr = DBL_MAX;
  if (relOptErr != nullptr) *relOptErr = DBL_MAX;
}

// The node solve of the run, or -600 with its "ERROR: " line.
int solveNode(MINLP_run *run, MINLP_node *node, double *x, double *lambda, int evalStatus, double *obj, double *c,
              void *userParams, double *absFeasErr, double *relFeasErr, double *absOptErr, double *relOptErr,
              float *evalTime) {
  if (run->nodeOps.solveRelaxation == nullptr) return MINLPmissingStep(run->context, "The node subproblem solve");
  int iterations = 0;
  float seconds = 0.0f;
  const int rc = run->nodeOps.solveRelaxation(node, x, lambda, evalStatus, obj, c, userParams, &iterations,
                                              absFeasErr, relFeasErr, absOptErr, relOptErr, &seconds);
  if (evalTime != nullptr) *evalTime = seconds;
  // Each solve that ran is recorded, whatever its code; only the missing-solver return above skips
  // this. obj is read here, so it must not be null, which is why the callers put a local in its
  // place.
  MINLPrecordSolve(rc, run, node, iterations, *obj, seconds);
  return rc;
}

// Covers the variable bounds as well as the constraints; c must hold the constraint values at this
// same x.
double maxViolation(QBX_context *ctx, const double *x, const double *c) {
  return computeInfeasMax(ctx, ctx->numVars, ctx->numCons, x, ctx->xLoBnds, ctx->xUpBnds, c, ctx->cLoBnds,
                          ctx->cUpBnds, nullptr, nullptr);
}

// Serves both HEURfree and a construction that failed part way. withPools must be the value the
// node was initialised with, since it is passed on to NODEfree.
void releaseHeuristic(MINLP_heuristic *h, int withPools) {
  if (h == nullptr) return;
  NODEfree(h->node, 1, withPools);
  freeDoubleArray(&h->current);
  for (int k = 0; k < HEUR_RING_SIZE; ++k) freeDoubleArray(&h->rounded[k]);
  freeDoubleArray(&h->conValues);
  freeDoubleArray(&h->scores);
  freeIntArray(&h->order);
  freeDoubleArray(&h->intValues);
  freeRecord(&h);
}

void releaseRounding(MINLP_rounding *r) {
  if (r == nullptr) return;
  freeDoubleArray(&r->savedX);
  freeDoubleArray(&r->scores);
  freeDoubleArray(&r->rowNorms);
  freeDoubleArray(&r->intValues);
  freeRecord(&r);
}

}  // namespace

// ---- the iterative heuristic ----------------------------------------------------------------

void HEURroundPoint(const QBX_context *ctx, const double *point, double *out) {
  for (int j = 0; j < ctx->numVars; ++j) {
    if (!isIntegerVar(ctx, j)) {
      out[j] = point[j];
      continue;
    }
    double k;
    // A value within the integer tolerance takes the integer found for it, and any other goes to
    // the nearer one. Clamping comes last, because rounding can step over a bound that is not
    // integral.
    const double v = nearestIntegralValue(&k, ctx->mip_integer_tol, point[j]) ? k : nearerInteger(point[j]);
    out[j] = clampToIntegerBounds(ctx, j, v);
  }
}

MINLP_heuristic *HEURcreate(QBX_context *ctx, int debugOutput, FILE *debugFile, int outLevel, int objGoal,
                            int subOutputMode, int isLinearModel, int numIntVars, int numBinVars, int withPools) {
  const uint64_t n = static_cast<uint64_t>(ctx->numVars > 0 ? ctx->numVars : 0);
  // The rounded point's evaluation writes one value per evaluated row: the residuals of a
  // least-squares model (which has no constraints), else the constraints.
  const int rows = evalRowCount(ctx);
  const uint64_t m = static_cast<uint64_t>(rows > 0 ? rows : 0);
  return buildReleasingOnFailure<MINLP_heuristic>(
      ctx,
      [&](MINLP_heuristic **slot) {
        allocRecord(ctx, slot);
        MINLP_heuristic *h = *slot;
        h->context = ctx;
        h->step = HEUR_STEP_NEW;
        // HEURstep advances the index before use, so -1 makes the first rounded point land in ring
        // slot 0. It also tells HEURperturb that nothing has been rounded yet.
        h->roundedIndex = -1;
        h->ringSize = HEUR_RING_SIZE;
        h->numIntVars = numIntVars;
        h->numBinVars = numBinVars;
        h->outLevel = outLevel;
        h->debugOutput = debugOutput;
        h->debugFile = debugFile;
        h->objGoal = objGoal;
        h->subOutputMode = subOutputMode;
        h->withPools = withPools;
        allocDoubleArray(ctx, &h->current, n);
        if (m > 0) allocDoubleArray(ctx, &h->conValues, m);
        allocDoubleArray(ctx, &h->scores, n);
        allocIntArray(ctx, &h->order, n);
        allocDoubleArray(ctx, &h->intValues, n);
        h->node = NODEcreate(ctx, -1, debugOutput, debugFile, isLinearModel);
        NODEinit(ctx, h->node, nullptr, objGoal, subOutputMode, withPools);
      },
      [withPools](MINLP_heuristic *h) { releaseHeuristic(h, withPools); });
}

void HEURfree(MINLP_heuristic *heur, int withPools) { releaseHeuristic(heur, withPools); }

MINLP_node *HEURgetNode(const MINLP_heuristic *heur) { return heur != nullptr ? heur->node : nullptr; }

int HEURgetIterations(const MINLP_heuristic *heur) { return heur != nullptr ? heur->iterations : 0; }

// Changes one integer variable of the latest rounded point, in place, and returns its index, or -1
// when there is none to change. Each variable is scored by how far its changed value lies from the
// current point, and the variables are tried in the sorted order of these scores. *position says
// where in that order to begin and is moved past the place used, so repeated calls in one round
// work down the order.
int HEURperturb(MINLP_heuristic *heur, int *position) {
  QBX_context *ctx = heur->context;
  const int n = ctx->numVars;
  if (heur->roundedIndex < 0 || n <= 0) return -1;
  double *r = heur->rounded[heur->roundedIndex];
  const double *cur = heur->current;
  for (int j = 0; j < n; ++j) {
    // With a current value of 0.6 rounded to 1, the change gives 0 and scores 0.6; a value of 0.9
    // rounded to 1 scores 0.9. Scores are recomputed on each call, because an earlier change
    // alters r.
    heur->scores[j] = fabs(cur[j] - flipValue(ctx, j, r[j], cur[j]));
    heur->order[j] = j;
  }
  quickSortDoubleIdx(heur->scores, heur->order, 0, n - 1);
  for (int p = *position; p < n; ++p) {
    const int j = heur->order[p];
    // Continuous variables are sorted along with the rest and passed over here.
    if (!isIntegerVar(ctx, j)) continue;
    r[j] = flipValue(ctx, j, r[j], cur[j]);
    *position = p + 1;
    return j;
  }
  *position = n;
  return -1;
}

namespace {

// Continuous variables are ignored, so two points that differ only in those count as the same
// rounding.
bool sameIntegerValues(const QBX_context *ctx, const double *a, const double *b) {
  for (int j = 0; j < ctx->numVars; ++j) {
    if (!isIntegerVar(ctx, j)) continue;
    if (!approxEqual(a[j], b[j], 0x1p-52) && !(a[j] == b[j])) return false;
  }
  return true;
}

// The integrality measure of the latest reformulated subproblem at x.
double integralityMeasure(const MINLP_heuristic *h, const double *x, double obj) {
  // The pump's objective is itself the distance from the rounded target, so its size serves
  // directly. After an MPEC subproblem the measure is the largest distance of a binary from 0 or
  // 1: values 0.9 and 0.3 give 0.3. General integers need no term there, as that subproblem is set
  // up only when the model has none.
  if (h->lastSubWasPump) return fabs(obj);
  const QBX_context *ctx = h->context;
  double d = 0.0;
  for (int j = 0; j < ctx->numVars; ++j) {
    if (ctx->xTypes == nullptr || ctx->xTypes[j] != 2) continue;
    const double v = fmin(fabs(x[j]), fabs(1.0 - x[j]));
    if (v > d) d = v;
  }
  return d;
}

}  // namespace

// Runs the state machine until it has something to report: 0 for a point in x with its objective
// and errors, -1 when this attempt gave none and the caller may call again, -2 when the search has
// ended. Once the step is HEUR_STEP_DONE, further calls do nothing and return -1. A null node
// means the heuristic's own node.
int HEURstep(MINLP_heuristic *heur, MINLP_run *run, MINLP_node *node, MINLP_lincons *rows, double *x,
             double *lambda, int evalStatus, double *obj, double *c, void *userParams, double *absFeasErr,
             double *relFeasErr, double *absOptErr, double *relOptErr, float *evalTime) {
  QBX_context *ctx = heur->context;
  const int n = ctx->numVars;
  if (node == nullptr) node = heur->node;
  // The steps below write through obj and read absFeasErr back for their output lines, so null
  // arguments get local storage.
  double localObj = 0.0;
  if (obj == nullptr) obj = &localObj;
  double localAbsFeas = 0.0;
  if (absFeasErr == nullptr) absFeasErr = &localAbsFeas;
  for (;;) {
    switch (heur->step) {
      case HEUR_STEP_NEW:
        // The caller's x is read as a starting point only here; later rounds start from
        // heur->current, which the subproblem solves update.
        copyN(heur->current, x, n);
        printMessage(ctx, "Quembra searching for integer feasible point using heuristic\n");
        heur->step = HEUR_STEP_ROUND;
        break;
      case HEUR_STEP_ROUND: {
        // The ring wraps, so once it is full the oldest rounded point is overwritten and no longer
        // takes part in the comparison for repeats.
        const int idx = (heur->roundedIndex + 1) % HEUR_RING_SIZE;
        heur->roundedIndex = idx;
        heur->iterations++;
        if (heur->rounded[idx] == nullptr) allocDoubleArray(ctx, &heur->rounded[idx], static_cast<uint64_t>(n));
        double *r = heur->rounded[idx];
        HEURroundPoint(ctx, heur->current, r);
        // A rounding that repeats the integer values of one still in the ring would lead to the
        // same subproblem again, so one variable is changed for each match. position is shared by
        // the matches of this round, so a second change starts further down the order.
        if (heur->iterations > 1) {
          int position = 0;
          for (int k = 0; k < HEUR_RING_SIZE; ++k) {
            if (k == idx || heur->rounded[k] == nullptr) continue;
            if (sameIntegerValues(ctx, r, heur->rounded[k])) HEURperturb(heur, &position);
          }
        }
        copyN(x, r, n);
        heur->step = HEUR_STEP_TEST;
        const int rc = callbackForFC(ctx, 1, x, nullptr, &heur->objValue, heur->conValues, nullptr, nullptr, nullptr,
                                     nullptr, userParams);
        if (rc < 0) {
          heur->step = HEUR_STEP_DONE;
          return -2;
        }
        break;
      }
      case HEUR_STEP_TEST: {
        const double viol = maxViolation(ctx, x, heur->conValues);
        if (heur->debugOutput == 1 && heur->debugFile != nullptr)
          fprintf(heur->debugFile, "Rounding heuristic solution computed a point where\n  f(x) = %24.16e, |c| = %16.8e\n",
                  heur->objValue, viol);
        // The rounded point is good enough as it stands. Its errors and values are reported now,
        // and the solve with fixed integers then works on the continuous variables from there.
        if (viol <= 1e-4) {
          setPointErrors(viol, absFeasErr, relFeasErr, absOptErr, relOptErr);
          *obj = heur->objValue;
          if (c != nullptr) copyN(c, heur->conValues, ctx->numCons);
          NODEfreeSubproblem(node);
          heur->step = HEUR_STEP_SETUP_FIXED;
        } else {
          heur->step = HEUR_STEP_SETUP_SUB;
        }
        break;
      }
      case HEUR_STEP_SETUP_SUB: {
        // The pump only measures the distance of general integer variables from the target; a
        // model without them gets the same projection at every iteration (objective 0), and its
        // point has already been rounded. Round and test the next perturbation instead.
        if (ctx->mip_heuristic_feaspump == 1 && heur->targetFreePumpSolved) {
          // Going back to rounding changes the outcome, because the new rounding matches an
          // earlier one in the ring and is perturbed before it is tested.
          heur->step = HEUR_STEP_ROUND;
          return -1;
        }
        // A nonzero answer refuses the solve and ends the search, not just this attempt.
        if (MINLPcountSolve(run, "Heuristic Subproblem") != 0) {
          heur->step = HEUR_STEP_DONE;
          return -2;
        }
        int rc = 0;
        // The pump has precedence over the MPEC form, which needs a model whose integer variables
        // are all binary. If neither applies, rc stays 0 and the search ends below.
        if (ctx->mip_heuristic_feaspump == 1) {
          heur->lastSubWasPump = 1;
          rc = NODEinitFeasPump(ctx, rows, run->rootLo, run->rootUp, heur->current, heur->rounded[heur->roundedIndex],
                                node, run->childOps);
        } else if (ctx->mip_heuristic_mpec == 1 && heur->numIntVars == 0 && heur->numBinVars > 0) {
          heur->lastSubWasPump = 0;
          rc = NODEinitMPEC(ctx, rows, run->rootLo, run->rootUp, node, run->childOps);
        }
        if (rc != 1) {
          heur->step = HEUR_STEP_DONE;
          return -2;
        }
        heur->step = HEUR_STEP_SOLVE_SUB;
        break;
      }
      case HEUR_STEP_SOLVE_SUB: {
        const int rc = solveNode(run, node, x, lambda, evalStatus, obj, c, userParams, absFeasErr, relFeasErr,
                                 absOptErr, relOptErr, evalTime);
        // The code alone does not decide: the same value from a solver that is present goes on to
        // the range test below and costs only this iteration.
        if (rc == MINLP_RC_STEP_MISSING && run->nodeOps.solveRelaxation == nullptr) {
          NODEfreeSubproblem(node);
          heur->step = HEUR_STEP_DONE;
          return -2;
        }
        // Taken over even when the solve failed, so the next rounding starts from wherever it
        // stopped.
        copyN(heur->current, x, n);
        heur->iinf = MINLPcountIntInfeas(ctx, x);
        if (rc >= -199 && rc <= 0 && heur->lastSubWasPump && heur->numIntVars == 0) heur->targetFreePumpSolved = 1;
        // Codes from -199 to 0 count as solved; others drop the subproblem and return to rounding
        // on the next call.
        if (rc < -199 || rc > 0) {
          if (heur->outLevel > 0) printMessage(ctx, "   iter = %6d: Iinf = %6d, Infeasible\n", heur->iterations, heur->iinf);
          NODEfreeSubproblem(node);
          heur->step = HEUR_STEP_ROUND;
          return -1;
        }
        const double d = integralityMeasure(heur, x, *obj);
        if (d <= 1e-4) {
          // The solution is integral to within 1e-4, so its integers are made exact before they
          // are stored and fixed. heur->current keeps the unrounded values.
          HEURroundPoint(ctx, heur->current, x);
          NODEstoreSolution(x, node, *obj);
          NODEfreeSubproblem(node);
          heur->step = HEUR_STEP_SETUP_FIXED;
          break;
        }
        if (heur->outLevel > 0)
          printMessage(ctx, "   iter = %6d: Iinf = %6d, FeasError = %11.3e\n", heur->iterations, heur->iinf,
                       fmax(*absFeasErr, d));
        NODEfreeSubproblem(node);
        heur->step = HEUR_STEP_ROUND;
        return -1;
      }
      case HEUR_STEP_SETUP_FIXED: {
        if (MINLPcountSolve(run, "Heuristic Fixed Int") != 0) {
          heur->step = HEUR_STEP_DONE;
          return -2;
        }
        // Reads the integers to fix from x, which holds either the tested rounding or the rounded
        // subproblem solution, depending on the step that led here.
        MINLProundIntegers(ctx, x, heur->intValues);
        NODEsetKeepChildContext(node, 0);
        if (NODEinitAppFixedInt(ctx, rows, run->rootLo, run->rootUp, heur->intValues, node, run->childOps) != 1) {
          heur->step = HEUR_STEP_DONE;
          return -2;
        }
        heur->step = HEUR_STEP_SOLVE_FIXED;
        break;
      }
      case HEUR_STEP_SOLVE_FIXED: {
        const int rc = solveNode(run, node, x, lambda, evalStatus, obj, c, userParams, absFeasErr, relFeasErr,
                                 absOptErr, relOptErr, evalTime);
        // Freed before the code is examined, so each of the exits below leaves the node without a
        // subproblem.
        NODEfreeSubproblem(node);
        // From -500 down the failure is taken as one that another rounding would not cure, so the
        // search ends.
        if (rc <= -500 || (rc == MINLP_RC_STEP_MISSING && run->nodeOps.solveRelaxation == nullptr)) {
          heur->step = HEUR_STEP_DONE;
          return -2;
        }
        // No usable point for these integers. -400, -401 and -402 are let through as results: -401
        // goes on to the report below, while -450 goes back to rounding.
        if (rc >= -499 && rc <= -200 && rc != -400 && rc != -401 && rc != -402) {
          heur->step = HEUR_STEP_ROUND;
          return -1;
        }
        if (heur->outLevel > 0)
          printMessage(ctx, "*  iter = %6d: Iinf = %6d, FeasError = %11.3e, Obj = %11.3e\n", heur->iterations,
                       heur->iinf, *absFeasErr, *obj);
        // Both ways return 0 with the point. Without the terminate option the step goes back to
        // rounding, so a further call looks for another point.
        if (ctx->mip_heuristic_terminate == 1) {
          if (heur->iterations == 1)
            printMessage(ctx, "Quembra found integer feasible point in 1 heuristic iteration\n");
          else
            printMessage(ctx, "Quembra found integer feasible point in %d heuristic iterations\n", heur->iterations);
          heur->step = HEUR_STEP_DONE;
        } else {
          heur->step = HEUR_STEP_ROUND;
        }
        return 0;
      }
      // Reached in HEUR_STEP_DONE, where there is nothing left to run.
      default:
        return -1;
    }
  }
}

// ---- diving -------------------------------------------------------------------------------

int HEURdiveSucceeded(int rc) {
  // Accepts 0 and three bands of ten codes: -105 and -409 succeed, while -200 and -410 do not.
  return rc == 0 || (rc >= 100 && rc <= 109) || (rc <= -100 && rc >= -109) || (rc <= -400 && rc >= -409);
}

// Returns 1 when the dive found a point and 0 when it did not, or the missing-step code when no
// nested search was supplied. The caller's outputs are written only on success.
int HEURdive(QBX_context *ctx, MINLP_node *node, const HEURdiveOps *ops, double *x, double *lambda, double *obj,
             double *c, void *userParams, double *absFeasErr, double *relFeasErr, double *absOptErr,
             double *relOptErr, float *evalTime) {
  printMessage(ctx, "Quembra running diving heuristic\n");
  if (ops == nullptr || ops->solveDive == nullptr)
    return MINLPmissingStep(ctx, "The nested mixed-integer search of the diving heuristic");
  const int n = ctx->numVars, m = ctx->numCons;
  const uint64_t nn = static_cast<uint64_t>(n > 0 ? n : 0), mm = static_cast<uint64_t>(m > 0 ? m : 0);
  // Null at first, so that after a failed allocation the release below can tell which arrays were
  // made.
  double *guide = nullptr, *dx = nullptr, *dl = nullptr, *dc = nullptr;
  // The arrays are made in a protected call of their own, so that running out of memory
  // releases them before the failure travels on to the mixed-integer solve (-503).
  const int arc = runProtected(ctx, [&] {
    allocDoubleArray(ctx, &guide, nn);
    allocDoubleArray(ctx, &dx, nn);
    // One multiplier for each constraint and one for each variable, the same length as the copy
    // back into lambda.
    allocDoubleArray(ctx, &dl, mm + nn);
    if (mm > 0) allocDoubleArray(ctx, &dc, mm);
    return 0;
  });
  // The jump leaves this function, so the frees at its end would not be reached.
  if (arc != 0) {
    freeDoubleArray(&guide);
    freeDoubleArray(&dx);
    freeDoubleArray(&dl);
    freeDoubleArray(&dc);
    jumpBack(ctx, arc);
  }
  // The guide point: the node's relaxed solution.
  if (!NODEgetStoredX(node, guide)) copyN(guide, node->subX, n);
  // The search writes into local arrays, which keeps the caller's x, lambda and c unchanged if it
  // fails.
  HEURdiveResult result = {};
  result.obj = 0.0;
  result.x = dx;
  result.lambda = dl;
  result.c = dc;
  const int rc = ops->solveDive(ctx, node, guide, &result, userParams);
  int found = 0;
  if (HEURdiveSucceeded(rc)) {
    if (obj != nullptr) *obj = result.obj;
    if (absFeasErr != nullptr) *absFeasErr = result.absFeasErr;
    if (relFeasErr != nullptr) *relFeasErr = result.relFeasErr;
    if (absOptErr != nullptr) *absOptErr = result.absOptErr;
    if (relOptErr != nullptr) *relOptErr = result.relOptErr;
    if (evalTime != nullptr) *evalTime = result.evalTime;
    copyN(x, dx, n);
    // Multipliers and constraint values go back only for a node marked as an NLP subproblem; for
    // others the caller's arrays keep what they held.
    if (node->isNlpSubproblem == 1) {
      if (lambda != nullptr) copyN(lambda, dl, m + n);
      if (c != nullptr && dc != nullptr) copyN(c, dc, m);
    }
    found = 1;
  }
  freeDoubleArray(&guide);
  freeDoubleArray(&dx);
  freeDoubleArray(&dl);
  freeDoubleArray(&dc);
  return found;
}

// ---- rounding at nodes ---------------------------------------------------------------------

MINLP_rounding *ROUNDcreate(QBX_context *ctx, int debugOutput, FILE *debugFile) {
  const uint64_t n = static_cast<uint64_t>(ctx->numVars > 0 ? ctx->numVars : 0);
  const uint64_t m = static_cast<uint64_t>(ctx->numCons > 0 ? ctx->numCons : 0);
  return buildReleasingOnFailure<MINLP_rounding>(
      ctx,
      [&](MINLP_rounding **slot) {
        allocRecord(ctx, slot);
        MINLP_rounding *r = *slot;
        r->context = ctx;
        r->step = 5;  // nothing saved yet
        r->debugOutput = debugOutput;
        r->debugFile = debugFile;
        allocDoubleArray(ctx, &r->savedX, n);
        allocDoubleArray(ctx, &r->scores, n);
        if (m > 0) allocDoubleArray(ctx, &r->rowNorms, m);
        allocDoubleArray(ctx, &r->intValues, n);
      },
      releaseRounding);
}

void ROUNDfree(MINLP_rounding *r) { releaseRounding(r); }

// Arms ROUNDrun: a new record starts at step 5, where ROUNDrun returns -1, and each pass that runs
// to its end goes back there. Call this for each point that is to be rounded.
void ROUNDsavePoint(MINLP_rounding *r, const double *x) {
  copyN(r->savedX, x, r->context->numVars);
  r->iinf = MINLPcountIntInfeas(r->context, x);
  r->step = 0;
}

// ROUNDrun overwrites x with rounded or solved values; this puts the saved point back.
void ROUNDrestorePoint(const MINLP_rounding *r, double *x) { copyN(x, r->savedX, r->context->numVars); }

// Rounds the saved point using the constraints that are close to a bound. Each such row votes for
// the direction that moves it away from that bound, weighted by the variable's coefficient in the
// scaled row. c and jac must belong to the saved point, not to a rounded one.
void ROUNDcomputePoint(MINLP_rounding *r, const double *c, const double *jac, double *x) {
  QBX_context *ctx = r->context;
  const int n = ctx->numVars, m = ctx->numCons;
  MINLProundIntegers(ctx, r->savedX, r->intValues);
  for (int j = 0; j < n; ++j) r->scores[j] = 0.0;
  for (int i = 0; i < m; ++i) r->rowNorms[i] = 0.0;
  // Without a Jacobian no row votes, and the result is plain rounding to the nearer integer.
  const int64_t nnz = (jac != nullptr && ctx->jacIndexCons != nullptr) ? ctx->nnzJ : 0;
  for (int64_t k = 0; k < nnz; ++k) r->rowNorms[ctx->jacIndexCons[k]] += jac[k] * jac[k];
  for (int i = 0; i < m; ++i) r->rowNorms[i] = sqrt(r->rowNorms[i]);
  const double inf = ctx->bndrange;
  for (int64_t k = 0; k < nnz; ++k) {
    const int i = ctx->jacIndexCons[k], j = ctx->jacIndexVars[k];
    // Dividing by the row's norm keeps rows with large coefficients from outweighing the others; a
    // row of zeros is left unscaled to avoid dividing by zero.
    const double a = r->rowNorms[i] != 0.0 ? jac[k] / r->rowNorms[i] : jac[k];
    const double lo = ctx->cLoBnds[i], up = ctx->cUpBnds[i];
    // For x + y >= 2 at c = 2.01 the gap 0.01 is within 0.01 * 2, so both variables get 1 /
    // sqrt(2), about 0.71, toward rounding up. An upper bound subtracts instead, and an equality
    // row close to both its bounds adds and subtracts the same amount, leaving no vote.
    if (lo > -inf && c[i] - lo <= 0.01 * fmax(1.0, fabs(lo))) r->scores[j] += a;
    if (up < inf && up - c[i] <= 0.01 * fmax(1.0, fabs(up))) r->scores[j] -= a;
  }
  copyN(x, r->savedX, n);
  for (int j = 0; j < n; ++j) {
    if (!isIntegerVar(ctx, j)) continue;
    const double v = r->savedX[j];
    double t;
    // A value already taken as integral keeps its integer, whatever its score.
    if (r->intValues[j] != MINLP_NOT_INTEGRAL) {
      t = r->intValues[j];
    } else {
      const double near = nearerInteger(v);
      // So close to an integer the votes are not asked: 2.995 becomes 3 even with a negative
      // score. Farther away the sign decides, so 2.3 with a positive score becomes 3, and a score
      // of 0 falls back to the nearer integer.
      if (fabs(v - near) < 0.01)
        t = near;
      else if (r->scores[j] > 0.0)
        t = ceil(v);
      else if (r->scores[j] < 0.0)
        t = floor(v);
      else
        t = near;
    }
    x[j] = clampToIntegerBounds(ctx, j, t);
  }
}

// Returns 0 with a point in x, or -1 when the option is off, nothing is saved or the attempt
// fails. On the first step x must still equal the point given to ROUNDsavePoint, because the
// values and gradients evaluated at x are used to round the saved copy.
int ROUNDrun(MINLP_rounding *r, MINLP_run *run, MINLP_node *node, MINLP_lincons *rows, double *x, double *lambda,
             int evalStatus, double *obj, double *c, double *objGrad, double *jac, void *userParams,
             double *absFeasErr, double *relFeasErr, double *absOptErr, double *relOptErr, float *evalTime) {
  QBX_context *ctx = r->context;
  if (ctx->mip_rounding == 0) return -1;
  double localObj = 0.0;
  if (obj == nullptr) obj = &localObj;
  for (;;) {
    switch (r->step) {
      case 0:
        r->step = 1;
        if (callbackForFC(ctx, 1, x, nullptr, obj, c, nullptr, nullptr, nullptr, nullptr, userParams) < 0) return -1;
        break;
      case 1:
        r->step = 2;
        if (computeGradients(ctx, x, nullptr, obj, c, objGrad, jac, nullptr, nullptr, nullptr, nullptr, nullptr,
                             userParams) != 0)
          return -1;
        break;
      case 2:
        // The last use of c and jac at the unrounded point; the evaluation after it overwrites c
        // with the values at the rounded x.
        ROUNDcomputePoint(r, c, jac, x);
        r->step = 3;
        if (callbackForFC(ctx, 1, x, nullptr, obj, c, nullptr, nullptr, nullptr, nullptr, userParams) < 0) return -1;
        break;
      case 3: {
        const double v = maxViolation(ctx, x, c);
        if (r->debugOutput == 1 && r->debugFile != nullptr)
          fprintf(r->debugFile, "Rounding heuristic computed a point where\n  f(x) = %24.16e, |c| = %16.8e\n", *obj, v);
        // The mode and the violation v decide together. Up to 1e-8, modes 2 and above accept the
        // point as it is, while mode 1 still solves with the integers fixed. Above that, mode 2
        // gives up, mode 4 solves at any violation, and the other modes solve only up to 1e-4. So
        // v = 1e-5 leads to a solve in mode 3 but ends the attempt in mode 2.
        const int mode = ctx->mip_rounding;
        bool repair;
        if (v <= 1e-8) {
          if (mode >= 2) {
            setPointErrors(v, absFeasErr, relFeasErr, absOptErr, relOptErr);
            r->step = 5;
            return 0;
          }
          repair = true;
        } else if (mode == 2) {
          repair = false;
        } else if (mode == 4) {
          repair = true;
        } else {
          repair = v <= 1e-4;
        }
        if (!repair) {
          r->step = 5;
          return -1;
        }
        if (MINLPcountSolve(run, "BB rounding MINLP(y_k)") != 0) {
          r->step = 5;
          return -1;
        }
        // Fixes the integers at their rounded values, leaving the continuous variables for the
        // solve to adjust.
        MINLProundIntegers(ctx, x, r->intValues);
        if (NODEinitAppFixedInt(ctx, rows, run->rootLo, run->rootUp, r->intValues, node, run->childOps) != 1) {
          r->step = 5;
          return -1;
        }
        r->step = 4;
        break;
      }
      case 4: {
        const int rc = solveNode(run, node, x, lambda, evalStatus, obj, c, userParams, absFeasErr, relFeasErr,
                                 absOptErr, relOptErr, evalTime);
        r->step = 5;
        // Solved (0 and the feasible terminations down to -199) gives the point; a positive code
        // asks for something this call cannot serve and is no result.
        return rc <= 0 && rc >= -199 ? 0 : -1;
      }
      default:
        return -1;
    }
  }
}
