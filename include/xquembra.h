/*
 * libxquembra: numerical optimisation library.
 *
 * The one public header, plain C99. A host creates a context with QB_new(), builds a model,
 * sets options, calls QB_solve() and reads the results; QB_free() releases everything.
 * Every function returns 0 on success and a negative return code (QB_RC_*) otherwise,
 * unless its comment says something else.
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
#define QB_RC_SOLVED                      0
#define QB_RC_FEAS_DUAL_NOT_MET        (-100)
#define QB_RC_FEAS_STEP_BELOW_XTOL     (-101)
#define QB_RC_FEAS_NO_PROGRESS         (-102)
#define QB_RC_FEAS_OBJ_BELOW_FTOL      (-103)
#define QB_RC_INFEAS_CONVERGED         (-200)
#define QB_RC_INFEAS_STEP_BELOW_XTOL   (-201)
#define QB_RC_INFEAS_NO_PROGRESS       (-202)
#define QB_RC_INFEAS_CON_BOUNDS        (-204)
#define QB_RC_INFEAS_VAR_BOUNDS        (-205)
#define QB_RC_UNBOUNDED_DETECTED       (-300)
#define QB_RC_ITER_LIMIT_FEASIBLE      (-400)
#define QB_RC_TIME_LIMIT_FEASIBLE      (-401)
#define QB_RC_EVAL_LIMIT_FEASIBLE      (-402)
#define QB_RC_ITER_LIMIT_INFEASIBLE    (-410)
#define QB_RC_TIME_LIMIT_INFEASIBLE    (-411)
#define QB_RC_EVAL_LIMIT_INFEASIBLE    (-412)
#define QB_RC_CALLBACK_FAILURE         (-500)
#define QB_RC_LP_SOLVER_FAILURE        (-501)
#define QB_RC_EVALUATION_FAILURE       (-502)
#define QB_RC_NO_MEMORY                (-503)
#define QB_RC_STOPPED_BY_USER          (-504)
#define QB_RC_FILE_OPEN_FAILURE        (-505)
#define QB_RC_INVALID_CON_DATA         (-507)
#define QB_RC_CON_INDEX_OUT_OF_RANGE   (-510)
#define QB_RC_INVALID_CON_BOUND        (-513)
#define QB_RC_INVALID_VAR_BOUND        (-514)
#define QB_RC_CALL_OUT_OF_ORDER        (-515)
#define QB_RC_INVALID_CONTEXT          (-516)
#define QB_RC_NULL_ARGUMENT            (-517)
#define QB_RC_INVALID_PARAM_VALUE      (-521)
#define QB_RC_LINSOLVER_FAILURE        (-522)
#define QB_RC_INVALID_COUNT            (-526)
#define QB_RC_INVALID_VAR_TYPE         (-527)
#define QB_RC_VAR_INDEX_OUT_OF_RANGE   (-528)
#define QB_RC_INVALID_OBJ_DATA         (-529)
#define QB_RC_INVALID_RSD_DATA         (-531)
#define QB_RC_RSD_INDEX_OUT_OF_RANGE   (-532)
#define QB_RC_INTERNAL_FAILURE         (-600)

/* A bound at or beyond this magnitude counts as infinite. */
#define QBX_INFBOUND 1.0e20
#define QB_INFINITY  1.7976931348623157e308

/* ---- Context lifecycle (deprecated QBX_ interface) ------------------------------------- */
QB_API QBX_context *QBX_new(void);
QB_API QBX_context *QBX_new_puts(QBX_puts *fnPtr, void *userParams);
QB_API int QBX_free(QBX_context **ctx);

/* ---- Options ----------------------------------------------------------------------------- */
/* Option types reported by QBX_get_param_type. */
#define QB_PARAMTYPE_INTEGER 0
#define QB_PARAMTYPE_FLOAT   1
#define QB_PARAMTYPE_STRING  2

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
/* Writes "Quembra <release>" cut to length - 1 characters and a terminator. */
QB_API void QBX_get_release(int length, char *release);

