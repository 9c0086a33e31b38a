// A fake Xpress optimiser library over Clp: the entry points the Xpress binding looks up.
// LP status attribute 1010: 1 optimal, 2 infeasible, 4 unfinished, 5 unbounded, 6 other.
// Basis codes: 0 at lower, 1 basic, 2 at upper, 3 superbasic. A quadratic objective given to
// XPRSloadqp64 is kept (and reported to the tests) but the fake optimises the linear part only.
#include <cstdio>
#include <cstring>
#include <map>

#include "fake_common.h"

namespace {
// Exposes an Xpress-style C interface in which the opaque problem handle is a FakeProb: the
// problem state of fakeLoad and fakeSolve, plus the controls, flags and counts recorded for the
// tests. A handle is created, loaded, optionally edited, solved and then queried; the solution and
// basis queries refuse until the problem is marked solved. Each XPRS function calls fakeEnter with
// its own name first, and apart from the free, destroy and licence-message calls, a nonzero answer
// makes it return an error before doing any work. The fakexpress_ hooks at the end bypass
// fakeEnter and only read the recorded state.
struct FakeProb : FakeProblem {
  std::map<int, long long> intControls;
  std::map<int, double> dblControls;
  long long qpEntries = 0;
  std::string name;
  std::string lastFlags;
};
// Shared by the whole process rather than kept per problem; neither XPRSinit nor XPRSfree resets
// it.
int gCheckedMode = 1;
// Successful XPRSinit calls minus XPRSfree calls, so balanced use ends at 0 and an extra free
// makes it negative.
int gInitCount = 0;

// Looks up with find rather than operator[], so reading an unset control does not create an entry.
// The default is the reader's choice: for an unset 8007 the solve sees -1 while the test hook sees
// -999.
long long control(FakeProb *p, int which, long long dflt) {
  auto it = p->intControls.find(which);
  return it == p->intControls.end() ? dflt : it->second;
}
double dcontrol(FakeProb *p, int which, double dflt) {
  auto it = p->dblControls.find(which);
  return it == p->dblControls.end() ? dflt : it->second;
}
}  // namespace

