// Problem initialisation of the older interface: the whole problem in one call (sizes,
// objective goal and type, bounds, constraint types, Jacobian and Hessian patterns, start
// point and multipliers), checked and copied into the context, and the least-squares form.
//
// A context accepts one initialisation. Every refusal from the size checks on leaves the
// context in the error state; the arrays made before it stay with the context and go with it.
#include "driver/legacy_init.h"

#include <stdint.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options_validate.h"
#include "context/protocol.h"
#include "driver/bound_checks.h"

namespace {

// A negative count becomes 0 here; cast directly to unsigned, it would turn into an enormous array
// size.
uint64_t cnt(int64_t k) { return k > 0 ? static_cast<uint64_t>(k) : 0; }

// Records the refusal and hands the code back, so callers can return it in one statement. The
// errorFlag set here is what entryCheck looks at, so later calls of the entry points below are
// refused.
int initFailure(QBX_context *ctx, int code) {
  ctx->returnCode = code;
  ctx->solveState = 5;
  ctx->errorFlag = 1;
  return code;
}

// Range check of a Jacobian pattern: variable index in [0, n), row index in [0, rows).
int checkJacobianRange(QBX_context *ctx, int n, int rows, int64_t nnz, const int *vars, const int *cons) {
  for (int64_t k = 0; k < nnz; ++k) {
    if (vars[k] < 0 || vars[k] >= n) {
      printMessage(ctx, "ERROR: Illegal value for Jacobian index.\n");
      printMessage(ctx, "       jacIndexVars[%d] = %d is out of range.\n", static_cast<int>(k), vars[k]);
      return QB_RC_JAC_INDEX_OUT_OF_RANGE;
    }
    if (cons[k] < 0 || cons[k] >= rows) {
      printMessage(ctx, "ERROR: Illegal value for Jacobian index.\n");
      printMessage(ctx, "       jacIndexCons[%d] = %d is out of range.\n", static_cast<int>(k), cons[k]);
      return QB_RC_JAC_INDEX_OUT_OF_RANGE;
    }
  }
  return 0;
}

// Accepts only the upper triangle with its diagonal and stops at the first bad entry: row 1,
// column 2 passes, row 2, column 1 is refused. Both indices are range-checked before they are
// compared, so the triangle message is given only for indices that are valid in themselves.
int checkHessianRange(QBX_context *ctx, int n, int64_t nnz, const int *rows, const int *cols) {
  for (int64_t k = 0; k < nnz; ++k) {
    const int e = static_cast<int>(k);
    if (rows[k] < 0 || rows[k] >= n) {
      printMessage(ctx, "ERROR: Illegal value for Hessian index.\n");
      printMessage(ctx, "       hessIndexRows[%d] = %d is out of range.\n", e, rows[k]);
      return QB_RC_HESS_INDEX_OUT_OF_RANGE;
    }
    if (cols[k] < 0 || cols[k] >= n) {
      printMessage(ctx, "ERROR: Illegal value for Hessian index.\n");
      printMessage(ctx, "       hessIndexCols[%d] = %d is out of range.\n", e, cols[k]);
      return QB_RC_HESS_INDEX_OUT_OF_RANGE;
    }
    if (cols[k] < rows[k]) {
      printMessage(ctx, "ERROR: Illegal value for Hessian index.\n");
      printMessage(ctx, "       hessIndexCols,Rows[%d] = (%d,%d) is in the lower triangle.\n", e, cols[k], rows[k]);
      return QB_RC_HESS_INDEX_OUT_OF_RANGE;
    }
  }
  return 0;
}

// The first (row, column) pair listed twice, walking the rows in increasing order: true and the
// pair, or false. Indices are in range (checked before). The entries are bucketed by row with a
// counting pass (keeping their order within a row); a column mark per row finds repeats.
bool findDuplicate(QBX_context *ctx, int numCols, int numRows, int64_t nnz, const int *rowOf, const int *colOf,
                   int *dupRow, int *dupCol) {
  int64_t *start = nullptr;
  int64_t *order = nullptr;
  int32_t *mark = nullptr;
  // start and mark have to begin at zero: the counts are added in place, and a mark of 0 means
  // that no row has seen the column yet.
  allocLongArray(ctx, &start, cnt(numRows) + 1);
  allocLongArray(ctx, &order, cnt(nnz));
  allocIntArray(ctx, &mark, cnt(numCols > numRows ? numCols : numRows));
  // Each row is counted one slot higher, so that the running sum turns the counts into row starts.
  // Entries in rows 1, 0, 1 of a two-row pattern give the counts [0, 1, 2] and then the starts [0,
  // 1, 3].
  for (int64_t k = 0; k < nnz; ++k) start[rowOf[k] + 1]++;
  for (int r = 0; r < numRows; ++r) start[r + 1] += start[r];
  // Placing an entry advances its row's start, so afterwards start[r] holds the end of row r. In
  // the example, order becomes [1, 0, 2] and start [1, 3, 3].
  for (int64_t k = 0; k < nnz; ++k) order[start[rowOf[k]]++] = k;
  // Moves the ends up one slot to recover the starts, here [0, 1, 3] again. The loop has to run
  // downwards, or each step would copy a value that was just overwritten.
  for (int r = numRows; r > 0; --r) start[r] = start[r - 1];
  start[0] = 0;
  bool found = false;
  for (int r = 0; r < numRows && !found; ++r) {
    for (int64_t s = start[r]; s < start[r + 1]; ++s) {
      const int c = colOf[order[s]];
      // Marking with r + 1 saves clearing the marks between rows, since marks of earlier rows are
      // smaller and never match. The offset of one keeps row 0 apart from the initial zero.
      if (mark[c] == r + 1) {
        *dupRow = r;
        *dupCol = c;
        found = true;
        break;
      }
      mark[c] = r + 1;
    }
  }
  freeIntArray(&mark);
  freeLongArray(&order);
  freeLongArray(&start);
  return found;
}

// A null source means that the caller gave nothing, and the whole array gets the default. This is
// how omitted variable bounds become infinite.
template <class T>
void copyOrFill(T *dst, const T *src, int64_t count, T fill) {
  for (int64_t k = 0; k < count; ++k) dst[k] = src != nullptr ? src[k] : fill;
}

// Index of the first entry of types[0..count) outside 0..2, or -1.
int firstBadType(const int *types, int count) {
  for (int k = 0; k < count; ++k)
    if (types[k] < 0 || types[k] > 2) return k;
  return -1;
}

}  // namespace

