// The options of the solver context, one X-macro entry per option, in the row order of the
// option table (identifiers 1001-1131, 2001-2043, 3001-3008) with the options that have no
// table row (1053, 1083, 1084, 4001, 4004, 4005) in identifier order among them. Each user
// defines the macros it needs before including this file:
//
//   QB_OPT_INT(id, field, default, lowest legal, highest legal, row, first value, help, names...)
//   QB_OPT_DBL(id, field, default, lowest legal, highest legal, row, help)
//   QB_OPT_STR(id, field, default, row, help)
//   QB_OPT_RETIRED(row, name, type, help)      table row with no option behind it (optional)
//
// id      identifier under which the option is set and read
// field   name of the context field, which is also the option's name in the table
// default value stored by the reset (feastolabs: 1e-6 in a MINLP node child)
// legal   range that validation enforces before a solve (QB_INT_NOMIN/QB_INT_NOMAX and
//         QB_DBL_NOMIN/QB_DBL_NOMAX where there is no bound)
// row     identifier of the table row that describes the option (0: no row)
// first   value named by the first entry of the value-name list
// help    help text: '#' lines, each ending in a newline ("" when the row has none)
// names   value names, entry k naming value first + k (placeholders and empty names included)
//
// No include guard on purpose: the list is expanded more than once.

#ifndef QB_OPT_RETIRED
#define QB_OPT_RETIRED(row, name, type, help)
#define QB_OPT_LIST_DEFINED_RETIRED
#endif

// ---- general options 1001-1131
QB_OPT_INT(1001, newpoint, 0, 0, 3, 1001, 0,
  "# Specifies additional action to take after every iteration.\n"
  "#   none    = 0 = take no additional action\n"
  "#   saveone = 1 = save the latest new point to file 'quembra_newpoint.log'\n"
  "#   saveall = 2 = append all new points to file 'quembra_newpoint.log'\n"
  "#   user    = 3 = call the user-supplied newpoint routine\n",
  "none", "saveone", "saveall", "user")
QB_OPT_INT(1002, honorbnds, -1, -1, 2, 1002, -1,
  "# Whether to enforce satisfaction of simple variable bounds.\n"
  "#   auto   = -1 = let Quembra decide\n"
  "#   no     = 0  = iterates may violate the bounds\n"
  "#   always = 1  = every iterate satisfies the bounds\n"
  "#   initpt = 2  = only the initial point satisfies the bounds\n",
  "auto", "no", "always", "initpt")
QB_OPT_INT(1003, algorithm, 0, 0, 5, 1003, 0,
  "# Which algorithm to use.\n"
  "#   auto   = 0 = let Quembra choose the algorithm\n"
  "#   direct = 1 = use Interior (barrier) Direct algorithm\n"
  "#   cg     = 2 = use Interior (barrier) CG algorithm\n"
  "#   active = 3 = use Active Set SLQP algorithm\n"
  "#   sqp    = 4 = use Active Set SQP algorithm\n"
  "#   multi  = 5 = run multiple algorithms (perhaps in parallel)\n",
  "auto", "direct", "cg", "active", "sqp", "multi")
QB_OPT_INT(1004, bar_murule, 0, 0, 6, 1004, 0,
  "# Rule for updating the barrier parameter.\n"
  "#   auto     = 0 = let Quembra choose the rule\n"
  "#   monotone = 1 = monotonically decreasing barrier parameter\n"
  "#   adaptive = 2 = adaptive rule based on complementarity gap\n"
  "#   probing  = 3 = probing step towards the affine-scaling point\n"
  "#   dampmpc  = 4 = damped Mehrotra predictor-corrector\n"
  "#   fullmpc  = 5 = full Mehrotra predictor-corrector\n"
  "#   quality  = 6 = minimise a quality function\n",
  "auto", "monotone", "adaptive", "probing", "dampmpc", "fullmpc", "quality")
QB_OPT_INT(1006, bar_feasible, 0, 0, 4, 1006, 0,
  "# Emphasis on feasibility in the barrier algorithms.\n"
  "#   no       = 0 = no special emphasis on feasibility\n"
  "#   stay     = 1 = iterates stay feasible once feasible\n"
  "#   get      = 2 = put special emphasis on getting feasible\n"
  "#   get_stay = 3 = get feasible, then stay feasible\n",
  "no", "stay", "get", "get_stay")
QB_OPT_INT(1007, gradopt, 1, 1, 5, 1007, 0,
  "# How to compute the gradients of the objective and constraints.\n"
  "#   exact        = 1 = user routine supplies exact gradients\n"
  "#   forward      = 2 = forward finite differences\n"
  "#   central      = 3 = central finite differences\n"
  "#   user_forward = 4 = forward differences over the user's sparsity pattern\n"
  "#   user_central = 5 = central differences over the user's sparsity pattern\n",
  "valid option values are 1-5, option 0 is invalid.", "exact", "forward", "central",
  "user_forward", "user_central")
QB_OPT_INT(1008, hessopt, 0, 0, 7, 1008, 0,
  "# How to compute the Hessian of the Lagrangian.\n"
  "#   auto            = 0 = let Quembra choose\n"
  "#   exact           = 1 = user routine supplies the exact Hessian\n"
  "#   bfgs            = 2 = dense quasi-Newton BFGS approximation\n"
  "#   sr1             = 3 = dense quasi-Newton SR1 approximation\n"
  "#   product_findiff = 4 = Hessian-vector products by finite differences\n"
  "#   product         = 5 = user routine supplies Hessian-vector products\n"
  "#   lbfgs           = 6 = limited-memory BFGS approximation\n"
  "#   gauss_newton    = 7 = Gauss-Newton approximation (least squares)\n",
  "auto", "exact", "bfgs", "sr1", "product_findiff", "product", "lbfgs", "gauss_newton")
QB_OPT_INT(1009, bar_initpt, 0, 0, 3, 1009, 0,
  "# Initial point strategy of the barrier algorithms.\n"
  "#   auto    = 0 = let Quembra choose the strategy\n"
  "#   convex  = 1 = strategy suited to convex problems\n"
  "#   nearbnd = 2 = start near the variable bounds\n"
  "#   central = 3 = start at a central point\n",
  "auto", "convex", "nearbnd", "central")
QB_OPT_INT(1012, act_lpsolver, 1, 1, 3, 1012, 0,
  "# LP solver used by the Active Set algorithms.\n"
  "#   internal = 1 = use the internal LP solver\n"
  "#   cplex    = 2 = use a CPLEX library found at run time\n"
  "#   xpress   = 3 = use an Xpress library found at run time\n",
  "valid option values are 1-3, option 0 is invalid.", "internal", "cplex", "xpress")
