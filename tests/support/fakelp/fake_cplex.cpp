// A fake CPLEX callable library over Clp: the entry points the CPLEX binding looks up, with the
// calling conventions of CPLEX's 64-bit interface. Status codes: 1 optimal, 2 unbounded,
// 3 infeasible, 4 infeasible or unbounded (the dual method on a dual-infeasible LP), 10
// iteration limit, 12 aborted. Basis codes: 0 at lower, 1 basic, 2 at upper, 3 free/superbasic.
#include <cstdio>
#include <cstring>
#include <map>

#include "fake_common.h"

namespace {
// Parameters are stored under any id without a check; CPXLlpopt looks up the few it uses at the
// time of the solve.
struct FakeEnv {
  std::map<int, int> intParams;
  std::map<int, double> dblParams;
};
// The environment is only pointed to: freeing the problem does not delete it.
struct FakeLp : FakeProblem {
  FakeEnv *env = nullptr;
  std::string name;
};

int intParam(FakeEnv *env, int which, int dflt) {
  auto it = env->intParams.find(which);
  return it == env->intParams.end() ? dflt : it->second;
}
double dblParam(FakeEnv *env, int which, double dflt) {
  auto it = env->dblParams.find(which);
  return it == env->dblParams.end() ? dflt : it->second;
}
}  // namespace

