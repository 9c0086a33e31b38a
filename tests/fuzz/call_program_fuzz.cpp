// libFuzzer target: the fuzz input is a program of C-interface calls (call_program.h). A program
// that crashes, leaks, hangs or breaks one of the program's checks is a finding.
#include <stdio.h>
#include <stdlib.h>

#include "call_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string finding = callprog::runCallProgram(data, size);
  if (!finding.empty()) {
    fprintf(stderr, "call program finding: %s\n", finding.c_str());
    abort();
  }
  return 0;
}
