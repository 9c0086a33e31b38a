// The solver context: one record per solver instance (and per child solve). Everything that
// belongs to an instance lives here or hangs off it; nothing is global. Subsystems keep their
// own state in structs declared in their own headers and embedded here.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "xquembra.h"
#include "context/jump.h"
#include "barrier/barrier_iterate.h"
#include "barrier/cg_projection.h"
#include "barrier/linsys/linsys_records.h"
#include "cones/socone.h"
#include "activeset/activeset_state.h"
#include "problem/scaling_state.h"
#include "problem/internal_problem.h"
#include "eval/convexity_work.h"
#include "eval/eval_state.h"
#include "presolve/presolve_record.h"
#include "linalg/gauss_newton.h"
#include "linalg/best_point.h"
#include "linalg/quasi_newton_state.h"
#include "lp/lp_model.h"
#include "sparse_ldl/ldl_system.h"

#define QBX_CONTEXT_MAGIC 0x4aec329a

// Kinds of child context made by newSubContext.
enum QBX_subsolveKind {
  QBX_SUBSOLVE_NODE = 1,        // continuous subproblem of a MINLP node
  QBX_SUBSOLVE_MULTISTART = 2,  // one multistart run
  QBX_SUBSOLVE_MULTIALG = 3,    // one run of the multi-algorithm mode
  QBX_SUBSOLVE_TUNER = 4,       // one Tuner run
  QBX_SUBSOLVE_QP = 5,          // QP subproblem of the SQP algorithm
  QBX_SUBSOLVE_RELAXMODEL = 6   // modified model of a MINLP strategy
};

struct QBX_timers;

// A host routine of the older interface before it is cast back to its own type.
typedef void QBX_hostRoutine(void);
struct QBX_tunerSet;
struct QBX_cpuinfo;
struct BLAS_library;
struct QBX_presolve;
struct QB_model;
struct cJSON;

struct QBX_context {
  // ---- identity and kind
  int32_t magic;
  int32_t isTopLevel;
  int32_t isNodeSubproblem, isRelaxModel, isMultistartRun, isMultiAlgRun, isTunerRun, isQpSubproblem;
  // The output routine discards every text (the nested QP's): messages are not even formatted.
  int32_t discardOutput;
  // 1 when the problem arrays that model/child_context.h lists as read by a child point at its
  // parent's (a multi-algorithm child): the child never writes them and its release leaves them.
  int32_t problemBorrowed;

  // ---- problem and call state
  int32_t problemInitialized;
  int32_t isLeastSquares;
  int32_t noPrimalInit, noDualInit;
  int32_t isSolving;
  int32_t errorFlag;    // sticky: set by a failed model-building call, never cleared
  int32_t resolveMode;  // 0 normal, 1 release last solve's work first, 2 incremental presolve
  int32_t solvedState;  // 0 before the first solve, -1 after a solve, 1 changed after a solve
  int32_t solveCalled;  // a solve entry (QB_solve, QBX_solve, QBX_mip_solve) has been called
  int32_t solveStatus;  // the code the last solve call returned: QB_get_solution's status
  // Start point of the next solve as QBX_restart left it: 0 no restart pending (the solve decides
  // from the initial values given), 1 start from x as it stands, 2 compute a start point. The
  // next solve takes it and sets it back to 0.
  int32_t restartStartPoint;

  // ---- options as the host set them, one field per option
#define QB_OPT_INT(id, field, ...) int32_t field;
#define QB_OPT_DBL(id, field, ...) double field;
#define QB_OPT_STR(id, field, ...) char *field;
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
  int32_t msStopAfterTwoSolves;  // hidden setting 999
  const char *optionCaller;       // the by-name setter applying an option line (named in its messages)
  struct QBX_tunerSet *tunerSet;  // Tuner test set read from a Tuner option file (on demand)
  int32_t isMipProblem;           // problem set up as mixed-integer (copyOptions copies feastolabs)

