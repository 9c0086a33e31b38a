/*
 * Gives callers a phase-driven direct solver for real symmetric indefinite systems, passing the
 * numerical work to the PLAT_ldl engine. The entry point checks its arguments, finds or creates
 * the handle kept in pt[0], then runs analysis, factorization and solve as the phase asks,
 * stopping at the first error. Analysis fixes the pattern, factorization needs a successful
 * analysis of the same size, and a solve needs a current factorization. Settings are read from the
 * caller's iparm or from defaults, while statistics are written back to the caller's iparm.
 */
#include "platform/pardiso.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/ldl_engine.h"

namespace {

constexpr uint32_t kHandleMagic = 0x50415244u;

enum {
  kOk = 0,
  kInputError = -1,
  kNoMemory = -2,
  kOrderingError = -3,
  kFactorError = -4,
  kInternalError = -5,
  kTooLarge = -8
};

// Relative threshold pivoting inside the engine: the vendor solver pivots within its
// supernodes; a modest threshold gives the same stability without its perturbations.
constexpr double kPivotThreshold = 0.01;

// n and nnz describe the last analysed pattern, and later phases are checked against them.
// factored is only set while analysed is set, and a new analysis clears both.
struct Handle {
  uint32_t magic = kHandleMagic;
  PLAT_ldl *engine = nullptr;
  int64_t n = 0;
  int64_t nnz = 0;
  bool analysed = false;
  bool factored = false;
};

int64_t mapStatus(int st) {
  switch (st) {
    case PLAT_LDL_OK: return kOk;
    case PLAT_LDL_BAD_INPUT:
    case PLAT_LDL_SEQUENCE: return kInputError;
    case PLAT_LDL_NO_MEMORY: return kNoMemory;
    case PLAT_LDL_ORDER_FAILED: return kOrderingError;
    case PLAT_LDL_FACTOR_FAILED: return kFactorError;
    case PLAT_LDL_TOO_LARGE: return kTooLarge;
    default: return kInternalError;
  }
}

// Reads through pt[0], so that slot must be null or point to readable memory. An empty slot and a
// foreign pointer both give null; pardiso_64 tells them apart by looking at pt[0] itself.
Handle *handleOf(void *const pt[64]) {
  Handle *h = static_cast<Handle *>(pt[0]);
  return (h != nullptr && h->magic == kHandleMagic) ? h : nullptr;
}

void release(void *pt[64]) {
  Handle *h = handleOf(pt);
  if (h != nullptr) {
    platLdlDestroy(h->engine);
    h->magic = 0;
    delete h;
  }
  pt[0] = nullptr;
}

void setDefaults(int64_t *iparm) {
  std::memset(iparm, 0, 64 * sizeof(int64_t));
  iparm[0] = 1;    // parameters below are set
  iparm[1] = 2;    // nested dissection
  iparm[7] = 2;    // refinement steps
  iparm[9] = 8;    // null-pivot threshold 1e-8
  iparm[17] = -1;  // report factor entries
  iparm[18] = -1;
  iparm[20] = 1;
}

// The parameters in force: the caller's, or the defaults when iparm[0] is 0.
const int64_t *effective(const int64_t *iparm, int64_t *scratch) {
  if (iparm[0] != 0) return iparm;
  setDefaults(scratch);
  // setDefaults zeroed the index base flag, which would make a 0-based matrix fail the ia[0] check
  // in buildPattern, so the caller's choice is carried over.
  scratch[34] = iparm[34];
  return scratch;
}

double nullThreshold(int64_t exponent) {
  // Exponents outside 1 to 99 fall back to 8, so 0 and 120 both give about 1e-8.
  if (exponent < 1 || exponent > 99) exponent = 8;
  double t = 1.0;
  for (int64_t k = 0; k < exponent; ++k) t *= 0.1;
  return t;
}

// Checks the upper-triangle rows and converts them to 1-based coordinate pairs.
int64_t buildPattern(int64_t n, const int64_t *ia, const int64_t *ja, int64_t base, std::vector<int32_t> &irn,
                     std::vector<int32_t> &jcn) {
  if (n < 0 || ia == nullptr) return kInputError;
  // Keeps the 1-based index i + 1 within int32_t.
  if (n > INT32_MAX - 1) return kTooLarge;
  if (ia[0] != base) return kInputError;
  // Row starts that never decrease keep each k below within 0 to nnz - 1, inside the arrays sized
  // from ia[n].
  for (int64_t i = 0; i < n; ++i)
    if (ia[i + 1] < ia[i]) return kInputError;
  int64_t nnz = ia[n] - base;
  if (nnz > 0 && ja == nullptr) return kInputError;
  try {
    irn.resize(static_cast<size_t>(nnz));
    jcn.resize(static_cast<size_t>(nnz));
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = ia[i] - base; k < ia[i + 1] - base; ++k) {
      int64_t j = ja[k] - base;
      if (j < i || j >= n) return kInputError;  // upper triangle only
      // Pairs keep the stored order, so pair k belongs to a[k]. With base 1, ia = {1, 3, 4} and ja
      // = {1, 2, 2} give the pairs (1,1), (1,2), (2,2).
      irn[k] = static_cast<int32_t>(i + 1);
      jcn[k] = static_cast<int32_t>(j + 1);
    }
  }
  return kOk;
}