FAKE_EXPORT int XPRSinit(const char *) {
  // A refused initialisation returns before the increment, so it needs no matching XPRSfree.
  if (fakeEnter("XPRSinit")) return 32;
  ++gInitCount;
  return 0;
}
FAKE_EXPORT int XPRSfree(void) {
  // The result is ignored, so the count drops even when fakeEnter answers nonzero.
  fakeEnter("XPRSfree");
  --gInitCount;
  return 0;
}
FAKE_EXPORT int XPRSgetlicerrmsg(char *buffer, int size) {
  fakeEnter("XPRSgetlicerrmsg");
  // snprintf cuts the text to fit and still terminates it: a size of 5 yields "Fake" and the null
  // byte.
  if (buffer != nullptr && size > 0) snprintf(buffer, static_cast<size_t>(size), "Fake Xpress licence error");
  return 0;
}
FAKE_EXPORT int XPRScreateprob(void **prob) {
  // Tested before the allocation, so a failure leaves *prob untouched and nothing to release. On
  // success the caller owns the object until XPRSdestroyprob.
  if (fakeEnter("XPRScreateprob") || prob == nullptr) return 1;
  *prob = new FakeProb;
  return 0;
}
FAKE_EXPORT int XPRSdestroyprob(void *prob) {
  fakeEnter("XPRSdestroyprob");
  // The cast must name the type allocated in XPRScreateprob, so that the maps and strings are
  // destroyed too. A null handle is harmless, since deleting null does nothing.
  delete static_cast<FakeProb *>(prob);
  return 0;
}
FAKE_EXPORT int XPRSsetcheckedmode(int mode) {
  if (fakeEnter("XPRSsetcheckedmode")) return 1;
  gCheckedMode = mode;
  return 0;
}
FAKE_EXPORT int XPRSsetintcontrol64(void *prob, int which, long long value) {
  if (fakeEnter("XPRSsetintcontrol64") || prob == nullptr) return 1;
  // Any id is accepted and a repeated one overwrites its value. Nothing is applied here; the solve
  // looks up the ids it knows.
  static_cast<FakeProb *>(prob)->intControls[which] = value;
  return 0;
}
FAKE_EXPORT int XPRSsetdblcontrol(void *prob, int which, double value) {
  if (fakeEnter("XPRSsetdblcontrol") || prob == nullptr) return 1;
  static_cast<FakeProb *>(prob)->dblControls[which] = value;
  return 0;
}
FAKE_EXPORT int XPRSloadlp64(void *prob, const char *name, int ncols, int nrows, const char *rowtype,
                             const double *rhs, const double *range, const double *obj, const long long *start,
                             const int *count, const int *rowind, const double *val, const double *lb,
                             const double *ub) {
  if (fakeEnter("XPRSloadlp64") || prob == nullptr) return 1;
  FakeProb *p = static_cast<FakeProb *>(prob);
  // The bookkeeping below runs only after a successful load; on failure the name, entry count and
  // status keep their earlier values.
  if (fakeLoad(*p, ncols, nrows, obj, rhs, rowtype, range, start, count, rowind, val, lb, ub) != 0) return 2;
  p->name = name != nullptr ? name : "";
  // Clears the count left by an earlier XPRSloadqp64 on the same handle.
  p->qpEntries = 0;
  // 0 is none of the codes a solve stores (1, 2, 4, 5, 6), so it marks a model loaded but not yet
  // optimised.
  p->status = 0;
  return 0;
}
FAKE_EXPORT int XPRSloadqp64(void *prob, const char *name, int ncols, int nrows, const char *rowtype,
                             const double *rhs, const double *range, const double *obj, const long long *start,
                             const int *count, const int *rowind, const double *val, const double *lb,
                             const double *ub, long long nq, const int *, const int *, const double *) {
  if (fakeEnter("XPRSloadqp64") || prob == nullptr) return 1;
  FakeProb *p = static_cast<FakeProb *>(prob);
  if (fakeLoad(*p, ncols, nrows, obj, rhs, rowtype, range, start, count, rowind, val, lb, ub) != 0) return 2;
  p->name = name != nullptr ? name : "";
  // Only the number of entries is kept; the index and coefficient arrays are unnamed parameters
  // and are never read.
  p->qpEntries = nq;
  p->status = 0;
  return 0;
}
// Common body of the two entry points below, which differ only in the width of count. Entry k of
// the three arrays forms one change, applied in order, so the last of several changes to one
// position wins.
static int changeCoefficients(FakeProb *p, long long count, const int *rows, const int *cols, const double *vals) {
  for (long long k = 0; k < count; ++k) p->model.modifyCoefficient(rows[k], cols[k], vals[k]);
  return 0;
}
FAKE_EXPORT int XPRSchgmcoef64(void *prob, long long count, const int *rows, const int *cols, const double *vals) {
  if (fakeEnter("XPRSchgmcoef64") || prob == nullptr) return 1;
  return changeCoefficients(static_cast<FakeProb *>(prob), count, rows, cols, vals);
}
FAKE_EXPORT int XPRSchgmcoef(void *prob, int count, const int *rows, const int *cols, const double *vals) {
  if (fakeEnter("XPRSchgmcoef") || prob == nullptr) return 1;
  return changeCoefficients(static_cast<FakeProb *>(prob), count, rows, cols, vals);
}
FAKE_EXPORT int XPRSchgmqobj64(void *prob, long long, const int *, const int *, const double *) {
  if (fakeEnter("XPRSchgmqobj64") || prob == nullptr) return 1;
  // Reports success without changing anything, so qpEntries still holds the count from the load.
  return 0;
}
FAKE_EXPORT int XPRSgetqobj(void *prob, int, int, double *value) {
  if (fakeEnter("XPRSgetqobj") || prob == nullptr) return 1;
  // The answer is zero whatever quadratic terms were loaded.
  if (value != nullptr) *value = 0.0;
  return 0;
}
FAKE_EXPORT int XPRSchgobj(void *prob, int count, const int *idx, const double *vals) {
  if (fakeEnter("XPRSchgobj") || prob == nullptr) return 1;
  FakeProb *p = static_cast<FakeProb *>(prob);
  for (int k = 0; k < count; ++k) p->model.setObjectiveCoefficient(idx[k], vals[k]);
  return 0;
}
FAKE_EXPORT int XPRSchgrhs(void *prob, int count, const int *idx, const double *vals) {
  if (fakeEnter("XPRSchgrhs") || prob == nullptr) return 1;
  FakeProb *p = static_cast<FakeProb *>(prob);
  for (int k = 0; k < count; ++k) fakeSetRhs(*p, idx[k], vals[k]);
  return 0;
}
FAKE_EXPORT int XPRSchgbounds(void *prob, int count, const int *idx, const char *kind, const double *vals) {
  if (fakeEnter("XPRSchgbounds") || prob == nullptr) return 1;
  FakeProb *p = static_cast<FakeProb *>(prob);
  for (int k = 0; k < count; ++k) {
    const double v = fakeBound(vals[k]);
    // 'B' passes both tests and fixes the column: value 3 gives the bounds [3, 3]. Letters other
    // than L, U and B change nothing.
    if (kind[k] == 'L' || kind[k] == 'B') p->model.setColumnLower(idx[k], v);
    if (kind[k] == 'U' || kind[k] == 'B') p->model.setColumnUpper(idx[k], v);
  }
  return 0;
}
FAKE_EXPORT int XPRSlpoptimize(void *prob, const char *flags) {
  if (fakeEnter("XPRSlpoptimize") || prob == nullptr) return 1;
  FakeProb *p = static_cast<FakeProb *>(prob);
  p->lastFlags = flags != nullptr ? flags : "";
  // Only the exact string "p" selects 'p'; null, empty, "d" and even "pd" give 'd'.
  const char m = p->lastFlags == "p" ? 'p' : 'd';
  // Controls are read at this moment, so they may be set before or after loading. Unset ones fall
  // back to -1 and 1e-6.
  const int clp = fakeSolve(*p, m, static_cast<int>(control(p, 8007, -1)), dcontrol(p, 7003, 1e-6),
                            dcontrol(p, 7006, 1e-6));
  // Translates the solver's result into the codes of attribute 1010; for example 2 becomes 5. The
  // function returns 0 even for an infeasible or unbounded model, so callers must read the
  // attribute to learn the outcome.
  switch (clp) {
    case 0: p->status = 1; break;
    case 1: p->status = 2; break;
    case 2: p->status = 5; break;
    case 3: p->status = 4; break;
    default: p->status = 6; break;
  }
  return 0;
}
FAKE_EXPORT int XPRSgetintattrib64(void *prob, int which, long long *value) {
  if (fakeEnter("XPRSgetintattrib64") || prob == nullptr) return 1;
  FakeProb *p = static_cast<FakeProb *>(prob);
  // An unknown id returns 2 and leaves *value unwritten.
  if (which == 1010) *value = p->status;
  else if (which == 1009) *value = p->model.numberIterations();
  else return 2;
  return 0;
}
FAKE_EXPORT int XPRSgetdblattrib(void *prob, int which, double *value) {
  if (fakeEnter("XPRSgetdblattrib") || prob == nullptr || which != 2001) return 1;
  *value = static_cast<FakeProb *>(prob)->model.objectiveValue();
  return 0;
}
FAKE_EXPORT int XPRSgetlpsol(void *prob, double *x, double *slack, double *duals, double *dj) {
  if (fakeEnter("XPRSgetlpsol") || prob == nullptr) return 1;
  FakeProb *p = static_cast<FakeProb *>(prob);
  // Leaves before any output array is touched.
  if (!p->solved) return 91;
  ClpSimplex &m = p->model;
  const int n = m.numberColumns(), r = m.numberRows();
  // Each output array is optional. The size test also skips the copy for an empty dimension, where
  // the solver may have no array to copy from.
  if (x != nullptr && n > 0) memcpy(x, m.primalColumnSolution(), sizeof(double) * n);
  if (duals != nullptr && r > 0) memcpy(duals, m.dualRowSolution(), sizeof(double) * r);
  if (dj != nullptr && n > 0) memcpy(dj, m.dualColumnSolution(), sizeof(double) * n);
  if (slack != nullptr) {
    const double *act = m.primalRowSolution();
    // Slack is the bound minus the activity, using the upper bound for 'L' rows and the lower
    // bound for the other types. With activity 7, an 'L' row bounded by 10 gives 3, and a row with
    // lower bound 4 gives -3.
    for (int i = 0; i < r; ++i) slack[i] = (p->sense[i] == 'L' ? m.rowUpper()[i] : m.rowLower()[i]) - act[i];
  }
  return 0;
}
FAKE_EXPORT int XPRSgetbasis(void *prob, int *rstat, int *cstat) {
  if (fakeEnter("XPRSgetbasis") || prob == nullptr) return 1;
  FakeProb *p = static_cast<FakeProb *>(prob);
  if (!p->solved) return 91;
  for (int i = 0; rstat != nullptr && i < p->model.numberRows(); ++i) rstat[i] = fakeRowStatus(*p, i);
  for (int j = 0; cstat != nullptr && j < p->model.numberColumns(); ++j) cstat[j] = fakeColumnStatus(*p, j);
  return 0;
}
FAKE_EXPORT int XPRSloadbasis(void *prob, const int *, const int *) {
  if (fakeEnter("XPRSloadbasis") || prob == nullptr) return 1;
  // The given basis is accepted but not stored, so it has no effect on a later solve.
  return 0;
}
#ifndef FAKE_OMIT_DELCOLS
// Defining FAKE_OMIT_DELCOLS builds the library without this symbol, so a lookup by name does not
// find it.
FAKE_EXPORT int XPRSdelcols(void *prob, int count, const int *idx) {
  if (fakeEnter("XPRSdelcols") || prob == nullptr) return 1;
  FakeProb *p = static_cast<FakeProb *>(prob);
  // Checks the whole list before deleting, so a rejected call changes nothing: 2, 5, 5 fails at k
  // = 2. Starting at 1 lets empty and single-entry lists through.
  for (int k = 1; k < count; ++k)
    if (idx[k] <= idx[k - 1]) return 3;  // the list must be increasing
  fakeDeleteColumns(*p, std::vector<int>(idx, idx + count));
  return 0;
}
#endif

