// Continuous solves of mixed-integer table models (built as a host would, with the exponential
// and logarithmic terms in one evaluation routine) whose rows cannot be met. The interior
// algorithm's steps towards least infeasibility reach points far outside the variable bounds,
// where an exponential term overflows. The routine must report that as an evaluation error, as
// the library itself takes an infinite value written by a routine: the solve then shortens the
// step and ends with an infeasible code. The builder's routine used to return -500 there, and
// the solve of an infeasible model ended "callback failure".
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "minlp_table.h"
#include "minlp_table_model.h"

namespace {

using qbtest::MinlpTableProblem;
using qbtest::MinlpTerm;
using K = qbtest::MinlpTermKind;
// A row side holding this value is absent. In the violation loop at the end of the test, -kInf
// minus an ordinary row value is hugely negative, so an absent side can't win the maximum.
const double kInf = QB_INFINITY;

struct OverflowCase {
  const char *name;
  // Held by value, so the returned cases own their tables and stay valid after the builder's local
  // models are gone.
  MinlpTableProblem model;
  int convex;  // option convex (-1: not set)
};

// Random convex MINLPs whose relaxations are infeasible; the mixed-integer models are infeasible
// by Bonmin's B-BB too.
std::vector<OverflowCase> overflowCases() {
  MinlpTableProblem a;
  a.name = "overflow a";
  // The types and the two bound vectors run parallel, one entry per variable (8 here); cl and cu
  // run parallel, one entry per row (9 here). An index inside a term must stay below the matching
  // length.
  a.types = {2, 1, 1, 2, 1, 0, 2, 0};
  a.xl = {0, 0, 1, 0, 0, -2.47, 0, -0.62};
  a.xu = {1, 1, 6, 1, 4, 2.2, 1, 3.85};
  // Row 2 has equal sides and is an equality: -5 x7 = -18.0156 fixes x7 at 3.60312. Row 5 has only
  // a lower side, and the other rows have only an upper one.
  a.cl = {-kInf, -kInf, -18.0156, -kInf, -kInf, -0.26, -kInf, -kInf, -kInf};
  a.cu = {-17.55, -3.21, -18.0156, 17.91, 17.2, kInf, -10.54, 1.86, -5};
  // Each term starts with its row, -1 being the objective, then kind, coefficient and variable
  // indices. The relaxation is infeasible through few rows: row 0 needs x2 >= 5.85 and row 2 fixes
  // x7. Row 3 is then -2 x2 + 4.38 x7 - x4 + 1.24 (x1 - x4)^2 + 0.68 (x2 - x1)^2, which with x1 <=
  // 1 can't fall below about 18.88, over its limit of 17.91. Changing these coefficients can make
  // the model feasible and defeat the test.
  a.terms = {
      {-1, K::Linear, -2.04, 1, -1, 0, 0, 0},
      {-1, K::Linear, -1.92, 2, -1, 0, 0, 0},
      {-1, K::Linear, -4.44, 3, -1, 0, 0, 0},
      {-1, K::Linear, -1.37, 4, -1, 0, 0, 0},
      {-1, K::Linear, -4.41, 5, -1, 0, 0, 0},
      {-1, K::Product, 1.49, 6, 6, 0, 0, 0},
      {-1, K::Exp, 0.93, 2, 1, 0.38, -0.54, 0.49},
      {-1, K::Product, 1.42, 2, 2, 0, 0, 0},
      {-1, K::Product, 0.46, 3, 3, 0, 0, 0},
      {-1, K::Log, -2.96, 2, 5, 1.91, 0.31, 0.62},
      {-1, K::Exp, 1.81, 3, 1, 1.91, -0.52, -0.49},
      {-1, K::Log, -1.92, 4, 0, 4.79, -0.99, 0.19},
      {-1, K::Exp, 0.43, 1, 2, -0.72, 0.68, -0.08},
      {0, K::Linear, -3, 2, -1, 0, 0, 0},
      {1, K::Linear, 1, 4, -1, 0, 0, 0},
      {1, K::Linear, -5, 1, -1, 0, 0, 0},
      {2, K::Linear, -5, 7, -1, 0, 0, 0},
      {3, K::Linear, -2, 2, -1, 0, 0, 0},
      {3, K::Linear, 4.38, 7, -1, 0, 0, 0},
      {3, K::Linear, 1, 4, -1, 0, 0, 0},
      {3, K::Linear, -2, 4, -1, 0, 0, 0},
      {3, K::Product, 1.24, 1, 1, 0, 0, 0},
      {3, K::Product, 1.24, 4, 4, 0, 0, 0},
      {3, K::Product, -2.48, 1, 4, 0, 0, 0},
      {3, K::Product, 0.68, 2, 2, 0, 0, 0},
      {3, K::Product, 0.68, 1, 1, 0, 0, 0},
      {3, K::Product, -1.36, 2, 1, 0, 0, 0},
      {4, K::Linear, -2, 6, -1, 0, 0, 0},
      {4, K::Linear, -1.31, 3, -1, 0, 0, 0},
      {4, K::Product, 0.93, 4, 4, 0, 0, 0},
      {4, K::Product, 0.74, 2, 2, 0, 0, 0},
      {5, K::Linear, 2, 1, -1, 0, 0, 0},
      {5, K::Linear, -3.67, 6, -1, 0, 0, 0},
      {5, K::Linear, -2, 1, -1, 0, 0, 0},
      {6, K::Linear, 3, 4, -1, 0, 0, 0},
      {6, K::Linear, -4, 7, -1, 0, 0, 0},
      {6, K::Product, 1.16, 0, 0, 0, 0, 0},
      {6, K::Product, 1.16, 1, 1, 0, 0, 0},
      {7, K::Linear, 0.13, 2, -1, 0, 0, 0},
      {7, K::Linear, -5, 4, -1, 0, 0, 0},
      {7, K::Linear, 1, 1, -1, 0, 0, 0},
      {7, K::Linear, 1, 0, -1, 0, 0, 0},
      {7, K::Log, -1.08, 7, 3, 2.51, -0.36, -0.28},
      {7, K::Exp, 0.81, 5, 4, -3.55, -0.7, 0.49},
      {8, K::Linear, -5, 1, -1, 0, 0, 0},
      {8, K::Linear, -1.8, 4, -1, 0, 0, 0},
  };
  MinlpTableProblem b;
  b.name = "overflow b";
  b.types = {0, 1, 2, 1, 2, 2, 0, 0, 2, 1, 2};
  b.xl = {-3.64, 0, 0, 1, 0, 0, -2.89, -3.41, 0, 0, 0};
  b.xu = {-0.25, 1, 1, 4, 1, 1, 1.84, 1.25, 1, 4, 1};
  // Row 2 is two-sided without being an equality: 3.21 <= -4 x0 <= 4.56 keeps x0 between -1.14 and
  // -0.8025.
  b.cl = {-kInf, -kInf, 3.21, -kInf, 3.73, -kInf, -kInf, -kInf};
  b.cu = {2.52, 4.66, 4.56, -6.18, kInf, 15.2, -3.4, 2.58};
  // Row 3 alone rules out a feasible point: x2 - 5 x8 + 0.13 (x5 - x4)^2 + 1.41 x9^2 is at least
  // -5 because x2 >= 0 and x8 <= 1, yet its upper side is -6.18.
  b.terms = {
      {-1, K::Linear, -3.39, 0, -1, 0, 0, 0},
      {-1, K::Linear, 1.39, 1, -1, 0, 0, 0},
      {-1, K::Linear, -4.05, 3, -1, 0, 0, 0},
      {-1, K::Linear, 2.8, 5, -1, 0, 0, 0},
      {-1, K::Linear, 1.28, 6, -1, 0, 0, 0},
      {-1, K::Linear, 0.32, 7, -1, 0, 0, 0},
      {-1, K::Linear, -2.27, 8, -1, 0, 0, 0},
      {-1, K::Linear, 1.63, 9, -1, 0, 0, 0},
      {-1, K::Linear, 1.54, 10, -1, 0, 0, 0},
      {-1, K::Log, -2.61, 2, 9, 4.34, -0.26, -0.68},
      {-1, K::Exp, 1.54, 7, 5, 0.87, -0.05, -0.45},
      {-1, K::Exp, 1.68, 7, 4, -0.11, 0.51, 0.31},
      {-1, K::Product, 1.36, 2, 2, 0, 0, 0},
      {-1, K::Product, 1.36, 5, 5, 0, 0, 0},
      {-1, K::Product, -2.72, 2, 5, 0, 0, 0},
      {-1, K::Product, 1.01, 2, 2, 0, 0, 0},
      {-1, K::Product, 1.01, 6, 6, 0, 0, 0},
      {-1, K::Product, -2.02, 2, 6, 0, 0, 0},
      {-1, K::Log, -1.32, 2, 6, 2.08, 0.67, -0.76},
      {-1, K::Exp, 0.11, 4, 10, -0.5, -0.22, -0.27},
      {-1, K::Product, 1.27, 5, 5, 0, 0, 0},
      {-1, K::Product, 1.27, 8, 8, 0, 0, 0},
      {-1, K::Product, -2.54, 5, 8, 0, 0, 0},
      {-1, K::Exp, 1.84, 4, 6, 0.19, -0.08, -0.29},
      {-1, K::Product, 0.61, 4, 4, 0, 0, 0},
      {-1, K::Product, 0.61, 6, 6, 0, 0, 0},
      {-1, K::Product, -1.22, 4, 6, 0, 0, 0},
      {0, K::Linear, 3, 1, -1, 0, 0, 0},
      {0, K::Product, 0.11, 9, 9, 0, 0, 0},
      {0, K::Log, -0.25, 2, 3, 0.97, 0.55, -0.02},
      {1, K::Linear, -1.55, 7, -1, 0, 0, 0},
      {1, K::Linear, 4, 8, -1, 0, 0, 0},
      {1, K::Linear, -5, 8, -1, 0, 0, 0},
      {1, K::Product, 1.59, 4, 4, 0, 0, 0},
      {2, K::Linear, -4, 0, -1, 0, 0, 0},
      {3, K::Linear, 1, 2, -1, 0, 0, 0},
      {3, K::Linear, -5, 8, -1, 0, 0, 0},
      {3, K::Product, 0.13, 5, 5, 0, 0, 0},
      {3, K::Product, 0.13, 4, 4, 0, 0, 0},
      {3, K::Product, -0.26, 5, 4, 0, 0, 0},
      {3, K::Product, 1.41, 9, 9, 0, 0, 0},
      {4, K::Linear, 5, 9, -1, 0, 0, 0},
      {5, K::Linear, -3.78, 6, -1, 0, 0, 0},
      {5, K::Linear, 3, 10, -1, 0, 0, 0},
      {5, K::Linear, -0.25, 1, -1, 0, 0, 0},
      {6, K::Linear, -4, 0, -1, 0, 0, 0},
      {6, K::Linear, 1, 7, -1, 0, 0, 0},
      {6, K::Linear, -3, 3, -1, 0, 0, 0},
      {6, K::Linear, 2, 3, -1, 0, 0, 0},
      {7, K::Linear, 2, 2, -1, 0, 0, 0},
      {7, K::Linear, -0.97, 4, -1, 0, 0, 0},
      {7, K::Linear, 2, 9, -1, 0, 0, 0},
      {7, K::Linear, 3.39, 5, -1, 0, 0, 0},
  };
  return {{"interior algorithm", a, -1}, {"interior algorithm, convex", b, 1}};
}

// Return codes descend, so each range names its higher code first and includes both ends. The
// second range also accepts a run stopped by a limit while still infeasible; 0 and a callback
// failure must stay outside both.
bool infeasibleEnd(int rc) {
  return (rc <= QB_RC_INFEAS_CONVERGED && rc >= QB_RC_INFEAS_VAR_BOUNDS) ||
         (rc <= QB_RC_ITER_LIMIT_INFEASIBLE && rc >= QB_RC_EVAL_LIMIT_INFEASIBLE);
}

TEST(TableOverflowEnd, InfeasibleRelaxationEndsInfeasibleNotCallbackFailure) {
  for (const OverflowCase &k : overflowCases()) {
    SCOPED_TRACE(k.name);
    // A fresh context per case keeps the convex option of the second case from mixing with the
    // first.
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(qbtest::buildMinlpTableModel(kc, k.model), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
    // With -1 the option is left untouched, so the library's own default applies.
    if (k.convex >= 0) {
      ASSERT_EQ(QB_set_int_param_by_name(kc, "convex", k.convex), 0);
    }
    const int rc = QB_solve(kc);
    // A non-fatal check, so the returned point is still examined when the code is unexpected.
    EXPECT_TRUE(infeasibleEnd(rc)) << "rc " << rc;
    // The point handed back violates the rows (the model has no feasible point).
    const size_t m = k.model.cl.size();
    // NAN marks values nobody wrote. fmax ignores a NAN operand, so if all row values stayed NAN
    // the violation would remain 0 and the final check would fail.
    std::vector<double> x(k.model.types.size(), NAN), c(m, NAN);
    int status = 0;
    double obj = NAN;
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), nullptr), 0);
    // Row values are recomputed from the table at the returned point, not taken from the solver's
    // report.
    qbtest::minlpTableConstraints(k.model, x.data(), c.data());
    double violation = 0.0;
    // Largest distance outside any row side, starting at 0 so that satisfied rows add nothing. In
    // the second model, a value of -5 in row 3 gives -5 - (-6.18) = 1.18.
    for (size_t i = 0; i < m; ++i)
      violation = fmax(violation, fmax(k.model.cl[i] - c[i], c[i] - k.model.cu[i]));
    EXPECT_GT(violation, 1e-6);
    QB_free(&kc);
  }
}

}  // namespace
