// Problem characteristics, problem statistics and the iteration log.
#include <string>
#include <vector>

#include "context/memory.h"
#include "context/reports.h"
#include "gtest/gtest.h"
#include "presolve/presolve_record.h"
#include "test_capture.h"

namespace {

// This is the largest finite double, not an IEEE infinity. It counts as an infinite bound because
// it lies beyond bndrange.
const double kInf = 1.7976931348623157e308;

struct Bound {
  double lo, up;
};
// The type codes used in this file are 1 for linear, 2 for quadratic, 0 for general and 3 for an
// L2 norm; -1 marks a constraint that has no terms yet.
struct Con {
  double lo, up;
  int type;
};

// A host problem set directly in the context, as the model interface leaves it.
void setProblem(QBX_context *ctx, const std::vector<Bound> &vars, const std::vector<Con> &cons) {
  // Fills in only the host's data: counts, bounds and constraint types. No statistic is computed
  // here, so a test must call computeProblemStatistics or printProblemCharacteristics before it
  // reads the counters.
  ctx->numVars = static_cast<int>(vars.size());
  ctx->numCons = static_cast<int>(cons.size());
  allocDoubleArray(ctx, &ctx->xLoBnds, vars.size());
  allocDoubleArray(ctx, &ctx->xUpBnds, vars.size());
  for (size_t j = 0; j < vars.size(); ++j) {
    ctx->xLoBnds[j] = vars[j].lo;
    ctx->xUpBnds[j] = vars[j].up;
  }
  // Without constraints the three arrays are not allocated and stay as the new context has them.
  // The least-squares test relies on this path.
  if (!cons.empty()) {
    allocDoubleArray(ctx, &ctx->cLoBnds, cons.size());
    allocDoubleArray(ctx, &ctx->cUpBnds, cons.size());
    allocIntArray(ctx, &ctx->cTypes, cons.size());
    for (size_t i = 0; i < cons.size(); ++i) {
      ctx->cLoBnds[i] = cons[i].lo;
      ctx->cUpBnds[i] = cons[i].up;
      ctx->cTypes[i] = cons[i].type;
    }
  }
}

// Splits at newlines and keeps empty lines in the middle, so "a\n\nb" gives 3 elements. A last
// piece without a newline is kept, and a closing newline adds nothing.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Returns the first line that starts with the label, or an empty string. Leading blanks are part
// of the label, so indented sub-items must be asked for with their four spaces.
std::string lineWith(const std::string &text, const std::string &label) {
  for (const std::string &l : lines(text))
    if (l.compare(0, label.size(), label) == 0) return l;
  return "";
}

}  // namespace

