#include "platform/ldl_engine.h"

#include <dmumps_c.h>
#include <metis.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// MUMPS keeps module-level state shared by its instances, and METIS is not documented as
// reentrant: every call into either library is made under this lock.
std::mutex gLibraryLock;

thread_local int tMemoryLimitMB = 0;
thread_local int tMetisFails = 0;

static_assert(sizeof(idx_t) == sizeof(int32_t), "METIS is built with 32-bit indices here");

constexpr int kUseCommWorld = -987654;  // the sequential MUMPS's stand-in communicator
constexpr int kMaxWorkspaceRetries = 8;

#define ICNTL(i) icntl[(i) - 1]
#define CNTL(i) cntl[(i) - 1]
#define INFOG(i) infog[(i) - 1]

int64_t countFromInfo(int v) {
  // MUMPS reports large counts as minus millions.
  return v >= 0 ? static_cast<int64_t>(v) : -static_cast<int64_t>(v) * 1000000;
}

// Workspace forecast too small (factorization: -8, -9, -17, -20; solve: -11, -14).
bool workspaceShortfall(int s) { return s == -8 || s == -9 || s == -17 || s == -20 || s == -11 || s == -14; }

bool memoryFailure(int s) { return s == -5 || s == -7 || s == -13 || s == -19; }

bool sizeOverflow(int s) { return s == -51 || s == -52; }

void silence(DMUMPS_STRUC_C &id) {
  id.ICNTL(1) = -1;  // error messages
  id.ICNTL(2) = -1;  // diagnostics and warnings
  id.ICNTL(3) = -1;  // global information
  id.ICNTL(4) = 0;   // print level
}

}  // namespace

struct PLAT_ldl {
  DMUMPS_STRUC_C id;
  bool live = false;  // MUMPS instance initialised
  bool analysed = false;
  bool factored = false;
  int64_t n = 0;
  std::vector<int32_t> irn, jcn, perm;
  std::vector<double> values;
  PLAT_ldlStats stats{};
};

PLAT_ldl *platLdlCreate(void) {
  PLAT_ldl *e = new (std::nothrow) PLAT_ldl;
  if (e == nullptr) return nullptr;
  std::memset(&e->id, 0, sizeof e->id);
  e->id.job = -1;
  e->id.par = 1;
  e->id.sym = 2;  // general symmetric (indefinite)
  e->id.comm_fortran = kUseCommWorld;
  {
    std::lock_guard<std::mutex> hold(gLibraryLock);
    dmumps_c(&e->id);
  }
  if (e->id.INFOG(1) < 0) {
    delete e;
    return nullptr;
  }
  e->live = true;
  silence(e->id);
  return e;
}

void platLdlDestroy(PLAT_ldl *e) {
  if (e == nullptr) return;
  if (e->live) {
    e->id.job = -2;
    silence(e->id);
    std::lock_guard<std::mutex> hold(gLibraryLock);
    dmumps_c(&e->id);
  }
  delete e;
}

const PLAT_ldlStats *platLdlStats(const PLAT_ldl *e) { return &e->stats; }

void platLdlSetMemoryLimitForTest(int limitMB) { tMemoryLimitMB = limitMB > 0 ? limitMB : 0; }