FAKE_EXPORT void *CPXLopenCPLEX(int *status) {
  // A requested failure gives a null handle along with the nonzero status.
  if (fakeEnter("CPXLopenCPLEX")) {
    if (status != nullptr) *status = 32201;
    return nullptr;
  }
  if (status != nullptr) *status = 0;
  return new FakeEnv;
}
FAKE_EXPORT int CPXLcloseCPLEX(void **env) {
  // The result is ignored, so the call is counted and a requested failure is used up, but the
  // environment is closed all the same.
  fakeEnter("CPXLcloseCPLEX");
  if (env == nullptr || *env == nullptr) return 1;
  delete static_cast<FakeEnv *>(*env);
  *env = nullptr;
  return 0;
}
FAKE_EXPORT const char *CPXLgeterrorstring(void *, int code, char *buffer) {
  fakeEnter("CPXLgeterrorstring");
  if (buffer == nullptr) return nullptr;
  // The buffer must have room for 4096 bytes.
  snprintf(buffer, 4096, "Fake CPLEX error %d.\n", code);
  return buffer;
}
FAKE_EXPORT void *CPXLcreateprob(void *env, int *status, const char *name) {
  // fakeEnter stands first in the condition so that a call with a null argument is counted too;
  // the other entry points keep this order.
  if (fakeEnter("CPXLcreateprob") || env == nullptr) {
    if (status != nullptr) *status = 1001;
    return nullptr;
  }
  FakeLp *lp = new FakeLp;
  lp->env = static_cast<FakeEnv *>(env);
  lp->name = name != nullptr ? name : "";
  if (status != nullptr) *status = 0;
  return lp;
}
FAKE_EXPORT int CPXLfreeprob(void *, void **lp) {
  fakeEnter("CPXLfreeprob");
  if (lp == nullptr || *lp == nullptr) return 1;
  // The cast back to FakeLp is needed for the delete to run the destructors of the Clp model, the
  // vectors and the name.
  delete static_cast<FakeLp *>(*lp);
  *lp = nullptr;
  return 0;
}
FAKE_EXPORT int CPXLsetintparam(void *env, int which, int value) {
  if (fakeEnter("CPXLsetintparam") || env == nullptr) return 1003;
  static_cast<FakeEnv *>(env)->intParams[which] = value;
  return 0;
}
FAKE_EXPORT int CPXLsetdblparam(void *env, int which, double value) {
  if (fakeEnter("CPXLsetdblparam") || env == nullptr) return 1003;
  static_cast<FakeEnv *>(env)->dblParams[which] = value;
  return 0;
}
FAKE_EXPORT int CPXLcopylp(void *env, void *lpv, int ncols, int nrows, int objsense, const double *obj,
                           const double *rhs, const char *sense, const long long *matbeg, const int *matcnt,
                           const int *matind, const double *matval, const double *lb, const double *ub,
                           const double *rngval) {
  if (fakeEnter("CPXLcopylp") || env == nullptr || lpv == nullptr) return 1001;
  FakeLp *lp = static_cast<FakeLp *>(lpv);
  const int rc = fakeLoad(*lp, ncols, nrows, obj, rhs, sense, rngval, matbeg, matcnt, matind, matval, lb, ub);
  // A negative size gives 1201 and a row index out of range 1202.
  if (rc != 0) return 1200 + rc;
  // The value goes to Clp as it is: 1 minimises, -1 maximises.
  lp->model.setOptimizationDirection(objsense);
  lp->status = 0;
  return 0;
}
FAKE_EXPORT int CPXLchgcoeflist(void *, void *lpv, long long count, const int *rows, const int *cols,
                                const double *vals) {
  if (fakeEnter("CPXLchgcoeflist") || lpv == nullptr) return 1001;
  FakeLp *lp = static_cast<FakeLp *>(lpv);
  // The change calls do not mark the problem fresh, so after an earlier solve the next CPXLlpopt
  // goes on from the current basis.
  for (long long k = 0; k < count; ++k) lp->model.modifyCoefficient(rows[k], cols[k], vals[k]);
  return 0;
}
FAKE_EXPORT int CPXLchgobj(void *, void *lpv, int count, const int *idx, const double *vals) {
  if (fakeEnter("CPXLchgobj") || lpv == nullptr) return 1001;
  FakeLp *lp = static_cast<FakeLp *>(lpv);
  for (int k = 0; k < count; ++k) lp->model.setObjectiveCoefficient(idx[k], vals[k]);
  return 0;
}
FAKE_EXPORT int CPXLchgrhs(void *, void *lpv, int count, const int *idx, const double *vals) {
  if (fakeEnter("CPXLchgrhs") || lpv == nullptr) return 1001;
  FakeLp *lp = static_cast<FakeLp *>(lpv);
  // Goes through the row's stored kind: an 'E' row moves both bounds, and an 'R' row shifts its
  // whole interval.
  for (int k = 0; k < count; ++k) fakeSetRhs(*lp, idx[k], vals[k]);
  return 0;
}
FAKE_EXPORT int CPXLchgbds(void *, void *lpv, int count, const int *idx, const char *lu, const double *bd) {
  if (fakeEnter("CPXLchgbds") || lpv == nullptr) return 1001;
  FakeLp *lp = static_cast<FakeLp *>(lpv);
  for (int k = 0; k < count; ++k) {
    const double v = fakeBound(bd[k]);
    // 'B' passes both tests and fixes the column at v. A letter other than 'L', 'U' and 'B'
    // changes nothing.
    if (lu[k] == 'L' || lu[k] == 'B') lp->model.setColumnLower(idx[k], v);
    if (lu[k] == 'U' || lu[k] == 'B') lp->model.setColumnUpper(idx[k], v);
  }
  return 0;
}
FAKE_EXPORT int CPXLlpopt(void *env, void *lpv) {
  if (fakeEnter("CPXLlpopt") || env == nullptr || lpv == nullptr) return 1001;
  FakeLp *lp = static_cast<FakeLp *>(lpv);
  FakeEnv *e = static_cast<FakeEnv *>(env);
  const int method = intParam(e, 1062, 0);
  // Only the value 1 selects the primal method; an unset parameter or another value runs the dual.
  const char m = method == 1 ? 'p' : 'd';
  // The default of -1 makes fakeSolve leave the iteration limit as it is.
  const int clp = fakeSolve(*lp, m, intParam(e, 1020, -1), dblParam(e, 1016, 1e-6), dblParam(e, 1014, 1e-6));
  switch (clp) {
    case 0: lp->status = 1; break;
    case 1: lp->status = 3; break;
    // Clp's status 2 means dual infeasible. After the primal method this is reported as unbounded
    // (2), after the dual as infeasible or unbounded (4).
    case 2: lp->status = m == 'p' ? 2 : 4; break;
    case 3: lp->status = 10; break;
    default: lp->status = 12; break;
  }
  // An infeasible, unbounded or stopped run still returns 0; callers learn the outcome from
  // CPXLgetstat or CPXLsolution.
  return 0;
}
FAKE_EXPORT int CPXLsolution(void *, void *lpv, int *lpstat, double *objval, double *x, double *pi, double *slack,
                             double *dj) {
  if (fakeEnter("CPXLsolution") || lpv == nullptr) return 1217;
  FakeLp *lp = static_cast<FakeLp *>(lpv);
  // A new load clears solved, so there is no solution to read until the next CPXLlpopt.
  if (!lp->solved) return 1217;
  ClpSimplex &m = lp->model;
  const int n = m.numberColumns(), r = m.numberRows();
  if (lpstat != nullptr) *lpstat = lp->status;
  if (objval != nullptr) *objval = m.objectiveValue();
  if (x != nullptr && n > 0) memcpy(x, m.primalColumnSolution(), sizeof(double) * n);
  if (pi != nullptr && r > 0) memcpy(pi, m.dualRowSolution(), sizeof(double) * r);
  if (dj != nullptr && n > 0) memcpy(dj, m.dualColumnSolution(), sizeof(double) * n);
  if (slack != nullptr) {
    const double *act = m.primalRowSolution();
    for (int i = 0; i < r; ++i) {
      // Slack is right-hand side minus activity, and the right-hand side is the upper bound only
      // for 'L' rows. With activity 7, an 'L' row with bound 10 has slack 3, and a 'G' row with
      // bound 4 has slack -3.
      const double rhs = lp->sense[i] == 'L' ? m.rowUpper()[i] : m.rowLower()[i];
      slack[i] = rhs - act[i];
    }
  }
  return 0;
}
FAKE_EXPORT int CPXLgetstat(void *, void *lpv) {
  fakeEnter("CPXLgetstat");
  return lpv == nullptr ? 0 : static_cast<FakeLp *>(lpv)->status;
}
FAKE_EXPORT long long CPXLgetitcnt(void *, void *lpv) {
  fakeEnter("CPXLgetitcnt");
  return lpv == nullptr ? 0 : static_cast<FakeLp *>(lpv)->model.numberIterations();
}
FAKE_EXPORT int CPXLgetbase(void *, void *lpv, int *cstat, int *rstat) {
  if (fakeEnter("CPXLgetbase") || lpv == nullptr) return 1262;
  FakeLp *lp = static_cast<FakeLp *>(lpv);
  if (!lp->solved) return 1262;
  // Either array may be null, and its loop is then skipped.
  for (int j = 0; cstat != nullptr && j < lp->model.numberColumns(); ++j) cstat[j] = fakeColumnStatus(*lp, j);
  for (int i = 0; rstat != nullptr && i < lp->model.numberRows(); ++i) rstat[i] = fakeRowStatus(*lp, i);
  return 0;
}
FAKE_EXPORT int CPXLgetx(void *, void *lpv, double *x, int begin, int end) {
  if (fakeEnter("CPXLgetx") || lpv == nullptr) return 1217;
  FakeLp *lp = static_cast<FakeLp *>(lpv);
  // The range includes end: begin 2 and end 4 fill x[0] to x[2].
  if (!lp->solved || begin < 0 || end >= lp->model.numberColumns()) return 1217;
  for (int j = begin; j <= end; ++j) x[j - begin] = lp->model.primalColumnSolution()[j];
  return 0;
}
#ifndef FAKE_OMIT_DELSETCOLS
// delstat is input and output: 1 marks a column for deletion, and on return each entry holds the
// column's new index, or -1 if deleted. {0, 1, 0, 1} becomes {0, -1, 1, -1}.
FAKE_EXPORT int CPXLdelsetcols(void *, void *lpv, int *delstat) {
  if (fakeEnter("CPXLdelsetcols") || lpv == nullptr) return 1001;
  FakeLp *lp = static_cast<FakeLp *>(lpv);
  std::vector<int> which;
  int next = 0;
  for (int j = 0; j < lp->model.numberColumns(); ++j) {
    if (delstat[j] == 1) {
      which.push_back(j);
      delstat[j] = -1;
    } else {
      delstat[j] = next++;
    }
  }
  // Deletion waits until the loop is done, because the collected indices and the loop bound refer
  // to the old column numbering.
  fakeDeleteColumns(*lp, which);
  return 0;
}
#endif

// Test hooks: the integer parameter an environment holds (-999 when never set), and the row
// kinds of a problem.
FAKE_EXPORT int fakecplex_intparam(void *env, int which) {
  // The hooks here skip fakeEnter, so looking at a parameter changes no call count and uses up no
  // pending failure.
  return env == nullptr ? -999 : intParam(static_cast<FakeEnv *>(env), which, -999);
}
FAKE_EXPORT double fakecplex_dblparam(void *env, int which) {
  return env == nullptr ? -999.0 : dblParam(static_cast<FakeEnv *>(env), which, -999.0);
}
FAKE_EXPORT int fakecplex_numcols(void *lpv) {
  // Reads the Clp model, so columns removed by CPXLdelsetcols are no longer counted.
  return lpv == nullptr ? -1 : static_cast<FakeLp *>(lpv)->model.numberColumns();
}