// Every classification rule on one problem whose counts are worked out by hand.
TEST(ProblemCharacteristics, ClassifiesVariablesAndConstraintsByKindAndShape) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  // Bounds are judged against this limit. The last variable has the lower bound 1e20, which is
  // above -1e20 and so finite, and the upper bound 2e20, which is beyond 1e20 and so infinite.
  ctx->bndrange = 1e20;
  // Without presolve the report has no second column in parentheses, and the expected lines below
  // have none either.
  ctx->presolve = 0;
  // The literal in the second variable is the next double above 5, about 9e-16 away, and counts as
  // equal to it. The gap of 1e-5 in the third variable is a real interval.
  setProblem(ctx,
             {{-1e30, 1e30},               // free: beyond bndrange on both sides
              {5, 5.000000000000001},      // fixed: equal within 2^-51
              {5, 5.00001},                // boxed
              {0, kInf},                   // lower only
              {-kInf, 3},                  // upper only
              {1e20, 2e20}},               // a lower bound above -bndrange is finite: lower only
             {{1, 1, 1},                   // linear equality
              {0, kInf, -1},               // no terms yet: linear one-sided
              {0, 4, 1},                   // linear two-sided
              {-kInf, kInf, 1},            // both bounds infinite: linear one-sided
              {2, 2, 2},                   // quadratic equality
              {0, 1, 2},                   // quadratic two-sided
              {-kInf, 0, 3},               // L2 norm counts as general: one-sided
              {0, 0, 0},                   // general equality
              {-1, 1, 0}});                // general two-sided
  computeProblemStatistics(ctx);
  // The five variable classes do not overlap: 1 + 1 + 1 + 2 + 1 = 6, the number of variables.
  EXPECT_EQ(ctx->numVarsFree, 1);
  EXPECT_EQ(ctx->numVarsFixed, 1);
  EXPECT_EQ(ctx->numVarsBoxed, 1);
  EXPECT_EQ(ctx->numVarsLowerOnly, 2);
  EXPECT_EQ(ctx->numVarsUpperOnly, 1);
  // The six constraint classes also cover each constraint once: 1 + 3 + 1 + 1 + 1 + 2 = 9.
  EXPECT_EQ(ctx->numLinearEqCons, 1);
  EXPECT_EQ(ctx->numLinearIneqCons, 3);
  EXPECT_EQ(ctx->numQuadEqCons, 1);
  EXPECT_EQ(ctx->numQuadIneqCons, 1);
  EXPECT_EQ(ctx->numGenEqCons, 1);
  EXPECT_EQ(ctx->numGenIneqCons, 2);
  // Nonlinear means quadratic or general: 1 + 1 = 2 equalities. The linear equality brings
  // numEqCons to 3.
  EXPECT_EQ(ctx->numNonlinearEqCons, 2);
  EXPECT_EQ(ctx->numEqCons, 3);
  // Two-sided constraints are counted again across the classes: one linear, one quadratic and one
  // general make 3, of which 2 are nonlinear.
  EXPECT_EQ(ctx->numTwoSidedCons, 3);
  EXPECT_EQ(ctx->numNonlinearTwoSidedCons, 2);

  printProblemCharacteristics(ctx);
  std::string t = out.text();
  EXPECT_EQ(t.substr(0, 1), "\n");
  EXPECT_NE(t.find("\nProblem Characteristics\n-----------------------\nObjective goal:  Minimize\n"),
            std::string::npos);
  EXPECT_EQ(lineWith(t, "Number of variables:") + "\n", std::string("Number of variables:                       ") +
                                                              "           6\n");
  // The report splits the inequalities into one-sided and two-sided ones. Of the 2 general
  // inequalities one is two-sided, which leaves 1 here; of the 3 linear ones one is two-sided,
  // which leaves 2 in the next check.
  EXPECT_EQ(lineWith(t, "    gen. nonlinear one-sided inequalities:") + "\n",
            "    gen. nonlinear one-sided inequalities:            1\n");
  EXPECT_EQ(lineWith(t, "    linear one-sided inequalities:"),
            "    linear one-sided inequalities:                    2");
  EXPECT_EQ(lineWith(t, "    quadratic two-sided inequalities:"),
            "    quadratic two-sided inequalities:                 1");
  EXPECT_EQ(t.find("Number of complementarities:"), std::string::npos);
  // Three equalities and one fixed variable make 4, which is not more than the 6 variables, so no
  // warning may appear.
  EXPECT_EQ(t.find("WARNING"), std::string::npos);
  QBX_free(&ctx);
}

// Fixed variables count as equalities in the comparison with the number of variables.
TEST(ProblemCharacteristics, MoreEqualitiesThanVariablesWarning) {
  // The rows sit on both sides of the limit of 10 variables. 4 fixed + 7 equalities = 11 warns and
  // 4 + 6 = 10 does not; 0 + 11 warns and 10 + 0 does not. Equal numbers are accepted.
  struct Case {
    int fixed, equalities;
    bool warns;
  } cases[] = {{4, 7, true}, {4, 6, false}, {0, 11, true}, {10, 0, false}};
  for (const Case &c : cases) {
    CapturedOutput out;
    QBX_context *ctx = out.newContext();
    // All ten variables start out boxed, and the first c.fixed of them are then given equal
    // bounds. The number of variables stays 10 in each case.
    std::vector<Bound> vars(10, Bound{0, 1});
    for (int j = 0; j < c.fixed; ++j) vars[j] = Bound{2, 2};
    std::vector<Con> cons(c.equalities, Con{1, 1, 1});
    setProblem(ctx, vars, cons);
    // No separate call computes the statistics here, so the printing routine has to bring them up
    // to date itself before it compares them.
    printProblemCharacteristics(ctx);
    bool warned = out.text().find("\nWARNING: Problem has more equality constraints than variables.\n") !=
                  std::string::npos;
    EXPECT_EQ(warned, c.warns) << c.fixed << " fixed, " << c.equalities << " equalities";
    QBX_free(&ctx);
  }
}

