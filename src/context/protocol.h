// The public-function protocol: handle check, sticky error state, lock, jump point.
// Public functions are thin wrappers over internal functions that assume the lock and the
// jump point are held; calls inside the library go straight to the internal functions.
#pragma once

#include "context/context.h"

// Takes ctxLock. Returns 0, or -515 with an "ERROR: " line when the calling thread already
// holds the lock (a host callback re-entering the context that is solving): never deadlocks.
int lockContext(QBX_context *ctx, const char *name);
void unlockContext(QBX_context *ctx);
// True when the calling thread holds ctxLock, or runs a host routine that ctx called (a host
// callback of the running solve, possibly on a worker thread of a parallel region while the
// solving thread holds the lock). Safe to call from any thread: other threads read the owner
// fields while the holder writes them.
bool lockHeldByCaller(const QBX_context *ctx);

// Marks the span of one host routine call made for ctx on the calling thread. Scopes nest (a
// routine may run a solve of another context that calls routines in turn); each is a frame on
// the caller's stack and must be left before its function returns.
struct QBX_hostRoutineScope {
  const QBX_context *ctx;
  QBX_hostRoutineScope *prev;
};
void enterHostRoutine(QBX_hostRoutineScope *scope, const QBX_context *ctx);
void leaveHostRoutine(QBX_hostRoutineScope *scope);
// True when the calling thread runs a host routine that ctx called: a public call on ctx then
// comes from that routine, and a refusal of it must leave ctx's return code, run state and error
// state alone (they belong to the running solve, which stops on a negative return code).
bool callFromHostRoutine(const QBX_context *ctx);
// Whether a refusal that leaves the model as it is (a getter's, one made because a solve runs)
// may store its code in ctx's return code: not from a host routine of ctx, and not while a solve
// of ctx runs on another thread either, for the same reason.
bool refusalMayStore(const QBX_context *ctx);

// Ends a call of a solve entry (QB_solve, QBX_solve, QBX_mip_solve): its code becomes the status
// the solution getters report, which later refusals of other calls leave alone. A call from a
// host routine of ctx's running solve is refused and leaves the status to that solve.
int endSolveCall(QBX_context *ctx, int code);

// Runs body() as a protected call. body returns an int code; a jump from inside lands here and
// its code is returned instead. Either way returnCode holds the code when it is nonzero.
template <class Body>
int runProtected(QBX_context *ctx, Body &&body) {
  QBX_jumpFrame frame;
  frame.prev = ctx->jumpPoint;
  ctx->jumpPoint = &frame;
  int rc;
  if (setjmp(frame.buf) == 0) {
    rc = body();
  } else {
    rc = ctx->jumpCode;
  }
  ctx->jumpPoint = frame.prev;
  if (rc != 0) ctx->returnCode = rc;
  return rc;
}

// The common shape of a changing public function: lock, protected call, unlock.
template <class Body>
int lockedCall(QBX_context *ctx, const char *name, Body &&body) {
  int rc = lockContext(ctx, name);
  if (rc != 0) return rc;
  rc = runProtected(ctx, static_cast<Body &&>(body));
  unlockContext(ctx);
  return rc;
}