QB_OPT_INT(1013, cg_maxit, -1, -1, QB_INT_NOMAX, 1013, 0,
  "# Maximum number of CG iterations per trial step\n"
  "# (-1 let Quembra choose, 0 limit taken from the problem size).\n")
QB_OPT_INT(1014, maxit, 0, 0, QB_INT_NOMAX, 1014, 0,
  "# Maximum number of iterations before termination (0: chosen by Quembra).\n")
QB_OPT_INT(1015, outlev, 2, 0, 6, 1015, 0,
  "# Controls the level of output produced by Quembra.\n"
  "#   none         = 0 = print nothing\n"
  "#   summary      = 1 = print only the summary information\n"
  "#   iter_10      = 2 = print basic information every 10 iterations\n"
  "#   iter         = 3 = print basic information at each iteration\n"
  "#   iter_verbose = 4 = print all information at each iteration\n"
  "#   iter_x       = 5 = also print the primal variables at each iteration\n"
  "#   all          = 6 = also print the multipliers at each iteration\n",
  "none", "summary", "iter_10", "iter", "iter_verbose", "iter_x", "all")
QB_OPT_INT(1016, outmode, 0, 0, 2, 1016, 0,
  "# Where to direct the output.\n"
  "#   screen = 0 = standard output\n"
  "#   file   = 1 = the log file (outname, default 'quembra.log')\n"
  "#   both   = 2 = standard output and the log file\n",
  "screen", "file", "both")
QB_OPT_INT(1017, scale, 1, 0, 3, 1017, 0,
  "# Whether to scale the problem.\n"
  "#   no            = 0 = do not scale\n"
  "#   user_internal = 1 = user scaling if given, else internal scaling\n"
  "#   user_none     = 2 = user scaling if given, else none\n"
  "#   internal      = 3 = internal scaling only\n",
  "no", "user_internal", "user_none", "internal")
QB_OPT_INT(1019, soc, 1, 0, 2, 1019, 0,
  "# Whether to try second order corrections.\n"
  "#   no    = 0 = never\n"
  "#   maybe = 1 = when it may help\n"
  "#   yes   = 2 = always\n",
  "no", "maybe", "yes")
QB_OPT_DBL(1020, delta, 1.0, 1e-14, QB_DBL_NOMAX, 1020,
  "# Initial trust region radius scaling factor.\n")
QB_OPT_DBL(1021, bar_feasmodetol, 1e-4, 0.0, QB_DBL_NOMAX, 1021,
  "# Tolerance for entering the stay feasible mode.\n")
QB_OPT_DBL(1022, feastol, 1e-6, 0.0, QB_DBL_NOMAX, 1022,
  "# Feasibility termination tolerance (relative).\n")
QB_OPT_DBL(1023, feastolabs, 1e-3, 0.0, QB_DBL_NOMAX, 1023,
  "# Feasibility termination tolerance (absolute).\n")
QB_OPT_DBL(1024, maxtimecpu, 1e8, 0.0, QB_DBL_NOMAX, 1024,
  "# Maximum allowable CPU time in seconds.\n")
QB_OPT_DBL(1025, bar_initmu, -1.0, QB_DBL_NOMIN, QB_DBL_NOMAX, 1025,
  "# Initial barrier parameter value (non-positive: let Quembra choose).\n")
QB_OPT_DBL(1026, objrange, 1e20, 0.0, QB_DBL_NOMAX, 1026,
  "# Allowable range of the objective value.\n")
QB_OPT_DBL(1027, opttol, 1e-6, 0.0, QB_DBL_NOMAX, 1027,
  "# Optimality termination tolerance (relative).\n")
QB_OPT_DBL(1028, opttolabs, 1e-3, 0.0, QB_DBL_NOMAX, 1028,
  "# Optimality termination tolerance (absolute).\n")
QB_OPT_DBL(1029, linsolver_pivottol, 1e-8, 0.0, 0.5, 1029,
  "# Initial pivot threshold of the matrix factorisations (0 to 0.5).\n")
QB_OPT_DBL(1030, xtol, 1e-12, 0.0, QB_DBL_NOMAX, 1030,
  "# Stepsize termination tolerance.\n")
QB_OPT_INT(1031, debug, 0, 0, 2, 1031, 0,
  "# Debugging level of output.\n"
  "#   none      = 0 = no debugging output\n"
  "#   problem   = 1 = debugging output of the problem solved\n"
  "#   execution = 2 = debugging output of the program execution\n",
  "none", "problem", "execution")
QB_OPT_INT(1033, ms_enable, 0, 0, 1, 1033, 0,
  "# Whether to run the multistart procedure.\n"
  "#   no  = 0 = single solve\n"
  "#   yes = 1 = multistart\n",
  "no", "yes")
QB_OPT_INT(1034, ms_maxsolves, 0, 0, QB_INT_NOMAX, 1034, 0,
  "# Maximum number of multistart solves (0: min(200, 10*n)).\n")
QB_OPT_DBL(1035, ms_maxbndrange, 1000.0, 0.0, QB_DBL_NOMAX, 1035,
  "# Range of unbounded variables for multistart start points.\n")
QB_OPT_DBL(1036, ms_maxtime_cpu, 1e8, 0.0, QB_DBL_NOMAX, 1036,
  "# Maximum CPU time of the whole multistart, in seconds.\n")
QB_OPT_DBL(1037, ms_maxtime_real, 1e8, 0.0, QB_DBL_NOMAX, 1037,
  "# Maximum real time of the whole multistart, in seconds.\n")
QB_OPT_INT(1038, lmsize, 10, 1, 100, 1038, 0,
  "# Number of limited memory pairs stored for the LBFGS Hessian.\n")
QB_OPT_INT(1039, bar_maxcrossit, 0, 0, QB_INT_NOMAX, 1039, 0,
  "# Maximum number of crossover iterations after a barrier solve.\n")
QB_OPT_DBL(1040, maxtime_real, 1e8, 0.0, QB_DBL_NOMAX, 1040,
  "# Maximum allowable real time in seconds.\n")
QB_OPT_INT(1041, cg_precond, 0, 0, 1, 1041, 0,
  "# Preconditioner of the CG subproblems.\n"
  "#   none = 0 = no preconditioner\n"
  "#   chol = 1 = incomplete Cholesky preconditioner\n",
  "none", "chol")
