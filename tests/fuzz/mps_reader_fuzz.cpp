// libFuzzer target: the MPS reader on arbitrary bytes. Every input must end in a result code
// (never a crash, a leak or an out-of-bounds access); a model that was built is written out,
// and a small one is solved, held to a few iterations and a short time.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char path[64];
  if (!fuzzInputAsFile(data, size, path)) return 0;
  QBX_context *kc = newQuietContext();
  if (kc == nullptr) return 0;
  if (QB_load_mps_file(kc, path) == 0) {
    QB_write_mps_file(kc, "/dev/null");
    int n = 0, m = 0;
    QB_get_number_vars(kc, &n);
    QB_get_number_cons(kc, &m);
    if (n <= 20 && m <= 20) {
      QB_set_int_param(kc, QB_PARAM_MAXIT, 30);
      QB_set_int_param(kc, QB_PARAM_PAR_NUMTHREADS, 1);
      QB_set_int_param(kc, QB_PARAM_MIP_MAXNODES, 8);
      QB_set_double_param(kc, QB_PARAM_MAXTIME_REAL, 0.2);
      QB_set_double_param(kc, QB_PARAM_MIP_MAXTIMEREAL, 0.2);
      QB_solve(kc);
    }
  }
  QB_free(&kc);
  return 0;
}
