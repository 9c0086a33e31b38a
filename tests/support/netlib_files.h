// The netlib LPs of the shared data directory, gzip-compressed MPS files: one decompressed into
// a temporary file for the readers that take a path. Used by tests and benchmarks alike.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

namespace qbtest {

inline const char *netlibDir() { return "/work/shared/data/netlib"; }

// Decompresses dir/name.mps.gz into a temporary file and returns its path (the caller removes
// it); empty when the model is absent or cannot be written.
inline std::string unpackNetlibModel(const std::string &dir, const std::string &name) {
  const std::string src = dir + "/" + name + ".mps.gz";
  gzFile in = gzopen(src.c_str(), "rb");
  if (in == nullptr) return std::string();
  char tmpl[] = "/tmp/qb_netlib_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) {
    gzclose(in);
    return std::string();
  }
  FILE *out = fdopen(fd, "wb");
  char buf[1 << 15];
  int got = 0;
  bool ok = out != nullptr;
  while (ok && (got = gzread(in, buf, sizeof buf)) > 0)
    ok = fwrite(buf, 1, static_cast<size_t>(got), out) == static_cast<size_t>(got);
  gzclose(in);
  if (out != nullptr) fclose(out);
  if (!ok || got < 0) {
    remove(tmpl);
    return std::string();
  }
  return tmpl;
}

}  // namespace qbtest