QB_OPT_INT(1042, blasoption, 1, 0, 3, 1042, 0,
  "# Which BLAS/LAPACK library to use.\n"
  "#   quembra = 0 = use the internal routines\n"
  "#   intel   = 1 = use the linked vendor library\n"
  "#   dynamic = 2 = load the library named by blasoptionlib\n",
  "quembra", "intel", "dynamic")
QB_OPT_INT(1043, bar_maxrefactor, -1, -1, QB_INT_NOMAX, 1043, 0,
  "# Maximum number of KKT refactorisations per iteration (negative: automatic).\n")
QB_OPT_INT(1044, linesearch_maxtrials, 3, 0, QB_INT_NOMAX, 1044, 0,
  "# Maximum number of trial points in one line search.\n")
QB_OPT_STR(1045, blasoptionlib, nullptr, 1045,
  "# Location of the dynamic BLAS/LAPACK library.\n")
QB_OPT_INT(1046, outappend, 0, 0, 1, 1046, 0,
  "# Whether to append to existing output files.\n"
  "#   no  = 0 = erase existing files when opening\n"
  "#   yes = 1 = append to existing files\n",
  "no", "yes")
QB_OPT_STR(1047, outdir, nullptr, 1047,
  "# Directory for all output files.\n")
QB_OPT_STR(1048, cplexlibname, nullptr, 1048,
  "# Location of the CPLEX library used as the LP solver.\n")
QB_OPT_INT(1049, bar_penaltyrule, 0, 0, 2, 1049, 0,
  "# Penalty parameter rule of the barrier algorithms.\n"
  "#   auto   = 0 = let Quembra choose the rule\n"
  "#   single = 1 = use a single penalty parameter\n"
  "#   flex   = 2 = use a flexible penalty parameter\n",
  "auto", "single", "flex")
QB_OPT_INT(1050, bar_penaltycons, -1, -1, 3, 1050, -1,
  "# Which constraints the barrier algorithms treat by a penalty approach.\n"
  "#   auto       = -1 = let Quembra choose\n"
  "#   none       = 0  = no constraints\n"
  "#   all        = 2  = all constraints\n"
  "#   equalities = 3  = the equality constraints only\n",
  "auto", "none", "none", "all", "equalities")
QB_OPT_INT(1051, ms_num_to_save, 0, 0, QB_INT_NOMAX, 1051, 0,
  "# Number of feasible multistart points to save to a file.\n")
QB_OPT_DBL(1052, ms_savetol, 1e-6, 0.0, QB_DBL_NOMAX, 1052,
  "# Tolerance for two saved multistart points being the same.\n")
QB_OPT_INT(1053, presolve_dbg, 0, 0, 2, 0, 0, "")
QB_OPT_INT(1054, ms_terminate, 0, 0, 3, 1054, 0,
  "# Termination condition of the multistart procedure.\n"
  "#   maxsolves = 0 = stop after ms_maxsolves solves\n"
  "#   optimal   = 1 = stop after the first locally optimal solution\n"
  "#   feasible  = 2 = stop after the first feasible solution\n"
  "#   any       = 3 = stop after the first solve of any kind\n",
  "maxsolves", "optimal", "feasible", "any")
QB_OPT_DBL(1055, ms_startptrange, 1e20, 0.0, QB_DBL_NOMAX, 1055,
  "# Range of any variable for multistart start points.\n")
QB_OPT_DBL(1056, infeastol, 1e-8, 0.0, QB_DBL_NOMAX, 1056,
  "# Tolerance for declaring infeasibility (relative).\n")
QB_OPT_INT(1057, linsolver, 0, 0, 8, 1057, 0,
  "# Which linear system solver to use.\n"
  "#   auto       = 0 = let Quembra choose\n"
  "#   internal   = 1 = internal choice\n"
  "#   hybrid     = 2 = hybrid direct solver\n"
  "#   qr         = 3 = dense QR factorisation\n"
  "#   ma27       = 4 = MA27 sparse symmetric solver\n"
  "#   ma57       = 5 = MA57 sparse symmetric solver\n"
  "#   mklpardiso = 6 = PARDISO sparse solver\n"
  "#   ma97       = 7 = MA97 parallel sparse solver\n",
  "auto", "internal", "hybrid", "qr", "ma27", "ma57", "mklpardiso", "ma97")
QB_OPT_INT(1058, bar_directinterval, -1, -1, QB_INT_NOMAX, 1058, 0,
  "# Consecutive CG steps before a Direct step is forced (negative: automatic).\n")
QB_OPT_INT(1059, presolve, 1, 0, 1, 1059, 0,
  "# Whether to presolve the problem.\n"
  "#   no  = 0 = no presolve\n"
  "#   yes = 1 = presolve\n",
  "no", "yes")
QB_OPT_DBL(1060, presolve_tol, 1e-6, 0.0, QB_DBL_NOMAX, 1060,
  "# Tolerance for infeasible bounds deduced by the presolve.\n")
QB_OPT_INT(1061, bar_switchrule, -1, -1, 3, 1061, -1,
  "# Rule for switching to a feasibility phase.\n"
  "#   auto       = -1 = let Quembra choose\n"
  "#   never      = 0  = never switch\n"
  "#   moderate   = 2  = switch moderately\n"
  "#   aggressive = 3  = switch aggressively\n",
  "auto", "never", "never", "moderate", "aggressive")
QB_OPT_INT(1062, hessian_no_f, 0, 0, 1, 1062, 0,
  "# Whether the Hessian may be requested without the objective part.\n"
  "#   forbid = 0 = always ask for the full Hessian\n"
  "#   allow  = 1 = may ask for the constraint part alone\n",
  "forbid", "allow")
QB_OPT_INT(1063, ma_terminate, 1, 0, 3, 1063, 0,
  "# Termination condition of the multi-algorithm run.\n"
  "#   all      = 0 = run every algorithm\n"
  "#   optimal  = 1 = stop at the first optimal solution\n"
  "#   feasible = 2 = stop at the first feasible solution\n"
  "#   any      = 3 = stop at the first solve of any kind\n",
  "all", "optimal", "feasible", "any")
QB_OPT_DBL(1064, ma_maxtime_cpu, 1e8, 0.0, QB_DBL_NOMAX, 1064,
  "# Maximum CPU time of the multi-algorithm run, in seconds.\n")
QB_OPT_DBL(1065, ma_maxtime_real, 1e8, 0.0, QB_DBL_NOMAX, 1065,
  "# Maximum real time of the multi-algorithm run, in seconds.\n")
QB_OPT_INT(1066, ms_seed, 0, 0, QB_INT_NOMAX, 1066, 0,
  "# Seed of the random multistart start points.\n")
