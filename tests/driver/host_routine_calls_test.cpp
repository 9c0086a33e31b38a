// Calls that a host routine of a running solve makes on the solving context and that the
// context refuses (changing calls, a second solve, getters given a bad index or a null output),
// and refusals of calls another host thread makes while the solve runs: each returns its
// refusal code, and the running solve goes on as if the call had not been made. It ends with
// the same outcome and the same point as an undisturbed solve, and the context is not left in
// the error state.
#include <gtest/gtest.h>

#include <string.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;

struct RefusedCall {
  const char *name;
  std::function<int(QBX_context *)> call;
  int code;
};

const std::vector<RefusedCall> &refusedCalls() {
  static const std::vector<RefusedCall> calls = {
      {"QB_add_var", [](QBX_context *kc) { return QB_add_var(kc, nullptr); }, QB_RC_CALL_OUT_OF_ORDER},
      {"QB_add_vars negative count", [](QBX_context *kc) { return QB_add_vars(kc, -1, nullptr); },
       QB_RC_CALL_OUT_OF_ORDER},
      {"QB_add_obj_linear_struct null array",
       [](QBX_context *kc) { return QB_add_obj_linear_struct(kc, 1, nullptr, nullptr); }, QB_RC_CALL_OUT_OF_ORDER},
      {"QB_set_var_lobnd", [](QBX_context *kc) { return QB_set_var_lobnd(kc, 0, -1.0); }, QB_RC_CALL_OUT_OF_ORDER},
      {"QB_set_obj_goal", [](QBX_context *kc) { return QB_set_obj_goal(kc, 1); }, QB_RC_CALL_OUT_OF_ORDER},
      {"QB_set_int_param", [](QBX_context *kc) { return QB_set_int_param(kc, QB_PARAM_MAXIT, 1); },
       QB_RC_CALL_OUT_OF_ORDER},
      {"QB_load_param_file", [](QBX_context *kc) { return QB_load_param_file(kc, "/dev/null"); },
       QB_RC_CALL_OUT_OF_ORDER},
      {"QB_solve", [](QBX_context *kc) { return QB_solve(kc); }, QB_RC_CALL_OUT_OF_ORDER},
      {"QBX_solve",
       [](QBX_context *kc) {
         double x[8], lambda[16], obj;
         return QBX_solve(kc, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       QB_RC_CALL_OUT_OF_ORDER},
      {"QB_free", [](QBX_context *kc) { return QB_free(&kc); }, QB_RC_CALL_OUT_OF_ORDER},
      {"QB_get_var_primal_value bad index",
       [](QBX_context *kc) {
         double v;
         return QB_get_var_primal_value(kc, 1000, &v);
       },
       QB_RC_VAR_INDEX_OUT_OF_RANGE},
      {"QB_get_con_value null output", [](QBX_context *kc) { return QB_get_con_value(kc, 0, nullptr); },
       QB_RC_NULL_ARGUMENT},
  };
  return calls;
}

struct Probe {
  const RefusedCall *call = nullptr;
  QBX_context *kc = nullptr;
  bool made = false;
  int result = 0;
  void makeOnce() {
    if (call == nullptr || made) return;
    made = true;
    result = call->call(kc);
  }
};

// The new-point routine makes the call at its first invocation, the output routine at the
// heading of the iteration log (the iterations are about to run).
int probeNewpoint(QBX_context *, const double *, const double *, void *user) {
  static_cast<Probe *>(user)->makeOnce();
  return 0;
}
int probeOutput(const char *text, void *user) {
  if (strstr(text, "Iter") != nullptr) static_cast<Probe *>(user)->makeOnce();
  return 0;
}

struct Outcome {
  int rc = 0;
  std::vector<double> x;
};

// Solves p with the call made from the new-point routine (viaOutput false) or the output routine.
Outcome solveWith(const TestProblem &p, Probe *probe, bool viaOutput) {
  Outcome o;
  QBX_context *kc = nullptr;
  EXPECT_EQ(qbtest::newQuietModel(&kc, p, QB_ALGORITHM_DIRECT), 0);
  if (kc == nullptr) return o;
  probe->kc = kc;
  if (viaOutput) {
    EXPECT_EQ(QB_set_int_param(kc, QB_PARAM_OUTLEV, 2), 0);
    EXPECT_EQ(QB_set_puts_callback(kc, probeOutput, probe), 0);
  } else {
    EXPECT_EQ(QB_set_newpt_callback(kc, probeNewpoint, probe), 0);
  }
  o.rc = QB_solve(kc);
  o.x.assign(static_cast<size_t>(p.n), 0.0);
  EXPECT_EQ(QB_get_var_primal_values_all(kc, o.x.data()), 0);
  // Not in the error state: the model can still be changed.
  EXPECT_EQ(QB_set_var_upbnd(kc, 0, p.xu[0]), 0);
  EXPECT_EQ(QB_free(&kc), 0);
  return o;
}

TEST(HostRoutineCalls, RefusedCallsLeaveTheRunningSolveAlone) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  for (bool viaOutput : {false, true}) {
    Probe none;
    const Outcome plain = solveWith(p, &none, viaOutput);
    ASSERT_EQ(plain.rc, 0);
    for (const RefusedCall &c : refusedCalls()) {
      SCOPED_TRACE(std::string(c.name) + (viaOutput ? " from the output routine" : " from the new-point routine"));
      Probe probe;
      probe.call = &c;
      const Outcome o = solveWith(p, &probe, viaOutput);
      EXPECT_TRUE(probe.made);
      EXPECT_EQ(probe.result, c.code);
      EXPECT_EQ(o.rc, plain.rc);
      EXPECT_EQ(o.x, plain.x);
    }
  }
}

// Another host thread calls while the solve runs: the new-point routine hands it the context at
// its first call and waits until the call is done. Only calls that refuse without waiting for
// the solve's lock are made (the getters take no lock; the option file reader refuses first).
TEST(HostRoutineCalls, RefusalsFromAnotherThreadLeaveTheRunningSolveAlone) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  Probe none;
  const Outcome plain = solveWith(p, &none, false);
  ASSERT_EQ(plain.rc, 0);
  for (const char *name : {"QB_get_var_primal_value bad index", "QB_get_con_value null output", "QB_load_param_file"}) {
    SCOPED_TRACE(name);
    const RefusedCall *call = nullptr;
    for (const RefusedCall &c : refusedCalls())
      if (std::string(c.name) == name) call = &c;
    ASSERT_NE(call, nullptr);
    struct Handover {
      std::mutex lock;
      std::condition_variable changed;
      QBX_context *kc = nullptr;
      bool asked = false, done = false;
      int result = 0;
    } h;
    std::thread other([&] {
      std::unique_lock<std::mutex> l(h.lock);
      h.changed.wait(l, [&] { return h.asked; });
      h.result = call->call(h.kc);
      h.done = true;
      h.changed.notify_all();
    });
    auto routine = [](QBX_context *kc, const double *, const double *, void *user) {
      Handover *h = static_cast<Handover *>(user);
      std::unique_lock<std::mutex> l(h->lock);
      if (h->asked) return 0;
      h->kc = kc;
      h->asked = true;
      h->changed.notify_all();
      h->changed.wait(l, [&] { return h->done; });
      return 0;
    };
    QBX_context *kc = nullptr;
    ASSERT_EQ(qbtest::newQuietModel(&kc, p, QB_ALGORITHM_DIRECT), 0);
    ASSERT_EQ(QB_set_newpt_callback(kc, routine, &h), 0);
    const int rc = QB_solve(kc);
    other.join();
    EXPECT_EQ(h.result, call->code);
    EXPECT_EQ(rc, plain.rc);
    std::vector<double> x(static_cast<size_t>(p.n));
    EXPECT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
    EXPECT_EQ(x, plain.x);
    EXPECT_EQ(QB_free(&kc), 0);
  }
}

}  // namespace