// Option value 0 is resolved to 1, and for a least-squares model both 0 and 1 give 7; other
// values, such as 2, are kept. isLeastSquares has to be set before this runs, which is why
// lsqInitProblem sets it ahead of its call to initProblem.
int legacyWorkingHessopt(const QBX_context *ctx) {
  int h = ctx->hessopt == 0 ? 1 : ctx->hessopt;
  if (ctx->isLeastSquares && (ctx->hessopt == 0 || ctx->hessopt == 1)) h = 7;
  return h;
}

// Common core of the continuous, least-squares and mixed-integer definitions. It first checks
// sizes, codes and pointers without storing any problem data, then copies the caller's arrays into
// the context, then checks the stored bounds and derives bound kinds and counts from them. Later
// steps read the copies, so the order matters. With mip set, variable and function types are
// examined and integer bounds are rounded.
int initProblem(QBX_context *ctx, int mip, int n, int objGoal, int objType, int objFnType, const int *xTypes,
                const double *xLoBnds, const double *xUpBnds, int m, const int *cTypes, const int *cFnTypes,
                const double *cLoBnds, const double *cUpBnds, int64_t nnzJ, const int *jacIndexVars,
                const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows, const int *hessIndexCols,
                const double *xInitial, const double *lambdaInitial) {
  const char *name = mip ? "QBX_mip_init_problem" : "QBX_init_problem";
  // A repeated call does not go through initFailure: the stored problem, returnCode and solveState
  // stay as they are, and only errorFlag is raised.
  if (ctx->problemInitialized == 1) {
    ctx->errorFlag = 1;
    printMessage(ctx, "ERROR: %s has already been called.\n", name);
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  // Set before the arguments are checked, so an attempt that fails below uses up the context's one
  // initialisation as well.
  ctx->problemInitialized = 1;
  ctx->workingHessopt = legacyWorkingHessopt(ctx);
  ctx->workingSeed = ctx->ms_seed > 0 ? ctx->ms_seed : 0;
  validateOptions(ctx);

  // Sizes: the last failing check names the code.
  int rc = 0;
  if (n < 1) rc = QB_RC_INVALID_PROBLEM_DATA;
  if (m < 0) rc = QB_RC_INVALID_CON_DATA;
  // A negative nnzJ asks for the dense pattern built further down and is refused only with gradopt
  // 1. Because later checks overwrite rc, n = 0 together with nnzH = -1 reports the Hessian code.
  if (nnzJ < 0 && ctx->gradopt == 1) rc = QB_RC_INVALID_JACOBIAN;
  if (nnzH < 0) rc = QB_RC_INVALID_HESSIAN;
  if (rc != 0) {
    printMessage(ctx, "ERROR: %s given a bad problem size.\n", name);
    return initFailure(ctx, rc);
  }
  if ((objGoal != 0 && objGoal != 1) || objType < -1 || objType > 2) {
    printMessage(ctx, "ERROR: Bad value for objective type or goal.\n");
    return initFailure(ctx, QB_RC_INVALID_PROBLEM_DATA);
  }
  if (mip && (objFnType < 0 || objFnType > 2)) {
    printMessage(ctx, "ERROR: Bad value for objective function type.\n");
    return initFailure(ctx, QB_RC_INVALID_PROBLEM_DATA);
  }
  const int hessopt = ctx->workingHessopt;
  // In this chain the first failing test decides the code. Hessian index arrays are required only
  // for option 1, as the other options never read them, and a dense Jacobian request needs no
  // index arrays. Null variable bounds are allowed and mean a free variable.
  if (m > 0 && (cTypes == nullptr || cLoBnds == nullptr || cUpBnds == nullptr)) rc = QB_RC_INVALID_CON_DATA;
  else if (nnzJ > 0 && (jacIndexVars == nullptr || jacIndexCons == nullptr)) rc = QB_RC_INVALID_JACOBIAN;
  else if (nnzH > 0 && hessopt == 1 && (hessIndexRows == nullptr || hessIndexCols == nullptr)) rc = QB_RC_INVALID_HESSIAN;
  if (rc != 0) {
    printMessage(ctx, "ERROR: %s given a NULL pointer.\n", name);
    return initFailure(ctx, rc);
  }
  if (int j = mip && xTypes != nullptr ? firstBadType(xTypes, n) : -1; j >= 0) {
    printMessage(ctx, "ERROR: Bad value %d for variable type [%d].\n", xTypes[j], j);
    return initFailure(ctx, QB_RC_INVALID_VAR_TYPE);
  }
  // cTypes may be null here only when m is 0, and then the loop reads nothing; the pointer check
  // above has to stay in front of this call.
  if (int i = firstBadType(cTypes, m); i >= 0) {
    printMessage(ctx, "ERROR: Bad value %d for constraint type [%d].\n", cTypes[i], i);
    return initFailure(ctx, QB_RC_INVALID_CON_DATA);
  }
  if (int i = mip && cFnTypes != nullptr ? firstBadType(cFnTypes, m) : -1; i >= 0) {
    printMessage(ctx, "ERROR: Bad value %d for constraint function type [%d].\n", cFnTypes[i], i);
    return initFailure(ctx, QB_RC_INVALID_CON_DATA);
  }

  // Scalars and the per-item arrays.
  ctx->isMipProblem = mip;
  ctx->hasIntegerVars = 0;
  ctx->numVars = n;
  ctx->numCons = m;
  ctx->objGoal = objGoal;
  ctx->objType = objType;
  ctx->objScaleFactor = 1.0;
  const uint64_t un = cnt(n), um = cnt(m);
  allocIntArray(ctx, &ctx->xTypes, un);
  if (mip && xTypes != nullptr) {
    for (int j = 0; j < n; ++j) {
      ctx->xTypes[j] = xTypes[j];
      // Taken from the types as passed. roundIntegerBounds may change them later, but only between
      // binary and integer, so the flag stays right.
      if (xTypes[j] != 0) ctx->hasIntegerVars = 1;
    }
  }
  allocDoubleArray(ctx, &ctx->xLoBnds, un);
  allocDoubleArray(ctx, &ctx->xUpBnds, un);
  copyOrFill(ctx->xLoBnds, xLoBnds, n, -QBX_INFBOUND);
  copyOrFill(ctx->xUpBnds, xUpBnds, n, QBX_INFBOUND);
  allocDoubleArray(ctx, &ctx->solveLoBnds, un);
  allocDoubleArray(ctx, &ctx->solveUpBnds, un);
  memcpy(ctx->solveLoBnds, ctx->xLoBnds, sizeof(double) * un);
  memcpy(ctx->solveUpBnds, ctx->xUpBnds, sizeof(double) * un);
  allocDoubleArray(ctx, &ctx->objGradValues, un);
  allocDoubleArray(ctx, &ctx->conValues, um);
  allocDoubleArray(ctx, &ctx->cConstants, um);
  allocIntArray(ctx, &ctx->cTypes, um);
  allocDoubleArray(ctx, &ctx->cLoBnds, um);
  allocDoubleArray(ctx, &ctx->cUpBnds, um);
  for (int i = 0; i < m; ++i) {
    ctx->cTypes[i] = cTypes[i];
    ctx->cLoBnds[i] = cLoBnds[i];
    ctx->cUpBnds[i] = cUpBnds[i];
  }

  // Jacobian: the given pattern, or every (constraint, variable) pair variable by variable.
  const bool denseJac = nnzJ < 0;
  // m is widened before the multiplication: 50000 constraints and 50000 variables make 2.5e9
  // entries, more than an int can hold.
  const int64_t nj = denseJac ? static_cast<int64_t>(m) * n : nnzJ;
  ctx->nnzJ = nj;
  // The range check has to come before findDuplicate, which uses the indices directly as array
  // positions. With datacheck off, neither runs and the pattern is stored as given.
  if (ctx->datacheck != 0 && nnzJ > 0) {
    rc = checkJacobianRange(ctx, n, m, nnzJ, jacIndexVars, jacIndexCons);
    if (rc != 0) return initFailure(ctx, rc);
    int row = 0, col = 0;
    if (findDuplicate(ctx, n, m, nnzJ, jacIndexCons, jacIndexVars, &row, &col)) {
      printMessage(ctx, "ERROR: Jacobian index [%d, %d] defined multiple times.\n", row, col);
      return initFailure(ctx, QB_RC_INVALID_JACOBIAN);
    }
  }
  allocIntArray(ctx, &ctx->jacIndexVars, cnt(nj));
  allocIntArray(ctx, &ctx->jacIndexCons, cnt(nj));
  allocDoubleArray(ctx, &ctx->jacValues, cnt(nj));
  if (denseJac) {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        // Entries of one variable are adjacent: with m = 2, the pair j = 2, i = 1 lands at k = 5.
        // The position is computed in 64 bits for the same reason as nj.
        const int64_t k = static_cast<int64_t>(j) * m + i;
        ctx->jacIndexVars[k] = j;
        ctx->jacIndexCons[k] = i;
      }
  } else if (nj > 0) {
    // The size is that of int32_t although the source arrays are int, so the copy relies on int
    // having 32 bits.
    memcpy(ctx->jacIndexVars, jacIndexVars, sizeof(int32_t) * cnt(nj));
    memcpy(ctx->jacIndexCons, jacIndexCons, sizeof(int32_t) * cnt(nj));
  }

  // Hessian by the working Hessian option.
  ctx->nnzH = 0;
  // A caller's Hessian pattern is used only with option 1. Options 2 and 3 replace it by a dense
  // triangle, and for other values nnzH stays 0 and no structure is stored.
  if (hessopt == 1) {
    if (ctx->datacheck != 0 && nnzH > 0) {
      rc = checkHessianRange(ctx, n, nnzH, hessIndexRows, hessIndexCols);
      if (rc != 0) return initFailure(ctx, rc);
      int row = 0, col = 0;
      if (findDuplicate(ctx, n, n, nnzH, hessIndexRows, hessIndexCols, &row, &col)) {
        printMessage(ctx, "ERROR: Hessian index [%d, %d] defined multiple times.\n", row, col);
        return initFailure(ctx, QB_RC_INVALID_HESSIAN);
      }
    }
    ctx->nnzH = nnzH;
    allocIntArray(ctx, &ctx->hessIndexRows, cnt(nnzH));
    allocIntArray(ctx, &ctx->hessIndexCols, cnt(nnzH));
    allocDoubleArray(ctx, &ctx->hessValues, cnt(nnzH));
    if (nnzH > 0) {
      memcpy(ctx->hessIndexRows, hessIndexRows, sizeof(int32_t) * cnt(nnzH));
      memcpy(ctx->hessIndexCols, hessIndexCols, sizeof(int32_t) * cnt(nnzH));
    }
  } else if (hessopt == 2 || hessopt == 3) {
    // Dense quasi-Newton storage: the upper triangle, row by row (the pattern is written so
    // that nothing reads undefined indices).
    const int64_t nh = static_cast<int64_t>(n) * (n + 1) / 2;
    ctx->nnzH = nh;
    allocIntArray(ctx, &ctx->hessIndexRows, cnt(nh));
    allocIntArray(ctx, &ctx->hessIndexCols, cnt(nh));
    allocDoubleArray(ctx, &ctx->hessValues, cnt(nh));
    // For n = 3 this writes 6 entries: (0,0), (0,1), (0,2), (1,1), (1,2), (2,2). k runs across
    // both loops and ends at nh.
    int64_t k = 0;
    for (int i = 0; i < n; ++i)
      for (int j = i; j < n; ++j, ++k) {
        ctx->hessIndexRows[k] = i;
        ctx->hessIndexCols[k] = j;
      }
  }
  allocDoubleArray(ctx, &ctx->hessVecValues, un);

  // Works on the copies in the context, so it has to follow them, and comes before classifyBounds
  // because rounding can change a bound's kind: an integer variable with [0.5, 1.2] becomes [1,
  // 1], which is kind 4 and no longer 3.
  rc = checkProblemBounds(ctx, mip);
  if (rc != 0) return initFailure(ctx, rc);

  // Start point and multipliers.
  allocDoubleArray(ctx, &ctx->x, un);
  allocIntArray(ctx, &ctx->xInitGiven, un);
  if (xInitial != nullptr) {
    memcpy(ctx->x, xInitial, sizeof(double) * un);
    for (int j = 0; j < n; ++j) ctx->xInitGiven[j] = 1;
  }
  // Start point and multipliers are optional independently of each other, so each has its own
  // flag.
  ctx->noPrimalInit = xInitial == nullptr ? 1 : 0;
  allocDoubleArray(ctx, &ctx->lambda, um + un);
  // One multiplier per constraint and one per variable are copied, so a caller's array must hold m
  // + n values.
  if (lambdaInitial != nullptr) memcpy(ctx->lambda, lambdaInitial, sizeof(double) * (um + un));
  ctx->noDualInit = lambdaInitial == nullptr ? 1 : 0;

  allocIntArray(ctx, &ctx->conBoundType, um);
  allocIntArray(ctx, &ctx->varBoundType, un);
  classifyBounds(ctx, n, m, ctx->xLoBnds, ctx->xUpBnds, ctx->cLoBnds, ctx->cUpBnds, ctx->conBoundType,
                 ctx->varBoundType);
  // Needs the bound kinds from the call above. It reads the stored pattern and not the arguments,
  // so the entries of a generated dense Jacobian are counted too.
  countRangeCons(ctx, m, ctx->conBoundType, ctx->nnzJ, ctx->jacIndexVars, ctx->jacIndexCons, &ctx->numRangeCons,
                 &ctx->rangeConsJacNnz);
  ctx->numLinearCons = countLinearCons(ctx, m, ctx->cTypes);
  allocIntArray(ctx, &ctx->conStatus, um);
  allocIntArray(ctx, &ctx->varStatus, un);
  allocIntArray(ctx, &ctx->addedVarFlags, un);
  if (ctx->gradopt == 2 || ctx->gradopt == 3) {
    allocDoubleArray(ctx, &ctx->fdWorkValues, um);
    allocIntArray(ctx, &ctx->fdWorkFlags, um);
  }
  if (mip) {
    // No incumbent exists yet, so the gaps start huge; zero would look like a gap already closed.
    ctx->mipAbsGap = 1e20;
    ctx->mipRelGap = 1e20;
    ctx->mipHaveIncumbent = 0;
    allocDoubleArray(ctx, &ctx->mipIncumbentX, un);
  }
  return 0;
}

