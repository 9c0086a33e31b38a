// Process-wide thread and reproducibility settings of the vendor math library.
//
// The solver was designed against a vendor library that keeps its own thread counts (a global
// count and per-domain counts), a dynamic-adjustment switch, a conditional-reproducibility
// branch and internal buffers. On this platform the math library is OpenBLAS built on OpenMP,
// which has none of that, so this layer keeps the values the solver sets, applies thread
// counts to OpenBLAS, reports a fixed reproducibility branch, and releases the work blocks the
// sparse layer keeps.
//
// Every value here is process-wide, as in the vendor library: the last solve to run its thread
// set-up decides them. The functions are safe to call from several threads at once.
#pragma once

// Domains of platformSetDomainThreads / platformGetDomainThreads.
enum QBX_platformDomain {
  QBX_PLATFORM_DOMAIN_ALL = 0,
  QBX_PLATFORM_DOMAIN_BLAS = 1,
  QBX_PLATFORM_DOMAIN_FFT = 2,
  QBX_PLATFORM_DOMAIN_VML = 3,
  QBX_PLATFORM_DOMAIN_PARDISO = 4
};

// Reproducibility branch codes, as the CPU report names them.
enum QBX_platformBranch {
  QBX_BRANCH_OFF = 1,
  QBX_BRANCH_AUTO = 2,
  QBX_BRANCH_COMPATIBLE = 3,
  QBX_BRANCH_SSE2 = 4,
  QBX_BRANCH_AVX = 9,
  QBX_BRANCH_AVX2 = 10,
  QBX_BRANCH_AVX512 = 12
};

// The branch the platform reports as its automatic choice. OpenBLAS does not switch code paths
// for reproducibility, so the honest answer is the fixed "compatible" branch.
#define QBX_PLATFORM_AUTO_BRANCH QBX_BRANCH_COMPATIBLE

// Global thread count of the math library (n < 1 counts as 1; until set, OpenBLAS's own).
// Applied to OpenBLAS unless a BLAS-domain count is set; the caller's OpenMP thread count is
// left as it was.
void platformSetNumThreads(int n);
int platformGetNumThreads(void);

// Per-domain thread count; 0 clears it (the global count applies). A count set for the BLAS
// domain (or for all domains) is applied to OpenBLAS. Returns 1 when the value was taken, 0 for
// an unknown domain or a negative count.
int platformSetDomainThreads(int n, int domain);
// The count in force for a domain: its own count when set, else the global count.
int platformGetDomainThreads(int domain);

void platformSetDynamic(int flag);
int platformGetDynamic(void);

// Reproducibility branch: the automatic choice, the branch set (0 until set), and the set
// operation (always succeeds, returns 0).
int platformAutoBranch(void);
int platformSetBranch(int branch);
int platformGetBranch(void);

// Releases the math library's internal buffers: OpenBLAS keeps none; the sparse layer keeps work
// blocks for reuse between products (platform/mkl_sparse.h).
void platformFreeBuffers(void);
