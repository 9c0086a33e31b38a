/*
 * libxquembra: numerical optimisation library.
 *
 * The one public header, plain C99. A host creates a context with QB_new(), builds a model,
 * sets options, calls QB_solve() and reads the results; QB_free() releases everything.
 * Every function returns 0 on success and a negative return code (QB_RC_*) otherwise,
 * unless its comment says something else.
 *
 * What holds for every function below unless its comment says otherwise:
 *
 * Handles. A null handle, or one that QB_new/QBX_new did not make, returns
 * QB_RC_INVALID_CONTEXT (-516) and prints a "Fatal: ..." line on standard error.
 *
 * Indices are 0-based: variables 0..n-1, constraints 0..m-1, residuals 0..r-1 and
 * complementarity pairs 0..p-1, numbered in the order they were added; nothing is removed.
 * An index out of range returns QB_RC_VAR_INDEX_OUT_OF_RANGE (-528),
 * QB_RC_CON_INDEX_OUT_OF_RANGE (-510) or QB_RC_RSD_INDEX_OUT_OF_RANGE (-532) (complementarity
 * pairs also use -510).
 *
 * Ownership. Arrays and strings the host passes in are read during the call only; what the
 * library keeps (values, names, patterns) it copies. It never frees a host pointer. The
 * exceptions are the routines and userParams pointers given to the callback and output
 * setters: those are kept as they are and handed back on each call. Output arrays belong to
 * the host and must hold as many entries as the function's comment says.
 *
 * Families. Most per-item functions come in three forms: NAME_all(kc, values) for every item
 * in index order; the plural form NAME(kc, count, indices, values), where values[k] goes to item
 * indices[k] (a count of 0 does nothing and returns 0, a negative count returns
 * QB_RC_INVALID_COUNT (-526), a null index or value array QB_RC_NULL_ARGUMENT (-517)); and the
 * singular form (kc, index, value). Their messages name the plural form.
 *
 * Infinite bounds. A bound whose magnitude is at least the option bndrange (1e20 by default,
 * QBX_INFBOUND) counts as infinite; QB_INFINITY is the default of a new item. NaN and the
 * IEEE infinities are refused by the bound setters (-514 for variables, -513 for constraints);
 * pass -QB_INFINITY / QB_INFINITY instead. A lower bound at or above +bndrange, or an upper
 * bound at or below -bndrange, makes QB_solve fail with -514 (variable) or -513 (constraint).
 *
 * Messages. Refusals print an "ERROR: " line, warnings a "WARNING: " line, through the output
 * routine (QB_set_puts_callback) or else to standard output; option outlev 0 silences all of
 * them (handle failures still go to standard error, and QB_free's warning for a NULL kc to
 * standard output). Without an output routine, option outmode sends the messages to standard
 * output (0), to the log file (1) or to both (2). The log file, outdir + outname ("quembra.log"
 * when outname is not set), is opened when outmode is set or outlev goes from 0 to a positive
 * value, with the outdir, outname and outappend in force at that moment: set those before
 * outmode; later changes do not move an open log. It stays open for the later solves and is
 * closed by QB_free. With an output routine no log file is opened: the routine receives every
 * message whatever outmode says.
 *
 * Units. Times are in seconds: the solve-time getters and the time-limit options. Tolerances are
 * relative (feastol, opttol) or absolute (feastolabs, opttolabs), as docs/options.md says.
 *
 * The error state (sticky). A model-building call that is refused (bad argument, call out of
 * order) puts the context in the error state. So do some failures of QB_solve itself: the
 * refusals of its model check (-521 for a callback structure without a derivative routine it
 * needs, -507 or -529 for an L2-norm constraint or residuals it cannot take), a bound beyond
 * bndrange (-513/-514) and failing to open a file during the algorithm (-505). Running
 * out of memory in QB_solve (-503) does not: the model is left as it was and QB_solve may be
 * called again (unless memory ran out while the merged structures of a changed model were being
 * rewritten); x and lambda are the solve's start point again and the objective value is NaN
 * (not known at that point). Nor does a stop request (-504) or a failure (-500) of an
 * evaluation routine: the
 * host may mend its routine or restart from another point (QBX_restart). From then on
 * every model-building function, every option setter, the callback registrations and
 * settings, QB_solve, the getters of variable and constraint data (bounds, types of variables,
 * names) and of per-item results, QB_get_obj_value and the derivative getters return
 * QB_RC_CALL_OUT_OF_ORDER (-515) at once, without a message and without changing anything
 * (a refused QB_solve only becomes the status that QB_get_solution reports).
 * QB_free and the getters that copy a count, a counter, an option or a whole result still
 * answer (QB_get_number_*, the option getters, QB_get_solution, QB_get_obj_type,
 * QB_get_con_types*, the evaluation and iteration counters, the times, the final errors and the
 * MIP results). Nothing clears the state: free the context and build the model again in a new
 * one. A solve that merely ends with a nonzero status (-100 to
 * -412: not optimal, infeasible, unbounded, a limit reached) does not enter the error state: its
 * results can be read and QB_solve may be called again. A function that refuses a call without
 * entering the error state says so in its comment.
 *
 * Call states. Functions whose comment says "before the first solve" return -515 (and enter the
 * error state) once the model was solved; "only after a solve" ones return -515 before it.
 * Every function that changes the context returns -515 with an "ERROR: " line when it is called
 * from a host routine of a solve that is running on the same context; such a refusal, like a
 * getter's refusal during a solve, leaves the running solve and the context's state as they are.
 *
 * Multipliers. lambda holds m + n values: the constraint multipliers (0..m-1), then one
 * multiplier per variable for its bounds (m..m+n-1). Their sign follows the Lagrangian
 * L(x, lambda) = f(x) + sum_i lambda_i c_i(x) + sum_j lambda_{m+j} x_j with the host's own
 * objective f (maximised or minimised): at a solution grad f + J^T lambda_c + lambda_b = 0. When
 * minimising, a multiplier is <= 0 at an active lower bound and >= 0 at an active upper bound;
 * when maximising, the other way round. The Hessian requests of the evaluation routines ask
 * for the Hessian of this Lagrangian, sigma * f + sum_i lambda_i c_i. The change of the optimal
 * objective per unit increase of an active bound is -lambda: for an LP, -lambda[i] is the dual
 * price of constraint i and -lambda[m + j] the reduced cost of variable j. There is no slack
 * getter: the slack of a constraint is its bound minus its value c_i(x) (QB_get_con_values).
 *
 * Quadratic terms. Every quadratic entry (i, j, coef), in QB_load_qp, QB_load_qcqp and the
 * QB_add_*_quadratic_* adders, adds coef * x_i * x_j to its objective or constraint: there is no
 * factor 1/2 and no doubling of off-diagonal entries (it is not 0.5 x^T H x). (i, j) and (j, i)
 * mean the same product; entries given more than once add up. A diagonal entry (i, i, coef)
 * adds coef * x_i^2.
 *
 * Solve summary (JSON). With option out_csvinfo = 1 (QB_OUT_CSVINFO_YES), each QB_solve also
 * writes a JSON file named out_csvname + ".json", or "quembra_solve.json" when out_csvname is
 * not set, in the current working directory (option outdir does not apply to it), replacing
 * the file of an earlier solve. Its object holds "Solution" and "Bound" (a continuous model
 * also "Solution1" and "Bound1" with the same texts), each {"Value": text, "Time": seconds since
 * the solve started}. A mixed-integer solve writes before them its history instead: a
 * "Solution1", "Solution2", ... entry for each new incumbent and, for a convex problem, a
 * "Bound1", ... entry for each new tree bound, whose "Value" is a JSON number. "Value" is the objective value (Solution) or the proven bound (Bound) in
 * "%e" form, "+inf"/"-inf" when no feasible point or no bound is known, and empty for outcomes
 * with no such value (the unbounded outcomes -300 and -301, and failures of -500 and below).
 * The CSV statistics line of the same option goes to out_csvname (default
 * "quembra_solve.csv") in outdir.
 */
#ifndef XQUEMBRA_H
#define XQUEMBRA_H

#include <stdio.h>
#include <stdint.h>

#if defined(QB_BUILDING_LIBRARY)
#  define QB_API __attribute__((visibility("default")))
#else
#  define QB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The solver context: an opaque handle. */
typedef struct QBX_context QBX_context;
typedef QBX_context *QB_context_ptr;

/* Output routine: receives each message (at most 1,024 characters) and the host's pointer. */
typedef int QB_puts(const char *str, void *userParams);
typedef QB_puts QBX_puts;

/* ---- Return codes ---------------------------------------------------------------------- */
/* QB_solve's outcome (also its result): 0 solved; -100 to -103 a feasible point that could not
 * be improved to the optimality tolerances; -200 to -205 infeasible (-203: multistart found no
 * feasible point); -300 unbounded (presolve also finds it in a model without constraints),
 * -301 unbounded or infeasible (found by presolve); -400 to
 * -402 a limit reached at a feasible point, -410 to -412 the same at an infeasible point; -500
 * to -504 a failure of a host routine, the LP solver, an evaluation, memory, or a stop asked
 * by the host; -522 a failure of the linear solver; -523 a failed derivative check, -524 a
 * solve ended after its derivative check (option derivcheck_terminate); the other codes from
 * -505 to -532 refuse input or calls (the model-building and option functions return them too);
 * -600 an internal failure, or a part of the solver that this build lacks. */
#define QB_RC_SOLVED                      0
#define QB_RC_FEAS_DUAL_NOT_MET        (-100)
#define QB_RC_FEAS_STEP_BELOW_XTOL     (-101)
#define QB_RC_FEAS_NO_PROGRESS         (-102)
#define QB_RC_FEAS_OBJ_BELOW_FTOL      (-103)
#define QB_RC_INFEAS_CONVERGED         (-200)
#define QB_RC_INFEAS_STEP_BELOW_XTOL   (-201)
#define QB_RC_INFEAS_NO_PROGRESS       (-202)
#define QB_RC_MS_NO_FEAS_POINT         (-203)
#define QB_RC_INFEAS_CON_BOUNDS        (-204)
#define QB_RC_INFEAS_VAR_BOUNDS        (-205)
#define QB_RC_UNBOUNDED_DETECTED       (-300)
#define QB_RC_UNBOUNDED_OR_INFEASIBLE  (-301)
#define QB_RC_ITER_LIMIT_FEASIBLE      (-400)
#define QB_RC_TIME_LIMIT_FEASIBLE      (-401)
#define QB_RC_EVAL_LIMIT_FEASIBLE      (-402)
#define QB_RC_ITER_LIMIT_INFEASIBLE    (-410)
#define QB_RC_TIME_LIMIT_INFEASIBLE    (-411)
#define QB_RC_EVAL_LIMIT_INFEASIBLE    (-412)
/* Mixed-integer solves (and the MISQP mode of the SQP algorithm): -403/-413 no node left or
 * MISQP completed, -404 the first integer-feasible point, -405/-415 subproblem solve limit,
 * -406/-416 node limit; the first of each pair with an integer-feasible point. */
#define QB_RC_MIP_EXHAUSTED_FEASIBLE   (-403)
#define QB_RC_MIP_FIRST_FEASIBLE       (-404)
#define QB_RC_MIP_SOLVE_LIMIT_FEASIBLE (-405)
#define QB_RC_MIP_NODE_LIMIT_FEASIBLE  (-406)
#define QB_RC_MIP_EXHAUSTED_INFEASIBLE (-413)
#define QB_RC_MIP_SOLVE_LIMIT_INFEASIBLE (-415)
#define QB_RC_MIP_NODE_LIMIT_INFEASIBLE  (-416)
#define QB_RC_CALLBACK_FAILURE         (-500)
#define QB_RC_LP_SOLVER_FAILURE        (-501)
#define QB_RC_EVALUATION_FAILURE       (-502)
#define QB_RC_NO_MEMORY                (-503)
#define QB_RC_STOPPED_BY_USER          (-504)
#define QB_RC_FILE_OPEN_FAILURE        (-505)
#define QB_RC_INVALID_PROBLEM_DATA     (-506)
#define QB_RC_INVALID_CON_DATA         (-507)
#define QB_RC_INVALID_JACOBIAN         (-508)
#define QB_RC_INVALID_HESSIAN          (-509)
#define QB_RC_CON_INDEX_OUT_OF_RANGE   (-510)
#define QB_RC_JAC_INDEX_OUT_OF_RANGE   (-511)
#define QB_RC_HESS_INDEX_OUT_OF_RANGE  (-512)
#define QB_RC_INVALID_CON_BOUND        (-513)
#define QB_RC_INVALID_VAR_BOUND        (-514)
#define QB_RC_CALL_OUT_OF_ORDER        (-515)
#define QB_RC_INVALID_CONTEXT          (-516)
#define QB_RC_NULL_ARGUMENT            (-517)
#define QB_RC_INVALID_PARAM_VALUE      (-521)
#define QB_RC_LINSOLVER_FAILURE        (-522)
#define QB_RC_DERIVCHECK_FAILED        (-523)
#define QB_RC_DERIVCHECK_TERMINATED    (-524)
#define QB_RC_TUNER_TOO_MANY_COMBINATIONS (-525)
#define QB_RC_INVALID_COUNT            (-526)
#define QB_RC_INVALID_VAR_TYPE         (-527)
#define QB_RC_VAR_INDEX_OUT_OF_RANGE   (-528)
#define QB_RC_INVALID_OBJ_DATA         (-529)
#define QB_RC_INVALID_RSD_DATA         (-531)
#define QB_RC_RSD_INDEX_OUT_OF_RANGE   (-532)
#define QB_RC_INTERNAL_FAILURE         (-600)

/* A bound at or beyond this magnitude counts as infinite. */
#define QBX_INFBOUND 1.0e20
/* The largest finite double: the bounds of a new variable or constraint are -/+QB_INFINITY. */
#define QB_INFINITY  1.7976931348623157e308

/* ---- Context lifecycle (deprecated QBX_ interface) ------------------------------------- */
/* QBX_new makes a context for the older interface (no model; QB_ model-building calls on it
 * return -515), writing messages to standard output; QBX_new_puts the same with an output
 * routine and its pointer (kept, passed back with each message). Both return NULL when memory
 * runs out. QBX_free releases the context and everything it holds and sets *ctx to NULL: 0, or
 * -516 for a bad handle; -515 when called from a host routine of a running solve. */
QB_API QBX_context *QBX_new(void);
QB_API QBX_context *QBX_new_puts(QBX_puts *fnPtr, void *userParams);
QB_API int QBX_free(QBX_context **ctx);

/* ---- Options ----------------------------------------------------------------------------- */
/* Option types reported by QBX_get_param_type. */
#define QB_PARAMTYPE_INTEGER 0
#define QB_PARAMTYPE_FLOAT   1
#define QB_PARAMTYPE_STRING  2

/* Deprecated QBX_ forms of the option functions: each behaves as the QB_ function of the same
 * name below (the QB_ functions call them). */
QB_API int QBX_reset_params_to_defaults(QBX_context *ctx);
QB_API int QBX_load_param_file(QBX_context *ctx, const char *filename);
QB_API int QBX_save_param_file(QBX_context *ctx, const char *filename);
QB_API int QBX_load_tuner_file(QBX_context *ctx, const char *filename);
QB_API int QBX_set_int_param(QBX_context *ctx, int param_id, int value);
QB_API int QBX_set_double_param(QBX_context *ctx, int param_id, double value);
/* Returns -1 for a null or empty value, -2 for an identifier that names no string option. */
QB_API int QBX_set_char_param(QBX_context *ctx, int param_id, const char *value);
QB_API int QBX_set_param_by_name(QBX_context *ctx, const char *name, double value);
/* The text setters by name return 1 when the option line is not accepted. */
QB_API int QBX_set_int_param_by_name(QBX_context *ctx, const char *name, int value);
QB_API int QBX_set_double_param_by_name(QBX_context *ctx, const char *name, double value);
QB_API int QBX_set_char_param_by_name(QBX_context *ctx, const char *name, const char *value);
QB_API int QBX_get_int_param(QBX_context *ctx, int param_id, int *value);
QB_API int QBX_get_double_param(QBX_context *ctx, int param_id, double *value);
QB_API int QBX_get_int_param_by_name(QBX_context *ctx, const char *name, int *value);
QB_API int QBX_get_double_param_by_name(QBX_context *ctx, const char *name, double *value);
QB_API int QBX_get_param_name(QBX_context *ctx, int param_id, char *param_name, size_t output_size);
QB_API int QBX_get_param_doc(QBX_context *ctx, int param_id, char *description, size_t output_size);
QB_API int QBX_get_param_type(QBX_context *ctx, int param_id, int *param_type);
QB_API int QBX_get_num_param_values(QBX_context *ctx, int param_id, int *num_param_values);
QB_API int QBX_get_param_value_doc(QBX_context *ctx, int param_id, int value_id,
                                   char *param_value_doc, size_t output_size);
