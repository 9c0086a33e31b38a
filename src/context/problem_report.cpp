// The "Problem Characteristics" block with the problem statistics, and the iteration log.
#include "context/reports.h"

#include "context/c_locale_io.h"
#include "context/messages.h"
#include "context/sort_utils.h"

namespace {

// Sorts the variables and constraints of a problem into kinds by their bounds and types, prints
// the counts as a table, and prints the progress lines of a solve. The host problem and the
// presolved internal one both go through classify, so the two columns of the table follow the same
// rules. The host counts are stored in the context by computeProblemStatistics, which the table
// printer calls first and then reads back. The iteration lines share the context too: they pass
// their objective through reportObjective, which needs the scale factors and the objective goal
// found there.
const double kEqualBoundTol = 4.440892098500626e-16;  // 2^-51

// The enumerators index Counts::vars, so a new kind needs a larger array there as well.
enum BoundKind { kLowerOnly, kUpperOnly, kBoxed, kFixed, kFree };
// Indexes the three-element arrays of Counts; the numbers are positions in those arrays, not the
// constraint type codes that conKind reads.
enum ConKind { kLinear = 0, kQuadratic = 1, kGeneral = 2 };
enum ConShape { kEquality, kTwoSided, kOneSided };

// A bound counts as finite only strictly inside the range. With range 1e20, bounds 0 and 1e20 give
// kLowerOnly, and -1e20 and 1e20 give kFree. A NaN bound fails its comparison and so reads as
// infinite. Two finite bounds that are not approximately equal are kBoxed, even when the lower one
// is the larger.
BoundKind boundKind(double lo, double up, double range) {
  bool loFinite = lo > -range;
  bool upFinite = up < range;
  if (loFinite && upFinite) return approxEqual(lo, up, kEqualBoundTol) != 0 ? kFixed : kBoxed;
  if (loFinite) return kLowerOnly;
  if (upFinite) return kUpperOnly;
  return kFree;
}

// Types 1 and -1 are both linear. Every code not listed, including the 0 that classify passes when
// there is no type array, counts as general.
ConKind conKind(int type) {
  if (type == 1 || type == -1) return kLinear;
  if (type == 2) return kQuadratic;
  return kGeneral;
}

// Reduces the five bound kinds to three shapes. A constraint without a finite bound also ends up
// as kOneSided, so equalities and inequalities together still add up to the number of constraints.
ConShape conShape(double lo, double up, double range) {
  BoundKind k = boundKind(lo, up, range);
  if (k == kFixed) return kEquality;
  if (k == kBoxed) return kTwoSided;
  return kOneSided;
}

// Counts of one problem (host or internal) by the same rules.
struct Counts {
  int vars[5] = {0, 0, 0, 0, 0};  // by BoundKind
  int eq[3] = {0, 0, 0};          // equalities by ConKind
  // Includes the two-sided ones, so the one-sided count is ineq minus twoSided of the same kind.
  int ineq[3] = {0, 0, 0};        // inequalities (one- and two-sided) by ConKind
  int twoSided[3] = {0, 0, 0};    // two-sided inequalities by ConKind
};

// Missing bound arrays read as infinite bounds.
Counts classify(int n, const double *xLo, const double *xUp, int m, const double *cLo, const double *cUp,
                const int32_t *cTypes, double range) {
  Counts k;
  for (int j = 0; j < n; ++j) {
    double lo = xLo != nullptr ? xLo[j] : -QB_INFINITY;
    double up = xUp != nullptr ? xUp[j] : QB_INFINITY;
    // Each variable raises exactly one entry, so the five entries add up to n.
    k.vars[boundKind(lo, up, range)]++;
  }
  for (int i = 0; i < m; ++i) {
    double lo = cLo != nullptr ? cLo[i] : -QB_INFINITY;
    double up = cUp != nullptr ? cUp[i] : QB_INFINITY;
    ConKind kind = conKind(cTypes != nullptr ? cTypes[i] : 0);
    switch (conShape(lo, up, range)) {
      case kEquality: k.eq[kind]++; break;
      // A two-sided constraint is counted twice on purpose, once among all inequalities and once
      // in its own subset. Three one-sided and two two-sided linear constraints give ineq[kLinear]
      // = 5 and twoSided[kLinear] = 2.
      case kTwoSided:
        k.ineq[kind]++;
        k.twoSided[kind]++;
        break;
      case kOneSided: k.ineq[kind]++; break;
    }
  }
  return k;
}

// Both flags must be set; a problem marked as mixed-integer that has no integer variables is
// reported as a continuous one.
bool isMixedInteger(const QBX_context *ctx) { return ctx->isMipProblem != 0 && ctx->hasIntegerVars != 0; }

// Prints one table row. The presolved value is ignored unless column is set, so callers may pass
// it either way. With wide the counts print as 64-bit values, as the nonzero counts need;
// otherwise they are narrowed to int and must fit one.
void line(QBX_context *ctx, bool column, const char *label, long long host, long long pre, bool wide) {
  if (wide) {
    if (column)
      printMessage(ctx, "%-43s%12lld (%12lld)\n", label, host, pre);
    else
      printMessage(ctx, "%-43s%12lld\n", label, host);
  } else {
    if (column)
      printMessage(ctx, "%-43s%12d (%12d)\n", label, static_cast<int>(host), static_cast<int>(pre));
    else
      printMessage(ctx, "%-43s%12d\n", label, static_cast<int>(host));
  }
}

}  // namespace

