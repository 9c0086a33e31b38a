// Shared helpers of the linalg tests: a context whose messages are captured, provider switching
// (including the test BLAS libraries of tests/support/blaslib) and strided test vectors.
#pragma once

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/context_fixture.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "gtest/gtest.h"
#include "linalg/blas.h"

namespace qbtest {

inline std::string testBlasPath(const char *variant) {
  return std::string(QB_TEST_BINARY_DIR) + "/support/blaslib/libqbtestblas_" + variant + ".so";
}

// Call counter of the test library (slot numbers as in BLAS_library; -1 resets). The library is
// already open through the context; this takes a second reference, dropped at once.
inline int testBlasCalls(const std::string &path, int slot) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return -1000;
  auto fn = reinterpret_cast<int (*)(int)>(dlsym(h, "testblas_calls"));
  int r = fn != nullptr ? fn(slot) : -1000;
  dlclose(h);
  return r;
}

inline bool libraryIsLoaded(const std::string &path) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// A context whose message lines are collected in `out`.
class LinalgTest : public CapturedContextTest {
 protected:
  // Runs the provider set-up for the given option values, as a solve does at its start.
  int loadProvider(int option, const char *lib) {
    return runProtected(ctx, [&] {
      ctx->blasoption = option;
      setOwnedString(ctx, &ctx->blasoptionlib, lib);
      ctx->blasLibReady = 0;
      BLASloadLibrary(ctx, &ctx->blasoption, ctx->blasoptionlib, &ctx->blasLibReady, &ctx->blasLib);
      return 0;
    });
  }
  // Provider 0 (own loops), 1 (OpenBLAS) or 2 (the full test library).
  void useProvider(int provider) {
    ASSERT_EQ(loadProvider(provider, provider == 2 ? testBlasPath("full").c_str() : nullptr), 0);
    ASSERT_EQ(ctx->blasoption, provider);
    ASSERT_EQ(ctx->blasLibReady, 1);
    if (provider == 2) {
      ASSERT_NE(ctx->blasLib, nullptr);
      ASSERT_NE(ctx->blasLib->handle, nullptr);
    }
  }
};

// A vector of n logical elements stored with increment inc (inc < 0: walked from the far end).
struct Strided {
  int n = 0, inc = 1;
  std::vector<double> buf;
  Strided() = default;
  Strided(int n_, int inc_, std::mt19937 &rng, double lo = -1.0, double hi = 1.0) : n(n_), inc(inc_) {
    int64_t len = n > 0 ? 1 + static_cast<int64_t>(n - 1) * std::abs(inc) : 1;
    std::uniform_real_distribution<double> d(lo, hi);
    buf.resize(static_cast<size_t>(len));
    for (auto &v : buf) v = d(rng);
  }
  int64_t pos(int i) const {
    return inc >= 0 ? static_cast<int64_t>(i) * inc : static_cast<int64_t>(n - 1 - i) * -inc;
  }
  double get(int i) const { return buf[static_cast<size_t>(pos(i))]; }
  void set(int i, double v) { buf[static_cast<size_t>(pos(i))] = v; }
  std::vector<double> logical() const {
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = get(i);
    return v;
  }
  double *data() { return buf.data(); }
};

inline std::vector<double> randomVector(size_t n, std::mt19937 &rng, double lo = -1.0, double hi = 1.0) {
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(n);
  for (auto &x : v) x = d(rng);
  return v;
}

inline double maxAbsDiff(const std::vector<double> &a, const std::vector<double> &b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return a.size() == b.size() ? m : INFINITY;
}

}  // namespace qbtest