QB_API int QB_load_param_file(QBX_context *ctx, const char *filename);
QB_API int QB_save_param_file(QBX_context *ctx, const char *filename);
QB_API int QB_load_tuner_file(QBX_context *ctx, const char *filename);
QB_API int QB_reset_params_to_defaults(QBX_context *ctx);
QB_API int QB_set_int_param_by_name(QBX_context *ctx, const char *name, int value);
QB_API int QB_set_char_param_by_name(QBX_context *ctx, const char *name, const char *value);
QB_API int QB_set_double_param_by_name(QBX_context *ctx, const char *name, double value);
QB_API int QB_set_param_by_name(QBX_context *ctx, const char *name, double value);
QB_API int QB_set_int_param(QBX_context *ctx, int param_id, int value);
QB_API int QB_set_char_param(QBX_context *ctx, int param_id, const char *value);
QB_API int QB_set_double_param(QBX_context *ctx, int param_id, double value);
QB_API int QB_get_int_param_by_name(QBX_context *ctx, const char *name, int *value);
QB_API int QB_get_double_param_by_name(QBX_context *ctx, const char *name, double *value);
QB_API int QB_get_int_param(QBX_context *ctx, int param_id, int *value);
QB_API int QB_get_double_param(QBX_context *ctx, int param_id, double *value);
QB_API int QB_get_param_name(QBX_context *ctx, int param_id, char *param_name, size_t output_size);
QB_API int QB_get_param_doc(QBX_context *ctx, int param_id, char *description, size_t output_size);
QB_API int QB_get_param_type(QBX_context *ctx, int param_id, int *param_type);
QB_API int QB_get_num_param_values(QBX_context *ctx, int param_id, int *num_param_values);
QB_API int QB_get_param_value_doc(QBX_context *ctx, int param_id, int value_id,
                                  char *param_value_doc, size_t output_size);
QB_API int QB_get_param_id(QBX_context *ctx, const char *name, int *param_id);

/* ---- Model building (QB_ interface) -------------------------------------------------------- */

/* Variable types, honour-bounds values and complementarity pair types. */
#define QBX_VARTYPE_CONTINUOUS 0
#define QBX_VARTYPE_INTEGER    1
#define QBX_VARTYPE_BINARY     2
#define QB_VARTYPE_CONTINUOUS  QBX_VARTYPE_CONTINUOUS
#define QB_VARTYPE_INTEGER     QBX_VARTYPE_INTEGER
#define QB_VARTYPE_BINARY      QBX_VARTYPE_BINARY
#define QB_HONORBNDS_NO        0
#define QB_HONORBNDS_ALWAYS    1
#define QB_HONORBNDS_INITPT    2
#define QB_CCTYPE_VAR          0

/* Context in model mode: QB_new() makes it, QB_free() releases it and nulls the handle. */
QB_API int QB_new(QBX_context **kc);
QB_API int QB_free(QBX_context **kc);

/* Variables. Every family has an _all form (values of all n variables), a plural form
 * (count, index list, values) and a singular form (index, value). */
QB_API int QB_add_vars(QBX_context *kc, int nV, int *indexVars);
QB_API int QB_add_var(QBX_context *kc, int *indexVar);
QB_API int QB_get_number_vars(const QBX_context *kc, int *nV);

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
/* Each buffer holds `size` bytes (name and terminating zero). */
QB_API int QB_get_var_names_all(QBX_context *kc, int size, char *const *xNames);
QB_API int QB_get_var_names(QBX_context *kc, int nV, const int *indexVars, int size, char *const *xNames);
QB_API int QB_get_var_name(QBX_context *kc, int indexVar, int size, char *xName);

/* MIP branching priorities and integer-variable strategies. */
QB_API int QB_set_mip_branching_priorities_all(QBX_context *kc, const int *xPriorities);
QB_API int QB_set_mip_branching_priorities(QBX_context *kc, int nV, const int *indexVars, const int *xPriorities);
QB_API int QB_set_mip_branching_priority(QBX_context *kc, int indexVar, int xPriority);
QB_API int QB_set_mip_intvar_strategies_all(QBX_context *kc, const int *xStrategies);
QB_API int QB_set_mip_intvar_strategies(QBX_context *kc, int nV, const int *indexVars, const int *xStrategies);
QB_API int QB_set_mip_intvar_strategy(QBX_context *kc, int indexVar, int xStrategy);

/* Constraints. */
QB_API int QB_add_cons(QBX_context *kc, int nC, int *indexCons);
QB_API int QB_add_con(QBX_context *kc, int *indexCon);
QB_API int QB_get_number_cons(const QBX_context *kc, int *nC);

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
QB_API int QB_set_compcons(QBX_context *kc, int nCC, const int *ccTypes, const int *indexComps1,
                           const int *indexComps2);
