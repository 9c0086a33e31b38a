#include "platform/mkl_service.h"

#include "platform/mkl_sparse.h"

#include <cblas.h>
#include <omp.h>

#include <atomic>
#include <mutex>

namespace {

// 0 until the solver sets a count: OpenBLAS's own count applies.
std::atomic<int> gNumThreads{0};
// Index = domain; entry 0 (all domains) is kept but the lookup treats it as a default for the
// others, as the vendor library does.
std::atomic<int> gDomainThreads[5];
std::atomic<int> gDynamic{1};
std::atomic<int> gBranch{0};

bool validDomain(int domain) { return domain >= QBX_PLATFORM_DOMAIN_ALL && domain <= QBX_PLATFORM_DOMAIN_PARDISO; }

// OpenBLAS resizes its per-thread buffers when the count changes and does not expect two
// callers at once; solves starting in several host threads serialise here.
std::mutex gApplyMutex;

// OpenBLAS built on OpenMP sets the calling thread's OpenMP count along with its own; the
// solver's OpenMP count is chosen separately, so it is put back afterwards. The count applied
// is read under the lock, so the last caller leaves OpenBLAS at the last value stored.
void applyToOpenBlas() {
  std::lock_guard<std::mutex> hold(gApplyMutex);
  int blas = platformGetDomainThreads(QBX_PLATFORM_DOMAIN_BLAS);
  // Most solves of a process find the count they set before: nothing to resize, and the OpenMP
  // count is left as it is either way.
  if (openblas_get_num_threads() == blas) return;
  int ompThreads = omp_get_max_threads();
  openblas_set_num_threads(blas);
  omp_set_num_threads(ompThreads);
}

}  // namespace

void platformSetNumThreads(int n) {
  gNumThreads.store(n < 1 ? 1 : n);
  applyToOpenBlas();
}

int platformGetNumThreads(void) {
  int n = gNumThreads.load();
  return n > 0 ? n : openblas_get_num_threads();
}

int platformSetDomainThreads(int n, int domain) {
  if (!validDomain(domain) || n < 0) return 0;
  gDomainThreads[domain].store(n);
  if (domain == QBX_PLATFORM_DOMAIN_ALL || domain == QBX_PLATFORM_DOMAIN_BLAS) applyToOpenBlas();
  return 1;
}

int platformGetDomainThreads(int domain) {
  if (validDomain(domain) && domain != QBX_PLATFORM_DOMAIN_ALL) {
    int own = gDomainThreads[domain].load();
    if (own > 0) return own;
  }
  int all = gDomainThreads[QBX_PLATFORM_DOMAIN_ALL].load();
  return all > 0 ? all : platformGetNumThreads();
}

void platformSetDynamic(int flag) { gDynamic.store(flag != 0 ? 1 : 0); }

int platformGetDynamic(void) { return gDynamic.load(); }

int platformAutoBranch(void) { return QBX_PLATFORM_AUTO_BRANCH; }

int platformSetBranch(int branch) {
  gBranch.store(branch);
  return 0;
}

int platformGetBranch(void) { return gBranch.load(); }

void platformFreeBuffers(void) { platformSparseFreeBuffers(); }
