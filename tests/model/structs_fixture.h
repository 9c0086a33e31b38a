// Helpers for the structure tests: a stand-in for the solve's preparation (merge and commit)
// and host callback patterns appended straight to the model's entry lists.
#pragma once

#include <malloc.h>

#include <utility>
#include <vector>

#include "model_fixture.h"
#include "model_snapshot.h"
#include "model/callback_record.h"
#include "model/grow.h"
#include "model/merged_structs.h"
#include "model/model_structs.h"
#include "model/structure_build.h"

// What a solve does to the structures: merge them, then record the model as solved.
inline int mergeAsSolve(QBX_context *kc, int hessopt = 1) {
  kc->workingHessopt = hessopt;
  return lockedCall(kc, "mergeAsSolve", [&] {
    buildMergedStructures(kc);
    commitStructureChanges(kc);
    kc->solvedState = -1;
    return 0;
  });
}

using Pairs = std::vector<std::pair<int, int>>;

inline void allocCallbackTable(QBX_context *ctx, QB_callback ***slot, uint64_t count) { allocRecord(ctx, slot, count); }
inline void freeCallbackTable(QB_callback ***slot) { freeRecord(slot); }

// A callback whose patterns are appended as registration does: source 3 entries in the lists,
// their list indices kept in the record.
inline QB_callback *addPatternCallback(QBX_context *kc, const Pairs &jac, const Pairs &hess,
                                       const std::vector<int> &objVars, const Pairs &rsdJac = {}) {
  QB_callback *cb = nullptr;
  int rc = lockedCall(kc, "addPatternCallback", [&] {
    QB_model *model = kc->model;
    growKeep<QB_callback *>(kc, &model->callbacks, static_cast<uint64_t>(model->numCallbacks),
                            static_cast<uint64_t>(model->numCallbacks) + 1, allocCallbackTable, freeCallbackTable);
    cb = createCallback(kc, model);
    model->callbacks[model->numCallbacks++] = cb;
    cb->evalObj = objVars.empty() ? 0 : 1;
    cb->nV = static_cast<int64_t>(objVars.size());
    if (!objVars.empty()) {
      allocIntArray(kc, &cb->objGradIndexVars, objVars.size());
      for (size_t k = 0; k < objVars.size(); ++k) cb->objGradIndexVars[k] = objVars[k];
    }
    if (!jac.empty()) {
      growJacEntryList(kc, static_cast<int64_t>(jac.size()));
      allocLongArray(kc, &cb->jacEntryPos, jac.size());
      for (size_t k = 0; k < jac.size(); ++k) {
        int64_t at = model->jacEntryCount++;
        model->jacEntryCons[at] = jac[k].first;
        model->jacEntryVars[at] = jac[k].second;
        model->jacEntrySource[at] = 3;
        cb->jacEntryPos[k] = at;
      }
      cb->nnzJ = static_cast<int64_t>(jac.size());
      for (const auto &e : jac) kc->cTypes[e.first] = 0;
    }
    if (!hess.empty()) {
      growHessEntryList(kc, static_cast<int64_t>(hess.size()));
      allocLongArray(kc, &cb->hessPos, hess.size());
      for (size_t k = 0; k < hess.size(); ++k) {
        int64_t at = model->hessEntryCount++;
        model->hessEntryVars1[at] = std::min(hess[k].first, hess[k].second);
        model->hessEntryVars2[at] = std::max(hess[k].first, hess[k].second);
        model->hessEntrySource[at] = 3;
        cb->hessPos[k] = at;
      }
      cb->nnzH = static_cast<int64_t>(hess.size());
      cb->hessSet = 1;
    }
    if (!rsdJac.empty()) {
      growRsdJacEntryList(kc, static_cast<int64_t>(rsdJac.size()));
      allocLongArray(kc, &cb->rsdJacPos, rsdJac.size());
      for (size_t k = 0; k < rsdJac.size(); ++k) {
        int64_t at = model->rsdJacEntryCount++;
        model->rsdJacEntryRsds[at] = rsdJac[k].first;
        model->rsdJacEntryVars[at] = rsdJac[k].second;
        model->rsdJacEntrySource[at] = 3;
        cb->rsdJacPos[k] = at;
      }
      cb->rsdJacNnz = static_cast<int64_t>(rsdJac.size());
      cb->rsdJacSet = 1;
    }
    return 0;
  });
  return rc == 0 ? cb : nullptr;
}