QB_API int QB_get_number_compcons(const QBX_context *kc, int *nCC);
QB_API int QB_set_compcon_feastols_all(QBX_context *kc, const double *ccFeasTols);
QB_API int QB_set_compcon_feastols(QBX_context *kc, int nCC, const int *indexCompCons, const double *ccFeasTols);
QB_API int QB_set_compcon_feastol(QBX_context *kc, int indexCompCon, double ccFeasTol);
QB_API int QB_set_compcon_scalings_all(QBX_context *kc, const double *ccScaleFactors);
QB_API int QB_set_compcon_scalings(QBX_context *kc, int nCC, const int *indexCompCons, const double *ccScaleFactors);
QB_API int QB_set_compcon_scaling(QBX_context *kc, int indexCompCon, double ccScaleFactor);
QB_API int QB_set_compcon_names_all(QBX_context *kc, const char *const *ccNames);
QB_API int QB_set_compcon_names(QBX_context *kc, int nCC, const int *indexCompCons, const char *const *ccNames);
QB_API int QB_set_compcon_name(QBX_context *kc, int indexCompCon, const char *ccName);
QB_API int QBX_addcompcons(QBX_context *kc, int n, const int *indexList1, const int *indexList2);
QB_API int QBX_set_compcons(QBX_context *kc, int n, const int *indexList1, const int *indexList2);

/* ---- Model structure: objective, residuals, linear, quadratic and L2-norm terms ------------ */

/* Objective. objGoal: 0 minimise, 1 maximise. objProperty bits: 1 convex, 2 concave. */
#define QB_OBJGOAL_MINIMIZE 0
#define QB_OBJGOAL_MAXIMIZE 1
QB_API int QB_set_obj_goal(QBX_context *kc, int objGoal);
QB_API int QB_set_obj_property(QBX_context *kc, int objProperty);
QB_API int QB_add_obj_constant(QBX_context *kc, double constant);
QB_API int QB_del_obj_constant(QBX_context *kc);
QB_API int QB_chg_obj_constant(QBX_context *kc, double constant);
QB_API int QB_set_obj_scaling(QBX_context *kc, double objScaleFactor);
QB_API int QB_set_obj_name(QBX_context *kc, const char *objName);

/* Residuals of a least-squares model (objective 0.5 * sum of squared residuals). */
QB_API int QB_add_rsds(QBX_context *kc, int nR, int *indexRsds);
QB_API int QB_add_rsd(QBX_context *kc, int *indexRsd);
QB_API int QB_get_number_rsds(const QBX_context *kc, int *nR);
QB_API int QB_add_rsd_constants_all(QBX_context *kc, const double *constants);
QB_API int QB_add_rsd_constants(QBX_context *kc, int nR, const int *indexRsds, const double *constants);
QB_API int QB_add_rsd_constant(QBX_context *kc, int indexRsd, double constant);

/* Linear terms coef * x[indexVar]. Deletions and changes of objective and constraint terms are
 * allowed after a solve only and take effect at the next solve; a change is a deletion of the
 * pair plus a new term. Residual terms are added before the first solve. */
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
QB_API int QB_add_con_L2norm(QBX_context *kc, int indexCon, int nCoords, int64_t nnz, const int *indexCoords,
                             const int *indexVars, const double *coefs, const double *constants);

/* ---- Callbacks ------------------------------------------------------------------------------ */

/* Output routine of a context in model mode (register it after QB_new). */
QB_API int QB_set_puts_callback(QBX_context *kc, QB_puts *fnPtr, void *userParams);

/* ---- Evaluation callbacks, host routines and the host linear solver (QB_ interface) ------------
 * A registration makes a callback structure (an opaque handle) for the objective and a list of
 * constraints, or for a list of residuals; the host then describes the derivatives the structure's
 * routines deliver. Results of the routines are added, never assigned: several structures and the
 * model's linear and quadratic parts may contribute to one entry. */

typedef struct QB_callback QB_callback;

/* Count arguments with a special meaning. */
#define QB_CB_ALLVARS     (-1) /* nV of QB_set_cb_grad: every variable */
#define QB_CB_DENSE_BYROW (-2) /* nnzJ / nnzH: dense pattern, row by row */
#define QB_CB_DENSE_BYCOL (-3) /* nnzJ / nnzH: dense pattern, column by column */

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
  const double *lambda;  /* multipliers (Hessian requests) */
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
typedef int QB_ms_process_callback(QBX_context *kc, const double *x, const double *lambda, void *userParams);
typedef int QB_ms_initpt_callback(QBX_context *kc, int nSolveNumber, double *xInitial, double *lambdaInitial,
                                  void *userParams);