QB_API int QBX_get_param_id(QBX_context *ctx, const char *name, int *param_id);
/* Writes "Quembra <release>" cut to length - 1 characters and a terminator; does nothing when
 * length <= 0 or release is NULL. */
QB_API void QBX_get_release(int length, char *release);

/* Options. Every option has an identifier (QB_PARAM_* below, docs/options.md) and a name. The
 * setters store a value without checking its range; QB_solve checks every option when it
 * starts and replaces an illegal value (a "WARNING:  Detected an illegal value" line names
 * it). Options may be set at any time except while a solve of the context runs (then -515 with
 * a "Cannot call ... while solving." line); the setters return -515 in the error state. A
 * refused option setting does not put the context in the error state.
 *
 * QB_load_param_file reads an option file (lines "name value"; '#' starts a comment; the value
 * of an integer option is its number or its value name in docs/options.md, as in
 * "hessopt bfgs") and sets every option it names: 0; QB_RC_FILE_OPEN_FAILURE (-505) when the file
 * cannot be read (nothing changes); QB_RC_INVALID_PARAM_VALUE (-521) when some line is not
 * accepted (an "ERROR: " line names it; the other lines take effect); -503 when memory runs out.
 * QB_save_param_file writes every option with its current value and its help text as an option
 * file that QB_load_param_file reads back: an integer value above the range its option line
 * takes (stored by a setter, not yet checked by a solve) is written as a comment line. 0, or
 * -505 when the file cannot be opened or written completely.
 * QB_load_tuner_file reads a Tuner option file (options and the values the Tuner is to try):
 * 0, -505 when it cannot be read, -521 when a line is not accepted, -503.
 * QB_reset_params_to_defaults puts every option back to its default: 0 (it does not check the
 * error state). */
QB_API int QB_load_param_file(QBX_context *ctx, const char *filename);
QB_API int QB_save_param_file(QBX_context *ctx, const char *filename);
QB_API int QB_load_tuner_file(QBX_context *ctx, const char *filename);
QB_API int QB_reset_params_to_defaults(QBX_context *ctx);
/* Setters by name (name as in docs/options.md, case ignored; a few options have further
 * names). QB_set_int_param_by_name, QB_set_char_param_by_name: 0 when the option takes the
 * value, 1 when it does not (an unknown name, a value of the wrong kind or a NULL name or
 * value). Both read the value as the option-file line "name value" would: the text setter also
 * sets integer and double options ("hessopt", "bfgs" or "2"), and the integer setter a text
 * option to the number's digits. QB_set_double_param_by_name: 0, or -521 (with a message) when
 * name is NULL or names no double option.
 * QB_set_param_by_name sets an integer option (value truncated toward 0) or a double option by
 * name: 0, 1 when an integer option does not take the value, -521 for a NULL or unknown name,
 * -516 (after a warning) for a retired name. The value is copied; the name is only read. */
QB_API int QB_set_int_param_by_name(QBX_context *ctx, const char *name, int value);
QB_API int QB_set_char_param_by_name(QBX_context *ctx, const char *name, const char *value);
QB_API int QB_set_double_param_by_name(QBX_context *ctx, const char *name, double value);
QB_API int QB_set_param_by_name(QBX_context *ctx, const char *name, double value);
/* Setters by identifier (QB_PARAM_*). QB_set_int_param: 0, or -521 when param_id names no
 * integer option; outlev and outmode are clamped into their ranges. QB_set_char_param copies
 * value: 0; -1 when value is NULL or empty; -2 when param_id names no text option; -503 when
 * memory runs out (the old value stays). Setting tuner_optionsfile (QB_PARAM_TUNER_OPTIONSFILE)
 * loads that Tuner file at once and returns as QB_load_tuner_file; QB_set_char_param does not
 * check the error state. QB_set_double_param: 0, or -516 when param_id names no double
 * option. */
QB_API int QB_set_int_param(QBX_context *ctx, int param_id, int value);
QB_API int QB_set_char_param(QBX_context *ctx, int param_id, const char *value);
QB_API int QB_set_double_param(QBX_context *ctx, int param_id, double value);
/* Getters by name: 0 and *value; *value is set to 0 first. -521 (integer) or -516 (double)
 * for a NULL or unknown name, -516 with a warning for a retired name, -517 for a NULL value.
 * They answer in the error state and during a solve. */
QB_API int QB_get_int_param_by_name(QBX_context *ctx, const char *name, int *value);
QB_API int QB_get_double_param_by_name(QBX_context *ctx, const char *name, double *value);
/* Getters by identifier: 0 and *value; -521 when param_id names no option of that type (with an
 * "Unknown parameter" line), -517 for a NULL value. */
QB_API int QB_get_int_param(QBX_context *ctx, int param_id, int *value);
QB_API int QB_get_double_param(QBX_context *ctx, int param_id, double *value);
/* Queries of the option table, by identifier. Text outputs go into the host's buffer of
 * output_size bytes, text and terminating zero: -521 when the text does not fit, the buffer is
 * NULL, or param_id has no entry in the table (presolve_dbg, linsolver_inexact,
 * linsolver_inexacttol, simplex_maxit, mip_skipfactor, mip_maxsepcons; the entries of
 * pre_redundancylevel and pre_improvecoefficients stand at 3007 and 3008).
 * QB_get_param_name: the option's name. QB_get_param_doc: its help text (lines starting with
 * "# "; -521 for an entry without one). QB_get_param_type: QB_PARAMTYPE_*.
 * QB_get_num_param_values: the number of entries in its value-name list (0 for a double or text
 * option). QB_get_param_value_doc: entry value_id (0-based) of that list (-521 when value_id is
 * out of range); the QB_<OPTION>_<VALUE> constants give the values the entries name, and entries
 * without a constant are placeholders for unused values. QB_get_param_id: the identifier of a
 * name (table names and a few further names, case ignored): -521 for a NULL or unknown name,
 * -516 (after a warning) for a retired name, -517 for a NULL param_id. NULL integer outputs
 * give -517. */
QB_API int QB_get_param_name(QBX_context *ctx, int param_id, char *param_name, size_t output_size);
QB_API int QB_get_param_doc(QBX_context *ctx, int param_id, char *description, size_t output_size);
QB_API int QB_get_param_type(QBX_context *ctx, int param_id, int *param_type);
QB_API int QB_get_num_param_values(QBX_context *ctx, int param_id, int *num_param_values);
QB_API int QB_get_param_value_doc(QBX_context *ctx, int param_id, int value_id,
                                  char *param_value_doc, size_t output_size);
QB_API int QB_get_param_id(QBX_context *ctx, const char *name, int *param_id);

/* ---- Option identifiers and value names (generated: do not edit) -------------------------
 * Identifiers of the options for QB_set_int_param, QB_set_double_param, QB_set_char_param and
 * their getters, and the named values of the integer options. They are written from the
 * option table by the option_docs build target, and a test fails when they differ from it.
 * docs/options.md lists every option with its type, default, legal range and meaning. */
