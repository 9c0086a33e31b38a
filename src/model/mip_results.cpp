// Result getters of the older interface's mixed-integer solve.
#include "context/context.h"

int QBX_get_mip_num_nodes(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_get_mip_num_nodes") != 0) return QB_RC_INVALID_CONTEXT;
  return ctx->mipNumNodes;
}

int QBX_get_mip_num_solves(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_get_mip_num_solves") != 0) return QB_RC_INVALID_CONTEXT;
  return ctx->mipNumSolves;
}

double QBX_get_mip_abs_gap(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_get_mip_abs_gap") != 0) return static_cast<double>(QB_RC_INVALID_CONTEXT);
  return ctx->mipAbsGap;
}

double QBX_get_mip_rel_gap(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_get_mip_rel_gap") != 0) return static_cast<double>(QB_RC_INVALID_CONTEXT);
  return ctx->mipRelGap;
}