// Builds the least-squares form on top of an ordinary problem without constraints, then adds the
// residual arrays. The indices arrive in 64 bits and are copied, so the caller keeps its own
// arrays.
int lsqInitProblem(QBX_context *ctx, int n, const double *xLoBnds, const double *xUpBnds, int numRsds,
                   int64_t nnzJ, const int64_t *jacIndexVars, const int64_t *jacIndexRsds, const double *xInitial,
                   const double *lambdaInitial) {
  ctx->isLeastSquares = 1;
  // With m = 0 the null constraint arrays are never read. nnzJ is passed as 0 because a negative
  // value would request a dense constraint Jacobian. A successful return also guarantees n >= 1,
  // on which the division by n below depends.
  const int rc = initProblem(ctx, 0, n, 0, 0, 0, nullptr, xLoBnds, xUpBnds, 0, nullptr, nullptr, nullptr, nullptr, 0,
                             nullptr, nullptr, 0, nullptr, nullptr, xInitial, lambdaInitial);
  if (rc != 0) return rc;
  if (numRsds < 0) {
    // A negative residual count has no meaning (and no allocation).
    printMessage(ctx, "ERROR: QBX_init_problem given a bad problem size.\n");
    return initFailure(ctx, QB_RC_INVALID_CON_DATA);
  }
  GN_hessian &gn = ctx->gnHessian;
  ctx->lsqVarCount = n;
  gn.rsdJacNumVars = n;
  gn.numRsds = numRsds;
  // Only a positive count with both index arrays is a pattern; anything else is dense.
  const bool given = nnzJ > 0 && jacIndexVars != nullptr && jacIndexRsds != nullptr;
  const int64_t nnz = given ? nnzJ : static_cast<int64_t>(n) * numRsds;
  gn.rsdJacTotalNnz = nnz;
  allocDoubleArray(ctx, &gn.rsdValues, cnt(numRsds));
  allocDoubleArray(ctx, &gn.rsdJacValues, cnt(nnz));
  allocLongArray(ctx, &gn.rsdJacRows, cnt(nnz));
  allocLongArray(ctx, &gn.rsdJacCols, cnt(nnz));
  if (ctx->gradopt == 2 || ctx->gradopt == 3) {
    allocDoubleArray(ctx, &ctx->fdRsdWorkValues, cnt(numRsds));
    allocIntArray(ctx, &ctx->fdRsdWorkFlags, cnt(numRsds));
  }
  for (int64_t k = 0; k < nnz; ++k) {
    // Each entry gets the value 1.0 at first, so the structure does not start out with zero
    // values.
    gn.rsdJacValues[k] = 1.0;
    if (given) {
      gn.rsdJacRows[k] = jacIndexRsds[k];
      gn.rsdJacCols[k] = jacIndexVars[k];
    } else {
      // The dense residual Jacobian runs residual by residual, unlike the dense constraint
      // Jacobian, which runs variable by variable. With n = 3, entry k = 4 is residual 1, variable
      // 1.
      gn.rsdJacRows[k] = k / n;
      gn.rsdJacCols[k] = k % n;
    }
  }
  return 0;
}

