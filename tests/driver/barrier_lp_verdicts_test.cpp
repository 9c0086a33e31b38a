// Verdicts of the barrier on unbounded LPs, solved whole through the QB_ interface from MPS
// text: the run walks out along the ray, and the point where it stops must not be taken for
// evidence of infeasibility.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "support/temporary_file.h"
#include "xquembra.h"

namespace {

int appendOutput(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return static_cast<int>(std::string(s).size());
}

int solveMps(const std::string &path, int presolve, std::string &out) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return 1;
  QB_set_puts_callback(kc, appendOutput, &out);
  int rc = QB_load_mps_file(kc, path.c_str());
  if (rc == 0) {
    QB_set_int_param_by_name(kc, "algorithm", 1);
    QB_set_int_param_by_name(kc, "presolve", presolve);
    QB_set_int_param_by_name(kc, "outlev", 1);
    rc = QB_solve(kc);
  }
  QB_free(&kc);
  return rc;
}

// max -5 x0 + 5 x1 with 3 x0 + 2 x1 + 4 x2 >= 16.5: x0 falls without limit while x2 keeps the
// row (the ray (-1, 0, 3/4)). At |x| ~ 1e18 the row's value is lost to cancellation and the
// run ended "infeasible, no progress" (-202).
const char *kCancellingRayLp =
    "NAME          CANCELRAY\n"
    "OBJSENSE\n"
    "    MAX\n"
    "ROWS\n"
    " N  OBJ\n"
    " G  R0\n"
    "COLUMNS\n"
    "    X0  OBJ  -5\n"
    "    X0  R0  3\n"
    "    X1  OBJ  5\n"
    "    X1  R0  2\n"
    "    X2  R0  4\n"
    "RHS\n"
    "    RHS  R0  16.5\n"
    "BOUNDS\n"
    " MI BND  X0\n"
    " UP BND  X0  1\n"
    " LO BND  X1  1\n"
    " UP BND  X1  3\n"
    "ENDATA\n";

// min 6 x0 - 6 x1 - 3 x2 - x3 with -x0 - x1 - 2 x2 + x3 = -1.25: x1 and x3 grow together.
const char *kEqualityRayLp =
    "NAME          EQRAY\n"
    "ROWS\n"
    " N  OBJ\n"
    " E  R0\n"
    "COLUMNS\n"
    "    X0  OBJ  6\n"
    "    X0  R0  -1\n"
    "    X1  OBJ  -6\n"
    "    X1  R0  -1\n"
    "    X2  OBJ  -3\n"
    "    X2  R0  -2\n"
    "    X3  OBJ  -1\n"
    "    X3  R0  1\n"
    "RHS\n"
    "    RHS  R0  -1.25\n"
    "BOUNDS\n"
    " LO BND  X0  4\n"
    " LO BND  X2  -3\n"
    " UP BND  X2  3\n"
    " LO BND  X3  1\n"
    "ENDATA\n";

TEST(BarrierLpVerdicts, UnboundedLpsEndAsUnboundedWithAndWithoutPresolve) {
  for (const char *mps : {kCancellingRayLp, kEqualityRayLp}) {
    const std::string path = writeTemporaryFile(mps, "barrier_lp");
    ASSERT_FALSE(path.empty());
    for (int presolve : {1, 0}) {
      SCOPED_TRACE(std::string(mps).substr(14, 9) + " presolve " + std::to_string(presolve));
      std::string out;
      EXPECT_EQ(solveMps(path, presolve, out), QB_RC_UNBOUNDED_DETECTED) << out;
      EXPECT_NE(out.find("EXIT: Problem appears to be unbounded."), std::string::npos) << out;
    }
    remove(path.c_str());
  }
}

}  // namespace
