// Shared internals of the cone kernels: the per-cone loop frame and the kernels' cores that
// work on caller-provided scratch (so that a caller holding one scratch block never allocates
// a second one part-way, which an out-of-memory jump would leak).
#pragma once

#include <omp.h>

#include "context/context.h"
#include "platform/mkl_service.h"

namespace socone {

// Runs body(c) for every cone c: in an OpenMP team of coneThreads with a static schedule when
// coneParallel is set (the math library's BLAS domain held at coneMklThreads meanwhile), else
// on the calling thread. body must write only cone c's block and entries.
template <class Body>
void forEachCone(const QBX_context *kc, Body body) {
  const SOCone_data &cd = kc->soConeData;
  const int n = cd.nCones;
  if (!cd.coneParallel) {
    for (int c = 0; c < n; ++c) body(c);
    return;
  }
  const int saved = platformGetDomainThreads(QBX_PLATFORM_DOMAIN_BLAS);
  const bool lowered = saved != cd.coneMklThreads;
  if (lowered) platformSetDomainThreads(cd.coneMklThreads, QBX_PLATFORM_DOMAIN_BLAS);
  const int threads = cd.coneThreads > 0 ? cd.coneThreads : 1;
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int c = 0; c < n; ++c) body(c);
  if (lowered) platformSetDomainThreads(saved, QBX_PLATFORM_DOMAIN_BLAS);
}

// out = x^(1/2) (or x^(-1/2)); t is scratch of nConeEntries.
void sqrtCore(QBX_context *kc, const double *x, double *out, int inverse, double *t);
// out = P(x) v for cone c.
void quadOne(QBX_context *kc, int c, const double *x, const double *v, double *out);
// det[c] for every cone.
void detCore(QBX_context *kc, const double *x, double *det);

}  // namespace socone