// The statistics do not depend on outlev: the algorithms and the CSV line read them.
TEST(ProblemCharacteristics, StatisticsComputedWithOutlevZeroWithoutPrinting) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  ctx->outlev = 0;
  ctx->isMipProblem = ctx->hasIntegerVars = 1;
  setProblem(ctx, {{0, 1}, {0, 5}, {0, 1}}, {{0, 0, 0}, {1, 1, 2}});
  allocIntArray(ctx, &ctx->xTypes, 3);
  // Only the first two entries are set. The expected counts of 1 binary and 1 integer variable
  // depend on the third entry keeping a value that is neither type.
  ctx->xTypes[0] = QBX_VARTYPE_BINARY;
  ctx->xTypes[1] = QBX_VARTYPE_INTEGER;
  printProblemCharacteristics(ctx);
  EXPECT_EQ(out.text(), "");
  // The general equality and the quadratic equality both count as nonlinear.
  EXPECT_EQ(ctx->numNonlinearEqCons, 2);
  EXPECT_EQ(ctx->numBinVars, 1);
  EXPECT_EQ(ctx->numIntVars, 1);
  // The variable type does not affect the classification by bounds, so the binary and the integer
  // variable are counted as boxed too.
  EXPECT_EQ(ctx->numVarsBoxed, 3);
  QBX_free(&ctx);
}

// The presolved problem is filled in by hand and presolve itself never runs, so the test fixes
// only how the two sets of numbers are counted and laid out. One context goes through three
// settings, with the capture cleared in between.
TEST(ProblemCharacteristics, PresolvedColumnAndMixedIntegerLines) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  ctx->presolve = 1;
  setProblem(ctx, {{0, 1}, {0, 1}, {-kInf, kInf}}, {{1, 1, 1}, {0, 2, 2}});
  // The internal problem keeps one boxed and one free variable and only the quadratic constraint.
  // The linear equality of the host problem is gone, so its line must show 1 (0).
  QBX_internalProblem &ip = ctx->internalProblem;
  ip.nInternal = 2;
  ip.mInternal = 1;
  allocDoubleArray(ctx, &ip.xLoBndsInternal, 2);
  allocDoubleArray(ctx, &ip.xUpBndsInternal, 2);
  ip.xLoBndsInternal[0] = 0, ip.xUpBndsInternal[0] = 1;
  ip.xLoBndsInternal[1] = -kInf, ip.xUpBndsInternal[1] = kInf;
  allocDoubleArray(ctx, &ip.cLoBndsInternal, 1);
  allocDoubleArray(ctx, &ip.cUpBndsInternal, 1);
  allocIntArray(ctx, &ip.cTypesInternal, 1);
  ip.cLoBndsInternal[0] = 0, ip.cUpBndsInternal[0] = 2, ip.cTypesInternal[0] = 2;
  ctx->nnzJ = 5;
  ip.nnzJInternal = 3;
  printProblemCharacteristics(ctx);
  std::string t = out.text();
  EXPECT_NE(t.find("Problem Characteristics                                 (   Presolved)\n"), std::string::npos);
  EXPECT_EQ(lineWith(t, "Number of variables:"), "Number of variables:                                  3 (           2)");
  EXPECT_EQ(lineWith(t, "    free:"), "    free:                                             1 (           1)");
  EXPECT_EQ(lineWith(t, "    quadratic two-sided inequalities:"),
            "    quadratic two-sided inequalities:                 1 (           1)");
  EXPECT_EQ(lineWith(t, "    linear equalities:"),
            "    linear equalities:                                1 (           0)");
  EXPECT_EQ(lineWith(t, "Number of nonzeros in Jacobian:"),
            "Number of nonzeros in Jacobian:                       5 (           3)");

  // A mixed-integer model under a method other than MISQP shows no column at all.
  out.clear();
  // The presolved data is still in the context here. Only the mixed-integer flags and the method
  // change, so the missing column comes from them.
  ctx->isMipProblem = ctx->hasIntegerVars = 1;
  ctx->mip_method = 1;
  allocIntArray(ctx, &ctx->xTypes, 3);
  ctx->xTypes[0] = QBX_VARTYPE_BINARY;
  ctx->xTypes[1] = QBX_VARTYPE_INTEGER;
  printProblemCharacteristics(ctx);
  t = out.text();
  EXPECT_NE(t.find("\nProblem Characteristics\n"), std::string::npos);
  EXPECT_EQ(lineWith(t, "Number of binary variables:"),
            "Number of binary variables:                           1");
  EXPECT_EQ(lineWith(t, "Number of integer variables:"),
            "Number of integer variables:                          1");

  // Under MISQP the column is back and counts the integer variables presolve kept.
  out.clear();
  ctx->mip_method = 3;
  allocRecord(ctx, &ctx->presolveRecord);
  // The record only points at presolve's elimination marks; the test owns them here.
  std::vector<int32_t> eliminated = {0, 1, 0};
  // The mark stands on variable 1, the integer one, so the presolved column shows 0 integer
  // variables, while binary variable 0 is kept and shows 1. The vector lives until the end of the
  // test, so the pointer stays valid through the report and QBX_free.
  ctx->presolveRecord->varEliminated = eliminated.data();
  printProblemCharacteristics(ctx);
  t = out.text();
  EXPECT_EQ(lineWith(t, "Number of integer variables:"),
            "Number of integer variables:                          1 (           0)");
  EXPECT_EQ(lineWith(t, "Number of binary variables:"),
            "Number of binary variables:                           1 (           1)");
  QBX_free(&ctx);
}