QB_OPT_INT(1067, ma_outsub, 0, 0, 1, 1067, 0,
  "# Output of the multi-algorithm subproblem solves.\n"
  "#   0 = 0 = no subproblem output\n"
  "#   1 = 1 = write each subproblem's output to its own file\n",
  "0", "1")
QB_OPT_INT(1068, ms_outsub, 0, 0, 1, 1068, 0,
  "# Output of the multistart subproblem solves.\n"
  "#   0 = 0 = no subproblem output\n"
  "#   1 = 1 = write each subproblem's output to its own file\n",
  "0", "1")
QB_OPT_STR(1069, xpresslibname, nullptr, 1069,
  "# Location of the XPRESS library used as the LP solver.\n")
QB_OPT_INT(1070, tuner, 0, 0, 1, 1070, 0,
  "# Whether to run the Tuner.\n"
  "#   off = 0 = single solve\n"
  "#   on  = 1 = run the Tuner\n",
  "off", "on")
QB_OPT_STR(1071, tuner_optionsfile, nullptr, 1071,
  "# Location of the Tuner options file.\n")
QB_OPT_DBL(1072, tuner_maxtime_cpu, 1e8, 0.0, QB_DBL_NOMAX, 1072,
  "# Maximum CPU time of the Tuner run, in seconds.\n")
QB_OPT_DBL(1073, tuner_maxtime_real, 1e8, 0.0, QB_DBL_NOMAX, 1073,
  "# Maximum real time of the Tuner run, in seconds.\n")
QB_OPT_INT(1074, tuner_outsub, 0, 0, 2, 1074, 0,
  "# Output of the Tuner subproblem solves.\n"
  "#   0 = 0 = no subproblem output\n"
  "#   1 = 1 = write a summary file of the Tuner runs\n"
  "#   2 = 2 = also write each subproblem's output to its own file\n",
  "0", "1", "2")
QB_OPT_INT(1075, tuner_terminate, 0, 0, 3, 1075, 0,
  "# Termination condition of the Tuner.\n"
  "#   all      = 0 = run every option combination\n"
  "#   optimal  = 1 = stop at the first optimal solution\n"
  "#   feasible = 2 = stop at the first feasible solution\n"
  "#   any      = 3 = stop at the first solve of any kind\n",
  "all", "optimal", "feasible", "any")
QB_OPT_INT(1076, linsolver_ooc, 0, 0, 2, 1076, 0,
  "# Whether PARDISO may work out of core.\n"
  "#   no    = 0 = in core only\n"
  "#   maybe = 1 = out of core when memory runs short\n"
  "#   yes   = 2 = always out of core\n",
  "no", "maybe", "yes")
QB_OPT_INT(1077, bar_relaxcons, 2, 0, 3, 1077, 0,
  "# Which general constraints the barrier algorithms relax.\n"
  "#   none   = 0 = no constraints\n"
  "#   eqs    = 1 = equality constraints\n"
  "#   ineqs  = 2 = inequality constraints\n"
  "#   all    = 3 = all constraints\n",
  "none", "eqs", "ineqs", "all")
QB_OPT_INT(1078, ms_deterministic, 1, 0, 1, 1078, 0,
  "# Whether a parallel multistart is deterministic.\n"
  "#   no  = 0 = not deterministic\n"
  "#   yes = 1 = deterministic\n",
  "no", "yes")
QB_OPT_INT(1079, bar_refinement, 0, 0, 1, 1079, 0,
  "# Whether to refine the barrier solution.\n"
  "#   no  = 0 = no refinement\n"
  "#   yes = 1 = refine the solution\n",
  "no", "yes")
QB_OPT_INT(1080, derivcheck, 0, 0, 3, 1080, 0,
  "# Which derivatives to check.\n"
  "#   none   = 0 = no check\n"
  "#   first  = 1 = first derivatives\n"
  "#   second = 2 = second derivatives\n"
  "#   all    = 3 = first and second derivatives\n",
  "none", "first", "second", "all")
QB_OPT_INT(1081, derivcheck_type, 1, 1, 2, 1081, 1,
  "# Finite differences used by the derivative check.\n"
  "#   forward = 1 = forward differences\n"
  "#   central = 2 = central differences\n",
  "forward", "central")
QB_OPT_DBL(1082, derivcheck_tol, 1e-6, 0.0, QB_DBL_NOMAX, 1082,
  "# Relative tolerance of the derivative check.\n")
QB_OPT_INT(1083, linsolver_inexact, 0, 0, 1, 0, 0, "")
QB_OPT_DBL(1084, linsolver_inexacttol, 1e-3, 0.0, 1.0, 0, "")
QB_OPT_INT(1085, maxfevals, -1, QB_INT_NOMIN, QB_INT_NOMAX, 1085, 0,
  "# Maximum number of function evaluations (negative: no limit).\n")
QB_OPT_DBL(1086, fstopval, 1.7976931348623157e308, QB_DBL_NOMIN, QB_DBL_NOMAX, 1086,
  "# Stop when the objective reaches this value.\n")
QB_OPT_INT(1087, datacheck, 1, 0, 1, 1087, 0,
  "# Whether to make extra checks on the problem data.\n"
  "#   no  = 0 = no extra checks\n"
  "#   yes = 1 = extra checks\n",
  "no", "yes")
QB_OPT_INT(1088, derivcheck_terminate, 1, 1, 2, 1088, 0,
  "# When to stop after the derivative check.\n"
  "#   error  = 1 = stop only when the check finds an error\n"
  "#   always = 2 = stop always\n",
  "valid option values are 1-2, option 0 is invalid.", "error")
QB_OPT_INT(1089, bar_watchdog, 0, 0, 1, 1089, 0,
  "# Whether to use the watchdog heuristic in the barrier algorithms.\n"
  "#   no  = 0 = no watchdog\n"
  "#   yes = 1 = watchdog\n",
  "no", "yes")
QB_OPT_DBL(1090, ftol, 1e-15, 0.0, QB_DBL_NOMAX, 1090,
  "# Termination tolerance on small changes of the objective.\n")
QB_OPT_INT(1091, ftol_iters, 5, 1, QB_INT_NOMAX, 1091, 0,
  "# Consecutive iterations of small objective changes before termination.\n")
QB_OPT_INT(1092, act_qpalg, 0, 0, 3, 1092, 0,
  "# Algorithm for the QP subproblems of the Active Set algorithms.\n"
  "#   auto   = 0 = let Quembra choose\n"
  "#   direct = 1 = Interior (barrier) Direct\n"
  "#   cg     = 2 = Interior (barrier) CG\n"
  "#   active = 3 = Active Set\n",
  "auto", "direct", "cg", "active", "", "multi")
