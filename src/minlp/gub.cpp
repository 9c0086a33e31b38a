/*
 * Finds the rows of a model that act as GUBs and answers queries about them. GUBdetect makes two
 * passes over the Jacobian nonzeros: the first gives each row a sign state and a count, from which
 * gubKind decides which rows qualify, and the second fills the variable lists, laid end to end in
 * one array indexed by start. A sorted order of the GUBs is then made for the iterators. The
 * iterators keep their position in the caller's integer, so the record itself is not changed by
 * walking it.
 */
#include "minlp/gub.h"

#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "minlp/dump_text.h"
#include "model/grow.h"

// Sign state of a row that has been ruled out. It differs from 0 (nothing seen), 1 and -1, so
// gubKind rejects it along with the empty rows.
static const int32_t kNotGub = -5;

// Appends GUB (kind, constraint, length); the per-GUB arrays start with room for 10 and grow by 50.
static void appendGub(MINLP_gub *gub, int32_t kind, int32_t con, int32_t len) {
  // The capacity is raised after all three arrays have grown, so a jump for memory between them
  // leaves it at the old value, which each array still holds.
  if (gub->count == gub->capacity) {
    const int32_t capacity = gub->capacity == 0 ? 10 : gub->capacity + 50;
    const uint64_t used = static_cast<uint64_t>(gub->count);
    growInts(gub->context, &gub->kind, used, static_cast<uint64_t>(capacity));
    growInts(gub->context, &gub->constraint, used, static_cast<uint64_t>(capacity));
    growInts(gub->context, &gub->length, used, static_cast<uint64_t>(capacity));
    gub->capacity = capacity;
  }
  gub->kind[gub->count] = kind;
  gub->constraint[gub->count] = con;
  gub->length[gub->count] = len;
  gub->count += 1;
}

// Kind of GUB that constraint i makes from its sign state and count (-1 for none). Bounds are
// compared exactly: a GUB's right-hand side is 1 (or -1), not nearly 1.
static int32_t gubKind(const QBX_context *ctx, int32_t i, int32_t state, int32_t count) {
  // A row of one variable is no choice between variables, and a row in state 0 has had no usable
  // nonzero.
  if (count < 2 || (state != 1 && state != -1)) return -1;
  const double inf = ctx->bndrange;
  double lo = ctx->cLoBnds[i], up = ctx->cUpBnds[i];
  const double constant = ctx->cConstants != nullptr ? ctx->cConstants[i] : 0.0;
  // An infinite bound is left as it is, so the tests against inf below still recognise it. An
  // upper bound of 4 with constant 3 becomes 1 and can make a GUB.
  if (lo > -inf) lo -= constant;
  if (up < inf) up -= constant;
  if (state == 1) {
    if (lo == 1.0 && up == 1.0) return 0;
    if (up == 1.0 && (lo == 0.0 || lo <= -inf)) return 1;
  } else {
    // Rows of -1 mirror the case above: -x - y >= -1 says the same as x + y <= 1, so here the
    // lower bound carries the limit.
    if (lo == -1.0 && up == -1.0) return 0;
    if (lo == -1.0 && (up == 0.0 || up >= inf)) return 1;
  }
  return -1;
}

// Orders the GUBs longest first exactly as this pass does: for each place j, every later place k
// whose GUB is strictly longer than the one now at j is swapped into j. A place whose GUB already
// has the longest length of the places left swaps nothing, which the length counts (one per
// possible length) tell without a scan; so the common case of many equal lengths is linear.
static void orderByLength(MINLP_gub *gub, int32_t maxLength) {
  int32_t *order = gub->order;
  int32_t *lenCount = gub->work[2];  // places j.. holding each length
  for (int32_t g = 0; g < gub->count; ++g) {
    order[g] = g;
    lenCount[gub->length[g]] += 1;
  }
  // The counts only go down after this, so longest only moves down too and the search for it costs
  // at most maxLength steps over the whole sort.
  int32_t longest = maxLength;
  for (int32_t j = 0; j < gub->count; ++j) {
    while (longest > 0 && lenCount[longest] == 0) --longest;
    if (gub->length[order[j]] < longest) {
      // With lengths 2, 3, 5 the first place swaps twice and gives the order 2, 0, 1; the second
      // place then swaps once and gives 2, 1, 0. Ties can end up out of index order, since a swap
      // moves the shorter GUB to a later place.
      for (int32_t k = j + 1; k < gub->count; ++k) {
        if (gub->length[order[k]] > gub->length[order[j]]) {
          const int32_t t = order[j];
          order[j] = order[k];
          order[k] = t;
        }
      }
    }
    // Place j is settled, so its length no longer counts among the places left.
    lenCount[gub->length[order[j]]] -= 1;
  }
}