#define QB_PARAM_NEWPOINT                       1001
#define QB_NEWPOINT_NONE                        0
#define QB_NEWPOINT_SAVEONE                     1
#define QB_NEWPOINT_SAVEALL                     2
#define QB_NEWPOINT_USER                        3
#define QB_PARAM_HONORBNDS                      1002
#define QB_HONORBNDS_AUTO                       (-1)
#define QB_HONORBNDS_NO                         0
#define QB_HONORBNDS_ALWAYS                     1
#define QB_HONORBNDS_INITPT                     2
#define QB_PARAM_ALGORITHM                      1003
#define QB_ALGORITHM_AUTO                       0
#define QB_ALGORITHM_DIRECT                     1
#define QB_ALGORITHM_CG                         2
#define QB_ALGORITHM_ACTIVE                     3
#define QB_ALGORITHM_SQP                        4
#define QB_ALGORITHM_MULTI                      5
#define QB_PARAM_BAR_MURULE                     1004
#define QB_BAR_MURULE_AUTO                      0
#define QB_BAR_MURULE_MONOTONE                  1
#define QB_BAR_MURULE_ADAPTIVE                  2
#define QB_BAR_MURULE_PROBING                   3
#define QB_BAR_MURULE_DAMPMPC                   4
#define QB_BAR_MURULE_FULLMPC                   5
#define QB_BAR_MURULE_QUALITY                   6
#define QB_PARAM_BAR_FEASIBLE                   1006
#define QB_BAR_FEASIBLE_NO                      0
#define QB_BAR_FEASIBLE_STAY                    1
#define QB_BAR_FEASIBLE_GET                     2
#define QB_BAR_FEASIBLE_GET_STAY                3
#define QB_PARAM_GRADOPT                        1007
#define QB_GRADOPT_EXACT                        1
#define QB_GRADOPT_FORWARD                      2
#define QB_GRADOPT_CENTRAL                      3
#define QB_GRADOPT_USER_FORWARD                 4
#define QB_GRADOPT_USER_CENTRAL                 5
#define QB_PARAM_HESSOPT                        1008
#define QB_HESSOPT_AUTO                         0
#define QB_HESSOPT_EXACT                        1
#define QB_HESSOPT_BFGS                         2
#define QB_HESSOPT_SR1                          3
#define QB_HESSOPT_PRODUCT_FINDIFF              4
#define QB_HESSOPT_PRODUCT                      5
#define QB_HESSOPT_LBFGS                        6
#define QB_HESSOPT_GAUSS_NEWTON                 7
#define QB_PARAM_BAR_INITPT                     1009
#define QB_BAR_INITPT_AUTO                      0
#define QB_BAR_INITPT_CONVEX                    1
#define QB_BAR_INITPT_NEARBND                   2
#define QB_BAR_INITPT_CENTRAL                   3
#define QB_PARAM_ACT_LPSOLVER                   1012
#define QB_ACT_LPSOLVER_INTERNAL                1
#define QB_ACT_LPSOLVER_CPLEX                   2
#define QB_ACT_LPSOLVER_XPRESS                  3
#define QB_PARAM_CG_MAXIT                       1013
#define QB_PARAM_MAXIT                          1014
#define QB_PARAM_OUTLEV                         1015
#define QB_OUTLEV_NONE                          0
#define QB_OUTLEV_SUMMARY                       1
#define QB_OUTLEV_ITER_10                       2
#define QB_OUTLEV_ITER                          3
#define QB_OUTLEV_ITER_VERBOSE                  4
#define QB_OUTLEV_ITER_X                        5
#define QB_OUTLEV_ALL                           6
#define QB_PARAM_OUTMODE                        1016
#define QB_OUTMODE_SCREEN                       0
#define QB_OUTMODE_FILE                         1
#define QB_OUTMODE_BOTH                         2
#define QB_PARAM_SCALE                          1017
#define QB_SCALE_NO                             0
#define QB_SCALE_USER_INTERNAL                  1
#define QB_SCALE_USER_NONE                      2
#define QB_SCALE_INTERNAL                       3
#define QB_PARAM_SOC                            1019
#define QB_SOC_NO                               0
#define QB_SOC_MAYBE                            1
#define QB_SOC_YES                              2
#define QB_PARAM_DELTA                          1020
#define QB_PARAM_BAR_FEASMODETOL                1021
#define QB_PARAM_FEASTOL                        1022
#define QB_PARAM_FEASTOLABS                     1023
#define QB_PARAM_MAXTIMECPU                     1024
#define QB_PARAM_BAR_INITMU                     1025
#define QB_PARAM_OBJRANGE                       1026
#define QB_PARAM_OPTTOL                         1027
#define QB_PARAM_OPTTOLABS                      1028
#define QB_PARAM_LINSOLVER_PIVOTTOL             1029
#define QB_PARAM_XTOL                           1030
#define QB_PARAM_DEBUG                          1031
#define QB_DEBUG_NONE                           0
#define QB_DEBUG_PROBLEM                        1
#define QB_DEBUG_EXECUTION                      2
#define QB_PARAM_MS_ENABLE                      1033
#define QB_MS_ENABLE_NO                         0
#define QB_MS_ENABLE_YES                        1
#define QB_PARAM_MS_MAXSOLVES                   1034
#define QB_PARAM_MS_MAXBNDRANGE                 1035
#define QB_PARAM_MS_MAXTIME_CPU                 1036
#define QB_PARAM_MS_MAXTIME_REAL                1037
#define QB_PARAM_LMSIZE                         1038
#define QB_PARAM_BAR_MAXCROSSIT                 1039
#define QB_PARAM_MAXTIME_REAL                   1040
#define QB_PARAM_CG_PRECOND                     1041
#define QB_CG_PRECOND_NONE                      0
#define QB_CG_PRECOND_CHOL                      1
#define QB_PARAM_BLASOPTION                     1042
#define QB_BLASOPTION_QUEMBRA                   0
#define QB_BLASOPTION_INTEL                     1
#define QB_BLASOPTION_DYNAMIC                   2
#define QB_PARAM_BAR_MAXREFACTOR                1043
#define QB_PARAM_LINESEARCH_MAXTRIALS           1044
#define QB_PARAM_BLASOPTIONLIB                  1045
#define QB_PARAM_OUTAPPEND                      1046
#define QB_OUTAPPEND_NO                         0
#define QB_OUTAPPEND_YES                        1
#define QB_PARAM_OUTDIR                         1047
#define QB_PARAM_CPLEXLIBNAME                   1048
#define QB_PARAM_BAR_PENALTYRULE                1049
#define QB_BAR_PENALTYRULE_AUTO                 0
#define QB_BAR_PENALTYRULE_SINGLE               1
#define QB_BAR_PENALTYRULE_FLEX                 2
#define QB_PARAM_BAR_PENALTYCONS                1050
#define QB_BAR_PENALTYCONS_AUTO                 (-1)
#define QB_BAR_PENALTYCONS_NONE                 0
#define QB_BAR_PENALTYCONS_ALL                  2
#define QB_BAR_PENALTYCONS_EQUALITIES           3
#define QB_PARAM_MS_NUM_TO_SAVE                 1051
#define QB_PARAM_MS_SAVETOL                     1052
#define QB_PARAM_PRESOLVE_DBG                   1053
#define QB_PARAM_MS_TERMINATE                   1054
#define QB_MS_TERMINATE_MAXSOLVES               0
#define QB_MS_TERMINATE_OPTIMAL                 1
#define QB_MS_TERMINATE_FEASIBLE                2
#define QB_MS_TERMINATE_ANY                     3
#define QB_PARAM_MS_STARTPTRANGE                1055
#define QB_PARAM_INFEASTOL                      1056
#define QB_PARAM_LINSOLVER                      1057
#define QB_LINSOLVER_AUTO                       0
#define QB_LINSOLVER_INTERNAL                   1
#define QB_LINSOLVER_HYBRID                     2
#define QB_LINSOLVER_QR                         3
#define QB_LINSOLVER_MA27                       4
#define QB_LINSOLVER_MA57                       5
#define QB_LINSOLVER_MKLPARDISO                 6
#define QB_LINSOLVER_MA97                       7
#define QB_PARAM_BAR_DIRECTINTERVAL             1058
#define QB_PARAM_PRESOLVE                       1059
#define QB_PRESOLVE_NO                          0
#define QB_PRESOLVE_YES                         1
#define QB_PARAM_PRESOLVE_TOL                   1060
#define QB_PARAM_BAR_SWITCHRULE                 1061
#define QB_BAR_SWITCHRULE_AUTO                  (-1)
#define QB_BAR_SWITCHRULE_NEVER                 0
#define QB_BAR_SWITCHRULE_MODERATE              2
#define QB_BAR_SWITCHRULE_AGGRESSIVE            3
#define QB_PARAM_HESSIAN_NO_F                   1062
#define QB_HESSIAN_NO_F_FORBID                  0
#define QB_HESSIAN_NO_F_ALLOW                   1
#define QB_PARAM_MA_TERMINATE                   1063
#define QB_MA_TERMINATE_ALL                     0
#define QB_MA_TERMINATE_OPTIMAL                 1
#define QB_MA_TERMINATE_FEASIBLE                2
#define QB_MA_TERMINATE_ANY                     3
#define QB_PARAM_MA_MAXTIME_CPU                 1064
#define QB_PARAM_MA_MAXTIME_REAL                1065
#define QB_PARAM_MS_SEED                        1066
#define QB_PARAM_MA_OUTSUB                      1067
#define QB_PARAM_MS_OUTSUB                      1068
#define QB_PARAM_XPRESSLIBNAME                  1069
#define QB_PARAM_TUNER                          1070
#define QB_TUNER_OFF                            0
#define QB_TUNER_ON                             1
#define QB_PARAM_TUNER_OPTIONSFILE              1071
#define QB_PARAM_TUNER_MAXTIME_CPU              1072
#define QB_PARAM_TUNER_MAXTIME_REAL             1073
#define QB_PARAM_TUNER_OUTSUB                   1074
#define QB_PARAM_TUNER_TERMINATE                1075
#define QB_TUNER_TERMINATE_ALL                  0
#define QB_TUNER_TERMINATE_OPTIMAL              1
#define QB_TUNER_TERMINATE_FEASIBLE             2
#define QB_TUNER_TERMINATE_ANY                  3
#define QB_PARAM_LINSOLVER_OOC                  1076
#define QB_LINSOLVER_OOC_NO                     0
#define QB_LINSOLVER_OOC_MAYBE                  1
#define QB_LINSOLVER_OOC_YES                    2
#define QB_PARAM_BAR_RELAXCONS                  1077
#define QB_BAR_RELAXCONS_NONE                   0
#define QB_BAR_RELAXCONS_EQS                    1
#define QB_BAR_RELAXCONS_INEQS                  2
#define QB_BAR_RELAXCONS_ALL                    3
#define QB_PARAM_MS_DETERMINISTIC               1078
#define QB_MS_DETERMINISTIC_NO                  0
#define QB_MS_DETERMINISTIC_YES                 1
#define QB_PARAM_BAR_REFINEMENT                 1079
#define QB_BAR_REFINEMENT_NO                    0
#define QB_BAR_REFINEMENT_YES                   1
#define QB_PARAM_DERIVCHECK                     1080
#define QB_DERIVCHECK_NONE                      0
#define QB_DERIVCHECK_FIRST                     1
#define QB_DERIVCHECK_SECOND                    2
#define QB_DERIVCHECK_ALL                       3
#define QB_PARAM_DERIVCHECK_TYPE                1081
#define QB_DERIVCHECK_TYPE_FORWARD              1
#define QB_DERIVCHECK_TYPE_CENTRAL              2
#define QB_PARAM_DERIVCHECK_TOL                 1082
#define QB_PARAM_LINSOLVER_INEXACT              1083
#define QB_PARAM_LINSOLVER_INEXACTTOL           1084
#define QB_PARAM_MAXFEVALS                      1085
#define QB_PARAM_FSTOPVAL                       1086
#define QB_PARAM_DATACHECK                      1087
#define QB_DATACHECK_NO                         0
#define QB_DATACHECK_YES                        1
#define QB_PARAM_DERIVCHECK_TERMINATE           1088
#define QB_DERIVCHECK_TERMINATE_ERROR           1
#define QB_PARAM_BAR_WATCHDOG                   1089
#define QB_BAR_WATCHDOG_NO                      0
#define QB_BAR_WATCHDOG_YES                     1
#define QB_PARAM_FTOL                           1090
#define QB_PARAM_FTOL_ITERS                     1091
#define QB_PARAM_ACT_QPALG                      1092
#define QB_ACT_QPALG_AUTO                       0
#define QB_ACT_QPALG_DIRECT                     1
#define QB_ACT_QPALG_CG                         2
#define QB_ACT_QPALG_ACTIVE                     3
#define QB_ACT_QPALG_MULTI                      5
#define QB_PARAM_BAR_INITPI_MPEC                1093
#define QB_PARAM_XTOL_ITERS                     1094
#define QB_PARAM_LINESEARCH                     1095
#define QB_LINESEARCH_AUTO                      0
#define QB_LINESEARCH_BACKTRACK                 1
#define QB_LINESEARCH_INTERPOLATE               2
#define QB_LINESEARCH_WEAKWOLFE                 3
#define QB_PARAM_OUT_CSVINFO                    1096
#define QB_OUT_CSVINFO_NO                       0
#define QB_OUT_CSVINFO_YES                      1
#define QB_PARAM_INITPENALTY                    1097
#define QB_PARAM_ACT_LPFEASTOL                  1098
#define QB_PARAM_CG_STOPTOL                     1099
#define QB_PARAM_RESTARTS                       1100
#define QB_PARAM_RESTARTS_MAXIT                 1101
#define QB_PARAM_BAR_SLACKBOUNDPUSH             1102
#define QB_PARAM_CG_PMEM                        1103
#define QB_PARAM_BAR_SWITCHOBJ                  1104
#define QB_BAR_SWITCHOBJ_NONE                   0
#define QB_BAR_SWITCHOBJ_SCALARPROX             1
#define QB_BAR_SWITCHOBJ_DIAGPROX               2
#define QB_PARAM_OUTNAME                        1105
#define QB_PARAM_OUT_CSVNAME                    1106
#define QB_PARAM_ACT_PARAMETRIC                 1107
#define QB_ACT_PARAMETRIC_NO                    0
#define QB_ACT_PARAMETRIC_MAYBE                 1
#define QB_ACT_PARAMETRIC_YES                   2
#define QB_PARAM_ACT_LPDUMPMPS                  1108
#define QB_ACT_LPDUMPMPS_NO                     0
#define QB_ACT_LPDUMPMPS_YES                    1
#define QB_PARAM_ACT_LPALG                      1109
#define QB_ACT_LPALG_DEFAULT                    0
#define QB_ACT_LPALG_PRIMAL                     1
#define QB_ACT_LPALG_DUAL                       2
#define QB_ACT_LPALG_BARRIER                    3
#define QB_PARAM_ACT_LPPRESOLVE                 1110
#define QB_ACT_LPPRESOLVE_OFF                   0
#define QB_ACT_LPPRESOLVE_ON                    1
#define QB_PARAM_ACT_LPPENALTY                  1111
#define QB_ACT_LPPENALTY_AUTO                   0
#define QB_ACT_LPPENALTY_ALL                    1
#define QB_ACT_LPPENALTY_NONLINEAR              2
#define QB_ACT_LPPENALTY_DYNAMIC                3
#define QB_PARAM_BNDRANGE                       1112
#define QB_PARAM_BAR_CONIC_ENABLE               1113
#define QB_BAR_CONIC_ENABLE_AUTO                (-1)
#define QB_BAR_CONIC_ENABLE_NONE                0
#define QB_BAR_CONIC_ENABLE_SOC                 1
#define QB_PARAM_CONVEX                         1114
#define QB_CONVEX_AUTO                          (-1)
#define QB_CONVEX_NO                            0
#define QB_CONVEX_YES                           1
#define QB_PARAM_OUT_HINTS                      1115
#define QB_OUT_HINTS_NO                         0
#define QB_OUT_HINTS_YES                        1
#define QB_PARAM_EVAL_FCGA                      1116
#define QB_EVAL_FCGA_NO                         0
#define QB_EVAL_FCGA_YES                        1
#define QB_PARAM_BAR_MAXCORRECTORS              1117
#define QB_PARAM_STRAT_WARM_START               1118
#define QB_STRAT_WARM_START_NO                  0
#define QB_STRAT_WARM_START_YES                 1
#define QB_PARAM_FINDIFF_TERMINATE              1119
#define QB_FINDIFF_TERMINATE_NONE               0
#define QB_FINDIFF_TERMINATE_ERREST             1
#define QB_PARAM_CPUPLATFORM                    1120
#define QB_CPUPLATFORM_AUTO                     (-1)
#define QB_CPUPLATFORM_COMPATIBLE               1
#define QB_CPUPLATFORM_SSE2                     2
#define QB_CPUPLATFORM_AVX                      3
#define QB_CPUPLATFORM_AVX2                     4
#define QB_CPUPLATFORM_AVX512                   5
#define QB_PARAM_PRESOLVE_PASSES                1121
#define QB_PARAM_PRESOLVE_LEVEL                 1122
#define QB_PRESOLVE_LEVEL_AUTO                  (-1)
#define QB_PRESOLVE_LEVEL_LEVEL1                1
#define QB_PRESOLVE_LEVEL_LEVEL2                2
#define QB_PARAM_FINDIFF_RELSTEPSIZE            1123
#define QB_PARAM_INFEASTOL_ITERS                1124
#define QB_PARAM_PRESOLVEOP_TIGHTEN             1125
#define QB_PRESOLVEOP_TIGHTEN_AUTO              (-1)
#define QB_PRESOLVEOP_TIGHTEN_NONE              0
#define QB_PRESOLVEOP_TIGHTEN_VARBND            1
#define QB_PARAM_BAR_LINSYS                     1126
#define QB_BAR_LINSYS_AUTO                      (-1)
#define QB_BAR_LINSYS_FULL                      0
#define QB_BAR_LINSYS_SLACKS                    1
#define QB_BAR_LINSYS_BOUNDS                    2
#define QB_BAR_LINSYS_INEQS                     3
#define QB_PARAM_PRESOLVE_INITPT                1127
#define QB_PRESOLVE_INITPT_AUTO                 (-1)
#define QB_PRESOLVE_INITPT_NOSHIFT              0
#define QB_PRESOLVE_INITPT_LINSHIFT             1
#define QB_PRESOLVE_INITPT_ANYSHIFT             2
#define QB_PARAM_ACT_QPPENALTY                  1128
#define QB_ACT_QPPENALTY_AUTO                   (-1)
#define QB_ACT_QPPENALTY_NONE                   0
#define QB_ACT_QPPENALTY_ALL                    1
#define QB_PARAM_BAR_LINSYS_STORAGE             1129
#define QB_BAR_LINSYS_STORAGE_AUTO              (-1)
#define QB_BAR_LINSYS_STORAGE_LOWMEM            1
#define QB_BAR_LINSYS_STORAGE_NORMAL            2
#define QB_PARAM_LINSOLVER_MAXITREF             1130
#define QB_PARAM_BFGS_SCALING                   1131
#define QB_BFGS_SCALING_DYNAMIC                 0
#define QB_BFGS_SCALING_INVHESS                 1
#define QB_BFGS_SCALING_HESS                    2
#define QB_PARAM_MIP_METHOD                     2001
#define QB_MIP_METHOD_AUTO                      0
#define QB_PARAM_MIP_BRANCHRULE                 2002
#define QB_MIP_BRANCHRULE_AUTO                  0
#define QB_MIP_BRANCHRULE_MOST_FRAC             1
#define QB_MIP_BRANCHRULE_PSEUDOCOST            2
#define QB_MIP_BRANCHRULE_STRONG                3
#define QB_PARAM_MIP_SELECTRULE                 2003
#define QB_MIP_SELECTRULE_AUTO                  0
#define QB_MIP_SELECTRULE_DEPTH_FIRST           1
#define QB_MIP_SELECTRULE_BEST_BOUND            2
#define QB_MIP_SELECTRULE_COMBO_1               3
#define QB_PARAM_MIP_INTEGRAL_GAP_ABS           2004
#define QB_PARAM_MIP_INTEGRAL_GAP_REL           2005
#define QB_PARAM_MIP_MAXTIMECPU                 2006
#define QB_PARAM_MIP_MAXTIMEREAL                2007
#define QB_PARAM_MIP_MAXSOLVES                  2008
#define QB_PARAM_MIP_INTEGER_TOL                2009
#define QB_PARAM_MIP_OUTLEVEL                   2010
#define QB_MIP_OUTLEVEL_NONE                    0
#define QB_MIP_OUTLEVEL_ITERS                   1
#define QB_MIP_OUTLEVEL_ITERSTIME               2
#define QB_MIP_OUTLEVEL_ROOT                    3
#define QB_PARAM_MIP_OUTINTERVAL                2011
#define QB_PARAM_MIP_OUTSUB                     2012
#define QB_PARAM_MIP_DEBUG                      2013
#define QB_MIP_DEBUG_NONE                       0
#define QB_MIP_DEBUG_ALL                        1
#define QB_PARAM_MIP_IMPLICATIONS               2014
#define QB_MIP_IMPLICATIONS_NO                  0
#define QB_MIP_IMPLICATIONS_YES                 1
#define QB_PARAM_MIP_GUB_BRANCH                 2015
#define QB_MIP_GUB_BRANCH_NO                    0
#define QB_MIP_GUB_BRANCH_YES                   1
#define QB_PARAM_MIP_KNAPSACK                   2016
#define QB_MIP_KNAPSACK_NONE                    0
#define QB_MIP_KNAPSACK_INEQS                   1
#define QB_MIP_KNAPSACK_LIFTED                  2
#define QB_MIP_KNAPSACK_ALL                     3
#define QB_PARAM_MIP_ROUNDING                   2017
#define QB_MIP_ROUNDING_AUTO                    (-1)
#define QB_MIP_ROUNDING_NONE                    0
#define QB_MIP_ROUNDING_HEUR_ONLY               2
#define QB_MIP_ROUNDING_NLP_SOMETIMES           3
#define QB_MIP_ROUNDING_NLP_ALWAYS              4
#define QB_PARAM_MIP_ROOTALG                    2018
#define QB_MIP_ROOTALG_AUTO                     0
#define QB_MIP_ROOTALG_DIRECT                   1
#define QB_MIP_ROOTALG_CG                       2
#define QB_MIP_ROOTALG_ACTIVE                   3
#define QB_MIP_ROOTALG_SQP                      4
#define QB_MIP_ROOTALG_MULTI                    5
#define QB_PARAM_MIP_LPALG                      2019
#define QB_MIP_LPALG_AUTO                       0
#define QB_MIP_LPALG_DIRECT                     1
#define QB_MIP_LPALG_CG                         2
#define QB_MIP_LPALG_ACTIVE                     3
#define QB_MIP_LPALG_SQP                        4
#define QB_MIP_LPALG_MULTI                      5
#define QB_PARAM_MIP_TERMINATE                  2020
#define QB_MIP_TERMINATE_OPTIMAL                0
#define QB_MIP_TERMINATE_FEASIBLE               1
#define QB_PARAM_MIP_MAXNODES                   2021
#define QB_PARAM_MIP_HEURISTIC                  2022
#define QB_MIP_HEURISTIC_AUTO                   (-1)
#define QB_MIP_HEURISTIC_NONE                   0
#define QB_MIP_HEURISTIC_FEASPUMP               2
#define QB_MIP_HEURISTIC_MPEC                   3
#define QB_PARAM_MIP_HEURISTIC_MAXIT            2023
#define QB_PARAM_MIP_PSEUDOINIT                 2026
#define QB_MIP_PSEUDOINIT_AUTO                  0
#define QB_MIP_PSEUDOINIT_AVE                   1
#define QB_MIP_PSEUDOINIT_STRONG                2
#define QB_PARAM_MIP_STRONG_MAXIT               2027
#define QB_PARAM_MIP_STRONG_CANDLIM             2028
#define QB_PARAM_MIP_STRONG_LEVEL               2029
#define QB_PARAM_MIP_INTVAR_STRATEGY            2030
#define QB_MIP_INTVAR_STRATEGY_NONE             0
#define QB_MIP_INTVAR_STRATEGY_RELAX            1
#define QB_MIP_INTVAR_STRATEGY_MPEC             2
#define QB_PARAM_MIP_RELAXABLE                  2031
#define QB_MIP_RELAXABLE_NONE                   0
#define QB_MIP_RELAXABLE_ALL                    1
#define QB_PARAM_MIP_NODEALG                    2032
#define QB_MIP_NODEALG_AUTO                     0
#define QB_MIP_NODEALG_DIRECT                   1
#define QB_MIP_NODEALG_CG                       2
#define QB_MIP_NODEALG_ACTIVE                   3
#define QB_MIP_NODEALG_SQP                      4
#define QB_MIP_NODEALG_MULTI                    5
#define QB_PARAM_MIP_HEURISTIC_TERMINATE        2033
#define QB_MIP_HEURISTIC_TERMINATE_FEASIBLE     1
#define QB_PARAM_MIP_SELECTDIR                  2034
#define QB_MIP_SELECTDIR_DOWN                   0
#define QB_MIP_SELECTDIR_UP                     1
#define QB_PARAM_MIP_CUTFACTOR                  2035
#define QB_PARAM_MIP_ZEROHALF                   2036
#define QB_MIP_ZEROHALF_NONE                    0
#define QB_MIP_ZEROHALF_ROOT                    1
#define QB_MIP_ZEROHALF_TREE                    2
#define QB_MIP_ZEROHALF_ALL                     3
#define QB_PARAM_MIP_MIR                        2037
#define QB_MIP_MIR_AUTO                         (-1)
#define QB_MIP_MIR_NONE                         0
#define QB_MIP_MIR_TREE                         1
#define QB_PARAM_MIP_CLIQUE                     2038
#define QB_MIP_CLIQUE_NONE                      0
#define QB_MIP_CLIQUE_ROOT                      1
#define QB_MIP_CLIQUE_TREE                      2
#define QB_MIP_CLIQUE_ALL                       3
#define QB_PARAM_MIP_HEURISTIC_STRATEGY         2039
#define QB_MIP_HEURISTIC_STRATEGY_AUTO          (-1)
#define QB_MIP_HEURISTIC_STRATEGY_NONE          0
#define QB_MIP_HEURISTIC_STRATEGY_BASIC         1
#define QB_MIP_HEURISTIC_STRATEGY_ADVANCED      2
#define QB_MIP_HEURISTIC_STRATEGY_EXTENSIVE     3
#define QB_PARAM_MIP_HEURISTIC_FEASPUMP         2040
#define QB_MIP_HEURISTIC_FEASPUMP_AUTO          (-1)
#define QB_MIP_HEURISTIC_FEASPUMP_OFF           0
#define QB_MIP_HEURISTIC_FEASPUMP_ON            1
#define QB_PARAM_MIP_HEURISTIC_MPEC             2041
#define QB_MIP_HEURISTIC_MPEC_AUTO              (-1)
#define QB_MIP_HEURISTIC_MPEC_OFF               0
#define QB_MIP_HEURISTIC_MPEC_ON                1
#define QB_PARAM_MIP_HEURISTIC_DIVING           2042
#define QB_MIP_HEURISTIC_DIVING_AUTO            (-1)
#define QB_MIP_HEURISTIC_DIVING_OFF             0
#define QB_MIP_HEURISTIC_DIVING_ON              1
#define QB_PARAM_MIP_CUTTING_PLANE              2043
#define QB_MIP_CUTTING_PLANE_NONE               0
#define QB_MIP_CUTTING_PLANE_ROOT               1
#define QB_MIP_CUTTING_PLANE_ALL                2
#define QB_PARAM_PAR_NUMTHREADS                 3001
#define QB_PARAM_PAR_CONCURRENT_EVALS           3002
#define QB_PAR_CONCURRENT_EVALS_NO              0
#define QB_PAR_CONCURRENT_EVALS_YES             1
#define QB_PARAM_PAR_BLASNUMTHREADS             3003
#define QB_PARAM_PAR_LSNUMTHREADS               3004
#define QB_PARAM_PAR_MSNUMTHREADS               3005
#define QB_PARAM_PAR_CONICNUMTHREADS            3006
#define QB_PARAM_PRE_REDUNDANCYLEVEL            4006
#define QB_PRE_REDUNDANCYLEVEL_NONE             0
#define QB_PRE_REDUNDANCYLEVEL_SOFT             1
#define QB_PRE_REDUNDANCYLEVEL_MEDIUM           2
#define QB_PRE_REDUNDANCYLEVEL_AGGRESSIVE       3
#define QB_PARAM_PRE_IMPROVECOEFFICIENTS        4007
#define QB_PRE_IMPROVECOEFFICIENTS_OFF          0
#define QB_PRE_IMPROVECOEFFICIENTS_ON           1
#define QB_PARAM_SIMPLEX_MAXIT                  4001
#define QB_PARAM_MIP_SKIPFACTOR                 4004
#define QB_PARAM_MIP_MAXSEPCONS                 4005
/* ---- end of option identifiers and value names */

