/*
 * Keeps an estimate, per variable and direction (1 down, 2 up), of how much the objective changes
 * per unit of rounding, and runs trial solves at a node to learn it and to exclude infeasible
 * sides. The table can start from gradient magnitudes, then takes quotients from PSEUDOupdate and
 * from the trials. SBinit copies the node's stored point and ranks 2n candidates; SBstep then
 * tries one per call, best first, until it returns -1. Both parts share the pseudo-cost table, so
 * a trial changes later results, but not the order SBinit fixed.
 */
#include "minlp/pseudo_cost.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "context/memory.h"
#include "minlp/lincons.h"
#include "minlp/minlp_run.h"
#include "minlp/node_branching.h"
#include "minlp/protected_build.h"

namespace {

// Without a type array no variable is integer, so SBinit finds no candidate.
bool isIntegerType(const QBX_context *ctx, int32_t j) {
  return ctx->xTypes != nullptr && (ctx->xTypes[j] == 1 || ctx->xTypes[j] == 2);
}

// The mean of the observed values, then the fill of every unobserved integer direction with it.
void recomputeAverage(QBX_context *ctx, MINLP_pseudoCost *pc) {
  const int n = ctx->numVars;
  double sum = 0.0;
  int terms = 0;
  for (int j = 0; j < n; ++j) {
    // Each observed direction enters once with its own mean, however many observations it rests
    // on: a down mean of 4 from three observations and an up mean of 2 from one give (4 + 2) / 2 =
    // 3.
    if (pc->downCounts[j] > 0) {
      sum += pc->downValues[j];
      terms++;
    }
    if (pc->upCounts[j] > 0) {
      sum += pc->upValues[j];
      terms++;
    }
  }
  pc->average = terms > 0 ? sum / terms : -1.0;
  // With nothing observed the average is -1 and the starting values stay in place.
  if (pc->average < 0.0) return;
  for (int j = 0; j < n; ++j) {
    if (!isIntegerType(ctx, j)) continue;
    if (pc->downCounts[j] == 0) pc->downValues[j] = pc->average;
    if (pc->upCounts[j] == 0) pc->upValues[j] = pc->average;
  }
}

// The value is always sum over count, so the first observation replaces a starting value or an
// average fill instead of blending with it. Callers run recomputeAverage afterwards to refresh the
// average and the fills.
void observe(MINLP_pseudoCost *pc, int32_t j, int32_t dir, double value) {
  if (dir == 1) {
    pc->downSums[j] += value;
    pc->downCounts[j]++;
    pc->downValues[j] = pc->downSums[j] / pc->downCounts[j];
  } else {
    pc->upSums[j] += value;
    pc->upCounts[j]++;
    pc->upValues[j] = pc->upSums[j] / pc->upCounts[j];
  }
}

void buildPseudo(QBX_context *ctx, MINLP_pseudoCost **slot) {
  // The record is put in *slot before any array is allocated, so that a later failure finds it
  // there and frees it.
  allocRecord(ctx, slot);
  MINLP_pseudoCost *pc = *slot;
  const uint64_t n = static_cast<uint64_t>(ctx->numVars);
  pc->context = ctx;
  pc->average = -1.0;
  allocDoubleArray(ctx, &pc->downValues, n);
  allocDoubleArray(ctx, &pc->upValues, n);
  allocDoubleArray(ctx, &pc->downSums, n);
  allocDoubleArray(ctx, &pc->upSums, n);
  allocIntArray(ctx, &pc->downCounts, n);
  allocIntArray(ctx, &pc->upCounts, n);
}

void buildStrong(QBX_context *ctx, int debugOutput, FILE *debugFile, MINLP_strongBranch **slot) {
  allocRecord(ctx, slot);
  MINLP_strongBranch *sb = *slot;
  const uint64_t n = static_cast<uint64_t>(ctx->numVars);
  sb->context = ctx;
  sb->debugOutput = debugOutput;
  sb->debugFile = debugFile;
  sb->position = -1;
  sb->iterLimit = ctx->mip_strong_maxit;
  sb->candidateLimit = ctx->mip_strong_candlim;
  sb->stallLimit = 4;
  sb->bestScore = -1.0;
  allocDoubleArray(ctx, &sb->nodeX, n);
  allocDoubleArray(ctx, &sb->scores, 2 * n);
  allocIntArray(ctx, &sb->candVar, 2 * n);
  allocIntArray(ctx, &sb->candDir, 2 * n);
  allocIntArray(ctx, &sb->order, 2 * n);
  allocDoubleArray(ctx, &sb->workLo, n);
  allocDoubleArray(ctx, &sb->workUp, n);
}

// State 3 makes further SBstep calls return -1 until SBinit sets the state back to 0.
int finish(MINLP_strongBranch *sb) {
  sb->state = 3;
  return -1;
}

}  // namespace

