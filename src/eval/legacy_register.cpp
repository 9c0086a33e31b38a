// Registration of the older interface's host routines: one slot per routine and form. The
// evaluation routines are stored as given (a null routine clears the slot); a null
// notification routine leaves the slot as it was.
//
// A slot changes under the context lock, so a registration never races with the evaluation
// drivers of a solve running in another thread (it waits for that solve to end); a host routine
// of a running solve that registers on the same context is refused with -515.
#include "context/messages.h"
#include "context/protocol.h"
#include "eval/legacy_routines.h"

namespace {

template <class Routine>
int registerRoutine(QBX_context *ctx, const char *name, Routine *fn, QBX_hostRoutine *QBX_context::*slot,
                    bool nullClears) {
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  int rc = lockContext(ctx, name);
  if (rc != 0) return rc;
  if (fn != nullptr || nullClears) ctx->*slot = reinterpret_cast<QBX_hostRoutine *>(fn);
  unlockContext(ctx);
  return 0;
}

}  // namespace

#define QBX_REGISTER(fn, type, slot, nullClears) \
  int fn(QBX_context *ctx, type *fnPtr) { return registerRoutine(ctx, #fn, fnPtr, &QBX_context::slot, nullClears); }

QBX_REGISTER(QBX_set_func_callback, QBX_eval_routine, funcRoutine, true)
QBX_REGISTER(QBX_set_func_callback64, QBX_eval_routine64, funcRoutine64, true)
QBX_REGISTER(QBX_set_grad_callback, QBX_eval_routine, gradRoutine, true)
QBX_REGISTER(QBX_set_grad_callback64, QBX_eval_routine64, gradRoutine64, true)
QBX_REGISTER(QBX_set_hess_callback, QBX_eval_routine, hessRoutine, true)
QBX_REGISTER(QBX_set_hess_callback64, QBX_eval_routine64, hessRoutine64, true)
QBX_REGISTER(QBX_set_newpt_callback, QBX_newpt_routine, newptRoutine, false)
QBX_REGISTER(QBX_set_newpt_callback64, QBX_newpt_routine64, newptRoutine64, false)
QBX_REGISTER(QBX_set_newpoint_callback, QBX_eval_routine, newpointRoutine, false)
QBX_REGISTER(QBX_set_ms_process_callback, QBX_eval_routine, msProcessRoutine, false)
QBX_REGISTER(QBX_set_ms_process_callback64, QBX_eval_routine64, msProcessRoutine64, false)
QBX_REGISTER(QBX_set_mip_node_callback, QBX_eval_routine, nodeRoutine, false)
QBX_REGISTER(QBX_set_mip_node_callback64, QBX_eval_routine64, nodeRoutine64, false)
QBX_REGISTER(QBX_set_ms_initpt_callback, QBX_ms_initpt_routine, msInitptRoutine, false)
#undef QBX_REGISTER

// The least-squares slots live in two arrays of three forms each.
namespace {
template <class Routine>
int registerLsq(QBX_context *ctx, const char *name, Routine *fn, bool residual, int form) {
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  int rc = lockContext(ctx, name);
  if (rc != 0) return rc;
  QBX_hostRoutine **slots = residual ? ctx->lsqRsdRoutines : ctx->lsqRsdJacRoutines;
  slots[form] = reinterpret_cast<QBX_hostRoutine *>(fn);
  unlockContext(ctx);
  return 0;
}
}  // namespace

int QBX_lsq_set_res_callback_nvec(QBX_context *ctx, QBX_lsq_vec_routine *fnPtr) {
  return registerLsq(ctx, "QBX_lsq_set_res_callback_nvec", fnPtr, true, QBX_LSQ_VECTOR);
}
int QBX_lsq_set_jac_callback_nvec(QBX_context *ctx, QBX_lsq_vec_routine *fnPtr) {
  return registerLsq(ctx, "QBX_lsq_set_jac_callback_nvec", fnPtr, false, QBX_LSQ_VECTOR);
}
int QBX_lsq_set_res_callback(QBX_context *ctx, QBX_lsq_routine *fnPtr) {
  return registerLsq(ctx, "QBX_lsq_set_res_callback", fnPtr, true, QBX_LSQ_PLAIN);
}
int QBX_lsq_set_res_callback64(QBX_context *ctx, QBX_lsq_routine64 *fnPtr) {
  return registerLsq(ctx, "QBX_lsq_set_res_callback64", fnPtr, true, QBX_LSQ_64);
}
int QBX_lsq_set_jac_callback(QBX_context *ctx, QBX_lsq_routine *fnPtr) {
  return registerLsq(ctx, "QBX_lsq_set_jac_callback", fnPtr, false, QBX_LSQ_PLAIN);
}
int QBX_lsq_set_jac_callback64(QBX_context *ctx, QBX_lsq_routine64 *fnPtr) {
  return registerLsq(ctx, "QBX_lsq_set_jac_callback64", fnPtr, false, QBX_LSQ_64);
}

// The output routine of the older interface: messages go to fnPtr with the pointer given to
// QBX_new_puts (or none); NULL returns them to standard output.
int QBX_set_puts_callback(QBX_context *ctx, QBX_puts *fnPtr) {
  if (checkContext(ctx, 0, "QBX_set_puts_callback") != 0) return QB_RC_INVALID_CONTEXT;
  int rc = lockContext(ctx, "QBX_set_puts_callback");
  if (rc != 0) return rc;
  ctx->putsCallback = fnPtr;
  unlockContext(ctx);
  return 0;
}
