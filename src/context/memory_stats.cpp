/*
 * Asks Linux for the process's current and peak memory and scales the answers to bytes, then to
 * decimal megabytes.
 */
#include "context/memory_stats.h"

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

uint64_t getResidentMemory(void) {
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long sizePages = 0, residentPages = 0;
  // The second field counts resident pages: 1000 pages of 4096 bytes give 4,096,000 bytes, which
  // getResidentMemoryMB truncates to 4.
  int got = fscanf(f, "%llu %llu", &sizePages, &residentPages);
  fclose(f);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (got != 2 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(residentPages) * static_cast<uint64_t>(pageSize);
}

uint64_t getResidentMemoryMB(void) { return getResidentMemory() / 1000000u; }

uint64_t getPeakMemory(void) {
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0 || ru.ru_maxrss < 0) return 0;
  // Linux reports the peak in KiB.
  return static_cast<uint64_t>(ru.ru_maxrss) * 1024u;
}

uint64_t getPeakMemoryMB(void) { return getPeakMemory() / 1000000u; }
