// Small driver around the MA27 entry points for the tests: explicit arrays sized from the
// analysis forecasts, messages switched off unless a test asks for them.
#pragma once

#include <stdint.h>

#include <vector>

#include "sparse_ldl/ma27.h"

struct Ma27Pattern {
  int64_t n = 0;
  std::vector<int32_t> irn, icn;
  std::vector<double> val;
  void add(int32_t i, int32_t j, double v) {
    irn.push_back(i);
    icn.push_back(j);
    val.push_back(v);
  }
  int64_t nz() const { return (int64_t)irn.size(); }
};

struct Ma27Run {
  int64_t icntl[MA27_ICNTL_LEN];
  double cntl[MA27_CNTL_LEN];
  int64_t info[40] = {0};
  int64_t n = 0, nz = 0, nsteps = 0, maxfrt = 0, liw = 0, la = 0;
  double ops = 0.0;
  int64_t solveStatus = 0;
  std::vector<int64_t> iw, ikeep, iw1;
  std::vector<double> a, w;

  Ma27Run() {
    MA27ID(icntl, cntl);
    icntl[0] = icntl[1] = 0;
  }

  // Analysis with LIW = max(e + e/2, given floor), e = 3N + 2NZ + 1 unless liwGiven > 0.
  int64_t analyse(const Ma27Pattern &p, int64_t liwGiven = 0, int64_t iflag = 0) {
    n = p.n;
    nz = p.nz();
    int64_t e = 3 * n + 2 * nz + 1;
    liw = liwGiven > 0 ? liwGiven : e + e / 2;
    iw.assign((size_t)std::max<int64_t>(liw, 1), 0);
    if (ikeep.size() != (size_t)(3 * std::max<int64_t>(n, 1))) ikeep.assign((size_t)(3 * std::max<int64_t>(n, 1)), 0);
    iw1.assign((size_t)(2 * std::max<int64_t>(n, 1)), 0);
    MA27AD(&n, &nz, p.irn.data(), p.icn.data(), iw.data(), &liw, ikeep.data(), iw1.data(), &nsteps,
           &iflag, icntl, cntl, info, &ops);
    return info[0];
  }

  // Factorization with LA/LIW given or sized from the forecasts (with a margin).
  int64_t factor(const Ma27Pattern &p, int64_t laGiven = 0, int64_t liwGiven = 0) {
    la = laGiven > 0 ? laGiven : 2 * info[2] + 10;
    liw = liwGiven > 0 ? liwGiven : 2 * info[3] + 10;
    a.assign((size_t)std::max<int64_t>(la, 1), 0.0);
    for (size_t k = 0; k < p.val.size(); ++k) a[k] = p.val[k];
    iw.assign((size_t)std::max<int64_t>(liw, 1), 0);
    MA27BD(&n, &nz, p.irn.data(), p.icn.data(), a.data(), &la, iw.data(), &liw, ikeep.data(),
           &nsteps, &maxfrt, iw1.data(), icntl, cntl, info, nullptr, 0);
    return info[0];
  }

  // Factorization on explicit arrays, enlarging them after -3/-4 until a final status.
  int64_t factorGrowing(const Ma27Pattern &p) {
    int64_t lla = 0, lliw = 0;
    for (int tries = 0; tries < 100; ++tries) {
      int64_t st = factor(p, lla, lliw);
      if (st == -3)
        lliw = info[1] + info[1] / 4;
      else if (st == -4)
        lla = info[1] + info[1] / 4;
      else
        return st;
      if (lla == 0) lla = la;
      if (lliw == 0) lliw = liw;
    }
    return info[0];
  }

  std::vector<double> solve(const std::vector<double> &rhs) {
    std::vector<double> x = rhs;
    w.assign((size_t)std::max<int64_t>(maxfrt, 1), 0.0);
    int64_t solveInfo[40] = {0};
    MA27CD(&n, a.data(), &la, iw.data(), &liw, w.data(), &maxfrt, x.data(), iw1.data(), &nsteps,
           icntl, solveInfo);
    solveStatus = solveInfo[0];
    return x;
  }
};
