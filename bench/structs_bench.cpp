// Building and merging a model with N linear constraint terms and N quadratic terms (half in the
// objective, half in the constraints), for N = 1e5, 1e6 and 1e7: time of the add calls and of
// the merge, and peak memory above what the host's own term arrays occupy. Each size runs in
// its own process so that its peak is its own. The peer is CoinUtils' CoinPackedMatrix built
// from the same constraint triplets (sorted into columns, repeated pairs kept), as a host that
// assembles its Jacobian itself would do.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "coin/CoinPackedMatrix.hpp"
#include "context/protocol.h"
#include "model/merged_structs.h"
#include "model/model.h"
#include "xquembra.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long residentKiB() {
  FILE *f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peakKiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;  // KiB on Linux
}

uint64_t state = 88172645463325252ull;
uint32_t next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<uint32_t>(state >> 16);
}

int runOne(int64_t N, bool peer) {
  const int m = static_cast<int>(N / 10), n = static_cast<int>(N / 5);
  const int64_t half = N / 2;
  // The host's term arrays.
  std::vector<int> lc(N), lv(N), qc(half), q1(N - half), q2(N - half), o1(half), o2(half);
  std::vector<double> la(N), qa(N - half), oa(half);
  for (int64_t k = 0; k < N; ++k) {
    int c = static_cast<int>(k / 10);
    lc[k] = c;
    lv[k] = static_cast<int>((2LL * c + next() % 12) % n);
    la[k] = 1.0 + (next() % 100) * 0.01;
  }
  for (int64_t k = 0; k < half; ++k) {
    int c = static_cast<int>(k / 5);
    qc[k] = c;
    q1[k] = static_cast<int>((2LL * c + next() % 12) % n);
    q2[k] = static_cast<int>((2LL * c + next() % 12) % n);
    qa[k] = 0.5 + (next() % 10) * 0.1;
    o1[k] = static_cast<int>(next() % n);
    o2[k] = static_cast<int>((o1[k] + next() % 50) % n);
    oa[k] = 1.0;
  }
  const double termBytes = N * 16.0 + half * 20.0 + half * 16.0;
  const long base = residentKiB();

  if (peer) {
    double t0 = now();
    CoinPackedMatrix mat(true, lc.data(), lv.data(), la.data(), static_cast<int>(N));
    double t1 = now();
    printf("%10lld  CoinPackedMatrix from %lld triplets: %.3f s, peak %.1f MB above the host arrays (%d entries)\n",
           static_cast<long long>(N), static_cast<long long>(N), t1 - t0, (peakKiB() - base) / 1024.0,
           static_cast<int>(mat.getNumElements()));
    return 0;
  }

  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return 1;
  QB_set_int_param_by_name(kc, "outlev", 0);
  double t0 = now();
  if (QB_add_vars(kc, n, nullptr) != 0 || QB_add_cons(kc, m, nullptr) != 0) return 1;
  const long modelBase = residentKiB();  // the context with its variables and constraints
  if (QB_add_con_linear_struct(kc, N, lc.data(), lv.data(), la.data()) != 0) return 1;
  if (QB_add_con_quadratic_struct(kc, half, qc.data(), q1.data(), q2.data(), qa.data()) != 0) return 1;
  if (QB_add_obj_quadratic_struct(kc, half, o1.data(), o2.data(), oa.data()) != 0) return 1;
  double t1 = now();
  const long addPeak = peakKiB();
  const QB_model *model = kc->model;
  const double listBytes = model->jacEntryCount * 20.0 + model->hessEntryCount * 24.0;
  kc->workingHessopt = 1;
  int rc = lockedCall(kc, "bench", [&] {
    buildMergedStructures(kc);
    return 0;
  });
  double t2 = now();
  if (rc != 0) return 1;
  const double peak = (peakKiB() - base) * 1024.0;
  printf("%10lld  add %.3f s  merge %.3f s  (%.1f ns per term)  nnzJ %lld  nnzH %lld  Jacobian entries %lld  "
         "Hessian entries %lld\n",
         static_cast<long long>(N), t1 - t0, t2 - t1, (t2 - t1) * 1e9 / (2.0 * N), static_cast<long long>(kc->nnzJ),
         static_cast<long long>(kc->nnzH), static_cast<long long>(model->jacEntryCount),
         static_cast<long long>(model->hessEntryCount));
  printf("%10s  peak %.1f MB above the host arrays = %.2f x the host's term arrays (%.1f MB), "
         "%.2f x the stored entry lists (%.1f MB)\n",
         "", peak / 1e6, peak / termBytes, termBytes / 1e6, peak / listBytes, listBytes / 1e6);
  printf("%10s  (peak while adding: %.2f x the host's term arrays)\n", "", (addPeak - base) * 1024.0 / termBytes);
  printf("%10s  (of the peak, %.1f MB is the context with its variables and constraints; the rest is %.2f x the "
         "host's term arrays)\n",
         "", (modelBase - base) * 1024.0 / 1e6, (peakKiB() - modelBase) * 1024.0 / termBytes);
  QB_free(&kc);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3) return runOne(atoll(argv[1]), strcmp(argv[2], "peer") == 0);
  printf("Model structures: N linear constraint terms + N quadratic terms, build and merge\n");
  const char *sizes[] = {"100000", "1000000", "10000000"};
  for (const char *size : sizes) {
    for (const char *what : {"ours", "peer"}) {
      pid_t pid = fork();
      if (pid == 0) {
        execl(argv[0], argv[0], size, what, static_cast<char *>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) printf("%s %s failed\n", size, what);
    }
  }
  return 0;
}
