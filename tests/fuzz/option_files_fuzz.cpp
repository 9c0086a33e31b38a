// libFuzzer target: the option-file and Tuner-file readers on arbitrary bytes. Every input must
// end in a result code (never a crash, a leak or an out-of-bounds access). Options that were
// read are written out again, and a Tuner file that was read is loaded a second time over the
// set it made.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char path[64];
  if (!fuzzInputAsFile(data, size, path)) return 0;
  QBX_context *kc = newQuietContext();
  if (kc == nullptr) return 0;
  if (QB_load_param_file(kc, path) == 0) QB_save_param_file(kc, "/dev/null");
  QB_free(&kc);

  if ((kc = newQuietContext()) == nullptr) return 0;
  if (QB_load_tuner_file(kc, path) == 0) QB_load_tuner_file(kc, path);
  QB_free(&kc);

  kc = QBX_new();
  if (kc == nullptr) return 0;
  QBX_set_int_param(kc, 1015, 0);
  if (QBX_load_param_file(kc, path) == 0) QBX_save_param_file(kc, "/dev/null");
  QBX_load_tuner_file(kc, path);
  QBX_free(&kc);
  return 0;
}