// Test hooks.
FAKE_EXPORT long long fakexpress_intcontrol(void *prob, int which) {
  // -999 stands for both a null handle and a control never set, so tests should not store that
  // value themselves.
  return prob == nullptr ? -999 : control(static_cast<FakeProb *>(prob), which, -999);
}
FAKE_EXPORT double fakexpress_dblcontrol(void *prob, int which) {
  return prob == nullptr ? -999.0 : dcontrol(static_cast<FakeProb *>(prob), which, -999.0);
}
FAKE_EXPORT long long fakexpress_qpentries(void *prob) {
  // -1 means a null handle, which keeps it distinct from 0 for a problem without quadratic
  // entries.
  return prob == nullptr ? -1 : static_cast<FakeProb *>(prob)->qpEntries;
}
FAKE_EXPORT const char *fakexpress_lastflags(void *prob) {
  // The pointer refers to the string inside the problem; the next XPRSlpoptimize or
  // XPRSdestroyprob can invalidate it, so copy the text if it is needed longer.
  return prob == nullptr ? "" : static_cast<FakeProb *>(prob)->lastFlags.c_str();
}
FAKE_EXPORT int fakexpress_numcols(void *prob) {
  // Asks the model itself, so the answer follows column changes made after the load.
  return prob == nullptr ? -1 : static_cast<FakeProb *>(prob)->model.numberColumns();
}
FAKE_EXPORT int fakexpress_checkedmode(void) { return gCheckedMode; }
FAKE_EXPORT int fakexpress_initcount(void) { return gInitCount; }
