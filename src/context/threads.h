// Thread set-up of a solve: the OpenMP and math-library thread counts and the reproducibility
// branch, chosen once per context from the parallel options and the problem size.
#pragma once

#include "context/context.h"

struct QBX_cpuinfo;

// The settings the thread policy reads, gathered from the context.
struct QBX_threadRequest {
  int par_numthreads, par_blasnumthreads, par_lsnumthreads, par_msnumthreads, par_conicnumthreads;
  int bar_conic_enable, tuner, algorithm, ms_enable, blasoption, linsolver, cpuplatform;
  long long problemSize;  // numVars + numCons
};

// What the set-up does with them. Thread counts of 0 mean "leave unset".
struct QBX_threadPlan {
  int autoAllowed;       // automatic threading may use every processor
  int ompThreads;        // count given to omp_set_num_threads, or 0 to keep the runtime's default
  int threads;           // the context's thread count (numThreads), at least 1
  int announce;          // 1: print the "using" line with `threads`
  int blasDomainThreads;     // par_blasnumthreads when positive
  int pardisoDomainThreads;  // par_lsnumthreads when positive
  int mathLibThreads;    // global count of the math library
  int branch;            // reproducibility branch to set
};

// Whether automatic threading (par_numthreads < 0) may use every processor.
int automaticThreadingAllowed(const QBX_threadRequest *req);

// Reproducibility branch for cpuplatform, given the automatic branch (already capped at 10) and
// the processor's description.
int chooseBranch(int cpuplatform, int autoBranch, const QBX_cpuinfo *cpu);
// 1 when chooseBranch reads the CPU record's vendor and features for these arguments (the
// automatic choice on an AMD processor), else 0: only then does the set-up run cpuid.
int branchReadsCpu(int cpuplatform, int autoBranch);

// The whole policy. numProcs: the OpenMP processor count; regionThreads: threads a default
// parallel region gets (used for par_numthreads 0); autoBranch: the capped automatic branch.
QBX_threadPlan planThreading(const QBX_threadRequest *req, int numProcs, int regionThreads, int autoBranch,
                             const QBX_cpuinfo *cpu);

// Builds the context's CPU record when it has none (allocates: call inside a protected call);
// then, unless *threadsInitialized is already 1, sets it and applies the plan: OpenMP nesting
// limited to one active level, dynamic adjustment off, the OpenMP and math-library counts, the
// branch, and numThreads. Prints "Quembra using up to %d threads.\n" or
// "Quembra using 1 thread.\n" when automatic threading takes the processor count.
void initThreading(QBX_context *ctx, int32_t *threadsInitialized);

// Number of threads of an OpenMP parallel region opened here (as reported by its thread 0),
// at least 1.
int getNumThreads(void);