QB_OPT_DBL(1093, bar_initpi_mpec, 0.0, 0.0, QB_DBL_NOMAX, 1093,
  "# Initial penalty parameter of complementarity constraints.\n")
QB_OPT_INT(1094, xtol_iters, 0, 0, QB_INT_NOMAX, 1094, 0,
  "# Consecutive iterations of small steps before termination.\n")
QB_OPT_INT(1095, linesearch, 0, 0, 3, 1095, 0,
  "# Which line search method to use.\n"
  "#   auto        = 0 = let Quembra choose\n"
  "#   backtrack   = 1 = simple backtracking\n"
  "#   interpolate = 2 = safeguarded interpolation\n"
  "#   weakwolfe   = 3 = weak Wolfe conditions\n",
  "auto", "backtrack", "interpolate", "weakwolfe")
QB_OPT_INT(1096, out_csvinfo, 0, 0, 1, 1096, 0,
  "# Whether to write the CSV statistics file.\n"
  "#   no  = 0 = no file\n"
  "#   yes = 1 = write the file\n",
  "no", "yes")
QB_OPT_DBL(1097, initpenalty, 10.0, 0.0, QB_DBL_NOMAX, 1097,
  "# Initial penalty parameter of the merit function.\n")
QB_OPT_DBL(1098, act_lpfeastol, 1e-8, 0.0, QB_DBL_NOMAX, 1098,
  "# Feasibility tolerance of the LP subproblems.\n")
QB_OPT_DBL(1099, cg_stoptol, 0.01, 0.0, QB_DBL_NOMAX, 1099,
  "# Stopping tolerance of the CG subproblems.\n")
QB_OPT_INT(1100, restarts, 0, 0, QB_INT_NOMAX, 1100, 0,
  "# Maximum number of internal restarts.\n")
QB_OPT_INT(1101, restarts_maxit, 0, 0, QB_INT_NOMAX, 1101, 0,
  "# Iterations before the restart heuristic starts.\n")
QB_OPT_DBL(1102, bar_slackboundpush, -1.0, QB_DBL_NOMIN, QB_DBL_NOMAX, 1102,
  "# Initial push of slacks into the interior (non-positive: automatic).\n")
QB_OPT_INT(1103, cg_pmem, 10, 0, QB_INT_NOMAX, 1103, 0,
  "# Memory of the incomplete Cholesky preconditioner.\n")
QB_OPT_INT(1104, bar_switchobj, 1, 0, 2, 1104, 0,
  "# Objective of the feasibility phase.\n"
  "#   none       = 0 = no objective\n"
  "#   scalarprox = 1 = scalar proximal term\n"
  "#   diagprox   = 2 = diagonal proximal term\n",
  "none", "scalarprox", "diagprox")
QB_OPT_STR(1105, outname, nullptr, 1105,
  "# Name of the log file.\n")
QB_OPT_STR(1106, out_csvname, nullptr, 1106,
  "# Name of the CSV statistics file.\n")
QB_OPT_INT(1107, act_parametric, 1, 0, 2, 1107, 0,
  "# Whether the Active Set algorithm uses a parametric approach.\n"
  "#   no    = 0 = never\n"
  "#   maybe = 1 = when it may help\n"
  "#   yes   = 2 = always\n",
  "no", "maybe", "yes")
QB_OPT_INT(1108, act_lpdumpmps, 0, 0, 1, 1108, 0,
  "# Whether to write the LP subproblems to MPS files.\n"
  "#   no  = 0 = no files\n"
  "#   yes = 1 = write the files\n",
  "no", "yes")
QB_OPT_INT(1109, act_lpalg, 0, 0, 3, 1109, 0,
  "# LP algorithm of the subproblems.\n"
  "#   default = 0 = let the LP solver choose\n"
  "#   primal  = 1 = primal simplex\n"
  "#   dual    = 2 = dual simplex\n"
  "#   barrier = 3 = barrier\n",
  "default", "primal", "dual", "barrier")
QB_OPT_INT(1110, act_lppresolve, 0, 0, 1, 1110, 0,
  "# Whether the LP solver presolves the subproblems.\n"
  "#   off = 0 = no presolve\n"
  "#   on  = 1 = presolve\n",
  "off", "on")
QB_OPT_INT(1111, act_lppenalty, 1, 0, 3, 1111, 0,
  "# Which constraints are penalised in the LP subproblems.\n"
  "#   auto      = 0 = let Quembra choose\n"
  "#   all       = 1 = all constraints\n"
  "#   nonlinear = 2 = the nonlinear constraints\n"
  "#   dynamic   = 3 = chosen dynamically\n",
  "auto", "all", "nonlinear", "dynamic")
QB_OPT_DBL(1112, bndrange, 1e20, 0.0, QB_DBL_NOMAX, 1112,
  "# Allowable range of the variable bounds.\n")
QB_OPT_INT(1113, bar_conic_enable, -1, -1, 1, 1113, -1,
  "# Whether to use the conic (second order cone) algorithm.\n"
  "#   auto = -1 = let Quembra choose\n"
  "#   none = 0  = never\n"
  "#   soc  = 1  = for second order cone constraints\n",
  "auto", "none", "soc")
QB_OPT_INT(1114, convex, -1, -1, 1, 1114, -1,
  "# Whether the problem is declared convex.\n"
  "#   auto = -1 = let Quembra decide\n"
  "#   no   = 0  = not convex\n"
  "#   yes  = 1  = convex\n",
  "auto", "no", "yes")
QB_OPT_INT(1115, out_hints, 1, 0, 1, 1115, 0,
  "# Whether to print hints for setting options.\n"
  "#   no  = 0 = no hints\n"
  "#   yes = 1 = print hints\n",
  "no", "yes")
QB_OPT_INT(1116, eval_fcga, 0, 0, 1, 1116, 0,
  "# Whether functions and gradients are evaluated in one callback.\n"
  "#   no  = 0 = separate callbacks\n"
  "#   yes = 1 = one callback\n",
  "no", "yes")
QB_OPT_INT(1117, bar_maxcorrectors, -1, -1, QB_INT_NOMAX, 1117, 0,
  "# Maximum number of corrector steps per barrier step (negative: automatic).\n")
QB_OPT_INT(1118, strat_warm_start, 0, 0, 1, 1118, 0,
  "# Whether to use the warm start strategy.\n"
  "#   no  = 0 = cold start\n"
  "#   yes = 1 = warm start\n",
  "no", "yes")
