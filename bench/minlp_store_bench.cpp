// The mixed-integer solver's linear-row store under many cuts: time per added cut (entry, row,
// hash key), bytes held per cut and the time of one product pass, for 10^4 to 10^6 cuts of five
// nonzeros each, beside CoinUtils' CoinBuild filled with the same rows (the builder a user would
// otherwise pick; its product through a CoinPackedMatrix made from the rows in one go). Linear
// growth shows as constant figures per cut across the sizes.
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "coin/CoinBuild.hpp"
#include "coin/CoinPackedMatrix.hpp"
#include "context/protocol.h"
#include "minlp/lincons.h"
#include "xquembra.h"

namespace {

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

size_t held(const void *p) { return p != nullptr ? malloc_usable_size(const_cast<void *>(p)) : 0; }

// Bytes the heap has handed out (small blocks and mapped large ones).
size_t heapBytes() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

}  // namespace

int main() {
  QBX_context *ctx = QBX_new_puts([](const char *, void *) { return 0; }, nullptr);
  const int32_t n = 1000, k = 5;
  printf("%10s %14s %12s %14s %14s %12s %14s\n", "cuts", "store ns/cut", "bytes/cut", "product ns/nz",
         "coin ns/cut", "coin B/cut", "coin prod ns/nz");
  for (int64_t cuts : {10000LL, 100000LL, 1000000LL}) {
    std::mt19937 rng(1);
    std::vector<int32_t> cols(static_cast<size_t>(cuts * k));
    std::vector<double> vals(cols.size());
    for (size_t j = 0; j < cols.size(); ++j) {
      cols[j] = static_cast<int32_t>(rng() % n);
      vals[j] = 1.0 + static_cast<double>(rng() % 7);
    }
    std::vector<double> x(n, 0.5), act(static_cast<size_t>(cuts));

    MINLP_lincons *store = nullptr;
    double tAdd = 0.0, tMul = 0.0;
    int rc = runProtected(ctx, [&] {
      LINCONScreate(n, 0, ctx, &store);
      const auto t0 = std::chrono::steady_clock::now();
      for (int64_t c = 0; c < cuts; ++c)
        if (LINCONSaddCut(store, 2, k, &cols[c * k], &vals[c * k], -1.7976931348623157e308, 3.0) < 0) return -1;
      tAdd = seconds(t0);
      const auto t1 = std::chrono::steady_clock::now();
      LINCONSmultiply(store, x.data(), act.data());
      tMul = seconds(t1);
      return 0;
    });
    if (rc != 0) {
      printf("store failed: %d\n", rc);
      return 1;
    }
    const size_t bytes = held(store) + held(store->rowLower) + held(store->rowUpper) + held(store->rowIndex) +
                         held(store->colIndex) + held(store->values) + held(store->entries);
    LINCONSfree(&store);

    // Peer: CoinBuild, the CoinUtils builder for adding rows one at a time (bounds with the row),
    // then the product with a CoinPackedMatrix made from it in one go.
    const size_t coinBefore = heapBytes();
    CoinBuild build;
    auto t2 = std::chrono::steady_clock::now();
    for (int64_t c = 0; c < cuts; ++c) build.addRow(k, &cols[c * k], &vals[c * k], -1.7976931348623157e308, 3.0);
    const double tCoin = seconds(t2);
    const size_t coinBytes = heapBytes() - coinBefore;
    std::vector<CoinBigIndex> starts(static_cast<size_t>(cuts) + 1);
    std::vector<int> lengths(static_cast<size_t>(cuts), k);
    for (int64_t c = 0; c <= cuts; ++c) starts[c] = static_cast<CoinBigIndex>(c * k);
    const CoinPackedMatrix coin(false, n, static_cast<int>(cuts), static_cast<CoinBigIndex>(cuts * k), vals.data(),
                                cols.data(), starts.data(), lengths.data());
    auto t3 = std::chrono::steady_clock::now();
    coin.times(x.data(), act.data());
    const double tCoinMul = seconds(t3);
    const double nz = static_cast<double>(cuts * k);
    printf("%10lld %14.1f %12.1f %14.2f %14.1f %12.1f %14.2f\n", static_cast<long long>(cuts), 1e9 * tAdd / cuts,
           static_cast<double>(bytes) / cuts, 1e9 * tMul / nz, 1e9 * tCoin / cuts,
           static_cast<double>(coinBytes) / cuts, 1e9 * tCoinMul / nz);
    fflush(stdout);
  }
  QBX_free(&ctx);
  return 0;
}