/* ---- Model building (QB_ interface) -------------------------------------------------------- */

/* Variable types and complementarity pair types. The per-variable honour-bounds values are
 * QB_HONORBNDS_NO, QB_HONORBNDS_ALWAYS and QB_HONORBNDS_INITPT of the option constants above. */
#define QBX_VARTYPE_CONTINUOUS 0
#define QBX_VARTYPE_INTEGER    1
#define QBX_VARTYPE_BINARY     2
#define QB_VARTYPE_CONTINUOUS  QBX_VARTYPE_CONTINUOUS
#define QB_VARTYPE_INTEGER     QBX_VARTYPE_INTEGER
#define QB_VARTYPE_BINARY      QBX_VARTYPE_BINARY
#define QB_CCTYPE_VAR          0

/* Context in model mode: QB_new() makes it, QB_free() releases it and nulls the handle. */
/* QB_new stores a new context, empty and with every option at its default, in *kc: 0;
 * -517 when kc is NULL; -503 when memory runs out (*kc is then NULL). */
QB_API int QB_new(QBX_context **kc);
/* QB_free releases the context (model, options, results, copies of host data) and sets *kc to
 * NULL: 0; -516 when kc is NULL (with a warning) or *kc is not a context (silent for NULL);
 * -515 when called from a host routine of a solve running on it. Allowed in every state. */
QB_API int QB_free(QBX_context **kc);

/* Variables. Every family has an _all form (values of all n variables), a plural form
 * (count, index list, values) and a singular form (index, value). */
/* QB_add_vars adds nV variables (continuous, bounds -/+QB_INFINITY, no start value) and, when
 * indexVars is not NULL, writes their nV indices into it; QB_add_var adds one and writes its
 * index when indexVar is not NULL. Allowed before and after a solve. nV < 0: -526; nV 0 does
 * nothing. -503 when memory runs out (the model keeps its old variables). */
QB_API int QB_add_vars(QBX_context *kc, int nV, int *indexVars);
QB_API int QB_add_var(QBX_context *kc, int *indexVar);
/* Stores n in *nV: 0, or -517 for a NULL nV. Also in the error state. */
QB_API int QB_get_number_vars(const QBX_context *kc, int *nV);

/* Per-variable setters (allowed before and after a solve unless said otherwise; each needs
 * variables, else -515). A later call for the same variable replaces the earlier value.
 * lobnds, upbnds: lower and upper bounds (-514 for NaN or +-inf, see "Infinite bounds" above);
 *   fxbnds sets both bounds to the value (a fixed variable).
 * types: QB_VARTYPE_CONTINUOUS, _INTEGER or _BINARY (-527 otherwise); a binary variable gets the
 *   bounds [0, 1]. A model with an integer or binary variable goes to the mixed-integer solver.
 * properties: 1 marks a variable that enters the model only linearly, 0 makes no claim; another
 *   value is stored as 0 after an "ERROR: " line, and the call still returns 0. Before the
 *   first solve only.
 * feastols: the variable's own bound feasibility tolerance; 0 or less: the global tolerances.
 * honorbnds: whether iterates keep the variable's bounds: QB_HONORBNDS_NO, _ALWAYS or _INITPT
 *   (start point only); another value is stored as QB_HONORBNDS_NO after an "ERROR: " line, and
 *   the call still returns 0. Until a value is given every variable follows option honorbnds;
 *   once one is, variables without a value count as QB_HONORBNDS_NO.
 * dual_init_values: start values of the bound multipliers (lambda[m + j]).
 * primal_init_values: the start point; variables without one get a start value from the solver.
 *   Given after a solve, both are the next solve's start values, and until that solve the
 *   solution getters still report the last solve's solution and multipliers.
 *   In both, a NaN or infinite value is skipped with a warning.
 * names: copied; a NULL string leaves that variable's name as it was.
 * scalings: scale factor (> 0; 0 or less takes 1.0 after a warning) and centre of each variable,
 *   used when option scale allows; either array may be NULL (that part unchanged), not both
 *   (-517). */
QB_API int QB_set_var_lobnds_all(QBX_context *kc, const double *values);
QB_API int QB_set_var_lobnds(QBX_context *kc, int nV, const int *indexVars, const double *values);
QB_API int QB_set_var_lobnd(QBX_context *kc, int indexVar, double value);
QB_API int QB_set_var_upbnds_all(QBX_context *kc, const double *values);
QB_API int QB_set_var_upbnds(QBX_context *kc, int nV, const int *indexVars, const double *values);
QB_API int QB_set_var_upbnd(QBX_context *kc, int indexVar, double value);
QB_API int QB_set_var_fxbnds_all(QBX_context *kc, const double *values);
QB_API int QB_set_var_fxbnds(QBX_context *kc, int nV, const int *indexVars, const double *values);
QB_API int QB_set_var_fxbnd(QBX_context *kc, int indexVar, double value);
QB_API int QB_set_var_types_all(QBX_context *kc, const int *values);
QB_API int QB_set_var_types(QBX_context *kc, int nV, const int *indexVars, const int *values);
QB_API int QB_set_var_type(QBX_context *kc, int indexVar, int value);
QB_API int QB_set_var_properties_all(QBX_context *kc, const int *values);
QB_API int QB_set_var_properties(QBX_context *kc, int nV, const int *indexVars, const int *values);
QB_API int QB_set_var_property(QBX_context *kc, int indexVar, int value);
QB_API int QB_set_var_feastols_all(QBX_context *kc, const double *values);
QB_API int QB_set_var_feastols(QBX_context *kc, int nV, const int *indexVars, const double *values);
QB_API int QB_set_var_feastol(QBX_context *kc, int indexVar, double value);
QB_API int QB_set_var_honorbnds_all(QBX_context *kc, const int *values);
QB_API int QB_set_var_honorbnds(QBX_context *kc, int nV, const int *indexVars, const int *values);
QB_API int QB_set_var_honorbnd(QBX_context *kc, int indexVar, int value);
QB_API int QB_set_var_dual_init_values_all(QBX_context *kc, const double *values);
QB_API int QB_set_var_dual_init_values(QBX_context *kc, int nV, const int *indexVars, const double *values);
QB_API int QB_set_var_dual_init_value(QBX_context *kc, int indexVar, double value);
QB_API int QB_set_var_primal_init_values_all(QBX_context *kc, const double *values);
QB_API int QB_set_var_primal_init_values(QBX_context *kc, int nV, const int *indexVars, const double *values);
QB_API int QB_set_var_primal_init_value(QBX_context *kc, int indexVar, double value);
QB_API int QB_set_var_names_all(QBX_context *kc, const char *const *xNames);
QB_API int QB_set_var_names(QBX_context *kc, int nV, const int *indexVars, const char *const *xNames);
QB_API int QB_set_var_name(QBX_context *kc, int indexVar, const char *xName);
QB_API int QB_set_var_scalings_all(QBX_context *kc, const double *xScaleFactors, const double *xScaleCenters);
QB_API int QB_set_var_scalings(QBX_context *kc, int nV, const int *indexVars, const double *xScaleFactors,
                               const double *xScaleCenters);
QB_API int QB_set_var_scaling(QBX_context *kc, int indexVar, double xScaleFactor, double xScaleCenter);

/* Per-variable getters: the outputs hold n values (_all), count values (plural) or one. fxbnds
 * gives the lower bound. -515 before any variable exists and in the error state. They take no
 * lock and never put the context in the error state. */
QB_API int QB_get_var_lobnds_all(QBX_context *kc, double *bounds);
QB_API int QB_get_var_lobnds(QBX_context *kc, int nV, const int *indexVars, double *bounds);
QB_API int QB_get_var_lobnd(QBX_context *kc, int indexVar, double *bound);
QB_API int QB_get_var_upbnds_all(QBX_context *kc, double *bounds);
QB_API int QB_get_var_upbnds(QBX_context *kc, int nV, const int *indexVars, double *bounds);
QB_API int QB_get_var_upbnd(QBX_context *kc, int indexVar, double *bound);
QB_API int QB_get_var_fxbnds_all(QBX_context *kc, double *bounds);
QB_API int QB_get_var_fxbnds(QBX_context *kc, int nV, const int *indexVars, double *bounds);
QB_API int QB_get_var_fxbnd(QBX_context *kc, int indexVar, double *bound);
QB_API int QB_get_var_types_all(QBX_context *kc, int *xTypes);
QB_API int QB_get_var_types(QBX_context *kc, int nV, const int *indexVars, int *xTypes);
QB_API int QB_get_var_type(QBX_context *kc, int indexVar, int *xType);
/* Each buffer holds `size` bytes (name and terminating zero). Variables without a name give ""; a
 * NULL buffer in the array is skipped; when no name was ever set nothing is written. A name
 * that does not fit: -526 (earlier buffers are written). */
QB_API int QB_get_var_names_all(QBX_context *kc, int size, char *const *xNames);
QB_API int QB_get_var_names(QBX_context *kc, int nV, const int *indexVars, int size, char *const *xNames);
QB_API int QB_get_var_name(QBX_context *kc, int indexVar, int size, char *xName);

/* MIP branching priorities and integer-variable strategies (any time; need variables).
 * Priorities: a positive value is kept for an integer or binary variable, anything else is
 * stored as 0 (no priority). Strategies of integer variables: 0 no special treatment, 1 relax
 * the integrality, 2 treat it as complementarity (MPEC) constraints; variables without one follow
 * option mip_intvar_strategy. A strategy given for a continuous variable is skipped with a
 * warning. */
QB_API int QB_set_mip_branching_priorities_all(QBX_context *kc, const int *xPriorities);
QB_API int QB_set_mip_branching_priorities(QBX_context *kc, int nV, const int *indexVars, const int *xPriorities);
QB_API int QB_set_mip_branching_priority(QBX_context *kc, int indexVar, int xPriority);
QB_API int QB_set_mip_intvar_strategies_all(QBX_context *kc, const int *xStrategies);
QB_API int QB_set_mip_intvar_strategies(QBX_context *kc, int nV, const int *indexVars, const int *xStrategies);
QB_API int QB_set_mip_intvar_strategy(QBX_context *kc, int indexVar, int xStrategy);

/* Constraints. */
/* QB_add_cons adds nC constraints cL <= c(x) <= cU with bounds -/+QB_INFINITY and no terms yet,
 * writing their indices into indexCons when it is not NULL; QB_add_con adds one. Allowed
 * before and after a solve. nC < 0: -526. The body c(x) is the sum of the constraint's
 * constant, linear, quadratic and L2-norm terms and of what evaluation callbacks return for it. */
QB_API int QB_add_cons(QBX_context *kc, int nC, int *indexCons);
QB_API int QB_add_con(QBX_context *kc, int *indexCon);
/* Stores m in *nC: 0, or -517 for a NULL nC. Also in the error state. */
QB_API int QB_get_number_cons(const QBX_context *kc, int *nC);

/* Per-constraint setters (need constraints, else -515; allowed before and after a solve unless
 * said otherwise).
 * lobnds, upbnds: bounds (-513 for NaN or +-inf); eqbnds sets both (an equality).
 * properties: bit 1 convex, bit 2 concave (bit 1 wins); values 0 to 127, else -507. Before the
 *   first solve only.
 * feastols: the constraint's own feasibility tolerance; 0 or less: the global tolerances.
 * scalings: scale factor (> 0; 0 or less takes 1.0 after a warning), used when option scale
 *   allows.
 * dual_init_values: start values of the constraint multipliers (lambda[i]); NaN or infinite
 *   values are skipped with a warning. Given after a solve, they are the next solve's start
 *   values, and until that solve the getters still report the last solve's multipliers.
 * add_con_constants: adds the values to the constants of the bodies (entries for the same
 *   constraint add up; NaN or infinite: -507). Before the first solve at once; after a solve
 *   they take effect at the next QB_solve.
 * chg_con_constants (only after a solve): replaces the constants at the next QB_solve.
 * names: copied; a NULL string leaves that name as it was.
 * del_con_constants (only after a solve): removes the constants at the next QB_solve. */
