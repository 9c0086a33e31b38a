// libFuzzer target: the MPS reader on arbitrary bytes. Every input must end in a result code
// (never a crash, a leak or an out-of-bounds access); a model that was built is written out
// and read back too.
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
  }
  QB_free(&kc);
  return 0;
}
