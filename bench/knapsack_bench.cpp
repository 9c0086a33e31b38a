// Time of the exact knapsack solver against a plain dynamic program over the capacity, on the
// same random instances (uncorrelated, weakly and strongly correlated, integer data so the
// dynamic program applies). Prints one line per case with both times and the optimum.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "cuts/knapsack_solver.h"
#include "xquembra.h"

namespace {

// Draws integer profits and weights for each case from one fixed-seed generator, so the instances
// repeat from run to run. A single pass of the table-based program gives the reference optimum,
// and the solver is then timed as an average over several repetitions on the same items. One
// context and one buffer set serve all solver calls and are released after the last case.
int64_t dynamicProgram(const std::vector<int64_t> &p, const std::vector<int64_t> &w, int64_t c) {
  std::vector<int64_t> best(static_cast<size_t>(c) + 1, 0);
  // Capacities run downward so that best[k - w[j]] still excludes item j. With p=5, w=2, c=4, an
  // upward pass would take the item twice and give 10 instead of 5.
  for (size_t j = 0; j < p.size(); ++j)
    for (int64_t k = c; k >= w[j]; --k) best[k] = std::max(best[k], best[k - w[j]] + p[j]);
  return best[c];
}

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main() {
  QBX_context *ctx = QBX_new_puts([](const char *, void *) { return 0; }, nullptr);
  knapsackBuffers buf = {nullptr, nullptr, 0};
  const char *kinds[] = {"uncorrelated", "weakly", "strongly"};
  printf("%-13s %7s %6s %12s %12s %12s %9s\n", "kind", "n", "wmax", "optimum", "solver_s", "dp_s", "speedup");
  std::mt19937_64 rng(11);
  for (int kind = 0; kind < 3; ++kind) {
    for (int n : {100, 1000, 10000}) {
      for (int64_t wmax : {100, 1000}) {
        std::vector<int64_t> p(n), w(n);
        int64_t wsum = 0;
        for (int j = 0; j < n; ++j) {
          w[j] = 1 + static_cast<int64_t>(rng() % wmax);
          // For wmax=100, weakly correlated profits lie within 10 of the weight, but at least 1;
          // strongly correlated ones are exactly the weight plus 10.
          p[j] = kind == 0 ? 1 + static_cast<int64_t>(rng() % wmax)
                 : kind == 1 ? std::max<int64_t>(1, w[j] - wmax / 10 + static_cast<int64_t>(rng() % (wmax / 5 + 1)))
                             : w[j] + wmax / 10;
          wsum += w[j];
        }
        const int64_t c = wsum / 2;
        auto t0 = std::chrono::steady_clock::now();
        const int64_t dp = dynamicProgram(p, w, c);
        const double tdp = seconds(t0);
        std::vector<knapsackItem> it(n);
        const int reps = n <= 1000 ? 20 : 3;
        double tks = 0.0;
        int64_t z = -1;
        for (int r = 0; r < reps; ++r) {
          // Refilled before the clock starts, so each repetition sees identical input and the
          // copying is not timed.
          for (int j = 0; j < n; ++j)
            it[j] = knapsackItem{static_cast<double>(p[j]), static_cast<double>(w[j]), -1, j};
          t0 = std::chrono::steady_clock::now();
          z = knapsackSolve(ctx, it.data(), n, 1, static_cast<double>(c), -1.0, 1e10, &buf);
          tks += seconds(t0);
        }
        tks /= reps;
        // Only the last repetition's optimum is compared, and a mismatch leaves the exit code at
        // 0.
        printf("%-13s %7d %6lld %12lld %12.6f %12.6f %9.1f%s\n", kinds[kind], n, static_cast<long long>(wmax),
               static_cast<long long>(z), tks, tdp, tdp / tks, z == dp ? "" : "  MISMATCH");
      }
    }
  }
  knapsackReleaseBuffers(&buf);
  QBX_free(&ctx);
  return 0;
}
