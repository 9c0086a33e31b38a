// The outcome of a solve in exact form, for comparing two builds line by line: iteration count,
// objective and a checksum (FNV-1a over the bytes) of the final x and multipliers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "xquembra.h"

namespace benchdigest {

inline uint64_t digest(const std::vector<double> &v) {
  uint64_t h = 1469598103934665603ull;
  for (double d : v) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    for (int k = 0; k < 8; ++k) {
      h ^= (b >> (8 * k)) & 0xff;
      h *= 1099511628211ull;
    }
  }
  return h;
}

struct SolveDigest {
  int iters = -1;
  double obj = 0.0;
  uint64_t x = 0, lambda = 0;
};

inline SolveDigest solveDigest(QBX_context *kc) {
  int n = 0, m = 0, status = 0;
  SolveDigest d;
  QB_get_number_vars(kc, &n);
  QB_get_number_cons(kc, &m);
  std::vector<double> x(static_cast<size_t>(n > 0 ? n : 1)), lam(static_cast<size_t>(n + m > 0 ? n + m : 1));
  QB_get_solution(kc, &status, &d.obj, x.data(), lam.data());
  QB_get_number_iters(kc, &d.iters);
  d.x = digest(x);
  d.lambda = digest(lam);
  return d;
}

}  // namespace benchdigest