int64_t analyse(Handle *h, int64_t n, const int64_t *ia, const int64_t *ja, const int64_t *par) {
  // Cleared first, so a failed analysis leaves a handle that refuses to factor or solve.
  h->analysed = h->factored = false;
  std::vector<int32_t> irn, jcn;
  int64_t base = par[34] == 1 ? 0 : 1;
  int64_t err = buildPattern(n, ia, ja, base, irn, jcn);
  if (err != kOk) return err;
  int ordering = par[1] == 2 ? PLAT_ORDER_METIS : PLAT_ORDER_AMD;
  int st = platLdlAnalyse(h->engine, n, static_cast<int64_t>(irn.size()), irn.data(), jcn.data(), ordering, nullptr);
  if (st != PLAT_LDL_OK) return mapStatus(st);
  h->n = n;
  h->nnz = static_cast<int64_t>(irn.size());
  h->analysed = true;
  return kOk;
}

int64_t factor(Handle *h, int64_t n, const double *a, const int64_t *ia, int64_t *iparm, const int64_t *par) {
  h->factored = false;
  if (!h->analysed || n != h->n || ia == nullptr) return kInputError;
  int64_t base = par[34] == 1 ? 0 : 1;
  // Only the dimension and entry count are compared, so a must follow the entry order of the
  // analysed pattern.
  if (ia[n] - base != h->nnz || (h->nnz > 0 && a == nullptr)) return kInputError;
  int st = platLdlFactor(h->engine, a, kPivotThreshold, nullThreshold(par[9]));
  const PLAT_ldlStats *s = platLdlStats(h->engine);
  if (st != PLAT_LDL_OK) return mapStatus(st);
  iparm[13] = s->nullPivots;
  iparm[29] = s->nullPivots;
  iparm[22] = s->negPivots;
  // The remaining pivots are the positive ones: n = 5 with 2 negative and 1 null gives 2.
  iparm[21] = n - s->negPivots - s->nullPivots;
  iparm[17] = s->factorEntries;
  h->factored = true;
  return kOk;
}

