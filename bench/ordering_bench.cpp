// Time of the MA57 form's analysis (ordering choices 2 and 3) on chain-structured patterns as n
// grows: a tridiagonal chain, the KKT pattern of a chain with three-term constraints, and a
// chain with one row coupled to every variable (as a constraint that sums all the variables
// makes). Prints seconds per analysis, the forecast factor entries and the growth of the time
// per tenfold n (1.0 is linear).
//
//   bench_ordering_bench [largest n (default 1000000)] [largest n with the full row (default 1000000)]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sparse_ldl/ma57.h"

namespace {

struct Pattern {
  int64_t n = 0;
  std::vector<int32_t> irn, jcn;
  void add(int64_t i, int64_t j) {
    irn.push_back(static_cast<int32_t>(i + 1));
    jcn.push_back(static_cast<int32_t>(j + 1));
  }
};

Pattern chain(int64_t n) {
  Pattern p;
  p.n = n;
  for (int64_t k = 0; k < n; ++k) {
    p.add(k, k);
    if (k + 1 < n) p.add(k, k + 1);
  }
  return p;
}

Pattern chainKkt(int64_t n) {
  Pattern p = chain(n);
  const int64_t m = n - 2;
  p.n = n + m;
  for (int64_t r = 0; r < m; ++r) {
    p.add(n + r, n + r);
    for (int j = 0; j < 3; ++j) p.add(r + j, n + r);
  }
  return p;
}

Pattern chainWithFullRow(int64_t n) {
  Pattern p = chain(n);
  for (int64_t k = 2; k < n; ++k) p.add(0, k);
  return p;
}

double analyse(const Pattern &p, int choice, int64_t *factorEntries) {
  int64_t n = p.n, ne = static_cast<int64_t>(p.irn.size());
  int64_t lkeep = 6 * n + 2 * ne + 42;
  std::vector<int64_t> keep(static_cast<size_t>(lkeep)), iwork(static_cast<size_t>(5 * n)), icntl(20, 0), info(40);
  std::vector<double> rinfo(20);
  std::vector<int32_t> irn = p.irn, jcn = p.jcn;
  icntl[5] = choice;
  icntl[11] = 16;
  icntl[13] = 10;
  auto t0 = std::chrono::steady_clock::now();
  MA57AD(&n, &ne, irn.data(), jcn.data(), &lkeep, keep.data(), iwork.data(), icntl.data(), info.data(), rinfo.data());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *factorEntries = info[4];
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  const int64_t largest = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int64_t largestFull = argc > 2 ? std::atoll(argv[2]) : 1000000;
  struct Kind {
    const char *name;
    Pattern (*make)(int64_t);
    int64_t upTo;
  } kinds[] = {{"chain", chain, largest}, {"chain KKT", chainKkt, largest}, {"chain + full row", chainWithFullRow, largestFull}};
  std::printf("%-17s %8s %6s %11s %13s %8s\n", "pattern", "n", "choice", "seconds", "factor nz", "growth");
  for (const Kind &k : kinds)
    for (int choice : {2, 3}) {
      double previous = 0.0;
      for (int64_t n = 1000; n <= k.upTo; n *= 10) {
        Pattern p = k.make(n);
        int64_t nz = 0;
        double best = 1e300;
        for (int r = 0; r < 3; ++r) best = std::min(best, analyse(p, choice, &nz));
        if (previous > 0.0)
          std::printf("%-17s %8lld %6d %11.4f %13lld %8.2f\n", k.name, static_cast<long long>(n), choice, best,
                      static_cast<long long>(nz), std::log10(best / previous));
        else
          std::printf("%-17s %8lld %6d %11.4f %13lld %8s\n", k.name, static_cast<long long>(n), choice, best,
                      static_cast<long long>(nz), "-");
        previous = best;
      }
    }
  return 0;
}