// Everything a structure call may store, as bytes (on top of the item snapshot).
// An array of count entries; an empty array reads the same whether it is allocated or not.
template <class T>
inline void putN(Snapshot &s, const char *label, const T *a, int count) {
  if (count == 0)
    s[label] = "";
  else
    put(s, label, a, count);
}

// An entry list: its first count entries as far as its block holds them. After a merge the
// blocks keep only the entries that are read again: the Jacobian list's linear and quadratic
// entries of that merge lead it and the terms added since follow at its end (from the count at
// the merge on), while the callback entries between them live on in the merged structure only.
template <class T>
inline void putList(Snapshot &s, const char *label, const T *a, int64_t count, int64_t lead, int64_t tailFrom) {
  if (a == nullptr || count == 0) {
    putN(s, label, a, static_cast<int>(count));
    return;
  }
  const int64_t held = static_cast<int64_t>(malloc_usable_size(const_cast<T *>(a)) / sizeof(T));
  std::string v;
  auto take = [&](int64_t from, int64_t to) {
    if (to > held) to = held;
    if (to > from) v.append(reinterpret_cast<const char *>(a + from), sizeof(T) * static_cast<size_t>(to - from));
  };
  if (lead >= count || tailFrom < lead) {
    take(0, count);
  } else {
    take(0, lead);
    take(tailFrom, count);
  }
  s[label] = v;
}

inline Snapshot structSnapshot(const QBX_context *kc) {
  Snapshot s = snapshot(kc);
  const QB_model *m = kc->model;
  const QB_linear_struct *ls = m->linearStruct;
  const QB_quadratic_struct *qs = m->quadraticStruct;
  int64_t counts[] = {m->jacEntryCount, m->hessEntryCount, m->rsdJacEntryCount, ls->objCount, ls->conCount,
                      ls->rsdCount, ls->objDelCount, ls->conDelCount, qs->quadCount, qs->objQuadCount,
                      qs->conQuadCount, m->numL2normCons, kc->objType, kc->objGoal, kc->objConvexity,
                      kc->objScalingGiven, m->linConsChanged, m->linObjChanged, m->quadConsChanged,
                      m->quadObjChanged, kc->gnHessian.numRsds};
  put(s, "counts", counts, static_cast<int>(sizeof counts / sizeof counts[0]));
  const int64_t jn = m->jacEntryCount, hn = m->hessEntryCount;
  const bool merged = kc->solvedState != 0;
  const int64_t jacLead = merged ? ls->conCountAtSolve + qs->quadJacCount : jn;
  const int64_t jacTail = merged ? m->jacEntryCountAtSolve : jn;
  putList(s, "jacCons", m->jacEntryCons, jn, jacLead, jacTail);
  putList(s, "jacVars", m->jacEntryVars, jn, jacLead, jacTail);
  putList(s, "jacCoefs", m->jacEntryCoefs, jn, merged ? ls->conCountAtSolve : jn, jacTail);
  const int64_t hessLead = m->hessMergedForSolve != 0 ? qs->quadCount : hn;
  putList(s, "hessV1", m->hessEntryVars1, hn, hessLead, hn);
  putList(s, "hessV2", m->hessEntryVars2, hn, hessLead, hn);
  putList(s, "hessCoefs", m->hessEntryCoefs, hn, hessLead, hn);
  putN(s, "objCoefs", ls->objCoefs, static_cast<int>(ls->objCount));
  putN(s, "objVars", ls->objIndexVars, static_cast<int>(ls->objCount));
  put(s, "conHasLinear", ls->conHasLinear, kc->numCons);
  put(s, "conHasQuadratic", qs->conHasQuadratic, kc->numCons);
  putN(s, "rsdConstants", kc->rsdConstants, kc->gnHessian.numRsds);
  double consts[] = {*m->objConstant, *m->pendingObjConstant, kc->objScaleFactor};
  put(s, "objConstants", consts, 3);
  return s;
}

