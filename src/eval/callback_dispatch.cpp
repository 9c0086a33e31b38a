#include "eval/callback_dispatch.h"

#include <math.h>
#include <omp.h>
#include <stdint.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "model/model.h"

namespace {

// What the first failing routine of this thread's last dispatch returned.
thread_local int tRoutineFailure = QB_RC_CALLBACK_FAILURE;

// Where the results of a dispatch go (the caller's arrays; null ones are not written).
struct Outputs {
  double *obj = nullptr;
  double *c = nullptr;
  double *objGrad = nullptr;
  double *jac = nullptr;
  double *hess = nullptr;
  double *hessVec = nullptr;
  double *rsd = nullptr;
  double *rsdJac = nullptr;
  // True while objGrad, jac and hess hold +0.0 in full because the caller has just filled them
  // (no record has written yet): the first record need not compare them with zeros again.
  bool zeroed = false;
};

// The folded outcome of the routines called by one dispatch.
struct Fold {
  bool stop = false, failure = false, evalError = false, unmerged = false, noMemory = false;
  void note(int rc) {
    if (rc == QB_RC_STOPPED_BY_USER)
      stop = true;
    else if (rc == QB_RC_EVALUATION_FAILURE)
      evalError = true;
    else if (rc < 0)
      fail(rc);
  }
  void fail(int rc) {
    if (!failure) tRoutineFailure = rc;
    failure = true;
  }
  int code() const {
    if (noMemory) return QB_RC_NO_MEMORY;
    if (unmerged) return QB_RC_INTERNAL_FAILURE;
    if (stop) return QB_RC_STOPPED_BY_USER;
    if (failure) return QB_RC_CALLBACK_FAILURE;
    if (evalError) return QB_RC_EVALUATION_FAILURE;
    return 0;
  }
};

bool exactFirstDerivatives(const QB_callback *cb) { return cb->gradopt == 1 || cb->gradopt == 4 || cb->gradopt == 5; }

QB_eval_callback *routineFor(const QB_callback *cb, int type) {
  switch (type) {
    case EVALFC:
    case EVALFCGA:
      return cb->funcCallback;
    case EVALGA:
      return cb->gradCallback;
    case EVALRSD:
      return cb->rsdCallback;
    case EVALRSDJAC:
      return cb->rsdJacCallback;
    default:
      return cb->hessCallback;
  }
}

const char *missingRoutineMessage(int type) {
  switch (type) {
    case EVALFC:
    case EVALFCGA:
      return "ERROR: User routine for funcCallback undefined.\n";
    case EVALGA:
      return "ERROR: User routine for gradCallback undefined.\n";
    case EVALRSD:
      return "ERROR: User routine for rsdCallback undefined.\n";
    case EVALRSDJAC:
      return "ERROR: User routine for rsdJacCallback undefined.\n";
    default:
      return "ERROR: User routine for hess_callback undefined.\n";
  }
}

// The per-record result arrays (the shared objective slot is not one of them).
struct RecordArrays {
  QB_eval_result res = {};
  double **owned[7] = {&res.c, &res.objGrad, &res.jac, &res.hess, &res.hessVec, &res.rsd, &res.rsdJac};
  void release() {
    for (double **slot : owned) freeDoubleArray(slot);
  }
};

// True when the record's count entries go to places 0..count-1 of out (the identity positions)
// and out holds +0.0 there: the routine may then write into out itself, and adding +0.0 to what
// it wrote gives exactly the sums a scatter from a zeroed array of its own gives.
// Both tests run over blocks without an exit per entry, so they vectorise: a block of positions
// is the identity when the OR of pos[k] ^ k over it is 0, and +0.0 is the one double whose bits
// are all zero, so the values hold +0.0 exactly when their bytes compare equal to a zero block.
// zeroed: out is known to hold +0.0 (Outputs::zeroed), which is then not compared again.
template <class Index>
bool writesInPlace(const double *out, const Index *pos, int64_t count, bool zeroed) {
  if (out == nullptr || pos == nullptr || count <= 0) return false;
  const int64_t kBlock = 512;
  for (int64_t at = 0; at < count; at += kBlock) {
    const int64_t end = count - at < kBlock ? count : at + kBlock;
    int64_t diff = 0;
#pragma omp simd reduction(| : diff)
    for (int64_t k = at; k < end; ++k) diff |= static_cast<int64_t>(pos[k]) ^ k;
    if (diff != 0) return false;
  }
  if (zeroed) return true;
  static const double zeros[kBlock] = {};
  for (int64_t at = 0; at < count; at += kBlock) {
    const int64_t len = count - at < kBlock ? count - at : kBlock;
    if (memcmp(out + at, zeros, sizeof(double) * (size_t)len) != 0) return false;
  }
  return true;
}

// Which of the record's arrays its routine writes into the caller's arrays (see writesInPlace).
struct InPlace {
  bool objGrad = false;  // gradient requests
  bool matrix = false;   // the Jacobian of a gradient request, the Hessian of a Hessian request
};

// Adds +0.0 to each of the count values the routine wrote in place (what the scatter of a
// zeroed array of the record's own would have added).
void addPositiveZero(double *v, int64_t count) {
#pragma omp simd
  for (int64_t k = 0; k < count; ++k) v[k] = 0.0 + v[k];
}

// Zero-filled arrays for the request; false when memory ran out (everything made is released).
// The arrays the routine writes into the caller's (direct) are left out.
bool makeArrays(QBX_context *ctx, const QB_callback *cb, int type, RecordArrays &a, const InPlace &direct) {
  struct Want {
    double **slot;
    int64_t count;
  } want[2] = {{nullptr, 0}, {nullptr, 0}};
  QB_eval_result &r = a.res;
  switch (type) {
    case EVALFC:
      want[0] = {&r.c, cb->nC};
      break;
    case EVALFCGA:
      want[0] = {&r.c, cb->nC};
      break;
    case EVALGA:
      break;
    case EVALRSD:
      want[0] = {&r.rsd, cb->nR};
      break;
    case EVALRSDJAC:
      want[0] = {&r.rsdJac, cb->rsdJacNnz};
      break;
    case EVALH:
    case EVALH_NO_F:
      if (!direct.matrix) want[0] = {&r.hess, cb->nnzH};
      break;
    default:  // Hessian-vector products
      want[0] = {&r.hessVec, ctx->numVars};
      break;
  }
  if ((type == EVALGA || type == EVALFCGA) && !direct.objGrad) want[1] = {&r.objGrad, cb->nV};
  for (const Want &w : want) {
    if (w.slot == nullptr) continue;
    if (tryAllocZeroed(ctx, reinterpret_cast<void **>(w.slot), static_cast<uint64_t>(w.count), sizeof(double)) != 0) {
      a.release();
      return false;
    }
  }
  if ((type == EVALGA || type == EVALFCGA) && !direct.matrix &&
      tryAllocZeroed(ctx, reinterpret_cast<void **>(&r.jac), static_cast<uint64_t>(cb->nnzJ), sizeof(double)) != 0) {
    a.release();
    return false;
  }
  return true;
}

// Adds what the routine wrote into the caller's arrays (a direct array is in place already and
// only gets its +0.0).
void scatter(QBX_context *ctx, const QB_callback *cb, int type, const QB_eval_result &r, const Outputs &out,
             const InPlace &direct) {
  if (type == EVALFC || type == EVALFCGA) {
    if (out.obj != nullptr && cb->evalObj != 0) *out.obj += r.obj[0];
    if (out.c != nullptr)
      for (int32_t i = 0; i < cb->nC; ++i) out.c[cb->indexCons[i]] += r.c[i];
  }
  if (type == EVALGA || type == EVALFCGA) {
    if (direct.objGrad)
      addPositiveZero(out.objGrad, cb->nV);
    else if (out.objGrad != nullptr)
      for (int64_t i = 0; i < cb->nV; ++i) out.objGrad[cb->objGradIndexVars[i]] += r.objGrad[i];
    if (direct.matrix)
      addPositiveZero(out.jac, cb->nnzJ);
    else if (out.jac != nullptr)
      for (int64_t k = 0; k < cb->nnzJ; ++k) out.jac[cb->jacMergedPos[k]] += r.jac[k];
  }
  if ((type == EVALH || type == EVALH_NO_F) && direct.matrix)
    addPositiveZero(out.hess, cb->nnzH);
  else if ((type == EVALH || type == EVALH_NO_F) && out.hess != nullptr)
    for (int64_t k = 0; k < cb->nnzH; ++k) out.hess[cb->hessPos[k]] += r.hess[k];
  if ((type == EVALHV || type == EVALHV_NO_F) && out.hessVec != nullptr)
    for (int32_t i = 0; i < ctx->numVars; ++i) out.hessVec[i] += r.hessVec[i];
  if (type == EVALRSD && out.rsd != nullptr)
    for (int32_t i = 0; i < cb->nR; ++i) out.rsd[cb->indexRsds[i]] += r.rsd[i];
  if (type == EVALRSDJAC && out.rsdJac != nullptr)
    for (int64_t k = 0; k < cb->rsdJacNnz; ++k) out.rsdJac[cb->rsdJacPos[k]] += r.rsdJac[k];
}

// Calls one record with request type (req holds everything else) and adds its results. obj is
// the dispatch's objective slot for function requests. False when memory ran out.
bool callRecord(QBX_context *ctx, QB_callback *cb, QB_eval_request &req, int type, double *obj, const Outputs &out,
                Fold &fold) {
  QB_eval_callback *routine = routineFor(cb, type);
  if (routine == nullptr) {
    printMessage(ctx, "%s", missingRoutineMessage(type));
    fold.fail(QB_RC_CALLBACK_FAILURE);
    return true;
  }
  if ((type == EVALGA || type == EVALFCGA) && cb->nnzJ > 0 && cb->jacMergedPos == nullptr) {
    printMessage(ctx, "ERROR: Callback Jacobian entries have no merged positions: the model's derivative\n");
    printMessage(ctx, "       structures have not been merged.\n");
    fold.unmerged = true;
    return true;
  }
  // The objective gradient of a gradient request, the Jacobian of an EVALGA request and the
  // Hessian of a Hessian request of a record whose entries are the leading places of the
  // caller's array go there without an array of their own.
  InPlace direct;
  if (type == EVALGA || type == EVALFCGA)
    direct.objGrad = writesInPlace(out.objGrad, cb->objGradIndexVars, cb->nV, out.zeroed);
  if (type == EVALGA) direct.matrix = writesInPlace(out.jac, cb->jacMergedPos, cb->nnzJ, out.zeroed);
  if (type == EVALH || type == EVALH_NO_F) direct.matrix = writesInPlace(out.hess, cb->hessPos, cb->nnzH, out.zeroed);
  RecordArrays a;
  if (!makeArrays(ctx, cb, type, a, direct)) return false;
  if (direct.objGrad) a.res.objGrad = out.objGrad;
  if (direct.matrix && type == EVALGA) a.res.jac = out.jac;
  if (direct.matrix && type != EVALGA) a.res.hess = out.hess;
  if (obj != nullptr) {
    *obj = 0.0;  // each record writes its own part; an earlier record's value is never added again
    a.res.obj = obj;
  }
  req.type = type;
  QBX_hostRoutineScope scope;
  enterHostRoutine(&scope, ctx);
  int rc = routine(ctx, cb, &req, &a.res, cb->userParams);
  leaveHostRoutine(&scope);
  fold.note(rc);
  scatter(ctx, cb, type, a.res, out, direct);
  // The caller's arrays are not the record's to release.
  if (direct.objGrad) a.res.objGrad = nullptr;
  if (direct.matrix) a.res.jac = a.res.hess = nullptr;
  a.release();
  return true;
}

// Running out of memory is reported by code, never by a jump: callers run this inside parallel
// regions (a team of one included, which omp_in_parallel does not report) and inside the named
// critical section "evals", which a jump would leave locked.
int outOfMemory(QBX_context *) { return QB_RC_NO_MEMORY; }

QB_eval_request newRequest(const double *x) {
  QB_eval_request req = {};
  req.threadID = omp_get_thread_num();
  req.x = x;
  return req;
}

// The dispatch loop over every record. select(cb) -> request type, or 0 to skip the record.
template <class Select>
int dispatchAll(QBX_context *ctx, QB_model *model, QB_eval_request &req, bool needObj, Outputs out,
                Select &&select) {
  double *obj = nullptr;
  if (needObj && tryAllocZeroed(ctx, reinterpret_cast<void **>(&obj), 1, sizeof(double)) != 0) return outOfMemory(ctx);
  Fold fold;
  for (int32_t k = 0; k < model->numCallbacks; ++k) {
    QB_callback *cb = model->callbacks[k];
    int type = select(cb);
    if (type == 0) continue;
    if (!callRecord(ctx, cb, req, type, needObj ? obj : nullptr, out, fold)) {
      freeDoubleArray(&obj);
      return outOfMemory(ctx);
    }
    out.zeroed = false;  // the record may have written into the caller's arrays
  }
  freeDoubleArray(&obj);
  return fold.code();
}

bool hasRecords(const QB_model *model) { return model != nullptr && model->numCallbacks > 0; }

}  // namespace