namespace {

// Validation of a given residual-Jacobian pattern before lsqInitProblem copies it.
int checkResidualPattern(QBX_context *ctx, int n, int numRsds, int64_t nnzJ, const int *vars, const int *rsds) {
  // Only a pattern actually supplied is examined; a dense one is generated and has no caller
  // indices to check. As in initProblem, the range test goes first because findDuplicate indexes
  // with the values.
  if (ctx->datacheck == 0 || nnzJ <= 0 || vars == nullptr || rsds == nullptr || numRsds < 0) return 0;
  int rc = checkJacobianRange(ctx, n, numRsds, nnzJ, vars, rsds);
  if (rc != 0) return initFailure(ctx, rc);
  int row = 0, col = 0;
  if (findDuplicate(ctx, n, numRsds, nnzJ, rsds, vars, &row, &col)) {
    printMessage(ctx, "ERROR: Jacobian index [%d, %d] defined multiple times.\n", row, col);
    return initFailure(ctx, QB_RC_INVALID_JACOBIAN);
  }
  return 0;
}

// Bridges the int indices of the public calls to the 64-bit ones lsqInitProblem takes, by way of
// temporary copies. lsqInitProblem makes its own copies, so both temporaries are released right
// after it, whether it succeeded or not.
int lsqInitChecked(QBX_context *ctx, int n, const double *xLoBnds, const double *xUpBnds, int numRsds, int64_t nnzJ,
                   const int *jacIndexVars, const int *jacIndexRsds, const double *xInitial,
                   const double *lambdaInitial) {
  int64_t *vars = nullptr, *rsds = nullptr;
  const bool given = nnzJ > 0 && jacIndexVars != nullptr && jacIndexRsds != nullptr;
  if (given) {
    allocLongArray(ctx, &vars, cnt(nnzJ));
    allocLongArray(ctx, &rsds, cnt(nnzJ));
    for (int64_t k = 0; k < nnzJ; ++k) {
      vars[k] = jacIndexVars[k];
      rsds[k] = jacIndexRsds[k];
    }
  }
  // Passing 0 when no usable pattern was given selects the dense residual Jacobian, also for a
  // negative nnzJ or a missing index array.
  int rc = lsqInitProblem(ctx, n, xLoBnds, xUpBnds, numRsds, given ? nnzJ : 0, vars, rsds, xInitial, lambdaInitial);
  freeLongArray(&vars);
  freeLongArray(&rsds);
  if (rc == 0 && given) rc = checkResidualPattern(ctx, n, numRsds, nnzJ, jacIndexVars, jacIndexRsds);
  return rc;
}

// Handle check and the silent refusal in the error state, under the function's own name.
int entryCheck(QBX_context *ctx, const char *name) {
  // The handle has to be accepted before anything is read from it, so this test precedes the look
  // at errorFlag.
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: entered %s\n", name);
  return 0;
}

}  // namespace

