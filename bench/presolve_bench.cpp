// Presolve of the largest netlib LPs beside Clp's own presolve (ClpPresolve) on the same files:
// wall time and the rows, columns and nonzeros each removes. Our presolve runs with redundant-row
// detection off (level 0) and at its strongest (level 3). Each figure is the best of a few runs
// on fresh copies of the model.
//
// Usage: bench_presolve_bench [count] [netlib dir]   (default: the 12 largest files)
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include <ClpPresolve.hpp>
#include <ClpSimplex.hpp>
#include <CoinMpsIO.hpp>

#include "context/context.h"
#include "context/protocol.h"
#include "model/merged_structs.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "presolve/presolve.h"
#include "problem/internal_problem_ops.h"
#include "xquembra.h"

namespace {

// Seconds on the monotonic clock, which changes to the system time do not move. Its zero point is
// arbitrary, so only the difference of two calls means anything.
double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Removed {
  // Larger than any real timing, so that the first successful run in best() always replaces it.
  double seconds = 1e300;
  int rows = 0, cols = 0;
  long nnz = 0;
  bool ok = true;
};

// The model through the QB_ functions, from a file read by CoinMpsIO.
QBX_context *buildModel(const CoinMpsIO &io) {
  const int n = io.getNumCols(), m = io.getNumRows();
  // Limits a bound to the range -1e20 to 1e20. Coin marks a missing bound with the largest double,
  // which becomes 1e20 here, while a finite bound such as -5 passes unchanged.
  auto fin = [](double v) { return v >= 1e20 ? 1e20 : (v <= -1e20 ? -1e20 : v); };
  std::vector<double> xlo(n), xup(n), clo(m), cup(m);
  for (int j = 0; j < n; ++j) xlo[j] = fin(io.getColLower()[j]), xup[j] = fin(io.getColUpper()[j]);
  for (int i = 0; i < m; ++i) clo[i] = fin(io.getRowLower()[i]), cup[i] = fin(io.getRowUpper()[i]);
  std::vector<int> ci, vi, oi;
  std::vector<double> co, oc;
  const CoinPackedMatrix *mat = io.getMatrixByCol();
  for (int j = 0; j < n; ++j) {
    const CoinShallowPackedVector col = mat->getVector(j);
    // Turns the column-wise matrix into three parallel arrays: row index, column index and
    // coefficient.
    for (int k = 0; k < col.getNumElements(); ++k) ci.push_back(col.getIndices()[k]), vi.push_back(j), co.push_back(col.getElements()[k]);
    // Zero costs are left out, so oi can stay empty for a pure feasibility problem; the chain of
    // calls below then skips the objective call.
    if (io.getObjCoefficients()[j] != 0) oi.push_back(j), oc.push_back(io.getObjCoefficients()[j]);
  }
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QB_set_int_param_by_name(kc, "outlev", 0);
  // The order matters: variables and constraints must exist before bounds and coefficients refer
  // to them. The && chain stops at the first call that fails.
  bool ok = QB_add_vars(kc, n, nullptr) == 0 && QB_add_cons(kc, m, nullptr) == 0 &&
            QB_set_var_lobnds_all(kc, xlo.data()) == 0 && QB_set_var_upbnds_all(kc, xup.data()) == 0 &&
            QB_set_con_lobnds_all(kc, clo.data()) == 0 && QB_set_con_upbnds_all(kc, cup.data()) == 0 &&
            QB_add_con_linear_struct(kc, static_cast<int64_t>(ci.size()), ci.data(), vi.data(), co.data()) == 0 &&
            (oi.empty() || QB_add_obj_linear_struct(kc, static_cast<int>(oi.size()), oi.data(), oc.data()) == 0);
  if (!ok) QB_free(&kc);
  return kc;
}

// One presolve of a fresh model, timed from the working options to the finished internal problem
// (the model's merged structures and start-point values are made before the clock starts).
Removed ourPresolve(const CoinMpsIO &io, int level) {
  Removed r;
  QBX_context *kc = buildModel(io);
  if (kc == nullptr) {
    r.ok = false;
    return r;
  }
  kc->pre_redundancylevel = level;
  double seconds = 0;
  int rc = lockedCall(kc, "presolveBench", [&] {
    kc->workingHessopt = kc->hessopt == 0 ? 1 : kc->hessopt;
    buildMergedStructures(kc);
    commitStructureChanges(kc);
    if (kc->nnzJ > 0) {
      // Start-point values of the linear part are computed before the clock starts; g only
      // receives the gradient and is then dropped. A model without Jacobian entries skips this
      // step.
      for (int64_t k = 0; k < kc->nnzJ; ++k) kc->jacValues[k] = 0.0;
      std::vector<double> g(static_cast<size_t>(kc->numVars), 0.0);
      evalLinearGA(kc->model->linearStruct, kc->x, g.data(), kc->jacValues);
    }
    double t0 = now();
    resolvePresolveWorkingOptions(kc);
    kc->internalProblem.isPresolved = 0;
    copyPresolveBounds(kc);
    int code = presolveAnalyze(kc);
    seconds = now() - t0;
    // A code of 1 from the analysis counts as success and is mapped to 0, because the test of rc
    // below takes every nonzero value as a failure.
    return code == 1 ? 0 : code;
  });
  if (rc != 0) {
    r.ok = false;
  } else {
    // p refers to data inside kc, so all counting has to finish before QB_free.
    const QBX_internalProblem &p = kc->internalProblem;
    r.seconds = seconds;
    for (int j = 0; j < kc->numVars; ++j) r.cols += p.varEliminated[j] != 0 ? 1 : 0;
    for (int i = 0; i < kc->numCons; ++i) r.rows += p.conEliminated[i] != 0 ? 1 : 0;
    // An entry counts as removed when it has no internal position: positions 5, -1 and 7 would add
    // 1.
    for (int64_t k = 0; k < kc->nnzJ; ++k) r.nnz += jacHostToInternal(p, k) < 0 ? 1 : 0;
  }
  QB_free(&kc);
  return r;
}

// Loading the model is not timed. The counts are differences in size, 100 rows reduced to 80
// giving 20, so the nonzero figure is net of any fill the presolve creates.
Removed clpPresolve(const CoinMpsIO &io) {
  Removed r;
  ClpSimplex model;
  model.messageHandler()->setLogLevel(0);
  model.loadProblem(*io.getMatrixByCol(), io.getColLower(), io.getColUpper(), io.getObjCoefficients(),
                    io.getRowLower(), io.getRowUpper());
  ClpPresolve pinfo;
  double t0 = now();
  // Feasibility tolerance 1e-8, integrality not kept, at most 5 passes. The reduced model is
  // deleted below once its sizes have been read.
  ClpSimplex *reduced = pinfo.presolvedModel(model, 1e-8, false, 5);
  r.seconds = now() - t0;
  if (reduced == nullptr) {
    r.ok = false;  // Clp's presolve found the problem infeasible or unbounded
    return r;
  }
  r.rows = model.numberRows() - reduced->numberRows();
  r.cols = model.numberColumns() - reduced->numberColumns();
  r.nnz = static_cast<long>(model.getNumElements()) - static_cast<long>(reduced->getNumElements());
  delete reduced;
  return r;
}

// Keeps the whole record of the fastest run, so times of 0.30, 0.25 and 0.28 return the second run
// with its counts. The first failure ends the loop and is returned as the result.
template <typename F>
Removed best(int repeats, F run) {
  Removed out;
  for (int k = 0; k < repeats; ++k) {
    Removed r = run();
    if (!r.ok) return r;
    if (r.seconds < out.seconds) out = r;
  }
  return out;
}

// Both branches print 31 characters after the bar (9 + 6 + 6 + 7 and three spaces), matching the
// header's %-31s.
void printCell(const Removed &r) {
  if (!r.ok) {
    printf(" | %9s %6s %6s %7s", "failed", "", "", "");
    return;
  }
  printf(" | %9.4f %6d %6d %7ld", r.seconds, r.rows, r.cols, r.nnz);
}

}  // namespace