TEST(ProblemCharacteristics, LeastSquaresAndComplementarityAndLinearHessianLines) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  ctx->presolve = 0;
  setProblem(ctx, {{0, 1}, {0, 1}}, {});
  // For least squares the report takes its size from the residual data: 4 residuals and 7 Jacobian
  // nonzeros, both from gnHessian. The complementarity set on the next line is not shown in this
  // mode.
  ctx->isLeastSquares = 1;
  ctx->numCompCons = 1;
  ctx->gnHessian.numRsds = 4;
  ctx->gnHessian.rsdJacTotalNnz = 7;
  ctx->objGoal = 1;
  ctx->objType = 2;
  printProblemCharacteristics(ctx);
  std::string t = out.text();
  EXPECT_NE(t.find("Objective goal:  Maximize\nObjective type:  quadratic\n"), std::string::npos);
  EXPECT_EQ(lineWith(t, "Number of residuals:"), "Number of residuals:                                  4");
  EXPECT_EQ(lineWith(t, "Number of nonzeros in Jacobian:"),
            "Number of nonzeros in Jacobian:                       7");
  EXPECT_EQ(t.find("Number of constraints:"), std::string::npos);
  EXPECT_EQ(t.find("Number of complementarities:"), std::string::npos);

  out.clear();
  // Clearing the flag brings back the normal lines, and the same numCompCons of 1 now appears in
  // the report.
  ctx->isLeastSquares = 0;
  ctx->isLP = 1;
  ctx->nnzH = 9;  // no internal Hessian entries: an LP shows 0
  printProblemCharacteristics(ctx);
  t = out.text();
  EXPECT_EQ(lineWith(t, "Number of complementarities:"),
            "Number of complementarities:                          1");
  EXPECT_EQ(lineWith(t, "Number of nonzeros in Hessian:"),
            "Number of nonzeros in Hessian:                        0");
  QBX_free(&ctx);
}