// Continuous definition: initProblem runs with mip 0 and without variable or function types, so
// integer rounding is skipped. The entry check is made before lockedCall, the definition itself
// inside it.
int QBX_init_problem64(QBX_context *ctx, int n, int objGoal, int objType, const double *xLoBnds, const double *xUpBnds,
                       int m, const int *cTypes, const double *cLoBnds, const double *cUpBnds, int64_t nnzJ,
                       const int *jacIndexVars, const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows,
                       const int *hessIndexCols, const double *xInitial, const double *lambdaInitial) {
  int rc = entryCheck(ctx, "QBX_init_problem64");
  if (rc != 0) return rc;
  return lockedCall(ctx, "QBX_init_problem64", [&] {
    return initProblem(ctx, 0, n, objGoal, objType, 0, nullptr, xLoBnds, xUpBnds, m, cTypes, nullptr, cLoBnds,
                       cUpBnds, nnzJ, jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols, xInitial,
                       lambdaInitial);
  });
}

// Widens the two entry counts and hands over to the 64-bit call, keeping their sign so that a
// negative nnzJ still asks for a dense Jacobian. Its own entryCheck makes a bad handle be reported
// under this name; with debug at 2, both names are logged.
int QBX_init_problem(QBX_context *ctx, int n, int objGoal, int objType, const double *xLoBnds, const double *xUpBnds,
                     int m, const int *cTypes, const double *cLoBnds, const double *cUpBnds, int nnzJ,
                     const int *jacIndexVars, const int *jacIndexCons, int nnzH, const int *hessIndexRows,
                     const int *hessIndexCols, const double *xInitial, const double *lambdaInitial) {
  int rc = entryCheck(ctx, "QBX_init_problem");
  if (rc != 0) return rc;
  return QBX_init_problem64(ctx, n, objGoal, objType, xLoBnds, xUpBnds, m, cTypes, cLoBnds, cUpBnds, nnzJ,
                            jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols, xInitial, lambdaInitial);
}

