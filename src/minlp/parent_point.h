// The parent-sized point of an evaluation request made by a child context whose first n
// variables and first m constraints are the parent's (node subproblems, the integer-variable
// strategy model): the forwarding routines hand it to the parent's evaluation drivers.
#pragma once

#include <omp.h>
#include <string.h>

#include "context/context.h"
#include "context/memory.h"
#include "eval/eval_internal.h"

// x[0..n) into px; into pl the first m constraint multipliers and the bound multipliers of the
// first n variables (which follow the child's childM constraint multipliers); zero without
// multipliers.
inline void fillParentPoint(int n, int m, int childM, const double *x, const double *lambda, double *px, double *pl) {
  if (n > 0) memcpy(px, x, sizeof(double) * static_cast<size_t>(n));
  if (lambda == nullptr) {
    memset(pl, 0, sizeof(double) * static_cast<size_t>(n + m));
    return;
  }
  if (m > 0) memcpy(pl, lambda, sizeof(double) * static_cast<size_t>(m));
  if (n > 0) memcpy(pl + m, lambda + childM, sizeof(double) * static_cast<size_t>(n));
}

// Which named critical sections guard the parent's routines: "evalsminlp" (node subproblems) or
// "evalsminlpmod" (the strategy model), each with its "...buf" section for the shared arrays.
enum MINLP_evalSection { MINLP_EVALS_NODE, MINLP_EVALS_MODEL };

// Runs f(parentX, parentLambda) on the parent-sized point of a request. The owner's two shared
// arrays (sharedX: n, sharedLambda: n + m) serve every request of the child, so concurrent
// requests never use them at the same time: with par_concurrent_evals 0 the whole call (arrays
// and parent routine) runs inside the section; with concurrent evaluations allowed, a request
// made inside a parallel region gets arrays of its own (or, when those cannot be made, waits for
// the shared ones in the "...buf" section); outside any region only one request runs at a time
// anyway. The parent's routines report exhausted memory by code here: a jump would leave the
// child's solve behind.
template <class F>
int runOnParentPoint(QBX_context *parent, MINLP_evalSection section, int n, int m, int childM, const double *x,
                     const double *lambda, double *sharedX, double *sharedLambda, F &&f) {
  auto onShared = [&]() {
    fillParentPoint(n, m, childM, x, lambda, sharedX, sharedLambda);
    return f(sharedX, sharedLambda);
  };
  QBX_noJumpScope noJump;
  int rc;
  if (parent->par_concurrent_evals == 0) {
    if (section == MINLP_EVALS_NODE) {
#pragma omp critical(evalsminlp)
      rc = onShared();
    } else {
#pragma omp critical(evalsminlpmod)
      rc = onShared();
    }
    return rc;
  }
  if (omp_in_parallel() == 0) return onShared();
  const uint64_t un = static_cast<uint64_t>(n > 0 ? n : 0);
  const uint64_t unm = un + static_cast<uint64_t>(m > 0 ? m : 0);
  void *bx = nullptr, *bl = nullptr;
  if (tryAllocZeroed(parent, &bx, un + 1, sizeof(double)) == 0 &&
      tryAllocZeroed(parent, &bl, unm + 1, sizeof(double)) == 0) {
    double *px = static_cast<double *>(bx), *pl = static_cast<double *>(bl);
    fillParentPoint(n, m, childM, x, lambda, px, pl);
    rc = f(px, pl);
  } else if (section == MINLP_EVALS_NODE) {
#pragma omp critical(evalsminlpbuf)
    rc = onShared();
  } else {
#pragma omp critical(evalsminlpmodbuf)
    rc = onShared();
  }
  freeBytes(&bx);
  freeBytes(&bl);
  return rc;
}
