// Access to and release of the storage of the sparse symmetric indefinite systems (the
// records: sparse_ldl/ldl_system.h).
#pragma once

#include <stdint.h>

#include "sparse_ldl/ldl_system.h"
#include "context/context.h"

// The INFO/RINFO pair that a system writes: barrier systems share [0], active-set systems [1].
int64_t *ldlSystemInfo(QBX_context *ctx, int sysIndex);
double *ldlSystemRinfo(QBX_context *ctx, int sysIndex);

// Releases every array of one system (both forms) and clears its lengths; controls are kept.
void freeLdlSystemArrays(QBX_context *ctx, int sysIndex);
// Releases every array of every system and the shared work array.
void freeLdlStorage(QBX_context *ctx);

// Entries the KEEP block of an MA57-form system holds: keepHeld once an analysis has trimmed it
// to what the factorization reads, LKEEP before.
inline int64_t ma57KeepBlockLength(const LDL_ma57Arrays &f) { return f.keepHeld > 0 ? f.keepHeld : f.LKEEP; }