// The unnamed array argument is accepted for the signature only and has no influence on the stored
// problem.
int QBX_lsq_init_problem64(QBX_context *ctx, int n, const double *xLoBnds, const double *xUpBnds, int numRsds,
                           const int *, int64_t nnzJ, const int *jacIndexVars, const int *jacIndexRsds,
                           const double *xInitial, const double *lambdaInitial) {
  int rc = entryCheck(ctx, "QBX_lsq_init_problem64");
  if (rc != 0) return rc;
  return lockedCall(ctx, "QBX_lsq_init_problem64", [&] {
    return lsqInitChecked(ctx, n, xLoBnds, xUpBnds, numRsds, nnzJ, jacIndexVars, jacIndexRsds, xInitial,
                          lambdaInitial);
  });
}

// Forwards to the 64-bit call, which leaves rsdTypes unread, and takes no lock of its own.
int QBX_lsq_init_problem(QBX_context *ctx, int n, const double *xLoBnds, const double *xUpBnds, int numRsds,
                         const int *rsdTypes, int nnzJ, const int *jacIndexVars, const int *jacIndexRsds,
                         const double *xInitial, const double *lambdaInitial) {
  int rc = entryCheck(ctx, "QBX_lsq_init_problem");
  if (rc != 0) return rc;
  return QBX_lsq_init_problem64(ctx, n, xLoBnds, xUpBnds, numRsds, rsdTypes, nnzJ, jacIndexVars, jacIndexRsds,
                                xInitial, lambdaInitial);
}