namespace {

// Symmetric adjacency graph of the pattern without the diagonal, each edge once per direction,
// for METIS. Returns a status.
int buildGraph(int64_t n, int64_t nnz, const int32_t *irn, const int32_t *jcn, std::vector<idx_t> &xadj,
               std::vector<idx_t> &adj) {
  try {
    xadj.assign(static_cast<size_t>(n) + 1, 0);
    std::vector<int64_t> deg(static_cast<size_t>(n) + 1, 0);
    for (int64_t k = 0; k < nnz; ++k) {
      int64_t i = irn[k] - 1, j = jcn[k] - 1;
      if (i == j) continue;
      ++deg[i + 1];
      ++deg[j + 1];
    }
    for (int64_t i = 0; i < n; ++i) deg[i + 1] += deg[i];
    if (deg[n] > INT32_MAX) return PLAT_LDL_TOO_LARGE;
    adj.assign(static_cast<size_t>(deg[n]), 0);
    std::vector<int64_t> fill(deg.begin(), deg.end() - 1);
    for (int64_t k = 0; k < nnz; ++k) {
      int64_t i = irn[k] - 1, j = jcn[k] - 1;
      if (i == j) continue;
      adj[fill[i]++] = static_cast<idx_t>(j);
      adj[fill[j]++] = static_cast<idx_t>(i);
    }
    // Sort each row and drop repeated neighbours (duplicates and entries given in both
    // triangles), compacting in place.
    int64_t out = 0;
    for (int64_t i = 0; i < n; ++i) {
      idx_t *b = adj.data() + deg[i], *f = adj.data() + deg[i + 1];
      std::sort(b, f);
      xadj[i] = static_cast<idx_t>(out);
      idx_t last = -1;
      for (idx_t *p = b; p < f; ++p) {
        if (*p == last) continue;
        last = *p;
        adj[out++] = *p;
      }
    }
    xadj[n] = static_cast<idx_t>(out);
    adj.resize(static_cast<size_t>(out));
  } catch (const std::bad_alloc &) {
    return PLAT_LDL_NO_MEMORY;
  }
  return PLAT_LDL_OK;
}

bool validPattern(int64_t n, int64_t nnz, const int32_t *irn, const int32_t *jcn) {
  if (n < 0 || nnz < 0 || n > INT32_MAX) return false;
  if (nnz > 0 && (irn == nullptr || jcn == nullptr)) return false;
  for (int64_t k = 0; k < nnz; ++k)
    if (irn[k] < 1 || irn[k] > n || jcn[k] < 1 || jcn[k] > n) return false;
  return true;
}

// METIS nested dissection into order (1-based pivot position of each variable).
int nestedDissection(int64_t n, int64_t nnz, const int32_t *irn, const int32_t *jcn, int32_t *order) {
  std::vector<idx_t> xadj, adj, iperm;
  int st = buildGraph(n, nnz, irn, jcn, xadj, adj);
  if (st != PLAT_LDL_OK) return st;
  if (adj.empty()) {
    for (int64_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i + 1);
    return PLAT_LDL_OK;
  }
  try {
    iperm.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc &) {
    return PLAT_LDL_NO_MEMORY;
  }
  st = platMetisNodeOrder(static_cast<int32_t>(n), xadj.data(), adj.data(), nullptr, iperm.data());
  if (st != PLAT_LDL_OK) return st;
  // iperm[i] is the new position of vertex i.
  for (int64_t i = 0; i < n; ++i) order[i] = iperm[i] + 1;
  return PLAT_LDL_OK;
}

}  // namespace

int platMetisNodeOrder(int32_t n, const int32_t *xadj, const int32_t *adj, const int32_t *vwgt, int32_t *iperm) {
  if (n < 0 || (n > 0 && (xadj == nullptr || iperm == nullptr))) return PLAT_LDL_BAD_INPUT;
  if (n == 0) return PLAT_LDL_OK;
  if (tMetisFails) return PLAT_LDL_ORDER_FAILED;
  std::vector<idx_t> perm;
  try {
    perm.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc &) {
    return PLAT_LDL_NO_MEMORY;
  }
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 0;
  idx_t nv = n;
  // METIS takes the arrays as writable but leaves them as they were
  idx_t *x = const_cast<idx_t *>(xadj), *a = const_cast<idx_t *>(adj), *w = const_cast<idx_t *>(vwgt);
  int rc;
  {
    std::lock_guard<std::mutex> hold(gLibraryLock);
    rc = METIS_NodeND(&nv, x, a, w, options, perm.data(), iperm);
  }
  if (rc == METIS_ERROR_MEMORY) return PLAT_LDL_NO_MEMORY;
  if (rc != METIS_OK) return PLAT_LDL_ORDER_FAILED;
  return PLAT_LDL_OK;
}

void platMetisFailForTest(int fail) { tMetisFails = fail != 0; }

int platLdlNestedDissection(int64_t n, int64_t nnz, const int32_t *irn, const int32_t *jcn, int32_t *order) {
  if (!validPattern(n, nnz, irn, jcn) || (n > 0 && order == nullptr)) return PLAT_LDL_BAD_INPUT;
  return nestedDissection(n, nnz, irn, jcn, order);
}

