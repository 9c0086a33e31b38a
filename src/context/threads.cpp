#include "context/threads.h"

#include <omp.h>

#include "context/cpuinfo.h"
#include "context/memory.h"
#include "context/messages.h"
#include "platform/mkl_service.h"

int automaticThreadingAllowed(const QBX_threadRequest *req) {
  if (req->tuner == 1 || req->algorithm == 5 || req->ms_enable == 1) {
    // The parallel runs thread themselves; an explicit count for one of the layers they would
    // nest inside means the host wants control.
    if (req->par_blasnumthreads != 0 && req->blasoption != 0) return 0;
    if (req->par_lsnumthreads != 0 && req->linsolver >= 6) return 0;
    if (req->par_msnumthreads != 0 && req->ms_enable != 0) return 0;
    if (req->par_conicnumthreads == 0 && req->bar_conic_enable != 0) return 0;
    return 1;
  }
  if (req->problemSize < 10000) return 0;
  if (req->linsolver == 7 || req->linsolver == 8) return 1;
  return req->linsolver == 6 && req->par_lsnumthreads == 0;
}

int chooseBranch(int cpuplatform, int autoBranch, const QBX_cpuinfo *cpu) {
  switch (cpuplatform) {
    case 1: return QBX_BRANCH_COMPATIBLE;
    case 2: return QBX_BRANCH_SSE2;
    case 3: return QBX_BRANCH_AVX;
    case 4: return QBX_BRANCH_AVX2;
    case 5: return QBX_BRANCH_AVX512;
    case -1:
      if (cpu != nullptr && cpu->isAMD && autoBranch == QBX_BRANCH_AUTO) {
        if (cpu->hasAVX2) return QBX_BRANCH_AVX2;
        if (cpu->hasAVX) return QBX_BRANCH_AVX;
        return QBX_BRANCH_SSE2;
      }
      return autoBranch;
    default: return autoBranch;  // 0 and anything outside -1..5
  }
}

int branchReadsCpu(int cpuplatform, int autoBranch) {
  return cpuplatform == -1 && autoBranch == QBX_BRANCH_AUTO ? 1 : 0;
}

QBX_threadPlan planThreading(const QBX_threadRequest *req, int numProcs, int regionThreads, int autoBranch,
                             const QBX_cpuinfo *cpu) {
  QBX_threadPlan plan = {};
  plan.autoAllowed = automaticThreadingAllowed(req);
  int t;
  if (req->par_numthreads > 0) {
    t = req->par_numthreads;
    plan.ompThreads = t;
  } else if (req->par_numthreads == 0) {
    t = regionThreads;
  } else if (plan.autoAllowed) {
    t = numProcs > 0 ? numProcs : 1;
    plan.ompThreads = t;
    plan.announce = 1;
  } else {
    t = 1;
    plan.ompThreads = 1;
  }
  if (t < 1) t = 1;
  plan.threads = t;

  plan.branch = chooseBranch(req->cpuplatform, autoBranch, cpu);
  if (req->par_blasnumthreads > 0) plan.blasDomainThreads = req->par_blasnumthreads;
  if (req->par_lsnumthreads > 0) plan.pardisoDomainThreads = req->par_lsnumthreads;
  bool parallelRuns = req->tuner == 1 || req->algorithm == 5 || req->ms_enable == 1;
  plan.mathLibThreads = (t > 1 && parallelRuns) ? 1 : t;
  return plan;
}

int getNumThreads(void) {
  int n = 1;
#pragma omp parallel
  {
    if (omp_get_thread_num() == 0) n = omp_get_num_threads();
  }
  return n < 1 ? 1 : n;
}

static QBX_threadRequest gatherRequest(const QBX_context *ctx) {
  QBX_threadRequest req;
  req.par_numthreads = ctx->par_numthreads;
  req.par_blasnumthreads = ctx->par_blasnumthreads;
  req.par_lsnumthreads = ctx->par_lsnumthreads;
  req.par_msnumthreads = ctx->par_msnumthreads;
  req.par_conicnumthreads = ctx->par_conicnumthreads;
  req.bar_conic_enable = ctx->bar_conic_enable;
  req.tuner = ctx->tuner;
  req.algorithm = ctx->algorithm;
  req.ms_enable = ctx->ms_enable;
  req.blasoption = ctx->blasoption;
  req.linsolver = ctx->linsolver;
  req.cpuplatform = ctx->cpuplatform;
  req.problemSize = static_cast<long long>(ctx->numVars) + ctx->numCons;
  return req;
}

void initThreading(QBX_context *ctx, int32_t *threadsInitialized) {
  // The OpenMP processor count costs a system call (the process's affinity mask) each time it is
  // asked for, and cpuid leaves a virtual machine: the record is made empty, the plan asks for
  // the count only when automatic threading may take it, and whoever reads the record later
  // completes it (completeCpuInfo).
  if (ctx->cpuInfo == nullptr) allocRecord(ctx, &ctx->cpuInfo);
  if (*threadsInitialized == 1) return;
  *threadsInitialized = 1;

  QBX_threadRequest req = gatherRequest(ctx);
  omp_set_max_active_levels(1);
  omp_set_dynamic(0);
  // par_numthreads 0: the runtime's default decides; measure what a region gets before any
  // count is set here.
  int regionThreads = req.par_numthreads == 0 ? getNumThreads() : 1;
  int autoBranch = platformAutoBranch();
  if (autoBranch > 10) autoBranch = 10;
  ctx->cpuInfo->cbwrBranch = autoBranch;
  int numProcs = 0;  // planThreading reads it for automatic threading (par_numthreads < 0) only
  if (req.par_numthreads < 0 && automaticThreadingAllowed(&req)) {
    numProcs = omp_get_num_procs();
    if (ctx->cpuInfo->numProcs == 0) ctx->cpuInfo->numProcs = numProcs;
  }
  if (branchReadsCpu(req.cpuplatform, autoBranch)) completeCpuInfo(ctx->cpuInfo);
  QBX_threadPlan plan = planThreading(&req, numProcs, regionThreads, autoBranch, ctx->cpuInfo);

  if (plan.ompThreads > 0) omp_set_num_threads(plan.ompThreads);
  if (plan.announce) {
    if (plan.threads == 1)
      printMessage(ctx, "Quembra using 1 thread.\n");
    else
      printMessage(ctx, "Quembra using up to %d threads.\n", plan.threads);
  }
  platformSetDynamic(0);
  platformSetBranch(plan.branch);
  if (plan.blasDomainThreads > 0) platformSetDomainThreads(plan.blasDomainThreads, QBX_PLATFORM_DOMAIN_BLAS);
  if (plan.pardisoDomainThreads > 0)
    platformSetDomainThreads(plan.pardisoDomainThreads, QBX_PLATFORM_DOMAIN_PARDISO);
  platformSetNumThreads(plan.mathLibThreads);
  ctx->numThreads = plan.threads;
}