QB_API int QB_set_con_lobnds_all(QBX_context *kc, const double *values);
QB_API int QB_set_con_lobnds(QBX_context *kc, int nC, const int *indexCons, const double *values);
QB_API int QB_set_con_lobnd(QBX_context *kc, int indexCon, double value);
QB_API int QB_set_con_upbnds_all(QBX_context *kc, const double *values);
QB_API int QB_set_con_upbnds(QBX_context *kc, int nC, const int *indexCons, const double *values);
QB_API int QB_set_con_upbnd(QBX_context *kc, int indexCon, double value);
QB_API int QB_set_con_eqbnds_all(QBX_context *kc, const double *values);
QB_API int QB_set_con_eqbnds(QBX_context *kc, int nC, const int *indexCons, const double *values);
QB_API int QB_set_con_eqbnd(QBX_context *kc, int indexCon, double value);
QB_API int QB_set_con_properties_all(QBX_context *kc, const int *values);
QB_API int QB_set_con_properties(QBX_context *kc, int nC, const int *indexCons, const int *values);
QB_API int QB_set_con_property(QBX_context *kc, int indexCon, int value);
QB_API int QB_set_con_feastols_all(QBX_context *kc, const double *values);
QB_API int QB_set_con_feastols(QBX_context *kc, int nC, const int *indexCons, const double *values);
QB_API int QB_set_con_feastol(QBX_context *kc, int indexCon, double value);
QB_API int QB_set_con_scalings_all(QBX_context *kc, const double *values);
QB_API int QB_set_con_scalings(QBX_context *kc, int nC, const int *indexCons, const double *values);
QB_API int QB_set_con_scaling(QBX_context *kc, int indexCon, double value);
QB_API int QB_set_con_dual_init_values_all(QBX_context *kc, const double *values);
QB_API int QB_set_con_dual_init_values(QBX_context *kc, int nC, const int *indexCons, const double *values);
QB_API int QB_set_con_dual_init_value(QBX_context *kc, int indexCon, double value);
QB_API int QB_add_con_constants_all(QBX_context *kc, const double *values);
QB_API int QB_add_con_constants(QBX_context *kc, int nC, const int *indexCons, const double *values);
QB_API int QB_add_con_constant(QBX_context *kc, int indexCon, double value);
QB_API int QB_chg_con_constants_all(QBX_context *kc, const double *values);
QB_API int QB_chg_con_constants(QBX_context *kc, int nC, const int *indexCons, const double *values);
QB_API int QB_chg_con_constant(QBX_context *kc, int indexCon, double value);
QB_API int QB_set_con_names_all(QBX_context *kc, const char *const *cNames);
QB_API int QB_set_con_names(QBX_context *kc, int nC, const int *indexCons, const char *const *cNames);
QB_API int QB_set_con_name(QBX_context *kc, int indexCon, const char *cName);
QB_API int QB_del_con_constants_all(QBX_context *kc);
QB_API int QB_del_con_constants(QBX_context *kc, int nC, const int *indexCons);
QB_API int QB_del_con_constant(QBX_context *kc, int indexCon);

/* Per-constraint getters: outputs of m values (_all), count values or one. eqbnds gives the
 * lower bound. Types: -1 no term yet, 0 evaluated by a callback, 1 linear, 2 quadratic,
 * 3 L2-norm (the type getters also answer in the error state). Names as for the variables: a
 * buffer of `size` bytes each, "" for a constraint without a name, -526 when a name does not
 * fit. -515 before any constraint exists. */
QB_API int QB_get_con_lobnds_all(QBX_context *kc, double *cLoBnds);
QB_API int QB_get_con_lobnds(QBX_context *kc, int nC, const int *indexCons, double *cLoBnds);
QB_API int QB_get_con_lobnd(QBX_context *kc, int indexCon, double *cLoBnd);
QB_API int QB_get_con_upbnds_all(QBX_context *kc, double *cUpBnds);
QB_API int QB_get_con_upbnds(QBX_context *kc, int nC, const int *indexCons, double *cUpBnds);
QB_API int QB_get_con_upbnd(QBX_context *kc, int indexCon, double *cUpBnd);
QB_API int QB_get_con_eqbnds_all(QBX_context *kc, double *cEqBnds);
QB_API int QB_get_con_eqbnds(QBX_context *kc, int nC, const int *indexCons, double *cEqBnds);
QB_API int QB_get_con_eqbnd(QBX_context *kc, int indexCon, double *cEqBnd);
QB_API int QB_get_con_types_all(QBX_context *kc, int *cTypes);
QB_API int QB_get_con_types(QBX_context *kc, int nC, const int *indexCons, int *cTypes);
QB_API int QB_get_con_type(QBX_context *kc, int indexCon, int *cType);
QB_API int QB_get_con_names_all(QBX_context *kc, int size, char *const *cNames);
QB_API int QB_get_con_names(QBX_context *kc, int nC, const int *indexCons, int size, char *const *cNames);
QB_API int QB_get_con_name(QBX_context *kc, int indexCon, int size, char *cName);

/* Complementarity pairs: x_i >= 0, x_j >= 0, x_i * x_j = 0. */
/* QB_set_compcons defines all nCC pairs (indexComps1[k], indexComps2[k]) at once, before the
 * first solve; every ccTypes[k] must be QB_CCTYPE_VAR. Pairs are numbered 0..nCC-1; a variable
 * may be in one pair only. nCC 0 does nothing; nCC < 0: -526; a NULL array: -517. These
 * refusals do not enter the error state: a second call before the first solve (-515), a type
 * other than QB_CCTYPE_VAR (-515), a variable index out of range or used twice (-510), nCC > n
 * (-507). A call after a solve is refused with -515 and enters the error state, as for every
 * function that is allowed before the first solve only. */
QB_API int QB_set_compcons(QBX_context *kc, int nCC, const int *ccTypes, const int *indexComps1,
                           const int *indexComps2);
/* Stores the number of pairs in *nCC: 0, or -517 for a NULL nCC. */
QB_API int QB_get_number_compcons(const QBX_context *kc, int *nCC);
/* Per-pair settings (any time; pair indices 0..p-1, -510 outside; -526 while there are no pairs
 * or for a count above p): feasibility tolerance (0 or less: the global one), scale factor
 * (> 0, else 1.0 after a warning), name (copied). */
QB_API int QB_set_compcon_feastols_all(QBX_context *kc, const double *ccFeasTols);
QB_API int QB_set_compcon_feastols(QBX_context *kc, int nCC, const int *indexCompCons, const double *ccFeasTols);
QB_API int QB_set_compcon_feastol(QBX_context *kc, int indexCompCon, double ccFeasTol);
QB_API int QB_set_compcon_scalings_all(QBX_context *kc, const double *ccScaleFactors);
QB_API int QB_set_compcon_scalings(QBX_context *kc, int nCC, const int *indexCompCons, const double *ccScaleFactors);
QB_API int QB_set_compcon_scaling(QBX_context *kc, int indexCompCon, double ccScaleFactor);
QB_API int QB_set_compcon_names_all(QBX_context *kc, const char *const *ccNames);
QB_API int QB_set_compcon_names(QBX_context *kc, int nCC, const int *indexCompCons, const char *const *ccNames);
QB_API int QB_set_compcon_name(QBX_context *kc, int indexCompCon, const char *ccName);
/* Older forms: QBX_addcompcons appends n pairs (indexList1[k], indexList2[k]) of variables;
 * QBX_set_compcons does the same once (a second call: -515). 0; -507 for n < 0 or n above the
 * number of variables; -517 for a NULL list; -510 for an index out of range or a variable used
 * twice; -515 before the problem exists or while solving. None of these refusals enters the
 * error state. */
QB_API int QBX_addcompcons(QBX_context *kc, int n, const int *indexList1, const int *indexList2);
QB_API int QBX_set_compcons(QBX_context *kc, int n, const int *indexList1, const int *indexList2);

/* ---- Model structure: objective, residuals, linear, quadratic and L2-norm terms ------------ */

/* Objective. objGoal: 0 minimise, 1 maximise. objProperty bits: 1 convex, 2 concave. */
#define QB_OBJGOAL_MINIMIZE 0
#define QB_OBJGOAL_MAXIMIZE 1
/* The objective is the sum of its constant, its linear and quadratic terms and what evaluation
 * callbacks return for it (or, with residuals, 0.5 * sum of squared residuals).
 * QB_set_obj_goal: QB_OBJGOAL_MINIMIZE (the default) or QB_OBJGOAL_MAXIMIZE, -529 otherwise;
 *   before the first solve only.
 * QB_set_obj_property: bit 1 convex, bit 2 concave (bit 1 wins); values 0 to 127, else -529;
 *   before the first solve only.
 * QB_add_obj_constant adds to the objective's constant (NaN or infinite: -529): at once before
 *   the first solve, at the next QB_solve after one. QB_del_obj_constant removes and
 *   QB_chg_obj_constant replaces the constant at the next QB_solve; both only after a solve.
 * QB_set_obj_scaling: the objective's scale factor (NaN or infinite: -529; 0 or less takes the
 *   default 1.0 after a warning). QB_set_obj_name copies the name (NULL does nothing). Both any
 *   time. */
QB_API int QB_set_obj_goal(QBX_context *kc, int objGoal);
QB_API int QB_set_obj_property(QBX_context *kc, int objProperty);
QB_API int QB_add_obj_constant(QBX_context *kc, double constant);
QB_API int QB_del_obj_constant(QBX_context *kc);
QB_API int QB_chg_obj_constant(QBX_context *kc, double constant);
QB_API int QB_set_obj_scaling(QBX_context *kc, double objScaleFactor);
QB_API int QB_set_obj_name(QBX_context *kc, const char *objName);

/* Residuals of a least-squares model (objective 0.5 * sum of squared residuals). */
/* QB_add_rsds adds nR residuals r_k(x) (0..r-1, each the sum of its constant, linear terms and
 * callback values) and writes their indices into indexRsds when it is not NULL; QB_add_rsd adds
 * one. Before the first solve only; nR < 0: -526. */
QB_API int QB_add_rsds(QBX_context *kc, int nR, int *indexRsds);
QB_API int QB_add_rsd(QBX_context *kc, int *indexRsd);
/* Stores r in *nR: 0, or -517 for a NULL nR. */
QB_API int QB_get_number_rsds(const QBX_context *kc, int *nR);
/* Adds the values to the residuals' constants (entries for one residual add up); any time,
 * residuals needed (-515). -532 for an index out of range, -531 for a NaN or infinite value;
 * every entry is checked before any is added. */
QB_API int QB_add_rsd_constants_all(QBX_context *kc, const double *constants);
QB_API int QB_add_rsd_constants(QBX_context *kc, int nR, const int *indexRsds, const double *constants);
QB_API int QB_add_rsd_constant(QBX_context *kc, int indexRsd, double constant);

/* Linear terms coef * x[indexVar]. Deletions and changes of objective and constraint terms are
 * allowed after a solve only and take effect at the next solve; a change is a deletion of the
 * pair plus a new term. Residual terms are added before the first solve. */
/* Entry k of a _struct form is the term coefs[k] * x[indexVars[k]] of constraint indexCons[k]
 * (residual indexRsds[k]); the _one forms put all nnz entries into one constraint (residual),
 * the _term forms add one. Terms for the same (constraint, variable) pair add up, also with a
 * callback's Jacobian entry for that pair. Constraint terms with coefficient 0 are not stored.
 * Adding objective and constraint terms is allowed before and after a solve; variables (and
 * constraints or residuals) must exist (-515). nnz < 0: -526; NULL arrays: -517; an index out of
 * range: -528, -510 or -532; a NaN or infinite coefficient: -507 (constraint), -529 (objective),
 * -531 (residual). The del forms remove the terms of the given pairs at the next solve. */
QB_API int QB_add_con_linear_struct(QBX_context *kc, int64_t nnz, const int *indexCons, const int *indexVars,
                                    const double *coefs);
QB_API int QB_add_con_linear_struct_one(QBX_context *kc, int64_t nnz, int indexCon, const int *indexVars,
                                        const double *coefs);
QB_API int QB_add_con_linear_term(QBX_context *kc, int indexCon, int indexVar, double coef);
QB_API int QB_del_con_linear_struct(QBX_context *kc, int64_t nnz, const int *indexCons, const int *indexVars);
QB_API int QB_del_con_linear_struct_one(QBX_context *kc, int64_t nnz, int indexCon, const int *indexVars);
QB_API int QB_del_con_linear_term(QBX_context *kc, int indexCon, int indexVar);
QB_API int QB_chg_con_linear_struct(QBX_context *kc, int64_t nnz, const int *indexCons, const int *indexVars,
                                    const double *coefs);
QB_API int QB_chg_con_linear_struct_one(QBX_context *kc, int64_t nnz, int indexCon, const int *indexVars,
                                        const double *coefs);
QB_API int QB_chg_con_linear_term(QBX_context *kc, int indexCon, int indexVar, double coef);
QB_API int QB_add_obj_linear_struct(QBX_context *kc, int nnz, const int *indexVars, const double *coefs);
QB_API int QB_add_obj_linear_term(QBX_context *kc, int indexVar, double coef);
QB_API int QB_del_obj_linear_struct(QBX_context *kc, int nnz, const int *indexVars);
QB_API int QB_del_obj_linear_term(QBX_context *kc, int indexVar);
QB_API int QB_chg_obj_linear_struct(QBX_context *kc, int nnz, const int *indexVars, const double *coefs);
QB_API int QB_chg_obj_linear_term(QBX_context *kc, int indexVar, double coef);
QB_API int QB_add_rsd_linear_struct(QBX_context *kc, int64_t nnz, const int *indexRsds, const int *indexVars,
                                    const double *coefs);
QB_API int QB_add_rsd_linear_struct_one(QBX_context *kc, int64_t nnz, int indexRsd, const int *indexVars,
                                        const double *coefs);
QB_API int QB_add_rsd_linear_term(QBX_context *kc, int indexRsd, int indexVar, double coef);

/* Quadratic terms coef * x[indexVar1] * x[indexVar2], before the first solve. A negative
 * indexVar2 makes the entry the linear term coef * x[indexVar1]. */
/* Each entry adds coef * x_i * x_j (see "Quadratic terms" at the top: no factor 1/2); the _one
 * form puts all nnz entries into constraint indexCon. Constraint entries with coefficient 0 are
 * skipped.
 * Variables (and constraints) must exist (-515). nnz < 0: -526; NULL arrays: -517; an index out
 * of range: -528 or -510; a NaN or infinite coefficient: -529 (objective) or -507
 * (constraint). */
QB_API int QB_add_obj_quadratic_struct(QBX_context *kc, int64_t nnz, const int *indexVars1,
                                       const int *indexVars2, const double *coefs);
QB_API int QB_add_obj_quadratic_term(QBX_context *kc, int indexVar1, int indexVar2, double coef);
QB_API int QB_add_con_quadratic_struct(QBX_context *kc, int64_t nnz, const int *indexCons,
                                       const int *indexVars1, const int *indexVars2, const double *coefs);
QB_API int QB_add_con_quadratic_struct_one(QBX_context *kc, int64_t nnz, int indexCon,
                                           const int *indexVars1, const int *indexVars2, const double *coefs);
QB_API int QB_add_con_quadratic_term(QBX_context *kc, int indexCon, int indexVar1, int indexVar2, double coef);

/* ||A x + b|| added to constraint indexCon (A: nCoords rows, nnz entries; constants = b, may be
 * NULL for b = 0), before the first solve. */
/* The Euclidean norm; entry k of A is coefs[k] at row indexCoords[k] (0..nCoords-1) and column
 * indexVars[k]; constants holds nCoords values. Only for a constraint that has no terms yet or
 * linear terms only (-507 otherwise); the constraint becomes a second-order cone constraint.
 * nnz 0 adds the constant ||b|| (nothing when constants is NULL). Variables and constraints
 * must exist (-515). nnz < 0 or nCoords < 1: -526; NULL arrays: -517; a row index out of range
 * or a bad indexCon: -510; a bad variable: -528; a NaN or infinite value: -507. */
QB_API int QB_add_con_L2norm(QBX_context *kc, int indexCon, int nCoords, int64_t nnz, const int *indexCoords,
                             const int *indexVars, const double *coefs, const double *constants);

/* ---- Callbacks ------------------------------------------------------------------------------ */

/* Output routine of a context in model mode (register it after QB_new). */
/* Every message then goes to fnPtr(text, userParams) instead of standard output; NULL returns to
 * standard output. The routine's result is ignored. 0; -515 in the error state. */
QB_API int QB_set_puts_callback(QBX_context *kc, QB_puts *fnPtr, void *userParams);

/* ---- Evaluation callbacks, host routines and the host linear solver (QB_ interface) ------------
 * A registration makes a callback structure (an opaque handle) for the objective and a list of
 * constraints, or for a list of residuals; the host then describes the derivatives the structure's
 * routines deliver. Results of the routines are added, never assigned: several structures and the
 * model's linear and quadratic parts may contribute to one entry. */

typedef struct QB_callback QB_callback;

/* Count arguments with a meaning of their own. "Every variable" is every variable the model has
 * when the pattern is set: variables added afterwards are not part of it (QB_solve gives a
 * structure whose pattern was never set the dense one over the variables at that solve). */
#define QB_CB_ALLVARS     (-1) /* nV of QB_set_cb_grad: every variable */
#define QB_CB_DENSE_BYROW (-2) /* nnzJ / nnzH: dense pattern, row by row, over every variable */
#define QB_CB_DENSE_BYCOL (-3) /* nnzJ / nnzH: dense pattern, column by column, over every variable */

/* Request codes of an evaluation routine (QB_eval_request.type). */
#define EVALFC      1  /* objective and constraint values: obj, c */
#define EVALGA      2  /* objective gradient and Jacobian: objGrad, jac */
#define EVALH       3  /* Hessian of the Lagrangian: hess */
#define EVALHV      7  /* Hessian of the Lagrangian times vec: hessVec */
#define EVALH_NO_F  8  /* Hessian of the constraint part alone: hess */
#define EVALHV_NO_F 9  /* Hessian of the constraint part alone times vec: hessVec */
#define EVALRSD     10 /* residual values: rsd */
#define EVALRSDJAC  11 /* residual Jacobian: rsdJac */
#define EVALFCGA    12 /* values and first derivatives together: obj, c, objGrad, jac */