int lastRoutineFailureCode(void) { return tRoutineFailure; }

int callFuncCallbacks(QBX_context *ctx, QB_model *model, const double *x, double *obj, double *c, double *objGrad,
                      double *jac) {
  if (!hasRecords(model)) return 0;
  QB_eval_request req = newRequest(x);
  Outputs out;
  out.obj = obj;
  out.c = c;
  out.objGrad = objGrad;
  out.jac = jac;
  const bool fcga = ctx->eval_fcga == 1;
  return dispatchAll(ctx, model, req, true, out,
                     [&](const QB_callback *cb) { return fcga && exactFirstDerivatives(cb) ? EVALFCGA : EVALFC; });
}

int callGradCallbacks(QBX_context *ctx, QB_model *model, const double *x, double *objGrad, double *jac,
                      bool zeroed) {
  if (!hasRecords(model)) return 0;
  QB_eval_request req = newRequest(x);
  Outputs out;
  out.objGrad = objGrad;
  out.jac = jac;
  out.zeroed = zeroed;
  return dispatchAll(ctx, model, req, false, out,
                     [](const QB_callback *cb) { return exactFirstDerivatives(cb) ? EVALGA : 0; });
}

int callHessCallbacks(QBX_context *ctx, QB_model *model, int code, const double *x, const double *lambda,
                      const double *sigma, const double *vec, double *hess, double *hessVec, bool zeroed) {
  if (!hasRecords(model)) return 0;
  if (code != EVALH && code != EVALHV && code != EVALH_NO_F && code != EVALHV_NO_F) return QB_RC_CALLBACK_FAILURE;
  QB_eval_request req = newRequest(x);
  req.lambda = lambda;
  req.sigma = sigma;
  if (code == EVALHV || code == EVALHV_NO_F) req.vec = vec;
  Outputs out;
  out.hess = hess;
  out.hessVec = hessVec;
  out.zeroed = zeroed;
  return dispatchAll(ctx, model, req, false, out, [code](const QB_callback *) { return code; });
}