namespace {

// The mixed-integer definition: the problem as QBX_init_problem stores it, the variable types and
// the convexity declarations (1 convex; any other value makes no claim).
int mipInitProblem(QBX_context *ctx, int n, int objGoal, int objType, int objFnType, const int *xTypes,
                   const double *xLoBnds, const double *xUpBnds, int m, const int *cTypes, const int *cFnTypes,
                   const double *cLoBnds, const double *cUpBnds, int64_t nnzJ, const int *jacIndexVars,
                   const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows, const int *hessIndexCols,
                   const double *xInitial, const double *lambdaInitial) {
  // Skipped when a problem is already defined, so a repeated call prints only the out-of-order
  // error from initProblem. The scan runs before the sizes are checked; with n below 1 it reads no
  // type, and it stops at the first integer or binary one.
  if (ctx->problemInitialized == 0) {
    bool integer = false;
    for (int j = 0; xTypes != nullptr && j < n && !integer; ++j) integer = xTypes[j] == 1 || xTypes[j] == 2;
    if (xTypes == nullptr)
      printMessage(ctx, "xType is set to NULL.  Solving the relaxed continuous problem.\n");
    else if (!integer && n > 0)
      printMessage(ctx, "WARNING: There are no integer variables.  Switching to continuous solver.\n");
  }
  // mip is passed as 1 even when no variable is integer; hasIntegerVars is what tells the two
  // cases apart afterwards.
  const int rc = initProblem(ctx, 1, n, objGoal, objType, objFnType, xTypes, xLoBnds, xUpBnds, m, cTypes, cFnTypes,
                             cLoBnds, cUpBnds, nnzJ, jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols,
                             xInitial, lambdaInitial);
  if (rc != 0) return rc;
  ctx->objConvexity = objFnType == 1 ? 1 : 0;
  // Reached only after initProblem has accepted the arguments, so a refused call leaves the
  // convexity data alone. An array from before is released first, as the allocation replaces the
  // pointer. For cFnTypes of 1, 2, 0 the flags stored are 1, 0, 0.
  freeIntArray(&ctx->cConvexity);
  allocIntArray(ctx, &ctx->cConvexity, cnt(m));
  for (int i = 0; i < m; ++i) ctx->cConvexity[i] = (cFnTypes != nullptr && cFnTypes[i] == 1) ? 1 : 0;
  return 0;
}

}  // namespace