// Refills the host problem's counters in the context from its current bounds, types and bndrange,
// so it must run again after any of these change.
void computeProblemStatistics(QBX_context *ctx) {
  // The integer and binary counters are incremented in place below, so without this reset a second
  // call would add to the first one's counts.
  ctx->numVarsLowerOnly = ctx->numVarsUpperOnly = ctx->numVarsBoxed = ctx->numVarsFixed = ctx->numVarsFree = 0;
  ctx->numLinearEqCons = ctx->numLinearIneqCons = ctx->numQuadEqCons = ctx->numQuadIneqCons = 0;
  ctx->numGenEqCons = ctx->numGenIneqCons = ctx->numNonlinearEqCons = ctx->numEqCons = 0;
  ctx->numTwoSidedCons = ctx->numNonlinearTwoSidedCons = ctx->numIntVars = ctx->numBinVars = 0;

  int n = ctx->numVars, m = ctx->numCons;
  // Without a mixed-integer problem or a type array, both counters stay at 0.
  if (isMixedInteger(ctx) && ctx->xTypes != nullptr) {
    for (int j = 0; j < n; ++j) {
      if (ctx->xTypes[j] == QBX_VARTYPE_INTEGER) ctx->numIntVars++;
      if (ctx->xTypes[j] == QBX_VARTYPE_BINARY) ctx->numBinVars++;
    }
  }
  Counts k = classify(n, ctx->xLoBnds, ctx->xUpBnds, m, ctx->cLoBnds, ctx->cUpBnds, ctx->cTypes, ctx->bndrange);
  ctx->numVarsLowerOnly = k.vars[kLowerOnly];
  ctx->numVarsUpperOnly = k.vars[kUpperOnly];
  ctx->numVarsBoxed = k.vars[kBoxed];
  ctx->numVarsFixed = k.vars[kFixed];
  ctx->numVarsFree = k.vars[kFree];
  ctx->numLinearEqCons = k.eq[kLinear];
  ctx->numQuadEqCons = k.eq[kQuadratic];
  ctx->numGenEqCons = k.eq[kGeneral];
  ctx->numLinearIneqCons = k.ineq[kLinear];
  ctx->numQuadIneqCons = k.ineq[kQuadratic];
  ctx->numGenIneqCons = k.ineq[kGeneral];
  // The sums build on each other: numEqCons reads numNonlinearEqCons, which must be set first.
  ctx->numNonlinearEqCons = ctx->numQuadEqCons + ctx->numGenEqCons;
  ctx->numEqCons = ctx->numNonlinearEqCons + ctx->numLinearEqCons;
  ctx->numTwoSidedCons = k.twoSided[kLinear] + k.twoSided[kQuadratic] + k.twoSided[kGeneral];
  ctx->numNonlinearTwoSidedCons = k.twoSided[kQuadratic] + k.twoSided[kGeneral];
}

