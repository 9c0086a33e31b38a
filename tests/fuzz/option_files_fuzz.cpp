// libFuzzer target: the option-file and Tuner-file readers on arbitrary bytes. Every input must
// end in a result code (never a crash, a leak or an out-of-bounds access). What was read is
// written out again, and a Tuner set that was read is checked for a solve's set-up by loading
// it a second time over the first.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include "xquembra.h"
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int fd = memfd_create("option_fuzz", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return 0;
  QBX_set_int_param(kc, 1015, 0);  // outlev 0: nothing printed
  if (QB_load_param_file(kc, path) == 0) QB_save_param_file(kc, "/dev/null");
  QB_free(&kc);

  if (QB_new(&kc) != 0) return 0;
  QBX_set_int_param(kc, 1015, 0);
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