/* What an evaluation routine is asked. Pointers a request does not use are NULL. */
typedef struct QB_eval_request {
  int type;              /* request code (EVAL*) */
  int threadID;          /* OpenMP thread number of the calling thread */
  const double *x;       /* the point (n entries) */
  const double *lambda;  /* multipliers (Hessian requests): all m + n of the model (see
                          * "Multipliers" at the top), constraint i's at lambda[i] whichever
                          * constraints the structure evaluates */
  const double *sigma;   /* objective factor (Hessian requests) */
  const double *vec;     /* vector to multiply (EVALHV, EVALHV_NO_F) */
} QB_eval_request;

/* Where an evaluation routine writes. Every array the request needs is zero-filled before the
 * call and owned by the solver; the routine must not keep or free it. */
typedef struct QB_eval_result {
  double *obj;      /* 1: the structure's part of the objective */
  double *c;        /* nC: constraint values, in the order of indexCons */
  double *objGrad;  /* nV: objective-gradient nonzeros, in the order of objGradIndexVars */
  double *jac;      /* nnzJ: Jacobian nonzeros, in pattern order */
  double *hess;     /* nnzH: Hessian nonzeros (upper triangle), in pattern order */
  double *hessVec;  /* n: Hessian-vector product */
  double *rsd;      /* nR: residual values, in the order of indexRsds */
  double *rsdJac;   /* residual-Jacobian nonzeros, in pattern order */
} QB_eval_result;

/* Evaluation routine: 0 (or a positive value) on success, QB_RC_EVALUATION_FAILURE (-502) when
 * the point cannot be evaluated, QB_RC_STOPPED_BY_USER (-504) to stop, any other negative value
 * on failure. */
typedef int QB_eval_callback(QBX_context *kc, QB_callback *cb, QB_eval_request *evalRequest,
                             QB_eval_result *evalResult, void *userParams);

/* Host linear solver. Phases: 0 initialise, 1 analyse the structure, 2 factor, 3 solve,
 * 4 release. The matrix is the upper triangle in compressed rows with 0-based indices; the
 * arrays are the solver's own and must not be written. */
typedef struct QB_linsolver_request {
  int phase;
  int linsysID;            /* 0 the augmented system, 1 the full KKT system */
  int threadID;
  int n;                   /* order (0 at phases 0 and 4) */
  int nPrimal;             /* leading rows of the (1,1) block */
  const double *rhs;       /* n entries at phase 3 */
  const double *values;    /* one per stored entry at phases 2 and 3 */
  const int *colIndex;     /* column of each stored entry at phases 1, 2 and 3 */
  const int64_t *rowStart; /* n + 1 row starts at phases 1, 2 and 3 */
} QB_linsolver_request;

typedef struct QB_linsolver_result {
  double *solution; /* phase 3: n zeros to overwrite with the solution */
  int negeig;       /* phase 2: number of negative eigenvalues (preset -1) */
  int poseig;       /* preset -1 */
  int rank;         /* preset n */
} QB_linsolver_result;

/* 0 on success; at phase 1, QB_RC_LINSOLVER_FAILURE (-522) declines the system, which then goes
 * to the built-in linear solver; any other negative value is a failure. */
typedef int QB_linsolver_callback(QBX_context *kc, QB_linsolver_request *linsolverRequest,
                                  QB_linsolver_result *linsolverResult, void *userParams);

/* Routines called after each accepted iterate, after each MIP node, after each multistart solve
 * (with the child context of that solve) and for the multistart start point. */
typedef int QB_newpt_callback(QBX_context *kc, const double *x, const double *lambda, void *userParams);
typedef int QB_mip_node_callback(QBX_context *kc, const double *x, const double *lambda, void *userParams);
/* A context that the solver hands to a routine and made itself (the child context of a MIP node
 * subproblem) belongs to the solver and is valid only during that call. Its results may be read
 * with the getters; every function that changes, solves or releases a context (the setters,
 * QB_free, QBX_free) refuses it with QB_RC_CALL_OUT_OF_ORDER (-515) and an "ERROR: " line. */
typedef int QB_ms_process_callback(QBX_context *kc, const double *x, const double *lambda, void *userParams);
typedef int QB_ms_initpt_callback(QBX_context *kc, int nSolveNumber, double *xInitial, double *lambdaInitial,
                                  void *userParams);

/* Registration. Each makes a new callback structure and returns it through cb. */
/* The structure belongs to the context (valid until QB_free; the host never frees it). Before
 * the first solve only; variables must exist (residuals for the lsq forms), else -515.
 * QB_add_eval_callback: funcCallback evaluates the objective (evalObj nonzero) and the nC
 * constraints listed in indexCons (each at most once; they become constraints evaluated by a
 * callback). QB_add_eval_callback_all: the objective and every constraint. QB_add_lsq_*: the
 * residuals listed, all of them, or one (nC 0 with a NULL list: the objective alone, as
 * QB_add_eval_callback_one with index -1). Refusals: nC (nR) negative or above m (r): -526; a
 * NULL list with nC > 0, a NULL funcCallback (rsdCallback) or cb: -517; an index out of range or
 * listed twice: -510 (-532 for residuals); in the _one forms an index below -1 (below 0) or too
 * large: -510 (-532). */
QB_API int QB_add_eval_callback(QBX_context *kc, int evalObj, int nC, const int *indexCons,
                                QB_eval_callback *funcCallback, QB_callback **cb);
QB_API int QB_add_eval_callback_all(QBX_context *kc, QB_eval_callback *funcCallback, QB_callback **cb);
/* index -1: the objective alone; index k >= 0: constraint k alone. */
QB_API int QB_add_eval_callback_one(QBX_context *kc, int index, QB_eval_callback *funcCallback, QB_callback **cb);
QB_API int QB_add_lsq_eval_callback(QBX_context *kc, int nR, const int *indexRsds,
                                    QB_eval_callback *rsdCallback, QB_callback **cb);
QB_API int QB_add_lsq_eval_callback_all(QBX_context *kc, QB_eval_callback *rsdCallback, QB_callback **cb);
QB_API int QB_add_lsq_eval_callback_one(QBX_context *kc, int index, QB_eval_callback *rsdCallback,
                                        QB_callback **cb);
/* Derivative patterns and routines; each pattern can be set once per structure. */
/* QB_set_cb_grad: the objective gradient's pattern, nV variables listed in objGradIndexVars
 * (QB_CB_ALLVARS: every variable the model has now; 0: none), and the Jacobian's, nnzJ
 * (constraint, variable) pairs of the structure's own constraints (QB_CB_DENSE_BYROW/BYCOL: every
 * pair, over the variables the model has now), with the routine that evaluates them. gradCallback
 * may be NULL: a structure without a routine whose own gradopt (QB_set_cb_gradopt) is 0 is
 * differentiated by finite differences (central when option gradopt is 3, forward otherwise, also
 * when option gradopt is 1); one whose own gradopt is 1 makes QB_solve return -521.
 * QB_set_cb_hess: the pattern of the structure's part of the Hessian of the Lagrangian, nnzH pairs
 * (i, j) in either order (kept as the upper triangle i <= j), or a dense form (the upper triangle
 * over the variables the model has now); with its routine. QB_set_cb_rsd_jac: the residual
 * Jacobian's pattern of an lsq structure, nnzJ (residual, variable) pairs or a dense form, with
 * its routine. All three: before the first solve; a structure not made by this context: -517; a
 * second call for the same pattern: -515; counts below 0 (other than the QB_CB_ values) or above
 * the sizes: -526; NULL pattern arrays with a positive count: -517; an index out of range, a pair
 * outside the structure's constraints (residuals), or a variable listed twice in objGradIndexVars:
 * -528, -510 or -532. A Jacobian, residual-Jacobian or Hessian pair listed more than once is not
 * refused: each listing is an entry of the pattern with its own place in the routine's output, and
 * their values add up.
 * Order of the dense forms (the routine writes its values in this order): QB_CB_DENSE_BYROW lists,
 * for each of the structure's constraints (residuals) in the order they were given, variables
 * 0..n-1 (every variable of the model, also those its functions do not use); QB_CB_DENSE_BYCOL
 * lists, for each variable, the structure's constraints (residuals) in that order. For the
 * Hessian, QB_CB_DENSE_BYROW lists (0,0), (0,1), ..., (0,n-1), (1,1), (1,2), ..., (n-1,n-1) and
 * QB_CB_DENSE_BYCOL (0,0), (0,1), (1,1), (0,2), (1,2), (2,2), ... A structure whose objective
 * gradient pattern lists nV variables writes nV objGrad values, in the order of objGradIndexVars
 * (variable order for QB_CB_ALLVARS). */
QB_API int QB_set_cb_grad(QBX_context *kc, QB_callback *cb, int nV, const int *objGradIndexVars, int64_t nnzJ,
                          const int *jacIndexCons, const int *jacIndexVars, QB_eval_callback *gradCallback);
QB_API int QB_set_cb_hess(QBX_context *kc, QB_callback *cb, int64_t nnzH, const int *hessIndexVars1,
                          const int *hessIndexVars2, QB_eval_callback *hessCallback);
QB_API int QB_set_cb_rsd_jac(QBX_context *kc, QB_callback *cb, int64_t nnzJ, const int *jacIndexRsds,
                             const int *jacIndexVars, QB_eval_callback *rsdJacCallback);

/* Settings of a callback structure (allowed after a solve too). gradopt: 0 let the solve choose,
 * 1 exact, 2 forward differences, 3 central differences, 4/5 the host differences. A relative step
 * of 0 means the global one. */
/* QB_set_cb_user_params: the pointer handed to the structure's routines (kept, never freed; a
 * NULL pointer gets a warning). QB_set_cb_gradopt: 0 to 5, -521 otherwise.
 * QB_set_cb_relstepsizes*: relative finite-difference steps of the listed (all) variables for this
 * structure, copied: -526 for a count below 0 or above n, -528 for an index out of range or
 * listed twice, -521 for a NaN or infinite step (steps stored before it stay). All: -517 for a
 * structure not made by this context; -515 in the error state. */
QB_API int QB_set_cb_user_params(QBX_context *kc, QB_callback *cb, void *userParams);
QB_API int QB_set_cb_gradopt(QBX_context *kc, QB_callback *cb, int gradopt);
QB_API int QB_set_cb_relstepsizes(QBX_context *kc, QB_callback *cb, int nV, const int *indexVars,
                                  const double *xRelStepSizes);
QB_API int QB_set_cb_relstepsizes_all(QBX_context *kc, QB_callback *cb, const double *xRelStepSizes);
QB_API int QB_set_cb_relstepsize(QBX_context *kc, QB_callback *cb, int indexVar, double xRelStepSize);

/* Sizes of a callback structure: its constraint and residual counts and the nonzero counts of its
 * patterns. 0; -517 for a NULL output or a structure not made by this context. They also
 * answer in the error state. */
QB_API int QB_get_cb_number_cons(QBX_context *kc, const QB_callback *cb, int *nC);
QB_API int QB_get_cb_number_rsds(QBX_context *kc, const QB_callback *cb, int *nR);
QB_API int QB_get_cb_objgrad_nnz(QBX_context *kc, const QB_callback *cb, int *nnz);
QB_API int QB_get_cb_jacobian_nnz(QBX_context *kc, const QB_callback *cb, int64_t *nnz);
QB_API int QB_get_cb_rsd_jacobian_nnz(QBX_context *kc, const QB_callback *cb, int64_t *nnz);
QB_API int QB_get_cb_hessian_nnz(QBX_context *kc, const QB_callback *cb, int64_t *nnz);

/* Context-wide host routines; a NULL routine clears the slot. No model is needed. */
/* The routine and userParams are kept and handed back on each call. Any time: 0; -515 in the
 * error state. The new-point, MIP node and multistart routines serve the solves of the QB_
 * interface: a context made by QBX_new accepts them but calls the routines registered with
 * QBX_set_newpt_callback, QBX_set_mip_node_callback, QBX_set_ms_process_callback and
 * QBX_set_ms_initpt_callback instead. A routine that is set is called at each of its events (the new-point routine
 * after every accepted iterate, whatever option newpoint says). */
QB_API int QB_set_newpt_callback(QBX_context *kc, QB_newpt_callback *fnPtr, void *userParams);
QB_API int QB_set_mip_node_callback(QBX_context *kc, QB_mip_node_callback *fnPtr, void *userParams);
QB_API int QB_set_ms_process_callback(QBX_context *kc, QB_ms_process_callback *fnPtr, void *userParams);
QB_API int QB_set_ms_initpt_callback(QBX_context *kc, QB_ms_initpt_callback *fnPtr, void *userParams);
QB_API int QB_set_linsolver_callback(QBX_context *kc, QB_linsolver_callback *fnPtr, void *userParams);
/* ---- end of the evaluation-callback block ------------------------------------------------------ */

/* ---- Solve and results ----------------------------------------------------------------------- */

/* Solves the model: 0 or a return code. Models with integer or binary variables go to the
 * mixed-integer solver, others to the continuous solve. */
/* The result is the solve's outcome (see the return codes above), also kept as the status of
 * QB_get_solution. At least one variable is needed (-515). The solve first applies the changes
 * made since the last solve, checks the options (illegal values are replaced with a warning)
 * and the model: -521 when a callback structure lacks a derivative routine it needs, -507 for
 * an L2-norm constraint that is not one-sided with a finite upper bound or is also quadratic or
 * in a callback, -507/-529 for residuals together with constraints/an objective, -513/-514 for
 * a bound beyond bndrange (all entering the error state; a constant constraint outside its
 * bounds gives -204 without it). A part of the solver that this build
 * lacks (the mixed-integer solver, multistart, the multi-algorithm mode, the Tuner) gives -600
 * with an "ERROR: " line naming it. After the call the getters below read the results; the
 * model may be changed (bounds, constants, linear terms, options, ...) and solved again. The
 * default algorithm (option algorithm 0) solves a continuous model, an LP too, by the barrier:
 * its point meets the tolerances (feastol, opttol: 1e-6 relative by default) but lies near a
 * vertex of an LP, not on it; option algorithm 3 (QB_ALGORITHM_ACTIVE) ends an LP at a basic
 * solution. With
 * option out_csvinfo = 1 it also writes the JSON summary described at the top. -515 in the error
 * state or when called from a host routine of a solve running on the same context. */
QB_API int QB_solve(QBX_context *kc);

/* One-call loaders into a newly created model (always a minimisation). Either bound array may
 * be NULL (infinite bounds); the constraint bounds may both be NULL only when m is 0. */
/* They add n variables and m constraints, set the bounds (arrays of n and m entries), add the
 * linear objective objCoefs (n entries, required when n > 0), the nnzJ linear constraint terms
 * (jacIndexCons[k], jacIndexVars[k], jacCoefs[k]), for QB_load_qp and QB_load_qcqp the nnzH
 * quadratic objective entries coef * x_i * x_j and for QB_load_qcqp the nnzQ quadratic
 * constraint entries (quadIndexCons[k], quadIndexVars1[k], quadIndexVars2[k], quadCoefs[k])
 * (see "Quadratic terms" at the top). Every entry is checked as by the QB_set_*, QB_add_*_struct
 * functions, with their codes. Before the first solve only. A model that already has variables,
 * constraints or residuals: -515 without entering the error state; both constraint bound arrays
 * NULL with m > 0: -507. */
QB_API int QB_load_lp(QBX_context *kc, int n, const double *objCoefs, const double *xLoBnds,
                      const double *xUpBnds, int m, const double *cLoBnds, const double *cUpBnds,
                      int64_t nnzJ, const int *jacIndexCons, const int *jacIndexVars, const double *jacCoefs);
QB_API int QB_load_qp(QBX_context *kc, int n, const double *objCoefs, const double *xLoBnds,
                      const double *xUpBnds, int m, const double *cLoBnds, const double *cUpBnds,
                      int64_t nnzJ, const int *jacIndexCons, const int *jacIndexVars, const double *jacCoefs,
                      int64_t nnzH, const int *hessIndexVars1, const int *hessIndexVars2,
                      const double *hessCoefs);
QB_API int QB_load_qcqp(QBX_context *kc, int n, const double *objCoefs, const double *xLoBnds,
                        const double *xUpBnds, int m, const double *cLoBnds, const double *cUpBnds,
                        int64_t nnzJ, const int *jacIndexCons, const int *jacIndexVars, const double *jacCoefs,
                        int64_t nnzH, const int *hessIndexVars1, const int *hessIndexVars2,
                        const double *hessCoefs, int64_t nnzQ, const int *quadIndexCons,
                        const int *quadIndexVars1, const int *quadIndexVars2, const double *quadCoefs);

