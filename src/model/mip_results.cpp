// Result getters of the older interface's mixed-integer solve.
#include <string.h>

#include "context/context.h"

int QBX_get_mip_num_nodes(QBX_context *ctx) {
  // This test comes before the read of ctx->mipNumNodes, so a refused context is not dereferenced.
  if (checkContext(ctx, 0, "QBX_get_mip_num_nodes") != 0) return QB_RC_INVALID_CONTEXT;
  return ctx->mipNumNodes;
}

int QBX_get_mip_num_solves(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_get_mip_num_solves") != 0) return QB_RC_INVALID_CONTEXT;
  return ctx->mipNumSolves;
}

double QBX_get_mip_abs_gap(QBX_context *ctx) {
  // The refusal code is converted to double and comes back through the same return value as a gap,
  // so a caller has to compare against QB_RC_INVALID_CONTEXT before using the number.
  if (checkContext(ctx, 0, "QBX_get_mip_abs_gap") != 0) return static_cast<double>(QB_RC_INVALID_CONTEXT);
  return ctx->mipAbsGap;
}

double QBX_get_mip_rel_gap(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_get_mip_rel_gap") != 0) return static_cast<double>(QB_RC_INVALID_CONTEXT);
  return ctx->mipRelGap;
}

// Returns the field as it stands, without testing mipHaveIncumbent; the return value of
// QBX_get_mip_incumbent_x tells whether there is an incumbent.
double QBX_get_mip_incumbent_obj(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_get_mip_incumbent_obj") != 0) return static_cast<double>(QB_RC_INVALID_CONTEXT);
  return ctx->mipIncumbentObj;
}

double QBX_get_mip_relaxation_bnd(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_get_mip_relaxation_bnd") != 0) return static_cast<double>(QB_RC_INVALID_CONTEXT);
  return ctx->mipRelaxBound;
}

double QBX_get_mip_lastnode_obj(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_get_mip_lastnode_obj") != 0) return static_cast<double>(QB_RC_INVALID_CONTEXT);
  return ctx->mipLastNodeObj;
}

// Returns 1 when the point was written and 0 when there is none, in which case x is left
// untouched. The caller's array must hold numVars doubles.
int QBX_get_mip_incumbent_x(QBX_context *ctx, double *x) {
  if (checkContext(ctx, 0, "QBX_get_mip_incumbent_x") != 0) return QB_RC_INVALID_CONTEXT;
  if (x == nullptr) return QB_RC_NULL_ARGUMENT;
  if (ctx->mipHaveIncumbent == 0 || ctx->mipIncumbentX == nullptr) return 0;
  memcpy(x, ctx->mipIncumbentX, sizeof(double) * static_cast<size_t>(ctx->numVars));
  return 1;
}
