// Making a record whose parts may run out of memory: the build runs in a protected call of its
// own, so that a failure releases what was made before the jump travels on to the caller's
// protected call with the same code.
#pragma once

#include "context/context.h"
#include "context/protocol.h"

// build(T **slot) fills *slot step by step; release(T *) frees a partly made record.
template <class T, class Build, class Release>
T *buildReleasingOnFailure(QBX_context *ctx, Build &&build, Release &&release) {
  T *record = nullptr;
  T **slot = &record;
  const int rc = runProtected(ctx, [&build, slot] {
    build(slot);
    return 0;
  });
  if (rc != 0) {
    if (record != nullptr) release(record);
    jumpBack(ctx, rc);
  }
  return record;
}