/* MPS files. QB_load_mps_file fills an empty model: 0; 8 when the model is not empty; 16 when a
 * model-building call failed (the model must then be discarded); 32 when the file cannot be
 * read or its content is not accepted (nothing is changed when the file cannot be read).
 * QB_write_mps_file writes the model: 0, or QB_RC_FILE_OPEN_FAILURE (-505) when the file cannot
 * be opened or written completely, or QB_RC_INFEAS_CON_BOUNDS (-204) when a constraint's lower
 * bound lies above its upper bound (MPS has no form for such a row; no file is written). Neither
 * refusal enters the error state. */
QB_API int QB_load_mps_file(QBX_context *kc, const char *filename);
QB_API int QB_write_mps_file(QBX_context *kc, const char *filename);

/* ---- Results of the last solve -------------------------------------------------------------
 * The getters copy from the context, take no lock and change only the context's return code,
 * and only when they refuse a call outside a solve. Array outputs must hold as many entries as
 * the matching count says: n (QB_get_number_vars), m (QB_get_number_cons), the number of
 * residuals, or the nonzero count of QB_get_objgrad_nnz, QB_get_jacobian_nnz,
 * QB_get_rsd_jacobian_nnz or QB_get_hessian_nnz; lambda holds m + n entries (constraints
 * first). */
/* Values by item: variables' values x_j and bound multipliers lambda[m + j], constraint values
 * c_i(x) and multipliers lambda[i], residual values r_k(x). _all outputs hold n, m or r values.
 * -515 before any variable (constraint, residual) exists and in the error state; -526 for a
 * count above the number of items; an index out of range: -528, -510 or -532. Before the first
 * solve they return 0 too: the variables' values are the start values that were set (0 for the
 * others), the rest 0; QB_get_solution's status (-515) tells that no solve has run. After a
 * solve that ended at -500 or below the values are where it stopped, not a solution: when no
 * start point could be evaluated (-502), x holds the last perturbed start point it tried. When
 * presolve decided the outcome (QB_get_presolve_error returns 1) no algorithm ran, and x and
 * the objective value mean nothing. */
QB_API int QB_get_var_primal_values_all(QBX_context *kc, double *values);
QB_API int QB_get_var_primal_values(QBX_context *kc, int nV, const int *indexVars, double *values);
QB_API int QB_get_var_primal_value(QBX_context *kc, int indexVar, double *value);
QB_API int QB_get_var_dual_values_all(QBX_context *kc, double *values);
QB_API int QB_get_var_dual_values(QBX_context *kc, int nV, const int *indexVars, double *values);
QB_API int QB_get_var_dual_value(QBX_context *kc, int indexVar, double *value);
QB_API int QB_get_con_values_all(QBX_context *kc, double *c);
QB_API int QB_get_con_values(QBX_context *kc, int nC, const int *indexCons, double *c);
QB_API int QB_get_con_value(QBX_context *kc, int indexCon, double *c);
QB_API int QB_get_con_dual_values_all(QBX_context *kc, double *values);
QB_API int QB_get_con_dual_values(QBX_context *kc, int nC, const int *indexCons, double *values);
QB_API int QB_get_con_dual_value(QBX_context *kc, int indexCon, double *value);
QB_API int QB_get_rsd_values_all(QBX_context *kc, double *r);
QB_API int QB_get_rsd_values(QBX_context *kc, int nR, const int *indexRsds, double *r);
QB_API int QB_get_rsd_value(QBX_context *kc, int indexRsd, double *r);
/* Violations: bound side (-1 lower, 1 upper, 0 none), integrality (-1 round down, 1 round up,
 * 0 integral enough), amount. Any output may be NULL. */
/* The variable forms report each variable's bound violation and integrality; the constraint forms
 * the side of the violated constraint bound (-1 lower, 1 upper, 0 none) and its amount, at the
 * last solve's point. Arrays of n (m) or count entries; codes as for the values above. */
QB_API int QB_get_var_viols_all(QBX_context *kc, int *bndInfeas, int *intInfeas, double *viols);
QB_API int QB_get_var_viols(QBX_context *kc, int nV, const int *indexVars, int *bndInfeas, int *intInfeas,
                            double *viols);
QB_API int QB_get_var_viol(QBX_context *kc, int indexVar, int *bndInfeas, int *intInfeas, double *viol);
QB_API int QB_get_con_viols_all(QBX_context *kc, int *infeas, double *viols);
QB_API int QB_get_con_viols(QBX_context *kc, int nC, const int *indexCons, int *infeas, double *viols);
QB_API int QB_get_con_viol(QBX_context *kc, int indexCon, int *infeas, double *viol);

/* QB_get_solution: *status = the outcome of the last QB_solve call (also of a call refused with
 * -515 in the error state, while x, lambda and *obj stay those of the last solve that ran),
 * *obj = its objective value (the host's objective, maximised or minimised), x (n values) and
 * lambda (m + n values, see "Multipliers" at the top) when not NULL. status and obj are required
 * (-517). Also in the error state.
 * QB_get_obj_value: the objective value (-515 in the error state). QB_get_obj_type: -1 constant,
 * 0 general, 1 linear, 2 quadratic. The counters give the numbers of function, gradient,
 * Hessian and Hessian-vector evaluations and of iterations and CG iterations of the last
 * solve; the times its CPU and wall-clock seconds. The evaluation counters count calls of the
 * host's evaluation routines: they stay 0 for a model built from linear, quadratic and L2-norm
 * terms alone. The iteration count is also 0 when presolve alone settled the model. NULL outputs:
 * -517. Before the first solve *status is -515 and the values, counters and times are 0 (x holds
 * the start values that were set). After a mixed-integer solve the evaluation counters add up the
 * evaluations of all node subproblems, but the iteration counters do not count their iterations
 * (they are 0 after a branch-and-bound search); QB_get_mip_number_nodes and _solves give the
 * search's size. After multistart and the Tuner the counters add up all their local solves. */
QB_API int QB_get_solution(QBX_context *kc, int *status, double *obj, double *x, double *lambda);
QB_API int QB_get_obj_value(QBX_context *kc, double *obj);
QB_API int QB_get_obj_type(QBX_context *kc, int *objType);
QB_API int QB_get_number_FC_evals(QBX_context *kc, int *numFCevals);
QB_API int QB_get_number_GA_evals(QBX_context *kc, int *numGAevals);
QB_API int QB_get_number_H_evals(QBX_context *kc, int *numHevals);
QB_API int QB_get_number_HV_evals(QBX_context *kc, int *numHVevals);
QB_API int QB_get_number_iters(QBX_context *kc, int *numIters);
QB_API int QB_get_number_cg_iters(QBX_context *kc, int *numCGiters);
QB_API int QB_get_solve_time_cpu(QBX_context *kc, double *time);
QB_API int QB_get_solve_time_real(QBX_context *kc, double *time);
/* Derivatives at the last solve's point. QB_get_objgrad_nnz: the number of variables in the
 * objective gradient's pattern; QB_get_objgrad_values writes those variables (ascending) and
 * their gradient entries into arrays of that size; QB_get_objgrad_values_all the dense gradient
 * (n values). QB_get_jacobian_nnz / _values: the nnz (constraint, variable, value) entries of
 * the constraint Jacobian; QB_get_rsd_jacobian_* the same for the residuals. QB_get_hessian_nnz /
 * _values: the upper triangle (i <= j) of the Hessian of the Lagrangian that the solve holds:
 * the last one it evaluated, at the iterate and multipliers from which it computed its last
 * step. It is not evaluated again at the final point, so it differs from the Hessian at the x
 * and lambda of QB_get_solution by that last step (not at all for a linear or quadratic model).
 * -515 in the error state (the objective-gradient getters also for a context without a model);
 * -517 for NULL outputs. */
QB_API int QB_get_objgrad_nnz(QBX_context *kc, int *nnz);
QB_API int QB_get_objgrad_values(QBX_context *kc, int *indexVars, double *objGrad);
QB_API int QB_get_objgrad_values_all(QBX_context *kc, double *objGrad);
QB_API int QB_get_jacobian_nnz(QBX_context *kc, int64_t *nnz);
QB_API int QB_get_jacobian_values(QBX_context *kc, int *indexCons, int *indexVars, double *jac);
QB_API int QB_get_rsd_jacobian_nnz(QBX_context *kc, int64_t *nnz);
QB_API int QB_get_rsd_jacobian_values(QBX_context *kc, int *indexRsds, int *indexVars, double *rsdJac);
QB_API int QB_get_hessian_nnz(QBX_context *kc, int64_t *nnz);
/* Returns 1 without writing when the solve holds no Hessian of the host's problem (for example
 * with a quasi-Newton hessopt and presolve on); -600 when the held matrix does not match the
 * model's variables. */
QB_API int QB_get_hessian_values(QBX_context *kc, int *indexVars1, int *indexVars2, double *hess);
/* Results of the mixed-integer solver for the last solve: nodes and subproblem solves, the
 * absolute and relative optimality gaps, the best integer-feasible objective and point, the
 * relaxation bound and the objective of the last node. NULL outputs: -517. */
QB_API int QB_get_mip_number_nodes(QBX_context *kc, int *numNodes);
QB_API int QB_get_mip_number_solves(QBX_context *kc, int *numSolves);
QB_API int QB_get_mip_abs_gap(QBX_context *kc, double *absGap);
QB_API int QB_get_mip_rel_gap(QBX_context *kc, double *relGap);
/* These two return 1 when no integer feasible point is known. */
QB_API int QB_get_mip_incumbent_obj(QBX_context *kc, double *obj);
QB_API int QB_get_mip_incumbent_x(QBX_context *kc, double *x);
QB_API int QB_get_mip_relaxation_bnd(QBX_context *kc, double *relaxBound);
QB_API int QB_get_mip_lastnode_obj(QBX_context *kc, double *lastNodeObj);
/* Final errors of the last solve: relative and absolute optimality (KKT stationarity and
 * complementarity) and feasibility errors, as in its log. NULL outputs: -517. */
QB_API int QB_get_rel_opt_error(QBX_context *kc, double *relOptError);
QB_API int QB_get_abs_opt_error(QBX_context *kc, double *absOptError);
QB_API int QB_get_rel_feas_error(QBX_context *kc, double *relFeasError);
QB_API int QB_get_abs_feas_error(QBX_context *kc, double *absFeasError);
/* Returns 1 when presolve found the problem infeasible or unbounded. */
/* Then *component is 1 (a variable) or 3 (a constraint), *index that item, *error the code
 * (-205 infeasible variable bounds, -204 an infeasible constraint, -300 an unbounded variable of a
 * model without constraints, -301 an unbounded variable, the model unbounded if feasible)
 * and *viol the violation (0 for the unbounded case); otherwise 0 with component 0, index -1,
 * error 0, viol 0. Presolve turns a constraint on a single variable into bounds of that
 * variable, so such a constraint's conflict is reported as the variable's (1, -205). All four
 * outputs are required (-517). */
QB_API int QB_get_presolve_error(QBX_context *kc, int *component, int *index, int *error, double *viol);
/* "Quembra <release>" in a buffer of length bytes; -521 when length is 0 or less. */
/* The text is cut to length - 1 characters; -517 for a NULL release. Needs no context. */
QB_API int QB_get_release(int length, char *release);

/* Older interface. The counters return -516 for a bad handle, the doubles -516.0. */
/* Each returns the value that the QB_ getter of the same meaning stores (QBX_get_solution as
 * QB_get_solution, returning 0 or -517/-516); QBX_get_mip_num_nodes and _num_solves are
 * QB_get_mip_number_nodes and _number_solves. */
QB_API int QBX_get_solution(QBX_context *ctx, int *status, double *obj, double *x, double *lambda);
QB_API int QBX_get_number_FC_evals(QBX_context *ctx);
QB_API int QBX_get_number_GA_evals(QBX_context *ctx);
QB_API int QBX_get_number_H_evals(QBX_context *ctx);
QB_API int QBX_get_number_HV_evals(QBX_context *ctx);
QB_API int QBX_get_number_iters(QBX_context *ctx);
QB_API int QBX_get_number_cg_iters(QBX_context *ctx);
QB_API double QBX_get_abs_feas_error(QBX_context *ctx);
QB_API double QBX_get_rel_feas_error(QBX_context *ctx);
QB_API double QBX_get_abs_opt_error(QBX_context *ctx);
QB_API double QBX_get_rel_opt_error(QBX_context *ctx);
QB_API int QBX_get_mip_num_nodes(QBX_context *ctx);
QB_API int QBX_get_mip_num_solves(QBX_context *ctx);
QB_API double QBX_get_mip_abs_gap(QBX_context *ctx);
QB_API double QBX_get_mip_rel_gap(QBX_context *ctx);
/* Iterations of the last solve: QBX_get_number_major_iters is QBX_get_number_iters (accepted
 * steps); QBX_get_number_minor_iters counts every step attempt. -516 for a bad handle. */
QB_API int QBX_get_number_major_iters(QBX_context *ctx);
QB_API int QBX_get_number_minor_iters(QBX_context *ctx);
/* Values at the final point of the last solve, copied into out: the m constraint values, the n
 * objective gradient entries, the Jacobian values (one per Jacobian entry, in the problem's
 * pattern order) and the residual Jacobian values of a least-squares problem. Nothing is copied
 * when the context holds no such values. 0; -517 for a NULL out; -516 for a bad handle. Take no
 * lock: call them between solves. */
QB_API int QBX_get_constraint_values(QBX_context *ctx, double *c);
QB_API int QBX_get_objgrad_values(QBX_context *ctx, double *objGrad);
QB_API int QBX_get_jacobian_values(QBX_context *ctx, double *jac);
QB_API int QBX_lsq_get_jacobian_values(QBX_context *ctx, double *rsdJac);
/* Hessian values of the last solve. 1, copying nothing, when the solve held no explicit Hessian
 * (hessopt 4, 5 or 6; a Gauss-Newton Hessian used through products only; hessopt 2 or 3 with
 * presolve on). Otherwise 0 after copying the Hessian's values (hessopt 1 or 7: one per Hessian
 * entry of the problem; hessopt 2 or 3: the quasi-Newton matrix), or nothing when there are
 * none. -517 for a NULL hess; -516 for a bad handle. */
QB_API int QBX_get_hessian_values(QBX_context *ctx, double *hess);
/* Warm-start status words of the constraints (0 <= index < m) and the variables (0 <= index < n),
 * kept for node subproblems of the mixed-integer solver. The getters return the word (0 before a
 * solve has made the arrays, or for an index out of range), the setters store it and return 0;
 * -516 for a bad handle. */
QB_API int QBX_getConStatus(QBX_context *ctx, int index);
QB_API int QBX_getVarStatus(QBX_context *ctx, int index);
QB_API int QBX_setConStatus(QBX_context *ctx, int index, int value);
QB_API int QBX_setVarStatus(QBX_context *ctx, int index, int value);
/* Prepares a finished context for another solve of the same problem: x (n values) becomes the
 * start point of the next solve, or, when NULL, the next solve computes its own; lambda (m + n
 * values, constraint multipliers first) becomes the multipliers, or all zero when NULL. The
 * problem, the options and the bounds stay; start values set through QB_set_var_primal_init_*,
 * QB_set_var_dual_init_* and QB_set_con_dual_init_* since the last solve are dropped. Call it
 * after a solve (QBX_solve refuses a second
 * solve without it), not from a routine of a running solve. 0; -515 in the error state, before
 * the problem exists, or while a solve of this context runs; -516 for a bad handle. */
QB_API int QBX_restart(QBX_context *ctx, const double *x, const double *lambda);
/* Derivative check of the older interface. With a function and a gradient routine registered (of
 * one form) the check calls them; with neither it works by reverse communication: a return of 1
 * (EVALFC) asks for obj and c at x, 2 (EVALGA) for objGrad and jac at x, and the host calls again
 * with them (evalStatus nonzero when it could not evaluate); 0 when the check is done.
 * finiteDiffMethod: 1 forward, 2 central. An element is reported when both thresholds are
 * exceeded. */
/* x holds n values, c m, objGrad n and jac one value per Jacobian entry of the problem. -515 in the
 * error state, before the problem exists, while solving, or at the first call for a NULL x or a
 * finiteDiffMethod other than 1 or 2; -500 when only one of the two routines is registered. A
 * call with another method or another x array starts the check afresh. */
