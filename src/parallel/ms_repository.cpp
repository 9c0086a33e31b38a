/*
 * Keeps a bounded set of distinct points from a multistart run and writes them to a text file,
 * best first. An offered point is dropped if it matches a stored one, takes a free slot while
 * there is one, and otherwise must beat the worst stored point. Slots are never kept sorted: the
 * writer works out the order each time. One comparison of objective and feasibility errors serves
 * both replacement and output order, with the optimality errors used on ties.
 */
#include "parallel/ms_repository.h"

#include <stdlib.h>
#include <string.h>

#include "context/messages.h"
#include "context/sort_utils.h"

namespace {

const char *const kPointsFile = "quembra_mspoints.log";

// A tolerance of 0 asks for exact equality and bypasses the approximate test.
bool sameValue(double a, double b, double tol) {
  if (tol <= 0.0) return a == b;
  return approxEqualFloor1(a, b, tol) != 0;
}

// The objective goes first because it is the cheapest way to tell two points apart. Errors and
// status are not compared, so a match is dropped even if its errors are smaller than those stored.
bool isDuplicate(const MS_repository *r, int slot, const double *x, const double *lambda, double obj) {
  const double tol = r->tolerance;
  if (!sameValue(obj, r->obj[slot], tol)) return false;
  for (int j = 0; j < r->n; ++j)
    if (!sameValue(x[j], r->x[slot][j], tol)) return false;
  for (int k = 0; k < r->lambdaLen; ++k)
    if (!sameValue(lambda[k], r->lambda[slot][k], tol)) return false;
  return true;
}

// Order of two stored points: -1 when a comes first (is better), 1 when b does, 0 when the
// objective and feasibility errors do not separate them.
int compareObjAndFeas(const MS_repository *r, double objA, double faA, double frA, double objB, double faB,
                      double frB) {
  if (r->objGoal == 0) {
    if (objA < objB) return -1;
    if (objA > objB) return 1;
  } else if (r->objGoal == 1) {
    if (objA > objB) return -1;
    if (objA < objB) return 1;
  }
  // Reached on equal objectives, or at once when the goal is feasibility only. With objectives 3
  // and 3 and absolute errors 1e-9 and 1e-7, a comes first; the relative errors count only if the
  // absolute ones tie too.
  if (faA < faB) return -1;
  if (faA > faB) return 1;
  if (frA < frB) return -1;
  if (frA > frB) return 1;
  return 0;
}

// Needs count of at least 1, since slot 0 is the starting candidate. Minimising with objectives 5,
// 9 and 7 gives slot 1.
int worstSlot(const MS_repository *r) {
  int w = 0;
  for (int i = 1; i < r->count; ++i) {
    const int c = compareObjAndFeas(r, r->obj[i], r->feasErrorAbs[i], r->feasErrorRel[i], r->obj[w],
                                    r->feasErrorAbs[w], r->feasErrorRel[w]);
    if (c > 0) {
      w = i;
    } else if (c == 0 && (r->optErrorAbs[i] > r->optErrorAbs[w] || r->optErrorRel[i] > r->optErrorRel[w])) {
      w = i;
    }
  }
  return w;
}

// Whether a new point replaces the worst stored point w.
bool replacesWorst(const MS_repository *r, int w, double obj, double fa, double fr, double oa, double orel) {
  const int c = compareObjAndFeas(r, obj, fa, fr, r->obj[w], r->feasErrorAbs[w], r->feasErrorRel[w]);
  if (c != 0) return c < 0;
  if (oa < r->optErrorAbs[w]) return true;
  if (orel > r->optErrorRel[w]) return false;
  return true;
}

// Zeroed memory matters for x and lambda: a null entry is how makeSlot recognises a slot without
// vectors, and freeing it is harmless. A count of 0 still requests one element, so null can only
// mean failure.
template <class T>
bool allocArray(T **slot, int count) {
  *slot = static_cast<T *>(calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(T)));
  return *slot != nullptr;
}

