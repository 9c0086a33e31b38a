// Mixed-integer linear models read from MPS text and solved end to end through QB_solve.
#include <gtest/gtest.h>
#include <stdio.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "support/temporary_file.h"

extern "C" {
#include "xquembra.h"
}

namespace {

struct Outcome {
  int rc = 1;
  double obj = 0.0;
};

// Solves the model at path with the given integer options set; a time limit keeps a search that
// would not end from holding the suite.
Outcome solve(const std::string &path, std::initializer_list<std::pair<const char *, int>> options) {
  Outcome o;
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return o;
  QB_set_int_param_by_name(kc, "outlev", 0);
  if (QB_load_mps_file(kc, path.c_str()) == 0) {
    for (const auto &opt : options) QB_set_int_param_by_name(kc, opt.first, opt.second);
    QB_set_double_param_by_name(kc, "mip_maxtime_real", 20.0);
    o.rc = QB_solve(kc);
    QB_get_obj_value(kc, &o.obj);
  }
  QB_free(&kc);
  return o;
}

// The same with one integer option set (name may be null).
Outcome solve(const std::string &path, const char *name, int value) {
  if (name == nullptr) return solve(path, {});
  return solve(path, {{name, value}});
}

// An MILP whose nodes share the root's simplex child (branch and bound, no presolve) and reach
// integral relaxations, whose fixed-integer solves need a child of another shape. The optimum,
// -3, is Cbc's.
const char *kSharedRootSolverMilp =
    "NAME          SHAREDROOT\n"
    "ROWS\n"
    " N  OBJ\n"
    " L  R0\n"
    " L  R1\n"
    " L  R2\n"
    " L  R3\n"
    " G  R4\n"
    " L  R5\n"
    " G  R6\n"
    " L  R7\n"
    "COLUMNS\n"
    "    X0  OBJ  4\n"
    "    X0  R0  -5\n"
    "    X0  R1  4\n"
    "    X0  R3  -5\n"
    "    X0  R7  4\n"
    "    X1  R1  5\n"
    "    X1  R5  -3\n"
    "    X1  R6  4\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X2  OBJ  5\n"
    "    X2  R0  -2\n"
    "    X2  R2  -2\n"
    "    X2  R3  4\n"
    "    X2  R6  1\n"
    "    X2  R7  1\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X3  OBJ  1\n"
    "    X3  R0  3\n"
    "    X3  R2  5\n"
    "    X3  R3  5\n"
    "    X3  R4  2\n"
    "    X3  R5  5\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X4  OBJ  -5\n"
    "    X4  R0  -2\n"
    "    X4  R1  2\n"
    "    X4  R2  -2\n"
    "    X4  R4  3\n"
    "    X4  R7  -3\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    X5  OBJ  5\n"
    "    X5  R5  -5\n"
    "    X5  R6  2\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X6  R1  2\n"
    "    X6  R3  -4\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    X7  OBJ  2\n"
    "    X7  R2  2\n"
    "    X7  R3  4\n"
    "    X7  R6  -5\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X8  OBJ  2\n"
    "    X8  R1  2\n"
    "    X8  R2  2\n"
    "    X8  R3  2\n"
    "    X8  R5  1\n"
    "    X8  R6  1\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X9  OBJ  5\n"
    "    X9  R0  -1\n"
    "    X9  R2  -2\n"
    "    X9  R3  -3\n"
    "    X9  R4  -1\n"
    "    X9  R5  1\n"
    "    X9  R6  -3\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "RHS\n"
    "    RHS  R0  6.25\n"
    "    RHS  R1  5\n"
    "    RHS  R2  38.5\n"
    "    RHS  R3  56.25\n"
    "    RHS  R4  2\n"
    "    RHS  R5  17\n"
    "    RHS  R6  3.25\n"
    "    RHS  R7  13\n"
    "RANGES\n"
    "    RNG  R0  3\n"
    "    RNG  R1  1\n"
    "    RNG  R2  3\n"
    "    RNG  R7  2\n"
    "BOUNDS\n"
    " FR BND  X0\n"
    " UP BND  X1  4\n"
    " MI BND  X2\n"
    " UP BND  X2  2\n"
    " FR BND  X3\n"
    " FR BND  X4\n"
    " LO BND  X5  -1\n"
    " UP BND  X5  0\n"
    " FX BND  X6  -3\n"
    " LO BND  X7  -1\n"
    " MI BND  X8\n"
    " UP BND  X8  5\n"
    " LO BND  X9  -4\n"
    " UP BND  X9  -3\n"
    "ENDATA\n";

// Maximising 5 x1 with x1 integer and unbounded above, x1 only helping the one row: the MILP
// is unbounded. Its root relaxation stalls at a feasible point beyond objrange, which must end
// the search as unbounded, not become a node bound that an integral point then matches.
const char *kUnboundedMilp =
    "NAME          UNBNDOBJ\n"
    "OBJSENSE\n"
    "    MAX\n"
    "ROWS\n"
    " N  OBJ\n"
    " G  R0\n"
    "COLUMNS\n"
    "    X0  OBJ  -6\n"
    "    X0  R0  4\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X1  OBJ  5\n"
    "    X1  R0  5\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    X2  OBJ  -4\n"
    "    X2  R0  1\n"
    "RHS\n"
    "    RHS  R0  34.75\n"
    "BOUNDS\n"
    " LO BND  X0  1\n"
    " UP BND  X0  2\n"
    " LO BND  X2  -1\n"
    "ENDATA\n";

// Minimising -3 x0 - 3 x1 with x1 integer and unbounded above, which only relaxes R0: the
// root's barrier run stops at a feasible point far below objrange and its crossover finds the
// LP unbounded; that verdict must end the search, not the barrier's "feasible, no progress".
const char *kUnboundedBelowObjrangeMilp =
    "NAME          UNBNDLOW\n"
    "ROWS\n"
    " N  OBJ\n"
    " L  R0\n"
    " L  R1\n"
    "COLUMNS\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X0  OBJ  -3\n"
    "    X0  R0  -1\n"
    "    X0  R1  -3\n"
    "    X1  OBJ  -3\n"
    "    X1  R0  -3\n"
    "    X2  R1  -3\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "RHS\n"
    "    RHS  R0  -2\n"
    "    RHS  R1  14\n"
    "BOUNDS\n"
    " LO BND  X0  -5\n"
    " UP BND  X0  1\n"
    " LO BND  X2  -4\n"
    "ENDATA\n";

// Minimising with X0 free below at cost 4 and the row relieved by X1 at cost 5 per 5 units: the
// MILP is unbounded. The root's barrier run ends infeasible, its crossover at a feasible point
// along the ray; that verdict stands, not "feasible, no progress" at -7e19.
const char *kUnboundedAfterInfeasibleBarrierMilp =
    "NAME          UNBNDINF\n"
    "ROWS\n"
    " N  OBJ\n"
    " L  R0\n"
    "COLUMNS\n"
    "    X0  OBJ  4\n"
    "    X0  R0  -2\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X1  OBJ  5\n"
    "    X1  R0  -5\n"
    "    X2  OBJ  -1\n"
    "    X2  R0  5\n"
    "    X3  OBJ  -2\n"
    "    X3  R0  3\n"
    "    X4  OBJ  -1\n"
    "    X4  R0  -1\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    X5  OBJ  2\n"
    "    X5  R0  -1\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X6  OBJ  3\n"
    "    X6  R0  2\n"
    "    X7  OBJ  1\n"
    "    X7  R0  -2\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "RHS\n"
    "    RHS  R0  14\n"
    "BOUNDS\n"
    " MI BND  X0\n"
    " UP BND  X0  -1\n"
    " UP BND  X2  4\n"
    " MI BND  X4\n"
    " UP BND  X4  -1\n"
    " LO BND  X6  0\n"
    " LO BND  X7  0\n"
    " UP BND  X7  2\n"
    "ENDATA\n";

// Maximising an unbounded MILP whose root relaxation ends at the iteration limit: branch and
// bound meets nodes whose relaxations are unbounded, finds an integer point, and must then
// end as unbounded rather than branch on until a relaxation stalls out along the ray at
// 3.4e14 and passes for a bound that the incumbent matches.
const char *kUnboundedNodesMilp =
    "NAME          UNBNODES\n"
    "OBJSENSE\n"
    "    MAX\n"
    "ROWS\n"
    " N  OBJ\n"
    " E  R0\n"
    " L  R1\n"
    " L  R2\n"
    " G  R3\n"
    " L  R4\n"
    " E  R5\n"
    "COLUMNS\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X0  OBJ  3\n"
    "    X0  R0  4\n"
    "    X0  R3  -2\n"
    "    X1  OBJ  3\n"
    "    X1  R0  -5\n"
    "    X1  R1  5\n"
    "    X1  R2  1\n"
    "    X1  R4  -2\n"
    "    X2  OBJ  3\n"
    "    X2  R0  5\n"
    "    X2  R1  1\n"
    "    X2  R2  3\n"
    "    X2  R3  -1\n"
    "    X2  R4  -4\n"
    "    X2  R5  -2\n"
    "    X3  OBJ  6\n"
    "    X3  R1  -5\n"
    "    X3  R4  -2\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    X4  R1  5\n"
    "    X4  R4  5\n"
    "    X4  R5  -4\n"
    "RHS\n"
    "    RHS  R0  24\n"
    "    RHS  R1  -18\n"
    "    RHS  R2  8\n"
    "    RHS  R3  -16\n"
    "    RHS  R4  -30\n"
    "    RHS  R5  4\n"
    "RANGES\n"
    "    RNG  R2  4\n"
    "BOUNDS\n"
    " LO BND  X0  1\n"
    " LO BND  X1  2\n"
    " UP BND  X1  8\n"
    " UP BND  X2  4\n"
    " LO BND  X3  -1\n"
    " FR BND  X4\n"
    "ENDATA\n";

// Minimising -3 x4 - 4 x0 with the integer x4 >= 1 unbounded above and helping every row: the
// root relaxation ends at the iteration limit, and the up child's LP step goes 1e14 along the
// ray, where the rows hold to rounding (2^-7). Taken for infeasible, that child was pruned and
// the down child's bounded optimum made the model "optimal" at -7e14.
const char *kUnboundedUpChildMilp =
    "NAME          UNBNDUP\n"
    "ROWS\n"
    " N  OBJ\n"
    " L  R0\n"
    " L  R1\n"
    " G  R2\n"
    "COLUMNS\n"
    "    X0  OBJ  -4\n"
    "    X0  R0  -4\n"
    "    X0  R1  -5\n"
    "    X0  R2  -4\n"
    "    X1  R0  -3\n"
    "    X1  R1  -4\n"
    "    X1  R2  -1\n"
    "    X2  R0  -5\n"
    "    X2  R2  -5\n"
    "    X3  OBJ  3\n"
    "    X3  R0  4\n"
    "    X3  R1  -1\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X4  OBJ  -3\n"
    "    X4  R0  -3\n"
    "    X4  R1  -2\n"
    "    X4  R2  1\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "RHS\n"
    "    RHS  R0  26\n"
    "    RHS  R1  47\n"
    "    RHS  R2  32.5\n"
    "BOUNDS\n"
    " LO BND  X0  -5\n"
    " UP BND  X0  -4\n"
    " MI BND  X1\n"
    " UP BND  X1  -3\n"
    " MI BND  X2\n"
    " UP BND  X2  1\n"
    " FX BND  X3  -3\n"
    " LO BND  X4  1\n"
    "ENDATA\n";

// A mixed-integer linear model whose free integer column X1 is held by one equality only. The
// child of the root, which later nodes reuse with their own bounds, must keep it: substituted
// out, the nodes X1 <= -2 and X1 >= -1 came back infeasible and the whole model "infeasible".
// The optimum, -31, is Cbc's.
const char *kFreeIntegerColumnMilp =
    "NAME          FREEINTCOL\n"
    "OBJSENSE\n"
    "    MAX\n"
    "ROWS\n"
    " N  OBJ\n"
    " L  R0\n"
    " L  R1\n"
    " L  R2\n"
    " L  R3\n"
    " L  R4\n"
    " E  R5\n"
    "COLUMNS\n"
    "    X0  OBJ  5\n"
    "    X0  R4  5\n"
    "    X0  R5  4\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X1  R5  -5\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X2  OBJ  5\n"
    "    X2  R3  3\n"
    "    X2  R4  2\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X3  OBJ  5\n"
    "    X3  R0  -1\n"
    "    X3  R1  5\n"
    "    X3  R3  5\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X4  OBJ  -3\n"
    "    X4  R2  1\n"
    "    X4  R3  1\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "    X5  OBJ  6\n"
    "    X5  R0  4\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X6  OBJ  4\n"
    "    X6  R0  4\n"
    "    X6  R2  -1\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "RHS\n"
    "    RHS  R0  5\n"
    "    RHS  R1  -1\n"
    "    RHS  R2  -11\n"
    "    RHS  R3  -4\n"
    "    RHS  R4  2\n"
    "    RHS  R5  8\n"
    "RANGES\n"
    "    RNG  R0  4\n"
    "    RNG  R2  3\n"
    "    RNG  R4  0\n"
    "BOUNDS\n"
    " LO BND  X0  -2\n"
    " UP BND  X0  2\n"
    " FR BND  X1\n"
    " LO BND  X2  -4\n"
    " MI BND  X3\n"
    " UP BND  X3  0\n"
    " UP BND  X4  1\n"
    " MI BND  X5\n"
    " UP BND  X5  0\n"
    "ENDATA\n";

// min -4 x over one free integer x, with no rows at all.
const char *kFreeColumnNoRowsMilp =
    "NAME          FREENOROWS\n"
    "ROWS\n"
    " N  OBJ\n"
    "COLUMNS\n"
    "    MARKER  'MARKER'  'INTORG'\n"
    "    X0  OBJ  -4\n"
    "    MARKER  'MARKER'  'INTEND'\n"
    "BOUNDS\n"
    " FR BND  X0\n"
    "ENDATA\n";

// Models with a known optimum, solved with and without presolve.
TEST(MilpSolve, ModelsReachTheirOptimaWithAndWithoutPresolve) {
  const struct {
    const char *what;
    const char *mps;
    double optimum;
  } cases[] = {
      {"nodes sharing the root solver solve fixed-integer subproblems of their own", kSharedRootSolverMilp, -3.0},
      {"the root child keeps integer columns that later nodes branch on", kFreeIntegerColumnMilp, -31.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeTemporaryFile(c.mps, "milp_mps");
    ASSERT_FALSE(path.empty());
    for (int presolve : {0, 1}) {
      SCOPED_TRACE(presolve);
      const Outcome o = solve(path, "presolve", presolve);
      EXPECT_EQ(o.rc, 0);
      EXPECT_NEAR(o.obj, c.optimum, 1e-6);
    }
    remove(path.c_str());
  }
}

TEST(MilpSolve, AnUnboundedRelaxationEndsTheSearchAsUnbounded) {
  for (const char *mps : {kUnboundedMilp, kUnboundedBelowObjrangeMilp, kUnboundedAfterInfeasibleBarrierMilp}) {
    const std::string path = writeTemporaryFile(mps, "milp_mps");
    ASSERT_FALSE(path.empty());
    for (int method : {0, 1, 2}) {
      SCOPED_TRACE(std::string(mps).substr(14, 8) + " method " + std::to_string(method));
      EXPECT_EQ(solve(path, "mip_method", method).rc, QB_RC_UNBOUNDED_DETECTED);
    }
    remove(path.c_str());
  }
  // One free integer column, no rows: without presolve the root relaxation is an LP with every
  // variable free and nothing to cross over, whose barrier run stalled far out along the ray
  // and gave the search that point as the root bound ("optimal" at -1.6e18).
  {
    const std::string path = writeTemporaryFile(kFreeColumnNoRowsMilp, "milp_mps");
    ASSERT_FALSE(path.empty());
    for (int presolve : {0, 1})
      for (int method : {0, 1, 2}) {
        SCOPED_TRACE("no rows, presolve " + std::to_string(presolve) + " method " + std::to_string(method));
        EXPECT_EQ(solve(path, {{"presolve", presolve}, {"mip_method", method}}).rc, QB_RC_UNBOUNDED_DETECTED);
      }
    remove(path.c_str());
  }
  // Branch and bound only: the hybrid method's own loop is not bounded by this rule.
  for (const char *mps : {kUnboundedNodesMilp, kUnboundedUpChildMilp}) {
    const std::string path = writeTemporaryFile(mps, "milp_mps");
    ASSERT_FALSE(path.empty());
    for (int method : {0, 1}) {
      SCOPED_TRACE(std::string(mps).substr(14, 8) + " method " + std::to_string(method));
      EXPECT_EQ(solve(path, "mip_method", method).rc, QB_RC_UNBOUNDED_DETECTED);
    }
    remove(path.c_str());
  }
}

}  // namespace