// Same frame as the continuous call, with mipInitProblem as the body; its messages about missing
// integer variables are therefore printed inside lockedCall as well.
int QBX_mip_init_problem64(QBX_context *ctx, int n, int objGoal, int objType, int objFnType, const int *xTypes,
                           const double *xLoBnds, const double *xUpBnds, int m, const int *cTypes,
                           const int *cFnTypes, const double *cLoBnds, const double *cUpBnds, int64_t nnzJ,
                           const int *jacIndexVars, const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows,
                           const int *hessIndexCols, const double *xInitial, const double *lambdaInitial) {
  int rc = entryCheck(ctx, "QBX_mip_init_problem64");
  if (rc != 0) return rc;
  return lockedCall(ctx, "QBX_mip_init_problem64", [&] {
    return mipInitProblem(ctx, n, objGoal, objType, objFnType, xTypes, xLoBnds, xUpBnds, m, cTypes, cFnTypes, cLoBnds,
                          cUpBnds, nnzJ, jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols, xInitial,
                          lambdaInitial);
  });
}

// Unlike QBX_init_problem, this calls the shared body directly and not the 64-bit entry, so the
// entry check and the debug line occur once, under this name, and the counts widen in the call.
int QBX_mip_init_problem(QBX_context *ctx, int n, int objGoal, int objType, int objFnType, const int *xTypes,
                         const double *xLoBnds, const double *xUpBnds, int m, const int *cTypes, const int *cFnTypes,
                         const double *cLoBnds, const double *cUpBnds, int nnzJ, const int *jacIndexVars,
                         const int *jacIndexCons, int nnzH, const int *hessIndexRows, const int *hessIndexCols,
                         const double *xInitial, const double *lambdaInitial) {
  int rc = entryCheck(ctx, "QBX_mip_init_problem");
  if (rc != 0) return rc;
  return lockedCall(ctx, "QBX_mip_init_problem", [&] {
    return mipInitProblem(ctx, n, objGoal, objType, objFnType, xTypes, xLoBnds, xUpBnds, m, cTypes, cFnTypes, cLoBnds,
                          cUpBnds, nnzJ, jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols, xInitial,
                          lambdaInitial);
  });
}