// Vectors are allocated when a slot is first needed. A slot ends with both vectors or neither, so
// testing x alone is enough.
bool makeSlot(MS_repository *r, int slot) {
  if (r->x[slot] != nullptr) return true;
  r->x[slot] = static_cast<double *>(malloc(sizeof(double) * static_cast<size_t>(r->n)));
  r->lambda[slot] = static_cast<double *>(malloc(sizeof(double) * static_cast<size_t>(r->lambdaLen > 0 ? r->lambdaLen : 1)));
  if (r->x[slot] != nullptr && r->lambda[slot] != nullptr) return true;
  free(r->x[slot]);
  free(r->lambda[slot]);
  r->x[slot] = r->lambda[slot] = nullptr;
  return false;
}

// Sixteen decimals in exponent form give 17 significant digits, enough to read a double back
// exactly.
void writeBlock(FILE *f, const MS_repository *r, const QBX_context *ctx, int b) {
  fprintf(f, "\n// Next feasible point.\n");
  fprintf(f, "numVars = %d\n", r->n);
  fprintf(f, "numCons = %d\n", r->m);
  fprintf(f, r->objGoal == 0 ? "objGoal = MINIMIZE\n" : r->objGoal == 1 ? "objGoal = MAXIMIZE\n" : "objGoal = FEASIBLE\n");
  fprintf(f, "obj = %24.16e\n", r->obj[b]);
  fprintf(f, "quembraStatus = %d\n", r->status[b]);
  fprintf(f, "localSolveNumber = %d\n", r->solveNumber[b]);
  fprintf(f, "feasibleErrorAbsolute = %10.2e\n", r->feasErrorAbs[b]);
  fprintf(f, "feasibleErrorRelative = %10.2e\n", r->feasErrorRel[b]);
  fprintf(f, "optimalityErrorAbsolute = %10.2e\n", r->optErrorAbs[b]);
  fprintf(f, "optimalityErrorRelative = %10.2e\n", r->optErrorRel[b]);
  for (int j = 0; j < r->n; ++j) {
    if (ctx->xNames != nullptr && ctx->xNames[j] != nullptr)
      fprintf(f, "%15s = %24.16e\n", ctx->xNames[j], r->x[b][j]);
    else
      fprintf(f, "x[%d] = %24.16e\n", j, r->x[b][j]);
  }
  for (int k = 0; k < r->lambdaLen; ++k) fprintf(f, "lambda[%d] = %24.16e\n", k, r->lambda[b][k]);
  fflush(f);
}

}  // namespace

MS_repository *msRepositoryNew(QBX_context *ctx, int capacity, int writeFile, int objGoal, int n, int m,
                               int lambdaLen, double tolerance) {
  if (capacity < 0 || n < 1 || m < 0) return nullptr;
  MS_repository *r = static_cast<MS_repository *>(calloc(1, sizeof(MS_repository)));
  if (r == nullptr) return nullptr;
  r->capacity = capacity;
  r->tolerance = tolerance < 0.0 ? 0.0 : tolerance;
  r->writeFile = writeFile;
  r->objGoal = objGoal;
  r->n = n;
  r->m = m;
  r->lambdaLen = lambdaLen;
  r->count = 0;
  // A repository of capacity 0 is valid but has no arrays; msRepositoryAdd returns early on it.
  if (capacity == 0) return r;
  bool ok = allocArray(&r->obj, capacity) && allocArray(&r->feasErrorAbs, capacity) &&
            allocArray(&r->feasErrorRel, capacity) && allocArray(&r->optErrorAbs, capacity) &&
            allocArray(&r->optErrorRel, capacity) && allocArray(&r->status, capacity) &&
            allocArray(&r->solveNumber, capacity) && allocArray(&r->written, capacity) &&
            allocArray(&r->x, capacity) && allocArray(&r->lambda, capacity) && makeSlot(r, 0);
  // The structure was zeroed, so arrays not reached before the failure are null and
  // msRepositoryFree can release a half-built repository.
  if (!ok) {
    msRepositoryFree(r);
    return nullptr;
  }
  msRepositoryWrite(r, ctx);
  return r;
}

