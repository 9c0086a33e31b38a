// libFuzzer target: the MPS reader on arbitrary bytes. Every input must end in a result code
// (never a crash, a leak or an out-of-bounds access); a model that was built is written out and
// read back into a fresh context, which must hold the same sizes, bounds and types and write the
// same file again; a small one is solved, held to a few iterations and a short time.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_input_file.h"

namespace {

std::string fileText(const char *path) {
  std::string text;
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return text;
  char buf[4096];
  for (size_t got; (got = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, got);
  fclose(f);
  return text;
}

bool sameValues(QBX_context *a, QBX_context *b, int count, int (*get)(QBX_context *, double *)) {
  std::vector<double> va(count + 1), vb(count + 1);
  if (count == 0) return true;
  if (get(a, va.data()) != 0 || get(b, vb.data()) != 0) return false;
  for (int k = 0; k < count; ++k)
    if (!(va[k] == vb[k] || (va[k] != va[k] && vb[k] != vb[k]))) return false;
  return true;
}

// The model read is written and read back: a finding (abort) when the second model differs.
void roundTrip(QBX_context *kc) {
  // One path for both files: the file's NAME line is the name it was written under.
  char path[64];
  snprintf(path, sizeof path, "/tmp/qb_fuzz_mps_%d.mps", static_cast<int>(getpid()));
  if (QB_write_mps_file(kc, path) != 0) return;  // a model it cannot hold, or no room to write
  const std::string written = fileText(path);
  QBX_context *back = newQuietContext();
  if (back == nullptr) return;
  const char *finding = nullptr;
  int n = 0, m = 0, nb = 0, mb = 0;
  QB_get_number_vars(kc, &n);
  QB_get_number_cons(kc, &m);
  const int rc = QB_load_mps_file(back, path);
  QB_get_number_vars(back, &nb);
  QB_get_number_cons(back, &mb);
  std::vector<int> ta(n + 1), tb(n + 1);
  if (rc != 0) {
    finding = "QB_load_mps_file refused a file QB_write_mps_file wrote";
  } else if (n != nb || m != mb) {
    finding = "the model read back has other sizes";
  } else if (!sameValues(kc, back, n, QB_get_var_lobnds_all) || !sameValues(kc, back, n, QB_get_var_upbnds_all)) {
    finding = "the model read back has other variable bounds";
  } else if (!sameValues(kc, back, m, QB_get_con_lobnds_all) || !sameValues(kc, back, m, QB_get_con_upbnds_all)) {
    finding = "the model read back has other constraint bounds";
  } else if (n > 0 && (QB_get_var_types_all(kc, ta.data()) != 0 || QB_get_var_types_all(back, tb.data()) != 0 ||
                       ta != tb)) {
    finding = "the model read back has other variable types";
  } else if (QB_write_mps_file(back, path) != 0 || fileText(path) != written) {
    finding = "the model read back writes another file";
  }
  QB_free(&back);
  remove(path);
  if (finding != nullptr) {
    fprintf(stderr, "MPS round trip finding: %s\n", finding);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char path[64];
  if (!fuzzInputAsFile(data, size, path)) return 0;
  QBX_context *kc = newQuietContext();
  if (kc == nullptr) return 0;
  if (QB_load_mps_file(kc, path) == 0) {
    roundTrip(kc);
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