// Compares complete lines, since the column widths are part of what is tested.
TEST(IterationLog, HeaderFormatsByOutlevAndObjectiveInHostTerms) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  // The header call also prints the starting point. That line ends after the feasibility error,
  // because no step has been taken yet to fill the last three columns.
  printIterHeader(ctx, 3, 0, 1.5, 2e-3);
  EXPECT_EQ(out.text(),
            "\n  Iter      Objective      FeasError   OptError    ||Step||    CGits \n"
            "--------  --------------  ----------  ----------  ----------  -------\n"
            "       0    1.500000e+00   2.000e-03\n");
  out.clear();
  // Level 4 adds the fCount column. The header call reads its value from the context, whereas
  // printIterLine receives it as an argument, the 9 below.
  ctx->numFCEvals = 7;
  printIterHeader(ctx, 4, 0, 1.5, 2e-3);
  EXPECT_EQ(out.text(),
            "\n  Iter     fCount     Objective      FeasError   OptError    ||Step||    CGits \n"
            "--------  --------  --------------  ----------  ----------  ----------  -------\n"
            "       0         7    1.500000e+00   2.000e-03\n");

  // Internal objective 1.0, objective factor 0.5, maximising: the host sees -2.
  out.clear();
  ctx->scale = 1;
  ctx->objGoal = 1;
  // The objective's factor is stored behind those of the constraints, at index mInternal. With 2
  // constraints the array therefore needs 3 entries, and entry 2 belongs to the objective.
  ctx->internalProblem.mInternal = 2;
  allocDoubleArray(ctx, &ctx->scaling.conScaleFactors, 3);
  ctx->scaling.conScaleFactors[2] = 0.5;
  // The arguments 5, 9 and 2 are the iteration, the evaluation count and the CG count. At level 3
  // the 9 is left out; the call at level 4 below prints it.
  printIterLine(ctx, 3, 5, 9, 2, 1, 1.0, 1e-4, 2e-5, 0.25);
  EXPECT_EQ(out.text(), "       5   -2.000000e+00   1.000e-04   2.000e-05   2.500e-01        2\n");
  out.clear();
  printIterLine(ctx, 4, 5, 9, 2, 4, 1.0, 1e-4, 2e-5, 0.25);
  EXPECT_EQ(out.text(), "       5         9   -2.000000e+00   1.000e-04   2.000e-05   2.500e-01        2\n");
  QBX_free(&ctx);
}

// A step that was not accepted shows only as the last line of a stopped solve at outlev 2.
TEST(IterationLog, RejectedOutcomePrintedOnlyAfterStopAtOutlevTwo) {
  // Both conditions must hold: a stopped solve alone is not enough at levels 3 and 4, nor is level
  // 2 while the state is 0.
  struct Case {
    int outlev, solveState;
    bool printed;
  } cases[] = {{2, 0, false}, {2, 5, true}, {3, 5, false}, {3, 0, false}, {4, 5, false}};
  for (const Case &c : cases) {
    CapturedOutput out;
    QBX_context *ctx = out.newContext();
    ctx->solveState = c.solveState;
    // The argument 2 before the objective marks the step as not accepted. The calls in the
    // previous test pass 1 and 4 there, and their lines are printed.
    printIterLine(ctx, c.outlev, 12, 30, 0, 2, 3.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(!out.text().empty(), c.printed) << "outlev " << c.outlev << ", state " << c.solveState;
    if (c.printed) {
      EXPECT_EQ(out.text(), "      12    3.000000e+00   0.000e+00   0.000e+00   0.000e+00        0\n");
    }
    QBX_free(&ctx);
  }
}

TEST(IterationLog, CgTraceLines) {
  FILE *f = tmpfile();
  // The printing calls need a real stream, so the test ends here when no temporary file can be
  // created.
  ASSERT_NE(f, nullptr);
  // CG iteration 0 prints the table header and the pair of outer iterations, counted from 1: 2 and
  // 4 appear as 3/5. The next call, with CG iteration 1, prints only tabs in place of that pair.
  printCgIterLine(f, 2, 4, 0, 1, 1.0, 2.0, 3.0, 0.5);
  printCgIterLine(f, 2, 4, 1, 1, 1.0, 2.0, 3.0, 0.5);
  // A stream opened for update must be repositioned between writing and reading, and the reading
  // has to start at the beginning anyway.
  rewind(f);
  char buf[1024] = {};
  size_t got = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, got),
            "\n Iter(maj/min)   CGiter    ||r||     ||Pr||     rPr       cos\n"
            "---------------  -------  --------  --------  --------  --------\n"
            "      3/      5        0   1.00e+00   2.00e+00   3.00e+00   5.00e-01\n"
            "\t\t       1   1.00e+00   2.00e+00   3.00e+00   5.00e-01\n");
}
