// Brings a built model into the state an algorithm finds it in after the solve's preparation:
// merged structures, the internal problem from presolve (with whatever presolve options the
// caller set), host arrays for the results, and one evaluation of values and first derivatives
// at the start point mapped into the internal problem. Call it inside a protected call.
#pragma once

#include "context/context.h"
#include "context/memory.h"
#include "eval/eval_drivers.h"
#include "model/merged_structs.h"
#include "model/model.h"
#include "presolve/presolve.h"
#include "problem/problem_mapping.h"

namespace qbtest {

// 0, presolve's failure code, or -1 when the start-point evaluation failed.
inline int prepareEvaluatedStart(QBX_context *kc) {
  buildMergedStructures(kc);
  commitStructureChanges(kc);
  kc->model->exactGradientGiven = 1;  // the test routines deliver exact first derivatives
  resolvePresolveWorkingOptions(kc);
  kc->internalProblem.isPresolved = 0;
  copyPresolveBounds(kc);
  const int r = presolveAnalyze(kc);
  if (r != 1 && r != 0) return r;
  const int n = kc->numVars, m = kc->numCons;
  if (!kc->objGradValues) allocDoubleArray(kc, &kc->objGradValues, n);
  if (!kc->conValues) allocDoubleArray(kc, &kc->conValues, m > 0 ? m : 1);
  if (!kc->hessVecValues) allocDoubleArray(kc, &kc->hessVecValues, n);
  if (callbackEvalFCGAatX0(kc, &kc->solveState, 1) != 0) return -1;
  kc->solveState = 4;
  mapEvalResultsToInternal(kc, kc->presolveRecord);
  return 0;
}

}  // namespace qbtest