static void releaseWork(MINLP_gub *gub) {
  for (auto &w : gub->work) freeIntArray(&w);
}

void GUBdetect(QBX_context *ctx, const double *jacValues, MINLP_gub **slot) {
  allocRecord(ctx, slot);
  MINLP_gub *gub = *slot;
  gub->context = ctx;
  const int32_t m = ctx->numCons, n = ctx->numVars;
  const int64_t nnz = ctx->nnzJ;
  const bool haveModel = m > 0 && nnz > 0 && jacValues != nullptr && ctx->jacIndexCons != nullptr &&
                         ctx->jacIndexVars != nullptr && ctx->cTypes != nullptr && ctx->cLoBnds != nullptr &&
                         ctx->cUpBnds != nullptr && ctx->xTypes != nullptr;
  if (haveModel) {
    allocIntArray(ctx, &gub->work[0], static_cast<uint64_t>(m));  // sign state
    allocIntArray(ctx, &gub->work[1], static_cast<uint64_t>(m));  // count, then the next free place
    int32_t *state = gub->work[0], *count = gub->work[1];
    for (int64_t k = 0; k < nnz; ++k) {
      const int32_t i = ctx->jacIndexCons[k], v = ctx->jacIndexVars[k];
      // Rows that are skipped here keep state 0 and so yield no GUB.
      if (i < 0 || i >= m || ctx->cTypes[i] != 1) continue;
      const double a = jacValues[k];
      if (v < 0 || v >= n || ctx->xTypes[v] != QBX_VARTYPE_BINARY || fabs(a) != 1.0) {
        state[i] = kNotGub;
        continue;
      }
      // Being ruled out is final: a later valid coefficient must not bring the row back.
      if (state[i] == kNotGub) continue;
      const int32_t sign = a > 0.0 ? 1 : -1;
      // Mixed signs: after a +1 the state is 1, and a -1 gives sign -1, whose negative equals that
      // state.
      if (state[i] == -sign) {
        state[i] = kNotGub;
        continue;
      }
      state[i] = sign;
      count[i] += 1;
    }
    // Rows are taken in index order, so GUB numbers rise with their constraint's index.
    for (int32_t i = 0; i < m; ++i) {
      const int32_t kind = gubKind(ctx, i, state[i], count[i]);
      if (kind >= 0) appendGub(gub, kind, i, count[i]);
    }
  }
  // One entry more than the GUBs, and made even when there are none, so that start[g + 1] is valid
  // for the last GUB. Entry 0 is not written here; the code counts on the array coming zeroed.
  allocIntArray(ctx, &gub->start, static_cast<uint64_t>(gub->count) + 1);
  int32_t maxLength = 0;
  for (int32_t g = 0; g < gub->count; ++g) {
    // Running sum of the lengths: lengths 3 and 2 give start 0, 3, 5.
    gub->start[g + 1] = gub->start[g] + gub->length[g];
    if (gub->length[g] > maxLength) maxLength = gub->length[g];
  }
  if (gub->count > 0) {
    // Variable lists in the order of the Jacobian's nonzeros; work[0] now maps a constraint to
    // its GUB (-1 for none) and work[1] holds each GUB's next free place.
    int32_t *gubOf = gub->work[0], *next = gub->work[1];
    // -1 rather than 0 marks rows without a GUB, because 0 is a valid GUB number. The old states
    // and counts can be overwritten now: the lengths are already in the record.
    for (int32_t i = 0; i < m; ++i) gubOf[i] = -1;
    for (int32_t g = 0; g < gub->count; ++g) {
      gubOf[gub->constraint[g]] = g;
      next[g] = gub->start[g];
    }
    allocIntArray(ctx, &gub->variables, static_cast<uint64_t>(gub->start[gub->count]));
    for (int64_t k = 0; k < nnz; ++k) {
      const int32_t i = ctx->jacIndexCons[k];
      if (i < 0 || i >= m || gubOf[i] < 0) continue;
      // The first pass counted these same nonzeros, so each list ends exactly where the next GUB's
      // begins.
      gub->variables[next[gubOf[i]]++] = ctx->jacIndexVars[k];
    }
    allocIntArray(ctx, &gub->order, static_cast<uint64_t>(gub->count));
    allocIntArray(ctx, &gub->work[2], static_cast<uint64_t>(maxLength) + 1);
    orderByLength(gub, maxLength);
  }
  releaseWork(gub);
}