QB_API int QBX_check_first_ders(QBX_context *ctx, double *x, int finiteDiffMethod, double absThreshold,
                                double relThreshold, int evalStatus, double obj, double *c, double *objGrad,
                                double *jac, void *userParams);
/* Relative finite-difference step per variable (n values, copied; 0 keeps the built-in step);
 * NULL returns to the built-in steps. */
/* 0; -515 in the error state, while solving or before the problem exists. */
QB_API int QBX_set_findiff_relstepsizes(QBX_context *ctx, const double *relStepSizes);
/* ---- Older interface: problem definition, host routines and setters (deprecated QBX_) ------ */

/* Host routines of the older interface. An evaluation routine is called with a request code
 * (EVALFC, EVALGA, EVALH, EVALHV, EVALH_NO_F, EVALHV_NO_F; 6 for the combined new-point routine),
 * the sizes, x (n), lambda (m + n, Hessian requests), and writes obj, c (m), objGrad (n), jac (one
 * value per Jacobian entry, in the pattern order of the initialisation), hess (upper triangle, in
 * pattern order) or hessVector (n; the vector to multiply comes in it and the product replaces
 * it); userParams is the pointer given to QBX_solve. 0 on success, QB_RC_EVALUATION_FAILURE
 * (-502) when the point cannot be evaluated, QB_RC_STOPPED_BY_USER (-504) to stop. The 64 forms
 * take the entry counts as 64-bit integers. */
typedef int QBX_eval_routine(int evalRequestCode, int n, int m, int nnzJ, int nnzH, const double *x,
                             const double *lambda, double *obj, double *c, double *objGrad, double *jac,
                             double *hessian, double *hessVector, void *userParams);
typedef int QBX_eval_routine64(int evalRequestCode, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x,
                               const double *lambda, double *obj, double *c, double *objGrad, double *jac,
                               double *hessian, double *hessVector, void *userParams);
/* New-point routine: called after each accepted iterate with its values and first derivatives. */
typedef int QBX_newpt_routine(QBX_context *ctx, int n, int m, int nnzJ, const double *x, const double *lambda,
                              double obj, const double *c, const double *objGrad, const double *jac,
                              void *userParams);
typedef int QBX_newpt_routine64(QBX_context *ctx, int n, int m, int64_t nnzJ, const double *x,
                                const double *lambda, double obj, const double *c, const double *objGrad,
                                const double *jac, void *userParams);
/* Residuals r (numRsds) or the residual Jacobian jac (one value per entry) of a least-squares
 * problem at x. */
typedef int QBX_lsq_routine(int n, int numRsds, int nnzJ, const double *x, double *r, double *jac, void *userParams);
typedef int QBX_lsq_routine64(int n, int numRsds, int64_t nnzJ, const double *x, double *r, double *jac,
                              void *userParams);
/* Vector form, called once per residual index: request 1 writes r[0] (that residual), request
 * 2 its Jacobian entries at jac[*position] onwards, advancing *position. */
typedef int QBX_lsq_vec_routine(int evalRequestCode, int n, int numRsds, int64_t nnzJ, const double *x, double *r,
                                double *jac, int index, int64_t *position, void *userParams);
/* Multistart start point of solve nSolveNumber: writes x (n) and lambda (m + n). */
typedef int QBX_ms_initpt_routine(int nSolveNumber, int n, int m, const double *xLoBnds, const double *xUpBnds,
                                  double *x, double *lambda, void *userParams);

/* Defines the whole problem of a QBX_new context in one call; once per context. */
/* n variables (>= 1) with bounds xLoBnds/xUpBnds (NULL: -/+QBX_INFBOUND); objGoal 0 minimise,
 * 1 maximise; objType -1 constant, 0 general, 1 linear, 2 quadratic; m constraints with cTypes
 * (0 general, 1 linear, 2 quadratic) and bounds cLoBnds/cUpBnds (each needed when m > 0);
 * nnzJ Jacobian entries (jacIndexCons[k], jacIndexVars[k]) (a negative nnzJ with option gradopt
 * 2 or 3: every pair, variable by variable); nnzH Hessian entries (hessIndexRows[k] <=
 * hessIndexCols[k]), read only with option hessopt exact or AUTO; xInitial (n) and
 * lambdaInitial (m + n) may be NULL. With option datacheck on, the patterns are checked for
 * indices out of range (-511 Jacobian, -512 Hessian, also for a lower-triangle entry) and for
 * entries listed twice (-508, -509). Other refusals: -506 n < 1 or a bad objective goal or type;
 * -507 m < 0, a missing constraint array or a bad constraint type; -508 a negative nnzJ with
 * gradopt 1 or missing Jacobian arrays; -509 a negative nnzH or missing Hessian arrays; -205,
 * -204, -513, -514 bad bounds; -515 a second call. Each refusal prints an "ERROR: " line and
 * puts the context in the error state. */
QB_API int QBX_init_problem(QBX_context *ctx, int n, int objGoal, int objType, const double *xLoBnds,
                            const double *xUpBnds, int m, const int *cTypes, const double *cLoBnds,
                            const double *cUpBnds, int nnzJ, const int *jacIndexVars, const int *jacIndexCons,
                            int nnzH, const int *hessIndexRows, const int *hessIndexCols, const double *xInitial,
                            const double *lambdaInitial);
QB_API int QBX_init_problem64(QBX_context *ctx, int n, int objGoal, int objType, const double *xLoBnds,
                              const double *xUpBnds, int m, const int *cTypes, const double *cLoBnds,
                              const double *cUpBnds, int64_t nnzJ, const int *jacIndexVars,
                              const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows,
                              const int *hessIndexCols, const double *xInitial, const double *lambdaInitial);
/* A least-squares problem: minimise 0.5 * sum of the numRsds squared residuals over n variables. */
/* rsdTypes is not read. nnzJ residual-Jacobian entries (jacIndexRsds[k], jacIndexVars[k]); 0 or
 * less (or a NULL index array) means the dense pattern, residual by residual. Refusals as for
 * QBX_init_problem; -507 for numRsds < 0. */
QB_API int QBX_lsq_init_problem(QBX_context *ctx, int n, const double *xLoBnds, const double *xUpBnds, int numRsds,
                                const int *rsdTypes, int nnzJ, const int *jacIndexVars, const int *jacIndexRsds,
                                const double *xInitial, const double *lambdaInitial);
QB_API int QBX_lsq_init_problem64(QBX_context *ctx, int n, const double *xLoBnds, const double *xUpBnds,
                                  int numRsds, const int *rsdTypes, int64_t nnzJ, const int *jacIndexVars,
                                  const int *jacIndexRsds, const double *xInitial, const double *lambdaInitial);

/* Registration of the host routines (any time, before or after QBX_init_problem). */
/* The evaluation and least-squares registrations store the routine as given (NULL clears the
 * slot); the new-point, multistart and node registrations ignore a NULL routine. A solve calls
 * the plain form when it is set and the 64 form otherwise. 0; -516 for a bad handle; -515 with
 * an "ERROR: " line when called from a host routine of a solve running on the same context (a
 * call from another thread waits until that solve ends). */
QB_API int QBX_set_func_callback(QBX_context *ctx, QBX_eval_routine *fnPtr);
QB_API int QBX_set_func_callback64(QBX_context *ctx, QBX_eval_routine64 *fnPtr);
QB_API int QBX_set_grad_callback(QBX_context *ctx, QBX_eval_routine *fnPtr);
QB_API int QBX_set_grad_callback64(QBX_context *ctx, QBX_eval_routine64 *fnPtr);
QB_API int QBX_set_hess_callback(QBX_context *ctx, QBX_eval_routine *fnPtr);
QB_API int QBX_set_hess_callback64(QBX_context *ctx, QBX_eval_routine64 *fnPtr);
QB_API int QBX_set_newpt_callback(QBX_context *ctx, QBX_newpt_routine *fnPtr);
QB_API int QBX_set_newpt_callback64(QBX_context *ctx, QBX_newpt_routine64 *fnPtr);
QB_API int QBX_set_newpoint_callback(QBX_context *ctx, QBX_eval_routine *fnPtr);
QB_API int QBX_set_ms_process_callback(QBX_context *ctx, QBX_eval_routine *fnPtr);
QB_API int QBX_set_ms_process_callback64(QBX_context *ctx, QBX_eval_routine64 *fnPtr);
QB_API int QBX_set_mip_node_callback(QBX_context *ctx, QBX_eval_routine *fnPtr);
QB_API int QBX_set_mip_node_callback64(QBX_context *ctx, QBX_eval_routine64 *fnPtr);
QB_API int QBX_set_ms_initpt_callback(QBX_context *ctx, QBX_ms_initpt_routine *fnPtr);
QB_API int QBX_lsq_set_res_callback_nvec(QBX_context *ctx, QBX_lsq_vec_routine *fnPtr);
QB_API int QBX_lsq_set_jac_callback_nvec(QBX_context *ctx, QBX_lsq_vec_routine *fnPtr);
QB_API int QBX_lsq_set_res_callback(QBX_context *ctx, QBX_lsq_routine *fnPtr);
QB_API int QBX_lsq_set_res_callback64(QBX_context *ctx, QBX_lsq_routine64 *fnPtr);
QB_API int QBX_lsq_set_jac_callback(QBX_context *ctx, QBX_lsq_routine *fnPtr);
QB_API int QBX_lsq_set_jac_callback64(QBX_context *ctx, QBX_lsq_routine64 *fnPtr);
/* Messages go to fnPtr (with the pointer given to QBX_new_puts); NULL: standard output. */
QB_API int QBX_set_puts_callback(QBX_context *ctx, QBX_puts *fnPtr);

/* Optional data after QBX_init_problem; each copies what it is given (a NULL array leaves that
 * part absent) and keeps it for later solves until replaced. */
/* All: 0; -516 bad handle; -515 silently in the error state; -515 with "ERROR: Cannot call
 * <name> before QBX_init_problem/QBX_mip_init_problem." before the problem exists, or "ERROR:
 * Cannot call <name> while solving." during a solve; these refusals leave the context usable.
 * QBX_set_feastols: constraint (m), variable (n) and complementarity-pair tolerances.
 * QBX_set_var_scalings: factors (n; a value <= 0 becomes 1.0; none kept with hessopt 5) and
 * centres (n). QBX_set_con_scalings: constraint (m) and pair factors. QBX_set_obj_scaling: the
 * objective factor. QBX_set_names: objective, variable (n) and constraint (m) names.
 * QBX_set_linearvars: per variable 1 when it enters the problem only linearly (presolve may
 * then treat it so), 0 no claim; another value is stored as 0 after an "ERROR: " line; a
 * least-squares problem stores 0. QBX_set_honorbnds: per variable -1 auto, 0 no, 1 always, 2
 * start point only; another value is stored as 0 after an "ERROR: " line. */
QB_API int QBX_set_feastols(QBX_context *ctx, const double *cFeasTols, const double *xFeasTols,
                            const double *ccFeasTols);
QB_API int QBX_set_var_scalings(QBX_context *ctx, const double *xScaleFactors, const double *xScaleCenters);
QB_API int QBX_set_con_scalings(QBX_context *ctx, const double *cScaleFactors, const double *ccScaleFactors);
QB_API int QBX_set_obj_scaling(QBX_context *ctx, double objScaleFactor);
QB_API int QBX_set_names(QBX_context *ctx, const char *objName, const char *const *xNames,
                         const char *const *cNames);
QB_API int QBX_set_linearvars(QBX_context *ctx, const int *linearVars);
QB_API int QBX_set_honorbnds(QBX_context *ctx, const int *honorBnds);
/* New variable bounds (n each; NULL: -/+QBX_INFBOUND) for the next solve, which starts afresh. */
/* Between solves (also after a failed solve). 0; -205 for an upper bound below its lower bound,
 * -514 for a bound beyond QBX_INFBOUND (the bounds are stored anyway and the error state is not
 * entered); -515 silently in the error state or before QBX_init_problem; -515 with an "ERROR: "
 * line from a host routine of a running solve. */
QB_API int QBX_chgvarbnds(QBX_context *ctx, const double *xLoBnds, const double *xUpBnds);

/* Solves the problem of QBX_init_problem with the registered routines: the solve's outcome
 * (see the return codes). */
/* x (n), lambda (m + n) and *obj receive the final point, multipliers and objective; the
 * routines receive userParams. evalStatus and c, objGrad, jac, hessian, hessVector are not read
 * (every evaluation goes through the registered routines). -515 before QBX_init_problem, in
 * the error state, for a second solve without a restart, or without a function routine. A
 * context made by QB_new is solved by QB_solve; after such a solve QBX_restart and QBX_solve
 * may solve it again (constants changed since the last solve take effect, as at QB_solve), but
 * before its first QB_solve or once its terms changed since, QBX_solve returns -515 with an
 * "ERROR: " line and leaves the context unchanged. */
QB_API int QBX_solve(QBX_context *ctx, double *x, double *lambda, int evalStatus, double *obj, double *c,
                     double *objGrad, double *jac, double *hessian, double *hessVector, void *userParams);
/* The mixed-integer form of QBX_init_problem: xTypes (n entries: 0 continuous, 1 integer,
 * 2 binary; NULL solves the relaxed continuous problem), the objective's convexity objFnType and
 * the constraints' cFnTypes (m entries, may be NULL): 1 declares the function convex, 0 or 2 make
 * no claim. Codes and refusals as for QBX_init_problem (-527 for a bad variable type). */
QB_API int QBX_mip_init_problem(QBX_context *ctx, int n, int objGoal, int objType, int objFnType, const int *xTypes,
                                const double *xLoBnds, const double *xUpBnds, int m, const int *cTypes,
                                const int *cFnTypes, const double *cLoBnds, const double *cUpBnds, int nnzJ,
                                const int *jacIndexVars, const int *jacIndexCons, int nnzH, const int *hessIndexRows,
                                const int *hessIndexCols, const double *xInitial, const double *lambdaInitial);
QB_API int QBX_mip_init_problem64(QBX_context *ctx, int n, int objGoal, int objType, int objFnType,
                                  const int *xTypes, const double *xLoBnds, const double *xUpBnds, int m,
                                  const int *cTypes, const int *cFnTypes, const double *cLoBnds,
                                  const double *cUpBnds, int64_t nnzJ, const int *jacIndexVars,
                                  const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows,
                                  const int *hessIndexCols, const double *xInitial, const double *lambdaInitial);
/* Solves the problem of QBX_mip_init_problem with the registered routines: branch and bound,
 * the hybrid Quesada-Grossmann method or mixed-integer SQP by option mip_method; a problem
 * without integer variables is solved as QBX_solve solves it. Arguments as for QBX_solve. 0, or a
 * negative code (the QB_RC_MIP_ codes for the search's limits and outcomes); 5 when a solve has
 * already finished on the context (QBX_restart first); -515 before the problem exists, in the
 * error state or while a solve of this context runs; -515 with an "ERROR: " line for a context
 * made by QB_new that QBX_solve refuses; -516 for a bad handle. Running out of memory (-503) or
 * failing to open a file (-505) puts the context in the error state; a model solved through
 * QB_solve stays usable after -503, as QB_solve says. */
QB_API int QBX_mip_solve(QBX_context *ctx, double *x, double *lambda, int evalStatus, double *obj, double *c,
                         double *objGrad, double *jac, double *hessian, double *hessVector, void *userParams);
/* Branching priorities (n entries; priorities below 1 and those of continuous variables count as
 * 0; NULL forgets them) and the strategy of one integer variable (0 keep integral, 1 relax,
 * 2 as a complementarity constraint; a continuous variable is skipped with a warning). 0; -515
 * before QBX_mip_init_problem, while solving, in the error state or for a bad index or strategy;
 * -516 for a bad handle. */
QB_API int QBX_mip_set_branching_priorities(QBX_context *ctx, const int *xPriorities);
QB_API int QBX_mip_set_intvar_strategy(QBX_context *ctx, int xIndex, int xStrategy);
/* Results of the last mixed-integer solve: the incumbent's objective, the relaxation bound and
 * the objective of the last subproblem solve (-516.0 for a bad handle); the incumbent point:
 * 1 after copying its n values into x, 0 without incumbent (x untouched), -517 for a NULL x,
 * -516 for a bad handle. */
QB_API double QBX_get_mip_incumbent_obj(QBX_context *ctx);
QB_API double QBX_get_mip_relaxation_bnd(QBX_context *ctx);
QB_API double QBX_get_mip_lastnode_obj(QBX_context *ctx);
QB_API int QBX_get_mip_incumbent_x(QBX_context *ctx, double *x);
/* ---- end of results ---------------------------------------------------------------------- */


#ifdef __cplusplus
}
#endif

#endif /* XQUEMBRA_H */