QB_OPT_INT(1119, findiff_terminate, 1, 0, 1, 1119, 0,
  "# Termination rule with finite difference gradients.\n"
  "#   none   = 0 = the usual rule\n"
  "#   errest = 1 = take the estimated difference error into account\n",
  "none", "errest")
QB_OPT_INT(1120, cpuplatform, -1, -1, 5, 1120, -1,
  "# Target processor platform.\n"
  "#   auto       = -1 = detect the platform\n"
  "#   compatible = 1  = compatible code\n"
  "#   sse2       = 2  = SSE2\n"
  "#   avx        = 3  = AVX\n"
  "#   avx2       = 4  = AVX2\n"
  "#   avx512     = 5  = AVX512\n",
  "auto", "", "compatible", "sse2", "avx", "avx2", "avx512")
QB_OPT_INT(1121, presolve_passes, 10, 0, QB_INT_NOMAX, 1121, 0,
  "# Maximum number of presolve passes.\n")
QB_OPT_INT(1122, presolve_level, -1, -1, 2, 1122, -1,
  "# Level of the presolve.\n"
  "#   auto   = -1 = let Quembra choose\n"
  "#   level1 = 1  = basic presolve\n"
  "#   level2 = 2  = extended presolve\n",
  "auto", "", "level1", "level2")
QB_OPT_DBL(1123, findiff_relstepsize, 0.0, QB_DBL_NOMIN, QB_DBL_NOMAX, 1123,
  "# Relative step size of finite differences (0: let Quembra choose).\n")
QB_OPT_INT(1124, infeastol_iters, 50, 1, QB_INT_NOMAX, 1124, 0,
  "# Consecutive iterations before infeasibility is declared.\n")
QB_OPT_INT(1125, presolveop_tighten, -1, -1, 1, 1125, -1,
  "# Bound tightening in the presolve.\n"
  "#   auto   = -1 = let Quembra choose\n"
  "#   none   = 0  = no tightening\n"
  "#   varbnd = 1  = tighten variable bounds\n",
  "auto", "none", "varbnd")
QB_OPT_INT(1126, bar_linsys, -1, -1, 3, 1126, -1,
  "# Form of the barrier linear systems.\n"
  "#   auto   = -1 = let Quembra choose\n"
  "#   full   = 0  = full system\n"
  "#   slacks = 1  = slacks eliminated\n"
  "#   bounds = 2  = bounds eliminated\n"
  "#   ineqs  = 3  = inequalities eliminated\n",
  "auto", "full", "slacks", "bounds", "ineqs")
QB_OPT_INT(1127, presolve_initpt, -1, -1, 2, 1127, -1,
  "# How the presolve may shift the initial point.\n"
  "#   auto     = -1 = let Quembra choose\n"
  "#   noshift  = 0  = never shift\n"
  "#   linshift = 1  = shift for linear constraints\n"
  "#   anyshift = 2  = shift for any constraint\n",
  "auto", "noshift", "linshift", "anyshift")
QB_OPT_INT(1128, act_qppenalty, -1, -1, 1, 1128, -1,
  "# Which constraints are penalised in the QP subproblems.\n"
  "#   auto = -1 = let Quembra choose\n"
  "#   none = 0  = no constraints\n"
  "#   all  = 1  = all constraints\n",
  "auto", "none", "all")
QB_OPT_INT(1129, bar_linsys_storage, -1, -1, 2, 1129, -1,
  "# Storage of the barrier linear systems.\n"
  "#   auto   = -1 = let Quembra choose\n"
  "#   lowmem = 1  = share storage to save memory\n"
  "#   normal = 2  = separate storage\n",
  "auto", "", "lowmem", "normal")
QB_OPT_INT(1130, linsolver_maxitref, 2, 0, QB_INT_NOMAX, 1130, 0,
  "# Maximum number of iterative refinement steps of the linear solver.\n")
QB_OPT_INT(1131, bfgs_scaling, 0, 0, 2, 1131, 0,
  "# Initial scaling of the BFGS and LBFGS Hessians.\n"
  "#   dynamic = 0 = chosen dynamically\n"
  "#   invhess = 1 = scaled to the inverse Hessian\n"
  "#   hess    = 2 = scaled to the Hessian\n",
  "dynamic", "invhess", "hess")

// ---- mixed-integer options 2001-2043
QB_OPT_INT(2001, mip_method, 0, 0, 3, 2001, 0,
  "# Which MIP method to use.\n"
  "#   auto  = 0 = let Quembra choose\n"
  "#   BB    = 1 = standard branch and bound\n"
  "#   HQG   = 2 = hybrid Quesada-Grossman method\n"
  "#   MISQP = 3 = mixed-integer SQP\n",
  "auto", "BB", "HQG", "MISQP")
QB_OPT_INT(2002, mip_branchrule, 0, 0, 4, 2002, 0,
  "# Branching rule of the MIP solver.\n"
  "#   auto       = 0 = let Quembra choose\n"
  "#   most_frac  = 1 = most fractional variable\n"
  "#   pseudocost = 2 = pseudo-cost branching\n"
  "#   strong     = 3 = strong branching\n",
  "auto", "most_frac", "pseudocost", "strong")
QB_OPT_INT(2003, mip_selectrule, 0, 0, 3, 2003, 0,
  "# Node selection rule of the MIP solver.\n"
  "#   auto        = 0 = let Quembra choose\n"
  "#   depth_first = 1 = depth first\n"
  "#   best_bound  = 2 = best bound\n"
  "#   combo_1     = 3 = depth first, then best bound\n",
  "auto", "depth_first", "best_bound", "combo_1")
QB_OPT_DBL(2004, mip_integral_gap_abs, 1e-6, -1.0, QB_DBL_NOMAX, 2004,
  "# Absolute integrality gap stopping tolerance.\n")
QB_OPT_DBL(2005, mip_integral_gap_rel, 1e-4, -1.0, QB_DBL_NOMAX, 2005,
  "# Relative integrality gap stopping tolerance.\n")
QB_OPT_DBL(2006, mip_maxtimecpu, 1e8, 0.0, QB_DBL_NOMAX, 2006,
  "# Maximum CPU time of the MIP solve, in seconds.\n")
QB_OPT_DBL(2007, mip_maxtimereal, 1e8, 0.0, QB_DBL_NOMAX, 2007,
  "# Maximum real time of the MIP solve, in seconds.\n")
QB_OPT_INT(2008, mip_maxsolves, 0, 0, QB_INT_NOMAX, 2008, 0,
  "# Maximum number of subproblem solves (0: no limit).\n")