/* Registration. Each makes a new callback structure and returns it through cb. */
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
QB_API int QB_set_cb_grad(QBX_context *kc, QB_callback *cb, int nV, const int *objGradIndexVars, int64_t nnzJ,
                          const int *jacIndexCons, const int *jacIndexVars, QB_eval_callback *gradCallback);
QB_API int QB_set_cb_hess(QBX_context *kc, QB_callback *cb, int64_t nnzH, const int *hessIndexVars1,
                          const int *hessIndexVars2, QB_eval_callback *hessCallback);
QB_API int QB_set_cb_rsd_jac(QBX_context *kc, QB_callback *cb, int64_t nnzJ, const int *jacIndexRsds,
                             const int *jacIndexVars, QB_eval_callback *rsdJacCallback);

/* Settings of a callback structure (allowed after a solve too). gradopt: 0 let the solve choose,
 * 1 exact, 2 forward differences, 3 central differences, 4/5 the host differences. A relative step
 * of 0 means the global one. */
QB_API int QB_set_cb_user_params(QBX_context *kc, QB_callback *cb, void *userParams);
QB_API int QB_set_cb_gradopt(QBX_context *kc, QB_callback *cb, int gradopt);
QB_API int QB_set_cb_relstepsizes(QBX_context *kc, QB_callback *cb, int nV, const int *indexVars,
                                  const double *xRelStepSizes);
QB_API int QB_set_cb_relstepsizes_all(QBX_context *kc, QB_callback *cb, const double *xRelStepSizes);
QB_API int QB_set_cb_relstepsize(QBX_context *kc, QB_callback *cb, int indexVar, double xRelStepSize);

/* Sizes of a callback structure. */
QB_API int QB_get_cb_number_cons(QBX_context *kc, const QB_callback *cb, int *nC);
QB_API int QB_get_cb_number_rsds(QBX_context *kc, const QB_callback *cb, int *nR);
QB_API int QB_get_cb_objgrad_nnz(QBX_context *kc, const QB_callback *cb, int *nnz);
QB_API int QB_get_cb_jacobian_nnz(QBX_context *kc, const QB_callback *cb, int64_t *nnz);
QB_API int QB_get_cb_rsd_jacobian_nnz(QBX_context *kc, const QB_callback *cb, int64_t *nnz);
QB_API int QB_get_cb_hessian_nnz(QBX_context *kc, const QB_callback *cb, int64_t *nnz);

/* Context-wide host routines; a NULL routine clears the slot. No model is needed. */
QB_API int QB_set_newpt_callback(QBX_context *kc, QB_newpt_callback *fnPtr, void *userParams);
QB_API int QB_set_mip_node_callback(QBX_context *kc, QB_mip_node_callback *fnPtr, void *userParams);
QB_API int QB_set_ms_process_callback(QBX_context *kc, QB_ms_process_callback *fnPtr, void *userParams);
QB_API int QB_set_ms_initpt_callback(QBX_context *kc, QB_ms_initpt_callback *fnPtr, void *userParams);
QB_API int QB_set_linsolver_callback(QBX_context *kc, QB_linsolver_callback *fnPtr, void *userParams);
/* ---- end of the evaluation-callback block ------------------------------------------------------ */

/* ---- Solve and results ----------------------------------------------------------------------- */

/* Solves the model: 0 or a return code. Models with integer or binary variables go to the
 * mixed-integer solver, others to the continuous solve. */
QB_API int QB_solve(QBX_context *kc);

/* One-call loaders into a newly created model (always a minimisation). Either bound array may
 * be NULL (infinite bounds); the constraint bounds may both be NULL only when m is 0. */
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
 * be opened or written completely. */
QB_API int QB_load_mps_file(QBX_context *kc, const char *filename);
QB_API int QB_write_mps_file(QBX_context *kc, const char *filename);

/* ---- Results of the last solve -------------------------------------------------------------
 * The getters copy from the context, take no lock and change only the context's return code,
 * and only when they refuse a call. Array outputs must hold as many entries as the matching
 * count says: n (QB_get_number_vars), m (QB_get_number_cons), the number of residuals, or the
 * nonzero count of QB_get_objgrad_nnz, QB_get_jacobian_nnz, QB_get_rsd_jacobian_nnz or
 * QB_get_hessian_nnz; lambda holds m + n entries (constraints first). */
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
QB_API int QB_get_var_viols_all(QBX_context *kc, int *bndInfeas, int *intInfeas, double *viols);
QB_API int QB_get_var_viols(QBX_context *kc, int nV, const int *indexVars, int *bndInfeas, int *intInfeas,
                            double *viols);