  // ---- working values: options after AUTO resolution for the current solve
  int32_t workingAlgorithm, workingHessopt, workingHonorbnds, workingLinsolver, workingPenaltycons;
  int32_t workingMurule, workingInitpt, workingMaxit, workingPenaltyrule, workingSwitchrule;
  int32_t workingQpalg, workingLinesearch;
  double workingInitmu, workingSlackboundpush;
  int32_t workingMaxcorrectors, workingDirectinterval, workingLinsys;
  int32_t isRootNode;    // node subproblem of the root node of a MINLP tree
  double workingDouble;  // the resolved double of resetWorkingOptions
  int32_t lowMemLinsys;  // resolved bar_linsys_storage: 1 when the barrier systems share storage
  int32_t isLP;          // problem classified as a linear program

  // ---- lock: plain non-recursive mutex; the owner lets a same-thread re-entry fail cleanly
  pthread_mutex_t ctxLock;
  pthread_t lockOwner;
  int32_t lockHeld;

  // ---- host routines of the older interface, each in its 32-bit and 64-bit index form (the
  //      least-squares routines in three forms). Stored type-erased by the registration code
  //      and cast back to their own types where they are called.
  QBX_hostRoutine *funcRoutine, *funcRoutine64;
  QBX_hostRoutine *gradRoutine, *gradRoutine64;
  QBX_hostRoutine *hessRoutine, *hessRoutine64;
  QBX_hostRoutine *lsqRsdRoutines[3];
  QBX_hostRoutine *lsqRsdJacRoutines[3];
  QBX_hostRoutine *newptRoutine, *newptRoutine64;  // new-point routine (newpt_callback)
  QBX_hostRoutine *newpointRoutine;  // combined routine of the earlier signature (request code 6)
  // Notification routines of the older interface kept for the multistart and mixed-integer
  // drivers (multistart process and node routines in both forms, the multistart start point).
  QBX_hostRoutine *msProcessRoutine, *msProcessRoutine64;
  QBX_hostRoutine *nodeRoutine, *nodeRoutine64;
  QBX_hostRoutine *msInitptRoutine;
  // User pointer the evaluation drivers pass on when a solve evaluates: the older interface's
  // user pointer, or the user data of a child context.
  void *userParams;

  // ---- host routines of the current interface (output routine first)
  QB_puts *putsCallback;
  void *modelPutsUserPtr;
  void *putsUserPtr;  // pointer given to QBX_new_puts or a child constructor
  QB_newpt_callback *newptCallback;
  void *newptUserParams;
  QB_mip_node_callback *mipNodeCallback;
  void *mipNodeUserParams;
  QB_ms_process_callback *msProcessCallback;
  void *msProcessUserParams;
  QB_ms_initpt_callback *msInitPtCallback;
  void *msInitPtUserParams;
  QB_linsolver_callback *linsolverCallback;  // the barrier systems go to the host when set
  void *linsolverUserParams;

  // ---- evaluation drivers, finite differences and derivative checks
  QBX_evalState eval;
  int32_t stopRequested;  // a meta-solver run asked its children to stop (read by their evaluations)

  // ---- jump point: top of this context's chain of protected calls
  QBX_jumpFrame *jumpPoint;
  int32_t jumpCode;  // the code carried by the last jump

  // ---- files
  FILE *logFile;
  FILE *csvFile;

  // ---- model link
  int32_t modelMode;
  struct QB_model *model;

