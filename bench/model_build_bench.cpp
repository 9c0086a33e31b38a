// Model-building cost as the model grows: 10^6 variables and 10^6 constraints added one call at
// a time, and again in one call each. Prints the time per item for each block of 10^5 items;
// flat figures across the blocks mean no growth with model size.
//
// Usage: bench_model_build_bench [items]   (default 1000000)
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "xquembra.h"

static double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

static void oneAtATime(const char *what, int items, int (*add)(QBX_context *), QBX_context *kc) {
  const int block = items / 10 > 0 ? items / 10 : 1;
  printf("%s, one call per item (ns per item, per block of %d):\n", what, block);
  double t0 = now();
  for (int k = 0; k < items; ++k) {
    if (add(kc) != 0) {
      fprintf(stderr, "add failed at item %d\n", k);
      exit(1);
    }
    if ((k + 1) % block == 0) {
      double t1 = now();
      printf("  items %8d..%8d: %8.1f\n", k + 1 - block, k, 1e9 * (t1 - t0) / block);
      t0 = t1;
    }
  }
}

static int addVar(QBX_context *kc) { return QB_add_var(kc, NULL); }
static int addCon(QBX_context *kc) { return QB_add_con(kc, NULL); }
static int addVarWithBound(QBX_context *kc) {
  int j;
  if (QB_add_var(kc, &j) != 0) return 1;
  return QB_set_var_lobnd(kc, j, 0.0);
}

int main(int argc, char **argv) {
  int items = argc > 1 ? atoi(argv[1]) : 1000000;
  if (items < 10) items = 10;

  QBX_context *kc = NULL;
  if (QB_new(&kc) != 0) return 1;
  oneAtATime("variables", items, addVar, kc);
  // Constraints go into the model that already holds the variables.
  oneAtATime("constraints (model with the variables above)", items, addCon, kc);
  QB_free(&kc);

  if (QB_new(&kc) != 0) return 1;
  oneAtATime("variables with a lower bound each", items, addVarWithBound, kc);
  QB_free(&kc);

  // Once the host has given a variable an initial bound multiplier (or after a solve), lambda's
  // variable part holds values and each added constraint moves it up: cost per constraint grows
  // with the number of variables. Shown on a smaller model.
  if (QB_new(&kc) != 0) return 1;
  if (QB_add_vars(kc, items / 10, NULL) != 0) return 1;
  if (QB_set_var_dual_init_value(kc, 0, 1.0) != 0) return 1;
  oneAtATime("constraints after an initial bound multiplier was set (model with n/10 variables)", items / 10,
             addCon, kc);
  QB_free(&kc);

  if (QB_new(&kc) != 0) return 1;
  double t0 = now();
  if (QB_add_vars(kc, items, NULL) != 0) return 1;
  double t1 = now();
  if (QB_add_cons(kc, items, NULL) != 0) return 1;
  double t2 = now();
  printf("one call for all %d variables: %.1f ns per item\n", items, 1e9 * (t1 - t0) / items);
  printf("one call for all %d constraints: %.1f ns per item\n", items, 1e9 * (t2 - t1) / items);
  QB_free(&kc);
  return 0;
}
