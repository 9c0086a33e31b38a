/*
 * Serves solver entry points through one constant table.
 */
#include "api/nested_qp_ops.h"

#include "xquembra.h"

namespace {

// Order must match the struct's fields.
const AS_nestedQPOps kNestedQPOps = {QBX_init_problem64, QBX_solve, QBX_free, QBX_mip_init_problem64, QBX_mip_solve};

}  // namespace

const AS_nestedQPOps *nestedQPOps(void) { return &kNestedQPOps; }