  // ---- problem
  int32_t numVars;  // n
  int32_t numCons;  // m
  double objValue;
  int32_t objGoal;
  int32_t objType;
  double *x;
  double *lambda;  // m + n: constraint multipliers first, then bound multipliers
  char **xNames;
  int32_t *xTypes;
  int32_t honorBndsGiven;
  int32_t *honorBnds;
  int32_t *addedVarFlags;
  double *solveLoBnds;
  double *solveUpBnds;
  // variables: always present once a variable exists (n entries; lambda m + n)
  double *xLoBnds;
  double *xUpBnds;
  int32_t *xInitGiven;      // 1 once an initial primal value was given
  // Start values given after a solve, for the next one (NaN: none given); x keeps the solution
  // for the getters until that solve. Null when none is waiting.
  double *pendingXInit;
  // The same for the m + n multipliers, lambda's layout: lambda keeps the last solve's.
  double *pendingLambdaInit;
  double *varLambdaInit;    // bound multipliers' initial values as the host gave them
  // 1 once lambda's variable part may hold nonzero values before the first solve (the variable
  // dual setter sets it; any other writer of that part before a solve must set it too). While it
  // is 0 and no solve has run, adding constraints need not move that all-zero part.
  int32_t varLambdaSet;
  double *objGradValues;    // objective gradient of the last solve, host space
  double *hessVecValues;    // Hessian-vector product of the last solve, host space
  // variables: made on demand (null means every variable has the default)
  int32_t *varProperties;
  double *xFeasTols;
  double *xScaleFactors;
  double *xScaleCenters;
  int32_t *xPriorities;     // MIP branching priorities
  int32_t *xStrategies;     // MIP integer-variable strategies (-1 none given)
  int32_t priorityCount, relaxStrategyCount, mpecStrategyCount;  // priorities: only grows; strategies: as the array stands
  int32_t varPropertiesGiven, varScalingsGiven;
  int32_t feastolsGiven, namesGiven, conScalingsGiven;  // shared by variables, constraints, pairs
  // constraints: always present once a constraint exists (m entries)
  double *cLoBnds;
  double *cUpBnds;
  int32_t *cTypes;          // -1 no structure yet, 0 general, 1 linear, 2 quadratic, 3 L2-norm
  int32_t *cConvexity;      // +1 convex, -1 concave, 0 no claim
  double *cConstants;
  double *conValues;        // constraint values of the last solve, host space
  // constraints: made on demand
  double *cFeasTols;
  double *cScaleFactors;
  char **cNames;
  // objective
  double objScaleFactor;
  int32_t objProperty;
  int32_t objConvexity;
  char *objName;
  // complementarity pairs
  int32_t numCompCons;
  int32_t *indexComps1;
  int32_t *indexComps2;
  int32_t *compPartner;     // n entries: the other variable of the pair, or -1
  int32_t compConsChanged;
  double *ccFeasTols;
  double *ccScaleFactors;
  char **ccNames;
  // index list 0..count-1 that the _all forms hand to the plural forms (freed after the call)
  int32_t *allIndexList;
  double *mpsWorkValues;  // coefficients the MPS reader hands to the model (freed after the call)

