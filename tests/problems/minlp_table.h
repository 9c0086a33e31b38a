// A table of small convex mixed-integer nonlinear programs of the classic model families
// (process synthesis, batch plant design, facility location, layout, portfolio selection with
// cardinality, unit commitment, lot sizing, network design, resource allocation, ...), each a sum
// of linear, product, exponential and logarithmic terms of affine arguments, so that values and
// exact derivatives come from one evaluator.
//
// Convexity: every objective is convex, every constraint row is convex on the side that is
// bounded (a convex function below its upper bound or a concave one above its lower bound), so a
// local optimum of each continuous subproblem is global; the optimum of the table entry is then
// found by enumerating its integer variables (bbTableEnumerate, tests/minlp/bb_table_run.h).
// minlp_table_model.h builds an entry into a context.
//
// The logarithm is continued below 1e-4 by its second-order expansion there, so a solver iterate
// outside the domain gets finite values; no optimum lies in that region.
#pragma once

#include <string>
#include <vector>

#include "test_problem.h"  // kInf

namespace qbtest {

enum class MinlpTermKind {
  Linear,   // a x_v1
  Product,  // a x_v1 x_v2 (v1 == v2: a x_v1^2)
  Exp,      // a exp(b + c1 x_v1 + c2 x_v2)
  Log,      // a log(b + c1 x_v1 + c2 x_v2)
};

struct MinlpTerm {
  int row;  // -1: objective
  MinlpTermKind kind;
  double a;
  int v1, v2;  // v2 -1: absent (Exp, Log)
  double b, c1, c2;
};

struct MinlpTableProblem {
  std::string name;
  std::string family;
  std::vector<int> types;  // per variable: 0 continuous, 1 integer, 2 binary
  std::vector<double> xl, xu, cl, cu;
  std::vector<MinlpTerm> terms;
  double objConstant = 0.0;
  // A published optimum of the formulation (hasPublished false: the data are this table's own,
  // and the optimum comes from enumeration only).
  bool hasPublished = false;
  double published = 0.0;
};

// The table (at least twenty entries). Entries are minimised.
const std::vector<MinlpTableProblem> &minlpTableProblems();

// Value and first two derivatives (with respect to the argument) of an Exp or Log term at x.
void minlpTermValue(const MinlpTerm &t, const double *x, double *f, double *d1, double *d2);

// Objective and constraint values of the entry at x (c: one per row).
double minlpTableObjective(const MinlpTableProblem &p, const double *x);
void minlpTableConstraints(const MinlpTableProblem &p, const double *x, double *c);

}  // namespace qbtest
