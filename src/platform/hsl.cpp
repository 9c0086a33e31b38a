/*
 * Serves the C entry points of MA97, MA86 and MC68 by turning their arguments into 1-based
 * coordinate pairs and passing them to the LDL engine. The entry points for MA97 and MA86 are
 * thin: they pick the index base and a table of flags, then call the shared analyse, factor and
 * solve. The state between calls lives in one heap handle behind the caller's opaque pointer, and
 * it must pass through analysis, then factorization, then solve; a step out of order gets the
 * sequence flag. MC68 keeps no handle and returns its order directly.
 */
#include "platform/hsl.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/ldl_engine.h"

namespace {

constexpr uint32_t kHandleMagic = 0x48534c31u;

// What akeep, fkeep and keep point to. It owns engine; n and nnz are copied from the successful
// analysis so that later calls can check their arguments, and factored is true only after the
// latest factorization succeeded.
struct Handle {
  uint32_t magic = kHandleMagic;
  PLAT_ldl *engine = nullptr;
  int n = 0;
  int64_t nnz = 0;
  bool factored = false;
};

// Reads the mark through p, so p must be null or point to readable memory. Null and an unmarked
// block both give null, which factor and solve report as a sequence error.
Handle *handleOf(void *p) {
  Handle *h = static_cast<Handle *>(p);
  return (h != nullptr && h->magic == kHandleMagic) ? h : nullptr;
}

// Accepts null, so the result of handleOf can be passed straight in.
void destroy(Handle *h) {
  if (h == nullptr) return;
  platLdlDestroy(h->engine);
  h->magic = 0;
  delete h;
}

Handle *create() {
  Handle *h = new (std::nothrow) Handle;
  if (h == nullptr) return nullptr;
  h->engine = platLdlCreate();
  if (h->engine == nullptr) {
    delete h;
    return nullptr;
  }
  return h;
}

// Errors of the pattern check, translated by each front end to its own flags.
enum PatternError { kPatternOk = 0, kBadN, kBadPtr, kBadRow, kNoMemory };

// The lower triangle by columns as 1-based coordinate pairs (row, column).
PatternError buildPattern(int n, const int *ptr, const int *row, int base, std::vector<int32_t> &irn,
                          std::vector<int32_t> &jcn) {
  if (n < 0) return kBadN;
  if (ptr == nullptr || ptr[0] != base) return kBadPtr;
  // Nondecreasing column starts make the count below nonnegative and keep each k of the fill loop
  // inside row, irn and jcn. With n = 0 only ptr[0] is checked and the pattern is empty.
  for (int j = 0; j < n; ++j)
    if (ptr[j + 1] < ptr[j]) return kBadPtr;
  int64_t nnz = static_cast<int64_t>(ptr[n]) - base;
  if (nnz > 0 && row == nullptr) return kBadPtr;
  try {
    irn.resize(static_cast<size_t>(nnz));
    jcn.resize(static_cast<size_t>(nnz));
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  // With base 0, ptr {0, 2, 3} and row {0, 1, 1} give irn {1, 2, 2} and jcn {1, 1, 2}. The order
  // of the entries is kept, because the factorization later matches values to them by position.
  for (int j = 0; j < n; ++j) {
    for (int64_t k = ptr[j] - base; k < ptr[j + 1] - base; ++k) {
      int64_t r = static_cast<int64_t>(row[k]) - base;
      // r < j is an entry above the diagonal. Repeated entries pass and stay separate pairs.
      if (r < j || r >= n) return kBadRow;
      irn[k] = static_cast<int32_t>(r + 1);
      jcn[k] = j + 1;
    }
  }
  return kPatternOk;
}

// Order conversions between the caller's base and the engine's 1-based positions.
bool toEngineOrder(const int *order, int n, int base, std::vector<int32_t> &out) {
  try {
    out.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc &) {
    return false;
  }
  // With base 0, {2, 0, 1} becomes {3, 1, 2}; with base 1 nothing changes. Range and duplicates
  // are left to platLdlAnalyse, whose bad-input status becomes the order flag.
  for (int i = 0; i < n; ++i) out[i] = order[i] - base + 1;
  return true;
}

void fromEngineOrder(const std::vector<int32_t> &in, int base, int *order) {
  for (size_t i = 0; i < in.size(); ++i) order[i] = in[i] - 1 + base;
}

// Flags of one front end.
struct Flags {
  // The tables below fill these by position, so a field added or moved here must be added or moved
  // in both.
  int ok, singular, sequence, n, ptr, row, order, job, allocation, failed;
};
constexpr Flags kMa97{0, MA97_WARNING_SINGULAR, MA97_ERROR_SEQUENCE, MA97_ERROR_N, MA97_ERROR_PTR, MA97_ERROR_ROW,
                      MA97_ERROR_ORDER, MA97_ERROR_JOB, MA97_ERROR_ALLOCATION, MA97_ERROR_FAILED};
constexpr Flags kMa86{0, MA86_WARNING_SINGULAR, MA86_ERROR_SEQUENCE, MA86_ERROR_N, MA86_ERROR_PTR, MA86_ERROR_ROW,
                      MA86_ERROR_ORDER, MA86_ERROR_JOB, MA86_ERROR_ALLOCATION, MA86_ERROR_FAILED};

int patternFlag(PatternError e, const Flags &f) {
  switch (e) {
    case kPatternOk: return f.ok;
    case kBadN: return f.n;
    case kBadPtr: return f.ptr;
    case kBadRow: return f.row;
    default: return f.allocation;
  }
}

// Statuses without a case, such as PLAT_LDL_TOO_LARGE or PLAT_LDL_ORDER_FAILED, become the general
// failed flag.
int engineFlag(int st, const Flags &f) {
  switch (st) {
    case PLAT_LDL_OK: return f.ok;
    case PLAT_LDL_NO_MEMORY: return f.allocation;
    case PLAT_LDL_SEQUENCE: return f.sequence;
    case PLAT_LDL_BAD_INPUT: return f.order;  // the pattern was checked before; the order was not
    default: return f.failed;
  }
}

// Analysis shared by MA97 and MA86: a new handle in *keep (the old one released), the pattern
// checked and analysed with the given ordering. order is read (PLAT_ORDER_GIVEN) or written.
int analyse(int n, const int *ptr, const int *row, int base, int ordering, int *order, void **keep,
            const Flags &f) {
  // The old handle goes before any check, so a failed analysis leaves *keep null. *keep is read
  // here and must therefore hold null or a live handle on entry.
  destroy(handleOf(*keep));
  *keep = nullptr;
  std::vector<int32_t> irn, jcn, ord;
  PatternError pe = buildPattern(n, ptr, row, base, irn, jcn);
  if (pe != kPatternOk) return patternFlag(pe, f);
  if (ordering == PLAT_ORDER_GIVEN) {
    if (n > 0 && order == nullptr) return f.order;
    if (!toEngineOrder(order, n, base, ord)) return f.allocation;
  } else {
    try {
      ord.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
      return f.allocation;
    }
  }
  Handle *h = create();
  if (h == nullptr) return f.allocation;
  int st = platLdlAnalyse(h->engine, n, static_cast<int64_t>(irn.size()), irn.data(), jcn.data(), ordering,
                          ord.data());
  if (st != PLAT_LDL_OK) {
    destroy(h);
    return engineFlag(st, f);
  }
  // Written only after success, so a failed analysis leaves the caller's order untouched. A null
  // order is accepted when the ordering is computed.
  if (ordering != PLAT_ORDER_GIVEN && order != nullptr) fromEngineOrder(ord, base, order);
  h->n = n;
  h->nnz = static_cast<int64_t>(irn.size());
  *keep = h;
  return f.ok;
}

// Clears factored before anything can fail, so solve refuses to run after a failed
// refactorization. rank and numNeg are written only on success.
int factor(Handle *h, const double *val, double u, const Flags &f, int *rank, int *numNeg) {
  if (h == nullptr) return f.sequence;
  h->factored = false;
  if (h->nnz > 0 && val == nullptr) return f.ptr;
  // A null tolerance of 0.0 selects the engine's default threshold.
  int st = platLdlFactor(h->engine, val, u, 0.0);
  if (st != PLAT_LDL_OK) return engineFlag(st, f);
  const PLAT_ldlStats *s = platLdlStats(h->engine);
  *rank = static_cast<int>(s->rank);
  *numNeg = static_cast<int>(s->negPivots);
  h->factored = true;
  // A singular matrix is a warning and still counts as factored: n = 5 with one null pivot has
  // rank 4, and a solve may follow.
  return s->rank < h->n ? f.singular : f.ok;
}

// Overwrites x with the solution, without iterative refinement. The empty system returns before x
// is checked, so x may be null when n is 0.
int solve(Handle *h, int job, int nrhs, double *x, int ldx, const Flags &f) {
  if (h == nullptr || !h->factored) return f.sequence;
  if (job != 0 || nrhs < 1 || ldx < h->n) return f.job;
  if (h->n == 0) return f.ok;
  if (x == nullptr) return f.job;
  return engineFlag(platLdlSolve(h->engine, x, nrhs, ldx, 0), f);
}

// Any code other than 0, 1 and 2 selects METIS, including the default of 5.
int orderingOf(int code) {
  if (code == 0) return PLAT_ORDER_GIVEN;
  if (code == 1 || code == 2) return PLAT_ORDER_AMD;
  return PLAT_ORDER_METIS;
}

}  // namespace

// The pointer is borrowed: it ends with the handle, at finalise or at the next analysis.
const PLAT_ldl *hslEngine(void *const *keep) {
  Handle *h = keep != nullptr ? handleOf(*keep) : nullptr;
  return h != nullptr ? h->engine : nullptr;
}

// ---- MA97

void ma97_default_control_d(struct ma97_control_d *control) {
  control->f_arrays = 0;
  control->print_level = 0;
  control->ordering = 5;
  control->solve_blas3 = 0;
  control->u = 0.01;
}

void ma97_analyse_d(int check, int n, const int ptr[], const int row[], double val[], void **akeep,
                    const struct ma97_control_d *control, struct ma97_info_d *info, int order[]) {
  (void)check;
  (void)val;
  *info = ma97_info_d{};
  int base = control->f_arrays ? 1 : 0;
  info->flag = analyse(n, ptr, row, base, orderingOf(control->ordering), order, akeep, kMa97);
  info->matrix_rank = n;
}

void ma97_factor_d(int matrix_type, const int ptr[], const int row[], const double val[], void **akeep,
                   void **fkeep, const struct ma97_control_d *control, struct ma97_info_d *info,
                   double scale[]) {
  (void)ptr;
  (void)row;
  (void)scale;
  *info = ma97_info_d{};
  Handle *h = handleOf(*akeep);
  // Returns before the handle or *fkeep is touched, so an earlier factorization stays usable.
  if (matrix_type != 4) {
    info->flag = MA97_ERROR_JOB;
    return;
  }
  // A null handle is turned into the sequence flag inside factor. Afterwards *fkeep is the same
  // handle as *akeep, or null if no factorization succeeded.
  info->flag = factor(h, val, control->u, kMa97, &info->matrix_rank, &info->num_neg);
  *fkeep = (h != nullptr && h->factored) ? h : nullptr;
}

void ma97_solve_d(int job, int nrhs, double *x, int ldx, void **akeep, void **fkeep,
                  const struct ma97_control_d *control, struct ma97_info_d *info) {
  (void)control;
  Handle *h = handleOf(*akeep);
  // *fkeep is only compared, not read through, and must be the handle that *akeep holds.
  int flag = (h != nullptr && *fkeep == h) ? solve(h, job, nrhs, x, ldx, kMa97) : MA97_ERROR_SEQUENCE;
  // Only flag is set, so a rank and inertia already in info survive the solve.
  info->flag = flag;
}

void ma97_finalise_d(void **akeep, void **fkeep) {
  Handle *h = handleOf(*akeep);
  if (h == nullptr && fkeep != nullptr) h = handleOf(*fkeep);
  destroy(h);
  *akeep = nullptr;
  if (fkeep != nullptr) *fkeep = nullptr;
}

// ---- MA86

void ma86_default_control_d(struct ma86_control_d *control) {
  control->f_arrays = 0;
  control->diagnostics_level = 0;
  control->u = 0.01;
}

void ma86_analyse_d(const int n, const int ptr[], const int row[], int order[], void **keep,
                    const struct ma86_control_d *control, struct ma86_info_d *info) {
  *info = ma86_info_d{};
  int base = control->f_arrays ? 1 : 0;
  // MA86 computes no order of its own and only reads the one given. Its base is f_arrays, which
  // must match the f_array_out used if the order came from MC68: a 0-based order read as 1-based
  // contains position 0 and is rejected.
  info->flag = analyse(n, ptr, row, base, PLAT_ORDER_GIVEN, order, keep, kMa86);
  info->matrix_rank = n;
}

void ma86_factor_d(const int n, const int ptr[], const int row[], const double val[], const int order[],
                   void **keep, const struct ma86_control_d *control, struct ma86_info_d *info,
                   const double scale[]) {
  (void)ptr;
  (void)row;
  (void)order;
  (void)scale;
  *info = ma86_info_d{};
  Handle *h = handleOf(*keep);
  // Checked only for a live handle; a null one goes on to factor for the sequence flag.
  if (h != nullptr && h->n != n) {
    info->flag = MA86_ERROR_N;
    return;
  }
  info->flag = factor(h, val, control->u, kMa86, &info->matrix_rank, &info->num_neg);
}

void ma86_solve_d(const int job, const int nrhs, const int ldx, double *x, const int order[], void **keep,
                  const struct ma86_control_d *control, struct ma86_info_d *info, const double scale[]) {
  (void)order;
  (void)control;
  (void)scale;
  info->flag = solve(handleOf(*keep), job, nrhs, x, ldx, kMa86);
}

void ma86_finalise_d(void **keep, const struct ma86_control_d *control) {
  (void)control;
  destroy(handleOf(*keep));
  *keep = nullptr;
}

// ---- MC68

void mc68_default_control_i(struct mc68_control_i *control) {
  control->f_array_in = 0;
  control->f_array_out = 0;
}

void mc68_order_i(int ord, int n, const int ptr[], const int row[], int perm[],
                  const struct mc68_control_i *control, struct mc68_info_i *info) {
  info->flag = 0;
  if (ord < 1 || ord > 3) {
    info->flag = MC68_ERROR_ORD;
    return;
  }
  std::vector<int32_t> irn, jcn, ord1;
  PatternError pe = buildPattern(n, ptr, row, control->f_array_in ? 1 : 0, irn, jcn);
  if (pe != kPatternOk) {
    // Bad column starts and bad row indices share one flag here, unlike in MA97 and MA86.
    info->flag = pe == kBadN ? MC68_ERROR_N : pe == kNoMemory ? MC68_ERROR_ALLOCATION : MC68_ERROR_PATTERN;
    return;
  }
  if (n > 0 && perm == nullptr) {
    info->flag = MC68_ERROR_PATTERN;
    return;
  }
  try {
    ord1.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc &) {
    info->flag = MC68_ERROR_ALLOCATION;
    return;
  }
  int st;
  int64_t nnz = static_cast<int64_t>(irn.size());
  // Both branches leave 1-based pivot positions in ord1, which outlives the temporary engine of
  // the second.
  if (ord == 3) {
    st = platLdlNestedDissection(n, nnz, irn.data(), jcn.data(), ord1.data());
  } else {
    // Minimum degree comes from the engine's own analysis.
    PLAT_ldl *e = platLdlCreate();
    if (e == nullptr) {
      info->flag = MC68_ERROR_ALLOCATION;
      return;
    }
    st = platLdlAnalyse(e, n, nnz, irn.data(), jcn.data(), PLAT_ORDER_AMD, ord1.data());
    platLdlDestroy(e);
  }
  if (st != PLAT_LDL_OK) {
    info->flag = st == PLAT_LDL_NO_MEMORY ? MC68_ERROR_ALLOCATION : MC68_ERROR_FAILED;
    return;
  }
  // Reached only on success, so perm is untouched by errors. With f_array_out 0, {3, 1, 2} is
  // returned as {2, 0, 1}.
  fromEngineOrder(ord1, control->f_array_out ? 1 : 0, perm);
}