int callRsdCallbacks(QBX_context *ctx, QB_model *model, const double *x, double *rsd) {
  if (!hasRecords(model)) return 0;
  QB_eval_request req = newRequest(x);
  Outputs out;
  out.rsd = rsd;
  return dispatchAll(ctx, model, req, false, out, [](const QB_callback *) { return EVALRSD; });
}

int callRsdJacCallbacks(QBX_context *ctx, QB_model *model, const double *x, double *rsdJac) {
  if (!hasRecords(model)) return 0;
  QB_eval_request req = newRequest(x);
  Outputs out;
  out.rsdJac = rsdJac;
  return dispatchAll(ctx, model, req, false, out,
                     [](const QB_callback *cb) { return exactFirstDerivatives(cb) ? EVALRSDJAC : 0; });
}

int callFuncCallback(QBX_context *ctx, QB_callback *cb, const double *x, double *obj, double *c) {
  QB_eval_request req = newRequest(x);
  Outputs out;
  out.obj = obj;
  out.c = c;
  double *value = nullptr;
  if (tryAllocZeroed(ctx, reinterpret_cast<void **>(&value), 1, sizeof(double)) != 0) return outOfMemory(ctx);
  Fold fold;
  bool ok = callRecord(ctx, cb, req, EVALFC, value, out, fold);
  freeDoubleArray(&value);
  if (!ok) return outOfMemory(ctx);
  return fold.code();
}

int callRsdCallback(QBX_context *ctx, QB_callback *cb, const double *x, double *rsd) {
  QB_eval_request req = newRequest(x);
  Outputs out;
  out.rsd = rsd;
  Fold fold;
  if (!callRecord(ctx, cb, req, EVALRSD, nullptr, out, fold)) return outOfMemory(ctx);
  return fold.code();
}
