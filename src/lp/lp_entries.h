// Our own declarations of the CPLEX and Xpress entry points the LP layer calls, as typed views
// of the pointer slots of QBX_lpmodel. The types follow the libraries' documented calling
// conventions: CPLEX's 64-bit ("CPXL") interface with 32-bit dimensions and 64-bit nonzero
// counts, and Xpress's C interface with 64-bit column starts in its "64" calls.
#pragma once

#include <stdint.h>

#include "lp/lp_model.h"

// ---- CPLEX
typedef void *QBX_cpxEnv;
// Environment and problem handles are both plain void pointers, so the compiler cannot tell them
// apart: a call with env and lp exchanged still builds. Check the argument order by eye.
typedef void *QBX_cpxLp;
// This call and the next take the address of the handle, while the other CPLEX calls here take the
// handle itself.
typedef int QBX_cpxCloseCPLEX(QBX_cpxEnv *env);
typedef int QBX_cpxFreeprob(QBX_cpxEnv env, QBX_cpxLp *lp);
// The return value is the handle, not an error code; the error code goes through status.
// QBX_cpxCreateprob works the same way.
typedef QBX_cpxEnv QBX_cpxOpenCPLEX(int *status);
// There is no size argument, so the caller has to supply a buffer large enough for the library's
// longest message.
typedef const char *QBX_cpxGeterrorstring(QBX_cpxEnv env, int code, char *buffer);
typedef QBX_cpxLp QBX_cpxCreateprob(QBX_cpxEnv env, int *status, const char *name);
typedef int QBX_cpxSetintparam(QBX_cpxEnv env, int which, int value);
typedef int QBX_cpxSetdblparam(QBX_cpxEnv env, int which, double value);
typedef int QBX_cpxLpopt(QBX_cpxEnv env, QBX_cpxLp lp);
typedef int QBX_cpxSolution(QBX_cpxEnv env, QBX_cpxLp lp, int *lpstat, double *objval, double *x, double *pi,
                            double *slack, double *dj);
// Returns the count itself rather than an error code, so a nonzero result is no failure.
// QBX_cpxGetstat likewise returns the solution status directly.
typedef long long QBX_cpxGetitcnt(QBX_cpxEnv env, QBX_cpxLp lp);
typedef int QBX_cpxGetbase(QBX_cpxEnv env, QBX_cpxLp lp, int *cstat, int *rstat);
typedef int QBX_cpxGetstat(QBX_cpxEnv env, QBX_cpxLp lp);
typedef int QBX_cpxCopylp(QBX_cpxEnv env, QBX_cpxLp lp, int numcols, int numrows, int objsense, const double *obj,
                          const double *rhs, const char *sense, const long long *matbeg, const int *matcnt,
                          const int *matind, const double *matval, const double *lb, const double *ub,
                          const double *rngval);
// Only the count is 64-bit; the row and column indices stay 32-bit, as they are in QBX_lpmodel.
typedef int QBX_cpxChgcoeflist(QBX_cpxEnv env, QBX_cpxLp lp, long long count, const int *rows, const int *cols,
                               const double *values);
// With env and lp bound by the caller, this and the next two types have the argument shapes that
// applyLPChanges expects of its change calls.
typedef int QBX_cpxChgobj(QBX_cpxEnv env, QBX_cpxLp lp, int count, const int *indices, const double *values);
typedef int QBX_cpxChgrhs(QBX_cpxEnv env, QBX_cpxLp lp, int count, const int *indices, const double *values);
typedef int QBX_cpxChgbds(QBX_cpxEnv env, QBX_cpxLp lp, int count, const int *indices, const char *lu,
                          const double *bd);
// Both ends of the range are included: five columns are begin 0, end 4.
typedef int QBX_cpxGetx(QBX_cpxEnv env, QBX_cpxLp lp, double *x, int begin, int end);
typedef int QBX_cpxDelsetcols(QBX_cpxEnv env, QBX_cpxLp lp, int *delstat);

// Slot numbers in lookup order.
enum {
  // loadLibrary stores the symbol of kCplexEntryNames[k] in slot k, so this order and the name
  // table must agree. QBX_CPX_CHGOBJ is 14, and name 14 is "CPXLchgobj"; a shifted entry would
  // call a function through the wrong type.
  QBX_CPX_CLOSECPLEX = 0,
  QBX_CPX_FREEPROB,
  QBX_CPX_OPENCPLEX,
  QBX_CPX_GETERRORSTRING,
  QBX_CPX_CREATEPROB,
  QBX_CPX_SETINTPARAM,
  QBX_CPX_SETDBLPARAM,
  QBX_CPX_LPOPT,
  QBX_CPX_SOLUTION,
  QBX_CPX_GETITCNT,
  QBX_CPX_GETBASE,
  QBX_CPX_GETSTAT,
  QBX_CPX_COPYLP,
  QBX_CPX_CHGCOEFLIST,
  QBX_CPX_CHGOBJ,
  QBX_CPX_CHGRHS,
  QBX_CPX_CHGBDS,
  QBX_CPX_GETX,
  // The last slot is 18, which matches QBX_CPLEX_NUM_ENTRIES = 19. A new entry point needs a type,
  // a slot, a name and a higher count together.
  QBX_CPX_DELSETCOLS
};
extern const char *const kCplexEntryNames[QBX_CPLEX_NUM_ENTRIES];

// ---- Xpress
typedef void *QBX_xprsProb;
typedef int QBX_xprsLoadlp64(QBX_xprsProb prob, const char *name, int ncols, int nrows, const char *rowtype,
                             const double *rhs, const double *range, const double *obj, const int64_t *colstart,
                             const int *colcount, const int *rowind, const double *rowcoef, const double *lb,
                             const double *ub);