QB_API int QB_get_var_viol(QBX_context *kc, int indexVar, int *bndInfeas, int *intInfeas, double *viol);
QB_API int QB_get_con_viols_all(QBX_context *kc, int *infeas, double *viols);
QB_API int QB_get_con_viols(QBX_context *kc, int nC, const int *indexCons, int *infeas, double *viols);
QB_API int QB_get_con_viol(QBX_context *kc, int indexCon, int *infeas, double *viol);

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
QB_API int QB_get_objgrad_nnz(QBX_context *kc, int *nnz);
QB_API int QB_get_objgrad_values(QBX_context *kc, int *indexVars, double *objGrad);
QB_API int QB_get_objgrad_values_all(QBX_context *kc, double *objGrad);
QB_API int QB_get_jacobian_nnz(QBX_context *kc, int64_t *nnz);
QB_API int QB_get_jacobian_values(QBX_context *kc, int *indexCons, int *indexVars, double *jac);
QB_API int QB_get_rsd_jacobian_nnz(QBX_context *kc, int64_t *nnz);
QB_API int QB_get_rsd_jacobian_values(QBX_context *kc, int *indexRsds, int *indexVars, double *rsdJac);
QB_API int QB_get_hessian_nnz(QBX_context *kc, int64_t *nnz);
/* Returns 1 without writing when the solve holds no Hessian of the host's problem. */
QB_API int QB_get_hessian_values(QBX_context *kc, int *indexVars1, int *indexVars2, double *hess);
QB_API int QB_get_mip_number_nodes(QBX_context *kc, int *numNodes);
QB_API int QB_get_mip_number_solves(QBX_context *kc, int *numSolves);
QB_API int QB_get_mip_abs_gap(QBX_context *kc, double *absGap);
QB_API int QB_get_mip_rel_gap(QBX_context *kc, double *relGap);
/* These two return 1 when no integer feasible point is known. */
QB_API int QB_get_mip_incumbent_obj(QBX_context *kc, double *obj);
QB_API int QB_get_mip_incumbent_x(QBX_context *kc, double *x);
QB_API int QB_get_mip_relaxation_bnd(QBX_context *kc, double *relaxBound);
QB_API int QB_get_mip_lastnode_obj(QBX_context *kc, double *lastNodeObj);
QB_API int QB_get_rel_opt_error(QBX_context *kc, double *relOptError);
QB_API int QB_get_abs_opt_error(QBX_context *kc, double *absOptError);
QB_API int QB_get_rel_feas_error(QBX_context *kc, double *relFeasError);
QB_API int QB_get_abs_feas_error(QBX_context *kc, double *absFeasError);
/* Returns 1 when presolve found the problem infeasible or unbounded. */
QB_API int QB_get_presolve_error(QBX_context *kc, int *component, int *index, int *error, double *viol);
/* "Quembra <release>" in a buffer of length bytes; -521 when length is 0 or less. */
QB_API int QB_get_release(int length, char *release);

/* Older interface. The counters return -516 for a bad handle, the doubles -516.0. */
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
/* Derivative check of the older interface. With a function and a gradient routine registered (of
 * one form) the check calls them; with neither it works by reverse communication: a return of 1
 * (EVALFC) asks for obj and c at x, 2 (EVALGA) for objGrad and jac at x, and the host calls again
 * with them (evalStatus nonzero when it could not evaluate); 0 when the check is done.
 * finiteDiffMethod: 1 forward, 2 central. An element is reported when both thresholds are
 * exceeded. */
QB_API int QBX_check_first_ders(QBX_context *ctx, double *x, int finiteDiffMethod, double absThreshold,
                                double relThreshold, int evalStatus, double obj, double *c, double *objGrad,
                                double *jac, void *userParams);
/* Relative finite-difference step per variable (n values, copied; 0 keeps the built-in step);
 * NULL returns to the built-in steps. */
QB_API int QBX_set_findiff_relstepsizes(QBX_context *ctx, const double *relStepSizes);
/* ---- end of results ---------------------------------------------------------------------- */


#ifdef __cplusplus
}
#endif

#endif /* XQUEMBRA_H */
