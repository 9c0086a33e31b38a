// Small mixed-integer linear programs for the cut tests and the cut benchmarks: 0-1 and general
// integer knapsacks, set covering, fixed-charge supply and lot sizing, each generated from a
// fixed seed with a generator of our own (so the table is the same with every standard library).
// Every instance has few enough integer points for exhaustive enumeration, which gives the
// integer optimum and checks cuts for validity (no mixed-integer feasible point violates them);
// the continuous part of an integer point is an LP, solved with Clp.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace qbtest {

// min obj·x  subject to  rowLower ≤ A x ≤ rowUpper,  colLower ≤ x ≤ colUpper,
// x(j) integral where varType(j) is 1 (integer) or 2 (binary); 0 marks a continuous variable.
// Infinite bounds are ±1e30 (kMilpInf). A is held both as CSR rows and as a dense row-major copy.
struct MilpInstance {
  std::string name;    // family and seed, e.g. "knapsack-3"
  std::string family;  // "knapsack", "intknapsack", "setcover", "fixedcharge", "lotsizing"
  int n = 0;
  int m = 0;
  std::vector<double> obj;
  std::vector<int> rowStart;  // m + 1 entries
  std::vector<int> colIndex;
  std::vector<double> value;
  std::vector<double> dense;  // m × n, row-major
  std::vector<double> rowLower, rowUpper;
  std::vector<double> colLower, colUpper;
  std::vector<int> varType;

  bool isInteger(int j) const { return varType[j] == 1 || varType[j] == 2; }
  int numIntegers() const;
  // Number of integer points of the integer variables' box (what enumeration visits).
  int64_t integerBoxSize() const;
};

constexpr double kMilpInf = 1e30;

// A cut a·x ≤ rhs over the instance's variables (sparse).
struct MilpCut {
  std::vector<int> index;
  std::vector<double> coef;
  double rhs = 0.0;
};

// The whole table (at least 20 instances, at least 4 per family of the four main families).
const std::vector<MilpInstance> &milpInstances();
// One instance by family and seed (the table uses seeds 1 .. 5 of each family).
MilpInstance makeMilpInstance(const std::string &family, uint64_t seed);

struct MilpOptimum {
  bool feasible = false;
  double objective = 0.0;
  std::vector<double> x;
  int64_t integerPoints = 0;   // points of the integer box visited
  int64_t feasiblePoints = 0;  // of which had a feasible continuous completion
};

// The integer optimum by enumeration of the integer box (with `cuts` added as rows, when given).
MilpOptimum bruteForceOptimum(const MilpInstance &inst, const std::vector<MilpCut> &cuts = {});

struct CutCheck {
  bool valid = true;             // no feasible point violates the cut by more than the tolerance
  double worstViolation = -1e300;  // max over feasible points of a·x − rhs (−1e300 with none)
  // The integer point attaining worstViolation, with its continuous part set to the completion of
  // least instance objective (not necessarily the completion that maximises the cut).
  std::vector<double> witness;
};

// Checks a ≤ cut against every mixed-integer feasible point: for each integer point with a
// feasible completion, the largest a·x over the completions (an LP) is compared with rhs.
// An unbounded completion in the cut's direction makes the cut invalid.
CutCheck checkCutValidity(const MilpInstance &inst, const MilpCut &cut, double tol = 1e-6);
// The same for many cuts at once (one enumeration); one result per cut.
std::vector<CutCheck> checkCutsValidity(const MilpInstance &inst, const std::vector<MilpCut> &cuts,
                                        double tol = 1e-6);

struct LpSolution {
  bool optimal = false;
  double objective = 0.0;
  std::vector<double> x;
};
// The LP relaxation (integrality dropped), with `cuts` added as rows, solved with Clp.
LpSolution solveLpRelaxation(const MilpInstance &inst, const std::vector<MilpCut> &cuts = {});

// Largest violation of the instance's rows and bounds at x, and whether the integer variables are
// integral within tol.
double maxRowViolation(const MilpInstance &inst, const std::vector<double> &x);
bool integral(const MilpInstance &inst, const std::vector<double> &x, double tol = 1e-9);

// Fraction of the gap between the LP bound and the integer optimum that a bound closes
// ((bound − lp) / (ip − lp)); 1 when the LP bound already equals the optimum.
double gapClosed(double lpBound, double boundWithCuts, double ipOptimum);

}  // namespace qbtest