MINLP_pseudoCost *PSEUDOcreate(QBX_context *ctx) {
  return buildReleasingOnFailure<MINLP_pseudoCost>(
      ctx, [ctx](MINLP_pseudoCost **slot) { buildPseudo(ctx, slot); }, PSEUDOfree);
}

void PSEUDOfree(MINLP_pseudoCost *pc) {
  if (pc == nullptr) return;
  freeDoubleArray(&pc->downValues);
  freeDoubleArray(&pc->upValues);
  freeDoubleArray(&pc->downSums);
  freeDoubleArray(&pc->upSums);
  freeIntArray(&pc->downCounts);
  freeIntArray(&pc->upCounts);
  freeRecord(&pc);
}

// Belongs before the first observation: it overwrites every value but leaves sums and counts
// alone. Counts of 0 mark these values as provisional, and the first observation of any direction
// replaces them with the average.
void PSEUDOinitFromGradient(const double *gradient, MINLP_pseudoCost *pc) {
  QBX_context *ctx = pc->context;
  for (int j = 0; j < ctx->numVars; ++j) {
    const double v = isIntegerType(ctx, j) ? fabs(gradient[j]) : -1.0;
    pc->downValues[j] = v;
    pc->upValues[j] = v;
  }
  pc->initialised = 1;
}

double PSEUDOsetObservation(QBX_context *ctx, int32_t j, int32_t dir, MINLP_pseudoCost *pc, double value) {
  // A non-finite value would stay in the sum for good and spread through the average to the
  // unobserved integer directions, so it is dropped like a bad index or direction.
  if (j < 0 || j >= ctx->numVars || (dir != 1 && dir != 2) || !isfinite(value)) return pc->average;
  observe(pc, j, dir, value);
  recomputeAverage(ctx, pc);
  return pc->average;
}

// Learns from the step between a parent and its child, so node->storedObj must already hold the
// child's objective. A root, or a parent without a stored point, teaches nothing.
void PSEUDOupdate(QBX_context *ctx, const MINLP_node *node, MINLP_pseudoCost *pc) {
  const int32_t j = NODEbranchVar(node);
  const int32_t dir = NODEbranchDir(node);
  const MINLP_node *parent = node->parent;
  if (j < 0 || j >= ctx->numVars || (dir != 1 && dir != 2) || parent == nullptr) return;
  if (parent->solutionStored == 0 || parent->storedX == nullptr) return;
  const double delta = fabs(node->storedObj - parent->storedObj);
  const double xj = parent->storedX[j];
  bool learned = false;
  if (dir == 1) {
    const double u = NODEbranchUpper(node);
    // The objective change is divided by the distance the branch moved x_j: from 2.3 to an upper
    // bound of 2 with a change of 0.6 gives 0.6 / 0.3 = 2. The finite check catches a quotient
    // that overflows on a tiny distance.
    if (xj - u > 0 && u < ctx->bndrange && isfinite(delta / (xj - u))) {
      observe(pc, j, 1, delta / (xj - u));
      learned = true;
    }
  } else {
    const double l = NODEbranchLower(node);
    if (l - xj > 0 && l > -ctx->bndrange && isfinite(delta / (l - xj))) {
      observe(pc, j, 2, delta / (l - xj));
      learned = true;
    }
  }
  if (learned) recomputeAverage(ctx, pc);
}

int32_t PSEUDOcount(const MINLP_pseudoCost *pc, int32_t j, int32_t dir) {
  return dir == 1 ? pc->downCounts[j] : pc->upCounts[j];
}

// The smaller estimated change counts double, which favours variables that move the objective on
// both sides. With down 0.3 at cost 10 and up 0.7 at cost 2: D = 3, U = 1.4, score 2 * 1.4 + 3 =
// 5.8.
double PSEUDOscore(const MINLP_pseudoCost *pc, int32_t j, double up, double down) {
  const double D = down * pc->downValues[j];
  const double U = up * pc->upValues[j];
  return 2.0 * fmin(D, U) + fmax(D, U);
}

