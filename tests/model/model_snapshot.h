// A byte-for-byte picture of everything the model-building calls can store, to check that a
// refused or failed call changed nothing.
#pragma once

#include <map>
#include <string>

#include "context/context.h"
#include "model/model.h"

using Snapshot = std::map<std::string, std::string>;

// Stores the raw bytes of count elements under label, so a must be null or hold at least count of
// them. The later comparison is therefore bitwise: 0.0 and -0.0 count as different.
template <class T>
inline void put(Snapshot &s, const char *label, const T *a, int count) {
  // The explicit length keeps zero bytes in the string; two doubles give 16 bytes. A null array
  // gives the text "null", while a non-null one with count 0 gives an empty string.
  s[label] = a == nullptr ? std::string("null")
                          : std::string(reinterpret_cast<const char *>(a), sizeof(T) * static_cast<size_t>(count));
}
// Names are stored by their text, not their pointers, so a name moved to another address with the
// same characters is no change.
inline void putNames(Snapshot &s, const char *label, char *const *a, int count) {
  std::string v = a == nullptr ? "null" : "";
  for (int k = 0; a != nullptr && k < count; ++k) {
    // The marker keeps a missing name apart from an empty one.
    v += a[k] != nullptr ? a[k] : "<none>";
    // The bar marks where a name ends: "ab", "c" gives "ab|c|", but "a", "bc" gives "a|bc|".
    v += '|';
  }
  s[label] = v;
}
inline void putInt(Snapshot &s, const char *label, int v) { s[label] = std::to_string(v); }

// The names of the entries that differ.
inline std::string changedEntries(const Snapshot &a, const Snapshot &b) {
  std::string names;
  // Only labels of a are looked up, which is enough because snapshot() stores the same labels on
  // every call. An empty result means no difference.
  for (const auto &kv : a) {
    auto it = b.find(kv.first);
    if (it == b.end() || it->second != kv.second) names += kv.first + " ";
  }
  return names;
}

// Everything the model-building calls can store, as bytes.
inline Snapshot snapshot(const QBX_context *kc) {
  Snapshot s;
  int n = kc->numVars, m = kc->numCons, p = kc->numCompCons;
  putInt(s, "n", n);
  putInt(s, "m", m);
  putInt(s, "p", p);
  put(s, "x", kc->x, n);
  put(s, "xInitGiven", kc->xInitGiven, n);
  put(s, "lambda", kc->lambda, m + n);
  put(s, "varLambdaInit", kc->varLambdaInit, n);
  put(s, "xLoBnds", kc->xLoBnds, n);
  put(s, "xUpBnds", kc->xUpBnds, n);
  put(s, "xTypes", kc->xTypes, n);
  put(s, "varProperties", kc->varProperties, n);
  put(s, "xFeasTols", kc->xFeasTols, n);
  put(s, "xScaleFactors", kc->xScaleFactors, n);
  put(s, "xScaleCenters", kc->xScaleCenters, n);
  putNames(s, "xNames", kc->xNames, n);
  put(s, "honorBnds", kc->honorBnds, n);
  put(s, "xPriorities", kc->xPriorities, n);
  put(s, "xStrategies", kc->xStrategies, n);
  put(s, "compPartner", kc->compPartner, n);
  put(s, "cLoBnds", kc->cLoBnds, m);
  put(s, "cUpBnds", kc->cUpBnds, m);
  put(s, "cTypes", kc->cTypes, m);
  put(s, "cConvexity", kc->cConvexity, m);
  put(s, "cConstants", kc->cConstants, m);
  put(s, "cFeasTols", kc->cFeasTols, m);
  put(s, "cScaleFactors", kc->cScaleFactors, m);
  putNames(s, "cNames", kc->cNames, m);
  put(s, "indexComps1", kc->indexComps1, p);
  put(s, "indexComps2", kc->indexComps2, p);
  put(s, "ccFeasTols", kc->ccFeasTols, p);
  put(s, "ccScaleFactors", kc->ccScaleFactors, p);
  putNames(s, "ccNames", kc->ccNames, p);
  // These two arrays sit in the model, so kc->model must not be null here.
  put(s, "pendingConConstants", kc->model->pendingConConstants, m);
  put(s, "deletedConConstants", kc->model->deletedConConstants, m);
  // Gathered into one entry: a change to one of them is reported only as "flags".
  int flags[] = {kc->noPrimalInit, kc->noDualInit, kc->varPropertiesGiven, kc->varScalingsGiven,
                 kc->feastolsGiven, kc->namesGiven, kc->conScalingsGiven, kc->honorBndsGiven,
                 kc->priorityCount, kc->relaxStrategyCount, kc->mpecStrategyCount, kc->model->varsAdded,
                 kc->model->consAdded, kc->model->numModelVars, kc->model->numModelCons, kc->solvedState};
  put(s, "flags", flags, static_cast<int>(sizeof flags / sizeof flags[0]));
  return s;
}

