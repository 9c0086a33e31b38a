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
#define QB_RC_INFEAS_CON_BOUNDS        (-204)
#define QB_RC_INFEAS_VAR_BOUNDS        (-205)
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

/* ---- Callbacks ------------------------------------------------------------------------------ */

/* ---- Solve and results ----------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* XQUEMBRA_H */