int64_t solve(Handle *h, int64_t n, int64_t nrhs, int64_t *iparm, const int64_t *par, double *b, double *x) {
  if (!h->factored || n != h->n) return kInputError;
  if (nrhs < 1) return kInputError;
  if (n == 0) return kOk;
  if (b == nullptr) return kInputError;
  double *work = b;
  if (par[5] == 0) {
    // The solution goes to x; b is left as it was.
    if (x == nullptr) return kInputError;
    std::copy(b, b + n * nrhs, x);
    work = x;
  }
  // The sign is dropped and the count capped: -3 gives 3 steps, 250 gives 100.
  int steps = static_cast<int>(std::min<int64_t>(par[7] < 0 ? -par[7] : par[7], 100));
  int st = platLdlSolve(h->engine, work, nrhs, n, steps);
  if (st != PLAT_LDL_OK) {
    // A failed solve is never reported as a numerical pivot problem the caller may ignore.
    int64_t e = mapStatus(st);
    return e == kFactorError ? static_cast<int64_t>(kInternalError) : e;
  }
  iparm[6] = platLdlStats(h->engine)->refinementSteps;
  return kOk;
}

}  // namespace

// Must run before the first pardiso_64 call, which inspects pt[0]. Slots are overwritten without
// releasing anything, so end a live handle with phase -1 beforehand.
void pardisoinit(void *pt[64], const int64_t *mtype, int64_t *iparm) {
  for (int k = 0; k < 64; ++k) pt[k] = nullptr;
  setDefaults(iparm);
  (void)mtype;  // the defaults are those of real symmetric indefinite matrices
}

// The engine still belongs to the handle, so the pointer is invalid after phase -1.
const PLAT_ldl *pardisoEngine(void *const pt[64]) {
  Handle *h = handleOf(pt);
  return h != nullptr ? h->engine : nullptr;
}

void pardiso_64(void *pt[64], const int64_t *maxfct, const int64_t *mnum, const int64_t *mtype,
                const int64_t *phase, const int64_t *n, const double *a, const int64_t *ia,
                const int64_t *ja, int64_t *perm, const int64_t *nrhs, int64_t *iparm,
                const int64_t *msglvl, double *b, double *x, int64_t *error) {
  (void)perm;
  (void)msglvl;  // never prints
  if (error == nullptr) return;
  if (pt == nullptr || phase == nullptr || iparm == nullptr) {
    *error = kInputError;
    return;
  }
  int64_t ph = *phase;
  // Handled before the matrix arguments are checked, so a release may pass null for them.
  if (ph == -1) {
    release(pt);
    *error = kOk;
    return;
  }
  if (maxfct == nullptr || mnum == nullptr || mtype == nullptr || n == nullptr || *maxfct != 1 ||
      *mnum != 1 || *mtype != -2) {
    *error = kInputError;
    return;
  }
  int64_t scratch[64];
  const int64_t *par = effective(iparm, scratch);
  Handle *h = handleOf(pt);
  if (ph == 0) {
    // Keeps the analysis: phase 22 can follow directly, but phase 33 is refused until then.
    if (h != nullptr) h->factored = false;
    *error = kOk;
    return;
  }
  if (ph != 11 && ph != 12 && ph != 13 && ph != 22 && ph != 23 && ph != 33) {
    *error = kInputError;
    return;
  }
  if (h == nullptr) {
    if (pt[0] != nullptr || (ph != 11 && ph != 12 && ph != 13)) {
      *error = kInputError;  // not a handle of ours, or no analysis yet
      return;
    }
    h = new (std::nothrow) Handle;
    if (h != nullptr) h->engine = platLdlCreate();
    if (h == nullptr || h->engine == nullptr) {
      delete h;
      *error = kNoMemory;
      return;
    }
    pt[0] = h;
  }
  int64_t err = kOk;
  // The tens digit is the first step and the units digit the last: 13 runs all three, 23 factors
  // and solves, 33 only solves.
  if (ph / 10 == 1) err = analyse(h, *n, ia, ja, par);
  if (err == kOk && (ph == 12 || ph == 13 || ph / 10 == 2)) err = factor(h, *n, a, ia, iparm, par);
  if (err == kOk && (ph == 13 || ph == 23 || ph == 33))
    err = solve(h, *n, nrhs != nullptr ? *nrhs : 1, iparm, par, b, x);
  *error = err;
}
