// MPS reading and writing speed on the largest netlib models, beside CoinMpsIO reading the same
// files. Reports MB/s of file text (best of several runs).
//   bench_mps_bench [netlib directory]
#include <stdio.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <coin/CoinMessageHandler.hpp>
#include <coin/CoinMpsIO.hpp>

extern "C" {
#include "xquembra.h"
}

namespace {

// Inflates in chunks of up to 64 KiB. gzread gives 0 at the end of the data and a negative value
// on an error, so the last count tells a full copy from a broken one.
bool gunzip(const std::string &gz, const std::string &out) {
  gzFile in = gzopen(gz.c_str(), "rb");
  if (in == nullptr) return false;
  FILE *o = fopen(out.c_str(), "wb");
  char buf[1 << 16];
  int got;
  while ((got = gzread(in, buf, sizeof buf)) > 0) fwrite(buf, 1, static_cast<size_t>(got), o);
  gzclose(in);
  fclose(o);
  return got == 0;
}

// Megabytes here are 10^6 bytes; a file that cannot be examined counts as 0.
double fileMB(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
}

// Keeps the shortest run, since other load on the machine can only lengthen a run.
template <class F>
double bestSeconds(int runs, F &&f) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : "/work/shared/data/netlib";
  const char *models[] = {"maros-r7", "fit2d", "dfl001", "pilot87", "fit2p", "pilot", "d2q06c", "greenbea", "80bau3b"};
  const int runs = 5;
  printf("%-10s %8s %12s %12s %12s %8s\n", "model", "MB", "read MB/s", "write MB/s", "Coin MB/s", "ours/Coin");
  double totalMB = 0, totalOurs = 0, totalCoin = 0;
  for (const char *m : models) {
    const std::string plain = std::string("/tmp/qb_bench_") + m + ".mps";
    const std::string out = std::string("/tmp/qb_bench_") + m + "_out.mps";
    if (!gunzip(dir + "/" + m + ".mps.gz", plain)) {
      printf("%-10s missing\n", m);
      continue;
    }
    const double mb = fileMB(plain);
    // Collects the codes of all runs by OR, so one nonzero code in any run marks the model as
    // failed.
    int rc = 0;
    // Each run loads into a new context, so creating and freeing it is part of the read time.
    double read = bestSeconds(runs, [&] {
      QBX_context *kc = nullptr;
      QB_new(&kc);
      QBX_set_int_param(kc, 1015, 0);
      rc |= QB_load_mps_file(kc, plain.c_str());
      QB_free(&kc);
    });
    // This context is loaded outside the timer, so the runs below time writing alone.
    QBX_context *kc = nullptr;
    QB_new(&kc);
    QBX_set_int_param(kc, 1015, 0);
    rc |= QB_load_mps_file(kc, plain.c_str());
    double write = bestSeconds(runs, [&] { rc |= QB_write_mps_file(kc, out.c_str()); });
    const double outMB = fileMB(out);
    QB_free(&kc);
    double coin = bestSeconds(runs, [&] {
      CoinMpsIO io;
      io.messageHandler()->setLogLevel(0);
      rc |= io.readMps(plain.c_str(), "");
    });
    if (rc != 0) printf("%-10s failed (%d)\n", m, rc);
    // The write rate uses the size of the written file, which may differ from the input's. The
    // last column divides times: 0.03 s for Coin against 0.02 s here prints 1.50.
    printf("%-10s %8.2f %12.1f %12.1f %12.1f %8.2f\n", m, mb, mb / read, outMB / write, mb / coin, coin / read);
    totalMB += mb;
    totalOurs += read;
    totalCoin += coin;
    remove(plain.c_str());
    remove(out.c_str());
  }
  // Rates come from summed sizes and times: 10 MB in 0.1 s and 10 MB in 0.4 s give 40 MB/s, not
  // the mean 62.5.
  printf("%-10s %8.2f %12.1f %12s %12.1f %8.2f\n", "all", totalMB, totalMB / totalOurs, "", totalMB / totalCoin,
         totalCoin / totalOurs);
  return 0;
}