void printProblemCharacteristics(QBX_context *ctx) {
  // Runs before the output level is tested, so the statistics in the context are up to date even
  // when nothing is printed.
  computeProblemStatistics(ctx);
  if (ctx->outlev == 0) return;

  const QBX_internalProblem &ip = ctx->internalProblem;
  bool mip = isMixedInteger(ctx);
  // A mixed-integer problem gets the presolved column only with mip_method 3; a continuous one
  // gets it whenever presolve is on.
  bool column = ctx->presolve != 0 && (!mip || ctx->mip_method == 3);
  // Classified a second time because computeProblemStatistics stores the two-sided counts only as
  // totals, while the table splits them by kind.
  Counts hostK = classify(ctx->numVars, ctx->xLoBnds, ctx->xUpBnds, ctx->numCons, ctx->cLoBnds, ctx->cUpBnds,
                          ctx->cTypes, ctx->bndrange);
  // Starts out all zero and stays so without the presolved column, where line() does not print it.
  Counts pre;
  int preInt = 0, preBin = 0;
  if (column) {
    pre = classify(ip.nInternal, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.mInternal, ip.cLoBndsInternal,
                   ip.cUpBndsInternal, ip.cTypesInternal, ctx->bndrange);
    if (mip && ctx->xTypes != nullptr) {
      // The types are indexed by host variable, so the presolved counts come from the host list
      // minus the variables marked as eliminated. Without a presolve record every variable counts
      // as kept.
      const int32_t *elim = ctx->presolveRecord != nullptr ? ctx->presolveRecord->varEliminated : nullptr;
      for (int j = 0; j < ctx->numVars; ++j) {
        if (elim != nullptr && elim[j] != 0) continue;
        if (ctx->xTypes[j] == QBX_VARTYPE_INTEGER) preInt++;
        if (ctx->xTypes[j] == QBX_VARTYPE_BINARY) preBin++;
      }
    }
  }

  printMessage(ctx, "\n");
  if (column)
    printMessage(ctx, "Problem Characteristics                                 (   Presolved)\n");
  else
    printMessage(ctx, "Problem Characteristics\n");
  printMessage(ctx, "-----------------------\n");
  printMessage(ctx, ctx->objGoal == 1 ? "Objective goal:  Maximize\n" : "Objective goal:  Minimize\n");
  switch (ctx->objType) {
    case -1: printMessage(ctx, "Objective type:  constant\n"); break;
    case 1: printMessage(ctx, "Objective type:  linear\n"); break;
    case 2: printMessage(ctx, "Objective type:  quadratic\n"); break;
    default: printMessage(ctx, "Objective type:  general\n"); break;
  }

  line(ctx, column, "Number of variables:", ctx->numVars, ip.nInternal, false);
  line(ctx, column, "    bounded below only:", ctx->numVarsLowerOnly, pre.vars[kLowerOnly], false);
  line(ctx, column, "    bounded above only:", ctx->numVarsUpperOnly, pre.vars[kUpperOnly], false);
  line(ctx, column, "    bounded below and above:", ctx->numVarsBoxed, pre.vars[kBoxed], false);
  line(ctx, column, "    fixed:", ctx->numVarsFixed, pre.vars[kFixed], false);
  line(ctx, column, "    free:", ctx->numVarsFree, pre.vars[kFree], false);
  if (mip) {
    bool mipColumn = column && ctx->mip_method == 3;
    line(ctx, mipColumn, "Number of binary variables:", ctx->numBinVars, preBin, false);
    line(ctx, mipColumn, "Number of integer variables:", ctx->numIntVars, preInt, false);
  }
  // A least-squares problem shows its residuals and their Jacobian in place of the whole
  // constraint block.
  if (ctx->isLeastSquares != 0) {
    line(ctx, column, "Number of residuals:", ctx->gnHessian.numRsds, ip.numRsdsInternal, false);
    line(ctx, column, "Number of nonzeros in Jacobian:", ctx->gnHessian.rsdJacTotalNnz, ip.rsdJacNnzInternal, true);
  } else {
    line(ctx, column, "Number of constraints:", ctx->numCons, ip.mInternal, false);
    line(ctx, column, "    linear equalities:", ctx->numLinearEqCons, pre.eq[kLinear], false);
    line(ctx, column, "    quadratic equalities:", ctx->numQuadEqCons, pre.eq[kQuadratic], false);
    line(ctx, column, "    gen. nonlinear equalities:", ctx->numGenEqCons, pre.eq[kGeneral], false);
    // One-sided rows are all inequalities less the two-sided ones: 5 linear inequalities of which
    // 2 are two-sided print as 3 here and 2 further down.
    line(ctx, column, "    linear one-sided inequalities:", hostK.ineq[kLinear] - hostK.twoSided[kLinear],
         pre.ineq[kLinear] - pre.twoSided[kLinear], false);
    line(ctx, column, "    quadratic one-sided inequalities:",
         hostK.ineq[kQuadratic] - hostK.twoSided[kQuadratic], pre.ineq[kQuadratic] - pre.twoSided[kQuadratic],
         false);
    line(ctx, column, "    gen. nonlinear one-sided inequalities:", hostK.ineq[kGeneral] - hostK.twoSided[kGeneral],
         pre.ineq[kGeneral] - pre.twoSided[kGeneral], false);
    line(ctx, column, "    linear two-sided inequalities:", hostK.twoSided[kLinear], pre.twoSided[kLinear], false);
    line(ctx, column, "    quadratic two-sided inequalities:", hostK.twoSided[kQuadratic],
         pre.twoSided[kQuadratic], false);
    line(ctx, column, "    gen. nonlinear two-sided inequalities:", hostK.twoSided[kGeneral],
         pre.twoSided[kGeneral], false);
    if (ctx->numCompCons > 0)
      line(ctx, column, "Number of complementarities:", ctx->numCompCons, ip.internalCompCount, false);
    line(ctx, column, "Number of nonzeros in Jacobian:", ctx->nnzJ, ip.nnzJInternal, true);
  }
  // A linear program whose internal problem has no Hessian entries prints plain zeros, whatever
  // nnzH holds.
  if (ctx->isLP != 0 && ip.nnzHInternal <= 0)
    line(ctx, column, "Number of nonzeros in Hessian:", 0, 0, false);
  else
    line(ctx, column, "Number of nonzeros in Hessian:", ctx->nnzH, ip.nnzHInternal, true);

  // Fixed variables count as equalities here.
  if (static_cast<int64_t>(ctx->numVarsFixed) + ctx->numEqCons > ctx->numVars)
    printMessage(ctx, "\nWARNING: Problem has more equality constraints than variables.\n");
}