MINLP_strongBranch *SBcreate(QBX_context *ctx, int debugOutput, FILE *debugFile) {
  return buildReleasingOnFailure<MINLP_strongBranch>(
      ctx, [ctx, debugOutput, debugFile](MINLP_strongBranch **slot) { buildStrong(ctx, debugOutput, debugFile, slot); },
      SBfree);
}

void SBfree(MINLP_strongBranch *sb) {
  if (sb == nullptr) return;
  freeDoubleArray(&sb->nodeX);
  freeDoubleArray(&sb->scores);
  freeIntArray(&sb->candVar);
  freeIntArray(&sb->candDir);
  freeIntArray(&sb->order);
  freeDoubleArray(&sb->workLo);
  freeDoubleArray(&sb->workUp);
  freeRecord(&sb);
}

int SBinit(const MINLP_pseudoCost *pc, const MINLP_node *node, MINLP_strongBranch *sb) {
  QBX_context *ctx = sb->context;
  const int n = ctx->numVars;
  // Cleared before the early return, so that results of an earlier node never show through.
  sb->boundsChanged = 0;
  sb->nodeInfeasible = 0;
  sb->haveSolution = 0;
  sb->nodeObj = node->storedObj;
  if (node->solutionStored == 0 || node->storedX == nullptr) return 0;
  if (n > 0) memcpy(sb->nodeX, node->storedX, sizeof(double) * n);
  sb->haveSolution = 1;
  const int rule = ctx->mip_branchrule;
  for (int j = 0; j < n; ++j) {
    const double x = sb->nodeX[j];
    double downScore = -1.0, upScore = -1.0;
    const bool candidate = isIntegerType(ctx, j) && NODEisVarFixed(node, j) == 0 && fabs(x - floor(x)) > 1e-4 &&
                           fabs(ceil(x) - x) > 1e-4;
    if (candidate) {
      const double u = ceil(x) - x, d = x - floor(x);
      const double s = PSEUDOscore(pc, j, u, d);
      // Rule 2 tries only directions not yet observed; an observed one gets -1, like a
      // non-candidate.
      if (rule == 2) {
        downScore = pc->downCounts[j] > 0 ? -1.0 : s;
        upScore = pc->upCounts[j] > 0 ? -1.0 : s;
      } else {
        downScore = upScore = s;
      }
    }
    sb->scores[2 * j] = downScore;
    sb->candVar[2 * j] = j;
    sb->candDir[2 * j] = 1;
    sb->scores[2 * j + 1] = upScore;
    sb->candVar[2 * j + 1] = j;
    sb->candDir[2 * j + 1] = 2;
  }
  for (int c = 0; c < 2 * n; ++c) sb->order[c] = c;
  const double *scores = sb->scores;
  // Ascending order: SBstep walks from the end, so the first negative score it meets means no
  // candidate is left.
  std::sort(sb->order, sb->order + 2 * n, [scores](int32_t a, int32_t b) { return scores[a] < scores[b]; });
  sb->position = 2 * n - 1;
  sb->evaluated = 0;
  sb->stallCount = 0;
  sb->bestScore = -1.0;
  sb->state = 0;
  return 1;
}