QB_OPT_DBL(2009, mip_integer_tol, 1e-8, 0.0, 1.0, 2009,
  "# Threshold for deciding that a value is integral.\n")
QB_OPT_INT(2010, mip_outlevel, 1, 0, 3, 2010, 0,
  "# Amount of MIP output.\n"
  "#   none      = 0 = no MIP output\n"
  "#   iters     = 1 = one line per output interval\n"
  "#   iterstime = 2 = the same with times\n"
  "#   root      = 3 = also the root node output\n",
  "none", "iters", "iterstime", "root")
QB_OPT_INT(2011, mip_outinterval, 10, 1, QB_INT_NOMAX, 2011, 0,
  "# Node interval of the MIP output lines.\n")
QB_OPT_INT(2012, mip_outsub, 0, 0, 2, 2012, 0,
  "# Output of the MIP subproblem solves.\n"
  "#   0 = 0 = no subproblem output\n"
  "#   1 = 1 = subproblem output to a file\n"
  "#   2 = 2 = subproblem output to one file per solve\n",
  "0", "1", "2")
QB_OPT_INT(2013, mip_debug, 0, 0, 1, 2013, 0,
  "# MIP debugging output to a file.\n"
  "#   none = 0 = no debugging output\n"
  "#   all  = 1 = all debugging output\n",
  "none", "all")
QB_OPT_INT(2014, mip_implications, 1, 0, 1, 2014, 0,
  "# Whether to derive implications from branching decisions.\n"
  "#   no  = 0 = no implications\n"
  "#   yes = 1 = derive implications\n",
  "no", "yes")
QB_OPT_INT(2015, mip_gub_branch, 0, 0, 1, 2015, 0,
  "# Whether to branch on generalised upper bounds.\n"
  "#   no  = 0 = no GUB branching\n"
  "#   yes = 1 = GUB branching\n",
  "no", "yes")
QB_OPT_INT(2016, mip_knapsack, 1, 0, 3, 2016, 0,
  "# Knapsack cuts.\n"
  "#   none   = 0 = no knapsack cuts\n"
  "#   ineqs  = 1 = cuts from inequalities\n"
  "#   lifted = 2 = lifted cuts\n"
  "#   all    = 3 = all knapsack cuts\n",
  "none", "ineqs", "lifted", "all")
QB_OPT_INT(2017, mip_rounding, -1, -1, 4, 2017, -1,
  "# Rounding rule of the MIP solver.\n"
  "#   auto          = -1 = let Quembra choose\n"
  "#   none          = 0  = no rounding\n"
  "#   heur_only     = 2  = fast heuristic only\n"
  "#   nlp_sometimes = 3  = solve a subproblem when likely to succeed\n"
  "#   nlp_always    = 4  = always solve a subproblem\n",
  "auto", "none", "none", "heur_only", "nlp_sometimes", "nlp_always")
QB_OPT_INT(2018, mip_rootalg, 0, 0, 5, 2018, 0,
  "# Algorithm of the root node solve.\n"
  "#   auto   = 0 = let Quembra choose\n"
  "#   direct = 1 = Interior (barrier) Direct\n"
  "#   cg     = 2 = Interior (barrier) CG\n"
  "#   active = 3 = Active Set\n"
  "#   sqp    = 4 = Active Set SQP\n"
  "#   multi  = 5 = multiple algorithms\n",
  "auto", "direct", "cg", "active", "sqp", "multi")
QB_OPT_INT(2019, mip_lpalg, 0, 0, 3, 2019, 0,
  "# Algorithm of the LP subproblem solves.\n"
  "#   auto   = 0 = let Quembra choose\n"
  "#   direct = 1 = Interior (barrier) Direct\n"
  "#   cg     = 2 = Interior (barrier) CG\n"
  "#   active = 3 = Active Set\n",
  "auto", "direct", "cg", "active", "sqp", "multi")
QB_OPT_INT(2020, mip_terminate, 0, 0, 2, 2020, 0,
  "# Termination condition of the MIP solver.\n"
  "#   optimal  = 0 = stop at the optimal solution\n"
  "#   feasible = 1 = stop at the first feasible solution\n",
  "optimal", "feasible")
QB_OPT_INT(2021, mip_maxnodes, 0, 0, QB_INT_NOMAX, 2021, 0,
  "# Maximum number of nodes (0: no limit).\n")
QB_OPT_INT(2022, mip_heuristic, -1, -1, 4, 2022, -1,
  "# Heuristic search approach (deprecated, see mip_heuristic_strategy).\n"
  "#   auto     = -1 = let Quembra choose\n"
  "#   none     = 0  = no heuristic\n"
  "#   feaspump = 2  = feasibility pump\n"
  "#   mpec     = 3  = MPEC heuristic\n",
  "auto", "none", "none", "feaspump", "mpec")
QB_OPT_INT(2023, mip_heuristic_maxit, 100, 0, QB_INT_NOMAX, 2023, 0,
  "# Iteration limit of the MIP heuristic.\n")
QB_OPT_RETIRED(2024, "mip_heuristic_maxtimecpu", 1,
  "# Maximum CPU time in seconds for MIP solves before termination.\n")
QB_OPT_RETIRED(2025, "mip_heuristic_maxtimereal", 1,
  "# Maximum real time in seconds for MIP solves before termination.\n")
QB_OPT_INT(2026, mip_pseudoinit, 0, 0, 2, 2026, 0,
  "# Initialisation of the pseudo-costs.\n"
  "#   auto   = 0 = let Quembra choose\n"
  "#   ave    = 1 = average value\n"
  "#   strong = 2 = strong branching\n",
  "auto", "ave", "strong")
QB_OPT_INT(2027, mip_strong_maxit, 1000, 0, QB_INT_NOMAX, 2027, 0,
  "# Iteration limit of the strong branching solves.\n")
QB_OPT_INT(2028, mip_strong_candlim, 10, 0, QB_INT_NOMAX, 2028, 0,
  "# Maximum number of strong branching candidates.\n")
QB_OPT_INT(2029, mip_strong_level, 10, 0, QB_INT_NOMAX, 2029, 0,
  "# Number of tree levels with strong branching.\n")
QB_OPT_INT(2030, mip_intvar_strategy, 0, 0, 2, 2030, 0,
  "# Default treatment of integer variables.\n"
  "#   none  = 0 = no special treatment\n"
  "#   relax = 1 = relax the integrality\n"
  "#   mpec  = 2 = binaries as complementarity constraints\n",
  "none", "relax", "mpec")