// Turns an internal objective value back into the user's terms by undoing the scaling and then the
// sign change of a maximization. An internal 3 with factor 0.5 becomes 6, and -6 when objGoal is
// 1.
double reportObjective(QBX_context *ctx, double internalObj) {
  double obj = internalObj;
  if (ctx->scale != 0 && ctx->scaling.conScaleFactors != nullptr) {
    int mInt = ctx->internalProblem.mInternal > 0 ? ctx->internalProblem.mInternal : 0;
    // The objective's factor sits right behind those of the mInternal constraints, so the array
    // must hold one entry more than there are constraints. A negative count is treated as 0.
    obj /= ctx->scaling.conScaleFactors[mInt];
  }
  if (ctx->objGoal == 1) obj = -obj;
  return obj;
}

// Prints the column titles and the starting point, which has no optimality error, step or CG count
// yet, so its row ends after the feasibility error.
void printIterHeader(QBX_context *ctx, int outlev, int iter, double obj, double feasError) {
  double o = reportObjective(ctx, obj);
  printMessage(ctx, "\n");
  // Must split at the same level as printIterLine, which adds the fCount column above 3; otherwise
  // its rows would not line up with these titles.
  if (outlev <= 3) {
    printMessage(ctx, "  Iter      Objective      FeasError   OptError    ||Step||    CGits \n");
    printMessage(ctx, "--------  --------------  ----------  ----------  ----------  -------\n");
    printMessage(ctx, "%8d  %14.6e %11.3e\n", iter, o, feasError);
  } else {
    printMessage(ctx, "  Iter     fCount     Objective      FeasError   OptError    ||Step||    CGits \n");
    printMessage(ctx, "--------  --------  --------------  ----------  ----------  ----------  -------\n");
    printMessage(ctx, "%8d  %8d  %14.6e %11.3e\n", iter, ctx->numFCEvals, o, feasError);
  }
}

