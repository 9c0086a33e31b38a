// Time of the MA57 form's analysis (ordering choices 2 and 3) on chain-structured patterns as n
// grows: a tridiagonal chain, the KKT pattern of a chain with three-term constraints, and a
// chain with one row coupled to every variable (as a constraint that sums all the variables
// makes). Prints seconds per analysis, the forecast factor entries and the growth of the time
// per tenfold n (1.0 is linear).
//
//   bench_ordering_bench [largest n (default 1000000)] [largest n with the full row (default 1000000)]
//   bench_ordering_bench --mps file.mps [repeats (default 5)]
//
// With --mps, the pattern is the barrier's KKT matrix of the LP [D A^T; A -E] (the columns first),
// analysed by minimum degree (choice 2) and in the given order columns first, rows after
// (choice 1, as the order that eliminates the diagonal block first): best seconds of the repeats,
// the forecast factor entries and operations, and a checksum of the pivot sequence and tree.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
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

// KKT pattern of an LP read from the COLUMNS section of an MPS file; false when unreadable.
bool lpKkt(const char *path, Pattern *p, int64_t *columns) {
  FILE *f = std::fopen(path, "r");
  if (f == nullptr) return false;
  std::map<std::string, int64_t> rows, cols;
  std::vector<std::pair<int64_t, int64_t>> entries;  // (column, row)
  std::string objective, section;
  char line[1024];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (line[0] != ' ' && line[0] != '\t') {
      std::istringstream h(line);
      h >> section;
      continue;
    }
    std::istringstream in(line);
    if (section == "ROWS") {
      std::string type, name;
      in >> type >> name;
      if (type == "N" && objective.empty())
        objective = name;
      else if (type != "N")
        rows.emplace(name, static_cast<int64_t>(rows.size()));
    } else if (section == "COLUMNS") {
      std::string col, row, value;
      in >> col;
      if (line[strspn(line, " \t")] == '\'' || col.find("MARKER") != std::string::npos) continue;
      auto c = cols.emplace(col, static_cast<int64_t>(cols.size())).first->second;
      while (in >> row >> value) {
        auto r = rows.find(row);
        if (r != rows.end()) entries.emplace_back(c, r->second);
      }
    }
  }
  std::fclose(f);
  const int64_t nc = static_cast<int64_t>(cols.size()), nr = static_cast<int64_t>(rows.size());
  p->n = nc + nr;
  for (int64_t k = 0; k < p->n; ++k) p->add(k, k);
  for (auto &e : entries) p->add(e.first, nc + e.second);
  *columns = nc;
  return nc > 0;
}

int lpMain(const char *path, int repeats) {
  Pattern p;
  int64_t nc = 0;
  if (!lpKkt(path, &p, &nc)) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  const int64_t n = p.n, ne = static_cast<int64_t>(p.irn.size());
  std::printf("%s: n %lld, entries %lld, columns %lld\n", path, static_cast<long long>(n),
              static_cast<long long>(ne), static_cast<long long>(nc));
  std::printf("%-6s %11s %13s %15s %18s\n", "choice", "seconds", "factor nz", "operations", "checksum");
  for (int choice : {2, 1}) {
    int64_t lkeep = 6 * n + 2 * ne + 42;
    std::vector<int64_t> keep(static_cast<size_t>(lkeep)), iwork(static_cast<size_t>(5 * n)), icntl(20, 0),
        info(40);
    std::vector<double> rinfo(20);
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
      std::vector<int32_t> irn = p.irn, jcn = p.jcn;
      std::fill(keep.begin(), keep.end(), 0);
      for (int64_t i = 0; i < n; ++i) keep[static_cast<size_t>(i)] = i + 1;  // columns first, then rows
      icntl[5] = choice;
      icntl[11] = 16;
      icntl[13] = 10;
      auto t0 = std::chrono::steady_clock::now();
      MA57AD(&n, &ne, irn.data(), jcn.data(), &lkeep, keep.data(), iwork.data(), icntl.data(), info.data(),
             rinfo.data());
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // pivot positions, node of each variable and children counts (KEEP(1..4N+42))
    uint64_t sum = 1469598103934665603ull;
    for (int64_t k = 0; k < 4 * n + 42; ++k) sum = (sum ^ static_cast<uint64_t>(keep[static_cast<size_t>(k)])) * 1099511628211ull;
    std::printf("%-6d %11.4f %13lld %15.6e %18llx\n", choice, best, static_cast<long long>(info[4]), rinfo[1],
                static_cast<unsigned long long>(sum));
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2 && std::strcmp(argv[1], "--mps") == 0) return lpMain(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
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