void msRepositoryAdd(MS_repository *r, QBX_context *ctx, const double *x, const double *lambda, int status,
                     int solveNumber, double obj, double feasAbs, double feasRel, double optAbs, double optRel) {
  if (r == nullptr || r->capacity == 0) return;
  for (int i = 0; i < r->count; ++i)
    if (isDuplicate(r, i, x, lambda, obj)) return;
  int slot = -1;
  if (r->count < r->capacity) {
    if (!makeSlot(r, r->count)) {
      // Capacity shrinks to what is already held, so this point and later ones compete for the
      // existing slots instead of retrying the allocation.
      r->capacity = r->count;
      printMessage(ctx, "WARNING: cannot allocate more memory for multi-start repository\n");
    }
    if (r->count < r->capacity) slot = r->count;
  }
  if (slot < 0) {
    if (r->count == 0) return;
    const int w = worstSlot(r);
    if (!replacesWorst(r, w, obj, feasAbs, feasRel, optAbs, optRel)) return;
    slot = w;
  }
  r->obj[slot] = obj;
  r->feasErrorAbs[slot] = feasAbs;
  r->feasErrorRel[slot] = feasRel;
  r->optErrorAbs[slot] = optAbs;
  r->optErrorRel[slot] = optRel;
  r->status[slot] = status;
  r->solveNumber[slot] = solveNumber;
  memcpy(r->x[slot], x, sizeof(double) * static_cast<size_t>(r->n));
  if (r->lambdaLen > 0) memcpy(r->lambda[slot], lambda, sizeof(double) * static_cast<size_t>(r->lambdaLen));
  // Equality holds just for a newly filled slot; a replaced one lies below count.
  if (slot == r->count) ++r->count;
  if (r->writeFile == 1) msRepositoryWrite(r, ctx);
}

void msRepositoryWrite(MS_repository *r, QBX_context *ctx) {
  if (r == nullptr) return;
  FILE *f = openOutputFile(ctx, kPointsFile, 0, 0);
  if (f == nullptr) return;
  char release[15];
  QBX_get_release(15, release);
  fprintf(f, "// %s Multi-start Repository for feasible points.\n", release);
  fprintf(f, "// Each point contains information about the problem and the point.\n");
  fprintf(f, "// Points are sorted by objective value, from best to worst.\n\n");
  // Marks left by the previous write would otherwise hide points from this one.
  for (int i = 0; i < r->count; ++i) r->written[i] = 0;
  // Selection by repeated passes: each pass picks the best unwritten slot and marks it, leaving
  // the stored order alone. Minimising with objectives 5, 9 and 7 writes slots 0, 2, 1.
  for (int done = 0; done < r->count; ++done) {
    int b = -1;
    for (int i = 0; i < r->count; ++i) {
      if (r->written[i]) continue;
      if (b < 0) {
        b = i;
        continue;
      }
      int c = compareObjAndFeas(r, r->obj[i], r->feasErrorAbs[i], r->feasErrorRel[i], r->obj[b],
                                r->feasErrorAbs[b], r->feasErrorRel[b]);
      if (c == 0 && r->optErrorAbs[i] <= r->optErrorAbs[b] && r->optErrorRel[i] < r->optErrorRel[b]) c = -1;
      if (c < 0) b = i;
    }
    writeBlock(f, r, ctx, b);
    r->written[b] = 1;
  }
  fclose(f);
}

void msRepositoryFree(MS_repository *r) {
  if (r == nullptr) return;
  free(r->obj);
  free(r->feasErrorAbs);
  free(r->feasErrorRel);
  free(r->optErrorAbs);
  free(r->optErrorRel);
  free(r->status);
  free(r->solveNumber);
  free(r->written);
  // After a failed construction x can exist without lambda, hence the separate test inside the
  // loop. Slots never filled hold null.
  if (r->x != nullptr)
    for (int i = 0; i < r->capacity || (i < r->count); ++i) {
      free(r->x[i]);
      if (r->lambda != nullptr) free(r->lambda[i]);
    }
  free(r->x);
  free(r->lambda);
  free(r);
}