// The first fourteen parameters are those of QBX_xprsLoadlp64; the quadratic objective follows as
// nqobj triples of two columns and a coefficient.
typedef int QBX_xprsLoadqp64(QBX_xprsProb prob, const char *name, int ncols, int nrows, const char *rowtype,
                             const double *rhs, const double *range, const double *obj, const int64_t *colstart,
                             const int *colcount, const int *rowind, const double *rowcoef, const double *lb,
                             const double *ub, int64_t nqobj, const int *qcol1, const int *qcol2,
                             const double *qcoef);
typedef int QBX_xprsChgmcoef64(QBX_xprsProb prob, int64_t count, const int *rows, const int *cols,
                               const double *values);
typedef int QBX_xprsSetintcontrol64(QBX_xprsProb prob, int control, int64_t value);
// The library writes 64 bits through value, so the receiving variable must be an int64_t, even for
// a small status code.
typedef int QBX_xprsGetintattrib64(QBX_xprsProb prob, int attrib, int64_t *value);
typedef int QBX_xprsChgmqobj64(QBX_xprsProb prob, int64_t count, const int *col1, const int *col2,
                               const double *values);
// Unlike CPLEX, the new handle comes back through the pointer and the return value is the error
// code.
typedef int QBX_xprsCreateprob(QBX_xprsProb *prob);
typedef int QBX_xprsDestroyprob(QBX_xprsProb prob);
typedef int QBX_xprsInit(const char *path);
typedef int QBX_xprsFree(void);
typedef int QBX_xprsLpoptimize(QBX_xprsProb prob, const char *flags);
typedef int QBX_xprsGetdblattrib(QBX_xprsProb prob, int attrib, double *value);
typedef int QBX_xprsGetlpsol(QBX_xprsProb prob, double *x, double *slack, double *duals, double *dj);
typedef int QBX_xprsGetlicerrmsg(char *buffer, int size);
typedef int QBX_xprsSetdblcontrol(QBX_xprsProb prob, int control, double value);
// Takes no problem handle, so the mode is not confined to one of the two Xpress problems.
typedef int QBX_xprsSetcheckedmode(int mode);
typedef int QBX_xprsGetbasis(QBX_xprsProb prob, int *rowstat, int *colstat);
typedef int QBX_xprsLoadbasis(QBX_xprsProb prob, const int *rowstat, const int *colstat);
typedef int QBX_xprsChgobj(QBX_xprsProb prob, int count, const int *indices, const double *values);
typedef int QBX_xprsChgbounds(QBX_xprsProb prob, int count, const int *indices, const char *kind,
                              const double *values);
typedef int QBX_xprsChgrhs(QBX_xprsProb prob, int count, const int *indices, const double *values);
// The count is 32-bit here, while lpNumNonzeros is 64-bit: a larger matrix needs
// QBX_xprsChgmcoef64.
typedef int QBX_xprsChgmcoef(QBX_xprsProb prob, int count, const int *rows, const int *cols, const double *values);
typedef int QBX_xprsGetqobj(QBX_xprsProb prob, int col1, int col2, double *value);
typedef int QBX_xprsDelcols(QBX_xprsProb prob, int count, const int *indices);

// Slot numbers in lookup order. The 64-bit and the 32-bit coefficient-change calls keep slots
// of their own.
enum {
  // The same rule as for CPLEX: slot k holds the symbol of kXpressEntryNames[k]. The two
  // coefficient calls sit far apart, QBX_XPRS_CHGMCOEF64 at 2 and QBX_XPRS_CHGMCOEF at 21.
  QBX_XPRS_LOADLP64 = 0,
  QBX_XPRS_LOADQP64,
  QBX_XPRS_CHGMCOEF64,
  QBX_XPRS_SETINTCONTROL64,
  QBX_XPRS_GETINTATTRIB64,
  QBX_XPRS_CHGMQOBJ64,
  QBX_XPRS_CREATEPROB,
  QBX_XPRS_DESTROYPROB,
  QBX_XPRS_INIT,
  QBX_XPRS_FREE,
  QBX_XPRS_LPOPTIMIZE,
  QBX_XPRS_GETDBLATTRIB,
  QBX_XPRS_GETLPSOL,
  QBX_XPRS_GETLICERRMSG,
  QBX_XPRS_SETDBLCONTROL,
  QBX_XPRS_SETCHECKEDMODE,
  QBX_XPRS_GETBASIS,
  QBX_XPRS_LOADBASIS,
  QBX_XPRS_CHGOBJ,
  QBX_XPRS_CHGBOUNDS,
  QBX_XPRS_CHGRHS,
  QBX_XPRS_CHGMCOEF,
  QBX_XPRS_GETQOBJ,
  QBX_XPRS_DELCOLS
};
extern const char *const kXpressEntryNames[QBX_XPRESS_NUM_ENTRIES];

// Typed view of a slot: CPX(lp, CHGOBJ) is the QBX_cpxChgobj pointer of the slot.
template <class F>
inline F *lpEntry(void *const *slots, int which) {
  // The cast is unchecked, and a slot is null until its library has loaded, so callers test
  // cplexLoaded or xpressLoaded first.
  return reinterpret_cast<F *>(slots[which]);
}
// TYPE and SLOT are pasted separately and nothing ties them together: Chgobj with CHGRHS would
// build, as both types have the same signature, and change the wrong data.
#define QBX_CPX(lpm, TYPE, SLOT) lpEntry<QBX_cpx##TYPE>((lpm).cplexEntries, QBX_CPX_##SLOT)
#define QBX_XPRS(lpm, TYPE, SLOT) lpEntry<QBX_xprs##TYPE>((lpm).xpressEntries, QBX_XPRS_##SLOT)