int platLdlAnalyse(PLAT_ldl *e, int64_t n, int64_t nnz, const int32_t *irn, const int32_t *jcn,
                   int ordering, int32_t *order) {
  if (e == nullptr) return PLAT_LDL_BAD_INPUT;
  e->analysed = e->factored = false;
  e->stats = PLAT_ldlStats{};
  if (!validPattern(n, nnz, irn, jcn)) return PLAT_LDL_BAD_INPUT;
  if (ordering != PLAT_ORDER_GIVEN && ordering != PLAT_ORDER_AMD && ordering != PLAT_ORDER_METIS)
    return PLAT_LDL_BAD_INPUT;
  if (ordering == PLAT_ORDER_GIVEN) {
    if (n > 0 && order == nullptr) return PLAT_LDL_BAD_INPUT;
    std::vector<char> seen;
    try {
      seen.assign(static_cast<size_t>(n), 0);
    } catch (const std::bad_alloc &) {
      return PLAT_LDL_NO_MEMORY;
    }
    for (int64_t i = 0; i < n; ++i) {
      if (order[i] < 1 || order[i] > n || seen[order[i] - 1]) return PLAT_LDL_BAD_INPUT;
      seen[order[i] - 1] = 1;
    }
  }
  try {
    e->irn.assign(irn, irn + nnz);
    e->jcn.assign(jcn, jcn + nnz);
    e->values.assign(static_cast<size_t>(nnz), 0.0);
    e->perm.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc &) {
    return PLAT_LDL_NO_MEMORY;
  }
  e->n = n;
  e->stats.n = n;
  e->stats.nnz = nnz;
  if (ordering == PLAT_ORDER_GIVEN) {
    std::copy(order, order + n, e->perm.begin());
  } else if (ordering == PLAT_ORDER_METIS && n > 0) {
    int st = nestedDissection(n, nnz, irn, jcn, e->perm.data());
    if (st != PLAT_LDL_OK) return st;
  }
  if (n == 0) {
    e->analysed = true;
    return PLAT_LDL_OK;
  }
  DMUMPS_STRUC_C &id = e->id;
  silence(id);
  id.n = static_cast<MUMPS_INT>(n);
  id.nnz = nnz;
  id.irn = e->irn.data();
  id.jcn = e->jcn.data();
  id.a = e->values.data();
  id.ICNTL(5) = 0;   // assembled matrix
  id.ICNTL(18) = 0;  // centralised on the host
  id.ICNTL(8) = 0;   // the values are not known yet; the factorization scales (below)
  id.ICNTL(24) = 1;  // detect null pivots instead of failing on them
  if (ordering == PLAT_ORDER_AMD) {
    id.ICNTL(7) = 0;
    id.perm_in = nullptr;
  } else {
    id.ICNTL(7) = 1;  // the order given or computed above
    id.perm_in = e->perm.data();
  }
  id.job = 1;
  {
    std::lock_guard<std::mutex> hold(gLibraryLock);
    dmumps_c(&id);
  }
  int s = id.INFOG(1);
  e->stats.mumpsStatus = s;
  if (s < 0) {
    if (memoryFailure(s)) return PLAT_LDL_NO_MEMORY;
    if (sizeOverflow(s)) return PLAT_LDL_TOO_LARGE;
    if (s == -16 || s == -22) return PLAT_LDL_BAD_INPUT;
    return PLAT_LDL_ORDER_FAILED;
  }
  if (ordering == PLAT_ORDER_AMD) {
    // MUMPS returns the pivot order it used: SYM_PERM(i) is the position of variable i.
    if (id.sym_perm != nullptr) std::copy(id.sym_perm, id.sym_perm + n, e->perm.begin());
  }
  if (order != nullptr && ordering != PLAT_ORDER_GIVEN) std::copy(e->perm.begin(), e->perm.end(), order);
  e->stats.factorEntriesEst = countFromInfo(id.INFOG(20));
  e->analysed = true;
  return PLAT_LDL_OK;
}

