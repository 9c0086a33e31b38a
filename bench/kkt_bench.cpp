// Factor and solve barrier-like KKT matrices [H J^T; J 0] (H a 2-D or 3-D mesh Laplacian, J
// sparse equality rows) through the PARDISO and HSL stand-ins, and through MUMPS called
// directly on the same matrix: once with the same METIS order and controls (the stand-ins'
// overhead) and once with MUMPS's own default ordering and scaling (what a user of MUMPS alone
// would get). Reports the best of three times, the factor sizes and the inertia of each.
//
// Usage: bench_kkt_bench [sizes...]   sizes as 2d:K or 3d:K (grid side); default a ladder from
// order 1e4 to about 5e5.
#include <dmumps_c.h>
#include <metis.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/hsl.h"
#include "platform/ldl_engine.h"
#include "platform/pardiso.h"

namespace {

// Symmetric matrix of order n = nx + m, with the mesh variables first and the dual rows after
// them. By symmetry the upper triangle by rows is also the lower triangle by columns, so the same
// arrays serve solvers that want compressed columns, once shifted to 1-based.
struct Kkt {
  std::string name;
  int n = 0, nx = 0, m = 0;
  std::vector<int64_t> rowStart;  // 0-based upper triangle by rows, sorted
  std::vector<int64_t> col;
  std::vector<double> val;
};

// Hessian: mesh Laplacian plus a small shift; J: every 10th variable gets a row with a unit
// entry and two neighbours (full row rank); dual block zero.
Kkt makeKkt(int dim, int k) {
  Kkt a;
  int nx = dim == 2 ? k * k : k * k * k;
  int m = nx / 10;
  a.nx = nx;
  a.m = m;
  a.n = nx + m;
  a.name = std::to_string(dim) + "d k=" + std::to_string(k);
  std::vector<std::vector<std::pair<int, double>>> rows(a.n);
  int stride[3] = {1, k, k * k};
  for (int i = 0; i < nx; ++i) {
    // A mesh point has at most 2 * dim neighbours, each coupled by -1, so the extra 1e-3 makes H
    // strictly diagonally dominant and thus positive definite. With J of full row rank the whole
    // matrix has exactly m negative eigenvalues, the count main compares with.
    rows[i].push_back({i, 2.0 * dim + 1e-3});
    // Grid coordinates of point i. Linking just to the higher neighbour in each direction stores
    // an edge once, in the upper triangle: for k = 3 in 2-D, point 4 is (1, 1) and links to 5 and
    // 7.
    int c[3] = {i % k, (i / k) % k, i / (k * k)};
    for (int d = 0; d < dim; ++d)
      if (c[d] + 1 < k) rows[i].push_back({i + stride[d], -1.0});
  }
  for (int r = 0; r < m; ++r) {
    int v = 10 * r;
    // v is at most nx - 10, so the remainders leave the columns unchanged and no two rows share a
    // column: row 2 touches 20, 23 and 27.
    int cols[3] = {v, (v + 3) % nx, (v + 7) % nx};
    double vals[3] = {1.0, 0.5, -0.25};
    for (int t = 0; t < 3; ++t) rows[cols[t]].push_back({nx + r, vals[t]});
    // The zero is stored explicitly: without it the dual row would be empty, and PARDISO expects
    // the diagonal of a symmetric matrix to be present.
    rows[nx + r].push_back({nx + r, 0.0});
  }
  a.rowStart.push_back(0);
  for (auto &row : rows) {
    std::sort(row.begin(), row.end());
    for (auto &e : row) {
      a.col.push_back(e.first);
      a.val.push_back(e.second);
    }
    a.rowStart.push_back(static_cast<int64_t>(a.col.size()));
  }
  return a;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Result {
  double analyse = 1e300, factor = 1e300, solve = 1e300;
  int64_t factorEntries = -1, neg = -1;
  double residual = -1;
};

// Each time is minimised on its own, so the three may come from different repetitions, while the
// counts and the residual are those of the latest run.
void keepBest(Result &best, const Result &r) {
  best.analyse = std::min(best.analyse, r.analyse);
  best.factor = std::min(best.factor, r.factor);
  best.solve = std::min(best.solve, r.solve);
  best.factorEntries = r.factorEntries;
  best.neg = r.neg;
  best.residual = r.residual;
}

// Returns ||b - A x|| / ||b|| in the 2-norm, so b must not be zero. A stored off-diagonal entry is
// applied twice, the second time for its mirror in the lower triangle.
double residual(const Kkt &a, const std::vector<double> &x, const std::vector<double> &b) {
  std::vector<double> r = b;
  for (int i = 0; i < a.n; ++i)
    for (int64_t k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) {
      int64_t j = a.col[k];
      r[i] -= a.val[k] * x[j];
      if (j != i) r[j] -= a.val[k] * x[i];
    }
  double rn = 0, bn = 0;
  for (int i = 0; i < a.n; ++i) {
    rn += r[i] * r[i];
    bn += b[i] * b[i];
  }
  return std::sqrt(rn / bn);
}

// MUMPS gives a count too large for an int as a negative number of millions, so -12 becomes
// 12000000. Widening before the negation avoids overflow.
int64_t infoCount(int v) { return v >= 0 ? v : -static_cast<int64_t>(v) * 1000000; }

Result runPardiso(const Kkt &a, const std::vector<double> &b) {
  Result r;
  void *pt[64];
  int64_t iparm[64], mtype = -2, one = 1, msglvl = 0, err = 0, n = a.n, perm = 0, phase;
  // Fills iparm with defaults for this matrix type, so the settings below must come after it.
  pardisoinit(pt, &mtype, iparm);
  iparm[1] = 2;
  iparm[9] = 8;
  iparm[10] = 0;
  iparm[12] = 1;
  iparm[20] = 3;
  iparm[24] = 1;
  std::vector<int64_t> ia(a.rowStart), ja(a.col);
  for (auto &v : ia) ++v;
  for (auto &v : ja) ++v;
  std::vector<double> x(a.n), rhs = b;
  double t = now();
  phase = 11;
  pardiso_64(pt, &one, &one, &mtype, &phase, &n, a.val.data(), ia.data(), ja.data(), &perm, &one, iparm, &msglvl,
             nullptr, nullptr, &err);
  r.analyse = now() - t;
  t = now();
  phase = 22;
  pardiso_64(pt, &one, &one, &mtype, &phase, &n, a.val.data(), ia.data(), ja.data(), &perm, &one, iparm, &msglvl,
             nullptr, nullptr, &err);
  r.factor = now() - t;
  r.neg = iparm[22];
  r.factorEntries = iparm[17];
  // Makes PARDISO return the solution in rhs and use x as work space, which is why the residual is
  // taken from rhs.
  iparm[5] = 1;
  iparm[7] = 0;
  t = now();
  phase = 33;
  pardiso_64(pt, &one, &one, &mtype, &phase, &n, a.val.data(), ia.data(), ja.data(), &perm, &one, iparm, &msglvl,
             rhs.data(), x.data(), &err);
  r.solve = now() - t;
  r.residual = err == 0 ? residual(a, rhs, b) : -1;
  phase = -1;
  pardiso_64(pt, &one, &one, &mtype, &phase, &n, nullptr, nullptr, nullptr, &perm, &one, iparm, &msglvl, nullptr,
             nullptr, &err);
  return r;
}

// The indices are narrowed to int and shifted to 1-based, which f_arrays = 1 announces. The values
// keep their order, so a.val is passed as it is.
Result runMa97(const Kkt &a, const std::vector<double> &b) {
  Result r;
  std::vector<int> ptr, row, order(a.n);
  for (int64_t v : a.rowStart) ptr.push_back(static_cast<int>(v + 1));
  for (int64_t v : a.col) row.push_back(static_cast<int>(v + 1));
  ma97_control_d ctl;
  ma97_info_d info;
  ma97_default_control_d(&ctl);
  ctl.f_arrays = 1;
  ctl.u = 1e-8;
  ctl.ordering = 5;
  void *akeep = nullptr, *fkeep = nullptr;
  double t = now();
  ma97_analyse_d(0, a.n, ptr.data(), row.data(), nullptr, &akeep, &ctl, &info, order.data());
  r.analyse = now() - t;
  t = now();
  ma97_factor_d(4, ptr.data(), row.data(), a.val.data(), &akeep, &fkeep, &ctl, &info, nullptr);
  r.factor = now() - t;
  r.neg = info.num_neg;
  // The entry count comes from the engine behind akeep, so it has to be read before
  // ma97_finalise_d releases the handle.
  r.factorEntries = platLdlStats(hslEngine(&akeep))->factorEntries;
  std::vector<double> x = b;
  t = now();
  ma97_solve_d(0, 1, x.data(), a.n, &akeep, &fkeep, &ctl, &info);
  r.solve = now() - t;
  r.residual = info.flag >= 0 ? residual(a, x, b) : -1;
  ma97_finalise_d(&akeep, &fkeep);
  return r;
}

// Unlike in runMa97, the caller supplies the pivot order: mc68_order_i computes it, its time
// counts as analysis, and the same array must then go to analysis, factorization and solve.
Result runMa86(const Kkt &a, const std::vector<double> &b) {
  Result r;
  std::vector<int> ptr, row, order(a.n);
  for (int64_t v : a.rowStart) ptr.push_back(static_cast<int>(v + 1));
  for (int64_t v : a.col) row.push_back(static_cast<int>(v + 1));
  ma86_control_d ctl;
  ma86_info_d info;
  mc68_control_i octl;
  mc68_info_i oinfo;
  ma86_default_control_d(&ctl);
  ctl.f_arrays = 1;
  ctl.u = 1e-8;
  mc68_default_control_i(&octl);
  octl.f_array_in = octl.f_array_out = 1;
  void *keep = nullptr;
  double t = now();
  mc68_order_i(3, a.n, ptr.data(), row.data(), order.data(), &octl, &oinfo);
  ma86_analyse_d(a.n, ptr.data(), row.data(), order.data(), &keep, &ctl, &info);
  r.analyse = now() - t;
  t = now();
  ma86_factor_d(a.n, ptr.data(), row.data(), a.val.data(), order.data(), &keep, &ctl, &info, nullptr);
  r.factor = now() - t;
  r.neg = info.num_neg;
  r.factorEntries = platLdlStats(hslEngine(&keep))->factorEntries;
  std::vector<double> x = b;
  t = now();
  ma86_solve_d(0, 1, a.n, x.data(), order.data(), &keep, &ctl, &info, nullptr);
  r.solve = now() - t;
  r.residual = info.flag >= 0 ? residual(a, x, b) : -1;
  ma86_finalise_d(&keep, &ctl);
  return r;
}

// MUMPS called directly. sameAsStandIns: METIS order computed here and the stand-ins'
// controls (no scaling, null-pivot detection); otherwise MUMPS's defaults.
Result runMumps(const Kkt &a, const std::vector<double> &b, bool sameAsStandIns) {
  Result r;
  std::vector<int> irn, jcn;
  for (int i = 0; i < a.n; ++i)
    for (int64_t k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) {
      irn.push_back(i + 1);
      jcn.push_back(static_cast<int>(a.col[k]) + 1);
    }
  std::vector<double> vals = a.val;
  DMUMPS_STRUC_C id;
  memset(&id, 0, sizeof id);
  // Job -1 creates the instance and loads the default controls, so par, sym and the communicator
  // are set before the call and icntl after it.
  id.job = -1;
  id.par = 1;
  id.sym = 2;
  id.comm_fortran = -987654;
  dmumps_c(&id);
  id.icntl[0] = id.icntl[1] = id.icntl[2] = -1;
  id.icntl[3] = 0;
  id.n = a.n;
  id.nnz = static_cast<int64_t>(irn.size());
  // MUMPS works on these arrays through the pointers, so the vectors must stay alive and unresized
  // through the later jobs; perm is declared outside the branch for the same reason.
  id.irn = irn.data();
  id.jcn = jcn.data();
  id.a = vals.data();
  std::vector<int> perm;
  // The clock starts before the graph is built, so the METIS ordering counts as analysis, as in
  // runMa86.
  double t = now();
  if (sameAsStandIns) {
    // Same graph and METIS call as the engine.
    std::vector<idx_t> xadj(a.n + 1, 0), adj, p(a.n), ip(a.n);
    // METIS wants an edge listed from both ends and no self loops, so the upper triangle is
    // mirrored and the diagonal left out.
    std::vector<std::vector<idx_t>> nb(a.n);
    for (int i = 0; i < a.n; ++i)
      for (int64_t k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k)
        if (a.col[k] != i) {
          nb[i].push_back(static_cast<idx_t>(a.col[k]));
          nb[a.col[k]].push_back(i);
        }
    for (int i = 0; i < a.n; ++i) {
      std::sort(nb[i].begin(), nb[i].end());
      for (idx_t v : nb[i]) adj.push_back(v);
      xadj[i + 1] = static_cast<idx_t>(adj.size());
    }
    idx_t options[METIS_NOPTIONS], nv = a.n;
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NUMBERING] = 0;
    METIS_NodeND(&nv, xadj.data(), adj.data(), nullptr, options, p.data(), ip.data());
    perm.resize(a.n);
    // MUMPS wants the position of each variable in the pivot order, which is the inverse
    // permutation ip: if variable 4 is eliminated first, ip[4] = 0 and perm[4] = 1. Passing p
    // would ask for a different order.
    for (int i = 0; i < a.n; ++i) perm[i] = ip[i] + 1;
    id.icntl[6] = 1;
    id.perm_in = perm.data();
    id.icntl[7] = 0;
    id.icntl[23] = 1;
  }
  id.job = 1;
  dmumps_c(&id);
  r.analyse = now() - t;
  t = now();
  id.job = 2;
  dmumps_c(&id);
  r.factor = now() - t;
  r.neg = id.infog[11];
  r.factorEntries = infoCount(id.infog[28]);
  std::vector<double> x = b;
  id.rhs = x.data();
  id.nrhs = 1;
  id.lrhs = a.n;
  t = now();
  id.job = 3;
  dmumps_c(&id);
  r.solve = now() - t;
  r.residual = id.infog[0] >= 0 ? residual(a, x, b) : -1;
  id.job = -2;
  dmumps_c(&id);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<int, int>> sizes;
  for (int i = 1; i < argc; ++i) {
    int dim = 0, k = 0;
    // Arguments that do not parse, or whose side is below 2, are skipped without a message; if
    // none is left, the default ladder runs.
    if (sscanf(argv[i], "%dd:%d", &dim, &k) == 2 && (dim == 2 || dim == 3) && k > 1) sizes.push_back({dim, k});
  }
  if (sizes.empty()) sizes = {{2, 95}, {2, 300}, {2, 670}, {3, 21}, {3, 35}, {3, 46}};
  printf("%-12s %8s | %-16s %8s %8s %8s %12s %8s %9s | %s\n", "matrix", "order", "solver", "analyse", "factor",
         "solve", "factor nnz", "neg", "residual", "factor time vs MUMPS same order");
  for (auto [dim, k] : sizes) {
    Kkt a = makeKkt(dim, k);
    std::vector<double> b(a.n);
    for (int i = 0; i < a.n; ++i) b[i] = 1.0 + (i % 7) * 0.1;
    // names and best share their indices, and best[3] is the reference for the time ratio in the
    // last column, so reordering the solvers means changing the names, the calls and that index
    // together.
    const char *names[] = {"pardiso stand-in", "ma97 stand-in", "ma86 stand-in", "MUMPS same order",
                           "MUMPS defaults"};
    Result best[5];
    for (int rep = 0; rep < 3; ++rep) {
      keepBest(best[0], runPardiso(a, b));
      keepBest(best[1], runMa97(a, b));
      keepBest(best[2], runMa86(a, b));
      keepBest(best[3], runMumps(a, b, true));
      keepBest(best[4], runMumps(a, b, false));
    }
    for (int s = 0; s < 5; ++s)
      printf("%-12s %8d | %-16s %8.3f %8.3f %8.4f %12lld %8lld %9.1e | %.3f%s\n", a.name.c_str(), a.n, names[s],
             best[s].analyse, best[s].factor, best[s].solve, static_cast<long long>(best[s].factorEntries),
             static_cast<long long>(best[s].neg), best[s].residual, best[s].factor / best[3].factor,
             best[s].neg == a.m ? "" : "  (inertia differs from the dual row count)");
    fflush(stdout);
  }
  return 0;
}
