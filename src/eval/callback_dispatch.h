// Calls into the host's evaluation routines of the model interface. For each callback record the
// dispatcher builds a request and zero-filled result arrays, calls the record's routine, adds
// the results into the caller's arrays at the record's positions (never assigns: records and the
// model's structured parts share entries), and folds the routines' codes.
//
// Codes: -504 when any routine asked to stop, else -500 when any failed (a missing routine
// included), else -502 when any reported an evaluation error, else 0. Every record is called
// even after another one failed. Before that fold, -600 when a record has Jacobian entries whose
// merged positions were never filled (the model's structures were not merged), and -503 when
// memory runs out (never a jump: callers run inside parallel regions and critical sections; the
// evaluation drivers turn -503 into a jump back where one is allowed).
//
// Output arrays are accumulated into and never cleared; null outputs are left alone. No lock is
// taken and no state is kept: concurrent dispatches need distinct output arrays.
#pragma once

#include "context/context.h"
#include "model/callback_record.h"

struct QB_model;

// One record, EVALFC: obj (one double, when the record evaluates the objective) and c (numCons).
int callFuncCallback(QBX_context *ctx, QB_callback *cb, const double *x, double *obj, double *c);
// Every record, EVALFC; EVALFCGA for records with gradopt 1, 4 or 5 when eval_fcga is 1, whose
// first derivatives go to objGrad (numVars) and jac (merged Jacobian values).
int callFuncCallbacks(QBX_context *ctx, QB_model *model, const double *x, double *obj, double *c, double *objGrad,
                      double *jac);
// Records with gradopt 1, 4 or 5, EVALGA.
// zeroed (here and for callHessCallbacks): the caller has just filled its objective gradient and
// Jacobian (its Hessian) with +0.0, in full, which the dispatch then takes as known.
int callGradCallbacks(QBX_context *ctx, QB_model *model, const double *x, double *objGrad, double *jac,
                      bool zeroed = false);
// Every record with code 3, 7, 8 or 9 (another code gives -500 when there are records).
int callHessCallbacks(QBX_context *ctx, QB_model *model, int code, const double *x, const double *lambda,
                      const double *sigma, const double *vec, double *hess, double *hessVec, bool zeroed = false);
// One record, EVALRSD: rsd (numRsds).
int callRsdCallback(QBX_context *ctx, QB_callback *cb, const double *x, double *rsd);
int callRsdCallbacks(QBX_context *ctx, QB_model *model, const double *x, double *rsd);
// Records with gradopt 1, 4 or 5, EVALRSDJAC.
int callRsdJacCallbacks(QBX_context *ctx, QB_model *model, const double *x, double *rsdJac);

// The code behind the -500 of the calling thread's last dispatch: what the first failing
// routine returned (-500 for a missing routine), so that messages name the host's own code.
// Meaningful only right after a dispatch that returned -500.
int lastRoutineFailureCode(void);