void GUBfree(MINLP_gub **slot) {
  if (slot == nullptr || *slot == nullptr) return;
  MINLP_gub *gub = *slot;
  freeIntArray(&gub->kind);
  freeIntArray(&gub->constraint);
  freeIntArray(&gub->length);
  freeIntArray(&gub->order);
  freeIntArray(&gub->start);
  freeIntArray(&gub->variables);
  releaseWork(gub);
  freeRecord(slot);
}

static bool knownGub(const MINLP_gub *gub, int32_t g) { return gub != nullptr && g >= 0 && g < gub->count; }

int32_t GUBgetCount(const MINLP_gub *gub) { return gub != nullptr ? gub->count : 0; }
int32_t GUBisEquality(const MINLP_gub *gub, int32_t g) { return knownGub(gub, g) && gub->kind[g] == 0 ? 1 : 0; }
int32_t GUBgetConstraint(const MINLP_gub *gub, int32_t g) { return knownGub(gub, g) ? gub->constraint[g] : -1; }
int32_t GUBgetLength(const MINLP_gub *gub, int32_t g) { return knownGub(gub, g) ? gub->length[g] : 0; }

// The position stops at count, so calls after the end keep returning -1. A null record has count 0
// and its order is not touched.
int32_t GUBnextInOrder(const MINLP_gub *gub, int32_t *pos) {
  const int32_t count = GUBgetCount(gub);
  if (*pos < -1) *pos = -1;
  if (*pos < count) *pos += 1;
  return *pos < count ? gub->order[*pos] : -1;
}

int32_t GUBcontains(const MINLP_gub *gub, int32_t g, int32_t v) {
  if (!knownGub(gub, g)) return 0;
  for (int32_t c = gub->start[g]; c < gub->start[g + 1]; ++c)
    if (gub->variables[c] == v) return 1;
  return 0;
}

// Tests each later GUB by a linear scan of its variables, so a full walk can read the whole
// variable array.
int32_t GUBnextContaining(const MINLP_gub *gub, int32_t v, int32_t *pos) {
  const int32_t count = GUBgetCount(gub);
  for (int32_t p = (*pos < -1 ? -1 : *pos) + 1; p < count; ++p) {
    if (GUBcontains(gub, gub->order[p], v)) {
      *pos = p;
      return gub->order[p];
    }
  }
  *pos = count;
  return -1;
}

int32_t GUBnextVariable(const MINLP_gub *gub, int32_t g, int32_t *cursor) {
  if (!knownGub(gub, g)) return -1;
  // The cursor is an absolute place in the shared array, not an offset within the GUB. For a GUB
  // at places 3 and 4 it goes -1, 3, 4, 5, and 5 ends the walk. Reset it to -1 for each GUB, since
  // a value left from a later one would end the walk at once.
  if (*cursor < gub->start[g])
    *cursor = gub->start[g];
  else if (*cursor < gub->start[g + 1])
    *cursor += 1;
  return *cursor < gub->start[g + 1] ? gub->variables[*cursor] : -1;
}

void GUBdump(FILE *file, const MINLP_gub *gub, const char *title) {
  if (gub == nullptr) return;
  QBX_context *ctx = gub->context;
  dumpWrite(ctx, file, "--- BEGIN DUMP of MINLP GUB -------------------------\n");
  if (title != nullptr && title[0] != '\0') dumpWrite(ctx, file, "%s\n", title);
  dumpWrite(ctx, file, "  Number of GUB constraints = %d\n", gub->count);
  // Not reset between GUBs, so the printed number is the variable's place in the shared array.
  int32_t running = 0;
  for (int32_t i = 0; i < gub->count; ++i) {
    dumpWrite(ctx, file, gub->kind[i] == 0 ? "  [%2d] (ordered as [%2d]) is constraint %d, EQ\n"
                                           : "  [%2d] (ordered as [%2d]) is constraint %d, INEQ\n",
              i, gub->order[i], gub->constraint[i]);
    dumpWrite(ctx, file, "    num vars = %d, stored internally from %d thru %d\n", gub->length[i], gub->start[i],
              gub->start[i + 1] - 1);
    for (int32_t c = gub->start[i]; c < gub->start[i + 1]; ++c)
      dumpWrite(ctx, file, "    [%2d] contains var %4d\n", running++, gub->variables[c]);
  }
  dumpWrite(ctx, file, "---   END DUMP of MINLP GUB -------------------------\n");
  dumpFlush(file);
}