  // ---- solve preparation, merged derivative structures and results read by the getters.
  //      Filled by QB_solve's preparation, the structure merge and the solve drivers; zero in a
  //      new context.
  int64_t nnzJ;               // merged Jacobian: distinct (constraint, variable) pairs
  int32_t *jacIndexCons;      // [nnzJ], sorted by constraint, then variable
  int32_t *jacIndexVars;      // [nnzJ]
  int64_t *jacRowStart;       // [m+1]
  int32_t *jacRowCount;       // [m]
  double *jacValues;          // [nnzJ]
  int64_t nnzH;               // merged Hessian (upper triangle) or the explicit Gauss-Newton matrix
  int32_t *hessIndexRows;     // [nnzH], row <= column
  int32_t *hessIndexCols;     // [nnzH]
  double *hessValues;         // [nnzH]
  int32_t gnProductOnly;      // 1: the Gauss-Newton Hessian is used through products only
  // quasi-Newton Hessian (hessopt 2 or 3) of the internal problem, kept as coordinates
  int64_t qnHessNnz;
  int32_t *qnHessRows;
  int32_t *qnHessCols;
  double *qnHessValues;
  int32_t hasIntegerVars;     // set together with isMipProblem by QB_solve
  int32_t lsqVarCount;        // variable count of a least-squares model
  int32_t workingSeed;
  int32_t numRangeCons;
  int64_t rangeConsJacNnz;
  int32_t numLinearCons;
  int32_t *conBoundType;      // [m] 0 free, 1 lower only, 2 upper only, 3 both, 4 equal
  int32_t *varBoundType;      // [n]
  int32_t *conStatus;         // [m] warm-start statuses
  int32_t *varStatus;         // [n]
  double *fdWorkValues;       // [m] finite-difference work vectors
  int32_t *fdWorkFlags;       // [m]
  double *fdRsdWorkValues;    // [r] the same for least-squares models
  int32_t *fdRsdWorkFlags;    // [r]
  double *fcgaObjGrad;        // [n] objective gradient of combined value-and-gradient evaluations
  double *fcgaJac;            // [nnzJ] Jacobian of combined value-and-gradient evaluations
  double *findiffRelStepSizes;  // [n] per-variable finite-difference step sizes (on demand)
  // [n] bounds one-sided difference steps respect instead of the variable bounds (a node
  // subproblem gets its model's bounds so that steps never leave the model's box); null: the
  // variable bounds. Set by copyFinDiffBounds.
  double *finDiffLoBnds, *finDiffUpBnds;
  int32_t objScalingGiven;
  int32_t presolveAnalysed;   // presolve finished its analysis in the current solve
  int32_t problemIsConvex;    // the problem was identified as convex
  struct cJSON *jsonRoot;     // JSON solve summary under construction (out_csvinfo 1)
  // mixed-integer results
  double mipAbsGap, mipRelGap;
  double mipIncumbentObj;
  double mipRelaxBound;
  double mipLastNodeObj;
  int32_t mipHaveIncumbent;
  int32_t mipNumNodes, mipNumSolves;
  double *mipIncumbentX;      // [n]
  void *mipNodeLink;          // a child's link to the parent's tree node
  // final measures of the last continuous solve
  double absFeasError, absOptError;
  double feasScale, optScale;  // the relative errors divide by these

  // ---- runtime services
  struct QBX_timers *timerRecord;
  int32_t blasLibReady;
  struct BLAS_library *blasLib;
  int32_t blasLibOption;     // blasoption as the last provider set-up left it
  int32_t blasCallCount;     // BLAS-layer calls counted under debug 1 (timer slot 8); never reset
  int32_t denseKernelCount;  // small dense factorisations counted under debug 1 (timer slot 9)
  struct QBX_cpuinfo *cpuInfo;
  int32_t numThreads;
  int32_t threadsInitialized;
  struct QBX_presolve *presolveRecord;  // presolve findings and postsolve data

  // residuals of a least-squares model (gnHessian.numRsds entries each)
  int32_t *rsdTypes;       // -1 no structure yet, 0 general, 1 linear
  double *rsdConstants;

  // ---- least-squares models: residual data and the Gauss-Newton Hessian structures
  GN_hessian gnHessian;

  // ---- sparse symmetric indefinite linear systems (MA27 and MA57 forms)
  LDL_storage ldl;
  int32_t negPivotLimit;  // MA57 form: stop once the negative pivots exceed this count

  // ---- constraint preconditioner of the projected CG (cg_precond 1)
  CG_preconditioner cgPrecond;

  // ---- temporaries of the convexity check (empty outside it)
  QBX_convexityWork convexityWork;

  // ---- the barrier's AUG and KKT systems with their solver handles
  BAR_linsysState barLinsys;

  // ---- the internal problem, the barrier's run state and the cone data as the shared kernels
  //      read them; the quasi-Newton state and the best point (kept across re-solves)
  QBX_internalProblem internalProblem;
  BAR_iterate barIterate;
  SOCone_data soConeData;
  QN_state qnState;
  BEST_point bestPoint;
  QBX_lpmodel lpModel;  // LP subproblem of the active-set algorithm and its back-end models