// Returns 0 after a trial when candidates remain and -1 when the round is over. One call normally
// runs through selection, set-up and solve.
int SBstep(MINLP_strongBranch *sb, MINLP_run *run, MINLP_pseudoCost *pc, MINLP_node *node, MINLP_lincons *rows,
           const MINLP_sbSolveArgs *args) {
  QBX_context *ctx = sb->context;
  const int n = ctx->numVars;
  if (ctx->mip_branchrule == 1 || sb->haveSolution == 0) return -1;
  if (sb->state == 3 || sb->position < 0) return finish(sb);
  const int32_t c = sb->order[sb->position];
  const int32_t j = sb->candVar[c];
  const int32_t dir = sb->candDir[c];
  const double xj = sb->nodeX[j];
  if (sb->state == 0) {
    // The limit counts directions, two per variable: a candidateLimit of 10 allows 20 trials.
    if (sb->scores[c] < 0.0 || sb->evaluated >= 2 * sb->candidateLimit || sb->stallCount >= sb->stallLimit)
      return finish(sb);
    sb->state = 1;
  }
  if (sb->state == 1) {
    memcpy(sb->workLo, run->rootLo, sizeof(double) * n);
    memcpy(sb->workUp, run->rootUp, sizeof(double) * n);
    if (dir == 1)
      sb->workUp[j] = fmin(sb->workUp[j], floor(xj));
    else
      sb->workLo[j] = fmax(sb->workLo[j], ceil(xj));
    sb->workLo[j] = fmax(sb->workLo[j], NODEeffectiveLower(node, run->rootLo, j));
    sb->workUp[j] = fmin(sb->workUp[j], NODEeffectiveUpper(node, run->rootUp, j));
    // An empty range ends the whole round, not just this candidate.
    if (sb->workUp[j] < sb->workLo[j]) return finish(sb);
    if (run->keepRootSolver == 1) NODEsetKeepChildContext(node, 1);
    if (MINLPcountSolve(run, "BB strong branching MINLP(y_k)") != 0) return finish(sb);
    if (run->nodeOps.initStrongBranch == nullptr) {
      MINLPmissingStep(ctx, "The strong-branching subproblem set-up");
      return finish(sb);
    }
    if (run->nodeOps.initStrongBranch(ctx, rows, sb->workLo, sb->workUp, node, run->childOps) != 1) return finish(sb);
    sb->state = 2;
  }
  // state 2: the trial solve
  if (run->nodeOps.solveRelaxation == nullptr) {
    MINLPmissingStep(ctx, "The node subproblem solve");
    return finish(sb);
  }
  double obj = 0.0, absFeas = 0.0, relFeas = 0.0, absOpt = 0.0, relOpt = 0.0;
  float evalSeconds = 0.0f;
  int iterations = 0;
  const int rc = run->nodeOps.solveRelaxation(node, args->x, args->lambda, args->evalStatus, &obj, args->c,
                                              args->userParams, &iterations, &absFeas, &relFeas, &absOpt, &relOpt,
                                              &evalSeconds);
  MINLPrecordSolve(rc, run, node, iterations, obj, evalSeconds);
  const double u = ceil(xj) - xj, d = xj - floor(xj);
  double result = -1.0;
  // These codes count as a usable objective, whose change per unit of rounding becomes an
  // observation. Codes in neither range teach nothing, but still use up the candidate.
  if (rc >= -199 && rc <= 0) {
    const double f = dir == 1 ? d : u;
    if (f > 0) PSEUDOsetObservation(ctx, j, dir, pc, fabs(obj - sb->nodeObj) / f);
    result = PSEUDOscore(pc, j, u, d);
  } else if (rc >= -299 && rc <= -200 && (absFeas >= 1e-4 || rc == -204 || rc == -205)) {
    // Only an infeasibility the solve is sure of excludes the side: a child that ended close to
    // feasibility may be infeasible only to the local solver (the tree treats such nodes alike).
    NODEmarkBounds(node);
    // The opposite side becomes a bound of the node itself: if x_j = 2.3 fails downwards, its
    // lower bound becomes 3.
    if (dir == 1)
      NODEaddBound(node, ctx, j, 1, ceil(xj));
    else
      NODEaddBound(node, ctx, j, 2, floor(xj));
    sb->boundsChanged = 1;
    if (NODEeffectiveUpper(node, run->rootUp, j) < NODEeffectiveLower(node, run->rootLo, j)) {
      sb->nodeInfeasible = 1;
      return finish(sb);
    }
  }
  sb->state = 0;
  // Stalls are judged only once both directions have been observed. A failed trial then keeps
  // result at -1, which cannot beat bestScore and so counts as a stall.
  if (pc->downCounts[j] > 0 && pc->upCounts[j] > 0) {
    if (result > sb->bestScore) {
      sb->bestScore = result;
      sb->stallCount = 0;
    } else {
      sb->stallCount++;
    }
  }
  sb->evaluated++;
  sb->position--;
  if (sb->position < 0) return finish(sb);
  return 0;
}

// Gives the node's own point, not a trial's; x stays untouched when SBinit found no stored
// solution.
void SBcopySolution(const MINLP_strongBranch *sb, double *x) {
  if (sb->haveSolution && sb->context->numVars > 0) memcpy(x, sb->nodeX, sizeof(double) * sb->context->numVars);
}

int SBboundsChanged(const MINLP_strongBranch *sb) { return sb->boundsChanged; }
// Set when exclusions leave a variable no value, such as lower bound 3 and upper bound 2 after
// both sides of 2.3 fail.
int SBnodeInfeasible(const MINLP_strongBranch *sb) { return sb->nodeInfeasible; }
