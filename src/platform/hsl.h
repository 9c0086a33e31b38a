// The HSL sparse solvers MA97 and MA86 and the ordering MC68, as the solver calls them, served
// by the MUMPS engine of platform/ldl_engine.h. The declarations are this library's own: they
// carry only the arguments, controls and information the solver uses.
//
// Matrices are given as the lower triangle by columns: ptr (n + 1 column starts) and row (the
// row of each entry, row >= column), with values in the same order; indices start at 1 when
// the control's f_arrays (MC68: f_array_in) is 1, at 0 otherwise. The solver passes its upper
// triangle by rows, which is the same arrays read by columns. An order array holds the pivot
// position of each variable (1-based when f_arrays / f_array_out is 1).
//
// Information flags: 0 success; positive a warning (a singular matrix: the rank is below n);
// negative an error, the names below. Out of memory is MA97_ERROR_ALLOCATION (-16) for MA97,
// MA86_ERROR_ALLOCATION (-1) for MA86 and MC68_ERROR_ALLOCATION (-1) for MC68.
// Handles (akeep/fkeep, keep) start null, are made by the analysis and released by the
// finalise routines, which null them; finalising a null handle does nothing. Nothing prints.
#pragma once

struct ma97_control_d {
  int f_arrays;     // 1: indices from 1
  int print_level;  // accepted; nothing is printed
  int ordering;     // 0 given order; 1, 2 minimum degree; 3 and above METIS nested dissection
  int solve_blas3;  // accepted; no effect
  double u;         // relative pivot threshold (0 .. 0.5)
};

struct ma97_info_d {
  int flag;
  int matrix_rank;
  int num_neg;  // negative eigenvalues
};

struct ma86_control_d {
  int f_arrays;
  int diagnostics_level;  // accepted; nothing is printed
  double u;
};

struct ma86_info_d {
  int flag;
  int matrix_rank;
  int num_neg;
};

struct mc68_control_i {
  int f_array_in;
  int f_array_out;
};

struct mc68_info_i {
  int flag;
};

enum {
  MA97_WARNING_SINGULAR = 4,
  MA97_ERROR_SEQUENCE = -1,    // factor before analyse, or solve before factor
  MA97_ERROR_N = -2,           // n < 0
  MA97_ERROR_PTR = -3,         // column starts not increasing or not starting at the base
  MA97_ERROR_ROW = -4,         // a row index out of range or above the diagonal
  MA97_ERROR_ORDER = -10,      // the given order is not a permutation
  MA97_ERROR_JOB = -11,        // a job or matrix type that is not served
  MA97_ERROR_ALLOCATION = -16,
  MA97_ERROR_FAILED = -50      // the factorization or solve failed otherwise
};

enum {
  MA86_WARNING_SINGULAR = 1,
  MA86_ERROR_ALLOCATION = -1,
  MA86_ERROR_N = -2,
  MA86_ERROR_PTR = -3,
  MA86_ERROR_ROW = -4,
  MA86_ERROR_ORDER = -5,
  MA86_ERROR_SEQUENCE = -6,
  MA86_ERROR_JOB = -7,
  MA86_ERROR_FAILED = -50
};

enum {
  MC68_ERROR_ALLOCATION = -1,
  MC68_ERROR_N = -2,
  MC68_ERROR_PATTERN = -3,  // ptr or row out of range
  MC68_ERROR_ORD = -4,      // an ordering code that is not served
  MC68_ERROR_FAILED = -50
};

void ma97_default_control_d(struct ma97_control_d *control);
// check is accepted (the pattern is always checked). Writes order unless control->ordering is
// 0, in which case it reads it. val is not needed.
void ma97_analyse_d(int check, int n, const int ptr[], const int row[], double val[], void **akeep,
                    const struct ma97_control_d *control, struct ma97_info_d *info, int order[]);
// matrix_type 4 (real symmetric indefinite) only; scale is ignored (no scaling). ptr and row may be null
// (the analysed pattern is used); the values are in the analysed order.
void ma97_factor_d(int matrix_type, const int ptr[], const int row[], const double val[], void **akeep,
                   void **fkeep, const struct ma97_control_d *control, struct ma97_info_d *info,
                   double scale[]);
// job 0 (the full solve) only; x holds nrhs columns of leading dimension ldx >= n.
void ma97_solve_d(int job, int nrhs, double *x, int ldx, void **akeep, void **fkeep,
                  const struct ma97_control_d *control, struct ma97_info_d *info);
void ma97_finalise_d(void **akeep, void **fkeep);

void ma86_default_control_d(struct ma86_control_d *control);
void ma86_analyse_d(const int n, const int ptr[], const int row[], int order[], void **keep,
                    const struct ma86_control_d *control, struct ma86_info_d *info);
void ma86_factor_d(const int n, const int ptr[], const int row[], const double val[], const int order[],
                   void **keep, const struct ma86_control_d *control, struct ma86_info_d *info,
                   const double scale[]);
void ma86_solve_d(const int job, const int nrhs, const int ldx, double *x, const int order[], void **keep,
                  const struct ma86_control_d *control, struct ma86_info_d *info, const double scale[]);
void ma86_finalise_d(void **keep, const struct ma86_control_d *control);

void mc68_default_control_i(struct mc68_control_i *control);
// ord 1 or 2: minimum degree; 3: METIS nested dissection. Writes the order into perm.
void mc68_order_i(int ord, int n, const int ptr[], const int row[], int perm[],
                  const struct mc68_control_i *control, struct mc68_info_i *info);

// The MUMPS engine behind a live MA97 or MA86 handle (null when none), for benchmarks.
struct PLAT_ldl;
const PLAT_ldl *hslEngine(void *const *keep);