  // ---- reports: the problem statistics (recomputed by printProblemCharacteristics, kept
  //      across solves), what the reports read of the classification, the results and the run
  //      state of the algorithms, and the open debug-file sets
  int32_t numVarsLowerOnly, numVarsUpperOnly, numVarsBoxed, numVarsFixed, numVarsFree;
  int32_t numLinearEqCons, numLinearIneqCons, numQuadEqCons, numQuadIneqCons;
  int32_t numGenEqCons, numGenIneqCons, numNonlinearEqCons, numEqCons;
  int32_t numTwoSidedCons, numNonlinearTwoSidedCons, numIntVars, numBinVars;
  int32_t isQP, isQCQP;         // problem classified as a QP / a QCQP
  int32_t msFeasibleFound;      // multistart found a feasible point
  int32_t maFeasibleFound, tunerFeasibleFound;  // the multi-algorithm run, the Tuner likewise
  // The multi-algorithm run: the code of a solve that ended at an infeasible point (-299 to
  // -200) and its absolute feasibility error, the largest such error of the run; code 0 when no
  // solve ended so. A node subproblem reads them (its best solve may be one that hit a limit).
  int32_t maInfeasibleCode;
  double maInfeasibleFeasError;
  int32_t fstopReached;         // the run stopped because the objective reached fstopval
  int32_t lastPointFeasible;    // the final point was judged feasible
  AS_iterState activeSetIterState;
  AS_state activeSet;  // active-set/SQP state and arrays (released with the solve workspace)
  QBX_scaling scaling;
  // Solve counters of the linear-system and product operations (timing report).
  int32_t augFormCount, augAnalyzeCount, augFactorCount, augSolveCount;
  int32_t kktFormCount, kktAnalyzeCount, kktFactorCount, kktSolveCount;
  int32_t avProductCount, atvProductCount, hvProductCount, ataProductCount;
  int32_t ataCountCount;  // AᵀA entry counts (timer slot 41); no report prints it
  struct fpdebugIP *ipDebugFiles;  // barrier debug files while a barrier run has them open
  struct fpdebugAS *asDebugFiles;  // active-set debug files likewise
  // Complementarity penalty state (internal pairs live in internalProblem)
  int32_t isMpec;                 // the internal problem has at least one pair
  double mpecPenalty;             // penalty parameter P
  int32_t mpecPenaltyIters;       // penalty updates since P was last raised
  double mpecPenaltyLevel;        // barrier error level recorded at the last raise
  double mpecPenaltyLevelFloor;   // lower limit of mpecPenaltyLevel
  double compProductSum;          // S at the last penalty update
  double compProductSumPrev;      // S of the update before
  int64_t *compHessPos;           // [compHessPosLen] Hessian position of each pair's cross term
  int32_t *hessEntryPair;         // [hessEntryPairLen] pair whose cross term sits at an entry, or -1
  int64_t compHessPosLen, hessEntryPairLen;  // entries allocated in the two maps
  int64_t compHessAppended;       // cross terms appended after the Hessian structure
  int64_t *compRowFill;           // [compRowFillLen] per-row cursor of addCompHessian
  int64_t compRowFillLen;

  // ---- loop (barrier)
  int32_t algorithmStarted;     // an algorithm run got past its first step in this solve
  int32_t barrierReturnCode;    // return code of the barrier run that crossover followed
  double crossoverStepNorm;     // largest variable entry of the barrier's last step
  int32_t tableauMirRequested;  // a node subproblem asks for tableau MIR cuts after its solve
  int32_t tableauMirResult;
  // The derivation of tableau MIR cuts after an optimal Direct solve of a node subproblem: a
  // room above the driver installs it (QB_new; the mixed-integer solver on the node contexts it
  // makes). Null when the request is set: the run ends with -600 (nothing is made up).
  int (*tableauMirDerive)(QBX_context *ctx);
  // The public entries an SQP iteration's nested QP solve uses (init, solve, free), installed by
  // the solve entry: the rooms below cannot call them by name.
  const struct AS_nestedQPOps *nestedQPOps;
  // Stored tableau MIR cuts, row i: sum_j tableauMirRows[i * numVars + j] x_j <= tableauMirRhs[i]
  // over the model's variables (released with the context).
  int32_t tableauMirNumCuts;
  double *tableauMirRhs;
  double *tableauMirRows;