// Outcomes 1 and 4 print at any output level passed in, so the caller decides which iterations
// reach this function.
void printIterLine(QBX_context *ctx, int outlev, int iterCount, int fcEvalCount, unsigned cgIters, int outcome,
                   double obj, double feasError, double optError, double stepNorm) {
  double o = reportObjective(ctx, obj);
  unsigned it = static_cast<unsigned>(iterCount), fc = static_cast<unsigned>(fcEvalCount);
  if (outcome == 1 || outcome == 4) {
    if (outlev > 3)
      printMessage(ctx, "%8u  %8u  %14.6e %11.3e %11.3e %11.3e  %7u\n", it, fc, o, feasError, optError, stepNorm,
                   cgIters);
    else
      printMessage(ctx, "%8u  %14.6e %11.3e %11.3e %11.3e  %7u\n", it, o, feasError, optError, stepNorm, cgIters);
    return;
  }
  // A line of a step that was not accepted shows only as the last line of a solve that stopped
  // while printing every tenth iteration.
  if (outlev == 2 && ctx->solveState == 5)
    printMessage(ctx, "%8u  %14.6e %11.3e %11.3e %11.3e  %7u\n", it, o, feasError, optError, stepNorm, cgIters);
}

// Writes to a file the caller owns; a null file turns the log off.
void printCgIterLine(FILE *f, int majorIter, int minorIter, int cgIter, int flag, double rNorm, double prNorm,
                     double rPr, double cosine) {
  if (f == nullptr) return;
  // Only the first row of a CG run with flag 1 repeats the titles and names the outer iterations.
  // Those two counters arrive zero-based and print from 1, so 0 and 0 show as 1/1.
  if (cgIter == 0 && flag == 1) {
    fprintfC(f, "\n");
    fprintfC(f, " Iter(maj/min)   CGiter    ||r||     ||Pr||     rPr       cos\n");
    fprintfC(f, "---------------  -------  --------  --------  --------  --------\n");
    fprintfC(f, "%7d/%7d  %7d  %9.2e  %9.2e  %9.2e  %9.2e\n", majorIter + 1, minorIter + 1, 0, rNorm, prNorm, rPr,
             cosine);
  } else {
    // Two tabs and a space reach column 17 with tab stops of 8, the same place where the full
    // row's CG count starts after 7 + 1 + 7 + 2 characters.
    fprintfC(f, "\t\t %7d  %9.2e  %9.2e  %9.2e  %9.2e\n", cgIter, rNorm, prNorm, rPr, cosine);
  }
  // Flushed after each row, so the log on disk keeps up with the solve even if the process ends
  // abruptly.
  fflush(f);
}
