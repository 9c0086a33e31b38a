// Runs one matrix through each stand-in the way the solver's callers do, and reports what the
// callers read back.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/hsl.h"
#include "platform/pardiso.h"
#include "sym_oracle.h"

namespace symtest {

// Factors one symmetric matrix, given as its upper triangle by rows, and solves with it when a
// right-hand side is supplied. runStandIn picks the wrapper for an enum value; each wrapper runs
// analysis, factorisation and solve in that order and skips the later steps once one fails. The
// solver's own counters are then mapped to a single Outcome, so a test can make the same checks on
// each solver. An empty b means inertia only: the solve is skipped and x stays empty. Solver
// handles are local to a call, so runs share no state through this header.
enum StandIn { kPardisoOneBased, kPardisoZeroBased, kMa97, kMa86 };

inline std::string standInName(StandIn s) {
  switch (s) {
    case kPardisoOneBased: return "pardiso_1based";
    case kPardisoZeroBased: return "pardiso_0based";
    case kMa97: return "ma97";
    default: return "ma86";
  }
}

struct Outcome {
  int64_t status = 0;   // error (PARDISO) or flag of the failing step (HSL); 0 when all went well
  // Stays -1 when a step before the counts fails, so a failure can't pass for a matrix without
  // negative eigenvalues.
  int64_t negatives = -1;
  int64_t nullPivots = 0;  // PARDISO: perturbed pivots; HSL: n - rank
  int64_t zeroPivots = 0;  // PARDISO only
  std::vector<double> x;
};

// PARDISO as the barrier (1-based) or the convexity check (0-based, iparm[34] = 1) calls it.
inline Outcome runPardiso(const UpperCsr &a, const std::vector<double> &b, bool zeroBased, int refine = 0) {
  Outcome out;
  void *pt[64];
  int64_t iparm[64], mtype = -2, one = 1, msglvl = 0, err = 0, n = a.n, perm = 0;
  pardisoinit(pt, &mtype, iparm);
  // These settings must follow pardisoinit, which fills iparm with defaults and would overwrite
  // them.
  iparm[1] = 2;
  iparm[9] = 8;
  iparm[10] = 0;
  iparm[12] = 1;
  iparm[20] = 3;
  iparm[24] = 1;
  int64_t base = zeroBased ? 0 : 1;
  if (zeroBased) iparm[34] = 1;
  std::vector<int64_t> ia(a.rowStart), ja(a.col);
  for (auto &v : ia) v += base;
  for (auto &v : ja) v += base;
  std::vector<double> x(a.n), rhs = b;
  // Phase 11 analyses, 22 factors, 33 solves and -1 releases; all of them need the same pt, which
  // carries the factors between calls.
  int64_t phase = 11;
  pardiso_64(pt, &one, &one, &mtype, &phase, &n, a.val.data(), ia.data(), ja.data(), &perm, &one, iparm, &msglvl,
             nullptr, nullptr, &err);
  if (err == 0) {
    phase = 22;
    pardiso_64(pt, &one, &one, &mtype, &phase, &n, a.val.data(), ia.data(), ja.data(), &perm, &one, iparm,
               &msglvl, nullptr, nullptr, &err);
  }
  if (err == 0) {
    out.negatives = iparm[22];
    out.nullPivots = iparm[13];
    out.zeroPivots = iparm[29];
    if (!b.empty()) {
      // Makes the solver write the solution over rhs and use x as work space, which is why the
      // result is taken from rhs.
      iparm[5] = 1;
      iparm[7] = refine;
      phase = 33;
      pardiso_64(pt, &one, &one, &mtype, &phase, &n, a.val.data(), ia.data(), ja.data(), &perm, &one, iparm,
                 &msglvl, rhs.data(), x.data(), &err);
      out.x = rhs;
    }
  }
  // Saved before the release, whose own code goes to relErr and so can't hide a failed step.
  out.status = err;
  phase = -1;
  int64_t relErr = 0;
  pardiso_64(pt, &one, &one, &mtype, &phase, &n, nullptr, nullptr, nullptr, &perm, &one, iparm, &msglvl, nullptr,
             nullptr, &relErr);
  return out;
}

// The lower triangle by columns (1-based), which is the upper triangle by rows read by columns.
struct HslArrays {
  std::vector<int> ptr, row;
};
inline HslArrays hslArrays(const UpperCsr &a) {
  HslArrays h;
  // Only the base changes: rowStart 0,2,3 with col 0,1,1 becomes ptr 1,3,4 with row 1,2,2, so
  // column 1 holds rows 1 and 2. Values must fit an int.
  for (int64_t v : a.rowStart) h.ptr.push_back(static_cast<int>(v + 1));
  for (int64_t v : a.col) h.row.push_back(static_cast<int>(v + 1));
  return h;
}

inline Outcome runMa97(const UpperCsr &a, const std::vector<double> &b) {
  Outcome out;
  HslArrays h = hslArrays(a);
  ma97_control_d ctl;
  ma97_info_d info;
  ma97_default_control_d(&ctl);
  // Matches the 1-based indices from hslArrays.
  ctl.f_arrays = 1;
  ctl.u = 1e-8;
  ctl.ordering = 5;
  ctl.print_level = -1;
  ctl.solve_blas3 = 1;
  void *akeep = nullptr, *fkeep = nullptr;
  std::vector<int> order(a.n);
  std::vector<double> val = a.val;
  ma97_analyse_d(0, a.n, h.ptr.data(), h.row.data(), val.data(), &akeep, &ctl, &info, order.data());
  // Negative flags are errors and positive ones warnings, so a singular matrix that only draws a
  // warning still gets its counts read.
  if (info.flag >= 0) ma97_factor_d(4, h.ptr.data(), h.row.data(), val.data(), &akeep, &fkeep, &ctl, &info, nullptr);
  if (info.flag >= 0) {
    out.negatives = info.num_neg;
    out.nullPivots = a.n - info.matrix_rank;
    if (!b.empty()) {
      // The solve works in place, so x starts as a copy of b.
      out.x = b;
      ma97_solve_d(0, 1, out.x.data(), a.n, &akeep, &fkeep, &ctl, &info);
    }
  }
  out.status = info.flag < 0 ? info.flag : 0;
  ma97_finalise_d(&akeep, &fkeep);
  return out;
}

inline Outcome runMa86(const UpperCsr &a, const std::vector<double> &b) {
  Outcome out;
  HslArrays h = hslArrays(a);
  ma86_control_d ctl;
  ma86_info_d info;
  mc68_control_i octl;
  mc68_info_i oinfo;
  ma86_default_control_d(&ctl);
  ctl.f_arrays = 1;
  ctl.u = 1e-8;
  ctl.diagnostics_level = -1;
  mc68_default_control_i(&octl);
  octl.f_array_in = octl.f_array_out = 1;
  std::vector<int> order(a.n);
  // MA86 takes its pivot order from the caller; this same array must reach analyse, factor and
  // solve.
  mc68_order_i(3, a.n, h.ptr.data(), h.row.data(), order.data(), &octl, &oinfo);
  if (oinfo.flag < 0) {
    out.status = oinfo.flag;
    // Nothing to release yet, as keep is only filled by the analysis below.
    return out;
  }
  void *keep = nullptr;
  ma86_analyse_d(a.n, h.ptr.data(), h.row.data(), order.data(), &keep, &ctl, &info);
  if (info.flag >= 0)
    ma86_factor_d(a.n, h.ptr.data(), h.row.data(), a.val.data(), order.data(), &keep, &ctl, &info, nullptr);
  if (info.flag >= 0) {
    out.negatives = info.num_neg;
    out.nullPivots = a.n - info.matrix_rank;
    if (!b.empty()) {
      out.x = b;
      ma86_solve_d(0, 1, a.n, out.x.data(), order.data(), &keep, &ctl, &info, nullptr);
    }
  }
  out.status = info.flag < 0 ? info.flag : 0;
  ma86_finalise_d(&keep, &ctl);
  return out;
}

inline Outcome runStandIn(StandIn s, const UpperCsr &a, const std::vector<double> &b) {
  switch (s) {
    case kPardisoOneBased: return runPardiso(a, b, false);
    case kPardisoZeroBased: return runPardiso(a, b, true);
    case kMa97: return runMa97(a, b);
    default: return runMa86(a, b);
  }
}

}  // namespace symtest
