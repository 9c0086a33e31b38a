// A model-mode context with variables, constraints and residuals, whose messages are captured,
// for the callback tests; and a scriptable host evaluation routine.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"

extern "C" {
#include "xquembra.h"
}
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "model/callback_record.h"
#include "model/grow.h"
#include "model/model.h"

inline int captureText(const char *text, void *user) {
  static_cast<std::string *>(user)->append(text);
  return 0;
}

// r more residuals of no structure, through the model interface.
inline void addTestResiduals(QBX_context *kc, int r) {
  std::vector<int> idx(static_cast<size_t>(r));
  ASSERT_EQ(QB_add_rsds(kc, r, idx.data()), 0);
}

// What the solve's merge would leave when every entry keeps its own position: the callback
// Jacobian entries' merged positions are their entry-list positions.
inline void mergeInPlace(QBX_context *kc) {
  QB_model *model = kc->model;
  for (int k = 0; k < model->numCallbacks; ++k) {
    QB_callback *cb = model->callbacks[k];
    if (cb->nnzJ > 0 && cb->jacMergedPos == nullptr) {
      allocLongArray(kc, &cb->jacMergedPos, static_cast<uint64_t>(cb->nnzJ));
      for (int64_t e = 0; e < cb->nnzJ; ++e) cb->jacMergedPos[e] = cb->jacEntryPos[e];
    }
  }
}

using Entry = std::tuple<int, int, double, int>;  // row, column, coefficient, source

inline std::vector<Entry> jacEntries(const QB_model *m) {
  std::vector<Entry> e;
  for (int64_t k = 0; k < m->jacEntryCount; ++k)
    e.emplace_back(m->jacEntryCons[k], m->jacEntryVars[k], m->jacEntryCoefs[k], m->jacEntrySource[k]);
  return e;
}
inline std::vector<Entry> rsdJacEntries(const QB_model *m) {
  std::vector<Entry> e;
  for (int64_t k = 0; k < m->rsdJacEntryCount; ++k)
    e.emplace_back(m->rsdJacEntryRsds[k], m->rsdJacEntryVars[k], m->rsdJacEntryCoefs[k], m->rsdJacEntrySource[k]);
  return e;
}
inline std::vector<Entry> hessEntries(const QB_model *m) {
  std::vector<Entry> e;
  for (int64_t k = 0; k < m->hessEntryCount; ++k)
    e.emplace_back(m->hessEntryVars1[k], m->hessEntryVars2[k], m->hessEntryCoefs[k], m->hessEntrySource[k]);
  return e;
}

struct EntryLists {
  std::vector<Entry> jac, rsdJac, hess;
  bool operator==(const EntryLists &o) const { return jac == o.jac && rsdJac == o.rsdJac && hess == o.hess; }
};
inline EntryLists entryLists(const QBX_context *kc) {
  return {jacEntries(kc->model), rsdJacEntries(kc->model), hessEntries(kc->model)};
}

// A host evaluation routine driven by its user pointer.
struct Host {
  int rc = 0;
  int calls = 0;
  std::vector<int> types;
  std::vector<bool> objGradGiven, jacGiven, vecGiven;
  std::function<void(const QB_eval_request *, QB_eval_result *)> fill;
  std::function<void(QBX_context *, QB_callback *)> during;  // what the routine does with the context
  int duringRc = 0;
};

inline int hostRoutine(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  Host *h = static_cast<Host *>(user);
  h->calls++;
  h->types.push_back(req->type);
  h->objGradGiven.push_back(res->objGrad != nullptr);
  h->jacGiven.push_back(res->jac != nullptr);
  h->vecGiven.push_back(req->vec != nullptr);
  if (h->fill) h->fill(req, res);
  if (h->during) h->during(kc, cb);
  return h->rc;
}

class CallbackTest : public ::testing::Test {
 protected:
  QBX_context *kc = nullptr;
  std::string out;

  void SetUp() override {
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, captureText, &out), 0);
  }
  void TearDown() override {
    if (kc != nullptr) {
      EXPECT_EQ(QB_free(&kc), 0);
    }
  }
  void build(int n, int m, int r = 0) {
    ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
    if (m > 0) {
      ASSERT_EQ(QB_add_cons(kc, m, nullptr), 0);
    }
    if (r > 0) addTestResiduals(kc, r);
  }
  std::string take() {
    std::string s;
    s.swap(out);
    return s;
  }
  QB_model *model() const { return kc->model; }
};
