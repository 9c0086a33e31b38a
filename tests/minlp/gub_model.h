// Writes a small model straight into a context's problem fields, as the solve preparation leaves
// them for the mixed-integer solver: variable types, constraint types, bounds and constant terms,
// and the Jacobian structure in the order given (nonzeros of several rows may interleave).
#pragma once

#include <stdint.h>

#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "minlp/gub.h"

namespace qbtest {

struct GubTestNonzero {
  int32_t con, var;
  double value;
};

struct GubTestModel {
  std::vector<int32_t> varTypes;  // 0 continuous, 1 integer, 2 binary
  std::vector<int32_t> conTypes;  // 0 general, 1 linear
  std::vector<double> lo, up, constants;
  std::vector<GubTestNonzero> jac;
  std::vector<double> values() const {
    std::vector<double> v;
    for (const GubTestNonzero &z : jac) v.push_back(z.value);
    return v;
  }
};

// n binaries whose rows are the given GUB rows (+1 coefficients; an equality row where the entry
// of equality is true, else a row <= 1).
inline GubTestModel gubRowsModel(int32_t n, const std::vector<std::vector<int32_t>> &rows,
                                 const std::vector<bool> &equality) {
  GubTestModel md;
  md.varTypes.assign(n, 2);
  for (size_t i = 0; i < rows.size(); ++i) {
    md.conTypes.push_back(1);
    md.lo.push_back(equality[i] ? 1.0 : -1e20);
    md.up.push_back(1.0);
    for (int32_t v : rows[i]) md.jac.push_back({static_cast<int32_t>(i), v, 1.0});
  }
  return md;
}

// Installs the model (the context's allocators own the arrays; QBX_free releases them).
inline void installGubTestModel(QBX_context *ctx, const GubTestModel &md) {
  const int32_t n = static_cast<int32_t>(md.varTypes.size());
  const int32_t m = static_cast<int32_t>(md.conTypes.size());
  const int64_t nnz = static_cast<int64_t>(md.jac.size());
  runProtected(ctx, [&] {
    ctx->numVars = n;
    ctx->numCons = m;
    ctx->nnzJ = nnz;
    allocIntArray(ctx, &ctx->xTypes, static_cast<uint64_t>(n));
    allocIntArray(ctx, &ctx->cTypes, static_cast<uint64_t>(m));
    allocDoubleArray(ctx, &ctx->cLoBnds, static_cast<uint64_t>(m));
    allocDoubleArray(ctx, &ctx->cUpBnds, static_cast<uint64_t>(m));
    allocDoubleArray(ctx, &ctx->cConstants, static_cast<uint64_t>(m));
    allocIntArray(ctx, &ctx->jacIndexCons, static_cast<uint64_t>(nnz));
    allocIntArray(ctx, &ctx->jacIndexVars, static_cast<uint64_t>(nnz));
    for (int32_t j = 0; j < n; ++j) ctx->xTypes[j] = md.varTypes[j];
    for (int32_t i = 0; i < m; ++i) {
      ctx->cTypes[i] = md.conTypes[i];
      ctx->cLoBnds[i] = md.lo[i];
      ctx->cUpBnds[i] = md.up[i];
      ctx->cConstants[i] = md.constants.empty() ? 0.0 : md.constants[i];
    }
    for (int64_t k = 0; k < nnz; ++k) {
      ctx->jacIndexCons[k] = md.jac[k].con;
      ctx->jacIndexVars[k] = md.jac[k].var;
    }
    return 0;
  });
}

// Installs the model and detects its GUBs into *slot (empty); returns the protected call's code.
inline int detectGubTestModel(QBX_context *ctx, const GubTestModel &md, MINLP_gub **slot) {
  installGubTestModel(ctx, md);
  const std::vector<double> v = md.values();
  return runProtected(ctx, [&] {
    GUBdetect(ctx, v.data(), slot);
    return 0;
  });
}

}  // namespace qbtest