QB_OPT_INT(2031, mip_relaxable, 1, 0, 1, 2031, 0,
  "# Whether the integer variables are relaxable.\n"
  "#   none = 0 = none are relaxable\n"
  "#   all  = 1 = all are relaxable\n",
  "none", "all")
QB_OPT_INT(2032, mip_nodealg, 0, 0, 5, 2032, 0,
  "# Algorithm of the standard node subproblem solves.\n"
  "#   auto   = 0 = let Quembra choose\n"
  "#   direct = 1 = Interior (barrier) Direct\n"
  "#   cg     = 2 = Interior (barrier) CG\n"
  "#   active = 3 = Active Set\n"
  "#   sqp    = 4 = Active Set SQP\n"
  "#   multi  = 5 = multiple algorithms\n",
  "auto", "direct", "cg", "active", "sqp", "multi")
QB_OPT_INT(2033, mip_heuristic_terminate, 1, 1, 2, 2033, 0,
  "# Termination condition of the MIP heuristic.\n"
  "#   feasible = 1 = stop at the first feasible point\n"
  "#   limit    = 2 = stop at the iteration limit\n",
  "valid option values are 1-2, option 0 is invalid.", "feasible")
QB_OPT_INT(2034, mip_selectdir, 0, 0, 1, 2034, 0,
  "# Which child node to explore first.\n"
  "#   down = 0 = the down branch\n"
  "#   up   = 1 = the up branch\n",
  "down", "up")
QB_OPT_DBL(2035, mip_cutfactor, 1.0, 0.0, QB_DBL_NOMAX, 2035,
  "# Cut limit: if nonnegative, at most this factor times the number of constraints.\n")
QB_OPT_INT(2036, mip_zerohalf, 0, 0, 3, 2036, 0,
  "# Zero-half cuts.\n"
  "#   none = 0 = no cuts\n"
  "#   root = 1 = at the root node\n"
  "#   tree = 2 = in the tree\n"
  "#   all  = 3 = everywhere\n",
  "none", "root", "tree", "all")
QB_OPT_INT(2037, mip_mir, -1, -1, 2, 2037, -1,
  "# Mixed-integer rounding cuts.\n"
  "#   auto = -1 = let Quembra choose\n"
  "#   none = 0  = no cuts\n"
  "#   tree = 1  = in the tree\n",
  "auto", "none", "tree")
QB_OPT_INT(2038, mip_clique, 0, 0, 3, 2038, 0,
  "# Clique cuts.\n"
  "#   none = 0 = no cuts\n"
  "#   root = 1 = at the root node\n"
  "#   tree = 2 = in the tree\n"
  "#   all  = 3 = everywhere\n",
  "none", "root", "tree", "all")
QB_OPT_INT(2039, mip_heuristic_strategy, -1, -1, 3, 2039, -1,
  "# Heuristics strategy of the MIP solver.\n"
  "#   auto      = -1 = let Quembra choose\n"
  "#   none      = 0  = no heuristics\n"
  "#   basic     = 1  = basic heuristics\n"
  "#   advanced  = 2  = advanced heuristics\n"
  "#   extensive = 3  = extensive heuristics\n",
  "auto", "none", "basic", "advanced", "extensive")
QB_OPT_INT(2040, mip_heuristic_feaspump, -1, -1, 1, 2040, -1,
  "# Feasibility pump heuristic.\n"
  "#   auto = -1 = let Quembra choose\n"
  "#   off  = 0  = off\n"
  "#   on   = 1  = on\n",
  "auto", "off", "on")
QB_OPT_INT(2041, mip_heuristic_mpec, -1, -1, 1, 2041, -1,
  "# MPEC heuristic.\n"
  "#   auto = -1 = let Quembra choose\n"
  "#   off  = 0  = off\n"
  "#   on   = 1  = on\n",
  "auto", "off", "on")
QB_OPT_INT(2042, mip_heuristic_diving, -1, -1, 1, 2042, -1,
  "# Diving heuristic.\n"
  "#   auto = -1 = let Quembra choose\n"
  "#   off  = 0  = off\n"
  "#   on   = 1  = on\n",
  "auto", "off", "on")
QB_OPT_INT(2043, mip_cutting_plane, 0, 0, 1, 2043, 0,
  "# Where to generate cutting planes.\n"
  "#   none = 0 = nowhere\n"
  "#   root = 1 = at the root node\n",
  "none", "root", "all")

// ---- parallel options 3001-3006
QB_OPT_INT(3001, par_numthreads, -1, -1, QB_INT_NOMAX, 3001, 0,
  "# Number of threads of the parallel features (-1: automatic, 0: from OpenMP).\n")
QB_OPT_INT(3002, par_concurrent_evals, 1, 0, 1, 3002, 0,
  "# Whether user callbacks may run concurrently.\n"
  "#   no  = 0 = one callback at a time\n"
  "#   yes = 1 = concurrent callbacks\n",
  "no", "yes")
QB_OPT_INT(3003, par_blasnumthreads, 0, 0, QB_INT_NOMAX, 3003, 0,
  "# Number of threads of the parallel BLAS (0: from par_numthreads).\n")
QB_OPT_INT(3004, par_lsnumthreads, 0, 0, QB_INT_NOMAX, 3004, 0,
  "# Number of threads of the linear solver (0: from par_numthreads).\n")
QB_OPT_INT(3005, par_msnumthreads, 0, 0, QB_INT_NOMAX, 3005, 0,
  "# Number of threads of the multistart (0: from par_numthreads).\n")
QB_OPT_INT(3006, par_conicnumthreads, 0, 0, QB_INT_NOMAX, 3006, 0,
  "# Number of threads of the cone operations (0: from par_numthreads).\n")

// ---- presolve options: rows 3007 and 3008, set and read as 4006 and 4007
QB_OPT_INT(4006, pre_redundancylevel, 0, 0, 3, 3007, 0, "",
  "none", "soft", "medium", "aggressive")
QB_OPT_INT(4007, pre_improvecoefficients, 0, 0, 1, 3008, 0, "",
  "off", "on")

// ---- options without a table row
QB_OPT_INT(4001, simplex_maxit, 0, 0, QB_INT_NOMAX, 0, 0, "")
QB_OPT_INT(4004, mip_skipfactor, -1, -1, QB_INT_NOMAX, 0, 0, "")
QB_OPT_INT(4005, mip_maxsepcons, 10000, 0, QB_INT_NOMAX, 0, 0, "")

#ifdef QB_OPT_LIST_DEFINED_RETIRED
#undef QB_OPT_RETIRED
#undef QB_OPT_LIST_DEFINED_RETIRED
#endif