int main(int argc, char **argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 12;
  const std::string dir = argc > 2 ? argv[2] : "/work/shared/data/netlib";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    fprintf(stderr, "cannot open %s\n", dir.c_str());
    return 1;
  }
  std::vector<std::pair<long, std::string>> files;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    // The suffix has 7 characters; a longer name is required so that the model name cut from it
    // later is not empty.
    if (name.size() <= 7 || name.substr(name.size() - 7) != ".mps.gz") continue;
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0) files.emplace_back(static_cast<long>(st.st_size), name);
  }
  closedir(d);
  // Descending by the compressed size on disk, not by rows or nonzeros; equal sizes fall back to
  // the name in reverse order.
  std::sort(files.rbegin(), files.rend());
  if (static_cast<int>(files.size()) > count) files.resize(static_cast<size_t>(count));

  printf("Presolve of the %d largest netlib LPs: seconds (best of 3), then rows, columns and nonzeros removed\n",
         static_cast<int>(files.size()));
  printf("%-10s %6s %6s %7s | %-31s | %-31s | %-31s\n", "model", "rows", "cols", "nnz", "  ours, redundancy level 0",
         "  ours, redundancy level 3", "  ClpPresolve");
  printf("%-10s %6s %6s %7s", "", "", "", "");
  for (int k = 0; k < 3; ++k) printf(" | %9s %6s %6s %7s", "seconds", "rows", "cols", "nnz");
  printf("\n");
  double total[3] = {0, 0, 0};
  for (auto &f : files) {
    CoinMpsIO io;
    io.messageHandler()->setLogLevel(0);
    // The empty extension keeps Coin from appending its default one to a name that is already
    // complete.
    if (io.readMps((dir + "/" + f.second).c_str(), "") != 0) {
      printf("%-10s unreadable\n", f.second.c_str());
      continue;
    }
    std::string model = f.second.substr(0, f.second.size() - 7);
    printf("%-10s %6d %6d %7d", model.c_str(), io.getNumRows(), io.getNumCols(), io.getNumElements());
    // Shows the model's name and size while the nine runs are still working.
    fflush(stdout);
    Removed r0 = best(3, [&] { return ourPresolve(io, 0); });
    Removed r3 = best(3, [&] { return ourPresolve(io, 3); });
    Removed rc = best(3, [&] { return clpPresolve(io); });
    printCell(r0);
    printCell(r3);
    printCell(rc);
    printf("\n");
    // Failed runs stay out of the totals, since their time may still be the 1e300 start value. The
    // three totals can therefore cover different sets of models.
    if (r0.ok) total[0] += r0.seconds;
    if (r3.ok) total[1] += r3.seconds;
    if (rc.ok) total[2] += rc.seconds;
  }
  printf("%-32s | %9.4f %22s | %9.4f %22s | %9.4f\n", "total seconds", total[0], "", total[1], "", total[2]);
  return 0;
}