  // ---- a child context of a mixed-integer node subproblem (set by the node set-up)
  int32_t presolveKeepIntegers;  // presolve treats the variables recorded in mipVarTypes as integral
  int32_t printSubproblemInfo;   // the child prints its non-default options and problem characteristics
  int32_t *mipVarTypes;          // [n] the mixed-integer model's variable types (1 integer, 2 binary)
  // Set while an internal child is handed to a host routine: every changing or releasing call
  // on it is refused (the protocol's lock checks it).
  int32_t hostGuard;
  // Set on the context of the diving heuristic's nested mixed-integer solve: its node loop may
  // branch a node without solving the relaxation (NODEdiveStopTest). Never a host option.
  int32_t mipDiveSolve;
  // The dive's guide point (n values) that the nested mixed-integer solve gives its run as the
  // only guide point; null otherwise. Owned by the context.
  double *mipDiveGuide;
  // Cut limit of a mixed-integer solve: (int)(5 * mip_cutfactor * m), set after AUTO resolution.
  int32_t mipCutLimit;

  // ---- test hook: when allocFailAt > 0, the allocation numbered allocFailAt fails (counted
  //      from 1 over the allocations of this context since the hook was armed)
  int64_t allocFailAt;
  int64_t allocCount;

  // ---- early end of a child of a parallel run: the flag the run raises when it has its result
  // (null elsewhere). The iteration loops and nested solves poll it (context/run_stop.h). It is
  // the context's link to its run, set when the child is made, so it lies outside the per-solve
  // block: the start of a solve must not clear it.
  const int32_t *runStopFlag;

  // ---- per-solve block: zeroed as a whole by resetSolveBlock at the start of each single solve.
  //      Everything from solveBlockBegin to the end of the record belongs to it.
  int32_t solveBlockBegin;
  int32_t numMinorIters;  // minor iterations (step attempts) of the current solve
  int32_t iterCount;  // iteration counter of the current solve
  int32_t numFCEvals, numGAEvals, numHEvals, numHVEvals;  // evaluations of the current solve
  int32_t numCGIters;  // conjugate-gradient iterations of the current solve
  int32_t factorGrowDivisor;  // a factor array that must hold r entries gets r + r/divisor
  int32_t returnCode;
  int32_t solveState;  // 0 at creation and at the start of a solve; 5 after a failure
  int32_t ctxChecksum;  // last field of the record

  // ---- hess (barrier)
  int32_t hostHessianHeld;   // the host Hessian arrays hold values the barrier evaluated in this solve
  int32_t gnHessiansFormed;  // Gauss-Newton Hessians the barrier formed in this solve

  // ---- accept (barrier)
  int32_t stagnationAcceptCount;  // trials accepted as stagnation cases in this solve (at most 5)
};

// Constructors and context operations.
QBX_context *newSolverContext(QB_puts *putsFn, void *userParams, int *status);
QBX_context *newSubContext(QB_puts *putsFn, void *userParams, int kind);
int checkContext(QBX_context *ctx, int silentNull, const char *name);
void resetSolveBlock(QBX_context *ctx);
void resolveHonorBounds(QBX_context *ctx);
void setResolveMode(QBX_context *ctx, int mode);
void markAddedVar(QBX_context *ctx, int index, int flag);
int computeContextChecksum(QBX_context *ctx);
void resetWorkingOptions(QBX_context *ctx);
// Frees the merged Jacobian (index, row start and count, value arrays) and Hessian (index and
// value arrays) of the context.
void freeMergedJacHess(QBX_context *ctx);
// Releases the merged structures, the solve preparation's arrays, the result arrays and the
// JSON summary under construction (QBX_free calls it).
void releaseSolveResults(QBX_context *ctx);

// Test hook: the k-th allocation that the constructors above make for a new record (the
// record itself, its timer record) fails on the calling thread (k >= 1; 0 disarms).
void setCreateAllocFailAt(int64_t k);

// Fails the current call: stores code in returnCode, solveState 5, errorFlag 1.
int failCall(QBX_context *ctx, int code);

// Release text "Quembra <release>" (at most 13 characters).
void formatRelease(int size, char *buffer);
