// What the fuzz targets share: the input as a file the readers can open (the bytes go to one
// anonymous in-memory file per process, rewritten for every input, and its /proc path is
// returned in path), and a context that prints nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include "xquembra.h"
}

inline bool fuzzInputAsFile(const uint8_t *data, size_t size, char (&path)[64]) {
  static int fd = memfd_create("fuzz_input", 0);
  if (fd < 0) return false;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return false;
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return true;
}

// A new context with outlev 0, or null when none can be made.
inline QBX_context *newQuietContext() {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QBX_set_int_param(kc, 1015, 0);  // outlev 0
  return kc;
}
