// libFuzzer target: the option-file and Tuner-file readers on arbitrary bytes. Every input must
// end in a result code (never a crash, a leak or an out-of-bounds access). Options that were
// read are written out again, and a Tuner file that was read is loaded a second time over the
// set it made and then drives a Tuner run over a small LP, held to a short time.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_input_file.h"

static void tunerRun(QBX_context *kc) {
  const double cost[] = {1.0, 2.0}, lo[] = {0.0, 0.0}, up[] = {1.0, 1.0}, clo[] = {1.0}, cup[] = {QB_INFINITY};
  const int cons[] = {0, 0}, vars[] = {0, 1};
  const double coefs[] = {1.0, 1.0};
  if (QB_load_lp(kc, 2, cost, lo, up, 1, clo, cup, 2, cons, vars, coefs) != 0) return;
  QB_set_int_param(kc, QB_PARAM_TUNER, QB_TUNER_ON);
  QB_set_int_param(kc, QB_PARAM_MAXIT, 20);
  QB_set_int_param(kc, QB_PARAM_PAR_NUMTHREADS, 1);
  QB_set_double_param(kc, QB_PARAM_TUNER_MAXTIME_CPU, 0.05);
  QB_set_double_param(kc, QB_PARAM_TUNER_MAXTIME_REAL, 0.05);
  QB_solve(kc);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char path[64];
  if (!fuzzInputAsFile(data, size, path)) return 0;
  QBX_context *kc = newQuietContext();
  if (kc == nullptr) return 0;
  if (QB_load_param_file(kc, path) == 0) QB_save_param_file(kc, "/dev/null");
  QB_free(&kc);

  if ((kc = newQuietContext()) == nullptr) return 0;
  if (QB_load_tuner_file(kc, path) == 0 && QB_load_tuner_file(kc, path) == 0) tunerRun(kc);
  QB_free(&kc);

  kc = QBX_new();
  if (kc == nullptr) return 0;
  QBX_set_int_param(kc, 1015, 0);
  if (QBX_load_param_file(kc, path) == 0) QBX_save_param_file(kc, "/dev/null");
  QBX_load_tuner_file(kc, path);
  QBX_free(&kc);
  return 0;
}