int platLdlFactor(PLAT_ldl *e, const double *values, double pivotTol, double nullTol) {
  if (e == nullptr) return PLAT_LDL_BAD_INPUT;
  if (!e->analysed) return PLAT_LDL_SEQUENCE;
  e->factored = false;
  PLAT_ldlStats &st = e->stats;
  st.negPivots = st.nullPivots = st.delayedPivots = st.factorEntries = 0;
  st.rank = e->n;
  st.workspaceRetries = 0;
  if (e->n == 0) {
    e->factored = true;
    return PLAT_LDL_OK;
  }
  if (!e->values.empty()) {
    if (values == nullptr) return PLAT_LDL_BAD_INPUT;
    std::copy(values, values + e->values.size(), e->values.begin());
  }
  DMUMPS_STRUC_C &id = e->id;
  silence(id);
  id.a = e->values.data();
  id.CNTL(1) = std::min(std::max(pivotTol, 0.0), 0.5);
  id.CNTL(3) = nullTol > 0 ? nullTol : 0.0;  // 0: MUMPS's own threshold
  id.ICNTL(23) = tMemoryLimitMB;
  // Symmetric iterative row and column scaling, computed from these values. Pivots are judged,
  // and null pivots detected, on the scaled matrix: the barrier's KKT matrices span ten or more
  // orders of magnitude, and a null-pivot threshold relative to the norm of the unscaled matrix
  // declares ordinary small pivots null (they are then neither counted negative nor solved
  // for), which gives a wrong inertia and wrong steps. Scaling by a positive diagonal leaves the
  // inertia unchanged.
  id.ICNTL(8) = 7;
  int relax = 20;  // percent of extra workspace over the forecast
  int s = 0;
  for (int attempt = 0;; ++attempt) {
    id.ICNTL(14) = relax;
    id.job = 2;
    {
      std::lock_guard<std::mutex> hold(gLibraryLock);
      dmumps_c(&id);
    }
    s = id.INFOG(1);
    if (!workspaceShortfall(s) || attempt == kMaxWorkspaceRetries) break;
    relax = relax * 2 + 20;
    ++st.workspaceRetries;
  }
  st.mumpsStatus = s;
  if (s < 0) {
    if (memoryFailure(s) || workspaceShortfall(s)) return PLAT_LDL_NO_MEMORY;
    if (sizeOverflow(s)) return PLAT_LDL_TOO_LARGE;
    return PLAT_LDL_FACTOR_FAILED;
  }
  st.negPivots = id.INFOG(12);
  st.nullPivots = id.INFOG(28);
  st.rank = e->n - st.nullPivots;
  st.delayedPivots = id.INFOG(13);
  st.factorEntries = countFromInfo(id.INFOG(29));
  e->factored = true;
  return PLAT_LDL_OK;
}

int platLdlSolve(PLAT_ldl *e, double *x, int64_t nrhs, int64_t ldx, int refineSteps) {
  if (e == nullptr) return PLAT_LDL_BAD_INPUT;
  if (!e->factored) return PLAT_LDL_SEQUENCE;
  e->stats.refinementSteps = 0;
  if (e->n == 0 || nrhs == 0) return PLAT_LDL_OK;
  if (x == nullptr || nrhs < 0 || ldx < e->n || nrhs > INT32_MAX || ldx > INT32_MAX) return PLAT_LDL_BAD_INPUT;
  DMUMPS_STRUC_C &id = e->id;
  silence(id);
  id.a = e->values.data();
  id.irn = e->irn.data();
  id.jcn = e->jcn.data();
  id.rhs = x;
  id.nrhs = static_cast<MUMPS_INT>(nrhs);
  id.lrhs = static_cast<MUMPS_INT>(ldx);
  id.ICNTL(20) = 0;  // dense right-hand side
  id.ICNTL(21) = 0;  // centralised solution
  id.ICNTL(10) = (nrhs == 1 && refineSteps > 0) ? refineSteps : 0;
  id.ICNTL(11) = 0;
  id.job = 3;
  {
    std::lock_guard<std::mutex> hold(gLibraryLock);
    dmumps_c(&id);
  }
  int s = id.INFOG(1);
  e->stats.mumpsStatus = s;
  id.rhs = nullptr;
  if (s < 0) {
    if (memoryFailure(s) || workspaceShortfall(s) || s == -12 || s == -15) return PLAT_LDL_NO_MEMORY;
    return PLAT_LDL_SOLVE_FAILED;
  }
  e->stats.refinementSteps = id.ICNTL(10) > 0 ? id.INFOG(15) : 0;
  return PLAT_LDL_OK;
}
